#pragma once
// OS seam: neutral types only (UTF-8 std::string, no Qt), one implementation per OS
// (platform_linux.cpp, platform_windows.cpp). Nothing in this header throws.

#include <string>
#include <sys/types.h>
#include <vector>

namespace kestro::os {

// The user's data home ($XDG_DATA_HOME, else ~/.local/share), no trailing separator;
// empty when neither it nor HOME is known.
std::string DataHome();
// The XDG desktop folder (XDG_DESKTOP_DIR of user-dirs.dirs, else ~/Desktop), no
// trailing separator; empty when HOME is unknown.
std::string DesktopFolder();
// Full path of the running executable; empty on failure.
std::string ModulePath();

// Starts appPath with argv exactly as given (argv[0] need not be the program name),
// in its own session, without waiting. Returns the child's pid, or -1.
pid_t SpawnDetached(const std::string &appPath, const std::vector<std::string> &argv);

// The installed executable's path as the installer recorded it, read only: key MRClient of
// [General] in $XDG_CONFIG_HOME/zavex.conf (read as written: a comma is part of the path)
// on Linux, HKCU\Software\zavex value MRClient on Windows; empty when nothing is recorded.
std::string InstalledPath();

// Copies source into a temporary file in target's folder, flushes it and renames it over
// target, so target is always either the old or the whole new file. The result keeps
// target's permission bits (source's when target is new). A target without any write
// permission bit counts as read-only and is not replaced. On failure errorText says why.
bool ReplaceFile(const std::string &source, const std::string &target, std::string *errorText = nullptr);

} // namespace kestro::os
