// The start window with the update dialog, on the real web engine and a local server.
#include "base/controlid.h"
#include "base/gamekestroapp.h"
#include "base/position.h"
#include "base/utils.h"
#include "flash/playerpresence.h"
#include "host/playerserver.h"
#include "host/webbrowser2.h"
#include "start/loginbackgrounddlg.h"
#include "start/startgui.h"
#include "support/localserver.h"
#include "support/tempenv.h"

#include <QCryptographicHash>
#include <QFile>
#include <QLabel>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

#include <atomic>

using namespace kestro;
using namespace kestro::test;

namespace {

// A progress page whose callFromFlash only appends its argument to window.calls; Calls() reads
// that array back, so the test sees exactly which percentages the dialog passed to the page.
constexpr char kProgressPage[] = R"(<!doctype html><html><body>
<script>window.calls = []; function callFromFlash(p) { calls.push(p); }</script></body></html>)";
// Releasing in whole multiples of this makes each step cross one more reporting boundary: 16384 of
// 200000 bytes is 8 %, 32768 is 16 %, 49152 is 24 %, the values the steps below expect.
constexpr std::size_t kChunk = 16384; // the worker reports once per this many bytes
// Length announced for /files/rover; the recorder program is padded with zero bytes up to it, so
// every percentage is taken against 200000.
constexpr std::size_t kFileSize = 200000;


// Serves the progress page, the notice page and the download from a local server, each held back
// by an atomic that the test moves forward. It points the app and the dialog at that server and
// gives the dialog a clock that the test sets.
class UpdateWindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The dialog's update pages are looked up under this base URL on the local server;
        // KESTRO_ARGV_LOG tells the argv recorder where to write once it is started.
        env.set("KESTRO_UPDATE_BASE_URL", server.url("/updates/mirelo/").toUtf8());
        env.set("KESTRO_ARGV_LOG", env.path("argv.log").toUtf8());
        server.page("/updates/mirelo/RedSWF/MRSwf.html", kProgressPage);
        // The notice page and the new executable come only as far as the test lets them.
        server.handle("/notice.html", [this](const httplib::Request &, httplib::Response &res) {
            // Blocks this server thread until the test releases the notice; stopping also ends the
            // wait, so TearDown can let a pending request finish.
            while (!noticeReleased && !stopping)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            res.set_content("<!doctype html><html><body>notice</body></html>", "text/html");
        });
        // The downloaded bytes are the argv recorder binary itself, so the final hand-over really
        // runs it and argv.log shows the command line it got.
        QFile recorder(ArgvRecorderPath());
        EXPECT_TRUE(recorder.open(QIODevice::ReadOnly));
        program = recorder.readAll();
        // Padding needs the binary to be shorter than kFileSize; without this check the
        // subtraction on the next line would wrap around.
        ASSERT_LT(program.size(), static_cast<qsizetype>(kFileSize));
        program.append(QByteArray(kFileSize - program.size(), '\0')); // trailing bytes do not stop it running
        server.handle("/files/rover", [this](const httplib::Request &, httplib::Response &res) {
            // Sends bytes only up to the current value of released, waiting while the requested
            // offset has reached it; returning false when stopping aborts the response.
            res.set_content_provider(kFileSize, "application/octet-stream",
                                     [this](size_t offset, size_t, httplib::DataSink &sink) {
                                         while (offset >= released && !stopping)
                                             std::this_thread::sleep_for(std::chrono::milliseconds(5));
                                         if (stopping)
                                             return false;
                                         // The loop above leaves offset below released unless
                                         // stopping is set, so end - offset is positive; the clamp
                                         // keeps a larger released within the file.
                                         const size_t end = std::min<size_t>(released, kFileSize);
                                         sink.write(program.constData() + offset, end - offset);
                                         return true;
                                     });
        });
        // Size and SHA-256 are taken from the padded bytes, so the dialog's check passes only when
        // all 200000 bytes arrive unchanged.
        start.updateOptions.exesize = static_cast<quint64>(program.size());
        start.updateOptions.exesha256 =
            QString::fromLatin1(QCryptographicHash::hash(program, QCryptographicHash::Sha256).toHex());
        // The dialog reads elapsed time through this, so the Step table controls which reports
        // count as too early.
        start.updateOptions.elapsedMs = [this] { return now.load(); };
        app.exeurl = server.url("/files/rover");
        app.noticeweb = server.url("/notice.html");
    }
    // Frees any handler still blocked on the notice or the download, so the server's shutdown is
    // not held up by a sleeping thread.
    void TearDown() override { stopping = true; }

    QString SizeText() const { return start.findChild<QLabel *>(ObjectName(ControlId::SizeText))->text(); }
    // Lets the download go on to byte `to` and waits for the dialog to show that report.
    void Release(std::size_t to)
    {
        // The label text is taken before released is raised, so the wait below sees a new report;
        // a step that did not change the size text would run into kPageWaitMs.
        const QString before = SizeText();
        released = to;
        ASSERT_TRUE(QTest::qWaitFor([&] { return SizeText() != before; }, kPageWaitMs));
    }
    // An unanswered script gives an invalid variant, which becomes an empty list here.
    QVariantList Calls() { return RunScript(progress->page(), "calls").toList(); }

    // Members are destroyed in reverse order: the dialog and app go before the server, and the
    // server before the temporary environment; the server's destructor then reports unexpected and
    // never-requested paths.
    TempEnv env;
    LocalServer server;
    CGameKestroApp app;
    CLoginBackgroundDlg start{app};
    QByteArray program;
    std::atomic<bool> noticeReleased{false};
    std::atomic<bool> stopping{false};
    std::atomic<std::size_t> released{0};
    std::atomic<std::int64_t> now{0};
    CWebBrowser2 *progress = nullptr;
};

// Notice page, progress page thresholds, the close question answered Cancel, labels, and
// the hand-over to the downloaded program at 100.
TEST_F(UpdateWindowTest, DownloadsAndHandsOver)
{
    start.show();
    QWidget *dialog = start.findChild<QWidget *>(ObjectName(ControlId::UpdateDialog));
    ASSERT_NE(dialog, nullptr);
    auto *notice = dialog->findChild<CExplorer *>(ObjectName(ControlId::UpdateNotice));
    progress = dialog->findChild<CWebBrowser2 *>(ObjectName(ControlId::UpdateProgress));
    ASSERT_TRUE(notice && progress);
    EXPECT_EQ(progress->geometry(), CPosition::rect(13));
    // Waits for the page's script to define callFromFlash before any bytes are released, so no
    // report reaches a page that cannot record it.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return RunScript(progress->page(), "typeof callFromFlash").toString() == "function"; }, kPageWaitMs));

    EXPECT_EQ(progress->url(), QUrl(server.url("/updates/mirelo/RedSWF/MRSwf.html")));

    struct Label {
        ControlId id;
        const char *text;
        int layout;
    };
    // Each caption's expected text, CPosition layout index and text colour; the two value labels
    // show "..." until the first report.
    const Label labels[] = {{ControlId::SizeCaption, "文件大小", 8},
                            {ControlId::SizeText, "...", 9},
                            {ControlId::SpeedCaption, "下载速度", 10},
                            {ControlId::SpeedText, "...", 11},
                            {ControlId::DownloadCaption, "正在下载更新文件", 12}};
    for (const Label &l : labels) {
        auto *label = dialog->findChild<QLabel *>(ObjectName(l.id));
        ASSERT_NE(label, nullptr) << static_cast<int>(l.id);
        EXPECT_EQ(label->text(), QString::fromUtf8(l.text)) << static_cast<int>(l.id);
        EXPECT_EQ(label->geometry(), CPosition::rect(l.layout)) << static_cast<int>(l.id);
        EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(223, 255, 192)) << static_cast<int>(l.id);
    }

    // The notice browser stays out of sight until the notice page has completed.
    EXPECT_TRUE(notice->geometry().isEmpty());
    // Lets the blocked notice request return; only after its page completes does the browser take
    // its layout rectangle.
    noticeReleased = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return notice->geometry() == CPosition::rect(7); }, kPageWaitMs));

    struct Step {
        std::int64_t nowMs;
        std::size_t to;
        QVariantList calls;
    };
    // Each step sets the clock first, then releases bytes and waits for the new report; only the
    // third, at 24 % and 5000 ms, leads to a call on the page.
    const Step steps[] = {
        {5000, kChunk, {}},       // 8 %: too little
        {1000, 2 * kChunk, {}},   // 16 %, but too early
        {5000, 3 * kChunk, {24}}, // past both
    };
    for (const Step &step : steps) {
        now = step.nowMs;
        Release(step.to);
        EXPECT_EQ(Calls(), step.calls) << step.to;
    }
    // By now reports have arrived, so the speed label holds a value.
    EXPECT_FALSE(dialog->findChild<QLabel *>(ObjectName(ControlId::SpeedText))->text().isEmpty());

    // Keys and a cancelled close leave the download running.
    for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return})
        QTest::keyClick(dialog, key);
    {
        // Created before the click, because the click opens the confirmation in a modal loop; the
        // answer's poll timer runs inside that loop, and answered() shows the box really appeared.
        MessageBoxAnswer cancel("closeConfirmation", QMessageBox::Cancel);
        QTest::mouseClick(dialog, Qt::LeftButton, {}, CPosition::rect(5).center());
        EXPECT_EQ(cancel.answered(), 1);
    }
    // Runs any queued reaction to the cancelled close before checking that the window is still up
    // and no quit was requested.
    Settle();
    EXPECT_TRUE(start.isVisible());
    EXPECT_FALSE(app.quitRequest().isPosted());

    // Releases the rest of the file; completing the download ends in the hand-over, seen as a
    // posted quit request and a last report of 100.
    released = kFileSize;
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.quitRequest().isPosted(); }, kPageWaitMs));
    EXPECT_EQ(Calls().last().toInt(), 100);
    // The program is saved under the data folder; its bytes must equal the padded file served.
    const QString destination = GetDataFolder() + "qanto" + QString::fromUtf8("qanto岚歌rover");
    EXPECT_EQ(TempEnv::ReadFile(destination), program);
    // The recorder's arguments show what the hand-over passed: the two fixed words and this
    // module's path.
    EXPECT_EQ(WaitForArgvLog(env.path("argv.log")), (QStringList{"Kestro1.0", "StartTempPathFile", GetModulePath()}));
    EXPECT_TRUE(server.unexpected().empty());
}

TEST_F(UpdateWindowTest, Screenshot)
{
    // Registering the same path again replaces the fixture's handler, so this styled page draws
    // the reported percentage as the width of the fill bar.
    server.page("/updates/mirelo/RedSWF/MRSwf.html", R"(<!doctype html><html><head><style>
body { margin: 0; background: #1d2230; }
.bar { margin: 12px 8px; height: 14px; background: #2a3042; border: 1px solid #8a7a4a; }
.fill { height: 100%; width: 0; background: linear-gradient(#ffd98a, #c58a2b); }
</style></head><body><div class="bar"><div class="fill" id="f"></div></div><script>window.calls = [];
function callFromFlash(p) { calls.push(p); document.getElementById('f').style.width = p + '%'; }
</script></body></html>)");
    // Unlike the fixture's notice handler, this one answers at once, so the notice shows without a
    // release.
    server.handle("/notice.html", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(R"(<!doctype html><html><head><meta charset="utf-8"><style>
body { margin: 0; padding: 12px 16px; background: #1d2230; color: #e8e2cf; font: 14px sans-serif; }
h2 { font-size: 16px; color: #ffd98a; margin: 0 0 8px; } li { margin: 4px 0; }
</style></head><body><h2>更新公告</h2><ul><li>新增副本：星弦之塔</li><li>修复了若干已知问题</li>
<li>优化了登录速度</li></ul></body></html>)",
                        "text/html");
    });
    start.show();
    QWidget *dialog = start.findChild<QWidget *>(ObjectName(ControlId::UpdateDialog));
    progress = dialog->findChild<CWebBrowser2 *>(ObjectName(ControlId::UpdateProgress));
    auto *notice = dialog->findChild<CExplorer *>(ObjectName(ControlId::UpdateNotice));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return RunScript(progress->page(), "typeof callFromFlash").toString() == "function"; }, kPageWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return notice->geometry() == CPosition::rect(7); }, kPageWaitMs));
    now = 5000;
    // 6 × 16384 = 98304 bytes, about 49 % of the file, with a clock at 5000 ms, so a report
    // reaches the bar.
    Release(6 * kChunk);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Calls().isEmpty(); }, kPageWaitMs));
    // The bar is drawn once the engine's frame has reached the view.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return progress->grab().toImage().pixelColor(30, 19).red() > 150; }, kPageWaitMs));
    SaveScreenshot(start, "update-downloading.png");
}

// name becomes the suffix of the test name; quits says whether that answer should request a quit
// and open one page.
struct PlayerCase {
    const char *name;
    QMessageBox::StandardButton answer;
    bool quits;
};

class PlayerMissingTest : public UpdateWindowTest, public testing::WithParamInterface<PlayerCase> {};

// The player files point at a path in the temporary folder that is never created, so show() asks
// about the player; the box is answered inside its own modal loop, so answered() is already 1 when
// show() returns.
TEST_P(PlayerMissingTest, AsksAndOffersHelpPage)
{
    // Set up before show(), so the help page opened on Yes lands in catcher.opened and not in a
    // real browser.
    UrlCatcher catcher;
    start.updateOptions.playerFiles = {env.path("player/ruffle.js")};
    QString text;
    MessageBoxAnswer answer("playerMissing", GetParam().answer, &text);
    start.show();
    ASSERT_EQ(answer.answered(), 1);
    EXPECT_EQ(text, QString::fromUtf8("无法检测到您的 Flashplayer 版本或者版本过低，建议您在线安装最新版的 "
                                      "Flashplayer 后继续游戏"));
    Settle();
    EXPECT_EQ(app.quitRequest().isPosted(), GetParam().quits);
    EXPECT_EQ(catcher.opened.size(), GetParam().quits ? 1 : 0);
    // Whatever the answer, the update dialog has been built.
    EXPECT_NE(start.findChild<QWidget *>(ObjectName(ControlId::UpdateDialog)), nullptr);
}

// The last argument names each instance after its PlayerCase, so the runs show as ".../No" and
// ".../Yes".
INSTANTIATE_TEST_SUITE_P(Answers, PlayerMissingTest,
                         testing::Values(PlayerCase{"No", QMessageBox::No, false},
                                         PlayerCase{"Yes", QMessageBox::Yes, true}),
                         [](const testing::TestParamInfo<PlayerCase> &info) { return info.param.name; });

// The check agrees with the movie host: present exactly when this build bundles the player.
TEST(UpdateDialogPlayer, CheckAgreesWithTheBundledPlayer)
{
    // The file list is printed on failure, so a mismatch shows which paths were checked.
    const QStringList files = CUpdateDlg::MoviePlayerFiles();
    EXPECT_EQ(MoviePlayerPresent(files), CPlayerServer::hasPlayer()) << files.join(", ").toStdString();
}

} // namespace
