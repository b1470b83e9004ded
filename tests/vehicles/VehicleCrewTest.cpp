// The vehicle's crew on the generator's truck: body panels that wear, hang on their joint
// and fall off as debris, keeping the body's mass where it was.
#include <cmath>
#include <string>
#include <vector>

#include "engine/RenderModel.h"
#include "engine/Scene.h"
#include "game/entities/AutoFadeRemoveList.h"
#include "game/entities/EffectEntity.h"
#include "game/entities/Flare.h"
#include "game/entities/GameMaterial.h"
#include "game/entities/DamageInfo.h"
#include "game/vehicles/Cabin.h"
#include "game/vehicles/VehicleCrew.h"
#include "kernel/CVar.h"
#include "rendersystem/Camera.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameEvent.h"
#include "game/entities/GameHooks.h"
#include "game/entities/RelationshipTable.h"
#include "game/logic/LevelPhysics.h"
#include "game/vehicles/Panel.h"
#include "game/vehicles/Vehicle.h"
#include "kernel/Log.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsJoint.h"
#include "physics/PhysicsModelFixture.h"
#include "physics/PhysicsWorld.h"
#include "platform/physics/SdkActor.h"
#include "script/ScriptServer.h"
#include "vehicles/VehiclesTestUtil.h"

namespace zel::ai::test {
namespace {

// One step length feeds the entity clock, the frame time and the physics step. Knock() divides by
// it as well, so a change here keeps the force-to-wear conversion consistent.
constexpr float CREW_DT = 1.0f / 60.0f;

// Stands in for the game side and records what the entities ask of the mission script. A test sets
// local and client to choose the answers it wants; both start as single player without a player
// vehicle.
struct CrewHooks : IGameHooks {
    BaseEntity* local = nullptr;
    bool client = false;
    std::vector<std::string> calls;
    std::vector<bool> flags;
    BaseEntity* GetLocalPlayerVehicle() override { return local; }
    bool IsClient() const override { return client; }
    // Keeps the name of every call but, of the arguments, only the BOOL ones. flags therefore runs
    // on across calls: flags.back() is the last boolean passed by any call so far, not necessarily
    // by the call a test has just looked up. The result pointer is left unwritten.
    bool CallMission(const char* name, const MissionArg* args, int count, bool*) override
    {
        calls.push_back(name);
        for (int i = 0; i < count; ++i)
            if (args[i].kind == MissionArg::BOOL)
                flags.push_back(args[i].b);
        return true;
    }
    // Answers whether the name was called at least once since the fixture was built; order and
    // number of calls are not checked.
    bool Called(const char* name) const
    {
        for (const std::string& c : calls)
            if (c == name)
                return true;
        return false;
    }
};

// crewTruck() fills a base truck and then copies extra over it, so an entry in extra wins over a
// base value of the same key. It reads Def.Truck, which has to exist before this chunk runs. The
// values are tied to the numbers in the tests: unlock 50 and release 100 for the panels,
// eject_impulse 5000, glass impulse 100, and a damage_taken_probability of 7 that lies outside
// 0..1 on purpose to show the clamp.
const char* const CREW_DEFS = R"(
local function crewTruck(extra)
    local t = { class = "Vehicle", model = "models/vehicles/truck", mass = 1500, wheels = Def.Truck.wheels,
        motor = Def.Truck.motor, health = 1000 }
    for k, v in pairs(extra) do t[k] = v end
    return t
end
Def.CrewPanel = { class = "Panel", model = "models/vehicles/panel_door", unlock = 50, release = 100,
    joint_type = 2, angle = 30 }
Def.CrewPanelLoose = { class = "Panel", model = "models/vehicles/panel_door", unlock = 50, release = 100 }
Def.CrewPanelOneShape = { class = "Panel", model = "models/props/crate_breakable" }
Def.CrewTruckBare = crewTruck({})
Def.CrewTruck = crewTruck({ panel_defs = { { bone = "panel_rear", def = "CrewPanel", material = "metal" },
    { bone = "panel_hood", def = "CrewPanelLoose" } } })
Def.CrewFlare = { class = "Flare", size = 0.3, occluder_size = 0.1, color = "255 40 20" }
Def.CrewLitTruck = crewTruck({
    stop_signals = { stop_l = "CrewFlare", stop_r = "CrewFlare" },
    rear_signals = { rear_l = "CrewFlare", rear_r = "CrewFlare" },
    light_signals = { light_l = "CrewFlare", light_r = "CrewFlare" },
    exhaust_effects = { exhaust_l = { idle = "particles/fx/smoke_puff.fx", accelerate = "particles/fx/smoke_puff.fx",
        transition = "particles/fx/smoke_puff.fx", work = "particles/fx/smoke_puff.fx" } },
    alarm = { jointName = "light_l", effect = "particles/fx/mine_blink.fx", sound = "crew_alarm" },
    glass = { effect = "particles/fx/sparks.fx", impulse = 100 } })
Def.CrewCabin = { class = "Cabin", model = "models/vehicles/truck_wheel", boss_panel = "CrewBossPanel" }
Def.CrewBossPanel = { class = "BaseEntity", model = "models/vehicles/truck_wheel" }
Def.CrewCabinTruck = crewTruck({ cabin_def = "CrewCabin" })
Def.CrewDriver = { class = "VehicleDriver", model = "models/vehicles/driver", mass = 80, draw_from_back = false,
    damage_taken_probability = 7 }
Def.CrewDriverTruck = crewTruck({ driver = { def = "CrewDriver", eject_impulse = 5000 } })
Def.CrewDriverTruckDamageable = crewTruck({ driver = { def = "CrewDriver", eject_impulse = 5000 }, damageable = true })
Def.CrewPortrait = { class = "HudPortrait", model = "models/vehicles/portrait_head", damage_taken_probability = 0,
    kill_enemy_probability = 1 }
local trailerWheels = {
    wheel_l = { joint_name = "wheel_l", physics = { mass = 20, susp_travel = 0.3, susp_spring = 20000, susp_damper = 2500 } },
    wheel_r = { joint_name = "wheel_r", physics = { mass = 20, susp_travel = 0.3, susp_spring = 20000, susp_damper = 2500 } } }
Def.CrewTrailer = { class = "Trailer", model = "models/vehicles/trailer", mass = 600, health = 50, damageable = true,
    kill_vehicle_on_blow = true, wheels = trailerWheels }
Def.CrewTowTruck = crewTruck({ trailer = { def = "CrewTrailer", bone = "hitch", twist = 20, swing = 40 } })
Def.CrewTowTruckNoTwist = crewTruck({ trailer = { def = "CrewTrailer", bone = "hitch", swing = 40 } })
Def.CrewTruckBadPanel = crewTruck({ panel_defs = { { bone = "panel_rear", def = "CrewPanelOneShape" },
    { bone = "panel_hood", def = "CrewPanel" } } })
)";

// Fixture for all crew tests. The definitions are loaded once per suite, while the container,
// events, relationships and hooks are made anew for each test, so entities and recorded calls do
// not carry over.
class VehicleCrewTest : public zel::test::PhysicsModelTest {
protected:
    static void SetUpTestSuite()
    {
        PhysicsModelTest::SetUpTestSuite();
        ASSERT_NO_FATAL_FAILURE(StartModelSuite(CREW_DEFS));
    }
    static void TearDownTestSuite() { StopModelSuite(); }
    void SetUp() override
    {
        PhysicsModelTest::SetUp();
        // The tire material shares metal's index. The entry is made before
        // ApplyLevelPhysicsTables() so that the name is already known when the tables are applied.
        materials.indices["tire"] = materials.indices["metal"];
        ApplyLevelPhysicsTables();
        // The hooks and the three managers are in place before any entity is spawned, since
        // entities reach them through global access rather than through arguments.
        SetGameHooks(&hooks);
        container = CreateEntityContainer();
        events = GameEventManager::Create();
        relationships = RelationshipTable::Create();
        // The clock and frame time are static and would otherwise keep the values of the previous
        // test; some tests set s_time to 100 or s_frameTime to 0.1.
        EntityContainer::s_time = 0.0f;
        EntityContainer::s_frameTime = CREW_DT;
        PhysicsWorld::SetStepTime(CREW_DT);
        ASSERT_NE(container, nullptr);
        // The ground. Its centre is at y = -0.5 with a half height of 0.5, so the surface lies at
        // y = 0; trucks are placed with their origin 0.8 above it.
        Box(Vec3(0, -0.5f, -100), Vec3(300, 0.5f, 300), false, 1);
    }
    void TearDown() override
    {
        // The fade list is emptied while its panels still exist, and the hooks are unset after the
        // container has gone, so entities being destroyed can still reach them. They must be unset
        // here at the latest: hooks is a member of the fixture, and the global pointer would
        // outlive it.
        AutoFadeRemoveList::Clear();
        PhysicsWorld::SetStepTime(0.0f);
        DestroyEntityContainer();
        RelationshipTable::Destroy();
        GameEventManager::Destroy();
        SetGameHooks(nullptr);
        PhysicsModelTest::TearDown();
    }
    // Spawns a vehicle and builds its body at the given place. The position is set before
    // CreatePhysics() so that the body starts there. A wrong or failed spawn is a non-fatal
    // failure with a null result, so callers assert on the pointer before using it.
    Vehicle* Truck(const char* def, const Vec3& at)
    {
        BaseEntity* e = container->SpawnEntity(def, nullptr);
        EXPECT_TRUE(e && IsGameClass(e, GameClass::Vehicle));
        if (!e || !IsGameClass(e, GameClass::Vehicle))
            return nullptr;
        auto* v = static_cast<Vehicle*>(e);
        v->SetPosition(at);
        EXPECT_TRUE(v->CreatePhysics());
        return v;
    }
    // Entity updates and one physics step.
    void Frames(int n)
    {
        for (int i = 0; i < n; ++i) {
            // Time moves first, then the entities, then physics. Whatever an entity decides in its
            // update, such as letting a panel go, is thus already in effect for the physics step
            // of the same frame.
            EntityContainer::s_time += CREW_DT;
            container->UpdateEntities(CREW_DT);
            PhysicsWorld::Update(CREW_DT);
        }
    }
    // Resolves the record's handle to a panel; null when the entity is gone or is of another
    // class. The index is not checked and has to be below GetCount().
    static Panel* PanelAt(Vehicle* v, u32 i)
    {
        BaseEntity* e = v->m_panelManager.GetRecord(i).panel.GetEntity();
        return e && IsGameClass(e, GameClass::Panel) ? static_cast<Panel*>(e) : nullptr;
    }
    // Finds the first panel still on the body with this definition. Released panels leave the
    // manager's records, so a test fetches the pointer before the release and keeps it.
    static Panel* PanelOf(Vehicle* v, const char* def)
    {
        for (u32 i = 0; i < v->m_panelManager.GetCount(); ++i)
            if (Panel* p = PanelAt(v, i); p && std::string(p->GetDefName()) == def)
                return p;
        return nullptr;
    }
    // A contact report on the panel whose force over one step is the amount.
    static void Knock(Panel* p, float amount)
    {
        // The panel multiplies force by step time to get its wear, so the amount is divided by the
        // step first. For 30 that is 30 / (1/60) = 1800 of force, which comes back as 30. The step
        // time is set again here because the result depends on it.
        ContactPairRecord pair;
        pair.actor0 = p->m_actor;
        pair.events = CONTACT_TOUCH;
        pair.sumNormalForce = Vec3(0.0f, amount / CREW_DT, 0.0f);
        PhysicsWorld::SetStepTime(CREW_DT);
        p->OnPhysicsContact(pair, 0);
    }
    // Compares the body's mass and its centre of mass in the body's own space, so the vehicle may
    // have moved or turned in between.
    static void ExpectMassKept(Vehicle* v, float mass, const Vec3& centre)
    {
        sdk::Actor* a = v->m_actor->actor;
        EXPECT_NEAR(a->GetMass(), mass, 1e-3f);
        const sdk::Vec3 c = a->GetCMassLocalPosition();
        EXPECT_NEAR(c.x, centre.x, 1e-3f);
        EXPECT_NEAR(c.y, centre.y, 1e-3f);
        EXPECT_NEAR(c.z, centre.z, 1e-3f);
    }
    // The panel's turn about the vehicle's x axis, in degrees.
    static float HingeAngle(Vehicle* v, Panel* p)
    {
        // Multiplying by the inverse vehicle matrix gives the panel in the vehicle's space; row 1
        // is its up axis there. An up of (0, 0.866, 0.5) gives atan2(0.5, 0.866), about 30
        // degrees, and an untilted panel gives 0. The sign tells the direction, so callers take
        // the absolute value.
        const Matrix4 rel = p->GetWorldMatrix() * v->GetWorldMatrix().InverseAffine();
        const Vec3 up = rel.GetRow(1);
        return std::atan2(up.z, up.y) * 57.29578f;
    }

    CrewHooks hooks;
    EntityContainer* container = nullptr;
    GameEventManager* events = nullptr;
    RelationshipTable* relationships = nullptr;
};

TEST_F(VehicleCrewTest, PanelsBecomeShapesOfTheBodyWithoutMovingItsMass)
{
    // The same truck without panels is the yardstick for mass, centre and shape count. It stands
    // 20 m aside so the two bodies do not touch.
    Vehicle* bare = Truck("CrewTruckBare", Vec3(20.0f, 0.8f, 0.0f));
    Vehicle* v = Truck("CrewTruck", Vec3(0.0f, 0.8f, 0.0f));
    ASSERT_TRUE(bare && v);
    const sdk::Vec3 c = bare->m_actor->actor->GetCMassLocalPosition();
    const Vec3 centre(c.x, c.y, c.z);
    const float mass = bare->m_actor->actor->GetMass();
    ASSERT_EQ(v->m_panelManager.GetCount(), 2u);
    // Two panels with an IN and an OUT shape each add four shapes.
    EXPECT_EQ(v->m_actor->actor->GetShapeCount(), bare->m_actor->actor->GetShapeCount() + 4);
    ExpectMassKept(v, mass, centre);
    // Peace mode: the IN shapes collide, the OUT shapes do not.
    for (u32 i = 0; i < 2; ++i) {
        // Both shapes stay on the body at all times; the fight mode decides through
        // SF_DISABLE_COLLISION which one of the pair takes part in collisions.
        const PanelManager::Record& r = v->m_panelManager.GetRecord(i);
        ASSERT_TRUE(r.inShape && r.outShape);
        EXPECT_FALSE(r.inShape->GetFlag(sdk::SF_DISABLE_COLLISION));
        EXPECT_TRUE(r.outShape->GetFlag(sdk::SF_DISABLE_COLLISION));
        // The way back from a shape to its panel is what lets a contact on the vehicle's body be
        // charged to the right panel.
        EXPECT_EQ(PanelManager::PanelOfShape(r.inShape), PanelAt(v, i));
    }

    // Each release keeps the body's mass and centre too.
    for (const char* def : {"CrewPanel", "CrewPanelLoose"}) {
        SCOPED_TRACE(def);
        Panel* p = PanelOf(v, def);
        ASSERT_NE(p, nullptr);
        // A hit of exactly the remaining unlock budget is enough to release: 50 for the hinged
        // panel, 100 for the loose one. Calling ProcessReleases() directly avoids a physics step,
        // so the mass is compared right after the change.
        v->m_panelManager.OnPanelHit(p, Vec3(), Vec3(), p->m_unlock);
        v->m_panelManager.ProcessReleases(v->m_actor);
        EXPECT_NE(p->m_actor, nullptr);
        ExpectMassKept(v, mass, centre);
    }
    EXPECT_EQ(v->m_panelManager.GetCount(), 0u);
    // With both panels gone their four shapes have left the body too, and it matches the bare
    // truck again.
    EXPECT_EQ(v->m_actor->actor->GetShapeCount(), bare->m_actor->actor->GetShapeCount());
}

TEST_F(VehicleCrewTest, AHingedPanelSwingsInItsLimitThenFallsAsDebris)
{
    // Both ways to lose a hanging panel share the first half: wear through the unlock budget, then
    // hang. Each pass has its own truck, 30 m from the other, because the first one stays in the
    // world.
    for (const bool breakJoint : {false, true}) {
        SCOPED_TRACE(breakJoint ? "joint broken" : "worn by contacts");
        Vehicle* v = Truck("CrewTruck", Vec3(breakJoint ? 30.0f : 0.0f, 0.8f, 0.0f));
        ASSERT_NE(v, nullptr);
        Panel* p = PanelOf(v, "CrewPanel");
        ASSERT_NE(p, nullptr);
        // The handle is kept to show later that the fallen panel is still the same living entity
        // and not a copy.
        const EntityId id = p->GetId();
        // Two hits of 25: the first leaves it on the body.
        v->m_panelManager.OnPanelHit(p, Vec3(), Vec3(), 25.0f);
        v->m_panelManager.ProcessReleases(v->m_actor);
        EXPECT_EQ(p->m_actor, nullptr);
        // This brings unlock to 0. The release now comes from the vehicle's own update inside
        // Frames(1) instead of a direct call.
        v->m_panelManager.OnPanelHit(p, Vec3(), Vec3(), 25.0f);
        Frames(1);
        ASSERT_NE(p->m_actor, nullptr);
        ASSERT_TRUE(p->IsHanging());
        // While it hangs the panel has its own body but remains the vehicle's child; the parent is
        // dropped when it falls.
        EXPECT_EQ(p->GetParent(), v);
        // Kicked hard about its hinge, it stays within the joint's 30 degrees.
        p->m_actor->SetAngularVelocity(Vec3(12.0f, 0.0f, 0.0f));
        float widest = 0.0f;
        for (int i = 0; i < 60; ++i) {
            Frames(1);
            widest = std::max(widest, std::fabs(HingeAngle(v, p)));
        }
        // The lower bound shows that the panel really swung and was not simply stuck; the upper
        // one grants the solver 4 degrees beyond the limit of 30.
        EXPECT_GT(widest, 5.0f);
        EXPECT_LT(widest, 34.0f);
        // A hanging panel is not debris yet and must not be queued for fading.
        EXPECT_EQ(AutoFadeRemoveList::GetCount(), 0u);

        if (breakJoint) {
            // A break reported by physics drops the panel whatever is left of its release budget,
            // which is still 50 here.
            p->OnJointBreak(p->GetJoint(), 1e6f);
        } else {
            // Hits wear both budgets at once: the two of 25 also took release from 100 to 50. This
            // one leaves 20, so the panel goes on hanging.
            Knock(p, 30.0f);
            Frames(1);
            EXPECT_TRUE(p->IsHanging()) << "20 of the release budget is left";
            // The rest, with room for the rounding of force x step time.
            Knock(p, 20.01f);
        }
        // The fall is carried out in the next update, not inside the contact or joint callback,
        // hence one more frame in either case.
        Frames(1);
        ASSERT_EQ(id.GetEntity(), p);
        EXPECT_FALSE(p->IsHanging());
        EXPECT_EQ(p->GetParent(), nullptr);
        EXPECT_EQ(AutoFadeRemoveList::GetCount(), 1u);
        // Every shape of the fallen panel has to be in the debris group, except those in group 2,
        // which the loop passes over.
        ShapeIterator it(*p->m_actor->actor);
        for (u32 i = 0; i < it.count; ++i)
            if (it.shapes[i]->GetGroup() != 2)
                EXPECT_EQ(it.shapes[i]->GetGroup(), PANEL_DEBRIS_GROUP);
        EXPECT_EQ(p->m_actor->actor->GetDominanceGroup(), 0);
        // Without this the second pass would find two panels in the list where it expects one.
        AutoFadeRemoveList::Clear();
    }
}

TEST_F(VehicleCrewTest, APanelWithoutJointFallsTheFirstTime)
{
    Vehicle* v = Truck("CrewTruck", Vec3(0.0f, 0.8f, 0.0f));
    ASSERT_NE(v, nullptr);
    Panel* p = PanelOf(v, "CrewPanelLoose");
    ASSERT_NE(p, nullptr);
    // The definition sets unlock to 50, but that stage exists for hanging on a joint. Without a
    // joint_type the value is replaced by release, so the panel goes from fixed to fallen in one
    // step.
    EXPECT_FLOAT_EQ(p->m_unlock, 100.0f) << "without a joint the unlock budget is the release budget";
    v->m_panelManager.OnPanelHit(p, Vec3(), Vec3(), 60.0f);
    v->m_panelManager.ProcessReleases(v->m_actor);
    EXPECT_EQ(p->m_actor, nullptr) << "60 of 100 leaves it on";
    // 60 + 40 uses up the 100 exactly. The panel gets its body, loses its parent and enters the
    // fade list within the same ProcessReleases() call.
    v->m_panelManager.OnPanelHit(p, Vec3(), Vec3(), 40.0f);
    v->m_panelManager.ProcessReleases(v->m_actor);
    ASSERT_NE(p->m_actor, nullptr);
    EXPECT_FALSE(p->IsHanging());
    EXPECT_EQ(p->GetParent(), nullptr);
    EXPECT_EQ(AutoFadeRemoveList::GetCount(), 1u);
}

TEST_F(VehicleCrewTest, HitsDuringAFightModeChangeWearNothing)
{
    Vehicle* v = Truck("CrewTruck", Vec3(0.0f, 0.8f, 0.0f));
    ASSERT_NE(v, nullptr);
    Panel* p = PanelOf(v, "CrewPanel");
    ASSERT_NE(p, nullptr);
    v->ChangeFightMode(true);
    // The rest depends on the vehicle still being between the modes; if the change were finished
    // at once, the hit below would count.
    ASSERT_TRUE(v->IsTransforming());
    v->m_panelManager.OnPanelHit(p, Vec3(), Vec3(), 50.0f);
    // A hit of 50 would have used up unlock. Both budgets are untouched, so it is ignored rather
    // than stored until the change is over.
    EXPECT_FLOAT_EQ(p->m_unlock, 50.0f);
    EXPECT_FLOAT_EQ(p->m_release, 100.0f);
    // Settled in fight mode: the OUT shapes collide and hits count again.
    v->ForceSetFightMode();
    // The collision flags are now the reverse of those in peace mode: IN off, OUT on.
    const PanelManager::Record& r = v->m_panelManager.GetRecord(0);
    EXPECT_TRUE(r.inShape->GetFlag(sdk::SF_DISABLE_COLLISION));
    EXPECT_FALSE(r.outShape->GetFlag(sdk::SF_DISABLE_COLLISION));
    v->m_panelManager.OnPanelHit(p, Vec3(), Vec3(), 10.0f);
    // 50 - 10: the full budget from before the change was still there to be worn.
    EXPECT_FLOAT_EQ(p->m_unlock, 40.0f);
}

TEST_F(VehicleCrewTest, APanelBodyOfOtherThanTwoShapesIsRefused)
{
    // The capture has to exist before the truck is spawned, as the errors are written during the
    // spawn.
    LogCapture log;
    Vehicle* v = Truck("CrewTruckBadPanel", Vec3(0.0f, 0.8f, 0.0f));
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Collision body of panel def 'CrewPanelOneShape' has invalid number of "
                                        "collision shapes! Must be 2!"));
    // The index in the message counts from 1 as in Lua, so panel_defs[ 1 ] is the first entry.
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Failed to spawn panel 'CrewTruckBadPanel.panel_defs[ 1 ]!"));
    // A refused panel does not end the loading: the second entry is still mounted and takes record
    // 0.
    ASSERT_EQ(v->m_panelManager.GetCount(), 1u);
    EXPECT_STREQ(PanelAt(v, 0)->GetDefName(), "CrewPanel");
}

// False for a handle without an entity or with one of another class as well as for a flare that is
// off. A false result thus says nothing about the flare's existence; the cases that expect true
// do.
bool Lit(EntityId id)
{
    BaseEntity* e = id.GetEntity();
    return e && IsGameClass(e, GameClass::Flare) && static_cast<Flare*>(e)->GetFlare()->enabled;
}

// Like Lit(), it gives false when there is no effect behind the handle at all.
bool Playing(EntityId id)
{
    BaseEntity* e = id.GetEntity();
    return e && e->IsA(&EffectEntity::s_classDesc) && static_cast<EffectEntity*>(e)->IsPlayed();
}

TEST_F(VehicleCrewTest, SignalsAndExhaustsFollowTheDriveAndTheMotor)
{
    // One state of the drive and what it should switch on. The sign of drive is the wish and the
    // sign of wheels the motion: opposite signs mean braking, two negatives mean reversing.
    struct Case {
        const char* what;
        float rpm, drive, wheels;
        bool stop, rear;
        u32 exhausts; // bit n: state n
    };
    // Exhaust states overlap as the revs climb under drive: 0x2 is state 1 alone, 0xE is states 1
    // to 3, 0xC states 2 and 3, 0x8 state 3 alone. The first two rows differ just in rpm: at 1000
    // the motor counts as idling, which gives state 0 and keeps the stop lights off despite the
    // same drive and wheel speed.
    const Case cases[] = {
        {"idling at 1000 rpm, braking", 1000, -1, 5, false, false, 0x1},
        {"braking rolling forward", 3000, -1, 5, true, false, 0x8},
        {"reversing", 3000, -1, -5, false, true, 0x2},
        {"accelerating low", 3000, 1, 5, false, false, 0x2},
        {"accelerating mid", 4500, 1, 5, false, false, 0xE},
        {"accelerating upper", 5000, 1, 5, false, false, 0xC},
        {"accelerating high", 6000, 1, 5, false, false, 0x8},
        {"rolling without drive", 4500, 0, 5, false, false, 0x8},
    };
    Vehicle* v = Truck("CrewLitTruck", Vec3(0.0f, 0.8f, 0.0f));
    ASSERT_NE(v, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The inputs are written directly and just the two update methods run. A full frame would
        // let the motor and wheels overwrite them.
        v->m_motor.rpm = c.rpm;
        v->m_drive = c.drive;
        v->m_drivingAxleSpeed = c.wheels;
        v->UpdateSignals();
        v->UpdateMotorEffects();
        for (u32 i = 0; i < VEHICLE_MAX_SIGNALS; ++i) {
            EXPECT_EQ(Lit(v->m_stopSignals[i]), c.stop);
            EXPECT_EQ(Lit(v->m_rearSignals[i]), c.rear);
            // Nothing has switched the headlights on yet, so they stay dark through all drive
            // states.
            EXPECT_FALSE(Lit(v->m_lightSignals[i]));
        }
        // First the chosen mask, then the effects themselves, so that a right choice that fails to
        // start or stop an effect is noticed.
        EXPECT_EQ(v->MotorEffectStates(), c.exhausts);
        for (u32 state = 0; state < VEHICLE_EXHAUST_STATES; ++state)
            EXPECT_EQ(Playing(v->m_exhausts[0][state]), (c.exhausts & (1u << state)) != 0) << state;
    }
    // The headlights follow the switch, the AI's flash inverts them.
    v->SwitchHeadlight(true);
    v->UpdateSignals();
    EXPECT_TRUE(Lit(v->m_lightSignals[0]));
    // The switch is still on, so the inversion turns the lamps off.
    v->m_flash = true;
    v->UpdateSignals();
    EXPECT_FALSE(Lit(v->m_lightSignals[1]));
}

TEST_F(VehicleCrewTest, TheHeadlightBeamOfOneLampIsNarrowerAndShiftedToItsSide)
{
    HeadlightParams h;
    h.fovX = 1.2f;
    h.sideShift = 0.8f;
    struct Case {
        bool left, right, single;
        float width, shift;
    };
    // With both lamps the beam keeps the full width and stays centred. With one it narrows to 0.65
    // of the width, 1.2 * 0.65 = 0.78, and moves by sideShift: negative when the right lamp is
    // left, positive for the left one.
    const Case cases[] = {
        {true, true, false, 1.2f, 0.0f},
        {false, true, true, 1.2f * 0.65f, -0.8f},
        {true, false, true, 1.2f * 0.65f, 0.8f},
    };
    for (const Case& c : cases) {
        const HeadlightBeam b = ChooseHeadlightBeam(c.left, c.right, h);
        EXPECT_EQ(b.single, c.single);
        EXPECT_FLOAT_EQ(b.width, c.width);
        EXPECT_FLOAT_EQ(b.shift, c.shift);
    }
}

TEST_F(VehicleCrewTest, TimedEffectsKeepFourAndTheLongerTime)
{
    Vehicle* v = Truck("CrewTruckBare", Vec3(0.0f, 0.8f, 0.0f));
    ASSERT_NE(v, nullptr);
    v->AttachTimedEffect("particles/fx/sparks.fx", 2.0f);
    // The handle is copied because the array's entries move up when the oldest effect is dropped.
    const EntityId oldest = v->m_timedEffects[0].id;
    ASSERT_NE(oldest.GetEntity(), nullptr);
    EXPECT_EQ(oldest.GetEntity()->GetParent(), v);
    // Names are compared after normalizing, so backslashes and capitals make no new entry. The
    // time can be extended but not cut: 2 becomes 5, and the later request for 1 changes nothing.
    v->AttachTimedEffect("particles\\fx\\SPARKS.fx", 5.0f);
    v->AttachTimedEffect("particles/fx/sparks.fx", 1.0f);
    ASSERT_EQ(v->m_timedEffectCount, 1u) << "one name, one effect";
    EXPECT_FLOAT_EQ(v->m_timedEffects[0].time, 5.0f);
    // Together with the sparks these are five names for four places. The fourth of them pushes the
    // sparks out, and smoke_puff moves to the front.
    for (const char* fx : {"particles/fx/smoke_puff.fx", "particles/fx/fire.fx", "particles/fx/paralyze.fx",
                           "particles/fx/crush.fx"})
        v->AttachTimedEffect(fx, 3.0f);
    ASSERT_EQ(v->m_timedEffectCount, VEHICLE_MAX_TIMED_EFFECTS);
    // Removal may be immediate or deferred, so either a dead handle or the removed flag will do.
    EXPECT_TRUE(!oldest.GetEntity() || oldest.GetEntity()->HasFlags(ENTITY_REMOVED)) << "the oldest went";
    // The expected text goes through the same fixed-size string and normalizing as the stored one,
    // so the comparison holds even if the name is shortened to the capacity.
    const FixedString<VEHICLE_TIMED_EFFECT_NAME> expected("particles/fx/smoke_puff.fx");
    EXPECT_STREQ(v->m_timedEffects[0].name.CStr(), expected.GetNormalized().CStr());
    // Run out: the effect leaves the vehicle and plays out on its own.
    const EntityId last = v->m_timedEffects[3].id;
    // 0.01 s is less than one frame of about 0.0167 s, so a single update runs it out.
    v->m_timedEffects[3].time = 0.01f;
    EntityContainer::s_frameTime = CREW_DT;
    v->UpdateTimedEffects();
    EXPECT_EQ(v->m_timedEffectCount, 3u);
    // The entity outlives its entry: it is detached rather than removed, so particles already in
    // the air do not vanish.
    ASSERT_NE(last.GetEntity(), nullptr);
    EXPECT_EQ(last.GetEntity()->GetParent(), nullptr);
}

TEST_F(VehicleCrewTest, GlassBreaksOnceAtItsImpulse)
{
    Vehicle* v = Truck("CrewLitTruck", Vec3(0.0f, 0.8f, 0.0f));
    ASSERT_NE(v, nullptr);
    // A length of 99 stays below the limit of 100.
    v->BreakGlass(Vec3(0.0f, 0.0f, 99.0f));
    EXPECT_FALSE(v->m_glassBroken);
    // The length of the vector counts, not a component: sqrt(60² + 80²) = 100, and reaching the
    // limit exactly is enough.
    v->BreakGlass(Vec3(60.0f, 0.0f, 80.0f));
    EXPECT_TRUE(v->m_glassBroken);
    EXPECT_EQ(v->m_glassImpulse, FLT_MAX);
    // The flag is cleared to show that it is not what stops a second break. The limit was raised
    // to FLT_MAX, which no blow reaches, not even one of 1e6.
    v->m_glassBroken = false;
    v->BreakGlass(Vec3(0.0f, 0.0f, 1e6f));
    EXPECT_FALSE(v->m_glassBroken) << "broken once";
}

TEST_F(VehicleCrewTest, SkidSoundNeedsTwoSlidingWheelsAndMarksFollowTheSlide)
{
    // Both sounds are registered before the truck is spawned, since its definition names
    // crew_alarm.
    WriteData("tires/skid.wav", ToneWav(0.5f, 22050));
    WriteData("tires/alarm.wav", ToneWav(0.5f, 22050));
    ASSERT_TRUE(StartSound(R"(Snd = { crew_skid = { file = "tires/skid.wav" }, crew_alarm = { file = "tires/alarm.wav" } })"));
    // The wheel states hold the address of this local, so it has to stay alive as long as the
    // updates below use them.
    GameMaterial ground;
    ground.skidSound = SoundScriptInstance::Create("crew_skid");
    ASSERT_TRUE(ground.skidSound.HasSounds());
    Vehicle* v = Truck("CrewLitTruck", Vec3(0.0f, 0.8f, 0.0f));
    ASSERT_NE(v, nullptr);
    // Puts every wheel on the ground with the test's material and lets the first few of them skid;
    // slide(0) is full grip. The contact points lie 0.8 below the truck, on the floor, and 1 m
    // apart from wheel to wheel.
    auto slide = [&](u32 wheels) {
        for (u32 i = 0; i < v->GetWheelCount(); ++i) {
            WheelRecord& w = v->GetWheel(i);
            w.state.contact = true;
            w.state.point = v->GetPosition() + Vec3(float(i), -0.8f, 0.0f);
            w.state.normal = Vec3(0.0f, 1.0f, 0.0f);
            w.state.rollingDir = Vec3(0.0f, 0.0f, -1.0f);
            w.state.groundGameMaterial = &ground;
            w.skidding = i < wheels;
        }
    };
    EntityContainer::s_frameTime = CREW_DT;
    // The skid sound belongs to the vehicle, not to a wheel: a single sliding wheel keeps silent,
    // the second one starts it.
    slide(1);
    v->UpdateWheelSmoke();
    EXPECT_FALSE(v->m_skidSound.IsPlaying()) << "one wheel";
    slide(2);
    v->UpdateWheelSmoke();
    EXPECT_TRUE(v->m_skidSound.IsPlaying()) << "two wheels";

    // The alarm plays its sound and flashes its effect until switched off.
    v->Alarm(true);
    EXPECT_TRUE(v->m_alarmSound.IsPlaying());
    EXPECT_TRUE(Playing(v->m_alarmEffect));
    v->Alarm(false);
    EXPECT_FALSE(v->m_alarmSound.IsPlaying());
    EXPECT_FALSE(Playing(v->m_alarmEffect));

    // Marks: begun by a slide, broken off by grip, continued by the next slide, ended
    // with the vehicle.
    ASSERT_NE(Scene::Create(), nullptr);
    Scene* scene = Scene::Get();
    slide(1);
    v->UpdateSkidMarks(scene);
    // The wheel stores the scene's index of its mark, with -1 for none.
    const i32 track = v->GetWheel(0).skidMark;
    ASSERT_GE(track, 0);
    EXPECT_EQ(v->GetWheel(1).skidMark, -1);
    ASSERT_NE(scene->GetSkidMark(track), nullptr);
    slide(0);
    v->UpdateSkidMarks(scene);
    // On grip the mark starts to fade but the wheel keeps its index. That is what lets the next
    // slide take up the same mark instead of opening another.
    EXPECT_EQ(scene->GetSkidMark(track)->fadingOut, 1);
    slide(1);
    v->UpdateSkidMarks(scene);
    EXPECT_EQ(v->GetWheel(0).skidMark, track);
    EXPECT_EQ(scene->GetSkidMark(track)->fadingOut, 0);
    // The marks have to be given back while the scene still exists, so Scene::Destroy() comes
    // after this. The vehicle object is still used below to stop its sound.
    v->Remove();
    EXPECT_EQ(scene->GetSkidMark(track), nullptr);
    EXPECT_EQ(scene->GetSkidMarkCount(), 0u);
    Scene::Destroy();
    // The skid sound is still playing from the two-wheel slide and is stopped before the sound
    // system shuts down.
    v->m_skidSound.Stop();
    StopSound();
}

TEST_F(VehicleCrewTest, TheCabinPlaysTheBitsInItsModeAndWeighsItsLayers)
{
    Vehicle* v = Truck("CrewCabinTruck", Vec3(0.0f, 0.8f, 0.0f));
    ASSERT_NE(v, nullptr);
    Cabin* cabin = v->GetCabinEntity();
    ASSERT_NE(cabin, nullptr);
    bool looped = false;
    // With several requests at once the cabin plays one by rank: the handbrake comes before the
    // taunt, and below the taunt before the pain. The handbrake loops for as long as it is asked
    // for, the taunt plays once.
    cabin->m_actionBits = VEHICLE_CABIN_HANDBRAKE | VEHICLE_CABIN_TAUNT;
    EXPECT_EQ(cabin->ChooseActivity(looped), i32(zel::activity::FromName("HANDBRAKE")));
    EXPECT_TRUE(looped);
    cabin->m_fightMode = true;
    // Fight mode swaps in the AGGR_ variant of the handbrake. The taunt further down keeps its
    // plain name although fight mode is still on.
    EXPECT_EQ(cabin->ChooseActivity(looped), i32(zel::activity::FromName("AGGR_HANDBRAKE")));
    cabin->m_actionBits = VEHICLE_CABIN_TAUNT | VEHICLE_CABIN_PAIN;
    EXPECT_EQ(cabin->ChooseActivity(looped), i32(zel::activity::FromName("TAUNT1")));
    EXPECT_FALSE(looped);
    // A frame of 0.1 s gives round steps for the weights below: 0.7 up and 0.1 down.
    EntityContainer::s_frameTime = 0.1f;
    cabin->Update();
    EXPECT_EQ(cabin->m_actionBits, 0u) << "requests live one update";

    // Weights: up by 7 a second while the bit is held, down by 1.
    cabin->m_fightMode = false;
    // Boosting is a held state and not a one-off request: Update() leaves its bit set, so the
    // second update goes on raising the weight, from 0.7 to 1.4, capped at 1. The test has to
    // clear the bit itself before the weight falls to 0.9.
    cabin->m_actionBits = VEHICLE_CABIN_BOOSTING;
    cabin->Update();
    EXPECT_NEAR(cabin->m_weights[0], 0.7f, 1e-5f);
    cabin->Update();
    EXPECT_FLOAT_EQ(cabin->m_weights[0], 1.0f);
    cabin->m_actionBits = 0;
    cabin->Update();
    EXPECT_NEAR(cabin->m_weights[0], 0.9f, 1e-5f);
    // Each layer follows its own bit; the second one has never been asked for.
    EXPECT_FLOAT_EQ(cabin->m_weights[1], 0.0f);
    EntityContainer::s_frameTime = CREW_DT;

    // Event 30 of its headlight animation switches the vehicle's lights; the switch asks
    // the cabin while it shows.
    FrameCommand toggle;
    toggle.type = CABIN_HEADLIGHT_EVENT;
    cabin->HandleSequenceEvent(toggle, "");
    EXPECT_TRUE(v->m_headlight);
    // With a visible cabin SwitchHeadlight() just sets the request bit and the lights stay as they
    // are. The animation it starts carries the event that does the switching, so hand and lamps
    // agree.
    cabin->SetHidden(false);
    v->SwitchHeadlight(false);
    EXPECT_TRUE(v->m_headlight);
    EXPECT_EQ(cabin->m_actionBits, VEHICLE_CABIN_HEADLIGHT);

    // The boss panel once.
    cabin->AttachBossPanel();
    cabin->AttachBossPanel();
    int panels = 0;
    // The comparison yields 0 or 1, so the sum counts the boss panels among the cabin's children.
    for (BaseEntity* c = cabin->GetFirstChild(); c; c = c->GetNextSibling())
        panels += std::string(c->GetDefName()) == "CrewBossPanel";
    EXPECT_EQ(panels, 1);
}

// Info-text events of the driver and the portrait call UI:ShowInfoTextById(text) as a method
// of the HUD's table; an empty text or a missing table or method does nothing.
TEST_F(VehicleCrewTest, InfoTextEventsReachTheHudsTableAsAMethod)
{
    Vehicle* v = Truck("CrewDriverTruck", Vec3(0.0f, 0.8f, 0.0f));
    ASSERT_NE(v, nullptr);
    VehicleDriver* d = v->GetDriverEntity();
    BaseEntity* e = container->SpawnEntity("CrewPortrait", nullptr);
    ASSERT_TRUE(d && e && IsGameClass(e, GameClass::HudPortrait));
    auto* p = static_cast<HudPortrait*>(e);
    ScriptServer* scripts = ScriptServer::Get();
    FrameCommand info;
    // The driver reacts to the same event number as the portrait, so one command serves both.
    info.type = PORTRAIT_INFO_TEXT_EVENT;
    // Each stub writes into SHOWN. The first also notes whether self is the UI table, which is
    // true only for a method call. Two entries are expected there, one from the driver and one
    // from the portrait.
    const struct {
        const char* ui;
        const char* text;
        const char* shown;
    } cases[] = {
        {"UI = { ShowInfoTextById = function(self, id) SHOWN = SHOWN .. tostring(self == UI) .. ' ' .. id .. ';' end }",
         "portrait_kill", "true portrait_kill;true portrait_kill;"},
        {"UI = { ShowInfoTextById = function(self, id) SHOWN = SHOWN .. id end }", "", ""},
        {"UI = {}", "portrait_kill", ""},
        {"UI = nil", "portrait_kill", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ui);
        // SHOWN is emptied in the same chunk that replaces UI, so no case sees the output of the
        // one before.
        ASSERT_TRUE(scripts->RunString((std::string("SHOWN = '' ") + c.ui).c_str(), "t"));
        d->HandleSequenceEvent(info, c.text);
        p->HandleSequenceEvent(info, c.text);
        // The globals are fetched after the events so that they include what the stubs have
        // written.
        ScriptDict globals;
        scripts->GetGlobals(globals);
        const char* shown = nullptr;
        ASSERT_TRUE(globals.GetString("SHOWN", shown));
        EXPECT_STREQ(shown, c.shown);
    }
    // The script state is shared by the suite, so the stubs are taken out again.
    ASSERT_TRUE(scripts->RunString("UI = nil SHOWN = nil", "t"));
}

TEST_F(VehicleCrewTest, TheDriverAnimatesNearTheCameraAndHidesItsBack)
{
    Vehicle* v = Truck("CrewDriverTruck", Vec3(0.0f, 0.8f, 0.0f));
    ASSERT_NE(v, nullptr);
    VehicleDriver* d = v->GetDriverEntity();
    ASSERT_NE(d, nullptr);
    // The definition says 7; a probability is limited to 1 when it is read.
    EXPECT_FLOAT_EQ(d->m_damageTakenProbability, 1.0f) << "clamped";
    // Without a camera the driver counts as far away.
    d->Update();
    EXPECT_EQ(d->m_currentActivity, ANIM_ACTIVITY_NONE);
    ASSERT_NE(Scene::Create(), nullptr);
    rend::Camera& camera = Scene::Get()->GetCamera();
    const Vec3 at = d->GetPosition();
    camera.SetPosition(at + Vec3(51.0f, 0.0f, 0.0f));
    // The idle is set by hand first, so the check shows that Update() takes a running animation
    // away at 51 m and does not merely refrain from starting one.
    d->SetActivity(ANIM_ACTIVITY_IDLE, true, true);
    d->Update();
    EXPECT_EQ(d->m_currentActivity, ANIM_ACTIVITY_NONE) << "51 m away";
    // At 40 m the driver picks up its idle by itself. The limit lies between the two distances.
    camera.SetPosition(at + Vec3(40.0f, 0.0f, 0.0f));
    d->Update();
    EXPECT_EQ(d->m_currentActivity, ANIM_ACTIVITY_IDLE);
    // A hit takes the place of the idle for one update; m_hit is used up by the choice, so a
    // single blow does not repeat the pain.
    d->m_hit = true;
    d->m_lastFrame = true;
    d->Update();
    EXPECT_EQ(d->m_currentActivity, i32(zel::activity::FromName("PAIN")));
    EXPECT_FALSE(d->m_hit) << "flags live one update";
    // Straight behind it is not drawn; from the side it is.
    const Vec3 forward = d->GetDirection();
    EXPECT_FALSE(d->SeenFrom(at - forward * 10.0f));
    EXPECT_TRUE(d->SeenFrom(at + Vec3(forward.z, 0.0f, -forward.x) * 10.0f));
    Scene::Destroy();
}

TEST_F(VehicleCrewTest, ACrashThrowsTheDriverOutAsARagdollAndTellsWhoRammed)
{
    Vehicle* v = Truck("CrewDriverTruckDamageable", Vec3(0.0f, 0.8f, 0.0f));
    ASSERT_NE(v, nullptr);
    VehicleDriver* d = v->GetDriverEntity();
    ASSERT_NE(d, nullptr);
    const EntityId id = d->GetId();
    // A side blow does not count, one along the truck does; the player's ram is told.
    v->m_contactImpulse = Vec3(6000.0f, 0.0f, 0.0f);
    v->m_hitByPlayer = true;
    Frames(1);
    EXPECT_FALSE(d->HasRagdoll());
    v->m_contactImpulse = v->GetDirection() * 6000.0f;
    // Set again with the new blow, since both are the record of a single frame.
    v->m_hitByPlayer = true;
    v->Update();
    // The driver thrown out is the same entity, now without a parent and dead, not a separate
    // corpse. The truck dies with it here because its definition makes it damageable.
    ASSERT_EQ(id.GetEntity(), d);
    EXPECT_TRUE(d->HasRagdoll());
    EXPECT_EQ(d->GetParent(), nullptr);
    EXPECT_TRUE(d->HasFlags(ENTITY_DEAD));
    EXPECT_TRUE(v->HasFlags(ENTITY_DEAD));
    ASSERT_TRUE(hooks.Called("OnDriverEjected"));
    ASSERT_FALSE(hooks.flags.empty());
    EXPECT_TRUE(hooks.flags.back()) << "hit by the player";
    // The pairs stay apart for 0.5 s, then collide again and the vehicle forgets its driver.
    sdk::Scene& scene = v->m_actor->actor->GetScene();
    sdk::Actor& part = *d->GetBodies().entries[0].body->actor;
    // The thrown driver starts inside the cab, so collisions between its parts and the truck are
    // turned off at first; otherwise the overlap would push the two apart violently.
    EXPECT_EQ(scene.GetActorPairFlags(*v->m_actor->actor, part) & sdk::IGNORE_PAIR, sdk::IGNORE_PAIR);
    // 20 steps are 0.33 s, still within the 0.5 s. The next 20 bring it to 0.67 s, after which the
    // pair flag is cleared and the handle dropped.
    for (int i = 0; i < 20; ++i)
        v->DriverStep(CREW_DT);
    EXPECT_NE(v->m_driver.GetEntity(), nullptr);
    for (int i = 0; i < 20; ++i)
        v->DriverStep(CREW_DT);
    EXPECT_EQ(scene.GetActorPairFlags(*v->m_actor->actor, part) & sdk::IGNORE_PAIR, 0u);
    EXPECT_EQ(v->m_driver.GetEntity(), nullptr);
}

// A save brings a driver back as it was: seated it has no body of its own, thrown out it
// lies as a ragdoll again, and one thrown out just before the save keeps clear of the
// vehicle until its release time runs out (the whole time from a record that did not
// keep it), then is forgotten.
TEST_F(VehicleCrewTest, ALoadedDriverThrownOutIsARagdollKeptClearOfItsVehicleForItsReleaseTime)
{
    struct Case {
        const char* what;
        bool dead, seated, ragdoll;
    };
    // The ragdoll needs both conditions: dead and not seated. A dead driver in a wreck still
    // belongs to its seat and gets no body.
    const Case cases[] = {
        {"seated and alive", false, true, false},
        {"seated in a wreck", true, true, false},
        {"alive on its own", false, false, false},
        {"thrown out", true, false, true},
    };
    // A truck without a driver of its own serves as the seat.
    Vehicle* seat = Truck("CrewTruckBare", Vec3(20.0f, 0.8f, 0.0f));
    ASSERT_NE(seat, nullptr);
    for (const Case& c : cases) {
        BaseEntity* e = container->SpawnEntity("CrewDriver", nullptr);
        ASSERT_TRUE(e && IsGameClass(e, GameClass::VehicleDriver)) << c.what;
        auto* d = static_cast<VehicleDriver*>(e);
        d->SetPosition(Vec3(20.0f, 1.5f, 0.0f));
        // Parent and dead flag are set before CreatePhysics(), because that call decides from them
        // whether a ragdoll is built. Building none still counts as success.
        if (c.seated)
            seat->AddChild(d);
        if (c.dead)
            d->SetFlags(ENTITY_DEAD);
        EXPECT_TRUE(d->CreatePhysics()) << c.what;
        EXPECT_EQ(d->HasRagdoll(), c.ragdoll) << c.what;
        EXPECT_EQ(d->m_actor != nullptr, c.ragdoll) << c.what;
    }

    Vehicle* v = Truck("CrewDriverTruck", Vec3(0.0f, 0.8f, 0.0f));
    ASSERT_NE(v, nullptr);
    VehicleDriver* d = v->GetDriverEntity();
    ASSERT_NE(d, nullptr);
    v->m_contactImpulse = v->GetDirection() * 6000.0f;
    v->Update();
    ASSERT_TRUE(d->HasRagdoll());
    sdk::Scene& scene = v->m_actor->actor->GetScene();
    sdk::Actor& part = *d->GetBodies().entries[0].body->actor;
    // A kept time of 0.25 is continued as it is; 0 stands for a record without the time and starts
    // the full 0.5 again. The zero comes last so that the steps below count down from 0.5.
    for (const float kept : {0.25f, 0.0f}) {
        // As a load leaves them: the pairs collide, the time is the record's.
        scene.SetActorPairFlags(*v->m_actor->actor, part, 0u);
        v->m_driverReleaseTimer = kept;
        v->OnSaveLoaded();
        EXPECT_EQ(scene.GetActorPairFlags(*v->m_actor->actor, part) & sdk::IGNORE_PAIR, sdk::IGNORE_PAIR) << kept;
        EXPECT_FLOAT_EQ(v->m_driverReleaseTimer, kept > 0.0f ? kept : 0.5f);
    }
    // 29 steps are 0.483 s and 31 are 0.517 s. The 30th would land on 0.5 itself, where rounding
    // decides, so nothing is checked there.
    for (int i = 0; i < 29; ++i)
        v->DriverStep(CREW_DT);
    EXPECT_EQ(v->m_driver.GetEntity(), d);
    for (int i = 0; i < 2; ++i)
        v->DriverStep(CREW_DT);
    EXPECT_EQ(v->m_driver.GetEntity(), nullptr);
    EXPECT_EQ(scene.GetActorPairFlags(*v->m_actor->actor, part) & sdk::IGNORE_PAIR, 0u);
    // A vehicle whose driver is gone keeps no release time after a load.
    v->m_driverReleaseTimer = 0.3f;
    v->OnSaveLoaded();
    EXPECT_EQ(v->m_driverReleaseTimer, 0.0f);
}

// A truck that takes no damage (the test track's) loses its driver to a hard crash but is
// not destroyed by it: it stays alive, whole and under the player's keys.
TEST_F(VehicleCrewTest, ACrashThrowsTheDriverOutOfATruckThatTakesNoDamageAndTheTruckDrivesOn)
{
    Vehicle* v = Truck("CrewDriverTruck", Vec3(0.0f, 0.8f, 0.0f));
    ASSERT_NE(v, nullptr);
    // The whole test rests on this: the same blow kills the truck when it is damageable.
    ASSERT_FALSE(v->HasFlags(ENTITY_DAMAGEABLE));
    VehicleDriver* d = v->GetDriverEntity();
    ASSERT_NE(d, nullptr);
    // Taken before the crash so that the truck's health can be shown to be untouched by it.
    const float health = v->m_health;
    v->m_contactImpulse = v->GetDirection() * 6000.0f;
    v->Update();
    EXPECT_TRUE(d->HasRagdoll());
    EXPECT_TRUE(d->HasFlags(ENTITY_DEAD));
    EXPECT_TRUE(hooks.Called("OnDriverEjected"));
    EXPECT_FALSE(v->HasFlags(ENTITY_DEAD));
    EXPECT_FALSE(hooks.Called("OnKillVehicle"));
    EXPECT_FLOAT_EQ(v->m_health, health);
    // It never blows up, and keeps to its keys.
    v->SetPlayerControlled(true);
    // Five seconds, long enough for a delayed explosion to show.
    Frames(300);
    ASSERT_FALSE(v->HasFlags(ENTITY_DEAD | ENTITY_REMOVED));
    v->SetControl(true, VEHICLE_CONTROL_THROTTLE, 1.0f);
    Frames(2);
    // The keys still reach the motor with no driver in the seat.
    EXPECT_GT(v->m_drive, 0.0f);
}

TEST_F(VehicleCrewTest, ThePortraitPicksItsReactionsAndLeansWithTheBrakes)
{
    BaseEntity* e = container->SpawnEntity("CrewPortrait", nullptr);
    ASSERT_TRUE(e && IsGameClass(e, GameClass::HudPortrait));
    auto* p = static_cast<HudPortrait*>(e);
    CVar* speech = CVar::Find("cl_headSpeechProbability");
    ASSERT_NE(speech, nullptr);
    const i32 plain = i32(zel::activity::FromName("KILL_ENEMY"));
    const i32 voiced = i32(zel::activity::FromName("KILL_ENEMY_SOUND"));
    // At 0 and 1 the random choice has a certain outcome, so repeated draws may not differ even
    // once.
    for (const float probability : {0.0f, 1.0f}) {
        speech->SetFloat(probability);
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(HudPortrait::PickSpeech(voiced, plain), probability == 0.0f ? plain : voiced);
    }
    // Damage taken (never at probability 0) gives way to the kill.
    speech->SetFloat(0.0f);
    // Bit 7 is damage taken and bit 10 the kill. The definition gives the first a probability of 0
    // and the second 1, so the choice falls through to the kill without chance; the speech
    // probability of 0 then picks the silent variant.
    p->m_bits = (1u << 7) | (1u << 10);
    bool looped = true;
    EXPECT_EQ(p->ChooseReaction(looped), plain);
    EXPECT_FALSE(looped);
    EntityContainer::s_frameTime = CREW_DT;
    p->Update();
    EXPECT_EQ(p->m_currentActivity, plain);
    EXPECT_EQ(p->m_bits, 0u) << "reactions live one update";
    // Console variables outlive the test, so the default is put back.
    speech->SetText(speech->GetDefaultText());

    // Sound events: one in 5 s.
    FrameCommand sound;
    sound.type = frame_command::SOUND;
    // The pause is measured from the last sound played. At 103 just 3 s have passed and the time
    // is kept; at 105.5 it is 5.5 s since 100, so the sound plays, although the refused attempt
    // was 2.5 s ago.
    EntityContainer::s_time = 100.0f;
    p->HandleSequenceEvent(sound, "");
    EXPECT_FLOAT_EQ(p->m_lastSoundTime, 100.0f);
    EntityContainer::s_time = 103.0f;
    p->HandleSequenceEvent(sound, "");
    EXPECT_FLOAT_EQ(p->m_lastSoundTime, 100.0f);
    EntityContainer::s_time = 105.5f;
    p->HandleSequenceEvent(sound, "");
    EXPECT_FLOAT_EQ(p->m_lastSoundTime, 105.5f);

    // The lean follows a braking vehicle forwards and settles back.
    Vehicle* v = Truck("CrewTruckBare", Vec3(0.0f, 0.8f, 0.0f));
    ASSERT_NE(v, nullptr);
    p->SetVehicle(v->GetId());
    v->m_actor->SetLinearVelocity(v->GetDirection() * 30.0f);
    p->Update(); // it leans back as it takes up speed, then settles
    // 300 updates are 5 s at a steady speed. The truck itself is not updated, so its speed stays
    // at 30 and the lean can settle.
    for (int i = 0; i < 300; ++i)
        p->Update();
    ASSERT_NEAR(p->m_lean, 0.0f, 1e-3f);
    // 10 m/s lost within one frame is a deceleration of 600 m/s², far past what a full lean needs.
    // The target is therefore 1, and the lean moves toward it by 4 / 60, about 0.067.
    v->m_actor->SetLinearVelocity(v->GetDirection() * 20.0f);
    p->Update();
    // A hard stop: the full lean's share of one frame (4 per second).
    EXPECT_NEAR(p->m_lean, CREW_DT * 4.0f, 2e-3f);
    EXPECT_FLOAT_EQ(p->m_poseParameters[PORTRAIT_LEAN_CONTROLLER], p->m_lean);
    const float leaned = p->m_lean;
    p->Update();
    EXPECT_LT(p->m_lean, leaned) << "steady speed: it settles back";
    // The portrait without a model stays bound and idle.
    p->SetModel(nullptr, 0);
    p->m_bits = 1u << 10;
    p->Update();
    EXPECT_EQ(p->m_sourceEntity, v->GetId());
}

TEST_F(VehicleCrewTest, ATrailerKilledTakesItsVehicleAndTellsTheMission)
{
    // The trailer has a body of its own and a joint to the truck, and it knows the truck as its
    // owner; the kill below travels along that link.
    Vehicle* v = Truck("CrewTowTruck", Vec3(0.0f, 0.8f, 0.0f));
    ASSERT_NE(v, nullptr);
    BaseEntity* e = v->GetTrailer();
    ASSERT_TRUE(e && IsGameClass(e, GameClass::Trailer));
    auto* t = static_cast<Trailer*>(e);
    EXPECT_NE(t->m_actor, nullptr);
    EXPECT_NE(v->m_trailerJoint, nullptr);
    EXPECT_EQ(t->m_owner, v->GetId());
    DamageInfo info;
    info.InitWithDirection(nullptr, nullptr, Vec3(), Vec3(0.0f, 1.0f, 0.0f), 100.0f, DMG_BULLET);
    // Killed() is called directly, so the trailer's health of 50 plays no part. CrewTrailer sets
    // kill_vehicle_on_blow, hence the truck dies with it; a blow timeout of 0 leaves no delay
    // before it goes up, and the trailer is unhitched.
    t->Killed(info);
    EXPECT_TRUE(v->HasFlags(ENTITY_DEAD));
    EXPECT_FLOAT_EQ(v->m_blowTimeout, 0.0f);
    EXPECT_EQ(v->GetTrailer(), nullptr);
    EXPECT_TRUE(hooks.Called("OnKillTrailer"));
    EXPECT_TRUE(t->m_blowPending);

    // A multiplayer client's trailer waits for the server; a trailer without "twist" gets
    // its body and no joint.
    hooks.client = true;
    Vehicle* other = Truck("CrewTowTruckNoTwist", Vec3(30.0f, 0.8f, 0.0f));
    ASSERT_NE(other, nullptr);
    auto* t2 = static_cast<Trailer*>(other->GetTrailer());
    ASSERT_NE(t2, nullptr);
    EXPECT_NE(t2->m_actor, nullptr);
    // The hitch needs both angles; with swing alone no joint is made, yet the trailer is still
    // spawned and registered with its truck.
    EXPECT_EQ(other->m_trailerJoint, nullptr);
    t2->Killed(info);
    // The same kill as above, but as a client the trailer does not start its own explosion.
    EXPECT_FALSE(t2->m_blowPending);
    hooks.client = false;
}

} // namespace
} // namespace zel::ai::test
