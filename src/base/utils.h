#pragma once
// Small platform utilities of the launcher. They hold no data of their own, but some change
// the process's: GetDataFolder and EnsureDirectoryPath create folders, AppendRandQuery
// reseeds the C library's rand(), TakeEngineFlagsVariable removes a variable from the
// environment. Failure shows as an empty result, -1 or false (WriteFileAtomically can also
// say why); none shows a message.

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
// the relaunch tag stands as argv[0]. Detached. Returns the pid, or -1 when the program
// could not be started. inheritFd, when not -1, is handed to the new process.
qint64 StartProcess(const QString &commandLine, const QString &appPath, int inheritFd = -1);
// The installed executable's path: key MRClient of [General] in
// $XDG_CONFIG_HOME/zavex.conf. Read only; missing or empty gives empty.
QString ReadInstalledPath();
// The web engine ignores every switch in argv while QTWEBENGINE_CHROMIUM_FLAGS is set, so
// a value set for all programs would silently drop the launcher's (a process per site
// among them; host/engineflags.h). Returns the variable's value and removes it from the
// environment; call early in main, while no other thread exists, and never put it back.
QByteArray TakeEngineFlagsVariable();
// The folder part of a path, up to and including its last "/".
QString FolderOf(const QString &path);
// Writes content to path through a temporary file beside it and a rename, so path holds
// either its old or all of its new content, with the given permissions. On failure
// errorText says why.
bool WriteFileAtomically(const QString &path, const QByteArray &content, QFileDevice::Permissions permissions,
                         QString *errorText = nullptr);
// The folder with links, "." and ".." resolved, ending in "/"; the text itself (with a
// final "/") when the folder does not exist.
QString CanonicalFolder(const QString &folder);
// Whether two folder paths name the same folder: their canonical forms are equal, letter
// case included. A HOME reached through a link still matches its real path.
bool SameFolder(const QString &a, const QString &b);

} // namespace kestro
