// The build serial's field: found once, read and stamped in place, in a real executable too.
#include "update/manifest/buildserial.h"

#include "kestro_channel.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace kestro;

namespace {

// This test program's own field, as bytes of a file.
QByteArray OwnImage()
{
    // On Linux this path names the running executable, so reading it yields this program's own
    // bytes.
    QFile self("/proc/self/exe");
    EXPECT_TRUE(self.open(QIODevice::ReadOnly));
    return self.readAll();
}

TEST(BuildSerial, TheRunningProgramReadsItsOwnField)
{
    // The compiled-in serial, the serial found in the bytes and the serial read from the file all
    // agree.
    EXPECT_EQ(BuildSerial(), channel::kBuildSerial);
    const QByteArray image = OwnImage();
    EXPECT_EQ(FindBuildSerial(image), std::optional<quint64>(channel::kBuildSerial));
    EXPECT_EQ(ReadBuildSerial("/proc/self/exe"), std::optional<quint64>(channel::kBuildSerial));
}

TEST(BuildSerial, StampingChangesTheFieldAndNothingElse)
{
    const QByteArray image = OwnImage();
    // Covers the smallest values and the largest a quint64 holds.
    for (const quint64 serial : {quint64{1}, quint64{5}, quint64{1234567890123}, quint64{UINT64_MAX}}) {
        QByteArray stamped = image;
        ASSERT_TRUE(StampBuildSerial(stamped, serial));
        EXPECT_EQ(FindBuildSerial(stamped), std::optional<quint64>(serial));
        EXPECT_EQ(stamped.size(), image.size());
        qsizetype differing = 0;
        const char *before = image.constData();
        const char *after = stamped.constData();
        for (qsizetype i = 0; i < image.size(); ++i)
            differing += before[i] != after[i];
        // Only bytes of the digit area may change, so at most kBuildSerialDigits bytes differ.
        EXPECT_LE(differing, kBuildSerialDigits);
    }
}

TEST(BuildSerial, AFieldMissingTwiceOrDamagedIsNoSerial)
{
    const QByteArray field = BuildSerialField(42);
    // The field is a 19-byte lead plus the digits, with 42 written zero-padded to the full digit
    // count.
    ASSERT_EQ(field.size(), 19 + kBuildSerialDigits);
    ASSERT_TRUE(field.endsWith("00000000000000000042"));

    // Two copies of the field make its place ambiguous, so no serial is found.
    QByteArray twice = field + QByteArray(100, '\0') + field;
    QByteArray letter = field;
    letter[letter.size() - 3] = 'x';
    QByteArray tooBig = field;
    // Twenty nines exceed 2^64-1, which is 18446744073709551615.
    tooBig.replace(tooBig.size() - kBuildSerialDigits, kBuildSerialDigits, "99999999999999999999");
    const std::pair<const char *, QByteArray> cases[] = {
        {"no field", QByteArray("an ordinary file")},
        {"field twice", twice},
        {"letter among the digits", letter},
        {"above 2^64-1", tooBig},
        {"cut short", field.left(field.size() - 1)},
    };
    for (const auto &[name, bytes] : cases) {
        EXPECT_EQ(FindBuildSerial(bytes), std::nullopt) << name;
        QByteArray copy = bytes;
        // The stamp check is skipped for the two cases where only the digits are bad.
        if (std::string(name) != "letter among the digits" && std::string(name) != "above 2^64-1") {
            EXPECT_FALSE(StampBuildSerial(copy, 1)) << name;
        }
    }
    // The intact field still reads back 42, so each failure above comes from its damage.
    EXPECT_EQ(FindBuildSerial(field), std::optional<quint64>(42));
}

} // namespace
