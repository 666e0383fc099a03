// The decision's early work: the manifest and the digest are fetched on worker threads
// before the decision runs, and the decision then reads them instead of doing it again.
#include "update/install/decisionwork.h"

#include "base/gamekestroapp.h"
#include "base/utils.h"

#include "support/localserver.h"
#include "support/tempenv.h"

#include <QDir>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace kestro;

namespace {

const char kManifestPath[] = "/updates/mirelo/qanto/version.txt";

bool Ends(DecisionWork &work)
{
    std::promise<void> done;
    work.onDone([&done] { done.set_value(); });
    return done.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
}

} // namespace

TEST(DecisionWork, TheDecisionWaitsForTheEarlyManifestAndFetchesItOnce)
{
    TempEnv env;
    QDir().mkpath(env.path("Desktop"));
    std::promise<void> answer;
    std::shared_future<void> answered = answer.get_future().share();
    test::LocalServer server;
    server.handle(
        kManifestPath,
        [answered](const httplib::Request &, httplib::Response &res) {
            answered.wait(); // the round trip lasts until the test lets it end
            res.set_content("[update]\r\nloginweb=http://h/login\r\n", "text/plain");
        },
        test::LocalServer::Times::AtLeastOnce);
    env.set("KESTRO_UPDATE_BASE_URL", server.url("/updates/mirelo/").toUtf8());

    const QStringList args{GetModulePath()};
    DecisionWork work(RealUpdateDecisionEnv(args, {}, {}));
    EXPECT_FALSE(work.isDone());
    answer.set_value();
    ASSERT_TRUE(Ends(work));
    EXPECT_TRUE(work.isDone());

    CGameKestroApp app;
    UpdateDecisionEnv decision = RealUpdateDecisionEnv(app, args, [](const QString &) {});
    work.useIn(decision);
    const UpdateDecision d = RunUpdateDecision(app, decision);
    EXPECT_TRUE(d.isCurrent);
    EXPECT_EQ(d.outcome, UpdateDecision::Checked);
    EXPECT_EQ(app.loginweb, "http://h/login");
    EXPECT_EQ(server.requests().size(), 1u); // the decision did not ask again
    EXPECT_TRUE(QFileInfo::exists(env.path("Desktop/qanto星弦.desktop")));
}

struct DigestCase {
    const char *name;
    QStringList extraArgs;
    bool imageExists;
    int workerDigests;                 // digests computed by the work
    UpdateDecision::Outcome outcome;
};

const DigestCase kDigests[] = {
    {"plainStart", {}, true, 1, UpdateDecision::Checked},
    // An unreadable image: the failure crosses from the worker to the decision.
    {"unreadableImage", {}, false, 1, UpdateDecision::DigestFailed},
    // A relaunch reads no digest; the work computes none.
    {"relaunch", {"Kestro1.0", "ReStart"}, true, 0, UpdateDecision::LoginWithoutCheck},
};

class EarlyDigest : public testing::TestWithParam<DigestCase> {};

TEST_P(EarlyDigest, IsComputedOnceOnAWorkerWhenTheDecisionNeedsIt)
{
    TempEnv env;
    env.set("KESTRO_UPDATE_BASE_URL", QString("http://127.0.0.1:%1/updates/mirelo/").arg(test::DeadPort()).toUtf8());
    // A copy kept from an earlier start (this channel has no key): the decision goes on offline.
    TempEnv::WriteFile(GetDataFolder() + "version.txt", "[update]\n");
    const QString image = env.path("image");
    if (GetParam().imageExists)
        TempEnv::WriteFile(image, "the running bytes");

    const QStringList args = QStringList{GetModulePath()} + GetParam().extraArgs;
    UpdateDecisionEnv early = RealUpdateDecisionEnv(args, {}, {});
    early.runningImage = image;
    std::atomic<int> workerDigests = 0;
    const auto uiThread = std::this_thread::get_id();
    const auto ownDigest = early.digest;
    early.digest = [&](const QString &path) {
        EXPECT_NE(std::this_thread::get_id(), uiThread);
        ++workerDigests;
        return ownDigest(path);
    };
    DecisionWork work(early);
    ASSERT_TRUE(Ends(work));

    CGameKestroApp app;
    UpdateDecisionEnv decision = RealUpdateDecisionEnv(app, args, [](const QString &) {});
    decision.runningImage = image;
    work.useIn(decision);
    EXPECT_EQ(RunUpdateDecision(app, decision).outcome, GetParam().outcome);
    EXPECT_EQ(workerDigests, GetParam().workerDigests);
}

INSTANTIATE_TEST_SUITE_P(Starts, EarlyDigest, testing::ValuesIn(kDigests),
                         [](const auto &info) { return std::string(info.param.name); });
