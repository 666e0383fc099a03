// Fuzz target for applying a patch against the running executable: any patch bytes, with a
// window cap from the manifest, apply or are refused without a crash or a read outside the
// old file, never give more than the cap, and give the same answer whatever pieces they
// arrive in. Input: a byte for the piece size, a byte for the window cap, then the patch.
// The old file is fixed; the seeds are `zstd -19 --long=16 --patch-from=OLD NEW` with OLD
// written from OldFile() and NEW the same text with a line added in the middle and at the end.
// Run by scripts/fuzz; ctest replays its corpus.
#include "zstdfuzz.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// The old file the seeds' patches were made against: lines of text, 40000 bytes.
const std::string &OldFile()
{
    static const std::string old = [] {
        std::string s;
        for (int i = 0; s.size() < 40000; ++i)
            s += "line " + std::to_string(i) + " of the old launcher\n";
        s.resize(40000);
        return s;
    }();
    return old;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::size_t piece = 1 + data[0] % 64;
    const int windowLogMax = 10 + data[1] % 19; // 10..28, as the manifest allows
    const std::span<const char> input(reinterpret_cast<const char *>(data + 2), size - 2);
    const std::string &old = OldFile();
    // The old file's exact size, so a read past its end is a fault the sanitizer sees.
    kestro::fuzz::CheckPieces(input, 1 << 20, windowLogMax, std::span<const char>(old.data(), old.size()), piece);
    return 0;
}
