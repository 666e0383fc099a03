#pragma once
// Placement rule of the backdrop window. Pure function.

#include <QPoint>
#include <QRect>
#include <QSize>

namespace kestro::ui {

// Top-left corner that centres a window of imageSize plus a title bar of titleBarHeight and
// a frame of frameWidth on every side within workArea. The window itself then gets the bare
// image size, so it sits left of and above the exact centre by half the frame it lacks.
// Divisions truncate toward zero.
QPoint CentredPosition(QSize imageSize, int titleBarHeight, int frameWidth, const QRect &workArea);

} // namespace kestro::ui
