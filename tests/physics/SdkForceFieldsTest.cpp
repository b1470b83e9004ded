// Force fields and dominance of the layer: a constant field's velocity change inside and
// none outside, mass-ignoring fields, the field's group, and the two dominance modes.
#include <cmath>

#include "physics/SdkTestUtil.h"

namespace zel::test {
namespace {

// Checks how force fields and dominance change the velocities of bodies floating without gravity,
// so that any change comes from the field or the collision under test. One helper makes such a
// body, the other a field with a single sphere at the origin; each test then steps the scene and
// compares speeds with values worked out by hand. The dominance fixture builds on the same bodies
// and lets two of them collide.
class SdkForceFields : public SdkScene {
protected:
    // A body in free space (no gravity) of the given mass.
    sdk::Actor* Floating(const sdk::Vec3& at, float mass, u16 group = 0)
    {
        sdk::Actor* a = Box(at, sdk::Vec3(0.25f, 0.25f, 0.25f), true, group, 0, mass);
        a->RaiseBodyFlag(sdk::BF_DISABLE_GRAVITY);
        return a;
    }
    sdk::ForceField* Field(const sdk::Vec3& constant, float radius, u32 ignoreMass = 0, u16 group = 0)
    {
        sdk::ForceFieldDesc d;
        d.constant = constant;
        d.ignoreMass = ignoreMass;
        d.group = group;
        sdk::ForceField* f = scene->CreateForceField(d);
        EXPECT_NE(f, nullptr);
        EXPECT_TRUE(f->CreateSphereShape(sdk::Mat34(), radius, "FFIELD_SPHERE"));
        return f;
    }
};

TEST_F(SdkForceFields, ConstantFieldChangesVelocityInsideOnly)
{
    Field(sdk::Vec3(20, 0, 0), 5.0f);
    // At 5 m/s2 the body moves 2.5 m in the second, from x = 1 to 3.5, so it stays within the 5 m
    // sphere for the whole run.
    sdk::Actor* inside = Floating(sdk::Vec3(1, 0, 0), 4.0f);
    sdk::Actor* outside = Floating(sdk::Vec3(0, 20, 0), 4.0f);
    Run(1.0f);
    // F / m x t = 20 / 4 x 1.
    EXPECT_NEAR(inside->GetLinearVelocity().x, 5.0f, 5.0f * 0.02f);
    EXPECT_EQ(outside->GetLinearVelocity().x, 0.0f);
}

TEST_F(SdkForceFields, IgnoringMassGivesEveryBodyTheSameChange)
{
    // With mass ignored the constant acts as an acceleration: 3 x 0.5 s = 1.5 m/s for both. Taken
    // as a force it would give the 10 kg body only 0.15.
    Field(sdk::Vec3(0, 0, -3), 10.0f, 1);
    sdk::Actor* light = Floating(sdk::Vec3(1, 0, 0), 1.0f);
    sdk::Actor* heavy = Floating(sdk::Vec3(-1, 0, 0), 10.0f);
    Run(0.5f);
    EXPECT_NEAR(light->GetLinearVelocity().z, -1.5f, 0.03f);
    EXPECT_NEAR(heavy->GetLinearVelocity().z, -1.5f, 0.03f);
}

TEST_F(SdkForceFields, GroupsAndRefusals)
{
    // Fields obey the group collision table too: the field in group 7 skips the body in group 9
    // but still pushes the one in group 8, by about 10 x 0.2 = 2 m/s.
    scene->SetGroupCollisionFlag(7, 9, false);
    Field(sdk::Vec3(10, 0, 0), 10.0f, 0, 7);
    sdk::Actor* ignored = Floating(sdk::Vec3(1, 0, 0), 1.0f, 9);
    sdk::Actor* pushed = Floating(sdk::Vec3(-1, 0, 0), 1.0f, 8);
    Run(0.2f);
    EXPECT_EQ(ignored->GetLinearVelocity().x, 0.0f);
    EXPECT_GT(pushed->GetLinearVelocity().x, 1.0f);

    sdk::ForceFieldDesc bad;
    bad.coordinates = 4;
    EXPECT_EQ(scene->CreateForceField(bad), nullptr);
    // A valid kind of coordinates is put back, so the next refusal can only come from the NaN.
    bad.coordinates = sdk::FFC_SPHERICAL;
    bad.constant.x = NAN;
    EXPECT_EQ(scene->CreateForceField(bad), nullptr);
    sdk::ForceField* f = scene->CreateForceField(sdk::ForceFieldDesc());
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(f->CreateSphereShape(sdk::Mat34(), 0.0f, "FFIELD_SPHERE"));
    EXPECT_EQ(f->GetShapeCount(), 0u);
    scene->ReleaseForceField(*f);
    // The field left is the group 7 one from the start of the test; the refused descriptions added
    // none.
    EXPECT_EQ(scene->GetForceFieldCount(), 1u);
}

TEST_F(SdkForceFields, SphericalFieldPushesOutward)
{
    sdk::ForceFieldDesc d;
    d.coordinates = sdk::FFC_SPHERICAL;
    // In spherical coordinates x is the component along the radius, pointing away from the centre.
    d.constant = sdk::Vec3(8, 0, 0);
    d.falloffLinear = sdk::Vec3(1, 0, 0);
    sdk::ForceField* f = scene->CreateForceField(d);
    ASSERT_TRUE(f->CreateSphereShape(sdk::Mat34(), 10.0f, "FFIELD_SPHERE"));
    // Placed on the z axis so that the radial push shows up in world z; a constant wrongly taken
    // as world x would show in the last check.
    sdk::Actor* a = Floating(sdk::Vec3(0, 0, 3), 1.0f);
    Run(1.0f / 60.0f);
    // 8 / (1 + 3) along +z for one sub-step.
    EXPECT_NEAR(a->GetLinearVelocity().z, 2.0f / 60.0f, 1e-4f);
    EXPECT_NEAR(a->GetLinearVelocity().x, 0.0f, 1e-6f);
}

// Runs one head-on collision under a chosen dominance mode and hands back both final speeds. The
// gap between the boxes is 0.5 m, closed in 0.25 s at 2 m/s, which leaves most of the second for
// the outcome to settle.
class SdkDominance : public SdkForceFields {
protected:
    // A dominance-1 box at 2 m/s into a resting dominance-2 box of the same mass.
    void Collide(u32 mode, bool sameGroup, float& first, float& second)
    {
        scene->SetDominanceGroupPair(1, 2, 0.0f, 1.0f);
        scene->SetDominanceMode(mode);
        sdk::Actor* a = Floating(sdk::Vec3(0, 5, 0), 5.0f);
        sdk::Actor* b = Floating(sdk::Vec3(1, 5, 0), 5.0f);
        // In the same-group case both go to group 0, so the setting for groups 1 and 2 does not
        // apply and the boxes collide as ordinary bodies.
        a->SetDominanceGroup(sameGroup ? 0 : 1);
        b->SetDominanceGroup(sameGroup ? 0 : 2);
        a->SetLinearVelocity(sdk::Vec3(2, 0, 0));
        Run(1.0f);
        first = a->GetLinearVelocity().x;
        second = b->GetLinearVelocity().x;
    }
};

TEST_F(SdkDominance, DominantBodyKeepsItsSpeedInModeTwo)
{
    float first = 0.0f, second = 0.0f;
    Collide(2, false, first, second);
    EXPECT_NEAR(first, 2.0f, 0.02f);
    // The dominant box gives up no speed, so the other is pushed up to the full 2 m/s, not to a
    // shared 1 m/s.
    EXPECT_NEAR(second, 2.0f, 0.04f);
}

TEST_F(SdkDominance, SameGroupShareMomentum)
{
    float first = 0.0f, second = 0.0f;
    Collide(2, true, first, second);
    EXPECT_LT(first, 1.5f);
    // With equal masses, keeping momentum means that the two speeds still add up to the 2 m/s at
    // the start.
    EXPECT_NEAR(first + second, 2.0f, 0.05f);
}

TEST_F(SdkDominance, ModeOnePushesNeitherButReports)
{
    // Set before the collision, since the helper both creates the bodies and steps them.
    scene->SetActorGroupPairFlags(0, 0, sdk::NOTIFY_ON_START_TOUCH);
    float first = 0.0f, second = 0.0f;
    Collide(1, false, first, second);
    // Neither speed changes, so the first box passes through the second, from x = 0 to x = 2, and
    // the overlap still reports a single start.
    EXPECT_NEAR(first, 2.0f, 1e-3f);
    EXPECT_NEAR(second, 0.0f, 1e-3f);
    EXPECT_EQ(log.Count(sdk::NOTIFY_ON_START_TOUCH), 1);
}

} // namespace
} // namespace zel::test
