/*
 * Sha256 keeps an OpenSSL digest context behind a private State and turns its result into
 * lower-case hex; DownloadCheck feeds it each downloaded block while counting bytes, refuses any
 * block that would pass the expected size, and complete compares both the count and the digest,
 * with restart clearing both for a new copy.
 */
#include "update/downloadcheck.h"

#include "update/updatemanifest.h"

#include <openssl/evp.h>

#include <array>

namespace kestro {

struct Sha256::State {
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : m_state(std::make_unique<State>())
{
    reset();
}

Sha256::~Sha256() = default;

void Sha256::reset()
{
    EVP_DigestInit_ex(m_state->ctx, EVP_sha256(), nullptr);
}

void Sha256::update(const void *data, std::size_t size)
{
    EVP_DigestUpdate(m_state->ctx, data, size);
}

QString Sha256::finalHex()
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_state->ctx, digest.data(), &length);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest.data()), length).toHex());
}

DownloadCheck::DownloadCheck(std::uint64_t expectedSize, QString expectedSha256)
    : m_expectedSize(expectedSize), m_expectedSha256(std::move(expectedSha256))
{
}

bool DownloadCheck::isWellFormed() const
{
    // The hash is checked by the manifest's own rule, applied to a throwaway manifest that holds
    // only it.
    UpdateManifest m;
    m.exesha256 = m_expectedSha256;
    return m_expectedSize > 0 && m.HasExeSha256();
}

void DownloadCheck::restart()
{
    m_hash.reset();
    m_received = 0;
}

bool DownloadCheck::add(const char *data, std::size_t size)
{
    // m_received never passes m_expectedSize, so this cannot wrap: expecting 100 with 90 received,
    // a 20-byte block is refused whole.
    if (size > m_expectedSize - m_received)
        return false;
    m_hash.update(data, size);
    m_received += size;
    return true;
}

bool DownloadCheck::complete()
{
    // The digest is finalised only when the count matches.
    return m_received == m_expectedSize && m_hash.finalHex() == m_expectedSha256;
}

} // namespace kestro
