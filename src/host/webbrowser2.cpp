#include "host/webbrowser2.h"

#include "host/kestroprofile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>

#include <utility>

namespace kestro {

class CWebPage final : public QWebEnginePage {
public:
    CWebPage(CWebBrowser2 *owner) : QWebEnginePage(KestroProfile(), owner), m_owner(owner) {}

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override
    {
        bool cancel = false;
        // Encoded as the engine has it, so "app:" texts reach the owner unchanged.
        emit m_owner->BeforeNavigate2(url.toString(QUrl::FullyEncoded), isMainFrame, &cancel);
        if (!cancel && isMainFrame)
            emit m_owner->mainFrameNavigation(url, type == NavigationTypeRedirect);
        return !cancel;
    }

private:
    CWebBrowser2 *m_owner;
};

CWebBrowser2::CWebBrowser2(QWidget *parent) : QWebEngineView(parent)
{
    m_page = new CWebPage(this);
    setPage(m_page);
    connect(m_page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo &info) {
        if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus)
            return;
        const bool wasBlank = m_blankLoading;
        m_blankLoading = false;
        // A load stopped by a cancelled navigation completes no document.
        if (info.status() != QWebEngineLoadingInfo::LoadStoppedStatus)
            emit DocumentComplete(info.url().toString(QUrl::FullyEncoded));
        if (wasBlank && !m_pending.isEmpty()) {
            const QString next = std::exchange(m_pending, QString());
            Navigate(next);
        }
    });
    connect(m_page, &QWebEnginePage::urlChanged, this,
            [this](const QUrl &url) { emit NavigateComplete2(url.toString(QUrl::FullyEncoded)); });
}

CWebBrowser2::~CWebBrowser2() = default;

void CWebBrowser2::Navigate(const QString &url)
{
    if (m_blankLoading) {
        m_pending = url;
        return;
    }
    m_blankLoading = url == QLatin1String("about:blank");
    load(QUrl(url));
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
