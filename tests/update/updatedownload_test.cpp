#include "update/updatedownload.h"

#include "support/tempenv.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace kestro;

namespace {

constexpr std::size_t kRead = 16384;

std::string Payload(std::size_t size)
{
    std::string bytes(size, '\0');
    std::uint32_t x = 2463534242u;
    for (char &c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return bytes;
}

// What the signed manifest says of the file: the right size and hash, another file's hash,
// a malformed hash, or a size below the file's.
enum class Expect { Right, OtherHash, Malformed, Shorter };

void Describe(DownloadJob &job, const std::string &body, Expect expect)
{
    const std::string hashed = expect == Expect::OtherHash ? body + "x" : body;
    job.exesize = expect == Expect::Shorter ? body.size() - 1000 : body.size();
    job.exesha256 = QString::fromLatin1(
        QCryptographicHash::hash(QByteArray::fromStdString(hashed), QCryptographicHash::Sha256).toHex());
    if (expect == Expect::Malformed)
        job.exesha256 = job.exesha256.toUpper();
}

// A real HTTP server on 127.0.0.1 that serves /rover.exe through the handler of a case and
// records every request. Requests for anything else, or without the worker's headers, are
// recorded as unexpected.
class TestServer {
public:
    using Handler = std::function<void(int index, const httplib::Request &, httplib::Response &)>;

    struct Seen {
        std::string path;
        std::string range;
    };

    explicit TestServer(Handler handler) : m_handler(std::move(handler))
    {
        m_server.Get(".*", [this](const httplib::Request &req, httplib::Response &res) {
            int index = 0;
            {
                std::lock_guard lock(m_mutex);
                index = static_cast<int>(m_seen.size());
                m_seen.push_back({req.path, req.get_header_value("Range")});
                if (req.path == "/moved")
                    return res.set_redirect("/rover.exe");
                if (req.path != "/rover.exe" || req.get_header_value("User-Agent") != "GameKestroDownload" ||
                    req.get_header_value("Cache-Control") != "no-cache" ||
                    req.get_header_value("Pragma") != "no-cache") {
                    m_unexpected.push_back(req.path);
                    res.status = 400;
                    return;
                }
            }
            m_handler(index, req, res);
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running())
            std::this_thread::yield();
    }
    ~TestServer()
    {
        m_server.stop();
        m_thread.join();
    }

    QString url(const char *path = "/rover.exe") const
    {
        return QString("http://127.0.0.1:%1%2?rand=42").arg(m_port).arg(path);
    }
    std::vector<Seen> seen() const
    {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }
    std::vector<std::string> unexpected() const
    {
        std::lock_guard lock(m_mutex);
        return m_unexpected;
    }

private:
    Handler m_handler;
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<Seen> m_seen;
    std::vector<std::string> m_unexpected;
};

// The body with a Content-Length; a Range request gets 206 and its tail.
void SendWhole(const std::string &body, httplib::Response &res)
{
    res.set_content_provider(body.size(), "application/octet-stream",
                             [&body](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
                                 return sink.write(body.data() + offset, std::min<std::size_t>(length, 4096));
                             });
}

// Like SendWhole, but the connection is dropped once `count` bytes of this response are out.
void SendThenDrop(const std::string &body, std::size_t count, httplib::Response &res)
{
    auto sent = std::make_shared<std::size_t>(0);
    res.set_content_provider(body.size(), "application/octet-stream",
                             [&body, count, sent](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
                                 if (*sent >= count)
                                     return false;
                                 const std::size_t n = std::min({length, std::size_t(4096), count - *sent});
                                 *sent += n;
                                 return sink.write(body.data() + offset, n);
                             });
}

// No Content-Length: chunked transfer.
void SendChunked(const std::string &body, httplib::Response &res)
{
    res.set_chunked_content_provider("application/octet-stream", [&body](std::size_t offset, httplib::DataSink &sink) {
        if (offset >= body.size()) {
            sink.done();
            return true;
        }
        return sink.write(body.data() + offset, std::min<std::size_t>(body.size() - offset, 4096));
    });
}

// A server that does not support ranges answers a Range request with the whole resource.
void IgnoreRange(const httplib::Request &req)
{
    const_cast<httplib::Request &>(req).ranges.clear();
}

bool OpenInThisProcess(const QString &path)
{
    const std::filesystem::path target = std::filesystem::weakly_canonical(path.toStdString());
    for (const auto &fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(fd.path(), ec) == target)
            return true;
    }
    return false;
}

const std::string &Body()
{
    static const std::string body = Payload(3 * kRead + 1000); // 50152 bytes: four reads
    return body;
}

enum class Dest { Fresh, Stale, UnderAFile };

struct Case {
    const char *name;
    std::function<void(int, const httplib::Request &, httplib::Response &)> handler;
    Expect expect = Expect::Right;
    Dest dest = Dest::Stale;
    const char *path = "/rover.exe";
    rlim_t fileSizeLimit = RLIM_INFINITY;

    std::vector<std::int32_t> percents{};
    std::vector<std::string> ranges{}; // the Range header of each request, "" for none
    std::uint32_t exitCode = 0;
    std::optional<DownloadMessage> message{};
    bool fileKept = false;
    bool sizeShown = true;
};

struct Result {
    std::vector<DownloadProgress> reports;
    std::vector<DownloadMessage> messages;
    std::uint32_t exitCode = 0;
    bool wholeAndClosedAtHundred = false;
};

// Lowers the largest file this process may write, as a full disk would stop it.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit)
    {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        if (limit == RLIM_INFINITY)
            return;
        m_active = true;
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN); // a failed write, not a killed process
        rlimit lowered = m_saved;
        lowered.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit()
    {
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

class DownloadTest : public testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        env.set("no_proxy", "127.0.0.1");
        env.set("NO_PROXY", "127.0.0.1");
    }

    DownloadJob Job(const TestServer &server, const Case &c)
    {
        DownloadJob job;
        job.url = server.url(c.path);
        job.filePath = dest;
        if (c.dest == Dest::UnderAFile) {
            TempEnv::WriteFile(env.path("blocker"), "a file, not a folder");
            job.filePath = env.path("blocker/rover.exe");
        } else if (c.dest == Dest::Stale) {
            TempEnv::WriteFile(dest, "left by an earlier start");
        }
        Describe(job, Body(), c.expect);
        return job;
    }

    Result Run(const DownloadJob &job, rlim_t fileSizeLimit)
    {
        Result result;
        DownloadSink sink;
        sink.progress = [&](const DownloadProgress &report) {
            EXPECT_TRUE(result.messages.empty()) << "nothing is reported after a message";
            if (report.percent == 100)
                result.wholeAndClosedAtHundred = TempEnv::ReadFile(job.filePath) == QByteArray::fromStdString(Body()) &&
                                                 !OpenInThisProcess(job.filePath);
            if (!result.reports.empty()) {
                EXPECT_NE(result.reports.back().percent, 100) << "nothing is reported after 100";
            }
            result.reports.push_back(report);
        };
        sink.message = [&](DownloadMessage text) { result.messages.push_back(text); };
        FileSizeLimit limit(fileSizeLimit);
        result.exitCode = UpdateDownloadProc(job, sink);
        return result;
    }

    TempEnv env;
    QString dest = env.path(".local/share/rover-new.exe");
};

TEST_P(DownloadTest, Reports)
{
    const Case &c = GetParam();
    QDir().mkpath(QFileInfo(dest).absolutePath());
    TestServer server(c.handler);
    const DownloadJob job = Job(server, c);
    const Result result = Run(job, c.fileSizeLimit);

    std::vector<std::int32_t> percents;
    for (const DownloadProgress &report : result.reports)
        percents.push_back(report.percent);
    EXPECT_EQ(percents, c.percents);
    if (!result.reports.empty()) {
        EXPECT_EQ(result.reports.front().speedText, "1600.0 KB/S"); // 16384 bytes over the first 10 ms
    }
    for (const DownloadProgress &report : result.reports)
        EXPECT_EQ(report.sizeText.isEmpty(), !c.sizeShown) << report.sizeText.toStdString();
    if (!percents.empty() && percents.back() == 100) {
        EXPECT_EQ(result.reports.back().sizeText, "49.0 KB / 49.0 KB");
        EXPECT_TRUE(result.wholeAndClosedAtHundred);
    }

    std::vector<std::string> ranges;
    for (const auto &seen : server.seen())
        if (seen.path == "/rover.exe")
            ranges.push_back(seen.range);
    EXPECT_EQ(ranges, c.ranges);
    EXPECT_TRUE(server.unexpected().empty());

    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.messages.size(), c.message ? 1u : 0u);
    if (c.message && !result.messages.empty()) {
        EXPECT_EQ(result.messages.front(), *c.message);
    }

    if (c.fileKept) {
        EXPECT_EQ(TempEnv::ReadFile(job.filePath), QByteArray::fromStdString(Body()));
    } else {
        EXPECT_FALSE(QFileInfo::exists(job.filePath)) << "no unchecked file is left behind";
    }
    EXPECT_TRUE(QFileInfo(env.path("blocker")).isFile() || c.dest != Dest::UnderAFile);
}

const std::string kFirst = "";
const std::string kResume = "bytes=16384-";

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
    {.name = "WithoutLength",
     .handler = [](int, const auto &, auto &res) { SendChunked(Body(), res); },
     .percents = {0, 0, 0, 0},
     .ranges = {kFirst},
     .sizeShown = false},
    {.name = "DroppedThenResumed",
     .handler =
         [](int i, const auto &, auto &res) {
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
     .exitCode = kDownloadFailed,
     .message = DownloadMessage::NetworkBusy},
    {.name = "BrokenOffAtTheSamePlaceEveryTime",
     .handler =
         [](int, const auto &req, auto &res) {
             IgnoreRange(req);
             SendThenDrop(Body(), 20000, res);
         },
     .percents = {32, 32},
     .ranges = {kFirst, kResume},
     .exitCode = kDownloadFailed,
     .message = DownloadMessage::NetworkBusy},
    {.name = "RetryRefused",
     .handler =
         [](int i, const auto &, auto &res) {
             if (i == 0)
                 return SendThenDrop(Body(), 20000, res);
             res.status = 503;
             res.set_content("busy", "text/plain");
         },
     .percents = {32},
     .ranges = {kFirst, kResume},
     .exitCode = kDownloadFailed},
    {.name = "NotFound",
     .handler =
         [](int, const auto &, auto &res) {
             res.status = 404;
             res.set_content(std::string(40000, 'x'), "text/html");
         },
     .ranges = {kFirst},
     .exitCode = kDownloadFailed},
    {.name = "ServerError",
     .handler =
         [](int, const auto &, auto &res) {
             res.status = 500;
             res.set_content("oops", "text/plain");
         },
     .ranges = {kFirst},
     .exitCode = kDownloadFailed},
    {.name = "OtherHash",
     .handler = [](int, const auto &, auto &res) { SendWhole(Body(), res); },
     .expect = Expect::OtherHash,
     .percents = {32, 65, 98},
     .ranges = {kFirst},
     .exitCode = kDownloadFailed,
     .message = DownloadMessage::UpdateFailed},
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
     .exitCode = kDownloadFailed,
     .message = DownloadMessage::UpdateFailed},
    {.name = "MalformedHash",
     .handler = [](int, const auto &, auto &res) { SendWhole(Body(), res); },
     .expect = Expect::Malformed,
     .exitCode = kDownloadFailed,
     .message = DownloadMessage::UpdateFailed},
    // The server announces more than exesize: refused before a byte is written.
    {.name = "LongerThanExesize",
     .handler = [](int, const auto &, auto &res) { SendWhole(Body(), res); },
     .expect = Expect::Shorter,
     .ranges = {kFirst},
     .exitCode = kDownloadFailed,
     .message = DownloadMessage::UpdateFailed},
    // No length announced: the reads stop where exesize ends.
    {.name = "LongerThanExesizeWithoutLength",
     .handler = [](int, const auto &, auto &res) { SendChunked(Body(), res); },
     .expect = Expect::Shorter,
     .percents = {0, 0, 0},
     .ranges = {kFirst},
     .exitCode = kDownloadFailed,
     .message = DownloadMessage::UpdateFailed,
     .sizeShown = false},
    {.name = "FileCannotBeCreated",
     .handler = [](int, const auto &, auto &res) { SendWhole(Body(), res); },
     .dest = Dest::UnderAFile,
     .ranges = {kFirst},
     .exitCode = kDownloadFailed,
     .message = DownloadMessage::UpdateFailed},
    {.name = "DiskFull",
     .handler = [](int, const auto &, auto &res) { SendWhole(Body(), res); },
     .fileSizeLimit = 40000,
     .percents = {32, 65},
     .ranges = {kFirst},
     .exitCode = kDownloadFailed,
     .message = DownloadMessage::UpdateFailed},
};

INSTANTIATE_TEST_SUITE_P(Download, DownloadTest, testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Download, DeadServerEndsSilently)
{
    TempEnv env;
    // A port that was free a moment ago and has no listener now: connections are refused.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr *>(&address), size), 0);
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr *>(&address), &size), 0);
    ::close(probe);
    const quint16 port = ntohs(address.sin_port);
    DownloadJob job;
    job.url = QString("http://127.0.0.1:%1/rover.exe").arg(port);
    job.filePath = env.path("rover.exe");
    Describe(job, Body(), Expect::Right);
    int calls = 0;
    DownloadSink sink{[&](const DownloadProgress &) { ++calls; }, [&](DownloadMessage) { ++calls; }};
    EXPECT_EQ(UpdateDownloadProc(job, sink), kDownloadFailed);
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(QFileInfo::exists(job.filePath));
}

TEST(Download, OnlyWebAddressesAreFetched)
{
    TempEnv env;
    TempEnv::WriteFile(env.path("secret.txt"), "local file");
    DownloadJob job;
    job.url = "file://" + env.path("secret.txt");
    job.filePath = env.path("rover.exe");
    Describe(job, "local file", Expect::Right);
    int reports = 0;
    DownloadSink sink{[&](const DownloadProgress &) { ++reports; }, {}};
    EXPECT_EQ(UpdateDownloadProc(job, sink), kDownloadFailed);
    EXPECT_EQ(reports, 0);
    EXPECT_FALSE(QFileInfo::exists(job.filePath));
}

// The runner: signals reach an object of the UI thread queued, in order, records by value.
class RunnerTest : public testing::TestWithParam<Expect> {};

TEST_P(RunnerTest, SignalsArriveOnTheUiThreadInOrder)
{
    TempEnv env;
    env.set("no_proxy", "127.0.0.1");
    TestServer server([](int, const auto &, auto &res) { SendWhole(Body(), res); });
    DownloadJob job;
    job.url = server.url();
    job.filePath = env.path("rover.exe");
    Describe(job, Body(), GetParam());

    std::vector<std::string> events;
    bool offThread = false;
    QEventLoop loop;
    QObject receiver;
    auto runner = std::make_unique<UpdateDownloadRunner>();
    const auto onUiThread = [&] { offThread |= QThread::currentThread() != qApp->thread(); };
    QObject::connect(runner.get(), &UpdateDownloadRunner::progress, &receiver, [&](DownloadProgress report) {
        onUiThread();
        events.push_back(std::to_string(report.percent));
    });
    QObject::connect(runner.get(), &UpdateDownloadRunner::message, &receiver, [&](DownloadMessage text) {
        onUiThread();
        events.push_back("message " + std::to_string(static_cast<int>(text)));
    });
    QObject::connect(runner.get(), &UpdateDownloadRunner::finished, &receiver, [&](quint32 code) {
        onUiThread();
        events.push_back("finished " + std::to_string(code));
        loop.quit();
    });
    runner->start(job);
    runner->start(job); // once only
    loop.exec();
    runner.reset();

    const std::vector<std::string> expected =
        GetParam() == Expect::Right ? std::vector<std::string>{"32", "65", "98", "100", "finished 0"}
                                : std::vector<std::string>{"32", "65", "98", "message 45", "finished 4294967295"};
    EXPECT_EQ(events, expected);
    EXPECT_FALSE(offThread);
    EXPECT_EQ(server.seen().size(), 1u);
}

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
    TestServer server([&](int, const auto &, auto &res) {
        res.set_content_provider(Body().size(), "application/octet-stream",
                                 [&](std::size_t offset, std::size_t, httplib::DataSink &sink) {
                                     if (offset < kRead)
                                         return sink.write(Body().data(), kRead);
                                     std::unique_lock lock(mutex);
                                     cv.wait(lock, [&] { return release; });
                                     return false;
                                 });
    });
    DownloadJob job;
    job.url = server.url();
    job.filePath = env.path("rover.exe");
    Describe(job, Body(), Expect::Right);

    QEventLoop loop;
    QObject receiver;
    std::vector<quint32> codes;
    auto runner = std::make_unique<UpdateDownloadRunner>();
    QObject::connect(runner.get(), &UpdateDownloadRunner::progress, &receiver, [&] { loop.quit(); });
    QObject::connect(runner.get(), &UpdateDownloadRunner::finished, &receiver,
                     [&](quint32 code) { codes.push_back(code); });
    runner->start(job);
    loop.exec();    // the first report is in; the worker now waits for the rest
    runner.reset(); // returns once the worker has ended
    EXPECT_FALSE(QFileInfo::exists(job.filePath));
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    cv.notify_all();
    QCoreApplication::processEvents();
    for (quint32 code : codes)
        EXPECT_EQ(code, kDownloadFailed);
}

} // namespace
