/*
 * Lays out the caption buttons from the window width and answers what lies under a point.
 * ComputeTitleBarLayout anchors close at the right edge and places max, min and hide leftward in
 * 28-pixel steps. HotButtonAt and CaptionHitTest both read that layout: the first names the button
 * under a point, and the second classifies the point for the window frame. ButtonToolTip gives
 * each button's tip.
 */
#include "frame/titlebarlayout.h"

#include "base/language.h"

namespace kestro::ui {

TitleBarLayout ComputeTitleBarLayout(int windowWidth)
{
    const int w = windowWidth;
    TitleBarLayout l;
    l.iconRect = {10, 6, 27, 20};
    // At width 1004 close spans 970 to 1003, max 942 to 970, min 914 to 942 and hide 886 to 914.
    l.closeRect = {w - 34, 0, w - 1, 26};
    l.maxRect = {l.closeRect.left - 28, 0, l.closeRect.left, 25};
    l.minRect = {l.maxRect.left - 28, 0, l.maxRect.left, 25};
    l.hideRect = {l.minRect.left - 28, 0, l.minRect.left, 25};
    // Right and bottom stay 0: the sound button has no area.
    l.soundRect = {l.minRect.left - 28, 0, 0, 0};
    // Only the left 29 pixels of the 44-pixel settings look take presses.
    l.settingsRect = {l.soundRect.left - 44, 0, l.soundRect.left - 15, 19};
    // At width 1004 soundRect.left is 886, the same as hideRect.left, so settingsRect spans 842 to
    // 871.
    return l;
}

HotButton HotButtonAt(const TitleBarLayout &l, QPoint p)
{
    // Neighbouring rectangles share an edge value; a point that two of them contain goes to the
    // earlier entry here.
    const std::pair<const CaptionRect *, HotButton> order[] = {
        {&l.minRect, HotMinimize},      {&l.maxRect, HotMaximize}, {&l.closeRect, HotClose},
        {&l.settingsRect, HotSettings}, {&l.hideRect, HotHide},    {&l.soundRect, HotSound},
    };
    for (const auto &[rect, code] : order) {
        if (rect->contains(p))
            return code;
    }
    return HotNone;
}

CaptionHit CaptionHitTest(const TitleBarLayout &l, QPoint p, QSize size, bool resizable)
{
    // Buttons are tested before the bounds and the resize border, so they win over the border.
    if (l.minRect.contains(p))
        return CaptionHit::MinButton;
    if (l.maxRect.contains(p))
        return CaptionHit::MaxButton;
    // The close area answers SysMenu.
    if (l.closeRect.contains(p))
        return CaptionHit::SysMenu;
    if (p.x() < 0 || p.y() < 0 || p.x() >= size.width() || p.y() >= size.height())
        return CaptionHit::Nowhere;
    if (resizable) {
        const bool left = p.x() < kResizeBorder;
        const bool right = p.x() >= size.width() - kResizeBorder;
        const bool top = p.y() < kResizeBorder;
        const bool bottom = p.y() >= size.height() - kResizeBorder;
        // Corners come before edges, so a point in two bands resizes diagonally.
        if (top && left)
            return CaptionHit::TopLeft;
        if (top && right)
            return CaptionHit::TopRight;
        if (bottom && left)
            return CaptionHit::BottomLeft;
        if (bottom && right)
            return CaptionHit::BottomRight;
        if (left)
            return CaptionHit::Left;
        if (right)
            return CaptionHit::Right;
        if (top)
            return CaptionHit::Top;
        if (bottom)
            return CaptionHit::Bottom;
    }
    // Hide and settings are not tested here; a point on them gets the border, caption or client
    // result.
    if (p.y() < kTitleBandHeight)
        return CaptionHit::Caption;
    return CaptionHit::Client;
}

QString ButtonToolTip(HotButton button, bool maximized)
{
    switch (button) {
    case HotSettings: return CLanguage::GetString(StringId::Settings);
    case HotHide: return CLanguage::GetString(StringId::HideWindow);
    case HotMinimize: return CLanguage::GetString(StringId::Minimize);
    // The tip follows the window state, offering Restore Down while maximised.
    case HotMaximize: return CLanguage::GetString(maximized ? StringId::RestoreDown : StringId::Maximize);
    case HotClose: return CLanguage::GetString(StringId::Close);
    case HotSound: // its area is empty, so the tip never shows
    case HotNone: break;
    }
    return {};
}

} // namespace kestro::ui
