// The download check's SHA-256, taken on a thread of its own, against Qt's over the same bytes.

#include "update/download/downloadcheck.h"

#include "support/testbytes.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

using namespace kestro;
using kestro::test::TestBytes;

namespace {

constexpr std::size_t kMiB = 1 << 20;

QString Expected(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Fed in the download's 16 KiB reads, then in pieces that straddle the block edges.
QString Fed(BackgroundSha256 &hash, const QByteArray &bytes, std::size_t piece)
{
    for (qsizetype at = 0; at < bytes.size(); at += static_cast<qsizetype>(piece))
        hash.update(bytes.constData() + at, std::min<std::size_t>(piece, static_cast<std::size_t>(bytes.size() - at)));
    return hash.finalHex();
}

} // namespace

TEST(BackgroundSha256, EqualsAHashOverTheSameBytesForEverySize)
{
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, kMiB - 1, kMiB, kMiB + 1, 20 * kMiB + 7}) {
        for (const std::size_t piece : {std::size_t{16384}, std::size_t{3 * kMiB / 2 + 1}}) {
            const QByteArray bytes = TestBytes(static_cast<qsizetype>(size), 1);
            BackgroundSha256 hash;
            EXPECT_EQ(Fed(hash, bytes, piece), Expected(bytes)) << size << " bytes in pieces of " << piece;
        }
    }
}

TEST(BackgroundSha256, AResetDropsWhatWasQueued)
{
    // A new whole copy starts while blocks of the first still wait for the thread.
    BackgroundSha256 hash;
    const QByteArray first = TestBytes(12 * kMiB, 2);
    hash.update(first.constData(), static_cast<std::size_t>(first.size()));
    hash.reset();
    const QByteArray second = TestBytes(3 * kMiB + 5, 3);
    EXPECT_EQ(Fed(hash, second, 16384), Expected(second));
    hash.reset();
    EXPECT_EQ(Fed(hash, first, 16384), Expected(first));
}

TEST(DownloadCheck, TakesNoByteBeyondTheSizeAndCompletesOnlyOnTheHash)
{
    const QByteArray bytes = TestBytes(2 * kMiB + 3, 4);
    const auto size = static_cast<std::uint64_t>(bytes.size());
    DownloadCheck check(size, Expected(bytes));
    ASSERT_TRUE(check.isWellFormed());
    ASSERT_TRUE(check.add(bytes.constData(), static_cast<std::size_t>(bytes.size()) - 1));
    EXPECT_FALSE(check.add(bytes.constData(), 2)); // one byte too many
    EXPECT_EQ(check.received(), size - 1);
    ASSERT_TRUE(check.add(bytes.constData() + bytes.size() - 1, 1));
    EXPECT_TRUE(check.complete());

    DownloadCheck wrong(size, Expected(bytes));
    QByteArray changed = bytes;
    changed[static_cast<qsizetype>(kMiB)] = static_cast<char>(changed[static_cast<qsizetype>(kMiB)] ^ 1);
    ASSERT_TRUE(wrong.add(changed.constData(), static_cast<std::size_t>(changed.size())));
    EXPECT_FALSE(wrong.complete());
}
