/*
 * Turns an UpdateManifest into signed bytes and back. SignManifest renders the text, requires that
 * it parses back to the same manifest, and then signs it through SignText, which runs the
 * launcher's own CheckSignedManifest on the result before returning the line. WriteSigned writes
 * the signature file before the text, each atomically. ReadVerified goes the other way for --from:
 * it reads the manifest and its .sig and returns the parse only when the signature checks out
 * against the given public key. CheckValue and CheckPageValues refuse values the reader would not
 * return intact, and SerialOf reads a serial without any signature check.
 */
#include "manifest.h"

#include "files.h"

#include "base/utils.h"
#include "update/manifest/manifeststore.h"
#include "update/manifest/signature.h"

#include <QFileInfo>

#include <utility>

namespace kestro::tools {

namespace {

// The signature line of text, checked as the launcher checks it; empty with why set.
QByteArray SignText(const QByteArray &text, const std::vector<unsigned char> &secretKey, const std::string &publicKey,
                    std::string *why)
{
    // Signature::Sign is given a pointer and length over the QByteArray's own bytes, so the
    // signature covers exactly text.
    const auto *textBytes = reinterpret_cast<const unsigned char *>(text.constData());
    const std::vector<unsigned char> signature =
        Signature::Sign({textBytes, static_cast<std::size_t>(text.size())}, secretKey);
    const QByteArray signatureLine = QByteArray::fromStdString(Signature::EncodeBase64(signature)) + "\n";
    // Check what the launcher will check, on the bytes as they will be served.
    if (signature.empty() ||
        CheckSignedManifest(text, signatureLine, QString::fromStdString(publicKey), 0) != ManifestVerdict::Accepted) {
        *why = "the signature of the manifest does not verify";
        // An empty result is the failure signal that SignManifest tests with isEmpty. A good
        // signature line is never empty because it always ends in a newline.
        return {};
    }
    return signatureLine;
}

} // namespace

bool CheckValue(const std::string &what, const QString &value, std::string *why)
{
    // Both CR and LF are refused, because either one counts as a line break inside a one-line
    // value.
    if (value.contains('\n') || value.contains('\r')) {
        *why = what + " holds a line break";
        return false;
    }
    // The length is counted in QString UTF-16 units. A value of exactly kValueLength passes, and
    // one unit more fails.
    if (value.size() > UpdateManifest::kValueLength) {
        *why = what + " is longer than " + std::to_string(UpdateManifest::kValueLength) +
               " characters; the launcher would cut it";
        return false;
    }
    return true;
}

bool CheckPageValues(const UpdateManifest &manifest, std::string *why)
{
    // exeurl is checked together with the six page URLs, in this order. The name is used only for
    // the error text, so only the first failing value is reported.
    const std::pair<const char *, const QString *> values[] = {
        {"exeurl", &manifest.exeurl},       {"loginweb", &manifest.loginweb}, {"offweb", &manifest.offweb},
        {"chaweb", &manifest.chaweb},       {"cusweb", &manifest.cusweb},     {"bbsweb", &manifest.bbsweb},
        {"noticeweb", &manifest.noticeweb},
    };
    for (const auto &[name, value] : values)
        if (!CheckValue(name, *value, why))
            return false;
    return true;
}

std::optional<SignedManifest> SignManifest(const UpdateManifest &manifest, const std::vector<unsigned char> &secretKey,
                                           const std::string &publicKey, std::string *why)
{
    // The text is rendered once, and both the signature and WriteSigned use this same QByteArray.
    SignedManifest result{manifest.ToText(), {}};
    // The round trip through Parse catches any value the text form cannot carry, so the signed
    // bytes read back as the manifest that was built.
    if (UpdateManifest::Parse(result.text) != manifest) {
        *why = "the manifest would not read back as written";
        return std::nullopt;
    }
    result.signatureLine = SignText(result.text, secretKey, publicKey, why);
    if (result.signatureLine.isEmpty())
        return std::nullopt;
    return result;
}

bool WriteSigned(const QString &path, const SignedManifest &manifest, QString *error)
{
    // With short-circuit order, the text is replaced only after its signature has been written. A
    // failed .sig write leaves the old text untouched, and error holds whichever write failed.
    return WriteFileAtomically(path + ".sig", manifest.signatureLine, kReadable, error) &&
           WriteFileAtomically(path, manifest.text, kReadable, error);
}

std::optional<UpdateManifest> ReadVerified(const std::string &path, const std::string &publicKey, std::string *why)
{
    bool ok = false;
    // The bytes are kept raw, because the signature is checked over them exactly as stored.
    const QByteArray bytes = ReadManifestBytes(path, &ok);
    if (!ok) {
        *why = "cannot read --from file " + path;
        return std::nullopt;
    }
    const std::optional<std::string> signature = ReadSmallFile(path + ".sig");
    if (!signature) {
        *why = "cannot read " + path + ".sig; --from is used only with its signature";
        return std::nullopt;
    }
    const ManifestVerdict verdict =
        CheckSignedManifest(bytes, QByteArray::fromStdString(*signature), QString::fromStdString(publicKey), 0);
    // A manifest from before serials counts as serial 0; its signature is what is trusted.
    if (verdict != ManifestVerdict::Accepted && verdict != ManifestVerdict::NoSerial) {
        *why = "--from " + path + " is not taken: " + VerdictText(verdict) + " (checked against this key)";
        return std::nullopt;
    }
    // The parse reads the same bytes the signature was checked on, not a second read of the file.
    return UpdateManifest::Parse(bytes);
}

quint64 SerialOf(const std::string &path)
{
    const QFileInfo info(QString::fromStdString(path));
    // A missing path, an empty path or a folder gives 0, and so does a serial that is not decimal.
    // No signature is checked here; NextSerial only uses the result as a floor.
    if (path.empty() || !info.exists() || info.isDir())
        return 0;
    return ParseDecimal(UpdateManifest::Read(QString::fromStdString(path)).serial).value_or(0);
}

} // namespace kestro::tools
