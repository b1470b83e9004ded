// Boot and shutdown of the game logic: the managers, the system scripts, the ai table,
// materials and definitions, on a data root the tests write and on the shipped data.
#include <memory>

#include "engine/ModelManager.h"
#include "game/entities/ActionEvent.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameEvent.h"
#include "game/entities/GameHooks.h"
#include "game/entities/GameMaterial.h"
#include "game/level/ScenePhysicsEntity.h"
#include "logic/LogicTestUtil.h"
#include "physics/PhysicsWorld.h"
#include "platform/gfx/NullGfx.h"
#include "rendersystem/Device.h"
#include "rendersystem/MaterialManager.h"
#include "script/ScriptServer.h"
#include "support/TestUtil.h"

namespace zel::ai::test {
namespace {

// Every manager the game logic makes, null or not.
void ExpectManagers(bool exist)
{
    // One helper serves both directions by comparing "is there" with the flag. The checks do not
    // stop at the first failure, so a half undone boot shows each manager that is wrong.
    EXPECT_EQ(GameEventManager::Get() != nullptr, exist);
    EXPECT_EQ(EntityDefs::Get() != nullptr, exist);
    EXPECT_EQ(GameMaterialManager::Get() != nullptr, exist);
    EXPECT_EQ(ActionEventManager::Get() != nullptr, exist);
    EXPECT_EQ(EntityContainer::Get() != nullptr, exist);
    // The hook table is always there to be asked; a level state of 0 is what it answers when the
    // game has not installed its hooks.
    EXPECT_EQ(GetGameHooks().GetLevelState() != 0, exist) << "the game's hooks are installed";
}

using GameLogicBoot = LogicTest;

// One GameLogic object goes through a failed Init, a good one, a repeated one and Shutdown, so
// anything the failure left behind would disturb the later steps.
TEST_F(GameLogicBoot, MissingDebugScriptFailsWithEveryManagerGoneAndBootsOnceItIsBack)
{
    WriteBootFiles();
    // The full set is written first and one file taken away, so nothing else can be the cause of
    // the failure.
    Remove("scripts/zeldebug.lua");
    logic = GameLogic::Create();
    ASSERT_NE(logic, nullptr);
    {
        // The inner scope ends this capture before the next one begins, which keeps the expected
        // errors out of the check for a quiet boot.
        LogCapture log;
        EXPECT_FALSE(logic->Init());
        bool found = false;
        // The file name must occur twice in the line, once in the fixed prefix and once in the
        // script server's own text. find gives the first place and rfind the last, and they differ
        // only when there are two or more.
        for (const auto& line : log.Lines())
            found = found || (line.level == LOG_ERROR && line.text.rfind("Failed to load zeldebug.lua: '", 0) == 0 &&
                              line.text.find("zeldebug.lua") != line.text.rfind("zeldebug.lua"));
        EXPECT_TRUE(found) << "the line carries the script server's error text";
    }
    EXPECT_FALSE(logic->IsInitialised());
    EXPECT_EQ(logic->GetState(), GAME_STATE_NONE);
    ExpectManagers(false);

    // Writing the set again brings the missing script back.
    WriteBootFiles();
    LogCapture log(LOG_MASK_PROBLEMS);
    ASSERT_TRUE(logic->Init());
    // The text after << is evaluated only when the check fails, so the first line is not read from
    // an empty list.
    EXPECT_TRUE(log.Lines().empty()) << log.Lines()[0].text;
    EXPECT_EQ(logic->GetState(), GAME_STATE_IDLE);
    ExpectManagers(true);
    EXPECT_TRUE(logic->GetAiTable().IsValid());
    EXPECT_NE(EntityDefs::Get()->FindDef("ScenePhysicsEntity"), nullptr);

    // A second Init creates nothing.
    EntityContainer* container = EntityContainer::Get();
    // The addresses are kept because a second Init that rebuilt the managers would still leave
    // them non-null.
    EntityDefs* defs = EntityDefs::Get();
    EXPECT_TRUE(logic->Init());
    EXPECT_EQ(EntityContainer::Get(), container);
    EXPECT_EQ(EntityDefs::Get(), defs);

    EXPECT_TRUE(logic->Shutdown());
    EXPECT_EQ(logic->GetState(), GAME_STATE_NONE);
    ExpectManagers(false);
}

// Shutdown on an object that never booted must succeed, change no state and print no line at all.
TEST_F(GameLogicBoot, ShutdownWithoutInitChangesNothing)
{
    WriteBootFiles();
    logic = GameLogic::Create();
    ASSERT_NE(logic, nullptr);
    LogCapture log;
    EXPECT_TRUE(logic->Shutdown());
    EXPECT_EQ(logic->GetState(), GAME_STATE_NONE);
    EXPECT_FALSE(logic->IsInitialised());
    ExpectManagers(false);
    EXPECT_TRUE(log.Lines().empty());
}

// Each broken boot file gives its own line, a false Init and no manager left behind.
struct BrokenBoot {
    // Becomes the end of the test's name, so it must be unique and made of letters and digits.
    const char* name;
    // The path under the data root of the one boot file that is replaced, and below it the new
    // content.
    const char* file;
    const char* text;
    // A part of the expected ERROR line. Some end at an opening quote because the script error
    // that follows is not compared.
    const char* line;
};

class GameLogicBrokenBoot : public LogicTest, public ::testing::WithParamInterface<BrokenBoot> {};

TEST_P(GameLogicBrokenBoot, LogsItsLineAndUndoesTheBoot)
{
    const BrokenBoot& c = GetParam();
    WriteBootFiles();
    // This must come after WriteBootFiles, which would otherwise put the good file back.
    Write(c.file, c.text);
    logic = GameLogic::Create();
    ASSERT_NE(logic, nullptr);
    LogCapture log;
    EXPECT_FALSE(logic->Init());
    EXPECT_TRUE(log.Contains(LOG_ERROR, c.line)) << c.name;
    EXPECT_EQ(logic->GetState(), GAME_STATE_NONE);
    ExpectManagers(false);
}

// The ai table is tried as nil and as a number, since a check for nil alone would let 5 through.
// The broken scripts cover both a syntax error and an error raised while running.
INSTANTIATE_TEST_SUITE_P(Files, GameLogicBrokenBoot,
                         ::testing::Values(
                             BrokenBoot{"NoAiTable", "scripts/AI/main.lua", "ai = nil\n",
                                        "Failed to acquire global script table 'ai'"},
                             BrokenBoot{"AiNotATable", "scripts/AI/main.lua", "ai = 5\n",
                                        "Failed to acquire global script table 'ai'"},
                             BrokenBoot{"BrokenSys", "scripts/zelsys.lua", "sys = {\n",
                                        "Failed to load zelsys.lua: '"},
                             BrokenBoot{"BrokenAiMain", "scripts/AI/main.lua", "error('no')\n",
                                        "Failed to load ai/main.lua: '"},
                             BrokenBoot{"BrokenMaterials", "GameData/materials/main.lua", "Materials = {{\n",
                                        "Failed to load game materials (GameData/materials/main.lua)"},
                             BrokenBoot{"BrokenDefinitions", "GameData/def/main.lua", "Def = \n",
                                        "Failed to load EntityDefs (GameData/def/main.lua)"}),
                         [](const ::testing::TestParamInfo<BrokenBoot>& i) { return std::string(i.param.name); });

// The shipped data over a headless renderer, for the models of a level's entities.
class ShippedBoot : public ShippedLogicTest {
protected:
    // The steps build on each other: the graphics system, then the device on it, the shipped
    // patterns, and the model manager last.
    void SetUp() override
    {
        ShippedLogicTest::SetUp();
        ASSERT_TRUE(rend::InitWith(std::make_unique<gfx::NullGfxSystem>()));
        ASSERT_TRUE(rend::CreateDevice(gfx::WindowHandle{}, 320, 240, false));
        zel::test::LoadShippedPatterns();
        ModelManager::Create();
    }
    // Undoes SetUp in reverse. The logic is looked up again because a test may have destroyed it
    // already, as the first one below does.
    void TearDown() override
    {
        // The game logic goes before the renderer, as in the application: it holds textures.
        if (GameLogic* l = GameLogic::Get()) {
            l->ResetLevel();
            l->Shutdown();
        }
        ModelManager::Destroy();
        rend::Shutdown();
        ShippedLogicTest::TearDown();
    }
};

TEST_F(ShippedBoot, BootsWithoutAnErrorAndShutdownLeavesEveryGlobalNull)
{
    // The capture also takes warnings, but the loops below fail on errors alone, so shipped data
    // may warn.
    LogCapture log(LOG_MASK_PROBLEMS);
    ASSERT_NE(Boot(), nullptr);
    ASSERT_TRUE(logic->IsInitialised());
    for (const auto& line : log.Lines())
        EXPECT_NE(line.level, LOG_ERROR) << line.text;
    EXPECT_EQ(Eval("type(sys.tostring)"), "function");
    EXPECT_EQ(Eval("type(sys.new)"), "function");
    EXPECT_EQ(Eval("type(network)"), "table");
    EXPECT_EQ(Eval("type(ai)"), "table");
    // The main menu's level loads cleanly, with its physics scene.
    ASSERT_TRUE(logic->ResetLevel());
    // The path has backslashes and a trailing one, and the load must cope with that form.
    EXPECT_TRUE(logic->LoadMap("levels\\mainmenu\\mainmenu\\", false, false, false, false));
    EXPECT_TRUE(logic->ResetPhysics());
    logic->StartLevel();
    // One frame of 20 ms runs so that errors from the first update are caught too; the loop after
    // it reads the whole log since the boot.
    logic->Update(0.02f);
    for (const auto& line : log.Lines())
        EXPECT_NE(line.level, LOG_ERROR) << line.text;
    ASSERT_NE(ScenePhysicsEntity::Get(), nullptr);
    ASSERT_NE(PhysicsWorld::GetScene(), nullptr);

    // Shutdown comes first, then the script tables, then the object itself. The fixture's pointer
    // is cleared because it would dangle after Destroy.
    logic->Shutdown();
    logic->ReleaseScriptTables();
    GameLogic::Destroy();
    logic = nullptr;
    EXPECT_EQ(GameLogic::Get(), nullptr);
    ExpectManagers(false);
    EXPECT_EQ(ScenePhysicsEntity::Get(), nullptr);
    EXPECT_EQ(PhysicsWorld::GetScene(), nullptr);
}

// Every shipped material answers every kind of hit the shipped game can deal it (each
// weapon's impact_type, the blades' "sword", the disrupter's "plasma", a vehicle's
// "vehicle_hit"): a missing one is an ERROR each time a shot lands there.
TEST_F(ShippedBoot, EveryMaterialHasAnEffectForEveryKindOfHit)
{
    ASSERT_NE(Boot(), nullptr);
    // gather walks Def through all nested tables and collects each impact_type string; seen stops
    // it from looping on tables that refer to each other. Each material is then tested against
    // each kind, so a material Wood without a sword table would give "Wood.sword". The list is
    // sorted because pairs has no fixed order.
    ASSERT_TRUE(RunScript("local kinds = { sword = true, plasma = true, vehicle_hit = true }\n"
                          "local seen = {}\n"
                          "local function gather(t)\n"
                          "  if seen[t] then return end\n"
                          "  seen[t] = true\n"
                          "  for k, v in pairs(t) do\n"
                          "    if k == 'impact_type' and type(v) == 'string' then kinds[v] = true end\n"
                          "    if type(v) == 'table' then gather(v) end\n"
                          "  end\n"
                          "end\n"
                          "gather(Def)\n"
                          "local missing = {}\n"
                          "for name, m in pairs(Materials) do\n"
                          "  for kind in pairs(kinds) do\n"
                          "    if type(m[kind]) ~= 'table' then missing[#missing + 1] = name .. '.' .. kind end\n"
                          "  end\n"
                          "end\n"
                          "table.sort(missing)\n"
                          "__kinds = 0 for _ in pairs(kinds) do __kinds = __kinds + 1 end\n"
                          "__missing = table.concat(missing, ' ')"));
    // bullet, common_bullet and explosion from the weapons, and the three above.
    EXPECT_GE(std::stoi(Eval("__kinds")), 6);
    // The whole list is compared with an empty string, so a failure prints every missing pair at
    // once.
    EXPECT_EQ(Eval("__missing"), "");
}

} // namespace
} // namespace zel::ai::test
