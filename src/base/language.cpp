/*
 * Holds the launcher's UI texts as UTF-8 literals, indexed by the values of StringId, and hands
 * them out as QString.
 */
#include "base/language.h"

namespace kestro {

namespace {
// UTF-8 literals; \n is one line feed. Leading and trailing blanks are part of the texts.
constexpr const char *kTexts[CLanguage::kCount] = {
    "是否退出游戏？",
    "此操作将退出游戏，您是想：",
    "声音",
    "隐藏窗口",
    "最小化",
    "还原",
    "关闭",
    "\n\n   请稍候，正在清理中",
    "无法检测到您的 Flashplayer 版本或者版本过低，建议您在线安装最新版的 Flashplayer 后继续游戏",
    "游戏客户端",
    "把本程序设置为显示图标和通知以便操作",
    "你可以点击气泡右边的扳手图标",
    "正在下载更新文件",
    "rover.exe",
    "文件大小",
    "下载速度",
    "游戏版本",
    "刷新 (&F5)",
    "隐藏/恢复 (&F9)",
    "清理缓存",
    "重新提示",
    "Flash 设置",
    "退出",
    "清理浏览器缓存",
    "开始清理",
    "清理flash缓存",
    "该操作会删除缓存中的文件，是否继续清理缓存？若继续，在输入框内输入“yes”",
    "当前操作将退出游戏，是否继续",
    "最小化到系统托盘，不退出游戏",
    "退出游戏",
    "记住我的选择",
    "确定",
    "取消",
    "星弦",
    "最大化",
    "设置",
    "向下还原",
    "打开声音",
    "关闭声音",
    "关闭提示",
    "缓存清理工具",
    "游戏正在更新中，是否退出自动更新？",
    "  设置成功！\n\n  下次点击“关闭”按钮时会重新提示您选择操作。  ",
    "网络忙，请清理缓存并关闭之后重新打开！",
    "游戏启动中，是否退出？",
    "游戏客户端更新失败，请到官网下载最新版本！",
};
} // namespace

QString CLanguage::GetString(StringId id)
{
    const int index = static_cast<int>(id);
    // The array has kCount entries, so this check keeps the index inside it: StringId::Ok, 31,
    // reads kTexts[31], while a value cast from 46 or from a negative int is refused.
    if (index < 0 || index >= kCount)
        return {};
    // fromUtf8 is needed because the literals are UTF-8 bytes while QString holds UTF-16.
    return QString::fromUtf8(kTexts[index]);
}

} // namespace kestro
