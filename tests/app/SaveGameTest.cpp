// Save games on the generated test track through the application: the console's testSave
// writes the running world, message 120 loads it back behind the loading screen, and the
// loaded level runs on from the saved moment with the player driving the loaded truck.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/AppListens.h"
#include "app/Application.h"
#include "app/CompoundOnFoot.h"
#include "app/GameConfig.h"
#include "engine/DecalsSystem.h"
#include "engine/ModelManager.h"
#include "engine/ParticleScene.h"
#include "engine/ParticlesStorage.h"
#include "engine/RenderEntity.h"
#include "engine/Scene.h"
#include "game/entities/AutoFadeRemoveList.h"
#include "game/entities/EffectEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/RelationshipTable.h"
#include "game/entities/SaveGame.h"
#include "game/entities/SavedSoundChannels.h"
#include "game/entities/ScreenEffects.h"
#include "game/logic/GameLogic.h"
#include "game/logic/Player.h"
#include "game/vehicles/Panel.h"
#include "game/vehicles/Vehicle.h"
#include "game/weapons/Helicopter.h"
#include "game/weapons/Turret.h"
#include "game/entities/RelativeCameraContainer.h"
#include "kernel/CVar.h"
#include "kernel/ClassRegistry.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/FileServer.h"
#include "kernel/InputSystem.h"
#include "kernel/Kernel.h"
#include "kernel/KeyBindings.h"
#include "kernel/Message.h"
#include "kernel/MessageSystem.h"
#include "kernel/Random.h"
#include "kernel/SystemPaths.h"
#include "kernel/XmlFile.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsJoint.h"
#include "rendersystem/Device.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/RenderTestUtil.h"
#include "script/ScriptServer.h"
#include "support/TestUtil.h"

#include "GameInProcess.h"

namespace zel::test {
namespace {

constexpr i32 SAVE_TEST_KEY_W = 87;
constexpr i32 SAVE_TEST_KEY_F5 = 116;
constexpr i32 SAVE_TEST_KEY_F9 = 120;
constexpr u32 SAVE_TEST_RANDOM_SEED = 20261216u;

// The ids of the messages it was handed.
struct SaveGameMessages : IMessageListener {
    void HandleMessage(const KernelMessage& msg) override { ids.push_back(msg.id); }
    std::vector<i32> ids;
};

// What a saved entity must come back with.
struct SavedEntityState {
    std::string name;
    std::string def;
    std::string className;
    Matrix4 world;
    i32 parent = -1;
};

class SaveGameApp : public GameInProcessTest {
protected:
    SaveGameApp() : GameInProcessTest({.effects = GameEffects::ModelsAndParticles, .shippedConfig = true}) {}

    void SetUp() override
    {
        GameInProcessTest::SetUp();
        if (HasFatalFailure())
            return;
        // The shipped mission, counting its OnStart calls.
        const std::string mission = ReadFile(ShippedGameDataFolder() + "/levels/testtrack/testtrack/Mission.lua");
        ASSERT_FALSE(mission.empty());
        AddModFile("levels/testtrack/testtrack/Mission.lua",
                   mission + "\nlocal shippedOnStart = Mission.OnStart\n"
                             "function Mission:OnStart() ScriptPrint('the mission starts') shippedOnStart(self) end\n");
    }

    // A press and release of the key as the player makes it: its binding's command runs and
    // what the command posted (F9's message 120) is delivered.
    static void Press(i32 key)
    {
        Key(key, true);
        Key(key, false);
        ConCmdSystem::Execute();
        Kernel::Get()->GetMessageSystem()->DeliverDue(0.0f);
    }

    // Whether the camera the frame is drawn from has the point ahead, within reach.
    bool InView(const Vec3& point, float reach)
    {
        const rend::Camera* view = m_app.GetCurrentCamera();
        if (!view)
            return false;
        const Vec3 to = point - view->GetPosition();
        return to.Length() < reach && to.GetNormalized().Dot(view->GetDirection()) > 0.7f;
    }

    static std::string SavePath()
    {
        return std::string(GetSystemPaths().userFolder.CStr()) + "/Saves/test.sav";
    }

    // Every entity but the scene's collision, by handle.
    static std::map<i32, SavedEntityState> Snapshot()
    {
        std::map<i32, SavedEntityState> out;
        ai::EntityInnerContainer& table = ai::EntityContainer::Get()->GetMainTable();
        for (i32 i = table.GetHead(); i >= 0; i = table.GetNode(i).next) {
            ai::BaseEntity* e = table.GetNode(i).object;
            if (!e || std::string(e->GetClassDesc()->name) == "ScenePhysicsEntity")
                continue;
            SavedEntityState s;
            s.name = e->GetName() ? e->GetName() : "";
            s.def = e->GetDefName() ? e->GetDefName() : "";
            s.className = e->GetClassDesc()->name;
            s.world = e->GetWorldMatrix();
            s.parent = e->GetParentId().value;
            out[e->GetId().value] = s;
        }
        return out;
    }
};

TEST_F(SaveGameApp, F5AndF9SaveAndRestoreTheDriveAndTheLevelRunsOn)
{
    LogCapture starts;
    ASSERT_TRUE(m_app.StartGame("levels/testtrack/testtrack", false, false));
    Send(MSG_LEVEL_LOADED);
    EXPECT_TRUE(starts.Contains(LOG_CONSOLE, "the mission starts"));
    // The load may log what the start logged (this setup's missing effects and portrait).
    std::set<std::string> startErrors;
    for (const LogCapture::Line& line : starts.Lines())
        if (line.level == LOG_ERROR)
            startErrors.insert(line.text);
    starts.Clear();
    ai::GameLogic* logic = ai::GameLogic::Get();
    ai::Player* player = logic->GetLocalPlayer();
    ASSERT_NE(player, nullptr);
    ai::BaseEntity* truck = player->GetVehicle();
    ASSERT_NE(truck, nullptr);
    // The crates the pit's force field keeps floating are never at rest, and a loose body's
    // entity shows the pose of the step before its actor's: they would come back one step
    // on. This test compares whole states exactly, so the field goes before they rise.
    if (ai::BaseEntity* field = ai::EntityContainer::Get()->FindEntityByName("lift_field"))
        field->Remove();
    Key(SAVE_TEST_KEY_W, true);
    Frames(90);
    Key(SAVE_TEST_KEY_W, false);
    Frames(30);

    ai::EntityContainer* container = ai::EntityContainer::Get();
    // An unnamed entity spawned in play and one removed but not purged yet.
    ai::EffectEntity* spawned = ai::SpawnStartedEffectEntity("EffectEntity", "particles/fx/smoke_column.fx", false);
    ASSERT_NE(spawned, nullptr);
    ai::BaseEntity* removed = container->SpawnEntity("EffectEntity", "removed_fx");
    ASSERT_NE(removed, nullptr);
    removed->Remove();
    ai::RelationshipTable::Get()->Set(3, 5, ai::RELATIONSHIP_HOSTILE);
    ai::BaseEntity* smoke = container->FindEntityByName("smoke_stack");
    ASSERT_NE(smoke, nullptr);
    const float smokeTime = static_cast<ai::EffectEntity*>(smoke)->m_effect.effectTime;
    const u32 smokeSystems = static_cast<ai::EffectEntity*>(smoke)->m_effect.systemCount;
    const std::string smokeEffect = static_cast<ai::EffectEntity*>(smoke)->GetEffectName();
    EXPECT_GT(smokeSystems, 0u);

    // F5, bound by the game's configuration, saves.
    {
        LogCapture log;
        Press(SAVE_TEST_KEY_F5);
        EXPECT_TRUE(log.Contains(LOG_CONSOLE, "Game saved to 'test.sav' ok"));
    }
    EXPECT_FALSE(container->FindEntityByName("removed_fx")) << "the save purged it";
    const std::map<i32, SavedEntityState> before = Snapshot();
    const float worldTime = ai::EntityContainer::s_time;
    const u32 frameNumber = ai::EntityContainer::s_updateStamp;
    const i32 truckId = truck->GetId().value;
    const i32 spawnedId = spawned->GetId().value;
    ASSERT_TRUE(std::filesystem::exists(SavePath()));

    // Drive on, then F9 (message 120).
    Key(SAVE_TEST_KEY_W, true);
    Frames(60);
    Key(SAVE_TEST_KEY_W, false);
    ai::RelationshipTable::Get()->Set(3, 5, ai::RELATIONSHIP_FRIENDLY);
    // F9 as the game hears it: message 120 loads the save behind the loading bar, whose end
    // (message 50013) starts the level's interface and gives the player his view back.
    SaveGameMessages started;
    Kernel* kernel = Kernel::Get();
    const i32 listener = kernel->RegisterListener(&started);
    ASSERT_TRUE(kernel->Subscribe(listener, MSG_LEVEL_STARTED));
    {
        AppListens hears(m_app, {MSG_LOAD_TEST_SAVE, MSG_LEVEL_LOADED});
        LogCapture log;
        Press(SAVE_TEST_KEY_F9);
        EXPECT_TRUE(log.Contains(LOG_CONSOLE, "Game loaded from '" + SavePath() + "' ok"));
        for (const LogCapture::Line& line : log.Lines())
            EXPECT_TRUE(line.level != LOG_ERROR || startErrors.count(line.text) ||
                        line.text.find("Rt is too large") != std::string::npos)
                << line.text;
    }
    kernel->UnregisterListener(listener);
    EXPECT_EQ(started.ids, std::vector<i32>{MSG_LEVEL_STARTED});
    EXPECT_EQ(m_app.GetLoadState(), 0);
    EXPECT_EQ(m_app.GetCameraMode(), CAMERA_MODE_CHASE) << "behind the truck again";
    EXPECT_FALSE(starts.Contains(LOG_CONSOLE, "the mission starts")) << "OnStart does not run again";
    EXPECT_TRUE(logic->IsStarted());

    const std::map<i32, SavedEntityState> after = Snapshot();
    for (const auto& [id, s] : after)
        if (!before.count(id))
            ADD_FAILURE() << "extra " << id << " " << s.name << " " << s.def << " parent " << s.parent;
    ASSERT_EQ(after.size(), before.size());
    for (const auto& [id, s] : before) {
        auto it = after.find(id);
        ASSERT_NE(it, after.end()) << "handle " << id << " (" << s.name << ")";
        EXPECT_EQ(it->second.name, s.name) << id;
        EXPECT_EQ(it->second.def, s.def) << id;
        EXPECT_EQ(it->second.className, s.className) << id;
        EXPECT_EQ(it->second.parent, s.parent) << id;
        for (int k = 0; k < 16; ++k)
            EXPECT_NEAR(it->second.world.m[k], s.world.m[k], 1e-5f) << s.name << " element " << k;
    }
    EXPECT_EQ(after.at(spawnedId).name, "");
    EXPECT_EQ(ai::EntityContainer::s_time, worldTime);
    EXPECT_EQ(ai::EntityContainer::s_updateStamp, frameNumber);
    EXPECT_EQ(ai::RelationshipTable::Get()->Get(3, 5), ai::RELATIONSHIP_HOSTILE);
    auto* loadedSmoke = static_cast<ai::EffectEntity*>(container->FindEntityByName("smoke_stack"));
    ASSERT_NE(loadedSmoke, nullptr);
    EXPECT_EQ(loadedSmoke->m_effect.effectTime, smokeTime);
    EXPECT_EQ(loadedSmoke->m_effect.systemCount, smokeSystems);
    EXPECT_EQ(loadedSmoke->GetEffectName(), smokeEffect);

    // The loaded player drives the loaded truck, and the clock goes on from the saved time.
    player = logic->GetLocalPlayer();
    ASSERT_NE(player, nullptr);
    truck = player->GetVehicle();
    ASSERT_NE(truck, nullptr);
    EXPECT_EQ(truck->GetId().value, truckId);
    Frames(1);
    EXPECT_TRUE(InView(truck->GetPosition(), 30.0f)) << "the chase camera shows the truck";
    const Vec3 start = truck->GetPosition();
    Key(SAVE_TEST_KEY_W, true);
    Frames(120);
    Key(SAVE_TEST_KEY_W, false);
    EXPECT_GT(ai::EntityContainer::s_time, worldTime + 1.0f);
    EXPECT_GT((truck->GetPosition() - start).Length(), 3.0f) << "the keys drive the loaded truck";
}

// The main menu's Load game runs testLoad as script text. The level's interface starts
// (message 50002) on the saved level, not on the menu it came from, and the player drives
// the loaded truck in the chase camera.
TEST_F(SaveGameApp, TheMenusLoadGameStartsTheSavedLevelInThePlayersView)
{
    const char* track = "levels/testtrack/testtrack";
    ASSERT_TRUE(m_app.StartGame(track, false, false));
    Send(MSG_LEVEL_LOADED);
    ASSERT_TRUE(ai::GameLogic::Get()->SaveGame());
    CVar* levelName = CVar::Find("ed_levelName");
    ASSERT_NE(levelName, nullptr);
    const char* menu = "levels/mainmenu/mainmenu";
    levelName->SetText(menu); // as "map" names it
    ASSERT_TRUE(m_app.StartGame(menu, false, false));
    Send(MSG_LEVEL_LOADED);
    ASSERT_NE(m_app.GetCameraMode(), CAMERA_MODE_CHASE);

    // What the interface reads when the level starts.
    struct LevelAtStart : IMessageListener {
        void HandleMessage(const KernelMessage&) override
        {
            CVar* var = CVar::Find("ed_levelName");
            std::string level = var && var->GetText() ? var->GetText() : "";
            std::replace(level.begin(), level.end(), '\\', '/'); // the interface reads both alike
            levels.push_back(level);
        }
        std::vector<std::string> levels;
    } started;
    Kernel* kernel = Kernel::Get();
    const i32 listener = kernel->RegisterListener(&started);
    ASSERT_TRUE(kernel->Subscribe(listener, MSG_LEVEL_STARTED));
    {
        AppListens hears(m_app, {MSG_LOAD_TEST_SAVE, MSG_LEVEL_LOADED});
        LogCapture log;
        EXPECT_TRUE(ConCmdSystem::ExecuteLine("testLoad", CONCMD_SOURCE_SCRIPT));
        kernel->GetMessageSystem()->DeliverDue(0.0f);
        EXPECT_TRUE(log.Contains(LOG_CONSOLE, "Game loaded from '" + SavePath() + "' ok"));
    }
    kernel->UnregisterListener(listener);
    EXPECT_EQ(started.levels, std::vector<std::string>{track});
    EXPECT_EQ(m_app.GetCameraMode(), CAMERA_MODE_CHASE);
    ai::Player* player = ai::GameLogic::Get()->GetLocalPlayer();
    ASSERT_TRUE(player && player->GetVehicle());
    Frames(1);
    EXPECT_TRUE(InView(player->GetVehicle()->GetPosition(), 30.0f)) << "the chase camera shows the truck";
}

// F9 that finds nothing it can load is the player's act, not a fault: nothing is loaded or
// left (no loading starts, the running level and its view stay), message 50010 says with
// param1 1 that the level plays on, UI.loadRefusals gets why, and the log has no
// ERROR line.
TEST_F(SaveGameApp, ASaveRefusedAtOnceLeavesTheLevelPlayingAndTellsWhy)
{
    ASSERT_TRUE(m_app.StartGame("levels/testtrack/testtrack", false, false));
    Send(MSG_LEVEL_LOADED);
    ASSERT_TRUE(ai::GameLogic::Get()->SaveGame());
    const std::string good = ReadFile(SavePath());
    ScriptServer* scripts = ScriptServer::Get();
    ASSERT_TRUE(scripts->RunString("UI = UI or {}", "test"));
    struct Case {
        const char* what;
        std::string bytes; // empty: no save at all
        const char* told;
    };
    std::string random(4000, '\0');
    for (size_t i = 0; i < random.size(); ++i)
        random[i] = static_cast<char>((i * 2654435761u) >> 13);
    std::string otherVersion = good;
    otherVersion[ai::SAVE_MAGIC_SIZE] = 7;
    const Case cases[] = {
        {"no save", "", "No saved game to load."},
        {"random bytes", random, "The saved game is damaged."},
        {"cut in its header", good.substr(0, 10), "The saved game is damaged."},
        {"another version", otherVersion, "The save is of another version."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(SavePath());
        if (!c.bytes.empty())
            WriteFile(SavePath(), c.bytes);
        ai::Player* player = ai::GameLogic::Get()->GetLocalPlayer();
        ASSERT_TRUE(player && player->GetVehicle());
        const ai::BaseEntity* truck = player->GetVehicle();
        struct Heard : IMessageListener {
            void HandleMessage(const KernelMessage& msg) override { messages.push_back(msg); }
            std::vector<KernelMessage> messages;
        } heard;
        Kernel* kernel = Kernel::Get();
        const i32 listener = kernel->RegisterListener(&heard);
        ASSERT_TRUE(kernel->Subscribe(listener, MSG_GAME_START_FAILED));
        ASSERT_TRUE(kernel->Subscribe(listener, MSG_LEVEL_LOADING));
        LogCapture log;
        Send(MSG_LOAD_TEST_SAVE);
        kernel->GetMessageSystem()->DeliverDue(0.0f);
        kernel->UnregisterListener(listener);
        ASSERT_EQ(heard.messages.size(), 1u) << "no loading starts";
        EXPECT_EQ(heard.messages[0].id, MSG_GAME_START_FAILED);
        EXPECT_EQ(heard.messages[0].param1, 1) << "the level plays on";
        // The interface takes the reason told with this refusal.
        ASSERT_TRUE(scripts->RunString("UI.told = table.remove(UI.loadRefusals, 1)", "test"));
        ScriptDict ui;
        ASSERT_TRUE(scripts->Globals().GetDict("UI", ui));
        const char* told = nullptr;
        ASSERT_TRUE(ui.GetString("told", told));
        EXPECT_STREQ(told, c.told);
        for (const LogCapture::Line& line : log.Lines())
            EXPECT_FALSE(line.level == LOG_ERROR || line.level == LOG_FATAL) << line.text;
        EXPECT_EQ(m_app.GetLoadState(), 0);
        player = ai::GameLogic::Get()->GetLocalPlayer();
        ASSERT_TRUE(player && player->GetVehicle());
        EXPECT_EQ(player->GetVehicle(), truck) << "the same truck drives on";
    }
    std::filesystem::remove(SavePath());
}

// A named pipe in place of the quick save: the menu's check of a save and F9 answer at
// once (a blocking open would never return), and the pipe is left as it is.
TEST_F(SaveGameApp, APipeInPlaceOfTheSaveNeitherStopsTheMenuNorF9)
{
    std::filesystem::remove(SavePath());
    std::filesystem::create_directories(std::filesystem::path(SavePath()).parent_path());
    ASSERT_EQ(::mkfifo(SavePath().c_str(), 0600), 0);
    ScriptServer* scripts = ScriptServer::Get();
    ASSERT_TRUE(scripts->RunString("UI = UI or {}; UI.saveGameExists = true", "test"));
    PublishSaveGameExists();
    bool exists = true;
    ScriptDict ui;
    ASSERT_TRUE(scripts->Globals().GetDict("UI", ui));
    ASSERT_TRUE(ui.GetBool("saveGameExists", exists));
    EXPECT_FALSE(exists);
    {
        LogCapture log;
        Send(MSG_LOAD_TEST_SAVE);
        EXPECT_TRUE(log.Contains(LOG_CONSOLE, "^1Failed to load game from '" + SavePath() + "'"));
        EXPECT_TRUE(log.ContainsAny("is not a regular file, refused"));
    }
    EXPECT_EQ(m_app.GetLoadState(), 0);
    EXPECT_TRUE(std::filesystem::is_fifo(SavePath()));
    std::filesystem::remove(SavePath());
}

TEST_F(SaveGameApp, ABadLevelPathInTheSaveIsRefused)
{
    ASSERT_TRUE(m_app.StartGame("levels/testtrack/testtrack", false, false));
    Send(MSG_LEVEL_LOADED);
    ASSERT_TRUE(ai::GameLogic::Get()->SaveGame());
    const std::string good = ReadFile(SavePath());
    ASSERT_GT(good.size(), ai::SAVE_HEADER_SIZE + 268u);
    for (const char* level : {"/etc/levels", "levels\\..\\..\\secret", "levels\\nothing\\here"}) {
        std::string bytes = good;
        const u32 n = static_cast<u32>(std::strlen(level));
        const char length[4] = {char(n), 0, 0, 0};
        bytes.replace(ai::SAVE_HEADER_SIZE, 4, length, 4);
        bytes.replace(ai::SAVE_HEADER_SIZE + 4, n, level, n);
        WriteFile(SavePath(), bytes);
        LogCapture log;
        EXPECT_FALSE(m_app.LoadGame("Saves/test.sav")) << level;
        EXPECT_TRUE(log.Contains(LOG_CONSOLE, "^1Failed to load game from '" + SavePath() + "'")) << level;
        EXPECT_NE(m_app.GetLoadState(), 2);
    }
}

// A save made with the hero on foot on the compound comes back on foot: the hero is the
// current character, shown, where he stood and as hurt as he was, the truck parked without
// its player, and w runs him on.
TEST_F(SaveGameApp, ASaveOnFootLoadsTheHeroBackOnFoot)
{
    CompoundOnFoot onFoot(m_app);
    ai::PlayerCharacter* hero = onFoot.StepOut();
    ASSERT_NE(hero, nullptr);
    ASSERT_NE(onFoot.truck, nullptr);
    const i32 truckId = onFoot.truck->GetId().value;
    Key(SAVE_TEST_KEY_W, true);
    Frames(40);
    Key(SAVE_TEST_KEY_W, false);
    Frames(40);
    hero->m_health = 37.0f;
    const i32 shieldId = hero->m_shield.value;
    ASSERT_NE(ai::EntityId(shieldId).GetEntity(), nullptr);
    Press(SAVE_TEST_KEY_F5);
    ASSERT_TRUE(std::filesystem::exists(SavePath()));
    const Vec3 saved = hero->GetPosition();
    const i32 heroId = hero->GetId().value;

    // He runs on and heals; the load puts him back.
    Key(SAVE_TEST_KEY_W, true);
    Frames(60);
    Key(SAVE_TEST_KEY_W, false);
    hero->m_health = hero->m_maxHealth;
    ASSERT_GT(hero->GetPosition().Distance(saved), 1.0f);
    {
        AppListens hears(m_app, {MSG_LOAD_TEST_SAVE, MSG_LEVEL_LOADED});
        LogCapture log;
        Press(SAVE_TEST_KEY_F9);
        EXPECT_TRUE(log.Contains(LOG_CONSOLE, "Game loaded from '" + SavePath() + "' ok"));
        // This setup's null device refuses the tiny render targets; nothing else may fail.
        for (const LogCapture::Line& line : log.Lines())
            EXPECT_TRUE(line.level != LOG_ERROR || line.text.find("Rt is too large") != std::string::npos)
                << line.text;
    }
    hero = ai::PlayerCharacter::GetCurrentCharacter();
    ASSERT_NE(hero, nullptr);
    EXPECT_EQ(hero->GetId().value, heroId);
    EXPECT_EQ(hero->m_shield.value, shieldId) << "his own shield, no new one";
    EXPECT_STREQ(hero->GetName(), "MainHero");
    EXPECT_FALSE(hero->HasFlags(ai::ENTITY_HIDDEN));
    EXPECT_LT(hero->GetPosition().Distance(saved), 1e-3f);
    EXPECT_FLOAT_EQ(hero->m_health, 37.0f);
    ai::Player* player = ai::GameLogic::Get()->GetLocalPlayer();
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->GetVehicle(), nullptr) << "still on foot";
    ai::BaseEntity* truck = ai::EntityContainer::Get()->GetEntity(ai::EntityId(truckId));
    ASSERT_NE(truck, nullptr);
    EXPECT_FALSE(truck->HasFlags(ai::ENTITY_HIDDEN));
    EXPECT_EQ(m_app.GetCameraMode(), CAMERA_MODE_CHARACTER) << "behind the hero again";
    onFoot.Frames(1);
    EXPECT_TRUE(InView(hero->GetPosition() + Vec3(0.0f, 1.0f, 0.0f), 15.0f)) << "the hero's camera shows him";
    const Vec3 start = hero->GetPosition();
    Key(SAVE_TEST_KEY_W, true);
    Frames(60);
    Key(SAVE_TEST_KEY_W, false);
    const Vec3 ran = hero->GetPosition();
    EXPECT_GT(Vec3(ran.x - start.x, 0.0f, ran.z - start.z).Length(), 2.0f) << "w runs the loaded hero";
}


// The layout of a save record as BaseEntity::SaveBinary writes it: the render part (a
// flag, the model's and the skin's flags and names, the render entity's fixed bytes), then
// the fields below, then the reflected members and the class's own part.
struct RecordField {
    const char* name;
    size_t size;
};
constexpr RecordField BASE_RECORD_FIELDS[] = {
    {"network id", 4}, {"think delay", 4}, {"update stamp", 4}, {"flags", 2},
    {"translation x", 4}, {"translation y", 4}, {"translation z", 4}, {"rotation x", 4},
    {"rotation y", 4}, {"rotation z", 4}, {"rotation w", 4}, {"bounds", 24},
    {"parent", 4}, {"parent bone", 4}, {"colour", 4}, {"view distance", 4},
    {"opacity", 4}, {"health", 4}, {"maximum health", 4}, {"relationship group", 4},
    {"solid type", 4}, {"physics flags", 4}, {"last contact time", 4}, {"had a body", 1},
};
// Where the pose (translation and rotation) lies among them.
constexpr size_t BASE_POSE_FIELD = 4;
constexpr size_t BASE_POSE_FLOATS = 7;

// Where the render entity's part begins in a record (after the model byte, the two flags
// and the model's and the skin's names they announce); npos without a model.
size_t RenderRecordStart(const std::string& record)
{
    if (record.size() < 3 || record[0] != 1)
        return std::string::npos;
    size_t at = 3;
    for (int text = 0; text < 2; ++text) {
        if (record[1 + text] == 0)
            continue;
        u32 length = 0;
        if (at + 4 > record.size())
            return std::string::npos;
        std::memcpy(&length, record.data() + at, 4);
        at += 4 + length;
    }
    return at + RENDER_ENTITY_SAVE_SIZE <= record.size() ? at : std::string::npos;
}

// Where the fields after the render part begin; npos when the record is too short for them.
size_t BaseFieldsStart(const std::string& record)
{
    if (record.empty())
        return std::string::npos;
    size_t at = 1;
    if (record[0] == 1) {
        at = RenderRecordStart(record);
        if (at == std::string::npos)
            return at;
        at += RENDER_ENTITY_SAVE_SIZE;
    }
    size_t size = 0;
    for (const RecordField& f : BASE_RECORD_FIELDS)
        size += f.size;
    return at + size <= record.size() ? at : std::string::npos;
}

// The name of the field a byte lies in, as far as the layout tells.
std::string FieldAt(const std::string& record, size_t byte)
{
    size_t at = BaseFieldsStart(record);
    if (at == std::string::npos)
        return "";
    if (byte < at)
        return byte == 0 ? " (model flag)" : " (render part)";
    for (const RecordField& f : BASE_RECORD_FIELDS) {
        if (byte < at + f.size)
            return std::string(" (") + f.name + ")";
        at += f.size;
    }
    return " (members or the class's part)";
}

// The 4-byte floats of a record (their offsets) that a load gives back within rounding: a
// pose, stored as a translation and a rotation that a load makes a matrix of and the next
// save takes apart again (a rotation's components come back within rounding of their
// float; a pose derived from a settled body, an effect's on the truck, within the
// tolerance). The base record's pose, and an effect entity's effect pose (before its
// tint, at the end of the effect's part) and local transform (the record's last 28
// bytes). Every other byte must come back as it was.
std::vector<size_t> RoundingFloats(ai::BaseEntity* e, const std::string& record)
{
    std::vector<size_t> out;
    size_t at = BaseFieldsStart(record);
    if (at == std::string::npos)
        return out;
    for (size_t k = 0; k < BASE_POSE_FIELD; ++k)
        at += BASE_RECORD_FIELDS[k].size;
    for (size_t k = 0; k < BASE_POSE_FLOATS; ++k)
        out.push_back(at + 4 * k);
    if (std::string(e->GetClassDesc()->name) == "EffectEntity") {
        const auto* effect = static_cast<const ai::EffectEntity*>(e);
        size_t end = record.size();
        if (effect->m_hasLocalTransform && end >= 28) {
            end -= 28;
            for (size_t k = 0; k < 7; ++k)
                out.push_back(end + 4 * k);
        }
        if (effect->m_effect.definition && end >= 32)
            for (size_t k = 0; k < 7; ++k)
                out.push_back(end - 32 + 4 * k);
    }
    return out;
}

// The parts of a class's record that a load makes anew by design, so that a record
// written after a load holds other bytes there: a static shield's shimmer phase (its
// render entity's second custom value) is drawn at random again, and a valve's mask of
// the bones its animation wrote (the last 32 bytes) is what the pose step after the
// load wrote, the wheel in the same place.
std::vector<std::pair<size_t, size_t>> RemadeOnLoad(const std::string& className, const std::string& record)
{
    // The render record: skin, 16 previous and 16 target lighting floats, fade time,
    // set-at-once byte, pins and their mask, transparency, then the 4 custom values.
    constexpr size_t RENDER_CUSTOM_VALUE_1 = 4 + 64 + 64 + 4 + 1 + 4 + 4 + 4 + 4;
    std::vector<std::pair<size_t, size_t>> out;
    if (className == "StaticShield")
        if (const size_t at = RenderRecordStart(record); at != std::string::npos)
            out.emplace_back(at + RENDER_CUSTOM_VALUE_1, at + RENDER_CUSTOM_VALUE_1 + 4);
    if (className == "Valve" && record.size() >= 32)
        out.emplace_back(record.size() - 32, record.size());
    return out;
}

// The byte ranges where two records of one entity differ, each with the field it lies in,
// "" when they are alike. A difference inside one of the rounding floats (offsets) is let
// pass when both read as ordinary floats (neither subnormal nor huge) within the
// tolerance; any other differing byte is a field the load lost.
std::string RecordDifferences(const std::string& className, const std::string& savedRecord,
                              const std::string& loadedRecord, const std::vector<size_t>& rounding, float tolerance)
{
    if (savedRecord.size() != loadedRecord.size())
        return " its length";
    std::string saved = savedRecord, loaded = loadedRecord;
    for (const auto& [from, to] : RemadeOnLoad(className, saved))
        for (size_t k = from; k < to && k < saved.size(); ++k)
            saved[k] = loaded[k] = 0;
    const auto roundingField = [&](size_t byte) {
        for (size_t at : rounding)
            if (byte >= at && byte < at + 4 && at + 4 <= saved.size())
                return at;
        return std::string::npos;
    };
    const auto ordinary = [](float f) { return std::fpclassify(f) == FP_NORMAL && std::fabs(f) < 1e6f; };
    std::string out;
    for (size_t n = 0; n < saved.size(); ++n) {
        if (saved[n] == loaded[n])
            continue;
        size_t last = n;
        if (const size_t at = roundingField(n); at != std::string::npos) {
            last = at + 3;
            float a = 0.0f, b = 0.0f;
            std::memcpy(&a, saved.data() + at, 4);
            std::memcpy(&b, loaded.data() + at, 4);
            if (tolerance > 0.0f && ordinary(a) && ordinary(b) &&
                std::fabs(a - b) <= tolerance * std::max(1.0f, std::max(std::fabs(a), std::fabs(b)))) {
                n = last;
                continue;
            }
            n = at;
        } else {
            while (last + 1 < saved.size() && saved[last + 1] != loaded[last + 1] &&
                   roundingField(last + 1) == std::string::npos)
                ++last;
        }
        out += " " + std::to_string(n) + (last > n ? ".." + std::to_string(last) : std::string()) +
               FieldAt(savedRecord, n);
        n = last;
    }
    return out;
}

// Everything a save must bring back of one entity: the fields a player sees, named, and
// the entity's whole save record (every reflected member, every link it keeps as the
// handle of the entity it names, a vehicle's motor, controls and equipment, a gun's
// ammunition, an AI's state) as bytes.
struct RoundTripEntity {
    std::string className;
    std::string name;
    i32 parent = -1;
    Matrix4 world;
    Vec3 velocity;
    float health = 0.0f;
    u32 flags = 0;
    std::string record;
    std::vector<size_t> rounding; // RoundingFloats of the record
};

class SaveRoundTrip : public SaveGameApp, public ::testing::WithParamInterface<const char*> {
protected:
    std::set<std::string> m_levelComplaints;

    // The entities by handle; the records written through the entities' own SaveBinary.
    std::map<i32, RoundTripEntity> Capture()
    {
        std::map<i32, RoundTripEntity> out;
        std::vector<std::pair<i32, ai::BaseEntity*>> order;
        ai::EntityInnerContainer& table = ai::EntityContainer::Get()->GetMainTable();
        for (i32 i = table.GetHead(); i >= 0; i = table.GetNode(i).next) {
            ai::BaseEntity* e = table.GetNode(i).object;
            if (!e || e->HasFlags(ai::ENTITY_REMOVED) || !e->GetDef() ||
                std::string(e->GetClassDesc()->name) == "ScenePhysicsEntity")
                continue;
            RoundTripEntity r;
            r.className = e->GetClassDesc()->name;
            r.name = e->GetName() ? e->GetName() : "";
            r.parent = e->GetParentId().value;
            r.world = e->GetWorldMatrix();
            r.velocity = e->GetLinearVelocity();
            r.health = e->m_health;
            r.flags = e->GetFlags();
            out[e->GetId().value] = r;
            order.emplace_back(e->GetId().value, e);
        }
        const std::string path = m_root.File("records.bin");
        std::vector<u32> ends;
        {
            FileHandle file = FileServer::Get()->Open(path.c_str(), FILE_OPEN_WRITE, FILE_ACCESS_TRUSTED);
            EXPECT_TRUE(file.IsOpen());
            for (auto& [id, e] : order) {
                EXPECT_TRUE(e->SaveBinary(file)) << id;
                ends.push_back(file.Tell());
            }
        }
        ai::SavedSoundChannels::Clear();
        const std::string bytes = ReadFile(path);
        u32 at = 0;
        for (size_t k = 0; k < order.size() && ends[k] <= bytes.size(); ++k) {
            RoundTripEntity& r = out[order[k].first];
            r.record = bytes.substr(at, ends[k] - at);
            r.rounding = RoundingFloats(order[k].second, r.record);
            at = ends[k];
        }
        return out;
    }

    // Fails on the first difference with the entity and the field; every record that
    // differs is named.
    static void Compare(const std::map<i32, RoundTripEntity>& want, const std::map<i32, RoundTripEntity>& got,
                        const char* when, float tolerance, bool records)
    {
        for (const auto& [id, w] : want) {
            auto it = got.find(id);
            ASSERT_NE(it, got.end()) << when << ": entity " << id << " '" << w.name << "' (" << w.className
                                     << ") is missing";
            const RoundTripEntity& g = it->second;
            std::string who = std::string(when) + ": entity " + std::to_string(id) + " '" + w.name + "' (" +
                              w.className;
            if (auto up = want.find(w.parent); up != want.end())
                who += ", child of " + std::to_string(w.parent) + " '" + up->second.name + "' (" + up->second.className + ")";
            who += ") ";
            ASSERT_EQ(g.className, w.className) << who << "class";
            ASSERT_EQ(g.name, w.name) << who << "name";
            ASSERT_EQ(g.parent, w.parent) << who << "parent";
            ASSERT_EQ(g.health, w.health) << who << "health";
            ASSERT_EQ(g.flags, w.flags) << who << "flags";
            // Every pose comes back but for the crates the test track's pit floats: its force
            // field pushes them while a load settles the bodies.
            if (w.name.rfind("pit_crate", 0) != 0)
                for (int k = 0; k < 16; ++k)
                    ASSERT_NEAR(g.world.m[k], w.world.m[k], tolerance) << who << "transform element " << k;
            // A free body's motion, a kinematic one's (a soldier's controller, a helicopter)
            // last move.
            ASSERT_NEAR((g.velocity - w.velocity).Length(), 0.0f, tolerance * 10.0f) << who << "velocity";
            // Every class's record, byte for byte: a field its LoadBinary drops is written
            // differently by the loaded entity.
            if (records) {
                // A pose kept in a record (an effect's emitter on the settled truck) within
                // the tolerance the velocities get.
                const std::string diffs = RecordDifferences(w.className, w.record, g.record, w.rounding, tolerance * 10.0f);
                if (!diffs.empty())
                    ADD_FAILURE() << who << "save record differs (" << w.record.size() << " / " << g.record.size()
                                  << " bytes) at" << diffs;
            }
        }
        for (const auto& [id, g] : got)
            ASSERT_TRUE(want.count(id)) << when << ": extra entity " << id << " '" << g.name << "' (" << g.className
                                        << ")";
    }

    // The shot effects of every turret and helicopter, by handle.
    static std::map<i32, std::vector<i32>> ShotEffects()
    {
        std::map<i32, std::vector<i32>> out;
        ai::EntityInnerContainer& table = ai::EntityContainer::Get()->GetMainTable();
        for (i32 i = table.GetHead(); i >= 0; i = table.GetNode(i).next) {
            ai::BaseEntity* e = table.GetNode(i).object;
            std::vector<i32>* effects = e ? &out[e->GetId().value] : nullptr;
            if (ai::IsGameClass(e, ai::GameClass::Turret))
                for (u32 k = 0; k < static_cast<ai::Turret*>(e)->GetShotEffectCount(); ++k)
                    effects->push_back(static_cast<ai::Turret*>(e)->GetShotEffect(k).value);
            else if (ai::IsGameClass(e, ai::GameClass::Helicopter))
                for (u32 k = 0; k < static_cast<ai::Helicopter*>(e)->GetShotEffectCount(); ++k)
                    effects->push_back(static_cast<ai::Helicopter*>(e)->GetShotEffect(k).value);
            if (effects && effects->empty())
                out.erase(e->GetId().value);
        }
        return out;
    }

    // Drives (w), fires (mouse1's "+veh_primary_fire") and lets the AI act.
    void Play(int frames)
    {
        Key(SAVE_TEST_KEY_W, true);
        ConCmdSystem::ExecuteLine("+veh_primary_fire");
        Frames(frames);
        ConCmdSystem::ExecuteLine("-veh_primary_fire");
        Key(SAVE_TEST_KEY_W, false);
        Frames(2);
    }

    // The warnings and errors the level's start and play logged.
    static std::set<std::string> Complaints(const LogCapture& log)
    {
        std::set<std::string> out;
        for (const LogCapture::Line& line : log.Lines())
            if (line.level == LOG_ERROR || line.level == LOG_WARNING)
                out.insert(line.text);
        return out;
    }

    // Loads the quick save; the load logs no warning or error the level did not log before.
    void LoadTestSave()
    {
        LogCapture log;
        Send(MSG_LOAD_TEST_SAVE);
        ASSERT_TRUE(log.Contains(LOG_CONSOLE, "Game loaded from '" + SavePath() + "' ok"));
        Send(MSG_LEVEL_LOADED);
        for (const std::string& text : Complaints(log))
            EXPECT_TRUE(m_levelComplaints.count(text)) << "the load logged: " << text;
        // The shared random sequence is no part of a save: each load plays on from the same
        // point of it, so that two plays of one save can be compared.
        SeedRand(SAVE_TEST_RANDOM_SEED);
    }
};

// The comparison of two records goes by their fields: a byte that differs outside a float
// known to round is reported, whatever floats the bytes around it would read as (a lost
// flag in front of a float once passed as the float's rounding); a rounding float passes
// within the tolerance only.
TEST(SaveRecordComparison, ALostByteIsReportedAndOnlyAPoseRounds)
{
    for (const float value : {0.75f, 1.5f, 3.0f, 6.0f, 10.0f, 100.0f}) {
        for (size_t pad = 0; pad < 5; ++pad) {
            std::string saved(pad, '\x7');
            saved += '\1';
            char bytes[4];
            std::memcpy(bytes, &value, 4);
            saved.append(bytes, 4);
            saved += std::string(3, '\0');
            std::string loaded = saved;
            loaded[pad] = 0;
            // A pose after them rounds; the flag is no part of it.
            const std::vector<size_t> rounding = {pad + 5};
            EXPECT_EQ(RecordDifferences("X", saved, loaded, rounding, 1e-3f), " " + std::to_string(pad))
                << value << " after " << pad << " bytes";
        }
    }
    std::string saved(12, '\0');
    const float a = 0.5f, near = 0.5f + 1e-6f, far = 0.6f;
    std::memcpy(saved.data() + 4, &a, 4);
    std::string loaded = saved;
    std::memcpy(loaded.data() + 4, &near, 4);
    EXPECT_EQ(RecordDifferences("X", saved, loaded, {4}, 1e-4f), "");
    EXPECT_EQ(RecordDifferences("X", saved, loaded, {4}, 0.0f), " 4..7");
    EXPECT_EQ(RecordDifferences("X", saved, loaded, {}, 1e-4f), " 4") << "a float not known to round";
    std::memcpy(loaded.data() + 4, &far, 4);
    EXPECT_EQ(RecordDifferences("X", saved, loaded, {4}, 1e-4f), " 4..7");
    EXPECT_EQ(RecordDifferences("X", saved, saved + "x", {4}, 1e-4f), " its length");
}

TEST_P(SaveRoundTrip, EveryEntityComesBackAsItWasSavedAndPlaysOnAlike)
{
    const std::string level = std::string("levels/") + GetParam() + "/" + GetParam();
    ai::Player* player = nullptr;
    i32 vehicleId = -1;
    {
        LogCapture startAndPlay;
        ASSERT_TRUE(m_app.StartGame(level.c_str(), false, false));
        Send(MSG_LEVEL_LOADED);
        player = ai::GameLogic::Get()->GetLocalPlayer();
        ASSERT_NE(player, nullptr);
        vehicleId = player->GetVehicle() ? player->GetVehicle()->GetId().value : -1;
        Play(300);
        m_levelComplaints = Complaints(startAndPlay);
    }
    ASSERT_TRUE(ConCmdSystem::ExecuteLine("testSave", CONCMD_SOURCE_PLAYER));
    const std::map<i32, RoundTripEntity> saved = Capture();
    const std::map<i32, std::vector<i32>> shotEffects = ShotEffects();

    // The loaded world is the saved one (a transform passes through its stored rotation,
    // so it comes back within rounding) ...
    LoadTestSave();
    EXPECT_EQ(ShotEffects(), shotEffects) << "the turrets' and helicopters' muzzle flashes";
    const std::map<i32, RoundTripEntity> loaded = Capture();
    Compare(saved, loaded, "after the load", 1e-4f, true);
    player = ai::GameLogic::Get()->GetLocalPlayer();
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->GetVehicle() ? player->GetVehicle()->GetId().value : -1, vehicleId) << "the same vehicle";
    Play(300);
    const std::map<i32, RoundTripEntity> first = Capture();

    // ... and a second load of the same save gives every record byte for byte, and plays
    // on the same way.
    LoadTestSave();
    Compare(loaded, Capture(), "after a second load", 0.0f, true);
    Play(300);
    Compare(first, Capture(), "300 frames after a second load", 1e-3f, false);
}

// What the vehicle HUD shows of the player's truck, as its script reads it: health,
// the primary gun's shells and charge, and (in heat) the booster's heat, which cools
// from frame to frame.
std::string VehicleHudValues(float* heat = nullptr)
{
    ScriptServer* scripts = ScriptServer::Get();
    if (!scripts->RunString("local v = GetPlayer() and GetPlayer():GetVehicle()\n"
                            "local g = v and v:GetPrimaryGun()\n"
                            "local b = v and v:GetBooster()\n"
                            "HUD_PROBE = v and string.format('health %s/%s shells %s/%s booster %s',\n"
                            "  tostring(v:GetHealth()), tostring(v:GetMaxHealth()),\n"
                            "  tostring(g and g:GetShellsInCharge()), tostring(g and g:GetChargeSize()),\n"
                            "  tostring(b ~= nil)) or 'no vehicle'\n"
                            "HUD_HEAT = b and b:GetHeatValue() or -1",
                            "hud probe"))
        return "the probe failed";
    if (heat)
        scripts->Globals().GetFloat("HUD_HEAT", *heat);
    const char* text = nullptr;
    return scripts->Globals().GetString("HUD_PROBE", text) && text ? text : "";
}

// On the combat level F5 and F9 work from inside the tower turret: the load puts the player
// back at its controls, looking through it, and F5 saves again; the truck the HUD shows
// comes back with its health, shells and heat.
TEST_F(SaveGameApp, F5AndF9FromTheCombatTurretBringThePlayerBackToIt)
{
    constexpr i32 KEY_F5 = 116;
    constexpr i32 KEY_F9 = 120;
    ASSERT_TRUE(m_app.StartGame("levels/combat/combat", false, false));
    Send(MSG_LEVEL_LOADED);
    ConCmdSystem::ExecuteLine("+veh_primary_fire");
    Frames(60);
    ConCmdSystem::ExecuteLine("-veh_primary_fire");
    Frames(2);
    ai::BaseEntity* truck = ai::GameLogic::Get()->GetLocalPlayer()->GetVehicle();
    ASSERT_NE(truck, nullptr);
    truck->m_health -= 250.0f;
    ai::Player* player = ai::GameLogic::Get()->GetLocalPlayer();
    ASSERT_NE(player, nullptr);
    const i32 truckId = player->GetVehicle() ? player->GetVehicle()->GetId().value : -1;
    ai::BaseEntity* turret = ai::EntityContainer::Get()->FindEntityByName("tower_turret");
    ASSERT_NE(turret, nullptr);
    const i32 turretId = turret->GetId().value;
    // The player's side of the level: back in the truck's seat first (the HUD), then the turret.
    const auto tap = [this](i32 key) {
        Key(key, true);
        Key(key, false);
        Frames(2);
    };
    // F9 posts message 120, which the running game hands to the application.
    const auto f9 = [&] {
        SaveGameMessages posted;
        Kernel* kernel = Kernel::Get();
        const i32 listener = kernel->RegisterListener(&posted);
        ASSERT_TRUE(kernel->Subscribe(listener, MSG_LOAD_TEST_SAVE));
        tap(KEY_F9);
        kernel->GetMessageSystem()->DeliverDue(0.0f);
        kernel->UnregisterListener(listener);
        ASSERT_EQ(posted.ids, std::vector<i32>{MSG_LOAD_TEST_SAVE});
        LogCapture log;
        Send(MSG_LOAD_TEST_SAVE);
        EXPECT_TRUE(log.Contains(LOG_CONSOLE, "Game loaded from '" + SavePath() + "' ok"));
        Send(MSG_LEVEL_LOADED);
    };
    float heat = 0.0f;
    std::string hud;
    {
        LogCapture log;
        tap(KEY_F5);
        EXPECT_TRUE(log.Contains(LOG_CONSOLE, "Game saved to 'test.sav' ok")) << "F5 while driving";
        hud = VehicleHudValues(&heat);
    }
    EXPECT_EQ(hud, "health 750/1000 shells 60/60 booster true");
    EXPECT_GT(heat, 0.1f) << "the booster fired";
    Frames(60);
    f9();
    Frames(2);
    float loadedHeat = 0.0f;
    EXPECT_EQ(VehicleHudValues(&loadedHeat), hud) << "the HUD shows the truck as it was";
    // A frame or two of cooling apart.
    EXPECT_NEAR(loadedHeat, heat, 0.05f);
    player = ai::GameLogic::Get()->GetLocalPlayer();
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->GetVehicle() ? player->GetVehicle()->GetId().value : -1, truckId);

    turret = ai::EntityContainer::Get()->FindEntityByName("tower_turret");
    ASSERT_NE(turret, nullptr);
    ASSERT_TRUE(ScriptServer::Get()->RunString("Mission:ManTurret()", "test"));
    ConCmdSystem::ExecuteLine("set ed_camMode 8");
    Frames(5);
    ASSERT_EQ(player->GetTurret(), turret);
    ASSERT_EQ(InputSystem::Get()->GetControlMode(), u32(CONTROL_MODE_CAMERA8));
    {
        LogCapture log;
        tap(KEY_F5);
        EXPECT_TRUE(log.Contains(LOG_CONSOLE, "Game saved to 'test.sav' ok")) << "F5 in the turret";
    }
    Frames(30);
    f9();
    Frames(2);
    player = ai::GameLogic::Get()->GetLocalPlayer();
    ASSERT_NE(player, nullptr);
    ai::BaseEntity* loadedTurret = player->GetTurret();
    ASSERT_NE(loadedTurret, nullptr) << "back at the turret";
    EXPECT_EQ(loadedTurret->GetId().value, turretId);
    EXPECT_EQ(player->GetVehicle(), nullptr);
    EXPECT_EQ(m_app.GetCameraMode(), 8) << "looking through it";
    EXPECT_EQ(InputSystem::Get()->GetControlMode(), u32(CONTROL_MODE_CAMERA8));
    {
        LogCapture log;
        tap(KEY_F5);
        EXPECT_TRUE(log.Contains(LOG_CONSOLE, "Game saved to 'test.sav' ok")) << "F5 again";
    }
}

// Hostile saves of the combat level: cut short anywhere, an entity count far past what
// the file holds (16,383 headers and no records). Each is refused with a message in a
// bounded time, and the game answers on.
TEST_F(SaveGameApp, TruncatedAndOverCountedSavesAreRefused)
{
    ASSERT_TRUE(m_app.StartGame("levels/combat/combat", false, false));
    Send(MSG_LEVEL_LOADED);
    ASSERT_TRUE(ai::GameLogic::Get()->SaveGame());
    const std::string good = ReadFile(SavePath());
    const size_t body = ai::SAVE_HEADER_SIZE + 268u + 12u;
    ASSERT_GT(good.size(), body + 4u);
    std::vector<std::pair<std::string, std::string>> cases;
    for (size_t cut : {body - 3, body + 40, good.size() / 2, good.size() - 5})
        cases.emplace_back("cut at " + std::to_string(cut), good.substr(0, cut));
    {
        std::string headers = good.substr(0, body);
        const u32 n = 16383;
        headers.append(reinterpret_cast<const char*>(&n), 4);
        for (u32 i = 0; i < n; ++i) {
            const u32 classLength = 5, nameLength = 0;
            const i32 def = 0, id = i32(i + 1);
            headers.append(reinterpret_cast<const char*>(&classLength), 4).append("Truck");
            headers.append(reinterpret_cast<const char*>(&def), 4);
            headers.append(reinterpret_cast<const char*>(&nameLength), 4);
            headers.append(reinterpret_cast<const char*>(&id), 4);
        }
        cases.emplace_back("16383 headers without records", headers);
    }
    for (const auto& [what, bytes] : cases) {
        WriteFile(SavePath(), bytes);
        LogCapture log;
        EXPECT_FALSE(m_app.LoadGame("Saves/test.sav")) << what;
        EXPECT_TRUE(log.Contains(LOG_CONSOLE, "^1Failed to load game from '" + SavePath() + "'")) << what;
        EXPECT_NE(m_app.GetLoadState(), 2) << what;
        EXPECT_LT(ai::EntityContainer::Get()->GetMainTable().GetCount(), 4000u) << what;
    }
    // The game still starts a level and saves.
    ASSERT_TRUE(m_app.StartGame("levels/combat/combat", false, false));
    Send(MSG_LEVEL_LOADED);
    EXPECT_TRUE(ai::GameLogic::Get()->SaveGame());
}

// Where the fields of a save body lie: the entity headers and the first entity's record.
struct SaveLayout {
    struct Header {
        size_t classAt = 0; // the class name's length word
        size_t nameAt = 0;  // the entity name's length word
        size_t idAt = 0;
        std::string className;
        std::string name;
        i32 id = -1;
    };
    std::vector<Header> headers;
    size_t transformAt = 0; // the first record's transform (7 floats), then bounds, then its parent
    size_t parentAt = 0;
};

u32 SaveU32At(const std::string& b, size_t at)
{
    u32 v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

void SavePutU32At(std::string& b, size_t at, u32 v)
{
    b.replace(at, 4, reinterpret_cast<const char*>(&v), 4);
}

SaveLayout ParseSave(const std::string& b)
{
    SaveLayout out;
    size_t at = ai::SAVE_HEADER_SIZE + 268u + 12u;
    const u32 count = SaveU32At(b, at);
    at += 4;
    for (u32 i = 0; i < count; ++i) {
        SaveLayout::Header h;
        h.classAt = at;
        h.className = b.substr(at + 4, SaveU32At(b, at));
        at += 4 + h.className.size() + 4;
        h.nameAt = at;
        h.name = b.substr(at + 4, SaveU32At(b, at));
        at += 4 + h.name.size();
        h.idAt = at;
        h.id = static_cast<i32>(SaveU32At(b, at));
        at += 4;
        out.headers.push_back(h);
    }
    // Render record: the flag, the model and skin flags and names, then its fixed bytes.
    if (b[at++]) {
        const bool model = b[at++] != 0;
        const bool skin = b[at++] != 0;
        if (model)
            at += 4 + SaveU32At(b, at);
        if (skin)
            at += 4 + SaveU32At(b, at);
        at += RENDER_ENTITY_SAVE_SIZE;
    }
    at += 4 + 4 + 4 + 2; // network id, think delay, update stamp, flags
    out.transformAt = at;
    out.parentAt = at + 28 + 24;
    return out;
}

// Every file under a folder, by path.
std::set<std::string> FilesUnder(const std::string& folder)
{
    std::set<std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (!it->is_directory())
            out.insert(it->path().string());
    return out;
}

// Hostile saves of the test track through the game's own load: each is refused with a clear
// ERROR (or, for a name that only looks like a path, loaded as a name), nothing is written
// outside the save folder, and the game runs on. A refused save leaves the running level as
// it was (what the headers show is refused before the level goes; what only the entity
// records show, after it was kept, by building it again) with one ERROR.
TEST_F(SaveGameApp, HostileSavesAreRefusedAndTheGameRunsOn)
{
    ASSERT_TRUE(m_app.StartGame("levels/testtrack/testtrack", false, false));
    Send(MSG_LEVEL_LOADED);
    Frames(30);
    ASSERT_TRUE(ai::GameLogic::Get()->SaveGame());
    const std::string good = ReadFile(SavePath());
    const SaveLayout layout = ParseSave(good);
    ASSERT_GT(layout.headers.size(), 10u);
    ASSERT_LT(layout.parentAt + 4, good.size());
    ASSERT_EQ(SaveU32At(good, layout.parentAt), u32(ai::ENTITY_ID_NONE)) << "the first entity has no parent";

    // Two linked entities of different classes trade handles: the truck's cabin and an effect.
    const auto find = [&](const char* className) {
        for (const SaveLayout::Header& h : layout.headers)
            if (h.className == className)
                return &h;
        return static_cast<const SaveLayout::Header*>(nullptr);
    };
    const SaveLayout::Header* cabin = find("Cabin");
    const SaveLayout::Header* effect = find("EffectEntity");
    ASSERT_TRUE(cabin && effect);
    const SaveLayout::Header& first = layout.headers[0];

    struct Case {
        std::string what;
        std::string bytes;
        std::string error;    // empty: the file loads
        bool keepsLevel;      // refused with the running level kept
        int errors = 1;       // the ERROR lines it logs
    };
    std::vector<Case> cases;
    const auto spliced = [&](size_t at, size_t length, const std::string& with) {
        std::string b = good;
        b.replace(at, length, with);
        return b;
    };
    const auto lengthAndText = [](const std::string& text) {
        const u32 n = static_cast<u32>(text.size());
        return std::string(reinterpret_cast<const char*>(&n), 4) + text;
    };
    cases.push_back({"an unknown class",
                     spliced(first.classAt, 4 + first.className.size(), lengthAndText("NoSuchClass")),
                     "is saved as class 'NoSuchClass'", true});
    {
        std::string b = good;
        SavePutU32At(b, first.classAt, 0x80000000u);
        // The string reader names the length, the header reader the entity.
        cases.push_back({"a 2 GB class name", b, "holds a name that is too long", true, 2});
    }
    {
        std::string b = good;
        SavePutU32At(b, cabin->idAt, u32(effect->id));
        SavePutU32At(b, effect->idAt, u32(cabin->id));
        cases.push_back({"a handle of the wrong class", b, "a link names an entity of the wrong class", true});
    }
    {
        std::string b = good;
        SavePutU32At(b, layout.parentAt, u32(first.id));
        cases.push_back({"an entity parented to itself", b, "its parent is the entity itself", true});
    }
    {
        std::string b = good;
        SavePutU32At(b, layout.transformAt, 0x7fc00000u);
        cases.push_back({"a NaN transform", b, "the transform or the bounds are not finite", true});
        b = good;
        SavePutU32At(b, layout.transformAt + 4, 0x7f800000u);
        cases.push_back({"an infinite transform", b, "the transform or the bounds are not finite", true});
    }
    const std::string pathName = "..\\..\\..\\outside/../../escape.sav";
    const SaveLayout::Header* smoke = nullptr;
    for (const SaveLayout::Header& h : layout.headers)
        if (h.name == "smoke_stack")
            smoke = &h;
    ASSERT_NE(smoke, nullptr);
    cases.push_back({"a name with path characters",
                     spliced(smoke->nameAt, 4 + smoke->name.size(), lengthAndText(pathName)), "", false});

    {
        // The test track's entities under the combat level's path.
        std::string b = good;
        const std::string combat = "levels\\combat\\combat";
        SavePutU32At(b, ai::SAVE_HEADER_SIZE, static_cast<u32>(combat.size()));
        b.replace(ai::SAVE_HEADER_SIZE + 4, combat.size(), combat);
        // The definitions are the game's, not a level's: the entities come back in the
        // other level's scenery, and the game runs on.
        cases.push_back({"another level's path", b, "", false});
    }
    const std::string userFolder = GetSystemPaths().userFolder.CStr();
    const std::set<std::string> filesBefore = FilesUnder(m_root.Path());
    const std::set<std::string> userFilesBefore = FilesUnder(userFolder);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The running level, as the refusal must leave it when it comes before the level goes.
        ASSERT_TRUE(m_app.StartGame("levels/testtrack/testtrack", false, false));
        Send(MSG_LEVEL_LOADED);
        ai::BaseEntity* truck = ai::GameLogic::Get()->GetLocalPlayer()->GetVehicle();
        ASSERT_NE(truck, nullptr);
        const i32 truckId = truck->GetId().value;
        const Vec3 truckAt = truck->GetPosition();
        const std::string levelFolder = ai::GameLogic::Get()->GetLevelFolder();
        const u32 entities = ai::EntityContainer::Get()->GetMainTable().GetCount();
        WriteFile(SavePath(), c.bytes);
        LogCapture log;
        const bool loaded = m_app.LoadGame("Saves/test.sav");
        if (c.error.empty()) {
            EXPECT_TRUE(loaded);
            bool named = false;
            ai::EntityInnerContainer& table = ai::EntityContainer::Get()->GetMainTable();
            for (i32 i = table.GetHead(); i >= 0; i = table.GetNode(i).next)
                if (ai::BaseEntity* e = table.GetNode(i).object)
                    named = named || (e->GetName() && pathName == e->GetName());
            EXPECT_TRUE(named || c.bytes.find(pathName) == std::string::npos) << "only a name";
        } else {
            EXPECT_FALSE(loaded);
            EXPECT_TRUE(log.Contains(LOG_ERROR, c.error)) << c.error;
            EXPECT_TRUE(log.Contains(LOG_CONSOLE, "^1Failed to load game from '" + SavePath() + "'"));
            EXPECT_NE(m_app.GetLoadState(), 2);
        }
        if (c.keepsLevel) {
            EXPECT_EQ(ai::EntityContainer::Get()->GetMainTable().GetCount(), entities);
            ai::BaseEntity* still = ai::EntityContainer::Get()->GetEntity(ai::EntityId(truckId));
            ASSERT_NE(still, nullptr) << "the running truck stays";
            EXPECT_EQ(still->GetPosition().Distance(truckAt), 0.0f);
            ai::Player* player = ai::GameLogic::Get()->GetLocalPlayer();
            ASSERT_NE(player, nullptr);
            EXPECT_EQ(player->GetVehicle(), still) << "and the player drives it";
            EXPECT_EQ(ai::GameLogic::Get()->GetLevelFolder(), levelFolder);
            int errors = 0;
            for (const LogCapture::Line& line : log.Lines())
                errors += line.level == LOG_ERROR;
            EXPECT_EQ(errors, c.errors) << "one clear error";
        }
        Frames(5);
        for (const std::string& file : FilesUnder(m_root.Path()))
            EXPECT_TRUE(filesBefore.count(file) || file.rfind(userFolder, 0) == 0) << "written: " << file;
        for (const std::string& file : FilesUnder(userFolder))
            EXPECT_TRUE(userFilesBefore.count(file) || file.find("/Saves/") != std::string::npos)
                << "written: " << file;
    }
    // The game still starts a level and saves.
    ASSERT_TRUE(m_app.StartGame("levels/testtrack/testtrack", false, false));
    Send(MSG_LEVEL_LOADED);
    EXPECT_TRUE(ai::GameLogic::Get()->SaveGame());
}

// The seeds of the save fuzz target ("savegame_load"): a save of every shipped level after
// some play, as the game writes it now, and hostile files made from the test track's. With
// BRAKMOR_SAVEGAME_SEEDS naming a folder the test makes them there first (tools/
// savegame-seeds.sh puts them into the corpus). Then it checks the folder's seeds (the
// corpus's without the variable): each save loads, each hostile file is refused with the
// error it was made for. A seed the loader refuses early, in a format the game no longer
// writes, would keep the fuzzer out of the records.
TEST_F(SaveGameApp, TheSaveFuzzSeedsLoadOrAreRefusedWhereTheyWereMadeFor)
{
    struct Seed {
        const char* file;
        const char* error; // null: the save loads
    };
    const Seed seeds[] = {
        {"testtrack.sav", nullptr},
        {"compound.sav", nullptr},
        {"combat.sav", nullptr},
        {"testtrack_cut_in_records", "the record of entity"},
        {"testtrack_wrong_class_link", "a link names an entity of the wrong class"},
        {"testtrack_self_parent", "its parent is the entity itself"},
        {"testtrack_nan_transform", "the transform or the bounds are not finite"},
        {"testtrack_count_past_bound", "2147483647 entities saved"},
        {"testtrack_class_name_2gb", "holds a name that is too long"},
    };
    const char* made = std::getenv("BRAKMOR_SAVEGAME_SEEDS");
    const std::string folder = made && *made ? std::string(made)
                                             : ShippedGameDataFolder() + "/../../fuzz/corpus/savegame_load";
    if (made && *made) {
        std::filesystem::create_directories(folder);
        for (const char* level : {"testtrack", "compound", "combat"}) {
            const std::string path = std::string("levels/") + level + "/" + level;
            ASSERT_TRUE(m_app.StartGame(path.c_str(), false, false));
            Send(MSG_LEVEL_LOADED);
            Key(SAVE_TEST_KEY_W, true);
            ConCmdSystem::ExecuteLine("+veh_primary_fire");
            Frames(120);
            ConCmdSystem::ExecuteLine("-veh_primary_fire");
            Key(SAVE_TEST_KEY_W, false);
            Frames(2);
            ASSERT_TRUE(ai::GameLogic::Get()->SaveGame());
            WriteFile(folder + "/" + level + ".sav", ReadFile(SavePath()));
        }
        const std::string good = ReadFile(folder + "/testtrack.sav");
        const SaveLayout layout = ParseSave(good);
        const SaveLayout::Header* cabin = nullptr;
        const SaveLayout::Header* effect = nullptr;
        for (const SaveLayout::Header& h : layout.headers) {
            cabin = !cabin && h.className == "Cabin" ? &h : cabin;
            effect = !effect && h.className == "EffectEntity" ? &h : effect;
        }
        ASSERT_TRUE(cabin && effect);
        const auto put = [&](const char* file, size_t at, u32 value) {
            std::string b = good;
            SavePutU32At(b, at, value);
            WriteFile(folder + "/" + file, b);
        };
        WriteFile(folder + "/testtrack_cut_in_records", good.substr(0, good.size() / 2));
        {
            std::string b = good;
            SavePutU32At(b, cabin->idAt, u32(effect->id));
            SavePutU32At(b, effect->idAt, u32(cabin->id));
            WriteFile(folder + "/testtrack_wrong_class_link", b);
        }
        put("testtrack_self_parent", layout.parentAt, u32(layout.headers[0].id));
        put("testtrack_nan_transform", layout.transformAt, 0x7fc00000u);
        put("testtrack_count_past_bound", ai::SAVE_HEADER_SIZE + 268u + 12u, 0x7fffffffu);
        put("testtrack_class_name_2gb", layout.headers[0].classAt, 0x80000000u);
    }

    ASSERT_TRUE(m_app.StartGame("levels/testtrack/testtrack", false, false));
    Send(MSG_LEVEL_LOADED);
    for (const Seed& seed : seeds) {
        SCOPED_TRACE(seed.file);
        const std::string bytes = ReadFile(folder + "/" + seed.file);
        ASSERT_FALSE(bytes.empty()) << "the seed is missing: " << folder << "/" << seed.file;
        WriteFile(SavePath(), bytes);
        LogCapture log;
        const bool loaded = m_app.LoadGame("Saves/test.sav");
        if (!seed.error) {
            EXPECT_TRUE(loaded) << "a save in a format the game no longer writes (tools/savegame-seeds.sh makes "
                                   "the seeds again)";
            Send(MSG_LEVEL_LOADED);
            continue;
        }
        EXPECT_FALSE(loaded);
        EXPECT_TRUE(log.ContainsAny(seed.error)) << seed.error;
    }
}

// The body panels of the combat level's enemy trucks, in each state a save keeps: two
// hanging on their joints (the door on its hinge, the hood on its ball joint), swinging; one
// hit loose in the very frame of the save; one torn off, lying as debris.
class SavedPanels : public SaveGameApp {
protected:
    void SetUp() override
    {
        SaveGameApp::SetUp();
        LogCapture start;
        ASSERT_TRUE(m_app.StartGame("levels/combat/combat", false, false));
        Send(MSG_LEVEL_LOADED);
        Frames(2);
        for (const LogCapture::Line& line : start.Lines())
            if (line.level == LOG_ERROR)
                m_levelErrors.insert(line.text);
    }

    static ai::Vehicle* Truck(const char* name)
    {
        ai::BaseEntity* e = ai::EntityContainer::Get()->FindEntityByName(name);
        return e && ai::IsGameClass(e, ai::GameClass::Vehicle) ? static_cast<ai::Vehicle*>(e) : nullptr;
    }
    static ai::Panel* PanelOf(ai::Vehicle* v, const char* def)
    {
        for (u32 i = 0; v && i < v->m_panelManager.GetCount(); ++i) {
            ai::BaseEntity* e = v->m_panelManager.GetRecord(i).panel.GetEntity();
            if (e && ai::IsGameClass(e, ai::GameClass::Panel) && std::string(e->GetDefName()) == def)
                return static_cast<ai::Panel*>(e);
        }
        return nullptr;
    }
    static ai::Panel* PanelById(i32 id)
    {
        ai::BaseEntity* e = ai::EntityContainer::Get()->GetEntity(ai::EntityId(id));
        return e && ai::IsGameClass(e, ai::GameClass::Panel) ? static_cast<ai::Panel*>(e) : nullptr;
    }
    // Hit until its unlock budget is spent: it leaves the body with the vehicle's next update.
    static void HitLoose(ai::Vehicle* v, ai::Panel* p) { v->m_panelManager.OnPanelHit(p, Vec3(), Vec3(), p->m_unlock); }
    static bool Claimed(ai::Vehicle* v, const ai::Panel* p)
    {
        for (u32 i = 0; i < v->m_panelManager.GetCount(); ++i)
            if (v->m_panelManager.GetRecord(i).panel == p->GetId())
                return true;
        return false;
    }
    // The panel's pose in its vehicle's frame.
    static Matrix4 OnTruck(ai::Panel* p)
    {
        return p->GetWorldMatrix() * p->GetParent()->GetWorldMatrix().InverseAffine();
    }
    // How far it has turned from its hinge's rest pose, degrees.
    static float Swing(ai::Panel* p)
    {
        const Matrix4 turn = OnTruck(p) * p->GetHinge().InverseAffine();
        const float c = std::clamp((turn.m[0] + turn.m[5] + turn.m[10] - 1.0f) * 0.5f, -1.0f, 1.0f);
        return std::acos(c) * 57.29578f;
    }
    static void ExpectHangs(ai::Panel* p, const ai::Vehicle* v)
    {
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(p->IsHanging());
        ASSERT_NE(p->GetJoint(), nullptr);
        ASSERT_NE(p->GetJoint()->joint, nullptr);
        EXPECT_EQ(p->GetJoint()->joint->GetState(), sdk::JS_SIMULATING);
        EXPECT_EQ(p->GetJoint()->joint->GetActor(0), p->m_actor ? p->m_actor->actor : nullptr);
        EXPECT_EQ(p->GetJoint()->joint->GetActor(1), v->m_actor->actor);
        EXPECT_EQ(p->GetParent(), v);
        ASSERT_TRUE(p->m_actor && p->m_actor->actor) << "a body of its own";
        EXPECT_TRUE(p->m_actor->IsDynamic() && !p->m_actor->IsKinematic());
        EXPECT_EQ(p->m_actor->actor->GetDominanceGroup(), ai::PANEL_HANGING_DOMINANCE);
        EXPECT_EQ(p->GetState(), ai::PANEL_HANGING);
    }

    void Save()
    {
        LogCapture log;
        ASSERT_TRUE(ConCmdSystem::ExecuteLine("testSave", CONCMD_SOURCE_PLAYER));
        for (const LogCapture::Line& line : log.Lines())
            EXPECT_NE(line.level, LOG_ERROR) << line.text;
    }
    void Load()
    {
        LogCapture log;
        Send(MSG_LOAD_TEST_SAVE);
        ASSERT_TRUE(log.Contains(LOG_CONSOLE, "Game loaded from '" + SavePath() + "' ok"));
        Send(MSG_LEVEL_LOADED);
        // No error but those the level's start logs too (the null device's).
        for (const LogCapture::Line& line : log.Lines())
            EXPECT_TRUE(line.level != LOG_ERROR || m_levelErrors.count(line.text)) << line.text;
        SeedRand(SAVE_TEST_RANDOM_SEED);
    }

    std::set<std::string> m_levelErrors;
};

TEST_F(SavedPanels, AHangingPanelComesBackOnItsJointAndSwingsOnAlike)
{
    ai::Vehicle* truck = Truck("enemy_truck2");
    ai::Vehicle* tearing = Truck("enemy_truck3");
    ai::Vehicle* coming = Truck("enemy_truck1");
    ASSERT_TRUE(truck && tearing && coming);
    const i32 truckId = truck->GetId().value;
    const i32 comingTruckId = coming->GetId().value;
    ai::Panel* door = PanelOf(truck, "Panel_Door");
    ai::Panel* hood = PanelOf(truck, "Panel_Hood");
    ai::Panel* torn = PanelOf(tearing, "Panel_Door");
    ai::Panel* loose = PanelOf(coming, "Panel_Hood");
    ASSERT_TRUE(door && hood && torn && loose);
    const i32 hanging[2] = {door->GetId().value, hood->GetId().value};
    const i32 tornId = torn->GetId().value;
    const i32 looseId = loose->GetId().value;
    for (ai::Panel* p : {door, hood})
        HitLoose(truck, p);
    HitLoose(tearing, torn);
    Frames(2);
    for (ai::Panel* p : {door, hood})
        ASSERT_NO_FATAL_FAILURE(ExpectHangs(p, truck));
    // The torn door's joint breaks; kicked about their hinges, the others swing.
    torn->OnJointBreak(torn->GetJoint(), 1e6f);
    Frames(4);
    ASSERT_EQ(torn->GetState(), ai::PANEL_LOOSE);
    // The door turns about its hinge's axis (its x), the hood's ball joint swings it about
    // its z.
    door->m_actor->SetAngularVelocity(door->GetWorldMatrix().GetRow(0) * 30.0f);
    hood->m_actor->SetAngularVelocity(hood->GetWorldMatrix().GetRow(2) * 6.0f);
    Frames(1);
    // Hit loose in the frame of the save: its body comes with the truck's next update.
    HitLoose(coming, loose);
    ASSERT_EQ(loose->GetState(), ai::PANEL_COMING_OFF);

    Save();
    struct Saved {
        Matrix4 world;
        Matrix4 hinge;
        Vec3 velocity;
        Vec3 spin;
    };
    std::map<i32, Saved> saved;
    for (i32 id : hanging) {
        ai::Panel* p = PanelById(id);
        saved[id] = {p->GetWorldMatrix(), p->GetHinge(), p->m_actor->GetLinearVelocity(),
                     p->m_actor->GetAngularVelocity()};
    }
    const Matrix4 tornAt = torn->GetWorldMatrix();
    // The run without the load: how each panel hangs on its truck, frame by frame.
    constexpr int RUN = 40;
    const auto run = [&](std::map<i32, std::vector<Matrix4>>& poses, std::map<i32, std::vector<float>>& swings) {
        for (int f = 0; f < RUN; ++f) {
            Frames(1);
            for (i32 id : hanging) {
                ai::Panel* p = PanelById(id);
                ASSERT_TRUE(p && p->IsHanging()) << "frame " << f;
                poses[id].push_back(OnTruck(p));
                swings[id].push_back(Swing(p));
            }
        }
    };
    std::map<i32, std::vector<Matrix4>> unsavedPoses;
    std::map<i32, std::vector<float>> unsavedSwings;
    SeedRand(SAVE_TEST_RANDOM_SEED);
    ASSERT_NO_FATAL_FAILURE(run(unsavedPoses, unsavedSwings));

    Load();
    truck = Truck("enemy_truck2");
    ASSERT_NE(truck, nullptr);
    ASSERT_EQ(truck->GetId().value, truckId);
    for (i32 id : hanging) {
        SCOPED_TRACE(id);
        ai::Panel* p = PanelById(id);
        ASSERT_NO_FATAL_FAILURE(ExpectHangs(p, truck));
        EXPECT_FALSE(Claimed(truck, p)) << "no plate of the truck's body";
        const Saved& s = saved[id];
        for (int k = 0; k < 16; ++k) {
            EXPECT_NEAR(p->GetWorldMatrix().m[k], s.world.m[k], 1e-4f) << "transform element " << k;
            EXPECT_NEAR(p->GetHinge().m[k], s.hinge.m[k], 1e-4f) << "hinge element " << k;
        }
        EXPECT_NEAR((p->m_actor->GetLinearVelocity() - s.velocity).Length(), 0.0f, 1e-3f);
        EXPECT_NEAR((p->m_actor->GetAngularVelocity() - s.spin).Length(), 0.0f, 1e-3f);
    }
    // The torn door lies where it fell, free; the panel hit loose is still coming off.
    torn = PanelById(tornId);
    ASSERT_NE(torn, nullptr);
    EXPECT_EQ(torn->GetState(), ai::PANEL_LOOSE);
    EXPECT_EQ(torn->GetParent(), nullptr);
    EXPECT_FALSE(torn->IsHanging());
    ASSERT_TRUE(torn->m_actor && torn->m_actor->actor);
    for (int k = 12; k < 15; ++k)
        EXPECT_NEAR(torn->GetWorldMatrix().m[k], tornAt.m[k], 1e-4f);
    loose = PanelById(looseId);
    coming = Truck("enemy_truck1");
    ASSERT_TRUE(loose && coming);
    ASSERT_EQ(coming->GetId().value, comingTruckId);
    EXPECT_EQ(loose->GetState(), ai::PANEL_COMING_OFF);
    EXPECT_FALSE(Claimed(coming, loose));
    EXPECT_EQ(coming->m_panelManager.GetReleaseCount(), 1u);

    // Over the next frames they hang and swing as they did without the load.
    std::map<i32, std::vector<Matrix4>> loadedPoses;
    std::map<i32, std::vector<float>> loadedSwings;
    ASSERT_NO_FATAL_FAILURE(run(loadedPoses, loadedSwings));
    for (i32 id : hanging) {
        SCOPED_TRACE(id);
        float widest = 0.0f, narrowest = 180.0f;
        for (int f = 0; f < RUN; ++f) {
            widest = std::max(widest, unsavedSwings[id][f]);
            narrowest = std::min(narrowest, unsavedSwings[id][f]);
            EXPECT_NEAR(loadedSwings[id][f], unsavedSwings[id][f], 0.5f) << "frame " << f;
            for (int k = 0; k < 15; ++k)
                EXPECT_NEAR(loadedPoses[id][f].m[k], unsavedPoses[id][f].m[k], 0.01f)
                    << "frame " << f << " element " << k;
        }
        EXPECT_GT(widest - narrowest, 5.0f) << "it swings";
    }
    EXPECT_TRUE(loose->IsHanging()) << "the loaded truck's update hung it on its joint";
    EXPECT_EQ(coming->m_panelManager.GetReleaseCount(), 0u);
}

// A panel's record from a hostile save: each bad field is refused with an ERROR naming it,
// and the panel it was read into hangs on as it did.
TEST_F(SavedPanels, HostilePanelRecordsAreRefused)
{
    ai::Vehicle* truck = Truck("enemy_truck2");
    ASSERT_NE(truck, nullptr);
    ai::Panel* door = PanelOf(truck, "Panel_Door");
    ai::Panel* hood = PanelOf(truck, "Panel_Hood");
    ASSERT_TRUE(door && hood);
    HitLoose(truck, door);
    HitLoose(truck, hood);
    Frames(2);
    hood->OnJointBreak(hood->GetJoint(), 1e6f);
    Frames(2);
    ASSERT_TRUE(door->IsHanging());
    ASSERT_EQ(hood->GetState(), ai::PANEL_LOOSE);

    const std::string path = m_root.File("panel.bin");
    const auto record = [&](ai::Panel* p) {
        {
            FileHandle file = FileServer::Get()->Open(path.c_str(), FILE_OPEN_WRITE, FILE_ACCESS_TRUSTED);
            EXPECT_TRUE(file.IsOpen() && p->SaveBinary(file));
        }
        return ReadFile(path);
    };
    const std::string hanging = record(door);
    const std::string fallen = record(hood);
    // The panel's fields close the record: version, state, body shape, unlock, release,
    // hinge position (3 floats) and rotation (4).
    constexpr size_t PANEL_FIELDS = 12 * 4;
    ASSERT_GT(hanging.size(), PANEL_FIELDS);
    ASSERT_EQ(SaveU32At(hanging, hanging.size() - PANEL_FIELDS + 4), u32(ai::PANEL_HANGING));
    ASSERT_EQ(SaveU32At(fallen, fallen.size() - PANEL_FIELDS + 4), u32(ai::PANEL_LOOSE));
    struct Case {
        const char* what;
        bool fallenPanel; // the record of the fallen hood, else the hanging door's
        u32 field;        // the first 4-byte field of the panel's part it sets
        u32 value;
        const char* error;
        u32 count = 1; // how many fields from there take the value
    };
    const Case cases[] = {
        {"another version", false, 0, 2u, "the record's version is not 1"},
        {"an unknown state", false, 1, 9u, "the panel's state is unknown"},
        {"a third body shape", false, 2, 2u, "the panel's body shape is not 0 or 1"},
        {"a NaN budget", false, 3, 0x7fc00000u, "a number is not finite"},
        {"an infinite hinge", false, 5, 0x7f800000u, "a number is not finite"},
        {"a hinge a kilometre away", false, 6, 0x447a0000u, "the hinge is out of its vehicle's reach"},
        {"a hinge without rotation", false, 8, 0u, "the hinge's rotation is not a rotation", 4},
        {"loose on its truck", false, 1, u32(ai::PANEL_LOOSE), "a loose panel has a parent"},
        {"hanging from nothing", true, 1, u32(ai::PANEL_HANGING), "has no vehicle as its parent"},
        {"coming off nothing", true, 1, u32(ai::PANEL_COMING_OFF), "has no vehicle as its parent"},
        {"attached to nothing", true, 1, u32(ai::PANEL_ON_VEHICLE), "an attached panel has no parent"},
        {"cut short", false, 12, 0u, "the record is cut short"},
    };
    const float unlock = door->m_unlock;
    const float release = door->m_release;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = c.fallenPanel ? fallen : hanging;
        const size_t at = bytes.size() - PANEL_FIELDS + c.field * 4;
        if (c.field * 4 >= PANEL_FIELDS)
            bytes.resize(bytes.size() - 6);
        else
            for (u32 k = 0; k < c.count; ++k)
                SavePutU32At(bytes, at + k * 4, c.value);
        WriteFile(path, bytes);
        FileHandle in = FileServer::Get()->Open(path.c_str(), FILE_OPEN_READ, FILE_ACCESS_TRUSTED);
        ASSERT_TRUE(in.IsOpen());
        ai::Panel* p = c.fallenPanel ? hood : door;
        LogCapture log;
        EXPECT_FALSE(p->LoadBinary(in));
        EXPECT_TRUE(log.ContainsAny(c.error)) << c.error;
        EXPECT_TRUE(log.ContainsAny("Panel::LoadBinary: ")) << "the record named";
        int errors = 0;
        for (const LogCapture::Line& line : log.Lines())
            errors += line.level == LOG_ERROR;
        EXPECT_EQ(errors, 1);
    }
    // The refused records changed nothing: the door hangs on with its budgets, the hood lies.
    EXPECT_EQ(door->m_unlock, unlock);
    EXPECT_EQ(door->m_release, release);
    Frames(10);
    ASSERT_NO_FATAL_FAILURE(ExpectHangs(door, truck));
    EXPECT_FALSE(Claimed(truck, door));
    EXPECT_EQ(hood->GetState(), ai::PANEL_LOOSE);
}

INSTANTIATE_TEST_SUITE_P(ShippedLevels, SaveRoundTrip, ::testing::Values("testtrack", "compound", "combat"));

} // namespace
} // namespace zel::test
