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

// Each test writes its triggers as Lua text, loads them with Load, drives the level with frames or
// events, and reads the outcome from the script globals "count" and "log", which OnFire fills.
class Triggers : public LevelTest {
protected:
    void SetUp() override
    {
        LevelTest::SetUp();
        logic = GameLogic::Create();
        ASSERT_NE(logic, nullptr);
        ASSERT_TRUE(RunLua(TRIGGER_FUNCTIONS));
        // The fixtures assign to ai.Triggers, so the table has to exist before their text runs.
        // The dictionary fetched next refers to it and is what Load hands to LoadTriggers.
        ASSERT_TRUE(RunLua("ai = {}"));
        ScriptServer::Get()->Globals().GetDict("ai", ai);
    }
    void TearDown() override
    {
        // The hold on the script's table is given up first, before the game logic and the level
        // under it are taken down.
        ai.Release();
        GameLogic::Destroy();
        LevelTest::TearDown();
    }
    bool Load(const std::string& text)
    {
        // The counter is static and so runs on across the tests of one process: the first load
        // uses levels/trig1, the next levels/trig2, and no fixture is read from another's path.
        static int n = 0;
        const std::string path = "levels/trig" + std::to_string(++n) + "/triggers.lua";
        WriteLevelData(path, text);
        return logic->LoadTriggers(path.c_str(), ai);
    }
    // Null both when nothing has the name and when the entity found is no Trigger, so a test that
    // expects a trigger checks the pointer before using it.
    Trigger* Find(const char* name)
    {
        BaseEntity* e = container->FindEntityByName(name);
        return e && IsGameClass(e, GameClass::Trigger) ? static_cast<Trigger*>(e) : nullptr;
    }
    Location* MakeGate(const char* name)
    {
        // The size is set before PostSpawn and CreatePhysics, so it is known when the volume is
        // built. The tests use x = 30 as outside and the neighbourhood of the origin as inside.
        Location* loc = Make<Location>("Location", name);
        EXPECT_TRUE(loc->SetProperty("box_dimensions", "4 4 4"));
        EXPECT_TRUE(loc->PostSpawn());
        EXPECT_TRUE(loc->CreatePhysics());
        return loc;
    }
    // Tells the victim's subscribers of a kill without harming the victim, so one entity can be
    // "killed" repeatedly. With arg1 set to ENTITY_ID_NONE, the script sees -1 as the triggered
    // id.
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
        // Frames are numbered from 1, counted from this call, and calls made earlier are left out
        // by taking the starting count first. Two calls in one frame put that frame's number in
        // the list twice, so the size is the number of calls.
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
    // Scaling z by 0.2 brings the bodies from 0, 5 and -5 to 0, 1 and -1, close enough together to
    // be inside the gate while still apart from one another.
    for (Dummy* d : {a, b, c})
        MoveBody(d, Vec3(0, 0, d->GetPosition().z * 0.2f));
    Frame(3);
    EXPECT_EQ(LuaNumber("count"), 0.0f);
    // Taken out again before the activation, so that the next move in is a new entry for each
    // body.
    for (Dummy* d : {a, b, c})
        MoveBody(d, Vec3(30, 0, d->GetPosition().z));
    Frame(3);

    // Activated from Lua through the entity container, which covers the script's way to a trigger;
    // the C++ side then confirms the state.
    ASSERT_TRUE(RunLua("local t = SystemGetGlobalObject('EntityContainer'):FindEntityByName('lap') t:Activate() "
                       "active = t:IsActive()"));
    EXPECT_TRUE(t->IsActive());
    for (Dummy* d : {a, b, c})
        MoveBody(d, Vec3(0, 0, d->GetPosition().z * 0.2f));
    // The three arrive in one physics step; the calls come in the trigger's next update.
    Frame(3);
    EXPECT_EQ(LuaNumber("count"), 3.0f);
    // The calls are expected in the order a, b, c, and each must carry its own entrant's id
    // although the three arrived together.
    const std::string expected = std::to_string(a->GetId().value) + "/gate/EVENT_ENTER_LOCATION;" +
                                 std::to_string(b->GetId().value) + "/gate/EVENT_ENTER_LOCATION;" +
                                 std::to_string(c->GetId().value) + "/gate/EVENT_ENTER_LOCATION;";
    EXPECT_EQ(LuaString("log"), expected);
    // The triggered id belongs to the call in progress; once the calls are done it is back to
    // none.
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
    // The kill has no entrant, hence -1, and the name logged is that of the entity the event came
    // from, not the trigger's own.
    EXPECT_EQ(LuaString("log"), "-1/victim/EVENT_ENTITY_KILLED;");
    RunLua("log = ''");
    // The walker starts inside the gate. "out" listens for leaving alone, so the exact comparison
    // below also shows that arriving made no entry.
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
    // A period under the minimum is no reason to refuse the trigger: the load succeeds, the error
    // is logged and 0.1 is raised to 0.2.
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Trigger::LoadEvents: Bad event timout '0.10'! Min timeout is 0.2!"));
    Trigger* t = Find("tick");
    ASSERT_NE(t, nullptr);
    EXPECT_FLOAT_EQ(t->GetTimeout(), 0.2f);
    // 0.2 s is 12 frames of 1/60 s, so 125 frames hold 10 calls (the tenth at 120). If each period
    // slips by one frame to 13, there is room for 9, which is why both counts are accepted.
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
    // 80 frames would hold six periods of 12, so a trigger that went on firing would show up here.
    EXPECT_EQ(CallFrames(80).size(), 1u);
    EXPECT_FALSE(Find("once")->IsActive());
}

// Every activation starts a chain of its own, also one before the last chain's event has
// arrived; chains that arrive while the trigger is fired or inactive end there.
TEST_F(Triggers, EachActivationStartsATimerChainOfItsOwn)
{
    ASSERT_TRUE(Load(R"(ai.Triggers = {
        tick = { bActive = true, events = { { id = "EVENT_TIME_PERIOD", timeout = 0.5 } }, action = "OnFire" } })"));
    Trigger* t = Find("tick");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->GetTimerChains(), 1u);
    Frame(10);
    t->Activate();
    Frame(5);
    // Off and on again before either queued event arrived: a third chain.
    t->Deactivate();
    t->Activate();
    // Deactivating takes nothing out of the queue. The two events already posted will find the
    // trigger active again when they arrive, so their chains live on beside the new one.
    EXPECT_EQ(t->GetTimerChains(), 3u);
    // Chains posted at frames 0, 10 and 15 with a period of 30 frames.
    const std::vector<int> at = CallFrames(80);
    // Counted from frame 15, where CallFrames begins. The chain of frame 0 is due at 30, 60 and
    // 90, giving 15, 45 and 75; that of frame 10 at 40 and 70, giving 25 and 55; that of frame 15
    // at 45 and 75, giving 30 and 60. The next, due at 100, lies past the last frame, 95.
    const std::vector<int> expected = {15, 25, 30, 45, 55, 60, 75};
    ASSERT_EQ(at.size(), expected.size());
    for (size_t i = 0; i < at.size(); ++i)
        EXPECT_NEAR(at[i], expected[i], 1) << i;
    // A firing posts its chain's next event, so the number of chains is unchanged after seven
    // calls.
    EXPECT_EQ(t->GetTimerChains(), 3u);
    // Deactivated, each chain's next event finds it inactive and ends.
    t->Deactivate();
    // 40 frames outlast the period of 30, so by the end each chain's pending event has arrived and
    // been turned away.
    EXPECT_TRUE(CallFrames(40).empty());
    EXPECT_EQ(t->GetTimerChains(), 0u);
}

// An action that re-activates its own timer trigger would double the chains every period.
TEST_F(Triggers, TimerChainsStopAtTheirLimitWithOneErrorLine)
{
    ASSERT_TRUE(Load(R"(ai.Triggers = {
        tick = { bActive = true, events = { { id = "EVENT_TIME_PERIOD", timeout = 0.2 } }, action = "OnFire" } })"));
    Trigger* t = Find("tick");
    ASSERT_NE(t, nullptr);
    // Opened after the load, so it holds just what the activations below write.
    LogCapture log;
    for (int i = 0; i < 40; ++i)
        t->Activate();
    // The activation at load already started one chain; the 40 here run into the limit, and
    // activations beyond it add no chain.
    EXPECT_EQ(t->GetTimerChains(), TRIGGER_MAX_TIMER_CHAINS);
    int lines = 0;
    for (const auto& line : log.Lines())
        lines += line.level == LOG_ERROR && line.text.find("timer chains are running") != std::string::npos;
    // The refusals share a single line instead of logging one apiece.
    EXPECT_EQ(lines, 1);
    // Posted in one frame, they arrive in one: the first fires, the rest end.
    EXPECT_EQ(CallFrames(20).size(), 1u);
    // The event that fired at about frame 12 posted the next for about frame 24, after the 20
    // frames run here, so one chain is left waiting and one call was counted.
    EXPECT_EQ(t->GetTimerChains(), 1u);
}

TEST_F(Triggers, TimerEventsFromElsewhereAreNotItsTimer)
{
    // "plain" has no timer record at all, and the 5 s of "tick" are far longer than the two frames
    // run below, so its own timer can't mix with the events posted by hand.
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
        e.from = other->GetId(); // another entity's
        events->PostEvent(e);
        e.from = t->GetId();     // its own, but "plain" has no timer
        events->PostEvent(e);
    }
    // Taken with the four hand-posted events still queued. Two frames deliver them, and at most
    // one new event may take their place, so the count must not have grown.
    const u32 pending = events->GetPendingCount();
    Frame(2);
    // Only "tick" took its own event, and armed one more: nothing runs for ever.
    EXPECT_EQ(LuaString("log"), "-1/tick/EVENT_TIME_PERIOD;");
    EXPECT_LE(events->GetPendingCount(), pending);
}

// Queued before a deactivation: a kill, an entrant and a reached target still fire the
// trigger and its update arms it again; a game start and a timer are not heard. The game
// start needs the armed state: a trigger already fired this frame keeps its first event.
TEST_F(Triggers, QueuedEventsOnAnInactiveOrFiredTrigger)
{
    struct Case {
        i32 id;
        bool fires;
    };
    const Case cases[] = {
        {EVENT_GAME_START, false},       {EVENT_ENTER_LOCATION, true}, {EVENT_LEAVE_LOCATION, true},
        {EVENT_ENTITY_KILLED, true},     {EVENT_VEHICLE_TARGET_REACHED, true},
        {EVENT_TIME_PERIOD, false},
    };
    // The period of 100 s keeps the trigger's real timer from arriving during the test.
    ASSERT_TRUE(Load(R"(ai.Triggers = {
        t = { bActive = true, events = { { id = "EVENT_TIME_PERIOD", timeout = 100 } }, action = "OnFire" } })"));
    Trigger* t = Find("t");
    ASSERT_NE(t, nullptr);
    BaseEntity* sender = Make("LogicCounter", "sender");
    for (const Case& c : cases) {
        SCOPED_TRACE(GameEventManager::GetEventName(c.id));
        RunLua("count = 0 log = ''");
        // Needed in each round, because a case that fires leaves the trigger active for the next.
        t->Deactivate();
        GameEvent e;
        e.id = c.id;
        // The timer event is sent in the trigger's own name. With a foreign sender it would be
        // refused for that reason, and the case would say nothing about the inactive state.
        e.from = c.id == EVENT_TIME_PERIOD ? t->GetId() : sender->GetId();
        e.to = t->GetId();
        e.arg1 = sender->GetId();
        e.arg2 = ENTITY_ID_NONE;
        // Handed over directly, as a queued event would be on delivery; the frame that follows
        // runs the update that calls the script.
        t->OnGameEvent(&e);
        Frame(1);
        EXPECT_EQ(LuaNumber("count"), c.fires ? 1.0f : 0.0f);
        // Activity follows the firing: the update that makes the call also arms the trigger again,
        // while an unheard event leaves it inactive.
        EXPECT_EQ(t->IsActive(), c.fires);
    }
    BaseEntity* victim = Make("LogicCounter", "victim");
    // The last case left the trigger inactive. It is armed here so that the game start is turned
    // away because the kill has already fired the trigger, not because it was off.
    t->Activate();
    RunLua("count = 0 log = ''");
    for (i32 id : {EVENT_ENTITY_KILLED, EVENT_GAME_START}) {
        GameEvent e;
        e.id = id;
        e.from = victim->GetId();
        e.to = t->GetId();
        e.arg1 = e.arg2 = ENTITY_ID_NONE;
        t->OnGameEvent(&e);
    }
    Frame(1);
    EXPECT_EQ(LuaString("log"), "-1/victim/EVENT_ENTITY_KILLED;");
}

// More entrants than the list holds before one update: the first 256 are called, the rest
// dropped with a warning at most once a second of game time.
TEST_F(Triggers, EntrantsPastTheListAreDroppedWithARateLimitedWarning)
{
    // No events are subscribed to; flood hands them straight to the trigger, so the number of
    // entrants is fully under the test's control.
    ASSERT_TRUE(Load(R"(ai.Triggers = { t = { bActive = true, events = {}, action = "OnFire" } })"));
    Trigger* t = Find("t");
    ASSERT_NE(t, nullptr);
    BaseEntity* gate = Make("LogicCounter", "gate");
    LogCapture log;
    auto flood = [&](u32 n) {
        for (u32 i = 0; i < n; ++i) {
            GameEvent e;
            e.id = EVENT_ENTER_LOCATION;
            e.from = gate->GetId();
            e.to = t->GetId();
            // A different id for each entrant, 1000, 1001 and so on, so no two in one flood are
            // the same.
            e.arg1 = i32(i + 1000);
            e.arg2 = ENTITY_ID_NONE;
            t->OnGameEvent(&e);
        }
    };
    // Gathers the matching lines afresh at each use, in the order logged, so [0] is the first
    // warning and [1] the second.
    auto warnings = [&]() {
        std::vector<std::string> w;
        for (const auto& line : log.Lines())
            if (line.level == LOG_WARNING && line.text.find("entrants before its update") != std::string::npos)
                w.push_back(line.text);
        return w;
    };
    // 256 + 44 = 300 entrants before one update: 256 calls are made and the warning names the
    // other 44.
    flood(TRIGGER_MAX_TRIGGERED + 44);
    Frame(1);
    EXPECT_EQ(LuaNumber("count"), float(TRIGGER_MAX_TRIGGERED));
    ASSERT_EQ(warnings().size(), 1u);
    EXPECT_NE(warnings()[0].find("44 dropped"), std::string::npos) << warnings()[0];
    // Within the second: counted, not logged.
    for (int i = 0; i < 10; ++i) {
        // Ten floods with 10 too many drop 100 entrants in ten frames, a sixth of a second after
        // the first warning.
        flood(TRIGGER_MAX_TRIGGERED + 10);
        Frame(1);
    }
    EXPECT_EQ(warnings().size(), 1u);
    Frame(60);
    // One entrant too many after a full second of 60 frames: the 100 unlogged drops and this one
    // make the 101 in the second warning.
    flood(TRIGGER_MAX_TRIGGERED + 1);
    Frame(1);
    ASSERT_EQ(warnings().size(), 2u);
    // The first drop after the quiet second logs the ten frames' drops with its own.
    EXPECT_NE(warnings()[1].find("101 dropped"), std::string::npos) << warnings()[1];
}

TEST_F(Triggers, AMissingFunctionLogsOnceAndAFailingOneToo)
{
    BaseEntity* victim = Make("LogicCounter", "victim");
    ASSERT_TRUE(Load(R"(ai.Triggers = {
        nofn = { bActive = true, events = { { id = "EVENT_ENTITY_KILLED", entity_name = "victim" } }, action = "NoSuchFunction" },
        boom = { bActive = true, events = { { id = "EVENT_ENTITY_KILLED", entity_name = "victim" } }, action = "Boom" },
    })"));
    LogCapture log;
    // Both triggers hear each of the three kills, so an error that repeated would be logged three
    // times.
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
    // One failure is enough to clear the action, so the later kills find nothing to call. The two
    // banners are one for each trigger; the text of the script's own error may take more than one
    // line, hence the looser check on it.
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
    // Reading stops at the bad second record, so the third isn't kept either. The load still
    // succeeds, and the action is taken over although the list was cut short.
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
    // Without bActive the trigger loads inactive, so the search for "ghost" first happens in the
    // Activate below, after "victim" has been handled.
    ASSERT_TRUE(Load(R"(ai.Triggers = { t = { events = {
        { id = "EVENT_ENTITY_KILLED", entity_name = "victim" },
        { id = "EVENT_ENTITY_KILLED", entity_name = "ghost" } }, action = "OnFire" } })"));
    Trigger* t = Find("t");
    ASSERT_NE(t, nullptr);
    Dummy* watcher = new Dummy();
    container->AddEntity(watcher);
    // The watcher listens for both changes of state, so what it hears tells a completed activation
    // from one that was cut short.
    t->Subscribe(EVENT_ENTITY_ACTIVATED, watcher->GetId());
    t->Subscribe(EVENT_ENTITY_DEACTIVATED, watcher->GetId());
    LogCapture log;
    t->Activate();
    // A step of no time delivers what is already due without moving the game on.
    events->Update(0.0f);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "***************** TRIGGER ERROR *******************"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Trigger::Activate: Object 'ghost' when activating trigger 't'"));
    EXPECT_TRUE(watcher->heard.empty());
    // The failed activation isn't rolled back: the trigger counts as active and keeps the
    // subscription made before the missing entity, though no activation event went out.
    EXPECT_TRUE(t->IsActive());
    EXPECT_GE(container->FindEntityByName("victim")->FindSubscription(EVENT_ENTITY_KILLED), 0);
    t->Deactivate();
    events->Update(0.0f);
    // The deactivation is heard, which shows that the watcher was listening and that its silence
    // earlier was real.
    ASSERT_EQ(watcher->heard.size(), 1u);
    EXPECT_EQ(watcher->heard[0].id, EVENT_ENTITY_DEACTIVATED);
}

TEST_F(Triggers, NamesTakenOrEmptyAndBrokenFiles)
{
    Make("LogicCounter", "taken");
    LogCapture log;
    // A name already in use costs that trigger alone: the error is logged, the load succeeds and
    // the other record is created. Its numeric key 7 becomes the name "7".
    ASSERT_TRUE(Load(R"(ai.Triggers = { taken = { action = "OnFire" }, [7] = { action = "OnFire" } })"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "LoadTriggers: Attempting to load trigger 'taken'"));
    EXPECT_NE(Find("7"), nullptr);
    // A file that doesn't parse and one whose ai.Triggers is no table both make the load itself
    // fail, unlike a single bad record.
    EXPECT_FALSE(Load("ai.Triggers = { broken = "));
    EXPECT_FALSE(Load("ai.Triggers = 5"));
}

} // namespace
} // namespace zel::ai::test
