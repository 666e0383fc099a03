#include "update/updatedownload.h"

#include "base/platform.h"
#include "base/teststop.h"
#include "update/downloadcheck.h"
#include "update/downloadmeter.h"
#include "update/downloadresponse.h"
#include "update/updatelog.h"

#include <QFile>
#include <QFileInfo>

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestro {

namespace {

constexpr char kUserAgent[] = "GameKestroDownload";
constexpr std::size_t kReadSize = 16384;
// libcurl's receive buffer; larger than a read so a fast link costs fewer system calls. The
// reads (and the reports) stay kReadSize bytes.
constexpr long kReceiveBufferSize = 256 * 1024;
constexpr long kConnectSeconds = 30;
// Far above any real header block; a server that sends more is not answering.
constexpr std::size_t kMaxHeaderBytes = 256 * 1024;

std::uint32_t TickMs()
{
    using namespace std::chrono;
    return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// What the player is told when a request could not be opened: the network's trouble, or a
// server or address that is wrong and will stay wrong.
DownloadError OpenError(CURLcode code)
{
    switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH: return DownloadError::UpdateFailed;
    default: return DownloadError::NetworkBusy;
    }
}

void GlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One download: the loop of reads over one or more requests for the same URL.
class Worker final {
public:
    Worker(const DownloadJob &job, const DownloadSink &sink, std::stop_token stop)
        : m_url(job.url.toStdString()), m_path(job.filePath), m_check(job.exesize, job.exesha256),
          m_maxBytes(job.maxBytes), m_accepts(job.accepts), m_caFile(job.caFile.toStdString()), m_proxy(job.proxy),
          m_stallSeconds(std::max(1L, job.stallSeconds)), m_sink(sink),
          m_stop(std::move(stop))
    {
    }
    ~Worker()
    {
        if (m_headers)
            curl_slist_free_all(m_headers);
        if (m_curl)
            curl_easy_cleanup(m_curl);
    }
    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;

    DownloadEnd Run();

private:
    enum class Outcome { NotOpened, ReadFailed, BodyEnded, Stopped };
    enum class End { None, Complete, WriteFailed, TooLarge, Rejected, StopRequested };

    bool Setup();
    bool Usable() const;
    bool OpenTemp();
    Outcome Request(std::optional<std::uint64_t> resumeFrom);
    bool OnHeaderLine(std::string_view line);
    bool AcceptResponse();
    bool OnBody(const char *data, std::size_t size);
    // One read of the loop: write, report, and at 100 close, check and stop.
    bool Read(const char *data, std::size_t size);
    std::size_t ReadLimit() const;
    DownloadEnd Fail(std::optional<DownloadError> error);
    void RemoveFile();

    static std::size_t HeaderCallback(char *data, std::size_t size, std::size_t count, void *self);
    static std::size_t WriteCallback(char *data, std::size_t size, std::size_t count, void *self);
    static int ProgressCallback(void *self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

    const std::string m_url;
    const QString m_path;
    DownloadCheck m_check;
    const std::uint64_t m_maxBytes;
    const std::function<bool(const QString &)> m_accepts;
    const std::string m_caFile;
    const ProxySettings m_proxy;
    const long m_stallSeconds;
    const DownloadSink &m_sink;
    std::stop_token m_stop;

    CURL *m_curl = nullptr;
    curl_slist *m_headers = nullptr;
    QFile m_file;
    QString m_tempPath; // the unique file the bytes go to until they are accepted
    bool m_fileCreated = false;
    DownloadMeter m_meter;
    bool m_meterStarted = false;

    std::optional<std::uint64_t> m_resumeFrom;
    std::vector<std::string> m_headerLines; // of the current request, every response in it
    std::size_t m_headerBytes = 0;
    bool m_accepted = false;
    bool m_refused = false;
    DownloadError m_openError = DownloadError::NetworkBusy; // why the last request was not opened
    End m_end = End::None;
    // Failed reads since the last read that brought a byte not had before. Reads of a new
    // whole copy that only catch up do not count as progress, so a server that breaks off
    // at the same place every time ends the download instead of looping forever.
    int m_failedReads = 0;
    std::uint64_t m_furthest = 0;

    std::array<char, kReadSize> m_buffer{};
    std::size_t m_filled = 0;
};

DownloadEnd Worker::Run()
{
    // Nothing is fetched that could not be checked as it arrives, nor more than the cap.
    if (!Usable())
        return Fail(DownloadError::UpdateFailed);
    if (!Setup())
        return Fail(std::nullopt);

    Outcome outcome = Request(std::nullopt);
    for (;;) {
        switch (outcome) {
        case Outcome::NotOpened: return Fail(m_openError);
        case Outcome::BodyEnded:
            // The server ended the body before exesize: it serves another file. A file that no
            // check has passed is not left behind.
            qCWarning(lcUpdate, "the body from %s ended after %llu of %llu bytes", m_url.c_str(),
                      static_cast<unsigned long long>(m_meter.received()),
                      static_cast<unsigned long long>(m_check.expectedSize()));
            return Fail(DownloadError::UpdateFailed);
        case Outcome::Stopped:
            switch (m_end) {
            case End::Complete: return DownloadEnd::Finished;
            case End::WriteFailed:
            case End::TooLarge:
            case End::Rejected: return Fail(DownloadError::UpdateFailed);
            default: return Fail(std::nullopt);
            }
        case Outcome::ReadFailed:
            if (++m_failedReads >= 2)
                return Fail(DownloadError::NetworkBusy);
            if (m_stop.stop_requested())
                return Fail(std::nullopt);
            // Ask for the rest; a server that cannot send a range answers with a whole copy.
            outcome = Request(m_meter.received());
            break;
        }
    }
}

bool Worker::Usable() const
{
    return m_check.isWellFormed() && m_check.expectedSize() <= m_maxBytes;
}

bool Worker::OpenTemp()
{
    std::string temp;
    const int fd = kestro::os::CreateTempBeside(m_path.toStdString(), &temp);
    if (fd < 0)
        return false;
    m_tempPath = QString::fromStdString(temp);
    // Unbuffered: each read goes to the file at once, so a full disk shows at its write.
    if (!m_file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        kestro::os::CloseFile(fd);
        return false;
    }
    return true;
}

bool Worker::Setup()
{
    GlobalInit();
    m_curl = curl_easy_init();
    if (!m_curl)
        return false;
    m_headers = curl_slist_append(m_headers, "Cache-Control: no-cache");
    m_headers = curl_slist_append(m_headers, "Pragma: no-cache");
    CURL *h = m_curl;
    curl_easy_setopt(h, CURLOPT_URL, m_url.c_str());
    m_proxy.applyTo(h, m_url);
    curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, m_headers);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // A proxy's answer to CONNECT is not the server's response.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (!m_caFile.empty())
        curl_easy_setopt(h, CURLOPT_CAINFO, m_caFile.c_str());
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, kStallBytesPerSecond);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, m_stallSeconds);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Worker::HeaderCallback);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Worker::WriteCallback);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Worker::ProgressCallback);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
    return true;
}

Worker::Outcome Worker::Request(std::optional<std::uint64_t> resumeFrom)
{
    m_resumeFrom = resumeFrom;
    m_headerLines.clear();
    m_headerBytes = 0;
    m_accepted = false;
    m_refused = false;
    m_filled = 0; // bytes of a read that failed are not kept: the retry asks for them again
    const std::string range = resumeFrom ? std::to_string(*resumeFrom) + "-" : std::string();
    curl_easy_setopt(m_curl, CURLOPT_RANGE, resumeFrom ? range.c_str() : nullptr);

    const CURLcode result = curl_easy_perform(m_curl);
    if (m_end != End::None)
        return Outcome::Stopped;
    if (m_refused)
        return Outcome::NotOpened;
    if (result == CURLE_ABORTED_BY_CALLBACK) {
        m_end = End::StopRequested;
        return Outcome::Stopped;
    }
    if (result != CURLE_OK) {
        if (m_accepted)
            return Outcome::ReadFailed;
        m_openError = OpenError(result);
        qCWarning(lcUpdate, "%s cannot be fetched: %s", m_url.c_str(), curl_easy_strerror(result));
        return Outcome::NotOpened;
    }
    if (!m_accepted && !AcceptResponse()) // a response without a header end we saw
        return m_end != End::None ? Outcome::Stopped : Outcome::NotOpened;
    // The last, short read of the body.
    if (m_filled > 0 && !Read(m_buffer.data(), std::exchange(m_filled, 0)))
        return Outcome::Stopped;
    return Outcome::BodyEnded;
}

std::size_t Worker::HeaderCallback(char *data, std::size_t size, std::size_t count, void *self)
{
    const std::size_t total = size * count;
    return static_cast<Worker *>(self)->OnHeaderLine({data, total}) ? total : 0;
}

bool Worker::OnHeaderLine(std::string_view line)
{
    // Headers are only collected: which block is the final response shows once its body
    // begins (or the transfer ends), when every earlier block has been passed.
    m_headerBytes += line.size();
    if (m_headerBytes > kMaxHeaderBytes)
        return false;
    if (!m_accepted)
        m_headerLines.emplace_back(line);
    return true;
}

bool Worker::AcceptResponse()
{
    if (m_accepted)
        return true;
    const std::optional<ResponseHead> head = FinalResponse(m_headerLines);
    if (!head) {
        m_refused = true;
        m_openError = DownloadError::UpdateFailed; // not an HTTP answer
        return false;
    }
    // A chunked body's length is unknown whatever a Content-Length header says.
    const std::uint64_t announced = head->announcedLength();
    const ResponseUse use = ClassifyResponse(head->status, m_resumeFrom, head->range, m_meter.length());
    // A whole copy of another length is not the file the manifest names.
    if (use == ResponseUse::Whole && announced != 0 && announced != m_check.expectedSize()) {
        m_end = End::Rejected;
        return false;
    }
    switch (use) {
    case ResponseUse::Refused:
        m_refused = true;
        // A busy server may answer later; a missing file or a range it made up stays wrong.
        m_openError = head->status >= 500 ? DownloadError::NetworkBusy : DownloadError::UpdateFailed;
        qCWarning(lcUpdate, "%s answered %d", m_url.c_str(), head->status);
        return false;
    case ResponseUse::Resumed:
        // The bytes on disk are hashed once; the rest continues from there.
        if (!m_check.resume(m_tempPath, m_meter.received())) {
            m_end = End::Rejected;
            return false;
        }
        break;
    case ResponseUse::Whole:
        if (announced > m_maxBytes) {
            m_end = End::TooLarge;
            return false;
        }
        m_check.restart();
        if (!m_fileCreated) {
            if (!OpenTemp()) {
                m_end = End::WriteFailed;
                return false;
            }
            m_fileCreated = true;
        } else if (!m_file.resize(0) || !m_file.seek(0)) {
            m_end = End::WriteFailed;
            return false;
        }
        // Without an announced length the signed size stands in (an announced one equals it).
        if (!m_meterStarted) {
            m_meter.start(m_check.expectedSize(), TickMs());
            m_meterStarted = true;
        } else {
            m_meter.restart(m_check.expectedSize()); // a new whole copy
        }
        break;
    }
    m_accepted = true;
    return true;
}

std::size_t Worker::WriteCallback(char *data, std::size_t size, std::size_t count, void *self)
{
    const std::size_t total = size * count;
    return static_cast<Worker *>(self)->OnBody(data, total) ? total : 0;
}

std::size_t Worker::ReadLimit() const
{
    // A read never goes past the announced end, so the read that brings the last byte is
    // the one that reports 100.
    const std::uint64_t length = m_meter.length();
    const std::uint64_t received = m_meter.received();
    if (length == 0 || received >= length)
        return kReadSize;
    return static_cast<std::size_t>(std::min<std::uint64_t>(kReadSize, length - received));
}

bool Worker::OnBody(const char *data, std::size_t size)
{
    if (!m_accepted && !AcceptResponse())
        return false;
    while (size > 0) {
        const std::size_t limit = ReadLimit();
        if (m_filled == 0 && size >= limit) {
            // A whole read is at hand: straight from libcurl's buffer, no copy.
            if (!Read(data, limit))
                return false;
            data += limit;
            size -= limit;
            continue;
        }
        const std::size_t take = std::min(size, limit - m_filled);
        std::copy_n(data, take, m_buffer.data() + m_filled);
        m_filled += take;
        data += take;
        size -= take;
        if (m_filled == limit && !Read(m_buffer.data(), std::exchange(m_filled, 0)))
            return false;
    }
    return true;
}

bool Worker::Read(const char *data, std::size_t size)
{
    if (m_meter.received() + size > m_maxBytes) {
        m_end = End::TooLarge;
        return false;
    }
    if (!m_check.add(data, size)) {
        m_end = End::Rejected; // a byte beyond exesize
        return false;
    }
    if (m_file.write(data, static_cast<qint64>(size)) != static_cast<qint64>(size)) {
        m_end = End::WriteFailed;
        return false;
    }
    const DownloadProgress report = m_meter.add(size);
    if (m_meter.length() != 0 && m_meter.received() * 2 >= m_meter.length())
        TestStop("download-half");
    if (m_meter.received() > m_furthest) {
        m_furthest = m_meter.received();
        m_failedReads = 0;
    }
    if (report.percent == 100) {
        // The file is whole, closed and checked before the report that says so: its length
        // and hash, taken as the bytes came, against the signed manifest.
        m_file.close();
        if (m_file.error() != QFileDevice::NoError) {
            m_end = End::WriteFailed;
            return false;
        }
        // Checked under its own unique name, which nobody else writes, then put in place.
        if (!m_check.complete() || (m_accepts && !m_accepts(m_tempPath))) {
            m_end = End::Rejected;
            return false;
        }
        std::string error;
        if (!kestro::os::RenameOver(m_tempPath.toStdString(), m_path.toStdString(), &error)) {
            m_end = End::WriteFailed;
            return false;
        }
        m_tempPath.clear();
        m_end = End::Complete;
        if (m_sink.progress)
            m_sink.progress(report);
        return false; // nothing more is read or reported
    }
    if (m_sink.progress)
        m_sink.progress(report);
    m_meter.endPass(TickMs());
    if (m_stop.stop_requested()) {
        m_end = End::StopRequested;
        return false;
    }
    return true;
}

int Worker::ProgressCallback(void *self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<Worker *>(self)->m_stop.stop_requested() ? 1 : 0;
}

void Worker::RemoveFile()
{
    if (m_file.isOpen())
        m_file.close();
    if (!m_tempPath.isEmpty())
        QFile::remove(std::exchange(m_tempPath, QString()));
    // Only a regular file is ours to remove (never a device or a folder named by mistake).
    if (QFileInfo(m_path).isFile())
        QFile::remove(m_path);
}

DownloadEnd Worker::Fail(std::optional<DownloadError> error)
{
    // Also a file left by an earlier attempt: it must not be taken for this one.
    RemoveFile();
    if (error)
        qCWarning(lcUpdate, "download of %s failed: %s", m_url.c_str(),
                  *error == DownloadError::NetworkBusy ? "the network or the server is busy"
                                                        : "not written, refused, or not the file the manifest names");
    if (error && m_sink.error)
        m_sink.error(*error);
    return DownloadEnd::Failed;
}

} // namespace

DownloadEnd UpdateDownloadProc(const DownloadJob &job, const DownloadSink &sink, std::stop_token stop)
{
    Worker worker(job, sink, std::move(stop));
    return worker.Run();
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
