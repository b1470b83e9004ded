// The engine-space wheel handle on a four-wheel body facing -z: setup round trip, loads and
// directions at rest, the air, steering sides and the ground's game material.
#include <cmath>

#include "physics/PhysicsModelFixture.h"
#include "physics/PhysicsWheel.h"
#include "platform/physics/SdkWheel.h"

namespace zel::test {
namespace {

// Used both in the setup and as the bound for the suspension offsets the tests expect.
constexpr float TRAVEL = 0.3f;
// Must agree with the mass in the script table that Car passes, or the expected load is wrong.
constexpr float MASS = 1000.0f;

// Builds one car per ModelFixture: Car appends a body to it, so a second car needs a new one. The
// floor and the car share the scene from the base fixture, whose tear-down releases both.
class PhysicsWheelApi : public PhysicsModelTest {
protected:
    // Front wheels (0, 1) at the engine's -z, the body's forward.
    PhysicsActor* Car(float height)
    {
        // Added before the build so that a lookup of the name during it succeeds; it shares the
        // index of metal.
        materials.indices["tire"] = materials.indices["metal"];
        const u32 body = fixture.AddBody("car", "root", sdk::Vec3(0, 0, 0));
        // Stretches the default 0.2 cube into a chassis with half extents 1.0, 0.3 and 2.0.
        fixture.shapes[body][0].dimensions[0] = 1.0f;
        fixture.shapes[body][0].dimensions[1] = 0.3f;
        fixture.shapes[body][0].dimensions[2] = 2.0f;
        // Odd wheels sit at x = +0.9 and even ones at -0.9; 0 and 1 are in front. Wheel 2 is thus
        // at the rear with x = -0.9, as the round trip test expects.
        for (int i = 0; i < 4; ++i) {
            PhysicsModelShape wheel;
            wheel.type = sdk::SHAPE_WHEEL;
            wheel.dimensions[0] = 0.4f;
            wheel.name = fixture.Name("wheel" + std::to_string(i));
            // Layer z +1.5 is the engine's -1.5.
            wheel.localPose.t = sdk::Vec3(i % 2 ? 0.9f : -0.9f, -0.2f, i < 2 ? 1.5f : -1.5f);
            fixture.AddShape(body, wheel);
        }
        // Finish comes after the last AddShape, because it stores pointers into the shape vectors,
        // which growth would invalidate.
        PhysicsActor* car = Keep(PhysicsShared::CreateSimpleDynamic(
            fixture.Finish(), Matrix4::Translation(Vec3(0, height, 0)), false, Table("{mass = 1000}")));
        if (!car)
            return nullptr;
        for (u32 i = 0; i < PhysicsWheel::CountOf(car); ++i)
            PhysicsWheel::Of(car, i).SetSetup(BaseSetup());
        return car;
    }
    static WheelSetup BaseSetup()
    {
        WheelSetup s;
        s.travel = TRAVEL;
        // A quarter of the weight, 1000 * 9.8 / 4 = 2450, compresses a linear spring of 40000 by
        // about 0.06, well within the 0.3 travel.
        s.spring = 40000.0f;
        s.damper = 4000.0f;
        s.target = 0.0f;
        s.inverseWheelMass = 0.1f;
        // The order is extremum slip and value, asymptote slip and value, then stiffness.
        s.longitudinal = {0.3f, 3.0f, 1.0f, 1.5f, 1000000.0f};
        s.lateral = {0.4f, 5.0f, 1.0f, 0.02f, 1000000.0f};
        s.flags = WHEEL_CLAMPED_FRICTION;
        return s;
    }
    PhysicsActor* Floor()
    {
        // Centre -0.5 plus half height 0.5 puts the top at y = 0.
        PhysicsActor* floor = Box(Vec3(0, -0.5f, 0), Vec3(200, 0.5f, 200), false, 1);
        sdk::MaterialDesc m;
        m.dynamicFriction = 0.8f;
        sdk::Material* mat = scene->CreateMaterial(m);
        // Only the address matters: the wheel state must hand back this same pointer as the
        // ground's game material.
        mat->userData = &floorTag;
        PhysicsActor::SetShapesMaterial(floor, mat->GetIndex());
        return floor;
    }

    ModelFixture fixture;
    int floorTag = 0;
};

TEST_F(PhysicsWheelApi, SetupWrittenThroughTheHandleReadsBackFromTheLayer)
{
    PhysicsActor* car = Car(5.0f);
    ASSERT_NE(car, nullptr);
    ASSERT_EQ(PhysicsWheel::CountOf(car), 4u);
    // An index just past the last wheel and a null car both yield an invalid handle.
    EXPECT_FALSE(PhysicsWheel::Of(car, 4).IsValid());
    EXPECT_FALSE(PhysicsWheel::Of(nullptr, 0).IsValid());

    PhysicsWheel w = PhysicsWheel::Of(car, 2);
    // The setup values checked below differ from those Car already wrote, so a setter that did
    // nothing would show.
    WheelSetup s = BaseSetup();
    s.travel = 0.45f;
    s.spring = 12345.0f;
    s.damper = 678.0f;
    s.target = 0.25f;
    s.inverseWheelMass = 0.05f;
    s.longitudinal = {0.2f, 2.0f, 0.9f, 1.2f, 1000000.0f};
    s.lateral = {0.35f, 4.0f, 0.8f, 0.03f, 500000.0f};
    s.flags = WHEEL_CLAMPED_FRICTION | WHEEL_AXLE_SPEED_OVERRIDE;
    w.SetSetup(s);
    w.SetMotorTorque(150.0f);
    w.SetBrakeTorque(20.0f);
    w.SetSteerAngle(-0.3f);
    w.SetAxleSpeed(7.0f);

    // Reaches wheel 2 by iteration, past the handle, so that the values are read from the layer
    // itself.
    ShapeIterator it(*car->actor);
    sdk::Shape* shape = it.FirstWheel();
    shape = it.NextWheel();
    shape = it.NextWheel();
    const sdk::Wheel* layer = shape->GetWheel();
    EXPECT_STREQ(w.GetName(), "wheel2");
    EXPECT_FLOAT_EQ(w.GetRadius(), 0.4f);
    EXPECT_FLOAT_EQ(layer->GetSuspensionTravel(), 0.45f);
    EXPECT_FLOAT_EQ(layer->GetSuspension().spring, 12345.0f);
    EXPECT_FLOAT_EQ(layer->GetSuspension().damper, 678.0f);
    EXPECT_FLOAT_EQ(layer->GetSuspension().targetValue, 0.25f);
    EXPECT_FLOAT_EQ(layer->GetInverseWheelMass(), 0.05f);
    EXPECT_FLOAT_EQ(layer->GetLongitudalTireForceFunction().extremumValue, 2.0f);
    EXPECT_FLOAT_EQ(layer->GetLateralTireForceFunction().stiffnessFactor, 500000.0f);
    EXPECT_FLOAT_EQ(layer->GetLateralTireForceFunction().asymptoteValue, 0.03f);
    EXPECT_EQ(layer->GetWheelFlags(), u32(WHEEL_CLAMPED_FRICTION | WHEEL_AXLE_SPEED_OVERRIDE));
    EXPECT_FLOAT_EQ(layer->GetMotorTorque(), 150.0f);
    EXPECT_FLOAT_EQ(layer->GetBrakeTorque(), 20.0f);
    EXPECT_FLOAT_EQ(layer->GetSteerAngle(), -0.3f);
    EXPECT_FLOAT_EQ(layer->GetAxleSpeed(), 7.0f);
    const WheelSetup back = w.GetSetup();
    EXPECT_FLOAT_EQ(back.lateral.extremumSlip, 0.35f);
    EXPECT_EQ(back.flags, s.flags);
    // The local pose comes out in engine space: the rear wheel sits at +z.
    EXPECT_NEAR(w.GetLocalPose().GetTranslation().z, 1.5f, 1e-5f);
    EXPECT_NEAR(w.GetLocalPose().GetTranslation().x, -0.9f, 1e-5f);
}

TEST_F(PhysicsWheelApi, AtRestLoadsCarryTheWeightAlongTheUpNormal)
{
    Floor();
    // The wheel centres start at 0.8 - 0.2 = 0.6. With radius 0.4 and travel 0.3 they can reach
    // down to -0.1, so the tyres meet the floor at once.
    PhysicsActor* car = Car(0.8f);
    ASSERT_NE(car, nullptr);
    Run(3.0f);
    float sum = 0.0f;
    for (u32 i = 0; i < 4; ++i) {
        WheelState s;
        ASSERT_TRUE(PhysicsWheel::Of(car, i).GetState(s)) << i;
        sum += s.load;
        EXPECT_NEAR(s.normal.x, 0.0f, 1e-3f);
        EXPECT_NEAR(s.normal.y, 1.0f, 1e-3f);
        EXPECT_NEAR(s.normal.z, 0.0f, 1e-3f);
        // Unsteered: rolls along the body's forward, the engine's -z.
        EXPECT_NEAR(s.rollingDir.z, -1.0f, 1e-2f) << i;
        EXPECT_NEAR(s.rollingDir.x, 0.0f, 1e-2f) << i;
        EXPECT_EQ(s.groundGameMaterial, reinterpret_cast<ai::GameMaterial*>(&floorTag));
        EXPECT_GE(s.suspensionOffset, -TRAVEL);
        EXPECT_LE(s.suspensionOffset, 0.0f);
    }
    // The four loads must add up to 9800, give or take 490.
    EXPECT_NEAR(sum, MASS * 9.8f, MASS * 9.8f * 0.05f);
}

TEST_F(PhysicsWheelApi, InTheAirThereIsNoContactAndFullExtension)
{
    PhysicsActor* car = Car(50.0f);
    ASSERT_NE(car, nullptr);
    // No floor exists here, so the fall cannot end in contact.
    Run(0.2f);
    for (u32 i = 0; i < 4; ++i) {
        WheelState s;
        // GetState returns false without contact but still fills the state, with the suspension
        // fully extended.
        EXPECT_FALSE(PhysicsWheel::Of(car, i).GetState(s));
        EXPECT_FALSE(s.contact);
        EXPECT_FLOAT_EQ(s.suspensionOffset, -TRAVEL);
        EXPECT_EQ(s.groundGameMaterial, nullptr);
    }
}

// Left-handed engine space, body facing -z: its left is +x.
TEST_F(PhysicsWheelApi, SteerSignPicksTheSide)
{
    for (const float steer : {0.2f, -0.2f}) {
        SCOPED_TRACE(steer);
        // Gives each steer sign a new world; the test framework's own setup and tear-down pair
        // with the first and last of these calls.
        TearDown();
        SetUp();
        // A reused fixture would still hold the first car's body. The assignment moves the new
        // one's reserved name buffer in, so later names still do not move.
        fixture = ModelFixture();
        Floor();
        PhysicsActor* car = Car(0.8f);
        ASSERT_NE(car, nullptr);
        PhysicsWheel::Of(car, 0).SetSteerAngle(steer);
        PhysicsWheel::Of(car, 1).SetSteerAngle(steer);
        // Lets the suspension settle before the push, so the steered wheels have grip when the car
        // starts to roll.
        Run(1.0f);
        car->SetLinearVelocity(Vec3(0, 0, -10));
        Run(1.0f);
        const Vec3 v = car->GetLinearVelocity();
        // The car must still be rolling forward, so the sideways speed checked next comes from a
        // turn and not from a stop or spin.
        EXPECT_LT(v.z, -5.0f);
        if (steer > 0.0f)
            EXPECT_GT(v.x, 1.0f);
        else
            EXPECT_LT(v.x, -1.0f);
    }
}

} // namespace
} // namespace zel::test
