// The project's command-line splitter, profile reader and MD5 against Windows' own answers:
// CommandLineToArgvW, GetPrivateProfileStringW and CryptoAPI MD5, given by
// tests/windows/platform_oracle_windows.cpp run under Wine. One Wine run per table.
// Needs the oracle and the Wine prefix that scripts/test-windows builds; skips without them.
#include "base/relaunchcommand.h"
#include "support/testbytes.h"
#include "update/install/md5checksum.h"
#include "update/manifest/updatemanifest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace kestro;
using kestro::test::TestBytes;

namespace {

// The profile reader's buffer in the product: a value plus its terminator.
constexpr int kProfileBuffer = UpdateManifest::kValueLength + 1;

// The build folder comes from KESTRO_WINDOWS_BUILD when it is set and non-empty, else from the
// folder compiled in; every oracle path below hangs off this one value.
QString WindowsBuild()
{
    const QByteArray set = qgetenv("KESTRO_WINDOWS_BUILD");
    return set.isEmpty() ? QStringLiteral(KESTRO_WINDOWS_BUILD_DIR) : QString::fromLocal8Bit(set);
}

// Wine's default prefix maps / to Z:.
QString WinePath(const QString &path)
{
    // The path is made absolute first, then given the drive prefix, so /tmp/q/request.txt becomes
    // Z:\tmp\q\request.txt; on Linux toNativeSeparators keeps '/', so the replace does the
    // conversion.
    return "Z:" + QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()).replace('/', '\\');
}

// Each field goes as hex of its UTF-8 bytes, so tabs and line breaks inside a case can't break the
// tab-and-newline framing of the request file; "a b" is sent as 612062.
QByteArray Hex(const QString &text)
{
    return text.toUtf8().toHex();
}

// Runs the oracle once over all requests; each answer is its fields, or nullopt for "error".
class Oracle {
public:
    // Empty when the oracle can run, else why not.
    static QString Unavailable()
    {
        // Checks run in order and the first missing piece is the reason given, so a missing oracle
        // hides a missing prefix or loader.
        if (!QFileInfo::exists(Exe()))
            return "no Windows oracle at " + Exe() + "; scripts/test-windows builds it";
        if (!QFileInfo::exists(Prefix() + "/system.reg"))
            return "no Wine prefix at " + Prefix() + "; scripts/test-windows makes it";
        if (Loader().isEmpty())
            return "Wine is not installed (wine64)";
        return {};
    }

    // Requests go one per line with tab-joined fields; each answer line is "ok" followed by hex
    // fields, and anything else becomes nullopt. If a file can't be opened or the run fails, the
    // result is empty, and each test then stops at its ASSERT_LT.
    static std::vector<std::optional<QStringList>> Ask(const QList<QByteArrayList> &requests)
    {
        // The directory and all its files are removed when Ask returns, so nothing is left behind
        // between suites.
        QTemporaryDir dir;
        const QString request = dir.filePath("request.txt"), answer = dir.filePath("answer.txt");
        QFile out(request);
        if (!out.open(QIODevice::WriteOnly))
            return {};
        for (const QByteArrayList &fields : requests)
            out.write(fields.join('\t') + '\n');
        out.close();

        QProcess wine;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("WINEPREFIX", Prefix());
        env.insert("WINEDEBUG", "-all");
        // The empty value after '=' turns those two DLLs off for this run.
        env.insert("WINEDLLOVERRIDES", "mscoree,mshtml=");
        wine.setProcessEnvironment(env);
        // Into files: Wine's services inherit pipes and keep them open after the run.
        wine.setStandardOutputFile(dir.filePath("wine.log"));
        wine.setStandardErrorFile(dir.filePath("wine.log"), QIODevice::Append);
        wine.start(Loader(), {Exe(), WinePath(request), WinePath(answer)});
        // The oracle gets at most 120 s, and a non-zero exit fails the whole table at once rather
        // than case by case.
        if (!wine.waitForFinished(120000) || wine.exitCode() != 0) {
            ADD_FAILURE() << "oracle run failed, exit code " << wine.exitCode();
            return {};
        }
        QFile in(answer);
        if (!in.open(QIODevice::ReadOnly))
            return {};
        std::vector<std::optional<QStringList>> answers;
        // A final newline leaves an empty last piece, and so can extra output; the size check
        // stops reading once each request has its answer.
        for (const QByteArray &line : in.readAll().split('\n')) {
            if (answers.size() == size_t(requests.size()))
                break;
            const QByteArrayList fields = line.split('\t');
            // Any first field other than "ok", including an empty line, records the platform call
            // as failed for that index.
            if (fields.value(0) != "ok") {
                answers.emplace_back();
                continue;
            }
            QStringList texts;
            for (qsizetype i = 1; i < fields.size(); ++i)
                texts << QString::fromUtf8(QByteArray::fromHex(fields[i]));
            answers.emplace_back(texts);
        }
        EXPECT_EQ(answers.size(), size_t(requests.size())) << "answers missing";
        // Missing answers are padded with nullopt so indices still match the cases, and each case
        // then reports its own failure.
        answers.resize(size_t(requests.size()));
        return answers;
    }

private:
    static QString Exe() { return WindowsBuild() + "/platform_oracle.exe"; }
    static QString Prefix() { return WindowsBuild() + "/wineprefix"; }
    // Debian's 64-bit loader, as scripts/test-windows uses it.
    static QString Loader()
    {
        // The fixed loader path wins, then wine64 on PATH, then wine; the result is empty only
        // when none is found.
        if (QFileInfo(QStringLiteral("/usr/lib/wine/wine64")).isExecutable())
            return QStringLiteral("/usr/lib/wine/wine64");
        const QString wine64 = QStandardPaths::findExecutable("wine64");
        return wine64.isEmpty() ? QStandardPaths::findExecutable("wine") : wine64;
    }
};

// Cases run by index, so each finds its own answer in the suite's one oracle run.
template <typename Case, size_t N> auto Indices(const Case (&)[N])
{
    // Range stops before N, so a table of 25 cases gives the parameters 0 to 24, one per array
    // entry.
    return testing::Range(size_t(0), N);
}

// ---- Command lines: SplitCommandLine against CommandLineToArgvW -------------------------

struct LineCase {
    const char *name;
    QString line;
};

QString Built(RelaunchVerb verb, const char *path)
{
    return RelaunchCommand::Build(verb, QString::fromUtf8(path));
}

// The name of each case becomes the test name, so names must be unique and made of letters and
// digits only.
const LineCase kLineCases[] = {
    {"BuiltStartNewVersion", Built(RelaunchVerb::StartNewVersion, "C:/Games/rover.exe")},
    {"BuiltReStartWithBlanks", Built(RelaunchVerb::ReStart, "C:/Program Files/qanto 星弦/rover.exe")},
    {"BuiltRefresh", Built(RelaunchVerb::Refresh, "C:\\Users\\u\\AppData\\Roaming\\zavex\\rover.exe")},
    {"BuiltExitGameToLogin", Built(RelaunchVerb::ExitGameToLogin, "D:/游戏/rover.exe")},
    {"BuiltStartTempPathFile", Built(RelaunchVerb::StartTempPathFile, "/home/u/My Games/rover")},
    {"Blanks", "  a   b\t\tc  "},
    {"QuotesGroup", "a \"b c\" d"},
    {"QuotesInsideAToken", "a b\"c d\"e"},
    {"EmptyQuoted", "a \"\" b"},
    {"BackslashesWithoutQuote", "a b\\\\c\\"},
    {"TwoBackslashesAndQuote", "a b\\\\\"c d\""},
    {"OneBackslashAndQuote", "a b\\\"c"},
    {"ThreeBackslashesAndQuote", "a b\\\\\\\"c"},
    {"FourBackslashesAndQuote", "a \"b\\\\\\\\\" c"},
    {"DoubledQuoteInsideQuotes", "a \"b\"\"c\" d"},
    {"DoubledQuoteThenBlank", "a \"b\"\" c\" d"},
    {"TripledQuoteInsideQuotes", "a \"b\"\"\"c d"},
    {"UnclosedQuote", "a \"b c"},
    {"TrailingBackslashInQuotes", "a \"C:\\Games\\\" b"},
    {"FirstTokenQuoted", "\"C:\\Program Files\\rover.exe\" ReStart"},
    {"FirstTokenBackslashQuote", "x\\\"y z"},
    {"FirstTokenQuotedThenText", "\"a b\"c d"},
    {"FirstTokenDoubledQuote", "\"a\"\"b\" c"},
    {"QuoteRuns", "a \"\"\"b\"\"\" \"\"\"\" c"},
    {"NonAscii", "星弦 \"é ü\" ∂"},
};

class CommandLine : public testing::TestWithParam<size_t> {
public:
    static void SetUpTestSuite()
    {
        // Without an oracle s_answers stays empty; each test makes the same check and skips before
        // it indexes.
        if (!Oracle::Unavailable().isEmpty())
            return;
        QList<QByteArrayList> requests;
        for (const LineCase &c : kLineCases)
            requests << QByteArrayList{"argv", Hex(c.line)};
        s_answers = Oracle::Ask(requests);
    }
    static inline std::vector<std::optional<QStringList>> s_answers;
};

TEST_P(CommandLine, SplitsAsCommandLineToArgvW)
{
    if (const QString why = Oracle::Unavailable(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const size_t i = GetParam();
    ASSERT_LT(i, s_answers.size());
    ASSERT_TRUE(s_answers[i].has_value()) << "CommandLineToArgvW failed";
    // The whole token list must match, count and order included, and the failing line is printed.
    EXPECT_EQ(SplitCommandLine(kLineCases[i].line), *s_answers[i]) << kLineCases[i].line.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Platform, CommandLine, Indices(kLineCases),
                         [](const auto &info) { return std::string(kLineCases[info.param].name); });

// ---- Profile strings: GetProfileString against GetPrivateProfileStringW -------------------

struct IniCase {
    const char *name;
    QByteArray bytes;
    const char *section;
    const char *key;
    // Set where the project reads differently on purpose: why, and what it reads.
    const char *differs = nullptr;
    const char *ours = nullptr;
};

// A BOM comes first, then each UTF-16 code unit in the chosen byte order; 'A' gives 41 00
// little-endian and 00 41 big-endian.
QByteArray Utf16(const QString &text, bool bigEndian)
{
    QByteArray out = bigEndian ? QByteArray("\xFE\xFF") : QByteArray("\xFF\xFE");
    for (const QChar c : text) {
        const char hi = char(c.unicode() >> 8), lo = char(c.unicode() & 0xFF);
        out += bigEndian ? QByteArray{hi, lo} : QByteArray{lo, hi};
    }
    return out;
}

// At 300 bytes the value is longer than the buffer handed to both readers, so the cases that use
// it check where the value is cut.
const QByteArray kLong = QByteArray(300, 'v');

// Value259, Value260IsCut and the 300-byte cases test the length limit from both sides, with the
// same buffer size, kProfileBuffer, sent to Windows.
const IniCase kIniCases[] = {
    {"Lf", "[update]\nexever=abc\n", "update", "exever"},
    {"Crlf", "[update]\r\nexever=abc\r\nexeurl=http://h/x.exe\r\n", "update", "exeurl"},
    {"CrOnly", "[update]\rexever=abc\rexeurl=u\r", "update", "exeurl"},
    {"Utf8Bom", "\xEF\xBB\xBF[update]\r\nexever=abc\r\n", "update", "exever"},
    {"Utf8BomNonAscii", "\xEF\xBB\xBF[update]\r\nnoticeweb=http://例え.jp/公告\r\n", "update", "noticeweb"},
    {"Utf8NoBomNonAscii", "[update]\r\nnoticeweb=http://例え.jp/公告\r\n", "update", "noticeweb",
     "without a BOM Windows reads the ANSI code page; the manifest is UTF-8", "http://例え.jp/公告"},
    {"Utf16LeBom", Utf16("[update]\r\nnoticeweb=http://例え.jp/公告\r\n", false), "update", "noticeweb"},
    {"Utf16BeBom", Utf16("[update]\r\nnoticeweb=http://例え.jp/公告\r\n", true), "update", "noticeweb"},
    {"NamesWithoutCase", "[UpDate]\nExeVer=abc\n", "UPDATE", "exever"},
    {"BlanksAroundNames", "  [ update ]  \n  exever  =  abc  \n", "update", "exever"},
    {"TabsAroundNames", "\t[update]\t\n\texever\t=\tabc\t\n", "update", "exever"},
    {"BlanksInsideValue", "[update]\nexever=a  b\n", "update", "exever"},
    {"BlanksInsideKey", "[update]\nexe ver=abc\n", "update", "exe ver"},
    {"DoubleQuotes", "[update]\nexever=\"a b\"\n", "update", "exever"},
    {"SingleQuotes", "[update]\nexever='a b'\n", "update", "exever"},
    {"QuotesKeepInnerBlanks", "[update]\nexever=\"  a  \"\n", "update", "exever"},
    {"QuotesThenOuterBlanks", "[update]\nexever =  \"abc\"  \n", "update", "exever"},
    {"MismatchedQuotes", "[update]\nexever=\"abc'\n", "update", "exever"},
    {"LoneQuote", "[update]\nexever=\"\n", "update", "exever"},
    {"EmptyQuotes", "[update]\nexever=\"\"\n", "update", "exever"},
    {"OnePairRemoved", "[update]\nexever=\"\"abc\"\"\n", "update", "exever"},
    {"QuoteOnlyAtStart", "[update]\nexever=\"abc\n", "update", "exever"},
    {"EmptyValue", "[update]\nexever=\nexeurl=u\n", "update", "exever"},
    {"EqualsInValue", "[update]\nexeurl=http://h/?a=b&c=d\n", "update", "exeurl"},
    {"FirstKeyWins", "[update]\nexever=first\nexever=second\n", "update", "exever"},
    {"FirstKeyWinsWithoutCase", "[update]\nEXEVER=first\nexever=second\n", "update", "exever"},
    {"KeyInAnotherSection", "[other]\nexever=no\n[update]\nexever=yes\n", "update", "exever"},
    {"KeyOnlyInAnotherSection", "[other]\nexever=no\n[update]\nexeurl=u\n", "update", "exever"},
    {"MissingSection", "[other]\nexever=no\n", "update", "exever"},
    {"MissingKey", "[update]\nexeurl=u\n", "update", "exever"},
    {"RepeatedSectionFirstWins", "[update]\nexever=first\n[other]\n[update]\nexever=second\n", "update", "exever"},
    {"RepeatedSectionLaterKey", "[update]\nexeurl=u\n[other]\n[update]\nexever=later\n", "update", "exever",
     "a repeated [update] may add keys the first lacks, never override; Windows reads only the first", "later"},
    {"TextAfterBracket", "[update] junk\nexever=abc\n", "update", "exever"},
    {"KeyLineWithoutEquals", "[update]\nexever\nexever=abc\n", "update", "exever",
     "a line without '=' sets no key; Windows takes it as the key with an empty value", "abc"},
    {"CommentLine", "[update]\n;exever=no\nexever=abc\n", "update", "exever"},
    {"BlankLinesBetween", "\n\n[update]\n\n   \nexever=abc\n\n", "update", "exever"},
    {"Value259", "[update]\nexever=" + QByteArray(259, 'v') + "\n", "update", "exever"},
    {"Value260IsCut", "[update]\nexever=" + QByteArray(260, 'v') + "\n", "update", "exever"},
    {"LongValueIsCut", "[update]\nexever=" + kLong + "\n", "update", "exever"},
    {"LongQuotedValueIsCut", "[update]\nexever=\"" + kLong + "\"\n", "update", "exever"},
    {"LongNonAsciiValueIsCut", "\xEF\xBB\xBF[update]\nexever=" + QString(300, QChar(0x661F)).toUtf8() + "\n", "update",
     "exever"},
    {"LastLineWithoutBreak", "[update]\nexever=abc", "update", "exever"},
};

class ProfileString : public testing::TestWithParam<size_t> {
public:
    static void SetUpTestSuite()
    {
        if (!Oracle::Unavailable().isEmpty())
            return;
        // Distinct files: Windows caches a profile it has read.
        QList<QByteArrayList> requests;
        for (const IniCase &c : kIniCases) {
            // The file is named after its case, so each request reads a file no other case has
            // touched.
            const QString path = s_dir.filePath(QString::fromLatin1(c.name) + ".ini");
            QFile f(path);
            // A failed ASSERT here returns from set-up with s_answers empty, so every case then
            // fails at ASSERT_LT instead of reading a stale file.
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.bytes);
            f.close();
            // Path, section and key go as hex; the buffer size goes as plain decimal text.
            requests << QByteArrayList{"ini", Hex(WinePath(path)), Hex(c.section), Hex(c.key),
                                       QByteArray::number(kProfileBuffer)};
        }
        s_answers = Oracle::Ask(requests);
    }
    static inline QTemporaryDir s_dir;
    static inline std::vector<std::optional<QStringList>> s_answers;
};

TEST_P(ProfileString, ReadsAsGetPrivateProfileStringW)
{
    if (const QString why = Oracle::Unavailable(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const size_t i = GetParam();
    const IniCase &c = kIniCases[i];
    ASSERT_LT(i, s_answers.size());
    // A profile answer must be exactly one field, the value read; an empty field still counts as
    // an answer.
    ASSERT_TRUE(s_answers[i].has_value() && s_answers[i]->size() == 1) << "GetPrivateProfileStringW failed";
    const QString platform = s_answers[i]->front();
    // Our reader gets the raw bytes, BOM and line breaks included, while Windows reads the same
    // bytes from the file.
    const QString ours = GetProfileString(c.bytes, QString::fromUtf8(c.section), QString::fromUtf8(c.key));
    if (c.differs) {
        EXPECT_NE(ours, platform) << "no longer differs: " << c.differs;
        EXPECT_EQ(ours, QString::fromUtf8(c.ours)) << c.differs;
    } else {
        EXPECT_EQ(ours, platform);
    }
}

INSTANTIATE_TEST_SUITE_P(Platform, ProfileString, Indices(kIniCases),
                         [](const auto &info) { return std::string(kIniCases[info.param].name); });

// ---- MD5: CMD5Checksum against CryptoAPI -----------------------------------------------

struct Md5Case {
    const char *name;
    QByteArray bytes;
};

// Sizes sit on MD5 padding and buffer edges: 55 bytes plus the 0x80 byte and the 8-byte length
// fill one 64-byte block exactly, 56 spills into a second, and (1 << 16) + 1 is 65537 bytes.
const Md5Case kMd5Cases[] = {
    {"Empty", ""},
    {"Abc", "abc"},
    {"OneByte", TestBytes(1)},
    {"PaddingFitsOneBlock", TestBytes(55)},
    {"PaddingNeedsTwoBlocks", TestBytes(56)},
    {"BlockMinusOne", TestBytes(63)},
    {"OneBlock", TestBytes(64)},
    {"BlockPlusOne", TestBytes(65)},
    {"ReadBufferMinusOne", TestBytes(1023)},
    {"ReadBuffer", TestBytes(1024)},
    {"ReadBufferPlusOne", TestBytes(1025)},
    {"StreamBufferPlusOne", TestBytes((1 << 16) + 1)},
    {"ThreeMegabytes", TestBytes(3 << 20)},
};

class Md5 : public testing::TestWithParam<size_t> {
public:
    static void SetUpTestSuite()
    {
        if (!Oracle::Unavailable().isEmpty())
            return;
        QList<QByteArrayList> requests;
        for (const Md5Case &c : kMd5Cases) {
            // The file name is rebuilt from the case name in the test, so names must stay unique
            // here as well.
            const QString path = s_dir.filePath(QString::fromLatin1(c.name) + ".bin");
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.bytes);
            f.close();
            requests << QByteArrayList{"md5", Hex(WinePath(path))};
        }
        s_answers = Oracle::Ask(requests);
    }
    static inline QTemporaryDir s_dir;
    static inline std::vector<std::optional<QStringList>> s_answers;
};

TEST_P(Md5, DigestIsCryptoApis)
{
    if (const QString why = Oracle::Unavailable(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const size_t i = GetParam();
    ASSERT_LT(i, s_answers.size());
    ASSERT_TRUE(s_answers[i].has_value() && s_answers[i]->size() == 1) << "CryptoAPI MD5 failed";
    // The digest is read back from the same file the oracle hashed, so both sides see identical
    // bytes; the two text forms of the digest must match exactly.
    EXPECT_EQ(CMD5Checksum::DigestFile(s_dir.filePath(QString::fromLatin1(kMd5Cases[i].name) + ".bin")),
              s_answers[i]->front());
}

INSTANTIATE_TEST_SUITE_P(Platform, Md5, Indices(kMd5Cases),
                         [](const auto &info) { return std::string(kMd5Cases[info.param].name); });

} // namespace
