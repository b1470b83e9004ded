// Six-axis joints, ragdolls and multi-bodies from models: limits, the failures that leave
// nothing behind, the blow of a ragdoll and the joints' breaking limits from definitions.
#include <cfloat>
#include <cmath>

#include "physics/PhysicsModelFixture.h"
#include "support/TestUtil.h"

namespace zel::test {
namespace {

using PhysicsRagdolls = PhysicsModelTest;

// A chain of n bodies 0.6 m apart along x at height 5, each on its own bone.
void Chain(ModelFixture& f, FakeBodyEntity& e, u32 n, u32 joints)
{
    for (u32 i = 0; i < n; ++i) {
        f.AddBody("body" + std::to_string(i), "bone" + std::to_string(i), sdk::Vec3(0.6f * float(i), 5, 0));
        e.boneNames.push_back("bone" + std::to_string(i));
        e.bones.push_back(Matrix4::Translation(Vec3(0.6f * float(i), 5, 0)));
    }
    for (u32 j = 0; j < joints; ++j)
        f.AddJoint("joint" + std::to_string(j), i32(j % (n - 1)), i32(j % (n - 1) + 1));
    e.model = &f.Finish();
}

TEST_F(PhysicsRagdolls, ThirtyTwoBodiesBuildAndThirtyThreeFailBeforeAnyActor)
{
    {
        ModelFixture f;
        FakeBodyEntity e;
        Chain(f, e, 32, 32);
        RagdollBodies set;
        const u32 before = scene->GetActorCount();
        ASSERT_TRUE(PhysicsShared::CreateRagdoll(*e.model, Matrix4(), ScriptDict(), e, set));
        EXPECT_EQ(set.count, 32);
        EXPECT_EQ(scene->GetActorCount(), before + 32);
        EXPECT_EQ(set.entries[0].joint, nullptr);
        EXPECT_EQ(set.entries[5].parent, 4);
        EXPECT_EQ(set.bones[7], 7);
        // Every joint is held by exactly one entry, so the release leaves none behind.
        PhysicsShared::ReleaseRagdoll(set);
        EXPECT_EQ(scene->GetActorCount(), before);
        EXPECT_EQ(scene->GetJointCount(), 0u);
        EXPECT_EQ(set.count, 0);
    }
    ModelFixture f;
    FakeBodyEntity e;
    Chain(f, e, 33, 0);
    RagdollBodies set;
    LogCapture log;
    const u32 before = scene->GetActorCount();
    EXPECT_FALSE(PhysicsShared::CreateRagdoll(*e.model, Matrix4(), ScriptDict(), e, set));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Invalid model! To many ragdoll bodies '33'. Maximum '32'!"));
    EXPECT_EQ(scene->GetActorCount(), before);
}

TEST_F(PhysicsRagdolls, MissingBoneOrWorldJointLeavesNothing)
{
    struct Case {
        const char* name;
        bool multiBody;
        bool worldJoint;
    } cases[] = {{"ragdoll bad bone", false, false}, {"multibody bad bone", true, false},
                 {"ragdoll world joint", false, true}};
    for (const Case& c : cases) {
        ModelFixture f;
        FakeBodyEntity e;
        Chain(f, e, 4, 3);
        if (c.worldJoint)
            f.AddJoint("fixed", 2, -1);
        else
            e.boneNames[2] = "renamed";
        e.model = &f.Finish();
        LogCapture log;
        const u32 before = scene->GetActorCount();
        if (c.multiBody) {
            MultiBodyParts parts;
            EXPECT_FALSE(PhysicsShared::CreateMultiBody(e, ScriptDict(), parts)) << c.name;
            EXPECT_EQ(parts.bodyCount, 0) << c.name;
        } else {
            RagdollBodies set;
            EXPECT_FALSE(PhysicsShared::CreateRagdoll(*e.model, Matrix4(), ScriptDict(), e, set)) << c.name;
        }
        if (!c.worldJoint)
            EXPECT_TRUE(log.Contains(LOG_ERROR, "Body body2 binded on invalid bone 'bone2'! Such bone not exist!"))
                << c.name;
        EXPECT_EQ(scene->GetActorCount(), before) << c.name;
        EXPECT_EQ(scene->GetJointCount(), 0u) << c.name;
    }
}

TEST_F(PhysicsRagdolls, MultiBodyMarksPartsAndBreaksByTheJointsTable)
{
    ModelFixture f;
    FakeBodyEntity e;
    Chain(f, e, 3, 2);
    // The model's own limits hold unless the definition names the joint.
    f.joints[0].breakForce = 300.0f;
    f.joints[1].breakForce = 900.0f;
    MultiBodyParts parts;
    ASSERT_TRUE(PhysicsShared::CreateMultiBody(e, Table("{joint1 = {break_force = 50}}"), parts));
    EXPECT_EQ(parts.bodyCount, 3);
    EXPECT_EQ(parts.jointCount, 2);
    EXPECT_TRUE(parts.bodies[1]->userFlags & PhysicsActor::USER_MULTIBODY);
    float force = 0.0f, torque = 0.0f;
    parts.joints[1]->joint->GetBreakable(force, torque);
    EXPECT_EQ(force, 50.0f);
    parts.joints[0]->joint->GetBreakable(force, torque);
    EXPECT_EQ(force, 300.0f);
    EXPECT_EQ(torque, FLT_MAX);
    PhysicsShared::ReleaseMultiBody(parts);
    EXPECT_EQ(scene->GetJointCount(), 0u);
}

TEST_F(PhysicsRagdolls, PushSharesHalfTheChangeByMass)
{
    ModelFixture f;
    FakeBodyEntity e;
    Chain(f, e, 2, 0);
    RagdollBodies set;
    ASSERT_TRUE(PhysicsShared::CreateRagdoll(*e.model, Matrix4(), ScriptDict(), e, set));
    set.entries[0].body->SetMass(2.0f);
    set.entries[1].body->SetMass(6.0f);
    PhysicsShared::PushRagdoll(Vec3(4, 0, 0), set, set.entries[0].body);
    const Vec3 v0 = set.entries[0].body->GetLinearVelocity();
    const Vec3 v1 = set.entries[1].body->GetLinearVelocity();
    EXPECT_NEAR(v0.x, 2.0f, 1e-5f);
    EXPECT_NEAR(v1.x, 1.5f, 1e-5f);
    EXPECT_NEAR(v0.y, 0.0f, 1e-5f);

    RagdollBodies empty;
    EXPECT_EQ(PhysicsShared::RaycastRagdoll(Vec3(0, 5, -5), Vec3(0, 0, 1), empty), nullptr);
    // The ray from below along x meets the nearer body first.
    EXPECT_EQ(PhysicsShared::RaycastRagdoll(Vec3(-3, 5, 0), Vec3(1, 0, 0), set), set.entries[0].body);
    EXPECT_EQ(PhysicsShared::RaycastRagdoll(Vec3(3, 5, 0), Vec3(-1, 0, 0), set), set.entries[1].body);
    PhysicsShared::ReleaseRagdoll(set);
}

TEST_F(PhysicsRagdolls, EntityRagdollFollowsTheBonesAndTakesTheBlow)
{
    ModelFixture f;
    FakeBodyEntity e;
    Chain(f, e, 3, 2);
    // The bones have moved since the model was made.
    for (size_t i = 0; i < e.bones.size(); ++i)
        e.bones[i] = Matrix4::Translation(Vec3(0.6f * float(i), 8, 1));
    RagdollBodies set;
    RagdollHit hit;
    hit.velocityChange = Vec3(0, 0, 10);
    hit.bone = 1;
    ASSERT_TRUE(PhysicsShared::CreateEntityRagdoll(e, set, 30.0f, &hit));
    EXPECT_EQ(e.resets, 1);
    EXPECT_EQ(set.entries[0].body->userFlags, u32(PhysicsActor::USER_RAGDOLL));
    EXPECT_EQ(set.entries[2].body->userFlags, u32(PhysicsActor::USER_RAGDOLL | PhysicsActor::USER_NO_SYNC));
    EXPECT_EQ(set.entries[1].body->owner, &e.owner);
    EXPECT_NEAR(set.entries[2].body->pose.GetTranslation().y, 8.0f, 1e-5f);
    EXPECT_NEAR(e.bones[2].GetTranslation().z, 1.0f, 1e-5f);
    float mass = 0.0f;
    for (i32 i = 0; i < set.count; ++i)
        mass += set.entries[i].body->GetMass();
    EXPECT_NEAR(mass, 30.0f, 1e-3f);
    // The hit body takes half the change, the others their tenth-shares of the other half.
    EXPECT_NEAR(set.entries[1].body->GetLinearVelocity().z, 5.0f, 1e-4f);
    EXPECT_NEAR(set.entries[0].body->GetLinearVelocity().z, 5.0f / 3.0f, 1e-4f);
    PhysicsShared::ReleaseRagdoll(set);
}

// A model whose joint frames stand a quarter turn apart with every axis locked (the
// angles about the three axes lose one axis there): the ragdoll builds and its bodies keep
// finite poses and their joint's anchor.
TEST_F(PhysicsRagdolls, JointFramesAQuarterTurnApartKeepFinitePoses)
{
    ModelFixture f;
    FakeBodyEntity e;
    Chain(f, e, 2, 0);
    f.AddJoint("locked", 0, 1, 0);
    f.joints.back().localAxis[1] = sdk::Vec3(0, 0, 1);
    e.model = &f.Finish();
    RagdollBodies set;
    ASSERT_TRUE(PhysicsShared::CreateRagdoll(*e.model, Matrix4(), ScriptDict(), e, set));
    for (int i = 0; i < 60; ++i) {
        Run(1.0f / 60.0f);
        for (i32 b = 0; b < set.count; ++b) {
            const sdk::Vec3 at = set.entries[b].body->actor->GetGlobalPose().t;
            ASSERT_TRUE(std::isfinite(at.x) && std::isfinite(at.y) && std::isfinite(at.z)) << "step " << i;
        }
    }
    // Each body's end of the joint, midway between their starting centres, stays on the other's.
    const sdk::Vec3 gap = set.entries[0].body->actor->GetGlobalPose() * sdk::Vec3(0.3f, 0, 0) -
                          set.entries[1].body->actor->GetGlobalPose() * sdk::Vec3(-0.3f, 0, 0);
    EXPECT_LT(gap.Length(), 0.05f);
    PhysicsShared::ReleaseRagdoll(set);
}

TEST_F(PhysicsRagdolls, D6LinearLimitHoldsTheSlideAndAnchorsAreMirrored)
{
    // A slider to the world: y limited to +- 0.5, everything else locked.
    PhysicsActor* block = Box(Vec3(0, 5, 3), Vec3(0.2f, 0.2f, 0.2f), true);
    D6JointParams p;
    p.localAnchor[0] = Vec3(0, 5, 3);
    p.motions[1] = 1;
    p.linearLimit.value = 0.5f;
    PhysicsJoint* j = PhysicsShared::CreateD6Joint(nullptr, block, p);
    ASSERT_NE(j, nullptr);
    EXPECT_NEAR(j->joint->GetGlobalAnchor().z, -3.0f, 1e-4f);
    Run(1.5f);
    const Vec3 at = block->pose.GetTranslation();
    EXPECT_NEAR(at.y, 4.5f, 0.02f);
    EXPECT_NEAR(at.x, 0.0f, 0.01f);
    EXPECT_NEAR(at.z, 3.0f, 0.01f);
    PhysicsJoint::Release(j);
}

TEST_F(PhysicsRagdolls, D6VelocityDriveTurnsTheWheel)
{
    PhysicsActor* wheel = Box(Vec3(0, 5, 0), Vec3(0.3f, 0.3f, 0.3f), true);
    D6JointParams p;
    p.localAnchor[0] = Vec3(0, 5, 0);
    p.motions[3] = 2;
    p.twistDrive.driveType = JOINT_DRIVE_VELOCITY;
    p.twistDrive.forceLimit = 1000.0f;
    p.driveAngularVelocity = Vec3(3, 0, 0);
    PhysicsJoint* j = PhysicsShared::CreateD6Joint(nullptr, wheel, p);
    ASSERT_NE(j, nullptr);
    Run(0.5f);
    EXPECT_NEAR(std::fabs(wheel->GetAngularVelocity().x), 3.0f, 0.1f);
    EXPECT_NEAR(wheel->GetAngularVelocity().y, 0.0f, 0.05f);
    PhysicsJoint::Release(j);
}

} // namespace
} // namespace zel::test
