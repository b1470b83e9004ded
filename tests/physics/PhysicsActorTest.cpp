// PhysicsActor: state-dependent operations, shape group and flag operations, shape adding,
// the shape ray and actor creation limits.
#include <cfloat>

#include "physics/PhysicsTestUtil.h"

namespace zel::test {
namespace {

// The dimensions are half extents, so the box reaches 0.25 to each side of its centre; x moves it
// along the actor's local x axis.
sdk::ShapeDesc BoxDesc(u16 group, float x = 0.0f)
{
    sdk::ShapeDesc s;
    s.type = sdk::SHAPE_BOX;
    s.dimensions = sdk::Vec3(0.25f, 0.25f, 0.25f);
    s.group = group;
    s.localPose.t = sdk::Vec3(x, 0, 0);
    return s;
}

// Lists the groups in shape index order, so the tests can compare them position by position with
// the descriptions they passed in.
std::vector<int> Groups(const PhysicsActor* w)
{
    std::vector<int> out;
    for (u32 i = 0; i < w->actor->GetShapeCount(); ++i)
        out.push_back(w->actor->GetShapes()[i]->GetGroup());
    return out;
}

// Pins the limit from both sides with one list: a count of 33 is refused with null, 32 succeeds
// and keeps each shape.
TEST_F(PhysicsWorldTest, ActorCreationTakesAtMost32Shapes)
{
    std::vector<sdk::ShapeDesc> descs;
    for (int i = 0; i < 33; ++i)
        descs.push_back(BoxDesc(0, float(i)));
    // The pointers are taken only after descs is complete, since a growing vector moves its
    // elements and would leave them dangling.
    std::vector<const sdk::ShapeDesc*> list;
    for (auto& d : descs)
        list.push_back(&d);
    sdk::ActorDesc a;
    EXPECT_EQ(PhysicsWorld::CreateActorWithShapes(a, list.data(), 33), nullptr);
    sdk::Actor* actor = PhysicsWorld::CreateActorWithShapes(a, list.data(), 32);
    ASSERT_NE(actor, nullptr);
    EXPECT_EQ(actor->GetShapeCount(), 32u);
}

// The three operations build on each other, starting from groups 0, 2 and 3, so their order
// matters to the expected values.
TEST_F(PhysicsWorldTest, GroupOperations)
{
    sdk::ShapeDesc a = BoxDesc(0), b = BoxDesc(2, 1), c = BoxDesc(3, 2);
    const sdk::ShapeDesc* list[] = {&a, &b, &c};
    sdk::ActorDesc d;
    PhysicsActor* w = PhysicsActor::Create();
    PhysicsActor::Bind(w, PhysicsWorld::CreateActorWithShapes(d, list, 3));
    wrappers.push_back(w);
    // Changes groups 0 and 3 to 5 but leaves the shape in group 2 alone.
    PhysicsActor::SetShapesGroupKeepGroup2(w, 5);
    EXPECT_EQ(Groups(w), (std::vector<int>{5, 2, 5}));
    // Only shapes that are in group 5 now move to 10, so the middle one stays at 2 again.
    PhysicsActor::ReplaceShapesGroup(w, 5, 10);
    EXPECT_EQ(Groups(w), (std::vector<int>{10, 2, 10}));
    // Has no exception for group 2: the middle shape changes as well.
    PhysicsActor::SetShapesGroup(w, 14);
    EXPECT_EQ(Groups(w), (std::vector<int>{14, 14, 14}));

    PhysicsActor::SetTriggerFlags(w, 0);
    for (u32 i = 0; i < 3; ++i)
        EXPECT_FALSE(w->actor->GetShapes()[i]->IsTrigger());
    // The mask leaves only the trigger bits for comparison, so other shape flags cannot disturb
    // the result.
    PhysicsActor::SetTriggerFlags(w, 0x6);
    for (u32 i = 0; i < 3; ++i)
        EXPECT_EQ(w->actor->GetShapes()[i]->GetFlags() & sdk::SF_TRIGGER_ENABLE, 0x6u);
}

// Takes a static box and then a dynamic one through its states; the later checks depend on the
// state that the earlier calls left behind.
TEST_F(PhysicsWorldTest, StateDecidesWhatAnActorTakes)
{
    PhysicsActor* wall = Box(Vec3(0, 0, 0), Vec3(1, 1, 1), false);
    EXPECT_EQ(wall->GetMass(), FLT_MAX);
    EXPECT_TRUE(wall->IsStaticOrKinematic());
    // A static actor ignores the velocity without failing, and reading it back gives zero.
    wall->SetLinearVelocity(Vec3(1, 0, 0));
    EXPECT_EQ(wall->GetLinearVelocity().x, 0.0f);
    Matrix4 identity;
    EXPECT_EQ(wall->GetMassLocalPose(), identity);

    PhysicsActor* body = Box(Vec3(5, 10, 0), Vec3(0.5f, 0.5f, 0.5f), true);
    EXPECT_NEAR(body->GetMass(), 1.0f, 1e-5f);
    body->SetMass(4.0f);
    EXPECT_NEAR(body->GetMass(), 4.0f, 1e-4f);
    // The velocity changes at once, with no Update between: 8 divided by the mass of 4 gives 2.
    // That is why the mass is set first.
    body->AddForce(Vec3(0, 0, 8), 1);
    EXPECT_NEAR(body->GetLinearVelocity().z, 2.0f, 1e-5f); // engine z crosses mirrored and back

    // Kinematic: no forces; frozen flags cleared only when it becomes kinematic.
    body->actor->RaiseBodyFlag(sdk::BF_FROZEN_ROT_X);
    // The switch from dynamic to kinematic clears the frozen flags. The second call below finds
    // the body kinematic already, so a flag raised in between survives.
    body->SetKinematic(true);
    EXPECT_EQ(body->actor->GetBodyFlags() & sdk::BF_FROZEN, 0u);
    body->actor->RaiseBodyFlag(sdk::BF_FROZEN_ROT_X);
    body->SetKinematic(true);
    EXPECT_EQ(body->actor->GetBodyFlags() & sdk::BF_FROZEN, u32(sdk::BF_FROZEN_ROT_X));
    body->AddForce(Vec3(100, 0, 0), 1);
    EXPECT_EQ(body->GetLinearVelocity().x, 0.0f);
    // MoveKinematic on a body that is not kinematic does nothing.
    body->SetKinematic(false);
    // The body was created at x = 5, so staying below 10 after an update shows that the target at
    // 50 was ignored.
    body->MoveKinematic(Matrix4::Translation(Vec3(50, 50, 50)));
    PhysicsWorld::Update(1.0f / 60.0f);
    EXPECT_LT(body->pose.GetTranslation().x, 10.0f);
    // Teleport refreshes the cached pose at once.
    body->Teleport(Matrix4::Translation(Vec3(1, 2, 3)));
    // Read without an Update in between, so the cached pose must come from Teleport itself. The
    // engine's own pose holds z mirrored, hence -3 for 3.
    EXPECT_EQ(body->pose.GetTranslation(), Vec3(1, 2, 3));
    EXPECT_NEAR(body->actor->GetGlobalPose().t.z, -3.0f, 1e-6f);
}

// A kinematic body reports the velocities it is given (a loaded save's last move) until the
// next update, which gives those of the move it makes, or none; a free body takes none.
TEST_F(PhysicsWorldTest, AKinematicBodyReportsItsGivenVelocityUntilItMovesAgain)
{
    PhysicsActor* mover = Box(Vec3(0, 5, 0), Vec3(0.5f, 0.5f, 0.5f), true);
    mover->SetKinematic(true);
    // No Update has run yet, so the getters must return these values as given and not the result
    // of a move.
    mover->SetKinematicVelocity(Vec3(1, 2, 3), Vec3(0, 0.5f, 0));
    EXPECT_NEAR((mover->GetLinearVelocity() - Vec3(1, 2, 3)).Length(), 0.0f, 1e-6f);
    EXPECT_NEAR((mover->GetAngularVelocity() - Vec3(0, 0.5f, 0)).Length(), 0.0f, 1e-6f);
    // The body moves 0.5 along x in a step of 1/60 second, which gives 0.5 * 60 = 30. The velocity
    // set by hand is replaced.
    mover->MoveKinematic(Matrix4::Translation(Vec3(0.5f, 5, 0)));
    PhysicsWorld::Update(1.0f / 60.0f);
    EXPECT_NEAR((mover->GetLinearVelocity() - Vec3(30, 0, 0)).Length(), 0.0f, 0.05f) << "the move's";
    // A second update without a new target brings the velocity back to zero, so the 30 of the last
    // move does not linger.
    PhysicsWorld::Update(1.0f / 60.0f);
    EXPECT_NEAR(mover->GetLinearVelocity().Length(), 0.0f, 1e-4f) << "no move, no velocity";

    // This body stays dynamic, so the given velocity is not taken and x reads zero.
    PhysicsActor* free = Box(Vec3(5, 5, 0), Vec3(0.5f, 0.5f, 0.5f), true);
    free->SetKinematicVelocity(Vec3(7, 0, 0), Vec3());
    EXPECT_EQ(free->GetLinearVelocity().x, 0.0f);
}

// Casts along engine z at a box 5 away, with a second box on the same actor that the ray misses.
TEST_F(PhysicsWorldTest, ShapeRayKeepsTheNearestHitOfTheActor)
{
    sdk::ShapeDesc a = BoxDesc(0, 0), b = BoxDesc(0, 0);
    a.localPose.t = sdk::Vec3(0, 0, -5); // engine z = 5: on the ray
    b.localPose.t = sdk::Vec3(0, 3, 0);  // above the ray
    const sdk::ShapeDesc* list[] = {&a, &b};
    sdk::ActorDesc d;
    PhysicsActor* w = PhysicsActor::Create();
    PhysicsActor::Bind(w, PhysicsWorld::CreateActorWithShapes(d, list, 2));
    wrappers.push_back(w);
    float distance = -1.0f;
    ASSERT_TRUE(PhysicsActor::RaycastShapes(w, Vec3(0, 0, 0), Vec3(0, 0, 1), distance));
    // The box is centred at 5 with a half extent of 0.25, so the ray meets its near face at 5 -
    // 0.25 = 4.75.
    EXPECT_NEAR(distance, 4.75f, 1e-4f);
    // Reset to a value that no hit would give, so the last check proves that a miss leaves the
    // output untouched.
    distance = -1.0f;
    EXPECT_FALSE(PhysicsActor::RaycastShapes(w, Vec3(0, 0, 0), Vec3(1, 0, 0), distance));
    EXPECT_EQ(distance, -1.0f);
}

// Adds two spheres and a box to an actor that already has a box, so the iterator has shapes of
// another type to skip.
TEST_F(PhysicsWorldTest, AddedShapesAndTheirIterator)
{
    PhysicsActor* w = Box(Vec3(0, 0, 0), Vec3(1, 1, 1), false);
    sdk::Shape* trigger = PhysicsActor::AddTriggerSphere(w, 2.0f);
    ASSERT_NE(trigger, nullptr);
    // Of the trigger bits, only the one for entering is set.
    EXPECT_EQ(trigger->GetFlags() & sdk::SF_TRIGGER_ENABLE, u32(sdk::SF_TRIGGER_ON_ENTER));
    EXPECT_STREQ(trigger->GetName(), "SHAPE");
    sdk::Shape* sphere = PhysicsActor::AddSphereShape(w, 0.5f, Matrix4::Translation(Vec3(0, 0, 2)), 0, 4, 0);
    ASSERT_NE(sphere, nullptr);
    // Positions cross into the engine with z mirrored, so 2 is stored as -2.
    EXPECT_EQ(sphere->GetLocalPose().t.z, -2.0f);
    sdk::Shape* box = PhysicsActor::AddBoxShape(w, Vec3(1, 2, 3), Matrix4(), 0, 5, 0);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetDimensions().z, 3.0f); // sizes are not mirrored

    ShapeIterator it(*w->actor);
    // Spheres come back in the order they were added, the trigger included. NextOfType goes on
    // from the last match and returns null after the final one; a search for a type the actor
    // lacks gives null at once.
    EXPECT_EQ(it.FirstOfType(sdk::SHAPE_SPHERE), trigger);
    EXPECT_EQ(it.NextOfType(sdk::SHAPE_SPHERE), sphere);
    EXPECT_EQ(it.NextOfType(sdk::SHAPE_SPHERE), nullptr);
    EXPECT_EQ(it.FirstWheel(), nullptr);
}

} // namespace
} // namespace zel::test
