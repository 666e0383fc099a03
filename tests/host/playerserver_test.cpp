/*
 * Tests the built-in HTTP listener that serves the player. The first test calls listenRemembered
 * directly to check that a port is kept in a file and reused when it is free. The other tests use
 * the one running CPlayerServer::instance(). They check the connection cap, the per-request
 * deadline, the player files and their cache headers, and the clearing of a profile's
 * localStorage. Because every test shares that instance, each deadline test shortens the deadline
 * through a scoped guard and ends by checking that an ordinary request is still served.
 */
#include "host/playerserver.h"
#include "support/gui.h"
#include "support/tempenv.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <QTcpSocket>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace kestro;
using namespace kestro::test;

namespace {

// The player's origin stays the same across runs: the port is remembered and tried first.
TEST(PlayerServer, RemembersItsPort)
{
    TempEnv env;
    const QString file = env.path("data/playerport");
    QTcpServer first;
    // With no port file yet, the call picks a port and writes it to the file, so the check below
    // expects the file, trimmed, to hold exactly that number.
    ASSERT_TRUE(CPlayerServer::listenRemembered(first, file));
    const quint16 port = first.serverPort();
    EXPECT_EQ(TempEnv::ReadFile(file).trimmed(), QByteArray::number(port));

    struct Case {
        const char *name;
        QByteArray content; // empty: keep what the file holds
        bool occupied;      // the remembered port is taken by someone else
        bool samePort;
    };
    // NextRun expects the remembered port back. PortTaken has another listener hold that port, so
    // a different one must be chosen. Garbage overwrites the file with text that is no number, so
    // the remembered port is not used.
    const Case cases[] = {
        {"NextRun", {}, false, true},
        {"PortTaken", {}, true, false},
        {"Garbage", "not a port\n", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.content.isEmpty())
            TempEnv::WriteFile(file, c.content);
        // Frees the remembered port in every round, so only the holder below can make it
        // unavailable.
        first.close();
        QTcpServer holder;
        if (c.occupied) {
            ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, port));
        }
        QTcpServer next;
        ASSERT_TRUE(CPlayerServer::listenRemembered(next, file));
        EXPECT_EQ(next.serverPort() == port, c.samePort);
        // In every case the file ends up naming the port actually bound, whether it was reused or
        // newly chosen.
        EXPECT_EQ(TempEnv::ReadFile(file).trimmed(), QByteArray::number(next.serverPort()));
        next.close();
        holder.close();
        // Writes the original port back, so each case starts from the same file whatever the
        // previous case left there.
        TempEnv::WriteFile(file, QByteArray::number(port) + "\n");
    }
}

// Restores the listener's deadline when a case ends.
struct ShortDeadline {
    explicit ShortDeadline(int ms) { CPlayerServer::instance()->setRequestDeadline(ms); }
    // Resets to the class's default constant, not to the value that was set before the guard.
    ~ShortDeadline() { CPlayerServer::instance()->setRequestDeadline(CPlayerServer::kRequestDeadlineMs); }
};

// With one byte sent every 50 ms, this deadline lets a trickling client send about 1500 / 50 = 30
// bytes before the cut, far short of its head of more than 1100 bytes.
constexpr int kTestDeadlineMs = 1500;

QByteArray StorageRequest(quint16 port)
{
    return "GET /storage.html HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n\r\n";
}

// Waits for the connection and then collects the reply until "</title>" appears, so a status line
// alone is not enough. Either wait failing within kPageWaitMs fails the test.
void ExpectServed(quint16 port)
{
    QTcpSocket get;
    get.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(QTest::qWaitFor([&] { return get.state() == QAbstractSocket::ConnectedState; }, kPageWaitMs));
    get.write(StorageRequest(port));
    QByteArray reply;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        reply += get.readAll();
        return reply.contains("</title>");
    }, kPageWaitMs));
    EXPECT_TRUE(reply.startsWith("HTTP/1.1 200 OK"));
}

// A flood of silent connections: the ones over the cap are closed at once, the rest at
// their deadline; a normal request is still served afterwards.
TEST(PlayerServer, CapsConnectionsAndEndsSilentOnesAtTheirDeadline)
{
    CPlayerServer *server = CPlayerServer::instance();
    // An empty origin means the singleton is not listening, and the port is taken from that
    // origin.
    ASSERT_FALSE(server->origin().isEmpty());
    const ShortDeadline deadline(kTestDeadlineMs);
    const quint16 port = static_cast<quint16>(server->origin().port());
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    int closed = 0;
    // Opens two more sockets than the cap allows. A socket over the cap may be closed right after
    // connecting, so the wait also ends once any disconnect has been counted.
    for (int i = 0; i < CPlayerServer::kMaxConnections + 2; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        // All sockets share one counter by reference, and each disconnect adds one.
        QObject::connect(socket.get(), &QTcpSocket::disconnected, [&closed] { ++closed; });
        socket->connectToHost(QHostAddress::LocalHost, port);
        ASSERT_TRUE(QTest::qWaitFor([&] { return socket->state() == QAbstractSocket::ConnectedState || closed > 0; }, kPageWaitMs));
        sockets.push_back(std::move(socket));
    }
    // The two sockets over the cap are expected to close first. The wait below then covers the
    // remaining sockets, which close only at the shortened deadline.
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed >= 2; }, kPageWaitMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return closed == CPlayerServer::kMaxConnections + 2; }, kPageWaitMs));
    // Passes only if the slots held by the closed sockets were freed.
    ExpectServed(port);
}

// A client that keeps sending, a byte at a time, never long silent, is still cut at its
// request's deadline: before its head is complete and with no answer. Every slot held that
// way is free again.
TEST(PlayerServer, CutsATricklingClientAtTheRequestsDeadline)
{
    CPlayerServer *server = CPlayerServer::instance();
    ASSERT_FALSE(server->origin().isEmpty());
    const ShortDeadline deadline(kTestDeadlineMs);
    const quint16 port = static_cast<quint16>(server->origin().port());
    // A long but valid head: sent a byte every 50 ms it would take about a minute.
    const QByteArray head = "GET /storage.html HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                            "\r\nX-Pad: " + QByteArray(1100, 'a') + "\r\n\r\n";
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    // Bytes written so far per client, indexed in parallel with clients.
    std::vector<qsizetype> sent(CPlayerServer::kMaxConnections, 0);
    // Fills every slot, so the final ExpectServed proves that the cut clients gave their slots
    // back.
    for (int i = 0; i < CPlayerServer::kMaxConnections; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, port);
        ASSERT_TRUE(QTest::qWaitFor([&] { return socket->state() == QAbstractSocket::ConnectedState; }, kPageWaitMs));
        clients.push_back(std::move(socket));
    }
    QTimer trickle;
    QObject::connect(&trickle, &QTimer::timeout, [&] {
        for (size_t i = 0; i < clients.size(); ++i) {
            // Only clients still connected and with bytes left get one more byte. Clients that
            // have been cut are skipped.
            if (clients[i]->state() == QAbstractSocket::ConnectedState && sent[i] < head.size())
                sent[i] += clients[i]->write(head.mid(sent[i], 1));
        }
    });
    trickle.start(50);
    // The 60 s wait is only an outer limit. With the 1.5 s deadline every client is expected to be
    // unconnected long before it.
    const bool allCut = QTest::qWaitFor([&] {
        for (const auto &c : clients) {
            if (c->state() != QAbstractSocket::UnconnectedState)
                return false;
        }
        return true;
    }, 60000);
    // Stops the timer before any assertion can return, so it no longer writes to the clients.
    trickle.stop();
    ASSERT_TRUE(allCut);
    for (size_t i = 0; i < clients.size(); ++i) {
        // Sending less than the whole head and receiving nothing shows that the cut came from the
        // deadline, not from an answered request.
        EXPECT_LT(sent[i], head.size()) << "client " << i << " sent its whole head before it was cut";
        EXPECT_TRUE(clients[i]->readAll().isEmpty()) << "client " << i << " was answered";
    }
    ExpectServed(port);
}

// Reads until the server closes the connection and then takes whatever is still buffered. A failed
// connect or a close not seen within kPageWaitMs gives an empty result.
QByteArray Get(quint16 port, const QString &path)
{
    QTcpSocket get;
    get.connectToHost(QHostAddress::LocalHost, port);
    if (!QTest::qWaitFor([&] { return get.state() == QAbstractSocket::ConnectedState; }, kPageWaitMs))
        return {};
    get.write("GET " + path.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n\r\n");
    QByteArray reply;
    const bool closed = QTest::qWaitFor([&] {
        reply += get.readAll();
        return get.state() == QAbstractSocket::UnconnectedState;
    }, kPageWaitMs);
    return closed ? reply + get.readAll() : QByteArray();
}

// Every player file arrives whole, twice over; only the content-named WebAssembly may be
// kept by the engine's cache (the others are served from memory and change with a build).
TEST(PlayerServer, ServesThePlayerFilesAndLetsTheEngineKeepOnlyTheWebAssembly)
{
    CPlayerServer *server = CPlayerServer::instance();
    ASSERT_FALSE(server->origin().isEmpty());
    const quint16 port = static_cast<quint16>(server->origin().port());
    // Paired with the removeHost call at the end of the test.
    server->addHost();
    const QStringList files = QDir(":/kestro/host/player").entryList(QDir::Files);
    // Exactly one resource may be named as 20 hex digits followed by .wasm. The header check below
    // picks the cache rule by the .wasm ending alone.
    ASSERT_EQ(files.filter(QRegularExpression("^[0-9a-f]{20}\\.wasm$")).size(), 1) << files.join(' ').toStdString();
    for (const QString &file : files) {
        SCOPED_TRACE(file.toStdString());
        QFile resource(":/kestro/host/player/" + file);
        ASSERT_TRUE(resource.open(QIODevice::ReadOnly));
        const QByteArray bytes = resource.readAll();
        // Two rounds: the second request must get the same complete answer as the first.
        for (int round = 0; round < 2; ++round) {
            const QByteArray reply = Get(port, "/player/" + file);
            // Splits head from body at the first blank line. Requiring end > 0 ensures a head
            // exists, and the body after the 4 separator bytes must equal the resource byte for
            // byte.
            const qsizetype end = reply.indexOf("\r\n\r\n");
            ASSERT_GT(end, 0);
            const QByteArray head = reply.left(end);
            EXPECT_TRUE(head.startsWith("HTTP/1.1 200 OK"));
            EXPECT_TRUE(reply.mid(end + 4) == bytes);
            // 31536000 seconds is 365 days: the .wasm may be cached for a year as immutable, while
            // every other file gets no-store.
            EXPECT_TRUE(head.contains(file.endsWith(".wasm") ? "Cache-Control: public, max-age=31536000, immutable"
                                                             : "Cache-Control: no-store"))
                << head.toStdString();
        }
    }
    server->removeHost();
}

TEST(PlayerServer, ClearStoredDataEmptiesThePlayersStorage)
{
    QWebEngineProfile profile; // off the record: storage lives as long as the profile
    const QString page = CPlayerServer::instance()->origin().toString() + "/storage.html";
    // Reports only whether loadFinished fired within kPageWaitMs, not whether the load succeeded.
    auto Load = [&](QWebEnginePage &p) {
        bool done = false;
        QObject::connect(&p, &QWebEnginePage::loadFinished, [&done] { done = true; });
        p.load(QUrl(page));
        return QTest::qWaitFor([&] { return done; }, kPageWaitMs);
    };
    {
        // The first page lives in its own block so it is destroyed before clearing. The profile
        // outlives it, so the stored item is kept until clearStoredData.
        QWebEnginePage p(&profile);
        ASSERT_TRUE(Load(p));
        EXPECT_EQ(RunScript(&p, "localStorage.setItem('save', 'level 9'); localStorage.getItem('save')").toString(),
                  "level 9");
    }
    CPlayerServer::instance()->clearStoredData(&profile);
    QWebEnginePage p(&profile);
    ASSERT_TRUE(Load(p));
    // String() turns the null of a missing item into the text "null".
    EXPECT_EQ(RunScript(&p, "String(localStorage.getItem('save'))").toString(), "null");
}

} // namespace
