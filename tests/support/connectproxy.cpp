#include "support/connectproxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace {

// Loops over partial sends; MSG_NOSIGNAL turns a closed peer into an error return instead of a
// SIGPIPE that would end the test program. A send of 0 bytes also counts as failure.
bool SendAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

int ConnectLocal(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// Copies bytes both ways until either side closes.
void Relay(int a, int b, const std::atomic<bool> &stop)
{
    // The 200 ms poll timeout lets the loop notice stop; a hang-up or error is passed on to recv,
    // whose 0 or -1 ends the relay for both directions.
    char buf[16384];
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    while (!stop) {
        if (::poll(fds, 2, 200) < 0)
            return;
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
            if (n <= 0 || !SendAll(fds[1 - i].fd, buf, static_cast<size_t>(n)))
                return;
        }
    }
}

// "127.0.0.1:8443" → 8443; 0 for any other host.
int LocalPort(const std::string &hostPort)
{
    const std::string prefix = "127.0.0.1:";
    if (hostPort.rfind(prefix, 0) != 0)
        return 0;
    return std::atoi(hostPort.c_str() + prefix.size());
}

} // namespace

ConnectProxy::ConnectProxy()
{
    // Binding port 0 lets the kernel pick a free one, read back with getsockname; on any failure
    // m_listen stays -1, ok() is false and no thread starts.
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(m_listen, 16) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        if (m_listen >= 0)
            ::close(m_listen);
        m_listen = -1;
        return;
    }
    m_port = ntohs(addr.sin_port);
    m_acceptor = std::thread([this] { acceptLoop(); });
}

// The acceptor is joined first, so no connection thread is added while the list is joined below.
ConnectProxy::~ConnectProxy()
{
    m_stop = true;
    if (m_acceptor.joinable())
        m_acceptor.join();
    for (std::thread &t : m_connections)
        t.join();
    if (m_listen >= 0)
        ::close(m_listen);
}

QString ConnectProxy::url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

std::vector<std::string> ConnectProxy::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void ConnectProxy::acceptLoop()
{
    pollfd fd{m_listen, POLLIN, 0};
    while (!m_stop) {
        if (::poll(&fd, 1, 100) <= 0)
            continue;
        const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        // Guards m_connections, which the destructor walks only after this loop has ended.
        std::lock_guard lock(m_mutex);
        m_connections.emplace_back([this, client] {
            serve(client);
            ::close(client);
        });
    }
}

void ConnectProxy::serve(int client)
{
    std::string head;
    char c = 0;
    // Reads one byte at a time so nothing past the blank line is consumed; for CONNECT the
    // client's next bytes stay in the socket for Relay. The head is capped at 64 KiB.
    while (head.size() < 65536 && head.find("\r\n\r\n") == std::string::npos) {
        if (::recv(client, &c, 1, 0) != 1)
            return;
        head += c;
    }
    const std::string first = head.substr(0, head.find("\r\n"));
    {
        std::lock_guard lock(m_mutex);
        // Recorded before parsing, so even a malformed first line shows in requests().
        m_requests.push_back(first);
    }
    const auto sp1 = first.find(' ');
    const auto sp2 = first.rfind(' ');
    if (sp1 == std::string::npos || sp2 <= sp1)
        return;
    const std::string method = first.substr(0, sp1);
    const std::string target = first.substr(sp1 + 1, sp2 - sp1 - 1);

    if (method == "CONNECT") {
        const int upstream = LocalPort(target) ? ConnectLocal(LocalPort(target)) : -1;
        if (upstream < 0) {
            const char refused[] = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
            SendAll(client, refused, sizeof refused - 1);
            return;
        }
        // What real proxies send: a status, a header of their own, a blank line.
        const char established[] = "HTTP/1.1 200 Connection established\r\nProxy-Agent: kestro-test\r\n\r\n";
        if (SendAll(client, established, sizeof established - 1))
            Relay(client, upstream, m_stop);
        ::close(upstream);
        return;
    }
    // Absolute form: forward to the origin with an origin-form request line.
    const std::string scheme = "http://";
    if (target.rfind(scheme, 0) != 0)
        return;
    const auto slash = target.find('/', scheme.size());
    const std::string hostPort = target.substr(scheme.size(), slash - scheme.size());
    const int upstream = LocalPort(hostPort) ? ConnectLocal(LocalPort(hostPort)) : -1;
    if (upstream < 0)
        return;
    const std::string line = method + " " + (slash == std::string::npos ? "/" : target.substr(slash)) +
                             first.substr(sp2) + head.substr(first.size());
    if (SendAll(upstream, line.data(), line.size()))
        Relay(client, upstream, m_stop);
    ::close(upstream);
}
