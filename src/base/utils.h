#pragma once
// Small platform utilities of the launcher. They keep no state and report failure by an
// empty result; none shows a message.

#include <QByteArray>
#include <QFileDevice>
#include <QString>
#include <QStringList>

namespace kestro {

// <data home>/zavex/<launcherTitle>/<channelName>/, ending in "/"; the folders are created.
QString GetDataFolder();
// Creates every folder named by a "/" in path (text after the last "/" is not a folder).
// 0 when all exist afterwards, -1 when creating one fails.
int EnsureDirectoryPath(const QString &path);
// prefix + "rand=" + a number 0..9999 from a generator seeded with the time in seconds.
QString AppendRandQuery(const QString &prefix);
// The text's UTF-8 bytes read back with the locale's 8-bit encoding.
QString Utf8ThroughAnsi(const QString &text);
QString GetModulePath();
// The desktop folder without trailing "/", or empty.
QString GetDesktopFolder();
// Starts appPath with commandLine split by the CommandLineToArgvW rules as its argv, so
// the relaunch tag stands as argv[0]. Detached; failure is silent. Returns the pid or -1
// (for tests; callers do not look at it).
qint64 StartProcess(const QString &commandLine, const QString &appPath);
// The installed executable's path: key MRClient of [General] in
// $XDG_CONFIG_HOME/zavex.conf. Read only; missing or empty gives empty.
QString ReadInstalledPath();
// The folder part of a path, up to and including its last "/".
QString FolderOf(const QString &path);
// Writes content to path through a temporary file beside it and a rename, so path holds
// either its old or all of its new content, with the given permissions. On failure
// errorText says why.
bool WriteFileAtomically(const QString &path, const QByteArray &content, QFileDevice::Permissions permissions,
                         QString *errorText = nullptr);

} // namespace kestro
