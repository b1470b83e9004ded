// The GTK debugger window on an X server: opening and closing, a stop on the main thread
// with its file, arrow and locals, stepping, closing while stopped, the log pane and the
// settings of the next open. The suite starts its own Xvfb when no display is set.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "support/TestXServer.h"
#include "kernel/FileServer.h"
#include "kernel/Log.h"
#include "platform/debugger/DebuggerWindowGtk.h"
#include "platform/debugger/DebuggerWindowGtkProbe.h"
#include "tools/DebuggerTestSupport.h"
#include "support/TestUtil.h"

using namespace zel;
using namespace zel::test;

// GTK starts once per process and lives to its end; what GLib, GTK, Pango and fontconfig
// allocate for that start is unreachable once the process ends.
extern "C" const char* ZelTestLeakSuppressions()
{
    return "leak:libglib-2.0\nleak:libgobject-2.0\nleak:libgtk-3\nleak:libgdk-3\nleak:libpango\nleak:libfontconfig\n";
}

namespace {

// One display per process: GTK opens it once.
class DebuggerDisplay {
public:
    static DebuggerDisplay& Get()
    {
        static DebuggerDisplay display;
        return display;
    }
    bool Ready() const { return m_ready; }
    const std::string& Why() const { return m_why; }
    TestXServer* Server() { return m_own ? &m_server : nullptr; }

private:
    DebuggerDisplay()
    {
        // Before the test's own display connection: two threads hold one each.
        InitDebuggerWindowSystem();
        // No accessibility bus: the tests talk to nobody but the X server.
        setenv("NO_AT_BRIDGE", "1", 1);
        const char* display = std::getenv("DISPLAY");
        if (display && *display) {
            m_ready = true;
            return;
        }
        if (!m_server.Start(1280, 1024, m_why))
            return;
        setenv("DISPLAY", m_server.DisplayName().c_str(), 1);
        m_own = true;
        m_ready = true;
    }
    TestXServer m_server; // ended by its pid when the process ends
    bool m_own = false;
    bool m_ready = false;
    std::string m_why;
};

// Polls until the window shows what the test waits for.
bool WaitFor(IDebuggerWindow& window, const std::function<bool(const GtkDebuggerSnapshot&)>& condition,
             GtkDebuggerSnapshot& last)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
        if (ProbeGtkDebuggerWindow(window, last) && condition(last))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

class DebuggerWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!DebuggerDisplay::Get().Ready())
            ZEL_SKIP_UNAVAILABLE() << "no X server: " << DebuggerDisplay::Get().Why();
        RestartScripts();
        // The window finds its Lua language and colours under the data root.
        const char* testData = std::getenv("ZEL_TEST_DATA");
        ASSERT_NE(testData, nullptr);
        FixedPath root;
        ASSERT_TRUE(FileServer::Get()->GetFullPath("tools/debugger/x", root));
        const std::filesystem::path folder = std::filesystem::path(root.CStr()).parent_path();
        std::filesystem::create_directories(folder);
        for (const char* name : {"brakmor-lua.lang", "brakmor-debugger.xml"})
            std::filesystem::copy_file(std::filesystem::path(testData) / "../../data/gamedata/tools/debugger" / name,
                                       folder / name, std::filesystem::copy_options::overwrite_existing);
        m_settings = DebuggerTestRoot() + "/window-settings-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".lua";
        std::remove(m_settings.c_str());
    }

    // Starts a debugger with a GTK window; the window stays reachable through Window().
    bool Start(std::unique_ptr<ScriptDebugger>& debugger)
    {
        debugger = std::make_unique<ScriptDebugger>();
        debugger->SetSettingsPath(m_settings);
        // The process's first window loads GTK and its fonts: on a busy machine that takes
        // longer than the debugger's own bound. The test's bound only stops a window that
        // never answers.
        debugger->SetStartTimeout(240000);
        std::unique_ptr<IDebuggerWindow> window = CreateGtkDebuggerWindow();
        m_window = window.get();
        return debugger->Start(std::this_thread::get_id(), std::move(window));
    }
    IDebuggerWindow& Window() { return *m_window; }

    std::string m_settings;
    IDebuggerWindow* m_window = nullptr;
};

TEST_F(DebuggerWindowTest, OpensAndClosesWithinTheCoresBounds)
{
    LogCapture log;
    for (int round = 0; round < 2; ++round) {
        std::unique_ptr<ScriptDebugger> debugger;
        ASSERT_TRUE(Start(debugger)) << round;
        GtkDebuggerSnapshot shown;
        ASSERT_TRUE(WaitFor(Window(), [](const GtkDebuggerSnapshot& s) { return s.visible; }, shown));
        EXPECT_EQ(shown.title, "Script Debugger");
        // The first start has no saved place: 800 by 600.
        if (round == 0) {
            EXPECT_EQ(shown.width, 800);
            EXPECT_EQ(shown.height, 600);
        }
        EXPECT_EQ(shown.tabs, std::vector<std::string>{"Untitled"});
        if (TestXServer* server = DebuggerDisplay::Get().Server()) {
            EXPECT_NE(server->FindWindow("Script Debugger").id, 0u);
        }
        EXPECT_TRUE(debugger->Stop());
    }
    EXPECT_FALSE(log.ContainsAny("ScriptDebugger::Start")) << "each open answered in time";
    EXPECT_FALSE(log.ContainsAny("ScriptDebugger::Stop"));
}

TEST_F(DebuggerWindowTest, AStopShowsFileArrowAndLocalsAndF10Steps)
{
    const std::string file = RunFixture("window.lua");
    std::unique_ptr<ScriptDebugger> debugger;
    ASSERT_TRUE(Start(debugger));
    ASSERT_TRUE(debugger->ToggleBreakpoint(file.c_str(), 2)); // "local count = n + 1"

    GtkDebuggerSnapshot atStop, afterStep, closed;
    bool stopped = false, stepped = false, closedOk = false;
    // The main thread stops inside the call; the window is driven from here meanwhile.
    std::thread user([&] {
        stopped = WaitFor(Window(), [](const GtkDebuggerSnapshot& s) { return s.arrowLine == 3; }, atStop);
        if (!stopped)
            return;
        PressGtkDebuggerKey(Window(), "F10", false, false, false);
        stepped = WaitFor(
            Window(), [](const GtkDebuggerSnapshot& s) { return s.arrowLine == 4 && s.locals.size() == 2; },
            afterStep);
        // Closing while stopped lets the game run on.
        closedOk = CloseGtkDebuggerWindowAsUser(Window());
    });
    const double result = CallGlobal("WindowProbe", 1);
    user.join();
    ASSERT_TRUE(stopped) << "arrow at " << atStop.arrowLine;
    EXPECT_EQ(result, 4);
    EXPECT_EQ(atStop.title, "Script Debugger - " + file);
    EXPECT_EQ(atStop.shownPath, file);
    EXPECT_EQ(atStop.language, "brakmor-lua");
    EXPECT_EQ(atStop.tabs, std::vector<std::string>{"window.lua"});
    EXPECT_EQ(atStop.locals, std::vector<std::string>{"n=1"});
    ASSERT_FALSE(atStop.stack.empty());
    // Called from C, the function has no name Lua can tell.
    EXPECT_EQ(atStop.stack[0], file + "!? Line 3");
    EXPECT_EQ(atStop.breakpoints, std::vector<std::string>{file + ":3"});
    EXPECT_TRUE(atStop.enabledButtons & DEBUGGER_BUTTON_STEP_OVER);
    EXPECT_TRUE(stepped) << "arrow at " << afterStep.arrowLine;
    EXPECT_EQ(afterStep.locals, (std::vector<std::string>{"n=1", "count=2"}));
    EXPECT_TRUE(closedOk);
    // Running again: no arrow; the window waits for the game to stop the debugger.
    ASSERT_TRUE(WaitFor(Window(), [](const GtkDebuggerSnapshot& s) { return s.arrowLine == 0; }, closed));
    EXPECT_FALSE(debugger->IsStopped());
    EXPECT_TRUE(debugger->Stop());
}

TEST_F(DebuggerWindowTest, AWorkerThreadsLogLineReachesThePane)
{
    std::unique_ptr<ScriptDebugger> debugger;
    ASSERT_TRUE(Start(debugger));
    std::thread worker([] { ZEL_LOG_WARNING("a line from worker %d", 7); });
    worker.join();
    GtkDebuggerSnapshot s;
    EXPECT_TRUE(WaitFor(Window(), [](const GtkDebuggerSnapshot& s) {
        return s.log.find("a line from worker 7\n") != std::string::npos;
    }, s)) << s.log;
    EXPECT_TRUE(debugger->Stop());
}

TEST_F(DebuggerWindowTest, SettingsReturnOnTheNextOpen)
{
    const std::string file = RunFixture("window.lua");
    {
        std::unique_ptr<ScriptDebugger> debugger;
        ASSERT_TRUE(Start(debugger));
        ASSERT_TRUE(OpenGtkDebuggerDocument(Window(), file));
        ASSERT_TRUE(debugger->ToggleBreakpoint(file.c_str(), 4));
        ASSERT_TRUE(debugger->AddWatch("count"));
        EXPECT_TRUE(debugger->Stop());
    }
    std::unique_ptr<ScriptDebugger> debugger;
    ASSERT_TRUE(Start(debugger));
    GtkDebuggerSnapshot s;
    EXPECT_TRUE(WaitFor(Window(), [&](const GtkDebuggerSnapshot& s) {
        return s.shownPath == file && !s.breakpoints.empty() && s.watches.size() == 2;
    }, s)) << s.shownPath;
    EXPECT_EQ(s.tabs, std::vector<std::string>{"window.lua"});
    EXPECT_EQ(s.breakpoints, std::vector<std::string>{file + ":5"});
    EXPECT_EQ(s.watches, (std::vector<std::string>{"count", ""}));
    EXPECT_EQ(s.title, "Script Debugger - " + file);
    EXPECT_TRUE(debugger->Stop());
}

} // namespace
