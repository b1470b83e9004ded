// Ways out that must leave nothing behind, under a player's hands (support/PlayedGame.h):
// the pause menu's "Main menu" from a hosted arena ends the hosting (its game port is free
// again) and the level Start runs from there is a single-player one where F5 saves, also
// for a player who joined another copy's arena; a level asked for while hosting that
// cannot be hosted is refused or ends the hosting with a warning; and a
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

// Levels asked for by "map" in a hosted arena (keys bound to the console lines): a name
// with no level (a typing mistake) is refused with one WARNING and the arena plays on,
// still hosted and driven; a level whose mission has no multiplayer rules ends the
// hosting with one WARNING and brings back the main menu and a box saying why; nothing
// is logged as an ERROR or FATAL. Start then plays a single-player level where F5 saves.
TEST(LeaveHostedGame, MapToALevelThatCannotBeHostedIsToldAsAWarning)
{
    PlayedGame game(BRAKMOR_EXE);
    PlayOptions options = HostedArena(640, 480);
    options.picture = false;
    const int gamePort = NumberAfter(options.commands, "net_gamePort ");
    ASSERT_GT(gamePort, 0) << options.commands;
    options.commands += "bind f11 \"map levels/combat/cmbat\" 115; bind f10 \"map levels/combat/combat\" 115; ";
    ASSERT_TRUE(game.Start(options)) << game.Report();
    ASSERT_TRUE(game.WaitForLog("server: started at port", 0, LEAVE_SERVER_FRAMES)) << game.Report();
    const PlayState arena = game.ProbeUntil([](const PlayState& s) { return s.vehicle.known; }, LEAVE_LEVEL_FRAMES);
    ASSERT_TRUE(arena.vehicle.known) << arena.line;

    size_t mark = game.LogMark();
    ASSERT_TRUE(game.Tap("F11")) << game.Report();
    ASSERT_TRUE(game.WaitForLog("is no level with multiplayer rules", mark, LEAVE_MENU_FRAMES)) << game.LogSince(mark);
    ASSERT_TRUE(game.WaitFrames(30)) << game.Report();
    EXPECT_EQ(game.CountInLog("[WARNING] map: 'levels", mark), 1) << game.LogSince(mark);
    const PlayState still = game.Probe();
    EXPECT_TRUE(still.vehicle.known && !still.Shows("MainMenu")) << still.line;
    ASSERT_TRUE(game.Hold("w", 50)) << game.Report();
    const PlayState moved = game.Probe();
    EXPECT_GT(Distance(still.vehicle, moved.vehicle), 2.0f) << still.line << "\n" << moved.line;
    EXPECT_FALSE(UdpPortFree(gamePort)) << "the arena is still hosted";
    EXPECT_EQ(game.CountInLog("server: successfully closed", mark), 0) << game.LogSince(mark);

    mark = game.LogMark();
    ASSERT_TRUE(game.Tap("F10")) << game.Report();
    const PlayState menu = game.ProbeUntil([](const PlayState& s) { return s.Shows("MainMenu"); }, LEAVE_LEVEL_FRAMES);
    ASSERT_TRUE(menu.Shows("MainMenu")) << menu.line << game.LogSince(mark);
    EXPECT_EQ(game.CountInLog("[WARNING] The level 'levels", mark), 1) << game.LogSince(mark);
    EXPECT_EQ(game.CountInLog("has no multiplayer rules", mark), 2) << "the line and the box:\n" << game.LogSince(mark);
    EXPECT_TRUE(game.WaitForLog("server: successfully closed", mark, 0)) << game.LogSince(mark);
    EXPECT_TRUE(UdpPortFree(gamePort)) << "the game port is still bound:\n" << game.LogSince(mark);
    ASSERT_TRUE(game.Tap("Return")) << game.Report(); // the box's OK
    ASSERT_TRUE(game.WaitFrames(30)) << game.Report();

    ASSERT_NO_FATAL_FAILURE(StartFromTheMenu(game));
    mark = game.LogMark();
    ASSERT_TRUE(game.Tap("F5")) << game.Report();
    EXPECT_TRUE(game.WaitForLog("Game saved", mark, LEAVE_SAVE_FRAMES)) << "F5 did not save:\n" << game.LogSince(mark);

    EXPECT_EQ(game.Terminate(), 0) << game.Report();
    EXPECT_EQ(game.ErrorLines(), "") << game.Report();
}

// Frames a wait on the network may take: the host runs on the clock while a joiner's
// menu frame takes a fraction of a millisecond. The log line ends the wait.
constexpr int LEAVE_NET_FRAMES = 100000;

// Joins the host by the key bound to "cl_connect": the slot the host gave, and the
// joiner driving the arena's truck.
void JoinAndDrive(PlayedGame& game, GameCopy& host, const std::string& slot)
{
    const size_t mark = game.LogMark();
    ASSERT_TRUE(game.Tap("F11")) << game.Report();
    ASSERT_TRUE(game.WaitForLog("client: server assinged id ", mark, LEAVE_NET_FRAMES)) << game.LogSince(mark);
    EXPECT_EQ(game.CountInLog("client: server assinged id " + slot + "\n", mark), 1) << game.LogSince(mark);
    EXPECT_TRUE(host.WaitForLog("server: client " + slot + " joined the game.")) << host.Report();
    const PlayState in = game.ProbeUntil([](const PlayState& s) { return s.vehicle.known; }, 2000);
    ASSERT_TRUE(in.vehicle.known) << in.line << game.LogSince(mark);
    EXPECT_FALSE(in.Shows("MainMenu")) << in.line;
}

// Escape, Main menu: the joiner is disconnected and on the main menu, and the host has
// seen it leave.
void LeaveByTheMainMenu(PlayedGame& game, GameCopy& host, const std::string& slot, int leftBefore)
{
    const size_t mark = game.LogMark();
    ASSERT_NO_FATAL_FAILURE(MainMenuFromThePause(game));
    const PlayState menu = game.ProbeUntil([](const PlayState& s) { return s.Shows("MainMenu"); }, LEAVE_LEVEL_FRAMES);
    ASSERT_TRUE(menu.Shows("MainMenu")) << menu.line << game.LogSince(mark);
    EXPECT_FALSE(menu.vehicle.known) << menu.line;
    EXPECT_EQ(game.CountInLog("client: connection closed", mark), 1) << game.LogSince(mark);
    const std::string left = "server: client " + slot + " left the game.";
    ASSERT_TRUE(host.WaitForLog(left)) << host.Report();
    size_t count = 0;
    for (size_t at = host.Log().find(left); at != std::string::npos; at = host.Log().find(left, at + 1))
        ++count;
    EXPECT_EQ(count, static_cast<size_t>(leftBefore + 1)) << host.Report();
    ASSERT_TRUE(game.WaitFrames(30)) << game.Report();
}

// A player joined to a hosted arena (a second copy on 127.0.0.1) leaves by the pause
// menu's Main menu: it is disconnected and on the main menu, the host sees it leave and
// frees its slot (the next join gets the same one), and, after leaving again, Start plays
// a single-player level where F5 saves.
TEST(LeaveHostedGame, AJoinedPlayerLeavesByMainMenuAndPlaysSinglePlayer)
{
    const int gamePort = FreeUdpPort();
    const int locatorPort = FreeUdpPort(gamePort);
    GameCopy host(BRAKMOR_EXE);
    ASSERT_TRUE(host.Start({"-skiplogos", "-logFull", "-s", "levels/mparena/mparena", "-concmd",
                            "set net_gamePort " + std::to_string(gamePort) + "; set net_locatorPort " +
                                std::to_string(locatorPort) + "; set r_device null; set net_nickname Alice"},
                           {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"}))
        << host.Report();
    ASSERT_TRUE(host.WaitForLog("server: started at port " + std::to_string(gamePort))) << host.Report();

    PlayedGame game(BRAKMOR_EXE);
    PlayOptions options;
    options.commands = "set net_nickname Bob; bind f11 \"cl_connect 127.0.0.1 " + std::to_string(gamePort) + "\" 115; ";
    ASSERT_TRUE(game.Start(options)) << game.Report();
    const PlayState first = game.ProbeUntil([](const PlayState& s) { return s.Shows("MainMenu"); }, LEAVE_LEVEL_FRAMES);
    ASSERT_TRUE(first.Shows("MainMenu")) << first.line;

    ASSERT_NO_FATAL_FAILURE(JoinAndDrive(game, host, "1"));
    ASSERT_NO_FATAL_FAILURE(LeaveByTheMainMenu(game, host, "1", 0));
    ASSERT_NO_FATAL_FAILURE(JoinAndDrive(game, host, "1"));
    ASSERT_NO_FATAL_FAILURE(LeaveByTheMainMenu(game, host, "1", 1));

    ASSERT_NO_FATAL_FAILURE(StartFromTheMenu(game));
    const size_t mark = game.LogMark();
    ASSERT_TRUE(game.Tap("F5")) << game.Report();
    EXPECT_TRUE(game.WaitForLog("Game saved", mark, LEAVE_SAVE_FRAMES)) << "F5 did not save:\n" << game.LogSince(mark);
    EXPECT_EQ(game.CountInLog("multiplayer", mark), 0) << game.LogSince(mark);

    EXPECT_EQ(game.Terminate(), 0) << game.Report();
    EXPECT_EQ(game.ErrorLines(), "") << game.Report();
    EXPECT_EQ(host.Terminate(), 0) << host.Report();
    EXPECT_EQ(host.ErrorLines(), "") << host.Report();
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
