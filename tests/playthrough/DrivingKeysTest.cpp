// The driving keys as a player presses them: the game on an X server of the test's own,
// keys pressed through XTest into its window (support/PlayedGame.h), the truck's place and
// the camera read by the probe key. Nothing is drawn (the null render device).
#include <gtest/gtest.h>

#include "support/PlayedGame.h"

namespace zel::test {
namespace {

// The chase camera (ed_camMode 2) hangs about 7 m behind and above the truck; a camera
// left behind is soon farther.
constexpr float CHASE_REACH = 10.0f;

// Left alone the truck stands; w held for a second of frames drives it off, and the chase
// camera comes along.
TEST(DrivingKeys, HoldingWDrivesTheTruckAndTheChaseCameraFollows)
{
    PlayedGame game(BRAKMOR_EXE);
    PlayOptions options;
    options.level = "testtrack";
    ASSERT_TRUE(game.Start(options)) << game.Report();
    ASSERT_TRUE(game.WaitFrames(30)) << game.Report();

    const PlayState start = game.Probe();
    ASSERT_TRUE(start.valid) << game.Report();
    EXPECT_EQ(start.camMode, 2) << start.line;
    ASSERT_TRUE(start.vehicle.known) << start.line;
    EXPECT_LT(Distance(start.camera, start.vehicle), CHASE_REACH) << start.line;

    ASSERT_TRUE(game.WaitFrames(60)) << game.Report();
    const PlayState idle = game.Probe();
    EXPECT_LT(Distance(idle.vehicle, start.vehicle), 0.5f) << "the truck moved by itself:\n"
                                                           << start.line << "\n" << idle.line;

    ASSERT_TRUE(game.Hold("w", 60)) << game.Report();
    const PlayState driven = game.Probe();
    ASSERT_TRUE(driven.valid) << game.Report();
    EXPECT_GT(Distance(driven.vehicle, idle.vehicle), 2.0f) << idle.line << "\n" << driven.line;
    EXPECT_EQ(driven.camMode, 2) << driven.line;
    EXPECT_LT(Distance(driven.camera, driven.vehicle), CHASE_REACH) << driven.line;
    EXPECT_GT(Distance(driven.camera, idle.camera), 0.5f * Distance(driven.vehicle, idle.vehicle))
        << "the camera did not come along:\n" << idle.line << "\n" << driven.line;

    EXPECT_EQ(game.Terminate(), 0) << game.Report();
}

} // namespace
} // namespace zel::test
