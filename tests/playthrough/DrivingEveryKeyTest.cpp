// Every driving key the README names, pressed as a player presses it on the test track:
// from rest, and from a stand after reversing (where the truck keeps a hair of backward
// wheel speed and once refused the throttle); at 25 frames a second and at 10 (a software
// renderer on a busy machine: the longest frame the game's clock gives), the same game time
// in fewer frames. Each key's effect is read from the truck's
// place and heading (the truck probe, TruckPlay.h) and the truck is seen on the captured
// frame (OpenGL on the software driver).
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "playthrough/TruckPlay.h"

namespace zel::test::driving_every_key {
namespace {

using truck::FixedStepCommands;
using truck::FramesFor;
using truck::Placing;
using truck::ProbeTruck;
using truck::ProbeTruckUntil;
using truck::TruckOptions;
using truck::TruckState;
using truck::TurnLeft;

// On the concrete pad by the start, facing north away from the start straight: room for
// every key's run, and the surface where a truck stood after reversing kept its hair of
// backward wheel speed.
const Placing PAD{"F11", {0.0f, 1.0f, -2.0f}, {0.0f, 0.0f, 1.0f}};
// Open grass west of the garage, the truck facing west: 60 m of free ground ahead, more to
// either side, for turns at speed.
const Placing OPEN_GROUND{"F7", {60.0f, 3.0f, 30.0f}, {-1.0f, 0.0f, 0.0f}};
// Game seconds for the placed truck to drop onto its wheels and the chase camera to come
// behind.
constexpr float SETTLE_SECONDS = 1.6f;
// A key held this long moves a truck from rest by several metres.
constexpr float HOLD_SECONDS = 1.6f;
// s held this long reverses a truck at rest by a few metres, and a truck let go after that
// stands within the other.
constexpr float REVERSE_SECONDS = 0.64f;
constexpr float STAND_SECONDS = 12.0f;

enum class Effect { Forward, Backward, Left, Right };

struct KeyRow {
    const char* name;
    std::vector<const char*> keys; // held together
    Effect effect;
};

// The steering keys show what they do while the truck moves: each is held with the
// throttle of its own set (the letters with w, the arrows with the up arrow).
const KeyRow KEY_ROWS[] = {
    {"w", {"w"}, Effect::Forward},
    {"uparrow", {"Up"}, Effect::Forward},
    {"s", {"s"}, Effect::Backward},
    {"downarrow", {"Down"}, Effect::Backward},
    {"a", {"w", "a"}, Effect::Left},
    {"leftarrow", {"Up", "Left"}, Effect::Left},
    {"d", {"w", "d"}, Effect::Right},
    {"rightarrow", {"Up", "Right"}, Effect::Right},
};

// The parameter: the game seconds of a frame.
class DrivingEveryKey : public truck::TruckPlayTest, public ::testing::WithParamInterface<float> {
protected:
    void SetUp() override
    {
        PlayOptions options = TruckOptions(game, {PAD, OPEN_GROUND});
        options.commands += FixedStepCommands(GetParam());
        ASSERT_NO_FATAL_FAILURE(StartLevel("testtrack", options));
    }
    // The frames that make that much game time.
    int Frames(float seconds) const { return FramesFor(seconds, GetParam()); }

    // The truck set down at rest.
    TruckState PlaceAtRest(const Placing& where = PAD)
    {
        game.Tap(where.key);
        game.WaitFrames(Frames(SETTLE_SECONDS));
        return ProbeTruck(game);
    }
    // s held briefly (the motor takes 0.7 s to shift into reverse), then let go until the
    // truck stands.
    TruckState ReverseToAStand()
    {
        const TruckState before = ProbeTruck(game);
        EXPECT_TRUE(game.Hold("s", Frames(REVERSE_SECONDS))) << game.Report();
        const TruckState stood =
            ProbeTruckUntil(game, [](const TruckState& t) { return std::fabs(t.speed) < 0.05f; }, Frames(STAND_SECONDS));
        EXPECT_LT(std::fabs(stood.speed), 0.05f) << "it never stood:\n" << stood.line;
        EXPECT_LT(stood.Ahead(before), -1.0f) << "s did not reverse:\n" << before.line << "\n" << stood.line;
        return stood;
    }
    bool Hold(const std::vector<const char*>& keys, int frames)
    {
        bool ok = true;
        for (const char* k : keys)
            ok = game.KeyDown(k) && ok;
        ok = game.WaitFrames(frames) && ok;
        for (const char* k : keys)
            ok = game.KeyUp(k) && ok;
        return game.WaitFrames(PlayedGame::INPUT_FRAMES) && ok;
    }
    // The truck under the chase camera, on the screen.
    std::string TruckOnScreen(const std::string& name)
    {
        Picture frame;
        if (!game.Capture(frame))
            return "no picture";
        PlayedGame::Keep(frame, "driving_" + name);
        return FailedChecks(frame, {Sky(0.3f), Truck(CHASED_TRUCK, 0.03f)});
    }
    // The row's keys from where the truck stands: its place and heading move as the keys say.
    void ExpectRow(const KeyRow& row, const TruckState& start, const std::string& picture)
    {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(start.present) << start.line;
        ASSERT_TRUE(Hold(row.keys, Frames(HOLD_SECONDS))) << game.Report();
        const TruckState end = ProbeTruck(game);
        ASSERT_TRUE(end.present) << end.line;
        const float ahead = end.Ahead(start);
        const float turn = TurnLeft(start.dir, end.dir);
        const std::string lines = start.line + "\n" + end.line;
        switch (row.effect) {
        case Effect::Forward:
            EXPECT_GT(ahead, 2.0f) << "not forward:\n" << lines;
            EXPECT_LT(std::fabs(turn), 8.0f) << "it turned:\n" << lines;
            break;
        case Effect::Backward:
            EXPECT_LT(ahead, -0.5f) << "not backward:\n" << lines;
            EXPECT_LT(std::fabs(turn), 8.0f) << "it turned:\n" << lines;
            break;
        case Effect::Left:
            EXPECT_GT(ahead, 1.0f) << "it did not drive:\n" << lines;
            EXPECT_GT(turn, 10.0f) << "not to the left:\n" << lines;
            break;
        case Effect::Right:
            EXPECT_GT(ahead, 1.0f) << "it did not drive:\n" << lines;
            EXPECT_LT(turn, -10.0f) << "not to the right:\n" << lines;
            break;
        }
        EXPECT_EQ(TruckOnScreen(picture), "") << lines;
    }
};

TEST_P(DrivingEveryKey, EachKeyFromRest)
{
    for (const KeyRow& row : KEY_ROWS)
        ExpectRow(row, PlaceAtRest(), std::string("rest_") + row.name);
}

// Reversed, let go and stood: every key works as from rest; w and the up arrow drive off
// at once and again after a pause, and s pressed while still rolling back gives way to w.
TEST_P(DrivingEveryKey, EachKeyAfterReversingToAStand)
{
    for (const KeyRow& row : KEY_ROWS) {
        PlaceAtRest();
        ExpectRow(row, ReverseToAStand(), std::string("reversed_") + row.name);
    }

    // As the player tries it: w held for 2 s from a stand after reversing, and once more.
    PlaceAtRest();
    TruckState from = ReverseToAStand();
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        ASSERT_TRUE(game.Hold("w", Frames(2.0f))) << game.Report();
        const TruckState driven = ProbeTruck(game);
        EXPECT_GT(driven.Ahead(from), 2.0f) << from.line << "\n" << driven.line;
        from = driven;
    }

    // s then w at once: the truck reversing is braked by w and then driven forward.
    PlaceAtRest();
    const TruckState before = ProbeTruck(game);
    ASSERT_TRUE(game.Hold("s", Frames(1.0f))) << game.Report();
    const TruckState reversing = ProbeTruck(game);
    EXPECT_LT(reversing.speed, -3.0f) << reversing.line;
    ASSERT_TRUE(game.Hold("w", Frames(2.4f))) << game.Report();
    const TruckState forward = ProbeTruck(game);
    EXPECT_GT(forward.speed, 3.0f) << forward.line;
    EXPECT_GT(forward.Ahead(reversing), 2.0f) << before.line << "\n" << reversing.line << "\n" << forward.line;
    EXPECT_EQ(TruckOnScreen("s_then_w"), "") << forward.line;
}

// space, the hand brake, takes grip from the wheels: the truck slides wide through a turn
// and comes round less than without it.
TEST_P(DrivingEveryKey, SpaceTheHandBrakeLetsTheTruckSlideWideInATurn)
{
    float turned[2] = {0.0f, 0.0f};
    std::string lines;
    for (int braked = 0; braked < 2; ++braked) {
        PlaceAtRest(OPEN_GROUND);
        ASSERT_TRUE(game.KeyDown("w")) << game.Report();
        ASSERT_TRUE(game.WaitFrames(Frames(HOLD_SECONDS))) << game.Report();
        const TruckState straight = ProbeTruck(game);
        std::vector<const char*> keys = {"d"};
        if (braked)
            keys.push_back("space");
        const bool held = Hold(keys, Frames(1.0f));
        ASSERT_TRUE(game.KeyUp("w") && held) << game.Report();
        const TruckState turning = ProbeTruck(game);
        turned[braked] = -TurnLeft(straight.dir, turning.dir);
        lines += straight.line + "\n" + turning.line + "\n";
        EXPECT_EQ(TruckOnScreen(braked ? "handbrake_turn" : "plain_turn"), "") << turning.line;
    }
    EXPECT_GT(turned[0], 20.0f) << "d did not turn the truck:\n" << lines;
    EXPECT_LT(turned[1], 0.8f * turned[0]) << "the hand brake did not let it slide:\n" << lines;
}

INSTANTIATE_TEST_SUITE_P(FrameRates, DrivingEveryKey, ::testing::Values(0.04f, 0.1f),
                         [](const ::testing::TestParamInfo<float>& info) {
                             return std::string(info.param < 0.05f ? "At25Fps" : "At10Fps");
                         });

} // namespace
} // namespace zel::test::driving_every_key
