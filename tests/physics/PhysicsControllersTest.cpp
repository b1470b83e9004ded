// Character controllers and force fields as the game makes them: engine space, the
// controller-owned actor wrapper, its release and the owner's pose sync; force fields with
// their mirrored descriptions.
#include <cmath>
#include <vector>

#include "physics/PhysicsController.h"
#include "physics/PhysicsForceField.h"
#include "physics/PhysicsShared.h"
#include "physics/PhysicsTestUtil.h"

namespace zel::test {
namespace {

using PhysicsControllers = PhysicsWorldTest;

// A capsule that CreateController accepts; tests change single fields of it to get a refusal.
CharacterControllerParams CapsuleParams(const Vec3& at)
{
    CharacterControllerParams p;
    p.name = "hero";
    p.position = at;
    p.type = 1;
    p.capsuleRadius = 0.3f;
    p.capsuleHeight = 1.0f;
    return p;
}

// Follows a controller from refusal to release. Bad parameters return null and leave no actor in
// the scene; good ones give a controller whose actor wrapper belongs to it and goes away with it.
TEST_F(PhysicsControllers, RefusedTypesAndTheControllerOwnedActor)
{
    CharacterControllerParams bad = CapsuleParams(Vec3(0, 1, 0));
    bad.type = 2;
    const u32 actors = scene->GetActorCount();
    EXPECT_EQ(PhysicsShared::CreateController(bad), nullptr);
    // The type goes back to a valid one, so the zero radius is the only reason left to refuse.
    bad.type = 1;
    bad.capsuleRadius = 0.0f;
    EXPECT_EQ(PhysicsShared::CreateController(bad), nullptr);
    EXPECT_EQ(scene->GetActorCount(), actors);

    PhysicsController* c = PhysicsShared::CreateController(CapsuleParams(Vec3(0, 0.9f, 0)));
    ASSERT_NE(c, nullptr);
    PhysicsActor* a = c->GetActor();
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->flags & PhysicsActor::STATE_CONTROLLER);
    EXPECT_STREQ(a->actor->GetName(), "hero");
    // The game's kinematic controls leave a controller's actor alone.
    a->SetKinematic(false);
    // Asks the layer actor directly, since the point is that the wrapper's SetKinematic never got
    // that far.
    EXPECT_TRUE(a->actor->IsKinematic());
    // A zero displacement touches nothing here and returns no collision flags.
    EXPECT_EQ(c->Move(Vec3(), 0xFFFFFFFF), 0u);

    // Released: the wrapper record goes back to the pool (the next one reuses it) and the
    // layer actor goes with the controller.
    sdk::Actor* layerActor = a->actor;
    PhysicsController::Release(c);
    EXPECT_EQ(scene->GetActorCount(), actors);
    PhysicsActor* reused = PhysicsActor::Create();
    EXPECT_EQ(reused, a);
    // The reused record must not still carry the layer actor of its former life.
    EXPECT_NE(reused->actor, layerActor);
    PhysicsActor::Release(reused);
}

// Twenty moves of 0.2 would reach z 4, but the wall's near face is at 2.5. The -0.1 in y presses
// the capsule on the floor all the while, so the last move reports both SIDES and DOWN.
TEST_F(PhysicsControllers, MovesInEngineSpaceAndSyncsItsOwner)
{
    Box(Vec3(0, -0.5f, 0), Vec3(20, 0.5f, 20), false, 1);
    Box(Vec3(0, 1, 3), Vec3(5, 1, 0.5f), false, 1); // a wall ahead (engine +z)
    PhysicsController* c = PhysicsShared::CreateController(CapsuleParams(Vec3(0, 0.9f, 0)));
    ASSERT_NE(c, nullptr);
    FakeOwner owner;
    c->GetActor()->owner = &owner;
    u32 flags = 0;
    for (int i = 0; i < 20; ++i)
        flags = c->Move(Vec3(0, -0.1f, 0.2f), 0xFFFFFFFF);
    EXPECT_TRUE(flags & sdk::CONTROLLER_COLLISION_SIDES);
    EXPECT_TRUE(flags & sdk::CONTROLLER_COLLISION_DOWN);
    // The centre stops 0.4 short of the wall: the radius of 0.3 and a gap of 0.1.
    EXPECT_NEAR(c->GetPosition().z, 2.5f - 0.4f, 0.02f);
    PhysicsWorld::Update(1.0f / 60.0f);
    // Twenty moves and one update make one sync, so the owner is told per update and not per move.
    EXPECT_EQ(owner.syncs, 1);
    EXPECT_NEAR(c->GetActor()->pose.GetTranslation().z, c->GetPosition().z, 1e-4f);
    PhysicsController::Release(c);
}

// Keeps what it is told of each move.
struct MoveLog : IControllerMoveObserver {
    // A move's inputs together with the flags it returned, which is all a replay needs in order to
    // repeat and check it.
    struct Entry {
        PhysicsController* controller;
        Vec3 displacement;
        u32 groups;
        u32 flags;
    };
    std::vector<Entry> moves;
    void OnMove(PhysicsController& c, const Vec3& d, u32 groups, u32 flags) override
    {
        // The controller is held by address, so an entry's pointer may be followed only until that
        // controller is released; the other fields are copies.
        moves.push_back({&c, d, groups, flags});
    }
};

// The first controller is driven and observed, then a second one repeats the log from the same
// start. Counter and observer belong to the class and not to one controller, so the test zeroes
// the one and takes off the other itself.
TEST_F(PhysicsControllers, MovesAreCountedAndObservedSoTheyCanBeReplayed)
{
    Box(Vec3(0, -0.5f, 0), Vec3(20, 0.5f, 20), false, 1);
    Box(Vec3(0, 1, 3), Vec3(5, 1, 0.5f), false, 1);
    PhysicsController* c = PhysicsShared::CreateController(CapsuleParams(Vec3(0, 0.9f, 0)));
    ASSERT_NE(c, nullptr);
    MoveLog log;
    PhysicsController::MoveCount() = 0;
    PhysicsController::SetMoveObserver(&log);
    std::vector<u32> returned;
    for (int i = 0; i < 20; ++i)
        returned.push_back(c->Move(Vec3(0.01f * float(i), -0.1f, 0.2f), i % 2 ? 0xFFFFFFFFu : 0x3u));
    // The log is a local object; an observer left set would outlive it as a dangling pointer.
    PhysicsController::SetMoveObserver(nullptr);
    c->Move(Vec3(0, 0, -0.1f), 0xFFFFFFFF); // counted, no longer observed
    // Twenty observed moves and the one after the observer was taken off.
    EXPECT_EQ(PhysicsController::MoveCount(), 21u);
    ASSERT_EQ(log.moves.size(), 20u);
    for (size_t i = 0; i < log.moves.size(); ++i) {
        const MoveLog::Entry& m = log.moves[i];
        EXPECT_EQ(m.controller, c);
        EXPECT_EQ(m.flags, returned[i]) << i;
        EXPECT_EQ(m.groups, i % 2 ? 0xFFFFFFFFu : 0x3u);
        EXPECT_FLOAT_EQ(m.displacement.x, 0.01f * float(i));
    }
    // The same moves from the same start end where the observed ones did, against the
    // wall with the same flags.
    const Vec3 end = c->GetPosition();
    // Released before the second one is made, so the replay does not start inside the first
    // capsule.
    PhysicsController::Release(c);
    PhysicsController* again = PhysicsShared::CreateController(CapsuleParams(Vec3(0, 0.9f, 0)));
    ASSERT_NE(again, nullptr);
    for (size_t i = 0; i < log.moves.size(); ++i)
        EXPECT_EQ(again->Move(log.moves[i].displacement, log.moves[i].groups), log.moves[i].flags) << i;
    // The unobserved move is not in the log but did shape the end position, so it is repeated by
    // hand.
    again->Move(Vec3(0, 0, -0.1f), 0xFFFFFFFF);
    EXPECT_NEAR((again->GetPosition() - end).Length(), 0.0f, 1e-5f);
    // A holder without a controller makes no move.
    PhysicsController::MoveCount() = 0;
    PhysicsController empty;
    // The refused move is not counted either, so the counter tells moves that were carried out.
    EXPECT_EQ(empty.Move(Vec3(1, 0, 0), 0xFFFFFFFF), 0u);
    EXPECT_EQ(PhysicsController::MoveCount(), 0u);
    PhysicsController::Release(again);
}

// The contact listener releases the controller while contacts are still being delivered. The
// release must hold off until the delivery is over, then take exactly one actor out of the scene.
TEST_F(PhysicsControllers, ReleasedInsideADeliveryWaitsForItsEnd)
{
    struct Releaser : IContactListener {
        PhysicsController* controller = nullptr;
        void OnPhysicsContact(const ContactPairRecord&, int) override
        {
            PhysicsController::Release(controller);
            // Clearing the pointer also ends the loop below.
            controller = nullptr;
        }
    } releaser;
    PhysicsController* c = PhysicsShared::CreateController(CapsuleParams(Vec3(0, 0.9f, 0)));
    ASSERT_NE(c, nullptr);
    scene->SetActorGroupPairFlags(0, 0, 0x86);
    // The crate's near face is at z 0.25, inside the capsule's radius of 0.3, so the two touch
    // from the start.
    PhysicsActor* crate = Box(Vec3(0, 0.9f, 0.55f), Vec3(0.3f, 0.3f, 0.3f), true);
    // This test has no floor; with gravity on, the crate would drop away from the controller.
    crate->actor->RaiseBodyFlag(sdk::BF_DISABLE_GRAVITY);
    crate->contactListener = &releaser;
    releaser.controller = c;
    const u32 actors = scene->GetActorCount();
    for (int i = 0; i < 30 && releaser.controller; ++i) {
        c->Move(Vec3(0, 0, 0.05f), 0xFFFFFFFF);
        PhysicsWorld::Update(1.0f / 60.0f);
    }
    EXPECT_EQ(releaser.controller, nullptr);
    EXPECT_EQ(scene->GetActorCount(), actors - 1);
    // The world has to step on without the released actor; a leftover reference to it could
    // surface here.
    Run(0.1f);
}

// The first field is checked through its description, the second by what it does to a body.
TEST_F(PhysicsControllers, ForceFieldInEngineSpace)
{
    ForceFieldParams p;
    int owner = 0;
    p.owner = &owner;
    p.constant = Vec3(0, 0, 10);
    p.positionMultiplier.At(0, 2) = 3.0f;
    p.positionMultiplier.At(1, 1) = 0.0f;
    PhysicsForceField* f = PhysicsShared::CreateForceField(p, Matrix4::Translation(Vec3(0, 20, 5)));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->owner, &owner);
    EXPECT_EQ(f->forceField->userData, f);
    // z is mirrored between engine and layer space. This element pairs x with z, so one mirrored
    // axis flips its sign and 3 becomes -3.
    EXPECT_EQ(f->forceField->GetDesc().positionMultiplier.m[0][2], -3.0f);
    EXPECT_FALSE(f->AddSphereShape(0.0f));
    ASSERT_TRUE(f->AddSphereShape(4.0f));
    // p is reused, so the cross term is taken out before the second field is made. The first field
    // reaches 4 around z 5 and stays clear of the body at z 30.
    p.positionMultiplier.At(0, 2) = 0.0f;
    PhysicsForceField* plain = PhysicsShared::CreateForceField(p, Matrix4::Translation(Vec3(0, 20, 30)));
    ASSERT_TRUE(plain->AddSphereShape(4.0f));
    PhysicsActor* body = Box(Vec3(0, 20, 30), Vec3(0.25f, 0.25f, 0.25f), true);
    body->actor->UpdateMassFromShapes(0.0f, 2.0f);
    body->actor->RaiseBodyFlag(sdk::BF_DISABLE_GRAVITY);
    Run(1.0f);
    // A force of 10 on 2 kg gives 5 m/s after one second. The body travels about 2.5 m meanwhile
    // and so stays inside the field's radius of 4. The positive sign shows the constant is in
    // engine space.
    EXPECT_NEAR(body->GetLinearVelocity().z, 5.0f, 0.1f);
    PhysicsForceField::Release(f);
    PhysicsForceField::Release(plain);
    EXPECT_EQ(scene->GetForceFieldCount(), 0u);
}

} // namespace
} // namespace zel::test
