#pragma once
// The player's side of every end-to-end case: a temporary HOME on an X display of its own,
// with rover_e2e installed in it and named in the launcher's settings file. The fixtures
// take it as a base, so it outlives their servers and runs.
#include "launcherrun.h"
#include "support/tempenv.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QString>

#include <gtest/gtest.h>

#include <cstdio>

namespace e2e {

class LauncherHome {
protected:
    // Checks the player and the display, points the launchers at the display and installs
    // rover_e2e at <HOME>/<folder>/rover. A missing piece fails the case fatally.
    void SetUpHome(const QString &folder)
    {
        ASSERT_TRUE(ThePlayer().error.isEmpty()) << ThePlayer().error.toStdString();
        ASSERT_TRUE(display.ok()) << "Xvfb did not start";
        env.set("DISPLAY", display.name().toUtf8());
        env.set("QT_QPA_PLATFORM", "xcb");
        env.unset("WAYLAND_DISPLAY");
        QDir().mkpath(env.path("Desktop"));
        QDir().mkpath(env.path(".config"));
        build = TempEnv::ReadFile(KESTRO_E2E_ROVER);
        ASSERT_FALSE(build.isEmpty());
        Install(env.home(), folder);
    }

    // Puts build at <home>/<folder>/rover and names it in the settings file.
    void Install(const QString &home, const QString &folder)
    {
        installed = home + "/" + folder + "/rover";
        QDir().mkpath(QFileInfo(installed).absolutePath());
        TempEnv::WriteFile(installed, build);
        QFile::setPermissions(installed, QFile::permissions(KESTRO_E2E_ROVER));
        QSettings settings(env.path(".config/zavex.conf"), QSettings::IniFormat);
        settings.setValue("MRClient", installed);
    }

    QString DataFolder() const { return env.path(QString::fromUtf8(".local/share/zavex/qanto岚歌rover/qanto")); }

    // What the log of a failed case shows: the visible windows, the run's launchers, the
    // server's log when there is a server, and the end of the launchers' output.
    void PrintState(const LauncherRun &run, const DemoServer *server = nullptr) const
    {
        std::printf("---- visible windows: %s\n", display.visibleTitles().join(" | ").toStdString().c_str());
        for (const ProcInfo &p : run.launchers())
            std::printf("---- launcher %d: %s\n", p.pid, p.argv.join(' ').toStdString().c_str());
        if (server)
            std::printf("---- server log:\n%s\n", server->log().toStdString().c_str());
        const QByteArray output = TempEnv::ReadFile(run.outputPath());
        std::printf("---- launcher output (end):\n%s\n", output.right(4000).constData());
    }

    TempEnv env;
    XDisplay display;
    QByteArray build; // what Install puts in place: rover_e2e unless a case changes it
    QString installed;
};

} // namespace e2e
