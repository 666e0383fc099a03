/*
 * One catch-all GET handler records each path and rebuilt query under the mutex and answers
 * unknown paths itself. It calls a matching handler only after the lock is released. The
 * constructor binds a free port first and waits until the listening thread runs, so url() works
 * once construction returns. The destructor stops the server and joins that thread.
 */
#pragma once
// A real HTTP server on 127.0.0.1 for the manifest tests: each path has its handler, every
// request is recorded, and a request for any other path is answered 404 and recorded as
// unexpected.

#include <httplib.h>

#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ManifestServer {
public:
    using Handler = std::function<void(const httplib::Request &, httplib::Response &)>;

    struct Seen {
        std::string path;
        std::string query; // "rand=<n>" etc., as sent
    };

    explicit ManifestServer(std::map<std::string, Handler> routes) : m_routes(std::move(routes))
    {
        m_server.Get(".*", [this](const httplib::Request &req, httplib::Response &res) {
            Handler handler;
            {
                std::lock_guard lock(m_mutex);
                std::string query;
                // The query is rebuilt from the parsed params joined with &, in the params' own
                // order, not taken from the raw request.
                for (const auto &[k, v] : req.params)
                    query += (query.empty() ? "" : "&") + k + "=" + v;
                m_seen.push_back({req.path, query});
                const auto it = m_routes.find(req.path);
                if (it == m_routes.end()) {
                    m_unexpected.push_back(req.path);
                    res.status = 404;
                    return;
                }
                // Copied out so the call below runs without the lock.
                handler = it->second;
            }
            handler(req, res);
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        // Listening happens on this thread; the loop below waits for it to start.
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running())
            std::this_thread::yield();
    }

    ~ManifestServer()
    {
        m_server.stop();
        m_thread.join();
    }

    QString url(const std::string &path) const
    {
        return QString::fromStdString("http://127.0.0.1:" + std::to_string(m_port) + path);
    }
    int port() const { return m_port; }

    // Returns a copy, so callers get a snapshot while requests may still arrive.
    std::vector<Seen> seen()
    {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }
    std::vector<std::string> unexpected()
    {
        std::lock_guard lock(m_mutex);
        return m_unexpected;
    }

private:
    httplib::Server m_server;
    std::map<std::string, Handler> m_routes;
    std::mutex m_mutex;
    std::vector<Seen> m_seen;
    std::vector<std::string> m_unexpected;
    std::thread m_thread;
    int m_port = 0;
};

// A port on 127.0.0.1 where nothing listens (bound, then released).
inline int DeadPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Port 0 is left in addr, so bind takes a free loopback port and getsockname reads which one.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr *>(&addr), len);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}
