// TraceHelpers: nearest hit with filters, visibility through group 1 only, sorted hits.
#include "physics/PhysicsTestUtil.h"
#include "physics/TraceHelpers.h"
#include "support/TestUtil.h"

namespace zel::test {
namespace {

class Traces : public PhysicsWorldTest {
protected:
    // Along +x: the ignored entity's box at 2, the two-shape entity at 4 and 5 (a group 1
    // box then a group 0 box), a third entity at 8.
    void SetUp() override
    {
        PhysicsWorldTest::SetUp();
        Box(Vec3(2, 0, 0), Vec3(0.5f, 0.5f, 0.5f), false, 0, &ignored);
        twoShapes = Box(Vec3(4, 0, 0), Vec3(0.5f, 0.5f, 0.5f), false, 1, &pair);
        PhysicsActor::AddBoxShape(twoShapes, Vec3(0.5f, 0.5f, 0.5f), Matrix4::Translation(Vec3(1, 0, 0)), 0, 0, 0);
        Box(Vec3(8, 0, 0), Vec3(0.5f, 0.5f, 0.5f), false, 0, &third);
    }
    FakeOwner ignored, pair, third;
    PhysicsActor* twoShapes = nullptr;
};

TEST_F(Traces, NearestHitPastAnIgnoredEntity)
{
    TraceResult r;
    TraceHelpers::TraceLine(Vec3(0, 0, 0), Vec3(10, 0, 0), r, 3, 0xFFFFFFFF);
    EXPECT_EQ(r.entity, &ignored);
    EXPECT_NEAR(r.distance, 1.5f, 1e-4f);
    EXPECT_NEAR(r.normal.x, -1.0f, 1e-4f);
    EXPECT_NE(r.hitCount, 0);

    TraceHelpers::TraceLineIgnoreEntity(Vec3(0, 0, 0), Vec3(10, 0, 0), r, 3, 0xFFFFFFFF, &ignored);
    EXPECT_EQ(r.entity, &pair);
    EXPECT_EQ(r.actor, twoShapes);
    EXPECT_NEAR(r.distance, 3.5f, 1e-4f);

    // Only the ignored entity on the segment: no hit, distance length + 1.
    TraceHelpers::TraceLineIgnoreEntity(Vec3(0, 0, 0), Vec3(3, 0, 0), r, 3, 0xFFFFFFFF, &ignored);
    EXPECT_EQ(r.hitCount, 0);
    EXPECT_EQ(r.entity, nullptr);
    EXPECT_FLOAT_EQ(r.distance, 4.0f);
    // Clear keeps a sweep's fraction.
    r.fraction = 0.25f;
    r.Clear();
    EXPECT_EQ(r.fraction, 0.25f);
}

TEST_F(Traces, ShooterFilterSkipsItsHierarchyAndHiddenNonWheeled)
{
    FakeOwner child;
    child.parent = &ignored;
    const TraceFilterShooter shooter(&child);
    EXPECT_TRUE(shooter.Ignore(&ignored)); // the shooter's parent vehicle
    EXPECT_TRUE(shooter.Ignore(&child));
    EXPECT_FALSE(shooter.Ignore(&pair));
    pair.hidden = true;
    EXPECT_TRUE(shooter.Ignore(&pair));
    pair.wheeled = true;
    EXPECT_FALSE(shooter.Ignore(&pair));
    const TraceFilterShooter nobody(nullptr);
    EXPECT_FALSE(nobody.Ignore(&third));
}

TEST_F(Traces, VisibilityIsBlockedByGroupOneOnly)
{
    EXPECT_TRUE(TraceHelpers::IsVisible(Vec3(0, 0, 0), Vec3(3, 0, 0)));  // through the group 0 box
    EXPECT_FALSE(TraceHelpers::IsVisible(Vec3(0, 0, 0), Vec3(6, 0, 0))); // the group 1 box at 3.5
    EXPECT_TRUE(TraceHelpers::IsVisible(Vec3(4, 0, 0), Vec3(4.005f, 0, 0))); // too short to test, inside a wall
    // A hit 0.05 past the end does not block.
    EXPECT_TRUE(TraceHelpers::IsVisible(Vec3(0, 0, 0), Vec3(3.45f, 0, 0)));
    pair.aim = Vec3(4, 0, 0);
    third.aim = Vec3(0, 0, -5);
    EXPECT_FALSE(TraceHelpers::IsEntityVisible(Vec3(0, 0, 0), &pair));
    EXPECT_TRUE(TraceHelpers::IsEntityVisible(Vec3(0, 0, 0), &third));
    EXPECT_FALSE(TraceHelpers::IsEntityVisible(Vec3(0, 0, 0), nullptr));
}

TEST_F(Traces, AllSortedKeepsOneRecordPerEntityAndOverflowsAt32)
{
    TraceHitList list;
    TraceHelpers::TraceLineAllSorted(Vec3(10, 0, 0), Vec3(0, 0, 0), nullptr, list);
    ASSERT_EQ(list.count, 3);
    EXPECT_EQ(list.records[0].entity, &third);
    EXPECT_EQ(list.records[1].entity, &pair);
    EXPECT_NEAR(list.records[1].distance, 4.5f, 1e-4f); // the nearer of its two shapes
    EXPECT_EQ(list.records[2].entity, &ignored);

    // 33 entities on another line: one of them is dropped with the overflow error.
    std::vector<FakeOwner> crowd(33);
    for (int i = 0; i < 33; ++i)
        Box(Vec3(0, 5, 2.0f + 2.0f * i), Vec3(0.5f, 0.5f, 0.5f), false, 0, &crowd[size_t(i)]);
    LogCapture log;
    TraceHitList many;
    TraceHelpers::TraceLineAllSorted(Vec3(0, 5, 0), Vec3(0, 5, 80), nullptr, many);
    EXPECT_EQ(many.count, 32);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "'TraceLineAllFilter' overflow"));
    int listed = 0;
    for (const FakeOwner& o : crowd)
        for (int i = 0; i < many.count; ++i)
            listed += many.records[i].entity == &o ? 1 : 0;
    EXPECT_EQ(listed, 32);
    for (int i = 1; i < many.count; ++i)
        EXPECT_LE(many.records[i - 1].distance, many.records[i].distance);
}

} // namespace
} // namespace zel::test
