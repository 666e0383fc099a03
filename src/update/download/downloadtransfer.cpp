#include "update/download/downloadtransfer.h"

#include "base/httpclient.h"
#include "base/teststop.h"
#include "update/download/downloadcheck.h"
#include "update/download/downloadmeter.h"
#include "update/download/downloadoutput.h"
#include "update/download/downloadresponse.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace kestro::detail {

namespace {

constexpr std::size_t kReadSize = 16384;
// libcurl's receive buffer; larger than a read so a fast link costs fewer system calls. The
// reads (and the reports) stay kReadSize bytes.
constexpr long kReceiveBufferSize = 256 * 1024;
constexpr long kConnectTimeoutMs = 30000;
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

// One source fetched: the loop of reads over one or more requests for the same URL, the
// bytes checked as they arrive and handed to the output.
class Transfer final {
public:
    Transfer(const DownloadJob &job, const Source &source, Output &output, std::stop_token stop,
             std::function<void(const DownloadProgress &)> report)
        : m_url(source.url), m_check(source.size, source.sha256), m_maxBytes(job.maxBytes),
          m_http{job.proxy, job.caFile.toStdString()}, m_stallSeconds(std::max(1L, job.stallSeconds)),
          m_output(output), m_stop(std::move(stop)), m_report(std::move(report))
    {
    }
    ~Transfer()
    {
        if (m_headers)
            curl_slist_free_all(m_headers);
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

    const std::string m_url;
    DownloadCheck m_check;
    const std::uint64_t m_maxBytes;
    const HttpSettings m_http;
    const long m_stallSeconds;
    Output &m_output;
    std::stop_token m_stop;
    const std::function<void(const DownloadProgress &)> m_report;

    CurlHandle m_curl;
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
    HttpLimits limits;
    limits.connectTimeoutMs = kConnectTimeoutMs;
    limits.lowSpeedBytesPerSecond = kStallBytesPerSecond;
    limits.lowSpeedSeconds = m_stallSeconds;
    m_curl = NewHttpHandle(m_url, m_http, limits);
    if (!m_curl)
        return false;
    m_headers = curl_slist_append(m_headers, "Cache-Control: no-cache");
    m_headers = curl_slist_append(m_headers, "Pragma: no-cache");
    CURL *h = m_curl.get();
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, m_headers);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::HeaderCallback);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::WriteCallback);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    StopWhenRequested(h, &m_stop);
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
    curl_easy_setopt(m_curl.get(), CURLOPT_RANGE, resumeFrom ? range.c_str() : nullptr);

    const CURLcode result = curl_easy_perform(m_curl.get());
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

} // namespace

const char *KindName(Source::Kind kind)
{
    switch (kind) {
    case Source::Kind::Patch: return "the patch";
    case Source::Kind::Compressed: return "the compressed file";
    case Source::Kind::Plain: return "the file";
    }
    return "";
}

TransferEnd RunTransfer(const DownloadJob &job, const Source &source, Output &output, std::stop_token stop,
                        std::function<void(const DownloadProgress &)> report)
{
    Transfer transfer(job, source, output, std::move(stop), std::move(report));
    return transfer.Run();
}

} // namespace kestro::detail
