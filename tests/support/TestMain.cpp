// Test main: builds the kernel and registers the console variables the way the
// kernel's main does, then runs the tests.
#include <gtest/gtest.h>

#include <cstdio>

#include "kernel/CVar.h"
#include "kernel/CrashHandler.h"
#include "kernel/Kernel.h"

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
#endif

int main(int argc, char** argv)
{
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
