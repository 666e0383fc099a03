#pragma once
// Serves the movie player's files (compiled into the executable), its host page and the
// movies the host downloaded, to the web engine, over HTTP on 127.0.0.1 only. The engine
// of this Qt version cannot fetch() from a custom scheme, and the player fetches its
// WebAssembly; a plain local origin also keeps the player's page apart from every site.
//
// One per process, created on first use on the UI thread; parented to the application.
// Requests whose Host header is not this listener's are refused (DNS rebinding), and a
// movie is only reachable under an unguessable path while its control holds it.

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QUrl>

class QTcpServer;
class QTcpSocket;

namespace kestro {

class CPlayerServer final : public QObject {
    Q_OBJECT
public:
    static CPlayerServer *instance();

    // http://127.0.0.1:<port>; empty when the listener could not start.
    QUrl origin() const;
    QUrl hostPageUrl() const;
    // False when the player's files are not in this build.
    static bool hasPlayer();

    // Makes bytes reachable and returns their path ("/movie/<token>").
    QString addMovie(const QByteArray &bytes);
    void removeMovie(const QString &path);

private:
    CPlayerServer();
    void serve(QTcpSocket *socket);
    QTcpServer *m_server = nullptr;
    QHash<QString, QByteArray> m_movies;
};

} // namespace kestro
