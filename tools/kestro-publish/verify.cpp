/*
 * Implements --verify. It reads the public key, then DIR/version.txt and its .sig, and hands them
 * with the last serial to CheckSignedManifest; a manifest is parsed only after it is accepted.
 * LocateBuild decides where the build named by exeurl should lie, and CheckBuild hashes it and
 * compares the serial it carries. When exeurl is an object URL, VerifyObjects loads every object
 * the manifest names through LoadObject, decompresses the compressed build and each patch whose
 * base is present, and compares each result byte for byte with the build. Each step stops at the
 * first failure and returns it through Fail; progress lines go to stdout.
 */
#include "verify.h"

#include "files.h"
#include "site.h"
#include "zstdfiles.h"

#include "update/manifest/buildserial.h"
#include "update/manifest/manifeststore.h"
#include "update/manifest/signature.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <cstdio>

namespace kestro::tools {

namespace {

// An object as the manifest names it: the key for messages, its URL, size and SHA-256.
struct NamedObject {
    std::string what;
    QString url, size, sha;
};

// The manifest text as served, read by key.
struct Served {
    QString site;
    QByteArray text;

    // Keys are read from the update section of the text as served, not from the parsed manifest,
    // so the patchK keys are read the same way as every other key.
    QString Value(const QString &key) const { return GetProfileString(text, u"update", key); }
    // The object of prefix + "url", with prefix + "size" and prefix + "sha256".
    NamedObject Named(const QString &prefix) const
    {
        return {(prefix + "url").toStdString(), Value(prefix + "url"), Value(prefix + "size"),
                Value(prefix + "sha256")};
    }
};

// The bytes of an object the manifest names, once they have its size and SHA-256.
bool LoadObject(const QString &site, const NamedObject &named, QByteArray *out, std::string *why)
{
    const QString name = ObjectOf(named.url);
    // The URL must be an object URL whose name equals the manifest's SHA-256 text, so the file
    // path is derived from the hash; a URL pointing anywhere else fails before any file is opened.
    if (name.isEmpty() || name != named.sha) {
        *why = named.what + ": " + named.url.toStdString() + " is not the object URL of SHA-256 " +
               named.sha.toStdString();
        return false;
    }
    const std::string path = ObjectPath(site, name).toStdString();
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        *why = path + " is not in the site; the manifest names it (" + named.what + ")";
        return false;
    }
    *out = file.readAll();
    // The size is compared as decimal text, so a manifest size written with leading zeros or a
    // sign never matches.
    if (QString::number(out->size()) != named.size || Sha256Hex(*out) != named.sha) {
        *why = path + " is not the file the manifest names (" + named.what + ": size or SHA-256 differ)";
        return false;
    }
    return true;
}

bool VerifyCompressed(const Served &served, const QByteArray &image, std::string *why)
{
    QByteArray compressed;
    if (!LoadObject(served.site, served.Named("exez"), &compressed, why))
        return false;
    // Passing the build's size makes Decompress reject output that is longer or shorter than the
    // build; the window is capped at kFullWindowLog.
    const std::optional<QByteArray> full = Decompress(compressed, image.size(), kFullWindowLog, why);
    if (!full || *full != image) {
        *why = "the compressed build does not give the build: " + *why;
        return false;
    }
    std::printf("objects/%s: compressed build, size and SHA-256 match, gives the build\n",
                ObjectOf(served.Value("exezurl")).toStdString().c_str());
    return true;
}

// patchK: its object, its window, and when its old build is in the site, the build it gives.
bool VerifyPatch(const Served &served, quint64 k, const QByteArray &image, std::string *why)
{
    const QString p = "patch" + QString::number(k);
    const std::string what = p.toStdString();
    QByteArray patch;
    if (!LoadObject(served.site, served.Named(p), &patch, why))
        return false;
    const std::optional<quint64> windowLog = ParseDecimal(served.Value(p + "windowlog"));
    // windowlog must be decimal and no greater than kMaxPatchWindowLog, which also keeps the later
    // cast to int in range.
    if (!windowLog || *windowLog > static_cast<quint64>(kMaxPatchWindowLog)) {
        *why = what + "windowlog " + served.Value(p + "windowlog").toStdString() + " is not a window launchers accept";
        return false;
    }
    const QString base = served.Value(p + "base");
    QFile old(ObjectPath(served.site, base));
    // A patch whose base object is absent still passes once its own size and hash match; the patch
    // is applied only when the base is present.
    std::string note = "its old build is not in the site, not applied";
    // The base is opened only when it is an object name, so a base value that is not 64 hex digits
    // counts as absent, never as a path.
    if (IsObjectName(base) && old.open(QIODevice::ReadOnly)) {
        const QByteArray oldBytes = old.readAll();
        const std::optional<QByteArray> applied =
            Decompress(patch, image.size(), static_cast<int>(*windowLog), why, &oldBytes);
        // All three must hold: the base file's size equals patchKbasesize, the patch decodes
        // against the base as prefix to exactly the build's size, and the output equals the build.
        if (QString::number(oldBytes.size()) != served.Value(p + "basesize") || !applied || *applied != image) {
            *why = what + " applied to objects/" + base.toStdString() + " does not give the build " + *why;
            return false;
        }
        note = "applied to its old build gives the build";
    }
    std::printf("objects/%s: %s, size and SHA-256 match, %s\n", ObjectOf(served.Value(p + "url")).toStdString().c_str(),
                what.c_str(), note.c_str());
    return true;
}

// The objects of a site beside the build: each with its size and SHA-256, the compressed
// build giving the build, and each patch whose old build is in the site giving it too.
bool VerifyObjects(const QString &site, const QByteArray &text, const UpdateManifest &manifest, std::string *why)
{
    const Served served{site, text};
    QByteArray image;
    // The build comes from the parsed manifest's fields, and its failure ends verification before
    // any compressed form or patch is checked, since both are compared with these bytes.
    if (!LoadObject(site, {"exeurl", manifest.exeurl, manifest.exesize, manifest.exesha256}, &image, why))
        return false;
    // The compressed form is optional: an absent exezurl skips it, but a present one must verify.
    if (!served.Value("exezurl").isEmpty() && !VerifyCompressed(served, image, why))
        return false;
    // A missing or non-decimal patches value counts as zero; a value above kMaxPatches is
    // reported, and only the first kMaxPatches patches are checked.
    const quint64 count = ParseDecimal(served.Value("patches")).value_or(0);
    if (count > static_cast<quint64>(kMaxPatches))
        std::printf("patches=%llu: launchers read only the first %d\n", static_cast<unsigned long long>(count),
                    kMaxPatches);
    for (quint64 k = 1; k <= std::min<quint64>(count, kMaxPatches); ++k)
        if (!VerifyPatch(served, k, image, why))
            return false;
    return true;
}

// The base64 public key of --key-pub: the text itself, or the last line of the file it names.
std::optional<std::string> ReadPublicKey(const std::string &keyPub, std::string *why)
{
    std::string publicKey = keyPub;
    // An existing path is read as a file and any other text is taken as the key itself, so a
    // mistyped path is reported as a bad key, not as a missing file.
    if (QFileInfo::exists(QString::fromStdString(keyPub))) {
        const std::optional<std::string> text = ReadSmallFile(keyPub);
        if (!text) {
            *why = "cannot read the public key file " + keyPub;
            return std::nullopt;
        }
        // Trimming the whole text first drops trailing blank lines, so the key is the last line
        // that has text, for example after a comment line above it.
        publicKey = QString::fromStdString(*text).trimmed().split('\n').last().trimmed().toStdString();
    }
    // The text must decode from base64 to exactly kPublicKeyBytes bytes.
    if (!Signature::DecodeBase64(publicKey) ||
        Signature::DecodeBase64(publicKey)->size() != Signature::kPublicKeyBytes) {
        *why = "--key-pub is not a public key (base64 of 32 bytes, or a file holding it)";
        return std::nullopt;
    }
    return publicKey;
}

// The build file exeurl names: in a site the object, else the file named like the URL's end.
struct BuildFile {
    QString object; // empty outside a site
    QString name;
    std::string path;
};

BuildFile LocateBuild(const std::string &folder, const UpdateManifest &manifest)
{
    BuildFile build;
    // A non-empty object means the folder is a site and the build lies at DIR/objects/<hash>.
    // Otherwise the build is DIR plus the last path segment of exeurl, which can be empty.
    build.object = ObjectOf(manifest.exeurl);
    build.name = build.object.isEmpty() ? QUrl(manifest.exeurl).fileName() : build.object;
    build.path = build.object.isEmpty() ? folder + "/" + build.name.toStdString()
                                        : ObjectPath(QString::fromStdString(folder), build.object).toStdString();
    return build;
}

// The build checked when the folder holds it: what was found, or nullopt with why set.
std::optional<std::string> CheckBuild(const BuildFile &build, const UpdateManifest &manifest, std::string *why)
{
    const std::string &exe = build.path;
    const bool there = QFileInfo::exists(QString::fromStdString(exe));
    // In a site the build is an object, and must be there.
    if (!build.object.isEmpty() && !there) {
        *why = exe + " is not in the site; the manifest names it (exeurl)";
        return std::nullopt;
    }
    // Outside a site, a missing build or an exeurl with no file name is only noted, not treated as
    // an error.
    if (build.name.isEmpty() || !there)
        return "not in the folder, not checked";
    const auto hashed = HashFile(exe);
    if (!hashed) {
        *why = "cannot read " + exe;
        return std::nullopt;
    }
    // HashFile's pair is compared as (SHA-256, size) against the manifest's exesha256 and exesize.
    if (hashed->second != manifest.ExeSize() || hashed->first != manifest.exesha256) {
        *why = exe + " is not the file the manifest names (size or SHA-256 differ)";
        return std::nullopt;
    }
    std::string note = "size and SHA-256 match";
    // A build that refuses its own manifest would never take it.
    const std::optional<quint64> carried = ReadBuildSerial(QString::fromStdString(exe));
    // A manifest serial that does not parse counts as 0, so any carried serial above 0 then fails.
    // For example, with manifest serial 42 a build carrying 41 or 42 passes and one carrying 43
    // fails; a build with no readable serial is not checked.
    if (carried && *carried > ParseDecimal(manifest.serial).value_or(0)) {
        *why = exe + " carries build serial " + std::to_string(*carried) + ", above the manifest's";
        return std::nullopt;
    }
    if (carried)
        note += ", build serial " + std::to_string(*carried);
    return note;
}

} // namespace

int Verify(const Options &o)
{
    std::string why;
    const std::optional<std::string> publicKey = ReadPublicKey(o.keyPub, &why);
    if (!publicKey)
        return Fail(why);
    const std::string text = o.verify + "/version.txt";
    bool ok = false;
    const QByteArray bytes = ReadManifestBytes(text, &ok);
    if (!ok)
        return Fail("cannot read " + text);
    const std::optional<std::string> signature = ReadSmallFile(text + ".sig");
    if (!signature)
        return Fail("cannot read " + text + ".sig");
    // Without --last-serial, 0 is passed as the last serial.
    quint64 lastSerial = 0;
    if (!o.lastSerial.empty()) {
        const std::optional<quint64> given = ParseDecimal(QString::fromStdString(o.lastSerial));
        if (!given)
            return Fail("--last-serial must be a decimal number: " + o.lastSerial);
        lastSerial = *given;
    }
    const ManifestVerdict verdict = CheckSignedManifest(bytes, QByteArray::fromStdString(*signature),
                                                        QString::fromStdString(*publicKey), lastSerial);
    // OlderSerial gets its own message naming --last-serial; every other verdict that is not
    // Accepted is described by VerdictText.
    if (verdict == ManifestVerdict::OlderSerial)
        return Fail(text + " is refused: its serial is below --last-serial " + o.lastSerial +
                    "; an older manifest was put back");
    if (verdict != ManifestVerdict::Accepted)
        return Fail(text + " is refused: " + VerdictText(verdict));
    const UpdateManifest manifest = UpdateManifest::Parse(bytes);
    // A good signature is not enough on its own: the manifest must also carry what an update needs
    // to start.
    if (!manifest.CanStartUpdate())
        return Fail(text + " is signed, but no update can start from it (exeurl, exesize or exesha256)");
    const BuildFile build = LocateBuild(o.verify, manifest);
    const std::optional<std::string> exeNote = CheckBuild(build, manifest, &why);
    if (!exeNote)
        return Fail(why);
    std::printf("%s: signature good, serial %s, exesize %s, exesha256 %s\n", text.c_str(),
                manifest.serial.toStdString().c_str(), manifest.exesize.toStdString().c_str(),
                manifest.exesha256.toStdString().c_str());
    std::printf("%s: %s\n", build.path.c_str(), exeNote->c_str());
    // Objects are checked only in a site, after the build has been checked and reported; outside a
    // site the build check is the last step.
    if (!build.object.isEmpty() && !VerifyObjects(QString::fromStdString(o.verify), bytes, manifest, &why))
        return Fail(why);
    return 0;
}

} // namespace kestro::tools
