// The quit request of SIGINT and SIGTERM: the handler only records it, a blocking wait
// that cannot look at it is ended at once, and a game that does not end by itself is
// ended after the deadline with a non-zero exit code. The signals are raised in death-test
// children, so this test program keeps its own handlers.
#include <atomic>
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

// Clocks a test drives: each look of the watch moves the wall clock and the main thread's
// time by the steps given, so a slow or frozen main thread is played out without waiting
// on the wall clock.
std::atomic<int> g_looks{0};
double g_wallStep = 0;
double g_cpuStep = 0;

QuitClocks DrivenClocks()
{
    const int n = g_looks.fetch_add(1) + 1;
    return QuitClocks{n * g_wallStep, n * g_cpuStep};
}

// The judgement on clocks: a main thread that advances, however slowly the machine lets it,
// is not frozen until the wall clock's long bound; one that spins through the deadline's
// processor time, or gets none for the deadline, is.
TEST(QuitDeadlineTest, AMainThreadThatAdvancesIsNotFrozen)
{
    struct Case {
        double wallStep, cpuStep; // per look
        int frozenAt;             // the look it is judged frozen at
    };
    const Case cases[] = {
        {100, 100, 15},                                     // spins: 1.5 s of its own time
        {100, 0, 15},                                       // waits for ever: no time for 1.5 s of wall
        {500, 5, QUIT_DEADLINE_WALL_FACTOR * 3},            // busy machine, 1% of a processor: only the long bound
        {1000, 100, 15},                                    // busy, but spinning in what time it gets
        {1, 0.5, QUIT_DEADLINE_MS * 2},                     // a quiet machine's slow step
    };
    for (const Case& c : cases) {
        QuitDeadline deadline;
        deadline.Start(QuitClocks{0, 0});
        int frozenAt = 0;
        const char* reason = nullptr;
        while (!reason && frozenAt < 100000) {
            ++frozenAt;
            reason = deadline.Frozen(QuitClocks{frozenAt * c.wallStep, frozenAt * c.cpuStep});
        }
        EXPECT_EQ(frozenAt, c.frozenAt) << c.wallStep << " " << c.cpuStep << ": " << (reason ? reason : "");
    }
    // Progress stops after a while: frozen the deadline after the last progress.
    QuitDeadline deadline;
    deadline.Start(QuitClocks{0, 0});
    EXPECT_EQ(deadline.Frozen(QuitClocks{1000, 10}), nullptr);
    EXPECT_EQ(deadline.Frozen(QuitClocks{2400, 10}), nullptr);
    EXPECT_NE(deadline.Frozen(QuitClocks{2500, 10}), nullptr);
}

// SIGTERM on a machine so busy that the quit takes 12 s of wall clock while the main thread
// keeps advancing: the game ends by itself with 0. A main thread that spins or waits for
// ever is still ended with the deadline's code.
TEST(QuitRequestDeathTest, ABusyMachineQuitsCleanlyAndAFrozenGameIsStillEnded)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            g_wallStep = 500;
            g_cpuStep = 5;
            SetQuitClocks(&DrivenClocks);
            InstallQuitSignals();
            raise(SIGTERM);
            // The quit's steps go on while the watch looks 24 times (12 s of its clock).
            while (g_looks.load() < 24)
                usleep(1000);
            _exit(IsQuitRequested() ? 0 : 5);
        },
        ::testing::ExitedWithCode(0), "");
    for (double cpuStep : {100.0, 0.0}) {
        EXPECT_EXIT(
            {
                g_wallStep = 100;
                g_cpuStep = cpuStep;
                SetQuitClocks(&DrivenClocks);
                InstallQuitSignals();
                raise(SIGTERM);
                for (;;)
                    pause();
            },
            ::testing::ExitedWithCode(QUIT_DEADLINE_EXIT_CODE), "Quitting took longer than the deadline")
            << cpuStep;
    }
}

} // namespace
} // namespace zel
