#pragma once
// The title band of CColorTitleDlg as plain data: where its buttons sit for a window width,
// which skin piece each look is copied from, which button a point falls on and the hit
// code of a point. Pure functions; no widget.

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <array>

namespace kestro::ui {

inline constexpr int kTitleBandHeight = 28;
// Client area inset on the left, right and bottom: the two frame rings, less one border.
inline constexpr int kFrameInset = 2;

// A rectangle with an exclusive right and bottom edge (a point on them is outside).
struct CaptionRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    bool contains(QPoint p) const { return p.x() >= left && p.x() < right && p.y() >= top && p.y() < bottom; }
    bool isEmpty() const { return right <= left || bottom <= top; }
    QRect toQRect() const { return QRect(QPoint(left, top), QSize(right - left, bottom - top)); }
    bool operator==(const CaptionRect &) const = default;
};

// Window coordinates, caption included. soundRect never has an area: the sound button is
// neither drawn nor hit.
struct TitleBarLayout {
    CaptionRect iconRect;
    CaptionRect closeRect;
    CaptionRect maxRect;
    CaptionRect minRect;
    CaptionRect hideRect;
    CaptionRect soundRect;
    CaptionRect settingsRect;
};

TitleBarLayout ComputeTitleBarLayout(int windowWidth);

// Codes of hotButton.
enum HotButton : int {
    HotNone = 0,
    HotMaximize = 1,
    HotMinimize = 2,
    HotClose = 3,
    HotSettings = 4,
    HotSound = 5,
    HotHide = 6,
};

// First button containing p, tested in the order minimise, maximise, close, settings, hide,
// sound; HotNone when p is on none.
HotButton HotButtonAt(const TitleBarLayout &layout, QPoint p);

// Hit codes of the window's own hit test. The three button codes are kept as the caption
// has always reported them (close answers the system-menu code, not a close-button code).
enum class CaptionHit : int {
    Nowhere = 0,
    Client = 1,
    Caption = 2,
    SysMenu = 3, // the close button
    MinButton = 8,
    MaxButton = 9,
    Left = 10,
    Right = 11,
    Top = 12,
    TopLeft = 13,
    TopRight = 14,
    Bottom = 15,
    BottomLeft = 16,
    BottomRight = 17,
};

// Width of the band along each edge that resizes the window (not while it is maximised).
inline constexpr int kResizeBorder = 4;

// Hit code of p (window coordinates) in a window of the given size: the three buttons
// first, then the resize edges (when resizable), then the title band as caption, else client.
CaptionHit CaptionHitTest(const TitleBarLayout &layout, QPoint p, QSize windowSize, bool resizable);

// Where each look is copied from in the 260 x 120 skin.
struct SkinLook {
    QRect normal;
    QRect highlighted;
};
inline constexpr QSize kSkinSize{260, 120};
inline constexpr QRect kSkinTitleStrip{8, 0, 3, 27};
inline constexpr SkinLook kSkinMinimize{{0, 35, 29, 26}, {0, 64, 29, 26}};
inline constexpr SkinLook kSkinMaximize{{28, 35, 28, 26}, {28, 64, 28, 26}};
inline constexpr SkinLook kSkinRestore{{56, 35, 28, 26}, {56, 64, 28, 26}};
inline constexpr SkinLook kSkinClose{{84, 35, 33, 26}, {84, 64, 33, 26}};
inline constexpr SkinLook kSkinSettings{{120, 39, 44, 19}, {120, 60, 44, 19}};
inline constexpr SkinLook kSkinHide{{225, 35, 28, 26}, {225, 64, 28, 26}};

// Frame ring colours, outer then inner (0xRRGGBB).
inline constexpr unsigned kOuterRingRgb = 0x000000;
inline constexpr unsigned kInnerRingRgb = 0x7D6829;

// Tooltip text of a button (string-table texts); empty for HotSound and HotNone. The
// maximise button reads "restore down" while the window is maximised.
QString ButtonToolTip(HotButton button, bool maximized);

} // namespace kestro::ui
