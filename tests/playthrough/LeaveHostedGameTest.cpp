// Ways out that must leave nothing behind, under a player's hands (support/PlayedGame.h):
// the pause menu's "Main menu" from a hosted arena ends the hosting (its game port is free
// again) and the level Start runs from there is a single-player one where F5 saves; and a
// "testSave" before any level runs (as during the logos) keeps the player's save, which
// the menu's Load game then loads.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/PlayedGame.h"
#include "support/TestUtil.h"

namespace zel::test {
namespace {

// Frames for the arena's server to start, a menu to show, a level to load and play, and
// F5 to save.
constexpr int LEAVE_SERVER_FRAMES = 400;
constexpr int LEAVE_MENU_FRAMES = 100;
constexpr int LEAVE_LEVEL_FRAMES = 400;
constexpr int LEAVE_SAVE_FRAMES = 50;

// The number after the name in the console text ("set net_gamePort 4711; ..."), or 0.
int NumberAfter(const std::string& text, const std::string& name)
{
    const size_t at = text.find(name);
    return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + name.size());
}

std::string SavePath(PlayedGame& game)
{
    return game.Copy().Root() + "/docs/My Games/Brakmor/Saves/test.sav";
}

// Escape, then Down and Down from Resume to "Main menu", and Return.
void MainMenuFromThePause(PlayedGame& game)
{
    ASSERT_TRUE(game.Tap("Escape")) << game.Report();
    const PlayState paused =
        game.ProbeUntil([](const PlayState& s) { return s.Shows("PauseMenu"); }, LEAVE_MENU_FRAMES);
    ASSERT_TRUE(paused.Shows("PauseMenu")) << paused.line;
    ASSERT_TRUE(game.Tap("Down")) << game.Report();
    ASSERT_TRUE(game.Tap("Down")) << game.Report();
    ASSERT_TRUE(game.Tap("Return")) << game.Report();
}

// The main menu's Start (it holds the keys when the menu shows) by Return, and the level
// played: the truck under the chase camera.
void StartFromTheMenu(PlayedGame& game)
{
    ASSERT_TRUE(game.Tap("Return")) << game.Report();
    const PlayState driving = game.ProbeUntil(
        [](const PlayState& s) { return s.camMode == 2 && s.vehicle.known && !s.Shows("MainMenu"); },
        LEAVE_LEVEL_FRAMES);
    ASSERT_TRUE(driving.camMode == 2 && driving.vehicle.known) << driving.line;
    ASSERT_TRUE(game.WaitFrames(30)) << game.Report();
}

TEST(LeaveHostedGame, MainMenuFromAHostedArenaFreesItsPortAndStartThenSavesByF5)
{
    PlayedGame game(BRAKMOR_EXE);
    const PlayOptions options = HostedArena(640, 480);
    const int gamePort = NumberAfter(options.commands, "net_gamePort ");
    ASSERT_GT(gamePort, 0) << options.commands;
    ASSERT_TRUE(game.Start(options)) << game.Report();
    ASSERT_TRUE(game.WaitForLog("server: started at port", 0, LEAVE_SERVER_FRAMES)) << game.Report();
    ASSERT_TRUE(game.WaitFrames(60)) << game.Report();
    EXPECT_FALSE(UdpPortFree(gamePort)) << "the hosting game holds its port";

    size_t mark = game.LogMark();
    ASSERT_NO_FATAL_FAILURE(MainMenuFromThePause(game));
    const PlayState menu = game.ProbeUntil([](const PlayState& s) { return s.Shows("MainMenu"); }, LEAVE_LEVEL_FRAMES);
    ASSERT_TRUE(menu.Shows("MainMenu")) << menu.line << game.LogSince(mark);
    EXPECT_TRUE(game.WaitForLog("server: successfully closed", mark, 0)) << game.LogSince(mark);
    EXPECT_TRUE(UdpPortFree(gamePort)) << "the game port is still bound:\n" << game.LogSince(mark);
    ASSERT_TRUE(game.WaitFrames(30)) << game.Report();

    ASSERT_NO_FATAL_FAILURE(StartFromTheMenu(game));
    mark = game.LogMark();
    ASSERT_TRUE(game.Tap("F5")) << game.Report();
    EXPECT_TRUE(game.WaitForLog("Game saved", mark, LEAVE_SAVE_FRAMES)) << "F5 did not save:\n" << game.LogSince(mark);
    struct stat st{};
    EXPECT_EQ(stat(SavePath(game).c_str(), &st), 0) << SavePath(game);

    EXPECT_EQ(game.Terminate(), 0) << game.Report();
    EXPECT_EQ(game.ErrorLines(), "") << game.Report();
}

// A good save from F5 on the test track; the game started again with no level (-noMenu:
// as during the logos, before the menu's level loads) and the key bound to "testSave"
// pressed: the player is told there is nothing to save and the file is the same. Started
// once more, the main menu's Load game (below Start) loads it.
TEST(LeaveHostedGame, TestSaveBeforeALevelRunsKeepsTheSave)
{
    PlayedGame game(BRAKMOR_EXE);
    PlayOptions track;
    track.level = "testtrack";
    ASSERT_TRUE(game.Start(track)) << game.Report();
    ASSERT_TRUE(game.WaitFrames(40)) << game.Report();
    size_t mark = game.LogMark();
    ASSERT_TRUE(game.Tap("F5")) << game.Report();
    ASSERT_TRUE(game.WaitForLog("Game saved", mark, LEAVE_SAVE_FRAMES)) << game.LogSince(mark);
    const std::string good = ReadFile(SavePath(game));
    ASSERT_GT(good.size(), 1000u);

    PlayOptions before;
    before.args = {"-noMenu"};
    before.commands = "bind f11 \"testSave\" 115; ";
    ASSERT_TRUE(game.Restart(before)) << game.Report();
    ASSERT_TRUE(game.WaitFrames(10)) << game.Report();
    mark = game.LogMark();
    ASSERT_TRUE(game.Tap("F11")) << game.Report();
    EXPECT_TRUE(game.WaitForLog("No game to save", mark, LEAVE_SAVE_FRAMES)) << game.LogSince(mark);
    EXPECT_EQ(game.CountInLog("Game saved", mark), 0) << game.LogSince(mark);
    EXPECT_TRUE(ReadFile(SavePath(game)) == good) << "the save was replaced";
    EXPECT_EQ(game.ErrorLines(), "") << game.Report();

    ASSERT_TRUE(game.Restart(PlayOptions{})) << game.Report();
    const PlayState shown = game.ProbeUntil([](const PlayState& s) { return s.Shows("MainMenu"); }, LEAVE_LEVEL_FRAMES);
    ASSERT_TRUE(shown.Shows("MainMenu")) << shown.line;
    ASSERT_TRUE(game.WaitFrames(30)) << game.Report();
    mark = game.LogMark();
    ASSERT_TRUE(game.Tap("Down")) << game.Report();
    ASSERT_TRUE(game.Tap("Return")) << game.Report();
    ASSERT_TRUE(game.WaitForLog("Game loaded", mark, LEAVE_LEVEL_FRAMES)) << game.LogSince(mark);
    const PlayState loaded =
        game.ProbeUntil([](const PlayState& s) { return s.camMode == 2 && s.vehicle.known; }, LEAVE_MENU_FRAMES);
    EXPECT_TRUE(loaded.camMode == 2 && loaded.vehicle.known) << loaded.line;

    EXPECT_EQ(game.Terminate(), 0) << game.Report();
    EXPECT_EQ(game.ErrorLines(), "") << game.Report();
}

} // namespace
} // namespace zel::test
