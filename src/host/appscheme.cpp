#include "host/appscheme.h"

#include <QWebEngineUrlScheme>

namespace kestro {

void RegisterAppScheme()
{
    if (!QWebEngineUrlScheme::schemeByName(kAppScheme).name().isEmpty())
        return;
    QWebEngineUrlScheme scheme(kAppScheme);
    // "app:00loadgame?<game URL>" has no authority: the whole text after the colon is a path.
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    QWebEngineUrlScheme::registerScheme(scheme);
}

} // namespace kestro
