/*
 * Decides at start-up whether the running launcher is current, must refuse an offered update, or
 * is itself a downloaded update that has to install itself. CheckForUpdate does all its work
 * through the function slots of UpdateDecisionEnv, so the same steps run on real or substituted
 * parts. The fixed order is: refresh the shortcut, fetch the manifest, load the local copy,
 * classify the start, then branch. RealUpdateDecisionEnv fills the slots with real file, lock,
 * download, trial and spawn operations, and its lockForInstall and startInstalled share one
 * UpdateLock object. UseApp adds the message and quit parts once an application exists, and
 * RunUpdateDecision runs the decision and copies the manifest's URLs into the app.
 */
#include "update/install/updatedecision.h"

#include "base/agent.h"
#include "base/gamekestroapp.h"
#include "base/handover.h"
#include "base/language.h"
#include "base/platform.h"
#include "base/relaunchcommand.h"
#include "base/teststop.h"
#include "base/utils.h"
#include "kestro_channel.h"
#include "update/download/manifestdownload.h"
#include "update/install/buildtrial.h"
#include "update/install/decisionwork.h"
#include "update/install/desktopshortcut.h"
#include "update/install/failedbuild.h"
#include "update/install/md5checksum.h"
#include "update/install/seedstart.h"
#include "update/install/updateflow.h"
#include "update/install/updatelock.h"
#include "update/manifest/buildserial.h"
#include "update/manifest/manifeststore.h"
#include "update/updatelog.h"
#include "web/weburl.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace kestro {

// Compares case-insensitively in ASCII only: expected "AbC1" against actual "abc1" folds both to
// "abc1" and gives false. Texts of different lengths give true without a character loop.
bool IsOutdated(const QString &expected, const QString &filePath,
                const std::function<QString(const QString &path)> &digest)
{
    // The digest is taken before the empty check, so an unreadable file throws even when expected
    // is empty.
    const QString actual = digest(filePath);
    if (expected.isEmpty())
        return false;
    // ASCII letters only: the text is hexadecimal, and no locale may fold other letters.
    if (expected.size() != actual.size())
        return true;
    for (qsizetype i = 0; i < expected.size(); ++i) {
        char16_t a = expected[i].unicode(), b = actual[i].unicode();
        if (a >= 'A' && a <= 'Z')
            a += 'a' - 'A';
        if (b >= 'A' && b <= 'Z')
            b += 'a' - 'A';
        if (a != b)
            return true;
    }
    return false;
}

// Uses the MD5 digest of the file as the actual text.
bool IsOutdated(const QString &expected, const QString &filePath)
{
    return IsOutdated(expected, filePath, &CMD5Checksum::DigestFile);
}

UpdateDecision CheckForUpdate(const UpdateDecisionEnv &env)
{
    UpdateDecision d;
    const QString localPath = env.dataFolder + "version.txt";

    // The shortcut is refreshed on every start, installs included, before anything is fetched.
    env.createDesktopShortcut(env.shortcutCommand.isEmpty() ? env.modulePath : env.shortcutCommand);
    // Whether or not the download replaced the stored copy, the decision reads the file at
    // localPath next.
    d.fetched = env.downloadManifest(ManifestRequestUrl(env), localPath);
    const LoadedManifest loaded = LoadManifest(ManifestFiles::At(localPath), env.publicKey);
    d.manifest = loaded.manifest;
    d.verified = loaded.verified;
    if (!env.publicKey.isEmpty() && !loaded.verified)
        qCWarning(lcUpdate, "the stored manifest is not used: %s", VerdictText(loaded.verdict));

    // Removing leftovers is skipped for an install, which cleans up under the lock it takes later.
    const StartKind start = ClassifyStart(env.args, env.modulePath, env.dataFolder, env.readInstalledPath);
    if (start.kind != StartKind::ReplaceAndRelaunch && env.removeLeftovers)
        env.removeLeftovers();
    // Nothing fetched now and nothing accepted before: no login page to show, and an empty
    // window would wait forever. An install needs no manifest.
    const bool accepted = d.verified || (env.publicKey.isEmpty() && QFileInfo::exists(localPath));
    if (start.kind != StartKind::ReplaceAndRelaunch && !accepted) {
        qCWarning(lcUpdate, "no manifest from %s and none accepted before; nothing to show",
                  qPrintable(env.manifestUrl));
        d.isCurrent = true;
        d.outcome = UpdateDecision::NoManifest;
        if (env.showMessage)
            env.showMessage(CLanguage::GetString(StringId::NetworkBusy));
        if (env.postQuit)
            env.postQuit();
        return d;
    }
    switch (start.kind) {
    // Only this branch can throw, through the digest, so only it is wrapped in try.
    case StartKind::Normal:
        try {
            // The bytes this process runs decide, not a file another launcher may have put there.
            d.isCurrent = !IsOutdated(d.manifest.exever, env.runningImage.isEmpty() ? env.modulePath : env.runningImage,
                                      env.digest);
            d.outcome = UpdateDecision::Checked;
            // Only the operator's signed word starts a download, and only one that can be
            // checked as it arrives; anything less would end in StringId::UpdateFailed at
            // every start.
            // A manifest below the running build's serial offers an older build: never installed.
            const bool olderThanBuild = ParseDecimal(d.manifest.serial).value_or(0) < env.buildSerial;
            // An update is allowed only when the copy is verified, CanStartUpdate holds and the
            // serial is not older. Any other differing exever is turned into a current, refused
            // start.
            if (!d.isCurrent && !(d.verified && d.manifest.CanStartUpdate() && !olderThanBuild)) {
                qCWarning(lcUpdate, "exever differs, but no update starts: %s",
                          env.publicKey.isEmpty() ? "the channel has no update key"
                          : !d.verified           ? "the manifest is not verified"
                          : olderThanBuild        ? "its serial is below this build's"
                                                  : "the manifest lacks exeurl, exesize or exesha256");
                d.isCurrent = true;
                d.outcome = UpdateDecision::UpdateRefused;
            } else if (!d.isCurrent && OffersFailedBuild(env.dataFolder, d.manifest)) {
                qCWarning(lcUpdate, "exever differs, but the build of serial %s did not come up before; "
                                    "no update until a higher serial", qPrintable(d.manifest.serial));
                d.isCurrent = true;
                d.outcome = UpdateDecision::FailedBefore;
            }
        } catch (const CFileException &e) {
            // An executable that cannot read itself would fetch the same update forever.
            qCWarning(lcUpdate, "cannot compute the digest of %s (%s); starting without the update check",
                      qPrintable(e.path()), qPrintable(e.reason()));
            d.isCurrent = true;
            d.outcome = UpdateDecision::DigestFailed;
        }
        return d;
    case StartKind::LoginWithoutCheck:
        d.isCurrent = true;
        d.outcome = UpdateDecision::LoginWithoutCheck;
        return d;
    // An install falls out of the switch into the code below.
    case StartKind::ReplaceAndRelaunch: break;
    }

    // An install never shows the login page, so it is marked current whatever its manifest says.
    d.isCurrent = true;
    d.copyTarget = start.copyTarget;
    // An unset lockForInstall skips locking. On this path showMessage and postQuit are called
    // without checks, so the environment must provide them.
    if (env.lockForInstall && !env.lockForInstall()) {
        // Another launcher is installing: two installs must not cross.
        env.showMessage(CLanguage::GetString(StringId::UpdateFailed));
        env.postQuit();
        d.outcome = UpdateDecision::ReplaceFailed;
        return d;
    }
    TestStop("before-copy");
    // The build there stays beside it until this one has proved itself.
    if (!env.beginTrial || env.beginTrial(d.copyTarget, d.manifest)) {
        TestStop("after-keep");
        // Each failed copy is followed by a sleep, including the last one. With 3 attempts of 1000
        // ms, three failures cost about 3 s before giving up.
        for (int attempt = 1; attempt <= kCopyAttempts; ++attempt) {
            if (env.copyOver(env.runningImage.isEmpty() ? env.modulePath : env.runningImage, d.copyTarget)) {
                TestStop("after-rename");
                // startInstalled is preferred because it hands over the lock and the pipe;
                // startProcess is the fallback.
                const auto &start = env.startInstalled ? env.startInstalled : env.startProcess;
                start(RelaunchCommand::Build(RelaunchVerb::StartNewVersion, d.copyTarget), d.copyTarget);
                env.postQuit();
                d.outcome = UpdateDecision::Relaunched;
                return d;
            }
            // The launcher that started this one may still hold the target; give it time to end.
            env.sleep(kCopyRetryMs);
        }
        // Reached only when the trial began and every copy failed, so the kept build and its
        // record are dropped.
        if (env.abandonTrial)
            env.abandonTrial();
    }
    // A launcher waiting on this install tells the player itself, so no second box is shown.
    if (!env.quietInstallFailure)
        env.showMessage(CLanguage::GetString(StringId::UpdateFailed));
    env.postQuit();
    d.outcome = UpdateDecision::ReplaceFailed;
    return d;
}

namespace {

bool CopyOverInstalled(const QString &source, const QString &target)
{
    // The target comes from the command line or the settings file: only a full path to
    // a file other than this executable is replaced (copying over itself would relaunch
    // the same copy from the data folder again and again).
    if (target.isEmpty() || !QDir::isAbsolutePath(target))
        return false;
    const QFileInfo src(source), dst(target);
    // Canonical paths resolve links, so a target that is a link to this executable is refused too.
    if (dst.exists() && src.canonicalFilePath() == dst.canonicalFilePath())
        return false;
    return kestro::os::ReplaceFile(source.toStdString(), target.toStdString(), nullptr,
                                   [](std::uint64_t copied, std::uint64_t total) {
                                       // Fires on every progress call from half onward: 50 of 100
                                       // gives 100 >= 100. A total of 0 fires at once.
                                       if (copied * 2 >= total)
                                           TestStop("copy-half");
                                   });
}

// How long a downloaded launcher started by hand waits for another install to finish.
constexpr int kInstallLockAttempts = 120;
// 120 attempts at 250 ms bound the wait at about 30 s.
constexpr int kInstallLockRetryMs = 250;

// Any address that is not a web URL becomes an empty string, so no page is shown for it.
QString WebOnly(const QString &url)
{
    return IsWebUrl(QUrl(url)) ? url : QString();
}

} // namespace

UpdateDecisionEnv RealUpdateDecisionEnv(const QStringList &args, const QString &iconPath, const QString &publicKey)
{
    UpdateDecisionEnv env;
    env.args = args;
    env.manifestUrl = CAgent::GetUpdateBaseUrl() + CAgent::GetChannelName() + "/version.txt";
    env.dataFolder = GetDataFolder();
    env.modulePath = GetModulePath();
    // The running image, not the file at modulePath: another launcher may have put other
    // bytes there since this one was checked and started.
    env.runningImage = QString::fromStdString(kestro::os::RunningImagePath());
    env.shortcutCommand = ShortcutCommand(env.modulePath, QString::fromUtf8(channel::kPackagedSeedPath),
                                          QString::fromStdString(os::DataHome()));
    env.readInstalledPath = &ReadInstalledPath;
    // The shortcut folders are read when the environment is built, not when the shortcut is made.
    env.createDesktopShortcut = [iconPath, folders = ShortcutFolders::Current()](const QString &exe) {
        CreateDesktopShortcut(exe, iconPath, folders);
    };
    env.appendRandQuery = &AppendRandQuery;
    env.publicKey = publicKey.isEmpty() ? CAgent::GetUpdatePublicKey() : publicKey;
    env.buildSerial = BuildSerial();
    // Made here, on the thread that prepares the decision: the download may run on a worker.
    ManifestDownloadOptions downloadOptions;
    downloadOptions.publicKey = env.publicKey;
    downloadOptions.buildSerial = env.buildSerial;
    downloadOptions.caFile = CAgent::GetTestCaFile();
    // The options are copied into the lambda, so a download on a worker thread reads no shared
    // state.
    env.downloadManifest = [options = downloadOptions](const QString &url, const QString &localPath) {
        const ManifestDownloadResult r = DownloadManifest(url, localPath, options);
        if (!r.replaced)
            qCWarning(lcUpdate, "the manifest from %s is not taken (%s); the stored copy stays", qPrintable(url),
                      qPrintable(r.error));
        return r.replaced;
    };
    env.digest = &CMD5Checksum::DigestFile;
    const QString destinationName =
        QFileInfo(DestinationPath(env.dataFolder, CAgent::GetChannelName(), CAgent::GetLauncherTitle())).fileName();
    const QString dataFolder = env.dataFolder;
    const QString modulePath = env.modulePath;
    // Held until the decision's parts are gone, i.e. after the installed file was started.
    auto lock = std::make_shared<UpdateLock>(dataFolder);
    env.lockForInstall = [lock, dataFolder, destinationName] {
        // A lock handed down by the starting launcher is adopted first. Otherwise the lock is
        // tried up to 120 times, and if every try fails this returns false after about 30 s.
        bool held = lock->adoptInherited();
        for (int attempt = 0; !held && attempt < kInstallLockAttempts; ++attempt) {
            held = lock->tryAcquire();
            if (!held)
                std::this_thread::sleep_for(std::chrono::milliseconds(kInstallLockRetryMs));
        }
        if (held)
            RemoveStaleTempFiles(dataFolder, {destinationName, QStringLiteral("version.txt")});
        return held;
    };
    env.removeLeftovers = [dataFolder, modulePath, destinationName] {
        // This lock lives only for this call and is tried once, without waiting. It is released
        // when the scope ends.
        UpdateLock lock(dataFolder);
        if (!lock.tryAcquire())
            return; // an update runs: its files are alive
        RemoveStaleTempFiles(dataFolder, {destinationName, QStringLiteral("version.txt")});
        RemoveStaleTempFiles(FolderOf(modulePath), {QFileInfo(modulePath).fileName()});
    };
    env.copyOver = &CopyOverInstalled;
    env.startProcess = [](const QString &commandLine, const QString &appPath) { StartProcess(commandLine, appPath); };
    // The running image is hashed at trial time, and an empty hash stops the install. When it
    // matches the manifest's exesha256 in any letter case, the trial records the manifest's
    // serial; otherwise it records this build's own serial.
    env.beginTrial = [dataFolder, image = env.runningImage.isEmpty() ? env.modulePath : env.runningImage,
                      own = env.buildSerial](const QString &target, const UpdateManifest &manifest) {
        const QString sha = FileSha256(image);
        if (sha.isEmpty())
            return false;
        const bool named = manifest.exesha256.compare(sha, Qt::CaseInsensitive) == 0;
        return BeginTrial(dataFolder, target, named ? manifest.serial : QString::number(own), sha);
    };
    env.abandonTrial = [dataFolder] { ForgetTrial(dataFolder); };
    env.startInstalled = [lock](const QString &commandLine, const QString &appPath) {
        BuildTrial *trial = CurrentBuildTrial();
        // Without a current trial, -1 is passed, which means no pipe is handed over.
        const int handOver = trial ? trial->takeHandOver() : -1;
        std::vector<std::string> argv;
        for (const QString &token : SplitCommandLine(commandLine))
            argv.push_back(token.toStdString());
        if (os::SpawnDetached(QFile::encodeName(appPath).toStdString(), argv, lock->handle(), handOver) < 0)
            qCWarning(lcUpdate, "cannot start %s", qPrintable(appPath));
        // This process's end of the hand-over pipe is closed whether or not the spawn worked.
        os::CloseHandOverEnd(handOver);
    };
    // Decided once, when the environment is built, from the trial active at that moment.
    env.quietInstallFailure = CurrentBuildTrial() && CurrentBuildTrial()->holdsHandOver();
    env.sleep = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    return env;
}

UpdateDecisionEnv RealUpdateDecisionEnv(CGameKestroApp &app, const QStringList &args,
                                        std::function<void(const QString &text)> showMessage, const QString &iconPath,
                                        const QString &publicKey)
{
    UpdateDecisionEnv env = RealUpdateDecisionEnv(args, iconPath, publicKey);
    UseApp(env, app, std::move(showMessage));
    return env;
}

void UseApp(UpdateDecisionEnv &env, CGameKestroApp &app, std::function<void(const QString &text)> showMessage)
{
    env.showMessage = std::move(showMessage);
    // The app is captured by reference, so it must outlive every use of postQuit.
    env.postQuit = [&app] { app.quitRequest().post(); };
}

UpdateDecision RunUpdateDecision(CGameKestroApp &app, const QStringList &args,
                                 std::function<void(const QString &text)> showMessage, const QString &iconPath)
{
    return RunUpdateDecision(app, RealUpdateDecisionEnv(app, args, std::move(showMessage), iconPath));
}

UpdateDecision RunUpdateDecision(CGameKestroApp &app, const UpdateDecisionEnv &env)
{
    const UpdateDecision d = CheckForUpdate(env);
    // The slots are written for every outcome, NoManifest included, from whatever manifest was
    // loaded. Only loginweb and noticeweb are filtered to web addresses.
    CGameKestroApp::setSlot(app.exeurl, d.manifest.exeurl);
    CGameKestroApp::setSlot(app.loginweb, WebOnly(d.manifest.loginweb));
    CGameKestroApp::setSlot(app.offweb, d.manifest.offweb);
    CGameKestroApp::setSlot(app.chaweb, d.manifest.chaweb);
    CGameKestroApp::setSlot(app.cusweb, d.manifest.cusweb);
    CGameKestroApp::setSlot(app.bbsweb, d.manifest.bbsweb);
    CGameKestroApp::setSlot(app.noticeweb, WebOnly(d.manifest.noticeweb));
    return d;
}

} // namespace kestro
