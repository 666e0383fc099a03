#include "login/logincommand.h"

#include "web/weburl.h"

namespace kestro {

bool SameOrigin(const QUrl &a, const QUrl &b)
{
    return a.isValid() && b.isValid() && !a.host().isEmpty() && a.scheme() == b.scheme() &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(a.scheme() == "https" ? 443 : 80) == b.port(b.scheme() == "https" ? 443 : 80);
}

void LoginOrigins::onMainFrameNavigation(const QUrl &url, bool redirect)
{
    switch (m_phase) {
    case Phase::BeforeFirst:
        // The blank page the browser starts on is not the login's navigation.
        if (!redirect && url.scheme() != QLatin1String("about"))
            m_phase = Phase::Following;
        break;
    case Phase::Following:
        if (redirect)
            m_landing = url; // the last hop is where it lands
        else
            m_phase = Phase::Landed; // another navigation began: the first one is over
        break;
    case Phase::Landed: break;
    }
}

void LoginOrigins::onDocumentComplete(const QUrl &url)
{
    if (m_phase == Phase::Following && url.scheme() != QLatin1String("about")) {
        m_landing = url; // the same as the last redirect's, when the engine told of one
        m_phase = Phase::Landed;
    }
}

bool LoginOrigins::trusts(const QUrl &sender) const
{
    return SameOrigin(sender, m_loginPage) || SameOrigin(sender, m_landing);
}

LoginNavigation ClassifyLoginNavigation(const QString &url, const QUrl &sender, const LoginOrigins &trusted)
{
    LoginNavigation result;
    if (!url.startsWith(QLatin1String("app:"))) {
        // The comparison takes the first ten characters, so "javascript" alone or with more.
        if (url.left(10) == QLatin1String("javascript"))
            result.action = LoginNavigation::ProceedForced;
        return result;
    }
    result.action = LoginNavigation::Cancel;
    if (!trusted.trusts(sender))
        return result;
    const QString command = url.mid(6, 8);
    if (command == QLatin1String("loadgame")) {
        const QString game = url.mid(15);
        // An empty game URL is allowed: the launcher then ends without a game window.
        if (game.isEmpty() || IsWebUrl(game)) {
            result.action = LoginNavigation::LoadGame;
            result.gameUrl = game;
        }
    } else if (command == QLatin1String("reloadme")) {
        result.action = LoginNavigation::ReloadMe;
    }
    return result;
}

LoginNavigation LoginCommandGate::onNavigationRequest(const QString &url, bool mainFrame, NavigationStart start,
                                                     const QUrl &document)
{
    const bool command = url.startsWith(QLatin1String("app:"));
    if (mainFrame)
        m_awaited.clear(); // a later navigation replaces the one awaited
    const bool serverRedirect = mainFrame && start == NavigationStart::Redirect && m_inFlight;
    if (!command) {
        const LoginNavigation result = ClassifyLoginNavigation(url, {}, m_origins);
        if (mainFrame && result.action == LoginNavigation::Proceed) {
            m_origins.onMainFrameNavigation(QUrl(url), serverRedirect);
            if (!serverRedirect)
                m_byBrowser = start == NavigationStart::Browser;
            m_request = QUrl(url);
            m_inFlight = true;
        }
        return result;
    }
    LoginNavigation refused;
    refused.action = LoginNavigation::Cancel;
    // The redirected request is the last one let through: its server answered.
    if (!mainFrame || !m_origins.trusts(serverRedirect ? m_request : document))
        return refused;
    m_awaited = url;
    m_awaitedServerRedirect = serverRedirect;
    LoginNavigation awaiting;
    awaiting.action = LoginNavigation::AwaitInitiator;
    return awaiting;
}

LoginNavigation LoginCommandGate::onMainFrameRequest(const QString &url, const QUrl &initiator)
{
    LoginNavigation result;
    if (!url.startsWith(QLatin1String("app:")))
        return result;
    result.action = LoginNavigation::Cancel;
    if (m_awaited.isEmpty() || url != m_awaited)
        return result;
    m_awaited.clear();
    if (m_awaitedServerRedirect) {
        // A redirect keeps the initiator of the navigation it belongs to.
        if (m_origins.trusts(initiator) || (m_byBrowser && initiator.isEmpty()))
            return ClassifyLoginNavigation(url, m_request, m_origins);
        return result;
    }
    return ClassifyLoginNavigation(url, initiator, m_origins);
}

void LoginCommandGate::onCommitted(const QUrl &url)
{
    if (url == m_request)
        m_inFlight = false;
}

void LoginCommandGate::onDocumentComplete(const QUrl &url)
{
    onCommitted(url);
    m_origins.onDocumentComplete(url);
}

} // namespace kestro
