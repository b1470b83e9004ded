// The scene's change stamps: what a query can see changing inside a box (bodies moved,
// made, removed, their filters, masses and shape flags) makes the box "changed since" a
// stamp taken before, for the groups the body shows; nothing else does.
#include <functional>
#include <vector>

#include "physics/SdkTestUtil.h"
#include "platform/physics/SdkChangeGrid.h"
#include "platform/physics/SdkScene.h"

namespace zel::test {
namespace {

using sdk::Vec3;

class SdkChangeStamps : public SdkScene {
protected:
    // A static box at the origin (group 1), a dynamic one at x = 20 (group 2, no gravity)
    // and a sleeping-still static wall far off at x = -60.
    void SetUp() override
    {
        SdkScene::SetUp();
        fixed = Box(Vec3(0, 0, 0), Vec3(0.5f, 0.5f, 0.5f), false, 1);
        moving = Box(Vec3(20, 0, 0), Vec3(0.5f, 0.5f, 0.5f), true, 2, 0, 10.0f);
        moving->RaiseBodyFlag(sdk::BF_DISABLE_GRAVITY);
        Box(Vec3(-60, 0, 0), Vec3(0.5f, 3.0f, 8.0f), false, 3);
        Run(1.0f / 60.0f);
    }
    // Whether the 2 m box round the point changed since the stamp for the groups.
    bool Changed(u64 stamp, const Vec3& at, u32 groups = ~0u) const
    {
        return scene->ChangedSince(stamp, at - Vec3(1, 1, 1), at + Vec3(1, 1, 1), groups);
    }
    sdk::Actor* fixed = nullptr;
    sdk::Actor* moving = nullptr;
};

TEST_F(SdkChangeStamps, WhatQueriesSeeChangingMarksTheBoxesRoundItForItsGroups)
{
    const Vec3 origin(0, 0, 0), atMoving(20, 0, 0), elsewhere(-20, 0, 40);
    struct Case {
        const char* what;
        std::function<void()> change;
        Vec3 where;        // a box there changed
        u32 groups;        // for these groups
        u32 unseenGroups;  // not for these
    };
    const Case cases[] = {
        {"a body set to a new pose", [&] { moving->SetGlobalPose(At(20, 0, 3)); }, atMoving, 1u << 2, 1u << 1},
        {"the new place of a moved body", [&] { moving->SetGlobalPose(At(-20, 0, 40)); }, elsewhere, 1u << 2, 1u << 5},
        {"a body pushed by the step", [&] {
             moving->SetLinearVelocity(Vec3(5, 0, 0));
             Run(1.0f / 60.0f);
         }, atMoving, 1u << 2, 1u << 1},
        {"a body made", [&] { Box(Vec3(-20, 0, 40), Vec3(0.5f, 0.5f, 0.5f), false, 4); }, elsewhere, 1u << 7, 0},
        {"a body released", [&] { scene->ReleaseActor(*fixed); }, origin, 1u << 9, 0},
        {"a shape no longer hit by rays",
         [&] { fixed->GetShapes()[0]->SetFlag(sdk::SF_DISABLE_RAYCASTING, true); }, origin, 1u << 1, 0},
        {"a shape moved to another group", [&] { fixed->GetShapes()[0]->SetGroup(6); }, origin, 1u << 1, 0},
        {"collision turned off", [&] { moving->RaiseActorFlag(sdk::AF_DISABLE_COLLISION); }, atMoving, 1u << 2, 0},
        {"a body made kinematic", [&] { moving->RaiseBodyFlag(sdk::BF_KINEMATIC); }, atMoving, 1u << 2, 0},
        {"a body given another mass", [&] { moving->UpdateMassFromShapes(0.0f, 99.0f); }, atMoving, 1u << 2, 0},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        const u64 stamp = scene->GetChangeStamp();
        EXPECT_FALSE(Changed(stamp, c.where, c.groups)) << c.what << ": before";
        c.change();
        EXPECT_TRUE(Changed(stamp, c.where, c.groups)) << c.what;
        if (c.unseenGroups)
            EXPECT_FALSE(Changed(stamp, c.where, c.unseenGroups)) << c.what << ": groups it does not show";
        // Far from the change nothing changed.
        EXPECT_FALSE(Changed(stamp, Vec3(0, 0, -80), c.groups)) << c.what << ": far away";
        // The stamp after the change holds until the next.
        EXPECT_FALSE(Changed(scene->GetChangeStamp(), c.where, c.groups)) << c.what << ": stamp after";
    }
}

TEST_F(SdkChangeStamps, StillStepsPosesSetAgainAndQueriesChangeNothing)
{
    moving->PutToSleep();
    Run(1.0f / 60.0f);
    fixed->SetGlobalPose(At(0, 0, 0));
    const u64 stamp = scene->GetChangeStamp();
    Run(0.5f);
    fixed->SetGlobalPose(At(0, 0, 0));
    sdk::RaycastHit hit;
    scene->RaycastClosestShape(sdk::Ray{Vec3(-5, 0, 0), Vec3(1, 0, 0)}, sdk::ALL_SHAPES, hit, ~0u, 100.0f);
    EXPECT_FALSE(Changed(stamp, Vec3(0, 0, 0)));
    EXPECT_FALSE(Changed(stamp, Vec3(20, 0, 0)));
}

TEST_F(SdkChangeStamps, BoxesTooWideOrNotFiniteAndStampsOfAnotherSceneCountAsChanged)
{
    const u64 stamp = scene->GetChangeStamp();
    EXPECT_TRUE(scene->ChangedSince(stamp, Vec3(-100, 0, -100), Vec3(100, 0, 100), ~0u));
    EXPECT_TRUE(scene->ChangedSince(stamp, Vec3(NAN, 0, 0), Vec3(1, 0, 1), ~0u));
    EXPECT_FALSE(scene->ChangedSince(stamp, Vec3(-10, 0, -10), Vec3(10, 0, 10), ~0u));
    // A body wider than the columns a box may cover changes every box.
    Box(Vec3(0, -200, 0), Vec3(400, 0.5f, 400), false, 0);
    EXPECT_TRUE(Changed(stamp, Vec3(300, 0, 300)));
    // A new scene answers "changed" to a stamp of the old one, whatever its own stamps.
    const u64 old = scene->GetChangeStamp();
    TearDown();
    SetUp();
    EXPECT_TRUE(Changed(old, Vec3(0, 0, -80)));
}

TEST(ChangeGrid, StampsByColumnAndGroupWithChangesOfAnyGroupSeenByAll)
{
    sdk::ChangeGrid grid;
    const u64 start = grid.Now();
    grid.Note(Vec3(1, 0, 1), Vec3(2, 5, 2), 1u << 3);
    EXPECT_TRUE(grid.ChangedSince(start, Vec3(0, -50, 0), Vec3(3.9f, 50, 3.9f), 1u << 3));
    EXPECT_FALSE(grid.ChangedSince(start, Vec3(0, 0, 0), Vec3(3.9f, 0, 3.9f), 1u << 4));
    EXPECT_FALSE(grid.ChangedSince(start, Vec3(4.1f, 0, 0), Vec3(8, 0, 3.9f), 1u << 3)); // the next column
    const u64 middle = grid.Now();
    EXPECT_FALSE(grid.ChangedSince(middle, Vec3(0, 0, 0), Vec3(3.9f, 0, 3.9f), ~0u));
    grid.Note(Vec3(-3, 0, -3), Vec3(-2, 0, -2), sdk::ChangeGrid::ALL_GROUPS);
    EXPECT_TRUE(grid.ChangedSince(middle, Vec3(-3.5f, 0, -3.5f), Vec3(-3, 0, -3), 1u << 30));
    // A change no query group can see stamps nothing.
    const u64 late = grid.Now();
    grid.Note(Vec3(-3, 0, -3), Vec3(-2, 0, -2), 0u);
    EXPECT_FALSE(grid.ChangedSince(late, Vec3(-3.5f, 0, -3.5f), Vec3(-3, 0, -3), ~0u));
}

// A query may look past one body's changes (the walker's own), never past another's made
// before or after them in the same place.
TEST(ChangeGrid, ChangesOfTheIgnoredBodyAloneLeaveABoxUnchanged)
{
    const Vec3 lo(1, 0, 1), hi(2, 0, 2);
    struct Case {
        const char* what;
        std::vector<u32> bodies; // who changed the box, in order
        bool changed;            // for a query ignoring body 7
    };
    const Case cases[] = {
        {"only the ignored body", {7, 7, 7}, false},
        {"another body", {9}, true},
        {"another body, then the ignored one", {9, 7}, true},
        {"the ignored body, then another", {7, 9}, true},
        {"a body not known", {0, 7}, true},
    };
    for (const Case& c : cases) {
        sdk::ChangeGrid grid;
        const u64 stamp = grid.Now();
        for (u32 body : c.bodies)
            grid.Note(lo, hi, 1u << 4, body);
        EXPECT_EQ(grid.ChangedSince(stamp, lo, hi, 1u << 4, 7), c.changed) << c.what;
        EXPECT_EQ(grid.ChangedSince(stamp, lo, hi, 1u << 4), true) << c.what << ": nobody ignored";
    }
}

} // namespace
} // namespace zel::test
