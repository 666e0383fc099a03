#include "support/localserver.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace kestro::test {

std::string LocalServer::Seen::header(const std::string &name) const
{
    // A missing header and one with an empty value both give an empty string.
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

LocalServer::LocalServer()
{
    // The web engine asks for it on its own.
    ignore("/favicon.ico");
    const auto dispatch = [this](const httplib::Request &req, httplib::Response &res) { this->dispatch(req, res); };
    // The pattern ".*" sends every path to dispatch, where routing is by exact path.
    m_server.Get(".*", dispatch);
    m_server.Post(".*", dispatch);
    m_server.Put(".*", dispatch);
    m_server.Patch(".*", dispatch);
    m_server.Delete(".*", dispatch);
    m_server.Options(".*", dispatch);
    // The constructor waits until the listener runs, so a URL handed out right after construction
    // is already being served.
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    while (!m_server.is_running())
        std::this_thread::yield();
}

LocalServer::~LocalServer()
{
    // Stopping first means no dispatch runs while the lists below are read.
    stop();
    std::lock_guard lock(m_mutex);
    for (const std::string &path : m_unexpected)
        ADD_FAILURE() << "unexpected request for " << path << " on port " << m_port;
    for (const auto &[path, route] : m_routes) {
        const bool asked = std::any_of(m_seen.begin(), m_seen.end(), [&](const Seen &s) { return s.path == path; });
        if (route.times == Times::AtLeastOnce && !asked)
            ADD_FAILURE() << "no request for " << path << " on port " << m_port;
    }
}

void LocalServer::stop()
{
    if (!m_thread.joinable())
        return;
    m_server.stop();
    m_thread.join();
}

void LocalServer::dispatch(const httplib::Request &req, httplib::Response &res)
{
    // The handler is copied under the lock and called after it is released, so a slow or blocking
    // handler does not hold up other requests or calls that register routes.
    Handler handler;
    {
        std::lock_guard lock(m_mutex);
        std::string query;
        for (const auto &[k, v] : req.params)
            query += (query.empty() ? "" : "&") + k + "=" + v;
        m_seen.push_back({req.method, req.path, query, req.headers});
        const auto route = m_routes.find(req.path);
        if (route == m_routes.end()) {
            // A path with no route gets a 404 and is recorded as "METHOD path" unless it was
            // ignored.
            if (std::find(m_ignored.begin(), m_ignored.end(), req.path) == m_ignored.end())
                m_unexpected.push_back(req.method + " " + req.path);
            res.status = 404;
            return;
        }
        // Every required header must match exactly; the first mismatch answers 400 and is recorded
        // as unexpected.
        for (const auto &[name, value] : route->second.required) {
            if (req.get_header_value(name) != value) {
                m_unexpected.push_back(req.method + " " + req.path + " without " + name + ": " + value);
                res.status = 400;
                return;
            }
        }
        handler = route->second.handler;
    }
    handler(req, res);
}

void LocalServer::page(const std::string &path, std::string body, std::string mime, Times times)
{
    handle(
        path,
        [body = std::move(body), mime = std::move(mime)](const httplib::Request &, httplib::Response &res) {
            res.set_content(body, mime);
        },
        times);
}

void LocalServer::handle(const std::string &path, Handler handler, Times times)
{
    std::lock_guard lock(m_mutex);
    // Registering a path again replaces its handler and its Times but leaves headers set by
    // requireHeaders.
    Route &route = m_routes[path];
    route.handler = std::move(handler);
    route.times = times;
}

void LocalServer::missing(const std::string &path, Times times)
{
    handle(
        path, [](const httplib::Request &, httplib::Response &res) { res.status = 404; }, times);
}

void LocalServer::redirect(const std::string &path, const std::string &to, Times times)
{
    handle(
        path, [to](const httplib::Request &, httplib::Response &res) { res.set_redirect(to); }, times);
}

void LocalServer::requireHeaders(const std::string &path, httplib::Headers headers)
{
    std::lock_guard lock(m_mutex);
    m_routes[path].required = std::move(headers);
}

void LocalServer::ignore(const std::string &path)
{
    std::lock_guard lock(m_mutex);
    m_ignored.push_back(path);
}

QString LocalServer::origin() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

QString LocalServer::url(const std::string &path) const
{
    return origin() + QString::fromStdString(path);
}

std::string LocalServer::stdUrl(const std::string &path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

std::vector<LocalServer::Seen> LocalServer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_seen;
}

std::vector<std::string> LocalServer::paths() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> paths;
    for (const Seen &s : m_seen)
        paths.push_back(s.path);
    return paths;
}

int LocalServer::count(const std::string &path) const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(std::count_if(m_seen.begin(), m_seen.end(), [&](const Seen &s) { return s.path == path; }));
}

std::vector<std::string> LocalServer::unexpected() const
{
    std::lock_guard lock(m_mutex);
    return m_unexpected;
}

void SendWhole(const std::string &body, httplib::Response &res)
{
    res.set_content_provider(body.size(), "application/octet-stream",
                             [&body](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
                                 // body is held by reference and must outlive the response; each
                                 // write is capped at 4096 bytes, so a large body goes out in
                                 // several pieces.
                                 return sink.write(body.data() + offset, std::min<std::size_t>(length, 4096));
                             });
}

void SendThenDrop(const std::string &body, std::size_t count, httplib::Response &res)
{
    // sent is shared across calls of the provider; with count 10000 it writes 4096, 4096 and 1808
    // bytes, then returns false so the response ends short of the announced length.
    auto sent = std::make_shared<std::size_t>(0);
    res.set_content_provider(body.size(), "application/octet-stream",
                             [&body, count, sent](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
                                 if (*sent >= count)
                                     return false;
                                 const std::size_t n = std::min({length, std::size_t(4096), count - *sent});
                                 *sent += n;
                                 return sink.write(body.data() + offset, n);
                             });
}

void SendChunked(const std::string &body, httplib::Response &res)
{
    // Sends without a length in 4096-byte chunks and calls done() once offset reaches the end.
    res.set_chunked_content_provider("application/octet-stream", [&body](std::size_t offset, httplib::DataSink &sink) {
        if (offset >= body.size()) {
            sink.done();
            return true;
        }
        return sink.write(body.data() + offset, std::min<std::size_t>(body.size() - offset, 4096));
    });
}

void IgnoreRange(const httplib::Request &req)
{
    // The route gets the request const; clearing its ranges is how httplib is told.
    const_cast<httplib::Request &>(req).ranges.clear();
}

// Binds port 0 to get a free loopback port and closes it at once, so nothing is listening on the
// returned port.
int DeadPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&addr), len), 0);
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len), 0);
    ::close(fd);
    return ntohs(addr.sin_port);
}

} // namespace kestro::test
