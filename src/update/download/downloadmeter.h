#pragma once
// The arithmetic of the download reports, apart from the network so it can be tested
// with made-up ticks. Sizes are in kilobytes of 1024 bytes; sizes and speeds are worked
// out in single precision, as the dialog has always shown them.

#include <QString>

#include <cstdint>

namespace kestro {

struct DownloadProgress;

class DownloadMeter final {
public:
    // The elapsed time a speed is computed with before the first tick, or when the clock
    // has not moved since the start.
    static constexpr std::uint32_t kMinElapsedMs = 10;

    // length: the announced length in bytes, 0 when the server announced none.
    // startTick: a millisecond tick; only differences of ticks matter (wrap-around is harmless).
    void start(std::uint64_t length, std::uint32_t startTick);
    // A whole new copy follows (the server ignored the resume): the count goes back to 0,
    // the clock keeps running.
    void restart(std::uint64_t length);

    // One read of `bytes` bytes: the report for it. The speed uses the elapsed time of the
    // previous pass.
    DownloadProgress add(std::uint64_t bytes);
    // End of a pass: the elapsed time the next report's speed is computed with.
    void endPass(std::uint32_t nowTick);

    std::uint64_t received() const { return m_received; }
    std::uint64_t length() const { return m_length; }
    std::int32_t percent() const { return m_percent; }

    static QString speedText(std::uint64_t received, std::uint32_t elapsedMs);
    static QString sizeText(std::uint64_t received, std::uint64_t length);

private:
    std::uint64_t m_received = 0;
    std::uint64_t m_length = 0;
    std::int32_t m_percent = 0;
    std::uint32_t m_elapsedMs = kMinElapsedMs;
    std::uint32_t m_startTick = 0;
};

} // namespace kestro
