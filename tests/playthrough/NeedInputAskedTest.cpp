// Whether the user interface takes the input is the scripts' UI:NeedInput(); the shipped
// scripts' answer follows their windows and boxes, so the manager keeps it while nothing
// changes instead of asking every frame (support/PlayedGame.h plays the game). A counter
// wrapped round the shipped function passes the shipped promise on only when the shipped
// scripts made it for their own function.
#include <string>

#include <gtest/gtest.h>

#include "playthrough/LoggedNumber.h"
#include "support/PlayedGame.h"

namespace zel::test {
namespace {

const char* const ASKED_FILE = "need_input_asked.lua";
const char* const ASKED_SCRIPT = R"(
if not NEED_INPUT_COUNTED then
    NEED_INPUT_COUNTED = true
    NEED_INPUT_ASKED = 0
    local shipped = UI.NeedInput
    local promised = UI.needInputFollowsWindows == shipped
    function UI:NeedInput()
        NEED_INPUT_ASKED = NEED_INPUT_ASKED + 1
        return shipped(self)
    end
    if promised then
        UI.needInputFollowsWindows = UI.NeedInput
    end
end
SystemLog("needinput: asked " .. NEED_INPUT_ASKED .. " end")
)";

// The times the interface was asked so far, or -1 when the line did not come.
int Asked(PlayedGame& game)
{
    return LoggedNumber(game, "F11", "needinput: asked ");
}

struct AskedCase {
    const char* name;
    const char* level; // empty: the main menu
    const char* shown; // a window the probe sees
};

// On the main menu and in a level (its HUD and the death notice's script loaded), 100
// frames in which nothing changes ask the interface a few times at most (each key the test
// presses runs a script, which asks again); the pause menu, opened and closed by Escape,
// is seen.
TEST(NeedInputAsked, TheShippedInterfaceIsNotAskedEveryFrameWhileNothingChanges)
{
    const AskedCase cases[] = {
        {"main menu", "", "MainMenu"},
        {"test track", "testtrack", "PauseMenu"},
    };
    for (const AskedCase& c : cases) {
        SCOPED_TRACE(c.name);
        PlayedGame game(BRAKMOR_EXE);
        game.Copy().AddDataFile(ASKED_FILE, ASKED_SCRIPT);
        PlayOptions options;
        options.level = c.level;
        options.commands = "bind f11 \"scriptRunFile " + std::string(ASKED_FILE) + "\" 115; ";
        ASSERT_TRUE(game.Start(options)) << game.Report();
        ASSERT_TRUE(game.WaitFrames(60)) << game.Report();
        if (std::string(c.shown) == "PauseMenu") {
            ASSERT_TRUE(game.Tap("Escape")) << game.Report();
            const PlayState paused = game.ProbeUntil([](const PlayState& s) { return s.Shows("PauseMenu"); }, 100);
            ASSERT_TRUE(paused.Shows("PauseMenu")) << paused.line;
            ASSERT_TRUE(game.Tap("Escape")) << game.Report();
            const PlayState resumed = game.ProbeUntil([](const PlayState& s) { return !s.Shows("PauseMenu"); }, 100);
            ASSERT_FALSE(resumed.Shows("PauseMenu")) << resumed.line;
        } else {
            const PlayState shown = game.ProbeUntil([&](const PlayState& s) { return s.Shows(c.shown); }, 400);
            ASSERT_TRUE(shown.Shows(c.shown)) << shown.line;
        }
        const int before = Asked(game);
        ASSERT_GE(before, 0) << game.Report();
        ASSERT_TRUE(game.WaitFrames(100)) << game.Report();
        const int after = Asked(game);
        ASSERT_GE(after, 0) << game.Report();
        EXPECT_LE(after - before, 10) << "asked " << after - before << " times in 100 frames";
        EXPECT_EQ(game.Terminate(), 0) << game.Report();
        EXPECT_EQ(game.ErrorLines(), "") << game.Report();
    }
}

} // namespace
} // namespace zel::test
