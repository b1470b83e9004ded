// The player's death on the single-player levels, played by this build's game binary
// headless with a fixed step of game time: the truck destroyed (the combat level's is the
// one that takes damage) or the hero on foot killed by a blast, the box that tells the player so with the ways on it offers, and
// the way taken (what its button runs): the level restarts or the save loads, the player
// drives again with the HUD on screen, the box gone and the keys the game's again.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/GameCopy.h"

namespace {

using zel::test::GameCopy;

// Run by the copy once its level runs: the kill helpers, and a watch on every UI frame
// that reports the box when it opens, takes the way the test names, and reports what the
// player has once he lives again. It gives up after 6000 frames; either way its last line
// is "death: end".
const char* const DEATH_WATCH = R"(
-- The truck: a big blast under it, of a group hostile to it. The hero on foot (blasts
-- pass characters by): a hurting volume where he stands, at 1 health.
function KillTruck()
  local truck = GetPlayer():GetVehicle()
  local table = SystemGetGlobalObject('RelationshipTable')
  local foe = 31
  table:SetRelationship(foe, truck:GetRelationshipGroup(), 2)
  truck:SetHealth(1)
  local blast = SystemGetGlobalObject('EntityContainer'):SpawnEntity('BlastWave_Big', 'test_blast')
  blast:SetRelationshipGroup(foe)
  blast:SetPos(truck:GetPos())
end
function KillHero()
  ToggleOnFoot()
  local hero = GetCharacter()
  hero:SetHealth(1)
  local hurt = SystemGetGlobalObject('EntityContainer'):SpawnEntity('TriggerHurt', 'test_hurt')
  hurt:SetPos(hero:GetPos())
  hurt:CreatePhysics()
end

local function Alive()
  local player = GetPlayer()
  local vehicle = player and player:GetVehicle()
  return vehicle ~= nil and not vehicle:GetDeadStatus()
end

local function Texts(box)
  local texts = {}
  local child = box:GetFirstChild()
  while child ~= nil do
    texts[#texts + 1] = child:GetText(-1, 0)
    child = child:GetNextSibling()
  end
  return table.concat(texts, '|')
end

Watch = { step = 'dying', frames = 0, way = 'map_reload' }
function LoadAfter() Watch.way = 'testLoad' end
local base = UI.Update
function UI:Update(frameTime, gameFrameTime)
  base(self, frameTime, gameFrameTime)
  local w = Watch
  local notice = UI.deathNotice
  local ui = SystemGetGlobalObject('UiManager')
  w.frames = w.frames + 1
  if w.step == 'dying' and notice.box ~= nil then
    local box = ui:GetUiObjByHandle(notice.box)
    ScriptPrint(string.format("death: box '%s' '%s' [%s] shown=%s input=%s", box:GetCaption(), box:GetMsg(),
      Texts(box), tostring(ui:IsWindowOnScreen(notice.box)), tostring(UI:NeedInput())))
    w.step = 'leaving'
    RuleConsole(w.way)
  elseif w.step == 'leaving' and Alive() then
    w.step = 'settling'
    w.frames = 0
  elseif w.step == 'settling' and w.frames >= 20 then
    ScriptPrint(string.format('death: alive again hud=%s box=%s notice=%s input=%s', tostring(ui:IsWindowOnScreen(6)),
      tostring(notice.box), tostring(notice.caption), tostring(UI:NeedInput())))
    ScriptPrint('death: end')
    w.step = 'done'
  elseif w.step ~= 'done' and w.frames > 6000 then
    ScriptPrint('death: gave up at ' .. w.step)
    ScriptPrint('death: end')
    w.step = 'done'
  end
end
)";

std::string DeathWaitFrames(int frames)
{
    std::string text;
    for (; frames > 0; frames -= 100)
        text += "wait " + std::to_string(frames < 100 ? frames : 100) + "; ";
    return text;
}

struct DeathRun {
    const char* name;
    const char* level;
    bool saveFirst;    // a save exists when the player dies
    const char* kill;  // the test script's function that kills the player
    const char* way;   // the test script's function that picks the way, or none: restart
    const char* box;   // the box's report
};

const DeathRun DEATH_RUNS[] = {
    {"CombatTruckRestarts", "levels/combat/combat", false, "KillTruck()", "",
     "death: box 'Destroyed' 'Your truck was destroyed.' [Restart level|Main menu] shown=true input=true"},
    {"CombatHeroRestarts", "levels/combat/combat", false, "KillHero()", "",
     "death: box 'You died' 'The hero has fallen.' [Restart level|Main menu] shown=true input=true"},
    {"TestTrackHeroLoadsTheSave", "levels/testtrack/testtrack", true, "KillHero()", "LoadAfter()",
     "death: box 'You died' 'The hero has fallen.' [Restart level|Load last save|Main menu] shown=true input=true"},
    {"CompoundHeroRestarts", "levels/compound/compound", false, "KillHero()", "",
     "death: box 'You died' 'The hero has fallen.' [Restart level|Main menu] shown=true input=true"},
};

void PrintTo(const DeathRun& run, std::ostream* out)
{
    *out << run.name;
}

class PlayerDeathTest : public ::testing::TestWithParam<DeathRun> {};

TEST_P(PlayerDeathTest, TheBoxTellsThePlayerAndItsWayBringsTheGameBack)
{
    const DeathRun& run = GetParam();
    GameCopy game(BRAKMOR_EXE);
    game.AddDataFile("death_watch.lua", DEATH_WATCH);
    std::string commands = "set r_device null; set timer_fixedstep 1; set timer_fixedvalue 0.02; " + DeathWaitFrames(60);
    if (run.saveFirst)
        commands += "testSave; wait 5; ";
    commands += "scriptRunFile death_watch.lua; ";
    if (*run.way)
        commands += std::string("scriptRun ") + run.way + "; ";
    commands += std::string("scriptRun ") + run.kill;
    ASSERT_TRUE(game.Start({"-skiplogos", "-logFull", "-s", run.level, "-concmd", commands}));

    ASSERT_TRUE(game.WaitForLog("death: end")) << game.Report();
    const std::string log = game.Log();
    EXPECT_NE(log.find(run.box), std::string::npos) << game.Report();
    EXPECT_NE(log.find("death: alive again hud=true box=nil notice=nil input=false"), std::string::npos)
        << game.Report();
    EXPECT_EQ(game.Terminate(), 0) << game.Report();
    EXPECT_EQ(game.ErrorLines(), "") << game.Report();
}

INSTANTIATE_TEST_SUITE_P(SinglePlayerLevels, PlayerDeathTest, ::testing::ValuesIn(DEATH_RUNS),
                         [](const ::testing::TestParamInfo<DeathRun>& info) { return std::string(info.param.name); });

} // namespace
