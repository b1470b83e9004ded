// Test main: builds the kernel and registers the console variables the way the
// kernel's main does, then runs the tests.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "kernel/CVar.h"
#include "kernel/CrashHandler.h"
#include "kernel/Kernel.h"
#include "support/TestUtil.h"

#if defined(__SANITIZE_THREAD__)
// Mesa's software rasteriser, which the OpenGL tests draw with, is not instrumented: its
// worker threads and the fences it destroys on the drawing thread show as races inside
// the driver alone.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:swrast_dri.so\n";
}
#endif

#if defined(__SANITIZE_ADDRESS__)
// The OpenGL tests load Mesa's driver, which loads LLVM; when the last context goes the
// driver is unloaded, and the tables LLVM's static constructors allocated lose the only
// globals that pointed at them, so the leak check at exit blames the driver's own start-up.
// Keeping every library loaded until the process ends leaves those tables reachable, and
// names the module of what LLVM still drops at exit so it can be left out of the report.
extern "C" int dlclose(void*)
{
    return 0;
}

// A test executable may add lines of its own by defining this (the debugger window's
// tests name the desktop libraries whose start-up allocations are unreachable at exit).
extern "C" const char* ZelTestLeakSuppressions() __attribute__((weak));

extern "C" const char* __lsan_default_suppressions()
{
    static char text[1024];
    if (!text[0])
        std::snprintf(text, sizeof text, "leak:libLLVM\n%s", ZelTestLeakSuppressions ? ZelTestLeakSuppressions() : "");
    return text;
}

// A death test's child (started afresh with "--gtest_internal_run_death_test") ends on
// purpose in the middle of its work, with everything it built still alive: a leak check
// there reports nothing of use and, symbolising every live block against the suppressions,
// took several seconds a death. The command line is read through the system calls
// themselves and without instrumentation: the sanitizers call this while they start, before
// their shadow memory and interceptors exist.
extern "C" __attribute__((no_sanitize("address", "undefined"))) const char* __lsan_default_options()
{
    static const char marker[] = "--gtest_internal_run_death_test=";
    char line[8192];
    const long fd = syscall(SYS_openat, AT_FDCWD, "/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "";
    long got = 0;
    for (long n; got < static_cast<long>(sizeof line) &&
                 (n = syscall(SYS_read, fd, line + got, sizeof line - static_cast<size_t>(got))) > 0;)
        got += n;
    syscall(SYS_close, fd);
    // The arguments, each ended by a zero byte.
    for (long at = 0; at < got;) {
        long end = at;
        while (end < got && line[end] != '\0')
            ++end;
        long same = 0;
        while (same < static_cast<long>(sizeof marker - 1) && at + same < end && line[at + same] == marker[same])
            ++same;
        if (same == static_cast<long>(sizeof marker - 1))
            return "detect_leaks=0";
        at = end + 1;
    }
    return "";
}
#endif

namespace {

// The process's own user folders (support/TestUtil.h): made in root, which removes them
// when main ends, unless the parent test process made them (a death test's child).
void MakeProcessUserFolders(std::optional<zel::test::TempDir>& root)
{
    const char* inherited = std::getenv(zel::test::USER_ROOT_ENV);
    if (inherited && *inherited)
        return;
    root.emplace();
    if (!std::filesystem::is_directory(root->Path())) {
        std::fprintf(stderr, "cannot make a user folder for the test process at %s\n", root->Path().c_str());
        std::exit(2);
    }
    ::setenv(zel::test::USER_ROOT_ENV, root->Path().c_str(), 1);
    zel::test::UseProcessUserFolders();
}

} // namespace

int main(int argc, char** argv)
{
    std::optional<zel::test::TempDir> userRoot;
    MakeProcessUserFolders(userRoot);
    zel::Kernel::Get();
    // Crash tests install the handler in their own child processes; everywhere else the
    // sanitizers' own fault reports are more useful.
    zel::CrashHandler::Remove();
    zel::CVarRegistry::RegisterStatic();
    ::testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    zel::CVarRegistry::Shutdown();
    return result;
}
