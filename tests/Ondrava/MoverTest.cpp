// The mover on a Bullet floor, with overlap steps and with sweep steps: steps, ledges,
// crates by mass, floors below the target, detours between walls; and the route stack.
#include <cmath>
#include <functional>

#include "game/Ondrava/BaseCharacter.h"
#include "game/Ondrava/Mover.h"
#include "kernel/CVar.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsController.h"
#include "physics/PhysicsWorld.h"
#include "Ondrava/OndravaTestUtil.h"

namespace zel::ai::test {
namespace {

// The parameter picks how the mover steps: true for overlaps, false for sweeps. Each TEST_P below
// runs once with either, and both ways have to give the same expected codes.
class MoverTest : public OndravaTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        OndravaTest::SetUp();
        Floor();
        overlaps = CVar::Find("mover_useOverlaps");
        ASSERT_NE(overlaps, nullptr);
        overlaps->SetInt(GetParam() ? 1 : 0);
    }
    void TearDown() override
    {
        // The variable outlives the test, so it is set back to 1 here; otherwise a sweep run would
        // change the mover for whatever test comes next.
        overlaps->SetInt(1);
        OndravaTest::TearDown();
    }
    // A static box owned by the entity (null: level geometry without an entity).
    PhysicsActor* StaticBox(const Vec3& centre, const Vec3& half, BaseEntity* owner = nullptr)
    {
        PhysicsActor* a = Box(centre, half, false, 1, owner);
        if (owner) {
            owner->m_actor = a; // the entity releases its body
            // Ownership passes from the fixture to the entity. If the fixture kept the body on its
            // list as well, it would be released twice.
            Forget(a);
        }
        return a;
    }
    // The crate is a cube with sides of 0.6, so a centre at y = 0.3 rests on the floor. The owner
    // keeps the body in m_actor and has to live as long as the crate is needed.
    PhysicsActor* Crate(BaseEntity& owner, const Vec3& centre, float mass)
    {
        PhysicsActor* a = Box(centre, Vec3(0.3f, 0.3f, 0.3f), true, 0, &owner);
        a->SetMass(mass);
        owner.m_actor = a;
        Forget(a);
        return a;
    }
    static MoveRequest Request(i32 hull, float massLimit = 50.0f)
    {
        // No walker is named, so no body is left out as the walker's own. The last argument is the
        // same for all these requests; they differ only in hull and mass limit.
        return MoveRequest(nullptr, massLimit, hull, 0x12003);
    }
    CVar* overlaps = nullptr;
};

TEST_P(MoverTest, AStepIsClimbedByTheHullsThatStepThatHigh)
{
    // The entity is declared outside the loop because the table keeps a pointer to it and the
    // result is compared with that pointer.
    BaseEntity wall;
    struct Case {
        const char* what;
        i32 hull;
        BaseEntity* owner;
        i32 code;
    };
    const Case cases[] = {
        {"human, level geometry", HUMAN_HULL, nullptr, MOVE_OK},
        {"tiny, level geometry", TINY_HULL, nullptr, MOVE_BLOCKED_STATIC},
        {"tiny, a box entity", TINY_HULL, &wall, MOVE_BLOCKED_ENTITY},
    };
    for (const Case& c : cases) {
        // The step reaches from z = -2.5 to -1.5 and its top is at y = 0.4, straight across the
        // walk from z = 0 to -4.
        PhysicsActor* step = StaticBox(Vec3(0.0f, 0.2f, -2.0f), Vec3(2.0f, 0.2f, 0.5f), c.owner);
        MoveResult r;
        Mover::TestMove(Vec3(0.0f, 0.0f, 0.0f), Vec3(0.0f, 0.0f, -4.0f), Request(c.hull), r);
        EXPECT_EQ(r.code, c.code) << c.what;
        if (c.code == MOVE_OK) {
            // The distance is measured along the ground: the 0.4 up and down again add nothing to
            // the 4.
            EXPECT_NEAR(r.distance, 4.0f, 1e-3f) << c.what;
            EXPECT_NEAR(r.end.y, 0.0f, 0.06f) << c.what;
        } else {
            // Stopped in front of the step's face at z = -1.5.
            EXPECT_GT(r.end.z, -1.5f) << c.what;
            EXPECT_LT(r.end.z, -0.5f) << c.what;
            // Level geometry has no owner, so the blocking entity is null there; for the box
            // entity it has to be the owner itself.
            EXPECT_EQ(r.entity, c.owner) << c.what;
        }
        if (c.owner) {
            // Each case builds its step in the same place, so the old one must be gone before the
            // next pass. The pointer is cleared so that the entity does not keep a body that no
            // longer exists.
            c.owner->DestroyPhysics();
            c.owner->m_actor = nullptr;
        } else {
            Forget(step);
            PhysicsActor::Release(step);
        }
    }
}

TEST_P(MoverTest, ACharacterInTheWayBlocksWithItsOwnCode)
{
    BaseCharacter* c = BaseCharacter::Cast(container->SpawnEntity("TestCharacter", nullptr));
    ASSERT_NE(c, nullptr);
    // The place is set before CreatePhysics, so that the body is created where the walk will meet
    // it.
    c->SetPositionDirection(Vec3(0.0f, 0.0f, -2.0f), Vec3(0.0f, 0.0f, 1.0f));
    ASSERT_TRUE(c->CreatePhysics());
    MoveResult r;
    Mover::TestMove(Vec3(0.0f, 0.0f, 0.0f), Vec3(0.0f, 0.0f, -4.0f), Request(TINY_HULL), r);
    EXPECT_EQ(r.code, MOVE_BLOCKED_CHARACTER);
    EXPECT_EQ(r.entity, c);
    // The character itself walks through its own body.
    MoveResult own;
    // This walk goes straight through z = -2, where the character stands. Naming it in the request
    // is what leaves its body out.
    Mover::TestMove(Vec3(0.0f, 0.0f, -1.0f), Vec3(0.0f, 0.0f, -3.0f), MoveRequest(c), own);
    EXPECT_EQ(own.code, MOVE_OK);
}

TEST_P(MoverTest, WalkingOffADeepLedgeStopsAtTheLastGround)
{
    StaticBox(Vec3(0.0f, 0.6f, 2.0f), Vec3(2.0f, 0.6f, 2.5f)); // top at 1.2, edge at z = -0.5
    MoveResult r;
    Mover::TestMove(Vec3(0.0f, 1.2f, 2.0f), Vec3(0.0f, 1.2f, -4.0f), Request(HUMAN_HULL), r);
    // The floor lies 1.2 below the edge, too deep for a step of this hull, so the walk ends with
    // its own code instead of a blocked one.
    EXPECT_EQ(r.code, MOVE_NO_GROUND);
    EXPECT_NEAR(r.end.y, 1.2f, 0.06f);
    // The walker must still be on the box, yet no more than 1 away from its edge at z = -0.5.
    EXPECT_GT(r.end.z, -0.5f);
    EXPECT_LT(r.end.z, 0.5f);
    // A drop of one step height is walked down.
    MoveResult low;
    StaticBox(Vec3(10.0f, 0.25f, 2.0f), Vec3(2.0f, 0.25f, 2.5f));
    // The target is given at y = 0, the height of the lower floor, because TestMove also compares
    // the height it ends at with the target's.
    Mover::TestMove(Vec3(10.0f, 0.5f, 2.0f), Vec3(10.0f, 0.0f, -4.0f), Request(HUMAN_HULL), low);
    EXPECT_EQ(low.code, MOVE_OK);
    EXPECT_NEAR(low.end.y, 0.0f, 0.06f);
}

TEST_P(MoverTest, CratesBlockByTheirMassAgainstTheLimit)
{
    BaseEntity light, heavy, fixed;
    // The three obstacles stand 5 apart in lanes of their own, so each walk along its x meets just
    // one of them.
    Crate(light, Vec3(0.0f, 0.3f, -2.0f), 20.0f);
    Crate(heavy, Vec3(5.0f, 0.3f, -2.0f), 300.0f);
    StaticBox(Vec3(10.0f, 0.3f, -2.0f), Vec3(0.3f, 0.3f, 0.3f), &fixed);
    struct Case {
        float x;
        BaseEntity* crate;
        i32 code;
    };
    // With a limit of 50 the crate of 20 gives way and the one of 300 does not. The static box
    // blocks without any mass being set.
    for (const Case& c : {Case{0.0f, &light, MOVE_OK}, Case{5.0f, &heavy, MOVE_BLOCKED_ENTITY},
                          Case{10.0f, &fixed, MOVE_BLOCKED_ENTITY}}) {
        MoveResult r;
        Mover::TestMove(Vec3(c.x, 0.0f, 0.0f), Vec3(c.x, 0.0f, -4.0f), Request(HUMAN_HULL, 50.0f), r);
        EXPECT_EQ(r.code, c.code) << c.x;
        if (c.code != MOVE_OK) {
            EXPECT_EQ(r.entity, c.crate) << c.x;
        }
    }
    // The light crate blocks a walker that may push less.
    MoveResult weak;
    // The same crate of 20 now exceeds the limit of 10, so the outcome depends on the request and
    // not on the crate alone.
    Mover::TestMove(Vec3(0.0f, 0.0f, 0.0f), Vec3(0.0f, 0.0f, -4.0f), Request(HUMAN_HULL, 10.0f), weak);
    EXPECT_EQ(weak.code, MOVE_BLOCKED_ENTITY);
}

TEST_P(MoverTest, TestMoveRefusesAnEndOffTheTargetsFloorAndTinyMovesDoNothing)
{
    MoveResult r;
    // The target hangs 2 above the floor. Move only walks there and reports success; TestMove also
    // checks the height reached and turns the same walk into a blocked one, with no entity to
    // blame.
    Mover::Move(Vec3(0.0f, 0.0f, 0.0f), Vec3(0.0f, 2.0f, -3.0f), Request(HUMAN_HULL), r);
    EXPECT_EQ(r.code, MOVE_OK);
    Mover::TestMove(Vec3(0.0f, 0.0f, 0.0f), Vec3(0.0f, 2.0f, -3.0f), Request(HUMAN_HULL), r);
    EXPECT_EQ(r.code, MOVE_BLOCKED_STATIC);
    EXPECT_EQ(r.entity, nullptr);
    // The move is 0.005 along both axes, about 0.007 in all. It counts as done with distance 0,
    // and the end is the start point, not the target.
    Mover::TestMove(Vec3(1.0f, 0.0f, 1.0f), Vec3(1.005f, 0.0f, 1.005f), Request(HUMAN_HULL), r);
    EXPECT_EQ(r.code, MOVE_OK);
    EXPECT_EQ(r.distance, 0.0f);
    EXPECT_EQ(r.end, Vec3(1.0f, 0.0f, 1.0f));
}

TEST_P(MoverTest, DetoursGoRoundAnObstacleAndFailBetweenWalls)
{
    // A short wall across the way: a side point leads round it.
    StaticBox(Vec3(0.0f, 1.0f, -3.0f), Vec3(0.3f, 1.0f, 0.2f));
    MoveResult blocked;
    const MoveRequest human = Request(HUMAN_HULL);
    Mover::TestMove(Vec3(0.0f, 0.0f, 0.0f), Vec3(0.0f, 0.0f, -6.0f), human, blocked);
    // An assertion and not an expectation, because the detour search below starts from the
    // distance at which this walk was stopped.
    ASSERT_EQ(blocked.code, MOVE_BLOCKED_STATIC);
    Vec3 side;
    ASSERT_TRUE(Mover::FindDetour(Vec3(0.0f, 0.0f, 0.0f), Vec3(0.0f, 0.0f, -6.0f), human, nullptr,
                                  blocked.distance, side));
    // The point may lie on either side, hence the absolute value. The wall is only 0.3 wide to
    // each side, so an offset of 0.4 or more is already past its end.
    EXPECT_GE(std::fabs(side.x), 0.4f - 1e-4f);
    EXPECT_LE(std::fabs(side.x), 1.6f + 1e-4f);
    // The same wall between two side walls: three widening passes find nothing.
    StaticBox(Vec3(20.0f, 1.0f, -3.0f), Vec3(0.6f, 1.0f, 0.2f));
    // The side walls have their inner faces at x = 19.4 and 20.6, which the cross wall fills
    // exactly. They run from z = -7 to 1, beyond both the start and the target, so there is no way
    // round their ends either.
    StaticBox(Vec3(19.2f, 1.0f, -3.0f), Vec3(0.2f, 1.0f, 4.0f));
    StaticBox(Vec3(20.8f, 1.0f, -3.0f), Vec3(0.2f, 1.0f, 4.0f));
    Mover::TestMove(Vec3(20.0f, 0.0f, 0.0f), Vec3(20.0f, 0.0f, -6.0f), human, blocked);
    ASSERT_NE(blocked.code, MOVE_OK);
    EXPECT_FALSE(Mover::FindDetour(Vec3(20.0f, 0.0f, 0.0f), Vec3(20.0f, 0.0f, -6.0f), human, nullptr,
                                   blocked.distance, side));
}

// A walk asked again gives its last result while the scene round it is unchanged (a body
// that moves in the same columns but out of the walk's reach changes nothing), and walks
// again once something it could meet moved, came, went or weighs otherwise there.
TEST_P(MoverTest, AWalkAskedAgainIsReusedOnlyWhileTheSceneRoundItIsUnchanged)
{
    BaseEntity crate, other, far, beyond;
    // At 300 the crate is far above the request's limit of 50, so the first walk is blocked by it.
    PhysicsActor* body = Crate(crate, Vec3(0.0f, 0.3f, -2.0f), 300.0f);
    PhysicsActor* farBody = Crate(far, Vec3(40.0f, 0.3f, -2.0f), 300.0f);
    // Past the end of the walk's segment, off its line.
    PhysicsActor* beyondBody = Crate(beyond, Vec3(1.0f, 0.3f, -5.5f), 300.0f);
    // A body the walk cannot meet: in a collision group its request does not read.
    PhysicsActor* unread = Box(Vec3(0.0f, 3.0f, -6.0f), Vec3(0.3f, 0.3f, 0.3f), true, 18);
    const MoveRequest request = Request(HUMAN_HULL, 50.0f);
    const Vec3 from(0.0f, 0.0f, 0.0f), to(0.0f, 0.0f, -4.0f);
    MoveResult first;
    // This first walk leaves the result that the steps below either reuse or have to replace.
    Mover::TestMove(from, to, request, first);
    ASSERT_EQ(first.code, MOVE_BLOCKED_ENTITY);
    ASSERT_EQ(first.entity, &crate);

    // One change to the scene, whether the next walk may reuse the last result, and the code it
    // has to give. The changes add up: each works on the scene the earlier ones left, so the order
    // of the table matters.
    struct Step {
        const char* what;
        std::function<void()> change;
        bool reused;
        i32 code;
    };
    const Step steps[] = {
        {"nothing changed", [] {}, true, MOVE_BLOCKED_ENTITY},
        {"a body far away moved", [&] { farBody->Teleport(Matrix4::Translation(Vec3(44.0f, 0.3f, -2.0f))); }, true,
         MOVE_BLOCKED_ENTITY},
        {"a body of a group it does not read moved in its way",
         [&] { unread->Teleport(Matrix4::Translation(Vec3(0.0f, 3.0f, -2.0f))); }, true, MOVE_BLOCKED_ENTITY},
        {"a body moved onto the line beyond where the walk stopped at the crate",
         [&] { beyondBody->Teleport(Matrix4::Translation(Vec3(0.0f, 0.3f, -5.5f))); }, true, MOVE_BLOCKED_ENTITY},
        {"the crate moved out of the way",
         [&] { body->Teleport(Matrix4::Translation(Vec3(3.0f, 0.3f, -2.0f))); }, false, MOVE_OK},
        {"asked again", [] {}, true, MOVE_OK},
        {"the crate moved on, beside the walk's reach in the same columns",
         [&] { body->Teleport(Matrix4::Translation(Vec3(3.4f, 0.3f, -2.0f))); }, true, MOVE_OK},
        {"a crate came into the way", [&] { Crate(other, Vec3(0.0f, 0.3f, -3.0f), 300.0f); }, false,
         MOVE_BLOCKED_ENTITY},
        {"the crate went light enough to push", [&] { other.m_actor->SetMass(20.0f); }, false, MOVE_OK},
        {"the crate was removed", [&] {
             // The light crate did not block either, so the code stays the same; only the count of
             // reused moves shows that the walk was done again. The pointer is cleared so that the
             // entity does not release the body twice.
             PhysicsActor::Release(other.m_actor);
             other.m_actor = nullptr;
         }, false, MOVE_OK},
    };
    for (const Step& step : steps) {
        step.change();
        const u32 before = Mover::GetReusedMoves();
        MoveResult r;
        Mover::TestMove(from, to, request, r);
        // The counter runs on through the whole test, so only its growth during this one walk is
        // compared.
        EXPECT_EQ(Mover::GetReusedMoves() - before, step.reused ? 1u : 0u) << step.what;
        EXPECT_EQ(r.code, step.code) << step.what;
        MoveResult walked;
        // Walk goes the whole way itself and serves as the reference. The values are compared
        // exactly, since a reused result must be the very one a new walk would give.
        Mover::Walk(from, to, request, walked);
        EXPECT_EQ(r.code, walked.code) << step.what;
        EXPECT_EQ(r.entity, walked.entity) << step.what;
        EXPECT_EQ(r.distance, walked.distance) << step.what;
        EXPECT_EQ(r.end, walked.end) << step.what;
    }
    // Another request is a walk of its own: a walker that may push the heavy crate.
    const u32 before = Mover::GetReusedMoves();
    // The crate of 300 is back in its first place, where it blocked the limit of 50. With a limit
    // of 500 it is pushed, so a result kept for the weaker request would be wrong here.
    body->Teleport(Matrix4::Translation(Vec3(0.0f, 0.3f, -2.0f)));
    MoveResult strong;
    Mover::TestMove(from, to, Request(HUMAN_HULL, 500.0f), strong);
    EXPECT_EQ(strong.code, MOVE_OK);
    EXPECT_EQ(Mover::GetReusedMoves(), before);
}

// The walker's own body is never met by its walks: its moves leave them reusable, while
// another character's moves in the way do not.
TEST_P(MoverTest, TheWalkersOwnMovesLeaveItsWalksReusable)
{
    BaseCharacter* self = BaseCharacter::Cast(container->SpawnEntity("TestCharacter", nullptr));
    BaseCharacter* other = BaseCharacter::Cast(container->SpawnEntity("TestCharacter", nullptr));
    ASSERT_NE(self, nullptr);
    ASSERT_NE(other, nullptr);
    self->SetPositionDirection(Vec3(0.0f, 0.0f, 0.0f), Vec3(0.0f, 0.0f, -1.0f));
    // The other character waits 6 to the side of the line, where the first walk cannot meet it.
    other->SetPositionDirection(Vec3(6.0f, 0.0f, -2.0f), Vec3(0.0f, 0.0f, 1.0f));
    ASSERT_TRUE(self->CreatePhysics());
    ASSERT_TRUE(other->CreatePhysics());
    // Controllers move their bodies in the next step.
    const auto step = [] { PhysicsWorld::Update(1.0f / 60.0f); };
    // This step brings both bodies to their places before the first walk, so that its result does
    // not rest on a scene still about to change.
    step();
    const MoveRequest request(self);
    const Vec3 from(0.0f, 0.0f, -1.0f), to(0.0f, 0.0f, -5.0f);
    MoveResult first;
    Mover::TestMove(from, to, request, first);
    ASSERT_EQ(first.code, MOVE_OK);

    u32 before = Mover::GetReusedMoves();
    self->GetController()->Move(Vec3(0.3f, 0.0f, -0.5f), ~0u);
    step();
    // Makes sure that the walker's body has really moved; without that, the reuse below would
    // prove nothing.
    ASSERT_GT(std::fabs(self->GetController()->GetPosition().x), 0.2f);
    MoveResult again;
    Mover::TestMove(from, to, request, again);
    EXPECT_EQ(Mover::GetReusedMoves() - before, 1u);
    EXPECT_EQ(again.code, MOVE_OK);

    before = Mover::GetReusedMoves();
    // Moving -6 along x takes the other from (6, 0, -2) to (0, 0, -2), onto the line between z =
    // -1 and -5.
    other->GetController()->Move(Vec3(-6.0f, 0.0f, 0.0f), ~0u);
    step();
    MoveResult blocked, walked;
    Mover::TestMove(from, to, request, blocked);
    Mover::Walk(from, to, request, walked);
    // The count is read after both calls: TestMove had to walk again, and Walk does not add to the
    // count.
    EXPECT_EQ(Mover::GetReusedMoves(), before);
    EXPECT_EQ(blocked.code, MOVE_BLOCKED_CHARACTER);
    EXPECT_EQ(blocked.entity, other);
    EXPECT_EQ(blocked.code, walked.code);
    EXPECT_EQ(blocked.distance, walked.distance);
}

// Runs the whole fixture with both values; the names make a failing run show which way of stepping
// it used.
INSTANTIATE_TEST_SUITE_P(Steps, MoverTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Overlaps" : "Sweeps"; });

TEST(RouteTest, AppendPopAndTheOverflowDropsTheGoalEnd)
{
    Route r;
    // A route is a stack with the goal at the bottom and the next point to reach at the back, so
    // the goal is appended first. With the 31 points of the loop it fills all 32 places.
    r.Append(Vec3(0.0f, 0.0f, 0.0f), -1, 0.0f, ROUTE_GOAL);
    for (int i = 1; i < 32; ++i)
        r.Append(Vec3(float(i), 0.0f, 0.0f), i, float(i), 0);
    ASSERT_EQ(r.count, 32u);
    // The 33rd point pushes out the oldest, so the route keeps the part nearest to the walker and
    // loses its goal end. The nodes left are 1 to 32.
    r.Append(Vec3(32.0f, 0.0f, 0.0f), 32, 32.0f, 0);
    ASSERT_EQ(r.count, 32u);
    EXPECT_EQ(r.points[0].node, 1); // the goal point is gone, the next point stays
    EXPECT_EQ(r.Back().node, 32);
    r.PopBack();
    // The popped node 32 is remembered as the last one. Node 31 is now at the back, and the
    // following point is the one below it, 30.
    EXPECT_EQ(r.lastNode, 32);
    EXPECT_EQ(r.GetFollowing().node, 30);
}

TEST(RouteTest, PointAheadWalksFiveMetresAlongTheStack)
{
    Route r;
    r.Append(Vec3(0.0f, 0.0f, -10.0f), -1, 0.0f, ROUTE_GOAL);
    // The distance is the way left to the goal: 7 from here to z = -10, and 3 more from the next
    // point makes 10.
    r.Append(Vec3(0.0f, 0.0f, -3.0f), 1, 7.0f, 0);
    r.Append(Vec3(3.0f, 0.0f, -3.0f), 2, 10.0f, 0);
    const Vec3 ahead = r.GetPointAhead(Vec3(3.0f, 0.0f, 0.0f));
    // 3 m to (3, -3), 2 more towards (0, -3).
    EXPECT_NEAR(ahead.x, 1.0f, 1e-4f);
    EXPECT_NEAR(ahead.z, -3.0f, 1e-4f);
    Route shortRoute;
    shortRoute.Append(Vec3(0.0f, 0.0f, -2.0f), -1, 0.0f, ROUTE_GOAL);
    // Only 2 are left to the goal, less than the five to look ahead, so the goal itself is
    // returned and nothing beyond it.
    EXPECT_EQ(shortRoute.GetPointAhead(Vec3()), Vec3(0.0f, 0.0f, -2.0f));
}

TEST(RouteTest, AppendRouteSkipsTheSharedJointAndCarriesDistances)
{
    Route goalPiece, middle;
    goalPiece.Append(Vec3(10.0f, 0.0f, 0.0f), -1, 0.0f, ROUTE_GOAL);
    goalPiece.Append(Vec3(6.0f, 0.0f, 0.0f), 4, 4.0f, 0);
    middle.Append(Vec3(6.0f, 0.0f, 0.0f), 4, 0.0f, 0);
    middle.Append(Vec3(6.0f, 0.0f, 3.0f), 7, 3.0f, 0);
    // Both pieces have node 4 at the joint, so it is taken once and 2 + 2 points give 3. The
    // distances of the appended piece start at 0 and are raised by the 4 left from the joint, so
    // node 7 gets 3 + 4 = 7.
    goalPiece.AppendRoute(middle);
    ASSERT_EQ(goalPiece.count, 3u);
    EXPECT_EQ(goalPiece.Back().node, 7);
    EXPECT_NEAR(goalPiece.Back().distance, 7.0f, 1e-5f);
    Route flagged;
    flagged.Append(Vec3(6.0f, 0.0f, 5.0f), -1, 0.0f, ROUTE_GOAL);
    // This piece starts at another place than node 7, so its point is no joint and is added. The
    // gap of 2 counts too: 7 + 2 = 9. The goal flag is dropped, since only the bottom of the stack
    // is the goal.
    goalPiece.AppendRoute(flagged);
    EXPECT_EQ(goalPiece.Back().flags & ROUTE_GOAL, 0u);
    EXPECT_NEAR(goalPiece.Back().distance, 9.0f, 1e-5f);
    i32 last = -1, next = -1;
    // Nothing has been popped yet, so there is no last node to report.
    EXPECT_FALSE(goalPiece.GetLastNodes(last, next));
    goalPiece.PopBack();
    EXPECT_FALSE(goalPiece.GetLastNodes(last, next)); // the popped point had no node
    goalPiece.PopBack();
    // The second pop takes node 7 and leaves node 4 at the back; only now are both ends of the
    // pair real nodes.
    EXPECT_TRUE(goalPiece.GetLastNodes(last, next));
    EXPECT_EQ(last, 7);
    EXPECT_EQ(next, 4);
}

} // namespace
} // namespace zel::ai::test
