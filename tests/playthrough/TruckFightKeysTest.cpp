// The truck's fight keys the README lists, pressed by a player on the combat level: f
// between fight and peace mode, mouse1 firing (boosting in peace mode), mouse2 and q the
// roof gun's special, x the back gun (and mouse2 in peace mode), e the booster and l the
// headlights. Each key's effect is read from the truck probe (TruckPlay.h: rounds in the
// guns' charges, the special's recharge, the booster's heat, the truck's place) and seen on
// the captured frame (OpenGL on the software driver): the guns unfolding, the headlights'
// glare on the ground before the truck, the truck under the chase camera.
#include <string>

#include <gtest/gtest.h>

#include "playthrough/TruckPlay.h"

namespace zel::test::truck_fight_keys {
namespace {

using truck::Placing;
using truck::ProbeTruck;
using truck::ProbeTruckUntil;
using truck::TruckOptions;
using truck::TruckState;

// F7 looks at the truck from 9 m before its nose (a camera entity of the test's own,
// followed in camera mode 3).
const char* const FRONT_CAMERA = R"(
local entities = SystemGetGlobalObject("EntityContainer")
local truck = GetPlayer():GetVehicle()
local cam = entities:FindEntityByName("front_cam") or entities:SpawnEntity("CameraEntity", "front_cam")
local p, d = truck:GetPos(), truck:GetDir()
cam:SetPosDir(Vec3(p.x + d.x * 9, p.y + 1.5, p.z + d.z * 9), Vec3(-d.x, -0.1, -d.z))
SetCvarValue("ed_camMode", 3)
)";
// At rest on the pad facing north, open ground ahead (the crates lie south).
const Placing PAD{"F11", {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};

// The ground before the truck in the front camera's picture, clear of the HUD.
constexpr Box BEFORE_THE_NOSE{0.45f, 0.75f, 1.0f, 1.0f};
// Frames a change of mode takes (body, then guns), with room to spare.
constexpr int MODE_FRAMES = 150;

class TruckFightKeys : public truck::TruckPlayTest {
protected:
    void SetUp() override
    {
        game.Copy().AddDataFile("front_cam.lua", FRONT_CAMERA);
        PlayOptions options = TruckOptions(game, {PAD});
        options.commands += "bind f7 \"scriptRunFile front_cam.lua; cam_set front_cam; cam_target player_truck\" 115; ";
        ASSERT_NO_FATAL_FAILURE(StartLevel("combat", options));
    }
    Picture Look(const std::string& name)
    {
        Picture frame;
        EXPECT_TRUE(game.Capture(frame)) << game.Report();
        PlayedGame::Keep(frame, "fight_keys_" + name);
        return frame;
    }
    TruckState Mode(bool fight)
    {
        return ProbeTruckUntil(game, [fight](const TruckState& t) { return t.fight == fight && !t.changing; },
                               MODE_FRAMES);
    }
};

// f unfolds the guns; mouse1 fires the roof gun and the cannons, q and mouse2 the roof
// gun's special, x the back gun; f folds them again, and then mouse2 and x fire the back
// gun.
TEST_F(TruckFightKeys, FightModeAndItsGuns)
{
    const TruckState peace = ProbeTruck(game);
    ASSERT_TRUE(peace.present) << peace.line;
    ASSERT_FALSE(peace.fight) << peace.line;
    const Picture folded = Look("peace");

    ASSERT_TRUE(game.Tap("f")) << game.Report();
    const TruckState fight = Mode(true);
    ASSERT_TRUE(fight.fight && !fight.changing) << "f did not bring the guns out:\n" << fight.line;
    // The guns and plates out over the red paint.
    const Picture unfolded = Look("fight");
    EXPECT_GT(ChangedShare(folded, unfolded, CHASED_TRUCK), 0.05f) << "the truck looks the same";

    // mouse1: the roof gun and the side guns use rounds.
    ASSERT_TRUE(game.ButtonDown(1) && game.WaitFrames(15) && game.ButtonUp(1)) << game.Report();
    const TruckState fired = ProbeTruck(game);
    EXPECT_LT(fired.roofShells, fight.roofShells) << fight.line << "\n" << fired.line;
    EXPECT_TRUE(fired.leftShells < fight.leftShells || fired.rightShells < fight.rightShells)
        << fight.line << "\n" << fired.line;

    // q, then mouse2 once it is ready again: each spends the roof gun's special.
    for (const bool mouse : {false, true}) {
        SCOPED_TRACE(mouse ? "mouse2" : "q");
        const TruckState ready = ProbeTruckUntil(game, [](const TruckState& t) { return t.specialReady; }, 200);
        ASSERT_TRUE(ready.specialReady) << ready.line;
        ASSERT_TRUE(mouse ? game.Click(2) : game.Tap("q")) << game.Report();
        const TruckState spent = ProbeTruck(game);
        EXPECT_FALSE(spent.specialReady) << ready.line << "\n" << spent.line;
        EXPECT_GT(spent.specialLeft, 1.0f) << spent.line;
    }

    // x: the back gun lays a mine.
    const TruckState beforeX = ProbeTruck(game);
    ASSERT_TRUE(game.Tap("x")) << game.Report();
    const TruckState afterX = ProbeTruck(game);
    EXPECT_LT(afterX.backShells, beforeX.backShells) << beforeX.line << "\n" << afterX.line;

    // f again: the guns fold away.
    ASSERT_TRUE(game.Tap("f")) << game.Report();
    const TruckState peaceAgain = Mode(false);
    ASSERT_TRUE(!peaceAgain.fight && !peaceAgain.changing) << "f did not fold the guns:\n" << peaceAgain.line;
    EXPECT_GT(ChangedShare(unfolded, Look("peace_again"), CHASED_TRUCK), 0.05f) << "the truck looks the same";

    // In peace mode mouse2 and x fire the back gun (one mine each 2 s).
    for (const bool mouse : {true, false}) {
        SCOPED_TRACE(mouse ? "mouse2" : "x");
        ASSERT_TRUE(game.WaitFrames(60)) << game.Report();
        const TruckState before = ProbeTruck(game);
        ASSERT_TRUE(mouse ? game.Click(2) : game.Tap("x")) << game.Report();
        const TruckState after = ProbeTruck(game);
        EXPECT_LT(after.backShells, before.backShells) << before.line << "\n" << after.line;
        EXPECT_FALSE(after.fight) << after.line;
    }
}

// In peace mode e, and mouse1, light the booster: it heats up and pushes the truck off.
TEST_F(TruckFightKeys, EAndMouse1LightTheBooster)
{
    for (const bool mouse : {false, true}) {
        SCOPED_TRACE(mouse ? "mouse1" : "e");
        ASSERT_TRUE(game.Tap(PAD.key)) << game.Report();
        ASSERT_TRUE(game.WaitFrames(40)) << game.Report();
        const TruckState rest = ProbeTruck(game);
        ASSERT_TRUE(rest.present && !rest.fight) << rest.line;
        ASSERT_LT(rest.boostHeat, 0.05f) << rest.line;
        ASSERT_TRUE(mouse ? game.ButtonDown(1) : game.KeyDown("e")) << game.Report();
        ASSERT_TRUE(game.WaitFrames(35)) << game.Report();
        const TruckState boosting = ProbeTruck(game);
        EXPECT_EQ(FailedChecks(Look(mouse ? "boost_mouse1" : "boost_e"), {Truck(CHASED_TRUCK, 0.03f)}), "");
        ASSERT_TRUE(mouse ? game.ButtonUp(1) : game.KeyUp("e")) << game.Report();
        EXPECT_GT(boosting.boostHeat, 0.3f) << boosting.line;
        EXPECT_GT(boosting.Ahead(rest), 2.0f) << "it did not push the truck:\n" << rest.line << "\n" << boosting.line;
        EXPECT_GT(boosting.speed, 10.0f) << boosting.line;
    }
}

// l switches the headlights: seen from before the nose of the truck standing where the level
// put it, their light falls on the ground there, and goes with the second l.
TEST_F(TruckFightKeys, LSwitchesTheHeadlights)
{
    ASSERT_TRUE(game.Tap("F7")) << game.Report();
    ASSERT_TRUE(game.WaitFrames(10)) << game.Report();
    const Share dark{"glare", &IsGlare, BEFORE_THE_NOSE, 0.0f, 0.002f};
    const Share lit{"glare", &IsGlare, BEFORE_THE_NOSE, 0.02f, 1.0f};
    EXPECT_EQ(FailedChecks(Look("lights_off"), {dark, Truck({0.25f, 0.1f, 0.75f, 0.6f}, 0.1f)}), "") << "before l";
    ASSERT_TRUE(game.Tap("l")) << game.Report();
    ASSERT_TRUE(game.WaitFrames(10)) << game.Report();
    EXPECT_EQ(FailedChecks(Look("lights_on"), {lit}), "") << "after l";
    ASSERT_TRUE(game.Tap("l")) << game.Report();
    ASSERT_TRUE(game.WaitFrames(10)) << game.Report();
    EXPECT_EQ(FailedChecks(Look("lights_off_again"), {dark}), "") << "after the second l";
}

} // namespace
} // namespace zel::test::truck_fight_keys
