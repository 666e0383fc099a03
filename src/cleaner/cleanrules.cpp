/*
 * Pure decision helpers for the cache cleaner: a case-folded "yes" check, the "user@host/path"
 * text of a cookie and the match that marks it for deletion, and the folder lists the Flash pass
 * deletes and keeps. The folder helpers only join strings and never touch the file system.
 */
#include "cleaner/cleanrules.h"

namespace kestro {

bool IsConfirmationWord(const QString &text)
{
    static const char16_t kWord[] = u"yes";
    if (text.size() != 3)
        return false;
    for (int i = 0; i < 3; ++i) {
        char16_t c = text.at(i).unicode();
        // Only ASCII capitals fold, so "YeS" matches while an accented or full-width letter never
        // does.
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != kWord[i])
            return false;
    }
    return true;
}

QString CookieSourceUrl(const QString &domain, const QString &path)
{
    const QString host = domain.startsWith(QLatin1Char('.')) ? domain.mid(1) : domain;
    return QStringLiteral("user@") + host + (path.isEmpty() ? QStringLiteral("/") : path);
}

bool ShouldDeleteCookie(const QString &sourceUrl)
{
    return sourceUrl.indexOf(QLatin1String("zavex"), 1) > 0;
}

QStringList FlashCacheFolders(const QString &home, const QString &dataHome, const QString &launcherTitle)
{
    QStringList folders;
    if (!home.isEmpty())
        folders << home + "/.macromedia/Flash_Player/#SharedObjects";
    // Both parts must be present, or the path would start at the root or lack its title.
    if (!dataHome.isEmpty() && !launcherTitle.isEmpty())
        folders << dataHome + "/zavex/" + launcherTitle;
    return folders;
}

QStringList KeptUpdateState(const QString &titleFolder, const QStringList &channelNames,
                            const QStringList &stateNames)
{
    QStringList kept;
    // Every channel is crossed with every state name, channel-major: 2 channels and 3 names give 6
    // paths.
    for (const QString &channel : channelNames)
        for (const QString &name : stateNames)
            kept << titleFolder + "/" + channel + "/" + name;
    return kept;
}

} // namespace kestro
