/*
 * Checks the ExternalInterface helpers that write and read the XML text passed between the host
 * and the Flash player. ExtractString takes the first string value out of a request or reply, and
 * the request builders compose invoke elements. IsCommand compares command names, ReplyText forms
 * reply values, and ParseRequest reads the composed requests back. Case tables are fed through
 * gtest parameterized suites, and each case's label becomes its test name.
 */
#include "flash/externalinterface.h"

#include <gtest/gtest.h>

using namespace kestro;

namespace {

using namespace ExternalInterface;

struct ExtractCase {
    const char *label;
    QString text;
    // True turns each backslash-n pair into a real line feed, so "line1\\nline2\\n" gives "line1",
    // a line feed, "line2" and a line feed; with false the pair stays as two characters.
    bool lineFeedRule;
    QString expected;
};

// Entities are never decoded, only the first string counts, and an unclosed string or an
// upper-case tag gives nothing. Without an opening tag the value starts at position 7, and the
// closing tag is looked for from there: in "ab</string>cdefgh</string>" the first close sits at 2
// and is passed over, so the text from 7 up to the second close, "ing>cdefgh", comes out.
const ExtractCase kExtractCases[] = {
    {"hello", "<invoke name=\"x\" returntype=\"xml\"><arguments><string>Hello</string></arguments></invoke>", false,
     "Hello"},
    {"empty_argument", "<invoke name=\"x\" returntype=\"xml\"><arguments><string></string></arguments></invoke>", false,
     ""},
    {"reply", "<string>1.0.3</string>", false, "1.0.3"},
    {"empty_text", "", false, ""},
    {"no_close", "<string>open end", false, ""},
    {"first_of_several", "<arguments><string>a</string><string>b</string></arguments>", false, "a"},
    {"entities_kept", "<string>a &amp; b &lt;c&gt;</string>", false, "a &amp; b &lt;c&gt;"},
    {"backslash_n_kept", "<string>line1\\nline2</string>", false, "line1\\nline2"},
    {"backslash_n_exit_rule", "<string>line1\\nline2\\n</string>", true, "line1\nline2\n"},
    // Without "<string>" the text counts from position 7 on.
    {"no_open_from_7", "0123456abc</string>", false, "abc"},
    {"no_open_close_before_7", "ab</string>cdefgh</string>", false, "ing>cdefgh"},
    {"no_open_close_at_7", "0123456</string>", false, ""},
    {"no_open_short", "abc", false, ""},
    {"close_first", "</string><string>x</string>", false, "x"},
    {"chinese", "<string>游戏版本</string>", false, "游戏版本"},
    {"case_sensitive", "<STRING>x</STRING><string>y</string>", false, "y"},
};

class ExtractStringTest : public testing::TestWithParam<ExtractCase> {};

TEST_P(ExtractStringTest, ReadsFirstStringValue)
{
    const auto &c = GetParam();
    EXPECT_EQ(ExtractString(c.text, c.lineFeedRule), c.expected) << c.text.toStdString();
}

// gtest builds each test name from the label, so labels have to stay unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Texts, ExtractStringTest, testing::ValuesIn(kExtractCases),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(CallMovieRequest, ComposesLiteralHeadNameAndTail)
{
    // The name and the user data go into the text exactly as given, with no escaping, unlike the
    // argument strings of MovieCallRequest.
    EXPECT_EQ(CallMovieRequest("PopSetPanel"),
              "<invoke name=\"PopSetPanel\" returntype=\"xml\"><arguments></arguments></invoke>");
    // Names pass unescaped.
    EXPECT_EQ(CallMovieRequest("a\"<&"), "<invoke name=\"a\"<&\" returntype=\"xml\"><arguments></arguments></invoke>");
    EXPECT_EQ(GetUserDataRequest("cpu=x&mem=<1>"),
              "<invoke name=\"GetUserData\" returntype=\"xml\"><arguments><string>cpu=x&mem=<1></string></arguments>"
              "</invoke>");
    EXPECT_EQ(StringValue("Hello"), "<string>Hello</string>");
    // Shows that ExtractString, called with its default rule, reads back the argument
    // GetUserDataRequest wrapped.
    EXPECT_EQ(ExtractString(GetUserDataRequest("report")), "report");
}

// The command must equal the name exactly, case included, with no trimming, and an empty command
// never matches.
TEST(IsCommand, WholeExactAndWithCase)
{
    struct Case {
        const char *command;
        bool match;
    } cases[] = {{"AddUserData", true}, {"addUserData", false},  {"AddUserData ", false},
                 {"AddUserDat", false}, {"XAddUserData", false}, {"", false}};
    for (const auto &c : cases)
        EXPECT_EQ(IsCommand(c.command, "AddUserData"), c.match) << c.command;
}

struct MovieCallCase {
    const char *label;
    QString name;
    QVariantList args;
    QString expected;
};

// String arguments get all five XML entities. Doubles print without trailing zeros, so 3.0 becomes
// 3 and 2.5 stays 2.5. Booleans become empty true or false elements, a nullptr variant becomes
// null, and an invalid QVariant becomes undefined.
const MovieCallCase kMovieCalls[] = {
    {"no_args",
     "SetSoundBtnOn",
     {},
     "<invoke name=\"SetSoundBtnOn\" returntype=\"xml\"><arguments></arguments></invoke>"},
    {"string",
     "SetTitleText",
     {QString("Hi")},
     "<invoke name=\"SetTitleText\" returntype=\"xml\"><arguments><string>Hi</string></arguments></invoke>"},
    {"escaped",
     "SetTitleText",
     {QString("a<b>&\"c'")},
     "<invoke name=\"SetTitleText\" returntype=\"xml\"><arguments><string>a&lt;b&gt;&amp;&quot;c&apos;</string>"
     "</arguments></invoke>"},
    {"mixed",
     "f",
     {3.0, 2.5, true, false, QVariant::fromValue(nullptr), QVariant()},
     "<invoke name=\"f\" returntype=\"xml\"><arguments><number>3</number><number>2.5</number><true/><false/><null/>"
     "<undefined/></arguments></invoke>"},
};

class MovieCallRequestTest : public testing::TestWithParam<MovieCallCase> {};

TEST_P(MovieCallRequestTest, ComposesPlayerForm)
{
    const auto &c = GetParam();
    EXPECT_EQ(MovieCallRequest(c.name, c.args), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Calls, MovieCallRequestTest, testing::ValuesIn(kMovieCalls),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(ReplyText, StringNumberBooleanAndNothing)
{
    // A null QString still yields an empty string element, while an invalid QVariant yields no
    // text at all.
    EXPECT_EQ(ReplyText(QString("ok")), "<string>ok</string>");
    EXPECT_EQ(ReplyText(QString()), "<string></string>");
    EXPECT_EQ(ReplyText(42.0), "<number>42</number>");
    EXPECT_EQ(ReplyText(true), "<true/>");
    EXPECT_EQ(ReplyText(QVariant()), "");
}

// Arguments come back as text, so 1.0 reads as "1" and true as "true", and unescaped user data
// returns unchanged. A request without returntype, plain garbage, or an argument element outside
// the known kinds makes the parse fail.
TEST(ParseRequest, RoundTripsComposedRequests)
{
    struct Case {
        QString request;
        bool ok;
        QString name;
        QStringList args;
    } cases[] = {
        {CallMovieRequest("PopSetPanel"), true, "PopSetPanel", {}},
        {GetUserDataRequest("a<b>\nc"), true, "GetUserData", {"a<b>\nc"}},
        {MovieCallRequest("f", {QString("x"), 1.0, true}), true, "f", {"x", "1", "true"}},
        {"<invoke name=\"f\"><arguments></arguments></invoke>", false, {}, {}},
        {"garbage", false, {}, {}},
        {"<invoke name=\"f\" returntype=\"xml\"><arguments><object/></arguments></invoke>", false, {}, {}},
    };
    for (const auto &c : cases) {
        QString name;
        QStringList args;
        // ASSERT stops at the first case whose success flag differs; the name and arguments are
        // compared only when a parse is expected to succeed.
        ASSERT_EQ(ParseRequest(c.request, &name, &args), c.ok) << c.request.toStdString();
        if (c.ok) {
            EXPECT_EQ(name, c.name);
            EXPECT_EQ(args, c.args);
        }
    }
}

} // namespace
