/*
 * Prepares the state the script tests share and implements the helpers that run Lua for them.
 * Before the first test a temporary folder becomes the working directory, then the file server,
 * the user folders and the script server are set up in that order; after the last test both
 * servers are shut down. The evaluating helpers have RunLua store a value in the Lua global
 * __result, then read it back through the stack.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "kernel/ClassRegistry.h"
#include "kernel/FileServer.h"
#include "kernel/SystemPaths.h"
#include "script/GlobalScriptNatives.h"
#include "script/ScriptTestUtil.h"

namespace zel::test {

namespace {

TempDir* g_root = nullptr;
std::string g_fixtureDir;

// tests/data/script: from ZEL_TEST_DATA (set by CTest), else beside this source file,
// whose name the compiler was given relative to the build folder (the test executable
// lives in its "tests" folder).
std::string FindFixtureDir()
{
    if (const char* data = std::getenv("ZEL_TEST_DATA"))
        return std::string(data) + "/script";
    std::filesystem::path source(__FILE__);
    if (source.is_relative()) {
        std::error_code ec;
        const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        source = exe.parent_path().parent_path() / source;
    }
    return (source.parent_path().parent_path() / "data" / "script").lexically_normal().string();
}

class ScriptEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        g_fixtureDir = FindFixtureDir();
        g_root = new TempDir();
        const std::string& root = g_root->Path();
        WriteFile(root + "/data/readme.txt", "data folder of the script tests\n");
        WriteFile(root + "/DataSources.txt", "data\n");
        // Must come before the file server starts, because DataSources.txt is passed to it as a
        // relative path.
        ASSERT_EQ(::chdir(root.c_str()), 0);
        ASSERT_TRUE(FileServer::Get()->Initialize("DataSources.txt"));

        ::setenv("XDG_DOCUMENTS_DIR", (root + "/documents").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root + "/localdata").c_str(), 1);
        InitSystemPaths();
        ASSERT_TRUE(CreateUserFolders());

        ClassRegistry::Init();
        ASSERT_TRUE(ScriptServer::Get()->Initialize());
        RegisterGlobalScriptNatives();
        ScriptServer::RegisterCommands();
    }

    void TearDown() override
    {
        ScriptServer::Get()->Shutdown();
        FileServer::Get()->Shutdown();
        if (::chdir("/") != 0)
            ADD_FAILURE() << "cannot leave the test folder";
        delete g_root;
        g_root = nullptr;
    }
};

// The initializer does the registration before main runs; googletest then owns the environment and
// deletes it.
const auto* g_environment = ::testing::AddGlobalTestEnvironment(new ScriptEnvironment);

// The first line of an error text: the message without "\nStack trace:\n...".
std::string FirstLine(const char* text)
{
    std::string s = text ? text : "";
    const size_t cut = s.find("\nStack trace:\n");
    return cut == std::string::npos ? s : s.substr(0, cut);
}

} // namespace

const std::string& ScriptTestRoot()
{
    // Valid only between SetUp and TearDown, as g_root is null outside them.
    return g_root->Path();
}

std::string WriteDataFile(const std::string& name, const std::string& text)
{
    const std::string path = ScriptTestRoot() + "/data/" + name;
    WriteFile(path, text);
    FileServer::Get()->RegisterDiskFile(path.c_str());
    return name;
}

std::string ScriptFixtureDir()
{
    return g_fixtureDir;
}

void RestartScriptServer()
{
    ScriptServer::Get()->Shutdown();
    // A failed ASSERT returns from this helper only, so the calling test carries on without the
    // natives.
    ASSERT_TRUE(ScriptServer::Get()->Initialize());
    RegisterGlobalScriptNatives();
}

bool RunLua(const std::string& code, std::string* message)
{
    const bool ok = Scripts()->RunString(code.c_str(), "test");
    if (!ok && message)
        *message = FirstLine(Scripts()->GetLastError());
    return ok;
}

std::string ErrorOf(const std::string& code)
{
    std::string message;
    return RunLua(code, &message) ? "<no error>" : message;
}

double EvalNumber(const std::string& expression)
{
    // The parentheses cut a call with several results down to its first.
    if (!RunLua("__result = (" + expression + ")"))
        return std::nan("");
    lua_State* L = State();
    lua_getglobal(L, "__result");
    // The type is checked first because lua_tonumber would also convert a string such as '5'; here
    // that gives NaN.
    const double result = lua_type(L, -1) == LUA_TNUMBER ? lua_tonumber(L, -1) : std::nan("");
    lua_pop(L, 1);
    return result;
}

std::string EvalText(const std::string& expression)
{
    std::string message;
    if (!RunLua("__result = tostring(" + expression + ")", &message))
        return "<error: " + message + ">";
    lua_State* L = State();
    lua_getglobal(L, "__result");
    // The text is copied before the pop, since Lua guarantees the pointer only while the value is
    // on the stack.
    std::string text = lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
    lua_pop(L, 1);
    return text;
}

} // namespace zel::test
