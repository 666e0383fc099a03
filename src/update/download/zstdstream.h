#pragma once
// Decodes zstd frames as their bytes arrive, handing the output on in pieces. The input is
// not trusted yet (its hash is only known at its end), so the decoder is held short: its
// output stops at a cap (one byte more refuses the input, so a bomb ends there), its window
// at windowLogMax (given by the caller, never read from the frame), and only standard
// frames are taken (no legacy formats, no skippable frames).
//
// One thread at a time.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

struct ZSTD_DCtx_s;

namespace kestro {

class ZstdStream final {
public:
    // Receives each piece of output; false stops the decoding (a write failed).
    using Output = std::function<bool(const char *data, std::size_t size)>;

    // maxOutput: the most bytes the input may decode to. windowLogMax: 0 for the library's
    // default. prefix: the old file a patch was made against (empty: none); it must outlive
    // the decoding, and a patch is one frame.
    ZstdStream(std::uint64_t maxOutput, int windowLogMax, std::span<const char> prefix, Output output);
    ~ZstdStream();
    ZstdStream(const ZstdStream &) = delete;
    ZstdStream &operator=(const ZstdStream &) = delete;

    // The input starts again from its first byte.
    void restart();
    // Decodes the next input bytes. False, for good, when they are refused.
    bool add(const char *data, std::size_t size);
    // The input has ended: true when it held one or more whole frames (one with a prefix)
    // and nothing was refused.
    bool finish();

    std::uint64_t produced() const { return m_produced; }
    // Why the input was refused; empty while nothing was.
    const std::string &error() const { return m_error; }

private:
    bool Refuse(std::string why);
    bool Begin();
    bool Decode(const char *data, std::size_t size, std::size_t *used);

    ZSTD_DCtx_s *m_ctx = nullptr;
    const std::uint64_t m_maxOutput;
    const int m_windowLogMax;
    const std::span<const char> m_prefix;
    const Output m_output;
    std::string m_out; // the decoder's output buffer

    std::uint64_t m_produced = 0;
    int m_frames = 0;         // frames begun
    bool m_atBoundary = true; // the next byte starts a frame
    std::string m_magic;      // a frame's first bytes until they show what it is
    std::string m_error;
};

} // namespace kestro
