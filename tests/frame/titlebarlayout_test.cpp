/*
 * Checks where the title-bar buttons fall for a given width, which hit code and hot button a point
 * gets, the fixed integers of the hit codes, and the tooltips from the string table.
 */
#include "base/language.h"
#include "frame/titlebarlayout.h"

#include <gtest/gtest.h>

#include <optional>

using namespace kestro;

using namespace kestro::ui;

namespace {

// Rects read as left, top, right, bottom; the close button's right edge is always width - 1.
struct LayoutCase {
    int width;
    CaptionRect close, max, min, hide, settings;
};

class TitleBarLayoutTest : public testing::TestWithParam<LayoutCase> {};

TEST_P(TitleBarLayoutTest, ButtonsFollowTheWidth)
{
    const LayoutCase &c = GetParam();
    // Every button is placed from the right edge: close at width - 34 to width - 1, max at width -
    // 62, min at width - 90, hide at width - 118, settings at width - 162 to width - 133.
    const TitleBarLayout l = ComputeTitleBarLayout(c.width);
    // The icon keeps the same rect at every width.
    EXPECT_EQ(l.iconRect, (CaptionRect{10, 6, 27, 20}));
    EXPECT_EQ(l.closeRect, c.close);
    EXPECT_EQ(l.maxRect, c.max);
    EXPECT_EQ(l.minRect, c.min);
    EXPECT_EQ(l.hideRect, c.hide);
    EXPECT_EQ(l.settingsRect, c.settings);
    // The sound button starts where hide starts and has no area.
    EXPECT_EQ(l.soundRect, (CaptionRect{c.hide.left, 0, 0, 0}));
    EXPECT_TRUE(l.soundRect.isEmpty());
}

// At width 200 the same offsets give settings 38 to 67, so a narrow window moves the buttons
// without shrinking them.
INSTANTIATE_TEST_SUITE_P(
    Widths, TitleBarLayoutTest,
    testing::Values(
        // The game window's smallest and maximised widths, and a narrow one.
        LayoutCase{
            1004, {970, 0, 1003, 26}, {942, 0, 970, 25}, {914, 0, 942, 25}, {886, 0, 914, 25}, {842, 0, 871, 19}},
        LayoutCase{1500,
                   {1466, 0, 1499, 26},
                   {1438, 0, 1466, 25},
                   {1410, 0, 1438, 25},
                   {1382, 0, 1410, 25},
                   {1338, 0, 1367, 19}},
        LayoutCase{200, {166, 0, 199, 26}, {138, 0, 166, 25}, {110, 0, 138, 25}, {82, 0, 110, 25}, {38, 0, 67, 19}}));

// The hit code depends on the window size and on resizable; the hot button depends only on the
// layout.
struct HitCase {
    const char *name;
    QPoint point;
    bool resizable;
    CaptionHit hit;
    HotButton hot;
};

class CaptionHitTestTest : public testing::TestWithParam<HitCase> {};

// Window 1004 x 630: close 970-1003, max 942-970, min 914-942, hide 886-914, settings 842-871.
TEST_P(CaptionHitTestTest, CodesOfPoints)
{
    const HitCase &c = GetParam();
    const TitleBarLayout l = ComputeTitleBarLayout(1004);
    EXPECT_EQ(CaptionHitTest(l, c.point, QSize(1004, 630), c.resizable), c.hit) << c.name;
    EXPECT_EQ(HotButtonAt(l, c.point), c.hot) << c.name;
}

// Shared edges go to the button on the right (x = 942 is max, not min). The buttons' bottom edge
// is exclusive (y = 25 is caption), and close wins over the top edge at y = 0. Hide and settings
// answer Caption while still being hot. The left edge resizes only when resizable is true.
INSTANTIATE_TEST_SUITE_P(
    Points, CaptionHitTestTest,
    testing::Values(HitCase{"close", {980, 10}, true, CaptionHit::SysMenu, HotClose},
                    HitCase{"close at the very top still the button", {1000, 0}, true, CaptionHit::SysMenu, HotClose},
                    HitCase{"maximise", {950, 5}, true, CaptionHit::MaxButton, HotMaximize},
                    HitCase{"minimise", {914, 24}, true, CaptionHit::MinButton, HotMinimize},
                    HitCase{"right edge of minimise is maximise", {942, 10}, true, CaptionHit::MaxButton, HotMaximize},
                    HitCase{"below the maximise button", {950, 25}, true, CaptionHit::Caption, HotNone},
                    HitCase{"hide answers the default", {900, 10}, true, CaptionHit::Caption, HotHide},
                    HitCase{"settings answers the default", {850, 10}, true, CaptionHit::Caption, HotSettings},
                    HitCase{"settings look beyond its press area", {875, 10}, true, CaptionHit::Caption, HotNone},
                    HitCase{"title band", {300, 12}, true, CaptionHit::Caption, HotNone},
                    HitCase{"client area", {300, 300}, true, CaptionHit::Client, HotNone},
                    HitCase{"left edge", {1, 300}, true, CaptionHit::Left, HotNone},
                    HitCase{"left edge, not resizable", {1, 300}, false, CaptionHit::Client, HotNone},
                    HitCase{"bottom right corner", {1002, 628}, true, CaptionHit::BottomRight, HotNone},
                    HitCase{"top edge over the band", {300, 1}, true, CaptionHit::Top, HotNone},
                    HitCase{"top left corner", {0, 0}, true, CaptionHit::TopLeft, HotNone},
                    HitCase{"outside", {1200, 300}, true, CaptionHit::Nowhere, HotNone}),
    [](const testing::TestParamInfo<HitCase> &info) { return "Case" + std::to_string(info.index); });

// The integers themselves are pinned, so reordering the enum fails this test.
TEST(CaptionHitCodes, KeepTheirValues)
{
    EXPECT_EQ(int(CaptionHit::MinButton), 8);
    EXPECT_EQ(int(CaptionHit::MaxButton), 9);
    EXPECT_EQ(int(CaptionHit::SysMenu), 3);
    EXPECT_EQ(int(CaptionHit::Caption), 2);
}

// Maximize gives RestoreDown when maximized. Sound and none give an empty QString.
TEST(ButtonToolTip, TextsOfTheStringTable)
{
    const struct {
        HotButton button;
        bool maximized;
        std::optional<StringId> entry; // none: no text
    } cases[] = {
        {HotSettings, false, StringId::Settings},
        {HotHide, false, StringId::HideWindow},
        {HotMinimize, false, StringId::Minimize},
        {HotMaximize, false, StringId::Maximize},
        {HotMaximize, true, StringId::RestoreDown},
        {HotClose, true, StringId::Close},
        {HotSound, false, std::nullopt},
        {HotNone, false, std::nullopt},
    };
    for (const auto &c : cases) {
        const QString expected = c.entry ? CLanguage::GetString(*c.entry) : QString();
        EXPECT_EQ(ButtonToolTip(c.button, c.maximized), expected) << c.button << " " << c.maximized;
    }
    // Pins the table's RestoreDown text to a literal, so a changed table entry is caught too.
    EXPECT_EQ(ButtonToolTip(HotMaximize, true), QString::fromUtf8("向下还原"));
}

} // namespace
