#pragma once
// A real HTTP server on 127.0.0.1 for the hosting tests. Routes are added before start();
// a request for any other path is answered 404 and remembered, so a test can assert that
// nothing unexpected was asked for.

#include <httplib.h>

#include <QString>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TestServer {
public:
    TestServer()
    {
        m_server.set_error_handler([this](const httplib::Request &req, httplib::Response &res) {
            if (res.status == 404) {
                std::lock_guard lock(m_mutex);
                m_unexpected.push_back(req.path);
            }
        });
    }
    ~TestServer() { stop(); }

    void Page(const std::string &path, const std::string &body, const std::string &type = "text/html; charset=utf-8")
    {
        m_server.Get(path,
                     [body, type](const httplib::Request &, httplib::Response &res) { res.set_content(body, type); });
    }
    httplib::Server &raw() { return m_server; }

    void start()
    {
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running())
            std::this_thread::yield();
    }
    void stop()
    {
        if (m_thread.joinable()) {
            m_server.stop();
            m_thread.join();
        }
    }
    int port() const { return m_port; }
    QString url(const std::string &path) const
    {
        return QString("http://127.0.0.1:%1%2").arg(m_port).arg(QString::fromStdString(path));
    }
    std::vector<std::string> unexpected()
    {
        std::lock_guard lock(m_mutex);
        return m_unexpected;
    }

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    std::mutex m_mutex;
    std::vector<std::string> m_unexpected;
};
