// The script debugger's core: it follows the game's Lua code through the script
// server's debug hook, stops it at breakpoints (with optional conditions), on steps, on
// a Suspend and on run-time errors, and lets the debugger window look at the stopped
// game: watches, locals, members, the call stack, changing a variable, the function
// list. The window (IDebuggerWindow) runs on its own thread.
//
//     ScriptDebugger* debugger = new ScriptDebugger;
//     if (!debugger->Start(std::this_thread::get_id(), CreateScriptDebuggerWindow()))
//         delete debugger;              // logged: "ScriptDebugger::Start: <why>"
//     ...
//     debugger->Frame();                // main thread, once a frame
//     ...
//     debugger->Stop();                 // main thread
//     delete debugger;
//
// Threads. The script state stays on the main thread. At a stop the main thread blocks
// in BreakAndWait on a condition variable; while it waits it serves the window's
// requests (EvaluateWatch, GetLocals, Modify, ...) one at a time, each of which the
// window's thread waits for. Continue and the step commands end the wait. The main
// thread waits for the window only in Start (10 s at most) and Stop (5 s at most).
// Attach and Detach take effect on events at once; the hook itself is installed or
// removed on the main thread, at its next frame or when a stop ends.
//
// Evaluations (watches, conditions, modify) run on a fresh script thread with an
// instruction bound of DEBUGGER_EVAL_INSTRUCTIONS, whatever budget is open, and raise
// no debugger events. Names resolve to the stopped level's locals (names beginning
// with "(" left out), then the upvalues of its Lua function, then the globals.
//
// Time spent stopped does not count against an open script budget: its deadline moves
// by the stop's length.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kernel/Log.h"
#include "tools/BreakpointTable.h"
#include "tools/DebuggerSettings.h"
#include "tools/FuncList.h"
#include "tools/IDebuggerWindow.h"

struct lua_State;
struct lua_Debug;

namespace zel {

class ScriptDebugEvent;
class ScriptServer;
class zelUnk;

constexpr int DEBUGGER_START_TIMEOUT_MS = 10000;
constexpr int DEBUGGER_STOP_TIMEOUT_MS = 5000;
constexpr u64 DEBUGGER_EVAL_INSTRUCTIONS = 10000000;
constexpr u32 DEBUGGER_MAX_MEMBERS = 4096;   // members one expansion lists
constexpr u32 DEBUGGER_MAX_STACK_ROWS = 256; // call stack levels listed

// State flags.
enum DebuggerFlag : u32 {
    DEBUGGER_BROKEN = 0x02,
    DEBUGGER_RUNNING = 0x04,
    DEBUGGER_BREAK_REQUESTED = 0x08,
    DEBUGGER_ERROR = 0x10,
    DEBUGGER_STEP_INTO = 0x20,
    DEBUGGER_STEP_OVER_ARMED = 0x40,
    DEBUGGER_STEP_OUT_ARMED = 0x80,
};

// One row of the locals, watch or member lists, formatted as the window shows it.
struct DebuggerValue {
    std::string name;
    std::string value; // "true", "{...}", "{x=1.000000, y=...}", "\"text\"", the number's text; "" for others
    std::string type;  // the script value type's name ("float", "string", "Vec3", ...), "Error" on failure
    bool expandable = false;
    bool error = false;
    bool numericKey = false; // a member found under a number key ("t[2]")
};

struct DebuggerFrame {
    std::string source;
    int line = 0;
    std::string name;
    std::string what; // "Lua", "C", "main"
};

// The rows of an engine object the core cannot know itself (it lists only "Exports"):
// special is empty for the object's own rows, else the names below it ("Properties", a
// group). Main thread, at a stop. False for an object or a name it does not know.
using DebuggerObjectMembers =
    std::function<bool(zelUnk* object, const std::vector<std::string>& special, std::vector<DebuggerValue>& out)>;

// What the application lends the debugger; every member may be empty.
struct DebuggerHooks {
    // Thread-safe: asks the main thread to toggle the debugger (the window was closed).
    std::function<void()> postToggle;
    // Main thread: frees the game window's mouse at a stop and answers whether it was
    // held; restores it (and raises the game window) when the stop ends.
    std::function<bool()> releaseMouse;
    std::function<void(bool held)> restoreMouse;
    // The members of entities (the tools cannot see the entity classes).
    DebuggerObjectMembers objectMembers;
};

class ScriptDebugger {
public:
    ScriptDebugger();
    virtual ~ScriptDebugger();
    ScriptDebugger(const ScriptDebugger&) = delete;
    ScriptDebugger& operator=(const ScriptDebugger&) = delete;

    // ---- main thread ----
    // Opens the window, waits for it (at most the start timeout), loads the
    // settings and attaches. False, with one ERROR naming the reason, when there is no
    // window, it fails or it does not answer; false without a message when started already.
    bool Start(std::thread::id mainThread, std::unique_ptr<IDebuggerWindow> window);
    // Closes the window (waits at most DEBUGGER_STOP_TIMEOUT_MS, then an ERROR), detaches
    // and saves the settings. False when not started.
    bool Stop();
    bool IsStarted() const { return m_window != nullptr; }
    // Applies a pending Attach or Detach.
    void Frame();
    void SetHooks(DebuggerHooks hooks) { m_hooks = std::move(hooks); }
    // The settings file (default: the user folder's "ScriptDebugger/settings.lua").
    void SetSettingsPath(const std::string& path) { m_settingsPath = path; }
    // How long Start waits for the window, in ms (default DEBUGGER_START_TIMEOUT_MS).
    void SetStartTimeout(int ms) { m_startTimeoutMs = ms > 0 ? ms : DEBUGGER_START_TIMEOUT_MS; }

    // ---- from the window (any thread) ----
    void OnWindowReady();
    void OnWindowFailed(const char* reason);
    void OnWindowClosed();
    // The user closed the window: resumes a stopped game, then asks for the toggle.
    void RequestClose();

    // Commands; each returns whether it acted.
    bool Continue();
    bool RequestBreak();
    bool StepInto();
    bool StepOver();
    bool StepOut();
    bool Attach();
    bool Detach();

    u32 GetFlags() const;
    bool IsAttached() const;
    bool IsStopped() const { return (GetFlags() & DEBUGGER_BROKEN) != 0; }

    // Breakpoint rows (file, line from 0, ticked, condition). Ticking a row enters it in
    // the breakpoint table; a 129th ticked row is refused (false, the row stays unticked).
    int AddBreakpointRow(const char* file, int line, bool active, const char* condition);
    bool SetBreakpointActive(int row, bool active);
    bool SetBreakpointCondition(int row, const char* condition);
    bool RemoveBreakpointRow(int row);
    std::vector<DebuggerBreakpointRow> GetBreakpointRows() const;
    // Removes the row of (file, line) when there is one, else adds it ticked.
    bool ToggleBreakpoint(const char* file, int line);
    BreakpointTable* GetBreakpointTable() { return m_table.get(); }

    // Watch expressions (the watch list's top-level rows).
    bool AddWatch(const char* expression);
    bool RemoveWatch(const char* expression);
    std::vector<std::string> GetWatches() const;

    // Stop-time requests: false at once when the game is not stopped; otherwise served by
    // the main thread, and the calling thread waits for the answer.
    bool EvaluateWatch(const char* expression, DebuggerValue& out);
    bool EvaluateWatches(std::vector<DebuggerValue>& out);
    bool GetLocals(std::vector<DebuggerValue>& out);
    // The members of the value of expression. For an engine object, special names the
    // rows below it: "Exports" (its class's script methods, base classes' included), or
    // what the objectMembers hook lists ("Properties", a group of them).
    bool GetMembers(const char* expression, std::vector<DebuggerValue>& out);
    bool GetMembers(const char* expression, const std::vector<std::string>& special, std::vector<DebuggerValue>& out);
    // result: "1" on success, otherwise the error text.
    bool Modify(const char* lhs, const char* rhs, std::string& result);
    // result: "1" true, "0" false, otherwise the error text.
    bool Eval(const char* condition, std::string& result);
    bool GetCallStack(std::vector<DebuggerFrame>& out);
    // Selects the stack level (0: the stopped function) the other requests look at.
    bool SelectLevel(int level);
    // Rebuilds the function list when it is stale; the window reads GetFuncList while the
    // game stays stopped.
    bool RebuildFunctionList();
    const FuncList& GetFuncList() const { return m_funcList; }

    // The listener's callback. Main thread.
    static void OnDebugEventThunk(void* debugger, int kind, ScriptDebugEvent& event);
    void OnDebugEvent(int kind, ScriptDebugEvent& event);

private:
    class LogSink : public ILogSink {
    public:
        explicit LogSink(ScriptDebugger& owner) : m_owner(owner) {}
        void Write(u32 level, const char* sourceFile, int line, const char* text) override;

    private:
        ScriptDebugger& m_owner;
    };

    void SetFlags(u32 flags);
    void BreakAndWait(ScriptDebugEvent& event);
    // Whether a breakpoint's condition says stop (main thread, at a stop candidate).
    bool ConditionSaysStop(ScriptDebugEvent& event, const char* file, int line);
    // Runs work on the main thread while it is stopped; false when it is not.
    bool Request(const std::function<void()>& work);
    // The stopped level's activation record for the selected level; false when gone.
    bool GetSelectedRecord(lua_Debug& out);
    void ApplyPendingHook();
    void UpdateButtons();
    void SaveSettings();
    void LoadSettings();
    void ResumeLocked(std::unique_lock<std::mutex>& lock);

    // The breakpoint table, which is also the listener.
    std::unique_ptr<BreakpointTable> m_table;
    std::unique_ptr<IDebuggerWindow> m_window;
    LogSink m_logSink{*this};
    DebuggerHooks m_hooks;
    std::string m_settingsPath;
    int m_startTimeoutMs = DEBUGGER_START_TIMEOUT_MS;

    mutable std::mutex m_lock; // flags, attached, ready, the requests, the resume
    std::condition_variable m_wake;
    // Written under the lock; the main thread's event path reads them without it first.
    std::atomic<u32> m_flags{DEBUGGER_RUNNING};
    std::atomic<bool> m_attached{true};
    bool m_hookInstalled = false;
    bool m_ready = false;
    bool m_failed = false;
    std::string m_failReason;
    bool m_closed = false;
    bool m_resume = false;                       // a command ended the stop
    struct PendingRequest {
        const std::function<void()>* work;
        bool done = false;
    };
    std::vector<PendingRequest*> m_requests;    // served by the stopped main thread in order

    int m_callDepth = 0;
    int m_stepOverDepth = -1;
    int m_stepOutDepth = -1;
    std::thread::id m_mainThread;

    // At a stop (main thread only).
    ScriptDebugEvent* m_current = nullptr;
    int m_baseLevel = 0;     // the stopped function's level on the stopped thread
    int m_selectedLevel = 0;
    bool m_funcListStale = true;
    FuncList m_funcList;

    mutable std::mutex m_rowsLock; // the rows and the watches
    std::vector<DebuggerBreakpointRow> m_rows;
    std::vector<std::string> m_watches;
};

// The window the program builds in, or null while none is; the debugger window's code
// (or its loader, tools/DebuggerModule.h) installs its maker (tools/IDebuggerWindow.h).
void SetScriptDebuggerWindowFactory(DebuggerWindowFactory factory);
std::unique_ptr<IDebuggerWindow> CreateScriptDebuggerWindow();

} // namespace zel
