/*
 * Checks CLanguage's string table against a copy written out here. For every StringId the test
 * compares the text and its length in UTF-16 units, and it checks that ids just outside the table
 * give an empty string.
 */
#include "base/language.h"

#include <gtest/gtest.h>

using namespace kestro;

namespace {
// length counts UTF-16 units, which is what QString::size returns, not UTF-8 bytes.
struct Entry {
    StringId id;
    const char *text;
    int length;
};

// The rows follow StringId order. Each row's position must equal its id's integer value.
const Entry kTable[] = {
    {StringId::QuitGameQuestion, "是否退出游戏？", 7},
    {StringId::QuitChoicePrompt, "此操作将退出游戏，您是想：", 13},
    {StringId::Sound, "声音", 2},
    {StringId::HideWindow, "隐藏窗口", 4},
    {StringId::Minimize, "最小化", 3},
    {StringId::Restore, "还原", 2},
    {StringId::Close, "关闭", 2},
    {StringId::CleaningWait, "\n\n   请稍候，正在清理中", 14},
    {StringId::FlashPlayerMissing,
     "无法检测到您的 Flashplayer 版本或者版本过低，建议您在线安装最新版的 Flashplayer 后继续游戏", 58},
    {StringId::GameClient, "游戏客户端", 5},
    {StringId::TrayShowIconHint, "把本程序设置为显示图标和通知以便操作", 18},
    {StringId::TrayWrenchHint, "你可以点击气泡右边的扳手图标", 14},
    {StringId::DownloadingUpdate, "正在下载更新文件", 8},
    {StringId::ExecutableName, "rover.exe", 9},
    {StringId::FileSize, "文件大小", 4},
    {StringId::DownloadSpeed, "下载速度", 4},
    {StringId::GameVersion, "游戏版本", 4},
    {StringId::RefreshF5, "刷新 (&F5)", 8},
    {StringId::HideRestoreF9, "隐藏/恢复 (&F9)", 11},
    {StringId::ClearCache, "清理缓存", 4},
    {StringId::AskAgain, "重新提示", 4},
    {StringId::FlashSettings, "Flash 设置", 8},
    {StringId::Exit, "退出", 2},
    {StringId::ClearBrowserCache, "清理浏览器缓存", 7},
    {StringId::StartCleaning, "开始清理", 4},
    {StringId::ClearFlashCache, "清理flash缓存", 9},
    {StringId::ClearCacheConfirm, "该操作会删除缓存中的文件，是否继续清理缓存？若继续，在输入框内输入“yes”", 38},
    {StringId::QuitContinueQuestion, "当前操作将退出游戏，是否继续", 14},
    {StringId::MinimizeToTray, "最小化到系统托盘，不退出游戏", 14},
    {StringId::QuitGame, "退出游戏", 4},
    {StringId::RememberChoice, "记住我的选择", 6},
    {StringId::Ok, "确定", 2},
    {StringId::Cancel, "取消", 2},
    {StringId::ProductName, "星弦", 2},
    {StringId::Maximize, "最大化", 3},
    {StringId::Settings, "设置", 2},
    {StringId::RestoreDown, "向下还原", 4},
    {StringId::SoundOn, "打开声音", 4},
    {StringId::SoundOff, "关闭声音", 4},
    {StringId::CloseHint, "关闭提示", 4},
    {StringId::CacheCleanerTitle, "缓存清理工具", 6},
    {StringId::QuitUpdateQuestion, "游戏正在更新中，是否退出自动更新？", 17},
    {StringId::ChoiceResetNotice, "  设置成功！\n\n  下次点击“关闭”按钮时会重新提示您选择操作。  ", 35},
    {StringId::NetworkBusy, "网络忙，请清理缓存并关闭之后重新打开！", 19},
    {StringId::QuitStartingQuestion, "游戏启动中，是否退出？", 11},
    {StringId::UpdateFailed, "游戏客户端更新失败，请到官网下载最新版本！", 21},
};
} // namespace

TEST(Language, EveryTextAndLengthInUtf16Units)
{
    // If an id is added without a row here, or a row without an id, this stops the build.
    static_assert(std::size(kTable) == CLanguage::kCount);
    for (const Entry &e : kTable) {
        const int index = static_cast<int>(e.id);
        // &e - kTable is the row's index.
        EXPECT_EQ(index, &e - kTable) << "table order";
        const QString s = CLanguage::GetString(e.id);
        EXPECT_EQ(s, QString::fromUtf8(e.text)) << "index " << index;
        // For example "rover.exe" is 9 units and "确定" is 2, since each of these characters takes
        // one UTF-16 unit.
        EXPECT_EQ(s.size(), e.length) << "index " << index;
    }
}

TEST(Language, OutOfRangeIsEmpty)
{
    // -1 and kCount lie just below and just above the valid range from 0 to kCount - 1.
    EXPECT_TRUE(CLanguage::GetString(static_cast<StringId>(-1)).isEmpty());
    EXPECT_TRUE(CLanguage::GetString(static_cast<StringId>(CLanguage::kCount)).isEmpty());
}
