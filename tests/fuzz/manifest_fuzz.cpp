// Fuzz target for the version.txt reader together with the signature check: any bytes must
// parse without a crash, give values of at most 259 characters on one line, and survive a
// write and a read again; a signature binds the exact bytes (the right one is never refused
// for its signature, a changed one is never accepted), and whatever is accepted has its
// section and a serial not below the highest accepted one.
// Input: the manifest text, optionally followed by a zero byte and a signature line to try.
// Run by scripts/fuzz; ctest replays its corpus.
#include "update/manifest/manifeststore.h"
#include "update/manifest/signature.h"
#include "update/manifest/updatemanifest.h"

#include <sodium.h>

#include "fuzzcheck.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace kestro;

namespace {


bool Sound(const QString &value)
{
    return value.size() <= UpdateManifest::kValueLength && !value.contains('\n') && !value.contains('\r');
}

// One fixed key pair, made from a fixed seed so runs repeat.
struct Keys {
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    QString publicText;
    Keys()
    {
        Check(sodium_init() >= 0);
        unsigned char seed[crypto_sign_SEEDBYTES] = {42};
        crypto_sign_seed_keypair(publicKey, secretKey, seed);
        publicText = QString::fromStdString(Signature::EncodeBase64(publicKey));
    }
};

void CheckSignature(const QByteArray &text, const QByteArray &tried)
{
    static const Keys keys;
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.constData());
    const std::vector<unsigned char> secret(keys.secretKey, keys.secretKey + sizeof keys.secretKey);
    const QByteArray good = QByteArray::fromStdString(
        Signature::EncodeBase64(Signature::Sign({bytes, static_cast<std::size_t>(text.size())}, secret)));
    const quint64 highest = text.isEmpty() ? 0 : static_cast<unsigned char>(text.back()) % 16;

    const ManifestVerdict right = CheckSignedManifest(text, good, keys.publicText, highest);
    Check(right != ManifestVerdict::BadSignature && right != ManifestVerdict::Unsigned);
    if (right == ManifestVerdict::Accepted) {
        const std::optional<quint64> serial = ParseDecimal(UpdateManifest::Parse(text).serial);
        Check(serial && *serial >= highest);
    }
    // The same signature over other bytes, or another signature over these, never passes.
    QByteArray changed = good;
    changed[changed.size() / 2] = changed[changed.size() / 2] == 'A' ? 'B' : 'A';
    Check(CheckSignedManifest(text, changed, keys.publicText, 0) != ManifestVerdict::Accepted);
    Check(CheckSignedManifest(text + ' ', good, keys.publicText, 0) != ManifestVerdict::Accepted);
    if (!tried.isEmpty() && tried.trimmed() != good)
        Check(CheckSignedManifest(text, tried, keys.publicText, 0) != ManifestVerdict::Accepted);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype zero = input.indexOf('\0');
    const QByteArray bytes = zero < 0 ? input : input.left(zero);
    CheckSignature(bytes, zero < 0 ? QByteArray() : input.mid(zero + 1));
    const UpdateManifest m = UpdateManifest::Parse(bytes);
    const QString values[] = {m.exever, m.exeurl, m.loginweb,  m.offweb,  m.chaweb,   m.cusweb,
                              m.bbsweb, m.noticeweb, m.exesize, m.exesha256, m.serial};
    bool allValid = true;
    for (const QString &v : values) {
        Check(Sound(v));
        allValid = allValid && v.isValidUtf16();
    }
    Check(GetProfileString(bytes, u"update", u"exeurl") == m.exeurl);

    // What the operator tool writes from these values reads back the same. A cut can split
    // a surrogate pair, and a lone surrogate has no UTF-8 form: those values are skipped.
    if (allValid)
        Check(UpdateManifest::Parse(m.ToText()) == m);
    return 0;
}
