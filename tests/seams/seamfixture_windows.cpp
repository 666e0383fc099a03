/*
 * Windows side of the same helpers, built with mingw-w64 and run under Wine. Incoming UTF-8 paths
 * pass through NativePath before reaching the wide Win32 calls, and SeamPath converts native paths
 * back for anything returned to the tests. Windows has no call that creates a junction, so
 * MakeJunction fills a mount-point reparse buffer by hand and applies it with DeviceIoControl.
 * MakeLink then confirms that something really exists at the link. The helper programs are located
 * beside the running test executable.
 */
#include "seamfixture.h"

#include "base/widetext_windows.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <winioctl.h>

namespace kestro::test {

using kestro::os::NativePath;
using kestro::os::SeamPath;
using kestro::os::Wide;

namespace {

// The mount-point layout of REPARSE_DATA_BUFFER, which mingw's headers leave to the DDK.
struct MountPointReparse {
    // dataLength counts the bytes after the 8-byte header made of tag, dataLength and reserved;
    // the offsets and lengths below are byte counts within path.
    DWORD tag;
    WORD dataLength;
    WORD reserved;
    WORD substituteOffset;
    WORD substituteLength;
    WORD printOffset;
    WORD printLength;
    // Variable-length tail: the buffer is allocated larger than the struct so both names fit here.
    wchar_t path[1];
};

bool MakeJunction(const std::wstring &link, const std::wstring &target)
{
    // A junction must start as an empty folder; if a later step fails, MakeLink removes that
    // folder again.
    if (!::CreateDirectoryW(link.c_str(), nullptr))
        return false;
    // FILE_FLAG_BACKUP_SEMANTICS allows a folder to be opened, and FILE_FLAG_OPEN_REPARSE_POINT
    // opens the folder itself; write access is needed to set the reparse data.
    const HANDLE h = ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const std::wstring substitute = L"\\??\\" + target;
    // Room for the substitute name and the print name, each followed by one null wchar_t.
    std::vector<char> buf(sizeof(MountPointReparse) + (substitute.size() + target.size() + 2) * sizeof(wchar_t));
    auto *r = reinterpret_cast<MountPointReparse *>(buf.data());
    r->tag = IO_REPARSE_TAG_MOUNT_POINT;
    r->substituteOffset = 0;
    r->substituteLength = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
    // The print name starts right after the substitute name and its null.
    r->printOffset = static_cast<WORD>(r->substituteLength + sizeof(wchar_t));
    r->printLength = static_cast<WORD>(target.size() * sizeof(wchar_t));
    std::copy(substitute.begin(), substitute.end(), r->path);
    std::copy(target.begin(), target.end(), r->path + substitute.size() + 1);
    // The 4 WORDs are the offset and length fields. For target "C:\t" (4 chars): the substitute is
    // 16 bytes, printOffset is 18, printLength is 8, so dataLength = 8 + 18 + 8 + 2 = 36.
    r->dataLength = static_cast<WORD>(4 * sizeof(WORD) + r->printOffset + r->printLength + sizeof(wchar_t));
    DWORD returned = 0;
    // The input size adds back the 8-byte header that dataLength leaves out.
    const BOOL ok = ::DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, r, 8 + r->dataLength, nullptr, 0, &returned, nullptr);
    ::CloseHandle(h);
    return ok != 0;
}

} // namespace

SeamTempDir::SeamTempDir()
{
    wchar_t base[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, base);
    // Candidate names are tried in sequence from the tick count until CreateDirectoryW succeeds on
    // one that does not exist yet.
    for (unsigned n = ::GetTickCount();; ++n) {
        const std::wstring candidate = std::wstring(base) + L"kestro-seam-" + std::to_wstring(n);
        if (::CreateDirectoryW(candidate.c_str(), nullptr)) {
            // Stored in the '/'-separated UTF-8 form that path(relative) appends to.
            m_path = SeamPath(candidate);
            return;
        }
    }
}

SeamTempDir::~SeamTempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(NativePath(m_path), ec);
}

void WriteText(const std::string &path, const std::string &text)
{
    const std::filesystem::path p(NativePath(path));
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

std::optional<std::string> ReadText(const std::string &path)
{
    std::ifstream in(std::filesystem::path(NativePath(path)), std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool Exists(const std::string &path)
{
    return ::GetFileAttributesW(NativePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::string> ListFolder(const std::string &folder)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAW e{};
    // The "\*" pattern matches every entry; "." and ".." are then dropped to match the Linux
    // listing.
    const HANDLE find = ::FindFirstFileW((NativePath(folder) + L"\\*").c_str(), &e);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::wstring n = e.cFileName;
        if (n != L"." && n != L"..")
            names.push_back(kestro::os::Utf8(n));
    } while (::FindNextFileW(find, &e));
    ::FindClose(find);
    // Sorted by UTF-8 byte order, the same order the Linux side uses.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<LinkKind> LinkKinds() { return {LinkKind::FolderSymlink, LinkKind::FileSymlink, LinkKind::Junction}; }

const char *LinkKindName(LinkKind kind)
{
    switch (kind) {
    case LinkKind::FolderSymlink: return "FolderSymlink";
    case LinkKind::FileSymlink: return "FileSymlink";
    case LinkKind::Junction: return "Junction";
    }
    return "?";
}

bool MakeLink(LinkKind kind, const std::string &link, const std::string &target)
{
    // The unprivileged-create flag lets a symlink be made without elevation where the system
    // allows it.
    const std::wstring l = NativePath(link), t = NativePath(target);
    bool made = false;
    switch (kind) {
    case LinkKind::FolderSymlink:
        made = ::CreateSymbolicLinkW(l.c_str(), t.c_str(),
                                     SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
        break;
    case LinkKind::FileSymlink:
        made = ::CreateSymbolicLinkW(l.c_str(), t.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
        break;
    case LinkKind::Junction:
        made = MakeJunction(l, t);
        // A failed junction may leave the empty folder that MakeJunction created, so that folder
        // is removed here.
        if (!made)
            ::RemoveDirectoryW(l.c_str());
        break;
    }
    // Wine 8's CreateSymbolicLinkW returns TRUE and makes nothing.
    return made && ::GetFileAttributesW(l.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsLink(const std::string &path)
{
    const DWORD attrs = ::GetFileAttributesW(NativePath(path).c_str());
    // The attributes are those of the name itself, which carry the reparse-point bit for symlinks
    // and junctions alike.
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool SetReadOnly(const std::string &path, bool readOnly)
{
    const std::wstring p = NativePath(path);
    const DWORD attrs = ::GetFileAttributesW(p.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES)
        return false;
    // Only the read-only bit changes; every other attribute is written back unchanged.
    return ::SetFileAttributesW(p.c_str(), readOnly ? attrs | FILE_ATTRIBUTE_READONLY : attrs & ~FILE_ATTRIBUTE_READONLY);
}

namespace {
// A program built beside the running test.
std::string Beside(const std::string &name)
{
    // For example, a test running as C:/t/seams.exe gives C:/t/argv_recorder.exe; rfind relies on
    // the '/' separators SeamPath produces.
    std::string self = kestro::os::SeamPath([] {
        wchar_t buf[MAX_PATH] = {};
        ::GetModuleFileNameW(nullptr, buf, MAX_PATH);
        return std::wstring(buf);
    }());
    return self.substr(0, self.rfind('/') + 1) + name;
}
} // namespace

std::string ArgvRecorderPath() { return Beside("argv_recorder.exe"); }

std::string LockHolderPath() { return Beside("lock_holder.exe"); }

void SetEnv(const std::string &name, const std::string &value)
{
    ::SetEnvironmentVariableW(Wide(name).c_str(), Wide(value).c_str());
}

void WaitForExit(long pid)
{
    // SYNCHRONIZE is the only access right needed to wait; the wait is capped at 60 seconds.
    const HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!h)
        return; // already gone, and with it every handle: its log is complete
    ::WaitForSingleObject(h, 60000);
    ::CloseHandle(h);
}

std::string LastOsError()
{
    // Read first, because the calls that follow can overwrite the last error.
    const DWORD code = ::GetLastError();
    wchar_t *text = nullptr;
    ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    // FormatMessageW allocates the text; it stays null when no message exists, giving an empty
    // reason.
    const std::string reason = text ? kestro::os::Utf8(text) : std::string();
    ::LocalFree(text);
    return "error " + std::to_string(code) + ": " + reason;
}

std::vector<std::string> RecordedArgv(const std::string &log)
{
    std::vector<std::string> lines;
    std::istringstream in(ReadText(log).value_or(""));
    // Same parsing as the Linux side: the lines before "--end--", or nothing when that mark never
    // arrives.
    for (std::string line; std::getline(in, line);) {
        if (line == "--end--")
            return lines;
        lines.push_back(line);
    }
    return {};
}

} // namespace kestro::test
