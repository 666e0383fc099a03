/*
 * The control makes its web view and registers as a host of the shared local server on the first
 * movie load, then loads the server's host page, whose bridge reports readiness and relays the
 * movie's calls. A movie is fetched on a worker thread and handed back by a queued call. Its bytes
 * are published on the server under a random token. The player starts once the page is ready and a
 * token exists, in whichever order those two arrive. Destruction joins the download and withdraws
 * both the token and the host registration.
 */
#include "host/shockwaveflash.h"

#include "base/agent.h"
#include "flash/externalinterface.h"
#include "host/kestroprofile.h"
#include "flash/moviefetch.h"
#include "host/pagebridge.h"
#include "host/playerserver.h"
#include "host/hostlog.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <thread>

namespace kestro {

// One movie download; the thread is asked to stop and joined when the control drops it.
struct MovieLoad {
    // Destroying a jthread requests a stop and joins, so dropping the last shared owner waits for
    // the fetch thread to end.
    std::jthread thread;
};

namespace {

// The player's page: it stays on its own local origin. Navigations elsewhere (a movie's
// getURL to a site, a script) are refused rather than replacing the player.
class CMovieHostPage final : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame) override
    {
        const QUrl origin = CPlayerServer::instance()->origin();
        return !isMainFrame ||
               (url.scheme() == origin.scheme() && url.host() == origin.host() && url.port() == origin.port());
    }
    // Returning null refuses every new window the movie asks for.
    QWebEnginePage *createWindow(WebWindowType) override { return nullptr; }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message, int line,
                                  const QString &source) override
    {
        // Only errors are logged, and the message is cut to 500 characters.
        if (level == ErrorMessageLevel)
            qCWarning(lcHost, "movie player: %s (%s:%d)", qPrintable(message.left(500)), qPrintable(source), line);
    }
};

// Matching ignores case, so "Transparent" becomes "transparent"; any unknown mode, the empty one
// included, falls back to "window".
QString PlayerWMode(const QString &mode)
{
    const QString m = mode.toLower();
    for (const char *known : {"window", "direct", "opaque", "transparent", "gpu"})
        if (m == QLatin1String(known))
            return m;
    return QStringLiteral("window");
}

} // namespace

CShockwaveFlash::CShockwaveFlash(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

CShockwaveFlash::~CShockwaveFlash()
{
    // Joins the download thread (its curl transfer stops at the next progress call).
    m_load.reset();
    // Withdrawing the token stops the server from serving this movie's bytes.
    if (!m_movieToken.isEmpty())
        CPlayerServer::instance()->removeMovie(m_movieToken);
    // m_view exists only after ensureHost called addHost, so each control balances exactly one
    // addHost.
    if (m_view)
        CPlayerServer::instance()->removeHost();
}

void CShockwaveFlash::setWMode(const QString &mode)
{
    // A running movie keeps its mode; startPlayer reads this value at the next start.
    m_wmode = mode;
}

void CShockwaveFlash::ensureHost()
{
    if (m_view)
        return;
    CPlayerServer *server = CPlayerServer::instance();
    server->addHost();
    m_view = new QWebEngineView(this);
    m_view->setContextMenuPolicy(Qt::NoContextMenu);
    auto *page = new CMovieHostPage(KestroProfile(), m_view);
    m_view->setPage(page);
    layout()->addWidget(m_view);
    m_bridge = new CPageBridge(page, server->origin());
    connect(m_bridge, &CPageBridge::FSCommand, this, &CShockwaveFlash::FSCommand);
    connect(m_bridge, &CPageBridge::FlashCall, this, &CShockwaveFlash::FlashCall);
    // pageReady may come before or after movieLoaded; startPlayer waits for both.
    connect(m_bridge, &CPageBridge::pageReady, this, [this] {
        m_hostReady = true;
        emit playerReady();
        startPlayer();
    });
    // Without a listener or player files, the page never becomes ready, so no movie starts and
    // calls answer empty.
    if (server->origin().isEmpty() || !CPlayerServer::hasPlayer())
        return;
    m_view->load(server->hostPageUrl());
}

void CShockwaveFlash::LoadMovie(int layer, const QString &url)
{
    Q_UNUSED(layer); // the launcher loads into layer 0 only
    // Dropping the previous load joins its thread; a result it already posted is discarded by the
    // m_load check below.
    m_load.reset();
    ensureHost();
    auto load = std::make_shared<MovieLoad>();
    QPointer<CShockwaveFlash> self(this);
    // Read here, on the UI thread, as the update's downloads read theirs: the proxy from the
    // environment, the test builds' certificates.
    HttpSettings http{ProxySettings::FromEnvironment(), CAgent::GetTestCaFile().toStdString()};
    // The worker keeps only a weak reference, so the control alone keeps MovieLoad and its jthread
    // alive.
    load->thread = std::jthread([self, url, http = std::move(http),
                                 weak = std::weak_ptr<MovieLoad>(load)](std::stop_token stop) {
        MovieFetchResult result = FetchMovie(url, http, stop);
        // A stop means the control dropped this load, so nothing is posted back.
        if (stop.stop_requested())
            return;
        QMetaObject::invokeMethod(
            self.data(),
            [self, url, weak, result = std::move(result)] {
                auto current = weak.lock();
                // self is null once the control is gone, and current is null once the load was
                // reset.
                if (!self || !current || self->m_load != current)
                    return; // a later LoadMovie replaced this one
                self->movieLoaded(url, result.ok ? result.bytes : QByteArray(), result.error);
            },
            Qt::QueuedConnection);
    });
    m_load = std::move(load);
}

void CShockwaveFlash::movieLoaded(const QString &url, const QByteArray &bytes, const QString &error)
{
    if (bytes.isEmpty()) {
        qCWarning(lcHost, "movie player: %s not loaded: %s", qPrintable(url), qPrintable(error));
        return;
    }
    CPlayerServer *server = CPlayerServer::instance();
    // The old token goes first, so each control keeps at most one movie on the server.
    if (!m_movieToken.isEmpty())
        server->removeMovie(m_movieToken);
    m_movieToken = server->addMovie(bytes);
    m_movieUrl = url;
    startPlayer();
}

void CShockwaveFlash::startPlayer()
{
    // The token check keeps the second of pageReady and movieLoaded from starting the same movie
    // again.
    if (!m_hostReady || m_movieToken.isEmpty() || m_started == m_movieToken)
        return;
    m_started = m_movieToken;
    const QString base = m_movieUrl.left(m_movieUrl.lastIndexOf(QLatin1Char('/')) + 1);
    const QJsonObject options{
        {"movie", m_movieToken}, {"url", m_movieUrl}, {"base", base}, {"wmode", PlayerWMode(m_wmode)}};
    // The bridge can be ready before the page's own scripts have run.
    const QString script =
        QStringLiteral("(function(o){var go=function(){window.kestroHost.load(o);};"
                       "if(document.readyState==='complete')go();else window.addEventListener('load',go,{once:true});})"
                       "(%1);")
            .arg(QString::fromUtf8(QJsonDocument(options).toJson(QJsonDocument::Compact)));
    m_view->page()->runJavaScript(script);
}

QString CShockwaveFlash::callFunction(const QString &request)
{
    if (!m_bridge || !m_hostReady || m_started.isEmpty())
        return QString(); // no movie: nothing can answer
    return m_bridge->callFunctionAndWait(request);
}

QString CShockwaveFlash::CallMovie(const QString &name)
{
    return callFunction(ExternalInterface::CallMovieRequest(name));
}

void CShockwaveFlash::callFunctionAsync(const QString &request, std::function<void(const QString &)> done)
{
    if (!m_bridge || !m_hostReady || m_started.isEmpty()) {
        // The call is queued, so done never runs inside this call, even when there is nothing to
        // ask.
        QMetaObject::invokeMethod(
            this, [done] { done(QString()); }, Qt::QueuedConnection);
        return;
    }
    m_bridge->callFunction(request, std::move(done));
}

} // namespace kestro
