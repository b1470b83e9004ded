/*
 * Crashes forked copies of the test process on purpose and checks what each one leaves behind. A
 * child gets its own HOME, a fixed clock and an installed crash handler, then runs the body it was
 * given. The parent waits for it, judges the wait status and reads the report files from the
 * child's folder. As the clock is fixed, the parent can spell the report folder's name in advance.
 * The last test needs no child and checks the exception texts directly.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "kernel/CrashHandler.h"
#include "kernel/Kernel.h"
#include "kernel/SystemPaths.h"
#include "support/TestUtil.h"

using namespace zel;

namespace {

// The folder "2026.03.03 14.05.09" that the tests open comes from this time. tm_year counts from
// 1900 and tm_mon from 0, so month 2 is March.
time_t FixedClock()
{
    tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 3;
    t.tm_hour = 14;
    t.tm_min = 5;
    t.tm_sec = 9;
    // A negative value lets mktime work out daylight saving for the local zone. A fixed 0 or 1
    // could move the hour, and the folder name with it.
    t.tm_isdst = -1;
    return mktime(&t);
}

// Not instrumented: the sanitizer would stop the null store before it faults.
__attribute__((noinline, no_sanitize("undefined"))) void CrashByWritingToNull(volatile int* p)
{
    *p = 42;
}

// While the base constructor runs, the object is still a PureBase, so the call through CallIt does
// not reach PureDerived's override and ends as a pure virtual call.
struct PureBase {
    PureBase() { CallIt(); }
    void CallIt() { Pure(); }
    virtual void Pure() = 0;
    virtual ~PureBase() = default;
};
struct PureDerived : PureBase {
    void Pure() override {}
};

// Runs body in a child process whose HOME is dir, with the crash handler installed;
// returns the wait status.
template <class Body>
int RunCrashingChild(const std::string& dir, Body body)
{
    pid_t child = fork();
    if (child == 0) {
        // Environment, game name and handler are changed after the fork, so the test process keeps
        // its own.
        setenv("HOME", dir.c_str(), 1);
        // Either variable, inherited from the caller, could send the user folders somewhere other
        // than below dir.
        unsetenv("XDG_DOCUMENTS_DIR");
        unsetenv("XDG_DATA_HOME");
        Kernel::SetGameName("Brakmor");
        InitSystemPaths();
        CreateUserFolders();
        // Gives the handler a log to copy; the write-fault test looks for the same bytes, CR LF
        // included, in the report folder.
        test::WriteFile(std::string(GetSystemPaths().userFolder.CStr()) + "/game.log", "log line\r\n");
        CrashHandler::SetClock(&FixedClock);
        CrashHandler::Install();
        body();
        // Reached only if the body did not crash. _exit skips the exit handlers and the rest of
        // the test run in the child, and status 0 fails the callers' checks.
        _exit(0);
    }
    int status = 0;
    // Blocks until the child has ended, so the report is no longer being written when the caller
    // reads it.
    waitpid(child, &status, 0);
    return status;
}

// The report files are named after the running program without its extension, so the name is taken
// from the process instead of being fixed here.
std::string ExeTitle()
{
    return std::filesystem::path(std::filesystem::read_symlink("/proc/self/exe")).stem().string();
}

} // namespace

// Symbolising a stack allocates, which ThreadSanitizer reports as unsafe inside a signal
// handler; a process that is crashing accepts that risk, so these run without it.
#if defined(__SANITIZE_THREAD__)
#define SKIP_UNDER_TSAN() GTEST_SKIP() << "the crash path allocates inside its signal handler"
#else
// Expands to a statement that does nothing, so the semicolon at the place of use fits both
// variants.
#define SKIP_UNDER_TSAN() (void)0
#endif

TEST(CrashHandler, WriteFaultLeavesAReport)
{
    SKIP_UNDER_TSAN();
    test::TempDir home;
    const int status = RunCrashingChild(home.Path(), [] { CrashByWritingToNull(nullptr); });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);

    const std::string folder = home.Path() + "/Documents/My Games/Brakmor/Exceptions/2026.03.03 14.05.09";
    const std::string stack = test::ReadFile(folder + "/" + ExeTitle() + ".stack.txt");
    EXPECT_NE(stack.find("-== Log category   : Unhandled exception info"), std::string::npos);
    EXPECT_NE(stack.find("Access violation Write to inaccessible address 0x0000000000000000"), std::string::npos)
        << stack.substr(0, 800);
    EXPECT_NE(stack.find("(code 1, address 0x0000000000000000)"), std::string::npos) << stack.substr(0, 800);
    EXPECT_NE(stack.find("CrashByWritingToNull"), std::string::npos) << stack.substr(0, 2000);
    EXPECT_NE(stack.find("Modules:"), std::string::npos);
    EXPECT_EQ(test::ReadFile(folder + "/game.log"), "log line\r\n");

    const std::string dump = test::ReadFile(folder + "/" + ExeTitle() + ".dmp");
    // Stops the test on a short dump, before the byte at offset 12 is read.
    ASSERT_GE(dump.size(), 40u);
    // The length is given because the literal holds a zero byte; without it the string would end
    // after seven characters.
    EXPECT_EQ(dump.substr(0, 8), std::string("BRKDUMP\0", 8));
    EXPECT_EQ(static_cast<unsigned char>(dump[12]), SIGSEGV);
}

// The window layer's box, stood in for by a file the crashing child writes.
std::string g_boxFile;
void StubCrashBox(const char* title, const char* text)
{
    test::WriteFile(g_boxFile, std::string(title) + "|" + text);
}

TEST(CrashHandler, ACrashTellsThePlayerWhereTheReportIs)
{
    SKIP_UNDER_TSAN();
    test::TempDir home;
    // Set before the fork so that the child inherits the path. Memory written by the child never
    // reaches the parent, so the box text comes back through this file.
    g_boxFile = home.Path() + "/box.txt";
    const int status = RunCrashingChild(home.Path(), [] {
        CrashHandler::SetMessageBoxHook(&StubCrashBox);
        CrashByWritingToNull(nullptr);
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    const std::string box = test::ReadFile(g_boxFile);
    const std::string folder = home.Path() + "/Documents/My Games/Brakmor/Exceptions/2026.03.03 14.05.09";
    // With a start position of 0, rfind can match only at the beginning, which makes this a
    // "starts with" check.
    EXPECT_EQ(box.rfind("Application error.|Application just crashed!", 0), 0u) << box;
    EXPECT_NE(box.find("The report is in \"" + folder + "\"."), std::string::npos) << box;
}

// A fatal signal another process sends (kill -SEGV and the like) ends the process by
// that signal after the report, which names the sender and no fault address: si_addr
// holds no address for such a signal.
TEST(CrashHandler, SignalsSentByKillEndTheProcessWithoutAFaultAddress)
{
    SKIP_UNDER_TSAN();
    struct Case {
        int signal;
        const char* name;
    } cases[] = {{SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"}, {SIGFPE, "SIGFPE"}, {SIGILL, "SIGILL"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir home;
        const int sig = c.signal;
        const int status = RunCrashingChild(home.Path(), [sig] {
            // A signal sent by kill carries si_code SI_USER, which is 0 on Linux, hence "code 0"
            // in the expected text where the real write fault above gives code 1.
            kill(getpid(), sig);
            // Still here: the handler returned and left the process running.
            _exit(3);
        });
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), sig);
        const std::string folder = home.Path() + "/Documents/My Games/Brakmor/Exceptions/2026.03.03 14.05.09";
        const std::string stack = test::ReadFile(folder + "/" + ExeTitle() + ".stack.txt");
        EXPECT_NE(stack.find(std::string("-== Signal         : ") + c.name + " (code 0, sent by process "),
                  std::string::npos)
            << stack.substr(0, 800);
        EXPECT_EQ(stack.find("inaccessible address"), std::string::npos) << stack.substr(0, 800);
        EXPECT_EQ(stack.find(", address 0x"), std::string::npos) << stack.substr(0, 800);
    }
}

TEST(CrashHandler, PureVirtualCallExitsNonZeroWithAReport)
{
    SKIP_UNDER_TSAN();
    test::TempDir home;
    const int status = RunCrashingChild(home.Path(), [] { PureDerived d; });
    // Unlike the faults above, a pure virtual call must end in an ordinary exit, not a signal, but
    // with a status that tells it from success.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0);
    const std::string folder = home.Path() + "/Documents/My Games/Brakmor/Exceptions/2026.03.03 14.05.09";
    EXPECT_TRUE(std::filesystem::exists(folder + "/" + ExeTitle() + ".stack.txt"));
}

TEST(CrashHandler, ExceptionNamesAndDetails)
{
    struct Case {
        u32 code;
        const char* name;
    } cases[] = {{0xC0000005u, "Access violation"}, {0x80000003u, "Breakpoint"}, {0xC0000094u, "Int divide by zero"},
                 {0xC00000FDu, "Stack overflow"}, {0x12345678u, "!UNDEFINED!"}};
    for (const Case& c : cases)
        EXPECT_STREQ(CrashHandler::GetExceptionName(c.code), c.name);
    char detail[128];
    // The false argument selects the "Read from" wording, and the address 0x10 is padded to 16 hex
    // digits.
    CrashHandler::GetAccessDetail(0xC0000005u, false, 0x10, detail, sizeof(detail));
    EXPECT_STREQ(detail, "Read from inaccessible address 0x0000000000000010");
    // A breakpoint has no address to describe, so the detail becomes "None".
    CrashHandler::GetAccessDetail(0x80000003u, false, 0, detail, sizeof(detail));
    EXPECT_STREQ(detail, "None");
}
