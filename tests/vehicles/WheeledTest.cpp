// The wheeled body on a body built from hand-made collision data: wheel configuration from
// the definition, down force, suspension hits, skidding, the rolling sound, wheel bones,
// "WheelBone" elements and a settling truck.
#include <cmath>
#include <cstring>

#include <filesystem>

#include "engine/RenderModel.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameEvent.h"
#include "game/entities/GameHooks.h"
#include "game/entities/GameMaterial.h"
#include "game/vehicles/Wheeled.h"
#include "game/vehicles/Motor.h"
#include "kernel/ChunkFile.h"
#include "kernel/Log.h"
#include "script/ScriptServer.h"
#include "kernel/XmlFile.h"
#include "physics/PhysicsModelFixture.h"
#include "sound/SoundSystem.h"
#include "vehicles/VehiclesTestUtil.h"

namespace zel::ai::test {
namespace {

// Builds wheeled bodies from script text and collision data and checks the numbers they keep for
// wheels, forces and sounds. The fixture creates the entity, makes its actor and wheel shapes and
// attaches them; a test then either feeds wheel states in by hand or steps the physics world and
// refreshes the wheels each frame. TestWheeled opens three inherited members so that tests can
// call them directly. Hooks decides whether the body sees itself as a client's and as the local
// player's, so a test picks those branches by writing its fields. Tests that need a fresh start
// run TearDown and SetUp again and replace the model fixture themselves.
class TestWheeled : public Wheeled {
public:
    using Wheeled::ApplyWheelState;
    using Wheeled::AttachBody;
    using Wheeled::LoadWheelBones;
};

// Four wheels unless asked: 0 front left, 1 front right, 2 rear left, 3 rear right; the
// front at the engine's -z.
const char* const TRUCK = R"({
    down_force = 100, down_force_velocity = 100, down_force_offset = 1,
    wheels = {
        wheel0 = { physics = { mass = 20, susp_travel = 0.3, susp_spring = 40000, susp_damper = 4000, susp_target_value = 0 }, steerable = true, driving = true },
        wheel1 = { physics = { mass = 30, susp_travel = 0.3, susp_spring = 40000, susp_damper = 4000, susp_target_value = 0 }, steerable = true, driving = true },
        wheel2 = { physics = { mass = 40, susp_travel = 0.3, susp_spring = 40000, susp_damper = 4000, susp_target_value = 0 } },
        wheel3 = { physics = { mass = 40, susp_travel = 0.3, susp_spring = 40000, susp_damper = 4000, susp_target_value = 0 } },
    } })";

// The fields are read at the moment of the call, so a test may change them between two calls on
// the same entity. The one client flag answers both questions: a client here is in multiplayer
// too, and without it the body is in a single-player game.
struct Hooks : IGameHooks {
    bool client = false;
    BaseEntity* player = nullptr;
    bool IsClient() const override { return client; }
    bool IsMultiplayer() const override { return client; }
    BaseEntity* GetLocalPlayerVehicle() override { return player; }
};

// Owns what a body needs around it: hooks, entity container, event manager, collision model and
// definition. Entities belong to the container and go with it, so the tests hold plain pointers
// that are good until TearDown or until the container is destroyed by hand.
class WheeledTest : public zel::test::PhysicsModelTest {
protected:
    void SetUp() override
    {
        // The base comes first because the next line already uses its material table. There "tire"
        // is given the index of "metal", so a lookup of the tire material by name finds an entry.
        PhysicsModelTest::SetUp();
        materials.indices["tire"] = materials.indices["metal"];
        SetGameHooks(&hooks);
        container = CreateEntityContainer();
        events = GameEventManager::Create();
        ASSERT_NE(container, nullptr);
    }
    void TearDown() override
    {
        // Entities go first, while the event manager, the hooks and the physics of the base
        // fixture are still there for their destructors. The base is torn down last, in the
        // reverse of SetUp.
        DestroyEntityContainer();
        GameEventManager::Destroy();
        SetGameHooks(nullptr);
        PhysicsModelTest::TearDown();
    }
    // A body of 1000 kg with `wheels` wheel shapes, spawned from the definition text.
    TestWheeled* Make(const std::string& lua, int wheels = 4, float height = 0.8f)
    {
        // The name shows up in the log: the tests look for 'TestTruck.wheels.wheel2' and count
        // warnings that contain "TestTruck", so changing it here breaks them.
        def.name.Assign("TestTruck");
        def.table = Table(lua);
        auto* e = new TestWheeled();
        container->AddEntity(e);
        // The entity gets the address of the fixture's own definition, which outlives it because
        // TearDown destroys the container before the fixture object goes. A second Make overwrites
        // the same definition, so the tests start over before they call it again.
        e->SetDef(&def);
        e->Spawn(def.table);
        // The position has to be set before the actor is made, since the actor takes its pose from
        // GetWorldMatrix below.
        e->SetPosition(Vec3(0, height, 0));
        const u32 body = fixture.AddBody("car", "root", sdk::Vec3(0, 0, 0));
        fixture.shapes[body][0].dimensions[0] = 1.0f;
        fixture.shapes[body][0].dimensions[1] = 0.3f;
        fixture.shapes[body][0].dimensions[2] = 2.0f;
        for (int i = 0; i < wheels; ++i) {
            PhysicsModelShape wheel;
            wheel.type = sdk::SHAPE_WHEEL;
            wheel.dimensions[0] = 0.4f;
            wheel.name = fixture.Name("wheel" + std::to_string(i));
            // Odd wheels sit at x 0.9 and even ones at -0.9; the first two share z 1.5. The rest
            // are shifted by 0.01 per index, wheel 2 at -1.48 and wheel 4 at -1.46, so that in the
            // test with thirteen wheels no two shapes lie on the same spot.
            wheel.localPose.t = sdk::Vec3(i % 2 ? 0.9f : -0.9f, -0.2f, i < 2 ? 1.5f : -1.5f + 0.01f * float(i));
            fixture.AddShape(body, wheel);
        }
        // The mass of 1000 comes from this small table and not from the definition under test, so
        // definitions without a mass work as well.
        PhysicsActor* actor = PhysicsShared::CreateSimpleDynamicWithShapes(
            fixture.Finish(), e->GetWorldMatrix(), Table("{mass = 1000}"), nullptr);
        // The ASSERT macros return without a value and can't be used in a function that returns a
        // pointer. The failure is recorded here, and the entity is returned without a body.
        EXPECT_NE(actor, nullptr);
        if (!actor)
            return e;
        // Wheel shapes are set up from the actor before the body is attached; MakeFromModel keeps
        // the same order.
        e->CreateWheelShapes(actor);
        EXPECT_TRUE(e->AttachBody(actor));
        return e;
    }
    void Floor() { Box(Vec3(0, -0.5f, 0), Vec3(200, 0.5f, 200), false, 1); }
    // The entity over a body built from model collision data, spawned from the table.
    TestWheeled* MakeFromModel(const PhysicsModel& model, const ScriptDict& table, float height)
    {
        def.name.Assign("Truck");
        def.table = table;
        auto* e = new TestWheeled();
        container->AddEntity(e);
        e->SetDef(&def);
        e->Spawn(def.table);
        e->SetPosition(Vec3(0, height, 0));
        // Unlike Make, this passes the definition as the actor's parameters too, so the mass comes
        // from the truck's own table. The test of the generated truck relies on that when it
        // expects 1500.
        PhysicsActor* actor =
            PhysicsShared::CreateSimpleDynamicWithShapes(model, e->GetWorldMatrix(), def.table, nullptr);
        EXPECT_NE(actor, nullptr);
        if (actor) {
            e->CreateWheelShapes(actor);
            EXPECT_TRUE(e->AttachBody(actor));
        }
        return e;
    }

    Hooks hooks;
    EntityContainer* container = nullptr;
    GameEventManager* events = nullptr;
    // SetUp doesn't reset this. A test that builds a second body must assign a new ModelFixture
    // first, or the shapes of the earlier body would still be in the model that Finish returns.
    zel::test::ModelFixture fixture;
    EntityDef def;
};

TEST_F(WheeledTest, WithoutTireFrictionEveryWheelHasTheDefaultCurves)
{
    TestWheeled* e = Make(TRUCK);
    ASSERT_EQ(e->GetWheelCount(), 4u);
    for (u32 i = 0; i < 4; ++i) {
        const WheelSetup s = e->GetWheel(i).wheel.GetSetup();
        EXPECT_FLOAT_EQ(s.lateral.extremumSlip, 0.4f) << i;
        EXPECT_FLOAT_EQ(s.lateral.extremumValue, 5.0f) << i;
        EXPECT_FLOAT_EQ(s.lateral.asymptoteSlip, 1.0f) << i;
        EXPECT_FLOAT_EQ(s.lateral.asymptoteValue, 0.02f) << i;
        EXPECT_FLOAT_EQ(s.longitudinal.extremumSlip, 0.3f) << i;
        EXPECT_FLOAT_EQ(s.longitudinal.extremumValue, 3.0f) << i;
        EXPECT_FLOAT_EQ(s.longitudinal.asymptoteSlip, 1.0f) << i;
        EXPECT_FLOAT_EQ(s.longitudinal.asymptoteValue, 1.5f) << i;
        // Steerable wheels first in the pass, yet every curve grips.
        EXPECT_FLOAT_EQ(s.lateral.stiffness, WHEELED_TIRE_STIFFNESS) << i;
        EXPECT_FLOAT_EQ(s.longitudinal.stiffness, WHEELED_TIRE_STIFFNESS) << i;
        EXPECT_FLOAT_EQ(s.travel, 0.3f);
        EXPECT_FLOAT_EQ(s.spring, 40000.0f);
        EXPECT_FLOAT_EQ(s.damper, 4000.0f);
        // With no contact yet the suspension hangs at full travel, which is stored as minus the
        // travel: 0.3 gives -0.3.
        EXPECT_FLOAT_EQ(e->GetWheel(i).suspensionOffset, -0.3f);
    }
    // The layer keeps the inverse of the mass: 20 in the definition becomes 0.05 in the setup.
    EXPECT_FLOAT_EQ(e->GetWheel(0).wheel.GetSetup().inverseWheelMass, 1.0f / 20.0f);
    EXPECT_EQ(e->GetWheel(0).flags, WHEEL_STEERABLE | WHEEL_DRIVING);
    EXPECT_EQ(e->GetWheel(3).flags, 0);
    EXPECT_EQ(e->m_steerableCount, 2);
    EXPECT_EQ(e->m_drivingCount, 2);
    // Driven masses 20 and 30.
    EXPECT_FLOAT_EQ(e->m_drivingWheelMass, 25.0f);
    EXPECT_FLOAT_EQ(e->m_drivingRadius, 0.4f);
}

TEST_F(WheeledTest, SteerableMultiplierDoublesOnlyTheSteerableLateralValues)
{
    std::string lua = TRUCK;
    // The table is put into the text just ahead of "wheels =", with its own trailing comma, so
    // TRUCK must keep that spelling. Without a match, find returns npos and insert throws.
    lua.insert(lua.find("wheels ="), "tire_friction = { steerable_multiplier = 2, longitudal_extremum_value = 2.5 },\n");
    TestWheeled* e = Make(lua);
    ASSERT_EQ(e->GetWheelCount(), 4u);
    for (u32 i = 0; i < 4; ++i) {
        const WheelSetup s = e->GetWheel(i).wheel.GetSetup();
        // Wheels 0 and 1 are the steerable ones. Their lateral values double, 5 to 10 and 0.02 to
        // 0.04, while the slips stay as they were. The longitudinal 2.5 replaces the default 3 on
        // all four wheels and isn't multiplied.
        const float f = i < 2 ? 2.0f : 1.0f;
        EXPECT_FLOAT_EQ(s.lateral.extremumValue, 5.0f * f) << i;
        EXPECT_FLOAT_EQ(s.lateral.asymptoteValue, 0.02f * f) << i;
        EXPECT_FLOAT_EQ(s.lateral.extremumSlip, 0.4f) << i;
        EXPECT_FLOAT_EQ(s.longitudinal.extremumValue, 2.5f) << i;
        EXPECT_FLOAT_EQ(e->GetWheel(i).baseLatExtremum, 5.0f * f) << i;
    }
}

TEST_F(WheeledTest, ThirteenWheelShapesGiveTwelveRecordsAndOneWarning)
{
    std::string lua = "{ wheels = {";
    for (int i = 0; i < 13; ++i)
        lua += "wheel" + std::to_string(i) + " = { physics = { mass = 10, susp_travel = 0.2 } },";
    lua += "} }";
    LogCapture log;
    TestWheeled* e = Make(lua, 13, 5.0f);
    EXPECT_EQ(e->GetWheelCount(), 12u);
    // Shape thirteen finds no free record. Only warnings that name the body are counted, so an
    // unrelated one doesn't disturb the result, and a warning given twice would fail the test.
    int warnings = 0;
    for (const auto& l : log.Lines())
        warnings += l.level == LOG_WARNING && l.text.find("TestTruck") != std::string::npos;
    EXPECT_EQ(warnings, 1);
}

TEST_F(WheeledTest, MissingTablesAreReportedAndSkipped)
{
    LogCapture log;
    // Four shapes meet two tables here. wheel0 is complete, wheel1 has no physics table, and
    // wheel2 and wheel3 have no table at all, so a single record is left. The missing ones are
    // logged as information with their full path.
    TestWheeled* e = Make(R"({ wheels = { wheel0 = { physics = { mass = 10, susp_travel = 0.2 } },
                                          wheel1 = { steerable = true } } })");
    EXPECT_EQ(e->GetWheelCount(), 1u);
    EXPECT_TRUE(log.Contains(LOG_INFO, "Table 'TestTruck.wheels.wheel2' not found!"));
    EXPECT_TRUE(log.Contains(LOG_INFO, "Table 'TestTruck.wheels.wheel1.physics' not found!"));
    // The log is cleared so that the last check can't match a line from the first body. The
    // TearDown and SetUp pair stays balanced, because gtest calls TearDown once more at the end.
    log.Clear();
    TearDown();
    SetUp();
    fixture = zel::test::ModelFixture();
    // A travel the layer refuses: the wheel keeps its own, and so does the record.
    TestWheeled* negative = Make("{ wheels = { wheel0 = { physics = { mass = 10, susp_travel = -2 } } } }", 1, 5.0f);
    ASSERT_EQ(negative->GetWheelCount(), 1u);
    EXPECT_FLOAT_EQ(negative->GetWheel(0).travel, negative->GetWheel(0).wheel.GetSetup().travel);
    EXPECT_GE(negative->GetWheel(0).travel, 0.0f);
    EXPECT_FLOAT_EQ(negative->GetWheel(0).suspensionOffset, -negative->GetWheel(0).travel);
    TearDown();
    SetUp();
    fixture = zel::test::ModelFixture();
    // A number where a table is expected is treated like a missing table: no records and one
    // message, though the body still has its four wheel shapes.
    TestWheeled* none = Make("{ wheels = 5 }");
    EXPECT_EQ(none->GetWheelCount(), 0u);
    EXPECT_TRUE(log.Contains(LOG_INFO, "'TestTruck': table 'wheels' not found or invalid."));
}

TEST_F(WheeledTest, DownForceKeysAndTheSpeedCurve)
{
    {
        TestWheeled* e = Make("{ down_force_velocity = 0 }", 0, 5.0f);
        EXPECT_FLOAT_EQ(e->m_downForceSpeedSq, 0.0f);
        // A speed of 0 has no inverse, so the stored one is that of 100 km/h: 27.78 m/s squared is
        // 771.6, and 1 / 771.6 is 0.001296. The force is still 0, even at 30 m/s (900 squared).
        EXPECT_FLOAT_EQ(e->m_downForceSpeedSqInv, 0.001296f);
        EXPECT_FLOAT_EQ(e->DownForce(900.0f, 1.0f / 60.0f), 0.0f);
    }
    TearDown();
    SetUp();
    fixture = zel::test::ModelFixture();
    TestWheeled* e = Make("{ down_force_offset = 0.5, down_force = 600 }", 0, 5.0f);
    // The offset is measured downwards from the centre of mass, hence the minus sign: 0.5 puts the
    // point half a unit below it.
    EXPECT_NEAR(e->m_downForcePoint.y, -0.5f + e->m_actor->GetMassLocalPosition().y, 1e-5f);
    const float kmh = 0.2777778f;
    // DownForce takes the squared speed. At 50 km/h that is 192.9, times 0.001296 is 0.25, and a
    // quarter of 600 is 150; at 100 km/h the factor reaches 1. Beyond that it is capped, so 150
    // km/h and even infinity give 600.
    const float at50 = e->DownForce(50 * kmh * 50 * kmh, 1.0f);
    const float at100 = e->DownForce(100 * kmh * 100 * kmh, 1.0f);
    EXPECT_NEAR(at50 * 4.0f, at100, 1e-2f);
    EXPECT_NEAR(at100, 600.0f, 1e-2f);
    EXPECT_FLOAT_EQ(e->DownForce(150 * kmh * 150 * kmh, 1.0f), at100);
    EXPECT_FLOAT_EQ(e->DownForce(INFINITY, 1.0f), at100);
    // The plain curve would give a tiny value here, about 0.00004. The test asks for 0, so very
    // small squared speeds must be cut off.
    EXPECT_FLOAT_EQ(e->DownForce(0.00005f, 1.0f), 0.0f);
}

// The push on the layer: the downward velocity it adds in one frame.
TEST_F(WheeledTest, DownForcePushOnTheLayerFollowsTheSquaredSpeed)
{
    // Starting at a height of 50 with no floor keeps the body in free fall for all six steps, so
    // no contact adds to its velocity.
    TestWheeled* e = Make("{ down_force = 6000 }", 0, 50.0f);
    const float kmh = 0.2777778f;
    float push[3];
    const float speeds[3] = {50, 100, 150};
    for (int i = 0; i < 3; ++i) {
        // One frame without the push is measured first, then the same frame with it. Both begin
        // from the same linear and angular velocity, so gravity cancels in the difference and the
        // push alone is left.
        e->m_actor->SetLinearVelocity(Vec3(speeds[i] * kmh, 0, 0));
        e->m_actor->SetAngularVelocity(Vec3(0, 0, 0));
        PhysicsWorld::Update(1.0f / 60.0f);
        const float free = e->m_actor->GetLinearVelocity().y;
        e->m_actor->SetLinearVelocity(Vec3(speeds[i] * kmh, 0, 0));
        e->m_actor->SetAngularVelocity(Vec3(0, 0, 0));
        e->ApplyDownForce(1.0f / 60.0f);
        PhysicsWorld::Update(1.0f / 60.0f);
        push[i] = free - e->m_actor->GetLinearVelocity().y;
    }
    EXPECT_GT(push[1], 0.0f);
    // A quarter of the push at half the full speed, and no more at 150 km/h than at 100. The 5
    // percent leaves room for what the solver does to the velocities.
    EXPECT_NEAR(push[0] * 4.0f, push[1], push[1] * 0.05f);
    EXPECT_NEAR(push[2], push[1], push[1] * 0.05f);
}

TEST_F(WheeledTest, HardHitsOnlyOnFlatGroundAndSkiddingThresholds)
{
    TestWheeled* e = Make(TRUCK, 4, 5.0f);
    WheelRecord& w = e->GetWheel(2);
    const Matrix4 pose = w.globalPose;
    const Vec3 centre = pose.GetTranslation();
    const Vec3 up = pose.GetRow(1);
    // Builds a contact that yields a chosen suspension offset. With a radius of 0.4 and an offset
    // of -0.15 the point lies 0.55 below the wheel's centre, along the wheel's own up axis.
    auto state = [&](float offset, const Vec3& normal) {
        WheelState s;
        s.contact = true;
        s.normal = normal;
        // offset = (point - centre) . up + radius
        s.point = centre + up * (offset - w.radius);
        return s;
    };
    struct Case {
        Vec3 normal;
        int hits;
    };
    for (const Case c : {Case{Vec3(0, 1, 0), 1}, Case{Vec3(1, 0, 0), 0}, Case{Vec3(0, 0.7f, 0.714f), 0}}) {
        // ApplyWheelState writes the new offset back into the record, so each case has to begin
        // from the extended position again, with the hit values cleared.
        w.suspensionOffset = -0.3f;
        e->m_hitCount = 0;
        e->m_largestHit = 0.0f;
        // Half the travel in one frame.
        e->ApplyWheelState(2, state(-0.15f, c.normal), 0.0f, 0.0f, pose, 0.001f);
        // The offset grows from -0.3 to -0.15, which is 0.15 of a travel of 0.3, and the hit is
        // recorded as that share, 0.5. On a wall or a slope with an up part of 0.7 the offset
        // moves just the same but no hit counts.
        EXPECT_NEAR(w.suspensionOffset, -0.15f, 1e-4f);
        EXPECT_EQ(e->m_hitCount, c.hits) << c.normal.x;
        if (c.hits)
            EXPECT_NEAR(e->m_largestHit, 0.5f, 1e-3f);
    }
    // A smaller growth is no hit.
    w.suspensionOffset = -0.3f;
    e->m_hitCount = 0;
    // From -0.3 to -0.18 is 0.12, or 0.4 of the travel, which stays below the limit for a hit.
    e->ApplyWheelState(2, state(-0.18f, Vec3(0, 1, 0)), 0.0f, 0.0f, pose, 0.001f);
    EXPECT_EQ(e->m_hitCount, 0);

    struct Skid {
        float longSlip;
        float latImpulse;
        bool skidding;
    };
    // Either value alone makes a wheel skid, and its sign doesn't matter. A slip of exactly 0.15
    // still grips; for the lateral impulse the limit lies between 59 and 61 at this frame time.
    for (const Skid k : {Skid{0.15f, 0.0f, false}, Skid{0.16f, 0.0f, true}, Skid{-0.16f, 0.0f, true},
                         Skid{0.0f, 59.0f, false}, Skid{0.0f, 61.0f, true}, Skid{0.0f, -61.0f, true}}) {
        WheelState s = state(-0.2f, Vec3(0, 1, 0));
        s.longitudinalSlip = k.longSlip;
        s.lateralImpulse = k.latImpulse;
        // Read before the call, because the call moves the old flag into wasSkidding. The cases
        // run on one record, so their order matters: the third has skidded before, the second has
        // not.
        const bool before = w.skidding;
        e->ApplyWheelState(2, s, 0.0f, 0.0f, pose, 0.001f);
        EXPECT_EQ(w.skidding, k.skidding) << k.longSlip << " " << k.latImpulse;
        EXPECT_EQ(w.wasSkidding, before);
    }
}

TEST_F(WheeledTest, WheelBoneSpinsByMinusAxleSpeedTimesFrameTime)
{
    TestWheeled* e = Make(TRUCK, 4, 5.0f);
    WheelRecord& w = e->GetWheel(2);
    // This body has no wheel bones of its own, so bone 0 is assigned by hand. Wheel 3 is left
    // without one for the last check.
    w.bone = 0;
    w.axleSpeed = 6.0f;
    w.contact = false;
    Matrix4 pose;
    // An axle speed of 6 over 0.05 s turns the wheel by 0.3, and the bone turns the other way
    // about x, so the spin goes from 0 to -0.3.
    ASSERT_TRUE(e->ComputeWheelBonePose(2, 0.05f, pose));
    EXPECT_NEAR(w.spin, -0.3f, 1e-5f);
    const Matrix4 expect = Matrix4::RotationX(-0.3f);
    for (u32 r = 0; r < 3; ++r)
        for (u32 c = 0; c < 3; ++c)
            EXPECT_NEAR(pose.At(r, c), expect.At(r, c), 1e-4f);
    // In the air the bone hangs at full travel below the shape.
    EXPECT_NEAR(pose.GetTranslation().y, w.localPose.GetTranslation().y - 0.3f, 1e-4f);
    // A contact exactly at the shape's centre: straight below, fully compressed.
    w.contact = true;
    // The vector from the shape's centre to the contact has zero length here, so normalising it
    // would give NaN. The bone is expected one radius above the shape, 0.4, and the frame time of
    // 0 leaves the spin alone.
    w.state.point = w.globalPose.GetTranslation();
    ASSERT_TRUE(e->ComputeWheelBonePose(2, 0.0f, pose));
    EXPECT_TRUE(std::isfinite(pose.GetTranslation().y));
    EXPECT_NEAR(pose.GetTranslation().y, w.localPose.GetTranslation().y + w.radius, 1e-4f);
    // No bone, no pose.
    EXPECT_FALSE(e->ComputeWheelBonePose(3, 0.05f, pose));
}

TEST_F(WheeledTest, WheelBoneElementsSetBonesAndBadOnesFail)
{
    TestWheeled* e = Make("{}", 0, 5.0f);
    struct Case {
        const char* xml;
        bool ok;
    };
    // Index 0 is the one valid bone on this body. A position needs exactly three finite numbers
    // and a rotation exactly four, with w last; a missing attribute fails too. Elements with
    // another name are passed over, so their index of 9 does no harm.
    const Case cases[] = {
        {R"(<E><WheelBone idx="0" pos="1.000 2.000 3.000" rot="0.000 0.000 0.000 2.000"/></E>)", true},
        {R"(<E><WheelBone idx="1" pos="1 2 3" rot="0 0 0 1"/></E>)", false},
        {R"(<E><WheelBone idx="-1" pos="1 2 3" rot="0 0 0 1"/></E>)", false},
        {R"(<E><WheelBone idx="x" pos="1 2 3" rot="0 0 0 1"/></E>)", false},
        {R"(<E><WheelBone idx="0" pos="1 2" rot="0 0 0 1"/></E>)", false},
        {R"(<E><WheelBone idx="0" pos="1 2 3 4" rot="0 0 0 1"/></E>)", false},
        {R"(<E><WheelBone idx="0" pos="1 nan 3" rot="0 0 0 1"/></E>)", false},
        {R"(<E><WheelBone idx="0" pos="1 2 3" rot="0 0 1"/></E>)", false},
        {R"(<E><WheelBone idx="0" pos="1 2 3"/></E>)", false},
        {R"(<E><Other idx="9"/></E>)", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        XmlFile file;
        ASSERT_TRUE(file.LoadFromMemory(c.xml, u32(std::strlen(c.xml))));
        XmlFileNode root(*file.FindChild("E"));
        EXPECT_EQ(e->LoadWheelBones(root), c.ok);
    }
    const Matrix4& m = e->GetBoneMatrix(0);
    EXPECT_NEAR(m.GetTranslation().x, 1.0f, 1e-5f);
    EXPECT_NEAR(m.GetTranslation().z, 3.0f, 1e-5f);
    // The rotation was normalised.
    EXPECT_NEAR(m.At(0, 0), 1.0f, 1e-5f);
}

// On a network client the wheels are held at the axle speeds the server sends, and a
// truck so held goes nowhere on its own motor; the client's own truck turns its wheels
// itself (SetAxleSpeedsFromServer(false)) and drives. Switching back holds them again,
// and nothing else of the wheels' setup changes either way.
TEST_F(WheeledTest, AClientsOwnTruckTurnsItsWheelsItselfAndDrives)
{
    // Set before Make, because the wheels get their override flag while the body is being built.
    hooks.client = true;
    Floor();
    TestWheeled* e = Make(TRUCK, 4, 1.0f);
    for (u32 i = 0; i < 4; ++i)
        EXPECT_NE(e->GetWheel(i).wheel.GetSetup().flags & WHEEL_AXLE_SPEED_OVERRIDE, 0u) << i;
    // Sets the torque on the two driving wheels before every step and returns the distance covered
    // on the ground. Height is left out, so sinking into the springs doesn't count as driving.
    const auto drive = [&](int frames) {
        const Vec3 from = e->m_actor->pose.GetTranslation();
        for (int frame = 0; frame < frames; ++frame) {
            for (u32 i = 0; i < 2; ++i) {
                e->GetWheel(i).wheel.SetMotorTorque(800.0f);
                e->GetWheel(i).wheel.SetBrakeTorque(0.0f);
            }
            PhysicsWorld::Update(1.0f / 60.0f);
            e->RefreshWheels();
        }
        const Vec3 to = e->m_actor->pose.GetTranslation();
        return std::hypot(to.x - from.x, to.z - from.z);
    };
    drive(120); // settles on the floor, held
    EXPECT_LT(drive(120), 0.1f) << "held at the server's axle speed (0), the motor turns nothing";
    // A copy taken while the wheels are held, to show that switching the override leaves spring
    // and mass as they were.
    const WheelSetup before = e->GetWheel(0).wheel.GetSetup();
    e->SetAxleSpeedsFromServer(false);
    for (u32 i = 0; i < 4; ++i)
        EXPECT_EQ(e->GetWheel(i).wheel.GetSetup().flags & WHEEL_AXLE_SPEED_OVERRIDE, 0u) << i;
    EXPECT_FLOAT_EQ(e->GetWheel(0).wheel.GetSetup().spring, before.spring);
    EXPECT_FLOAT_EQ(e->GetWheel(0).wheel.GetSetup().inverseWheelMass, before.inverseWheelMass);
    EXPECT_GT(drive(120), 1.0f) << "its own motor drives it";
    e->SetAxleSpeedsFromServer(true);
    for (u32 i = 0; i < 4; ++i)
        EXPECT_NE(e->GetWheel(i).wheel.GetSetup().flags & WHEEL_AXLE_SPEED_OVERRIDE, 0u) << i;
}

TEST_F(WheeledTest, SettlesOnAFlatFloorWithOffsetsInsideTheTravel)
{
    Floor();
    TestWheeled* e = Make(TRUCK, 4, 1.0f);
    // Three seconds at 60 frames a second. The world steps first, RefreshWheels then reads the
    // contacts of that step, and the down force applied afterwards acts in the next one.
    for (int frame = 0; frame < 180; ++frame) {
        PhysicsWorld::Update(1.0f / 60.0f);
        e->RefreshWheels();
        e->ApplyDownForce(1.0f / 60.0f);
        e->UpdateSuspensionSound();
    }
    EXPECT_EQ(e->m_contactCount, 4);
    EXPECT_LT(e->m_actor->GetLinearVelocity().Length(), 0.05f);
    for (u32 i = 0; i < 4; ++i) {
        const WheelRecord& w = e->GetWheel(i);
        EXPECT_TRUE(std::isfinite(w.suspensionOffset));
        EXPECT_GE(w.suspensionOffset, -w.travel) << i;
        EXPECT_LE(w.suspensionOffset, 0.0f) << i;
        EXPECT_TRUE(w.contact);
        EXPECT_NEAR(w.contactVelocity.Length(), 0.0f, 0.05f);
    }
}

TEST_F(WheeledTest, GeneratedTruckSettlesAndReachesSecondGear)
{
    // The model points into these bytes, so they must live until the model is released at the end
    // of the test.
    std::vector<u8> bytes;
    PhysicsModel model;
    ASSERT_TRUE(LoadGeneratedTruck(bytes, model));
    // Running the script file fills the global table Def, from which the truck's definition is
    // read below.
    ASSERT_TRUE(ScriptServer::Get()->RunDataFile("GameData/def/main.lua"));
    ScriptDict globals, defs, truck, motorTable;
    ScriptServer::Get()->GetGlobals(globals);
    ASSERT_TRUE(globals.GetDict("Def", defs));
    ASSERT_TRUE(defs.GetDict("Truck", truck));
    Floor();
    TestWheeled* e = MakeFromModel(model, truck, 0.5f);
    ASSERT_NE(e->m_actor, nullptr);
    ASSERT_EQ(e->GetWheelCount(), 4u);
    EXPECT_NEAR(e->m_actor->GetMass(), 1500.0f, 1.0f);
    EXPECT_EQ(e->m_drivingCount, 4);
    EXPECT_EQ(e->m_steerableCount, 2);
    for (int frame = 0; frame < 180; ++frame) {
        PhysicsWorld::Update(1.0f / 60.0f);
        e->RefreshWheels();
        e->ApplyDownForce(1.0f / 60.0f);
    }
    EXPECT_EQ(e->m_contactCount, 4);
    EXPECT_LT(e->m_actor->GetLinearVelocity().Length(), 0.05f);
    for (u32 i = 0; i < 4; ++i) {
        const WheelRecord& w = e->GetWheel(i);
        EXPECT_TRUE(std::isfinite(w.suspensionOffset)) << i;
        EXPECT_GE(w.suspensionOffset, -w.travel) << i;
        EXPECT_LE(w.suspensionOffset, 0.0f) << i;
    }
    EXPECT_TRUE(std::isfinite(e->m_actor->pose.GetTranslation().y));

    // Full throttle: the motor's drive on every driven wheel.
    Motor motor;
    ASSERT_TRUE(truck.GetDict("motor", motorTable));
    ASSERT_TRUE(motor.Init(motorTable));
    i32 topGear = 0;
    // At most 1200 frames, or 20 seconds, and the loop ends as soon as second gear is reached. The
    // motor gets the axle speed that the last RefreshWheels measured, so its gear follows what the
    // wheels really do.
    for (int frame = 0; frame < 60 * 20 && topGear < 2; ++frame) {
        const float drive = motor.Update(1.0f, 1.0f / 60.0f, e->m_drivingAxleSpeed);
        for (u32 i = 0; i < e->GetWheelCount(); ++i)
            if (e->GetWheel(i).flags & WHEEL_DRIVING)
                e->GetWheel(i).wheel.SetMotorTorque(drive);
        PhysicsWorld::Update(1.0f / 60.0f);
        e->RefreshWheels();
        e->ApplyDownForce(1.0f / 60.0f);
        // Keeps the highest gear seen, so a shift back down wouldn't hide that second gear was
        // reached.
        topGear = std::max(topGear, motor.gear);
    }
    EXPECT_EQ(topGear, 2);
    EXPECT_TRUE(std::isfinite(e->m_actor->GetLinearVelocity().Length()));
    // The truck has to go before the collision data its body was built from. A new, empty
    // container takes the old one's place, so that TearDown has one to destroy.
    DestroyEntityContainer();
    container = CreateEntityContainer();
    PhysicsModel::Release(model);
}

TEST_F(WheeledTest, BodyGroupsFollowTheTrafficFlag)
{
    for (const bool traffic : {true, false}) {
        SCOPED_TRACE(traffic);
        TearDown();
        SetUp();
        fixture = zel::test::ModelFixture();
        // An empty definition counts as traffic; the flag has to be turned off explicitly.
        TestWheeled* e = Make(traffic ? "{}" : "{ traffic = false }", 4, 5.0f);
        ASSERT_NE(e->m_actor, nullptr);
        EXPECT_EQ(e->m_traffic, traffic);
        EXPECT_EQ(e->m_actor->actor->GetGroup(), 1);
        // Half of pi: the body may turn by at most a quarter turn a second.
        EXPECT_FLOAT_EQ(e->m_actor->actor->GetMaxAngularVelocity(), 1.5708f);
        // The chassis box was in group 0; wheels keep the tire group.
        EXPECT_EQ(e->m_actor->actor->GetShapes()[0]->GetGroup(), traffic ? 4 : 5);
    }
}

TEST_F(WheeledTest, SuspensionHitSoundOnlyForTheLocalPlayersBody)
{
    WriteData("tires/hit.wav", ToneWav(0.5f, 22050));
    ASSERT_TRUE(StartSound(R"(Snd = { suspension_hit = { file = "tires/hit.wav", global = true } })"));
    TestWheeled* e = Make(TRUCK, 4, 5.0f);
    e->Precache();
    // The body isn't the local player's yet. It stays silent, but the hit is used up all the same,
    // so it can't sound later when the player takes over.
    e->m_hitCount = 1;
    e->UpdateSuspensionSound();
    EXPECT_FALSE(e->m_suspensionSound.IsPlaying());
    EXPECT_EQ(e->m_hitCount, 0);
    hooks.player = e;
    e->EnableSuspensionSound(false);
    e->m_hitCount = 1;
    e->UpdateSuspensionSound();
    EXPECT_FALSE(e->m_suspensionSound.IsPlaying());
    e->EnableSuspensionSound(true);
    // The hit from the disabled call must be gone by now. If it had been kept, switching the sound
    // on again would play it here.
    e->UpdateSuspensionSound();
    EXPECT_FALSE(e->m_suspensionSound.IsPlaying()) << "no hit this frame";
    e->m_hitCount = 2;
    e->m_largestHit = 0.6f;
    e->UpdateSuspensionSound();
    EXPECT_TRUE(e->m_suspensionSound.IsPlaying());
    EXPECT_FLOAT_EQ(e->m_largestHit, 0.0f);
    // The hooks let go of the entity before TearDown destroys it.
    hooks.player = nullptr;
    e->m_suspensionSound.Stop();
    StopSound();
}

TEST_F(WheeledTest, RollingSoundStartsAboveThreeHalfPiAndStopsInTheAir)
{
    WriteData("tires/roll.wav", ToneWav(0.5f, 22050));
    ASSERT_TRUE(StartSound(R"(Snd = { tire_roll = { file = "tires/roll.wav" } })"));
    GameMaterial ground;
    ground.tireSound = SoundScriptInstance::Create("tire_roll");
    ASSERT_TRUE(ground.tireSound.HasSounds());
    TestWheeled* e = Make(TRUCK, 4, 5.0f);
    // Does the part of a wheel refresh that the sound needs. Contact count and axle speed sum
    // build up over the four wheels, so they are cleared first. The contact lies 0.5 below the
    // centre, which with a radius of 0.4 is an offset of -0.1, inside the travel.
    auto frame = [&](float axle, bool contact) {
        e->m_contactCount = 0;
        e->m_axleSpeedSum = 0.0f;
        for (u32 i = 0; i < 4; ++i) {
            WheelState s;
            s.contact = contact;
            s.normal = Vec3(0, 1, 0);
            s.point = e->GetWheel(i).globalPose.GetTranslation() - Vec3(0, 0.5f, 0);
            s.groundGameMaterial = &ground;
            e->ApplyWheelState(i, s, axle, 0.0f, e->GetWheel(i).globalPose, 0.001f);
        }
        e->UpdateRollingSound();
    };
    // Three halves of pi is about 4.712, so 4.6 stays silent and 4.8 starts the sound.
    frame(4.6f, true);
    EXPECT_FALSE(e->m_rollingSound.IsPlaying());
    frame(4.8f, true);
    EXPECT_TRUE(e->m_rollingSound.IsPlaying());
    EXPECT_EQ(e->m_groundMaterial, &ground);
    // Volume and pitch rise in a straight line with the axle speed. At 4.8 the volume is about
    // 0.241, and the frequency is 22050 times 0.82144, cut to 18112.
    EXPECT_NEAR(e->m_rollingSound.GetVolume(), 0.2f + 0.00848826f * 4.8f, 1e-3f);
    EXPECT_EQ(e->m_rollingSound.GetFrequency(), int(22050.0f * (0.8f + 0.00446751f * 4.8f)));
    // Rolling backwards counts by its magnitude, so the sound goes on. In the next call the wheels
    // turn just as fast but touch nothing, and that stops it.
    frame(-20.0f, true);
    EXPECT_TRUE(e->m_rollingSound.IsPlaying());
    frame(20.0f, false);
    EXPECT_FALSE(e->m_rollingSound.IsPlaying());
    e->m_rollingSound.Stop();
    // The instance was created from the sound system, so it is released before the system stops.
    ground.tireSound.Release();
    StopSound();
}

} // namespace
} // namespace zel::ai::test
