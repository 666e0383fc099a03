#pragma once
// What the download worker makes of a response's status and headers. Pure functions,
// so the rules are tested without a server.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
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

// What a response's header block says about its body.
struct ResponseHead {
    int status = 0;
    bool chunked = false; // a chunked body's length is unknown whatever Content-Length says
    std::optional<std::uint64_t> contentLength;
    std::optional<ContentRange> range;

    // The announced length of the body, 0 when none is known.
    std::uint64_t announcedLength() const { return !chunked && contentLength ? *contentLength : 0; }
};

// The head of the final response among the header lines one request delivered, in order
// (status line, header lines, a blank line, and again for each further response). Interim
// 1xx answers, redirects that were followed and a proxy's "200 Connection established"
// all come before the final response: only the last block that began describes the body.
// nullopt when no status line was seen.
std::optional<ResponseHead> FinalResponse(std::span<const std::string> lines);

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
