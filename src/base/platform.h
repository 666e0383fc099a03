#pragma once
// OS seam: neutral types only (UTF-8 std::string, no Qt), one implementation per OS
// (platform_linux.cpp here). Nothing in this header throws.

#include <cstddef>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kestro::os {

// The user's data home ($XDG_DATA_HOME, else ~/.local/share), no trailing separator;
// empty when neither it nor HOME is known.
std::string DataHome();
// $XDG_CONFIG_HOME, else ~/.config; no trailing separator.
std::string ConfigHome();
// The XDG desktop folder (XDG_DESKTOP_DIR of user-dirs.dirs, else ~/Desktop), no
// trailing separator; empty when HOME is unknown.
std::string DesktopFolder();
// Full path of the running executable; empty on failure.
std::string ModulePath();

bool PathExists(const std::string &path);
bool IsDirectory(const std::string &path);
// Creates one folder (mode 0755); false when it cannot be created.
bool CreateOneDirectory(const std::string &path);

// Starts appPath with argv exactly as given (argv[0] need not be the program name),
// in its own session, without waiting. Returns the child's pid, or -1.
pid_t SpawnDetached(const std::string &appPath, const std::vector<std::string> &argv);
// Reads the next bytes of an open file into buffer: their number, 0 at the end, -1 on error.
using ReadChunk = std::function<long(char *buffer, std::size_t size)>;
inline constexpr pid_t kSpawnRefused = -2;
// Like SpawnDetached for the regular file at path, but only when verify, reading the file
// through the very handle the start then uses, accepts its bytes: what runs is exactly what
// was read (Linux: fexecve on that descriptor; Windows: the handle denies writers and
// deletion until the process has started). Returns the pid, -1 when the start failed, or
// kSpawnRefused when the file could not be opened or read or verify refused it.
pid_t SpawnVerifiedDetached(const std::string &path, const std::vector<std::string> &argv,
                            const std::function<bool(const ReadChunk &read)> &verify);

// Value of key in [section] of a QSettings-style INI file; empty when absent.
std::string ReadIniValue(const std::string &file, const std::string &section, const std::string &key);

// The installed launcher's path as its installer recorded it, read only: MRClient in
// [General] of ConfigHome()/zavex.conf on Linux, HKCU\Software\zavex value MRClient on
// Windows. Empty when absent or unreadable.
std::string ReadInstalledPath();

// Copies source into a temporary file in target's folder, flushes it and renames it over
// target, so target is always either the old or the whole new file. The result keeps
// target's permission bits (source's when target is new). A target without any write
// permission bit counts as read-only and is not replaced. On failure errorText says why.
bool ReplaceFile(const std::string &source, const std::string &target, std::string *errorText = nullptr);

// Writes content to path through a temporary file and a rename, with the given mode.
bool WriteFileAtomically(const std::string &path, const std::string &content, unsigned mode,
                         std::string *errorText = nullptr);

} // namespace kestro::os
