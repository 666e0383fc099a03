// The cheaper ways to the new executable against a real local server: a patch made against
// the running image, the compressed file, and each reason one of them falls to the next.
#include "update/download/updatedownload.h"

#include "support/localserver.h"
#include "support/tempenv.h"
#include "support/testbytes.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <httplib.h>
#include <zstd.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

using namespace kestro;
using kestro::test::SendThenDrop;
using kestro::test::SendWhole;
using kestro::test::TestBytes;

namespace {

// The resume case expects the downloader to keep only whole reads of this size: after a cut at 5 ×
// 16384 + 100 = 82020 bytes, the second request must ask from byte 81920.
constexpr std::size_t kRead = 16384;

// A, the running executable, and B, the new one: a small fix and a few bytes more.
const std::string &OldFile()
{
    // Built once and returned by reference, so every case and the second test share the same
    // 300000 bytes as the running image and as the patch base.
    static const std::string a = TestBytes(300000).toStdString();
    return a;
}

const std::string &NewFile()
{
    // B is A with the 100 bytes at offset 150000 replaced and 5000 bytes appended, so it is 305000
    // bytes long. The window comment at kWindowLog relies on this size.
    static const std::string b = [] {
        std::string bytes = OldFile();
        bytes.replace(150000, 100, TestBytes(100, 7).toStdString());
        return bytes + TestBytes(5000, 11).toStdString();
    }();
    return b;
}

// Hex digits are ASCII, so Latin-1 conversion is exact. The result is used both for the job's
// expected hashes and for the hashes of the patch and compressed bodies.
QString Sha(const std::string &bytes)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256).toHex());
}

// Produces one ordinary zstd frame with no prefix. The buffer is sized to the worst-case bound and
// then shrunk to the length zstd reports. The bomb uses level 1.
std::string Compress(const std::string &data, int level = 3)
{
    std::string out(ZSTD_compressBound(data.size()), '\0');
    const std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), level);
    EXPECT_FALSE(ZSTD_isError(n));
    out.resize(n);
    return out;
}

// As the publisher makes it: the old file as a raw prefix, long-distance matching, a window
// that covers both files.
std::string MakePatch(const std::string &old, const std::string &next, int windowLog)
{
    // The old file is referenced as a raw prefix, so the frame encodes B mostly as matches into A.
    // Decoding it needs that same prefix and a window of at least 2^windowLog. `old` must stay
    // alive until ZSTD_compress2 returns, which it does here.
    ZSTD_CCtx *c = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, 19);
    ZSTD_CCtx_setParameter(c, ZSTD_c_enableLongDistanceMatching, 1);
    ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, windowLog);
    ZSTD_CCtx_refPrefix(c, old.data(), old.size());
    std::string out(ZSTD_compressBound(next.size()), '\0');
    const std::size_t n = ZSTD_compress2(c, out.data(), out.size(), next.data(), next.size());
    ZSTD_freeCCtx(c);
    EXPECT_FALSE(ZSTD_isError(n));
    out.resize(n);
    return out;
}

constexpr int kWindowLog = 19; // 2^19 >= 305000

// XOR with 0x40 always changes the byte, so the body keeps its length but no longer matches the
// hash or decodes cleanly.
std::string Flip(std::string bytes, std::size_t at)
{
    bytes[at] = static_cast<char>(bytes[at] ^ 0x40);
    return bytes;
}

// What the update log said while a download ran.
class LogCapture {
public:
    // The handler and the captured text are static, so only one capture can be active at a time.
    // The destructor puts back whatever handler was installed before.
    LogCapture() { s_previous = qInstallMessageHandler(&LogCapture::Handler); }
    ~LogCapture() { qInstallMessageHandler(s_previous); }
    std::string text() const
    {
        const std::lock_guard lock(s_mutex);
        return s_text;
    }

private:
    static void Handler(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        // Only messages in the "kestro.update" category are kept. A null category is compared as
        // an empty name, so it is dropped too.
        if (std::string(context.category ? context.category : "") != "kestro.update")
            return;
        // The lock keeps the handler's appends and text() from running over each other when
        // messages arrive from more than one thread.
        const std::lock_guard lock(s_mutex);
        s_text += message.toStdString() + "\n";
    }
    static inline std::mutex s_mutex;
    static inline std::string s_text;
    static inline QtMessageHandler s_previous = nullptr;
};

// Each value names how a served body departs from a good one. None leaves the source out of the
// job entirely. Missing answers 404. Flipped serves bytes that differ from the described hash.
// OverExesize decodes to one byte more than the executable. WindowOverCap describes window log 12
// for a frame that needs 19. BaseMismatch describes a base hash that is not the running image's.
enum class PatchServed { None, Good, Missing, Flipped, OverExesize, WindowOverCap, BaseMismatch };
// Bomb decodes to 64 MiB against a 305000-byte executable. FlippedNearEnd corrupts a byte 100
// bytes before the end. CutOnce drops only the first /z response partway through.
enum class ZServed { None, Good, Bomb, FlippedNearEnd, CutOnce };
enum class PlainServed { Good, Missing };

struct Case {
    const char *name;
    PatchServed patch;
    ZServed z;
    PlainServed plain;
    // Compared exactly with the server's recorded paths, so an extra or missing fetch fails the
    // case.
    std::vector<std::string> requests; // paths asked for, in order
    // The default empty text is found in any log, including an empty one, so cases that take the
    // first way check nothing here.
    const char *logged = "";           // part of the reason the log gives for a fallback
};

// The request column fixes the order patch, then /z, then /plain. BaseMismatch never fetches the
// patch, because its base cannot be the running image. Only BombAndNoPlain ends with no way left.
const Case kCases[] = {
    {"PatchTaken", PatchServed::Good, ZServed::Good, PlainServed::Good, {"/patch"}},
    {"CompressedTaken", PatchServed::None, ZServed::Good, PlainServed::Good, {"/z"}},
    {"PatchMissing", PatchServed::Missing, ZServed::Good, PlainServed::Good, {"/patch", "/z"}, "answered 404"},
    {"PatchByteFlipped", PatchServed::Flipped, ZServed::Good, PlainServed::Good, {"/patch", "/z"}, "the patch"},
    {"PatchOutputOverExesize", PatchServed::OverExesize, ZServed::Good, PlainServed::Good, {"/patch", "/z"},
     "larger than the executable"},
    {"PatchWindowOverCap", PatchServed::WindowOverCap, ZServed::Good, PlainServed::Good, {"/patch", "/z"},
     "too much memory"},
    {"BaseMismatchNotFetched", PatchServed::BaseMismatch, ZServed::Good, PlainServed::Good, {"/z"},
     "no patch applies"},
    {"BombThenPlain", PatchServed::None, ZServed::Bomb, PlainServed::Good, {"/z", "/plain"},
     "larger than the executable"},
    {"BombAndNoPlain", PatchServed::None, ZServed::Bomb, PlainServed::Missing, {"/z", "/plain"},
     "larger than the executable"},
    {"CompressedFlippedNearEndThenPlain", PatchServed::None, ZServed::FlippedNearEnd, PlainServed::Good,
     {"/z", "/plain"}, "the compressed file"},
    {"CompressedResumedByRange", PatchServed::None, ZServed::CutOnce, PlainServed::Good, {"/z", "/z"}},
};

class ZstdDownloadTest : public testing::TestWithParam<Case> {
protected:
    // no_proxy keeps requests to the local server from being sent through any proxy set in the
    // environment. The running image is written as A before each case.
    void SetUp() override
    {
        env.set("no_proxy", "127.0.0.1");
        env.set("NO_PROXY", "127.0.0.1");
        QDir().mkpath(env.path("data"));
        TempEnv::WriteFile(running, QByteArray::fromStdString(OldFile()));
    }

    // The job a manifest describing these bodies gives.
    DownloadJob Job(const test::LocalServer &server) const
    {
        // The URL carries a query, yet the cases expect "/plain", so the server records paths
        // without their query strings. The exesize and hash always describe B, whichever way B
        // arrives.
        DownloadJob job;
        job.url = server.url("/plain?rand=1");
        job.filePath = dest;
        job.exesize = NewFile().size();
        job.exesha256 = Sha(NewFile());
        job.runningImage = running;
        job.patchRecord = env.path("data/") + kPatchRecordFileName;
        job.serial = "7";
        return job;
    }

    // Declaration order matters: env is built first, so running and dest resolve inside its
    // directory.
    TempEnv env;
    QString running = env.path("running");
    QString dest = env.path("data/rover-new");
};

TEST_P(ZstdDownloadTest, EachWayFallsToTheNext)
{
    const Case &c = GetParam();
    const std::string good = MakePatch(OldFile(), NewFile(), kWindowLog);
    // `patch` is what the server sends and `described` is what the job claims about it. Flipped
    // makes them differ, so the patch's hash check fails. OverExesize keeps them consistent, but
    // the patch decodes to B + "x", which is 305001 bytes against an exesize of 305000.
    std::string patch = good, described = good;
    int windowLog = kWindowLog;
    QString base = Sha(OldFile());
    switch (c.patch) {
    case PatchServed::Flipped: patch = Flip(good, good.size() / 2); break;
    case PatchServed::OverExesize: patch = described = MakePatch(OldFile(), NewFile() + "x", kWindowLog); break;
    case PatchServed::WindowOverCap: windowLog = 12; break;
    case PatchServed::BaseMismatch: base = Sha(OldFile() + "x"); break;
    default: break;
    }
    // The bomb: 64 MiB of zeros in a few kilobytes, its own size and hash described truly.
    std::string z = c.z == ZServed::Bomb ? Compress(std::string(64 << 20, '\0'), 1) : Compress(NewFile());
    // The job describes the unflipped body, so a flipped /z still has the right size but the wrong
    // content.
    const std::string zDescribed = z;
    if (c.z == ZServed::FlippedNearEnd)
        z = Flip(z, z.size() - 100);

    test::LocalServer server;
    // Counts /z hits so that only the first one is cut and the resumed request gets the whole
    // body.
    int zRequests = 0;
    server.handle("/patch", [&](const httplib::Request &, httplib::Response &res) {
        if (c.patch == PatchServed::Missing) {
            res.status = 404;
            return;
        }
        SendWhole(patch, res);
    });
    server.handle("/z", [&](const httplib::Request &, httplib::Response &res) {
        if (c.z == ZServed::CutOnce && zRequests++ == 0)
            return SendThenDrop(z, 5 * kRead + 100, res);
        SendWhole(z, res);
    });
    server.handle("/plain", [&](const httplib::Request &, httplib::Response &res) {
        if (c.plain == PlainServed::Missing) {
            res.status = 404;
            return;
        }
        SendWhole(NewFile(), res);
    });

    DownloadJob job = Job(server);
    if (c.patch != PatchServed::None)
        job.patches = {{base, OldFile().size(), server.url("/patch"), described.size(), Sha(described), windowLog}};
    if (c.z != ZServed::None)
        job.compressed = CompressedSource{server.url("/z"), zDescribed.size(), Sha(zDescribed)};

    std::vector<int> percents;
    std::vector<DownloadError> errors;
    bool wholeAtHundred = false;
    DownloadSink sink;
    sink.progress = [&](const DownloadProgress &report) {
        // A second attempt after a fallback must not restart the reported percent; the is_sorted
        // check below depends on this sequence.
        percents.push_back(report.percent);
        if (report.percent == 100)
            wholeAtHundred = TempEnv::ReadFile(dest) == QByteArray::fromStdString(NewFile());
    };
    sink.error = [&](DownloadError error) { errors.push_back(error); };
    const LogCapture log;
    const DownloadEnd end = UpdateDownloadProc(job, sink);

    EXPECT_EQ(server.paths(), c.requests);
    // Of the cases, only BombAndNoPlain has both the compressed and the plain ways fail.
    const bool taken = c.plain == PlainServed::Good || c.z == ZServed::Good || c.z == ZServed::CutOnce;
    EXPECT_EQ(end, taken ? DownloadEnd::Finished : DownloadEnd::Failed);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << "one download: the percent never goes back";
    if (taken) {
        ASSERT_FALSE(percents.empty());
        EXPECT_EQ(percents.back(), 100);
        // Exactly one report of 100, even when an earlier way failed partway through.
        EXPECT_EQ(std::count(percents.begin(), percents.end(), 100), 1);
        EXPECT_TRUE(wholeAtHundred);
        EXPECT_TRUE(errors.empty());
    } else {
        // A failure reports UpdateFailed exactly once and leaves no partial executable at the
        // destination.
        EXPECT_EQ(errors, std::vector<DownloadError>{DownloadError::UpdateFailed});
        EXPECT_FALSE(QFileInfo::exists(dest));
    }
    // The running executable is only ever read, and no temporary file is left.
    EXPECT_EQ(TempEnv::ReadFile(running), QByteArray::fromStdString(OldFile()));
    const QStringList left = QDir(env.path("data")).entryList(QDir::Files);
    // Only the new executable and the patch record may remain in the data folder; any other file
    // fails with its name printed.
    for (const QString &name : left)
        EXPECT_TRUE(name == "rover-new" || name == kPatchRecordFileName) << name.toStdString();
    EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
    if (c.z == ZServed::CutOnce) {
        const std::vector<test::LocalServer::Seen> seen = server.requests();
        ASSERT_EQ(seen.size(), 2u);
        // The resume starts at 5 × 16384 = 81920, not at the 82020 bytes actually received.
        EXPECT_EQ(seen[1].header("Range"), "bytes=" + std::to_string(5 * kRead) + "-");
    }
}

// The case name becomes the test name, so each name in kCases must be unique and a valid
// identifier.
INSTANTIATE_TEST_SUITE_P(Download, ZstdDownloadTest, testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A patch that failed is not fetched again for the same serial, even by a later start; a
// newer serial tries its own patch.
TEST(ZstdDownload, OnePatchAttemptPerSerial)
{
    // The patch served is broken while the job describes the good one, so every fetch of it fails
    // and /z has to supply B. There is no /plain handler, so each run must finish through the
    // compressed way.
    TempEnv env;
    env.set("no_proxy", "127.0.0.1");
    env.set("NO_PROXY", "127.0.0.1");
    QDir().mkpath(env.path("data"));
    const QString running = env.path("running");
    TempEnv::WriteFile(running, QByteArray::fromStdString(OldFile()));
    const std::string patch = MakePatch(OldFile(), NewFile(), kWindowLog);
    const std::string broken = Flip(patch, patch.size() / 2);
    const std::string z = Compress(NewFile());

    test::LocalServer server;
    server.handle("/patch", [&](const httplib::Request &, httplib::Response &res) { SendWhole(broken, res); });
    server.handle("/z", [&](const httplib::Request &, httplib::Response &res) { SendWhole(z, res); });

    DownloadJob job;
    job.url = server.url("/plain");
    job.filePath = env.path("data/rover-new");
    job.exesize = NewFile().size();
    job.exesha256 = Sha(NewFile());
    job.runningImage = running;
    job.patchRecord = env.path("data/") + kPatchRecordFileName;
    job.patches = {{Sha(OldFile()), OldFile().size(), server.url("/patch"), patch.size(), Sha(patch), kWindowLog}};
    job.compressed = CompressedSource{server.url("/z"), z.size(), Sha(z)};

    const std::vector<std::pair<const char *, std::vector<std::string>>> runs = {
        {"7", {"/patch", "/z"}}, {"7", {"/z"}}, {"8", {"/patch", "/z"}}};
    std::size_t before = 0;
    for (const auto &[serial, requests] : runs) {
        job.serial = serial;
        // Each run starts without the previous run's output at the destination.
        QFile::remove(job.filePath);
        EXPECT_EQ(UpdateDownloadProc(job, {}), DownloadEnd::Finished) << serial;
        const std::vector<std::string> paths = server.paths();
        // server.paths() keeps growing across runs, so only the paths added by this run are
        // compared.
        EXPECT_EQ(std::vector<std::string>(paths.begin() + std::ptrdiff_t(before), paths.end()), requests) << serial;
        before = paths.size();
    }
}

} // namespace
