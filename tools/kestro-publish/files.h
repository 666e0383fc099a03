#pragma once
// Reading the files kestro-publish is handed (keys, manifests, builds), and the mode of
// the manifests it writes.

#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace kestro::tools {

// Manifests and objects are served to anyone; only the operator rewrites them.
inline constexpr QFileDevice::Permissions kReadable =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;

// A key or signature file of at most 4096 bytes; nullopt when it cannot be opened.
std::optional<std::string> ReadSmallFile(const std::string &path);
// A manifest's bytes, up to one past the most a launcher takes, so an oversized one is refused.
QByteArray ReadManifestBytes(const std::string &path, bool *ok);
// SHA-256 and size of a file, read once.
std::optional<std::pair<QString, std::uint64_t>> HashFile(const std::string &path);
QString Sha256Hex(const QByteArray &bytes);

} // namespace kestro::tools
