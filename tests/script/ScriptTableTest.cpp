/*
 * Drives ScriptDict, the C++ handle to a script table or function, and its iterator ScriptDictIter
 * against globals that a Lua chunk defines anew for each test. SetUp takes a handle on the table T
 * and records the stack height; TearDown gives the handle back and compares. The tests hold on to
 * the same rules throughout: a failed operation returns false, leaves its output alone and
 * restores the stack, and errors raised in metamethods or called functions end up in the log.
 * Tests that restart the server release their handles first and then build T again in the new
 * state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <string>

#include "kernel/MathQuaternion.h"
#include "script/ScriptCallContext.h"
#include "script/ScriptInternal.h"
#include "script/ScriptTestUtil.h"

using namespace zel;
using namespace zel::test;

namespace {

// Run before each test, it replaces the globals it names, so what one test writes into Empty or
// Three is gone in the next. Hostile stays empty, because its __newindex raises before a write can
// store anything, and so reads of it keep reaching the raising __index.
const char* const FIXTURE = R"(
T = {
    half = 2.5, threehalf = 3.5, seven = "7", twelve = 12, one = 1, flag = true, name = "zel",
    notnum = "abc", sub = { a = 1 }, vec = Vec3(1, 2, 3), quat = Quat(0, 0, 0, 1),
    base = 0.5,
    add = function(self, a, b) return a + b + self.base end,
    plain = function(a, b) return a * b end,
    minusOne = function() return -1 end,
    fails = function() error("called to fail") end,
    text = function() return "result" end,
    yes = function() return true end,
    makeTable = function() return { made = 1 } end,
    makeVec = function() return Vec3(4, 5, 6) end,
    makeQuat = function() return Quat(1, 2, 3, 4) end,
    arr = { "a", "b", "c" },
}
Empty = {}
Three = { x = 1, y = 2, z = 3 }
Derived = setmetatable({ own = 1 }, { __index = { inherited = 2 } })
Hostile = setmetatable({}, { __index = function(t, k) error("no field " .. k) end,
                             __newindex = function(t, k, v) error("read-only") end })
NotATable = 5
AFunction = function() return 1 end
)";

// Gives the tests the handle t on the table T and checks on the way out that the stack is as high
// as after SetUp.
class ScriptDictTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp makes the framework skip the test body, so the tests can rely
        // on a valid t.
        ASSERT_TRUE(RunLua(FIXTURE)) << Scripts()->GetLastError();
        ASSERT_TRUE(Scripts()->Globals().GetDict("T", t));
        // Read after the handle was taken: a handle holds a registry reference and no stack slot,
        // so keeping t does not count as a leak.
        top = StackTop();
    }
    void TearDown() override
    {
        // Released before the comparison, since a call still pending on t would keep its function
        // and arguments on the stack until then.
        t.Release();
        EXPECT_EQ(StackTop(), top);
    }
    // Gives an empty handle when the global is missing or no table; the failed GetDict leaves d as
    // it was constructed.
    ScriptDict Global(const char* name)
    {
        ScriptDict d;
        Scripts()->Globals().GetDict(name, d);
        return d;
    }

    ScriptDict t;
    int top = 0;
};

} // namespace

TEST_F(ScriptDictTest, TypedReadsConvertAsSpecified)
{
    int i = -99;
    EXPECT_TRUE(t.GetInt("half", i));
    EXPECT_EQ(i, 2) << "2.5 rounds to the even 2";
    EXPECT_TRUE(t.GetInt("threehalf", i));
    EXPECT_EQ(i, 4) << "3.5 rounds to the even 4";
    EXPECT_TRUE(t.GetInt("seven", i));
    EXPECT_EQ(i, 7) << "a numeric string converts";
    float f = 0.0f;
    EXPECT_TRUE(t.GetFloat("half", f));
    EXPECT_EQ(f, 2.5f);
    const char* s = nullptr;
    EXPECT_TRUE(t.GetString("twelve", s));
    EXPECT_STREQ(s, "12");
    EXPECT_TRUE(t.GetString("name", s));
    EXPECT_STREQ(s, "zel");
    bool b = false;
    EXPECT_TRUE(t.GetBool("flag", b));
    EXPECT_TRUE(b);
    Vec3 v;
    EXPECT_TRUE(t.GetVec3("vec", v));
    EXPECT_EQ(v, Vec3(1, 2, 3));
    // Starts from values that differ from the expected ones, so a read that returned true without
    // writing would be caught.
    Quaternion q(9, 9, 9, 9);
    EXPECT_TRUE(t.GetQuat("quat", q));
    EXPECT_EQ(q, Quaternion(0, 0, 0, 1));
    ScriptDict sub;
    EXPECT_TRUE(t.GetDict("sub", sub));
    EXPECT_TRUE(sub.GetInt("a", i));
    EXPECT_EQ(i, 1);
    ScriptDict fn;
    EXPECT_TRUE(t.GetFunction("plain", fn));

    EXPECT_EQ(t.GetType("missing"), ScriptValueType::Null);
    // GetString read this field as text above; the field itself still holds a number.
    EXPECT_EQ(t.GetType("twelve"), ScriptValueType::Float);
    EXPECT_EQ(t.GetType("vec"), ScriptValueType::Vec3);
    EXPECT_EQ(t.GetType("sub"), ScriptValueType::Table);
    EXPECT_EQ(t.GetType("plain"), ScriptValueType::Function);

    ScriptDict arr;
    ASSERT_TRUE(t.GetDict("arr", arr));
    // Positions count from 0 and Lua keys from 1. Position 3 below therefore means key 4, one past
    // the three elements.
    EXPECT_TRUE(arr.GetStringByIndex(1, s));
    EXPECT_STREQ(s, "b") << "index 1 reads key 2";
    EXPECT_EQ(arr.GetTypeByIndex(3), ScriptValueType::Null);
    EXPECT_EQ(arr.GetLength(), 3);
}

TEST_F(ScriptDictTest, MissingOrWrongKindFailsAndLeavesTheOutputUntouched)
{
    LogCapture log;
    // Pairs a field name, used in the failure message, with a read of it. Each lambda keeps its
    // own sentinel because the output types differ.
    struct Case {
        const char* field;
        std::function<bool(const ScriptDict&)> read; // true when the read failed and kept its sentinel
    };
    // Numbers and numeric texts convert into each other, but other kinds do not: true is not read
    // as a float, 1 is not read as a bool, and a table gives no text.
    const Case cases[] = {
        {"missing", [](const ScriptDict& d) { int i = -7; return !d.GetInt("missing", i) && i == -7; }},
        {"notnum", [](const ScriptDict& d) { int i = -7; return !d.GetInt("notnum", i) && i == -7; }},
        {"flag", [](const ScriptDict& d) { float f = -7; return !d.GetFloat("flag", f) && f == -7; }},
        {"one", [](const ScriptDict& d) { bool b = true; return !d.GetBool("one", b) && b; }},
        {"sub", [](const ScriptDict& d) { const char* s = "keep"; return !d.GetString("sub", s) && !strcmp(s, "keep"); }},
        {"name", [](const ScriptDict& d) { Vec3 v(7, 7, 7); return !d.GetVec3("name", v) && v == Vec3(7, 7, 7); }},
        {"vec", [](const ScriptDict& d) { Quaternion q(7, 7, 7, 7); return !d.GetQuat("vec", q) && q.x == 7; }},
        {"vec", [](const ScriptDict& d) { zelUnk* o = nullptr; return !d.GetObject("vec", o) && !o; }},
        {"plain", [](const ScriptDict& d) { ScriptDict o; return !d.GetDict("plain", o) && !o.IsValid(); }},
        {"sub", [](const ScriptDict& d) { ScriptDict o; return !d.GetFunction("sub", o) && !o.IsValid(); }},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(c.read(t)) << c.field;
    EXPECT_TRUE(log.Lines().empty()) << "missing fields and wrong kinds are not logged";
}

TEST_F(ScriptDictTest, WritesStoreTheirKindsAndSetNilRemoves)
{
    // Empty starts without fields, so the pair count below comes from these writes alone.
    ScriptDict d = Global("Empty");
    ASSERT_TRUE(d.SetInt("i", 5));
    ASSERT_TRUE(d.SetFloat("f", 1.25f));
    ASSERT_TRUE(d.SetBool("b", true));
    ASSERT_TRUE(d.SetString("s", "text"));
    // A null string is written as nil. The write succeeds but stores nothing, and the same goes
    // for the empty handle in SetDict: seven writes leave the five pairs i, f, b, s and sub.
    ASSERT_TRUE(d.SetString("nothing", nullptr));
    ASSERT_TRUE(d.SetDict("sub", t));
    ASSERT_TRUE(d.SetDict("none", ScriptDict()));
    EXPECT_EQ(d.GetPairCount(), 5);
    EXPECT_EQ(EvalText("Empty.i .. ' ' .. Empty.f .. ' ' .. tostring(Empty.b) .. ' ' .. Empty.s"), "5 1.25 true text");
    // The table itself is stored, not a copy of its fields.
    EXPECT_EQ(EvalText("Empty.sub == T"), "true");
    ASSERT_TRUE(d.SetNil("s"));
    EXPECT_EQ(d.GetPairCount(), 4);
}

TEST_F(ScriptDictTest, AppendsGoAfterTheLength)
{
    ScriptDict d;
    // The table has no global name; this handle alone keeps it alive.
    ASSERT_TRUE(d.NewTable(State()));
    ASSERT_TRUE(d.AppendString("first"));
    EXPECT_EQ(d.GetLength(), 1);
    const char* s = nullptr;
    // An append goes to the key after the length: the first lands on key 1, read as position 0,
    // the second on key 2, read as position 1.
    ASSERT_TRUE(d.GetStringByIndex(0, s));
    EXPECT_STREQ(s, "first");
    ASSERT_TRUE(d.AppendDict(t));
    EXPECT_EQ(d.GetLength(), 2);
    ScriptDict back;
    ASSERT_TRUE(d.GetDictByIndex(1, back));
    // The appended handle comes back as the same table.
    EXPECT_TRUE(back.IsSame(t));
}

TEST_F(ScriptDictTest, CopiesOwnTheirReferenceAndCompareByTheLanguage)
{
    ScriptDict copy;
    {
        // The inner block ends the life of the first handle, so the checks after it rest on the
        // copy's reference alone.
        ScriptDict first = Global("Three");
        copy = first;
        EXPECT_TRUE(copy.IsSame(first));
        // Both handles lead to the same table, but each has its own registry reference, so
        // releasing one does not take the table from the other.
        EXPECT_NE(copy.GetRef(), first.GetRef());
    }
    EXPECT_TRUE(copy.IsValid()) << "the copy outlives the first handle";
    EXPECT_EQ(copy.GetPairCount(), 3);
    // An assignment that gave back the old reference before taking the new one would lose the
    // table here.
    copy = copy;
    EXPECT_TRUE(copy.IsValid()) << "self-assignment keeps the handle";

    // Two empty handles count as the same, while an empty one differs from a handle with a table
    // whichever side it is on.
    EXPECT_TRUE(ScriptDict().IsSame(ScriptDict()));
    EXPECT_FALSE(ScriptDict().IsSame(copy));
    EXPECT_FALSE(copy.IsSame(ScriptDict()));
    EXPECT_FALSE(copy.IsSame(t));

    // Both tables share one metatable because Lua 5.1 calls __eq only when both operands bring the
    // same function. They are different tables, so a raw comparison would say false.
    ASSERT_TRUE(RunLua("EqA = setmetatable({}, { __eq = function() return true end })\n"
                    "EqB = setmetatable({}, getmetatable(EqA))"));
    EXPECT_TRUE(Global("EqA").IsSame(Global("EqB"))) << "the equality metamethod runs";
}

TEST_F(ScriptDictTest, ReadsAndWritesRunMetamethodsAndSurviveErrorsInThem)
{
    ScriptDict derived = Global("Derived");
    int i = 0;
    // Derived has no field of this name; the value comes from the table behind its __index.
    EXPECT_TRUE(derived.GetInt("inherited", i));
    EXPECT_EQ(i, 2);
    ScriptDict raw;
    EXPECT_FALSE(derived.GetDictRaw("missing", raw));

    ScriptDict hostile = Global("Hostile");
    LogCapture log;
    i = -1;
    // The __index function raises. The read catches that, returns false and logs both its own line
    // and the script's error, whereas a field that is merely missing stays silent.
    EXPECT_FALSE(hostile.GetInt("x", i));
    EXPECT_EQ(i, -1);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "ScriptDict::GetInt: reading 'x' failed"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "no field x"));
    EXPECT_FALSE(hostile.SetInt("x", 1));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "ScriptDict::SetInt: writing 'x' failed"));
    // The lookup of the method fails, so no call is started and there is nothing to finish or
    // undo.
    EXPECT_FALSE(hostile.BeginMethodCall("x"));
    EXPECT_FALSE(hostile.IsCallPending());
}

TEST_F(ScriptDictTest, EmptyHandlesAndValuesThatAreNoTableFailWithALogLine)
{
    LogCapture log;
    ScriptDict empty;
    int i = 3;
    EXPECT_FALSE(empty.GetInt("x", i));
    EXPECT_EQ(i, 3);
    EXPECT_FALSE(empty.SetInt("x", 1));
    EXPECT_FALSE(empty.AppendString("x"));
    // Functions that return a count have no way to report failure and give 0 for an empty handle.
    EXPECT_EQ(empty.GetLength(), 0);
    EXPECT_FALSE(empty.BeginCall());
    empty.PushInt(1); // without a pending call: nothing
    EXPECT_FALSE(empty.CallVoid());
    EXPECT_TRUE(log.Contains(LOG_ERROR, "ScriptDict::GetInt: the handle is empty"));

    // Cleared so that the check below sees only what the function handle logs.
    log.Clear();
    ScriptDict fn;
    // A handle may hold a function as well. It is valid and can be called, but reads, writes and
    // iteration need a table.
    ASSERT_TRUE(Scripts()->Globals().GetFunction("AFunction", fn));
    EXPECT_FALSE(fn.GetInt("x", i));
    EXPECT_FALSE(fn.SetString("x", "y"));
    EXPECT_EQ(fn.GetPairCount(), 0);
    ScriptDictIter it(fn);
    EXPECT_FALSE(it.First());
    EXPECT_TRUE(log.Contains(LOG_ERROR, "the handle refers to a function value, not a table"));

    // These helpers return the fallback when the read fails. For flag the stored true wins over
    // the fallback false.
    EXPECT_EQ(ScriptDict::GetFloatOr(empty, "x", 1.5f), 1.5f);
    EXPECT_EQ(ScriptDict::GetBoolOr(t, "flag", false), true);
    EXPECT_STREQ(ScriptDict::GetStringOr(t, "missing", "default"), "default");
}

// A reference given back by a table handle is taken again by the next handle: the reads
// must go by what the reference holds now (a table's reads skip the type check), also
// for a copied handle.
TEST_F(ScriptDictTest, AReferenceOfATableTakenAgainByAFunctionIsReadAsAFunction)
{
    LogCapture log;
    float f = -7.0f;
    int i = -7;
    ScriptDict fn;
    // Kept as the source for the copying case, so that its reference is in use during the whole
    // loop.
    ASSERT_TRUE(Scripts()->Globals().GetFunction("AFunction", fn));
    // The two ways in which a handle takes a reference here: reading a function from the globals,
    // and assigning from another handle.
    const std::function<bool(ScriptDict&, ScriptDict&)> takes[] = {
        [](ScriptDict& out, ScriptDict&) { return Scripts()->Globals().GetFunction("AFunction", out); },
        [](ScriptDict& out, ScriptDict& source) { return (out = source).IsValid(); },
    };
    for (const auto& take : takes) {
        // This handle keeps its own reference to Three, so the table stays alive when the copy's
        // reference is given back.
        ScriptDict table = Global("Three");
        ASSERT_TRUE(table.GetFloat("x", f));
        EXPECT_EQ(f, 1.0f);
        ScriptDict copy = table;
        ASSERT_TRUE(copy.GetInt("y", i));
        EXPECT_EQ(i, 2);
        // Remembered as a number, because the released handle no longer tells it.
        const int ref = copy.GetRef();
        EXPECT_TRUE(script::IsTableReference(ref));
        copy.Release();
        // Giving the reference back must also clear its mark as a table. A mark left behind would
        // let the next owner's reads skip the type check and index a function.
        EXPECT_FALSE(script::IsTableReference(ref));
        ScriptDict reused;
        ASSERT_TRUE(take(reused, fn));
        // The checks below prove something only if the same number comes back, so a different one
        // stops the test here.
        ASSERT_EQ(reused.GetRef(), ref) << "the registry hands the freed reference out again";
        EXPECT_FALSE(script::IsTableReference(ref));
        log.Clear();
        f = -7.0f;
        i = -7;
        // Three had x and y, so these reads would return 1 and 2 if anything of the old table were
        // still tied to the number.
        EXPECT_FALSE(reused.GetFloat("x", f));
        EXPECT_FALSE(reused.GetInt("y", i));
        EXPECT_FALSE(reused.GetFloatByIndex(0, f));
        EXPECT_EQ(f, -7.0f);
        EXPECT_EQ(i, -7);
        EXPECT_TRUE(log.Contains(LOG_ERROR, "ScriptDict::GetFloat: the handle refers to a function value, not a table"));
        // The other handle on Three is not affected by what happened to the copy's reference.
        EXPECT_TRUE(table.GetFloat("z", f));
        EXPECT_EQ(f, 3.0f);
    }
}

TEST_F(ScriptDictTest, IterationVisitsEveryPairAndFinishesAfterAnEarlyStop)
{
    const int before = StackTop();
    {
        // The temporary handle ends with this statement, so the iterator has to hold a reference
        // of its own.
        ScriptDictIter it(Global("Empty"));
        EXPECT_FALSE(it.First());
        EXPECT_EQ(StackTop(), before);
    }
    {
        ScriptDictIter it(Global("Three"));
        // The order of a walk over string keys is not defined, so the keys are gathered in a set
        // and the values summed: 1 + 2 + 3 = 6.
        std::set<std::string> keys;
        int sum = 0;
        // First already stands on a pair, hence the do-while: Next is asked only after that pair
        // has been read.
        ASSERT_TRUE(it.First());
        do {
            const char* key = nullptr;
            int value = 0;
            ASSERT_TRUE(it.GetKeyString(key));
            ASSERT_TRUE(it.GetValueInt(value));
            keys.insert(key);
            sum += value;
        } while (it.Next());
        it.Finish();
        EXPECT_EQ(keys, (std::set<std::string>{"x", "y", "z"}));
        EXPECT_EQ(sum, 6);
        EXPECT_EQ(StackTop(), before);
    }
    {
        ScriptDictIter it(Global("Three"));
        ASSERT_TRUE(it.First());
        // The walk keeps its place on the Lua stack between steps. Stopping before Next returns
        // false leaves that there until Finish or the destructor removes it.
        EXPECT_TRUE(it.Next());
        it.Finish(); // stopped on the second pair
        EXPECT_EQ(StackTop(), before);
        EXPECT_EQ(it.GetPosition(), 0);
    }
    {
        ScriptDict arr;
        ASSERT_TRUE(t.GetDict("arr", arr));
        ScriptDictIter it(arr);
        ASSERT_TRUE(it.First());
        int key = 0;
        const char* keyText = nullptr;
        // lua_next finds the following pair by the current key. Turning the number 1 into the text
        // "1" in place would leave it with a key the table does not have, and Next would fail.
        EXPECT_TRUE(it.GetKeyString(keyText)); // a number key as text, on the copy
        EXPECT_TRUE(it.GetKeyInt(key));
        EXPECT_TRUE(it.Next()) << "reading the key as text does not disturb the walk";
        // left on a pair: the iterator's destruction restores the stack
    }
    EXPECT_EQ(StackTop(), before);
}

TEST_F(ScriptDictTest, MethodAndFieldCallsPassTheirArguments)
{
    // A method call passes the table itself as the first argument, which is how add gets at
    // self.base.
    ASSERT_TRUE(t.BeginMethodCall("add"));
    t.PushInt(1);
    t.PushInt(2);
    int sum = 0;
    ASSERT_TRUE(t.CallInt(sum));
    EXPECT_EQ(sum, 4) << "1 + 2 + self.base 0.5 = 3.5 rounds to 4";

    // A field call passes no self. With T in front, plain would try to multiply a table by 1.5.
    ASSERT_TRUE(t.BeginFieldCall("plain"));
    t.PushFloat(1.5f);
    t.PushFloat(3.0f);
    float product = 0.0f;
    ASSERT_TRUE(t.CallFloat(product));
    EXPECT_EQ(product, 4.5f);

    // A missing field and a field that holds a number are both refused before a call is set up, so
    // none is pending afterwards.
    EXPECT_FALSE(t.BeginMethodCall("missing"));
    EXPECT_FALSE(t.BeginMethodCall("twelve"));
    EXPECT_FALSE(t.IsCallPending());

    u32 u = 0;
    ASSERT_TRUE(t.BeginFieldCall("minusOne"));
    // The result -1 wraps to 2^32 - 1 = 4294967295 instead of being refused.
    ASSERT_TRUE(t.CallUInt(u));
    EXPECT_EQ(u, 4294967295u);

    const char* text = nullptr;
    ASSERT_TRUE(t.BeginFieldCall("text"));
    ASSERT_TRUE(t.CallString(text));
    EXPECT_STREQ(text, "result");
    bool yes = false;
    ASSERT_TRUE(t.BeginFieldCall("yes"));
    ASSERT_TRUE(t.CallBool(yes));
    EXPECT_TRUE(yes);
    Vec3 v;
    ASSERT_TRUE(t.BeginFieldCall("makeVec"));
    ASSERT_TRUE(t.CallVec3(v));
    EXPECT_EQ(v, Vec3(4, 5, 6));
    Quaternion q;
    ASSERT_TRUE(t.BeginFieldCall("makeQuat"));
    ASSERT_TRUE(t.CallQuat(q));
    EXPECT_EQ(q, Quaternion(1, 2, 3, 4));

    // CallDict gives back what the output held before taking the result.
    ScriptDict out = Global("Three");
    // The field made does not exist in Three, so reading it below shows that out now refers to the
    // function's result.
    ASSERT_TRUE(t.BeginFieldCall("makeTable"));
    ASSERT_TRUE(t.CallDict(out));
    int made = 0;
    EXPECT_TRUE(out.GetInt("made", made));
    EXPECT_EQ(made, 1);

    // A result of the wrong kind: the call ran, the completion fails.
    int notInt = 9;
    ASSERT_TRUE(t.BeginFieldCall("text"));
    EXPECT_FALSE(t.CallInt(notInt));
    // The text "result" is no number, so the sentinel 9 stays.
    EXPECT_EQ(notInt, 9);
}

TEST_F(ScriptDictTest, AFailingCallIsLoggedWithItsTraceAndRestoresTheStack)
{
    const int before = StackTop();
    LogCapture log;
    ASSERT_TRUE(t.BeginFieldCall("fails"));
    // The function ignores this argument; it is there so that the failing call has more than the
    // function to clear away.
    t.PushInt(1);
    EXPECT_FALSE(t.CallVoid());
    EXPECT_EQ(StackTop(), before);
    const std::string error = Scripts()->GetLastError();
    // The last error and the log line both carry the message together with its trace.
    EXPECT_NE(error.find("called to fail\nStack trace:\n"), std::string::npos) << error;
    EXPECT_TRUE(log.Contains(LOG_ERROR, "called to fail\nStack trace:\n"));

    // Call leaves the result or the error until the handle restores the stack.
    ScriptDict fn;
    ASSERT_TRUE(t.GetFunction("plain", fn));
    ASSERT_TRUE(fn.BeginCall());
    fn.PushInt(6);
    fn.PushInt(7);
    // Unlike CallInt and the others, this does not take the result off the stack: 6 * 7 = 42 lies
    // on top until Release brings the height back to what it was before BeginCall.
    ASSERT_TRUE(fn.Call(true));
    EXPECT_EQ(lua_tonumber(State(), -1), 42.0);
    fn.Release();
    EXPECT_EQ(StackTop(), before);
}

TEST_F(ScriptDictTest, FunctionInfoDescribesTheFunction)
{
    ASSERT_TRUE(Scripts()->RunString("function Described()\n  return 1\nend", "described"));
    ScriptDict fn;
    ASSERT_TRUE(Scripts()->Globals().GetFunction("Described", fn));
    ScriptFunctionInfo info;
    ASSERT_TRUE(fn.GetFunctionInfo(info));
    EXPECT_STREQ(info.source.CStr(), "described");
    EXPECT_STREQ(info.kind.CStr(), "Lua");
    EXPECT_EQ(info.firstLine, 1);
    EXPECT_EQ(info.lastLine, 3);
    ScriptFunctionInfo none;
    EXPECT_FALSE(t.GetFunctionInfo(none)) << "a table is no function";
}

namespace {

// A native without arguments that calls a script function through a handle: the call
// is prepared at stack height 0 inside the native's frame.
int Native_CallBack(const ScriptCallContext& ctx)
{
    ScriptDict fn;
    // Returning 0 with nothing pushed gives the script no value, so a lookup or call that fails
    // here cannot pass for the expected 41.
    if (!ScriptServer::FromState(ctx.state)->Globals().GetFunction("CallBackTarget", fn) || !fn.BeginCall())
        return 0;
    fn.PushInt(20);
    int result = 0;
    // CallInt has cleared the finished call off the stack by now, so the value pushed here is the
    // native's single result.
    if (fn.CallInt(result))
        lua_pushnumber(ctx.state, result + 1);
    return 0;
}

} // namespace

TEST_F(ScriptDictTest, ACallPreparedInsideANativeWithoutArgumentsWorks)
{
    Scripts()->RegisterFunction("CallBack", "", "", &Native_CallBack);
    ASSERT_TRUE(RunLua("function CallBackTarget(n) return n * 2 end"));
    // 20 goes in, the script doubles it to 40 and the native adds 1.
    EXPECT_EQ(EvalNumber("CallBack()"), 41.0);
    t.Release(); // handles go before their state
    RestartScriptServer();
    // TearDown compares the new state's height with the one measured in the old state. Both match
    // because a new state also starts with just the library tables.
    ASSERT_TRUE(RunLua(FIXTURE));
    ASSERT_TRUE(Scripts()->Globals().GetDict("T", t));
}

// The stack height after every operation, successful or not, is the height before it.
TEST_F(ScriptDictTest, EveryOperationLeavesTheStackAsItFoundIt)
{
    WriteDataFile("scripts/ok.lua", "okFile = 1");
    WriteDataFile("scripts/bad.lua", "error('bad file')");
    // The length is given because the bytes end in a zero, at which a string built from a plain
    // literal would stop. ESC followed by "Lua" is how a precompiled chunk begins.
    WriteDataFile("scripts/precompiled.lua", std::string("\x1bLua\x51\x00", 6));
    ScriptDict three = Global("Three");
    ScriptDict hostile = Global("Hostile");
    ScriptDict notTable;
    ASSERT_TRUE(Scripts()->Globals().GetFunction("AFunction", notTable));
    ScriptDict empty;
    ScriptDict out;
    // The operations below only need somewhere to write. The values are not looked at, since this
    // test compares stack heights alone.
    int i;
    float f;
    const char* s;
    bool b;
    Vec3 v;
    Quaternion q;
    zelUnk* o;

    // One operation with the name to print when it leaves the stack at another height.
    struct Op {
        const char* name;
        std::function<void()> run;
    };
    // The operations share these handles and run in order, so SetNil removes the w that SetInt
    // wrote. In the call entries && lets arguments be pushed only after the call was begun. The
    // entry with a released pending call leaves it to the destructor of fn to take the function
    // and its argument off again.
    const Op ops[] = {
        {"RunString ok", [] { Scripts()->RunString("x = 1", "ok"); }},
        {"RunString error", [] { Scripts()->RunString("error('e')", "err"); }},
        {"RunString syntax", [] { Scripts()->RunString("x = = 1", "syn"); }},
        {"RunString binary", [] { Scripts()->RunString("\x1bLua", "bin"); }},
        {"RunFile ok", [] { Scripts()->RunFile("scripts/ok.lua"); }},
        {"RunFile error", [] { Scripts()->RunFile("scripts/bad.lua"); }},
        {"RunFile missing", [] { Scripts()->RunFile("scripts/none.lua"); }},
        {"RunFile binary", [] { Scripts()->RunFile("scripts/precompiled.lua"); }},
        {"GetInt", [&] { t.GetInt("half", i); }},
        {"GetInt missing", [&] { t.GetInt("missing", i); }},
        {"GetInt hostile", [&] { hostile.GetInt("x", i); }},
        {"GetInt empty", [&] { empty.GetInt("x", i); }},
        {"GetInt no table", [&] { notTable.GetInt("x", i); }},
        {"GetFloat", [&] { t.GetFloat("half", f); }},
        {"GetString number", [&] { t.GetString("twelve", s); }},
        {"GetBool wrong", [&] { t.GetBool("one", b); }},
        {"GetVec3", [&] { t.GetVec3("vec", v); }},
        {"GetQuat", [&] { t.GetQuat("quat", q); }},
        {"GetObject wrong", [&] { t.GetObject("vec", o); }},
        {"GetDict", [&] { t.GetDict("sub", out); }},
        {"GetDictRaw", [&] { t.GetDictRaw("sub", out); }},
        {"GetFunction", [&] { t.GetFunction("plain", out); }},
        {"GetType", [&] { t.GetType("vec"); }},
        {"GetIntByIndex", [&] { t.GetIntByIndex(0, i); }},
        {"GetTypeByIndex", [&] { t.GetTypeByIndex(5); }},
        {"SetInt", [&] { three.SetInt("w", 4); }},
        {"SetInt hostile", [&] { hostile.SetInt("w", 4); }},
        {"SetObject null", [&] { three.SetObject("o", nullptr); }},
        {"SetNil", [&] { three.SetNil("w"); }},
        {"AppendString", [&] { out.NewTable(State()); out.AppendString("a"); }},
        {"GetLength", [&] { t.GetLength(); }},
        {"GetPairCount", [&] { t.GetPairCount(); }},
        {"IsSame", [&] { t.IsSame(three); }},
        {"copy", [&] { ScriptDict c = t; }},
        {"CallInt", [&] { t.BeginMethodCall("add") && (t.PushInt(1), t.PushInt(2), t.CallInt(i)); }},
        {"CallVoid error", [&] { t.BeginFieldCall("fails") && t.CallVoid(); }},
        {"CallInt wrong kind", [&] { t.BeginFieldCall("text") && t.CallInt(i); }},
        {"BeginMethodCall missing", [&] { t.BeginMethodCall("missing"); }},
        {"BeginCall empty", [&] { empty.BeginCall(); }},
        {"Call pending released", [&] { ScriptDict fn; t.GetFunction("plain", fn); fn.BeginCall(); fn.PushInt(1); }},
        {"iteration early stop", [&] { ScriptDictIter it(three); it.First(); }},
        {"GetFunctionInfo", [&] { ScriptFunctionInfo info; notTable.GetFunctionInfo(info); }},
    };
    LogCapture log;
    for (const Op& op : ops) {
        // Measured anew for each operation, so a leak is charged to the one that caused it and not
        // to those after it.
        const int before = StackTop();
        op.run();
        EXPECT_EQ(StackTop(), before) << op.name;
    }
}

namespace {

// True while the table stored as Watched[1] when the watch was set is still alive; the
// watch list is weak, so only other references keep it.
bool WatchedAlive()
{
    // The collector runs in full before the look at Watch, because a dead table stays in a weak
    // table until it is collected.
    return EvalText("(function() collectgarbage() collectgarbage() return next(Watch) ~= nil end)()") == "true";
}

} // namespace

TEST_F(ScriptDictTest, NewTableAndCallDictGiveBackWhatTheyHeld)
{
    // Mode 'k' makes the keys weak: the entry does not keep the Held table alive. Once the global
    // is set to nil, the C++ handle is the last thing that does.
    ASSERT_TRUE(RunLua("Watch = setmetatable({}, { __mode = 'k' }) Held = {} Watch[Held] = true"));
    ScriptDict held = Global("Held");
    ASSERT_TRUE(RunLua("Held = nil"));
    EXPECT_TRUE(WatchedAlive()) << "the handle keeps it";
    // The handle already holds a reference. Overwriting it without giving it back would keep the
    // old table alive for as long as the state lives.
    ASSERT_TRUE(held.NewTable(State()));
    EXPECT_FALSE(WatchedAlive()) << "NewTable gave the old reference back";

    // The first entry is gone by now, so Watch again has a single entry, and next(Watch) answers
    // for this table alone.
    ASSERT_TRUE(RunLua("Held = {} Watch[Held] = true"));
    ScriptDict out = Global("Held");
    ASSERT_TRUE(RunLua("Held = nil"));
    ASSERT_TRUE(t.BeginFieldCall("makeTable"));
    ASSERT_TRUE(t.CallDict(out));
    EXPECT_FALSE(WatchedAlive()) << "CallDict gave the old reference back";
}

namespace {

// Outlives the native's call and the coroutine it ran in. It has to be released by hand before the
// server restarts.
ScriptDict g_kept;

// Keeps its table argument in a handle and calls the table's function "f" through it.
int Native_KeepAndCall(const ScriptCallContext& ctx)
{
    g_kept = ctx.GetDictArg(0);
    int result = 0;
    // The handle works on the main state although the native was called from a coroutine. The
    // result must be pushed to ctx.state, the stack of the caller.
    if (g_kept.BeginFieldCall("f") && g_kept.CallInt(result))
        lua_pushnumber(ctx.state, result);
    return 0;
}

} // namespace

TEST_F(ScriptDictTest, HandlesMadeInsideACoroutineOutliveIt)
{
    Scripts()->RegisterFunction("KeepAndCall", "", "", &Native_KeepAndCall);
    // The chunk drops the coroutine and collects it before it returns, so a handle tied to the
    // coroutine's own state would now point to freed memory.
    ASSERT_TRUE(RunLua("local co = coroutine.create(function() return KeepAndCall({ f = function() return 5 end, n = 1 }) end)\n"
                       "local ok, r = coroutine.resume(co)\n"
                       "CoResult = r\n"
                       "co = nil collectgarbage() collectgarbage()"));
    EXPECT_EQ(EvalNumber("CoResult"), 5.0);
    EXPECT_EQ(g_kept.GetState(), State()) << "handles keep the main state";
    int n = 0;
    // The table was created inside the coroutine with no other name, so only the reference in
    // g_kept has kept it.
    EXPECT_TRUE(g_kept.GetInt("n", n));
    EXPECT_EQ(n, 1);
    // Both handles refer to the state that the restart closes, so both are released before it.
    g_kept.Release();
    t.Release();
    RestartScriptServer();
    ASSERT_TRUE(RunLua(FIXTURE));
    ASSERT_TRUE(Scripts()->Globals().GetDict("T", t));
}

TEST_F(ScriptDictTest, NumericReadsAcceptZeroAndNumericTextsAlsoThroughIndex)
{
    // lua_tonumber answers 0 both for a real zero and for a value that is no number. These fields
    // check that a read tells the two apart, also when the value comes out of an __index function.
    ASSERT_TRUE(RunLua("Nums = { zero = 0, negzero = -0, zerotext = '0', hex = '0x10', spaced = ' 5 ', word = 'abc',\n"
                       "         blank = '', nan = 0/0, list = { 0, '0', 'x', 2.5 } }\n"
                       "Nums.viaIndex = setmetatable({}, { __index = function(t, k)\n"
                       "    if k == 'zero' then return 0 elseif k == 'text' then return '3' elseif k == 'word' then return 'w' end\n"
                       "end })"));
    ScriptDict nums = Global("Nums");
    ScriptDict viaIndex;
    ASSERT_TRUE(nums.GetDict("viaIndex", viaIndex));
    ScriptDict list;
    ASSERT_TRUE(nums.GetDict("list", list));
    // One field read twice, as float and as int. The dict is a reference, so the handles above
    // must stay alive while the cases are used.
    struct Case {
        const char* what;
        const ScriptDict& dict;
        const char* name; // null: by position
        int index;
        bool accepted;
        float asFloat;
        int asInt;
    };
    // Positions are one below the Lua keys named in the labels: [4] is read with index 3 and gives
    // 2.5, which as an int rounds to the even 2.
    const Case cases[] = {
        {"0", nums, "zero", 0, true, 0.0f, 0},
        {"-0", nums, "negzero", 0, true, 0.0f, 0},
        {"'0'", nums, "zerotext", 0, true, 0.0f, 0},
        {"'0x10'", nums, "hex", 0, true, 16.0f, 16},
        {"' 5 '", nums, "spaced", 0, true, 5.0f, 5},
        {"'abc'", nums, "word", 0, false, 0.0f, 0},
        {"''", nums, "blank", 0, false, 0.0f, 0},
        {"missing", nums, "absent", 0, false, 0.0f, 0},
        {"__index 0", viaIndex, "zero", 0, true, 0.0f, 0},
        {"__index '3'", viaIndex, "text", 0, true, 3.0f, 3},
        {"__index 'w'", viaIndex, "word", 0, false, 0.0f, 0},
        {"__index nil", viaIndex, "none", 0, false, 0.0f, 0},
        {"[1] 0", list, nullptr, 0, true, 0.0f, 0},
        {"[2] '0'", list, nullptr, 1, true, 0.0f, 0},
        {"[3] 'x'", list, nullptr, 2, false, 0.0f, 0},
        {"[4] 2.5", list, nullptr, 3, true, 2.5f, 2},
        {"[5] none", list, nullptr, 4, false, 0.0f, 0},
    };
    for (const Case& c : cases) {
        // Set back to -7 for each case, a value that no field holds, so an output left alone can
        // be told from one that was set to 0.
        float f = -7.0f;
        int i = -7;
        const bool readFloat = c.name ? c.dict.GetFloat(c.name, f) : c.dict.GetFloatByIndex(c.index, f);
        const bool readInt = c.name ? c.dict.GetInt(c.name, i) : c.dict.GetIntByIndex(c.index, i);
        EXPECT_EQ(readFloat, c.accepted) << c.what;
        EXPECT_EQ(readInt, c.accepted) << c.what;
        EXPECT_EQ(f, c.accepted ? c.asFloat : -7.0f) << c.what << ": a failed read keeps the output";
        EXPECT_EQ(i, c.accepted ? c.asInt : -7) << c.what;
    }
    float f = 0.0f;
    // NaN is a number and is accepted. It does not equal itself, so the check needs isnan.
    EXPECT_TRUE(nums.GetFloat("nan", f));
    EXPECT_TRUE(std::isnan(f));
}

TEST_F(ScriptDictTest, NamesReadTheirFieldWhateverBufferOrStateTheyCameFrom)
{
    // The same buffer holding one name after another.
    char name[64] = "half";
    float f = 0.0f;
    EXPECT_TRUE(t.GetFloat(name, f));
    EXPECT_EQ(f, 2.5f);
    // The address is the same but the text is new. A lookup that recognised names by their pointer
    // would return half again, 2.5 instead of 1.
    std::strcpy(name, "one");
    EXPECT_TRUE(t.GetFloat(name, f));
    EXPECT_EQ(f, 1.0f);
    // Near misses of "one": the same length with another last letter, then one letter shorter,
    // then one longer. None of them is a field of T, so comparing just the length or the beginning
    // would wrongly succeed.
    std::strcpy(name, "onf");
    EXPECT_FALSE(t.GetFloat(name, f));
    std::strcpy(name, "on");
    EXPECT_FALSE(t.GetFloat(name, f));
    std::strcpy(name, "oned");
    EXPECT_FALSE(t.GetFloat(name, f));

    // Names too long to be kept are written and read all the same.
    const std::string longName(120, 'n');
    // Empty has no fields at first, so the 41 read back can only be the one written under the long
    // name.
    ScriptDict d = Global("Empty");
    EXPECT_TRUE(d.SetInt(longName.c_str(), 41));
    int i = 0;
    EXPECT_TRUE(d.GetInt(longName.c_str(), i));
    EXPECT_EQ(i, 41);
    EXPECT_TRUE(d.SetNil(longName.c_str()));
    // Released here because the restart below closes the state it refers to.
    d.Release();

    // A name read in an earlier state reads the field of the new one.
    EXPECT_TRUE(t.GetFloat("half", f));
    t.Release();
    RestartScriptServer();
    // In the new state half is 9, so a 2.5 would mean that something remembered from the old state
    // was used.
    ASSERT_TRUE(RunLua("T = { half = 9 } for i = 1, 50 do Filler = { i } end"));
    ASSERT_TRUE(Scripts()->Globals().GetDict("T", t));
    EXPECT_TRUE(t.GetFloat("half", f));
    EXPECT_EQ(f, 9.0f);
    // T is about to be replaced by the full fixture table, so the handle on the small one is given
    // back first.
    t.Release();
    ASSERT_TRUE(RunLua(FIXTURE));
    ASSERT_TRUE(Scripts()->Globals().GetDict("T", t));
}
