// The script server: the one Lua 5.1 state of the process and everything that joins it to
// the engine. It creates the state on its own heap ("LuaScript", 16 MiB), opens the base,
// coroutine, table, string and math libraries, a debug table holding only traceback (the
// debugger works through the C API), and the engine's "bit" table, installs
// the Vec3 and Quaternion value types, the engine-object binding and the natives, and runs
// script files and strings with a stack trace on every error:
//
//     ScriptServer* scripts = ScriptServer::Get();
//     if (!scripts->RunFile("scripts/Gamepad.lua"))
//         Log::ConsolePrintf("Script error: %s", scripts->GetLastError());
//
// Subsystems register global natives by name; a native pushes its results and returns 0,
// or pushes a message and returns -1 to raise it as a script error:
//
//     static int Script_Foo(const ScriptCallContext& ctx) { lua_pushnumber(ctx.state, 1); return 0; }
//     scripts->RegisterFunction("Foo", "float Foo( void )", "returns one", &Script_Foo);
//
// Engine code reads and calls script tables through ScriptDict handles
// (script/ScriptTable.h). Only the main thread touches the state.
//
// Scripts come from players' mods: nothing a script does may corrupt memory or end the
// process. The engine's own calls into the state that can raise an error run inside
// protected calls; such a call that fails logs its error and reports failure.
//
// Data files. Every Lua file the engine runs as data (sound scripts, soundscapes,
// playlists, definitions, UI resources, particle and level scripts, ...) comes from mods
// and runs through RunDataFile, never RunFile: it runs under an instruction budget (a
// count hook; `script_dataInstructions`, default 10^8 per file) and a memory budget (how
// much the script heap may grow while it runs; `script_dataMemory`, default 8 MiB). Work
// the library does in C counts through what it allocates (4 bytes, one instruction), and
// as a last net a file may work for `script_dataSeconds` (default 10) seconds of the
// thread's CPU time (the wall clock stops it only at ten times that). No budget's memory
// reaches past the heap's cap less SCRIPT_HEAP_RESERVE. A
// file that passes either fails with one ERROR naming the file and the budget, and
// GetLastError holds the same text. A script cannot catch its way past a budget: once
// passed, every further instruction raises the error again.
//
//     if (!scripts->RunDataFile("particles/effects.lua"))
//         return false;                 // logged, naming the file
//
// A loader that later calls functions the file defined (or runs several files as one
// piece of data) keeps them under a budget with a ScriptBudgetScope around the calls:
//
//     ScriptBudgetScope budget(*scripts, "ui/menu.lua");   // the settings' budgets
//     ok = table.CallFunction("Build") && !budget.Failed();
//
// Scopes nest: an inner scope (RunDataFile inside a scope, dofile from a data file) runs
// under the outer one's budget and does not add to it. Every call of the engine into the
// state (RunFile, RunString, ScriptDict calls and field reads that may run metamethods,
// the UI's calls) opens a scope of the settings' budgets when none is open, so no script
// code runs unbudgeted. A script cannot change the budget settings: they are guarded
// (CVAR_GUARDED).
//
// Code that talks to the Lua stack states its effect in the Lua manual's notation:
// [-popped, +pushed].
#pragma once

#include "kernel/FixedString.h"
#include "kernel/LogWindow.h"
#include "kernel/Memory.h"
#include "script/ScriptTable.h"

struct lua_State;
struct lua_Debug;

namespace zel {

class zelUnk;
class ScriptDebugListener;
struct ScriptCallContext;

constexpr u32 SCRIPT_HEAP_BUDGET = 16777216; // bytes, the "LuaScript" heap
constexpr const char* SCRIPT_HEAP_NAME = "LuaScript";
constexpr u32 SCRIPT_MAX_NATIVES = 128;
constexpr u32 SCRIPT_LAST_ERROR_SIZE = 2048;
constexpr int SCRIPT_GC_PAUSE = 150; // percent: a cycle starts at 150 % of the memory kept by the last one
constexpr int SCRIPT_GC_STEPMUL = 200; // percent: a step's work for each KiB allocated during a cycle
constexpr i32 SCRIPT_NO_REF = -2;    // a registry reference that is not held
constexpr int SCRIPT_DATA_INSTRUCTIONS = 100000000; // default instruction budget of a data file
constexpr int SCRIPT_DATA_MEMORY = 8388608;         // default memory budget of a data file, bytes
constexpr int SCRIPT_BUDGET_HOOK_STEP = 1000;       // instructions between two budget checks
constexpr u32 SCRIPT_BUDGET_BYTES_PER_INSTRUCTION = 4; // allocation that counts as one instruction
constexpr int SCRIPT_DATA_SECONDS = 10;             // default time budget of a data file (thread CPU seconds)
constexpr int SCRIPT_WALL_FACTOR = 10;              // the wall-clock guard: this many times the time budget
constexpr u32 SCRIPT_HEAP_RESERVE = 2097152;        // heap room no budget may take, kept for the engine
constexpr u32 SCRIPT_UI_MEMORY = SCRIPT_HEAP_BUDGET - SCRIPT_HEAP_RESERVE; // the UI's memory budget
// Instructions the UI's scripts may use in one frame (ScriptUiFrameBudget): some tens of ms
// of plain Lua on the slowest machine the game runs on, far more than a menu's frame needs.
constexpr u64 SCRIPT_UI_FRAME_INSTRUCTIONS = 10000000;
// A UI passing a budget, or engine calls failing, frame after frame: logged in LogWindows,
// the first this many frames long.
constexpr u32 SCRIPT_UI_REPORT_FRAMES = LOG_WINDOW_FIRST_FRAMES;
// Engine calls that fail for want of script memory (a full heap fails every one): the
// first this many of each LogWindow are logged, then one line says the rest are not, and
// the next window begins with a count of them.
constexpr u32 SCRIPT_MEMORY_FAILURES_LOGGED = 8;

// What a budgeted run may use; see the file comment.
struct ScriptBudget {
    u64 instructions = SCRIPT_DATA_INSTRUCTIONS;
    u32 memoryBytes = SCRIPT_DATA_MEMORY;
    u32 seconds = SCRIPT_DATA_SECONDS;
    // The budgets the settings script_dataInstructions and script_dataMemory give.
    static ScriptBudget FromSettings();
    // The user interface's: the settings', with the memory budget raised to
    // SCRIPT_UI_MEMORY (loading a menu's windows in one callback is legitimate), which
    // still leaves the heap its reserve.
    static ScriptBudget ForUserInterface();
};

// What a budget scope is for. Data: a data file or a loader's calls into what it defined
// (a data file cannot make a proxy with a finalizer). EngineCall: any other call of the
// engine into script code (a run of a text, a call of a script function), under the
// settings' budgets. EngineWork: the engine's own work in the state, which may run a
// metamethod or finalizer: instructions and time are budgeted, allocations only by the
// heap's cap.
enum class ScriptBudgetKind : u8 { Data, EngineCall, EngineWork };
constexpr u32 SCRIPT_NO_MEMORY_BUDGET = 0xFFFFFFFFu; // memoryBytes: bounded by the heap's cap alone

// Which budget a run passed.
enum class ScriptBudgetHit : u8 { None, Instructions, Memory, Time };

// A global native: pushes its results and returns 0, or pushes a message and returns -1.
using ScriptNativeFn = int (*)(const ScriptCallContext& ctx);

// One registered native. The texts are static and not copied.
struct ScriptFunctionRecord {
    const char* name;
    const char* signature;   // "void ScriptPrint( args )"
    const char* description;
    ScriptNativeFn function;
};

// Visits the registered natives; returns false to stop.
class IScriptFunctionVisitor {
public:
    virtual bool Visit(const char* name, const char* signature, const char* description) = 0;
    virtual ~IScriptFunctionVisitor() = default;
};

class ScriptServer {
public:
    // The process's server (built on first use, after the kernel).
    static ScriptServer* Get();
    // The server that owns a state (or any coroutine of it), through the allocator's user data.
    static ScriptServer* FromState(lua_State* L);

    ScriptServer();
    ~ScriptServer();
    ScriptServer(const ScriptServer&) = delete;
    ScriptServer& operator=(const ScriptServer&) = delete;

    // Creates and prepares the state; false (with the last error set) when it cannot be made.
    bool Initialize();
    // Closes the state; harmless without one. Every ScriptDict must be released before.
    void Shutdown();

    lua_State* GetState() const { return m_state; }
    // The server's handle of the globals table.
    ScriptDict& Globals() { return m_globals; }
    // Makes out a new handle of the globals table ("_G").
    void GetGlobals(ScriptDict& out);
    // Makes a new empty table, stores it as the global "DebuggerSettings" and hands it out.
    void CreateDebuggerSettings(ScriptDict& out);

    // Reads the file through the file server (names from data: relative, no "..") and runs
    // it. Errors go to the last error; runtime errors are also logged at ERROR. Precompiled
    // chunks are refused. The stack is left as it was.
    bool RunFile(const char* fileName);
    // Runs a text; a null chunk name reads "?". The same rules as RunFile.
    bool RunString(const char* text, const char* chunkName);
    // RunFile under the data budgets of the settings (see the file comment); a file that
    // passes one fails with one ERROR naming it, even when the script caught the error.
    bool RunDataFile(const char* fileName);
    bool RunDataFile(const char* fileName, const ScriptBudget& budget);
    // Runs size bytes of text as data under the settings' data budgets with env as its
    // only globals (a sandbox: what it defines lands in env, and it reaches nothing
    // else). env must be a table.
    bool RunDataStringIn(const char* text, u32 size, const char* chunkName, const ScriptDict& env);
    // Whether a budget scope is open, and what the current one has used.
    bool IsBudgeted() const { return m_budget.active; }
    // Whether the open scope is a data file's (or a loader's), not an engine call's.
    bool IsRunningData() const { return m_budget.active && m_budget.data; }
    bool HasPassedBudget() const { return m_budget.active && m_budget.hit != ScriptBudgetHit::None; }
    // The open scope passed a budget whose report its owner keeps out of the log
    // (ScriptBudgetScope::Quiet): a caller's own line about the failure stays out too.
    bool IsPassedBudgetQuiet() const { return HasPassedBudget() && (m_budget.quiet & (1u << u32(m_budget.hit))); }
    u64 GetBudgetInstructions() const { return m_budget.used; }
    // Work a library function does in C, out of the count hook's sight (a pattern match):
    // `units` count as instructions of the open scope. Passing a budget raises its script
    // error in L as the hook does, so the caller must hold nothing that needs unwinding.
    void ChargeLibraryWork(lua_State* L, u64 units);
    // Moves an open scope's time limit later: the script debugger held the game still
    // for that long.
    void DelayBudgetDeadline(i64 nanoseconds)
    {
        if (m_budget.active && nanoseconds > 0) {
            m_budget.deadline += nanoseconds;
            m_budget.wallStart += nanoseconds;
        }
    }
    // The last error or status text; valid until the next script operation changes it.
    const char* GetLastError() const { return m_lastError; }

    // Registers a global native (see the file comment). A name registered before, a null
    // name and a native beyond SCRIPT_MAX_NATIVES are refused with a WARNING.
    void RegisterFunction(const char* name, const char* signature, const char* description, ScriptNativeFn function);
    void EnumFunctions(IScriptFunctionVisitor& visitor) const;
    u32 GetFunctionCount() const { return m_nativeCount; }

    // A full collection (scriptForceGC); false (logged) when a finalizer raised an error.
    bool CollectGarbage();
    // Bytes the script library has allocated.
    u32 GetMemoryUsage() const;
    // Stack slots in use and the room left to the library's limit for one C call; both 0
    // without a state.
    void GetStackUse(u32& used, u32& room) const;
    // Identifies the current state; never 0 while one exists, different for every state.
    u32 GetGeneration() const { return m_generation; }
    // Counts the chunks (files and texts) run through the server, in any state: while it
    // stands still, the engine loaded no script.
    u32 GetChunksRun() const { return m_chunksRun; }
    const UnlockedMemoryManager& GetHeap() const { return m_heap; }
    UnlockedMemoryManager& GetHeap() { return m_heap; }

    // Engine objects (script/ScriptObject.h): pushes the object's one script value.
    // [-0, +1] The object must not be null. When the value cannot be made (the script heap
    // is full, a finalizer raised an error) nil is pushed, the error logged, and the
    // result is false.
    static bool PushObject(lua_State* L, zelUnk* object);
    // Vec3 and Quaternion values: pushes a new value and returns its floats to fill.
    // [-0, +1] When the value cannot be made, nil is pushed (logged) and null returned.
    static float* PushNewVec3(lua_State* L);
    static float* PushNewQuat(lua_State* L);

    // The debugger's listener: installs the line, call and return hook, or removes it (null).
    void SetDebugListener(ScriptDebugListener* listener);
    ScriptDebugListener* GetDebugListener() const { return m_debugListener; }
    // The hook the script library calls: the debugger's events, and the count event of an
    // open budget scope (which raises once the budget is passed). [-0, +0]
    static void DebugHook(lua_State* L, lua_Debug* ar);

    // The console commands scriptRun, scriptRunFile, scriptForceGC and scriptSaveExports.
    static void RegisterCommands();
    // Writes the export listing into the user folder (the work of scriptSaveExports). A name
    // that is absolute or leaves the folder is refused; false when the file cannot be written.
    bool SaveExports(const char* fileName, bool includeInherited, bool skipEmpty);

    // Formats the last error (at most SCRIPT_LAST_ERROR_SIZE - 1 characters).
    void SetLastError(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // A failed call's error (its text, or a passed budget's message in its place) kept as
    // the last error and logged at ERROR; a passed budget is logged once per scope.
    void ReportCallError(const char* text);

    // Registry references the binding's own sources use.
    i32 GetTracebackRef() const { return m_tracebackRef; }
    i32 GetVectorMetatableRef() const { return m_vectorMetatableRef; }
    i32 GetQuatMetatableRef() const { return m_quatMetatableRef; }
    // The guard function (t, k[, v]) that runs metamethods inside a protected call.
    i32 GetGuardRef() const { return m_guardRef; }

    // Notes an engine call that failed for want of script memory (or stack room): true
    // when its ERROR is to be logged (see SCRIPT_MEMORY_FAILURES_LOGGED); logs the line
    // that says the rest of the window are not, and the count of a window's unlogged ones.
    bool NoteMemoryFailure();
    // The length in frames of the memory failures' current log window.
    u32 GetMemoryFailureWindowFrames() const { return m_memoryFailures.GetWindowFrames(); }

    // The allocator's accounting (bytes the script library holds); false refuses a growth
    // that would pass the memory budget of an open scope.
    bool ChargeMemory(size_t oldSize, size_t newSize);
    void AddMemory(size_t oldSize, size_t newSize) { m_luaBytes += newSize - oldSize; }

private:
    friend class ScriptBudgetScope;

    struct BudgetState {
        bool active = false;
        bool data = false;                  // a data scope (ScriptBudgetKind::Data)
        bool reported = false;              // its ERROR is logged
        u8 quiet = 0;                       // bits 1 << ScriptBudgetHit: passed budgets not logged
        ScriptBudgetHit hit = ScriptBudgetHit::None;
        int step = SCRIPT_BUDGET_HOOK_STEP; // the count the hook was installed with
        u64 limit = 0;                      // instructions
        u64 used = 0;
        size_t memoryLimit = 0;             // of m_luaBytes
        u32 memoryBudget = 0;
        u32 seconds = 0;
        i64 deadline = 0;                   // steady-clock nanoseconds: the far wall-clock guard
        i64 wallStart = 0;                  // steady-clock nanoseconds at the opening, less held time
        i64 cpuDeadline = 0;                // the thread's CPU-clock nanoseconds, once cpuKnown
        bool cpuKnown = false;              // the CPU clock was read (at the first time check)
        u32 hooks = 0;                      // count events, to read the clocks every few
        FixedPath name;                     // the file, for the message
        char message[400] = {};
    };

    // Loads and runs one chunk given the load status. [-0, +0] restores the height top.
    bool RunChunk(const char* chunkName, int loadStatus, int top);
    void ResetFields();
    // Installs the hook the debugger and an open budget scope need, or none.
    void ApplyHook(lua_State* L, int countStep);
    // The count event of a budget scope; raises once the budget is passed.
    void OnBudgetCount(lua_State* L);
    // Whether the open scope passed its time (CPU or far wall-clock guard).
    bool PassedTime();
    // Formats the message of the budget that was passed.
    void FormatBudgetMessage();

    lua_State* m_state = nullptr;
    void* m_allocUserData = nullptr;
    u32 m_generation = 0;
    u32 m_chunksRun = 0;
    i32 m_tracebackRef = SCRIPT_NO_REF;
    i32 m_vectorMetatableRef = SCRIPT_NO_REF;
    i32 m_quatMetatableRef = SCRIPT_NO_REF;
    i32 m_guardRef = SCRIPT_NO_REF;
    ScriptDict m_globals;
    u32 m_nativeCount = 0;
    ScriptFunctionRecord* m_natives;
    ScriptDebugListener* m_debugListener = nullptr;
    BudgetState m_budget;
    // The logged memory failures (NoteMemoryFailure).
    LogWindow m_memoryFailures{SCRIPT_MEMORY_FAILURES_LOGGED};
    size_t m_luaBytes = 0;
    UnlockedMemoryManager m_heap;
    bool m_heapRegistered = false;
    char m_lastError[SCRIPT_LAST_ERROR_SIZE];
    ScriptFunctionRecord m_nativeStorage[SCRIPT_MAX_NATIVES];
};

// Runs what is done while it lives under a budget (see the file comment). The name is
// the file the budget is for, shown in the message. Inside another scope it does nothing.
class ScriptBudgetScope {
public:
    ScriptBudgetScope(ScriptServer& server, const char* name, ScriptBudgetKind kind = ScriptBudgetKind::Data);
    ScriptBudgetScope(ScriptServer& server, const char* name, const ScriptBudget& budget,
                      ScriptBudgetKind kind = ScriptBudgetKind::Data);
    ~ScriptBudgetScope();
    ScriptBudgetScope(const ScriptBudgetScope&) = delete;
    ScriptBudgetScope& operator=(const ScriptBudgetScope&) = delete;

    // A budget was passed while the scope (or its outer scope) was open.
    bool Failed() const { return m_server.m_budget.hit != ScriptBudgetHit::None; }
    ScriptBudgetHit GetHit() const { return m_server.m_budget.hit; }
    // The ERROR text of the passed budget ("" while none was).
    const char* GetMessage() const { return m_server.m_budget.message; }
    // Logs the passed budget's message once (at ERROR) and makes it the last error; the
    // outermost scope does this itself when it closes, for a run whose error was caught.
    void Report();
    // The budget of this kind, when this scope passes it, is not logged (its owner keeps
    // repeats out of the log); the message stays readable, and the other budgets are
    // logged as ever. Only the scope that opened the budget can be quieted.
    void Quiet(ScriptBudgetHit kind);

private:
    void Open(const char* name, const ScriptBudget& budget, ScriptBudgetKind kind);

    ScriptServer& m_server;
    bool m_owner = false;
};

} // namespace zel
