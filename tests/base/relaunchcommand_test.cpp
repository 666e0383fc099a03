/*
 * Checks the command line one launcher process hands to the next. RelaunchCommand::Build writes
 * the tag Kestro1.0, a verb and the quoted path. SplitCommandLine breaks such a line back into
 * tokens. ClassifyStart turns the tokens, the running module's path and the data folder into a
 * StartKind, with a registry callback used only when a path is missing. The round-trip tests tie
 * Build and SplitCommandLine together: whatever the path, a built line must split back into
 * exactly three tokens.
 */
#include "base/relaunchcommand.h"

#include "support/tempenv.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace kestro;

TEST(RelaunchCommand, TextOfEachVerb)
{
    const QString p = "/home/u/My Games/rover";
    // Each verb has a fixed spelling. Refresh is written in lower case, as "refresh".
    EXPECT_EQ(RelaunchCommand::Build(RelaunchVerb::StartNewVersion, p), "Kestro1.0 StartNewVersion \"" + p + "\"");
    EXPECT_EQ(RelaunchCommand::Build(RelaunchVerb::ReStart, p), "Kestro1.0 ReStart \"" + p + "\"");
    EXPECT_EQ(RelaunchCommand::Build(RelaunchVerb::Refresh, p), "Kestro1.0 refresh \"" + p + "\"");
    EXPECT_EQ(RelaunchCommand::Build(RelaunchVerb::ExitGameToLogin, p), "Kestro1.0 ExitGameToLogin \"" + p + "\"");
    EXPECT_EQ(RelaunchCommand::Build(RelaunchVerb::StartTempPathFile, p), "Kestro1.0 StartTempPathFile \"" + p + "\"");
}

TEST(RelaunchCommand, Tokenizer)
{
    struct Case {
        const char *line;
        QStringList tokens;
    };
    // Each line is paired with the tokens it must split into. The rules for the first token, the
    // program name, differ from those for the rest.
    const Case cases[] = {
        {"Kestro1.0 ReStart \"/a b/c d\"", {"Kestro1.0", "ReStart", "/a b/c d"}},
        {"x  a   b  ", {"x", "a", "b"}},
        {"", {}},
        {"x a\"b c\"d", {"x", "ab cd"}},
        {"\"\"", {""}},
        {"x a\\\\\"b c\"", {"x", "a\\b c"}},  // two backslashes + quote: one backslash, quote groups
        {"x a\\\"b", {"x", "a\"b"}},          // one backslash + quote: literal quote
        {"a\\b", {"a\\b"}},                   // backslashes without a quote are literal
        {"x \"a\"\"b\"", {"x", "a\"b"}},      // "" inside quotes: a literal quote, the run ends
        {"x \"a\"\" b\"", {"x", "a\"", "b"}}, // ... so a blank after it separates
        {"a\t\"b", {"a", "b"}},               // an unclosed quote runs to the end
        // The program name: backslashes literal, a closing quote ends it, a leading blank empties it.
        {"a\\\"b c", {"a\\\"b", "c"}},
        {"\"a b\"c d", {"a b", "c", "d"}},
        {"  a   b  ", {"", "a", "b"}},
    };
    // On a failure the input line is printed.
    for (const Case &c : cases)
        EXPECT_EQ(SplitCommandLine(QString::fromUtf8(c.line)), c.tokens) << c.line;
}

TEST(RelaunchCommand, BuiltLineSplitsBackIntoThreeTokens)
{
    // The path has a space and non-ASCII characters, so it must stay quoted and whole.
    const QString p = QString::fromUtf8("/home/u/游戏 目录/rover");
    const QStringList t = SplitCommandLine(RelaunchCommand::Build(RelaunchVerb::StartTempPathFile, p));
    EXPECT_EQ(t, (QStringList{"Kestro1.0", "StartTempPathFile", p}));
}

// Any path Linux allows comes back whole as the third token, the tag staying argv[0].
TEST(RelaunchCommand, EveryPathRoundTrips)
{
    // These paths target the quoting rules: embedded and doubled quotes, backslashes before a
    // quote or at the end (where they could escape the closing quote), tabs and double spaces, a
    // character outside the BMP (a surrogate pair in QString), and an empty path, which must still
    // give an empty third token.
    const char *const paths[] = {
        "/home/u/My Games/rover",
        "/home/u/my \"games\" dir/rover",
        "/home/u/a\\b/rover",
        "/home/u/ends in backslash\\",
        "/home/u/ends in two\\\\",
        "/home/u/slash before quote\\\"x/rover",
        "/home/u/\"",
        "/home/u/\"\"two\"\"/rover",
        "/home/u/\ttab and  two spaces/rover",
        "/home/u/游戏 目录/rover",
        "/home/u/emoji \xF0\x9F\x8E\xAE/rover",
        "",
    };
    for (const char *raw : paths) {
        const QString p = QString::fromUtf8(raw);
        const QStringList t = SplitCommandLine(RelaunchCommand::Build(RelaunchVerb::StartTempPathFile, p));
        EXPECT_EQ(t, (QStringList{"Kestro1.0", "StartTempPathFile", p})) << raw;
    }
}

// The data folder reached through a link is the same folder as its real path.
TEST(RelaunchCommand, DataFolderComparedThroughLinks)
{
    TempEnv env;
    // The module sits in the qanto folder. The data folder is named once by its real path and once
    // through the linked alias.
    const QString real = env.path("real/zavex/t/qanto/");
    ASSERT_TRUE(QDir().mkpath(real));
    // linked is a symbolic link to real, so both spellings name the same folder.
    ASSERT_TRUE(QFile::link(env.path("real"), env.path("linked")));
    const QString viaLink = env.path("linked/zavex/t/qanto/");
    const QStringList args{"Kestro1.0", "StartTempPathFile", "/opt/games/rover"};
    // This registry reader returns an empty string. It is never needed here, because args already
    // carry the target.
    const auto none = [] { return QString(); };
    EXPECT_EQ(ClassifyStart(args, real + "rover", viaLink, none).kind, StartKind::ReplaceAndRelaunch);
    EXPECT_EQ(ClassifyStart(args, viaLink + "rover", real, none).kind, StartKind::ReplaceAndRelaunch);
    // A module in the parent of the data folder is not inside it, so it is classified as
    // LoginWithoutCheck.
    EXPECT_EQ(ClassifyStart(args, env.path("real/zavex/t/") + "rover", viaLink, none).kind,
              StartKind::LoginWithoutCheck);
}

TEST(RelaunchCommand, ReceiverClassification)
{
    const QString data = "/home/u/.local/share/zavex/t/qanto/";
    const QString inData = data + "qantot";
    const QString installed = "/opt/games/rover";
    int registryReads = 0;
    // The counter shows that the registry is read only when the StartTempPathFile arguments lack a
    // path.
    auto registry = [&] {
        ++registryReads;
        return QString("/from/registry");
    };
    struct Case {
        QStringList args;
        QString module;
        StartKind::Kind kind;
        QString target;
        int registryReads;
    };
    // Traced: a first argument other than the tag, or no arguments, gives Normal. The tag with
    // another verb gives LoginWithoutCheck. StartTempPathFile run from inside the data folder
    // gives ReplaceAndRelaunch with the third token as the target, and extra tokens are ignored.
    // Without a third token the target comes from one registry read.
    const Case cases[] = {
        {{"rover"}, installed, StartKind::Normal, "", 0},
        {{"rover"}, inData, StartKind::Normal, "", 0},
        {{}, installed, StartKind::Normal, "", 0},
        {{"Kestro1.0", "ReStart", installed}, installed, StartKind::LoginWithoutCheck, "", 0},
        {{"Kestro1.0", "x"}, installed, StartKind::LoginWithoutCheck, "", 0},
        {{"Kestro1.0", "StartTempPathFile", installed}, inData, StartKind::ReplaceAndRelaunch, installed, 0},
        {{"Kestro1.0", "StartTempPathFile", installed, "extra"}, inData, StartKind::ReplaceAndRelaunch, installed, 0},
        {{"Kestro1.0", "StartTempPathFile"}, inData, StartKind::ReplaceAndRelaunch, "/from/registry", 1},
        // the comparison is exact, letter case included
        {{"a", "b", installed}, "/home/u/.local/share/zavex/t/Qanto/qantot", StartKind::LoginWithoutCheck, "", 0},
    };
    for (const Case &c : cases) {
        // The count is reset for each case so that every case checks its own reads.
        registryReads = 0;
        const StartKind k = ClassifyStart(c.args, c.module, data, registry);
        EXPECT_EQ(k.kind, c.kind) << c.args.join(' ').toStdString();
        EXPECT_EQ(k.copyTarget, c.target) << c.args.join(' ').toStdString();
        EXPECT_EQ(registryReads, c.registryReads);
    }
}
