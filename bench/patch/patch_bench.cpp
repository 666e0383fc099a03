// bench_patch time OLD PATCH COMPRESSED WINDOWLOG SIZE RUNS
//   the median over RUNS of: reading OLD and PATCH, applying the patch, SHA-256 of the
//   result; against: reading COMPRESSED, decompressing it, SHA-256 of the result. Both
//   results must be the same SIZE bytes. Prints both medians in ms and their ratio.
// bench_patch peak OLD PATCH WINDOWLOG SIZE
//   one apply with its check in this process; prints the peak resident set in kB.
// Files are read from the page cache: each is read once before the runs.

#include <openssl/evp.h>
#include <zstd.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The window zstd decoders allow unless told otherwise; a compressed build needs no more.
constexpr int kDefaultWindowLog = 27;

using Bytes = std::vector<char>;

[[noreturn]] void Die(const std::string &why)
{
    std::fprintf(stderr, "bench_patch: %s\n", why.c_str());
    std::exit(1);
}

Bytes ReadFile(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        Die(std::string("cannot read ") + path);
    in.seekg(0, std::ios::end);
    Bytes bytes(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

std::string Sha256(const Bytes &bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

// Frames into exactly size bytes; prefix, when given, is the old build of a patch.
Bytes Decompress(const Bytes &frames, std::size_t size, int windowLog, const Bytes *prefix)
{
    ZSTD_DCtx *d = ZSTD_createDCtx();
    ZSTD_DCtx_setParameter(d, ZSTD_d_windowLogMax, windowLog);
    if (prefix)
        ZSTD_DCtx_refPrefix(d, prefix->data(), prefix->size());
    Bytes out(size);
    ZSTD_inBuffer in{frames.data(), frames.size(), 0};
    ZSTD_outBuffer to{out.data(), out.size(), 0};
    while (in.pos < in.size) {
        const std::size_t left = ZSTD_decompressStream(d, &to, &in);
        if (ZSTD_isError(left))
            Die(std::string("zstd: ") + ZSTD_getErrorName(left));
        if (to.pos == to.size && in.pos < in.size && left != 0)
            Die("more than the expected size");
    }
    ZSTD_freeDCtx(d);
    if (to.pos != size)
        Die("the result is not of the expected size");
    return out;
}

std::string ApplyAndHash(const char *oldPath, const char *patchPath, int windowLog, std::size_t size)
{
    const Bytes old = ReadFile(oldPath);
    const Bytes patch = ReadFile(patchPath);
    return Sha256(Decompress(patch, size, windowLog, &old));
}

std::string DecompressAndHash(const char *path, std::size_t size)
{
    return Sha256(Decompress(ReadFile(path), size, kDefaultWindowLog, nullptr));
}

template <typename F> double Milliseconds(F &&f, std::string *result)
{
    const auto start = std::chrono::steady_clock::now();
    *result = f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "peak" && argc == 6) {
        const std::string sha = ApplyAndHash(argv[2], argv[3], std::atoi(argv[4]), std::strtoull(argv[5], nullptr, 10));
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("peak %ld kB sha256 %s\n", usage.ru_maxrss, sha.c_str());
        return 0;
    }
    if (mode != "time" || argc != 8)
        Die("usage: bench_patch time OLD PATCH COMPRESSED WINDOWLOG SIZE RUNS | peak OLD PATCH WINDOWLOG SIZE");
    const char *old = argv[2], *patch = argv[3], *compressed = argv[4];
    const int windowLog = std::atoi(argv[5]);
    const std::size_t size = std::strtoull(argv[6], nullptr, 10);
    const int runs = std::max(1, std::atoi(argv[7]));
    for (const char *path : {old, patch, compressed})
        ReadFile(path);
    std::vector<double> apply, full;
    std::string a, b;
    for (int i = 0; i < runs; ++i) {
        apply.push_back(Milliseconds([&] { return ApplyAndHash(old, patch, windowLog, size); }, &a));
        full.push_back(Milliseconds([&] { return DecompressAndHash(compressed, size); }, &b));
        if (a != b)
            Die("the patch and the compressed build give different files");
    }
    std::printf("apply+verify %.1f ms, decompress+hash %.1f ms, ratio %.2f, sha256 %s\n", Median(apply), Median(full),
                Median(apply) / Median(full), a.c_str());
    return 0;
}
