#pragma once
// A published site: every file a manifest names lies in objects/ under the SHA-256 of its
// bytes, each manifest published from the site is kept in history/, and version.txt with
// version.txt.sig is the one in force. Objects are never rewritten, so a reader that holds
// any manifest of the last few finds exactly the bytes it names.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestro::tools {

inline constexpr char kObjectsFolder[] = "objects";
inline constexpr char kHistoryFolder[] = "history";

bool IsObjectName(const QString &name);
// The object a URL names: the last segment of a path ending in objects/<64 hex>; empty
// for any other URL.
QString ObjectOf(const QString &url);
// Every object the manifest text names (exeurl, exezurl, patchKurl).
QStringList ObjectsNamed(const QByteArray &manifest);
QString ObjectPath(const QString &site, const QString &name);

// The manifests in history/, highest serial first: (serial, path).
std::vector<std::pair<quint64, QString>> History(const QString &site);
QString HistoryPath(const QString &site, quint64 serial);

// Puts bytes at objects/<sha256>. An object already there is left alone when it holds
// the same bytes; one that does not is an error (someone changed it), never overwritten.
// *wrote tells whether a file was written.
bool PutObject(const QString &site, const QString &sha256, const QByteArray &bytes, bool *wrote, std::string *why);

// Removes every object no manifest of the keep newest in history (and none of
// version.txt) names. Returns the removed names.
std::optional<QStringList> Prune(const QString &site, int keep, std::string *why);

} // namespace kestro::tools
