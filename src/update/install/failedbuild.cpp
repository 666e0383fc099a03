/*
 * Stores a failed build's serial and SHA-256 as a small profile text in the data folder, and
 * checks a manifest against that record. The check compares serials when both sides hold a number,
 * and otherwise compares hashes.
 */
#include "update/install/failedbuild.h"

#include "base/utils.h"

#include <QFile>

#include <optional>

namespace kestro {

namespace {

std::optional<quint64> Serial(const QString &text)
{
    bool ok = false;
    // Surrounding whitespace is ignored, so " 42\n" gives 42; empty or non-numeric text gives
    // nullopt.
    const quint64 value = text.trimmed().toULongLong(&ok);
    return ok ? std::optional<quint64>(value) : std::nullopt;
}

} // namespace

bool RecordFailedBuild(const QString &dataFolder, const QString &serial, const QString &exesha256)
{
    const QByteArray text = "[update]\nserial=" + serial.toUtf8() + "\nexesha256=" + exesha256.toUtf8() + "\n";
    return WriteFileAtomically(dataFolder + QLatin1String(kFailedBuildFileName), text,
                               QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

bool OffersFailedBuild(const QString &dataFolder, const UpdateManifest &manifest)
{
    const QString path = dataFolder + QLatin1String(kFailedBuildFileName);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.read(4096);
    const QString serial = GetProfileString(bytes, u"update", u"serial");
    const QString sha = GetProfileString(bytes, u"update", u"exesha256");
    const std::optional<quint64> failed = Serial(serial), offered = Serial(manifest.serial);
    // With a record of 42, a manifest serial of 41 or 42 is refused and 43 is tried.
    if (failed && offered)
        return *offered <= *failed;
    // An empty recorded hash matches no manifest, and the hash comparison ignores letter case.
    return !sha.isEmpty() && sha.compare(manifest.exesha256, Qt::CaseInsensitive) == 0;
}

} // namespace kestro
