/*
 * Implements the launcher's path, process and file helpers, mostly as conversions between QString
 * and the os seam's std::string functions. GetDataFolder builds its path and creates it through
 * EnsureDirectoryPath; StartProcess reuses SplitCommandLine so a relaunch command becomes argv;
 * SameFolder compares through CanonicalFolder.
 */
#include "base/utils.h"

#include "base/agent.h"
#include "base/platform.h"
#include "base/relaunchcommand.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <cstdlib>
#include <ctime>

namespace kestro {

QString GetDataFolder()
{
    const QString path = QString::fromStdString(os::DataHome()) + "/zavex/" + CAgent::GetLauncherTitle() + "/" +
                         CAgent::GetChannelName() + "/";
    EnsureDirectoryPath(path);
    return path;
}

int EnsureDirectoryPath(const QString &path)
{
    // For "a/b/c.txt" the folder is "a/b"; a path whose only "/" is its first character gives an
    // empty folder and returns 0.
    const QString folder = path.left(path.lastIndexOf('/'));
    if (folder.isEmpty())
        return 0;
    return QDir().mkpath(folder) ? 0 : -1;
}

QString AppendRandQuery(const QString &prefix)
{
    // Seeded anew from whole seconds on every call, so two calls in one second agree.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    // Example: rand() returning 123456 gives prefix + "rand=3456".
    return prefix + "rand=" + QString::number(std::rand() % 10000);
}

QString Utf8ThroughAnsi(const QString &text)
{
    QStringDecoder decode(QStringDecoder::System);
    // Non-ASCII text comes back changed unless the locale's encoding is UTF-8.
    return decode(text.toUtf8());
}

QString GetModulePath()
{
    return QString::fromStdString(os::ModulePath());
}

QString GetDesktopFolder()
{
    return QString::fromStdString(os::DesktopFolder());
}

qint64 StartProcess(const QString &commandLine, const QString &appPath, int inheritFd)
{
    std::vector<std::string> argv;
    for (const QString &token : SplitCommandLine(commandLine))
        argv.push_back(token.toStdString());
    return os::SpawnDetached(appPath.toStdString(), argv, inheritFd);
}

QString ReadInstalledPath()
{
    return QString::fromStdString(os::InstalledPath());
}

// lastIndexOf gives -1 for a path without "/", so the result is then empty.
QString FolderOf(const QString &path) { return path.left(path.lastIndexOf('/') + 1); }

bool WriteFileAtomically(const QString &path, const QByteArray &content, QFileDevice::Permissions permissions,
                         QString *errorText)
{
    QSaveFile file(path);
    // Permissions before content, so the bytes never sit in a file more open than asked;
    // unbuffered, so no copy of them is left behind in a buffer.
    const bool ok = file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && file.setPermissions(permissions) &&
                    file.write(content) == content.size() && file.commit();
    if (!ok && errorText)
        *errorText = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    return ok;
}

QString CanonicalFolder(const QString &folder)
{
    if (folder.isEmpty())
        return {};
    // canonicalFilePath is empty for a missing folder, so the text is kept as given.
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    const QString result = canonical.isEmpty() ? folder : canonical;
    return result.endsWith('/') ? result : result + '/';
}

bool SameFolder(const QString &a, const QString &b)
{
    // An empty path equals only another empty path, without touching the file system.
    if (a.isEmpty() || b.isEmpty())
        return a == b;
    return CanonicalFolder(a) == CanonicalFolder(b);
}

QByteArray TakeEngineFlagsVariable()
{
    constexpr char kVariable[] = "QTWEBENGINE_CHROMIUM_FLAGS";
    const QByteArray value = qgetenv(kVariable);
    qunsetenv(kVariable);
    return value;
}

} // namespace kestro
