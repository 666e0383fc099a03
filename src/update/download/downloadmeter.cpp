/*
 * Turns received byte counts and millisecond ticks into the percent, size and speed texts of a
 * download report: start sets the clock, add accumulates bytes, and endPass records the elapsed
 * time that the next add's speed uses.
 */
#include "update/download/downloadmeter.h"

#include "update/download/updatedownload.h"

namespace kestro {

void DownloadMeter::start(std::uint64_t length, std::uint32_t startTick)
{
    m_received = 0;
    m_length = length;
    m_percent = 0;
    m_elapsedMs = kMinElapsedMs;
    m_startTick = startTick;
}

void DownloadMeter::restart(std::uint64_t length)
{
    m_received = 0;
    m_length = length;
    m_percent = 0;
}

DownloadProgress DownloadMeter::add(std::uint64_t bytes)
{
    m_received += bytes;
    DownloadProgress report;
    // With no announced length the size text stays empty and the percent keeps its last value.
    if (m_length != 0) {
        report.sizeText = sizeText(m_received, m_length);
        // 64 bits hold received * 100 for any file a disk can hold; the division truncates,
        // so 100 means every announced byte is here.
        m_percent = static_cast<std::int32_t>(m_received * 100 / m_length);
    }
    report.speedText = speedText(m_received, m_elapsedMs);
    report.percent = m_percent;
    return report;
}

void DownloadMeter::endPass(std::uint32_t nowTick)
{
    // Unsigned subtraction gives the right difference across a tick wrap-around.
    const std::uint32_t elapsed = nowTick - m_startTick;
    m_elapsedMs = elapsed == 0 ? kMinElapsedMs : elapsed;
}

QString DownloadMeter::speedText(std::uint64_t received, std::uint32_t elapsedMs)
{
    // Example: 20480 bytes over 2000 ms gives "10.0 KB/S".
    const float kilobytes = static_cast<float>(received) / 1024.0f;
    const float seconds = static_cast<float>(elapsedMs) / 1000.0f;
    return QString::asprintf("%4.1f KB/S", static_cast<double>(kilobytes / seconds));
}

QString DownloadMeter::sizeText(std::uint64_t received, std::uint64_t length)
{
    return QString::asprintf("%4.1f KB / ", static_cast<double>(static_cast<float>(received) / 1024.0f)) +
           QString::asprintf("%4.1f KB", static_cast<double>(static_cast<float>(length) / 1024.0f));
}

} // namespace kestro
