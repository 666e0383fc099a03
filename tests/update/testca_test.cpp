// The dev-only test CA: certificates from KESTRO_TEST_CA_FILE are trusted for the manifest
// and for the update's downloads, against a real HTTPS server whose certificate a
// throw-away CA (scripts/test-ca) signed.
#include "base/agent.h"
#include "update/download/manifestdownload.h"
#include "update/download/updatedownload.h"

#include "kestro_channel.h"
#include "support/tempenv.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>
#include <httplib.h>
#include <zstd.h>

#include <thread>

using namespace kestro;

namespace {

class TestCa : public testing::Test {
protected:
    void SetUp() override
    {
        // Both spellings exclude the loopback address from any proxy, so requests reach this
        // server directly.
        env.set("no_proxy", "127.0.0.1");
        env.set("NO_PROXY", "127.0.0.1");
        QProcess make;
        make.start(KESTRO_SOURCE_DIR "/scripts/test-ca", {env.path("ca")});
        // Waits up to 60 seconds; on failure the script's error output is shown.
        ASSERT_TRUE(make.waitForFinished(60000) && make.exitCode() == 0) << make.readAllStandardError().toStdString();
        server = std::make_unique<httplib::SSLServer>(env.path("ca/server.pem").toUtf8().constData(),
                                                      env.path("ca/server.key").toUtf8().constData());
        server->Get("/qanto/version.txt", [](const httplib::Request &, httplib::Response &res) {
            res.set_content("[update]\nexever=fresh\n", "text/plain");
        });
        server->Get("/objects/z", [this](const httplib::Request &, httplib::Response &res) {
            res.set_content(z, "application/octet-stream");
        });
        port = server->bind_to_any_port("127.0.0.1");
        serving = std::thread([this] { server->listen_after_bind(); });
        // Spins until the server listens, so no request in a test can race the server's start.
        while (!server->is_running())
            std::this_thread::yield();
    }
    void TearDown() override
    {
        // Stopping first is what lets listen_after_bind return, so that the join can finish.
        server->stop();
        if (serving.joinable())
            serving.join();
    }
    QString Url(const char *path) const { return QString("https://127.0.0.1:%1%2").arg(port).arg(path); }

    TempEnv env;
    std::string exe = std::string(100000, 'e');
    // Relies on exe being declared above it, since members are initialised in declaration order;
    // the buffer is sized by ZSTD_compressBound, then cut to the compressed length at level 3.
    std::string z = [this] {
        std::string out(ZSTD_compressBound(exe.size()), '\0');
        out.resize(ZSTD_compress(out.data(), out.size(), exe.data(), exe.size(), 3));
        return out;
    }();
    std::unique_ptr<httplib::SSLServer> server;
    std::thread serving;
    int port = 0;
};

// Lower-case hex SHA-256, the form given for the job's size-and-hash checks.
QString Sha(const std::string &bytes)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256).toHex());
}

// Run once without and once with the CA file. Without it the manifest is not replaced and the
// download fails, leaving no file; with it both succeed.
TEST_F(TestCa, TrustedOnlyWhenGiven)
{
    for (const bool given : {false, true}) {
        ManifestDownloadOptions options;
        options.caFile = given ? env.path("ca/ca.pem") : QString();
        const QString local = env.path(given ? "with.txt" : "without.txt");
        EXPECT_EQ(DownloadManifest(Url("/qanto/version.txt"), local, options).replaced, given);

        DownloadJob job;
        job.url = Url("/objects/missing"); // the compressed file is taken first
        job.filePath = env.path(given ? "rover-with" : "rover-without");
        job.exesize = exe.size();
        job.exesha256 = Sha(exe);
        job.compressed = CompressedSource{Url("/objects/z"), z.size(), Sha(z)};
        job.caFile = options.caFile;
        // Passing needs the compressed body to decompress to exactly exe's size and hash.
        EXPECT_EQ(UpdateDownloadProc(job, {}), given ? DownloadEnd::Finished : DownloadEnd::Failed);
        EXPECT_EQ(QFileInfo::exists(job.filePath), given);
    }
}

TEST_F(TestCa, TheSettingIsReadOnlyWhereBuildsAllowIt)
{
    // The file is returned only when the channel allows overriding the base URL; an empty value
    // gives none in either build.
    env.set("KESTRO_TEST_CA_FILE", env.path("ca/ca.pem").toUtf8());
    EXPECT_EQ(CAgent::GetTestCaFile(), kestro::channel::kAllowBaseUrlOverride ? env.path("ca/ca.pem") : QString());
    env.set("KESTRO_TEST_CA_FILE", "");
    EXPECT_EQ(CAgent::GetTestCaFile(), QString());
}

} // namespace
