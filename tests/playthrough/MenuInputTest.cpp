// The menus under a player's mouse and keys: the game on an X server of the test's own,
// the pointer moved and clicked through XTest (support/PlayedGame.h), the menus on the
// screen read by the probe key. Nothing is drawn (the null render device).
#include <gtest/gtest.h>

#include "support/PlayedGame.h"

namespace zel::test {
namespace {

// The menus' rectangles are written for a 1280x960 screen; the pointer goes to the
// 1024x768 virtual screen, four fifths of them.
int Virtual(int menuUnits)
{
    return menuUnits * 4 / 5;
}

// The main menu (at 400,200 of the menus' screen) and the middle of its Options button
// (at 80,290 in it, 320x64).
constexpr int OPTIONS_X = 400 + 80 + 160;
constexpr int OPTIONS_Y = 200 + 290 + 32;

// A left click on Options opens the options and hides the main menu; Escape goes back.
// A click beside every button changes nothing.
TEST(MenuInput, AClickOnOptionsOpensThemAndEscapeGoesBack)
{
    PlayedGame game(BRAKMOR_EXE);
    ASSERT_TRUE(game.Start(PlayOptions{})) << game.Report();
    ASSERT_TRUE(game.WaitFrames(10)) << game.Report();

    const PlayState menu = game.Probe();
    ASSERT_TRUE(menu.valid) << game.Report();
    ASSERT_TRUE(menu.Shows("MainMenu")) << menu.line;
    EXPECT_FALSE(menu.Shows("Options")) << menu.line;

    ASSERT_TRUE(game.MoveTo(Virtual(200), Virtual(OPTIONS_Y))) << game.Report();
    ASSERT_TRUE(game.Click(1)) << game.Report();
    const PlayState beside = game.Probe();
    EXPECT_TRUE(beside.Shows("MainMenu")) << beside.line;
    EXPECT_FALSE(beside.Shows("Options")) << beside.line;

    ASSERT_TRUE(game.MoveTo(Virtual(OPTIONS_X), Virtual(OPTIONS_Y))) << game.Report();
    ASSERT_TRUE(game.Click(1)) << game.Report();
    const PlayState options = game.Probe();
    EXPECT_TRUE(options.Shows("Options")) << options.line;
    EXPECT_FALSE(options.Shows("MainMenu")) << options.line;

    ASSERT_TRUE(game.Tap("Escape")) << game.Report();
    const PlayState back = game.Probe();
    EXPECT_TRUE(back.Shows("MainMenu")) << back.line;
    EXPECT_FALSE(back.Shows("Options")) << back.line;

    EXPECT_EQ(game.Terminate(), 0) << game.Report();
}

} // namespace
} // namespace zel::test
