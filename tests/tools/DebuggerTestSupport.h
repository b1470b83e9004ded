// Helpers of the script debugger tests. A global environment (DebuggerTestSupport.cpp)
// starts a file server over a temporary data folder holding the fixture scripts of
// tests/data/debugger (under "debugger/"), the user folders and the script server.
// TestDebuggerWindow is a debugger window without a screen: its own thread answers every
// stop with the test's handler.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "script/ScriptServer.h"
#include "support/TestUtil.h"
#include "tools/ScriptDebugger.h"

namespace zel::test {

// The temporary folder of the run.
const std::string& DebuggerTestRoot();
// The full disk path of a fixture script ("steps.lua"), as the script server names its
// chunk, after running it.
std::string RunFixture(const std::string& name);
// Restarts the script server with no globals but the libraries'.
void RestartScripts();
// Calls a global function with one number argument; its number result (NaN on failure).
double CallGlobal(const char* name, double argument);
// Runs a chunk named "test"; false on an error.
bool RunLua(const std::string& code);
// The number an expression gives (NaN otherwise), and tostring() of its value.
double EvalNumber(const std::string& expression);
std::string EvalText(const std::string& expression);

class TestDebuggerWindow : public IDebuggerWindow {
public:
    enum class Mode { Normal, FailOnThread, RefuseOpen };
    using StopHandler = std::function<void(ScriptDebugger& debugger, const DebuggerStop& stop)>;

    explicit TestDebuggerWindow(Mode mode = Mode::Normal) : m_mode(mode) {}
    ~TestDebuggerWindow() override;

    void SetStopHandler(StopHandler handler) { m_handler = std::move(handler); }

    bool Open(ScriptDebugger& debugger, std::string& reason) override;
    void ShowStop(const DebuggerStop& stop) override;
    void ShowMessage(const char* caption, const char* text) override;
    void Resumed() override {}
    void SetButtonStates(u32 enabled) override { m_buttons = enabled; }
    void AddLogLine(u32 level, const char* text) override;
    void ApplySettings(const DebuggerSettings& settings) override;
    void FillSettings(DebuggerSettings& settings) override;
    void Close() override;

    struct Message {
        std::string caption;
        std::string text;
    };
    std::vector<DebuggerStop> Stops() const;
    std::vector<Message> Messages() const;
    DebuggerWindowPlacement Placement() const;
    std::atomic<u32> m_buttons{0};

private:
    void Post(std::function<void()> task);
    void Run();

    Mode m_mode;
    ScriptDebugger* m_debugger = nullptr;
    StopHandler m_handler;
    std::thread m_thread;
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    bool m_quit = false;
    std::vector<DebuggerStop> m_stops;
    std::vector<Message> m_messages;
    DebuggerWindowPlacement m_placement;
};

// A started debugger with a test window, settings in the temporary folder; stopped and
// deleted at the end of the scope.
class DebuggerScope {
public:
    explicit DebuggerScope(TestDebuggerWindow::StopHandler handler = nullptr);
    ~DebuggerScope();
    ScriptDebugger& operator*() { return *m_debugger; }
    ScriptDebugger* operator->() { return m_debugger.get(); }
    TestDebuggerWindow& Window() { return *m_window; }
    bool Started() const { return m_started; }

private:
    std::unique_ptr<ScriptDebugger> m_debugger;
    TestDebuggerWindow* m_window = nullptr;
    bool m_started = false;
};

} // namespace zel::test
