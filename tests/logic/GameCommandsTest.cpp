// The game's console commands in-process, on a booted game logic with a small level.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "game/entities/BaseEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/ScreenEffects.h"
#include "game/logic/GameCommands.h"
#include "game/logic/Player.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsWorld.h"
#include "kernel/CVar.h"
#include "kernel/ClassRegistry.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/Log.h"
#include "logic/LogicTestUtil.h"
#include "script/GlobalScriptNatives.h"

namespace zel::ai::test {
namespace {

// Runs console lines against a booted game logic and checks the text they print and the state they
// leave. GameCmdRun captures the log around one line and returns what it printed; the fixture has
// already booted, loaded an empty level and spawned a few named entities. A derived fixture adds a
// physics scene and one box with an actor, for the commands that rewrite the level's XML or wake
// bodies. Tests that need a camera swap the global service table and put the saved copy back.
constexpr const char* GAME_CMD_DEFS = "Def = { ScenePhysicsEntity = { class = \"ScenePhysicsEntity\" },\n"
                                      "  Player = { class = \"Player\" },\n"
                                      "  Thing = { class = \"BaseEntity\" },\n"
                                      "  Box = { class = \"BaseEntity\", physics = { solid_type = 3 } } }\n";

// The console and error text a line printed, lines joined by '|'.
std::string GameCmdRun(const char* line, ConCmdSource source = CONCMD_SOURCE_DATA, bool warnings = false)
{
    // The capture must be alive before the line runs, and it takes all levels because the filter
    // below decides what counts.
    LogCapture log(LOG_MASK_ALL);
    ConCmdSystem::ExecuteLine(line, source);
    std::string out;
    for (const LogCapture::Line& l : log.Lines()) {
        // Warnings are dropped unless asked for, so tests that compare the whole string are not
        // upset by them.
        if (l.level != LOG_CONSOLE && l.level != LOG_ERROR && (!warnings || l.level != LOG_WARNING))
            continue;
        std::string text = l.text;
        // Trailing newlines go before the join, so the lines "a\n" and "b\n" give "a|b".
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        out += (out.empty() ? "" : "|") + text;
    }
    return out;
}

// A fixed camera for the service table; the three coordinates differ, so a swapped axis would show
// in the position checks.
bool GameCmdCamera(Vec3& out)
{
    out = Vec3(5, 6, 7);
    return true;
}

// Each test starts from a new boot with the level "cmds" and four entities of class BaseEntity;
// the counts in the list and size tests rest on that number.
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
        // The names serve the pattern tests: truck and trailer match tr*, Tree differs by its
        // capital, and the fourth has no name at all.
        truck = c->SpawnEntity("Thing", "truck");
        trailer = c->SpawnEntity("Thing", "trailer");
        c->SpawnEntity("Thing", "Tree");
        c->SpawnEntity("Thing", nullptr);
        ASSERT_TRUE(truck && trailer);
    }
    // Both are set once the level is loaded and stay valid only while it is; the container holds
    // the entities.
    BaseEntity* truck = nullptr;
    BaseEntity* trailer = nullptr;
};

TEST_F(GameCommands, ArgumentErrorsAndUsages)
{
    // Pairs of a command line and its whole expected output. An empty second string means that no
    // console or error line appears; a warning would not be noticed here.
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
        {"profile_load", "usage: /profile_load <profile_name>"},
        {"profile_delete a b", "usage: /profile_delete <profile_name>"},
        {"profile_save", ""},
        {"dbg_forceWakeUp", "Physis scene not initialized!"},
    };
    // The lines run with the player as their source, and a failure names the line that caused it.
    for (const auto& c : cases)
        EXPECT_EQ(GameCmdRun(c.first, CONCMD_SOURCE_PLAYER), c.second) << c.first;
}

// F5 in a multiplayer game is the player's act: no save, no ERROR line, and one line on
// his screen (the HUD's UI:ShowInfoText) says why.
TEST_F(GameCommands, TestSaveInAMultiplayerGameTellsThePlayerWithoutAnError)
{
    // A fake HUD table that stores each call as the text, a space and the seconds, so the check
    // below sees both arguments in one string.
    ASSERT_TRUE(RunScript("UI = { told = {} }\n"
                          "function UI:ShowInfoText(text, seconds) table.insert(self.told, text .. ' ' .. seconds) end\n"));
    GameLogic* logic = GameLogic::Get();
    // The roles are switched on the running logic instead of loading a multiplayer level, and
    // cleared straight after the command so that the checks and the teardown run without them.
    logic->SetRoles(true, false, true);
    const std::string out = GameCmdRun("testSave", CONCMD_SOURCE_PLAYER, true);
    logic->SetRoles(false, false, false);
    EXPECT_EQ(out, "No saving in multiplayer.");
    EXPECT_EQ(Eval("table.concat(UI.told, '|')"), "No saving in multiplayer. 4");
    ASSERT_TRUE(RunScript("UI = nil"));
}

TEST_F(GameCommands, ListsMatchCaseSensitively)
{
    // The leading blank in the searches ties the match to the start of a printed name. The total
    // of 2 confirms that neither Tree nor the unnamed entity slipped in.
    const std::string out = GameCmdRun("e_list tr*");
    EXPECT_NE(out.find(" truck"), std::string::npos) << out;
    EXPECT_NE(out.find(" trailer"), std::string::npos) << out;
    EXPECT_EQ(out.find("Tree"), std::string::npos) << out;
    EXPECT_EQ(out.find("<noname>"), std::string::npos) << out;
    EXPECT_NE(out.find("...2 entities total"), std::string::npos) << out;
    // An entity without a name is matched by its printed placeholder, so <no* finds the one
    // spawned with a null name.
    EXPECT_NE(GameCmdRun("e_list <no*").find("...1 entities total"), std::string::npos);
    const std::string byClass = GameCmdRun("e_listByClassExact BaseEntity t*");
    EXPECT_NE(byClass.find("...2 entities"), std::string::npos) << byClass;
}

TEST_F(GameCommands, SpawnEventsPropertiesFadesAndGod)
{
    // Two copies of the table: one gets the camera function, the other stays untouched for putting
    // back.
    GlobalNativeServices services = GetGlobalNativeServices();
    const GlobalNativeServices saved = services;
    services.getActiveCameraPos = &GameCmdCamera;
    SetGlobalNativeServices(services);
    EXPECT_EQ(GameCmdRun("e_spawn Thing spare"), "");
    BaseEntity* spare = EntityContainer::Get()->FindEntityByName("spare");
    // The table is restored before the assertion, which would leave the test early on a null and
    // keep the fake camera installed.
    SetGlobalNativeServices(saved);
    ASSERT_NE(spare, nullptr);
    EXPECT_EQ(spare->GetPosition(), Vec3(5, 6, 7)) << "spawned at the camera";

    // No frame runs between the command and the check, so an event that was merely queued would
    // fail it.
    EXPECT_EQ(GameCmdRun("e_event truck Hide"), "");
    EXPECT_TRUE(truck->HasFlags(ENTITY_HIDDEN)) << "delivered at once";

    ScreenEffects* fx = ScreenEffects::Get();
    ASSERT_NE(fx, nullptr);
    // With a duration of 0 the fade must reach its end without a frame: alpha is 1 after the fade
    // out and 0 after the fade in.
    EXPECT_EQ(GameCmdRun("cl_fadeout 0"), "");
    EXPECT_FLOAT_EQ(fx->GetFadeColor().a, 1.0f);
    EXPECT_EQ(GameCmdRun("cl_fadein 0"), "");
    EXPECT_FLOAT_EQ(fx->GetFadeColor().a, 0.0f);

    EXPECT_EQ(GameCmdRun("god"), "") << "no local player: nothing";
    // The command did nothing above for want of a local player; slot 0 now gets one and becomes
    // the local slot, after which the same line toggles the mode on and off.
    Player* player = logic->CreatePlayer(0, nullptr);
    ASSERT_NE(player, nullptr);
    logic->SetLocalSlot(0);
    EXPECT_EQ(GameCmdRun("god"), "godmode ON");
    EXPECT_TRUE(player->m_godMode);
    EXPECT_EQ(GameCmdRun("god"), "godmode OFF");
}

TEST_F(GameCommands, ReportSizeCountsTheClassesInUse)
{
    const std::string out = GameCmdRun("e_reportSize");
    EXPECT_NE(out.find("Sizeof( BaseEntity ):              " + std::to_string(sizeof(BaseEntity))), std::string::npos)
        << out;
    // The expected row uses the class descriptor's size and the four entities of SetUp: with a
    // size of 100 it would end in 100, 4 and 400. Another BaseEntity spawned in SetUp changes this
    // count, and the column widths must equal the command's.
    const u32 size = BaseEntity::s_classDesc.objectSize;
    char row[128];
    std::snprintf(row, sizeof row, "%-20s %-15u %-8u %u", "BaseEntity", size, 4u, 4u * size);
    EXPECT_NE(out.find(row), std::string::npos) << out;
    EXPECT_NE(out.find("Total number of entities:       " +
                       std::to_string(EntityContainer::Get()->GetEntityCount())),
              std::string::npos)
        << out;
}

// The level-writing commands on a level copy with physics.
class GameCommandsMap : public GameCommands {
protected:
    // The base SetUp comes first because the box needs a loaded level and its definition; the
    // physics scene must exist before CreatePhysics.
    void SetUp() override
    {
        GameCommands::SetUp();
        ASSERT_TRUE(logic->InitPhysicsScene());
        box = EntityContainer::Get()->SpawnEntity("Box", "box");
        ASSERT_NE(box, nullptr);
        box->SetLocalBounds(Vec3(-1, -1, -1), Vec3(1, 1, 1));
        // The position is set before the body is made. No test of this fixture runs a frame, so
        // the box cannot fall and the saved pose stays 1 20 3.
        box->SetPosition(Vec3(1, 20, 3));
        ASSERT_TRUE(box->CreatePhysics());
        ASSERT_EQ(box->GetActors(&actor, 1), 1);
    }
    std::string LevelFile(const std::string& name) { return m_folder + "/levels/cmds/" + name; }
    // Rewrites Scene.xml on disk after the level was loaded. The live entities do not change, so a
    // test can make the file and the running level differ.
    void MapEntities(const std::string& entities)
    {
        WriteLevel("cmds", "", "<Scene><EntityContainer>" + entities + "</EntityContainer></Scene>");
    }
    // Reads a whole file as text; one that cannot be opened gives an empty string and no error.
    static std::string Slurp(const std::string& path)
    {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    BaseEntity* box = nullptr;
    PhysicsActor* actor = nullptr;
};

TEST_F(GameCommandsMap, SaveMapWritesTheRestingPoses)
{
    // Each element is a case: box has an actor and a child, truck is live without an actor, and
    // ghost stands in the file alone. The comment shows that the rest of the document survives.
    MapEntities("<!-- a comment --><Entity Name=\"box\" Pos=\"0 0 0\"><Keep/></Entity>"
                "<Entity Name=\"truck\" Pos=\"9 9 9\"/><Entity Name=\"ghost\"/>");
    // The source is trusted because the command refuses lines from data and scripts.
    const std::string out = GameCmdRun("dbg_saveMap layout", CONCMD_SOURCE_TRUSTED, true);
    EXPECT_NE(out.find("Could not find entity 'ghost', skipping it"), std::string::npos) << out;
    EXPECT_NE(out.find("Saved ok to '"), std::string::npos) << out;
    const std::string saved = Slurp(LevelFile("layout.xml"));
    // The box's "0 0 0" in the file gives way to its actor's pose, written with three decimals.
    EXPECT_NE(saved.find("Pos=\"1.000 20.000 3.000\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("Rot=\"0.000 0.000 0.000 1.000\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("<Keep/>"), std::string::npos) << "no ragdoll: the children stay\n" << saved;
    EXPECT_NE(saved.find("Pos=\"9 9 9\""), std::string::npos) << "no actor: left as it is\n" << saved;
    EXPECT_NE(saved.find("a comment"), std::string::npos) << saved;
    EXPECT_EQ(Slurp(LevelFile("Scene.xml")).find("20.000"), std::string::npos) << "the level's own file stays";
    // No temporary file may stay beside the result once the save has succeeded.
    EXPECT_FALSE(std::filesystem::exists(LevelFile("layout.xml.tmp")));

    // A ragdoll's bones replace its children.
    actor->userFlags |= PhysicsActor::USER_RAGDOLL;
    // The same level is saved again under another name, now with the ragdoll flag on the box's one
    // actor. That actor becomes bone 0, with the pose checked above.
    GameCmdRun("dbg_saveMap ragdoll", CONCMD_SOURCE_TRUSTED);
    const std::string ragdoll = Slurp(LevelFile("ragdoll.xml"));
    EXPECT_EQ(ragdoll.find("<Keep/>"), std::string::npos) << ragdoll;
    EXPECT_NE(ragdoll.find("<Bone idx=\"0\" pos=\"1.000 20.000 3.000\" rot=\"0.000 0.000 0.000 1.000\"/>"),
              std::string::npos)
        << ragdoll;
}

TEST_F(GameCommandsMap, SaveMapRefusesAndWritesNothingOnABadFile)
{
    // The unknown tag stands between two good entities, so a command that wrote as it went would
    // leave a partial out.xml.
    MapEntities("<Entity Name=\"box\"/><Light/><Entity Name=\"truck\"/>");
    EXPECT_EQ(GameCmdRun("dbg_saveMap out", CONCMD_SOURCE_TRUSTED), "Unknown tag: '<Light>'");
    EXPECT_FALSE(std::filesystem::exists(LevelFile("out.xml")));

    // The scene is valid again, so the refusals below can come only from the file name.
    MapEntities("<Entity Name=\"box\"/>");
    // A parent folder, an absolute path, a subfolder, a leading dot and a backslash: each one
    // would make the name more than a plain file in the level's folder.
    const char* refused[] = {"dbg_saveMap ../x", "dbg_saveMap /tmp/x", "dbg_saveMap a/b", "dbg_saveMap .x",
                             "dbg_saveMap a\\b"};
    for (const char* line : refused) {
        const std::string out = GameCmdRun(line, CONCMD_SOURCE_TRUSTED);
        EXPECT_NE(out.find("is no bare file name"), std::string::npos) << line << ": " << out;
    }
    // Text from data (a configuration file, a binding, a script) never writes level files.
    EXPECT_NE(GameCmdRun("dbg_saveMap out").find("refused"), std::string::npos);
    EXPECT_NE(GameCmdRun("dbg_saveMap out", CONCMD_SOURCE_SCRIPT).find("refused"), std::string::npos);
    EXPECT_NE(GameCmdRun("dbg_saveEnvSets").find("refused"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(LevelFile("out.xml")));
    // Going through the whole folder also catches a file left under a name that the test did not
    // think of.
    for (const auto& entry : std::filesystem::directory_iterator(LevelFile("")))
        EXPECT_TRUE(entry.path().filename() == "Scene.xml" || entry.path().filename() == "Mission.lua")
            << entry.path();

    // A symbolic link in the target's place is not written through.
    const std::string victim = m_folder + "/victim.txt";
    // The unnamed stream closes at the end of this statement, so the text is on disk before the
    // link is made.
    std::ofstream(victim) << "keep";
    std::filesystem::create_symlink(victim, LevelFile("linked.xml"));
    EXPECT_NE(GameCmdRun("dbg_saveMap linked", CONCMD_SOURCE_TRUSTED).find("symbolic link"), std::string::npos);
    EXPECT_EQ(Slurp(victim), "keep");

    // Without a file name: a warning only.
    EXPECT_EQ(GameCmdRun("dbg_saveMap", CONCMD_SOURCE_TRUSTED, true), "Specify save file name");
}

// Unlike Thing, the Box definition has physics. The actor's own pose is compared, since an entity
// moved without its body would pass a check of the entity's position.
TEST_F(GameCommandsMap, SpawnPlacesAtTheCameraWithPhysics)
{
    GlobalNativeServices services = GetGlobalNativeServices();
    const GlobalNativeServices saved = services;
    services.getActiveCameraPos = &GameCmdCamera;
    SetGlobalNativeServices(services);
    EXPECT_EQ(GameCmdRun("e_spawn Box dropped"), "");
    SetGlobalNativeServices(saved);
    BaseEntity* dropped = EntityContainer::Get()->FindEntityByName("dropped");
    ASSERT_NE(dropped, nullptr);
    PhysicsActor* body = nullptr;
    ASSERT_EQ(dropped->GetActors(&body, 1), 1) << "its physics is made";
    EXPECT_EQ(body->pose.GetTranslation(), Vec3(5, 6, 7));
}

TEST_F(GameCommandsMap, SaveEnvSetsWritesTheLiveLookIntoTheSettingsElement)
{
    MapEntities("<Entity Name=\"box\"/><Entity Name=\"map_env_settings\" Def=\"EnvironmentSettings\" Pos=\"0 0 0\" "
                "fog_end=\"450\"/>");
    // The test's definitions have no EnvironmentSettings, so the entity is made from its
    // registered class instead of by a spawn.
    const ClassDesc* desc = ClassRegistry::FindByName("EnvironmentSettings");
    ASSERT_TRUE(desc && desc->create);
    BaseEntity* settings = dynamic_cast<BaseEntity*>(desc->create());
    ASSERT_NE(settings, nullptr);
    // The live entity and the element in Scene.xml must share this name.
    settings->m_name.Assign("map_env_settings");
    ASSERT_NE(EntityContainer::Get()->AddEntity(settings), ENTITY_ID_NONE);
    CVar* farDist = CVar::Find("g_fogFarDist");
    ASSERT_NE(farDist, nullptr);
    // 321 differs from the 450 in the file, so finding it there proves that the live value was
    // written.
    farDist->SetFloat(321.0f);
    GameCmdRun("dbg_saveEnvSets", CONCMD_SOURCE_TRUSTED);
    // Console variables outlive the test, so the default goes back before the checks.
    farDist->SetText(farDist->GetDefaultText());
    const std::string saved = Slurp(LevelFile("Scene.xml"));
    EXPECT_NE(saved.find("fog_end=\"321"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("fog_end=\"450"), std::string::npos) << saved;
}

TEST_F(GameCommandsMap, SaveEnvSetsWaitsForTheCaptureAndForceWakeUpWakesABox)
{
    MapEntities("<Entity Name=\"box\"/>");
    EXPECT_EQ(GameCmdRun("dbg_saveEnvSets", CONCMD_SOURCE_TRUSTED),
              "Scene not contain any of 'EnvironmentSettings' node");

    // The body is put to sleep by hand and checked, or the first expectation could fail for a body
    // that never slept.
    actor->actor->PutToSleep();
    ASSERT_TRUE(actor->actor->IsSleeping());
    box->m_physicsFlags |= ENTITY_PHYS_NO_DEBUG_WAKE;
    GameCmdRun("dbg_forceWakeUp");
    EXPECT_TRUE(actor->actor->IsSleeping()) << "the no-debug-wake-up bit keeps it asleep";
    // With the bit cleared and nothing else changed the same command wakes the body, so it was the
    // bit that held it back.
    box->m_physicsFlags &= ~u32(ENTITY_PHYS_NO_DEBUG_WAKE);
    GameCmdRun("dbg_forceWakeUp");
    EXPECT_FALSE(actor->actor->IsSleeping());
}

} // namespace
} // namespace zel::ai::test
