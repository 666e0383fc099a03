/*
 * Checks the Signature helpers used for update files: strict Base64 decoding and encoding, key
 * pair generation, signing and verifying byte spans, secret-key validation and verifying a file on
 * disk. The SignatureCheck fixture makes two fresh key pairs for each test and signs a fixed
 * message that holds a NUL and a 0xff byte, so the checks also cover binary content. Keys and
 * signatures are passed as Base64 text, the form Verify and VerifyFile take.
 */
#include "update/manifest/signature.h"

#include "support/tempenv.h"

#include <gtest/gtest.h>

using namespace kestro;

namespace {

// Views the string's bytes as unsigned without copying, so the string must outlive the span.
std::span<const unsigned char> Bytes(const std::string &s)
{
    return {reinterpret_cast<const unsigned char *>(s.data()), s.size()};
}

TEST(Signature, Base64)
{
    struct Case {
        const char *text;
        bool valid;
        const char *decoded;
    };
    // Blanks around the text are trimmed (" TQ==\n" decodes to M), but a blank inside fails.
    // Padding must be present and only at the end, and empty text is valid and decodes to nothing.
    const Case cases[] = {
        {"", true, ""},         {"TWFu", true, "Man"}, {"TWE=", true, "Ma"},
        {" TQ==\n", true, "M"}, {"TWE", false, ""}, // padding is required
        {"TW=E", false, ""},                        // padding only at the end
        {"TWFu!", false, ""},                       // a stray character
        {"TW Fu", false, ""},                       // no blanks inside
        {"TWF-", false, ""},                        // not the URL alphabet
    };
    for (const Case &c : cases) {
        const auto decoded = Signature::DecodeBase64(c.text);
        ASSERT_EQ(decoded.has_value(), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(std::string(decoded->begin(), decoded->end()), c.decoded) << c.text;
        }
    }
    // Encoding pads too: two bytes give four characters ending in one equals sign.
    EXPECT_EQ(Signature::EncodeBase64(Bytes("Ma")), "TWE=");
}

class SignatureCheck : public testing::Test {
protected:
    Signature::KeyPair pair = Signature::GenerateKeyPair();
    Signature::KeyPair other = Signature::GenerateKeyPair();
    // The length 21 counts the 18 text characters plus the three bytes after them, so the embedded
    // NUL is kept instead of ending the string.
    std::string message = std::string("new launcher bytes\x00\x01\xff", 21);
    std::string publicKey = Signature::EncodeBase64(pair.publicKey);
    std::string signature = Signature::EncodeBase64(Signature::Sign(Bytes(message), pair.secretKey));
};

TEST_F(SignatureCheck, OnlyTheRightBytesKeyAndSignaturePass)
{
    std::string tampered = message;
    tampered[0] ^= 1;
    std::string badSignature = signature;
    // Swaps one Base64 letter for another, so the signature still decodes but no longer matches.
    badSignature[5] = badSignature[5] == 'A' ? 'B' : 'A';
    const std::string otherKey = Signature::EncodeBase64(other.publicKey);

    struct Case {
        const char *name;
        const std::string &bytes;
        std::string signature;
        std::string key;
        bool good;
    };
    // Blanks around both signature and key are trimmed. Any change to the bytes, the signature or
    // the key fails, as does an empty key or signature, a cut signature, text outside the Base64
    // alphabet, or a signature passed where the key belongs.
    const Case cases[] = {
        {"genuine", message, signature, publicKey, true},
        {"blanks around texts", message, " " + signature + "\n", publicKey + "\r\n", true},
        {"changed byte", tampered, signature, publicKey, false},
        {"changed signature", message, badSignature, publicKey, false},
        {"other key", message, signature, otherKey, false},
        {"no key", message, signature, "", false},
        {"no signature", message, "", publicKey, false},
        {"short signature", message, signature.substr(0, 44), publicKey, false},
        {"not base64", message, std::string(88, '#'), publicKey, false},
        {"key for signature", message, signature, signature, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Signature::Verify(Bytes(c.bytes), c.signature, c.key), c.good) << c.name;
}

TEST_F(SignatureCheck, SecretKeys)
{
    EXPECT_TRUE(Signature::IsSecretKeyValid(pair.secretKey));
    EXPECT_EQ(Signature::PublicKeyOf(pair.secretKey), pair.publicKey);
    std::vector<unsigned char> damaged = pair.secretKey;
    // A key whose public half no longer matches its secret part is invalid, and Sign then returns
    // nothing rather than a signature.
    damaged[40] ^= 0x10; // in the public half
    EXPECT_FALSE(Signature::IsSecretKeyValid(damaged));
    EXPECT_TRUE(Signature::Sign(Bytes(message), damaged).empty());
    // The first 32 bytes alone do not make a valid secret key.
    EXPECT_FALSE(Signature::IsSecretKeyValid(std::span(pair.secretKey).first(32)));
    EXPECT_NE(pair.publicKey, other.publicKey);
}

// An empty file fails against the message's signature but passes against a signature made over no
// bytes, so emptiness is checked like any other content. A missing path and a folder both fail.
TEST_F(SignatureCheck, Files)
{
    TempEnv env;
    const QString path = env.path("rover.exe");
    TempEnv::WriteFile(path, QByteArray(message.data(), static_cast<qsizetype>(message.size())));
    EXPECT_TRUE(Signature::VerifyFile(path, signature, publicKey));

    const QString empty = env.path("empty.exe");
    TempEnv::WriteFile(empty, {});
    EXPECT_FALSE(Signature::VerifyFile(empty, signature, publicKey));
    const std::string emptySignature = Signature::EncodeBase64(Signature::Sign({}, pair.secretKey));
    EXPECT_TRUE(Signature::VerifyFile(empty, emptySignature, publicKey));

    EXPECT_FALSE(Signature::VerifyFile(env.path("missing.exe"), signature, publicKey));
    EXPECT_FALSE(Signature::VerifyFile(env.home(), signature, publicKey)); // a folder
}

} // namespace
