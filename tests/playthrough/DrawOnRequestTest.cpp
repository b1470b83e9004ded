// The play-throughs' frames drawn on request (support/PlayedGame.h): a copy drawn with
// OpenGL plays on undrawn between captures, its window keeping the last frame drawn, and a
// capture shows the game as it is; a test that asks for every frame to be drawn sees each.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/OnScreen.h"
#include "support/PlayedGame.h"

namespace zel::test {
namespace {

// The window as the X server holds it now, no frame asked for.
bool WindowAsShown(PlayedGame& game, Picture& out)
{
    for (const TestXWindow& w : game.Server().TopLevelWindows())
        if (w.name.rfind("Brakmor", 0) == 0)
            return game.Server().CaptureWindow(w.id, out);
    return false;
}

// The main menu captured, Options opened by a click on its button: the window shows the
// menu still where only captured frames are drawn, the options where every frame is; a
// capture then shows the options either way.
TEST(DrawOnRequest, TheWindowShowsANewStateOnlyOnceAFrameIsAskedForUnlessEveryFrameIsDrawn)
{
    for (const bool everyFrame : {false, true}) {
        SCOPED_TRACE(everyFrame ? "every frame drawn" : "drawn on request");
        // BRAKMOR_PLAYTHROUGH_DRAW draws every frame of every test: none is drawn on request.
        if (!everyFrame && std::getenv("BRAKMOR_PLAYTHROUGH_DRAW"))
            continue;
        PlayedGame game(BRAKMOR_EXE);
        PlayOptions options;
        options.picture = true;
        options.drawEveryFrame = everyFrame;
        options.width = 640;
        options.height = 480;
        ASSERT_TRUE(game.Start(options)) << game.Report();
        const PlayState menu = game.ProbeUntil([](const PlayState& s) { return s.Shows("MainMenu"); }, 200);
        ASSERT_TRUE(menu.Shows("MainMenu")) << menu.line;
        ASSERT_TRUE(game.WaitFrames(30)) << game.Report();
        Picture shown;
        ASSERT_TRUE(game.Capture(shown)) << game.Report();
        const std::vector<ScreenButton> buttons = FindButtons(shown);
        ASSERT_GE(buttons.size(), 4u) << Describe(buttons);
        // Start, [Load game,] Multiplayer, Options, Quit.
        const Region& optionsButton = buttons[buttons.size() - 2].region;
        ASSERT_TRUE(game.MoveToPixel(optionsButton.CentreX(), optionsButton.CentreY())) << game.Report();
        ASSERT_TRUE(game.Click(1)) << game.Report();
        const PlayState opened = game.ProbeUntil([](const PlayState& s) { return s.Shows("Options"); }, 100);
        ASSERT_TRUE(opened.Shows("Options")) << opened.line;
        ASSERT_TRUE(game.WaitFrames(PlayedGame::DRAWN_FRAMES_A_CAPTURE + 10)) << game.Report();

        Picture asIs, captured;
        ASSERT_TRUE(WindowAsShown(game, asIs)) << game.Report();
        ASSERT_TRUE(game.Capture(captured)) << game.Report();
        PlayedGame::Keep(asIs, std::string("draw_on_request_") + (everyFrame ? "every" : "asked") + "_as_shown");
        PlayedGame::Keep(captured, std::string("draw_on_request_") + (everyFrame ? "every" : "asked") + "_captured");
        const float stale = ChangedShare(shown, asIs, WHOLE);
        if (everyFrame)
            EXPECT_GT(stale, 0.05f) << "every frame is drawn: the window shows the options";
        else
            EXPECT_EQ(stale, 0.0f) << "no frame asked for: the window still shows the menu captured before";
        EXPECT_GT(ChangedShare(shown, captured, WHOLE), 0.05f) << "the capture shows the options";
        EXPECT_EQ(game.Terminate(), 0) << game.Report();
        EXPECT_EQ(game.ErrorLines(), "") << game.Report();
    }
}

} // namespace
} // namespace zel::test
