#pragma once
// OS seam: neutral types only (UTF-8 std::string, no Qt), one implementation per OS
// (platform_linux.cpp, platform_windows.cpp). Nothing in this header throws.

#include <cstddef>
#include <cstdint>
#include <functional>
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
// Full path of the running executable (still its path after an update replaced the file
// there); empty on failure.
std::string ModulePath();

// Starts appPath with argv exactly as given (argv[0] need not be the program name),
// in its own session, without waiting. Returns the child's pid, or -1 when the program
// could not be started (missing, not executable, on a noexec mount, busy being written).
// inheritFd, when not -1, is handed to the child under the same number; every other
// descriptor this process opened close-on-exec stays behind. handOverFd, when not -1, is the
// writing end of a hand-over pipe (base/handover.h), handed down with the variable naming it.
pid_t SpawnDetached(const std::string &appPath, const std::vector<std::string> &argv, int inheritFd = -1,
                    int handOverFd = -1);
// Reads the next bytes of an open file into buffer: their number, 0 at the end, -1 on error.
using ReadChunk = std::function<long(char *buffer, std::size_t size)>;
inline constexpr pid_t kSpawnRefused = -2;
// Like SpawnDetached for the regular file at path, but only when verify, reading the file
// through the very handle the start then uses, accepts its bytes: what runs is exactly what
// was read (Linux: fexecve on that descriptor; Windows: the handle denies writers and
// deletion until the process has started). Returns the pid, -1 when the start failed, or
// kSpawnRefused when the file could not be opened or read or verify refused it. inheritFd
// and handOverFd as for SpawnDetached.
pid_t SpawnVerifiedDetached(const std::string &path, const std::vector<std::string> &argv,
                            const std::function<bool(const ReadChunk &read)> &verify, int inheritFd = -1,
                            int handOverFd = -1);

// Makes the allocator give large freed blocks back to the system at once. By default
// glibc raises its mmap threshold after the first large free, so later large blocks (the
// engine's textures, downloads) stay in the heap after they are freed. Call first in main.
void ReturnLargeFreesToSystem();

// The running program's own image, readable even after its path was replaced.
std::string RunningImagePath();
// Whether the file at the running program's path has been replaced since it started.
bool RunningImageReplaced();

// An advisory lock on a file (flock), held through an open descriptor; the kernel drops
// it when the last descriptor of that open file is closed, also when the process is killed.
// Opens (creating it, mode 0600) the lock file; -1 on failure. Close-on-exec.
int OpenLockFile(const std::string &path);
// Takes the exclusive lock without waiting; false when another holder has it.
bool TryLockFile(int fd);
// Lets go of this process's own hold on a lock file and closes fd. A lock handed down to a
// started process stays with it (Linux: the child's descriptor keeps the shared lock;
// Windows: the hold released is this process's alone).
void CloseLockFile(int fd);
// A descriptor this process inherited that refers to the file at path, or -1. It is made
// close-on-exec, so it goes no further than this process.
int FindInheritedFile(const std::string &path);
// Takes over, on an inherited descriptor, the lock the starting process holds: at once on
// Linux (both share one open file and its lock); on Windows, where the starter's lock is its
// own, once the starter has let go, waiting up to waitMs, while nobody else can take it
// meanwhile. False when the lock is not held then.
bool AdoptLockFile(int fd, int waitMs);
void CloseFile(int fd);

// Creates a fresh file with a unique name beside target (mode 0600, close-on-exec) and
// gives its path; -1 on failure. Its name is "." + target's name + "." + six characters,
// the pattern the update lock recognises when it cleans up.
int CreateTempBeside(const std::string &target, std::string *tempPath);
// Renames from over to and makes the rename durable (the folder is synced).
bool RenameOver(const std::string &from, const std::string &to, std::string *errorText = nullptr);
// Creates path with content and mode; fails when anything exists at path already (also a
// file created a moment ago by someone else). A failed write leaves no file.
bool CreateNewFile(const std::string &path, const std::string &content, unsigned mode,
                   std::string *errorText = nullptr);

// The installed executable's path as the installer recorded it, read only: key MRClient of
// [General] in $XDG_CONFIG_HOME/zavex.conf (read as written: a comma is part of the path)
// on Linux, HKCU\Software\zavex value MRClient on Windows; empty when nothing is recorded.
std::string InstalledPath();
// Records path where InstalledPath reads it. Only the packaged seed, installing the launcher
// for its user, writes it; the launcher itself never does. On Linux the rest of zavex.conf
// is kept and the file is replaced whole (written beside it and renamed); a path that holds
// a line break is refused. On failure errorText says why.
bool RecordInstalledPath(const std::string &path, std::string *errorText = nullptr);

// Copies source into a temporary file in target's folder, flushes it and renames it over
// target, so target is always either the old or the whole new file; the rename is made
// durable. The result keeps target's permission bits (source's when target is new). A
// target without any write permission bit counts as read-only and is not replaced. On
// failure errorText says why. copied, when set, is told the bytes copied so far and the total.
bool ReplaceFile(const std::string &source, const std::string &target, std::string *errorText = nullptr,
                 const std::function<void(std::uint64_t copied, std::uint64_t total)> &copied = {});

} // namespace kestro::os
