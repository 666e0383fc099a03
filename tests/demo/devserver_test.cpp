// kestro-devserver as a real process on 127.0.0.1: what it serves, what it logs, how it
// refuses bad starts, and the signed update it offers.

#include "support/tempenv.h"
#include "support/testbytes.h"
#include "update/manifest/updatemanifest.h"

#include <httplib.h>
#include <sodium.h>

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>

#include <chrono>
#include <memory>

using namespace kestro;
using kestro::test::TestBytes;

namespace {

constexpr int kStartTimeoutMs = 60000; // a generous bound on a loaded machine, not a goal

// Lowercase hex of the MD5, the form in which the manifest's exever names the launcher file.
QByteArray Md5Hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

// The server binary, started with arguments and stopped with SIGTERM; its stdout is kept.
class ServerProcess {
public:
    // Starting is asynchronous; callers learn the outcome through waitListening or waitExit.
    explicit ServerProcess(const QStringList &args)
    {
        m_process.setProgram(QStringLiteral(KESTRO_DEVSERVER_PATH));
        m_process.setArguments(args);
        m_process.start();
    }
    ~ServerProcess()
    {
        // A process still running at destruction is killed rather than terminated, so a hung
        // server cannot keep the test from ending; stop() is the path for a SIGTERM exit.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(kStartTimeoutMs);
        }
    }

    // Waits for the "listening on" line; false when the process ended first.
    bool waitListening()
    {
        // With --port 0 the real port appears only in this line, so it is taken from the captured
        // digits; https lines match as well.
        static const QRegularExpression listening(R"(listening on https?://127\.0\.0\.1:(\d+)/)");
        const QRegularExpressionMatch m = listening.match(waitFor("listening on"));
        if (!m.hasMatch())
            return false;
        m_port = m.captured(1).toInt();
        return true;
    }

    // Waits until stdout holds text; returns all stdout so far (empty when never seen).
    QString waitFor(const QString &text)
    {
        QDeadlineTimer deadline(kStartTimeoutMs);
        while (!deadline.hasExpired()) {
            // Output is kept in m_out across calls, so text printed before an earlier wait is
            // still found by a later one.
            m_out += m_process.readAllStandardOutput();
            if (QString::fromUtf8(m_out).contains(text))
                return QString::fromUtf8(m_out);
            // A finished process can print nothing more, so the loop stops instead of waiting out
            // the deadline.
            if (m_process.state() == QProcess::NotRunning)
                break;
            m_process.waitForReadyRead(200);
        }
        // One last read catches output written just before the exit or the deadline.
        m_out += m_process.readAllStandardOutput();
        return QString::fromUtf8(m_out).contains(text) ? QString::fromUtf8(m_out) : QString();
    }

    // Ends with SIGTERM; the exit code of a clean stop is 0.
    int stop()
    {
        m_process.terminate();
        m_process.waitForFinished(kStartTimeoutMs);
        m_out += m_process.readAllStandardOutput();
        // A crash or a kill shows as -1, so only a normal exit with code 0 counts as a clean stop.
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }

    // For processes that are expected to give up by themselves.
    int waitExit(QString *stderrText)
    {
        // stderr is read only after the process has ended, when its whole message is available.
        m_process.waitForFinished(kStartTimeoutMs);
        *stderrText = QString::fromUtf8(m_process.readAllStandardError());
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }

    int port() const { return m_port; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    // A plain HTTP client on the captured port; a --tls server gives it no answer.
    httplib::Client client() const { return httplib::Client("127.0.0.1", m_port); }

private:
    QProcess m_process;
    QByteArray m_out;
    int m_port = 0;
};

// Each request opens its own client, so tests carry no connection state between requests.
httplib::Result Get(const ServerProcess &server, const std::string &target, httplib::Headers headers = {})
{
    httplib::Client client = server.client();
    return client.Get(target, headers);
}

class DemoServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Serves 5000 bytes built from seed 7 as the launcher file; the manifest's exever must be
        // their MD5.
        m_launcher = TestBytes(5000, 7);
        TempEnv::WriteFile(m_env.path("rover"), m_launcher);
        m_server = std::make_unique<ServerProcess>(
            QStringList{"--port", "0", "--root", KESTRO_DEMO_ROOT, "--exe", m_env.path("rover")});
        // A server that never prints its listening line fails the setup, so no test runs against a
        // dead process.
        ASSERT_TRUE(m_server->waitListening());
    }

    TempEnv m_env;
    QByteArray m_launcher;
    std::unique_ptr<ServerProcess> m_server;
};

TEST_F(DemoServer, ManifestNamesTheLauncherAndLiveDemoPages)
{
    auto res = Get(*m_server, "/updates/mirelo/qanto/version.txt?rand=42", {{"User-Agent", "KestroTest/1.0"}});
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; charset=utf-8");
    const UpdateManifest m = UpdateManifest::Parse(QByteArray::fromStdString(res->body));
    // exever is the MD5 of the --exe file, and exeurl stays empty because no update is offered.
    EXPECT_EQ(m.exever.toLatin1(), Md5Hex(m_launcher));
    EXPECT_EQ(m.exeurl, "");
    const QString origin = QString::fromStdString(m_server->origin());
    for (const QString &url : {m.loginweb, m.offweb, m.chaweb, m.cusweb, m.bbsweb, m.noticeweb}) {
        SCOPED_TRACE(url.toStdString());
        ASSERT_TRUE(url.startsWith(origin + "/"));
        // Each address is cut back to its path so it is fetched from this same server.
        auto page = Get(*m_server, url.mid(origin.size()).toStdString());
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, 200);
        EXPECT_NE(page->body.find("<meta charset=\"utf-8\">"), std::string::npos);
    }

    // Log lines appear on stdout in FormatLogLine's form, with the User-Agent quoted at the end.
    EXPECT_TRUE(m_server->waitFor("GET /updates/mirelo/qanto/version.txt?rand=42 200 \"KestroTest/1.0\"").size());
    EXPECT_TRUE(m_server->waitFor("GET /login/index.html 200 ").size());
    EXPECT_EQ(m_server->stop(), 0);
}

struct PageCase {
    const char *name;
    std::string target;
    int status;
    std::string contentType; // prefix; empty: not checked
    std::string needle;      // in the body; empty: not checked
};

class DemoPages : public DemoServer, public ::testing::WithParamInterface<PageCase> {};

TEST_P(DemoPages, Serves)
{
    const PageCase &c = GetParam();
    auto res = Get(*m_server, c.target);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    if (!c.contentType.empty()) {
        // rfind starting at 0 can only match at position 0, so this is a prefix test that lets a
        // charset follow the type.
        EXPECT_EQ(res->get_header_value("Content-Type").rfind(c.contentType, 0), 0u)
            << res->get_header_value("Content-Type");
    }
    if (!c.needle.empty()) {
        EXPECT_NE(res->body.find(c.needle), std::string::npos);
    }
    // Every answer, 404 included, carries Cache-Control: no-cache.
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-cache");
}

// Both the plain and the percent-encoded ".." step out of the root and must end in 404, as a
// missing file or another channel's manifest does.
INSTANTIATE_TEST_SUITE_P(
    Site, DemoPages,
    ::testing::Values(PageCase{"progressPage", "/updates/mirelo/RedSWF/MRSwf.html", 200, "text/html",
                               "function callFromFlash("},
                      PageCase{"loginPage", "/login/index.html", 200, "text/html", "href=\"app:00reloadme\""},
                      PageCase{"loginScript", "/login/login.js", 200, "", "'app:00loadgame?' + gameUrl()"},
                      PageCase{"noticePage", "/notice/index.html", 200, "text/html", "最新公告"},
                      PageCase{"gamePage", "/game/index.html", 200, "text/html", "<canvas"},
                      PageCase{"gameScript", "/game/game.js", 200, "", "'kestroready'"},
                      PageCase{"userInfoMovie", "/support/GetUserInfo.swf", 200, "application/x-shockwave-flash",
                               "FSCommand:AddUserData"},
                      PageCase{"playerHelp", "/support/player.html", 200, "text/html", "游戏播放组件"},
                      PageCase{"official", "/site/official.html", 200, "text/html", "官方网站"},
                      PageCase{"recharge", "/site/recharge.html", 200, "text/html", "充值系统"},
                      PageCase{"forum", "/site/forum.html", 200, "text/html", "游戏论坛"},
                      PageCase{"service", "/site/service.html", 200, "text/html", "客服系统"},
                      PageCase{"folderIndex", "/", 200, "text/html", "本地演示站点"},
                      PageCase{"siteIcon", "/favicon.ico", 200, "image/", ""},
                      PageCase{"missing", "/nothing-here.html", 404, "text/html", ""},
                      PageCase{"otherChannel", "/updates/mirelo/other/version.txt", 404, "", ""},
                      PageCase{"outsideRoot", "/../tests/demo/CMakeLists.txt", 404, "", ""},
                      PageCase{"encodedOutsideRoot", "/%2e%2e/tests/demo/CMakeLists.txt", 404, "", ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(DemoServer, MovieSendsTheDemoUserData)
{
    auto res = Get(*m_server, "/support/GetUserInfo.swf");
    ASSERT_TRUE(res);
    ASSERT_GE(res->body.size(), 8u);
    // "FWS" marks an uncompressed SWF, and bytes 4 to 7 hold the file length in little-endian
    // order; a 300-byte file, for example, reads 0x2C, 0x01, 0, 0.
    EXPECT_EQ(res->body.substr(0, 3), "FWS");
    // The declared length is the file's length.
    const auto *b = reinterpret_cast<const unsigned char *>(res->body.data());
    EXPECT_EQ(b[4] | (b[5] << 8) | (b[6] << 16) | (b[7] << 24), static_cast<int>(res->body.size()));
    using namespace std::string_literals;
    // The s literal keeps the embedded NUL bytes in the needle, where a plain C string would end
    // at the first one.
    EXPECT_NE(res->body.find("FSCommand:AddUserData\0OpenGL (demo server)\0"s), std::string::npos);
}

TEST_F(DemoServer, OnlyReadsThroughGetAndHead)
{
    httplib::Client client = m_server->client();
    auto post = client.Post("/updates/mirelo/qanto/version.txt", "x", "text/plain");
    ASSERT_TRUE(post);
    // POST is refused with some non-200 status that is still logged, while HEAD on the same path
    // succeeds.
    EXPECT_NE(post->status, 200);
    auto head = client.Head("/updates/mirelo/qanto/version.txt");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_TRUE(m_server->waitFor("POST /updates/mirelo/qanto/version.txt " + QString::number(post->status)).size());
}

// Every local link and resource of every demo page answers: the site has no dead ends.
TEST_F(DemoServer, EveryLocalLinkOfTheSiteAnswers)
{
    // Captures every href and src value. Each page is addressed at its own path under the server,
    // so relative links resolve as they would in a browser.
    static const QRegularExpression ref(R"re((?:href|src)="([^"]*)")re");
    int checked = 0;
    QDirIterator pages(KESTRO_DEMO_ROOT, {"*.html"}, QDir::Files, QDirIterator::Subdirectories);
    while (pages.hasNext()) {
        const QString file = pages.next();
        const QString path = "/" + QDir(KESTRO_DEMO_ROOT).relativeFilePath(file);
        const QUrl page(QString::fromStdString(m_server->origin()) + path);
        auto it = ref.globalMatch(QString::fromUtf8(TempEnv::ReadFile(file)));
        while (it.hasNext()) {
            const QString link = it.next().captured(1);
            const QUrl url = page.resolved(QUrl(link));
            // Only http links back to this server's port are fetched; "app:" addresses, other
            // hosts or ports, and same-page fragments are skipped.
            if (url.scheme() != "http" || url.port() != m_server->port() || link.startsWith('#'))
                continue; // other schemes ("app:"), fragments of the same page
            SCOPED_TRACE((path + " -> " + link).toStdString());
            // Only the path is requested, without query or fragment, and spaces and non-ASCII
            // names are sent percent-encoded.
            auto res = Get(*m_server, url.path(QUrl::FullyEncoded).toStdString());
            ASSERT_TRUE(res);
            EXPECT_EQ(res->status, 200);
            ++checked;
        }
    }
    // At least one link must have been checked, so a pattern or folder that matches nothing cannot
    // pass silently.
    EXPECT_GT(checked, 0);
}

TEST(DemoServerStart, RefusesAPortInUse)
{
    ServerProcess first({"--port", "0", "--root", KESTRO_DEMO_ROOT});
    ASSERT_TRUE(first.waitListening());
    ServerProcess second({"--port", QString::number(first.port()), "--root", KESTRO_DEMO_ROOT});
    QString err;
    // Exit code 1 marks a start that failed while running, whereas argument errors end with 2, as
    // the bad-start cases show.
    EXPECT_EQ(second.waitExit(&err), 1);
    EXPECT_TRUE(err.contains("cannot listen on 127.0.0.1:" + QString::number(first.port()))) << err.toStdString();
    EXPECT_EQ(first.stop(), 0);
}

// A slow server: the manifest answers no earlier than the delay, and --log-times stamps
// each line with when the request arrived, before the delay, not when it was answered.
TEST(DemoServerStart, DelaysTheManifestAndLogsArrivals)
{
    using Clock = std::chrono::system_clock;
    constexpr auto kDelay = std::chrono::milliseconds(300);
    ServerProcess server({"--port", "0", "--root", KESTRO_DEMO_ROOT, "--manifest-delay",
                          QString::number(kDelay.count()), "--log-times"});
    ASSERT_TRUE(server.waitListening());
    // system_clock is used because the server's t= stamp is compared here with milliseconds since
    // the epoch.
    const Clock::time_point sent = Clock::now();
    auto res = Get(server, "/updates/mirelo/qanto/version.txt?rand=5");
    const Clock::time_point answered = Clock::now();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_GE(answered - sent, kDelay);

    const QString line = "GET /updates/mirelo/qanto/version.txt?rand=5 200 ";
    // MultilineOption lets $ match at the end of this line inside the whole stdout text.
    const QRegularExpression stamped(QRegularExpression::escape(line) + R"re("[^"]*" t=(\d+)$)re",
                                     QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = stamped.match(server.waitFor(line));
    ASSERT_TRUE(m.hasMatch());
    const auto ms = [](Clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    };
    const qint64 arrival = m.captured(1).toLongLong();
    EXPECT_GE(arrival, ms(sent));
    // The stamp must fall between sending and the latest moment the delay could have begun; an
    // answer 1000 ms after sending, with a 300 ms delay, bounds the arrival at 700 ms.
    EXPECT_LE(arrival, ms(answered - kDelay));
    EXPECT_EQ(server.stop(), 0);
}

struct BadStart {
    const char *name;
    QStringList args;
    int exitCode;
    QString message;
};

class DemoServerBadStart : public ::testing::TestWithParam<BadStart> {};

TEST_P(DemoServerBadStart, SaysWhyAndEnds)
{
    const BadStart &c = GetParam();
    // --port 0 comes first so a refused start is caused by the case's own arguments, not by a port
    // in use.
    ServerProcess server(QStringList{"--port", "0"} + c.args);
    QString err;
    EXPECT_EQ(server.waitExit(&err), c.exitCode);
    EXPECT_TRUE(err.contains(c.message)) << err.toStdString();
}

// Files that cannot be used end with 1 and unparsable arguments with 2; each case checks part of
// the stderr message.
INSTANTIATE_TEST_SUITE_P(
    Cases, DemoServerBadStart,
    ::testing::Values(BadStart{"noSite", {"--root", "/nonexistent/demo"}, 1, "does not exist"},
                      BadStart{"noLauncher", {"--exe", "/nonexistent/rover"}, 1, "cannot be read"},
                      BadStart{"noOfferedFile", {"--offer-update", "/nonexistent/rover"}, 1, "cannot be read"},
                      BadStart{"noPublishTool",
                               {"--offer-update", KESTRO_DEVSERVER_PATH, "--publish-tool", "/nonexistent/p"},
                               1,
                               "kestro-publish not found"},
                      BadStart{"badPort", {"--port", "http"}, 2, "--port needs a number"},
                      BadStart{"unknownOption", {"--verbose"}, 2, "unknown argument"}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- The offered update, signed by the operator tools -------------------------------------

struct OfferCase {
    const char *name;
    bool tamper;
    bool throttle; // sent in timed steps: the same bytes, whole or from an offset
    bool tamperManifest = false;
    int append = 0;
};

class DemoServerOffer : public ::testing::TestWithParam<OfferCase> {};

TEST_P(DemoServerOffer, ServesTheSignedManifestAndTheFile)
{
#if !defined(KESTRO_PUBLISH_PATH) || !defined(KESTRO_KEYGEN_PATH)
    GTEST_SKIP() << "kestro-publish and kestro-keygen are not part of this build";
#else
    // sodium_init returns 0 on first setup and 1 when already set up, so only a negative result
    // fails.
    ASSERT_EQ(sodium_init() >= 0, true);
    TempEnv env;
    const QString key = env.path("secret.key");
    QProcess keygen;
    keygen.start(KESTRO_KEYGEN_PATH, {key});
    ASSERT_TRUE(keygen.waitForFinished(kStartTimeoutMs));
    ASSERT_EQ(keygen.exitCode(), 0);
    // The public key is taken from the last line of kestro-keygen's output and is later decoded as
    // standard base64.
    const QList<QByteArray> lines = keygen.readAllStandardOutput().trimmed().split('\n');
    const QByteArray publicKeyText = lines.last().trimmed();

    // 200000 bytes from seed 42 are offered as the update, and the manifest must describe them by
    // MD5, size and SHA-256.
    const QByteArray update = TestBytes(200000, 42);
    TempEnv::WriteFile(env.path("rover-b"), update);
    QStringList args{"--port", "0", "--root",         KESTRO_DEMO_ROOT,   "--offer-update", env.path("rover-b"),
                     "--key",  key, "--publish-tool", KESTRO_PUBLISH_PATH};
    if (GetParam().tamper)
        args << "--tamper";
    if (GetParam().throttle)
        args << "--throttle"
             << "100000";
    if (GetParam().tamperManifest)
        args << "--tamper-manifest";
    if (GetParam().append)
        args << "--append" << QString::number(GetParam().append);
    // The serial 77 must come back in the manifest as "77".
    args << "--serial" << "77";
    ServerProcess server(args);
    ASSERT_TRUE(server.waitListening());

    auto res = Get(server, "/updates/mirelo/qanto/version.txt?rand=7");
    // The detached signature is served beside the manifest as version.txt.sig.
    auto sigRes = Get(server, "/updates/mirelo/qanto/version.txt.sig?rand=7");
    ASSERT_TRUE(res);
    ASSERT_TRUE(sigRes);
    ASSERT_EQ(sigRes->status, 200);
    const UpdateManifest m = UpdateManifest::Parse(QByteArray::fromStdString(res->body));
    EXPECT_EQ(m.exever.toLatin1(), Md5Hex(update));
    EXPECT_EQ(m.exeurl.toStdString(), server.origin() + "/updates/mirelo/qanto/rover");
    // With --tamper-manifest the served manifest names a different login page, which the signature
    // check below must catch.
    EXPECT_EQ(m.loginweb.toStdString(),
              server.origin() + (GetParam().tamperManifest ? "/phish/index.html" : "/login/index.html"));
    EXPECT_EQ(m.exesize, QString::number(update.size()));
    EXPECT_EQ(m.exesha256.toLatin1(), QCryptographicHash::hash(update, QCryptographicHash::Sha256).toHex());
    EXPECT_EQ(m.serial, "77");

    auto file = Get(server, "/updates/mirelo/qanto/rover?rand=9", {{"User-Agent", "GameKestroDownload"}});
    ASSERT_TRUE(file);
    ASSERT_EQ(file->status, 200);
    // The body is the published size plus any --append bytes: 200000 + 3000 = 203000 for
    // longerThanPublished.
    ASSERT_EQ(file->body.size(), static_cast<size_t>(update.size() + GetParam().append));
    // --tamper changes the file's bytes but not its length, so the first 200000 bytes match only
    // when the file is untampered.
    EXPECT_EQ(file->body.substr(0, update.size()) == update.toStdString(), !GetParam().tamper);

    // The signature covers the manifest's exact bytes, checked here with libsodium alone.
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sig[crypto_sign_BYTES];
    size_t pkLen = 0, sigLen = 0;
    // Both texts decode as standard base64 with padding into fixed-size buffers, and 0 means
    // success.
    ASSERT_EQ(sodium_base642bin(pk, sizeof pk, publicKeyText.constData(), publicKeyText.size(), nullptr, &pkLen,
                                nullptr, sodium_base64_VARIANT_ORIGINAL),
              0);
    // Trimming drops the newline after the signature text before decoding.
    const std::string sigText = QByteArray::fromStdString(sigRes->body).trimmed().toStdString();
    ASSERT_EQ(sodium_base642bin(sig, sizeof sig, sigText.data(), sigText.size(), nullptr, &sigLen, nullptr,
                                sodium_base64_VARIANT_ORIGINAL),
              0);
    // Verification runs over the raw response bytes, not the parsed fields, so any changed byte in
    // the manifest makes it fail.
    const bool verifies = crypto_sign_verify_detached(sig, reinterpret_cast<const unsigned char *>(res->body.data()),
                                                      res->body.size(), pk) == 0;
    EXPECT_EQ(verifies, !GetParam().tamperManifest);

    // An interrupted download resumes from where it stopped.
    auto tail = Get(server, "/updates/mirelo/qanto/rover", {{"Range", "bytes=150000-"}});
    ASSERT_TRUE(tail);
    // "bytes=150000-" asks for everything from offset 150000, so the 206 answer holds the last
    // 50000 bytes plus any appended ones.
    EXPECT_EQ(tail->status, 206);
    EXPECT_EQ(tail->body, file->body.substr(150000));

    // The full download is logged with the agent it was sent with.
    EXPECT_TRUE(server.waitFor("GET /updates/mirelo/qanto/rover?rand=9 200 \"GameKestroDownload\"").size());
    EXPECT_EQ(server.stop(), 0);
#endif
}

// Fields a case leaves out keep their defaults: tamperManifest false and append 0.
INSTANTIATE_TEST_SUITE_P(Cases, DemoServerOffer,
                         ::testing::Values(OfferCase{"signed", false, false}, OfferCase{"tampered", true, false},
                                           OfferCase{"throttled", false, true},
                                           OfferCase{"tamperedManifest", false, false, true},
                                           OfferCase{"longerThanPublished", false, false, false, 3000}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace

// A channel built for players takes only https:// addresses: with --tls the server speaks
// HTTPS with the given certificate, and the manifest names https:// pages. A certificate it
// cannot use ends it with a message.
TEST(DemoServerStart, ServesHttpsWithTheGivenCertificate)
{
    TempEnv env;
    QProcess ca;
    // The paths used below, ca.pem, server.pem and server.key, are all under the folder given to
    // this script.
    ca.start(QStringLiteral(KESTRO_SOURCE_DIR "/scripts/test-ca"), {env.path("tls")});
    ASSERT_TRUE(ca.waitForFinished(kStartTimeoutMs) && ca.exitCode() == 0) << ca.readAllStandardError().toStdString();

    ServerProcess server({"--port", "0", "--root", KESTRO_DEMO_ROOT, "--tls", env.path("tls/server.pem"),
                          env.path("tls/server.key")});
    ASSERT_TRUE(server.waitListening());
    // The client trusts only the test CA and verifies the server certificate, so the request
    // succeeds only with the given certificate.
    httplib::SSLClient client("127.0.0.1", server.port());
    client.set_ca_cert_path(env.path("tls/ca.pem").toLocal8Bit().constData());
    client.enable_server_certificate_verification(true);
    auto res = client.Get("/updates/mirelo/qanto/version.txt");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
    const UpdateManifest m = UpdateManifest::Parse(QByteArray::fromStdString(res->body));
    EXPECT_TRUE(m.loginweb.startsWith("https://127.0.0.1:" + QString::number(server.port()) + "/")) << m.loginweb.toStdString();
    // A plain HTTP request on the TLS port gets no result at all.
    EXPECT_FALSE(server.client().Get("/login/index.html")) << "plain HTTP is not answered";
    EXPECT_EQ(server.stop(), 0);

    // The server refuses the CA certificate paired with the server key, and the start ends with
    // exit code 1.
    ServerProcess refused({"--port", "0", "--root", KESTRO_DEMO_ROOT, "--tls", env.path("tls/ca.pem"),
                           env.path("tls/server.key")});
    QString err;
    EXPECT_EQ(refused.waitExit(&err), 1);
    EXPECT_TRUE(err.contains("cannot be used")) << err.toStdString();
}
