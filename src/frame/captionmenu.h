#pragma once
// The menu under the caption's settings button and the tray icon texts, as data.

#include <QList>
#include <QString>

namespace kestro::ui {

// Command ids shared with the game window's own menu.
inline constexpr int kCmdRefresh = 32772;
inline constexpr int kCmdToggleHide = 32774;
inline constexpr int kCmdClearCache = 32775;
inline constexpr int kCmdFlashSettings = 32777;
inline constexpr int kCmdExit = 32778;
// The optional last line sends this id, which nothing handles.
inline constexpr int kCmdNone = 0;

// The press carried by the tray and hide notifications.
enum class MousePress : int { Left, Right };

struct CaptionMenuItem {
    bool separator = false;
    QString text; // with the "&" mnemonic markers as they are in the string table
    int id = kCmdNone;
    bool operator==(const CaptionMenuItem &) const = default;
};

// Refresh, clear cache, a separator, Flash settings, and extraMenuLine (id 0) when not empty.
QList<CaptionMenuItem> CaptionMenuItems(const QString &extraMenuLine);

// Tray tip: StringId::GameClient, cut to its first 19 characters.
QString TrayTipText();
// Balloon shown once when the icon is installed (title StringId::TrayWrenchHint, text
// StringId::TrayShowIconHint).
QString TrayBalloonTitle();
QString TrayBalloonText();
inline constexpr int kTrayBalloonMs = 30000;

} // namespace kestro::ui
