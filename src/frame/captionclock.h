#pragma once
// The caption clock: its text and how it advances each second. Pure functions; the window
// passes in the local time.

#include <QString>

namespace kestro::ui {

// Channel whose caption shows the bare title, without a clock.
inline constexpr char kNoClockChannel[] = "vorlanetest";

// "%02d:%02d:%02d" of seconds taken as unsigned, hours not wrapped (90000 gives "25:00:00").
QString ClockText(int seconds);

// The window title, then four spaces and the clock, unless channel is kNoClockChannel.
QString CaptionText(const QString &title, const QString &channel, int clockSeconds);

// Seconds since midnight.
int SecondsOfDay(int hour, int minute, int second);

// Value shown after one tick. It never goes back within a day, so a value set ahead by the
// game server keeps running ahead until local time passes it; when the local date has
// changed since the last tick it follows local time again, so the clock does not stand at
// yesterday's last value for a whole day.
int NextClockSeconds(int shown, int nowSecondsOfDay, bool dayChanged);

} // namespace kestro::ui
