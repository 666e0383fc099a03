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

// url: the navigation's text, exactly as the page gave it. sender: the URL of the document
// that started the navigation. loginPage: the manifest's login page. Commands are taken
// only from documents of the login page's origin, and "loadgame" only with an http or
// https game URL; any other "app:" navigation is cancelled and ignored.
LoginNavigation ClassifyLoginNavigation(const QString &url, const QUrl &sender, const QUrl &loginPage);

// True when a and b have the same scheme, host and port.
bool SameOrigin(const QUrl &a, const QUrl &b);

} // namespace kestro
