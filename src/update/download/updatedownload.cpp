#include "update/download/updatedownload.h"

#include "base/utils.h"
#include "update/download/downloadcheck.h"
#include "update/download/downloadoutput.h"
#include "update/download/downloadtransfer.h"
#include "update/manifest/updatemanifest.h"
#include "update/updatelog.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestro {

namespace {

using detail::Output;
using detail::Source;
using detail::TransferEnd;

// The running image's size and SHA-256, taken once and only when a patch could apply.
class RunningImage final {
public:
    explicit RunningImage(QString path) : m_path(std::move(path)) {}
    std::optional<std::uint64_t> size()
    {
        const QFileInfo info(m_path);
        return info.exists() ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(info.size())) : std::nullopt;
    }
    const QString &sha256()
    {
        if (!m_hashed) {
            m_hashed = true;
            QFile file(m_path);
            if (file.open(QIODevice::ReadOnly)) {
                Sha256 hash;
                std::vector<char> buffer(1 << 16);
                qint64 n = 0;
                while ((n = file.read(buffer.data(), static_cast<qint64>(buffer.size()))) > 0)
                    hash.update(buffer.data(), static_cast<std::size_t>(n));
                if (n == 0)
                    m_sha256 = hash.finalHex();
            }
        }
        return m_sha256;
    }

private:
    const QString m_path;
    bool m_hashed = false;
    QString m_sha256;
};

// Whether a patch was already tried for serial; false when the record cannot be read.
bool PatchTried(const QString &record, const QString &serial)
{
    QFile file(record);
    return file.open(QIODevice::ReadOnly) && GetProfileString(file.read(4096), u"update", u"serial") == serial;
}

bool RecordPatchTry(const QString &record, const QString &serial)
{
    return WriteFileAtomically(record, "[update]\nserial=" + serial.toUtf8() + "\n",
                               QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// One update: its sources in order, each transferred and, when it checks out, installed.
class Download final {
public:
    Download(const DownloadJob &job, const DownloadSink &sink, std::stop_token stop)
        : m_job(job), m_sink(sink), m_stop(std::move(stop))
    {
    }
    DownloadEnd Run();

private:
    // The patch for the running image, unless one was tried for this serial already.
    std::optional<PatchSource> PatchToTry();
    // One source: false when it failed (the reason is logged) or was stopped.
    bool Attempt(const Source &source, Output &output);
    void Report(DownloadProgress report);
    DownloadEnd Fail(std::optional<DownloadError> error);

    const DownloadJob &m_job;
    const DownloadSink &m_sink;
    std::stop_token m_stop;
    bool m_stopped = false;
    DownloadError m_error = DownloadError::UpdateFailed;
    // The percent the reports of the current source start from, and the last one reported:
    // each source fills what the ones before left, so the percent never goes back.
    std::int32_t m_base = 0;
    std::int32_t m_reported = 0;
};

DownloadEnd Download::Run()
{
    // Nothing is fetched that could not be checked as it arrives, nor more than the cap.
    const DownloadCheck full(m_job.exesize, m_job.exesha256);
    if (!full.isWellFormed() || full.expectedSize() > m_job.maxBytes)
        return Fail(DownloadError::UpdateFailed);

    if (const std::optional<PatchSource> patch = PatchToTry()) {
        const std::unique_ptr<Output> output = detail::NewDecodedOutput(
            m_job.filePath, m_job.exesize, m_job.exesha256, patch->windowLog, m_job.runningImage, patch->baseSize);
        if (Attempt({Source::Kind::Patch, patch->url.toStdString(), patch->size, patch->sha256}, *output))
            return DownloadEnd::Finished;
        if (m_stopped)
            return Fail(std::nullopt);
    }
    if (const std::optional<CompressedSource> &z = m_job.compressed; z && z->size <= m_job.maxBytes) {
        const std::unique_ptr<Output> output =
            detail::NewDecodedOutput(m_job.filePath, m_job.exesize, m_job.exesha256, 0);
        if (Attempt({Source::Kind::Compressed, z->url.toStdString(), z->size, z->sha256}, *output))
            return DownloadEnd::Finished;
        if (m_stopped)
            return Fail(std::nullopt);
    }
    const std::unique_ptr<Output> output = detail::NewPlainOutput(m_job.filePath);
    if (Attempt({Source::Kind::Plain, m_job.url.toStdString(), m_job.exesize, m_job.exesha256}, *output))
        return DownloadEnd::Finished;
    return Fail(m_stopped ? std::nullopt : std::optional<DownloadError>(m_error));
}

std::optional<PatchSource> Download::PatchToTry()
{
    if (m_job.patches.empty() || m_job.runningImage.isEmpty() || m_job.patchRecord.isEmpty())
        return std::nullopt;
    if (PatchTried(m_job.patchRecord, m_job.serial)) {
        qCInfo(lcUpdate, "a patch was tried for serial %s already", qUtf8Printable(m_job.serial));
        return std::nullopt;
    }
    RunningImage image(m_job.runningImage);
    const std::optional<std::uint64_t> size = image.size();
    for (const PatchSource &patch : m_job.patches) {
        // The size first: the hash of the running image is taken only when a patch could fit.
        if (!size || patch.baseSize != *size || patch.size > m_job.maxBytes || patch.base != image.sha256())
            continue;
        // Recorded before a byte is fetched, so a patch that fails or kills the launcher is
        // not tried again for this serial.
        if (!RecordPatchTry(m_job.patchRecord, m_job.serial)) {
            qCWarning(lcUpdate, "the patch is not tried: its attempt cannot be recorded");
            return std::nullopt;
        }
        return patch;
    }
    qCInfo(lcUpdate, "no patch applies to the running executable");
    return std::nullopt;
}

bool Download::Attempt(const Source &source, Output &output)
{
    m_base = m_reported;
    const TransferEnd end =
        detail::RunTransfer(m_job, source, output, m_stop, [this](const DownloadProgress &r) { Report(r); });
    std::string why = end.why;
    if (end.kind == TransferEnd::Kind::Stopped) {
        m_stopped = true;
        return false;
    }
    if (end.kind == TransferEnd::Kind::Complete) {
        // The file is whole, closed and checked before the report that says so: decoded,
        // its length and hash against the signed manifest, then the job's own check.
        if (!output.Finish()) {
            why = output.why();
        } else if (m_job.accepts && !m_job.accepts(output.tempPath())) {
            why = "the file was refused";
        } else if (!output.Install()) {
            why = output.why();
        } else {
            Report(end.last);
            return true;
        }
    }
    m_error = end.kind == TransferEnd::Kind::Failed ? end.error : DownloadError::UpdateFailed;
    output.Drop();
    qCWarning(lcUpdate, "%s %s is not taken: %s%s", detail::KindName(source.kind), source.url.c_str(), why.c_str(),
              source.kind == Source::Kind::Plain ? "" : "; the next way is tried");
    return false;
}

void Download::Report(DownloadProgress report)
{
    // A later source continues the bar: its percent is scaled into what is left.
    if (report.percent < 100)
        report.percent = std::min(99, std::max(m_reported, m_base + report.percent * (100 - m_base) / 100));
    m_reported = report.percent;
    if (m_sink.progress)
        m_sink.progress(report);
}

DownloadEnd Download::Fail(std::optional<DownloadError> error)
{
    // Also a file left by an earlier attempt: it must not be taken for this one. Only a
    // regular file is ours to remove (never a device or a folder named by mistake).
    if (QFileInfo(m_job.filePath).isFile())
        QFile::remove(m_job.filePath);
    if (error)
        qCWarning(lcUpdate, "download of %s failed: %s", qUtf8Printable(m_job.url),
                  *error == DownloadError::NetworkBusy ? "the network or the server is busy"
                                                        : "not written, refused, or not the file the manifest names");
    if (error && m_sink.error)
        m_sink.error(*error);
    return DownloadEnd::Failed;
}

} // namespace

DownloadEnd UpdateDownloadProc(const DownloadJob &job, const DownloadSink &sink, std::stop_token stop)
{
    Download download(job, sink, std::move(stop));
    return download.Run();
}

UpdateDownloadRunner::UpdateDownloadRunner(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<DownloadProgress>();
    qRegisterMetaType<DownloadError>();
    qRegisterMetaType<DownloadEnd>();
}

UpdateDownloadRunner::~UpdateDownloadRunner()
{
    if (m_thread.joinable()) {
        m_thread.request_stop();
        m_thread.join();
    }
}

void UpdateDownloadRunner::start(const DownloadJob &job)
{
    if (m_thread.joinable())
        return;
    m_thread = std::jthread([this, job](std::stop_token stop) {
        DownloadSink sink;
        sink.progress = [this](const DownloadProgress &report) { emit progress(report); };
        sink.error = [this](DownloadError failure) { emit error(failure); };
        emit finished(UpdateDownloadProc(job, sink, stop));
    });
}

} // namespace kestro
