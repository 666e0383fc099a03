// What the demo server decides without a socket: its options, manifest and log lines.

#include "demosite.h"

#include "update/manifest/updatemanifest.h"

#include <gtest/gtest.h>

using namespace kestro;

using namespace kestro::devserver;

namespace {

// Fills every path with a distinct value so tests can tell which fields ParseArgs left untouched.
Options Defaults()
{
    Options o;
    o.root = "/site";
    o.exe = "/build/rover";
    o.key = "/build/key";
    o.publishTool = "/build/publish";
    return o;
}

struct ArgsCase {
    const char *name;
    std::vector<std::string> args;
    std::string error; // substring of the error; empty: accepted
};

class ParseArgsTest : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(ParseArgsTest, AcceptsOrExplains)
{
    const ArgsCase &c = GetParam();
    const ParsedArgs parsed = ParseArgs(c.args, Defaults());
    // An accepted case must give an empty error. A refused case need only contain the expected
    // text, so messages may carry more detail.
    if (c.error.empty()) {
        EXPECT_EQ(parsed.error, "");
    } else {
        EXPECT_NE(parsed.error.find(c.error), std::string::npos) << parsed.error;
    }
}

// The cases set the limits. --port takes 0 to 65535, --manifest-delay 0 to 60000, --serial at
// least 1, and --tls two values. --tamper, --append and --throttle need --offer-update, while
// --tamper-manifest passes with only --key and --serial.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseArgsTest,
    ::testing::Values(ArgsCase{"none", {}, ""}, ArgsCase{"port", {"--port", "0"}, ""},
                      ArgsCase{"all", {"--port", "9000", "--root", "r", "--exe", "e", "--tour"}, ""},
                      ArgsCase{"offer", {"--offer-update", "f", "--key", "k", "--publish-tool", "p", "--tamper"}, ""},
                      ArgsCase{"portTooLarge", {"--port", "65536"}, "--port needs a number"},
                      ArgsCase{"portNegative", {"--port", "-1"}, "--port needs a number"},
                      ArgsCase{"portText", {"--port", "80x"}, "--port needs a number"},
                      ArgsCase{"missingValue", {"--root"}, "--root needs a value"},
                      ArgsCase{"emptyValue", {"--exe", ""}, "--exe needs a value"},
                      ArgsCase{"unknown", {"--bogus"}, "unknown argument \"--bogus\""},
                      ArgsCase{"tamperAlone", {"--tamper"}, "--tamper needs --offer-update"},
                      ArgsCase{"signedManifest", {"--key", "k", "--serial", "9", "--tamper-manifest"}, ""},
                      ArgsCase{"serialZero", {"--serial", "0"}, "--serial needs a positive number"},
                      ArgsCase{"appendAlone", {"--append", "10"}, "--append needs --offer-update"},
                      ArgsCase{"throttle", {"--offer-update", "f", "--throttle", "2048"}, ""},
                      ArgsCase{"throttleAlone", {"--throttle", "2048"}, "--throttle needs --offer-update"},
                      ArgsCase{
                          "throttleText", {"--offer-update", "f", "--throttle", "fast"}, "--throttle needs a number"},
                      ArgsCase{"manifestDelay", {"--manifest-delay", "400", "--log-times"}, ""},
                      ArgsCase{"manifestDelayZero", {"--manifest-delay", "0"}, ""},
                      ArgsCase{"manifestDelayNegative", {"--manifest-delay", "-5"}, "--manifest-delay needs a number"},
                      ArgsCase{"manifestDelayText", {"--manifest-delay", "slow"}, "--manifest-delay needs a number"},
                      ArgsCase{"manifestDelayHuge", {"--manifest-delay", "60001"}, "--manifest-delay needs a number"},
                      ArgsCase{"manifestDelayMissing", {"--manifest-delay"}, "--manifest-delay needs a value"},
                      ArgsCase{"tls", {"--tls", "cert.pem", "key.pem"}, ""},
                      ArgsCase{"tlsWithoutKey", {"--tls", "cert.pem"}, "--tls needs a value"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ParseArgs, FillsOptionsAndKeepsDefaults)
{
    const ParsedArgs parsed = ParseArgs({"--port", "0", "--exe", "/x/rover", "--tour"}, Defaults());
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.options.port, 0);
    EXPECT_EQ(parsed.options.exe, "/x/rover");
    // exeGiven records that --exe appeared, which the default path alone cannot show; an empty
    // argument list leaves it false.
    EXPECT_TRUE(parsed.options.exeGiven);
    EXPECT_TRUE(parsed.options.tour);
    // Options not named on the command line keep the values from Defaults.
    EXPECT_EQ(parsed.options.root, "/site");
    EXPECT_EQ(parsed.options.publishTool, "/build/publish");
    EXPECT_FALSE(ParseArgs({}, Defaults()).options.exeGiven);
    EXPECT_FALSE(ParseArgs({}, Defaults()).options.logTimes);
    const ParsedArgs timed = ParseArgs({"--manifest-delay", "400", "--log-times"}, Defaults());
    EXPECT_EQ(timed.options.manifestDelayMs, 400);
    EXPECT_TRUE(timed.options.logTimes);
    // --help is reported through the help flag rather than as an error.
    EXPECT_TRUE(ParseArgs({"--help"}, Defaults()).help);
}

TEST(BuildManifest, ReadsBackThroughTheLaunchersReader)
{
    const SiteUrls urls = DemoSiteUrls("http://127.0.0.1:8777", false);
    // The manifest text goes through the launcher's own UpdateManifest::Parse, and the version
    // string comes back exactly as it was passed in.
    const UpdateManifest m =
        UpdateManifest::Parse(QByteArray::fromStdString(BuildManifest("0123456789abcdef0123456789abcdef", urls)));
    EXPECT_EQ(m.exever, "0123456789abcdef0123456789abcdef");
    // With no update offered, the file address and its SHA-256 stay empty.
    EXPECT_EQ(m.exeurl, "");
    EXPECT_EQ(m.exesha256, "");
    EXPECT_EQ(m.loginweb, "http://127.0.0.1:8777/login/index.html");
    EXPECT_EQ(m.offweb, "http://127.0.0.1:8777/site/official.html");
    EXPECT_EQ(m.chaweb, "http://127.0.0.1:8777/site/recharge.html");
    EXPECT_EQ(m.cusweb, "http://127.0.0.1:8777/site/service.html");
    EXPECT_EQ(m.bbsweb, "http://127.0.0.1:8777/site/forum.html");
    EXPECT_EQ(m.noticeweb, "http://127.0.0.1:8777/notice/index.html");
    // With the tour flag true, the login address gains "?tour=1".
    EXPECT_EQ(DemoSiteUrls("http://h:1", true).login, "http://h:1/login/index.html?tour=1");
}

struct LogCase {
    const char *name;
    std::string method, target;
    int status;
    std::string agent, line;
};

class LogLineTest : public ::testing::TestWithParam<LogCase> {};

TEST_P(LogLineTest, OneSafeLine)
{
    const LogCase &c = GetParam();
    // Each line holds the method, target, status and quoted agent, and certain bytes are written
    // as \x with two lowercase hex digits.
    EXPECT_EQ(FormatLogLine(c.method, c.target, c.status, c.agent), c.line);
}

// The cases escape the quote as 0x22, CR as 0x0d, LF as 0x0a, tab as 0x09, the backslash as 0x5c,
// and each byte of a UTF-8 character. So "/a\r\nGET /b" stays on one line, and a quote in the
// agent cannot forge a status.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogLineTest,
    ::testing::Values(
        LogCase{"manifest", "GET", "/updates/mirelo/qanto/version.txt?rand=42", 200, "GameKestroDownload",
                "GET /updates/mirelo/qanto/version.txt?rand=42 200 \"GameKestroDownload\""},
        LogCase{"noAgent", "HEAD", "/", 404, "", "HEAD / 404 \"\""},
        LogCase{"quoteInAgent", "GET", "/a", 200, "x\" 200 \"forged", "GET /a 200 \"x\\x22 200 \\x22forged\""},
        LogCase{"controlBytes", "GET", "/a\r\nGET /b", 400, "ua\t", "GET /a\\x0d\\x0aGET /b 400 \"ua\\x09\""},
        LogCase{"utf8Bytes", "GET", "/\xe5\xb2\x9a", 404, "b\\s", "GET /\\xe5\\xb2\\x9a 404 \"b\\x5cs\""}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
