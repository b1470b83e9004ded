// The gunship with its generated model: the definition's clamps, the barrels' cadence and
// turns, whom it fires at, the burst's sounds, the bombs, the script methods and actions,
// its death, and its flight along the model's looped animation.
#include <cmath>
#include <string>
#include <vector>

#include "game/entities/ActionEvent.h"
#include "game/entities/GameClasses.h"
#include "game/entities/Members.h"
#include "game/weapons/BlastWave.h"
#include "game/weapons/Helicopter.h"
#include "game/weapons/ProximityMine.h"
#include "game/weapons/Tracer.h"
#include "kernel/Log.h"
#include "sound/SoundSystem.h"
#include "weapons/WeaponsTestUtil.h"

namespace zel::ai::test {
namespace {

// Numbers the definitions, so the first Make registers TestHeli1, the next TestHeli2. Reusing a
// name would overwrite the earlier entry in the script's Def table.
int g_heliDefs = 0;

// SetUp makes the two groups hostile in both directions. Make puts gunships in the first, Vehicle
// and the kill test put the player's side in the second.
constexpr int HELI_TEST_GROUP = 2;
constexpr int HELI_PLAYER_GROUP = 3;

// The local player's vehicle, and the mission methods called.
struct HeliHooks : IGameHooks {
    // Vehicle overwrites this at each call, so every gunship ticked afterwards sees the newest
    // truck, even one made before it. Null means there is nothing to fire at.
    BaseEntity* vehicle = nullptr;
    std::vector<std::string> calls;
    // The object in the first argument of the latest call, or null if it had no arguments. It is
    // only compared as a pointer, never followed.
    zelUnk* lastObject = nullptr;
    BaseEntity* GetLocalPlayerVehicle() override { return vehicle; }
    // Accepts every method name and leaves the last out parameter untouched, so a test learns what
    // was called only from the recorded list.
    bool CallMission(const char* name, const MissionArg* args, int count, bool*) override
    {
        calls.push_back(name);
        lastObject = count > 0 ? args[0].object : nullptr;
        return true;
    }
};

class HelicopterTest : public WeaponsTest {
protected:
    void SetUp() override
    {
        WeaponsTest::SetUp();
        // The tracer list is static and outlives a fixture, so it is emptied on both sides of a
        // test to keep one test's tracers out of the next.
        Tracer::ClearList();
        relationships->Set(HELI_TEST_GROUP, HELI_PLAYER_GROUP, RELATIONSHIP_HOSTILE);
        relationships->Set(HELI_PLAYER_GROUP, HELI_TEST_GROUP, RELATIONSHIP_HOSTILE);
        SetGameHooks(&hooks);
        // This only fills the script's Def table. The entries become spawnable when Make runs
        // LoadDefsTable, so a test must call Make before it relies on them.
        ASSERT_TRUE(ScriptServer::Get()->RunString(
            "Def.TestHeliBomb = { class = 'ProximityMine', model = 'models/weapons/mine', countdown = 100 }\n"
            "Def.TestHeliBlast = { class = 'BlastWave', damaging = true, blast_radius = 5 }\n",
            "defs"));
    }
    void TearDown() override
    {
        // The hooks object is a member of this fixture, so the global pointer to it is cleared
        // before the fixture goes away.
        SetGameHooks(nullptr);
        Tracer::ClearList();
        WeaponsTest::TearDown();
    }
    // A gunship of the generated model (or another) with the keys, 20 m up looking along
    // -z, held in its bind pose (no flight) unless flown.
    Helicopter* Make(const std::string& keys, const char* model = "models/enemies/helicopter",
                     const char* name = "gunship")
    {
        const std::string def = "TestHeli" + std::to_string(++g_heliDefs);
        // Empty keys leave just a trailing comma, which a Lua table accepts. With zero dispersion
        // the shots are not scattered, so hits on the vehicle can stand for shots fired.
        EXPECT_TRUE(ScriptServer::Get()->RunString(
            ("Def." + def + " = { class = 'Helicopter', model = '" + model +
             "', impact_type = 'bullet', damageable = true, health = 50, shot_dispersion = 0, " + keys + " }")
                .c_str(),
            "def"));
        EntityDefs::Get()->LoadDefsTable();
        BaseEntity* e = container->SpawnEntity(def.c_str(), name);
        EXPECT_TRUE(IsGameClass(e, GameClass::Helicopter));
        // EXPECT_TRUE records a failure and carries on, so the class is tested again before the
        // cast: casting another class to Helicopter would be undefined behaviour. Callers get null
        // instead.
        if (!IsGameClass(e, GameClass::Helicopter))
            return nullptr;
        e->SetPosition(Vec3(0.0f, 20.0f, 0.0f));
        e->SetRelationshipGroup(HELI_TEST_GROUP);
        return static_cast<Helicopter*>(e);
    }
    // The player's truck: a damage-recording box of the player's group.
    Target* Vehicle(const Vec3& at)
    {
        Target* t = AddTarget(at, 1.0f, false, HELI_PLAYER_GROUP);
        hooks.vehicle = t;
        return t;
    }
    // Frames of the gunship alone; the barrel index before each frame that shot.
    std::vector<u32> Fly(Helicopter* h, Target* vehicle, float seconds, float dt, std::vector<float>* times = nullptr)
    {
        // A shot is seen only through the vehicle's damage list: a frame in which the list grows
        // counts as one, however many hits it added. A miss, or a null vehicle, gives nothing.
        std::vector<u32> barrels;
        // The small tolerance keeps rounding in the summed time from adding a frame: 1 s at 0.01 s
        // is meant to be 100 frames.
        for (float s = 0.0f; s < seconds - 1e-4f; s += dt) {
            // Read before the tick, because firing moves the index on to the next barrel.
            const u32 barrel = h->m_currentBarrel;
            const size_t before = vehicle ? vehicle->damage.size() : 0;
            Tick(h, dt);
            if (vehicle && vehicle->damage.size() > before) {
                barrels.push_back(barrel);
                if (times)
                    times->push_back(EntityContainer::s_time);
            }
        }
        return barrels;
    }
    // Walks the container's list by node index until a negative one ends it, skipping entities
    // already flagged as removed. Positions are appended in list order, and the bombing test takes
    // the last as the newest mine.
    u32 CountMines(std::vector<Vec3>* at = nullptr)
    {
        u32 n = 0;
        EntityInnerContainer& table = container->GetMainTable();
        for (i32 i = table.GetHead(); i >= 0; i = table.GetNode(i).next) {
            BaseEntity* e = table.GetNode(i).object;
            if (e && !e->HasFlags(ENTITY_REMOVED) && IsGameClass(e, GameClass::ProximityMine)) {
                ++n;
                if (at)
                    at->push_back(e->GetPosition());
            }
        }
        return n;
    }
    static float Global(const char* name)
    {
        ScriptDict globals;
        ScriptServer::Get()->GetGlobals(globals);
        float v = -1.0f;
        globals.GetFloat(name, v);
        return v;
    }

    HeliHooks hooks;
};

TEST_F(HelicopterTest, DefinitionKeysAreClampedAndTheModelGivesBarrelsAndHatches)
{
    struct Case {
        const char* keys;
        float shotPeriod;
        float range;
    };
    // The shot period is 60 divided by the clamped rate: 1000 becomes 500 and gives 0.12 s, 0.5
    // becomes 1 and gives 60 s. The default of 0.3 s is 200 a minute. In Lua 0/0 is NaN, which
    // must fall back to that default rather than slip through the clamp. The range is held between
    // 0 and 500.
    const Case cases[] = {
        {"", 0.3f, 300.0f},
        {"firing_rate = 1000", 0.12f, 300.0f}, // at most 500 a minute
        {"firing_rate = 0.5", 60.0f, 300.0f},  // at least one a minute
        {"firing_range = 800", 0.3f, 500.0f},
        {"firing_range = -5, firing_rate = 0/0", 0.3f, 0.0f},
    };
    for (const Case& c : cases) {
        // Unnamed, since the gunships of all the rows stay in the container together and would
        // otherwise share one name.
        Helicopter* h = Make(c.keys, "models/enemies/helicopter", nullptr);
        ASSERT_NE(h, nullptr) << c.keys;
        EXPECT_FLOAT_EQ(h->m_shotPeriod, c.shotPeriod) << c.keys;
        EXPECT_FLOAT_EQ(h->m_firingRange, c.range) << c.keys;
        EXPECT_EQ(h->m_barrelCount, 3u);
        EXPECT_EQ(h->m_hatchCount, 2u);
    }
    // Capturing has to start before Make, as the missing joints are reported while the gunship is
    // being spawned.
    LogCapture log;
    Helicopter* bare = Make("shot_effect = 'particles/fx/muzzle_flash.fx'", "models/props/crate");
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->m_barrelCount, 0u);
    EXPECT_EQ(bare->m_shotEffectCount, 0u);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Can't find manhole joints ('Bomb_01')"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Can't find barrels joints ('Fire_01')"));
    // Without barrels it never fires, whatever it is told.
    Target* v = Vehicle(Vec3(0.0f, 0.0f, -30.0f));
    bare->m_shooting = true;
    EXPECT_TRUE(Fly(bare, v, 1.0f, 0.05f).empty());
}

TEST_F(HelicopterTest, BarrelsTakeTurnsOncePerShotPeriod)
{
    struct Case {
        const char* keys;
        float seconds;
        float period;
    };
    const Case cases[] = {
        {"firing_rate = 1000", 1.0f, 0.12f},
        {"firing_rate = 300", 1.0f, 0.2f},
    };
    // Earlier gunships and trucks stay in the world, so the lanes keep a shot from meeting the
    // truck of another case.
    float x = 0.0f;
    for (const Case& c : cases) {
        x += 50.0f; // each case in a lane of its own
        Helicopter* h = Make(c.keys, "models/enemies/helicopter", nullptr);
        h->SetPosition(Vec3(x, 20.0f, 0.0f));
        EXPECT_EQ(h->m_shotEffectCount, 0u);
        Target* v = Vehicle(Vec3(x, 0.0f, -40.0f));
        h->m_shooting = true;
        std::vector<float> times;
        const std::vector<u32> barrels = Fly(h, v, c.seconds, 0.01f, &times);
        // At the slower period of 0.2 s one second holds about five shots, so four leaves a
        // margin. Stopping here also protects the front() calls below from an empty list.
        ASSERT_GE(barrels.size(), 4u) << c.keys;
        for (size_t i = 0; i < barrels.size(); ++i)
            EXPECT_EQ(barrels[i], u32(i % 3)) << c.keys << " shot " << i;
        // A shot can only leave during a tick, so a gap may exceed the period by one frame of 0.01
        // s but never undercut it. For 0.12 s that allows 0.119 to 0.131 s.
        for (size_t i = 1; i < times.size(); ++i) {
            EXPECT_GE(times[i] - times[i - 1], c.period - 1e-3f) << c.keys;
            EXPECT_LE(times[i] - times[i - 1], c.period + 0.011f) << c.keys;
        }
        EXPECT_FLOAT_EQ(v->damage.front(), 1.0f);
        EXPECT_EQ(v->lastAttacker, h);
        // The blow runs along the shot, down and ahead.
        EXPECT_LT(v->directions.front().z, -0.5f);
        EXPECT_LT(v->directions.front().y, -0.1f);
    }
    // At half a shot a minute it fires once and then waits a minute.
    Helicopter* slow = Make("firing_rate = 0.5", "models/enemies/helicopter", nullptr);
    slow->SetPosition(Vec3(-50.0f, 20.0f, 0.0f));
    Target* v = Vehicle(Vec3(-50.0f, 0.0f, -40.0f));
    slow->m_shooting = true;
    // The rate is clamped to one a minute, so ten seconds can hold only the first shot.
    EXPECT_EQ(Fly(slow, v, 10.0f, 0.05f).size(), 1u);
}

TEST_F(HelicopterTest, ItFiresAheadOrWithinTheAttackDistanceOnly)
{
    struct Case {
        const char* where;
        Vec3 at;
        bool shot;
    };
    // All the distances lie inside the default firing range of 300 m, so range alone refuses none
    // of them. The two refused trucks, about 201 and 221 m away, are not ahead and lie beyond the
    // attack distance of 150 m; the one 250 m off passes because it is ahead.
    const Case cases[] = {
        {"far ahead", Vec3(0.0f, 0.0f, -250.0f), true},
        {"behind within the attack distance", Vec3(0.0f, 0.0f, 100.0f), true},
        {"to the side within the attack distance", Vec3(120.0f, 0.0f, 0.0f), true},
        {"behind beyond the attack distance", Vec3(0.0f, 0.0f, 200.0f), false},
        {"to the side beyond it", Vec3(-220.0f, 0.0f, 10.0f), false},
    };
    float lane = 0.0f;
    for (const Case& c : cases) {
        // A kilometre between the cases is more than the firing range, so no gunship can reach
        // another case's truck.
        lane += 1000.0f; // each case at a height of its own
        Helicopter* h = Make("firing_rate = 300, attack_distance = 150", "models/enemies/helicopter", nullptr);
        h->SetPosition(Vec3(0.0f, 20.0f + lane, 0.0f));
        Target* v = Vehicle(c.at + Vec3(0.0f, lane, 0.0f));
        h->m_shooting = true;
        const size_t shots = Fly(h, v, 0.5f, 0.05f).size();
        EXPECT_EQ(shots > 0, c.shot) << c.where;
        // m_shooting is the order to fire and m_firing tells whether a burst is really under way.
        // The order stays true in all rows, so only the truck's place decides the outcome here.
        EXPECT_EQ(h->m_firing, c.shot) << c.where;
        h->m_shooting = false;
        Tick(h, 0.05f);
        EXPECT_FALSE(h->m_firing) << c.where;
    }
    // Without a local player's vehicle there is nothing to fire at.
    hooks.vehicle = nullptr;
    Helicopter* h = Make("", "models/enemies/helicopter", nullptr);
    h->m_shooting = true;
    Tick(h, 0.05f);
    EXPECT_FALSE(h->m_firing);
}

TEST_F(HelicopterTest, StoppingMidBurstEndsTheLoopAndPlaysTheEndSound)
{
    // The sound system must exist before the gunship ticks, or there would be no channels to
    // check. The listener stands 20 m below the gunship.
    SoundSystem* sound = SoundSystem::Create();
    ASSERT_NE(sound, nullptr);
    ASSERT_TRUE(sound->Init());
    sound->SetListener(Vec3(0.0f, 0.0f, 0.0f), Vec3(0.0f, 0.0f, 0.0f), Vec3(0.0f, 0.0f, -1.0f),
                       Vec3(0.0f, 1.0f, 0.0f));
    Helicopter* h = Make("firing_rate = 300, shot_loop_sound = 'helicopter_gun_loop', "
                         "shot_end_sound = 'helicopter_gun_end', propeller_sound = 'helicopter_rotor'");
    Target* v = Vehicle(Vec3(0.0f, 0.0f, -30.0f));
    h->m_shooting = true;
    Fly(h, v, 0.5f, 0.05f);
    ASSERT_TRUE(h->m_loopPlaying);
    EXPECT_TRUE(h->m_shotLoop.IsPlaying());
    EXPECT_TRUE(h->m_propellerChannel.IsPlaying());
    // Between two shots of the burst the loop goes on.
    h->m_nextShotTime = EntityContainer::s_time + 10.0f;
    Tick(h, 0.05f);
    EXPECT_TRUE(h->m_shotLoop.IsPlaying());
    // Finds the gunship by the default name Make gives it. The effects are checked after the next
    // tick, which is where the burst is ended.
    ASSERT_TRUE(ScriptServer::Get()->RunString(
        "SystemGetGlobalObject('EntityContainer'):FindEntityByName('gunship'):EnableShooting(false)", "stop"));
    Tick(h, 0.05f);
    EXPECT_FALSE(h->m_firing);
    EXPECT_FALSE(h->m_loopPlaying);
    // The loop's handle must be let go, not merely fall silent, hence IsValid here rather than
    // IsPlaying.
    EXPECT_FALSE(h->m_shotLoop.IsValid());
    EXPECT_TRUE(h->m_lastShotChannel.IsPlaying()); // the end sound
    // Silenced, the end sound and the rotor stop.
    h->m_shootingSound = false;
    h->m_propellerSound = false;
    Tick(h, 0.05f);
    EXPECT_FALSE(h->m_lastShotChannel.IsPlaying());
    EXPECT_FALSE(h->m_propellerChannel.IsPlaying());
    SoundSystem::Destroy();
}

TEST_F(HelicopterTest, ScriptMethodsAndActionsSetItsState)
{
    Helicopter* h = Make("");
    ASSERT_NE(h, nullptr);
    struct Case {
        const char* call;
        float speed;
        float period;
    };
    // The rows run in order on one gunship, so each expects the state the earlier ones left: the
    // speed stays at 3 while the period changes. Speed is clamped to 0 to 20, whereas a period of
    // zero or less is refused and the previous 5 is kept.
    const Case cases[] = {
        {"SetSpeedFactor(-1)", 0.0f, 2.0f},
        {"SetSpeedFactor(50)", 20.0f, 2.0f},
        {"SetSpeedFactor(3)", 3.0f, 2.0f},
        {"SetBombingPeriod(5)", 3.0f, 5.0f},
        {"SetBombingPeriod(0)", 3.0f, 5.0f}, // refused
        {"SetBombingPeriod(-2)", 3.0f, 5.0f},
    };
    for (const Case& c : cases) {
        // A capture for each row, so an error logged by one refused call is not counted for the
        // next.
        LogCapture log;
        ASSERT_TRUE(ScriptServer::Get()->RunString(
            (std::string("SystemGetGlobalObject('EntityContainer'):FindEntityByName('gunship'):") + c.call).c_str(),
            "call"));
        EXPECT_FLOAT_EQ(h->m_speedFactor, c.speed) << c.call;
        EXPECT_FLOAT_EQ(h->m_bombingPeriod, c.period) << c.call;
        // "SetBombingPeriod(" is 17 characters long, so index 17 is the first character of the
        // argument: '5' is accepted, '0' and '-' are refused. Speed rows stop at the failed find.
        const bool refused = std::string(c.call).find("Period(") != std::string::npos && c.call[17] != '5';
        EXPECT_EQ(log.Contains(LOG_ERROR, "Negative bombing period seted"), refused) << c.call;
    }
    ASSERT_TRUE(ScriptServer::Get()->RunString("local h = SystemGetGlobalObject('EntityContainer'):"
                                               "FindEntityByName('gunship') h:EnableBombing(true) "
                                               "h:EnableShooting(true) h:EnableShootingSound(false) "
                                               "h:EnablePropellerSound(false)",
                                               "flags"));
    EXPECT_TRUE(h->m_bombing);
    EXPECT_TRUE(h->m_shooting);
    EXPECT_FALSE(h->m_shootingSound);
    EXPECT_FALSE(h->m_propellerSound);
    // The level's actions, by their member names.
    const MemberList* members = h->GetMembers();
    // The script call above switched both flags on, so finding them off afterwards proves that the
    // actions did it.
    for (const char* action : {"StopBombing", "StopShooting"}) {
        const MemberInfo* m = FindMember(members, action, MEMBER_ACTION);
        ASSERT_NE(m, nullptr) << action;
        ActionCall call;
        m->action(h, &call);
    }
    EXPECT_FALSE(h->m_bombing);
    EXPECT_FALSE(h->m_shooting);
    ActionCall period;
    period.params.SetFloat(7.5f);
    FindMember(members, "SetBombingPeriod", MEMBER_ACTION)->action(h, &period);
    EXPECT_FLOAT_EQ(h->m_bombingPeriod, 7.5f);
    ActionCall start;
    FindMember(members, "StartBombing", MEMBER_ACTION)->action(h, &start);
    FindMember(members, "StartShooting", MEMBER_ACTION)->action(h, &start);
    EXPECT_TRUE(h->m_bombing && h->m_shooting);
}

TEST_F(HelicopterTest, BombsDropFromTheHatchesInTurnEveryOneToTwoPeriods)
{
    Helicopter* h = Make("bombing_period = 1, bomb_def = 'TestHeliBomb'");
    ASSERT_NE(h, nullptr);
    h->m_bombing = true;
    std::vector<float> times;
    std::vector<float> xs;
    u32 seen = 0;
    // 400 frames of 0.025 s make 10 s. Even with the longest gaps, about 2.025 s, bombs fall near
    // 0.025, 2.05, 4.075, 6.1 and 8.125 s, which gives the five required below.
    for (int f = 0; f < 400; ++f) {
        Tick(h, 0.025f);
        std::vector<Vec3> at;
        const u32 n = CountMines(&at);
        // The position is taken in the frame the mine appears, while its x is still that of the
        // hatch.
        if (n > seen) {
            times.push_back(EntityContainer::s_time);
            xs.push_back(at.back().x);
            seen = n;
        }
    }
    ASSERT_GE(times.size(), 5u);
    EXPECT_FLOAT_EQ(times.front(), 0.025f); // at the first update
    for (size_t i = 1; i < times.size(); ++i) {
        EXPECT_GE(times[i] - times[i - 1], 1.0f - 1e-3f) << i;
        EXPECT_LE(times[i] - times[i - 1], 2.0f + 0.026f) << i;
        EXPECT_NEAR(xs[i], i % 2 ? 0.5f : -0.5f, 1e-3f) << i; // Bomb_01, Bomb_02, Bomb_01, ...
    }
    EXPECT_NEAR(xs[0], -0.5f, 1e-3f);
    // Its owner is the gunship.
    EntityInnerContainer& table = container->GetMainTable();
    for (i32 i = table.GetHead(); i >= 0; i = table.GetNode(i).next)
        if (BaseEntity* e = table.GetNode(i).object; IsGameClass(e, GameClass::ProximityMine))
            EXPECT_EQ(static_cast<ProximityMine*>(e)->m_owner.GetEntity(), h);

    // A missing or wrong bomb definition logs, and the next bomb time still moves on.
    struct Bad {
        const char* keys;
        const char* error;
    };
    const Bad bad[] = {
        {"bombing_period = 1", "Can't find `bomb_def` for `gunship2`"},
        {"bombing_period = 1, bomb_def = 'TestHeliBlast'", "Can't spawn Bomb `TestHeliBlast`"},
    };
    for (const Bad& b : bad) {
        Helicopter* other = Make(b.keys, "models/enemies/helicopter", "gunship2");
        other->m_bombing = true;
        // The first gunship's bombs are still in the world, so the count is compared with this
        // one, not with zero.
        const u32 before = CountMines();
        LogCapture log;
        Tick(other, 0.025f);
        EXPECT_TRUE(log.Contains(LOG_ERROR, b.error)) << b.keys;
        // The time must advance by at least one period even on failure; otherwise the gunship
        // would try again and log the error in every frame.
        EXPECT_GE(other->m_nextBombTime, EntityContainer::s_time + 1.0f) << b.keys;
        EXPECT_EQ(CountMines(), before) << b.keys;
        other->Remove();
        // Remove only flags the entity. Purging takes it out, so the next row can use the name
        // gunship2 again.
        container->PurgeRemoved();
    }
}

TEST_F(HelicopterTest, KilledItFiresOnDieIsRemovedTellsTheMissionAndLeavesItsBlast)
{
    ASSERT_TRUE(ActionEventManager::Create());
    Helicopter* witness = Make("", "models/enemies/helicopter", "witness");
    Helicopter* h = Make("explosion_blast_wave = 'TestHeliBlast'");
    ASSERT_NE(h, nullptr);
    ActionRecord* r = ActionList::NewRecord();
    r->target.Assign("witness");
    r->action.Assign("StartShooting");
    // The event is put together by hand as a list of one record, so head and count have to agree.
    h->m_dieEvent.head = r;
    h->m_dieEvent.count = 1;
    const EntityId id = h->GetId();
    Target* player = AddTarget(Vec3(0.0f, 0.0f, -30.0f), 1.0f, false, HELI_PLAYER_GROUP);
    player->SetFlags(ENTITY_DAMAGING);
    DamageInfo info;
    // 100 points against a health of 50, so a single blow kills.
    info.InitWithDirection(player, player, Vec3(0.0f, 0.0f, 0.0f), Vec3(0.0f, 0.0f, -1.0f), 100.0f, DMG_BULLET);
    h->TakeDamage(info);
    EXPECT_TRUE(h->HasFlags(ENTITY_REMOVED));
    ASSERT_EQ(hooks.calls.size(), 1u);
    EXPECT_EQ(hooks.calls[0], "OnKillHelicopter");
    // Removal has only set a flag and nothing has been purged yet, so the pointer still identifies
    // the gunship.
    EXPECT_EQ(hooks.lastObject, h);
    bool blast = false;
    EntityInnerContainer& table = container->GetMainTable();
    for (i32 i = table.GetHead(); i >= 0; i = table.GetNode(i).next) {
        BaseEntity* e = table.GetNode(i).object;
        if (IsGameClass(e, GameClass::BlastWave)) {
            blast = true;
            auto* b = static_cast<BlastWave*>(e);
            EXPECT_EQ(b->m_owner, id);
            EXPECT_TRUE(b->m_ownerFlag);
            EXPECT_EQ(b->m_relationshipGroup, HELI_TEST_GROUP);
            EXPECT_NEAR(b->GetPosition().y, 20.0f, 1e-4f);
        }
    }
    EXPECT_TRUE(blast);
    // The manager is run once with no time passing. The witness itself is never ticked, so its
    // order to shoot can only come from the action.
    ActionEventManager::Get()->Update(0.0f);
    EXPECT_TRUE(witness->m_shooting); // "OnDie" reached it
    ActionEventManager::Destroy();
}

TEST_F(HelicopterTest, ItCirclesAlongItsLoopedFlight)
{
    Helicopter* h = Make("");
    ASSERT_NE(h, nullptr);
    h->SetPosition(Vec3(55.0f, 25.0f, 0.0f));
    // Make does not call this itself, which is why the gunships of the other tests hold still.
    // Here it comes after the gunship has been put at the start of its circle.
    h->PostSpawn();
    std::vector<Vec3> path;
    // A lap of 30 s, in quarters.
    for (int q = 0; q < 4; ++q) {
        // 150 frames of 0.05 s are 7.5 s, a quarter of the lap. The samples should fall near (0,
        // -55), (-55, 0), (0, 55) and (55, 0) in x and z.
        for (int f = 0; f < 150; ++f)
            Tick(h, 0.05f);
        path.push_back(h->GetPosition());
    }
    for (const Vec3& p : path) {
        EXPECT_NEAR(Vec3(p.x, 0.0f, p.z).Length(), 55.0f, 2.0f) << p.x << " " << p.z;
        EXPECT_NEAR(p.y, 25.0f, 1e-3f);
    }
    // The radius check alone would also pass for a gunship that never moved or circled the other
    // way; these samples fix the direction and the lap time.
    EXPECT_NEAR(path[0].z, -55.0f, 2.0f); // north first, round the origin
    EXPECT_NEAR(path[1].x, -55.0f, 2.0f);
    EXPECT_NEAR(path[3].x, 55.0f, 2.0f);
    // Stopped, it hangs where it is.
    h->SetSpeedFactor(0.0f);
    const Vec3 before = h->GetPosition();
    // One second in all. At normal speed it would cover about 11.5 m of the circle, so the
    // millimetre allowed below shows a real stop.
    for (int f = 0; f < 20; ++f)
        Tick(h, 0.05f);
    EXPECT_LT((h->GetPosition() - before).Length(), 1e-3f);
}

} // namespace
} // namespace zel::ai::test
