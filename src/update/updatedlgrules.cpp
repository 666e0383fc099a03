/*
 * Implements the dialog rules as plain functions of strings, numbers and file checks, plus the
 * first-page latch. The server page URLs share one parse, so they are built only from a checked
 * scheme, host and port.
 */
#include "update/updatedlgrules.h"

#include <QFileInfo>
#include <QUrl>

namespace UpdateDlgRules {

bool ShouldCallProgressPage(std::int64_t elapsedMs, int percent)
{
    // Both bounds are strict: at exactly 4000 ms or exactly 10 percent nothing is sent, while 4001
    // ms with 11 percent is sent.
    return elapsedMs > kProgressPageDelayMs && percent > kProgressPageMinPercent;
}

QString DestinationPath(const QString &dataFolder, const QString &channelName, const QString &launcherTitle)
{
    return dataFolder + channelName + launcherTitle;
}

bool IsOpenableSiteLink(const QString &url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty())
        return false;
    const QString scheme = parsed.scheme();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

QString UpdateServerOrigin(const QString &updateBaseUrl)
{
    const QUrl base(updateBaseUrl, QUrl::StrictMode);
    if (!base.isValid() || base.host().isEmpty())
        return {};
    const QString scheme = base.scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return {};
    QUrl origin;
    origin.setScheme(scheme);
    origin.setHost(base.host());
    origin.setPort(base.port());
    return origin.toString(QUrl::FullyEncoded);
}

static QString OnServer(const QString &updateBaseUrl, const char *path)
{
    const QString origin = UpdateServerOrigin(updateBaseUrl);
    return origin.isEmpty() ? QString() : origin + QLatin1String(path);
}

QString ProgressPageUrl(const QString &updateBaseUrl)
{
    return OnServer(updateBaseUrl, kProgressPagePath);
}

QString UserInfoMovieUrl(const QString &updateBaseUrl)
{
    return OnServer(updateBaseUrl, kUserInfoMoviePath);
}

bool MoviePlayerPresent(const QStringList &playerFiles)
{
    if (playerFiles.isEmpty())
        return false;
    for (const QString &file : playerFiles) {
        const QFileInfo info(file);
        if (!info.exists() || !info.isFile() || !info.isReadable())
            return false;
    }
    return true;
}

} // namespace UpdateDlgRules

bool FirstPageLatch::Complete(const QString &url)
{
    // "about:blank" keeps the latch pending. After the first true, every call returns false.
    if (!m_pending || url == QLatin1String("about:blank"))
        return false;
    m_pending = false;
    return true;
}
