#include "host/playerserver.h"

#include "base/utils.h"
#include "host/hostlog.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QResource>
#include <QPointer>
#include <QSaveFile>
#include <QTimer>
#include <QWebEnginePage>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>

// Resource initialisers live in the static UI library; naming them here keeps the linker
// from dropping them. Q_INIT_RESOURCE declares a global function, so this stays outside
// the namespace.
static void InitHostResources()
{
    Q_INIT_RESOURCE(kestro_host);
    Q_INIT_RESOURCE(kestro_player);
}

namespace kestro {

namespace {

constexpr qsizetype kMaxRequestHead = 16 * 1024;

QByteArray ContentType(const QString &path)
{
    if (path.endsWith(QLatin1String(".js")))
        return "text/javascript; charset=utf-8";
    if (path.endsWith(QLatin1String(".wasm")))
        return "application/wasm";
    if (path.endsWith(QLatin1String(".html")))
        return "text/html; charset=utf-8";
    return "application/octet-stream";
}

// Files the engine may keep: the player's WebAssembly is named after its content, so a
// cached copy can never be stale. (The script chunk is too, but the build patches it.)
constexpr char kKeepForever[] = "public, max-age=31536000, immutable";
// The files are compiled in and a movie lives only while its control holds it: the
// profile's cache would only keep stale copies.
constexpr char kNoStore[] = "no-store";

void Reply(QTcpSocket *socket, int status, const QByteArray &type, const QByteArray &body, bool head,
           const char *cacheControl = kNoStore)
{
    const QByteArray reason = status == 200   ? "OK"
                              : status == 404 ? "Not Found"
                              : status == 405 ? "Method Not Allowed"
                                              : "Bad Request";
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    out += "Content-Type: " + type + "\r\n";
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += QByteArray("Cache-Control: ") + cacheControl + "\r\n";
    out += "X-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n";
    socket->write(out);
    if (!head)
        socket->write(body);
    socket->disconnectFromHost();
}

// The player's build names its WebAssembly after its content.
bool IsHashNamed(const QString &path)
{
    static const QRegularExpression named(QStringLiteral(R"(^/player/[0-9a-f]{20}\.wasm$)"));
    return named.match(path).hasMatch();
}

} // namespace

CPlayerServer *CPlayerServer::instance()
{
    static CPlayerServer *server = nullptr;
    if (!server)
        server = new CPlayerServer;
    return server;
}

bool CPlayerServer::hasPlayer()
{
    InitHostResources();
    return QFile::exists(QStringLiteral(":/kestro/host/player/ruffle.js"));
}

bool CPlayerServer::listenRemembered(QTcpServer &server, const QString &portFile)
{
    QFile file(portFile);
    bool ok = false;
    const int remembered = file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.read(16)).trimmed().toInt(&ok) : 0;
    file.close();
    if (!(ok && remembered > 0 && remembered < 65536 &&
          server.listen(QHostAddress::LocalHost, static_cast<quint16>(remembered))) &&
        !server.listen(QHostAddress::LocalHost, 0))
        return false;
    if (server.serverPort() != remembered && !portFile.isEmpty()) {
        EnsureDirectoryPath(QFileInfo(portFile).absolutePath() + QLatin1Char('/'));
        QSaveFile out(portFile);
        if (out.open(QIODevice::WriteOnly)) {
            out.write(QByteArray::number(server.serverPort()) + '\n');
            out.commit();
        }
    }
    return true;
}

CPlayerServer::CPlayerServer() : QObject(QCoreApplication::instance())
{
    InitHostResources();
    m_server = new QTcpServer(this);
    const QString data = GetDataFolder();
    if (!listenRemembered(*m_server, data.isEmpty() ? QString() : data + QStringLiteral("playerport")))
        qCWarning(lcHost, "movie player: cannot listen on 127.0.0.1: %s", qPrintable(m_server->errorString()));
    connect(m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server->nextPendingConnection())
            accept(socket);
    });
}

void CPlayerServer::accept(QTcpSocket *socket)
{
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    if (m_connections >= kMaxConnections) {
        socket->abort(); // the engine retries; a flood must not pile up sockets
        return;
    }
    ++m_connections;
    connect(socket, &QObject::destroyed, this, [this] { --m_connections; });
    // Started once, never restarted by traffic: one request (Connection: close) per socket.
    auto *deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
    deadline->start(m_deadlineMs);
}

void CPlayerServer::clearStoredData(QWebEngineProfile *profile, int timeoutMs)
{
    const QUrl o = origin();
    if (!profile || o.isEmpty())
        return;
    QEventLoop loop;
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    QWebEnginePage page(profile);
    connect(&page, &QWebEnginePage::loadFinished, &loop, [&page, &loop](bool ok) {
        if (!ok) {
            loop.quit();
            return;
        }
        // The answer may come after a time-out has ended the wait.
        QPointer<QEventLoop> waiting(&loop);
        page.runJavaScript(QStringLiteral("try { localStorage.clear(); sessionStorage.clear(); } catch (e) {}"),
                           [waiting](const QVariant &) {
                               if (waiting)
                                   waiting->quit();
                           });
    });
    page.load(QUrl(o.toString() + QStringLiteral("/storage.html")));
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

QUrl CPlayerServer::origin() const
{
    if (!m_server->isListening())
        return QUrl();
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server->serverPort()));
}

QUrl CPlayerServer::hostPageUrl() const
{
    const QUrl o = origin();
    return o.isEmpty() ? QUrl() : QUrl(o.toString() + QStringLiteral("/moviehost.html"));
}

void CPlayerServer::addHost()
{
    ++m_hosts;
}

void CPlayerServer::removeHost()
{
    // Without a player page the files are dead weight (the game window shows no movie).
    if (--m_hosts == 0)
        m_files.clear();
}

QString CPlayerServer::addMovie(const QByteArray &bytes)
{
    QString token;
    for (int i = 0; i < 4; ++i)
        token += QString::number(QRandomGenerator::system()->generate(), 16).rightJustified(8, QLatin1Char('0'));
    const QString path = QStringLiteral("/movie/") + token;
    m_movies.insert(path, bytes);
    return path;
}

void CPlayerServer::removeMovie(const QString &path)
{
    m_movies.remove(path);
}

void CPlayerServer::serve(QTcpSocket *socket)
{
    if (socket->property("answered").toBool())
        return;
    QByteArray head = socket->property("head").toByteArray() + socket->readAll();
    const qsizetype end = head.indexOf("\r\n\r\n");
    if (end < 0) {
        if (head.size() > kMaxRequestHead)
            socket->abort();
        else
            socket->setProperty("head", head);
        return;
    }
    socket->setProperty("answered", true);
    const QList<QByteArray> lines = head.left(end).split('\n');
    const QList<QByteArray> request = lines.value(0).trimmed().split(' ');
    QByteArray host;
    for (const QByteArray &line : lines.mid(1)) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "host")
            host = line.mid(colon + 1).trimmed();
    }
    if (request.size() != 3 || host != "127.0.0.1:" + QByteArray::number(m_server->serverPort())) {
        Reply(socket, 400, "text/plain", "bad request", false);
        return;
    }
    const bool isHead = request[0] == "HEAD";
    if (request[0] != "GET" && !isHead) {
        Reply(socket, 405, "text/plain", "method not allowed", false);
        return;
    }
    QString path = QString::fromLatin1(request[1]);
    path = path.left(path.indexOf(QLatin1Char('?')) < 0 ? path.size() : path.indexOf(QLatin1Char('?')));
    if (path.startsWith(QLatin1String("/movie/"))) {
        const auto it = m_movies.constFind(path);
        if (it == m_movies.cend())
            Reply(socket, 404, "text/plain", "not found", isHead);
        else
            Reply(socket, 200, "application/x-shockwave-flash", *it, isHead);
        return;
    }
    // Only names of the compiled-in files; no path reaches the file system.
    if (path.contains(QLatin1String("..")) || path.contains(QLatin1String("//"))) {
        Reply(socket, 404, "text/plain", "not found", isHead);
        return;
    }
    if (path == QLatin1String("/storage.html")) {
        // An empty document of this origin, for clearing the player's storage.
        Reply(socket, 200, ContentType(path), "<!doctype html><title>storage</title>", isHead);
        return;
    }
    auto cached = m_files.constFind(path);
    if (cached != m_files.cend()) {
        Reply(socket, 200, ContentType(path), *cached, isHead);
        return;
    }
    // Straight from the resource: one buffer of the exact size (a QFile would inflate into
    // one and grow a second).
    const QString name = QStringLiteral(":/kestro/host") + path;
    const QResource file(name);
    if (path.size() < 2 || !file.isValid() || !QFileInfo(name).isFile()) {
        Reply(socket, 404, "text/plain", "not found", isHead);
        return;
    }
    if (IsHashNamed(path)) {
        // Megabytes: the engine's cache keeps it across player pages and runs instead.
        Reply(socket, 200, ContentType(path), file.uncompressedData(), isHead, kKeepForever);
        return;
    }
    Reply(socket, 200, ContentType(path), *m_files.insert(path, file.uncompressedData()), isHead);
}

} // namespace kestro
