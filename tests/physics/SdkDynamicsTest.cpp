// The layer's bodies: stepping, frames, mass, force modes, kinematic moves, sleep.
#include <cmath>

#include <ostream>

#include "physics/SdkTestUtil.h"

namespace zel::test {
namespace {

using sdk::Vec3;

TEST_F(SdkScene, DroppedBoxRestsOnThePlaneWithinTwoSeconds)
{
    Plane();
    sdk::Actor* box = Box(Vec3(0, 2, 0), Vec3(0.5f, 0.5f, 0.5f), true);
    ASSERT_NE(box, nullptr);
    Run(2.0f);
    EXPECT_NEAR(box->GetGlobalPose().t.y, 0.5f, 0.01f);
}

TEST_F(SdkScene, SimulateRunsTheAskedSubStepsAndGravityActsOnEach)
{
    sdk::Actor* ball = Box(Vec3(0, 100, 0), Vec3(0.5f, 0.5f, 0.5f), true);
    const u64 before = scene->GetTotalSubSteps();
    scene->Simulate(0.05f, 0.0125f, 4);
    EXPECT_TRUE(scene->FetchResults());
    EXPECT_FALSE(scene->FetchResults()); // one fetch per Simulate
    EXPECT_EQ(scene->GetTotalSubSteps() - before, 4u);
    EXPECT_NEAR(ball->GetLinearVelocity().y, -4 * 0.0125f * 9.8f, 1e-5f);
    // More than the scene's maximum is cut to it.
    scene->Simulate(0.2f, 0.0125f, 16);
    EXPECT_EQ(scene->GetLastSubStepCount(), 8u);
}

TEST_F(SdkScene, MassFrameApartFromTheActorFrame)
{
    sdk::Actor* a = Box(Vec3(1, 2, 3), Vec3(0.5f, 0.5f, 0.5f), true);
    sdk::Mat34 offset;
    offset.t = Vec3(0.25f, 0, 0);
    offset.M.m[0][0] = 0; // 90 degrees about z
    offset.M.m[0][1] = -1;
    offset.M.m[1][0] = 1;
    offset.M.m[1][1] = 0;
    a->SetCMassOffsetLocalPose(offset);
    const sdk::Mat34 pose = a->GetGlobalPose();
    EXPECT_NEAR(pose.t.x, 1.0f, 1e-6f);
    EXPECT_NEAR(pose.t.y, 2.0f, 1e-6f);
    EXPECT_NEAR(pose.t.z, 3.0f, 1e-6f);
    EXPECT_NEAR(pose.M.m[0][0], 1.0f, 1e-6f);
    EXPECT_NEAR(a->GetCMassGlobalPosition().x, 1.25f, 1e-6f);
    EXPECT_NEAR(a->GetCMassLocalPose().M.m[0][1], -1.0f, 1e-6f);
    sdk::Mat34 moved = At(-4, 5, 6);
    a->SetGlobalPose(moved);
    EXPECT_NEAR(a->GetGlobalPose().t.x, -4.0f, 1e-6f);
    EXPECT_NEAR(a->GetCMassGlobalPosition().x, -3.75f, 1e-6f);
}

TEST_F(SdkScene, MassFromShapesKeepsTheCentreAndTheTotal)
{
    // Two equal boxes at x = 0 and x = 2: centre at 1, density 1 gives 2 kg.
    sdk::ShapeDesc a, b;
    a.type = b.type = sdk::SHAPE_BOX;
    a.dimensions = b.dimensions = Vec3(0.5f, 0.5f, 0.5f);
    b.localPose.t = Vec3(2, 0, 0);
    const sdk::ShapeDesc* list[] = {&a, &b};
    sdk::BodyDesc body;
    sdk::ActorDesc desc;
    desc.body = &body;
    desc.shapes = list;
    desc.shapeCount = 2;
    sdk::Actor* actor = scene->CreateActor(desc);
    ASSERT_NE(actor, nullptr);
    EXPECT_NEAR(actor->GetMass(), 2.0f, 1e-5f);
    EXPECT_NEAR(actor->GetCMassLocalPosition().x, 1.0f, 1e-5f);
    ASSERT_TRUE(actor->UpdateMassFromShapes(0.0f, 10.0f));
    EXPECT_NEAR(actor->GetMass(), 10.0f, 1e-4f);
    EXPECT_NEAR(actor->GetCMassLocalPosition().x, 1.0f, 1e-5f);
    EXPECT_NEAR(actor->GetGlobalPose().t.x, 0.0f, 1e-6f);
    // A static actor weighs the largest float.
    EXPECT_EQ(Plane()->GetMass(), 3.4028235e38f);
}

struct ForceCase {
    const char* name;
    friend void PrintTo(const ForceCase& c, std::ostream* os) { *os << c.name; }
    sdk::ForceMode mode;
    float amount;
    float afterFirstSubStep; // velocity change after a one-sub-step Simulate of the same share
    float total;             // velocity change after one Simulate of four sub-steps
};

class SdkForceModes : public SdkScene, public ::testing::WithParamInterface<ForceCase> {};

TEST_P(SdkForceModes, TwoKilogramBody)
{
    const ForceCase& c = GetParam();
    const float step = 0.0125f;
    sdk::ShapeDesc s;
    s.type = sdk::SHAPE_BOX;
    s.dimensions = Vec3(0.5f, 0.5f, 0.5f);
    const sdk::ShapeDesc* list[] = {&s};
    sdk::BodyDesc body;
    body.mass = 2.0f;
    body.flags = sdk::BF_DISABLE_GRAVITY;
    body.angularDamping = 0.0f;
    sdk::ActorDesc desc;
    desc.body = &body;
    desc.shapes = list;
    desc.shapeCount = 1;
    sdk::Actor* a = scene->CreateActor(desc);
    ASSERT_NEAR(a->GetMass(), 2.0f, 1e-5f);

    a->AddForce(Vec3(c.amount, 0, 0), c.mode);
    scene->Simulate(4 * step, step, 1);
    scene->FetchResults();
    const float first = a->GetLinearVelocity().x;
    a->SetLinearVelocity(Vec3());
    a->AddForce(Vec3(c.amount, 0, 0), c.mode);
    scene->Simulate(4 * step, step, 4);
    scene->FetchResults();
    // Smooth modes spread their change over every sub-step: one step of four carries a quarter.
    const bool smooth = c.mode == sdk::SMOOTH_IMPULSE || c.mode == sdk::SMOOTH_VELOCITY_CHANGE;
    EXPECT_NEAR(smooth ? first / 4.0f : first, c.afterFirstSubStep, 1e-5f);
    EXPECT_NEAR(a->GetLinearVelocity().x, c.total, 1e-5f);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, SdkForceModes,
    ::testing::Values(ForceCase{"Force", sdk::FORCE, 8.0f, 8.0f / 2 * 0.0125f, 8.0f / 2 * 0.0125f},
                      ForceCase{"Impulse", sdk::IMPULSE, 1.0f, 0.5f, 0.5f},
                      ForceCase{"VelocityChange", sdk::VELOCITY_CHANGE, 1.0f, 1.0f, 1.0f},
                      ForceCase{"SmoothImpulse", sdk::SMOOTH_IMPULSE, 1.0f, 0.125f, 0.5f},
                      ForceCase{"SmoothVelocityChange", sdk::SMOOTH_VELOCITY_CHANGE, 1.0f, 0.25f, 1.0f},
                      ForceCase{"Acceleration", sdk::ACCELERATION, 4.0f, 4.0f * 0.0125f, 4.0f * 0.0125f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SdkScene, KinematicPlatformArrivesExactlyAndCarriesItsLoad)
{
    Plane();
    sdk::Actor* platform = Box(Vec3(0, 0.25f, 0), Vec3(2, 0.25f, 2), true);
    platform->RaiseBodyFlag(sdk::BF_KINEMATIC);
    sdk::Actor* load = Box(Vec3(0, 1.0f, 0), Vec3(0.25f, 0.25f, 0.25f), true);
    Run(1.0f);
    // Forces on a kinematic body do nothing.
    platform->AddForce(Vec3(1000, 0, 0), sdk::IMPULSE);
    EXPECT_EQ(platform->GetLinearVelocity().x, 0.0f);
    for (int i = 1; i <= 60; ++i) {
        platform->MoveGlobalPose(At(i / 60.0f, 0.25f, 0));
        scene->Simulate(1 / 60.0f, 1 / 240.0f, 4);
        scene->FetchResults();
    }
    EXPECT_EQ(platform->GetGlobalPose().t.x, 1.0f);
    EXPECT_EQ(platform->GetGlobalPose().t.y, 0.25f);
    EXPECT_GE(load->GetGlobalPose().t.x, 0.9f);
    // A static actor is not moved kinematically.
    sdk::Actor* wall = Box(Vec3(5, 1, 0), Vec3(1, 1, 1), false);
    wall->MoveGlobalPose(At(6, 1, 0));
    Run(0.1f);
    EXPECT_EQ(wall->GetGlobalPose().t.x, 5.0f);
}

TEST_F(SdkScene, MaxAngularVelocityCapsASpin)
{
    sdk::Actor* a = Box(Vec3(0, 10, 0), Vec3(0.5f, 0.5f, 0.5f), true);
    a->SetMaxAngularVelocity(1.5708f);
    a->SetAngularVelocity(Vec3(0, 10, 0));
    scene->Simulate(1 / 60.0f, 1 / 60.0f, 1);
    scene->FetchResults();
    EXPECT_NEAR(a->GetAngularVelocity().Length(), 1.5708f, 1e-4f);
}

TEST_F(SdkScene, SleepAndWakeGiveOneEventEachAndOnlyAwakeBodiesMove)
{
    Plane();
    sdk::Actor* resting = Box(Vec3(0, 0.5f, 0), Vec3(0.5f, 0.5f, 0.5f), true);
    sdk::Actor* falling = Box(Vec3(10, 1000, 0), Vec3(0.5f, 0.5f, 0.5f), true);
    Run(3.0f);
    ASSERT_EQ(log.slept.size(), 1u);
    EXPECT_EQ(log.slept[0], resting);
    EXPECT_TRUE(resting->IsSleeping());
    EXPECT_TRUE(log.woken.empty());
    u32 count = 0;
    scene->Simulate(1 / 60.0f, 1 / 60.0f, 1);
    scene->FetchResults();
    const sdk::ActiveTransform* moved = scene->GetActiveTransforms(count);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(moved[0].actor, falling);

    resting->AddForce(Vec3(0, 5, 0), sdk::IMPULSE);
    Run(0.1f);
    ASSERT_EQ(log.woken.size(), 1u);
    EXPECT_EQ(log.woken[0], resting);
    EXPECT_EQ(log.slept.size(), 1u);
}

} // namespace
} // namespace zel::test

namespace zel::test {
namespace {

TEST_F(SdkScene, BoxRestsOnATriangleMeshFloorAndBadMeshesAreRefused)
{
    const float points[] = {-10, 0, -10, 10, 0, -10, 10, 0, 10, -10, 0, 10};
    u32 triangles[] = {0, 2, 1, 0, 3, 2};
    sdk::ShapeDesc floor;
    floor.type = sdk::SHAPE_MESH;
    floor.meshPoints = points;
    floor.meshPointCount = 4;
    floor.meshTriangles = triangles;
    floor.meshTriangleCount = 2;
    ASSERT_NE(Make(floor, sdk::Mat34(), false), nullptr);
    EXPECT_EQ(Make(floor, At(0, 5, 0), true), nullptr); // a mesh cannot have a body
    sdk::Actor* box = Box(sdk::Vec3(0, 2, 0), sdk::Vec3(0.5f, 0.5f, 0.5f), true);
    Run(2.0f);
    EXPECT_NEAR(box->GetGlobalPose().t.y, 0.5f, 0.02f);

    triangles[5] = 4; // past the last point
    EXPECT_EQ(Make(floor, sdk::Mat34(), false), nullptr);
    triangles[5] = 2;
    const float bad[] = {0, 0, 0, 1, NAN, 0, 0, 0, 1, 1, 0, 1};
    floor.meshPoints = bad;
    EXPECT_EQ(Make(floor, sdk::Mat34(), false), nullptr);
}

} // namespace
} // namespace zel::test
