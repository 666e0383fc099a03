/*
 * Decides and carries out what a packaged seed does at start. GatherSeedFacts inspects the running
 * executable, the packaged path and the player's copy, reading serials and trial starts through
 * injected functions. PlanSeedStart turns those facts into RunHere, StartCopy or InstallAndStart.
 * RunSeedStart performs the plan: it marks an unproven trial build as failed before overwriting
 * it, then launches the copy with the remaining arguments. RunSeedIfSeed chains the three for this
 * process and logs a failure.
 */
#include "update/install/seedstart.h"

#include "update/install/buildtrial.h"
#include "update/install/failedbuild.h"
#include "update/manifest/buildserial.h"

#include "base/platform.h"
#include "base/relaunchcommand.h"
#include "base/utils.h"
#include "kestro_channel.h"
#include "update/updatelog.h"

#include <QDir>
#include <QFileInfo>

namespace kestro {

SeedPlan PlanSeedStart(const SeedFacts &facts)
{
    SeedPlan plan;
    if (!facts.isSeed)
        return plan;
    // Only the copy at the seed's own place: a path from elsewhere could name anything.
    plan.target = facts.playerCopy;
    // seedNewer needs both serials. With seed 9 and copy 7 the seed's build is installed; with
    // seed 7, copy 9 and no unproved starts, the copy is started.
    const bool seedNewer = facts.seedSerial && facts.copySerial && *facts.seedSerial > *facts.copySerial;
    // A copy that cannot be told apart, or whose build keeps dying on its trial with nothing
    // to go back to, is replaced by the seed's build, which is known to run.
    const bool reinstall = !facts.copyRuns || !facts.copySerial || seedNewer ||
                           facts.copyUnprovedStarts >= kTrialStartsBeforeReinstall;
    plan.action = reinstall ? SeedPlan::InstallAndStart : SeedPlan::StartCopy;
    return plan;
}

std::optional<quint64> BuildSerialOf(const QString &executable)
{
    return ReadBuildSerial(executable);
}

int UnprovedStartsOf(const QString &copy)
{
    const std::optional<TrialRecord> trial = ReadTrial(GetDataFolder());
    // A trial record counts only for this very file with an unchanged SHA-256, so a copy replaced
    // since then starts again from 0.
    if (!trial || QFileInfo(trial->installed).canonicalFilePath() != QFileInfo(copy).canonicalFilePath() ||
        FileSha256(copy) != trial->sha256)
        return 0;
    return trial->starts;
}

SeedFacts GatherSeedFacts(const QString &modulePath, const QString &packagedSeed, const QString &dataHome,
                          const std::function<std::optional<quint64>(const QString &)> &serialOf,
                          const std::function<int(const QString &copy)> &unprovedStarts)
{
    SeedFacts facts;
    if (modulePath.isEmpty())
        return facts;
    const QFileInfo self(modulePath);
    // canonicalFilePath is empty for a file that does not exist, so the given path is kept in that
    // case.
    facts.seedPath = self.canonicalFilePath().isEmpty() ? modulePath : self.canonicalFilePath();
    // A packaged path that does not exist canonicalises to empty and matches nothing.
    const QString packaged = packagedSeed.isEmpty() ? QString() : QFileInfo(packagedSeed).canonicalFilePath();
    // Where this user cannot write, no update could replace the file: it must be a seed too.
    facts.isSeed = (!packaged.isEmpty() && packaged == facts.seedPath) || !QFileInfo(self.absolutePath()).isWritable();
    // With no data home, playerCopy stays empty, and RunSeedStart then reports Failed.
    if (!facts.isSeed || dataHome.isEmpty())
        return facts;
    facts.playerCopy = dataHome + QStringLiteral("/rover/rover");
    const QFileInfo copy(facts.playerCopy);
    // A copy that is the seed itself (a data home under the package's folder) is none.
    facts.copyRuns = copy.isFile() && copy.isExecutable() && copy.canonicalFilePath() != facts.seedPath;
    facts.seedSerial = serialOf(modulePath);
    // A copy that cannot run keeps copySerial empty, which PlanSeedStart treats as a reason to
    // reinstall.
    if (facts.copyRuns) {
        facts.copySerial = serialOf(facts.playerCopy);
        facts.copyUnprovedStarts = unprovedStarts(facts.playerCopy);
    }
    return facts;
}

SeedResult RunSeedStart(const SeedPlan &plan, const QStringList &args, const QString &runningImage)
{
    SeedResult result;
    result.target = plan.target;
    if (plan.action == SeedPlan::RunHere)
        return result;
    // The outcome stays Failed from here until the process has been started.
    result.outcome = SeedResult::Failed;
    if (plan.target.isEmpty()) {
        result.error = QStringLiteral("no data home to install the launcher into (HOME is not set)");
        return result;
    }
    if (plan.action == SeedPlan::InstallAndStart) {
        // A build that never proved itself stays known as failed, so the seed's build is
        // not updated to it again.
        if (const std::optional<TrialRecord> trial = ReadTrial(GetDataFolder());
            trial && QFileInfo(trial->installed).canonicalFilePath() == QFileInfo(plan.target).canonicalFilePath()) {
            // Recorded before the trial is forgotten, so the failure outlives the trial record.
            RecordFailedBuild(GetDataFolder(), trial->serial, trial->sha256);
            ForgetTrial(GetDataFolder());
        }
        const QString folder = FolderOf(plan.target);
        if (!QDir().mkpath(folder)) {
            result.error = QStringLiteral("cannot create ") + folder;
            return result;
        }
        std::string error;
        // The install is recorded only after the file is in place; the message from either step
        // lands in error.
        if (!os::ReplaceFile(runningImage.toStdString(), plan.target.toStdString(), &error) ||
            !os::RecordInstalledPath(plan.target.toStdString(), &error)) {
            result.error = QString::fromStdString(error);
            return result;
        }
        qCInfo(lcUpdate, "installed the launcher for this player at %s", qPrintable(plan.target));
    }
    // args[0] is replaced by the target; for example, {seed, "--x"} becomes the quoted target
    // followed by --x.
    QString commandLine = RelaunchCommand::QuoteArgument(plan.target);
    for (qsizetype i = 1; i < args.size(); ++i)
        commandLine += ' ' + RelaunchCommand::QuoteArgument(args[i]);
    // StartProcess reports failure with a negative value.
    if (StartProcess(commandLine, plan.target) < 0) {
        result.error = QStringLiteral("cannot start ") + plan.target;
        return result;
    }
    result.outcome = SeedResult::Started;
    return result;
}

QString ShortcutCommand(const QString &modulePath, const QString &packagedSeed, const QString &dataHome)
{
    // Without a packaged seed, a data home or an executable seed, the shortcut keeps modulePath.
    if (packagedSeed.isEmpty() || dataHome.isEmpty() || !QFileInfo(packagedSeed).isExecutable())
        return modulePath;
    const QString self = QFileInfo(modulePath).canonicalFilePath();
    // Both sides are canonical, so a symlinked or relative path to the player's copy still
    // matches. A module path that cannot be resolved gives empty and never matches.
    const bool playerCopy = !self.isEmpty() && self == QFileInfo(dataHome + QStringLiteral("/rover/rover")).canonicalFilePath();
    return playerCopy ? packagedSeed : modulePath;
}

SeedResult RunSeedIfSeed(const QStringList &args)
{
    const SeedFacts facts = GatherSeedFacts(GetModulePath(), QString::fromUtf8(channel::kPackagedSeedPath),
                                            QString::fromStdString(os::DataHome()));
    const SeedResult result =
        RunSeedStart(PlanSeedStart(facts), args, QString::fromStdString(os::RunningImagePath()));
    if (result.outcome == SeedResult::Failed)
        qCWarning(lcUpdate, "the launcher could not be installed for this player at %s: %s",
                  qPrintable(result.target), qPrintable(result.error));
    return result;
}

} // namespace kestro
