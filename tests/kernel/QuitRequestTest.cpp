// The quit request of SIGINT and SIGTERM: the handler only records it, a blocking wait
// that cannot look at it is ended at once, and a game that does not end by itself is
// ended after the deadline with a non-zero exit code. The signals are raised in death-test
// children, so this test program keeps its own handlers.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>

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
// by the deadline: the process still ends, says so on standard error and in the log
// file, and its exit code is not a clean exit's.
TEST(QuitRequestDeathTest, AGameThatDoesNotEndIsEndedAfterTheDeadlineWithAnError)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child made by the death test names the file after its parent, this process.
    const auto logName = [](pid_t testProcess) {
        return std::string(::testing::TempDir()) + "quit-watch-" + std::to_string(testProcess) + ".log";
    };
    EXPECT_EXIT(
        {
            const std::string path = logName(getppid());
            close(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
            SetQuitLogFile(path.c_str());
            InstallQuitSignals();
            raise(SIGTERM);
            for (;;)
                pause();
        },
        ::testing::ExitedWithCode(QUIT_DEADLINE_EXIT_CODE), "Quitting took longer than the deadline");
    char text[512] = {};
    const std::string logPath = logName(getpid());
    const int in = open(logPath.c_str(), O_RDONLY);
    ASSERT_GE(in, 0);
    const ssize_t n = read(in, text, sizeof(text) - 1);
    close(in);
    unlink(logPath.c_str());
    ASSERT_GT(n, 0);
    EXPECT_NE(std::strstr(text, "[ERROR] Quitting took longer than the deadline"), nullptr) << text;
    EXPECT_NE(QUIT_DEADLINE_EXIT_CODE, 0);
}

} // namespace
} // namespace zel
