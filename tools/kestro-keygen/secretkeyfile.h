#pragma once
// The secret key file shared by kestro-keygen and kestro-publish: one line, the base64 of
// libsodium's 64-byte Ed25519 secret key (seed followed by the public key). Mode 0600.

#include "update/manifest/signature.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestro::tools {

inline std::string SecretKeyFileText(const std::vector<unsigned char> &secretKey)
{
    return Signature::EncodeBase64(secretKey) + "\n";
}

// The secret key in text, or nullopt when the text is not a whole, consistent key.
inline std::optional<std::vector<unsigned char>> ParseSecretKeyFile(std::string_view text)
{
    auto key = Signature::DecodeBase64(text);
    if (!key || !Signature::IsSecretKeyValid(*key))
        return std::nullopt;
    return key;
}

} // namespace kestro::tools
