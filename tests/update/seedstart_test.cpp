/*
 * Checks the seed-start logic in three stages, which the first-start test chains in order.
 * GatherSeedFacts inspects the files and asks injected callbacks for build serials and
 * unproved-start counts. PlanSeedStart turns those facts into an action and a target. RunSeedStart
 * carries the plan out by copying the seed under the data home, recording the copy's path and
 * starting it with the caller's arguments. The plan table runs on hand-built facts, while the
 * other tests use TempEnv folders with real executable files. ShortcutCommand is checked for which
 * executable a shortcut starts, and os::RecordInstalledPath for how it edits zavex.conf while
 * keeping the rest of the file.
 */
#include "update/install/seedstart.h"

#include "base/platform.h"
#include "base/utils.h"
#include "support/tempenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace kestro;

namespace {

// The plan cases never create files at these paths; they only compare the target PlanSeedStart
// returns against kCopy.
const QString kSeed = QStringLiteral("/usr/libexec/rover/rover");
const QString kCopy = QStringLiteral("/home/p/.local/share/rover/rover");

// One row of the plan table: name becomes the gtest suffix, facts is the input, and action and
// target are what PlanSeedStart must return.
struct PlanCase {
    const char *name;
    SeedFacts facts;
    SeedPlan::Action action;
    QString target;
};

// Facts for a run from the seed with the player's copy at kCopy. Both serials default to 4 and the
// unproved-start count to 0, so by default neither side is newer and each row changes one value at
// a time.
SeedFacts Seed(bool copyRuns, std::optional<quint64> seedSerial = 4, std::optional<quint64> copySerial = 4,
               int unprovedStarts = 0)
{
    SeedFacts f;
    f.isSeed = true;
    f.seedPath = kSeed;
    f.playerCopy = kCopy;
    f.copyRuns = copyRuns;
    f.seedSerial = seedSerial;
    f.copySerial = copySerial;
    f.copyUnprovedStarts = unprovedStarts;
    return f;
}

// Starts from Seed(true) so that only isSeed and the copy path differ; the cleared playerCopy goes
// with the empty target the RunHere row expects.
SeedFacts NotSeed()
{
    SeedFacts f = Seed(true);
    f.isSeed = false;
    f.playerCopy.clear();
    return f;
}

// Reading the rows: with no runnable copy, a seed serial above the copy's (9 over 4), or an
// unreadable copy serial, the seed is installed again. An equal, lower or unknown seed serial
// starts the existing copy. For a newer copy (4 against 9), one unproved start still gives
// StartCopy, while two give InstallAndStart.
const PlanCase kPlans[] = {
    {"notASeed", NotSeed(), SeedPlan::RunHere, QString()},
    {"noCopyYet", Seed(false), SeedPlan::InstallAndStart, kCopy},
    {"copyPresent", Seed(true), SeedPlan::StartCopy, kCopy},
    {"seedNewer", Seed(true, 9, 4), SeedPlan::InstallAndStart, kCopy},
    {"copyNewer", Seed(true, 4, 9), SeedPlan::StartCopy, kCopy},
    {"copySerialUnreadable", Seed(true, 9, std::nullopt), SeedPlan::InstallAndStart, kCopy},
    {"seedSerialUnknown", Seed(true, std::nullopt, 4), SeedPlan::StartCopy, kCopy},
    {"copyOnItsFirstTrialStart", Seed(true, 4, 9, 1), SeedPlan::StartCopy, kCopy},
    {"copyFailedToProveItselfTwice", Seed(true, 4, 9, 2), SeedPlan::InstallAndStart, kCopy},
};

class SeedPlanTest : public ::testing::TestWithParam<PlanCase> {};

// Both fields are compared, so a RunHere plan must also carry an empty target.
TEST_P(SeedPlanTest, Plan)
{
    const SeedPlan plan = PlanSeedStart(GetParam().facts);
    EXPECT_EQ(plan.action, GetParam().action);
    EXPECT_EQ(plan.target, GetParam().target);
}

// Each row's name becomes the test's suffix, so names in kPlans must be unique and usable as gtest
// names.
INSTANTIATE_TEST_SUITE_P(Cases, SeedPlanTest, ::testing::ValuesIn(kPlans),
                         [](const auto &info) { return std::string(info.param.name); });

// Creates missing parent folders, writes a shell header by default and sets owner read, write and
// execute plus others read and execute, so the file passes as a runnable program in the checks
// below.
void MakeExecutable(const QString &path, const QByteArray &bytes = "#!/bin/sh\n")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    TempEnv::WriteFile(path, bytes);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                    QFile::ExeOther);
}

// The launcher path equals the seed path, so this run is the seed. The serial callback answers 7
// for the path under usr and 3 for the copy, and the unproved-start callback answers 1; the facts
// must carry all three through unchanged.
TEST(SeedFactsTest, ThePackagedPathIsTheSeedAndAsksForSerials)
{
    TempEnv env;
    const QString seed = env.path("usr/libexec/rover/rover");
    const QString copy = env.path("data/rover/rover");
    MakeExecutable(seed);
    MakeExecutable(copy);
    QStringList asked;
    // Records every path asked about, so the test can count the serial lookups.
    const auto serialOf = [&asked](const QString &exe) -> std::optional<quint64> {
        asked << exe;
        return exe.contains("usr") ? 7 : 3;
    };
    const SeedFacts facts =
        GatherSeedFacts(seed, seed, env.path("data"), serialOf, [](const QString &) { return 1; });
    EXPECT_TRUE(facts.isSeed);
    EXPECT_EQ(facts.playerCopy, env.path("data/rover/rover"));
    EXPECT_TRUE(facts.copyRuns);
    EXPECT_EQ(facts.seedSerial, 7u);
    EXPECT_EQ(facts.copySerial, 3u);
    EXPECT_EQ(facts.copyUnprovedStarts, 1);
    // Exactly two lookups, one for the seed and one for the copy, with none repeated.
    EXPECT_EQ(asked.size(), 2);
}

// Here the running launcher is opt/rover while the seed path points elsewhere, so it is not the
// seed; the call passes no callbacks at all.
TEST(SeedFactsTest, AnyOtherLauncherInAWritableFolderIsNoSeed)
{
    TempEnv env;
    const QString launcher = env.path("opt/rover");
    MakeExecutable(launcher);
    EXPECT_FALSE(GatherSeedFacts(launcher, env.path("usr/libexec/rover/rover"), env.path("data")).isSeed);
    // A build that is never packaged has no seed path.
    EXPECT_FALSE(GatherSeedFacts(launcher, QString(), env.path("data")).isSeed);
}

// The copy exists but is written without execute permission and holds no program, so copyRuns is
// false and the plan falls back to installing from the seed.
TEST(SeedFactsTest, ACopyThatCannotRunIsNoCopy)
{
    TempEnv env;
    const QString seed = env.path("usr/libexec/rover/rover");
    MakeExecutable(seed);
    TempEnv::WriteFile(env.path("data/rover/rover"), "not executable");
    const SeedFacts facts = GatherSeedFacts(seed, seed, env.path("data"));
    EXPECT_FALSE(facts.copyRuns);
    EXPECT_EQ(PlanSeedStart(facts).action, SeedPlan::InstallAndStart);
}

// The player's copy of a seed gets a shortcut that starts the seed, so a newer seed from a
// package upgrade wins there as in the menu; any other launcher's shortcut starts itself.
TEST(ShortcutCommandTest, ThePlayersCopyOfASeedStartsTheSeed)
{
    TempEnv env;
    const QString seed = env.path("usr/libexec/rover/rover");
    const QString copy = env.path("data/rover/rover");
    const QString other = env.path("opt/rover");
    MakeExecutable(seed);
    MakeExecutable(copy);
    MakeExecutable(other);
    EXPECT_EQ(ShortcutCommand(copy, seed, env.path("data")), seed);
    EXPECT_EQ(ShortcutCommand(other, seed, env.path("data")), other);
    EXPECT_EQ(ShortcutCommand(copy, QString(), env.path("data")), copy); // a build never packaged
    // With no data home, no player's copy can be recognised, so the copy's shortcut starts the
    // copy itself.
    EXPECT_EQ(ShortcutCommand(copy, seed, QString()), copy);
    ASSERT_TRUE(QFile::remove(seed)); // the package is gone: the copy still starts
    EXPECT_EQ(ShortcutCommand(copy, seed, env.path("data")), copy);
}

// The seed's first start for real: the running image is the argv recorder standing in for
// the seed; it is copied under the data home, recorded, and the copy started with the
// seed's arguments.
TEST(SeedStartTest, FirstStartInstallsRecordsAndStartsTheCopy)
{
    TempEnv env;
    // The argv recorder writes the arguments it was started with to this log, and WaitForArgvLog
    // reads them back below.
    env.set("KESTRO_ARGV_LOG", env.path("argv.log").toUtf8());
    const QString seed = env.path("usr/libexec/rover/rover");
    QDir().mkpath(env.path("usr/libexec/rover"));
    ASSERT_TRUE(QFile::copy(ArgvRecorderPath(), seed));
    // The data home comes from os::DataHome as in a real start, and the copy is expected at
    // dataHome plus /rover/rover.
    const QString dataHome = QString::fromStdString(os::DataHome());

    // The recorder has no build serial of its own.
    const auto serialOf = [](const QString &) { return std::optional<quint64>(4); };
    const SeedFacts facts = GatherSeedFacts(seed, seed, dataHome, serialOf);
    const SeedPlan plan = PlanSeedStart(facts);
    ASSERT_EQ(plan.action, SeedPlan::InstallAndStart);
    // The first argument is the seed's own path; the copy must receive its own path first, and the
    // rest, a space-holding argument and literal quotes, must arrive unchanged, with no splitting
    // or quote stripping.
    const SeedResult result = RunSeedStart(plan, {seed, QStringLiteral("a b"), QStringLiteral("\"q\"")}, seed);
    ASSERT_EQ(result.outcome, SeedResult::Started) << qPrintable(result.error);

    const QString copy = dataHome + "/rover/rover";
    EXPECT_EQ(result.target, copy);
    EXPECT_EQ(TempEnv::ReadFile(copy), TempEnv::ReadFile(seed));
    EXPECT_TRUE(QFileInfo(copy).isExecutable());
    // Installing also records the copy's path, which ReadInstalledPath returns.
    EXPECT_EQ(ReadInstalledPath(), copy);
    EXPECT_EQ(WaitForArgvLog(env.path("argv.log")), (QStringList{copy, "a b", "\"q\""}));

    // The next start finds the copy and only starts it.
    QFile::remove(env.path("argv.log"));
    // The copy now exists and runs and both serials are 4, so the plan only starts it without
    // copying again.
    const SeedPlan next = PlanSeedStart(GatherSeedFacts(seed, seed, dataHome, serialOf));
    EXPECT_EQ(next.action, SeedPlan::StartCopy);
    EXPECT_EQ(RunSeedStart(next, {seed}, seed).outcome, SeedResult::Started);
    EXPECT_EQ(WaitForArgvLog(env.path("argv.log")), QStringList{copy});
}

TEST(SeedStartTest, WithoutADataHomeNothingIsStarted)
{
    // A default plan with the InstallAndStart action and no target: RunSeedStart must report
    // Failed with an error text and start nothing.
    SeedPlan plan;
    plan.action = SeedPlan::InstallAndStart;
    const SeedResult result = RunSeedStart(plan, {kSeed}, kSeed);
    EXPECT_EQ(result.outcome, SeedResult::Failed);
    EXPECT_FALSE(result.error.isEmpty());
}

// One zavex.conf case: before is the file's content (or no file at all), path is recorded, and
// after is the complete expected file.
struct RecordCase {
    const char *name;
    const char *before; // zavex.conf before; nullptr: no file
    const char *path;
    const char *after;  // the whole file afterwards
};

// Rows show the writer's rules. The value is always written quoted under [General], and a new
// section is appended after other sections. A new key goes after the section's last line, blank
// lines included, before the next section. An existing MRClient line with spaces around the equals
// sign is replaced in place, comment lines are kept, and a missing final newline is added. Quotes
// and backslashes are escaped with a backslash, while commas and non-ASCII text are written as
// they are.
const RecordCase kRecords[] = {
    {"noFile", nullptr, "/home/p/.local/share/rover/rover", "[General]\nMRClient=\"/home/p/.local/share/rover/rover\"\n"},
    {"otherSectionsKept", "[update]\nx=1\n", "/r", "[update]\nx=1\n[General]\nMRClient=\"/r\"\n"},
    {"keyAddedToItsSection", "[General]\nother=2\n\n[More]\ny=3\n", "/r",
     "[General]\nother=2\n\nMRClient=\"/r\"\n[More]\ny=3\n"},
    {"oldValueReplaced", "; note\n[General]\n MRClient = /old/rover\nz=1\n", "/new/rover",
     "; note\n[General]\nMRClient=\"/new/rover\"\nz=1\n"},
    {"lastLineWithoutNewline", "[General]\nz=1", "/r", "[General]\nz=1\nMRClient=\"/r\"\n"},
    {"quotesBackslashesCommas", nullptr, "/home/p/a \"b\"\\c, d/玩家/rover",
     "[General]\nMRClient=\"/home/p/a \\\"b\\\"\\\\c, d/玩家/rover\"\n"},
};

class RecordInstalledPathTest : public ::testing::TestWithParam<RecordCase> {};

TEST_P(RecordInstalledPathTest, ReadsBackAndKeepsTheRest)
{
    TempEnv env;
    // The file is written and read under the TempEnv folder at .config/zavex.conf.
    const QString conf = env.path(".config/zavex.conf");
    if (GetParam().before)
        TempEnv::WriteFile(conf, GetParam().before);
    std::string error;
    ASSERT_TRUE(os::RecordInstalledPath(GetParam().path, &error)) << error;
    // Reading the value back through os::InstalledPath must give the exact path, so the quoting
    // and escaping round-trip.
    EXPECT_EQ(os::InstalledPath(), GetParam().path);
    EXPECT_EQ(TempEnv::ReadFile(conf).toStdString(), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordInstalledPathTest, ::testing::ValuesIn(kRecords),
                         [](const auto &info) { return std::string(info.param.name); });

// A path holding a newline is refused before any file is created, because written as it is it
// would add extra lines, here a second section and key.
TEST(RecordInstalledPathTest, ALineBreakIsRefusedAndNothingWritten)
{
    TempEnv env;
    std::string error;
    EXPECT_FALSE(os::RecordInstalledPath("/a\n[General]\nMRClient=/evil", &error));
    EXPECT_FALSE(QFileInfo::exists(env.path(".config/zavex.conf")));
}

} // namespace
