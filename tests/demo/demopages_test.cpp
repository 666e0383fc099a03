// The demo pages in the real web engine (run under xvfb-run -a), served by the demo server
// in this process: the login page's "app:" commands, the progress page's callFromFlash and
// the game page talking to the launcher through the page bridge.

#include "devserver.h"
#include "flash/externalinterface.h"
#include "host/pagebridge.h"
#include "host/webbrowser2.h"
#include "support/gui.h"
#include "support/tempenv.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWebEnginePage>

#include <functional>
#include <memory>
#include <sstream>
#include <thread>

using namespace kestro;

namespace {

// The demo pages load scripts and a movie; only a broken run waits it out.
const int kWaitMs = ScaledMs(60000);

// Builds the invoke XML that the bridge's FlashCall signal carries, with one string argument
// inserted as given; the tests compare whole calls against it.
QString Invoke(const QString &name, const QString &arg)
{
    return "<invoke name=\"" + name + "\" returntype=\"xml\"><arguments><string>" + arg +
           "</string></arguments></invoke>";
}

// "Name" or "Name:argument" of a request, for short expectations.
QString Brief(const QString &request)
{
    const QString name = request.section('"', 1, 1);
    const QString arg = ExternalInterface::ExtractString(request);
    return arg.isEmpty() ? name : name + ":" + arg;
}

class DemoPagesTest : public ::testing::Test {
protected:
    // One server serves every test in the suite. Port 0 leaves the choice of port to the system,
    // and Url later reads the real port from origin() after binding.
    static void SetUpTestSuite()
    {
        kestro::devserver::Options options;
        options.port = 0;
        options.root = KESTRO_DEMO_ROOT;
        options.exe = KESTRO_DEVSERVER_PATH;
        s_server = new kestro::devserver::DevServer(options, s_log);
        std::string error;
        ASSERT_TRUE(s_server->Bind(&error)) << error;
        // Bind and Prepare must both succeed before Run starts on its own thread, so a failed
        // start stops the suite with the server's message.
        ASSERT_TRUE(s_server->Prepare(&error)) << error;
        s_thread = new std::thread([] { s_server->Run(); });
    }
    static void TearDownTestSuite()
    {
        // Stop comes before join, because Run keeps the thread busy until it returns.
        s_server->Stop();
        s_thread->join();
        delete s_thread;
        delete s_server;
    }
    static QString Url(const QString &path) { return QString::fromStdString(s_server->origin()) + path; }

    // Each test gets a new browser. DocumentComplete URLs feed Open, and any "app:" navigation is
    // recorded and cancelled, so the page stays where it was.
    void SetUp() override
    {
        m_browser = std::make_unique<CWebBrowser2>();
        m_browser->resize(1100, 700);
        m_browser->show();
        QObject::connect(m_browser.get(), &CWebBrowser2::DocumentComplete, [this](const QString &u) { m_done << u; });
        QObject::connect(m_browser.get(), &CWebBrowser2::BeforeNavigate2, [this](const QString &u, bool, bool *cancel) {
            if (u.startsWith("app:")) {
                m_commands << u;
                *cancel = true;
            }
        });
    }
    // Waits until this exact URL has been reported as loaded. Because m_done keeps old entries, a
    // test that reopens the same URL must clear it first.
    bool Open(const QString &url)
    {
        m_browser->Navigate(url);
        return QTest::qWaitFor([&] { return m_done.contains(url); }, kWaitMs);
    }
    QVariant Script(const QString &script) { return test::RunScript(m_browser->page(), script, kWaitMs); }

    static std::ostringstream s_log; // written by the server's threads only
    static kestro::devserver::DevServer *s_server;
    static std::thread *s_thread;
    std::unique_ptr<CWebBrowser2> m_browser;
    QStringList m_done, m_commands;
};

std::ostringstream DemoPagesTest::s_log;
kestro::devserver::DevServer *DemoPagesTest::s_server = nullptr;
std::thread *DemoPagesTest::s_thread = nullptr;

TEST_F(DemoPagesTest, LoginHandsOverTheGameUrlButNeverThePassword)
{
    ASSERT_TRUE(Open(Url("/login/index.html")));
    // Empty fields stay on the page with a hint.
    Script("document.getElementById('login').click()");
    EXPECT_EQ(Script("document.getElementById('message').textContent").toString(), "请输入游戏账号");
    Script("document.getElementById('account').value = 'lan_ge';"
           "document.getElementById('password').value = 'secret-pw';"
           "document.getElementById('server').value = '2';"
           "document.getElementById('login').click()");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_commands.isEmpty(); }, kWaitMs));
    const QString command = m_commands.first();
    // The ticket follows the prefix, so only the start of the command is compared, and the
    // password must appear nowhere in it.
    const QString prefix = "app:00loadgame?" + Url("/game/index.html?server=2&account=lan_ge&ticket=");
    EXPECT_TRUE(command.startsWith(prefix)) << command.toStdString();
    EXPECT_FALSE(command.contains("secret-pw"));
    // The launcher reads the game URL from position 15 on.
    EXPECT_TRUE(command.mid(15).startsWith(Url("/game/index.html?")));

    // Clearing first lets the wait below see only the reload command.
    m_commands.clear();
    Script("document.getElementById('reload').click()");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_commands.isEmpty(); }, kWaitMs));
    EXPECT_EQ(m_commands.first(), "app:00reloadme");
}

struct ProgressCase {
    const char *name;
    QString argument;
    QString label, width;
};

class ProgressPageTest : public DemoPagesTest, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(ProgressPageTest, DrawsThePercent)
{
    // Each case calls callFromFlash with its raw argument text, then reads back the label and the
    // bar width.
    ASSERT_TRUE(Open(Url("/updates/mirelo/RedSWF/MRSwf.html")));
    Script("callFromFlash(" + GetParam().argument + ")");
    EXPECT_EQ(Script("document.getElementById('label').textContent").toString(), GetParam().label);
    EXPECT_EQ(Script("document.getElementById('bar').style.width").toString(), GetParam().width);
}

// Values above 100 show the same finished text and a 100% bar, while a non-number leaves the width
// unset.
INSTANTIATE_TEST_SUITE_P(Cases, ProgressPageTest,
                         ::testing::Values(ProgressCase{"some", "57", "正在更新 57%", "57%"},
                                           ProgressCase{"done", "100", "更新完成，正在启动新版本…", "100%"},
                                           ProgressCase{"above", "250", "更新完成，正在启动新版本…", "100%"},
                                           ProgressCase{"notANumber", "'x'", "正在准备更新…", ""}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(DemoPagesTest, GameTalksToTheLauncherThroughTheBridge)
{
    // The bridge is created before the game page opens, so the calls the page makes on arrival are
    // caught.
    auto *bridge = new CPageBridge(m_browser->page(), QUrl(Url("/")));
    QStringList calls, fsCommands;
    QObject::connect(bridge, &CPageBridge::FlashCall, [&](const QString &r) { calls << r; });
    QObject::connect(bridge, &CPageBridge::FSCommand,
                     [&](const QString &c, const QString &a) { fsCommands << c + "|" + a; });
    ASSERT_TRUE(Open(Url("/game/index.html?server=2&account=demo&ticket=t")));

    // On the bridge's arrival: the title, the version line and the clock.
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls.size() >= 3; }, kWaitMs));
    EXPECT_EQ(calls[0], Invoke("SetTitleText", "岚歌 - 二区 · 岚山夜雨 - demo"));
    EXPECT_EQ(calls[1], Invoke("SetVerText", "1.0.3"));
    EXPECT_TRUE(calls[2].startsWith("<invoke name=\"SyncDesktopTimer\" returntype=\"xml\"><arguments><string>"));
    // The clock argument is a count of seconds, checked to lie between 0 and 86399, within one
    // day.
    const int seconds = ExternalInterface::ExtractString(calls[2]).toInt();
    EXPECT_GE(seconds, 0);
    EXPECT_LT(seconds, 86400);

    struct Button {
        const char *action;
        QString call; // the FlashCall it raises; empty: an FSCommand instead
    } buttons[] = {
        {"sound", "<invoke name=\"SetSoundBtnOff\" returntype=\"xml\"><arguments></arguments></invoke>"},
        {"sound", "<invoke name=\"SetSoundBtnOn\" returntype=\"xml\"><arguments></arguments></invoke>"},
        {"report", ""},
        {"login", "<invoke name=\"ExitGameToLogin\" returntype=\"xml\"><arguments></arguments></invoke>"},
        {"quit", "<invoke name=\"WindowReturn\" returntype=\"xml\"><arguments></arguments></invoke>"},
    };
    // The sound button is pressed twice, so the first click turns sound off and the second turns
    // it on. Each click must raise exactly one FlashCall or one FSCommand.
    for (const Button &b : buttons) {
        SCOPED_TRACE(b.action);
        calls.clear();
        fsCommands.clear();
        Script(QString("document.querySelector('[data-action=%1]').click()").arg(b.action));
        if (b.call.isEmpty()) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !fsCommands.isEmpty(); }, kWaitMs));
            // The report button raises an FSCommand with an empty argument, not a FlashCall.
            EXPECT_EQ(fsCommands, QStringList{"AddUserData|"});
        } else {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !calls.isEmpty(); }, kWaitMs));
            EXPECT_EQ(calls, QStringList{b.call});
        }
    }

    // The report arrives as data and is shown as text, markup and all.
    const QString report = "Stage3D|<b>x</b>|NoteBook|no|Memory|4096|CPU|Test CPU|Display_0|GPU|GPUVersion_0|"
                           "null|GPUDate_0|null";
    // callFunctionAndWait passes the report to the page as a GetUserData call. Counting the <b>
    // elements under #report afterwards proves the markup was not parsed.
    bridge->callFunctionAndWait(Invoke("GetUserData", report));
    const QString shown = Script("document.getElementById('report').innerText").toString();
    EXPECT_TRUE(shown.contains("4096")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("Test CPU"));
    EXPECT_TRUE(shown.contains("<b>x</b>"));
    EXPECT_EQ(Script("document.querySelectorAll('#report b').length").toInt(), 0);

    // The launcher's own calls into the page.
    EXPECT_EQ(
        bridge->callFunctionAndWait("<invoke name=\"SetSoundOff\" returntype=\"xml\"><arguments></arguments></invoke>"),
        "");
    // After SetSoundOff, which answers with an empty string, the sound button's label changes.
    EXPECT_EQ(Script("document.getElementById('sound-button').textContent").toString(), "音效：关");
    bridge->callFunctionAndWait("<invoke name=\"PopSetPanel\" returntype=\"xml\"><arguments></arguments></invoke>");
    // PopSetPanel unhides the settings panel.
    EXPECT_FALSE(Script("document.getElementById('settings').hidden").toBool());
}

// The headless demo's tour: the login page logs in once by itself, the game page shows
// what it can do and goes back to the login, which then waits for the player.
TEST_F(DemoPagesTest, TourRunsOnceByItself)
{
    auto *bridge = new CPageBridge(m_browser->page(), QUrl(Url("/")));
    QStringList calls, fsCommands;
    QObject::connect(bridge, &CPageBridge::FlashCall, [&](const QString &r) { calls << Brief(r); });
    QObject::connect(bridge, &CPageBridge::FSCommand, [&](const QString &c, const QString &) { fsCommands << c; });

    // The first load gives the page an origin whose localStorage can be cleared. The tour keys are
    // then removed and the page loaded again, so the tour starts afresh.
    ASSERT_TRUE(Open(Url("/login/index.html?tour=1")));
    Script("localStorage.removeItem('kestro.demo.tourDone'); localStorage.removeItem('kestro.demo.account')");
    // Clearing m_done makes Open wait for the second load instead of matching the first.
    m_done.clear();
    ASSERT_TRUE(Open(Url("/login/index.html?tour=1")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_commands.isEmpty(); }, kWaitMs));
    // "app:00loadgame?" is 15 characters long, so mid(15) leaves only the game URL.
    const QString gameUrl = m_commands.first().mid(15);
    EXPECT_TRUE(gameUrl.startsWith(Url("/game/index.html?server=1&account=demo&ticket=")));
    // The game URL carries the first server, the demo account and the tour flag on to the game
    // page.
    EXPECT_TRUE(gameUrl.endsWith("&tour=1"));

    ASSERT_TRUE(Open(gameUrl));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fsCommands.isEmpty(); }, kWaitMs));
    EXPECT_EQ(fsCommands, QStringList{"AddUserData"});
    // Answering AddUserData with a report lets the tour carry on until it returns to the login.
    bridge->callFunctionAndWait(Invoke("GetUserData", "NoteBook|no|Memory|4096|CPU|x"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls.contains("ExitGameToLogin"); }, kWaitMs));
    // Brief turns each call into a short "Name:argument" form, so the first two can be compared as
    // one string.
    EXPECT_EQ(calls.mid(0, 2).join(","), "SetTitleText:岚歌 - 一区 · 风起云涌 - demo,SetVerText:1.0.3");
    EXPECT_TRUE(calls.contains("SetSoundBtnOff"));
    EXPECT_TRUE(calls.contains("SetSoundBtnOn"));

    // Back at the login: no second automatic login.
    m_commands.clear();
    m_done.clear();
    ASSERT_TRUE(Open(Url("/login/index.html?tour=1")));
    // A fixed six-second window with no command stands for the absent second login, and the
    // account field keeps the demo name.
    EXPECT_FALSE(QTest::qWaitFor([&] { return !m_commands.isEmpty(); }, 6000));
    EXPECT_EQ(Script("document.getElementById('account').value").toString(), "demo");
}

} // namespace
