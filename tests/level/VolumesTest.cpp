// Touch volumes on a real physics scene with the level's group table: their box, the
// touching list shape by shape, location events and output events, filters, activation,
// the leave-all hook and the hurting trigger.
#include <string>
#include <vector>

#include "game/entities/ActionEvent.h"
#include "game/entities/DamageInfo.h"
#include "game/entities/GameClasses.h"
#include "game/level/Filters.h"
#include "game/level/LogicEntities.h"
#include "game/level/Touchable.h"
#include "game/vehicles/Vehicle.h"
#include "kernel/Variant.h"
#include "level/LevelTestUtil.h"

namespace zel::ai::test {
namespace {

// Steps a small physics scene and checks a volume from three sides: its touching list, the
// location events a subscribed listener hears, and counters wired to its output events. A test
// sets properties and wiring first, then runs PostSpawn and CreatePhysics, and after that moves
// bodies and runs frames so that contacts, events and actions can arrive. The later tests use the
// same scene for a volume that deals damage on a timer, and read the victim's recorded hits
// instead. Tests that loop over cases clear the container between passes, because the passes reuse
// entity names.
int Count(const std::vector<GameEvent>& heard, i32 id, i32 arg1)
{
    int n = 0;
    for (const GameEvent& e : heard)
        n += e.id == id && e.arg1 == arg1;
    return n;
}

// Count fills the three pointers, so Enters and Leaves may be called after it and not before: both
// read listener without a null check.
class Volumes : public LevelTest {
protected:
    // A location at the origin (box 4 m), spawned and with its physics; a counter that
    // counts its OnEnter and OnLeave, and a listener subscribed to its events.
    Location* MakeLocation(const char* name = "gate", const char* box = "4 4 4")
    {
        Location* loc = Make<Location>("Location", name);
        EXPECT_TRUE(loc->SetProperty("box_dimensions", box));
        return loc;
    }
    // Settings go in before this call. The tests find m_filter resolved and a disabled start
    // already applied as soon as it returns.
    void Finish(Location* loc)
    {
        EXPECT_TRUE(loc->PostSpawn());
        EXPECT_TRUE(loc->CreatePhysics());
    }
    void Count(Location* loc)
    {
        enters = Make<LogicCounter>("LogicCounter", "enters");
        leaves = Make<LogicCounter>("LogicCounter", "leaves");
        // Far above the few additions a test makes, so the maximum plays no part in the totals.
        enters->m_maxValue = leaves->m_maxValue = 1000.0f;
        WireAction(loc->m_enterEvent, "enters", "Add", "1");
        WireAction(loc->m_leaveEvent, "leaves", "Add", "1");
        // Each call makes a new listener, so events heard in an earlier pass of a loop do not add
        // to the next one's counts.
        listener = new Dummy();
        container->AddEntity(listener);
        loc->Subscribe(EVENT_ENTER_LOCATION, listener->GetId());
        loc->Subscribe(EVENT_LEAVE_LOCATION, listener->GetId());
    }
    // The member Count(Location*) hides the free function inside the class, hence the qualified
    // name. Events carry the visitor's id in arg1, which is what gets matched here.
    int Enters(EntityId who) { return ai::test::Count(listener->heard, EVENT_ENTER_LOCATION, who.value); }
    int Leaves(EntityId who) { return ai::test::Count(listener->heard, EVENT_LEAVE_LOCATION, who.value); }

    LogicCounter* enters = nullptr;
    LogicCounter* leaves = nullptr;
    Dummy* listener = nullptr;
};

TEST_F(Volumes, BoxDimensionsSetTheBoundsAndRefuseBadText)
{
    Touchable* t = Make<Touchable>("Touchable", "box");
    const Vec3* box = t->GetBoundingBox();
    EXPECT_EQ(box[0], Vec3(-5, -5, -5));
    EXPECT_EQ(box[1], Vec3(5, 5, 5));
    EXPECT_FALSE(t->SetProperty("box_dimensions", "1 2"));
    EXPECT_FALSE(t->SetProperty("box_dimensions", "one two three"));
    // Both refused texts must leave the old size whole: "1 2" may not change two of the axes and
    // keep the third.
    EXPECT_EQ(t->GetSize(), Vec3(10, 10, 10));
    EXPECT_TRUE(t->SetProperty("box_dimensions", "1 2 3"));
    box = t->GetBoundingBox();
    // The size is split evenly about the origin: "1 2 3" gives half sizes 0.5, 1 and 1.5, so the
    // corners are the negative and positive of those.
    EXPECT_EQ(box[0], Vec3(-0.5f, -1.0f, -1.5f));
    EXPECT_EQ(box[1], Vec3(0.5f, 1.0f, 1.5f));
    Variant v;
    ASSERT_TRUE(t->GetProperty("box_dimensions", v));
    EXPECT_EQ(v.GetVec3(), Vec3(1, 2, 3));
    EXPECT_FALSE(t->HasFlags(ENTITY_UPDATING));
}

// Touching is kept per shape, not per entity: a body of three shapes makes three list entries,
// three events with the same id and three firings of each output. Code that listens for a leave
// therefore can't take the first one to mean that the whole body is out.
TEST_F(Volumes, EachShapeEntersAndLeavesOnItsOwn)
{
    Location* loc = MakeLocation();
    Count(loc);
    Finish(loc);
    Dummy* body = MakeBody("three", Vec3(20, 0, 0), 3);
    // The body starts well outside the box, which reaches 2 m from the origin, so the empty list
    // here shows that the later entries come from the move.
    Frame(2);
    EXPECT_TRUE(loc->GetTouching().empty());
    MoveBody(body, Vec3(-1, 0, 0));
    Frame(3);
    EXPECT_EQ(loc->GetTouching().size(), 3u);
    EXPECT_EQ(Enters(body->GetId()), 3);
    EXPECT_FLOAT_EQ(enters->m_curValue, 3.0f);
    MoveBody(body, Vec3(20, 0, 0));
    Frame(3);
    EXPECT_TRUE(loc->GetTouching().empty());
    EXPECT_EQ(Leaves(body->GetId()), 3);
    EXPECT_FLOAT_EQ(leaves->m_curValue, 3.0f);
    for (const GameEvent& e : listener->heard) {
        EXPECT_EQ(e.from, loc->GetId());
        EXPECT_EQ(e.arg2, ENTITY_ID_NONE);
    }
}

// In contrast to the body of three shapes, a truck counts as one entry with one enter and one
// leave. The volume spans z from -24 to -16, so the truck at z = 0 starts clear of it.
TEST_F(Volumes, TheTruckEntersOnceThroughItsBoundsBox)
{
    Location* loc = MakeLocation("gate", "6 4 8");
    loc->SetPosition(Vec3(0, 1, -20));
    Count(loc);
    Finish(loc);
    Vehicle* truck = MakeTruck("truck", Vec3(0, 0.8f, 0));
    ASSERT_NE(truck, nullptr);
    Frame(10);
    EXPECT_EQ(Enters(truck->GetId()), 0);
    truck->SetPosition(Vec3(0, 0.8f, -20));
    Frame(5);
    EXPECT_EQ(Enters(truck->GetId()), 1);
    EXPECT_EQ(loc->GetTouching().size(), 1u);
    truck->SetPosition(Vec3(0, 0.8f, 0));
    Frame(5);
    EXPECT_EQ(Leaves(truck->GetId()), 1);
    EXPECT_TRUE(loc->GetTouching().empty());
}

TEST_F(Volumes, FiltersDecideWhoCountsAndNegateLetsTheRestIn)
{
    // Both passes make the same moves with the same "enemy*" pattern. Plain, the enemy is reported
    // and the friend is not; negated, the roles swap. The refused body must cause neither an enter
    // nor a leave, so the counters end at 1 and not 2.
    for (bool negate : {false, true}) {
        SCOPED_TRACE(negate ? "negated" : "plain");
        FilterName* filter = Make<FilterName>("FilterName", negate ? "only_enemies_not" : "only_enemies");
        filter->m_entityName.Assign("enemy*");
        filter->m_negate = negate;
        Location* loc = MakeLocation(negate ? "gate_not" : "gate");
        loc->m_filterName.Assign(filter->GetName());
        Count(loc);
        Finish(loc);
        EXPECT_EQ(loc->m_filter, filter->GetId());
        Dummy* enemy = MakeBody(negate ? "enemy_a" : "enemy_b", Vec3(20, 0, 0));
        Dummy* friendly = MakeBody(negate ? "friend_a" : "friend_b", Vec3(-20, 0, 0));
        Frame(2);
        MoveBody(enemy, Vec3(0, 0, 0));
        MoveBody(friendly, Vec3(0, 0, 1));
        Frame(3);
        MoveBody(enemy, Vec3(20, 0, 0));
        MoveBody(friendly, Vec3(-20, 0, 0));
        Frame(3);
        Dummy* passed = negate ? friendly : enemy;
        Dummy* refused = negate ? enemy : friendly;
        EXPECT_EQ(Enters(passed->GetId()), 1);
        EXPECT_EQ(Leaves(passed->GetId()), 1);
        EXPECT_EQ(Enters(refused->GetId()), 0);
        EXPECT_EQ(Leaves(refused->GetId()), 0);
        EXPECT_FLOAT_EQ(enters->m_curValue, 1.0f);
        EXPECT_FLOAT_EQ(leaves->m_curValue, 1.0f);
        // The next pass makes counters called "enters" and "leaves" again, and the outputs are
        // wired to them by name, so the old pair has to go first.
        container->Clear();
    }
}

TEST_F(Volumes, ABadFilterNameIsLoggedAndARemovedFilterLetsEveryoneIn)
{
    // An entity with this name does exist but is no filter, so the lookup has to check the kind of
    // entity as well as find the name.
    Make("LogicCounter", "not_a_filter");
    Location* loc = MakeLocation();
    loc->m_filterName.Assign("not_a_filter");
    // The capture has to be in place before Finish, since the bad name is reported while the
    // volume is being set up.
    LogCapture log;
    Finish(loc);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Bad filter name 'not_a_filter' for location 'gate'"));
    EXPECT_EQ(loc->m_filter, ENTITY_ID_NONE);
    EXPECT_TRUE(loc->PassesFilter(nullptr));

    FilterName* filter = Make<FilterName>("FilterName", "nobody");
    filter->m_entityName.Assign("nobody_has_this_name");
    EXPECT_FALSE(loc->SetProperty("filter", "not_a_filter"));
    EXPECT_FALSE(loc->SetProperty("filter", "no_such_entity"));
    // The upper-case key is accepted too: property names are matched without regard to case.
    EXPECT_TRUE(loc->SetProperty("FILTER", "nobody"));
    EXPECT_EQ(loc->m_filter, filter->GetId());
    Dummy* d = MakeBody("walker", Vec3(30, 0, 0));
    EXPECT_FALSE(loc->PassesFilter(d));
    // The volume still holds the id of the removed filter. Once a frame has passed, that id must
    // act as no filter at all, so the walker refused above now passes.
    filter->Remove();
    Frame(1);
    EXPECT_TRUE(loc->PassesFilter(d));
    EXPECT_TRUE(loc->SetProperty("filter", ""));
    EXPECT_TRUE(loc->m_filterName.IsEmpty());
}

TEST_F(Volumes, ActivationTogglesAndStartDisabledVolumesStaySilent)
{
    Location* loc = MakeLocation();
    loc->m_startDisabled = true;
    Count(loc);
    Finish(loc);
    EXPECT_FALSE(loc->IsActive());
    Dummy* d = MakeBody("walker", Vec3(20, 0, 0));
    Frame(2);
    MoveBody(d, Vec3(0, 0, 0));
    Frame(3);
    EXPECT_EQ(Enters(d->GetId()), 0);
    // The walker is already inside and does not move again. Switching the volume on must by itself
    // report him, once, within the next frames.
    EXPECT_TRUE(Act(loc, "ToggleTrigger"));
    EXPECT_TRUE(loc->IsActive());
    Frame(3);
    EXPECT_EQ(Enters(d->GetId()), 1);
    EXPECT_TRUE(Act(loc, "ToggleTrigger"));
    EXPECT_FALSE(loc->IsActive());
    EXPECT_TRUE(Act(loc, "ActivateTrigger"));
    EXPECT_TRUE(loc->IsActive());
    EXPECT_TRUE(Act(loc, "DeactivateTrigger"));
    EXPECT_FALSE(loc->IsActive());
}

// One body of two shapes stands in both volumes, giving two entries in each. The listener hears
// both volumes and so counts 4 leaves, while the "leaves" counter is wired to the first volume
// alone and reaches 2.
TEST_F(Volumes, TheLeaveAllHookReportsEveryEntryInEveryVolume)
{
    Location* a = MakeLocation("a");
    Count(a);
    Finish(a);
    Location* b = MakeLocation("b", "8 8 8");
    b->Subscribe(EVENT_LEAVE_LOCATION, listener->GetId());
    Finish(b);
    Dummy* d = MakeBody("weapon", Vec3(20, 0, 0), 2);
    Frame(2);
    MoveBody(d, Vec3(-0.5f, 0, 0));
    Frame(3);
    ASSERT_EQ(a->GetTouching().size(), 2u);
    ASSERT_EQ(b->GetTouching().size(), 2u);
    GetGameHooks().RemoveFromVolumes(d);
    EXPECT_TRUE(a->GetTouching().empty());
    EXPECT_TRUE(b->GetTouching().empty());
    // The hook empties the lists at once, but the reports are queued: the first update delivers
    // the events, the second runs the wired counter actions.
    events->Update(0.0f);
    ActionEventManager::Get()->Update(0.0f);
    EXPECT_EQ(Leaves(d->GetId()), 4);
    EXPECT_FLOAT_EQ(leaves->m_curValue, 2.0f);
    // Nothing more to report for it.
    GetGameHooks().RemoveFromVolumes(d);
    // Null must be accepted and do nothing.
    GetGameHooks().RemoveFromVolumes(nullptr);
    events->Update(0.0f);
    EXPECT_EQ(Leaves(d->GetId()), 4);
}

class Hurting : public Volumes {
protected:
    TriggerHurt* MakeHurt(int damageType = 0)
    {
        TriggerHurt* h = Make<TriggerHurt>("TriggerHurt", "lava");
        h->Spawn(ScriptDict());
        EXPECT_TRUE(h->SetProperty("box_dimensions", "4 4 4"));
        // Set before PostSpawn and CreatePhysics, so the volume is complete by the time it can
        // touch anything.
        h->m_damageType = damageType;
        EXPECT_TRUE(h->HasFlags(ENTITY_DAMAGING));
        EXPECT_FALSE(h->HasFlags(ENTITY_DAMAGEABLE));
        EXPECT_TRUE(h->PostSpawn());
        EXPECT_TRUE(h->CreatePhysics());
        return h;
    }
};

TEST_F(Hurting, FiveEveryHalfSecondToEachDamageableTouchWhileActive)
{
    TriggerHurt* h = MakeHurt();
    Dummy* victim = MakeBody("victim", Vec3(0, 0, 0));
    // The last argument makes the rock not damageable. It still counts as touching, so the list
    // holds 2, but it must take no damage.
    Dummy* rock = MakeBody("rock", Vec3(0, 0, 1), 1, false);
    Frame(1);
    ASSERT_EQ(h->GetTouching().size(), 2u);
    // With frames of about 1/60 s, 21 of them come to 0.35 s, short of the first hurt at half a
    // second. Touching alone deals nothing.
    Frame(20);
    EXPECT_TRUE(victim->damage.empty());
    Frame(43); // a little over one second in all
    ASSERT_EQ(victim->damage.size(), 2u);
    EXPECT_FLOAT_EQ(victim->damage[0], 5.0f);
    // Two hurts of 5 from a starting health of 1000 leave 990.
    EXPECT_FLOAT_EQ(victim->m_health, 990.0f);
    EXPECT_EQ(victim->damageTypes[0], u32(DMG_GENERIC));
    EXPECT_TRUE(rock->damage.empty());
    EXPECT_TRUE(Act(h, "DeactivateTrigger"));
    EXPECT_FALSE(h->HasFlags(ENTITY_UPDATING));
    Frame(60);
    EXPECT_EQ(victim->damage.size(), 2u);
    EXPECT_TRUE(Act(h, "ActivateTrigger"));
    Frame(40);
    // Forty frames cover more than one half-second period, so at least one hurt must follow. The
    // exact number is left open, as it depends on the time left when the volume was switched off.
    EXPECT_GE(victim->damage.size(), 3u);
}

// A load makes the volumes' physics anew: each comes back as it was saved, not as the
// level starts it. A hurting volume switched off in play stays off; one switched on keeps
// the time to its next hurt; and one that starts disabled but was switched on stays on.
TEST_F(Hurting, ALoadedVolumeKeepsItsStateAndItsTimeToTheNextHurt)
{
    struct Case {
        const char* what;
        bool startDisabled;
        const char* action; // in play, before the save
        bool active;
    };
    const Case cases[] = {{"switched off", false, "DeactivateTrigger", false},
                          {"left on", false, nullptr, true},
                          {"started off, switched on", true, "ActivateTrigger", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TriggerHurt* h = Make<TriggerHurt>("TriggerHurt", "lava");
        h->Spawn(ScriptDict());
        ASSERT_TRUE(h->SetProperty("box_dimensions", "4 4 4"));
        h->m_startDisabled = c.startDisabled;
        ASSERT_TRUE(h->PostSpawn());
        ASSERT_TRUE(h->CreatePhysics());
        if (c.action)
            ASSERT_TRUE(Act(h, c.action));
        // Ten frames stop partway to the first hurt, so for the active cases the saved delay
        // differs from a fresh one and a restarted timer would show.
        Frame(10);
        ASSERT_EQ(h->IsActive(), c.active);
        const float thinkDelay = h->m_thinkDelay;
        const std::string record = SavedRecord(h);

        TriggerHurt* loaded = Make<TriggerHurt>("TriggerHurt", "loaded");
        loaded->Spawn(ScriptDict());
        loaded->m_startDisabled = c.startDisabled;
        FileHandle in = RecordHandle(record);
        // The load comes before PostSpawn and CreatePhysics, so those two steps must not overwrite
        // the restored state. In the third case m_startDisabled is true, yet the volume has to
        // come out active.
        ASSERT_TRUE(loaded->LoadBinary(in));
        ASSERT_TRUE(loaded->PostSpawn());
        ASSERT_TRUE(loaded->CreatePhysics());
        EXPECT_EQ(loaded->IsActive(), c.active);
        EXPECT_EQ(loaded->HasFlags(ENTITY_UPDATING), c.active);
        EXPECT_EQ(loaded->m_thinkDelay, thinkDelay);
        // Saving the loaded volume again must give the same record, which also covers saved fields
        // not compared one by one above.
        EXPECT_EQ(SavedRecord(loaded), record);
        container->Clear();
        Frame(1);
    }
}

TEST_F(Hurting, DamageTypeBitsAndTheirRange)
{
    struct Case {
        int type;
        u32 bits;
        bool warns;
    };
    // Types 40 and -1 lie outside the 32 bits of the mask. They must fall back to DMG_GENERIC with
    // a warning, and the victim is still hurt.
    const Case cases[] = {{0, DMG_GENERIC, false}, {4, DMG_EXPLOSION, false}, {6, DMG_HEAT, false},
                          {40, DMG_GENERIC, true}, {-1, DMG_GENERIC, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        TriggerHurt* h = MakeHurt(c.type);
        Dummy* victim = MakeBody("victim", Vec3(0, 0, 0));
        // Capturing starts after the volume is made, so the expected warning is one logged while
        // frames run, not during setup.
        LogCapture log;
        // Just over half a second, enough for the first hurt.
        Frame(31);
        ASSERT_FALSE(victim->damageTypes.empty());
        EXPECT_EQ(victim->damageTypes[0], c.bits);
        EXPECT_EQ(log.Contains(LOG_WARNING, "damage_type"), c.warns);
        (void)h;
        container->Clear();
        Frame(1);
    }
}

TEST_F(Hurting, OnHurtPlayerFiresOnlyForTheCharacterOnFoot)
{
    TriggerHurt* h = MakeHurt();
    LogicCounter* hurts = Make<LogicCounter>("LogicCounter", "hurts");
    hurts->m_maxValue = 100.0f;
    WireAction(h->m_hurtPlayerEvent, "hurts", "Add", "1");
    Dummy* someone = MakeBody("someone", Vec3(0, 0, 0));
    Frame(31);
    EXPECT_FALSE(someone->damage.empty());
    EXPECT_FLOAT_EQ(hurts->m_curValue, 0.0f);
    // The same body now becomes the character. The hurt it took before must not have fired the
    // output, and the single one in the next 32 frames must fire it once.
    hooks.character = someone;
    Frame(32);
    EXPECT_FLOAT_EQ(hurts->m_curValue, 1.0f);
    // The hooks hold a plain pointer to the body, so it is cleared before the scene goes away.
    hooks.character = nullptr;
}

} // namespace
} // namespace zel::ai::test
