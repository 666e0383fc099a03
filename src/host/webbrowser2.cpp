#include "host/webbrowser2.h"

#include "host/kestroprofile.h"
#include "web/sparepage.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTimer>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace kestro {

class CWebPage final : public QWebEnginePage {
public:
    explicit CWebPage(QObject *parent) : QWebEnginePage(KestroProfile(), parent) {}
    void setOwner(CWebBrowser2 *owner)
    {
        setParent(owner);
        m_owner = owner;
    }

    // Loads url with no owner. Until release, what the page does is held: its navigations,
    // requests, commits and loads are kept in order for the owner to be told, its script
    // dialogs are dismissed unseen, and nothing of it reaches a window.
    void loadHeld(const QString &url)
    {
        m_holding = true;
        watchRequests();
        connect(this, &QWebEnginePage::urlChanged, this, [this](const QUrl &u) {
            if (m_holding)
                m_held.push_back({.kind = Held::Commit, .url = u.toString(QUrl::FullyEncoded)});
        });
        connect(this, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo &info) {
            if (m_holding && info.status() != QWebEngineLoadingInfo::LoadStartedStatus) {
                m_held.push_back({.kind = Held::Load,
                                  .url = info.url().toString(QUrl::FullyEncoded),
                                  .completed = info.status() != QWebEngineLoadingInfo::LoadStoppedStatus});
                if (m_onHeldLoadEnd)
                    m_onHeldLoadEnd();
            }
        });
        // Only the login browser takes a held page, and it shows no scroll bars: the document
        // is laid out from the start as it will be shown.
        settings()->setAttribute(QWebEngineSettings::ShowScrollBars, false);
        load(QUrl(url));
    }
    bool holding() const { return m_holding; }
    // Whether a held load has ended (completed or not).
    bool heldLoadEnded() const
    {
        return std::any_of(m_held.begin(), m_held.end(), [](const Held &h) { return h.kind == Held::Load; });
    }
    // Called once the next held load has ended; null to stop.
    void onHeldLoadEnd(std::function<void()> call) { m_onHeldLoadEnd = std::move(call); }
    // Forgets what was held; from then on the page talks to its owner directly.
    void forgetHeld()
    {
        m_holding = false;
        m_held.clear();
    }

    // Tells the owner what was held, in the order it happened, as if it happened now; from
    // then on the page talks to its owner directly.
    void release()
    {
        m_holding = false;
        const std::vector<Held> held = std::exchange(m_held, {});
        QString refused; // a main-frame navigation the owner cancelled: no request leaves for it
        for (const Held &h : held) {
            if (!m_owner)
                return;
            switch (h.kind) {
            case Held::Navigation:
                refused = m_owner->tellHeldNavigation(h.url, h.mainFrame, h.start, h.document) && h.mainFrame
                              ? h.url
                              : QString();
                break;
            case Held::Request:
                if (h.url != refused && m_watched)
                    emit m_owner->mainFrameRequest(h.url, h.initiator);
                break;
            case Held::Commit: emit m_owner->NavigateComplete2(h.url); break;
            case Held::Load: m_owner->loadEnded(h.url, h.completed); break;
            }
        }
    }

    void watchRequests()
    {
        if (!m_interceptor) {
            // A child of the page, so it lives as long as the page can ask it.
            m_interceptor = new CPageRequests(this);
            setUrlRequestInterceptor(m_interceptor);
        }
    }
    void watchForOwner()
    {
        watchRequests();
        m_watched = true;
    }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override
    {
        const NavigationStart start = type == NavigationTypeRedirect ? NavigationStart::Redirect
                                      : type == NavigationTypeTyped  ? NavigationStart::Browser
                                                                     : NavigationStart::Page;
        // Encoded as the engine has it, so "app:" texts reach the owner unchanged.
        const QString text = url.toString(QUrl::FullyEncoded);
        if (m_holding) {
            m_held.push_back({.kind = Held::Navigation,
                              .url = text,
                              .mainFrame = isMainFrame,
                              .start = start,
                              .document = this->url()});
            // A frame's command is refused by any owner. A main frame's goes on to its
            // request, which the scheme's handler fails, so that the engine names who
            // started it; the owner judges it when it is told.
            return isMainFrame || !text.startsWith(QLatin1String("app:"));
        }
        if (!m_owner)
            return url == QUrl(QStringLiteral("about:blank")); // a spare page loads nothing else
        bool cancel = false;
        emit m_owner->BeforeNavigate2(text, isMainFrame, &cancel, start);
        return !cancel;
    }
    void javaScriptAlert(const QUrl &origin, const QString &text) override
    {
        if (!m_holding)
            QWebEnginePage::javaScriptAlert(origin, text);
    }
    bool javaScriptConfirm(const QUrl &origin, const QString &text) override
    {
        return !m_holding && QWebEnginePage::javaScriptConfirm(origin, text);
    }
    bool javaScriptPrompt(const QUrl &origin, const QString &text, const QString &value, QString *result) override
    {
        return !m_holding && QWebEnginePage::javaScriptPrompt(origin, text, value, result);
    }

private:
    // Called on the UI thread for each request of the page, just after the navigation it
    // belongs to was let through.
    class CPageRequests final : public QWebEngineUrlRequestInterceptor {
    public:
        explicit CPageRequests(CWebPage *page) : QWebEngineUrlRequestInterceptor(page), m_page(page) {}
        void interceptRequest(QWebEngineUrlRequestInfo &info) override
        {
            if (info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame)
                m_page->onMainFrameRequest(info.requestUrl().toString(QUrl::FullyEncoded), info.initiator());
        }

    private:
        CWebPage *m_page;
    };

    void onMainFrameRequest(const QString &url, const QUrl &initiator)
    {
        if (m_holding)
            m_held.push_back({.kind = Held::Request, .url = url, .initiator = initiator});
        else if (m_owner && m_watched)
            emit m_owner->mainFrameRequest(url, initiator);
    }

    struct Held {
        enum Kind { Navigation, Request, Commit, Load } kind = Navigation;
        QString url = {};
        bool mainFrame = true;
        NavigationStart start = NavigationStart::Browser;
        QUrl document = {};     // Navigation: the main frame's document when it was asked for
        QUrl initiator = {};    // Request
        bool completed = false; // Load
    };

    CWebBrowser2 *m_owner = nullptr;
    CPageRequests *m_interceptor = nullptr;
    bool m_watched = false; // the owner asked for mainFrameRequest
    bool m_holding = false;
    std::vector<Held> m_held;
    std::function<void()> m_onHeldLoadEnd;
};

namespace {

// The page readied by StartWebEngine: blank (ready once its document has loaded), or held
// on a login page.
struct Spare {
    QPointer<CWebPage> page;
    bool ready = false;
    QString heldUrl;
    // A held page is kept in a view that is never shown: the engine replaces a page's
    // rendering view when the page moves to another renderer (a command URL, an error page),
    // and a page with no view keeps a pointer to the replaced one, which the browser that
    // takes it would then use.
    QPointer<QWebEngineView> holder;
};

Spare &TheSpare()
{
    static Spare spare;
    return spare;
}

// The page, and the view holding it, to be deleted once the page is in its browser.
CWebPage *TakeSparePage(const QString &firstPage, bool *held, QPointer<QWebEngineView> *holder)
{
    Spare &spare = TheSpare();
    const SpareUse use = ChooseSpareUse({!spare.page.isNull(), spare.ready, spare.heldUrl}, firstPage);
    *held = use == SpareUse::TakeHeld;
    CWebPage *page = use == SpareUse::TakeBlank || use == SpareUse::TakeHeld ? spare.page.data() : nullptr;
    if (use == SpareUse::Drop)
        DropSparePage();
    *holder = spare.holder;
    spare = {};
    return page;
}

void Hold(Spare &spare, const QString &loginPage)
{
    spare.heldUrl = loginPage;
    spare.holder = new QWebEngineView;
    spare.holder->setPage(spare.page);
    spare.page->loadHeld(loginPage);
}

} // namespace

void StartWebEngine(const QString &loginPage)
{
    Spare &spare = TheSpare();
    if (spare.page)
        return;
    // Parented to the profile, so it goes before the profile does.
    auto *page = new CWebPage(KestroProfile());
    spare = {page, false, {}, {}};
    if (!loginPage.isEmpty()) {
        Hold(spare, loginPage);
        return;
    }
    // Only this page's first load counts, and only while it is still the one readied.
    QObject::connect(page, &QWebEnginePage::loadFinished, page, [page](bool) {
        if (TheSpare().page == page)
            TheSpare().ready = true;
    }, Qt::SingleShotConnection);
    spare.page->load(QUrl(QStringLiteral("about:blank")));
}

void HoldSparePage(const QString &loginPage)
{
    Spare &spare = TheSpare();
    if (!spare.page || !spare.heldUrl.isEmpty() || loginPage.isEmpty())
        return;
    Hold(spare, loginPage);
}

void LetHeldPageLoad(int maxMs)
{
    const QPointer<CWebPage> page = TheSpare().heldUrl.isEmpty() ? nullptr : TheSpare().page;
    if (!page || page->heldLoadEnded())
        return;
    QEventLoop loop;
    QTimer::singleShot(maxMs, &loop, &QEventLoop::quit);
    page->onHeldLoadEnd([&loop] { loop.quit(); });
    loop.exec();
    if (page)
        page->onHeldLoadEnd(nullptr);
}

bool HasReadySparePage()
{
    return TheSpare().ready && TheSpare().page;
}

QString HeldSparePage()
{
    return TheSpare().page ? TheSpare().heldUrl : QString();
}

void DropSparePage()
{
    Spare &spare = TheSpare();
    delete spare.page.data();
    delete spare.holder.data();
    spare = {};
}

CWebBrowser2::CWebBrowser2(QWidget *parent, const QString &firstPage) : QWebEngineView(parent)
{
    bool held = false;
    QPointer<QWebEngineView> holder;
    m_page = TakeSparePage(firstPage, &held, &holder);
    m_onSpareBlank = m_page && !held;
    if (held)
        m_heldUrl = firstPage;
    if (!m_page)
        m_page = new CWebPage(this);
    m_page->setOwner(this);
    setPage(m_page);
    delete holder.data();
    // A held page keeps what it does until Navigate asks for its page.
    connect(m_page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo &info) {
        if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus || m_page->holding())
            return;
        // A load stopped by a cancelled navigation completes no document.
        loadEnded(info.url().toString(QUrl::FullyEncoded), info.status() != QWebEngineLoadingInfo::LoadStoppedStatus);
    });
    connect(m_page, &QWebEnginePage::urlChanged, this, [this](const QUrl &url) {
        if (!m_page->holding())
            emit NavigateComplete2(url.toString(QUrl::FullyEncoded));
    });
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

bool CWebBrowser2::tellHeldNavigation(const QString &url, bool mainFrame, NavigationStart start, const QUrl &document)
{
    bool cancel = false;
    m_heldDocument = document;
    m_tellingHeld = true;
    emit BeforeNavigate2(url, mainFrame, &cancel, start);
    m_tellingHeld = false;
    return cancel;
}

QUrl CWebBrowser2::navigationDocument() const
{
    return m_tellingHeld ? m_heldDocument : url();
}

void CWebBrowser2::Navigate(const QString &url)
{
    if (!m_heldUrl.isEmpty()) {
        if (url == QLatin1String("about:blank")) {
            // As on a readied blank page: the blank document completes at once.
            emit DocumentComplete(url);
            return;
        }
        const bool same = SamePage(url, std::exchange(m_heldUrl, QString()));
        if (same) {
            m_page->release(); // the page is there, or on its way
            return;
        }
        // Asked for another page: what the held one did stays untold, and it is replaced.
        m_page->forgetHeld();
    }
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
    m_page->watchForOwner();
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
