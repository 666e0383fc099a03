/*
 * Checks how QuitRequest works with RunModalLoop. A posted quit ends the running loop with -1, and
 * once it is posted, every later loop returns -1 at once.
 */
#include "base/quitrequest.h"

#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

using namespace kestro;

TEST(QuitRequest, EndsTheActiveRunAndEveryLaterOne)
{
    QuitRequest quit;
    QEventLoop first;
    QTimer::singleShot(0, [&] { quit.post(); });
    QTimer guard;
    guard.setSingleShot(true);
    // After five seconds the guard exits the loop with 99, so a quit that never arrives fails the
    // test instead of hanging it.
    QObject::connect(&guard, &QTimer::timeout, &first, [&] { first.exit(99); });
    guard.start(5000);
    EXPECT_EQ(RunModalLoop(first, quit), -1);
    EXPECT_TRUE(quit.isPosted());

    QEventLoop later;
    QTimer::singleShot(5000, &later, [&] { later.exit(99); });
    // The later loop's own timer would return 99, so -1 shows that the earlier post still applies.
    EXPECT_EQ(RunModalLoop(later, quit), -1); // returns at once
}

TEST(QuitRequest, PostedIsQueuedNotImmediate)
{
    QuitRequest quit;
    // post only queues the request. isPosted stays false until a loop handles it, and the exit
    // code 3 is kept.
    quit.post(3);
    EXPECT_FALSE(quit.isPosted());
    QEventLoop loop;
    EXPECT_EQ(RunModalLoop(loop, quit), -1);
    EXPECT_EQ(quit.exitCode(), 3);
}
