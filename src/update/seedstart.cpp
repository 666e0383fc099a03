/*
 * Handles a start from a seed executable that this user cannot update. It either installs the
 * running image into the player's data home or starts the copy recorded earlier. GatherSeedFacts
 * collects paths and build serials into SeedFacts, PlanSeedStart turns them into a SeedPlan
 * without touching the disk, and RunSeedStart carries the plan out. RunSeedIfSeed chains the three
 * with the platform's real paths.
 */
#include "update/seedstart.h"

#include "update/buildserial.h"

#include "base/platform.h"
#include "base/relaunchcommand.h"
#include "base/utils.h"
#include "kestro_channel.h"
#include "update/updatelog.h"

#include <QDir>
#include <QFileInfo>

namespace kestro {

// A start that is not a seed leaves the plan at its defaults. With no usable recorded copy the
// seed installs itself at playerCopy, which is empty when no data home was found.
SeedPlan PlanSeedStart(const SeedFacts &facts)
{
    SeedPlan plan;
    if (!facts.isSeed)
        return plan;
    // A record naming the seed itself is no copy: starting it would come straight back here.
    const bool haveCopy =
        facts.recordedRuns && QDir::isAbsolutePath(facts.recorded) && facts.recorded != facts.seedPath;
    if (!haveCopy) {
        plan.action = SeedPlan::InstallAndStart;
        plan.target = facts.playerCopy;
        return plan;
    }
    // With a copy, both actions aim at the recorded path, so a newer seed replaces the copy where
    // it was recorded. A seed with serial 12 over a copy with serial 10 installs; 10 over 12, or
    // any missing serial, starts the copy.
    plan.target = facts.recorded;
    // Without both serials the copy may well be newer (it updates itself): it runs.
    const bool seedNewer = facts.seedSerial && facts.recordedSerial && *facts.seedSerial > *facts.recordedSerial;
    plan.action = seedNewer ? SeedPlan::InstallAndStart : SeedPlan::StartCopy;
    return plan;
}

std::optional<quint64> BuildSerialOf(const QString &executable)
{
    return ReadBuildSerial(executable);
}

SeedFacts GatherSeedFacts(const QString &modulePath, const QString &packagedSeed, const QString &dataHome,
                          const QString &recorded,
                          const std::function<std::optional<quint64>(const QString &)> &serialOf)
{
    SeedFacts facts;
    if (modulePath.isEmpty())
        return facts;
    const QFileInfo self(modulePath);
    // Symlinks are resolved so that the comparisons with the packaged seed and the record match. A
    // path that cannot be resolved is used as given.
    facts.seedPath = self.canonicalFilePath().isEmpty() ? modulePath : self.canonicalFilePath();
    const QString packaged = packagedSeed.isEmpty() ? QString() : QFileInfo(packagedSeed).canonicalFilePath();
    // Where this user cannot write, no update could replace the file: it must be a seed too.
    facts.isSeed = (!packaged.isEmpty() && packaged == facts.seedPath) || !QFileInfo(self.absolutePath()).isWritable();
    if (!facts.isSeed)
        return facts;
    if (!dataHome.isEmpty())
        facts.playerCopy = dataHome + QStringLiteral("/rover/rover");
    const QFileInfo record(recorded);
    // The record is resolved only when it exists, so PlanSeedStart compares it with seedPath in
    // the same resolved form.
    facts.recorded = record.exists() ? record.canonicalFilePath() : recorded;
    facts.recordedRuns = record.isFile() && record.isExecutable();
    facts.seedSerial = serialOf(modulePath);
    if (facts.recordedRuns)
        facts.recordedSerial = serialOf(facts.recorded);
    return facts;
}

SeedResult RunSeedStart(const SeedPlan &plan, const QStringList &args, const QString &runningImage)
{
    SeedResult result;
    result.target = plan.target;
    if (plan.action == SeedPlan::RunHere)
        return result;
    result.outcome = SeedResult::Failed;
    // From PlanSeedStart a recorded target is always absolute, so only an empty playerCopy, from
    // an empty data home, reaches this.
    if (plan.target.isEmpty()) {
        result.error = QStringLiteral("no data home to install the launcher into (HOME is not set)");
        return result;
    }
    if (plan.action == SeedPlan::InstallAndStart) {
        const QString folder = FolderOf(plan.target);
        if (!QDir().mkpath(folder)) {
            result.error = QStringLiteral("cannot create ") + folder;
            return result;
        }
        std::string error;
        // Both steps must succeed. The first failure's error text is returned.
        if (!os::ReplaceFile(runningImage.toStdString(), plan.target.toStdString(), &error) ||
            !os::RecordInstalledPath(plan.target.toStdString(), &error)) {
            result.error = QString::fromStdString(error);
            return result;
        }
        qCInfo(lcUpdate, "installed the launcher for this player at %s", qPrintable(plan.target));
    }
    // args[0] is dropped and the target takes its place, with the rest following quoted. For
    // example, args {"/opt/seed", "-x"} give the quoted target, a space, then the quoted "-x".
    QString commandLine = RelaunchCommand::QuoteArgument(plan.target);
    for (qsizetype i = 1; i < args.size(); ++i)
        commandLine += ' ' + RelaunchCommand::QuoteArgument(args[i]);
    if (StartProcess(commandLine, plan.target) < 0) {
        result.error = QStringLiteral("cannot start ") + plan.target;
        return result;
    }
    result.outcome = SeedResult::Started;
    return result;
}

QString ShortcutCommand(const QString &modulePath, const QString &packagedSeed, const QString &dataHome)
{
    // Without an executable packaged seed or a data home, shortcuts name the running file.
    if (packagedSeed.isEmpty() || dataHome.isEmpty() || !QFileInfo(packagedSeed).isExecutable())
        return modulePath;
    const QString self = QFileInfo(modulePath).canonicalFilePath();
    // The isEmpty test keeps two unresolvable paths, both canonicalizing to empty, from counting
    // as the player's copy.
    const bool playerCopy = !self.isEmpty() && self == QFileInfo(dataHome + QStringLiteral("/rover/rover")).canonicalFilePath();
    return playerCopy ? packagedSeed : modulePath;
}

SeedResult RunSeedIfSeed(const QStringList &args)
{
    const SeedFacts facts =
        GatherSeedFacts(GetModulePath(), QString::fromUtf8(channel::kPackagedSeedPath),
                        QString::fromStdString(os::DataHome()), ReadInstalledPath());
    const SeedResult result =
        RunSeedStart(PlanSeedStart(facts), args, QString::fromStdString(os::RunningImagePath()));
    // Only a failure is logged. The result goes back to the caller either way.
    if (result.outcome == SeedResult::Failed)
        qCWarning(lcUpdate, "the launcher could not be installed for this player at %s: %s",
                  qPrintable(result.target), qPrintable(result.error));
    return result;
}

} // namespace kestro
