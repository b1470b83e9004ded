// Logic entities wired as a level wires them: actions in, output events out, their order
// recorded by a script journal.
#include <string>

#include "game/entities/ActionEvent.h"
#include "game/entities/RelationshipTable.h"
#include "game/level/LogicEntities.h"
#include "kernel/CVar.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/Timer.h"
#include "kernel/XmlFile.h"
#include "level/LevelTestUtil.h"
#include "script/ScriptFrameBudget.h"
#include "script/ScriptServer.h"

namespace zel::ai::test {
namespace {

// These tests send actions to logic entities and compare what their output events fired. Note
// wires an output to a script entity that appends a letter to a global string, Send runs an action
// and delivers what it queued, and Journal reads the string and empties it, so the letters give
// both the count and the order of firings. The second fixture instead loads a small level from XML
// and checks that script texts share one instruction pool per frame. The two console variables
// here are targets for the console command test.
CVar level_test_a("level_test_a", CVAR_INT, "0");
CVar level_test_b("level_test_b", CVAR_STRING, "");

class Logic : public LevelTest {
protected:
    // The base set-up comes first because it provides the container. The evaluating entity must be
    // named "journal", since Note's wired actions find their target by that name.
    void SetUp() override
    {
        LevelTest::SetUp();
        ASSERT_TRUE(RunLua("journal = ''"));
        journal = Make<LogicEvalScript>("LogicEvalScript", "journal");
    }
    // Wires an output event to append the text to the script's journal.
    void Note(ActionList& list, const char* text)
    {
        // The text ends up between single quotes in a Lua chunk, so it must hold no quote or
        // backslash.
        WireAction(list, "journal", "Eval", (std::string("journal = journal .. '") + text + "'").c_str());
    }
    // Sends an action and delivers what it fired.
    void Send(BaseEntity* e, const char* action, const char* params = nullptr)
    {
        // The action must be accepted even where it is expected to change nothing, as with a
        // Trigger sent to a disabled relay.
        EXPECT_TRUE(Act(e, action, params));
        // A step of zero time delivers the undelayed actions without a game frame, so no entity
        // update runs in between.
        ActionEventManager::Get()->Update(0.0f);
    }
    // Reading empties the string, so each call returns only what fired since the last one. Some
    // tests call it just to drop letters they do not check.
    std::string Journal()
    {
        const std::string j = LuaString("journal");
        RunLua("journal = ''");
        return j;
    }

    LogicEvalScript* journal = nullptr;
};

TEST_F(Logic, CounterReachesItsLimitsOnTheEdge)
{
    LogicCounter* c = Make<LogicCounter>("LogicCounter", "laps");
    Note(c->m_onChangedValue, "C");
    Note(c->m_onReachedMaxValue, "M");
    Note(c->m_onReachedMinValue, "m");
    struct Step {
        const char* action;
        const char* param;
        float value;
        const char* fired;
    };
    // The limits here are the counter's defaults, 1 and -1. Arriving at a limit fires its event
    // before the change event ("MC"); pushing on while already there fires "C" alone. From 1,
    // multiplying by -2 gives -2, which is held at -1 and fires "mC"; setting -5 afterwards stays
    // at -1 and fires only "C".
    const Step steps[] = {
        {"Add", "0.5", 0.5f, "C"},      {"Add", "0.5", 1.0f, "MC"},      {"Add", "0.5", 1.0f, "C"},
        {"Substract", "0.5", 0.5f, "C"}, {"Add", "0.5", 1.0f, "MC"},     {"Multiply", "-2", -1.0f, "mC"},
        {"SetCurValue", "-5", -1.0f, "C"}, {"SetCurValue", "0", 0.0f, "C"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.action) + " " + s.param);
        Send(c, s.action, s.param);
        EXPECT_FLOAT_EQ(c->m_curValue, s.value);
        EXPECT_EQ(Journal(), s.fired);
    }
    Send(c, "SetCurValue", "1");
    EXPECT_TRUE(c->m_reachedMax);
    Journal();
    // Raising the maximum above the current value clears the reached flag, and the change event
    // fires although the value is still 1.
    Send(c, "SetMaxValue", "5");
    EXPECT_FALSE(c->m_reachedMax);
    EXPECT_FLOAT_EQ(c->m_curValue, 1.0f);
    EXPECT_EQ(Journal(), "C");
    LogCapture log;
    // Dividing by zero logs an error and keeps the value, but the change event still fires.
    Send(c, "Divide", "0");
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Design error: divide by zero in LogicCounter 'laps'"));
    EXPECT_FLOAT_EQ(c->m_curValue, 1.0f);
    EXPECT_EQ(Journal(), "C");
    Send(c, "Divide", "4");
    EXPECT_FLOAT_EQ(c->m_curValue, 0.25f);
}

TEST_F(Logic, TimerFiresAtOnceThenEveryPeriod)
{
    LogicTimer* t = Make<LogicTimer>("LogicTimer", "clock");
    t->m_timeout = 2.0f;
    Note(t->m_onTimer, "T");
    // Each firing appends one letter, so the journal's length is the number of firings. Frame
    // delivers actions before the entities update, so without the extra delivery a firing would be
    // counted one frame late.
    auto fires = [&](int frames) {
        int n = 0;
        for (int i = 0; i < frames; ++i) {
            Frame(1);
            ActionEventManager::Get()->Update(0.0f); // what the frame's updates fired
            n += int(Journal().size());
        }
        return n;
    };
    // At 60 frames a second, 2 s is 120 frames. The windows end at frames 2, 117, 123, 237 and
    // 243, which leaves a few frames of slack around 120 and 240 for rounding in the summed time.
    EXPECT_EQ(fires(2), 1);     // at the first update
    EXPECT_EQ(fires(115), 0);   // not before 2 s
    EXPECT_EQ(fires(6), 1);     // at 2 s
    EXPECT_EQ(fires(114), 0);
    EXPECT_EQ(fires(6), 1);     // at 4 s
    Send(t, "Disable");
    EXPECT_FALSE(t->HasFlags(ENTITY_UPDATING));
    EXPECT_EQ(fires(300), 0);
    // Enable starts a full new period instead of firing at the next update: nothing in 115 frames,
    // then one firing by frame 123.
    Send(t, "Enable");
    EXPECT_EQ(fires(115), 0);
    EXPECT_EQ(fires(8), 1);     // 2 s after Enable
    Send(t, "ForceFire");
    EXPECT_EQ(Journal(), "T");
    Send(t, "SetTimeout", "0");
    EXPECT_EQ(fires(5), 5);     // every frame
    Send(t, "Toggle");
    EXPECT_EQ(fires(5), 0);
}

TEST_F(Logic, MapLoadFiresOnceAndGoes)
{
    LogicMapLoad* m = Make<LogicMapLoad>("LogicMapLoad", "on_load");
    Note(m->m_onLoad, "L");
    // The extra frames give the entity time to fire again if it were still there, and let a later
    // frame deliver the action its update queued.
    Frame(5);
    EXPECT_EQ(Journal(), "L");
    EXPECT_EQ(container->FindEntityByName("on_load"), nullptr);
}

TEST_F(Logic, RelayAndBranch)
{
    LogicRelay* r = Make<LogicRelay>("LogicRelay", "relay");
    Note(r->m_onTrigger, "R");
    Send(r, "Disable");
    // A Trigger sent while the relay is disabled is dropped, not kept: after Toggle only the two
    // new ones show up.
    Send(r, "Trigger");
    EXPECT_EQ(Journal(), "");
    Send(r, "Toggle");
    Send(r, "Trigger");
    Send(r, "Trigger");
    EXPECT_EQ(Journal(), "RR");
    r->m_removeOnFire = true;
    // Both Triggers arrive before a frame purges the relay, so the pointer is still valid, yet
    // only the first fires. After the next Frame the pointer must not be used.
    Send(r, "Trigger");
    Send(r, "Trigger");
    EXPECT_EQ(Journal(), "R");
    Frame(1);
    EXPECT_EQ(container->FindEntityByName("relay"), nullptr);

    LogicBranch* b = Make<LogicBranch>("LogicBranch", "branch");
    Note(b->m_onTrue, "1");
    Note(b->m_onFalse, "0");
    // Only the actions with Test in their name fire. SetValueTest 0 gives "0" and ToggleTest turns
    // the value to 1 and gives "1"; SetValue 0 and Toggle bring it back to 1 silently, and Test
    // gives the last "1".
    Send(b, "SetValueTest", "0");
    Send(b, "ToggleTest");
    Send(b, "SetValue", "0");
    Send(b, "Toggle");
    Send(b, "Test");
    EXPECT_EQ(Journal(), "011");
}

TEST_F(Logic, RelationshipChangesOneEntryOnly)
{
    RelationshipTable* table = RelationshipTable::Get();
    ASSERT_NE(table, nullptr);
    LogicChangeRelationship* r = Make<LogicChangeRelationship>("LogicChangeRelationship", "war");
    r->m_group1 = 3;
    r->m_group2 = 5;
    // The table has a direction: the entry from 3 to 5 changes while the one from 5 to 3 must keep
    // its old value. The stored numbers are 2 for enemies, 0 for friends and 1 for neutral.
    const int before = table->Get(5, 3);
    Send(r, "SetEnemies");
    EXPECT_EQ(table->Get(3, 5), 2);
    EXPECT_EQ(table->Get(5, 3), before);
    Send(r, "SetFriends");
    EXPECT_EQ(table->Get(3, 5), 0);
    Send(r, "SetNeutral");
    EXPECT_EQ(table->Get(3, 5), 1);
    // A group of -1 counts as not set, so the action logs an error and the entry keeps the 1 that
    // SetNeutral left.
    r->m_group1 = -1;
    LogCapture log;
    Send(r, "SetEnemies");
    EXPECT_TRUE(log.Contains(LOG_ERROR, "LogicChangeRelationship: one of group is not specified. Group1: -1, group2: 5"));
    EXPECT_EQ(table->Get(3, 5), 1);
}

TEST_F(Logic, HudMessageReachesTheUserInterfaceWhenThereIsOne)
{
    LogicHudMessage* h = Make<LogicHudMessage>("LogicHudMessage", "hello");
    h->m_message = "Drive three laps";
    h->m_timeToShow = 3.0f;
    // The first two messages find no UI table, then a table without the function, and must pass
    // quietly. The text is appended to a string, so a late or repeated call would show, and the
    // self test proves a method call.
    ASSERT_TRUE(RunLua("UI = nil"));
    Send(h, "ShowMessage");
    ASSERT_TRUE(RunLua("UI = {} shown = ''"));
    Send(h, "ShowMessage");
    ASSERT_TRUE(RunLua("function UI:ShowInfoText(text, seconds) shown = shown .. tostring(self == UI) .. '|' .. text .. '|' .. seconds end"));
    Send(h, "ShowMessage");
    EXPECT_EQ(LuaString("shown"), "true|Drive three laps|3");
    RunLua("UI = nil");
}

TEST_F(Logic, ConsoleCommandsRunAsDataTextAndLeaveTheBufferAlone)
{
    if (!ConCmdSystem::FindCommand("set"))
        ConCmdSystem::RegisterBuiltins();
    LogicConsoleCommand* c = Make<LogicConsoleCommand>("LogicConsoleCommand", "console");
    ConCmdSystem::ClearBuffer();
    // This command waits in the shared buffer while the entity runs its own text. The variable it
    // would create must still be missing afterwards, and the buffer must not be empty.
    ConCmdSystem::AppendText("set level_test_waiting 1\n");
    LogCapture log;
    // The semicolon between the commands splits them, but the one inside the quotes belongs to the
    // value.
    Send(c, "ExecCommand", "set level_test_a 1; set level_test_b \"2;3\"");
    EXPECT_EQ(level_test_a.GetInt(), 1);
    EXPECT_STREQ(level_test_b.GetText(), "2;3");
    EXPECT_TRUE(log.Contains(LOG_INFO, "LogicConsoleCommand 'console': set level_test_a 1"));
    EXPECT_EQ(CVar::Find("level_test_waiting"), nullptr);
    EXPECT_GT(ConCmdSystem::GetBufferLength(), 0u);
    Send(c, "ExecCommand", "exec /etc/passwd");
    EXPECT_TRUE(log.Contains(LOG_ERROR, "exec: refused '/etc/passwd.cfg'"));
    // The waiting command is dropped so that it cannot run later.
    ConCmdSystem::ClearBuffer();
}

TEST_F(Logic, EvalScriptLogsErrorsAndEndsEndlessLoops)
{
    LogicEvalScript* e = Make<LogicEvalScript>("LogicEvalScript", "eval");
    LogCapture log;
    Send(e, "Eval", "evaluated = 1 + 1");
    EXPECT_EQ(LuaNumber("evaluated"), 2.0f);
    Send(e, "Eval", "this is not lua");
    EXPECT_TRUE(log.Contains(LOG_ERROR, "LogicEvalScript (eval): "));
    CVar* budget = CVar::Find("script_dataInstructions");
    ASSERT_NE(budget, nullptr);
    const int saved = budget->GetInt();
    // A small limit ends the endless loop quickly; the old value is put back before the result is
    // checked.
    budget->SetInt(200000);
    // The syntax error logged the same prefix, so the old lines must go or the next check would
    // match them.
    log.Clear();
    Send(e, "Eval", "while true do end");
    budget->SetInt(saved);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "LogicEvalScript (eval): "));
    // The server still runs scripts afterwards.
    Send(e, "Eval", "evaluated = 3");
    EXPECT_EQ(LuaNumber("evaluated"), 3.0f);
}

TEST_F(Logic, ScriptRunCallsTheMission)
{
    LogicScriptRun* s = Make<LogicScriptRun>("LogicScriptRun", "run");
    Send(s, "RunScript", "OnBridgeDown");
    // An empty function name never reaches the mission, so only one call is recorded.
    Send(s, "RunScript", "");
    ASSERT_EQ(hooks.missionCalls.size(), 1u);
    EXPECT_EQ(hooks.missionCalls[0], "OnBridgeDown");
}


// A level whose start fires 100 endless "Eval" actions: each passes its own budget, and
// all of them together stay within the frame's pool; the rest of the frame's texts are
// dropped with one ERROR, and the next frame's texts run again.
class LevelScriptPool : public LevelTest {
protected:
    void SetUp() override
    {
        LevelTest::SetUp();
        Timer::Tick(); // a frame of its own, whatever ran before
        perCall = CVar::Find("script_dataInstructions");
        pool = CVar::Find("script_frameInstructions");
        ASSERT_TRUE(perCall && pool);
        savedPerCall = perCall->GetInt();
        savedPool = pool->GetInt();
        perCall->SetInt(200000);
        pool->SetInt(2000000);
    }
    void TearDown() override
    {
        perCall->SetInt(savedPerCall);
        pool->SetInt(savedPool);
        // The next frame starts with an unspent pool, so what this test used does not count
        // against a later one.
        Timer::Tick();
        LevelTest::TearDown();
    }
    CVar* perCall = nullptr;
    CVar* pool = nullptr;
    int savedPerCall = 0;
    int savedPool = 0;
};

TEST_F(LevelScriptPool, EndlessEvalsAtLevelStartShareTheFramesPool)
{
    std::string xml = "<Scene><EntityContainer>\n"
                      "<Entity Name=\"level_start\" Def=\"LogicMapLoad\" Pos=\"0 0 0\" Rot=\"0 0 0 1\">"
                      "<ActionList Name=\"m_onLoad\">\n";
    for (int i = 0; i < 100; ++i)
        xml += "<FireAction Target=\"endless" + std::to_string(i) + "\" Action=\"Eval\" Params=\"while true do end\"/>\n";
    // Half a second is 30 frames, so this text falls inside the 60-frame loop but long after the
    // frame that used up its pool.
    xml += "<FireAction Target=\"tick\" Action=\"Eval\" Delay=\"0.5\" Params=\"ticked = (ticked or 0) + 1\"/>\n"
           "</ActionList></Entity>\n";
    for (int i = 0; i < 100; ++i)
        xml += "<Entity Name=\"endless" + std::to_string(i) +
               "\" Def=\"LogicEvalScript\" Pos=\"0 0 0\" Rot=\"0 0 0 1\"/>\n";
    xml += "<Entity Name=\"tick\" Def=\"LogicEvalScript\" Pos=\"0 0 0\" Rot=\"0 0 0 1\"/>\n"
           "</EntityContainer></Scene>\n";
    XmlFile doc;
    ASSERT_TRUE(doc.LoadFromMemory(xml.data(), u32(xml.size())));
    XmlFileNode::ConstIterT scene = doc.FindChild("Scene");
    ASSERT_NE(scene, doc.ChildrenEnd());
    XmlFileNode::ConstIterT entities = scene->FindChild("EntityContainer");
    ASSERT_NE(entities, scene->ChildrenEnd());
    ASSERT_TRUE(container->LoadFromXmlNode(*entities));
    ASSERT_TRUE(RunLua("ticked = nil"));

    LogCapture log(LOG_MASK_PROBLEMS);
    u32 refusals = 0, budgetsPassed = 0;
    for (int frame = 0; frame < 60; ++frame) {
        // The pool is counted per timer frame, so the timer must tick before each game frame.
        Timer::Tick();
        Frame(1);
        // The use may pass the pool by up to one hook step, the grain at which instructions are
        // counted.
        EXPECT_LE(ScriptFrameBudget::GetFrameUsed(), 2000000u + u64(SCRIPT_BUDGET_HOOK_STEP)) << "frame " << frame;
    }
    for (const LogCapture::Line& line : log.Lines()) {
        refusals += line.text.find("is not run: this frame's 2000000 script instructions") != std::string::npos;
        budgetsPassed += line.text.find("LogicEvalScript (endless") != std::string::npos;
    }
    EXPECT_EQ(budgetsPassed, 10u) << "ten texts of 200,000 fill the pool of 2,000,000";
    EXPECT_EQ(refusals, 1u) << "one ERROR for the frame that dropped the other 90";
    EXPECT_EQ(LuaNumber("ticked"), 1.0f) << "a later frame's text runs";
}

} // namespace
} // namespace zel::ai::test
