#include "frame/captionmenu.h"

#include "base/language.h"

namespace kestro::ui {

QList<CaptionMenuItem> CaptionMenuItems(const QString &extraMenuLine)
{
    QList<CaptionMenuItem> items{
        {false, CLanguage::GetString(17), kCmdRefresh},
        {false, CLanguage::GetString(19), kCmdClearCache},
        {true, QString(), kCmdNone},
        {false, CLanguage::GetString(21), kCmdFlashSettings},
    };
    if (!extraMenuLine.isEmpty())
        items.append({false, extraMenuLine, kCmdNone});
    return items;
}

QString TrayTipText()
{
    return CLanguage::GetString(9).left(19);
}
QString TrayBalloonTitle()
{
    return CLanguage::GetString(11);
}
QString TrayBalloonText()
{
    return CLanguage::GetString(10);
}

} // namespace kestro::ui
