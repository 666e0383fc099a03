/*
 * Table-driven checks of three pure cleaner rules: the typed confirmation word, which cookies to
 * delete and which Flash cache folders to clear. None of them touches the file system.
 */
#include "cleaner/cleanrules.h"

#include <gtest/gtest.h>

using namespace kestro;

namespace {

TEST(CleanRules, ConfirmationWord)
{
    const struct {
        const char16_t *text;
        bool accepted;
    } cases[] = {
        {u"yes", true},   {u"YES", true},     {u"Yes", true},    {u"yEs", true}, {u"yes ", false},
        {u" yes", false}, {u"y", false},      {u"", false},      {u"ye", false}, {u"yess", false},
        {u"no", false},   {u"ｙｅｓ", false}, {u"yes\n", false}, {u"是", false},
    };
    // Case is ignored but nothing is trimmed: "yEs" passes, while "yes ", "yes\n" and full-width
    // letters fail.
    for (const auto &c : cases)
        EXPECT_EQ(IsConfirmationWord(QString::fromUtf16(c.text)), c.accepted)
            << QString::fromUtf16(c.text).toStdString();
}

TEST(CleanRules, CookieRule)
{
    const struct {
        QString domain;
        QString path;
        QString sourceUrl;
        bool deleted;
    } cases[] = {
        {"www.zavex.com", "/", "user@www.zavex.com/", true},
        {".zavex.com", "/game", "user@zavex.com/game", true},
        {"zavex.com", "/", "user@zavex.com/", true}, // host-only cookie of the operator's own host
        {"s1.game-zavex.net", "", "user@s1.game-zavex.net/", true},
        {"other.example", "/zavex", "user@other.example/zavex", true}, // the rule looks at the whole text
        {"other.example", "/", "user@other.example/", false},
        {"ZAVEX.example", "/", "user@ZAVEX.example/", false}, // exact letter case
        {"www.Zavex.com", "/", "user@www.Zavex.com/", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(CookieSourceUrl(c.domain, c.path), c.sourceUrl);
        // Deletion depends on the lower-case name from the first row appearing anywhere in that
        // text, in domain or path alike, with exact letter case.
        EXPECT_EQ(ShouldDeleteCookie(c.sourceUrl), c.deleted) << c.sourceUrl.toStdString();
    }
    // The rule itself still skips the very first character.
    EXPECT_FALSE(ShouldDeleteCookie("zavex.com/"));
    EXPECT_TRUE(ShouldDeleteCookie("zavexzavex.com/"));
}

TEST(CleanRules, FlashFoldersInOrder)
{
    // The home Flash folder comes first and the data-home folder second; an empty home or an empty
    // data home drops only its own entry.
    EXPECT_EQ(FlashCacheFolders("/home/p", "/home/p/.local/share", "qanto岚歌rover"),
              QStringList({"/home/p/.macromedia/Flash_Player/#SharedObjects",
                           QString::fromUtf8("/home/p/.local/share/zavex/qanto岚歌rover")}));
    EXPECT_EQ(FlashCacheFolders("", "", "t"), QStringList());
    EXPECT_EQ(FlashCacheFolders("/h", "", "t"), QStringList({"/h/.macromedia/Flash_Player/#SharedObjects"}));
}

} // namespace
