/*
 * Tests for the download meter's reports and for the response helpers. The helpers cover
 * Content-Range and status-line parsing, classifying an answer against a resume request, and
 * picking the final head out of a header sequence. The meter cases call start, then add and
 * endPass in turn with explicit ticks, and compare only the last report. The expected texts fix
 * the format: KB with one decimal, padded with a space to at least four characters before the
 * unit, and a percent that truncates.
 */
#include "update/download/downloadmeter.h"
#include "update/download/downloadresponse.h"
#include "update/download/updatedownload.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kestro;

namespace {

// One read, then the tick at the end of its pass.
struct Pass {
    std::uint64_t bytes;
    // Tick handed to endPass after this pass's add.
    std::uint32_t tickAfter;
};

struct MeterCase {
    const char *name;
    // 0 means unknown: the size text stays empty and percent stays 0 whatever arrives.
    std::uint64_t length;
    std::uint32_t startTick;
    std::vector<Pass> passes;
    // The report of the last pass.
    const char *speedText;
    const char *sizeText;
    std::int32_t percent;
};

class MeterTest : public testing::TestWithParam<MeterCase> {};

// Each add returns the report for its pass and endPass records the tick after it, so a pass's tick
// only affects later reports.
TEST_P(MeterTest, LastReport)
{
    const MeterCase &c = GetParam();
    DownloadMeter meter;
    meter.start(c.length, c.startTick);
    DownloadProgress last;
    for (const Pass &pass : c.passes) {
        last = meter.add(pass.bytes);
        meter.endPass(pass.tickAfter);
    }
    EXPECT_EQ(last.speedText, QString::fromLatin1(c.speedText));
    EXPECT_EQ(last.sizeText, QString::fromLatin1(c.sizeText));
    EXPECT_EQ(last.percent, c.percent);
}

constexpr std::uint64_t kGiB = 1ull << 30;

const MeterCase kMeterCases[] = {
    {"FirstChunkUsesTenMs", 0, 5000, {{16384, 5100}}, "1600.0 KB/S", "", 0},
    {"SpeedUsesPreviousPass", 32768, 5000, {{16384, 7000}, {16384, 9000}}, "16.0 KB/S", "32.0 KB / 32.0 KB", 100},
    {"ClockNotMovedUsesTenMs", 49152, 7, {{16384, 7}, {16384, 7}}, "3200.0 KB/S", "32.0 KB / 48.0 KB", 66},
    {"NarrowSpeedIsPadded", 0, 0, {{1024, 2000}, {0, 2000}}, " 0.5 KB/S", "", 0},
    {"TickWrapsAround", 0, 0xFFFFFF00u, {{512, 0x64}, {512, 0x64}}, " 2.8 KB/S", "", 0},
    {"SizeTextOfTheExample", 3146240, 0, {{1572864, 1}}, "153600.0 KB/S", "1536.0 KB / 3072.5 KB", 49},
    {"TruncatesBelowTheLastByte", 3072, 0, {{3071, 1}}, "299.9 KB/S", " 3.0 KB /  3.0 KB", 99},
    {"HundredOnlyWithEveryByte", 3072, 0, {{3071, 1}, {1, 2}}, "3000.0 KB/S", " 3.0 KB /  3.0 KB", 100},
    {"NoLengthStaysAtZero", 0, 0, {{16384, 1}, {16384, 2}}, "32000.0 KB/S", "", 0},
    {"BeyondFourGiB",
     5 * kGiB,
     0,
     {{1, 1000}, {5 * kGiB - 2, 2000}},
     "5242880.0 KB/S",
     "5242880.0 KB / 5242880.0 KB",
     99},
};

INSTANTIATE_TEST_SUITE_P(Download, MeterTest, testing::ValuesIn(kMeterCases),
                         [](const auto &info) { return std::string(info.param.name); });

// restart zeroes the byte count but keeps the start and last-pass ticks, so 16 KB over the 1000
// ticks from 100 to 1100 gives 16.0 KB/S.
TEST(DownloadMeter, RestartCountsAgainAndKeepsTheClock)
{
    DownloadMeter meter;
    meter.start(40960, 100);
    meter.add(16384);
    meter.endPass(1100); // 1 s
    meter.restart(40960);
    EXPECT_EQ(meter.received(), 0u);
    const DownloadProgress report = meter.add(16384);
    // 16384 of 40960 is exactly 40.
    EXPECT_EQ(report.percent, 40);
    EXPECT_EQ(report.sizeText, "16.0 KB / 40.0 KB");
    EXPECT_EQ(report.speedText, "16.0 KB/S"); // the elapsed second still counts
}

struct RangeCase {
    const char *text;
    bool valid;
    std::uint64_t first, last;
    // nullopt when the total is "*".
    std::optional<std::uint64_t> total;
};

// Accepted: "bytes first-last/total" with leading spaces and a trailing \r allowed, first not
// above last, and last below total. Refused: a "*" range, another unit, "=", trailing characters,
// and empty text.
TEST(DownloadResponse, ContentRange)
{
    const RangeCase cases[] = {
        {"bytes 100-199/200", true, 100, 199, 200},       {"  bytes 0-0/1\r", true, 0, 0, 1},
        {"bytes 5-9/*", true, 5, 9, std::nullopt},        {"bytes 100-199/150", false, 0, 0, std::nullopt},
        {"bytes 200-100/300", false, 0, 0, std::nullopt}, {"bytes */200", false, 0, 0, std::nullopt},
        {"items 1-2/3", false, 0, 0, std::nullopt},       {"bytes=1-2/3", false, 0, 0, std::nullopt},
        {"bytes 1-2/3x", false, 0, 0, std::nullopt},      {"", false, 0, 0, std::nullopt},
    };
    for (const RangeCase &c : cases) {
        const auto range = ParseContentRange(c.text);
        ASSERT_EQ(range.has_value(), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(range->first, c.first) << c.text;
            EXPECT_EQ(range->last, c.last) << c.text;
            EXPECT_EQ(range->total, c.total) << c.text;
        }
    }
}

// The code after "HTTP/<version>" is returned and the reason is optional; a header line, a missing
// code or a non-numeric code give 0.
TEST(DownloadResponse, StatusLine)
{
    const std::pair<const char *, int> cases[] = {
        {"HTTP/1.1 200 OK\r\n", 200}, {"HTTP/1.1 206 Partial Content\r\n", 206},
        {"HTTP/2 404\r\n", 404},      {"HTTP/1.0 500 Oops\r\n", 500},
        {"Content-Length: 5\r\n", 0}, {"HTTP/1.1\r\n", 0},
        {"HTTP/1.1 abc\r\n", 0},
    };
    for (const auto &[line, status] : cases)
        EXPECT_EQ(ParseStatusLine(line), status) << line;
}

struct ClassifyCase {
    const char *name;
    int status;
    // Set when the request asked for bytes from this offset on.
    std::optional<std::uint64_t> resumeFrom;
    std::optional<ContentRange> range;
    // Total length known from an earlier answer; 0 when none.
    std::uint64_t knownLength;
    ResponseUse use;
};

// Without a resume, non-206 2xx is Whole and 206, redirects and errors are Refused. With one, 200
// means the range was ignored and is Whole. 206 is Resumed only when its range starts at the
// offset and its total matches the known length, is unknown, or no length was known.
TEST(DownloadResponse, Classify)
{
    // Continues exactly at 1000 with the same total of 5000.
    const ContentRange tail{1000, 4999, 5000};
    const ContentRange otherStart{0, 4999, 5000};
    // Starts right but announces 6000, so against a known 5000 the resource changed.
    const ContentRange otherTotal{1000, 5999, 6000};
    const ContentRange openTotal{1000, 4999, std::nullopt};
    const ClassifyCase cases[] = {
        {"first request ok", 200, std::nullopt, std::nullopt, 0, ResponseUse::Whole},
        {"first request 203", 203, std::nullopt, std::nullopt, 0, ResponseUse::Whole},
        {"not found", 404, std::nullopt, std::nullopt, 0, ResponseUse::Refused},
        {"server error", 500, std::nullopt, std::nullopt, 0, ResponseUse::Refused},
        {"unasked range", 206, std::nullopt, tail, 0, ResponseUse::Refused},
        {"redirect not followed", 302, std::nullopt, std::nullopt, 0, ResponseUse::Refused},
        {"resumed", 206, 1000, tail, 5000, ResponseUse::Resumed},
        {"resumed, total unknown", 206, 1000, openTotal, 5000, ResponseUse::Resumed},
        {"resumed, no length before", 206, 1000, otherTotal, 0, ResponseUse::Resumed},
        {"range ignored", 200, 1000, std::nullopt, 5000, ResponseUse::Whole},
        {"wrong start", 206, 1000, otherStart, 5000, ResponseUse::Refused},
        {"resource changed", 206, 1000, otherTotal, 5000, ResponseUse::Refused},
        {"206 without range", 206, 1000, std::nullopt, 5000, ResponseUse::Refused},
        {"range not satisfiable", 416, 1000, std::nullopt, 5000, ResponseUse::Refused},
    };
    for (const ClassifyCase &c : cases)
        EXPECT_EQ(ClassifyResponse(c.status, c.resumeFrom, c.range, c.knownLength), c.use) << c.name;
}

} // namespace

// Header sequences as libcurl hands them over for one request: only the final response's
// status and length count, whatever came before it.
TEST(DownloadResponse, FinalResponseOfHeaderSequences)
{
    struct Case {
        const char *name;
        std::vector<std::string> lines;
        int status; // 0: no head at all
        std::uint64_t length;
        // Set when Transfer-Encoding lists chunked in any case or position; the length then reads
        // as 0.
        bool chunked = false;
    };
    // A blank line ends a head; a later status line opens a new one, while a header without one is
    // a trailer.
    const std::string end = "\r\n";
    // Length rules: names match in any case, duplicates count only when equal, and a non-decimal
    // value gives 0. A lone CONNECT preamble still counts as the final head.
    const Case cases[] = {
        {"plain", {"HTTP/1.1 200 OK\r\n", "Content-Length: 50152\r\n", end}, 200, 50152},
        {"continueFirst",
         {"HTTP/1.1 100 Continue\r\n", end, "HTTP/1.1 200 OK\r\n", "Content-Length: 10\r\n", end},
         200,
         10},
        {"redirectFollowed",
         {"HTTP/1.1 302 Found\r\n", "Location: /b\r\n", "Content-Length: 99\r\n", end, "HTTP/1.1 200 OK\r\n",
          "Content-Length: 10\r\n", end},
         200,
         10},
        {"connectPreambleThenWhole",
         {"HTTP/1.1 200 Connection established\r\n", "Proxy-Agent: p\r\n", end, "HTTP/1.1 200 OK\r\n",
          "content-length: 4096\r\n", end},
         200,
         4096},
        {"connectPreambleThenNotFound",
         {"HTTP/1.1 200 Connection established\r\n", end, "HTTP/1.1 404 Not Found\r\n", "Content-Length: 40000\r\n",
          end},
         404,
         40000},
        {"proxyAuthThenPreambleThenWhole",
         {"HTTP/1.1 407 Proxy Authentication Required\r\n", "Content-Length: 0\r\n", end,
          "HTTP/1.1 200 Connection established\r\n", end, "HTTP/2 200\r\n", "content-length: 7\r\n", end},
         200,
         7},
        {"preambleOnly", {"HTTP/1.0 200 Connection established\r\n", end}, 200, 0},
        {"chunkedIgnoresLength",
         {"HTTP/1.1 200 OK\r\n", "Transfer-Encoding: gzip, Chunked\r\n", "Content-Length: 10\r\n", end},
         200,
         0,
         true},
        {"twoDifferentLengths",
         {"HTTP/1.1 200 OK\r\n", "Content-Length: 10\r\n", "Content-Length: 11\r\n", end},
         200,
         0},
        {"sameLengthTwice", {"HTTP/1.1 200 OK\r\n", "Content-Length: 10\r\n", "Content-Length: 10\r\n", end}, 200, 10},
        {"malformedLength", {"HTTP/1.1 200 OK\r\n", "Content-Length: 1e3\r\n", end}, 200, 0},
        {"trailersAfterBodyIgnored",
         {"HTTP/1.1 200 OK\r\n", "Content-Length: 5\r\n", end, "Content-Length: 9\r\n", end},
         200,
         5},
        {"rangeOfFinal",
         {"HTTP/1.1 200 Connection established\r\n", end, "HTTP/1.1 206 Partial Content\r\n",
          "Content-Range: bytes 5-9/10\r\n", "Content-Length: 5\r\n", end},
         206,
         5},
        {"nothing", {}, 0, 0},
        {"noStatusLine", {"Content-Length: 5\r\n", end}, 0, 0},
    };
    for (const Case &c : cases) {
        const std::optional<ResponseHead> head = FinalResponse(c.lines);
        ASSERT_EQ(head.has_value(), c.status != 0) << c.name;
        if (!head)
            continue;
        EXPECT_EQ(head->status, c.status) << c.name;
        EXPECT_EQ(head->announcedLength(), c.length) << c.name;
        EXPECT_EQ(head->chunked, c.chunked) << c.name;
    }
    // Index 12 is rangeOfFinal; a row inserted before it would make this check another case.
    const auto ranged = FinalResponse(cases[12].lines);
    ASSERT_TRUE(ranged && ranged->range);
    EXPECT_EQ(ranged->range->first, 5u);
}
