#pragma once
// The fuzz targets' assertion: any broken property ends the run as a crash libFuzzer keeps,
// or fails the corpus replay with the input that broke it.

#include <cstdio>
#include <cstdlib>

namespace kestro::fuzz {

// The file the replay is feeding in; libFuzzer names its own crashing input.
inline const char *replayedInput = nullptr;

} // namespace kestro::fuzz

// __builtin_FILE/LINE rather than std::source_location, which clang 14 cannot build.
inline void Check(bool condition, const char *file = __builtin_FILE(), int line = __builtin_LINE())
{
    if (condition)
        return;
    if (kestro::fuzz::replayedInput)
        std::fprintf(stderr, "input %s: ", kestro::fuzz::replayedInput);
    std::fprintf(stderr, "check failed at %s:%d\n", file, line);
    std::fflush(stderr);
    std::abort();
}
