// The menus under a player's mouse and keys: the game on an X server of the test's own,
// the pointer moved and clicked through XTest (support/PlayedGame.h), the menus on the
// screen read by the probe key; where a test claims what the main menu shows, it is drawn
// by OpenGL and its buttons are found on the captured frame (support/OnScreen.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/OnScreen.h"
#include "support/PlayedGame.h"

namespace zel::test {
namespace {

// Drawn by OpenGL at 640 x 480, where the menus' labels fit their plates; on the level
// named, else the main menu, with the commands given.
PlayOptions DrawnMenus(const char* level = "", const char* commands = "")
{
    PlayOptions options;
    options.level = level;
    options.picture = true;
    options.width = 640;
    options.height = 480;
    options.commands = commands;
    return options;
}

// A left click on Options, found on the frame, opens the options and hides the main menu;
// Escape goes back. A click beside every button changes nothing.
TEST(MenuInput, AClickOnOptionsOpensThemAndEscapeGoesBack)
{
    PlayedGame game(BRAKMOR_EXE);
    ASSERT_TRUE(game.Start(DrawnMenus())) << game.Report();
    ASSERT_TRUE(game.WaitFrames(30)) << game.Report();

    const PlayState menu = game.Probe();
    ASSERT_TRUE(menu.valid) << game.Report();
    ASSERT_TRUE(menu.Shows("MainMenu")) << menu.line;
    EXPECT_FALSE(menu.Shows("Options")) << menu.line;
    Picture frame;
    ASSERT_TRUE(game.Capture(frame)) << game.Report();
    const std::vector<ScreenButton> buttons = FindButtons(frame);
    ASSERT_GE(buttons.size(), 4u) << Describe(buttons);
    // Start, [Load game,] Multiplayer, Options, Quit.
    const Region& optionsButton = buttons[buttons.size() - 2].region;

    ASSERT_TRUE(game.MoveToPixel(optionsButton.left - optionsButton.Width() / 2, optionsButton.CentreY())) << game.Report();
    ASSERT_TRUE(game.Click(1)) << game.Report();
    const PlayState beside = game.Probe();
    EXPECT_TRUE(beside.Shows("MainMenu")) << beside.line;
    EXPECT_FALSE(beside.Shows("Options")) << beside.line;

    ASSERT_TRUE(game.MoveToPixel(optionsButton.CentreX(), optionsButton.CentreY())) << game.Report();
    ASSERT_TRUE(game.Click(1)) << game.Report();
    const PlayState opened = game.Probe();
    EXPECT_TRUE(opened.Shows("Options")) << opened.line;
    EXPECT_FALSE(opened.Shows("MainMenu")) << opened.line;

    ASSERT_TRUE(game.Tap("Escape")) << game.Report();
    const PlayState back = game.Probe();
    EXPECT_TRUE(back.Shows("MainMenu")) << back.line;
    EXPECT_FALSE(back.Shows("Options")) << back.line;

    EXPECT_EQ(game.Terminate(), 0) << game.Report();
}

// A quick hand passes the pointer over Options and on to Quit within a frame and rests
// there: nothing but the hand moves the pointer (no motion reaches the window while it
// rests), Quit lights under it and Options does not, and a click on Quit asks "Leave the
// game?". (The game once moved the pointer back to each place it had been reported at,
// which X reports as a new motion: the pointer then swung between the two buttons every
// frame for good, and under load a click or the frame could catch it on either.)
TEST(MenuInput, ThePointerStaysWhereAQuickHandLeftItAndLightsTheButtonUnderIt)
{
    PlayedGame game(BRAKMOR_EXE);
    ASSERT_TRUE(game.Start(DrawnMenus())) << game.Report();
    ASSERT_TRUE(game.WaitFrames(30)) << game.Report();
    Picture frame;
    ASSERT_TRUE(game.Capture(frame)) << game.Report();
    const std::vector<ScreenButton> menu = FindButtons(frame);
    ASSERT_GE(menu.size(), 4u) << Describe(menu);
    const Region options = menu[menu.size() - 2].region;
    const Region quit = menu.back().region;

    ASSERT_TRUE(game.SweepThroughPixels({{options.CentreX(), options.CentreY()}, {quit.CentreX(), quit.CentreY()}}))
        << game.Report();
    ASSERT_TRUE(game.WatchPointerMotion()) << game.Report();
    ASSERT_TRUE(game.WaitFrames(20)) << game.Report();
    EXPECT_EQ(game.TakePointerMotions(), 0) << "the pointer moved 20 frames after the hand rested";
    int x = -1, y = -1;
    ASSERT_TRUE(game.PointerPixel(x, y)) << game.Report();
    EXPECT_EQ(x, quit.CentreX());
    EXPECT_EQ(y, quit.CentreY());
    ASSERT_TRUE(game.Capture(frame)) << game.Report();
    PlayedGame::Keep(frame, "menu_quick_hand");
    const std::vector<ScreenButton> lit = FindButtons(frame);
    ASSERT_EQ(lit.size(), menu.size()) << Describe(lit);
    EXPECT_TRUE(lit.back().lit) << "Quit under the pointer: " << Describe(lit);
    EXPECT_FALSE(lit[lit.size() - 2].lit) << "Options, passed over: " << Describe(lit);

    ASSERT_TRUE(game.Click(1)) << game.Report();
    ASSERT_TRUE(game.WaitFrames(30)) << game.Report();
    ASSERT_TRUE(game.Capture(frame)) << game.Report();
    EXPECT_EQ(ButtonRow(FindButtons(frame)).size(), 2u)
        << "no Yes and No after the click on Quit: " << Describe(FindButtons(frame));
    EXPECT_EQ(game.Terminate(), 0) << game.Report();
}

// The main menu as the frame shows it: its buttons in one column, evenly spaced, and its
// frame ending within a button's height below the last (the place of a hidden button left
// empty would add more than that). "" when it holds; else what is wrong.
std::string MainMenuColumn(const Picture& frame, size_t expected)
{
    const std::vector<ScreenButton> buttons = FindButtons(frame);
    if (buttons.size() != expected)
        return "expected " + std::to_string(expected) + ", found " + Describe(buttons);
    const Region& first = buttons.front().region;
    const int step = buttons[1].region.top - first.top;
    for (size_t i = 1; i < buttons.size(); ++i) {
        const Region& r = buttons[i].region;
        if (std::abs(r.left - first.left) > 2 || std::abs(r.top - buttons[i - 1].region.top - step) > 2)
            return "not an even column: " + Describe(buttons);
    }
    // The frame: the largest region of its border colour around the buttons.
    const std::vector<Region> borders = FindRegions(frame, &IsMenuFrame, first.Width());
    const Region* menu = nullptr;
    for (const Region& r : borders)
        if (r.left < first.left && r.right > first.right && r.top < first.top &&
            (!menu || r.pixels > menu->pixels))
            menu = &r;
    if (!menu)
        return "no menu frame around the buttons: " + Describe(buttons);
    const int margin = menu->bottom - buttons.back().region.bottom;
    if (margin < first.Height() / 3 || margin > first.Height())
        return "the frame ends " + std::to_string(margin) + " pixels below the last button, " +
               std::to_string(first.Height()) + " high: " + Describe(buttons);
    return "";
}

// F7 sets another window size, F8 goes full screen and F6 back to a window (the console
// commands Options and a player's settings use).
const char* const SHAPE_KEYS = "bind f7 \"resolution 800 600\" 115; bind f8 \"set r_fullscreen 1\" 115; "
                               "bind f6 \"set r_fullscreen 0\" 115; ";
constexpr int SHAPE_FRAMES = 40;

// Without a save the main menu has no "Load game": Start, Multiplayer, Options and Quit
// one row apart, the frame closed under Quit; so after a resize, going full screen and
// back to a window.
TEST(MenuInput, WithoutASaveTheMainMenuHasNoLoadGameAndNoGapAfterAnyResize)
{
    PlayedGame game(BRAKMOR_EXE);
    ASSERT_TRUE(game.Start(DrawnMenus("", SHAPE_KEYS))) << game.Report();
    for (const char* key : {"", "F7", "F8", "F6"}) {
        SCOPED_TRACE(*key ? key : "at the start");
        if (*key) {
            ASSERT_TRUE(game.Tap(key)) << game.Report();
        }
        ASSERT_TRUE(game.WaitFrames(SHAPE_FRAMES)) << game.Report();
        const PlayState menu = game.Probe();
        ASSERT_TRUE(menu.Shows("MainMenu")) << menu.line;
        EXPECT_FALSE(menu.Shows("MainMenuLoadGame")) << menu.line;
        Picture frame;
        ASSERT_TRUE(game.Capture(frame)) << game.Report();
        PlayedGame::Keep(frame, std::string("mainmenu_nosave_") + (*key ? key : "start"));
        EXPECT_EQ(MainMenuColumn(frame, 4), "") << frame.width << "x" << frame.height;
    }
    // Down from Start reaches Multiplayer (the page opens with Return), not a hidden button.
    ASSERT_TRUE(game.Tap("Down")) << game.Report();
    ASSERT_TRUE(game.Tap("Return")) << game.Report();
    EXPECT_TRUE(game.Probe().Shows("Multiplayer")) << game.Report();
    EXPECT_EQ(game.Terminate(), 0) << game.Report();
    EXPECT_EQ(game.ErrorLines(), "") << game.Report();
}

// A save made on the test track (F5), then the pause menu's "Main menu": the main menu
// shows "Load game" second of five, evenly spaced, and still after a resize; a click on
// it, found on the frame, loads the save.
TEST(MenuInput, WithASaveLoadGameShowsSecondAndLoadsIt)
{
    PlayedGame game(BRAKMOR_EXE);
    ASSERT_TRUE(game.Start(DrawnMenus("testtrack", SHAPE_KEYS))) << game.Report();
    ASSERT_TRUE(game.WaitFrames(30)) << game.Report();
    size_t mark = game.LogMark();
    ASSERT_TRUE(game.Tap("F5")) << game.Report();
    ASSERT_TRUE(game.WaitForLog("Game saved", mark, 60)) << game.LogSince(mark);
    ASSERT_TRUE(game.Tap("Escape")) << game.Report();
    ASSERT_TRUE(game.WaitFrames(SHAPE_FRAMES)) << game.Report();
    Picture paused;
    ASSERT_TRUE(game.Capture(paused)) << game.Report();
    const std::vector<ScreenButton> pause = FindButtons(paused);
    ASSERT_EQ(pause.size(), 4u) << Describe(pause);
    // Resume, Options, Main menu, Quit.
    ASSERT_TRUE(game.MoveToPixel(pause[2].region.CentreX(), pause[2].region.CentreY())) << game.Report();
    ASSERT_TRUE(game.Click(1)) << game.Report();
    const PlayState menu = game.ProbeUntil([](const PlayState& s) { return s.Shows("MainMenu"); }, 300);
    ASSERT_TRUE(menu.Shows("MainMenu")) << menu.line;
    std::vector<ScreenButton> buttons;
    for (const char* key : {"", "F7"}) {
        SCOPED_TRACE(*key ? key : "after the level");
        if (*key) {
            ASSERT_TRUE(game.Tap(key)) << game.Report();
        }
        ASSERT_TRUE(game.WaitFrames(SHAPE_FRAMES)) << game.Report();
        Picture frame;
        ASSERT_TRUE(game.Capture(frame)) << game.Report();
        PlayedGame::Keep(frame, std::string("mainmenu_save_") + (*key ? key : "start"));
        EXPECT_EQ(MainMenuColumn(frame, 5), "");
        buttons = FindButtons(frame);
    }
    ASSERT_EQ(buttons.size(), 5u) << Describe(buttons);
    mark = game.LogMark();
    ASSERT_TRUE(game.MoveToPixel(buttons[1].region.CentreX(), buttons[1].region.CentreY())) << game.Report();
    ASSERT_TRUE(game.Click(1)) << game.Report();
    ASSERT_TRUE(game.WaitForLog("Game loaded", mark, 300)) << game.LogSince(mark);
    const PlayState loaded = game.ProbeUntil([](const PlayState& s) { return s.vehicle.known; }, 60);
    EXPECT_FALSE(loaded.Shows("MainMenu")) << loaded.line;
    EXPECT_TRUE(loaded.vehicle.known) << loaded.line;
    EXPECT_EQ(game.Terminate(), 0) << game.Report();
    EXPECT_EQ(game.ErrorLines(), "") << game.Report();
}

} // namespace
} // namespace zel::test
