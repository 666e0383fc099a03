/*
 * Runs a new build's trial across processes: StartBuildTrial gathers facts at start (the record,
 * the hand-over pipe, the update lock, the hashes of the installed and running files),
 * DecideTrialStart turns them into an action, and the switch forgets leftovers, marks this start
 * as on trial, or undoes the trial and starts the kept build. BeginTrial is the install's side,
 * keeping the old build and writing the record. A BuildTrial object, held in a static until the
 * process ends, reports progress on the pipe and, once proved, forgets the record, releases the
 * lock and confirms the hand-over.
 */
#include "update/install/buildtrial.h"

#include "base/handover.h"
#include "base/platform.h"
#include "base/relaunchcommand.h"
#include "base/teststop.h"
#include "base/utils.h"
#include "update/download/downloadcheck.h"
#include "update/install/failedbuild.h"
#include "update/install/updatelock.h"
#include "update/manifest/updatemanifest.h"
#include "update/updatelog.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <utility>

namespace kestro {

namespace {

// Set by the BuildTrial constructor and cleared by its destructor only while it still points at
// that object; read by CurrentBuildTrial and TrialTestStep.
BuildTrial *g_trial = nullptr;

// The process's trial lives as long as the process.
void KeepTrial(std::unique_ptr<BuildTrial> trial)
{
    // Assigning a new trial destroys the one kept before, whose destructor closes its hand-over
    // end.
    static std::unique_ptr<BuildTrial> kept;
    kept = std::move(trial);
}

QString TrialPath(const QString &dataFolder)
{
    // dataFolder already ends in "/", so this is the folder plus "trial.txt".
    return dataFolder + QLatin1String(kTrialFileName);
}

bool SamePath(const QString &a, const QString &b)
{
    // canonicalFilePath is empty for a file that does not exist, so two missing paths never count
    // as the same.
    const QString ca = QFileInfo(a).canonicalFilePath(), cb = QFileInfo(b).canonicalFilePath();
    return !ca.isEmpty() && ca == cb;
}

} // namespace

QString PreviousBuildPath(const QString &installed)
{
    return installed + QStringLiteral(".previous");
}

std::optional<TrialRecord> ReadTrial(const QString &dataFolder)
{
    QFile file(TrialPath(dataFolder));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // At most 16384 bytes are read; a missing or non-decimal starts or pid becomes 0.
    const QByteArray bytes = file.read(16384);
    TrialRecord r;
    r.serial = GetProfileString(bytes, u"trial", u"serial");
    r.sha256 = GetProfileString(bytes, u"trial", u"sha256");
    r.installed = GetProfileString(bytes, u"trial", u"installed");
    r.previous = GetProfileString(bytes, u"trial", u"previous");
    r.starts = static_cast<int>(ParseDecimal(GetProfileString(bytes, u"trial", u"starts")).value_or(0));
    r.pid = static_cast<qint64>(ParseDecimal(GetProfileString(bytes, u"trial", u"pid")).value_or(0));
    // A record that names no build cannot be judged: as good as none.
    if (r.sha256.isEmpty() || r.installed.isEmpty())
        return std::nullopt;
    return r;
}

bool WriteTrial(const QString &dataFolder, const TrialRecord &r)
{
    const QByteArray text = "[trial]\nserial=" + r.serial.toUtf8() + "\nsha256=" + r.sha256.toUtf8() +
                            "\ninstalled=" + r.installed.toUtf8() + "\nprevious=" + r.previous.toUtf8() +
                            "\nstarts=" + QByteArray::number(r.starts) + "\npid=" + QByteArray::number(r.pid) + "\n";
    // Only the owner may read or write the record.
    return WriteFileAtomically(TrialPath(dataFolder), text, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void ForgetTrial(const QString &dataFolder)
{
    const std::optional<TrialRecord> record = ReadTrial(dataFolder);
    // The record goes first: a kill before the next line leaves a kept build with no record, which
    // a later start finds as a leftover and removes.
    QFile::remove(TrialPath(dataFolder));
    if (record && !record->previous.isEmpty())
        QFile::remove(record->previous);
}

QString FileSha256(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    Sha256 hash;
    // A 1 MiB block; a read error gives an empty string, which never equals a 64-digit hash.
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const qint64 n = file.read(buffer.data(), static_cast<qint64>(buffer.size()));
        if (n < 0)
            return {};
        if (n == 0)
            break;
        hash.update(buffer.data(), static_cast<std::size_t>(n));
    }
    return hash.finalHex();
}

// With a record whose starts is 1, the lock free, no pipe, and this build installed: Undo when the
// kept build exists, OnTrial again when it does not.
TrialAction DecideTrialStart(const TrialFacts &f)
{
    // Another launcher updates, or runs a trial that is still alive: not ours to judge.
    if (!f.handedOver && !f.lockFree)
        return TrialAction::None;
    if (!f.record)
        return f.leftover ? TrialAction::Forget : TrialAction::None;
    // The installed file is another build: the record and the kept build serve nothing.
    if (!f.installedIsTrial)
        return TrialAction::Forget;
    if (!f.thisBuild)
        return TrialAction::None;
    // A handed-over start has a launcher waiting for its proof; starts 0 is the build's first
    // start.
    if (f.handedOver || f.record->starts == 0)
        return TrialAction::OnTrial;
    // An earlier start ended without proof; with nothing to go back to, it has another try.
    const bool canUndo = !f.record->previous.isEmpty() && QFileInfo::exists(f.record->previous);
    return canUndo ? TrialAction::Undo : TrialAction::OnTrial;
}

bool BeginTrial(const QString &dataFolder, const QString &target, const QString &serial, const QString &sha256)
{
    TrialRecord r;
    r.serial = serial;
    r.sha256 = sha256;
    r.installed = target;
    // With nothing at target, previous stays empty and an undo has nothing to put back.
    if (QFileInfo::exists(target)) {
        r.previous = PreviousBuildPath(target);
        std::string error;
        if (!os::ReplaceFile(target.toStdString(), r.previous.toStdString(), &error)) {
            qCWarning(lcUpdate, "cannot keep the installed build at %s: %s", qPrintable(r.previous), error.c_str());
            return false;
        }
    }
    if (!WriteTrial(dataFolder, r)) {
        qCWarning(lcUpdate, "cannot write the trial record in %s", qPrintable(dataFolder));
        if (!r.previous.isEmpty())
            QFile::remove(r.previous);
        return false;
    }
    return true;
}

bool UndoTrial(const QString &dataFolder, const TrialRecord &r)
{
    // Recorded first: a kill from here on leaves the build known as failed.
    RecordFailedBuild(dataFolder, r.serial, r.sha256);
    // Nothing is renamed when the installed file is no longer the trial's build, and the result is
    // then true.
    const bool trialInstalled = FileSha256(r.installed) == r.sha256;
    bool putBack = false;
    if (trialInstalled && !r.previous.isEmpty() && QFileInfo::exists(r.previous)) {
        std::string error;
        putBack = os::RenameOver(r.previous.toStdString(), r.installed.toStdString(), &error);
        if (!putBack) {
            qCWarning(lcUpdate, "cannot put the build before serial %s back at %s: %s", qPrintable(r.serial),
                      qPrintable(r.installed), error.c_str());
            return false;
        }
        qCInfo(lcUpdate, "the build of serial %s never proved itself; the build before it is back at %s",
               qPrintable(r.serial), qPrintable(r.installed));
    }
    ForgetTrial(dataFolder);
    // False here when the trial's build is installed but no kept build exists to replace it.
    return !trialInstalled || putBack;
}

BuildTrial::BuildTrial(QString dataFolder, int handOver, std::unique_ptr<UpdateLock> lock, bool onTrial)
    : m_dataFolder(std::move(dataFolder)), m_handOver(handOver), m_lock(std::move(lock)), m_onTrial(onTrial)
{
    g_trial = this;
    m_clock.start();
    os::ReportHandOverProgress(m_handOver);
}

BuildTrial::~BuildTrial()
{
    if (g_trial == this)
        g_trial = nullptr;
    // Without a proof the pipe's end says the build is gone.
    os::CloseHandOverEnd(m_handOver);
}

BuildTrial *CurrentBuildTrial()
{
    return g_trial;
}

void TrialTestStep(const char *step)
{
    if (g_trial && g_trial->onTrial())
        TestDie(step);
}

void BuildTrial::progress()
{
    if (!m_proved)
        os::ReportHandOverProgress(m_handOver);
}

void BuildTrial::windowShown()
{
    progress();
    // The heartbeat starts only once, only before proof, and only while a pipe is held.
    if (m_heartbeat || m_proved || m_handOver < 0)
        return;
    m_heartbeat = new QTimer(this);
    connect(m_heartbeat, &QTimer::timeout, this, &BuildTrial::progress);
    m_heartbeat->start(kTrialHeartbeatMs);
}

void BuildTrial::pageShown()
{
    if (m_pageShown || m_proved)
        return;
    m_pageShown = true;
    m_pageShownMs = m_clock.elapsed();
    progress();
    // Bound to this object, so the proof is dropped if the trial is destroyed first.
    QTimer::singleShot(kTrialProofDelayMs, this, &BuildTrial::prove);
}

void BuildTrial::gameReached()
{
    prove();
}

void BuildTrial::ending()
{
    // A normal end proves the start even before kTrialProofDelayMs has passed since the page.
    if (m_pageShown)
        prove();
}

int BuildTrial::takeHandOver()
{
    // Leaves -1, which holdsHandOver reads as no pipe.
    return std::exchange(m_handOver, -1);
}

void BuildTrial::prove()
{
    // prove is reached from the delayed timer, gameReached and ending, and acts only the first
    // time.
    if (m_proved)
        return;
    m_proved = true;
    if (m_heartbeat)
        m_heartbeat->stop();
    // A start that is not on trial has no record to remove, but it still releases its lock and
    // confirms the hand-over.
    if (m_onTrial) {
        ForgetTrial(m_dataFolder);
        qCInfo(lcUpdate, "this build has proved itself %lld ms after its start (first page at %lld ms); the build it "
                         "replaced is removed", m_clock.elapsed(), m_pageShownMs);
    }
    if (m_lock)
        m_lock->release();
    os::ConfirmHandOver(std::exchange(m_handOver, -1));
}

TrialStartResult StartBuildTrial(const QStringList &args, int handOver)
{
    TrialStartResult result;
    const QString dataFolder = GetDataFolder();
    const QString module = GetModulePath();
    // The install's own start, from the data folder, hands the pipe on; it is on no trial.
    if (ClassifyStart(args, module, dataFolder, [] { return QString(); }).kind == StartKind::ReplaceAndRelaunch) {
        if (handOver >= 0)
            KeepTrial(std::make_unique<BuildTrial>(dataFolder, handOver, nullptr, false));
        return result;
    }
    TrialFacts facts;
    facts.record = ReadTrial(dataFolder);
    facts.handedOver = handOver >= 0;
    facts.leftover = !facts.record && QFileInfo::exists(PreviousBuildPath(module));
    auto lock = std::make_unique<UpdateLock>(dataFolder);
    if (facts.record || facts.leftover || facts.handedOver) {
        // A start that was handed the pipe was handed the lock too.
        const bool held = (facts.handedOver && lock->adoptInherited()) || lock->tryAcquire();
        facts.lockFree = held;
    }
    if (facts.record) {
        const QString installedSha = FileSha256(facts.record->installed);
        facts.installedIsTrial = installedSha == facts.record->sha256;
        // The running image must also hash to the trial's build, not just the path that was
        // launched.
        facts.thisBuild = facts.installedIsTrial && SamePath(module, facts.record->installed) &&
                          FileSha256(QString::fromStdString(os::RunningImagePath())) == facts.record->sha256;
    }
    const TrialAction action = DecideTrialStart(facts);
    switch (action) {
    case TrialAction::None: break;
    case TrialAction::Forget:
        if (facts.record)
            ForgetTrial(dataFolder);
        else
            QFile::remove(PreviousBuildPath(module));
        break;
    case TrialAction::OnTrial: {
        TrialRecord r = *facts.record;
        // Counted before the build runs: if it dies, the next start sees starts 1 without a pipe
        // and undoes it (or tries again when there is no kept build).
        ++r.starts;
        r.pid = QCoreApplication::applicationPid();
        WriteTrial(dataFolder, r);
        qCInfo(lcUpdate, "the build of serial %s is on trial (start %d)", qPrintable(r.serial), r.starts);
        KeepTrial(std::make_unique<BuildTrial>(dataFolder, handOver, std::move(lock), true));
        return result;
    }
    case TrialAction::Undo: {
        const TrialRecord r = *facts.record;
        // A failed undo leaves this build running, reaching the end below.
        if (!UndoTrial(dataFolder, r))
            break;
        // Released before the restored build starts, so that build can take the lock.
        lock.reset();
        QString commandLine = RelaunchCommand::QuoteArgument(r.installed);
        // args[0] is dropped; the restored build's path takes its place.
        for (qsizetype i = 1; i < args.size(); ++i)
            commandLine += ' ' + RelaunchCommand::QuoteArgument(args[i]);
        if (StartProcess(commandLine, r.installed) < 0) {
            qCWarning(lcUpdate, "cannot start %s", qPrintable(r.installed));
            return result;
        }
        result.outcome = TrialStartResult::Undone;
        return result;
    }
    }
    // A start that holds a pipe but is on no trial still keeps a BuildTrial to confirm it; it gets
    // the lock only if that lock came with the hand-over.
    if (handOver >= 0)
        KeepTrial(
            std::make_unique<BuildTrial>(dataFolder, handOver, facts.handedOver ? std::move(lock) : nullptr, false));
    return result;
}

} // namespace kestro
