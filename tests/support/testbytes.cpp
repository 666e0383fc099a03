#include "support/testbytes.h"

namespace kestro::test {

QByteArray TestBytes(qsizetype size, quint32 seed)
{
    // The seed is mixed first (a bijection), so that near seeds start far apart on the
    // generator's cycle; xorshift32 would stay at zero, which only seed 0 maps to.
    quint32 x = seed * 0x9e3779b9u;
    x ^= x >> 16;
    x *= 0x85ebca6bu;
    x ^= x >> 13;
    x *= 0xc2b2ae35u;
    x ^= x >> 16;
    if (x == 0)
        x = 2463534242u;
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return bytes;
}

} // namespace kestro::test
