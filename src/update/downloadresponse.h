#pragma once
// What the download worker makes of a response's status and headers. Pure functions,
// so the rules are tested without a server.

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestro {

struct ContentRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::optional<std::uint64_t> total; // absent for "/*"
};

// "bytes 100-199/200" (the value of a Content-Range header); nullopt when malformed.
std::optional<ContentRange> ParseContentRange(std::string_view value);
// The status code of a status line ("HTTP/1.1 206 Partial Content", "HTTP/2 200"); 0 when
// the line is not one.
int ParseStatusLine(std::string_view line);

enum class ResponseUse {
    Refused, // the request failed (error status, or a range the worker did not ask for)
    Whole,   // the body is the resource from its first byte
    Resumed, // the body continues the file from the byte the worker asked for
};

// resumeFrom: the byte a retry asked for with "Range: bytes=N-", nullopt for the first
// request. knownLength: the length announced so far, 0 when none.
ResponseUse ClassifyResponse(int status, std::optional<std::uint64_t> resumeFrom,
                             const std::optional<ContentRange> &range, std::uint64_t knownLength);

} // namespace kestro
