/*
 * Checks a fetched version.txt against its detached signature, stores it with its signature and
 * the highest accepted serial beside it, and reads the stored copy back. AcceptManifest gets its
 * serial floor from HighestAcceptedSerial, which calls LoadManifest to verify the copy already on
 * disk. It then runs CheckSignedManifest, whose checks go in a fixed order so that the first
 * failure names the verdict. With an empty public key, both storing and loading skip every check.
 */
#include "update/manifeststore.h"

#include "base/utils.h"
#include "update/signature.h"

#include <QFile>

#include <algorithm>
#include <span>

namespace kestro {

namespace {

// At most limit bytes are read. A file that cannot be opened gives empty bytes rather than an
// error.
QByteArray ReadSmall(const QString &path, qint64 limit)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(limit);
}

bool Write(const QString &path, const QByteArray &bytes)
{
    const QFileDevice::Permissions readable = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                              QFileDevice::ReadOther;
    return WriteFileAtomically(path, bytes, readable);
}

// A signature file is one line of base64; far shorter than this.
constexpr qint64 kMaxSignatureBytes = 4096;

bool SignatureVerifies(const QByteArray &text, const QByteArray &signatureLine, const QString &publicKey)
{
    // The text reaches the verifier as its exact bytes, untrimmed and unconverted, because the
    // signature covers the bytes as served.
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.constData());
    return Signature::Verify(std::span(bytes, static_cast<std::size_t>(text.size())), signatureLine.toStdString(),
                             publicKey.toStdString());
}

} // namespace

ManifestFiles ManifestFiles::At(const QString &textPath)
{
    return {textPath, textPath + ".sig", textPath + ".serial"};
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
    case ManifestVerdict::OlderSerial: return "its serial is lower than one accepted before";
    case ManifestVerdict::NotStored: return "it could not be stored";
    }
    return "?";
}

ManifestVerdict CheckSignedManifest(const QByteArray &text, const QByteArray &signatureLine,
                                    const QString &publicKey, quint64 highestSerial)
{
    // A signature line of only whitespace counts as absent. An oversized text is reported as
    // BadSignature without calling the verifier. The serial only has to be no lower than
    // highestSerial: with highestSerial 7, serial 7 is accepted and 6 gives OlderSerial.
    if (signatureLine.trimmed().isEmpty())
        return ManifestVerdict::Unsigned;
    if (text.size() > UpdateManifest::kMaxFileBytes || !SignatureVerifies(text, signatureLine, publicKey))
        return ManifestVerdict::BadSignature;
    if (!UpdateManifest::HasSection(text))
        return ManifestVerdict::NoSection;
    const std::optional<quint64> serial = ParseDecimal(UpdateManifest::Parse(text).serial);
    if (!serial)
        return ManifestVerdict::NoSerial;
    if (*serial < highestSerial)
        return ManifestVerdict::OlderSerial;
    return ManifestVerdict::Accepted;
}

quint64 HighestAcceptedSerial(const ManifestFiles &files, const QString &publicKey)
{
    // The serial file is read up to 64 bytes and trimmed, and a missing or non-decimal one counts
    // as 0. A stored 5 and a verified copy with serial 8 give 8.
    const quint64 stored = ParseDecimal(QString::fromLatin1(ReadSmall(files.serial, 64).trimmed())).value_or(0);
    const LoadedManifest copy = LoadManifest(files, publicKey);
    const quint64 ofCopy = copy.verified ? ParseDecimal(copy.manifest.serial).value_or(0) : 0;
    return std::max(stored, ofCopy);
}

ManifestVerdict AcceptManifest(const ManifestFiles &files, const QByteArray &text, const QByteArray &signatureLine,
                               const QString &publicKey)
{
    if (publicKey.isEmpty())
        return Write(files.text, text) ? ManifestVerdict::Accepted : ManifestVerdict::NotStored;
    const ManifestVerdict verdict =
        CheckSignedManifest(text, signatureLine, publicKey, HighestAcceptedSerial(files, publicKey));
    if (verdict != ManifestVerdict::Accepted)
        return verdict;
    // Signature first: a crash between the two leaves a pair that does not verify, which
    // reads as no copy (never as a verified one), and the next start fetches again.
    if (!Write(files.signature, signatureLine.trimmed() + "\n") || !Write(files.text, text))
        return ManifestVerdict::NotStored;
    // CheckSignedManifest has already parsed this serial, so the fallback 0 is not reached here.
    const quint64 serial = ParseDecimal(UpdateManifest::Parse(text).serial).value_or(0);
    // A lost serial file is made good by the verified copy's own serial.
    Write(files.serial, QByteArray::number(serial) + "\n");
    return ManifestVerdict::Accepted;
}

LoadedManifest LoadManifest(const ManifestFiles &files, const QString &publicKey)
{
    LoadedManifest loaded;
    if (publicKey.isEmpty()) {
        // The verdict stays NoCopy and verified stays false here, even when a copy was read.
        loaded.manifest = UpdateManifest::Read(files.text);
        return loaded;
    }
    // One byte beyond the limit is read, so an oversized file shows as a size above kMaxFileBytes
    // instead of being cut to exactly the limit and verified as that prefix.
    const QByteArray text = ReadSmall(files.text, UpdateManifest::kMaxFileBytes + 1);
    const QByteArray signatureLine = ReadSmall(files.signature, kMaxSignatureBytes);
    // This is tested after the reads. An absent text keeps the default NoCopy verdict instead of
    // reporting Unsigned.
    if (!QFile::exists(files.text))
        return loaded;
    if (signatureLine.trimmed().isEmpty()) {
        loaded.verdict = ManifestVerdict::Unsigned;
        return loaded;
    }
    if (text.size() > UpdateManifest::kMaxFileBytes || !SignatureVerifies(text, signatureLine, publicKey)) {
        loaded.verdict = ManifestVerdict::BadSignature;
        return loaded;
    }
    // A verified copy is parsed as it stands: its section and serial are not checked again on
    // load.
    loaded.manifest = UpdateManifest::Parse(text);
    loaded.verified = true;
    loaded.verdict = ManifestVerdict::Accepted;
    return loaded;
}

} // namespace kestro
