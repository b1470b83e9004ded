// Joint holders: explicit joints in engine space, breaks reaching the owner's listener once
// through the world's delivery, and release from inside that listener.
#include <cmath>

#include <vector>

#include "physics/PhysicsJoint.h"
#include "physics/PhysicsTestUtil.h"

namespace zel::test {
namespace {

// Records each break, then releases the listed holders from inside the callback. The list is
// emptied after the loop, so a later break would not release the same holders again.
struct BreakListener : IJointBreakListener {
    std::vector<PhysicsJoint*> heard;
    std::vector<float> forces;
    std::vector<PhysicsJoint*> releaseInside;
    void OnJointBreak(PhysicsJoint* joint, float force) override
    {
        heard.push_back(joint);
        forces.push_back(force);
        for (PhysicsJoint* j : releaseInside)
            PhysicsJoint::Release(j);
        releaseInside.clear();
    }
};

class PhysicsJoints : public PhysicsWorldTest {
protected:
    PhysicsActor* Weight(const Vec3& pos, float mass)
    {
        PhysicsActor* a = Box(pos, Vec3(0.2f, 0.2f, 0.2f), true);
        // Density 0 with a total mass gives the body that mass, whatever the size of its box.
        a->actor->UpdateMassFromShapes(0.0f, mass);
        return a;
    }
};

TEST_F(PhysicsJoints, RevoluteBreakReachesTheListenerOnceAndReleaseInsideIsSafe)
{
    // Two 15 kg weights on 100 N revolute joints to the world; the first break releases both.
    BreakListener listener;
    RevoluteJointParams p;
    p.maxForce = 100.0f;
    p.globalAxis = Vec3(1, 0, 0);
    PhysicsJoint* joints[2];
    for (int i = 0; i < 2; ++i) {
        PhysicsActor* w = Weight(Vec3(3.0f * float(i), 4, 2), 15.0f);
        p.globalAnchor = Vec3(3.0f * float(i), 5, 2);
        joints[i] = PhysicsJoint::CreateRevolute(nullptr, w, p);
        ASSERT_NE(joints[i], nullptr);
        EXPECT_EQ(joints[i]->joint->userData, joints[i]);
        EXPECT_FALSE(joints[i]->broken);
        joints[i]->listener = &listener;
    }
    listener.releaseInside = {joints[0], joints[1]};
    // Each weight pulls with 15 x 9.8 = 147 N on a joint that holds 100, so both are overloaded in
    // this step. The first delivery releases both holders, and the second break must not reach the
    // listener any more.
    Run(1.0f / 60.0f);
    ASSERT_EQ(listener.heard.size(), 1u);
    EXPECT_NEAR(listener.forces[0], 147.0f, 147.0f * 0.05f);
    EXPECT_EQ(scene->GetJointCount(), 0u);
    // Steps on to show that no late delivery follows for the released joints.
    Run(0.2f);
    EXPECT_EQ(listener.heard.size(), 1u);
}

// 5 kg pull with about 49 N, under the limit of 100, so this joint must hold the weight at its
// height.
TEST_F(PhysicsJoints, SphericalWithoutFirstActorHoldsItsBodyAtTheMirroredAnchor)
{
    PhysicsActor* w = Weight(Vec3(0, 4, 3), 5.0f);
    SphericalJointParams p;
    p.globalAnchor = Vec3(0, 5, 3);
    p.globalAxis = Vec3(0, -1, 0);
    p.maxForce = 100.0f;
    JointLimitParams swing{0.5f, 0.0f, 0.0f};
    p.swingLimit = &swing;
    PhysicsJoint* j = PhysicsJoint::CreateSpherical(nullptr, w, p);
    ASSERT_NE(j, nullptr);
    // A null first actor ties the joint to the world: slot 0 stays empty and the weight takes slot
    // 1.
    EXPECT_EQ(j->joint->GetActor(0), nullptr);
    EXPECT_EQ(j->joint->GetActor(1), w->actor);
    // The anchor in the layer's space is mirrored in z.
    EXPECT_NEAR(j->joint->GetGlobalAnchor().z, -3.0f, 1e-4f);
    Run(1.0f);
    const sdk::Vec3 p1 = w->actor->GetGlobalPose().t;
    EXPECT_NEAR(p1.y, 4.0f, 0.01f);
    EXPECT_FALSE(j->broken);
    PhysicsJoint::Release(j);
    EXPECT_EQ(scene->GetJointCount(), 0u);
}

TEST_F(PhysicsJoints, HolderOutlivingTheSceneReleasesNothingTwice)
{
    PhysicsActor* w = Weight(Vec3(0, 4, 0), 5.0f);
    RevoluteJointParams p;
    p.globalAnchor = Vec3(0, 5, 0);
    p.globalAxis = Vec3(1, 0, 0);
    PhysicsJoint* j = PhysicsJoint::CreateRevolute(nullptr, w, p);
    ASSERT_NE(j, nullptr);
    // The scene goes first and takes the layer joint with it. It must clear the holder's pointer,
    // or the release below would act on a joint that is already gone.
    PhysicsWorld::ReleaseScene();
    EXPECT_EQ(j->joint, nullptr);
    PhysicsJoint::Release(j); // back to the pool only
}

} // namespace
} // namespace zel::test
