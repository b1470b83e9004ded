// The test track's edge wall under a player's throttle: w held into the wall on each side
// of the level at full speed. The test track's truck takes no damage, so the crash (which
// throws the driver out) does not destroy it: no death box comes, and the player backs off
// the wall and drives on. Place and speed from the truck probe (TruckPlay.h), the truck on
// the captured frame (OpenGL on the software driver).
#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "playthrough/TruckPlay.h"

namespace zel::test::track_edge_wall {
namespace {

using truck::FixedStepCommands;
using truck::FramesFor;
using truck::Placing;
using truck::ProbeTruck;
using truck::TruckOptions;
using truck::TruckState;
using truck::Vec;

struct WallRun {
    const char* name;
    // Where the run starts: the level's own pad, or a placing key's point.
    bool fromPad;
    Placing start;
    Vec facing; // towards the wall
    float wall; // the wall's coordinate along the facing axis (x or z)
};

void PrintTo(const WallRun& run, std::ostream* os) { *os << run.name; }

// Each run has about 90 m of free ground to the wall: the truck is near its top speed in
// third gear, over 45 km/h, when it hits (a driver is thrown out from about 48 km/h).
const WallRun RUNS[] = {
    {"South", true, {"", {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, -1.0f}}, {0.0f, 0.0f, -1.0f}, -95.5f},
    {"North", false, {"F6", {140.0f, 3.0f, 0.0f}, {0.0f, 0.0f, 1.0f}}, {0.0f, 0.0f, 1.0f}, 95.5f},
    {"East", false, {"F7", {130.0f, 3.0f, 60.0f}, {1.0f, 0.0f, 0.0f}}, {1.0f, 0.0f, 0.0f}, 223.5f},
    {"West", false, {"F8", {60.0f, 3.0f, 30.0f}, {-1.0f, 0.0f, 0.0f}}, {-1.0f, 0.0f, 0.0f}, -31.5f},
};

// The frames a run of 90 m takes from rest, with room to spare.
constexpr int RUN_FRAMES = 400;
// Past the time a destroyed truck's death box takes to come (2 s) and its blow-up (3 s).
constexpr int AFTERMATH_FRAMES = 100;

class TrackEdgeWall : public ::testing::TestWithParam<WallRun> {};

// How far the truck still is from the wall (its centre; the truck is 5 m long).
float ToWall(const WallRun& run, const TruckState& t)
{
    const float along = run.facing.x != 0.0f ? t.pos.x * run.facing.x : t.pos.z * run.facing.z;
    const float wall = run.wall * (run.facing.x != 0.0f ? run.facing.x : run.facing.z);
    return wall - along;
}

TEST_P(TrackEdgeWall, FullThrottleIntoTheWallTheTruckSurvivesAndDrivesOn)
{
    const WallRun& run = GetParam();
    PlayedGame game(BRAKMOR_EXE);
    PlayOptions options = run.fromPad ? TruckOptions(game) : TruckOptions(game, {run.start});
    options.level = "testtrack";
    options.picture = true;
    ASSERT_TRUE(game.Start(options)) << game.Report();
    ASSERT_TRUE(game.WaitFrames(30)) << game.Report();
    const size_t started = game.LogMark();
    if (!run.fromPad) {
        ASSERT_TRUE(game.Tap(run.start.key)) << game.Report();
        ASSERT_TRUE(game.WaitFrames(40)) << game.Report();
    }
    const TruckState start = ProbeTruck(game);
    ASSERT_TRUE(start.present) << start.line;
    ASSERT_GT(ToWall(run, start), 80.0f) << start.line;

    // w held until the truck stands at the wall.
    ASSERT_TRUE(game.KeyDown("w")) << game.Report();
    const int last = game.Frame() + RUN_FRAMES;
    float fastest = 0.0f;
    TruckState t = ProbeTruck(game);
    while (t.present && game.Frame() < last && !(ToWall(run, t) < 6.0f && t.speed < 5.0f)) {
        fastest = std::max(fastest, t.speed);
        t = ProbeTruck(game);
    }
    ASSERT_TRUE(game.KeyUp("w")) << game.Report();
    ASSERT_TRUE(t.present) << "the truck is gone:\n" << start.line << "\n" << t.line << "\n" << game.LogSince(started);
    EXPECT_LT(ToWall(run, t), 6.0f) << "it never reached the wall:\n" << start.line << "\n" << t.line;
    EXPECT_GT(fastest, 45.0f) << "not a hard crash: " << fastest << " km/h\n" << t.line;

    // The crash has played out: the truck is there and whole, and no box says otherwise.
    ASSERT_TRUE(game.WaitFrames(AFTERMATH_FRAMES)) << game.Report();
    const TruckState after = ProbeTruck(game);
    ASSERT_TRUE(after.present) << "the truck is gone:\n" << after.line << "\n" << game.LogSince(started);
    EXPECT_FALSE(after.dead) << after.line;
    EXPECT_EQ(truck::StillDriving(game, started, std::string("wall_") + run.name), "") << after.line;

    // The player backs off the wall and drives away along it.
    ASSERT_TRUE(game.Hold("s", 50)) << game.Report();
    const TruckState backed = ProbeTruck(game);
    EXPECT_GT(ToWall(run, backed), ToWall(run, after) + 2.0f) << after.line << "\n" << backed.line;
    ASSERT_TRUE(game.KeyDown("a") && game.Hold("w", 60) && game.KeyUp("a")) << game.Report();
    const TruckState away = ProbeTruck(game);
    EXPECT_GT(away.Moved(backed), 4.0f) << backed.line << "\n" << away.line;
    EXPECT_FALSE(away.dead) << away.line;
    EXPECT_EQ(truck::StillDriving(game, started, std::string("wall_") + run.name + "_away"), "") << away.line;

    EXPECT_EQ(game.Terminate(), 0) << game.Report();
    EXPECT_EQ(game.ErrorLines(), "") << game.Report();
}

// A boosted run down the start straight into the south wall: w and e held for 16 s of game
// time, from the pad or from the far verge (z 40), at 25 frames a second, at 10 (the longest
// frame the game's clock gives a slow machine) and at 4 (a fixed step of 0.25 s, which the
// physics covers whole). Past 120 km/h the hills before the wall throw the truck up at the
// wall. It once lay on the wall's top on its belly for good: its wheels spun in the air (the
// speedometer swinging between -169 and +160 km/h), and with its rear wheels on the ground
// and its nose on the wall its weight lay on the wall, not on them. Now the wall's unseen
// blocker keeps it off the top, reverse and a steering key take it off the wall (the
// stranded rule where it rests on its body), and it drives on. Nothing is drawn (the null
// device): the truck's place is what counts.
struct BoostRun {
    const char* name;
    bool fromPad; // else from the far verge
    float step;   // game seconds a frame
};

void PrintTo(const BoostRun& run, std::ostream* os) { *os << run.name; }

const Placing FAR_VERGE{"F6", {0.0f, 3.0f, 40.0f}, {0.0f, 0.0f, -1.0f}};
constexpr float SOUTH_WALL = -95.5f;

const BoostRun BOOST_RUNS[] = {
    {"Pad", true, 0.04f},
    {"PadAt10Fps", true, 0.1f},
    {"FarVerge", false, 0.04f},
    {"FarVergeAt10Fps", false, 0.1f},
    {"PadAt4Fps", true, 0.25f},
    {"FarVergeAt4Fps", false, 0.25f},
};

class TrackEdgeWallBoosted : public ::testing::TestWithParam<BoostRun> {};

TEST_P(TrackEdgeWallBoosted, BoostedIntoTheSouthWallReverseAndSteerGetTheTruckOffIt)
{
    const BoostRun& run = GetParam();
    const auto frames = [&run](float seconds) { return FramesFor(seconds, run.step); };
    PlayedGame game(BRAKMOR_EXE);
    PlayOptions options = TruckOptions(game, {FAR_VERGE});
    options.level = "testtrack";
    options.commands += FixedStepCommands(run.step);
    ASSERT_TRUE(game.Start(options)) << game.Report();
    ASSERT_TRUE(game.WaitFrames(frames(1.2f))) << game.Report();
    const size_t started = game.LogMark();
    if (!run.fromPad) {
        ASSERT_TRUE(game.Tap(FAR_VERGE.key)) << game.Report();
        ASSERT_TRUE(game.WaitFrames(frames(1.6f))) << game.Report();
    }
    const TruckState start = ProbeTruck(game);
    ASSERT_TRUE(start.present) << start.line << "\n" << game.Report();

    // w and e held for 16 s: the truck is at the wall long before.
    ASSERT_TRUE(game.KeyDown("w") && game.KeyDown("e")) << game.Report();
    const int last = game.Frame() + frames(16.0f);
    float fastest = 0.0f, heat = 0.0f;
    TruckState t = ProbeTruck(game);
    int probed = game.Frame();
    std::string lines = start.line + "\n";
    while (t.present && game.Frame() < last) {
        // The speed on the way (at the wall the speedometer reads the spinning wheels). At a
        // long step a probe takes a good part of a second: the body's mean speed from a probe
        // on the way to the next one (no faster than its fastest) counts as well.
        const TruckState before = t;
        const int from = probed;
        if (t.pos.z > SOUTH_WALL + 15.0f)
            fastest = std::max(fastest, t.speed);
        heat = std::max(heat, t.boostHeat);
        t = ProbeTruck(game);
        probed = game.Frame();
        if (t.present && before.pos.z > SOUTH_WALL + 15.0f && probed > from)
            fastest = std::max(fastest, t.Moved(before) / (float(probed - from) * run.step) * 3.6f);
        lines += t.line + "\n";
    }
    ASSERT_TRUE(game.KeyUp("e") && game.KeyUp("w")) << game.Report();
    ASSERT_TRUE(game.WaitFrames(frames(2.0f))) << game.Report();
    const TruckState at = ProbeTruck(game);
    ASSERT_TRUE(at.present) << "the truck is gone:\n" << lines << game.LogSince(started);
    // Probes are sparse at a long step: the fastest seen is a lower bound.
    EXPECT_GT(fastest, 95.0f) << "not a fast run:\n" << lines;
    EXPECT_GT(heat, 0.0f) << "not a boosted run:\n" << lines;
    EXPECT_LT(at.pos.z, SOUTH_WALL + 10.0f) << "it never reached the wall:\n" << lines;

    // Reverse with a for 2 s, then reverse alone for 3 s: off the wall, back on the level.
    ASSERT_TRUE(game.KeyDown("s") && game.KeyDown("a")) << game.Report();
    ASSERT_TRUE(game.WaitFrames(frames(2.0f)) && game.KeyUp("a")) << game.Report();
    ASSERT_TRUE(game.WaitFrames(frames(3.0f)) && game.KeyUp("s")) << game.Report();
    ASSERT_TRUE(game.WaitFrames(frames(1.0f))) << game.Report();
    const TruckState backed = ProbeTruck(game);
    EXPECT_GT(backed.Moved(at), 3.0f) << "stuck on the wall:\n" << at.line << "\n" << backed.line;
    EXPECT_GT(backed.pos.z, SOUTH_WALL + 2.0f) << "not back on the level:\n" << at.line << "\n" << backed.line;

    // And drives on: w with d for 4 s.
    ASSERT_TRUE(game.KeyDown("d") && game.KeyDown("w")) << game.Report();
    ASSERT_TRUE(game.WaitFrames(frames(4.0f)) && game.KeyUp("w") && game.KeyUp("d")) << game.Report();
    const TruckState away = ProbeTruck(game);
    EXPECT_GT(away.Moved(backed), 2.0f) << backed.line << "\n" << away.line;
    EXPECT_GT(away.speed, 5.0f) << "not driving forward:\n" << backed.line << "\n" << away.line;
    EXPECT_GT(away.pos.z, SOUTH_WALL) << away.line;

    EXPECT_EQ(game.Terminate(), 0) << game.Report();
    EXPECT_EQ(game.ErrorLines(), "") << game.Report();
}

INSTANTIATE_TEST_SUITE_P(Walls, TrackEdgeWallBoosted, ::testing::ValuesIn(BOOST_RUNS),
                         [](const ::testing::TestParamInfo<BoostRun>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Walls, TrackEdgeWall, ::testing::ValuesIn(RUNS),
                         [](const ::testing::TestParamInfo<WallRun>& info) { return std::string(info.param.name); });

} // namespace
} // namespace zel::test::track_edge_wall
