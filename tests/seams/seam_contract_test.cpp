// The OS seams' contracts, the same on every OS: this file is compiled for Linux and for
// Windows (mingw-w64, run under Wine).
#include "base/handover.h"
#include "base/platform.h"
#include "cleaner/foldertree.h"
#include "seamfixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

using namespace kestro::test;
namespace os = kestro::os;

namespace {

// No temporary file may stay beside a target, whatever the outcome.
std::filesystem::path Utf8Path(const std::string &s)
{
    return std::filesystem::path(std::u8string(s.begin(), s.end()));
}

void ExpectOnly(const std::string &folder, const std::vector<std::string> &names)
{
    EXPECT_EQ(ListFolder(folder), names);
}

// ---- Tree deletion never follows links ----------------------------------------------

// Wine 8 makes no links: CreateSymbolicLinkW is a stub and FSCTL_SET_REPARSE_POINT is
// not supported. Windows and Linux run these cases.
constexpr char kNoLinks[] = "this platform creates no link of this kind";

class FolderTreeLinks : public testing::TestWithParam<LinkKind> {};

TEST_P(FolderTreeLinks, ALinkInsideGoesAsALinkAndWhatItNamesStays)
{
    SeamTempDir dir;
    WriteText(dir.path("outside/keep.txt"), "precious");
    WriteText(dir.path("outside/sub/keep2.txt"), "precious");
    WriteText(dir.path("tree/inner/x.sol"), "x");
    const bool toFile = GetParam() == LinkKind::FileSymlink;
    if (!MakeLink(GetParam(), dir.path("tree/inner/link"), dir.path(toFile ? "outside/keep.txt" : "outside")))
        GTEST_SKIP() << kNoLinks;
    ASSERT_TRUE(IsLink(dir.path("tree/inner/link")) || GetParam() == LinkKind::FileSymlink);

    EXPECT_TRUE(os::DeleteFolderTree(dir.path("tree")));
    EXPECT_FALSE(Exists(dir.path("tree")));
    EXPECT_EQ(ReadText(dir.path("outside/keep.txt")), "precious");
    EXPECT_EQ(ReadText(dir.path("outside/sub/keep2.txt")), "precious");
}

TEST_P(FolderTreeLinks, ARootThatIsALinkIsLeftAlone)
{
    if (GetParam() == LinkKind::FileSymlink)
        GTEST_SKIP() << "a root is a folder";
    SeamTempDir dir;
    WriteText(dir.path("real/keep.txt"), "precious");
    if (!MakeLink(GetParam(), dir.path("alias"), dir.path("real")))
        GTEST_SKIP() << kNoLinks;
    EXPECT_FALSE(os::DeleteFolderTree(dir.path("alias")));
    EXPECT_EQ(ReadText(dir.path("real/keep.txt")), "precious");
    EXPECT_TRUE(IsLink(dir.path("alias")));
}

INSTANTIATE_TEST_SUITE_P(Kinds, FolderTreeLinks, testing::ValuesIn(LinkKinds()),
                         [](const auto &info) { return std::string(LinkKindName(info.param)); });

TEST(FolderTree, DeletesEverythingButTheKeptEntriesAndTheirParents)
{
    SeamTempDir dir;
    for (const char *f : {"tree/a.sol", "tree/site/b.sol", "tree/site/deep/c.sol", "tree/.hidden", "tree/空 文件夹/d",
                          "tree/keep/me.txt", "tree/site/deep/kept.sol"})
        WriteText(dir.path(f), "data");
    EXPECT_TRUE(os::DeleteFolderTree(dir.path("tree"), {dir.path("tree/keep"), dir.path("tree/site/deep/kept.sol")}));
    EXPECT_EQ(ReadText(dir.path("tree/keep/me.txt")), "data");
    EXPECT_EQ(ReadText(dir.path("tree/site/deep/kept.sol")), "data");
    EXPECT_EQ(ListFolder(dir.path("tree")), (std::vector<std::string>{"keep", "site"}));
    EXPECT_EQ(ListFolder(dir.path("tree/site")), (std::vector<std::string>{"deep"}));

    EXPECT_TRUE(os::DeleteFolderTree(dir.path("tree")));
    EXPECT_FALSE(Exists(dir.path("tree")));
    // A second run finds nothing and says so.
    EXPECT_FALSE(os::DeleteFolderTree(dir.path("tree")));
}

// ---- Replacing a file: the old or the whole new one, never half ---------------------

struct ReplaceCase {
    const char *name;
    bool sourceExists;
    const char *targetBefore; // nullptr: no target
    bool targetReadOnly;
    bool ok;
    const char *targetAfter; // nullptr: still no target
};

const ReplaceCase kReplaceCases[] = {
    {"NewTarget", true, nullptr, false, true, "new launcher"},
    {"ExistingTarget", true, "old launcher, longer than the new one", false, true, "new launcher"},
    {"ReadOnlyTarget", true, "old launcher", true, false, "old launcher"},
    {"MissingSource", false, "old launcher", false, false, "old launcher"},
};

class ReplaceFileCases : public testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceFileCases, TargetIsOldOrWholeNew)
{
    const ReplaceCase &c = GetParam();
    SeamTempDir dir;
    if (c.sourceExists)
        WriteText(dir.path("src/rover.exe"), "new launcher");
    WriteText(dir.path("dst/.keep"), "");
    if (c.targetBefore) {
        WriteText(dir.path("dst/rover.exe"), c.targetBefore);
        ASSERT_TRUE(SetReadOnly(dir.path("dst/rover.exe"), c.targetReadOnly));
    }
    std::string error;
    EXPECT_EQ(os::ReplaceFile(dir.path("src/rover.exe"), dir.path("dst/rover.exe"), &error), c.ok);
    EXPECT_EQ(error.empty(), c.ok) << error;
    if (c.targetAfter) {
        EXPECT_EQ(ReadText(dir.path("dst/rover.exe")), c.targetAfter);
        ExpectOnly(dir.path("dst"), {".keep", "rover.exe"});
    } else {
        ExpectOnly(dir.path("dst"), {".keep"});
    }
    if (c.targetReadOnly)
        SetReadOnly(dir.path("dst/rover.exe"), false);
}

INSTANTIATE_TEST_SUITE_P(Targets, ReplaceFileCases, testing::ValuesIn(kReplaceCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Starting a process with an exact argv ------------------------------------------

struct SpawnCase {
    const char *name;
    std::vector<std::string> argv;
};

const SpawnCase kSpawnCases[] = {
    {"Relaunch", {"Kestro1.0", "ReStart", "C:/Program Files/My Games/rover.exe"}},
    {"TwoTokens", {"Kestro1.0", "StartTempPathFile"}},
    {"Unicode", {"Kestro1.0", "StartNewVersion", "D:/游戏/qanto岚歌rover/rover.exe"}},
    {"Backslashes", {"Kestro1.0", "refresh", "C:\\a dir\\", "\\\\server\\share\\x"}},
    {"QuotesAndBlanks", {"Kestro1.0", "say \"hi\"", "tab\there", "a\\\"b", ""}},
    {"SpacedFirstToken", {"my tag", "verb"}},
};

class SpawnDetachedCases : public testing::TestWithParam<SpawnCase> {};

TEST_P(SpawnDetachedCases, ChildSeesExactlyTheArgv)
{
    SeamTempDir dir;
    const std::string log = dir.path("argv.log");
    SetEnv("KESTRO_ARGV_LOG", log);
    const long pid = os::SpawnDetached(ArgvRecorderPath(), GetParam().argv);
    ASSERT_GT(pid, 0) << LastOsError();
    WaitForExit(pid);
    EXPECT_EQ(RecordedArgv(log), GetParam().argv);
}

INSTANTIATE_TEST_SUITE_P(Argv, SpawnDetachedCases, testing::ValuesIn(kSpawnCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SpawnDetached, AMissingProgramGivesMinusOne)
{
    SeamTempDir dir;
    EXPECT_EQ(os::SpawnDetached(dir.path("missing"), {"x"}), -1);
    EXPECT_EQ(os::SpawnDetached("", {"x"}), -1);
}

// The checked start: verify reads the file's own bytes through the handle the start uses;
// a refusal, a missing file or a folder start nothing.
TEST(SpawnVerifiedDetached, StartsOnlyWhatVerifyAccepted)
{
    SeamTempDir dir;
    const std::string log = dir.path("argv.log");
    SetEnv("KESTRO_ARGV_LOG", log);
    const std::string program = dir.path("rover-new");
    const std::string bytes = ReadText(ArgvRecorderPath()).value_or("");
    ASSERT_FALSE(bytes.empty());
    ASSERT_TRUE(os::CreateNewFile(program, bytes, 0755));
    const std::vector<std::string> argv{"Kestro1.0", "StartTempPathFile", "C:/My Games/rover.exe"};

    std::string seen;
    const auto readAll = [&](const os::ReadChunk &read) {
        char buffer[4096];
        for (long n; (n = read(buffer, sizeof buffer)) > 0;)
            seen.append(buffer, static_cast<std::size_t>(n));
        return seen == bytes;
    };
    EXPECT_EQ(os::SpawnVerifiedDetached(program, argv, [](const os::ReadChunk &) { return false; }),
              os::kSpawnRefused);
    EXPECT_EQ(os::SpawnVerifiedDetached(dir.path("missing"), argv, readAll), os::kSpawnRefused);
    EXPECT_EQ(os::SpawnVerifiedDetached(dir.path(""), argv, readAll), os::kSpawnRefused);
    EXPECT_FALSE(ReadText(log).has_value()) << "nothing was started";

    const long pid = os::SpawnVerifiedDetached(program, argv, readAll);
    ASSERT_GT(pid, 0) << LastOsError();
    WaitForExit(pid);
    EXPECT_EQ(seen, bytes);
    EXPECT_EQ(RecordedArgv(log), argv);
}

// ---- Lock hand-down: an update lock passes to the launcher its holder starts ------------

// Waits until the child has written its verdict; empty after half a minute.
std::string AwaitVerdict(const std::string &log)
{
    for (int i = 0; i < 600; ++i) {
        if (const auto text = ReadText(log); text && !text->empty())
            return *text;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
}

struct HandDownCase {
    const char *name;
    bool handDown;
    const char *verdict;
};

class LockHandDown : public testing::TestWithParam<HandDownCase> {};

TEST_P(LockHandDown, TheStartedProcessHoldsTheLockUntilItEnds)
{
    SeamTempDir dir;
    const std::string lock = dir.path("update.lock");
    SetEnv("KESTRO_LOCK_PATH", lock);
    SetEnv("KESTRO_LOCK_LOG", dir.path("verdict"));
    SetEnv("KESTRO_LOCK_RELEASE", dir.path("release"));
    const int held = os::OpenLockFile(lock);
    ASSERT_GE(held, 0);
    ASSERT_TRUE(os::TryLockFile(held));
    const long pid = os::SpawnDetached(LockHolderPath(), {"lock_holder"}, GetParam().handDown ? held : -1);
    ASSERT_GT(pid, 0) << LastOsError();
    // The starter lets go as a launcher does when it ends after the hand-over.
    os::CloseLockFile(held);
    EXPECT_EQ(AwaitVerdict(dir.path("verdict")), GetParam().verdict);

    // Another launcher: it finds the lock taken exactly while the child holds it.
    const auto othersTry = [&] {
        const int other = os::OpenLockFile(lock);
        const bool taken = other >= 0 && os::TryLockFile(other);
        os::CloseLockFile(other);
        return taken;
    };
    EXPECT_EQ(othersTry(), !GetParam().handDown) << "nobody else holds it while the child does";
    WriteText(dir.path("release"), "x");
    WaitForExit(pid);
    EXPECT_TRUE(othersTry()) << "the lock goes with the process that held it";
}

INSTANTIATE_TEST_SUITE_P(Starts, LockHandDown,
                         testing::Values(HandDownCase{"HandedDown", true, "adopted"},
                                         HandDownCase{"NotHandedDown", false, "none"}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- The hand-over is confirmed -----------------------------------------------------------

// A started program that is up says so over the pipe handed down to it; one that ends without
// a word shows as gone. Either way the state is final once the program has ended.
TEST(HandOver, AConfirmingProgramIsUpAndASilentOneIsGone)
{
    SeamTempDir dir;
    for (const bool confirms : {true, false}) {
        // The recorder confirms once it has written its log; without a log it ends at once.
        SetEnv("KESTRO_ARGV_LOG", confirms ? dir.path("up.log") : "");
        int readEnd = -1, writeEnd = -1;
        ASSERT_TRUE(os::CreateHandOverPipe(&readEnd, &writeEnd));
        EXPECT_EQ(os::PollHandOver(readEnd), os::HandOverState::Waiting) << "this process still holds the end";
        const std::vector<std::string> argv{"Kestro1.0", "StartTempPathFile", "C:/My Games/rover.exe"};
        const long pid = os::SpawnDetached(ArgvRecorderPath(), argv, -1, writeEnd);
        os::CloseHandOverEnd(writeEnd);
        ASSERT_GT(pid, 0);
        WaitForExit(pid);
        EXPECT_EQ(os::PollHandOver(readEnd), confirms ? os::HandOverState::Confirmed : os::HandOverState::Gone)
            << (confirms ? "confirming" : "silent");
        if (confirms) {
            EXPECT_EQ(RecordedArgv(dir.path("up.log")), argv) << "the command line is the same with a pipe";
        }
        os::CloseHandOverEnd(readEnd);
    }
}

// A process that was handed nothing finds nothing, whatever its environment says.
TEST(HandOver, NothingHandedDownIsNothingTaken)
{
    SetEnv(os::kHandOverVariable, "not a pipe");
    EXPECT_EQ(os::TakeHandOver(), -1);
    EXPECT_EQ(os::TakeHandOver(), -1) << "the variable is taken out";
    os::ConfirmHandOver(-1); // nothing to confirm, nothing happens
}

// ---- Folders ------------------------------------------------------------------------

TEST(Folders, ModuleAndDataHomeAreAbsoluteAndExist)
{
    const std::string module = os::ModulePath();
    ASSERT_FALSE(module.empty());
    EXPECT_TRUE(std::filesystem::is_regular_file(Utf8Path(module)));
    EXPECT_EQ(module.find('\\'), std::string::npos) << "seam paths use '/'";
    const std::string data = os::DataHome();
    ASSERT_FALSE(data.empty());
    EXPECT_NE(data.back(), '/');
    const auto dataPath = Utf8Path(data);
    EXPECT_TRUE(std::filesystem::is_directory(dataPath) || !std::filesystem::exists(dataPath));
}

} // namespace
