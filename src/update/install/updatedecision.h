#pragma once
// The update decision run once at start-up, before the start window is shown: refresh the
// desktop shortcut, fetch version.txt, keep its URLs, and decide whether the running
// executable is current (login) or not (update). A process started with arguments from
// the data folder is a downloaded update instead: it copies itself over the installed
// executable, starts that one with "StartNewVersion" and posts the quit request.
//
// The decision runs on the UI thread. Its download, shortcut and digest may run earlier on
// worker threads (DecisionWork); the waits between copy attempts block the UI thread (no
// window exists yet).
//
// The start window runs it with CLoginBackgroundDlg::CheckForUpdate, which shows string
// 45 in a message box for showMessage.

#include "update/manifest/updatemanifest.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace kestro {

class CGameKestroApp;

// true when expected is not empty and differs from the file's digest text, letter case
// ignored. The digest is computed first, always, also for an empty expected text.
// Throws CFileException (update/md5checksum.h) when the file cannot be read.
bool IsOutdated(const QString &expected, const QString &filePath);
bool IsOutdated(const QString &expected, const QString &filePath,
                const std::function<QString(const QString &path)> &digest);

// Everything the decision reads from or does to the world. RealUpdateDecisionEnv fills it
// with the launcher's own parts; tests pass their own.
struct UpdateDecisionEnv {
    QStringList args;    // the command line's tokens, argv[0] included
    QString modulePath;  // the running executable
    // The bytes this process runs (os::RunningImagePath()), readable even when another file
    // now sits at modulePath; what an install copies. modulePath when empty.
    QString runningImage;
    // What the desktop shortcut starts (ShortcutCommand()); modulePath when empty.
    QString shortcutCommand;
    QString dataFolder;  // GetDataFolder(): ends in "/", exists
    QString manifestUrl; // base URL + channel + "/version.txt", without the query
    // The channel's Ed25519 public key (base64). With it, only a signed copy is used and an
    // update may start; without it, the copy is used as it stands and no update starts.
    QString publicKey;
    // The lowest serial the running build accepts (BuildSerial()): no manifest below it is
    // stored, and none below it starts an update, which would install an older build.
    quint64 buildSerial = 0;

    std::function<QString()> readInstalledPath; // asked only with exactly two tokens
    std::function<void(const QString &executablePath)> createDesktopShortcut;
    std::function<QString(const QString &prefix)> appendRandQuery;
    // Fetches url (and its signature) into localPath when they pass AcceptManifest; true
    // when the fresh copy replaced the stored one. The decision reads whatever copy is there
    // afterwards either way.
    std::function<bool(const QString &url, const QString &localPath)> downloadManifest;
    // Digest text of a file; throws CFileException when it cannot be read.
    std::function<QString(const QString &path)> digest;
    // Takes the data folder's update lock for the install: the one the starting launcher
    // handed down, else waits a while for it. Removes what a killed install left. False when
    // another launcher keeps it.
    std::function<bool()> lockForInstall;
    // Removes temporary files killed downloads and installs left, when no update runs.
    std::function<void()> removeLeftovers;
    // Puts a copy of source at target; false when that failed.
    std::function<bool(const QString &source, const QString &target)> copyOver;
    std::function<void(const QString &commandLine, const QString &appPath)> startProcess;
    // The install's start of the installed build, which goes on trial (update/buildtrial.h):
    // handed the update lock and the waiting launcher's pipe. startProcess when unset.
    std::function<void(const QString &commandLine, const QString &appPath)> startInstalled;
    // Before the install replaces target: keeps the build there and records the trial of the
    // build in manifest (or this one's own serial when manifest names another). False stops
    // the install. Unset: no trial.
    std::function<bool(const QString &target, const UpdateManifest &manifest)> beginTrial;
    // The install failed with the target untouched: the kept build and the record go.
    std::function<void()> abandonTrial;
    // A launcher waits for this install's word and tells the player itself when it fails.
    bool quietInstallFailure = false;
    std::function<void(int milliseconds)> sleep;
    // Shows text (StringId::NetworkBusy or StringId::UpdateFailed) in a message box with an
    // OK button, modal; the UI supplies it.
    std::function<void(const QString &text)> showMessage;
    std::function<void()> postQuit;
};

struct UpdateDecision {
    enum Outcome {
        Checked,           // no arguments: the digest was compared with exever
        UpdateRefused,     // no arguments, exever differs, but the manifest cannot start an
                           // update (not verified, no exeurl, exesize or exesha256, or a
                           // serial below the running build's): current
        DigestFailed,      // no arguments, but the executable could not be read: counts as current
        FailedBefore,      // no arguments, exever differs, but the offered build was handed over
                           // before and never came up (failedbuild.h): current until a higher serial
        NoManifest,        // not from the data folder, and no accepted manifest: there is no
                           // login page to show; StringId::NetworkBusy shown, quit posted
        LoginWithoutCheck, // arguments, not from the data folder
        Relaunched,        // from the data folder: copied over the target and started it
        ReplaceFailed,     // from the data folder: three copies failed (or no lock),
                           // StringId::UpdateFailed shown
    };
    bool isCurrent = false;
    Outcome outcome = Checked;
    UpdateManifest manifest; // as read from the local copy after the download
    bool verified = false;   // that copy's signature verifies against the channel's key
    bool fetched = false;    // that copy arrived in this start (not one an earlier start kept)
    QString copyTarget;      // Relaunched and ReplaceFailed only
};

inline constexpr int kCopyAttempts = 3;
inline constexpr int kCopyRetryMs = 1000;

// The decision itself, on the parts passed in.
UpdateDecision CheckForUpdate(const UpdateDecisionEnv &env);

// The launcher's own parts: GetModulePath, GetDataFolder, CAgent's URL, ReadInstalledPath,
// CreateDesktopShortcut(iconPath), DownloadManifest, CMD5Checksum::DigestFile, the update
// lock, an atomic replace from the running image (the bytes this process was verified and
// started from, whatever sits at its path now) that keeps the target's mode (refusing an
// empty or relative target and the running executable itself), StartProcess, a real
// sleep, and app's quit request.
// publicKey: the key manifests are checked against; empty: the channel's (CAgent).
UpdateDecisionEnv RealUpdateDecisionEnv(CGameKestroApp &app, const QStringList &args,
                                        std::function<void(const QString &text)> showMessage,
                                        const QString &iconPath = {}, const QString &publicKey = {});
// The same parts without the application's: no message and no quit request yet, so they
// can be made before the application object exists (DecisionWork starts from them).
UpdateDecisionEnv RealUpdateDecisionEnv(const QStringList &args, const QString &iconPath, const QString &publicKey);
// Adds the application's parts: showMessage and app's quit request.
void UseApp(UpdateDecisionEnv &env, CGameKestroApp &app, std::function<void(const QString &text)> showMessage);

// Runs CheckForUpdate on the real parts and writes the seven URL slots of app; a loginweb
// or noticeweb that is not an http or https address is left empty (no file:, data: or
// qrc: page is ever shown).
// args: the process's argv as main received it (not QCoreApplication::arguments(), which
// also holds the web engine's switches).
// showMessage: shows StringId::NetworkBusy or StringId::UpdateFailed with an OK button only
// (core cannot open a window).
// iconPath: icon file for the desktop shortcut; empty for the desktop's default.
UpdateDecision RunUpdateDecision(CGameKestroApp &app, const QStringList &args,
                                 std::function<void(const QString &text)> showMessage, const QString &iconPath = {});
// The same on parts already chosen (RealUpdateDecisionEnv with some of them replaced).
UpdateDecision RunUpdateDecision(CGameKestroApp &app, const UpdateDecisionEnv &env);

} // namespace kestro
