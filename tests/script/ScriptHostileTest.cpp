// Scripts from players' mods, written to break the process: each attack must end as a
// script error or a failed, logged engine call, never as corrupt memory or a panic.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "kernel/ClassRegistry.h"
#include "kernel/MathVec3.h"
#include "kernel/Timer.h"
#include "script/ScriptCallContext.h"
#include "script/ScriptGuarded.h"
#include "script/ScriptObject.h"
#include "script/ScriptTestUtil.h"

using namespace zel;
using namespace zel::test;

namespace {

struct ErrorCase {
    const char* code;
    const char* part; // a piece of the error message
};

void ExpectErrors(const ErrorCase* cases, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const std::string error = ErrorOf(cases[i].code);
        EXPECT_NE(error.find(cases[i].part), std::string::npos) << cases[i].code << " gave " << error;
    }
}

struct TextCase {
    const char* expression;
    const char* text; // tostring() of its value
};

void ExpectTexts(const TextCase* cases, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        EXPECT_EQ(EvalText(cases[i].expression), cases[i].text) << cases[i].expression;
}

class HostileObject : public zelUnk {
public:
    static ClassDesc s_classDesc;
    HostileObject() { SetClassDesc(&s_classDesc); }
};

ClassDesc HostileObject::s_classDesc = {"HostileObject", sizeof(HostileObject), nullptr, nullptr, &zelUnk::s_classDesc};

// Every ERROR line the capture holds, joined.
std::string Errors(const LogCapture& log)
{
    std::string all;
    for (const LogCapture::Line& l : log.Lines())
        if (l.level == LOG_ERROR)
            all += l.text + "\n";
    return all;
}

// Fills the heap with the global Chain, the collector stopped, until not even one more
// table fits; on leaving, drops Chain and collects. The heap is let go from the engine's
// side, without a call into the script, which on a heap this full may itself fail.
//
// A full collection resizes the string table for the strings in use before it frees
// anything, and that resize allocates: when earlier work in the state left the table
// larger than its strings need, the collection that should empty the heap fails with
// "not enough memory" instead, and every test after this one finds the heap full. So the
// state is collected until it is settled before the heap is filled.
class FullHeap {
public:
    FullHeap()
    {
        // Each filling starts a new first-length window of the log of memory failures,
        // whatever an earlier test left in it: twice the open window's length from now is
        // past its end and one whole window's length more.
        for (u32 i = 0, n = 2 * Scripts()->GetMemoryFailureWindowFrames(); i < n; ++i)
            Timer::Tick();
        for (int i = 0; i < 32; ++i) {
            const u32 before = Scripts()->GetMemoryUsage();
            if (!Scripts()->CollectGarbage() || Scripts()->GetMemoryUsage() >= before)
                break;
        }
        // Under a scope without a memory budget (every run has one otherwise, which keeps
        // the heap's reserve free).
        ScriptBudget unbounded = ScriptBudget::FromSettings();
        unbounded.memoryBytes = SCRIPT_NO_MEMORY_BUDGET;
        ScriptBudgetScope fill(*Scripts(), "fill", unbounded, ScriptBudgetKind::EngineCall);
        lua_gc(State(), LUA_GCSTOP, 0); // scripts cannot stop it
        filled = RunLua("pcall(function() while true do Chain = { Chain } end end)");
    }
    ~FullHeap() { Release(); }
    FullHeap(const FullHeap&) = delete;
    FullHeap& operator=(const FullHeap&) = delete;

    // Drops Chain (its key stays, so the store takes no memory), restarts the collector
    // and collects.
    void Release()
    {
        if (released)
            return;
        released = true;
        lua_State* L = State();
        lua_pushnil(L);
        lua_setglobal(L, "Chain");
        lua_gc(L, LUA_GCRESTART, 0);
        LogCapture log;
        EXPECT_TRUE(Scripts()->CollectGarbage()) << Errors(log);
    }

    bool filled = false;
    bool released = false;
};

} // namespace

TEST(ScriptHostileTest, TheDebugLibraryOffersOnlyTraceback)
{
    EXPECT_EQ(EvalText("(function() local names = {} for k in pairs(debug) do names[#names + 1] = k end "
                       "return table.concat(names, ',') end)()"),
              "traceback");
    EXPECT_NE(EvalText("debug.traceback('here')").find("here\nstack traceback:"), std::string::npos);
    const ErrorCase attacks[] = {
        // Rewrote the sorter's own slots from inside its comparator.
        {"table.sort({ 3, 1, 2, 5, 4 }, function(a, b) debug.setlocal(2, 1, nil) return a < b end)",
         "attempt to call field 'setlocal' (a nil value)"},
        // Popped a function that was never pushed, even under pcall.
        {"local ok, e = pcall(debug.getinfo, 1, '>S') error(e, 0)", "attempt to call a nil value"},
        // Replaced an object's registry slot, leaving the engine a dangling value.
        {"debug.getregistry()[1] = {}", "attempt to call field 'getregistry' (a nil value)"},
        {"debug.setmetatable(Vec3(1, 2, 3), nil)", "attempt to call field 'setmetatable' (a nil value)"},
        {"debug.setupvalue(ScriptPrint, 1, 0)", "attempt to call field 'setupvalue' (a nil value)"},
        {"debug.sethook(function() end, 'l')", "attempt to call field 'sethook' (a nil value)"},
    };
    ExpectErrors(attacks, std::size(attacks));
    EXPECT_EQ(EvalText("debug.getinfo"), "nil");
}

TEST(ScriptHostileTest, UnpackChecksItsCountAgainstTheStack)
{
    const ErrorCase refused[] = {
        {"unpack({}, 0, 2^31 - 1)", "too many results to unpack"},
        {"unpack({}, -2^31, 2^31 - 1)", "too many results to unpack"},
        {"unpack({}, 1, 1e300)", "too many results to unpack"},
        {"unpack({}, 1, 100000)", "too many results to unpack"},
        {"unpack(5)", "bad argument #1 to 'unpack' (table expected, got number)"},
    };
    ExpectErrors(refused, std::size(refused));
    const TextCase cases[] = {
        {"table.concat({ unpack({ 1, 2, 3 }) }, ',')", "1,2,3"},
        {"table.concat({ unpack({ 1, 2, 3 }, 2) }, ',')", "2,3"},
        {"select('#', unpack({ 1, 2, 3 }, -1, 1))", "3"},
        {"select('#', unpack({}, 2^31 - 2, 2^31 - 1))", "2"},
        {"select('#', unpack({ 1 }, 5, 4))", "0"},
        {"select('#', unpack({}, 1, 7000))", "7000"},
        {"unpack({ [2^40] = 'far' }, 2^40, 2^40)", "far"},
    };
    ExpectTexts(cases, std::size(cases));
}

TEST(ScriptHostileTest, PatternsThatCouldRecursePastTheBoundAreRefused)
{
    const ErrorCase refused[] = {
        {"string.find(string.rep('a', 2e5), string.rep('a?', 2e5))", "pattern too complex"},
        {"string.match(string.rep('a', 300), string.rep('a*', 201))", "pattern too complex"},
        {"for w in string.gmatch('aaa', string.rep('(a)', 101)) do end", "pattern too complex"},
        {"string.gsub('aaa', string.rep('[ab]-', 201), '')", "pattern too complex"},
        {"('aaa'):find(string.rep('%a+', 201))", "pattern too complex"},
    };
    ExpectErrors(refused, std::size(refused));
    const TextCase cases[] = {
        // At the bound, and plain searches or quantifier characters that quantify nothing.
        {"string.find(string.rep('a', 300), string.rep('a?', 200))", "1"},
        {"string.find(string.rep('a?', 300), string.rep('a?', 300), 1, true)", "1"},
        {"string.find('x' .. string.rep('?', 300), string.rep('%?', 300))", "2"},
        {"string.find(string.rep('-', 300) .. 'z', string.rep('[-?*+]', 300) .. 'z')", "1"},
        {"string.find('(x)', '%b()')", "1"},
        {"string.gsub('hello world', '(o)', '[%1]')", "hell[o] w[o]rld"},
        {"string.match('key = value', '^(%w+)%s*=%s*(%w+)$')", "key"},
    };
    ExpectTexts(cases, std::size(cases));
}

// The pattern functions are the engine's own (they charge the script budgets): they must
// answer as the language's library does, errors included.
TEST(ScriptHostileTest, PatternFunctionsAnswerAsTheLanguageLibrary)
{
    const std::string all = "(function(...) local t = {} for i = 1, select('#', ...) do "
                            "t[i] = tostring((select(i, ...))) end return table.concat(t, ',') end)";
    const TextCase cases[] = {
        {"string.find('hello world', 'o w')", "5,7"},
        {"string.find('hello world', 'l+')", "3,4"},
        {"string.find('a+b', '+', 1, true)", "2,2"},
        {"string.find('a+b', 'a+b')", "nil"},
        {"string.find('hello', '')", "1,0"},
        {"string.find('hello', '', 10)", "6,5"},
        {"string.find('hello', 'l', -2)", "4,4"},
        {"string.find('abc', '(b)(c)')", "2,3,b,c"},
        {"string.find('abc', '()b()')", "2,2,2,3"},
        {"string.find('a\\0b', '%z')", "2,2"},
        {"string.match('  key = val ', '^%s*(%w+)%s*=%s*(%w+)')", "key,val"},
        {"string.match('hello', '.-l')", "hel"},
        {"string.match('hello', '.*l')", "hell"},
        {"string.match('aaa', 'a-$')", "aaa"},
        {"string.match('abc', '^b')", "nil"},
        {"string.match('THE (quick) fox', '%((%a+)%)')", "quick"},
        {"string.match('f(a(b)c)d', '%b()')", "(a(b)c)"},
        {"string.match('THE (quick) fox', '%f[%a]%a+', 5)", "quick"},
        {"string.match('hello hello', '(h%a+) %1')", "hello"},
        {"string.match('a]b', '[]]')", "]"},
        {"string.match('a-b', '[a%-]+')", "a-"},
        {"string.match('-', '[a-]')", "-"},
        {"string.match('Z9', '[^%d]')", "Z"},
        {"string.match('abc123', '%D+')", "abc"},
        {"string.match('ab', 'a?b') .. string.match('b', 'a?b')", "abb"},
        {"string.match('hello', '()ll()')", "3,5"},
        {"string.match('hello', '(h)(e)(l)(l)(o)')", "h,e,l,l,o"},
        {"string.gsub('hello world', '(%w+)', '<%1>')", "<hello> <world>,2"},
        {"string.gsub('abc', '', '-')", "-a-b-c-,4"},
        {"string.gsub('hello', 'l', { l = 'L' })", "heLLo,2"},
        {"string.gsub('abcd', '(b)(c)', function(x, y) return y .. x end)", "acbd,1"},
        {"string.gsub('abc', '%w', '%0%0')", "aabbcc,3"},
        {"string.gsub('abc', '%w', '%%')", "%%%,3"},
        {"string.gsub('abc', '%w', 7)", "777,3"},
        {"string.gsub('hello world', 'o', 'O', 1)", "hellO world,1"},
        {"string.gsub('aaa', '^a', 'x')", "xaa,1"},
        {"string.gsub('abc', '%w', function() return false end)", "abc,3"},
        {"(function() local t = {} for k, v in string.gmatch('a=1, b=2', '(%w+)=(%w+)') do "
         "t[#t + 1] = k .. v end return table.concat(t, ';') end)()",
         "a1;b2"},
        {"(function() local n = 0 for w in string.gmatch('abc', 'x*') do n = n + 1 end return n end)()", "4"},
        // The library's gmatch takes '^' as a plain character.
        {"(function() local n = 0 for w in string.gmatch('^a^b', '^%a') do n = n + 1 end return n end)()", "2"},
    };
    for (const TextCase& c : cases)
        EXPECT_EQ(EvalText(all + "(" + c.expression + ")"), c.text) << c.expression;

    const ErrorCase errors[] = {
        {"string.find('a', '%')", "malformed pattern (ends with '%')"},
        {"string.find('a', '[a')", "malformed pattern (missing ']')"},
        {"string.find('a', '(a')", "unfinished capture"},
        {"string.match('a', 'a)')", "invalid pattern capture"},
        {"string.match('a', '%1')", "invalid capture index"},
        {"string.match('a', '%ba')", "unbalanced pattern"},
        {"string.match('a', '%fa')", "missing '[' after '%f' in pattern"},
        {"string.gsub('a', 'a', '%2')", "invalid capture index"},
        {"string.gsub('a', 'a', true)", "string/function/table expected"},
        {"string.gsub('a', 'a', function() return {} end)", "invalid replacement value (a table)"},
        {"string.match('a', string.rep('()', 33))", "too many captures"},
    };
    ExpectErrors(errors, std::size(errors));
}

TEST(ScriptHostileTest, AFullHeapWithTheCollectorStoppedFailsEngineCallsWithoutAPanic)
{
    ClassRegistry::Init();
    ASSERT_TRUE(ClassRegistry::Register(&HostileObject::s_classDesc));
    HostileObject object;
    ASSERT_TRUE(RunLua("Numbers = { n = 12.5 }"));
    ScriptDict numbers;
    ASSERT_TRUE(Scripts()->Globals().GetDict("Numbers", numbers));
    const int top = StackTop();
    // Tables until not even one more fits, with nothing ever collected.
    FullHeap heap;
    ASSERT_TRUE(heap.filled);

    LogCapture log;
    lua_State* L = State();
    ScriptDict table;
    EXPECT_FALSE(table.NewTable(L));
    EXPECT_FALSE(table.IsValid());
    EXPECT_FALSE(numbers.SetString("a name never seen before", "and a text never seen before, long enough"));
    const char* text = nullptr;
    if (numbers.GetString("n", text)) {
        EXPECT_STREQ(text, "12.5") << "a short text may still fit";
    }
    EXPECT_FALSE(ScriptServer::PushObject(L, &object));
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 1);
    if (!ScriptServer::PushNewVec3(L)) {
        EXPECT_TRUE(lua_isnil(L, -1));
    }
    lua_pop(L, 1);
    const u32 natives = Scripts()->GetFunctionCount();
    Scripts()->RegisterFunction("NeverRegistered", "", "", [](const ScriptCallContext&) { return 0; });
    EXPECT_EQ(Scripts()->GetFunctionCount(), natives) << "a native whose global could not be set is not recorded";
    EXPECT_EQ(StackTop(), top);
    EXPECT_NE(Errors(log).find("not enough memory"), std::string::npos) << Errors(log);

    // Once the heap is let go, the same calls work again.
    heap.Release();
    ASSERT_TRUE(table.NewTable(L));
    EXPECT_TRUE(numbers.SetString("a name never seen before", "and a text never seen before, long enough"));
    EXPECT_TRUE(numbers.GetString("n", text));
    EXPECT_STREQ(text, "12.5");
    EXPECT_TRUE(ScriptServer::PushObject(L, &object));
    lua_pop(L, 1);
    EXPECT_EQ(StackTop(), top);
}

// A mod that keeps the heap full fails every engine call of every frame: the failures are
// logged a few times a window of frames, with one line saying the rest are counted, and
// the next window begins with their count. The calls fail cleanly all along.
TEST(ScriptHostileTest, AFullHeapIsLoggedAFewTimesAWindowNotOnEveryEngineCall)
{
    ClassRegistry::Init();
    ASSERT_TRUE(ClassRegistry::Register(&HostileObject::s_classDesc));
    HostileObject object;
    ASSERT_TRUE(RunLua("Numbers = { n = 1 }"));
    ScriptDict numbers;
    ASSERT_TRUE(Scripts()->Globals().GetDict("Numbers", numbers));
    lua_State* L = State();
    const int top = StackTop();
    FullHeap heap;
    ASSERT_TRUE(heap.filled);

    LogCapture log;
    int failures = 0;
    for (int frame = 0; frame < 50; ++frame) {
        Timer::Tick();
        for (int call = 0; call < 20; ++call) {
            ScriptDict table;
            failures += !table.NewTable(L);
            const std::string name = "never seen " + std::to_string(frame * 20 + call);
            failures += !numbers.SetString(name.c_str(), "a text long enough not to fit, never seen before");
            failures += !ScriptServer::PushObject(L, &object);
            lua_pop(L, 1);
            // A stack deeper than the engine's reserve must grow under protection.
            lua_settop(L, top + 30);
            failures += !script::GuardedEnsureStack(L, 10);
            lua_settop(L, top);
        }
    }
    ASSERT_GT(failures, int(SCRIPT_MEMORY_FAILURES_LOGGED) + 1);
    int memoryLines = 0;
    for (const LogCapture::Line& line : log.Lines())
        memoryLines += line.level == LOG_ERROR && line.text.find("not enough memory") != std::string::npos;
    EXPECT_EQ(memoryLines, int(SCRIPT_MEMORY_FAILURES_LOGGED)) << Errors(log);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "further engine calls that fail for want of script memory or stack room are "
                                        "counted, not logged, for "));
    EXPECT_LE(log.Lines().size(), size_t(SCRIPT_MEMORY_FAILURES_LOGGED) + 1) << Errors(log);

    // A window later the count of the unlogged ones comes first, then the failure itself.
    for (u32 i = 0; i < SCRIPT_UI_REPORT_FRAMES; ++i)
        Timer::Tick();
    log.Clear();
    ScriptDict table;
    EXPECT_FALSE(table.NewTable(L));
    const std::string count =
        std::to_string(failures - int(SCRIPT_MEMORY_FAILURES_LOGGED)) + " more engine calls failed for want of script memory";
    ASSERT_EQ(log.Lines().size(), 2u) << Errors(log);
    EXPECT_NE(log.Lines()[0].text.find(count), std::string::npos) << Errors(log);
    EXPECT_NE(log.Lines()[1].text.find("not enough memory"), std::string::npos) << Errors(log);
    EXPECT_EQ(StackTop(), top);

    heap.Release();
    ASSERT_TRUE(table.NewTable(L));
    EXPECT_TRUE(numbers.SetString("after", "the heap was let go"));
    lua_settop(L, top + 30);
    EXPECT_TRUE(script::GuardedEnsureStack(L, 10));
    lua_settop(L, top);
}

// A mod that keeps the heap full for good, on a game running tens of thousands of frames
// a second: 100,000 frames of failing engine calls write a few dozen lines, the window
// doubling while the failures go on (a fixed 600-frame window wrote 1,660). Once the heap
// has been let go for a window's length, a new failure is logged at once.
TEST(ScriptHostileTest, AHeapFullForGoodWritesLogarithmicallyManyLines)
{
    lua_State* L = State();
    const int top = StackTop();
    FullHeap heap;
    ASSERT_TRUE(heap.filled);
    LogCapture log(LOG_ERROR);
    int failures = 0;
    for (int frame = 0; frame < 100000; ++frame) {
        Timer::Tick();
        ScriptDict table;
        failures += !table.NewTable(L);
    }
    ASSERT_EQ(failures, 100000);
    EXPECT_LE(log.Lines().size(), 80u) << Errors(log).substr(0, 4000);
    EXPECT_GE(log.Lines().size(), size_t(SCRIPT_MEMORY_FAILURES_LOGGED) + 1);
    EXPECT_GT(Scripts()->GetMemoryFailureWindowFrames(), SCRIPT_UI_REPORT_FRAMES);
    EXPECT_EQ(StackTop(), top);

    heap.Release();
    const u32 quiet = 2 * Scripts()->GetMemoryFailureWindowFrames();
    for (u32 i = 0; i < quiet; ++i)
        Timer::Tick();
    FullHeap again;
    ASSERT_TRUE(again.filled);
    log.Clear();
    ScriptDict table;
    EXPECT_FALSE(table.NewTable(L));
    ASSERT_FALSE(log.Lines().empty());
    EXPECT_NE(log.Lines().back().text.find("not enough memory"), std::string::npos) << Errors(log);
    EXPECT_EQ(Scripts()->GetMemoryFailureWindowFrames(), SCRIPT_UI_REPORT_FRAMES);
}

// An object whose method returns a vector made after its native has returned.
class PlacedObject : public zelUnk {
public:
    static ClassDesc s_classDesc;
    PlacedObject() { SetClassDesc(&s_classDesc); }
};

int Placed_Where(IScriptCall& call)
{
    call.GetObject(0, &PlacedObject::s_classDesc);
    call.PushVec3(Vec3(1, 2, 3));
    return 1;
}

const ScriptMethodRecord PLACED_METHODS[] = {{"Where", &Placed_Where, "vec3", "void", ""}, {}};
ClassDesc PlacedObject::s_classDesc = {"PlacedObject", sizeof(PlacedObject), nullptr, nullptr, &zelUnk::s_classDesc,
                                       -1, -1, 0xFFFFFFFFu, PLACED_METHODS};

TEST(ScriptHostileTest, AMethodsVectorThatFindsTheHeapFullIsTheScriptsMemoryError)
{
    ClassRegistry::Init();
    ASSERT_TRUE(ClassRegistry::Register(&PlacedObject::s_classDesc));
    PlacedObject object;
    lua_State* L = State();
    ASSERT_TRUE(ScriptServer::PushObject(L, &object));
    lua_setglobal(L, "Placed");
    ASSERT_TRUE(RunLua("Result = ''\n"
                       "function Probe() local ok, v = pcall(Placed.Where, Placed) Result = ok and 'value' or v end"));
    ScriptDict probe;
    ASSERT_TRUE(Scripts()->Globals().GetFunction("Probe", probe));
    EXPECT_EQ(EvalText("Placed:Where().x + 10 * Placed:Where().y + 100 * Placed:Where().z"), "321");
    const int top = StackTop();
    {
        FullHeap heap;
        ASSERT_TRUE(heap.filled);
        // The script's own protected call catches the memory error; the engine's call runs on.
        LogCapture log;
        ASSERT_TRUE(probe.BeginCall()) << Errors(log);
        EXPECT_TRUE(probe.CallVoid()) << Errors(log);
    }
    EXPECT_EQ(EvalText("Result"), "not enough memory");
    ASSERT_TRUE(probe.BeginCall());
    EXPECT_TRUE(probe.CallVoid());
    EXPECT_EQ(EvalText("Result"), "value");
    EXPECT_EQ(StackTop(), top);
    lua_pushnil(L);
    lua_setglobal(L, "Placed");
}

TEST(ScriptHostileTest, AnErroringFinalizerFailsTheEngineCallItInterrupts)
{
    // Every allocation check runs a whole collection, and three unreachable proxies raise
    // from their finalizers: each of the next engine calls that allocates meets one. A
    // script may not set the collector's pace so (its bounds are tested with the attacks
    // on the budgets): the engine's side does, for this test alone.
    lua_State* L = State();
    lua_gc(L, LUA_GCSETPAUSE, 0);
    lua_gc(L, LUA_GCSETSTEPMUL, 1000000);
    std::string message;
    ASSERT_TRUE(RunLua("collectgarbage()\n"
                       "Doomed = {}\n"
                       "for i = 1, 3 do\n"
                       "  local p = newproxy(true)\n"
                       "  getmetatable(p).__gc = function() error('finalizer refuses') end\n"
                       "  Doomed[i] = p\n"
                       "end\n",
                       &message))
        << message;
    LogCapture log;
    // Dropped from C, so that no script allocation comes between.
    lua_pushnil(L);
    lua_setglobal(L, "Doomed");
    const int top = StackTop();
    int failures = 0;
    for (int i = 0; i < 10; ++i) {
        ScriptDict table;
        if (!table.NewTable(L))
            ++failures;
    }
    EXPECT_GE(failures, 1);
    EXPECT_LE(failures, 3);
    EXPECT_NE(Errors(log).find("finalizer refuses"), std::string::npos) << Errors(log);
    EXPECT_EQ(StackTop(), top);

    for (int i = 0; i < 10 && !Scripts()->CollectGarbage(); ++i) {
        // The finalizers still pending raise one per collection.
    }
    EXPECT_TRUE(Scripts()->CollectGarbage());
    lua_gc(L, LUA_GCSETPAUSE, SCRIPT_GC_PAUSE);
    lua_gc(L, LUA_GCSETSTEPMUL, SCRIPT_GC_STEPMUL);

    // The console's forced collection meets one the same way.
    ASSERT_TRUE(RunLua("local p = newproxy(true) getmetatable(p).__gc = function() error('collected badly') end"));
    log.Clear();
    EXPECT_FALSE(Scripts()->CollectGarbage());
    EXPECT_NE(Errors(log).find("collected badly"), std::string::npos) << Errors(log);
    EXPECT_TRUE(Scripts()->CollectGarbage());
}

TEST(ScriptHostileTest, EngineValuesCannotBeForged)
{
    // Scripts can make userdata only through newproxy; none of it passes for an engine value.
    const ErrorCase refused[] = {
        {"local m = Vec3(1, 2, 3).Length m(newproxy(true))", "Vec3 expected, got userdata"},
        {"local m = Quat(0, 0, 0, 1).CalcW m(newproxy(true))", "Quaternion expected, got userdata"},
        {"newproxy(Vec3(1, 2, 3))", "bad argument #1 to 'newproxy' (boolean or proxy expected)"},
        {"getmetatable(Vec3(1, 2, 3)).__index = nil", "attempt to index a string value"},
    };
    ExpectErrors(refused, std::size(refused));
}

TEST(ScriptHostileTest, AFinalizerThatRemovesTheCurrentKeyEndsTheEngineTraversal)
{
    // The finalizer empties the table the engine walks and refills it with other keys,
    // so that the key the walk stands on is gone when it asks for the next one.
    ASSERT_TRUE(RunLua("Walked = { a = 1, b = 2, c = 3 }\n"
                       "Trap = newproxy(true)\n"
                       "getmetatable(Trap).__gc = function()\n"
                       "  for k in pairs(Walked) do Walked[k] = nil end\n"
                       "  for i = 1, 100 do Walked['n' .. i] = i end\n"
                       "end\n"));
    ScriptDict walked;
    ASSERT_TRUE(Scripts()->Globals().GetDict("Walked", walked));
    const int top = StackTop();
    LogCapture log;
    {
        ScriptDictIter it(walked);
        ASSERT_TRUE(it.First());
        ASSERT_TRUE(RunLua("Trap = nil"));
        EXPECT_TRUE(Scripts()->CollectGarbage()) << "the finalizer itself succeeds";
        int steps = 0;
        while (it.Next() && steps < 1000)
            ++steps;
        it.Finish();
    }
    EXPECT_EQ(StackTop(), top);
    EXPECT_NE(Errors(log).find("invalid key to 'next'"), std::string::npos) << Errors(log);
}

// Every script error is logged from one place in the engine: an autoexec that runs the same
// failing line over and over must not hide the first error of another script (the
// mission's), nor may the flood itself pass the bound.
TEST(ScriptHostileTest, AnotherScriptsFirstErrorIsLoggedAfterAFlood)
{
    LogCapture log(LOG_ERROR);
    for (int i = 0; i < 200; ++i)
        EXPECT_FALSE(Scripts()->RunString("error('SPAM')", "autoexec"));
    EXPECT_FALSE(Scripts()->RunString("error('DISTINCT first error of another script')", "mission"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "DISTINCT first error of another script")) << Errors(log).substr(0, 2000);
    EXPECT_LE(log.Lines().size(), size_t(LOG_PLACE_LINES) + 2) << Errors(log).substr(0, 2000);
}

// A mod printing every frame: print's lines go to standard output as the base library's
// did (tostring of each argument, tab-separated), but bounded as a place of the log: one
// text repeated 20,000 times writes a window's lines, and a distinct text still comes out.
TEST(ScriptHostileTest, PrintFloodsLeaveStandardOutputBounded)
{
    LogCapture log(LOG_INFO);
    testing::internal::CaptureStdout();
    const bool ran = RunLua("for i = 1, 20000 do print(string.rep('x', 200)) end\n"
                            "print('after', 1, nil, true)\n");
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ran);
    const size_t lines = size_t(std::count(out.begin(), out.end(), '\n'));
    EXPECT_LE(lines, size_t(LOG_PLACE_LINES) + 2) << out.substr(0, 500);
    EXPECT_GE(lines, size_t(LOG_PLACE_LINES));
    EXPECT_NE(out.find("after\t1\tnil\ttrue\n"), std::string::npos) << out.substr(out.size() > 500 ? out.size() - 500 : 0);
    EXPECT_EQ(out.rfind(std::string(200, 'x') + "\n", 0), 0u);
    EXPECT_FALSE(log.ContainsAny("xxxxxxxx")) << "print writes to standard output only";
}
