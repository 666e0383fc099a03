// The update decision on the launcher's own parts: a real HTTP server on 127.0.0.1, real
// files under a temporary HOME, real copies and real processes (the argv recorder stands
// in for the installed launcher).
#include "update/install/updatedecision.h"

#include "base/gamekestroapp.h"
#include "base/language.h"
#include "base/utils.h"
#include "update/install/md5checksum.h"
#include "update/manifest/signature.h"

#include "support/localserver.h"
#include "support/tempenv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kestro;

namespace {

// The decision must fetch this path under the base URL set in each test, and the signature at the
// same path with ".sig" appended.
const char kManifestPath[] = "/updates/mirelo/qanto/version.txt";

// The quit request may be posted through the event loop, so events are processed up to 100 times
// before giving up; the result says whether it was posted.
bool WaitForQuit(CGameKestroApp &app)
{
    for (int i = 0; i < 100 && !app.quitRequest().isPosted(); ++i)
        QCoreApplication::processEvents();
    return app.quitRequest().isPosted();
}

// Returns the permission bits together with the setuid, setgid and sticky bits, or 0 when stat
// fails, so a missing file never matches a real mode.
unsigned Mode(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

struct CheckCase {
    const char *name;
    QString (*exever)(const QString &digest);
    bool isCurrent;
};

// "equal" uses the test binary's own digest, "upperCase" shows that the comparison ignores case,
// an empty exever still counts as current, and only the all-zero digest makes the launcher out of
// date.
const CheckCase kChecks[] = {
    {"equal", [](const QString &d) { return d; }, true},
    {"upperCase", [](const QString &d) { return d.toUpper(); }, true},
    {"empty", [](const QString &) { return QString(); }, true},
    {"differs", [](const QString &) { return QString("00000000000000000000000000000000"); }, false},
};

class RunDecision : public testing::TestWithParam<CheckCase> {};

TEST_P(RunDecision, FetchesTheManifestKeepsItsUrlsAndCompares)
{
    TempEnv env;
    QDir().mkpath(env.path("Desktop"));
    const QString self = GetModulePath();
    const QByteArray manifest = "[update]\r\nexever=" + GetParam().exever(CMD5Checksum::DigestFile(self)).toUtf8() +
                                "\r\nexeurl=http://h/rover\r\nloginweb=http://h/" + QByteArray(300, 'l') +
                                "\r\noffweb=http://h/off\r\nchaweb=http://h/cha\r\ncusweb=http://h/cus\r\n"
                                "bbsweb=http://h/bbs\r\nnoticeweb=http://h/notice\r\nexesize=1000\r\nexesha256=" +
                                QByteArray(64, 'e') + "\r\nserial=3\r\n";
    const Signature::KeyPair keys = Signature::GenerateKeyPair();
    const auto *bytes = reinterpret_cast<const unsigned char *>(manifest.constData());
    // The signature covers the exact manifest bytes, CRLF line endings included, and is served
    // base64-encoded beside them.
    const std::string signature =
        Signature::EncodeBase64(Signature::Sign({bytes, static_cast<size_t>(manifest.size())}, keys.secretKey));
    test::LocalServer server;
    server.page(kManifestPath, manifest.toStdString(), "text/plain");
    server.page(std::string(kManifestPath) + ".sig", signature, "text/plain");
    // The base URL points the decision at the local server, and kManifestPath lies under it.
    env.set("KESTRO_UPDATE_BASE_URL", server.url("/updates/mirelo/").toUtf8());

    CGameKestroApp app;
    int messages = 0;
    // The public key given here is the only key that verifies the signature, and the message
    // counter must stay at zero on every path of this test.
    const UpdateDecision d =
        RunUpdateDecision(app, RealUpdateDecisionEnv(app, {self}, [&](const QString &) { ++messages; }, {},
                                                     QString::fromStdString(Signature::EncodeBase64(keys.publicKey))));

    EXPECT_EQ(d.isCurrent, GetParam().isCurrent);
    EXPECT_EQ(d.outcome, UpdateDecision::Checked);
    EXPECT_EQ(app.exeurl, "http://h/rover");
    // Of the 309 characters, only the first 259 are kept.
    EXPECT_EQ(app.loginweb, ("http://h/" + QString(300, 'l')).left(259));
    EXPECT_EQ(app.offweb, "http://h/off");
    EXPECT_EQ(app.chaweb, "http://h/cha");
    EXPECT_EQ(app.cusweb, "http://h/cus");
    EXPECT_EQ(app.bbsweb, "http://h/bbs");
    EXPECT_EQ(app.noticeweb, "http://h/notice");
    EXPECT_EQ(messages, 0);
    // Kept with its signature as one record.
    EXPECT_TRUE(TempEnv::ReadFile(GetDataFolder() + "version.txt.rec").endsWith("\n" + manifest));

    EXPECT_TRUE(d.verified);
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u); // the manifest and its signature, with the same query
    EXPECT_EQ(seen[0].query, seen[1].query);
    EXPECT_NE(seen[0].path, seen[1].path);
    for (const auto &request : seen) {
        EXPECT_TRUE(request.path == kManifestPath || request.path == std::string(kManifestPath) + ".sig");
        // Both requests carry a query rand= followed by a number from 0 to 9999 without leading
        // zeros, and, as checked above, both carry the same value.
        EXPECT_TRUE(
            QRegularExpression("^rand=(0|[1-9][0-9]{0,3})$").match(QString::fromStdString(request.query)).hasMatch())
            << request.query;
    }
    // Any request outside the two served pages would appear here.
    EXPECT_TRUE(server.unexpected().empty());

    // The desktop shortcut now starts this executable.
    const QString shortcut = QString::fromUtf8(TempEnv::ReadFile(env.path("Desktop/qanto星弦.desktop")));
    // The Exec line must hold this executable's path in double quotes as a line of its own.
    EXPECT_TRUE(shortcut.split('\n').contains("Exec=\"" + self + "\"")) << shortcut.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Exever, RunDecision, testing::ValuesIn(kChecks),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(RunDecisionOffline, ADeadServerLeavesTheEarlierCopyInUse)
{
    TempEnv env;
    env.set("KESTRO_UPDATE_BASE_URL", QString("http://127.0.0.1:%1/updates/mirelo/").arg(test::DeadPort()).toUtf8());
    {
        CGameKestroApp app;
        QStringList said;
        const UpdateDecision d = RunUpdateDecision(app, {GetModulePath()}, [&](const QString &text) { said << text; });
        // No manifest at all and none before: nothing to show, so it is said and the launcher ends.
        EXPECT_EQ(d.outcome, UpdateDecision::NoManifest);
        // Exactly one message is shown, the network-busy text.
        EXPECT_EQ(said, QStringList{CLanguage::GetString(StringId::NetworkBusy)});
        // The quit request goes through the event loop, so events are processed before it is
        // checked.
        QCoreApplication::processEvents();
        EXPECT_TRUE(app.quitRequest().isPosted());
        EXPECT_TRUE(d.isCurrent);
        EXPECT_EQ(app.exeurl, "");
        EXPECT_EQ(app.loginweb, "");
        // A failed fetch writes no version.txt.
        EXPECT_FALSE(QFileInfo::exists(GetDataFolder() + "version.txt"));
    }
    // The earlier copy has LF line endings and no signature; its loginweb is still taken up, but
    // it cannot start an update.
    const QByteArray earlier = "[update]\nexever=00000000000000000000000000000000\nloginweb=http://h/login\n";
    TempEnv::WriteFile(GetDataFolder() + "version.txt", earlier);
    CGameKestroApp app;
    const UpdateDecision d = RunUpdateDecision(app, {GetModulePath()}, [](const QString &) {});
    // This build's channel has no key: the copy is used, but no update starts from it.
    EXPECT_TRUE(d.isCurrent);
    EXPECT_EQ(d.outcome, UpdateDecision::UpdateRefused);
    EXPECT_EQ(app.loginweb, "http://h/login");
    // The earlier copy stays byte for byte as it was.
    EXPECT_EQ(TempEnv::ReadFile(GetDataFolder() + "version.txt"), earlier);
}

// ---- Replace and relaunch from the data folder ----------------------------------------

class Relaunch : public testing::Test {
protected:
    void SetUp() override
    {
        // With the server dead, no manifest arrives, so each test sees only the
        // replace-and-relaunch steps; the argv log tells the recorder where to write the arguments
        // it was started with.
        m_env.set("KESTRO_UPDATE_BASE_URL",
                  QString("http://127.0.0.1:%1/updates/mirelo/").arg(test::DeadPort()).toUtf8());
        m_env.set("KESTRO_ARGV_LOG", m_env.path("argv.log").toUtf8());
        m_newExe = GetDataFolder() + QString::fromUtf8("qanto岚歌rover");
        // The argv recorder is copied into the data folder to play the downloaded launcher.
        ASSERT_TRUE(QFile::copy(ArgvRecorderPath(), m_newExe)) << ArgvRecorderPath().toStdString();
        // The installed target sits under a folder name with a space, and mode 0755 lets the tests
        // check that the copy keeps it.
        m_installed = m_env.path("opt/My Games/rover");
        TempEnv::WriteFile(m_installed, "the old launcher");
        ::chmod(QFile::encodeName(m_installed).constData(), 0755);
    }

    UpdateDecision Run(const QStringList &args)
    {
        UpdateDecisionEnv e = RealUpdateDecisionEnv(m_app, args, [this](const QString &text) { m_messages << text; });
        // Both the module path and the running image point at the copy in the data folder.
        e.modulePath = m_newExe; // as if this process were the downloaded launcher
        e.runningImage = m_newExe;
        // Real waits are replaced: each wait is recorded, then m_onSleep runs, so a test can
        // change the target between attempts without waiting.
        e.sleep = [this](int ms) {
            m_sleeps.push_back(ms);
            if (m_onSleep)
                m_onSleep();
        };
        return CheckForUpdate(e);
    }

    TempEnv m_env;
    CGameKestroApp m_app;
    QString m_newExe;
    QString m_installed;
    QStringList m_messages;
    std::vector<int> m_sleeps;
    std::function<void()> m_onSleep;
};

TEST_F(Relaunch, CopiesOnTheSecondAttemptOnceTheTargetIsWritableAndStartsIt)
{
    ::chmod(QFile::encodeName(m_installed).constData(), 0555); // held: no write permission
    // Write permission is restored on the first wait, so the first attempt fails and the second
    // succeeds, hence exactly one 1000 ms wait.
    m_onSleep = [this] { ::chmod(QFile::encodeName(m_installed).constData(), 0755); };

    const UpdateDecision d = Run({"Kestro1.0", "StartTempPathFile", m_installed});

    EXPECT_EQ(d.outcome, UpdateDecision::Relaunched);
    EXPECT_TRUE(d.isCurrent);
    EXPECT_EQ(m_sleeps, std::vector<int>{1000});
    EXPECT_EQ(TempEnv::ReadFile(m_installed), TempEnv::ReadFile(m_newExe));
    EXPECT_EQ(Mode(m_installed), 0755u);
    // The started launcher gets StartNewVersion in place of StartTempPathFile, with the same
    // target path.
    EXPECT_EQ(WaitForArgvLog(m_env.path("argv.log")), (QStringList{"Kestro1.0", "StartNewVersion", m_installed}));
    EXPECT_TRUE(m_messages.isEmpty());
    EXPECT_TRUE(WaitForQuit(m_app));
}

TEST_F(Relaunch, TwoTokensTakeTheTargetFromTheSettingsFile)
{
    // With only two arguments, the target comes from the MRClient value in the settings file under
    // the temporary HOME.
    TempEnv::WriteFile(m_env.path(".config/zavex.conf"), "[General]\nMRClient=" + m_installed.toUtf8() + "\n");

    const UpdateDecision d = Run({"Kestro1.0", "StartTempPathFile"});

    EXPECT_EQ(d.outcome, UpdateDecision::Relaunched);
    EXPECT_EQ(d.copyTarget, m_installed);
    // The first attempt succeeds here, so no wait is recorded.
    EXPECT_TRUE(m_sleeps.empty());
    EXPECT_EQ(WaitForArgvLog(m_env.path("argv.log")), (QStringList{"Kestro1.0", "StartNewVersion", m_installed}));
    EXPECT_TRUE(WaitForQuit(m_app));
}

struct FailCase {
    const char *name;
    QStringList (*args)(const QString &installed, const QString &self);
};

// Each case's arguments name a target that no copy can reach, or none at all.
const FailCase kFails[] = {
    {"targetStaysReadOnly",
     [](const QString &installed, const QString &) {
         ::chmod(QFile::encodeName(installed).constData(), 0555);
         return QStringList{"Kestro1.0", "StartTempPathFile", installed};
     }},
    {"targetFolderMissing",
     [](const QString &installed, const QString &) {
         return QStringList{"Kestro1.0", "StartTempPathFile", installed + ".d/rover"};
     }},
    {"noSettingsValue",
     [](const QString &, const QString &) {
         return QStringList{"Kestro1.0", "StartTempPathFile"};
     }},
    {"relativeTarget",
     [](const QString &, const QString &) {
         return QStringList{"Kestro1.0", "StartTempPathFile", "rover"};
     }},
    // Copying over itself would start the same copy from the data folder again and again.
    {"targetIsItself",
     [](const QString &, const QString &self) {
         return QStringList{"Kestro1.0", "StartTempPathFile", self};
     }},
};

// Each parameter runs the full Relaunch SetUp again, so every case starts from a fresh target and
// a fresh copy.
class RelaunchFails : public Relaunch, public testing::WithParamInterface<FailCase> {};

TEST_P(RelaunchFails, ThreeAttemptsThenTheMessageAndTheQuitRequest)
{
    const QByteArray installedBefore = TempEnv::ReadFile(m_installed);
    const QByteArray selfBefore = TempEnv::ReadFile(m_newExe);

    const UpdateDecision d = Run(GetParam().args(m_installed, m_newExe));

    EXPECT_EQ(d.outcome, UpdateDecision::ReplaceFailed);
    EXPECT_TRUE(d.isCurrent);
    // One 1000 ms wait follows each of the three failed attempts, in line with the single wait
    // after the one failure in the success case.
    EXPECT_EQ(m_sleeps, (std::vector<int>{1000, 1000, 1000}));
    EXPECT_EQ(m_messages, QStringList{CLanguage::GetString(StringId::UpdateFailed)});
    // The message is also compared with its fixed text, so the language table entry is checked
    // along with the decision.
    EXPECT_EQ(CLanguage::GetString(StringId::UpdateFailed),
              QString::fromUtf8("游戏客户端更新失败，请到官网下载最新版本！"));
    EXPECT_TRUE(WaitForQuit(m_app));
    EXPECT_EQ(TempEnv::ReadFile(m_installed), installedBefore);
    EXPECT_EQ(TempEnv::ReadFile(m_newExe), selfBefore);
    // The recorder writes its log only when started, so a missing log means no process was
    // launched.
    EXPECT_FALSE(QFileInfo::exists(m_env.path("argv.log"))); // nothing was started
    // No temporary copy is left beside the target.
    EXPECT_EQ(QDir(m_env.path("opt/My Games")).entryList(QDir::Files | QDir::Hidden), QStringList{"rover"});
}

INSTANTIATE_TEST_SUITE_P(Targets, RelaunchFails, testing::ValuesIn(kFails),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
