// Budgets of data files: an instruction count kept by a count hook and a cap on how much
// the script heap may grow, both for one file (or one loader's scope) at a time.
//
// The count hook raises a script error when the budget is passed. A script may catch
// that error with pcall, so from then on the hook fires on every instruction of every
// thread and raises again: each enclosing Lua frame gets at most one more instruction,
// and the run unwinds to the engine. A refused allocation raises the library's memory
// error, which a script may also catch; the scope remembers it, so the file fails anyway.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "kernel/CVar.h"
#include "kernel/Log.h"
#include "kernel/Timer.h"
#include "script/ScriptInternal.h"
#include "script/ScriptServer.h"

namespace zel {

CVar script_dataInstructions("script_dataInstructions", CVAR_INT, "100000000", CVAR_ARCHIVE | CVAR_GUARDED, 10000, 2000000000);
CVar script_dataMemory("script_dataMemory", CVAR_INT, "8388608", CVAR_ARCHIVE | CVAR_GUARDED, 65536, int(SCRIPT_HEAP_BUDGET));
CVar script_dataSeconds("script_dataSeconds", CVAR_INT, "10", CVAR_ARCHIVE | CVAR_GUARDED, 1, 600);

namespace {

i64 Now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The CPU time the calling thread has used: the work a script did, whatever else the
// machine is busy with.
i64 ThreadCpuNow()
{
    timespec t{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0)
        return Now();
    return i64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

} // namespace

ScriptBudget ScriptBudget::FromSettings()
{
    // Before the settings join the registry (a tool, a test) they read 0: the defaults.
    ScriptBudget budget;
    if (const int instructions = script_dataInstructions.GetInt(); instructions > 0)
        budget.instructions = u64(instructions);
    if (const int memory = script_dataMemory.GetInt(); memory > 0)
        budget.memoryBytes = u32(memory);
    if (const int seconds = script_dataSeconds.GetInt(); seconds > 0)
        budget.seconds = u32(seconds);
    return budget;
}

ScriptBudget ScriptBudget::ForUserInterface()
{
    ScriptBudget budget = FromSettings();
    if (budget.memoryBytes < SCRIPT_UI_MEMORY)
        budget.memoryBytes = SCRIPT_UI_MEMORY;
    return budget;
}

bool ScriptServer::ChargeMemory(size_t oldSize, size_t newSize)
{
    if (!m_budget.active || newSize <= oldSize)
        return true;
    // Library functions work in C, out of the count hook's sight; the ones that work long
    // (string.rep, concatenation, table building) allocate as they go, so allocated bytes
    // count as instructions too. The hook checks the sum at the next instruction.
    m_budget.used += u64(newSize - oldSize) / SCRIPT_BUDGET_BYTES_PER_INSTRUCTION;
    if (m_luaBytes + (newSize - oldSize) <= m_budget.memoryLimit || m_budget.memoryLimit == ~size_t(0))
        return true;
    if (m_budget.hit == ScriptBudgetHit::None) {
        m_budget.hit = ScriptBudgetHit::Memory;
        FormatBudgetMessage();
    }
    return false;
}

void ScriptServer::FormatBudgetMessage()
{
    if (m_budget.hit == ScriptBudgetHit::Instructions)
        std::snprintf(m_budget.message, sizeof m_budget.message,
                      "'%s' passed its budget of %" PRIu64 " script instructions (script_dataInstructions)",
                      m_budget.name.CStr(), m_budget.limit);
    else if (m_budget.hit == ScriptBudgetHit::Memory)
        std::snprintf(m_budget.message, sizeof m_budget.message,
                      "'%s' passed its budget of %u bytes of script memory (script_dataMemory)",
                      m_budget.name.CStr(), m_budget.memoryBudget);
    else
        std::snprintf(m_budget.message, sizeof m_budget.message,
                      "'%s' passed its budget of %u seconds of work (script_dataSeconds)", m_budget.name.CStr(),
                      m_budget.seconds);
}

void ScriptServer::ApplyHook(lua_State* L, int countStep)
{
    if (!L)
        return;
    int mask = m_debugListener ? (LUA_MASKCALL | LUA_MASKRET | LUA_MASKLINE) : 0;
    if (m_budget.active)
        mask |= LUA_MASKCOUNT;
    if (mask)
        lua_sethook(L, &ScriptServer::DebugHook, mask, m_budget.active ? countStep : 0);
    else
        lua_sethook(L, nullptr, 0, 0);
}

bool ScriptServer::PassedTime()
{
    const i64 now = Now();
    if (now > m_budget.deadline)
        return true;
    const i64 cpu = ThreadCpuNow();
    if (!m_budget.cpuKnown) {
        // The CPU clock is a system call: it is first read here rather than when the scope
        // opens, since most scopes close before their first check. The thread cannot
        // have used more CPU time than the wall time since the opening, so the deadline
        // counts from no later than the true start.
        const i64 elapsed = now - m_budget.wallStart;
        m_budget.cpuDeadline = cpu - (elapsed > 0 ? elapsed : 0) + i64(m_budget.seconds) * 1000000000;
        m_budget.cpuKnown = true;
    }
    return cpu > m_budget.cpuDeadline;
}

void ScriptServer::OnBudgetCount(lua_State* L)
{
    if (!m_budget.active)
        return; // a thread made during an earlier scope keeps the hook
    ChargeLibraryWork(L, u64(m_budget.step));
}

void ScriptServer::ChargeLibraryWork(lua_State* L, u64 units)
{
    if (!m_budget.active)
        return;
    m_budget.used += units;
    if (m_budget.hit == ScriptBudgetHit::None && m_budget.used > m_budget.limit) {
        m_budget.hit = ScriptBudgetHit::Instructions;
        FormatBudgetMessage();
    }
    // The clocks are read every few hooks only: the CPU clock is a system call.
    if (m_budget.hit == ScriptBudgetHit::None && (++m_budget.hooks & 15) == 0 &&
        PassedTime()) {
        m_budget.hit = ScriptBudgetHit::Time;
        FormatBudgetMessage();
    }
    if (m_budget.hit == ScriptBudgetHit::None)
        return;
    // From now on every instruction raises; threads made later inherit this step.
    m_budget.step = 1;
    ApplyHook(L, 1);
    if (L != m_state)
        ApplyHook(m_state, 1);
    lua_pushstring(L, m_budget.message);
    lua_error(L);
}

ScriptBudgetScope::ScriptBudgetScope(ScriptServer& server, const char* name, ScriptBudgetKind kind)
    : m_server(server)
{
    // Inner scopes are common (every engine call into the state opens one): they cost
    // no look-up of the settings.
    if (!server.m_budget.active && server.m_state)
        Open(name, ScriptBudget::FromSettings(), kind);
}

ScriptBudgetScope::ScriptBudgetScope(ScriptServer& server, const char* name, const ScriptBudget& budget,
                                     ScriptBudgetKind kind)
    : m_server(server)
{
    if (!server.m_budget.active && server.m_state)
        Open(name, budget, kind);
}

void ScriptBudgetScope::Open(const char* name, const ScriptBudget& budget, ScriptBudgetKind kind)
{
    ScriptServer& server = m_server;
    ScriptServer::BudgetState& b = server.m_budget;
    m_owner = true;
    // Field by field: every call into the state from the network or the UI opens a
    // scope, and clearing the name and message buffers whole (some 700 bytes) was a
    // good part of that cost. The message is only read after a hit formats it.
    b.reported = false;
    b.quiet = 0;
    b.hit = ScriptBudgetHit::None;
    b.used = 0;
    b.cpuDeadline = 0;
    b.cpuKnown = false;
    b.hooks = 0;
    b.message[0] = 0;
    b.active = true;
    b.data = kind == ScriptBudgetKind::Data;
    b.limit = budget.instructions;
    b.memoryBudget = budget.memoryBytes;
    if (kind == ScriptBudgetKind::EngineWork || budget.memoryBytes == SCRIPT_NO_MEMORY_BUDGET) {
        b.memoryLimit = ~size_t(0); // the heap's cap alone
    } else {
        // However large the budget, the heap keeps room for the engine's own work after a
        // script is stopped: the limit never passes the heap's cap less its reserve.
        b.memoryLimit = server.m_luaBytes + budget.memoryBytes;
        if (b.memoryLimit > SCRIPT_HEAP_BUDGET - SCRIPT_HEAP_RESERVE)
            b.memoryLimit = SCRIPT_HEAP_BUDGET - SCRIPT_HEAP_RESERVE;
    }
    b.seconds = budget.seconds;
    // The budget counts the thread's CPU time; the clock on the wall stops only a run
    // that waits far longer than it works.
    b.wallStart = Now();
    b.deadline = b.wallStart + i64(budget.seconds) * SCRIPT_WALL_FACTOR * 1000000000;
    b.name.Assign(name ? name : "?");
    b.step = SCRIPT_BUDGET_HOOK_STEP;
    server.ApplyHook(server.m_state, b.step);
}

ScriptBudgetScope::~ScriptBudgetScope()
{
    if (!m_owner)
        return;
    Report();
    ScriptServer::BudgetState& b = m_server.m_budget;
    b.active = false;
    b.hit = ScriptBudgetHit::None;
    b.reported = false;
    b.message[0] = 0;
    m_server.ApplyHook(m_server.m_state, 0);
}

void ScriptBudgetScope::Quiet(ScriptBudgetHit kind)
{
    if (m_owner)
        m_server.m_budget.quiet |= u8(1u << u32(kind));
}

void ScriptBudgetScope::Report()
{
    ScriptServer::BudgetState& b = m_server.m_budget;
    if (b.hit == ScriptBudgetHit::None || b.reported)
        return;
    b.reported = true;
    if (b.quiet & (1u << u32(b.hit)))
        return;
    m_server.SetLastError("%s", b.message);
    ZEL_LOG_ERROR("%s", b.message);
}

bool ScriptServer::NoteMemoryFailure()
{
    const LogWindow::Note note = m_memoryFailures.Add(Timer::GetFrameCount());
    if (note.endedUnlogged > 0)
        ZEL_LOG_ERROR("ScriptServer: %u more engine calls failed for want of script memory or stack room in %u frames",
                      note.endedUnlogged, note.endedFrames);
    if (note.firstHeld)
        ZEL_LOG_ERROR("ScriptServer: further engine calls that fail for want of script memory or stack room are counted, not logged, "
                      "for %u frames", note.heldFrames);
    return note.log;
}

bool ScriptServer::RunDataFile(const char* fileName)
{
    return RunDataFile(fileName, ScriptBudget::FromSettings());
}

bool ScriptServer::RunDataFile(const char* fileName, const ScriptBudget& budget)
{
    ScriptBudgetScope scope(*this, fileName, budget);
    const bool ran = RunFile(fileName);
    if (!scope.Failed())
        return ran;
    scope.Report();
    return false;
}

} // namespace zel
