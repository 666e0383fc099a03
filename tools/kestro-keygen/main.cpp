// kestro-keygen SECRET_KEY_FILE
// Makes a new update signing key pair. The secret key goes to SECRET_KEY_FILE (created
// with mode 0600, never printed, never over an existing file); the public key is printed
// in base64 as the last line, the value a channel is built with (KESTRO_UPDATE_PUBLIC_KEY).

#include "secretkeyfile.h"

#include "base/platform.h"
#include "base/utils.h"
#include "update/manifest/signature.h"

#include <QFileInfo>

#include <sodium.h>

#include <cstdio>
#include <string>

using namespace kestro;

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: kestro-keygen SECRET_KEY_FILE\n"
                         "Writes a new Ed25519 secret key to SECRET_KEY_FILE (mode 0600) and prints the\n"
                         "public key in base64 on the last line of output.\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2 || argv[1][0] == '\0' || argv[1][0] == '-')
        return Usage();
    const std::string path = argv[1];
    // An existing key may be the only copy of a channel's key: never replaced.
    const QString target = QString::fromLocal8Bit(path.c_str());
    const QFileInfo existing(target);
    if (existing.exists() || existing.isSymLink()) {
        std::fprintf(stderr, "kestro-keygen: %s already exists; choose another file\n", path.c_str());
        return 1;
    }
    Signature::KeyPair pair = Signature::GenerateKeyPair();
    if (pair.secretKey.size() != Signature::kSecretKeyBytes) {
        std::fprintf(stderr, "kestro-keygen: no randomness available for a key\n");
        return 1;
    }
    std::string text = kestro::tools::SecretKeyFileText(pair.secretKey);
    std::string error;
    // Created exclusively: a key that appeared since the check above is never overwritten.
    const bool written = kestro::os::CreateNewFile(path, text, 0600, &error);
    sodium_memzero(text.data(), text.size());
    sodium_memzero(pair.secretKey.data(), pair.secretKey.size());
    if (!written) {
        std::fprintf(stderr, "kestro-keygen: %s\n", error.c_str());
        return 1;
    }
    std::printf("secret key written to %s (mode 0600; keep it private)\n", path.c_str());
    std::printf("public key (base64, for KESTRO_UPDATE_PUBLIC_KEY):\n");
    std::printf("%s\n", Signature::EncodeBase64(pair.publicKey).c_str());
    return 0;
}
