// Download of a large file (512 MiB, KESTRO_BENCH_MIB to change) from a server on
// 127.0.0.1: the worker against the curl command line in the same run, the worker's CPU
// time per MiB, and what one report costs the UI thread.
//
//   bench_download --benchmark_counters_tabular=true
//
// Counters: worker_MiBps and curl_MiBps (wall clock, whole download); ratio = curl time /
// worker time, the worker's check of size and SHA-256 included (goal >= 0.9);
// ratio_shell = the time of `curl | tee FILE | openssl dgst -sha256` (the same work done by a
// shell) / worker time (goal >= 1.5); ratio_transfer ends at the report before 100, so it leaves out the last read and the final
// comparison (the hash itself is taken as the bytes arrive, inside both); final_ms is that
// tail; cpu_ms_per_MiB is the worker thread's CPU time, hashing included.

#include "update/download/downloadcheck.h"
#include "update/download/updatedownload.h"
#include "update/install/updateflow.h"

#include "support/localserver.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <spawn.h>
#include <sys/wait.h>

using namespace kestro;

extern char **environ;

namespace {

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double ThreadCpu()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::size_t BenchBytes()
{
    const char *mib = std::getenv("KESTRO_BENCH_MIB");
    const long value = mib ? std::atol(mib) : 512;
    return static_cast<std::size_t>(value > 0 ? value : 512) << 20;
}

// The file, its size and SHA-256 (as a signed manifest gives them) and a server for it;
// made once for all benchmarks.
class Site {
public:
    Site()
    {
        qputenv("no_proxy", "127.0.0.1");
        m_path = m_dir.filePath("rover.bin");
        std::string block(1 << 20, '\0');
        std::uint32_t x = 88172645u;
        for (char &c : block) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = static_cast<char>(x);
        }
        QFile out(m_path);
        if (!out.open(QIODevice::WriteOnly))
            std::abort();
        for (std::size_t done = 0; done < BenchBytes(); done += block.size()) {
            block[0] = static_cast<char>(done >> 20); // no two MiB alike
            out.write(block.data(), static_cast<qint64>(block.size()));
        }
        out.close();
        m_file.setFileName(m_path);
        if (!m_file.open(QIODevice::ReadOnly))
            std::abort();
        m_size = static_cast<std::size_t>(m_file.size());
        m_bytes = reinterpret_cast<const char *>(m_file.map(0, m_file.size()));
        Sha256 hash;
        hash.update(m_bytes, m_size);
        sha256 = hash.finalHex();

        m_server.handle("/rover.bin", [this](const httplib::Request &, httplib::Response &res) {
            res.set_content_provider(m_size, "application/octet-stream",
                                     [this](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
                                         return sink.write(m_bytes + offset, std::min<std::size_t>(length, 1 << 20));
                                     });
        });
    }

    std::string url() const { return m_server.stdUrl("/rover.bin"); }
    QString target(const char *name) const { return m_dir.filePath(name); }
    std::size_t size() const { return m_size; }

    QString sha256;

private:
    QTemporaryDir m_dir;
    QString m_path;
    QFile m_file;
    const char *m_bytes = nullptr;
    std::size_t m_size = 0;
    test::LocalServer m_server;
};

Site &TheSite()
{
    static Site site;
    return site;
}

double RunCurl(const std::string &url, const std::string &out)
{
    const char *argv[] = {"curl", "-s", "-f", "-o", out.c_str(), url.c_str(), nullptr};
    const double start = Now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char **>(argv), environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds = Now() - start;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

// The same work done by a shell: the file written and its SHA-256 taken as it arrives.
double RunShellPipeline(const std::string &url, const std::string &out)
{
    const std::string pipeline = "set -o pipefail; curl -s -f \"$0\" | tee \"$1\" | openssl dgst -sha256 >/dev/null";
    const char *argv[] = {"bash", "-c", pipeline.c_str(), url.c_str(), out.c_str(), nullptr};
    const double start = Now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "bash", nullptr, nullptr, const_cast<char **>(argv), environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds = Now() - start;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

void BM_WorkerAgainstCurl(benchmark::State &state)
{
    Site &site = TheSite();
    const double mib = static_cast<double>(site.size()) / (1 << 20);
    double worker = 0, transfer = 0, curl = 0, shell = 0, cpu = 0;
    std::int64_t reports = 0;
    for (auto _ : state) {
        DownloadJob job;
        job.url = QString::fromStdString(site.url());
        job.filePath = site.target("worker.bin");
        job.exesize = site.size();
        job.exesha256 = site.sha256;
        int last = 0;
        double lastByte = 0; // the report before 100: every byte but the last read is in
        DownloadSink sink{[&](const DownloadProgress &report) {
                              ++reports;
                              last = report.percent;
                              if (last < 100)
                                  lastByte = Now();
                          },
                          {}};
        const double cpuStart = ThreadCpu();
        const double start = Now();
        const DownloadEnd end = UpdateDownloadProc(job, sink);
        const double seconds = Now() - start;
        cpu += ThreadCpu() - cpuStart;
        if (end != DownloadEnd::Finished || last != 100) {
            state.SkipWithError("the worker did not finish");
            return;
        }
        transfer += lastByte - start;
        QFile::remove(job.filePath);

        const double curlSeconds = RunCurl(site.url(), site.target("curl.bin").toStdString());
        QFile::remove(site.target("curl.bin"));
        if (curlSeconds < 0) {
            state.SkipWithError("curl failed");
            return;
        }
        const double shellSeconds = RunShellPipeline(site.url(), site.target("shell.bin").toStdString());
        QFile::remove(site.target("shell.bin"));
        if (shellSeconds < 0) {
            state.SkipWithError("the shell pipeline failed");
            return;
        }
        worker += seconds;
        curl += curlSeconds;
        shell += shellSeconds;
        state.SetIterationTime(seconds);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["worker_MiBps"] = mib * n / worker;
    state.counters["curl_MiBps"] = mib * n / curl;
    state.counters["ratio"] = curl / worker;
    state.counters["ratio_transfer"] = curl / transfer;
    state.counters["ratio_shell"] = shell / worker;
    state.counters["final_ms"] = (worker - transfer) / n * 1000;
    state.counters["cpu_ms_per_MiB"] = cpu / n / mib * 1000;
    state.counters["reports"] = static_cast<double>(reports) / n;
    state.SetBytesProcessed(static_cast<std::int64_t>(site.size()) * state.iterations());
}
BENCHMARK(BM_WorkerAgainstCurl)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// What one report costs the UI thread: the queued delivery and the update flow's
// handler with the two labels it feeds, as the update dialog wires them.
void BM_ReportOnTheUiThread(benchmark::State &state)
{
    UpdateFlow::Setup setup;
    setup.dataFolder = "/nonexistent/";
    setup.elapsedMs = [] { return std::int64_t(5000); }; // past the progress-page threshold
    UpdateFlow flow(setup);
    QLabel speed, size;
    speed.show(); // painted as the dialog's labels are
    size.show();
    QObject::connect(&flow, &UpdateFlow::labelsChanged, &speed, [&](const QString &s, const QString &z) {
        speed.setText(s);
        size.setText(z);
    });
    int pageCalls = 0;
    QObject::connect(&flow, &UpdateFlow::progressPageCall, &speed, [&](int) { ++pageCalls; });
    QObject sender;
    std::uint64_t received = 0;
    for (auto _ : state) {
        DownloadProgress report;
        received += 16384;
        report.speedText = QString::asprintf("%4.1f KB/S", double(received) / 1024 / 3.0);
        report.sizeText = QString::asprintf("%4.1f KB / ", double(received) / 1024) + "524288.0 KB";
        report.percent = 50;
        QMetaObject::invokeMethod(
            &flow, [&flow, report] { flow.OnUpdateProgress(report); }, Qt::QueuedConnection);
        QCoreApplication::processEvents();
    }
    state.counters["page_calls"] = pageCalls;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReportOnTheUiThread)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
