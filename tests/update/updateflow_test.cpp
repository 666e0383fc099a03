#include "update/updateflow.h"

#include "base/quitrequest.h"
#include "base/utils.h"
#include "support/tempenv.h"
#include "update/testpageserver.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTimer>
#include <gtest/gtest.h>

using namespace kestro;

namespace {

// What a verified manifest says of bytes: their size and SHA-256.
struct Described {
    quint64 exesize;
    QString exesha256;
};

Described Describe(const QByteArray &bytes)
{
    return {static_cast<quint64>(bytes.size()),
            QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex())};
}

// Spins the event loop until done() or the limit; the limit only guards a broken test.
template <typename Pred> bool WaitFor(Pred done, int limitMs = 20000)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    poll.start(10);
    if (!done())
        loop.exec();
    return done();
}

UpdateFlow::Setup BaseSetup(QuitRequest &quit)
{
    UpdateFlow::Setup setup;
    setup.dataFolder = GetDataFolder();
    setup.channelName = QStringLiteral("qanto");
    setup.launcherTitle = QStringLiteral("qanto岚歌rover");
    setup.modulePath = QStringLiteral("/opt/kestro games/rover");
    setup.quit = &quit;
    return setup;
}

} // namespace

// Reports carry their own elapsed time; the page hears a percent only past both thresholds,
// the labels follow every report.
TEST(UpdateFlow, ProgressPageHearsOnlyPastBothThresholds)
{
    TempEnv env;
    QuitRequest quit;
    struct Report {
        std::int64_t elapsedMs;
        int percent;
        bool call;
    };
    const Report reports[] = {{100, 5, false},  {3000, 50, false}, {4000, 60, false}, {4001, 10, false},
                              {4500, 11, true}, {4600, 3, false},  {9000, 99, true}};
    std::int64_t now = 0;
    UpdateFlow::Setup setup = BaseSetup(quit);
    setup.elapsedMs = [&now] { return now; };
    UpdateFlow flow(setup);
    QSignalSpy calls(&flow, &UpdateFlow::progressPageCall);
    QSignalSpy labels(&flow, &UpdateFlow::labelsChanged);
    QList<int> expected;
    for (const Report &r : reports) {
        now = r.elapsedMs;
        DownloadProgress progress{QStringLiteral("%1 KB/S").arg(r.percent), QStringLiteral("size %1").arg(r.percent),
                                  r.percent};
        flow.OnUpdateProgress(progress);
        if (r.call)
            expected << r.percent;
    }
    QList<int> got;
    for (const QList<QVariant> &call : calls)
        got << call.at(0).toInt();
    EXPECT_EQ(got, expected);
    ASSERT_EQ(labels.size(), static_cast<qsizetype>(std::size(reports)));
    EXPECT_EQ(labels.last().at(0).toString(), "99 KB/S");
    EXPECT_EQ(labels.last().at(1).toString(), "size 99");
    EXPECT_FALSE(flow.handedOver());
}

// A real download of a described program from a local server: at 100 the file in the data
// folder is executable and is started with StartTempPathFile and the installed path, and
// the quit request follows.
TEST(UpdateFlow, DownloadsDescribedFileAndHandsOver)
{
    TempEnv env;
    const QString log = env.path("argv.log");
    env.set("KESTRO_ARGV_LOG", log.toUtf8());
    QFile recorder(ArgvRecorderPath());
    ASSERT_TRUE(recorder.open(QIODevice::ReadOnly));
    const QByteArray program = recorder.readAll();
    const Described described = Describe(program);
    TestPageServer server;
    server.page("/files/rover", program.toStdString(), "application/octet-stream");

    QuitRequest quit;
    UpdateFlow::Setup setup = BaseSetup(quit);
    setup.exeurl = server.url("/files/rover");
    setup.exesize = described.exesize;
    setup.exesha256 = described.exesha256;
    std::int64_t now = 5000; // past the delay: the last report reaches the page
    setup.elapsedMs = [&now] { return now; };
    UpdateFlow flow(setup);
    QSignalSpy calls(&flow, &UpdateFlow::progressPageCall);
    QSignalSpy handOver(&flow, &UpdateFlow::handOver);
    flow.start();
    ASSERT_TRUE(WaitFor([&] { return handOver.size() == 1 && quit.isPosted(); }));
    EXPECT_TRUE(handOver.at(0).at(0).toBool());
    EXPECT_EQ(quit.exitCode(), 0);
    ASSERT_FALSE(calls.isEmpty());
    EXPECT_EQ(calls.last().at(0).toInt(), 100);

    const QString destination = GetDataFolder() + "qanto" + QString::fromUtf8("qanto岚歌rover");
    EXPECT_EQ(flow.destinationPath(), destination);
    EXPECT_TRUE(QFileInfo(destination).isExecutable());
    EXPECT_EQ(TempEnv::ReadFile(destination), program);
    EXPECT_EQ(WaitForArgvLog(log), (QStringList{"Kestro1.0", "StartTempPathFile", "/opt/kestro games/rover"}));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(server.unexpected().empty());
}

// A file whose hash does not match is never started: the update-failed text is asked
// for, nothing is left in the data folder and the launcher does not quit.
TEST(UpdateFlow, RefusesFileWithOtherHash)
{
    TempEnv env;
    const QString log = env.path("argv.log");
    env.set("KESTRO_ARGV_LOG", log.toUtf8());
    const QByteArray body(40000, 'x');
    const Described described = Describe(QByteArray(40000, 'y'));
    TestPageServer server;
    server.page("/files/rover", body.toStdString(), "application/octet-stream");

    QuitRequest quit;
    UpdateFlow::Setup setup = BaseSetup(quit);
    setup.exeurl = server.url("/files/rover");
    setup.exesize = described.exesize;
    setup.exesha256 = described.exesha256;
    int starts = 0;
    setup.startProcess = [&starts](const QString &, const QString &) {
        ++starts;
        return qint64(-1);
    };
    UpdateFlow flow(setup);
    QSignalSpy messages(&flow, &UpdateFlow::messageRequested);
    flow.start();
    ASSERT_TRUE(WaitFor([&] { return !messages.isEmpty(); }));
    EXPECT_EQ(messages.at(0).at(0).toInt(), 45);
    QCoreApplication::processEvents();
    EXPECT_EQ(starts, 0);
    EXPECT_FALSE(flow.handedOver());
    EXPECT_FALSE(quit.isPosted());
    EXPECT_FALSE(QFile::exists(flow.destinationPath()));
}

namespace {

// The check before the start reads the file through the descriptor it then executes: the
// described file starts, any other bytes at that path never do.
struct CheckedStartCase {
    const char *name;
    QByteArray (*change)(const QByteArray &program); // what lies at the path by the start
    bool started;
};

const CheckedStartCase kCheckedStarts[] = {
    {"same", [](const QByteArray &p) { return p; }, true},
    {"oneByteChanged", [](const QByteArray &p) { return QByteArray(p).replace(p.size() - 1, 1, "\x01"); }, false},
    {"longer", [](const QByteArray &p) { return p + "more"; }, false},
    {"shorter", [](const QByteArray &p) { return p.left(p.size() - 1); }, false},
    {"gone", [](const QByteArray &) { return QByteArray(); }, false},
};

class CheckedStart : public testing::TestWithParam<CheckedStartCase> {};

TEST_P(CheckedStart, StartsOnlyTheDescribedBytes)
{
    TempEnv env;
    const QString log = env.path("argv.log");
    env.set("KESTRO_ARGV_LOG", log.toUtf8());
    QFile recorder(ArgvRecorderPath());
    ASSERT_TRUE(recorder.open(QIODevice::ReadOnly));
    const QByteArray program = recorder.readAll();
    const Described described = Describe(program);
    const QString path = env.path("data/rover-new");
    const QByteArray now = GetParam().change(program);
    if (!now.isEmpty()) {
        TempEnv::WriteFile(path, now);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    const qint64 pid = StartCheckedProcess("Kestro1.0 StartTempPathFile \"/opt/rover\"", path, described.exesize,
                                           described.exesha256);
    if (GetParam().started) {
        EXPECT_GT(pid, 0);
        EXPECT_EQ(WaitForArgvLog(log), (QStringList{"Kestro1.0", "StartTempPathFile", "/opt/rover"}));
    } else {
        EXPECT_EQ(pid, kStartRefused);
        EXPECT_FALSE(QFileInfo::exists(log));
    }
}

INSTANTIATE_TEST_SUITE_P(UpdateFlow, CheckedStart, testing::ValuesIn(kCheckedStarts),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
