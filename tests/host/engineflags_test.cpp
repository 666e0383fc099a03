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
