/*
 * Parameterized tests for when CreateDesktopShortcut writes a launcher and what the launcher
 * holds. In the first suite, each case's setUp prepares a temporary home and returns an executable
 * path. The call's result must match whether savedIn is set. The test then checks either the
 * entry's lines, its mode and its folder, or that the Desktop path is unchanged and absent. The
 * second suite copies an argv-recording helper to paths with characters the Exec escaping reserves
 * and checks the exact Exec and Icon lines. When gio is on PATH, it also launches the entry and
 * compares the argv the helper recorded with the path.
 */
#include "update/install/desktopshortcut.h"

#include "base/utils.h"
#include "support/tempenv.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kestro;

namespace {

// Shortcut file name looked for in every case; its non-ASCII part also passes through the
// directory listing and encodeName checks below.
const QString kName = QString::fromUtf8("qanto星弦.desktop");

// One place to try: a test name, a hook that builds the home, and where the shortcut must end up.
struct ShortcutCase {
    const char *name;
    // Prepares the home and returns the executable's path.
    QString (*setUp)(TempEnv &env);
    // Folder where the shortcut must be, relative to home; nullptr: no shortcut anywhere.
    const char *savedIn;
};

// The executable is never created, only its path is passed; it sits outside the desktop and under
// a folder with a space.
QString Installed(TempEnv &env)
{
    QDir().mkpath(env.path("Desktop"));
    return env.path("opt/My Games/rover");
}

// The saving rows differ in how the desktop is found and what already lies there; the nullptr rows
// refuse because the executable is on the desktop, is under GetDataFolder(), or no desktop folder
// exists.
const ShortcutCase kCases[] = {
    {"fromInstalledFolder", &Installed, "Desktop"},
    {"replacesOneThatPointedElsewhere",
     [](TempEnv &env) {
         // A same-named shortcut pointing elsewhere, which must be overwritten rather than kept.
         TempEnv::WriteFile(env.path("Desktop/") + kName, "[Desktop Entry]\nExec=/elsewhere/old\n");
         return env.path("opt/My Games/rover");
     },
     "Desktop"},
    {"desktopFromUserDirs",
     [](TempEnv &env) {
         // The desktop comes from user-dirs with $HOME expanded; no Desktop folder is made, so
         // writing there instead would fail this row.
         TempEnv::WriteFile(env.path(".config/user-dirs.dirs"), "XDG_DESKTOP_DIR=\"$HOME/桌面\"\n");
         QDir().mkpath(env.path("桌面"));
         return env.path("opt/rover");
     },
     "桌面"},
    {"fromTheDesktopItself",
     [](TempEnv &env) {
         QDir().mkpath(env.path("Desktop"));
         // An executable already on the desktop gets no shortcut beside it.
         return env.path("Desktop/rover");
     },
     nullptr},
    {"fromTheDataFolder",
     [](TempEnv &env) {
         QDir().mkpath(env.path("Desktop"));
         // A path under the data folder rather than the temporary home must also be refused.
         return GetDataFolder() + QString::fromUtf8("qanto岚歌rover");
     },
     nullptr},
    {"noDesktopFolder", [](TempEnv &env) { return env.path("opt/rover"); }, nullptr},
};

class DesktopShortcut : public testing::TestWithParam<ShortcutCase> {};

TEST_P(DesktopShortcut, SavedOnlyFromAnInstalledPlace)
{
    const ShortcutCase &c = GetParam();
    TempEnv env;
    const QString exe = c.setUp(env);
    // Empty for refused rows; it is only read in the saving branch.
    const QString file = c.savedIn ? env.path(QString::fromUtf8(c.savedIn)) + "/" + kName : QString();
    // For refused rows, remember what the Desktop path holds now so the call can be shown to leave
    // it alone.
    const QByteArray before = c.savedIn ? QByteArray() : TempEnv::ReadFile(env.path("Desktop/") + kName);

    // True exactly when a folder is expected.
    EXPECT_EQ(CreateDesktopShortcut(exe), c.savedIn != nullptr);

    if (!c.savedIn) {
        EXPECT_EQ(TempEnv::ReadFile(env.path("Desktop/") + kName), before);
        // No refused row creates the file beforehand, so it must still be missing.
        EXPECT_FALSE(QFileInfo::exists(env.path("Desktop/") + kName));
        return;
    }
    const QString text = QString::fromUtf8(TempEnv::ReadFile(file));
    // Blank lines are dropped; apart from the header, which must come first, line order is free.
    const QStringList lines = text.split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(lines.value(0), "[Desktop Entry]");
    EXPECT_TRUE(lines.contains("Type=Application"));
    EXPECT_TRUE(lines.contains(QString::fromUtf8("Name=qanto星弦")));
    EXPECT_TRUE(lines.contains(QString::fromUtf8("Comment=游戏客户端")));
    // The whole path is quoted, because the space in "My Games" would otherwise split Exec into
    // two arguments.
    EXPECT_TRUE(lines.contains("Exec=\"" + exe + "\"")) << text.toStdString();
    EXPECT_TRUE(lines.contains("Path=" + FolderOf(exe))) << text.toStdString();
    EXPECT_FALSE(text.contains("/elsewhere/old"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u); // desktops start only launchers marked executable
    // Only the shortcut is there: no temporary file left, nothing else written.
    EXPECT_EQ(QFileInfo(file).dir().entryList(QDir::Files | QDir::Hidden), QStringList{kName});
}

INSTANTIATE_TEST_SUITE_P(Places, DesktopShortcut, testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

struct ExecCase {
    const char *folder; // under HOME; the executable is <folder>/rover
    const char *exec;   // the Exec line as written to the file, <home> for the home folder
    const char *icon;
    // GLib refuses any Exec with "%%" (it looks for the file before undoing the doubling),
    // so that one is checked as text only.
    bool launch;
};

// Characters that the Exec quoting and the value escaping reserve.
const ExecCase kExecCases[] = {
    {"My Games", "Exec=\"<home>/My Games/rover\"", "", true},
    {"游戏 目录", "Exec=\"<home>/游戏 目录/rover\"", "/opt/icon.png", true},
    {"a$HOME", "Exec=\"<home>/a\\\\$HOME/rover\"", "", true},
    {"q\"uote", "Exec=\"<home>/q\\\\\"uote/rover\"", "", true},
    {"back\\slash", "Exec=\"<home>/back\\\\\\\\slash/rover\"", "", true},
    {"`tick`", "Exec=\"<home>/\\\\`tick\\\\`/rover\"", "", true},
    {"100%", "Exec=\"<home>/100%%/rover\"", "", false},
};

class DesktopShortcutExec : public testing::TestWithParam<ExecCase> {};

TEST_P(DesktopShortcutExec, StartsExactlyThatPath)
{
    const ExecCase &c = GetParam();
    TempEnv env;
    QDir().mkpath(env.path("Desktop"));
    const QString exe = env.path(QString::fromUtf8(c.folder)) + "/rover";
    QDir().mkpath(FolderOf(exe));
    // The executable is the argv-recording helper, so a real launch can show which path and
    // arguments it received.
    ASSERT_TRUE(QFile::copy(ArgvRecorderPath(), exe));
    const QString icon = QString::fromUtf8(c.icon);
    ASSERT_TRUE(CreateDesktopShortcut(exe, icon));

    const QString file = env.path("Desktop/") + kName;
    // Kept unsplit on empties because only whole-line matches are checked.
    const QStringList lines = QString::fromUtf8(TempEnv::ReadFile(file)).split('\n');
    // Only the <home>/ marker is replaced; the row's escapes are compared literally.
    EXPECT_TRUE(lines.contains(QString::fromUtf8(c.exec).replace("<home>/", env.home() + "/")))
        << lines.join('\n').toStdString();
    EXPECT_EQ(lines.contains("Icon=" + icon), !icon.isEmpty());
    // One Icon line when an icon is given, none when it is empty.
    EXPECT_EQ(lines.filter("Icon=").size(), icon.isEmpty() ? 0 : 1);

    // A desktop's own launcher starts exactly this executable.
    const QString gio = QStandardPaths::findExecutable("gio");
    // The %% row and hosts without gio still run the text checks above.
    if (!c.launch || gio.isEmpty())
        return;
    // Set before gio starts so the launched helper knows where to log its argv.
    env.set("KESTRO_ARGV_LOG", env.path("argv.log").toUtf8());
    QProcess launcher;
    launcher.start(gio, {"launch", file});
    ASSERT_TRUE(launcher.waitForFinished(30000));
    EXPECT_EQ(launcher.exitCode(), 0) << launcher.readAllStandardError().toStdString();
    // A single element equal to the path: an escape left undone or a split shows up as a changed
    // or extra element.
    EXPECT_EQ(WaitForArgvLog(env.path("argv.log")), QStringList{exe});
}

INSTANTIATE_TEST_SUITE_P(Paths, DesktopShortcutExec, testing::ValuesIn(kExecCases));

} // namespace
