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

// The login browser's events in the order the engine gives them, and what each one means.
// "Nav": a navigation request (main frame or not, how it started, the main frame's current
// document); "Req": a main-frame request leaving, with the origin that started its
// navigation; "Commit": the main frame committed a URL; "Done": a document completed.
TEST(LoginCommandGate, ActsOnlyOnTheLoginPagesOwnDocumentOrItsOwnServer)
{
    using A = LoginNavigation::Action;
    using S = NavigationStart;
    const QUrl evil("http://evil.test/");
    const QString evilPage = "http://evil.test/bounce";
    const QString handler = "http://games.test:8777/login/submit";
    const QString login = kLogin.toString();
    const QString game = "app:00loadgame?http://games.test/play";
    const QString foreignGame = "app:00loadgame?http://evil.test/phish";
    struct Step {
        enum Kind { Nav, Req, Commit, Done } kind;
        QString url;
        QUrl other; // Nav: the current document; Req: the initiator
        A expected = A::Proceed;
        bool main = true;
        S start = S::Page;
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
    };
    // The launcher loads the login page, which commits and completes.
    const std::vector<Step> loaded = {
        {Step::Nav, login, QUrl("about:blank"), A::Proceed, true, S::Browser},
        {Step::Req, login, QUrl()},
        {Step::Commit, login, {}},
        {Step::Done, login, {}},
    };
    auto after = [&loaded](std::vector<Step> steps) {
        steps.insert(steps.begin(), loaded.begin(), loaded.end());
        return steps;
    };
    const Case cases[] = {
        {"OwnDocument", after({{Step::Nav, game, kLogin, A::AwaitInitiator}, {Step::Req, game, kLogin, A::LoadGame}})},
        {"CrossOriginFrameSetsTop",
         after({{Step::Nav, game, kLogin, A::AwaitInitiator}, {Step::Req, game, evil, A::Cancel}})},
        {"OpaqueInitiator", after({{Step::Nav, game, kLogin, A::AwaitInitiator}, {Step::Req, game, QUrl(), A::Cancel}})},
        // A script's navigation while the page loads is called a redirect too; with no
        // request under way it is no server's, and an opaque frame's is still refused.
        {"OpaqueFrameDuringLoad",
         after({{Step::Nav, game, kLogin, A::AwaitInitiator, true, S::Redirect}, {Step::Req, game, QUrl(), A::Cancel}})},
        {"FrameNavigation", after({{Step::Nav, game, kLogin, A::Cancel, false}})},
        {"ForeignDocument", after({{Step::Nav, game, evil, A::Cancel}})},
        // A later navigation replaces the one awaited: its request no longer counts.
        {"AwaitedReplaced",
         after({{Step::Nav, game, kLogin, A::AwaitInitiator},
                {Step::Nav, kSameOrigin.toString(), kLogin, A::Proceed},
                {Step::Req, game, kLogin, A::Cancel}})},
        {"RequestNotAwaited", after({{Step::Req, game, kLogin, A::Cancel}})},
        // The found fault: a site the login page went to answers with a redirect to a command.
        {"RedirectFromAnotherOrigin",
         after({{Step::Nav, evilPage, kLogin},
                {Step::Req, evilPage, kLogin},
                {Step::Nav, foreignGame, kLogin, A::Cancel, true, S::Redirect}})},
        // The same with the login page's script leaving while it loads: the engine calls that
        // a redirect, which must not make the other site the login's landing.
        {"ScriptLeavesDuringTheFirstLoad",
         {{Step::Nav, login, QUrl("about:blank"), A::Proceed, true, S::Browser},
          {Step::Req, login, QUrl()},
          {Step::Commit, login, {}},
          {Step::Nav, evilPage, kLogin, A::Proceed, true, S::Redirect},
          {Step::Req, evilPage, kLogin},
          {Step::Nav, foreignGame, kLogin, A::Cancel, true, S::Redirect}}},
        // An open redirect on the operator's site that leads elsewhere, which then answers so.
        {"OpenRedirectThenAnotherOrigin",
         after({{Step::Nav, handler, kLogin},
                {Step::Req, handler, kLogin},
                {Step::Nav, evilPage, kLogin, A::Proceed, true, S::Redirect},
                {Step::Req, evilPage, kLogin},
                {Step::Nav, foreignGame, kLogin, A::Cancel, true, S::Redirect}})},
        // The operator's login handler answers its form with the command.
        {"OwnServerAnswersTheForm",
         after({{Step::Nav, handler, kLogin},
                {Step::Req, handler, kLogin},
                {Step::Nav, game, kLogin, A::AwaitInitiator, true, S::Redirect},
                {Step::Req, game, kLogin, A::LoadGame}})},
        // The same request, but a frame of another origin started the navigation.
        {"OwnServerButAForeignFrameStartedIt",
         after({{Step::Nav, handler, kLogin},
                {Step::Req, handler, evil},
                {Step::Nav, game, kLogin, A::AwaitInitiator, true, S::Redirect},
                {Step::Req, game, evil, A::Cancel}})},
        // The launcher's own load of the login page redirects straight to a command.
        {"FirstLoadRedirects",
         {{Step::Nav, login, QUrl("about:blank"), A::Proceed, true, S::Browser},
          {Step::Req, login, QUrl()},
          {Step::Nav, game, QUrl("about:blank"), A::AwaitInitiator, true, S::Redirect},
          {Step::Req, game, QUrl(), A::LoadGame}}},
        {"FrameRedirect", after({{Step::Nav, game, kLogin, A::Cancel, false, S::Redirect}})},
        {"ScriptUrl", after({{Step::Nav, "javascript:void(0)", kLogin, A::ProceedForced}})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LoginCommandGate gate(kLogin);
        int i = 0;
        for (const Step &step : c.steps) {
            SCOPED_TRACE(i++);
            LoginNavigation n;
            switch (step.kind) {
            case Step::Nav: n = gate.onNavigationRequest(step.url, step.main, step.start, step.other); break;
            case Step::Req: n = gate.onMainFrameRequest(step.url, step.other); break;
            case Step::Commit: gate.onCommitted(QUrl(step.url)); break;
            case Step::Done: gate.onDocumentComplete(QUrl(step.url)); break;
            }
            EXPECT_EQ(n.action, step.expected) << step.url.toStdString();
        }
        EXPECT_FALSE(gate.origins().trusts(evil));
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
