// kestro-publish --exe FILE --key SECRET_KEY_FILE --exe-url URL [--from VERSION_TXT]
//                [--login URL] [--official URL] [--recharge URL] [--service URL]
//                [--forum URL] [--notice URL] -o OUT
// Writes a complete version.txt (section "update") for FILE: its MD5 text (exever), where
// to fetch it (exeurl), its Ed25519 signature (exesig) and the six page URLs, each from
// its option or else from --from. OUT is written whole or not at all.

#include "secretkeyfile.h"

#include "base/utils.h"
#include "update/md5checksum.h"
#include "update/signature.h"
#include "update/updatemanifest.h"
#include "web/weburl.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <sodium.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace kestro;

namespace {

struct Options {
    std::string exe, key, exeUrl, from, out;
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
                 "usage: kestro-publish --exe FILE --key SECRET_KEY_FILE --exe-url URL [--from VERSION_TXT]\n"
                 "                      [--login URL] [--official URL] [--recharge URL] [--service URL]\n"
                 "                      [--forum URL] [--notice URL] -o OUT\n",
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
        else if (arg == "--from")
            slot = &o.from;
        else if (arg == "-o")
            slot = &o.out;
        for (const PageKey &page : kPages)
            if (arg == page.option)
                slot = &o.pages[arg];
        if (!slot) {
            *why = "unknown option " + arg;
            return std::nullopt;
        }
        *slot = value;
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

} // namespace

int main(int argc, char **argv)
{
    std::string why;
    const std::optional<Options> options = Parse(argc, argv, &why);
    if (!options)
        return Usage(why.c_str());
    const Options &o = *options;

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

    UpdateManifest manifest;
    if (!o.from.empty()) {
        const QFileInfo from(QString::fromStdString(o.from));
        if (!from.exists() || from.isDir())
            return Fail("cannot read --from file " + o.from);
        manifest = UpdateManifest::Read(QString::fromStdString(o.from));
    }
    for (const PageKey &page : kPages)
        if (const auto it = o.pages.find(page.option); it != o.pages.end())
            manifest.*page.member = QString::fromStdString(it->second);
    manifest.exeurl = exeUrl;

    const QString exePath = QString::fromStdString(o.exe);
    QFile exe(exePath);
    if (!exe.open(QIODevice::ReadOnly) || QFileInfo(exePath).isDir())
        return Fail("cannot read --exe file " + o.exe);
    try {
        manifest.exever = CMD5Checksum::DigestFile(exePath);
    } catch (const CFileException &e) {
        return Fail("cannot read --exe file " + o.exe + ": " + e.reason().toStdString());
    }
    const qint64 size = exe.size();
    const uchar *bytes = size > 0 ? exe.map(0, size) : nullptr;
    if (size > 0 && !bytes)
        return Fail("cannot read --exe file " + o.exe);
    const std::vector<unsigned char> signature = Signature::Sign({bytes, static_cast<std::size_t>(size)}, *secretKey);
    const std::string publicKey = Signature::EncodeBase64(Signature::PublicKeyOf(*secretKey));
    sodium_memzero(secretKey->data(), secretKey->size());
    manifest.exesig = QString::fromStdString(Signature::EncodeBase64(signature));
    // Check what the launcher will check, on the bytes as they are now.
    if (signature.empty() ||
        !Signature::Verify({bytes, static_cast<std::size_t>(size)}, manifest.exesig.toStdString(), publicKey))
        return Fail("the signature of " + o.exe + " does not verify");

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
    const QFileDevice::Permissions readable =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    QString error;
    if (!WriteFileAtomically(QString::fromStdString(o.out), text, readable, &error))
        return Fail(error.toStdString());
    std::printf("wrote %s: exever=%s exesig=%s\n", o.out.c_str(), manifest.exever.toStdString().c_str(),
                manifest.exesig.toStdString().c_str());
    std::printf("public key: %s\n", publicKey.c_str());
    return 0;
}
