// Stepping out of the truck beside a wall, played by this build's game binary headless
// with a fixed step of game time on the test track: the truck stands with its driver's
// door against the low wall of the first straight (1 m high, 0.5 m thick, along x at
// z = -64), where the door's place lies inside the wall. `g` (ToggleOnFoot, its binding's
// script) puts the hero on free ground, `g` again takes him back in, and out again he
// walks away.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "support/GameCopy.h"

namespace {

using zel::test::GameCopy;

const char* const STEP_OUT = R"(
function ToWall()
  GetPlayer():GetVehicle():SetPosDir(Vec3(60, 1, -66.6), Vec3(-1, 0, 0))
end
-- Up in the air over the pad, as after the ramp: no ground in reach round it.
function ToAir()
  GetPlayer():GetVehicle():SetPosDir(Vec3(0, 30, 0), Vec3(0, 0, -1))
end
function Told()
  ScriptPrint('stepout: told ' .. tostring(UI.InfoText.w:GetText(-1, 0)))
end
local TAGS = { 'out', 'in', 'again', 'walked', 'aloft' }
function Report(n)
  local tag = TAGS[n]
  local hero = GetCharacter()
  -- A hero who is not shown stands nowhere.
  local at = (hero ~= nil and not hero:IsHidden()) and hero:GetPos() or Vec3(0, -100, 0)
  ScriptPrint(string.format('stepout: %s in=%s cam=%d at %.2f %.2f %.2f', tag, tostring(GetPlayer():GetVehicle() ~= nil),
    GetCvarValue('ed_camMode'), at.x, at.y, at.z))
end
)";

struct Report {
    bool found = false;
    std::string in;
    int cam = -1;
    float x = 0.0f, y = 0.0f, z = 0.0f;
};

Report Find(const std::string& log, const std::string& tag)
{
    Report r;
    const size_t at = log.find("stepout: " + tag + " in=");
    if (at == std::string::npos)
        return r;
    char in[8] = {};
    r.found = std::sscanf(log.c_str() + at + 9 + tag.size(), " in=%7s cam=%d at %f %f %f", in, &r.cam, &r.x, &r.y, &r.z) == 5;
    r.in = in;
    return r;
}

TEST(StepOut, BesideAWallTheHeroGetsOutOnFreeGroundWalksAndGetsBackIn)
{
    GameCopy game(BRAKMOR_EXE);
    game.AddDataFile("step_out.lua", STEP_OUT);
    ASSERT_TRUE(game.Start({"-skiplogos", "-logFull", "-s", "levels/testtrack/testtrack", "-concmd",
                            "set r_device null; set timer_fixedstep 1; set timer_fixedvalue 0.02; wait 60; "
                            "scriptRunFile step_out.lua; scriptRun ToWall(); wait 100; "
                            "scriptRun ToggleOnFoot(); wait 10; scriptRun Report(1); "
                            "scriptRun ToggleOnFoot(); wait 10; scriptRun Report(2); "
                            "scriptRun ToggleOnFoot(); wait 10; scriptRun Report(3); "
                            "+char_move_fwd; wait 50; -char_move_fwd; wait 5; scriptRun Report(4); "
                            "echo stepout: done"}));
    ASSERT_TRUE(game.WaitForLog("stepout: done")) << game.Report();
    const std::string log = game.Log();

    const Report out = Find(log, "out");
    ASSERT_TRUE(out.found) << game.Report();
    EXPECT_EQ(out.in, "false");
    EXPECT_EQ(out.cam, 6) << "the character camera follows him";
    EXPECT_NEAR(out.y, 0.0f, 0.15f) << "on the ground, not held up inside the wall";
    EXPECT_TRUE(out.z < -64.25f - 0.55f || out.z > -63.75f + 0.55f) << "clear of the wall: " << out.z;

    const Report in = Find(log, "in");
    ASSERT_TRUE(in.found) << game.Report();
    EXPECT_EQ(in.in, "true") << "g takes him back in";
    EXPECT_EQ(in.cam, 2);

    const Report again = Find(log, "again");
    const Report walked = Find(log, "walked");
    ASSERT_TRUE(again.found && walked.found) << game.Report();
    EXPECT_EQ(walked.in, "false");
    const float dx = walked.x - again.x, dz = walked.z - again.z;
    EXPECT_GT(dx * dx + dz * dz, 2.0f * 2.0f) << "he walks: 1 s of running moves him more than 2 m";
    EXPECT_EQ(game.Terminate(), 0) << game.Report();
    EXPECT_EQ(game.ErrorLines(), "") << game.Report();
}

// Where no place round the truck has ground within reach (up in the air), g leaves the
// player in the truck and says why.
TEST(StepOut, WithNoRoomAnywhereThePlayerStaysInAndIsTold)
{
    GameCopy game(BRAKMOR_EXE);
    game.AddDataFile("step_out.lua", STEP_OUT);
    ASSERT_TRUE(game.Start({"-skiplogos", "-logFull", "-s", "levels/testtrack/testtrack", "-concmd",
                            "set r_device null; set timer_fixedstep 1; set timer_fixedvalue 0.02; wait 60; "
                            "scriptRunFile step_out.lua; scriptRun ToAir(); scriptRun ToggleOnFoot(); "
                            "scriptRun Report(5); scriptRun Told(); echo stepout: done"}));
    ASSERT_TRUE(game.WaitForLog("stepout: done")) << game.Report();
    const Report aloft = Find(game.Log(), "aloft");
    ASSERT_TRUE(aloft.found) << game.Report();
    EXPECT_EQ(aloft.in, "true");
    EXPECT_EQ(aloft.cam, 2);
    EXPECT_EQ(aloft.y, -100.0f) << "no hero shown";
    EXPECT_NE(game.Log().find("stepout: told No room to get out here"), std::string::npos) << game.Report();
    EXPECT_EQ(game.Terminate(), 0) << game.Report();
    EXPECT_EQ(game.ErrorLines(), "") << game.Report();
}

} // namespace
