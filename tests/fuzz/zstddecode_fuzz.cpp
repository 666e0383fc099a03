// Fuzz target for the decoder of the compressed executable: any input decodes or is refused
// without a crash, never gives more than the cap, and gives the same answer whatever pieces
// it arrives in. Input: one byte choosing the piece size and the cap, then the zstd bytes.
// Run by scripts/fuzz; ctest replays its corpus.
#include "zstdfuzz.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::size_t piece = 1 + data[0] % 64;
    // Small caps reach the refusal at the cap; the large one lets real frames through.
    const std::uint64_t cap = data[0] & 0x80 ? (std::uint64_t(data[0] & 0x7F) << 4) : (1u << 22);
    const std::span<const char> input(reinterpret_cast<const char *>(data + 1), size - 1);
    kestro::fuzz::CheckPieces(input, cap, 0, {}, piece);
    return 0;
}
