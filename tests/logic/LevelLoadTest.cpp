// Level loading: the mission script's callbacks, the scene physics entity, "Scene.xml" in
// single player, on a server and on a client, triggers, the PostSpawn pass, the hold
// flag of a loading server, the level's start and its reset.
#include "game/entities/BaseEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameClasses.h"
#include "game/level/EnvironmentSettings.h"
#include "game/level/ScenePhysicsEntity.h"
#include "logic/LogicTestUtil.h"
#include "net/NetHost.h"
#include "script/ScriptServer.h"

namespace zel::ai::test {
namespace {

// Records its callbacks in the global "calls" as "name:argument".
constexpr const char* RECORDING_MISSION =
    "calls = calls or {}\n"
    "Mission = {}\n"
    "function Mission.OnInit(self, restart) table.insert(calls, 'OnInit:' .. tostring(restart) .. ':' .. tostring(self == Mission)) end\n"
    "function Mission:OnPrecache() table.insert(calls, 'OnPrecache') end\n"
    "function Mission:OnStart() table.insert(calls, 'OnStart') end\n";

// Both entities use the "Thing" definition, which the minimal definitions map to BaseEntity. The
// trigger test reuses the names "Gate" and "Rock" for its clashes, so renaming one here changes
// what that test covers.
constexpr const char* TWO_ENTITY_SCENE =
    "<?xml version=\"1.0\"?>\n<Scene><EntityContainer>\n"
    "<Entity Name=\"Gate\" Def=\"Thing\" Pos=\"0 0 0\"/>\n<Entity Name=\"Rock\" Def=\"Thing\" Pos=\"1 0 0\"/>\n"
    "</EntityContainer></Scene>\n";

// Joins the captured lines, one to a row, for a failure message. Streamed after an EXPECT, it runs
// when the check has failed and costs nothing otherwise.
std::string Dump(const LogCapture& log)
{
    std::string text;
    for (const auto& line : log.Lines())
        text += line.text + "\n";
    return text;
}

// An entity whose PostSpawn answers as told and counts its calls.
class PostSpawnProbe : public BaseEntity {
public:
    explicit PostSpawnProbe(bool answer) : m_answer(answer) {}
    bool PostSpawn() override
    {
        // Counts before answering, so a call that returns false is recorded too.
        ++calls;
        return m_answer;
    }
    int calls = 0;

private:
    bool m_answer;
};

// Boots the game logic on the minimal data files. The order in SetUp matters: the base class
// starts the file server and the script state, WriteBootFiles needs both, and Boot comes last so
// that it finds the files registered.
class LevelLoad : public LogicTest {
protected:
    void SetUp() override
    {
        LogicTest::SetUp();
        WriteBootFiles();
        ASSERT_NE(Boot(), nullptr);
    }
    // Joins the recorded callbacks with commas, in the order they ran. When no mission script has
    // made the list, the "or {}" turns the answer into an empty string instead of a script error.
    std::string Calls() { return Eval("table.concat(calls or {}, ',')"); }
    EntityContainer* Container() { return EntityContainer::Get(); }
    bool Has(const char* name) { return Container()->FindEntityByName(name) != nullptr; }
};

TEST_F(LevelLoad, NewGameRestartAndStartCallTheMissionOnceEach)
{
    const std::string folder = WriteLevel("one", RECORDING_MISSION, TWO_ENTITY_SCENE);
    ASSERT_TRUE(logic->ResetLevel());
    LogCapture log(LOG_MASK_PROBLEMS);
    // As these tests use them, the four flags after the folder are server, client, restart and
    // from save. With all four false this is a new single-player game.
    EXPECT_TRUE(logic->LoadMap(folder.c_str(), false, false, false, false));
    EXPECT_EQ(logic->GetState(), GAME_STATE_LOADED);
    EXPECT_FALSE(logic->IsStarted());
    EXPECT_EQ(Calls(), "OnInit:false:true,OnPrecache");
    EXPECT_TRUE(Has("Gate") && Has("Rock"));
    EXPECT_NE(ScenePhysicsEntity::Get(), nullptr);
    EXPECT_TRUE(Has(SCENE_PHYSICS_ENTITY_NAME));
    // No problem: a level needs no triggers file (that is only an INFO line).
    EXPECT_EQ(log.Lines().size(), 0u) << Dump(log);

    // OnStart belongs to this call: the list checked above, after LoadMap, ends with OnPrecache.
    logic->StartLevel();
    EXPECT_TRUE(logic->IsStarted());
    EXPECT_EQ(Calls(), "OnInit:false:true,OnPrecache,OnStart");

    ASSERT_TRUE(logic->ResetLevel());
    EXPECT_EQ(Container()->GetEntityCount(), 0);
    EXPECT_EQ(ScenePhysicsEntity::Get(), nullptr);
    // The mission script keeps an existing "calls" table, so the three entries of the first run
    // would stand in front of those of the restart if the list were not emptied here.
    ASSERT_TRUE(RunScript("calls = {}"));
    EXPECT_TRUE(logic->LoadMap(folder.c_str(), false, false, true, false));
    // The restart flag reaches the script as OnInit's argument: "false" in the first load, "true"
    // in this one.
    EXPECT_EQ(Calls(), "OnInit:true:true,OnPrecache");
}

TEST_F(LevelLoad, FromSaveInSinglePlayerMakesOnlyTheScenePhysicsEntity)
{
    const std::string folder = WriteLevel("saved", RECORDING_MISSION, TWO_ENTITY_SCENE);
    EXPECT_TRUE(logic->LoadMap(folder.c_str(), false, false, false, true));
    EXPECT_EQ(Calls(), "OnPrecache");
    // The scene file lists two entities, yet the count is 1: a load from a save leaves "Scene.xml"
    // alone, and OnInit is skipped with it.
    EXPECT_EQ(Container()->GetEntityCount(), 1);
    EXPECT_TRUE(Has(SCENE_PHYSICS_ENTITY_NAME));
    EXPECT_EQ(logic->GetState(), GAME_STATE_LOADED);
}

TEST_F(LevelLoad, FromSaveInMultiplayerFailsWithTheScenePath)
{
    // Writes the recording mission as both "Mission.lua" and "Mission_cl.lua", since the loop
    // below loads the folder as a server and then as a client.
    const std::string folder = WriteLevel("mp", RECORDING_MISSION, TWO_ENTITY_SCENE, "", RECORDING_MISSION);
    for (const bool server : {true, false}) {
        SCOPED_TRACE(server ? "server" : "client");
        // The pass before leaves its level in the loaded state, so each pass starts from a reset
        // one.
        ASSERT_TRUE(logic->ResetLevel());
        LogCapture log;
        EXPECT_FALSE(logic->LoadMap(folder.c_str(), server, !server, false, true));
        // The scene file was written and still the load ends in the read error, in both roles. The
        // state checked next shows that the level counts as loaded in spite of the false result.
        EXPECT_TRUE(log.Contains(LOG_ERROR, "Failed to read '" + folder + "Scene.xml'"));
        EXPECT_EQ(logic->GetState(), GAME_STATE_LOADED);
        EXPECT_FALSE(Has("Gate"));
    }
}

TEST_F(LevelLoad, AClientWithoutSceneFileLoadsSilently)
{
    // Empty texts write no file, so this level consists of "Mission_cl.lua" alone. The same
    // missing scene fails a single-player load, as the "Missing" case below shows.
    const std::string folder = WriteLevel("client", "", "", "", RECORDING_MISSION);
    LogCapture log(LOG_MASK_PROBLEMS);
    EXPECT_TRUE(logic->LoadMap(folder.c_str(), false, true, false, false));
    EXPECT_TRUE(log.Lines().empty()) << Dump(log);
    EXPECT_TRUE(logic->IsClient() && logic->IsMultiplayer());
    // A client's mission does not get OnInit.
    EXPECT_EQ(Calls(), "OnPrecache");
}

TEST_F(LevelLoad, AClientSkipsTheEntitiesTheServerSends)
{
    // The two entities differ in the netSync attribute alone, apart from their names. The client
    // makes the one without it and leaves the other to the server.
    const std::string folder =
        WriteLevel("clientscene", "", "<Scene><EntityContainer><Entity Name=\"Mine\" Def=\"Thing\" Pos=\"0 0 0\"/>"
                                      "<Entity Name=\"Synced\" Def=\"Thing\" Pos=\"0 0 0\" netSync=\"true\"/></EntityContainer></Scene>",
                   "", RECORDING_MISSION);
    EXPECT_TRUE(logic->LoadMap(folder.c_str(), false, true, false, false));
    EXPECT_TRUE(Has("Mine"));
    EXPECT_FALSE(Has("Synced"));
}

// A broken "Scene.xml" fails the load with its line; the level is loaded all the same.
struct SceneCase {
    // Serves as the level's folder and as the test's name suffix, so it must be unique and made of
    // letters, digits or underscores, as gtest demands of parameter names.
    const char* name;
    const char* scene; // null: no file
    // The expected error text. For a case without a file it is just the beginning, and the test
    // adds the path.
    const char* line;
};

class LevelLoadScene : public LevelLoad, public ::testing::WithParamInterface<SceneCase> {};

TEST_P(LevelLoadScene, FailsWithItsLineAndEndsLoaded)
{
    const SceneCase& c = GetParam();
    // A null scene becomes an empty text, for which WriteLevel writes no file. "NotXml" does get a
    // file, but one that breaks off inside a tag.
    const std::string folder = WriteLevel(c.name, RECORDING_MISSION, c.scene ? c.scene : "");
    LogCapture log;
    EXPECT_FALSE(logic->LoadMap(folder.c_str(), false, false, false, false));
    // For "Missing" the text grows to "Failed to read 'levels/Missing/Scene.xml'". The other cases
    // are looked up as they stand in the table.
    const std::string line = std::string(c.line) + (c.scene ? "" : folder + "Scene.xml'");
    EXPECT_TRUE(log.Contains(LOG_ERROR, line)) << line;
    EXPECT_EQ(logic->GetState(), GAME_STATE_LOADED);
    EXPECT_EQ(Calls(), "OnInit:false:true,OnPrecache");
}

INSTANTIATE_TEST_SUITE_P(
    Files, LevelLoadScene,
    ::testing::Values(SceneCase{"Missing", nullptr, "Failed to read '"},
                      SceneCase{"NotXml", "<Scene><Entity", "Failed to read '"},
                      SceneCase{"NoScene", "<Level/>", "Could not find 'Scene' node"},
                      SceneCase{"NoContainer", "<Scene><RelationshipTable/></Scene>",
                                "Could not find 'EntityContainer' node"}),
    [](const ::testing::TestParamInfo<SceneCase>& i) { return std::string(i.param.name); });

// One entity the level cannot make is logged and left out; the level loads on.
TEST_F(LevelLoad, AnEntityOfAnUnknownDefinitionIsLeftOutAndTheLevelLoads)
{
    const std::string folder =
        WriteLevel("unknowndef", RECORDING_MISSION,
                   "<Scene><EntityContainer><Entity Name=\"x\" Def=\"Nope\"/>"
                   "<Entity Name=\"Mine\" Def=\"Thing\" Pos=\"0 0 0\"/></EntityContainer></Scene>");
    LogCapture log;
    // The result stays true here, unlike for a scene file that is broken as a whole: one unusable
    // entity is an error in the log and not a failed load.
    EXPECT_TRUE(logic->LoadMap(folder.c_str(), false, false, false, false));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Unknown prototype for entity 'x': 'Nope'")) << Dump(log);
    EXPECT_EQ(logic->GetState(), GAME_STATE_LOADED);
    EXPECT_FALSE(Has("x"));
    EXPECT_TRUE(Has("Mine"));
    EXPECT_EQ(Calls(), "OnInit:false:true,OnPrecache");
}

TEST_F(LevelLoad, TriggersNamedAfterEntitiesAreSkippedAndTheRestGoOn)
{
    // The table mixes the cases of the walk: two names the scene has already taken, a whole and a
    // fractional number as keys, a value that is no table, and one plain new name.
    const std::string folder =
        WriteLevel("triggers", RECORDING_MISSION, TWO_ENTITY_SCENE,
                   "ai.Triggers = { Gate = { }, Rock = { }, [7] = { }, [8.5] = { }, skipped = 5, Other = { } }\n");
    LogCapture log;
    logic->LoadMap(folder.c_str(), false, false, false, false);
    for (const char* name : {"Gate", "Rock"})
        EXPECT_TRUE(log.Contains(LOG_ERROR, std::string("LoadTriggers: Attempting to load trigger '") + name +
                                                "' but a trigger with this name already exists!"));
    // Number keys are names as text, and the walk goes on past them.
    for (const char* name : {"7", "8.5", "Other"}) {
        BaseEntity* t = EntityContainer::Get()->FindEntityByName(name);
        EXPECT_TRUE(t && IsGameClass(t, GameClass::Trigger)) << name;
    }
    // The entry "skipped" holds the number 5 instead of a table, and it must be passed over
    // without a line in the log.
    EXPECT_FALSE(log.ContainsAny("skipped"));
    EXPECT_EQ(logic->GetState(), GAME_STATE_LOADED);

    // Empties the capture so that the checks below cannot match a line of the first load.
    log.Clear();
    EXPECT_TRUE(logic->ResetLevel());
    // The table's brace is never closed, so the file does not compile as script. Triggers are read
    // after the scene, which is why "Gate" is still there once the load has failed.
    const std::string broken = WriteLevel("brokentriggers", RECORDING_MISSION, TWO_ENTITY_SCENE, "ai.Triggers = {\n");
    EXPECT_FALSE(logic->LoadMap(broken.c_str(), false, false, false, false));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Failed to load triggers '" + broken + "triggers.lua': "));
    EXPECT_TRUE(Has("Gate")) << "the entities loaded before";
}

TEST_F(LevelLoad, AFalsePostSpawnDoesNotStopThePass)
{
    const std::string folder = WriteLevel("post", RECORDING_MISSION, TWO_ENTITY_SCENE);
    auto* refuses = new PostSpawnProbe(false);
    auto* accepts = new PostSpawnProbe(true);
    refuses->m_name.Assign("refuses");
    accepts->m_name.Assign("accepts");
    // The probes join the container before LoadMap, and no reset comes between, so its PostSpawn
    // pass meets them along with the scene's entities. The one that refuses goes in first.
    ASSERT_NE(Container()->AddEntity(refuses), ENTITY_ID_NONE);
    ASSERT_NE(Container()->AddEntity(accepts), ENTITY_ID_NONE);
    // One refusal is enough to make the result false, but both probes are called exactly once and
    // the level still ends loaded.
    EXPECT_FALSE(logic->LoadMap(folder.c_str(), false, false, false, false));
    EXPECT_EQ(refuses->calls, 1);
    EXPECT_EQ(accepts->calls, 1);
    EXPECT_EQ(logic->GetState(), GAME_STATE_LOADED);
}

// An entity whose element fails to load is removed before the PostSpawn pass: a fog zone
// without a position must not join the fog settings' list, where the frames after its
// purge would read it.
TEST_F(LevelLoad, AnEntityThatFailsToLoadRegistersNowhere)
{
    Write("GameData/def/main.lua", std::string(MinimalDefs()) +
                                       "Def.EnvironmentSettings = { class = \"EnvironmentSettings\" }\n"
                                       "Def.EnvFogscape = { class = \"EnvFogscape\" }\n");
    // SetUp has already booted with the smaller definitions, so the table is emptied and filled
    // again from the rewritten file. Without this the two classes added above would be unknown to
    // the scene.
    EntityDefs::Get()->Clear();
    ASSERT_TRUE(EntityDefs::Get()->Load(ENTITY_DEFS_FILE));
    const std::string folder =
        WriteLevel("lostzone", RECORDING_MISSION,
                   "<Scene><EntityContainer>"
                   "<Entity Name=\"map_env_settings\" Def=\"EnvironmentSettings\" Pos=\"0 0 0\"/>"
                   "<Entity Name=\"lost\" Def=\"EnvFogscape\"/>"
                   "<Entity Name=\"kept\" Def=\"EnvFogscape\" Pos=\"4 0 0\"/>"
                   "</EntityContainer></Scene>");
    logic->LoadMap(folder.c_str(), false, false, false, false);
    EnvironmentSettings* settings = EnvironmentSettings::GetGlobal();
    ASSERT_NE(settings, nullptr);
    // Two zones are in the scene, but "lost" has no Pos and never joins the list, which leaves
    // "kept" as the one counted.
    EXPECT_EQ(settings->GetFogscapeCount(), 1u);
    logic->StartLevel();
    // Runs four frames of a thirtieth of a second, so that the removed entity is purged and the
    // settings are updated afterwards. The count must still be 1 then.
    for (int frame = 0; frame < 4; ++frame)
        logic->Update(1.0f / 30.0f);
    EXPECT_FALSE(Has("lost"));
    ASSERT_TRUE(Has("kept"));
    EXPECT_EQ(settings->GetFogscapeCount(), 1u);
}

TEST_F(LevelLoad, AFailedScenePhysicsSpawnStaysLoadingAndLetsConnectionsIn)
{
    // These definitions leave out ScenePhysicsEntity, which makes its spawn fail. "Thing" stays,
    // so the scene's own entities are not the cause.
    Write("GameData/def/main.lua", "Def = { Thing = { class = \"BaseEntity\" } }\n");
    EntityDefs::Get()->Clear();
    ASSERT_TRUE(EntityDefs::Get()->Load(ENTITY_DEFS_FILE));
    const std::string folder = WriteLevel("nophysics", RECORDING_MISSION, TWO_ENTITY_SCENE);
    NetHost host;
    logic->SetNetHost(&host);
    LogCapture log;
    EXPECT_FALSE(logic->LoadMap(folder.c_str(), true, false, false, false));
    // The host is a local of this test, while the game logic lives on until TearDown. It must let
    // go of the pointer before the host is destroyed.
    logic->SetNetHost(nullptr);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Failed to spawn entity 'ScenePhysicsEntity' for level!"));
    // Other failures in these tests end in the loaded state. This one breaks the load off early,
    // after OnInit and before OnPrecache, and the server must still stop refusing connections.
    EXPECT_EQ(logic->GetState(), GAME_STATE_LOADING);
    EXPECT_FALSE(host.refuseConnections);
    EXPECT_EQ(Calls(), "OnInit:false:true") << "no precache after the failure";
}

TEST_F(LevelLoad, ABrokenMissionIsAWarningAndTheLevelLoadsWithoutIt)
{
    // The mission's table is never closed, so the script fails to compile and no mission table
    // exists. Loading and starting must both manage without one.
    const std::string folder = WriteLevel("nomission", "Mission = {", TWO_ENTITY_SCENE);
    LogCapture log;
    EXPECT_TRUE(logic->LoadMap(folder.c_str(), false, false, false, false));
    EXPECT_TRUE(log.Contains(LOG_WARNING, "Failed to load mission script: "));
    EXPECT_FALSE(logic->GetMissionTable().IsValid());
    logic->StartLevel();
    EXPECT_TRUE(logic->IsStarted());
}

TEST_F(LevelLoad, ABadReverbPresetIsReportedAndTheLevelStarts)
{
    const std::string folder =
        WriteLevel("eax", std::string(RECORDING_MISSION) + "Mission.DefaultEAX = 'no such room'\n", TWO_ENTITY_SCENE);
    ASSERT_TRUE(logic->LoadMap(folder.c_str(), false, false, false, false));
    // The capture begins after the load, so the error found below must come from StartLevel.
    LogCapture log;
    logic->StartLevel();
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Bad default EAX preset: 'no such room'"));
    EXPECT_TRUE(logic->IsStarted());
    EXPECT_EQ(Calls(), "OnInit:false:true,OnPrecache,OnStart");
}

} // namespace
} // namespace zel::ai::test
