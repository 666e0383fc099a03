/*
 * Runs a publish from the command line. Publish reads the secret key and derives its public half.
 * It then builds the starting manifest from the verified --from or site manifest, with the page
 * options laid over it, and picks the next serial. Finally it hands off to PublishSite or
 * PublishFile. PublishFile writes or checks the build, fills the exe fields from the file on disk,
 * then signs the manifest and writes it with its signature. The key file text is wiped once
 * parsed, and the key buffer when Publish returns. StampedImage is shared with the site path.
 */
#include "publish.h"

#include "files.h"
#include "manifest.h"
#include "secretkeyfile.h"
#include "site.h"

#include "base/utils.h"
#include "update/install/md5checksum.h"
#include "update/manifest/buildserial.h"
#include "update/manifest/signature.h"
#include "web/weburl.h"

#include <QFile>
#include <QFileInfo>

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace kestro::tools {

namespace {

std::optional<std::vector<unsigned char>> ReadSecretKey(const std::string &path, std::string *why)
{
    std::optional<std::string> keyText = ReadSmallFile(path);
    if (!keyText) {
        *why = "cannot read the secret key file " + path;
        return std::nullopt;
    }
    std::optional<std::vector<unsigned char>> secretKey = ParseSecretKeyFile(*keyText);
    // The key file text is wiped right after parsing, whether or not the parse succeeded.
    sodium_memzero(keyText->data(), keyText->size());
    if (!secretKey)
        *why = path + " is not a secret key written by kestro-keygen";
    return secretKey;
}

// The manifest in force in --site; empty without one.
std::string SiteManifest(const Options &o)
{
    // Without --site this is empty; StartManifest skips it, and SerialOf returns 0 for it.
    return o.site.empty() ? std::string() : o.site + "/version.txt";
}

// The next manifest before its build and serial: the verified --from manifest with the page
// options over it; nullopt with why set.
std::optional<UpdateManifest> StartManifest(const Options &o, const std::string &publicKey, std::string *why)
{
    // A site carries its pages on from the manifest in force.
    std::string from = o.from;
    const std::string siteManifest = SiteManifest(o);
    // An explicit --from takes precedence. The site manifest is used only if it exists, so a first
    // publish into an empty site starts from a blank manifest.
    if (from.empty() && !siteManifest.empty() && QFileInfo::exists(QString::fromStdString(siteManifest)))
        from = siteManifest;

    // Whoever can write to the mirror must not get pages signed into the next release.
    UpdateManifest manifest;
    if (!from.empty()) {
        // If a source is named but fails verification, the publish stops instead of falling back
        // to a blank manifest.
        const std::optional<UpdateManifest> verified = ReadVerified(from, publicKey, why);
        if (!verified)
            return std::nullopt;
        manifest = *verified;
    }
    // Only page options that were given replace values; the others keep what the verified manifest
    // held.
    for (const PageKey &page : kPages)
        if (const auto it = o.pages.find(page.option); it != o.pages.end())
            manifest.*page.member = QString::fromStdString(it->second);
    // For a site run, o.exeUrl is empty because CheckSite refuses it, and AddBuild later sets
    // exeurl from the object name.
    manifest.exeurl = QString::fromStdString(o.exeUrl);
    return manifest;
}

// Players refuse a serial lower than one they accepted: the new one must be above the last.
std::optional<quint64> NextSerial(const Options &o, const UpdateManifest &manifest, std::string *why)
{
    // The floor is the highest of these serials: the --from manifest, the current -o file, and for
    // a site its version.txt and the first History entry. For example, with --from at 7 and -o at
    // 9, previous is 9 and the default serial is 10.
    quint64 previous = std::max(ParseDecimal(manifest.serial).value_or(0), SerialOf(o.out));
    if (!o.site.empty()) {
        previous = std::max(previous, SerialOf(SiteManifest(o)));
        if (const auto history = History(QString::fromStdString(o.site)); !history.empty())
            previous = std::max(previous, history.front().first);
    }
    if (!o.serial.empty()) {
        const std::optional<quint64> given = ParseDecimal(QString::fromStdString(o.serial));
        if (!given) {
            *why = "--serial must be a decimal number: " + o.serial;
            return std::nullopt;
        }
        // A --serial equal to the floor is also refused, because a strictly higher serial is
        // needed.
        if (*given <= previous) {
            *why = "--serial " + o.serial + " is not above the previous serial " + std::to_string(previous) +
                   "; players would refuse the manifest";
            return std::nullopt;
        }
        return given;
    }
    // Only the computed serial can wrap: at the quint64 maximum, previous + 1 would be 0.
    if (previous == std::numeric_limits<quint64>::max()) {
        *why = "the previous serial " + std::to_string(previous) +
               " is the highest there is; the next one would wrap to 0 and every player would refuse it";
        return std::nullopt;
    }
    return previous + 1;
}

// The build as published: FILE itself, or its copy at --exe-out with the serial stamped in.
// Returns the path of the file the manifest describes, or empty with why set.
std::string WriteBuild(const Options &o, quint64 serial, std::string *why)
{
    const QString exePath = QString::fromStdString(o.exe);
    // Without --exe-out, the file is published as it is. Its embedded serial is only checked,
    // never stamped.
    if (o.exeOut.empty()) {
        QFile exe(exePath);
        if (QFileInfo(exePath).isDir() || !exe.open(QIODevice::ReadOnly)) {
            *why = "cannot read --exe file " + o.exe;
            return {};
        }
        // A file with no readable build serial passes here, because this path does not require a
        // launcher build.
        const std::optional<quint64> carried = ReadBuildSerial(exePath);
        if (carried && *carried > serial) {
            *why = "--exe " + o.exe + " carries build serial " + std::to_string(*carried) + ", above the serial " +
                   std::to_string(serial) + "; its launchers would refuse this manifest";
            return {};
        }
        return o.exe;
    }
    // Comparing canonical paths catches the same file reached through another spelling or a link.
    // An --exe-out that does not exist yet has an empty canonical path.
    if (QFileInfo(QString::fromStdString(o.exeOut)).canonicalFilePath() == QFileInfo(exePath).canonicalFilePath()) {
        *why = "--exe-out must not be --exe";
        return {};
    }
    const std::optional<QByteArray> image = StampedImage(o.exe, serial, why);
    if (!image)
        return {};
    // The copy is a program, so unlike the manifests it keeps execute bits for owner, group and
    // others.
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

// exever, exesize and exesha256 of the build file at path.
bool DescribeBuild(const std::string &path, UpdateManifest *manifest, std::string *why)
{
    try {
        // exever is the MD5 text from the installer's own checksum code, which reports a failure
        // by throwing CFileException.
        manifest->exever = CMD5Checksum::DigestFile(QString::fromStdString(path));
    } catch (const CFileException &e) {
        *why = "cannot read " + path + ": " + e.reason().toStdString();
        return false;
    }
    // The file is read a second time for its size and SHA-256. A size of zero is refused, just
    // like a read failure.
    const auto hashed = HashFile(path);
    if (!hashed || hashed->second == 0) {
        *why = "cannot read " + path + " (or it is empty)";
        return false;
    }
    manifest->exesize = QString::number(hashed->second);
    manifest->exesha256 = hashed->first;
    return true;
}

// Publishes to -o: the build, then the manifest describing it with its signature.
int PublishFile(const Options &o, UpdateManifest manifest, quint64 serial, const std::vector<unsigned char> &secretKey,
                const std::string &publicKey)
{
    std::string why;
    const std::string build = WriteBuild(o, serial, &why);
    // The build is in place before anything is signed, and the manifest is written only after its
    // values and its signature check out.
    if (build.empty() || !DescribeBuild(build, &manifest, &why) || !CheckPageValues(manifest, &why))
        return Fail(why);
    const std::optional<SignedManifest> release = SignManifest(manifest, secretKey, publicKey, &why);
    if (!release)
        return Fail(why);
    QString error;
    if (!WriteSigned(QString::fromStdString(o.out), *release, &error))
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

} // namespace

std::optional<QByteArray> StampedImage(const std::string &path, quint64 serial, std::string *why)
{
    const QString exePath = QString::fromStdString(path);
    QFile exe(exePath);
    if (QFileInfo(exePath).isDir() || !exe.open(QIODevice::ReadOnly)) {
        *why = "cannot read --exe file " + path;
        return std::nullopt;
    }
    // readAll can return short on an error, so the device error is checked before the image is
    // searched.
    QByteArray image = exe.readAll();
    if (exe.error() != QFileDevice::NoError) {
        *why = "cannot read --exe file " + path;
        return std::nullopt;
    }
    // Unlike WriteBuild's unstamped path, a missing or duplicated build-serial field is an error
    // here, because there is no single place to stamp.
    const std::optional<quint64> carried = FindBuildSerial(image);
    if (!carried) {
        *why = "--exe " + path + " has no build-serial field (or more than one); it is not a launcher build";
        return std::nullopt;
    }
    // An equal serial is allowed, and it is stamped again with the same value.
    if (*carried > serial) {
        *why = "--exe " + path + " carries build serial " + std::to_string(*carried) + ", above the serial " +
               std::to_string(serial);
        return std::nullopt;
    }
    StampBuildSerial(image, serial);
    return image;
}

int Publish(const Options &o)
{
    // The launcher fetches updates over http and https only.
    if (o.site.empty() && !IsWebUrl(QString::fromStdString(o.exeUrl)))
        return Fail("--exe-url must be an http or https URL: " + o.exeUrl);
    std::string why;
    std::optional<std::vector<unsigned char>> secretKey = ReadSecretKey(o.key, &why);
    if (!secretKey)
        return Fail(why);
    // Wiped on every way out.
    struct Wipe {
        // This is a reference into the vector held by secretKey, which is declared before wipe and
        // so outlives it.
        std::vector<unsigned char> &key;
        ~Wipe() { sodium_memzero(key.data(), key.size()); }
    } wipe{*secretKey};
    // The public half is used for every signature check in the run and is printed in the summary.
    const std::string publicKey = Signature::EncodeBase64(Signature::PublicKeyOf(*secretKey));

    std::optional<UpdateManifest> manifest = StartManifest(o, publicKey, &why);
    if (!manifest)
        return Fail(why);
    const std::optional<quint64> serial = NextSerial(o, *manifest, &why);
    if (!serial)
        return Fail(why);
    // The serial is set here so that both publish paths sign the same value that NextSerial chose.
    manifest->serial = QString::number(*serial);
    if (!o.site.empty())
        return PublishSite(o, *manifest, *serial, *secretKey, publicKey);
    return PublishFile(o, *manifest, *serial, *secretKey, publicKey);
}

} // namespace kestro::tools
