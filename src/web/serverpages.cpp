/*
 * Finds the update server's origin from a channel base URL and appends fixed paths to it. An
 * unusable base URL gives an empty string, never a partial URL.
 */
#include "web/serverpages.h"

#include "web/weburl.h"

#include <QUrl>

namespace kestro {

QString UpdateServerOrigin(const QString &updateBaseUrl)
{
    // Strict mode makes malformed input invalid instead of corrected, so IsWebUrl rejects it.
    const QUrl base(updateBaseUrl, QUrl::StrictMode);
    if (!IsWebUrl(base))
        return {};
    QUrl origin;
    origin.setScheme(base.scheme());
    origin.setHost(base.host());
    origin.setPort(base.port());
    return origin.toString(QUrl::FullyEncoded);
}

static QString onServer(const QString &updateBaseUrl, const char *path)
{
    const QString origin = UpdateServerOrigin(updateBaseUrl);
    // An empty origin stays empty instead of becoming a bare path such as
    // "/support/GetUserInfo.swf".
    return origin.isEmpty() ? QString() : origin + QLatin1String(path);
}

QString ProgressPageUrl(const QString &updateBaseUrl)
{
    return onServer(updateBaseUrl, kProgressPagePath);
}

QString UserInfoMovieUrl(const QString &updateBaseUrl)
{
    return onServer(updateBaseUrl, kUserInfoMoviePath);
}

} // namespace kestro
