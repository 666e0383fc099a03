#pragma once
#include <string>
#include <sys/types.h>

// A private session bus for the programs under test, as a desktop session gives its own.
// Without one, the D-Bus library starts dbus-launch itself, forking the program from its
// D-Bus thread; under AddressSanitizer that child can spin for ever on an allocator lock
// another thread held at the fork, and the program waits on it. A private bus also keeps
// the tests off a developer's own desktop.
class SessionBus {
public:
    // The daemon runs as uid and gid when given (the end-to-end player), else as this
    // process's user.
    SessionBus();
    SessionBus(uid_t uid, gid_t gid);
    ~SessionBus();
    SessionBus(const SessionBus &) = delete;
    SessionBus &operator=(const SessionBus &) = delete;

    // The value for DBUS_SESSION_BUS_ADDRESS; empty when the daemon did not start.
    const std::string &address() const { return m_address; }
    // Why it did not start.
    const std::string &error() const { return m_error; }

private:
    void start(bool switchUser, uid_t uid, gid_t gid);
    pid_t m_pid = -1;
    std::string m_address;
    std::string m_error;
};
