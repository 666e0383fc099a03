#pragma once
// Checks the new executable against the signed manifest while its bytes arrive: the SHA-256
// (OpenSSL's libcrypto) is taken block by block, so the end of the download needs no second
// pass over the file, and no byte beyond exesize is ever taken.
//
// One thread at a time (the download worker owns its check).

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kestro {

class Sha256 final {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;

    void reset();
    void update(const void *data, std::size_t size);
    // 64 lower-case hex digits; the object must be reset before it is fed again.
    QString finalHex();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

class DownloadCheck final {
public:
    // expectedSize and expectedSha256 come from a verified manifest (exesize, exesha256).
    DownloadCheck(std::uint64_t expectedSize, QString expectedSha256);

    // Both values can describe a file (a positive size, 64 lower-case hex digits).
    bool isWellFormed() const;
    std::uint64_t expectedSize() const { return m_expectedSize; }
    std::uint64_t received() const { return m_received; }

    // A whole new copy starts.
    void restart();
    // False, taking nothing, when the block would go beyond the expected size.
    bool add(const char *data, std::size_t size);
    // All expected bytes arrived and their hash is the expected one. Ends the check.
    bool complete();

private:
    std::uint64_t m_expectedSize;
    QString m_expectedSha256;
    std::uint64_t m_received = 0;
    Sha256 m_hash;
};

} // namespace kestro
