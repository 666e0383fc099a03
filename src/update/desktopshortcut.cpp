#include "update/desktopshortcut.h"

#include "base/agent.h"
#include "base/language.h"
#include "base/utils.h"
#include "update/shortcut.h"

namespace kestro {

bool CreateDesktopShortcut(const QString &executablePath, const QString &iconPath)
{
    const QString exeFolder = FolderOf(executablePath);
    const QString desktop = GetDesktopFolder();
    // Without a desktop folder there is nowhere sensible to put it (not "/").
    if (desktop.isEmpty() || exeFolder.isEmpty())
        return false;
    if (SameFolder(exeFolder, desktop + '/'))
        return false;
    const QString name = CAgent::GetChannelName() + CLanguage::GetString(StringId::ProductName);
    if (SameFolder(exeFolder, GetDataFolder()))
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

} // namespace kestro
