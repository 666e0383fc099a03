// kestro-publish --exe FILE --key SECRET_KEY_FILE --exe-url URL [--exe-out FILE]
//                [--from VERSION_TXT] [--serial N] [--login URL] [--official URL]
//                [--recharge URL] [--service URL] [--forum URL] [--notice URL] -o OUT
// kestro-publish --verify DIR --key-pub PUBLIC_KEY [--last-serial N]
//
// Writes a complete version.txt (section "update") for the build: its MD5 text (exever),
// where to fetch it (exeurl), its size (exesize) and SHA-256 (exesha256), the serial, and the
// six page URLs, each from its option or else from --from; and OUT.sig, the Ed25519
// signature of OUT's exact bytes. With --exe-out, the build is a copy of FILE written there
// with the serial stamped into its build-serial field, and the manifest describes that copy;
// without it, FILE as it is. The serial is the previous manifest's (--from, else OUT as it
// is) plus one, or --serial, which must be higher; it is never below the serial the build
// carries and never wraps. --from is used only when its signature (--from + ".sig") verifies
// against the key's own public half: the online copy is not trusted. Each file is written
// whole or not at all.
//
// --verify checks a published folder as the launcher will: DIR/version.txt against
// DIR/version.txt.sig and the public key (the base64 text, or a file holding it), its serial
// against --last-serial (the last one the operator published), and, when DIR holds the file
// exeurl names, its size, SHA-256 and build serial.

#include "secretkeyfile.h"

#include "base/utils.h"
#include "update/buildserial.h"
#include "update/downloadcheck.h"
#include "update/manifeststore.h"
#include "update/md5checksum.h"
#include "update/signature.h"
#include "update/updatemanifest.h"
#include "web/weburl.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>


#include <sodium.h>

#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace kestro;

namespace {

struct Options {
    std::string exe, key, exeUrl, exeOut, from, out, serial, verify, keyPub, lastSerial;
    std::map<std::string, std::string> pages; // option name -> URL
};

// The page options and the manifest members they fill.
struct PageKey {
    const char *option;
    QString UpdateManifest::*member;
};
const PageKey kPages[] = {
    {"--login", &UpdateManifest::loginweb},  {"--official", &UpdateManifest::offweb},
    {"--recharge", &UpdateManifest::chaweb}, {"--service", &UpdateManifest::cusweb},
    {"--forum", &UpdateManifest::bbsweb},    {"--notice", &UpdateManifest::noticeweb},
};

int Usage(const char *why)
{
    std::fprintf(stderr,
                 "kestro-publish: %s\n"
                 "usage: kestro-publish --exe FILE --key SECRET_KEY_FILE --exe-url URL [--exe-out FILE]\n"
                 "                      [--from VERSION_TXT] [--serial N] [--login URL] [--official URL]\n"
                 "                      [--recharge URL] [--service URL] [--forum URL] [--notice URL] -o OUT\n"
                 "       kestro-publish --verify DIR --key-pub PUBLIC_KEY [--last-serial N]\n",
                 why);
    return 2;
}

int Fail(const std::string &why)
{
    std::fprintf(stderr, "kestro-publish: %s\n", why.c_str());
    return 1;
}

std::optional<Options> Parse(int argc, char **argv, std::string *why)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) {
            *why = "missing value after " + arg;
            return std::nullopt;
        }
        const std::string value = argv[++i];
        std::string *slot = nullptr;
        if (arg == "--exe")
            slot = &o.exe;
        else if (arg == "--key")
            slot = &o.key;
        else if (arg == "--exe-url")
            slot = &o.exeUrl;
        else if (arg == "--exe-out")
            slot = &o.exeOut;
        else if (arg == "--last-serial")
            slot = &o.lastSerial;
        else if (arg == "--from")
            slot = &o.from;
        else if (arg == "-o")
            slot = &o.out;
        else if (arg == "--serial")
            slot = &o.serial;
        else if (arg == "--verify")
            slot = &o.verify;
        else if (arg == "--key-pub")
            slot = &o.keyPub;
        for (const PageKey &page : kPages)
            if (arg == page.option)
                slot = &o.pages[arg];
        if (!slot) {
            *why = "unknown option " + arg;
            return std::nullopt;
        }
        *slot = value;
    }
    if (!o.verify.empty() || !o.keyPub.empty() || !o.lastSerial.empty()) {
        if (o.verify.empty() || o.keyPub.empty()) {
            *why = "--verify and --key-pub go together";
            return std::nullopt;
        }
        if (!o.exe.empty() || !o.key.empty() || !o.exeUrl.empty() || !o.exeOut.empty() || !o.out.empty() ||
            !o.from.empty() || !o.serial.empty() || !o.pages.empty()) {
            *why = "--verify takes only --key-pub and --last-serial";
            return std::nullopt;
        }
        return o;
    }
    for (const auto &[name, value] :
         {std::pair{"--exe", &o.exe}, {"--key", &o.key}, {"--exe-url", &o.exeUrl}, {"-o", &o.out}})
        if (value->empty()) {
            *why = std::string(name) + " is required";
            return std::nullopt;
        }
    return o;
}

// A value the manifest reader gives back unchanged: one line of at most 259 characters.
bool CheckValue(const std::string &what, const QString &value, std::string *why)
{
    if (value.contains('\n') || value.contains('\r')) {
        *why = what + " holds a line break";
        return false;
    }
    if (value.size() > UpdateManifest::kValueLength) {
        *why = what + " is longer than " + std::to_string(UpdateManifest::kValueLength) +
               " characters; the launcher would cut it";
        return false;
    }
    return true;
}

std::optional<std::string> ReadSmallFile(const std::string &path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A key file is one short line; anything longer is no key (and gives an empty text).
    const QByteArray bytes = file.read(4097);
    return bytes.size() > 4096 ? std::string() : bytes.toStdString();
}

QByteArray ReadManifestBytes(const std::string &path, bool *ok)
{
    QFile file(QString::fromStdString(path));
    *ok = file.open(QIODevice::ReadOnly) && !QFileInfo(file).isDir();
    return *ok ? file.read(UpdateManifest::kMaxFileBytes + 1) : QByteArray();
}

// SHA-256 and size of a file, read once.
std::optional<std::pair<QString, std::uint64_t>> HashFile(const std::string &path)
{
    QFile file(QString::fromStdString(path));
    if (QFileInfo(file).isDir() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    Sha256 hash;
    std::vector<char> buffer(1 << 16);
    std::uint64_t size = 0;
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

int Verify(const Options &o)
{
    std::string publicKey = o.keyPub;
    if (QFileInfo::exists(QString::fromStdString(o.keyPub))) {
        const std::optional<std::string> text = ReadSmallFile(o.keyPub);
        if (!text)
            return Fail("cannot read the public key file " + o.keyPub);
        publicKey = QString::fromStdString(*text).trimmed().split('\n').last().trimmed().toStdString();
    }
    if (!Signature::DecodeBase64(publicKey) ||
        Signature::DecodeBase64(publicKey)->size() != Signature::kPublicKeyBytes)
        return Fail("--key-pub is not a public key (base64 of 32 bytes, or a file holding it)");
    const std::string text = o.verify + "/version.txt";
    bool ok = false;
    const QByteArray bytes = ReadManifestBytes(text, &ok);
    if (!ok)
        return Fail("cannot read " + text);
    const std::optional<std::string> signature = ReadSmallFile(text + ".sig");
    if (!signature)
        return Fail("cannot read " + text + ".sig");
    quint64 lastSerial = 0;
    if (!o.lastSerial.empty()) {
        const std::optional<quint64> given = ParseDecimal(QString::fromStdString(o.lastSerial));
        if (!given)
            return Fail("--last-serial must be a decimal number: " + o.lastSerial);
        lastSerial = *given;
    }
    const ManifestVerdict verdict = CheckSignedManifest(bytes, QByteArray::fromStdString(*signature),
                                                        QString::fromStdString(publicKey), lastSerial);
    if (verdict == ManifestVerdict::OlderSerial)
        return Fail(text + " is refused: its serial is below --last-serial " + o.lastSerial +
                    "; an older manifest was put back");
    if (verdict != ManifestVerdict::Accepted)
        return Fail(text + " is refused: " + VerdictText(verdict));
    const UpdateManifest manifest = UpdateManifest::Parse(bytes);
    if (!manifest.CanStartUpdate())
        return Fail(text + " is signed, but no update can start from it (exeurl, exesize or exesha256)");
    const QString name = QUrl(manifest.exeurl).fileName();
    const std::string exe = o.verify + "/" + name.toStdString();
    std::string exeNote = "not in the folder, not checked";
    if (!name.isEmpty() && QFileInfo::exists(QString::fromStdString(exe))) {
        const auto hashed = HashFile(exe);
        if (!hashed)
            return Fail("cannot read " + exe);
        if (hashed->second != manifest.ExeSize() || hashed->first != manifest.exesha256)
            return Fail(exe + " is not the file the manifest names (size or SHA-256 differ)");
        exeNote = "size and SHA-256 match";
        // A build that refuses its own manifest would never take it.
        const std::optional<quint64> carried = ReadBuildSerial(QString::fromStdString(exe));
        if (carried && *carried > ParseDecimal(manifest.serial).value_or(0))
            return Fail(exe + " carries build serial " + std::to_string(*carried) + ", above the manifest's");
        if (carried)
            exeNote += ", build serial " + std::to_string(*carried);
    }
    std::printf("%s: signature good, serial %s, exesize %s, exesha256 %s\n", text.c_str(),
                manifest.serial.toStdString().c_str(), manifest.exesize.toStdString().c_str(),
                manifest.exesha256.toStdString().c_str());
    std::printf("%s: %s\n", exe.c_str(), exeNote.c_str());
    return 0;
}

// The manifest at path, only when path + ".sig" verifies against publicKey.
std::optional<UpdateManifest> ReadVerified(const std::string &path, const std::string &publicKey, std::string *why)
{
    bool ok = false;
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
    return UpdateManifest::Parse(bytes);
}

// The serial of the manifest at path; 0 when there is none.
quint64 SerialOf(const std::string &path)
{
    const QFileInfo info(QString::fromStdString(path));
    if (path.empty() || !info.exists() || info.isDir())
        return 0;
    return ParseDecimal(UpdateManifest::Read(QString::fromStdString(path)).serial).value_or(0);
}

// The build as published: FILE itself, or its copy at --exe-out with the serial stamped in.
// Returns the path of the file the manifest describes, or empty with why set.
std::string WriteBuild(const Options &o, quint64 serial, std::string *why)
{
    const QString exePath = QString::fromStdString(o.exe);
    QFile exe(exePath);
    if (QFileInfo(exePath).isDir() || !exe.open(QIODevice::ReadOnly)) {
        *why = "cannot read --exe file " + o.exe;
        return {};
    }
    if (o.exeOut.empty()) {
        const std::optional<quint64> carried = ReadBuildSerial(exePath);
        if (carried && *carried > serial) {
            *why = "--exe " + o.exe + " carries build serial " + std::to_string(*carried) + ", above the serial " +
                   std::to_string(serial) + "; its launchers would refuse this manifest";
            return {};
        }
        return o.exe;
    }
    if (QFileInfo(QString::fromStdString(o.exeOut)).canonicalFilePath() == QFileInfo(exePath).canonicalFilePath()) {
        *why = "--exe-out must not be --exe";
        return {};
    }
    QByteArray image = exe.readAll();
    if (exe.error() != QFileDevice::NoError) {
        *why = "cannot read --exe file " + o.exe;
        return {};
    }
    const std::optional<quint64> carried = FindBuildSerial(image);
    if (!carried) {
        *why = "--exe " + o.exe + " has no build-serial field (or more than one); it is not a launcher build";
        return {};
    }
    if (*carried > serial) {
        *why = "--exe " + o.exe + " carries build serial " + std::to_string(*carried) + ", above the serial " +
               std::to_string(serial);
        return {};
    }
    StampBuildSerial(image, serial);
    const QFileDevice::Permissions executable = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                                QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
    QString error;
    if (!WriteFileAtomically(QString::fromStdString(o.exeOut), image, executable, &error)) {
        *why = error.toStdString();
        return {};
    }
    return o.exeOut;
}

} // namespace

int main(int argc, char **argv)
{
    std::string why;
    const std::optional<Options> options = Parse(argc, argv, &why);
    if (!options)
        return Usage(why.c_str());
    const Options &o = *options;
    if (!o.verify.empty())
        return Verify(o);

    const QString exeUrl = QString::fromStdString(o.exeUrl);
    // The launcher fetches updates over http and https only.
    if (!IsWebUrl(exeUrl))
        return Fail("--exe-url must be an http or https URL: " + o.exeUrl);

    std::optional<std::string> keyText = ReadSmallFile(o.key);
    if (!keyText)
        return Fail("cannot read the secret key file " + o.key);
    std::optional<std::vector<unsigned char>> secretKey = kestro::tools::ParseSecretKeyFile(*keyText);
    sodium_memzero(keyText->data(), keyText->size());
    if (!secretKey)
        return Fail(o.key + " is not a secret key written by kestro-keygen");
    // Wiped on every way out.
    struct Wipe {
        std::vector<unsigned char> &key;
        ~Wipe() { sodium_memzero(key.data(), key.size()); }
    } wipe{*secretKey};
    const std::string publicKey = Signature::EncodeBase64(Signature::PublicKeyOf(*secretKey));

    // Whoever can write to the mirror must not get pages signed into the next release.
    UpdateManifest manifest;
    if (!o.from.empty()) {
        const std::optional<UpdateManifest> from = ReadVerified(o.from, publicKey, &why);
        if (!from)
            return Fail(why);
        manifest = *from;
    }
    for (const PageKey &page : kPages)
        if (const auto it = o.pages.find(page.option); it != o.pages.end())
            manifest.*page.member = QString::fromStdString(it->second);
    manifest.exeurl = exeUrl;

    // Players refuse a serial lower than one they accepted: the new one must be above the last.
    const quint64 previous = std::max(ParseDecimal(manifest.serial).value_or(0), SerialOf(o.out));
    quint64 serial = 0;
    if (!o.serial.empty()) {
        const std::optional<quint64> given = ParseDecimal(QString::fromStdString(o.serial));
        if (!given)
            return Fail("--serial must be a decimal number: " + o.serial);
        if (*given <= previous)
            return Fail("--serial " + o.serial + " is not above the previous serial " + std::to_string(previous) +
                        "; players would refuse the manifest");
        serial = *given;
    } else {
        if (previous == std::numeric_limits<quint64>::max())
            return Fail("the previous serial " + std::to_string(previous) +
                        " is the highest there is; the next one would wrap to 0 and every player would refuse it");
        serial = previous + 1;
    }
    manifest.serial = QString::number(serial);

    const std::string build = WriteBuild(o, serial, &why);
    if (build.empty())
        return Fail(why);
    const QString buildPath = QString::fromStdString(build);
    try {
        manifest.exever = CMD5Checksum::DigestFile(buildPath);
    } catch (const CFileException &e) {
        return Fail("cannot read " + build + ": " + e.reason().toStdString());
    }
    const auto hashed = HashFile(build);
    if (!hashed || hashed->second == 0)
        return Fail("cannot read " + build + " (or it is empty)");
    manifest.exesize = QString::number(hashed->second);
    manifest.exesha256 = hashed->first;

    const std::pair<const char *, const QString *> values[] = {
        {"exeurl", &manifest.exeurl},       {"loginweb", &manifest.loginweb}, {"offweb", &manifest.offweb},
        {"chaweb", &manifest.chaweb},       {"cusweb", &manifest.cusweb},     {"bbsweb", &manifest.bbsweb},
        {"noticeweb", &manifest.noticeweb},
    };
    for (const auto &[name, value] : values)
        if (!CheckValue(name, *value, &why))
            return Fail(why);

    const QByteArray text = manifest.ToText();
    if (UpdateManifest::Parse(text) != manifest)
        return Fail("the manifest would not read back as written");
    const auto *textBytes = reinterpret_cast<const unsigned char *>(text.constData());
    const std::vector<unsigned char> signature =
        Signature::Sign({textBytes, static_cast<std::size_t>(text.size())}, *secretKey);
    const QByteArray signatureLine = QByteArray::fromStdString(Signature::EncodeBase64(signature)) + "\n";
    // Check what the launcher will check, on the bytes as they will be served.
    if (signature.empty() ||
        CheckSignedManifest(text, signatureLine, QString::fromStdString(publicKey), 0) != ManifestVerdict::Accepted)
        return Fail("the signature of the manifest does not verify");

    // The signature first: a reader that sees the new text finds its signature already there.
    const QFileDevice::Permissions readable =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    QString error;
    if (!WriteFileAtomically(QString::fromStdString(o.out + ".sig"), signatureLine, readable, &error) ||
        !WriteFileAtomically(QString::fromStdString(o.out), text, readable, &error))
        return Fail(error.toStdString());
    if (!o.exeOut.empty())
        std::printf("wrote %s: %s with build serial %s\n", o.exeOut.c_str(), o.exe.c_str(),
                    manifest.serial.toStdString().c_str());
    std::printf("wrote %s and %s.sig: serial=%s exesize=%s exesha256=%s exever=%s\n", o.out.c_str(), o.out.c_str(),
                manifest.serial.toStdString().c_str(), manifest.exesize.toStdString().c_str(),
                manifest.exesha256.toStdString().c_str(), manifest.exever.toStdString().c_str());
    std::printf("public key: %s\n", publicKey.c_str());
    return 0;
}
