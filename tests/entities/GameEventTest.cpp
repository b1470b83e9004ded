// Game events: delays, order, delivery to gone addressees, names, the log line and the
// fixed pool.
#include "entities/EntitiesTestUtil.h"
#include "game/entities/EntityDefs.h"
#include "kernel/CVar.h"

namespace zel::ai::test {
namespace {

// Posts events to probe entities and checks what Update delivers, in which order and when. To
// builds an event with its sender left at the default, and Args reduces what a probe received to
// its arg1 values, so a test can number its events and compare lists. A probe's onEvent hook runs
// during delivery, which lets a test post or clear from inside Update. The name and formatting
// functions are static and are tested on events that never enter the queue.
class GameEvents : public EntityTest {
protected:
    GameEvent To(const Probe* target, i32 id, float delay = 0.0f, i32 arg1 = 0)
    {
        GameEvent e;
        e.id = id;
        e.to = target->m_id;
        e.delay = delay;
        e.arg1 = arg1;
        return e;
    }
    std::vector<i32> Args(const Probe* p)
    {
        std::vector<i32> out;
        for (const GameEvent& e : p->events)
            out.push_back(e.arg1);
        return out;
    }
};

TEST_F(GameEvents, ImmediateEventFromAHandlerArrivesInTheSameUpdateAfterEarlierOnes)
{
    Probe* a = Add("a");
    Probe* b = Add("b");
    events->PostEvent(To(a, EVENT_ENTITY_ACTIVATED, 0.0f, 1));
    events->PostEvent(To(b, EVENT_ENTITY_ACTIVATED, 0.0f, 2));
    a->onEvent = [&](const GameEvent& e) {
        if (e.arg1 == 1) {
            // Event 3 has no delay and joins behind event 2, which is already waiting, so b sees 2
            // and then 3 within one Update. Event 4 stays pending.
            events->PostEvent(To(b, EVENT_ENTITY_ACTIVATED, 0.0f, 3));
            events->PostEvent(To(b, EVENT_ENTITY_ACTIVATED, 0.5f, 4));
        }
    };
    events->Update(0.1f);
    EXPECT_EQ(Args(b), (std::vector<i32>{2, 3}));
    EXPECT_EQ(events->GetPendingCount(), 1u);

    // The delayed one counts from the next update: 0.5 - 0.3 - 0.3 < 0.
    events->Update(0.3f);
    EXPECT_EQ(Args(b), (std::vector<i32>{2, 3}));
    events->Update(0.3f);
    EXPECT_EQ(Args(b), (std::vector<i32>{2, 3, 4}));
    EXPECT_EQ(events->GetPendingCount(), 0u);
}

TEST_F(GameEvents, SameDelayKeepsPostingOrderAndGoneTargetsAreSkipped)
{
    Probe* a = Add("a");
    Probe* gone = Add("gone");
    for (i32 i = 1; i <= 3; ++i)
        events->PostEvent(To(a, EVENT_TIME_PERIOD, 0.2f, i));
    // Posted between events 3 and 4, so the skipped event sits in the middle of the run and must
    // not keep the walk from reaching 4.
    events->PostEvent(To(gone, EVENT_TIME_PERIOD, 0.2f, 9));
    events->PostEvent(To(a, EVENT_TIME_PERIOD, 0.2f, 4));
    gone->Remove();
    container->PurgeRemoved();
    events->Update(0.25f);
    EXPECT_EQ(Args(a), (std::vector<i32>{1, 2, 3, 4}));
    EXPECT_EQ(events->GetPendingCount(), 0u);
}

TEST_F(GameEvents, DebugSwitchLogsEveryDispatch)
{
    CVar* debug = CVar::Find("ai_debugGameEvents");
    ASSERT_NE(debug, nullptr);
    Probe* a = Add("a");
    events->PostEvent(To(a, EVENT_TIME_PERIOD, 0.0f, 5));
    GameEvent lost;
    lost.id = EVENT_ENTITY_DEAD;
    lost.to = 777;
    events->PostEvent(lost);
    LogCapture log;
    debug->SetInt(1);
    events->Update(0.0f);
    debug->SetInt(0);
    // The first entity added has id 0. A sender left unset prints as -1 with "deleted/no def", the
    // same words as for an id such as 777 that finds no entity.
    EXPECT_TRUE(log.Contains(LOG_WARNING, "event: 0 <EVENT_TIME_PERIOD> from: -1 (deleted/no def) to: 0 (a/no def) arg1: 5"));
    EXPECT_TRUE(log.Contains(LOG_WARNING, "<EVENT_ENTITY_DEAD> from: -1 (deleted/no def) to: 777 (deleted/no def)"));
    EXPECT_EQ(a->events.size(), 1u);
}

TEST_F(GameEvents, EventNames)
{
    EXPECT_EQ(GameEventManager::FindEventId("EVENT_ENTITY_KILLED"), 7);
    EXPECT_EQ(GameEventManager::FindEventId("EVENT_GAME_START"), 1);
    EXPECT_EQ(GameEventManager::FindEventId("EVENT_SYSTEM_MSGBOX_RET"), 11);
    // The lookup is exact in case, and 0 is its answer for anything it can't find, null and empty
    // text included.
    for (const char* name : {"event_entity_killed", "", static_cast<const char*>(nullptr), "EVENT_INVALID_EVENT"})
        EXPECT_EQ(GameEventManager::FindEventId(name), 0) << (name ? name : "null");
    EXPECT_STREQ(GameEventManager::GetEventName(12), "EVENT_INVALID_EVENT");
    EXPECT_STREQ(GameEventManager::GetEventName(0), "EVENT_INVALID_EVENT");
}

TEST_F(GameEvents, FormatEvent)
{
    EntityDef def;
    def.name.Assign("Crate");
    Probe* sender = Add("box");
    sender->m_def = &def;
    GameEvent e;
    e.id = EVENT_ENTITY_KILLED;
    e.from = sender->m_id;
    e.to = ENTITY_ID_NONE;
    e.arg1 = e.arg2 = -1;
    EXPECT_STREQ(GameEventManager::FormatEvent(e).CStr(),
                 "event: 0 <EVENT_ENTITY_KILLED> from: 0 (box/Crate) to: -1 (deleted/no def) arg1: -1 arg2: -1");
    Probe* plain = Add("plain");
    e.id = 99;
    e.to = plain->m_id;
    EXPECT_STREQ(GameEventManager::FormatEvent(e).CStr(),
                 "event: 0 <EVENT_INVALID_EVENT> from: 0 (box/Crate) to: 1 (plain/no def) arg1: -1 arg2: -1");
    // The definition is a local of this test, so the probe's pointer to it is dropped before it
    // goes out of scope.
    sender->m_def = nullptr;
}

TEST_F(GameEvents, PoolHolds128)
{
    Probe* a = Add("a");
    for (u32 i = 0; i < GAME_EVENT_MAX_PENDING; ++i)
        ASSERT_NE(events->PostEvent(To(a, EVENT_TIME_PERIOD, 1.0f, i32(i))), nullptr);
    LogCapture log;
    EXPECT_EQ(events->PostEvent(To(a, EVENT_TIME_PERIOD, 1.0f, 128)), nullptr);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "GameEventManager::PostEvent: 128 events are pending"));

    events->Clear();
    events->Update(5.0f);
    EXPECT_TRUE(a->events.empty()) << "cleared events are not delivered";
    // Filling the pool a second time shows that Clear gave back every slot. The zero delays then
    // let a single Update deliver all 128.
    for (u32 i = 0; i < GAME_EVENT_MAX_PENDING; ++i)
        ASSERT_NE(events->PostEvent(To(a, EVENT_TIME_PERIOD, 0.0f, i32(i))), nullptr);
    events->Update(0.0f);
    EXPECT_EQ(a->events.size(), GAME_EVENT_MAX_PENDING);
}

TEST_F(GameEvents, HandlerThatClearsTheQueueEndsTheWalk)
{
    Probe* a = Add("a");
    // Empties the queue while Update is walking it. The second event must not arrive, and the walk
    // must not go on from an entry that has been released.
    a->onEvent = [&](const GameEvent&) { events->Clear(); };
    events->PostEvent(To(a, EVENT_TIME_PERIOD));
    events->PostEvent(To(a, EVENT_TIME_PERIOD));
    events->Update(0.0f);
    EXPECT_EQ(a->events.size(), 1u);
    EXPECT_EQ(events->GetPendingCount(), 0u);
    // The queue has to stay usable after being cleared in the middle of a walk.
    events->PostEvent(To(a, EVENT_TIME_PERIOD));
    EXPECT_EQ(events->GetPendingCount(), 1u);
}

} // namespace
} // namespace zel::ai::test
