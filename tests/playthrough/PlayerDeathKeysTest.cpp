// The player's death under a player's hands: the game on an X server of the test's own,
// keys and clicks through XTest (support/PlayedGame.h), what is on the screen read by the
// probe key. The death itself is the test's (a key bound to a script that destroys the
// truck or kills the hero, as the enemies would); the box that follows, and the way on
// from it, are the player's: Return on the focused "Restart level", or a click on it.
// Nothing is drawn (the null render device).
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "support/PlayedGame.h"

namespace zel::test {
namespace {

// F11 runs it: the truck the player drives goes up in a big blast of a group hostile to
// it; on foot, the hero (whom blasts pass by) stands in a hurting volume at 1 health.
// F10 logs the middle of the box's "Restart level" button on the 1024x768 screen.
const char* const DEATH_KEYS = R"(
local entities = SystemGetGlobalObject('EntityContainer')
local truck = GetPlayer():GetVehicle()
if truck ~= nil then
  local foe = 31
  SystemGetGlobalObject('RelationshipTable'):SetRelationship(foe, truck:GetRelationshipGroup(), 2)
  truck:SetHealth(1)
  local blast = entities:SpawnEntity('BlastWave_Big', 'test_blast')
  blast:SetRelationshipGroup(foe)
  blast:SetPos(truck:GetPos())
else
  local hero = GetCharacter()
  hero:SetHealth(1)
  local hurt = entities:SpawnEntity('TriggerHurt', 'test_hurt')
  hurt:SetPos(hero:GetPos())
  hurt:CreatePhysics()
end
)";
const char* const WHERE_RESTART = R"(
local manager = SystemGetGlobalObject('UiManager')
local box = UI.deathNotice and UI.deathNotice.box and manager:GetUiObjByHandle(UI.deathNotice.box)
local button = box and box:GetChildByName('MsgBtn_1')
if button ~= nil then
  local x, y = button:XToScreen(button:GetWidth() / 2), button:YToScreen(button:GetHeight() / 2)
  ScriptPrint(string.format('death: restart at %d %d', math.floor(x), math.floor(y)))
else
  ScriptPrint('death: restart at none')
end
)";

// The death key and the button finder, bound in every playing mode and the menus'.
PlayOptions DeathOptions(const char* level, PlayedGame& game)
{
    game.Copy().AddDataFile("death_keys.lua", DEATH_KEYS);
    game.Copy().AddDataFile("death_where.lua", WHERE_RESTART);
    PlayOptions options;
    options.level = level;
    options.commands = "bind f11 \"scriptRunFile death_keys.lua\" 115; bind f10 \"scriptRunFile death_where.lua\" 115; ";
    return options;
}

// The player drives again: the truck under him, the chase camera, the HUD on the screen,
// no box, and w drives it.
void ExpectDrivingAgain(PlayedGame& game)
{
    ASSERT_TRUE(game.WaitFrames(10)) << game.Report();
    const PlayState back = game.Probe();
    ASSERT_TRUE(back.valid) << game.Report();
    EXPECT_TRUE(back.vehicle.known) << back.line;
    EXPECT_EQ(back.camMode, 2) << back.line;
    EXPECT_TRUE(back.Shows("VehicleHud")) << "the driving HUD is back: " << back.line;
    // Long enough that the truck is well under way from a standstill, wherever in its
    // settling after the restart the key comes.
    ASSERT_TRUE(game.Hold("w", 120)) << game.Report();
    const PlayState driven = game.Probe();
    EXPECT_GT(Distance(driven.vehicle, back.vehicle), 2.0f) << back.line << "\n" << driven.line;
}

// On the combat level the truck is destroyed: 2 s later the box is on the screen with the
// keyboard on "Restart level"; Return restarts the level.
TEST(PlayerDeathKeys, TheTruckDestroyedOnCombatTheBoxShowsAndReturnRestarts)
{
    PlayedGame game(BRAKMOR_EXE);
    ASSERT_TRUE(game.Start(DeathOptions("combat", game))) << game.Report();
    ASSERT_TRUE(game.WaitFrames(30)) << game.Report();
    const PlayState alive = game.Probe();
    ASSERT_TRUE(alive.valid) << game.Report();
    ASSERT_TRUE(alive.vehicle.known) << alive.line;
    EXPECT_TRUE(alive.Shows("VehicleHud")) << alive.line;

    size_t mark = game.LogMark();
    ASSERT_TRUE(game.Tap("F11")) << game.Report();
    ASSERT_TRUE(game.WaitForLog("DeathNotice: Your truck was destroyed.", mark, 200)) << game.LogSince(mark);
    // The player sees the box before he answers it: it has been drawn and holds the keys.
    ASSERT_TRUE(game.WaitFrames(10)) << game.Report();
    mark = game.LogMark();
    ASSERT_TRUE(game.Tap("Return")) << game.Report();
    ASSERT_TRUE(game.WaitForLog("Reloaded map ok", mark, 300)) << game.LogSince(mark);
    ExpectDrivingAgain(game);
    EXPECT_EQ(game.Terminate(), 0) << game.Report();
    EXPECT_EQ(game.ErrorLines(), "") << game.Report();
}

// On the compound the hero gets out (g) and is killed: the box says so, and a click on
// "Restart level" puts the player back in the truck at the gate.
TEST(PlayerDeathKeys, TheHeroKilledOnFootTheBoxShowsAndAClickRestarts)
{
    PlayedGame game(BRAKMOR_EXE);
    ASSERT_TRUE(game.Start(DeathOptions("compound", game))) << game.Report();
    ASSERT_TRUE(game.WaitFrames(30)) << game.Report();
    ASSERT_TRUE(game.Tap("g")) << game.Report();
    const PlayState out = game.Probe();
    ASSERT_TRUE(out.hero.known) << out.line;

    size_t mark = game.LogMark();
    ASSERT_TRUE(game.Tap("F11")) << game.Report();
    ASSERT_TRUE(game.WaitForLog("DeathNotice: The hero has fallen.", mark, 200)) << game.LogSince(mark);
    mark = game.LogMark();
    ASSERT_TRUE(game.Tap("F10")) << game.Report();
    ASSERT_TRUE(game.WaitForLog("death: restart at ", mark, 30)) << game.LogSince(mark);
    const std::string& log = game.Log();
    int x = -1, y = -1;
    ASSERT_EQ(std::sscanf(log.c_str() + log.find("death: restart at ", mark), "death: restart at %d %d", &x, &y), 2)
        << game.LogSince(mark);
    ASSERT_TRUE(game.MoveTo(x, y)) << game.Report();
    mark = game.LogMark();
    ASSERT_TRUE(game.Click(1)) << game.Report();
    ASSERT_TRUE(game.WaitForLog("Reloaded map ok", mark, 300)) << game.LogSince(mark);
    ExpectDrivingAgain(game);
    EXPECT_EQ(game.Terminate(), 0) << game.Report();
    EXPECT_EQ(game.ErrorLines(), "") << game.Report();
}

} // namespace
} // namespace zel::test
