/*
 * Checks the clock text of the caption, the caption text, the rule that picks the next shown
 * second, and SecondsOfDay.
 */
#include "frame/captionclock.h"

#include <gtest/gtest.h>

using namespace kestro;

using namespace kestro::ui;

// 3725 is 1 × 3600 + 2 × 60 + 5, giving 01:02:05. Hours do not wrap at 24, so 90000 gives
// 25:00:00.
TEST(ClockText, FormatsSecondsAsHoursMinutesSeconds)
{
    const struct {
        int seconds;
        const char *text;
    } cases[] = {
        {3725, "01:02:05"}, {0, "00:00:00"}, {90000, "25:00:00"}, {86399, "23:59:59"}, {59, "00:00:59"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ClockText(c.seconds), QString::fromLatin1(c.text)) << c.seconds;
}

TEST(ClockText, NegativeValueReadsAsUnsigned)
{
    // -1 is 4294967295 seconds: 1193046 hours, 28 minutes, 15 seconds.
    EXPECT_EQ(ClockText(-1), QStringLiteral("1193046:28:15"));
}

// The clock follows the title after four spaces, and only the exact channel "vorlanetest" drops
// it; other case or a suffix keeps it.
TEST(CaptionText, TitleFourSpacesAndClockUnlessTheTestChannel)
{
    const struct {
        const char *channel;
        const char *text;
    } cases[] = {
        {"qanto", "Client    01:02:05"},
        {"vorlanetest", "Client"},
        {"Vorlanetest", "Client    01:02:05"}, // exact comparison
        {"vorlanetest2", "Client    01:02:05"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CaptionText("Client", c.channel, 3725), QString::fromLatin1(c.text)) << c.channel;
}

// Without a day change the larger of shown and now is kept (90000 against 3700 stays 90000). After
// a day change now is taken, even when it is smaller.
TEST(NextClockSeconds, AdvancesNeverBackWithinADayAndFollowsLocalTimeAfterMidnight)
{
    const struct {
        const char *name;
        int shown;
        int now;
        bool dayChanged;
        int next;
    } cases[] = {
        {"local time passes the shown value", 3600, 3601, false, 3601},
        {"equal keeps", 3601, 3601, false, 3601},
        {"synchronised value runs ahead", 90000, 3700, false, 90000},
        {"ahead within the day stays until local time passes it", 50000, 49999, false, 50000},
        {"after midnight follows local time", 86399, 0, true, 0},
        {"after midnight even when a synchronised value ran ahead", 90000, 5, true, 5},
        {"same second after midnight, no day change", 86399, 1, false, 86399},
    };
    for (const auto &c : cases)
        EXPECT_EQ(NextClockSeconds(c.shown, c.now, c.dayChanged), c.next) << c.name;
    // 1 hour, 2 minutes, 5 seconds: 3600 + 120 + 5 = 3725.
    EXPECT_EQ(SecondsOfDay(1, 2, 5), 3725);
}
