/*
 * Implements the Linux side of the platform layer: it finds the config, data and desktop folders
 * from the XDG variables and HOME, replaces files atomically, holds a single-instance lock with
 * flock, and starts detached child processes. Every file update follows one path. CreateTempBeside
 * makes a hidden temporary file beside the target, WriteAll fills it, and FinishTemp sets its
 * mode, fsyncs it, closes it and renames it over the target. RenameOver then syncs the folder so
 * the new name survives a crash. Child starts pass inheritFd and handOverFd by clearing
 * close-on-exec only in the child, and name the hand-over descriptor in the child's environment.
 */
#include "base/platform.h"

#include "base/handover.h"
#include "base/inifile.h"
#include "base/trim.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <malloc.h>
#include <dirent.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; ChildEnvironment copies it, and children are given
// it unchanged when there is no hand-over descriptor.
extern char **environ;

namespace kestro::os {
namespace {

// An unset variable and an empty one both give an empty string, so callers treat them alike.
std::string Env(const char *name)
{
    const char *v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// Empty when HOME is unset or empty, rather than a path under the root such as "/.config".
std::string FromHome(const char *rest)
{
    const std::string home = Env("HOME");
    return home.empty() ? std::string() : home + rest;
}

// Keeps at least one character, so "/" stays "/" while "/home/u//" becomes "/home/u".
std::string StripSlashes(std::string s)
{
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

// Examples: "a/b/c" gives "a/b", "/c" gives "/" (a slash at index 0 keeps length 1), and a bare
// "c" gives ".".
std::string Folder(const std::string &path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

// Reads errno here, so it must run before any other call that could change errno.
std::string SysError(const char *what, const std::string &path)
{
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

// Writes all of data to fd; false on a short or failed write.
bool WriteAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        // An interrupted write is retried; a zero-byte write counts as failure, so the loop cannot
        // spin without progress.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Forwards to CreateTempBeside below; ReplaceFile calls it under this name.
int OpenTempBeside(const std::string &target, std::string *tempPath)
{
    return CreateTempBeside(target, tempPath);
}

// A rename is durable only once the folder that holds the name is on disk.
void SyncFolderOf(const std::string &path)
{
    // Best effort: if the folder cannot be opened or synced, the rename still stands and the
    // caller is not told.
    const int fd = ::open(Folder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// Takes ownership of fd and closes it on every path, and unlinks temp on any failure, so the
// caller must do neither. The first failure's text is kept: a close error overwrites errorText
// only when fchmod and fsync succeeded.
bool FinishTemp(int fd, const std::string &temp, const std::string &target, unsigned mode, std::string *errorText)
{
    // mkostemp creates the file with mode 0600, so the wanted mode is set explicitly before the
    // rename makes the file visible.
    bool ok = ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    if (!ok && errorText)
        *errorText = SysError("cannot finish", temp);
    if (::close(fd) != 0 && ok) {
        ok = false;
        if (errorText)
            *errorText = SysError("cannot close", temp);
    }
    if (ok)
        ok = RenameOver(temp, target, errorText);
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

// A relative XDG_CONFIG_HOME is ignored and HOME/.config is used instead; the result is empty when
// HOME is missing too.
std::string ConfigHome()
{
    const std::string xdg = Env("XDG_CONFIG_HOME");
    if (!xdg.empty() && xdg.front() == '/')
        return StripSlashes(xdg);
    return FromHome("/.config");
}

// The whole file; empty when it cannot be read.
std::string ReadWholeFile(const std::string &file)
{
    std::ifstream in(file, std::ios::binary);
    // A missing file leaves the stream failed, and the iterator range is then empty, so a first
    // save starts from no content.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates path and its missing parents, each with mode.
bool MakeFolders(const std::string &path, mode_t mode)
{
    // The search starts at index 1 so that a leading slash yields no empty first part. For "/a/b"
    // this makes "/a" and then "/a/b", and EEXIST at any level is not a failure.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            return true;
    }
}

} // namespace

int CreateTempBeside(const std::string &target, std::string *tempPath)
{
    // Example: "/etc/x.conf" gives "/etc/.x.conf.XXXXXX", which keeps the later rename on one file
    // system. For a bare name, rfind gives npos, and npos plus one wraps to 0, so "x" becomes
    // "./.x.XXXXXX".
    std::string tmpl = Folder(target) + "/." + target.substr(target.rfind('/') + 1) + ".XXXXXX";
    // mkostemp rewrites the six Xs in place, so it needs a writable, NUL-terminated buffer.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    // O_CLOEXEC keeps the temp descriptor out of children started meanwhile; tempPath is left
    // untouched on failure.
    const int fd = ::mkostemp(buf.data(), O_CLOEXEC);
    if (fd >= 0)
        *tempPath = buf.data();
    return fd;
}

bool RenameOver(const std::string &from, const std::string &to, std::string *errorText)
{
    // On one file system, rename replaces the target atomically: readers see the old file or the
    // new one, never a partial one.
    if (::rename(from.c_str(), to.c_str()) != 0) {
        if (errorText)
            *errorText = SysError("cannot rename over", to);
        return false;
    }
    SyncFolderOf(to);
    return true;
}

bool CreateNewFile(const std::string &path, const std::string &content, unsigned mode, std::string *errorText)
{
    // O_EXCL fails if anything already exists at path, and O_NOFOLLOW refuses a symbolic link as
    // the last component, so an existing file is never overwritten.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) {
        if (errorText)
            *errorText = SysError("cannot create", path);
        return false;
    }
    // fsync comes before the folder sync, so the content is durable before the name is. On failure
    // the partial file is removed so that a retry with O_EXCL can succeed.
    bool ok = WriteAll(fd, content.data(), content.size()) && ::fsync(fd) == 0;
    if (::close(fd) != 0)
        ok = false;
    if (!ok) {
        if (errorText)
            *errorText = SysError("cannot write", path);
        ::unlink(path.c_str());
        return false;
    }
    SyncFolderOf(path);
    return true;
}

// From 128 KiB upward, each allocation gets its own mapping, which free returns to the system at
// once.
void ReturnLargeFreesToSystem()
{
    // Setting the threshold also stops glibc from moving it (and the trim threshold).
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

// The kernel's link to the running image, which still opens the running file after the installed
// one has been replaced.
std::string RunningImagePath() { return "/proc/self/exe"; }

// Compares the device and inode of the running image with those of the file now at ModulePath. A
// different file, or no file at all, counts as replaced; if the running image cannot be stat-ed,
// the result is false.
bool RunningImageReplaced()
{
    struct stat image {}, atPath {};
    const std::string path = ModulePath();
    return ::stat("/proc/self/exe", &image) == 0 &&
           (::stat(path.c_str(), &atPath) != 0 || image.st_dev != atPath.st_dev || image.st_ino != atPath.st_ino);
}

int OpenLockFile(const std::string &path)
{
    // Mode 0600 applies only when the file is created; O_CLOEXEC keeps the descriptor out of
    // children unless a spawn passes it on as inheritFd.
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

bool TryLockFile(int fd)
{
    // Only EINTR retries; when another open file description holds the lock, the call returns
    // false at once instead of waiting.
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

// Closing is enough: flock(LOCK_UN) here would unlock the open file a child shares.
void CloseLockFile(int fd) { CloseFile(fd); }

// The inherited descriptor shares the starter's open file, and with it the lock.
bool AdoptLockFile(int fd, int) { return TryLockFile(fd); }

// Walks /proc/self/fd for a descriptor that refers to the same device and inode as path; returns
// -1 when path is missing or nothing matches.
int FindInheritedFile(const std::string &path)
{
    struct stat want {};
    if (::stat(path.c_str(), &want) != 0)
        return -1;
    DIR *dir = ::opendir("/proc/self/fd");
    if (!dir)
        return -1;
    int found = -1;
    // The directory stream's own descriptor also appears in the listing and is skipped, so it is
    // never returned.
    const int own = ::dirfd(dir);
    while (const dirent *entry = ::readdir(dir)) {
        char *end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Skips "." and ".." and any entry whose name is not wholly a number.
        if (end == entry->d_name || *end != '\0' || fd == own)
            continue;
        struct stat st {};
        if (::fstat(static_cast<int>(fd), &st) == 0 && st.st_dev == want.st_dev && st.st_ino == want.st_ino) {
            found = static_cast<int>(fd);
            break;
        }
    }
    ::closedir(dir);
    if (found >= 0)
        ::fcntl(found, F_SETFD, FD_CLOEXEC);
    return found;
}

void CloseFile(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

std::string DataHome()
{
    // Same rule as ConfigHome: only an absolute XDG_DATA_HOME is used, otherwise
    // HOME/.local/share.
    const std::string xdg = Env("XDG_DATA_HOME");
    if (!xdg.empty() && xdg.front() == '/')
        return StripSlashes(xdg);
    return FromHome("/.local/share");
}

// Takes the first XDG_DESKTOP_DIR line in user-dirs.dirs that yields an absolute path after quote
// removal and $HOME expansion, and otherwise uses HOME/Desktop. Example: "$HOME/Work" with
// HOME=/home/u gives /home/u/Work.
std::string DesktopFolder()
{
    const std::string home = Env("HOME");
    if (home.empty())
        return {};
    std::ifstream in(ConfigHome() + "/user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.rfind("XDG_DESKTOP_DIR=", 0) != 0)
            continue;
        // 16 is the length of "XDG_DESKTOP_DIR=".
        std::string v = Trim(line.substr(16));
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
            v = v.substr(1, v.size() - 2);
        if (v.rfind("$HOME", 0) == 0)
            v = home + v.substr(5);
        // The format allows only $HOME-relative or absolute paths; anything else is ignored.
        if (!v.empty() && v.front() == '/')
            return StripSlashes(v);
    }
    return StripSlashes(home) + "/Desktop";
}

std::string ModulePath()
{
    std::vector<char> buf(4096);
    // readlink writes no terminating NUL, so the string is built from the returned length n.
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0)
        return {};
    std::string path(buf.data(), static_cast<size_t>(n));
    // Once an update has replaced the file this process runs from, the kernel marks the old
    // one: the path is still where the launcher is installed.
    const std::string deleted = " (deleted)";
    // Example: "/opt/app/launcher (deleted)" becomes "/opt/app/launcher".
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    return path;
}

namespace {

// This process's environment, with the hand-over variable naming handOverFd (and no other).
std::vector<std::string> ChildEnvironment(int handOverFd)
{
    std::vector<std::string> entries;
    const std::string prefix = std::string(kHandOverVariable) + "=";
    for (char **e = environ; *e; ++e) {
        if (std::strncmp(*e, prefix.c_str(), prefix.size()) != 0)
            entries.emplace_back(*e);
    }
    // When this entry is empty, the variable is simply absent in the child.
    const std::string entry = HandOverEnvironmentEntry(handOverFd);
    if (!entry.empty())
        entries.push_back(entry);
    return entries;
}

// The pointers borrow from strings, which must outlive their use in a spawn. The trailing nullptr
// ends the list, as the exec-style calls require.
std::vector<char *> Pointers(const std::vector<std::string> &strings)
{
    std::vector<char *> pointers;
    pointers.reserve(strings.size() + 1);
    for (const auto &s : strings)
        pointers.push_back(const_cast<char *>(s.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

// Starts appPath with argv exactly as given, argv[0] included, and returns the pid without
// waiting, or -1 on failure.
pid_t SpawnDetached(const std::string &appPath, const std::vector<std::string> &argv, int inheritFd, int handOverFd)
{
    if (appPath.empty())
        return -1;
    std::vector<char *> args = Pointers(argv);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Own session: the child outlives this process and its terminal.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 onto itself clears close-on-exec in the child only.
    if (inheritFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, inheritFd, inheritFd);
    if (handOverFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, handOverFd, handOverFd);
    // environment must live until posix_spawn returns, since envp points into it.
    const std::vector<std::string> environment = handOverFd >= 0 ? ChildEnvironment(handOverFd) : std::vector<std::string>{};
    std::vector<char *> envp = Pointers(environment);
    pid_t pid = -1;
    // glibc reports a failed exec (ENOEXEC, EACCES on a noexec mount, ETXTBSY) as the result.
    const int rc =
        ::posix_spawn(&pid, appPath.c_str(), &actions, &attr, args.data(), handOverFd >= 0 ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return rc == 0 ? pid : -1;
}

namespace {

// Starts the program open at fd in its own session, without waiting; inheritFd as for
// SpawnDetached.
pid_t SpawnOpenFile(int fd, const std::vector<std::string> &argv, int inheritFd, int handOverFd)
{
    const std::vector<std::string> environment = handOverFd >= 0 ? ChildEnvironment(handOverFd) : std::vector<std::string>{};
    std::vector<char *> envp = Pointers(environment);
    char **const childEnvironment = handOverFd >= 0 ? envp.data() : environ;
    std::vector<char *> args = Pointers(argv);
    // The child reports a failed exec through this pipe; a successful one closes it.
    int report[2];
    // Without a pipe there is no way to learn whether the exec worked, so the start is abandoned.
    if (::pipe2(report, O_CLOEXEC) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        ::setsid();
        // A script's interpreter reads it through /proc/self/fd, so fd must survive the exec.
        ::fcntl(fd, F_SETFD, 0);
        if (inheritFd >= 0)
            ::fcntl(inheritFd, F_SETFD, 0);
        if (handOverFd >= 0)
            ::fcntl(handOverFd, F_SETFD, 0);
        ::fexecve(fd, args.data(), childEnvironment);
        const int error = errno;
        [[maybe_unused]] const ssize_t n = ::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        return -1;
    }
    int error = 0;
    ssize_t n;
    do {
        // A read of zero bytes means the exec closed the pipe and succeeded; any bytes mean the
        // child reported a failure.
        n = ::read(report[0], &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n > 0) {
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

} // namespace

// Opens path once, lets verify read the file from its start, and on acceptance executes that same
// open file instead of reopening the path. Returns kSpawnRefused when the file cannot be opened,
// is not a regular file, or is rejected; a failed start gives -1.
pid_t SpawnVerifiedDetached(const std::string &path, const std::vector<std::string> &argv,
                            const std::function<bool(const ReadChunk &read)> &verify, int inheritFd,
                            int handOverFd)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return kSpawnRefused;
    struct stat st {};
    // Retries on EINTR; 0 means end of file and -1 an error, both passed to verify unchanged.
    const ReadChunk read = [fd](char *buffer, std::size_t size) -> long {
        for (;;) {
            const ssize_t n = ::read(fd, buffer, size);
            if (n >= 0 || errno != EINTR)
                return static_cast<long>(n);
        }
    };
    // The && chain stops at the first failure, so verify never runs for a folder, device or pipe.
    const bool accepted = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && verify(read);
    const pid_t pid = accepted ? SpawnOpenFile(fd, argv, inheritFd, handOverFd) : kSpawnRefused;
    ::close(fd);
    return pid;
}

bool RecordInstalledPath(const std::string &path, std::string *errorText)
{
    // A line break would split the stored value across lines, so such paths are refused.
    if (path.empty() || path.find_first_of("\r\n") != std::string::npos) {
        if (errorText)
            *errorText = "not a path that fits one line: " + path;
        return false;
    }
    const std::string home = ConfigHome();
    // The settings folder is created private (0700), along with any missing parents.
    if (home.empty() || !MakeFolders(home, 0700)) {
        if (errorText)
            *errorText = SysError("cannot create the settings folder", home);
        return false;
    }
    const std::string file = home + "/zavex.conf";
    // Quoted and escaped as the settings dialect reads it back, so any character of a path survives.
    const std::string content =
        ini::WithValue(ReadWholeFile(file), ini::Dialect::Settings, "General", "MRClient", path);
    struct stat st {};
    // Keeps the existing file's permission bits, or 0600 for a new file; FinishTemp applies them.
    const unsigned mode = ::stat(file.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0600;
    std::string temp;
    // The new content is built from the old file, so other settings survive, and the rename means
    // a reader never sees a half-written file.
    const int fd = CreateTempBeside(file, &temp);
    if (fd < 0) {
        if (errorText)
            *errorText = SysError("cannot create a file beside", file);
        return false;
    }
    if (!WriteAll(fd, content.data(), content.size())) {
        if (errorText)
            *errorText = SysError("cannot write", temp);
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
    }
    return FinishTemp(fd, temp, file, mode, errorText);
}

// Copies source into a temp beside target in 64 KiB chunks, reporting progress after each one,
// then renames the temp over target. An existing target keeps its permission bits; a new one takes
// the source's.
bool ReplaceFile(const std::string &source, const std::string &target, std::string *errorText,
                 const std::function<void(std::uint64_t copied, std::uint64_t total)> &copied)
{
    struct stat srcSt {};
    if (::stat(source.c_str(), &srcSt) != 0) {
        if (errorText)
            *errorText = SysError("cannot read", source);
        return false;
    }
    unsigned mode = srcSt.st_mode & 07777;
    struct stat dstSt {};
    if (::stat(target.c_str(), &dstSt) == 0) {
        // A target with no write bit for owner, group or others is refused.
        if ((dstSt.st_mode & 0222) == 0) {
            if (errorText)
                *errorText = "target is read-only: " + target;
            return false;
        }
        mode = dstSt.st_mode & 07777;
    }

    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        if (errorText)
            *errorText = SysError("cannot open", source);
        return false;
    }
    std::string temp;
    const int out = OpenTempBeside(target, &temp);
    if (out < 0) {
        if (errorText)
            *errorText = SysError("cannot create a file beside", target);
        ::close(in);
        return false;
    }
    std::vector<char> buf(1 << 16);
    bool ok = true;
    std::uint64_t done = 0;
    for (;;) {
        const ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0 && errno == EINTR)
            continue;
        // n is 0 at end of file; a read error, or a failed write of a non-empty chunk, stops the
        // copy.
        if (n < 0 || (n > 0 && !WriteAll(out, buf.data(), static_cast<size_t>(n)))) {
            ok = false;
            if (errorText)
                *errorText = SysError("cannot copy to", temp);
            break;
        }
        if (n == 0)
            break;
        done += static_cast<std::uint64_t>(n);
        if (copied)
            copied(done, static_cast<std::uint64_t>(srcSt.st_size));
    }
    ::close(in);
    if (!ok) {
        ::close(out);
        ::unlink(temp.c_str());
        return false;
    }
    return FinishTemp(out, temp, target, mode, errorText);
}

// Reads back what RecordInstalledPath stored, using the same dialect, section and key; empty when
// there is no config folder or no such value.
std::string InstalledPath()
{
    const std::string home = ConfigHome();
    if (home.empty())
        return {};
    // Not QSettings: that one would split a value at its commas.
    return ini::FindValue(ReadWholeFile(home + "/zavex.conf"), ini::Dialect::Settings, "General", "MRClient")
        .value_or(std::string());
}

} // namespace kestro::os
