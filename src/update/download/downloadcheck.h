#pragma once
// Checks the new executable against the signed manifest while its bytes arrive: the SHA-256
// (OpenSSL's libcrypto) is taken block by block, so the end of the download needs no second
// pass over the file, and no byte beyond exesize is ever taken.
//
// One thread at a time (the download worker owns its check); the check's hash runs on a
// thread of its own.

#include <QString>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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

// A SHA-256 taken on a thread of its own, so the receiving thread only copies the bytes:
// update() fills blocks of a MiB that the thread hashes meanwhile, and finalHex() waits for
// the last. The thread starts with the first full block and holds a few blocks at most, so
// a receiver faster than the hash waits instead of queuing the whole file. Its owner calls
// the members from one thread at a time.
class BackgroundSha256 final {
public:
    BackgroundSha256();
    ~BackgroundSha256();
    BackgroundSha256(const BackgroundSha256 &) = delete;
    BackgroundSha256 &operator=(const BackgroundSha256 &) = delete;

    // Drops what is queued and starts a new hash.
    void reset();
    void update(const char *data, std::size_t size);
    // As Sha256::finalHex: reset before feeding again.
    QString finalHex();

private:
    void queueFilling(std::unique_lock<std::mutex> &lock);
    // Until every queued block has been hashed.
    void waitIdle(std::unique_lock<std::mutex> &lock);
    void run(std::stop_token stop);

    std::vector<char> m_filling; // the owner's block, not yet queued
    std::mutex m_mutex;
    std::condition_variable_any m_changed;
    std::deque<std::vector<char>> m_queued;
    std::vector<std::vector<char>> m_spare; // hashed blocks, their memory kept for reuse
    bool m_hashing = false;                 // the thread works on a block taken off m_queued
    Sha256 m_hash;                          // the thread's while it hashes; the owner's once waitIdle returned
    std::jthread m_thread;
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
    BackgroundSha256 m_hash;
};

} // namespace kestro
