// Test main: builds the kernel and registers the console variables the way the
// kernel's main does, then runs the tests.
#include <gtest/gtest.h>

#include "kernel/CVar.h"
#include "kernel/CrashHandler.h"
#include "kernel/Kernel.h"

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
