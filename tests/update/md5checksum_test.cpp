/*
 * Checks CMD5Checksum against fixed digests and against Qt's own MD5 over inputs of many sizes.
 * Each input is read through DigestFile, fed piecewise through Update and Final, or digested from
 * the remainder of an already open QIODevice or FILE*. Paths that cannot be read as a file must
 * raise CFileException, carrying the same path and a non-empty reason, and never return a digest
 * text. Files are written under a fresh TempEnv folder for each test.
 */
#include "support/tempenv.h"
#include "support/testbytes.h"
#include "update/install/md5checksum.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace kestro;
using kestro::test::TestBytes;

namespace {

// QCryptographicHash is the independent reference, hex-encoded in lowercase, so any input size can
// be checked without a stored digest.
QString Reference(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

struct RfcCase {
    const char *input;
    const char *digest;
};

// The test suite of RFC 1321, appendix A.5, as it prints the digests.
const RfcCase kRfcSuite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

class Md5RfcSuite : public testing::TestWithParam<RfcCase> {};

TEST_P(Md5RfcSuite, FileDigestMatchesTheStandard)
{
    TempEnv env;
    const QString path = env.path("input.bin");
    TempEnv::WriteFile(path, GetParam().input);
    EXPECT_EQ(CMD5Checksum::DigestFile(path), QString::fromLatin1(GetParam().digest));

    // The same input goes through one Update call and Final, so the streaming path must reach the
    // same digest as the file path; strlen stops at the first NUL, so the empty case feeds zero
    // bytes.
    CMD5Checksum md5;
    md5.Update(reinterpret_cast<const std::uint8_t *>(GetParam().input), std::strlen(GetParam().input));
    EXPECT_EQ(md5.Final(), QString::fromLatin1(GetParam().digest));
}

// Each RfcCase becomes its own test, running both the file and the streaming checks.
INSTANTIATE_TEST_SUITE_P(Rfc1321, Md5RfcSuite, testing::ValuesIn(kRfcSuite));

// Sizes around the 64-byte block, the 56-byte length field and the 1024-byte read buffer.
class Md5Boundaries : public testing::TestWithParam<int> {};

TEST_P(Md5Boundaries, FileAndPiecewiseDigestsAgreeWithReference)
{
    TempEnv env;
    const QByteArray bytes = TestBytes(GetParam());
    const QString path = env.path("input.bin");
    TempEnv::WriteFile(path, bytes);

    const QString expected = Reference(bytes);
    EXPECT_EQ(CMD5Checksum::DigestFile(path), expected);

    // Uneven pieces cross every buffer edge.
    CMD5Checksum md5;
    const auto *data = reinterpret_cast<const std::uint8_t *>(bytes.constData());
    std::size_t done = 0, piece = 1;
    // QByteArray sizes are signed, so they are cast before being compared with the unsigned count
    // done.
    while (done < std::size_t(bytes.size())) {
        const std::size_t n = std::min(piece, std::size_t(bytes.size()) - done);
        md5.Update(data + done, n);
        done += n;
        // Piece sizes run 1, 4, 13, 40, 24, 73, 26 and on, always within 1 to 97 and never 0, so
        // the loop always advances and the piece edges fall at varied offsets within the 64-byte
        // block and the read buffer.
        piece = piece * 3 % 97 + 1;
    }
    EXPECT_EQ(md5.Final(), expected);
}

// 0 is the empty input, and 55 is the longest length whose padding byte and 8-byte length still
// fit in a single block, so 56 needs a second one.
INSTANTIATE_TEST_SUITE_P(Sizes, Md5Boundaries,
                         testing::Values(0, 1, 55, 56, 63, 64, 65, 119, 120, 1023, 1024, 1025, 2048, 4097, 100000));

TEST(Md5Text, AlwaysThirtyTwoLowerCaseHexDigits)
{
    // "00" and a byte below 16 ("0c") keep their leading zero.
    EXPECT_EQ(CMD5Checksum().Final(), "d41d8cd98f00b204e9800998ecf8427e");
    for (int size : {3, 300, 3000}) {
        CMD5Checksum md5;
        const QByteArray bytes = TestBytes(size);
        // Each size is fed in a single Update; the size, toLower and regular expression checks
        // together demand exactly 32 lowercase hex digits.
        md5.Update(reinterpret_cast<const std::uint8_t *>(bytes.constData()), std::size_t(bytes.size()));
        const QString text = md5.Final();
        EXPECT_EQ(text.size(), 32);
        EXPECT_EQ(text, text.toLower());
        EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(text).hasMatch()) << text.toStdString();
    }
}

TEST(Md5OpenFile, DigestsWhatIsLeftOnAnOpenDevice)
{
    QByteArray bytes = TestBytes(5000);
    QBuffer buffer(&bytes);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    // Seeking to 1000 checks that DigestOpenFile starts at the current position instead of
    // rewinding, so only the last 4000 bytes are expected.
    buffer.seek(1000);
    EXPECT_EQ(CMD5Checksum::DigestOpenFile(buffer), Reference(bytes.mid(1000)));

    std::FILE *file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), file);
    // After fwrite the stream sits at its end; fseek moves it back to offset 1000, and again only
    // the tail must be digested.
    std::fseek(file, 1000, SEEK_SET);
    EXPECT_EQ(CMD5Checksum::DigestOpenFile(file), Reference(bytes.mid(1000)));
    std::fclose(file);
}

struct FailureCase {
    const char *name;
    // The path is built from each test's own TempEnv, because the folders differ from one
    // environment to the next.
    QString (*path)(const TempEnv &);
};

const FailureCase kFailures[] = {
    {"missing", [](const TempEnv &env) { return env.path("no-such-file"); }},
    {"folder", [](const TempEnv &env) { return env.home(); }},
    // Opens, then the first read fails with an I/O error.
    {"readError", [](const TempEnv &) { return QString("/proc/self/mem"); }},
};

class Md5Failures : public testing::TestWithParam<FailureCase> {};

TEST_P(Md5Failures, RaiseFileErrorInsteadOfText)
{
    TempEnv env;
    const QString path = GetParam().path(env);
    // FAIL() inside the try ends the test as failed when a text comes back; only CFileException is
    // caught, so any other exception type escapes and gtest reports it.
    try {
        const QString text = CMD5Checksum::DigestFile(path);
        FAIL() << "got a text: " << text.toStdString();
    } catch (const CFileException &e) {
        EXPECT_EQ(e.path(), path);
        EXPECT_FALSE(e.reason().isEmpty());
    }
}

// The name generator turns each case's name into the test name's suffix, such as
// Files/Md5Failures.RaiseFileErrorInsteadOfText/missing.
INSTANTIATE_TEST_SUITE_P(Files, Md5Failures, testing::ValuesIn(kFailures),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
