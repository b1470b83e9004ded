// The console under a player's keys: the game on an X server of the test's own, keys
// typed through XTest (support/PlayedGame.h). Nothing is drawn (the null render device).
#include <gtest/gtest.h>

#include "support/PlayedGame.h"

namespace zel::test {
namespace {

// With -dev the console's key opens it; a typed line ("/" and a command, shifted signs, a
// variable's value) runs on Return; while it is open the driving keys type rather than
// drive; closed, w drives.
TEST(ConsoleKeys, ALineTypedIntoTheConsoleRunsAndTheKeysDriveOnlyOnceItIsClosed)
{
    PlayedGame game(BRAKMOR_EXE);
    PlayOptions options;
    options.level = "testtrack";
    options.args = {"-dev"};
    ASSERT_TRUE(game.Start(options)) << game.Report();
    ASSERT_TRUE(game.WaitFrames(30)) << game.Report();
    const PlayState before = game.Probe();
    ASSERT_TRUE(before.valid) << game.Report();

    ASSERT_TRUE(game.Tap("grave")) << game.Report();
    const size_t mark = game.LogMark();
    ASSERT_TRUE(game.Type("/echo Typed_wwww: $(ed_camMode)!")) << game.Report();
    ASSERT_TRUE(game.Tap("Return")) << game.Report();
    EXPECT_TRUE(game.WaitForLog("Typed_wwww: 2!", mark, 30)) << game.LogSince(mark);
    ASSERT_TRUE(game.Hold("w", 30)) << game.Report();
    ASSERT_TRUE(game.Tap("grave")) << game.Report();

    const PlayState typed = game.Probe();
    ASSERT_TRUE(typed.valid) << game.Report();
    EXPECT_LT(Distance(typed.vehicle, before.vehicle), 0.5f) << "w drove while the console was open:\n"
                                                             << before.line << "\n" << typed.line;

    ASSERT_TRUE(game.Hold("w", 30)) << game.Report();
    const PlayState driven = game.Probe();
    EXPECT_GT(Distance(driven.vehicle, typed.vehicle), 1.0f) << typed.line << "\n" << driven.line;
    EXPECT_EQ(game.Terminate(), 0) << game.Report();
}

} // namespace
} // namespace zel::test
