// The compound's hero on foot at full speed and at a few frames a second, played by this
// build's game binary headless with a fixed step of game time: 0.04 s a frame, and the long
// frames of a software renderer on a loaded machine (0.1 to 0.33 s). Out of the truck he
// stands by it for half a minute, unhurt behind the start's wall; then `s` held for 10 s
// and `a` for 16 s of game time (the keys the issue played) take him round the wall and up
// the road into the yard's north-east the same way at every step, and there the yard's
// monsters attack him within 45 s.
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "support/GameCopy.h"

namespace {

using zel::test::GameCopy;

const char* const YARD_PROBE = R"(
local TAGS = { 'out', 'waited', 'back', 'left', 'fought' }
function YardReport(n)
  local hero = GetCharacter()
  local p = hero:GetPos()
  ScriptPrint(string.format('yard: %s hp=%.1f at %.2f %.2f %.2f', TAGS[n], hero:GetHealth(), p.x, p.y, p.z))
end
-- Each 5 s in the yard: one line once he has been hurt.
function YardHurt()
  local hero = GetCharacter()
  if hero:GetHealth() < 100 then
    ScriptPrint(string.format('yard: hurt hp=%.1f', hero:GetHealth()))
  end
end
)";

struct YardReport {
    bool found = false;
    float hp = 0.0f, x = 0.0f, y = 0.0f, z = 0.0f;
};

YardReport FindReport(const std::string& log, const std::string& tag)
{
    YardReport r;
    const std::string key = "yard: " + tag + " hp=";
    const size_t at = log.find(key);
    if (at == std::string::npos)
        return r;
    r.found = std::sscanf(log.c_str() + at + key.size(), "%f at %f %f %f", &r.hp, &r.x, &r.y, &r.z) == 4;
    return r;
}

// The frames that make the game time at the step, waited in the console's turns of at most
// 100 frames.
std::string Wait(float seconds, float step)
{
    std::string text;
    for (int frames = int(std::lround(seconds / step)); frames > 0; frames -= 100)
        text += "wait " + std::to_string(frames < 100 ? frames : 100) + "; ";
    return text;
}

struct YardStep {
    const char* name;
    float step; // game seconds a frame
};

std::ostream& operator<<(std::ostream& out, const YardStep& s)
{
    return out << s.name;
}

const YardStep YARD_STEPS[] = {
    {"FullSpeed", 0.04f}, {"TenFramesASecond", 0.1f}, {"FiveFramesASecond", 0.2f}, {"ThreeFramesASecond", 0.33f}};

// Where `s` held for 10 s of game time takes him from the truck's side at full speed: up the
// west road to the yard's north edge (z = -28 + 49.6).
constexpr float BACK_Z = 21.6f;
// One frame of his run (5 m/s) at 3 frames a second and the 10 s rounded to whole frames.
constexpr float BACK_SLACK = 2.5f;

class YardFightTest : public ::testing::TestWithParam<YardStep> {};

TEST_P(YardFightTest, LeftAloneAtTheStartTheWalkReachesTheYardAndItsMonstersAttack)
{
    const float step = GetParam().step;
    GameCopy game(BRAKMOR_EXE);
    game.AddDataFile("yard_probe.lua", YARD_PROBE);
    std::string commands = "set r_device null; set timer_fixedstep 1; set timer_fixedvalue " + std::to_string(step) +
                           "; " + Wait(2.0f, step) + "scriptRunFile yard_probe.lua; scriptRun ToggleOnFoot(); " +
                           Wait(1.0f, step) + "scriptRun YardReport(1); " + Wait(30.0f, step) +
                           "scriptRun YardReport(2); " + "+char_move_back; " + Wait(10.0f, step) +
                           "-char_move_back; " + Wait(1.0f, step) + "scriptRun YardReport(3); +char_move_left; " +
                           Wait(16.0f, step) + "-char_move_left; " + Wait(1.0f, step) + "scriptRun YardReport(4); ";
    for (int i = 0; i < 9; ++i)
        commands += Wait(5.0f, step) + "scriptRun YardHurt(); ";
    commands += "scriptRun YardReport(5); echo yard: done";
    ASSERT_TRUE(game.Start({"-skiplogos", "-logFull", "-s", "levels/compound/compound", "-concmd", commands}));
    ASSERT_TRUE(game.WaitForLog("yard: done")) << game.Report();
    const std::string log = game.Log();

    const YardReport out = FindReport(log, "out");
    const YardReport waited = FindReport(log, "waited");
    const YardReport back = FindReport(log, "back");
    const YardReport left = FindReport(log, "left");
    ASSERT_TRUE(out.found && waited.found && back.found && left.found) << game.Report();
    EXPECT_EQ(waited.hp, 100.0f) << "behind the start's wall no monster reaches him";
    EXPECT_NEAR(back.x, out.x, 0.5f) << "s runs him straight up the road";
    EXPECT_NEAR(back.z, BACK_Z, BACK_SLACK) << "10 s of s cover the same ground at any frame rate";
    EXPECT_GT(left.x, 15.0f) << "a runs him east along the yard's north edge";
    EXPECT_GT(left.z, 15.0f);
    EXPECT_NE(log.find("yard: hurt"), std::string::npos) << "within 45 s in the yard a monster attacks him\n"
                                                          << game.Report();
    EXPECT_EQ(game.Terminate(), 0) << game.Report();
}

INSTANTIATE_TEST_SUITE_P(FrameRates, YardFightTest, ::testing::ValuesIn(YARD_STEPS),
                         [](const ::testing::TestParamInfo<YardStep>& info) { return std::string(info.param.name); });

} // namespace
