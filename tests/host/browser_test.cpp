#include "host/webbrowser2.h"
#include "host/webuicontroller.h"
#include "support/gui.h"
#include "support/localserver.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMenu>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace kestro;
using namespace kestro::test;

namespace {

QString Json(const QString &text)
{
    const QByteArray a = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(a.mid(1, a.size() - 2));
}

// Records the events of one browser.
struct Events {
    explicit Events(CWebBrowser2 *b)
    {
        QObject::connect(
            b, &CWebBrowser2::BeforeNavigate2, b,
            [this](const QString &url, bool mainFrame, bool *cancel) {
                before.append({url, mainFrame});
                if (url.startsWith("app:"))
                    *cancel = true;
            },
            Qt::DirectConnection);
        QObject::connect(b, &CWebBrowser2::DocumentComplete, b, [this](const QString &url) { complete << url; });
    }
    QList<QPair<QString, bool>> before;
    QStringList complete;
};

class BrowserTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_server = new LocalServer;
        s_server->page("/page.html",
                       "<html><body><p>login</p><iframe name='f' src='/frame.html'></iframe></body></html>");
        s_server->page("/frame.html", "<html><body>frame</body></html>");
        s_server->page("/held.html", "<html><body>login<iframe src='/frame.html'></iframe><script>"
                                     "addEventListener('load', () => fetch('/held-done').then(() => {"
                                     "location.href = 'app:00finished'; }));</script></body></html>");
        s_server->page("/held-done", "", "text/plain");
        const std::string big = "<div style='width:3000px;height:3000px;background:#ddd'>big</div>";
        s_server->page("/big.html", "<html><body style='margin:0'>" + big +
                                        "<iframe id='f' src='/bigframe.html' style='width:200px;height:150px'></iframe>"
                                        "</body></html>");
        s_server->page("/bigframe.html", "<html><body>" + big + "</body></html>");
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }

    // Loads url into browser and waits for its document.
    static bool Open(CWebBrowser2 *browser, Events &events, const QString &url)
    {
        browser->Navigate(url);
        return QTest::qWaitFor([&] { return events.complete.contains(url); }, kPageWaitMs);
    }

    static LocalServer *s_server;
};

LocalServer *BrowserTest::s_server = nullptr;

struct AppCase {
    const char *label;
    QString url;
    bool inFrame;
};

const AppCase kAppCases[] = {
    {"loadgame_with_query", "app:00loadgame?http://127.0.0.1:8777/game.html?user=a&key=b%20c", false},
    {"loadgame_empty", "app:00loadgame?", false},
    {"reloadme", "app:00reloadme", false},
    {"finished_with_tail", "app:xxfinished/anything#here", false},
    {"no_gap", "app:loadgame", false},
    {"from_frame", "app:00finished", true},
};

class AppNavigationTest : public BrowserTest, public testing::WithParamInterface<AppCase> {};

TEST_P(AppNavigationTest, ReachesBeforeNavigate2IntactAndLoadsNothing)
{
    const AppCase &c = GetParam();
    CWebBrowser2 browser;
    Events events(&browser);
    browser.resize(400, 300);
    browser.show();
    const QString page = s_server->url("/page.html");
    ASSERT_TRUE(Open(&browser, events, page));
    ASSERT_TRUE(QTest::qWaitFor([&] { return RunScript(browser.page(), "frames.length").toInt() == 1; }, kPageWaitMs));

    const QString target = c.inFrame ? "frames[0].location.href" : "location.href";
    browser.page()->runJavaScript(target + " = " + Json(c.url) + ";");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return std::any_of(events.before.begin(), events.before.end(), [&](auto &b) { return b.first == c.url; });
        },
        kPageWaitMs));
    const auto hit =
        std::find_if(events.before.begin(), events.before.end(), [&](auto &b) { return b.first == c.url; });
    EXPECT_EQ(hit->second, !c.inFrame);

    // Still the same document, and nothing completed for the "app:" URL.
    EXPECT_EQ(RunScript(browser.page(), "document.body.firstChild.textContent").toString(), "login");
    EXPECT_EQ(browser.url().toString(), page);
    for (const QString &done : events.complete)
        EXPECT_FALSE(done.startsWith("app:")) << done.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Urls, AppNavigationTest, testing::ValuesIn(kAppCases),
                         [](const auto &info) { return std::string(info.param.label); });

// Either on a page of its own or on the one StartWebEngine readied (already on a blank
// document): the owners see the same events.
class BlankFirstTest : public BrowserTest, public testing::WithParamInterface<bool> {};

TEST_P(BlankFirstTest, BlankCompletesFirstThenThePage)
{
    const bool readied = GetParam();
    if (readied) {
        StartWebEngine();
        ASSERT_TRUE(QTest::qWaitFor([] { return HasReadySparePage(); }, kPageWaitMs));
    }
    CWebBrowser2 browser;
    EXPECT_FALSE(HasReadySparePage()); // taken, or there was none
    Events events(&browser);
    browser.show();
    const QString page = s_server->url("/frame.html");
    // The owners navigate twice in a row, without waiting in between.
    browser.Navigate("about:blank");
    browser.Navigate(page);
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.complete.contains(page); }, kPageWaitMs));
    EXPECT_EQ(events.complete, (QStringList{"about:blank", page}));
    ASSERT_FALSE(events.before.isEmpty());
    EXPECT_EQ(events.before.last(), qMakePair(page, true));

    // A second browser makes a page of its own; the taken page went with its browser only.
    CWebBrowser2 second;
    EXPECT_NE(second.page(), browser.page());
}

INSTANTIATE_TEST_SUITE_P(Pages, BlankFirstTest, testing::Bool(),
                         [](const auto &info) { return std::string(info.param ? "readied" : "own"); });

// A page readied on a login page before any browser exists (from the start, or a blank
// readied page told the page later, its "about:blank" perhaps still loading), taken by a
// browser for that page once it has loaded: its owner is told what it did, in order, as the
// owner of a browser that loads the page itself is.
TEST_F(BrowserTest, AHeldPageTellsItsOwnerWhatAPageOfItsOwnWouldHave)
{
    const QString page = s_server->url("/held.html");
    const QString command = "app:00finished";
    struct Seen {
        QList<QPair<QString, bool>> before;
        QStringList complete;
    };
    enum class Held { No, FromStart, OnBlank };
    const auto open = [&](Held held) {
        const int done = s_server->count("/held-done");
        if (held != Held::No) {
            if (held == Held::FromStart) {
                StartWebEngine(page);
            } else {
                StartWebEngine();
                HoldSparePage(page);
            }
            EXPECT_EQ(HeldSparePage(), page);
            LetHeldPageLoad(kPageWaitMs);
            EXPECT_TRUE(QTest::qWaitFor([&] { return s_server->count("/held-done") > done; }, kPageWaitMs));
        }
        CWebBrowser2 browser(nullptr, page);
        EXPECT_TRUE(HeldSparePage().isEmpty()); // taken
        Events events(&browser);
        browser.show();
        browser.Navigate("about:blank");
        browser.Navigate(page);
        EXPECT_TRUE(QTest::qWaitFor([&] { return events.before.contains(qMakePair(command, true)); }, kPageWaitMs));
        // The blank document completes at once on a taken page, without a navigation.
        events.before.removeAll(qMakePair(QStringLiteral("about:blank"), true));
        return Seen{events.before, events.complete};
    };
    const Seen own = open(Held::No);
    for (const Held held : {Held::FromStart, Held::OnBlank}) {
        const Seen seen = open(held);
        EXPECT_EQ(seen.before, own.before);
        EXPECT_EQ(seen.complete, own.complete);
    }
    EXPECT_EQ(own.complete, (QStringList{"about:blank", page}));
    EXPECT_EQ(s_server->count("/held.html"), 3) << "a held page is not loaded again";
}

// The start window is built after the held page has loaded, but never waits long for it.
TEST_F(BrowserTest, WaitingForAHeldPageEndsWhileItStillLoads)
{
    // Answered once the test says so, or once it ends however it ends.
    const auto answer = std::make_shared<std::atomic<bool>>(false);
    const std::shared_ptr<void> answerAtEnd(nullptr, [answer](void *) { *answer = true; });
    s_server->handle("/slow.html", [answer](const httplib::Request &, httplib::Response &res) {
        while (!*answer)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        res.set_content("<html><body>slow</body></html>", "text/html");
    });
    const QString page = s_server->url("/slow.html");
    StartWebEngine(page);
    ASSERT_TRUE(QTest::qWaitFor([&] { return s_server->count("/slow.html") == 1; }, kPageWaitMs));
    LetHeldPageLoad(200);
    // Still held on the page that has not loaded; the browser for it goes on from there.
    EXPECT_EQ(HeldSparePage(), page);
    *answer = true;
    CWebBrowser2 browser(nullptr, page);
    Events events(&browser);
    browser.show();
    browser.Navigate("about:blank");
    browser.Navigate(page);
    EXPECT_TRUE(QTest::qWaitFor([&] { return events.complete.contains(page); }, kPageWaitMs));
    EXPECT_EQ(s_server->count("/slow.html"), 1);
}

// A browser for another page, or for none, drops the page held on the login page unseen.
TEST_F(BrowserTest, AHeldPageForAnotherPageIsDropped)
{
    StartWebEngine(s_server->url("/held.html"));
    CWebBrowser2 browser(nullptr, s_server->url("/page.html"));
    EXPECT_TRUE(HeldSparePage().isEmpty());
    Events events(&browser);
    ASSERT_TRUE(Open(&browser, events, s_server->url("/page.html")));
    for (const auto &navigation : events.before)
        EXPECT_NE(navigation.first, s_server->url("/held.html"));
}

TEST_F(BrowserTest, AReadiedPageNoBrowserTookIsDropped)
{
    StartWebEngine();
    ASSERT_TRUE(QTest::qWaitFor([] { return HasReadySparePage(); }, kPageWaitMs));
    DropSparePage();
    EXPECT_FALSE(HasReadySparePage());
    CWebBrowser2 browser; // makes its own page, as with no readied one
    Events events(&browser);
    ASSERT_TRUE(Open(&browser, events, s_server->url("/frame.html")));
}

TEST_F(BrowserTest, CallScriptFunctionPassesTheNumber)
{
    CExplorer browser;
    Events events(&browser);
    browser.show();
    s_server->page("/progress.html", "<script>var got=[];function callFromFlash(p){got.push(p);}</script>",
                   "text/html");
    ASSERT_TRUE(Open(&browser, events, s_server->url("/progress.html")));
    browser.CallScriptFunction("callFromFlash", 42);
    browser.CallScriptFunction("missingFunction", 1); // skipped silently
    browser.CallScriptFunction("callFromFlash", 100);
    ASSERT_TRUE(QTest::qWaitFor([&] { return RunScript(browser.page(), "got.length").toInt() == 2; }, kPageWaitMs));
    EXPECT_EQ(RunScript(browser.page(), "JSON.stringify(got)").toString(), "[42,100]");
}

// Scroll bars take room: innerWidth exceeds clientWidth by their width.
QString ScrollbarWidths(QWebEnginePage *page)
{
    return RunScript(page, "(function(){var f=document.getElementById('f').contentWindow;"
                           "return (innerWidth-document.documentElement.clientWidth)+','+"
                           "(f.innerWidth-f.document.documentElement.clientWidth);})()")
        .toString();
}

TEST_F(BrowserTest, AttachedBrowserShowsNoScrollBarsInFramesToo)
{
    CWebBrowser2 plain, attached;
    Events plainEvents(&plain), attachedEvents(&attached);
    CWebUIController controller;
    for (CWebBrowser2 *b : {&plain, &attached}) {
        b->resize(300, 200);
        b->show();
    }
    attached.Navigate("about:blank");
    controller.show3DBorder = false;
    controller.showScrollBars = false;
    EXPECT_TRUE(controller.AttachBrowser(&attached));
    const QString page = s_server->url("/big.html");
    ASSERT_TRUE(Open(&attached, attachedEvents, page));
    ASSERT_TRUE(Open(&plain, plainEvents, page));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return RunScript(plain.page(), "document.getElementById('f').contentDocument."
                                           "readyState")
                       .toString() == "complete";
        },
        kPageWaitMs));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return RunScript(attached.page(), "document.getElementById('f').contentDocument."
                                              "readyState")
                       .toString() == "complete";
        },
        kPageWaitMs));

    // The page without a controller has scroll bars on both levels (the check works) ...
    const QStringList plainWidths = ScrollbarWidths(plain.page()).split(',');
    ASSERT_EQ(plainWidths.size(), 2);
    EXPECT_GT(plainWidths[0].toInt(), 0);
    EXPECT_GT(plainWidths[1].toInt(), 0);
    // ... the attached one has none, in the frame neither.
    EXPECT_EQ(ScrollbarWidths(attached.page()), "0,0");
}

TEST_F(BrowserTest, AttachedBrowserShowsNoContextMenu)
{
    CWebBrowser2 plain, attached;
    Events plainEvents(&plain), attachedEvents(&attached);
    CWebUIController controller;
    controller.showScrollBars = false;
    controller.AttachBrowser(&attached);
    plain.move(0, 0);
    attached.move(400, 0);
    const QString page = s_server->url("/page.html");
    for (auto [b, e] : {std::pair{&plain, &plainEvents}, std::pair{&attached, &attachedEvents}}) {
        b->resize(300, 200);
        b->show();
        ASSERT_TRUE(Open(b, *e, page));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(b));
    }

    auto rightClick = [](CWebBrowser2 *b, QPoint at) {
        QWidget *target = b->focusProxy() ? b->focusProxy() : b;
        QTest::mousePress(target, Qt::RightButton, {}, at);
        QTest::mouseRelease(target, Qt::RightButton, {}, at);
    };
    // Attached first, on the page and on the frame; then the plain one, whose menu shows
    // that right-clicks get through at all. By then the attached view's requests are in.
    rightClick(&attached, QPoint(20, 10));
    rightClick(&attached, QPoint(60, 60));
    QTest::qWait(0);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    rightClick(&plain, QPoint(20, 10));
    ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }, kPageWaitMs));
    QWidget *menu = QApplication::activePopupWidget();
    EXPECT_TRUE(qobject_cast<QMenu *>(menu) != nullptr);
    EXPECT_TRUE(plain.isAncestorOf(menu) || menu->parentWidget() == &plain || menu->parent() == &plain);
    menu->close();
    EXPECT_EQ(attached.contextMenuPolicy(), Qt::NoContextMenu);
    // Detaching gives the browser its own behaviour back.
    controller.AttachBrowser(nullptr);
    EXPECT_EQ(attached.contextMenuPolicy(), Qt::DefaultContextMenu);
}

} // namespace
