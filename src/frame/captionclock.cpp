/*
 * Formats the caption clock and computes its value one tick later.
 */
#include "frame/captionclock.h"

namespace kestro::ui {

QString ClockText(int seconds)
{
    const unsigned s = static_cast<unsigned>(seconds);
    // Hours are not reduced modulo 24: 3725 gives "01:02:05".
    return QString::asprintf("%02u:%02u:%02u", s / 3600, (s % 3600) / 60, s % 60);
}

QString CaptionText(const QString &title, const QString &channel, int clockSeconds)
{
    if (channel == QLatin1String(kNoClockChannel))
        return title;
    return title + QStringLiteral("    ") + ClockText(clockSeconds);
}

int SecondsOfDay(int hour, int minute, int second)
{
    return hour * 3600 + minute * 60 + second;
}

int NextClockSeconds(int shown, int nowSecondsOfDay, bool dayChanged)
{
    if (dayChanged)
        return nowSecondsOfDay;
    // On the same day, with 50000 shown and 40000 now, the clock keeps 50000; after midnight the
    // next tick shows local time.
    return nowSecondsOfDay > shown ? nowSecondsOfDay : shown;
}

} // namespace kestro::ui
