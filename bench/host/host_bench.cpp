#include "host/appscheme.h"
#include "host/shockwaveflash.h"
#include "support/localserver.h"
#include "tools/common/swf.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <benchmark/benchmark.h>

#include <unistd.h>

using namespace kestro;

namespace {

int g_port = 0;

// The engine starts with the first movie; only a broken run waits it out.
constexpr int kWaitMs = 60000;

// Resident memory (kB) of this process and every process below it (the engine's zygote,
// renderers and helpers).
long TreeRssKb()
{
    const QStringList pids = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QHash<long, long> parent, rss;
    for (const QString &p : pids) {
        bool ok = false;
        const long pid = p.toLong(&ok);
        if (!ok)
            continue;
        QFile status("/proc/" + p + "/status");
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("PPid:"))
                parent[pid] = line.mid(5).trimmed().toLong();
            else if (line.startsWith("VmRSS:"))
                rss[pid] = line.mid(6).trimmed().split(' ').value(0).toLong();
        }
    }
    long total = 0;
    for (auto it = rss.cbegin(); it != rss.cend(); ++it) {
        for (long p = it.key(); p > 1; p = parent.value(p, 0)) {
            if (p == getpid()) {
                total += it.value();
                break;
            }
        }
    }
    return total;
}

QString MovieUrl()
{
    return QString("http://127.0.0.1:%1/support/GetUserInfo.swf").arg(g_port);
}

// Each iteration: a new control, LoadMovie, until the first FSCommand arrives. Argument:
// 1 hidden (the login's user-info movie), 0 shown.
void BM_LoadMovieToFirstFsCommand(benchmark::State &state)
{
    for (auto _ : state) {
        QWidget dialog;
        dialog.resize(200, 200);
        auto *flash = new CShockwaveFlash(&dialog);
        flash->resize(100, 100);
        if (state.range(0))
            flash->hide();
        dialog.show();
        bool got = false;
        QObject::connect(flash, &CShockwaveFlash::FSCommand, [&] { got = true; });
        QElapsedTimer timer;
        timer.start();
        flash->LoadMovie(0, MovieUrl());
        if (!QTest::qWaitFor([&] { return got; }, kWaitMs)) {
            state.SkipWithError("no FSCommand");
            break;
        }
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        delete flash;
        QTest::qWait(200); // let the engine drop the page
    }
}
BENCHMARK(BM_LoadMovieToFirstFsCommand)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Memory of one hidden movie host with its movie running, against the same process with
// one plain hidden web view (the engine's fixed cost) already up.
void BM_HiddenMovieHostMemory(benchmark::State &state)
{
    for (auto _ : state) {
        QWidget dialog;
        dialog.show();
        QTest::qWait(1000);
        const long before = TreeRssKb();
        auto *flash = new CShockwaveFlash(&dialog);
        flash->hide();
        bool got = false;
        QObject::connect(flash, &CShockwaveFlash::FSCommand, [&] { got = true; });
        flash->LoadMovie(0, MovieUrl());
        if (!QTest::qWaitFor([&] { return got; }, kWaitMs)) {
            state.SkipWithError("no FSCommand");
            break;
        }
        QTest::qWait(2000); // settle
        const long after = TreeRssKb();
        state.counters["host_MB"] = (after - before) / 1024.0;
        state.counters["tree_MB"] = after / 1024.0;
        delete flash;
    }
}
BENCHMARK(BM_HiddenMovieHostMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qunsetenv("XDG_DATA_HOME");
    RegisterAppScheme();
    QApplication app(argc, argv);

    test::LocalServer server;
    server.page("/support/GetUserInfo.swf", kestro::swf::FsCommandMovie("AddUserData", "bench"),
                "application/x-shockwave-flash");
    g_port = server.port();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
