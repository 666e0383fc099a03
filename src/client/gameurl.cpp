#include "client/gameurl.h"

#include <QUrl>

namespace kestro {

bool IsPlayableGameUrl(const QString &url)
{
    const QUrl u(url, QUrl::StrictMode);
    const QString scheme = u.scheme().toLower();
    return u.isValid() && (scheme == "http" || scheme == "https") && !u.host().isEmpty();
}

} // namespace kestro
