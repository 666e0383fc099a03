// A process started with a lock file handed down: finds the descriptor, takes the lock over,
// writes what happened to $KESTRO_LOCK_LOG ("adopted", "refused" or "none"), then holds it
// until the file $KESTRO_LOCK_RELEASE exists (at most a minute). Built for both systems.
#include "base/platform.h"
#include "seamfixture.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace os = kestro::os;
using namespace kestro::test;

int main()
{
    const char *path = std::getenv("KESTRO_LOCK_PATH");
    const char *log = std::getenv("KESTRO_LOCK_LOG");
    const char *release = std::getenv("KESTRO_LOCK_RELEASE");
    if (!path || !log || !release)
        return 2;
    const int fd = os::FindInheritedFile(path);
    const bool held = fd >= 0 && os::AdoptLockFile(fd, 20000);
    WriteText(log, fd < 0 ? "none" : held ? "adopted" : "refused");
    for (int i = 0; i < 1200 && !Exists(release); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    os::CloseFile(fd);
    return 0;
}
