/*
 * Checks the caption menu's fixed items with and without an extra line, and the tray tip, balloon
 * texts and balloon time.
 */
#include "base/language.h"
#include "frame/captionmenu.h"

#include <gtest/gtest.h>

using namespace kestro;

using namespace kestro::ui;

// The first four items never change: three commands, plus a separator with empty text and id 0. A
// non-empty extra text adds a fifth item with kCmdNone.
TEST(CaptionMenuItems, ThreeItemsAndASeparatorPlusTheOptionalLine)
{
    const QList<CaptionMenuItem> base{
        {false, QString::fromUtf8("刷新 (&F5)"), 32772},
        {false, QString::fromUtf8("清理缓存"), 32775},
        {true, QString(), 0},
        {false, QString::fromUtf8("Flash 设置"), 32777},
    };
    const struct {
        QString extra;
        qsizetype count;
    } cases[] = {{QString(), 4}, {QString::fromUtf8("游戏版本1.0.3"), 5}};
    for (const auto &c : cases) {
        const QList<CaptionMenuItem> items = CaptionMenuItems(c.extra);
        ASSERT_EQ(items.size(), c.count);
        EXPECT_EQ(items.mid(0, 4), base);
        if (!c.extra.isEmpty()) {
            EXPECT_EQ(items[4], (CaptionMenuItem{false, c.extra, kCmdNone}));
        }
    }
}

// The tip must fit in 19 characters; the balloon texts come from the string table and stay shown
// for 30000 ms.
TEST(TrayTexts, TipBalloonTitleAndText)
{
    EXPECT_EQ(TrayTipText(), QString::fromUtf8("游戏客户端"));
    EXPECT_LE(TrayTipText().size(), 19);
    EXPECT_EQ(TrayBalloonTitle(), CLanguage::GetString(StringId::TrayWrenchHint));
    EXPECT_EQ(TrayBalloonText(), CLanguage::GetString(StringId::TrayShowIconHint));
    EXPECT_EQ(kTrayBalloonMs, 30000);
}
