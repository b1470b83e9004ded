// The layer's queries: rays, overlaps, sweeps, the shape ray and the box-box test.
#include <cfloat>
#include <cmath>

#include <ostream>
#include <vector>

#include "physics/SdkTestUtil.h"

namespace zel::test {
namespace {

using sdk::Vec3;

// A row of boxes along +x for rays from the origin, whose near faces are at 1.5, 3.5 and 5.5. The
// framework builds a new fixture for each test, so a flag changed in one test does not reach the
// next.
class SdkRays : public SdkScene {
protected:
    // Boxes of half size 0.5 at x = 2 (static, group 0), 4 (dynamic, group 1) and 6
    // (static, group 2); a trigger box at x = 1 and a plane far below.
    void SetUp() override
    {
        SdkScene::SetUp();
        near = Box(Vec3(2, 0, 0), Vec3(0.5f, 0.5f, 0.5f), false, 0);
        mid = Box(Vec3(4, 0, 0), Vec3(0.5f, 0.5f, 0.5f), true, 1);
        // Nothing supports the dynamic box; without gravity it stays in the row even if a test
        // steps the scene.
        mid->RaiseBodyFlag(sdk::BF_DISABLE_GRAVITY);
        far = Box(Vec3(6, 0, 0), Vec3(0.5f, 0.5f, 0.5f), false, 2);
        // The trigger stands in front of the row. A ray that did not pass through it would stop at
        // 0.75 instead of 1.5.
        Box(Vec3(1, 0, 0), Vec3(0.25f, 0.25f, 0.25f), false, 0, sdk::SF_TRIGGER_ON_ENTER);
    }
    // Casts from the origin along +x. Bit n of groups admits shapes of group n. On a miss
    // *distance is left as the caller set it.
    sdk::Shape* Cast(sdk::ShapesType type, u32 groups, float maxDist, float* distance = nullptr)
    {
        sdk::Ray ray{Vec3(0, 0, 0), Vec3(1, 0, 0)};
        sdk::RaycastHit hit;
        sdk::Shape* s = scene->RaycastClosestShape(ray, type, hit, groups, maxDist);
        if (distance && s)
            *distance = hit.distance;
        return s;
    }
    sdk::Actor* near = nullptr;
    sdk::Actor* mid = nullptr;
    sdk::Actor* far = nullptr;
};

TEST_F(SdkRays, ClosestHitHonoursKindsGroupsFlagsAndLength)
{
    float d = 0;
    EXPECT_EQ(Cast(sdk::ALL_SHAPES, 0xFFFFFFFF, 100.0f, &d), near->GetShapes()[0]);
    EXPECT_NEAR(d, 1.5f, 1e-4f); // the trigger at x = 1 is passed
    EXPECT_EQ(Cast(sdk::DYNAMIC_SHAPES, 0xFFFFFFFF, 100.0f), mid->GetShapes()[0]);
    // Only bit 2 is set, so the two nearer boxes, in groups 0 and 1, are passed over.
    EXPECT_EQ(Cast(sdk::ALL_SHAPES, 1u << 2, 100.0f), far->GetShapes()[0]);
    // Kind and group must both match: the one box in group 1 is dynamic, so a search among static
    // shapes finds nothing.
    EXPECT_EQ(Cast(sdk::STATIC_SHAPES, 1u << 1, 100.0f), nullptr);
    // The nearest face is at 1.5, just past this length.
    EXPECT_EQ(Cast(sdk::ALL_SHAPES, 0xFFFFFFFF, 1.4f), nullptr);
    // With the first box taken out of ray casting the ray goes on to the second, still in the same
    // row.
    near->GetShapes()[0]->SetFlag(sdk::SF_DISABLE_RAYCASTING, true);
    EXPECT_EQ(Cast(sdk::ALL_SHAPES, 0xFFFFFFFF, 100.0f), mid->GetShapes()[0]);

    sdk::RaycastHit hit;
    // A ray without a direction has no hit, even with a length and every group allowed.
    EXPECT_EQ(scene->RaycastClosestShape(sdk::Ray{Vec3(), Vec3()}, sdk::ALL_SHAPES, hit, ~0u, 100.0f), nullptr);
}

TEST_F(SdkRays, UnlimitedRayStopsAtTheSceneBounds)
{
    sdk::Actor* floor = Plane(5);
    // The row of boxes begins at x = 0.75, so straight below the origin there is only this plane.
    floor->SetGlobalPose(At(0, -50, 0));
    sdk::RaycastHit hit;
    sdk::Ray down{Vec3(0, 0, 0), Vec3(0, -1, 0)};
    // FLT_MAX stands for no limit; the distance must still come out to a millimetre, without
    // overflow or lost precision.
    EXPECT_EQ(scene->RaycastClosestShape(down, sdk::ALL_SHAPES, hit, ~0u, FLT_MAX), floor->GetShapes()[0]);
    EXPECT_NEAR(hit.distance, 50.0f, 1e-3f);
    EXPECT_NEAR(hit.worldNormal.y, 1.0f, 1e-5f);
}

TEST_F(SdkRays, AllHitsAndPartsOfACompound)
{
    struct Collect : sdk::IRaycastReport {
        std::vector<sdk::Shape*> shapes;
        bool OnHit(const sdk::RaycastHit& h) override
        {
            shapes.push_back(h.shape);
            return true;
        }
    } all;
    // Three hits, as the trigger is not among them. The report answers true each time, and the
    // number returned has to agree with the number of calls. The order of the hits is not checked.
    EXPECT_EQ(scene->RaycastAllShapes(sdk::Ray{Vec3(), Vec3(1, 0, 0)}, all, sdk::ALL_SHAPES, ~0u, 100.0f), 3u);
    EXPECT_EQ(all.shapes.size(), 3u);

    // A body of two parts on the line in groups 3 and 4: a mask of group 4 skips the nearer part.
    sdk::ShapeDesc a, b;
    a.type = b.type = sdk::SHAPE_BOX;
    a.dimensions = b.dimensions = Vec3(0.25f, 0.25f, 0.25f);
    a.group = 3;
    b.group = 4;
    a.localPose.t = Vec3(0, 0, -1);
    b.localPose.t = Vec3(0, 0, 1);
    // The description holds pointers to a and b, so both must live until CreateActor has returned.
    const sdk::ShapeDesc* list[] = {&a, &b};
    sdk::ActorDesc desc;
    desc.shapes = list;
    desc.shapeCount = 2;
    // Ten metres up, clear of the fixture's row, so that the ray meets only this actor.
    desc.globalPose.t = Vec3(0, 10, 0);
    scene->CreateActor(desc);
    sdk::RaycastHit hit;
    sdk::Ray ray{Vec3(0, 10, -5), Vec3(0, 0, 1)};
    sdk::Shape* s = scene->RaycastClosestShape(ray, sdk::ALL_SHAPES, hit, 1u << 4, 100.0f);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetGroup(), 4);
    // The farther part's near face is at z = 1 - 0.25 = 0.75, and the ray starts at -5, which
    // gives 5.75. The nearer part would have given 3.75.
    EXPECT_NEAR(hit.distance, 5.75f, 1e-4f);
    s = scene->RaycastClosestShape(ray, sdk::ALL_SHAPES, hit, ~0u, 100.0f);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetGroup(), 3);
}

TEST_F(SdkScene, ShapeRayTakesTheNearestOfItsOwnShapes)
{
    sdk::Actor* a = Box(Vec3(3, 0, 0), Vec3(0.5f, 0.5f, 0.5f), false);
    sdk::RaycastHit hit;
    // Asks the shape itself, with no kind or group filter. The box's near face is at 3 - 0.5 =
    // 2.5; a ray along +y misses it.
    EXPECT_TRUE(a->GetShapes()[0]->Raycast(sdk::Ray{Vec3(), Vec3(1, 0, 0)}, FLT_MAX, hit));
    EXPECT_NEAR(hit.distance, 2.5f, 1e-4f);
    EXPECT_FALSE(a->GetShapes()[0]->Raycast(sdk::Ray{Vec3(), Vec3(0, 1, 0)}, FLT_MAX, hit));
}

TEST_F(SdkScene, BoundsOverlapSeesTheBoxOfARotatedShapeAndAccurateDoesNot)
{
    // A box turned 45 degrees about y: its corner region of the world box is empty.
    sdk::ShapeDesc s;
    s.type = sdk::SHAPE_BOX;
    s.dimensions = Vec3(1, 1, 1);
    // Both the sine and the cosine of 45 degrees.
    const float c = std::sqrt(0.5f);
    sdk::Mat34 pose;
    pose.M.m[0][0] = c;
    pose.M.m[0][2] = c;
    pose.M.m[2][0] = -c;
    pose.M.m[2][2] = c;
    sdk::Actor* a = Make(s, pose, false);
    sdk::Shape* out[8];
    // The turned box reaches √2 = 1.414 along x and z, so its world bounds contain (1.3, 1.3). Its
    // slanted face is only 1 m from the centre, whereas that point lies (1.3 + 1.3) / √2 = 1.84
    // out: 0.84 m from the box, more than the sphere's radius of 0.2.
    const sdk::Sphere corner{Vec3(1.3f, 0, 1.3f), 0.2f};
    // The last argument chooses the test: false compares with the world bounds, true with the
    // shape itself.
    EXPECT_EQ(scene->OverlapSphereShapes(corner, sdk::ALL_SHAPES, 8, out, ~0u, false), 1u);
    EXPECT_EQ(out[0], a->GetShapes()[0]);
    EXPECT_EQ(scene->OverlapSphereShapes(corner, sdk::ALL_SHAPES, 8, out, ~0u, true), 0u);
    const sdk::Sphere centre{Vec3(0, 0, 0), 0.2f};
    EXPECT_EQ(scene->OverlapSphereShapes(centre, sdk::ALL_SHAPES, 8, out, ~0u, true), 1u);
    EXPECT_EQ(scene->OverlapSphereShapes(centre, sdk::DYNAMIC_SHAPES, 8, out, ~0u, true), 0u);
    sdk::Box probe;
    // The box's top is at y = 1. The probe's lower face is at 0.95 here and overlaps it; moved up
    // to 1.2 it is at 1.1 and does not.
    probe.center = Vec3(0, 1.05f, 0);
    probe.extents = Vec3(0.1f, 0.1f, 0.1f);
    EXPECT_EQ(scene->OverlapOBBShapes(probe, sdk::ALL_SHAPES, 8, out, ~0u, true), 1u);
    probe.center.y = 1.2f;
    EXPECT_EQ(scene->OverlapOBBShapes(probe, sdk::ALL_SHAPES, 8, out, ~0u, true), 0u);
}

TEST_F(SdkScene, SweepsReportStartContactsFirstAndKeepAtMostTheAskedHits)
{
    sdk::Actor* wall = Box(Vec3(0, 0, 0), Vec3(0.5f, 0.5f, 0.5f), false);
    sdk::SweepHit hits[16];
    sdk::Box box;
    box.center = Vec3(-0.5f - 0.2f + 0.05f, 0, 0); // 0.05 inside the wall
    box.extents = Vec3(0.2f, 0.2f, 0.2f);
    // The motion leads away from the wall, so this hit can come only from the contact at the
    // start.
    ASSERT_EQ(scene->LinearOBBSweep(box, Vec3(-3, 0, 0), 3, 16, hits, ~0u), 1u);
    EXPECT_EQ(hits[0].t, 0.0f);
    EXPECT_EQ(hits[0].hitShape, wall->GetShapes()[0]);

    // Missing: no hit.
    box.center = Vec3(-3, 5, 0);
    EXPECT_EQ(scene->LinearOBBSweep(box, Vec3(3, 0, 0), 3, 16, hits, ~0u), 0u);
    // Twenty boxes along the way: the sixteen nearest, nearest first.
    for (int i = 0; i < 20; ++i)
        Box(Vec3(10.0f + 2.0f * i, 20, 0), Vec3(0.5f, 0.5f, 0.5f), false);
    // From x = 5 a motion of 50 passes all twenty boxes, which end at x = 48.5, so the limit of 16
    // is what cuts the list.
    sdk::Capsule cap{Vec3(5, 19.8f, 0), Vec3(5, 20.2f, 0), 0.3f};
    ASSERT_EQ(scene->LinearCapsuleSweep(cap, Vec3(50, 0, 0), 3, 16, hits, ~0u), 16u);
    for (int i = 1; i < 16; ++i)
        EXPECT_LT(hits[i - 1].t, hits[i].t);
    // The hit's t is a fraction of the motion, so it is multiplied by 50 to get metres. The first
    // face is at 9.5 and the capsule's front at 5.3, a gap of 4.2 m, or t = 0.084.
    EXPECT_NEAR(hits[0].t * 50.0f, 10.0f - 0.5f - 0.3f - 5.0f, 1e-2f);
}

// A level's mesh and its bounding planes span the level: their bounds hold every sweep's
// start whether or not the mesh's triangles or the planes are near. Met after a shape the
// volume starts in, they must not hide it: every start the accurate overlap finds inside a
// shape comes back as a hit at t = 0.
TEST_F(SdkScene, SweepsStartingInsideShapesReportThemWhateverSpansTheLevel)
{
    const float points[] = {-100, -5, -100, 100, -5, -100, 100, -5, 100, -100, -5, 100};
    u32 triangles[] = {0, 2, 1, 0, 3, 2};
    sdk::ShapeDesc floor;
    floor.type = sdk::SHAPE_MESH;
    floor.meshPoints = points;
    floor.meshPointCount = 4;
    floor.meshTriangles = triangles;
    floor.meshTriangleCount = 2;
    ASSERT_NE(Make(floor, sdk::Mat34(), false), nullptr);
    // A fixed seed gives the same run of numbers every time, so a failure can be repeated.
    u32 seed = 12345;
    auto next = [&seed] {
        // A linear congruential generator that relies on unsigned wrap-around. The low bits of
        // such a generator are its weakest, so the top 24 are used; they fit a float exactly and
        // give a value from 0 up to but not including 1.
        seed = seed * 1664525u + 1013904223u;
        return float(seed >> 8) / float(1 << 24);
    };
    // The boxes stand from y = 0 to 4 and are 2 to 6 m wide; the probes below take their centres
    // from the same area and height.
    for (int i = 0; i < 200; ++i)
        Box(Vec3(-90.0f + 180.0f * next(), 2, -90.0f + 180.0f * next()), Vec3(1 + 2 * next(), 2, 1 + 2 * next()), false);
    const Vec3 normals[6] = {Vec3(0, 1, 0), Vec3(0, -1, 0), Vec3(1, 0, 0), Vec3(-1, 0, 0), Vec3(0, 0, 1), Vec3(0, 0, -1)};
    for (const Vec3& n : normals) {
        sdk::ShapeDesc plane;
        plane.type = sdk::SHAPE_PLANE;
        plane.normal = n;
        // Each plane faces inwards from 200 m away, so the six enclose the level and no probe
        // comes near them.
        plane.d = -200.0f;
        ASSERT_NE(Make(plane, sdk::Mat34(), false), nullptr);
    }
    Run(0.5f); // the level settles
    u32 inside = 0, reported = 0;
    for (int q = 0; q < 4000; ++q) {
        sdk::Box box;
        box.center = Vec3(-90.0f + 180.0f * next(), 4.0f * next(), -90.0f + 180.0f * next());
        box.extents = Vec3(0.25f, 0.25f, 0.25f);
        sdk::Shape* shapes[4];
        // The accurate overlap decides which probes start inside a shape; the sweep is then held
        // to the same answer.
        if (scene->OverlapOBBShapes(box, sdk::ShapesType(3), 4, shapes, ~0u, true) == 0)
            continue;
        ++inside;
        sdk::SweepHit hits[4];
        // Adds 1 when the first hit is exactly at t = 0. The count is tested first, so hits[0] is
        // read only if the sweep filled it.
        reported += scene->LinearOBBSweep(box, Vec3(0, 0, 0.5f), 3, 4, hits, ~0u) > 0 && hits[0].t == 0.0f;
    }
    // Without this the equality below could pass with hardly a probe inside. The boxes cover
    // roughly a tenth of the field, so some 400 of the 4000 probes are expected.
    EXPECT_GT(inside, 100u);
    EXPECT_EQ(reported, inside);
}

struct BoxCase {
    const char* name;
    friend void PrintTo(const BoxCase& c, std::ostream* os) { *os << c.name; }
    Vec3 centre;
    float yaw; // of the second box about y
    bool expected;
};

class SdkBoxBox : public ::testing::TestWithParam<BoxCase> {};

TEST_P(SdkBoxBox, SeparatingAxes)
{
    const BoxCase& c = GetParam();
    sdk::Box a, b;
    a.extents = b.extents = Vec3(1, 1, 1);
    b.center = c.centre;
    // Turns b about y by yaw, while a stays aligned with the axes. A yaw of 0 gives the identity.
    b.rot.m[0][0] = b.rot.m[2][2] = std::cos(c.yaw);
    b.rot.m[0][2] = std::sin(c.yaw);
    b.rot.m[2][0] = -std::sin(c.yaw);
    EXPECT_EQ(sdk::World::BoxesIntersect(a, b, false), c.expected);
    // The last argument must not change the answer in these cases.
    EXPECT_EQ(sdk::World::BoxesIntersect(a, b, true), c.expected);
}

// Along x, a reaches 1 and b reaches 1 unturned or √2 = 1.414 at 45 degrees. Unturned boxes
// therefore meet up to 2.0, where touching counts as meeting; turned ones meet up to 2.414, which
// puts 2.3 inside and 2.5 outside.
INSTANTIATE_TEST_SUITE_P(Cases, SdkBoxBox,
                         ::testing::Values(BoxCase{"Separated", Vec3(2.5f, 0, 0), 0.0f, false},
                                           BoxCase{"Touching", Vec3(2.0f, 0, 0), 0.0f, true},
                                           BoxCase{"Overlapping45", Vec3(2.3f, 0, 0), 0.785398f, true},
                                           BoxCase{"Apart45", Vec3(2.5f, 0, 0), 0.785398f, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SdkWorldTest, LibraryMemoryReturnsWhenTheSceneIsReleased)
{
    CountingAllocator allocator;
    sdk::World* world = sdk::World::Create(sdk::SDK_VERSION, &allocator, nullptr);
    ASSERT_NE(world, nullptr);
    EXPECT_EQ(sdk::World::Create(sdk::SDK_VERSION, &allocator, nullptr), nullptr); // one at a time
    // Taken after the world exists, so that the scene's own memory can be told from the world's.
    const size_t start = allocator.bytes;
    sdk::Scene* scene = world->CreateScene(sdk::SceneDesc());
    ASSERT_NE(scene, nullptr);
    sdk::ShapeDesc s;
    s.dimensions = Vec3(0.5f, 0.5f, 0.5f);
    s.flags = 0;
    const sdk::ShapeDesc* list[] = {&s};
    sdk::BodyDesc body;
    sdk::ActorDesc desc;
    desc.body = &body;
    desc.shapes = list;
    desc.shapeCount = 1;
    // The boxes are 1 m high and 1 m apart, so neighbours touch face to face from the start.
    for (int i = 0; i < 10; ++i) {
        desc.globalPose.t = Vec3(0, float(i), 0);
        ASSERT_NE(scene->CreateActor(desc), nullptr);
    }
    for (int i = 0; i < 30; ++i)
        scene->Simulate(1 / 60.0f, 1 / 60.0f, 1);
    // Shows that the scene draws on this allocator; otherwise the equality after its release would
    // prove nothing.
    EXPECT_GT(allocator.bytes, start);
    // The actors are not released first: the scene has to free them along with itself.
    world->ReleaseScene(*scene);
    EXPECT_EQ(allocator.bytes, start);
    sdk::World::Release(world);
    EXPECT_EQ(allocator.bytes, 0u);
    // Asked only after the first world is gone, so the refusal comes from the version and not from
    // the rule of one world at a time.
    EXPECT_EQ(sdk::World::Create(1, &allocator, nullptr), nullptr); // another version
}

} // namespace
} // namespace zel::test
