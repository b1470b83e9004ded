// The UI manager: what each ui_enableStatus lets run, the frame, windows on screen, the
// script methods and their argument checks.
#include <lua.hpp>

#include "kernel/CVar.h"
#include "kernel/Timer.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/RenderCommand.h"
#include "rendersystem/RenderState.h"
#include "script/GlobalScriptNatives.h"
#include "script/ScriptFrameBudget.h"
#include "script/ScriptServer.h"
#include "ui/UiTestUtil.h"

namespace zel::test {
namespace {

// Checks the manager's life from boot to shutdown, and what a frame does in between. The fixture
// adds no SetUp, so each test starts the interface itself with a base script of its own: that
// script sets the event and handle counts and supplies Update, NeedInput and Shutdown. Results are
// read from the Lua LOG table, from captured error lines and from counters in the windows.
// Settings and the script server are shared state, so a test that lowers the instruction budget
// puts it back, and a test that needs a second boot destroys the manager first.
class UiManagerTest : public UiTest {};

const char* const STATUS_BASE = R"(
UI = { NUM_EVENTS = 40 }
UIM = SystemGetGlobalObject("UiManager")
function UI:Update(dt, gdt) LOG[#LOG + 1] = "update:" .. dt .. ":" .. gdt end
)";

TEST_F(UiManagerTest, EnableStatusSelectsWhatRuns)
{
    // The factory outlives the test body (the manager goes in TearDown): so does the count.
    static int destroyed;
    // A static keeps its value if the test is repeated in one process, so it is reset here.
    destroyed = 0;
    ASSERT_TRUE(StartUi(STATUS_BASE, -1, -1, new CountingFactory(&destroyed)));
    // Event 30 is above the program's own 28 events and below the 40 that the base script asks
    // for.
    ASSERT_TRUE(Ui()->RegisterEvent(30, "OnE30"));
    const i32 w = MakeWnd(0, 0, 100, 100, 0,
                          "{ F_OnNewFrame = function() LOG[#LOG + 1] = 'frame' end,"
                          "  OnE30 = function() LOG[#LOG + 1] = 'event' end }");
    // F_OnNewFrame is called only for subscribers, so without this line the newFrame column would
    // be false in each row.
    ASSERT_TRUE(Ui()->SubscribeUiObjOnEvent(w, EV_NEW_FRAME));
    ASSERT_TRUE(Ui()->SubscribeUiObjOnEvent(w, 30));
    CountingWnd* counting = static_cast<CountingWnd*>(W(w));
    CVar* status = CVar::Find("ui_enableStatus");
    ASSERT_NE(status, nullptr);

    struct Row {
        int status;
        bool purge, delivery, newFrame, scriptUpdate, input, draw, posting;
    };
    // The levels build on each other: 0 runs nothing, 1 purges removed objects and handles events,
    // 2 adds the new-frame event and the script's Update, and 3 adds input and drawing.
    const Row rows[] = {
        {0, false, false, false, false, false, false, false},
        {1, true, true, false, false, false, false, true},
        {2, true, true, true, true, false, false, true},
        {3, true, true, true, true, true, true, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.status);
        // This frame runs at status 3 and its log is dropped, so that what is found later comes
        // from the frame after the switch.
        Frame();
        Log();
        // Queued before the switch: a removed object and an event for the next frame.
        const i32 victim = Ui()->CreateUiObj("UiObj", true, -1);
        // Removing only marks the object; its destructor runs in a later frame's purge, which is
        // what the destroyed count observes.
        Ui()->RemoveUiObj(victim);
        Ui()->SendUiEvent(30, -1, -1, DELIVER_NEXT_FRAME, 0, 0, 0, 0);
        const int destroyedBefore = destroyed;
        // The switch comes after the queueing, so the posting itself is accepted in each row. With
        // status 0 it is therefore the delivery that is withheld, not the post.
        status->SetInt(r.status);

        Frame();
        const std::string log = Log();
        EXPECT_EQ(destroyed > destroyedBefore, r.purge);
        EXPECT_EQ(log.find("event") != std::string::npos, r.delivery) << log;
        EXPECT_EQ(log.find("frame") != std::string::npos, r.newFrame) << log << " status " << r.status;
        EXPECT_EQ(log.find("update:") != std::string::npos, r.scriptUpdate) << log;

        counting->calls.clear();
        // The press needs a target, so the mouse is first moved over the window.
        MouseTo(50, 50);
        Send(MSG_MOUSE_DOWN, UI_BUTTON_LEFT);
        EXPECT_EQ(counting->calls[SLOT_LBUTTON_DOWN], r.input ? 1 : 0);
        // The release is sent whatever the status, so that no row leaves the button down for the
        // next one.
        Send(MSG_MOUSE_UP, UI_BUTTON_LEFT);

        CountingWnd* root = static_cast<CountingWnd*>(W(UI_HANDLE_ROOT));
        root->draws = 0;
        Ui()->Draw();
        EXPECT_EQ(root->draws, r.draw ? 1 : 0);

        // An immediate event has to be in the log when the call returns. With status 0 the post is
        // dropped, and the log stays empty.
        Ui()->SendUiEvent(30, -1, -1, DELIVER_IMMEDIATE, 0, 0, 0, 0);
        EXPECT_EQ(Log() == "event", r.posting);
        // Back at full status, two frames work off what status 0 held back. Otherwise the withheld
        // event and removal would be counted in the next row.
        status->SetInt(3);
        Frame();
        Frame();
        Log();
    }
}

// A stall moves the interface on by a second at most, never by nothing: on a machine
// where every frame takes longer, a fade still ends.
TEST_F(UiManagerTest, AStallOfMoreThanASecondCountsAsOneSecond)
{
    ASSERT_TRUE(StartUi(STATUS_BASE));
    const i32 w = MakeWnd(0, 0, 1, 1, 0, "{ F_OnNewFrame = function(self, s, dt, gdt) LOG[#LOG + 1] = dt .. '/' .. gdt end }");
    ASSERT_TRUE(Ui()->SubscribeUiObjOnEvent(w, EV_NEW_FRAME));
    // BeginFrame and Update are called directly because the test has to choose the two times
    // separately.
    Ui()->BeginFrame();
    Ui()->Update(1.5f, 0.25f);
    // Only the first time is cut, from 1.5 to 1; the second stays 0.25. The order of the entries
    // also shows that windows hear of the new frame before UI:Update runs.
    EXPECT_EQ(Log(), "1/0.25;update:1:0.25");
    Ui()->BeginFrame();
    Ui()->Update(0.5f, 0.25f);
    EXPECT_EQ(Log(), "0.5/0.25;update:0.5:0.25");
}

TEST_F(UiManagerTest, BootWithoutABaseScriptUsesTheDefaults)
{
    // Clears any UI table in the script state, so that the defaults cannot come from an earlier
    // script.
    RunUiLua("UI = nil");
    // The capture has to exist before StartUi, because the error is logged during Init.
    LogCapture capture(LOG_ERROR);
    StartUi("");
    EXPECT_TRUE(capture.Contains(LOG_ERROR, "UiManager::Init - error executing script file"));
    EXPECT_EQ(Ui()->GetEvents()->GetEventCount(), 28);
    EXPECT_EQ(Ui()->GetObjects()->GetReservedCount(), 2);
    ASSERT_NE(W(UI_HANDLE_ROOT), nullptr);
    EXPECT_STREQ(W(UI_HANDLE_ROOT)->GetName(), "Root");
    EXPECT_TRUE(W(UI_HANDLE_ROOT)->HasStyle(WS_NOT_DRAW));
    EXPECT_FALSE(Ui()->NeedInput()) << "only the root is on screen";
    const i32 w = MakeWnd(0, 0, 10, 10);
    // The root alone does not claim the input, but one more window on screen does.
    EXPECT_TRUE(Ui()->NeedInput());
    EXPECT_TRUE(Ui()->HideWindow(w));
    EXPECT_TRUE(Ui()->HideWindow(w)) << "not on screen: true";
    EXPECT_FALSE(Ui()->NeedInput());
    // Hiding a window that is already hidden succeeds, while a handle without a window is a
    // failure for both calls.
    EXPECT_FALSE(Ui()->ShowWindow(12345));
    EXPECT_FALSE(Ui()->HideWindow(-1));
    EXPECT_TRUE(Ui()->Init(-1, -1, nullptr, nullptr)) << "a second Init returns at once";
}

TEST_F(UiManagerTest, AnEndlessBaseScriptIsStoppedByTheDataBudget)
{
    CVar* budget = CVar::Find("script_dataInstructions");
    ASSERT_NE(budget, nullptr);
    const std::string old = budget->GetText();
    // The lower limit ends the loop quickly. It has to be set before StartUi, which runs the base
    // script.
    budget->SetText("100000");
    RunUiLua("UI = nil");
    LogCapture capture(LOG_ERROR);
    StartUi("UI = { NUM_EVENTS = 40 }\nwhile true do end");
    budget->SetText(old.c_str());
    EXPECT_TRUE(capture.Contains(LOG_ERROR, "UiManager::Init - error executing script file"));
    EXPECT_TRUE(Ui()->IsInitialised()) << "the UI starts without its script";
    EXPECT_NE(W(UI_HANDLE_ROOT), nullptr);
}

// UI callbacks come from mods too: one that never returns ends at the budget, each frame.
TEST_F(UiManagerTest, EndlessCallbacksAreStoppedByTheDataBudget)
{
    CVar* budget = CVar::Find("script_dataInstructions");
    ASSERT_NE(budget, nullptr);
    const std::string old = budget->GetText();
    // The interface boots with the normal budget, and only the frames below run with the small
    // one.
    ASSERT_TRUE(StartUi("UI = { NUM_EVENTS = 40, N = 0 }\n"
                        "function UI:Update()\n"
                        "  self.N = self.N + 1\n"
                        "  pcall(function() while true do end end)\n"
                        "  LOG[#LOG + 1] = 'past'\n"
                        "end"));
    budget->SetText("100000");
    // Whatever came before is out of the UI's report windows.
    for (u32 i = 0, n = 2 * ScriptUiFrameBudget::GetReportWindowFrames(); i < n; ++i)
        Timer::Tick();
    // All five frames fall into one report window, so only the first may log its error.
    LogCapture capture(LOG_ERROR);
    for (int frame = 0; frame < 5; ++frame)
        Frame();
    // N is raised before the endless loop, so it counts the starts of Update, including those that
    // were cut off.
    EXPECT_EQ(UiEval("UI.N"), "5") << "each frame runs and is stopped";
    budget->SetText(old.c_str());
    int updateErrors = 0;
    for (const LogCapture::Line& line : capture.Lines())
        updateErrors += line.text.find("UiManager::Update - script error") != std::string::npos;
    EXPECT_EQ(updateErrors, 1) << "logged for the first frame, not for every frame";
    // The entry 'past' comes after the pcall. An empty log proves that the budget error was not
    // swallowed there but ended the whole callback.
    EXPECT_EQ(Log(), "") << "a script cannot catch its way past the budget";
}

// A UI script that takes all the memory it can: its budget stops it inside the script
// heap's cap, and with the heap full for real (a scope without a memory budget, the
// collector stopped) the UI's calls fail with errors, never a panic, and the manager and
// the script server shut down.
TEST_F(UiManagerTest, AGreedyUiScriptLeavesTheHeapsReserveAndAFullHeapNoPanic)
{
    // Keep is a global, so the collector cannot free the strings while the loop runs, and usage
    // grows until the memory budget stops the script.
    ASSERT_TRUE(StartUi("UI = { NUM_EVENTS = 40 }\n"
                        "function UI:Update()\n"
                        "  Keep = Keep or {}\n"
                        "  while true do Keep[#Keep + 1] = string.rep('k', 1000) .. #Keep end\n"
                        "end"));
    {
        LogCapture capture(LOG_ERROR);
        Frame();
        EXPECT_TRUE(capture.Contains(LOG_ERROR, "bytes of script memory (script_dataMemory)"));
    }
    // Keep still holds its strings here, so this measures the heap at its fullest under the
    // budget: the reserve has to be untouched.
    EXPECT_LE(ScriptServer::Get()->GetMemoryUsage(), SCRIPT_HEAP_BUDGET - SCRIPT_HEAP_RESERVE);
    // Frees the strings so that the next step starts with room. Setting Chain to false creates the
    // global now, so that storing to it on a nearly full heap needs no new slot in the globals
    // table.
    ASSERT_TRUE(RunUiLua("Keep = nil collectgarbage() Chain = false"));
    {
        ScriptBudget unbounded = ScriptBudget::FromSettings();
        // Only the memory limit is lifted; the other limits keep their values from the settings.
        unbounded.memoryBytes = SCRIPT_NO_MEMORY_BUDGET;
        ScriptBudgetScope fill(*ScriptServer::Get(), "fill", unbounded, ScriptBudgetKind::EngineCall);
        lua_gc(ScriptServer::Get()->GetState(), LUA_GCSTOP, 0); // scripts cannot stop it
        // Each new table holds the one before it, so the whole chain stays reachable. The small
        // tables use up the heap almost to the last byte, and the pcall catches the final memory
        // error, so the chunk itself succeeds and leaves the heap full.
        ASSERT_TRUE(RunUiLua("pcall(function() while true do Chain = { Chain } end end)"));
    }
    {
        // Nothing is asserted about these calls, as any of them may fail without memory. What
        // counts is that they return and the process goes on.
        LogCapture capture(LOG_ERROR);
        Frame();
        Frame();
        Ui()->CreateUiObj("Wnd", false, -1);
        Frame();
    }
    // The manager and the script server shut down on the full heap, and start again.
    UiManager::Destroy();
    ScriptServer::Get()->Shutdown();
    // A fresh script state knows neither the natives nor the interface classes, so both are
    // registered before StartUi runs a script that may use them.
    ASSERT_TRUE(ScriptServer::Get()->Initialize());
    RegisterGlobalScriptNatives();
    ASSERT_TRUE(UiManager::RegisterScriptClasses());
    ASSERT_TRUE(StartUi("UI = { NUM_EVENTS = 40 }"));
    Frame();
    // Creating a global shows that the new heap can allocate again.
    EXPECT_TRUE(RunUiLua("Alive = true"));
}

// Sounds the shutdown scripts make still go with the manager (no leak under the sanitizer).
TEST_F(UiManagerTest, GlobalSoundsMadeWhileShuttingDownGoWithTheManager)
{
    // One sound is made by the base script's Shutdown and the other by a window's, so both ways of
    // adding sounds during the shutdown are covered.
    ASSERT_TRUE(StartUi("UI = {}\nUIM = SystemGetGlobalObject('UiManager')\n"
                        "function UI:Shutdown() UIM:PlayGlobalSound('late', false, true) end"));
    MakeWnd(0, 0, 10, 10, 0, "{ F_Shutdown = function() UIM:CreateGlobalSound('later') end }");
    Ui()->Shutdown();
    EXPECT_EQ(Ui()->GetGlobalSound("late"), nullptr);
    EXPECT_EQ(Ui()->GetGlobalSound("later"), nullptr);
    // Drops the script's reference to the manager object.
    RunUiLua("UIM = nil");
}

// A script that promises so (UI.needInputFollowsWindows) is asked for NeedInput again only
// after a window came onto or left the screen, a script ran or it said its answer changed;
// in between its last answer stands. Every step below changes the answer from false to
// true inside a frame's update, as the game's scripts do.
const char* const NEED_INPUT_BASE = R"(
UI = { NUM_EVENTS = 40, want = false, asked = 0 }
UIM = SystemGetGlobalObject("UiManager")
function UI:NeedInput() UI.asked = UI.asked + 1 return UI.want end
UI.needInputFollowsWindows = UI.NeedInput
function UI:Update() if UI.step then local step = UI.step UI.step = nil step() end end
)";

// UI[name] read through the library, without running a chunk (which would count as a
// script run).
double UiField(const char* name)
{
    lua_State* L = ScriptServer::Get()->GetState();
    // UI has to be a table here, because lua_getfield on nil would raise an error outside any
    // protected call.
    lua_getglobal(L, "UI");
    lua_getfield(L, -1, name);
    // Booleans become 0 or 1, so the same helper reads both want and asked.
    const double value = lua_isboolean(L, -1) ? double(lua_toboolean(L, -1)) : lua_tonumber(L, -1);
    // Removes the UI table and the field, which leaves the stack as it was on entry.
    lua_pop(L, 2);
    return value;
}

TEST_F(UiManagerTest, NeedInputIsAskedAgainOnlyAfterWhatCanChangeItsAnswer)
{
    ASSERT_TRUE(StartUi(NEED_INPUT_BASE));
    struct Row {
        const char* change;
        const char* step;  // run inside the next frame's update
        bool scriptRun;    // the change is a chunk run outside the frame instead
        bool askedAgain;
    };
    // The first row is the counterpart to the others: the answer changes but nothing announces it,
    // so the old false must stand. The other rows set the same state and differ only in what makes
    // the manager ask again.
    const Row rows[] = {
        {"the script's own state, not announced", "UI.want = true", false, false},
        {"announced by the script", "UI.want = true UIM:NeedInputChanged()", false, true},
        {"a window shown", "UI.want = true UIM:ShowWindow(HIDDEN)", false, true},
        {"a window hidden", "UI.want = true UIM:HideWindow(SHOWN)", false, true},
        {"a shown window removed", "UI.want = true UIM:RemoveUiObj(SHOWN)", false, true},
        {"a script run", "", true, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.change);
        // Made anew for each row, because the steps hide or remove them.
        const i32 shown = MakeWnd(0, 0, 10, 10);
        const i32 hidden = MakeWnd(0, 0, 10, 10);
        ASSERT_TRUE(Ui()->HideWindow(hidden));
        // This chunk is itself a script run, so the next NeedInput asks again and takes the new
        // false as its standing answer. The step is only stored here; UI:Update runs it once in
        // the next frame.
        ASSERT_TRUE(RunUiLua("UI.want = false UI.step = function() " + std::string(r.step) +
                             " end SHOWN = " + std::to_string(shown) + " HIDDEN = " + std::to_string(hidden)));
        EXPECT_FALSE(Ui()->NeedInput());
        // Read after that first question, so it is the base for the counts below.
        const double asked = UiField("asked");
        EXPECT_FALSE(Ui()->NeedInput());
        EXPECT_EQ(UiField("asked"), asked) << "the answer stands";

        Frame();
        // The step of this row is empty. The chunk outside the frame both changes the state and
        // counts as the script run.
        if (r.scriptRun)
            ASSERT_TRUE(RunUiLua("UI.want = true"));
        // Without this check, a step that never ran would look just like an answer that was
        // rightly kept.
        ASSERT_EQ(UiField("want"), 1.0) << "the step ran";
        EXPECT_EQ(Ui()->NeedInput(), r.askedAgain);
        // One more question is expected where the change counts, and none where it does not.
        EXPECT_EQ(UiField("asked"), asked + (r.askedAgain ? 1 : 0));
        EXPECT_EQ(Ui()->NeedInput(), r.askedAgain);
        EXPECT_EQ(UiField("asked"), asked + (r.askedAgain ? 1 : 0)) << "the new answer stands too";
    }

    // Without the promise, or when the answer is an error, the script is asked every time.
    ASSERT_TRUE(RunUiLua("UI.needInputFollowsWindows = nil UI.want = false"));
    double asked = UiField("asked");
    for (int i = 1; i <= 3; ++i) {
        EXPECT_FALSE(Ui()->NeedInput());
        EXPECT_EQ(UiField("asked"), asked + i);
    }
    // The promise is renewed for the failing function. Otherwise the repeated questions could be
    // explained by the missing promise and not by the error.
    ASSERT_TRUE(RunUiLua("function UI:NeedInput() error('no answer') end UI.needInputFollowsWindows = UI.NeedInput"));
    LogCapture capture(LOG_ERROR);
    for (int i = 0; i < 2; ++i) {
        // Clearing in each round means that the second error has to be a new one, which proves
        // that the script was asked again.
        capture.Clear();
        EXPECT_TRUE(Ui()->NeedInput()) << "a failing script leaves the input to the interface";
        EXPECT_TRUE(capture.Contains(LOG_ERROR, "no answer"));
    }
}

// The shipped base script promises only for its own UI:NeedInput. A mod that replaces it
// with one reading the mod's own state is asked every frame, and sees its answer followed;
// a mod that promises for its own function is asked only after what can change it.
TEST_F(UiManagerTest, AModsOwnNeedInputIsAskedEveryFrameUnlessItPromises)
{
    // Without the environment variable the path is relative, so the test then has to run from the
    // directory that contains tests/data.
    const char* testData = std::getenv("ZEL_TEST_DATA");
    const std::string base =
        ReadFile(std::string(testData ? testData : "tests/data") + "/../../data/gamedata/UI/Scripts/UiBase.lua");
    ASSERT_FALSE(base.empty());
    ASSERT_TRUE(StartUi(base));
    EXPECT_FALSE(Ui()->NeedInput()) << "no menu open";
    // Only the function is replaced. The promise still names the shipped one, so it no longer
    // matches UI.NeedInput and does not hold for the new function.
    ASSERT_TRUE(RunUiLua("UI.want = false UI.asked = 0\n"
                         "function UI:NeedInput() UI.asked = UI.asked + 1 return UI.want end\n"
                         "function UI:Update() if UI.step then local step = UI.step UI.step = nil step() end end"));
    EXPECT_FALSE(Ui()->NeedInput());
    ASSERT_TRUE(RunUiLua("UI.step = function() UI.want = true end"));
    // Asked after the chunk, so that no script run is left to explain the change seen after the
    // frame.
    EXPECT_FALSE(Ui()->NeedInput());
    Frame();
    EXPECT_TRUE(Ui()->NeedInput()) << "the mod's own state, changed inside a frame";
    const double asked = UiField("asked");
    EXPECT_TRUE(Ui()->NeedInput());
    EXPECT_EQ(UiField("asked"), asked + 1) << "asked every time";

    // The change takes two frames: the first sets want to false and stores a second step, and the
    // next one announces it. Update clears UI.step before it calls the step, so the one stored
    // during the call survives.
    ASSERT_TRUE(RunUiLua("UI.needInputFollowsWindows = UI.NeedInput UIM = SystemGetGlobalObject('UiManager')\n"
                         "UI.step = function() UI.want = false UI.step = function() UIM:NeedInputChanged() end end"));
    EXPECT_TRUE(Ui()->NeedInput());
    Frame();
    // By now want is already false, and the true seen here is the kept answer.
    EXPECT_TRUE(Ui()->NeedInput()) << "the promised answer stands until it is said to change";
    Frame();
    EXPECT_FALSE(Ui()->NeedInput());
}

TEST_F(UiManagerTest, BaseScriptCountsAndTheRootTable)
{
    ASSERT_TRUE(StartUi("UI = { NUM_EVENTS = 48, NUM_OBJ_IDS = 7 }"));
    EXPECT_EQ(Ui()->GetEvents()->GetEventCount(), 48);
    EXPECT_EQ(Ui()->GetObjects()->GetReservedCount(), 7);
    // Seven reserved handles are 0 to 6, so the first free one handed out is 7.
    EXPECT_EQ(Ui()->CreateUiObj("Wnd", true, -1), 7);
    // The base script defines no UI.Root, so this table was filled in during the boot.
    EXPECT_EQ(UiEval("UI.Root.def.className"), "Wnd");
    EXPECT_TRUE(W(UI_HANDLE_ROOT)->GetScriptTable().IsValid());
    // A second Init on a running manager returns at once, so the new counts would not be read
    // without this.
    UiManager::Destroy();
    ASSERT_TRUE(StartUi("UI = { NUM_EVENTS = -5, NUM_OBJ_IDS = 1e9 }"));
    EXPECT_EQ(Ui()->GetEvents()->GetEventCount(), 28) << "raised to the program's events";
    EXPECT_EQ(Ui()->GetObjects()->GetReservedCount(), 1024) << "capped at the table";
}

TEST_F(UiManagerTest, ObjectsFromScriptTables)
{
    // Handle 6 is the last of the seven reserved ones, so a script table may claim it by number.
    ASSERT_TRUE(StartUi("UI = { NUM_OBJ_IDS = 7 }\n"
                        "Menu = { Main = { def = { className = 'Wnd', uiHandle = 6 } }, Bad = { def = { className = 'Nope' } },"
                        "         NoDef = {} }"));
    EXPECT_EQ(Ui()->CreateUiObjFromScript("Menu.Main"), 6);
    EXPECT_TRUE(W(6)->GetScriptTable().IsValid());
    LogCapture capture(LOG_ERROR);
    // Each call fails at a later stage than the one before: no name, no such table, no def, an
    // unknown class and finally a handle in use. All of them return -1.
    EXPECT_EQ(Ui()->CreateUiObjFromScript(""), -1);
    EXPECT_EQ(Ui()->CreateUiObjFromScript("Menu.Missing"), -1);
    EXPECT_EQ(Ui()->CreateUiObjFromScript("Menu.NoDef"), -1);
    EXPECT_EQ(Ui()->CreateUiObjFromScript("Menu.Bad"), -1);
    EXPECT_EQ(Ui()->CreateUiObjFromScript("Menu.Main"), -1) << "handle 6 is taken";
    EXPECT_TRUE(capture.Contains(LOG_ERROR, "UiManager::CreateUiObjFromScript - empty table name"));
    EXPECT_TRUE(capture.Contains(LOG_ERROR, "cannot find \"def\" subtable in table \"Menu.NoDef\""));
    // Bad gives no uiHandle, and the message shows it as -1, the value that asks for a free
    // handle.
    EXPECT_TRUE(capture.Contains(LOG_ERROR, "cannot create UiObj from file (className: Nope, uiHandle: -1)"));
}

TEST_F(UiManagerTest, ScriptMethods)
{
    ASSERT_TRUE(StartUi("UI = {}\nUIM = SystemGetGlobalObject('UiManager')"));
    struct Case {
        const char* expression;
        const char* result;
    };
    // Channel values keep their low byte and are not clamped: alpha 384 is 0x180, which leaves
    // 0x80 or 128, and blue 0x1FF leaves 0xFF, giving 0x112233FF or 287454207. HasBitFlag needs
    // one common bit, not all of them: 6 and 3 share bit 2, while 4 and 3 share none. SetBitFlag
    // returns a signed 32-bit number, so 0x80000001 reads as -2147483647, whereas MakeArgb gives
    // its colour unsigned.
    const Case cases[] = {
        {"UIM:MakeArgb(511, 16, 32, 48)", "4279246896"}, // 0xFF102030
        {"UIM:GetAlpha(UIM:SetAlpha(0x11223344, 384))", "128"},
        {"UIM:SetAlpha(0x11223344, 384) % 0x1000000", "2241348"}, // 0x223344 kept
        {"UIM:GetAlpha(0xC8000000)", "200"},
        {"UIM:GetRed(0x11223344)", "34"},
        {"UIM:SetBlue(0x11223344, 0x1FF)", "287454207"},
        {"UIM:HasBitFlag(6, 3)", "true"},
        {"UIM:HasBitFlag(4, 3)", "false"},
        {"UIM:ResetBitFlag(7, 2)", "5"},
        {"UIM:SetBitFlag(1, 0x80000000)", "-2147483647"},
        {"UIM:GetUiObjByHandle(12345)", "nil"},
        {"UIM:GetStringByName('menu_title')", "menu_title_MISSING"},
        {"UIM:GetPrototypeByName('x')", "-1"},
        {"UIM:GetColorByName('x')", "0"},
        {"UIM:IsResourceHandleValid(1)", "false"},
        {"UIM:GetResourceByHandle(1)", "nil"},
        {"UIM:GetKeyboardFocus()", "-1"},
        {"UIM:IsInShutdown()", "false"},
        {"UIM:GetDefaultCursorName()", "nil"},
        {"UIM:CreateGlobalSound('')", "nil"},
        {"UIM:GetGlobalSound('a')", "nil"},
        {"UIM:CreateGlobalSound('a'):GetSoundName()", "a"},
        {"UIM:CreateGlobalSound('a') == UIM:GetGlobalSound('a')", "true"},
        {"UIM:GetGlobalSound('a'):GetSound()", "-1"},
        {"UIM:PlayGlobalSound('a', true, false) or UIM:GetGlobalSound('a'):IsLooped()", "true"},
        {"SystemGetGlobalObject('UiDrawer'):GetTextureHandleForUiRenderPass()", "-1"},
        {"select('#', UIM.MakeArgb(nil, 1, 2, 3, 4))", "0"},
        {"select('#', UIM.GetMouseX(nil))", "0"},
    };
    // The order of the cases matters, as they share one manager: sound 'a' has to be looked up as
    // missing before a later case creates it.
    for (const Case& c : cases)
        EXPECT_EQ(UiEval(c.expression), c.result) << c.expression;

    // A nil self yields no results and no error, as the last two cases show, but a self of the
    // wrong type is an error.
    EXPECT_NE(UiEval("UIM.MakeArgb({}, 1, 2, 3, 4)").find("<error"), std::string::npos) << "a table as self";
    EXPECT_NE(UiEval("UIM.GetMouseX(UIM:GetUiObjByHandle(0))").find("UiManager object type expected"),
              std::string::npos)
        << "an object of another class";

    // UiEval returns text, so the handle can be pasted straight into the next expressions.
    const std::string h = UiEval("UIM:CreateUiObj('Wnd', true, -1)");
    EXPECT_EQ(UiEval("UIM:GetUiObjByHandle(" + h + "):GetUiHandle()"), h);
    EXPECT_EQ(UiEval("UIM:GetUiObjByHandle(" + h + "):GetClassName()"), "Wnd");
    ASSERT_TRUE(RunUiLua("UIM:RemoveUiObj(" + h + ")"));
    // Lookup by handle fails as soon as the object is marked, with no frame in between.
    EXPECT_EQ(UiEval("UIM:GetUiObjByHandle(" + h + ")"), "nil") << "removed, before the purge";
    EXPECT_EQ(UiEval("UIM:ShowWindow(" + h + ")"), "false");
    EXPECT_EQ(UiEval("UIM:CreateUiObj('Nope', true, -1)"), "-1");
    // An unknown class name is an ordinary failure that returns -1, but nil in its place is a Lua
    // argument error. The class name is counted as #1, without the self of the colon call.
    EXPECT_NE(UiEval("UIM:CreateUiObj(nil, true, -1)").find("bad argument #1 to 'CreateUiObj'"), std::string::npos);
}

} // namespace
} // namespace zel::test

namespace zel::test {
namespace {
TEST_F(UiManagerTest, ArgumentErrorsLeaveTheStackAsItWas)
{
    ASSERT_TRUE(StartUi("UI = {}\nUIM = SystemGetGlobalObject('UiManager')"));
    lua_State* L = ScriptServer::Get()->GetState();
    // The calls pass a vector or a string where another type is expected, at different positions
    // in the argument list.
    for (const char* code : {"UIM:UpdateInternal(Vec3(1,2,3), 30)", "UIM:UpdateInternal('x')", "UIM:GetUiStateQ(Vec3(1,2,3))", "UIM:ShowWindow(Vec3(1,2,3))"}) {
        const int top = lua_gettop(L);
        // The result is ignored, because only the balance of the stack is under test. A value left
        // behind by one call would add up over many failing calls.
        ScriptServer::Get()->RunString(code, "probe");
        EXPECT_EQ(lua_gettop(L), top) << code;
    }
}
}
}
