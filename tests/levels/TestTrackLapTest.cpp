// The test track's lap line, played by this build's game binary headless with a fixed step
// of game time: the truck driven through the start gate counts a lap, which the log holds
// as a line for the player, not as a warning.
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/GameCopy.h"

namespace {

using zel::test::GameCopy;

TEST(TestTrackLap, TheGateCountsALapAsAConsoleLineNotAWarning)
{
    GameCopy game(BRAKMOR_EXE);
    ASSERT_TRUE(game.Start({"-skiplogos", "-logFull", "-s", "levels/testtrack/testtrack", "-concmd",
                            "set r_device null; set timer_fixedstep 1; set timer_fixedvalue 0.02; wait 60; "
                            "+veh_throttleFwd; wait 100; wait 100; wait 100; -veh_throttleFwd; echo lap: done"}));
    ASSERT_TRUE(game.WaitForLog("lap: done")) << game.Report();
    std::istringstream lines(game.Log());
    bool counted = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("testtrack: lap 1 (start_gate") == std::string::npos)
            continue;
        counted = true;
        EXPECT_EQ(line.rfind("[CONSOLE]: ", 0), 0u) << line;
    }
    EXPECT_TRUE(counted) << game.Report();
    EXPECT_EQ(game.Terminate(), 0) << game.Report();
    EXPECT_EQ(game.ErrorLines(), "") << game.Report();
}

} // namespace
