/*
 * Table tests for three decision functions about a spare browser page. ChooseSpareUse picks what
 * to do with a readied spare given the first page wanted. KeepHeldPage decides whether a held
 * login page survives a start outcome. HeldLoginPage decides which login page a record may name.
 * Each table row's name becomes its test name.
 */
#include "web/sparepage.h"

#include <gtest/gtest.h>

using namespace kestro;

namespace {

// Both pages are on one host, so the cases separate a different path and a different query from a
// different host.
const QString kLogin = QStringLiteral("http://login.example/index.html");
const QString kOther = QStringLiteral("http://login.example/other.html");

struct UseCase {
    const char *name;
    SpareState spare;
    QString firstPage;
    SpareUse use;
};

class SpareUseTest : public testing::TestWithParam<UseCase> {};

TEST_P(SpareUseTest, Chooses)
{
    // Per the case names, the spare state's first flag says a spare was readied, the second that
    // it finished loading, and the text is the page it holds, empty for a blank one.
    EXPECT_EQ(ChooseSpareUse(GetParam().spare, GetParam().firstPage), GetParam().use);
}

// A blank spare is taken only once loaded, for any first page. A held page is taken, loaded or
// not, only for the identical URL. A different path, an added query, an empty first page or a file
// URL all drop it.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpareUseTest,
    testing::Values(
        UseCase{"nothing_readied", {false, false, {}}, kLogin, SpareUse::MakeOwn},
        UseCase{"blank_loaded_any_browser", {true, true, {}}, {}, SpareUse::TakeBlank},
        UseCase{"blank_loaded_login_browser", {true, true, {}}, kLogin, SpareUse::TakeBlank},
        UseCase{"blank_still_loading", {true, false, {}}, kLogin, SpareUse::Drop},
        UseCase{"held_same_page_loaded", {true, true, kLogin}, kLogin, SpareUse::TakeHeld},
        UseCase{"held_same_page_loading", {true, false, kLogin}, kLogin, SpareUse::TakeHeld},
        UseCase{"held_other_page", {true, true, kLogin}, kOther, SpareUse::Drop},
        UseCase{"held_other_query", {true, true, kLogin}, kLogin + "?tour=1", SpareUse::Drop},
        UseCase{"held_update_browser", {true, true, kLogin}, {}, SpareUse::Drop},
        UseCase{"held_not_a_web_page", {true, true, kLogin}, QStringLiteral("file:///index.html"), SpareUse::Drop}),
    [](const testing::TestParamInfo<UseCase> &info) { return info.param.name; });

struct KeepCase {
    const char *name;
    StartOutcome outcome;
    bool keep;
};

class KeepHeldPageTest : public testing::TestWithParam<KeepCase> {};

TEST_P(KeepHeldPageTest, KeepsOnlyForTheSameFreshLogin)
{
    // Per the case names, the outcome is current, fresh, relaunch posted, plus its login page.
    // Keeping needs the first two true, the third false and a page equal to the held one.
    EXPECT_EQ(KeepHeldPage(kLogin, GetParam().outcome), GetParam().keep);
}

INSTANTIATE_TEST_SUITE_P(Cases, KeepHeldPageTest,
                         testing::Values(KeepCase{"current_fresh_same_page", {true, true, false, kLogin}, true},
                                         KeepCase{"update_offered", {false, true, false, kLogin}, false},
                                         KeepCase{"manifest_refused_or_missing", {true, false, false, kLogin}, false},
                                         KeepCase{"relaunch_posted_quit", {true, true, true, kLogin}, false},
                                         KeepCase{"another_login_page", {true, true, false, kOther}, false},
                                         KeepCase{"no_login_page", {true, true, false, {}}, false}),
                         [](const testing::TestParamInfo<KeepCase> &info) { return info.param.name; });

struct HeldCase {
    const char *name;
    bool verified;
    QString serial;
    quint64 floor;
    QString loginweb;
    QString held;
};

class HeldLoginPageTest : public testing::TestWithParam<HeldCase> {};

TEST_P(HeldLoginPageTest, OnlyAVerifiedRecordAtOrAboveTheFloor)
{
    const HeldCase &c = GetParam();
    // The serial is compared numerically with the floor. An empty serial yields nothing even with
    // a floor of 0, and the login page must be a web page.
    EXPECT_EQ(HeldLoginPage(c.verified, c.serial, c.floor, c.loginweb), c.held);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeldLoginPageTest,
    testing::Values(HeldCase{"verified_at_floor", true, "7", 7, kLogin, kLogin},
                    HeldCase{"verified_above_floor", true, "8", 7, kLogin, kLogin},
                    HeldCase{"verified_below_floor", true, "6", 7, kLogin, {}},
                    HeldCase{"not_verified", false, "8", 7, kLogin, {}}, HeldCase{"no_serial", true, "", 0, kLogin, {}},
                    HeldCase{"no_login_page", true, "8", 7, {}, {}},
                    HeldCase{"not_a_web_page", true, "8", 7, QStringLiteral("javascript:alert(1)"), {}}),
    [](const testing::TestParamInfo<HeldCase> &info) { return info.param.name; });

} // namespace
