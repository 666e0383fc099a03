/*
 * Checks that CentredPosition centres an image framed by a title bar and two frame widths on a
 * work area.
 */
#include "frame/windowplacement.h"

#include <gtest/gtest.h>

using namespace kestro;

using namespace kestro::ui;

// The framed size is image width + 2 × frame by image height + titleBar + 2 × frame. Integer
// halving truncates toward zero, and the area's left and top are added, so the panel offset of 40
// gives 209 + 40 = 249.
TEST(CentredPosition, CentresTheFramedSizeOnTheWorkArea)
{
    const struct {
        const char *name;
        QSize image;
        int titleBar;
        int frame;
        QRect workArea;
        QPoint expected;
    } cases[] = {
        // (1920 - 1062 - 8) / 2 = 425; (1040 - 583 - 30 - 8) / 2 = 209 (209.5 truncated)
        {"framed backdrop", {1062, 583}, 30, 4, {0, 0, 1920, 1040}, {425, 209}},
        {"no frame is the exact centre", {1062, 583}, 0, 0, {0, 0, 1920, 1080}, {429, 248}},
        {"work area offset by a panel", {1062, 583}, 30, 4, {0, 40, 1920, 1040}, {425, 249}},
        // (1000 - 1070) / 2 = -35 and (600 - 621) / 2 = -10 (-10.5 toward zero)
        {"larger than the area", {1062, 583}, 30, 4, {0, 0, 1000, 600}, {-35, -10}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CentredPosition(c.image, c.titleBar, c.frame, c.workArea), c.expected) << c.name;
}
