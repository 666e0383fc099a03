#pragma once
// The lowest manifest serial a build accepts. It lives in the executable itself, in a
// fixed-width field: a marker found nowhere else in the file, then 20 decimal digits. The
// build puts KESTRO_BUILD_SERIAL there; kestro-publish stamps the copy it publishes with
// its manifest's serial, so the manifest's exever, exesize and exesha256 describe the
// stamped file. Nothing on disk can lower it: a wiped or fresh data folder still refuses a
// replayed older manifest.

#include <QByteArray>
#include <QString>

#include <optional>

namespace kestro {

inline constexpr int kBuildSerialDigits = 20;

// This executable's serial, read from its own field at run time.
quint64 BuildSerial();

// The serial in an executable's bytes; nullopt when the field is missing, found more than
// once, or its digits do not form a number.
std::optional<quint64> FindBuildSerial(const QByteArray &image);
// The same for the file at path; nullopt also when it cannot be read.
std::optional<quint64> ReadBuildSerial(const QString &path);

// A field as it sits in an executable, with serial in its digits: what a launcher build
// carries (for tests and tools; the marker is never spelled in source).
QByteArray BuildSerialField(quint64 serial);

// Writes serial into the one field of image; false (image unchanged) when there is not
// exactly one field.
bool StampBuildSerial(QByteArray &image, quint64 serial);

} // namespace kestro
