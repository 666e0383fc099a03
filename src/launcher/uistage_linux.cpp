#include "launcher/uistage.h"

#include "base/platform.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// The stage's shared object, as linked (uistageblob.S).
extern "C" const unsigned char kestro_ui_stage_begin[];
extern "C" const unsigned char kestro_ui_stage_end[];

namespace kestro {

namespace {

#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U
#endif

std::string Failed(const char *what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

// A sealed in-memory file with the stage's bytes: only this process can see it, nothing can
// change it once written, and it comes from the same file the update checked and installed.
int StageFile(std::string *error)
{
    constexpr unsigned kFlags = MFD_CLOEXEC | MFD_ALLOW_SEALING;
    // Kernels that can forbid executable memory files want MFD_EXEC said; older ones refuse it.
    int fd = memfd_create("rover-ui", kFlags | MFD_EXEC);
    if (fd < 0 && errno == EINVAL)
        fd = memfd_create("rover-ui", kFlags);
    if (fd < 0) {
        *error = Failed("memfd_create");
        return -1;
    }
    const unsigned char *at = kestro_ui_stage_begin;
    while (at < kestro_ui_stage_end) {
        const ssize_t n = write(fd, at, static_cast<size_t>(kestro_ui_stage_end - at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *error = Failed("writing the window stage");
            close(fd);
            return -1;
        }
        at += n;
    }
    if (fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        *error = Failed("sealing the window stage");
        close(fd);
        return -1;
    }
    return fd;
}

// Writes the stage's bytes to a new file only this user can reach, in a folder of its own
// (mode 0700, made for this start) under parent; the path, or empty with error set.
std::string PrivateStageFile(const std::string &parent, std::string *error)
{
    std::string folder = parent + "/.rover-stage.XXXXXX";
    if (!mkdtemp(folder.data())) {
        *error = Failed(("creating a folder in " + parent).c_str());
        return {};
    }
    const std::string path = folder + "/rover-ui.so";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700);
    bool written = fd >= 0;
    for (const unsigned char *at = kestro_ui_stage_begin; written && at < kestro_ui_stage_end;) {
        const ssize_t n = write(fd, at, static_cast<size_t>(kestro_ui_stage_end - at));
        if (n < 0 && errno == EINTR)
            continue;
        written = n > 0;
        at += written ? n : 0;
    }
    if (!written)
        *error = Failed(("writing the window stage into " + folder).c_str());
    if (fd >= 0 && close(fd) != 0 && written) {
        *error = Failed(("writing the window stage into " + folder).c_str());
        written = false;
    }
    if (!written) {
        unlink(path.c_str());
        rmdir(folder.c_str());
        return {};
    }
    return path;
}

void *OpenStageFile(const std::string &path, std::string *error)
{
    // Every symbol bound now: a stage that cannot run fails here, not halfway through a window.
    void *stage = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!stage) {
        const char *why = dlerror();
        *error = std::string("opening the window stage: ") + (why ? why : "unknown error");
    }
    return stage;
}

} // namespace

UiStageEntry OpenUiStage(std::string *error)
{
    void *stage = nullptr;
    const int fd = StageFile(error);
    if (fd >= 0) {
        stage = OpenStageFile("/proc/self/fd/" + std::to_string(fd), error);
        close(fd); // the mapping keeps the file
    }
    if (!stage) {
        // Kernels set to refuse executable memory files (vm.memfd_noexec=2) leave a private
        // file as the way in; it goes as soon as it is mapped.
        std::vector<std::string> parents;
        if (const char *runtime = getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
            parents.push_back(runtime);
        if (const std::string data = os::DataHome(); !data.empty()) {
            mkdir(data.c_str(), 0700);
            parents.push_back(data);
        }
        for (const std::string &parent : parents) {
            std::string why;
            const std::string path = PrivateStageFile(parent, &why);
            if (!path.empty()) {
                stage = OpenStageFile(path, &why);
                unlink(path.c_str());
                rmdir(path.substr(0, path.rfind('/')).c_str());
            }
            if (stage) {
                std::fprintf(stderr, "rover: the window stage opens from a private file (%s)\n", error->c_str());
                break;
            }
            *error += "; " + why;
        }
    }
    if (!stage)
        return nullptr;
    auto *entry = reinterpret_cast<UiStageEntry>(dlsym(stage, "kestro_ui_stage_main"));
    if (!entry)
        *error = "the window stage has no entry point";
    return entry;
}

} // namespace kestro
