#include "base/teststop.h"

#include "kestro_channel.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kestro {

void TestStop(const char *step)
{
    if constexpr (!kestro::channel::kAllowBaseUrlOverride)
        return;
    static std::atomic<bool> stopped{false};
    // Read at each step (a test may set it in a child it forks); only test builds get here,
    // and nothing changes the environment once the workers run.
    const char *wanted = std::getenv("KESTRO_TEST_STOP_AT");
    if (!wanted || std::strcmp(wanted, step) != 0 || stopped.exchange(true))
        return;
    std::fprintf(stderr, "kestro: stopped at %s\n", step);
    std::fflush(stderr);
    std::raise(SIGSTOP);
}

} // namespace kestro
