// The start window with the login dialog, on the real web engine and a local server.
#include "base/controlid.h"
#include "base/gamekestroapp.h"
#include "base/language.h"
#include "base/position.h"
#include "common/swf.h"
#include "host/webbrowser2.h"
#include "start/loginbackgrounddlg.h"
#include "start/picturebuttons.h"
#include "start/startgui.h"
#include "support/localserver.h"
#include "support/tempenv.h"
#include "ui/art.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace kestro;
using namespace kestro::test;

namespace {

constexpr char kLoginPage[] = R"(<!doctype html><html><body style="margin:0">
<p>login</p><script>window.go = function (u) { location.href = u; };</script></body></html>)";

// A mouse move straight to the dialog (the window system's input shape plays no part).
void MoveMouse(QWidget *widget, QPoint point)
{
    QMouseEvent move(QEvent::MouseMove, point, widget->mapToGlobal(point), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
}

// One start window with the login dialog over it, shown on a server's login page.
class LoginFixture : public testing::Test {
protected:
    void SetUp() override
    {
        server.page("/login.html", kLoginPage);
        server.page("/framed.html", std::string("<!doctype html><html><body>framed<iframe src=\"") +
                                        other.url("/evil.html").toStdString() + "\"></iframe></body></html>");
        other.page("/evil.html",
                   "<!doctype html><html><body><script>location.href='app:00loadgame?http://evil.example/';"
                   "</script></body></html>");
        server.page("/support/GetUserInfo.swf", kestro::swf::FsCommandMovie("AddUserData", "OpenGL 4.6 test"),
                    "application/x-shockwave-flash");
        env.set("KESTRO_UPDATE_BASE_URL", server.url("/updates/mirelo/").toUtf8());
        // An operator's login handler answering with a command, and another site doing the same.
        server.redirect("/submit", "app:00loadgame?" + server.stdUrl("/game.html"));
        other.redirect("/bounce", "app:00loadgame?" + other.stdUrl("/evil.html"));
        // A frame of another origin that moves the top page when clicked anywhere.
        server.page("/clickframe.html",
                    "<!doctype html><html><body style=\"margin:0\"><iframe style=\"border:0;width:100%;height:300px\" "
                    "src=\"" + other.stdUrl("/clickme.html") + "\"></iframe></body></html>");
        other.page("/clickme.html",
                   "<!doctype html><html><body style=\"margin:0;height:100vh\" onclick=\"top.location="
                   "'app:00loadgame?http://evil.example/'\"><script>onload=function(){fetch('/frame-ready')}</script>"
                   "</body></html>");
        other.page("/frame-ready", "ok", "text/plain");
    }

    // Shows the start window on page and waits until the login browser has come up.
    void Open(const QString &page = "/login.html")
    {
        app.loginweb = server.url(page);
        start = std::make_unique<CLoginBackgroundDlg>(app);
        start->isCurrent = true;
        start->show();
        browser = start->findChild<CExplorer *>(ObjectName(ControlId::LoginBrowser));
        ASSERT_NE(browser, nullptr);
        QObject::connect(
            browser, &CWebBrowser2::BeforeNavigate2, browser,
            [this](const QString &url, bool, bool *, NavigationStart) { seen << url; }, Qt::DirectConnection);
        ASSERT_TRUE(QTest::qWaitFor([&] { return browser->geometry() == CPosition::rect(6); }, kPageWaitMs));
    }

    TempEnv env;
    LocalServer server;
    LocalServer other; // another origin
    CGameKestroApp app;
    std::unique_ptr<CLoginBackgroundDlg> start;
    CExplorer *browser = nullptr;
    QStringList seen;
};

struct CommandCase {
    const char *name;
    const char *url; // "%1" stands for the server's origin, "<other>" for the other one
    bool loads;      // the start window ends with this game URL
    const char *gameUrl;
};

class LoginCommandTest : public LoginFixture, public testing::WithParamInterface<CommandCase> {};

TEST_P(LoginCommandTest, PageCommands)
{
    const CommandCase &c = GetParam();
    Open();
    const QString url = QString::fromUtf8(c.url).replace("%1", server.origin()).replace("<other>", other.origin());
    QSignalSpy finished(start.get(), &QDialog::finished);
    RunScript(browser->page(), QStringLiteral("go(%1)").arg(QString("\"%1\"").arg(url)));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const QString &s : seen) {
                if (s.startsWith("app:", Qt::CaseInsensitive))
                    return true;
            }
            return false;
        },
        kPageWaitMs));
    Settle();
    if (c.loads) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !finished.isEmpty(); }, kPageWaitMs));
        EXPECT_EQ(app.gameUrl, QString::fromUtf8(c.gameUrl).replace("%1", server.origin()));
        EXPECT_FALSE(start->isVisible());
    } else {
        EXPECT_TRUE(app.gameUrl.isEmpty());
        EXPECT_TRUE(finished.isEmpty());
        EXPECT_TRUE(start->isVisible());
        // Nothing was loaded from the command either: the login page is still there.
        EXPECT_EQ(browser->url(), QUrl(server.url("/login.html")));
    }
    EXPECT_FALSE(app.quitRequest().isPosted());
}

INSTANTIATE_TEST_SUITE_P(Commands, LoginCommandTest,
                         testing::Values(CommandCase{"loadgame", "app:00loadgame?%1/game.html?id=7&x=a%20b", true,
                                                     "%1/game.html?id=7&x=a%20b"},
                                         CommandCase{"loadgameEmpty", "app:00loadgame?", true, ""},
                                         CommandCase{"finished", "app:00finished", false, ""},
                                         CommandCase{"noGap", "app:loadgame?%1/game.html", false, ""},
                                         CommandCase{"upperCommand", "app:00LOADGAME?%1/game.html", false, ""},
                                         CommandCase{"fileGame", "app:00loadgame?file:///etc/passwd", false, ""},
                                         CommandCase{"unknown", "app:00whatever", false, ""},
                                         // The login handler of the page's own server answers so.
                                         CommandCase{"ownServerRedirect", "%1/submit", true, "%1/game.html"},
                                         // A site the login page went to answers so: ignored.
                                         CommandCase{"otherOriginRedirect", "<other>/bounce", false, ""}),
                         [](const testing::TestParamInfo<CommandCase> &info) { return info.param.name; });

// The scheme's letter case is the engine's: it lower-cases it before anyone sees the URL.
TEST_F(LoginFixture, UpperCaseSchemeReachesTheDialogLowerCased)
{
    Open();
    RunScript(browser->page(), QStringLiteral("go('APP:00finished')"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !seen.isEmpty() && seen.last().startsWith("app:", Qt::CaseInsensitive); },
                                kPageWaitMs));
    EXPECT_EQ(seen.last(), "app:00finished");
    Settle();
    EXPECT_TRUE(start->isVisible());
}

TEST_F(LoginFixture, FrameOfAnotherOriginCannotCommand)
{
    Open("/framed.html");
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.contains("app:00loadgame?http://evil.example/"); }, kPageWaitMs));
    Settle();
    EXPECT_TRUE(app.gameUrl.isEmpty());
    EXPECT_TRUE(start->isVisible());
}

// A frame of another origin may move the top page after a real click in it (the engine
// allows it with the user's gesture); what it sends that way is still not the login page's.
TEST_F(LoginFixture, FrameOfAnotherOriginSettingTheTopCannotCommand)
{
    Open("/clickframe.html");
    ASSERT_TRUE(QTest::qWaitFor([&] { return other.count("/frame-ready") > 0; }, kPageWaitMs));
    const QPoint at = browser->mapToGlobal(QPoint(browser->width() / 2, 100));
    QProcess xdotool;
    xdotool.start("xdotool", {"mousemove", "--sync", QString::number(at.x()), QString::number(at.y()), "click", "1"});
    ASSERT_TRUE(xdotool.waitForFinished(kPageWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.contains("app:00loadgame?http://evil.example/"); }, kPageWaitMs));
    Settle();
    EXPECT_TRUE(app.gameUrl.isEmpty());
    EXPECT_TRUE(start->isVisible());
    EXPECT_EQ(browser->url(), QUrl(server.url("/clickframe.html")));
    // The page's own document still commands.
    RunScript(browser->page(), QStringLiteral("location.href = 'app:00loadgame?%1'").arg(server.url("/game.html")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return app.gameUrl == server.url("/game.html"); }, kPageWaitMs));
}

TEST_F(LoginFixture, BrowserHiddenUntilTheLoginPageCompletes)
{
    app.loginweb = server.url("/login.html");
    start = std::make_unique<CLoginBackgroundDlg>(app);
    start->isCurrent = true;
    start->show();
    browser = start->findChild<CExplorer *>(ObjectName(ControlId::LoginBrowser));
    ASSERT_NE(browser, nullptr);
    EXPECT_TRUE(browser->geometry().isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser->geometry() == CPosition::rect(6); }, kPageWaitMs));
    EXPECT_EQ(start->windowTitle(), QString::fromUtf8("qanto星弦"));
    EXPECT_FALSE(start->windowIcon().isNull());
    EXPECT_EQ(start->size(), QSize(1062, 583));
    // A later page inside the login browser does not move it again.
    RunScript(browser->page(), QStringLiteral("go('%1')").arg(server.url("/framed.html")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser->url() == QUrl(server.url("/framed.html")); }, kPageWaitMs));
    Settle();
    EXPECT_EQ(browser->geometry(), CPosition::rect(6));
}

TEST_F(LoginFixture, HiddenMovieHandsOverUserData)
{
    Open();
    const bool arrived = QTest::qWaitFor([&] { return !app.userData.isEmpty(); }, 60000);
    const std::vector<std::string> requests = server.paths();
    ASSERT_TRUE(arrived);
    EXPECT_EQ(app.userData, "OpenGL 4.6 test");
    EXPECT_NE(std::find(requests.begin(), requests.end(), "/support/GetUserInfo.swf"), requests.end());
    // Its one product delivered, the movie and its page are gone while the login goes on.
    EXPECT_TRUE(QTest::qWaitFor([&] { return app.userInfoMovie == nullptr; }, kPageWaitMs));
    EXPECT_TRUE(start->isVisible());
}

// The player logs in before the movie has spoken: the start window goes, the movie goes on
// until its data is in the application, then it goes too.
TEST_F(LoginFixture, UserDataArrivesAfterTheStartWindowHasClosed)
{
    std::atomic<bool> release{false};
    std::atomic<bool> asked{false};
    struct Release {
        std::atomic<bool> &flag;
        ~Release() { flag = true; } // never leave the server's thread waiting
    } guard{release};
    server.handle("/support/GetUserInfo.swf", [&](const httplib::Request &, httplib::Response &res) {
        asked = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        res.set_content(kestro::swf::FsCommandMovie("AddUserData", "late data"), "application/x-shockwave-flash");
    });
    Open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked.load(); }, kPageWaitMs));
    start.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_NE(app.userInfoMovie, nullptr) << "the movie outlives the start window";
    release = true;
    EXPECT_TRUE(QTest::qWaitFor([&] { return !app.userData.isEmpty(); }, 60000));
    EXPECT_EQ(app.userData, "late data");
    EXPECT_TRUE(QTest::qWaitFor([&] { return app.userInfoMovie == nullptr; }, kPageWaitMs));
}

TEST_F(LoginFixture, KeysDoNotClose)
{
    Open();
    QWidget *dialog = start->findChild<QWidget *>(ObjectName(ControlId::LoginDialog));
    ASSERT_NE(dialog, nullptr);
    for (QWidget *target : {static_cast<QWidget *>(start.get()), dialog}) {
        for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
            QTest::keyClick(target, key);
            Settle();
            EXPECT_TRUE(start->isVisible()) << key;
            EXPECT_TRUE(dialog->isVisible()) << key;
        }
    }
}

// The six picture buttons: hover art, hand cursor, links (http and https only), minimise, close.
TEST_F(LoginFixture, PictureButtons)
{
    UrlCatcher catcher;
    app.offweb = "http://127.0.0.1:9/official";
    app.chaweb = "file:///bin/sh";
    app.bbsweb = "";
    app.cusweb = "https://127.0.0.1:9/service";
    Open();
    QWidget *dialog = start->findChild<QWidget *>(ObjectName(ControlId::LoginDialog));
    struct Button {
        ControlId id;
        int layout;
        int hoverArt;
    };
    const Button buttons[] = {{ControlId::LoginOfficialSite, 0, 141}, {ControlId::LoginRecharge, 1, 130},
                              {ControlId::LoginForum, 2, 137},        {ControlId::LoginService, 3, 132},
                              {ControlId::LoginMinimize, 4, 139},     {ControlId::LoginClose, 5, 135}};
    for (const Button &b : buttons) {
        auto *label = dialog->findChild<QLabel *>(ObjectName(b.id));
        ASSERT_NE(label, nullptr) << static_cast<int>(b.id);
        EXPECT_EQ(label->geometry(), CPosition::rect(b.layout)) << static_cast<int>(b.id);
        const QPoint centre = CPosition::rect(b.layout).center();
        MoveMouse(dialog, centre);
        EXPECT_EQ(dialog->cursor().shape(), Qt::PointingHandCursor) << static_cast<int>(b.id);
        QCursor::setPos(dialog->mapToGlobal(centre));
        // Both sides through a pixmap: premultiplied alpha does not survive a round trip.
        const QImage hover = kestro::ui::LoadArt(b.hoverArt).toImage();
        const bool shown = QTest::qWaitFor([&] { return label->pixmap().toImage() == hover; }, 5000);
        EXPECT_TRUE(shown) << static_cast<int>(b.id);
    }
    MoveMouse(dialog, QPoint(700, 150)); // between the links
    EXPECT_NE(dialog->cursor().shape(), Qt::PointingHandCursor);

    for (int link = 0; link < 4; ++link)
        QTest::mouseClick(dialog, Qt::LeftButton, {}, CPosition::rect(link).center());
    EXPECT_EQ(catcher.opened, (QStringList{"http://127.0.0.1:9/official", "https://127.0.0.1:9/service"}));

    QTest::mouseClick(dialog, Qt::LeftButton, {}, CPosition::rect(4).center());
    EXPECT_TRUE(start->windowState() & Qt::WindowMinimized);
    start->showNormal();

    {
        QString text;
        MessageBoxAnswer cancel("closeConfirmation", QMessageBox::Cancel, &text);
        QTest::mouseClick(dialog, Qt::LeftButton, {}, CPosition::rect(5).center());
        EXPECT_EQ(cancel.answered(), 1);
        EXPECT_EQ(text, QString::fromUtf8("游戏启动中，是否退出？"));
        Settle();
        EXPECT_FALSE(app.quitRequest().isPosted());
    }
    {
        MessageBoxAnswer ok("closeConfirmation", QMessageBox::Ok);
        QTest::mouseClick(dialog, Qt::LeftButton, {}, CPosition::rect(5).center());
        EXPECT_EQ(ok.answered(), 1);
        EXPECT_TRUE(QTest::qWaitFor([&] { return app.quitRequest().isPosted(); }, kPageWaitMs));
    }
}

// A channel that hides its site links: the four pictures are gone, their rectangles still
// show the hand and still open the links.
TEST(PictureButtonsHidden, RectanglesStillReact)
{
    UrlCatcher catcher;
    QWidget dialog;
    dialog.resize(1062, 583);
    QuitRequest quit;
    const CPictureButtons::Buttons buttons{{{ControlId::LoginOfficialSite, 142, 141, 0},
                                            {ControlId::LoginRecharge, 131, 130, 1},
                                            {ControlId::LoginForum, 138, 137, 2},
                                            {ControlId::LoginService, 133, 132, 3},
                                            {ControlId::LoginMinimize, 140, 139, 4},
                                            {ControlId::LoginClose, 136, 135, 5}}};
    const QStringList links{"http://127.0.0.1:9/a", "http://127.0.0.1:9/b", "http://127.0.0.1:9/c",
                            "http://127.0.0.1:9/d"};
    CPictureButtons pictures(
        dialog, buttons, false, [&](int i) { return links.at(i); }, quit);
    dialog.show();
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(pictures.label(i)->isVisible(), i >= 4) << i;
        MoveMouse(&dialog, CPosition::rect(i).center());
        EXPECT_EQ(dialog.cursor().shape(), Qt::PointingHandCursor) << i;
    }
    for (int i = 0; i < 4; ++i)
        QTest::mouseClick(&dialog, Qt::LeftButton, {}, CPosition::rect(i).center());
    EXPECT_EQ(catcher.opened, links);
}

// No usable manifest and nothing stored (the server is gone, or answers with something that
// is not a manifest): there is no login page to show, so StringId::NetworkBusy is said in
// the framework's box before any window, and the launcher ends instead of waiting forever.
struct ManifestCase {
    const char *name;
    bool deadServer;
    const char *manifest;
};

class BadManifestTest : public LoginFixture, public testing::WithParamInterface<ManifestCase> {};

TEST_P(BadManifestTest, NothingToShowIsSaidAndEnds)
{
    if (GetParam().deadServer)
        env.set("KESTRO_UPDATE_BASE_URL", QString("http://127.0.0.1:%1/updates/mirelo/").arg(DeadPort()).toUtf8());
    else
        server.page("/updates/mirelo/qanto/version.txt", GetParam().manifest, "text/plain");
    QString text;
    MessageBoxAnswer answer(QStringLiteral("startMessage"), QMessageBox::Ok, &text);
    start = std::make_unique<CLoginBackgroundDlg>(app);
    start->CheckForUpdate({QStringLiteral("rover")});
    EXPECT_EQ(answer.answered(), 1);
    EXPECT_EQ(text, CLanguage::GetString(StringId::NetworkBusy));
    Settle();
    EXPECT_TRUE(app.quitRequest().isPosted());
    EXPECT_TRUE(app.loginweb.isEmpty());
    EXPECT_FALSE(start->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Manifests, BadManifestTest,
                         testing::Values(ManifestCase{"DeadServer", true, ""},
                                         ManifestCase{"Garbage", false, "\x01\x02 not an ini [[[\n=\n"},
                                         ManifestCase{"OtherSection", false, "[other]\nloginweb=http://x/\n"}),
                         [](const testing::TestParamInfo<ManifestCase> &info) { return info.param.name; });

TEST_F(LoginFixture, Screenshot)
{
    server.page("/styled.html", R"(<!doctype html><html><head><meta charset="utf-8"><style>
body { margin: 0; background: #1d2230; color: #e8e2cf; font: 15px sans-serif; }
.box { margin: 48px auto; width: 300px; padding: 24px; background: #2a3042; border: 1px solid #59617a; }
h1 { font-size: 20px; margin: 0 0 16px; color: #ffd98a; }
input { width: 100%; box-sizing: border-box; margin: 6px 0 12px; padding: 8px; background: #14182a;
        border: 1px solid #59617a; color: #fff; }
button { width: 100%; padding: 10px; background: #c58a2b; border: 0; color: #fff; font-size: 16px; }
</style></head><body><div class="box"><h1>登录游戏</h1>账号<input value="player01">密码
<input type="password" value="secret"><button>进入游戏</button></div></body></html>)");
    Open("/styled.html");
    // The page's box is drawn once the engine's frame has reached the view.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return browser->grab().toImage().pixelColor(235, 120) == QColor(0x2a, 0x30, 0x42); }, kPageWaitMs));
    SaveScreenshot(*start, "login-start-window.png");
    QWidget *dialog = start->findChild<QWidget *>(ObjectName(ControlId::LoginDialog));
    QCursor::setPos(dialog->mapToGlobal(CPosition::rect(0).center()));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return dialog->findChild<QLabel *>(ObjectName(ControlId::LoginOfficialSite))->pixmap().toImage() == kestro::ui::LoadArt(141).toImage(); },
        kPageWaitMs));
    SaveScreenshot(*start, "login-hover-official-site.png");
}

} // namespace
