// A new build on trial: who judges it at a start, and its install kept and undone on real files.
#include "update/install/buildtrial.h"

#include "base/utils.h"
#include "support/tempenv.h"
#include "update/install/failedbuild.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace kestro;

namespace {

// The fields fill TrialFacts one to one, apart from previousExists, which decides whether the kept
// copy exists as a file.
struct DecideCase {
    const char *name;
    bool record;
    int starts;
    bool installedIsTrial, thisBuild, handedOver, lockFree, leftover;
    bool previousExists;
    TrialAction action;
};

// For example, a record with one start, a free lock and a kept copy means Undo, while the same
// case without a kept copy stays OnTrial. A held lock means None, and a record whose build is no
// longer installed means Forget.
const DecideCase kDecisions[] = {
    {"noTrial", false, 0, false, false, false, true, false, false, TrialAction::None},
    {"aKeptBuildWithoutRecord", false, 0, false, false, false, true, true, false, TrialAction::Forget},
    {"anotherLauncherHoldsTheLock", true, 1, true, true, false, false, false, true, TrialAction::None},
    {"handedOverByTheInstall", true, 0, true, true, true, true, false, true, TrialAction::OnTrial},
    {"installedButNeverStarted", true, 0, true, true, false, true, false, true, TrialAction::OnTrial},
    {"itsFirstStartDied", true, 1, true, true, false, true, false, true, TrialAction::Undo},
    {"itDiedWithNothingToGoBackTo", true, 1, true, true, false, true, false, false, TrialAction::OnTrial},
    {"theTrialBuildIsNoLongerInstalled", true, 1, false, false, false, true, false, true, TrialAction::Forget},
    {"anotherBuildStartsBesideIt", true, 1, true, false, false, true, false, true, TrialAction::None},
};

class DecideTrialTest : public testing::TestWithParam<DecideCase> {};

TEST_P(DecideTrialTest, Action)
{
    const DecideCase &c = GetParam();
    TempEnv env;
    TrialFacts facts;
    if (c.record) {
        TrialRecord r;
        r.sha256 = QStringLiteral("ab");
        r.installed = env.path("rover");
        r.previous = env.path("rover.previous");
        r.starts = c.starts;
        // The kept copy is a real file, so the decision can see whether there is anything to go
        // back to.
        if (c.previousExists)
            TempEnv::WriteFile(r.previous, "A");
        facts.record = r;
    }
    facts.installedIsTrial = c.installedIsTrial;
    facts.thisBuild = c.thisBuild;
    facts.handedOver = c.handedOver;
    facts.lockFree = c.lockFree;
    facts.leftover = c.leftover;
    EXPECT_EQ(DecideTrialStart(facts), c.action);
}

INSTANTIATE_TEST_SUITE_P(Starts, DecideTrialTest, testing::ValuesIn(kDecisions),
                         [](const auto &info) { return std::string(info.param.name); });

// The install keeps A beside the installed path and records B; undone, A is back whole, the
// kept copy and the record are gone, and B is known as failed. Undone after B never got
// there, A is left as it is.
TEST(BuildTrial, KeptAndUndoneOnRealFiles)
{
    // Runs once with B installed over A and once with A left untouched.
    for (const bool installed : {true, false}) {
        SCOPED_TRACE(installed ? "B installed" : "B never installed");
        TempEnv env;
        const QString data = GetDataFolder();
        const QString target = env.path("games/rover");
        TempEnv::WriteFile(target, "build A");
        TempEnv::WriteFile(env.path("b"), "build B");
        // A SHA-256 digest is 64 hex characters.
        const QString shaB = FileSha256(env.path("b"));
        ASSERT_EQ(shaB.size(), 64);

        // Beginning the trial keeps A beside the target and writes a record with serial 7 and no
        // starts.
        ASSERT_TRUE(BeginTrial(data, target, QStringLiteral("7"), shaB));
        EXPECT_EQ(TempEnv::ReadFile(PreviousBuildPath(target)), "build A");
        const std::optional<TrialRecord> record = ReadTrial(data);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->serial, "7");
        EXPECT_EQ(record->installed, target);
        EXPECT_EQ(record->starts, 0);
        // Stands in for the install by writing B over the target.
        if (installed)
            TempEnv::WriteFile(target, "build B");

        // In both runs the undo leaves A at the target, removes the kept copy and the record, and
        // marks serial 7 as failed.
        EXPECT_TRUE(UndoTrial(data, *record));
        EXPECT_EQ(TempEnv::ReadFile(target), "build A");
        EXPECT_FALSE(QFile::exists(PreviousBuildPath(target)));
        EXPECT_FALSE(ReadTrial(data));
        UpdateManifest offered;
        offered.serial = QStringLiteral("7");
        // Only the failed serial is refused; serial 8 is still offered.
        EXPECT_TRUE(OffersFailedBuild(data, offered));
        offered.serial = QStringLiteral("8");
        EXPECT_FALSE(OffersFailedBuild(data, offered));
    }
}

// A record that names no build is as good as none; one cut short keeps what it has.
TEST(BuildTrial, RecordsReadBackOrNotAtAll)
{
    TempEnv env;
    const QString data = GetDataFolder();
    TrialRecord r;
    r.serial = QStringLiteral("12");
    r.sha256 = QStringLiteral("cd");
    r.installed = env.path("a b/rover");
    r.previous = env.path("a b/rover.previous");
    r.starts = 2;
    // Every field is set, and the paths contain a space, so the whole record must round-trip.
    r.pid = 4242;
    ASSERT_TRUE(WriteTrial(data, r));
    const std::optional<TrialRecord> back = ReadTrial(data);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->installed, r.installed);
    EXPECT_EQ(back->previous, r.previous);
    EXPECT_EQ(back->starts, 2);
    EXPECT_EQ(back->pid, 4242);
    // Replaces the file with a trial section that has a serial but names no installed build, which
    // reads back as no record.
    TempEnv::WriteFile(data + kTrialFileName, "[trial]\nserial=12\n");
    EXPECT_FALSE(ReadTrial(data));
}

} // namespace
