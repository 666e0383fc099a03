// Fuzz target for the download's response-header rules: any header lines (one per input
// line) give a head without a crash, the final head never depends on lines before the last
// status line, and the single-value parsers agree with it. Run by scripts/fuzz; ctest
// replays its corpus.
#include "update/download/downloadresponse.h"

#include "fuzzcheck.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start + 1));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    const std::optional<ResponseHead> head = FinalResponse(lines);

    std::size_t last = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (ParseStatusLine(lines[i]))
            last = i;
    }
    Check(head.has_value() == (last != lines.size()));
    if (head) {
        Check(head->status >= 100 && head->status <= 999);
        Check(head->status == ParseStatusLine(lines[last]));
        // Only the final block counts: dropping everything before it changes nothing.
        const std::vector<std::string> tail(lines.begin() + std::ptrdiff_t(last), lines.end());
        const std::optional<ResponseHead> again = FinalResponse(tail);
        Check(again && again->status == head->status && again->announcedLength() == head->announcedLength() &&
              again->chunked == head->chunked);
        if (head->range) {
            Check(head->range->first <= head->range->last);
            Check(!head->range->total || head->range->last < *head->range->total);
        }
        (void)ClassifyResponse(head->status, std::nullopt, head->range, head->announcedLength());
    }
    if (const auto range = ParseContentRange(text))
        Check(range->first <= range->last);
    return 0;
}
