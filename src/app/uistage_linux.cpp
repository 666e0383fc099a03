#include "app/uistage.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

} // namespace

UiStageEntry OpenUiStage(std::string *error)
{
    const int fd = StageFile(error);
    if (fd < 0)
        return nullptr;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    // Every symbol bound now: a stage that cannot run fails here, not halfway through a window.
    void *stage = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    close(fd); // the mapping keeps the file
    if (!stage) {
        const char *why = dlerror();
        *error = std::string("opening the window stage: ") + (why ? why : "unknown error");
        return nullptr;
    }
    auto *entry = reinterpret_cast<UiStageEntry>(dlsym(stage, "kestro_ui_stage_main"));
    if (!entry)
        *error = "the window stage has no entry point";
    return entry;
}

} // namespace kestro
