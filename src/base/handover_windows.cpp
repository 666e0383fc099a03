/*
 * Windows side of the hand-over pipe between a starting process and the one it starts.
 * CreateHandOverPipe makes a pipe whose two CRT descriptors stay with the starter.
 * HandOverEnvironmentEntry names the writing end's handle number for the child's environment, and
 * the child's TakeHandOver turns that number back into a descriptor. The child sends single bytes
 * with ReportHandOverProgress and ConfirmHandOver. Meanwhile the starter calls PollHandOver, which
 * does not block, to learn whether news came, nothing came yet, or every writer is gone.
 */
#include "base/handover.h"

#include "base/widetext_windows.h"

#include <cstdio>
#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace kestro::os {

namespace {

// A negative descriptor maps straight to INVALID_HANDLE_VALUE, so -1 is never passed to
// _get_osfhandle.
HANDLE HandleOf(int fd)
{
    return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

} // namespace

bool CreateHandOverPipe(int *readEnd, int *writeEnd)
{
    // Not inheritable: the start hands down an inheritable copy of the writing end only.
    HANDLE r = nullptr, w = nullptr;
    if (!::CreatePipe(&r, &w, nullptr, 0))
        return false;
    // _open_osfhandle takes ownership of the handle: once a descriptor exists, _close releases
    // both, so the cleanup below closes each end through whichever form owns it.
    const int rfd = ::_open_osfhandle(reinterpret_cast<intptr_t>(r), _O_RDONLY | _O_BINARY);
    const int wfd = ::_open_osfhandle(reinterpret_cast<intptr_t>(w), _O_WRONLY | _O_BINARY);
    if (rfd < 0 || wfd < 0) {
        if (rfd >= 0)
            ::_close(rfd);
        else
            ::CloseHandle(r);
        if (wfd >= 0)
            ::_close(wfd);
        else
            ::CloseHandle(w);
        return false;
    }
    *readEnd = rfd;
    *writeEnd = wfd;
    return true;
}

HandOverState PollHandOver(int readEnd)
{
    const HANDLE h = HandleOf(readEnd);
    DWORD available = 0;
    // Fails with ERROR_BROKEN_PIPE once every writing end is closed.
    if (!::PeekNamedPipe(h, nullptr, 0, nullptr, &available, nullptr))
        return HandOverState::Gone;
    if (available == 0)
        return HandOverState::Waiting;
    char bytes[64];
    DWORD got = 0;
    // Reading at most what PeekNamedPipe reported keeps ReadFile from blocking; more than 64
    // waiting bytes are left for the next poll.
    if (!::ReadFile(h, bytes, available < sizeof bytes ? available : sizeof bytes, &got, nullptr) || got == 0)
        return HandOverState::Gone;
    return HandOverNews(bytes, static_cast<long>(got));
}

std::string HandOverEnvironmentEntry(int writeEnd)
{
    // The value is the handle the child inherits (SpawnDetached duplicates it inheritable and
    // names that copy); here, the number of this process's handle.
    const HANDLE h = HandleOf(writeEnd);
    // Only a pipe is named, so a closed or unrelated descriptor gives an empty entry.
    if (h == INVALID_HANDLE_VALUE || ::GetFileType(h) != FILE_TYPE_PIPE)
        return {};
    char value[32];
    // The handle's numeric value in decimal: a handle of 0x1A4 is written as 420.
    std::snprintf(value, sizeof value, "%llu", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(h)));
    return std::string(kHandOverVariable) + "=" + value;
}

int TakeHandOver()
{
    wchar_t value[32] = {};
    const DWORD n = ::GetEnvironmentVariableW(L"KESTRO_HANDOVER", value, 32);
    // A value that fits gives its length without the terminator, below 32; a longer one gives the
    // size it needs, so 32 or more means it did not fit.
    if (n == 0 || n >= 32)
        return -1;
    ::SetEnvironmentVariableW(L"KESTRO_HANDOVER", nullptr);
    wchar_t *end = nullptr;
    const unsigned long long number = std::wcstoull(value, &end, 10);
    // The whole text must be decimal digits and nonzero: "420" gives handle 420, while "42x" or
    // "0" is refused.
    if (end == value || *end != L'\0' || number == 0)
        return -1;
    const HANDLE h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(number));
    // Only a pipe's writing end; a process that inherited the variable alone has none there.
    DWORD flags = 0;
    if (!::GetHandleInformation(h, &flags) || ::GetFileType(h) != FILE_TYPE_PIPE)
        return -1;
    ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
    return ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
}

void ReportHandOverProgress(int writeEnd)
{
    if (writeEnd < 0)
        return;
    DWORD written = 0;
    ::WriteFile(HandleOf(writeEnd), &kHandOverProgress, 1, &written, nullptr);
}

void ConfirmHandOver(int writeEnd)
{
    if (writeEnd < 0)
        return;
    DWORD written = 0;
    ::WriteFile(HandleOf(writeEnd), &kHandOverConfirmed, 1, &written, nullptr);
    ::_close(writeEnd);
}

void CloseHandOverEnd(int end)
{
    if (end >= 0)
        ::_close(end);
}

void EndProcess(pid_t pid)
{
    if (pid <= 0)
        return;
    const HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return;
    ::TerminateProcess(process, 1);
    ::CloseHandle(process);
}

} // namespace kestro::os
