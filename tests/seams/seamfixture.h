#pragma once
// Qt-free helpers for the OS seams' contract tests, which are compiled for Linux and,
// with mingw-w64, for Windows (run under Wine). One side per OS: seamfixture_linux.cpp,
// seamfixture_windows.cpp. Paths are UTF-8 with '/' separators, as the seams take them.

#include <optional>
#include <string>
#include <vector>

namespace kestro::test {

// A fresh folder under the system's temporary folder, removed with all it holds when the
// object goes.
class SeamTempDir final {
public:
    SeamTempDir();
    ~SeamTempDir();
    SeamTempDir(const SeamTempDir &) = delete;
    SeamTempDir &operator=(const SeamTempDir &) = delete;
    const std::string &path() const { return m_path; }
    std::string path(const std::string &relative) const { return m_path + "/" + relative; }

private:
    std::string m_path;
};

// Writes text to path, creating its folders.
void WriteText(const std::string &path, const std::string &text);
// The file's bytes; nullopt when it cannot be read.
std::optional<std::string> ReadText(const std::string &path);
// True for anything at path, a dangling link included.
bool Exists(const std::string &path);
// Names in folder, sorted.
std::vector<std::string> ListFolder(const std::string &folder);

enum class LinkKind {
    FolderSymlink, // a symbolic link to a folder
    FileSymlink,   // a symbolic link to a file
    Junction,      // a Windows mount point (junction) to a folder
};
// The link kinds this OS has.
std::vector<LinkKind> LinkKinds();
const char *LinkKindName(LinkKind kind);
bool MakeLink(LinkKind kind, const std::string &link, const std::string &target);
// Whether path is a link of any kind, judged without following it.
bool IsLink(const std::string &path);

// Marks a file read-only the way the OS does (no write bit; the read-only attribute).
bool SetReadOnly(const std::string &path, bool readOnly);

// The program that writes the argv it received, one per line, to $KESTRO_ARGV_LOG.
std::string ArgvRecorderPath();
// The program that takes over a handed-down lock file (tests/seams/lockholder.cpp).
std::string LockHolderPath();
void SetEnv(const std::string &name, const std::string &value);
// Waits until the process with this id (started by the seam) has ended.
void WaitForExit(long pid);
// The calling thread's last OS error (errno; GetLastError), its number and text, for a
// failure message.
std::string LastOsError();
// The argv lines a recorder wrote, without the closing mark; empty when incomplete.
std::vector<std::string> RecordedArgv(const std::string &log);

} // namespace kestro::test
