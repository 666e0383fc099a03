#pragma once
// A real HTTP server on 127.0.0.1 for the start-up tests: fixed pages by path, optional
// handlers for paths that need more, and a record of every request. A path it does not
// know gets 404 and is recorded as unexpected. Handlers run on the server's threads.

#include <httplib.h>

#include <QString>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TestPageServer {
public:
    using Handler = std::function<void(const httplib::Request &, httplib::Response &)>;

    TestPageServer()
    {
        m_server.Get(".*", [this](const httplib::Request &req, httplib::Response &res) {
            Handler handler;
            {
                std::lock_guard lock(m_mutex);
                m_requests.push_back(req.path);
                auto page = m_pages.find(req.path);
                if (page != m_pages.end()) {
                    res.set_content(page->second.first, page->second.second);
                    return;
                }
                auto found = m_handlers.find(req.path);
                if (found == m_handlers.end()) {
                    if (req.path != "/favicon.ico") // the web engine asks on its own
                        m_unexpected.push_back(req.path);
                    res.status = 404;
                    return;
                }
                handler = found->second;
            }
            handler(req, res);
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running())
            std::this_thread::yield();
    }
    ~TestPageServer()
    {
        m_server.stop();
        m_thread.join();
    }
    TestPageServer(const TestPageServer &) = delete;
    TestPageServer &operator=(const TestPageServer &) = delete;

    int port() const { return m_port; }
    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    QString url(const QString &path) const { return origin() + path; }
    // The update base URL that puts the manifest and the server's pages on this server.
    QString baseUrl() const { return origin() + QStringLiteral("/updates/mirelo/"); }

    void page(const std::string &path, std::string body, std::string mime = "text/html; charset=utf-8")
    {
        std::lock_guard lock(m_mutex);
        m_pages[path] = {std::move(body), std::move(mime)};
    }
    void handle(const std::string &path, Handler handler)
    {
        std::lock_guard lock(m_mutex);
        m_handlers[path] = std::move(handler);
    }
    std::vector<std::string> requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    std::vector<std::string> unexpected() const
    {
        std::lock_guard lock(m_mutex);
        return m_unexpected;
    }

private:
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::map<std::string, std::pair<std::string, std::string>> m_pages;
    std::map<std::string, Handler> m_handlers;
    std::vector<std::string> m_requests;
    std::vector<std::string> m_unexpected;
};
