/*
 * Drives the update download worker, UpdateDownloadProc, against local HTTP servers and checks
 * what it reports through a DownloadSink: the percents, the speed and size texts, the single
 * error, the DownloadEnd, the Range header of each request and which files stay on disk. The
 * table-driven DownloadTest serves a fixed 50152-byte body, and each Case describes how the server
 * answers and what the manifest claims through Describe. ProxyDownloadTest and DownloadEnding
 * cover proxies, refused connections, stalls and short bodies. The last tests cover the scheme
 * check, the job's accepts hook and UpdateDownloadRunner, whose signals must reach the UI thread
 * queued and in order.
 */
#include "update/download/updatedownload.h"

#include "support/connectproxy.h"
#include "support/localserver.h"
#include "support/tempenv.h"
#include "support/testbytes.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QProcess>
#include <QEventLoop>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sys/resource.h>
#include <thread>

using namespace kestro;
using kestro::test::IgnoreRange;
using kestro::test::SendChunked;
using kestro::test::SendThenDrop;
using kestro::test::SendWhole;
using kestro::test::TestBytes;

namespace {

// One read's worth of bytes; the expected percents and Range offsets in the cases are multiples of
// it.
constexpr std::size_t kRead = 16384;

// What the signed manifest says of the file: the right size and hash, another file's hash,
// a malformed hash, or a size below the file's.
enum class Expect { Right, OtherHash, Malformed, Shorter };

// Fills in only the manifest fields, exesize and exesha256, so the same served body can be made to
// match or fail each check.
void Describe(DownloadJob &job, const std::string &body, Expect expect)
{
    // Hashing the body plus one byte gives a well-formed SHA-256 that cannot match the served
    // bytes.
    const std::string hashed = expect == Expect::OtherHash ? body + "x" : body;
    // Shorter gives 50152 - 1000 = 49152, exactly three reads, which is below what the server
    // sends.
    job.exesize = expect == Expect::Shorter ? body.size() - 1000 : body.size();
    job.exesha256 = QString::fromLatin1(
        QCryptographicHash::hash(QByteArray::fromStdString(hashed), QCryptographicHash::Sha256).toHex());
    // The hex from toHex is lower case, so upper-casing it keeps the same digits but in a form the
    // cases expect to be rejected with no request made.
    if (expect == Expect::Malformed)
        job.exesha256 = job.exesha256.toUpper();
}

using CaseHandler = std::function<void(int index, const httplib::Request &, httplib::Response &)>;

// /rover.exe through the handler of a case, given the number of the request; /moved
// redirects there. A request for /rover.exe without the worker's headers is unexpected.
void Serve(test::LocalServer &server, CaseHandler handler)
{
    // The redirect is registered before the handler so that the AfterARedirect case reaches the
    // same handler.
    server.redirect("/moved", "/rover.exe");
    // A /rover.exe request missing any of these headers lands in server.unexpected(), which the
    // Reports test requires to be empty.
    server.requireHeaders(
        "/rover.exe", {{"User-Agent", "GameKestroDownload"}, {"Cache-Control", "no-cache"}, {"Pragma", "no-cache"}});
    server.handle("/rover.exe", [&server, handler](const httplib::Request &req, httplib::Response &res) {
        // The index is the count of recorded requests minus one, so it assumes the current request
        // is already recorded; handlers use it to answer the first request differently from the
        // retries.
        handler(static_cast<int>(server.requests().size()) - 1, req, res);
    });
}

QString RoverUrl(const test::LocalServer &server, const char *path = "/rover.exe")
{
    // The query is part of the requested URL, while the server matches on the path alone.
    return server.url(std::string(path) + "?rand=42");
}

// Linux only: it walks the symlinks in /proc/self/fd and compares each target with the canonical
// path, so a leftover open handle on the finished file is detected.
bool OpenInThisProcess(const QString &path)
{
    const std::filesystem::path target = std::filesystem::weakly_canonical(path.toStdString());
    for (const auto &fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        // The error_code overload is used because descriptors can close during the walk; a failed
        // read gives an empty path, which never equals the target.
        if (std::filesystem::read_symlink(fd.path(), ec) == target)
            return true;
    }
    return false;
}

const std::string &Body()
{
    // Built once and shared by every server, handler and comparison, so all of them see the same
    // bytes.
    static const std::string body = TestBytes(3 * kRead + 1000).toStdString(); // 50152 bytes: four reads
    return body;
}

// Fresh means no file at the destination, Stale means an old file must be replaced, and UnderAFile
// means the destination's parent is a regular file, so nothing can be created there.
enum class Dest { Fresh, Stale, UnderAFile };

// One row of the table: how the server answers and what the manifest says, followed by every
// observable the Reports test compares.
struct Case {
    const char *name;
    CaseHandler handler;
    Expect expect = Expect::Right;
    Dest dest = Dest::Stale;
    const char *path = "/rover.exe";
    // RLIM_INFINITY leaves the process limit untouched; any other value is applied only while the
    // worker runs.
    rlim_t fileSizeLimit = RLIM_INFINITY;
    // The size cap handed to the job; a case lowers it to test refusals by size before any
    // request.
    std::uint64_t maxBytes = kMaxExecutableBytes;

    std::vector<std::int32_t> percents{};
    std::vector<std::string> ranges{}; // the Range header of each request, "" for none
    DownloadEnd end = DownloadEnd::Finished;
    std::optional<DownloadError> error{};
    // True means the destination must end up holding exactly Body(); false means it must not exist
    // at all.
    bool fileKept = false;
    // No case in this table clears it, so every report is expected to carry a non-empty size text.
    bool sizeShown = true;
};

// What Run gathered from the sink; wholeAndClosedAtHundred is captured at the moment of the 100
// report, not afterwards.
struct Result {
    std::vector<DownloadProgress> reports;
    std::vector<DownloadError> errors;
    DownloadEnd end = DownloadEnd::Finished;
    bool wholeAndClosedAtHundred = false;
};

// Lowers the largest file this process may write, as a full disk would stop it.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit)
    {
        // The current limits are saved even when nothing is lowered, but the destructor restores
        // them only when m_active is set.
        getrlimit(RLIMIT_FSIZE, &m_saved);
        if (limit == RLIM_INFINITY)
            return;
        m_active = true;
        // Without ignoring SIGXFSZ, a write past the limit would kill the test process instead of
        // failing with an error the worker can report.
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN); // a failed write, not a killed process
        rlimit lowered = m_saved;
        lowered.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit()
    {
        // The signal handler and limit are restored only if the constructor changed them.
        if (!m_active)
            return;
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_saved{};
    bool m_active = false;
    void (*m_oldHandler)(int) = nullptr;
};

// env is declared before dest, so it exists when dest's initializer calls env.path; reordering the
// members would break that.
class DownloadTest : public testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        // Both spellings are set because tools differ on which one they read, and this keeps the
        // loopback server off any proxy in the environment.
        env.set("no_proxy", "127.0.0.1");
        env.set("NO_PROXY", "127.0.0.1");
    }

    // Builds the job and prepares the destination the case asks for; it must run before Run, since
    // the stale file or blocker has to exist first.
    DownloadJob Job(const test::LocalServer &server, const Case &c)
    {
        DownloadJob job;
        job.url = RoverUrl(server, c.path);
        job.filePath = dest;
        // The blocker is placed beside the destination's folder, not in it, so the empty-folder
        // check in Reports still holds.
        if (c.dest == Dest::UnderAFile) {
            TempEnv::WriteFile(env.path("blocker"), "a file, not a folder");
            job.filePath = env.path("blocker/rover.exe");
        } else if (c.dest == Dest::Stale) {
            TempEnv::WriteFile(dest, "left by an earlier start");
        }
        job.maxBytes = c.maxBytes;
        Describe(job, Body(), c.expect);
        return job;
    }

    // Collects every report and error; the progress callback also checks ordering rules the table
    // cannot express.
    Result Run(const DownloadJob &job, rlim_t fileSizeLimit)
    {
        Result result;
        DownloadSink sink;
        sink.progress = [&](const DownloadProgress &report) {
            EXPECT_TRUE(result.errors.empty()) << "nothing is reported after an error";
            // At 100 the file must already be the complete body at its final path and closed, so a
            // reader acting on the 100 report sees the finished file.
            if (report.percent == 100)
                result.wholeAndClosedAtHundred = TempEnv::ReadFile(job.filePath) == QByteArray::fromStdString(Body()) &&
                                                 !OpenInThisProcess(job.filePath);
            if (!result.reports.empty()) {
                EXPECT_NE(result.reports.back().percent, 100) << "nothing is reported after 100";
            }
            result.reports.push_back(report);
        };
        sink.error = [&](DownloadError error) { result.errors.push_back(error); };
        // Scoped to the call, so only the worker's writes are limited; in DiskFull 16384 and 32768
        // bytes fit under 40000, and the third read fails, giving {32, 65}.
        FileSizeLimit limit(fileSizeLimit);
        result.end = UpdateDownloadProc(job, sink);
        return result;
    }

    TempEnv env;
    // The destination lies two folders deep, so the Reports test creates its parent folder first.
    QString dest = env.path(".local/share/rover-new.exe");
};

TEST_P(DownloadTest, Reports)
{
    const Case &c = GetParam();
    // The folder must exist before Job writes a stale file into it and before the worker creates
    // its temporary file there.
    QDir().mkpath(QFileInfo(dest).absolutePath());
    test::LocalServer server;
    Serve(server, c.handler);
    const DownloadJob job = Job(server, c);
    const Result result = Run(job, c.fileSizeLimit);

    std::vector<std::int32_t> percents;
    for (const DownloadProgress &report : result.reports)
        percents.push_back(report.percent);
    EXPECT_EQ(percents, c.percents);
    if (!result.reports.empty()) {
        // Worked out: 16384 / 1024 = 16.0 KB, and over 0.01 s that is 1600.0 KB/S.
        EXPECT_EQ(result.reports.front().speedText, "1600.0 KB/S"); // 16384 bytes over the first 10 ms
    }
    for (const DownloadProgress &report : result.reports)
        EXPECT_EQ(report.sizeText.isEmpty(), !c.sizeShown) << report.sizeText.toStdString();
    if (!percents.empty() && percents.back() == 100) {
        // 50152 / 1024 = 48.98, which is shown as 49.0 on both sides.
        EXPECT_EQ(result.reports.back().sizeText, "49.0 KB / 49.0 KB");
        EXPECT_TRUE(result.wholeAndClosedAtHundred);
    }

    // Only /rover.exe is counted, so the /moved hop in AfterARedirect adds no entry; a missing
    // Range header reads as "".
    std::vector<std::string> ranges;
    for (const auto &seen : server.requests())
        if (seen.path == "/rover.exe")
            ranges.push_back(seen.header("Range"));
    EXPECT_EQ(ranges, c.ranges);
    EXPECT_TRUE(server.unexpected().empty());

    EXPECT_EQ(result.end, c.end);
    EXPECT_EQ(result.errors.size(), c.error ? 1u : 0u);
    if (c.error && !result.errors.empty()) {
        EXPECT_EQ(result.errors.front(), *c.error);
    }

    // Checked at job.filePath, so for UnderAFile it is the unreachable path under the blocker that
    // must not exist.
    if (c.fileKept) {
        EXPECT_EQ(TempEnv::ReadFile(job.filePath), QByteArray::fromStdString(Body()));
    } else {
        EXPECT_FALSE(QFileInfo::exists(job.filePath)) << "no unchecked file is left behind";
    }
    EXPECT_TRUE(QFileInfo(env.path("blocker")).isFile() || c.dest != Dest::UnderAFile);
    // The bytes went through a temporary file of their own; none stays behind.
    EXPECT_EQ(QDir(QFileInfo(dest).absolutePath()).entryList(QDir::Files | QDir::Hidden),
              c.fileKept ? QStringList{QFileInfo(dest).fileName()} : QStringList{})
        << c.name;
}

// No Range header on the first request.
const std::string kFirst = "";
// The resume offset is 16384, not the 20000 bytes the server sent before dropping, so only a whole
// read counts as kept.
const std::string kResume = "bytes=16384-";

// Percents are floor(bytes / exesize * 100): 16384, 32768 and 49152 of 50152 give 32, 65 and 98,
// and 100 appears only once the file passed its checks.
const Case kCases[] = {
    {.name = "WithLength",
     .handler = [](int, const auto &, auto &res) { SendWhole(Body(), res); },
     .percents = {32, 65, 98, 100},
     .ranges = {kFirst},
     .fileKept = true},
    {.name = "IntoAFreshFile",
     .handler = [](int, const auto &, auto &res) { SendWhole(Body(), res); },
     .dest = Dest::Fresh,
     .percents = {32, 65, 98, 100},
     .ranges = {kFirst},
     .fileKept = true},
    {.name = "AfterARedirect",
     .handler = [](int, const auto &, auto &res) { SendWhole(Body(), res); },
     .path = "/moved",
     .percents = {32, 65, 98, 100},
     .ranges = {kFirst},
     .fileKept = true},
    // No length announced: the signed exesize stands in, and the whole, checked body reaches 100.
    {.name = "WithoutLength",
     .handler = [](int, const auto &, auto &res) { SendChunked(Body(), res); },
     .percents = {32, 65, 98, 100},
     .ranges = {kFirst},
     .fileKept = true},
    {.name = "DroppedThenResumed",
     .handler =
         [](int i, const auto &, auto &res) {
             // The first request ends after 20000 bytes; the retry asks from 16384 and the
             // honoured range sends the tail from there.
             if (i == 0)
                 SendThenDrop(Body(), 20000, res);
             else
                 SendWhole(Body(), res); // 206 with the tail
         },
     .percents = {32, 65, 98, 100},
     .ranges = {kFirst, kResume},
     .fileKept = true},
    {.name = "DroppedThenWholeAgain",
     .handler =
         [](int i, const auto &req, auto &res) {
             // When the retry ignores the range and the whole body comes back, the case expects
             // the count to restart at zero, so 32 is reported twice.
             if (i == 0)
                 return SendThenDrop(Body(), 20000, res);
             IgnoreRange(req);
             SendWhole(Body(), res);
         },
     .percents = {32, 32, 65, 98, 100},
     .ranges = {kFirst, kResume},
     .fileKept = true},
    {.name = "DroppedThenWholeWithoutLength",
     .handler =
         [](int i, const auto &req, auto &res) {
             if (i == 0)
                 return SendThenDrop(Body(), 20000, res);
             IgnoreRange(req);
             SendChunked(Body(), res);
         },
     .percents = {32, 32, 65, 98, 100},
     .ranges = {kFirst, kResume},
     .fileKept = true},
    {.name = "DroppedTwiceWithProgressBetween",
     .handler =
         [](int i, const auto &, auto &res) {
             // The second request starts at 16384 and makes one more whole read before the drop,
             // so the third asks from 32768 and the percents repeat none.
             if (i == 0)
                 SendThenDrop(Body(), 20000, res);
             else if (i == 1)
                 SendThenDrop(Body(), 20000, res); // 16384 bytes arrive before the drop
             else
                 SendWhole(Body(), res);
         },
     .percents = {32, 65, 98, 100},
     .ranges = {kFirst, kResume, "bytes=32768-"},
     .fileKept = true},
    {.name = "TwoFailedReadsInARow",
     .handler = [](int i, const auto &, auto &res) { SendThenDrop(Body(), i == 0 ? 20000 : 100, res); },
     .percents = {32},
     .ranges = {kFirst, kResume},
     .end = DownloadEnd::Failed,
     .error = DownloadError::NetworkBusy},
    {.name = "BrokenOffAtTheSamePlaceEveryTime",
     .handler =
         [](int, const auto &req, auto &res) {
             // Every attempt restarts from zero and breaks at the same point; the second attempt
             // only reaches 32 again, and the case expects the worker to give up with NetworkBusy.
             IgnoreRange(req);
             SendThenDrop(Body(), 20000, res);
         },
     .percents = {32, 32},
     .ranges = {kFirst, kResume},
     .end = DownloadEnd::Failed,
     .error = DownloadError::NetworkBusy},
    {.name = "RetryRefused",
     .handler =
         [](int i, const auto &req, auto &res) {
             // One retry is refused; the case expects NetworkBusy with no further request.
             if (i == 0)
                 return SendThenDrop(Body(), 20000, res);
             IgnoreRange(req); // a busy server answers 503 whatever was asked
             res.status = 503;
             res.set_content("busy", "text/plain");
         },
     .percents = {32},
     .ranges = {kFirst, kResume},
     .end = DownloadEnd::Failed,
     .error = DownloadError::NetworkBusy},
    {.name = "NotFound",
     .handler =
         [](int, const auto &, auto &res) {
             // The 40000-byte error body must not be counted as the file: no percents, and the 404
             // maps to UpdateFailed.
             res.status = 404;
             res.set_content(std::string(40000, 'x'), "text/html");
         },
     .ranges = {kFirst},
     .end = DownloadEnd::Failed,
     .error = DownloadError::UpdateFailed},
    {.name = "ServerError",
     .handler =
         [](int, const auto &, auto &res) {
             // Unlike the 404, a 500 is expected to map to NetworkBusy.
             res.status = 500;
             res.set_content("oops", "text/plain");
         },
     .ranges = {kFirst},
     .end = DownloadEnd::Failed,
     .error = DownloadError::NetworkBusy},
    {.name = "OtherHash",
     .handler = [](int, const auto &, auto &res) { SendWhole(Body(), res); },
     .expect = Expect::OtherHash,
     .percents = {32, 65, 98},
     .ranges = {kFirst},
     .end = DownloadEnd::Failed,
     .error = DownloadError::UpdateFailed},
    {.name = "DroppedThenResumedIntoOtherHash",
     .handler =
         [](int i, const auto &, auto &res) {
             if (i == 0)
                 SendThenDrop(Body(), 20000, res);
             else
                 SendWhole(Body(), res);
         },
     .expect = Expect::OtherHash,
     .percents = {32, 65, 98},
     .ranges = {kFirst, kResume},
     .end = DownloadEnd::Failed,
     .error = DownloadError::UpdateFailed},
    {.name = "MalformedHash",
     .handler = [](int, const auto &, auto &res) { SendWhole(Body(), res); },
     .expect = Expect::Malformed,
     .end = DownloadEnd::Failed,
     .error = DownloadError::UpdateFailed},
    // The server announces more than exesize: refused before a byte is written.
    {.name = "LongerThanExesize",
     .handler = [](int, const auto &, auto &res) { SendWhole(Body(), res); },
     .expect = Expect::Shorter,
     .ranges = {kFirst},
     .end = DownloadEnd::Failed,
     .error = DownloadError::UpdateFailed},
    // No length announced: the reads stop where exesize ends, and those bytes are not the file.
    {.name = "LongerThanExesizeWithoutLength",
     .handler = [](int, const auto &, auto &res) { SendChunked(Body(), res); },
     .expect = Expect::Shorter,
     .percents = {33, 66},
     .ranges = {kFirst},
     .end = DownloadEnd::Failed,
     .error = DownloadError::UpdateFailed},
    {.name = "FileCannotBeCreated",
     .handler = [](int, const auto &, auto &res) { SendWhole(Body(), res); },
     .dest = Dest::UnderAFile,
     .ranges = {kFirst},
     .end = DownloadEnd::Failed,
     .error = DownloadError::UpdateFailed},
    // The compiled cap bounds exesize: a manifest that names a larger file is refused before
    // anything is asked for, whether or not the server would announce the length.
    {.name = "AnnouncedLengthOverTheCap",
     .handler = [](int, const auto &, auto &res) { SendWhole(Body(), res); },
     .maxBytes = 40000,
     .end = DownloadEnd::Failed,
     .error = DownloadError::UpdateFailed},
    {.name = "UnannouncedLengthOverTheCap",
     .handler = [](int, const auto &, auto &res) { SendChunked(Body(), res); },
     .maxBytes = 40000,
     .end = DownloadEnd::Failed,
     .error = DownloadError::UpdateFailed},
    // Exactly at the cap: taken.
    {.name = "ExesizeAtTheCap",
     .handler = [](int, const auto &, auto &res) { SendWhole(Body(), res); },
     .maxBytes = 3 * kRead + 1000,
     .percents = {32, 65, 98, 100},
     .ranges = {kFirst},
     .fileKept = true},
    {.name = "DiskFull",
     .handler = [](int, const auto &, auto &res) { SendWhole(Body(), res); },
     .fileSizeLimit = 40000,
     .percents = {32, 65},
     .ranges = {kFirst},
     .end = DownloadEnd::Failed,
     .error = DownloadError::UpdateFailed},
};

// The case name doubles as the test name, so each name must be unique and a valid identifier.
INSTANTIATE_TEST_SUITE_P(Download, DownloadTest, testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Through a proxy ---------------------------------------------------------------------

// A self-signed certificate for 127.0.0.1, made with the openssl tool.
bool MakeCertificate(const QString &cert, const QString &key)
{
    QProcess openssl;
    openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days",
                              "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    // It waits up to 60 s, and any non-zero exit counts as failure, so the caller's ASSERT stops
    // the case.
    return openssl.waitForFinished(60000) && openssl.exitCode() == 0;
}

// exitCode is the DownloadEnd the worker must return; percents is the full expected report list.
struct ProxyCase {
    const char *name;
    bool https;
    int status;
    std::vector<std::int32_t> percents;
    DownloadEnd exitCode;
};

class ProxyDownloadTest : public testing::TestWithParam<ProxyCase> {};

// The proxy's own answer to CONNECT is not the server's: the status and the length of the
// real response decide, so a 404 behind the proxy is refused and a whole file reaches 100.
TEST_P(ProxyDownloadTest, StatusAndLengthAreTheServers)
{
    const ProxyCase &c = GetParam();
    TempEnv env;
    // The proxy records the first line of each request it receives, which is how the test shows
    // the download went through it.
    ConnectProxy proxy;
    ASSERT_TRUE(proxy.ok());
    // no_proxy is cleared so loopback traffic is not exempted from the proxy set just below.
    env.unset("no_proxy");
    env.unset("NO_PROXY");
    env.set("http_proxy", proxy.url().toUtf8());
    env.set("https_proxy", proxy.url().toUtf8());

    const QString cert = env.path("cert.pem"), key = env.path("key.pem");
    // SSLServer derives from httplib::Server, so one pointer serves both schemes.
    std::unique_ptr<httplib::Server> server;
    if (c.https) {
        ASSERT_TRUE(MakeCertificate(cert, key));
        server = std::make_unique<httplib::SSLServer>(cert.toUtf8().constData(), key.toUtf8().constData());
    } else {
        server = std::make_unique<httplib::Server>();
    }
    server->Get("/rover.exe", [&](const httplib::Request &, httplib::Response &res) {
        if (c.status == 200)
            return SendWhole(Body(), res);
        res.status = c.status;
        res.set_content(std::string(40000, 'x'), "text/html");
    });
    // Binding before listening on a thread lets the port be known before the URL is built.
    const int port = server->bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server->listen_after_bind(); });
    // Spinning until is_running avoids a connection attempt racing the listener's start.
    while (!server->is_running())
        std::this_thread::yield();

    DownloadJob job;
    job.url = QString("%1://127.0.0.1:%2/rover.exe?rand=7").arg(c.https ? "https" : "http").arg(port);
    job.filePath = env.path("rover.exe");
    // For HTTPS the self-signed certificate is the CA the worker must trust; for plain HTTP the
    // field stays empty.
    job.caFile = c.https ? cert : QString();
    Describe(job, Body(), Expect::Right);
    // The job took the proxy when it was made; the worker never reads the environment, which
    // another thread may be changing meanwhile.
    env.unset("http_proxy");
    env.unset("https_proxy");
    std::vector<std::int32_t> percents;
    DownloadSink sink{[&](const DownloadProgress &report) { percents.push_back(report.percent); }, {}};
    const DownloadEnd code = UpdateDownloadProc(job, sink);
    // The server is stopped and its thread joined before the assertions, so a failing EXPECT
    // cannot leave the listener running.
    server->stop();
    serving.join();

    EXPECT_EQ(percents, c.percents);
    EXPECT_EQ(code, c.exitCode);
    EXPECT_EQ(QFileInfo::exists(job.filePath), c.exitCode == DownloadEnd::Finished);
    const std::vector<std::string> seen = proxy.requests();
    ASSERT_FALSE(seen.empty()) << "the download went through the proxy";
    // Through an HTTPS proxy the first request is a CONNECT tunnel to host:port; through an HTTP
    // proxy it is a GET carrying the absolute URL.
    const std::string expected = c.https ? QString("CONNECT 127.0.0.1:%1 ").arg(port).toStdString()
                                         : QString("GET http://127.0.0.1:%1/rover.exe").arg(port).toStdString();
    // rfind at position 0 acts as a starts-with check on the recorded request line.
    EXPECT_EQ(seen.front().rfind(expected, 0), 0u) << seen.front();
}

// Each scheme is run once with the whole file and once with a 404 behind the proxy.
INSTANTIATE_TEST_SUITE_P(Download, ProxyDownloadTest,
                         testing::Values(ProxyCase{"HttpsWhole", true, 200, {32, 65, 98, 100}, DownloadEnd::Finished},
                                         ProxyCase{"HttpsNotFound", true, 404, {}, DownloadEnd::Failed},
                                         ProxyCase{"PlainWhole", false, 200, {32, 65, 98, 100}, DownloadEnd::Finished},
                                         ProxyCase{"PlainNotFound", false, 404, {}, DownloadEnd::Failed}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Every ending but 100 is said --------------------------------------------------------

// Released at the end of a case: a server that holds its answer lets go then.
std::atomic<bool> g_released{false};

// The first read's worth, then nothing more (the range asked for included), until released.
void SendThenHold(httplib::Response &res)
{
    // The announced length is the whole body, so only the stall, not a short length, can end the
    // download.
    res.set_content_provider(Body().size(), "application/octet-stream",
                             [](std::size_t offset, std::size_t, httplib::DataSink &sink) {
                                 if (offset < kRead)
                                     return sink.write(Body().data() + offset, kRead - offset);
                                 // It polls every 20 ms and quits when released or when the client
                                 // has gone, so the server thread can stop once the case ends.
                                 while (!g_released && sink.is_writable())
                                     std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                 // Returning false aborts the response instead of completing it.
                                 return false;
                             });
}

// The first read's worth, then a byte now and then: far below any real link's rate.
void SendThenTrickle(httplib::Response &res)
{
    res.set_content_provider(Body().size(), "application/octet-stream",
                             [](std::size_t offset, std::size_t, httplib::DataSink &sink) {
                                 if (offset < kRead)
                                     return sink.write(Body().data() + offset, kRead - offset);
                                 // About ten bytes a second, which keeps the connection alive
                                 // while making almost no progress.
                                 std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                 // Once released the provider stops writing and aborts the
                                 // response.
                                 return !g_released && sink.write(Body().data() + offset, 1);
                             });
}

struct EndingCase {
    const char *name;
    // How the server answers; unset: nothing listens on the port.
    std::function<void(const httplib::Request &, httplib::Response &)> handler{};
    // Changing exesize alone leaves the served body and its hash untouched.
    std::uint64_t exesize = 3 * kRead + 1000; // what the manifest says; the body is 50152 bytes
    std::vector<std::int32_t> percents{};
    std::optional<DownloadError> error{};     // none: it ends with 100
};

// Each case must end either with one error and no file, or with 100 and the file.
const EndingCase kEndings[] = {
    {.name = "Refused", .error = DownloadError::NetworkBusy},
    {.name = "NotFound",
     .handler =
         [](const auto &, auto &res) {
             res.status = 404;
             res.set_content("gone", "text/plain");
         },
     .error = DownloadError::UpdateFailed},
    {.name = "Unavailable",
     .handler =
         [](const auto &, auto &res) {
             res.status = 503;
             res.set_content("busy", "text/plain");
         },
     .error = DownloadError::NetworkBusy},
    // A chunked body that ends cleanly before exesize: the server has another file.
    {.name = "ShortChunkedBody",
     .handler = [](const auto &, auto &res) { SendChunked(Body(), res); },
     .exesize = 3 * kRead + 2000,
     .percents = {32, 64, 96, 98},
     .error = DownloadError::UpdateFailed},
    // An announced length below exesize: not the file either, refused before a byte.
    {.name = "ShortAnnouncedBody",
     .handler = [](const auto &, auto &res) { SendWhole(Body(), res); },
     .exesize = 3 * kRead + 2000,
     .error = DownloadError::UpdateFailed},
    {.name = "ChunkedComplete",
     .handler = [](const auto &, auto &res) { SendChunked(Body(), res); },
     .percents = {32, 65, 98, 100}},
    // Nothing more after the first read, on the first request and on its retry.
    {.name = "Stalled",
     .handler = [](const auto &, auto &res) { SendThenHold(res); },
     .percents = {32},
     .error = DownloadError::NetworkBusy},
    {.name = "Trickling",
     .handler = [](const auto &, auto &res) { SendThenTrickle(res); },
     .percents = {32},
     .error = DownloadError::NetworkBusy},
};

class DownloadEnding : public testing::TestWithParam<EndingCase> {};

TEST_P(DownloadEnding, EndsWithOneErrorOrWith100)
{
    const EndingCase &c = GetParam();
    TempEnv env;
    env.set("no_proxy", "127.0.0.1");
    // Reset for each case because g_released is shared by every case in the process.
    g_released = false;
    std::optional<test::LocalServer> server;
    DownloadJob job;
    if (c.handler) {
        server.emplace();
        server->handle("/rover.exe", c.handler);
        job.url = RoverUrl(*server);
    } else {
        // Nothing listens on DeadPort, so the connection is refused before any HTTP exchange.
        job.url = QString("http://127.0.0.1:%1/rover.exe").arg(test::DeadPort());
    }
    job.filePath = env.path("rover.exe");
    Describe(job, Body(), Expect::Right);
    job.exesize = c.exesize;
    // With one second, Stalled and Trickling end quickly; neither case ever receives enough data
    // to finish.
    job.stallSeconds = 1; // the product waits 30 s; the rule is the same
    std::vector<std::int32_t> percents;
    std::vector<DownloadError> errors;
    DownloadSink sink{[&](const DownloadProgress &report) {
                          percents.push_back(report.percent);
                          EXPECT_FALSE(report.sizeText.isEmpty()) << "sizes against exesize at least";
                      },
                      [&](DownloadError error) { errors.push_back(error); }};
    const DownloadEnd end = UpdateDownloadProc(job, sink);
    // Set before the server goes out of scope, so providers still holding or trickling return and
    // the server can shut down.
    g_released = true;

    EXPECT_EQ(percents, c.percents);
    EXPECT_EQ(end, c.error ? DownloadEnd::Failed : DownloadEnd::Finished);
    EXPECT_EQ(errors, c.error ? std::vector<DownloadError>{*c.error} : std::vector<DownloadError>{});
    EXPECT_EQ(QFileInfo::exists(job.filePath), !c.error);
    // Counts every entry, hidden ones included, whose name contains "rover": a failure must leave
    // none, and success only the destination.
    EXPECT_EQ(QDir(env.path("")).entryList(QDir::Files | QDir::Hidden).filter("rover").size(), c.error ? 0 : 1)
        << "no temporary file stays";
}

INSTANTIATE_TEST_SUITE_P(Download, DownloadEnding, testing::ValuesIn(kEndings),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Download, OnlyWebAddressesAreFetched)
{
    TempEnv env;
    TempEnv::WriteFile(env.path("secret.txt"), "local file");
    DownloadJob job;
    job.url = "file://" + env.path("secret.txt");
    job.filePath = env.path("rover.exe");
    // The hash is of the local file's contents, so a fetch would pass the SHA-256 check if the
    // scheme were allowed.
    Describe(job, "local file", Expect::Right);
    int reports = 0;
    std::vector<DownloadError> errors;
    DownloadSink sink{[&](const DownloadProgress &) { ++reports; }, [&](DownloadError e) { errors.push_back(e); }};
    EXPECT_EQ(UpdateDownloadProc(job, sink), DownloadEnd::Failed);
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(errors, std::vector<DownloadError>{DownloadError::UpdateFailed});
    EXPECT_FALSE(QFileInfo::exists(job.filePath));
}

// The job's further check runs after the size and SHA-256 passed, on the whole, closed file
// under its temporary name beside the destination; a refusal leaves nothing behind.
TEST(Download, AFurtherCheckSeesTheWholeFileAndCanRefuseIt)
{
    // Each pass gets its own environment and server, so the accepting and refusing runs cannot see
    // each other's files or requests.
    for (const bool accept : {true, false}) {
        TempEnv env;
        env.set("no_proxy", "127.0.0.1");
        test::LocalServer server;
        Serve(server, [](int, const auto &, auto &res) { SendWhole(Body(), res); });
        DownloadJob job;
        job.url = RoverUrl(server);
        job.filePath = env.path("rover.exe");
        Describe(job, Body(), Expect::Right);
        QString checked;
        QByteArray seen;
        // It runs inside the worker; it records the path and the file's bytes so the test can
        // check them after the call.
        job.accepts = [&](const QString &path) {
            checked = path;
            seen = TempEnv::ReadFile(path);
            return accept;
        };
        std::vector<DownloadError> errors;
        DownloadSink sink{{}, [&](DownloadError error) { errors.push_back(error); }};
        EXPECT_EQ(UpdateDownloadProc(job, sink), accept ? DownloadEnd::Finished : DownloadEnd::Failed);
        EXPECT_EQ(seen, QByteArray::fromStdString(Body()));
        // The path checked must differ from the destination yet share its folder.
        EXPECT_NE(checked, job.filePath);
        EXPECT_EQ(QFileInfo(checked).absolutePath(), QFileInfo(job.filePath).absolutePath());
        EXPECT_EQ(QFileInfo::exists(job.filePath), accept);
        EXPECT_FALSE(QFileInfo::exists(checked));
        EXPECT_EQ(errors, accept ? std::vector<DownloadError>{} : std::vector<DownloadError>{DownloadError::UpdateFailed});
    }
}

// The runner: signals reach an object of the UI thread queued, in order, records by value.
class RunnerTest : public testing::TestWithParam<Expect> {};

TEST_P(RunnerTest, SignalsArriveOnTheUiThreadInOrder)
{
    TempEnv env;
    env.set("no_proxy", "127.0.0.1");
    test::LocalServer server;
    Serve(server, [](int, const auto &, auto &res) { SendWhole(Body(), res); });
    DownloadJob job;
    job.url = RoverUrl(server);
    job.filePath = env.path("rover.exe");
    Describe(job, Body(), GetParam());

    std::vector<std::string> events;
    bool offThread = false;
    QEventLoop loop;
    QObject receiver;
    auto runner = std::make_unique<UpdateDownloadRunner>();
    // The flag is set if any slot runs on a thread other than the application's main thread.
    const auto onUiThread = [&] { offThread |= QThread::currentThread() != qApp->thread(); };
    // With the receiver living on the main thread as context, each slot runs there even when the
    // signal is emitted from another thread.
    QObject::connect(runner.get(), &UpdateDownloadRunner::progress, &receiver, [&](DownloadProgress report) {
        onUiThread();
        events.push_back(std::to_string(report.percent));
    });
    QObject::connect(runner.get(), &UpdateDownloadRunner::error, &receiver, [&](DownloadError error) {
        onUiThread();
        events.push_back(error == DownloadError::UpdateFailed ? "update failed" : "network busy");
    });
    QObject::connect(runner.get(), &UpdateDownloadRunner::finished, &receiver, [&](DownloadEnd end) {
        onUiThread();
        events.push_back(end == DownloadEnd::Finished ? "finished" : "failed");
        loop.quit();
    });
    runner->start(job);
    // A second start on the same runner must not start a second download; the single recorded
    // request proves it.
    runner->start(job); // once only
    loop.exec();
    // The runner is destroyed only after finished was delivered, so its worker has already ended.
    runner.reset();

    const std::vector<std::string> expected =
        GetParam() == Expect::Right ? std::vector<std::string>{"32", "65", "98", "100", "finished"}
                                    : std::vector<std::string>{"32", "65", "98", "update failed", "failed"};
    EXPECT_EQ(events, expected);
    EXPECT_FALSE(offThread);
    // Exactly one request reached the server.
    EXPECT_EQ(server.requests().size(), 1u);
}

// Named by the parameter: Described for a matching manifest, OtherHash for a wrong hash.
INSTANTIATE_TEST_SUITE_P(Download, RunnerTest, testing::Values(Expect::Right, Expect::OtherHash),
                         [](const auto &info) { return info.param == Expect::Right ? "Described" : "OtherHash"; });

TEST(Download, DestroyingTheRunnerStopsTheWorker)
{
    TempEnv env;
    env.set("no_proxy", "127.0.0.1");
    std::mutex mutex;
    std::condition_variable cv;
    bool release = false;
    // The server sends one read's worth, then holds the rest until the test ends.
    test::LocalServer server;
    // This handler blocks on the condition variable instead of polling a flag; the mutex, cv and
    // release are declared before the server, so they outlive its threads.
    Serve(server, [&](int, const auto &, auto &res) {
        res.set_content_provider(Body().size(), "application/octet-stream",
                                 [&](std::size_t offset, std::size_t, httplib::DataSink &sink) {
                                     if (offset < kRead)
                                         return sink.write(Body().data(), kRead);
                                     std::unique_lock lock(mutex);
                                     // The server thread stays here until release is set after the
                                     // runner is destroyed, so the worker cannot finish the
                                     // download on its own.
                                     cv.wait(lock, [&] { return release; });
                                     return false;
                                 });
    });
    DownloadJob job;
    job.url = RoverUrl(server);
    job.filePath = env.path("rover.exe");
    Describe(job, Body(), Expect::Right);

    QEventLoop loop;
    QObject receiver;
    std::vector<DownloadEnd> ends;
    auto runner = std::make_unique<UpdateDownloadRunner>();
    // The loop stops at the first report, while the worker is waiting on the held response.
    QObject::connect(runner.get(), &UpdateDownloadRunner::progress, &receiver, [&] { loop.quit(); });
    QObject::connect(runner.get(), &UpdateDownloadRunner::finished, &receiver,
                     [&](DownloadEnd end) { ends.push_back(end); });
    runner->start(job);
    loop.exec();    // the first report is in; the worker now waits for the rest
    runner.reset(); // returns once the worker has ended
    EXPECT_FALSE(QFileInfo::exists(job.filePath));
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    cv.notify_all();
    // Delivers any finished signal that was queued before the runner was destroyed; an empty ends
    // is also accepted.
    QCoreApplication::processEvents();
    // Any end that did arrive must be Failed, since the download never completed.
    for (DownloadEnd end : ends)
        EXPECT_EQ(end, DownloadEnd::Failed);
}

} // namespace
