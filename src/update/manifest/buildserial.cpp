#include "update/manifest/buildserial.h"

#include "kestro_channel.h"

#include <QFile>

#include <array>

namespace kestro {

namespace {

// The marker with every byte flipped: a constant in its plain spelling would sit in the
// executable (or its debug data) beside the field, and the field must be the one copy.
constexpr char kMaskedMarker[] = "\x80\xb4\x9a\x8c\x8b\x8d\x90\xbd\x8a\x96\x93\x9b\xac\x9a\x8d\x96\x9e\x93\xc5";
constexpr std::size_t kMarkerBytes = sizeof(kMaskedMarker) - 1;
constexpr std::size_t kFieldBytes = kMarkerBytes + kBuildSerialDigits;

struct Field {
    char bytes[kFieldBytes + 1];
};

constexpr Field MakeField(unsigned long long serial)
{
    Field f{};
    for (std::size_t i = 0; i < kMarkerBytes; ++i)
        f.bytes[i] = static_cast<char>(~kMaskedMarker[i]);
    for (std::size_t i = kFieldBytes; i > kMarkerBytes; --i) {
        f.bytes[i - 1] = static_cast<char>('0' + serial % 10);
        serial /= 10;
    }
    return f;
}

// volatile: the digits are read from the file's bytes at run time, never folded into code,
// so a stamped copy means what its field says.
[[gnu::used]] const volatile Field kField = MakeField(channel::kBuildSerial);

std::optional<quint64> ParseDigits(const char *digits)
{
    quint64 value = 0;
    for (int i = 0; i < kBuildSerialDigits; ++i) {
        const char c = digits[i];
        if (c < '0' || c > '9')
            return std::nullopt;
        const quint64 d = static_cast<quint64>(c - '0');
        if (value > (UINT64_MAX - d) / 10)
            return std::nullopt;
        value = value * 10 + d;
    }
    return value;
}

// Taken from the field at run time: a literal copy would put the marker in the file twice.
QByteArray Marker()
{
    QByteArray marker(static_cast<qsizetype>(kMarkerBytes), '\0');
    for (std::size_t i = 0; i < kMarkerBytes; ++i)
        marker[static_cast<qsizetype>(i)] = kField.bytes[i];
    return marker;
}

// Offset of the one field in image, or -1.
qsizetype FieldOffset(const QByteArray &image)
{
    const QByteArray marker = Marker();
    const qsizetype at = image.indexOf(marker);
    if (at < 0 || image.size() - at < static_cast<qsizetype>(kFieldBytes))
        return -1;
    if (image.indexOf(marker, at + 1) >= 0)
        return -1;
    return at;
}

} // namespace

quint64 BuildSerial()
{
    std::array<char, kBuildSerialDigits> digits{};
    for (int i = 0; i < kBuildSerialDigits; ++i)
        digits[static_cast<std::size_t>(i)] = kField.bytes[kMarkerBytes + static_cast<std::size_t>(i)];
    // A damaged field must not open the door: the compiled serial stays the least.
    return ParseDigits(digits.data()).value_or(channel::kBuildSerial);
}

std::optional<quint64> FindBuildSerial(const QByteArray &image)
{
    const qsizetype at = FieldOffset(image);
    if (at < 0)
        return std::nullopt;
    return ParseDigits(image.constData() + at + static_cast<qsizetype>(kMarkerBytes));
}

std::optional<quint64> ReadBuildSerial(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray image = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return FindBuildSerial(image);
}

QByteArray BuildSerialField(quint64 serial)
{
    QByteArray field = Marker() + QByteArray(kBuildSerialDigits, '0');
    StampBuildSerial(field, serial);
    return field;
}

bool StampBuildSerial(QByteArray &image, quint64 serial)
{
    const qsizetype at = FieldOffset(image);
    if (at < 0)
        return false;
    char *digits = image.data() + at + static_cast<qsizetype>(kMarkerBytes);
    for (int i = kBuildSerialDigits; i > 0; --i) {
        digits[i - 1] = static_cast<char>('0' + serial % 10);
        serial /= 10;
    }
    return true;
}

} // namespace kestro
