/*
 * Linux side of the seam test helpers, using POSIX calls and std::filesystem directly on the
 * '/'-separated UTF-8 paths. SeamTempDir creates a unique folder with mkdtemp and removes it
 * recursively when destroyed. The file helpers read and write bytes unchanged. Links are plain
 * symlinks, so LinkKinds offers no Junction. RecordedArgv reads a recorder's log through ReadText
 * and accepts it only once the end mark is present.
 */
#include "seamfixture.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestro::test {

SeamTempDir::SeamTempDir()
{
    const char *tmp = std::getenv("TMPDIR");
    // Uses $TMPDIR when it is set and non-empty, otherwise /tmp; mkdtemp replaces the six trailing
    // X characters in place.
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/kestro-seam-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    // mkdtemp needs a writable, null-terminated buffer, hence the vector copy; when it fails,
    // m_path is left empty.
    m_path = ::mkdtemp(buf.data()) ? buf.data() : "";
}

SeamTempDir::~SeamTempDir()
{
    std::error_code ec;
    // The error_code overload keeps a missing or partly removed folder from throwing out of the
    // destructor.
    std::filesystem::remove_all(m_path, ec); // removes links, never what they name
}

void WriteText(const std::string &path, const std::string &text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::optional<std::string> ReadText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool Exists(const std::string &path)
{
    struct stat st {};
    // lstat rather than stat, so a dangling link still counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> ListFolder(const std::string &folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    // When the folder cannot be opened, ec is set and the loop yields nothing, so the result is an
    // empty list.
    for (const auto &e : std::filesystem::directory_iterator(folder, ec))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<LinkKind> LinkKinds() { return {LinkKind::FolderSymlink, LinkKind::FileSymlink}; }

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
    // One symlink call serves both the file and the folder kind; Junction is refused without
    // touching the disk.
    return kind != LinkKind::Junction && ::symlink(target.c_str(), link.c_str()) == 0;
}

bool IsLink(const std::string &path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool SetReadOnly(const std::string &path, bool readOnly)
{
    // 0444 drops every write bit; clearing the flag sets 0644 and does not restore the previous
    // mode.
    return ::chmod(path.c_str(), readOnly ? 0444 : 0644) == 0;
}

std::string ArgvRecorderPath() { return KESTRO_ARGV_RECORDER; }

std::string LockHolderPath() { return KESTRO_LOCK_HOLDER; }

void SetEnv(const std::string &name, const std::string &value) { ::setenv(name.c_str(), value.c_str(), 1); }

void WaitForExit(long pid)
{
    // Blocks until the child ends and reaps it; waitpid only waits on children of this process,
    // and the exit status is not used.
    int status = 0;
    ::waitpid(static_cast<pid_t>(pid), &status, 0);
}

std::string LastOsError()
{
    // errno is copied first so that building the message cannot change the value that is reported.
    const int code = errno;
    return "errno " + std::to_string(code) + ": " + std::strerror(code);
}

std::vector<std::string> RecordedArgv(const std::string &log)
{
    std::vector<std::string> lines;
    std::istringstream in(ReadText(log).value_or(""));
    // For example, "a\nb\n--end--\n" gives {"a","b"}, while a log that stops before "--end--", or
    // cannot be read, gives an empty list.
    for (std::string line; std::getline(in, line);) {
        if (line == "--end--")
            return lines;
        lines.push_back(line);
    }
    return {};
}

} // namespace kestro::test
