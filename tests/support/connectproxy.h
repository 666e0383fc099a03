#pragma once
// A small HTTP proxy on 127.0.0.1 for tests: "CONNECT host:port" opens a tunnel (answered
// with "200 Connection established" and a header of its own, as real proxies do), and an
// absolute-form request ("GET http://host:port/path") is forwarded. Only 127.0.0.1 is
// reached. It records the first line of every request.
#include <QString>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ConnectProxy final {
public:
    ConnectProxy();
    ~ConnectProxy();
    ConnectProxy(const ConnectProxy &) = delete;
    ConnectProxy &operator=(const ConnectProxy &) = delete;

    bool ok() const { return m_listen >= 0; }
    // "http://127.0.0.1:<port>", the value for http_proxy / https_proxy.
    QString url() const;
    std::vector<std::string> requests() const;

private:
    void acceptLoop();
    void serve(int client);

    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_acceptor;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;
    std::vector<std::thread> m_connections;
};
