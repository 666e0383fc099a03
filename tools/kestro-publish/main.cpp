// kestro-publish --exe FILE --key SECRET_KEY_FILE --exe-url URL [--exe-out FILE]
//                [--from VERSION_TXT] [--serial N] [--login URL] [--official URL]
//                [--recharge URL] [--service URL] [--forum URL] [--notice URL] -o OUT
// kestro-publish --exe FILE --key SECRET_KEY_FILE --site DIR --base-url URL [--keep N]
//                [--patch-last K] [--patch-from OLD...] [--level L] [--from VERSION_TXT] [--serial N]
//                [pages]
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
// --site publishes into a site folder: the stamped build, its zstd form and one patch per
// older build, each at DIR/objects/<SHA-256 of its bytes> and named in the manifest by
// --base-url + "objects/" + that name (exeurl, exezurl, patchK...). Patches are made from
// every --patch-from file and from the builds of the last --patch-last manifests of the
// site (default 2). The manifest goes to DIR/history/version-<serial>.txt, then
// DIR/version.txt.sig and DIR/version.txt; objects no manifest of the last --keep (default
// 4, at least 2) names are removed last. --from defaults to DIR/version.txt. --level is
// zstd's level, 1 to 19 (default 19, the smallest files): a lower one only makes a trial
// publish quicker.
//
// --verify checks a published folder as the launcher will: DIR/version.txt against
// DIR/version.txt.sig and the public key (the base64 text, or a file holding it), its serial
// against --last-serial (the last one the operator published), and, when DIR holds the file
// exeurl names, its size, SHA-256 and build serial. In a site, every object the manifest
// names must be in DIR/objects with its size and SHA-256; the compressed form must give the
// build, and so must each patch whose old build lies in DIR/objects.

#include "secretkeyfile.h"
#include "site.h"
#include "zstdfiles.h"

#include "base/utils.h"
#include "update/download/downloadcheck.h"
#include "update/install/md5checksum.h"
#include "update/manifest/buildserial.h"
#include "update/manifest/manifeststore.h"
#include "update/manifest/signature.h"
#include "update/manifest/updatemanifest.h"
#include "web/weburl.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace kestro;
using namespace kestro::tools;

namespace {

struct Options {
    std::string exe, key, exeUrl, exeOut, from, out, serial, verify, keyPub, lastSerial;
    std::string site, baseUrl, keep, patchLast, level;
    std::vector<std::string> patchFrom;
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
                 "       kestro-publish --exe FILE --key SECRET_KEY_FILE --site DIR --base-url URL [--keep N]\n"
                 "                      [--patch-last K] [--patch-from OLD...] [--level L] [--from VERSION_TXT] [--serial N]\n"
                 "                      [--login URL] [--official URL] [--recharge URL] [--service URL] [--forum URL]\n"
                 "                      [--notice URL]\n"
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
        if (arg == "--patch-from") {
            // Several old builds may follow one --patch-from.
            o.patchFrom.push_back(value);
            while (i + 1 < argc && argv[i + 1][0] != '-')
                o.patchFrom.push_back(argv[++i]);
            continue;
        }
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
        else if (arg == "--site")
            slot = &o.site;
        else if (arg == "--base-url")
            slot = &o.baseUrl;
        else if (arg == "--keep")
            slot = &o.keep;
        else if (arg == "--patch-last")
            slot = &o.patchLast;
        else if (arg == "--level")
            slot = &o.level;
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
            !o.from.empty() || !o.serial.empty() || !o.pages.empty() || !o.site.empty() || !o.baseUrl.empty() ||
            !o.keep.empty() || !o.patchLast.empty() || !o.patchFrom.empty() || !o.level.empty()) {
            *why = "--verify takes only --key-pub and --last-serial";
            return std::nullopt;
        }
        return o;
    }
    if (!o.site.empty() || !o.baseUrl.empty()) {
        for (const auto &[name, value] :
             {std::pair{"--exe", &o.exe}, {"--key", &o.key}, {"--site", &o.site}, {"--base-url", &o.baseUrl}})
            if (value->empty()) {
                *why = std::string(name) + " is required with --site";
                return std::nullopt;
            }
        // The site decides where everything goes.
        if (!o.out.empty() || !o.exeUrl.empty() || !o.exeOut.empty()) {
            *why = "--site writes DIR/version.txt and DIR/objects itself: no -o, --exe-url or --exe-out";
            return std::nullopt;
        }
        return o;
    }
    if (!o.keep.empty() || !o.patchLast.empty() || !o.patchFrom.empty() || !o.level.empty()) {
        *why = "--keep, --patch-last, --patch-from and --level go with --site";
        return std::nullopt;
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

QString Sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The objects of a site beside the build: each with its size and SHA-256, the compressed
// build giving the build, and each patch whose old build is in the site giving it too.
bool VerifyObjects(const QString &site, const QByteArray &text, const UpdateManifest &manifest, std::string *why)
{
    const auto value = [&](const QString &key) { return GetProfileString(text, u"update", key); };
    const auto load = [&](const std::string &what, const QString &url, const QString &size, const QString &sha,
                          QByteArray *out) {
        const QString name = ObjectOf(url);
        if (name.isEmpty() || name != sha) {
            *why = what + ": " + url.toStdString() + " is not the object URL of SHA-256 " + sha.toStdString();
            return false;
        }
        const std::string path = ObjectPath(site, name).toStdString();
        QFile file(QString::fromStdString(path));
        if (!file.open(QIODevice::ReadOnly)) {
            *why = path + " is not in the site; the manifest names it (" + what + ")";
            return false;
        }
        *out = file.readAll();
        if (QString::number(out->size()) != size || Sha256Hex(*out) != sha) {
            *why = path + " is not the file the manifest names (" + what + ": size or SHA-256 differ)";
            return false;
        }
        return true;
    };
    QByteArray image;
    if (!load("exeurl", manifest.exeurl, manifest.exesize, manifest.exesha256, &image))
        return false;
    if (!value("exezurl").isEmpty()) {
        QByteArray compressed;
        if (!load("exezurl", value("exezurl"), value("exezsize"), value("exezsha256"), &compressed))
            return false;
        const std::optional<QByteArray> full = Decompress(compressed, image.size(), kFullWindowLog, why);
        if (!full || *full != image) {
            *why = "the compressed build does not give the build: " + *why;
            return false;
        }
        std::printf("objects/%s: compressed build, size and SHA-256 match, gives the build\n",
                    ObjectOf(value("exezurl")).toStdString().c_str());
    }
    const quint64 count = ParseDecimal(value("patches")).value_or(0);
    if (count > static_cast<quint64>(kMaxPatches))
        std::printf("patches=%llu: launchers read only the first %d\n", static_cast<unsigned long long>(count),
                    kMaxPatches);
    for (quint64 k = 1; k <= std::min<quint64>(count, kMaxPatches); ++k) {
        const QString p = "patch" + QString::number(k);
        const std::string what = p.toStdString();
        QByteArray patch;
        if (!load(what + "url", value(p + "url"), value(p + "size"), value(p + "sha256"), &patch))
            return false;
        const std::optional<quint64> windowLog = ParseDecimal(value(p + "windowlog"));
        if (!windowLog || *windowLog > static_cast<quint64>(kMaxPatchWindowLog)) {
            *why = what + "windowlog " + value(p + "windowlog").toStdString() + " is not a window launchers accept";
            return false;
        }
        const QString base = value(p + "base");
        QFile old(ObjectPath(site, base));
        std::string note = "its old build is not in the site, not applied";
        if (IsObjectName(base) && old.open(QIODevice::ReadOnly)) {
            const QByteArray oldBytes = old.readAll();
            const std::optional<QByteArray> applied =
                Decompress(patch, image.size(), static_cast<int>(*windowLog), why, &oldBytes);
            if (QString::number(oldBytes.size()) != value(p + "basesize") || !applied || *applied != image) {
                *why = what + " applied to objects/" + base.toStdString() + " does not give the build " + *why;
                return false;
            }
            note = "applied to its old build gives the build";
        }
        std::printf("objects/%s: %s, size and SHA-256 match, %s\n", ObjectOf(value(p + "url")).toStdString().c_str(),
                    what.c_str(), note.c_str());
    }
    return true;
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
    if (!Signature::DecodeBase64(publicKey) || Signature::DecodeBase64(publicKey)->size() != Signature::kPublicKeyBytes)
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
    // In a site the build is an object, and must be there.
    const QString object = ObjectOf(manifest.exeurl);
    const QString name = object.isEmpty() ? QUrl(manifest.exeurl).fileName() : object;
    const std::string exe = object.isEmpty() ? o.verify + "/" + name.toStdString()
                                             : ObjectPath(QString::fromStdString(o.verify), object).toStdString();
    std::string exeNote = "not in the folder, not checked";
    if (!object.isEmpty() && !QFileInfo::exists(QString::fromStdString(exe)))
        return Fail(exe + " is not in the site; the manifest names it (exeurl)");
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
    if (!object.isEmpty()) {
        std::string why;
        if (!VerifyObjects(QString::fromStdString(o.verify), bytes, manifest, &why))
            return Fail(why);
    }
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

// FILE's bytes with the serial stamped into its build-serial field; nullopt with why set.
std::optional<QByteArray> StampedImage(const std::string &path, quint64 serial, std::string *why)
{
    const QString exePath = QString::fromStdString(path);
    QFile exe(exePath);
    if (QFileInfo(exePath).isDir() || !exe.open(QIODevice::ReadOnly)) {
        *why = "cannot read --exe file " + path;
        return std::nullopt;
    }
    QByteArray image = exe.readAll();
    if (exe.error() != QFileDevice::NoError) {
        *why = "cannot read --exe file " + path;
        return std::nullopt;
    }
    const std::optional<quint64> carried = FindBuildSerial(image);
    if (!carried) {
        *why = "--exe " + path + " has no build-serial field (or more than one); it is not a launcher build";
        return std::nullopt;
    }
    if (*carried > serial) {
        *why = "--exe " + path + " carries build serial " + std::to_string(*carried) + ", above the serial " +
               std::to_string(serial);
        return std::nullopt;
    }
    StampBuildSerial(image, serial);
    return image;
}

// The build as published: FILE itself, or its copy at --exe-out with the serial stamped in.
// Returns the path of the file the manifest describes, or empty with why set.
std::string WriteBuild(const Options &o, quint64 serial, std::string *why)
{
    const QString exePath = QString::fromStdString(o.exe);
    if (o.exeOut.empty()) {
        QFile exe(exePath);
        if (QFileInfo(exePath).isDir() || !exe.open(QIODevice::ReadOnly)) {
            *why = "cannot read --exe file " + o.exe;
            return {};
        }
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
    const std::optional<QByteArray> image = StampedImage(o.exe, serial, why);
    if (!image)
        return {};
    const QFileDevice::Permissions executable = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup |
                                                QFileDevice::ReadOther | QFileDevice::ExeOther;
    QString error;
    if (!WriteFileAtomically(QString::fromStdString(o.exeOut), *image, executable, &error)) {
        *why = error.toStdString();
        return {};
    }
    return o.exeOut;
}

const QFileDevice::Permissions kReadable =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;

// The signature line of text, checked as the launcher checks it; empty with why set.
QByteArray SignText(const QByteArray &text, const std::vector<unsigned char> &secretKey, const std::string &publicKey,
                    std::string *why)
{
    const auto *textBytes = reinterpret_cast<const unsigned char *>(text.constData());
    const std::vector<unsigned char> signature =
        Signature::Sign({textBytes, static_cast<std::size_t>(text.size())}, secretKey);
    const QByteArray signatureLine = QByteArray::fromStdString(Signature::EncodeBase64(signature)) + "\n";
    // Check what the launcher will check, on the bytes as they will be served.
    if (signature.empty() ||
        CheckSignedManifest(text, signatureLine, QString::fromStdString(publicKey), 0) != ManifestVerdict::Accepted) {
        *why = "the signature of the manifest does not verify";
        return {};
    }
    return signatureLine;
}

bool CheckPageValues(const UpdateManifest &manifest, std::string *why)
{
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

std::optional<int> ParseCount(const std::string &option, const std::string &text, int fallback, int low, int high,
                              std::string *why)
{
    if (text.empty())
        return fallback;
    const std::optional<quint64> value = ParseDecimal(QString::fromStdString(text));
    if (!value || *value < static_cast<quint64>(low) || *value > static_cast<quint64>(high)) {
        *why = option + " must be a whole number from " + std::to_string(low) + " to " + std::to_string(high) + ": " +
               text;
        return std::nullopt;
    }
    return static_cast<int>(*value);
}

// One file to put in objects/.
struct Object {
    QString name; // SHA-256 of bytes
    QByteArray bytes;
    std::string what;
};

// An old build a patch may start from.
struct Base {
    QString path;
    std::string what;
    bool given; // named on the command line: a missing file is an error
};

// --patch-from files first, then the builds of the last `last` manifests of the site.
std::vector<Base> PatchBases(const Options &o, const QString &site, int last)
{
    std::vector<Base> bases;
    for (const std::string &path : o.patchFrom)
        bases.push_back({QString::fromStdString(path), path, true});
    const auto history = History(site);
    for (std::size_t i = 0; i < history.size() && i < static_cast<std::size_t>(last); ++i) {
        const QString name = ObjectOf(UpdateManifest::Read(history[i].second).exeurl);
        if (name.isEmpty())
            continue;
        bases.push_back({ObjectPath(site, name), "the build of serial " + std::to_string(history[i].first), false});
    }
    return bases;
}

int PublishSite(const Options &o, UpdateManifest manifest, quint64 serial, const std::vector<unsigned char> &secretKey,
                const std::string &publicKey)
{
    std::string why;
    const QString site = QDir::cleanPath(QString::fromStdString(o.site));
    if (!QFileInfo(site).isDir())
        return Fail("--site " + o.site + " is not a folder");
    QString baseUrl = QString::fromStdString(o.baseUrl);
    if (!baseUrl.endsWith('/'))
        baseUrl += '/';
    const QUrl base(baseUrl);
    if (!IsWebUrl(baseUrl) || base.hasQuery() || base.hasFragment() || !base.userInfo().isEmpty())
        return Fail("--base-url must be an http or https URL without query, fragment or user: " + o.baseUrl);
    const std::optional<int> keep = ParseCount("--keep", o.keep, 4, 2, 1000, &why);
    const std::optional<int> last = ParseCount("--patch-last", o.patchLast, 2, 0, kMaxPatches, &why);
    const std::optional<int> level = ParseCount("--level", o.level, kLevel, 1, kLevel, &why);
    if (!keep || !last || !level)
        return Fail(why);
    const auto objectUrl = [&](const QString &name) { return baseUrl + kObjectsFolder + '/' + name; };

    const std::optional<QByteArray> image = StampedImage(o.exe, serial, &why);
    if (!image)
        return Fail(why);
    if (image->isEmpty())
        return Fail("--exe " + o.exe + " is empty");
    const QString sha = Sha256Hex(*image);
    manifest.exever = QString::fromLatin1(QCryptographicHash::hash(*image, QCryptographicHash::Md5).toHex());
    manifest.exesize = QString::number(image->size());
    manifest.exesha256 = sha;
    manifest.exeurl = objectUrl(sha);
    std::vector<Object> objects{{sha, *image, "the build"}};

    // Each form is read back as a launcher will before it is published.
    const std::optional<QByteArray> compressed = CompressFull(*image, *level, &why);
    if (!compressed)
        return Fail(why);
    const std::optional<QByteArray> back = Decompress(*compressed, image->size(), kFullWindowLog, &why);
    if (!back || *back != *image)
        return Fail("the compressed build does not give the build back: " + why);
    objects.push_back({Sha256Hex(*compressed), *compressed, "the compressed build"});
    manifest.exezurl = objectUrl(objects.back().name);
    manifest.exezsize = QString::number(compressed->size());
    manifest.exezsha256 = objects.back().name;

    QStringList seen{sha};
    int patches = 0;
    for (const Base &b : PatchBases(o, site, *last)) {
        const QFileInfo info(b.path);
        if (!info.isFile()) {
            if (b.given)
                return Fail("cannot read --patch-from file " + b.what);
            std::printf("no patch from %s: its object is gone\n", b.what.c_str());
            continue;
        }
        // Decided from the sizes alone, before a byte is read.
        const int windowLog = PatchWindowLog(static_cast<quint64>(info.size()), static_cast<quint64>(image->size()));
        if (windowLog > kMaxPatchWindowLog) {
            std::printf("no patch from %s: it would need a window of 2^%d bytes, above the 2^%d launchers accept\n",
                        b.what.c_str(), windowLog, kMaxPatchWindowLog);
            continue;
        }
        QFile file(b.path);
        if (!file.open(QIODevice::ReadOnly))
            return Fail("cannot read " + b.path.toStdString());
        const QByteArray old = file.readAll();
        const QString oldSha = Sha256Hex(old);
        if (seen.contains(oldSha))
            continue;
        seen << oldSha;
        if (patches == kMaxPatches) {
            std::printf("no patch from %s: launchers read at most %d patches\n", b.what.c_str(), kMaxPatches);
            continue;
        }
        const std::optional<QByteArray> patch = MakePatch(old, *image, windowLog, *level, &why);
        if (!patch)
            return Fail("no patch from " + b.what + ": " + why);
        const std::optional<QByteArray> applied = Decompress(*patch, image->size(), windowLog, &why, &old);
        if (!applied || *applied != *image)
            return Fail("the patch from " + b.what + " does not give the build: " + why);
        objects.push_back({Sha256Hex(*patch), *patch, "the patch from " + b.what});
        manifest.patch[static_cast<std::size_t>(patches++)] = {oldSha,
                                                               QString::number(old.size()),
                                                               objectUrl(objects.back().name),
                                                               QString::number(patch->size()),
                                                               objects.back().name,
                                                               QString::number(windowLog)};
    }
    manifest.patches = QString::number(patches);
    if (!CheckPageValues(manifest, &why) || !CheckValue("exezurl", objectUrl(objects[1].name), &why))
        return Fail(why);

    const QByteArray text = manifest.ToText();
    if (UpdateManifest::Parse(text) != manifest || ObjectsNamed(text).size() != static_cast<qsizetype>(objects.size()))
        return Fail("the manifest would not read back as written");
    const QByteArray signatureLine = SignText(text, secretKey, publicKey, &why);
    if (signatureLine.isEmpty())
        return Fail(why);

    // Objects, then the history, then the signature and the manifest: whoever reads the new
    // manifest finds everything it names already there.
    for (const Object &object : objects) {
        bool wrote = false;
        if (!PutObject(site, object.name, object.bytes, &wrote, &why))
            return Fail(why);
        std::printf("%s objects/%s: %s, %lld bytes\n", wrote ? "wrote" : "kept", object.name.toStdString().c_str(),
                    object.what.c_str(), static_cast<long long>(object.bytes.size()));
    }
    QString error;
    if (!QDir().mkpath(site + '/' + kHistoryFolder) ||
        !WriteFileAtomically(HistoryPath(site, serial), text, kReadable, &error) ||
        !WriteFileAtomically(site + "/version.txt.sig", signatureLine, kReadable, &error) ||
        !WriteFileAtomically(site + "/version.txt", text, kReadable, &error))
        return Fail(error.isEmpty() ? "cannot make " + (site + '/' + kHistoryFolder).toStdString()
                                    : error.toStdString());
    std::printf("wrote %s/version.txt and version.txt.sig: serial=%s exesize=%s exesha256=%s exever=%s patches=%d\n",
                site.toStdString().c_str(), manifest.serial.toStdString().c_str(),
                manifest.exesize.toStdString().c_str(), manifest.exesha256.toStdString().c_str(),
                manifest.exever.toStdString().c_str(), patches);

    const std::optional<QStringList> removed = Prune(site, *keep, &why);
    if (!removed)
        return Fail("published, but " + why);
    for (const QString &name : *removed)
        std::printf("removed objects/%s: no manifest of the last %d names it\n", name.toStdString().c_str(), *keep);
    std::printf("public key: %s\n", publicKey.c_str());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    std::string why;
    const std::optional<Options> options = Parse(argc, argv, &why);
    if (!options)
        return Usage(why.c_str());
    Options o = *options;
    if (!o.verify.empty())
        return Verify(o);

    const QString exeUrl = QString::fromStdString(o.exeUrl);
    // The launcher fetches updates over http and https only.
    if (o.site.empty() && !IsWebUrl(exeUrl))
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

    // A site carries its pages on from the manifest in force.
    const std::string siteManifest = o.site.empty() ? std::string() : o.site + "/version.txt";
    if (o.from.empty() && !siteManifest.empty() && QFileInfo::exists(QString::fromStdString(siteManifest)))
        o.from = siteManifest;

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
    quint64 previous = std::max(ParseDecimal(manifest.serial).value_or(0), SerialOf(o.out));
    if (!o.site.empty()) {
        previous = std::max(previous, SerialOf(siteManifest));
        if (const auto history = History(QString::fromStdString(o.site)); !history.empty())
            previous = std::max(previous, history.front().first);
    }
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
    if (!o.site.empty())
        return PublishSite(o, manifest, serial, *secretKey, publicKey);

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
    if (!CheckPageValues(manifest, &why))
        return Fail(why);

    const QByteArray text = manifest.ToText();
    if (UpdateManifest::Parse(text) != manifest)
        return Fail("the manifest would not read back as written");
    const QByteArray signatureLine = SignText(text, *secretKey, publicKey, &why);
    if (signatureLine.isEmpty())
        return Fail(why);

    // The signature first: a reader that sees the new text finds its signature already there.
    QString error;
    if (!WriteFileAtomically(QString::fromStdString(o.out + ".sig"), signatureLine, kReadable, &error) ||
        !WriteFileAtomically(QString::fromStdString(o.out), text, kReadable, &error))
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
