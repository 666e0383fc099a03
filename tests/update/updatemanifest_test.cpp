#include "support/tempenv.h"
#include "update/updatemanifest.h"

#include <QStringEncoder>
#include <gtest/gtest.h>

using namespace kestro;

namespace {

QByteArray Utf16(const QString &text, QStringEncoder::Encoding encoding)
{
    QStringEncoder encode(encoding, QStringEncoder::Flag::WriteBom);
    return encode(text);
}

struct ValueCase {
    const char *name;
    QByteArray file;
    const char *key;
    QString expected;
};

const QString kLong = QString(300, 'x');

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

TEST_P(ManifestValues, ReadLikeTheProfileReader)
{
    const ValueCase &c = GetParam();
    EXPECT_EQ(GetProfileString(c.file, u"update", QString::fromLatin1(c.key)), c.expected);

    // The same file read from disk through the manifest gives the same value.
    TempEnv env;
    const QString path = env.path("version.txt");
    TempEnv::WriteFile(path, c.file);
    const UpdateManifest m = UpdateManifest::Read(path);
    const QString key = QString::fromLatin1(c.key);
    const QString got = key == "exever"     ? m.exever
                        : key == "exeurl"   ? m.exeurl
                        : key == "loginweb" ? m.loginweb
                                            : m.noticeweb;
    EXPECT_EQ(got, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Files, ManifestValues, testing::ValuesIn(kValues),
                         [](const auto &info) { return std::string(info.param.name); });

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
    EXPECT_EQ(m, expected); // exesig is an unknown key now, like any other
    EXPECT_EQ(m.ExeSize(), 123456u);
    EXPECT_TRUE(m.CanStartUpdate());
}

struct NumberCase {
    const char *text;
    std::optional<quint64> value;
};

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

TEST(Manifest, MissingOrUnreadableFileGivesEmptyValues)
{
    TempEnv env;
    EXPECT_EQ(UpdateManifest::Read(env.path("none.txt")), UpdateManifest{});
    EXPECT_EQ(UpdateManifest::Read(env.home()), UpdateManifest{});
}

TEST(Manifest, HugeLinesAndBinaryDoNotHideTheKeys)
{
    QByteArray file(200000, '\x01');
    file += "\n[update]\nexever=" + QByteArray(500000, 'f') + "\nexeurl=u\n";
    const UpdateManifest m = UpdateManifest::Parse(file);
    EXPECT_EQ(m.exever, QString(259, 'f'));
    EXPECT_EQ(m.exeurl, "u");
}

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
    EXPECT_TRUE(m.ToText().startsWith("[update]\r\nexever=900150983cd24fb0d6963f7d28e17f72\r\n"));

    UpdateManifest broken;
    broken.exeurl = "http://h/a\r\nexever=evil";
    EXPECT_EQ(UpdateManifest::Parse(broken.ToText()).exever, "");
    EXPECT_EQ(UpdateManifest::Parse(broken.ToText()).exeurl, "http://h/aexever=evil");
}

} // namespace
