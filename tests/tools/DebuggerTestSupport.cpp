/*
 * Gives the debugger tests a real script server and file server inside a temporary folder, and a
 * window without a display. The environment copies the fixtures there and starts the servers once
 * for the whole program; the Lua helpers then work on that one shared state, so globals set by one
 * test remain until RestartScripts. The test window runs a thread of its own that takes tasks from
 * a queue: a stop is recorded, then handed to the test's handler on that thread, or continued when
 * there is none. DebuggerScope joins a debugger to such a window and stops it at the end of the
 * test.
 */
#include "tools/DebuggerTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include <lua.hpp>

#include "kernel/ClassRegistry.h"
#include "kernel/FileServer.h"
#include "kernel/SystemPaths.h"
#include "script/GlobalScriptNatives.h"

namespace zel::test {

namespace {

TempDir* g_debuggerRoot = nullptr;

// tests/data/debugger: from ZEL_TEST_DATA (set by CTest), else beside this source.
std::string DebuggerFixtureDir()
{
    if (const char* data = std::getenv("ZEL_TEST_DATA"))
        return std::string(data) + "/debugger";
    std::filesystem::path source(__FILE__);
    if (source.is_relative()) {
        // With the error code, a failed read gives an empty path instead of an exception.
        std::error_code ec;
        const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        // A relative source path is taken from the folder above the program's own: for
        // /b/bin/tests that is /b.
        source = exe.parent_path().parent_path() / source;
    }
    return (source.parent_path().parent_path() / "data" / "debugger").lexically_normal().string();
}

class DebuggerEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        g_debuggerRoot = new TempDir();
        const std::string& root = g_debuggerRoot->Path();
        // Copied before the change of folder below, since the fixture path may be relative to the
        // old one.
        for (const auto& entry : std::filesystem::directory_iterator(DebuggerFixtureDir()))
            WriteFile(root + "/data/debugger/" + entry.path().filename().string(), ReadFile(entry.path().string()));
        WriteFile(root + "/DataSources.txt", "data\n");
        // "DataSources.txt" is opened by a relative name, so the root must be the working folder
        // first.
        ASSERT_EQ(::chdir(root.c_str()), 0);
        ASSERT_TRUE(FileServer::Get()->Initialize("DataSources.txt"));
        ::setenv("XDG_DOCUMENTS_DIR", (root + "/documents").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root + "/localdata").c_str(), 1);
        InitSystemPaths();
        ASSERT_TRUE(CreateUserFolders());
        ClassRegistry::Init();
        ASSERT_TRUE(ScriptServer::Get()->Initialize());
        RegisterGlobalScriptNatives();
    }

    void TearDown() override
    {
        ScriptServer::Get()->Shutdown();
        FileServer::Get()->Shutdown();
        // The process leaves the folder before the TempDir that owns it is deleted.
        if (::chdir("/") != 0)
            ADD_FAILURE() << "cannot leave the test folder";
        delete g_debuggerRoot;
        g_debuggerRoot = nullptr;
    }
};

// Registers the environment during static initialization, before main. GoogleTest owns the object
// and deletes it.
const auto* g_debuggerEnvironment = ::testing::AddGlobalTestEnvironment(new DebuggerEnvironment);

} // namespace

// Valid only between SetUp and TearDown; outside them the pointer is null.
const std::string& DebuggerTestRoot()
{
    return g_debuggerRoot->Path();
}

// Returns the full path even when the run fails, so the test goes on after the reported failure.
std::string RunFixture(const std::string& name)
{
    const std::string relative = "debugger/" + name;
    EXPECT_TRUE(ScriptServer::Get()->RunFile(relative.c_str())) << ScriptServer::Get()->GetLastError();
    FixedPath full;
    FileServer::Get()->GetFullPath(relative.c_str(), full);
    return full.CStr();
}

// Shutdown ends the Lua state, so the natives are registered again, and a lua_State pointer taken
// earlier must not be used.
void RestartScripts()
{
    ScriptServer::Get()->Shutdown();
    ASSERT_TRUE(ScriptServer::Get()->Initialize());
    RegisterGlobalScriptNatives();
}

// Every failure gives NaN, which equals nothing, so a comparison in a test fails. Values pass
// through float: 16777217 arrives as 16777216.
double CallGlobal(const char* name, double argument)
{
    ScriptDict fn;
    if (!ScriptServer::Get()->Globals().GetFunction(name, fn) || !fn.BeginCall())
        return std::nan("");
    fn.PushFloat(float(argument));
    float result = 0;
    if (!fn.CallFloat(result))
        return std::nan("");
    return result;
}

bool RunLua(const std::string& code)
{
    return ScriptServer::Get()->RunString(code.c_str(), "test");
}

double EvalNumber(const std::string& expression)
{
    if (!RunLua("__result = (" + expression + ")"))
        return std::nan("");
    lua_State* L = ScriptServer::Get()->GetState();
    lua_getglobal(L, "__result");
    // Checks the real type, because lua_tonumber would also accept a text such as "5".
    const double result = lua_type(L, -1) == LUA_TNUMBER ? lua_tonumber(L, -1) : std::nan("");
    lua_pop(L, 1);
    return result;
}

std::string EvalText(const std::string& expression)
{
    if (!RunLua("__result = tostring(" + expression + ")"))
        return "<error>";
    lua_State* L = ScriptServer::Get()->GetState();
    lua_getglobal(L, "__result");
    // Copied before the pop, as Lua's pointer is only good while the value is on the stack.
    std::string text = lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
    lua_pop(L, 1);
    return text;
}

// ---- the window ----

TestDebuggerWindow::~TestDebuggerWindow()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_quit = true;
        m_wake.notify_all();
    }
    // There is no thread to join if Open refused or was never called.
    if (m_thread.joinable())
        m_thread.join();
}

// RefuseOpen fails here, while FailOnThread returns true and reports its failure later from the
// thread. The debugger pointer is set before the thread that uses it starts.
bool TestDebuggerWindow::Open(ScriptDebugger& debugger, std::string& reason)
{
    m_debugger = &debugger;
    if (m_mode == Mode::RefuseOpen) {
        reason = "the test window refuses to open";
        return false;
    }
    m_thread = std::thread([this] { Run(); });
    return true;
}

void TestDebuggerWindow::Run()
{
    if (m_mode == Mode::FailOnThread) {
        m_debugger->OnWindowFailed("the test window has no display");
        return;
    }
    m_debugger->OnWindowReady();
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(m_lock);
            m_wake.wait(lock, [this] { return m_quit || !m_tasks.empty(); });
            // Reached with an empty queue only after quit, so tasks queued before it still run.
            if (m_tasks.empty())
                return;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        // Runs without the lock: Close's task takes m_lock itself, and locking it twice would
        // deadlock.
        task();
    }
}

void TestDebuggerWindow::Post(std::function<void()> task)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_tasks.push_back(std::move(task));
    m_wake.notify_all();
}

// The stop is stored in a block of its own because Post takes the same lock.
void TestDebuggerWindow::ShowStop(const DebuggerStop& stop)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stops.push_back(stop);
    }
    Post([this, stop] {
        if (m_handler)
            m_handler(*m_debugger, stop);
        else
            m_debugger->Continue();
    });
}

void TestDebuggerWindow::ShowMessage(const char* caption, const char* text)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_messages.push_back(Message{caption ? caption : "", text ? text : ""});
}

void TestDebuggerWindow::AddLogLine(u32, const char*) {}

void TestDebuggerWindow::ApplySettings(const DebuggerSettings& settings)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_placement = settings.window;
}

void TestDebuggerWindow::FillSettings(DebuggerSettings& settings)
{
    std::lock_guard<std::mutex> guard(m_lock);
    settings.window = m_placement;
}

// Queued like any task, so stops posted earlier are handled first. The lock is released before the
// debugger is told.
void TestDebuggerWindow::Close()
{
    Post([this] {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_quit = true;
        }
        m_debugger->OnWindowClosed();
    });
}

// Returns a copy, which the test can read while the window thread is still running.
std::vector<DebuggerStop> TestDebuggerWindow::Stops() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_stops;
}

std::vector<TestDebuggerWindow::Message> TestDebuggerWindow::Messages() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_messages;
}

DebuggerWindowPlacement TestDebuggerWindow::Placement() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_placement;
}

// ---- the scope ----

DebuggerScope::DebuggerScope(TestDebuggerWindow::StopHandler handler) : m_debugger(std::make_unique<ScriptDebugger>())
{
    auto window = std::make_unique<TestDebuggerWindow>();
    // Set before Start, since the window's thread may need the handler from then on.
    window->SetStopHandler(std::move(handler));
    m_window = window.get();
    m_debugger->SetSettingsPath(DebuggerTestRoot() + "/settings.lua");
    // Each scope begins without saved settings; a missing file is no error here.
    std::remove((DebuggerTestRoot() + "/settings.lua").c_str());
    m_started = m_debugger->Start(std::this_thread::get_id(), std::move(window));
    EXPECT_TRUE(m_started);
}

DebuggerScope::~DebuggerScope()
{
    m_debugger->Stop();
}

} // namespace zel::test
