/*
 * Computes MD5 digests as a stream. Update gathers input into 64-byte blocks and runs each full
 * block through Transform, which mixes it into the four-word state. Final pads the input, appends
 * the bit count and turns the state into 32 hex digits. Each digest function reads its file in
 * 1024-byte pieces into a fresh CMD5Checksum, calls Final, and turns read failures into
 * CFileException. DigestFile opens the path with a large stdio buffer and adds the path to any
 * failure raised by the FILE reader.
 */
#include "update/install/md5checksum.h"

#include <QFile>
#include <QIODevice>

#include <cerrno>
#include <cstring>
#include <memory>

namespace kestro {

namespace {

// The four rounds as in RFC 1321; F and G rewritten to shorten the dependency chain
// (same values: F = (b & c) | (~b & d), G = (b & d) | (c & ~d)).
inline std::uint32_t F(std::uint32_t x, std::uint32_t y, std::uint32_t z)
{
    return z ^ (x & (y ^ z));
}
inline std::uint32_t G(std::uint32_t x, std::uint32_t y, std::uint32_t z)
{
    return (x & z) + (y & ~z);
}
inline std::uint32_t H(std::uint32_t x, std::uint32_t y, std::uint32_t z)
{
    return x ^ y ^ z;
}
inline std::uint32_t I(std::uint32_t x, std::uint32_t y, std::uint32_t z)
{
    return y ^ (x | ~z);
}

// Every caller passes an s between 4 and 23, so neither shift reaches 32.
inline std::uint32_t Rotl(std::uint32_t v, int s)
{
    return (v << s) | (v >> (32 - s));
}

// Input words are little-endian whatever the host's byte order, as MD5 defines them.
inline std::uint32_t LoadLe(const std::uint8_t *p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Adds the round function, the message word and the constant to a, rotates, then adds b; the
// successive steps rotate the roles of a, b, c and d.
#define KESTRO_MD5_STEP(f, a, b, c, d, x, s, ac)                                                                       \
    a += f(b, c, d) + (x) + std::uint32_t(ac);                                                                         \
    a = Rotl(a, s) + b

// Padding source for Final, one 0x80 byte followed by zeros; Final never takes more than 64 bytes
// of it.
constexpr std::uint8_t kPadding[64] = {0x80};

} // namespace

CFileException::CFileException(const QString &path, const QString &reason)
    : std::runtime_error((path + ": " + reason).toStdString()), m_path(path), m_reason(reason)
{
}

// The state starts at MD5's fixed initial words; the count and the buffer start zeroed by their
// member initialisers.
CMD5Checksum::CMD5Checksum() : m_state{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476} {}

void CMD5Checksum::Transform(const std::uint8_t *block)
{
    // The sixteen words are loaded once, so each of the 64 steps indexes x instead of decoding
    // bytes again.
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = LoadLe(block + 4 * i);
    std::uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];

    KESTRO_MD5_STEP(F, a, b, c, d, x[0], 7, 0xd76aa478);
    KESTRO_MD5_STEP(F, d, a, b, c, x[1], 12, 0xe8c7b756);
    KESTRO_MD5_STEP(F, c, d, a, b, x[2], 17, 0x242070db);
    KESTRO_MD5_STEP(F, b, c, d, a, x[3], 22, 0xc1bdceee);
    KESTRO_MD5_STEP(F, a, b, c, d, x[4], 7, 0xf57c0faf);
    KESTRO_MD5_STEP(F, d, a, b, c, x[5], 12, 0x4787c62a);
    KESTRO_MD5_STEP(F, c, d, a, b, x[6], 17, 0xa8304613);
    KESTRO_MD5_STEP(F, b, c, d, a, x[7], 22, 0xfd469501);
    KESTRO_MD5_STEP(F, a, b, c, d, x[8], 7, 0x698098d8);
    KESTRO_MD5_STEP(F, d, a, b, c, x[9], 12, 0x8b44f7af);
    KESTRO_MD5_STEP(F, c, d, a, b, x[10], 17, 0xffff5bb1);
    KESTRO_MD5_STEP(F, b, c, d, a, x[11], 22, 0x895cd7be);
    KESTRO_MD5_STEP(F, a, b, c, d, x[12], 7, 0x6b901122);
    KESTRO_MD5_STEP(F, d, a, b, c, x[13], 12, 0xfd987193);
    KESTRO_MD5_STEP(F, c, d, a, b, x[14], 17, 0xa679438e);
    KESTRO_MD5_STEP(F, b, c, d, a, x[15], 22, 0x49b40821);

    KESTRO_MD5_STEP(G, a, b, c, d, x[1], 5, 0xf61e2562);
    KESTRO_MD5_STEP(G, d, a, b, c, x[6], 9, 0xc040b340);
    KESTRO_MD5_STEP(G, c, d, a, b, x[11], 14, 0x265e5a51);
    KESTRO_MD5_STEP(G, b, c, d, a, x[0], 20, 0xe9b6c7aa);
    KESTRO_MD5_STEP(G, a, b, c, d, x[5], 5, 0xd62f105d);
    KESTRO_MD5_STEP(G, d, a, b, c, x[10], 9, 0x02441453);
    KESTRO_MD5_STEP(G, c, d, a, b, x[15], 14, 0xd8a1e681);
    KESTRO_MD5_STEP(G, b, c, d, a, x[4], 20, 0xe7d3fbc8);
    KESTRO_MD5_STEP(G, a, b, c, d, x[9], 5, 0x21e1cde6);
    KESTRO_MD5_STEP(G, d, a, b, c, x[14], 9, 0xc33707d6);
    KESTRO_MD5_STEP(G, c, d, a, b, x[3], 14, 0xf4d50d87);
    KESTRO_MD5_STEP(G, b, c, d, a, x[8], 20, 0x455a14ed);
    KESTRO_MD5_STEP(G, a, b, c, d, x[13], 5, 0xa9e3e905);
    KESTRO_MD5_STEP(G, d, a, b, c, x[2], 9, 0xfcefa3f8);
    KESTRO_MD5_STEP(G, c, d, a, b, x[7], 14, 0x676f02d9);
    KESTRO_MD5_STEP(G, b, c, d, a, x[12], 20, 0x8d2a4c8a);

    KESTRO_MD5_STEP(H, a, b, c, d, x[5], 4, 0xfffa3942);
    KESTRO_MD5_STEP(H, d, a, b, c, x[8], 11, 0x8771f681);
    KESTRO_MD5_STEP(H, c, d, a, b, x[11], 16, 0x6d9d6122);
    KESTRO_MD5_STEP(H, b, c, d, a, x[14], 23, 0xfde5380c);
    KESTRO_MD5_STEP(H, a, b, c, d, x[1], 4, 0xa4beea44);
    KESTRO_MD5_STEP(H, d, a, b, c, x[4], 11, 0x4bdecfa9);
    KESTRO_MD5_STEP(H, c, d, a, b, x[7], 16, 0xf6bb4b60);
    KESTRO_MD5_STEP(H, b, c, d, a, x[10], 23, 0xbebfbc70);
    KESTRO_MD5_STEP(H, a, b, c, d, x[13], 4, 0x289b7ec6);
    KESTRO_MD5_STEP(H, d, a, b, c, x[0], 11, 0xeaa127fa);
    KESTRO_MD5_STEP(H, c, d, a, b, x[3], 16, 0xd4ef3085);
    KESTRO_MD5_STEP(H, b, c, d, a, x[6], 23, 0x04881d05);
    KESTRO_MD5_STEP(H, a, b, c, d, x[9], 4, 0xd9d4d039);
    KESTRO_MD5_STEP(H, d, a, b, c, x[12], 11, 0xe6db99e5);
    KESTRO_MD5_STEP(H, c, d, a, b, x[15], 16, 0x1fa27cf8);
    KESTRO_MD5_STEP(H, b, c, d, a, x[2], 23, 0xc4ac5665);

    KESTRO_MD5_STEP(I, a, b, c, d, x[0], 6, 0xf4292244);
    KESTRO_MD5_STEP(I, d, a, b, c, x[7], 10, 0x432aff97);
    KESTRO_MD5_STEP(I, c, d, a, b, x[14], 15, 0xab9423a7);
    KESTRO_MD5_STEP(I, b, c, d, a, x[5], 21, 0xfc93a039);
    KESTRO_MD5_STEP(I, a, b, c, d, x[12], 6, 0x655b59c3);
    KESTRO_MD5_STEP(I, d, a, b, c, x[3], 10, 0x8f0ccc92);
    KESTRO_MD5_STEP(I, c, d, a, b, x[10], 15, 0xffeff47d);
    KESTRO_MD5_STEP(I, b, c, d, a, x[1], 21, 0x85845dd1);
    KESTRO_MD5_STEP(I, a, b, c, d, x[8], 6, 0x6fa87e4f);
    KESTRO_MD5_STEP(I, d, a, b, c, x[15], 10, 0xfe2ce6e0);
    KESTRO_MD5_STEP(I, c, d, a, b, x[6], 15, 0xa3014314);
    KESTRO_MD5_STEP(I, b, c, d, a, x[13], 21, 0x4e0811a1);
    KESTRO_MD5_STEP(I, a, b, c, d, x[4], 6, 0xf7537e82);
    KESTRO_MD5_STEP(I, d, a, b, c, x[11], 10, 0xbd3af235);
    KESTRO_MD5_STEP(I, c, d, a, b, x[2], 15, 0x2ad7d2bb);
    KESTRO_MD5_STEP(I, b, c, d, a, x[9], 21, 0xeb86d391);

    // The block's result is added to the state, not stored, so every block depends on all the
    // blocks before it.
    m_state[0] += a;
    m_state[1] += b;
    m_state[2] += c;
    m_state[3] += d;
}

#undef KESTRO_MD5_STEP

void CMD5Checksum::Update(const std::uint8_t *input, std::size_t length)
{
    // Bytes already waiting in m_buffer: the byte count modulo 64, taken before this call adds to
    // it.
    std::size_t index = (m_count[0] >> 3) & 0x3F;
    // 64-bit bit count kept in two words, as the digest's length field wants it.
    const std::uint64_t bits = (std::uint64_t(m_count[1]) << 32 | m_count[0]) + (std::uint64_t(length) << 3);
    m_count[0] = std::uint32_t(bits);
    m_count[1] = std::uint32_t(bits >> 32);

    std::size_t i = 0;
    const std::size_t partLen = 64 - index;
    // Example: with 10 bytes waiting and 100 fed, partLen is 54. The buffer is filled and
    // transformed and i becomes 54. No whole block fits in the 46 bytes left, so they are copied
    // to the buffer's start.
    if (length >= partLen) {
        if (index != 0) {
            std::memcpy(m_buffer + index, input, partLen);
            Transform(m_buffer);
            i = partLen;
        }
        // Whole blocks straight from the caller's bytes, no copy.
        for (; i + 64 <= length; i += 64)
            Transform(input + i);
        index = 0;
    }
    // Fewer than 64 bytes remain here; they wait in the buffer for the next Update or Final.
    if (i < length)
        std::memcpy(m_buffer + index, input + i, length - i);
}

QString CMD5Checksum::Final()
{
    // The length is captured before padding, because the padding's own Update calls raise the
    // count.
    std::uint8_t bits[8];
    for (int i = 0; i < 8; ++i)
        bits[i] = std::uint8_t(m_count[i / 4] >> (8 * (i % 4)));
    const std::size_t index = (m_count[0] >> 3) & 0x3F;
    // Pads to 56 bytes modulo 64 so that the 8-byte length ends a block. With 10 bytes waiting the
    // pad is 46; with 60 waiting it is 60, and 60 + 60 + 8 = 128 bytes fill two blocks.
    const std::size_t padLen = index < 56 ? 56 - index : 120 - index;
    Update(kPadding, padLen);
    Update(bits, 8);

    static constexpr char kHex[] = "0123456789abcdef";
    QString text(32, Qt::Uninitialized);
    QChar *out = text.data();
    for (int i = 0; i < 16; ++i) {
        // Each state word is written low byte first, which gives the digest's standard byte order.
        const std::uint8_t byte = std::uint8_t(m_state[i / 4] >> (8 * (i % 4)));
        *out++ = QLatin1Char(kHex[byte >> 4]);
        *out++ = QLatin1Char(kHex[byte & 0xF]);
    }
    return text;
}

QString CMD5Checksum::DigestOpenFile(QIODevice &file)
{
    CMD5Checksum md5;
    char buffer[1024];
    for (;;) {
        const qint64 n = file.read(buffer, sizeof buffer);
        // read returns -1 on error; only a QFile can supply a path for the exception, and other
        // devices give an empty one.
        if (n < 0) {
            const auto *f = qobject_cast<QFile *>(&file);
            throw CFileException(f ? f->fileName() : QString(), file.errorString());
        }
        if (n == 0)
            break;
        md5.Update(reinterpret_cast<const std::uint8_t *>(buffer), std::size_t(n));
    }
    return md5.Final();
}

QString CMD5Checksum::DigestOpenFile(std::FILE *file)
{
    CMD5Checksum md5;
    char buffer[1024];
    for (;;) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, file);
        if (n > 0)
            md5.Update(reinterpret_cast<const std::uint8_t *>(buffer), n);
        // A short read means either an error or the end; if neither flag is set, the loop reads
        // again.
        if (n < sizeof buffer) {
            if (std::ferror(file))
                throw CFileException(QString(), QString::fromLocal8Bit(std::strerror(errno)));
            if (std::feof(file))
                break;
        }
    }
    return md5.Final();
}

QString CMD5Checksum::DigestFile(const QString &path)
{
    // A 64 KiB stream buffer under the 1024-byte blocks: as few system calls as one large
    // read, still constant memory. Declared first so it outlives the stream.
    constexpr std::size_t kStreamBuffer = 1 << 16;
    const auto streamBuffer = std::make_unique<char[]>(kStreamBuffer);
    // The unique_ptr closes the file on every exit, including the exceptions thrown below.
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::fopen(QFile::encodeName(path).constData(), "rb"),
                                                          &std::fclose);
    if (!file)
        throw CFileException(path, QString::fromLocal8Bit(std::strerror(errno)));
    // setvbuf must be called before the first read on the stream, so it follows the open directly.
    std::setvbuf(file.get(), streamBuffer.get(), _IOFBF, kStreamBuffer);
    try {
        return DigestOpenFile(file.get());
    } catch (const CFileException &e) {
        throw CFileException(path, e.reason());
    }
}

} // namespace kestro
