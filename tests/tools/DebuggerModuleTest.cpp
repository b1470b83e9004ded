// The debugger window's module loader: a usable module gives its maker; every other file
// is refused with a reason that names it and says what is wrong, and the game's factory
// logs that reason and makes no window.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "platform/os/OsUser.h"
#include "support/TestUtil.h"
#include "tools/DebuggerModule.h"

using namespace zel;
using namespace zel::test;

namespace {

std::string BesideTests(const char* file)
{
    const std::string exe = os::GetExecutablePath();
    return exe.substr(0, exe.rfind('/') + 1) + file;
}

// A real shared library with no debugger entry: the C library this program runs on.
std::string SystemLibraryPath()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&dladdr), &info) || !info.dli_fname)
        return std::string();
    return info.dli_fname;
}

} // namespace

TEST(DebuggerModuleTest, LoadsTheEntryOfAModuleOfThisInterface)
{
    std::string reason;
    const std::string path = BesideTests("libtest_tools_EntryModule.so");
    DebuggerWindowFactory create = LoadDebuggerModule(path, reason);
    ASSERT_NE(create, nullptr) << reason;
    // The maker is the module's own function, and it runs.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(reinterpret_cast<void*>(create), dlsym(library, "TestModuleMaker"));
    dlclose(library);
    EXPECT_EQ(create(), nullptr);
    // A second load finds the same module.
    EXPECT_EQ(LoadDebuggerModule(path, reason), create);
}

TEST(DebuggerModuleTest, RefusesEveryFileThatIsNoUsableModule)
{
    TempDir dir;
    WriteFile(dir.File("text.so"), "not a library\n");
    WriteFile(dir.File("empty.so"), "");
    const std::string libc = SystemLibraryPath();
    ASSERT_FALSE(libc.empty());
    struct Case {
        std::string path;
        const char* says;
    };
    const Case cases[] = {
        {"", "is not a full path"},
        {"libbrakmor_debugger.so", "is not a full path"},
        {"../libbrakmor_debugger.so", "is not a full path"},
        {dir.File("absent.so"), "is missing"},
        {dir.Path(), "is not a file"},
        {dir.File("text.so"), "cannot be loaded"},
        {dir.File("empty.so"), "cannot be loaded"},
        {libc, "has no zel_debugger_module_entry"},
        {BesideTests("libtest_tools_OtherAbiModule.so"), "was built for another version of the game"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string reason;
        EXPECT_EQ(LoadDebuggerModule(c.path, reason), nullptr);
        EXPECT_NE(reason.find(c.says), std::string::npos) << reason;
        EXPECT_NE(reason.find("\"" + c.path + "\""), std::string::npos) << reason;
    }
}

TEST(DebuggerModuleTest, GameFactoryLogsAMissingModuleAndMakesNoWindow)
{
    // The test program has no window module beside it, as a game installed without one.
    std::string reason;
    const std::string path = DebuggerModulePath(reason);
    ASSERT_FALSE(path.empty()) << reason;
    EXPECT_EQ(path, BesideTests("libbrakmor_debugger.so"));
    LogCapture log;
    EXPECT_EQ(CreateModuleDebuggerWindow(), nullptr);
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "cannot open the debugger window: its module \"" + path + "\" is missing"));
}
