/*
 * Tests CShockwaveFlash against a LocalServer that serves generated SWF movies. The cases are a
 * hidden movie that sends an FSCommand, and a movie whose ExternalInterface calls arrive as
 * FlashCall requests and whose callbacks answer callFunction and CallMovie. They also cover calls
 * made with no movie loaded and loads that fail before a good one. The server and its routes are
 * built once in SetUpTestSuite, shared by every test through s_server, and deleted in
 * TearDownTestSuite.
 */
#include "flash/externalinterface.h"
#include "host/shockwaveflash.h"
#include "support/gui.h"
#include "support/localserver.h"
#include "tools/common/swf.h"

#include <QTest>
#include <QWebEngineView>
#include <gtest/gtest.h>

using namespace kestro;
using namespace kestro::test;

namespace {

using namespace ExternalInterface;

class ShockwaveFlashTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_server = new LocalServer;
        // Served like an operator's server: no CORS headers.
        s_server->page("/support/GetUserInfo.swf", kestro::swf::FsCommandMovie("AddUserData", "user=玩家&id=7"),
                       "application/x-shockwave-flash");
        // The two ExternalCalls come before FsCommand("Ready"). So when Ready arrives, both calls
        // have been received in that order, which FlashCallAndCallMovieRoundTrip relies on.
        kestro::swf::Actions a;
        a.AddCallback("getUnfinishedInfo", "quest\\nunfinished")
            .AddEchoCallback("GetUserData", "got:")
            .ExternalCall("SetTitleText", {"Title <1> & 中"})
            .ExternalCall("SetSoundBtnOff")
            .FsCommand("Ready", "");
        s_server->page("/game.swf", kestro::swf::Movie({a}), "application/x-shockwave-flash");
        // DeadServerThenGoodMovie counts requests to this path to know a failing load has reached
        // the server.
        s_server->missing("/missing.swf");
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }
    static LocalServer *s_server;
};

LocalServer *ShockwaveFlashTest::s_server = nullptr;

struct FsEvent {
    QString command, args;
};

TEST_F(ShockwaveFlashTest, HiddenMovieSendsFsCommand)
{
    QWidget dialog;
    dialog.resize(300, 200);
    CShockwaveFlash flash(&dialog);
    flash.hide(); // created hidden, stays hidden, as the login's user-info movie
    flash.setGeometry(0, 0, 10, 10);
    dialog.show();
    QList<FsEvent> events;
    QObject::connect(&flash, &CShockwaveFlash::FSCommand, [&](const QString &c, const QString &a) {
        events.append({c, a});
    });
    flash.setWMode("Direct");
    EXPECT_EQ(flash.WMode(), "Direct");
    flash.LoadMovie(0, s_server->url("/support/GetUserInfo.swf"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !events.isEmpty(); }, 60000));
    EXPECT_EQ(events.first().command, "AddUserData");
    EXPECT_EQ(events.first().args, "user=玩家&id=7");
    // Loading and running the movie must not make the hidden control visible.
    EXPECT_FALSE(flash.isVisible());
    // No request was made for a path the server was not given.
    EXPECT_TRUE(s_server->unexpected().empty());
}

TEST_F(ShockwaveFlashTest, FlashCallAndCallMovieRoundTrip)
{
    CShockwaveFlash flash;
    flash.resize(200, 200);
    flash.show();
    QStringList calls;
    bool ready = false;
    QObject::connect(&flash, &CShockwaveFlash::FlashCall, [&](const QString &r) { calls << r; });
    QObject::connect(&flash, &CShockwaveFlash::FSCommand,
                     [&](const QString &c, const QString &) { ready = ready || c == "Ready"; });
    flash.LoadMovie(0, s_server->url("/game.swf"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ready; }, 60000));

    // The movie's calls, in order, in the player's request form.
    ASSERT_EQ(calls.size(), 2);
    // The movie's text is XML-escaped in the request: <, > and & become &lt;, &gt; and &amp;,
    // while 中 passes through unchanged.
    EXPECT_EQ(calls[0], MovieCallRequest("SetTitleText", {QString("Title <1> & 中")}));
    EXPECT_EQ(ExtractString(calls[0]), "Title &lt;1&gt; &amp; 中");
    EXPECT_EQ(calls[1], MovieCallRequest("SetSoundBtnOff", {}));

    // An unknown callback and a string that is no request both answer with an empty string.
    struct Case {
        QString request;
        QString reply;
    } cases[] = {
        {CallMovieRequest("getUnfinishedInfo"), "<string>quest\\nunfinished</string>"},
        {GetUserDataRequest("cpu=x;mem=<8>"), "<string>got:cpu=x;mem=<8></string>"},
        {CallMovieRequest("NoSuchCallback"), ""},
        {"not a request", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(flash.callFunction(c.request), c.reply) << c.request.toStdString();
    EXPECT_EQ(flash.CallMovie("getUnfinishedInfo"), "<string>quest\\nunfinished</string>");
    // With true, ExtractString turns the two characters backslash and n into a real newline.
    EXPECT_EQ(ExtractString(flash.CallMovie("getUnfinishedInfo"), true), "quest\nunfinished");
}

TEST_F(ShockwaveFlashTest, ControlWithoutMovieAnswersEmptyAndCostsNoPage)
{
    CShockwaveFlash flash;
    flash.show();
    // With no movie loaded, CallMovie answers with an empty string.
    EXPECT_EQ(flash.CallMovie("PopSetPanel"), "");
    bool answered = false;
    QString reply = "x";
    flash.callFunctionAsync(CallMovieRequest("SetSoundOn"), [&](const QString &r) {
        reply = r;
        answered = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, kPageWaitMs));
    EXPECT_EQ(reply, "");
    // Neither call made the control create a view.
    EXPECT_EQ(flash.view(), nullptr);
}

TEST_F(ShockwaveFlashTest, DeadServerThenGoodMovie)
{
    CShockwaveFlash flash;
    QList<FsEvent> events;
    QObject::connect(&flash, &CShockwaveFlash::FSCommand, [&](const QString &c, const QString &a) {
        events.append({c, a});
    });
    // Nothing listens on port 1; the later load replaces the failing one.
    flash.LoadMovie(0, "http://127.0.0.1:1/support/GetUserInfo.swf");
    // This second load replaces the one aimed at port 1.
    flash.LoadMovie(0, s_server->url("/missing.swf"));
    // Waits until the missing movie has been requested before the good load replaces it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return s_server->count("/missing.swf") > 0; }, kPageWaitMs));
    flash.LoadMovie(0, s_server->url("/support/GetUserInfo.swf"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !events.isEmpty(); }, 60000));
    // Only the good movie's command arrives; neither failed load produced an FSCommand.
    EXPECT_EQ(events.size(), 1);
    EXPECT_EQ(events.first().command, "AddUserData");
}

} // namespace
