/*
 * Exercises the script server that Scripts() returns: its restarts, running of strings and files,
 * error texts, registration of natives and memory limits. The tests share one server, so what one
 * of them leaves in it reaches the next; those that shut it down or fill its native table end with
 * a restart, and the fixture checks the stack height after each TEST_F. LogCapture tells failures
 * that are logged from those that only set GetLastError. The allocator test uses a heap of its
 * own, and the panic tests let a child process die.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/ConCmdSystem.h"
#include "kernel/Kernel.h"
#include "script/ScriptCallContext.h"
#include "script/ScriptInternal.h"
#include "script/ScriptTestUtil.h"

using namespace zel;
using namespace zel::test;

namespace {

// A native returns a status, not a count of results as a plain lua_CFunction does: 0 means
// success, and what it pushed becomes its results.
int Native_One(const ScriptCallContext& ctx)
{
    lua_pushnumber(ctx.state, 1);
    return 0;
}

int Native_Two(const ScriptCallContext& ctx)
{
    lua_pushnumber(ctx.state, 2);
    return 0;
}

// Returns the same 0 as the natives with one result, so a count of 2 on the script side can only
// come from the stack.
int Native_TwoResults(const ScriptCallContext& ctx)
{
    lua_pushnumber(ctx.state, 10);
    lua_pushstring(ctx.state, "ten");
    return 0;
}

// A negative return is a failure whose error value is on top of the stack. A table has no text, so
// the script sees a stand-alone placeholder message instead.
int Native_FailWithTable(const ScriptCallContext& ctx)
{
    lua_newtable(ctx.state);
    return -1;
}

// Here the error value is text and reaches the script unchanged, without a chunk name or line in
// front.
int Native_FailWithText(const ScriptCallContext& ctx)
{
    lua_pushstring(ctx.state, "native says no");
    return -1;
}

// Argument indices count from 0, so 1 asks for the second script argument.
int Native_ReadSecond(const ScriptCallContext& ctx)
{
    lua_pushnumber(ctx.state, ctx.GetIntArg(1));
    return 0;
}

class ScriptServerTest : public ::testing::Test {
protected:
    // Runs after each TEST_F of this fixture, so the first failure names the test that left a
    // value behind, not a later one that stumbles over it.
    void TearDown() override { EXPECT_EQ(StackTop(), 7) << "the library tables must stay alone on the stack"; }
};

} // namespace

TEST_F(ScriptServerTest, InitializeOpensOnlyTheAllowedLibraries)
{
    // A fresh state makes sure that the globals looked up below were set at start-up and not by an
    // earlier test.
    RestartScriptServer();
    EXPECT_STREQ(Scripts()->GetLastError(), "Operation success");
    // base + coroutine, table, string, math, debug and bit: seven tables at the bottom.
    EXPECT_EQ(StackTop(), 7);
    // type() of an unset global gives the text 'nil' and raises no error, so one absent name fails
    // its own check and the loop goes on.
    for (const char* present : {"coroutine", "table", "string", "math", "debug", "bit", "Vec3", "Quat",
                                "DotProduct", "CrossProduct", "ScriptPrint", "ExecScriptFile", "RuleConsole",
                                "GetFileList", "SystemExecFile", "SystemLog", "SystemGetGlobalObject",
                                "GetCvarValue", "SetCvarValue", "TimerGetGameTime"})
        EXPECT_EQ(EvalText(std::string("type(") + present + ") ~= 'nil'"), "true") << present;
    // Through these standard libraries a script could reach files, processes and loadable modules,
    // so they must not be opened.
    for (const char* absent : {"io", "os", "package", "require"})
        EXPECT_EQ(EvalText(std::string("type(") + absent + ")"), "nil") << absent;
    EXPECT_GT(Scripts()->GetMemoryUsage(), 0u);
    EXPECT_EQ(Scripts()->GetHeap().GetName(), std::string("LuaScript"));
    // 16777216 bytes are 16 * 1024 * 1024, the cap that the budget test further down runs into.
    EXPECT_EQ(Scripts()->GetHeap().GetBudget(), 16777216u);
}

TEST_F(ScriptServerTest, EveryStateGetsANewNonZeroGeneration)
{
    // A generation differs from that of the state before it, so a number remembered from one state
    // does not match its successor.
    const u32 first = Scripts()->GetGeneration();
    RestartScriptServer();
    const u32 second = Scripts()->GetGeneration();
    RestartScriptServer();
    const u32 third = Scripts()->GetGeneration();
    EXPECT_NE(first, 0u);
    EXPECT_NE(second, 0u);
    EXPECT_NE(first, second);
    EXPECT_NE(second, third);
}

TEST_F(ScriptServerTest, ShutdownIsHarmlessTwiceAndLeavesNoState)
{
    // Compared with itself later on, so heaps registered by other parts of the kernel do not
    // matter.
    const u32 heaps = Kernel::Get()->GetUnlockedMemoryManagerCount();
    Scripts()->Shutdown();
    // The second call finds nothing to close. It must not unregister a heap again, or the count
    // below would drop by two.
    Scripts()->Shutdown();
    EXPECT_EQ(Scripts()->GetState(), nullptr);
    EXPECT_STREQ(Scripts()->GetLastError(), "");
    EXPECT_EQ(Kernel::Get()->GetUnlockedMemoryManagerCount(), heaps - 1) << "the heap is unregistered";
    // Without a state a run fails with false instead of reaching into a null lua_State.
    EXPECT_FALSE(Scripts()->RunString("x = 1", nullptr));
    // TearDown reads the stack of a live state, so the server has to run again before the test
    // ends. The count then shows that a start registers exactly one heap.
    RestartScriptServer();
    EXPECT_EQ(Kernel::Get()->GetUnlockedMemoryManagerCount(), heaps);
}

TEST_F(ScriptServerTest, GlobalsAndDebuggerSettingsAreHandlesOfScriptTables)
{
    ScriptDict globals;
    Scripts()->GetGlobals(globals);
    EXPECT_TRUE(globals.IsSame(Scripts()->Globals()));
    // Written through the handle and read by a script: the handle refers to the live globals
    // table, not to a copy.
    ASSERT_TRUE(globals.SetInt("FromGlobals", 3));
    EXPECT_EQ(EvalNumber("FromGlobals"), 3.0);

    ScriptDict settings;
    // The new table is also the script global DebuggerSettings, which is how a script can see the
    // font set here.
    Scripts()->CreateDebuggerSettings(settings);
    ASSERT_TRUE(settings.SetString("font", "mono"));
    EXPECT_EQ(EvalText("DebuggerSettings.font"), "mono");
}

TEST_F(ScriptServerTest, RunStringNamesItsChunkAndAcceptsEmptyText)
{
    // Null text and empty text both count as a successful run of nothing.
    EXPECT_TRUE(Scripts()->RunString(nullptr, nullptr));
    EXPECT_TRUE(Scripts()->RunString("", "empty"));
    EXPECT_STREQ(Scripts()->GetLastError(), "Operation success");

    LogCapture log;
    EXPECT_FALSE(Scripts()->RunString("error('oops')", nullptr));
    // rfind with position 0 matches only at the start, so this fixes the beginning of the text and
    // leaves the trace lines open. A null chunk name shows up as "?".
    EXPECT_EQ(std::string(Scripts()->GetLastError()).rfind("[string \"?\"]:1: oops\nStack trace:\n", 0), 0u)
        << Scripts()->GetLastError();
}

TEST_F(ScriptServerTest, RuntimeErrorCarriesOneTraceLinePerLevelAndIsLogged)
{
    LogCapture log;
    const char* code = "local function f()\n"
                       "  error('boom')\n"
                       "end\n"
                       "f()\n";
    EXPECT_FALSE(Scripts()->RunString(code, "trace"));
    // Level 0 is the traceback itself, level 1 the library's error function.
    const std::string expected = "[string \"trace\"]:2: boom\nStack trace:\n"
                                 "\t=[C](-1)\n"
                                 "\t=[C](-1)\n"
                                 "\ttrace(2)\n"
                                 "\ttrace(4)\n";
    EXPECT_EQ(Scripts()->GetLastError(), expected);
    // The whole trace is a single log entry with line feeds inside, not one entry per trace line.
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0].level, LOG_ERROR);
    // The log's line is the error without its last line feed: the log ends the line.
    EXPECT_EQ(log.Lines()[0].text + "\n", expected);
}

TEST_F(ScriptServerTest, ErrorValuesThatAreNotTextStillGiveATrace)
{
    LogCapture log;
    // A table has no text of its own, so a description of its type takes the place of the message,
    // and the trace still follows.
    EXPECT_FALSE(Scripts()->RunString("error({})", "tbl"));
    EXPECT_EQ(std::string(Scripts()->GetLastError()).rfind("(error object is a table value)\nStack trace:\n", 0), 0u)
        << Scripts()->GetLastError();
    // Level 0 tells error() to add no position, so the text starts with the bare number.
    EXPECT_FALSE(Scripts()->RunString("error(42, 0)", "num"));
    EXPECT_EQ(std::string(Scripts()->GetLastError()).rfind("42\nStack trace:\n", 0), 0u);
}

TEST_F(ScriptServerTest, SyntaxErrorIsTheLibraryMessageAndIsNotLogged)
{
    // A chunk that fails to compile never ran, so there is no stack to trace. The caller learns of
    // it through GetLastError alone.
    LogCapture log;
    EXPECT_FALSE(Scripts()->RunString("x = = 1", "syntax"));
    EXPECT_STREQ(Scripts()->GetLastError(), "[string \"syntax\"]:1: unexpected symbol near '='");
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(ScriptServerTest, RunFileReadsThroughTheFileServerAndNamesTheFullPath)
{
    // RunFile takes the same relative path that the file was written under; the chunk is named by
    // the full path below the data directory.
    WriteDataFile("scripts/sets.lua", "fileValue = 41 + 1\n");
    ASSERT_TRUE(Scripts()->RunFile("scripts/sets.lua")) << Scripts()->GetLastError();
    EXPECT_EQ(EvalNumber("fileValue"), 42.0);

    WriteDataFile("scripts/fails.lua", "\n\nerror('in file')\n");
    LogCapture log;
    EXPECT_FALSE(Scripts()->RunFile("scripts/fails.lua"));
    const std::string full = ScriptTestRoot() + "/data/scripts/fails.lua";
    const std::string error = Scripts()->GetLastError();
    EXPECT_NE(error.find("[string \"" + full + "\"]:3: in file"), std::string::npos) << error;
    // The trace prints the path bare, while the message wraps it in [string "..."].
    EXPECT_NE(error.find("\t" + full + "(3)\n"), std::string::npos) << error;
}

TEST_F(ScriptServerTest, MissingFileGivesItsExactTextAndRunsNothing)
{
    // The message repeats the path as the caller gave it, and the failure is not written to the
    // log as an error.
    LogCapture log;
    EXPECT_FALSE(Scripts()->RunFile("scripts/missing.lua"));
    EXPECT_STREQ(Scripts()->GetLastError(), "could not read file 'scripts/missing.lua'");
    EXPECT_FALSE(log.Contains(LOG_ERROR, "could not read file"));
}

TEST_F(ScriptServerTest, NativesRegisterOnceAndReturnWhatTheyPush)
{
    LogCapture log;
    Scripts()->RegisterFunction("TestNative", "float TestNative( void )", "first", &Native_One);
    // The second registration is dropped with a warning, so the name keeps calling the first
    // function and yields 1.
    Scripts()->RegisterFunction("TestNative", "float TestNative( void )", "second", &Native_Two);
    EXPECT_TRUE(log.Contains(LOG_WARNING, "ScriptSystem: script function 'TestNative' already registered"));
    EXPECT_EQ(EvalNumber("TestNative()"), 1.0);

    Scripts()->RegisterFunction("TwoResults", "", "", &Native_TwoResults);
    EXPECT_EQ(EvalText("select('#', TwoResults())"), "2");
    EXPECT_EQ(EvalText("select(2, TwoResults())"), "ten");

    Scripts()->RegisterFunction("FailWithTable", "", "", &Native_FailWithTable);
    Scripts()->RegisterFunction("FailWithText", "", "", &Native_FailWithText);
    Scripts()->RegisterFunction("ReadSecond", "", "", &Native_ReadSecond);
    EXPECT_EQ(ErrorOf("FailWithTable()"), "#undefined error#");
    EXPECT_EQ(ErrorOf("FailWithText()"), "native says no");
    // The native asked for index 1, counted from 0; the message counts from 1 as scripts do and
    // says '2'.
    EXPECT_EQ(ErrorOf("ReadSecond(1)"), "[string \"test\"]:1: invalid argument index '2'");
    EXPECT_EQ(EvalNumber("ReadSecond(1, 2.5)"), 2.0) << "rounded to nearest, halves to even";
    RestartScriptServer();
}

TEST_F(ScriptServerTest, TheNativeTableHoldsAtMost128)
{
    // The reserve keeps push_back from moving the strings, and static storage keeps them alive
    // after the test, so pointers from c_str() given to RegisterFunction stay valid.
    static std::vector<std::string> names;
    names.clear();
    names.reserve(SCRIPT_MAX_NATIVES + 1);
    const u32 already = Scripts()->GetFunctionCount();
    // The <= makes one name more than there is room for: with 20 natives already there, i runs
    // from 20 to 128 and gives 109 names for 108 free places.
    for (u32 i = already; i <= SCRIPT_MAX_NATIVES; ++i)
        names.push_back("Filler" + std::to_string(i));
    LogCapture log;
    for (const std::string& n : names)
        Scripts()->RegisterFunction(n.c_str(), "", "", &Native_One);
    EXPECT_EQ(Scripts()->GetFunctionCount(), SCRIPT_MAX_NATIVES);
    // The last name is the one too many. It must not become a global, while the name before it
    // took the last free place and works.
    EXPECT_TRUE(log.Contains(LOG_WARNING, "refused '" + names.back() + "', the table of 128 natives is full"));
    EXPECT_EQ(EvalText("type(" + names.back() + ")"), "nil");
    EXPECT_EQ(EvalNumber(names[names.size() - 2] + "()"), 1.0);
    RestartScriptServer();
}

TEST_F(ScriptServerTest, MemoryUsageFollowsTheCollector)
{
    // Collecting first keeps garbage of earlier tests from being freed during the loop, which
    // would hide part of the growth.
    ConCmdSystem::ExecuteLine("scriptForceGC");
    const u32 before = Scripts()->GetMemoryUsage();
    // 2000 small tables must add over 50000 bytes, that is 25 bytes apiece, a low bar for a table
    // with one element.
    ASSERT_TRUE(RunLua("garbage = {} for i = 1, 2000 do garbage[i] = { i } end"));
    const u32 grown = Scripts()->GetMemoryUsage();
    EXPECT_GT(grown, before + 50000);
    // Dropping the reference frees nothing by itself; the memory goes down with the forced
    // collection that follows.
    ASSERT_TRUE(RunLua("garbage = nil"));
    ConCmdSystem::ExecuteLine("scriptForceGC");
    EXPECT_LT(Scripts()->GetMemoryUsage(), grown - 50000);
}

TEST_F(ScriptServerTest, ExhaustedBudgetIsAScriptErrorNotACrash)
{
    // The appended i makes the strings distinct. Equal strings could share one interned copy and
    // the loop would use up memory far more slowly.
    const char* greedy = "local t = {} for i = 1, 1e9 do t[i] = string.rep('x', 1000) .. i end";
    {
        // A plain run stops at its memory budget...
        LogCapture log;
        // 8388608 bytes are half of the heap's 16777216, so the run's own budget is reached before
        // the heap's cap.
        EXPECT_EQ(ErrorOf(greedy), "'test' passed its budget of 8388608 bytes of script memory (script_dataMemory)");
    }
    // Frees what the stopped run left behind, so that the second run starts with room in the heap.
    ConCmdSystem::ExecuteLine("scriptForceGC");
    // ...and one without a memory budget at the heap's cap.
    LogCapture log;
    {
        ScriptBudget unbounded = ScriptBudget::FromSettings();
        unbounded.memoryBytes = SCRIPT_NO_MEMORY_BUDGET;
        // In force until the block ends, so ErrorOf runs inside it. With no memory budget the heap
        // itself refuses, and the library's own message comes back.
        ScriptBudgetScope scope(*Scripts(), "greedy", unbounded, ScriptBudgetKind::EngineCall);
        EXPECT_EQ(ErrorOf(greedy), "not enough memory");
    }
    EXPECT_TRUE(log.Contains(LOG_ERROR, "not enough memory"));
    ConCmdSystem::ExecuteLine("scriptForceGC");
    // The state is still usable after both failures.
    EXPECT_TRUE(RunLua("x = 1"));
}

TEST(ScriptAllocTest, BlocksAlwaysMoveAndAFailedShrinkKeepsTheBlock)
{
    // A budget of 650 leaves 50 bytes beside the 600-byte block, so neither a move to 700 nor one
    // to 100 finds room, while the small blocks later do.
    UnlockedMemoryManager heap("ScriptAllocTest", 650, HeapMode::Pooled);
    char* block = static_cast<char*>(script::ScriptAlloc(heap, nullptr, 0, 600));
    ASSERT_NE(block, nullptr);
    std::memset(block, 'a', 600);

    // Growing past the budget fails and keeps the old block untouched.
    EXPECT_EQ(script::ScriptAlloc(heap, block, 600, 700), nullptr);
    EXPECT_EQ(heap.GetStats().bytesInUse, 600u);

    // Shrinking needs a new block first; when the budget refuses it, the old one stays.
    EXPECT_EQ(script::ScriptAlloc(heap, block, 600, 100), block);
    // The last byte of the old size is still there. Lua expects that a shrink does not fail, so
    // the old pointer is returned instead of null.
    EXPECT_EQ(block[599], 'a');
    // A new size of 0 frees the block, and null is then the normal answer and no failure.
    EXPECT_EQ(script::ScriptAlloc(heap, block, 600, 0), nullptr);

    // 40 and 20 bytes fit side by side in 650, so this time the shrink can get its new block.
    char* small = static_cast<char*>(script::ScriptAlloc(heap, nullptr, 0, 40));
    ASSERT_NE(small, nullptr);
    std::memset(small, 'b', 40);
    char* moved = static_cast<char*>(script::ScriptAlloc(heap, small, 40, 20));
    EXPECT_NE(moved, small) << "a shrink moves the block when it can";
    // Index 19 is the last of the 20 bytes that had to be copied.
    EXPECT_EQ(moved[19], 'b');

    EXPECT_EQ(script::ScriptAlloc(heap, moved, 20, 0), nullptr);
    // Zero shows that the moves also freed the blocks they copied from.
    EXPECT_EQ(heap.GetStats().bytesInUse, 0u);
}

namespace {

// Writes FATAL lines to standard error, where a death test can see them.
class StderrSink : public ILogSink {
public:
    // The sink is added with LOG_MASK_ALL, so the choice of level is made here.
    void Write(u32 level, const char*, int, const char* text) override
    {
        if (level == LOG_FATAL)
            std::fprintf(stderr, "%s\n", text);
    }
};

} // namespace

// The library ends the process after the panic function (exit status 1; under the leak
// checker with abort_on_error, an abort): either way a death with the FATAL line.
TEST(ScriptServerDeathTest, AnErrorOutsideAProtectedCallIsAPanic)
{
    // The kernel runs threads: the child must start afresh instead of forking them.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // lua_error is called with no protected call around it, which sends the library to its panic
    // function. The block runs in the child, so the parent's log gets no sink and its state stays
    // whole.
    EXPECT_DEATH(
        {
            static StderrSink sink;
            Kernel::Get()->GetLog()->AddSink(&sink, LOG_MASK_ALL);
            lua_pushstring(State(), "out of bounds");
            lua_error(State());
        },
        "Script server is panic! out of bounds!");
    // The error value is a table, so the panic line falls back to a fixed text.
    EXPECT_DEATH(
        {
            static StderrSink sink;
            Kernel::Get()->GetLog()->AddSink(&sink, LOG_MASK_ALL);
            lua_newtable(State());
            lua_error(State());
        },
        "Script server is panic! Unknown error!");
}
