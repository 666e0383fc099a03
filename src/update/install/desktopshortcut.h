#pragma once
// The launcher's shortcut on the user's desktop, refreshed at every start so that it
// points at the executable that was last started from its installed place.

#include <QString>

namespace kestro {

// Saves "<channel><StringId::ProductName>" on the desktop, starting executablePath in its
// folder, described by StringId::GameClient, replacing a shortcut of that name. Touches
// nothing and returns false when the executable runs from the desktop folder itself or
// from the data folder (a downloaded update), or when there is no desktop folder. True
// when it was saved.
// iconPath: an icon file for the shortcut, empty for the desktop's default icon.
bool CreateDesktopShortcut(const QString &executablePath, const QString &iconPath = {});

// Where CreateDesktopShortcut looks: the desktop folder (GetDesktopFolder) and the data
// folder (GetDataFolder). Both come from the environment, so a worker thread is given them.
struct ShortcutFolders {
    QString desktop;
    QString dataFolder;
    static ShortcutFolders Current();
};
bool CreateDesktopShortcut(const QString &executablePath, const QString &iconPath, const ShortcutFolders &folders);

// Where the desktop looks for user icons; read from the environment, so before a worker
// is given it.
QString DesktopIconFolder();
// The desktop entry names an icon file; the icon lives in the executable's resources, so a
// copy goes into folder. Empty when it cannot be written.
QString DesktopIconPath(const QString &folder = DesktopIconFolder());

} // namespace kestro
