#pragma once
// The cache cleaner's decisions, apart from the dialog and the file system.

#include <QString>
#include <QStringList>

namespace kestro {

// True when text is the word yes in any mix of letter case and nothing else: no blank
// before or after, no other letter. Only A-Z fold; other scripts never match.
bool IsConfirmationWord(const QString &text);

// The text a stored cookie is known by, in the form "user@host/path" the rules match: the
// host is the cookie's domain without the leading dot of a domain cookie, so a host-only
// cookie of zavex.com reads "user@zavex.com/" like its domain twin. The user part is a
// fixed word: the account's name must not decide which cookies go.
QString CookieSourceUrl(const QString &domain, const QString &path);

// A cookie goes only when its source URL contains "zavex" somewhere after the first
// character; other sites' cookies and logins stay.
bool ShouldDeleteCookie(const QString &sourceUrl);

// The Flash pass, in its order: the player's shared objects, then the launcher's own
// data for every channel of this title. An empty home or data home drops its folder.
QStringList FlashCacheFolders(const QString &home, const QString &dataHome, const QString &launcherTitle);

// What the Flash pass keeps of the launcher's own data: each update-state file (stateNames)
// in each channel folder (channelNames) of titleFolder. Without them a replayed older
// manifest would be accepted and a held update lock would vanish under its update.
QStringList KeptUpdateState(const QString &titleFolder, const QStringList &channelNames,
                            const QStringList &stateNames);

} // namespace kestro
