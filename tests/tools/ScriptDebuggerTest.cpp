// The script debugger's core against a real script server: stepping, breakpoint
// conditions, errors, the requests served at a stop, the budgets and the threads.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <thread>

#include <lua.hpp>

#include "kernel/CVar.h"
#include "kernel/ClassRegistry.h"
#include "script/ScriptObject.h"
#include "tools/DebuggerTestSupport.h"

using namespace zel;
using namespace zel::test;

namespace {

// What the test's window answers at a stop. Each value maps to one call on the debugger in
// SteppingTest's handler.
enum class Cmd { Continue, Into, Over, Out };

// One run of the function outer in steps.lua. Script lines count from 1 here, as an editor shows
// them, while the debugger's breakpoint rows count from 0; the test body converts between them.
struct StepCase {
    const char* name;
    std::vector<std::pair<int, const char*>> breakpoints; // script line, condition
    std::vector<Cmd> commands;                             // one per stop, then Continue
    std::vector<int> expected;                             // the lines stopped at
    std::vector<std::string> x;                            // the watch "x" at each stop ("" to skip)
};

// GoogleTest finds this function by the type of its argument and uses it to print a failing case.
// Without it the report would show the raw bytes of the struct.
void PrintTo(const StepCase& c, std::ostream* os)
{
    *os << c.name;
}

class SteppingTest : public ::testing::TestWithParam<StepCase> {};

// The handler answers each stop with the next command of the case and with Continue once they run
// out. The test then compares the recorded stops with the expected lines, and the watched values
// where the case gives them.
TEST_P(SteppingTest, StopsWhereExpected)
{
    const StepCase& c = GetParam();
    const std::string steps = RunFixture("steps.lua");
    std::vector<std::string> watched;
    size_t stop = 0;
    DebuggerScope debugger([&](ScriptDebugger& d, const DebuggerStop&) {
        DebuggerValue x;
        // The watch is read before the command, because a step or Continue ends the stop. Its
        // success isn't checked: x has no use at the stops in outer, where the case holds an empty
        // string.
        d.EvaluateWatch("x", x);
        watched.push_back(x.value);
        const Cmd cmd = stop < c.commands.size() ? c.commands[stop] : Cmd::Continue;
        ++stop;
        switch (cmd) {
        case Cmd::Into: EXPECT_TRUE(d.StepInto()); break;
        case Cmd::Over: EXPECT_TRUE(d.StepOver()); break;
        case Cmd::Out: EXPECT_TRUE(d.StepOut()); break;
        default: EXPECT_TRUE(d.Continue()); break;
        }
    });
    ASSERT_TRUE(debugger.Started());
    for (const auto& [line, condition] : c.breakpoints)
        ASSERT_GE(debugger->AddBreakpointRow(steps.c_str(), line - 1, true, condition), 0);
    LogCapture log;
    EXPECT_EQ(CallGlobal("outer", 0), 0);
    std::vector<int> lines;
    for (const DebuggerStop& s : debugger.Window().Stops()) {
        // The stop names the file by the same path RunFixture gave for the breakpoint.
        EXPECT_EQ(s.file, steps);
        lines.push_back(s.line);
    }
    EXPECT_EQ(lines, c.expected);
    // The list of x may be shorter than the stops or empty. A difference in the number of stops
    // has already been reported by the comparison of the lines above.
    for (size_t i = 0; i < c.x.size() && i < watched.size(); ++i) {
        if (!c.x[i].empty()) {
            EXPECT_EQ(watched[i], c.x[i]) << "stop " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SteppingTest,
    ::testing::Values(StepCase{"over_at_breakpoint", {{6, ""}}, {Cmd::Over}, {6, 7}, {}},
                      StepCase{"into_call", {{7, ""}}, {Cmd::Into}, {7, 2}, {"", "2"}},
                      StepCase{"out_to_caller", {{7, ""}}, {Cmd::Into, Cmd::Out}, {7, 2, 8}, {"", "2", ""}},
                      StepCase{"over_last_line_returns", {{3, ""}}, {Cmd::Over}, {3, 7, 3}, {"1", "", "2"}},
                      StepCase{"pending_into_passes_false_condition", {{7, ""}, {2, "false"}}, {Cmd::Into}, {7, 3}, {}},
                      StepCase{"empty_condition_every_time", {{2, ""}}, {}, {2, 2}, {"1", "2"}},
                      StepCase{"condition_second_call_only", {{2, "x == 2"}}, {}, {2}, {"2"}},
                      StepCase{"condition_error_stops", {{2, "1 +"}}, {}, {2, 2}, {}}),
    [](const ::testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

// The handler is left out, so the test window itself resumes the script; CallGlobal would not
// return otherwise.
TEST(ScriptDebuggerTest, BrokenConditionShowsTheErrorAfterItsPosition)
{
    const std::string steps = RunFixture("steps.lua");
    DebuggerScope debugger;
    ASSERT_TRUE(debugger.Started());
    debugger->AddBreakpointRow(steps.c_str(), 1, true, "1 +");
    CallGlobal("inner", 1);
    const auto messages = debugger.Window().Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].caption, "Breakpoint error!");
    EXPECT_NE(messages[0].text.find("Condition: 1 +\n\nOutput: unexpected symbol near '<eof>'"), std::string::npos)
        << messages[0].text;
    EXPECT_NE(messages[0].text.find(", line 2"), std::string::npos);
}

TEST(ScriptDebuggerTest, SuspendWhileIdleStopsAtTheNextCallsFirstLine)
{
    RunFixture("steps.lua");
    DebuggerScope debugger;
    ASSERT_TRUE(debugger.Started());
    EXPECT_TRUE(debugger->RequestBreak());
    EXPECT_TRUE(debugger.Window().Stops().empty());
    CallGlobal("outer", 0);
    const auto stops = debugger.Window().Stops();
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].line, 6);
}

// Both ways to stop are set up, a breakpoint on the chunk's first line and a pending break, and
// neither may take hold in a chunk named "console_string".
TEST(ScriptDebuggerTest, ConsoleCodeNeverStops)
{
    DebuggerScope debugger;
    ASSERT_TRUE(debugger.Started());
    debugger->AddBreakpointRow("console_string", 0, true, nullptr);
    debugger->RequestBreak();
    EXPECT_TRUE(ScriptServer::Get()->RunString("consoleValue = 1\nconsoleValue = 2", "console_string"));
    EXPECT_TRUE(debugger.Window().Stops().empty());
    debugger->Continue();
}

TEST(ScriptDebuggerTest, RunTimeErrorStopsOnlyForContinue)
{
    const std::string errors = RunFixture("errors.lua");
    // Starts as true so that the check below also fails if the handler never runs. Since || goes
    // on only while the result is false, a false at the end means that all three steps were tried
    // and refused.
    bool stepped = true;
    DebuggerScope debugger([&](ScriptDebugger& d, const DebuggerStop&) {
        stepped = d.StepInto() || d.StepOver() || d.StepOut();
        EXPECT_TRUE(d.Continue());
    });
    ASSERT_TRUE(debugger.Started());
    // A failed call comes back from CallGlobal as NaN. The error still reaches the caller after
    // Continue; the stop only delays it.
    EXPECT_TRUE(std::isnan(CallGlobal("fails", 0)));
    auto stops = debugger.Window().Stops();
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_TRUE(stops[0].error);
    EXPECT_EQ(stops[0].file, errors);
    EXPECT_EQ(stops[0].line, 3);
    EXPECT_NE(stops[0].errorText.find("boom"), std::string::npos);
    EXPECT_FALSE(stepped);
    const auto messages = debugger.Window().Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].caption, "Script run-time error!");
    // After Continue neither the error nor the broken state may stay set, or later requests would
    // act as if the script were still stopped.
    EXPECT_EQ(debugger->GetFlags() & (DEBUGGER_ERROR | DEBUGGER_BROKEN), 0u);

    // Detached: the same error passes by.
    EXPECT_TRUE(debugger->Detach());
    // Detach and Attach are requests, and Frame follows each of them before the listener is
    // checked. The list of stops still holds one entry, so the second error went by without a
    // stop.
    debugger->Frame();
    EXPECT_TRUE(std::isnan(CallGlobal("fails", 0)));
    EXPECT_EQ(debugger.Window().Stops().size(), 1u);
    EXPECT_EQ(ScriptServer::Get()->GetDebugListener(), nullptr);
    EXPECT_TRUE(debugger->Attach());
    debugger->Frame();
    EXPECT_NE(ScriptServer::Get()->GetDebugListener(), nullptr);
}

// The requests the window makes at a stop in values(pos), line 6.
TEST(ScriptDebuggerTest, InspectsAndChangesTheStoppedLevel)
{
    const std::string values = RunFixture("values.lua");
    std::vector<DebuggerValue> locals;
    std::vector<DebuggerValue> members;
    std::vector<DebuggerValue> posMembers;
    std::vector<DebuggerFrame> stack;
    DebuggerValue counter;
    DebuggerValue posY;
    DebuggerValue looping;
    DebuggerValue afterLoop;
    std::string changedY;
    std::string changedFunction;
    std::string changedVector;
    std::string changedCounter;
    std::string changedGlobal;
    // The order matters: the reads come first because the Modify calls change what they would
    // show, and Continue comes last because it ends the stop.
    DebuggerScope debugger([&](ScriptDebugger& d, const DebuggerStop&) {
        d.GetLocals(locals);
        d.EvaluateWatch("counter", counter);
        d.EvaluateWatch("pos.y", posY);
        d.GetMembers("t", members);
        d.GetMembers("pos", posMembers);
        d.GetCallStack(stack);
        // A watch that would run forever. The debugger cuts it off after a bounded number of
        // instructions and reports an error; reading n next shows that the stopped level is still
        // usable.
        d.EvaluateWatch("(function() while true do end end)()", looping);
        d.EvaluateWatch("n", afterLoop);
        // A function and a whole vector can't be replaced by a typed value. The result text is "1"
        // for a change that worked, so here it must be something else.
        d.Modify("f", "1", changedFunction);
        d.Modify("pos", "1", changedVector);
        // The three kinds that can be changed: a field of a vector, a variable captured from
        // outside the function, and a global, which gets a string here.
        d.Modify("pos.y", "7", changedY);
        d.Modify("counter", "10", changedCounter);
        d.Modify("debuggerSetGlobal", "'set'", changedGlobal);
        d.Continue();
    });
    ASSERT_TRUE(debugger.Started());
    debugger->AddBreakpointRow(values.c_str(), 5, true, nullptr);
    ASSERT_TRUE(RunLua("result = values(Vec3(1, 2, 3))"));

    std::vector<std::string> names;
    for (const DebuggerValue& v : locals) {
        names.push_back(v.name);
        // Lua gives its internal slots names that start with a parenthesis, such as "(temporary)".
        // They must not appear among the locals.
        EXPECT_NE(v.name[0], '(');
    }
    EXPECT_EQ(names, (std::vector<std::string>{"pos", "t", "f", "n"}));
    EXPECT_EQ(locals[0].type, "Vec3");
    EXPECT_EQ(locals[0].value, "{x=1.000000, y=2.000000, z=3.000000}");
    EXPECT_EQ(locals[3].value, "6");
    EXPECT_EQ(locals[3].type, "float");
    EXPECT_EQ(counter.value, "5");
    EXPECT_EQ(posY.value, "2");
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].name, "a");
    EXPECT_EQ(members[1].value, "\"two\"");
    ASSERT_EQ(posMembers.size(), 3u);
    EXPECT_EQ(posMembers[1].name, "y");
    // A member row shows six decimals while the watch on the same field above gives "2", so the
    // two texts can't be compared with each other.
    EXPECT_EQ(posMembers[1].value, "2.000000");
    ASSERT_GE(stack.size(), 2u);
    EXPECT_EQ(stack[0].source, values);
    EXPECT_EQ(stack[0].line, 6);
    EXPECT_TRUE(looping.error);
    EXPECT_NE(looping.value.find("bound of 10000000"), std::string::npos) << looping.value;
    EXPECT_EQ(afterLoop.value, "6");
    EXPECT_NE(changedFunction, "1");
    EXPECT_NE(changedVector, "1");
    EXPECT_EQ(changedY, "1");
    EXPECT_EQ(changedCounter, "1");
    EXPECT_EQ(changedGlobal, "1");
    // n + pos.y with pos.y changed to 7; the upvalue and the global changed for good.
    EXPECT_EQ(EvalNumber("result"), 13);
    // Without this the next call would stop at the same line and the handler would change counter
    // and the other values a second time.
    EXPECT_TRUE(debugger->RemoveBreakpointRow(0));
    EXPECT_EQ(EvalNumber("values(Vec3(0, 0, 0))"), 11) << "counter is 10 now";
    EXPECT_EQ(EvalText("debuggerSetGlobal"), "set");
}

// Engine objects of two classes, the second derived from the first, for the rows the
// debugger lists of them.
class DbgTestGadget : public zelUnk {
public:
    static ClassDesc s_classDesc;
    DbgTestGadget() { SetClassDesc(&s_classDesc); }
};

class DbgTestLamp : public DbgTestGadget {
public:
    static ClassDesc s_classDesc;
    // The base constructor runs first and sets the gadget's descriptor; this one then replaces it.
    // Without this call a lamp would show up as a DbgTestGadget.
    DbgTestLamp() { SetClassDesc(&s_classDesc); }
};

// Fills the function column of the method tables. The debugger lists methods without calling them,
// so it has nothing to do.
int DbgTestNative(IScriptCall&)
{
    return 0;
}

// A row of null pointers ends the table. The last column is the help text, which the debugger
// shows as the method's value.
const ScriptMethodRecord g_dbgTestGadgetMethods[] = {
    {"Switch", &DbgTestNative, "void", "bool on", "turns it on or off"},
    {"Name", &DbgTestNative, "string", "void", "its name"},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
// Repeats "Switch" with another help text, so the test can tell which of the two tables the listed
// row came from. "Dim" has no help text and must appear with an empty value.
const ScriptMethodRecord g_dbgTestLampMethods[] = {
    {"Switch", &DbgTestNative, "void", "bool on", "turns the lamp on or off"},
    {"Dim", &DbgTestNative, "void", "float level", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
// The descriptors form a chain from lamp to gadget to zelUnk, which the debugger follows to
// collect the methods of the base classes.
ClassDesc DbgTestGadget::s_classDesc = {"DbgTestGadget", sizeof(DbgTestGadget), nullptr, nullptr,
                                        &zelUnk::s_classDesc, -1, -1, 0xFFFFFFFFu, g_dbgTestGadgetMethods};
ClassDesc DbgTestLamp::s_classDesc = {"DbgTestLamp", sizeof(DbgTestLamp), nullptr, nullptr,
                                      &DbgTestGadget::s_classDesc, -1, -1, 0xFFFFFFFFu, g_dbgTestLampMethods};

// Turns a row into one text such as "id=7:EntityId", so whole lists can be compared at once.
// Whether a row can be expanded is not in the text and is checked separately.
std::vector<std::string> DbgTestRowTexts(const std::vector<DebuggerValue>& rows)
{
    std::vector<std::string> texts;
    for (const DebuggerValue& v : rows)
        texts.push_back(v.name + "=" + v.value + ":" + v.type);
    return texts;
}

// Objects at a stop: the class name in the type column; "Exports" from the class's method
// tables (a derived method hiding its base's); the rest from the application's hook,
// sorted; a destroyed object has no members.
TEST(ScriptDebuggerTest, ListsTheMembersOfEngineObjects)
{
    // An index below 0 means the class is not registered yet. The descriptors are static, so a
    // repeated run in the same process finds them registered and skips this.
    if (DbgTestGadget::s_classDesc.typeIndex < 0) {
        ASSERT_TRUE(ClassRegistry::Register(&DbgTestGadget::s_classDesc));
        ASSERT_TRUE(ClassRegistry::Register(&DbgTestLamp::s_classDesc));
    }
    RestartScripts();
    DbgTestGadget gadget;
    DbgTestLamp lamp;
    auto* gone = new DbgTestLamp;
    // Taken after the restart, because a pointer to the state from before it would no longer be
    // valid.
    lua_State* L = ScriptServer::Get()->GetState();
    const std::pair<const char*, zelUnk*> globals[] = {{"DbgGadget", &gadget}, {"DbgLamp", &lamp}, {"DbgGone", gone}};
    for (const auto& [name, object] : globals) {
        // PushObject leaves the object on the Lua stack and lua_setglobal pops it again, so the
        // stack is level after each round.
        ASSERT_TRUE(ScriptServer::PushObject(L, object));
        lua_setglobal(L, name);
    }
    // Deleted while the script's global still refers to it, which makes the case of a destroyed
    // object.
    delete gone;
    ASSERT_TRUE(RunLua("function LookAtObjects(n)\n"
                       "  local gadget, lamp, gone = DbgGadget, DbgLamp, DbgGone\n"
                       "  return n\n"
                       "end"));

    std::vector<zelUnk*> asked;
    DebuggerHooks hooks;
    // Answers for the lamp alone. An empty path asks for the object's own rows, and a path of
    // names asks for what is below one of them. It also returns an "Exports" row itself, to check
    // that the list ends up with a single one.
    hooks.objectMembers = [&](zelUnk* object, const std::vector<std::string>& special, std::vector<DebuggerValue>& out) {
        // Noted before the refusal below, so the gadget's request is counted too.
        asked.push_back(object);
        if (object != &lamp)
            return false;
        if (special.empty())
            out = {{"id", "7", "EntityId"}, {"Properties", "{...}", "table", true}, {"Exports", "{...}", "table", true}};
        else if (special == std::vector<std::string>{"Properties"})
            out = {{"Light", "{...}", "table", true}};
        else
            return false;
        return true;
    };
    std::vector<DebuggerValue> locals;
    std::map<std::string, std::vector<std::string>> rows;
    std::map<std::string, bool> served;
    DebuggerScope debugger([&](ScriptDebugger& d, const DebuggerStop&) {
        d.GetLocals(locals);
        const std::pair<const char*, std::vector<std::string>> asks[] = {
            {"gadget", {}},          {"lamp", {}},         {"lamp", {"Exports"}}, {"gadget", {"Exports"}},
            {"lamp", {"Properties"}}, {"lamp", {"Nothing"}}, {"gone", {}},          {"{1}", {"Exports"}}};
        for (const auto& [expression, special] : asks) {
            // The key joins the expression and the path with a bar, for example "lamp|Exports",
            // which is how the checks below look up the answers.
            std::string key = expression;
            for (const std::string& name : special)
                key += "|" + name;
            std::vector<DebuggerValue> out;
            served[key] = d.GetMembers(expression, special, out);
            rows[key] = DbgTestRowTexts(out);
        }
        d.Continue();
    });
    ASSERT_TRUE(debugger.Started());
    debugger->SetHooks(hooks);
    ASSERT_TRUE(debugger->ToggleBreakpoint("test", 2));
    EXPECT_EQ(CallGlobal("LookAtObjects", 1), 1);

    std::map<std::string, DebuggerValue> local;
    for (const DebuggerValue& v : locals)
        local[v.name] = v;
    EXPECT_EQ(local["lamp"].type, "DbgTestLamp");
    EXPECT_TRUE(local["lamp"].expandable);
    EXPECT_EQ(local["gadget"].type, "DbgTestGadget");
    EXPECT_FALSE(local["gone"].expandable) << "a destroyed object";

    // A hook that returns false doesn't fail the request: the rows from the class's method tables
    // remain.
    EXPECT_EQ(rows["gadget"], std::vector<std::string>{"Exports={...}:table"}) << "the hook does not know it";
    // The rows are sorted by character code, so the capitals of "Exports" and "Properties" come
    // before the small "id", although the hook gave "id" first.
    EXPECT_EQ(rows["lamp"], (std::vector<std::string>{"Exports={...}:table", "Properties={...}:table", "id=7:EntityId"}));
    EXPECT_EQ(rows["lamp|Exports"], (std::vector<std::string>{"Dim=:method", "Name=its name:method",
                                                              "Switch=turns the lamp on or off:method"}));
    EXPECT_EQ(rows["gadget|Exports"],
              (std::vector<std::string>{"Name=its name:method", "Switch=turns it on or off:method"}));
    EXPECT_EQ(rows["lamp|Properties"], std::vector<std::string>{"Light={...}:table"});
    // Three reasons for a refusal: the hook knows no such name, the object is destroyed, and "{1}"
    // is a plain table with no class to take methods from. The output stays empty in each case.
    for (const char* refused : {"lamp|Nothing", "gone", "{1}|Exports"}) {
        EXPECT_FALSE(served[refused]) << refused;
        EXPECT_TRUE(rows[refused].empty()) << refused;
    }
    // "Exports" never reaches the hook; every other object request does.
    EXPECT_EQ(asked, (std::vector<zelUnk*>{&gadget, &lamp, &lamp, &lamp}));
}

TEST(ScriptDebuggerTest, ChangingALocalChangesTheResult)
{
    RunFixture("steps.lua");
    std::string changed;
    DebuggerScope debugger([&](ScriptDebugger& d, const DebuggerStop&) {
        d.Modify("y", "40", changed);
        d.Continue();
    });
    ASSERT_TRUE(debugger.Started());
    debugger->AddBreakpointRow(RunFixture("steps.lua").c_str(), 2, true, nullptr);
    EXPECT_EQ(CallGlobal("inner", 1), 40);
    EXPECT_EQ(changed, "1");
}

// getlocal and sethook are part of Lua's standard debug library, so nil here shows that scripts
// are kept from them and not merely that the debugger added nothing.
TEST(ScriptDebuggerTest, ScriptsSeeNoDebuggerFunctions)
{
    EXPECT_EQ(EvalText("debug.eval"), "nil");
    EXPECT_EQ(EvalText("debug.getlocal"), "nil");
    EXPECT_EQ(EvalText("debug.sethook"), "nil");
}

TEST(ScriptDebuggerTest, RequestsAreRefusedWhileRunning)
{
    DebuggerScope debugger;
    ASSERT_TRUE(debugger.Started());
    std::vector<DebuggerValue> locals;
    std::string result;
    bool refused = false;
    // Asks from a second thread while no script is stopped, as a window would. The chain of
    // negations is true only if all four requests are refused; the join comes before refused is
    // read, so the read doesn't race with the thread.
    std::thread window([&] {
        refused = !debugger->GetLocals(locals) && !debugger->Eval("1", result) && !debugger->Continue() &&
                  !debugger->SelectLevel(0);
    });
    window.join();
    EXPECT_TRUE(refused);
}

TEST(ScriptDebuggerTest, StoppedTimeDoesNotCountAgainstTheBudget)
{
    const std::string budget = RunFixture("budget.lua");
    CVar* seconds = CVar::Find("script_dataSeconds");
    ASSERT_NE(seconds, nullptr);
    const int old = seconds->GetInt();
    // The limit is 1 second and the handler waits for 2, so the script would fail if the time at
    // the stop were counted.
    seconds->SetInt(1);
    DebuggerScope debugger([](ScriptDebugger& d, const DebuggerStop&) {
        std::this_thread::sleep_for(std::chrono::seconds(2)); // a developer looking at the stop
        d.Continue();
    });
    ASSERT_TRUE(debugger.Started());
    debugger->AddBreakpointRow(budget.c_str(), 1, true, nullptr);
    double result = 0;
    bool failed = true;
    {
        // Failed is read inside the block, while the scope is still alive. The result is the sum
        // from 1 to 5000, which is 5000 * 5001 / 2 = 12502500, so the loop ran to its end.
        ScriptBudgetScope scope(*ScriptServer::Get(), "menu callback");
        result = CallGlobal("spin", 5000);
        failed = scope.Failed();
    }
    // The old limit is restored before the checks, so a failure can't leave the short one to other
    // tests.
    seconds->SetInt(old);
    EXPECT_FALSE(failed);
    EXPECT_EQ(result, 12502500.0);
    EXPECT_EQ(debugger.Window().Stops().size(), 1u);
}

TEST(ScriptDebuggerTest, ClosingTheWindowWhileStoppedResumesFirst)
{
    RunFixture("steps.lua");
    // Atomic because the hook sets it while the main thread waits for it in a loop.
    std::atomic<bool> toggled{false};
    // The handler doesn't call Continue. The script can go on only because the close request
    // itself resumes it, and inner(3) returning 6 shows that it ran to the end.
    DebuggerScope debugger([&](ScriptDebugger& d, const DebuggerStop&) { d.RequestClose(); });
    ASSERT_TRUE(debugger.Started());
    DebuggerHooks hooks;
    hooks.postToggle = [&] { toggled = true; };
    debugger->SetHooks(hooks);
    debugger->AddBreakpointRow(RunFixture("steps.lua").c_str(), 1, true, nullptr);
    EXPECT_EQ(CallGlobal("inner", 3), 6);
    // The toggle the window posted: the main thread stops the debugger.
    while (!toggled)
        std::this_thread::yield();
    LogCapture log;
    // Stop is called by the test's own thread, after the window has asked for it. The log must not
    // say that the window failed to close in time.
    EXPECT_TRUE(debugger->Stop());
    EXPECT_FALSE(log.ContainsAny("did not close"));
    EXPECT_FALSE(debugger->IsStarted());
    EXPECT_EQ(ScriptServer::Get()->GetDebugListener(), nullptr);
}

TEST(ScriptDebuggerTest, AFailingWindowFailsStart)
{
    struct Case {
        TestDebuggerWindow::Mode mode;
        const char* reason;
    };
    for (const Case& c : {Case{TestDebuggerWindow::Mode::FailOnThread, "the test window has no display"},
                          Case{TestDebuggerWindow::Mode::RefuseOpen, "the test window refuses to open"}}) {
        // A new debugger for each mode, so the second case doesn't depend on what the first
        // failure left.
        ScriptDebugger debugger;
        LogCapture log;
        EXPECT_FALSE(debugger.Start(std::this_thread::get_id(), std::make_unique<TestDebuggerWindow>(c.mode)));
        int errors = 0;
        // A comparison adds 0 or 1, so this counts the error lines. Exactly one is expected: a
        // failed start must not be reported by both the window and the debugger.
        for (const auto& line : log.Lines())
            errors += line.level == LOG_ERROR;
        EXPECT_EQ(errors, 1);
        EXPECT_TRUE(log.Contains(LOG_ERROR, std::string("ScriptDebugger::Start: ") + c.reason));
        EXPECT_FALSE(debugger.IsStarted());
        EXPECT_EQ(ScriptServer::Get()->GetDebugListener(), nullptr);
    }
    ScriptDebugger none;
    LogCapture log;
    // Having no window at all is a failure of its own, with its own message, and not a crash.
    EXPECT_FALSE(none.Start(std::this_thread::get_id(), nullptr));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "ScriptDebugger::Start: no debugger window"));
}

// Letter case names another file, as it names another document.
TEST(ScriptDebuggerTest, BreakpointRowsTellLetterCaseApart)
{
    RestartScripts();
    ASSERT_TRUE(RunLua("function CaseProbe(n)\n  return n + 1\nend"));
    DebuggerScope debugger([](ScriptDebugger& d, const DebuggerStop&) { d.Continue(); });
    ASSERT_TRUE(debugger.Started());
    // A row for a file that no script has is accepted; it simply causes no stop. The call below
    // must therefore run through without the handler.
    ASSERT_TRUE(debugger->ToggleBreakpoint("TEST", 1));
    EXPECT_EQ(CallGlobal("CaseProbe", 1), 2);
    EXPECT_TRUE(debugger.Window().Stops().empty());
    ASSERT_TRUE(debugger->ToggleBreakpoint("test", 1));
    EXPECT_EQ(debugger->GetBreakpointRows().size(), 2u);
    EXPECT_EQ(CallGlobal("CaseProbe", 1), 2);
    EXPECT_EQ(debugger.Window().Stops().size(), 1u);
}

// The debugger isn't started here: rows can be edited without a window or an attached script
// server.
TEST(ScriptDebuggerTest, TheHundredAndTwentyNinthRowStaysUnticked)
{
    ScriptDebugger debugger;
    for (int i = 0; i < 128; ++i)
        ASSERT_TRUE(debugger.ToggleBreakpoint("/data/a.lua", i));
    LogCapture log;
    // The limit is on active breakpoints, not on rows, so a 129th row can be added as long as it
    // is inactive. Making it active is refused with an error, and the row stays inactive.
    const int row = debugger.AddBreakpointRow("/data/a.lua", 500, false, nullptr);
    EXPECT_FALSE(debugger.SetBreakpointActive(row, true));
    EXPECT_FALSE(debugger.GetBreakpointRows()[size_t(row)].active);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "holds 128 breakpoints"));
    // Turning off row 0 brings the active ones down to 127, which frees the place the same request
    // was refused before.
    EXPECT_TRUE(debugger.SetBreakpointActive(0, false));
    EXPECT_TRUE(debugger.SetBreakpointActive(row, true));
}

} // namespace
