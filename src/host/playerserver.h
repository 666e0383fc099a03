#pragma once
// Serves the movie player's files (compiled into the executable), its host page and the
// movies the host downloaded, to the web engine, over HTTP on 127.0.0.1 only. The engine
// of this Qt version cannot fetch() from a custom scheme, and the player fetches its
// WebAssembly; a plain local origin also keeps the player's page apart from every site.
//
// One per process, created on first use on the UI thread; parented to the application.
// Requests whose Host header is not this listener's are refused (DNS rebinding), and a
// movie is only reachable under an unguessable path while its control holds it. At most
// kMaxConnections are served at once. Each connection carries one request and gets one
// deadline for all of it, its head arriving and its answer leaving: a client that trickles
// bytes cannot stretch it and hold a slot.
// The player's small files are read once and served from memory while a player page
// lives; its WebAssembly (megabytes, named after its content) is read when asked for and
// marked for the engine's cache to keep, so it is loaded once.
//
// The port is remembered in the data folder and tried first at the next start: the
// player keeps its stored objects per origin, so a new port every run would lose them
// and leave the cache cleaner nothing to clear.

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QUrl>

class QTcpServer;
class QTcpSocket;
class QWebEngineProfile;

namespace kestro {

class CPlayerServer final : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxConnections = 32;
    static constexpr int kRequestDeadlineMs = 15000;

    static CPlayerServer *instance();

    // Listens on 127.0.0.1, on the port named in portFile when that one is free, else on
    // any; the port taken is written back to portFile. False when nothing could listen.
    static bool listenRemembered(QTcpServer &server, const QString &portFile);
    // Empties the player's stored objects in profile (the storage of the listener's
    // origin). Waits in a local event loop that takes no user input; at most timeoutMs.
    void clearStoredData(QWebEngineProfile *profile, int timeoutMs = 10000);

    // http://127.0.0.1:<port>; empty when the listener could not start.
    QUrl origin() const;
    QUrl hostPageUrl() const;
    // False when the player's files are not in this build.
    static bool hasPlayer();

    // A player page starts or ends: the files read for it are dropped with the last one.
    void addHost();
    void removeHost();

    // The deadline of connections accepted from now on (tests shorten it).
    void setRequestDeadline(int ms) { m_deadlineMs = ms; }

    // Makes bytes reachable and returns their path ("/movie/<token>").
    QString addMovie(const QByteArray &bytes);
    void removeMovie(const QString &path);

private:
    CPlayerServer();
    void serve(QTcpSocket *socket);
    void accept(QTcpSocket *socket);
    QTcpServer *m_server = nullptr;
    QHash<QString, QByteArray> m_movies;
    QHash<QString, QByteArray> m_files; // player files read so far, by path
    int m_connections = 0;
    int m_hosts = 0;
    int m_deadlineMs = kRequestDeadlineMs;
};

} // namespace kestro
