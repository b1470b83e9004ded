// The combat level as a new player meets it: Start, then a minute of looking around with
// the mouse while the truck stands on the pad. The enemies are tuned and placed so that
// such a player has time to learn the keys: the squad and the gunship hold their fire until
// the truck comes within their reach, and the walker boss takes more than a minute to get
// out of its yard to the pad. Health from the truck probe (TruckPlay.h), the truck on the
// captured frame (OpenGL on the software driver).
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "playthrough/TruckPlay.h"

namespace zel::test::combat_start {
namespace {

using truck::ProbeTruck;
using truck::TruckOptions;
using truck::TruckState;

// A minute of play, in looks of 100 frames each.
constexpr int LOOKS = 15;
constexpr int LOOK_FRAMES = 100;

TEST(CombatStart, APlayerWhoOnlyLooksAroundForAMinuteKeepsHisTruck)
{
    PlayedGame game(BRAKMOR_EXE);
    PlayOptions options = TruckOptions(game);
    options.level = "combat";
    options.picture = true;
    ASSERT_TRUE(game.Start(options)) << game.Report();
    const size_t started = game.LogMark();
    const TruckState start = ProbeTruck(game);
    ASSERT_TRUE(start.present) << start.line;
    const int first = game.Frame();

    // The pointer swept round the window, one point a look.
    std::string lines = start.line + "\n";
    TruckState now = start;
    for (int look = 0; look < LOOKS && game.Frame() < first + LOOKS * LOOK_FRAMES; ++look) {
        const float angle = float(look) * 0.9f;
        ASSERT_TRUE(game.MoveToPixel(160 + int(100.0f * std::cos(angle)), 120 + int(80.0f * std::sin(angle))))
            << game.Report();
        ASSERT_TRUE(game.WaitFrames(LOOK_FRAMES)) << game.Report();
        now = ProbeTruck(game);
        lines += now.line + "\n";
        ASSERT_TRUE(now.present && !now.dead) << "the truck was destroyed within " << (game.Frame() - first)
                                              << " frames:\n" << lines << game.LogSince(started);
    }
    EXPECT_GE(game.Frame() - first, LOOKS * LOOK_FRAMES);
    EXPECT_GT(now.health, 0.5f * start.health) << lines;
    EXPECT_LT(now.Moved(start), 10.0f) << "it was carried off:\n" << lines;
    EXPECT_EQ(truck::StillDriving(game, started, "combat_after_a_minute"), "") << now.line;

    EXPECT_EQ(game.Terminate(), 0) << game.Report();
    EXPECT_EQ(game.ErrorLines(), "") << game.Report();
}

} // namespace
} // namespace zel::test::combat_start
