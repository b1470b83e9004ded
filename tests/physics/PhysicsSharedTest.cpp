// Overlap queries: actors of the shapes in a volume, once each when asked.
#include "physics/PhysicsShared.h"
#include "physics/PhysicsTestUtil.h"

namespace zel::test {
namespace {

// Boxes at x = 0, 0.5 and 1.0 all lie within 2 of the query centre, so the count depends only on
// the group mask, the static or dynamic choice and whether repeats are dropped.
TEST_F(PhysicsWorldTest, ThreeShapeBodyIsListedPerShapeOrOnce)
{
    sdk::ShapeDesc s[3];
    const sdk::ShapeDesc* list[3];
    for (int i = 0; i < 3; ++i) {
        s[i].type = sdk::SHAPE_BOX;
        s[i].dimensions = sdk::Vec3(0.2f, 0.2f, 0.2f);
        s[i].group = 4;
        s[i].localPose.t = sdk::Vec3(0.5f * float(i), 0, 0);
        list[i] = &s[i];
    }
    // No body is set, so the actor is static; the final query, for dynamic shapes alone, relies on
    // that.
    sdk::ActorDesc d;
    sdk::Actor* body = PhysicsWorld::CreateActorWithShapes(d, list, 3);
    ASSERT_NE(body, nullptr);
    OverlapResult r;
    PhysicsShared::OverlapSphere(Vec3(0.5f, 0, 0), 2.0f, 3, 1u << 4, false, r);
    ASSERT_EQ(r.count, 3);
    EXPECT_EQ(r.actors[0], body);
    EXPECT_EQ(r.actors[2], body);
    // The same result object is passed again: its count must drop from 3 to 1, so a query starts
    // afresh and does not append.
    PhysicsShared::OverlapSphere(Vec3(0.5f, 0, 0), 2.0f, 3, 1u << 4, true, r);
    EXPECT_EQ(r.count, 1);
    EXPECT_EQ(r.cursor, 0);
    PhysicsShared::OverlapSphere(Vec3(0.5f, 0, 0), 2.0f, 3, 1u << 5, false, r);
    EXPECT_EQ(r.count, 0);
    PhysicsShared::OverlapBoxByPose(Vec3(0.5f, 0, 0), Vec3(1, 1, 1), Quaternion::Identity(), 3, ~0u, false, r);
    EXPECT_EQ(r.count, 3);
    OrientedBox box{Vec3(0.5f, 0, 0), Vec3(1, 1, 1), Quaternion::Identity()};
    PhysicsShared::OverlapBox(box, 3, ~0u, true, r);
    EXPECT_EQ(r.count, 1);
    PhysicsShared::OverlapBox(box, 2, ~0u, false, r); // a static body is no dynamic shape
    EXPECT_EQ(r.count, 0);
}

// A trigger shape is an object of its own, met apart from its actor's body; a shape moved
// to another group is found by that group's bit only.
TEST_F(PhysicsWorldTest, OverlapsFollowTriggerObjectsAndRegrouping)
{
    sdk::ShapeDesc solid, trigger;
    solid.dimensions = trigger.dimensions = sdk::Vec3(0.3f, 0.3f, 0.3f);
    solid.group = 4;
    trigger.group = 3;
    trigger.flags = sdk::SF_TRIGGER_ON_ENTER;
    trigger.localPose.t = sdk::Vec3(1.0f, 0, 0);
    const sdk::ShapeDesc* list[] = {&trigger, &solid};
    sdk::BodyDesc body;
    sdk::ActorDesc d;
    d.body = &body;
    d.globalPose.t = sdk::Vec3(0, 5, 0);
    sdk::Actor* both = PhysicsWorld::CreateActorWithShapes(d, list, 2);
    ASSERT_NE(both, nullptr);
    sdk::ActorDesc plain;
    plain.globalPose.t = sdk::Vec3(0, 5, 2);
    sdk::Actor* lone = PhysicsWorld::CreateActor(plain, solid);
    ASSERT_NE(lone, nullptr);
    // The shapes are placed in the layer's space, whose z is the engine's negated, so the centre
    // is converted for the queries. Each shape's centre is about 1.12 away, well inside radius 3.
    const Vec3 centre = PhysicsWorld::FromSdk(sdk::Vec3(0.5f, 5, 1));
    OverlapResult r;
    PhysicsShared::OverlapSphere(centre, 3.0f, 3, ~0u, true, r);
    EXPECT_EQ(r.count, 2);
    PhysicsShared::OverlapSphere(centre, 3.0f, 3, ~0u, false, r);
    EXPECT_EQ(r.count, 3); // one per shape: the trigger, the body's box, the lone box
    PhysicsShared::OverlapSphere(centre, 3.0f, 3, 1u << 3, true, r);
    ASSERT_EQ(r.count, 1);
    EXPECT_EQ(r.actors[0], both);

    // Both solid boxes came from one description in group 4. Moving the lone actor's shape leaves
    // the other in 4, so each bit now finds one actor.
    lone->GetShapes()[0]->SetGroup(6);
    PhysicsShared::OverlapSphere(centre, 3.0f, 3, 1u << 4, true, r);
    ASSERT_EQ(r.count, 1);
    EXPECT_EQ(r.actors[0], both);
    PhysicsShared::OverlapSphere(centre, 3.0f, 3, 1u << 6, true, r);
    ASSERT_EQ(r.count, 1);
    EXPECT_EQ(r.actors[0], lone);
    PhysicsShared::OverlapSphere(centre, 3.0f, 2, ~0u, true, r); // dynamic shapes only
    ASSERT_EQ(r.count, 1);
    EXPECT_EQ(r.actors[0], both);
}

TEST_F(PhysicsWorldTest, OverlapStopsAt128Actors)
{
    // A grid of 15 columns and 10 rows at 0.3 spacing, from (0, 0) to (4.2, 2.7); i = 16 lands at
    // (0.3, 0.3). The sphere covers it all, so the cut to 128 comes from the limit and not from
    // the reach.
    for (int i = 0; i < 150; ++i)
        PhysicsWorld::CreateActor(sdk::ActorDesc(), [&] {
            sdk::ShapeDesc s;
            s.dimensions = sdk::Vec3(0.1f, 0.1f, 0.1f);
            s.localPose.t = sdk::Vec3(float(i % 15) * 0.3f, float(i / 15) * 0.3f, 0);
            return s;
        }());
    OverlapResult r;
    PhysicsShared::OverlapSphere(Vec3(2, 1.5f, 0), 10.0f, 3, ~0u, true, r);
    EXPECT_EQ(r.count, 128);
    // Compares every pair, since a full list could also be made of repeats.
    for (int i = 1; i < r.count; ++i)
        for (int k = 0; k < i; ++k)
            ASSERT_NE(r.actors[i], r.actors[k]);
}

TEST_F(PhysicsWorldTest, BoxesIntersectInEngineSpace)
{
    Quaternion turned = Quaternion::FromAxisAngle(Vec3(0, 1, 0), 0.785398f);
    const OrientedBox a{Vec3(0, 0, 0), Vec3(1, 1, 1), Quaternion::Identity()};
    // Turned by 45 degrees, a half extent of 1 reaches sqrt(2), about 1.414, along z. The boxes
    // therefore part at 2.414: 2.3 overlaps and 2.5 does not.
    EXPECT_TRUE(PhysicsWorld::BoxesIntersect(a, OrientedBox{Vec3(0, 0, 2.3f), Vec3(1, 1, 1), turned}));
    EXPECT_FALSE(PhysicsWorld::BoxesIntersect(a, OrientedBox{Vec3(0, 0, 2.5f), Vec3(1, 1, 1), turned}));
    // Faces that just touch, at 1 + 1 = 2.0, count as intersecting.
    EXPECT_TRUE(PhysicsWorld::BoxesIntersect(a, OrientedBox{Vec3(0, 0, 2.0f), Vec3(1, 1, 1), Quaternion::Identity()}));
}

} // namespace
} // namespace zel::test
