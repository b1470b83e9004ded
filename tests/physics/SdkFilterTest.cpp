// The layer's filters: the collision group table, per-part groups, actor flags, ignored
// pairs and material combining.
#include <cmath>
#include <vector>

#include <ostream>

#include "physics/PhysicsTestUtil.h"
#include "physics/SdkTestUtil.h"

namespace zel::test {
namespace {

using sdk::Vec3;

// Checks which pairs the scene lets collide and how two materials' friction combines. Most tests
// drop a box of half size 0.5 over ground whose top is at y = 0 and read its height afterwards:
// about 0.5 means it was held, below -1 that it fell through. The group tests share this fixture,
// which puts the level's collision table on the scene once the base set-up has run; the others
// work on the plain scene and set a pair flag, an actor flag or a material themselves.
class SdkLevelScene : public SdkScene {
protected:
    void SetUp() override
    {
        SdkScene::SetUp();
        SetLevelCollisionTable(*scene);
    }
};

struct GroupCase {
    const char* name;
    // GoogleTest finds this by argument lookup and prints the case's name in messages instead of
    // the struct's raw bytes.
    friend void PrintTo(const GroupCase& c, std::ostream* os) { *os << c.name; }
    u16 floor;
    u16 box;
    bool rests;
};

class SdkGroupTable : public SdkLevelScene, public ::testing::WithParamInterface<GroupCase> {};

TEST_P(SdkGroupTable, BoxOnAFloorOfAGroup)
{
    const GroupCase& c = GetParam();
    Box(Vec3(0, -0.5f, 0), Vec3(10, 0.5f, 10), false, c.floor);
    sdk::Actor* box = Box(Vec3(0, 1, 0), Vec3(0.5f, 0.5f, 0.5f), true, c.box);
    // The box starts 0.5 m above the floor. With nothing to stop it, one second of fall is about
    // 4.9 m, to y near -3.9, so the two outcomes are far apart.
    Run(1.0f);
    if (c.rests)
        EXPECT_NEAR(box->GetGlobalPose().t.y, 0.5f, 0.02f);
    else
        EXPECT_LT(box->GetGlobalPose().t.y, -1.0f);
}

// Groups 18 and 1 each appear in a row that hits and one that misses, so a group that always or
// never collides would fail.
INSTANTIATE_TEST_SUITE_P(LevelRows, SdkGroupTable,
                         ::testing::Values(GroupCase{"Group4OnGroup1", 1, 4, true},
                                           GroupCase{"Group14FallsThrough", 1, 14, false},
                                           GroupCase{"Group18HitsGroup19", 19, 18, true},
                                           GroupCase{"Group18MissesGroup1", 1, 18, false},
                                           GroupCase{"Group17OnGroup1", 1, 17, true},
                                           GroupCase{"Group2MissesGroup1", 1, 2, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SdkLevelScene, EachPartOfABodyKeepsItsGroup)
{
    Box(Vec3(0, -0.5f, 0), Vec3(10, 0.5f, 10), false, 1);
    // A part in group 4 low and a part in group 14 one metre below it.
    sdk::ShapeDesc solid, ghost;
    solid.type = ghost.type = sdk::SHAPE_BOX;
    solid.dimensions = ghost.dimensions = Vec3(0.5f, 0.5f, 0.5f);
    solid.group = 4;
    ghost.group = 14;
    // With the solid part resting on the floor the actor is at 0.5 and the ghost part fills y from
    // -1 to 0, inside the floor. Were both parts in group 4 the actor would stop at 1.5; were both
    // in group 14 it would fall through.
    ghost.localPose.t = Vec3(0, -1.0f, 0);
    const sdk::ShapeDesc* list[] = {&solid, &ghost};
    sdk::BodyDesc body;
    sdk::ActorDesc desc;
    desc.body = &body;
    desc.shapes = list;
    desc.shapeCount = 2;
    desc.globalPose.t = Vec3(0, 2, 0);
    sdk::Actor* a = scene->CreateActor(desc);
    ASSERT_NE(a, nullptr);
    Run(1.5f);
    EXPECT_NEAR(a->GetGlobalPose().t.y, 0.5f, 0.02f);
    // Put out of play, the body drops within half a second.
    a->GetShapes()[0]->SetGroup(14);
    // Half a second of fall is about 1.2 m, from 0.5 to about -0.7. Nothing here wakes the body,
    // so the drop has to follow from the group change alone.
    Run(0.5f);
    EXPECT_LT(a->GetGlobalPose().t.y, 0.0f);
}

TEST_F(SdkScene, IgnoredPairFallsThroughUntilRestored)
{
    sdk::Actor* floor = Box(Vec3(0, -0.5f, 0), Vec3(10, 0.5f, 10), false);
    sdk::Actor* first = Box(Vec3(0, 1, 0), Vec3(0.5f, 0.5f, 0.5f), true);
    scene->SetActorPairFlags(*floor, *first, sdk::IGNORE_PAIR);
    // Read with the actors swapped: the flags belong to the pair, whichever actor is named first.
    EXPECT_EQ(scene->GetActorPairFlags(*first, *floor), u32(sdk::IGNORE_PAIR));
    Run(1.0f);
    EXPECT_LT(first->GetGlobalPose().t.y, -1.0f);

    scene->SetActorPairFlags(*floor, *first, 0);
    // A control that never had a pair flag, 6 m from the first box so that the two cannot touch.
    sdk::Actor* second = Box(Vec3(3, 1, 0), Vec3(0.5f, 0.5f, 0.5f), true);
    first->SetGlobalPose(At(-3, 1, 0));
    // Clears the speed gained in the long fall, so the box drops from rest as the second one does.
    first->SetLinearVelocity(Vec3());
    Run(1.0f);
    EXPECT_NEAR(first->GetGlobalPose().t.y, 0.5f, 0.02f);
    EXPECT_NEAR(second->GetGlobalPose().t.y, 0.5f, 0.02f);
}

TEST_F(SdkScene, NoResponseFallsThroughYetReportsOneStart)
{
    sdk::Actor* floor = Box(Vec3(0, -0.5f, 0), Vec3(10, 0.5f, 10), false);
    sdk::Actor* ghost = Box(Vec3(0, 1, 0), Vec3(0.5f, 0.5f, 0.5f), true);
    ghost->RaiseActorFlag(sdk::AF_DISABLE_RESPONSE);
    scene->SetActorGroupPairFlags(0, 0, sdk::NOTIFY_ON_START_TOUCH | sdk::NOTIFY_ON_END_TOUCH);
    Run(1.0f);
    EXPECT_LT(ghost->GetGlobalPose().t.y, -1.0f);
    // The contact is still found, only not acted on; the whole passage through the floor counts as
    // one touch.
    EXPECT_EQ(log.Count(sdk::NOTIFY_ON_START_TOUCH), 1);
    (void)floor;
}

TEST_F(SdkScene, DisabledCollisionCollidesWithNothing)
{
    Plane();
    sdk::Actor* a = Box(Vec3(0, 1, 0), Vec3(0.5f, 0.5f, 0.5f), true);
    a->RaiseActorFlag(sdk::AF_DISABLE_COLLISION);
    Run(1.0f);
    EXPECT_LT(a->GetGlobalPose().t.y, -1.0f);
}

struct CombineCase {
    const char* name;
    friend void PrintTo(const CombineCase& c, std::ostream* os) { *os << c.name; }
    u32 mode;
    // For example, the average is (0.2 + 0.6) / 2 = 0.4 and the product 0.2 x 0.6 = 0.12.
    float expected; // combined friction of 0.2 and 0.6
};

class SdkCombine : public SdkScene, public ::testing::WithParamInterface<CombineCase> {};

TEST_P(SdkCombine, SlidingDecelerationFollowsTheCombinedFriction)
{
    const CombineCase& c = GetParam();
    sdk::MaterialDesc floorMat, boxMat;
    floorMat.dynamicFriction = 0.2f;
    boxMat.dynamicFriction = 0.6f;
    // Only the floor's material is given a mode; the box's keeps its default, and in each case the
    // result follows the floor's.
    floorMat.frictionCombineMode = c.mode;
    const u16 fm = scene->CreateMaterial(floorMat)->GetIndex();
    const u16 bm = scene->CreateMaterial(boxMat)->GetIndex();
    Plane(0, fm);
    sdk::Actor* box = Box(Vec3(0, 0.5f, 0), Vec3(0.5f, 0.5f, 0.5f), true);
    box->GetShapes()[0]->SetMaterial(bm);
    // Lets the box settle on the plane before it is kicked.
    Run(0.25f);
    box->SetLinearVelocity(Vec3(8, 0, 0));
    Run(0.1f, 1 / 240.0f); // past the first bump of the kick
    const float v0 = box->GetLinearVelocity().x;
    Run(0.25f, 1 / 240.0f);
    // Sliding friction slows a body by friction x g whatever its mass: 0.4 gives 3.92 m/s2. The
    // kick of 8 m/s is large enough that even 0.6, at 5.88 m/s2, takes only about 2 m/s over the
    // 0.35 s, so the box is still sliding at the second reading.
    const float decel = (v0 - box->GetLinearVelocity().x) / 0.25f;
    EXPECT_NEAR(decel, c.expected * 9.8f, c.expected * 9.8f * 0.02f);
}

INSTANTIATE_TEST_SUITE_P(Modes, SdkCombine,
                         ::testing::Values(CombineCase{"Average", sdk::COMBINE_AVERAGE, 0.4f},
                                           CombineCase{"Min", sdk::COMBINE_MIN, 0.2f},
                                           CombineCase{"Multiply", sdk::COMBINE_MULTIPLY, 0.12f},
                                           CombineCase{"Max", sdk::COMBINE_MAX, 0.6f}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace zel::test
