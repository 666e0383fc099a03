#include "launcherrun.h"

#include "support/sessionbus.h"
#include "support/tempenv.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <ftw.h>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace e2e {

namespace {

QByteArray ReadProcFile(int pid, const char *name)
{
    QFile f(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// The processes with marker in their environment, and their descendants: the engine's
// zygotes write their title over their environment.
QList<ProcInfo> ProcessesWith(const QByteArray &marker)
{
    struct Entry {
        int ppid = 0;
        bool marked = false;
        QByteArray stat;
    };
    QHash<int, Entry> table;
    const QStringList entries = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool numeric = false;
        const int pid = entry.toInt(&numeric);
        if (!numeric || pid == getpid())
            continue;
        Entry e;
        e.stat = ReadProcFile(pid, "stat");
        const int close = e.stat.lastIndexOf(')');
        // Gone, or a zombie.
        if (close <= 0 || e.stat.mid(close + 2, 1) == "Z")
            continue;
        e.ppid = e.stat.mid(close + 4).split(' ').value(0).toInt();
        e.marked = ReadProcFile(pid, "environ").split('\0').contains(marker);
        table.insert(pid, e);
    }
    const auto belongs = [&table](int pid) {
        // Bounded: a parent read after its child may have been reused.
        for (int depth = 0; depth < 16 && table.contains(pid); ++depth) {
            if (table[pid].marked)
                return true;
            pid = table[pid].ppid;
        }
        return false;
    };
    QList<ProcInfo> found;
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        const int pid = it.key();
        if (!belongs(pid))
            continue;
        ProcInfo info;
        info.pid = pid;
        for (const QByteArray &arg : ReadProcFile(pid, "cmdline").split('\0'))
            info.argv << QString::fromUtf8(arg);
        if (!info.argv.isEmpty() && info.argv.last().isEmpty())
            info.argv.removeLast();
        info.exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
        for (const QByteArray &line : ReadProcFile(pid, "status").split('\n')) {
            if (line.startsWith("Uid:"))
                info.uid = line.mid(4).simplified().split(' ').value(0).toUInt();
        }
        const int close = it->stat.lastIndexOf(')');
        info.stopped = it->stat.mid(close + 2, 1) == "T";
        found << info;
    }
    return found;
}

// nftw's callback takes no context.
uid_t g_ownerUid = 0;
gid_t g_ownerGid = 0;

int TakeOver(const char *path, const struct stat *, int, FTW *)
{
    // A launcher still running may remove its temporary files meanwhile.
    return lchown(path, g_ownerUid, g_ownerGid) == 0 || errno == ENOENT ? 0 : -1;
}

// Hands folder and all in it (links themselves, not what they point to) to the user.
bool GiveTo(const Player &player, const QString &folder)
{
    g_ownerUid = player.uid;
    g_ownerGid = player.gid;
    const QByteArray real = QFileInfo(folder).canonicalFilePath().toLocal8Bit();
    if (real.isEmpty())
        return false;
    // A walk that met a folder removed under it is walked again.
    bool walked = false;
    for (int attempt = 0; attempt < 5 && !walked; ++attempt)
        walked = nftw(real.constData(), TakeOver, 32, FTW_PHYS) == 0;
    // HOME may be a link to the real folder.
    return walked && lchown(folder.toLocal8Bit().constData(), player.uid, player.gid) == 0;
}

} // namespace

const Player &ThePlayer()
{
    static const Player player = [] {
        Player p;
        if (geteuid() != 0) {
            p.uid = getuid();
            p.gid = getgid();
            return p;
        }
        p.switchUser = true;
        p.name = qEnvironmentVariableIsEmpty("KESTRO_E2E_USER") ? QString::fromLatin1(kPlayerUser)
                                                                  : qEnvironmentVariable("KESTRO_E2E_USER");
        const passwd *pw = getpwnam(p.name.toLocal8Bit().constData());
        if (!pw) {
            p.error = QStringLiteral("the end-to-end tests run as root and start the launcher as the unprivileged user "
                                     "\"%1\" (the web engine's sandbox stays on only for such a user), but there is no "
                                     "such user: scripts/test makes it, or run: useradd --system --no-create-home "
                                     "--shell /usr/sbin/nologin %1 (or name another user in KESTRO_E2E_USER)")
                          .arg(p.name);
        } else if (pw->pw_uid == 0) {
            p.error = QStringLiteral("the end-to-end user \"%1\" is root; it must be an unprivileged user").arg(p.name);
        } else {
            p.uid = pw->pw_uid;
            p.gid = pw->pw_gid;
        }
        return p;
    }();
    return player;
}

namespace {

// Runs started and not yet destroyed; the tests drive them from one thread.
std::vector<LauncherRun *> &LiveRuns()
{
    static std::vector<LauncherRun *> runs;
    return runs;
}

// guarded: a lost run ends the wait; clean-up waits are not guarded.
bool Poll(const std::function<bool()> &pred, int limitMs, bool guarded)
{
    QDeadlineTimer deadline(ScaledMs(limitMs));
    while (!deadline.hasExpired()) {
        if (pred())
            return true;
        if (guarded && std::any_of(LiveRuns().begin(), LiveRuns().end(),
                                   [](LauncherRun *run) { return !run->lost().isEmpty(); }))
            return false;
        QCoreApplication::processEvents();
        QThread::msleep(100);
    }
    return pred();
}

} // namespace

bool WaitUntil(const std::function<bool()> &pred, int limitMs)
{
    return Poll(pred, limitMs, true);
}

// ---- XDisplay --------------------------------------------------------------------------------

XDisplay::XDisplay()
{
    // -displayfd: the server picks a free display and names it on that descriptor.
    // -noreset: by default the server resets when its last client leaves, and refuses
    // connections meanwhile; a launcher that quits and hands over to the next (a relaunch,
    // an update, a kill and a new start) would then meet a closed door, which a desktop's
    // X server never shows.
    m_xvfb.setProgram("Xvfb");
    m_xvfb.setArguments({"-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"});
    m_xvfb.setProcessChannelMode(QProcess::SeparateChannels);
    // Ends with this program even when it dies without its destructors.
    m_xvfb.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_xvfb.start();
    if (!m_xvfb.waitForStarted(ScaledMs(kStepLimitMs)))
        return;
    QByteArray out;
    QDeadlineTimer deadline(ScaledMs(kStepLimitMs));
    while (!out.contains('\n') && !deadline.hasExpired() && m_xvfb.state() == QProcess::Running) {
        m_xvfb.waitForReadyRead(200);
        out += m_xvfb.readAllStandardOutput();
    }
    bool numeric = false;
    const int number = out.trimmed().toInt(&numeric);
    if (numeric)
        m_name = ":" + QString::number(number);
}

XDisplay::~XDisplay()
{
    if (m_xvfb.state() != QProcess::NotRunning) {
        m_xvfb.terminate();
        if (!m_xvfb.waitForFinished(10000)) {
            m_xvfb.kill();
            m_xvfb.waitForFinished();
        }
    }
}

QString XDisplay::tool(const QString &program, const QStringList &args) const
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", m_name);
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

QStringList XDisplay::windows(const QString &titleRegex, bool visibleOnly) const
{
    QStringList args{"search"};
    if (visibleOnly)
        args << "--onlyvisible";
    args << "--name" << titleRegex;
    return tool("xdotool", args).split('\n', Qt::SkipEmptyParts);
}

QStringList XDisplay::visibleTitles() const
{
    return tool("xdotool", {"search", "--onlyvisible", "--name", ".", "getwindowname", "%@"})
        .split('\n', Qt::SkipEmptyParts);
}

int XDisplay::visibleDialogsOf(const QString &ownerTitle) const
{
    QList<qulonglong> owners;
    const QStringList all = tool("xdotool", {"search", "--onlyvisible", "--name", ""}).split('\n', Qt::SkipEmptyParts);
    for (const QString &id : all) {
        if (tool("xdotool", {"getwindowname", id}).trimmed() == ownerTitle)
            owners << id.toULongLong();
    }
    static const QRegularExpression transient(R"(WM_TRANSIENT_FOR\(WINDOW\): window id # (0x[0-9a-fA-F]+))");
    int dialogs = 0;
    for (const QString &id : all) {
        const QRegularExpressionMatch m = transient.match(tool("xprop", {"-id", id, "WM_TRANSIENT_FOR"}));
        if (m.hasMatch() && owners.contains(m.captured(1).toULongLong(nullptr, 16)))
            ++dialogs;
    }
    return dialogs;
}

// ---- DemoServer ------------------------------------------------------------------------------

DemoServer::DemoServer(const QStringList &args, const QString &logPath) : m_logPath(logPath)
{
    m_process.setProgram(QStringLiteral(KESTRO_DEVSERVER_PATH));
    m_process.setArguments(args);
    m_process.setStandardOutputFile(logPath);
    m_process.setStandardErrorFile(logPath + ".err");
    m_process.start();
}

DemoServer::~DemoServer()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
}

bool DemoServer::waitListening()
{
    static const QRegularExpression listening(R"(listening on http://127\.0\.0\.1:(\d+)/)");
    QRegularExpressionMatch m;
    const bool ok = WaitUntil([&] {
        m = listening.match(log());
        return m.hasMatch() || m_process.state() == QProcess::NotRunning;
    });
    if (!ok || !m.hasMatch())
        return false;
    m_port = m.captured(1).toInt();
    return true;
}

QString DemoServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1/updates/mirelo/").arg(m_port);
}

QString DemoServer::log() const
{
    QFile f(m_logPath);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

int DemoServer::count(const QRegularExpression &line) const
{
    int n = 0;
    for (const QString &l : log().split('\n', Qt::SkipEmptyParts)) {
        if (line.match(l).hasMatch())
            ++n;
    }
    return n;
}

bool DemoServer::waitFor(const QRegularExpression &line, int n)
{
    return WaitUntil([&] { return count(line) >= n; });
}

// ---- LauncherRun -----------------------------------------------------------------------------

LauncherRun::LauncherRun() : m_marker("KESTRO_E2E_RUN=" + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    LiveRuns().push_back(this);
}

LauncherRun::~LauncherRun()
{
    endAll();
    // A report may come as the last launcher ends.
    lost();
    std::erase(LiveRuns(), this);
}

bool LauncherRun::start(const QString &program)
{
    return startUnder(QString(), program);
}

bool LauncherRun::startUnder(const QString &rootShell, const QString &program)
{
    const Player &player = ThePlayer();
    if (!player.error.isEmpty()) {
        qWarning("%s", qPrintable(player.error));
        return false;
    }
    // The player's desktop session bus, for every launcher of the program.
    static const std::unique_ptr<SessionBus> bus =
        player.switchUser ? std::make_unique<SessionBus>(player.uid, player.gid) : std::make_unique<SessionBus>();
    if (bus->address().empty()) {
        qWarning("%s", bus->error().c_str());
        return false;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(m_marker.section('=', 0, 0), m_marker.section('=', 1));
    env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(bus->address()));
    // Players run the engine with its sandbox on; so do the launchers here.
    env.remove("QTWEBENGINE_DISABLE_SANDBOX");
    if (player.switchUser) {
        // The player owns the home and the installed copy, as after an install; what the
        // test writes there meanwhile is handed over again at the next start.
        if (!GiveTo(player, QDir::homePath())) {
            qWarning("cannot hand %s to %s", qPrintable(QDir::homePath()), qPrintable(player.name));
            return false;
        }
        env.insert("USER", player.name);
        env.insert("LOGNAME", player.name);
        // root's runtime folder is not the player's.
        env.remove("XDG_RUNTIME_DIR");
        const uid_t uid = player.uid;
        const gid_t gid = player.gid;
        // In the child between fork and exec: only calls that are safe there.
        if (rootShell.isEmpty()) {
            m_first.setChildProcessModifier([uid, gid] {
                if (setgroups(1, &gid) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
                    _exit(127);
            });
        }
    } else if (!rootShell.isEmpty()) {
        qWarning("a start under a root shell needs the test to run as root");
        return false;
    }
    m_first.setProcessEnvironment(env);
    m_first.setProgram(program);
    if (!rootShell.isEmpty()) {
        m_first.setProgram("/bin/sh");
        m_first.setArguments({"-c", rootShell, "sh", "setpriv", "--reuid=" + QString::number(player.uid),
                              "--regid=" + QString::number(player.gid), "--clear-groups", "--", program});
    }
    m_first.setWorkingDirectory(QDir::homePath());
    // The launchers' own output (the web engine is talkative) goes to a file beside them;
    // relaunched processes inherit the descriptors and write there too.
    m_first.setProcessChannelMode(QProcess::MergedChannels);
    m_first.setStandardOutputFile(outputPath(), QIODevice::Append);
    if (m_outputRead < 0)
        m_outputRead = QFileInfo(outputPath()).size();
    m_first.start();
    return m_first.waitForStarted(ScaledMs(kStepLimitMs));
}

QString LauncherRun::lost()
{
    if (!m_lost.isEmpty() || m_outputRead < 0)
        return m_lost;
    QFile output(outputPath());
    if (output.open(QIODevice::ReadOnly) && output.seek(m_outputRead)) {
        const QByteArray fresh = output.readAll();
        m_outputRead += fresh.size();
        const QByteArray text = m_outputTail + fresh;
        // Leaks are checked in the test programs: a launcher's report at exit cannot name Mesa's
        // GL driver, unloaded by then (tests/support/gldrivers.h).
        for (const char *report : {"ERROR: AddressSanitizer", "SUMMARY: UndefinedBehaviorSanitizer"}) {
            if (text.contains(report))
                m_lost = QStringLiteral("a launcher's output holds a sanitizer's report (%1)").arg(QLatin1String(report));
        }
        m_outputTail = text.right(64);
    }
    // A crash the run's own ends (TERM, KILL) never give.
    static const int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
    if (m_lost.isEmpty() && m_first.state() == QProcess::NotRunning && m_first.exitStatus() == QProcess::CrashExit &&
        std::find(std::begin(kCrashSignals), std::end(kCrashSignals), m_first.exitCode()) != std::end(kCrashSignals))
        m_lost = QStringLiteral("the first launcher crashed (signal %1)").arg(m_first.exitCode());
    if (!m_lost.isEmpty())
        ADD_FAILURE() << m_lost.toStdString() << "; its output is in " << outputPath().toStdString();
    return m_lost;
}

QString LauncherRun::outputPath() const
{
    return QDir::homePath() + "/launcher-output.log";
}

int LauncherRun::firstPid() const
{
    return static_cast<int>(m_first.processId());
}

bool LauncherRun::waitFirstEnded(int limitMs)
{
    return m_first.state() == QProcess::NotRunning || m_first.waitForFinished(ScaledMs(limitMs));
}

QList<ProcInfo> LauncherRun::all() const
{
    return ProcessesWith(m_marker.toUtf8());
}

QList<ProcInfo> LauncherRun::helpers() const
{
    QList<ProcInfo> found;
    for (const ProcInfo &p : all()) {
        if (p.exe.endsWith("QtWebEngineProcess"))
            found << p;
    }
    return found;
}

QList<ProcInfo> LauncherRun::launchers() const
{
    QList<ProcInfo> found;
    for (const ProcInfo &p : all()) {
        if (!p.exe.endsWith("QtWebEngineProcess"))
            found << p;
    }
    return found;
}

void LauncherRun::killAll()
{
    Poll(
        [&] {
            const QList<ProcInfo> live = all();
            for (const ProcInfo &p : live)
                ::kill(p.pid, SIGKILL);
            return live.isEmpty();
        },
        kStepLimitMs, false);
    if (m_first.state() != QProcess::NotRunning)
        m_first.waitForFinished(10000);
}

void LauncherRun::endAll()
{
    for (int round = 0; round < 2; ++round) {
        const int signal = round == 0 ? SIGTERM : SIGKILL;
        for (const ProcInfo &p : all())
            ::kill(p.pid, signal);
        if (Poll([&] { return all().isEmpty(); }, 10000, false))
            break;
    }
    if (m_first.state() != QProcess::NotRunning) {
        m_first.kill();
        m_first.waitForFinished(10000);
    }
}

} // namespace e2e
