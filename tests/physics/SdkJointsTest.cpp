// The layer's joints: limits, breaking by force and torque, break delivery and release
// from inside it, projection, motors, and actors leaving under their joints.
#include <cmath>

#include <ostream>
#include <vector>

#include "physics/SdkTestUtil.h"

namespace zel::test {
namespace {

using sdk::Vec3;

constexpr float PI = 3.14159265f;

struct BreakLog : sdk::IJointNotify {
    struct Break {
        sdk::Joint* joint;
        float force;
    };
    std::vector<Break> breaks;
    sdk::Scene* scene = nullptr;
    std::vector<sdk::Joint*> releaseInside; // released by the callback itself
    bool answer = false;
    bool OnJointBreak(float force, sdk::Joint& joint) override
    {
        breaks.push_back({&joint, force});
        for (sdk::Joint* j : releaseInside)
            scene->ReleaseJoint(*j);
        releaseInside.clear();
        return answer;
    }
};

class SdkJoints : public SdkScene {
protected:
    void SetUp() override
    {
        SdkScene::SetUp();
        breaks.scene = scene;
        scene->SetJointNotify(&breaks);
    }

    // body hangs from a world anchor; every axis locked unless the caller changes it.
    sdk::JointDesc WorldJoint(sdk::Actor* body, const Vec3& anchor, const Vec3& axis)
    {
        sdk::JointDesc d;
        d.actors[1] = body;
        d.SetGlobalFrame(anchor, axis);
        return d;
    }

    BreakLog breaks;
};

TEST_F(SdkJoints, RevolutePendulumStaysWithinItsLimit)
{
    // Hanging 1 m below the anchor, pushed hard enough to swing far past 30 degrees.
    sdk::Actor* bob = Box(Vec3(0, 4, 0), Vec3(0.1f, 0.1f, 0.1f), true, 0, 0, 2.0f);
    sdk::JointDesc d = WorldJoint(bob, Vec3(0, 5, 0), Vec3(0, 0, 1));
    d.axes[sdk::JOINT_TWIST].motion = sdk::JOINT_LIMITED;
    d.axes[sdk::JOINT_TWIST].low = -30.0f * PI / 180.0f;
    d.axes[sdk::JOINT_TWIST].high = 30.0f * PI / 180.0f;
    ASSERT_NE(scene->CreateJoint(d), nullptr);
    bob->SetLinearVelocity(Vec3(3, 0, 0)); // would swing to 57 degrees
    float widest = 0.0f;
    for (int i = 0; i < 240; ++i) {
        Run(1.0f / 60.0f);
        const Vec3 p = bob->GetGlobalPose().t - Vec3(0, 5, 0);
        widest = std::fmax(widest, std::fabs(std::atan2(p.x, -p.y)) * 180.0f / PI);
        ASSERT_NEAR(p.Length(), 1.0f, 0.05f);
    }
    EXPECT_LE(widest, 31.0f);
    EXPECT_GE(widest, 28.0f); // the limit, not the push, stopped it
}

struct BreakCase {
    const char* name;
    float mass;
    Vec3 offset; // of the body from the anchor
    float maxForce;
    float maxTorque;
    float expected; // the load, 0 when the joint holds
    int subSteps;   // the break comes within this many sub-steps
    float sag;      // how far a holding joint may let its body sink
};

std::ostream& operator<<(std::ostream& os, const BreakCase& c)
{
    return os << c.name;
}

class SdkJointBreaks : public SdkJoints, public ::testing::WithParamInterface<BreakCase> {};

TEST_P(SdkJointBreaks, BreaksOnceInTheFirstSubStepOrHolds)
{
    const BreakCase& c = GetParam();
    const Vec3 anchor(0, 5, 0);
    sdk::Actor* body = Box(anchor + c.offset, Vec3(0.2f, 0.2f, 0.2f), true, 0, 0, c.mass);
    sdk::JointDesc d = WorldJoint(body, anchor, Vec3(1, 0, 0));
    d.maxForce = c.maxForce;
    d.maxTorque = c.maxTorque;
    sdk::Joint* joint = scene->CreateJoint(d);
    ASSERT_NE(joint, nullptr);
    for (int i = 0; i < c.subSteps && breaks.breaks.empty(); ++i)
        Run(1.0f / 60.0f);
    if (c.expected > 0.0f) {
        ASSERT_EQ(breaks.breaks.size(), 1u);
        EXPECT_EQ(breaks.breaks[0].joint, joint);
        // Past the limit and not beyond the load (a lever arm loads its joint over a few
        // sub-steps; a straight pull at once).
        EXPECT_GT(breaks.breaks[0].force, std::fmin(c.maxForce, c.maxTorque));
        EXPECT_NEAR(breaks.breaks[0].force, c.expected,
                    c.subSteps == 1 ? c.expected * 0.05f : c.expected - std::fmin(c.maxForce, c.maxTorque));
        EXPECT_EQ(joint->GetState(), sdk::JS_BROKEN);
    }
    Run(1.0f);
    EXPECT_EQ(breaks.breaks.size(), c.expected > 0.0f ? 1u : 0u);
    const float drop = (anchor + c.offset - body->GetGlobalPose().t).Length();
    if (c.expected > 0.0f)
        EXPECT_GT(drop, 1.0f); // free fall once broken
    else
        EXPECT_LT(drop, c.sag);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, SdkJointBreaks,
    ::testing::Values(BreakCase{"Hanging5kgHolds", 5.0f, Vec3(0, -1, 0), 100.0f, 1e30f, 0.0f, 1, 0.01f},
                      BreakCase{"Hanging15kgBreaks", 15.0f, Vec3(0, -1, 0), 100.0f, 1e30f, 147.0f, 1, 0.0f},
                      BreakCase{"Arm2kgHoldsTorque", 2.0f, Vec3(1, 0, 0), 1e30f, 30.0f, 0.0f, 1, 0.06f},
                      BreakCase{"Arm5kgBreaksByTorqueAboutTheAnchor", 5.0f, Vec3(1, 0, 0), 1e30f, 30.0f, 49.0f, 10,
                                0.0f}),
    [](const ::testing::TestParamInfo<BreakCase>& info) { return std::string(info.param.name); });

TEST_F(SdkJoints, BreakCallbackMayReleaseJoints)
{
    // Two joints break in one sub-step; the first callback releases both.
    sdk::Actor* a = Box(Vec3(0, 4, 0), Vec3(0.2f, 0.2f, 0.2f), true, 0, 0, 15.0f);
    sdk::Actor* b = Box(Vec3(3, 4, 0), Vec3(0.2f, 0.2f, 0.2f), true, 0, 0, 15.0f);
    sdk::JointDesc da = WorldJoint(a, Vec3(0, 5, 0), Vec3(1, 0, 0));
    sdk::JointDesc db = WorldJoint(b, Vec3(3, 5, 0), Vec3(1, 0, 0));
    da.maxForce = db.maxForce = 100.0f;
    sdk::Joint* ja = scene->CreateJoint(da);
    sdk::Joint* jb = scene->CreateJoint(db);
    breaks.releaseInside = {ja, jb};
    Run(1.0f / 60.0f);
    ASSERT_EQ(breaks.breaks.size(), 1u); // the second joint's event went with it
    EXPECT_EQ(scene->GetJointCount(), 0u);
    Run(0.1f);
    EXPECT_EQ(breaks.breaks.size(), 1u);
}

TEST_F(SdkJoints, BreakCallbackAnsweringTrueReleasesAndAnActorMayGoFirst)
{
    sdk::Actor* a = Box(Vec3(0, 4, 0), Vec3(0.2f, 0.2f, 0.2f), true, 0, 0, 15.0f);
    sdk::JointDesc d = WorldJoint(a, Vec3(0, 5, 0), Vec3(1, 0, 0));
    d.maxForce = 100.0f;
    ASSERT_NE(scene->CreateJoint(d), nullptr);
    breaks.answer = true;
    Run(1.0f / 60.0f);
    EXPECT_EQ(breaks.breaks.size(), 1u);
    EXPECT_EQ(scene->GetJointCount(), 0u);

    // An actor released under a joint leaves it broken, without actors, until released.
    sdk::Actor* b = Box(Vec3(3, 4, 0), Vec3(0.2f, 0.2f, 0.2f), true);
    sdk::Actor* c = Box(Vec3(3, 3, 0), Vec3(0.2f, 0.2f, 0.2f), true);
    sdk::JointDesc dj;
    dj.actors[0] = b;
    dj.actors[1] = c;
    dj.SetGlobalFrame(Vec3(3, 3.5f, 0), Vec3(1, 0, 0));
    sdk::Joint* joint = scene->CreateJoint(dj);
    ASSERT_NE(joint, nullptr);
    scene->ReleaseActor(*b);
    EXPECT_EQ(joint->GetState(), sdk::JS_BROKEN);
    EXPECT_EQ(joint->GetActor(0), nullptr);
    EXPECT_EQ(joint->GetActor(1), nullptr);
    Run(0.1f);
    scene->ReleaseJoint(*joint);
    EXPECT_EQ(scene->GetJointCount(), 0u);
}

TEST_F(SdkJoints, RefusedDescriptions)
{
    sdk::Actor* a = Box(Vec3(0, 4, 0), Vec3(0.2f, 0.2f, 0.2f), true);
    sdk::JointDesc none;
    EXPECT_EQ(scene->CreateJoint(none), nullptr); // no actor at all
    sdk::JointDesc same = WorldJoint(a, Vec3(0, 5, 0), Vec3(1, 0, 0));
    same.actors[0] = a;
    EXPECT_EQ(scene->CreateJoint(same), nullptr);
    sdk::JointDesc nan = WorldJoint(a, Vec3(0, 5, 0), Vec3(1, 0, 0));
    nan.localFrames[1].t.x = std::nanf("");
    EXPECT_EQ(scene->CreateJoint(nan), nullptr);
    sdk::JointDesc inverted = WorldJoint(a, Vec3(0, 5, 0), Vec3(1, 0, 0));
    inverted.axes[sdk::JOINT_TWIST].motion = sdk::JOINT_LIMITED;
    inverted.axes[sdk::JOINT_TWIST].low = 1.0f;
    inverted.axes[sdk::JOINT_TWIST].high = -1.0f;
    EXPECT_EQ(scene->CreateJoint(inverted), nullptr);
    EXPECT_EQ(scene->GetJointCount(), 0u);
}

struct ProjectionCase {
    const char* name;
    sdk::JointProjection mode;
    bool closed;
};

std::ostream& operator<<(std::ostream& os, const ProjectionCase& c)
{
    return os << c.name;
}

class SdkJointProjection : public SdkJoints, public ::testing::WithParamInterface<ProjectionCase> {};

TEST_P(SdkJointProjection, PointDistanceClosesALargeGapInOneSubStep)
{
    sdk::Actor* body = Box(Vec3(0, 4, 0), Vec3(0.2f, 0.2f, 0.2f), true);
    sdk::JointDesc d = WorldJoint(body, Vec3(0, 5, 0), Vec3(1, 0, 0));
    for (u32 i = sdk::JOINT_TWIST; i < sdk::JOINT_AXES; ++i)
        d.axes[i].motion = sdk::JOINT_FREE;
    d.projectionMode = GetParam().mode;
    d.projectionDistance = 0.1f;
    ASSERT_NE(scene->CreateJoint(d), nullptr);
    body->SetGlobalPose(At(2, 4, 0)); // the anchor now 2 m off its place
    Run(1.0f / 60.0f);
    // The body turns freely about the anchor 1 m from its centre.
    const float gap = std::fabs((body->GetGlobalPose().t - Vec3(0, 5, 0)).Length() - 1.0f);
    if (GetParam().closed)
        EXPECT_LE(gap, 0.11f);
    else
        EXPECT_GT(gap, 0.5f);
}

INSTANTIATE_TEST_SUITE_P(Modes, SdkJointProjection,
                         ::testing::Values(ProjectionCase{"PointDistance", sdk::JPM_POINT_DISTANCE, true},
                                           ProjectionCase{"None", sdk::JPM_NONE, false}),
                         [](const ::testing::TestParamInfo<ProjectionCase>& info) {
                             return std::string(info.param.name);
                         });

// Frames whose relative turn is a quarter turn about the middle angular axis: the angles
// taken about the three axes in turn lose one axis there (the first and the last turn
// about the same line). Such a joint, as a file may hold one, still gives finite poses,
// holds its anchor and turns the body back onto its frame.
struct QuarterTurnCase {
    const char* name;
    Vec3 bodyAxis;      // the body side's x axis in the world (the world side's is x)
    bool secondBody;    // jointed to another dynamic body rather than to the world
};

std::ostream& operator<<(std::ostream& os, const QuarterTurnCase& c)
{
    return os << c.name;
}

class SdkJointQuarterTurn : public SdkJoints, public ::testing::WithParamInterface<QuarterTurnCase> {};

TEST_P(SdkJointQuarterTurn, PosesStayFiniteAndTheAnchorHolds)
{
    const QuarterTurnCase& c = GetParam();
    const Vec3 anchor(0, 5, 0);
    sdk::Actor* body = Box(Vec3(0, 4, 0), Vec3(0.2f, 0.2f, 0.2f), true, 0, 0, 2.0f);
    sdk::Actor* other = c.secondBody ? Box(Vec3(0, 5.5f, 0), Vec3(0.2f, 0.2f, 0.2f), true, 0, 0, 2.0f) : nullptr;
    sdk::JointDesc d;
    d.actors[0] = other;
    d.actors[1] = body;
    d.SetLocalFrame(0, c.secondBody ? Vec3(0, -0.5f, 0) : anchor, Vec3(1, 0, 0), Vec3(0, 1, 0));
    d.SetLocalFrame(1, Vec3(0, 1, 0), c.bodyAxis, Vec3(0, 1, 0));
    ASSERT_NE(scene->CreateJoint(d), nullptr);
    const auto finite = [](const sdk::Mat34& pose) {
        for (int r = 0; r < 3; ++r)
            for (float v : {pose.t.x, pose.t.y, pose.t.z, pose.M.m[r][0], pose.M.m[r][1], pose.M.m[r][2]})
                if (!std::isfinite(v))
                    return false;
        return true;
    };
    for (int i = 0; i < 120; ++i) {
        Run(1.0f / 60.0f);
        ASSERT_TRUE(finite(body->GetGlobalPose())) << "step " << i;
        if (other)
            ASSERT_TRUE(finite(other->GetGlobalPose())) << "step " << i;
    }
    // The anchor holds: the body's centre stays 1 m from the other side's anchor.
    const Vec3 held = other ? other->GetGlobalPose() * Vec3(0, -0.5f, 0) : anchor;
    EXPECT_NEAR((body->GetGlobalPose().t - held).Length(), 1.0f, 0.1f);
    // Locked to the world, the body turned until its frame lies on the world side's.
    if (!other)
        EXPECT_GT((body->GetGlobalPose().M * c.bodyAxis).x, 0.9f);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, SdkJointQuarterTurn,
    ::testing::Values(QuarterTurnCase{"PlusAQuarter", Vec3(0, 0, 1), false},
                      QuarterTurnCase{"MinusAQuarter", Vec3(0, 0, -1), false},
                      QuarterTurnCase{"BetweenTwoBodies", Vec3(0, 0, 1), true}),
    [](const ::testing::TestParamInfo<QuarterTurnCase>& info) { return std::string(info.param.name); });

TEST_F(SdkJoints, TwistMotorAndSpring)
{
    // A wheel on a vertical axle through its centre: the motor spins it at its speed.
    sdk::Actor* wheel = Box(Vec3(0, 5, 0), Vec3(0.5f, 0.1f, 0.5f), true, 0, 0, 10.0f);
    sdk::JointDesc d = WorldJoint(wheel, Vec3(0, 5, 0), Vec3(0, 1, 0));
    d.axes[sdk::JOINT_TWIST].motion = sdk::JOINT_FREE;
    d.axes[sdk::JOINT_TWIST].motor = true;
    d.axes[sdk::JOINT_TWIST].targetVelocity = 2.0f;
    d.axes[sdk::JOINT_TWIST].maxForce = 100.0f;
    ASSERT_NE(scene->CreateJoint(d), nullptr);
    Run(1.0f);
    EXPECT_NEAR(std::fabs(wheel->GetAngularVelocity().y), 2.0f, 0.1f);

    // A spring pulls a door back to its target angle.
    sdk::Actor* door = Box(Vec3(5.5f, 5, 0), Vec3(0.5f, 1.0f, 0.05f), true, 0, 0, 5.0f);
    sdk::JointDesc s = WorldJoint(door, Vec3(5, 5, 0), Vec3(0, 1, 0));
    s.axes[sdk::JOINT_TWIST].motion = sdk::JOINT_FREE;
    s.axes[sdk::JOINT_TWIST].spring = true;
    s.axes[sdk::JOINT_TWIST].stiffness = 50.0f;
    s.axes[sdk::JOINT_TWIST].damping = 10.0f;
    s.axes[sdk::JOINT_TWIST].target = 0.5f;
    sdk::Joint* hinge = scene->CreateJoint(s);
    ASSERT_NE(hinge, nullptr);
    Run(4.0f);
    EXPECT_NEAR(std::fabs(hinge->GetPosition(sdk::JOINT_TWIST)), 0.5f, 0.05f);
}

} // namespace
} // namespace zel::test
