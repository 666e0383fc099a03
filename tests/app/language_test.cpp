/*
 * Checks CLanguage's string table against an expected copy: the text and UTF-16 length of every
 * index, and empty strings for indexes outside the table.
 */
#include "base/language.h"

#include <gtest/gtest.h>

using namespace kestro;

namespace {
struct Entry {
    int index;
    const char *text;
    int length;
};

// Rows are in index order, and their count must equal kCount, which the static_assert enforces at
// compile time.
const Entry kTable[] = {
    {0, "是否退出游戏？", 7},
    {1, "此操作将退出游戏，您是想：", 13},
    {2, "声音", 2},
    {3, "隐藏窗口", 4},
    {4, "最小化", 3},
    {5, "还原", 2},
    {6, "关闭", 2},
    {7, "\n\n   请稍候，正在清理中", 14},
    {8, "无法检测到您的 Flashplayer 版本或者版本过低，建议您在线安装最新版的 Flashplayer 后继续游戏", 58},
    {9, "游戏客户端", 5},
    {10, "把本程序设置为显示图标和通知以便操作", 18},
    {11, "你可以点击气泡右边的扳手图标", 14},
    {12, "正在下载更新文件", 8},
    {13, "rover.exe", 9},
    {14, "文件大小", 4},
    {15, "下载速度", 4},
    {16, "游戏版本", 4},
    {17, "刷新 (&F5)", 8},
    {18, "隐藏/恢复 (&F9)", 11},
    {19, "清理缓存", 4},
    {20, "重新提示", 4},
    {21, "Flash 设置", 8},
    {22, "退出", 2},
    {23, "清理浏览器缓存", 7},
    {24, "开始清理", 4},
    {25, "清理flash缓存", 9},
    {26, "该操作会删除缓存中的文件，是否继续清理缓存？若继续，在输入框内输入“yes”", 38},
    {27, "当前操作将退出游戏，是否继续", 14},
    {28, "最小化到系统托盘，不退出游戏", 14},
    {29, "退出游戏", 4},
    {30, "记住我的选择", 6},
    {31, "确定", 2},
    {32, "取消", 2},
    {33, "星弦", 2},
    {34, "最大化", 3},
    {35, "设置", 2},
    {36, "向下还原", 4},
    {37, "打开声音", 4},
    {38, "关闭声音", 4},
    {39, "关闭提示", 4},
    {40, "缓存清理工具", 6},
    {41, "游戏正在更新中，是否退出自动更新？", 17},
    {42, "  设置成功！\n\n  下次点击“关闭”按钮时会重新提示您选择操作。  ", 35},
    {43, "网络忙，请清理缓存并关闭之后重新打开！", 19},
    {44, "游戏启动中，是否退出？", 11},
    {45, "游戏客户端更新失败，请到官网下载最新版本！", 21},
};
} // namespace

TEST(Language, EveryTextAndLengthInUtf16Units)
{
    static_assert(std::size(kTable) == CLanguage::kCount);
    for (const Entry &e : kTable) {
        const QString s = CLanguage::GetString(e.index);
        EXPECT_EQ(s, QString::fromUtf8(e.text)) << "index " << e.index;
        // Length counts UTF-16 code units, not bytes: "声音" takes 6 UTF-8 bytes but 2 units.
        EXPECT_EQ(s.size(), e.length) << "index " << e.index;
    }
}

TEST(Language, OutOfRangeIsEmpty)
{
    EXPECT_TRUE(CLanguage::GetString(-1).isEmpty());
    // 46 is one past the last row, 45, which is the UpdateFailed text DownloadMessage refers to.
    EXPECT_TRUE(CLanguage::GetString(46).isEmpty());
}
