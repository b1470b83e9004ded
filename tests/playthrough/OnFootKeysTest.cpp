// The hero on foot under a player's own hands on the compound: the game on an X server of
// the test's own, keys and mouse through XTest (support/PlayedGame.h), the hero's and the
// camera's places read by the probe key. Each move key runs him its own way from where the
// view looks, the mouse turns the view on past the window's edge (drawn by OpenGL on Mesa's
// software driver, the frames compared), g gets him back into the truck after a quick
// save and load made on foot, and a player who steps out and only looks around keeps his
// life.
#include <cmath>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "support/PlayedGame.h"

namespace zel::test {
namespace {

// Frames for the view to settle after the level's start, stepping out and a load.
constexpr int FOOT_SETTLE_FRAMES = 40;
// Frames within which a pressed F5 or F9 must have saved or loaded.
constexpr int FOOT_SAVE_LOAD_FRAMES = 50;

struct FootFlat {
    float x = 0.0f, z = 0.0f;
};

FootFlat FootFlatWay(const Place& from, const Place& to)
{
    const float x = to.x - from.x, z = to.z - from.z;
    const float length = std::sqrt(x * x + z * z);
    return length > 1e-4f ? FootFlat{x / length, z / length} : FootFlat{};
}

float FootDot(const FootFlat& a, const FootFlat& b)
{
    return a.x * b.x + a.z * b.z;
}

// The way the view looks, flat: from the camera to the hero it hangs behind.
FootFlat FootViewWay(const PlayState& s)
{
    return FootFlatWay(s.camera, s.hero);
}

// The view's yaw in degrees.
float FootViewYaw(const PlayState& s)
{
    const FootFlat f = FootViewWay(s);
    return std::atan2(f.x, f.z) * 57.29578f;
}

float FootYawStep(float from, float to)
{
    float d = to - from;
    while (d > 180.0f)
        d -= 360.0f;
    while (d < -180.0f)
        d += 360.0f;
    return d;
}

// Starts the compound and steps out of the truck (g): false with the game's report.
::testing::AssertionResult FootStepOut(PlayedGame& game, const PlayOptions& options)
{
    if (!game.Start(options))
        return ::testing::AssertionFailure() << game.Report();
    if (!game.WaitFrames(30) || !game.Tap("g") || !game.WaitFrames(FOOT_SETTLE_FRAMES))
        return ::testing::AssertionFailure() << game.Report();
    const PlayState out = game.Probe();
    if (!out.hero.known || out.camMode != 6)
        return ::testing::AssertionFailure() << "g did not put the hero out: " << out.line;
    return ::testing::AssertionSuccess();
}

// w, d, s and a held 1.5 s each: he runs ahead of the view, to its right, back towards it
// and to its left (the view's right is the look way turned a quarter clockwise seen from
// above: (z, -x) in this world's left-handed axes). The truck stands on his left, so he
// goes right before he comes back left.
TEST(OnFootKeys, EachMoveKeyRunsTheHeroItsOwnWayFromTheView)
{
    PlayedGame game(BRAKMOR_EXE);
    PlayOptions options;
    options.level = "compound";
    ASSERT_TRUE(FootStepOut(game, options));
    const struct {
        const char* key;
        float ahead, right; // the way he should go, in the view's axes
    } keys[] = {{"w", 1.0f, 0.0f}, {"d", 0.0f, 1.0f}, {"s", -1.0f, 0.0f}, {"a", 0.0f, -1.0f}};
    for (const auto& k : keys) {
        SCOPED_TRACE(k.key);
        const PlayState before = game.Probe();
        ASSERT_TRUE(before.hero.known) << before.line;
        const FootFlat ahead = FootViewWay(before);
        const FootFlat right{ahead.z, -ahead.x};
        const FootFlat want{ahead.x * k.ahead + right.x * k.right, ahead.z * k.ahead + right.z * k.right};
        ASSERT_TRUE(game.Hold(k.key, 38)) << game.Report();
        ASSERT_TRUE(game.WaitFrames(10)) << game.Report();
        const PlayState after = game.Probe();
        ASSERT_TRUE(after.hero.known) << after.line;
        const float dx = after.hero.x - before.hero.x, dz = after.hero.z - before.hero.z;
        const float way = std::sqrt(dx * dx + dz * dz);
        EXPECT_GT(way, 3.0f) << "1.5 s of running moves him:\n" << before.line << "\n" << after.line;
        EXPECT_GT(FootDot(FootFlatWay(before.hero, after.hero), want), 0.9f)
            << "he ran (" << dx << ", " << dz << ") where (" << want.x << ", " << want.z << ") was asked:\n"
            << before.line << "\n" << after.line;
    }
    EXPECT_EQ(game.Terminate(), 0) << game.Report();
    EXPECT_EQ(game.ErrorLines(), "") << game.Report();
}

// The pointer moved left a step at a time, two window widths in all: every step turns the
// view further the same way, the last ones (far past the window's edge) as the first, and
// the frames drawn change with it.
TEST(OnFootKeys, TheMouseTurnsTheViewOnPastTheWindowsEdge)
{
    PlayedGame game(BRAKMOR_EXE);
    PlayOptions options;
    options.level = "compound";
    options.picture = true;
    ASSERT_TRUE(FootStepOut(game, options));
    constexpr int STEP = 40; // pixels; the window is 320 wide
    constexpr int STEPS = 16;
    PlayState last = game.Probe();
    ASSERT_TRUE(last.hero.known) << last.line;
    Picture before;
    float turnedFirst = 0.0f;
    for (int i = 0; i < STEPS; ++i) {
        SCOPED_TRACE(i);
        if (i == STEPS - 1)
            ASSERT_TRUE(game.Capture(before)) << game.Report();
        ASSERT_TRUE(game.MoveBy(-STEP, 0)) << game.Report();
        ASSERT_TRUE(game.WaitFrames(5)) << game.Report();
        const PlayState now = game.Probe();
        ASSERT_TRUE(now.hero.known) << now.line;
        const float turned = FootYawStep(FootViewYaw(last), FootViewYaw(now));
        if (i == 0)
            turnedFirst = turned;
        EXPECT_GT(std::fabs(turned), 5.0f) << "the view turns with the pointer:\n" << last.line << "\n" << now.line;
        EXPECT_GT(turned * turnedFirst, 0.0f) << "the same way as the first step";
        last = now;
    }
    Picture after;
    ASSERT_TRUE(game.Capture(after)) << game.Report();
    PlayedGame::Keep(before, "onfoot_turn_before");
    PlayedGame::Keep(after, "onfoot_turn_after");
    EXPECT_GT(ChangedShare(before, after, WHOLE), 0.1f) << "the last step's turn shows";
    EXPECT_EQ(game.Terminate(), 0) << game.Report();
    EXPECT_EQ(game.ErrorLines(), "") << game.Report();
}

// On foot: F5, F9, then g within reach of the truck: the player drives again, and w takes
// the truck away.
TEST(OnFootKeys, GAfterAQuickLoadOnFootGetsTheHeroBackIntoTheTruck)
{
    PlayedGame game(BRAKMOR_EXE);
    PlayOptions options;
    options.level = "compound";
    ASSERT_TRUE(FootStepOut(game, options));
    size_t mark = game.LogMark();
    ASSERT_TRUE(game.Tap("F5")) << game.Report();
    ASSERT_TRUE(game.WaitForLog("Game saved", mark, FOOT_SAVE_LOAD_FRAMES)) << game.LogSince(mark);
    mark = game.LogMark();
    ASSERT_TRUE(game.Tap("F9")) << game.Report();
    ASSERT_TRUE(game.WaitForLog("Game loaded", mark, FOOT_SAVE_LOAD_FRAMES)) << game.LogSince(mark);
    ASSERT_TRUE(game.WaitFrames(FOOT_SETTLE_FRAMES)) << game.Report();
    const PlayState loaded = game.Probe();
    ASSERT_TRUE(loaded.hero.known) << "the save was made on foot: " << loaded.line;

    mark = game.LogMark();
    ASSERT_TRUE(game.Tap("g")) << game.Report();
    const PlayState in = game.ProbeUntil([](const PlayState& s) { return s.vehicle.known; }, 20);
    ASSERT_TRUE(in.vehicle.known) << "g takes him back in: " << in.line << "\n" << game.LogSince(mark);
    EXPECT_FALSE(in.hero.known) << in.line;
    EXPECT_EQ(in.camMode, 2) << in.line;
    ASSERT_TRUE(game.Hold("w", 50)) << game.Report();
    const PlayState driven = game.Probe();
    EXPECT_GT(Distance(driven.vehicle, in.vehicle), 3.0f) << "w drives the truck:\n" << in.line << "\n" << driven.line;
    EXPECT_EQ(game.Terminate(), 0) << game.Report();
    EXPECT_EQ(game.ErrorLines(), "") << game.Report();
}

// A new player steps out and looks about him for a minute and a half, the pointer swung left
// and right: nothing has reached him by the truck, he is alive and unhurt.
const char* const FOOT_HEALTH_PROBE = R"(
local hero = GetCharacter()
if hero ~= nil then
  ScriptPrint(string.format("hero health: %.1f of %.1f dead=%s", hero:GetHealth(), hero:GetMaxHealth(),
    tostring(hero:GetDeadStatus())))
end
)";

TEST(OnFootKeys, AHeroWhoOnlyLooksAroundByTheTruckKeepsHisLife)
{
    PlayedGame game(BRAKMOR_EXE);
    game.Copy().AddDataFile("health_probe.lua", FOOT_HEALTH_PROBE);
    PlayOptions options;
    options.level = "compound";
    options.commands = "bind f11 \"scriptRunFile health_probe.lua\" 115; ";
    ASSERT_TRUE(FootStepOut(game, options));
    for (int i = 0; i < 45; ++i) {
        // Two seconds a look: a third of a turn one way, then back.
        ASSERT_TRUE(game.MoveBy(i % 2 == 0 ? -100 : 100, 0)) << game.Report();
        ASSERT_TRUE(game.WaitFrames(45)) << game.Report();
    }
    const size_t mark = game.LogMark();
    ASSERT_TRUE(game.Tap("F11")) << game.Report();
    ASSERT_TRUE(game.WaitForLog("hero health:", mark, 20)) << game.LogSince(mark);
    const std::string log = game.LogSince(mark);
    const size_t at = log.find("hero health:");
    float health = 0.0f, most = 0.0f;
    char dead[8] = {};
    ASSERT_EQ(std::sscanf(log.c_str() + at, "hero health: %f of %f dead=%7s", &health, &most, dead), 3) << log;
    EXPECT_STREQ(dead, "false") << log;
    EXPECT_GE(health, most) << "nothing reached him by the truck: " << log;
    EXPECT_EQ(game.Terminate(), 0) << game.Report();
}

} // namespace
} // namespace zel::test
