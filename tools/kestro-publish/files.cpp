/*
 * File helpers for the publish tool: bounded reads of the key file and the manifest, and SHA-256
 * digests of a file streamed in blocks or of bytes in memory. Each helper reports failure through
 * nullopt, an ok flag or an empty result.
 */
#include "files.h"

#include "update/download/downloadcheck.h"
#include "update/manifest/updatemanifest.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <vector>

namespace kestro::tools {

std::optional<std::string> ReadSmallFile(const std::string &path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A key file is one short line; anything longer is no key (and gives an empty text).
    const QByteArray bytes = file.read(4097);
    // One byte past 4096 is requested, so an oversized file yields 4097 bytes and becomes an empty
    // string rather than nullopt.
    return bytes.size() > 4096 ? std::string() : bytes.toStdString();
}

QByteArray ReadManifestBytes(const std::string &path, bool *ok)
{
    QFile file(QString::fromStdString(path));
    *ok = file.open(QIODevice::ReadOnly) && !QFileInfo(file).isDir();
    // Reads one byte past the limit, so a result longer than kMaxFileBytes shows the file was too
    // big.
    return *ok ? file.read(UpdateManifest::kMaxFileBytes + 1) : QByteArray();
}

std::optional<std::pair<QString, std::uint64_t>> HashFile(const std::string &path)
{
    QFile file(QString::fromStdString(path));
    if (QFileInfo(file).isDir() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    Sha256 hash;
    std::vector<char> buffer(1 << 16);
    std::uint64_t size = 0;
    // Streams the file in 64 KiB blocks; a read error gives nullopt, and an empty file gives the
    // empty digest with size 0.
    for (;;) {
        const qint64 n = file.read(buffer.data(), static_cast<qint64>(buffer.size()));
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        hash.update(buffer.data(), static_cast<std::size_t>(n));
        size += static_cast<std::uint64_t>(n);
    }
    return std::pair{hash.finalHex(), size};
}

QString Sha256Hex(const QByteArray &bytes)
{
    // toHex gives lowercase digits, 64 of them.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace kestro::tools
