/*
 * Tests how a Flash request text is matched against the fixed table of known calls, and that the
 * first table entry whose name occurs anywhere in the text decides the action. The remaining tests
 * cover the whole-name AddUserData check and ParseClockSeconds, which reads a clock value with
 * wcstol-style rules clamped to 32 bits. IsPlayableGameUrl is tested last and lets only web
 * addresses be played.
 */
#include "flash/flashcommand.h"
#include "client/gameurl.h"

#include <gtest/gtest.h>

#include <limits>

using namespace kestro;

namespace {

// A null argument leaves the arguments element empty, while an empty but non-null QString would
// add an empty string element.
QString Request(const QString &name, const QString &argument = QString())
{
    QString r = "<invoke name=\"" + name + "\" returntype=\"xml\"><arguments>";
    if (!argument.isNull())
        r += "<string>" + argument + "</string>";
    return r + "</arguments></invoke>";
}

struct MatchCase {
    const char *label;
    QString request;
    FlashCallAction action;   // Nothing also stands for "no entry"
    const char *decidingName; // nullptr: no name occurs
};

class FlashCallMatch : public testing::TestWithParam<MatchCase> {};

TEST_P(FlashCallMatch, FirstNameOfTheTableDecides)
{
    const MatchCase &c = GetParam();
    const FlashCallName *entry = MatchFlashCall(c.request);
    if (!c.decidingName) {
        EXPECT_EQ(entry, nullptr);
        return;
    }
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->name, c.decidingName);
    EXPECT_EQ(entry->action, c.action);
}

// Table order wins over position in the text. An ExitGameToLogin request whose argument names
// IsDesktop matches IsDesktop, and SetTitleText naming ExitGameToLogin matches the exit entry,
// because both of those entries come earlier in the table. A bare name without the invoke wrapper
// still matches, and AddUserData has no entry.
INSTANTIATE_TEST_SUITE_P(
    Table, FlashCallMatch,
    testing::Values(
        MatchCase{"IsDesktop", Request("IsDesktop"), FlashCallAction::Nothing, "IsDesktop"},
        MatchCase{"IsDesktopWins", Request("ExitGameToLogin", "IsDesktop"), FlashCallAction::Nothing, "IsDesktop"},
        MatchCase{"Exit", Request("ExitGameToLogin"), FlashCallAction::ExitGameToLogin, "ExitGameToLogin"},
        MatchCase{"TitleNamingExit", Request("SetTitleText", "ExitGameToLogin"), FlashCallAction::ExitGameToLogin,
                  "ExitGameToLogin"},
        MatchCase{"Return", Request("WindowReturn"), FlashCallAction::WindowReturn, "WindowReturn"},
        MatchCase{"SoundOn", Request("SetSoundBtnOn"), FlashCallAction::SoundButtonOn, "SetSoundBtnOn"},
        MatchCase{"SoundOff", Request("SetSoundBtnOff"), FlashCallAction::SoundButtonOff, "SetSoundBtnOff"},
        MatchCase{"Title", Request("SetTitleText", "新标题"), FlashCallAction::SetTitleText, "SetTitleText"},
        MatchCase{"Version", Request("SetVerText", "1.0.3"), FlashCallAction::SetVersionText, "SetVerText"},
        MatchCase{"Clock", Request("SyncDesktopTimer", "36000"), FlashCallAction::SyncClock, "SyncDesktopTimer"},
        MatchCase{"BareName", "SetVerText", FlashCallAction::SetVersionText, "SetVerText"},
        MatchCase{"CaseMatters", Request("setsoundbtnon"), FlashCallAction::Nothing, nullptr},
        MatchCase{"AddUserDataIsNoFlashCall", Request("AddUserData"), FlashCallAction::Nothing, nullptr},
        MatchCase{"Empty", "", FlashCallAction::Nothing, nullptr}),
    [](const testing::TestParamInfo<MatchCase> &info) { return std::string(info.param.label); });

TEST(FlashCallTable, OrderAndArguments)
{
    // MatchFlashCall relies on this order. Every entry from index 5 on, that is SetTitleText,
    // SetVerText and SyncDesktopTimer, takes an argument.
    const char *names[] = {"IsDesktop",      "ExitGameToLogin", "WindowReturn", "SetSoundBtnOn",
                           "SetSoundBtnOff", "SetTitleText",    "SetVerText",   "SyncDesktopTimer"};
    for (size_t i = 0; i < kFlashCallTable.size(); ++i) {
        EXPECT_STREQ(kFlashCallTable[i].name, names[i]);
        EXPECT_EQ(kFlashCallTable[i].takesArgument, i >= 5) << names[i];
    }
}

TEST(FsCommand, AddUserDataComparedWhole)
{
    const struct {
        const char *command;
        bool matches;
    } cases[] = {{"AddUserData", true}, {"addUserData", false},  {"AddUserData ", false},
                 {"AddUserDat", false}, {"XAddUserData", false}, {"", false}};
    for (const auto &c : cases)
        EXPECT_EQ(IsAddUserDataCommand(c.command), c.matches) << c.command;
}

// Leading whitespace is skipped and a sign is taken only directly before the digits. Decimal
// digits are read up to the first other character, so "0x10" gives 0 and "1.5" gives 1. No digits
// gives 0, values past the range clamp to the int32 limits, and leading zeros do not push a value
// over.
TEST(ClockValue, WcstolSemantics)
{
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
    const struct {
        const char *text;
        std::int32_t value;
    } cases[] = {
        {"36000", 36000},
        {"  \t\n42abc", 42},
        {"+7", 7},
        {"-90", -90},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {"+ 5", 0},
        {"0x10", 0},
        {"1.5", 1},
        {"2147483647", kMax},
        {"2147483648", kMax},
        {"99999999999999999999999", kMax},
        {"-2147483648", kMin},
        {"-2147483649", kMin},
        {"-99999999999999999999999", kMin},
        {"000000000000000000000012", 12},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ParseClockSeconds(QString::fromUtf8(c.text)), c.value) << c.text;
    // Only ASCII digits count.
    EXPECT_EQ(ParseClockSeconds(QString::fromUtf8("１２")), 0); // full-width digits are no digits here
}

TEST(GameUrl, OnlyWebAddressesArePlayed)
{
    const struct {
        const char *url;
        bool playable;
    } cases[] = {
        {"http://s1.zavex.com/game/index.html?sid=42", true},
        {"https://127.0.0.1:8777/play", true},
        {"HTTPS://Game.Example/", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"app:loadgame", false},
        {"qrc:/kestro/host/moviehost.html", false},
        {"http://", false},
        {"", false},
        {"not a url", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(IsPlayableGameUrl(c.url), c.playable) << c.url;
}

} // namespace
