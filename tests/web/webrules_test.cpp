/*
 * Table tests for small rules used around web pages and updates. They cover when the progress page
 * is called, how the destination path is joined, which links count as openable web URLs, and where
 * the server pages sit on the update host. They also cover whether every movie player file is
 * readable and the latch that fires on the first real page. Each check calls a function directly,
 * with no server or browser.
 */
#include "flash/playerpresence.h"
#include "update/install/updateflow.h"
#include "web/firstpagelatch.h"
#include "web/serverpages.h"
#include "web/weburl.h"

#include "support/tempenv.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace kestro;

struct ProgressCase {
    std::int64_t elapsedMs;
    int percent;
    bool call;
};

class ProgressPageTest : public testing::TestWithParam<ProgressCase> {};

TEST_P(ProgressPageTest, CallsOnlyPastBothThresholds)
{
    // True only with elapsed time over 4000 ms and percent over 10: 4001/11 calls, while 4000/50
    // and 4001/10 do not.
    EXPECT_EQ(ShouldCallProgressPage(GetParam().elapsedMs, GetParam().percent), GetParam().call);
}

INSTANTIATE_TEST_SUITE_P(Thresholds, ProgressPageTest,
                         testing::Values(ProgressCase{0, 50, false}, ProgressCase{4000, 50, false},
                                         ProgressCase{4001, 50, true}, ProgressCase{4001, 10, false},
                                         ProgressCase{4001, 11, true}, ProgressCase{100000, 0, false},
                                         ProgressCase{100000, 100, true}, ProgressCase{3999, 100, false}));

TEST(DestinationPath, JoinsFolderChannelAndTitleWithoutSuffix)
{
    // Folder, channel and title are concatenated as given, with no separator between channel and
    // title and no suffix. The non-ASCII title must pass through unchanged.
    EXPECT_EQ(DestinationPath("/home/u/.local/share/zavex/qanto岚歌rover/qanto/", "qanto", "qanto岚歌rover"),
              "/home/u/.local/share/zavex/qanto岚歌rover/qanto/qantoqanto岚歌rover");
}

struct LinkCase {
    const char *url;
    bool openable;
};

class SiteLinkTest : public testing::TestWithParam<LinkCase> {};

TEST_P(SiteLinkTest, OnlyHttpAndHttpsWithHost)
{
    // The scheme is matched regardless of case, and a URL with no host or with a space in the host
    // is refused.
    EXPECT_EQ(IsWebUrl(GetParam().url), GetParam().openable);
}

INSTANTIATE_TEST_SUITE_P(Links, SiteLinkTest,
                         testing::Values(LinkCase{"http://example.com/", true},
                                         LinkCase{"https://example.com/pay?x=1", true},
                                         LinkCase{"HTTP://example.com/", true}, LinkCase{"", false},
                                         LinkCase{"file:///bin/sh", false}, LinkCase{"/usr/bin/xterm", false},
                                         LinkCase{"javascript:alert(1)", false}, LinkCase{"ftp://example.com/", false},
                                         LinkCase{"http://", false}, LinkCase{"mailto:a@example.com", false},
                                         LinkCase{"app:00loadgame?x", false}, LinkCase{"http://exa mple.com/", false}));

struct ServerCase {
    const char *base;
    const char *progress;
    const char *movie;
};

class ServerPagesTest : public testing::TestWithParam<ServerCase> {};

// Both pages sit at fixed paths on the base's scheme, host and port. The credentials, query,
// fragment and even the leading "/a" of the third base are dropped. An empty, file or unparsable
// base gives empty URLs.
TEST_P(ServerPagesTest, LiveOnTheUpdateServersHost)
{
    EXPECT_EQ(ProgressPageUrl(GetParam().base), QString::fromUtf8(GetParam().progress));
    EXPECT_EQ(UserInfoMovieUrl(GetParam().base), QString::fromUtf8(GetParam().movie));
}

INSTANTIATE_TEST_SUITE_P(Bases, ServerPagesTest,
                         testing::Values(ServerCase{"http://127.0.0.1:8777/updates/mirelo/",
                                                    "http://127.0.0.1:8777/updates/mirelo/RedSWF/MRSwf.html",
                                                    "http://127.0.0.1:8777/support/GetUserInfo.swf"},
                                         ServerCase{"https://games.example.com/updates/mirelo/",
                                                    "https://games.example.com/updates/mirelo/RedSWF/MRSwf.html",
                                                    "https://games.example.com/support/GetUserInfo.swf"},
                                         ServerCase{"http://user:pw@host.example:81/a/updates/mirelo/?q=1#f",
                                                    "http://host.example:81/updates/mirelo/RedSWF/MRSwf.html",
                                                    "http://host.example:81/support/GetUserInfo.swf"},
                                         ServerCase{"", "", ""}, ServerCase{"file:///updates/mirelo/", "", ""},
                                         ServerCase{"not a url", "", ""}));

TEST(MoviePlayerPresent, NeedsEveryFileReadable)
{
    TempEnv env;
    const QString a = env.path("player.js");
    const QString b = env.path("player.wasm");
    TempEnv::WriteFile(a, "js");
    TempEnv::WriteFile(b, "wasm");
    // An empty list is not a player: at least one file is needed, and every one must be a readable
    // regular file.
    EXPECT_TRUE(MoviePlayerPresent({a, b}));
    EXPECT_FALSE(MoviePlayerPresent({}));
    EXPECT_FALSE(MoviePlayerPresent({a, env.path("missing.wasm")}));
    EXPECT_FALSE(MoviePlayerPresent({env.home()})); // a folder is not a file
    // Leaving only the owner's write permission removes read access for everyone but root.
    QFile::setPermissions(b, QFile::WriteOwner);
    if (!QFileInfo(b).isReadable()) { // root reads everything; the check then proves nothing
        EXPECT_FALSE(MoviePlayerPresent({a, b}));
    }
}

TEST(FirstPageLatch, OpensOnceOnTheFirstRealPage)
{
    struct Step {
        const char *url;
        bool show;
    };
    const Step steps[] = {{"about:blank", false},
                          {"about:blank", false},
                          {"http://h/notice.html", true},
                          {"http://h/other.html", false},
                          {"about:blank", false}};
    // Only the first URL other than the exact text about:blank opens the latch. Later pages, blank
    // or not, return false.
    FirstPageLatch latch;
    for (const Step &step : steps)
        EXPECT_EQ(latch.complete(step.url), step.show) << step.url;
    // Once it has fired, the latch has nothing pending.
    EXPECT_FALSE(latch.pending());

    FirstPageLatch caseSensitive;
    EXPECT_TRUE(caseSensitive.complete("About:Blank")); // only the exact text is the blank page
}
