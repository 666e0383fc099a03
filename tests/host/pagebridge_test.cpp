/*
 * Tests CPageBridge on a real CWebBrowser2, with the bridge trusting only the local server's root
 * origin. A suite-wide local server serves four pages: a game page with movie functions and a
 * "kestroready" handler, a plain page, a trusted page framing another origin, and a probe page for
 * that frame. Each test gets a fresh browser and bridge whose FlashCall, FSCommand, pageReady and
 * DocumentComplete signals are appended to the fixture's lists. Open navigates and waits for that
 * URL to complete. The tests then check that the trusted page raises both events and gets XML
 * replies from callFunctionAndWait, while another origin, at top level or framed, neither sees
 * window.kestro nor gets forged messages through.
 */
#include "flash/externalinterface.h"
#include "host/pagebridge.h"
#include "host/webbrowser2.h"
#include "support/gui.h"
#include "support/localserver.h"

#include <QTest>
#include <gtest/gtest.h>

using namespace kestro;
using namespace kestro::test;

namespace {

using namespace ExternalInterface;

// Speaks the channel's wire protocol directly, as a hostile page with its own copy of
// qwebchannel.js would: init, then flashCall(text).
const char kForge[] = R"js(
function forge(text) {
  if (typeof qt === "undefined" || !qt.webChannelTransport) return "no transport";
  var t = qt.webChannelTransport;
  t.onmessage = function (m) {
    var d = JSON.parse(m.data);
    if (d.id !== 0 || !d.data || !d.data.kestro) return;
    var idx = d.data.kestro.methods.filter(function (x) { return x[0] === "flashCall"; })[0][1];
    t.send(JSON.stringify({ type: 6, object: "kestro", method: idx, args: [text], id: 1 }));
  };
  t.send(JSON.stringify({ type: 3, id: 0 }));
  return "sent";
}
)js";

// The server lives for the whole suite, but SetUp builds a new browser and bridge for every test,
// so the recorded lists and m_ready start empty each time.
class PageBridgeTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_server = new LocalServer;
        // callFunctionAndWait answers from the kestroMovie functions; "report" enters log only
        // when GetUserData really runs. The "kestroready" handler logs typeof kestro and sends
        // exactly one flashCall and one fsCommand, which the tests expect to see once each.
        s_server->page("/game.html", std::string("<script>") + kForge + R"js(
window.log = [];
window.kestroMovie = {
  getUnfinishedInfo: function () { return "quest\\nleft"; },
  GetUserData: function (report) { log.push("report"); return "got:" + report; },
  Num: function () { return 7; },
  Throws: function () { throw new Error("no"); }
};
window.addEventListener("kestroready", function () {
  log.push("ready:" + typeof window.kestro);
  kestro.flashCall('<invoke name="SetTitleText" returntype="xml"><arguments><string>T</string></arguments></invoke>');
  kestro.fsCommand("AddUserData", "args & <x>");
});
</script><body>game</body>)js");
        s_server->page("/plain.html", "<body>no movie functions</body>");
        // A trusted page holding a frame of another origin.
        s_server->handle("/framed.html",
                         [](const httplib::Request &req, httplib::Response &res) {
                             const std::string other = "http://localhost:" + req.get_header_value("Host").substr(10);
                             res.set_content(R"(<script>
window.addEventListener("message", function (e) {
  var send = function () { kestro.fsCommand("probe", String(e.data)); };
  if (window.kestro) send(); else window.addEventListener("kestroready", send);
});
</script><iframe src=")" + other + R"(/probe.html"></iframe>)",
                                             "text/html");
                         });
        // The probe records whether it sees window.kestro and what the forgery returned, then
        // posts that to its parent after 200 ms; the parent relays it as fsCommand "probe" so the
        // test can read it from m_commands.
        s_server->page("/probe.html", std::string("<script>") + kForge + R"js(
var r = typeof window.kestro + "," + forge("from frame");
setTimeout(function () { parent.postMessage(r, "*"); }, 200);
</script>)js");
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }

    void SetUp() override
    {
        m_browser = std::make_unique<CWebBrowser2>();
        m_browser->show();
        m_bridge = new CPageBridge(m_browser->page(), QUrl(s_server->url("/")));
        QObject::connect(m_bridge, &CPageBridge::FlashCall, [this](const QString &r) { m_calls << r; });
        QObject::connect(m_bridge, &CPageBridge::FSCommand,
                         [this](const QString &c, const QString &a) { m_commands << c + "|" + a; });
        QObject::connect(m_bridge, &CPageBridge::pageReady, [this] { ++m_ready; });
        QObject::connect(m_browser.get(), &CWebBrowser2::DocumentComplete, [this](const QString &u) { m_done << u; });
    }
    bool Open(const QString &url)
    {
        m_browser->Navigate(url);
        // Returns false when the URL has not completed within kPageWaitMs; the tests wrap it in
        // ASSERT_TRUE.
        return QTest::qWaitFor([&] { return m_done.contains(url); }, kPageWaitMs);
    }

    static LocalServer *s_server;
    std::unique_ptr<CWebBrowser2> m_browser;
    CPageBridge *m_bridge = nullptr;
    QStringList m_calls, m_commands, m_done;
    int m_ready = 0;
};

LocalServer *PageBridgeTest::s_server = nullptr;

TEST_F(PageBridgeTest, TrustedPageRaisesBothEvents)
{
    ASSERT_TRUE(Open(s_server->url("/game.html")));
    // pageReady follows the page's own "kestroready" handlers.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_commands.isEmpty() && m_ready > 0; }, kPageWaitMs));
    // Exactly one pageReady per loaded trusted page, even though the command also had to arrive
    // first.
    EXPECT_EQ(m_ready, 1);
    EXPECT_EQ(m_calls, QStringList{"<invoke name=\"SetTitleText\" returntype=\"xml\"><arguments><string>T</string>"
                                   "</arguments></invoke>"});
    EXPECT_EQ(m_commands, QStringList{"AddUserData|args & <x>"});
    EXPECT_EQ(RunScript(m_browser->page(), "log.join()").toString(), "ready:object");
    // A script running after the event finds window.kestro in place, and cannot replace it.
    EXPECT_EQ(RunScript(m_browser->page(), "window.kestro = null; typeof window.kestro").toString(), "object");
}

TEST_F(PageBridgeTest, MovieCallsReachKestroMovie)
{
    ASSERT_TRUE(Open(s_server->url("/game.html")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_ready == 1; }, kPageWaitMs));
    struct Case {
        QString request, reply;
    } cases[] = {
        {CallMovieRequest("getUnfinishedInfo"), "<string>quest\\nleft</string>"},
        {GetUserDataRequest("cpu=\"x\" </string> mem"), ""}, // the first </string> ends the argument
        {GetUserDataRequest("cpu=x;mem=<8>"), "<string>got:cpu=x;mem=<8></string>"},
        {CallMovieRequest("Num"), "<number>7</number>"},
        {CallMovieRequest("Throws"), ""},
        {CallMovieRequest("Missing"), ""},
        {CallMovieRequest("toString"), ""}, // inherited by every object, not a movie function
    };
    // Every failing case, whether cut off, thrown, missing or inherited, comes back as an empty
    // string rather than an error.
    for (const auto &c : cases)
        EXPECT_EQ(m_bridge->callFunctionAndWait(c.request), c.reply) << c.request.toStdString();
}

TEST_F(PageBridgeTest, PageWithoutMovieFunctionsRepliesEmpty)
{
    ASSERT_TRUE(Open(s_server->url("/plain.html")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_ready == 1; }, kPageWaitMs));
    EXPECT_EQ(m_bridge->callFunctionAndWait(CallMovieRequest("PopSetPanel")), "");
}

TEST_F(PageBridgeTest, PageOfAnotherOriginGetsNothing)
{
    // Same server, other origin: localhost is not 127.0.0.1.
    const QString other = QString("http://localhost:%1/game.html").arg(s_server->port());
    ASSERT_TRUE(Open(other));
    EXPECT_EQ(RunScript(m_browser->page(), "typeof window.kestro").toString(), "undefined");
    // "sent" only shows that the message left the page; the check at the end, where m_calls holds
    // just the trusted forgery, proves it never arrived.
    EXPECT_EQ(RunScript(m_browser->page(), "forge('forged')").toString(), "sent");
    EXPECT_EQ(m_bridge->callFunctionAndWait(CallMovieRequest("getUnfinishedInfo")), "");
    // The check runs in the document the call reaches: the page's own GetUserData exists but
    // never sees the report.
    EXPECT_EQ(m_bridge->callFunctionAndWait(GetUserDataRequest("cpu=x")), "");
    EXPECT_EQ(RunScript(m_browser->page(), "log.join()").toString(), "");

    // The same forgery from the trusted page does arrive: the origin check is what stopped it.
    ASSERT_TRUE(Open(s_server->url("/plain.html")));
    // Waiting for m_ready to reach 1 works because the other-origin page before it raised no
    // pageReady.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_ready == 1; }, kPageWaitMs));
    m_browser->page()->runJavaScript(QString(kForge) + "forge('trusted forgery');");
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_calls.contains("trusted forgery"); }, kPageWaitMs));
    EXPECT_EQ(m_calls, QStringList{"trusted forgery"});
    // The plain page sends no command, and the other-origin game page's "kestroready" handler
    // never ran, so nothing was recorded.
    EXPECT_TRUE(m_commands.isEmpty());
}

TEST_F(PageBridgeTest, FrameOfAnotherOriginGetsNothing)
{
    ASSERT_TRUE(Open(s_server->url("/framed.html")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_commands.isEmpty(); }, kPageWaitMs));
    // "undefined,no transport" means the framed page had neither window.kestro nor the channel
    // transport to forge with.
    EXPECT_EQ(m_commands, QStringList{"probe|undefined,no transport"});
    EXPECT_TRUE(m_calls.isEmpty());
}

} // namespace
