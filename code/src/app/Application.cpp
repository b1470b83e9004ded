#include "app/Application.h"
#include "app/HudObjects.h"
#include "platform/headtrack/HeadTracker.h"
#include "app/AppDevTools.h"
#include "app/DrawOnRequest.h"
#include "app/FrameTimeLog.h"

#include "app/GamepadCallbacks.h"
#include "script/ScriptServer.h"

#include "engine/DecalsSystem.h"
#include "engine/BeamRenderer.h"
#include "engine/DebugOverlay.h"
#include "engine/ParticleScene.h"
#include "engine/ParticlesStorage.h"
#include "engine/PostEffects.h"
#include "game/Ondrava/WorldGraph.h"
#include "game/entities/DebugPrimitives.h"
#include "engine/Scene.h"
#include "game/entities/AnimatedEntity.h"
#include "game/entities/BaseEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityView.h"
#include "game/entities/EntityProps.h"
#include "game/entities/Flare.h"
#include "game/entities/GameClasses.h"
#include "game/entities/RelativeCameraContainer.h"
#include "game/entities/RenderEntityPool.h"
#include "game/entities/ScreenEffects.h"
#include "game/logic/Cinematics.h"
#include "game/logic/Profile.h"
#include "game/logic/HotStart.h"
#include "game/Ondrava/AIManager.h"
#include "game/Ondrava/PlayerCharacter.h"
#include "game/logic/GameLogic.h"
#include "game/logic/NetworkSystem.h"
#include "kernel/FileServer.h"
#include "kernel/CVar.h"
#include "kernel/Str.h"
#include <cmath>
#include <cstring>
#include <ctime>
#include <string>
#include "kernel/ConCmdSystem.h"
#include "kernel/JobSystem.h"
#include "kernel/Kernel.h"
#include "kernel/QuitRequest.h"
#include "kernel/SystemPaths.h"
#include "kernel/Log.h"
#include "kernel/Profiler.h"
#include "kernel/Timer.h"
#include "app/AppScriptDebugger.h"
#include "platform/window/MainWindow.h"
#include "rendersystem/DebugText.h"
#include "rendersystem/Device.h"
#include "rendersystem/Geometry.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/Texture.h"
#include "rendersystem/QuadBatch.h"
#include "rendersystem/RenderState.h"
#include "rendersystem/RenderTarget.h"
#include "sound/SoundSystem.h"
#include "kernel/InputSystem.h"
#include "physics/PhysicsWorld.h"
#include "physics/TraceHelpers.h"
#include "ui/UiManager.h"

namespace zel {

CVar ed_physicsUpdate("ed_physicsUpdate", CVAR_INT, "1", CVAR_NONE);
CVar cl_skipStartupLogos("cl_skipStartupLogos", CVAR_INT, "0", CVAR_ARCHIVE);
CVar ed_showHud("ed_showHud", CVAR_INT, "1", CVAR_NONE);
extern CVar ed_camMode;

namespace {
bool OnAlwaysShowCursorChanged(CVar* var, void*);
} // namespace

CVar g_drawDynamic("g_drawDynamic", CVAR_INT, "1", CVAR_NOSAVE);
CVar g_backColor("g_backColor", CVAR_COLOR, "0 0 0 0", CVAR_NONE);
CVar g_wireframe("g_wireframe", CVAR_INT, "0", CVAR_NOSAVE);
CVar g_drawVehicles("g_drawVehicles", CVAR_INT, "1", CVAR_NOSAVE);
CVar ai_drawDebugInfo("ai_drawDebugInfo", CVAR_INT, "0", CVAR_NOSAVE);
CVar cl_visualizeHotStart("cl_visualizeHotStart", CVAR_INT, "0", CVAR_NOSAVE);
CVar cinematics_debug("cinematics_debug", CVAR_INT, "0", CVAR_NONE);
CVar ed_alwaysShowCursor("ed_alwaysShowCursor", CVAR_INT, "0", CVAR_NONE, &OnAlwaysShowCursorChanged);
CVar pe_heatHaze("pe_heatHaze", CVAR_INT, "1", CVAR_ARCHIVE);
CVar pe_heatHazeInt("pe_heatHazeInt", CVAR_INT, "0", CVAR_NOSAVE);
// Frames per line of the frame-time log (0: no log); see app/FrameTimeLog.h.
CVar g_logFrameTimes("g_logFrameTimes", CVAR_INT, "0", CVAR_NOSAVE, 0, 100000);
// Frames drawn on request (0: every frame drawn); see app/DrawOnRequest.h. Guarded: a
// mod's text that set it would leave the player a picture that no longer changes.
CVar r_drawOnRequest("r_drawOnRequest", CVAR_INT, "0", CVAR_NOSAVE | CVAR_GUARDED, 0, 1000);

namespace {

FrameTimeLog g_frameTimes;
DrawOnRequest g_drawOnRequest;
std::clock_t g_frameTimesClock = 0;
int g_frameTimesWindow = 0;

Application* g_application = nullptr;
// Only a message box opened with this id quits the game when answered with 1; nothing
// here opens one with another id, so it stays at "none".
i32 g_quitRequestId = QUIT_REQUEST_NONE;
// The r_fullscreen the running game last saw (-1 before the first frame): a change made
// by a bound key or the console switches the mode at the next frame.
int g_seenFullscreenSetting = -1;
AppSubsystems g_defaultSubsystems;

void RecordStateCommand(u32 type, u32 kind, u32 value)
{
    rend::RenderCommand* c = rend::MeshRenderer::AddCommand();
    c->type = type;
    c->w[0].u = kind;
    c->w[1].u = value;
}

void RecordEvent(const char* name, u32 colour)
{
    rend::RenderCommand* c = rend::MeshRenderer::AddCommand();
    c->type = rend::CMD_BEGIN_EVENT;
    c->w[0].p = name; // a literal: it outlives the frame
    c->w[1].u = colour;
}

void RecordEndEvent()
{
    rend::MeshRenderer::AddCommand()->type = rend::CMD_END_EVENT;
}

bool OnAlwaysShowCursorChanged(CVar* var, void*)
{
    if (GetApplication())
        ConCmdSystem::ExecuteLine(var->GetInt() != 0 ? "showCursor" : "hideCursor", CONCMD_SOURCE_TRUSTED);
    return true;
}

bool ForwardRenderPass(u32 pass, u32 group, u32 phase, u32 itemCount, void*)
{
    Application* app = GetApplication();
    return app ? app->OnRenderPass(int(pass), int(group), phase != 0, itemCount) : true;
}

constexpr u32 HEAT_HAZE_NEUTRAL = 0xFF7F7F7Fu;
// The user interface's 3-D items: each group of the ui pass is one item, drawn from 10
// units in front of the origin into its own 128-pixel square along the top of the back
// buffer, which then goes into the interface's dynamic texture.
constexpr u32 UI_ITEM_SIZE = 128;
constexpr float UI_ITEM_FOV = 0.5235988f; // pi / 6
constexpr float UI_ITEM_NEAR = 0.001f;
constexpr float UI_ITEM_FAR = 50.0f;
gfx::Viewport g_savedUiViewport;
constexpr u32 APP_HOOKED_PASSES[] = {rend::PASS_UI, rend::PASS_DEPTH, rend::PASS_HEATHAZE};

// Vehicles and guns, which g_drawVehicles 0 leaves out of the picture.
bool IsVehicleOrGun(const ai::BaseEntity* e)
{
    for (const ClassDesc* d = e->GetClassDesc(); d; d = d->parent)
        if (std::strcmp(d->name, "Vehicle") == 0 || std::strcmp(d->name, "Gun") == 0)
            return true;
    return false;
}

// Free-standing effects hold scene items: they go before a level does.
void ClearSpawnedEffects()
{
    if (ParticlesStorage* particles = ParticlesStorage::Get())
        particles->ClearSpawnedEffects();
}

void PostSimple(i32 id, i32 param1 = 0, i32 param2 = 0)
{
    KernelMessage msg;
    msg.id = id;
    msg.param1 = param1;
    msg.param2 = param2;
    Kernel::Get()->PostMessage(msg);
}

// The request file of r_drawOnRequest in the user folder; empty while there is none.
std::string DrawRequestFile()
{
    const FixedPath& folder = GetSystemPaths().userFolder;
    return folder.IsEmpty() ? std::string() : std::string(folder.CStr()) + "/" + DRAW_REQUEST_FILE;
}

} // namespace

Application* GetApplication()
{
    return g_application;
}

void SetApplication(Application* app)
{
    g_application = app;
}

i32 Application::GetQuitRequestId()
{
    return g_quitRequestId;
}

// ---------------------------------------------------------------------------------------

void AppSubsystems::WaitForDrawJob()
{
    if (JobSystem* jobs = Kernel::Get()->GetJobSystem())
        jobs->WaitAll();
}

void AppSubsystems::ResetQueryCounters()
{
    TraceHelpers::Counters() = TraceCounters();
}

void AppSubsystems::NetworkUpdate()
{
    if (ai::NetworkSystem* net = ai::NetworkSystem::Get())
        net->Update();
}

void AppSubsystems::GameLogicUpdate(float dt)
{
    if (ai::GameLogic* logic = ai::GameLogic::Get())
        logic->Update(dt);
}

void AppSubsystems::PollInput()
{
    GamepadCallbacks::PollGamepads();
}

void AppSubsystems::PhysicsUpdate(float dt)
{
    PhysicsWorld::Update(dt);
}

void AppSubsystems::StartLevel()
{
    if (ai::GameLogic* logic = ai::GameLogic::Get())
        logic->StartLevel();
}

void AppSubsystems::ExecuteConsoleCommands()
{
    ConCmdSystem::Execute();
}

void AppSubsystems::Render(float dt)
{
    WaitForDrawJob();
    if (ParticlesStorage* particles = ParticlesStorage::Get()) {
        // Distances for suspension and sorting: from the camera the renderer last applied.
        particles->SetViewerPosition(rend::GetViewMatrixInverse().GetTranslation());
        particles->UpdateEffects(dt);
    }
    if (!rend::GetGfxDevice() || rend::IsReleasedForReset() || rend::TestDevice() != 1)
        return;
    if (Application* app = GetApplication()) {
        app->UpdateScreenshot();
        if (app->IsModelPreview())
            app->UpdateModelPreview(dt);
    }
    if (Application* app = GetApplication(); app && app->GetMainWindow()) {
        int width = 0, height = 0;
        app->GetMainWindow()->GetClientSize(width, height);
        devtools::SetClientSize(width, height);
    }
    // The counts of the frame drawn last: the draw job that drew it has finished above.
    const rend::Geometry::FrameStats drawn = rend::Geometry::GetLastFrameStats();
    // With r_drawOnRequest the frame is recorded whole but drawn only when asked for.
    const Application* shooting = GetApplication();
    const int framesPerRequest = r_drawOnRequest.GetInt();
    const bool draw = g_drawOnRequest.DrawThisFrame(framesPerRequest, framesPerRequest > 0 ? DrawRequestFile() : "",
                                                    shooting && shooting->GetScreenshotStep() != 0);
    {
        ProfilerSectionScope section(PROFILE_RENDER);
        RecordFrame();
        rend::QuadBatch::Get().Upload(); // the frame's screen quads: debug and interface text
        if (draw)
            rend::MeshRenderer::SubmitFrame();
        else
            rend::MeshRenderer::SkipFrame();
    }
    devtools::EndFrame(Timer::GetRealFrameTime(), drawn.indexedDraws + drawn.draws, drawn.primitives);
}

bool AppSubsystems::IsConsoleOpen()
{
    return devtools::IsConsoleOpen();
}

bool AppSubsystems::UiNeedsInput()
{
    UiManager* ui = UiManager::Get();
    return ui && ui->NeedInput();
}

void AppSubsystems::CameraUpdate(float dt)
{
    if (Application* app = GetApplication())
        app->UpdateCamera(dt);
}

// The camera shake step (AppCameraShake.cpp).
void AppApplyCameraShake(float dt);

void AppSubsystems::RecordFrame()
{
    using rend::MeshRenderer;
    AppApplyCameraShake(Timer::GetGameFrameTime());
    HudObjects::BeginFrame();
    Application* app = GetApplication();
    rend::Camera* camera = app ? app->GetFrameCamera() : nullptr;
    if (camera) {
        camera->Apply(); // the view, the projection, the frustum and the frame constants
        // While a screenshot is taken the frame shows its tile's part of the view. The
        // camera's own projection is set again every frame, so the tile never compounds.
        if (app->GetScreenshotStep() != 0) {
            rend::SetTopProjectionMatrix(TileProjection(rend::GetProjectionMatrix(), app->GetScreenshotTileRect()));
            MeshRenderer::SetupFrameConstants();
        }
    } else {
        MeshRenderer::SetupFrameConstants();
    }
    // The static world the camera sees.
    Scene* scene = Scene::Get();
    if (scene) {
        Scene::PrepareFrame();
        Scene::Render();
    }
    // Last frame's pooled render records go back; the entities queue what they draw.
    ai::RenderEntityPool::ReleaseAll();
    ai::FlareBasePool::ReleaseAll();
    ai::EntityContainer* entities = ai::EntityContainer::Get();
    if (entities && g_drawDynamic.GetInt() != 0) {
        ai::SetEntityView(scene ? scene->GetFrame() : 0, camera ? camera->GetPosition() : Vec3());
        if (g_drawVehicles.GetInt() != 0) {
            entities->UpdateVisibilities();
        } else {
            ai::EntityInnerContainer& table = entities->GetMainTable();
            for (i32 i = table.GetHead(); i >= 0; i = table.GetNode(i).next) {
                ai::BaseEntity* e = table.GetNode(i).object;
                if (e && !e->HasFlags(ai::ENTITY_NOT_RENDERABLE) && !IsVehicleOrGun(e))
                    e->UpdateVisibility();
            }
        }
    }
    // The free-standing particle effects; decals, beams and post effects record here as
    // they come.
    if (ParticlesStorage* particles = ParticlesStorage::Get())
        particles->DrawEffects();
    if (DecalsSystem* decals = DecalsSystem::Get())
        decals->Render();
    if (BeamRenderer* beams = BeamRenderer::Get())
        beams->Render();
    if (PostEffectsManager::IsEnabled()) {
        RecordEvent("Applying post effects", 0x800080u);
        PostEffectsManager::Apply();
        RecordEndEvent();
    }
    // The 3-D debug pass.
    RecordEvent("Debug 3d drawing", 0);
    DebugOverlay::DrawGrid();
    RecordStateCommand(rend::CMD_PUSH_STATE, rend::SK_DEPTH, 1); // the command list's end restores it
    if (scene)
        Scene::DrawDebug();
    if (app)
        app->DrawCameraOverlay();
    RecordEvent("Physics drawing", 0xFF0000u);
    DebugOverlay::DrawPhysics();
    RecordEndEvent();
    RecordEvent("Draw entities debug info", 0xFF00FFu);
    if (entities && ai_drawDebugInfo.GetInt() != 0)
        entities->DrawDebugOverlay(ai_drawDebugInfo.GetInt());
    DrawMaterialProbe();
    if (ai::WorldGraph::GetDrawMode() != 0)
        ai::WorldGraph::Get().DrawDebugInfo();
    ai::DebugPrimitives::Draw(Timer::GetGameFrameTime());
    // The pass's prints (entity names and counts, the world graph's lines) as debug text.
    rend::DebugText::Get().SubmitPending();
    RecordEndEvent();
    RecordEndEvent();
    RecordStateCommand(rend::CMD_PUSH_STATE, rend::SK_MULTISAMPLE, 0);
    RecordEvent("Draw user interface", 0x8080FFu);
    if (ai::ScreenEffects* fx = ai::ScreenEffects::Get())
        fx->DrawFade();
    if (UiManager* ui = UiManager::Get())
        ui->Draw();
    HudObjects::Record();
    // The crosshair of the hero on foot, under the character camera.
    if (app && app->GetCameraMode() == CAMERA_MODE_CHARACTER)
        if (ai::PlayerCharacter* hero = ai::PlayerCharacter::GetCurrentCharacter())
            hero->DrawCrosshair(Timer::GetRealFrameTime());
    RecordEndEvent();
    // The 2-D debug pass: the value adjuster, the pick list and the graphs first, the
    // animation text of the entity anim_dbgAttachEntity names, then the render-target
    // previews.
    devtools::DrawOverlays();
    ai::AnimatedEntity::DrawAttachedAnimDebugInfo();
    RecordEvent("Render targets preview", 0xFF00FFu);
    RecordRenderTargetPreviews();
    RecordEndEvent();
    RecordEvent("Statistic visualization", 0);
    DebugOverlay::DrawStats();
    DrawProfilerLines();
    DebugOverlay::DrawPhysicsStats();
    ai::AIManager::DrawOverlayIfEnabled();
    DebugOverlay::DrawProfilerLegend();
    DebugOverlay::DrawSoundStats();
    if (HeadTracker::WantsOverlay())
        DrawHeadTrackerInfo();
    if (net_showStats.GetInt() != 0)
        if (ai::NetworkSystem* net = ai::NetworkSystem::Get())
            net->DrawStats();
    if (cl_visualizeHotStart.GetInt() != 0)
        if (const ai::HotStart* hotStart = ai::HotStart::Get())
            hotStart->Draw();
    if (cinematics_debug.GetInt() != 0)
        if (const ai::Cinematics* cine = ai::Cinematics::Get())
            cine->DrawDebugInfo();
    RecordEndEvent();
    if (ed_showSmallAxis.GetInt() != 0)
        DebugOverlay::DrawAxis();
    RecordStateCommand(rend::CMD_POP_STATE, rend::SK_MULTISAMPLE, 0);
    // The console, left out of screenshots.
    if (!app || app->GetScreenshotStep() == 0)
        devtools::DrawConsole();
}

bool AppSubsystems::IsCinematicPlaying()
{
    return ai::Cinematics::IsAnyPlaying();
}

void AppSubsystems::DrawProfilers()
{
    CollectProfilerLines();
}

void AppSubsystems::UiEvents()
{
    if (UiManager* ui = UiManager::Get())
        ui->BeginFrame();
}

void AppSubsystems::UiUpdate(float dt, float rt)
{
    if (UiManager* ui = UiManager::Get())
        ui->Update(rt, dt); // real frame time first, then the game's
}

void AppSubsystems::SoundUpdate(float rt)
{
    SoundSystem* sound = SoundSystem::Get();
    if (!sound)
        return;
    // The camera step has placed the listener.
    sound->Update(rt);
}

// ---------------------------------------------------------------------------------------

Application::Application(MainWindow* window, AppHost* host)
    : m_window(window), m_host(host), m_subsystems(&g_defaultSubsystems),
      m_renderCamera(4.0f / 3.0f, 0.7853982f)
{
}

Application::~Application()
{
    DestroyCameras();
    delete m_relativeCameras;
    if (g_application == this)
        g_application = nullptr;
}

void Application::SetExitSaver(void (*save)(void* context), void* context)
{
    m_exitSaver = save;
    m_exitSaverContext = context;
}

void Application::SaveBeforeExit()
{
    if (m_savedForExit)
        return;
    m_savedForExit = true;
    if (Profile* profile = Profile::Get(); profile && profile->IsInitialised())
        profile->Save();
    if (m_exitSaver)
        m_exitSaver(m_exitSaverContext);
}

void Application::SetSubsystems(AppSubsystems* subsystems)
{
    m_subsystems = subsystems ? subsystems : &g_defaultSubsystems;
}

void Application::HandleMessage(const KernelMessage& msg)
{
    switch (msg.id) {
    case MSG_START: Init(); break;
    case MSG_SHUTDOWN:
        // The settings first: the drawing still running may outlast the quit deadline.
        // A frame submitted but not yet drawing is dropped: nobody will see it.
        SaveBeforeExit();
        rend::MeshRenderer::DropPendingFrame();
        m_subsystems->WaitForDrawJob();
        ClearSpawnedEffects();
        Shutdown();
        break;
    case MSG_FRAME: Frame(Timer::GetGameFrameTime(), Timer::GetRealFrameTime()); break;
    case MSG_RESIZE: {
        m_subsystems->WaitForDrawJob();
        // A windowed game follows its window. A full-screen window is sized by the window
        // system (to the screen's size when it cannot switch to the player's mode), so its
        // size is not the player's choice: the mode stays, and the back buffer is scaled
        // into the window on present.
        const CVar* fullscreen = CVar::Find("r_fullscreen");
        if (msg.param1 > 0 && msg.param2 > 0 && !(fullscreen && fullscreen->GetInt() != 0))
            FollowWindowSize(msg.param1, msg.param2);
        break;
    }
    case MSG_KEY_DOWN:
    case MSG_KEY_UP: OnKeyMessage(msg); break;
    case MSG_MOUSE_DOWN:
    case MSG_MOUSE_UP:
    case MSG_MOUSE_WHEEL: OnMouseMessage(msg); break;
    case MSG_MOUSE_MOVE: {
        // The orbit and free cameras turn with the mouse's motion.
        float x = 0.0f;
        float y = 0.0f;
        std::memcpy(&x, &msg.param1, sizeof(x));
        std::memcpy(&y, &msg.param2, sizeof(y));
        if (std::isfinite(x) && std::isfinite(y))
            SetMousePosition(x, y);
        break;
    }
    case MSG_INPUT_BUTTON_DOWN:
    case MSG_INPUT_BUTTON_UP: OnPadButtonMessage(msg); break;
    case MSG_MESSAGEBOX_ANSWER:
        m_subsystems->WaitForDrawJob();
        if (msg.param2 == g_quitRequestId) {
            g_quitRequestId = QUIT_REQUEST_NONE;
            if (msg.param1 == 1)
                PostSimple(MSG_QUIT);
        }
        break;
    case MSG_START_GAME:
        m_subsystems->WaitForDrawJob();
        ClearSpawnedEffects();
        if (!m_subsystems->StartGame(msg.param1 != 0, msg.param2 != 0))
            PostSimple(MSG_GAME_START_FAILED);
        break;
    case MSG_RELOAD_LEVEL:
        m_subsystems->WaitForDrawJob();
        ClearSpawnedEffects();
        m_subsystems->ReloadLevel();
        break;
    case MSG_LOAD_TEST_SAVE:
        // The level's own load clears the free-standing effects once it replaces the level:
        // a save refused at once leaves them playing.
        m_subsystems->WaitForDrawJob();
        m_loadRefusal.Clear();
        m_loadKeptLevel = false;
        if (!m_subsystems->LoadSaveGame("Saves/test.sav")) {
            // param1 1: the running level plays on, and the player is told why
            // (UI.loadRefusedText); 0: nothing runs, the main menu is the way on.
            if (m_loadKeptLevel)
                PublishLoadRefusal(m_loadRefusal.IsEmpty() ? nullptr : m_loadRefusal.CStr());
            PostSimple(MSG_GAME_START_FAILED, m_loadKeptLevel ? 1 : 0);
        }
        break;
    case MSG_WAIT_DRAW_JOB: m_subsystems->WaitForDrawJob(); break;
    case MSG_LEVEL_LOADED: {
        m_subsystems->WaitForDrawJob();
        if (m_loadState == 1)
            m_subsystems->StartLevel();
        else if (m_loadState == 2)
            ResumeViewAfterLoad();
        if (m_loadState == 1 || m_loadState == 2) {
            PublishSaveGameExists();
            KernelMessage started;
            started.id = MSG_LEVEL_STARTED;
            Kernel::Get()->SendMessage(started);
        }
        m_loadState = 0;
        break;
    }
    default: break;
    }
}

void Application::Frame(float dt, float rt)
{
    AppScriptDebuggerFrame();
    AppSubsystems& s = *m_subsystems;
    // Timed before the slide show's frames too: a mod's UI runs in them as well.
    m_realFrameTime = rt;
    const int window = g_logFrameTimes.GetInt();
    if (window != g_frameTimesWindow) {
        // A new size (or the log switched on again) starts a new window.
        g_frameTimesWindow = window;
        g_frameTimes.Reset();
        g_frameTimesClock = std::clock();
    }
    if (window > 0 && g_frameTimes.Add(rt, static_cast<u32>(window))) {
        // The processor time of every thread of the game (the driver's included) a frame:
        // on a busy machine it varies less than the frame's real time.
        const std::clock_t now = std::clock();
        const double cpu = static_cast<double>(now - g_frameTimesClock) * 1000.0 / CLOCKS_PER_SEC;
        g_frameTimesClock = now;
        // A line every g_logFrameTimes frames, paced by the setting: no flood to bound.
        Log::WritePaced(LOG_INFO, __FILE__, __LINE__, "Frame times: %u frames up to frame %u, the slowest %.1f ms (frame %u of them), the mean %.1f ms, "
                     "processor time %.1f ms a frame",
                     g_frameTimes.GetCount(), Timer::GetFrameCount(), static_cast<double>(g_frameTimes.GetSlowest()) * 1000.0,
                     g_frameTimes.GetSlowestFrame(), static_cast<double>(g_frameTimes.GetMean()) * 1000.0,
                     cpu / g_frameTimes.GetCount());
    }
    if (s.IsSlideShowRunning()) {
        s.WaitForDrawJob();
        s.UiEvents();
        s.UiUpdate(dt, rt);
        s.SlideShowFrame(rt);
        return;
    }
    Profiler::BeginFrame();
    FollowFullscreenSetting();
    s.ResetQueryCounters();
    s.NetworkUpdate();
    Profiler::BeginSection(PROFILE_GAME_LOGIC);
    s.GameLogicUpdate(dt);
    Profiler::EndSection(PROFILE_GAME_LOGIC);
    s.ExecuteConsoleCommands();
    UpdateInputMode();
    s.PollInput();
    if (ed_physicsUpdate.GetInt() != 0) {
        ProfilerSectionScope section(PROFILE_PHYSICS);
        s.PhysicsUpdate(dt);
    }
    s.CameraUpdate(dt);
    Profiler::BeginSection(PROFILE_UI);
    s.UiEvents();
    s.UiUpdate(dt, rt);
    Profiler::EndSection(PROFILE_UI);
    // A frame that a quit signal reached queues no more drawing: the exit would wait for it.
    if (!IsQuitRequested())
        s.Render(dt);
    s.SoundUpdate(rt);
    ClearProfilerLines();
    if (ed_drawProfilers.GetInt() == 3)
        s.DrawProfilers();
}

void Application::FollowFullscreenSetting()
{
    const CVar* fullscreen = CVar::Find("r_fullscreen");
    if (!fullscreen || !m_window || !m_window->Exists() || !rend::GetGfxDevice())
        return;
    const int wanted = fullscreen->GetInt() != 0 ? 1 : 0;
    const int seen = g_seenFullscreenSetting;
    g_seenFullscreenSetting = wanted;
    if (seen < 0 || seen == wanted)
        return;
    const CVar* widthVar = CVar::Find("r_width");
    const CVar* heightVar = CVar::Find("r_height");
    int width = widthVar ? widthVar->GetInt() : 1024;
    int height = heightVar ? heightVar->GetInt() : 768;
    // A size the window manager gave the window is not a mode the player chose: full
    // screen comes back at the one he did.
    if (wanted != 0 && m_chosenWidth > 0 && m_chosenHeight > 0 && width == m_followedWidth &&
        height == m_followedHeight) {
        width = m_chosenWidth;
        height = m_chosenHeight;
    }
    m_subsystems->WaitForDrawJob();
    if (!ApplyVideoMode(width, height, wanted != 0))
        ZEL_LOG_WARNING("Application: could not switch to %s", wanted ? "full screen" : "a window");
}

void Application::Init()
{
    MemoryTagScope tag("Application");
    if (m_host && m_host->FindArg("-f;--fileDbg") >= 0) {
        FileServer::SetFileLogEnabled(true);
    }
    CreateCameras();
    m_relativeCameras->Load("cameras/relative_cams.xml");
    m_initialised = true;
    ed_camMode.SetInt(0);
    InstallPassHooks(true);
    SetCameraMode(ed_camMode.GetInt());
    ed_alwaysShowCursor.SetInt(ed_alwaysShowCursor.GetInt());

    // Profiles, network, entity properties, the gamepad script and post effects join
    // after the game logic.
    Profiler::BeginScope("Init game logic");
    ai::GameLogic* logic = ai::GameLogic::Create();
    if (!logic || !logic->Init())
        ZEL_LOG_ERROR("Failed to initialize GameLogic");
    Profiler::EndScope();
    // The player profiles: the list and the last used profile, before the network.
    Profiler::BeginScope("Init Profile Manager");
    Profile* profile = Profile::CreateInstance();
    if (!profile || !profile->Init())
        ZEL_LOG_ERROR("Failed to initialize Profile");
    Profiler::EndScope();
    // The network system reads the "network" table the game's system scripts made.
    ai::NetworkSystem* net = ai::NetworkSystem::Create();
    if (!net || !net->Init()) {
        ZEL_LOG_ERROR("Failed to initialize NetworkSystem!");
        ai::NetworkSystem::Destroy();
    } else if (m_host && m_host->FindArg("-nompcheck") >= 0) {
        net->SetPeerCheck(false);
    }
    // The editor's entity property descriptions; the game runs without them.
    Profiler::BeginScope("EntityProps");
    ai::EntityProps* props = ai::EntityProps::Create();
    if (!props || !props->Load()) {
        ZEL_LOG_ERROR("Failed to load EntityProps");
        ai::EntityProps::Destroy();
    }
    Profiler::EndScope();
    // The pads' callbacks; without them the keys still drive.
    if (ScriptServer* scripts = ScriptServer::Get(); !scripts || !scripts->RunDataFile("scripts/Gamepad.lua"))
        ZEL_LOG_ERROR("Could not load 'scripts/Gamepad.lua'");
    // Getting out of the vehicle and back in (ToggleOnFoot).
    if (ScriptServer* scripts = ScriptServer::Get(); !scripts || !scripts->RunDataFile("scripts/OnFoot.lua"))
        ZEL_LOG_ERROR("Could not load 'scripts/OnFoot.lua'");
    Profiler::BeginScope("PostEffectsManager init");
    PostEffectsManager::Init();
    Profiler::EndScope();
    LoadCameraPresets();
    devtools::CreateRecorderAndAdjuster();
    if (m_window)
        m_window->SetFocus();
    rend::MeshRenderer::SetupFrameConstants();
    // The logos, unless the player skips them; without them the first level starts as
    // when they end.
    const bool skipLogos = cl_skipStartupLogos.GetInt() != 0 || (m_host && m_host->FindArg("-skiplogos") >= 0);
    if (skipLogos || !StartSlideshow("gamedata/LogoSlides.lua", SLIDESHOW_LOGOS, false))
        OnSlideshowEnded(SLIDESHOW_LOGOS, false);
}

void Application::Shutdown()
{
    m_slideshow.Finish();
    CancelScreenshot();
    if (m_window)
        m_window->SetCursorVisible(true);
    m_slotPositions.clear();
    m_slotTargets.clear();
    if (ai::NetworkSystem* net = ai::NetworkSystem::Get()) {
        net->Close(net->IsServer() ? ai::NET_REASON_SERVER_STOP : ai::NET_REASON_CLIENT_STOP);
        net->Shutdown();
        ai::NetworkSystem::Destroy();
    }
    // The current profile is saved at exit, before the script state it lives in goes.
    SaveBeforeExit();
    if (Profile::Get())
        Profile::DestroyInstance();
    ai::EntityProps::Destroy();
    if (ai::GameLogic* logic = ai::GameLogic::Get()) {
        logic->Shutdown();
        logic->ReleaseScriptTables();
        ai::GameLogic::Destroy();
    }
    ReleaseLevelScene();
    PostEffectsManager::Shutdown();
    InstallPassHooks(false);
    if (m_relativeCameras) {
        m_relativeCameras->Clear();
        delete m_relativeCameras;
        m_relativeCameras = nullptr;
    }
    DestroyCameras();
    devtools::DestroyRecorderAndAdjuster();
    m_camMode = -1;
    m_initialised = false;
}

void Application::InstallPassHooks(bool on)
{
    for (u32 pass : APP_HOOKED_PASSES)
        rend::MeshRenderer::SetPassHook(pass, on ? &ForwardRenderPass : nullptr, nullptr);
}

bool Application::OnRenderPass(int pass, int group, bool begin, u32 itemCount)
{
    switch (pass) {
    case rend::PASS_HEATHAZE: {
        // The heat-haze group draws offsets into the post effects' target, cleared to the
        // neutral grey that distorts nothing.
        rend::Texture* target = rend::MeshRenderer::GetHeatHazeTarget();
        if (itemCount == 0 || pe_heatHaze.GetInt() == 0 || !target) {
            pe_heatHazeInt.SetInt(0);
            return false;
        }
        pe_heatHazeInt.SetInt(1);
        if (begin) {
            if (!rend::RenderToTexStart(target, false, false)) {
                pe_heatHazeInt.SetInt(0);
                return false;
            }
            rend::Clear(gfx::CLEAR_TARGET, HEAT_HAZE_NEUTRAL);
        } else {
            rend::RenderToTexFinish();
        }
        return true;
    }
    case rend::PASS_DEPTH: {
        // The depth group draws each opaque thing's distance as a colour (see the shaders'
        // EncodeDepth); the frame's colour then becomes the depth texture.
        const CVar* back = CVar::Find("g_backColor");
        const u32 backColor = back ? back->GetUInt() : 0u;
        if (begin) {
            rend::Clear(gfx::CLEAR_TARGET | gfx::CLEAR_ZBUFFER, m_modelPreview ? 0u : backColor);
            return true;
        }
        const CVar* depthTex = CVar::Find("g_drawDepthTex");
        if (depthTex && depthTex->GetInt() != 0) {
            if (rend::Texture* target = rend::MeshRenderer::GetDynamicTarget(rend::DYNAMIC_TARGET_DEPTH))
                target->CopyFromBackBuffer();
            // The opaque pass draws its own depth again: another program's positions need not
            // match these to the last bit, so what this group left would cut into them.
            rend::Clear(gfx::CLEAR_ZBUFFER, 0u);
            const CVar* overdraw = CVar::Find("r_showOverdraw");
            if ((overdraw && overdraw->GetInt() != 0) || m_modelPreview)
                rend::Clear(gfx::CLEAR_TARGET, backColor);
        }
        return true;
    }
    case rend::PASS_UI: {
        if (itemCount == 0)
            return false;
        if (begin) {
            g_savedUiViewport = rend::GetViewport();
            Matrix4 view;
            view.SetLookAt(Vec3(0.0f, 0.0f, -10.0f), Vec3(0.0f, 1.0f, 0.0f), Vec3(0.0f, 0.0f, 0.0f));
            Matrix4 projection;
            projection.SetPerspective(UI_ITEM_FOV, 1.0f, UI_ITEM_NEAR, UI_ITEM_FAR);
            rend::PushViewMatrix(view);
            rend::PushProjectionMatrix(projection);
            rend::MeshRenderer::SetupFrameConstants();
            gfx::Viewport square;
            square.x = u32(group) * UI_ITEM_SIZE;
            square.width = square.height = UI_ITEM_SIZE;
            rend::SetViewport(square);
            return true;
        }
        rend::SetViewport(g_savedUiViewport);
        rend::PopViewMatrix();
        rend::PopProjectionMatrix();
        rend::MeshRenderer::SetupFrameConstants();
        // A screen smaller than the texture fills what it covers of it, unscaled.
        if (rend::Texture* texture = GetUiDynamicRenderTexture()) {
            u32 width = 0, height = 0;
            texture->GetSize(width, height);
            texture->CopyFromBackBufferCorner(width, height);
        }
        return true;
    }
    default: return true;
    }
}

u32 Application::ChooseInputMode()
{
    if (m_subsystems->IsConsoleOpen())
        return CONTROL_MODE_CONSOLE;
    if (m_subsystems->IsCinematicPlaying() || m_subsystems->IsSlideShowRunning() || m_slideshow.IsRunning())
        return CONTROL_MODE_CINEMATIC;
    if (m_subsystems->UiNeedsInput())
        return CONTROL_MODE_UI;
    if (m_camMode == CAMERA_MODE_CHARACTER)
        return CONTROL_MODE_CAMERA6;
    if (m_camMode == CAMERA_MODE_TURRET)
        return CONTROL_MODE_CAMERA8;
    return CONTROL_MODE_GAME;
}

void Application::UpdateInputMode()
{
    InputSystem* input = InputSystem::Get();
    if (!input)
        return;
    const u32 mode = ChooseInputMode();
    const u32 previous = input->GetControlMode();
    if (ed_alwaysShowCursor.GetInt() == 0 && (mode == CONTROL_MODE_UI) != (previous == CONTROL_MODE_UI)) {
        // The user interface's cursor shows while it takes the input.
        ConCmdSystem::ExecuteLine(mode == CONTROL_MODE_UI ? "showCursor" : "hideCursor", CONCMD_SOURCE_TRUSTED);
    }
    if (previous != mode)
        input->SetControlMode(mode);
}

} // namespace zel
