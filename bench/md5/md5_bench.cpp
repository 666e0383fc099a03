// MD5 of a 256 MiB file that sits in the page cache: CMD5Checksum::DigestFile against
// OpenSSL's MD5 reading the same file with 64 KiB reads (its best case). Throughput is
// per CPU second, so other work on a shared machine disturbs it less. Prints the ratio
// and how much the peak resident size grew while digesting (constant memory: about 0).
//
//   bench_md5 [--size-mib=N] [benchmark flags]
#include "update/install/md5checksum.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace kestro;

namespace {

QString g_path;
qint64 g_size = 0;

long PeakRssKib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void MakeFile(const QString &path, qint64 size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        std::abort();
    std::vector<char> chunk(1 << 20);
    std::uint32_t x = 12345;
    for (auto &c : chunk) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 24);
    }
    for (qint64 done = 0; done < size; done += qint64(chunk.size()))
        f.write(chunk.data(), qint64(chunk.size()));
    f.close();
    // Read once so both contenders start from the page cache.
    CMD5Checksum::DigestFile(path);
}

void BM_Ours(benchmark::State &state)
{
    const long rssBefore = PeakRssKib();
    for (auto _ : state)
        benchmark::DoNotOptimize(CMD5Checksum::DigestFile(g_path));
    state.SetBytesProcessed(state.iterations() * g_size);
    state.counters["peak_rss_growth_KiB"] = double(PeakRssKib() - rssBefore);
}

std::string OpenSslDigest(const QString &path)
{
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY);
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    static char buffer[1 << 16];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        EVP_DigestUpdate(ctx, buffer, size_t(n));
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, md, &len);
    EVP_MD_CTX_free(ctx);
    ::close(fd);
    return std::string(reinterpret_cast<char *>(md), len);
}

void BM_OpenSsl(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(OpenSslDigest(g_path));
    state.SetBytesProcessed(state.iterations() * g_size);
}

BENCHMARK(BM_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSsl)->Unit(benchmark::kMillisecond);

// Keeps the console output and remembers each run's throughput for the ratio.
class RatioReporter final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            const auto it = run.counters.find("bytes_per_second");
            if (it == run.counters.end())
                continue;
            // With --benchmark_repetitions the mean stands for the runs.
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "mean")
                m_rates[run.run_name.function_name] = it->second.value;
        }
    }
    std::map<std::string, double> m_rates;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qint64 sizeMib = 256;
    std::vector<char *> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--size-mib=", 11) == 0)
            sizeMib = std::atoll(argv[i] + 11);
        else
            rest.push_back(argv[i]);
    }
    int restCount = int(rest.size());
    benchmark::Initialize(&restCount, rest.data());

    QTemporaryDir dir;
    g_path = dir.filePath("input.bin");
    g_size = sizeMib << 20;
    MakeFile(g_path, g_size);

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.m_rates["BM_Ours"], theirs = reporter.m_rates["BM_OpenSsl"];
    if (ours > 0 && theirs > 0)
        std::printf("ratio ours/OpenSSL: %.3f (goal >= 0.95)\n", ours / theirs);
    benchmark::Shutdown();
    return 0;
}
