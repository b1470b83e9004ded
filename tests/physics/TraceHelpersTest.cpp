// TraceHelpers: nearest hit with filters, visibility through group 1 only, sorted hits,
// and the engine-space box and sphere sweeps.
#include "physics/PhysicsEvents.h"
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

// Every hit a sweep hands on, in order.
struct SweepLog : TraceSweepVisitor {
    struct Hit {
        TraceHitRecord record;
        float fraction;
    };
    void OnHit(const TraceHitRecord& hit, float fraction) override { hits.push_back({hit, fraction}); }
    std::vector<Hit> hits;
};

constexpr u32 ALL = TRACE_SWEEP_STATIC | TRACE_SWEEP_DYNAMIC | TRACE_SWEEP_ALL_HITS;

TEST_F(Traces, SweepsFindTheNearestAcceptedHitInEngineSpace)
{
    // A wall on the engine's -z side: the layer's z is flipped, the answer is not.
    FakeOwner wall;
    Box(Vec3(0, 0, -5), Vec3(2, 2, 0.5f), false, 0, &wall);
    const u32 before = TraceHelpers::Counters().hullTraces;
    TraceResult r;
    TraceHelpers::SweepSphere(Vec3(0, 0, 0), 0.5f, Vec3(0, 0, -10), r, ALL, 0xFFFFFFFF);
    EXPECT_EQ(r.entity, &wall);
    EXPECT_EQ(r.hitCount, 1);
    EXPECT_NEAR(r.fraction, 0.4f, 0.01f);
    EXPECT_NEAR(r.distance, 4.0f, 0.1f);
    EXPECT_NEAR(r.point.z, -4.5f, 0.01f);
    EXPECT_NEAR(r.point.x, 0.0f, 0.01f);
    EXPECT_NEAR(r.normal.z, 1.0f, 0.01f);
    EXPECT_NE(r.actor, nullptr);
    EXPECT_NE(r.shape, nullptr);

    // Along +x: every shape counts with the all-hits flag, the nearest wins; without it
    // only the nearest is weighed.
    TraceHelpers::SweepSphere(Vec3(0, 0, 0), 0.25f, Vec3(10, 0, 0), r, ALL, 0xFFFFFFFF);
    EXPECT_EQ(r.entity, &ignored);
    EXPECT_EQ(r.hitCount, 4);
    EXPECT_NEAR(r.fraction, 0.125f, 0.01f);
    TraceHelpers::SweepSphere(Vec3(0, 0, 0), 0.25f, Vec3(10, 0, 0), r, 3, 0xFFFFFFFF);
    EXPECT_EQ(r.entity, &ignored);
    EXPECT_EQ(r.hitCount, 1);

    // A filter that ignores the nearer box hits the farther.
    const TraceFilterIgnoreEntity skip(&ignored);
    OrientedBox box{Vec3(0, 0, 0), Vec3(0.25f, 0.25f, 0.25f), Quaternion::Identity()};
    TraceHelpers::SweepBox(box, Vec3(10, 0, 0), r, ALL, 0xFFFFFFFF, &skip);
    EXPECT_EQ(r.entity, &pair);
    EXPECT_EQ(r.hitCount, 3);
    EXPECT_NEAR(r.fraction, 0.325f, 0.01f);
    EXPECT_NEAR(r.point.x, 3.5f, 0.01f);

    // A miss: the whole length.
    TraceHelpers::SweepBox(box, Vec3(-10, 0, 0), r, ALL, 0xFFFFFFFF);
    EXPECT_EQ(r.hitCount, 0);
    EXPECT_EQ(r.entity, nullptr);
    EXPECT_FLOAT_EQ(r.fraction, 1.0f);
    EXPECT_FLOAT_EQ(r.distance, 10.0f);
    EXPECT_EQ(TraceHelpers::Counters().hullTraces, before + 5);
}

TEST_F(Traces, EveryAcceptedHitReachesTheCallerAndEqualFractionsKeepTheLater)
{
    SweepLog log;
    const TraceFilterIgnoreEntity skip(&pair);
    EXPECT_EQ(TraceHelpers::SweepSphereHits(Vec3(0, 0, 0), 0.25f, Vec3(10, 0, 0), ALL, 0xFFFFFFFF, &skip, log), 2);
    ASSERT_EQ(log.hits.size(), 2u);
    EXPECT_EQ(log.hits[0].record.entity, &ignored);
    EXPECT_EQ(log.hits[1].record.entity, &third);
    EXPECT_LT(log.hits[0].fraction, log.hits[1].fraction);

    // Starting inside two shapes: both at fraction 0; the nearest answer is the later one.
    FakeOwner a, b;
    Box(Vec3(0, 10, 0), Vec3(0.5f, 0.5f, 0.5f), false, 0, &a);
    Box(Vec3(0.5f, 10, 0), Vec3(0.5f, 0.5f, 0.5f), false, 0, &b);
    SweepLog inside;
    const OrientedBox box{Vec3(0.25f, 10, 0), Vec3(0.1f, 0.1f, 0.1f), Quaternion::Identity()};
    ASSERT_EQ(TraceHelpers::SweepBoxHits(box, Vec3(0, 0, 1), ALL, 0xFFFFFFFF, nullptr, inside), 2);
    EXPECT_EQ(inside.hits[0].fraction, 0.0f);
    EXPECT_EQ(inside.hits[1].fraction, 0.0f);
    TraceResult r;
    TraceHelpers::SweepBox(box, Vec3(0, 0, 1), r, ALL, 0xFFFFFFFF);
    EXPECT_EQ(r.hitCount, 2);
    EXPECT_EQ(r.entity, inside.hits[1].record.entity);
    EXPECT_FLOAT_EQ(r.fraction, 0.0f);
    EXPECT_FLOAT_EQ(r.distance, 0.0f);
}

} // namespace
} // namespace zel::test
