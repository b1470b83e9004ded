// Breakable props and trafficator signs: when a prop breaks (contacts, death, the action),
// what it leaves (pieces, item, sounds, explosion, events), burning, and the sign table
// with its shared blink clock.
#include <cmath>
#include <string>

#include "game/entities/AutoFadeRemoveList.h"
#include "game/entities/BreakablePrecache.h"
#include "game/entities/DamageInfo.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/EntityPool.h"
#include "game/entities/GameClasses.h"
#include "game/level/BreakableEntity.h"
#include "game/level/CollisionSoundsList.h"
#include "game/level/LogicEntities.h"
#include "game/level/PhysicalEntities.h"
#include "kernel/Random.h"
#include "level/LevelSoundTestUtil.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsWorld.h"
#include "script/ScriptServer.h"

namespace zel::ai::test {
namespace {

// Gives every test empty sound, fade and sign lists, a known physics step and a fixed random
// sequence. The lists are static and would otherwise carry entries from one test to the next, so
// they are cleared on both sides.
class Breakables : public LevelSoundTest {
protected:
    void SetUp() override
    {
        LevelSoundTest::SetUp();
        CollisionSoundsList::Clear();
        AutoFadeRemoveList::Clear();
        TrafficatorSigns::Clear();
        // A step of half a second keeps the arithmetic in Contact simple: the force reported is
        // twice the impulse.
        PhysicsWorld::SetStepTime(0.5f);
        SeedRand(7);
    }
    void TearDown() override
    {
        CollisionSoundsList::Clear();
        AutoFadeRemoveList::Clear();
        TrafficatorSigns::Clear();
        // The view function is held statically too, so a sign test must not leave it installed.
        // The step time goes back to the level's own for the same reason.
        TrafficatorSigns::SetViewTest(nullptr);
        PhysicsWorld::SetStepTime(LEVEL_DT);
        LevelSoundTest::TearDown();
    }
    // Adds a definition to the Lua table Def and reloads the table, since SpawnEntity looks names
    // up in the loaded definitions. A failed ASSERT leaves only this helper, not the calling test.
    static void Def(const std::string& name, const std::string& body)
    {
        ASSERT_TRUE(RunLua("Def." + name + " = " + body));
        EntityDefs::Get()->LoadDefsTable();
    }
    // A breakable of the definition with its body.
    BreakableEntity* Spawn(const char* def, const Vec3& at = Vec3(0.0f, 2.0f, 0.0f), const char* name = nullptr)
    {
        BaseEntity* e = container->SpawnEntity(def, name);
        EXPECT_NE(e, nullptr) << def;
        if (!e)
            return nullptr;
        // Confirms the class for the cast at the end, because a definition may name a different
        // one.
        EXPECT_TRUE(IsGameClass(e, GameClass::BreakableEntity));
        e->SetPosition(at);
        EXPECT_TRUE(e->CreatePhysics());
        return static_cast<BreakableEntity*>(e);
    }
    // A contact report of the summed normal force on the breakable (side 0).
    static void Contact(BreakableEntity* b, float impulse, PhysicsActor* other = nullptr)
    {
        // The record carries a force, while the tests think in impulses. Dividing by the step time
        // makes force times step come out as the given impulse: 140 with a step of 0.5 s is
        // reported as 280. The other actor may be null.
        ContactPairRecord pair;
        pair.actor0 = b->m_actor;
        pair.actor1 = other;
        pair.sumNormalForce = Vec3(0.0f, impulse / PhysicsWorld::GetStepTime(), 0.0f);
        b->OnPhysicsContact(pair, 0);
    }
    // The live entities of a definition (or of a class, with def null).
    std::vector<BaseEntity*> Live(const char* def, GameClass cls = GameClass::BaseEntity)
    {
        // Walks the table's linked nodes from the head until the index -1. Removed entities stay
        // in the table until the purge, so they are skipped by their flag.
        std::vector<BaseEntity*> out;
        EntityInnerContainer& main = container->GetMainTable();
        for (i32 s = main.GetHead(); s != -1; s = main.GetNode(s).next) {
            BaseEntity* e = main.GetNode(s).object;
            if (!e || e->HasFlags(ENTITY_REMOVED))
                continue;
            if (def ? (e->GetDef() && std::string(e->GetDef()->name.CStr()) == def) : IsGameClass(e, cls))
                out.push_back(e);
        }
        return out;
    }
    // Counts how often a mission callback of this name was recorded. The record grows until a test
    // clears it.
    int Count(const char* mission)
    {
        int n = 0;
        for (const std::string& c : hooks.missionCalls)
            n += c == mission;
        return n;
    }
};

// The limit is 14 times the mass, 140 for a mass of 10, and reaching it is enough: 139.9 holds and
// 140.0 breaks. A static prop has no limit that a contact could reach.
TEST_F(Breakables, AContactImpulseOfFourteenTimesTheMassBreaksADynamicPropOnly)
{
    Def("TestCrate", "{ class = 'BreakableEntity', physics = { solid_type = 2, mass = 10 } }");
    Def("TestPost", "{ class = 'BreakableEntity', physics = { solid_type = 2, mass = 10, static = true } }");
    struct Case {
        const char* def;
        float impulse;
        bool breaks;
    };
    const Case cases[] = {{"TestCrate", 139.9f, false}, {"TestCrate", 140.0f, true}, {"TestPost", 1e18f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.def) + " " + std::to_string(c.impulse));
        BreakableEntity* b = Spawn(c.def);
        Contact(b, c.impulse);
        EXPECT_EQ(b->HasFlags(ENTITY_REMOVED), c.breaks);
        EXPECT_EQ(Count("OnBreakableEntity"), c.breaks ? 1 : 0);
        // Empties the record so that the next case counts its own callbacks from zero.
        hooks.missionCalls.clear();
    }
    BreakableEntity* post = Spawn("TestPost");
    EXPECT_TRUE(std::isinf(post->m_hardImpulse)) << "a body that cannot move never breaks from contacts";
}

// Damage beyond the health breaks the prop within TakeDamage. The test then tries to break it
// again in two ways and checks that the sounds, the event and the mission callback came only once.
TEST_F(Breakables, AKilledPropBreaksOnceWithTwoSoundRequestsAndBlamesItsLastAttacker)
{
    Def("TestBox", "{ class = 'BreakableEntity', health = 10, damageable = true, break_sound = 'ping', "
                   "physics = { solid_type = 2, mass = 10 } }");
    BreakableEntity* b = Spawn("TestBox");
    Dummy* attacker = MakeBody("attacker", Vec3(10.0f, 0.0f, 0.0f));
    attacker->m_flags |= ENTITY_DAMAGING;
    auto* counter = Make<LogicCounter>("LogicCounter", "breaks");
    counter->m_maxValue = 100.0f;
    // The counter adds 1 for each firing of the break event, so its value is the number of
    // firings. The second action hides whoever is passed as activator, which makes that entity
    // visible to the test.
    WireAction(b->m_breakEvent, "breaks", "Add", "1");
    WireAction(b->m_breakEvent, "!activator", "Hide");
    DamageInfo d;
    // 25 points against a health of 10, so a single hit kills.
    d.Init(attacker, attacker, 25.0f, 1);
    b->TakeDamage(d);
    EXPECT_TRUE(b->HasFlags(ENTITY_REMOVED));
    EXPECT_EQ(CollisionSoundsList::GetBreakCount(), 2) << "two requests of the break sound";
    EXPECT_EQ(Count("OnBreakableEntity"), 1);
    // Later breaks of the removed prop, before the purge destroys it, do nothing.
    Act(b, "Break");
    b->Break();
    EXPECT_EQ(CollisionSoundsList::GetBreakCount(), 2);
    // The wired actions are checked only after a frame, while the sounds and the mission callback
    // are already there when the break returns.
    Frame();
    EXPECT_EQ(counter->m_curValue, 1.0f) << "OnBreak fired once";
    EXPECT_TRUE(attacker->HasFlags(ENTITY_HIDDEN)) << "OnBreak's activator is the last damage source";
    EXPECT_EQ(Count("OnBreakableEntity"), 1);
}

// Only the first two of the six entries can be made. The others have no definition, an unknown
// one, a position that is not a number (0/0 in Lua) and an infinite rotation (1/0).
TEST_F(Breakables, BreakSendsPiecesAlongTheNegativeZAxisPlusTheirOffset)
{
    Def("TestPiece", "{ class = 'BaseEntity', physics = { solid_type = 2, mass = 1 } }");
    Def("TestShards", "{ class = 'BreakableEntity', physics = { solid_type = 2, mass = 10, static = true }, "
                      "broken_defs = { { def = 'TestPiece' }, { def = 'TestPiece', pos = Vec3(3, 0, 0), "
                      "force_debris = true }, { pos = Vec3(1, 0, 0) }, { def = 'NoSuchPiece' }, "
                      "{ def = 'TestPiece', pos = Vec3(0/0, 0, 0) }, { def = 'TestPiece', rot = Quat(1/0, 0, 0, 1) } } }");
    // The throw has a random part, so the same bounds are checked over eight seeds and do not rest
    // on one lucky sequence.
    for (u32 seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE(seed);
        SeedRand(seed);
        const i32 before = container->GetEntityCount();
        BreakableEntity* b = Spawn("TestShards", Vec3(0.0f, 2.0f, 0.0f));
        const u32 fading = AutoFadeRemoveList::GetCount();
        LogCapture log;
        Act(b, "Break");
        // The count before was taken without the prop. The prop is only marked as removed here and
        // still counts, so prop plus two pieces makes 3.
        EXPECT_EQ(container->GetEntityCount(), before + 3)
            << "the prop and two pieces; entries without a known def or a finite placement are skipped";
        EXPECT_TRUE(log.Contains(LOG_ERROR, "Broken part 'TestPiece': 'pos' or 'rot' is not a finite placement"));
        EXPECT_EQ(AutoFadeRemoveList::GetCount(), fading + 1) << "only the debris piece fades";
        const std::vector<BaseEntity*> pieces = Live("TestPiece");
        ASSERT_EQ(pieces.size(), 2u);
        for (BaseEntity* p : pieces) {
            ASSERT_NE(p->m_actor, nullptr);
            const Vec3 v = p->m_actor->GetLinearVelocity();
            // The speed is 2 whatever the offset and the noise are; those two change only the
            // direction.
            EXPECT_NEAR(v.Length(), 2.0f, 1e-3f);
            EXPECT_LE(v.z, 1e-4f) << "-z plus noise of at most 1";
            // Tells the two pieces apart by place: one starts at the prop's x of 0, the other 3 m
            // along x.
            const bool offset = p->GetPosition().x > 1.0f;
            if (offset)
                EXPECT_GT(v.x, 0.0f) << "the offset of 3 along x outweighs the noise";
            const Vec3 w = p->m_actor->GetAngularVelocity();
            // Bounds the three spin components together: their absolute values may add up to at
            // most half of pi, about 1.571.
            EXPECT_LE(std::fabs(w.x) + std::fabs(w.y) + std::fabs(w.z), 3.14159f / 2.0f + 1e-4f);
            // Clears the pieces away so that the next seed finds exactly its own two.
            p->Remove();
        }
        container->PurgeRemoved();
    }
}

// A crate listing 20,000 pieces (one frame of 9.5 minutes when each was made, every
// body starting inside the others): one break makes BREAKABLE_MAX_PARTS of them, with one
// WARNING, and the frames go on.
TEST_F(Breakables, ACrateOfTwentyThousandPartsMakesAtMostItsCap)
{
    Def("TestSplinter", "{ class = 'BaseEntity', physics = { solid_type = 2, mass = 1 } }");
    // The list of parts is built by a loop in Lua, so this definition bypasses the Def helper and
    // the table has to be reloaded by hand.
    ASSERT_TRUE(RunLua("local parts = {} for i = 1, 20000 do parts[i] = { def = 'TestSplinter' } end "
                       "Def.TestHugeCrate = { class = 'BreakableEntity', physics = { solid_type = 2, mass = 10 }, "
                       "broken_defs = parts }"));
    EntityDefs::Get()->LoadDefsTable();
    BreakableEntity* b = Spawn("TestHugeCrate");
    ASSERT_NE(b, nullptr);
    LogCapture log;
    Act(b, "Break");
    // The cap is 64, as the warning says. The first entries are made and the remaining 19,936 are
    // passed over, without failing the break.
    EXPECT_EQ(Live("TestSplinter").size(), size_t(BREAKABLE_MAX_PARTS));
    EXPECT_TRUE(log.Contains(LOG_WARNING, "lists 20000 broken parts; the first 64 are made"));
    // Taken before the purge, so it still includes the broken crate. The count may therefore fall
    // during the ten frames but not rise.
    const i32 live = container->GetEntityCount();
    Frame(10);
    EXPECT_LE(container->GetEntityCount(), live) << "the pieces settle; nothing more is made (the prop goes)";
    EXPECT_EQ(Live("TestSplinter").size(), size_t(BREAKABLE_MAX_PARTS));
}

// The value works as a threshold and not as a chance: 0 drops the item in 200 of 200 breaks, 1
// hardly ever, and leaving it out gives about half.
TEST_F(Breakables, DropRndDecidesHowOftenTheItemDrops)
{
    Def("TestItem", "{ class = 'BaseEntity' }");
    struct Case {
        const char* rnd;
        int lo, hi;
    };
    const Case cases[] = {{"drop_rnd = 0,", 200, 200}, {"drop_rnd = 1,", 0, 2}, {"", 70, 130}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rnd);
        const std::string def = "TestDrop" + std::to_string(++n);
        Def(def, std::string("{ class = 'BreakableEntity', drop_item = 'TestItem', ") + c.rnd +
                     " physics = { solid_type = 2, mass = 10 } }");
        // Seeded again for each case, so the number of drops does not depend on the cases that ran
        // before.
        SeedRand(11);
        int drops = 0;
        for (int i = 0; i < 200; ++i) {
            BreakableEntity* b = Spawn(def.c_str());
            // Taken after the spawn, so the prop is in both counts and the difference is just the
            // dropped item. The broken prop stays counted until the purge below.
            const i32 before = container->GetEntityCount();
            b->Break();
            drops += container->GetEntityCount() - before;
            container->PurgeRemoved();
            // The items go too, so the container stays small.
            for (BaseEntity* e : Live("TestItem"))
                e->Remove();
            container->PurgeRemoved();
        }
        EXPECT_GE(drops, c.lo);
        EXPECT_LE(drops, c.hi);
    }
}

// Fire starts when the health share falls to burn_level, then deals damage in steps of half a
// second to the prop and to what stands near it, until the prop's own health runs out.
TEST_F(Breakables, AFireStartsAtTheBurnLevelAndBurnsItselfAndItsNeighboursUntilItBreaks)
{
    Def("TestBarrel", "{ class = 'BreakableEntity', health = 100, damageable = true, damaging = true, "
                      "burn_level = 0.3, burn_rate = 8, burn_rate_self = 20, physics = { solid_type = 2, mass = 10 } }");
    Def("TestNeighbour", "{ class = 'BreakableEntity', health = 1000, damageable = true, "
                         "physics = { solid_type = 2, mass = 10 } }");
    BreakableEntity* b = Spawn("TestBarrel", Vec3(0.0f, 5.0f, 0.0f));
    BreakableEntity* n = Spawn("TestNeighbour", Vec3(1.0f, 5.0f, 0.0f));
    BreakableEntity* far = Spawn("TestNeighbour", Vec3(20.0f, 5.0f, 0.0f));
    // Kinematic bodies do not fall, so the three props keep their height and distances while the
    // fire burns.
    for (BaseEntity* e : {static_cast<BaseEntity*>(b), static_cast<BaseEntity*>(n), static_cast<BaseEntity*>(far)})
        e->m_actor->SetKinematic(true);
    DamageInfo d;
    d.Init(nullptr, nullptr, 69.0f, 1);
    b->TakeDamage(d);
    EXPECT_FLOAT_EQ(b->m_health, 31.0f);
    EXPECT_FALSE(b->IsBurning()) << "31 of 100 is above 0.3";
    d.value = 1.0f;
    b->TakeDamage(d);
    ASSERT_TRUE(b->IsBurning()) << "30 of 100 reaches 0.3";

    // One step of 0.5 s fits into this time: the barrel loses 20 * 0.5 = 10 of its 30 points and
    // the neighbour 8 * 0.5 = 4 of its 1000.
    Seconds(0.65f);
    EXPECT_NEAR(b->m_health, 20.0f, 1e-3f) << "half of burn_rate_self after 0.5 s";
    EXPECT_NEAR(n->m_health, 996.0f, 1e-3f) << "half of burn_rate to the neighbour";
    EXPECT_FLOAT_EQ(far->m_health, 1000.0f) << "out of the box";
    // The barrel will be destroyed during the next wait, so its id is kept. Asking the id gives
    // null for an entity that is gone, where the pointer could no longer be used.
    const EntityId burning = b->GetId();
    // The fire has now run for 1.85 s, which covers the steps at 0.5, 1.0 and 1.5 s. Three times
    // 10 uses up the 30 points left at ignition.
    Seconds(1.2f);
    EXPECT_EQ(burning.GetEntity(), nullptr) << "three steps of 10 break it";
    const float after = n->m_health;
    Seconds(1.0f);
    EXPECT_FLOAT_EQ(n->m_health, after) << "the fire ends with the prop";
}

// A broken prop spawns the explosion definition at its own place, and the blast goes off one
// update later. A definition of another class is reported in the log.
TEST_F(Breakables, AnExplosionDefinitionSetsOffAPhysExplosionAtTheProp)
{
    Def("TestBlast", "{ class = 'PhysExplosion', radius = 5 }");
    Def("TestNotABlast", "{ class = 'BaseEntity' }");
    Def("TestFuel", "{ class = 'BreakableEntity', explosion = 'TestBlast', physics = { solid_type = 2, mass = 10 } }");
    Def("TestOdd", "{ class = 'BreakableEntity', explosion = 'TestNotABlast', physics = { solid_type = 2, mass = 10 } }");
    BreakableEntity* b = Spawn("TestFuel", Vec3(4.0f, 1.0f, -2.0f));
    b->Break();
    // Searches by class and not by definition name, so a blast made in some other way would be
    // counted too.
    const std::vector<BaseEntity*> blasts = Live(nullptr, GameClass::PhysExplosion);
    ASSERT_EQ(blasts.size(), 1u);
    auto* blast = static_cast<PhysExplosion*>(blasts[0]);
    // The id outlives the blast, which destroys itself during the frame below; after that only the
    // id may be asked.
    const EntityId blastId = blast->GetId();
    EXPECT_NEAR((blast->GetPosition() - Vec3(4.0f, 1.0f, -2.0f)).Length(), 0.0f, 1e-4f);
    EXPECT_TRUE(blast->HasFlags(ENTITY_UPDATING)) << "explodes at its next update";
    Frame();
    EXPECT_EQ(blastId.GetEntity(), nullptr) << "gone with its explosion";

    LogCapture log;
    BreakableEntity* odd = Spawn("TestOdd");
    odd->Break();
    EXPECT_TRUE(log.ContainsAny("EntityDef 'TestNotABlast' is not PhysExplosion"));
}

// Follows the pool through a container's life. Clearing returns the three objects but keeps the
// block for reuse; destroying the container frees the block, and a new container brings one back.
TEST_F(Breakables, ThePoolsBlocksComeAndGoWithTheEntityContainer)
{
    EXPECT_EQ(EntityPool<BreakableEntity>::GetBlockCount(), 1u) << "the container's hooks made the first block";
    Def("TestPooled", "{ class = 'BreakableEntity', physics = { solid_type = 2, mass = 10 } }");
    for (int i = 0; i < 3; ++i)
        Spawn("TestPooled");
    EXPECT_EQ(EntityPool<BreakableEntity>::GetLiveCount(), 3u);
    // A map unload returns the objects; the container's end frees the blocks.
    container->Clear();
    EXPECT_EQ(EntityPool<BreakableEntity>::GetLiveCount(), 0u);
    EXPECT_EQ(EntityPool<BreakableEntity>::GetBlockCount(), 1u);
    DestroyEntityContainer();
    EXPECT_EQ(EntityPool<BreakableEntity>::GetBlockCount(), 0u);
    // The fixture's pointer must refer to a live container again, since the old one has been
    // destroyed.
    container = CreateEntityContainer();
    EXPECT_EQ(EntityPool<BreakableEntity>::GetBlockCount(), 1u);
}

// ---- trafficator signs ----

Vec3 g_signCamera;
// Together with g_signCamera this is the input of SignView. A plain function has no access to the
// fixture, so the test sets these globals instead.
bool g_signSeen = true;

// Replaces the real view for the sign table: it reports the camera position and whether the sign
// is seen. The entity is ignored, so one switch applies to both signs.
bool SignView(BaseEntity*, Vec3& camera)
{
    camera = g_signCamera;
    return g_signSeen;
}

TEST_F(Breakables, TheSignTableHoldsFiveHundredAndTwelveOnceEach)
{
    BaseEntity* first = Make("BaseEntity", "sign0");
    TrafficatorSigns::Register(first);
    TrafficatorSigns::Register(first);
    EXPECT_EQ(TrafficatorSigns::GetCount(), 1u) << "twice keeps one";
    // Starts at 1 because the first sign is already in the table; the loop fills the remaining 511
    // places.
    for (u32 i = 1; i < TRAFFICATOR_MAX_SIGNS; ++i)
        TrafficatorSigns::Register(Make("BaseEntity", nullptr));
    EXPECT_EQ(TrafficatorSigns::GetCount(), 512u) << "the 512th registers";
    LogCapture log;
    // The 513th sign is turned away with a log line, and the count stays where it was.
    TrafficatorSigns::Register(Make("BaseEntity", nullptr));
    EXPECT_EQ(TrafficatorSigns::GetCount(), 512u);
    EXPECT_TRUE(log.ContainsAny("Too many trafficator entities in the TrafficatorSigns"));
    TrafficatorSigns::Unregister(first);
    EXPECT_EQ(TrafficatorSigns::GetCount(), 511u);
}

// Steps the blink clock by hand through two periods, then checks the distance, the view, knocks,
// breaking and the end of the level. The signs register themselves when they are spawned, near at
// index 0 and far at index 1.
TEST_F(Breakables, SignsBlinkOnTheSharedClockWhileNearAndAKnockPutsOneOutForGood)
{
    Def("TestSign", "{ class = 'BreakableEntity', trafficator = true, physics = { solid_type = 2, mass = 10 } }");
    TrafficatorSigns::SetViewTest(&SignView);
    g_signCamera = Vec3(0.0f, 0.0f, 0.0f);
    g_signSeen = true;
    BreakableEntity* near = Spawn("TestSign", Vec3(10.0f, 0.0f, 0.0f));
    // Across the ground this sign is 101 m from the camera, just over the limit of 100.
    BreakableEntity* far = Spawn("TestSign", Vec3(0.0f, 50.0f, 101.0f));
    ASSERT_EQ(TrafficatorSigns::GetCount(), 2u);
    struct Case {
        float time;
        bool lit;
    };
    // The first update starts a period at 0.1: dark to 0.3, lit to 0.6; the next starts after.
    const Case cases[] = {{0.1f, false}, {0.25f, false}, {0.35f, true}, {0.6f, true}, {0.65f, false}, {0.9f, true}};
    // A period is 0.2 s dark and then lit up to 0.5 s, that end included. At 0.35 the period begun
    // at 0.1 is 0.25 s old and lit, and at 0.6 it is just still lit. 0.65 starts a new period in
    // the dark, which is 0.25 s old at 0.9 and lit again.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        EntityContainer::s_time = c.time;
        TrafficatorSigns::Update();
        EXPECT_EQ(TrafficatorSigns::GetEntry(0)->lit, c.lit);
        EXPECT_FALSE(TrafficatorSigns::GetEntry(1)->lit) << "beyond 100 m across the ground";
    }
    ASSERT_TRUE(TrafficatorSigns::GetEntry(0)->lit);
    // The clock stays at 0.9, in the lit part, so the lamp can go dark only because the sign is no
    // longer seen.
    g_signSeen = false;
    TrafficatorSigns::Update();
    EXPECT_FALSE(TrafficatorSigns::GetEntry(0)->lit) << "unseen goes dark";
    g_signSeen = true;

    // The container's pass runs the table: a new period, dark first, then lit.
    EntityContainer::s_time = 1.2f;
    Tick();
    EXPECT_FALSE(TrafficatorSigns::GetEntry(0)->lit);
    EntityContainer::s_time = 1.45f;
    Tick();
    EXPECT_TRUE(TrafficatorSigns::GetEntry(0)->lit);

    // The lamp's limit is a fifth of the breaking impulse: with a mass of 10 that is 28 of 140.
    // The knock here is 27.72 and must do nothing.
    Contact(far, 0.2f * far->m_hardImpulse * 0.99f);
    EXPECT_EQ(TrafficatorSigns::GetCount(), 2u) << "a lighter knock keeps the lamp";
    // Exactly 28 reaches the lamp's limit but stays far below 140, so the sign leaves the table
    // while the prop itself remains whole.
    Contact(near, 0.2f * near->m_hardImpulse);
    EXPECT_EQ(TrafficatorSigns::GetCount(), 1u) << "a knock of 20 % puts the lamp out for good";
    EXPECT_FALSE(near->HasFlags(ENTITY_REMOVED));
    far->Break();
    EXPECT_EQ(TrafficatorSigns::GetCount(), 0u) << "a broken sign leaves the table";
    // Both signs are out of the table by now. One is put back by hand so that clearing the
    // container has an entry to remove.
    TrafficatorSigns::Register(near);
    container->Clear();
    EXPECT_EQ(TrafficatorSigns::GetCount(), 0u) << "the level's end empties the table";
}

} // namespace
} // namespace zel::ai::test
