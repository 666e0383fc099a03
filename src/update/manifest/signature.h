#pragma once
// Ed25519 detached signatures (libsodium) as the update server publishes them: the
// signature and the public key travel as base64 text (original alphabet, padded).

#include <QString>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestro {

class Signature final {
public:
    static constexpr std::size_t kPublicKeyBytes = 32;
    static constexpr std::size_t kSecretKeyBytes = 64;
    static constexpr std::size_t kSignatureBytes = 64;

    struct KeyPair {
        std::vector<unsigned char> publicKey;
        std::vector<unsigned char> secretKey; // seed + public key, as libsodium keeps it
    };

    // Blanks around the text are ignored; nothing else is tolerated. Empty on bad input.
    static std::optional<std::vector<unsigned char>> DecodeBase64(std::string_view text);
    static std::string EncodeBase64(std::span<const unsigned char> bytes);

    static KeyPair GenerateKeyPair();
    // A secret key is good when it has the right length and its public half matches its seed.
    static bool IsSecretKeyValid(std::span<const unsigned char> secretKey);
    static std::vector<unsigned char> PublicKeyOf(std::span<const unsigned char> secretKey);

    // The detached signature of message; empty when the secret key is not valid.
    static std::vector<unsigned char> Sign(std::span<const unsigned char> message,
                                           std::span<const unsigned char> secretKey);
    // False for a malformed key or signature as well as for a wrong one.
    static bool Verify(std::span<const unsigned char> message, std::string_view signatureBase64,
                       std::string_view publicKeyBase64);
    // Checks the bytes of a file; false also when the file cannot be read.
    static bool VerifyFile(const QString &path, std::string_view signatureBase64, std::string_view publicKeyBase64);
    // Both texts decode to the lengths a check needs (says nothing about whether they match).
    static bool IsWellFormed(std::string_view signatureBase64, std::string_view publicKeyBase64);
};

} // namespace kestro
