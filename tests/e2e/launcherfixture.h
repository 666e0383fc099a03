#pragma once
// What every end-to-end case on the demo server shares: the demo site's titles and request
// lines, a launcher installed in a temporary HOME (launcherhome.h), the demo server, and the
// update's build A and B.
#include "launcherhome.h"
#include "launcherrun.h"
#include "support/localserver.h"
#include "support/tempenv.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <memory>

namespace e2e {

inline const QString kStartTitle = QString::fromUtf8("qanto星弦");
// What the tour's game page asks for with "SetTitleText".
inline const QString kGameTitle = QString::fromUtf8("岚歌 - 一区 · 风起云涌 - demo");

inline QRegularExpression Line(const QString &pattern)
{
    return QRegularExpression(pattern);
}

inline const QRegularExpression kManifestRequest = Line(R"(^GET /updates/mirelo/qanto/version\.txt\?rand=\d+ 200 )");
inline const QRegularExpression kSignatureRequest = Line(R"(^GET /updates/mirelo/qanto/version\.txt\.sig\?rand=\d+ 200 )");
inline const QRegularExpression kPlainLoginRequest = Line(R"(^GET /login/index\.html 200 )");
inline const QRegularExpression kTourLoginRequest = Line(R"(^GET /login/index\.html\?tour=1 200 )");
inline const QRegularExpression kPhishRequest = Line(R"(^GET /phish/)");
inline const QRegularExpression kLoginRequest = Line(R"(^GET /login/index\.html\S* 200 )");
inline const QRegularExpression kGameRequest = Line(R"(^GET /game/index\.html\?\S+ 200 )");
inline const QRegularExpression kDownloadRequest = Line(R"(^GET /updates/mirelo/qanto/rover\S* 20[06] "GameKestroDownload"$)");

class LauncherE2E : public testing::Test, protected LauncherHome {
protected:
    void SetUp() override
    {
        // A folder with a space: the relaunch command line must keep the path whole.
        SetUpHome("opt/kestro games");
    }

    void TearDown() override
    {
        if (HasFailure())
            PrintState(run, server.get());
        run.endAll();
    }

    // Every manifest is signed with the key rover_e2e trusts. port 0: any free one.
    bool StartServer(const QStringList &extra, const QString &root = KESTRO_DEMO_ROOT, int port = 0)
    {
        server.reset(); // one at a time: a second start follows the first's end
        server = std::make_unique<e2e::DemoServer>(QStringList{"--port", QString::number(port), "--root", root, "--exe",
                                                               installed, "--key", KESTRO_E2E_KEY} +
                                                       extra,
                                                   env.path(QStringLiteral("server%1.log").arg(++servers)));
        if (!server->waitListening())
            return false;
        env.set("KESTRO_UPDATE_BASE_URL", server->baseUrl().toUtf8());
        return true;
    }

    bool WaitVisible(const QString &title)
    {
        return WaitUntil([&] { return display.visibleTitles().contains(title); });
    }

    bool WaitLauncher(const QStringList &argv)
    {
        return WaitUntil([&] {
            for (const e2e::ProcInfo &p : run.launchers()) {
                if (p.argv == argv)
                    return true;
            }
            return false;
        });
    }

    bool AnyLauncherWithVerb(const QString &verb) const
    {
        for (const e2e::ProcInfo &p : run.launchers()) {
            if (p.argv.value(1) == verb)
                return true;
        }
        return false;
    }

    std::unique_ptr<e2e::DemoServer> server;
    e2e::LauncherRun run;
    int servers = 0;
};

// ---- The whole self-update, from build A to B = A with bytes appended ---------------------

inline QByteArray Md5(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

// Temporary files (".<name>.XXXXXX") in a folder.
inline QStringList TempFiles(const QString &folder)
{
    static const QRegularExpression temp(R"(^\..+\.[A-Za-z0-9]{6}$)");
    QStringList found;
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (temp.match(name).hasMatch())
            found << name;
    }
    return found;
}

class LauncherUpdateBase : public LauncherE2E {
protected:
    // Presses Enter in the message box (a window with title, or a dialog of the start window).
    bool DismissMessage(const QString &title = {})
    {
        QStringList ids;
        if (!title.isEmpty()) {
            ids = display.windows("^" + QRegularExpression::escape(title) + "$", true);
        } else {
            for (const QString &id : display.windows(".*", true)) {
                if (display.tool("xprop", {"-id", id, "WM_TRANSIENT_FOR"}).contains("window id #"))
                    ids << id;
            }
        }
        // Enter does nothing in the launcher's own dialogs, so each candidate may have it.
        for (const QString &id : ids) {
            display.tool("xdotool", {"windowfocus", "--sync", id});
            display.tool("xdotool", {"key", "Return"});
        }
        return !ids.isEmpty();
    }

    // B runs the same as A; its digest differs.
    QByteArray NewBuild() const { return build + "\nkestro e2e update\n"; }

    // spoil: how the offer is spoiled (devserver arguments); none: B as published.
    bool OfferB(const QStringList &spoil = {})
    {
        const QString offered = env.path("offer/rover");
        QDir().mkpath(env.path("offer"));
        TempEnv::WriteFile(offered, NewBuild());
        return StartServer(QStringList{"--offer-update", offered, "--publish-tool", KESTRO_PUBLISH_PATH} + spoil);
    }

    // A launcher of run r that runs the installed file as it is now (not an earlier file
    // replaced since, which /proc shows as deleted).
    bool RunsInstalled(const e2e::LauncherRun &r) const
    {
        for (const e2e::ProcInfo &p : r.launchers()) {
            if (p.exe == QFileInfo(installed).canonicalFilePath())
                return true;
        }
        return false;
    }

    // B installed and running from its installed place, on the login page.
    void ExpectBRunning(const e2e::LauncherRun &r)
    {
        ASSERT_TRUE(WaitUntil([&] { return RunsInstalled(r) && TempEnv::ReadFile(installed) == NewBuild(); }));
        EXPECT_TRUE(TempEnv::ReadFile(installed) == NewBuild()) << "the installed file is B byte for byte";
        EXPECT_TRUE(QFileInfo(installed).isExecutable());
        ASSERT_TRUE(server->waitFor(kLoginRequest));
        ASSERT_TRUE(WaitVisible(kStartTitle));
    }
};

} // namespace e2e
