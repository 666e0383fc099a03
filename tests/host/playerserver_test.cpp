#include "host/playerserver.h"
#include "support/gui.h"
#include "support/tempenv.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>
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
    ASSERT_TRUE(CPlayerServer::listenRemembered(first, file));
    const quint16 port = first.serverPort();
    EXPECT_EQ(TempEnv::ReadFile(file).trimmed(), QByteArray::number(port));

    struct Case {
        const char *name;
        QByteArray content; // empty: keep what the file holds
        bool occupied;      // the remembered port is taken by someone else
        bool samePort;
    };
    const Case cases[] = {
        {"NextRun", {}, false, true},
        {"PortTaken", {}, true, false},
        {"Garbage", "not a port\n", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.content.isEmpty())
            TempEnv::WriteFile(file, c.content);
        first.close();
        QTcpServer holder;
        if (c.occupied) {
            ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, port));
        }
        QTcpServer next;
        ASSERT_TRUE(CPlayerServer::listenRemembered(next, file));
        EXPECT_EQ(next.serverPort() == port, c.samePort);
        EXPECT_EQ(TempEnv::ReadFile(file).trimmed(), QByteArray::number(next.serverPort()));
        next.close();
        holder.close();
        TempEnv::WriteFile(file, QByteArray::number(port) + "\n");
    }
}

// A flood of idle connections: the ones over the cap are closed at once, the rest when
// they have been idle too long; a normal request is still served afterwards.
TEST(PlayerServer, CapsAndTimesOutIdleConnections)
{
    CPlayerServer *server = CPlayerServer::instance();
    ASSERT_FALSE(server->origin().isEmpty());
    const quint16 port = static_cast<quint16>(server->origin().port());
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    int closed = 0;
    for (int i = 0; i < CPlayerServer::kMaxConnections + 2; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        QObject::connect(socket.get(), &QTcpSocket::disconnected, [&closed] { ++closed; });
        socket->connectToHost(QHostAddress::LocalHost, port);
        ASSERT_TRUE(QTest::qWaitFor([&] { return socket->state() == QAbstractSocket::ConnectedState || closed > 0; }, kPageWaitMs));
        sockets.push_back(std::move(socket));
    }
    // Those over the cap go at once, long before any idle time-out.
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed >= 2; }, CPlayerServer::kIdleTimeoutMs / 2));
    EXPECT_TRUE(QTest::qWaitFor([&] { return closed == CPlayerServer::kMaxConnections + 2; },
                        CPlayerServer::kIdleTimeoutMs * 4));

    QTcpSocket get;
    get.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(QTest::qWaitFor([&] { return get.state() == QAbstractSocket::ConnectedState; }, kPageWaitMs));
    get.write("GET /storage.html HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n\r\n");
    QByteArray reply;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        reply += get.readAll();
        return reply.contains("</title>");
    }, kPageWaitMs));
    EXPECT_TRUE(reply.startsWith("HTTP/1.1 200 OK"));
}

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
    server->addHost();
    const QStringList files = QDir(":/kestro/host/player").entryList(QDir::Files);
    ASSERT_EQ(files.filter(QRegularExpression("^[0-9a-f]{20}\\.wasm$")).size(), 1) << files.join(' ').toStdString();
    for (const QString &file : files) {
        SCOPED_TRACE(file.toStdString());
        QFile resource(":/kestro/host/player/" + file);
        ASSERT_TRUE(resource.open(QIODevice::ReadOnly));
        const QByteArray bytes = resource.readAll();
        for (int round = 0; round < 2; ++round) {
            const QByteArray reply = Get(port, "/player/" + file);
            const qsizetype end = reply.indexOf("\r\n\r\n");
            ASSERT_GT(end, 0);
            const QByteArray head = reply.left(end);
            EXPECT_TRUE(head.startsWith("HTTP/1.1 200 OK"));
            EXPECT_TRUE(reply.mid(end + 4) == bytes);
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
    auto Load = [&](QWebEnginePage &p) {
        bool done = false;
        QObject::connect(&p, &QWebEnginePage::loadFinished, [&done] { done = true; });
        p.load(QUrl(page));
        return QTest::qWaitFor([&] { return done; }, kPageWaitMs);
    };
    {
        QWebEnginePage p(&profile);
        ASSERT_TRUE(Load(p));
        EXPECT_EQ(RunScript(&p, "localStorage.setItem('save', 'level 9'); localStorage.getItem('save')").toString(),
                  "level 9");
    }
    CPlayerServer::instance()->clearStoredData(&profile);
    QWebEnginePage p(&profile);
    ASSERT_TRUE(Load(p));
    EXPECT_EQ(RunScript(&p, "String(localStorage.getItem('save'))").toString(), "null");
}

} // namespace
