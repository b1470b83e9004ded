// The multiplayer page's turning gun (the picked equipment's preview, an entity of the
// menu's level drawn into the page) under a player's hands: windows of other shapes, which
// make the menus' layout anew, keep one preview, and leaving the page leaves none.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "playthrough/LoggedNumber.h"
#include "support/PlayedGame.h"

namespace zel::test {
namespace {

// Logs the number of entities of the level on its key.
const char* const PREVIEW_COUNT_FILE = "preview_count.lua";
const char* const PREVIEW_COUNT_SCRIPT = R"(
local entities = SystemGetGlobalObject("EntityContainer")
SystemLog("preview: entities " .. tostring(entities and entities:GetNumEntities() or -1) .. " end")
)";

// The level's entities now, or -1 when the count was not logged.
int EntityCount(PlayedGame& game)
{
    return LoggedNumber(game, "F11", "preview: entities ");
}

// The page opened from the main menu (Down from Start reaches Multiplayer without a save,
// Return opens it), the window dragged through sizes of other shapes and back, the page
// left by Escape: one preview while it shows, whatever the shapes, none after it, and no
// ERROR (a preview made again under the name of the one still there was refused).
TEST(MultiplayerPreview, WindowsOfOtherShapesKeepOnePreviewAndLeavingThePageLeavesNone)
{
    PlayedGame game(BRAKMOR_EXE);
    game.Copy().AddDataFile(PREVIEW_COUNT_FILE, PREVIEW_COUNT_SCRIPT);
    PlayOptions options;
    options.picture = true;
    options.width = 640;
    options.height = 480;
    options.commands = "bind f11 \"scriptRunFile " + std::string(PREVIEW_COUNT_FILE) + "\" 115; ";
    ASSERT_TRUE(game.Start(options)) << game.Report();
    const PlayState menu = game.ProbeUntil([](const PlayState& s) { return s.Shows("MainMenu"); }, 400);
    ASSERT_TRUE(menu.Shows("MainMenu")) << menu.line;
    ASSERT_TRUE(game.WaitFrames(30)) << game.Report();
    const int before = EntityCount(game);
    ASSERT_GE(before, 0) << game.Report();

    ASSERT_TRUE(game.Tap("Down") && game.Tap("Return")) << game.Report();
    const PlayState page = game.ProbeUntil([](const PlayState& s) { return s.Shows("Multiplayer"); }, 100);
    ASSERT_TRUE(page.Shows("Multiplayer")) << page.line;
    ASSERT_TRUE(game.WaitFrames(10)) << game.Report();
    EXPECT_EQ(EntityCount(game), before + 1) << "the page shows its preview";

    const std::vector<std::pair<int, int>> sizes = {{800, 450}, {480, 480}, {1000, 600}, {640, 480}};
    for (const auto& [width, height] : sizes) {
        ASSERT_TRUE(game.ResizeWindow(width, height)) << game.Report();
        ASSERT_TRUE(game.WaitFrames(20)) << game.Report();
        const PlayState shown = game.Probe();
        EXPECT_TRUE(shown.Shows("Multiplayer")) << width << "x" << height << ": " << shown.line;
        EXPECT_EQ(EntityCount(game), before + 1) << "one preview at " << width << "x" << height;
    }

    ASSERT_TRUE(game.Tap("Escape")) << game.Report();
    const PlayState back = game.ProbeUntil([](const PlayState& s) { return s.Shows("MainMenu"); }, 100);
    ASSERT_TRUE(back.Shows("MainMenu")) << back.line;
    ASSERT_TRUE(game.WaitFrames(10)) << game.Report();
    EXPECT_EQ(EntityCount(game), before) << "the preview is gone with the page";

    EXPECT_EQ(game.Terminate(), 0) << game.Report();
    EXPECT_EQ(game.ErrorLines(), "") << game.Report();
}

} // namespace
} // namespace zel::test
