// The test track's edge wall under a player's throttle: w held into the wall on each side
// of the level at full speed. The test track's truck takes no damage, so the crash (which
// throws the driver out) does not destroy it: no death box comes, and the player backs off
// the wall and drives on. Place and speed from the truck probe (TruckPlay.h), the truck on
// the captured frame (OpenGL on the software driver).
#include <cmath>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "playthrough/TruckPlay.h"

namespace zel::test::track_edge_wall {
namespace {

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

INSTANTIATE_TEST_SUITE_P(Walls, TrackEdgeWall, ::testing::ValuesIn(RUNS),
                         [](const ::testing::TestParamInfo<WallRun>& info) { return std::string(info.param.name); });

} // namespace
} // namespace zel::test::track_edge_wall
