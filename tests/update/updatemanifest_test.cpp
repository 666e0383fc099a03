/*
 * Checks the reader for the update manifest, an INI-style text with one `[update]` section. Each
 * value case goes through `GetProfileString` on raw bytes and through `UpdateManifest::Read` on
 * the same bytes written to a temporary file, so the two paths must agree. Other tests cover
 * decimal parsing, missing files, huge or binary input, and round trips through `ToText`. They
 * also cover the optional patch and compressed groups, which `Patches` and `Compressed` only yield
 * when every field of a group is well formed.
 */
#include "support/tempenv.h"
#include "update/manifest/updatemanifest.h"

#include <QStringEncoder>
#include <gtest/gtest.h>

using namespace kestro;

namespace {

// Builds UTF-16 bytes with a leading byte order mark; the reader has to find the encoding from
// that mark alone.
QByteArray Utf16(const QString &text, QStringEncoder::Encoding encoding)
{
    QStringEncoder encode(encoding, QStringEncoder::Flag::WriteBom);
    return encode(text);
}

// One table row: the raw file bytes, the key looked up in the update section, and the value
// expected, where an empty string stands for an absent or empty value.
struct ValueCase {
    const char *name;
    QByteArray file;
    const char *key;
    QString expected;
};

// Longer than the 259 characters a value keeps: `valueCutTo259` cuts 300 to 259. In
// `quotesRemovedBeforeCut` the 302 characters with quotes lose the pair first, giving 300, and are
// then cut to 259.
const QString kLong = QString(300, 'x');

// `binaryAround` passes an explicit length because its literal starts with a NUL byte, which would
// otherwise end the array before any data.
const ValueCase kValues[] = {
    {"plain", "[update]\nexeurl=http://h/a.exe\n", "exeurl", "http://h/a.exe"},
    {"sectionAndKeyCase", "[UpDaTe]\nEXEURL=http://h/a\n", "exeurl", "http://h/a"},
    {"blanksAroundNames", "  [ update ]  \n\t exeurl \t=  http://h/a \t\n", "exeurl", "http://h/a"},
    {"doubleQuotes", "[update]\nexeurl=\" http://h/a \"\n", "exeurl", " http://h/a "},
    {"singleQuotes", "[update]\nexeurl='http://h/a'\n", "exeurl", "http://h/a"},
    {"onlyOnePairRemoved", "[update]\nexeurl=\"\"x\"\"\n", "exeurl", "\"x\""},
    {"unmatchedQuoteKept", "[update]\nexeurl=\"http://h/a\n", "exeurl", "\"http://h/a"},
    {"firstKeyWins", "[update]\nexeurl=first\nexeurl=second\n", "exeurl", "first"},
    {"firstKeyWinsAcrossSections", "[update]\nexeurl=first\n[update]\nexeurl=second\n", "exeurl", "first"},
    {"laterDuplicateSectionFillsGaps", "[update]\nexeurl=a\n[other]\nloginweb=no\n[update]\nloginweb=yes\n", "loginweb",
     "yes"},
    {"otherSectionIgnored", "[other]\nexeurl=http://h/a\n", "exeurl", ""},
    {"keyBeforeAnySection", "exeurl=http://h/a\n[update]\n", "exeurl", ""},
    {"missingSection", "exever=abc\n", "exever", ""},
    {"missingKey", "[update]\nexeurl=http://h/a\n", "noticeweb", ""},
    {"emptyValue", "[update]\nexever=\n", "exever", ""},
    {"equalsInValue", "[update]\nloginweb=http://h/?a=1&b=2\n", "loginweb", "http://h/?a=1&b=2"},
    {"brokenHeaderEndsSection", "[update]\n[update\nexeurl=http://h/a\n", "exeurl", ""},
    {"lineWithoutEquals", "[update]\nexeurl\nexeurl=v\n", "exeurl", "v"},
    {"valueCutTo259", "[update]\nexeurl=" + kLong.toLatin1() + "\n", "exeurl", QString(259, 'x')},
    {"quotesRemovedBeforeCut", "[update]\nexeurl=\"" + kLong.toLatin1() + "\"\n", "exeurl", QString(259, 'x')},
    {"crlf", "[update]\r\nexever=ABC\r\nexeurl=u\r\n", "exever", "ABC"},
    {"crOnly", "[update]\rexever=ABC\rexeurl=u\r", "exever", "ABC"},
    {"noFinalNewline", "[update]\nexever=ABC", "exever", "ABC"},
    {"utf8Bom", "\xEF\xBB\xBF[update]\nloginweb=http://h/登录\n", "loginweb", QString::fromUtf8("http://h/登录")},
    {"utf16LeBom", Utf16("[update]\r\nloginweb=http://h/登录\r\n", QStringEncoder::Utf16LE), "loginweb",
     QString::fromUtf8("http://h/登录")},
    {"utf16BeBom", Utf16("[update]\r\nexever=abc\r\n", QStringEncoder::Utf16BE), "exever", "abc"},
    {"binaryAround", QByteArray("\x00\xFF\xFE\x01garbage\n[update]\nexever=abc\n\x80\x81\n", 36), "exever", "abc"},
    {"empty", "", "exever", ""},
};

class ManifestValues : public testing::TestWithParam<ValueCase> {};

// The name of the case becomes the test name, so a failure names the rule it breaks.
TEST_P(ManifestValues, ReadLikeTheProfileReader)
{
    const ValueCase &c = GetParam();
    // First path: the in-memory reader given the bytes and the section name directly.
    EXPECT_EQ(GetProfileString(c.file, u"update", QString::fromLatin1(c.key)), c.expected);

    // The same file read from disk through the manifest gives the same value.
    TempEnv env;
    // Second path: the same bytes on disk, read through the whole manifest.
    const QString path = env.path("version.txt");
    TempEnv::WriteFile(path, c.file);
    const UpdateManifest m = UpdateManifest::Read(path);
    const QString key = QString::fromLatin1(c.key);
    // Picks the field named by the key; the table only uses these four keys, so the last branch
    // serves `noticeweb` alone.
    const QString got = key == "exever"     ? m.exever
                        : key == "exeurl"   ? m.exeurl
                        : key == "loginweb" ? m.loginweb
                                            : m.noticeweb;
    EXPECT_EQ(got, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Files, ManifestValues, testing::ValuesIn(kValues),
                         [](const auto &info) { return std::string(info.param.name); });

// Only known keys are filled. The leading `;` comment line, `future` and `exesig` all leave no
// trace in the result.
TEST(Manifest, AllNineKeysAndNothingElse)
{
    const QByteArray file = "; written by the operator\r\n"
                            "[update]\r\n"
                            "exever=0CC175B9C0F1B6A831C399E269772661\r\n"
                            "exeurl=http://h/rover\r\n"
                            "loginweb=http://h/login\r\n"
                            "offweb=http://h/off\r\n"
                            "chaweb=http://h/cha\r\n"
                            "cusweb=http://h/cus\r\n"
                            "bbsweb=http://h/bbs\r\n"
                            "noticeweb=http://h/notice\r\n"
                            "exesize=123456\r\n"
                            "exesha256=ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\r\n"
                            "serial=42\r\n"
                            "exesig=c2lnbmF0dXJl\r\n"
                            "future=ignored\r\n";
    const UpdateManifest m = UpdateManifest::Parse(file);
    UpdateManifest expected;
    expected.exever = "0CC175B9C0F1B6A831C399E269772661";
    expected.exeurl = "http://h/rover";
    expected.loginweb = "http://h/login";
    expected.offweb = "http://h/off";
    expected.chaweb = "http://h/cha";
    expected.cusweb = "http://h/cus";
    expected.bbsweb = "http://h/bbs";
    expected.noticeweb = "http://h/notice";
    expected.exesize = "123456";
    expected.exesha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    expected.serial = "42";
    EXPECT_EQ(m, expected); // exesig is skipped, like any other unknown key
    // `exesize` stays text in the manifest; `ExeSize` gives its value as a number.
    EXPECT_EQ(m.ExeSize(), 123456u);
    EXPECT_TRUE(m.CanStartUpdate());
}

// A missing value means `ParseDecimal` rejects the text.
struct NumberCase {
    const char *text;
    std::optional<quint64> value;
};

// Plain ASCII digits only, leading zeros allowed. The largest 64-bit value is taken, one more
// overflows to nothing. Empty text, signs, blanks and exponents are rejected.
const NumberCase kNumbers[] = {
    {"0", 0},
    {"7", 7},
    {"007", 7},
    {"18446744073709551615", 18446744073709551615ull},
    {"18446744073709551616", std::nullopt},
    {"", std::nullopt},
    {"-1", std::nullopt},
    {"+1", std::nullopt},
    {" 1", std::nullopt},
    {"1e3", std::nullopt},
    {"１", std::nullopt}, // a full-width digit is not a digit here
};

TEST(Manifest, DecimalNumbersAreDigitsOnly)
{
    for (const NumberCase &c : kNumbers)
        EXPECT_EQ(ParseDecimal(QString::fromUtf8(c.text)), c.value) << c.text;
}

// The home folder is a directory, so reading it fails like a missing file; both give a default
// manifest.
TEST(Manifest, MissingOrUnreadableFileGivesEmptyValues)
{
    TempEnv env;
    EXPECT_EQ(UpdateManifest::Read(env.path("none.txt")), UpdateManifest{});
    EXPECT_EQ(UpdateManifest::Read(env.home()), UpdateManifest{});
}

// The value of 500000 characters is cut to 259, and the key on the next line is still found. So
// neither the long binary prefix nor the long line hides later keys.
TEST(Manifest, HugeLinesAndBinaryDoNotHideTheKeys)
{
    QByteArray file(200000, '\x01');
    file += "\n[update]\nexever=" + QByteArray(500000, 'f') + "\nexeurl=u\n";
    const UpdateManifest m = UpdateManifest::Parse(file);
    EXPECT_EQ(m.exever, QString(259, 'f'));
    EXPECT_EQ(m.exeurl, "u");
}

// Padded, double-quoted and single-quoted values must come back unchanged after `ToText` and
// `Parse`.
TEST(Manifest, TextRoundTrips)
{
    UpdateManifest m;
    m.exever = "900150983cd24fb0d6963f7d28e17f72";
    m.exeurl = "http://h/rover?x=1";
    m.loginweb = QString::fromUtf8("http://h/登录");
    m.offweb = " padded ";
    m.chaweb = "\"quoted\"";
    m.cusweb = "'single'";
    m.bbsweb = "";
    m.noticeweb = "http://h/notice";
    m.exesize = "1024";
    m.exesha256 = QString(64, 'a');
    m.serial = "9";
    EXPECT_EQ(UpdateManifest::Parse(m.ToText()), m);
    // The written text puts the section header first and uses CR LF line ends.
    EXPECT_TRUE(m.ToText().startsWith("[update]\r\nexever=900150983cd24fb0d6963f7d28e17f72\r\n"));

    // A value holding CR LF loses those characters on writing, so the text after them stays part
    // of `exeurl` and `exever` stays empty.
    UpdateManifest broken;
    broken.exeurl = "http://h/a\r\nexever=evil";
    EXPECT_EQ(UpdateManifest::Parse(broken.ToText()).exever, "");
    EXPECT_EQ(UpdateManifest::Parse(broken.ToText()).exeurl, "http://h/aexever=evil");
}

// ---- Compressed file and patches ----------------------------------------------------------

const QByteArray kShaA(64, 'a');
const QByteArray kShaB(64, 'b');

// One well-formed patch group K with the given window.
QByteArray PatchGroup(int k, const QByteArray &windowLog = "20")
{
    // Writes the six keys of group K with fixed valid values; only the window changes between
    // cases.
    const QByteArray p = "patch" + QByteArray::number(k);
    return p + "base=" + kShaA + "\n" + p + "basesize=1000\n" + p + "url=http://h/objects/" + kShaB + "\n" + p +
           "size=77\n" + p + "sha256=" + kShaB + "\n" + p + "windowlog=" + windowLog + "\n";
}

// `windowLogs` lists, in order, the window of each group `Patches` returns; an empty list means
// none is taken.
struct PatchCase {
    const char *name;
    QByteArray keys;            // after "[update]\n"
    std::vector<int> windowLogs; // of the patches taken, in order
};

// `patches` caps how many groups are read, and at most eight. A malformed group is dropped while
// the others stay. Windows from 10 to 28 pass and 9 and 29 fail. An upper-case base, a base size
// of zero, an empty url, a 63-character hash or a negative size each reject their group.
const PatchCase kPatchCases[] = {
    {"one", "patches=1\n" + PatchGroup(1), {20}},
    {"countLimitsTheGroups", "patches=1\n" + PatchGroup(1) + PatchGroup(2, "21"), {20}},
    {"malformedOneLeftOut", "patches=2\n" + PatchGroup(1, "x") + PatchGroup(2, "21"), {21}},
    {"windowAtCap", "patches=1\n" + PatchGroup(1, "28"), {28}},
    {"windowOverCap", "patches=1\n" + PatchGroup(1, "29"), {}},
    {"windowBelowAnyFrame", "patches=1\n" + PatchGroup(1, "9"), {}},
    {"noCount", PatchGroup(1), {}},
    {"countNotANumber", "patches=two\n" + PatchGroup(1), {}},
    {"countOverEightReadsEight", "patches=99\n" + PatchGroup(1) + PatchGroup(8, "27") + PatchGroup(9, "26"), {20, 27}},
    {"upperCaseBase", "patches=1\n" + PatchGroup(1).replace(kShaA, kShaA.toUpper()), {}},
    {"zeroBaseSize", "patches=1\n" + PatchGroup(1).replace("basesize=1000", "basesize=0"), {}},
    {"noUrl", "patches=1\n" + PatchGroup(1).replace("url=http://h/objects/" + kShaB, "url="), {}},
    {"shortSha", "patches=1\n" + PatchGroup(1).replace("sha256=" + kShaB, "sha256=" + kShaB.left(63)), {}},
    {"negativeSize", "patches=1\n" + PatchGroup(1).replace("size=77", "size=-77"), {}},
};

class ManifestPatches : public testing::TestWithParam<PatchCase> {};

// Beyond the windows, every group taken must carry the exact values written by `PatchGroup`.
TEST_P(ManifestPatches, OnlyWellFormedGroupsAreTaken)
{
    const PatchCase &c = GetParam();
    const UpdateManifest m = UpdateManifest::Parse("[update]\n" + c.keys);
    std::vector<int> windows;
    for (const PatchSource &p : m.Patches())
        windows.push_back(p.windowLog);
    EXPECT_EQ(windows, c.windowLogs);
    for (const PatchSource &p : m.Patches()) {
        EXPECT_EQ(p.base, QString(kShaA));
        EXPECT_EQ(p.baseSize, 1000u);
        EXPECT_EQ(p.url, "http://h/objects/" + QString(kShaB));
        EXPECT_EQ(p.size, 77u);
        EXPECT_EQ(p.sha256, QString(kShaB));
    }
    // Groups that were left out still round trip, since the raw keys are kept in the manifest.
    EXPECT_EQ(UpdateManifest::Parse(m.ToText()), m);
}

INSTANTIATE_TEST_SUITE_P(Manifest, ManifestPatches, testing::ValuesIn(kPatchCases),
                         [](const auto &info) { return std::string(info.param.name); });

// `complete` says whether `Compressed` returns a group for these keys.
struct CompressedCase {
    const char *name;
    QByteArray keys;
    bool complete;
};

// In `sizeNotANumber` the quotes do not wrap the whole value, so they stay and the size is not all
// digits.
const CompressedCase kCompressedCases[] = {
    {"complete", "exezurl=http://h/z\nexezsize=10\nexezsha256=" + kShaA + "\n", true},
    {"noUrl", "exezsize=10\nexezsha256=" + kShaA + "\n", false},
    {"zeroSize", "exezurl=http://h/z\nexezsize=0\nexezsha256=" + kShaA + "\n", false},
    {"sizeNotANumber", "exezurl=http://h/z\nexezsize=10 \"\"\nexezsha256=" + kShaA + "\n", false},
    {"upperCaseSha", "exezurl=http://h/z\nexezsize=10\nexezsha256=" + kShaA.toUpper() + "\n", false},
    {"noSha", "exezurl=http://h/z\nexezsize=10\n", false},
};

// The compressed source is returned only when url, a nonzero size and a lowercase hash are all
// present.
TEST(Manifest, CompressedGroupIsTakenOnlyWhole)
{
    for (const CompressedCase &c : kCompressedCases) {
        const UpdateManifest m = UpdateManifest::Parse("[update]\n" + c.keys);
        const std::optional<CompressedSource> z = m.Compressed();
        EXPECT_EQ(z.has_value(), c.complete) << c.name;
        if (z) {
            EXPECT_EQ(z->url, "http://h/z");
            EXPECT_EQ(z->size, 10u);
            EXPECT_EQ(z->sha256, QString(kShaA));
        }
    }
}

// New keys follow `serial` and appear only when set. `patch[0]` is written as `patch1` and
// `patch[7]` as `patch8`, each with only its set fields.
TEST(Manifest, NewKeysAreWrittenAfterTheOldOnesOnlyWhenSet)
{
    UpdateManifest m;
    m.exeurl = "http://h/rover";
    m.serial = "9";
    EXPECT_TRUE(m.ToText().endsWith("serial=9\r\n")) << "nothing new when nothing new is set";

    m.exezurl = "http://h/z";
    m.patches = "1";
    m.patch[0].windowlog = "20";
    m.patch[7].url = "http://h/p8";
    EXPECT_TRUE(m.ToText().endsWith("serial=9\r\nexezurl=http://h/z\r\npatches=1\r\npatch1windowlog=20\r\n"
                                    "patch8url=http://h/p8\r\n"));
    // The extra keys parse back to an equal manifest and leave the older fields, such as `exeurl`,
    // as they were.
    EXPECT_EQ(UpdateManifest::Parse(m.ToText()), m);
    // An older reader's view is unchanged: the same first eleven keys.
    EXPECT_EQ(UpdateManifest::Parse(m.ToText()).exeurl, "http://h/rover");
}

} // namespace
