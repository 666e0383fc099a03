#include "base/position.h"
#include "login/logincommand.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kestro;

namespace {
const QUrl kLogin("http://games.test:8777/login/index.html");
const QUrl kSameOrigin("http://games.test:8777/other/page.html");

struct Case {
    const char *url;
    QUrl sender;
    LoginNavigation::Action action;
    const char *gameUrl;
};
} // namespace

TEST(LoginCommand, NavigationTable)
{
    const Case cases[] = {
        {"app:00loadgame?http://games.test/play?id=7&s=1", kLogin, LoginNavigation::LoadGame,
         "http://games.test/play?id=7&s=1"},
        {"app:xyloadgameXhttps://g.test/", kSameOrigin, LoginNavigation::LoadGame, "https://g.test/"},
        {"app:00loadgame?", kLogin, LoginNavigation::LoadGame, ""}, // empty: ends without a game
        {"app:00loadgame", kLogin, LoginNavigation::LoadGame, ""},
        {"app:00reloadme", kLogin, LoginNavigation::ReloadMe, ""},
        {"app:00reloadmeANYTHING", kLogin, LoginNavigation::ReloadMe, ""},
        {"app:00finished", kLogin, LoginNavigation::Cancel, ""},
        {"app:00whatever", kLogin, LoginNavigation::Cancel, ""},
        {"app:loadgame?http://g.test/", kLogin, LoginNavigation::Cancel, ""}, // nothing between
        {"app:00LOADGAME?http://g.test/", kLogin, LoginNavigation::Cancel, ""},
        {"APP:00loadgame?http://g.test/", kLogin, LoginNavigation::Proceed, ""}, // not a command
        {"http://games.test/next", kLogin, LoginNavigation::Proceed, ""},
        {"javascript:void(0)", kLogin, LoginNavigation::ProceedForced, ""},
        {"javascrip", kLogin, LoginNavigation::Proceed, ""},
        // Untrusted senders and game URLs that could start something else.
        {"app:00loadgame?http://g.test/", QUrl("http://evil.test/"), LoginNavigation::Cancel, ""},
        {"app:00reloadme", QUrl("http://games.test:8778/"), LoginNavigation::Cancel, ""},
        {"app:00reloadme", QUrl("https://games.test:8777/"), LoginNavigation::Cancel, ""},
        {"app:00reloadme", QUrl(), LoginNavigation::Cancel, ""},
        {"app:00loadgame?file:///etc/passwd", kLogin, LoginNavigation::Cancel, ""},
        {"app:00loadgame?javascript:alert(1)", kLogin, LoginNavigation::Cancel, ""},
        {"app:00loadgame?app:00reloadme", kLogin, LoginNavigation::Cancel, ""},
    };
    for (const Case &c : cases) {
        const LoginNavigation n = ClassifyLoginNavigation(QString::fromUtf8(c.url), c.sender, LoginOrigins(kLogin));
        EXPECT_EQ(n.action, c.action) << c.url << " from " << c.sender.toString().toStdString();
        EXPECT_EQ(n.gameUrl, QString::fromUtf8(c.gameUrl)) << c.url;
    }
}

// Which origins a login browser's navigations make trusted, step by step: the login page's
// own, plus where its first navigation finally lands after server redirects.
TEST(LoginCommand, TrustedOriginsFollowTheFirstNavigationsRedirects)
{
    const QUrl https("https://games.test/login/index.html");
    const QUrl sso("https://sso.test/login");
    const QUrl elsewhere("http://other.test/");
    struct Step {
        enum Kind { Navigate, Redirect, Complete } kind;
        QUrl url;
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
        std::vector<QUrl> trusted;
        std::vector<QUrl> refused;
    };
    const QUrl blank("about:blank");
    const Case cases[] = {
        {"NoRedirect", {{Step::Navigate, blank}, {Step::Complete, blank}, {Step::Navigate, kLogin}, {Step::Complete, kLogin}},
         {kLogin, kSameOrigin}, {https, sso, elsewhere}},
        {"HttpToHttpsToSignOn",
         {{Step::Navigate, blank}, {Step::Complete, blank}, {Step::Navigate, kLogin}, {Step::Redirect, https},
          {Step::Redirect, sso}, {Step::Complete, sso}},
         {kLogin, sso}, {https, elsewhere}},
        {"LaterRedirectsAddNothing",
         {{Step::Navigate, kLogin}, {Step::Complete, kLogin}, {Step::Navigate, elsewhere}, {Step::Redirect, sso}},
         {kLogin}, {sso, elsewhere}},
        {"AnotherNavigationEndsTheFirst",
         {{Step::Navigate, kLogin}, {Step::Navigate, elsewhere}, {Step::Redirect, sso}}, {kLogin}, {sso, elsewhere}},
        {"NothingYet", {}, {kLogin}, {https, QUrl()}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LoginOrigins origins(kLogin);
        for (const Step &step : c.steps) {
            if (step.kind == Step::Complete)
                origins.onDocumentComplete(step.url);
            else
                origins.onMainFrameNavigation(step.url, step.kind == Step::Redirect);
        }
        for (const QUrl &u : c.trusted) {
            EXPECT_TRUE(origins.trusts(u)) << u.toString().toStdString();
            EXPECT_EQ(ClassifyLoginNavigation("app:00reloadme", u, origins).action, LoginNavigation::ReloadMe);
        }
        for (const QUrl &u : c.refused) {
            EXPECT_FALSE(origins.trusts(u)) << u.toString().toStdString();
            EXPECT_EQ(ClassifyLoginNavigation("app:00reloadme", u, origins).action, LoginNavigation::Cancel);
        }
    }
}

TEST(Position, RectanglesKeepTheirSizes)
{
    EXPECT_EQ(CPosition::rect(0), QRect(502, 137, 68, 25));
    EXPECT_EQ(CPosition::rect(5), QRect(941, 121, 18, 19));
    EXPECT_EQ(CPosition::rect(6), QRect(482, 175, 470, 320));
    EXPECT_EQ(CPosition::rect(7), QRect(482, 173, 470, 188));
    EXPECT_EQ(CPosition::rect(13), QRect(520, 390, 400, 40));
}
