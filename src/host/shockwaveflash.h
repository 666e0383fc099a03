#pragma once
// The movie player control. It hosts the open-source Flash Player emulator in a web view
// of the shared profile: the player's files are compiled into the executable and served
// to the engine from a listener on 127.0.0.1 only; a movie's bytes are fetched by the host
// (libcurl, on a worker thread) and handed to the player with the movie's URL as its base,
// so a movie needs no CORS headers from its server. Script access is on, so the movie's
// fscommand calls arrive as FSCommand and its ExternalInterface.call as FlashCall (the
// <invoke> request form). A control without a movie raises nothing. It may stay hidden
// while its movie runs.
//
// UI thread only; the download thread hands its result back by a queued call and is
// stopped and joined when the control goes.

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QWebEngineView;

namespace kestro {

class CPageBridge;
struct MovieLoad;

class CShockwaveFlash final : public QWidget {
    Q_OBJECT
public:
    explicit CShockwaveFlash(QWidget *parent = nullptr);
    ~CShockwaveFlash() override;

    // "Window", "Direct", "Opaque", "Transparent" or "GPU"; passed to the player at the
    // next LoadMovie.
    void setWMode(const QString &mode);
    QString WMode() const { return m_wmode; }

    // Loads the movie at url into the player (only layer 0 exists here). Failures (dead
    // server, not a movie) are not reported: no event follows.
    void LoadMovie(int layer, const QString &url);

    // Delivers the request (<invoke> form) to the callback that the movie registered with
    // ExternalInterface.addCallback and returns its reply in the reply form; empty with
    // no movie or no such callback. Waits in a local event loop for the player.
    QString callFunction(const QString &request);
    // callFunction of the request without arguments for name.
    QString CallMovie(const QString &name);
    void callFunctionAsync(const QString &request, std::function<void(const QString &)> done);

    // The view that renders the player, made at the first LoadMovie (for tests and
    // benchmarks).
    QWebEngineView *view() const { return m_view; }

signals:
    void FSCommand(const QString &command, const QString &args);
    void FlashCall(const QString &request);
    // The player has been set up in its page and can take a movie (for tests and
    // benchmarks; LoadMovie before it simply waits).
    void playerReady();

private:
    void ensureHost();
    void movieLoaded(const QString &url, const QByteArray &bytes, const QString &error);
    void startPlayer();
    // The player's page is made at the first LoadMovie: a control without a movie costs
    // no renderer.
    QWebEngineView *m_view = nullptr;
    CPageBridge *m_bridge = nullptr;
    QString m_wmode = "Window";
    bool m_hostReady = false;
    std::shared_ptr<MovieLoad> m_load; // the download in flight, if any
    QString m_movieToken;              // where the listener serves the current movie
    QString m_movieUrl;
    QString m_started; // token of the movie handed to the player
};

} // namespace kestro
