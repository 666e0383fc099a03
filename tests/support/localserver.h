#pragma once
// A real HTTP server on 127.0.0.1 (an ephemeral port, its own thread) that records every
// request. Routes say what may come and what must come; on destruction the test fails
// when a request came that no route expected, or a route that must be asked never was.

#include <httplib.h>

#include <QString>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestro::test {

class LocalServer final {
public:
    using Handler = std::function<void(const httplib::Request &, httplib::Response &)>;

    // How often a route is to be asked for.
    enum class Times { Any, AtLeastOnce };

    struct Seen {
        std::string method;
        std::string path;
        std::string query; // "k=v&k=v" as parsed, in key order
        httplib::Headers headers;
        std::string header(const std::string &name) const;
    };

    LocalServer();
    ~LocalServer();
    LocalServer(const LocalServer &) = delete;
    LocalServer &operator=(const LocalServer &) = delete;

    // A fixed body for GET path.
    void page(const std::string &path, std::string body, std::string mime = "text/html; charset=utf-8",
              Times times = Times::Any);
    // Any method on path; handlers run on the server's threads.
    void handle(const std::string &path, Handler handler, Times times = Times::Any);
    // Asked for on purpose, and not there: 404.
    void missing(const std::string &path, Times times = Times::Any);
    // A 302 to `to`.
    void redirect(const std::string &path, const std::string &to, Times times = Times::Any);
    // Requests for path must carry these headers; one without them is answered 400 and
    // counts as unexpected.
    void requireHeaders(const std::string &path, httplib::Headers headers);
    // Asked for on the client's own (a browser's favicon): 404, not a failure.
    void ignore(const std::string &path);

    int port() const { return m_port; }
    QString origin() const;
    QString url(const std::string &path) const;
    QString url(const QString &path) const { return origin() + path; }
    QString url(const char *path) const { return url(std::string(path)); }
    std::string stdUrl(const std::string &path) const;

    std::vector<Seen> requests() const;
    std::vector<std::string> paths() const;
    int count(const std::string &path) const;
    std::vector<std::string> unexpected() const;
    // Stops listening; waits for the requests in flight. The destructor checks afterwards.
    void stop();

private:
    struct Route {
        Handler handler;
        Times times = Times::Any;
        httplib::Headers required;
    };
    void dispatch(const httplib::Request &req, httplib::Response &res);

    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::map<std::string, Route> m_routes;
    std::vector<std::string> m_ignored;
    std::vector<Seen> m_seen;
    std::vector<std::string> m_unexpected;
};

// Response bodies that stand in for servers and networks in trouble. Each streams `body`
// (which must outlive the response) in 4 KiB pieces with a Content-Length, so a Range
// request gets 206 and its part.
void SendWhole(const std::string &body, httplib::Response &res);
// Drops the connection once `count` bytes of this response are out.
void SendThenDrop(const std::string &body, std::size_t count, httplib::Response &res);
// No Content-Length: chunked transfer.
void SendChunked(const std::string &body, httplib::Response &res);
// Answers a Range request with the whole resource, as a server without ranges does.
void IgnoreRange(const httplib::Request &req);

// A port on 127.0.0.1 that was free a moment ago and has no listener now: connections
// are refused.
int DeadPort();

} // namespace kestro::test
