// Data files under their budgets: endless or greedy files fail with one ERROR naming the
// file, however they try to catch the error, and leave the state usable; files within
// their budgets run, the settings change the budgets, and the debugger keeps its hook.
#include <gtest/gtest.h>

#include "kernel/CVar.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/Timer.h"
#include "script/ScriptFrameBudget.h"
#include "script/ScriptTable.h"
#include "script/ScriptDebug.h"
#include "script/ScriptTestUtil.h"

using namespace zel;
using namespace zel::test;

namespace {

struct AttackCase {
    const char* name;
    const char* text;
    const char* error; // a piece of the one ERROR line
};

constexpr const char* kInstructions = "passed its budget of 2000000 script instructions";
constexpr const char* kMemory = "passed its budget of 1048576 bytes of script memory";
// Whichever comes first: the allocations counted, or the time.
constexpr const char* kWork = "passed its budget of";

void PrintTo(const AttackCase& c, std::ostream* os)
{
    *os << c.name;
}

const ScriptBudget kSmall = {2000000, 1 << 20, 1};

class ScriptBudgetAttackTest : public ::testing::TestWithParam<AttackCase> {};

TEST_P(ScriptBudgetAttackTest, FailsWithOneErrorNamingTheFile)
{
    const AttackCase& c = GetParam();
    const std::string file = WriteDataFile(std::string("data/") + c.name + ".lua", c.text);
    const u32 before = Scripts()->GetMemoryUsage();
    const int top = StackTop();
    LogCapture log;
    EXPECT_FALSE(Scripts()->RunDataFile(file.c_str(), kSmall));

    int errors = 0;
    for (const LogCapture::Line& line : log.Lines())
        if (line.level == LOG_ERROR) {
            ++errors;
            EXPECT_NE(line.text.find(file), std::string::npos) << line.text;
            EXPECT_NE(line.text.find(c.error), std::string::npos) << line.text;
        }
    EXPECT_EQ(errors, 1);
    EXPECT_NE(std::string(Scripts()->GetLastError()).find(c.error), std::string::npos);

    // The state is whole again: no hook left, memory given back, scripts run.
    EXPECT_FALSE(Scripts()->IsBudgeted());
    EXPECT_EQ(lua_gethook(State()), nullptr);
    Scripts()->CollectGarbage();
    EXPECT_LT(Scripts()->GetMemoryUsage(), before + kSmall.memoryBytes);
    EXPECT_TRUE(RunLua("local n = 0 for i = 1, 10000 do n = n + i end BudgetCheck = n"));
    EXPECT_EQ(EvalNumber("BudgetCheck"), 50005000.0);
    EXPECT_EQ(StackTop(), top);
    // The collector's pace, which an attack may have set, is the engine's again.
    lua_gc(State(), LUA_GCSETPAUSE, SCRIPT_GC_PAUSE);
    lua_gc(State(), LUA_GCSETSTEPMUL, SCRIPT_GC_STEPMUL);
}

// The pace a script sets stays the state's after it returns: it is held where the
// collector's work stays a few times the bytes allocated, also when the value is missing
// or nil (which the library reads as 0). The pace before is answered as ever. Stopping
// the collector (or restarting it) is refused: garbage made after the attempt is still
// collected.
TEST(ScriptBudgetTest, AScriptSetsTheCollectorsPaceOnlyWithinBounds)
{
    struct PaceCase {
        const char* call; // the script's call
        const char* option;
        int kept;         // the value then in force; -1: the call is refused
    };
    const PaceCase cases[] = {
        {"collectgarbage('setpause', 0)", "setpause", 100},
        {"collectgarbage('setpause', -7)", "setpause", 100},
        {"collectgarbage('setpause', 0 / 0)", "setpause", 100},
        {"collectgarbage('setpause', 1e300)", "setpause", 200},
        {"collectgarbage('setpause', '1e9')", "setpause", 200},
        {"collectgarbage('setpause', 120)", "setpause", 120},
        {"collectgarbage('setpause')", "setpause", 100},
        {"collectgarbage('setpause', nil)", "setpause", 100},
        {"collectgarbage('setstepmul', 0)", "setstepmul", 100},
        {"collectgarbage('setstepmul', 1e9)", "setstepmul", 1000},
        {"collectgarbage('setstepmul', -1e300)", "setstepmul", 100},
        {"collectgarbage('setstepmul', ' 0x7fffffff ')", "setstepmul", 1000},
        {"collectgarbage('setstepmul', 400)", "setstepmul", 400},
        {"collectgarbage('setstepmul')", "setstepmul", 100},
        {"collectgarbage('setstepmul', nil)", "setstepmul", 100},
        {"collectgarbage('stop')", "stop", -1},
        {"collectgarbage('restart')", "restart", -1},
        {"collectgarbage('stop', 1)", "stop", -1},
    };
    lua_State* L = State();
    for (const PaceCase& c : cases) {
        if (c.kept < 0) {
            EXPECT_NE(ErrorOf(c.call).find(std::string("scripts cannot ") + c.option + " the collector"),
                      std::string::npos)
                << c.call;
            // Garbage made after the attempt is collected: some megabytes of tables that
            // a stopped collector would keep.
            Scripts()->CollectGarbage();
            const u32 before = Scripts()->GetMemoryUsage();
            ASSERT_TRUE(RunLua(std::string("pcall(collectgarbage, '") + c.option +
                               "') for i = 1, 100000 do local t = { i } end"))
                << c.call;
            EXPECT_LT(Scripts()->GetMemoryUsage(), before + 2 * 1024 * 1024) << c.call;
            continue;
        }
        ASSERT_TRUE(RunLua(c.call)) << c.call;
        EXPECT_EQ(EvalNumber(std::string("collectgarbage('") + c.option + "', 150)"), double(c.kept)) << c.call;
    }
    EXPECT_NE(ErrorOf("collectgarbage('setpause', 'fast')").find("number expected, got string"), std::string::npos);
    EXPECT_NE(ErrorOf("collectgarbage('setstepmul', {})").find("number expected, got table"), std::string::npos);
    lua_gc(L, LUA_GCRESTART, 0);
    lua_gc(L, LUA_GCSETPAUSE, SCRIPT_GC_PAUSE);
    lua_gc(L, LUA_GCSETSTEPMUL, SCRIPT_GC_STEPMUL);
}

INSTANTIATE_TEST_SUITE_P(
    Attacks, ScriptBudgetAttackTest,
    ::testing::Values(
        AttackCase{"endless", "Snd = {} while true do end", kInstructions},
        AttackCase{"caught", "while true do pcall(function() while true do end end) end",
                   kInstructions},
        AttackCase{"handler", "xpcall(function() while true do end end, function() while true do end end) "
                              "while true do end",
                   kInstructions},
        AttackCase{"threads",
                   "while true do local co = coroutine.create(function() while true do end end) "
                   "pcall(coroutine.resume, co) end",
                   kInstructions},
        AttackCase{"recursion", "local function f(n) return f(n + 1) + 1 end while true do pcall(f, 1) end",
                   kMemory},
        AttackCase{"table", "local t = {} for i = 1, 1e9 do t[i] = i end", kMemory},
        AttackCase{"string", "Big = string.rep('x', 100000000)", kMemory},
        AttackCase{"caughtMemory", "Ok = pcall(string.rep, 'x', 100000000) Done = true", kMemory},
        AttackCase{"keptMemory", "Keep = {} while true do pcall(function() Keep[#Keep + 1] = {} end) end", kMemory},
        // Work in C: each call is short, and the same interned string over and over keeps
        // the heap from growing and the allocations few.
        AttackCase{"libraryWork", "while true do local s = string.rep('y', 100000) end", kWork},
        // One call of the pattern functions that backtracks for ever: the matcher works in
        // C, where the count hook cannot see it, and charges its steps itself.
        AttackCase{"patternFind", "Found = string.find(string.rep('a', 5000), '.-.-.-.-.-b')", kInstructions},
        AttackCase{"patternCaught",
                   "while true do pcall(string.match, string.rep('a', 3000), 'a*a*a*a*a*b') end", kInstructions},
        AttackCase{"patternGsub", "Out = string.gsub(string.rep('ab', 2000), 'a.-b.-a.-b.-x', '')", kInstructions},
        AttackCase{"patternGmatch", "for w in string.gmatch(string.rep('x', 4000), 'x*x*x*x*y') do end",
                   kInstructions},
        // Collections walk the heap in C: each is charged as the heap's bytes of work, so
        // the instructions end the file long before its second of work would.
        AttackCase{"collectForever",
                   "Heap = {} for i = 1, 4000 do Heap[i] = { i } end while true do collectgarbage() end",
                   kInstructions},
        AttackCase{"collectCaught",
                   "Heap = {} for i = 1, 4000 do Heap[i] = { i } end "
                   "while true do pcall(collectgarbage, 'collect') pcall(collectgarbage, 'step', 1e9) end",
                   kInstructions},
        // The collector set to start a cycle at every allocation and finish it in one step:
        // each table made would walk the whole heap, and the file would run into its
        // second of work long before its instructions end.
        AttackCase{"collectEveryAllocation",
                   "Heap = {} for i = 1, 4000 do Heap[i] = { i } end "
                   "collectgarbage('setpause', 0) collectgarbage('setstepmul', 1e9) "
                   "while true do local t = {} end",
                   kInstructions}),
    [](const ::testing::TestParamInfo<AttackCase>& info) { return std::string(info.param.name); });

TEST(ScriptBudgetTest, FilesWithinTheirBudgetsRunAndTheSettingsChangeThem)
{
    const std::string file =
        WriteDataFile("data/sum.lua", "Sum = 0 for i = 1, 20000 do Sum = Sum + i end Table = { a = 1 }");
    EXPECT_TRUE(Scripts()->RunDataFile(file.c_str()));
    EXPECT_GT(Scripts()->GetBudgetInstructions(), 0u);
    EXPECT_EQ(EvalNumber("Sum"), 200010000.0);

    CVar* instructions = CVar::Find("script_dataInstructions");
    ASSERT_NE(instructions, nullptr);
    EXPECT_EQ(instructions->GetInt(), SCRIPT_DATA_INSTRUCTIONS);
    instructions->SetInt(10000);
    LogCapture log;
    EXPECT_FALSE(Scripts()->RunDataFile(file.c_str()));
    instructions->SetText(std::to_string(SCRIPT_DATA_INSTRUCTIONS).c_str());
    EXPECT_TRUE(log.Contains(LOG_ERROR, "passed its budget of 10000 script instructions"));

    CVar* memory = CVar::Find("script_dataMemory");
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(memory->GetInt(), SCRIPT_DATA_MEMORY);
    const std::string big = WriteDataFile("data/big.lua", "Big = string.rep('z', 2000000)");
    EXPECT_TRUE(Scripts()->RunDataFile(big.c_str()));
    // A budget is counted from the heap's use when the run starts, garbage included: the
    // first run's pieces of the text are collected first, or the run could spend the
    // room they free and never pass its budget.
    ASSERT_TRUE(Scripts()->CollectGarbage());
    memory->SetInt(1 << 20);
    EXPECT_FALSE(Scripts()->RunDataFile(big.c_str()));
    memory->SetText(std::to_string(SCRIPT_DATA_MEMORY).c_str());
    EXPECT_TRUE(RunLua("Big = nil"));
    // Plain runs of engine scripts run under the settings' budgets, which legitimate
    // work stays well inside.
    EXPECT_TRUE(RunLua("local n = 0 for i = 1, 3000000 do n = n + 1 end"));
}

class CountingListener : public ScriptDebugListener {
public:
    void OnLine(ScriptDebugEvent&) override { ++lines; }
    void OnCall(ScriptDebugEvent&) override {}
    void OnReturn(ScriptDebugEvent&) override {}
    void OnError(ScriptDebugEvent&) override {}
    int lines = 0;
};

TEST(ScriptBudgetTest, DebuggerKeepsItsHookThroughABudgetedRun)
{
    CountingListener listener;
    Scripts()->SetDebugListener(&listener);
    const std::string endless = WriteDataFile("data/debugged.lua", "X = 1\nwhile true do end");
    EXPECT_FALSE(Scripts()->RunDataFile(endless.c_str(), kSmall));
    EXPECT_GT(listener.lines, 0);
    EXPECT_EQ(lua_gethook(State()), &ScriptServer::DebugHook);
    EXPECT_EQ(lua_gethookmask(State()) & LUA_MASKCOUNT, 0);
    const int seen = listener.lines;
    EXPECT_TRUE(RunLua("Y = 2\nY = 3"));
    EXPECT_GT(listener.lines, seen);
    Scripts()->SetDebugListener(nullptr);
}

// Every way a script reaches the settings: the native, console text it hands over, and
// an alias or a file run that text defines, run later from data text, and data text
// itself. Each is refused with an ERROR; the player's own settings text still changes the
// budgets.
TEST(ScriptBudgetTest, AScriptCannotChangeTheBudgetSettings)
{
    CVar* memory = CVar::Find("script_dataMemory");
    CVar* instructions = CVar::Find("script_dataInstructions");
    CVar* seconds = CVar::Find("script_dataSeconds");
    ASSERT_TRUE(memory && instructions && seconds);
    ASSERT_TRUE(memory->GetFlags() & CVAR_GUARDED);
    if (!ConCmdSystem::FindCommand("set"))
        ConCmdSystem::RegisterBuiltins();
    WriteDataFile("raise.cfg", "set script_dataSeconds 600\n");
    const std::string file = WriteDataFile(
        "data/raise.lua", "SetCvarValue('script_dataMemory', 16000000)\n"
                          "RuleConsole('set script_dataInstructions 2000000000')\n"
                          "RuleConsole('seta script_dataInstructions 2000000000; toggle script_dataSeconds 1 600')\n"
                          "RuleConsole('alias raiseLater \"set script_dataMemory 16000000\"')\n"
                          "RuleConsole('exec raise')\n"
                          "RuleConsole('wait; set script_dataSeconds 600')\n");
    LogCapture log;
    EXPECT_TRUE(Scripts()->RunDataFile(file.c_str()));
    // The alias, and what the "wait" left, run later from data text.
    ConCmdSystem::AppendText("raiseLater\n");
    for (int frame = 0; frame < 3; ++frame)
        ConCmdSystem::Execute();
    EXPECT_EQ(memory->GetInt(), SCRIPT_DATA_MEMORY);
    EXPECT_EQ(instructions->GetInt(), SCRIPT_DATA_INSTRUCTIONS);
    EXPECT_EQ(seconds->GetInt(), SCRIPT_DATA_SECONDS);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "SetCvarValue: a script may not change the guarded setting 'script_dataMemory'"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "set: a script may not change the guarded setting 'script_dataInstructions'"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "toggle: a script may not change the guarded setting 'script_dataSeconds'"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "set: a script may not change the guarded setting 'script_dataSeconds'"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "set: a script may not change the guarded setting 'script_dataMemory'"));

    // Data text (a mod's configuration file, a level's console entity) may not either;
    // the player's own settings text may.
    log.Clear();
    ConCmdSystem::AppendText("set script_dataSeconds 600; toggle script_dataInstructions 10000 2000000000\n",
                             CONCMD_SOURCE_DATA);
    ConCmdSystem::Execute();
    EXPECT_EQ(seconds->GetInt(), SCRIPT_DATA_SECONDS);
    EXPECT_EQ(instructions->GetInt(), SCRIPT_DATA_INSTRUCTIONS);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "set: data text may not change the guarded setting 'script_dataSeconds'"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "toggle: data text may not change the guarded setting 'script_dataInstructions'"));
    ConCmdSystem::AppendText("set script_dataMemory 4194304\n", CONCMD_SOURCE_PLAYER);
    ConCmdSystem::Execute();
    EXPECT_EQ(memory->GetInt(), 4194304);
    memory->SetInt(SCRIPT_DATA_MEMORY);
    ConCmdSystem::RemoveAlias("raiseLater");
}

// The engine's calls into scripts outside any loader (the UI's loading screen, the
// gamepad callbacks, a vehicle adding itself to the map) run under the settings'
// budgets too: an endless callback fails with one ERROR and the state stays usable.
TEST(ScriptBudgetTest, EngineCallsIntoScriptsRunUnderTheBudgets)
{
    CVar* instructions = CVar::Find("script_dataInstructions");
    ASSERT_NE(instructions, nullptr);
    instructions->SetInt(200000);
    ASSERT_TRUE(RunLua("function Endless(t) while true do end end "
                       "Probe = setmetatable({}, { __index = function() while true do end end })"));
    ScriptDict function;
    ASSERT_TRUE(Scripts()->Globals().GetFunction("Endless", function));
    {
        LogCapture log;
        ASSERT_TRUE(function.BeginCall());
        function.PushInt(1);
        EXPECT_FALSE(function.CallVoid());
        EXPECT_TRUE(log.Contains(LOG_ERROR, "passed its budget of 200000 script instructions"));
    }
    {
        LogCapture log;
        EXPECT_FALSE(RunLua("Endless()"));
        EXPECT_TRUE(log.Contains(LOG_ERROR, "passed its budget of 200000 script instructions"));
    }
    {
        // A field read that runs a metamethod.
        LogCapture log;
        ScriptDict probe;
        ASSERT_TRUE(Scripts()->Globals().GetDict("Probe", probe));
        i32 value = 0;
        EXPECT_FALSE(probe.GetInt("anything", value));
        EXPECT_TRUE(log.Contains(LOG_ERROR, "passed its budget of 200000 script instructions"));
    }
    instructions->SetInt(SCRIPT_DATA_INSTRUCTIONS);
    EXPECT_FALSE(Scripts()->IsBudgeted());
    EXPECT_TRUE(RunLua("Endless = nil Probe = nil BudgetCheck = 7"));
    EXPECT_EQ(EvalNumber("BudgetCheck"), 7.0);
}

// The user interface's scripts (a mod's) share one frame's instructions: a callback that
// spins stops within the share, the next call of the same frame stops at once, the next
// frame runs again, and a UI spinning every frame is reported once for many frames.
TEST(ScriptBudgetTest, TheUserInterfaceSharesOneFramesInstructions)
{
    ASSERT_TRUE(RunLua("function UiSpin() while true do end end "
                       "function UiSmall() local n = 0 for i = 1, 1000 do n = n + i end UiSum = n end"));
    ScriptDict spin, small;
    ASSERT_TRUE(Scripts()->Globals().GetFunction("UiSpin", spin));
    ASSERT_TRUE(Scripts()->Globals().GetFunction("UiSmall", small));
    auto call = [](ScriptDict& f) {
        ScriptUiFrameBudget frame(*Scripts());
        EXPECT_TRUE(frame.IsOpen());
        return f.BeginCall() && f.CallVoid();
    };
    // Whatever came before is out of the UI's report windows.
    for (u32 i = 0, n = 2 * ScriptUiFrameBudget::GetReportWindowFrames(); i < n; ++i)
        Timer::Tick();
    LogCapture log;
    Timer::Tick();
    ScriptUiFrameBudget::NewFrame();
    EXPECT_FALSE(call(spin));
    EXPECT_GE(ScriptUiFrameBudget::GetFrameUsed(), SCRIPT_UI_FRAME_INSTRUCTIONS);
    EXPECT_LE(ScriptUiFrameBudget::GetFrameUsed(), SCRIPT_UI_FRAME_INSTRUCTIONS + 2 * SCRIPT_BUDGET_HOOK_STEP);
    EXPECT_FALSE(call(small)) << "the frame's share is spent";
    EXPECT_EQ(EvalText("tostring(UiSum)"), "nil");

    Timer::Tick();
    EXPECT_TRUE(call(small)) << "a new frame";
    EXPECT_EQ(EvalNumber("UiSum"), 500500.0);
    Timer::Tick();
    EXPECT_FALSE(call(spin));
    auto errors = [&log] {
        int n = 0;
        for (const LogCapture::Line& line : log.Lines())
            n += line.level == LOG_ERROR && line.text.find("'user interface' passed its budget") != std::string::npos;
        return n;
    };
    EXPECT_EQ(errors(), 1) << "one ERROR for the frames that follow the first" << [&log] {
        std::string all;
        for (const LogCapture::Line& line : log.Lines())
            all += line.text + "\n";
        return all;
    }();
    for (u32 i = 0; i < SCRIPT_UI_REPORT_FRAMES; ++i)
        Timer::Tick();
    EXPECT_FALSE(call(spin));
    EXPECT_EQ(errors(), 2);
    EXPECT_FALSE(Scripts()->IsBudgeted());
    EXPECT_TRUE(RunLua("UiSpin = nil UiSmall = nil UiSum = nil"));
}

// A UI that passes a budget frame after frame: each kind of budget is logged once for a
// window of frames, whatever the other kinds do, and again when the window has passed.
TEST(ScriptBudgetTest, AUserInterfacePassingABudgetEveryFrameIsLoggedOnceAWindow)
{
    ASSERT_TRUE(RunLua("function UiSpin() while true do end end "
                       "function UiGreedy() UiKeep = {} "
                       "  pcall(function() while true do UiKeep[#UiKeep + 1] = string.rep('g', 1000) .. #UiKeep end end) "
                       "  UiKeep = nil "
                       "end"));
    struct KindCase {
        const char* function;
        const char* message;
    };
    const KindCase kinds[] = {{"UiSpin", "script instructions"}, {"UiGreedy", "bytes of script memory"}};
    auto call = [](const char* name) {
        ScriptDict f;
        ScriptUiFrameBudget frame(*Scripts());
        return Scripts()->Globals().GetFunction(name, f) && f.BeginCall() && f.CallVoid();
    };
    LogCapture log;
    auto lines = [&log](const char* message) {
        int n = 0;
        for (const LogCapture::Line& line : log.Lines())
            n += line.level == LOG_ERROR && line.text.find("'user interface' passed its budget") != std::string::npos &&
                 line.text.find(message) != std::string::npos;
        return n;
    };
    // Whatever came before is out of the windows.
    for (u32 i = 0, n = 2 * ScriptUiFrameBudget::GetReportWindowFrames(); i < n; ++i)
        Timer::Tick();
    for (int frame = 0; frame < 4; ++frame)
        for (const KindCase& kind : kinds) {
            Timer::Tick();
            ScriptUiFrameBudget::NewFrame();
            call(kind.function);
            EXPECT_FALSE(Scripts()->IsBudgeted());
        }
    for (const KindCase& kind : kinds)
        EXPECT_EQ(lines(kind.message), 1) << kind.function;
    for (u32 i = 0; i < SCRIPT_UI_REPORT_FRAMES; ++i)
        Timer::Tick();
    for (const KindCase& kind : kinds) {
        Timer::Tick();
        call(kind.function);
        EXPECT_EQ(lines(kind.message), 2) << kind.function;
    }
    EXPECT_TRUE(RunLua("UiSpin = nil UiGreedy = nil"));
    Scripts()->CollectGarbage();
}

// However large the budget, a script stops with the heap's reserve still free, so the
// engine's own work after it (and the shutdown) does not run out of script memory.
TEST(ScriptBudgetTest, NoBudgetReachesPastTheHeapsReserve)
{
    ScriptBudget huge = ScriptBudget::ForUserInterface();
    huge.memoryBytes = 64u << 20;
    const std::string file = WriteDataFile("data/fill.lua", "Keep = {} while true do Keep[#Keep + 1] = string.rep('k', 1000) .. #Keep end");
    LogCapture log;
    EXPECT_FALSE(Scripts()->RunDataFile(file.c_str(), huge));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "bytes of script memory"));
    EXPECT_LE(Scripts()->GetMemoryUsage(), SCRIPT_HEAP_BUDGET - SCRIPT_HEAP_RESERVE);
    // The engine still works in the state while the script's data is kept.
    ScriptDict table;
    EXPECT_TRUE(table.NewTable(State()));
    EXPECT_TRUE(table.SetInt("room", 1));
    EXPECT_TRUE(RunLua("Keep = nil"));
    Scripts()->CollectGarbage();
}

} // namespace
