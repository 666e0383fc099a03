/*
 * Hashes downloaded bytes with SHA-256 and checks their count and digest. Sha256 wraps an OpenSSL
 * digest context. BackgroundSha256 fills 1 MiB blocks and queues them under a mutex for a worker
 * thread, which hashes each one and returns its buffer to a spare list. DownloadCheck counts
 * bytes, refuses any past the expected size and compares the final hex digest.
 */
#include "update/download/downloadcheck.h"

#include "update/manifest/updatemanifest.h"

#include <openssl/evp.h>

#include <algorithm>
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
    // SHA-256 sets length to 32, and toHex gives lower-case digits, so the text is 64 characters.
    EVP_DigestFinal_ex(m_state->ctx, digest.data(), &length);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest.data()), length).toHex());
}

namespace {
constexpr std::size_t kHashBlock = 1 << 20;
constexpr std::size_t kMaxQueuedBlocks = 8;
} // namespace

BackgroundSha256::BackgroundSha256() = default;

// The thread, the last member, is stopped and joined first.
BackgroundSha256::~BackgroundSha256() = default;

void BackgroundSha256::reset()
{
    std::unique_lock lock(m_mutex);
    for (auto &block : m_queued)
        m_spare.push_back(std::move(block));
    m_queued.clear();
    // Queued blocks are skipped by moving them to the spare list, but a block already taken off
    // the queue is still being hashed, so m_hash is reset only after waitIdle; resetting first
    // would race the worker.
    waitIdle(lock);
    m_filling.clear();
    m_hash.reset();
}

void BackgroundSha256::update(const char *data, std::size_t size)
{
    while (size > 0) {
        if (m_filling.capacity() < kHashBlock)
            m_filling.reserve(kHashBlock);
        // Example: 2.5 MiB in one call queues two full blocks and leaves 0.5 MiB in m_filling for
        // a later call or finalHex.
        const std::size_t take = std::min(size, kHashBlock - m_filling.size());
        m_filling.insert(m_filling.end(), data, data + take);
        data += take;
        size -= take;
        if (m_filling.size() == kHashBlock) {
            std::unique_lock lock(m_mutex);
            queueFilling(lock);
        }
    }
}

QString BackgroundSha256::finalHex()
{
    std::unique_lock lock(m_mutex);
    // With no thread, no full block was ever queued, so the owner hashes the remainder directly.
    if (!m_thread.joinable()) {
        // Less than a block in all: not worth a thread.
        m_hash.update(m_filling.data(), m_filling.size());
        m_filling.clear();
        return m_hash.finalHex();
    }
    if (!m_filling.empty())
        queueFilling(lock);
    waitIdle(lock);
    return m_hash.finalHex();
}

void BackgroundSha256::queueFilling(std::unique_lock<std::mutex> &lock)
{
    if (!m_thread.joinable())
        m_thread = std::jthread([this](std::stop_token stop) { run(stop); });
    // The wait releases the mutex, letting the worker drain the queue until fewer than
    // kMaxQueuedBlocks remain.
    m_changed.wait(lock, [this] { return m_queued.size() < kMaxQueuedBlocks; });
    m_queued.push_back(std::move(m_filling));
    m_filling.clear();
    if (!m_spare.empty()) {
        m_filling = std::move(m_spare.back());
        m_spare.pop_back();
        m_filling.clear();
    }
    m_changed.notify_all();
}

void BackgroundSha256::waitIdle(std::unique_lock<std::mutex> &lock)
{
    m_changed.wait(lock, [this] { return m_queued.empty() && !m_hashing; });
}

void BackgroundSha256::run(std::stop_token stop)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (!m_changed.wait(lock, stop, [this] { return !m_queued.empty(); }))
            return;
        std::vector<char> block = std::move(m_queued.front());
        m_queued.pop_front();
        m_hashing = true;
        // Hashing runs unlocked so the owner can fill and queue meanwhile; m_hashing keeps
        // waitIdle from returning while this block is still in flight.
        lock.unlock();
        m_hash.update(block.data(), block.size());
        lock.lock();
        m_hashing = false;
        m_spare.push_back(std::move(block));
        m_changed.notify_all();
    }
}

DownloadCheck::DownloadCheck(std::uint64_t expectedSize, QString expectedSha256)
    : m_expectedSize(expectedSize), m_expectedSha256(std::move(expectedSha256))
{
}

bool DownloadCheck::isWellFormed() const
{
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
    // m_received never exceeds m_expectedSize, so the subtraction cannot wrap. Example: expected
    // 100, received 90, a block of 16 is refused and nothing is hashed.
    if (size > m_expectedSize - m_received)
        return false;
    m_hash.update(data, size);
    m_received += size;
    return true;
}

bool DownloadCheck::complete()
{
    return m_received == m_expectedSize && m_hash.finalHex() == m_expectedSha256;
}

} // namespace kestro
