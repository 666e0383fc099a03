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

// url: the navigation's text, exactly as the page gave it. sender: the URL of the document
// that started the navigation. Commands are taken only from documents of a trusted origin,
// and "loadgame" only with an http or https game URL; any other "app:" navigation is
// cancelled and ignored.
LoginNavigation ClassifyLoginNavigation(const QString &url, const QUrl &sender, const LoginOrigins &trusted);

// True when a and b have the same scheme, host and port.
bool SameOrigin(const QUrl &a, const QUrl &b);

} // namespace kestro
