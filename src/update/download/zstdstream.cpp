#include "update/download/zstdstream.h"

#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace kestro {

namespace {

constexpr std::size_t kMagicSize = 4;
// The library's own limit when none is given; a full file needs no more.
constexpr int kDefaultWindowLog = 27;

std::uint32_t ReadLe32(const char *p)
{
    const auto *b = reinterpret_cast<const unsigned char *>(p);
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
}

} // namespace

ZstdStream::ZstdStream(std::uint64_t maxOutput, int windowLogMax, std::span<const char> prefix, Output output)
    : m_ctx(ZSTD_createDCtx()), m_maxOutput(maxOutput), m_windowLogMax(windowLogMax), m_prefix(prefix),
      m_output(std::move(output)), m_out(ZSTD_DStreamOutSize(), '\0')
{
    restart();
}

ZstdStream::~ZstdStream()
{
    ZSTD_freeDCtx(m_ctx);
}

void ZstdStream::restart()
{
    m_produced = 0;
    m_frames = 0;
    m_atBoundary = true;
    m_magic.clear();
    m_error.clear();
    if (!m_ctx) {
        m_error = "the decoder cannot be made";
        return;
    }
    ZSTD_DCtx_reset(m_ctx, ZSTD_reset_session_and_parameters);
}

bool ZstdStream::Refuse(std::string why)
{
    if (m_error.empty())
        m_error = std::move(why);
    return false;
}

bool ZstdStream::Begin()
{
    // A legacy frame would reach code the standard format does not need; a skippable one
    // carries nothing the executable is made of.
    if (ReadLe32(m_magic.data()) != ZSTD_MAGICNUMBER)
        return Refuse("not a zstd frame");
    if (!m_prefix.empty() && m_frames > 0)
        return Refuse("a patch is one frame");
    ++m_frames;
    // The parameters hold across frames; a prefix only for the frame it is referenced for.
    if (m_frames == 1) {
        const int windowLog = m_windowLogMax ? m_windowLogMax : kDefaultWindowLog;
        if (ZSTD_isError(ZSTD_DCtx_setParameter(m_ctx, ZSTD_d_windowLogMax, windowLog)))
            return Refuse("the window cap cannot be set");
        if (!m_prefix.empty() && ZSTD_isError(ZSTD_DCtx_refPrefix(m_ctx, m_prefix.data(), m_prefix.size())))
            return Refuse("the old file cannot be referenced");
    }
    m_atBoundary = false;
    return true;
}

bool ZstdStream::add(const char *data, std::size_t size)
{
    if (!m_error.empty())
        return false;
    while (size > 0) {
        if (m_atBoundary) {
            // A frame's first bytes are held until its magic number shows it is a standard one.
            const std::size_t take = std::min(size, kMagicSize - m_magic.size());
            m_magic.append(data, take);
            data += take;
            size -= take;
            if (m_magic.size() < kMagicSize)
                return true;
            if (!Begin())
                return false;
            const std::string magic = std::exchange(m_magic, std::string());
            std::size_t used = 0;
            if (!Decode(magic.data(), magic.size(), &used))
                return false;
            continue; // four bytes never end a frame
        }
        std::size_t used = 0;
        if (!Decode(data, size, &used))
            return false;
        data += used;
        size -= used;
    }
    return true;
}

bool ZstdStream::Decode(const char *data, std::size_t size, std::size_t *used)
{
    // Stops at the end of a frame: what follows it starts the next one.
    ZSTD_inBuffer in{data, size, 0};
    for (;;) {
        ZSTD_outBuffer out{m_out.data(), m_out.size(), 0};
        const std::size_t ret = ZSTD_decompressStream(m_ctx, &out, &in);
        if (ZSTD_isError(ret))
            return Refuse(ZSTD_getErrorName(ret));
        if (out.pos > m_maxOutput - m_produced)
            return Refuse("the output is larger than the executable");
        if (out.pos > 0 && !m_output(m_out.data(), out.pos))
            return Refuse("the output cannot be written");
        m_produced += out.pos;
        if (ret == 0) {
            m_atBoundary = true;
            break;
        }
        if (in.pos == in.size && out.pos < out.size)
            break;
    }
    *used = in.pos;
    return true;
}

bool ZstdStream::finish()
{
    if (!m_error.empty())
        return false;
    if (m_frames == 0 || !m_atBoundary || !m_magic.empty())
        return Refuse("the input ends inside a frame");
    return true;
}

} // namespace kestro
