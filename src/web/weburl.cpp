/*
 * Implements IsWebUrl for parsed URLs and for strings.
 */
#include "web/weburl.h"

namespace kestro {

bool IsWebUrl(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

bool IsWebUrl(const QString &url)
{
    // Strings are parsed strictly, so malformed text is rejected instead of corrected into a web
    // URL.
    return IsWebUrl(QUrl(url, QUrl::StrictMode));
}

} // namespace kestro
