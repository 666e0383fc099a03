#pragma once
// What an end-to-end case sees of a launcher run, from outside only: an X display of its
// own, the demo server's request log, the processes that carry the run's marker (found in
// /proc, with their argv), and the windows on the display (via xdotool).
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <functional>

namespace e2e {

// Generous bound for one step on a loaded machine; a guard against hanging, not a goal.
// Every limit here is scaled by the tests' time factor (ScaledMs).
constexpr int kStepLimitMs = 120000;

// Polls pred until it holds or limitMs has passed; true when it held. A wait ends at once,
// false, when a live LauncherRun is lost (LauncherRun::lost), which fails the test.
bool WaitUntil(const std::function<bool()> &pred, int limitMs = kStepLimitMs);

// An Xvfb server of its own, so that windows, focus and the F9 grab of other tests running
// at the same time do not meet this one's.
class XDisplay final {
public:
    XDisplay();
    ~XDisplay();
    XDisplay(const XDisplay &) = delete;
    XDisplay &operator=(const XDisplay &) = delete;

    bool ok() const { return !m_name.isEmpty(); }
    QString name() const { return m_name; } // ":N"

    // Runs an X11 command-line tool on this display; its stdout (empty on failure).
    QString tool(const QString &program, const QStringList &args) const;
    // Ids of the windows whose title matches the regular expression; visibleOnly: mapped ones.
    QStringList windows(const QString &titleRegex, bool visibleOnly) const;
    QStringList visibleTitles() const;
    // Mapped windows that are transient for (dialogs of) a window whose title is given;
    // a message box carries no title of its own.
    int visibleDialogsOf(const QString &ownerTitle) const;

private:
    QProcess m_xvfb;
    QString m_name;
};

// The demo server with its request log in a file.
class DemoServer final {
public:
    DemoServer(const QStringList &args, const QString &logPath);
    ~DemoServer();

    bool waitListening();
    int port() const { return m_port; }
    QString baseUrl() const;
    QString log() const;
    int count(const QRegularExpression &line) const;
    // Waits until at least n lines of the log match.
    bool waitFor(const QRegularExpression &line, int n = 1);

private:
    QProcess m_process;
    QString m_logPath;
    int m_port = 0;
};

// Who the launchers run as. As root, an unprivileged user (KESTRO_E2E_USER, or kPlayerUser,
// made by scripts/test): the web engine keeps its sandbox on only for such a user, as for a
// player. As anyone else, that user is oneself.
constexpr char kPlayerUser[] = "kestro-e2e";
struct Player {
    bool switchUser = false; // the test runs as root: launchers are started as the user
    unsigned uid = 0;
    unsigned gid = 0;
    QString name;
    QString error; // why there is no usable user; empty when there is one
};
const Player &ThePlayer();

struct ProcInfo {
    int pid = 0;
    unsigned uid = 0; // real uid
    QStringList argv;
    QString exe;          // target of /proc/pid/exe
    bool stopped = false; // stopped by a signal (state T)
};

// Launchers started with a marker in their environment; relaunched ones inherit it (they
// are started with setsid, so a process group would not reach them).
class LauncherRun final {
public:
    LauncherRun();
    ~LauncherRun();
    LauncherRun(const LauncherRun &) = delete;
    LauncherRun &operator=(const LauncherRun &) = delete;

    // Starts program with no arguments as ThePlayer(), HOME (with all in it) handed to that
    // user first; the environment is this process's plus the marker, less what would switch
    // the web engine's sandbox off.
    bool start(const QString &program);
    // The same, the program started by rootShell (a shell command run as root, before the
    // switch to the player: "$@" is the command that switches and starts program). Only
    // where the test runs as root.
    bool startUnder(const QString &rootShell, const QString &program);
    int firstPid() const;
    // Where the launchers' stdout and stderr go: a file in HOME.
    QString outputPath() const;
    bool waitFirstEnded(int limitMs = kStepLimitMs);
    // Live processes of the run that are launchers (the web engine's helpers left out).
    QList<ProcInfo> launchers() const;
    // Every live process of the run, helpers included.
    QList<ProcInfo> all() const;
    // Live web engine helpers of the run.
    QList<ProcInfo> helpers() const;
    // Ends every process of the run: TERM, then KILL for what stays.
    void endAll();
    // Kills every process of the run at once (SIGKILL), as a crash or a power cut would.
    void killAll();
    // Why the run can get nowhere any more: a sanitizer's report in its output, or its first
    // launcher ended by a crash. Empty while it can. The first time it finds one, it fails
    // the running test with the reason.
    QString lost();

private:
    QString m_marker;
    QProcess m_first;
    qint64 m_outputRead = -1; // how far this run's output in the shared file has been read
    QByteArray m_outputTail;  // the end of what was read, for a report split between reads
    QString m_lost;
};

} // namespace e2e
