#include "base/handover.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestro::os {

bool CreateHandOverPipe(int *readEnd, int *writeEnd)
{
    // A connected socket pair rather than a pipe: its byte can be sent without SIGPIPE when
    // the starter is gone already, and its end shows the same way.
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return false;
    *readEnd = ends[0];
    *writeEnd = ends[1];
    return true;
}

HandOverState PollHandOver(int readEnd)
{
    pollfd p{readEnd, POLLIN, 0};
    int n;
    do {
        n = ::poll(&p, 1, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0)
        return n == 0 ? HandOverState::Waiting : HandOverState::Gone;
    char bytes[64];
    ssize_t got;
    do {
        got = ::read(readEnd, bytes, sizeof bytes);
    } while (got < 0 && errno == EINTR);
    // The end of the pipe (every writer closed) or an error: gone.
    return got > 0 ? HandOverNews(bytes, got) : HandOverState::Gone;
}

std::string HandOverEnvironmentEntry(int writeEnd)
{
    struct stat st {};
    if (writeEnd < 0 || ::fstat(writeEnd, &st) != 0 || !S_ISSOCK(st.st_mode))
        return {};
    char value[96];
    std::snprintf(value, sizeof value, "%d:%ju:%ju", writeEnd, static_cast<std::uintmax_t>(st.st_dev),
                  static_cast<std::uintmax_t>(st.st_ino));
    return std::string(kHandOverVariable) + "=" + value;
}

int TakeHandOver()
{
    const char *value = std::getenv(kHandOverVariable);
    if (!value)
        return -1;
    int fd = -1;
    std::uintmax_t dev = 0, ino = 0;
    const bool parsed = std::sscanf(value, "%d:%ju:%ju", &fd, &dev, &ino) == 3;
    ::unsetenv(kHandOverVariable);
    struct stat st {};
    // Only the very pipe the starter named: a process that inherited the variable but not the
    // descriptor finds another file, or none, under that number.
    if (!parsed || fd < 0 || ::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode) ||
        static_cast<std::uintmax_t>(st.st_dev) != dev || static_cast<std::uintmax_t>(st.st_ino) != ino)
        return -1;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

namespace {

void SendByte(int writeEnd, char byte)
{
    ssize_t n;
    do {
        n = ::send(writeEnd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
}

} // namespace

void ReportHandOverProgress(int writeEnd)
{
    if (writeEnd >= 0)
        SendByte(writeEnd, kHandOverProgress);
}

void ConfirmHandOver(int writeEnd)
{
    if (writeEnd < 0)
        return;
    SendByte(writeEnd, kHandOverConfirmed);
    ::close(writeEnd);
}

void CloseHandOverEnd(int end)
{
    if (end >= 0)
        ::close(end);
}

void EndProcess(pid_t pid)
{
    if (pid > 0)
        ::kill(pid, SIGKILL);
}

} // namespace kestro::os
