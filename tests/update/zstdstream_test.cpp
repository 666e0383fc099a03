// The decoder the download feeds, on its own: which inputs it takes, and that it holds its
// output to the cap whatever pieces the input arrives in.
#include "update/download/zstdstream.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <string>

using namespace kestro;

namespace {

// Numbered lines make text that compresses well but is not uniform, trimmed to exactly `size`
// bytes.
std::string Text(std::size_t size)
{
    std::string s;
    while (s.size() < size)
        s += "the launcher's bytes " + std::to_string(s.size()) + "\n";
    s.resize(size);
    return s;
}

// One level-3 frame with no prefix. The result of ZSTD_compress is used directly as the new
// length.
std::string Frame(const std::string &data)
{
    std::string out(ZSTD_compressBound(data.size()), '\0');
    out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
    return out;
}

// 50000 and 20000 bytes. Each frame is built after its text, because they are defined in
// declaration order within this file.
const std::string kA = Text(50000), kB = Text(20000);
const std::string kFrameA = Frame(kA), kFrameB = Frame(kB);

struct Case {
    const char *name;
    std::string input;
    std::uint64_t cap;
    bool taken;
    // cap is the most output the stream may produce. why is a substring of stream.error(), and the
    // empty default matches any error text.
    std::string output; // when taken
    const char *why = "";
};

std::string WithMagic(std::string frame, char low)
{
    // A zstd frame starts with a little-endian magic number, so replacing byte 0 changes only its
    // low byte.
    frame[0] = low;
    return frame;
}

// outputAtCap shows that output equal to the cap is allowed, while a cap of 49999 refuses. Empty
// input counts as ending inside a frame. A skippable frame is refused, although zstd itself would
// step over it.
const Case kCases[] = {
    {"oneFrame", kFrameA, kA.size(), true, kA},
    {"twoFrames", kFrameA + kFrameB, kA.size() + kB.size(), true, kA + kB},
    {"outputAtCap", kFrameA, kA.size(), true, kA},
    {"oneByteOverCap", kFrameA, kA.size() - 1, false, "", "larger than the executable"},
    {"empty", "", 1, false, "", "ends inside a frame"},
    {"cutFrame", kFrameA.substr(0, kFrameA.size() - 1), kA.size(), false, "", "ends inside a frame"},
    {"cutMagic", kFrameA + kFrameB.substr(0, 2), kA.size() + kB.size(), false, "", "ends inside a frame"},
    {"garbageAfter", kFrameA + "junk", kA.size() + 10, false, "", "not a zstd frame"},
    // 0xFD2FB527: a frame of an older format version.
    {"legacyFrame", WithMagic(kFrameA, '\x27'), kA.size(), false, "", "not a zstd frame"},
    {"skippableFrame", std::string("\x50\x2A\x4D\x18\x01\0\0\0x", 9) + kFrameA, kA.size(), false, "", "not a zstd frame"},
    {"corrupt", kFrameA.substr(0, 20) + std::string(200, '\xAA'), kA.size(), false, "", ""},
};

class ZstdStreamTest : public testing::TestWithParam<Case> {};

TEST_P(ZstdStreamTest, InOnePieceOrByteByByte)
{
    const Case &c = GetParam();
    // size + 1 gives the whole input in one add. 1 feeds it byte by byte. 4093 makes frame
    // boundaries fall mid-piece. Feeding stops at the first refused add, and finish runs only if
    // every add was taken.
    for (const std::size_t piece : {c.input.size() + 1, std::size_t(1), std::size_t(4093)}) {
        std::string out;
        ZstdStream stream(c.cap, 0, {}, [&](const char *data, std::size_t size) {
            out.append(data, size);
            return true;
        });
        bool ok = true;
        for (std::size_t at = 0; ok && at < c.input.size(); at += piece)
            ok = stream.add(c.input.data() + at, std::min(piece, c.input.size() - at));
        ok = ok && stream.finish();
        EXPECT_EQ(ok, c.taken) << piece;
        // Even when the input is refused, nothing past the cap may have reached the sink.
        EXPECT_LE(out.size(), c.cap) << "never a byte beyond the cap";
        EXPECT_NE(stream.error().find(c.why), std::string::npos) << stream.error();
        if (c.taken) {
            EXPECT_EQ(out, c.output);
            EXPECT_EQ(stream.produced(), c.output.size());
        }
        // Starting again forgets the refusal.
        stream.restart();
        // After restart one frame of A is taken exactly when cap ≥ 50000. For "empty" (cap 1) and
        // "oneByteOverCap" it is refused again.
        EXPECT_TRUE(stream.add(kFrameA.data(), kFrameA.size()) == (kA.size() <= c.cap));
    }
}

INSTANTIATE_TEST_SUITE_P(Zstd, ZstdStreamTest, testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ZstdStream, APatchNeedsItsPrefixAndItsWindow)
{
    // B is A with five bytes inserted at offset 200000.
    const std::string old = Text(300000);
    const std::string next = old.substr(0, 200000) + "a fix" + old.substr(200000);
    ZSTD_CCtx *c = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(c, ZSTD_c_enableLongDistanceMatching, 1);
    ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, 19);
    ZSTD_CCtx_refPrefix(c, old.data(), old.size());
    std::string patch(ZSTD_compressBound(next.size()), '\0');
    patch.resize(ZSTD_compress2(c, patch.data(), patch.size(), next.data(), next.size()));
    ZSTD_freeCCtx(c);
    // Under 1000 bytes for a 300005-byte output shows the frame leans on the prefix instead of
    // carrying the text itself.
    ASSERT_LT(patch.size(), 1000u);

    struct Try {
        int windowLogMax;
        std::string prefix;
        std::string input;
        bool taken;
    };
    // The patch needs a window of 2^19. Without the old file, or as two frames in a row, it must
    // be refused, even though each copy would decode alone.
    const Try tries[] = {
        {19, old, patch, true},
        {12, old, patch, false},         // the manifest's window is below the frame's
        {19, "", patch, false},          // without the old file
        {19, old, patch + patch, false}, // a patch is one frame
    };
    for (const Try &t : tries) {
        std::string out;
        ZstdStream stream(next.size(), t.windowLogMax, t.prefix, [&](const char *data, std::size_t size) {
            out.append(data, size);
            return true;
        });
        // Being taken also requires the output to equal B exactly, not just a clean finish.
        const bool taken = stream.add(t.input.data(), t.input.size()) && stream.finish() && out == next;
        EXPECT_EQ(taken, t.taken) << t.windowLogMax << " " << t.prefix.size() << " " << stream.error();
    }
}

} // namespace
