#include "support/sessionbus.h"

#include "support/tempenv.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

SessionBus::SessionBus()
{
    start(false, 0, 0);
}

SessionBus::SessionBus(uid_t uid, gid_t gid)
{
    start(true, uid, gid);
}

void SessionBus::start(bool switchUser, uid_t uid, gid_t gid)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        m_error = "no pipe for dbus-daemon";
        return;
    }
    // The daemon prints its address on fd 3 and stays in the foreground, so ending it is
    // ending the child.
    char program[] = "dbus-daemon";
    char session[] = "--session";
    char nofork[] = "--nofork";
    char print[] = "--print-address=3";
    char *const argv[] = {program, session, nofork, print, nullptr};
    const pid_t parent = ::getpid();
    m_pid = ::fork();
    if (m_pid == 0) {
        // Only calls that are safe between fork and exec.
        if (switchUser && (::setgroups(1, &gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
            ::_exit(126);
        // A program that dies without its destructors (a sanitizer's report) takes the bus
        // with it: a bus left behind would hold the test runner's output pipe open. Set after
        // the user switch, which clears it.
        if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent)
            ::_exit(126);
        if (::dup2(out[1], 3) < 0)
            ::_exit(126);
        ::execvp(program, argv);
        ::_exit(127);
    }
    ::close(out[1]);
    if (m_pid < 0) {
        ::close(out[0]);
        m_error = "cannot fork for dbus-daemon";
        return;
    }
    // The address is one line, written once the bus listens.
    std::string text;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ScaledMs(20000));
    while (text.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p {out[0], POLLIN, 0};
        if (left <= 0 || (::poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR))
            break;
        char buffer[256];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n > 0)
            text.append(buffer, static_cast<size_t>(n));
    }
    ::close(out[0]);
    const size_t end = text.find('\n');
    if (end == std::string::npos || end == 0) {
        m_error = "dbus-daemon gave no session bus address (scripts/setup installs it)";
        return;
    }
    m_address = text.substr(0, end);
}

SessionBus::~SessionBus()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}
