// A wheeled body built from model data, driven in engine space: the side a positive steer
// angle turns it to.
#include <cmath>

#include "physics/PhysicsModelFixture.h"

namespace zel::test {
namespace {

using PhysicsWheels = PhysicsModelTest;

TEST_F(PhysicsWheels, PositiveSteerTurnsLeftWhileDrivingForward)
{
    materials.indices["tire"] = materials.indices["metal"];
    Box(Vec3(0, -0.5f, 0), Vec3(200, 0.5f, 200), false, 1);
    ModelFixture f;
    const u32 body = f.AddBody("car", "root", sdk::Vec3(0, 0, 0));
    f.shapes[body][0].dimensions[0] = 1.0f;
    f.shapes[body][0].dimensions[1] = 0.3f;
    f.shapes[body][0].dimensions[2] = 2.0f;
    for (int i = 0; i < 4; ++i) {
        PhysicsModelShape wheel;
        wheel.type = sdk::SHAPE_WHEEL;
        wheel.dimensions[0] = 0.4f;
        wheel.name = f.Name("wheel" + std::to_string(i));
        // Layer z -1.5 is the engine's front (+1.5).
        wheel.localPose.t = sdk::Vec3(i % 2 ? 0.9f : -0.9f, -0.2f, i < 2 ? -1.5f : 1.5f);
        f.AddShape(body, wheel);
    }
    PhysicsActor* car = Keep(PhysicsShared::CreateSimpleDynamic(f.Finish(), Matrix4::Translation(Vec3(0, 0.85f, 0)),
                                                                false, Table("{mass = 1000}")));
    ASSERT_NE(car, nullptr);
    ShapeIterator it(*car->actor);
    int index = 0;
    for (sdk::Shape* s = it.FirstWheel(); s; s = it.NextWheel(), ++index) {
        sdk::Wheel* w = s->GetWheel();
        ASSERT_NE(w, nullptr);
        w->SetSuspensionTravel(0.3f);
        w->SetSuspension({40000.0f, 4000.0f, 0.0f});
        w->SetInverseWheelMass(0.1f);
        w->SetLongitudalTireForceFunction({0.3f, 3.0f, 1.0f, 1.5f, 1000000.0f});
        // Steerable wheels get the same stiffness as the others.
        w->SetLateralTireForceFunction({0.4f, 5.0f, 1.0f, 0.02f, 1000000.0f});
        if (index < 2)
            w->SetSteerAngle(0.2f);
    }
    Run(1.0f);
    car->SetLinearVelocity(Vec3(0, 0, 10));
    Run(1.0f);
    // Engine space: x right, z forward; the Parts steer left with positive angles.
    EXPECT_LT(car->GetLinearVelocity().x, -1.0f);
    EXPECT_LT(car->pose.GetRow(2).x, -0.1f);
    EXPECT_GT(car->GetLinearVelocity().z, 5.0f);
}

} // namespace
} // namespace zel::test
