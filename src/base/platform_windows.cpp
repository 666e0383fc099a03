#include "base/platform.h"

#include "base/handover.h"
#include "base/trim.h"
#include "base/widetext_windows.h"

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <random>
#include <shlobj.h>
#include <vector>

// <windows.h> maps ReplaceFile to ReplaceFileW; the seam's own function is meant here.
#undef ReplaceFile

namespace kestro::os {
namespace {

std::string ShellFolder(int csidl)
{
    PIDLIST_ABSOLUTE items = nullptr;
    if (FAILED(::SHGetSpecialFolderLocation(nullptr, csidl, &items)))
        return {};
    wchar_t buf[MAX_PATH] = {};
    const BOOL ok = ::SHGetPathFromIDListW(items, buf);
    ::CoTaskMemFree(items);
    return ok ? SeamPath(buf) : std::string();
}

std::string LastError(const char *what, const std::string &path)
{
    const DWORD code = ::GetLastError();
    wchar_t *text = nullptr;
    ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::string reason = text ? Trim(Utf8(text)) : std::string();
    ::LocalFree(text);
    if (reason.empty())
        reason = "error " + std::to_string(code);
    return std::string(what) + " " + path + ": " + reason;
}

void SetError(std::string *errorText, std::string text)
{
    if (errorText)
        *errorText = std::move(text);
}

std::wstring FolderOf(const std::wstring &path)
{
    const auto slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash);
}

// A fresh, empty file beside target, so the final move stays on one volume.
bool CreateTempBeside(const std::wstring &target, std::wstring *temp)
{
    wchar_t buf[MAX_PATH + 16] = {};
    if (::GetTempFileNameW(FolderOf(target).c_str(), L"kst", 0, buf) == 0)
        return false;
    *temp = buf;
    return true;
}

bool WriteAll(HANDLE file, const char *data, size_t size)
{
    while (size > 0) {
        DWORD chunk = size > (1u << 20) ? (1u << 20) : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!::WriteFile(file, data, chunk, &written, nullptr) || written == 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

// Flushes and closes the finished temporary file, then moves it over target in one step
// (write-through, so the rename itself reaches the disk). The temp goes on failure.
bool FinishTemp(HANDLE file, const std::wstring &temp, const std::wstring &target, const std::string &targetText,
                std::string *errorText)
{
    bool ok = ::FlushFileBuffers(file) != 0;
    if (!ok)
        SetError(errorText, LastError("cannot flush", Utf8(temp)));
    ::CloseHandle(file);
    if (ok && !::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ok = false;
        SetError(errorText, LastError("cannot move over", targetText));
    }
    if (!ok)
        ::DeleteFileW(temp.c_str());
    return ok;
}

HANDLE OpenTempForWriting(const std::wstring &temp)
{
    return ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Quotes one argument so that CommandLineToArgvW and the C runtime give it back unchanged:
// backslashes only escape when a quotation mark follows them.
void AppendQuoted(std::wstring &line, const std::wstring &arg)
{
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    for (size_t i = 0;; ++i) {
        size_t slashes = 0;
        while (i < arg.size() && arg[i] == L'\\') {
            ++i;
            ++slashes;
        }
        if (i == arg.size()) {
            line.append(slashes * 2, L'\\');
            break;
        }
        if (arg[i] == L'"')
            line.append(slashes * 2 + 1, L'\\');
        else
            line.append(slashes, L'\\');
        line += arg[i];
    }
    line += L'"';
}

} // namespace

std::string DataHome() { return ShellFolder(CSIDL_APPDATA); }

std::string DesktopFolder() { return ShellFolder(CSIDL_DESKTOPDIRECTORY); }

std::string ModulePath()
{
    std::vector<wchar_t> buf(MAX_PATH + 1);
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0)
            return {};
        if (n < buf.size())
            return SeamPath(std::wstring(buf.data(), n));
        buf.resize(buf.size() * 2);
    }
}

namespace {

// The C runtime hands its descriptors to a child through STARTUPINFO's reserved block: a count,
// one flag byte per descriptor, then one handle per descriptor. The child's runtime opens them
// under the same numbers. Only fd is marked open; the standard ones fall back to the console's.
std::vector<BYTE> RuntimeDescriptorBlock(int fd, HANDLE handle)
{
    constexpr BYTE kOpen = 0x01;
    const int count = fd + 1;
    std::vector<BYTE> block(sizeof(int) + count + count * sizeof(HANDLE));
    std::memcpy(block.data(), &count, sizeof count);
    BYTE *flags = block.data() + sizeof(int);
    BYTE *handles = flags + count;
    for (int i = 0; i < count; ++i) {
        const HANDLE h = i == fd ? handle : INVALID_HANDLE_VALUE;
        flags[i] = i == fd ? kOpen : 0;
        std::memcpy(handles + i * sizeof(HANDLE), &h, sizeof h);
    }
    return block;
}

// This process's environment block with entry (NAME=value) in place of any variable of that
// name; Unicode, ending in two NULs.
std::vector<wchar_t> EnvironmentWith(const std::wstring &entry)
{
    const std::wstring prefix = entry.substr(0, entry.find(L'=') + 1);
    std::vector<wchar_t> block;
    wchar_t *strings = ::GetEnvironmentStringsW();
    for (const wchar_t *e = strings; e && *e; e += std::wcslen(e) + 1) {
        if (_wcsnicmp(e, prefix.c_str(), prefix.size()) != 0)
            block.insert(block.end(), e, e + std::wcslen(e) + 1);
    }
    if (strings)
        ::FreeEnvironmentStringsW(strings);
    block.insert(block.end(), entry.begin(), entry.end());
    block.push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

} // namespace

// The child inherits exactly the handles named here (an explicit handle list): inheritFd as the
// same C runtime descriptor, so a launcher that takes over an update finds the lock its starter
// held, and an inheritable copy of the hand-over pipe's writing end, named by a variable.
pid_t SpawnDetached(const std::string &appPath, const std::vector<std::string> &argv, int inheritFd,
                    int handOverFd)
{
    if (appPath.empty())
        return -1;
    std::wstring line;
    for (size_t i = 0; i < argv.size(); ++i) {
        const std::wstring arg = Wide(argv[i]);
        if (i == 0) {
            // The first token ends at the next quotation mark or blank, with no escapes.
            if (arg.find(L'"') != std::wstring::npos)
                return -1;
            line += arg.empty() || arg.find_first_of(L" \t") != std::wstring::npos ? L'"' + arg + L'"' : arg;
            continue;
        }
        line += L' ';
        AppendQuoted(line, arg);
    }
    std::vector<wchar_t> writable(line.begin(), line.end());
    writable.push_back(L'\0');

    const HANDLE self = ::GetCurrentProcess();
    HANDLE lock = inheritFd >= 0 ? reinterpret_cast<HANDLE>(::_get_osfhandle(inheritFd)) : INVALID_HANDLE_VALUE;
    HANDLE handed = nullptr; // the pipe end's inheritable copy, closed again after the start
    if (handOverFd >= 0) {
        const HANDLE end = reinterpret_cast<HANDLE>(::_get_osfhandle(handOverFd));
        if (end == INVALID_HANDLE_VALUE || !::DuplicateHandle(self, end, self, &handed, 0, TRUE, DUPLICATE_SAME_ACCESS))
            return -1;
    }
    std::vector<HANDLE> inherit;
    if (lock != INVALID_HANDLE_VALUE && ::SetHandleInformation(lock, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
        inherit.push_back(lock);
    else
        lock = INVALID_HANDLE_VALUE;
    if (handed)
        inherit.push_back(handed);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // Its own process group: a console break sent to this process never reaches the child.
    DWORD flags = CREATE_NEW_PROCESS_GROUP | EXTENDED_STARTUPINFO_PRESENT;
    std::vector<BYTE> attributes;
    std::vector<BYTE> descriptors;
    std::vector<wchar_t> environment;
    bool ready = true;
    if (!inherit.empty()) {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        attributes.resize(size);
        startup.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
        ready = ::InitializeProcThreadAttributeList(startup.lpAttributeList, 1, 0, &size) &&
                ::UpdateProcThreadAttribute(startup.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                            inherit.data(), inherit.size() * sizeof(HANDLE), nullptr, nullptr);
        if (!ready)
            startup.lpAttributeList = nullptr;
    }
    if (lock != INVALID_HANDLE_VALUE) {
        descriptors = RuntimeDescriptorBlock(inheritFd, lock);
        startup.StartupInfo.cbReserved2 = static_cast<WORD>(descriptors.size());
        startup.StartupInfo.lpReserved2 = descriptors.data();
    }
    if (handed) {
        environment = EnvironmentWith(
            L"KESTRO_HANDOVER=" + std::to_wstring(static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(handed))));
        flags |= CREATE_UNICODE_ENVIRONMENT;
    }
    const BOOL started = ready && ::CreateProcessW(NativePath(appPath).c_str(), writable.data(), nullptr, nullptr,
                                                   !inherit.empty(), flags, handed ? environment.data() : nullptr,
                                                   nullptr, &startup.StartupInfo, &info);
    // Inheritable only for this start: later children get nothing of it.
    if (lock != INVALID_HANDLE_VALUE)
        ::SetHandleInformation(lock, HANDLE_FLAG_INHERIT, 0);
    if (startup.lpAttributeList)
        ::DeleteProcThreadAttributeList(startup.lpAttributeList);
    if (handed)
        ::CloseHandle(handed);
    if (!started)
        return -1;
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return static_cast<pid_t>(info.dwProcessId);
}

pid_t SpawnVerifiedDetached(const std::string &path, const std::vector<std::string> &argv,
                            const std::function<bool(const ReadChunk &read)> &verify, int inheritFd,
                            int handOverFd)
{
    // Readers only, while the handle is held: nothing can change, replace or delete the
    // file between the check and the start (the start's own open is a reader too).
    const HANDLE file = ::CreateFileW(NativePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return kSpawnRefused;
    const ReadChunk read = [file](char *buffer, std::size_t size) -> long {
        DWORD n = 0;
        const DWORD want = static_cast<DWORD>(size > (1u << 30) ? (1u << 30) : size);
        return ::ReadFile(file, buffer, want, &n, nullptr) ? static_cast<long>(n) : -1;
    };
    const bool accepted = ::GetFileType(file) == FILE_TYPE_DISK && verify(read);
    const pid_t pid = accepted ? SpawnDetached(path, argv, inheritFd, handOverFd) : kSpawnRefused;
    ::CloseHandle(file);
    return pid;
}

std::string InstalledPath()
{
    HKEY key = nullptr;
    // Read access only: the launcher never writes this value.
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\zavex", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    wchar_t buf[MAX_PATH] = {};
    DWORD type = 0;
    DWORD size = sizeof buf;
    const LONG rc = ::RegQueryValueExW(key, L"MRClient", nullptr, &type, reinterpret_cast<BYTE *>(buf), &size);
    ::RegCloseKey(key);
    const size_t chars = size / sizeof(wchar_t);
    // A whole number of characters, zero-terminated within the buffer, of a string type.
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ) || size % sizeof(wchar_t) != 0 ||
        chars == 0 || buf[chars - 1] != L'\0')
        return {};
    return SeamPath(buf);
}

bool RecordInstalledPath(const std::string &path, std::string *errorText)
{
    HKEY key = nullptr;
    LONG rc = ::RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\zavex", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                                nullptr);
    if (rc == ERROR_SUCCESS) {
        const std::wstring value = NativePath(path);
        // REG_SZ with its terminating zero, as InstalledPath expects.
        rc = ::RegSetValueExW(key, L"MRClient", 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                              static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        ::RegCloseKey(key);
    }
    if (rc != ERROR_SUCCESS) {
        SetError(errorText, "cannot write HKCU\\Software\\zavex MRClient (error " + std::to_string(rc) + ")");
        return false;
    }
    return true;
}

bool ReplaceFile(const std::string &source, const std::string &target, std::string *errorText,
                 const std::function<void(std::uint64_t copied, std::uint64_t total)> &copied)
{
    const std::wstring src = NativePath(source);
    const std::wstring dst = NativePath(target);
    const DWORD targetAttrs = ::GetFileAttributesW(dst.c_str());
    if (targetAttrs != INVALID_FILE_ATTRIBUTES && (targetAttrs & FILE_ATTRIBUTE_READONLY)) {
        SetError(errorText, "target is read-only: " + target);
        return false;
    }
    const HANDLE in = ::CreateFileW(src.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (in == INVALID_HANDLE_VALUE) {
        SetError(errorText, LastError("cannot open", source));
        return false;
    }
    std::wstring temp;
    HANDLE out = INVALID_HANDLE_VALUE;
    if (CreateTempBeside(dst, &temp))
        out = OpenTempForWriting(temp);
    if (out == INVALID_HANDLE_VALUE) {
        SetError(errorText, LastError("cannot create a file beside", target));
        if (!temp.empty())
            ::DeleteFileW(temp.c_str());
        ::CloseHandle(in);
        return false;
    }
    std::vector<char> buf(1 << 16);
    bool ok = true;
    LARGE_INTEGER total{};
    ::GetFileSizeEx(in, &total);
    std::uint64_t done = 0;
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(in, buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr) ||
            (n > 0 && !WriteAll(out, buf.data(), n))) {
            ok = false;
            SetError(errorText, LastError("cannot copy to", Utf8(temp)));
            break;
        }
        if (n == 0)
            break;
        done += n;
        if (copied)
            copied(done, static_cast<std::uint64_t>(total.QuadPart));
    }
    ::CloseHandle(in);
    if (!ok) {
        ::CloseHandle(out);
        ::DeleteFileW(temp.c_str());
        return false;
    }
    // The new file keeps the old one's attributes (hidden, archive, ...).
    if (targetAttrs != INVALID_FILE_ATTRIBUTES)
        ::SetFileAttributesW(temp.c_str(), targetAttrs & ~FILE_ATTRIBUTE_DIRECTORY);
    return FinishTemp(out, temp, dst, target, errorText);
}

// The process heap already hands large blocks to VirtualAlloc and frees them back.
void ReturnLargeFreesToSystem() {}

std::string RunningImagePath() { return ModulePath(); }

// Windows keeps a running program's file from being replaced.
bool RunningImageReplaced() { return false; }

int OpenLockFile(const std::string &path)
{
    int fd = -1;
    if (::_wsopen_s(&fd, NativePath(path).c_str(), _O_RDWR | _O_CREAT | _O_NOINHERIT | _O_BINARY, _SH_DENYNO,
                    _S_IREAD | _S_IWRITE) != 0)
        return -1;
    return fd;
}

namespace {

// A byte-range lock belongs to the process that took it, not to the handle's other holders: a
// launcher handed the lock file cannot hold the starter's lock, only take it once the starter
// has let go. So the lock is byte 0, and byte 1 is a gate that anyone taking byte 0 passes:
// the successor holds the gate while it waits, so nobody else slips in between.
constexpr DWORD kHeldByte = 0;
constexpr DWORD kGateByte = 1;

bool LockByte(HANDLE file, DWORD offset)
{
    OVERLAPPED at{};
    at.Offset = offset;
    return ::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
}

void UnlockByte(HANDLE file, DWORD offset)
{
    OVERLAPPED at{};
    at.Offset = offset;
    ::UnlockFileEx(file, 0, 1, 0, &at);
}

// Same file (volume and index) as the one at path.
bool SameFile(HANDLE handle, const BY_HANDLE_FILE_INFORMATION &want)
{
    BY_HANDLE_FILE_INFORMATION info{};
    return ::GetFileType(handle) == FILE_TYPE_DISK && ::GetFileInformationByHandle(handle, &info) &&
           info.dwVolumeSerialNumber == want.dwVolumeSerialNumber && info.nFileIndexHigh == want.nFileIndexHigh &&
           info.nFileIndexLow == want.nFileIndexLow;
}

} // namespace

bool TryLockFile(int fd)
{
    const HANDLE file = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (file == INVALID_HANDLE_VALUE || !LockByte(file, kGateByte))
        return false;
    const bool held = LockByte(file, kHeldByte);
    UnlockByte(file, kGateByte);
    return held;
}

void CloseLockFile(int fd)
{
    // A handle another process still shares keeps its file open; the lock is let go explicitly.
    const HANDLE file = fd >= 0 ? reinterpret_cast<HANDLE>(::_get_osfhandle(fd)) : INVALID_HANDLE_VALUE;
    if (file != INVALID_HANDLE_VALUE)
        UnlockByte(file, kHeldByte);
    CloseFile(fd);
}

bool AdoptLockFile(int fd, int waitMs)
{
    const HANDLE file = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(waitMs);
    bool gate = false;
    bool held = false;
    while (!held) {
        gate = gate || LockByte(file, kGateByte);
        held = gate && LockByte(file, kHeldByte);
        if (held || ::GetTickCount64() >= deadline)
            break;
        ::Sleep(50);
    }
    if (gate)
        UnlockByte(file, kGateByte);
    return held;
}

int FindInheritedFile(const std::string &path)
{
    const HANDLE probe = ::CreateFileW(NativePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE)
        return -1;
    BY_HANDLE_FILE_INFORMATION want{};
    const bool known = ::GetFileInformationByHandle(probe, &want);
    ::CloseHandle(probe);
    if (!known)
        return -1;
    // The runtime opened what the starter handed down (see RuntimeDescriptorBlock) under
    // the starter's numbers; the standard three are never it.
    for (int fd = 3; fd < 256; ++fd) {
        const intptr_t os = ::_get_osfhandle(fd);
        if (os == -1 || os == -2)
            continue;
        const HANDLE handle = reinterpret_cast<HANDLE>(os);
        if (SameFile(handle, want)) {
            ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
            return fd;
        }
    }
    return -1;
}

void CloseFile(int fd)
{
    if (fd >= 0)
        ::_close(fd);
}

int CreateTempBeside(const std::string &target, std::string *tempPath)
{
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    const std::string name = target.substr(target.find_last_of("/\\") + 1);
    const std::string folder = target.substr(0, target.size() - name.size());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = folder + "." + name + ".";
        for (int i = 0; i < 6; ++i)
            candidate += kChars[random() % (sizeof kChars - 1)];
        const HANDLE file = ::CreateFileW(NativePath(candidate).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            if (::GetLastError() == ERROR_FILE_EXISTS)
                continue;
            return -1;
        }
        const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR | _O_BINARY);
        if (fd < 0) {
            ::CloseHandle(file);
            return -1;
        }
        *tempPath = candidate;
        return fd;
    }
    return -1;
}

bool RenameOver(const std::string &from, const std::string &to, std::string *errorText)
{
    if (!::MoveFileExW(NativePath(from).c_str(), NativePath(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        SetError(errorText, LastError("cannot rename over", to));
        return false;
    }
    return true;
}

bool CreateNewFile(const std::string &path, const std::string &content, unsigned, std::string *errorText)
{
    const std::wstring native = NativePath(path);
    const HANDLE file =
        ::CreateFileW(native.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        SetError(errorText, LastError("cannot create", path));
        return false;
    }
    const bool ok = WriteAll(file, content.data(), content.size()) && ::FlushFileBuffers(file);
    ::CloseHandle(file);
    if (!ok) {
        SetError(errorText, LastError("cannot write", path));
        ::DeleteFileW(native.c_str());
    }
    return ok;
}

} // namespace kestro::os
