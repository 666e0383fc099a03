#include "host/webbrowser2.h"

#include "host/kestroprofile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInterceptor>

#include <utility>

namespace kestro {

class CWebPage final : public QWebEnginePage {
public:
    explicit CWebPage(QObject *parent) : QWebEnginePage(KestroProfile(), parent) {}
    void setOwner(CWebBrowser2 *owner)
    {
        setParent(owner);
        m_owner = owner;
    }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override
    {
        if (!m_owner)
            return url == QUrl(QStringLiteral("about:blank")); // a spare page loads nothing else
        bool cancel = false;
        const NavigationStart start = type == NavigationTypeRedirect ? NavigationStart::Redirect
                                      : type == NavigationTypeTyped  ? NavigationStart::Browser
                                                                     : NavigationStart::Page;
        // Encoded as the engine has it, so "app:" texts reach the owner unchanged.
        emit m_owner->BeforeNavigate2(url.toString(QUrl::FullyEncoded), isMainFrame, &cancel, start);
        return !cancel;
    }

private:
    CWebBrowser2 *m_owner = nullptr;
};

// Called on the UI thread for each request of its page, just after the navigation it
// belongs to was let through.
class CMainFrameRequests final : public QWebEngineUrlRequestInterceptor {
public:
    explicit CMainFrameRequests(CWebBrowser2 *owner, QObject *parent)
        : QWebEngineUrlRequestInterceptor(parent), m_owner(owner)
    {
    }
    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        if (info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame && m_owner)
            emit m_owner->mainFrameRequest(info.requestUrl().toString(QUrl::FullyEncoded), info.initiator());
    }

private:
    QPointer<CWebBrowser2> m_owner;
};

namespace {

// The page readied by StartWebEngine, once its blank document has loaded.
struct Spare {
    QPointer<CWebPage> page;
    bool ready = false;
};

Spare &TheSpare()
{
    static Spare spare;
    return spare;
}

CWebPage *TakeSparePage()
{
    Spare &spare = TheSpare();
    CWebPage *page = spare.ready ? spare.page.data() : nullptr;
    if (!page)
        DropSparePage(); // still loading: a fresh page is as quick, and this one would linger
    spare = {};
    return page;
}

} // namespace

void StartWebEngine()
{
    Spare &spare = TheSpare();
    if (spare.page)
        return;
    // Parented to the profile, so it goes before the profile does.
    auto *page = new CWebPage(KestroProfile());
    spare = {page, false};
    // Only this page's first load counts, and only while it is still the one readied.
    QObject::connect(page, &QWebEnginePage::loadFinished, page, [page](bool) {
        if (TheSpare().page == page)
            TheSpare().ready = true;
    }, Qt::SingleShotConnection);
    spare.page->load(QUrl(QStringLiteral("about:blank")));
}

bool HasReadySparePage()
{
    return TheSpare().ready && TheSpare().page;
}

void DropSparePage()
{
    Spare &spare = TheSpare();
    delete spare.page.data();
    spare = {};
}

CWebBrowser2::CWebBrowser2(QWidget *parent) : QWebEngineView(parent)
{
    m_page = TakeSparePage();
    m_onSpareBlank = m_page != nullptr;
    if (!m_page)
        m_page = new CWebPage(this);
    m_page->setOwner(this);
    setPage(m_page);
    connect(m_page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo &info) {
        if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus)
            return;
        // A load stopped by a cancelled navigation completes no document.
        loadEnded(info.url().toString(QUrl::FullyEncoded), info.status() != QWebEngineLoadingInfo::LoadStoppedStatus);
    });
    connect(m_page, &QWebEnginePage::urlChanged, this,
            [this](const QUrl &url) { emit NavigateComplete2(url.toString(QUrl::FullyEncoded)); });
}

CWebBrowser2::~CWebBrowser2() = default;

void CWebBrowser2::loadEnded(const QString &url, bool completed)
{
    const bool wasBlank = std::exchange(m_blankLoading, false);
    if (completed && !url.startsWith(QLatin1String("app:")))
        emit DocumentComplete(url);
    if (wasBlank && !m_pending.isEmpty())
        Navigate(std::exchange(m_pending, QString()));
}

void CWebBrowser2::Navigate(const QString &url)
{
    if (m_blankLoading) {
        m_pending = url;
        return;
    }
    m_blankLoading = url == QLatin1String("about:blank");
    if (m_blankLoading && std::exchange(m_onSpareBlank, false)) {
        // The readied page shows that blank document already: it completes again now, and
        // the next navigation need not wait for a load.
        loadEnded(url, true);
        return;
    }
    m_onSpareBlank = false;
    load(QUrl(url));
}

void CWebBrowser2::watchMainFrameRequests()
{
    // A child of the page, so it lives as long as the page can ask it.
    m_page->setUrlRequestInterceptor(new CMainFrameRequests(this, m_page));
}

void CWebBrowser2::Navigate2(const QString &url)
{
    Navigate(url);
}

void CWebBrowser2::CallScriptFunction(const QString &name, int value)
{
    const QByteArray args = QJsonDocument(QJsonArray{name, value}).toJson(QJsonDocument::Compact);
    const QString script = QStringLiteral("(function(a){var f=window[a[0]];if(typeof f==='function')f(a[1]);})(%1)")
                               .arg(QString::fromUtf8(args));
    m_page->runJavaScript(script);
}

} // namespace kestro
