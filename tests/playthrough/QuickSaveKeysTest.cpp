// Quick save and load by the keys a player presses (F5, F9), in the truck on the test
// track and on the combat level, and on foot on the compound (g steps out of the truck):
// the game on an X server of the test's own, drawn by OpenGL on Mesa's software driver,
// keys through XTest (support/PlayedGame.h). After the load the player must find what he
// left: the same camera mode, the camera on the truck or the hero at the place of the save,
// the truck or the hero on the screen, and w moving it on with the camera following. F9
// with no save, or with a damaged one, leaves the level playing with a line that says why.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "support/OnScreen.h"
#include "support/PlayedGame.h"
#include "support/TestUtil.h"

namespace zel::test {
namespace {

// The chase camera (about 7 m) and the character camera (about 2 m) hang behind and above
// what they follow; a camera left in free flight is soon farther, and does not come along.
constexpr float FOLLOW_REACH = 10.0f;
// The brake holds until two probes, a few frames apart, find the truck no farther on than
// this; at most for this many probes.
constexpr float AT_REST = 0.05f;
constexpr int BRAKE_PROBES = 40;
// Frames within which a pressed F5 or F9 must have saved or loaded.
constexpr int SAVE_LOAD_FRAMES = 50;
// Frames for the view to settle after the level's start, stepping out and a load (the
// fade, the camera's easing, the hero's landing).
constexpr int SETTLE_FRAMES = 40;

struct QuickSaveRun {
    const char* name;
    const char* level;
    bool onFoot;
    int moveFrames; // w held for one move: two seconds of driving or one of walking
};

const QuickSaveRun RUNS[] = {
    {"TestTrack", "testtrack", false, 50},
    {"Combat", "combat", false, 50},
    {"CompoundOnFoot", "compound", true, 25},
};

void PrintTo(const QuickSaveRun& run, std::ostream* out)
{
    *out << run.name;
}

// What the player moves: the hero on foot, else the truck.
const Place& Subject(const QuickSaveRun& run, const PlayState& state)
{
    return run.onFoot ? state.hero : state.vehicle;
}

// The truck or the hero where its camera puts it.
std::vector<Share> SubjectOnScreen(const QuickSaveRun& run)
{
    return {run.onFoot ? Hero(CHASED_HERO, 0.2f) : Truck(CHASED_TRUCK, 0.03f)};
}

class QuickSaveKeys : public ::testing::TestWithParam<QuickSaveRun> {
protected:
    // Brakes (s) as a player does before he saves: held while the truck still goes the way
    // it went from the start, released before it backs away. False when it would not slow.
    static bool Brake(PlayedGame& game, const Place& start)
    {
        const PlayState driving = game.Probe();
        const float way = Distance(driving.vehicle, start);
        if (!driving.valid || !(way > 0.0f) || way == INFINITY || !game.KeyDown("s"))
            return false;
        // How far the truck went between two places along its way from the start.
        const auto forward = [&](const Place& from, const Place& to) {
            return ((to.x - from.x) * (driving.vehicle.x - start.x) + (to.y - from.y) * (driving.vehicle.y - start.y) +
                    (to.z - from.z) * (driving.vehicle.z - start.z)) /
                   way;
        };
        bool braked = false;
        Place previous = driving.vehicle;
        for (int i = 0; i < BRAKE_PROBES && !braked; ++i) {
            const PlayState now = game.Probe();
            if (!now.valid)
                break;
            braked = forward(previous, now.vehicle) < AT_REST;
            previous = now.vehicle;
        }
        return game.KeyUp("s") && braked;
    }

    // The window's picture, kept under the run's name with BRAKMOR_PLAYTHROUGH_PICTURES.
    Picture Look(PlayedGame& game, const char* moment)
    {
        Picture picture;
        EXPECT_TRUE(game.Capture(picture)) << moment;
        PlayedGame::Keep(picture, std::string(GetParam().name) + "_" + moment);
        return picture;
    }
};

// Moved away from the start (so a load that merely restarts the level shows), saved by F5,
// moved on, loaded by F9: the subject is back at the save, in the same camera mode with
// the camera on it and on the screen, and w moves it on with the camera following.
TEST_P(QuickSaveKeys, F5SavesAndF9BringsBackWhatThePlayerLeft)
{
    const QuickSaveRun& run = GetParam();
    PlayedGame game(BRAKMOR_EXE);
    PlayOptions options;
    options.level = run.level;
    options.picture = true;
    ASSERT_TRUE(game.Start(options)) << game.Report();
    ASSERT_TRUE(game.WaitFrames(SETTLE_FRAMES)) << game.Report();
    if (run.onFoot) {
        ASSERT_TRUE(game.Tap("g")) << game.Report();
        ASSERT_TRUE(game.WaitFrames(SETTLE_FRAMES)) << game.Report();
    }
    const PlayState start = game.Probe();
    ASSERT_TRUE(start.valid) << game.Report();
    ASSERT_TRUE(game.Hold("w", run.moveFrames)) << game.Report();
    if (!run.onFoot) {
        ASSERT_TRUE(Brake(game, start.vehicle)) << "the truck would not slow down:" << game.Report();
    }
    EXPECT_EQ(FailedChecks(Look(game, "saved"), SubjectOnScreen(run)), "") << "before the save";
    size_t mark = game.LogMark();
    ASSERT_TRUE(game.Tap("F5")) << game.Report();
    ASSERT_TRUE(game.WaitForLog("Game saved", mark, SAVE_LOAD_FRAMES)) << "F5 did not save:\n" << game.LogSince(mark);
    // Read as soon after the save as the state after the load will be after the load: a
    // truck still rolling slowly is not much farther on.
    const PlayState saved = game.Probe();
    ASSERT_TRUE(saved.valid) << game.Report();
    ASSERT_GT(Distance(Subject(run, saved), Subject(run, start)), 1.0f) << "w did not move it before the save:\n"
                                                                        << start.line << "\n" << saved.line;
    EXPECT_EQ(saved.camMode, run.onFoot ? 6 : 2) << saved.line;

    ASSERT_TRUE(game.Hold("w", run.moveFrames)) << game.Report();
    const PlayState movedOn = game.Probe();
    ASSERT_GT(Distance(Subject(run, movedOn), Subject(run, saved)), 1.0f) << saved.line << "\n" << movedOn.line;

    mark = game.LogMark();
    ASSERT_TRUE(game.Tap("F9")) << game.Report();
    ASSERT_TRUE(game.WaitForLog("Game loaded", mark, SAVE_LOAD_FRAMES)) << "F9 did not load:\n" << game.LogSince(mark);
    const PlayState restored = game.Probe();
    ASSERT_TRUE(restored.valid) << game.Report();
    EXPECT_LT(Distance(Subject(run, restored), Subject(run, saved)), 1.0f)
        << "not back at the save:\n" << saved.line << "\n" << movedOn.line << "\n" << restored.line;
    ASSERT_TRUE(game.WaitFrames(SETTLE_FRAMES)) << game.Report();

    const PlayState loaded = game.Probe();
    ASSERT_TRUE(loaded.valid) << game.Report();
    EXPECT_EQ(loaded.camMode, saved.camMode) << saved.line << "\n" << loaded.line;
    EXPECT_LT(Distance(loaded.camera, Subject(run, loaded)), FOLLOW_REACH) << "the camera is not on it:\n"
                                                                           << loaded.line;
    EXPECT_EQ(FailedChecks(Look(game, "loaded"), SubjectOnScreen(run)), "") << "after the load\n" << loaded.line;

    ASSERT_TRUE(game.Hold("w", run.moveFrames)) << game.Report();
    const PlayState after = game.Probe();
    EXPECT_GT(Distance(Subject(run, after), Subject(run, loaded)), 1.0f) << "w does not move it after the load:\n"
                                                                         << loaded.line << "\n" << after.line;
    EXPECT_LT(Distance(after.camera, Subject(run, after)), FOLLOW_REACH) << "the camera stayed behind:\n"
                                                                         << after.line;
    EXPECT_GT(Distance(after.camera, loaded.camera), 0.5f * Distance(Subject(run, after), Subject(run, loaded)))
        << "the camera did not come along:\n" << loaded.line << "\n" << after.line;
    EXPECT_EQ(FailedChecks(Look(game, "moved"), SubjectOnScreen(run)), "") << "moved after the load\n" << after.line;

    EXPECT_EQ(game.Terminate(), 0) << game.Report();
    EXPECT_EQ(game.ErrorLines(), "") << game.Report();
}

INSTANTIATE_TEST_SUITE_P(Levels, QuickSaveKeys, ::testing::ValuesIn(RUNS),
                         [](const ::testing::TestParamInfo<QuickSaveRun>& info) { return std::string(info.param.name); });

struct RefusedLoad {
    const char* name;
    bool damaged; // 4,000 random bytes in place of the save; else no save at all
    const char* told;
};

void PrintTo(const RefusedLoad& run, std::ostream* out)
{
    *out << run.name;
}

const RefusedLoad REFUSALS[] = {
    {"NoSave", false, "No saved game to load."},
    {"DamagedSave", true, "The saved game is damaged."},
};

// Where the HUD's line of text shows: near the top, across the middle of the screen.
constexpr Box TOLD_LINE{0.12f, 0.06f, 0.88f, 0.2f};
// Frames within which the line shows after the answer is logged.
constexpr int TOLD_FRAMES = 20;
// Frames within which the level's start line has gone (3 s of game time, then its fade).
constexpr int START_LINE_FRAMES = 150;

class RefusedLoadKeys : public ::testing::TestWithParam<RefusedLoad> {};

// F9 that finds nothing to load: the player is told so in one line of text near the top of
// the screen, and the level goes on under it: no menu, w drives, two refusals within a
// frame each say why, Escape pauses. Nothing is logged as an error: the key was the player's.
TEST_P(RefusedLoadKeys, F9LeavesTheLevelPlayingAndALineSaysWhy)
{
    const RefusedLoad& run = GetParam();
    PlayedGame game(BRAKMOR_EXE);
    if (run.damaged) {
        const std::string saves = game.Copy().Root() + "/docs/My Games/Brakmor/Saves";
        for (const std::string& dir : {game.Copy().Root() + "/docs/My Games", game.Copy().Root() + "/docs/My Games/Brakmor",
                                      saves})
            mkdir(dir.c_str(), 0700);
        std::mt19937 random(118);
        std::string bytes(4000, '\0');
        for (char& b : bytes)
            b = static_cast<char>(random() & 0xFF);
        WriteFile(saves + "/test.sav", bytes);
    }
    PlayOptions options;
    options.level = "testtrack";
    options.picture = true;
    // The line's letters are a few pixels high at 320 x 240.
    options.width = 640;
    options.height = 480;
    options.commands = "bind f11 \"testLoad; testLoad\" 81; ";
    ASSERT_TRUE(game.Start(options)) << game.Report();
    ASSERT_TRUE(game.WaitFrames(SETTLE_FRAMES)) << game.Report();
    // The level's own line ("Drive three laps", three seconds of game time) goes first.
    Picture before;
    const int settled = game.Frame() + START_LINE_FRAMES;
    for (;;) {
        ASSERT_TRUE(game.Capture(before)) << game.Report();
        if (FindTextLines(before, &IsLightText, TOLD_LINE).empty() || game.Frame() >= settled)
            break;
        ASSERT_TRUE(game.WaitFrames(5)) << game.Report();
    }
    PlayedGame::Keep(before, std::string("refused_") + run.name + "_before");
    ASSERT_EQ(FindTextLines(before, &IsLightText, TOLD_LINE).size(), 0u) << "no line before F9";

    const size_t mark = game.LogMark();
    ASSERT_TRUE(game.Tap("F9")) << game.Report();
    ASSERT_TRUE(game.WaitForLog(std::string("MainMenu: ") + run.told, mark, SAVE_LOAD_FRAMES)) << game.LogSince(mark);
    std::vector<Region> lines;
    Picture told;
    for (int i = 0; i < TOLD_FRAMES && lines.empty(); ++i) {
        ASSERT_TRUE(game.Capture(told)) << game.Report();
        lines = FindTextLines(told, &IsLightText, TOLD_LINE);
        if (lines.empty()) {
            ASSERT_TRUE(game.WaitFrames(1)) << game.Report();
        }
    }
    PlayedGame::Keep(told, std::string("refused_") + run.name + "_told");
    ASSERT_EQ(lines.size(), 1u) << "one line says why";
    EXPECT_GT(lines[0].Width(), told.width / 5) << "a sentence, not a speck";
    // Whole: a line cut by the edges of its place fills it, well over half the screen.
    EXPECT_LT(lines[0].Width(), told.width * 11 / 20) << "the line is cut";
    EXPECT_EQ(FindButtons(told).size(), 0u) << "no menu over the level";

    const PlayState playing = game.Probe();
    ASSERT_TRUE(playing.valid) << game.Report();
    EXPECT_FALSE(playing.Shows("MainMenu")) << playing.line;
    EXPECT_EQ(playing.camMode, 2) << playing.line;
    ASSERT_TRUE(playing.vehicle.known) << playing.line;
    ASSERT_TRUE(game.Hold("w", 50)) << game.Report();
    const PlayState driven = game.Probe();
    EXPECT_GT(Distance(driven.vehicle, playing.vehicle), 1.0f) << "w drives:\n" << playing.line << "\n" << driven.line;

    // Two refusals within one frame (F11 is bound to F9's command twice, as two quick
    // presses at a low frame rate land in one frame): each is told with its own reason.
    const size_t twice = game.LogMark();
    ASSERT_TRUE(game.Tap("F11")) << game.Report();
    ASSERT_TRUE(game.WaitFrames(SAVE_LOAD_FRAMES)) << game.Report();
    EXPECT_EQ(game.CountInLog("^1Failed to load game", twice), 2) << "two refusals:\n" << game.LogSince(twice);
    EXPECT_EQ(game.CountInLog(std::string("MainMenu: ") + run.told, twice), 2) << game.LogSince(twice);
    EXPECT_EQ(game.CountInLog("MainMenu: The save could not be loaded.", twice), 0) << game.LogSince(twice);

    ASSERT_TRUE(game.Tap("Escape")) << game.Report();
    // The pointer off the buttons: only the focus lights one.
    ASSERT_TRUE(game.MoveToPixel(1, 1)) << game.Report();
    const PlayState paused = game.ProbeUntil([](const PlayState& s) { return s.Shows("PauseMenu"); }, SETTLE_FRAMES);
    EXPECT_TRUE(paused.Shows("PauseMenu")) << paused.line;
    ASSERT_TRUE(game.WaitFrames(10)) << game.Report();
    Picture pause;
    ASSERT_TRUE(game.Capture(pause)) << game.Report();
    PlayedGame::Keep(pause, std::string("refused_") + run.name + "_paused");
    const std::vector<ScreenButton> buttons = FindButtons(pause);
    EXPECT_EQ(buttons.size(), 4u) << "the pause menu: " << Describe(buttons);
    EXPECT_EQ(LitButton(buttons), 0) << Describe(buttons);

    EXPECT_EQ(game.Terminate(), 0) << game.Report();
    EXPECT_EQ(game.ErrorLines(), "") << game.Report();
}

INSTANTIATE_TEST_SUITE_P(Saves, RefusedLoadKeys, ::testing::ValuesIn(REFUSALS),
                         [](const ::testing::TestParamInfo<RefusedLoad>& info) { return std::string(info.param.name); });

} // namespace
} // namespace zel::test
