// PhysicsWorld: sub-steps, delivery of the step's events, pose sync, settling, the
// converters, the heaps and the visualisation variables.
#include <cfloat>
#include <cmath>
#include <random>
#include <string>

#include "kernel/CVar.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/Timer.h"
#include <ostream>

#include "physics/PhysicsTestUtil.h"
#include "support/TestUtil.h"

namespace zel::test {
namespace {

// Steps the physics world through whole frames and checks what comes out: sub-step counts, actor
// poses, listener calls, heap use and debug lines. The fixture supplies a live scene and helpers
// that make boxes and run frames; a test attaches listeners or sets console variables, updates the
// world and reads the results back. Console variables and the timer's counter outlive a single
// test, so tests that change them also put them back. An actor that a test releases itself must
// leave the fixture's own list as well.
struct SubStepCase {
    // Becomes part of the generated test's name, so it must be unique and hold only letters and
    // digits.
    const char* name;
    // GoogleTest finds this by argument lookup and prints the name on a failure instead of the
    // struct's raw bytes.
    friend void PrintTo(const SubStepCase& c, std::ostream* os) { *os << c.name; }
    float dt;
    float rate;
    u32 count;
    // Normally dt / count; a raised tiny frame or a capped long one breaks that relation.
    float step;
};

class PhysicsSubSteps : public PhysicsWorldTest, public ::testing::WithParamInterface<SubStepCase> {};

TEST_P(PhysicsSubSteps, UpdateSplitsTheFrameIntoEqualSteps)
{
    const SubStepCase& c = GetParam();
    CVar* rate = CVar::Find("ph_timingStep");
    ASSERT_NE(rate, nullptr);
    rate->SetFloat(c.rate);
    PhysicsWorld::Update(c.dt);
    // Restored before the checks, because the variable is global and other tests expect steps of
    // 1/60 s.
    rate->SetFloat(60.0f);
    EXPECT_EQ(scene->GetLastSubStepCount(), c.count);
    EXPECT_FLOAT_EQ(scene->GetLastStep(), c.step);
}

// 0.0625 s at 60 a second is 3.75 steps, so 4 of 0.015625 s. A whole product is no guarantee of
// that many steps: 0.05 s gives 4 of 0.0125 s, not 3, while 0.25 s gives exactly 15. Tiny frames,
// negative ones too, become one step of 0.0025 s.
INSTANTIATE_TEST_SUITE_P(
    Frames, PhysicsSubSteps,
    ::testing::Values(SubStepCase{"TinyIsRaised", 0.001f, 60.0f, 1, 0.0025f},
                      SubStepCase{"TinyNegativeIsRaised", -0.001f, 60.0f, 1, 0.0025f},
                      SubStepCase{"OneSixtieth", 1.0f / 60.0f, 60.0f, 1, 1.0f / 60.0f},
                      SubStepCase{"Sixteenth", 0.0625f, 60.0f, 4, 0.015625f},
                      SubStepCase{"ThirtySecond", 0.03125f, 60.0f, 2, 0.015625f},
                      SubStepCase{"FiveHundredths", 0.05f, 60.0f, 4, 0.0125f},
                      SubStepCase{"Fifteenth", 1.0f / 15.0f, 60.0f, 5, 1.0f / 75.0f},
                      SubStepCase{"SixteenthAt30", 0.0625f, 30.0f, 2, 0.03125f},
                      // The longest frames the game's clock gives are covered whole.
                      SubStepCase{"QuarterSecond", 0.25f, 60.0f, 15, 0.25f / 15.0f},
                      SubStepCase{"ThirdOfASecond", 0.33f, 60.0f, 20, 0.33f / 20.0f},
                      SubStepCase{"HalfSecond", 0.5f, 60.0f, 30, 0.5f / 30.0f},
                      // Past a second the rest is dropped.
                      SubStepCase{"TwoSeconds", 2.0f, 60.0f, PHYSICS_MAX_SUBSTEPS, 2.0f / 120.0f}),
    [](const auto& info) { return std::string(info.param.name); });

// A body flies as far in a second of game time whatever the frame rate: every frame's game
// time is simulated, up to the half-second frames of a fixed step and the frames the game's
// clock makes of a stalled machine's quarter-second ones sped up by a time scale (the clock
// driven by the test). In the air, thrown along x: x = v t and y falls by g t^2 / 2.
TEST_F(PhysicsWorldTest, BodiesMoveAsFarInASecondOfGameTimeAtAnyFrameRate)
{
    struct Run {
        const char* name;
        float frame;     // game seconds a frame (the fixed step), or 0: the driven clock's
        u64 realMs;      // the driven clock's real frame
        // Non-null selects the driven clock; null means the fixed frame is used and the timer is
        // left alone.
        const char* timeScale;
    } runs[] = {
        {"60 a second", 1.0f / 60.0f, 0, nullptr},
        {"10 a second", 0.1f, 0, nullptr},
        {"4 a second", 0.25f, 0, nullptr},
        {"3 a second", 1.0f / 3.0f, 0, nullptr},
        {"2 a second", 0.5f, 0, nullptr},
        {"clock: 250 ms frames sped up to 0.25 s", 0.0f, 250, "2.5"},
        {"clock: 250 ms frames clamped to 0.1 s", 0.0f, 250, "1"},
    };
    // Static, so that the counter lambda can read it without a capture.
    static u64 now = 0;
    CVar* timeScale = CVar::Find("timer_timeScale");
    ASSERT_NE(timeScale, nullptr);
    float x = 0.0f;
    for (const Run& r : runs) {
        SCOPED_TRACE(r.name);
        PhysicsActor* ball = Box(Vec3(x, 400.0f, 0.0f), Vec3(0.25f, 0.25f, 0.25f), true);
        // Earlier balls stay in the scene, so the next starts 10 m further on. x is already
        // advanced here, which is why the check below subtracts 10 again.
        x += 10.0f;
        ASSERT_NE(ball, nullptr);
        ball->SetLinearVelocity(Vec3(3.0f, 0.0f, 0.0f));
        if (r.timeScale) {
            now = 0;
            // 1000 counts a second, so realMs can be added to the counter as it is.
            Timer::SetCounter([] { return now; }, 1000);
            timeScale->SetText(r.timeScale);
        }
        float elapsed = 0.0f;
        // The margin absorbs rounding in the sum: a total a hair under 1 must not start another
        // frame.
        while (elapsed < 1.0f - 1e-4f) {
            float dt = r.frame;
            if (r.timeScale) {
                now += r.realMs;
                Timer::Tick();
                dt = Timer::GetGameFrameTime();
            }
            PhysicsWorld::Update(dt);
            elapsed += dt;
        }
        // No assertion that could leave the test stands between installing the counter and this
        // point, so the real clock always comes back.
        if (r.timeScale) {
            timeScale->SetText(timeScale->GetDefaultText());
            Timer::SetCounter(nullptr, 0);
        }
        const Vec3 p = ball->pose.GetTranslation();
        // Uses the time really simulated, not a nominal second. Over 1 s the fall is 4.9 m and the
        // 5% tolerance 0.245 m, room for gravity being applied in steps rather than continuously.
        const float dropped = 400.0f - p.y, expected = 0.5f * 9.8f * elapsed * elapsed;
        EXPECT_NEAR(p.x - (x - 10.0f), 3.0f * elapsed, 0.01f) << "after " << elapsed << " s";
        EXPECT_NEAR(dropped, expected, 0.05f * expected) << "after " << elapsed << " s";
    }
}

TEST_F(PhysicsWorldTest, ZeroFrameStepsAndDeliversNothing)
{
    const u64 before = scene->GetTotalSubSteps();
    PhysicsWorld::Update(0.0f);
    EXPECT_EQ(scene->GetTotalSubSteps(), before);
    float step = 0, elapsed = 0;
    // Returns the count and writes the length of one step and the total time covered: 4 x 0.0125 =
    // 0.05.
    EXPECT_EQ(PhysicsWorld::ComputeSubSteps(0.05f, 60.0f, step, elapsed), 4u);
    EXPECT_FLOAT_EQ(step, 0.0125f);
    EXPECT_FLOAT_EQ(elapsed, 0.05f);
}

// Records the order in which listeners run.
struct OrderLog : IContactListener, ITriggerListener, IJointBreakListener {
    std::vector<std::string> calls;
    std::string name;
    // Starts at a value no step can have, so a contact callback that never ran shows up.
    float stepTime = -1.0f;
    PhysicsActor* releaseOnTrigger = nullptr;
    void OnPhysicsContact(const ContactPairRecord& pair, int side) override
    {
        // Gives entries such as "contact0start", or "floorcontact1" for a named log whose pair is
        // not starting to touch.
        calls.push_back(name + "contact" + std::to_string(side) +
                        ((pair.events & CONTACT_START_TOUCH) ? "start" : ""));
        // Must be read inside the callback; after the update it is 0 again.
        stepTime = PhysicsWorld::GetStepTime();
    }
    void OnTrigger(sdk::Shape&, sdk::Shape&, u32 status) override
    {
        calls.push_back("trigger" + std::to_string(status));
        if (releaseOnTrigger) {
            PhysicsActor::Release(releaseOnTrigger);
            // Cleared so that a second trigger event does not release the same actor twice.
            releaseOnTrigger = nullptr;
        }
    }
    void OnJointBreak(PhysicsJoint*, float force) override { calls.push_back("joint" + std::to_string(int(force))); }
};

TEST_F(PhysicsWorldTest, DroppedBoxRestsWithOneStartAndEventsComeInOrder)
{
    OrderLog log;
    // The top face lies at y = 0, so a box of half height 0.5 comes to rest with its centre at
    // 0.5.
    PhysicsActor* floor = Box(Vec3(0, -0.5f, 0), Vec3(10, 0.5f, 10), false, 1);
    PhysicsActor* box = Box(Vec3(0, 2, 0), Vec3(0.5f, 0.5f, 0.5f), true, 4);
    // Spans y = 0 to 2. The box starts centred at y = 2 and already overlaps it, so the trigger
    // fires well before the landing, about 0.55 s later.
    PhysicsActor* volume = Box(Vec3(0, 1, 0), Vec3(1, 1, 1), false, 3, nullptr, sdk::SF_TRIGGER_ON_ENTER);
    // The trigger sees the box through group 2.
    (void)volume;
    floor->contactListener = &log;
    box->contactListener = &log;
    volume->triggerListener = &log;
    PhysicsActor::AddBoxShape(box, Vec3(0.1f, 0.1f, 0.1f), Matrix4(), 0, 2, 0);
    // Queued before any update, so it heads the log. The joint may be null here because this
    // listener uses only the force.
    PhysicsWorld::QueueJointBreak(nullptr, &log, 150.0f);
    Run(2.0f);
    EXPECT_NEAR(box->pose.GetTranslation().y, 0.5f, 0.01f);
    ASSERT_GE(log.calls.size(), 4u);
    EXPECT_EQ(log.calls[0], "joint150");
    EXPECT_EQ(log.calls[1], "trigger1");
    int starts = 0;
    // Skips the joint and trigger entries, whose order is checked above.
    for (size_t i = 2; i < log.calls.size(); ++i)
        starts += log.calls[i].find("start") != std::string::npos ? 1 : 0;
    EXPECT_EQ(starts, 2); // one pair, both sides
    // Actor 0's listener first, actor 1's right after; the step time is valid meanwhile.
    EXPECT_EQ(log.calls[2], "contact0start");
    EXPECT_EQ(log.calls[3], "contact1start");
    EXPECT_FLOAT_EQ(log.stepTime, 1.0f / 60.0f);
    EXPECT_EQ(PhysicsWorld::GetStepTime(), 0.0f);
}

TEST_F(PhysicsWorldTest, ActorReleasedDuringDeliveryGetsNoLaterEvent)
{
    OrderLog triggers, contacts;
    contacts.name = "floor";
    PhysicsActor* floor = Box(Vec3(0, -0.5f, 0), Vec3(10, 0.5f, 10), false, 1);
    PhysicsActor* volume = Box(Vec3(0, 0.5f, 0), Vec3(2, 2, 2), false, 3, nullptr, sdk::SF_TRIGGER_ON_ENTER);
    // Spans y = 0 to 1, resting on the floor and inside the volume, so its trigger and its floor
    // contact arise in the same step.
    PhysicsActor* visitor = Box(Vec3(0, 0.5f, 0), Vec3(0.5f, 0.5f, 0.5f), true, 4);
    Box(Vec3(5, 0.5f, 0), Vec3(0.5f, 0.5f, 0.5f), true, 4); // a witness outside the volume
    PhysicsActor::AddBoxShape(visitor, Vec3(0.1f, 0.1f, 0.1f), Matrix4(), 0, 2, 0);
    floor->contactListener = &contacts;
    volume->triggerListener = &triggers;
    triggers.releaseOnTrigger = visitor;
    // The trigger listener will release the visitor, so the fixture must stop tracking it.
    Forget(visitor);
    PhysicsWorld::Update(1.0f / 60.0f);
    ASSERT_EQ(triggers.calls, std::vector<std::string>{"trigger1"});
    // The floor hears of the witness only: its start with the released visitor is skipped.
    EXPECT_EQ(contacts.calls.size(), 1u);
    // Floor, volume and witness remain of the four made.
    EXPECT_EQ(scene->GetActorCount(), 3u); // released at the end of the delivery
    // The witness goes on resting on the floor, which must add no further call.
    Run(0.5f);
    EXPECT_EQ(contacts.calls.size(), 1u);
}

TEST_F(PhysicsWorldTest, MovedActorsSyncTheirOwnersControllersIncludedUnlessAsked)
{
    FakeOwner synced, quiet, controlled;
    PhysicsActor* a = Box(Vec3(0, 10, 0), Vec3(0.5f, 0.5f, 0.5f), true, 4, &synced);
    PhysicsActor* b = Box(Vec3(3, 10, 0), Vec3(0.5f, 0.5f, 0.5f), true, 4, &quiet);
    PhysicsActor* c = Box(Vec3(6, 10, 0), Vec3(0.5f, 0.5f, 0.5f), true, 4, &controlled);
    // Only this actor opts out; the other two have to reach their owners.
    b->userFlags |= PhysicsActor::USER_NO_SYNC;
    c->flags |= PhysicsActor::STATE_CONTROLLER;
    PhysicsWorld::Update(1.0f / 60.0f);
    EXPECT_EQ(synced.syncs, 1);
    EXPECT_EQ(quiet.syncs, 0);
    // A controller's actor syncs too: its character follows the controller.
    EXPECT_EQ(controlled.syncs, 1);
    // One step of free fall is only about 3 mm, hence a plain less-than rather than a distance.
    EXPECT_LT(c->pose.GetTranslation().y, 10.0f);
    EXPECT_LT(a->pose.GetTranslation().y, 10.0f);
}

TEST_F(PhysicsWorldTest, SettleFrozenPutsBodiesToSleepAndKeepsKinematicOnes)
{
    Box(Vec3(0, -0.5f, 0), Vec3(10, 0.5f, 10), false, 1);
    PhysicsActor* a = Box(Vec3(0, 0.5f, 0), Vec3(0.5f, 0.5f, 0.5f), true, 4);
    PhysicsActor* k = Box(Vec3(3, 0.5f, 0), Vec3(0.5f, 0.5f, 0.5f), true, 4);
    // Kinematic beforehand, so settling has to leave it that way, while the ordinary body must not
    // end up kinematic.
    k->SetKinematic(true);
    PhysicsWorld::SettleFrozen();
    EXPECT_TRUE(a->actor->IsSleeping());
    EXPECT_FALSE(a->actor->IsKinematic());
    EXPECT_TRUE(k->actor->IsKinematic());
    // Reads the layer's own pose, not the wrapper's copy. Height is the same in both spaces, as
    // only z is mirrored.
    EXPECT_NEAR(a->actor->GetGlobalPose().t.y, 0.5f, 0.01f);
}

TEST(PhysicsConvert, MirrorInZ)
{
    const sdk::Vec3 s = PhysicsWorld::ToSdk(Vec3(1, 2, 3));
    EXPECT_EQ(s.x, 1.0f);
    EXPECT_EQ(s.y, 2.0f);
    EXPECT_EQ(s.z, -3.0f);
    // The fixed seed makes a failure repeatable with the same compiler and library; the order in
    // which the arguments below draw their numbers is not fixed by the language.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-3.0f, 3.0f);
    for (int i = 0; i < 200; ++i) {
        const Matrix4 e = Matrix4::FromEulerAngles(u(rng), u(rng), u(rng)) * Matrix4::Translation(Vec3(u(rng), u(rng), u(rng)));
        sdk::Mat34 n;
        // The round trip alone would also pass for two conversions that share a mistake, so the
        // point check below ties the matrix to the mirrored vectors.
        PhysicsWorld::MatrixToNx(e, n);
        Matrix4 back;
        PhysicsWorld::MatrixFromNx(n, back);
        for (int k = 0; k < 16; ++k)
            ASSERT_NEAR(back[k], e[k], 1e-6f);
        // A point moved in engine space is the mirrored point moved in the layer's.
        const Vec3 p(u(rng), u(rng), u(rng));
        const sdk::Vec3 viaLayer = n * PhysicsWorld::ToSdk(p);
        const sdk::Vec3 viaEngine = PhysicsWorld::ToSdk(e.TransformPoint(p));
        ASSERT_NEAR(viaLayer.x, viaEngine.x, 1e-5f);
        ASSERT_NEAR(viaLayer.y, viaEngine.y, 1e-5f);
        ASSERT_NEAR(viaLayer.z, viaEngine.z, 1e-5f);
    }
    // Mirroring moves the centre from z = 3 to -3, but the extents are sizes and stay positive.
    OrientedBox box{Vec3(1, 2, 3), Vec3(4, 5, 6), Quaternion::Identity()};
    sdk::Box nb;
    PhysicsWorld::ToNxBox(box, nb);
    EXPECT_EQ(nb.center.z, -3.0f);
    EXPECT_EQ(nb.extents.z, 6.0f);
}

TEST_F(PhysicsWorldTest, LibraryHeapReturnsToItsStartAfterTheScene)
{
    // The fixture's scene goes first, so that the baseline holds no scene's memory.
    PhysicsWorld::ReleaseScene();
    const u32 start = PhysicsWorld::GetHeapMT().GetStats().bytesInUse;
    sdk::SceneDesc desc;
    ASSERT_TRUE(PhysicsWorld::CreateScene(desc));
    // The fixture's pointer still names the released scene until it is set here.
    scene = PhysicsWorld::GetScene();
    // Unit cubes at y = 1 to 20 touch one another, so the run has many contact pairs to make.
    for (int i = 0; i < 20; ++i)
        Box(Vec3(0, 1.0f + i, 0), Vec3(0.5f, 0.5f, 0.5f), true);
    Box(Vec3(0, -0.5f, 0), Vec3(10, 0.5f, 10), false);
    Run(0.5f);
    // Shows that the scene does draw on this heap; otherwise the equality at the end would prove
    // nothing.
    EXPECT_GT(PhysicsWorld::GetHeapMT().GetStats().bytesInUse, start);
    for (PhysicsActor* a : wrappers)
        PhysicsActor::Release(a);
    // Wrappers are released before their scene, then dropped from the list so that they are not
    // released again.
    wrappers.clear();
    PhysicsWorld::ReleaseScene();
    EXPECT_EQ(PhysicsWorld::GetHeapMT().GetStats().bytesInUse, start);
}

TEST_F(PhysicsWorldTest, VisualizationVariablesAndDebugGeometry)
{
    sdk::World* w = PhysicsWorld::GetSdk();
    float before[sdk::PARAM_COUNT];
    for (u32 p = 0; p < sdk::PARAM_COUNT; ++p)
        before[p] = w->GetParameter(p);
    CVar::Find("ph_visualizeBodySleep")->SetFloat(1.0f);
    // The sleep variable must leave the layer's parameters alone, unlike the body axes one, which
    // drives parameter 11.
    for (u32 p = 0; p < sdk::PARAM_COUNT; ++p)
        EXPECT_EQ(w->GetParameter(p), before[p]) << p;
    EXPECT_EQ(w->GetParameter(11), 0.0f);
    CVar::Find("ph_visualizeBodyAxes")->SetFloat(1.0f);
    EXPECT_EQ(w->GetParameter(11), 1.0f);

    CVar::Find("ph_visualizeShapeStatic")->SetInt(1);
    CVar::Find("ph_visualizeCollisionShapes")->SetFloat(1.0f);
    Box(Vec3(0, 0, 0), Vec3(1, 1, 1), false);
    PhysicsWorld::Update(1.0f / 60.0f);
    u32 lines = 0;
    PhysicsWorld::GetDebugLines(lines);
    EXPECT_EQ(lines, 0u); // scale 0 gives nothing
    CVar::Find("ph_visualizeScale")->SetFloat(1.0f);
    // The update is needed for the new scale to show in the lines.
    PhysicsWorld::Update(1.0f / 60.0f);
    EXPECT_NE(PhysicsWorld::GetDebugLines(lines), nullptr);
    // A box has 12 edges, each at least one line.
    EXPECT_GE(lines, 12u);

    ConCmdSystem::ExecuteLine("ph_visualizeReset");
    EXPECT_EQ(w->GetParameter(11), 0.0f);
    EXPECT_EQ(CVar::Find("ph_visualizeShapeGroupMask")->GetInt(), 0);
    EXPECT_EQ(CVar::Find("ph_visualizeBodySleep")->GetFloat(), 0.0f);
    EXPECT_FALSE(PhysicsWorld::ShapeVisualized(false, 0));
    // Asked for without another update: the reset itself must already have emptied the lines.
    PhysicsWorld::GetDebugLines(lines);
    EXPECT_EQ(lines, 0u);
    // The reset leaves the mask at 0, which would hide shapes from later tests; -1 sets all its
    // bits.
    CVar::Find("ph_visualizeShapeGroupMask")->SetInt(-1);
}

TEST_F(PhysicsWorldTest, LayerErrorsReachTheLog)
{
    LogCapture log;
    PhysicsWorld::GetSdk()->GetOutput()->ReportError(3, "bad thing", "x.cpp", 1);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "[Bullet ERROR] : bad thing (error code 3)"));
    // The return value is the answer the layer gets to its assertion, so it is checked along with
    // the log.
    EXPECT_EQ(PhysicsWorld::GetSdk()->GetOutput()->ReportAssertViolation("oops", "x.cpp", 2), 2);
    EXPECT_TRUE(log.Contains(LOG_FATAL, "[Bullet ASSERTION] : oops"));
}

} // namespace
TEST(PhysicsWorldPools, ALevelsPairPoolsFollowItsEntityCount)
{
    struct Case {
        u32 entities;
        u32 pool;
    };
    // 0 asks for the largest pools; otherwise room for four pairs an entity and some.
    const Case cases[] = {{0, 0}, {1, 512}, {64, 512}, {100, 1024}, {1000, 8192}, {5000, sdk::SCENE_MAX_PAIR_POOL}};
    // Pools are powers of two from 512 up to the cap. 100 entities need 400 pairs, which 512 would
    // hold, but the extra room pushes them to 1024; likewise 1000 need 4000 and get 8192, not
    // 4096.
    for (const Case& c : cases)
        EXPECT_EQ(PhysicsWorld::PairPoolFor(c.entities), c.pool) << c.entities;
}

} // namespace zel::test
