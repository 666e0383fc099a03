#include "update/updateflow.h"

#include "base/quitrequest.h"
#include "base/relaunchcommand.h"
#include "base/utils.h"
#include "update/signature.h"

#include <QFile>

namespace kestro {

bool ShouldCallProgressPage(std::int64_t elapsedMs, int percent)
{
    return elapsedMs > kProgressPageDelayMs && percent > kProgressPageMinPercent;
}

QString DestinationPath(const QString &dataFolder, const QString &channelName, const QString &launcherTitle)
{
    return dataFolder + channelName + launcherTitle;
}

UpdateFlow::UpdateFlow(Setup setup, QObject *parent) : QObject(parent), m_setup(std::move(setup))
{
    m_clock.start();
    if (!m_setup.elapsedMs)
        m_setup.elapsedMs = [this] { return m_clock.elapsed(); };
    if (!m_setup.startProcess)
        m_setup.startProcess = [](const QString &commandLine, const QString &app) {
            return StartProcess(commandLine, app);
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
    connect(m_runner.get(), &UpdateDownloadRunner::progress, this, &UpdateFlow::OnUpdateProgress, Qt::QueuedConnection);
    connect(m_runner.get(), &UpdateDownloadRunner::error, this, &UpdateFlow::failed, Qt::QueuedConnection);
    DownloadJob job;
    job.url = m_setup.exeurl + AppendRandQuery(QStringLiteral("?"));
    job.filePath = destinationPath();
    job.signature = m_setup.exesig;
    job.publicKey = m_setup.publicKey;
    m_runner->start(job);
}

void UpdateFlow::OnUpdateProgress(const DownloadProgress &report)
{
    if (m_handedOver)
        return;
    emit labelsChanged(report.speedText, report.sizeText);
    if (ShouldCallProgressPage(m_setup.elapsedMs(), report.percent))
        emit progressPageCall(report.percent);
    if (report.percent == 100)
        handOverToNewExecutable();
}

void UpdateFlow::handOverToNewExecutable()
{
    const QString destination = destinationPath();
    // The worker reports 100 only for a checked file; checking again right before the start
    // narrows the window in which the file could have been swapped to nothing.
    if (!Signature::VerifyFile(destination, m_setup.exesig.toStdString(), m_setup.publicKey.toStdString()))
        return;
    m_handedOver = true;
    QFile::setPermissions(destination, QFile::permissions(destination) | QFile::ExeOwner | QFile::ExeGroup |
                                           QFile::ExeOther | QFile::ReadOwner);
    const QString commandLine = RelaunchCommand::Build(RelaunchVerb::StartTempPathFile, m_setup.modulePath);
    const bool started = m_setup.startProcess(commandLine, destination) > 0;
    if (m_setup.quit)
        m_setup.quit->post(0);
    emit handOver(started);
}

} // namespace kestro
