// A save that could not be loaded back never replaces the one the player has: "testSave"
// before a level runs (the logos, a level that did not load) tells the player why and
// leaves the file as it was, and a world whose entity records a load would refuse is not
// written either. A level of the game saves as before.
#include <filesystem>
#include <string>

#include "app/ConsoleLines.h"
#include "game/entities/BaseEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "kernel/Log.h"
#include "kernel/SystemPaths.h"
#include "logic/LogicTestUtil.h"

namespace zel::ai::test {
namespace {

constexpr const char* SAVE_REFUSAL_DEFS = "Def = { ScenePhysicsEntity = { class = \"ScenePhysicsEntity\" },\n"
                                          "  Player = { class = \"Player\" },\n"
                                          "  Thing = { class = \"BaseEntity\" } }\n";

// What stands in the player's save before each step: not a save this code could write, so
// any write over it shows.
const std::string KEPT_SAVE = "the player's own save, kept";

class SaveRefusal : public LogicTest {
protected:
    void SetUp() override
    {
        LogicTest::SetUp();
        WriteBootFiles();
        Write("GameData/def/main.lua", SAVE_REFUSAL_DEFS);
        ASSERT_NE(Boot(), nullptr);
        std::filesystem::create_directories(std::filesystem::path(SavePath()).parent_path());
        zel::test::WriteFile(SavePath(), KEPT_SAVE);
    }

    static std::string SavePath()
    {
        return std::string(GetSystemPaths().userFolder.CStr()) + "/Saves/test.sav";
    }

    // "testSave" as the player's key runs it: its console and ERROR lines, joined by '|'.
    static std::string TestSave() { return zel::test::RunConsoleLine("testSave"); }
};

// No level has run yet (the logos, "-concmd testSave"), or the level that ran is not one of
// the game's (its folder has no scene): the player is told, and his save is not touched.
TEST_F(SaveRefusal, NoLevelOfTheGameRunningKeepsThePlayersSave)
{
    EXPECT_FALSE(logic->HasLevelToSave());
    EXPECT_EQ(TestSave(), "No game to save: no level is being played.");
    EXPECT_TRUE(zel::test::ReadFile(SavePath()) == KEPT_SAVE) << "the save was replaced";
    {
        LogCapture log;
        EXPECT_FALSE(logic->SaveGame());
        EXPECT_TRUE(log.Contains(LOG_WARNING, "no level of the game is running")) << "the call itself refuses";
    }
    EXPECT_TRUE(zel::test::ReadFile(SavePath()) == KEPT_SAVE) << "the save was replaced";

    const std::string level = WriteLevel("sceneless", "Mission = {}\n", "");
    logic->LoadMap(level.c_str(), false, false, false, false);
    EXPECT_FALSE(logic->HasLevelToSave());
    EXPECT_EQ(TestSave(), "No game to save: no level is being played.");
    EXPECT_TRUE(zel::test::ReadFile(SavePath()) == KEPT_SAVE) << "the save was replaced";
}

// A world a load would refuse (here an entity whose definition makes a class it is not) is
// not written: the save fails and the player's stays. Once the world is sound again
// the save is written and reads back.
TEST_F(SaveRefusal, AWorldThatWouldNotLoadBackIsNotWritten)
{
    const std::string level =
        WriteLevel("saved", "Mission = {}\n", "<Scene><EntityContainer/></Scene>");
    ASSERT_TRUE(logic->LoadMap(level.c_str(), false, false, false, false));
    logic->StartLevel();
    ASSERT_TRUE(logic->HasLevelToSave());
    BaseEntity* odd = EntityContainer::Get()->SpawnEntity("Player", "odd");
    ASSERT_NE(odd, nullptr);
    const EntityDef* own = odd->GetDef();
    const EntityDef* thing = EntityDefs::Get()->FindDef("Thing");
    ASSERT_NE(thing, nullptr);
    odd->SetDef(thing); // a plain entity's definition on a player: a load cannot make it
    const std::string refused = TestSave();
    EXPECT_NE(refused.find("^1Failed to save game to 'test.sav'"), std::string::npos) << refused;
    EXPECT_TRUE(zel::test::ReadFile(SavePath()) == KEPT_SAVE) << "the save was replaced";
    EXPECT_FALSE(std::filesystem::exists(SavePath() + ".tmp"));

    odd->SetDef(own);
    EXPECT_EQ(TestSave(), "Game saved to 'test.sav' ok");
    EXPECT_TRUE(zel::test::ReadFile(SavePath()) != KEPT_SAVE);
    FixedString<260> saved;
    ASSERT_TRUE(GameLogic::ReadSaveLevelPath(SavePath().c_str(), saved, FILE_ACCESS_TRUSTED));
    EXPECT_TRUE(GameLogic::IsSavedLevel(saved.CStr())) << saved.CStr();
    EXPECT_TRUE(GameLogic::CheckSaveHeaders(SavePath().c_str(), FILE_ACCESS_TRUSTED));
}

} // namespace
} // namespace zel::ai::test
