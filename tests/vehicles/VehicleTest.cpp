// The vehicle on the generator's truck model: reading its definition, the level's truck,
// the driver controls on a real body, parameter sets and modifiers, ghost mode, hiding,
// the jump callbacks, the drive itself on a flat floor, and what its collisions show.
#include <cfloat>
#include <cmath>
#include <utility>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/ModelManager.h"
#include "engine/ParticlesStorage.h"
#include "game/entities/Flare.h"
#include "game/entities/EffectEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameEvent.h"
#include "game/entities/GameMaterial.h"
#include "game/entities/GameHooks.h"
#include "game/logic/LevelPhysics.h"
#include "game/vehicles/JetBooster.h"
#include "game/vehicles/Vehicle.h"
#include "net/BitStream.h"
#include "net/NetDeltaContext.h"
#include "kernel/CVar.h"
#include "kernel/Log.h"
#include "kernel/XmlFile.h"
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

constexpr float DT = 1.0f / 60.0f;
constexpr float DEG = 0.0174533f;

// A crate that counts the impacts reported to it.
class Crate : public BaseEntity {
public:
    void OnImpact(PhysicsActor*, const Vec3& impulse, const Vec3&, BaseEntity* source) override
    {
        ++impacts;
        lastImpulse = impulse;
        lastSource = source;
    }
    int impacts = 0;
    Vec3 lastImpulse;
    BaseEntity* lastSource = nullptr;
};

// A wall that counts the touches that start on it.
class Wall : public BaseEntity {
public:
    void OnPhysicsContact(const ContactPairRecord& pair, int) override
    {
        if (pair.events & CONTACT_START_TOUCH)
            ++starts;
    }
    int starts = 0;
};

struct Hooks : IGameHooks {
    std::vector<std::pair<std::string, std::string>> calls;
    // A network client whose local player drives localVehicle; the owners snapshots name.
    bool client = false;
    BaseEntity* localVehicle = nullptr;
    std::vector<std::pair<i32, BaseEntity*>> binds;
    bool IsClient() const override { return client; }
    BaseEntity* GetLocalPlayerVehicle() override { return localVehicle; }
    void BindPlayerVehicle(i32 id, BaseEntity* v) override { binds.emplace_back(id, v); }
    bool CallMission(const char* name, const MissionArg* args, int count, bool*) override
    {
        std::string a;
        for (int i = 0; i < count; ++i)
            a += args[i].kind == MissionArg::BOOL ? (args[i].b ? "true" : "false") : std::to_string(args[i].i);
        calls.emplace_back(name, a);
        return true;
    }
};

const char* const TEST_DEFS = R"(
Def.TestFlare = { class = "Flare" }
Def.TestPanel = { class = "Panel", model = "models/vehicles/panel_door" }
local function truck(extra)
    local t = { class = "Vehicle", model = "models/vehicles/truck", mass = 1500, wheels = Def.Truck.wheels,
        motor = Def.Truck.motor, damage_delta_velocity = 10, crush_effect = "crush" }
    for k, v in pairs(extra) do t[k] = v end
    return t
end
Def.NoMotor = truck({ motor = false })
Def.NoDeltaVelocity = truck({ damage_delta_velocity = false })
Def.ThreeSignals = truck({ stop_signals = { wheel_fl = "TestFlare", nope1 = "TestFlare", nope2 = "TestFlare" } })
Def.OneSignal = truck({ light_signals = { gun_slot = "TestFlare" } })
Def.GlassZero = truck({ glass = { effect = "glass", impulse = 0 } })
Def.GlassNegative = truck({ glass = { effect = "glass", impulse = -1 } })
Def.Headlight = truck({ headlight = { fov_x = 180, min_dist = 0, max_dist = -5 } })
local panels = {}
for i = 1, 10 do panels[i] = { bone = "wheel_fl", def = "TestPanel" } end
Def.TenPanels = truck({ panel_defs = panels })
local missing = {}
for i = 1, 10 do missing[i] = { bone = "wheel_fl", def = "MissingPanel" .. i } end
Def.TenMissingPanels = truck({ panel_defs = missing })
Def.HalfDamageFunction = truck({ damage_function = { min_force = -5, min_damage = 3 } })
Def.FullDamageFunction = truck({ damage_function = { min_force = -5, min_damage = 3, max_force = 9, max_damage = -7 } })
Def.NoModel = { class = "Vehicle", mass = 1500 }
Def.Params = truck({ health = 250, VehicleParams = {
    Race = Def.Truck.VehicleParams.Race,
    NoSteering = { brake_coeff = 1 },
    NoBrake = { steering = Def.Truck.VehicleParams.Race.steering },
    Defaults = { steering = Def.Truck.VehicleParams.Race.steering, brake_coeff = 7 },
} })
)";

class VehicleTest : public zel::test::PhysicsModelTest {
protected:
    static void SetUpTestSuite()
    {
        PhysicsModelTest::SetUpTestSuite();
        ASSERT_NO_FATAL_FAILURE(StartModelSuite(TEST_DEFS));
    }
    static void TearDownTestSuite() { StopModelSuite(); }
    void SetUp() override
    {
        PhysicsModelTest::SetUp();
        materials.indices["tire"] = materials.indices["metal"];
        ApplyLevelPhysicsTables();
        SetGameHooks(&hooks);
        container = CreateEntityContainer();
        events = GameEventManager::Create();
        EntityContainer::s_time = 0.0f;
        EntityContainer::s_frameTime = DT;
        ASSERT_NE(container, nullptr);
    }
    void TearDown() override
    {
        DestroyEntityContainer();
        GameEventManager::Destroy();
        SetGameHooks(nullptr);
        veh_wheelDebug.SetInt(0);
        PhysicsModelTest::TearDown();
    }

    Vehicle* Spawn(const char* def, const Vec3& at = Vec3(0.0f, 1.0f, 0.0f))
    {
        BaseEntity* e = container->SpawnEntity(def, nullptr);
        if (!e || !IsGameClass(e, GameClass::Vehicle))
            return nullptr;
        e->SetPosition(at);
        return static_cast<Vehicle*>(e);
    }
    // Long enough for every run ahead (-z) and for the turns.
    void Floor() { Box(Vec3(0, -0.5f, -400), Vec3(500, 0.5f, 500), false, 1); }
    // The level's truck on the floor with its body, player-driven, settled.
    Vehicle* Truck(const char* def = "Truck")
    {
        Floor();
        Vehicle* v = Spawn(def, Vec3(0.0f, 0.8f, 0.0f));
        EXPECT_NE(v, nullptr);
        if (!v)
            return nullptr;
        EXPECT_TRUE(v->CreatePhysics());
        v->SetPlayerControlled(true);
        Step(v, 60);
        return v;
    }
    void Step(Vehicle* v, int frames)
    {
        for (int i = 0; i < frames; ++i) {
            EntityContainer::s_frameTime = DT;
            EntityContainer::s_time += DT;
            v->Update();
            PhysicsWorld::Update(DT);
        }
    }
    static float Speed(Vehicle* v) { return v->m_actor->GetLinearVelocity().Length(); }
    void Press(Vehicle* v, int control, float value = 1.0f) { v->SetControl(true, control, value); }
    void Release(Vehicle* v, int control) { v->SetControl(false, control, 0.0f); }
    // Drives forward until the speed (m/s) is reached; false after 20 s.
    bool ReachSpeed(Vehicle* v, float speed)
    {
        Press(v, VEHICLE_CONTROL_THROTTLE);
        for (int i = 0; i < 60 * 20 && Speed(v) < speed; ++i)
            Step(v, 1);
        Release(v, VEHICLE_CONTROL_THROTTLE);
        return Speed(v) >= speed;
    }

    Hooks hooks;
    EntityContainer* container = nullptr;
    GameEventManager* events = nullptr;
};

TEST_F(VehicleTest, DefinitionReadingAndItsFallbacks)
{
    struct Case {
        const char* def;
        const char* logged; // a line that must appear ("" for none)
        u32 level;
        void (*check)(Vehicle* v);
    };
    const Case cases[] = {
        {"NoMotor", "'NoMotor': vehicle motor definition not found!", LOG_ERROR,
         [](Vehicle* v) {
             ASSERT_EQ(v->m_motor.forwardCount, 5u);
             const float forward[] = {20, 15, 12, 10, 8};
             for (u32 i = 0; i < 5; ++i)
                 EXPECT_FLOAT_EQ(v->m_motor.forwardRatios[i], forward[i]);
             ASSERT_EQ(v->m_motor.reverseCount, 1u);
             EXPECT_FLOAT_EQ(v->m_motor.reverseRatios[0], 15.6f);
         }},
        {"NoDeltaVelocity", "'NoDeltaVelocity':'damage_delta_velocity' not found or invalid. using default value 5.000000",
         LOG_INFO, [](Vehicle* v) { EXPECT_NEAR(v->m_damageDeltaVelocity, 1.3888889f, 1e-6f); }},
        {"GlassZero", "", 0, [](Vehicle* v) { EXPECT_EQ(v->m_glassImpulse, 0.0f); }},
        {"GlassNegative", "'GlassNegative.glass.impulse' must be positive!", LOG_ERROR,
         [](Vehicle* v) { EXPECT_EQ(v->m_glassImpulse, FLT_MAX); }},
        {"Headlight", "", 0,
         [](Vehicle* v) {
             EXPECT_NEAR(v->m_headlightParams.fovX, 165.0f * DEG, 1e-5f);
             EXPECT_FLOAT_EQ(v->m_headlightParams.minDist, 0.01f);
             EXPECT_FLOAT_EQ(v->m_headlightParams.maxDist, 0.01f);
         }},
        {"TenPanels", "'TenPanels.panel_defs' has too many defs! (max 8)", LOG_ERROR,
         [](Vehicle* v) {
             EXPECT_EQ(v->m_panelManager.GetCount(), 8u);
             for (u32 i = 0; i < 8; ++i) {
                 BaseEntity* p = v->m_panelManager.GetRecord(i).panel.GetEntity();
                 ASSERT_NE(p, nullptr);
                 EXPECT_EQ(p->GetParent(), v);
                 EXPECT_TRUE(p->HasFlags(ENTITY_ATTACHED_PART));
             }
         }},
        {"HalfDamageFunction", "", 0,
         [](Vehicle* v) {
             EXPECT_EQ(v->m_damageFunction.minForce, 200000.0f);
             EXPECT_EQ(v->m_damageFunction.minDamage, 0.0f);
             EXPECT_EQ(v->m_damageFunction.maxForce, 2000000.0f);
             EXPECT_EQ(v->m_damageFunction.maxDamage, 0.0f);
         }},
        {"FullDamageFunction", "", 0,
         [](Vehicle* v) {
             EXPECT_EQ(v->m_damageFunction.minForce, 5.0f);
             EXPECT_EQ(v->m_damageFunction.minDamage, 3.0f);
             EXPECT_EQ(v->m_damageFunction.maxForce, 9.0f);
             EXPECT_EQ(v->m_damageFunction.maxDamage, 7.0f);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.def);
        LogCapture log;
        Vehicle* v = Spawn(c.def);
        ASSERT_NE(v, nullptr);
        EXPECT_FALSE(v->HasFlags(ENTITY_REMOVED));
        if (*c.logged)
            EXPECT_TRUE(log.Contains(c.level, c.logged));
        int errors = 0;
        for (const auto& line : log.Lines())
            errors += line.level == LOG_ERROR;
        EXPECT_EQ(errors, c.level == LOG_ERROR ? 1 : 0);
        c.check(v);
    }
}

TEST_F(VehicleTest, SignalTableVisitsTwoPairsAndABadJointLeavesItsSlotEmpty)
{
    LogCapture log;
    Vehicle* v = Spawn("ThreeSignals");
    ASSERT_NE(v, nullptr);
    int missing = 0;
    for (const auto& line : log.Lines())
        missing += line.text.find("not found. Signal TestFlare will not be added") != std::string::npos;
    int filled = 0;
    for (EntityId slot : v->m_stopSignals)
        if (BaseEntity* f = slot.GetEntity()) {
            ++filled;
            EXPECT_EQ(f->GetParent(), v);
            EXPECT_EQ(f->m_parentBone, v->FindBone("wheel_fl"));
        }
    // Two of the three pairs are visited; at least one of them names a missing joint.
    EXPECT_EQ(missing + filled, 2);
    EXPECT_GE(missing, 1);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "'ThreeSignals': table 'stop_signals' not found or invalid"));
}

// The container's flare pool gives the vehicle's signal lights their records.
TEST_F(VehicleTest, ASignalSpawnsAFlareOnItsJoint)
{
    const u32 live = FlareBasePool::GetLiveCount();
    Vehicle* v = Spawn("OneSignal");
    ASSERT_NE(v, nullptr);
    BaseEntity* light = v->m_lightSignals[0].GetEntity();
    ASSERT_NE(light, nullptr);
    EXPECT_TRUE(light->IsA(&Flare::s_classDesc));
    EXPECT_NE(static_cast<Flare*>(light)->GetFlare(), nullptr);
    EXPECT_EQ(light->GetParent(), v);
    EXPECT_EQ(light->m_parentBone, v->FindBone("gun_slot"));
    EXPECT_EQ(FlareBasePool::GetLiveCount(), live + 1);
}

TEST_F(VehicleTest, WithoutARenderModelTheVehicleRemovesItself)
{
    LogCapture log;
    BaseEntity* e = container->SpawnEntity("NoModel", nullptr);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "NoModel without render model! Spawn failed!"));
    EXPECT_TRUE(e == nullptr || e->HasFlags(ENTITY_REMOVED));
}

TEST_F(VehicleTest, PrecacheWalksEveryPanelDefinition)
{
    LogCapture log;
    EXPECT_TRUE(PrecacheVehicleDef("TenMissingPanels"));
    int missing = 0;
    for (const auto& line : log.Lines())
        missing += line.text.find("Failed to find EntityDef 'MissingPanel") != std::string::npos;
    EXPECT_EQ(missing, 10);
    EXPECT_FALSE(PrecacheVehicleDef("NoSuchVehicle"));
}

TEST_F(VehicleTest, SteeringTableReadsAndConvertsOrFallsBack)
{
    Vehicle* v = Spawn("Truck");
    ASSERT_NE(v, nullptr);
    LogCapture log;
    EXPECT_TRUE(v->ReadSteering(Table("{max_angle = 30, min_velocity = 40, max_velocity = 120, min_linear = 100, "
                                      "max_linear = 20}")));
    EXPECT_NEAR(v->m_steer.maxAngle, 30 * DEG, 1e-6f);
    EXPECT_NEAR(v->m_steer.minVelocity, 40 * DEG, 1e-6f);
    EXPECT_NEAR(v->m_steer.maxLinear, 20 * 0.2777778f, 1e-5f);

    EXPECT_FALSE(v->ReadSteering(Table("{max_angle = 30, min_velocity = 40, max_velocity = 120, min_linear = 100}")));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "steering.max_linear not found!"));
    EXPECT_EQ(v->m_steer.minVelocity, 0.0f);
    EXPECT_EQ(v->m_steer.maxVelocity, 0.0f);
    EXPECT_EQ(v->m_steer.minLinear, 0.0f);
    EXPECT_EQ(v->m_steer.maxLinear, 0.0f);
    // The angle read before the missing key is in radians.
    EXPECT_NEAR(v->m_steer.maxAngle, 30 * DEG, 1e-6f);

    EXPECT_FALSE(v->ReadSteering(Table("{}")));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "steering.max_angle not found!"));
    EXPECT_NEAR(v->m_steer.maxAngle, DEG, 1e-7f);
}

TEST_F(VehicleTest, LevelTruckSpawnsThroughTheLevelLoadWithItsBody)
{
    Floor();
    // The game's AI table, which the level's anchors read their types from.
    ASSERT_TRUE(ScriptServer::Get()->RunFile("scripts/AI/main.lua"));
    XmlFile file;
    ASSERT_TRUE(file.Load("levels/testtrack/testtrack/Scene.xml"));
    XmlFileNode scene(*file.FindChild("Scene"));
    XmlFileNode element(*scene.FindChild("EntityContainer"));
    LogCapture log(LOG_MASK_PROBLEMS);
    ASSERT_TRUE(container->LoadFromXmlNode(element));
    ASSERT_TRUE(container->CreateAllPhysics());
    // This set-up loads no game materials, which the level's clips name.
    for (const auto& line : log.Lines())
        EXPECT_TRUE(line.level != LOG_ERROR || line.text.find("Could not find game material") != std::string::npos)
            << line.text;
    BaseEntity* e = container->FindEntityByName("player_truck");
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(IsGameClass(e, GameClass::Vehicle));
    auto* v = static_cast<Vehicle*>(e);
    ASSERT_NE(v->m_actor, nullptr);
    EXPECT_EQ(v->GetWheelCount(), 4u);
    EXPECT_EQ(v->m_actor->actor->GetDominanceGroup(), 1);
    // The "Race" set is loaded with the body.
    EXPECT_NEAR(v->m_maxVelocity, 110.0f * 0.2777778f, 1e-3f);
    EXPECT_NEAR(v->m_steer.maxAngle, 30 * DEG, 1e-5f);
    EXPECT_FLOAT_EQ(v->m_motor.power, 30000.0f);
    EXPECT_TRUE(ScriptServer::Get()->RunString("ai = nil", "t"));
}

TEST_F(VehicleTest, ControlsSteeringSideDriveValueAndRefusedIndex)
{
    Vehicle* v = Truck();
    ASSERT_NE(v, nullptr);
    // With no side pressed before, right wins; afterwards the side pressed last.
    Press(v, VEHICLE_CONTROL_RIGHT, 0.7f);
    v->m_lastSteerSide = 5;
    v->m_controls |= 1u << VEHICLE_CONTROL_LEFT;
    v->ApplyPlayerControls();
    EXPECT_FLOAT_EQ(v->m_steering, 0.7f);
    Press(v, VEHICLE_CONTROL_LEFT, 2.0f);
    v->ApplyPlayerControls();
    EXPECT_FLOAT_EQ(v->m_steering, -1.0f);
    Press(v, VEHICLE_CONTROL_RIGHT, 0.5f);
    v->ApplyPlayerControls();
    EXPECT_FLOAT_EQ(v->m_steering, 0.5f);
    Release(v, VEHICLE_CONTROL_LEFT);
    Release(v, VEHICLE_CONTROL_RIGHT);

    // Throttle and brake together at rest: no drive.
    Press(v, VEHICLE_CONTROL_THROTTLE);
    Press(v, VEHICLE_CONTROL_BRAKE);
    v->m_speed = 0.01f;
    v->ApplyPlayerControls();
    EXPECT_EQ(v->m_drive, 0.0f);
    Release(v, VEHICLE_CONTROL_THROTTLE);
    v->ApplyPlayerControls();
    EXPECT_EQ(v->m_drive, -1.0f);
    Release(v, VEHICLE_CONTROL_BRAKE);

    // An index outside 0..4 is refused and changes nothing.
    LogCapture log;
    const u8 before = v->m_controls;
    v->SetControl(true, 5, 1.0f);
    v->SetControl(true, -1, 1.0f);
    EXPECT_EQ(v->m_controls, before);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "control 5 out of 0..4"));

    // AI vehicles ignore the controls.
    v->SetPlayerControlled(false);
    Press(v, VEHICLE_CONTROL_THROTTLE);
    EXPECT_EQ(v->m_controls, 0);
}

TEST_F(VehicleTest, PlayerControlSetsGroupsAndRestoresTheTires)
{
    Vehicle* v = Truck();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->m_relationshipGroup, VEHICLE_GROUP_PLAYER);
    v->m_aiEnabled = true;
    EXPECT_TRUE(v->SetPlayerControlled(true));
    EXPECT_FALSE(v->m_aiEnabled);
    EXPECT_EQ(v->m_curPoint, -1);

    // The hand brake drifts the driven wheels: 55 % of the base lateral value.
    Press(v, VEHICLE_CONTROL_HANDBRAKE);
    Press(v, VEHICLE_CONTROL_THROTTLE);
    Step(v, 30);
    EXPECT_GT(v->GetSignedSpeedKmh(), 1.0f);
    EXPECT_TRUE(v->m_playerHandBrake);
    for (u32 i = 0; i < v->GetWheelCount(); ++i) {
        const WheelRecord& w = v->GetWheel(i);
        const WheelSetup s = w.wheel.GetSetup();
        EXPECT_NEAR(s.lateral.extremumValue, w.baseLatExtremum * 0.55f, 1e-5f) << i;
        EXPECT_NEAR(s.lateral.asymptoteValue, w.baseLatExtremum * 0.55f, 1e-5f) << i;
    }
    v->m_netReset = false;
    const bool wasNetSync = v->m_netSync;
    EXPECT_FALSE(v->SetPlayerControlled(false) == false);
    EXPECT_TRUE(v->m_netReset) << "a driver change reaches the clients without interpolation";
    EXPECT_EQ(v->m_netSync, wasNetSync);
    EXPECT_EQ(v->m_relationshipGroup, VEHICLE_GROUP_AI);
    EXPECT_FALSE(v->m_playerHandBrake);
    for (u32 i = 0; i < v->GetWheelCount(); ++i) {
        const WheelRecord& w = v->GetWheel(i);
        const WheelSetup s = w.wheel.GetSetup();
        EXPECT_FLOAT_EQ(s.lateral.extremumValue, w.baseLatExtremum);
        EXPECT_FLOAT_EQ(s.lateral.asymptoteValue, w.baseLatAsymptote);
    }
    LogCapture log;
    v->SetHandBrake(true);
    v->SetIdleGear(true);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Vehicle::SetHandBrake valid only for player vehicle!"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Vehicle::SetIdleGear valid only for player vehicle!"));
}

TEST_F(VehicleTest, IdleGearRevsWithoutDriveAndBrakesFollowTheSwitch)
{
    Vehicle* v = Truck();
    ASSERT_NE(v, nullptr);
    v->SetIdleGear(true);
    v->m_idleRpm = 1000.0f;
    Press(v, VEHICLE_CONTROL_THROTTLE);
    Step(v, 30);
    EXPECT_NEAR(v->m_idleRpm, 1000.0f + 7000.0f * 0.5f, 1.0f);
    for (u32 i = 0; i < v->GetWheelCount(); ++i)
        EXPECT_EQ(v->GetWheel(i).wheel.GetMotorTorque(), 0.0f);
    Step(v, 60);
    EXPECT_EQ(v->m_idleRpm, 10000.0f);
    Release(v, VEHICLE_CONTROL_THROTTLE);
    Step(v, 60);
    EXPECT_NEAR(v->m_idleRpm, 5000.0f, 1.0f);
    Step(v, 120);
    EXPECT_EQ(v->m_idleRpm, 1000.0f);
    EXPECT_LT(Speed(v), 0.1f);
    v->SetIdleGear(false);

    // Almost stopped with no drive: the parking brake; auto brakes off: none at all.
    Step(v, 2);
    for (u32 i = 0; i < v->GetWheelCount(); ++i)
        EXPECT_EQ(v->GetWheel(i).wheel.GetBrakeTorque(), VEHICLE_STOPPED_BRAKE);
    v->EnableBrakes(false);
    Press(v, VEHICLE_CONTROL_BRAKE);
    Step(v, 2);
    for (u32 i = 0; i < v->GetWheelCount(); ++i)
        EXPECT_EQ(v->GetWheel(i).wheel.GetBrakeTorque(), 0.0f);
}

TEST_F(VehicleTest, SteeringRateBlendsBetweenTheLinearSpeeds)
{
    Vehicle* v = Spawn("Truck");
    ASSERT_NE(v, nullptr);
    ASSERT_TRUE(v->ReadSteering(Table("{max_angle = 30, min_velocity = 40, max_velocity = 120, min_linear = 100, "
                                      "max_linear = 20}")));
    struct Case {
        float kmh;
        float degPerSecond;
    };
    for (const Case& c : {Case{0, 120}, Case{20, 120}, Case{60, 80}, Case{100, 40}, Case{150, 40}}) {
        v->m_speed = c.kmh * 0.2777778f;
        EXPECT_NEAR(v->GetSteeringRate(), c.degPerSecond * DEG, 1e-4f) << c.kmh;
    }
    // Equal linear speeds: the fastest rate at every speed, never a division by zero.
    ASSERT_TRUE(v->ReadSteering(Table("{max_angle = 30, min_velocity = 40, max_velocity = 120, min_linear = 50, "
                                      "max_linear = 50}")));
    for (float kmh : {0.0f, 50.0f, 200.0f}) {
        v->m_speed = kmh * 0.2777778f;
        EXPECT_NEAR(v->GetSteeringRate(), 120 * DEG, 1e-4f);
    }
    // The wheels turn at that rate towards minus the angle for a right turn.
    v->m_steering = 1.0f;
    v->m_steerAngle = 0.0f;
    v->SteeringStep(0.1f);
    EXPECT_NEAR(v->m_steerAngle, -12 * DEG, 1e-4f);
    for (int i = 0; i < 10; ++i)
        v->SteeringStep(0.1f);
    EXPECT_NEAR(v->m_steerAngle, -30 * DEG, 1e-5f);
    v->SetSteerAngle(90.0f);
    EXPECT_NEAR(v->m_steerAngle, 30 * DEG, 1e-5f);
}

TEST_F(VehicleTest, SpeedLimitMovesAtTheChangeRateAndReverseIsCapped)
{
    Vehicle* v = Spawn("Truck");
    ASSERT_NE(v, nullptr);
    v->m_maxVelocity = 30.0f;
    EXPECT_FLOAT_EQ(v->GetSpeedLimit(DT), 30.0f);
    v->SetParamModifier("max_velocity", ModValue{MOD_REPLACE, 36.0f}); // km/h: 10 m/s
    EXPECT_NEAR(v->GetSpeedLimit(1.0f), 30.0f - 1.5f, 1e-4f);
    EXPECT_NEAR(v->GetSpeedLimit(2.0f), 30.0f - 4.5f, 1e-4f);
    EXPECT_NEAR(v->GetSpeedLimit(100.0f), 10.0f, 1e-4f);
    v->RestoreParam("max_velocity");
    v->m_aiSpeedCap = 5.0f;
    EXPECT_FLOAT_EQ(v->GetSpeedLimit(-1.0f), 5.0f);
}

TEST_F(VehicleTest, ParameterSetsModifiersAndHealth)
{
    Vehicle* v = Spawn("Params");
    ASSERT_NE(v, nullptr);
    LogCapture log;
    EXPECT_FALSE(v->SetPhysParams("Missing"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Params: VehicleParams.Params.Missing table not found!"));
    EXPECT_FALSE(v->SetPhysParams("NoSteering"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Params: table VehicleParams.Params.NoSteering.steering not found or invalid!"));
    EXPECT_FALSE(v->SetPhysParams("NoBrake"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Params: Params.VehicleParams.NoBrake.brake_coeff not found or invalid!"));
    EXPECT_TRUE(v->SetPhysParams("Defaults"));
    EXPECT_TRUE(log.Contains(LOG_WARNING, "Params: VehicleParams.Params.Defaults.power not found! 1.0f is default!"));
    EXPECT_TRUE(log.Contains(LOG_WARNING, "Params: VehicleParams.Params.Defaults.max_velocity not found!"));
    EXPECT_EQ(v->m_motor.power, 1.0f);
    EXPECT_EQ(v->m_maxVelocity, FLT_MAX);
    EXPECT_EQ(v->m_brakeCoeff, 7.0f);

    v->SetParamModifier("steering_max_velocity", ModValue{MOD_ADD, 10.0f});
    EXPECT_NEAR(v->m_steerMaxMod.value, 10.0f * DEG, 1e-6f);
    v->SetParamModifier("steering_min_velocity", ModValue{MOD_MULTIPLY, 2.0f});
    EXPECT_EQ(v->m_steerMinMod.value, 2.0f);
    v->SetParamModifier("brake_coeff", ModValue{MOD_MULTIPLY, 3.0f});
    EXPECT_EQ(v->m_brakeMod.Apply(v->m_brakeCoeff), 21.0f);

    v->m_maxHealth = v->m_health = 250.0f;
    v->SetParamModifier("health", ModValue{MOD_ADD, 100.0f});
    EXPECT_EQ(v->m_maxHealth, 350.0f);
    EXPECT_EQ(v->m_health, 350.0f);
    v->RestoreParam("health");
    EXPECT_EQ(v->m_maxHealth, 250.0f);
    EXPECT_EQ(v->m_health, 250.0f);
}

TEST_F(VehicleTest, RolesAndSmallMethods)
{
    Vehicle* v = Spawn("Truck");
    ASSERT_NE(v, nullptr);
    v->m_ramPathCount = 2;
    v->m_obstacleCount = 3;
    v->SetRole(VEHICLE_ROLE_RAM);
    EXPECT_EQ(v->m_ramPhase, 1);
    EXPECT_EQ(v->m_obstacleCount, 0u);
    v->m_obstacleCount = 3;
    v->SetRole(VEHICLE_ROLE_RAM);
    EXPECT_EQ(v->m_obstacleCount, 3u);
    EXPECT_EQ(v->m_ramPathCount, 2u);
    v->SetRole(VEHICLE_ROLE_RACE);
    EXPECT_EQ(v->m_ramPathCount, 0u);
    EXPECT_EQ(v->GetSignedSpeedKmh(), 0.0f);
}

TEST_F(VehicleTest, DrivesAccelsStaysUnderItsTopSpeedAndBrakes)
{
    Vehicle* v = Truck();
    ASSERT_NE(v, nullptr);
    const Vec3 start = v->GetPosition();
    Press(v, VEHICLE_CONTROL_THROTTLE);
    float top = 0.0f;
    int framesTo50 = -1;
    for (int i = 0; i < 60 * 20; ++i) {
        Step(v, 1);
        top = std::max(top, Speed(v));
        if (framesTo50 < 0 && Speed(v) > 50.0f * 0.2777778f)
            framesTo50 = i;
    }
    EXPECT_GE(framesTo50, 0);
    EXPECT_LT(framesTo50, 8 * 60);
    EXPECT_LT(top, v->m_maxVelocity * 1.05f);
    // Forward is -z.
    EXPECT_LT(v->GetPosition().z, start.z - 20.0f);
    EXPECT_GT(v->GetSignedSpeedKmh(), 0.0f);
    // A lower limit (a gadget's modifier) brakes the truck down to it, throttle held;
    // the limit itself falls by veh_maxVelChangeSeed per second from the set's 110 km/h.
    v->SetParamModifier("max_velocity", ModValue{MOD_REPLACE, 36.0f});
    Step(v, 60 * 8);
    EXPECT_LT(Speed(v), (110.0f * 0.2777778f - 8.0f * 1.5f) * 1.05f);
    Step(v, 60 * 8);
    EXPECT_LT(Speed(v), 10.0f * 1.05f);
    EXPECT_GT(Speed(v), 10.0f * 0.8f);
    v->RestoreParam("max_velocity");
    Release(v, VEHICLE_CONTROL_THROTTLE);

    // Back up to 50 km/h, then the brake stops it within 30 m.
    ASSERT_TRUE(ReachSpeed(v, 50.0f * 0.2777778f));
    const Vec3 braking = v->GetPosition();
    Press(v, VEHICLE_CONTROL_BRAKE);
    for (int i = 0; i < 60 * 10 && v->GetSignedSpeedKmh() > 0.5f; ++i)
        Step(v, 1);
    EXPECT_LT((v->GetPosition() - braking).Length(), 30.0f);
    // Held on, the brake reverses, capped at 40 km/h.
    float reverse = 0.0f;
    for (int i = 0; i < 60 * 20; ++i) {
        Step(v, 1);
        reverse = std::max(reverse, -v->GetSignedSpeedKmh());
    }
    EXPECT_GT(reverse, 5.0f);
    // The limit brakes only the wheels' own spin: the body overshoots it a little.
    EXPECT_LT(reverse, 40.0f * 1.1f);
}

// A truck that comes to a stand after reversing keeps a hair of backward wheel speed (a
// body at rest jitters, the ground is never quite level). Within the standing band the
// throttle drives the wheels, as the brake does not hold them against it; only a truck
// truly rolling backwards is braked by the throttle first.
TEST_F(VehicleTest, ThrottleDrivesATruckStandingWithAHairOfBackwardSpeed)
{
    Vehicle* v = Truck();
    ASSERT_NE(v, nullptr);
    ASSERT_GT(v->m_drivingRadius, 0.0f);
    const auto drivenTorque = [v] {
        float torque = 0.0f;
        for (u32 i = 0; i < v->GetWheelCount(); ++i)
            if (v->GetWheel(i).flags & WHEEL_DRIVING)
                torque += v->GetWheel(i).wheel.GetMotorTorque();
        return torque;
    };
    struct Case {
        float speed; // m/s along the truck, negative backwards
        bool drives;
    };
    const Case cases[] = {{-0.004f, true}, {-0.05f, true}, {0.0f, true}, {-1.0f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        // Stood in neutral, as a stand after reversing leaves the motor.
        v->m_motor.gear = 0;
        v->m_motor.state = Motor::STATE_RUNNING;
        v->m_drive = 1.0f;
        // The shift into first gear takes 0.7 s.
        for (int i = 0; i < 60; ++i) {
            v->m_drivingAxleSpeed = c.speed / v->m_drivingRadius;
            v->MotorStep(DT);
        }
        EXPECT_EQ(drivenTorque() > 0.0f, c.drives) << drivenTorque();
    }
}

TEST_F(VehicleTest, SteersTowardsTheSidePressedAndHoldsAFullLockTurn)
{
    for (int side : {VEHICLE_CONTROL_RIGHT, VEHICLE_CONTROL_LEFT}) {
        SCOPED_TRACE(side);
        DestroyEntityContainer();
        container = CreateEntityContainer();
        Vehicle* v = Truck();
        ASSERT_NE(v, nullptr);
        ASSERT_TRUE(ReachSpeed(v, 10.0f));
        const float x = v->GetPosition().x;
        Press(v, VEHICLE_CONTROL_THROTTLE, 0.3f);
        Press(v, side);
        Step(v, 90);
        if (side == VEHICLE_CONTROL_RIGHT)
            EXPECT_LT(v->GetPosition().x, x - 2.0f);
        else
            EXPECT_GT(v->GetPosition().x, x + 2.0f);
        Release(v, side);
        Release(v, VEHICLE_CONTROL_THROTTLE);
    }
    DestroyEntityContainer();
    container = CreateEntityContainer();
    Vehicle* v = Truck();
    ASSERT_NE(v, nullptr);
    ASSERT_TRUE(ReachSpeed(v, 40.0f * 0.2777778f));
    Press(v, VEHICLE_CONTROL_RIGHT);
    Press(v, VEHICLE_CONTROL_THROTTLE);
    float lowestUp = 1.0f;
    for (int i = 0; i < 60 * 4; ++i) {
        Step(v, 1);
        lowestUp = std::min(lowestUp, v->m_actor->pose.GetRow(1).y);
    }
    EXPECT_GT(lowestUp, 0.5f);
}

TEST_F(VehicleTest, JumpCallsTheMissionOnLeavingAndLanding)
{
    Vehicle* v = Truck();
    ASSERT_NE(v, nullptr);
    hooks.calls.clear();
    // Lifted into the air: no wheel and no body touches anything.
    Matrix4 pose = v->m_actor->pose;
    pose.SetTranslation(pose.GetTranslation() + Vec3(0.0f, 3.0f, 0.0f));
    v->m_actor->Teleport(pose);
    Step(v, 90);
    std::vector<std::string> jumps;
    for (const auto& c : hooks.calls)
        if (c.first == "OnPlayerJump")
            jumps.push_back(c.second);
    ASSERT_EQ(jumps.size(), 2u);
    EXPECT_EQ(jumps[0], "true");
    EXPECT_EQ(jumps[1], "false");
}

TEST_F(VehicleTest, GhostModeEndsAtFiveSecondsAndHidingMovesTheGroups)
{
    Vehicle* v = Truck();
    ASSERT_NE(v, nullptr);
    // A box overlapping the vehicle keeps ghost mode past 3 s, but not past 5 s.
    PhysicsActor* inside = Box(v->GetPosition(), Vec3(0.5f, 0.5f, 0.5f), true, 0);
    ASSERT_NE(inside, nullptr);
    inside->SetKinematic(true);
    v->EnableInvariability(true);
    EXPECT_TRUE(v->m_ghost);
    EXPECT_EQ(v->m_actor->actor->GetShapes()[0]->GetGroup(), VEHICLE_GHOST_GROUP);
    EXPECT_FLOAT_EQ(v->m_opacity, 0.5f);
    Step(v, int(4.0f / DT));
    EXPECT_TRUE(v->m_ghost);
    Step(v, int(1.1f / DT));
    EXPECT_FALSE(v->m_ghost);
    EXPECT_FLOAT_EQ(v->m_opacity, 1.0f);

    // The chassis shape: group 6 while a ghost, 8 while hidden, else the body's group.
    const u16 group = v->m_traffic ? 4 : 5;
    EXPECT_EQ(v->m_actor->actor->GetShapes()[0]->GetGroup(), group);
    v->SetVehicleHidden(true);
    EXPECT_TRUE(v->HasFlags(ENTITY_HIDDEN));
    EXPECT_EQ(v->m_actor->actor->GetShapes()[0]->GetGroup(), VEHICLE_HIDDEN_GROUP);
    v->SetVehicleHidden(false);
    EXPECT_FALSE(v->HasFlags(ENTITY_HIDDEN));
    EXPECT_EQ(v->m_actor->actor->GetShapes()[0]->GetGroup(), group);
}

TEST_F(VehicleTest, BreakingSweepReportsTheCrateAheadBeforeContact)
{
    Vehicle* v = Truck();
    ASSERT_NE(v, nullptr);
    auto* crate = new Crate();
    container->AddEntity(crate);
    PhysicsActor* box = Box(v->GetPosition() + Vec3(0.0f, 0.0f, -6.0f), Vec3(0.4f, 0.4f, 0.4f), true, 0, crate);
    ASSERT_NE(box, nullptr);
    box->contactListener = crate;
    v->m_breaking = true;
    v->m_actor->SetLinearVelocity(Vec3(0.0f, 0.0f, -400.0f));
    v->BreakingSweep(DT);
    EXPECT_EQ(crate->impacts, 1);
    EXPECT_EQ(crate->lastSource, v);
    EXPECT_LT(crate->lastImpulse.z, 0.0f);
    // Only the actors that listen are told.
    box->contactListener = nullptr;
    v->BreakingSweep(DT);
    EXPECT_EQ(crate->impacts, 1);
    box->owner = nullptr;
}

TEST_F(VehicleTest, WheelDebugIndexAboveTheWheelCountResetsToOne)
{
    Vehicle* v = Truck();
    ASSERT_NE(v, nullptr);
    veh_wheelDebug.SetInt(9);
    EXPECT_EQ(v->CheckWheelDebugIndex(), -2);
    EXPECT_EQ(veh_wheelDebug.GetInt(), 1);
    EXPECT_EQ(v->CheckWheelDebugIndex(), 0);
}

TEST_F(VehicleTest, ScriptMethodsOnTheTruck)
{
    Vehicle* v = Spawn("Truck");
    ASSERT_NE(v, nullptr);
    ScriptDict globals;
    ScriptServer::Get()->GetGlobals(globals);
    ASSERT_TRUE(globals.SetObject("truck", v));
    struct Case {
        const char* lua;
        const char* result;
    };
    const Case cases[] = {
        {"truck:GetEngineMaxRPM()", "10000"},
        {"truck:GetSpeed()", "0"},
        {"truck:GetSlotName(6)", "nil"},
        {"truck:GetNumSlots()", "6"},
        {"truck:IsValidSlotName('roof')", "true"},
        {"truck:IsControlledByPlayer()", "false"},
        {"truck:ControlByPlayer(true)", "false"},
        {"truck:IsControlledByPlayer()", "true"},
        {"truck:GetPath()", "-1"},
        {"truck:SetPhysParams('Race')", "true"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(ScriptServer::Get()->RunString((std::string("__r = tostring(") + c.lua + ")").c_str(), "t"))
            << c.lua;
        const char* text = nullptr;
        ScriptServer::Get()->GetGlobals(globals);
        ASSERT_TRUE(globals.GetString("__r", text));
        EXPECT_STREQ(text, c.result) << c.lua;
    }
    ASSERT_TRUE(ScriptServer::Get()->RunString("truck:SetBoostCoef(-1) truck:SetSteerAngle(90) "
                                               "truck:SetControlParam(2, true, 1)",
                                               "t"));
    EXPECT_EQ(v->m_boostCoef, 0.0f);
    EXPECT_NEAR(v->m_steerAngle, 30 * DEG, 1e-5f);
    EXPECT_EQ(v->m_controls, 1u << VEHICLE_CONTROL_THROTTLE);
    LogCapture log;
    ASSERT_TRUE(ScriptServer::Get()->RunString("truck:SetControlParam(5, true, 1) truck:SetRole('drift')", "t"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "control 5 out of 0..4"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Wrong Role name 'drift' for vehicle"));
    globals.SetNil("truck");
}

TEST_F(VehicleTest, StopsAtAStaticWallWithOneStartTouch)
{
    Vehicle* v = Truck();
    ASSERT_NE(v, nullptr);
    ASSERT_TRUE(ReachSpeed(v, 30.0f * 0.2777778f));
    auto* wall = new Wall();
    container->AddEntity(wall);
    const float front = v->GetPosition().z - 12.0f;
    PhysicsActor* box = Box(Vec3(0.0f, 1.0f, front - 0.5f), Vec3(10.0f, 2.0f, 0.5f), false, 1, wall);
    ASSERT_NE(box, nullptr);
    box->contactListener = wall;
    Step(v, 60 * 4);
    EXPECT_EQ(wall->starts, 1);
    EXPECT_LT(Speed(v), 1.0f);
    EXPECT_GT(v->GetPosition().z, front);
    EXPECT_LT(v->GetPosition().z, front + 6.0f);
    box->contactListener = nullptr;
    box->owner = nullptr;
}

// Ground, walls and ramps of a drive into a level's edge wall, and the drive itself at a
// frame rate of the test's choosing.
class StrandedTruckTest : public VehicleTest {
protected:
    // A static box turned about x: its local -z (the way the truck drives) rises by the
    // angle.
    PhysicsActor* TiltedBox(const Vec3& centre, const Vec3& half, float angle)
    {
        const float c = std::cos(angle), s = std::sin(angle);
        Matrix4 pose(1.0f, 0.0f, 0.0f, 0.0f, 0.0f, c, s, 0.0f, 0.0f, -s, c, 0.0f, centre.x, centre.y, centre.z, 1.0f);
        sdk::ShapeDesc shape;
        shape.type = sdk::SHAPE_BOX;
        shape.dimensions = sdk::Vec3(half.x, half.y, half.z);
        shape.group = 1;
        sdk::ActorDesc a;
        PhysicsWorld::MatrixToNx(pose, a.globalPose);
        sdk::Actor* actor = PhysicsWorld::CreateActor(a, shape);
        if (!actor)
            return nullptr;
        PhysicsActor* w = PhysicsActor::Create();
        PhysicsActor::Bind(w, actor);
        return Keep(w);
    }
    // A ramp driven up towards -z from the floor at z0, rising by height over length, then
    // a sheer drop.
    void Ramp(float x, float z0, float height, float length)
    {
        const float angle = std::atan2(height, length);
        const float slope = std::sqrt(height * height + length * length);
        const float c = std::cos(angle), s = std::sin(angle);
        // The top face's middle, then half the thickness down its normal.
        const Vec3 top(x, 0.5f * height, z0 - 0.5f * length);
        TiltedBox(top - Vec3(0.0f, c, s) * 0.25f, Vec3(2.5f, 0.25f, 0.5f * slope), angle);
    }
    // One frame of dt: the vehicle, then the physics.
    void StepBy(Vehicle* v, float dt, float seconds)
    {
        const int frames = int(std::ceil(seconds / dt));
        for (int i = 0; i < frames; ++i) {
            EntityContainer::s_frameTime = dt;
            EntityContainer::s_time += dt;
            v->Update();
            // The booster's flames grow in its own update.
            if (BaseEntity* booster = v->GetBooster())
                booster->Update();
            PhysicsWorld::Update(dt);
        }
    }
    Vehicle* TruckAt(const Vec3& at)
    {
        Vehicle* v = Spawn("Truck", at);
        EXPECT_NE(v, nullptr);
        if (!v)
            return nullptr;
        EXPECT_TRUE(v->CreatePhysics());
        v->SetPlayerControlled(true);
        return v;
    }
    static std::string Where(Vehicle* v)
    {
        const Vec3 p = v->GetPosition();
        const Vec3 d = v->GetDirection();
        const Vec3 w = v->m_actor->GetLinearVelocity();
        char text[256];
        std::snprintf(text, sizeof(text), "pos %.2f %.2f %.2f dir %.2f %.2f %.2f velocity %.2f %.2f %.2f wheels down %d",
                      double(p.x), double(p.y), double(p.z), double(d.x), double(d.y), double(d.z), double(w.x),
                      double(w.y), double(w.z), int(v->m_contactCount));
        return text;
    }
};

// A jump left the truck lying on the edge wall's top: the front over nothing (no ground
// beyond the level's edge), the rear over the ground 1.8 m below, no wheel touching. The
// wheels spin in the air, so only the stranded rule moves it: the throttle towards nothing
// does not push it off the edge; reverse with a steering key takes it back down onto the
// ground, where it drives on. The same at every frame rate the game may run at, up to the
// longest game step a frame may take (half a second).
TEST_F(StrandedTruckTest, LyingOnAnEdgeWallReverseTakesItBackToTheGroundAndNeverOffTheEdge)
{
    const float frames[] = {DT, 0.1f, 0.25f, 0.33f, 0.5f};
    // The ground from z -10 on, and a lane of wall, 1.8 m high, for each frame time.
    Box(Vec3(100.0f, -0.5f, 100.0f), Vec3(200.0f, 0.5f, 110.0f), false, 1);
    for (int lane = 0; lane < int(std::size(frames)); ++lane) {
        const float dt = frames[lane], x = 40.0f * float(lane);
        SCOPED_TRACE("frame " + std::to_string(dt) + " s");
        DestroyEntityContainer();
        container = CreateEntityContainer();
        Box(Vec3(x, 0.9f, -10.25f), Vec3(20.0f, 0.9f, 0.25f), false, 1);
        Vehicle* v = TruckAt(Vec3(x, 1.8f - 0.55f + 0.05f, -10.25f));
        ASSERT_NE(v, nullptr);
        StepBy(v, DT, 2.0f);
        const Vec3 lying = v->GetPosition();
        ASSERT_EQ(v->m_contactCount, 0) << Where(v);
        ASSERT_GT(lying.y, 1.0f) << Where(v);

        // The throttle: the wheels spin, and the body is not pushed over the edge.
        Press(v, VEHICLE_CONTROL_THROTTLE);
        StepBy(v, dt, 3.0f);
        Release(v, VEHICLE_CONTROL_THROTTLE);
        StepBy(v, dt, 1.0f);
        EXPECT_GT(v->GetPosition().z, -10.5f - 0.5f) << Where(v);
        EXPECT_GT(v->GetPosition().y, 1.0f) << Where(v);

        // Reverse and left: back off the wall onto its wheels.
        Press(v, VEHICLE_CONTROL_BRAKE);
        Press(v, VEHICLE_CONTROL_LEFT);
        StepBy(v, dt, 4.0f);
        Release(v, VEHICLE_CONTROL_LEFT);
        Release(v, VEHICLE_CONTROL_BRAKE);
        StepBy(v, dt, 1.0f);
        EXPECT_GT(v->GetPosition().z, -10.0f + 1.5f) << Where(v);
        EXPECT_GT(v->m_contactCount, 2) << Where(v);
        EXPECT_FALSE(v->m_stranded) << Where(v);

        // And drives on.
        const Vec3 down = v->GetPosition();
        Press(v, VEHICLE_CONTROL_THROTTLE);
        StepBy(v, dt, 2.0f);
        Release(v, VEHICLE_CONTROL_THROTTLE);
        EXPECT_GT((v->GetPosition() - down).Length(), 2.0f) << Where(v);
    }
}

// The drive keys move the truck at any frame rate the game may run at, up to the longest
// game step a frame may take: from rest, the throttle for 3 s takes it about as far as at
// 60 frames a second; the brake stops it, and reverse for 3 s backs it away.
TEST_F(StrandedTruckTest, ThrottleAndReverseDriveAsFarAtAnyFrameRate)
{
    const float frames[] = {DT, 0.1f, 0.25f, 0.284f, 0.33f, 0.5f};
    Box(Vec3(100.0f, -0.5f, -100.0f), Vec3(200.0f, 0.5f, 200.0f), false, 1);
    float forward0 = 0.0f;
    for (int lane = 0; lane < int(std::size(frames)); ++lane) {
        const float dt = frames[lane], x = 30.0f * float(lane);
        SCOPED_TRACE("frame " + std::to_string(dt) + " s");
        DestroyEntityContainer();
        container = CreateEntityContainer();
        Vehicle* v = TruckAt(Vec3(x, 0.8f, 0.0f));
        ASSERT_NE(v, nullptr);
        StepBy(v, DT, 1.0f);
        const Vec3 start = v->GetPosition();
        Press(v, VEHICLE_CONTROL_THROTTLE);
        StepBy(v, dt, 3.0f);
        Release(v, VEHICLE_CONTROL_THROTTLE);
        const float forward = start.z - v->GetPosition().z;
        Press(v, VEHICLE_CONTROL_BRAKE);
        for (float t = 0.0f; t < 10.0f && v->GetSignedSpeedKmh() > 0.5f; t += dt)
            StepBy(v, dt, dt);
        const Vec3 stood = v->GetPosition();
        StepBy(v, dt, 3.0f);
        Release(v, VEHICLE_CONTROL_BRAKE);
        const float backward = v->GetPosition().z - stood.z;
        std::printf("frame %.3f s: forward %.2f m, backward %.2f m\n", double(dt), double(forward), double(backward));
        if (lane == 0) {
            forward0 = forward;
            EXPECT_GT(forward, 5.0f);
        }
        EXPECT_NEAR(forward, forward0, 0.3f * forward0) << Where(v);
        EXPECT_GT(backward, 2.0f) << Where(v);
    }
}

// A truck on its roof, on a side, or standing on its tail or nose against a wall is turned
// back onto its wheels by the drive keys held (reverse here) once it lies still: its heading
// kept, lifted clear of the wall, at 60 frames a second and at a long step. Without the keys
// it stays as it lies; afterwards it drives.
TEST_F(StrandedTruckTest, TippedOverTheDriveKeysPutItBackOnItsWheels)
{
    struct Case {
        const char* name;
        float roll;  // about its length, positive to its left
        float pitch; // nose up, positive
        float wall;  // a wall this far along z from the body's origin (0: none)
        bool stays;  // lies still without keys as it fell
        int drive;   // the key that drives it off afterwards (reverse: its nose at the wall)
    };
    constexpr float HALF_PI = 1.5707964f, LEAN = 1.396f; // 80 degrees
    const Case cases[] = {
        {"on its roof", 2.0f * HALF_PI, 0.0f, 0.0f, true, VEHICLE_CONTROL_THROTTLE},
        {"on its left side", HALF_PI, 0.0f, 0.0f, true, VEHICLE_CONTROL_THROTTLE},
        {"on its right side", -HALF_PI, 0.0f, 0.0f, true, VEHICLE_CONTROL_THROTTLE},
        {"on its tail against a wall", 0.0f, LEAN, -1.0f, false, VEHICLE_CONTROL_BRAKE},
        {"on its nose against a wall", 0.0f, -LEAN, 1.0f, false, VEHICLE_CONTROL_THROTTLE},
    };
    Box(Vec3(200.0f, -0.5f, 0.0f), Vec3(260.0f, 0.5f, 100.0f), false, 1);
    int lane = 0;
    for (const float dt : {DT, 0.25f}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", frame " + std::to_string(dt) + " s");
            const float x = 30.0f * float(lane++);
            if (c.wall != 0.0f)
                Box(Vec3(x, 2.0f, c.wall + (c.wall < 0.0f ? -0.25f : 0.25f)), Vec3(10.0f, 2.0f, 0.25f), false, 1);
            DestroyEntityContainer();
            container = CreateEntityContainer();
            const float cr = std::cos(c.roll), sr = std::sin(c.roll), cp = std::cos(c.pitch), sp = std::sin(c.pitch);
            // Rolled, then pitched; raised so that no corner starts in the ground.
            const Vec3 at(x, 1.2f + 2.3f * std::fabs(sp), 0.0f);
            Vehicle* v = Spawn("Truck", at);
            ASSERT_NE(v, nullptr);
            v->SetWorldMatrix(Matrix4(cr, sr, 0.0f, 0.0f, -sr * cp, cr * cp, sp, 0.0f, sr * sp, -cr * sp, cp, 0.0f, at.x,
                                      at.y, at.z, 1.0f));
            ASSERT_TRUE(v->CreatePhysics());
            v->SetPlayerControlled(true);
            const Vec3 heading = v->GetDirection();
            StepBy(v, dt, 3.0f);
            ASSERT_LT(v->GetWorldMatrix().GetRow(1).y, VEHICLE_RIGHTING_UP) << "not tipped: " << Where(v);
            if (c.stays) {
                StepBy(v, dt, 3.0f);
                EXPECT_LT(v->GetWorldMatrix().GetRow(1).y, VEHICLE_RIGHTING_UP) << "righted without keys: " << Where(v);
            }
            const Vec3 lying = v->GetPosition();
            const std::string lay = Where(v);
            // Reverse held until it stands on its wheels (4 s at most).
            Press(v, VEHICLE_CONTROL_BRAKE);
            for (float t = 0.0f; t < 4.0f && v->GetWorldMatrix().GetRow(1).y < 0.9f; t += dt)
                StepBy(v, dt, dt);
            Release(v, VEHICLE_CONTROL_BRAKE);
            StepBy(v, dt, 2.0f);
            EXPECT_GT(v->GetWorldMatrix().GetRow(1).y, 0.9f) << "lay " << lay << "\nnow " << Where(v);
            EXPECT_GT(v->m_contactCount, 2) << "not on its wheels: " << Where(v);
            EXPECT_LT((v->GetPosition() - lying).Length(), 6.0f) << "moved far: " << Where(v);
            if (c.pitch == 0.0f)
                EXPECT_GT(v->GetDirection().Dot(heading), 0.95f) << "heading lost: " << Where(v);
            const Vec3 righted = v->GetPosition();
            Press(v, c.drive);
            StepBy(v, dt, 3.0f);
            Release(v, c.drive);
            EXPECT_GT((v->GetPosition() - righted).Length(), 2.0f) << "does not drive: " << Where(v);
        }
    }
}

// Every drive into an edge wall over a hill ends with a truck the keys move: runs at random
// speeds (a boost raises the top speed), from random distances over ramps of random height
// and distance from the wall, at a random fixed frame time from 0.016 to 0.33 s; then
// reverse and a steering key held for 4 s of game time move the body. Lanes side by side,
// each with its ramp and its wall segment of random height (as the level's edge wall, in
// segments); the ground goes on beyond the wall.
TEST_F(StrandedTruckTest, IntoAnEdgeWallOverAHillAtAnySpeedBoostAndFrameRateReverseMovesIt)
{
    constexpr unsigned SEED = 124;
    constexpr int RUNS = 24;
    std::printf("seed %u\n", SEED);
    std::mt19937 random(SEED);
    const auto uniform = [&random](float a, float b) { return std::uniform_real_distribution<float>(a, b)(random); };
    constexpr float WALL_Z = -200.0f;
    Box(Vec3(RUNS * 10.0f, -0.5f, -200.0f), Vec3(RUNS * 10.0f + 40.0f, 0.5f, 500.0f), false, 1);
    for (int run = 0; run < RUNS; ++run) {
        const float x = 20.0f * float(run);
        const float dt = uniform(0.016f, 0.33f);
        const bool boost = uniform(0.0f, 1.0f) < 0.6f;
        const float top = uniform(100.0f, 145.0f) / 3.6f; // the boost let go above it
        const float start = uniform(90.0f, 180.0f);  // metres before the wall
        // From the ramp's top to the wall: a pit between the ramp's sheer drop and the wall
        // too short for the truck to turn in would hold any truck (the level has none).
        const float gap = uniform(8.0f, 30.0f);
        const float height = uniform(0.6f, 1.6f);
        const float length = uniform(5.0f, 10.0f);
        const int side = uniform(0.0f, 1.0f) < 0.5f ? VEHICLE_CONTROL_LEFT : VEHICLE_CONTROL_RIGHT;
        const float wall = uniform(1.2f, 2.6f); // the lane's wall segment's height
        char params[200];
        std::snprintf(params, sizeof(params),
                      "seed %u run %d: frame %.3f s boost %d start %.1f m, ramp %.2f m high, %.1f m long, %.1f m "
                      "before a wall %.2f m high",
                      SEED, run, double(dt), int(boost), double(start), double(height), double(length), double(gap),
                      double(wall));
        SCOPED_TRACE(params);
        Ramp(x, WALL_Z + gap + length, height, length);
        Box(Vec3(x, 0.5f * wall - 0.5f, WALL_Z - 0.25f), Vec3(10.0f, 0.5f * wall + 0.5f, 0.25f), false, 1);
        DestroyEntityContainer();
        container = CreateEntityContainer();
        Vehicle* v = TruckAt(Vec3(x, 0.8f, WALL_Z + start));
        ASSERT_NE(v, nullptr);
        StepBy(v, DT, 1.0f);
        Press(v, VEHICLE_CONTROL_THROTTLE);
        if (boost) {
            ASSERT_NE(v->GetBooster(), nullptr);
            v->SetBoosting(true);
        }
        float fastest = 0.0f;
        bool stranded = false;
        for (float t = 0.0f; t < 20.0f; t += dt) {
            StepBy(v, dt, dt);
            stranded = stranded || v->m_stranded;
            fastest = std::max(fastest, Speed(v));
            if (boost)
                v->SetBoosting(Speed(v) < top);
            // Over the wall: that run is done.
            if (v->GetPosition().z < WALL_Z - 3.0f)
                break;
        }
        v->SetBoosting(false);
        Release(v, VEHICLE_CONTROL_THROTTLE);
        const std::string ended = Where(v);
        StepBy(v, dt, 1.0f);
        stranded = stranded || v->m_stranded;
        const Vec3 before = v->GetPosition();
        Press(v, VEHICLE_CONTROL_BRAKE);
        Press(v, side);
        StepBy(v, dt, 4.0f);
        Release(v, side);
        Release(v, VEHICLE_CONTROL_BRAKE);
        const float moved = (v->GetPosition() - before).Length();
        std::printf("%s: fastest %.0f km/h, ended %s%s, moved %.2f m\n", params, double(fastest * 3.6f), ended.c_str(),
                    stranded ? " (stranded)" : "", double(moved));
        EXPECT_GT(moved, 1.0f) << "stuck after " << fastest * 3.6f << " km/h: " << ended << "\nnow " << Where(v);
        EXPECT_GT(v->GetPosition().y, -1.0f) << "through the ground: " << Where(v);
    }
}

// A jump ends on an edge wall's top however the truck comes down on it: trucks dropped onto
// walls of random height, the wall under a random point of the body, from a random height,
// moving forward and down at random speeds, pitched and rolled a little, at a random fixed
// frame time from 0.016 to 0.33 s, the throttle held for 2 s as they come down. When the
// truck is still, reverse held for 5 s of game time, with a steering key for the first 2 s
// (else, its back against the wall, the throttle so), moves the body, and it ends on its
// wheels (on either side of the wall: the ground goes on beyond it), also when the fall
// turned it onto its roof or side.
TEST_F(StrandedTruckTest, DroppedOnAWallTopAnyWayAtAnyFrameRateReverseMovesItOntoItsWheels)
{
    constexpr unsigned SEED = 1240;
    constexpr int RUNS = 24;
    std::printf("seed %u\n", SEED);
    std::mt19937 random(SEED);
    const auto uniform = [&random](float a, float b) { return std::uniform_real_distribution<float>(a, b)(random); };
    constexpr float WALL_Z = -20.0f;
    Box(Vec3(RUNS * 10.0f, -0.5f, 0.0f), Vec3(RUNS * 10.0f + 40.0f, 0.5f, 100.0f), false, 1);
    int stranded = 0, flipped = 0;
    for (int run = 0; run < RUNS; ++run) {
        const float x = 20.0f * float(run);
        const float dt = uniform(0.016f, 0.33f);
        const float wall = uniform(1.2f, 2.4f);
        const float under = uniform(-2.0f, 2.0f); // where the wall is under the body, forward of its centre
        const float gap = uniform(0.05f, 0.8f);   // the body's bottom above the wall's top
        const float speed = uniform(0.0f, 6.0f);  // m/s forward
        const float fall = uniform(0.0f, 3.0f);   // m/s down
        const float pitch = uniform(-0.15f, 0.15f), roll = uniform(-0.1f, 0.1f);
        const int side = uniform(0.0f, 1.0f) < 0.5f ? VEHICLE_CONTROL_LEFT : VEHICLE_CONTROL_RIGHT;
        char params[240];
        std::snprintf(params, sizeof(params),
                      "seed %u run %d: frame %.3f s, a wall %.2f m high %.2f m ahead of the centre, %.2f m below the "
                      "body, %.1f m/s forward, %.1f m/s down, pitch %.2f roll %.2f",
                      SEED, run, double(dt), double(wall), double(under), double(gap), double(speed), double(fall),
                      double(pitch), double(roll));
        SCOPED_TRACE(params);
        Box(Vec3(x, 0.5f * wall - 0.5f, WALL_Z - 0.25f), Vec3(10.0f, 0.5f * wall + 0.5f, 0.25f), false, 1);
        DestroyEntityContainer();
        container = CreateEntityContainer();
        const Vec3 at(x, wall - 0.55f + gap, WALL_Z - 0.25f + under);
        Vehicle* v = Spawn("Truck", at);
        ASSERT_NE(v, nullptr);
        const float cp = std::cos(pitch), sp = std::sin(pitch), cr = std::cos(roll), sr = std::sin(roll);
        // Roll about z, then pitch about x (nose up for a positive pitch).
        v->SetWorldMatrix(Matrix4(cr, sr, 0.0f, 0.0f, -sr * cp, cr * cp, sp, 0.0f, sr * sp, -cr * sp, cp, 0.0f, at.x,
                                  at.y, at.z, 1.0f));
        ASSERT_TRUE(v->CreatePhysics());
        v->SetPlayerControlled(true);
        v->m_actor->SetLinearVelocity(Vec3(0.0f, -fall, -speed));
        Press(v, VEHICLE_CONTROL_THROTTLE);
        StepBy(v, dt, 2.0f);
        Release(v, VEHICLE_CONTROL_THROTTLE);
        for (float t = 0.0f; t < 6.0f && Speed(v) > 0.5f; t += dt)
            StepBy(v, dt, dt);
        StepBy(v, dt, 1.0f);
        const bool strandedNow = v->m_stranded;
        stranded += strandedNow ? 1 : 0;
        const std::string ended = Where(v);
        // Reverse, with the steering key for the first 2 s; where that does not move it (its
        // back against the wall), the throttle the same way.
        float path = 0.0f;
        for (const int drive : {VEHICLE_CONTROL_BRAKE, VEHICLE_CONTROL_THROTTLE}) {
            if (path > 1.0f)
                break;
            Press(v, drive);
            Press(v, side);
            for (float t = 0.0f; t < 5.0f; t += dt) {
                if (t >= 2.0f)
                    Release(v, side);
                const Vec3 from = v->GetPosition();
                StepBy(v, dt, dt);
                path += (v->GetPosition() - from).Length();
            }
            Release(v, side);
            Release(v, drive);
        }
        StepBy(v, dt, 2.0f);
        // A fall off the wall onto the roof, or onto its tail against the wall, is righted by
        // the keys held.
        const bool upright = v->GetWorldMatrix().GetRow(1).y > 0.5f;
        flipped += upright ? 0 : 1;
        std::printf("%s: ended %s%s, moved %.2f m, then %s%s\n", params, ended.c_str(),
                    strandedNow ? " (stranded)" : "", double(path), Where(v).c_str(), upright ? "" : " (tipped over)");
        EXPECT_GT(path, 1.0f) << "stuck: " << ended << "\nnow " << Where(v);
        EXPECT_TRUE(upright) << "tipped over: " << Where(v);
        EXPECT_GT(v->m_contactCount, 2) << "not on its wheels: " << Where(v);
        EXPECT_GT(v->GetPosition().y, -1.0f) << "through the ground: " << Where(v);
    }
    std::printf("%d of %d runs left the truck stranded on its body, %d tipped over at the end\n", stranded, RUNS,
                flipped);
}

// The crush and hit effects wait stopped on the vehicle; the wheel smoke, one entity per
// wheel once the body exists, starts where a sliding wheel touches the ground, follows the
// contact and stops when the slide ends.
TEST_F(VehicleTest, CrushHitAndWheelSmokeEffectsWaitStoppedAndSmokeFollowsASlidingWheel)
{
    ASSERT_TRUE(ParticlesStorage::Create());
    struct Ends {
        ~Ends() { ParticlesStorage::Destroy(); }
    } ends;
    Floor();
    Vehicle* v = Spawn("Truck", Vec3(0.0f, 0.8f, 0.0f));
    ASSERT_NE(v, nullptr);
    auto effect = [](EntityId id) {
        BaseEntity* e = id.GetEntity();
        return e && e->IsA(&EffectEntity::s_classDesc) ? static_cast<EffectEntity*>(e) : nullptr;
    };
    EffectEntity* crush = effect(v->m_crushEffect);
    ASSERT_NE(crush, nullptr);
    EXPECT_EQ(crush->GetParent(), v);
    EXPECT_TRUE(crush->HasFlags(ENTITY_ATTACHED_PART));
    EXPECT_FALSE(crush->IsPlayed());
    EXPECT_EQ(crush->m_effect.definition, ParticlesStorage::Get()->FindEffect("particles/fx/crush.fx"));
    if (EffectEntity* hit = effect(v->m_hitEffect)) {
        EXPECT_FALSE(hit->IsPlayed());
        EXPECT_EQ(hit->GetParent(), v);
        EXPECT_EQ(hit->m_effect.definition, ParticlesStorage::Get()->FindEffect("particles/fx/sparks.fx"));
    }

    ASSERT_TRUE(v->CreatePhysics());
    ASSERT_EQ(v->GetWheelCount(), 4u);
    for (u32 i = 0; i < 4; ++i) {
        EffectEntity* smoke = effect(v->GetWheel(i).smoke);
        ASSERT_NE(smoke, nullptr) << i;
        EXPECT_FALSE(smoke->IsPlayed()) << i;
        EXPECT_EQ(smoke->m_effect.definition, ParticlesStorage::Get()->FindEffect("particles/fx/wheel_dust.fx"));
    }
    EffectEntity* smoke = effect(v->GetWheel(1).smoke);
    WheelRecord& wheel = v->GetWheel(1);
    wheel.skidding = true;
    wheel.state.point = Vec3(1.0f, 0.0f, -2.0f);
    v->UpdateWheelSmoke();
    EXPECT_TRUE(smoke->IsPlayed());
    EXPECT_EQ(smoke->GetPosition(), Vec3(1.0f, 0.0f, -2.0f));
    EXPECT_FALSE(effect(v->GetWheel(0).smoke)->IsPlayed()) << "only the sliding wheel smokes";
    wheel.state.point = Vec3(1.5f, 0.0f, -3.0f);
    v->UpdateWheelSmoke();
    EXPECT_EQ(smoke->GetPosition(), Vec3(1.5f, 0.0f, -3.0f));
    wheel.skidding = false;
    v->UpdateWheelSmoke();
    EXPECT_FALSE(smoke->IsPlayed());
    EXPECT_EQ(smoke->m_netState, EFFECT_NET_STOPPED);
}

// Collisions with the particle storage and game materials: "Default" throws the shipped
// sparks, "glass" another effect, "bare" names none. The scene's own material (the floor's
// and the walls') stands for the one a test chooses.
class VehicleContactTest : public VehicleTest {
protected:
    void SetUp() override
    {
        VehicleTest::SetUp();
        ASSERT_TRUE(ParticlesStorage::Create());
        ASSERT_NE(GameMaterialManager::Create(), nullptr);
        LogCapture quiet; // "bare" is reported as it loads
        ASSERT_TRUE(GameMaterialManager::Get()->LoadTable(
            Table("{ Default = { vehicle_hit = { particle_effect = 'particles/fx/sparks.fx' } },"
                  "  glass = { vehicle_hit = { particle_effect = 'Particles/FX/Crush.fx' } }, bare = {} }")));
        // The manager took the body builders' lookup; the fixture's names stay in use.
        PhysicsShared::SetGameMaterialLookup(&materials);
        Surface("Default");
    }
    void TearDown() override
    {
        DestroyEntityContainer();
        scene->GetMaterialFromIndex(0)->userData = nullptr;
        GameMaterialManager::Destroy();
        ParticlesStorage::Destroy();
        VehicleTest::TearDown();
    }
    void Surface(const char* material)
    {
        scene->GetMaterialFromIndex(0)->userData = GameMaterialManager::Get()->FindMaterial(material);
    }
    static EffectEntity* Effect(EntityId id)
    {
        BaseEntity* e = id.GetEntity();
        return e && e->IsA(&EffectEntity::s_classDesc) ? static_cast<EffectEntity*>(e) : nullptr;
    }
    static sdk::Shape* OwnShape(Vehicle* v, bool wheel)
    {
        const sdk::Actor* a = v->m_actor->actor;
        for (u32 i = 0; i < a->GetShapeCount(); ++i)
            if (a->GetShapes()[i]->IsWheel() == wheel)
                return a->GetShapes()[i];
        return nullptr;
    }
};

// Straight into a wall: at 30 km/h the sparks start where the truck meets the wall,
// thrown along its motion, and the crush along the wall's normal; a 10 km/h bump starts
// neither. The truck coasts the last metres so the hit speed is the one reached. Into a
// standing truck (half the impulse each) it takes 50 km/h; one of the two trucks is the
// second body of the pair, and the standing one, driven by nobody, was hit by a player.
TEST_F(VehicleContactTest, WallHitAtThirtyThrowsSparksAndCrushesAtTenNeither)
{
    struct Case {
        float kmh;
        bool intoTruck;
        bool effects;
    };
    for (const Case& c : {Case{30.0f, false, true}, Case{10.0f, false, false}, Case{50.0f, true, true}}) {
        SCOPED_TRACE(testing::Message() << c.kmh << (c.intoTruck ? " into a truck" : " into a wall"));
        DestroyEntityContainer();
        container = CreateEntityContainer();
        Vehicle* v = Truck();
        ASSERT_NE(v, nullptr);
        EffectEntity* hit = Effect(v->m_hitEffect);
        EffectEntity* crush = Effect(v->m_crushEffect);
        ASSERT_NE(hit, nullptr);
        ASSERT_NE(crush, nullptr);
        ASSERT_TRUE(ReachSpeed(v, c.kmh * 0.2777778f));
        // The chassis reaches 2.2 m ahead of the truck's origin and as far behind.
        const float face = v->GetPosition().z - 2.2f - 2.0f;
        PhysicsActor* wall = nullptr;
        Vehicle* standing = nullptr;
        if (c.intoTruck) {
            standing = Spawn("Truck", Vec3(0.0f, v->GetPosition().y, face - 2.2f));
            ASSERT_NE(standing, nullptr);
            ASSERT_TRUE(standing->CreatePhysics());
        } else {
            wall = Box(Vec3(0.0f, 1.0f, face - 0.5f), Vec3(10.0f, 2.0f, 0.5f), false, 1);
            ASSERT_NE(wall, nullptr);
        }
        Matrix4 sparks, splinters, standingSplinters;
        bool sparked = false, crushed = false;
        for (int i = 0; i < 120; ++i) {
            Step(v, 1);
            if (!sparked && hit->m_netState == EFFECT_NET_STARTED) {
                sparked = true;
                sparks = hit->m_effect.transform;
            }
            if (!crushed && crush->m_netState == EFFECT_NET_STARTED) {
                crushed = true;
                splinters = crush->m_effect.transform;
                if (standing)
                    standingSplinters = Effect(standing->m_crushEffect)->m_effect.transform;
            }
        }
        if (wall) {
            EXPECT_LT(v->GetPosition().z - 2.2f, face + 0.3f) << "the truck reached the wall";
            Forget(wall);
            PhysicsActor::Release(wall);
        }
        EXPECT_EQ(sparked, c.effects);
        EXPECT_EQ(crushed, c.effects);
        if (!c.effects) {
            EXPECT_EQ(hit->m_netState, EFFECT_NET_STOPPED);
            EXPECT_EQ(crush->m_netState, EFFECT_NET_STOPPED);
            continue;
        }
        // Where the truck's nose met the obstacle, within the chassis box (x -1..1,
        // y 0.55..1.15 above the truck's origin).
        const float y = v->GetPosition().y;
        for (const Matrix4* m : {&sparks, &splinters}) {
            const Vec3 at = m->GetTranslation();
            EXPECT_NEAR(at.z, face, 0.3f);
            EXPECT_LE(std::fabs(at.x), 1.1f);
            EXPECT_GT(at.y - y, 0.45f);
            EXPECT_LT(at.y - y, 1.25f);
        }
        // Along the motion (-z) and out of the obstacle (+z).
        EXPECT_LT(sparks.GetRow(1).z, -0.95f);
        EXPECT_GT(splinters.GetRow(1).z, 0.95f);
        if (standing) {
            EXPECT_EQ(Effect(standing->m_crushEffect)->m_netState, EFFECT_NET_STARTED);
            EXPECT_NEAR(standingSplinters.GetTranslation().z, face, 0.3f);
            EXPECT_LT(standingSplinters.GetRow(1).z, -0.95f) << "out of the truck behind it";
            EXPECT_EQ(Effect(standing->m_hitEffect)->m_netState, EFFECT_NET_STOPPED) << "it stood still";
            EXPECT_TRUE(standing->m_hitByPlayer);
            EXPECT_FALSE(v->m_hitByPlayer);
        }
    }
}

// Reports built by hand on a settled truck that moved at 10 m/s when the step began.
// Only a point off the wheels, from something that is not the truck's own part, in a
// report that is not an end of touch, reaches the body.
TEST_F(VehicleContactTest, OnlyBodyPointsOfOtherThingsCountAsContacts)
{
    Vehicle* v = Truck();
    ASSERT_NE(v, nullptr);
    sdk::Shape* wheel = OwnShape(v, true);
    sdk::Shape* chassis = OwnShape(v, false);
    ASSERT_NE(wheel, nullptr);
    ASSERT_NE(chassis, nullptr);
    auto* part = new Wall();
    container->AddEntity(part);
    v->AddChild(part);
    PhysicsActor* block = Box(v->GetPosition() + Vec3(0.0f, 0.0f, -5.0f), Vec3(0.5f, 0.5f, 0.5f), false, 1);
    ASSERT_NE(block, nullptr);
    sdk::Shape* blockShape = block->actor->GetShapes()[0];

    struct Case {
        const char* what;
        bool wheelOnly;
        bool ownPart;
        u32 events;
        bool counts;
    };
    const Case cases[] = {
        {"a body point", false, false, CONTACT_START_TOUCH | CONTACT_FORCES, true},
        {"a touch", false, false, CONTACT_TOUCH | CONTACT_FORCES, true},
        {"wheel points only", true, false, CONTACT_START_TOUCH | CONTACT_FORCES, false},
        {"the truck's own part", false, true, CONTACT_START_TOUCH | CONTACT_FORCES, false},
        {"an end of touch", false, false, CONTACT_END_TOUCH, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EffectEntity* hit = Effect(v->m_hitEffect);
        ASSERT_NE(hit, nullptr);
        hit->StopImmediately();
        hit->m_netState = EFFECT_NET_STOPPED;
        v->m_bodyContact = false;
        v->m_contactForce = Vec3(0.0f, 0.0f, 0.0f);
        v->m_stepLinearVelocity = Vec3(0.0f, 0.0f, -10.0f);
        v->m_stepAngularVelocity = Vec3(0.0f, 0.0f, 0.0f);
        block->owner = c.ownPart ? part : nullptr;

        // The block is actor 0: its normal and force point into the truck's nose reversed.
        ContactPointRecord points[2];
        for (int k = 0; k < 2; ++k) {
            points[k].shape0 = blockShape;
            points[k].shape1 = c.wheelOnly ? wheel : (k == 0 ? wheel : chassis);
            points[k].normal = Vec3(0.0f, 0.0f, -1.0f);
            points[k].normalForce = k == 0 ? 9e5f : 1e5f;
        }
        points[0].position = Vec3(0.9f, 0.3f, -1.3f);
        points[1].position = Vec3(0.2f, 0.9f, -2.2f);
        ContactPairRecord pair;
        pair.actor0 = block;
        pair.actor1 = v->m_actor;
        pair.events = c.events;
        pair.sumNormalForce = Vec3(0.0f, 0.0f, -6e5f);
        pair.points = points;
        pair.pointCount = 2;
        v->OnPhysicsContact(pair, 1);

        EXPECT_EQ(v->m_bodyContact, c.counts);
        EXPECT_EQ(hit->m_netState, c.counts ? EFFECT_NET_STARTED : EFFECT_NET_STOPPED);
        if (!c.counts) {
            EXPECT_EQ(v->m_contactForce, Vec3(0.0f, 0.0f, 0.0f));
            continue;
        }
        // The force on the truck (the pair's is the block's) and the body point, the
        // wheel's stronger one skipped.
        EXPECT_EQ(v->m_contactForce, Vec3(0.0f, 0.0f, 6e5f));
        const Vec3 at = hit->m_effect.transform.GetTranslation();
        EXPECT_LT((at - points[1].position).Length(), 1e-4f);
        EXPECT_NEAR(hit->m_effect.transform.GetRow(1).z, -1.0f, 1e-5f);
    }
    block->owner = nullptr;
}

// The hit effect follows the surface: a material naming another effect swaps it unless
// more than 5 sparks of the last one still fly; a material naming none is reported and
// the sparks it has play.
TEST_F(VehicleContactTest, HitEffectFollowsTheSurfaceMaterial)
{
    Vehicle* v = Truck();
    ASSERT_NE(v, nullptr);
    EffectEntity* hit = Effect(v->m_hitEffect);
    ASSERT_NE(hit, nullptr);
    PhysicsActor* block = Box(v->GetPosition() + Vec3(0.0f, 0.0f, -5.0f), Vec3(0.5f, 0.5f, 0.5f), false, 1);
    ASSERT_NE(block, nullptr);
    ContactPointRecord point;
    point.shape0 = OwnShape(v, false);
    point.shape1 = block->actor->GetShapes()[0];
    point.position = Vec3(0.0f, 0.9f, -2.2f);
    point.normal = Vec3(0.0f, 0.0f, 1.0f);
    ContactPairRecord pair;
    pair.actor0 = v->m_actor;
    pair.actor1 = block;
    pair.events = CONTACT_START_TOUCH | CONTACT_FORCES;
    pair.sumNormalForce = Vec3(0.0f, 0.0f, 1e5f);
    pair.points = &point;
    pair.pointCount = 1;
    auto report = [&] {
        v->m_stepLinearVelocity = Vec3(0.0f, 0.0f, -10.0f);
        v->OnPhysicsContact(pair, 0);
    };
    const ParticleEffect* sparks = ParticlesStorage::Get()->FindEffect("particles/fx/sparks.fx");
    const ParticleEffect* crushFx = ParticlesStorage::Get()->FindEffect("particles/fx/crush.fx");

    // Sparks still flying from the last hit keep their effect, and nothing starts.
    report();
    ASSERT_TRUE(hit->IsPlayed());
    for (int i = 0; i < 30 && hit->GetParticleCount() <= 5; ++i)
        hit->Update();
    hit->Stop();
    ASSERT_GT(hit->GetParticleCount(), 5u);
    Surface("glass");
    report();
    EXPECT_FALSE(hit->IsPlayed());
    EXPECT_EQ(hit->m_effect.definition, sparks);

    // Once they are gone the glass's effect (named in another case and slashes) replaces them.
    hit->StopImmediately();
    report();
    EXPECT_TRUE(hit->IsPlayed());
    EXPECT_EQ(hit->m_effect.definition, crushFx);
    hit->StopImmediately();
    report();
    EXPECT_EQ(hit->m_effect.definition, crushFx) << "the same effect is kept";

    // A material without one: reported, the entity plays what it has.
    hit->StopImmediately();
    Surface("bare");
    LogCapture log;
    report();
    EXPECT_TRUE(log.Contains(LOG_ERROR, "no 'vehicle hit effect' for material 'bare'"));
    EXPECT_TRUE(hit->IsPlayed());
    EXPECT_EQ(hit->m_effect.definition, crushFx);
}

// The 16-bit network forms: unit16 keeps a value of [-1, 1] within one step (2 / 65535)
// and clamps beyond; angle16 keeps an angle within one step of 2 pi / 65535.
TEST(VehicleNetForms, Unit16AndAngle16RoundTrip)
{
    for (const float x : {-1.0f, -0.5f, 0.0f, 0.25f, 0.999f, 1.0f}) {
        SCOPED_TRACE(x);
        EXPECT_NEAR(DecodeUnit16(EncodeUnit16(x)), x, 2.0f / 65535.0f);
    }
    EXPECT_EQ(EncodeUnit16(-3.0f), 0);
    EXPECT_EQ(EncodeUnit16(3.0f), 65535);
    EXPECT_EQ(EncodeUnit16(std::nanf("")), 0);
    for (const float a : {-3.14159f, -1.0f, 0.0f, 0.5f, 3.14f}) {
        SCOPED_TRACE(a);
        EXPECT_NEAR(DecodeAngle16(EncodeAngle16(a)), a, 6.2832f / 65535.0f);
    }
    // A gun's pitch at the ends: pi stays in 16 bits.
    const float pi = 3.14159265358979f;
    const std::pair<float, u16> ends[] = {{-pi, 0}, {0.0f, 32768}, {pi, 65535}, {2.0f * pi, 65535}};
    for (const auto& [a, q] : ends)
        EXPECT_EQ(EncodeAngle16(a), q) << a;
}

// One vehicle's record read into another: against no baseline everything is applied at
// blend 1; the owner's id goes to the game to bind; a client never takes the control
// record into its own local player's vehicle; blend 0 keeps the axle speeds.
TEST_F(VehicleTest, NetworkRecordCarriesControlsOwnerAndWheels)
{
    Vehicle* server = Truck();
    ASSERT_NE(server, nullptr);
    Vehicle* client = Spawn("Truck", Vec3(5.0f, 0.8f, 0.0f));
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(client->CreatePhysics());
    client->SetPlayerControlled(true);
    Press(server, VEHICLE_CONTROL_THROTTLE, 0.5f);
    Press(server, VEHICLE_CONTROL_LEFT, -0.25f);
    server->m_wheels[0].axleSpeed = 12.0f;
    auto record = [&](BitStream& out) {
        NetDeltaContext ctx;
        BitStream base;
        ctx.newBaseline = &base;
        ctx.deltaOut = &out;
        server->WriteSnapshot(ctx);
        EXPECT_TRUE(ctx.changed);
    };
    auto apply = [&](float blend) {
        BitStream message;
        record(message);
        NetDeltaContext ctx;
        ctx.deltaIn = &message;
        client->ReadSnapshot(ctx, blend);
        return message.GetBitsLeft();
    };

    // Blend 0 reads the body's state and moves nothing; blend 1 places the body where the
    // server's is, within the quantisation (whole units of length).
    const Vec3 before = client->m_actor->pose.GetTranslation();
    apply(0.0f);
    EXPECT_EQ(client->m_actor->pose.GetTranslation(), before);
    EXPECT_EQ(apply(1.0f), 0) << "the reader takes every bit the writer wrote";
    EXPECT_LT((client->m_actor->pose.GetTranslation() - server->m_actor->pose.GetTranslation()).Length(), 1.0f);
    EXPECT_NEAR(client->m_throttle, 0.5f, 1e-4f);
    EXPECT_NEAR(client->m_steering, -0.25f, 1e-4f);
    EXPECT_EQ(client->m_controls, server->m_controls);
    EXPECT_EQ(client->m_lastSteerSide, VEHICLE_CONTROL_LEFT);
    EXPECT_FLOAT_EQ(client->m_wheels[0].axleSpeed, 12.0f);
    ASSERT_EQ(hooks.binds.size(), 0u) << "no owner, nothing to bind";

    // An owner: the id goes to the game.
    server->m_wheels[0].axleSpeed = 30.0f;
    BaseEntity* owner = container->SpawnEntity("TestFlare", nullptr);
    ASSERT_NE(owner, nullptr);
    container->AddToNetwork(ENTITY_ID_NONE, owner);
    owner->AddChild(server);
    apply(0.0f);
    ASSERT_EQ(hooks.binds.size(), 1u);
    EXPECT_EQ(hooks.binds[0].first, owner->m_networkId.value);
    EXPECT_EQ(hooks.binds[0].second, client);
    EXPECT_FLOAT_EQ(client->m_wheels[0].axleSpeed, 12.0f) << "blend 0 keeps the axle speeds";

    // The client's own vehicle keeps its controls, whatever the blend.
    hooks.client = true;
    hooks.localVehicle = client;
    Release(server, VEHICLE_CONTROL_THROTTLE);
    Press(server, VEHICLE_CONTROL_BRAKE, 1.0f);
    apply(1.0f);
    EXPECT_NEAR(client->m_throttle, 0.5f, 1e-4f);
    EXPECT_NEAR(client->m_brake, 0.0f, 1e-4f);
    EXPECT_FLOAT_EQ(client->m_wheels[0].axleSpeed, 30.0f) << "the wheels follow the server";
    hooks.client = false;
    hooks.localVehicle = nullptr;
}

} // namespace
} // namespace zel::ai::test
