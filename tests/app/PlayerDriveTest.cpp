// The truck on the test track driven through the application's own frame, without a
// window: key messages through the shipped bindings and a virtual pad through the
// frame's poll and the shipped gamepad script reach the local player, which drives the
// truck the level's mission gave it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/AppDevTools.h"
#include "app/CompoundOnFoot.h"
#include "app/AppServices.h"
#include "app/Application.h"
#include "app/GameConfig.h"
#include "app/HudObjects.h"
#include "engine/DecalsSystem.h"
#include "engine/ModelFileWriter.h"
#include "engine/DebugOverlay.h"
#include "engine/ModelManager.h"
#include "engine/ModelMenus.h"
#include "engine/ParticlesStorage.h"
#include "engine/RenderModel.h"
#include "engine/Scene.h"
#include "game/Ondrava/BossBrigadier.h"
#include "game/Ondrava/PlayerCharacter.h"
#include "game/entities/AnimatedEntity.h"
#include "game/entities/DamageInfo.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/Flare.h"
#include "game/logic/GameLogic.h"
#include "game/logic/Player.h"
#include "game/vehicles/JetBooster.h"
#include "game/vehicles/PathObject.h"
#include "game/vehicles/Vehicle.h"
#include "game/weapons/FootSoldiers.h"
#include "game/weapons/ProjectileGuns.h"
#include "game/weapons/Gun.h"
#include "game/weapons/Tracer.h"
#include "game/weapons/Turret.h"
#include "game/weapons/WalkerBoss.h"
#include "game/entities/RelativeCameraContainer.h"
#include "engine/RenderEntity.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsShared.h"
#include "platform/headtrack/HeadTracker.h"
#include "physics/PhysicsWorld.h"
#include "platform/physics/SdkScene.h"
#include "game/entities/GameMaterial.h"
#include "kernel/CVar.h"
#include "kernel/Profiler.h"
#include "rendersystem/Geometry.h"
#include "rendersystem/HelperDraw.h"
#include "tools/Console.h"
#include "tools/Grapher.h"
#include "ui/UiManager.h"
#include "ui/UiResources.h"
#include "tools/OnScreenDraw.h"
#include "tools/Selector.h"
#include "tools/VarAdjuster.h"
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
#include "rendersystem/Device.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/MaterialTextures.h"
#include "rendersystem/RenderTestUtil.h"
#include "script/GlobalScriptNatives.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/QuadBatch.h"
#include "platform/gfx/GfxTypes.h"
#include "script/ScriptServer.h"
#include "support/TestUtil.h"

#include "GameInProcess.h"

namespace zel::test {
namespace {

constexpr i32 KEY_W = 87;
constexpr i32 KEY_D = 68;
constexpr i32 KEY_SPACE_BAR = 32;
constexpr i32 KEY_F = 70;
constexpr i32 KEY_E = 69;
constexpr i32 KEY_G = 71;

// The null device stands in for the window: models load their geometry, nothing shows.
// The game's defaults beside its data folder, with the shipped bindings; the shipped
// configuration and the level's start set variables (the sky colour, the frame-rate line,
// the camera), which go back when the test ends.
class PlayerDrive : public GameInProcessTest {
protected:
    PlayerDrive() : GameInProcessTest({.shippedConfig = true}) {}

    void TearDown() override
    {
        m_frame.WaitForDrawJob(); // the last frame's drawing reads the entities' materials
        Gamepad::Release();
        m_devices.reset();
        GameInProcessTest::TearDown();
    }

    // The level started as the game starts one, up to its mission's start; the problems
    // it logged.
    std::vector<LogCapture::Line> StartLevel(const char* level)
    {
        LogCapture log(LOG_MASK_PROBLEMS);
        EXPECT_TRUE(StartLevelLoaded(level));
        return log.Lines();
    }

    // The test track started as the game starts a level; the truck the local player got.
    ai::BaseEntity* Start()
    {
        // Its problems: the truck's tuning defaults, no triggers, no portrait definition.
        StartLevel("levels/testtrack/testtrack");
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

// The console's key through the application: the console opens, the binding mode turns
// to the console's, typed keys land in its line and the truck gets none of them. Without
// "-dev" nothing opens and the keys drive.
TEST_F(PlayerDrive, TheConsoleKeyOpensTheConsoleAndTheTruckGetsNoKey)
{
    ai::BaseEntity* truck = Start();
    ASSERT_NE(truck, nullptr);
    devtools::CreateConsole(true);
    KernelMessage toggle;
    toggle.id = MSG_KEY_DOWN;
    toggle.param1 = 0xC0;
    m_app.HandleMessage(toggle);
    EXPECT_TRUE(devtools::IsConsoleOpen());
    EXPECT_EQ(InputSystem::Get()->GetControlMode(), static_cast<u32>(CONTROL_MODE_CONSOLE));
    const Vec3 start = truck->GetPosition();
    KernelMessage w;
    w.id = MSG_KEY_DOWN;
    w.param1 = KEY_W;
    Key(KEY_W, true);
    m_app.HandleMessage(w);
    Frames(120);
    EXPECT_LT((truck->GetPosition() - start).Length(), 0.5f) << "the truck got the key";
    ASSERT_NE(Console::Get(), nullptr);
    EXPECT_STREQ(Console::Get()->GetInput(), "w");
    Key(KEY_W, false);
    m_app.HandleMessage(toggle);
    EXPECT_FALSE(devtools::IsConsoleOpen());
    devtools::DestroyGrapherSelectorConsole();

    devtools::CreateConsole(false);
    m_app.HandleMessage(toggle);
    EXPECT_FALSE(devtools::IsConsoleOpen());
    devtools::DestroyGrapherSelectorConsole();
}

// The user interface started as the game starts it keeps its dynamic render texture
// ("UiPass", 512 x 128); g_previewUiDynTex shows it at its own size along the top.
TEST_F(PlayerDrive, TheUisDynamicRenderTextureShowsInTheTargetPreviews)
{
    ASSERT_NE(Start(), nullptr);
    UiManager::RegisterScriptClasses();
    UiManager* ui = UiManager::Create();
    ASSERT_NE(ui, nullptr);
    ui->Init(-1, -1, nullptr, new UiResources());
    rend::Texture* texture = GetUiDynamicRenderTexture();
    ASSERT_NE(texture, nullptr);
    u32 width = 0, height = 0;
    texture->GetSize(width, height);
    EXPECT_EQ(width, 512u);
    EXPECT_EQ(height, 128u);
    CVar* preview = CVar::Find("g_previewUiDynTex");
    ASSERT_NE(preview, nullptr);
    // The null device makes no shape drawer of its own.
    const bool ownHelper = !rend::HelperDraw::Get();
    ASSERT_TRUE(!ownHelper || rend::HelperDraw::Create());
    for (int on : {0, 1}) {
        SCOPED_TRACE(on);
        preview->SetInt(on);
        rend::MeshRenderer::SwapCommandLists();
        const u32 before = rend::MeshRenderer::GetCommandCount();
        EXPECT_EQ(RecordRenderTargetPreviews(), static_cast<u32>(on));
        int shown = 0;
        const rend::RenderCommand* c = rend::MeshRenderer::GetCommands();
        for (u32 i = before; i < rend::MeshRenderer::GetCommandCount(); ++i)
            shown += c[i].type == rend::CMD_DEBUG_PRIMITIVE && c[i].w[1].p == texture;
        EXPECT_EQ(shown, on);
    }
    if (ownHelper)
        rend::HelperDraw::Destroy();
    UiManager::Destroy();
    EXPECT_EQ(GetUiDynamicRenderTexture(), nullptr) << "gone with the user interface";
}

double g_barNow = 0.0;
int g_barReads = 0;
// A loading clock 0.06 s on at every reading: the bar paints at each progress report and
// reads the clock twice for it.
double BarClock()
{
    ++g_barReads;
    return g_barNow += 0.06;
}

// Definitions read again with the level (dbg_forceReloadDefs) move the loading bar once
// for each pair of the "Def" table.
TEST_F(PlayerDrive, DefinitionsReadWithTheLevelMoveTheLoadingBar)
{
    CVar::Find("ed_showLoadingScreen")->SetInt(0);
    SetLoadingClock(&BarClock);
    CVar* reload = CVar::Find("dbg_forceReloadDefs");
    ASSERT_NE(reload, nullptr);
    const auto reads = [&](int forceReload) {
        reload->SetInt(forceReload);
        g_barReads = 0;
        StartLevel("levels/testtrack/testtrack");
        return g_barReads;
    };
    reads(0);
    const int plain = reads(0);
    const int withDefs = reads(1);
    EXPECT_GE(GetLastLoadingBarEnd(), 0.0f) << "the bar painted";
    ASSERT_TRUE(ScriptServer::Get()->RunString("defPairs = 0 for _ in pairs(Def) do defPairs = defPairs + 1 end",
                                               "loading bar test"));
    ScriptDict globals;
    ScriptServer::Get()->GetGlobals(globals);
    int pairs = 0;
    ASSERT_TRUE(globals.GetInt("defPairs", pairs));
    EXPECT_GT(pairs, 100);
    EXPECT_EQ(withDefs - plain, 2 * pairs);
    SetLoadingClock(nullptr);
}

// The texture loads of a level load, seen through the texture system's own loader: how
// many there were, how many of them the loading bar's painter did not run after, and the
// bar's right end at every reading of the loading clock.
struct TextureLoadWatch {
    static inline bool (*realLoad)(rend::Texture*) = nullptr;
    static inline int loads = 0;
    static inline int unreported = 0;
    static inline int readsAtLastLoad = -1;
    static inline std::vector<float> barEnds;

    static bool Load(rend::Texture* texture)
    {
        // While the bar shows, its painter (which reads the clock each time) runs after
        // each load, before the next one.
        if (readsAtLastLoad >= 0 && g_barReads == readsAtLastLoad)
            ++unreported;
        const bool ok = realLoad(texture);
        const bool loading = GetLoadingHook() == &LoadingBarPainter;
        loads += loading;
        readsAtLastLoad = loading ? g_barReads : -1;
        return ok;
    }
    static double Clock()
    {
        barEnds.push_back(GetLastLoadingBarEnd());
        ++g_barReads;
        // 4 ms a reading: the bar paints at every 13th report or so (at most every
        // 0.05 s), moving 1/200 of the screen each time, and the whole load stays below
        // the 10 s after which the bar starts again from the left.
        return g_barNow += 0.004;
    }
};

// The material system reports each texture it loads: during a level load the bar's painter
// runs after every texture and the bar's end only moves right; once the load ends texture
// loads report to no one.
TEST_F(PlayerDrive, TexturesLoadedWithTheLevelMoveTheLoadingBarOnwards)
{
    CVar::Find("ed_showLoadingScreen")->SetInt(0);
    const rend::MaterialTextureOps real = rend::GetMaterialTextureOps();
    ASSERT_NE(real.loadTexMap, nullptr);
    rend::MaterialTextureOps watched = real;
    TextureLoadWatch::realLoad = real.loadTexMap;
    watched.loadTexMap = &TextureLoadWatch::Load;
    rend::SetMaterialTextureOps(watched);
    TextureLoadWatch::loads = TextureLoadWatch::unreported = 0;
    TextureLoadWatch::readsAtLastLoad = -1;
    TextureLoadWatch::barEnds.clear();
    g_barReads = 0;
    g_barNow = 0.0;
    SetLoadingClock(&TextureLoadWatch::Clock);

    StartLevel("levels/testtrack/testtrack");
    const int loads = TextureLoadWatch::loads;
    // The first reading comes before the load's start puts the bar back.
    ASSERT_GT(TextureLoadWatch::barEnds.size(), 1u);
    const std::vector<float> ends(TextureLoadWatch::barEnds.begin() + 1, TextureLoadWatch::barEnds.end());
    EXPECT_GT(loads, 10) << "the level's models and zones load their textures";
    EXPECT_EQ(TextureLoadWatch::unreported, 0);
    EXPECT_GT(ends.back(), 0.0f);
    for (size_t i = 1; i < ends.size(); ++i)
        ASSERT_GE(ends[i], ends[i - 1]) << "reading " << i << " of " << ends.size();

    // Outside a load a texture load reports to no one.
    const int reads = g_barReads;
    rend::ReportLoadingProgress(rend::LOADING_PROGRESS_PER_TEXTURE);
    EXPECT_EQ(g_barReads, reads);

    SetLoadingClock(nullptr);
    rend::SetMaterialTextureOps(real);
}

// The chase camera learns from the local player's vehicle whether it collides with static
// geometry only: the definition's "static_camera".
TEST_F(PlayerDrive, TheChaseCameraTakesTheStaticCameraFlagFromTheTrucksDefinition)
{
    ai::BaseEntity* truck = Start();
    ASSERT_NE(truck, nullptr);
    ChaseVehicle seen;
    ASSERT_TRUE(m_frame.FindLocalVehicle(seen));
    EXPECT_FALSE(seen.staticCamera) << "the shipped truck";
    ASSERT_TRUE(ScriptServer::Get()->RunString("Def.Truck.static_camera = true", "static camera test"));
    ai::BaseEntity* other = ai::EntityContainer::Get()->SpawnEntity("Truck", "static_camera_truck");
    ASSERT_NE(other, nullptr);
    ai::GameLogic::Get()->GetLocalPlayer()->SetVehicle(other);
    ASSERT_TRUE(m_frame.FindLocalVehicle(seen));
    EXPECT_EQ(seen.owner, other);
    EXPECT_TRUE(seen.staticCamera);
    ScriptServer::Get()->RunString("Def.Truck.static_camera = nil", "static camera test");
}

// The frame graphs on the test track: Dips and Polys take the renderer's counts of the
// frame drawn last, prof01 to prof04 the frame's profiler sections (game logic, physics,
// user interface, render), all of them above 0.
TEST_F(PlayerDrive, TheFrameGraphsShowTheRenderersCountsAndTheProfilersSections)
{
    ASSERT_NE(Start(), nullptr);
    devtools::CreateGrapherAndSelector();
    Grapher* grapher = Grapher::Get();
    ASSERT_NE(grapher, nullptr);
    const u32 slots[] = {GRAPH_DIPS, GRAPH_POLYS, GRAPH_PROF01, GRAPH_PROF01 + 1, GRAPH_PROF01 + 2, GRAPH_PROF01 + 3};
    for (u32 slot : slots)
        ASSERT_TRUE(grapher->Activate(Grapher::GetSlotName(slot), 1)) << slot;
    for (int frame = 0; frame < 3; ++frame) {
        m_frame.WaitForDrawJob();
        const rend::Geometry::FrameStats drawn = rend::Geometry::GetLastFrameStats();
        Frames(1);
        SCOPED_TRACE(frame);
        EXPECT_GT(drawn.indexedDraws + drawn.draws, 0u);
        EXPECT_GT(drawn.primitives, 0u);
        EXPECT_EQ(grapher->GetValue(GRAPH_DIPS, 0), static_cast<float>(drawn.indexedDraws + drawn.draws));
        EXPECT_EQ(grapher->GetValue(GRAPH_POLYS, 0), static_cast<float>(drawn.primitives));
        for (u32 i = 0; i < PROFILER_SECTIONS; ++i) {
            EXPECT_GT(Profiler::GetSectionMilliseconds(i), 0.0f) << i;
            EXPECT_EQ(grapher->GetValue(GRAPH_PROF01 + i, 0), Profiler::GetSectionMilliseconds(i)) << i;
        }
    }
    devtools::DestroyGrapherSelectorConsole();
}

// The model menus through the pick list: the loaded models, a model's menu with its way
// back, and a tuned field's row in the value adjuster.
TEST_F(PlayerDrive, SelectorModelsListsTheModelsAndGoesBack)
{
    ASSERT_NE(Start(), nullptr);
    devtools::CreateGrapherAndSelector();
    devtools::CreateRecorderAndAdjuster();
    Selector* selector = Selector::Get();
    ASSERT_NE(selector, nullptr);
    selector->SetMetrics(8.0f, 10.0f);
    auto click = [selector](u32 line) {
        const int y = 10 + 12 * static_cast<int>(line) + 6;
        KernelMessage m;
        m.param1 = 0;
        m.param2 = static_cast<i32>(401u | (static_cast<u32>(y) << 16));
        m.id = MSG_MOUSE_DOWN;
        selector->OnMessage(m);
        m.id = MSG_MOUSE_UP;
        return selector->OnMessage(m);
    };
    ConCmdSystem::ExecuteLine("selector_models");
    ASSERT_GT(selector->GetCount(), 0u);
    u32 truckLine = selector->GetCount();
    for (u32 i = 0; i < selector->GetCount(); ++i)
        if (std::string(selector->GetLine(i)).find("truck") != std::string::npos)
            truckLine = i;
    ASSERT_LT(truckLine, selector->GetCount());
    const u32 models = selector->GetCount();
    ASSERT_TRUE(click(truckLine));
    ASSERT_GE(selector->GetCount(), 2u);
    EXPECT_STREQ(selector->GetLine(0), "<-back");
    EXPECT_STREQ(selector->GetLine(1), "SAVE MODEL FILE");
    ASSERT_TRUE(click(0));
    EXPECT_EQ(selector->GetCount(), models);

    // A sequence field to tune: the adjuster gets the anim_paramValue row.
    ModelMenuServices::Get().adjust("anim_paramValue", 0.5f, 2.0f);
    ConCmdSystem::Execute();
    VarAdjuster* adjuster = VarAdjuster::Get();
    ASSERT_NE(adjuster, nullptr);
    ASSERT_GE(adjuster->GetCount(), 1u);
    EXPECT_STREQ(adjuster->GetRow(adjuster->GetCount() - 1).name.CStr(), "anim_paramValue");
    EXPECT_FLOAT_EQ(adjuster->GetRow(adjuster->GetCount() - 1).maximum, 2.0f);
    CVar::Find("adjuster_settings")->SetText("");
    CVar::Find("adjuster_enable")->SetInt(0);

    // The statistics overlay draws the memory page, textures by category included.
    struct Seen {
        bool overall = false, particles = false;
    } seen;
    OnScreenRecorder recorder;
    recorder.user = &seen;
    recorder.text = [](void* user, float, float, u32, const char* text) {
        auto* s = static_cast<Seen*>(user);
        s->overall = s->overall || std::string(text) == "^5Overall";
        s->particles = s->particles || std::string(text) == "Particles";
    };
    SetOnScreenRecorder(&recorder);
    CVar::Find("mem_showStats")->SetInt(1);
    CVar::Find("mem_showTexMemTags")->SetInt(1);
    DebugOverlay::DrawStats();
    CVar::Find("mem_showStats")->SetInt(0);
    CVar::Find("mem_showTexMemTags")->SetInt(0);
    SetOnScreenRecorder(nullptr);
    EXPECT_TRUE(seen.overall);
    EXPECT_TRUE(seen.particles);
    devtools::DestroyRecorderAndAdjuster();
    devtools::DestroyGrapherSelectorConsole();
}

// Where the camera shows a point on a screen of the aspect (the horizontal field of view
// stays), in the device square (x right, y up, -1 to 1); z is its distance along the view.
Vec3 ScreenPoint(rend::Camera& camera, float aspect, const Vec3& point)
{
    const Vec3 v = camera.GetViewMatrix().TransformPoint(point);
    const float across = std::tan(camera.GetFov() * 0.5f) * camera.GetAspect();
    return Vec3(v.x / (v.z * across), v.y / (v.z * across / aspect), v.z);
}

// The main menu's level: its generated ground, the truck parked on the pad with nobody to
// drive it, and the mission's fixed view of the truck below the menu's window (which
// covers y 280 to 620 of 960 in the middle of the screen). The view holds while frames
// pass and the driving keys go nowhere.
TEST_F(PlayerDrive, TheMainMenuLevelShowsItsParkedTruckBelowTheMenu)
{
    for (const LogCapture::Line& line : StartLevel("levels/mainmenu/mainmenu"))
        EXPECT_NE(line.level, LOG_ERROR) << line.text;
    const Scene* scene = Scene::Get();
    ASSERT_NE(scene, nullptr);
    ASSERT_EQ(scene->GetZoneCount(), 4u);
    for (u32 slot = 0; slot < scene->GetZoneCount(); ++slot)
        EXPECT_NE(scene->GetZone(slot)->GetModel()->GetCollisionModel(), nullptr) << slot;

    ai::GameLogic* logic = ai::GameLogic::Get();
    for (int slot = 0; slot < ai::GAME_PLAYER_SLOTS; ++slot)
        EXPECT_EQ(logic->GetPlayer(slot), nullptr) << slot;
    ai::BaseEntity* truck = ai::EntityContainer::Get()->FindEntityByName("menu_truck");
    ASSERT_NE(truck, nullptr);
    EXPECT_TRUE(truck->IsA(&ai::Vehicle::s_classDesc));
    EXPECT_EQ(truck->GetParent(), nullptr) << "nobody owns it";
    EXPECT_NE(ai::EntityContainer::Get()->FindEntityByName("smoke_stack"), nullptr);

    // Standing on its wheels on the pad.
    Frames(60);
    const Vec3 parked = truck->GetPosition();
    EXPECT_LT(Vec3(parked.x, 0.0f, parked.z).Length(), 0.2f);
    EXPECT_GT(parked.y, 0.0f);
    EXPECT_LT(parked.y, 1.5f);

    EXPECT_EQ(m_app.GetCameraMode(), CAMERA_MODE_RELATIVE);
    rend::Camera* camera = m_app.GetFrameCamera();
    ASSERT_NE(camera, nullptr);
    const Vec3 eye = camera->GetPosition();
    const Vec3 target = camera->GetTarget();
    // On a 4:3 and a 16:9 screen, the truck's middle is below the window and the ground
    // under it above the screen's bottom edge.
    for (const float aspect : {4.0f / 3.0f, 16.0f / 9.0f}) {
        const Vec3 middle = ScreenPoint(*camera, aspect, parked);
        const Vec3 ground = ScreenPoint(*camera, aspect, parked - Vec3(0.0f, 1.0f, 0.0f));
        EXPECT_GT(middle.z, 3.0f) << aspect;
        EXPECT_LT(middle.z, 30.0f) << aspect;
        EXPECT_GT(middle.x, -0.9f) << aspect;
        EXPECT_LT(middle.x, 0.9f) << aspect;
        EXPECT_LT(middle.y, 1.0f - 2.0f * 620.0f / 960.0f) << aspect << ": below the menu's window";
        EXPECT_GT(ground.y, -1.0f) << aspect;
    }

    Key(KEY_W, true);
    Frames(120);
    Key(KEY_W, false);
    EXPECT_LT((truck->GetPosition() - parked).Length(), 0.05f) << "the keys drive nothing";
    EXPECT_EQ(m_app.GetCameraMode(), CAMERA_MODE_RELATIVE);
    EXPECT_LT((camera->GetPosition() - eye).Length(), 0.05f);
    EXPECT_LT((camera->GetTarget() - target).Length(), 0.05f);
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
    // The level's map-load signal ("level_start") and its blood splat ("pad_blood"), which
    // both remove themselves in the level's first update, are there again until then.
    ai::EntityContainer* container = ai::EntityContainer::Get();
    const i32 once = (container->FindEntityByName("level_start") ? 1 : 0) + (container->FindEntityByName("pad_blood") ? 1 : 0);
    // The player's HUD portrait comes with the first truck it takes, in the mission's start.
    ai::Player* player = ai::GameLogic::Get()->GetLocalPlayer();
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->GetHudPortrait(), nullptr);
    EXPECT_EQ(container->GetEntityCount(), entities - 1 + once);
    KernelMessage loaded;
    loaded.id = MSG_LEVEL_LOADED;
    m_app.HandleMessage(loaded);
    // The reloaded level runs: the player has a truck again, and it drives.
    ai::BaseEntity* truck = player->GetVehicle();
    ASSERT_NE(truck, nullptr);
    EXPECT_NE(player->GetHudPortrait(), nullptr);
    EXPECT_EQ(container->GetEntityCount(), entities + once) << "the same set again, the portrait once";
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
    // The player's own act, refused: a warning, no error.
    EXPECT_TRUE(log.Contains(LOG_WARNING, "Map reloading is not allowed in MP!"));
    for (const LogCapture::Line& line : log.Lines())
        EXPECT_FALSE(line.level == LOG_ERROR || line.level == LOG_FATAL) << line.text;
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

// The entity and everything under it (a truck's crew, lights and panels).
i32 DropSubtreeCount(const ai::BaseEntity* e)
{
    i32 n = e ? 1 : 0;
    for (const ai::BaseEntity* c = e ? e->GetFirstChild() : nullptr; c; c = c->GetNextSibling())
        n += DropSubtreeCount(c);
    return n;
}

TEST_F(PlayerDrive, VehDropReplacesTheTruckOnceAndPlacesItAtTheCamera)
{
    ai::BaseEntity* truck = Start();
    ASSERT_NE(truck, nullptr);
    rend::Camera* camera = AimFreeCameraOverTheTrack(m_app);
    ASSERT_NE(camera, nullptr);
    ai::Player* player = ai::GameLogic::Get()->GetLocalPlayer();
    ai::EntityContainer* entities = ai::EntityContainer::Get();
    const i32 before = entities->GetEntityCount();
    const i32 oldTree = DropSubtreeCount(truck);
    const ai::EntityId oldId = truck->GetId();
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
    EXPECT_EQ(oldId.GetEntity(), nullptr) << "the old truck went";
    const i32 count = entities->GetEntityCount();
    EXPECT_EQ(count, before - oldTree + DropSubtreeCount(dropped)) << "the old truck went with all its children";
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

// The level starts asked for: kernel message 118 with its server and multiplayer flags.
class StartRequests final : public IMessageListener {
public:
    StartRequests()
    {
        m_id = Kernel::Get()->RegisterListener(this);
        Kernel::Get()->Subscribe(m_id, MSG_START_GAME);
    }
    ~StartRequests() override { Kernel::Get()->UnregisterListener(m_id); }
    void HandleMessage(const KernelMessage& msg) override { got.push_back({msg.param1, msg.param2}); }
    std::vector<std::pair<i32, i32>> got;

private:
    i32 m_id = -1;
};

TEST_F(PlayerDrive, InAMultiplayerGameOnlyTheServerChangesTheMapAndNobodyDropsVehicles)
{
    ASSERT_NE(Start(), nullptr);
    ai::GameLogic* logic = ai::GameLogic::Get();
    ai::Player* player = logic->GetLocalPlayer();
    ASSERT_NE(player, nullptr);
    ai::EntityContainer* entities = ai::EntityContainer::Get();
    const std::string folder = Scene::Get()->GetLevelFolder();
    CVar* levelName = CVar::Find("ed_levelName");
    ASSERT_NE(levelName, nullptr);
    StartRequests starts;

    struct Role {
        bool server;
        std::vector<std::pair<i32, i32>> starts; // what "map" asks for
        const char* error;
    };
    const Role roles[] = {
        {true, {{1, 1}}, nullptr},
        {false, {}, "Cannot load maps on client-side!"},
    };
    for (const Role& role : roles) {
        {
            LogCapture quiet; // a client's level has no client mission script
            logic->LoadMap(folder.c_str(), role.server, !role.server, false, false);
        }
        ASSERT_TRUE(logic->IsMultiplayer());
        starts.got.clear();
        levelName->SetText("");
        {
            LogCapture log;
            ConCmdSystem::ExecuteLine("map TestTrack");
            if (role.error) {
                EXPECT_TRUE(log.Contains(LOG_ERROR, role.error)) << role.server;
            }
        }
        Kernel::Get()->GetMessageSystem()->DeliverDue(0.0f);
        EXPECT_EQ(starts.got, role.starts) << role.server;
        EXPECT_EQ(std::string(levelName->GetText()).empty(), role.error != nullptr) << role.server;

        ai::BaseEntity* vehicle = player->GetVehicle();
        const i32 count = entities->GetEntityCount();
        LogCapture log;
        ConCmdSystem::ExecuteLine("veh_drop");
        EXPECT_TRUE(log.Contains(LOG_CONSOLE, "Dropping vehicles is not allowed in MP!")) << role.server;
        EXPECT_EQ(player->GetVehicle(), vehicle) << role.server;
        EXPECT_EQ(entities->GetEntityCount(), count) << role.server;
    }
    levelName->SetText("");
}

TEST_F(PlayerDrive, PhysicsBlastGoesOffWhereTheViewMeetsTheLevel)
{
    ai::BaseEntity* truck = Start();
    ASSERT_NE(truck, nullptr);
    rend::Camera* camera = AimFreeCameraOverTheTrack(m_app);
    ASSERT_NE(camera, nullptr);
    ai::EntityContainer* entities = ai::EntityContainer::Get();
    const i32 count = entities->GetEntityCount();

    // Up from above the level's ceiling nothing is hit: nothing happens, nothing is said.
    camera->SetPosition(Vec3(5.0f, Scene::Get()->GetBounds().max.y + 100.0f, 5.0f));
    camera->SetTarget(camera->GetPosition() + Vec3(0.1f, 1.0f, 0.0f));
    {
        LogCapture log;
        ConCmdSystem::ExecuteLine("physics_blast");
        EXPECT_TRUE(log.Lines().empty());
    }
    EXPECT_EQ(entities->GetEntityCount(), count);

    // Straight down onto the truck: its body is no static shape, the ground under it is.
    const Vec3 under = truck->GetPosition();
    Vec3 low;
    Vec3 high;
    truck->GetWorldBounds(low, high);
    camera->SetPosition(under + Vec3(0.0f, 20.0f, 0.0f));
    camera->SetTarget(under);
    ConCmdSystem::ExecuteLine("physics_blast");
    ASSERT_EQ(entities->GetEntityCount(), count + 1);
    ai::EntityInnerContainer& table = entities->GetMainTable();
    ai::BaseEntity* blast = table.GetNode(table.GetTail()).object;
    EXPECT_STREQ(blast->GetDefName(), "BlastWave_Big");
    EXPECT_TRUE(blast->IsA(&ai::GetGameClassDesc(ai::GameClass::BlastWave)));
    EXPECT_NEAR(blast->GetPosition().x, under.x, 0.01f);
    EXPECT_NEAR(blast->GetPosition().z, under.z, 0.01f);
    EXPECT_LT(blast->GetPosition().y, (low.y + high.y) * 0.5f) << "below the truck's middle, not on its roof";
    // It goes off in the next frame, throws the truck up and is gone.
    const ai::EntityId id = blast->GetId();
    Frames(2);
    EXPECT_EQ(id.GetEntity(), nullptr);
    EXPECT_EQ(entities->GetEntityCount(), count);
    EXPECT_GT(truck->GetLinearVelocity().y, 0.1f) << "the blast lifts the truck";
}

std::string ModelFile(const models::MeshDesc& mesh, u32 bones)
{
    models::SkeletonDesc skeleton;
    for (u32 i = 0; i < bones; ++i)
        skeleton.bones.push_back(models::MakeBone(("bone" + std::to_string(i)).c_str(), i32(i) - 1));
    const std::vector<u8> bytes = models::WriteModelFile(
        {{MODEL_CHUNK_MESH, models::WriteMeshChunk(mesh)}, {MODEL_CHUNK_SKELETON, models::WriteSkeletonChunk(skeleton)}});
    return std::string(bytes.begin(), bytes.end());
}

TEST_F(PlayerDrive, AddWarpDentsTheEntityUnderThePointerAndItsChildren)
{
    ASSERT_NE(Start(), nullptr);
    // A 2 m box whose mesh carries a second vertex stream, which makes it warpable.
    models::MeshDesc mesh = models::MakeBoxMesh("box", Vec3(-1, -1, -1), Vec3(1, 1, 1), 0);
    mesh.streams.push_back({12, std::vector<u8>(size_t(mesh.vertexCount) * 12, 0)});
    AddModFile("models/test/warp.mdl", ModelFile(mesh, 1));
    AddModFile("models/test/warp.model", "mesh warp\nskin s standard\n");
    AddModFile("models/test/standard.mdf", "materials {\n material models\\standard { }\n}\n");
    {
        LogCapture quiet;
        ASSERT_TRUE(ScriptServer::Get()->RunString(
            "Def.WarpPart = { class = 'BaseEntity', model = 'models/test/warp' }\n"
            "Def.WarpBox = { class = 'BaseEntity', model = 'models/test/warp',\n"
            "  physics = { solid_type = 2, static = true }, children = { { def = 'WarpPart' } } }",
            "warp_box"));
        ai::EntityDefs::Get()->LoadDefsTable();
    }
    rend::Camera* camera = AimFreeCameraOverTheTrack(m_app);
    ASSERT_NE(camera, nullptr);
    // The box in the air 20 m ahead; the camera looks past it, up and to the right.
    const Vec3 centre = camera->GetPosition() + Vec3(0.0f, 0.0f, 20.0f);
    camera->SetTarget(centre + Vec3(3.0f, 2.0f, 0.0f));
    ai::BaseEntity* box = ai::EntityContainer::Get()->SpawnEntity("WarpBox", nullptr);
    ASSERT_NE(box, nullptr);
    Matrix4 world;
    world.SetTranslation(centre);
    box->SetWorldMatrix(world);
    ASSERT_TRUE(box->CreatePhysics());
    ai::BaseEntity* part = box->GetFirstChild();
    ASSERT_NE(part, nullptr);
    ASSERT_TRUE(box->m_renderEntity && box->m_renderEntity->IsWarpable());
    ASSERT_TRUE(part->m_renderEntity && part->m_renderEntity->IsWarpable());

    // The pointer over the box's centre, found through the camera's own matrices.
    const Matrix4 viewProjection = camera->GetViewMatrix() * camera->GetProjectionMatrix();
    const Vec3 clip = viewProjection.TransformPoint(centre);
    const float w = centre.x * viewProjection.m[3] + centre.y * viewProjection.m[7] +
                    centre.z * viewProjection.m[11] + viewProjection.m[15];
    const float x = (clip.x / w + 1.0f) * 0.5f * rend::VIRTUAL_SCREEN_WIDTH;
    const float y = (1.0f - clip.y / w) * 0.5f * rend::VIRTUAL_SCREEN_HEIGHT;
    ASSERT_LT(x, rend::VIRTUAL_SCREEN_WIDTH * 0.5f - 50.0f) << "left of the middle";
    ASSERT_GT(y, rend::VIRTUAL_SCREEN_HEIGHT * 0.5f + 30.0f) << "below the middle";
    m_app.SetMousePosition(x, y);
    ConCmdSystem::ExecuteLine("add_warp 2");
    EXPECT_EQ(box->m_renderEntity->GetPendingWarps(), 1u);
    EXPECT_EQ(part->m_renderEntity->GetPendingWarps(), 1u);

    // The pointer in the top corner looks past the box: nothing more is dented.
    m_app.SetMousePosition(rend::VIRTUAL_SCREEN_WIDTH, 0.0f);
    ConCmdSystem::ExecuteLine("add_warp");
    EXPECT_EQ(box->m_renderEntity->GetPendingWarps(), 1u);
    EXPECT_EQ(part->m_renderEntity->GetPendingWarps(), 1u);
    // A fourth request in a frame is dropped.
    m_app.SetMousePosition(x, y);
    for (int i = 0; i < 3; ++i)
        ConCmdSystem::ExecuteLine("add_warp 2");
    EXPECT_EQ(box->m_renderEntity->GetPendingWarps(), 3u);

    // The shipped truck's chassis and cabin carry dent offsets; a one-stream model (the
    // crate) takes no warp.
    ai::BaseEntity* truck = ai::EntityContainer::Get()->FindEntityByName("player_truck");
    ASSERT_NE(truck, nullptr);
    ASSERT_NE(truck->m_renderEntity, nullptr);
    EXPECT_TRUE(truck->m_renderEntity->IsWarpable());
    truck->m_renderEntity->Warp(truck->GetPosition() + Vec3(0.0f, 1.0f, 0.0f), 1.5f, 1.0f, 0);
    Frames(2);
    const u8* weights = truck->m_renderEntity->GetWarpWeights();
    ASSERT_NE(weights, nullptr);
    u32 dented = 0;
    for (u32 v = 0; v < truck->m_renderEntity->GetWarpVertexCount(); ++v)
        dented += weights[4 * v] > 0 ? 1u : 0u;
    EXPECT_GT(dented, 0u);
    AddModFile("models/test/plain.mdl", ModelFile(models::MakeBoxMesh("plain", Vec3(-1, -1, -1), Vec3(1, 1, 1), 0), 1));
    AddModFile("models/test/plain.model", "mesh plain\nskin s standard\n");
    {
        LogCapture quiet;
        ASSERT_TRUE(ScriptServer::Get()->RunString("Def.PlainBox = { class = 'BaseEntity', model = 'models/test/plain' }",
                                                   "plain_box"));
        ai::EntityDefs::Get()->LoadDefsTable();
    }
    ai::BaseEntity* plain = ai::EntityContainer::Get()->SpawnEntity("PlainBox", nullptr);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(plain->m_renderEntity, nullptr);
    EXPECT_FALSE(plain->m_renderEntity->IsWarpable());
    plain->m_renderEntity->Warp(plain->GetPosition(), 2.0f, 1.0f, 0);
    Frames(1);
    EXPECT_EQ(plain->m_renderEntity->GetWarpWeights(), nullptr);
}

// "ai_showGameMaterial" prints the game material under the pointer above it, coloured by
// the shape's collision group (the level's static shapes are in group 1: red).
TEST_F(PlayerDrive, TheMaterialProbeNamesTheGroundUnderThePointer)
{
    ASSERT_NE(Start(), nullptr);
    m_app.SetCameraMode(1);
    rend::Camera* camera = rend::Camera::GetCurrent();
    ASSERT_NE(camera, nullptr);
    const Vec3 spot(-2.0f, 0.0f, -35.0f); // the start straight's asphalt
    camera->SetPosition(spot + Vec3(0.0f, 15.0f, 3.0f));
    camera->SetTarget(spot);
    m_app.SetMousePosition(rend::VIRTUAL_SCREEN_WIDTH * 0.5f, rend::VIRTUAL_SCREEN_HEIGHT * 0.5f);
    EXPECT_EQ(DrawMaterialProbe(), nullptr) << "off by default";
    CVar* probe = CVar::Find("ai_showGameMaterial");
    ASSERT_NE(probe, nullptr);
    probe->SetInt(1);
    static std::vector<std::string> s_probeText;
    s_probeText.clear();
    DebugOverlay::SetTextSink([](float, float, u32, const char* text) {
        s_probeText.push_back(text);
        return true;
    });
    u32 colour = 0;
    const char* name = DrawMaterialProbe(&colour);
    DebugOverlay::SetTextSink(nullptr);
    probe->SetInt(0);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "asphalt");
    EXPECT_EQ(colour, 0xFFFF0000u);
    EXPECT_EQ(s_probeText, std::vector<std::string>{"asphalt"});
}

// The level's ground names its game material per surface: a test wheel skidding over the
// asphalt leaves "skidMark1", over the grass "skidMarkGrass", as the shipped materials say,
// and its track becomes static decals of that type.
TEST_F(PlayerDrive, TheGroundsMaterialsChooseTheTyreMarks)
{
    ASSERT_NE(Start(), nullptr);
    Scene* scene = Scene::Get();
    DecalsSystem* decals = DecalsSystem::Get();
    ASSERT_TRUE(scene && decals);
    auto ground = [](float x, float z, Vec3& point, Vec3& normal) -> const ai::GameMaterial* {
        sdk::RaycastHit hit;
        const sdk::Ray ray{PhysicsWorld::ToSdk(Vec3(x, 100.0f, z)), PhysicsWorld::ToSdk(Vec3(0.0f, -1.0f, 0.0f))};
        const sdk::Shape* shape = PhysicsWorld::RaycastClosestShape(ray, sdk::ALL_SHAPES, hit, 0xFFFFFFFFu, 1000.0f, 0);
        if (!shape)
            return nullptr;
        point = PhysicsWorld::FromSdk(hit.worldImpact);
        normal = PhysicsWorld::FromSdk(hit.worldNormal);
        return PhysicsShared::GetShapeGameMaterial(*shape);
    };
    struct Case {
        float x, z; // where the wheel starts; it skids 6 m along +x in an S
        const char* material;
        const char* mark;
    };
    const Case cases[] = {{-3.0f, -35.0f, "asphalt", "skidMark1"}, {100.0f, 0.0f, "grass", "skidMarkGrass"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.material);
        Vec3 point, normal;
        const ai::GameMaterial* material = ground(c.x, c.z, point, normal);
        ASSERT_NE(material, nullptr);
        EXPECT_STREQ(material->GetName(), c.material);
        ASSERT_STREQ(material->GetSkidMarkName(), c.mark);
        float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
        decals->FindTypeRect(c.mark, u0, v0, u1, v1);
        EXPECT_FALSE(u0 == 0.0f && v0 == 0.0f && u1 == 1.0f && v1 == 1.0f) << "a type of decals.lua";
        DecalStats before;
        decals->GetStats(before);
        const i32 track = scene->BeginSkidMark(point, normal, Vec3(1, 0, 0), 0.4f, material->GetSkidMarkName());
        ASSERT_GE(track, 0);
        for (int i = 1; i <= 24; ++i) {
            const float x = c.x + 0.25f * float(i);
            const float z = c.z + std::sin(float(i) * 0.26f);
            const Vec3 dir = Vec3(0.25f, std::sin(float(i) * 0.26f) - std::sin(float(i - 1) * 0.26f), 0.0f);
            const ai::GameMaterial* under = ground(x, z, point, normal);
            ASSERT_NE(under, nullptr);
            EXPECT_STREQ(under->GetSkidMarkName(), c.mark);
            scene->AddSkidMarkPoint(track, point, normal, Vec3(dir.x, 0.0f, dir.y).GetNormalized(), false);
            Frames(1);
        }
        scene->EndSkidMark(track);
        Frames(2);
        DecalStats after;
        decals->GetStats(after);
        EXPECT_GT(after.storedRanges, before.storedRanges) << "the S bends into several segments";
    }
}

TEST_F(PlayerDrive, AnimPlayPlaysAnActivityOnThePreviewModel)
{
    // A model with an idle and a walk, each moving bone 1 over a second.
    models::AnimationDesc anim;
    anim.length = 1.0f;
    anim.tracks.push_back({1, 0, {models::AnimationKeyDesc{0.0f, Vec3(), Quaternion()},
                                  models::AnimationKeyDesc{1.0f, Vec3(1, 0, 0), Quaternion()}}});
    const std::vector<u8> animBytes = models::WriteModelFile({{MODEL_CHUNK_ANIMATION, models::WriteAnimationChunk(anim)}});
    AddModFile("models/anim/body.mdl", ModelFile(models::MakeBoxMesh("body", Vec3(-1, -1, -1), Vec3(1, 1, 1), 0), 2));
    AddModFile("models/anim/body.mdf", "materials {\n material defaultmaterial { }\n}\n");
    AddModFile("models/anim/one.anim", std::string(animBytes.begin(), animBytes.end()));
    AddModFile("models/anim/m.model", "mesh body\nskin default body\nanim idle one IDLE\nanim walk one WALK\n");
    {
        LogCapture quiet;
        ASSERT_TRUE(ScriptServer::Get()->RunString(
            "Def.Preview = { class = 'AnimatedEntity', model = 'models/anim/m' }", "preview"));
        ai::EntityDefs::Get()->LoadDefsTable();
    }
    auto* preview = static_cast<ai::AnimatedEntity*>(ai::EntityContainer::Get()->SpawnEntity("Preview", "modelPreview"));
    ASSERT_NE(preview, nullptr);
    ASSERT_NE(preview->GetModelData(), nullptr);

    struct Case {
        const char* line;
        const char* activity; // what plays after it
        bool looped;
        const char* prints;
    };
    const Case cases[] = {
        {"anim_play", "IDLE", false, nullptr},
        {"anim_play WALK 1", "WALK", true, nullptr},
        {"anim_play walk_sideways_badly", "WALK", true, "No activity with name 'walk_sideways_badly'"},
        {"anim_play IDLE 0 1", "WALK", true, "Usage: /animPlay [<animIdx>]"},
        {"anim_play IDLE true", "IDLE", true, nullptr},
    };
    for (const Case& c : cases) {
        LogCapture log;
        ConCmdSystem::ExecuteLine(c.line);
        EXPECT_EQ(preview->m_currentActivity, i32(activity::FromName(c.activity))) << c.line;
        EXPECT_NE(preview->GetSequence(), nullptr) << c.line;
        EXPECT_EQ(preview->m_cycled, c.looped) << c.line;
        if (c.prints) {
            EXPECT_TRUE(log.Contains(LOG_CONSOLE, c.prints)) << c.line;
        }
    }
}

TEST_F(PlayerDrive, TestOverlapTimesSphereQueriesOverTheLevel)
{
    ASSERT_NE(Start(), nullptr);
    const auto run = [](const char* line) {
        LogCapture log(LOG_MASK_ALL);
        ConCmdSystem::ExecuteLine(line);
        std::vector<std::string> out;
        for (const LogCapture::Line& l : log.Lines())
            if (l.level == LOG_CONSOLE)
                out.push_back(l.text);
        return out;
    };
    std::vector<std::string> lines = run("testOverlap 2000 1");
    ASSERT_EQ(lines.size(), 5u);
    float seconds = 0.0f;
    float rate = 0.0f;
    int perFrame = -1;
    int perMs = -1;
    int hits = -1;
    EXPECT_EQ(std::sscanf(lines[0].c_str(), "Total time for 2000 overlap tests: %f", &seconds), 1) << lines[0];
    EXPECT_EQ(std::sscanf(lines[1].c_str(), "It's %f tests/sec", &rate), 1) << lines[1];
    EXPECT_EQ(std::sscanf(lines[2].c_str(), "It's %d test/frame at 60fps", &perFrame), 1) << lines[2];
    EXPECT_EQ(std::sscanf(lines[3].c_str(), "It's %d test/1ms at 60fps", &perMs), 1) << lines[3];
    EXPECT_EQ(std::sscanf(lines[4].c_str(), "Total hits: %d", &hits), 1) << lines[4];
    EXPECT_GT(seconds, 0.0f);
    EXPECT_NEAR(rate, 2000.0f / seconds, rate * 0.01f);
    EXPECT_NEAR(perFrame, rate / 60.0f, 1.0f);
    EXPECT_EQ(perMs, perFrame / 1000);
    EXPECT_GE(hits, 0);
    EXPECT_LE(hits, 2000);

    lines = run("testOverlap 0");
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].rfind("Total time for 0 overlap tests: ", 0), 0u) << lines[0];
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
              (std::vector<std::string>{"It's 0.00 tests/sec", "It's 0 test/frame at 60fps",
                                        "It's 0 test/1ms at 60fps", "Total hits: 0"}));
}

// The mission makes the test track current for the player's statistics; a drive counts
// its path and top speed, which give "driving" points, money for them and the
// "speedster" bonus past 100 km/h. The world and camera natives see the same level.
TEST_F(PlayerDrive, TheTestTrackCountsTheDriveIntoPointsMoneyAndABonus)
{
    if (ScriptServer::Get()->Globals().GetType("GetCameraPos") != ScriptValueType::Function)
        RegisterGlobalScriptNatives();
    ai::BaseEntity* truck = Start();
    ASSERT_NE(truck, nullptr);
    ai::Player* player = ai::GameLogic::Get()->GetLocalPlayer();
    ASSERT_NE(player, nullptr);
    const auto eval = [](const std::string& expression) {
        ScriptServer* scripts = ScriptServer::Get();
        if (!scripts->RunString(("__v = tostring(" + expression + ")").c_str(), "drive"))
            return std::string("error: ") + scripts->GetLastError();
        const char* text = nullptr;
        return scripts->Globals().GetString("__v", text) && text ? std::string(text) : std::string();
    };
    EXPECT_EQ(eval("GetPlayer():GetStatsLevelName()"), "testtrack");
    EXPECT_EQ(eval("GetPlayer():GetSrcStatMaxVal(3, 'testtrack', 0)"), "120");

    // The truck on the pad fills the place; the pad beside it is free.
    const Vec3 parked = truck->GetPosition();
    const std::string at = "Vec3(" + std::to_string(parked.x) + ", " + std::to_string(parked.y) + ", ";
    EXPECT_EQ(eval("IsPlaceBusy(" + at + std::to_string(parked.z) + "), 2)"), "true");
    EXPECT_EQ(eval("IsPlaceBusy(Vec3(" + std::to_string(parked.x + 12.0f) + ", " + std::to_string(parked.y) + ", " +
                   std::to_string(parked.z) + "), 2)"),
              "false");

    Key(KEY_W, true);
    Frames(240);
    Key(KEY_W, false);
    const float driven = (truck->GetPosition() - parked).Length();
    ASSERT_GT(driven, 10.0f);
    const float path = player->GetStat(ai::PLAYER_STAT_PATH_LENGTH);
    EXPECT_NEAR(path, driven * 0.001f, driven * 0.0002f) << "kilometres along the way";
    const float top = player->GetStat(ai::PLAYER_STAT_MAX_SPEED);
    EXPECT_GT(top, 10.0f);
    const float points = player->GetStats().CalcPoints("driving");
    EXPECT_NEAR(points, std::min(5.0f, 5.0f * (path + top) / 125.0f), 1e-4f);
    EXPECT_NEAR(std::stof(eval("GetPlayer():GetPoints('driving')")), points, 1e-4f) << "the script reads the same";

    // Every whole point is paid at the base price times its coefficient.
    int expected = 0;
    const float coefficients[5] = {1.0f, 1.1f, 1.2f, 1.3f, 1.4f};
    for (int p = 0; p < static_cast<int>(std::floor(points + 0.5f)); ++p)
        expected += static_cast<int>(std::floor(coefficients[p] * 100.0f + 0.5f));
    ASSERT_TRUE(ScriptServer::Get()->RunString("GetPlayer():PayForPoints()", "pay"));
    EXPECT_EQ(player->GetMoney(), expected);

    ASSERT_TRUE(ScriptServer::Get()->RunString("GetPlayer():UpdateBonuses()", "bonus"));
    EXPECT_EQ(eval("GetPlayer():HasBonus('speedster')"), top >= 100.0f ? "true" : "false");
    {
        LogCapture log(LOG_MASK_ALL);
        ASSERT_TRUE(ScriptServer::Get()->RunString("GetPlayer():SetStatIfMax(3, 101) GetPlayer():UpdateBonuses() "
                                                   "GetPlayer():UpdateBonuses()",
                                                   "bonus"));
        EXPECT_EQ(eval("GetPlayer():HasBonus('speedster')"), "true");
        int announced = 0;
        for (const LogCapture::Line& line : log.Lines())
            announced += line.text.find("Bonus: speedster") != std::string::npos;
        EXPECT_EQ(announced, top >= 100.0f ? 0 : 1) << "its action runs once";
    }

    // GetCameraPos reads the application's current camera.
    const rend::Camera* camera = m_app.GetCurrentCamera();
    ASSERT_NE(camera, nullptr);
    const std::string pos = eval("(function() local p = GetCameraPos() return p.x .. ' ' .. p.y .. ' ' .. p.z end)()");
    float x = 0.0f, y = 0.0f, z = 0.0f;
    ASSERT_EQ(std::sscanf(pos.c_str(), "%f %f %f", &x, &y, &z), 3) << pos;
    EXPECT_NEAR(x, camera->GetPosition().x, 0.01f);
    EXPECT_NEAR(y, camera->GetPosition().y, 0.01f);
    EXPECT_NEAR(z, camera->GetPosition().z, 0.01f);
    EXPECT_GT((camera->GetPosition() - Vec3()).Length(), 1.0f) << "not the origin";
}

// The beacon by the start pad blinks, and the null device's occlusion answers (every
// pixel seen) bring it up. dbg_saveMap, from the developer's console, writes a copy of the
// level (here in the mod folder over the shipped one) with the truck's resting pose and
// its wheel bones in place of its children.
TEST_F(PlayerDrive, TheBeaconBlinksAndSaveMapWritesTheTrucksWheelBones)
{
    // The copy takes the shipped file's place in the index, so nothing writes beside that.
    const std::string shipped = ReadFile(ShippedGameDataFolder() + "/levels/testtrack/testtrack/Scene.xml");
    FileServer::Get()->RemoveFromIndex("levels/testtrack/testtrack/Scene.xml");
    AddModFile("levels/testtrack/testtrack/Scene.xml", shipped);
    FixedPath full;
    ASSERT_TRUE(FileServer::Get()->GetFullPath("levels\\testtrack\\testtrack\\Scene.xml", full));
    ASSERT_EQ(std::string(full.CStr()).rfind(m_root.Path(), 0), 0u) << full.CStr();
    Device()->querySamples = 1u << 24;
    // The flare's quad is the particle storage's, as in the game (TearDown ends it).
    if (!ParticlesStorage::Get())
        ASSERT_TRUE(ParticlesStorage::Create());
    ai::BaseEntity* truck = Start();
    ASSERT_NE(truck, nullptr);
    auto* beacon = dynamic_cast<ai::Flare*>(ai::EntityContainer::Get()->FindEntityByName("start_beacon"));
    ASSERT_NE(beacon, nullptr);
    ai::FlareBase* flare = beacon->GetFlare();
    ASSERT_NE(flare, nullptr);
    EXPECT_EQ(flare->flickerLength, 20);
    float dark = 1.0f, bright = 0.0f;
    for (int i = 0; i < 40; ++i) {
        Frames(1);
        dark = std::min(dark, flare->flickerIntensity);
        bright = std::max(bright, flare->flickerIntensity);
    }
    EXPECT_LT(dark, 0.1f);
    EXPECT_GT(bright, 0.9f);
    EXPECT_GT(flare->visibility, 0.9f) << "its square is seen whole";
    EXPECT_NE(flare->spriteMaterial, nullptr);

    std::string said;
    {
        LogCapture log(LOG_MASK_ALL);
        ASSERT_TRUE(ConCmdSystem::ExecuteLine("dbg_saveMap settled", CONCMD_SOURCE_TRUSTED));
        for (const LogCapture::Line& line : log.Lines())
            said += line.text;
    }
    const std::string saved = ReadFile(m_root.File("mod/levels/testtrack/testtrack/settled.xml"));
    XmlFile doc;
    ASSERT_TRUE(doc.LoadFromMemory(saved.data(), u32(saved.size()))) << said;
    XmlFileNode::ConstIterT scene = doc.FindChild("Scene");
    ASSERT_NE(scene, doc.ChildrenEnd());
    XmlFileNode::ConstIterT entities = scene->FindChild("EntityContainer");
    ASSERT_NE(entities, scene->ChildrenEnd());
    bool found = false;
    for (auto it = entities->FindChild("Entity"); it != entities->ChildrenEnd(); it.NextNamed("Entity")) {
        if (std::string(it->GetAttribute("Name")) != "player_truck")
            continue;
        found = true;
        char pos[96];
        const Vec3 p = truck->GetPosition();
        std::snprintf(pos, sizeof pos, "%.3f %.3f %.3f", double(p.x), double(p.y), double(p.z));
        EXPECT_STREQ(it->GetAttribute("Pos"), pos);
        EXPECT_NE(it->GetAttribute("Rot"), nullptr);
        std::vector<int> bones;
        for (auto w = it->FindChild("WheelBone"); w != it->ChildrenEnd(); w.NextNamed("WheelBone"))
            bones.push_back(std::atoi(w->GetAttribute("idx")));
        EXPECT_EQ(bones, (std::vector<int>{1, 2, 3, 4})) << saved;
    }
    EXPECT_TRUE(found) << saved;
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

// The combat level through the application's frame: "f" brings the truck's guns out,
// mouse1 held fires the roof gun, whose magazine runs down while tracers fly and the crate
// row ahead is pushed; "f" again and "e" light the booster in peace mode.
TEST_F(PlayerDrive, CombatLevelFightModeFiresTheRoofGunAtTheCrates)
{
    // The one problem: no portrait definition, as on the test track.
    for (const LogCapture::Line& line : StartLevel("levels/combat/combat"))
        if (line.text.find("hud portrait") == std::string::npos)
            EXPECT_NE(line.level, LOG_ERROR) << line.text;
    ai::Player* player = ai::GameLogic::Get()->GetLocalPlayer();
    ASSERT_NE(player, nullptr);
    auto* truck = static_cast<ai::Vehicle*>(player->GetVehicle());
    ASSERT_NE(truck, nullptr);
    ASSERT_EQ(truck->GetGunCount(), 4u);
    Frames(30);
    ai::BaseEntity* crate = ai::EntityContainer::Get()->FindEntityByName("crate_row2");
    ASSERT_NE(crate, nullptr);
    ASSERT_NE(crate->m_actor, nullptr) << "the crates have bodies";
    const Vec3 crateStart = crate->GetPosition();
    auto* roof = static_cast<ai::Gun*>(truck->GetGunIdBySlot("roof").GetEntity());
    ASSERT_NE(roof, nullptr);
    const i32 shells = roof->m_shellsInCharge;

    // mouse1 held in peace mode fires nothing; once the guns are out it fires.
    KernelMessage mouse;
    mouse.id = MSG_MOUSE_DOWN;
    mouse.param1 = 0;
    Kernel::Get()->SendMessage(mouse);
    Frames(5);
    EXPECT_FALSE(roof->m_trigger);
    Key(KEY_F, true);
    Key(KEY_F, false);
    Frames(10);
    EXPECT_TRUE(truck->IsInFightMode());
    EXPECT_FALSE(truck->IsTransforming());
    EXPECT_TRUE(roof->m_trigger) << "the held button fires once the mode has settled";
    Frames(110);
    EXPECT_TRUE(roof->m_trigger || roof->m_recharging);
    EXPECT_LT(roof->m_shellsInCharge, shells) << "shells leave the magazine";
    EXPECT_GT(ai::Tracer::GetListCount(), 0u) << "tracers flew";
    EXPECT_GT(crate->GetPosition().Distance(crateStart), 0.05f) << "the crate was pushed";
    mouse.id = MSG_MOUSE_UP;
    Kernel::Get()->SendMessage(mouse);
    Frames(2);
    EXPECT_FALSE(roof->m_trigger);
    // The parked trucks stand in the hostile group and can be damaged.
    for (const char* name : {"enemy_truck1", "enemy_truck2", "enemy_truck3"}) {
        ai::BaseEntity* enemy = ai::EntityContainer::Get()->FindEntityByName(name);
        ASSERT_NE(enemy, nullptr) << name;
        EXPECT_EQ(enemy->m_relationshipGroup, 2) << name;
        EXPECT_TRUE(enemy->HasFlags(ai::ENTITY_DAMAGEABLE)) << name;
    }

    // Peace again; the booster heats while "e" is held.
    Key(KEY_F, true);
    Key(KEY_F, false);
    Frames(10);
    EXPECT_FALSE(truck->IsInFightMode());
    ai::JetBooster* booster = truck->GetBooster();
    ASSERT_NE(booster, nullptr);
    Key(KEY_E, true);
    Frames(30);
    EXPECT_TRUE(booster->m_active);
    EXPECT_GT(truck->GetBoostForce(), 0.0f);
    Key(KEY_E, false);
    Frames(2);
    EXPECT_FALSE(booster->m_active);
}

// The combat level's tower turret: the mission hands it to the player, who leaves the
// truck; camera mode 8 looks through it and the mouse aims it, the turret keys turn it
// by quadrants, "+turret_fire" fires its barrels until it overheats, and the player's
// script methods reach it.
TEST_F(PlayerDrive, CombatLevelManTurretAimsAndFiresTheTowerTurret)
{
    StartLevel("levels/combat/combat");
    ai::Player* player = ai::GameLogic::Get()->GetLocalPlayer();
    ASSERT_NE(player, nullptr);
    auto* turret = DynamicCast<ai::Turret>(ai::EntityContainer::Get()->FindEntityByName("tower_turret"));
    ASSERT_NE(turret, nullptr);
    EXPECT_EQ(turret->m_fireJointCount, 4u);
    Frames(5);
    EXPECT_EQ(turret->GetOperator(), nullptr);
    ASSERT_TRUE(ScriptServer::Get()->RunString("Mission:ManTurret()", "test"));
    ASSERT_EQ(player->GetTurret(), turret);
    EXPECT_EQ(player->GetVehicle(), nullptr);
    EXPECT_EQ(turret->GetOperator(), player);
    EXPECT_EQ(turret->m_relationshipGroup, player->m_relationshipGroup);
    // Out of the truck, the chase view goes to the turret the player was handed.
    Frames(1);
    EXPECT_EQ(m_app.GetCameraMode(), CAMERA_MODE_TURRET);
    ConCmdSystem::ExecuteLine("set ed_camMode 1");
    ConCmdSystem::Execute();
    Frames(1);
    ASSERT_EQ(m_app.GetCameraMode(), CAMERA_MODE_FREE);

    // The turret camera sits at the turret and the mouse turns it. A console line sets the
    // mode as any variable is set from a command line: "set ed_camMode 8" (a bare
    // "ed_camMode 8" is the console window's own shorthand, not a command).
    ConCmdSystem::ExecuteLine("ed_camMode 8");
    ConCmdSystem::Execute();
    Frames(1);
    EXPECT_NE(m_app.GetCameraMode(), CAMERA_MODE_TURRET);
    ConCmdSystem::ExecuteLine("set ed_camMode 8");
    ConCmdSystem::Execute();
    Frames(2);
    EXPECT_EQ(m_app.GetCameraMode(), CAMERA_MODE_TURRET);
    EXPECT_LT(m_app.GetRenderCamera().GetPosition().Distance(turret->GetPosition()), 5.0f);
#ifdef FAKE_DRIVER_GOOD
    {
        // A tracked head zooms the turret view: the stand-in driver reports the head 0.1 m
        // nearer than the ideal position, which widens the view by 0.1 x rucap_fovFactor x
        // 180 degrees, within 30 to 100.
        CVar* aspect = CVar::Find("cam_aspect");
        ASSERT_NE(aspect, nullptr);
        const std::string oldAspect = aspect->GetText();
        aspect->SetText("1");
        ASSERT_TRUE(HeadTracker::Init(FAKE_DRIVER_GOOD));
        HeadTracker::SetIdealHeadPos(Vec3(0.0f, 0.0f, 0.4f));
        struct Case {
            const char* enable;
            const char* factor;
            float degrees;
        };
        const Case cases[] = {{"0", "1", 85.0f}, {"1", "0.5", 94.0f}, {"1", "1", 100.0f}, {"1", "-10", 30.0f}};
        for (const Case& c : cases) {
            CVar::Find("rucap_enable")->SetText(c.enable);
            CVar::Find("rucap_fovFactor")->SetText(c.factor);
            Frames(1);
            EXPECT_NEAR(m_app.GetFreeCamera()->GetFov() * 57.29578f, c.degrees, 0.01f) << c.enable << " " << c.factor;
        }
        CVar::Find("rucap_enable")->SetText("1");
        CVar::Find("rucap_fovFactor")->SetText("1");
        HeadTracker::Shutdown();
        aspect->SetText(oldAspect.c_str());
        Frames(1);
    }
#endif
    const float yaw = turret->m_yaw;
    for (int i = 1; i <= 10; ++i) {
        KernelMessage move;
        move.id = MSG_MOUSE_MOVE;
        const float x = 400.0f - 10.0f * float(i), y = 300.0f;
        std::memcpy(&move.param1, &x, sizeof(x));
        std::memcpy(&move.param2, &y, sizeof(y));
        m_app.HandleMessage(move);
        Frames(1);
    }
    EXPECT_GT(turret->m_yaw, yaw) << "the mouse to the left turns the turret left";
    EXPECT_EQ(m_app.GetCameraMode(), CAMERA_MODE_TURRET);

    // Quadrant keys and the script's view of the player's turret.
    ConCmdSystem::ExecuteLine("turret_turnRight");
    ConCmdSystem::Execute();
    EXPECT_EQ(turret->m_quadrant, 1);
    ConCmdSystem::ExecuteLine("turret_resetBackward");
    ConCmdSystem::Execute();
    EXPECT_EQ(turret->m_quadrant, 2);
    EXPECT_EQ(turret->m_yaw, 0.0f);
    const float before = turret->m_yaw;
    ASSERT_TRUE(ScriptServer::Get()->RunString("GetPlayer():TurretMoveForce(30, 0)", "test"));
    EXPECT_GT(turret->m_yaw, before);

    // Held fire shoots the four barrels; five seconds overheat it and it stops.
    const float shot = turret->m_lastShotTime;
    ConCmdSystem::ExecuteLine("+turret_fire");
    ConCmdSystem::Execute();
    EXPECT_TRUE(turret->m_firing);
    Frames(60);
    EXPECT_GT(turret->m_lastShotTime, shot);
    EXPECT_GT(turret->m_heat, 0.1f);
    Frames(5 * 60);
    EXPECT_TRUE(turret->m_overheated);
    EXPECT_FALSE(turret->m_firing);
    ConCmdSystem::ExecuteLine("-turret_fire");
    ConCmdSystem::Execute();

    // Let go: the turret returns to rest and camera mode 8 falls back to free flight.
    ASSERT_TRUE(ScriptServer::Get()->RunString("GetPlayer():SetTurret(nil)", "test"));
    EXPECT_EQ(player->GetTurret(), nullptr);
    EXPECT_EQ(turret->GetOperator(), nullptr);
    Frames(2);
    EXPECT_EQ(m_app.GetCameraMode(), CAMERA_MODE_FREE);
    Frames(4 * 60);
    EXPECT_EQ(turret->m_quadrant, 0);
    EXPECT_NEAR(turret->m_yaw, 0.0f, 0.02f);
}

// The combat level's rockets: in fight mode mouse1 fires the primary and secondary
// groups, so the left launcher's rockets go into the parked truck straight ahead (mouse2
// there is the roof gun's special, as "q"); it dies and, its "time_to_blow" later, blows
// up. Rockets still in flight when it dies hit the wreck, and a wreck below minus its
// "health_to_blow" blows up at once; the threshold is raised here so that the countdown
// is what ends it.
TEST_F(PlayerDrive, CombatLevelRocketsKillAParkedTruckThatBlowsUp)
{
    StartLevel("levels/combat/combat");
    ai::Player* player = ai::GameLogic::Get()->GetLocalPlayer();
    ASSERT_NE(player, nullptr);
    auto* truck = static_cast<ai::Vehicle*>(player->GetVehicle());
    ASSERT_NE(truck, nullptr);
    auto* launcher = static_cast<ai::Gun*>(truck->GetGunIdBySlot("left").GetEntity());
    ASSERT_NE(launcher, nullptr);
    EXPECT_TRUE(launcher->IsA(&ai::RocketLauncher::s_classDesc));
    auto* enemy = static_cast<ai::Vehicle*>(ai::EntityContainer::Get()->FindEntityByName("enemy_truck2"));
    ASSERT_NE(enemy, nullptr);
    enemy->m_health = 150.0f; // a few rockets' worth
    enemy->m_blowHealth = 1.0e6f;
    // The crate row stands in the line of fire: out of the way.
    for (const char* name : {"crate_row1", "crate_row2", "crate_row3", "crate_row4", "crate_row5", "crate_row6"})
        if (ai::BaseEntity* crate = ai::EntityContainer::Get()->FindEntityByName(name))
            crate->Remove();
    Frames(30);
    Key(KEY_F, true);
    Key(KEY_F, false);
    Frames(10);
    ASSERT_TRUE(truck->IsInFightMode());
    const i32 shells = launcher->m_shellsInCharge;
    KernelMessage mouse;
    mouse.id = MSG_MOUSE_DOWN;
    mouse.param1 = 0;
    Kernel::Get()->SendMessage(mouse);
    for (int i = 0; i < 60 * 20 && !enemy->HasFlags(ai::ENTITY_DEAD); ++i)
        Frames(1);
    mouse.id = MSG_MOUSE_UP;
    Kernel::Get()->SendMessage(mouse);
    ASSERT_TRUE(enemy->HasFlags(ai::ENTITY_DEAD)) << "health " << enemy->m_health;
    EXPECT_LT(launcher->m_shellsInCharge, shells) << "the launcher fired";
    const ai::EntityId id = enemy->GetId();
    Frames(int(60.0f * 2.5f));
    ASSERT_TRUE(id.GetEntity() && !enemy->IsBlownUp()) << "it burns first";
    Frames(60);
    EXPECT_TRUE(!id.GetEntity() || enemy->IsBlownUp());
}

// "add_decal" with the pointer on the ground stores a static decal in the level's decal
// system; "map_reload" makes a new system, and the scene's leaves forget their lists.
TEST_F(PlayerDrive, AddDecalMarksTheGroundUntilTheReload)
{
    ai::BaseEntity* truck = Start();
    ASSERT_NE(truck, nullptr);
    ASSERT_NE(DecalsSystem::Get(), nullptr);
    EXPECT_GT(DecalsSystem::Get()->GetTypeCount(), 0u) << "the shipped decals.lua";
    // The free camera over the start pad, looking down at a point ahead of the truck.
    m_app.SetCameraMode(1);
    rend::Camera* camera = rend::Camera::GetCurrent();
    ASSERT_NE(camera, nullptr);
    const Vec3 spot(8.0f, 0.0f, 8.0f);
    camera->SetPosition(spot + Vec3(0.0f, 12.0f, -6.0f));
    camera->SetTarget(spot);
    m_app.SetMousePosition(rend::VIRTUAL_SCREEN_WIDTH * 0.5f, rend::VIRTUAL_SCREEN_HEIGHT * 0.5f);
    ConCmdSystem::ExecuteLine("add_decal 2");
    ConCmdSystem::ExecuteLine("add_decal 1 scorch");
    Frames(2);
    DecalStats s;
    DecalsSystem::Get()->GetStats(s);
    EXPECT_GE(s.storedRanges, 2u);
    EXPECT_GE(s.batches, 1u);
    EXPECT_GE(s.lists, 1u);
    EXPECT_EQ(s.maxEntityQueue, 0u);
    // On the truck: its render entity takes a list, and the mark rides with it.
    const Vec3 roof = truck->GetPosition();
    camera->SetPosition(roof + Vec3(0.0f, 10.0f, -4.0f));
    camera->SetTarget(roof);
    ConCmdSystem::ExecuteLine("add_decal 0.5");
    Frames(2);
    ASSERT_NE(truck->m_renderEntity, nullptr);
    EXPECT_GE(truck->m_renderEntity->GetDecalList(), 0);
    DecalsSystem::Get()->GetStats(s);
    EXPECT_GE(s.maxEntityQueue, 1u);
    EXPECT_GE(s.lists, 2u);

    KernelMessage reload; // what "map_reload" posts
    reload.id = MSG_RELOAD_LEVEL;
    m_app.HandleMessage(reload);
    Frames(3);
    ASSERT_NE(DecalsSystem::Get(), nullptr);
    EXPECT_EQ(DecalsSystem::Get()->GetStoredRangeCount(), 0u);
    EXPECT_EQ(DecalsSystem::Get()->GetListCount(), 0u);
    Scene* scene = Scene::Get();
    ASSERT_NE(scene, nullptr);
    for (u32 slot = 0; slot < scene->GetZoneCount(); ++slot)
        for (u32 n = 0; n < scene->GetZone(slot)->GetNodeCount(); ++n)
            EXPECT_EQ(scene->GetZone(slot)->GetNode(n).decalList, -1);
}


namespace {

// Horizontal distance from a point to a path's polyline.
float DistanceToPathLine(const ai::PathObject& path, const Vec3& p)
{
    float best = 3.402823466e+38f;
    const Vec3 flat(p.x, 0.0f, p.z);
    for (int i = 0; i + 1 < path.GetNumPoints(); ++i) {
        Vec3 a = path.GetPointPos(i), b = path.GetPointPos(i + 1);
        a.y = b.y = 0.0f;
        const Vec3 ab = b - a;
        const float t = std::clamp((flat - a).Dot(ab) / std::max(ab.LengthSquared(), 1e-6f), 0.0f, 1.0f);
        best = std::min(best, flat.Distance(a + ab * t));
    }
    return best;
}

} // namespace

// The combat level's AI trucks get their roles from the mission; the racer laps the
// asphalt loop and stays within its path's corridor (5 m) plus 2 m, sampled each second.
// The squad runs its path by the road; the player's truck driven into a soldier throws it
// as a ragdoll, the mission hears of it and the player counts a person killed.
TEST_F(PlayerDrive, CombatLevelTheSquadRunsItsPathAndTheTruckThrowsASoldier)
{
    StartLevel("levels/combat/combat");
    ai::EntityContainer* c = ai::EntityContainer::Get();
    ai::Player* player = ai::GameLogic::Get()->GetLocalPlayer();
    ASSERT_NE(player, nullptr);
    std::vector<ai::HumanEntity*> squad;
    for (const char* name : {"squad_gunner1", "squad_gunner2", "squad_gunner3", "squad_rocket1"}) {
        auto* h = dynamic_cast<ai::HumanEntity*>(c->FindEntityByName(name));
        ASSERT_NE(h, nullptr) << name;
        EXPECT_EQ(h->m_state, ai::HUMAN_PATH) << name;
        EXPECT_EQ(h->m_relationshipGroup, 2) << name;
        ASSERT_NE(h->m_actor, nullptr) << name;
        squad.push_back(h);
    }
    const Vec3 start = squad[0]->GetPosition();
    Frames(60);
    EXPECT_GT(squad[0]->GetPosition().x - start.x, 2.0f) << "running east along the road";
    EXPECT_NEAR(squad[0]->GetPosition().y, 0.0f, 0.1f);

    ai::HumanEntity* victim = squad[3];
    auto* truck = player->GetVehicle();
    ASSERT_NE(truck, nullptr);
    const Vec3 at = victim->GetPosition();
    truck->SetWorldMatrix(Matrix4::Translation(at + Vec3(-7.0f, 1.0f, 0.0f)));
    truck->SetLinearVelocity(Vec3(15.0f, 0.0f, 0.0f));
    LogCapture log;
    for (int i = 0; i < 120 && victim->IsAlive(); ++i)
        Frames(1);
    ASSERT_FALSE(victim->IsAlive());
    EXPECT_TRUE(log.ContainsAny("OnHumanKilled squad_rocket1 by " + std::to_string(truck->GetId().value)));
    Frames(2);
    EXPECT_TRUE(victim->HasRagdoll());
    EXPECT_EQ(player->GetStat(ai::PLAYER_STAT_PEOPLE_KILLED), 1.0f);
}

// The walker in its yard walks at the player's truck and runs into a concrete block,
// which knocks it down; only while it is down do hits count.
TEST_F(PlayerDrive, CombatLevelTheWalkerWalksIntoAYardBlockAndFalls)
{
    StartLevel("levels/combat/combat");
    ai::EntityContainer* c = ai::EntityContainer::Get();
    auto* walker = dynamic_cast<ai::WalkerBoss*>(c->FindEntityByName("walker"));
    ASSERT_NE(walker, nullptr);
    ASSERT_NE(walker->m_actor, nullptr);
    EXPECT_EQ(walker->m_barrelCount, 4u);
    EXPECT_EQ(walker->m_thresholdCount, 3u);
    const Vec3 start = walker->GetPosition();
    int blocks = 0;
    for (int second = 0; second < 40 && walker->m_state != ai::WALKER_DOWN; ++second) {
        ai::DamageInfo hit;
        hit.Init(nullptr, nullptr, 50.0f, ai::DMG_GENERIC);
        walker->TakeDamage(hit);
        EXPECT_EQ(walker->m_health, 1000.0f) << "standing, it takes no damage";
        Frames(60);
    }
    ASSERT_EQ(walker->m_state, ai::WALKER_DOWN);
    EXPECT_GT((walker->GetPosition() - start).Length(), 3.0f) << "it walked";
    for (const char* name : {"yard_block1", "yard_block2", "yard_block3", "yard_block4"})
        blocks += c->FindEntityByName(name) != nullptr;
    EXPECT_EQ(blocks, 3) << "the block it ran into is gone";
    ai::DamageInfo hit;
    hit.Init(nullptr, nullptr, 50.0f, ai::DMG_GENERIC);
    walker->TakeDamage(hit);
    EXPECT_EQ(walker->m_health, 950.0f);
}

TEST_F(PlayerDrive, CombatLevelTheRacerLapsTheLoopInsideItsCorridor)
{
    StartLevel("levels/combat/combat");
    ai::EntityContainer* c = ai::EntityContainer::Get();
    auto* racer = static_cast<ai::Vehicle*>(c->FindEntityByName("ai_racer"));
    auto* traffic = static_cast<ai::Vehicle*>(c->FindEntityByName("ai_traffic"));
    auto* rammer = static_cast<ai::Vehicle*>(c->FindEntityByName("ai_rammer"));
    auto* loop = static_cast<ai::PathObject*>(c->FindEntityByName("loop_a"));
    ASSERT_TRUE(racer && traffic && rammer && loop);
    EXPECT_EQ(racer->m_role, ai::VEHICLE_ROLE_RACE);
    EXPECT_TRUE(racer->m_onPath);
    EXPECT_EQ(traffic->m_role, ai::VEHICLE_ROLE_TRAFFIC);
    EXPECT_EQ(rammer->m_role, ai::VEHICLE_ROLE_RAM);
    EXPECT_EQ(rammer->m_ramPathCount, 2u);
    EXPECT_EQ(racer->m_relationshipGroup, 2);
    // The shipped paths map their points and segments both ways.
    for (const char* name : {"loop_a", "loop_b", "traffic_lane", "ram_evade_w", "ram_evade_e"}) {
        auto* path = static_cast<ai::PathObject*>(c->FindEntityByName(name));
        ASSERT_NE(path, nullptr) << name;
        const ai::PathTrajectory& t = path->GetTrajectory();
        for (int k = 2; k < path->GetNumPoints(); ++k)
            EXPECT_EQ(t.PointFromSegment(t.SegmentFromPoint(k)), k - 1) << name << " " << k;
    }
    float swept = 0.0f;
    Vec3 p = racer->GetPosition();
    float last = std::atan2(p.z, p.x);
    for (int second = 0; second < 60 && std::fabs(swept) < 6.2831853f; ++second) {
        Frames(60);
        p = racer->GetPosition();
        EXPECT_LT(DistanceToPathLine(*loop, p), 7.0f) << "second " << second;
        float a = std::atan2(p.z, p.x);
        float d = a - last;
        if (d > 3.1415927f)
            d -= 6.2831853f;
        else if (d < -3.1415927f)
            d += 6.2831853f;
        swept += d;
        last = a;
    }
    EXPECT_GE(std::fabs(swept), 6.2831853f) << "a whole lap within a minute";
    EXPECT_TRUE(racer->m_onPath) << "the next lap goes on";
}

// An armed AI truck that comes within its guns' range of the player's parked truck
// unfolds and damages it.
TEST_F(PlayerDrive, CombatLevelAnArmedAiTruckDamagesThePlayersParkedTruck)
{
    StartLevel("levels/combat/combat");
    ai::Player* player = ai::GameLogic::Get()->GetLocalPlayer();
    ASSERT_NE(player, nullptr);
    auto* truck = static_cast<ai::Vehicle*>(player->GetVehicle());
    ASSERT_NE(truck, nullptr);
    auto* rammer = static_cast<ai::Vehicle*>(ai::EntityContainer::Get()->FindEntityByName("ai_rammer"));
    ASSERT_NE(rammer, nullptr);
    // The level's other attackers may hit the parked truck first: its health counts from
    // the moment the rammer turns to fight.
    float health = truck->m_health;
    bool fought = false;
    for (int second = 0; second < 40 && !(fought && truck->m_health < health); ++second) {
        Frames(60);
        if (!fought && rammer->IsInFightMode()) {
            fought = true;
            health = truck->m_health;
        }
    }
    EXPECT_TRUE(fought);
    EXPECT_LT(truck->m_health, health);
}

} // namespace
} // namespace zel::test

namespace zel::test {
namespace {

// The portrait's head goes to the HUD, not the world: its meshes are kept while the HUD
// script names no box for UI object 1, and with a box they are drawn into it after the
// interface, over a cleared depth, framed so that the head's middle is the box's middle
// and the whole head stays inside it.
TEST_F(PlayerDrive, ThePortraitsHeadIsDrawnIntoItsHudBox)
{
    ASSERT_NE(Start(), nullptr);
    ai::BaseEntity* portrait = ai::GameLogic::Get()->GetLocalPlayer()->GetHudPortrait();
    ASSERT_NE(portrait, nullptr);
    const auto record = [this] {
        m_frame.RecordFrame();
        std::vector<rend::RenderCommand> commands(rend::MeshRenderer::GetCommands(),
                                                  rend::MeshRenderer::GetCommands() + rend::MeshRenderer::GetCommandCount());
        return commands;
    };
    const auto submit = [] {
        rend::QuadBatch::Get().Upload();
        rend::MeshRenderer::SwapCommandLists();
        rend::MeshRenderer::DrawAndPresent();
    };
    const auto depthClears = [](const std::vector<rend::RenderCommand>& commands) {
        return std::count_if(commands.begin(), commands.end(), [](const rend::RenderCommand& c) {
            return c.type == rend::CMD_CLEAR && c.w[0].u == gfx::CLEAR_ZBUFFER;
        });
    };
    ASSERT_TRUE(ScriptServer::Get()->RunString("UI = UI or {} function UI:GetUiObjectRect(i) return nil end", "t"));
    std::vector<rend::RenderCommand> commands = record();
    const u32 kept = HudObjects::GetKeptCount();
    EXPECT_GT(kept, 0u) << "the head's meshes";
    submit();
    EXPECT_EQ(depthClears(commands), 0) << "no box, nothing drawn";

    // A 128-unit box in the lower left of the 1024 x 768 interface.
    ASSERT_TRUE(ScriptServer::Get()->RunString(
        "function UI:GetUiObjectRect(i) if i == 1 then return Quat(40, 600, 128, 128) end end", "t"));
    commands = record();
    auto clear = std::find_if(commands.begin(), commands.end(), [](const rend::RenderCommand& c) {
        return c.type == rend::CMD_CLEAR && c.w[0].u == gfx::CLEAR_ZBUFFER;
    });
    ASSERT_NE(clear, commands.end());
    Matrix4 view, projection;
    u32 draws = 0;
    for (auto c = clear; c != commands.end(); ++c) {
        if (c->type == rend::CMD_PUSH_PROJECTION)
            std::memcpy(projection.m, rend::MeshRenderer::GetParams(c->w[0].u), sizeof(projection.m));
        if (c->type == rend::CMD_PUSH_VIEW)
            std::memcpy(view.m, rend::MeshRenderer::GetParams(c->w[0].u), sizeof(view.m));
        draws += c->type == rend::CMD_DRAW ? 1u : 0u;
    }
    EXPECT_EQ(draws, kept);
    submit();
    const Matrix4 viewProjection = Matrix4::Multiply(view, projection);
    // A world point to the interface's 1024 x 768 units.
    const auto onScreen = [&viewProjection](const Vec3& p) {
        const float* m = viewProjection.m;
        const float x = p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12];
        const float y = p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13];
        const float w = p.x * m[3] + p.y * m[7] + p.z * m[11] + m[15];
        return std::pair<float, float>((x / w + 1.0f) * 512.0f, (1.0f - y / w) * 384.0f);
    };
    Vec3 lo, hi;
    portrait->GetWorldBounds(lo, hi);
    const auto [cx, cy] = onScreen((lo + hi) * 0.5f);
    EXPECT_NEAR(cx, 104.0f, 0.5f);
    EXPECT_NEAR(cy, 664.0f, 0.5f);
    for (int corner = 0; corner < 8; ++corner) {
        const Vec3 p((corner & 1) ? hi.x : lo.x, (corner & 2) ? hi.y : lo.y, (corner & 4) ? hi.z : lo.z);
        const auto [x, y] = onScreen(p);
        EXPECT_TRUE(x > 40.0f && x < 168.0f && y > 600.0f && y < 728.0f) << corner << ": " << x << ", " << y;
    }

    // Where no frame is drawn (the game's null device) nothing is recorded for the head,
    // and the HUD script is not asked for its box.
    ASSERT_TRUE(ScriptServer::Get()->RunString("__boxAsked = 0 local box = UI.GetUiObjectRect "
                                               "function UI:GetUiObjectRect(i) __boxAsked = __boxAsked + 1 "
                                               "return box(self, i) end",
                                               "t"));
    null->drawFrames = false;
    commands = record();
    EXPECT_GT(HudObjects::GetKeptCount(), 0u);
    EXPECT_EQ(depthClears(commands), 0);
    ScriptDict globals;
    ScriptServer::Get()->GetGlobals(globals);
    int asked = -1;
    EXPECT_TRUE(globals.GetInt("__boxAsked", asked));
    EXPECT_EQ(asked, 0);
    rend::MeshRenderer::SubmitFrame();
    null->drawFrames = true;
}

// The compound on foot through the shipped bindings and script: g steps out of the truck
// beside its door under the character camera, w runs, g beside the truck drives on.
TEST_F(PlayerDrive, OnTheCompoundGStepsOutRunsAndGetsBackIn)
{
    CompoundOnFoot onFoot(m_app);
    ai::PlayerCharacter* hero = onFoot.StepOut();
    ASSERT_NE(hero, nullptr);
    ai::BaseEntity* truck = onFoot.truck;
    ASSERT_NE(truck, nullptr);
    ai::Player* player = ai::GameLogic::Get()->GetLocalPlayer();
    EXPECT_STREQ(hero->GetName(), "MainHero");
    EXPECT_EQ(player->GetVehicle(), nullptr);
    EXPECT_EQ(m_app.GetCameraMode(), CAMERA_MODE_CHARACTER);
    EXPECT_EQ(InputSystem::Get()->GetControlMode(), CONTROL_MODE_CAMERA6);
    EXPECT_LT(hero->GetPosition().Distance(truck->GetPosition()), 4.0f) << "beside the truck";
    EXPECT_NE(hero->GetController(), nullptr) << "his body";
    EXPECT_NE(hero->GetMeleeWeapon(), nullptr) << "the blade of his definition";
    // The character camera looks at him from close by.
    EXPECT_LT(m_app.GetRenderCamera().GetPosition().Distance(hero->GetPosition()), 4.0f);

    const Vec3 start = hero->GetPosition();
    Key(KEY_W, true);
    Frames(120);
    Key(KEY_W, false);
    const Vec3 ran = hero->GetPosition();
    EXPECT_GE(Vec3(ran.x - start.x, 0.0f, ran.z - start.z).Length(), 5.0f) << "two seconds of running";
    EXPECT_TRUE(std::isfinite(ran.y));

    // Far from the truck g does nothing; back beside it he gets in.
    Key(KEY_G, true);
    Key(KEY_G, false);
    Frames(5);
    EXPECT_EQ(player->GetVehicle(), nullptr);
    hero->PlaceAt(truck->GetPosition() + Vec3(0.0f, 1.0f, 0.0f) - truck->GetWorldMatrix().GetRow(0) * 2.5f,
                  truck->GetDirection());
    Frames(10);
    Key(KEY_G, true);
    Key(KEY_G, false);
    Frames(10);
    EXPECT_EQ(player->GetVehicle(), truck);
    EXPECT_TRUE(hero->HasFlags(ai::ENTITY_HIDDEN));
    EXPECT_EQ(m_app.GetCameraMode(), CAMERA_MODE_CHASE);
    const Vec3 parked = truck->GetPosition();
    Key(KEY_W, true);
    Frames(120);
    Key(KEY_W, false);
    EXPECT_GT(truck->GetPosition().Distance(parked), 3.0f) << "w drives again";
}

// The boss panel: the hero on foot calls up the boss at the yard's gate; the truck he left
// shows nothing yet; when he gets back in, the truck's cabin carries the panel on its root
// bone, once, however often he drives again.
TEST_F(PlayerDrive, OnTheCompoundTheBossFightPutsTheBossPanelInTheTrucksCabin)
{
    CompoundOnFoot onFoot(m_app);
    ai::PlayerCharacter* hero = onFoot.StepOut();
    ASSERT_NE(hero, nullptr);
    auto* truck = dynamic_cast<ai::Vehicle*>(onFoot.truck);
    ASSERT_NE(truck, nullptr);
    ai::BaseEntity* cabin = truck->GetCabin();
    ASSERT_NE(cabin, nullptr);
    ai::Player* player = ai::GameLogic::Get()->GetLocalPlayer();
    const auto panels = [&] {
        std::vector<ai::BaseEntity*> found;
        for (ai::BaseEntity* c = cabin->GetFirstChild(); c; c = c->GetNextSibling())
            if (std::string(c->GetDefName()) == "Panel_Boss")
                found.push_back(c);
        return found;
    };
    EXPECT_TRUE(panels().empty()) << "no boss yet";

    auto* boss = dynamic_cast<ai::BossBrigadier*>(ai::EntityContainer::Get()->FindEntityByName("boss"));
    ASSERT_NE(boss, nullptr);
    hero->PlaceAt(Vec3(55.0f, 0.5f, 47.0f), Vec3(0.0f, 0.0f, 1.0f));
    Frames(10);
    ASSERT_FALSE(boss->m_waitingToAppear) << "through the gate";
    EXPECT_TRUE(panels().empty()) << "the truck stands empty";

    hero->PlaceAt(truck->GetPosition() + Vec3(0.0f, 1.0f, 0.0f) - truck->GetWorldMatrix().GetRow(0) * 2.5f,
                  truck->GetDirection());
    Frames(10);
    Key(KEY_G, true);
    Key(KEY_G, false);
    Frames(10);
    ASSERT_EQ(player->GetVehicle(), truck);
    std::vector<ai::BaseEntity*> found = panels();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->GetParent(), cabin);
    EXPECT_EQ(found[0]->m_parentBone, 0);
    EXPECT_NE(found[0]->GetModelData(), nullptr) << "the panel's model";

    // Out and in again: still the one panel.
    for (ai::BaseEntity* expected : {static_cast<ai::BaseEntity*>(nullptr), static_cast<ai::BaseEntity*>(truck)}) {
        Key(KEY_G, true);
        Key(KEY_G, false);
        Frames(10);
        ASSERT_EQ(player->GetVehicle(), expected);
    }
    EXPECT_EQ(panels().size(), 1u);
}

TEST_F(PlayerDrive, OnTheCompoundThePadsSticksRunAndTurnTheHero)
{
    m_devices = std::make_unique<VirtualDevices>();
    const SDL_JoystickID pad = m_devices->AttachPad();
    ASSERT_TRUE(Gamepad::Init());
    CompoundOnFoot onFoot(m_app);
    ai::PlayerCharacter* hero = onFoot.StepOut({"scripts/Gamepad.lua"});
    ASSERT_NE(hero, nullptr);
    ASSERT_EQ(InputSystem::Get()->GetControlMode(), CONTROL_MODE_CAMERA6);

    // Inside the dead zone nothing moves; past it the left stick runs him forward.
    const Vec3 start = hero->GetPosition();
    VirtualDevices::SetAxis(pad, SDL_CONTROLLER_AXIS_LEFTY, -6000);
    Frames(30);
    EXPECT_FALSE(hero->GetMoveInput().IsActive());
    VirtualDevices::SetAxis(pad, SDL_CONTROLLER_AXIS_LEFTY, -32768);
    Frames(120);
    const Vec3 ran = hero->GetPosition();
    EXPECT_GE(Vec3(ran.x - start.x, 0.0f, ran.z - start.z).Length(), 5.0f) << "two seconds of running";
    // Let go: the stick's keys are released; a stick at rest leaves the keyboard's keys held.
    VirtualDevices::SetAxis(pad, SDL_CONTROLLER_AXIS_LEFTY, 0);
    Frames(2);
    EXPECT_FALSE(hero->GetMoveInput().IsActive());
    Key(KEY_W, true);
    Frames(2);
    EXPECT_TRUE(hero->GetMoveInput().IsActive()) << "w is still down";
    Key(KEY_W, false);
    Frames(2);
    EXPECT_FALSE(hero->GetMoveInput().IsActive());

    // The right stick turns the view as the mouse does, one way then the other.
    struct Turn {
        Sint16 rightX;
        float sign;
    };
    for (const Turn& t : {Turn{32767, 1.0f}, Turn{-32768, -1.0f}}) {
        const Vec3 before = m_app.GetRenderCamera().GetTarget() - m_app.GetRenderCamera().GetPosition();
        VirtualDevices::SetAxis(pad, SDL_CONTROLLER_AXIS_RIGHTX, t.rightX);
        Frames(20);
        VirtualDevices::SetAxis(pad, SDL_CONTROLLER_AXIS_RIGHTX, 0);
        const Vec3 after = m_app.GetRenderCamera().GetTarget() - m_app.GetRenderCamera().GetPosition();
        const float yawBefore = std::atan2(before.x, -before.z), yawAfter = std::atan2(after.x, -after.z);
        float turned = yawAfter - yawBefore;
        turned = std::remainder(turned, 6.2831853f);
        EXPECT_GT(turned * t.sign, 0.2f) << "right stick " << t.rightX;
    }
}

TEST_F(PlayerDrive, TestTraceLinesAndTestEntityVisibleTimeTracesFromTheHero)
{
    CompoundOnFoot onFoot(m_app);
    ASSERT_NE(onFoot.StepOut(), nullptr);
    const auto run = [](const char* line) {
        LogCapture log(LOG_MASK_ALL);
        ConCmdSystem::ExecuteLine(line);
        std::vector<std::string> out;
        for (const LogCapture::Line& l : log.Lines())
            if (l.level == LOG_CONSOLE)
                out.push_back(l.text);
        return out;
    };
    float seconds = -1.0f;
    std::vector<std::string> lines = run("testTraceLines 500");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(std::sscanf(lines[0].c_str(), "Total time for 500 trace lines: %f", &seconds), 1) << lines[0];
    EXPECT_GE(seconds, 0.0f);
    lines = run("testTraceLines");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Total time for 1000 trace lines: ", 0), 0u) << lines[0];

    lines = run("testEntityVisible 20");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("Total time for 20 trace lines: ", 0), 0u) << lines[0];
    EXPECT_TRUE(lines[1] == "Result: visible" || lines[1] == "Result: not visible") << lines[1];
    EXPECT_EQ(run("testEntityVisible -3"), std::vector<std::string>{"^1testEntityVisible: 0 to 100000 tests"});
}

} // namespace
} // namespace zel::test
