/*
 * Parses HTTP status lines and headers into what the download needs. FinalResponse walks the
 * header lines of every response one request produced and keeps only the last block.
 * ClassifyResponse then decides whether that body is refused, a whole copy or a continuation of a
 * resumed range. The helpers consume a string_view from the front, so each successful step leaves
 * the rest for the next.
 */
#include "update/download/downloadresponse.h"

#include <charconv>

namespace kestro {

namespace {

bool ReadNumber(std::string_view &text, std::uint64_t &value)
{
    // from_chars takes no sign or leading blanks and fails on overflow; on success the digits are
    // removed from text.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end == text.data())
        return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

bool Eat(std::string_view &text, std::string_view prefix)
{
    if (!text.starts_with(prefix))
        return false;
    text.remove_prefix(prefix.size());
    return true;
}

void SkipBlanks(std::string_view &text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
}

std::string_view Trim(std::string_view s)
{
    SkipBlanks(s);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

bool IEquals(std::string_view a, std::string_view b)
{
    // ASCII only: bytes outside A-Z compare as they are.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// A comma-separated list of tokens contains token (letter case ignored).
bool ListHas(std::string_view list, std::string_view token)
{
    while (!list.empty()) {
        const auto comma = list.find(',');
        // Example: "gzip, Chunked" finds "chunked" in its second entry; a trailing comma leaves an
        // empty list and ends the loop.
        if (IEquals(Trim(list.substr(0, comma)), token))
            return true;
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

} // namespace

std::optional<ContentRange> ParseContentRange(std::string_view value)
{
    SkipBlanks(value);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
        value.remove_suffix(1);
    ContentRange range;
    // A blank must follow the unit, so "bytes=0-9/10" is refused.
    if (!Eat(value, "bytes") || value.empty() || (value.front() != ' ' && value.front() != '\t'))
        return std::nullopt;
    SkipBlanks(value);
    if (!ReadNumber(value, range.first) || !Eat(value, "-") || !ReadNumber(value, range.last) || !Eat(value, "/"))
        return std::nullopt;
    if (value == "*")
        return range.first <= range.last ? std::optional(range) : std::nullopt;
    std::uint64_t total = 0;
    // Example: "bytes 100-199/200" gives first 100, last 199 and total 200. "bytes 0-200/200" is
    // refused because its last byte lies past the total, and so is any trailing text.
    if (!ReadNumber(value, total) || !value.empty() || range.first > range.last || range.last >= total)
        return std::nullopt;
    range.total = total;
    return range;
}

int ParseStatusLine(std::string_view line)
{
    if (!Eat(line, "HTTP/"))
        return 0;
    const auto space = line.find(' ');
    if (space == std::string_view::npos)
        return 0;
    // Example: "HTTP/2 200" leaves "200"; the reason phrase after the number is ignored, and a
    // code outside 100-999 gives 0.
    line.remove_prefix(space + 1);
    std::uint64_t status = 0;
    if (!ReadNumber(line, status) || status < 100 || status > 999)
        return 0;
    return static_cast<int>(status);
}

std::optional<ResponseHead> FinalResponse(std::span<const std::string> lines)
{
    std::optional<ResponseHead> head;
    bool inBlock = false;
    bool lengthBroken = false; // a malformed length, or two different ones: the end is unknown
    for (const std::string &raw : lines) {
        const std::string_view line = raw;
        if (const int status = ParseStatusLine(line)) {
            // Each status line starts a new head and discards the previous block, so an interim
            // 100 Continue followed by 200 OK yields the 200.
            head = ResponseHead{};
            head->status = status;
            inBlock = true;
            lengthBroken = false;
            continue;
        }
        const std::string_view trimmed = Trim(line);
        if (trimmed.empty()) {
            inBlock = false; // trailers after a body are not part of the head
            continue;
        }
        // Header lines before any status line, or after a block's blank line, are ignored; inBlock
        // being true also means head is set.
        if (!inBlock)
            continue;
        const auto colon = trimmed.find(':');
        if (colon == std::string_view::npos)
            continue;
        const std::string_view name = Trim(trimmed.substr(0, colon));
        const std::string_view value = Trim(trimmed.substr(colon + 1));
        if (IEquals(name, "Content-Length")) {
            std::uint64_t length = 0;
            std::string_view rest = value;
            // Repeated equal lengths are kept. A malformed or differing one clears the length for
            // the rest of the block, even if a valid one follows.
            if (!lengthBroken && ReadNumber(rest, length) && rest.empty() &&
                (!head->contentLength || *head->contentLength == length)) {
                head->contentLength = length;
            } else {
                lengthBroken = true;
                head->contentLength.reset();
            }
        } else if (IEquals(name, "Content-Range")) {
            // The last Content-Range wins, and a malformed one clears an earlier one.
            head->range = ParseContentRange(value);
        } else if (IEquals(name, "Transfer-Encoding")) {
            // Once chunked is set, later Transfer-Encoding headers cannot undo it.
            head->chunked = head->chunked || ListHas(value, "chunked");
        }
    }
    return head;
}

ResponseUse ClassifyResponse(int status, std::optional<std::uint64_t> resumeFrom,
                             const std::optional<ContentRange> &range, std::uint64_t knownLength)
{
    if (status < 200 || status > 299)
        return ResponseUse::Refused;
    if (status != 206)
        return ResponseUse::Whole; // also after a Range request: the server sends a new whole copy
    if (!resumeFrom || !range || range->first != *resumeFrom)
        return ResponseUse::Refused;
    // A different total means the resource changed between the requests: its tail does not
    // continue our bytes.
    if (knownLength != 0 && range->total && *range->total != knownLength)
        return ResponseUse::Refused;
    return ResponseUse::Resumed;
}

} // namespace kestro
