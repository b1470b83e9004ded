// Ray-cast wheels of the layer: the tire curves, the suspension's rest height, brakes on a
// slope, motor acceleration, grip switched off by a stiffness of 0, the axle override and
// the groups a wheel rolls on.
#include <cmath>

#include "physics/SdkTestUtil.h"
#include "platform/physics/SdkScene.h"

namespace zel::test {
namespace {

constexpr float MASS = 1000.0f;
constexpr float RADIUS = 0.4f;
constexpr float TRAVEL = 0.3f;
constexpr float SPRING = 40000.0f;
constexpr float WHEEL_Y = -0.2f; // wheel origins below the body's centre

// The curves a vehicle definition gets when it names none.
sdk::WheelDesc VehicleWheel()
{
    sdk::WheelDesc w;
    w.suspensionTravel = TRAVEL;
    w.suspension = {SPRING, 4000.0f, 0.0f};
    w.inverseWheelMass = 0.1f;
    w.longitudalTireForceFunction = {0.3f, 3.0f, 1.0f, 1.5f, 1000000.0f};
    w.lateralTireForceFunction = {0.4f, 5.0f, 1.0f, 0.02f, 1000000.0f};
    w.flags = sdk::WF_CLAMPED_FRICTION;
    return w;
}

class SdkWheels : public SdkScene {
protected:
    // A 1000 kg box body with four wheels at its corners, rolling along z.
    sdk::Actor* Car(const sdk::Mat34& pose, const sdk::WheelDesc& wheel = VehicleWheel(), u16 wheelGroup = 15,
                    float wheelY = WHEEL_Y)
    {
        sdk::ShapeDesc hull;
        hull.type = sdk::SHAPE_BOX;
        hull.dimensions = sdk::Vec3(1.0f, 0.3f, 2.0f);
        sdk::ShapeDesc wheels[4];
        const sdk::ShapeDesc* list[5] = {&hull};
        for (int i = 0; i < 4; ++i) {
            wheels[i].type = sdk::SHAPE_WHEEL;
            wheels[i].radius = RADIUS;
            wheels[i].group = wheelGroup;
            wheels[i].wheel = wheel;
            wheels[i].localPose.t = sdk::Vec3(i % 2 ? 0.9f : -0.9f, wheelY, i < 2 ? 1.5f : -1.5f);
            list[i + 1] = &wheels[i];
        }
        sdk::BodyDesc body;
        body.mass = MASS;
        sdk::ActorDesc a;
        a.globalPose = pose;
        a.body = &body;
        a.shapes = list;
        a.shapeCount = 5;
        return scene->CreateActor(a);
    }
    static sdk::Wheel* WheelOf(sdk::Actor* car, int i) { return car->GetShapes()[i + 1]->GetWheel(); }
    static sdk::Mat34 Tilt(float angle, const sdk::Vec3& at)
    {
        sdk::Mat34 p;
        const float c = std::cos(angle), s = std::sin(angle);
        p.M.m[1][1] = c;
        p.M.m[1][2] = -s;
        p.M.m[2][1] = s;
        p.M.m[2][2] = c;
        p.t = at;
        return p;
    }
};

TEST_F(SdkWheels, TireCurveShape)
{
    const sdk::TireFunctionDesc f{0.3f, 3.0f, 1.0f, 1.5f, 1000000.0f};
    EXPECT_EQ(f.Evaluate(0.0f), 0.0f);
    EXPECT_NEAR(f.Evaluate(0.3f), 3.0f, 1e-6f);
    EXPECT_NEAR(f.Evaluate(1.0f), 1.5f, 1e-6f);
    EXPECT_NEAR(f.Evaluate(7.0f), 1.5f, 1e-6f);
    EXPECT_NEAR(f.Evaluate(-0.3f), -3.0f, 1e-6f);
    float last = 0.0f;
    for (float s = 0.01f; s <= 0.3f; s += 0.01f) {
        EXPECT_GT(f.Evaluate(s), last) << s;
        last = f.Evaluate(s);
    }
    for (float s = 0.31f; s <= 1.0f; s += 0.01f) {
        EXPECT_LE(f.Evaluate(s), last + 1e-6f) << s;
        last = f.Evaluate(s);
    }
    sdk::TireFunctionDesc bad = f;
    bad.asymptoteSlip = 0.2f;
    EXPECT_FALSE(bad.IsValid());
}

TEST_F(SdkWheels, SettlesWhereTheSpringsCarryTheWeight)
{
    Plane();
    sdk::Actor* car = Car(At(0, 1.2f, 0));
    Run(3.0f);
    // Each spring carries a quarter of the weight: compression m g / (4 k).
    const float compression = MASS * 9.8f / (4.0f * SPRING);
    const float expected = -WHEEL_Y + TRAVEL + RADIUS - compression;
    EXPECT_NEAR(car->GetGlobalPose().t.y, expected, 0.02f);
    sdk::WheelContactData c;
    ASSERT_NE(WheelOf(car, 0)->GetContact(c), nullptr);
    EXPECT_NEAR(c.contactForce, MASS * 9.8f / 4.0f, MASS * 9.8f / 4.0f * 0.05f);
    EXPECT_NEAR(c.contactNormal.y, 1.0f, 1e-4f);
    EXPECT_NEAR(c.contactPosition, TRAVEL - compression, 0.02f);
}

// Wheel mounts below the hull's bottom (as the truck's): a body that came down on its belly
// has them in the ground. Each wheel still finds the ground (its ray starts a radius above
// the mount) and its spring lifts the body back onto the wheels.
TEST_F(SdkWheels, ABodyOnItsBellyWithTheMountsInTheGroundIsLiftedOntoItsWheels)
{
    Plane();
    constexpr float MOUNT_Y = -0.4f; // 0.1 below the hull's bottom
    sdk::Actor* car = Car(At(0, 0.3f, 0), VehicleWheel(), 15, MOUNT_Y);
    Run(3.0f);
    const float compression = MASS * 9.8f / (4.0f * SPRING);
    EXPECT_NEAR(car->GetGlobalPose().t.y, -MOUNT_Y + TRAVEL + RADIUS - compression, 0.05f);
    sdk::WheelContactData c;
    EXPECT_NE(WheelOf(car, 0)->GetContact(c), nullptr);
}

TEST_F(SdkWheels, InTheAirNoContactAndTheMotorSpinsTheAxle)
{
    sdk::Actor* car = Car(At(0, 50, 0));
    car->RaiseBodyFlag(sdk::BF_DISABLE_GRAVITY);
    WheelOf(car, 0)->SetMotorTorque(8.0f);
    Run(0.5f);
    sdk::WheelContactData c;
    EXPECT_EQ(WheelOf(car, 0)->GetContact(c), nullptr);
    EXPECT_EQ(c.contactForce, 0.0f);
    // I = r^2 m / 2 with a 10 kg wheel: 0.8; 8 N m for 0.5 s gives 5 rad/s.
    EXPECT_NEAR(WheelOf(car, 0)->GetAxleSpeed(), 5.0f, 0.1f);
    EXPECT_EQ(WheelOf(car, 1)->GetAxleSpeed(), 0.0f);
}

TEST_F(SdkWheels, BrakesHoldOnATenDegreeSlope)
{
    const float angle = 10.0f * 3.14159265f / 180.0f;
    sdk::ShapeDesc slope;
    slope.type = sdk::SHAPE_BOX;
    slope.dimensions = sdk::Vec3(20, 0.5f, 40);
    Make(slope, Tilt(angle, sdk::Vec3(0, -0.5f, 0)), false);
    const sdk::Mat34 onSlope = Tilt(angle, sdk::Vec3(0, 0, 0));
    sdk::Actor* car = Car(Tilt(angle, onSlope.M * sdk::Vec3(0, 0.85f, 0)));
    for (int i = 0; i < 4; ++i)
        WheelOf(car, i)->SetBrakeTorque(1e8f);
    Run(2.0f);
    // Kept awake, as a vehicle's down force keeps it: sleep must not hide a creep.
    const sdk::Vec3 start = car->GetGlobalPose().t;
    for (int frame = 0; frame < 300; ++frame) {
        car->WakeUp();
        Run(1.0f / 60.0f);
    }
    EXPECT_FALSE(car->IsSleeping());
    EXPECT_LT((car->GetGlobalPose().t - start).Length(), 0.01f);

    // Released, it rolls down the slope.
    for (int i = 0; i < 4; ++i)
        WheelOf(car, i)->SetBrakeTorque(0.0f);
    car->WakeUp();
    Run(1.0f);
    EXPECT_GT((car->GetGlobalPose().t - start).Length(), 0.3f);
}

TEST_F(SdkWheels, MotorTorqueAcceleratesAtTorqueOverRadiusAndMass)
{
    Plane();
    sdk::Actor* car = Car(At(0, 0.85f, 0));
    Run(1.5f);
    const float torque = 2000.0f; // in all, a quarter per wheel
    for (int i = 0; i < 4; ++i)
        WheelOf(car, i)->SetMotorTorque(torque / 4.0f);
    const float v0 = car->GetLinearVelocity().z;
    Run(1.0f);
    const float a = car->GetLinearVelocity().z - v0;
    EXPECT_NEAR(a, torque / (RADIUS * MASS), 0.1f * torque / (RADIUS * MASS));
    sdk::WheelContactData c;
    ASSERT_NE(WheelOf(car, 2)->GetContact(c), nullptr);
    EXPECT_LT(std::fabs(c.longitudalSlip), 0.3f);
    EXPECT_NEAR(WheelOf(car, 2)->GetAxleSpeed() * RADIUS, car->GetLinearVelocity().z, 0.1f);
}

TEST_F(SdkWheels, NoStiffnessNoGripAndHandBrakeValuesLowerTheCornering)
{
    Plane();
    // The same sideways slide with three lateral curves: full, values x 0.55, stiffness 0.
    const float scales[] = {1.0f, 0.55f, 0.0f};
    float lost[3];
    for (int k = 0; k < 3; ++k) {
        sdk::WheelDesc w = VehicleWheel();
        w.lateralTireForceFunction = {0.4f, 1.0f * scales[k], 1.0f, 0.8f * scales[k], 1000000.0f};
        if (scales[k] == 0.0f)
            w.lateralTireForceFunction = {0.4f, 1.0f, 1.0f, 0.8f, 0.0f};
        sdk::Actor* car = Car(At(10.0f * float(k), 0.85f, 0), w);
        Run(1.0f);
        car->SetLinearVelocity(sdk::Vec3(3, 0, 0));
        Run(0.25f);
        lost[k] = 3.0f - car->GetLinearVelocity().x;
        scene->ReleaseActor(*car);
    }
    EXPECT_NEAR(lost[2], 0.0f, 0.02f);
    EXPECT_GT(lost[0], 1.0f);
    EXPECT_NEAR(lost[1] / lost[0], 0.55f, 0.1f);
}

TEST_F(SdkWheels, AxleOverrideKeepsTheSpeedAndGroupsChooseTheGround)
{
    sdk::ShapeDesc floor;
    floor.type = sdk::SHAPE_BOX;
    floor.dimensions = sdk::Vec3(20, 0.5f, 20);
    floor.group = 4;
    Make(floor, At(0, -0.5f, 0), false);
    floor.group = 20;
    Make(floor, At(0, -1.5f, 0), false);
    scene->SetGroupCollisionFlag(15, 4, false);
    scene->SetGroupCollisionFlag(15, 20, true);
    sdk::Actor* car = Car(At(0, 0.85f, 0));
    // The hull would land on group 4; the wheels look through it at group 20.
    car->GetShapes()[0]->SetGroup(14);
    scene->SetGroupCollisionFlag(14, 4, false);
    WheelOf(car, 0)->SetWheelFlags(sdk::WF_AXLE_SPEED_OVERRIDE);
    WheelOf(car, 0)->SetAxleSpeed(3.0f);
    Run(2.0f);
    EXPECT_NEAR(car->GetGlobalPose().t.y, 0.85f - 1.0f, 0.03f);
    EXPECT_EQ(WheelOf(car, 0)->GetAxleSpeed(), 3.0f);
    sdk::WheelContactData c;
    sdk::Shape* ground = WheelOf(car, 1)->GetContact(c);
    ASSERT_NE(ground, nullptr);
    EXPECT_EQ(ground->GetGroup(), 20);
}

TEST_F(SdkWheels, ReleasingTheGroundForgetsTheContact)
{
    sdk::Actor* floor = Plane();
    sdk::Actor* car = Car(At(0, 0.85f, 0));
    Run(0.2f);
    sdk::WheelContactData c;
    ASSERT_EQ(WheelOf(car, 0)->GetContact(c), floor->GetShapes()[0]);
    scene->ReleaseActor(*floor);
    EXPECT_EQ(WheelOf(car, 0)->GetContact(c), nullptr);
    Run(0.1f);
}

} // namespace
} // namespace zel::test
