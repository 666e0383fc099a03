/*
 * Holds the update dialog's download logic apart from its widgets. start builds a DownloadJob from
 * the Setup (URL plus AppendRandQuery's suffix, destination path, expected size and hash) and runs
 * an UpdateDownloadRunner whose progress and message signals come back queued to this object. Each
 * progress report becomes label texts, sometimes a percent for the progress page, and at 100 the
 * hand-over: the file is made executable and started through startProcess, then either removed
 * with message 45 or followed by the quit post and handOver. m_handedOver turns every later report
 * into a no-op.
 */
#include "update/updateflow.h"

#include "base/quitrequest.h"
#include "base/relaunchcommand.h"
#include "base/utils.h"
#include "base/platform.h"
#include "update/downloadcheck.h"

#include <QFile>

#include <string>
#include <vector>

namespace kestro {

bool ShouldCallProgressPage(std::int64_t elapsedMs, int percent)
{
    // Both bounds are strict: a report at exactly 4000 ms or exactly 10 percent is not sent, while
    // one at 4001 ms and 11 percent is.
    return elapsedMs > kProgressPageDelayMs && percent > kProgressPageMinPercent;
}

QString DestinationPath(const QString &dataFolder, const QString &channelName, const QString &launcherTitle)
{
    // Plain concatenation with no separator, so dataFolder must end in "/": "/d/" + "live" +
    // "Kestro" gives "/d/liveKestro".
    return dataFolder + channelName + launcherTitle;
}

qint64 StartCheckedProcess(const QString &commandLine, const QString &app, quint64 size, const QString &sha256)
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
                // read gives the byte count, 0 at end of file and a negative value on error, which
                // refuses the start.
                const long n = read(buffer.data(), buffer.size());
                if (n < 0)
                    return false;
                if (n == 0)
                    break;
                total += static_cast<quint64>(n);
                // Reading stops as soon as the file is known to be too long, so an oversized file
                // is never hashed to its end.
                if (total > size)
                    return false;
                hash.Update(buffer.data(), static_cast<std::size_t>(n));
            }
            // Compared as strings, so sha256 must be written in the same form FinalHex produces.
            return total == size && hash.FinalHex() == sha256;
        });
    // Only the platform's refusal value is mapped; any other result, including a failed start,
    // passes through unchanged.
    return pid == kestro::os::kSpawnRefused ? kStartRefused : pid;
}

UpdateFlow::UpdateFlow(Setup setup, QObject *parent) : QObject(parent), m_setup(std::move(setup))
{
    m_clock.start();
    // m_clock was started just above, so the default clock counts from construction.
    if (!m_setup.elapsedMs)
        m_setup.elapsedMs = [this] { return m_clock.elapsed(); };
    if (!m_setup.startProcess)
        m_setup.startProcess = [size = m_setup.exesize, sha = m_setup.exesha256](const QString &commandLine,
                                                                                  const QString &app) {
            return StartCheckedProcess(commandLine, app, size, sha);
        };
}

UpdateFlow::~UpdateFlow() = default;

QString UpdateFlow::destinationPath() const
{
    return DestinationPath(m_setup.dataFolder, m_setup.channelName, m_setup.launcherTitle);
}

void UpdateFlow::start()
{
    if (m_runner)
        return;
    m_runner = std::make_unique<UpdateDownloadRunner>();
    // Only progress and message are connected; the runner's finished signal is not handled by this
    // object.
    connect(m_runner.get(), &UpdateDownloadRunner::progress, this, &UpdateFlow::OnUpdateProgress, Qt::QueuedConnection);
    connect(
        m_runner.get(), &UpdateDownloadRunner::message, this,
        [this](DownloadMessage text) { emit messageRequested(static_cast<int>(text)); }, Qt::QueuedConnection);
    DownloadJob job;
    job.url = m_setup.exeurl + AppendRandQuery(QStringLiteral("?"));
    job.filePath = destinationPath();
    job.exesize = m_setup.exesize;
    job.exesha256 = m_setup.exesha256;
    m_runner->start(job);
}

void UpdateFlow::OnUpdateProgress(const DownloadProgress &report)
{
    // Reports that arrive after a hand-over are ignored, so the file is never started twice.
    if (m_handedOver)
        return;
    emit labelsChanged(report.speedText, report.sizeText);
    if (ShouldCallProgressPage(m_setup.elapsedMs(), report.percent))
        emit progressPageCall(report.percent);
    // Only exactly 100 triggers the hand-over; the worker reports nothing after that report.
    if (report.percent == 100)
        m_HandOver();
}

void UpdateFlow::m_HandOver()
{
    const QString destination = destinationPath();
    // Adds execute bits for owner, group and others, plus owner read, to whatever permissions the
    // file already has.
    QFile::setPermissions(destination, QFile::permissions(destination) | QFile::ExeOwner | QFile::ExeGroup |
                                           QFile::ExeOther | QFile::ReadOwner);
    // The worker checked the bytes as they came; the start checks them once more, on the
    // descriptor it executes.
    const QString commandLine = RelaunchCommand::Build(RelaunchVerb::StartTempPathFile, m_setup.modulePath);
    const qint64 pid = m_setup.startProcess(commandLine, destination);
    // On refusal m_handedOver stays false and quit is not posted, so the installed launcher keeps
    // running.
    if (pid == kStartRefused) {
        // The installed launcher stays as it is; the player is told, nothing quits.
        QFile::remove(destination);
        emit messageRequested(static_cast<int>(DownloadMessage::UpdateFailed));
        return;
    }
    // Set before quit is posted and the signal is emitted, so reports still queued are dropped.
    m_handedOver = true;
    if (m_setup.quit)
        m_setup.quit->post(0);
    // started is true only for a positive pid; a failed start (-1) still posts quit and gives
    // false.
    emit handOver(pid > 0);
}

} // namespace kestro
