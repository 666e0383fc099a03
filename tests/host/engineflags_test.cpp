#include "base/utils.h"
#include "host/engineflags.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace kestro;

// The engine takes what follows the marker; the launcher's own arguments stay in front,
// exactly as they were.
TEST(EngineFlags, FollowTheArgumentsAfterTheMarker)
{
    const QList<QByteArray> ours = LauncherEngineSwitches();
    ASSERT_TRUE(ours.contains("--site-per-process"));
    EXPECT_FALSE(ours.contains("--renderer-process-limit=1"));
    for (const QByteArray &s : ours)
        EXPECT_FALSE(s.contains("AudioServiceOutOfProcess")) << s.toStdString();

    struct Case {
        const char *name;
        QList<QByteArray> args;
        QList<QByteArray> expected; // followed by ours
    };
    const Case cases[] = {
        {"NoArguments", {"rover"}, {"rover", kEngineArgsMarker}},
        {"RelaunchVerb", {"rover", "ReStart", "--"}, {"rover", "ReStart", "--", kEngineArgsMarker}},
        // The player's own engine switches already follow a marker: ours join them.
        {"PlayersSwitches",
         {"rover", "--webengineargs", "--enable-logging"},
         {"rover", "--webengineargs", "--enable-logging"}},
        // A program named like the marker is not one.
        {"ProgramName", {"--webEngineArgs"}, {"--webEngineArgs", kEngineArgsMarker}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WithLauncherEngineSwitches(c.args), c.expected + ours);
    }
    // What the player had in the engine's variable comes along, before ours.
    EXPECT_EQ(WithLauncherEngineSwitches({"rover"}, "  --disable-gpu\t --enable-logging "),
              QList<QByteArray>({"rover", kEngineArgsMarker, "--disable-gpu", "--enable-logging"}) + ours);
}

// The variable would make the engine drop every switch in argv: it is taken out once.
TEST(EngineFlags, TheVariableIsTakenOutOfTheEnvironment)
{
    const char *name = "QTWEBENGINE_CHROMIUM_FLAGS";
    const bool had = qEnvironmentVariableIsSet(name);
    const QByteArray before = qgetenv(name);
    qputenv(name, "--disable-gpu");
    EXPECT_EQ(TakeEngineFlagsVariable(), "--disable-gpu");
    EXPECT_FALSE(qEnvironmentVariableIsSet(name));
    EXPECT_EQ(TakeEngineFlagsVariable(), "");
    if (had)
        qputenv(name, before);
}

TEST(EngineFlags, ArgvForTheApplicationEndsInANullPointer)
{
    char program[] = "rover";
    char verb[] = "ReStart";
    char *argv[] = {program, verb, nullptr};
    EngineArgv engine(2, argv);
    const QList<QByteArray> expected = WithLauncherEngineSwitches({"rover", "ReStart"});
    ASSERT_EQ(engine.argc(), expected.size());
    for (int i = 0; i < engine.argc(); ++i)
        EXPECT_STREQ(engine.argv()[i], expected[i].constData());
    EXPECT_EQ(engine.argv()[engine.argc()], nullptr);
    EXPECT_STREQ(argv[1], "ReStart"); // main's own stay as they were
}
