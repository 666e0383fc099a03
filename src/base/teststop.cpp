#include "base/teststop.h"

#include "kestro_channel.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kestro {

namespace {
// Read while the process is still single-threaded (static initialisation, before main):
// the steps are reached on worker threads too.
const char *const g_wanted = kestro::channel::kAllowBaseUrlOverride ? std::getenv("KESTRO_TEST_STOP_AT") : nullptr;
} // namespace

void TestStop(const char *step)
{
    if constexpr (!kestro::channel::kAllowBaseUrlOverride)
        return;
    static std::atomic<bool> stopped{false};
    const char *wanted = g_wanted;
    if (!wanted || std::strcmp(wanted, step) != 0 || stopped.exchange(true))
        return;
    std::fprintf(stderr, "kestro: stopped at %s\n", step);
    std::fflush(stderr);
    std::raise(SIGSTOP);
}

} // namespace kestro
