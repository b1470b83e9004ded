// Character controllers of the layer: steps, walls, slopes, landing, the active groups and
// the hit reports of one move.
#include <cmath>
#include <map>
#include <vector>

#include "physics/SdkTestUtil.h"
#include "platform/physics/SdkMeshes.h"

namespace zel::test {
namespace {

struct HitCounter : sdk::IControllerHitReport {
    std::map<sdk::Shape*, int> hits;
    u32 OnShapeHit(const sdk::ControllerShapeHit& hit) override
    {
        ++hits[hit.shape];
        return sdk::CONTROLLER_ACTION_NONE;
    }
    u32 OnControllerHit(const sdk::ControllersHit&) override { return sdk::CONTROLLER_ACTION_NONE; }
};

class SdkControllers : public SdkScene {
protected:
    // A capsule of radius 0.3 between centres 1 m apart, standing on y = 0 with its skin.
    sdk::Controller* Capsule(float x, float z, float stepOffset = 0.5f, float y = 0.9f)
    {
        sdk::ControllerDesc d;
        d.type = sdk::CONTROLLER_CAPSULE;
        d.radius = 0.3f;
        d.height = 1.0f;
        d.skinWidth = 0.1f;
        d.stepOffset = stepOffset;
        d.position[0] = x;
        d.position[1] = y;
        d.position[2] = z;
        d.callback = &hits;
        return world->GetControllerManager().CreateController(scene, d);
    }
    // Moves n times by the displacement; the flags of the last move.
    static u32 Walk(sdk::Controller* c, const sdk::Vec3& d, int n, u32 groups = 0xFFFFFFFF)
    {
        u32 flags = 0;
        for (int i = 0; i < n; ++i)
            c->Move(d, groups, 0.001f, flags, 0.8f);
        return flags;
    }
    static sdk::Mat34 TiltZ(float angle, const sdk::Vec3& at)
    {
        sdk::Mat34 p;
        const float c = std::cos(angle), s = std::sin(angle);
        p.M.m[0][0] = c;
        p.M.m[0][1] = -s;
        p.M.m[1][0] = s;
        p.M.m[1][1] = c;
        p.t = at;
        return p;
    }
    // A cooked floor of two triangles, 100 m square round the origin, at the height.
    void FloorAt(float height)
    {
        const sdk::Vec3 points[] = {{-50, height, -50}, {50, height, -50}, {50, height, 50}, {-50, height, 50}};
        const u32 triangles[] = {0, 2, 1, 0, 3, 2};
        std::vector<u8> bytes;
        ASSERT_TRUE(sdk::CookTriangleMesh(points, 4, triangles, 2, nullptr, bytes));
        sdk::TriangleMesh* mesh = sdk::TriangleMesh::Read(bytes.data(), bytes.size(), nullptr);
        ASSERT_NE(mesh, nullptr);
        sdk::ShapeDesc floor;
        floor.type = sdk::SHAPE_MESH;
        floor.triangleMesh = mesh;
        Make(floor, sdk::Mat34(), false);
        mesh->Release(); // the shape keeps its own copy
    }
    HitCounter hits;
};

TEST_F(SdkControllers, StepOffsetDecidesWhichStepIsClimbed)
{
    struct Case {
        float stepHeight;
        bool climbed;
    } cases[] = {{0.4f, true}, {0.6f, false}};
    for (const Case& c : cases) {
        sdk::Actor* floor = Plane();
        sdk::Actor* step = Box(sdk::Vec3(3, c.stepHeight * 0.5f, 0), sdk::Vec3(2, c.stepHeight * 0.5f, 2), false);
        sdk::Controller* ctl = Capsule(0, 0);
        ASSERT_NE(ctl, nullptr);
        const u32 flags = Walk(ctl, sdk::Vec3(0.1f, -0.1f, 0), 30);
        const sdk::Vec3 p = ctl->GetPositionVec();
        if (c.climbed) {
            EXPECT_GT(p.x, 2.5f) << c.stepHeight;
            EXPECT_NEAR(p.y, 0.9f + c.stepHeight, 0.02f) << c.stepHeight;
            EXPECT_TRUE(flags & sdk::CONTROLLER_COLLISION_DOWN);
        } else {
            EXPECT_NEAR(p.x, 1.0f - 0.4f, 0.02f) << c.stepHeight;
            EXPECT_NEAR(p.y, 0.9f, 0.02f) << c.stepHeight;
            EXPECT_TRUE(flags & sdk::CONTROLLER_COLLISION_SIDES);
        }
        world->GetControllerManager().ReleaseController(*ctl);
        scene->ReleaseActor(*step);
        scene->ReleaseActor(*floor);
    }
}

TEST_F(SdkControllers, WallsGiveTheSideFlagAndSlideAtAnAngle)
{
    Plane();
    Box(sdk::Vec3(2, 1, 0), sdk::Vec3(0.5f, 1, 5), false);
    sdk::Controller* ctl = Capsule(0, 0);
    EXPECT_EQ(Walk(ctl, sdk::Vec3(0.2f, -0.1f, 0), 10) & sdk::CONTROLLER_COLLISION_SIDES, u32(sdk::CONTROLLER_COLLISION_SIDES));
    EXPECT_NEAR(ctl->GetPositionVec().x, 1.5f - 0.4f, 0.02f);

    // A wall at 45 degrees turns a straight walk into a slide along it.
    sdk::ShapeDesc wall;
    wall.type = sdk::SHAPE_BOX;
    wall.dimensions = sdk::Vec3(0.5f, 1, 5);
    sdk::Mat34 pose;
    const float c = std::cos(0.785398f), s = std::sin(0.785398f);
    pose.M.m[0][0] = c;
    pose.M.m[0][2] = s;
    pose.M.m[2][0] = -s;
    pose.M.m[2][2] = c;
    pose.t = sdk::Vec3(-3, 1, 10);
    Make(wall, pose, false);
    sdk::Controller* slider = Capsule(-5, 10);
    Walk(slider, sdk::Vec3(0.2f, -0.1f, 0), 20);
    const sdk::Vec3 p = slider->GetPositionVec();
    EXPECT_GT(p.z - 10.0f, 0.5f);
    // Still on its side of the wall's face, the skin kept.
    EXPECT_LT(((p.x + 3.0f) - (p.z - 10.0f)) * 0.7071f, -0.5f - 0.4f + 0.01f);
}

TEST_F(SdkControllers, SlopesSteeperThanTheLimitAreNotClimbed)
{
    struct Case {
        float degrees;
        bool climbed;
    } cases[] = {{50.0f, false}, {30.0f, true}};
    for (const Case& k : cases) {
        sdk::Actor* floor = Plane();
        const float a = k.degrees * 3.14159265f / 180.0f;
        sdk::ShapeDesc ramp;
        ramp.type = sdk::SHAPE_BOX;
        ramp.dimensions = sdk::Vec3(10, 0.5f, 5);
        // A slab tilted about z, rising toward +x from x = 1.
        const sdk::Mat34 pose = TiltZ(a, sdk::Vec3(1 + 10 * std::cos(a) + 0.5f * std::sin(a),
                                                   10 * std::sin(a) - 0.5f * std::cos(a), 0));
        sdk::Actor* slope = Make(ramp, pose, false);
        sdk::Controller* ctl = Capsule(0, 0);
        Walk(ctl, sdk::Vec3(0.1f, -0.2f, 0), 40);
        const float y = ctl->GetPositionVec().y;
        if (k.climbed)
            EXPECT_GT(y, 1.5f) << k.degrees;
        else
            EXPECT_LT(y, 0.9f + 0.3f) << k.degrees;
        world->GetControllerManager().ReleaseController(*ctl);
        scene->ReleaseActor(*slope);
        scene->ReleaseActor(*floor);
    }
}

TEST_F(SdkControllers, LandingAndZeroMoves)
{
    Plane();
    sdk::Controller* ctl = Capsule(0, 0, 0.5f, 3.0f);
    u32 flags = 0xFF;
    ctl->Move(sdk::Vec3(0, -0.5f, 0), 0xFFFFFFFF, 0.001f, flags, 0.8f);
    EXPECT_EQ(flags, 0u);
    EXPECT_NEAR(ctl->GetPositionVec().y, 2.5f, 1e-4f);
    EXPECT_EQ(Walk(ctl, sdk::Vec3(0, -0.5f, 0), 6), u32(sdk::CONTROLLER_COLLISION_DOWN));
    EXPECT_NEAR(ctl->GetPositionVec().y, 0.9f, 0.01f);
    ctl->Move(sdk::Vec3(), 0xFFFFFFFF, 0.001f, flags, 0.8f);
    EXPECT_EQ(flags, 0u);
    // The actor follows in the next step.
    Run(1.0f / 60.0f);
    EXPECT_NEAR(ctl->GetActor()->GetGlobalPose().t.y, 0.9f, 0.01f);
}

// A controller that stays where it is, standing or walking into a wall or a corner, must
// keep the very same position move after move: its step up and back down comes back a float
// step off either way, which would move its bounds, and mark its place changed, every frame.
TEST_F(SdkControllers, ASettledControllerKeepsItsPositionBitsAndItsPlaceUnchanged)
{
    struct Case {
        const char* what;
        sdk::ControllerShapeType type;
        float floor;       // the height of a cooked floor; NAN for the plane y = 0
        float x, z;        // where it stands
        sdk::Vec3 walk;    // its move each frame, gravity's fall included
        bool wallX, wallZ; // walls 1 m ahead along +x, +z
    } cases[] = {
        {"standing on the plane", sdk::CONTROLLER_CAPSULE, NAN, -6.65f, -4.31f, sdk::Vec3(0, -0.00136f, 0), false,
         false},
        {"standing on a floor", sdk::CONTROLLER_CAPSULE, 0.131f, -6.65f, -4.31f, sdk::Vec3(0, -0.00136f, 0), false,
         false},
        {"into a wall", sdk::CONTROLLER_CAPSULE, 0.131f, -8.69029999f, -5.66289997f,
         sdk::Vec3(0.0395f, -0.00136f, 0), true, false},
        {"into a corner", sdk::CONTROLLER_CAPSULE, 0.131f, -9.5128994f, -7.07469988f,
         sdk::Vec3(0.0395f, -0.00136f, 0.0734f), true, true},
        {"into a corner, on the plane", sdk::CONTROLLER_CAPSULE, NAN, 37.3f, 81.9f, sdk::Vec3(0.05f, -0.00136f, 0.06f),
         true, true},
        {"a box into a corner", sdk::CONTROLLER_BOX, 0.131f, -9.5128994f, -7.07469988f,
         sdk::Vec3(0.0395f, -0.00136f, 0.0734f), true, true},
    };
    for (const Case& k : cases) {
        TearDown();
        SetUp();
        const float ground = std::isnan(k.floor) ? 0.0f : k.floor;
        if (std::isnan(k.floor))
            Plane();
        else
            FloorAt(k.floor);
        // Each wall's face 1 m ahead of the controller, across its way.
        if (k.wallX)
            Box(sdk::Vec3(k.x + 1.5f, ground + 1, k.z), sdk::Vec3(0.5f, 1, 3), false);
        if (k.wallZ)
            Box(sdk::Vec3(k.x, ground + 1, k.z + 1.5f), sdk::Vec3(3, 1, 0.5f), false);
        sdk::ControllerDesc d;
        d.type = k.type;
        d.radius = 0.3f;
        d.height = 1.0f;
        d.extents = sdk::Vec3(0.3f, 0.8f, 0.3f);
        d.skinWidth = 0.1f;
        d.stepOffset = 0.5f;
        d.position[0] = k.x;
        d.position[1] = ground + 0.95f;
        d.position[2] = k.z;
        sdk::Controller* ctl = world->GetControllerManager().CreateController(scene, d);
        ASSERT_NE(ctl, nullptr) << k.what;
        // Down onto the floor and up against the walls.
        for (int i = 0; i < 40; ++i) {
            u32 flags = 0;
            ctl->Move(k.walk, 0xFFFFFFFF, 0.001f, flags, 0.8f);
            Run(1.0f / 60.0f);
        }
        double settled[3];
        ctl->GetPosition(settled);
        const sdk::Vec3 at = ctl->GetPositionVec();
        const u64 stamp = scene->GetChangeStamp();
        for (int i = 0; i < 30; ++i) {
            u32 flags = 0;
            ctl->Move(k.walk, 0xFFFFFFFF, 0.001f, flags, 0.8f);
            EXPECT_TRUE(flags & sdk::CONTROLLER_COLLISION_DOWN) << k.what << ", move " << i;
            EXPECT_EQ(bool(flags & sdk::CONTROLLER_COLLISION_SIDES), k.wallX || k.wallZ) << k.what << ", move " << i;
            double p[3];
            ctl->GetPosition(p);
            const bool kept = p[0] == settled[0] && p[1] == settled[1] && p[2] == settled[2];
            EXPECT_TRUE(kept) << k.what << ", move " << i << ": (" << p[0] << ", " << p[1] << ", " << p[2]
                              << ") after (" << settled[0] << ", " << settled[1] << ", " << settled[2] << ")";
            if (!kept)
                break;
            Run(1.0f / 60.0f);
        }
        EXPECT_FALSE(scene->ChangedSince(stamp, at - sdk::Vec3(2, 2, 2), at + sdk::Vec3(2, 2, 2), ~0u)) << k.what;
        // Still where the walls let it be: its skin off each face, on the floor (both shapes
        // reach 0.4 m sideways and 0.9 m down, skin included).
        if (k.wallX)
            EXPECT_NEAR(at.x, k.x + 1.0f - 0.4f, 0.02f) << k.what;
        if (k.wallZ)
            EXPECT_NEAR(at.z, k.z + 1.0f - 0.4f, 0.02f) << k.what;
        EXPECT_NEAR(at.y, ground + 0.9f, 0.01f) << k.what;
    }
}

// Only a move held back by what it touches is taken for rounding: a short one through free
// space goes its way.
TEST_F(SdkControllers, AShortMoveThroughFreeSpaceIsTaken)
{
    Plane();
    sdk::Controller* ctl = Capsule(0, 0, 0.5f, 3.0f);
    u32 flags = 0xFF;
    ctl->Move(sdk::Vec3(0, -4e-6f, 0), 0xFFFFFFFF, 0.001f, flags, 0.8f);
    EXPECT_EQ(flags, 0u);
    double p[3];
    ctl->GetPosition(p);
    EXPECT_LT(p[1], 3.0);
    EXPECT_NEAR(p[1], 3.0 - 4e-6, 1e-6);
}

TEST_F(SdkControllers, OnlyTheActiveGroupsStopAMove)
{
    Plane();
    Box(sdk::Vec3(2, 1, 0), sdk::Vec3(0.5f, 1, 2), false, 3);
    Box(sdk::Vec3(6, 1, 0), sdk::Vec3(0.5f, 1, 2), false, 13);
    sdk::Controller* ctl = Capsule(0, 0);
    Walk(ctl, sdk::Vec3(0.2f, -0.1f, 0), 40, 0x12003);
    EXPECT_NEAR(ctl->GetPositionVec().x, 5.5f - 0.4f, 0.02f);
}

TEST_F(SdkControllers, ACrateTouchedTwiceInOneMoveIsReportedOnce)
{
    Plane();
    // An acute corner between a crate (x > 1) and a wall whose face runs through (1, 1)
    // with normal (0.6, -0.8): a move into it slides crate, wall, crate.
    sdk::Actor* crate = Box(sdk::Vec3(2, 1, 0), sdk::Vec3(1, 1, 3), false);
    sdk::ShapeDesc wall;
    wall.type = sdk::SHAPE_BOX;
    wall.dimensions = sdk::Vec3(0.5f, 1, 5);
    sdk::Mat34 pose;
    pose.M.m[0][0] = -0.6f;
    pose.M.m[0][2] = -0.8f;
    pose.M.m[2][0] = 0.8f;
    pose.M.m[2][2] = -0.6f;
    pose.t = sdk::Vec3(0.7f, 1, 1.4f);
    sdk::Actor* side = Make(wall, pose, false);
    sdk::Controller* ctl = Capsule(0.2f, -0.5f, 0.0f);
    u32 flags = 0;
    ctl->Move(sdk::Vec3(2, 0, 2), 0xFFFFFFFF, 0.001f, flags, 0.8f);
    EXPECT_TRUE(flags & sdk::CONTROLLER_COLLISION_SIDES);
    EXPECT_EQ(hits.hits[crate->GetShapes()[0]], 1);
    EXPECT_EQ(hits.hits[side->GetShapes()[0]], 1);
}

TEST_F(SdkControllers, RefusedDescriptionsAndRelease)
{
    sdk::ControllerDesc d;
    d.type = sdk::ControllerShapeType(2);
    EXPECT_EQ(world->GetControllerManager().CreateController(scene, d), nullptr);
    d.type = sdk::CONTROLLER_CAPSULE; // radius 0
    EXPECT_EQ(world->GetControllerManager().CreateController(scene, d), nullptr);
    d.type = sdk::CONTROLLER_BOX;
    d.upDirection = 2;
    EXPECT_EQ(world->GetControllerManager().CreateController(scene, d), nullptr);
    d.upDirection = 1;
    const u32 actors = scene->GetActorCount();
    sdk::Controller* box = world->GetControllerManager().CreateController(scene, d);
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->GetActor()->IsKinematic());
    EXPECT_EQ(scene->GetActorCount(), actors + 1);
    world->GetControllerManager().ReleaseController(*box);
    EXPECT_EQ(scene->GetActorCount(), actors);
    // Left over at the scene's release: released with it.
    Capsule(0, 0);
}

} // namespace
} // namespace zel::test
