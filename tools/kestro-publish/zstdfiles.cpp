/*
 * Wraps the zstd library for the publish tool. Full builds and patches are made as single frames
 * that record their content size and a checksum; patches also reference the old build as a raw
 * prefix, with long-distance matching and an explicit window. Contexts are held in unique_ptrs
 * with the deleters below, so every early return frees them. Compress sizes its buffer with
 * ZSTD_compressBound and trims it, and Decompress streams into a buffer one byte larger than
 * expected. Errors from the zstd calls pass through Check into the why string.
 */
#include "zstdfiles.h"

#include <zstd.h>

#include <memory>

namespace kestro::tools {

namespace {

struct FreeCCtx {
    void operator()(ZSTD_CCtx *c) const { ZSTD_freeCCtx(c); }
};
struct FreeDCtx {
    void operator()(ZSTD_DCtx *d) const { ZSTD_freeDCtx(d); }
};

// zstd reports errors as special size_t codes; this turns one into false, with the given text and
// zstd's error name placed in *why.
bool Check(size_t result, const char *what, std::string *why)
{
    if (!ZSTD_isError(result))
        return true;
    *why = std::string(what) + ": " + ZSTD_getErrorName(result);
    return false;
}

std::optional<QByteArray> Compress(ZSTD_CCtx *cctx, const QByteArray &bytes, std::string *why)
{
    // compressBound is the worst-case size of one frame, so ZSTD_compress2 never runs out of room
    // in a single call.
    QByteArray out(static_cast<qsizetype>(ZSTD_compressBound(static_cast<size_t>(bytes.size()))), Qt::Uninitialized);
    const size_t n = ZSTD_compress2(cctx, out.data(), static_cast<size_t>(out.size()), bytes.constData(),
                                    static_cast<size_t>(bytes.size()));
    if (!Check(n, "zstd compression failed", why))
        return std::nullopt;
    out.truncate(static_cast<qsizetype>(n));
    return out;
}

} // namespace

int PatchWindowLog(quint64 oldSize, quint64 newSize)
{
    const quint64 size = std::max(oldSize, newSize);
    // Starts at zstd's smallest window log and doubles until the window covers the larger file.
    // For example, sizes 3,000,000 and 5,000,000 give 23: 2^22 = 4,194,304 is too short and 2^23 =
    // 8,388,608 covers both. The bound of 63 keeps the shift defined.
    int log = ZSTD_cParam_getBounds(ZSTD_c_windowLog).lowerBound;
    while (log < 63 && (quint64{1} << log) < size)
        ++log;
    return log;
}

std::optional<QByteArray> CompressFull(const QByteArray &bytes, int level, std::string *why)
{
    const std::unique_ptr<ZSTD_CCtx, FreeCCtx> cctx(ZSTD_createCCtx());
    // The parameters are set in order and the first failure stops the rest; a null context sets no
    // reason, so an empty why is filled with out of memory.
    if (!cctx || !Check(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, level), "zstd level", why) ||
        !Check(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_contentSizeFlag, 1), "zstd content size", why) ||
        !Check(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_checksumFlag, 1), "zstd checksum", why)) {
        if (why->empty())
            *why = "out of memory";
        return std::nullopt;
    }
    return Compress(cctx.get(), bytes, why);
}

std::optional<QByteArray> MakePatch(const QByteArray &old, const QByteArray &bytes, int windowLog, int level,
                                    std::string *why)
{
    const std::unique_ptr<ZSTD_CCtx, FreeCCtx> cctx(ZSTD_createCCtx());
    if (!cctx) {
        *why = "out of memory";
        return std::nullopt;
    }
    ZSTD_CCtx *c = cctx.get();
    // The prefix is referenced, not copied: old must outlive the compression, which it does.
    if (!Check(ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level), "zstd level", why) ||
        !Check(ZSTD_CCtx_setParameter(c, ZSTD_c_enableLongDistanceMatching, 1), "zstd long matching", why) ||
        !Check(ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, windowLog), "zstd window", why) ||
        !Check(ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 1), "zstd content size", why) ||
        !Check(ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1), "zstd checksum", why) ||
        !Check(ZSTD_CCtx_refPrefix(c, old.constData(), static_cast<size_t>(old.size())), "zstd prefix", why))
        return std::nullopt;
    // The window is set explicitly here, so Decompress must allow at least this windowLog to
    // accept the frame.
    return Compress(c, bytes, why);
}

std::optional<QByteArray> Decompress(const QByteArray &frames, quint64 size, int windowLog, std::string *why,
                                     const QByteArray *old)
{
    const std::unique_ptr<ZSTD_DCtx, FreeDCtx> dctx(ZSTD_createDCtx());
    if (!dctx) {
        *why = "out of memory";
        return std::nullopt;
    }
    ZSTD_DCtx *d = dctx.get();
    // windowLogMax makes zstd reject a frame that asks for a larger window instead of allocating
    // it.
    if (!Check(ZSTD_DCtx_setParameter(d, ZSTD_d_windowLogMax, windowLog), "zstd window", why))
        return std::nullopt;
    if (old && !Check(ZSTD_DCtx_refPrefix(d, old->constData(), static_cast<size_t>(old->size())), "zstd prefix", why))
        return std::nullopt;
    // One byte more than expected shows a frame that runs long.
    QByteArray out(static_cast<qsizetype>(size + 1), Qt::Uninitialized);
    ZSTD_inBuffer in{frames.constData(), static_cast<size_t>(frames.size()), 0};
    ZSTD_outBuffer to{out.data(), static_cast<size_t>(out.size()), 0};
    // left starts nonzero, so empty input is reported as ending early.
    size_t left = 1;
    while (in.pos < in.size) {
        const size_t pos = to.pos, inPos = in.pos;
        // Returns 0 once a frame is complete and fully flushed, and otherwise nonzero; the last
        // value decides whether the stream ended cleanly.
        left = ZSTD_decompressStream(d, &to, &in);
        if (!Check(left, "zstd decompression failed", why))
            return std::nullopt;
        // With size + 1 bytes of room, any output past size means the frames hold too much; for
        // example, with size 100, to.pos reaching 101 fails.
        if (to.pos > size) {
            *why = "the frames hold more than " + std::to_string(size) + " bytes";
            return std::nullopt;
        }
        // When no input was used and no output was made, no further progress is possible; leaving
        // avoids an endless loop, and left then shows whether the frame had finished.
        if (to.pos == pos && in.pos == inPos)
            break;
    }
    if (left != 0) {
        *why = "the frames end early";
        return std::nullopt;
    }
    // Frames that end cleanly can still hold fewer bytes than size.
    if (to.pos != size) {
        *why = "the frames hold " + std::to_string(to.pos) + " bytes, not " + std::to_string(size);
        return std::nullopt;
    }
    out.truncate(static_cast<qsizetype>(size));
    return out;
}

} // namespace kestro::tools
