// The real launcher, installed in a temporary HOME, against the demo server on 127.0.0.1,
// watched only as a player or an operator could: the server's request log, the processes
// and their argv, the files, and the windows' titles and mapped state on an X display.
// The demo pages drive themselves in the server's tour mode; F9 and a click into the game
// page go through X11 input.
#include "launcherfixture.h"

#include <QDirIterator>
#include <QThread>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

using namespace e2e;

// A fresh start: the manifest with a random query, the login in the start window and the
// desktop entry; the tour logs in, the game window shows and takes the page's title; the
// page's "ExitGameToLogin" starts a new launcher on the login page and this one ends.
TEST_F(LauncherE2E, FreshStartLoginGameAndBackToLogin)
{
    ASSERT_TRUE(StartServer({"--tour"}));
    ASSERT_TRUE(run.start(installed));

    ASSERT_TRUE(server->waitFor(kManifestRequest));
    ASSERT_TRUE(server->waitFor(kSignatureRequest)) << "the signature is fetched with the manifest";
    ASSERT_TRUE(server->waitFor(kLoginRequest));
    ASSERT_TRUE(WaitVisible(kStartTitle));
    const QString entry = env.path("Desktop/" + kStartTitle + ".desktop");
    ASSERT_TRUE(WaitUntil([&] { return QFileInfo::exists(entry); }));
    EXPECT_TRUE(QString::fromUtf8(TempEnv::ReadFile(entry)).contains(installed));
    EXPECT_TRUE(QFileInfo(entry).isExecutable());
    // The icon lives in the executable; the entry names the copy put where desktops look.
    const QString icon = env.path(".local/share/icons/hicolor/256x256/apps/kestro-qanto.png");
    EXPECT_TRUE(QString::fromUtf8(TempEnv::ReadFile(entry)).contains("Icon=" + icon));
    EXPECT_TRUE(TempEnv::ReadFile(icon).startsWith("\x89PNG"));

    ASSERT_TRUE(server->waitFor(kGameRequest));
    ASSERT_TRUE(WaitVisible(kGameTitle));
    // As a player runs it: an unprivileged user, the engine's helpers in their sandbox.
    const QList<e2e::ProcInfo> helpers = run.helpers();
    ASSERT_FALSE(helpers.isEmpty());
    for (const e2e::ProcInfo &p : helpers) {
        EXPECT_FALSE(p.argv.contains("--no-sandbox")) << p.argv.join(' ').toStdString();
        EXPECT_EQ(p.uid, e2e::ThePlayer().uid);
    }
    for (const e2e::ProcInfo &p : run.launchers())
        EXPECT_EQ(p.uid, e2e::ThePlayer().uid) << p.argv.join(' ').toStdString();
    EXPECT_NE(e2e::ThePlayer().uid, 0u);

    const QStringList backToLogin{"Kestro1.0", "ExitGameToLogin", installed};
    ASSERT_TRUE(WaitLauncher(backToLogin));
    ASSERT_TRUE(server->waitFor(kLoginRequest, 2));
    EXPECT_TRUE(run.waitFirstEnded());
    ASSERT_TRUE(WaitVisible(kStartTitle));
    EXPECT_FALSE(display.visibleTitles().contains(kGameTitle));
    // Qt's main thread is the one with the application object; else the display's events
    // are filtered on another thread's dispatcher, and the global F9 never arrives.
    EXPECT_FALSE(TempEnv::ReadFile(run.outputPath()).contains("QApplication was not created in the main() thread"));
}

// ---- F9 and "WindowReturn", pressed through X11 -------------------------------------------

// An operator's game page of the simplest kind: it names the window and leaves the game
// ("WindowReturn") when the player clicks anywhere in it.
constexpr char kClickToLeavePage[] = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>e2e</title></head>
<body style="margin:0;height:100vh;background:#2e232b">
<script>
function invoke(name, arg) {
  const args = arg === undefined ? '' : '<string>' + arg + '</string>';
  kestro.flashCall('<invoke name="' + name + '" returntype="xml"><arguments>' + args + '</arguments></invoke>');
}
let ready = false;
function onReady() {
  if (ready || !window.kestro) return;
  ready = true;
  invoke('SetTitleText', 'kestro e2e game');
  document.addEventListener('click', () => invoke('WindowReturn'));
}
if (window.kestro) onReady(); else window.addEventListener('kestroready', onReady);
</script></body></html>
)html";

// A game page that asks for the machine's report as soon as it can ("AddUserData") and tells
// the server whether the login's movie data ("Stage3D") came with it.
constexpr char kReportPage[] = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>e2e</title></head><body><script>
window.kestroMovie = {
  GetUserData: (text) => fetch('/game/game.css?report&stage3d=' + (String(text).includes('Stage3D|') ? 1 : 0)),
};
let asked = false;
function onReady() {
  if (asked || !window.kestro) return;
  asked = true;
  kestro.fsCommand('AddUserData', '');
}
if (window.kestro) onReady(); else window.addEventListener('kestroready', onReady);
</script></body></html>
)html";

// The demo site with gamePage in place of the demo game.
QString CopyOfDemoSite(const TempEnv &env, const char *gamePage = kClickToLeavePage)
{
    const QString root = env.path("site");
    QDirIterator it(KESTRO_DEMO_ROOT, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = root + "/" + QDir(KESTRO_DEMO_ROOT).relativeFilePath(file);
        QDir().mkpath(QFileInfo(target).absolutePath());
        QFile::copy(file, target);
    }
    TempEnv::WriteFile(root + "/game/index.html", gamePage);
    return root;
}

// A player who logs in 1 s after the login page has loaded, before the hidden user-info movie
// has spoken: the movie goes on after the start window, and the game's report carries its data.
TEST_F(LauncherE2E, AQuickLoginStillReportsTheMoviesData)
{
    const QString site = CopyOfDemoSite(env, kReportPage);
    QByteArray login = TempEnv::ReadFile(site + "/login/login.js");
    const QByteArray tourLogin = "form.requestSubmit(), 4000)";
    ASSERT_TRUE(login.contains(tourLogin));
    login.replace(tourLogin, "form.requestSubmit(), 1000)");
    TempEnv::WriteFile(site + "/login/login.js", login);
    ASSERT_TRUE(StartServer({"--tour"}, site));
    ASSERT_TRUE(run.start(installed));
    ASSERT_TRUE(server->waitFor(Line(R"(^GET /game/game\.css\?report&)")));
    EXPECT_EQ(server->count(Line(R"(^GET /game/game\.css\?report&stage3d=1 )")), 1) << "the movie's data is in the report";
}

// A kernel that refuses executable memory files (vm.memfd_noexec=2, set in a PID namespace
// of the launcher's own): the window stage opens from a private file, and the login shows.
TEST_F(LauncherE2E, TheLoginShowsWhereExecutableMemoryFilesAreRefused)
{
    if (!e2e::ThePlayer().switchUser)
        GTEST_SKIP() << "a PID namespace of its own needs root";
    if (!QFileInfo::exists("/proc/sys/vm/memfd_noexec"))
        GTEST_SKIP() << "this kernel has no vm.memfd_noexec";
    ASSERT_TRUE(StartServer({}));
    ASSERT_TRUE(run.startUnder("exec unshare --pid --fork --mount-proc --kill-child sh -c "
                               "'echo 2 >/proc/sys/vm/memfd_noexec && exec \"$@\"' sh \"$@\"",
                               installed));
    ASSERT_TRUE(server->waitFor(kLoginRequest));
    EXPECT_TRUE(WaitVisible(kStartTitle));
    const QByteArray output = TempEnv::ReadFile(run.outputPath());
    EXPECT_TRUE(output.contains("the window stage opens from a private file (memfd_create: Permission denied)"))
        << output.right(2000).constData();
    // Nothing is left of the private file.
    QDirIterator it(env.home(), {".rover-stage.*"}, QDir::AllEntries | QDir::Hidden, QDirIterator::Subdirectories);
    EXPECT_FALSE(it.hasNext()) << it.next().toStdString();
}

TEST_F(LauncherE2E, F9HidesAndShowsWhileAnotherWindowHasTheFocusAndWindowReturnEnds)
{
    const QString title = "kestro e2e game";
    ASSERT_TRUE(StartServer({"--tour"}, CopyOfDemoSite(env)));
    ASSERT_TRUE(run.start(installed));
    ASSERT_TRUE(server->waitFor(kGameRequest));
    ASSERT_TRUE(WaitVisible(title));

    // Another program's window takes the focus.
    QProcess other;
    QProcessEnvironment otherEnv = QProcessEnvironment::systemEnvironment();
    otherEnv.insert("DISPLAY", display.name());
    other.setProcessEnvironment(otherEnv);
    other.start("xmessage", {"-title", "e2e other window", "-name", "e2e-other", "another program"});
    ASSERT_TRUE(WaitVisible("e2e other window"));
    display.tool("xdotool", {"search", "--name", "^e2e other window$", "windowfocus", "--sync"});

    struct Step {
        const char *what;
        bool visible;
    };
    for (const Step &step : {Step{"F9 hides", false}, Step{"F9 shows", true}, Step{"F9 hides again", false},
                             Step{"F9 shows again", true}}) {
        SCOPED_TRACE(step.what);
        display.tool("xdotool", {"key", "F9"});
        ASSERT_TRUE(WaitUntil([&] { return display.visibleTitles().contains(title) == step.visible; }));
        EXPECT_FALSE(display.windows("^" + title + "$", false).isEmpty()) << "hidden, not closed";
        if (step.visible) // shown again, the game window has the focus: give it back
            display.tool("xdotool", {"search", "--name", "^e2e other window$", "windowfocus", "--sync"});
    }

    other.kill();
    other.waitForFinished();

    // A click into the page: "WindowReturn" ends the launcher and starts no other. A window
    // shown again takes input only once the engine has its page on screen again, which a
    // loaded machine may delay past the window's mapping: the click is repeated until the
    // launcher ends, each time after the window has been mapped and the last click handled.
    const QStringList ids = display.windows("^" + title + "$", true);
    ASSERT_FALSE(ids.isEmpty());
    bool ended = false;
    for (int attempt = 0; attempt < 20 && !ended; ++attempt) {
        display.tool("xdotool", {"mousemove", "--window", ids.first(), "600", "400", "click", "1"});
        ended = run.waitFirstEnded(5000);
    }
    EXPECT_TRUE(ended);
    EXPECT_TRUE(WaitUntil([&] { return run.launchers().isEmpty(); }));
    EXPECT_EQ(server->count(kLoginRequest), 1);
}


struct UpdateCase {
    const char *name;
    QStringList serverArgs{}; // how the offer is spoiled; none: B as published
    bool homeThroughLink = false;
    const char *installFolder = "opt/kestro games";
};

class LauncherUpdateE2E : public LauncherUpdateBase, public testing::WithParamInterface<UpdateCase> {};

TEST_P(LauncherUpdateE2E, FromAToB)
{
    const UpdateCase &c = GetParam();
    if (c.homeThroughLink) {
        // The player's HOME is a link to the real folder; every path the launcher is given
        // goes through the link, while /proc/self/exe names the real one.
        const QString link = env.path("home-link");
        ASSERT_TRUE(QFile::link(env.home(), link));
        env.set("HOME", link.toUtf8());
        Install(link, c.installFolder);
        ASSERT_NE(QFileInfo(installed).canonicalFilePath(), installed);
    } else {
        Install(env.home(), c.installFolder);
    }
    ASSERT_TRUE(OfferB(c.serverArgs));
    const bool tamper = !c.serverArgs.isEmpty();
    ASSERT_TRUE(run.start(installed));

    ASSERT_TRUE(server->waitFor(kManifestRequest));
    ASSERT_TRUE(server->waitFor(kDownloadRequest)) << "B is fetched with the launcher's user agent";
    if (!tamper) {
        ExpectBRunning(run);
        EXPECT_TRUE(run.waitFirstEnded());
        // The desktop entry names the installed file, never the data folder's copy.
        const QString entry = env.path("Desktop/" + kStartTitle + ".desktop");
        EXPECT_FALSE(QString::fromUtf8(TempEnv::ReadFile(entry)).contains("zavex")) << TempEnv::ReadFile(entry).constData();
        // One download, then every start finds B current.
        EXPECT_EQ(server->count(kDownloadRequest), 1);
        return;
    }

    // A tampered file fails its hash, and a longer one stops at exesize: the launcher says so
    // (a message box over the start window), runs nothing and hands over to nothing.
    ASSERT_TRUE(WaitUntil([&] { return display.visibleDialogsOf(kStartTitle) >= 1; }));
    EXPECT_TRUE(TempEnv::ReadFile(installed) == build) << "A is left as it was";
    EXPECT_FALSE(AnyLauncherWithVerb("StartTempPathFile"));
    EXPECT_FALSE(AnyLauncherWithVerb("StartNewVersion"));
    EXPECT_EQ(server->count(kLoginRequest), 0);
    run.endAll();

    // A still starts: with the offer withdrawn it is current and shows the login.
    ASSERT_TRUE(StartServer({}));
    e2e::LauncherRun again;
    ASSERT_TRUE(again.start(installed));
    ASSERT_TRUE(server->waitFor(kManifestRequest));
    ASSERT_TRUE(server->waitFor(kLoginRequest));
    EXPECT_TRUE(WaitVisible(kStartTitle));
    again.endAll();
}

INSTANTIATE_TEST_SUITE_P(Cases, LauncherUpdateE2E,
                         testing::Values(UpdateCase{.name = "published"},
                                         UpdateCase{.name = "tampered", .serverArgs = {"--tamper"}},
                                         UpdateCase{.name = "longerThanExesize", .serverArgs = {"--append", "3000"}},
                                         UpdateCase{.name = "homeThroughLink", .homeThroughLink = true},
                                         UpdateCase{.name = "quotesInInstallFolder",
                                                    .installFolder = "my \"games\" dir"}),
                         [](const auto &info) { return std::string(info.param.name); });

// Three launchers started 0, 1 and 2 s apart: one downloads and installs, the others wait
// for it and then start the installed B; nothing is downloaded twice at once.
TEST_F(LauncherUpdateBase, ThreeLaunchersAtOnce)
{
    ASSERT_TRUE(OfferB());
    e2e::LauncherRun second, third;
    ASSERT_TRUE(run.start(installed));
    QThread::sleep(1); // the scenario: the player clicks again a second later, and again
    ASSERT_TRUE(second.start(installed));
    QThread::sleep(1);
    ASSERT_TRUE(third.start(installed));

    // Each ends with B: started by the installing launcher, or by one that waited, or found
    // current by one that started after the install.
    ASSERT_TRUE(WaitUntil([&] { return RunsInstalled(run) && RunsInstalled(second) && RunsInstalled(third); }))
        << [&] {
               std::string out;
               for (const e2e::LauncherRun *r : {&second, &third})
                   for (const e2e::ProcInfo &p : r->launchers())
                       out += p.argv.join(' ').toStdString() + " @ " + p.exe.toStdString() + "\n";
               return out;
           }();
    EXPECT_TRUE(server->waitFor(kLoginRequest, 3));
    EXPECT_TRUE(TempEnv::ReadFile(installed) == NewBuild());
    EXPECT_TRUE(QFileInfo(installed).isExecutable());
    EXPECT_LE(server->count(kDownloadRequest), 3);
    EXPECT_TRUE(TempFiles(DataFolder()).isEmpty());
    second.endAll();
    third.endAll();
}

// ---- The cleaner's Flash pass and a replayed older manifest ------------------------------

// Serial 5 is accepted, then the player runs the cleaner's Flash pass from the game window's
// menu, all through X input. The pass deletes the launcher's data but not its update state:
// a replayed serial 3 that offers an older signed build is refused, nothing is downloaded,
// and the installed file stays as it was.
TEST_F(LauncherUpdateBase, TheFlashPassKeepsTheRollbackRefusal)
{
    const QString gameTitle = "kestro e2e game";
    const QString site = CopyOfDemoSite(env);
    ASSERT_TRUE(StartServer({"--tour", "--serial", "5"}, site));
    const int port = server->port();
    ASSERT_TRUE(run.start(installed));
    ASSERT_TRUE(server->waitFor(kTourLoginRequest));
    ASSERT_TRUE(WaitVisible(gameTitle));
    const QString record = DataFolder() + "/version.txt.rec";
    ASSERT_TRUE(TempEnv::ReadFile(record).contains("serial=5"));
    const QString junk = DataFolder() + "/junk.txt";
    TempEnv::WriteFile(junk, "the launcher's own cache");

    // The settings button of the title bar: 29 pixels wide, 162 from the right edge.
    const QStringList games = display.windows("^" + gameTitle + "$", true);
    ASSERT_FALSE(games.isEmpty());
    const QString geometry = display.tool("xdotool", {"getwindowgeometry", "--shell", games.first()});
    const int width = QRegularExpression(R"(WIDTH=(\d+))").match(geometry).captured(1).toInt();
    ASSERT_GT(width, 200) << geometry.toStdString();
    const QString cleanerTitle = QString::fromUtf8("缓存清理工具");
    const QString pid = QString::number(run.firstPid());
    const auto visibleWindows = [&] {
        return display.tool("xdotool", {"search", "--onlyvisible", "--pid", pid}).split('\n', Qt::SkipEmptyParts).size();
    };
    for (int attempt = 0; attempt < 10 && !display.visibleTitles().contains(cleanerTitle); ++attempt) {
        const int before = visibleWindows();
        display.tool("xdotool", {"mousemove", "--window", games.first(), QString::number(width - 148), "9", "click",
                                 "1"});
        // The caption menu, once it is mapped: "刷新 (&F5)", then "清理缓存".
        if (!WaitUntil([&] { return visibleWindows() > before; }, 5000))
            continue;
        display.tool("xdotool", {"key", "Down", "Down", "Return"});
        WaitUntil([&] { return display.visibleTitles().contains(cleanerTitle); }, 5000);
    }
    ASSERT_TRUE(WaitVisible(cleanerTitle));
    const QStringList cleaners = display.windows("^" + cleanerTitle + "$", true);
    ASSERT_FALSE(cleaners.isEmpty());
    // The word, typed into its box; then the start button, which the dialog enables once it
    // has seen the word (Flash ticked, browser not: the dialog's defaults).
    display.tool("xdotool", {"mousemove", "--window", cleaners.first(), "100", "118", "click", "1"});
    display.tool("xdotool", {"type", "--delay", "50", "yes"});
    bool cleaned = false;
    for (int attempt = 0; attempt < 20 && !cleaned; ++attempt) {
        display.tool("xdotool", {"mousemove", "--window", cleaners.first(), "276", "118", "click", "1"});
        cleaned = WaitUntil([&] { return !QFileInfo::exists(junk); }, 3000);
    }
    ASSERT_TRUE(cleaned) << "the Flash pass did not run";
    EXPECT_TRUE(TempEnv::ReadFile(record).contains("serial=5")) << "the update state stays";
    display.tool("xdotool", {"key", "--window", cleaners.first(), "Escape"});
    run.endAll();

    // The replay: serial 3, on the same origin, offering an older signed build.
    QDir().mkpath(env.path("offer"));
    TempEnv::WriteFile(env.path("offer/rover"), build + "\nkestro e2e older build\n");
    ASSERT_TRUE(StartServer(QStringList{"--serial", "3", "--offer-update", env.path("offer/rover"), "--publish-tool",
                                        KESTRO_PUBLISH_PATH},
                            site, port));
    e2e::LauncherRun again;
    ASSERT_TRUE(again.start(installed));
    ASSERT_TRUE(server->waitFor(kManifestRequest));
    // The login page of the accepted serial 5, or the older build's download.
    ASSERT_TRUE(WaitUntil([&] { return server->count(kTourLoginRequest) + server->count(kDownloadRequest) > 0; }));
    EXPECT_EQ(server->count(kDownloadRequest), 0);
    EXPECT_EQ(server->count(kTourLoginRequest), 1);
    EXPECT_EQ(server->count(kPlainLoginRequest), 0);
    EXPECT_TRUE(TempEnv::ReadFile(installed) == build) << "the installed file is unchanged";
    EXPECT_TRUE(TempEnv::ReadFile(record).contains("serial=5"));
    again.endAll();
}

// The build itself carries its serial: A, published stamped with serial 5, starts in a fresh
// data folder (nothing accepted yet) and is offered an older build under serial 3. It takes
// neither (and, with nothing to show, says so and ends); with serial 5 back online it shows
// the login.
TEST_F(LauncherUpdateBase, AStampedBuildRefusesAnOlderManifestInAFreshFolder)
{
    QDir().mkpath(env.path("release"));
    const QString stamped = env.path("release/rover");
    QProcess publish;
    publish.setProcessChannelMode(QProcess::MergedChannels);
    publish.start(KESTRO_PUBLISH_PATH, {"--exe", KESTRO_E2E_ROVER, "--exe-out", stamped, "--key", KESTRO_E2E_KEY,
                                        "--exe-url", "http://127.0.0.1:1/updates/mirelo/qanto/rover", "--serial", "5",
                                        "-o", env.path("release/version.txt")});
    ASSERT_TRUE(publish.waitForFinished(60000));
    ASSERT_EQ(publish.exitCode(), 0) << publish.readAll().constData();
    build = TempEnv::ReadFile(stamped);
    Install(env.home(), "opt/kestro games");
    ASSERT_FALSE(QFileInfo::exists(DataFolder()));

    QDir().mkpath(env.path("offer"));
    TempEnv::WriteFile(env.path("offer/rover"), TempEnv::ReadFile(KESTRO_E2E_ROVER) + "\nkestro e2e older build\n");
    ASSERT_TRUE(StartServer(
        {"--serial", "3", "--offer-update", env.path("offer/rover"), "--publish-tool", KESTRO_PUBLISH_PATH}));
    const int port = server->port();
    ASSERT_TRUE(run.start(installed));
    ASSERT_TRUE(server->waitFor(kManifestRequest));
    ASSERT_TRUE(WaitUntil([&] {
        return QString::fromUtf8(TempEnv::ReadFile(run.outputPath())).contains("than this build's") ||
               server->count(kDownloadRequest) > 0;
    })) << "the refusal is logged";
    // Nothing accepted, so no login page to show: it says so before any window, and ends.
    ASSERT_TRUE(WaitUntil([&] { return display.visibleTitles().contains("rover"); })) << "the message";
    EXPECT_FALSE(display.visibleTitles().contains(kStartTitle));
    ASSERT_TRUE(DismissMessage("rover"));
    EXPECT_TRUE(run.waitFirstEnded());
    EXPECT_EQ(server->count(kDownloadRequest), 0);
    EXPECT_EQ(server->count(kLoginRequest), 0);
    EXPECT_TRUE(TempEnv::ReadFile(installed) == build) << "the installed file is unchanged";
    EXPECT_FALSE(QFileInfo::exists(DataFolder() + "/version.txt.rec"));
    run.endAll();

    ASSERT_TRUE(StartServer({"--serial", "5"}, KESTRO_DEMO_ROOT, port));
    e2e::LauncherRun again;
    ASSERT_TRUE(again.start(installed));
    ASSERT_TRUE(server->waitFor(kPlainLoginRequest));
    EXPECT_TRUE(WaitVisible(kStartTitle));
    EXPECT_TRUE(TempEnv::ReadFile(DataFolder() + "/version.txt.rec").contains("serial=5"));
    again.endAll();
}

// ---- kill -9 at each step of the update -------------------------------------------------

struct KillCase {
    const char *name;
    const char *step; // the launcher stops itself there (KESTRO_TEST_STOP_AT) and is killed
};

class LauncherKillE2E : public LauncherUpdateBase, public testing::WithParamInterface<KillCase> {};

TEST_P(LauncherKillE2E, NextStartReachesLoginOrAWholeUpdate)
{
    ASSERT_TRUE(OfferB());
    env.set("KESTRO_TEST_STOP_AT", GetParam().step);
    ASSERT_TRUE(run.start(installed));
    env.unset("KESTRO_TEST_STOP_AT");
    ASSERT_TRUE(WaitUntil([&] {
        for (const e2e::ProcInfo &p : run.launchers()) {
            if (p.stopped)
                return true;
        }
        return false;
    })) << "the launcher reached " << GetParam().step;
    run.killAll();

    const QByteArray a = Md5(build), b = Md5(NewBuild());
    QByteArray now = Md5(TempEnv::ReadFile(installed));
    EXPECT_TRUE(now == a || now == b) << "neither A nor B: " << now.constData();
    EXPECT_TRUE(QFileInfo(installed).isExecutable());

    // The next plain start.
    e2e::LauncherRun next;
    ASSERT_TRUE(next.start(installed));
    ExpectBRunning(next);
    now = Md5(TempEnv::ReadFile(installed));
    EXPECT_EQ(now, b);
    EXPECT_TRUE(TempFiles(DataFolder()).isEmpty()) << TempFiles(DataFolder()).join(' ').toStdString();
    EXPECT_TRUE(TempFiles(QFileInfo(installed).absolutePath()).isEmpty())
        << TempFiles(QFileInfo(installed).absolutePath()).join(' ').toStdString();
    next.endAll();
}

INSTANTIATE_TEST_SUITE_P(Steps, LauncherKillE2E,
                         testing::Values(KillCase{"DuringTheManifestTransfer", "manifest"},
                                         KillCase{"AtHalfTheDownload", "download-half"},
                                         KillCase{"After100BeforeTheStart", "before-start"},
                                         KillCase{"NewProcessBeforeTheCopy", "before-copy"},
                                         KillCase{"AfterKeepingThePreviousBuild", "after-keep"},
                                         KillCase{"DuringTheCopy", "copy-half"},
                                         KillCase{"AfterTheRename", "after-rename"}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Manifests that must not be taken ------------------------------------------------------

struct RefusedManifestCase {
    const char *name;
    QStringList second; // the second server's manifest, on the same origin as the first
};

class LauncherManifestE2E : public LauncherE2E, public testing::WithParamInterface<RefusedManifestCase> {};

// A first start accepts a manifest (serial 1000, login page without the tour). The second
// start gets one that must be refused: its URLs are never used, no download starts, and
// the launcher shows the login page of the copy it accepted before.
TEST_P(LauncherManifestE2E, TheLastAcceptedCopyStaysInForce)
{
    ASSERT_TRUE(StartServer({"--serial", "1000"}));
    const int port = server->port();
    ASSERT_TRUE(run.start(installed));
    ASSERT_TRUE(server->waitFor(kPlainLoginRequest));
    ASSERT_TRUE(WaitVisible(kStartTitle));
    run.endAll();

    const QByteArray newBuild = build + "\nkestro e2e update\n";
    QDir().mkpath(env.path("offer"));
    TempEnv::WriteFile(env.path("offer/rover"), newBuild);
    ASSERT_TRUE(StartServer(QStringList{"--tour", "--offer-update", env.path("offer/rover"), "--publish-tool",
                                        KESTRO_PUBLISH_PATH} +
                                GetParam().second,
                            KESTRO_DEMO_ROOT, port));
    e2e::LauncherRun again;
    ASSERT_TRUE(again.start(installed));
    ASSERT_TRUE(server->waitFor(kManifestRequest));
    ASSERT_TRUE(server->waitFor(kPlainLoginRequest)) << "the login page of the accepted copy";
    EXPECT_TRUE(WaitVisible(kStartTitle));
    EXPECT_EQ(server->count(kTourLoginRequest), 0);
    EXPECT_EQ(server->count(kPhishRequest), 0);
    EXPECT_EQ(server->count(kDownloadRequest), 0);
    EXPECT_TRUE(TempEnv::ReadFile(installed) == build);
    again.endAll();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LauncherManifestE2E,
    testing::Values(RefusedManifestCase{"signatureDoesNotMatch", {"--serial", "2000", "--tamper-manifest"}},
                    RefusedManifestCase{"olderSerialReplayed", {"--serial", "5"}}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Every update ends, and says how ------------------------------------------------------

class LauncherEndingE2E : public LauncherUpdateBase {
protected:
    // The data folder's update lock can be taken: no launcher holds it.
    bool LockIsFree() const
    {
        const int fd = ::open((DataFolder() + "/update.lock").toUtf8().constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        return free;
    }
};

// The manifest's exeurl names a closed port: the launcher says so (StringId::NetworkBusy)
// within the connect and stall bounds, ends when the player confirms, and leaves the lock
// free and A.
TEST_F(LauncherEndingE2E, AClosedExeUrlPortIsSaidAndTheLauncherEnds)
{
    const QString deadUrl = QString("http://127.0.0.1:%1/updates/mirelo/qanto/rover").arg(kestro::test::DeadPort());
    ASSERT_TRUE(OfferB({"--exe-url", deadUrl}));
    ASSERT_TRUE(run.start(installed));
    ASSERT_TRUE(server->waitFor(kManifestRequest));
    ASSERT_TRUE(WaitUntil([&] { return display.visibleDialogsOf(kStartTitle) >= 1; }, 60000))
        << "a message within 60 s";
    ASSERT_TRUE(DismissMessage());
    EXPECT_TRUE(run.waitFirstEnded());
    EXPECT_TRUE(WaitUntil([&] { return run.launchers().isEmpty(); }));
    EXPECT_TRUE(LockIsFree());
    EXPECT_TRUE(TempEnv::ReadFile(installed) == build);
    EXPECT_EQ(server->count(kLoginRequest), 0);
}

// B served chunked, without a Content-Length, as many CDNs answer: exesize stands in, and
// B installs and runs.
TEST_F(LauncherEndingE2E, ABuildServedChunkedInstallsAndRuns)
{
    ASSERT_TRUE(OfferB({"--chunked"}));
    ASSERT_TRUE(run.start(installed));
    ASSERT_TRUE(server->waitFor(kDownloadRequest));
    ExpectBRunning(run);
    EXPECT_EQ(server->count(kDownloadRequest), 1);
}

// A signed build that ends at once (here a script; a build that misses a library ends the
// same way): it never confirms the hand-over, so the launcher says StringId::UpdateFailed,
// A stays and the lock is free. The next start does not fetch the same build again: it
// shows the login.
TEST_F(LauncherEndingE2E, ABuildThatEndsAtOnceLeavesAAndTheNextStartShowsTheLogin)
{
    const QString offered = env.path("offer/rover");
    QDir().mkpath(env.path("offer"));
    TempEnv::WriteFile(offered, "#!/bin/sh\nexit 0\n");
    ASSERT_TRUE(StartServer({"--serial", "3000", "--offer-update", offered, "--publish-tool", KESTRO_PUBLISH_PATH}));
    ASSERT_TRUE(run.start(installed));
    ASSERT_TRUE(server->waitFor(kDownloadRequest));
    ASSERT_TRUE(WaitUntil([&] { return display.visibleDialogsOf(kStartTitle) >= 1; }));
    EXPECT_TRUE(TempEnv::ReadFile(installed) == build) << "A stays";
    ASSERT_TRUE(DismissMessage());
    EXPECT_TRUE(run.waitFirstEnded());
    EXPECT_TRUE(WaitUntil([&] { return run.launchers().isEmpty(); }));
    EXPECT_TRUE(LockIsFree());
    EXPECT_TRUE(TempEnv::ReadFile(installed) == build);

    e2e::LauncherRun next;
    ASSERT_TRUE(next.start(installed));
    ASSERT_TRUE(server->waitFor(kManifestRequest, 2));
    ASSERT_TRUE(server->waitFor(kLoginRequest));
    EXPECT_TRUE(WaitVisible(kStartTitle));
    EXPECT_EQ(server->count(kDownloadRequest), 1) << "the failed build is not fetched again";
    EXPECT_TRUE(TempEnv::ReadFile(installed) == build);
    next.endAll();
}

// ---- A bad build never strands the player --------------------------------------------------

struct BadBuildCase {
    const char *name;
    const char *tail;   // appended to A: the test hook the build carries; empty: none
    bool otherMachine;  // another architecture's executable: it cannot be executed at all
};

class LauncherBadBuildE2E : public LauncherEndingE2E, public testing::WithParamInterface<BadBuildCase> {};

// A signed build that fails on its trial, at each point of its start: the first start says
// StringId::UpdateFailed and ends, the installed file is A again, the lock is free, and
// the next two starts show A's login without fetching the build again.
TEST_P(LauncherBadBuildE2E, ThePlayersBuildComesBackAndTheBuildIsFetchedOnce)
{
    const BadBuildCase &c = GetParam();
    QByteArray bad = build + c.tail;
    if (c.otherMachine)
        bad[18] = 0x28, bad[19] = 0; // e_machine: 32-bit ARM
    QDir().mkpath(env.path("offer"));
    TempEnv::WriteFile(env.path("offer/rover"), bad);
    ASSERT_TRUE(StartServer({"--serial", "3000", "--offer-update", env.path("offer/rover"), "--publish-tool",
                             KESTRO_PUBLISH_PATH}));
    ASSERT_TRUE(run.start(installed));
    ASSERT_TRUE(server->waitFor(kDownloadRequest));
    ASSERT_TRUE(WaitUntil([&] { return display.visibleDialogsOf(kStartTitle) >= 1; }, 4 * kStepLimitMs))
        << "string 45 over the update window";
    EXPECT_TRUE(TempEnv::ReadFile(installed) == build) << "A is back";
    EXPECT_FALSE(QFileInfo::exists(installed + ".previous"));
    EXPECT_TRUE(QFileInfo(installed).isExecutable());
    ASSERT_TRUE(DismissMessage());
    EXPECT_TRUE(run.waitFirstEnded());
    EXPECT_TRUE(WaitUntil([&] { return run.launchers().isEmpty(); }));
    EXPECT_TRUE(LockIsFree());

    for (int start = 2; start <= 3; ++start) {
        SCOPED_TRACE(start);
        e2e::LauncherRun next;
        ASSERT_TRUE(next.start(installed));
        ASSERT_TRUE(server->waitFor(kLoginRequest, start - 1));
        EXPECT_TRUE(WaitVisible(kStartTitle));
        EXPECT_EQ(server->count(kDownloadRequest), 1) << "the failed build is not fetched again";
        EXPECT_TRUE(TempEnv::ReadFile(installed) == build);
        next.endAll();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Builds, LauncherBadBuildE2E,
    testing::Values(BadBuildCase{"diesBeforeItsApplicationObject", "\nkestro-test-die-at=main\n", false},
                    BadBuildCase{"diesBuildingItsStartWindow", "\nkestro-test-die-at=start-window\n", false},
                    BadBuildCase{"diesOnceItsLoginPageHasLoaded", "\nkestro-test-die-at=login-loaded\n", false},
                    BadBuildCase{"cannotBeExecuted", "\nkestro e2e other machine\n", true},
                    BadBuildCase{"hangsWithoutConfirming", "\nkestro-test-hang-at=main\n", false}),
    [](const auto &info) { return std::string(info.param.name); });

// A was killed while it waited for the proof, and the new build then died on its trial: the
// next start puts A back before anything of the new build runs, and A's login shows.
TEST_F(LauncherEndingE2E, ADeadTrialIsUndoneByTheNextStart)
{
    QDir().mkpath(env.path("offer"));
    TempEnv::WriteFile(env.path("offer/rover"), build + "\nkestro-test-die-at=login-loaded\n");
    ASSERT_TRUE(StartServer({"--serial", "3000", "--offer-update", env.path("offer/rover"), "--publish-tool",
                             KESTRO_PUBLISH_PATH}));
    ASSERT_TRUE(run.start(installed));
    ASSERT_TRUE(server->waitFor(kDownloadRequest));
    // The new build installed and on its trial: A is killed before it can hear anything.
    ASSERT_TRUE(WaitUntil([&] { return QFileInfo::exists(installed + ".previous") && AnyLauncherWithVerb("StartNewVersion"); }));
    ::kill(run.firstPid(), SIGKILL);
    ASSERT_TRUE(server->waitFor(kLoginRequest)) << "the new build's login page loads, and it dies";
    ASSERT_TRUE(WaitUntil([&] { return run.launchers().isEmpty(); }));
    EXPECT_FALSE(TempEnv::ReadFile(installed) == build) << "the new build is still installed";

    e2e::LauncherRun next;
    ASSERT_TRUE(next.start(installed));
    ASSERT_TRUE(server->waitFor(kLoginRequest, 2));
    EXPECT_TRUE(WaitVisible(kStartTitle));
    EXPECT_TRUE(TempEnv::ReadFile(installed) == build) << "A is back";
    EXPECT_FALSE(QFileInfo::exists(installed + ".previous"));
    EXPECT_EQ(server->count(kDownloadRequest), 1);
    next.endAll();
}

// A first start (nothing accepted before) while the update server refuses connections:
// there is no login page to show, so the launcher says StringId::NetworkBusy and ends.
TEST_F(LauncherEndingE2E, AFirstStartWithoutAServerSaysSo)
{
    env.set("KESTRO_UPDATE_BASE_URL",
            QString("http://127.0.0.1:%1/updates/mirelo/").arg(kestro::test::DeadPort()).toUtf8());
    ASSERT_TRUE(run.start(installed));
    // The box comes before any window of the launcher, captioned with the executable's name.
    ASSERT_TRUE(WaitUntil([&] { return display.visibleTitles().contains("rover"); }, 30000)) << "a message within 30 s";
    EXPECT_FALSE(display.visibleTitles().contains(kStartTitle));
    ASSERT_TRUE(DismissMessage("rover"));
    EXPECT_TRUE(run.waitFirstEnded());
}

} // namespace
