#pragma once
// What the two zstd fuzz targets share: the input fed to ZstdStream whole and in pieces,
// which must give the same answer and never more output than the cap.

#include "update/download/zstdstream.h"

#include "fuzzcheck.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace kestro::fuzz {

struct Decoded {
    bool taken = false;
    std::string output;
};

inline Decoded Decode(std::span<const char> input, std::uint64_t cap, int windowLogMax, std::span<const char> prefix,
                      std::size_t piece)
{
    Decoded d;
    ZstdStream stream(cap, windowLogMax, prefix, [&d](const char *data, std::size_t size) {
        d.output.append(data, size);
        return true;
    });
    bool ok = true;
    for (std::size_t at = 0; ok && at < input.size(); at += piece)
        ok = stream.add(input.data() + at, std::min(piece, input.size() - at));
    d.taken = ok && stream.finish();
    Check(d.output.size() <= cap);
    Check(stream.produced() == d.output.size());
    Check(d.taken == stream.error().empty());
    return d;
}

// The same input in one piece and in pieces of the given size: the same answer.
inline void CheckPieces(std::span<const char> input, std::uint64_t cap, int windowLogMax, std::span<const char> prefix,
                        std::size_t piece)
{
    const Decoded whole = Decode(input, cap, windowLogMax, prefix, input.size() + 1);
    const Decoded split = Decode(input, cap, windowLogMax, prefix, piece);
    Check(whole.taken == split.taken);
    if (whole.taken)
        Check(whole.output == split.output);
}

} // namespace kestro::fuzz
