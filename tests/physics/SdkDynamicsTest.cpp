// The layer's bodies: stepping, frames, mass, force modes, kinematic moves, sleep.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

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

// What a run of the pile below leaves: every body's pose, bit for bit, and every contact
// report with its actors named by creation order.
struct PileRun {
    std::vector<float> poses;
    std::vector<u32> reports;
};

// A pile of boxes and capsules dropped on a plane, reporting start, end and forces; two
// bodies leave and one joins half-way, so that the library's pair cache has a history.
PileRun RunPile(sdk::World& world, NotifyLog& log, u32 pairPool = 0)
{
    sdk::SceneDesc desc;
    desc.pairPool = pairPool;
    sdk::Scene* scene = world.CreateScene(desc);
    scene->SetUserContactReport(&log);
    scene->SetActorGroupPairFlags(0, 0, sdk::NOTIFY_ON_START_TOUCH | sdk::NOTIFY_ON_END_TOUCH | sdk::NOTIFY_FORCES);
    log.contacts.clear();
    std::vector<sdk::Actor*> actors;
    auto add = [&](int kind, const Vec3& at, bool dynamic) {
        sdk::ShapeDesc s;
        s.type = kind == 0 ? sdk::SHAPE_PLANE : kind == 1 ? sdk::SHAPE_BOX : sdk::SHAPE_CAPSULE;
        s.dimensions = Vec3(0.4f, 0.3f, 0.5f);
        s.radius = 0.3f;
        s.height = 0.6f;
        const sdk::ShapeDesc* list[] = {&s};
        sdk::BodyDesc body;
        sdk::ActorDesc a;
        a.globalPose.t = at;
        a.body = dynamic ? &body : nullptr;
        a.shapes = list;
        a.shapeCount = 1;
        actors.push_back(scene->CreateActor(a));
    };
    add(0, Vec3(), false);
    u32 seed = 12345;
    auto next = [&seed] { return float((seed = seed * 1664525u + 1013904223u) >> 8) / float(1u << 24); };
    for (int i = 0; i < 40; ++i)
        add(1 + i % 2, Vec3(-2.0f + 4.0f * next(), 1.0f + 6.0f * next(), -2.0f + 4.0f * next()), true);
    PileRun run;
    for (int frame = 0; frame < 150; ++frame) {
        if (frame == 50) {
            scene->ReleaseActor(*actors[7]);
            scene->ReleaseActor(*actors[21]);
            actors[7] = actors[21] = nullptr;
            add(1, Vec3(0.1f, 4.0f, 0.2f), true);
        }
        scene->Simulate(1.0f / 60.0f, 1.0f / 60.0f, 1);
        scene->FetchResults();
    }
    auto index = [&actors](const sdk::Actor* a) {
        return u32(std::find(actors.begin(), actors.end(), a) - actors.begin());
    };
    for (const NotifyLog::Contact& c : log.contacts)
        run.reports.insert(run.reports.end(), {index(c.a0), index(c.a1), c.events});
    for (const sdk::Actor* a : actors)
        if (a) {
            const sdk::Mat34 p = a->GetGlobalPose();
            run.poses.insert(run.poses.end(), {p.t.x, p.t.y, p.t.z, p.M.m[0][0], p.M.m[1][2], p.M.m[2][1]});
        }
    world.ReleaseScene(*scene);
    return run;
}

// The same scene stepped the same way gives the same result, though its objects live at
// other addresses: nothing in a step may depend on where things are in memory.
TEST(SdkDeterminism, SameSceneSameStepsSameResultBitForBit)
{
    CountingAllocator allocator;
    sdk::World* world = sdk::World::Create(sdk::SDK_VERSION, &allocator, nullptr);
    ASSERT_NE(world, nullptr);
    NotifyLog log;
    const PileRun first = RunPile(*world, log);
    std::vector<void*> shift(64); // the second run's objects land elsewhere
    for (void*& p : shift)
        p = std::malloc(200);
    const PileRun second = RunPile(*world, log);
    // Pair pools far smaller than the pile's pairs: the rest come from the heap, with the
    // same result.
    const PileRun pooled = RunPile(*world, log, 4);
    for (void* p : shift)
        std::free(p);
    sdk::World::Release(world);
    ASSERT_FALSE(first.reports.empty());
    for (const PileRun* run : {&second, &pooled}) {
        EXPECT_EQ(first.reports, run->reports);
        ASSERT_EQ(first.poses.size(), run->poses.size());
        EXPECT_EQ(std::memcmp(first.poses.data(), run->poses.data(), first.poses.size() * sizeof(float)), 0);
    }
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

// A moment of inertia of about nothing (a flat hull's, 7.6e-41 kg m2 beside 90) has an
// inverse past single precision: the body still steps with finite poses, spun and falling,
// and turns about that axis no more readily than 100,000 times the hardest. An exact 0
// stays an axis the body does not turn about.
TEST_F(SdkScene, AMomentOfInertiaOfAboutNothingStillGivesFinitePoses)
{
    for (const Vec3 moments : {Vec3(90, 90, 7.6e-41f), Vec3(90, 0, 1e-30f)}) {
        sdk::ShapeDesc s;
        s.type = sdk::SHAPE_BOX;
        s.dimensions = Vec3(0.5f, 0.5f, 0.5f);
        const sdk::ShapeDesc* list[] = {&s};
        sdk::BodyDesc body;
        body.mass = 1500.0f;
        body.massSpaceInertia = moments;
        body.angularVelocity = Vec3(1, 2, 3);
        sdk::ActorDesc desc;
        desc.globalPose = At(0, 5, 0);
        desc.body = &body;
        desc.shapes = list;
        desc.shapeCount = 1;
        sdk::Actor* actor = scene->CreateActor(desc);
        ASSERT_NE(actor, nullptr);
        const Vec3 used = actor->GetMassSpaceInertia();
        EXPECT_NEAR(used.x, 90.0f, 1e-3f);
        EXPECT_EQ(used.y, moments.y == 0.0f ? 0.0f : 90.0f);
        EXPECT_NEAR(used.z, 90.0f * 1e-5f, 1e-7f);
        Run(10.0f / 60.0f);
        const sdk::Mat34 pose = actor->GetGlobalPose();
        for (int r = 0; r < 3; ++r)
            for (float v : {pose.t.x, pose.t.y, pose.t.z, pose.M.m[r][0], pose.M.m[r][1], pose.M.m[r][2]})
                ASSERT_TRUE(std::isfinite(v)) << moments.z;
        scene->ReleaseActor(*actor);
    }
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
