#include "devserver.h"

#include "kestro_channel.h"
#include "userinfomovie.h"

#include <httplib.h>

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <thread>

#include <sys/socket.h>

namespace kestro::devserver {

namespace {

constexpr const char kHost[] = "127.0.0.1";

// *ok turns false on a failed open and on an error while reading; after a read error the bytes
// read so far are still returned, so callers check *ok rather than emptiness.
std::string ReadWholeFile(const std::string &path, bool *ok)
{
    QFile file(QString::fromStdString(path));
    *ok = file.open(QIODevice::ReadOnly);
    if (!*ok)
        return {};
    const QByteArray bytes = file.readAll();
    *ok = file.error() == QFileDevice::NoError;
    return bytes.toStdString();
}

// Wall-clock milliseconds, the unit of the log's t= field.
std::int64_t NowMsSinceEpoch()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// When the request being answered on this worker thread arrived: set before routing, read
// by the logger, which runs on the same thread after the answer.
thread_local std::int64_t t_arrivalMs = 0;

} // namespace

// The certificate alone decides TLS; a server that cannot load it is still built here, and Bind
// reports it through is_valid().
DevServer::DevServer(Options options, std::ostream &log) : m_options(std::move(options)), m_stream(log)
{
    if (tls())
        m_server = std::make_unique<httplib::SSLServer>(m_options.tlsCert.c_str(), m_options.tlsKey.c_str());
    else
        m_server = std::make_unique<httplib::Server>();
}

DevServer::~DevServer() = default;

std::string DevServer::origin() const
{
    return std::string(tls() ? "https://" : "http://") + kHost + ":" + std::to_string(m_port);
}

// Checks run from the cheapest to the socket, so a bad certificate or folder never leaves a port
// bound.
bool DevServer::Bind(std::string *error)
{
    if (!m_server->is_valid()) {
        *error = "the certificate \"" + m_options.tlsCert + "\" or its key \"" + m_options.tlsKey +
                 "\" cannot be used";
        return false;
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(m_options.root, ec)) {
        *error = "the site folder \"" + m_options.root + "\" does not exist";
        return false;
    }
    if (!m_server->set_mount_point("/", m_options.root)) {
        *error = "the site folder \"" + m_options.root + "\" cannot be served";
        return false;
    }
    // The library's default, SO_REUSEPORT, would let a second server share a port that is
    // in use and take half its requests; SO_REUSEADDR still allows a quick restart.
    m_server->set_socket_options([](auto sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // Port 0 lets the system choose, and the chosen port is kept; a fixed port maps success to
    // that port and failure to -1.
    if (m_options.port == 0) {
        m_port = m_server->bind_to_any_port(kHost);
    } else {
        m_port = m_server->bind_to_port(kHost, m_options.port) ? m_options.port : -1;
    }
    // Any non-positive port is a failure; the message names the requested port, so with 0 it reads
    // ":0".
    if (m_port <= 0) {
        *error = "cannot listen on " + std::string(kHost) + ":" + std::to_string(m_options.port) +
                 " (is another server using the port?)";
        return false;
    }
    return true;
}

// Requires m_serial to be set and the port bound, since the serial and origin() go into the
// published manifest. The offered file is read whole into memory and served from there.
bool DevServer::prepareOffer(SignedText *manifest, std::string *error)
{
    const std::string &file = m_options.offerUpdate;
    bool ok = false;
    std::string bytes = ReadWholeFile(file, &ok);
    if (!ok || bytes.empty()) {
        *error = "the offered update \"" + file + "\" cannot be read or is empty";
        return false;
    }
    std::error_code ec;
    if (!std::filesystem::is_regular_file(m_options.publishTool, ec)) {
        *error = "kestro-publish not found at \"" + m_options.publishTool +
                 "\" (build the kestro-publish target or pass --publish-tool)";
        return false;
    }
    if (!std::filesystem::is_regular_file(m_options.key, ec)) {
        *error = "the signing key \"" + m_options.key + "\" does not exist (make one with kestro-keygen)";
        return false;
    }

    // The folder and the tool's output are removed when dir goes out of scope, so both files are
    // read before returning.
    QTemporaryDir dir;
    if (!dir.isValid()) {
        *error = "no temporary folder for the signed manifest";
        return false;
    }
    const SiteUrls urls = DemoSiteUrls(origin(), m_options.tour);
    const std::string channel = kestro::channel::kChannelName;
    const QString out = dir.filePath("version.txt");
    auto q = [](const std::string &s) { return QString::fromStdString(s); };
    const QStringList args = {"--exe",      q(file),
                              "--key",      q(m_options.key),
                              "--exe-url",  m_options.exeUrl.empty() ? q(origin() + OfferedFilePath(channel))
                                                                     : q(m_options.exeUrl),
                              "--login",    q(urls.login),
                              "--official", q(urls.official),
                              "--recharge", q(urls.recharge),
                              "--service",  q(urls.service),
                              "--forum",    q(urls.forum),
                              "--notice",   q(urls.notice),
                              "--serial",   QString::number(m_serial),
                              "-o",         out};
    QProcess publish;
    // Merged channels let the error message carry the tool's stderr as well as its stdout.
    publish.setProcessChannelMode(QProcess::MergedChannels);
    publish.start(q(m_options.publishTool), args);
    // Waits at most 120000 ms, two minutes, before giving up on the tool.
    const bool finished = publish.waitForFinished(120000);
    if (!finished || publish.exitStatus() != QProcess::NormalExit || publish.exitCode() != 0) {
        *error = "kestro-publish failed: " + publish.readAll().trimmed().toStdString();
        return false;
    }
    manifest->text = ReadWholeFile(out.toStdString(), &ok);
    bool signedOk = false;
    manifest->signature = ReadWholeFile(out.toStdString() + ".sig", &signedOk);
    // A manifest without exesha256= does not describe the offered file, so it counts as a failure
    // like a missing signature.
    if (!ok || !signedOk || manifest->text.find("exesha256=") == std::string::npos || manifest->signature.empty()) {
        *error = "kestro-publish wrote no signed manifest";
        return false;
    }
    // Changed only after signing, so the published hash no longer matches; XOR with a nonzero
    // constant always alters the byte, and the empty-file check above guarantees a last byte
    // exists.
    if (m_options.tamper)
        bytes.back() = static_cast<char>(bytes.back() ^ 0x5a);
    // Bytes the manifest does not count: the launcher must stop at exesize.
    bytes.append(static_cast<std::size_t>(m_options.appendBytes), '\n');
    // The served bytes carry the tamper and the appended padding, while the manifest was made from
    // the unchanged file.
    m_generated[OfferedFilePath(channel)] = {std::move(bytes), "application/octet-stream"};
    return true;
}

// Must follow Bind. The manifest comes from the publish tool when an update is offered; otherwise
// it is built here with exever taken from the launcher's MD5 and signed when a key is available.
bool DevServer::Prepare(std::string *error)
{
    const std::string channel = kestro::channel::kChannelName;
    // Each start signs a higher serial than the one before, unless told otherwise.
    m_serial = m_options.serial ? m_options.serial : static_cast<std::uint64_t>(std::time(nullptr));
    SignedText manifest;
    if (!m_options.offerUpdate.empty()) {
        if (!prepareOffer(&manifest, error))
            return false;
        log("offering " + m_options.offerUpdate + (m_options.tamper ? " (tampered)" : "") + " at " + origin() +
            OfferedFilePath(channel));
    } else {
        std::string exever;
        // A missing launcher stops the server only when --exe named it; the built-in default just
        // leaves exever empty.
        if (const auto md5 = FileMd5(m_options.exe)) {
            exever = *md5;
        } else if (m_options.exeGiven) {
            *error = "the launcher \"" + m_options.exe + "\" cannot be read";
            return false;
        } else {
            log("warning: no launcher at " + m_options.exe + "; the manifest's exever stays empty");
        }
        manifest.text = BuildManifest(exever, DemoSiteUrls(origin(), m_options.tour));
        std::error_code ec;
        // With --key, a missing or unreadable file reaches SignManifest and fails there; without
        // it, a missing default key leaves the manifest unsigned.
        if (m_options.keyGiven || std::filesystem::is_regular_file(m_options.key, ec)) {
            const auto signedText = SignManifest(manifest.text, m_serial, m_options.key, error);
            if (!signedText)
                return false;
            manifest = *signedText;
        } else {
            log("warning: no signing key at " + m_options.key + "; the manifest is served unsigned");
        }
        log("manifest exever=" + exever + " (" + m_options.exe + ")");
    }
    if (!manifest.signature.empty())
        log("manifest serial " + std::to_string(m_serial) + (m_options.tamperManifest ? " (tampered)" : ""));
    // Tampering is applied after either signing path, and the .sig still holds the signature of
    // the untampered text.
    if (m_options.tamperManifest)
        manifest.text = TamperLoginWeb(manifest.text, origin() + "/phish/index.html");
    m_generated[ManifestPath(channel)] = {manifest.text, "text/plain; charset=utf-8"};
    // An unsigned manifest has no .sig entry, so that path falls through to the site folder and
    // normally gets a 404.
    if (!manifest.signature.empty())
        m_generated[ManifestPath(channel) + ".sig"] = {manifest.signature, "text/plain; charset=utf-8"};

    m_generated["/support/GetUserInfo.swf"] = {UserInfoMovie(), "application/x-shockwave-flash"};

    m_server->set_file_extension_and_mimetype_mapping("swf", "application/x-shockwave-flash");
    m_server->set_file_extension_and_mimetype_mapping("txt", "text/plain; charset=utf-8");
    // The demo pages change while developers work on them; never let the engine keep stale ones.
    m_server->set_default_headers({{"Cache-Control", "no-cache"}});
    // Arrival is stamped before any filtering, so refused methods and static files are also logged
    // with their time. Lookup uses req.path without the query, so version.txt?x=1 still hits the
    // generated entry. Anything not handled here falls through to the mounted folder.
    m_server->set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
        t_arrivalMs = NowMsSinceEpoch();
        if (req.method != "GET" && req.method != "HEAD")
            return httplib::Server::HandlerResponse::Unhandled;
        const auto it = m_generated.find(req.path);
        if (it == m_generated.end())
            return httplib::Server::HandlerResponse::Unhandled;
        const std::string manifest = ManifestPath(kestro::channel::kChannelName);
        if (m_options.manifestDelayMs > 0 && (req.path == manifest || req.path == manifest + ".sig"))
            std::this_thread::sleep_for(std::chrono::milliseconds(m_options.manifestDelayMs));
        // Throttling is checked before chunking, so with both options the file is throttled and
        // keeps its Content-Length.
        if (m_options.throttleKBps > 0 && req.path == OfferedFilePath(kestro::channel::kChannelName)) {
            // Slowed down in 16 KB steps so the update window's progress can be watched.
            const std::string *body = &it->second.body; // lives as long as the server
            // Sleeps once per 16 KB chunk. For example, 64 KB/s gives 16 × 1000000 / 64 = 250000
            // µs, so four chunks a second.
            const auto pause = std::chrono::microseconds(16 * 1000000LL / m_options.throttleKBps);
            res.set_content_provider(body->size(), it->second.mime.c_str(),
                                     [body, pause](size_t offset, size_t length, httplib::DataSink &sink) {
                                         // At most 16 KB is written per call; the library calls
                                         // again with a higher offset until the whole size is
                                         // sent.
                                         const size_t chunk = std::min<size_t>(length, 16384);
                                         if (!sink.write(body->data() + offset, chunk))
                                             return false;
                                         std::this_thread::sleep_for(pause);
                                         return true;
                                     });
            return httplib::Server::HandlerResponse::Handled;
        }
        if (m_options.chunked && req.path == OfferedFilePath(kestro::channel::kChannelName)) {
            const std::string *body = &it->second.body; // lives as long as the server
            res.set_chunked_content_provider(it->second.mime.c_str(), [body](size_t offset, httplib::DataSink &sink) {
                // The stream ends once the offset passes the body's end; an empty body ends on the
                // first call.
                if (offset >= body->size()) {
                    sink.done();
                    return true;
                }
                return sink.write(body->data() + offset, std::min<size_t>(body->size() - offset, 16384));
            });
            return httplib::Server::HandlerResponse::Handled;
        }
        // The default answer sends the whole body with a Content-Length.
        res.set_content(it->second.body, it->second.mime.c_str());
        return httplib::Server::HandlerResponse::Handled;
    });
    m_server->set_error_handler([](const httplib::Request &, httplib::Response &res) {
        // Only bodies left empty get a page, so a 404 becomes a minimal HTML page titled "404".
        if (res.body.empty())
            res.set_content("<!DOCTYPE html><meta charset=\"utf-8\"><title>" + std::to_string(res.status) +
                                "</title><p>" + std::to_string(res.status) + "</p>",
                            "text/html; charset=utf-8");
    });
    m_server->set_logger([this](const httplib::Request &req, const httplib::Response &res) {
        std::string line = FormatLogLine(req.method, req.target, res.status, req.get_header_value("User-Agent"));
        if (m_options.logTimes) // a request refused before routing has no arrival: its end stands in
            line += " t=" + std::to_string(t_arrivalMs ? t_arrivalMs : NowMsSinceEpoch());
        // Reset so a later request on this thread that never reached pre-routing gets its end time
        // rather than a stale arrival.
        t_arrivalMs = 0;
        log(line);
    });
    return true;
}

bool DevServer::Run()
{
    log("listening on " + origin() + "/");
    // Uses the socket from Bind, so it returns false when Bind did not succeed.
    return m_server->listen_after_bind();
}

void DevServer::Stop()
{
    m_server->stop();
}

void DevServer::log(const std::string &line)
{
    // Handlers and the logger run on several worker threads; the lock keeps their lines whole.
    std::lock_guard lock(m_logMutex);
    m_stream << line << std::endl; // flushed per line: tests and scripts read it live
}

} // namespace kestro::devserver
