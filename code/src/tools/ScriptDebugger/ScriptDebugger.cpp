/*
 * Connects the Lua script server's debug events to a debugger window that runs on its own thread.
 * Start opens the window and waits for its answer, then installs the listener through which events
 * reach OnDebugEvent on the main thread. That method tracks call depth and pending steps and
 * enters BreakAndWait when the script must stop. While stopped, the main thread sleeps on m_wake
 * and runs work that window calls queue through Request, until Continue or a step sets m_resume.
 * m_lock guards the flags, step depths, window answers and request queue, while m_rowsLock guards
 * breakpoint rows and watches.
 */
#include "tools/ScriptDebugger.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <lua.hpp>

#include "DebuggerEval.h"
#include "kernel/Kernel.h"
#include "kernel/Memory.h"
#include "kernel/Str.h"
#include "script/ScriptDebug.h"
#include "script/ScriptServer.h"

namespace zel {

namespace {

// The ways a step can be pending. A stop at an error or breakpoint clears them all together.
constexpr u32 STEP_FLAGS = DEBUGGER_STEP_INTO | DEBUGGER_STEP_OVER_ARMED | DEBUGGER_STEP_OUT_ARMED;
// A line event matters only while one of these bits is set; OnDebugEvent uses the mask to leave
// early on the others.
constexpr u32 PENDING_FLAGS = DEBUGGER_BREAK_REQUESTED | STEP_FLAGS;

// Stays null until a factory is registered; CreateScriptDebuggerWindow then yields null, which
// Start reports as an error.
DebuggerWindowFactory g_debuggerWindowFactory = nullptr;
// A window that logs while it takes a log line must not come back into itself.
thread_local bool t_debuggerLogging = false;

// Code typed into the console never stops.
bool IsConsoleChunk(const char* source)
{
    return source && (StrICmp(source, "console_string") == 0 || StrICmp(source, "concmd_string") == 0);
}

} // namespace

void SetScriptDebuggerWindowFactory(DebuggerWindowFactory factory)
{
    g_debuggerWindowFactory = factory;
}

std::unique_ptr<IDebuggerWindow> CreateScriptDebuggerWindow()
{
    return g_debuggerWindowFactory ? g_debuggerWindowFactory() : nullptr;
}

// The guard is per thread, so a line logged by another thread still gets through while this one is
// inside the window. The source file and line of the log call are dropped.
void ScriptDebugger::LogSink::Write(u32 level, const char*, int, const char* text)
{
    if (t_debuggerLogging)
        return;
    t_debuggerLogging = true;
    if (IDebuggerWindow* window = m_owner.m_window.get())
        window->AddLogLine(level, text ? text : "");
    t_debuggerLogging = false;
}

// The table gets this object as a plain pointer and hands it back to OnDebugEventThunk, so the
// debugger must stay at one address while the table can raise events.
ScriptDebugger::ScriptDebugger() : m_table(std::make_unique<BreakpointTable>(&OnDebugEventThunk, this)) {}

ScriptDebugger::~ScriptDebugger()
{
    // Takes the listener off the script server while m_table is still alive.
    Stop();
}

// ---- start and stop ----

bool ScriptDebugger::Start(std::thread::id mainThread, std::unique_ptr<IDebuggerWindow> window)
{
    // One window at a time: a second Start is refused and the window passed to it is destroyed on
    // return.
    if (m_window)
        return false;
    MemoryTagScope tag("ScriptDebugger");
    if (!window) {
        ZEL_LOG_ERROR("ScriptDebugger::Start: no debugger window to open");
        return false;
    }
    if (!ScriptServer::Get()->GetState()) {
        ZEL_LOG_ERROR("ScriptDebugger::Start: there is no script state to debug");
        return false;
    }
    m_mainThread = mainThread;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The answers are cleared before Open, because the window's thread may report ready,
        // failed or closed before Open has even returned.
        m_ready = m_failed = m_closed = m_resume = false;
        m_failReason.clear();
        m_flags = DEBUGGER_RUNNING;
        m_attached = true;
        m_callDepth = 0;
        // -1 means no step target. m_callDepth never drops below 0, so it can never match by
        // accident.
        m_stepOverDepth = m_stepOutDepth = -1;
    }
    std::string reason;
    if (!window->Open(*this, reason)) {
        ZEL_LOG_ERROR("ScriptDebugger::Start: %s", reason.empty() ? "the debugger window did not open" : reason.c_str());
        return false;
    }
    bool answered = false;
    {
        std::unique_lock<std::mutex> lock(m_lock);
        // Any of the three answers ends the wait. The predicate is tested before sleeping, so an
        // answer given before this point is not lost.
        answered = m_wake.wait_for(lock, std::chrono::milliseconds(m_startTimeoutMs),
                                   [this] { return m_ready || m_failed || m_closed; });
        if (answered && !m_ready)
            reason = m_failed && !m_failReason.empty() ? m_failReason : "the debugger window closed while it opened";
    }
    if (!answered) {
        ZEL_LOG_ERROR("ScriptDebugger::Start: the debugger window did not open within %d s",
                      m_startTimeoutMs / 1000);
        // A slow window is asked to close and gets a second wait. Only once OnWindowClosed has
        // been called may the local unique_ptr destroy it.
        window->Close();
        std::unique_lock<std::mutex> lock(m_lock);
        if (!m_wake.wait_for(lock, std::chrono::milliseconds(DEBUGGER_STOP_TIMEOUT_MS), [this] { return m_closed; }))
            (void)window.release(); // its thread still runs: it may not be destroyed under it
        return false;
    }
    if (!m_ready) {
        ZEL_LOG_ERROR("ScriptDebugger::Start: %s", reason.c_str());
        return false; // a window that failed has ended its thread
    }
    // Until here m_window is null, so events are ignored and no hook is wanted. It must be set
    // before the sink is added and the settings are loaded, as both hand data to the window
    // through it.
    m_window = std::move(window);
    if (Kernel* kernel = Kernel::Instance())
        kernel->GetLog()->AddSink(&m_logSink, LOG_MASK_ALL);
    LoadSettings();
    ApplyPendingHook();
    UpdateButtons();
    return true;
}

bool ScriptDebugger::Stop()
{
    if (!m_window)
        return false;
    MemoryTagScope tag("ScriptDebugger");
    // Saving comes before Close because the window adds its own settings in FillSettings.
    SaveSettings();
    // The sink goes first, so log lines written from here on no longer reach a window that is
    // closing.
    if (Kernel* kernel = Kernel::Instance())
        kernel->GetLog()->RemoveSink(&m_logSink);
    m_window->Close();
    bool closed = false;
    {
        std::unique_lock<std::mutex> lock(m_lock);
        closed = m_wake.wait_for(lock, std::chrono::milliseconds(DEBUGGER_STOP_TIMEOUT_MS), [this] { return m_closed; });
        // Cleared whether or not the window answered in time, so that ApplyPendingHook below
        // removes the listener at once and not at the next Frame.
        m_attached = false;
        m_stepOverDepth = m_stepOutDepth = -1;
    }
    if (!closed)
        ZEL_LOG_ERROR("ScriptDebugger::Stop: the debugger window did not close within %d s; the debugger detaches "
                      "anyway",
                      DEBUGGER_STOP_TIMEOUT_MS / 1000);
    ApplyPendingHook();
    if (closed)
        m_window.reset();
    else
        (void)m_window.release(); // its thread still runs: it may not be destroyed under it
    return true;
}

void ScriptDebugger::Frame()
{
    ApplyPendingHook();
}

// Brings the installed listener in line with m_attached. Attach and Detach only set the flag, and
// the script server is touched here, from Start, Stop, Frame and the end of a stop. When nothing
// changed, it costs one lock and a comparison.
void ScriptDebugger::ApplyPendingHook()
{
    bool want = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        want = m_attached && m_window != nullptr;
    }
    if (want == m_hookInstalled)
        return;
    ScriptServer* scripts = ScriptServer::Get();
    if (want) {
        // The listener is removed only if it is still ours, so one that somebody else has
        // installed since then stays in place.
        scripts->SetDebugListener(m_table.get());
    } else if (scripts->GetDebugListener() == m_table.get()) {
        scripts->SetDebugListener(nullptr);
    }
    m_hookInstalled = want;
}

void ScriptDebugger::OnWindowReady()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_ready = true;
    m_wake.notify_all();
}

void ScriptDebugger::OnWindowFailed(const char* reason)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_failed = true;
    m_failReason = reason ? reason : "";
    m_wake.notify_all();
}

void ScriptDebugger::OnWindowClosed()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_closed = true;
    m_wake.notify_all();
}

void ScriptDebugger::RequestClose()
{
    // A stopped script is released first, since the main thread would otherwise stay in
    // BreakAndWait and not get to the posted toggle.
    Continue();
    if (m_hooks.postToggle)
        m_hooks.postToggle();
}

// ---- settings ----

void ScriptDebugger::LoadSettings()
{
    // The path is looked up once and kept. If none is found it stays empty, and SaveSettings then
    // writes nothing.
    if (m_settingsPath.empty() && !GetDebuggerSettingsPath(m_settingsPath))
        return;
    DebuggerSettings settings;
    LoadDebuggerSettings(*ScriptServer::Get(), m_settingsPath.c_str(), settings);
    // Rows are added in order of file, then line. The sort is stable and AddBreakpointRow keeps
    // the row it already has, so of two entries for the same place the first one in the settings
    // wins.
    std::stable_sort(settings.breakpoints.begin(), settings.breakpoints.end(),
                     [](const DebuggerBreakpointRow& a, const DebuggerBreakpointRow& b) {
                         const int byName = StrCmp(a.file.c_str(), b.file.c_str());
                         return byName != 0 ? byName < 0 : a.line < b.line;
                     });
    for (const DebuggerBreakpointRow& row : settings.breakpoints)
        AddBreakpointRow(row.file.c_str(), row.line, row.active, row.condition.c_str());
    for (const std::string& watch : settings.watches)
        AddWatch(watch.c_str());
    if (m_window)
        m_window->ApplySettings(settings);
}

// Runs at Stop and after every break, so breakpoints and watches edited during a stop are written
// as soon as the script goes on.
void ScriptDebugger::SaveSettings()
{
    if (m_settingsPath.empty())
        return;
    DebuggerSettings settings;
    if (m_window)
        m_window->FillSettings(settings);
    settings.breakpoints = GetBreakpointRows();
    settings.watches = GetWatches();
    SaveDebuggerSettings(m_settingsPath.c_str(), settings);
}

// ---- flags and commands ----

u32 ScriptDebugger::GetFlags() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_flags;
}

bool ScriptDebugger::IsAttached() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_attached;
}

void ScriptDebugger::SetFlags(u32 flags)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_flags = flags;
}

// The unnamed parameter makes callers show that they hold m_lock. BreakAndWait sees m_resume once
// the lock is free and the request queue is empty.
void ScriptDebugger::ResumeLocked(std::unique_lock<std::mutex>&)
{
    m_resume = true;
    m_wake.notify_all();
}

// The state is copied under m_lock and the window is called after it is released, because a window
// that asked for GetFlags from inside the call would otherwise block on the same mutex.
void ScriptDebugger::UpdateButtons()
{
    IDebuggerWindow* window = m_window.get();
    if (!window)
        return;
    u32 flags = 0;
    bool attached = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        flags = m_flags;
        attached = m_attached;
    }
    u32 enabled = DEBUGGER_BUTTON_REOPEN;
    if (!attached) {
        enabled |= DEBUGGER_BUTTON_ATTACH;
    } else if (flags & DEBUGGER_BROKEN) {
        enabled |= DEBUGGER_BUTTON_DETACH | DEBUGGER_BUTTON_CONTINUE;
        // At an error the step buttons stay off, matching the step methods, which refuse while
        // DEBUGGER_ERROR is set.
        if (!(flags & DEBUGGER_ERROR))
            enabled |= DEBUGGER_BUTTON_STEP_INTO | DEBUGGER_BUTTON_STEP_OVER | DEBUGGER_BUTTON_STEP_OUT;
    } else {
        enabled |= DEBUGGER_BUTTON_DETACH | DEBUGGER_BUTTON_SUSPEND;
    }
    window->SetButtonStates(enabled);
}

bool ScriptDebugger::Continue()
{
    std::unique_lock<std::mutex> lock(m_lock);
    // Refuses when nothing is stopped, and also when a resume is already on its way, so a double
    // click cannot count twice.
    if (!(m_flags & DEBUGGER_BROKEN) || m_resume)
        return false;
    m_flags |= DEBUGGER_RUNNING;
    ResumeLocked(lock);
    return true;
}

bool ScriptDebugger::RequestBreak()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!(m_flags & DEBUGGER_RUNNING) || (m_flags & DEBUGGER_BROKEN))
        return false;
    // Only leaves a mark; the stop itself happens at the next line event that OnDebugEvent
    // handles.
    m_flags |= DEBUGGER_BREAK_REQUESTED;
    return true;
}

bool ScriptDebugger::StepInto()
{
    std::unique_lock<std::mutex> lock(m_lock);
    const bool broken = (m_flags & DEBUGGER_BROKEN) != 0;
    // At an error only Continue ends the stop.
    if ((broken && (m_flags & (DEBUGGER_STEP_OVER_ARMED | DEBUGGER_STEP_OUT_ARMED))) || (m_flags & DEBUGGER_ERROR) ||
        m_resume)
        return false;
    // With the script running this simply stops at the next line. From a stop it also wakes the
    // main thread, and the flag outlives the stop because BreakAndWait clears only the broken and
    // error bits.
    m_flags |= DEBUGGER_STEP_INTO;
    if (broken)
        ResumeLocked(lock);
    return true;
}

bool ScriptDebugger::StepOver()
{
    std::unique_lock<std::mutex> lock(m_lock);
    const bool broken = (m_flags & DEBUGGER_BROKEN) != 0;
    if ((broken && (m_flags & (DEBUGGER_STEP_INTO | DEBUGGER_STEP_OUT_ARMED))) || (m_flags & DEBUGGER_ERROR) ||
        m_resume)
        return false;
    m_stepOutDepth = -1;
    // Remembers the depth to come back to. From depth 2, a line that calls a function raises the
    // depth to 3; the line event inside finds 3 > 2 and disarms the step. The return to 2 arms it
    // again, and the next line stops. If the line calls nothing, the next line is still at depth 2
    // and stops directly.
    m_stepOverDepth = m_callDepth;
    m_flags |= DEBUGGER_STEP_OVER_ARMED;
    if (broken)
        ResumeLocked(lock);
    return true;
}

bool ScriptDebugger::StepOut()
{
    std::unique_lock<std::mutex> lock(m_lock);
    const bool broken = (m_flags & DEBUGGER_BROKEN) != 0;
    if ((broken && (m_flags & (DEBUGGER_STEP_INTO | DEBUGGER_STEP_OVER_ARMED))) || (m_flags & DEBUGGER_ERROR) ||
        m_resume)
        return false;
    // No flag is armed here, so the lines left in this function run through. From depth 3, the
    // return to 2 satisfies 2 < 3 in the return event, which arms the flag, and the caller's next
    // line stops.
    m_stepOutDepth = m_callDepth;
    m_stepOverDepth = -1;
    if (broken)
        ResumeLocked(lock);
    return true;
}

bool ScriptDebugger::Attach()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The listener itself follows at the next ApplyPendingHook.
        m_attached = true;
    }
    UpdateButtons();
    return true;
}

bool ScriptDebugger::Detach()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_attached = false;
        // Forgets any step target, so a later Attach cannot stop because of a step begun before
        // the detach.
        m_stepOverDepth = m_stepOutDepth = -1;
    }
    UpdateButtons();
    return true;
}

// ---- events ----

void ScriptDebugger::OnDebugEventThunk(void* debugger, int kind, ScriptDebugEvent& event)
{
    static_cast<ScriptDebugger*>(debugger)->OnDebugEvent(kind, event);
}

void ScriptDebugger::OnDebugEvent(int kind, ScriptDebugEvent& event)
{
    if (std::this_thread::get_id() != m_mainThread || m_current || !m_window)
        return; // another thread, or our own work during a stop
    // Most events are lines while nothing is pending: no lock for those.
    if (!m_attached.load(std::memory_order_relaxed) ||
        (kind == DEBUG_EVENT_LINE && (m_flags.load(std::memory_order_relaxed) & PENDING_FLAGS) == 0))
        return;
    const lua_Debug* ar = event.GetRecord();
    if (IsConsoleChunk(ar->source))
        return;
    std::unique_lock<std::mutex> lock(m_lock);
    if (!m_attached)
        return;
    const u32 f = m_flags;
    switch (kind) {
    case DEBUG_EVENT_ERROR: {
        m_flags = (f & ~(DEBUGGER_RUNNING | STEP_FLAGS)) | DEBUGGER_ERROR;
        // An error abandons the calls in progress, so a depth remembered for a step no longer
        // means anything.
        m_stepOverDepth = m_stepOutDepth = -1;
        m_callDepth = 1;
        // BreakAndWait takes m_lock itself, and std::mutex cannot be locked twice by one thread.
        lock.unlock();
        m_window->ShowMessage("Script run-time error!", event.GetErrorText() ? event.GetErrorText() : "");
        BreakAndWait(event);
        return;
    }
    case DEBUG_EVENT_BREAKPOINT_LINE: {
        // With DEBUGGER_RUNNING off while the condition is evaluated, RequestBreak refuses.
        const u32 cleared = f & ~(DEBUGGER_RUNNING | STEP_FLAGS);
        m_flags = cleared;
        lock.unlock();
        const bool stop = ConditionSaysStop(event, ar->source, ar->currentline - 1);
        lock.lock();
        if (stop) {
            m_flags = cleared;
            lock.unlock();
            BreakAndWait(event);
        } else {
            m_flags = (f & ~(DEBUGGER_BROKEN | DEBUGGER_ERROR)) | DEBUGGER_RUNNING; // a pending step survives
        }
        return;
    }
    case DEBUG_EVENT_LINE: {
        bool stop = false;
        switch (f & PENDING_FLAGS) {
        case DEBUGGER_BREAK_REQUESTED:
            m_flags = f & ~DEBUGGER_BREAK_REQUESTED;
            stop = true;
            break;
        case DEBUGGER_STEP_INTO:
            m_flags = f & ~DEBUGGER_STEP_INTO;
            stop = true;
            break;
        case DEBUGGER_STEP_OVER_ARMED:
            m_flags = f & ~DEBUGGER_STEP_OVER_ARMED;
            // Deeper than the start means the line belongs to a called function. The flag is
            // already off, but m_stepOverDepth is kept so that the return can arm it again.
            if (m_callDepth <= m_stepOverDepth) {
                m_stepOverDepth = -1;
                stop = true;
            }
            break;
        case DEBUGGER_STEP_OUT_ARMED:
            m_flags = f & ~DEBUGGER_STEP_OUT_ARMED;
            m_stepOutDepth = -1;
            stop = true;
            break;
        default:
            break;
        }
        if (stop) {
            lock.unlock();
            BreakAndWait(event);
        }
        return;
    }
    case DEBUG_EVENT_CALL:
        ++m_callDepth;
        return;
    case DEBUG_EVENT_RETURN:
        // Functions entered before the debugger attached return without a counted call. Stopping
        // at 0 keeps the depth clear of the -1 marker.
        if (m_callDepth > 0)
            --m_callDepth;
        // StepOver and StepOut each reset the other's target, so at most one of these two tests
        // can hold and the second assignment does not undo the first.
        if (m_callDepth <= m_stepOverDepth)
            m_flags = f | DEBUGGER_STEP_OVER_ARMED;
        if (m_callDepth < m_stepOutDepth)
            m_flags = f | DEBUGGER_STEP_OUT_ARMED;
        return;
    default:
        return;
    }
}

// Decides whether a breakpoint that was hit really stops the script. No condition means stop, "0"
// means go on and "1" means stop; any other result is taken as an error, which is shown and also
// stops.
bool ScriptDebugger::ConditionSaysStop(ScriptDebugEvent& event, const char* file, int line)
{
    std::string condition;
    {
        std::lock_guard<std::mutex> guard(m_rowsLock);
        for (const DebuggerBreakpointRow& row : m_rows) {
            if (row.active && row.line == line && StrCmp(row.file.c_str(), file) == 0) {
                // Copied so that m_rowsLock is free during the evaluation and the window can go on
                // editing rows.
                condition = row.condition;
                break;
            }
        }
    }
    if (condition.empty())
        return true;
    lua_State* L = event.GetState();
    lua_Debug ar;
    if (!lua_getstack(L, 0, &ar))
        return true;
    m_current = &event; // the evaluation's own events are ignored
    const std::string result = dbgeval::EvaluateCondition(L, ar, condition.c_str());
    m_current = nullptr;
    if (result == "0")
        return false;
    if (result == "1")
        return true;
    char text[4096];
    // A long condition or output is cut to fit the buffer. The line is shown counted from 1 again.
    std::snprintf(text, sizeof text,
                  "Error evaluating breakpoint condition!\n\nFile: %s, line %d\n\nCondition: %s\n\nOutput: %s",
                  file ? file : "", line + 1, condition.c_str(), dbgeval::ErrorOutput(result).c_str());
    m_window->ShowMessage("Breakpoint error!", text);
    return true;
}

// Holds the main thread for the whole stop. It publishes the stop, serves requests until told to
// resume, then restores flags, mouse and window.
void ScriptDebugger::BreakAndWait(ScriptDebugEvent& event)
{
    const auto started = std::chrono::steady_clock::now();
    const bool mouseHeld = m_hooks.releaseMouse ? m_hooks.releaseMouse() : false;
    lua_State* L = event.GetState();
    const lua_Debug* record = event.GetRecord();
    // The stopped function's level: 0 for a line event; an error stops in the handler,
    // above the level that raised it.
    m_baseLevel = 0;
    lua_Debug ar;
    for (int level = 0; lua_getstack(L, level, &ar); ++level) {
        // Both records describe the same activation when their i_ci agrees. If the failing
        // function is found at level 2, the window's level 0 means Lua level 2. With no match the
        // base stays 0.
        if (ar.i_ci == record->i_ci) {
            m_baseLevel = level;
            break;
        }
    }
    m_current = &event;
    m_selectedLevel = 0;
    m_funcListStale = true;

    DebuggerStop stop;
    stop.file = record->source ? record->source : "";
    stop.line = record->currentline;
    stop.errorText = event.GetErrorText() ? event.GetErrorText() : "";
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_flags |= DEBUGGER_BROKEN;
        stop.error = (m_flags & DEBUGGER_ERROR) != 0;
        // Set together with DEBUGGER_BROKEN, which opens the door for Request. A leftover resume
        // would end this stop at once, and m_current and the levels must be in place before the
        // first request.
        m_resume = false;
    }
    UpdateButtons();
    m_window->ShowStop(stop);

    {
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            // Waiting requests are served before a resume is honoured, so no thread is left
            // blocked on work that never runs.
            m_wake.wait(lock, [this] { return m_resume || !m_requests.empty(); });
            if (m_requests.empty())
                break;
            PendingRequest* request = m_requests.front();
            m_requests.erase(m_requests.begin());
            lock.unlock();
            (*request->work)();
            lock.lock();
            // The request lives on the asking thread's stack. It was taken off the queue above and
            // must not be touched once the lock is released after this.
            request->done = true;
            m_wake.notify_all();
        }
        // Step flags set by the command that ended the stop are kept, and the next line or return
        // event acts on them.
        m_flags = (m_flags & ~(DEBUGGER_BROKEN | DEBUGGER_ERROR)) | DEBUGGER_RUNNING;
        m_resume = false;
    }
    m_current = nullptr;
    SaveSettings();
    // A Detach made during the stop takes effect here, before the script runs on.
    ApplyPendingHook();
    if (m_hooks.restoreMouse)
        m_hooks.restoreMouse(mouseHeld);
    m_window->Resumed();
    UpdateButtons();
    const auto stopped = std::chrono::steady_clock::now() - started;
    // Reports the length of the stop so that the script's time budget can be moved by it: a 3
    // second stop is passed as 3,000,000,000 ns. The steady clock keeps this right if the system
    // time changes.
    ScriptServer::Get()->DelayBudgetDeadline(std::chrono::duration_cast<std::chrono::nanoseconds>(stopped).count());
}

// ---- stop-time requests ----

bool ScriptDebugger::Request(const std::function<void()>& work)
{
    if (std::this_thread::get_id() == m_mainThread)
        return false; // the main thread is not stopped while it asks
    std::unique_lock<std::mutex> lock(m_lock);
    // Once a resume is set nothing more is accepted, so the queue can drain and the stop can end.
    if (!(m_flags & DEBUGGER_BROKEN) || m_resume)
        return false;
    PendingRequest request{&work};
    m_requests.push_back(&request);
    m_wake.notify_all();
    m_wake.wait(lock, [&request] { return request.done; });
    return true;
}

// Meant for use inside Request work, where m_current is set. Turns the window's selected level
// into a Lua level by adding m_baseLevel, and fails if the stack has no such level.
bool ScriptDebugger::GetSelectedRecord(lua_Debug& out)
{
    return m_current && lua_getstack(m_current->GetState(), m_baseLevel + m_selectedLevel, &out);
}

bool ScriptDebugger::EvaluateWatch(const char* expression, DebuggerValue& out)
{
    bool ok = false;
    const bool served = Request([&] {
        lua_Debug ar;
        if (GetSelectedRecord(ar))
            ok = dbgeval::EvaluateValue(m_current->GetState(), ar, expression, out);
    });
    return served && ok;
}

bool ScriptDebugger::EvaluateWatches(std::vector<DebuggerValue>& out)
{
    const std::vector<std::string> watches = GetWatches();
    out.clear();
    return Request([&] {
        lua_Debug ar;
        for (const std::string& w : watches) {
            DebuggerValue value;
            if (GetSelectedRecord(ar))
                dbgeval::EvaluateValue(m_current->GetState(), ar, w.c_str(), value);
            // A value is pushed even if the watch could not be evaluated, so entry i of the result
            // belongs to watch i.
            out.push_back(value);
        }
    });
}

bool ScriptDebugger::GetLocals(std::vector<DebuggerValue>& out)
{
    out.clear();
    return Request([&] {
        lua_Debug ar;
        if (GetSelectedRecord(ar))
            dbgeval::GetLocals(m_current->GetState(), ar, out);
    });
}

bool ScriptDebugger::GetMembers(const char* expression, std::vector<DebuggerValue>& out)
{
    return GetMembers(expression, {}, out);
}

bool ScriptDebugger::GetMembers(const char* expression, const std::vector<std::string>& special,
                                std::vector<DebuggerValue>& out)
{
    bool ok = false;
    out.clear();
    const bool served = Request([&] {
        lua_Debug ar;
        if (GetSelectedRecord(ar))
            ok = dbgeval::GetMembers(m_current->GetState(), ar, expression, special, m_hooks.objectMembers, out);
    });
    return served && ok;
}

bool ScriptDebugger::Modify(const char* lhs, const char* rhs, std::string& result)
{
    result.clear();
    return Request([&] {
        lua_Debug ar;
        // The return value says only that the request was served; success or failure of the change
        // itself is in the result text.
        result = GetSelectedRecord(ar) ? dbgeval::Modify(m_current->GetState(), ar, lhs, rhs)
                                       : std::string("the stack level is gone");
    });
}

bool ScriptDebugger::Eval(const char* condition, std::string& result)
{
    result.clear();
    return Request([&] {
        lua_Debug ar;
        result = GetSelectedRecord(ar) ? dbgeval::EvaluateCondition(m_current->GetState(), ar, condition)
                                       : std::string("the stack level is gone");
    });
}

bool ScriptDebugger::GetCallStack(std::vector<DebuggerFrame>& out)
{
    out.clear();
    return Request([&] {
        lua_State* L = m_current->GetState();
        lua_Debug ar;
        // Starts at the stopped function, leaving out an error handler above it. The row limit
        // keeps runaway recursion from filling the list.
        for (int level = m_baseLevel; out.size() < DEBUGGER_MAX_STACK_ROWS && lua_getstack(L, level, &ar); ++level) {
            if (!lua_getinfo(L, "nSl", &ar))
                continue;
            DebuggerFrame frame;
            frame.source = ar.source ? ar.source : "";
            frame.line = ar.currentline;
            frame.name = ar.name ? ar.name : "";
            frame.what = ar.what ? ar.what : "";
            out.push_back(frame);
        }
    });
}

bool ScriptDebugger::SelectLevel(int level)
{
    bool ok = false;
    const bool served = Request([&] {
        lua_Debug ar;
        // The level is checked before it is stored, so a bad one leaves the old selection in
        // place.
        if (level >= 0 && lua_getstack(m_current->GetState(), m_baseLevel + level, &ar)) {
            m_selectedLevel = level;
            ok = true;
        }
    });
    return served && ok;
}

bool ScriptDebugger::RebuildFunctionList()
{
    return Request([&] {
        // Each stop marks the list stale, so the first call in a stop rebuilds it and later ones
        // return true at once.
        if (!m_funcListStale)
            return;
        m_funcList.Rebuild(ScriptServer::Get()->GetState());
        m_funcListStale = false;
    });
}

// ---- breakpoint rows and watches ----

int ScriptDebugger::AddBreakpointRow(const char* file, int line, bool active, const char* condition)
{
    if (!file || !*file || StrLen(file) >= FixedPath::Capacity || line < 0 ||
        (condition && StrLen(condition) > DEBUGGER_MAX_EXPRESSION))
        return -1;
    std::lock_guard<std::mutex> guard(m_rowsLock);
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].line == line && StrCmp(m_rows[i].file.c_str(), file) == 0)
            return int(i);
    if (m_rows.size() >= DEBUGGER_MAX_BREAKPOINT_ROWS) {
        ZEL_LOG_ERROR("ScriptDebugger::AddBreakpointRow: the list holds %u breakpoints already",
                      DEBUGGER_MAX_BREAKPOINT_ROWS);
        return -1;
    }
    DebuggerBreakpointRow row;
    row.file = file;
    row.line = line;
    row.condition = condition ? condition : "";
    // An inactive row never touches the table. If the table refuses the breakpoint, the row is
    // still added, but as inactive.
    row.active = active && m_table->Toggle(file, line);
    m_rows.push_back(row);
    return int(m_rows.size()) - 1;
}

bool ScriptDebugger::SetBreakpointActive(int row, bool active)
{
    std::lock_guard<std::mutex> guard(m_rowsLock);
    if (row < 0 || size_t(row) >= m_rows.size())
        return false;
    DebuggerBreakpointRow& r = m_rows[size_t(row)];
    // Toggle flips the table's state, so it may be called only on a real change; a second call
    // would undo the first.
    if (r.active == active)
        return true;
    if (!m_table->Toggle(r.file.c_str(), r.line))
        return false;
    r.active = active;
    return true;
}

bool ScriptDebugger::SetBreakpointCondition(int row, const char* condition)
{
    if (condition && StrLen(condition) > DEBUGGER_MAX_EXPRESSION)
        return false;
    std::lock_guard<std::mutex> guard(m_rowsLock);
    if (row < 0 || size_t(row) >= m_rows.size())
        return false;
    m_rows[size_t(row)].condition = condition ? condition : "";
    return true;
}

bool ScriptDebugger::RemoveBreakpointRow(int row)
{
    std::lock_guard<std::mutex> guard(m_rowsLock);
    if (row < 0 || size_t(row) >= m_rows.size())
        return false;
    const DebuggerBreakpointRow& r = m_rows[size_t(row)];
    // Only an active row has an entry in the table; toggling an inactive one would set a
    // breakpoint. The reference r ends with the erase below.
    if (r.active)
        m_table->Toggle(r.file.c_str(), r.line);
    m_rows.erase(m_rows.begin() + row);
    return true;
}

std::vector<DebuggerBreakpointRow> ScriptDebugger::GetBreakpointRows() const
{
    std::lock_guard<std::mutex> guard(m_rowsLock);
    return m_rows;
}

bool ScriptDebugger::ToggleBreakpoint(const char* file, int line)
{
    if (!file)
        return false;
    int found = -1;
    {
        std::lock_guard<std::mutex> guard(m_rowsLock);
        for (size_t i = 0; i < m_rows.size(); ++i)
            if (m_rows[i].line == line && StrCmp(m_rows[i].file.c_str(), file) == 0)
                found = int(i);
    }
    // The search lock is already released, since RemoveBreakpointRow takes it again. An existing
    // row goes away whether active or not, along with its condition.
    if (found >= 0)
        return RemoveBreakpointRow(found);
    const int row = AddBreakpointRow(file, line, true, nullptr);
    return row >= 0 && GetBreakpointRows()[size_t(row)].active;
}

bool ScriptDebugger::AddWatch(const char* expression)
{
    if (!expression || !*expression || StrLen(expression) > DEBUGGER_MAX_EXPRESSION)
        return false;
    std::lock_guard<std::mutex> guard(m_rowsLock);
    // A watch already listed counts as success and is not added twice, even when the list is full.
    if (std::find(m_watches.begin(), m_watches.end(), expression) != m_watches.end())
        return true;
    if (m_watches.size() >= DEBUGGER_MAX_WATCHES)
        return false;
    m_watches.emplace_back(expression);
    return true;
}

bool ScriptDebugger::RemoveWatch(const char* expression)
{
    std::lock_guard<std::mutex> guard(m_rowsLock);
    auto found = std::find(m_watches.begin(), m_watches.end(), expression ? expression : "");
    if (found == m_watches.end())
        return false;
    m_watches.erase(found);
    return true;
}

// Returns a copy, so callers can walk the watches without holding m_rowsLock.
std::vector<std::string> ScriptDebugger::GetWatches() const
{
    std::lock_guard<std::mutex> guard(m_rowsLock);
    return m_watches;
}

} // namespace zel
