// Vehicle damage on the generator's truck: the side a hit lands on and the spike's armour,
// the impulse shares of contacts, friends, god mode, paralysis, suicide and the blow-up
// with its wreck and blast; the spike guns' contacts; the plasma pulse and the mine's
// trigger on real trucks.
#include <cmath>
#include <string>
#include <vector>

#include "engine/ModelManager.h"
#include "engine/ParticlesStorage.h"
#include "game/entities/DamageInfo.h"
#include "game/entities/EffectEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameEvent.h"
#include "game/entities/GameHooks.h"
#include "game/entities/RelationshipTable.h"
#include "game/logic/LevelPhysics.h"
#include "game/vehicles/SpikeGun.h"
#include "game/vehicles/Vehicle.h"
#include "game/weapons/BlastWave.h"
#include "game/weapons/ProjectileGuns.h"
#include "game/weapons/ProximityMine.h"
#include "kernel/Log.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsModelFixture.h"
#include "physics/PhysicsWorld.h"
#include "platform/gfx/NullGfx.h"
#include "platform/physics/SdkActor.h"
#include "rendersystem/Device.h"
#include "rendersystem/MaterialManager.h"
#include "script/ScriptServer.h"
#include "vehicles/VehiclesTestUtil.h"

namespace zel::ai::test {
namespace {

// Entity updates and the physics step both run on this one value, and the expected contact damages
// are scaled by it, so a change here moves the results of several tests together.
constexpr float DMG_DT = 1.0f / 60.0f;

// Stands in for the mission script: CallMission stores its calls in order and the tests look them
// up by name afterwards. God mode and the local player's vehicle are plain fields that a test sets
// before it deals damage.
struct DamageHooks : IGameHooks {
    struct Call {
        std::string name;
        std::string text;
        // The first integer argument. It stays 0 when a call carries no integer, so a missing id
        // does not look like the -1 that pain reports for no attacker.
        int id = 0;
        std::vector<int> ints;
    };
    std::vector<Call> calls;
    bool god = false;
    BaseEntity* local = nullptr;
    bool CallMission(const char* name, const MissionArg* args, int count, bool*) override
    {
        // Arguments are flattened by kind: the last non-null string wins as text, while integers
        // are kept in order with the first one copied to id. Other kinds are dropped, and the bool
        // out parameter is left unwritten.
        Call c;
        c.name = name;
        for (int i = 0; i < count; ++i) {
            if (args[i].kind == MissionArg::STRING && args[i].text)
                c.text = args[i].text;
            if (args[i].kind == MissionArg::INT) {
                if (c.ints.empty())
                    c.id = args[i].i;
                c.ints.push_back(args[i].i);
            }
        }
        calls.push_back(c);
        return true;
    }
    bool IsLocalGodMode() override { return god; }
    BaseEntity* GetLocalPlayerVehicle() override { return local; }
    // Returns the earliest call of that name, so a test that provokes the same call twice must
    // clear calls in between. The pointer goes into the vector and may dangle once another call is
    // recorded; read it before the next update or hit.
    const Call* Find(const char* name) const
    {
        for (const Call& c : calls)
            if (c.name == name)
                return &c;
        return nullptr;
    }
};

// The front, side and rear coefficients all differ, so the health lost tells which side was
// charged. The damage curve runs from 0 at no force to 100 at 1e6 N. dmgTruck copies the keys of
// extra over its defaults, which is how DmgTruckSpiked gains its front gun and shares the rest
// with DmgTruck.
const char* const DAMAGE_DEFS = R"(
local function dmgTruck(extra)
    local t = { class = "Vehicle", model = "models/vehicles/truck", mass = 1500, wheels = Def.Truck.wheels,
        motor = Def.Truck.motor, damage_delta_velocity = 10, damageable = true, health = 1000,
        front_damage_coef = 0.5, side_damage_coef = 1, rear_damage_coef = 2, static_damage_coef = 0.5,
        damage_function = { min_force = 0, min_damage = 0, max_force = 1000000, max_damage = 100 },
        paralyze_weakness = 0.5, paralyze_effect = "particles/fx/paralyze.fx", time_to_blow = 3,
        explosion_blast_wave = { def = "DmgBlast" }, broken_defs = { { def = "DmgPart" } } }
    for k, v in pairs(extra) do t[k] = v end
    return t
end
Def.DmgBlast = { class = "BlastWave", damaging = true, apply_shake = false, blast_radius = 8 }
Def.DmgPart = { class = "BaseEntity", model = "models/vehicles/truck_wreck", physics = { solid_type = 1 } }
Def.DmgSpikes = { class = "SpikeGun", damaging = true, model = "models/weapons/spikes", damage = 10, damage_velocity = 36,
    armour_type = "front", armour_coef = 0.25, box_min = "-1 0.6 -2.7", box_max = "1 1.1 -2.2" }
Def.DmgSpikesContinued = { class = "SpikeGun", damaging = true, model = "models/weapons/spikes", damage = 10, damage_velocity = 1,
    continued_collide = true }
Def.DmgSpikesCapital = { class = "SpikeGun", model = "models/weapons/spikes", damage = 1, armour_type = "Front" }
Def.DmgSpikesNoArmour = { class = "SpikeGun", model = "models/weapons/spikes", damage = 1, armour_type = "rear",
    armour_coef = -2 }
Def.DmgShocker = { class = "Shocker", damaging = true, model = "models/weapons/shocker", damage = 4, damage_velocity = 1,
    paralyze_duration = 3, touch_effect = "particles/fx/sparks.fx" }
Def.DmgBurst = { class = "BurstArmour", damaging = true, model = "models/weapons/burst_armour", damage = 1, damage_velocity = 1,
    impulse_value = 10, up_term = 0.5 }
Def.DmgPlasma = { class = "PlasmaGun", model = "models/weapons/plasma_gun", ammo = "Plasma_Std",
    have_special_fire = true, special_duration = 5, special_radius = 30 }
Def.DmgMine = { class = "ProximityMine", model = "models/weapons/mine", force_explosion = false,
    player_only = true, trigger_size = 3 }
Def.DmgTruck = dmgTruck({})
Def.DmgTruckSpiked = dmgTruck({ guns = { front = { def_name = "DmgSpikes", joint_name = "slot_front" } } })
)";

// Each test gets a new container, event manager and relationship table, but time, step length and
// hooks are global state. SetUp and TearDown therefore have to stay matched, or one test's clock
// leaks into the next.
class VehicleDamageTest : public zel::test::PhysicsModelTest {
protected:
    static void SetUpTestSuite()
    {
        PhysicsModelTest::SetUpTestSuite();
        ASSERT_NO_FATAL_FAILURE(StartModelSuite(DAMAGE_DEFS));
    }
    static void TearDownTestSuite() { StopModelSuite(); }
    void SetUp() override
    {
        PhysicsModelTest::SetUp();
        // Gives the tire name the index of metal before the level tables are applied, so both
        // names stand for one material in these tests.
        materials.indices["tire"] = materials.indices["metal"];
        ApplyLevelPhysicsTables();
        // The global hook pointer refers to a member of this fixture, so TearDown has to take it
        // back before the fixture is destroyed.
        SetGameHooks(&hooks);
        container = CreateEntityContainer();
        events = GameEventManager::Create();
        relationships = RelationshipTable::Create();
        // The trucks' group 3 is hostile to group 2, friendly to itself.
        relationships->Set(3, 2, RELATIONSHIP_HOSTILE);
        // The pair is entered in both orders, so a lookup from either truck finds the other
        // hostile.
        relationships->Set(2, 3, RELATIONSHIP_HOSTILE);
        relationships->Set(3, 3, RELATIONSHIP_FRIENDLY);
        // These are statics that outlive a test. Starting from zero keeps every test's timers
        // independent of the tests that ran before it.
        EntityContainer::s_time = 0.0f;
        EntityContainer::s_frameTime = DMG_DT;
        PhysicsWorld::SetStepTime(DMG_DT);
        ASSERT_NE(container, nullptr);
        Box(Vec3(0, -0.5f, -100), Vec3(300, 0.5f, 300), false, 1);
    }
    void TearDown() override
    {
        PhysicsWorld::SetStepTime(0.0f);
        // The entities go first, while the relationship table, the event manager and the hooks
        // still exist for anything their destruction calls.
        DestroyEntityContainer();
        RelationshipTable::Destroy();
        GameEventManager::Destroy();
        SetGameHooks(nullptr);
        PhysicsModelTest::TearDown();
    }
    // Spawns a truck, then places it and sets its group before its physics is created. An EXPECT
    // does not stop the helper, so an entity of the wrong class is returned as nullptr instead of
    // being cast; callers must assert on the result. Without an explicit group the truck joins
    // group 3.
    Vehicle* Truck(const char* def, const Vec3& at, int group = 3)
    {
        BaseEntity* e = container->SpawnEntity(def, nullptr);
        EXPECT_TRUE(e && IsGameClass(e, GameClass::Vehicle));
        if (!e || !IsGameClass(e, GameClass::Vehicle))
            return nullptr;
        auto* v = static_cast<Vehicle*>(e);
        v->SetPosition(at);
        v->SetRelationshipGroup(group);
        EXPECT_TRUE(v->CreatePhysics());
        return v;
    }
    // Deals a hit with no inflictor, only an attacker. The blow is the direction the hit travels,
    // not the side it lands on: trucks face -z, so a blow along +z strikes the nose. The value is
    // the damage before side and armour coefficients.
    static void Club(Vehicle* v, const Vec3& blow, float value, BaseEntity* attacker, u32 type = DMG_CLUB)
    {
        DamageInfo info;
        info.InitWithDirection(nullptr, attacker, Vec3(0.0f, 0.0f, 0.0f), blow, value, type);
        v->TakeDamage(info);
    }
    // Advances the clock and updates this one truck. Other entities stand still, including any
    // that the truck spawns, until the container itself is updated.
    void Update(Vehicle* v, float dt)
    {
        EntityContainer::s_frameTime = dt;
        EntityContainer::s_time += dt;
        v->Update();
    }
    // A contact of the other truck's body (or a wall) pushing into v's nose.
    VehicleContact Contact(Vehicle* v, PhysicsActor* other, float force)
    {
        // The force runs along +z at a point 2.2 ahead of the centre towards -z, which makes this
        // a frontal contact like a Club blow along +z. startTouch marks it as new rather than a
        // continuing one.
        VehicleContact c;
        c.force = Vec3(0.0f, 0.0f, force);
        c.direction = Vec3(0.0f, 0.0f, 1.0f);
        c.point = v->GetPosition() + Vec3(0.0f, 0.5f, -2.2f);
        c.normal = Vec3(0.0f, 0.0f, 1.0f);
        c.pointCount = 1;
        c.startTouch = true;
        c.other = other;
        (void)v;
        return c;
    }

    DamageHooks hooks;
    EntityContainer* container = nullptr;
    GameEventManager* events = nullptr;
    RelationshipTable* relationships = nullptr;
};

TEST_F(VehicleDamageTest, ClubHitsAreWeighedByTheirSideAndTheSpikesArmour)
{
    Vehicle* v = Truck("DmgTruckSpiked", Vec3(0.0f, 0.8f, 0.0f));
    Vehicle* other = Truck("DmgTruck", Vec3(30.0f, 0.8f, 0.0f), 2);
    ASSERT_TRUE(v && other);
    ASSERT_EQ(v->m_spikes.size(), 1u);
    struct Case {
        const char* what;
        Vec3 blow;
        bool fight;
        u32 type;
        float factor;
    };
    // The armour counts only in fight mode and only on the spikes' own side: a frontal club hit of
    // 40 costs 40 x 0.5 = 20 in peace and 20 x 0.25 = 5 in a fight. The bullet row shows that
    // neither the side nor the armour weighs other damage types, so the full 40 arrives.
    const Case cases[] = {
        {"front, peace", Vec3(0.0f, 0.0f, 1.0f), false, DMG_CLUB, 0.5f},
        {"front, fight: the spikes armour it", Vec3(0.0f, 0.0f, 1.0f), true, DMG_CLUB, 0.5f * 0.25f},
        {"the -x side", Vec3(1.0f, 0.0f, 0.0f), true, DMG_CLUB, 1.0f},
        {"the +x side", Vec3(-1.0f, 0.0f, 0.0f), false, DMG_CLUB, 1.0f},
        {"exactly behind", Vec3(0.0f, 0.0f, -1.0f), true, DMG_CLUB, 2.0f},
        {"a bullet from the front", Vec3(0.0f, 0.0f, 1.0f), true, DMG_BULLET, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.fight)
            v->ForceSetFightMode();
        else
            v->ForceSetPeaceMode();
        // Refilled for each case so that the difference below is the loss from a single hit.
        v->m_health = 1000.0f;
        Club(v, c.blow, 40.0f, other, c.type);
        EXPECT_NEAR(1000.0f - v->m_health, 40.0f * c.factor, 1e-3f);
    }
    // The side numbers follow the blow's direction: a blow towards +x lands on the -x side and
    // gives 3, the opposite one gives 2, and one from behind gives 4. SpikeGun's armour side is
    // compared with such a number, so the values must not be renumbered on one side alone.
    float coef = 0.0f, angle = 0.0f;
    EXPECT_EQ(v->HitSide(Vec3(1.0f, 0.0f, 0.0f), coef, angle), 3);
    EXPECT_EQ(v->HitSide(Vec3(-1.0f, 0.0f, 0.0f), coef, angle), 2);
    EXPECT_EQ(v->HitSide(Vec3(0.0f, 0.0f, -1.0f), coef, angle), 4);
}

TEST_F(VehicleDamageTest, ContactsShareTheImpulseAndSpareFriends)
{
    Vehicle* v = Truck("DmgTruck", Vec3(0.0f, 0.8f, 0.0f));
    Vehicle* enemy = Truck("DmgTruck", Vec3(0.0f, 0.8f, -10.0f), 2);
    Vehicle* mate = Truck("DmgTruck", Vec3(10.0f, 0.8f, -10.0f), 3);
    PhysicsActor* wall = Box(Vec3(-20.0f, 1.0f, -10.0f), Vec3(1.0f, 1.0f, 1.0f), false, 1);
    ASSERT_TRUE(v && enemy && mate && wall);
    // With the front coefficient at 1, what remains in the results is the share of the impulse or
    // the static coefficient alone.
    v->m_frontDamageCoef = 1.0f;
    // 6e5 N over a 1/60 s step: an impulse of 1e4 against a curve of 100 at 1e6 N.
    const float full = 1e4f / (1e6f * DMG_DT) * 100.0f;
    struct Case {
        const char* what;
        PhysicsActor* other;
        float damage;
    };
    const Case cases[] = {
        {"a truck of the same mass: half", enemy->m_actor, full * 0.5f},
        {"a wall: all of it, by the static coefficient", wall, full * 0.5f},
        {"a friend: none", mate->m_actor, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        v->m_health = 1000.0f;
        // Moves the clock on by a second so that no case shares its moment with the contact before
        // it.
        EntityContainer::s_time += 1.0f;
        v->ContactDamage(Contact(v, c.other, 6e5f));
        EXPECT_NEAR(1000.0f - v->m_health, c.damage, 0.05f);
    }
    // Equal forces leave nothing to weigh: no damage rather than 0 / 0.
    v->m_damageFunction.maxForce = v->m_damageFunction.minForce;
    v->m_health = 1000.0f;
    v->ContactDamage(Contact(v, wall, 6e5f));
    // The exact comparison also catches a health that became NaN, because NaN is equal to nothing.
    EXPECT_EQ(v->m_health, 1000.0f);
}

// Death and explosion are separate steps. Suicide sets the dead flag and tells the mission at
// once, but the blow-up waits for Update. One step of 1/60 s is enough, so the 3 s of time_to_blow
// do not apply to this kind of death.
TEST_F(VehicleDamageTest, SuicideReportsItselfAndBlowsUpAtTheNextUpdate)
{
    Vehicle* v = Truck("DmgTruck", Vec3(0.0f, 0.8f, 0.0f));
    ASSERT_NE(v, nullptr);
    v->Suicide();
    EXPECT_TRUE(v->HasFlags(ENTITY_DEAD));
    const DamageHooks::Call* kill = hooks.Find("OnKillVehicle");
    ASSERT_NE(kill, nullptr);
    EXPECT_EQ(kill->text, "suicide");
    EXPECT_FALSE(v->IsBlownUp());
    Update(v, DMG_DT);
    EXPECT_TRUE(v->IsBlownUp());
    EXPECT_TRUE(v->HasFlags(ENTITY_REMOVED));
}

TEST_F(VehicleDamageTest, ADeadTruckWaitsThenBlowsUpIntoItsWreckAndBlast)
{
    Vehicle* v = Truck("DmgTruck", Vec3(0.0f, 0.8f, 0.0f));
    Vehicle* killer = Truck("DmgTruck", Vec3(40.0f, 0.8f, 0.0f), 2);
    ASSERT_TRUE(v && killer);
    EffectEntity* flame = SpawnEffectEntity("EffectEntity");
    ASSERT_NE(flame, nullptr);
    // Attached so that the blow-up has a child effect to deal with: it must be released from the
    // truck, not removed along with it.
    v->AddChild(flame);
    // Even with the front coefficient the hit costs 5000 x 0.5 = 2500, well over the truck's 1000
    // health.
    Club(v, Vec3(0.0f, 0.0f, 1.0f), 5000.0f, killer);
    ASSERT_TRUE(v->HasFlags(ENTITY_DEAD));
    const DamageHooks::Call* kill = hooks.Find("OnKillVehicle");
    ASSERT_NE(kill, nullptr);
    EXPECT_EQ(kill->text, "crash");
    EXPECT_EQ(kill->id, i32(killer->GetId()));
    // 170 steps are about 2.83 s, just short of the 3 s of time_to_blow. The loop after it allows
    // up to 190 steps, about 3.17 s, which leaves room for rounding in the summed time.
    for (int i = 0; i < 170; ++i)
        Update(v, DMG_DT);
    EXPECT_FALSE(v->IsBlownUp()) << "before time_to_blow";
    for (int i = 0; i < 20 && !v->IsBlownUp(); ++i)
        Update(v, DMG_DT);
    ASSERT_TRUE(v->IsBlownUp());
    const DamageHooks::Call* blow = hooks.Find("OnBlowVehicle");
    ASSERT_NE(blow, nullptr);
    // The second integer of OnBlowVehicle is the id of the first wreck part, which is how a
    // mission script can find the wreck.
    ASSERT_EQ(blow->ints.size(), 2u);
    BaseEntity* wreck = EntityId(blow->ints[1]).GetEntity();
    ASSERT_NE(wreck, nullptr) << "the first wreck part";
    EXPECT_STREQ(wreck->GetDefName(), "DmgPart");
    EXPECT_EQ(flame->GetParent(), nullptr) << "effects play out where they are";
    EXPECT_FALSE(flame->HasFlags(ENTITY_REMOVED));
    // The blast credited to the truck, hurting the killer standing 40 m off not at all.
    const float before = killer->m_health;
    // The whole container is updated here, not just the truck, so that the blast gets its turn.
    // Its radius is 8, so the killer's health must stay exactly the same.
    container->UpdateEntities(DMG_DT);
    EXPECT_EQ(killer->m_health, before);
}

TEST_F(VehicleDamageTest, ParalysisLastsByWeaknessAndIsNeverShortened)
{
    Vehicle* v = Truck("DmgTruck", Vec3(0.0f, 0.8f, 0.0f));
    ASSERT_NE(v, nullptr);
    // The duration is multiplied by the weakness: 2 s x 0.5 leaves 1 s.
    v->Paralyze(2.0f);
    EXPECT_FLOAT_EQ(v->m_paralyseTime, 1.0f);
    const EntityId effect = v->m_paralyseEffect;
    ASSERT_TRUE(effect.GetEntity());
    Update(v, 0.25f);
    // After 0.25 s there are 0.75 s left, while this call is worth only 1 x 0.5 = 0.5 s. The
    // longer remaining time wins, and the running effect is kept instead of being spawned again.
    v->Paralyze(1.0f);
    EXPECT_FLOAT_EQ(v->m_paralyseTime, 0.75f) << "neither shortened nor restarted";
    EXPECT_EQ(v->m_paralyseEffect, effect);
    v->SetPlayerControlled(true);
    // Full throttle is held while paralysed, so a drive of zero shows that the paralysis overrides
    // the player's input.
    v->SetControl(true, VEHICLE_CONTROL_THROTTLE, 1.0f);
    Update(v, 0.25f);
    EXPECT_EQ(v->m_drive, 0.0f);
    // About 0.5 s remain at this point, and ten steps of 0.1 s run well past it.
    for (int i = 0; i < 10; ++i)
        Update(v, 0.1f);
    EXPECT_FALSE(v->IsParalyzed());
}

TEST_F(VehicleDamageTest, GodModeKeepsThePlayersTruckAlive)
{
    Vehicle* v = Truck("DmgTruck", Vec3(0.0f, 0.8f, 0.0f));
    Vehicle* other = Truck("DmgTruck", Vec3(30.0f, 0.8f, 0.0f), 2);
    ASSERT_TRUE(v && other);
    hooks.god = true;
    // Protection needs both halves: god mode switched on and this truck being the local player's
    // vehicle.
    hooks.local = v;
    Club(v, Vec3(0.0f, 0.0f, 1.0f), 100.0f, other);
    EXPECT_FLOAT_EQ(v->m_health, 1000.0f);
    Club(v, Vec3(0.0f, 0.0f, 1.0f), 50000.0f, other);
    EXPECT_FALSE(v->HasFlags(ENTITY_DEAD));
    hooks.god = false;
    // The same blow as before, now with god mode off, kills. This shows that the hook had
    // prevented the death and not some other property of the truck.
    Club(v, Vec3(0.0f, 0.0f, 1.0f), 50000.0f, other);
    EXPECT_TRUE(v->HasFlags(ENTITY_DEAD));
}

// Pain names the attacker or -1; only a death falls back to the weapon's owner.
TEST_F(VehicleDamageTest, PainNamesOnlyARealAttackerAndDeathTheWeaponsOwner)
{
    Vehicle* v = Truck("DmgTruck", Vec3(0.0f, 0.8f, 0.0f));
    Vehicle* killer = Truck("DmgTruck", Vec3(30.0f, 0.8f, 0.0f), 2);
    ASSERT_TRUE(v && killer);
    killer->AddGun(0, killer->FindBone("slot_roof"), "DmgPlasma");
    ASSERT_EQ(killer->m_guns.size(), 1u);
    BaseEntity* gun = killer->m_guns[0].id.GetEntity();
    ASSERT_NE(gun, nullptr);
    gun->SetFlags(ENTITY_DAMAGING); // as a shooting gun's definition marks it
    DamageInfo byGun;
    byGun.inflictor = gun;
    // Checks the premise of the test: asked directly, the damage info does fall back to the gun's
    // owner. The -1 expected for pain below is therefore a choice of the pain report, not a failed
    // lookup.
    ASSERT_EQ(byGun.GetAttackerId(), killer->GetId()) << "the gun's owner is the killer";
    v->m_playerControlled = true;
    struct Case {
        const char* what;
        BaseEntity* inflictor;
        BaseEntity* attacker;
        i32 painId;
    };
    const Case cases[] = {
        {"a gun without attacker", gun, nullptr, -1},
        {"a crash without anyone", nullptr, nullptr, -1},
        {"a gun with its attacker", gun, killer, i32(killer->GetId())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Find returns the earliest match, so without clearing, each case would read the pain of
        // the first one.
        hooks.calls.clear();
        DamageInfo info;
        info.InitWithDirection(c.inflictor, c.attacker, Vec3(), Vec3(0.0f, 0.0f, 1.0f), 10.0f, DMG_GENERIC);
        v->TakeDamage(info);
        const DamageHooks::Call* pain = hooks.Find("OnPlayerPain");
        ASSERT_NE(pain, nullptr);
        EXPECT_EQ(pain->id, c.painId);
    }
    hooks.calls.clear();
    DamageInfo lethal;
    // Again the gun without an attacker, which reported -1 as pain. With a lethal value the kill
    // names the gun's owner instead.
    lethal.InitWithDirection(gun, nullptr, Vec3(), Vec3(0.0f, 0.0f, 1.0f), 50000.0f, DMG_GENERIC);
    v->TakeDamage(lethal);
    ASSERT_TRUE(v->HasFlags(ENTITY_DEAD));
    const DamageHooks::Call* kill = hooks.Find("OnKillVehicle");
    ASSERT_NE(kill, nullptr);
    EXPECT_EQ(kill->id, i32(killer->GetId()));
}

TEST_F(VehicleDamageTest, SpikeDefinitionsSidesAndSpeeds)
{
    // The capture has to exist before the spawns, since the armour type is checked while the
    // definition is being read.
    LogCapture log;
    auto* capital = static_cast<SpikeGun*>(container->SpawnEntity("DmgSpikesCapital", nullptr));
    auto* noArmour = static_cast<SpikeGun*>(container->SpawnEntity("DmgSpikesNoArmour", nullptr));
    auto* spikes = static_cast<SpikeGun*>(container->SpawnEntity("DmgSpikes", nullptr));
    ASSERT_TRUE(capital && noArmour && spikes);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "'DmgSpikesCapital': wrong armour type for 'Front'"));
    // Armour types are case-sensitive: "Front" is logged as an error and leaves side 0, so the gun
    // still spawns but armours nothing.
    EXPECT_EQ(capital->m_armourSide, 0);
    // A negative coefficient is raised to 0. Left at -2, it would turn a hit into healing.
    EXPECT_EQ(noArmour->m_armourCoef, 0.0f);
    // The definition gives km/h and the field holds m/s: 36 / 3.6 = 10.
    EXPECT_NEAR(spikes->m_damageVelocity, 10.0f, 1e-5f);

    // A rear spike of no armour: rear hits do nothing in fight mode.
    Vehicle* v = Truck("DmgTruck", Vec3(0.0f, 0.8f, 0.0f));
    Vehicle* other = Truck("DmgTruck", Vec3(30.0f, 0.8f, 0.0f), 2);
    ASSERT_TRUE(v && other);
    v->AddGun(0, v->FindBone("slot_back"), "DmgSpikesNoArmour");
    v->ForceSetFightMode();
    // Without the spikes this would cost 100 x 2 = 200; the armour coefficient of 0 cancels it
    // completely.
    Club(v, Vec3(0.0f, 0.0f, -1.0f), 100.0f, other);
    EXPECT_FLOAT_EQ(v->m_health, 1000.0f);
}

TEST_F(VehicleDamageTest, SpikeContactsHurtByTheirSpeedAndKind)
{
    Vehicle* v = Truck("DmgTruckSpiked", Vec3(0.0f, 0.8f, 0.0f));
    Vehicle* enemy = Truck("DmgTruck", Vec3(0.0f, 0.8f, -8.0f), 2);
    Vehicle* mate = Truck("DmgTruck", Vec3(10.0f, 0.8f, -8.0f), 3);
    ASSERT_TRUE(v && enemy && mate);
    v->ForceSetFightMode();
    // Run after the switch to fight mode and before the first contact, because the records need
    // their box shape on the body: contacts are matched to a gun by that shape.
    v->GunCollisionStep();
    ASSERT_EQ(v->m_spikes.size(), 1u);
    ASSERT_NE(v->m_spikes[0].shape, nullptr) << "the spikes' box on the body";
    // Builds a contact report by hand and passes it to the truck, so nothing has to move. The
    // speed comes from the stored step velocity, pointed at -z towards the other truck. The shape
    // is read from the record on each call, so the lambda keeps working after the gun is replaced.
    auto touch = [&](Vehicle* other, float speed, u32 events) {
        ContactPointRecord p;
        p.shape0 = v->m_spikes[0].shape;
        p.shape1 = other->m_actor->actor->GetShapes()[0];
        p.position = v->GetPosition() + Vec3(0.0f, 0.5f, -2.6f);
        p.normal = Vec3(0.0f, 0.0f, 1.0f);
        ContactPairRecord pair;
        pair.actor0 = v->m_actor;
        pair.actor1 = other->m_actor;
        pair.events = events;
        pair.sumNormalForce = Vec3(0.0f, 0.0f, 1.0f);
        pair.points = &p;
        pair.pointCount = 1;
        v->m_stepLinearVelocity = Vec3(0.0f, 0.0f, -speed);
        v->m_stepAngularVelocity = Vec3(0.0f, 0.0f, 0.0f);
        v->OnPhysicsContact(pair, 0);
    };
    // Just under the threshold of 10 m/s; the 12 m/s of the next contact is above it.
    touch(enemy, 9.9f, CONTACT_START_TOUCH);
    EXPECT_FLOAT_EQ(enemy->m_health, 1000.0f) << "below the spikes' 36 km/h nothing passes";
    touch(enemy, 12.0f, CONTACT_START_TOUCH);
    EXPECT_LT(enemy->m_health, 1000.0f);
    const float once = 1000.0f - enemy->m_health;
    touch(enemy, 12.0f, CONTACT_TOUCH);
    EXPECT_FLOAT_EQ(1000.0f - enemy->m_health, once) << "one hurt per start of touch";
    touch(mate, 12.0f, CONTACT_START_TOUCH);
    EXPECT_FLOAT_EQ(mate->m_health, 1000.0f) << "a friend is not hurt";

    // Continued collision: every report deals damage x coefficient x step.
    v->AddGun(0, v->FindBone("slot_front"), "DmgSpikesContinued");
    v->ForceSetFightMode();
    v->GunCollisionStep();
    ASSERT_EQ(v->m_spikes.size(), 1u);
    v->SetDamageCoef(2.0f);
    enemy->m_health = 1000.0f;
    for (int i = 0; i < 3; ++i)
        touch(enemy, 12.0f, CONTACT_TOUCH);
    // Three reports of 10 x 2 / 60 make 1, doubled to 2 by the side coefficient. Both trucks face
    // -z and the enemy stands ahead, so the spikes run into its rear.
    EXPECT_NEAR(1000.0f - enemy->m_health, 3 * 10.0f * 2.0f * DMG_DT * 2.0f, 1e-3f) << "its rear coefficient 2";
}

TEST_F(VehicleDamageTest, ShockerAndBurstArmourActOnlyOnWheeledBodies)
{
    Vehicle* v = Truck("DmgTruck", Vec3(0.0f, 0.8f, 0.0f));
    Vehicle* enemy = Truck("DmgTruck", Vec3(0.0f, 0.8f, -8.0f), 2);
    Vehicle* mate = Truck("DmgTruck", Vec3(10.0f, 0.8f, -8.0f), 3);
    ASSERT_TRUE(v && enemy && mate);
    v->AddGun(0, v->FindBone("slot_front"), "DmgShocker");
    ASSERT_EQ(v->m_spikes.size(), 1u);
    auto* shocker = static_cast<Shocker*>(v->m_spikes[0].id.GetEntity());
    ASSERT_NE(shocker, nullptr);
    // A plain entity without a physics actor, standing for anything that is not a vehicle.
    BaseEntity crate;
    shocker->OnContact(&crate, nullptr, Vec3(), Vec3(0.0f, 0.0f, -1.0f), true);
    EXPECT_FALSE(shocker->m_touched) << "a crate is left alone";
    shocker->OnContact(mate, mate->m_actor, Vec3(), Vec3(0.0f, 0.0f, -1.0f), true);
    // A friend does count as a touch, unlike the crate, but is neither paralysed nor hurt.
    EXPECT_TRUE(shocker->m_touched);
    EXPECT_FALSE(mate->IsParalyzed());
    EXPECT_FLOAT_EQ(mate->m_health, 1000.0f);
    shocker->OnContact(enemy, enemy->m_actor, Vec3(), Vec3(0.0f, 0.0f, -1.0f), true);
    // The shocker's duration of 3 s goes through the victim's weakness of 0.5, giving 1.5 s.
    EXPECT_FLOAT_EQ(enemy->m_paralyseTime, 3.0f * 0.5f);

    // Burst armour without a side: straight up by impulse x up term.
    v->AddGun(0, v->FindBone("slot_back"), "DmgBurst");
    BurstArmour* burst = nullptr;
    // The truck now carries two contact weapons, so the burst armour is looked up by class rather
    // than by a fixed index.
    for (const VehicleGunRecord& r : v->m_spikes)
        if (BaseEntity* e = r.id.GetEntity(); e && e->IsA(&BurstArmour::s_classDesc))
            burst = static_cast<BurstArmour*>(e);
    ASSERT_NE(burst, nullptr);
    // Starting from rest makes the velocity read afterwards the kick alone.
    enemy->m_actor->SetLinearVelocity(Vec3(0.0f, 0.0f, 0.0f));
    burst->OnContact(enemy, enemy->m_actor, enemy->GetPosition(), Vec3(0.0f, 0.0f, -1.0f), true);
    const Vec3 kick = enemy->m_actor->GetLinearVelocity();
    // 10 x 0.5 = 5 is reached in full by a truck of mass 1500, so the impulse value acts as a
    // change of speed and is not divided by the mass. The contact normal along -z adds nothing
    // sideways.
    EXPECT_NEAR(kick.y, 5.0f, 1e-3f);
    EXPECT_NEAR(kick.x, 0.0f, 1e-4f);
    EXPECT_NEAR(kick.z, 0.0f, 1e-4f);
}

TEST_F(VehicleDamageTest, PlasmaPulseParalysesOthersForDurationTimesCoefficient)
{
    Vehicle* v = Truck("DmgTruck", Vec3(0.0f, 0.8f, 0.0f));
    Vehicle* near = Truck("DmgTruck", Vec3(0.0f, 0.8f, -12.0f), 2);
    Vehicle* far = Truck("DmgTruck", Vec3(0.0f, 0.8f, -80.0f), 2);
    ASSERT_TRUE(v && near && far);
    v->AddGun(0, v->FindBone("slot_roof"), "DmgPlasma");
    ASSERT_EQ(v->m_guns.size(), 1u);
    v->SetDamageCoef(2.0f);
    auto* gun = static_cast<PlasmaGun*>(v->m_guns[0].id.GetEntity());
    ASSERT_NE(gun, nullptr);
    // With a weakness of 1 the time is the bare 5 s x damage coefficient 2 = 10 s. The firing
    // truck gets the same weakness, so it escapes only because the pulse skips its owner.
    near->m_paralyseWeakness = 1.0f;
    v->m_paralyseWeakness = 1.0f;
    // Sets the active state directly. One call to SpecialFire then delivers the whole pulse and
    // clears the flag again.
    gun->m_specialActive = true;
    EXPECT_FALSE(gun->SpecialFire(DMG_DT));
    EXPECT_FALSE(gun->m_specialActive);
    EXPECT_FLOAT_EQ(near->m_paralyseTime, 10.0f);
    // At 80 m this truck is outside the radius of 30, while the near one at 12 m is inside.
    EXPECT_FALSE(far->IsParalyzed());
    EXPECT_FALSE(v->IsParalyzed()) << "never its own truck";
}

TEST_F(VehicleDamageTest, PlayerOnlyMineIgnoresAnAiTruck)
{
    Vehicle* ai = Truck("DmgTruck", Vec3(0.0f, 0.8f, 0.0f), 2);
    Vehicle* player = Truck("DmgTruck", Vec3(20.0f, 0.8f, 0.0f));
    ASSERT_TRUE(ai && player);
    player->SetPlayerControlled(true);
    auto* mine = static_cast<ProximityMine*>(container->SpawnEntity("DmgMine", nullptr));
    ASSERT_NE(mine, nullptr);
    ASSERT_TRUE(mine->CreatePhysics());
    sdk::Shape* own = mine->m_triggerShape;
    ASSERT_NE(own, nullptr);
    // The trigger callback is called directly with the mine's own shape and a shape of the truck,
    // so the distance between them plays no part.
    mine->OnTrigger(*own, *ai->m_actor->actor->GetShapes()[0], TRIGGER_ENTER);
    EXPECT_FALSE(mine->HasFlags(ENTITY_REMOVED));
    mine->OnTrigger(*own, *player->m_actor->actor->GetShapes()[0], TRIGGER_ENTER);
    // Removal is only a flag at this point. The object still exists, which is why it can be read
    // and triggered once more below.
    EXPECT_TRUE(mine->HasFlags(ENTITY_REMOVED));
    EXPECT_EQ(mine->m_triggeringVehicle, player->GetId());
    // A second entry after the mine has gone off must be harmless, as several shapes of one truck
    // can enter the trigger in the same step.
    mine->OnTrigger(*own, *player->m_actor->actor->GetShapes()[0], TRIGGER_ENTER); // nothing more
}

} // namespace
} // namespace zel::ai::test
