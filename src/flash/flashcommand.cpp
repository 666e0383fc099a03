/*
 * Maps a FlashCall request to an action by scanning kFlashCallTable in order, checks the FSCommand
 * name, and parses the clock argument as a clamped 32-bit integer.
 */
#include "flash/flashcommand.h"

#include <limits>

namespace kestro {

const FlashCallName *MatchFlashCall(const QString &request)
{
    for (const auto &entry : kFlashCallTable) {
        // A SetTitleText request whose title contains "IsDesktop" matches IsDesktop first and does
        // nothing.
        if (request.contains(QLatin1String(entry.name), Qt::CaseSensitive))
            return &entry;
    }
    return nullptr;
}

bool IsAddUserDataCommand(const QString &command)
{
    return command == QLatin1String(kAddUserDataCommand);
}

std::int32_t ParseClockSeconds(const QString &text)
{
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
    int i = 0;
    const int n = text.size();
    // The C locale's white space.
    while (i < n && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r')))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';
    std::int64_t value = 0;
    bool overflow = false;
    for (; i < n && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        // Once past kMax+1 the value stops growing, so the 64-bit total never overflows however
        // many digits follow.
        if (!overflow) {
            value = value * 10 + (text[i].unicode() - u'0');
            // kMax+1 itself is still allowed because "-2147483648" must reach kMin exactly.
            overflow = value > kMax + 1;
        }
    }
    if (negative)
        return overflow || -value < kMin ? static_cast<std::int32_t>(kMin) : static_cast<std::int32_t>(-value);
    // " +12abc" gives 12, "99999999999" gives kMax, and text without digits gives 0.
    return overflow || value > kMax ? static_cast<std::int32_t>(kMax) : static_cast<std::int32_t>(value);
}

} // namespace kestro
