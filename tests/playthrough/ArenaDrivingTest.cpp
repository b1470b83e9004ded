// The hosted arena's truck under the drive keys at full speed and at a low frame rate (a
// fixed step of 0.31 s, as a software renderer on a busy machine gives): from where the
// arena puts it, w, s, w with a and s with d each move its body. Nothing is drawn (the null
// device): the truck's place is what counts.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "playthrough/TruckPlay.h"

namespace zel::test::arena_driving {
namespace {

using truck::FixedStepCommands;
using truck::FramesFor;
using truck::ProbeTruck;
using truck::TruckOptions;
using truck::TruckState;

struct KeyRun {
    std::vector<const char*> keys;
    float seconds;
};

const KeyRun KEY_RUNS[] = {{{"w"}, 3.0f}, {{"s"}, 3.0f}, {{"w", "a"}, 2.0f}, {{"s", "d"}, 2.0f}};

class ArenaDriving : public ::testing::TestWithParam<float> {};

TEST_P(ArenaDriving, EachDriveKeyMovesTheTruckFromWhereTheArenaPutsIt)
{
    const float step = GetParam();
    const auto frames = [step](float seconds) { return FramesFor(seconds, step); };
    PlayedGame game(BRAKMOR_EXE);
    PlayOptions options = HostedArena(640, 480);
    options.picture = false;
    options.commands += TruckOptions(game).commands + FixedStepCommands(step);
    ASSERT_TRUE(game.Start(options)) << game.Report();
    ASSERT_TRUE(game.WaitForLog("server: started at port")) << game.Report();
    ASSERT_TRUE(game.WaitFrames(frames(2.0f))) << game.Report();
    const size_t started = game.LogMark();
    TruckState before = ProbeTruck(game);
    ASSERT_TRUE(before.present) << before.line << "\n" << game.Report();
    std::string lines = before.line + "\n";
    for (const KeyRun& run : KEY_RUNS) {
        std::string name;
        for (const char* key : run.keys)
            name += std::string(name.empty() ? "" : "+") + key;
        SCOPED_TRACE(name);
        bool ok = true;
        for (const char* key : run.keys)
            ok = game.KeyDown(key) && ok;
        ok = game.WaitFrames(frames(run.seconds)) && ok;
        for (const char* key : run.keys)
            ok = game.KeyUp(key) && ok;
        ASSERT_TRUE(ok) << game.Report();
        const TruckState after = ProbeTruck(game);
        ASSERT_TRUE(after.present) << after.line << "\n" << game.LogSince(started);
        lines += after.line + "\n";
        EXPECT_GT(after.Moved(before), 1.0f) << "the truck did not move:\n" << lines;
        before = after;
    }
    EXPECT_EQ(game.Terminate(), 0) << game.Report();
    EXPECT_EQ(game.ErrorLines(), "") << game.Report();
}

INSTANTIATE_TEST_SUITE_P(FrameRates, ArenaDriving, ::testing::Values(0.04f, 0.31f),
                         [](const ::testing::TestParamInfo<float>& info) {
                             return info.param > 0.2f ? std::string("At3Fps") : std::string("At25Fps");
                         });

} // namespace
} // namespace zel::test::arena_driving
