#include "update/desktopshortcut.h"

#include "app/utils.h"
#include "support/tempenv.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

const QString kName = QString::fromUtf8("qanto星弦.desktop");

struct ShortcutCase {
    const char *name;
    // Prepares the home and returns the executable's path.
    QString (*setUp)(TempEnv &env);
    // Folder where the shortcut must be, relative to home; nullptr: no shortcut anywhere.
    const char *savedIn;
};

QString Installed(TempEnv &env)
{
    QDir().mkpath(env.path("Desktop"));
    return env.path("opt/My Games/rover");
}

const ShortcutCase kCases[] = {
    {"fromInstalledFolder", &Installed, "Desktop"},
    {"replacesOneThatPointedElsewhere",
     [](TempEnv &env) {
         TempEnv::WriteFile(env.path("Desktop/") + kName, "[Desktop Entry]\nExec=/elsewhere/old\n");
         return env.path("opt/My Games/rover");
     },
     "Desktop"},
    {"desktopFromUserDirs",
     [](TempEnv &env) {
         TempEnv::WriteFile(env.path(".config/user-dirs.dirs"), "XDG_DESKTOP_DIR=\"$HOME/桌面\"\n");
         QDir().mkpath(env.path("桌面"));
         return env.path("opt/rover");
     },
     "桌面"},
    {"fromTheDesktopItself",
     [](TempEnv &env) {
         QDir().mkpath(env.path("Desktop"));
         return env.path("Desktop/rover");
     },
     nullptr},
    {"fromTheDataFolder",
     [](TempEnv &env) {
         QDir().mkpath(env.path("Desktop"));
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
    const QString file = c.savedIn ? env.path(QString::fromUtf8(c.savedIn)) + "/" + kName : QString();
    const QByteArray before = c.savedIn ? QByteArray() : TempEnv::ReadFile(env.path("Desktop/") + kName);

    EXPECT_EQ(CreateDesktopShortcut(exe), c.savedIn != nullptr);

    if (!c.savedIn) {
        EXPECT_EQ(TempEnv::ReadFile(env.path("Desktop/") + kName), before);
        EXPECT_FALSE(QFileInfo::exists(env.path("Desktop/") + kName));
        return;
    }
    const QString text = QString::fromUtf8(TempEnv::ReadFile(file));
    const QStringList lines = text.split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(lines.value(0), "[Desktop Entry]");
    EXPECT_TRUE(lines.contains("Type=Application"));
    EXPECT_TRUE(lines.contains(QString::fromUtf8("Name=qanto星弦")));
    EXPECT_TRUE(lines.contains(QString::fromUtf8("Comment=游戏客户端")));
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
    const char *path;
    const char *exec; // the Exec line as written to the file
    const char *icon;
};

// Characters that the Exec quoting and the value escaping reserve.
const ExecCase kExecCases[] = {
    {"/opt/a b/rover", "Exec=\"/opt/a b/rover\"", ""},
    {"/opt/$HOME/100%/rover", "Exec=\"/opt/\\\\$HOME/100%%/rover\"", "/opt/icon.png"},
    {"/opt/`x`/q\"uote/back\\slash", "Exec=\"/opt/\\\\`x\\\\`/q\\\\\"uote/back\\\\\\\\slash\"", ""},
};

class DesktopShortcutExec : public testing::TestWithParam<ExecCase> {};

TEST_P(DesktopShortcutExec, StartsExactlyThatPath)
{
    TempEnv env;
    QDir().mkpath(env.path("Desktop"));
    const QString icon = QString::fromUtf8(GetParam().icon);
    ASSERT_TRUE(CreateDesktopShortcut(QString::fromUtf8(GetParam().path), icon));
    const QStringList lines = QString::fromUtf8(TempEnv::ReadFile(env.path("Desktop/") + kName)).split('\n');
    EXPECT_TRUE(lines.contains(QString::fromUtf8(GetParam().exec))) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.contains("Icon=" + icon), !icon.isEmpty());
    EXPECT_EQ(lines.filter("Icon=").size(), icon.isEmpty() ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Paths, DesktopShortcutExec, testing::ValuesIn(kExecCases));

} // namespace
