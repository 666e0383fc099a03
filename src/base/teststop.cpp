/*
 * Holds test hooks that pause, kill or hang the launcher at named steps; both return at once
 * unless the channel allows a base URL override. TestStop is triggered by an environment variable,
 * and TestDie by a marker at the end of the running executable's own file, read once.
 */
#include "base/teststop.h"

#include "base/platform.h"
#include "kestro_channel.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

namespace kestro {

void TestStop(const char *step)
{
    if constexpr (!kestro::channel::kAllowBaseUrlOverride)
        return;
    // Shared by every step and set only on a match, so after the first stop no later call stops
    // the process, even for another step.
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

void TestDie(const char *step)
{
    if constexpr (!kestro::channel::kAllowBaseUrlOverride)
        return;
    // Read on the first call only: the image's last 64 bytes, or empty when the file is shorter or
    // cannot be read, so no marker matches then.
    static const std::string tail = [] {
        std::ifstream image(os::RunningImagePath(), std::ios::binary | std::ios::ate);
        const std::streamoff size = image.tellg();
        if (!image || size < 64)
            return std::string();
        image.seekg(size - 64);
        std::string bytes(64, '\0');
        image.read(bytes.data(), 64);
        return image ? bytes : std::string();
    }();
    const std::string die = std::string("\nkestro-test-die-at=") + step + "\n";
    const std::string hang = std::string("\nkestro-test-hang-at=") + step + "\n";
    const auto endsWith = [](const std::string &text, const std::string &end) {
        return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
    };
    if (endsWith(tail, die)) {
        std::fprintf(stderr, "kestro: dies at %s\n", step);
        std::fflush(stderr);
        std::raise(SIGKILL);
    }
    if (endsWith(tail, hang)) {
        std::fprintf(stderr, "kestro: hangs at %s\n", step);
        std::fflush(stderr);
        // pause returns after any caught signal, so the loop keeps the process waiting.
        for (;;)
            ::pause();
    }
}

} // namespace kestro
