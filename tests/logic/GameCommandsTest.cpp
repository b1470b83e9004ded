// The game's console commands in-process, on a booted game logic with a small level.
#include <string>

#include "game/entities/BaseEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/ScreenEffects.h"
#include "game/logic/Player.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/Log.h"
#include "logic/LogicTestUtil.h"
#include "script/GlobalScriptNatives.h"

namespace zel::ai::test {
namespace {

constexpr const char* GAME_CMD_DEFS = "Def = { ScenePhysicsEntity = { class = \"ScenePhysicsEntity\" },\n"
                                      "  Player = { class = \"Player\" },\n"
                                      "  Thing = { class = \"BaseEntity\" } }\n";

// The console and error text a line printed, lines joined by '|'.
std::string GameCmdRun(const char* line)
{
    LogCapture log(LOG_MASK_ALL);
    ConCmdSystem::ExecuteLine(line);
    std::string out;
    for (const LogCapture::Line& l : log.Lines()) {
        if (l.level != LOG_CONSOLE && l.level != LOG_ERROR)
            continue;
        std::string text = l.text;
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        out += (out.empty() ? "" : "|") + text;
    }
    return out;
}

bool GameCmdCamera(Vec3& out)
{
    out = Vec3(5, 6, 7);
    return true;
}

class GameCommands : public LogicTest {
protected:
    void SetUp() override
    {
        LogicTest::SetUp();
        WriteBootFiles();
        Write("GameData/def/main.lua", GAME_CMD_DEFS);
        ASSERT_NE(Boot(), nullptr);
        const std::string level = WriteLevel("cmds", "Mission = {}\n", "<Scene><EntityContainer/></Scene>");
        ASSERT_TRUE(logic->LoadMap(level.c_str(), false, false, false, false));
        EntityContainer* c = EntityContainer::Get();
        truck = c->SpawnEntity("Thing", "truck");
        trailer = c->SpawnEntity("Thing", "trailer");
        c->SpawnEntity("Thing", "Tree");
        c->SpawnEntity("Thing", nullptr);
        ASSERT_TRUE(truck && trailer);
    }
    BaseEntity* truck = nullptr;
    BaseEntity* trailer = nullptr;
};

TEST_F(GameCommands, ArgumentErrorsAndUsages)
{
    const std::pair<const char*, const char*> cases[] = {
        {"e_setProperty truck health", "Bad args"},
        {"e_setProperty nobody health 5", "Bad entity name"},
        {"e_event truck", "Bad args"},
        {"e_event nobody Hide", "Bad entity name"},
        {"e_event !player Hide", "Bad entity name"}, // no local vehicle
        {"e_spawn", "Bad args"},
        {"e_spawn x", "Bad EntityDef: 'x'"},
        {"e_listByClass", "Bad args"},
        {"e_listByClass NoSuchClass", "Bad class"},
        {"testSave", "Game saved to 'test.sav' ok"},
        {"give all", ""},
        {"undying 1 2", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GameCmdRun(c.first), c.second) << c.first;
}

TEST_F(GameCommands, ListsMatchCaseSensitively)
{
    const std::string out = GameCmdRun("e_list tr*");
    EXPECT_NE(out.find(" truck"), std::string::npos) << out;
    EXPECT_NE(out.find(" trailer"), std::string::npos) << out;
    EXPECT_EQ(out.find("Tree"), std::string::npos) << out;
    EXPECT_EQ(out.find("<noname>"), std::string::npos) << out;
    EXPECT_NE(out.find("...2 entities total"), std::string::npos) << out;
    EXPECT_NE(GameCmdRun("e_list <no*").find("...1 entities total"), std::string::npos);
    const std::string byClass = GameCmdRun("e_listByClassExact BaseEntity t*");
    EXPECT_NE(byClass.find("...2 entities"), std::string::npos) << byClass;
}

TEST_F(GameCommands, SpawnEventsPropertiesFadesAndGod)
{
    GlobalNativeServices services = GetGlobalNativeServices();
    const GlobalNativeServices saved = services;
    services.getActiveCameraPos = &GameCmdCamera;
    SetGlobalNativeServices(services);
    EXPECT_EQ(GameCmdRun("e_spawn Thing spare"), "");
    BaseEntity* spare = EntityContainer::Get()->FindEntityByName("spare");
    SetGlobalNativeServices(saved);
    ASSERT_NE(spare, nullptr);
    EXPECT_EQ(spare->GetPosition(), Vec3(5, 6, 7)) << "spawned at the camera";

    EXPECT_EQ(GameCmdRun("e_event truck Hide"), "");
    EXPECT_TRUE(truck->HasFlags(ENTITY_HIDDEN)) << "delivered at once";

    ScreenEffects* fx = ScreenEffects::Get();
    ASSERT_NE(fx, nullptr);
    EXPECT_EQ(GameCmdRun("cl_fadeout 0"), "");
    EXPECT_FLOAT_EQ(fx->GetFadeColor().a, 1.0f);
    EXPECT_EQ(GameCmdRun("cl_fadein 0"), "");
    EXPECT_FLOAT_EQ(fx->GetFadeColor().a, 0.0f);

    EXPECT_EQ(GameCmdRun("god"), "") << "no local player: nothing";
    Player* player = logic->CreatePlayer(0, nullptr);
    ASSERT_NE(player, nullptr);
    logic->SetLocalSlot(0);
    EXPECT_EQ(GameCmdRun("god"), "godmode ON");
    EXPECT_TRUE(player->m_godMode);
    EXPECT_EQ(GameCmdRun("god"), "godmode OFF");
}

} // namespace
} // namespace zel::ai::test
