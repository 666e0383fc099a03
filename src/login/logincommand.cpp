#include "login/logincommand.h"

#include "web/weburl.h"

namespace kestro {

bool SameOrigin(const QUrl &a, const QUrl &b)
{
    return a.isValid() && b.isValid() && !a.host().isEmpty() && a.scheme() == b.scheme() &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(a.scheme() == "https" ? 443 : 80) == b.port(b.scheme() == "https" ? 443 : 80);
}

LoginNavigation ClassifyLoginNavigation(const QString &url, const QUrl &sender, const QUrl &loginPage)
{
    LoginNavigation result;
    if (!url.startsWith(QLatin1String("app:"))) {
        // The comparison takes the first ten characters, so "javascript" alone or with more.
        if (url.left(10) == QLatin1String("javascript"))
            result.action = LoginNavigation::ProceedForced;
        return result;
    }
    result.action = LoginNavigation::Cancel;
    if (!SameOrigin(sender, loginPage))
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

} // namespace kestro
