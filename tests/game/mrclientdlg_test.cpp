// The game window under Xvfb with the real web engine, a game page served from 127.0.0.1
// and the argv recorder standing in for the launcher that refresh and exit start.
#include "base/controlid.h"
#include "base/gamekestroapp.h"
#include "flash/externalinterface.h"
#include "frame/captionmenu.h"
#include "game/mrclientdlg.h"
#include "host/webbrowser2.h"
#include "support/gui.h"
#include "support/localserver.h"
#include "support/tempenv.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <gtest/gtest.h>

#include <memory>
#include <thread>

using namespace kestro;
using namespace kestro::test;

namespace {

// Served as /game.html and used in place of the game. It gives the window four movie functions
// that only record their call names in window.calls, and it records key names and mouse buttons,
// with a context menu as 'menu', in window.keys and window.buttons, so tests can read back through
// Page(...) what reached the page. The page never defines window.kestro itself, so the tests treat
// `typeof window.kestro == "object"` as the sign that the window's bridge is in place.
const char kGamePage[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>game</title>
<style>
  html, body { margin: 0; height: 100%; font-family: "Noto Sans CJK SC", sans-serif; color: #f3e6c4; }
  body { background: radial-gradient(circle at 30% 20%, #3b5b7a, #0d1622 70%); overflow: hidden; }
  .hud { position: absolute; left: 24px; top: 20px; font-size: 22px; letter-spacing: 2px; }
  .panel { position: absolute; right: 40px; bottom: 40px; width: 280px; padding: 16px 20px;
           background: rgba(10, 16, 26, .7); border: 1px solid #b08a3e; border-radius: 6px; }
  .bar { height: 10px; background: #2a3442; margin: 8px 0; } .bar i { display: block; height: 100%; background: #c9a14a; }
</style></head>
<body>
<div class="hud">岚歌 · 第 1 服 · 星弦城</div>
<div class="panel">角色 Lv.42<div class="bar"><i style="width:72%"></i></div>经验 72%
<div class="bar"><i style="width:35%"></i></div>体力 35%</div>
<script>
  window.calls = []; window.keys = []; window.buttons = [];
  window.kestroMovie = {
    SetSoundOn() { calls.push('SetSoundOn'); }, SetSoundOff() { calls.push('SetSoundOff'); },
    PopSetPanel() { calls.push('PopSetPanel'); }, GetUserData(text) { calls.push('GetUserData:' + text); }
  };
  document.addEventListener('keydown', e => keys.push(e.key));
  document.addEventListener('mousedown', e => buttons.push(e.button));
  document.addEventListener('contextmenu', e => buttons.push('menu'));
</script></body></html>)";

QString Json(const QString &text)
{
    // Turns text into a quoted script literal with its quotes and backslashes escaped. A
    // one-element array compacts to ["..."], and mid(1).chopped(1) drops the brackets. For
    // example, a"b becomes ["a\"b"], which becomes "a\"b", ready to paste into a call such as
    // kestro.flashCall(...).
    return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

// Answers every confirmation box that opens with one button, and counts them.
class BoxAnswerer {
public:
    // Polls every 30 ms for the active modal widget. A message box's exec() runs a nested event
    // loop, so the timer still fires while the test is blocked inside close(), a key press or an
    // action trigger. The box is therefore answered from within that call, and the call has
    // returned by the time the test checks the counts. Only boxes opened while this object lives
    // are answered.
    explicit BoxAnswerer(QMessageBox::StandardButton answer) : m_answer(answer)
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            ++shown;
            texts << box->windowTitle() + "|" + box->text();
            // A box without the chosen button stays open and is counted again on each tick, so
            // `shown` is exact only when the button exists and the click closes the box.
            if (QAbstractButton *b = box->button(m_answer))
                b->click();
        });
        m_timer.start(30);
    }
    // One count for each tick that found a visible box. A box normally counts once, because the
    // click closes it before the next tick.
    int shown = 0;
    // Each entry is "title|text", so a test can check the question that was asked as well as how
    // many times.
    QStringList texts;

private:
    QMessageBox::StandardButton m_answer;
    // Owned by the answerer, so the polling stops when the answerer goes out of scope. This is how
    // each test limits answering to its own block.
    QTimer m_timer;
};

class ClientWindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        // KESTRO_ARGV_LOG tells the argv recorder where to write. Tests read this file to see
        // which arguments refresh and exit started the launcher with, and an absent file means
        // nothing was started.
        argvLog = env.path("argv.log");
        env.set("KESTRO_ARGV_LOG", argvLog.toUtf8());
        server.page("/game.html", kGamePage);
    }
    void TearDown() override
    {
        // The window goes first because it holds a reference to `app`. The short wait lets its
        // deferred deletions and queued events run before the next test starts.
        window.reset();
        QTest::qWait(50);
    }
    // Shows the window (not modally, so other windows can take the focus) with its page ready.
    CMRClientDlg &Open()
    {
        // The window gets the recorder as its executable, so any refresh or exit starts the
        // recorder instead of a real launcher.
        window = std::make_unique<CMRClientDlg>(app, server.url("/game.html"));
        window->executablePath = ArgvRecorderPath();
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // Waiting only for the window to be exposed is not enough. The page must also be loaded
        // with the bridge in place before scripts or commands can be checked.
        EXPECT_TRUE(QTest::qWaitFor([&] { return RunScript(page(), "typeof window.kestro").toString() == "object"; },
                                    kPageWaitMs));
        return *window;
    }
    QWebEnginePage *page() const { return window->gameBrowser->page(); }
    QVariant Page(const QString &script) { return RunScript(page(), script); }
    // The focus proxy is the widget that receives real key and mouse events for the web view, so
    // input is sent there rather than to the view.
    QWidget *PageInput() const { return window->gameBrowser->focusProxy(); }

    TempEnv env;
    QString argvLog;
    LocalServer server;
    CGameKestroApp app;
    // Members are destroyed in reverse order: the window first, then the app it refers to, the
    // server it loaded from, and last the temporary environment.
    std::unique_ptr<CMRClientDlg> window;
};

TEST_F(ClientWindowTest, MaximisedOnTheSizeRuleAndNeverSmallerThanTheMinimum)
{
    CMRClientDlg &w = Open();
    // The expected geometry assumes a 1920x1080 screen, so any other screen stops the test here
    // rather than failing the numbers below.
    ASSERT_EQ(QGuiApplication::primaryScreen()->geometry().size(), QSize(1920, 1080))
        << "run under xvfb-run -s '-screen 0 1920x1080x24'";
    // On that screen the 1500x900 window is centred: (1920-1500)/2 = 210 and (1080-900)/2 = 90.
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.geometry() == QRect(210, 90, 1500, 900); }, 5000))
        << w.geometry().x() << "," << w.geometry().y() << " " << w.width() << "x" << w.height();
    EXPECT_EQ(w.minimumSize(), QSize(1004, 630));
    EXPECT_EQ(w.maximumSize(), QSize(1500, 900));
    EXPECT_EQ(w.gameBrowser->geometry(), w.clientArea()->rect());
    EXPECT_EQ(w.findChild<QWidget *>(ObjectName(ControlId::ClientMovie))->geometry().size(), QSize(170, 98));
    EXPECT_EQ(w.gameBrowser->objectName(), ObjectName(ControlId::GameBrowser));

    w.showNormal();
    // Resizing to 800x500 is below the 1004x630 minimum, so the size is clamped up. The browser
    // must still fill the client area afterwards.
    w.resize(800, 500); // dragging smaller stops at the minimum
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.size() == QSize(1004, 630); }, 5000)) << w.width() << "x" << w.height();
    EXPECT_EQ(w.gameBrowser->geometry(), w.clientArea()->rect());
}

TEST_F(ClientWindowTest, F9HidesAndRestoresWhileAnotherWindowHasTheFocus)
{
    CMRClientDlg &w = Open();
    ASSERT_TRUE(w.hasGlobalHotKey());
    QWidget other;
    other.setWindowTitle("other");
    other.setGeometry(50, 50, 300, 200);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &other; }, 5000));

    for (bool hiddenAfter : {true, false}) {
        // xdotool sends a real key event through the X server while another window has the focus,
        // so F9 can reach the game window only through its global grab. The first press hides the
        // window and the second restores it, and `hidden` follows each step.
        ASSERT_EQ(QProcess::execute("xdotool", {"key", "F9"}), 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return w.isVisible() == !hiddenAfter; }, 10000)) << hiddenAfter;
        EXPECT_EQ(w.hidden, hiddenAfter);
    }
}

// Another program can take F9 only once the game window has gone.
TEST_F(ClientWindowTest, F9IsGivenBackWhenTheWindowEnds)
{
    // Starts f9_holder and reads its first line. "busy" means the grab failed and the process ends
    // on its own. "ready" means it holds F9 until killed, so the process is returned to keep it
    // alive and clean it up.
    auto tryHolding = [] {
        auto holder = std::make_unique<QProcess>();
        holder->start(qEnvironmentVariable("KESTRO_TEST_BINARY_DIR") + "/tests/game/f9_holder", {});
        EXPECT_TRUE(holder->waitForReadyRead(10000));
        return std::make_pair(QString::fromLatin1(holder->readAll().trimmed()), std::move(holder));
    };
    Open();
    ASSERT_TRUE(window->hasGlobalHotKey());
    auto [whileOpen, first] = tryHolding();
    // While the window lives its grab covers every modifier combination, so the holder cannot take
    // F9.
    EXPECT_EQ(whileOpen, "busy");
    first->waitForFinished(5000);

    // Closing asks for confirmation. Answering Yes lets the close go through, and destroying the
    // window must release the grab for the next holder to get "ready".
    BoxAnswerer answerer(QMessageBox::Yes);
    window->close();
    window.reset();
    auto [afterwards, second] = tryHolding();
    EXPECT_EQ(afterwards, "ready");
    // A holder that got F9 waits forever, so it has to be killed.
    second->kill();
    second->waitForFinished(5000);
}

TEST_F(ClientWindowTest, ToggleAndSoundMessages)
{
    // Sound on means hiding sends SetSoundOff and showing sends SetSoundOn. Sound off means
    // neither is sent. afterShow includes the hide call because the spy keeps every emission.
    const struct {
        const char *label;
        bool soundOn;
        QStringList afterHide;
        QStringList afterShow;
    } cases[] = {
        {"soundOn", true, {"SetSoundOff"}, {"SetSoundOff", "SetSoundOn"}},
        {"soundOff", false, {}, {}},
    };
    for (const auto &c : cases) {
        CMRClientDlg &w = Open();
        w.soundOn = c.soundOn;
        // Each emission's first argument is a request string, and ParseRequest picks out only the
        // function name for comparison.
        QSignalSpy calls(&w, &CMRClientDlg::movieCallIssued);
        auto names = [&] {
            QStringList out;
            for (const auto &args : calls) {
                QString name;
                QStringList ignored;
                ExternalInterface::ParseRequest(args.at(0).toString(), &name, &ignored);
                out << name;
            }
            return out;
        };
        // The signal is emitted directly, so this works without a tray host running.
        emit w.trayNotify(kestro::ui::MousePress::Left); // the tray icon's left press
        EXPECT_FALSE(w.isVisible()) << c.label;
        EXPECT_EQ(names(), c.afterHide) << c.label;
        EXPECT_EQ(w.soundOn, c.soundOn) << c.label; // hiding pauses, it does not switch off
        emit w.trayNotify(kestro::ui::MousePress::Left);
        EXPECT_TRUE(w.isVisible()) << c.label;
        EXPECT_EQ(names(), c.afterShow) << c.label;
        // Showing again also activates the window, not just maps it.
        EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &w; }, 5000)) << c.label;
        // The page that plays the game heard the same calls.
        EXPECT_TRUE(QTest::qWaitFor([&] { return Page("calls.join(',')").toString() == c.afterShow.join(','); }, 10000))
            << c.label << " " << Page("calls.join(',')").toString().toStdString();
        // Each case needs a fresh window, because the next Open replaces the pointer and the spy
        // must start empty.
        window.reset();
    }
}

TEST_F(ClientWindowTest, F5AsksOnceAndRefreshesOnYes)
{
    const struct {
        QMessageBox::StandardButton answer;
        bool refreshed;
    } cases[] = {{QMessageBox::No, false}, {QMessageBox::Yes, true}};
    for (const auto &c : cases) {
        // The log is removed first so that a file left by an earlier case cannot satisfy a check
        // in this one.
        QFile::remove(argvLog);
        CMRClientDlg &w = Open();
        QSignalSpy finished(&w, &QDialog::finished);
        BoxAnswerer answerer(c.answer);
        PageInput()->setFocus();
        // keyClick sends both press and release. The check below catches a second question if
        // release were also treated as F5.
        QTest::keyClick(PageInput(), Qt::Key_F5); // down and up: one question
        ASSERT_TRUE(QTest::qWaitFor([&] { return answerer.shown >= 1; }, 10000));
        // After the first box, the extra 300 ms gives time for a second box to appear if one were
        // going to.
        QTest::qWait(300);
        EXPECT_EQ(answerer.shown, 1);
        EXPECT_EQ(answerer.texts.value(0), QString::fromUtf8("是否退出游戏？|此操作将退出游戏，您是想："));
        if (c.refreshed) {
            // With Yes the recorder is started with the window's own path and "refresh", and the
            // dialog finishes and hides. With No nothing is started and the window stays up.
            EXPECT_EQ(WaitForArgvLog(argvLog), QStringList({"Kestro1.0", "refresh", ArgvRecorderPath()}));
            EXPECT_EQ(finished.count(), 1);
            EXPECT_FALSE(w.isVisible());
        } else {
            EXPECT_FALSE(QFile::exists(argvLog));
            EXPECT_EQ(finished.count(), 0);
            EXPECT_TRUE(w.isVisible());
        }
        window.reset();
    }
}

TEST_F(ClientWindowTest, MovieCommandsFromThePage)
{
    const QString launcher = ArgvRecorderPath();
    const struct {
        const char *label;
        QString request;
        // The -1 and empty values mean "expect the state Open leaves": the title "Client", no menu
        // line, the ticking clock, and sound on.
        QString title;    // empty: unchanged ("Client")
        QString menuLine; // expected extraMenuLine
        int clock;        // -1: unchanged
        int soundOn;      // -1: unchanged
        bool quits;
        QStringList started; // argv of a started launcher
    } cases[] = {
        {"title",
         ExternalInterface::MovieCallRequest("SetTitleText", {QString::fromUtf8("岚歌 - 一服")}),
         QString::fromUtf8("岚歌 - 一服"),
         "",
         -1,
         -1,
         false,
         {}},
        {"titleNamingExit",
         ExternalInterface::MovieCallRequest("SetTitleText", {"ExitGameToLogin"}),
         "",
         "",
         -1,
         -1,
         true,
         {"Kestro1.0", "ExitGameToLogin", launcher}},
        {"version",
         ExternalInterface::MovieCallRequest("SetVerText", {"1.0.3"}),
         "",
         QString::fromUtf8("游戏版本1.0.3"),
         -1,
         -1,
         false,
         {}},
        // Ahead of any local time of day, so the clock's own tick keeps it.
        {"clock", ExternalInterface::MovieCallRequest("SyncDesktopTimer", {"90000"}), "", "", 90000, -1, false, {}},
        {"soundOff", ExternalInterface::MovieCallRequest("SetSoundBtnOff", {}), "", "", -1, 0, false, {}},
        {"windowReturn", ExternalInterface::MovieCallRequest("WindowReturn", {}), "", "", -1, -1, true, {}},
        {"isDesktopWins",
         ExternalInterface::MovieCallRequest("IsDesktop", {"WindowReturn"}),
         "",
         "",
         -1,
         -1,
         false,
         {}},
        {"addUserDataIsNoFlashCall", ExternalInterface::MovieCallRequest("AddUserData", {}), "", "", -1, -1, false, {}},
    };
    for (const auto &c : cases) {
        QFile::remove(argvLog);
        // Each case builds a fresh app, so quit requests and app state from one case cannot show
        // up in the next.
        CGameKestroApp fresh;
        window = std::make_unique<CMRClientDlg>(fresh, server.url("/game.html"));
        window->executablePath = launcher;
        window->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return Page("typeof window.kestro").toString() == "object"; }, kPageWaitMs))
            << c.label;
        CMRClientDlg &w = *window;
        // Sound is set on here so that the SetSoundBtnOff case has a change to show.
        w.soundOn = true;
        const int clockBefore = w.clockSeconds;
        QSignalSpy quit(&fresh.quitRequest(), &QuitRequest::posted);
        // Json quotes the request, so its markup and quotes arrive as one string argument instead
        // of breaking the script.
        Page("kestro.flashCall(" + Json(c.request) + ")");
        // The bridge keeps the order: once the report asked for next is back in the page,
        // the command has been handled.
        Page("kestro.fsCommand('AddUserData', '')");
        ASSERT_TRUE(QTest::qWaitFor([&] { return Page("calls.length").toInt() == 1; }, 10000)) << c.label;
        QTest::qWait(50); // the quit request is posted, i.e. queued once more
        EXPECT_EQ(quit.count(), c.quits ? 1 : 0) << c.label;
        EXPECT_EQ(w.windowTitle(), c.title.isEmpty() ? QString("Client") : c.title) << c.label;
        EXPECT_EQ(w.extraMenuLine, c.menuLine) << c.label;
        if (c.clock >= 0) {
            EXPECT_EQ(w.clockSeconds, c.clock) << c.label;
        } else {
            EXPECT_GE(w.clockSeconds, clockBefore) << c.label; // the local time of day, ticking on
        }
        // -1 expects the value set above (true). Otherwise 1 expects true and 0 expects false.
        EXPECT_EQ(w.soundOn, c.soundOn < 0 ? true : c.soundOn == 1) << c.label;
        if (c.started.isEmpty()) {
            EXPECT_FALSE(QFile::exists(argvLog)) << c.label;
        } else {
            EXPECT_EQ(WaitForArgvLog(argvLog), c.started) << c.label;
        }
        window.reset();
    }
}

TEST_F(ClientWindowTest, ClockTakesTheSyncedValueAtOnce)
{
    CMRClientDlg &w = Open();
    const struct {
        const char *argument;
        int seconds;
    } cases[] = {{"36000", 36000}, {"abc", 0}, {"  -5x", -5}, {"99999999999", 2147483647}};
    for (const auto &c : cases) {
        // Handled synchronously: the value is there before the next tick of the clock.
        w.OnFlashCall(ExternalInterface::MovieCallRequest("SyncDesktopTimer", {c.argument}));
        EXPECT_EQ(w.clockSeconds, c.seconds) << c.argument;
    }
}

TEST_F(ClientWindowTest, UserDataReportGoesBackToThePageAsData)
{
    // The user data holds quotes, a closing parenthesis, a semicolon, a comment mark and a
    // backslash. Seeing it verbatim in GetUserData shows it reached the page as an argument and
    // was not run as script.
    app.userData = QString::fromUtf8("abc'\");alert(1);//\\");
    Open();
    // A lower-case name and a name with a trailing space must not start the report.
    Page("kestro.fsCommand('addUserData', ''); kestro.fsCommand('AddUserData ', '')");
    // The correct name starts exactly one report. Its argument is not used.
    Page("kestro.fsCommand('AddUserData', 'ignored')");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Page("calls.length").toInt() >= 1; }, 10000));
    // The extra wait gives time for any second report to arrive before the count is checked.
    QTest::qWait(300);
    const QStringList calls = Page("calls").toStringList();
    ASSERT_EQ(calls.size(), 1);
    // The report arrives as fields joined by "|": Stage3D, then the user data, then NoteBook and
    // the fields after it, with a Memory field somewhere among them.
    EXPECT_TRUE(calls[0].startsWith("GetUserData:Stage3D|" + app.userData + "|NoteBook|")) << calls[0].toStdString();
    EXPECT_TRUE(calls[0].contains("|Memory|")) << calls[0].toStdString();
}

TEST_F(ClientWindowTest, OnlyTheGameOriginReachesTheBridge)
{
    CMRClientDlg &w = Open();
    QSignalSpy loaded(w.gameBrowser, &QWebEngineView::loadFinished);
    QString other = server.url("/game.html");
    other.replace("127.0.0.1", "localhost"); // same page, another origin
    w.gameBrowser->Navigate2(other);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return loaded.count() > 0 && page()->url().host() == "localhost"; }, kPageWaitMs));
    // The extra wait gives time for a late bridge to appear before the test concludes it is
    // absent.
    QTest::qWait(500);
    ASSERT_EQ(Page("typeof window.calls").toString(), "object"); // the game page itself, not an error page
    EXPECT_EQ(Page("typeof window.kestro").toString(), "undefined");
}

TEST_F(ClientWindowTest, AGameUrlThatIsNoWebAddressIsNotLoaded)
{
    TempEnv::WriteFile(env.path("local.html"), "<title>local</title><script>window.calls = []</script>");
    // A file URL is refused. After a second the page shows neither the file scheme nor the file's
    // title.
    window = std::make_unique<CMRClientDlg>(app, "file://" + env.path("local.html"));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QTest::qWait(1000);
    EXPECT_NE(page()->url().scheme(), "file");
    EXPECT_NE(page()->title(), "local");
}

TEST_F(ClientWindowTest, ClosingAsksAndExitDoesNot)
{
    const struct {
        QMessageBox::StandardButton answer;
        bool ends;
    } cases[] = {{QMessageBox::No, false}, {QMessageBox::Yes, true}};
    for (const auto &c : cases) {
        CMRClientDlg &w = Open();
        QSignalSpy finished(&w, &QDialog::finished);
        BoxAnswerer answerer(c.answer);
        // The answerer clicks from inside the box's own loop, so by the time close() returns, the
        // box has been counted and answered.
        w.close(); // the close button, Alt+F4 and the window manager's close all arrive as this
        EXPECT_EQ(answerer.shown, 1);
        EXPECT_EQ(finished.count(), c.ends ? 1 : 0);
        EXPECT_EQ(w.isVisible(), !c.ends);
        window.reset();
    }

    CMRClientDlg &w = Open();
    BoxAnswerer answerer(QMessageBox::No);
    QSignalSpy quit(&app.quitRequest(), &QuitRequest::posted);
    // The tray actions are found by their numeric object names. The exit action posts a quit
    // request without asking, so no box must appear.
    QAction *exit = w.trayMenu()->findChild<QAction *>("32778");
    ASSERT_NE(exit, nullptr);
    EXPECT_EQ(exit->text(), QString::fromUtf8("退出"));
    exit->trigger();
    EXPECT_TRUE(QTest::qWaitFor([&] { return quit.count() == 1; }, 5000));
    EXPECT_EQ(answerer.shown, 0);
}

TEST_F(ClientWindowTest, TrayMenuItemsInOrder)
{
    CMRClientDlg &w = Open();
    QStringList items;
    for (QAction *a : w.trayMenu()->actions())
        items << (a->isSeparator() ? QString("-") : a->objectName() + " " + a->text());
    EXPECT_EQ(items, QStringList({QString::fromUtf8("32772 刷新 (&F5)"), QString::fromUtf8("32774 隐藏/恢复 (&F9)"),
                                  QString::fromUtf8("32775 清理缓存"), "-", QString::fromUtf8("32777 Flash 设置"),
                                  QString::fromUtf8("32778 退出")}));
    // "清理缓存" runs the cleaner modally over the window; Escape ends it without cleaning.
    bool sawCleaner = false;
    // This fires inside the cleaner's modal loop, which the trigger below starts. It checks that
    // the cleaner is modal and parented to the window, then closes it with Escape so that
    // trigger() returns.
    QTimer::singleShot(500, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        sawCleaner = modal && modal->objectName() == ObjectName(ControlId::CacheCleaner) && modal->parentWidget() == &w;
        if (modal)
            QTest::keyClick(modal, Qt::Key_Escape);
    });
    w.trayMenu()->findChild<QAction *>("32775")->trigger();
    EXPECT_TRUE(sawCleaner);
    EXPECT_TRUE(w.isVisible());

    QSignalSpy calls(&w, &CMRClientDlg::movieCallIssued);
    // The Flash settings action only sends PopSetPanel to the movie and leaves the window up.
    w.trayMenu()->findChild<QAction *>("32777")->trigger();
    ASSERT_EQ(calls.count(), 1);
    EXPECT_EQ(calls.at(0).at(0).toString(), ExternalInterface::CallMovieRequest("PopSetPanel"));
    EXPECT_TRUE(w.isVisible());
}

TEST_F(ClientWindowTest, RightPressesStopAndEnterEscapeReachThePage)
{
    CMRClientDlg &w = Open();
    QSignalSpy finished(&w, &QDialog::finished);
    const QPoint middle = PageInput()->rect().center();
    QTest::mouseClick(PageInput(), Qt::RightButton, {}, middle);
    QTest::mouseClick(PageInput(), Qt::LeftButton, {}, middle);
    PageInput()->setFocus();
    QTest::keyClick(PageInput(), Qt::Key_Return);
    QTest::keyClick(PageInput(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Page("keys.length").toInt() >= 2; }, 10000));
    // Only the left press reached the page as button 0. The right press produced neither button 2
    // nor a context menu.
    EXPECT_EQ(Page("buttons.join(',')").toString(), "0");
    EXPECT_EQ(Page("keys.join(',')").toString(), "Enter,Escape");
    // Return and Escape go to the page as keys, and the dialog neither accepts nor rejects, which
    // a QDialog would otherwise do on these keys.
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(finished.count(), 0);
}

// Without a tray and with F9 held by another program nothing could bring a hidden window
// back: hiding minimises instead, and the window says so once.
TEST_F(ClientWindowTest, HidingNeverStrandsTheWindow)
{
    // The holder takes F9 before the window opens, so the window's own grab fails. With no tray
    // host running, this window has no way to be brought back from hidden.
    QProcess holder;
    holder.start(qEnvironmentVariable("KESTRO_TEST_BINARY_DIR") + "/tests/game/f9_holder", {});
    ASSERT_TRUE(holder.waitForReadyRead(10000)) << "f9_holder did not start";
    ASSERT_EQ(holder.readAll().trimmed(), "ready");

    CMRClientDlg &w = Open();
    ASSERT_FALSE(w.hasTrayIcon()) << "no tray host runs in this test";
    EXPECT_FALSE(w.hasGlobalHotKey());
    QSignalSpy hint(&w, &CMRClientDlg::restoreHintShown);
    QSignalSpy calls(&w, &CMRClientDlg::movieCallIssued);
    for (int round = 0; round < 2; ++round) {
        BoxAnswerer answerer(QMessageBox::Ok);
        // Here toggling minimises instead of hiding. The hint box appears only in round 0, and
        // Restore brings the window back each round.
        w.onCommand(kestro::ui::kCmdToggleHide);
        EXPECT_TRUE(QTest::qWaitFor([&] { return w.isMinimized(); }, 5000)) << round;
        EXPECT_FALSE(w.hidden);
        EXPECT_EQ(answerer.shown, round == 0 ? 1 : 0) << round;
        w.sysCommand(CColorTitleDlg::Command::Restore);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !w.isMinimized() && w.isVisible(); }, 5000)) << round;
    }
    EXPECT_EQ(hint.count(), 1);
    // Two rounds, each with one SetSoundOff and one SetSoundOn, make 4.
    EXPECT_EQ(calls.count(), 4); // sound off and on around each minimise, by the title bar's rule

    holder.kill();
    holder.waitForFinished(5000);
}

// With a tray host the icon brings the window back, so hiding hides even when F9 is taken.
TEST_F(ClientWindowTest, TrayIconKeepsHidingWhenF9IsTaken)
{
    QProcess holder;
    holder.start(qEnvironmentVariable("KESTRO_TEST_BINARY_DIR") + "/tests/game/f9_holder", {});
    ASSERT_TRUE(holder.waitForReadyRead(10000));
    QProcess trayer;
    // trayer provides a system tray. The test waits until Qt reports a tray is available before
    // opening the window, so the window gets its icon.
    trayer.start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120", "--height",
                            "24", "--SetDockType", "false"});
    ASSERT_TRUE(trayer.waitForStarted(5000)) << "trayer is installed by scripts/setup";
    ASSERT_TRUE(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000));

    CMRClientDlg &w = Open();
    ASSERT_TRUE(w.hasTrayIcon());
    EXPECT_FALSE(w.hasGlobalHotKey());
    QSignalSpy hint(&w, &CMRClientDlg::restoreHintShown);
    emit w.trayNotify(kestro::ui::MousePress::Left);
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(w.hidden);
    emit w.trayNotify(kestro::ui::MousePress::Left);
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(hint.count(), 0);

    // A right press opens the tray menu at the pointer.
    bool menuShown = false;
    // menuShown is read only after the emit returns, so this timer has to fire while the menu is
    // up. Closing the menu here lets the emit return.
    QTimer::singleShot(300, [&] {
        menuShown = QApplication::activePopupWidget() == w.trayMenu();
        w.trayMenu()->close();
    });
    emit w.trayNotify(kestro::ui::MousePress::Right);
    EXPECT_TRUE(menuShown);

    // The window, and with it its tray icon, goes before the tray host and the holder are stopped.
    window.reset();
    trayer.terminate();
    trayer.waitForFinished(5000);
    holder.kill();
    holder.waitForFinished(5000);
}

TEST_F(ClientWindowTest, Screenshot)
{
    if (test::ScreenshotDir().isEmpty())
        GTEST_SKIP() << "set KESTRO_SCREENSHOT_DIR to write the pictures";
    CMRClientDlg &w = Open();
    // The title is set through a raw invoke request, as the movie would send it.
    Page("kestro.flashCall('<invoke name=\"SetTitleText\" returntype=\"xml\"><arguments><string>岚歌 · "
         "星弦城</string></arguments></invoke>')");
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.windowTitle() != "Client"; }, 10000));
    QTest::qWait(1500);
    // This grabs the window's area of the screen, so the picture includes what the window manager
    // draws around the client area.
    const QImage shot = w.screen()->grabWindow(0, w.x(), w.y(), w.width(), w.height()).toImage();
    test::SaveScreenshot(shot, "client-window.png");
}

} // namespace
