/*
 * Checks the launcher's channel settings and its file-system and process helpers inside a
 * temporary environment. Each test builds a TempEnv, points environment variables or files into
 * it, and compares what the helpers return or create there.
 */
#include "base/agent.h"
#include "base/utils.h"
#include "support/tempenv.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace kestro;

TEST(Agent, ChannelDefaultsAndBaseUrlOverride)
{
    TempEnv env;
    EXPECT_EQ(CAgent::GetChannelName(), "qanto");
    EXPECT_EQ(CAgent::GetLauncherTitle(), QString::fromUtf8("qanto岚歌rover"));
    // Twelve UTF-16 units: five letters, then two CJK characters that take one unit each in
    // QString, then five more letters.
    EXPECT_EQ(CAgent::GetLauncherTitle().size(), 12);
    EXPECT_TRUE(CAgent::GetUpdateBaseUrl().endsWith("/updates/mirelo/"));
    // The override is read on each call, because the same function returns the new address right
    // after the variable is set; the channel name does not change with it.
    env.set("KESTRO_UPDATE_BASE_URL", "http://127.0.0.1:1/updates/mirelo/");
    EXPECT_EQ(CAgent::GetUpdateBaseUrl(), "http://127.0.0.1:1/updates/mirelo/");
    EXPECT_EQ(CAgent::GetChannelName(), "qanto");
}

TEST(Utils, DataFolderIsCreatedUnderXdgDataHome)
{
    TempEnv env;
    const QString expected = env.home() + "/.local/share/zavex/" + QString::fromUtf8("qanto岚歌rover") + "/qanto/";
    EXPECT_EQ(GetDataFolder(), expected);
    EXPECT_TRUE(QFileInfo(expected).isDir());

    env.set("XDG_DATA_HOME", env.path("data").toUtf8());
    // Setting XDG_DATA_HOME moves only the base; the three trailing parts stay the same.
    EXPECT_EQ(GetDataFolder(), env.path("data") + "/zavex/" + QString::fromUtf8("qanto岚歌rover") + "/qanto/");
}

TEST(Utils, EnsureDirectoryPathCreatesMissingFoldersOnly)
{
    TempEnv env;
    const QString deep = env.path("a/b c/d/");
    EXPECT_EQ(EnsureDirectoryPath(deep + "file.txt"), 0);
    EXPECT_TRUE(QFileInfo(deep).isDir());
    EXPECT_FALSE(QFileInfo::exists(deep + "file.txt")); // text after the last "/" is no folder
    EXPECT_EQ(EnsureDirectoryPath(deep), 0);            // all present: nothing to do

    TempEnv::WriteFile(env.path("blocker"), "x");
    // A plain file where a folder is needed makes the helper return -1 instead of 0.
    EXPECT_EQ(EnsureDirectoryPath(env.path("blocker/sub/")), -1);
}

TEST(Utils, RandQueryForm)
{
    // The pattern accepts 0 to 9999 with no leading zeros: "?rand=0" and "?rand=9999" match, but
    // "?rand=007" and "?rand=10000" do not.
    const QRegularExpression form("^\\?rand=(0|[1-9][0-9]{0,3})$");
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(form.match(AppendRandQuery("?")).hasMatch()) << AppendRandQuery("?").toStdString();
}

TEST(Utils, Utf8ThroughAnsiKeepsAscii)
{
    const QString url = "http://127.0.0.1:8777/updates/mirelo/qanto/version.txt?rand=42";
    EXPECT_EQ(Utf8ThroughAnsi(url), url);
}

TEST(Utils, DesktopFolderFromUserDirs)
{
    TempEnv env;
    EXPECT_EQ(GetDesktopFolder(), env.home() + "/Desktop");
    // Comment lines are skipped, and $HOME is expanded to the test home.
    TempEnv::WriteFile(env.path(".config/user-dirs.dirs"), "# comment\nXDG_DESKTOP_DIR=\"$HOME/桌面\"\n");
    EXPECT_EQ(GetDesktopFolder(), env.home() + QString::fromUtf8("/桌面"));
}

TEST(Utils, ReadInstalledPath)
{
    TempEnv env;
    EXPECT_EQ(ReadInstalledPath(), ""); // no file
    TempEnv::WriteFile(env.path(".config/zavex.conf"), "[General]\nMRClient=\n");
    EXPECT_EQ(ReadInstalledPath(), "");
    // Only the key under [General] counts, and the value keeps its inner space.
    TempEnv::WriteFile(env.path(".config/zavex.conf"), "[Other]\nMRClient=/x\n[General]\nMRClient=/opt/My Games/rover\n");
    EXPECT_EQ(ReadInstalledPath(), "/opt/My Games/rover");
}

TEST(Utils, StartProcessGivesTheTagAsArgv0)
{
    TempEnv env;
    const QString log = env.path("argv.log");
    env.set("KESTRO_ARGV_LOG", log.toUtf8());
    const QString target = "/opt/My Games/rover";
    // The first word of the command line becomes argv[0], and the quoted path with a space stays
    // one argument. The log variable is set first because the child inherits the environment when
    // it starts.
    ASSERT_GT(StartProcess("Kestro1.0 ReStart \"" + target + "\"", ArgvRecorderPath()), 0);
    EXPECT_EQ(WaitForArgvLog(log), (QStringList{"Kestro1.0", "ReStart", target}));

    // A missing executable gives -1.
    EXPECT_EQ(StartProcess("x", env.path("missing")), -1);
}
