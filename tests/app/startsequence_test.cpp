// The start-up sequence across processes, observed through the start probe (the real
// sequence in a small program that logs the windows it shows): a reload from the login
// page, a login that leaves a game URL, and a whole update from an outdated launcher to
// the new version showing its login dialog. Needs an X display (xvfb-run -a).
#include "base/utils.h"
#include "support/localserver.h"
#include "support/tempenv.h"
#include "update/install/md5checksum.h"
#include "update/manifest/signature.h"
#include "update/manifest/updatemanifest.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>

using namespace kestro;

namespace {

struct LogLine {
    QString event;
    QString pid;
    QStringList args;
};

QList<LogLine> ReadLog(const QString &path)
{
    QList<LogLine> lines;
    for (const QString &line : QString::fromUtf8(TempEnv::ReadFile(path)).split('\n', Qt::SkipEmptyParts)) {
        QStringList fields = line.split('\t');
        LogLine entry{fields.value(0), fields.value(1), {}};
        entry.args = fields.mid(2);
        lines << entry;
    }
    return lines;
}

// Waits (the limit, scaled for slower builds, only guards a broken run) until the log has a
// line for which pred holds.
bool WaitForLine(const QString &path, const std::function<bool(const LogLine &)> &pred, int limitMs = 90000)
{
    QDeadlineTimer deadline(ScaledMs(limitMs));
    while (!deadline.hasExpired()) {
        for (const LogLine &line : ReadLog(path)) {
            if (pred(line))
                return true;
        }
        QThread::msleep(50);
    }
    return false;
}

std::span<const unsigned char> Bytes(const QByteArray &b)
{
    return {reinterpret_cast<const unsigned char *>(b.constData()), static_cast<size_t>(b.size())};
}

QString ProbePath()
{
    return QStringLiteral(KESTRO_START_PROBE);
}

class StartSequenceTest : public testing::Test {
protected:
    void SetUp() override
    {
        env.set("KESTRO_UPDATE_BASE_URL", server.url("/updates/mirelo/").toUtf8());
        env.set("KESTRO_PROBE_LOG", log.toUtf8());
        env.set("QTWEBENGINE_DISABLE_SANDBOX", "1");
        server.page("/updates/mirelo/RedSWF/MRSwf.html", "<!doctype html><script>function callFromFlash(p){}</script>");
        server.page("/notice.html", "<!doctype html><p>notice</p>");
        server.page("/support/GetUserInfo.swf", "not a movie", "application/x-shockwave-flash");
        server.page("/game.html", "<!doctype html><p>game</p>");
        // The first login page runs the command; later ones (new processes) are plain.
        server.handle("/login.html", [this](const httplib::Request &, httplib::Response &res) {
            const bool first = loginRequests++ == 0;
            const std::string script = first ? "<script>location.href = '" + firstCommand + "';</script>" : "";
            res.set_content("<!doctype html><html><body>login" + script + "</body></html>", "text/html");
        });
    }
    void TearDown() override
    {
        for (QProcess *p : processes) {
            if (!p->waitForFinished(ScaledMs(30000)))
                p->kill();
            p->waitForFinished();
            delete p;
        }
        // Relaunched probes run in their own sessions and outlive the QProcess; each one
        // (and its web engine helpers) inherits the log variable, which names this test.
        KillProcessesWithEnv("KESTRO_PROBE_LOG=" + log.toUtf8());
    }

    static void KillProcessesWithEnv(const QByteArray &entry)
    {
        for (const QString &pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            bool numeric = false;
            const qint64 id = pid.toLongLong(&numeric);
            if (!numeric || id == QCoreApplication::applicationPid())
                continue;
            const QList<QByteArray> vars = TempEnv::ReadFile("/proc/" + pid + "/environ").split('\0');
            if (vars.contains(entry))
                ::kill(static_cast<pid_t>(id), SIGKILL);
        }
    }

    // Signed with secretKey when one is given (the probe then trusts its public half).
    void Manifest(const UpdateManifest &m, const std::vector<unsigned char> &secretKey = {})
    {
        const QByteArray text = m.ToText();
        server.page("/updates/mirelo/qanto/version.txt", text.toStdString(), "text/plain");
        if (!secretKey.empty())
            server.page("/updates/mirelo/qanto/version.txt.sig",
                        Signature::EncodeBase64(Signature::Sign(Bytes(text), secretKey)) + "\n", "text/plain");
    }
    UpdateManifest Pages() const
    {
        UpdateManifest m;
        m.loginweb = server.url("/login.html");
        m.noticeweb = server.url("/notice.html");
        return m;
    }
    void Launch(const QString &program)
    {
        auto *p = new QProcess;
        p->setProgram(program);
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start();
        ASSERT_TRUE(p->waitForStarted());
        processes << p;
    }

    TempEnv env;
    test::LocalServer server;
    QString log = env.path("probe.log");
    std::string firstCommand;
    std::atomic<int> loginRequests{0};
    QList<QProcess *> processes;
};

TEST_F(StartSequenceTest, ReloadStartsTheLauncherAgainWithReStart)
{
    firstCommand = "app:00reloadme";
    Manifest(Pages()); // no exever: current
    Launch(ProbePath());
    const QStringList expected{"Kestro1.0", "ReStart", ProbePath()};
    ASSERT_TRUE(WaitForLine(log, [&](const LogLine &l) { return l.event == "login" && l.args == expected; }));
    ASSERT_TRUE(processes.first()->waitForFinished(ScaledMs(30000)));
    const QList<LogLine> lines = ReadLog(log);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.first().event, "login");
    EXPECT_EQ(lines.first().args, QStringList{ProbePath()});
}

TEST_F(StartSequenceTest, LoginWithGameUrlOpensTheGameWindow)
{
    firstCommand = "app:00loadgame?" + server.url("/game.html?id=7").toStdString();
    Manifest(Pages());
    Launch(ProbePath());
    ASSERT_TRUE(WaitForLine(log, [](const LogLine &l) { return l.event == "end"; }));
    QStringList events;
    for (const LogLine &l : ReadLog(log))
        events << l.event;
    EXPECT_EQ(events, (QStringList{"login", "game", "start-gone", "end"}));
}

// An outdated installed launcher downloads the signed new executable into the data folder
// and starts it; that one replaces the installed file and starts it with StartNewVersion;
// the new version shows the login dialog.
TEST_F(StartSequenceTest, FullUpdate)
{
    const QString installed = env.path("opt/kestro games/rover");
    QDir().mkpath(QFileInfo(installed).absolutePath());
    ASSERT_TRUE(QFile::copy(ProbePath(), installed));
    QFile::setPermissions(installed, QFile::permissions(ProbePath()));
    QByteArray newVersion = TempEnv::ReadFile(ProbePath());
    newVersion.append("\nKESTRO-NEW-VERSION\n"); // trailing bytes do not stop it running
    server.page("/files/rover", newVersion.toStdString(), "application/octet-stream");

    const Signature::KeyPair keys = Signature::GenerateKeyPair();
    env.set("KESTRO_PROBE_KEY", Signature::EncodeBase64(keys.publicKey).c_str());
    UpdateManifest m = Pages();
    const QString newPath = env.path("new-version");
    TempEnv::WriteFile(newPath, newVersion);
    m.exever = CMD5Checksum::DigestFile(newPath).toUpper(); // letter case does not matter
    m.exeurl = server.url("/files/rover");
    m.exesize = QString::number(newVersion.size());
    m.exesha256 = QString::fromLatin1(QCryptographicHash::hash(newVersion, QCryptographicHash::Sha256).toHex());
    m.serial = "1";
    Manifest(m, keys.secretKey);

    Launch(installed);
    const QStringList loginArgs{"Kestro1.0", "StartNewVersion", installed};
    ASSERT_TRUE(WaitForLine(log, [&](const LogLine &l) { return l.event == "login" && l.args == loginArgs; }));
    EXPECT_EQ(TempEnv::ReadFile(installed), newVersion);
    EXPECT_TRUE(QFileInfo(installed).isExecutable());

    // Who showed what: the old launcher the update dialog, the downloaded copy nothing.
    const QString downloaded = GetDataFolder() + "qanto" + QString::fromUtf8("qanto岚歌rover");
    const QStringList handOverArgs{"Kestro1.0", "StartTempPathFile", installed};
    ASSERT_TRUE(WaitForLine(log, [&](const LogLine &l) { return l.event == "end" && l.args == handOverArgs; }));
    QStringList events;
    for (const LogLine &l : ReadLog(log))
        events << l.event + ":" + (l.args.size() > 1 ? l.args.at(1) : QStringLiteral("-"));
    EXPECT_EQ(events.mid(0, 2), (QStringList{"update:-", "end:-"}));
    EXPECT_TRUE(events.contains("end:StartTempPathFile"));
    EXPECT_FALSE(events.contains("login:StartTempPathFile"));
    EXPECT_TRUE(events.contains("login:StartNewVersion"));
    EXPECT_EQ(TempEnv::ReadFile(downloaded), newVersion);
    const std::vector<std::string> requests = server.paths();
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "/files/rover"), 1);
    EXPECT_TRUE(server.unexpected().empty());
}

} // namespace
