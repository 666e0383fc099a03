/*
 * Lays out and maintains a published site on disk: each object sits in the objects folder under
 * the lowercase hex SHA-256 of its bytes, and past manifests sit in the history folder as
 * version-<serial>.txt. ObjectOf and ObjectsNamed turn a manifest's URLs into object names.
 * PutObject adds an object only when its path is free, and accepts an object already there only if
 * its bytes hash to its name. Prune reads the newest manifests from History, and version.txt,
 * collects every object they name, and deletes every other hex-named file in objects. Failures are
 * reported through the why string.
 */
#include "site.h"

#include "base/utils.h"
#include "update/manifest/updatemanifest.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

namespace kestro::tools {

namespace {

const QRegularExpression &HexName()
{
    // Exactly 64 lowercase hex digits, the length of a SHA-256 in hex; names with uppercase digits
    // do not match, so they are never treated as objects and never pruned.
    static const QRegularExpression re("^[0-9a-f]{64}$");
    return re;
}

QByteArray ReadAll(const QString &path, bool *ok)
{
    // *ok is always set, so callers test it rather than the bytes: an empty file and an unreadable
    // one both return empty bytes and differ only in *ok.
    QFile file(path);
    *ok = file.open(QIODevice::ReadOnly);
    return *ok ? file.readAll() : QByteArray();
}

} // namespace

bool IsObjectName(const QString &name)
{
    return HexName().match(name).hasMatch();
}

QString ObjectOf(const QString &url)
{
    // Only the URL path is split, so host, query and fragment do not matter; a path ending in
    // objects/<64 hex> gives that hex, while a path with a trailing slash ends in an empty segment
    // and gives empty.
    const QStringList segments = QUrl(url).path().split('/');
    if (segments.size() < 2 || segments[segments.size() - 2] != kObjectsFolder || !IsObjectName(segments.last()))
        return {};
    return segments.last();
}

QStringList ObjectsNamed(const QByteArray &manifest)
{
    QStringList keys{"exeurl", "exezurl"};
    // Patch keys run from patch1url to patchNurl, with N taken from the update section's patches
    // value; N is 0 when that value is absent or not decimal, and is capped at 64 so a huge value
    // cannot build a huge key list.
    const quint64 patches =
        std::min<quint64>(ParseDecimal(GetProfileString(manifest, u"update", u"patches")).value_or(0), 64);
    for (quint64 k = 1; k <= patches; ++k)
        keys << QString("patch%1url").arg(k);
    QStringList names;
    // Keys that are missing, or whose URL is not an object URL, are skipped, so the result can be
    // shorter than the key list and can hold the same name twice.
    for (const QString &key : keys)
        if (const QString name = ObjectOf(GetProfileString(manifest, u"update", key)); !name.isEmpty())
            names << name;
    return names;
}

QString ObjectPath(const QString &site, const QString &name)
{
    return site + '/' + kObjectsFolder + '/' + name;
}

QString HistoryPath(const QString &site, quint64 serial)
{
    return site + '/' + kHistoryFolder + QString("/version-%1.txt").arg(serial);
}

std::vector<std::pair<quint64, QString>> History(const QString &site)
{
    static const QRegularExpression re("^version-([0-9]+)\\.txt$");
    std::vector<std::pair<quint64, QString>> found;
    const QDir dir(site + '/' + kHistoryFolder);
    for (const QString &name : dir.entryList(QDir::Files)) {
        const QRegularExpressionMatch m = re.match(name);
        if (const auto serial = m.hasMatch() ? ParseDecimal(m.captured(1)) : std::nullopt)
            found.emplace_back(*serial, dir.filePath(name));
    }
    // Sorted by serial, highest first, so Prune can treat the first keep entries as the newest.
    std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    return found;
}

bool PutObject(const QString &site, const QString &sha256, const QByteArray &bytes, bool *wrote, std::string *why)
{
    *wrote = false;
    const QString path = ObjectPath(site, sha256);
    const QFileInfo info(path);
    // isSymLink is checked as well because exists() follows links and is false for a dangling one;
    // such a path is still taken, so it is reported and not written.
    if (info.exists() || info.isSymLink()) {
        bool ok = false;
        // The file is read only when it is a regular file of the expected size, so a directory or
        // a size mismatch fails without reading: ok stays false and the error below follows.
        const QByteArray there = info.isFile() && info.size() == bytes.size() ? ReadAll(path, &ok) : QByteArray();
        // toHex gives lowercase, so the match holds only for a lowercase sha256, the form
        // IsObjectName requires.
        if (ok && QCryptographicHash::hash(there, QCryptographicHash::Sha256).toHex() == sha256.toLatin1())
            return true;
        *why = path.toStdString() + " exists and does not hold the bytes its name says; it is not replaced (move it "
                                    "away after checking who changed it)";
        return false;
    }
    if (!QDir().mkpath(site + '/' + kObjectsFolder)) {
        *why = "cannot make " + (site + '/' + kObjectsFolder).toStdString();
        return false;
    }
    // Owner read-write and group and others read-only, so other accounts can read the object but
    // only the owner can change it.
    const QFileDevice::Permissions readable =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    QString error;
    if (!WriteFileAtomically(path, bytes, readable, &error)) {
        *why = error.toStdString();
        return false;
    }
    *wrote = true;
    return true;
}

std::optional<QStringList> Prune(const QString &site, int keep, std::string *why)
{
    QStringList kept;
    const auto history = History(site);
    // Only the first keep entries of the newest-first history are read; a keep of zero reads none,
    // so only version.txt then protects objects.
    for (std::size_t i = 0; i < history.size() && i < static_cast<std::size_t>(keep); ++i) {
        bool ok = false;
        const QByteArray text = ReadAll(history[i].second, &ok);
        if (!ok) {
            // Without the manifest it is unknown what it names: keep everything.
            *why = "cannot read " + history[i].second.toStdString() + "; nothing is removed";
            return std::nullopt;
        }
        kept << ObjectsNamed(text);
    }
    bool ok = false;
    // A missing or unreadable version.txt is not an error here; pruning then rests on history
    // alone.
    const QByteArray current = ReadAll(site + "/version.txt", &ok);
    if (ok)
        kept << ObjectsNamed(current);
    QStringList removed;
    const QDir objects(site + '/' + kObjectsFolder);
    // QDir::System lists broken symlinks and other non-regular entries too, so these can be
    // removed as well.
    for (const QString &name : objects.entryList(QDir::Files | QDir::System)) {
        // Only what this tool names; anything else in the folder is the operator's.
        if (!IsObjectName(name) || kept.contains(name))
            continue;
        // Stops at the first failed removal; files already removed stay removed and do not appear
        // in the error.
        if (!QFile::remove(objects.filePath(name))) {
            *why = "cannot remove " + objects.filePath(name).toStdString();
            return std::nullopt;
        }
        removed << name;
    }
    return removed;
}

} // namespace kestro::tools
