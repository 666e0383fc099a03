#include "update/manifest/manifeststore.h"

#include "base/teststop.h"
#include "base/utils.h"
#include "update/manifest/signature.h"
#include "web/sparepage.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>

#include <algorithm>
#include <span>

namespace kestro {

namespace {

QByteArray ReadSmall(const QString &path, qint64 limit)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(limit);
}

bool Write(const QString &path, const QByteArray &bytes)
{
    const QFileDevice::Permissions readable =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    // Through a temporary file, flushed to the disk before it is renamed over path.
    return WriteFileAtomically(path, bytes, readable);
}

// A signature file is one line of base64; far shorter than this.
constexpr qint64 kMaxSignatureBytes = 4096;
constexpr char kRecordHeader[] = "kestro-manifest-record 1\n";
// Another launcher stores for a moment only; a lock held longer than this is not waited for.
constexpr int kStoreLockWaitMs = 10000;

bool SignatureVerifies(const QByteArray &text, const QByteArray &signatureLine, const QString &publicKey)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.constData());
    return Signature::Verify(std::span(bytes, static_cast<std::size_t>(text.size())), signatureLine.toStdString(),
                             publicKey.toStdString());
}

QByteArray RecordOf(const QByteArray &text, const QByteArray &signatureLine)
{
    return QByteArray(kRecordHeader) + signatureLine.trimmed() + '\n' + text;
}

// The signature line and the text of a record; false when it is not one.
bool SplitRecord(const QByteArray &record, QByteArray *signatureLine, QByteArray *text)
{
    const QByteArray header(kRecordHeader);
    if (!record.startsWith(header))
        return false;
    const qsizetype end = record.indexOf('\n', header.size());
    if (end < 0 || end - header.size() > kMaxSignatureBytes)
        return false;
    *signatureLine = record.mid(header.size(), end - header.size());
    *text = record.mid(end + 1);
    return true;
}

// Verifies a stored pair: Accepted with the manifest filled, or why not.
ManifestVerdict VerifyStored(const QByteArray &text, const QByteArray &signatureLine, const QString &publicKey,
                             UpdateManifest *manifest)
{
    if (signatureLine.trimmed().isEmpty())
        return ManifestVerdict::Unsigned;
    if (text.size() > UpdateManifest::kMaxFileBytes || !SignatureVerifies(text, signatureLine, publicKey))
        return ManifestVerdict::BadSignature;
    *manifest = UpdateManifest::Parse(text);
    return ManifestVerdict::Accepted;
}

LoadedManifest LoadRecord(const ManifestFiles &files, const QString &publicKey)
{
    LoadedManifest loaded;
    if (!QFile::exists(files.record))
        return loaded;
    const QByteArray record =
        ReadSmall(files.record, qint64(sizeof kRecordHeader) + kMaxSignatureBytes + UpdateManifest::kMaxFileBytes + 2);
    QByteArray signatureLine, text;
    if (!SplitRecord(record, &signatureLine, &text)) {
        loaded.verdict = ManifestVerdict::BadSignature;
        return loaded;
    }
    loaded.verdict = VerifyStored(text, signatureLine, publicKey, &loaded.manifest);
    loaded.verified = loaded.verdict == ManifestVerdict::Accepted;
    return loaded;
}

// The old layout's pair: version.txt and version.txt.sig.
LoadedManifest LoadOldPair(const ManifestFiles &files, const QString &publicKey)
{
    LoadedManifest loaded;
    if (!QFile::exists(files.text))
        return loaded;
    const QByteArray text = ReadSmall(files.text, UpdateManifest::kMaxFileBytes + 1);
    const QByteArray signatureLine = ReadSmall(files.signature, kMaxSignatureBytes);
    loaded.verdict = VerifyStored(text, signatureLine, publicKey, &loaded.manifest);
    loaded.verified = loaded.verdict == ManifestVerdict::Accepted;
    return loaded;
}

quint64 SerialOf(const LoadedManifest &loaded)
{
    return loaded.verified ? ParseDecimal(loaded.manifest.serial).value_or(0) : 0;
}

} // namespace

ManifestFiles ManifestFiles::At(const QString &textPath)
{
    return {textPath, textPath + ".sig", textPath + ".serial", textPath + ".rec", textPath + ".lock"};
}

const char *VerdictText(ManifestVerdict verdict)
{
    switch (verdict) {
    case ManifestVerdict::Accepted: return "accepted";
    case ManifestVerdict::NoCopy: return "no manifest has been accepted yet";
    case ManifestVerdict::Unsigned: return "no signature came with it";
    case ManifestVerdict::BadSignature: return "its signature does not verify against the channel key";
    case ManifestVerdict::NoSection: return "it has no section [update]";
    case ManifestVerdict::NoSerial: return "it has no decimal serial";
    case ManifestVerdict::OlderSerial: return "its serial is lower than one accepted before or than this build's";
    case ManifestVerdict::NotStored: return "it could not be stored";
    }
    return "?";
}

ManifestVerdict CheckSignedManifest(const QByteArray &text, const QByteArray &signatureLine, const QString &publicKey,
                                    quint64 floor)
{
    if (signatureLine.trimmed().isEmpty())
        return ManifestVerdict::Unsigned;
    if (text.size() > UpdateManifest::kMaxFileBytes || !SignatureVerifies(text, signatureLine, publicKey))
        return ManifestVerdict::BadSignature;
    if (!UpdateManifest::HasSection(text))
        return ManifestVerdict::NoSection;
    const std::optional<quint64> serial = ParseDecimal(UpdateManifest::Parse(text).serial);
    if (!serial)
        return ManifestVerdict::NoSerial;
    if (*serial < floor)
        return ManifestVerdict::OlderSerial;
    return ManifestVerdict::Accepted;
}

quint64 HighestAcceptedSerial(const ManifestFiles &files, const QString &publicKey)
{
    const quint64 oldSerialFile = ParseDecimal(QString::fromLatin1(ReadSmall(files.serial, 64).trimmed())).value_or(0);
    return std::max({SerialOf(LoadRecord(files, publicKey)), SerialOf(LoadOldPair(files, publicKey)), oldSerialFile});
}

namespace {
// A holder killed between creating the lock file and naming itself in it leaves a file that
// names no one, which Qt never counts as stale without an age limit: every later store would
// be refused. No live holder leaves its file nameless for long, and Qt removes a file only
// while no living holder has it locked.
void RemoveNamelessLock(QLockFile &lock, const QString &path)
{
    const QFileInfo file(path);
    qint64 pid = 0;
    QString host;
    QString app;
    if (file.exists() && !lock.getLockInfo(&pid, &host, &app) &&
        file.lastModified().msecsTo(QDateTime::currentDateTime()) > kStoreLockWaitMs)
        lock.removeStaleLockFile();
}
} // namespace

ManifestVerdict AcceptManifest(const ManifestFiles &files, const QByteArray &text, const QByteArray &signatureLine,
                               const QString &publicKey, quint64 buildSerial)
{
    if (publicKey.isEmpty())
        return Write(files.text, text) ? ManifestVerdict::Accepted : ManifestVerdict::NotStored;
    // Checked before the lock too: a refused answer never waits for another launcher.
    ManifestVerdict verdict = CheckSignedManifest(text, signatureLine, publicKey, buildSerial);
    if (verdict != ManifestVerdict::Accepted)
        return verdict;
    QLockFile lock(files.lock);
    lock.setStaleLockTime(0); // only a holder that died frees it, never its age
    RemoveNamelessLock(lock, files.lock);
    if (!lock.tryLock(kStoreLockWaitMs))
        return ManifestVerdict::NotStored;
    verdict = CheckSignedManifest(text, signatureLine, publicKey,
                                  std::max(buildSerial, HighestAcceptedSerial(files, publicKey)));
    if (verdict != ManifestVerdict::Accepted)
        return verdict;
    TestStop("store-checked");
    if (!Write(files.record, RecordOf(text, signatureLine)))
        return ManifestVerdict::NotStored;
    return ManifestVerdict::Accepted;
}

LoadedManifest LoadManifest(const ManifestFiles &files, const QString &publicKey)
{
    if (publicKey.isEmpty()) {
        LoadedManifest loaded;
        loaded.manifest = UpdateManifest::Read(files.text);
        return loaded;
    }
    const LoadedManifest loaded = LoadRecord(files, publicKey);
    // A folder in the old layout: its verified pair stays in force until a record exists.
    // Once one does, the old pair is never read instead of it (the record is the newer).
    if (loaded.verdict == ManifestVerdict::NoCopy)
        return LoadOldPair(files, publicKey);
    return loaded;
}

QString StoredLoginPage(const ManifestFiles &files, const QString &publicKey, quint64 buildSerial)
{
    if (publicKey.isEmpty())
        return {};
    const LoadedManifest stored = LoadManifest(files, publicKey);
    const quint64 floor = std::max(HighestAcceptedSerial(files, publicKey), buildSerial);
    return HeldLoginPage(stored.verified, stored.manifest.serial, floor, stored.manifest.loginweb);
}

} // namespace kestro
