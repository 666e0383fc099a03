#include "update/manifestdownload.h"

#include "support/localserver.h"
#include "support/tempenv.h"

#include <QFileInfo>
#include <gtest/gtest.h>

#include <chrono>

using namespace kestro;

namespace {

const char kOld[] = "[update]\nexever=old\n";
const char kFresh[] = "[update]\nexever=fresh\n";

enum class Expect { Fresh, Old, Empty };

struct DownloadCase {
    const char *name;
    test::LocalServer::Handler handler; // serves /qanto/version.txt; none: nothing listens
    Expect expect;
    long status; // HTTP status seen, 0 for none
};

void Serve(httplib::Response &res, int status, const std::string &body)
{
    res.status = status;
    res.set_content(body, "text/plain");
}

const DownloadCase kCases[] = {
    {"ok", [](auto &, auto &res) { Serve(res, 200, kFresh); }, Expect::Fresh, 200},
    // Answers with 200 that are no manifest: the kept copy is worth more than empty URLs.
    {"emptyBody", [](auto &, auto &res) { Serve(res, 200, ""); }, Expect::Old, 200},
    {"captivePortalPage",
     [](auto &, auto &res) { Serve(res, 200, "<html><body>Sign in to the hotel network [free]</body></html>"); },
     Expect::Old, 200},
    {"otherSectionOnly", [](auto &, auto &res) { Serve(res, 200, "[updates]\nexever=x\n"); }, Expect::Old, 200},
    {"redirected", [](auto &, auto &res) { res.set_redirect("/fresh.txt"); }, Expect::Fresh, 200},
    {"notFoundPage", [](auto &, auto &res) { Serve(res, 404, "<html>[update]\nexever=page</html>"); }, Expect::Old,
     404},
    {"serverError", [](auto &, auto &res) { Serve(res, 500, "oops"); }, Expect::Old, 500},
    {"redirectToLocalFile", [](auto &, auto &res) { res.set_redirect("file:///etc/hostname"); }, Expect::Old, 302},
    {"cutMidBody",
     [](auto &, auto &res) {
         res.set_content_provider(1000, "text/plain", [](size_t, size_t, httplib::DataSink &sink) {
             sink.write(kFresh, sizeof kFresh - 1);
             return false; // the connection drops before the announced length
         });
     },
     Expect::Old, 200},
    {"tooLarge", [](auto &, auto &res) { Serve(res, 200, std::string(kFresh) + std::string(2 << 20, ';')); },
     Expect::Old, 200},
    {"deadServer", nullptr, Expect::Old, 0},
};

class ManifestDownload : public testing::TestWithParam<DownloadCase> {};

TEST_P(ManifestDownload, ReplacesTheCopyOnlyWithACompleteAnswer)
{
    const DownloadCase &c = GetParam();
    TempEnv env;
    const QString local = env.path("data/version.txt");
    for (const bool hadCopy : {true, false}) {
        QFile::remove(local);
        if (hadCopy)
            TempEnv::WriteFile(local, kOld);
        else
            QDir().mkpath(env.path("data"));

        test::LocalServer server;
        if (c.handler)
            server.handle("/qanto/version.txt", c.handler);
        server.handle("/fresh.txt", [](auto &, auto &res) { Serve(res, 200, kFresh); });
        const QString url = c.handler ? server.url("/qanto/version.txt?rand=7")
                                      : QString("http://127.0.0.1:%1/qanto/version.txt").arg(test::DeadPort());
        const ManifestDownloadResult r = DownloadManifest(url, local);

        EXPECT_EQ(r.replaced, c.expect != Expect::Old);
        EXPECT_EQ(r.error.isEmpty(), r.replaced) << r.error.toStdString();
        EXPECT_EQ(r.httpStatus, c.status);
        EXPECT_TRUE(server.unexpected().empty());
        switch (c.expect) {
        case Expect::Fresh: EXPECT_EQ(TempEnv::ReadFile(local), kFresh); break;
        case Expect::Empty:
            EXPECT_TRUE(QFileInfo::exists(local));
            EXPECT_EQ(TempEnv::ReadFile(local), "");
            break;
        case Expect::Old:
            if (hadCopy)
                EXPECT_EQ(TempEnv::ReadFile(local), kOld);
            else
                EXPECT_FALSE(QFileInfo::exists(local));
            break;
        }
        // No temporary file is left beside the copy.
        EXPECT_EQ(QDir(env.path("data")).entryList(QDir::Files | QDir::Hidden).size(),
                  QFileInfo::exists(local) ? 1 : 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, ManifestDownload, testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ManifestDownloadLimits, ASilentServerIsLeftAfterTheTransferTimeout)
{
    TempEnv env;
    const QString local = env.path("version.txt");
    TempEnv::WriteFile(local, kOld);
    test::LocalServer server;
    server.handle("/slow", [](auto &, auto &res) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        Serve(res, 200, kFresh);
    });
    ManifestDownloadOptions options;
    options.transferTimeoutMs = 200;
    const ManifestDownloadResult r = DownloadManifest(server.url("/slow"), local, options);
    EXPECT_FALSE(r.replaced);
    EXPECT_FALSE(r.error.isEmpty());
    EXPECT_EQ(TempEnv::ReadFile(local), kOld);
}

TEST(ManifestDownloadLimits, OnlyHttpAndHttps)
{
    TempEnv env;
    const QString local = env.path("version.txt");
    TempEnv::WriteFile(env.path("other.txt"), kFresh);
    const ManifestDownloadResult r = DownloadManifest("file://" + env.path("other.txt"), local);
    EXPECT_FALSE(r.replaced);
    EXPECT_FALSE(QFileInfo::exists(local));
}

} // namespace
