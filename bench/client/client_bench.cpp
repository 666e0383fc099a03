// The game window's blocking work: the system report is gathered on the UI thread when a
// movie asks, the cleaner deletes folder trees there, and every movie request is matched
// against the command table.
#include "cleaner/foldertree.h"
#include "flash/flashcommand.h"
#include "sysinfo/userdatareport.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace kestro;

namespace {

void BM_GatherUserDataProbe(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(GatherUserDataProbe());
}
BENCHMARK(BM_GatherUserDataProbe)->Unit(benchmark::kMillisecond);

void BM_ComposeUserDataReport(benchmark::State &state)
{
    const UserDataProbe probe = GatherUserDataProbe();
    for (auto _ : state)
        benchmark::DoNotOptimize(ComposeUserDataReport("abc", probe));
}
BENCHMARK(BM_ComposeUserDataReport);

void BM_MatchFlashCall(benchmark::State &state)
{
    // The last entry of the table, behind a long argument: the worst case of the search.
    const QString request = "<invoke name=\"SyncDesktopTimer\" returntype=\"xml\"><arguments><string>" +
                            QString(4096, 'x') + "</string></arguments></invoke>";
    for (auto _ : state)
        benchmark::DoNotOptimize(MatchFlashCall(request));
}
BENCHMARK(BM_MatchFlashCall);

// A shared-object folder of n files in n/10 site folders.
void BM_DeleteFolderTree(benchmark::State &state)
{
    const int files = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        const QString root = dir.path() + "/#SharedObjects";
        for (int i = 0; i < files; ++i) {
            const QString site = root + QString("/ABCD/site%1.example").arg(i / 10);
            QDir().mkpath(site);
            QFile f(site + QString("/save%1.sol").arg(i));
            f.open(QIODevice::WriteOnly);
            f.write("sol");
        }
        state.ResumeTiming();
        kestro::os::DeleteFolderTree(root.toStdString());
    }
    state.SetItemsProcessed(state.iterations() * files);
}
BENCHMARK(BM_DeleteFolderTree)->Arg(100)->Arg(2000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
