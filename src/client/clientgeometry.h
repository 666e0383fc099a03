#pragma once
// Size rules of the game window, as pure functions of the screen.

#include <QRect>
#include <QSize>

namespace kestro {

inline constexpr QSize kMaximisedLimit{1500, 900};
// The window can never be dragged smaller than this.
inline constexpr QSize kMinimumTrackSize{1004, 630};

// The maximised geometry: on a screen wider than 1500 the window is 1500 wide and centred
// horizontally on it, on one higher than 900 it is 900 high and centred vertically; in a
// dimension where the screen is not larger the platform's own maximised extent (the work
// area) applies. screen and workArea are in the same global coordinates.
QRect MaximisedGeometry(const QRect &screen, const QRect &workArea);

} // namespace kestro
