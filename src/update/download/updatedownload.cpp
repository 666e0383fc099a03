#include "update/download/updatedownload.h"

#include "base/platform.h"
#include "base/teststop.h"
#include "base/utils.h"
#include "update/download/downloadcheck.h"
#include "update/download/downloadmeter.h"
#include "update/download/downloadresponse.h"
#include "update/download/zstdstream.h"
#include "update/manifest/updatemanifest.h"
#include "update/updatelog.h"

#include <QFile>
#include <QFileInfo>

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <memory>
#include <span>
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

// Where a transfer's checked bytes go: a temporary file beside the destination, either as
// they come or decoded. Each keeps the file until it is installed or dropped.
class Output {
public:
    explicit Output(QString destination) : m_destination(std::move(destination)) {}
    virtual ~Output() { Drop(); }
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    // A whole copy of the input starts (again): the file is empty.
    virtual bool Begin() = 0;
    virtual bool Write(const char *data, std::size_t size) = 0;
    // The input has ended and passed its own check: the file is closed and is the
    // executable the manifest names, or the reason it is not is in why().
    virtual bool Finish() = 0;

    const QString &tempPath() const { return m_tempPath; }
    const std::string &why() const { return m_why; }
    // The file is put in place; false when it could not be.
    bool Install();
    // The file, if any, is removed.
    void Drop();

protected:
    // Creates the file on the first call, empties it later.
    bool Empty();
    bool Append(const char *data, std::size_t size);
    bool Close();
    bool Fail(std::string why)
    {
        m_why = std::move(why);
        return false;
    }

private:
    const QString m_destination;
    QFile m_file;
    QString m_tempPath; // the unique file the bytes go to until they are installed
    std::string m_why;
};

bool Output::Empty()
{
    if (m_file.isOpen())
        return m_file.resize(0) && m_file.seek(0);
    std::string temp;
    const int fd = kestro::os::CreateTempBeside(m_destination.toStdString(), &temp);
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

bool Output::Append(const char *data, std::size_t size)
{
    return m_file.write(data, static_cast<qint64>(size)) == static_cast<qint64>(size) || Fail("the file cannot be written");
}

bool Output::Close()
{
    m_file.close();
    return m_file.error() == QFileDevice::NoError || Fail("the file cannot be written");
}

bool Output::Install()
{
    std::string error;
    if (!kestro::os::RenameOver(m_tempPath.toStdString(), m_destination.toStdString(), &error))
        return Fail("the file cannot be put in place: " + error);
    m_tempPath.clear();
    return true;
}

void Output::Drop()
{
    if (m_file.isOpen())
        m_file.close();
    if (!m_tempPath.isEmpty())
        QFile::remove(std::exchange(m_tempPath, QString()));
}

// The input is the executable itself; the transfer's check (exesize, exesha256) is the file's.
class PlainOutput final : public Output {
public:
    using Output::Output;
    bool Begin() override { return Empty() || Fail("the file cannot be created"); }
    bool Write(const char *data, std::size_t size) override { return Append(data, size); }
    bool Finish() override { return Close(); }
};

// The input is zstd, decoded into the file as it arrives; a patch's against the running image.
class DecodedOutput final : public Output {
public:
    DecodedOutput(QString destination, std::uint64_t exesize, QString exesha256, int windowLogMax,
                  QString base = {}, std::uint64_t baseSize = 0)
        : Output(std::move(destination)), m_exesize(exesize), m_exesha256(std::move(exesha256)),
          m_windowLogMax(windowLogMax), m_base(std::move(base)), m_baseSize(baseSize)
    {
    }

    bool Begin() override;
    bool Write(const char *data, std::size_t size) override;
    bool Finish() override;

private:
    void Unmap();

    const std::uint64_t m_exesize;
    const QString m_exesha256;
    const int m_windowLogMax;
    const QString m_base;
    const std::uint64_t m_baseSize;
    // The running image, mapped read-only only while a patch is applied.
    QFile m_baseFile;
    uchar *m_prefix = nullptr;
    std::unique_ptr<ZstdStream> m_stream;
    Sha256 m_hash; // of the decoded bytes
};

bool DecodedOutput::Begin()
{
    if (!Empty())
        return Fail("the file cannot be created");
    m_hash.reset();
    if (m_stream) {
        m_stream->restart();
        return true;
    }
    std::span<const char> prefix;
    if (!m_base.isEmpty()) {
        m_baseFile.setFileName(m_base);
        if (!m_baseFile.open(QIODevice::ReadOnly) || static_cast<std::uint64_t>(m_baseFile.size()) != m_baseSize)
            return Fail("the running executable cannot be read");
        m_prefix = m_baseFile.map(0, m_baseFile.size());
        if (!m_prefix)
            return Fail("the running executable cannot be mapped");
        prefix = {reinterpret_cast<const char *>(m_prefix), static_cast<std::size_t>(m_baseSize)};
    }
    m_stream = std::make_unique<ZstdStream>(m_exesize, m_windowLogMax, prefix, [this](const char *data, std::size_t size) {
        m_hash.update(data, size);
        return Append(data, size);
    });
    return true;
}

bool DecodedOutput::Write(const char *data, std::size_t size)
{
    return m_stream->add(data, size) || Fail(why().empty() ? m_stream->error() : why());
}

bool DecodedOutput::Finish()
{
    const bool whole = m_stream->finish();
    const std::uint64_t produced = m_stream->produced();
    const std::string error = m_stream->error();
    Unmap();
    if (!Close())
        return false;
    if (!whole)
        return Fail(error);
    if (produced != m_exesize)
        return Fail("it decodes to " + std::to_string(produced) + " bytes, not " + std::to_string(m_exesize));
    if (m_hash.finalHex() != m_exesha256)
        return Fail("it decodes to another file than the manifest's");
    return true;
}

void DecodedOutput::Unmap()
{
    m_stream.reset(); // it holds the mapping as its prefix
    if (m_prefix)
        m_baseFile.unmap(std::exchange(m_prefix, nullptr));
    m_baseFile.close();
}

// What a transfer fetches: one URL, its size and SHA-256 from the signed manifest.
struct Source {
    enum class Kind { Patch, Compressed, Plain };
    Kind kind = Kind::Plain;
    std::string url;
    std::uint64_t size = 0;
    QString sha256;
};

const char *KindName(Source::Kind kind)
{
    switch (kind) {
    case Source::Kind::Patch: return "the patch";
    case Source::Kind::Compressed: return "the compressed file";
    case Source::Kind::Plain: return "the file";
    }
    return "";
}

struct TransferEnd {
    enum class Kind { Complete, Failed, Stopped };
    Kind kind = Kind::Failed;
    DownloadError error = DownloadError::UpdateFailed;
    std::string why;
    DownloadProgress last; // the report of the read that brought the last byte (Complete)
};

// One source fetched: the loop of reads over one or more requests for the same URL, the
// bytes checked as they arrive and handed to the output.
class Transfer final {
public:
    Transfer(const DownloadJob &job, const Source &source, Output &output, std::stop_token stop,
             std::function<void(const DownloadProgress &)> report)
        : m_url(source.url), m_check(source.size, source.sha256), m_maxBytes(job.maxBytes),
          m_caFile(job.caFile.toStdString()), m_proxy(job.proxy), m_stallSeconds(std::max(1L, job.stallSeconds)),
          m_output(output), m_stop(std::move(stop)), m_report(std::move(report))
    {
    }
    ~Transfer()
    {
        if (m_headers)
            curl_slist_free_all(m_headers);
        if (m_curl)
            curl_easy_cleanup(m_curl);
    }
    Transfer(const Transfer &) = delete;
    Transfer &operator=(const Transfer &) = delete;

    TransferEnd Run();

private:
    enum class Outcome { NotOpened, ReadFailed, BodyEnded, Stopped };
    enum class End { None, Complete, WriteFailed, TooLarge, Rejected, StopRequested };

    bool Setup();
    Outcome Request(std::optional<std::uint64_t> resumeFrom);
    bool OnHeaderLine(std::string_view line);
    bool AcceptResponse();
    bool OnBody(const char *data, std::size_t size);
    // One read of the loop: check, write, report; at the last byte stop.
    bool Read(const char *data, std::size_t size);
    std::size_t ReadLimit() const;
    TransferEnd Failed(DownloadError error, std::string why) const
    {
        return {TransferEnd::Kind::Failed, error, std::move(why), {}};
    }

    static std::size_t HeaderCallback(char *data, std::size_t size, std::size_t count, void *self);
    static std::size_t WriteCallback(char *data, std::size_t size, std::size_t count, void *self);
    static int ProgressCallback(void *self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

    const std::string m_url;
    DownloadCheck m_check;
    const std::uint64_t m_maxBytes;
    const std::string m_caFile;
    const ProxySettings m_proxy;
    const long m_stallSeconds;
    Output &m_output;
    std::stop_token m_stop;
    const std::function<void(const DownloadProgress &)> m_report;

    CURL *m_curl = nullptr;
    curl_slist *m_headers = nullptr;
    DownloadMeter m_meter;
    bool m_meterStarted = false;
    DownloadProgress m_last;

    std::optional<std::uint64_t> m_resumeFrom;
    std::vector<std::string> m_headerLines; // of the current request, every response in it
    std::size_t m_headerBytes = 0;
    bool m_accepted = false;
    bool m_refused = false;
    DownloadError m_openError = DownloadError::NetworkBusy; // why the last request was not opened
    std::string m_openWhy;
    End m_end = End::None;
    // Failed reads since the last read that brought a byte not had before. Reads of a new
    // whole copy that only catch up do not count as progress, so a server that breaks off
    // at the same place every time ends the download instead of looping forever.
    int m_failedReads = 0;
    std::uint64_t m_furthest = 0;

    std::array<char, kReadSize> m_buffer{};
    std::size_t m_filled = 0;
};

TransferEnd Transfer::Run()
{
    if (!Setup())
        return {TransferEnd::Kind::Stopped, DownloadError::UpdateFailed, "libcurl cannot start", {}};

    Outcome outcome = Request(std::nullopt);
    for (;;) {
        switch (outcome) {
        case Outcome::NotOpened: return Failed(m_openError, m_openWhy);
        case Outcome::BodyEnded:
            // The server ended the body before its size: it serves another file.
            return Failed(DownloadError::UpdateFailed, "the body ended after " + std::to_string(m_meter.received()) +
                                                           " of " + std::to_string(m_check.expectedSize()) + " bytes");
        case Outcome::Stopped:
            switch (m_end) {
            case End::Complete: return {TransferEnd::Kind::Complete, DownloadError::UpdateFailed, {}, m_last};
            case End::WriteFailed: return Failed(DownloadError::UpdateFailed, m_output.why());
            case End::TooLarge: return Failed(DownloadError::UpdateFailed, "it is larger than the cap");
            case End::Rejected:
                return Failed(DownloadError::UpdateFailed,
                              m_output.why().empty() ? "its bytes are not the ones the manifest names" : m_output.why());
            default: return {TransferEnd::Kind::Stopped, DownloadError::UpdateFailed, {}, {}};
            }
        case Outcome::ReadFailed:
            if (++m_failedReads >= 2)
                return Failed(DownloadError::NetworkBusy, "two reads in a row failed");
            if (m_stop.stop_requested())
                return {TransferEnd::Kind::Stopped, DownloadError::UpdateFailed, {}, {}};
            // Ask for the rest; a server that cannot send a range answers with a whole copy.
            outcome = Request(m_meter.received());
            break;
        }
    }
}

bool Transfer::Setup()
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
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::HeaderCallback);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::WriteCallback);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Transfer::ProgressCallback);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
    return true;
}

Transfer::Outcome Transfer::Request(std::optional<std::uint64_t> resumeFrom)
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
        m_openWhy = std::string("it cannot be fetched: ") + curl_easy_strerror(result);
        return Outcome::NotOpened;
    }
    if (!m_accepted && !AcceptResponse()) // a response without a header end we saw
        return m_end != End::None ? Outcome::Stopped : Outcome::NotOpened;
    // The last, short read of the body.
    if (m_filled > 0 && !Read(m_buffer.data(), std::exchange(m_filled, 0)))
        return Outcome::Stopped;
    return Outcome::BodyEnded;
}

std::size_t Transfer::HeaderCallback(char *data, std::size_t size, std::size_t count, void *self)
{
    const std::size_t total = size * count;
    return static_cast<Transfer *>(self)->OnHeaderLine({data, total}) ? total : 0;
}

bool Transfer::OnHeaderLine(std::string_view line)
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

bool Transfer::AcceptResponse()
{
    if (m_accepted)
        return true;
    const std::optional<ResponseHead> head = FinalResponse(m_headerLines);
    if (!head) {
        m_refused = true;
        m_openError = DownloadError::UpdateFailed; // not an HTTP answer
        m_openWhy = "the answer is not HTTP";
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
        m_openWhy = "the server answered " + std::to_string(head->status);
        return false;
    case ResponseUse::Resumed:
        // Only whole reads were checked and written, so the check and the output continue
        // where the count stands.
        if (m_check.received() != m_meter.received()) {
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
        if (!m_output.Begin()) {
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

std::size_t Transfer::WriteCallback(char *data, std::size_t size, std::size_t count, void *self)
{
    const std::size_t total = size * count;
    return static_cast<Transfer *>(self)->OnBody(data, total) ? total : 0;
}

std::size_t Transfer::ReadLimit() const
{
    // A read never goes past the announced end, so the read that brings the last byte is
    // the one that reports 100.
    const std::uint64_t length = m_meter.length();
    const std::uint64_t received = m_meter.received();
    if (length == 0 || received >= length)
        return kReadSize;
    return static_cast<std::size_t>(std::min<std::uint64_t>(kReadSize, length - received));
}

bool Transfer::OnBody(const char *data, std::size_t size)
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

bool Transfer::Read(const char *data, std::size_t size)
{
    if (m_meter.received() + size > m_maxBytes) {
        m_end = End::TooLarge;
        return false;
    }
    if (!m_check.add(data, size)) {
        m_end = End::Rejected; // a byte beyond the size
        return false;
    }
    if (!m_output.Write(data, size)) {
        m_end = End::WriteFailed; // or refused by the decoder; the output says which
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
        // Every byte is in: the report that says so waits until the file is checked.
        if (!m_check.complete()) {
            m_end = End::Rejected;
            return false;
        }
        m_last = report;
        m_end = End::Complete;
        return false; // nothing more is read or reported
    }
    m_report(report);
    m_meter.endPass(TickMs());
    if (m_stop.stop_requested()) {
        m_end = End::StopRequested;
        return false;
    }
    return true;
}

int Transfer::ProgressCallback(void *self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<Transfer *>(self)->m_stop.stop_requested() ? 1 : 0;
}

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
        DecodedOutput output(m_job.filePath, m_job.exesize, m_job.exesha256, patch->windowLog, m_job.runningImage,
                             patch->baseSize);
        if (Attempt({Source::Kind::Patch, patch->url.toStdString(), patch->size, patch->sha256}, output))
            return DownloadEnd::Finished;
        if (m_stopped)
            return Fail(std::nullopt);
    }
    if (const std::optional<CompressedSource> &z = m_job.compressed; z && z->size <= m_job.maxBytes) {
        DecodedOutput output(m_job.filePath, m_job.exesize, m_job.exesha256, 0);
        if (Attempt({Source::Kind::Compressed, z->url.toStdString(), z->size, z->sha256}, output))
            return DownloadEnd::Finished;
        if (m_stopped)
            return Fail(std::nullopt);
    }
    PlainOutput output(m_job.filePath);
    if (Attempt({Source::Kind::Plain, m_job.url.toStdString(), m_job.exesize, m_job.exesha256}, output))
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
    Transfer transfer(m_job, source, output, m_stop, [this](const DownloadProgress &r) { Report(r); });
    const TransferEnd end = transfer.Run();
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
    qCWarning(lcUpdate, "%s %s is not taken: %s%s", KindName(source.kind), source.url.c_str(), why.c_str(),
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
