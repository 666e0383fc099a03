#include "update/install/updateflow.h"

#include "base/quitrequest.h"
#include "base/utils.h"
#include "support/localserver.h"
#include "support/tempenv.h"
#include "update/install/failedbuild.h"
#include "update/install/md5checksum.h"
#include "update/install/updatelock.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <optional>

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

// How long a download on the local server may take; only a broken run waits it out.
const int kWaitMs = ScaledMs(20000);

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

// The argv recorder: a real program to download and start.
QByteArray RecorderProgram()
{
    QFile recorder(ArgvRecorderPath());
    return recorder.open(QIODevice::ReadOnly) ? recorder.readAll() : QByteArray();
}

// A setup whose manifest describes `described` and whose exeurl serves `body` from server.
UpdateFlow::Setup ServedSetup(QuitRequest &quit, test::LocalServer &server, const QByteArray &body,
                              const Described &described)
{
    server.page("/files/rover", body.toStdString(), "application/octet-stream");
    UpdateFlow::Setup setup = BaseSetup(quit);
    setup.exeurl = server.url("/files/rover");
    setup.exesize = described.exesize;
    setup.exesha256 = described.exesha256;
    return setup;
}

} // namespace

// Reports carry their own elapsed time; the page hears each percent once, only past both
// thresholds; the labels follow every report.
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
                              {4500, 11, true}, {4550, 11, false}, {4600, 3, false}, {9000, 99, true},
                              {9100, 99, false}};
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
    const QByteArray program = RecorderProgram();
    ASSERT_FALSE(program.isEmpty());
    const Described described = Describe(program);
    test::LocalServer server;
    QuitRequest quit;
    UpdateFlow::Setup setup = ServedSetup(quit, server, program, described);
    std::int64_t now = 5000; // past the delay: the last report reaches the page
    setup.elapsedMs = [&now] { return now; };
    UpdateFlow flow(setup);
    QSignalSpy calls(&flow, &UpdateFlow::progressPageCall);
    QSignalSpy handOver(&flow, &UpdateFlow::handOver);
    flow.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return handOver.size() == 1 && quit.isPosted(); }, kWaitMs));
    EXPECT_TRUE(flow.handedOver());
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
    // Only the file itself and the lock are left in the data folder, no temporary file.
    EXPECT_EQ(QDir(GetDataFolder()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              (QStringList{QFileInfo(destination).fileName(), "update.lock"}));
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
    test::LocalServer server;
    QuitRequest quit;
    UpdateFlow::Setup setup = ServedSetup(quit, server, body, described);
    int starts = 0;
    setup.startProcess = [&starts](const QString &, const QString &, int, int) {
        ++starts;
        return qint64(-1);
    };
    UpdateFlow flow(setup);
    QSignalSpy messages(&flow, &UpdateFlow::failed);
    flow.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !messages.isEmpty(); }, kWaitMs));
    EXPECT_EQ(messages.at(0).at(0).value<DownloadError>(), DownloadError::UpdateFailed);
    QCoreApplication::processEvents();
    EXPECT_EQ(starts, 0);
    EXPECT_FALSE(flow.handedOver());
    EXPECT_FALSE(quit.isPosted());
    EXPECT_FALSE(QFile::exists(flow.destinationPath()));
}

// A start that fails (a data folder mounted noexec, a file busy being written) is said: the
// update-failed text, no hand-over, and the lock is free again for the next start.
TEST(UpdateFlow, FailedStartIsReported)
{
    TempEnv env;
    const QByteArray body(40000, 'x');
    const Described described = Describe(body);
    test::LocalServer server;
    QuitRequest quit;
    UpdateFlow::Setup setup = ServedSetup(quit, server, body, described);
    int inherited = -2;
    setup.startProcess = [&inherited](const QString &, const QString &, int fd, int) {
        inherited = fd;
        return qint64(-1);
    };
    UpdateFlow flow(setup);
    QSignalSpy failed(&flow, &UpdateFlow::failed);
    QSignalSpy handOver(&flow, &UpdateFlow::handOver);
    flow.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !failed.isEmpty(); }, kWaitMs));
    EXPECT_EQ(failed.at(0).at(0).value<DownloadError>(), DownloadError::UpdateFailed);
    EXPECT_GE(inherited, 0) << "the lock is offered to the new launcher";
    EXPECT_TRUE(handOver.isEmpty());
    EXPECT_FALSE(flow.handedOver());
    UpdateLock again(GetDataFolder());
    EXPECT_TRUE(again.tryAcquire());
}

// While another launcher holds the update lock this one downloads nothing; once it is free
// and the installed file has become the current one, that file is started instead.
TEST(UpdateFlow, WaitsForTheLockThenStartsTheInstalledUpdate)
{
    TempEnv env;
    test::LocalServer server; // any request would be unexpected
    const QString installed = env.path("opt/rover");
    TempEnv::WriteFile(installed, "build A");
    TempEnv::WriteFile(env.path("b"), "build B");

    QuitRequest quit;
    UpdateFlow::Setup setup = BaseSetup(quit);
    setup.modulePath = installed;
    setup.exeurl = server.url("/files/rover");
    setup.exever = CMD5Checksum::DigestFile(env.path("b"));
    setup.lockRetryMs = 10;
    QStringList started;
    setup.startProcess = [&started](const QString &commandLine, const QString &app, int fd, int) {
        started << commandLine << app << QString::number(fd);
        return qint64(4242);
    };
    UpdateLock other(GetDataFolder());
    ASSERT_TRUE(other.tryAcquire());
    UpdateFlow flow(setup);
    QSignalSpy handOver(&flow, &UpdateFlow::handOver);
    flow.start();
    EXPECT_TRUE(flow.waiting());
    // The other launcher installs B and lets go.
    TempEnv::WriteFile(installed, "build B");
    other.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !handOver.isEmpty(); }, kWaitMs));
    EXPECT_EQ(started, (QStringList{"Kestro1.0 StartNewVersion \"" + installed + "\"", installed, "-1"}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return quit.isPosted(); }, kWaitMs));
    EXPECT_TRUE(server.paths().empty());
}

// The file changed after the download: the checked start refuses it, the file goes, the
// update-failed text follows, nothing was started and the lock is free again.
TEST(UpdateFlow, AFileChangedBeforeTheStartIsNotStarted)
{
    TempEnv env;
    const QString log = env.path("argv.log");
    env.set("KESTRO_ARGV_LOG", log.toUtf8());
    const QByteArray program = RecorderProgram();
    ASSERT_FALSE(program.isEmpty());
    const Described described = Describe(program);
    test::LocalServer server;
    QuitRequest quit;
    UpdateFlow::Setup setup = ServedSetup(quit, server, program, described);
    setup.startProcess = [&](const QString &commandLine, const QString &app, int fd, int handOver) {
        QFile file(app);
        EXPECT_TRUE(file.open(QIODevice::Append));
        file.write("changed");
        file.close();
        return StartCheckedProcess(commandLine, app, described.exesize, described.exesha256, fd, handOver);
    };
    UpdateFlow flow(setup);
    QSignalSpy failed(&flow, &UpdateFlow::failed);
    QSignalSpy handOver(&flow, &UpdateFlow::handOver);
    flow.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !failed.isEmpty(); }, kWaitMs));
    EXPECT_EQ(failed.at(0).at(0).value<DownloadError>(), DownloadError::UpdateFailed);
    EXPECT_TRUE(handOver.isEmpty());
    EXPECT_FALSE(flow.handedOver());
    EXPECT_FALSE(quit.isPosted());
    EXPECT_FALSE(QFile::exists(flow.destinationPath()));
    EXPECT_FALSE(QFileInfo::exists(log)) << "nothing was started";
    UpdateLock again(GetDataFolder());
    EXPECT_TRUE(again.tryAcquire());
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
    const QByteArray program = RecorderProgram();
    ASSERT_FALSE(program.isEmpty());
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

namespace {

// ---- Every ending releases the lock and is said once ---------------------------------------

struct EndingCase {
    const char *name;
    bool listening;          // false: the exeurl's port is closed
    const char *status;      // the server's answer: "200" the body, else that status
    bool describedRightly;   // the manifest names the served bytes
    DownloadError error;
};

const EndingCase kEndings[] = {
    {"closedPort", false, "200", true, DownloadError::NetworkBusy},
    {"notFound", true, "404", true, DownloadError::UpdateFailed},
    {"serverBusy", true, "503", true, DownloadError::NetworkBusy},
    {"otherFile", true, "200", false, DownloadError::UpdateFailed},
};

class UpdateFlowEnding : public testing::TestWithParam<EndingCase> {};

TEST_P(UpdateFlowEnding, SaysWhyAndFreesTheLock)
{
    const EndingCase &c = GetParam();
    TempEnv env;
    env.set("no_proxy", "127.0.0.1");
    const QByteArray body(40000, 'x');
    std::optional<test::LocalServer> server;
    QuitRequest quit;
    UpdateFlow::Setup setup = BaseSetup(quit);
    const Described described = Describe(c.describedRightly ? body : QByteArray(40000, 'y'));
    setup.exesize = described.exesize;
    setup.exesha256 = described.exesha256;
    if (c.listening) {
        server.emplace();
        const int status = QByteArray(c.status).toInt();
        server->handle("/files/rover", [&body, status](const httplib::Request &, httplib::Response &res) {
            res.status = status;
            res.set_content(body.toStdString(), "application/octet-stream");
        });
        setup.exeurl = server->url("/files/rover");
    } else {
        setup.exeurl = QString("http://127.0.0.1:%1/files/rover").arg(test::DeadPort());
    }
    int starts = 0;
    setup.startProcess = [&starts](const QString &, const QString &, int, int) {
        ++starts;
        return qint64(-1);
    };
    UpdateFlow flow(setup);
    QSignalSpy failed(&flow, &UpdateFlow::failed);
    flow.start();
    EXPECT_TRUE(flow.holdsLock());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !failed.isEmpty(); }, kWaitMs));
    QCoreApplication::processEvents(); // the worker's last signal is in
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed.at(0).at(0).value<DownloadError>(), c.error);
    EXPECT_FALSE(flow.holdsLock());
    UpdateLock again(GetDataFolder());
    EXPECT_TRUE(again.tryAcquire());
    EXPECT_EQ(starts, 0);
    EXPECT_FALSE(QFile::exists(flow.destinationPath()));
}

INSTANTIATE_TEST_SUITE_P(UpdateFlow, UpdateFlowEnding, testing::ValuesIn(kEndings),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- The hand-over is confirmed --------------------------------------------------------

struct HandOverCase {
    const char *name;
    QByteArray program; // the downloaded build: a script that never says it is up
};

const HandOverCase kSilentBuilds[] = {
    {"endsAtOnce", "#!/bin/sh\nexit 0\n"},
    {"hangs", "#!/bin/sh\nexec sleep 60\n"},
};

class UpdateFlowHandOver : public testing::TestWithParam<HandOverCase> {};

// A new build that ends, or that stays silent past the bound (then it is ended), is a failed
// update: the text, no quit, the lock free, the file gone and the build recorded as failed,
// so the same serial is not fetched again while a higher one is.
TEST_P(UpdateFlowHandOver, AnUnconfirmedBuildFails)
{
    TempEnv env;
    env.set("no_proxy", "127.0.0.1");
    const QByteArray program = GetParam().program;
    const Described described = Describe(program);
    test::LocalServer server;
    QuitRequest quit;
    UpdateFlow::Setup setup = ServedSetup(quit, server, program, described);
    setup.serial = QStringLiteral("7");
    setup.handOverTimeoutMs = 500;
    qint64 child = 0;
    setup.startProcess = [&](const QString &commandLine, const QString &app, int fd, int handOver) {
        EXPECT_GE(handOver, 0) << "a hand-over pipe goes with the start";
        child = StartCheckedProcess(commandLine, app, described.exesize, described.exesha256, fd, handOver);
        return child;
    };
    UpdateFlow flow(setup);
    QSignalSpy failed(&flow, &UpdateFlow::failed);
    QSignalSpy handOver(&flow, &UpdateFlow::handOver);
    flow.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !failed.isEmpty(); }, kWaitMs));
    EXPECT_GT(child, 0) << "the build was started";
    EXPECT_EQ(failed.at(0).at(0).value<DownloadError>(), DownloadError::UpdateFailed);
    EXPECT_TRUE(handOver.isEmpty());
    EXPECT_FALSE(quit.isPosted());
    EXPECT_FALSE(QFile::exists(flow.destinationPath()));
    // The started build is gone (a zombie of this process at most): it holds nothing.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const QByteArray stat = TempEnv::ReadFile(QString("/proc/%1/stat").arg(child));
            return stat.isEmpty() || stat.contains(") Z ");
        },
        kWaitMs));
    UpdateLock again(GetDataFolder());
    EXPECT_TRUE(again.tryAcquire());

    UpdateManifest offered;
    offered.serial = QStringLiteral("7");
    offered.exesha256 = described.exesha256;
    EXPECT_TRUE(OffersFailedBuild(GetDataFolder(), offered));
    offered.serial = QStringLiteral("8");
    EXPECT_FALSE(OffersFailedBuild(GetDataFolder(), offered));
}

INSTANTIATE_TEST_SUITE_P(UpdateFlow, UpdateFlowHandOver, testing::ValuesIn(kSilentBuilds),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
