/*
 * Checks FetchMovie against a LocalServer that serves one built movie next to a redirect, a
 * missing path, an HTML page, a failing status and a redirect to a local file. A second test hands
 * it a token stopped before the call. The parameterised suite starts a ConnectProxy, makes a test
 * certificate authority with a script and serves the movie over http or https on a free port. It
 * then checks the result and whether the proxy's first request line was the expected CONNECT or
 * GET.
 */
#include "flash/moviefetch.h"
#include "support/connectproxy.h"
#include "support/localserver.h"
#include "support/tempenv.h"
#include "tools/common/swf.h"

#include <QProcess>

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <thread>

using namespace kestro;
using namespace kestro::test;

namespace {

class MovieFetchTest : public testing::Test {
protected:
    void SetUp() override
    {
        // SetUp runs after the members are built, so m_movie already holds the bytes served here
        // and compared in the success cases.
        m_server.page("/movie.swf", m_movie, "application/x-shockwave-flash");
        m_server.page("/page.html", "<html>not a movie</html>");
        m_server.redirect("/moved", "/movie.swf");
        // A redirect that leaves http for a file URL; its case expects a refusal, so the fetch
        // must not follow it.
        m_server.redirect("/tofile", "file:///etc/passwd");
        m_server.missing("/missing.swf");
        // A 500 answer with a body: its case expects failure, so the status decides even when
        // content comes back.
        m_server.handle("/broken", [](const httplib::Request &, httplib::Response &res) {
            res.status = 500;
            res.set_content("FWS but an error", "text/plain");
        });
    }
    std::string m_movie = kestro::swf::FsCommandMovie("AddUserData", "x");
    LocalServer m_server;
};

TEST_F(MovieFetchTest, GetsMoviesAndRefusesEverythingElse)
{
    // ok means the exact movie bytes and an empty error; a failure means empty bytes and a
    // non-empty error, as the checks below require.
    struct Case {
        QString url;
        bool ok;
    } cases[] = {
        {m_server.url("/movie.swf"), true},
        {m_server.url("/moved"), true},
        {m_server.url("/missing.swf"), false},
        {m_server.url("/page.html"), false},
        {m_server.url("/broken"), false},
        {m_server.url("/tofile"), false},
        {"file:///etc/passwd", false},
        {"http://127.0.0.1:1/dead.swf", false},
        {"", false},
    };
    for (const auto &c : cases) {
        // Default settings, so no proxy and no extra certificate file apply to these cases.
        const MovieFetchResult r = FetchMovie(c.url, {});
        // The URL and the error are streamed so that a failing case names itself.
        EXPECT_EQ(r.ok, c.ok) << c.url.toStdString() << ": " << r.error.toStdString();
        if (c.ok)
            EXPECT_EQ(r.bytes.toStdString(), m_movie);
        else
            EXPECT_TRUE(r.bytes.isEmpty());
        EXPECT_EQ(r.error.isEmpty(), c.ok);
    }
}

TEST_F(MovieFetchTest, StopsWhenAsked)
{
    std::stop_source stop;
    // The token is already stopped when FetchMovie starts, and the expected error is exactly
    // "cancelled".
    stop.request_stop();
    const MovieFetchResult r = FetchMovie(m_server.url("/movie.swf"), {}, stop.get_token());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "cancelled");
}

// ---- The proxy and the certificates of the settings -----------------------------------

// Whether the settings carry the test proxy, whose environment variables are set, and which
// certificates are trusted.
enum class Proxy { Given, GivenButNoProxyInEnvironment, ListedInNoProxy, OnlyInEnvironment };
// TestCa puts the generated ca.pem into settings.caFile; System leaves caFile unset.
enum class Ca { TestCa, System };

struct ProxyCase {
    const char *name;
    bool https;
    Proxy proxy;
    Ca ca;
    bool ok;
    bool throughProxy; // the proxy saw the request
};

// Without the test CA the https fetch fails, yet the proxy still saw the CONNECT, because the
// certificate check comes after the tunnel.
const ProxyCase kProxyCases[] = {
    {"PlainThroughProxy", false, Proxy::Given, Ca::System, true, true},
    {"HttpsThroughProxyTrustingTheTestCa", true, Proxy::Given, Ca::TestCa, true, true},
    {"HttpsThroughProxyWithoutTheTestCa", true, Proxy::Given, Ca::System, false, true},
    // The settings were read where the fetch was prepared: the environment's no_proxy, or a
    // proxy set there afterwards, changes nothing.
    {"EnvironmentNoProxyDoesNotBypass", true, Proxy::GivenButNoProxyInEnvironment, Ca::TestCa, true, true},
    {"EnvironmentProxyNotRead", true, Proxy::OnlyInEnvironment, Ca::TestCa, true, false},
    {"SettingsNoProxyBypasses", true, Proxy::ListedInNoProxy, Ca::TestCa, true, false},
};

class MovieFetchProxyTest : public testing::TestWithParam<ProxyCase> {};

TEST_P(MovieFetchProxyTest, GoesWhereTheSettingsSay)
{
    const ProxyCase &c = GetParam();
    TempEnv env;
    ConnectProxy proxy;
    ASSERT_TRUE(proxy.ok());
    QProcess makeCa;
    // The script writes server.pem, server.key and ca.pem into the temporary ca folder; it has 60
    // seconds and must exit with 0.
    makeCa.start(KESTRO_SOURCE_DIR "/scripts/test-ca", {env.path("ca")});
    ASSERT_TRUE(makeCa.waitForFinished(60000) && makeCa.exitCode() == 0) << makeCa.readAllStandardError().toStdString();

    std::unique_ptr<httplib::Server> server;
    if (c.https)
        server = std::make_unique<httplib::SSLServer>(env.path("ca/server.pem").toUtf8().constData(),
                                                      env.path("ca/server.key").toUtf8().constData());
    else
        server = std::make_unique<httplib::Server>();
    const std::string movie = kestro::swf::FsCommandMovie("AddUserData", "x");
    server->Get("/movie.swf", [&](const httplib::Request &, httplib::Response &res) {
        res.set_content(movie, "application/x-shockwave-flash");
    });
    // Binding to any port gives a free one. The loop waits until the server thread is listening,
    // so the fetch cannot reach a closed port.
    const int port = server->bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server->listen_after_bind(); });
    while (!server->is_running())
        std::this_thread::yield();

    HttpSettings settings;
    // Both schemes point at the test proxy unless the case wants the proxy to exist only in the
    // environment.
    if (c.proxy != Proxy::OnlyInEnvironment)
        settings.proxy.http = settings.proxy.https = proxy.url().toStdString();
    if (c.proxy == Proxy::ListedInNoProxy)
        settings.proxy.noProxy = "127.0.0.1";
    if (c.ca == Ca::TestCa)
        settings.caFile = env.path("ca/ca.pem").toStdString();
    // Both spellings are cleared so that an outer proxy setting cannot catch the request and
    // change what the proxy sees.
    env.unset("all_proxy");
    env.unset("ALL_PROXY");
    if (c.proxy == Proxy::GivenButNoProxyInEnvironment) {
        env.set("no_proxy", "127.0.0.1");
        env.set("NO_PROXY", "127.0.0.1");
    } else {
        env.unset("no_proxy");
        env.unset("NO_PROXY");
    }
    // These are set after the settings are filled, and the case expects the proxy to see nothing,
    // so FetchMovie must not read them.
    if (c.proxy == Proxy::OnlyInEnvironment) {
        env.set("http_proxy", proxy.url().toUtf8());
        env.set("https_proxy", proxy.url().toUtf8());
    }

    const QString url = QString("%1://127.0.0.1:%2/movie.swf").arg(c.https ? "https" : "http").arg(port);
    const MovieFetchResult r = FetchMovie(url, settings);
    // The server stops and its thread joins before any assertion, so the ASSERT below cannot
    // return with the thread still running.
    server->stop();
    serving.join();

    EXPECT_EQ(r.ok, c.ok) << r.error.toStdString();
    EXPECT_EQ(r.bytes.toStdString(), c.ok ? movie : std::string());
    const std::vector<std::string> seen = proxy.requests();
    if (!c.throughProxy) {
        // seen.front() is streamed only when the expectation fails, which is exactly when seen
        // holds a request.
        EXPECT_TRUE(seen.empty()) << seen.front();
        return;
    }
    ASSERT_FALSE(seen.empty()) << "the fetch went through the proxy";
    const std::string expected = c.https ? QString("CONNECT 127.0.0.1:%1 ").arg(port).toStdString()
                                         : QString("GET http://127.0.0.1:%1/movie.swf").arg(port).toStdString();
    // rfind from position 0 returns 0 only when the line starts with expected, making it a prefix
    // test.
    EXPECT_EQ(seen.front().rfind(expected, 0), 0u) << seen.front();
}

// Each instance is named after its case's name field.
INSTANTIATE_TEST_SUITE_P(MovieFetch, MovieFetchProxyTest, testing::ValuesIn(kProxyCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
