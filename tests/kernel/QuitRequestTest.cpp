// The quit request of SIGINT and SIGTERM: the handler only records it, a blocking wait
// that cannot look at it is ended at once, and a game that does not end by itself is
// ended after the deadline with exit code 0. The signals are raised in death-test
// children, so this test program keeps its own handlers.
#include <csignal>

#include <unistd.h>

#include <gtest/gtest.h>

#include "kernel/QuitRequest.h"

namespace zel {
namespace {

TEST(QuitRequest, RequestAndClear)
{
    ClearQuitRequest();
    EXPECT_FALSE(IsQuitRequested());
    RequestQuit();
    EXPECT_TRUE(IsQuitRequested());
    ClearQuitRequest();
    EXPECT_FALSE(IsQuitRequested());
}

TEST(QuitRequestDeathTest, ASignalIsRecordedAndTheLoopThatSeesItEndsWithZero)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int sig : {SIGTERM, SIGINT}) {
        EXPECT_EXIT(
            {
                InstallQuitSignals();
                raise(sig);
                // What a frame loop or a loader does between its steps.
                _exit(IsQuitRequested() ? 0 : 3);
            },
            ::testing::ExitedWithCode(0), "")
            << sig;
    }
}

TEST(QuitRequestDeathTest, ABlockingWaitEndsAtOnceWithItsCode)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            InstallQuitSignals();
            QuitEndsProcessScope scope(1);
            raise(SIGTERM);
            _exit(3); // not reached: the handler ended the process
        },
        ::testing::ExitedWithCode(1), "");
    // Outside the scope the signal only records the request again.
    EXPECT_EXIT(
        {
            InstallQuitSignals();
            { QuitEndsProcessScope scope(1); }
            raise(SIGTERM);
            _exit(IsQuitRequested() ? 5 : 3);
        },
        ::testing::ExitedWithCode(5), "");
}

// A step that never looks at the request (here one that waits for ever) is cut short
// by the deadline: the process still ends, with 0.
TEST(QuitRequestDeathTest, AGameThatDoesNotEndIsEndedAfterTheDeadline)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            InstallQuitSignals();
            raise(SIGTERM);
            for (;;)
                pause();
        },
        ::testing::ExitedWithCode(0), "Quitting took longer than the deadline");
}

} // namespace
} // namespace zel
