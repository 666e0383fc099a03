/*
 * Table-driven checks of the INI reader and writer in its two dialects, Settings and Profile. Each
 * FindCase runs raw bytes through DecodeText and then FindValue for its dialect, and compares the
 * result with the expected optional value. Each WithCase checks that WithValue sets one key in a
 * Settings text and leaves every other line as it was. Further tests read Written values back,
 * show Lines keeping each line's own terminator, and compare the Profile decoding with Qt's
 * decoder over many random byte strings.
 */
#include "base/inifile.h"

#include <QString>
#include <QStringDecoder>

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

using namespace kestro::ini;

namespace {

// The short aliases keep each table row on one line.
constexpr Dialect S = Dialect::Settings;
constexpr Dialect P = Dialect::Profile;
// An empty optional means the key was not found, which is not the same as an empty string found as
// the value.
const std::optional<std::string> kNone;

// One lookup. The name becomes the test's suffix, and text holds raw bytes, which the test decodes
// before searching.
struct FindCase {
    const char *name;
    Dialect dialect;
    std::string text;
    const char *section;
    const char *key;
    std::optional<std::string> expected;
};

// Builds UTF-16 bytes behind a byte order mark, copying each char16_t unit as two bytes. For
// example 'A' (0x0041) becomes 41 00 little-endian or 00 41 big-endian.
std::string Utf16Bytes(std::u16string_view text, bool bigEndian)
{
    // The mark comes first so the Profile decoder can tell the byte order. The Settings case shows
    // that the same bytes are not decoded at all.
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char16_t c : text) {
        // hi is the unit's upper byte and lo its lower byte. bigEndian decides which of them is
        // written first.
        const char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
        out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
    }
    return out;
}

// Each dialect as its own files are written; where the two differ, a case of each.
const FindCase kFindCases[] = {
    // What both read alike.
    {"SettingsPlain", S, "[General]\nMRClient=/opt/rover\n", "General", "MRClient", "/opt/rover"},
    {"ProfilePlain", P, "[update]\nexever=abc\n", "update", "exever", "abc"},
    {"SettingsBlanksAroundNames", S, "  [General]\t\n \tk \t= \tv v\t \n", "General", "k", "v v"},
    {"ProfileBlanksAroundNames", P, "  [update]\t\n \tk \t= \tv v\t \n", "update", "k", "v v"},
    {"SettingsFirstKeyWins", S, "[General]\nk=first\nk=second\n", "General", "k", "first"},
    {"ProfileFirstKeyWins", P, "[update]\nK=first\nk=second\n", "update", "k", "first"},
    {"SettingsFirstKeyWinsAcrossSections", S, "[General]\nk=first\n[General]\nk=second\n", "General", "k", "first"},
    {"ProfileFirstKeyWinsAcrossSections", P, "[update]\nk=first\n[update]\nk=second\n", "update", "k", "first"},
    {"SettingsLaterSectionFillsGaps", S, "[General]\na=1\n[Other]\nk=no\n[General]\nk=yes\n", "General", "k", "yes"},
    {"ProfileLaterSectionFillsGaps", P, "[update]\na=1\n[other]\nk=no\n[update]\nk=yes\n", "update", "k", "yes"},
    {"SettingsOtherSection", S, "[Other]\nk=v\n", "General", "k", kNone},
    {"ProfileOtherSection", P, "[other]\nk=v\n", "update", "k", kNone},
    {"SettingsKeyBeforeAnySection", S, "k=v\n[General]\n", "General", "k", kNone},
    {"ProfileKeyBeforeAnySection", P, "k=v\n[update]\n", "update", "k", kNone},
    {"SettingsMissingKey", S, "[General]\na=1\n", "General", "k", kNone},
    {"ProfileMissingKey", P, "[update]\na=1\n", "update", "k", kNone},
    {"SettingsEmptyValue", S, "[General]\nk=\n", "General", "k", ""},
    {"ProfileEmptyValue", P, "[update]\nk=\n", "update", "k", ""},
    {"SettingsEqualsAndSemicolonInValue", S, "[General]\nk=a=b ; c\n", "General", "k", "a=b ; c"},
    {"ProfileEqualsAndSemicolonInValue", P, "[update]\nk=a=b ; c\n", "update", "k", "a=b ; c"},
    {"SettingsLineWithoutEquals", S, "[General]\nk\nk=v\n", "General", "k", "v"},
    {"ProfileLineWithoutEquals", P, "[update]\nk\nk=v\n", "update", "k", "v"},
    {"SettingsLastLineWithoutEnd", S, "[General]\nk=v", "General", "k", "v"},
    {"ProfileLastLineWithoutEnd", P, "[update]\nk=v", "update", "k", "v"},
    {"SettingsCrlf", S, "[General]\r\nk=v\r\n", "General", "k", "v"},
    {"ProfileCrlf", P, "[update]\r\nk=v\r\n", "update", "k", "v"},
    {"SettingsEmpty", S, "", "General", "k", kNone},
    {"ProfileEmpty", P, "", "update", "k", kNone},
    // Comments: a Settings line that starts with ';' or '#'; a Profile has none.
    {"SettingsCommentSkipped", S, "[General]\n#k=no\nk=yes\n", "General", "#k", kNone},
    {"SettingsSemicolonComment", S, "[General]\n ;k=no\n", "General", ";k", kNone},
    {"ProfileNoComments", P, "[update]\n#k=yes\n", "update", "#k", "yes"},
    // Headers: exactly "[name]" in Settings; in a Profile the trimmed name up to the first ']'.
    {"SettingsBlanksInsideBrackets", S, "[ General ]\nk=v\n", "General", "k", kNone},
    {"ProfileBlanksInsideBrackets", P, "[ update ]\nk=v\n", "update", "k", "v"},
    {"SettingsTextAfterBracket", S, "[General] x\nk=v\n", "General", "k", kNone},
    {"ProfileTextAfterBracket", P, "[update] x\nk=v\n", "update", "k", "v"},
    {"SettingsBrokenHeaderEndsSection", S, "[General]\n[General\nk=v\n", "General", "k", kNone},
    {"ProfileBrokenHeaderEndsSection", P, "[update]\n[update\nk=v\n", "update", "k", kNone},
    // Case: byte for byte in Settings, ASCII letters without case in a Profile.
    {"SettingsSectionCase", S, "[general]\nk=v\n", "General", "k", kNone},
    {"SettingsKeyCase", S, "[General]\nK=v\n", "General", "k", kNone},
    {"ProfileNamesWithoutCase", P, "[UpDate]\nExeVer=abc\n", "UPDATE", "exever", "abc"},
    // Empty keys: a Settings key may be empty; a Profile key line needs a key.
    {"SettingsEmptyKey", S, "[General]\n=v\n", "General", "", "v"},
    {"ProfileEmptyKey", P, "[update]\n =v\n", "update", "", kNone},
    // Quotes and escapes.
    {"SettingsDoubleQuotes", S, "[General]\nk=\" a b \"\n", "General", "k", " a b "},
    {"ProfileDoubleQuotes", P, "[update]\nk=\" a b \"\n", "update", "k", " a b "},
    {"SettingsSingleQuotesKept", S, "[General]\nk='a'\n", "General", "k", "'a'"},
    {"ProfileSingleQuotes", P, "[update]\nk='a'\n", "update", "k", "a"},
    {"SettingsEscapes", S, "[General]\nk=\"C:\\\\x\\\"y\\n\"\n", "General", "k", "C:\\x\"y\\n"},
    {"SettingsEscapesWithoutQuotes", S, "[General]\nk=a\\\"b\n", "General", "k", "a\"b"},
    {"ProfileNoEscapes", P, "[update]\nk=\"a\\\"b\"\n", "update", "k", "a\\\"b"},
    {"SettingsOnePairRemoved", S, "[General]\nk=\"\"x\"\"\n", "General", "k", "\"x\""},
    {"ProfileOnePairRemoved", P, "[update]\nk=\"\"x\"\"\n", "update", "k", "\"x\""},
    {"SettingsLoneQuote", S, "[General]\nk=\"\n", "General", "k", "\""},
    {"ProfileMismatchedQuotes", P, "[update]\nk=\"abc'\n", "update", "k", "\"abc'"},
    // Blanks: space, tab, CR and LF in Settings; space, tab, VT and FF in a Profile.
    {"SettingsVerticalTabKept", S, "[General]\nk=\v v\f\n", "General", "k", "\v v\f"},
    {"ProfileVerticalTabTrimmed", P, "[update]\nk=\v v\f\n", "update", "k", "v"},
    // Line ends: '\n' in Settings; '\n' or '\r' in a Profile.
    {"SettingsLoneCrEndsNoLine", S, "[General]\rk=v\r", "General", "k", kNone},
    {"ProfileLoneCr", P, "[update]\rk=v\r", "update", "k", "v"},
    // Encodings: Settings takes the bytes; a Profile goes by the BOM.
    {"SettingsBomNotDropped", S, "\xEF\xBB\xBF[General]\nk=v\n", "General", "k", kNone},
    {"ProfileUtf8Bom", P, "\xEF\xBB\xBF[update]\nk=http://h/登录\n", "update", "k", "http://h/登录"},
    {"ProfileTwoUtf8Boms", P, "\xEF\xBB\xBF\xEF\xBB\xBF[update]\nk=v\n", "update", "k", "v"},
    {"ProfileUtf16Le", P, Utf16Bytes(u"[update]\r\nk=http://h/登录\r\n", false), "update", "k", "http://h/登录"},
    {"ProfileUtf16Be", P, Utf16Bytes(u"[update]\r\nk=abc\r\n", true), "update", "k", "abc"},
    {"SettingsUtf16NotDecoded", S, Utf16Bytes(u"[General]\nk=v\n", false), "General", "k", kNone},
    {"ProfileMalformedUtf8", P,
     "[update]\nk=a\x80"
     "b\xE4\n",
     "update", "k",
     "a\xEF\xBF\xBD"
     "b\xEF\xBF\xBD"},
    {"ProfileCutShortAtTheEnd", P, "[update]\nk=a\xE4\xBD", "update", "k", "a"},
    {"SettingsBytesAsTheyAre", S, "[General]\nk=a\x80\n", "General", "k", "a\x80"},
};

// The cases come from kFindCases through INSTANTIATE_TEST_SUITE_P below.
class IniFind : public testing::TestWithParam<FindCase> {};

TEST_P(IniFind, ReadsAsTheDialect)
{
    const FindCase &c = GetParam();
    // Settings text goes through DecodeText too, so the case table can also show that this dialect
    // leaves the bytes as they are.
    EXPECT_EQ(FindValue(DecodeText(c.text, c.dialect), c.dialect, c.section, c.key), c.expected);
}

// gtest names each instance after info.param.name, so every case name must be unique and contain
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(IniFile, IniFind, testing::ValuesIn(kFindCases),
                         [](const auto &info) { return std::string(info.param.name); });

// text is the Settings file before the write, and expected is the whole text after k is set to v
// in [General].
struct WithCase {
    const char *name;
    std::string text;
    std::string expected;
};

// key=value set in a Settings text, as the installed path is recorded.
const WithCase kWithCases[] = {
    {"EmptyText", "", "[General]\nk=\"v\"\n"},
    {"NoSection", "[Other]\na=1", "[Other]\na=1\n[General]\nk=\"v\"\n"},
    {"Replaced", "[General]\na=1\nk=old\nb=2\n", "[General]\na=1\nk=\"v\"\nb=2\n"},
    {"FirstLineOfTheKeyReplaced", "[General]\nk=1\nk=2\n", "[General]\nk=\"v\"\nk=2\n"},
    {"AddedWhereTheSectionEnds", "[General]\na=1\n[Other]\nk=2\n", "[General]\na=1\nk=\"v\"\n[Other]\nk=2\n"},
    {"AddedToTheFirstSectionOfTheName", "[General]\na=1\n[General]\nk=2\n",
     "[General]\na=1\nk=\"v\"\n[General]\nk=2\n"},
    {"AddedAtTheEnd", "[General]\na=1", "[General]\na=1\nk=\"v\"\n"},
    {"OtherLinesKept", "; note\n[General]\r\n  a = 1 \r\n#k=x\n\n",
     "; note\n[General]\r\n  a = 1 \r\n#k=x\n\nk=\"v\"\n"},
    {"OnlyAnExactHeader", "[general]\n[General] x\nk=1\n", "[general]\n[General] x\nk=1\n[General]\nk=\"v\"\n"},
};

// Each case writes into the General section with the Settings dialect.
class IniWith : public testing::TestWithParam<WithCase> {};

TEST_P(IniWith, SetsTheKeyAndKeepsTheRest)
{
    const WithCase &c = GetParam();
    // Written in Settings form, the new value is always quoted, so the stored line reads k="v"
    // even though v needs no quotes.
    const std::string written = WithValue(c.text, S, "General", "k", "v");
    EXPECT_EQ(written, c.expected);
    // Reading back checks that the line landed where FindValue looks. Because the first key and
    // the first matching section win, a line written to a later copy of the section would read
    // back as something else.
    EXPECT_EQ(FindValue(written, S, "General", "k"), "v");
}

INSTANTIATE_TEST_SUITE_P(IniFile, IniWith, testing::ValuesIn(kWithCases),
                         [](const auto &info) { return std::string(info.param.name); });

// What a writer puts after '=' reads back as it was, in both dialects.
TEST(IniFile, WrittenValuesReadBack)
{
    // The values cover what a reader strips or interprets: leading and trailing blanks,
    // surrounding quotes of either kind, backslashes, a lone quote, the separator and comment
    // characters, a vertical tab (trimmed in a Profile) and non-ASCII text.
    const std::string values[] = {"",        "plain", " lead", "trail\t", "\"quoted\"", "'single'",
                                  "a\\b\"c", "\\\"",  "=;#[]", "\"",      "\v",         "登录"};
    for (const std::string &v : values) {
        // Each value is written in both dialects, each with its own usual section name.
        for (const auto &[dialect, section] : {std::pair{S, "General"}, std::pair{P, "update"}}) {
            const std::string text = std::string("[") + section + "]\nk=" + Written(v, dialect) + "\n";
            // On a failure the whole text is printed, so the quoting Written chose is visible.
            EXPECT_EQ(FindValue(DecodeText(text, dialect), dialect, section, "k"), v) << text;
        }
    }
    // Here a\b"c becomes "a\\b\"c": each backslash and quote gets a backslash, and the whole value
    // is wrapped in double quotes.
    EXPECT_EQ(Written("a\\b\"c", S), "\"a\\\\b\\\"c\""); // always quoted, \ and " escaped
    EXPECT_EQ(Written("a b", P), "a b");                 // quoted only where needed
    // A Profile quotes a leading blank, because the reader would otherwise trim it.
    EXPECT_EQ(Written(" a", P), "\" a\"");
    // Surrounding single quotes are wrapped in double quotes, because a Profile reader strips one
    // pair of either kind.
    EXPECT_EQ(Written("'a'", P), "\"'a'\"");
}

TEST(IniFile, LinesKeepTheirEnds)
{
    // In a Profile both CR and LF end a line, so "\r\n" ends one line at CR and then gives an
    // empty line ending at LF.
    Lines lines("[s]\r\nk = v\rx\n;c", P);
    std::string seen;
    for (Line line; lines.next(line);)
        seen += std::string(line.text) + "|" + (line.end == "\r" ? "CR" : line.end == "\n" ? "LF" : "") + " ";
    // Traced: "[s]" ends CR, "" ends LF, "k = v" ends CR, "x" ends LF, and ";c" has no end because
    // the text stops there.
    EXPECT_EQ(seen, "[s]|CR |LF k = v|CR x|LF ;c| ");
}

// A Profile's text is, unit for unit, what Qt's decoder makes of the bytes, whatever they
// are: the manifest read through this reader gives the values it gave before.
TEST(IniFile, ProfileTextIsQtsDecoding)
{
    // This is the reference decoder. It checks a UTF-16LE mark first, then UTF-16BE, then UTF-8,
    // and decodes the rest as UTF-8 when no mark is found. Only one mark is removed, so a second
    // one stays in the text.
    const auto qt = [](const std::string &bytes) {
        const QByteArray b = QByteArray::fromStdString(bytes);
        // A fresh QStringDecoder is made for each call, so no state carries over from one byte
        // string to the next.
        const auto decode = [](QStringDecoder::Encoding encoding, const QByteArray &rest) {
            return QString(QStringDecoder(encoding)(rest)).toStdU16String();
        };
        if (b.startsWith("\xFF\xFE"))
            return decode(QStringDecoder::Utf16LE, b.mid(2));
        if (b.startsWith("\xFE\xFF"))
            return decode(QStringDecoder::Utf16BE, b.mid(2));
        if (b.startsWith("\xEF\xBB\xBF"))
            return decode(QStringDecoder::Utf8, b.mid(3));
        return decode(QStringDecoder::Utf8, b);
    };
    // Bytes around the edges of UTF-8 and UTF-16: leads, continuations, surrogates, BOMs.
    const unsigned char pool[] = {'a',  '\n', 0x00, 0x80, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE4, 0xED, 0xEF, 0xBB,
                                  0xA0, 0x9F, 0x8F, 0x90, 0xF0, 0xF4, 0xF5, 0xFF, 0xFE, 0xBD, 0xD8, 0xDC, 0xDB, 0x3D};
    // The prefixes are no mark, each single mark, each mark doubled, and a little-endian mark
    // followed by a big-endian one.
    const char *prefixes[] = {"",
                              "\xFF\xFE",
                              "\xFE\xFF",
                              "\xEF\xBB\xBF",
                              "\xFF\xFE\xFF\xFE",
                              "\xFE\xFF\xFE\xFF",
                              "\xEF\xBB\xBF\xEF\xBB\xBF",
                              "\xFF\xFE\xFE\xFF"};
    // The fixed seed makes every run test the same 200000 strings, so a failure can be repeated.
    std::mt19937 random(7);
    for (int n = 0; n < 200000; ++n) {
        // Each string is one prefix followed by 0 to 9 bytes. About a third of those bytes are
        // fully random and the rest come from pool.
        std::string bytes = prefixes[random() % std::size(prefixes)];
        for (int k = static_cast<int>(random() % 10); k > 0; --k)
            bytes += static_cast<char>(random() % 3 == 0 ? random() % 256 : pool[random() % sizeof pool]);
        // Both sides are compared unit for unit as UTF-16. On a failure the input bytes are
        // printed.
        ASSERT_EQ(Utf16(DecodeText(bytes, P)), qt(bytes)) << testing::PrintToString(bytes);
    }
}

} // namespace
