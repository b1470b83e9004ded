// The layer's notifications: contact pairs per sub-step and trigger shapes.
#include "physics/SdkTestUtil.h"

namespace zel::test {
namespace {

using sdk::Vec3;

// Drives bodies into and out of touch and checks the reports the scene hands to the fixture's log.
// The contact test asks for pair flags on group 0 and reads forces and events; the trigger tests
// read the statuses given by a flagged volume as a visitor crosses it. The log keeps growing over
// successive steps, so a phase that counts from zero clears it first, while a comparison without a
// clear covers the whole history.
TEST_F(SdkScene, DroppedBoxStartsTouchingOnceAndPushesWithItsWeight)
{
    scene->SetActorGroupPairFlags(0, 0, sdk::NOTIFY_ON_START_TOUCH | sdk::NOTIFY_ON_END_TOUCH | sdk::NOTIFY_FORCES);
    sdk::Actor* floor = Box(Vec3(0, -0.5f, 0), Vec3(10, 0.5f, 10), false);
    sdk::Actor* box = Box(Vec3(0, 2, 0), Vec3(0.5f, 0.5f, 0.5f), true, 0, 0, 2.0f);
    Run(2.0f);
    ASSERT_EQ(log.Count(sdk::NOTIFY_ON_START_TOUCH), 1);
    EXPECT_EQ(log.Count(sdk::NOTIFY_ON_END_TOUCH), 0);

    // Touch reports only when asked, one per awake sub-step, with the box's weight on it.
    log.contacts.clear();
    scene->SetActorGroupPairFlags(0, 0, sdk::NOTIFY_ON_TOUCH | sdk::NOTIFY_ON_END_TOUCH | sdk::NOTIFY_FORCES);
    // Reports come only from awake sub-steps, and the box may have fallen asleep in the two
    // seconds at rest.
    box->WakeUp();
    scene->Simulate(1 / 60.0f, 1 / 240.0f, 4);
    scene->FetchResults();
    // 1/60 s in steps of 1/240 s is four sub-steps, and the single touching pair gives one report
    // in each.
    ASSERT_EQ(log.contacts.size(), 4u);
    const NotifyLog::Contact& c = log.contacts.back();
    ASSERT_GT(c.points, 0u);
    // The force is read as acting on a0, so it is turned round when the box is a1. At rest it must
    // hold up 2 x 9.8 = 19.6 N.
    const Vec3 onBox = c.a0 == box ? c.normalForce : -c.normalForce;
    EXPECT_NEAR(onBox.y, 2.0f * 9.8f, 2.0f * 9.8f * 0.05f);

    log.contacts.clear();
    // Lifting the box clear by its pose ends the touch at once, so one sub-step is enough for the
    // end report.
    box->SetGlobalPose(At(0, 5, 0));
    scene->Simulate(1 / 60.0f, 1 / 60.0f, 1);
    scene->FetchResults();
    EXPECT_EQ(log.Count(sdk::NOTIFY_ON_END_TOUCH), 1);
    (void)floor;
}

class SdkTriggers : public SdkScene {
protected:
    // A group 2 box moving through a group 3 trigger box along x.
    void SetUp() override
    {
        SdkScene::SetUp();
        // Every group pair is switched off before 2 with 3 is switched on, so no other pair of
        // groups can add events.
        for (u16 a = 0; a < 32; ++a)
            for (u16 b = 0; b < 32; ++b)
                scene->SetGroupCollisionFlag(a, b, false);
        scene->SetGroupCollisionFlag(2, 3, true);
        volume = Box(Vec3(0, 0, 0), Vec3(1, 1, 1), false, 3, sdk::SF_TRIGGER_ON_ENTER | sdk::SF_TRIGGER_ON_LEAVE);
        visitor = Box(Vec3(-3, 0, 0), Vec3(0.25f, 0.25f, 0.25f), true, 2);
        visitor->RaiseBodyFlag(sdk::BF_DISABLE_GRAVITY);
    }
    std::vector<u32> Statuses() const
    {
        std::vector<u32> out;
        for (const auto& t : log.triggers)
            out.push_back(t.status);
        return out;
    }
    sdk::Actor* volume = nullptr;
    sdk::Actor* visitor = nullptr;
};

TEST_F(SdkTriggers, EnterThenLeaveAndStayOnlyWhenFlagged)
{
    visitor->SetLinearVelocity(Vec3(6, 0, 0));
    // At 6 m/s the visitor covers about 7.2 m, from x = -3 to past 4. The boxes overlap while its
    // centre is between -1.25 and 1.25, so both events fall inside the run.
    Run(1.2f);
    ASSERT_EQ(Statuses(), (std::vector<u32>{sdk::TRIGGER_ON_ENTER, sdk::TRIGGER_ON_LEAVE}));
    EXPECT_EQ(log.triggers[0].trigger, volume->GetShapes()[0]);
    EXPECT_EQ(log.triggers[0].other, visitor->GetShapes()[0]);

    log.triggers.clear();
    volume->GetShapes()[0]->SetFlag(sdk::SF_TRIGGER_ON_STAY, true);
    visitor->SetGlobalPose(At(-3, 0, 0));
    visitor->SetLinearVelocity(Vec3(6, 0, 0));
    Run(1.2f);
    const std::vector<u32> s = Statuses();
    ASSERT_GE(s.size(), 3u);
    EXPECT_EQ(s.front(), u32(sdk::TRIGGER_ON_ENTER));
    EXPECT_EQ(s.back(), u32(sdk::TRIGGER_ON_LEAVE));
    // The first and last entries are the enter and the leave; the size check above leaves at least
    // one entry between them.
    for (size_t i = 1; i + 1 < s.size(); ++i)
        EXPECT_EQ(s[i], u32(sdk::TRIGGER_ON_STAY));
}

TEST_F(SdkTriggers, SwitchingTheTriggerOffForgetsSilently)
{
    visitor->SetGlobalPose(At(0, 0, 0));
    Run(0.1f);
    ASSERT_EQ(Statuses(), std::vector<u32>{sdk::TRIGGER_ON_ENTER});
    volume->GetShapes()[0]->SetFlag(sdk::SF_DISABLE_COLLISION, true);
    Run(0.1f);
    EXPECT_EQ(Statuses(), std::vector<u32>{sdk::TRIGGER_ON_ENTER});
    // The overlap was forgotten while collision was off, so switching it on again counts as a new
    // enter, though the visitor never moved.
    volume->GetShapes()[0]->SetFlag(sdk::SF_DISABLE_COLLISION, false);
    Run(0.1f);
    EXPECT_EQ(Statuses(), (std::vector<u32>{sdk::TRIGGER_ON_ENTER, sdk::TRIGGER_ON_ENTER}));
    // A released visitor leaves nothing behind.
    scene->ReleaseActor(*visitor);
    Run(0.1f);
    EXPECT_EQ(log.triggers.size(), 2u);
}

} // namespace
} // namespace zel::test
