#include "host/engineflags.h"

#include <gtest/gtest.h>

using namespace kestro;

TEST(EngineFlags, AreAddedOnceAndKeepWhatThePlayerSet)
{
    const QByteArray ours = WithLauncherEngineFlags({});
    ASSERT_TRUE(ours.contains("--renderer-process-limit=1"));
    ASSERT_TRUE(ours.contains("--liftoff-only"));
    EXPECT_EQ(WithLauncherEngineFlags("  "), ours);
    EXPECT_EQ(WithLauncherEngineFlags(" --enable-logging "), "--enable-logging " + ours);
    // A relaunched launcher inherits them: they do not pile up.
    EXPECT_EQ(WithLauncherEngineFlags(ours), ours);
    EXPECT_EQ(WithLauncherEngineFlags("--enable-logging " + ours), "--enable-logging " + ours);
}

// What the player had is back once the engine has read the switches, so a browser opened
// for a site link starts as the player set it up.
TEST(EngineFlags, ArePutBackAsThePlayerHadThem)
{
    const char *name = "QTWEBENGINE_CHROMIUM_FLAGS";
    const bool had = qEnvironmentVariableIsSet(name);
    const QByteArray before = qgetenv(name);
    for (const char *value : {static_cast<const char *>(nullptr), "", "--enable-logging"}) {
        SCOPED_TRACE(value ? value : "(unset)");
        if (value)
            qputenv(name, value);
        else
            qunsetenv(name);
        SetLauncherEngineFlags();
        EXPECT_TRUE(qgetenv(name).contains("--renderer-process-limit=1"));
        RestoreEngineFlags();
        EXPECT_EQ(qEnvironmentVariableIsSet(name), value != nullptr);
        EXPECT_EQ(qgetenv(name), QByteArray(value));
        RestoreEngineFlags(); // a second time changes nothing
        EXPECT_EQ(qEnvironmentVariableIsSet(name), value != nullptr);
    }
    if (had)
        qputenv(name, before);
    else
        qunsetenv(name);
}
