/*
 * Table-driven checks of two pure window rules: the rectangle used for a maximised client window,
 * and the hide toggle with the sound commands it sends.
 */
#include "client/clientgeometry.h"
#include "client/hidetoggle.h"

#include <gtest/gtest.h>

using namespace kestro;

namespace {

TEST(ClientGeometry, MaximisedRule)
{
    const struct {
        const char *label;
        QRect screen;
        QRect workArea;
        QRect expected;
    } cases[] = {
        {"fullHd", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, {210, 90, 1500, 900}},
        {"small", {0, 0, 1366, 768}, {0, 0, 1366, 728}, {0, 0, 1366, 728}},
        {"exactLimit", {0, 0, 1500, 900}, {0, 0, 1500, 870}, {0, 0, 1500, 870}},
        {"wideButLow", {0, 0, 1600, 900}, {0, 24, 1600, 876}, {50, 24, 1500, 876}},
        {"narrowButHigh", {0, 0, 1280, 1024}, {0, 0, 1280, 1000}, {0, 62, 1280, 900}},
        {"secondScreen", {1920, 0, 2560, 1440}, {1920, 0, 2560, 1400}, {2450, 270, 1500, 900}},
        {"oddMargin", {0, 0, 1501, 901}, {0, 0, 1501, 901}, {0, 0, 1500, 900}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MaximisedGeometry(c.screen, c.workArea), c.expected) << c.label;
    EXPECT_EQ(kMinimumTrackSize, QSize(1004, 630));
}

TEST(HideToggle, SoundRules)
{
    const struct {
        const char *label;
        HideState in;
        HideState out;
        bool soundOff, soundOn, activate;
    } cases[] = {
        {"hideWithSound", {false, true, false}, {true, true, true}, true, false, false},
        {"showPaused", {true, true, true}, {false, true, false}, false, true, true},
        {"hideSilent", {false, false, false}, {true, false, false}, false, false, false},
        {"showSilent", {true, false, false}, {false, false, false}, false, false, true},
    };
    for (const auto &c : cases) {
        // Hiding with sound on pauses it and sends sound off; showing a paused window resumes it;
        // activation happens only when showing.
        const HideStep s = ToggleHide(c.in);
        EXPECT_EQ(s.next.hidden, c.out.hidden) << c.label;
        EXPECT_EQ(s.next.soundOn, c.out.soundOn) << c.label;
        EXPECT_EQ(s.next.soundPaused, c.out.soundPaused) << c.label;
        EXPECT_EQ(s.sendSoundOff, c.soundOff) << c.label;
        EXPECT_EQ(s.sendSoundOn, c.soundOn) << c.label;
        EXPECT_EQ(s.activate, c.activate) << c.label;
    }
}

TEST(HideToggle, NeverStrandsTheWindow)
{
    EXPECT_EQ(ChooseHideMode(true, true), HideMode::Hide);
    EXPECT_EQ(ChooseHideMode(true, false), HideMode::Hide);
    EXPECT_EQ(ChooseHideMode(false, true), HideMode::Hide);
    // Only when both flags are false is the window minimised instead of hidden.
    EXPECT_EQ(ChooseHideMode(false, false), HideMode::Minimise);
}

} // namespace
