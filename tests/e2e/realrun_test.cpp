// The game window as the real launcher runs it: the start window's modal run, then the
// game window's, driven by real X input (keys, clicks, a tray host) on a display of its
// own, against an operator's site on 127.0.0.1 (cpp-httplib). Seen from outside only: the
// server's requests, the processes and their argv, the windows on the display.
#include "launcherhome.h"
#include "launcherrun.h"
#include "support/localserver.h"
#include "support/tempenv.h"
#include "update/manifest/signature.h"
#include "update/manifest/updatemanifest.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPoint>
#include <QRect>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace kestro;

namespace {

using e2e::WaitUntil;

const QString kGameTitle = QStringLiteral("kestro real run");
const QString kConfirmTitle = QString::fromUtf8("是否退出游戏？"); // StringId::QuitGameQuestion, ConfirmExit's caption

// The game page: names the window and counts its own time by requests to /tick.
constexpr char kGamePage[] = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>game</title></head>
<body style="margin:0;height:100vh;background:#233">
<script>
let ready = false;
function onReady() {
  if (ready || !window.kestro) return;
  ready = true;
  kestro.flashCall('<invoke name="SetTitleText" returntype="xml"><arguments><string>kestro real run</string></arguments></invoke>');
  setInterval(() => fetch('/tick', {cache: 'no-store'}), 100);
}
if (window.kestro) onReady(); else window.addEventListener('kestroready', onReady);
</script></body></html>
)html";

class LauncherRealRun : public testing::Test, protected e2e::LauncherHome {
protected:
    void SetUp() override
    {
        SetUpHome("opt/kestro");
        if (HasFatalFailure())
            return;
        env.set("KESTRO_UPDATE_BASE_URL", site.url("/updates/mirelo/").toUtf8());

        site.page("/support/GetUserInfo.swf", "not a movie", "application/x-shockwave-flash");
        site.handle("/game.html", [this](const httplib::Request &, httplib::Response &res) {
            {
                std::lock_guard lock(mutex);
                gameAsked = true;
            }
            gameAskedChanged.notify_all();
            res.set_content(kGamePage, "text/html; charset=utf-8");
        });
        // Answered once the game window has asked for its page (60 s at most).
        site.handle("/wait-game", [this](const httplib::Request &, httplib::Response &res) {
            std::unique_lock lock(mutex);
            gameAskedChanged.wait_for(lock, std::chrono::seconds(60), [this] { return gameAsked; });
            res.set_content("go", "text/plain");
        });
        site.handle("/tick", [](const httplib::Request &, httplib::Response &res) { res.set_content("", "text/plain"); });
        Login(LoginScript(""));
    }

    void TearDown() override
    {
        if (HasFailure())
            PrintState(run);
        run.endAll();
        if (trayer) {
            trayer->kill();
            trayer->waitForFinished();
        }
    }

    // The manifest that names loginUrl as the login page (no exever: the launcher is current),
    // signed with the key rover_e2e trusts, as its signature file beside it.
    void Login(const QString &loginUrl)
    {
        kestro::UpdateManifest m;
        m.loginweb = loginUrl;
        Serve(m);
    }
    // m with serial 1 as the manifest, signed with the key rover_e2e trusts, as its signature
    // file beside it. after: the manifest is answered only once it returns true (checked
    // whenever signalled, 60 s at most).
    void Serve(kestro::UpdateManifest m, std::function<bool()> after = {})
    {
        m.serial = QStringLiteral("1");
        const QByteArray text = m.ToText();
        const auto secretKey =
            kestro::Signature::DecodeBase64(TempEnv::ReadFile(KESTRO_E2E_KEY).trimmed().toStdString());
        ASSERT_TRUE(secretKey.has_value()) << "the end-to-end signing key";
        const auto *bytes = reinterpret_cast<const unsigned char *>(text.constData());
        const std::string signature = kestro::Signature::EncodeBase64(
            kestro::Signature::Sign({bytes, static_cast<std::size_t>(text.size())}, *secretKey));
        site.handle("/updates/mirelo/qanto/version.txt",
                    [this, text = text.toStdString(), after](const httplib::Request &, httplib::Response &res) {
                        if (after) {
                            std::unique_lock lock(mutex);
                            const bool met = changed.wait_for(lock, std::chrono::seconds(60), after);
                            if (met)
                                manifestHeldBack = true;
                        }
                        res.set_content(text, "text/plain");
                    });
        site.page("/updates/mirelo/qanto/version.txt.sig", signature + "\n", "text/plain");
    }
    // A login page on the site that logs in at once, then runs extra.
    QString LoginScript(const std::string &extra)
    {
        site.page("/login.html", "<!doctype html><body>login<script>location.href = 'app:00loadgame?" +
                                     site.url("/game.html").toStdString() + "';" + extra + "</script></body>");
        return site.url("/login.html");
    }

    int Ticks() const
    {
        return site.count("/tick");
    }
    // The game page has run on for n more of its own ticks.
    bool WaitTicks(int n)
    {
        const int until = Ticks() + n;
        return WaitUntil([&] { return Ticks() >= until; });
    }
    bool WaitGame()
    {
        return WaitUntil([&] { return display.visibleTitles().contains(kGameTitle); }) && WaitTicks(1);
    }
    QString GameWindow() const { return display.windows("^" + kGameTitle + "$", false).value(0); }
    void Focus(const QString &window) { display.tool("xdotool", {"windowfocus", "--sync", window}); }
    void Key(const QString &window, const QString &key)
    {
        Focus(window);
        display.tool("xdotool", {"key", key});
    }
    bool ConfirmShown() const { return !display.windows("^" + kConfirmTitle + "$", true).isEmpty(); }
    // Answers the question with the button's mnemonic key ("y" or "n").
    void Answer(const QString &key) { Key(display.windows("^" + kConfirmTitle + "$", true).value(0), key); }
    int LaunchersWithVerb(const QString &verb) const
    {
        int n = 0;
        for (const e2e::ProcInfo &p : run.launchers())
            n += p.argv.value(1) == verb ? 1 : 0;
        return n;
    }
    bool FirstRunning() const
    {
        for (const e2e::ProcInfo &p : run.launchers())
            if (p.pid == run.firstPid())
                return true;
        return false;
    }

    std::mutex mutex;
    std::condition_variable gameAskedChanged;
    bool gameAsked = false;
    std::condition_variable changed;           // signalled whenever something below changes
    std::atomic<bool> manifestHeldBack{false}; // a manifest waited for its condition and saw it met
    test::LocalServer site;
    e2e::LauncherRun run;
    std::unique_ptr<QProcess> trayer;
};

// F5 in the game window asks once per press: No keeps the game, Yes starts exactly one
// new launcher with "refresh" and ends this one. The close button asks too.
TEST_F(LauncherRealRun, F5AsksAndRefreshesOnYes)
{
    ASSERT_TRUE(run.start(installed));
    ASSERT_TRUE(WaitGame());
    const QString game = GameWindow();

    Key(game, "F5");
    ASSERT_TRUE(WaitUntil([&] { return ConfirmShown(); }));
    Answer("n");
    ASSERT_TRUE(WaitUntil([&] { return !ConfirmShown(); }));
    ASSERT_TRUE(WaitTicks(3));
    EXPECT_TRUE(FirstRunning());
    EXPECT_FALSE(ConfirmShown()) << "one question per press";
    EXPECT_EQ(LaunchersWithVerb("refresh"), 0);

    // The caption's close button asks the same question; No keeps the game.
    static const QRegularExpression size(R"(Geometry: (\d+)x(\d+))");
    const int width = size.match(display.tool("xdotool", {"getwindowgeometry", game})).captured(1).toInt();
    ASSERT_GT(width, 100);
    display.tool("xdotool", {"mousemove", "--window", game, QString::number(width - 17), "13", "click", "1"});
    ASSERT_TRUE(WaitUntil([&] { return ConfirmShown(); }));
    Answer("n");
    ASSERT_TRUE(WaitUntil([&] { return !ConfirmShown(); }));
    EXPECT_TRUE(FirstRunning());

    Key(game, "F5");
    ASSERT_TRUE(WaitUntil([&] { return ConfirmShown(); }));
    Answer("y");
    EXPECT_TRUE(run.waitFirstEnded());
    ASSERT_TRUE(WaitUntil([&] { return LaunchersWithVerb("refresh") >= 1; }));
    EXPECT_EQ(LaunchersWithVerb("refresh"), 1);
}

// The tray icon in an XEmbed tray host: a left click hides and restores the game window,
// a right click opens the tray menu, whose last line ends the launcher without asking.
TEST_F(LauncherRealRun, TrayClicksHideRestoreAndOpenTheMenu)
{
    trayer = std::make_unique<QProcess>();
    QProcessEnvironment trayEnv = QProcessEnvironment::systemEnvironment();
    trayEnv.insert("DISPLAY", display.name());
    trayer->setProcessEnvironment(trayEnv);
    trayer->start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120", "--height",
                             "24", "--SetDockType", "false"});
    ASSERT_TRUE(trayer->waitForStarted()) << "trayer is installed by scripts/setup";
    ASSERT_TRUE(WaitUntil([&] { return !display.windows("^panel$", false).isEmpty(); }));

    ASSERT_TRUE(run.start(installed));
    ASSERT_TRUE(WaitGame());

    // The icon: a window embedded into the panel.
    QPoint icon;
    static const QRegularExpression child(R"(^\s+0x[0-9a-f]+ .*\s(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)\s*$)",
                                          QRegularExpression::MultilineOption);
    ASSERT_TRUE(WaitUntil([&] {
        const QString panel = display.windows("^panel$", false).value(0);
        QRegularExpressionMatchIterator it = child.globalMatch(display.tool("xwininfo", {"-tree", "-id", panel}));
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            if (m.captured(1).toInt() >= 16 && m.captured(2).toInt() >= 16) {
                icon = QPoint(m.captured(3).toInt() + m.captured(1).toInt() / 2,
                              m.captured(4).toInt() + m.captured(2).toInt() / 2);
                return true;
            }
        }
        return false;
    }));
    // dx: two quick presses on the same spot make a double click, whose second press is no
    // toggle (the icon toggles on a single click only); apart, they are two.
    const auto clickIcon = [&](const char *button, int dx = 0) {
        display.tool("xdotool", {"mousemove", QString::number(icon.x() + dx), QString::number(icon.y()), "click",
                                 QString::fromLatin1(button)});
    };

    for (const bool visible : {false, true}) {
        SCOPED_TRACE(visible ? "left click restores" : "left click hides");
        clickIcon("1", visible ? 7 : -7);
        ASSERT_TRUE(WaitUntil([&] { return display.visibleTitles().contains(kGameTitle) == visible; }));
    }

    // The menu opens at the cursor: a new mapped window over the click point.
    // Popups carry no name, but every window of the launcher has its class.
    const auto mapped = [&] { return display.tool("xdotool", {"search", "--onlyvisible", "--class", "."}).split('\n'); };
    const QStringList before = mapped();
    clickIcon("3");
    static const QRegularExpression position(R"(Position: (-?\d+),(-?\d+))");
    static const QRegularExpression extent(R"(Geometry: (\d+)x(\d+))");
    ASSERT_TRUE(WaitUntil([&] {
        for (const QString &id : mapped()) {
            if (id.isEmpty() || before.contains(id))
                continue;
            const QString geometry = display.tool("xdotool", {"getwindowgeometry", id});
            const QRegularExpressionMatch at = position.match(geometry);
            const QRegularExpressionMatch size = extent.match(geometry);
            // Shifted to stay on the screen, it still covers the point where it opened.
            if (at.hasMatch() && size.hasMatch() &&
                QRect(at.captured(1).toInt(), at.captured(2).toInt(), size.captured(1).toInt(), size.captured(2).toInt())
                    .contains(icon))
                return true;
        }
        return false;
    })) << "icon at " << icon.x() << "," << icon.y();
    // Up wraps to the last line, "退出": the launcher ends without a question.
    display.tool("xdotool", {"key", "Up", "Return"});
    EXPECT_TRUE(run.waitFirstEnded());
    EXPECT_EQ(LaunchersWithVerb("ReStart") + LaunchersWithVerb("refresh"), 0);
}

// The login page that handed over the game keeps trying "app:00reloadme" once the game is
// under way: the start window and its page are gone, so nothing happens.
TEST_F(LauncherRealRun, LateLoginCommandIsIgnoredDuringTheGame)
{
    Login(LoginScript("fetch('/wait-game').then(() => setInterval(() => { location.href = 'app:00reloadme'; }, 20));"));

    ASSERT_TRUE(run.start(installed));
    ASSERT_TRUE(WaitGame());
    ASSERT_TRUE(WaitTicks(20));
    EXPECT_TRUE(FirstRunning());
    EXPECT_EQ(LaunchersWithVerb("ReStart"), 0);
    EXPECT_TRUE(display.visibleTitles().contains(kGameTitle));
}

// A login page repeating "app:00reloadme" in a burst: one new launcher, then this one
// ends. Every relaunch is started before the process ends, so once the first launcher has
// ended, all it ever started are there to count.
TEST_F(LauncherRealRun, BurstOfReloadsStartsOneLauncher)
{
    // Shared with the handler: the new launcher may still ask for the page after this ends.
    const auto logins = std::make_shared<std::atomic<int>>(0);
    site.handle("/burst.html", [logins](const httplib::Request &, httplib::Response &res) {
        // Only the first launcher's page bursts; the new one's stays quiet.
        const bool first = (*logins)++ == 0;
        res.set_content(std::string("<!doctype html><body>login") +
                            (first ? "<script>for (let i = 0; i < 10; ++i) setTimeout(() => { location.href = "
                                     "'app:00reloadme'; }, 10 * i);</script>"
                                   : "") +
                            "</body>",
                        "text/html");
    });
    Login(site.url("/burst.html"));
    ASSERT_TRUE(run.start(installed));
    ASSERT_TRUE(run.waitFirstEnded());
    EXPECT_EQ(LaunchersWithVerb("ReStart"), 1);
}

// The operator's login page redirects (another origin, as http to https or a sign-on
// host would): its commands are taken from where the navigation landed.
TEST_F(LauncherRealRun, RedirectingLoginPageStillLogsIn)
{
    test::LocalServer signOn; // another port: another origin
    signOn.page("/login.html", "<!doctype html><body>sign on<script>location.href = 'app:00loadgame?" +
                                   site.url("/game.html").toStdString() + "';</script></body>");
    const std::string target = signOn.url("/login.html").toStdString();
    site.handle("/redirect", [target](const httplib::Request &, httplib::Response &res) { res.set_redirect(target); });
    Login(site.url("/redirect"));

    ASSERT_TRUE(run.start(installed));
    EXPECT_TRUE(WaitGame());
}

// The login page goes to another site, which answers with a redirect to a command naming
// its own page. The launcher ignores it: that page is never asked for, and the login page
// stays and still logs in with its own command afterwards.
TEST_F(LauncherRealRun, RedirectToACommandFromAnotherSiteIsIgnored)
{
    test::LocalServer other; // another port: another origin
    other.redirect("/bounce", "app:00loadgame?" + other.stdUrl("/evil.html"));
    other.page("/evil.html", "<!doctype html><title>evil</title>");
    // Shared with the handler: a poll may still arrive after this ends.
    const auto mayLogin = std::make_shared<std::atomic<bool>>(false);
    site.handle("/may-login", [mayLogin](const httplib::Request &, httplib::Response &res) {
        res.set_content(*mayLogin ? "yes" : "no", "text/plain");
    });
    site.page("/bouncing.html",
              "<!doctype html><body>login<script>location.href = '" + other.stdUrl("/bounce") +
                  "';(function poll() { fetch('/may-login', {cache: 'no-store'}).then(r => r.text()).then(t => {"
                  "if (t === 'yes') location.href = 'app:00loadgame?" +
                  site.stdUrl("/game.html") + "'; else setTimeout(poll, 50); }); })();</script></body>");
    Login(site.url("/bouncing.html"));
    env.set("QT_FORCE_STDERR_LOGGING", "1"); // its log, not the journal's, even without a terminal

    ASSERT_TRUE(run.start(installed));
    ASSERT_TRUE(WaitUntil([&] { return other.count("/bounce") > 0; }));
    // The launcher has judged the redirect and refused it.
    ASSERT_TRUE(WaitUntil([&] {
        return TempEnv::ReadFile(run.outputPath()).contains("\"app:00loadgame\" is ignored");
    }));
    EXPECT_EQ(other.count("/evil.html"), 0);
    *mayLogin = true;
    ASSERT_TRUE(WaitGame());
    EXPECT_EQ(other.count("/evil.html"), 0);
    EXPECT_TRUE(FirstRunning());
}

// ---- A second start: the stored login page loads while the fresh manifest travels -------

// Login pages that log in at once with a game URL naming them (from=NAME), and say when
// the player can see them (/shown?page=NAME). The game requests and the pages' requests
// are counted per name; the manifest can be held back until a page has been asked for.
class LauncherHeldLogin : public LauncherRealRun {
protected:
    void SetUp() override
    {
        LauncherRealRun::SetUp();
        site.handle("/game.html", [this](const httplib::Request &req, httplib::Response &res) {
            Count("game " + req.get_param_value("from"));
            res.set_content(kGamePage, "text/html; charset=utf-8");
        });
        site.handle("/shown", [this](const httplib::Request &req, httplib::Response &res) {
            Count("shown " + req.get_param_value("page"));
            res.set_content("", "text/plain");
        });
        for (const std::string name : {"old", "new"}) {
            site.handle("/" + name + ".html", [this, name](const httplib::Request &, httplib::Response &res) {
                Count("page " + name);
                res.set_content("<!doctype html><body>login " + name +
                                    "<script>function seen() { if (document.visibilityState === 'visible') "
                                    "fetch('/shown?page=" +
                                    name +
                                    "'); }"
                                    "seen(); document.addEventListener('visibilitychange', seen);"
                                    "location.href = 'app:00loadgame?" +
                                    site.stdUrl("/game.html?from=" + name) + "';</script></body>",
                                "text/html; charset=utf-8");
            });
        }
    }

    void TearDown() override
    {
        if (HasFailure())
            std::printf("---- second launcher output (end):\n%s\n",
                        TempEnv::ReadFile(second.outputPath()).right(4000).constData());
        {
            std::lock_guard lock(mutex);
            downloadReleased = true;
        }
        changed.notify_all();
        second.endAll();
        LauncherRealRun::TearDown();
    }

    void Count(const std::string &what)
    {
        {
            std::lock_guard lock(mutex);
            ++counts[what];
        }
        changed.notify_all();
    }
    int Seen(const std::string &what)
    {
        std::lock_guard lock(mutex);
        return counts[what];
    }
    // Seen(what) reaches n; for a manifest held back (under the lock).
    std::function<bool()> Reaches(const std::string &what, int n)
    {
        return [this, what, n] { return counts[what] >= n; };
    }

    // A first start on the old page, up to the game; the manifest and its record stay.
    void FirstStart()
    {
        Login(site.url("/old.html"));
        ASSERT_TRUE(run.start(installed));
        ASSERT_TRUE(WaitGame());
        run.endAll();
        ASSERT_EQ(Seen("game old"), 1);
        shownBefore = Seen("shown old");
    }

    std::map<std::string, int> counts;
    int shownBefore = 0;
    // A download held back by the server returns once this is set.
    bool downloadReleased = false;
    e2e::LauncherRun second;
};

// The page the stored manifest names is asked for while the server still holds the fresh
// manifest back; the fresh one names the same page, so the login goes on from it: the page is
// not asked for again, and its "loadgame", sent before the login dialog existed, opens the game.
TEST_F(LauncherHeldLogin, TheSameLoginPageLoadsWhileTheManifestIsHeldBackAndLogsIn)
{
    ASSERT_NO_FATAL_FAILURE(FirstStart());
    kestro::UpdateManifest m;
    m.loginweb = site.url("/old.html");
    Serve(m, Reaches("page old", 2));

    ASSERT_TRUE(second.start(installed));
    ASSERT_TRUE(WaitGame());
    EXPECT_TRUE(manifestHeldBack) << "the login page was asked for before the manifest was answered";
    EXPECT_EQ(Seen("page old"), 2) << "one request per start";
    EXPECT_EQ(Seen("game old"), 2);
}

struct FreshManifestCase {
    const char *name;
    bool offersUpdate; // else it names another login page
};

class LauncherHeldLoginDropped : public LauncherHeldLogin, public testing::WithParamInterface<FreshManifestCase> {};

// The fresh manifest names another login page, or offers an update: the page loaded early
// on the stored manifest's login page never shows and its "loadgame" never acts.
TEST_P(LauncherHeldLoginDropped, TheEarlyPageNeverShowsOrActs)
{
    ASSERT_NO_FATAL_FAILURE(FirstStart());
    // The update's download never ends while the test looks (TearDown lets it go).
    site.page("/updates/mirelo/RedSWF/MRSwf.html", "<!doctype html><body>progress</body>");
    site.handle("/rover-b", [this](const httplib::Request &, httplib::Response &res) {
        Count("download");
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(60), [this] { return downloadReleased; });
        res.status = 404;
    });

    kestro::UpdateManifest m;
    if (GetParam().offersUpdate) {
        m.loginweb = site.url("/old.html");
        m.exever = QString(32, '0');
        m.exeurl = site.url("/rover-b");
        m.exesize = QStringLiteral("4");
        m.exesha256 = QCryptographicHash::hash("rove", QCryptographicHash::Sha256).toHex();
    } else {
        m.loginweb = site.url("/new.html");
    }
    Serve(m, Reaches("page old", 2));

    ASSERT_TRUE(second.start(installed));
    if (GetParam().offersUpdate) {
        ASSERT_TRUE(WaitUntil([&] { return Seen("download") > 0; })) << "the update dialog runs";
    } else {
        ASSERT_TRUE(WaitUntil([&] { return Seen("game new") > 0; }));
        ASSERT_TRUE(WaitGame());
        EXPECT_EQ(Seen("page new"), 1);
    }
    EXPECT_TRUE(manifestHeldBack) << "the early page was asked for before the manifest was answered";
    EXPECT_EQ(Seen("page old"), 2);
    EXPECT_EQ(Seen("game old"), 1) << "the early page's loadgame did nothing";
    EXPECT_EQ(Seen("shown old"), shownBefore) << "the early page was never shown";
}

INSTANTIATE_TEST_SUITE_P(Cases, LauncherHeldLoginDropped,
                         testing::Values(FreshManifestCase{"AnotherLoginPage", false},
                                         FreshManifestCase{"AnUpdate", true}),
                         [](const testing::TestParamInfo<FreshManifestCase> &info) { return info.param.name; });

} // namespace
