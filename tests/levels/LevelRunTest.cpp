// Every shipped level played by this build's game binary (under the sanitizers in the
// test build), as a player starts it but headless: the null render device, no sound
// device, user folders of its own. Each run drives frames through the command buffer's
// "wait" (frames, never seconds): the player drives and fires, a single-player level is
// saved and loaded and played on, then the copy is sent SIGTERM. A run passes when every
// step was reached, the copy ended with 0 and its log holds no ERROR or FATAL line.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/GameCopy.h"

namespace {

using zel::test::FreeUdpPort;
using zel::test::GameCopy;

// "wait" skips at most 100 frames a call, so longer waits are chained.
std::string WaitFrames(int frames)
{
    std::string text;
    for (; frames > 0; frames -= 100)
        text += "wait " + std::to_string(frames < 100 ? frames : 100) + "; ";
    return text;
}

// Drive and fire in fight mode for the given frames.
std::string Play(int frames)
{
    return "veh_changeFightMode 1; +veh_throttleFwd; +veh_attack; " + WaitFrames(frames) +
           "-veh_attack; -veh_throttleFwd; ";
}

struct LevelRun {
    const char* name;
    const char* level;
    bool singlePlayer;
};

// The shipped levels a player can start alone; the arena runs hosted below.
const LevelRun LEVEL_RUNS[] = {
    {"MainMenu", nullptr, false},
    {"TestTrack", "levels/testtrack/testtrack", true},
    {"Combat", "levels/combat/combat", true},
    {"Compound", "levels/compound/compound", true},
};

// A run's name in gtest's listing.
void PrintTo(const LevelRun& run, std::ostream* out)
{
    *out << run.name;
}

class LevelRunTest : public ::testing::TestWithParam<LevelRun> {};

TEST_P(LevelRunTest, PlaysSavesLoadsAndEndsCleanly)
{
    const LevelRun& run = GetParam();
    GameCopy game(BRAKMOR_EXE);
    std::string commands = "set r_device null; " + WaitFrames(30);
    if (run.singlePlayer) {
        commands += Play(300) + "echo levelrun: saving in view $(ed_camMode); testSave; " + WaitFrames(10) +
                    "testLoad; " + WaitFrames(10) + "echo levelrun: loaded in view $(ed_camMode); " + Play(300);
    } else {
        commands += WaitFrames(300);
    }
    commands += "echo levelrun: done";
    std::vector<std::string> args = {"-skiplogos", "-logFull"};
    if (run.level)
        args.insert(args.end(), {"-s", run.level});
    args.insert(args.end(), {"-concmd", commands});
    ASSERT_TRUE(game.Start(args));

    ASSERT_TRUE(game.WaitForLog("levelrun: done")) << game.Report();
    const std::string log = game.Log();
    if (run.singlePlayer) {
        EXPECT_NE(log.find("Game saved to "), std::string::npos) << game.Report();
        EXPECT_NE(log.find("Game loaded from "), std::string::npos) << game.Report();
        EXPECT_EQ(log.find("Failed to "), std::string::npos) << game.Report();
        // Behind the truck before and after: the load gives the view back.
        EXPECT_NE(log.find("levelrun: saving in view 2"), std::string::npos) << game.Report();
        EXPECT_NE(log.find("levelrun: loaded in view 2"), std::string::npos) << game.Report();
    }
    // What the level and the save use is loaded before it plays.
    EXPECT_EQ(log.find("was not precached"), std::string::npos) << game.Report();
    EXPECT_EQ(game.Terminate(), 0) << game.Report();
    EXPECT_EQ(game.ErrorLines(), "") << game.Report();
}

INSTANTIATE_TEST_SUITE_P(ShippedLevels, LevelRunTest, ::testing::ValuesIn(LEVEL_RUNS),
                         [](const ::testing::TestParamInfo<LevelRun>& info) { return std::string(info.param.name); });

// The compound on foot: g, a walk, F5, a walk on, F9. The hero comes back in his own view
// (camera mode 6) with what he carries, and nothing is missing or made again.
TEST(LevelRunOnFoot, TheCompoundSavedOnFootLoadsBackOnFoot)
{
    GameCopy game(BRAKMOR_EXE);
    const std::string walk = "+char_move_fwd; " + WaitFrames(60) + "-char_move_fwd; ";
    const std::string commands = "set r_device null; " + WaitFrames(30) + "scriptRun 'ToggleOnFoot()'; " +
                                 WaitFrames(30) + walk + "echo levelrun: saving in view $(ed_camMode); testSave; " +
                                 WaitFrames(10) + walk + "testLoad; " + WaitFrames(10) +
                                 "echo levelrun: loaded in view $(ed_camMode); " + walk + "echo levelrun: done";
    ASSERT_TRUE(game.Start({"-skiplogos", "-logFull", "-s", "levels/compound/compound", "-concmd", commands}));
    ASSERT_TRUE(game.WaitForLog("levelrun: done")) << game.Report();
    const std::string log = game.Log();
    EXPECT_NE(log.find("Game saved to "), std::string::npos) << game.Report();
    EXPECT_NE(log.find("Game loaded from "), std::string::npos) << game.Report();
    EXPECT_NE(log.find("levelrun: saving in view 6"), std::string::npos) << game.Report();
    EXPECT_NE(log.find("levelrun: loaded in view 6"), std::string::npos) << game.Report();
    EXPECT_EQ(log.find("was not precached"), std::string::npos) << game.Report();
    EXPECT_EQ(game.Terminate(), 0) << game.Report();
    EXPECT_EQ(game.ErrorLines(), "") << game.Report();
}

// The multiplayer arena hosted by a copy alone: it starts the server, loads the arena,
// gives the host its truck to drive, and ends cleanly.
TEST(LevelRunHosted, ArenaHostsDrivesAndEndsCleanly)
{
    const int game = FreeUdpPort();
    const int locator = FreeUdpPort(game);
    ASSERT_GT(game, 0);
    ASSERT_GT(locator, 0);
    GameCopy host(BRAKMOR_EXE);
    const std::string commands = "set r_device null; set net_gamePort " + std::to_string(game) +
                                 "; set net_locatorPort " + std::to_string(locator) +
                                 "; wait; sv_start mparena; " + WaitFrames(30) + Play(300) + "echo levelrun: done";
    ASSERT_TRUE(host.Start({"-skiplogos", "-logFull", "-concmd", commands}));
    ASSERT_TRUE(host.WaitForLog("levelrun: done")) << host.Report();
    EXPECT_NE(host.Log().find("server: started at port " + std::to_string(game)), std::string::npos)
        << host.Report();
    EXPECT_EQ(host.Terminate(), 0) << host.Report();
    EXPECT_EQ(host.ErrorLines(), "") << host.Report();
}

} // namespace
