// The truck on the test track driven through the application's own frame, without a
// window: key messages through the shipped bindings and a virtual pad through the
// frame's poll and the shipped gamepad script reach the local player, which drives the
// truck the level's mission gave it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/AppServices.h"
#include "app/Application.h"
#include "app/GameConfig.h"
#include "engine/ModelManager.h"
#include "engine/Scene.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/logic/GameLogic.h"
#include "game/logic/Player.h"
#include "kernel/CVar.h"
#include "kernel/ClassRegistry.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/FileServer.h"
#include "kernel/InputSystem.h"
#include "kernel/Input_Gamepad.h"
#include "kernel/Kernel.h"
#include "kernel/KeyBindings.h"
#include "kernel/MessageSystem.h"
#include "kernel/SystemPaths.h"
#include "kernel/VirtualDevices.h"
#include "kernel/XmlFile.h"
#include "rendersystem/Camera.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/RenderTestUtil.h"
#include "script/ScriptServer.h"
#include "support/TestUtil.h"

namespace zel::test {
namespace {

constexpr i32 KEY_W = 87;
constexpr i32 KEY_D = 68;
constexpr i32 KEY_SPACE_BAR = 32;

// The null device stands in for the window: models load their geometry, nothing shows.
class PlayerDrive : public NullDeviceTest {
protected:
    void SetUp() override
    {
        NullDeviceTest::SetUp();
        ::setenv("XDG_DATA_HOME", m_root.File("localdata").c_str(), 1);
        InitSystemPaths();
        // A mod folder over the shipped data, where a test can break a level's files.
        std::filesystem::create_directories(m_root.File("mod"));
        WriteFile(m_root.File("DataSources.txt"), m_root.File("mod") + "\n" + ShippedDataSources());
        ASSERT_TRUE(FileServer::Get()->Initialize(m_root.File("DataSources.txt").c_str()));
        ASSERT_TRUE(StartNull());
        ASSERT_GT(rend::MaterialManager::Get()->LoadPatterns(), 0u);
        ClassRegistry::Init();
        ASSERT_TRUE(ScriptServer::Get()->Initialize());
        if (!XmlFile::IsLibraryInitialized())
            XmlFile::InitLibrary();
        ASSERT_TRUE(InputSystem::Init());
        InputSystem::Get()->SetControlMode(CONTROL_MODE_GAME);
        ModelManager::Create();
        ASSERT_TRUE(StartPhysicsWithSoundTrace());
        ai::GameLogic* logic = ai::GameLogic::Create();
        ASSERT_TRUE(logic && logic->Init());
        Application::RegisterConsoleCommands();
        ConCmdSystem::RegisterBuiltins();
        RegisterConfigCommands();
        // The game's defaults beside its data folder, with the shipped bindings.
        LoadConfig(std::filesystem::absolute(ShippedGameDataFolder() + "/../config.cfg").lexically_normal().c_str());
        ASSERT_GT(InputSystem::Get()->GetBindings().GetCount(), 0u);
        SetApplication(&m_app);
        m_app.SetSubsystems(&m_frame);
        m_app.CreateCameras();
    }

    void TearDown() override
    {
        Gamepad::Release();
        m_devices.reset();
        SetApplication(nullptr);
        m_app.DestroyCameras();
        if (ai::GameLogic* logic = ai::GameLogic::Get()) {
            logic->Shutdown();
            logic->ReleaseScriptTables();
            ai::GameLogic::Destroy();
        }
        Scene::Destroy();
        ModelManager::Destroy();
        StopPhysicsWithSoundTrace();
        if (InputSystem::Get())
            InputSystem::Get()->GetBindings().UnbindAll();
        InputSystem::Shutdown();
        ConCmdSystem::ClearBuffer();
        Kernel::Get()->GetMessageSystem()->DeliverDue(0.0f);
        ScriptServer::Get()->Shutdown();
        FileServer::Get()->Shutdown();
        for (const char* name : {"ed_camMode", "cam_nearPlane", "cam_farPlane", "ed_showGrid"})
            CVar::Find(name)->SetText(CVar::Find(name)->GetDefaultText());
        unsetenv("XDG_DATA_HOME");
        NullDeviceTest::TearDown();
    }

    // The test track started as the game starts a level; the truck the local player got.
    ai::BaseEntity* Start()
    {
        LogCapture log; // the truck's tuning defaults, no triggers, no portrait definition
        EXPECT_TRUE(m_app.StartGame("levels/testtrack/testtrack", false, false));
        KernelMessage loaded;
        loaded.id = MSG_LEVEL_LOADED;
        m_app.HandleMessage(loaded);
        ai::Player* player = ai::GameLogic::Get()->GetLocalPlayer();
        EXPECT_NE(player, nullptr);
        ai::BaseEntity* truck = player ? player->GetVehicle() : nullptr;
        EXPECT_NE(truck, nullptr);
        if (truck) {
            // A player-controlled child of the player, in the player's relationship group.
            EXPECT_EQ(truck->GetParent(), player);
            EXPECT_EQ(truck->m_relationshipGroup, 3);
        }
        // Let it settle on its wheels.
        Frames(30);
        return truck;
    }

    void Frames(int count)
    {
        for (int i = 0; i < count; ++i)
            m_app.Frame(1.0f / 60.0f, 1.0f / 60.0f);
    }

    static void Key(i32 key, bool down)
    {
        KernelMessage msg;
        msg.id = down ? MSG_KEY_DOWN : MSG_KEY_UP;
        msg.param1 = key;
        Kernel::Get()->SendMessage(msg);
    }

    TempDir m_root;
    AppSubsystems m_frame; // the application's own
    Application m_app{nullptr, nullptr};
    std::unique_ptr<VirtualDevices> m_devices;
};

TEST_F(PlayerDrive, KeysDriveSteerAndStopTheTruck)
{
    ai::BaseEntity* truck = Start();
    ASSERT_NE(truck, nullptr);
    const Vec3 start = truck->GetPosition();
    Key(KEY_W, true);
    Frames(180);
    const Vec3 straight = truck->GetPosition();
    EXPECT_LT(straight.z, start.z - 10.0f) << "three seconds of throttle";
    EXPECT_NEAR(straight.x, start.x, 1.0f);
    // The mission switched to the chase camera, which follows behind the truck.
    const CVar* mode = CVar::Find("ed_camMode");
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->GetInt(), 2);
    const rend::Camera* camera = rend::Camera::GetCurrent();
    ASSERT_NE(camera, nullptr);
    const Vec3 behind = camera->GetPosition() - straight;
    EXPECT_LT(behind.Dot(truck->GetDirection()), -1.0f) << "behind the truck";
    EXPECT_LT(behind.Length(), 30.0f);
    // The scene culls the truck by its item's box, which must have come along.
    const Scene* scene = Scene::Get();
    ASSERT_NE(scene, nullptr);
    bool boxed = false;
    for (u32 i = 0; i < scene->GetItemCapacity(); ++i) {
        const SceneItem& item = scene->GetItem(static_cast<i32>(i));
        if (item.inUse && item.owner == truck)
            boxed = item.bounds.Contains(straight);
    }
    EXPECT_TRUE(boxed) << "the truck's scene box follows it";

    Key(KEY_D, true);
    Frames(60);
    const Vec3 turned = truck->GetPosition();
    // Its right when facing -z is -x.
    EXPECT_LT(turned.x, straight.x - 0.5f);

    Key(KEY_W, false);
    Key(KEY_D, false);
    Key(KEY_SPACE_BAR, true);
    // The hand brake holds the rear wheels only: the truck slides a few seconds.
    Frames(480);
    EXPECT_LT(truck->GetLinearVelocity().Length(), 0.5f) << "the hand brake stops it";
}

TEST_F(PlayerDrive, AVirtualPadDrivesThroughTheGamepadScript)
{
    m_devices = std::make_unique<VirtualDevices>();
    const SDL_JoystickID pad = m_devices->AttachPad();
    ASSERT_TRUE(Gamepad::Init());
    ASSERT_TRUE(ScriptServer::Get()->RunDataFile("scripts/Gamepad.lua"));
    ai::BaseEntity* truck = Start();
    ASSERT_NE(truck, nullptr);
    const Vec3 start = truck->GetPosition();
    VirtualDevices::SetAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
    Frames(180);
    const Vec3 straight = truck->GetPosition();
    EXPECT_LT(straight.z, start.z - 10.0f);
    VirtualDevices::SetAxis(pad, SDL_CONTROLLER_AXIS_LEFTX, 32767);
    Frames(60);
    EXPECT_LT(truck->GetPosition().x, straight.x - 0.5f);
}

TEST_F(PlayerDrive, MapReloadReloadsTheLevelInPlace)
{
    ASSERT_NE(Start(), nullptr);
    const CVar* mode = CVar::Find("ed_camMode");
    ASSERT_NE(mode, nullptr);
    const int cameraMode = mode->GetInt();
    const Scene* scene = Scene::Get();
    const i32 entities = ai::EntityContainer::Get()->GetEntityCount();
    {
        LogCapture log;
        KernelMessage reload; // what "map_reload" posts
        reload.id = MSG_RELOAD_LEVEL;
        m_app.HandleMessage(reload);
        EXPECT_TRUE(log.Contains(LOG_INFO, "Reloaded map ok"));
        EXPECT_FALSE(log.ContainsAny("some problems"));
    }
    EXPECT_EQ(m_app.GetLoadState(), 1);
    EXPECT_EQ(Scene::Get(), scene) << "the scene stays";
    EXPECT_EQ(mode->GetInt(), cameraMode);
    EXPECT_EQ(ai::EntityContainer::Get()->GetEntityCount(), entities);
    KernelMessage loaded;
    loaded.id = MSG_LEVEL_LOADED;
    m_app.HandleMessage(loaded);
    // The reloaded level runs: the player has a truck again, and it drives.
    ai::BaseEntity* truck = ai::GameLogic::Get()->GetLocalPlayer()->GetVehicle();
    ASSERT_NE(truck, nullptr);
    Frames(30);
    const Vec3 start = truck->GetPosition();
    Key(KEY_W, true);
    Frames(120);
    EXPECT_LT(truck->GetPosition().z, start.z - 5.0f);
}

TEST_F(PlayerDrive, AReloadWithABrokenMissionReportsProblems)
{
    ASSERT_NE(Start(), nullptr);
    m_app.SetLoadState(0);
    std::filesystem::create_directories(m_root.File("mod/levels/testtrack/testtrack"));
    const std::string broken = m_root.File("mod/levels/testtrack/testtrack/Mission.lua");
    WriteFile(broken, "Mission = {\n");
    FileServer::Get()->RemoveFromIndex("levels/testtrack/testtrack/Mission.lua");
    ASSERT_TRUE(FileServer::Get()->RegisterDiskFile(broken.c_str()));
    LogCapture log;
    m_app.ReloadLevel();
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Reloaded map with some problems"));
    EXPECT_FALSE(log.ContainsAny("Reloaded map ok"));
    EXPECT_EQ(m_app.GetLoadState(), 0);
}

TEST_F(PlayerDrive, AMultiplayerGameRefusesAReload)
{
    ASSERT_NE(Start(), nullptr);
    ai::GameLogic* logic = ai::GameLogic::Get();
    {
        LogCapture quiet;
        // A server load, which marks the game multiplayer whatever else it finds.
        logic->LoadMap(Scene::Get()->GetLevelFolder(), true, false, false, false);
    }
    ASSERT_TRUE(logic->IsMultiplayer());
    m_app.SetLoadState(2);
    LogCapture log;
    m_app.ReloadLevel();
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Map reloading is not allowed in MP!"));
    EXPECT_FALSE(log.ContainsAny("Reloaded map"));
    EXPECT_EQ(m_app.GetLoadState(), 2) << "nothing changes";
}

// The free camera high over the track, looking level along a slanted heading: what is
// dropped at it falls clear of the level and the truck.
rend::Camera* AimFreeCameraOverTheTrack(Application& app)
{
    app.SetCameraMode(1);
    rend::Camera* camera = rend::Camera::GetCurrent();
    if (camera) {
        camera->SetPosition(Vec3(5.0f, 60.0f, 5.0f));
        camera->SetTarget(Vec3(5.0f + 3.0f, 60.0f, 5.0f + 4.0f));
    }
    return camera;
}

TEST_F(PlayerDrive, VehDropReplacesTheTruckOnceAndPlacesItAtTheCamera)
{
    ai::BaseEntity* truck = Start();
    ASSERT_NE(truck, nullptr);
    rend::Camera* camera = AimFreeCameraOverTheTrack(m_app);
    ASSERT_NE(camera, nullptr);
    ai::Player* player = ai::GameLogic::Get()->GetLocalPlayer();
    ai::EntityContainer* entities = ai::EntityContainer::Get();
    const i32 count = entities->GetEntityCount();
    const auto placedAtCamera = [&](ai::BaseEntity* v) {
        EXPECT_LT((v->GetPosition() - camera->GetPosition()).Length(), 0.01f);
        Vec3 look = camera->GetDirection();
        look.y = 0.0f;
        EXPECT_GT(v->GetDirection().Dot(look.GetNormalized()), 0.999f) << "it looks where the camera looks";
        EXPECT_LT(v->GetLinearVelocity().Length(), 0.01f);
    };

    // The shipped truck is of another definition: a new "Vehicle_New" takes its place.
    {
        LogCapture log; // the new truck's tuning defaults
        ConCmdSystem::ExecuteLine("veh_drop");
    }
    ai::BaseEntity* dropped = player->GetVehicle();
    ASSERT_NE(dropped, nullptr);
    EXPECT_STREQ(dropped->GetDefName(), "Vehicle_New");
    EXPECT_STREQ(dropped->GetName(), "physVehicle1");
    EXPECT_EQ(entities->GetEntityCount(), count) << "the old truck went";
    placedAtCamera(dropped);

    // The same definition again keeps that truck and only moves it back to the camera.
    Frames(20);
    EXPECT_GT((dropped->GetPosition() - camera->GetPosition()).Length(), 0.5f) << "it fell";
    camera->SetTarget(camera->GetPosition() + Vec3(-1.0f, 0.0f, 0.0f));
    ConCmdSystem::ExecuteLine("veh_drop Vehicle_New");
    EXPECT_EQ(player->GetVehicle(), dropped);
    EXPECT_EQ(entities->GetEntityCount(), count);
    placedAtCamera(dropped);

    // A definition that is no vehicle, or none at all, leaves the truck as it is.
    struct Case {
        const char* line;
        const char* error;
    };
    const Case cases[] = {
        {"veh_drop EffectEntity", "Can't create player vehicle: invalid def EffectEntity"},
        {"veh_drop NoSuchDefinition", "Can't spawn entity def 'NoSuchDefinition'"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        ConCmdSystem::ExecuteLine(c.line);
        EXPECT_TRUE(log.Contains(LOG_ERROR, c.error)) << c.line;
        EXPECT_EQ(player->GetVehicle(), dropped) << c.line;
        EXPECT_EQ(entities->GetEntityCount(), count) << c.line << ": the spawned entity is removed";
    }
}

TEST_F(PlayerDrive, PhysicsCubeThrowsATestBoxAlongTheView)
{
    ASSERT_NE(Start(), nullptr);
    // A 50 kg box the size of the truck's model.
    ASSERT_TRUE(ScriptServer::Get()->RunString(
        "Def.TestBox = { class = 'BaseEntity', model = 'models/vehicles/truck', physics = { solid_type = 2, mass = 50 } }",
        "test_box"));
    ASSERT_TRUE(ai::EntityDefs::Get()->LoadDefsTable());
    rend::Camera* camera = AimFreeCameraOverTheTrack(m_app);
    ASSERT_NE(camera, nullptr);
    Vec3 view;
    ai::EntityContainer* entities = ai::EntityContainer::Get();
    const i32 count = entities->GetEntityCount();

    const auto throwBox = [&](const char* line) -> ai::BaseEntity* {
        view = (camera->GetTarget() - camera->GetPosition()).GetNormalized();
        ConCmdSystem::ExecuteLine(line);
        EXPECT_EQ(entities->GetEntityCount(), count + 1) << line;
        ai::EntityInnerContainer& table = entities->GetMainTable();
        ai::BaseEntity* box = table.GetNode(table.GetTail()).object; // the newest
        EXPECT_STREQ(box->GetDefName(), "TestBox");
        EXPECT_LT((box->GetPosition() - camera->GetPosition()).Length(), 0.01f) << line;
        EXPECT_GT(box->GetDirection().Dot(view), 0.999f) << line;
        return box;
    };
    // 100 N s on 50 kg: 2 m/s along the view; gravity adds only its one frame downwards.
    ai::BaseEntity* box = throwBox("physics_cube TestBox 100");
    Frames(1);
    EXPECT_NEAR(box->GetLinearVelocity().Dot(view), 2.0f, 0.05f);
    EXPECT_NEAR(box->GetLinearVelocity().y, -9.81f / 60.0f, 0.05f);

    // Without an impulse it only falls.
    box->Remove();
    entities->PurgeRemoved();
    box = throwBox("physics_cube TestBox");
    Frames(1);
    EXPECT_NEAR(box->GetLinearVelocity().Dot(view), 0.0f, 0.05f);

    LogCapture log;
    ConCmdSystem::ExecuteLine("physics_cube NoSuchDefinition 10");
    EXPECT_TRUE(log.Contains(LOG_ERROR, "physics_cube: failed to spawn entity 'NoSuchDefinition'!"));
}

} // namespace
} // namespace zel::test

namespace zel::test {
namespace {

using GamepadScriptAtStartUp = NullDeviceTest;

// Start-up goes on without the gamepad script: one ERROR line.
TEST_F(GamepadScriptAtStartUp, AMissingScriptIsLoggedAndStartUpGoesOn)
{
    TempDir data;
    WriteFile(data.File("DataSources.txt"), data.File("empty") + "\n");
    std::filesystem::create_directories(data.File("empty"));
    ASSERT_TRUE(FileServer::Get()->Initialize(data.File("DataSources.txt").c_str()));
    ClassRegistry::Init();
    ASSERT_TRUE(ScriptServer::Get()->Initialize());
    ASSERT_TRUE(StartNull());
    CVar* skip = CVar::Find("cl_skipStartupLogos");
    ASSERT_NE(skip, nullptr);
    skip->SetInt(1);
    AppSubsystems frame;
    Application app{nullptr, nullptr};
    SetApplication(&app);
    app.SetSubsystems(&frame);
    app.CreateCameras();
    {
        LogCapture log;
        KernelMessage start;
        start.id = MSG_START;
        app.HandleMessage(start);
        EXPECT_TRUE(log.Contains(LOG_ERROR, "Could not load 'scripts/Gamepad.lua'"));
    }
    app.Shutdown();
    SetApplication(nullptr);
    app.DestroyCameras();
    Scene::Destroy();
    skip->SetText(skip->GetDefaultText());
    ScriptServer::Get()->Shutdown();
    FileServer::Get()->Shutdown();
}

} // namespace
} // namespace zel::test
