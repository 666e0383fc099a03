// How long the player waits for the login page once the start window opens, and what one
// hover tick and one download report cost the UI thread (a download makes a few hundred).
#include "base/controlid.h"
#include "base/gamekestroapp.h"
#include "base/position.h"
#include "host/appscheme.h"
#include "host/kestroprofile.h"
#include "host/webbrowser2.h"
#include "start/loginbackgrounddlg.h"
#include "start/picturebuttons.h"
#include "support/gui.h"
#include "support/localserver.h"
#include "update/install/updateflow.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <benchmark/benchmark.h>

using namespace kestro;

namespace {

// Start window shown until the login browser shows its first page (local server, page cached
// after the first run as a player's would be).
void BM_StartWindowToLoginPage(benchmark::State &state)
{
    // The update base URL is pointed at the same local server as the login page; CAgent reads this
    // variable only in builds that allow the override.
    test::LocalServer server;
    server.page("/login.html", "<!doctype html><html><body>login</body></html>");
    server.page("/support/GetUserInfo.swf", "", "application/x-shockwave-flash");
    qputenv("KESTRO_UPDATE_BASE_URL", server.url("/updates/mirelo/").toUtf8());
    for (auto _ : state) {
        CGameKestroApp app;
        app.loginweb = server.url("/login.html");
        CLoginBackgroundDlg start(app);
        start.isCurrent = true;
        start.show();
        auto *browser = start.findChild<CExplorer *>(ObjectName(ControlId::LoginBrowser));
        // The page counts as shown once the login browser sits at CPosition::rect(6); a missing
        // browser, or no such geometry within test::kPageWaitMs, ends the benchmark with an error
        // instead of a timing.
        if (!browser ||
            !QTest::qWaitFor([&] { return browser->geometry() == CPosition::rect(6); }, test::kPageWaitMs)) {
            state.SkipWithError("login page did not show");
            break;
        }
    }
}
// Ten fixed iterations, since each one builds a whole start window and waits on a page load.
BENCHMARK(BM_StartWindowToLoginPage)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_HoverTick(benchmark::State &state)
{
    QWidget dialog;
    dialog.resize(1062, 583);
    QuitRequest quit;
    const CPictureButtons::Buttons buttons{{{ControlId::LoginOfficialSite, 142, 141, 0},
                                            {ControlId::LoginRecharge, 131, 130, 1},
                                            {ControlId::LoginForum, 138, 137, 2},
                                            {ControlId::LoginService, 133, 132, 3},
                                            {ControlId::LoginMinimize, 140, 139, 4},
                                            {ControlId::LoginClose, 136, 135, 5}}};
    CPictureButtons pictures(dialog, buttons, true, {}, quit);
    int i = 0;
    // i % 6 walks the rects 0 to 5 in turn (0, 1, ..., 5, 0, ...), so every tick moves the hover
    // to another slot's centre.
    for (auto _ : state)
        pictures.updateHover(CPosition::rect(i++ % 6).center());
}
BENCHMARK(BM_HoverTick)->Unit(benchmark::kMicrosecond);

void BM_DownloadReport(benchmark::State &state)
{
    QuitRequest quit;
    UpdateFlow::Setup setup;
    setup.quit = &quit;
    // A fixed elapsed time and one unchanging report keep each call's inputs identical across
    // iterations.
    setup.elapsedMs = [] { return std::int64_t(5000); };
    UpdateFlow flow(setup);
    int calls = 0;
    QObject::connect(&flow, &UpdateFlow::progressPageCall, [&calls](int) { ++calls; });
    DownloadProgress report{QStringLiteral("  80.0 KB/S"), QStringLiteral("  96.0 KB / 195.3 KB"), 49};
    for (auto _ : state)
        flow.OnUpdateProgress(report);
    // Passing the count of progressPageCall emissions here keeps the connected handler's work from
    // being optimised away.
    benchmark::DoNotOptimize(calls);
}
BENCHMARK(BM_DownloadReport)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    // HOME is a fresh temporary directory, set before QApplication exists, so whatever is stored
    // under HOME lands in a directory removed when main returns.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    RegisterAppScheme();
    QApplication app(argc, argv);
    KestroProfile();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
