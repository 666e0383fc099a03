#pragma once
// The login page talks to the launcher by navigating to "app:" URLs. This decides what a
// navigation means; the login dialog acts on the result.

#include <QString>
#include <QUrl>

namespace kestro {

struct LoginNavigation {
    enum Action {
        Proceed,        // an ordinary navigation: let the browser go on
        ProceedForced,  // a "javascript" URL: explicitly not cancelled
        Cancel,         // an "app:" URL without an action (or from an untrusted sender)
        LoadGame,       // hand gameUrl over and close the start window (cancelled too)
        ReloadMe,       // restart the launcher with ReStart (cancelled too)
        // An "app:" navigation of the main frame let through only so that the engine tells
        // who started it (LoginCommandGate::onMainFrameRequest); its request then fails in
        // the scheme's handler, so it loads nothing and leaves the page as it is.
        AwaitInitiator,
    };
    Action action = Proceed;
    QString gameUrl;
};

// The origins whose documents may send commands: the login page's (the manifest's
// loginweb), and the one where the browser's first navigation to it finally lands after
// server redirects (http to https, a sign-on host). Nothing else is ever added.
class LoginOrigins final {
public:
    explicit LoginOrigins(const QUrl &loginPage) : m_loginPage(loginPage) {}

    // Each main-frame navigation request of the login browser, in order; redirect: the
    // engine follows a redirect of the navigation under way.
    void onMainFrameNavigation(const QUrl &url, bool redirect);
    // A main-frame document has completed: the first navigation has landed there.
    void onDocumentComplete(const QUrl &url);

    bool trusts(const QUrl &sender) const;
    QUrl landing() const { return m_landing; }

private:
    enum class Phase { BeforeFirst, Following, Landed };
    QUrl m_loginPage;
    QUrl m_landing;
    Phase m_phase = Phase::BeforeFirst;
};

// Where a navigation comes from, as far as the engine tells before it starts.
enum class NavigationStart {
    Browser,  // the launcher's own load
    Page,     // a document's: a link, a script, a form, the history
    Redirect, // a server's answer to the main-frame request under way
};

// Decides each navigation of the login browser. An "app:" navigation of the main frame is
// acted on only when the engine reports who started it and that is
// - a trusted origin's document, while the main frame's document is on a trusted origin
//   (never a frame of another origin setting top.location), or
// - for a server's redirect answering a main-frame request to a trusted origin: the same,
//   or the launcher's own load (an operator's login handler may answer its form so).
// Every other "app:" navigation (a frame's, a redirect from any other origin) is cancelled
// and ignored. The engine names no initiator before a navigation starts, so such a
// navigation is let through once (AwaitInitiator) and judged when its request leaves.
// The engine also calls a script's navigation during a page's load a redirect; only one
// that comes while the main-frame request is still under way (not yet committed) is the
// server's.
class LoginCommandGate final {
public:
    explicit LoginCommandGate(const QUrl &loginPage) : m_origins(loginPage) {}

    // Each navigation request, before the engine starts it. document: the main frame's
    // current document. url: as ClassifyLoginNavigation takes it.
    LoginNavigation onNavigationRequest(const QString &url, bool mainFrame, NavigationStart start,
                                        const QUrl &document);
    // Each main-frame request as it leaves, with the origin of the document that started
    // its navigation (empty: the browser, or an origin the engine cannot name). A command
    // when it is the awaited "app:" navigation and may act.
    LoginNavigation onMainFrameRequest(const QString &url, const QUrl &initiator);
    // The main frame committed url, or its load of url ended.
    void onCommitted(const QUrl &url);
    void onDocumentComplete(const QUrl &url);

    const LoginOrigins &origins() const { return m_origins; }

private:
    LoginOrigins m_origins;
    QUrl m_request;           // the last main-frame request let through
    bool m_inFlight = false;  // and it has not committed yet: a redirect now is its server's
    bool m_byBrowser = false; // its navigation is the launcher's own load
    QString m_awaited;        // the "app:" navigation let through to learn its initiator
    bool m_awaitedServerRedirect = false;
};

// url: the navigation's text, exactly as the page gave it. sender: the URL of the document
// that started the navigation. Commands are taken only from documents of a trusted origin,
// and "loadgame" only with an http or https game URL; any other "app:" navigation is
// cancelled and ignored.
LoginNavigation ClassifyLoginNavigation(const QString &url, const QUrl &sender, const LoginOrigins &trusted);

// True when a and b have the same scheme, host and port.
bool SameOrigin(const QUrl &a, const QUrl &b);

} // namespace kestro
