/*
 * Builds and saves the launcher's desktop shortcut and supplies the icon file it names.
 * CreateDesktopShortcut takes the two folders as values from ShortcutFolders, so a worker thread
 * can be handed folders read earlier. It refuses executables under the desktop or data folder,
 * then fills an os::Shortcut and saves it. DesktopIconPath copies the resource icon into the icon
 * folder once and reuses that copy at later starts.
 */
#include "update/install/desktopshortcut.h"

#include "base/agent.h"
#include "base/language.h"
#include "base/platform.h"
#include "base/utils.h"
#include "update/install/shortcut.h"

#include <QFile>
#include <QFileInfo>

namespace kestro {

ShortcutFolders ShortcutFolders::Current()
{
    return {GetDesktopFolder(), GetDataFolder()};
}

bool CreateDesktopShortcut(const QString &executablePath, const QString &iconPath)
{
    return CreateDesktopShortcut(executablePath, iconPath, ShortcutFolders::Current());
}

bool CreateDesktopShortcut(const QString &executablePath, const QString &iconPath, const ShortcutFolders &folders)
{
    const QString exeFolder = FolderOf(executablePath);
    const QString &desktop = folders.desktop;
    // Without a desktop folder there is nowhere sensible to put it (not "/").
    if (desktop.isEmpty() || exeFolder.isEmpty())
        return false;
    // An executable started from the desktop itself would otherwise get a shortcut beside it that
    // points at itself.
    if (SameFolder(exeFolder, desktop + '/'))
        return false;
    const QString name = CAgent::GetChannelName() + CLanguage::GetString(StringId::ProductName);
    // The data folder holds downloaded updates, so a shortcut here would point at a build that is
    // not the installed one.
    if (SameFolder(exeFolder, folders.dataFolder))
        return false;

    kestro::os::Shortcut shortcut;
    shortcut.folder = desktop.toStdString();
    shortcut.name = name.toStdString();
    shortcut.target = executablePath.toStdString();
    shortcut.workingFolder = exeFolder.toStdString();
    shortcut.description = CLanguage::GetString(StringId::GameClient).toStdString();
    shortcut.icon = iconPath.toStdString();
    // Failures stay quiet: the start goes on without a shortcut.
    return kestro::os::SaveShortcut(shortcut);
}

QString DesktopIconFolder()
{
    // Ends in '/', so DesktopIconPath appends the file name directly.
    return QString::fromStdString(os::DataHome()) + "/icons/hicolor/256x256/apps/";
}

QString DesktopIconPath(const QString &folder)
{
    const QString path = folder + "kestro-" + CAgent::GetChannelName() + ".png";
    // An icon already in place is reused, not copied again at each start.
    if (QFileInfo::exists(path))
        return path;
    if (EnsureDirectoryPath(folder) != 0 || !QFile::copy(QStringLiteral(":/res/art/128_256.png"), path))
        return {};
    // A copy out of the resource system keeps the resource's read-only mode; owner write is given
    // back so the file can later be replaced or removed.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                    QFileDevice::ReadOther);
    return path;
}

} // namespace kestro
