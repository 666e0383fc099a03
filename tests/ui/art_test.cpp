/*
 * Checks the compiled-in art through LoadArtImage, ArtPath and AppIcon. Each listed image id must
 * load at a fixed size, with or without alpha, and each button picture must differ from its paired
 * look. The icon must carry four square sizes. The backdrop must be see-through at its corners but
 * opaque where page content is placed.
 */
#include "guitest.h"

#include "ui/art.h"
#include "frame/titlebarlayout.h"

#include <QFile>

using namespace kestro;

using namespace kestro::ui;

namespace {

using ArtTest = UiTest;

TEST_F(ArtTest, EveryImageIsCompiledInAtItsSize)
{
    // One row per image: its id, its expected size and whether it has an alpha channel.
    const struct {
        int id;
        QSize size;
        bool alpha;
    } cases[] = {
        {129, {1062, 583}, true}, {134, kSkinSize, false}, {130, {68, 25}, true}, {131, {68, 25}, true},
        {132, {68, 25}, true},    {133, {68, 25}, true},   {137, {68, 25}, true}, {138, {68, 25}, true},
        {141, {68, 25}, true},    {142, {68, 25}, true},   {135, {18, 19}, true}, {136, {18, 19}, true},
        {139, {18, 19}, true},    {140, {18, 19}, true},
    };
    for (const auto &c : cases) {
        const QImage image = LoadArtImage(c.id);
        ASSERT_FALSE(image.isNull()) << c.id;
        EXPECT_EQ(image.size(), c.size) << c.id;
        EXPECT_EQ(image.hasAlphaChannel(), c.alpha) << c.id;
        // Normal and hover looks differ.
        if (c.id != 129 && c.id != 134) {
            // An odd id pairs with the next id and an even id with the one before, so 131 is
            // checked against 132 and 142 against 141.
            const int other = (c.id % 2 == 0) ? c.id - 1 : c.id + 1;
            EXPECT_NE(LoadArtImage(other), image) << c.id << " vs " << other;
        }
    }
    EXPECT_TRUE(LoadArtImage(134).isNull() == false);
    // Ids past the listed ones must yield a null image and an empty path.
    EXPECT_TRUE(LoadArtImage(127).isNull());
    EXPECT_TRUE(ArtPath(143).isEmpty());
}

TEST_F(ArtTest, IconComesInFourSizes)
{
    const QIcon icon = AppIcon();
    ASSERT_FALSE(icon.isNull());
    const QList<QSize> sizes = icon.availableSizes();
    for (int s : {16, 32, 48, 256})
        EXPECT_TRUE(sizes.contains(QSize(s, s))) << s;
}

TEST_F(ArtTest, BackdropLeavesRoomForTheContent)
{
    const QImage backdrop = LoadArtImage(129);
    ASSERT_FALSE(backdrop.isNull());
    // Corners are see-through; the login page, the link row and the update texts sit on
    // opaque ground.
    for (QPoint p : {QPoint(0, 0), QPoint(1061, 0), QPoint(0, 582), QPoint(1061, 582)})
        EXPECT_EQ(qAlpha(backdrop.pixel(p)), 0) << p.x() << "," << p.y();
    // Each rectangle is probed at its four corners and its centre. QRect's bottom-right is
    // inclusive, so the first rectangle gives (951, 494) and a centre of (716, 334).
    for (QRect r :
         {QRect(482, 175, 470, 320), QRect(502, 137, 439, 25), QRect(920, 121, 39, 19), QRect(512, 370, 408, 95)}) {
        for (QPoint p : {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight(), r.center()})
            EXPECT_EQ(qAlpha(backdrop.pixel(p)), 255) << p.x() << "," << p.y();
    }
    // The skin's strip row is one gradient across the width.
    const QImage skin = LoadArtImage(134);
    // Columns 8 and 10 must match on each of the skin's top 27 rows.
    for (int y = 0; y < 27; ++y)
        EXPECT_EQ(skin.pixel(8, y), skin.pixel(10, y)) << y;
}

} // namespace
