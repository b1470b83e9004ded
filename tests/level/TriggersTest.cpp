// Event triggers loaded from "triggers.lua" fixtures through the game logic's
// LoadTriggers: subscriptions, firing, the script calls, timers and the mended faults.
#include <string>
#include <vector>

#include "game/entities/GameClasses.h"
#include "game/level/Touchable.h"
#include "game/level/Trigger.h"
#include "game/logic/GameLogic.h"
#include "level/LevelTestUtil.h"
#include "script/ScriptServer.h"

namespace zel::ai::test {
namespace {

// The script side: OnFire appends "id/name/event;" to the global text "log".
const char* const TRIGGER_FUNCTIONS = R"(
log = ""
count = 0
function OnFire(t)
    count = count + 1
    log = log .. t:GetTriggeredId() .. "/" .. t:GetEntityName() .. "/" .. t:GetEvent() .. ";"
end
function Boom(t) error("boom") end
)";

class Triggers : public LevelTest {
protected:
    void SetUp() override
    {
        LevelTest::SetUp();
        logic = GameLogic::Create();
        ASSERT_NE(logic, nullptr);
        ASSERT_TRUE(RunLua(TRIGGER_FUNCTIONS));
        ASSERT_TRUE(RunLua("ai = {}"));
        ScriptServer::Get()->Globals().GetDict("ai", ai);
    }
    void TearDown() override
    {
        ai.Release();
        GameLogic::Destroy();
        LevelTest::TearDown();
    }
    bool Load(const std::string& text)
    {
        static int n = 0;
        const std::string path = "levels/trig" + std::to_string(++n) + "/triggers.lua";
        WriteLevelData(path, text);
        return logic->LoadTriggers(path.c_str(), ai);
    }
    Trigger* Find(const char* name)
    {
        BaseEntity* e = container->FindEntityByName(name);
        return e && IsGameClass(e, GameClass::Trigger) ? static_cast<Trigger*>(e) : nullptr;
    }
    Location* MakeGate(const char* name)
    {
        Location* loc = Make<Location>("Location", name);
        EXPECT_TRUE(loc->SetProperty("box_dimensions", "4 4 4"));
        EXPECT_TRUE(loc->PostSpawn());
        EXPECT_TRUE(loc->CreatePhysics());
        return loc;
    }
    void Kill(BaseEntity* victim)
    {
        GameEvent e;
        e.id = EVENT_ENTITY_KILLED;
        e.from = victim->GetId();
        e.to = ENTITY_ID_NONE;
        e.arg1 = e.arg2 = ENTITY_ID_NONE;
        victim->PostEventToSubscribers(e);
    }
    // The frames at which the script was called, over n frames.
    std::vector<int> CallFrames(int frames)
    {
        std::vector<int> at;
        float before = LuaNumber("count");
        for (int i = 1; i <= frames; ++i) {
            Frame(1);
            const float now = LuaNumber("count");
            for (; before < now; before += 1.0f)
                at.push_back(i);
        }
        return at;
    }

    GameLogic* logic = nullptr;
    ScriptDict ai;
};

TEST_F(Triggers, InactiveUntilActivatedThenCalledOncePerEntrant)
{
    Location* gate = MakeGate("gate");
    ASSERT_TRUE(Load(R"(ai.Triggers = { lap = { events = { { id = "EVENT_ENTER_LOCATION", entity_name = "gate" } },
        action = "OnFire" } })"));
    Trigger* t = Find("lap");
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(t->IsActive());
    Dummy* a = MakeBody("a", Vec3(30, 0, 0));
    Dummy* b = MakeBody("b", Vec3(30, 0, 5));
    Dummy* c = MakeBody("c", Vec3(30, 0, -5));
    Frame(2);
    for (Dummy* d : {a, b, c})
        MoveBody(d, Vec3(0, 0, d->GetPosition().z * 0.2f));
    Frame(3);
    EXPECT_EQ(LuaNumber("count"), 0.0f);
    for (Dummy* d : {a, b, c})
        MoveBody(d, Vec3(30, 0, d->GetPosition().z));
    Frame(3);

    ASSERT_TRUE(RunLua("local t = SystemGetGlobalObject('EntityContainer'):FindEntityByName('lap') t:Activate() "
                       "active = t:IsActive()"));
    EXPECT_TRUE(t->IsActive());
    for (Dummy* d : {a, b, c})
        MoveBody(d, Vec3(0, 0, d->GetPosition().z * 0.2f));
    // The three arrive in one physics step; the calls come in the trigger's next update.
    Frame(3);
    EXPECT_EQ(LuaNumber("count"), 3.0f);
    const std::string expected = std::to_string(a->GetId().value) + "/gate/EVENT_ENTER_LOCATION;" +
                                 std::to_string(b->GetId().value) + "/gate/EVENT_ENTER_LOCATION;" +
                                 std::to_string(c->GetId().value) + "/gate/EVENT_ENTER_LOCATION;";
    EXPECT_EQ(LuaString("log"), expected);
    EXPECT_EQ(t->GetTriggeredId(), ENTITY_ID_NONE);
    (void)gate;
}

TEST_F(Triggers, KilledCallsOnceWithoutAnEntityAndLeaveNamesItsEvent)
{
    BaseEntity* victim = Make("LogicCounter", "victim");
    MakeGate("gate");
    ASSERT_TRUE(Load(R"(ai.Triggers = {
        dead = { bActive = true, events = { { id = "EVENT_ENTITY_KILLED", entity_name = "victim" } }, action = "OnFire" },
        out = { bActive = true, events = { { id = "EVENT_LEAVE_LOCATION", entity_name = "gate" } }, action = "OnFire" },
    })"));
    Kill(victim);
    Frame(2);
    EXPECT_EQ(LuaString("log"), "-1/victim/EVENT_ENTITY_KILLED;");
    RunLua("log = ''");
    Dummy* d = MakeBody("walker", Vec3(0, 0, 0));
    Frame(3);
    MoveBody(d, Vec3(30, 0, 0));
    Frame(3);
    EXPECT_EQ(LuaString("log"), std::to_string(d->GetId().value) + "/gate/EVENT_LEAVE_LOCATION;");
}

TEST_F(Triggers, TimersRunEveryPeriodAndAtLeastEveryFifthOfASecond)
{
    LogCapture log;
    ASSERT_TRUE(Load(R"(ai.Triggers = {
        tick = { bActive = true, events = { { id = "EVENT_TIME_PERIOD", timeout = 0.1 } }, action = "OnFire" } })"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Trigger::LoadEvents: Bad event timout '0.10'! Min timeout is 0.2!"));
    Trigger* t = Find("tick");
    ASSERT_NE(t, nullptr);
    EXPECT_FLOAT_EQ(t->GetTimeout(), 0.2f);
    const std::vector<int> at = CallFrames(125);
    ASSERT_GE(at.size(), 9u);
    ASSERT_LE(at.size(), 10u);
    for (size_t i = 1; i < at.size(); ++i)
        EXPECT_NEAR(at[i] - at[i - 1], 12, 1);
    EXPECT_NEAR(at[0], 12, 1);
    EXPECT_TRUE(LuaString("log").find("/tick/EVENT_TIME_PERIOD;") != std::string::npos);
}

TEST_F(Triggers, TriggerOnceFiresOnceAndDeactivates)
{
    ASSERT_TRUE(Load(R"(ai.Triggers = {
        once = { bActive = true, bTriggerOnce = true, events = { { id = "EVENT_TIME_PERIOD", timeout = 0.2 } },
                 action = "OnFire" } })"));
    EXPECT_EQ(CallFrames(80).size(), 1u);
    EXPECT_FALSE(Find("once")->IsActive());
}

TEST_F(Triggers, OneTimerChainWhateverTheActivations)
{
    ASSERT_TRUE(Load(R"(ai.Triggers = {
        tick = { bActive = true, events = { { id = "EVENT_TIME_PERIOD", timeout = 0.5 } }, action = "OnFire" } })"));
    Trigger* t = Find("tick");
    t->Activate();
    Frame(10);
    t->Deactivate();
    t->Activate();
    // Three activations queued three timer events: only the last chain's is heard.
    const std::vector<int> at = CallFrames(95);
    ASSERT_EQ(at.size(), 3u);
    EXPECT_NEAR(at[0], 30, 1);
    EXPECT_NEAR(at[1] - at[0], 30, 1);
}

TEST_F(Triggers, TimerEventsFromElsewhereAreNotItsTimer)
{
    ASSERT_TRUE(Load(R"(ai.Triggers = {
        plain = { bActive = true, events = { { id = "EVENT_ENTITY_KILLED", entity_name = "plain" } }, action = "OnFire" },
        tick = { bActive = true, events = { { id = "EVENT_TIME_PERIOD", timeout = 5 } }, action = "OnFire" } })"));
    BaseEntity* other = Make("LogicCounter", "other");
    for (const char* name : {"plain", "tick"}) {
        Trigger* t = Find(name);
        ASSERT_NE(t, nullptr);
        GameEvent e;
        e.id = EVENT_TIME_PERIOD;
        e.to = t->GetId();
        e.arg2 = static_cast<i32>(t->GetTimerChain());
        e.from = other->GetId(); // another entity's
        events->PostEvent(e);
        e.from = t->GetId();     // its own, but "plain" has no timer
        events->PostEvent(e);
    }
    const u32 pending = events->GetPendingCount();
    Frame(2);
    // Only "tick" took its own event, and armed one more: nothing runs for ever.
    EXPECT_EQ(LuaString("log"), "-1/tick/EVENT_TIME_PERIOD;");
    EXPECT_LE(events->GetPendingCount(), pending);
}

TEST_F(Triggers, AnInactiveTriggerHearsNothingQueuedBeforeItsDeactivation)
{
    BaseEntity* victim = Make("LogicCounter", "victim");
    ASSERT_TRUE(Load(R"(ai.Triggers = {
        dead = { bActive = true, events = { { id = "EVENT_ENTITY_KILLED", entity_name = "victim" } }, action = "OnFire" } })"));
    Trigger* t = Find("dead");
    Kill(victim); // queued
    t->Deactivate();
    Frame(3);
    EXPECT_EQ(LuaNumber("count"), 0.0f);
    EXPECT_FALSE(t->IsActive());
}

TEST_F(Triggers, AMissingFunctionLogsOnceAndAFailingOneToo)
{
    BaseEntity* victim = Make("LogicCounter", "victim");
    ASSERT_TRUE(Load(R"(ai.Triggers = {
        nofn = { bActive = true, events = { { id = "EVENT_ENTITY_KILLED", entity_name = "victim" } }, action = "NoSuchFunction" },
        boom = { bActive = true, events = { { id = "EVENT_ENTITY_KILLED", entity_name = "victim" } }, action = "Boom" },
    })"));
    LogCapture log;
    for (int i = 0; i < 3; ++i) {
        Kill(victim);
        Frame(2);
    }
    int missing = 0, banners = 0, booms = 0;
    for (const auto& line : log.Lines()) {
        missing += line.text.find("Function 'NoSuchFunction' not found!") != std::string::npos;
        banners += line.text.find("***************** TRIGGER ERROR *******************") != std::string::npos;
        booms += line.level == LOG_ERROR && line.text.find("boom") != std::string::npos;
    }
    EXPECT_EQ(missing, 1);
    EXPECT_EQ(banners, 2);
    EXPECT_GE(booms, 1);
    EXPECT_STREQ(Find("nofn")->GetAction(), "");
    EXPECT_STREQ(Find("boom")->GetAction(), "");
}

TEST_F(Triggers, ABadEventNameKeepsTheRecordsBeforeIt)
{
    Make("LogicCounter", "victim");
    LogCapture log;
    ASSERT_TRUE(Load(R"(ai.Triggers = { t = { events = {
        { id = "EVENT_ENTITY_KILLED", entity_name = "victim" },
        { id = "EVENT_NO_SUCH_THING", entity_name = "victim" },
        { id = "EVENT_ENTITY_DEAD", entity_name = "victim" } }, action = "OnFire" } })"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Trigger::LoadEvents: Bad event name 'EVENT_NO_SUCH_THING'"));
    Trigger* t = Find("t");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->GetEvents().size(), 1u);
    EXPECT_EQ(t->GetEvents()[0].id, EVENT_ENTITY_KILLED);
    EXPECT_STREQ(t->GetAction(), "OnFire");
}

TEST_F(Triggers, AMissingEntityAtActivationStopsWithoutTheActivationEvent)
{
    Make("LogicCounter", "victim");
    ASSERT_TRUE(Load(R"(ai.Triggers = { t = { events = {
        { id = "EVENT_ENTITY_KILLED", entity_name = "victim" },
        { id = "EVENT_ENTITY_KILLED", entity_name = "ghost" } }, action = "OnFire" } })"));
    Trigger* t = Find("t");
    ASSERT_NE(t, nullptr);
    Dummy* watcher = new Dummy();
    container->AddEntity(watcher);
    t->Subscribe(EVENT_ENTITY_ACTIVATED, watcher->GetId());
    t->Subscribe(EVENT_ENTITY_DEACTIVATED, watcher->GetId());
    LogCapture log;
    t->Activate();
    events->Update(0.0f);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "***************** TRIGGER ERROR *******************"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Trigger::Activate: Object 'ghost' when activating trigger 't'"));
    EXPECT_TRUE(watcher->heard.empty());
    EXPECT_TRUE(t->IsActive());
    EXPECT_GE(container->FindEntityByName("victim")->FindSubscription(EVENT_ENTITY_KILLED), 0);
    t->Deactivate();
    events->Update(0.0f);
    ASSERT_EQ(watcher->heard.size(), 1u);
    EXPECT_EQ(watcher->heard[0].id, EVENT_ENTITY_DEACTIVATED);
}

TEST_F(Triggers, NamesTakenOrEmptyAndBrokenFiles)
{
    Make("LogicCounter", "taken");
    LogCapture log;
    ASSERT_TRUE(Load(R"(ai.Triggers = { taken = { action = "OnFire" }, [7] = { action = "OnFire" } })"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "LoadTriggers: Attempting to load trigger 'taken'"));
    EXPECT_NE(Find("7"), nullptr);
    EXPECT_FALSE(Load("ai.Triggers = { broken = "));
    EXPECT_FALSE(Load("ai.Triggers = 5"));
}

} // namespace
} // namespace zel::ai::test
