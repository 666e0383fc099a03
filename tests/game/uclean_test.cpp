// The cleaning dialog with a real web profile in a temporary HOME, under Xvfb.
#include "base/agent.h"
#include "base/controlid.h"
#include "base/utils.h"
#include "game/uclean.h"
#include "host/cookieledger.h"
#include "host/cookieledger.h"
#include "host/kestroprofile.h"
#include "support/gui.h"
#include "support/localserver.h"
#include "support/tempenv.h"
#include "update/install/updatelock.h"
#include "update/install/updatestate.h"
#include "update/manifest/manifeststore.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkCookie>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <gtest/gtest.h>

#include <memory>

using namespace kestro;

namespace {

// The engine's network service answers cookie changes late on a busy machine; only a broken
// run waits this out.
const int kWaitMs = ScaledMs(30000);

// What a cookie store has announced, by domain.
struct CookieWatch {
    // `ctx` is the context for both connections, so they are cut when the watch is destroyed and
    // the lambdas never run on a dead watch. A removal moves the domain from `domains` to
    // `removed`. Domains are kept per domain, not per cookie.
    explicit CookieWatch(QWebEngineCookieStore *store)
    {
        QObject::connect(store, &QWebEngineCookieStore::cookieAdded, &ctx,
                         [this](const QNetworkCookie &c) { domains.insert(c.domain()); });
        QObject::connect(store, &QWebEngineCookieStore::cookieRemoved, &ctx,
                         [this](const QNetworkCookie &c) { domains.remove(c.domain()), removed.insert(c.domain()); });
    }
    QObject ctx;
    QSet<QString> domains;
    QSet<QString> removed;
};

class CleanerTest : public testing::Test {
protected:
    void SetUp() override
    {
        // dataFolder has names appended directly, so it is expected to end in a separator.
        dataFolder = GetDataFolder();
        StartProfile();
    }
    void StartProfile()
    {
        // The profile's store and cache live under the data folder, which is where the cleaner
        // works. ForcePersistentCookies writes session cookies to disk as well.
        profile = std::make_unique<QWebEngineProfile>("cleaner-test");
        profile->setPersistentStoragePath(dataFolder + "webengine");
        profile->setCachePath(dataFolder + "webcache");
        profile->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
        // The store works once the profile serves a page, as the game browser does.
        page = std::make_unique<QWebEnginePage>(profile.get());
        QSignalSpy loaded(page.get(), &QWebEnginePage::loadFinished);
        page->load(QUrl("about:blank"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return loaded.count() > 0; }, kWaitMs));
    }
    void TearDown() override { StopProfile(); }
    // Ends the profile as a launcher run ends: the engine writes its cookies out.
    void StopProfile()
    {
        // The dialog and the page use the profile, so both go before it.
        dialog.reset();
        page.reset();
        profile.reset();
        // The engine lets go of the profile's files shortly after.
        QTest::qWait(500);
    }
    QSet<QString> StoredCookieDomains()
    {
        QSet<QString> domains;
        // This reads the engine's cookie file on disk, so only cookies written out by a stopped
        // profile are counted.
        for (const QNetworkCookie &c : CCookieLedger::readCookieDatabase(dataFolder + "webengine/Cookies"))
            domains.insert(c.domain());
        return domains;
    }
    CUClean &Open()
    {
        dialog = std::make_unique<CUClean>(nullptr, profile.get());
        dialog->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        return *dialog;
    }
    // Types the word, waits for the start button to come on, clicks it and waits for the passes.
    void Clean(bool browser, bool flash)
    {
        // Both boxes are set explicitly, so a case does not depend on the defaults.
        dialog->browserBox->setChecked(browser);
        dialog->flashBox->setChecked(flash);
        QTest::keyClicks(dialog->wordEdit, "yes");
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->startButton->isEnabled(); }, kWaitMs));
        // The spy is created before the click, so it counts only this run's finish.
        QSignalSpy finished(dialog.get(), &CUClean::cleaningFinished);
        QTest::mouseClick(dialog->startButton, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() == 1; }, kWaitMs));
    }

    TempEnv env;
    QString dataFolder;
    std::unique_ptr<QWebEngineProfile> profile;
    std::unique_ptr<QWebEnginePage> page;
    // env is declared first and so destroyed last, after the profile has let go of files in its
    // folders.
    std::unique_ptr<CUClean> dialog;
};

TEST_F(CleanerTest, ControlsAndTexts)
{
    CUClean &d = Open();
    EXPECT_EQ(d.windowTitle(), QString::fromUtf8("缓存清理工具"));
    const struct {
        ControlId id;
        const char *text;
        bool visible;
    } controls[] = {
        {ControlId::CleanBrowserBox, "清理浏览器缓存", true},
        {ControlId::CleanFlashBox, "清理flash缓存", true},
        {ControlId::CleanStartButton, "开始清理", true},
        {ControlId::CleanPrompt, "该操作会删除缓存中的文件，是否继续清理缓存？若继续，在输入框内输入“yes”", true},
        {ControlId::CleanBusyNotice, "", false},
    };
    for (const auto &c : controls) {
        QWidget *w = d.findChild<QWidget *>(ObjectName(c.id));
        ASSERT_NE(w, nullptr) << static_cast<int>(c.id);
        EXPECT_EQ(w->isVisible(), c.visible) << static_cast<int>(c.id);
        QString text;
        if (auto *b = qobject_cast<QAbstractButton *>(w))
            text = b->text();
        else if (auto *l = qobject_cast<QLabel *>(w))
            text = l->text();
        EXPECT_EQ(text, QString::fromUtf8(c.text)) << static_cast<int>(c.id);
    }
    EXPECT_NE(d.findChild<QLineEdit *>(ObjectName(ControlId::CleanWordEdit)), nullptr);
    EXPECT_FALSE(d.browserBox->isChecked());
    EXPECT_TRUE(d.flashBox->isChecked());
    EXPECT_FALSE(d.startButton->isEnabled());
}

TEST_F(CleanerTest, StartButtonFollowsTheWord)
{
    CUClean &d = Open();
    const struct {
        const char *typed;
        bool enabled;
    } cases[] = {{"Yes", true}, {"YES", true}, {"yes ", false}, {"y", false}, {" yes", false}, {"yes", true}};
    for (const auto &c : cases) {
        d.wordEdit->clear();
        QTest::keyClicks(d.wordEdit, c.typed);
        EXPECT_TRUE(QTest::qWaitFor([&] { return d.startButton->isEnabled() == c.enabled; }, kWaitMs)) << c.typed;
    }
}

TEST_F(CleanerTest, BothPassesKeepOtherSitesLinksAndTheProfile)
{
    const QString home = env.home();
    const QString shared = home + "/.macromedia/Flash_Player/#SharedObjects";
    TempEnv::WriteFile(shared + "/ABCD1234/game.example/main.swf/save.sol", "sol");
    const QString ownRoot = home + "/.local/share/zavex/" + CAgent::GetLauncherTitle();
    // The update state of every channel stays; everything else of the launcher's data goes.
    for (const QString &name : UpdateStateFileNames()) {
        TempEnv::WriteFile(dataFolder + name, "state " + name.toUtf8());
        TempEnv::WriteFile(ownRoot + "/otherchannel/" + name, "state " + name.toUtf8());
    }
    // The lock is held through the clean, and afterwards a second lock must still fail. This shows
    // the lock's file was left in place.
    UpdateLock held(dataFolder);
    ASSERT_TRUE(held.tryAcquire());
    TempEnv::WriteFile(dataFolder + "rover.exe", "a download");
    // This has a state file's name but sits in a subfolder, and it is removed along with that
    // subfolder.
    TempEnv::WriteFile(dataFolder + "sub/version.txt.rec", "not a channel's state");
    TempEnv::WriteFile(ownRoot + "/otherchannel/rover", "exe");
    TempEnv::WriteFile(home + "/precious/letter.txt", "keep me");
    // The link is removed, but the folder it points to and the letter inside are kept.
    ASSERT_TRUE(QFile::link(home + "/precious", dataFolder + "link-out"));

    // Cookies of an earlier run, stored by the profile: the zavex ones go, the host-only
    // cookie of the operator's own host too.
    {
        QWebEngineCookieStore *store = profile->cookieStore();
        CookieWatch watch(store);
        const char *origins[] = {"http://www.zavex.test/", "http://other.test/", "http://zavex.test/"};
        for (const char *origin : origins) {
            QNetworkCookie cookie("session", "1");
            cookie.setPath("/");
            cookie.setExpirationDate(QDateTime::currentDateTime().addYears(1));
            store->setCookie(cookie, QUrl(origin));
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return watch.domains.size() == 3; }, kWaitMs));
        // Stopping the profile writes the three cookies to disk, checked below. The restarted
        // profile then has them only from disk, as a later launcher run would.
        StopProfile();
        ASSERT_EQ(StoredCookieDomains(), QSet<QString>({"www.zavex.test", "other.test", "zavex.test"}));
        StartProfile();
    }
    // And one set during this run, after the cleaner's ledger is attached.
    QWebEngineCookieStore *store = profile->cookieStore();
    CookieWatch watch(store);
    Open();
    QNetworkCookie live("live", "2");
    live.setPath("/");
    live.setExpirationDate(QDateTime::currentDateTime().addYears(1));
    // Set after the dialog opens, this cookie must also be found by the cleaner.
    store->setCookie(live, QUrl("http://s1.zavex.test/"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return watch.domains.contains("s1.zavex.test"); }, kWaitMs));

    Clean(true, true);

    EXPECT_FALSE(QFileInfo::exists(shared));
    for (const QString &name : UpdateStateFileNames()) {
        EXPECT_TRUE(QFileInfo::exists(dataFolder + name)) << name.toStdString();
        EXPECT_TRUE(QFileInfo::exists(ownRoot + "/otherchannel/" + name)) << name.toStdString();
    }
    EXPECT_EQ(TempEnv::ReadFile(dataFolder + "version.txt.rec"), "state version.txt.rec");
    EXPECT_FALSE(UpdateLock(dataFolder).tryAcquire()) << "the held lock is still the one the file holds";
    EXPECT_FALSE(QFileInfo::exists(dataFolder + "rover.exe"));
    EXPECT_FALSE(QFileInfo::exists(dataFolder + "sub"));
    EXPECT_FALSE(QFileInfo::exists(ownRoot + "/otherchannel/rover"));
    EXPECT_FALSE(QFileInfo(dataFolder + "link-out").isSymLink());
    EXPECT_EQ(TempEnv::ReadFile(home + "/precious/letter.txt"), "keep me");
    EXPECT_TRUE(QFileInfo(dataFolder + "webengine").isDir()); // the running engine's store stays
    // After a run the dialog returns to idle: the word is cleared, the start button is shown but
    // off, and the busy notice is hidden.
    EXPECT_TRUE(dialog->wordEdit->text().isEmpty());
    EXPECT_TRUE(dialog->startButton->isVisible());
    EXPECT_FALSE(dialog->busyNotice->isVisible());
    EXPECT_FALSE(dialog->startButton->isEnabled());

    // Removal is announced asynchronously, so the test waits for it. Both zavex domains go, and
    // other.test stays.
    ASSERT_TRUE(QTest::qWaitFor([&] { return watch.removed.contains("s1.zavex.test"); }, kWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return watch.removed.contains("zavex.test"); }, kWaitMs));
    EXPECT_FALSE(watch.removed.contains("other.test"));

    // A second run finds nothing left to delete and still comes back to its idle look.
    Clean(false, true);
    EXPECT_FALSE(QFileInfo::exists(shared));
    EXPECT_TRUE(dialog->startButton->isVisible());

    StopProfile();
    EXPECT_EQ(StoredCookieDomains(), QSet<QString>({"other.test"}));
}

// The launcher's shared profile: a cookie the login page set just before the game, long
// before any cleaner or game window existed, is still known to the cleaner.
TEST_F(CleanerTest, SharedProfileKnowsCookiesFromItsStart)
{
    QWebEngineProfile *shared = KestroProfile();
    auto login = std::make_unique<QWebEnginePage>(shared);
    QSignalSpy loaded(login.get(), &QWebEnginePage::loadFinished);
    login->load(QUrl("about:blank"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded.count() > 0; }, kWaitMs));
    CookieWatch watch(shared->cookieStore());
    // A session cookie exists only in the profile's memory. The cleaner, created after it was set,
    // must still remove it.
    QNetworkCookie session("login", "1"); // a session cookie: never on disk
    session.setPath("/");
    shared->cookieStore()->setCookie(session, QUrl("http://login.zavex.test/"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return watch.domains.contains("login.zavex.test"); }, kWaitMs));

    dialog = std::make_unique<CUClean>(nullptr, shared);
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    Clean(true, false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return watch.removed.contains("login.zavex.test"); }, kWaitMs));
    dialog.reset();
    login.reset();
}

// A picture that may be cached for an hour: the page's second load takes it from the
// profile's HTTP cache, and after the browser pass the server is asked again.
TEST_F(CleanerTest, BrowserPassEmptiesTheHttpCache)
{
    test::LocalServer server;
    server.handle("/page.html", [](const httplib::Request &, httplib::Response &res) {
        res.set_header("Cache-Control", "no-store");
        res.set_content("<!doctype html><img src=\"/picture.svg\" onload=\"document.title='loaded'\">", "text/html");
    });
    server.handle("/picture.svg", [](const httplib::Request &, httplib::Response &res) {
        res.set_header("Cache-Control", "max-age=3600");
        res.set_content("<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'/>", "image/svg+xml");
    });
    const QUrl url(server.url("/page.html"));
    auto loadPage = [&] {
        // Loading a blank page between loads makes each load of the URL a fresh navigation. The
        // page itself is no-store, so only the picture can come from the cache.
        page->setHtml("<title>blank</title>");
        EXPECT_TRUE(QTest::qWaitFor([&] { return page->title() == "blank"; }, kWaitMs));
        page->load(url);
        EXPECT_TRUE(QTest::qWaitFor([&] { return page->title() == "loaded"; }, kWaitMs));
    };

    loadPage();
    loadPage();
    // The picture is served with max-age=3600, so the second load takes it from the cache and the
    // server sees only one request.
    EXPECT_EQ(server.count("/picture.svg"), 1); // the second time from the cache

    Open();
    Clean(true, false);
    loadPage();
    // After the browser pass, the cache no longer holds the picture and the server is asked again.
    EXPECT_EQ(server.count("/picture.svg"), 2);
}

TEST_F(CleanerTest, NothingTickedDeletesNothing)
{
    const QString sol = env.home() + "/.macromedia/Flash_Player/#SharedObjects/x/y.sol";
    TempEnv::WriteFile(sol, "sol");
    TempEnv::WriteFile(dataFolder + "version.txt", "v");
    Open();
    // With nothing ticked, nothing is deleted, but the run still clears the word.
    Clean(false, false);
    EXPECT_TRUE(QFileInfo::exists(sol));
    EXPECT_TRUE(QFileInfo::exists(dataFolder + "version.txt"));
    EXPECT_TRUE(dialog->wordEdit->text().isEmpty());
}

TEST_F(CleanerTest, EnterAndEscapeEndWithoutCleaning)
{
    const QString sol = env.home() + "/.macromedia/Flash_Player/#SharedObjects/x/y.sol";
    TempEnv::WriteFile(sol, "sol");
    const struct {
        Qt::Key key;
        int result;
    } cases[] = {{Qt::Key_Return, QDialog::Accepted}, {Qt::Key_Escape, QDialog::Rejected}};
    for (const auto &c : cases) {
        CUClean &d = Open();
        QTest::keyClicks(d.wordEdit, "yes");
        ASSERT_TRUE(QTest::qWaitFor([&] { return d.startButton->isEnabled(); }, kWaitMs));
        QSignalSpy finished(&d, &QDialog::finished);
        QTest::keyClick(d.wordEdit, c.key);
        // The dialog finishes synchronously on the key. Enter accepts and Escape rejects, and
        // neither cleans, even with the start button on.
        ASSERT_EQ(finished.count(), 1);
        EXPECT_EQ(finished.at(0).at(0).toInt(), c.result);
        EXPECT_TRUE(QFileInfo::exists(sol));
    }
}

TEST_F(CleanerTest, Screenshots)
{
    if (test::ScreenshotDir().isEmpty())
        GTEST_SKIP() << "set KESTRO_SCREENSHOT_DIR to write the pictures";
    CUClean &d = Open();
    d.browserBox->setChecked(true);
    QTest::keyClicks(d.wordEdit, "yes");
    ASSERT_TRUE(QTest::qWaitFor([&] { return d.startButton->isEnabled(); }, kWaitMs));
    test::SaveScreenshot(d.grab().toImage(), "cleaner-dialog.png");
    // The busy notice as it shows while the passes run.
    QImage busy;
    // This hook is called while the passes run, so its grab shows the dialog in its busy state.
    // The assertion below requires that it was called.
    d.clearMovieStorage = [&] { busy = d.grab().toImage(); };
    QSignalSpy finished(&d, &CUClean::cleaningFinished);
    QTest::mouseClick(d.startButton, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() == 1; }, kWaitMs));
    ASSERT_FALSE(busy.isNull());
    test::SaveScreenshot(busy, "cleaner-busy.png");
}

} // namespace
