/*
 * Builds the caption settings menu and the tray texts from the language string table.
 */
#include "frame/captionmenu.h"

#include "base/language.h"

namespace kestro::ui {

QList<CaptionMenuItem> CaptionMenuItems(const QString &extraMenuLine)
{
    // The separator has no text and kCmdNone, so choosing it does nothing.
    QList<CaptionMenuItem> items{
        {false, CLanguage::GetString(StringId::RefreshF5), kCmdRefresh},
        {false, CLanguage::GetString(StringId::ClearCache), kCmdClearCache},
        {true, QString(), kCmdNone},
        {false, CLanguage::GetString(StringId::FlashSettings), kCmdFlashSettings},
    };
    // The extra line always comes last, after Flash settings.
    if (!extraMenuLine.isEmpty())
        items.append({false, extraMenuLine, kCmdNone});
    return items;
}

QString TrayTipText()
{
    // Text shorter than 19 characters passes whole.
    return CLanguage::GetString(StringId::GameClient).left(19);
}
QString TrayBalloonTitle()
{
    return CLanguage::GetString(StringId::TrayWrenchHint);
}
QString TrayBalloonText()
{
    return CLanguage::GetString(StringId::TrayShowIconHint);
}

} // namespace kestro::ui
