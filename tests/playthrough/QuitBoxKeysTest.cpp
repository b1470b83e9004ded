// Quit from the pause menu of a hosted arena by the keys alone, drawn by OpenGL and seen
// on the captured frame (support/OnScreen.h): Enter on Quit asks "Leave the game?" and
// the game runs on under the box; Enter on its lit button (No, the default) closes it,
// the pause menu stays with Quit holding the keys; Enter asks again, and Left, then Enter
// on Yes ends the game with exit 0.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/OnScreen.h"
#include "support/PlayedGame.h"

namespace zel::test {
namespace {

// Frames for the arena's server to start, and for a menu or the box to show.
constexpr int QUIT_SERVER_FRAMES = 400;
constexpr int QUIT_SHOW_FRAMES = 30;
constexpr int QUIT_EXIT_FRAMES = 200;

class QuitBoxKeys : public ::testing::Test {
protected:
    std::vector<ScreenButton> Buttons(PlayedGame& game, const std::string& moment)
    {
        Picture frame;
        EXPECT_TRUE(game.WaitFrames(QUIT_SHOW_FRAMES)) << game.Report();
        EXPECT_TRUE(game.Capture(frame)) << moment << ": " << game.Report();
        PlayedGame::Keep(frame, "quit_keys_" + moment);
        return FindButtons(frame);
    }
    // The pause menu by Escape, and Quit (the focus cycles from Resume up to it) by Enter.
    void QuitByEnter(PlayedGame& game)
    {
        ASSERT_TRUE(game.Tap("Escape")) << game.Report();
        const PlayState paused = game.ProbeUntil([](const PlayState& s) { return s.Shows("PauseMenu"); }, 100);
        ASSERT_TRUE(paused.Shows("PauseMenu")) << paused.line;
        ASSERT_TRUE(game.Tap("Up")) << game.Report();
        ASSERT_TRUE(game.Tap("Return")) << game.Report();
    }
};

TEST_F(QuitBoxKeys, EnterOnAHostsQuitAsksAndTheBoxAnswersByKeys)
{
    PlayedGame game(BRAKMOR_EXE);
    ASSERT_TRUE(game.Start(HostedArena(640, 480))) << game.Report();
    ASSERT_TRUE(game.WaitForLog("server: started at port", 0, QUIT_SERVER_FRAMES)) << game.Report();
    ASSERT_TRUE(game.WaitFrames(60)) << game.Report();

    ASSERT_NO_FATAL_FAILURE(QuitByEnter(game));
    std::vector<ScreenButton> asked = Buttons(game, "asked");
    ASSERT_EQ(game.WaitForExit(0), -1) << "Enter on Quit ended the game without asking\n" << game.LogSince(0);
    std::vector<ScreenButton> row = ButtonRow(asked);
    ASSERT_GE(row.size(), 2u) << "no Yes and No: " << Describe(asked);
    EXPECT_FALSE(row[0].lit) << "Yes lit: " << Describe(asked);
    EXPECT_TRUE(row[1].lit) << "No is the default: " << Describe(asked);

    // Enter on No: the box goes, the game runs on.
    ASSERT_TRUE(game.Tap("Return")) << game.Report();
    const std::vector<ScreenButton> after = Buttons(game, "answered_no");
    EXPECT_TRUE(ButtonRow(after).empty()) << "the box stayed: " << Describe(after);
    EXPECT_EQ(game.WaitForExit(0), -1) << game.LogSince(0);
    const PlayState back = game.Probe();
    ASSERT_TRUE(back.Shows("PauseMenu")) << back.line;

    // Quit keeps the keys: Enter asks again, Left to Yes, Enter.
    ASSERT_TRUE(game.Tap("Return")) << game.Report();
    asked = Buttons(game, "asked_again");
    row = ButtonRow(asked);
    ASSERT_GE(row.size(), 2u) << "no Yes and No: " << Describe(asked);
    ASSERT_TRUE(game.Tap("Left")) << game.Report();
    const std::vector<ScreenButton> yes = Buttons(game, "yes_lit");
    row = ButtonRow(yes);
    ASSERT_GE(row.size(), 2u) << Describe(yes);
    EXPECT_TRUE(row[0].lit) << "Left lights Yes: " << Describe(yes);
    // The game may end before the key's last frames: the exit tells.
    game.Tap("Return");
    EXPECT_EQ(game.WaitForExit(QUIT_EXIT_FRAMES), 0) << game.Report();
}

} // namespace
} // namespace zel::test
