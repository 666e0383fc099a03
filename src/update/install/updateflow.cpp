#include "update/install/updateflow.h"

#include "base/handover.h"
#include "base/platform.h"
#include "base/quitrequest.h"
#include "base/relaunchcommand.h"
#include "base/teststop.h"
#include "base/utils.h"
#include "update/download/downloadcheck.h"
#include "update/install/buildtrial.h"
#include "update/install/failedbuild.h"
#include "update/install/md5checksum.h"
#include "update/install/updatedecision.h"
#include "update/updatelog.h"

#include <QFile>
#include <QFileInfo>

#include <string>
#include <utility>
#include <vector>

namespace kestro {

bool ShouldCallProgressPage(std::int64_t elapsedMs, int percent)
{
    return elapsedMs > kProgressPageDelayMs && percent > kProgressPageMinPercent;
}

QString DestinationPath(const QString &dataFolder, const QString &channelName, const QString &launcherTitle)
{
    return dataFolder + channelName + launcherTitle;
}

qint64 StartCheckedProcess(const QString &commandLine, const QString &app, quint64 size, const QString &sha256,
                           int inheritFd, int handOverFd)
{
    std::vector<std::string> argv;
    for (const QString &token : SplitCommandLine(commandLine))
        argv.push_back(token.toStdString());
    const pid_t pid = kestro::os::SpawnVerifiedDetached(
        QFile::encodeName(app).toStdString(), argv, [size, &sha256](const kestro::os::ReadChunk &read) {
            Sha256 hash;
            std::vector<char> buffer(1 << 16);
            quint64 total = 0;
            for (;;) {
                const long n = read(buffer.data(), buffer.size());
                if (n < 0)
                    return false;
                if (n == 0)
                    break;
                total += static_cast<quint64>(n);
                if (total > size)
                    return false;
                hash.update(buffer.data(), static_cast<std::size_t>(n));
            }
            return total == size && hash.finalHex() == sha256;
        },
        inheritFd, handOverFd);
    return pid == kestro::os::kSpawnRefused ? kStartRefused : pid;
}

UpdateFlow::UpdateFlow(Setup setup, QObject *parent)
    : QObject(parent), m_setup(std::move(setup)), m_lock(m_setup.dataFolder)
{
    m_clock.start();
    if (!m_setup.elapsedMs)
        m_setup.elapsedMs = [this] { return m_clock.elapsed(); };
    if (!m_setup.startProcess)
        m_setup.startProcess = [size = m_setup.exesize, sha = m_setup.exesha256](
                                   const QString &commandLine, const QString &app, int inheritFd, int handOverFd) {
            return StartCheckedProcess(commandLine, app, size, sha, inheritFd, handOverFd);
        };
    m_lockTimer.setInterval(m_setup.lockRetryMs);
    connect(&m_lockTimer, &QTimer::timeout, this, &UpdateFlow::tryLock);
    m_handOverTimer.setInterval(m_setup.handOverPollMs);
    connect(&m_handOverTimer, &QTimer::timeout, this, &UpdateFlow::pollHandOver);
}

UpdateFlow::~UpdateFlow()
{
    kestro::os::CloseHandOverEnd(m_handOverRead);
}

QString UpdateFlow::destinationPath() const
{
    return DestinationPath(m_setup.dataFolder, m_setup.channelName, m_setup.launcherTitle);
}

void UpdateFlow::start()
{
    if (m_runner || m_lockTimer.isActive() || m_ended)
        return;
    tryLock();
}

void UpdateFlow::tryLock()
{
    // Never two downloads beside each other: the second waits until the first has installed.
    if (!m_lock.tryAcquire()) {
        m_waited = true;
        if (!m_lockTimer.isActive())
            m_lockTimer.start();
        return;
    }
    m_lockTimer.stop();
    // What a killed download or install left behind; nobody else writes while we hold the lock.
    RemoveStaleTempFiles(m_setup.dataFolder, {QFileInfo(destinationPath()).fileName(), QStringLiteral("version.txt"),
                                               QLatin1String(kPatchRecordFileName)});
    RemoveStaleTempFiles(FolderOf(m_setup.modulePath), {QFileInfo(m_setup.modulePath).fileName()});

    // Another launcher may have installed the update meanwhile: while this one waited, or
    // before this one was even shown (the file it started from is no longer at its path).
    if ((m_waited || kestro::os::RunningImageReplaced()) && !m_setup.exever.isEmpty()) {
        bool current = false;
        try {
            current = !IsOutdated(m_setup.exever, m_setup.modulePath);
        } catch (const CFileException &) {
            current = false;
        }
        if (current) {
            // The launcher we waited for has installed the update: start the installed file.
            m_lock.release();
            const QString commandLine = RelaunchCommand::Build(RelaunchVerb::StartNewVersion, m_setup.modulePath);
            m_ended = true;
            if (m_setup.startProcess(commandLine, m_setup.modulePath, -1, -1) <= 0) {
                emit failed(DownloadError::UpdateFailed);
                return;
            }
            endHandedOver();
            return;
        }
    }
    beginDownload();
}

void UpdateFlow::beginDownload()
{
    m_runner = std::make_unique<UpdateDownloadRunner>();
    connect(m_runner.get(), &UpdateDownloadRunner::progress, this, &UpdateFlow::OnUpdateProgress, Qt::QueuedConnection);
    connect(
        m_runner.get(), &UpdateDownloadRunner::error, this, [this](DownloadError error) { m_error = error; },
        Qt::QueuedConnection);
    connect(m_runner.get(), &UpdateDownloadRunner::finished, this, &UpdateFlow::onWorkerFinished,
            Qt::QueuedConnection);
    DownloadJob job;
    job.url = m_setup.exeurl + AppendRandQuery(QStringLiteral("?"));
    job.filePath = destinationPath();
    job.exesize = m_setup.exesize;
    job.exesha256 = m_setup.exesha256;
    job.caFile = m_setup.caFile;
    // The compressed file and the patches are named by their hash and never change: no
    // cache-busting query, so every cache on the way may keep them.
    job.compressed = m_setup.compressed;
    job.patches = m_setup.patches;
    job.runningImage = m_setup.runningImage;
    job.patchRecord = m_setup.dataFolder + QLatin1String(kPatchRecordFileName);
    job.serial = m_setup.serial;
    m_runner->start(job);
}

void UpdateFlow::onWorkerFinished()
{
    // After the report that carries 100 the hand-over has taken over; every other ending of
    // the worker ends the update, and says how.
    if (m_ended)
        return;
    fail(m_error.value_or(DownloadError::UpdateFailed));
}

void UpdateFlow::fail(DownloadError error)
{
    m_ended = true;
    m_lock.release();
    emit failed(error);
}

void UpdateFlow::OnUpdateProgress(const DownloadProgress &report)
{
    if (m_ended)
        return;
    emit labelsChanged(report.speedText, report.sizeText);
    // Many reports share a percent; each call is work for the page's renderer and its frames.
    if (report.percent > m_pagePercent && ShouldCallProgressPage(m_setup.elapsedMs(), report.percent)) {
        m_pagePercent = report.percent;
        emit progressPageCall(report.percent);
    }
    if (report.percent == 100)
        handOverToDownload();
}

void UpdateFlow::handOverToDownload()
{
    const QString destination = destinationPath();
    m_ended = true;
    QFile::setPermissions(destination, QFile::permissions(destination) | QFile::ExeOwner | QFile::ExeGroup |
                                           QFile::ExeOther | QFile::ReadOwner);
    TestStop("before-start");
    // The worker checked the bytes as they came; the start checks them once more, on the
    // descriptor it executes. The new launcher inherits the lock and holds it until it has
    // installed itself.
    const QString commandLine = RelaunchCommand::Build(RelaunchVerb::StartTempPathFile, m_setup.modulePath);
    int readEnd = -1, writeEnd = -1;
    const bool piped = kestro::os::CreateHandOverPipe(&readEnd, &writeEnd);
    const qint64 pid = m_setup.startProcess(commandLine, destination, m_lock.handle(), piped ? writeEnd : -1);
    // The new launcher's copy is the only writing end left: its end shows as the pipe's end.
    kestro::os::CloseHandOverEnd(writeEnd);
    if (pid <= 0) {
        kestro::os::CloseHandOverEnd(readEnd);
        // Not the file the manifest names (any more), or it did not start: the installed
        // launcher stays as it is.
        if (pid == kStartRefused) {
            qCWarning(lcUpdate, "%s is no longer the file the manifest names; it is not started",
                      qPrintable(destination));
        } else {
            // Another machine's build, or a data folder mounted noexec: fetching it again
            // would fail the same way at every start.
            qCWarning(lcUpdate, "%s (serial %s) could not be started; it is not fetched again",
                      qPrintable(destination), qPrintable(m_setup.serial));
            RecordFailedBuild(m_setup.dataFolder, m_setup.serial, m_setup.exesha256);
        }
        QFile::remove(destination);
        m_lock.release();
        emit failed(DownloadError::UpdateFailed);
        return;
    }
    if (!piped) { // no descriptor left for a pipe: the start has to do
        endHandedOver();
        return;
    }
    // The lock stays held (and handed down) until the new launcher is up or gone.
    m_child = pid;
    m_handOverRead = readEnd;
    m_handOverClock.start();
    m_startClock.start();
    m_handOverTimer.start();
}

void UpdateFlow::pollHandOver()
{
    switch (kestro::os::PollHandOver(m_handOverRead)) {
    case kestro::os::HandOverState::Confirmed:
        m_handOverTimer.stop();
        kestro::os::CloseHandOverEnd(std::exchange(m_handOverRead, -1));
        qCInfo(lcUpdate, "the new build proved itself %lld ms after its start", m_startClock.elapsed());
        endHandedOver();
        return;
    case kestro::os::HandOverState::Gone: failHandOver("it ended before it proved itself"); return;
    case kestro::os::HandOverState::Progress: m_handOverClock.restart(); return;
    case kestro::os::HandOverState::Waiting:
        if (m_handOverClock.elapsed() >= m_setup.handOverTimeoutMs) {
            // The install's start, and the installed build it started, if it got that far.
            kestro::os::EndProcess(static_cast<pid_t>(m_child));
            const std::optional<TrialRecord> trial = ReadTrial(m_setup.dataFolder);
            if (trial && trial->pid > 0 && trial->sha256.compare(m_setup.exesha256, Qt::CaseInsensitive) == 0)
                kestro::os::EndProcess(static_cast<pid_t>(trial->pid));
            failHandOver("it went silent and was ended");
        }
        return;
    }
}

void UpdateFlow::failHandOver(const char *why)
{
    m_handOverTimer.stop();
    kestro::os::CloseHandOverEnd(std::exchange(m_handOverRead, -1));
    const QString destination = destinationPath();
    qCWarning(lcUpdate, "the new launcher %s (serial %s) did not take over: %s; the installed one stays",
              qPrintable(destination), qPrintable(m_setup.serial), why);
    // Not fetched again until the manifest offers a higher serial; the build this one runs
    // goes back where the new one was installed.
    if (const std::optional<TrialRecord> trial = ReadTrial(m_setup.dataFolder))
        UndoTrial(m_setup.dataFolder, *trial);
    else
        RecordFailedBuild(m_setup.dataFolder, m_setup.serial, m_setup.exesha256);
    QFile::remove(destination);
    m_lock.release();
    emit failed(DownloadError::UpdateFailed);
}

void UpdateFlow::endHandedOver()
{
    m_handedOver = true;
    if (m_setup.quit)
        m_setup.quit->post(0);
    emit handOver();
}

} // namespace kestro
