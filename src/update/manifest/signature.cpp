/*
 * Wraps libsodium's Ed25519 calls behind Signature's static methods, exchanging keys and
 * signatures as padded base64 text in the original alphabet. Each entry point first makes sure the
 * library is initialised and gives an empty or false result when it is not. Verification decodes
 * the signature and the key to their exact lengths before the check, so a malformed text and a
 * wrong signature both give false. VerifyFile passes a whole mapped file through the same Verify.
 */
#include "update/manifest/signature.h"

#include "base/trim.h"

#include <QFile>

#include <sodium.h>

namespace kestro {

namespace {

// sodium_init is idempotent and safe to call from any thread; it fails only when the
// system gives no randomness.
bool SodiumReady()
{
    // sodium_init returns 1 when the library is already initialised, so any non-negative result
    // counts as ready.
    return sodium_init() >= 0;
}

// Refuses any decoded length but the expected one, so the buffers handed to libsodium always have
// the sizes it reads from them.
std::optional<std::vector<unsigned char>> DecodeExactly(std::string_view text, std::size_t bytes)
{
    auto decoded = Signature::DecodeBase64(text);
    if (!decoded || decoded->size() != bytes)
        return std::nullopt;
    return decoded;
}

} // namespace

std::optional<std::vector<unsigned char>> Signature::DecodeBase64(std::string_view text)
{
    if (!SodiumReady())
        return std::nullopt;
    text = Trim(text);
    // Room for the decoded bytes with slack, since four characters give at most three bytes: an
    // 88-character signature gets 88/4*3+3 = 69 bytes and decodes to 64.
    std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char *end = nullptr;
    // The null ignore list lets no character be skipped, and end must reach the end of the trimmed
    // text, so trailing characters where libsodium stops make the whole text invalid.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(length);
    return out;
}

std::string Signature::EncodeBase64(std::span<const unsigned char> bytes)
{
    if (!SodiumReady())
        return {};
    // libsodium's encoded length counts a terminating zero: 64 bytes give 88 characters plus one.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1); // the terminating zero
    return out;
}

Signature::KeyPair Signature::GenerateKeyPair()
{
    KeyPair pair;
    if (!SodiumReady())
        return pair;
    pair.publicKey.resize(kPublicKeyBytes);
    pair.secretKey.resize(kSecretKeyBytes);
    crypto_sign_keypair(pair.publicKey.data(), pair.secretKey.data());
    return pair;
}

std::vector<unsigned char> Signature::PublicKeyOf(std::span<const unsigned char> secretKey)
{
    if (!SodiumReady() || secretKey.size() != kSecretKeyBytes)
        return {};
    std::vector<unsigned char> publicKey(kPublicKeyBytes);
    crypto_sign_ed25519_sk_to_pk(publicKey.data(), secretKey.data());
    return publicKey;
}

bool Signature::IsSecretKeyValid(std::span<const unsigned char> secretKey)
{
    if (!SodiumReady() || secretKey.size() != kSecretKeyBytes)
        return false;
    // Re-derive the pair from the seed: a damaged file gives a different public half.
    unsigned char seed[crypto_sign_SEEDBYTES];
    unsigned char publicKey[kPublicKeyBytes];
    unsigned char derived[kSecretKeyBytes];
    crypto_sign_ed25519_sk_to_seed(seed, secretKey.data());
    crypto_sign_seed_keypair(publicKey, derived, seed);
    // Compares all 64 bytes in constant time, so the stored public half must equal what the seed
    // derives.
    const bool same = sodium_memcmp(derived, secretKey.data(), kSecretKeyBytes) == 0;
    // The seed and the derived key are wiped on either outcome before returning.
    sodium_memzero(seed, sizeof seed);
    sodium_memzero(derived, sizeof derived);
    return same;
}

std::vector<unsigned char> Signature::Sign(std::span<const unsigned char> message,
                                           std::span<const unsigned char> secretKey)
{
    // A damaged secret key gives an empty signature, never one made from halves that disagree.
    if (!IsSecretKeyValid(secretKey))
        return {};
    std::vector<unsigned char> signature(kSignatureBytes);
    crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), secretKey.data());
    return signature;
}

bool Signature::IsWellFormed(std::string_view signatureBase64, std::string_view publicKeyBase64)
{
    return DecodeExactly(signatureBase64, kSignatureBytes) && DecodeExactly(publicKeyBase64, kPublicKeyBytes);
}

bool Signature::Verify(std::span<const unsigned char> message, std::string_view signatureBase64,
                       std::string_view publicKeyBase64)
{
    const auto signature = DecodeExactly(signatureBase64, kSignatureBytes);
    const auto publicKey = DecodeExactly(publicKeyBase64, kPublicKeyBytes);
    if (!signature || !publicKey)
        return false;
    return crypto_sign_verify_detached(signature->data(), message.data(), message.size(), publicKey->data()) == 0;
}

bool Signature::VerifyFile(const QString &path, std::string_view signatureBase64, std::string_view publicKeyBase64)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    // An empty file is checked as the empty message without mapping anything.
    if (size == 0)
        return Verify({}, signatureBase64, publicKeyBase64);
    // Mapped, not read: an update may be hundreds of megabytes.
    const uchar *bytes = file.map(0, size);
    if (!bytes)
        return false;
    const bool good = Verify({bytes, static_cast<std::size_t>(size)}, signatureBase64, publicKeyBase64);
    file.unmap(const_cast<uchar *>(bytes));
    return good;
}

} // namespace kestro
