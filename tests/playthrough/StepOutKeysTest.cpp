// Stepping out beside a wall under a player's keys: the game on an X server of the test's
// own, keys through XTest (support/PlayedGame.h), the hero's and the truck's places read by
// the probe key. On the test track the truck is put (a key bound to a script) with its
// driver's door against the low wall of the first straight (1 m high, 0.5 m thick, along
// x at z = -64), where the door's place lies inside the wall. Nothing is drawn (the null
// render device).
#include <string>

#include <gtest/gtest.h>

#include "support/PlayedGame.h"

namespace zel::test {
namespace {

const char* const TO_WALL = R"(
GetPlayer():GetVehicle():SetPosDir(Vec3(60, 1, -66.6), Vec3(-1, 0, 0))
)";

// g puts the hero on free ground clear of the wall, under the character camera; g takes
// him back in; out again, w runs him away.
TEST(StepOutKeys, BesideTheLowWallGGetsTheHeroOutOnFreeGroundAndBackIn)
{
    PlayedGame game(BRAKMOR_EXE);
    game.Copy().AddDataFile("to_wall.lua", TO_WALL);
    PlayOptions options;
    options.level = "testtrack";
    options.commands = "bind f11 \"scriptRunFile to_wall.lua\" 115; ";
    ASSERT_TRUE(game.Start(options)) << game.Report();
    ASSERT_TRUE(game.WaitFrames(30)) << game.Report();
    ASSERT_TRUE(game.Tap("F11")) << game.Report();
    ASSERT_TRUE(game.WaitFrames(50)) << game.Report();
    const PlayState parked = game.Probe();
    ASSERT_TRUE(parked.vehicle.known) << parked.line;
    EXPECT_NEAR(parked.vehicle.z, -66.6f, 0.3f) << parked.line;

    ASSERT_TRUE(game.Tap("g")) << game.Report();
    ASSERT_TRUE(game.WaitFrames(5)) << game.Report();
    const PlayState out = game.Probe();
    ASSERT_TRUE(out.hero.known) << out.line;
    EXPECT_EQ(out.camMode, 6) << out.line;
    EXPECT_NEAR(out.hero.y, 0.0f, 0.15f) << "on the ground, not held up inside the wall: " << out.line;
    EXPECT_TRUE(out.hero.z < -64.25f - 0.55f || out.hero.z > -63.75f + 0.55f) << "clear of the wall: " << out.line;
    EXPECT_GT(out.camera.y, out.hero.y) << "the camera looks down on him: " << out.line;

    ASSERT_TRUE(game.Tap("g")) << game.Report();
    const PlayState in = game.Probe();
    EXPECT_TRUE(in.vehicle.known) << "g takes him back in: " << in.line;
    EXPECT_FALSE(in.hero.known) << in.line;
    EXPECT_EQ(in.camMode, 2) << in.line;

    ASSERT_TRUE(game.Tap("g")) << game.Report();
    const PlayState again = game.Probe();
    ASSERT_TRUE(again.hero.known) << again.line;
    ASSERT_TRUE(game.Hold("w", 25)) << game.Report();
    const PlayState walked = game.Probe();
    EXPECT_GT(Distance(walked.hero, again.hero), 2.0f) << "a second of running moves him:\n"
                                                       << again.line << "\n" << walked.line;
    EXPECT_EQ(game.Terminate(), 0) << game.Report();
    EXPECT_EQ(game.ErrorLines(), "") << game.Report();
}

} // namespace
} // namespace zel::test
