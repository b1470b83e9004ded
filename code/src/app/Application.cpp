#include "app/Application.h"

#include "engine/DebugOverlay.h"
#include "engine/ParticlesStorage.h"
#include "game/entities/DebugPrimitives.h"
#include "game/logic/GameLogic.h"
#include "kernel/CVar.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/JobSystem.h"
#include "kernel/Kernel.h"
#include "kernel/Log.h"
#include "kernel/Profiler.h"
#include "kernel/Timer.h"
#include "platform/window/MainWindow.h"
#include "rendersystem/Device.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/QuadBatch.h"
#include "rendersystem/RenderState.h"
#include "sound/SoundSystem.h"
#include "kernel/InputSystem.h"
#include "physics/PhysicsWorld.h"
#include "physics/TraceHelpers.h"
#include "ui/UiManager.h"

namespace zel {

CVar ed_physicsUpdate("ed_physicsUpdate", CVAR_INT, "1", CVAR_NONE);
CVar cl_skipStartupLogos("cl_skipStartupLogos", CVAR_INT, "0", CVAR_ARCHIVE);
CVar ed_showHud("ed_showHud", CVAR_INT, "1", CVAR_NONE);

namespace {

Application* g_application = nullptr;
// Only a message box opened with this id quits the game when answered with 1; nothing
// here opens one with another id, so it stays at "none".
i32 g_quitRequestId = QUIT_REQUEST_NONE;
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

void AppSubsystems::GameLogicUpdate(float dt)
{
    if (ai::GameLogic* logic = ai::GameLogic::Get())
        logic->Update(dt);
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
    RecordFrame();
    rend::QuadBatch::Get().Upload(); // the frame's screen quads: debug and interface text
    rend::MeshRenderer::SubmitFrame();
}

void AppSubsystems::RecordFrame()
{
    using rend::MeshRenderer;
    // The scene, particles, decals, beams and post effects record before the debug passes
    // as they come.
    MeshRenderer::SetupFrameConstants();
    if (ParticlesStorage* particles = ParticlesStorage::Get())
        particles->DrawEffects();
    // The 3-D debug pass.
    RecordEvent("Debug 3d drawing", 0);
    DebugOverlay::DrawGrid();
    RecordEvent("Physics drawing", 0xFF0000u);
    DebugOverlay::DrawPhysics();
    RecordEndEvent();
    ai::DebugPrimitives::Draw(Timer::GetGameFrameTime());
    RecordEndEvent();
    RecordStateCommand(rend::CMD_PUSH_STATE, rend::SK_MULTISAMPLE, 0);
    RecordEvent("Draw user interface", 0x8080FFu);
    if (UiManager* ui = UiManager::Get())
        ui->Draw();
    RecordEndEvent();
    // The 2-D debug pass.
    RecordEvent("Statistic visualization", 0);
    DebugOverlay::DrawStats();
    DebugOverlay::DrawProfilerZones(250.0f, 80.0f);
    DebugOverlay::DrawPhysicsStats();
    DebugOverlay::DrawProfilerLegend();
    RecordEndEvent();
    if (ed_showSmallAxis.GetInt() != 0)
        DebugOverlay::DrawAxis();
    RecordStateCommand(rend::CMD_POP_STATE, rend::SK_MULTISAMPLE, 0);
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
    // The listener follows the working camera once cameras exist; until then it stays at
    // the free camera's start looking at the origin.
    sound->SetListener(Vec3(0.0f, 20.0f, -20.0f), Vec3(0.0f, 0.0f, 0.0f), Vec3(0.0f, -0.7071068f, 0.7071068f),
                       Vec3(0.0f, 0.7071068f, 0.7071068f));
    sound->Update(rt);
}

// ---------------------------------------------------------------------------------------

Application::Application(MainWindow* window, AppHost* host)
    : m_window(window), m_host(host), m_subsystems(&g_defaultSubsystems)
{
}

Application::~Application()
{
    if (g_application == this)
        g_application = nullptr;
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
            ApplyVideoMode(msg.param1, msg.param2, false);
        break;
    }
    case MSG_KEY_DOWN:
    case MSG_KEY_UP:
    case MSG_MOUSE_DOWN:
    case MSG_MOUSE_UP:
    case MSG_MOUSE_WHEEL:
    case MSG_INPUT_BUTTON_DOWN:
    case MSG_INPUT_BUTTON_UP:
        // The key, mouse and extended-button handlers come with the game's input
        // handlers; the console and key bindings read the input system directly.
        break;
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
        m_subsystems->WaitForDrawJob();
        ClearSpawnedEffects();
        if (!m_subsystems->LoadSaveGame("Saves/test.sav"))
            PostSimple(MSG_GAME_START_FAILED);
        break;
    case MSG_WAIT_DRAW_JOB: m_subsystems->WaitForDrawJob(); break;
    case MSG_LEVEL_LOADED: {
        m_subsystems->WaitForDrawJob();
        if (m_loadState == 1)
            m_subsystems->StartLevel();
        if (m_loadState == 1 || m_loadState == 2) {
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
    AppSubsystems& s = *m_subsystems;
    if (s.IsSlideShowRunning()) {
        s.WaitForDrawJob();
        s.UiEvents();
        s.UiUpdate(dt, rt);
        s.SlideShowFrame(rt);
        return;
    }
    s.ResetQueryCounters();
    s.NetworkUpdate();
    s.GameLogicUpdate(dt);
    s.ExecuteConsoleCommands();
    UpdateInputMode();
    s.PollInput();
    if (ed_physicsUpdate.GetInt() != 0)
        s.PhysicsUpdate(dt);
    s.CameraUpdate(dt);
    s.UiEvents();
    s.UiUpdate(dt, rt);
    s.Render(dt);
    s.SoundUpdate(rt);
    m_profilerLines = 0;
    if (ed_drawProfilers.GetInt() == 3)
        s.DrawProfilers();
}

void Application::Init()
{
    // The cameras come before the game logic; profiles, network, entity properties, the
    // gamepad script, post effects, camera presets and the logo slide show follow it as
    // they come. Until they do, no level starts.
    Profiler::BeginScope("Init game logic");
    ai::GameLogic* logic = ai::GameLogic::Create();
    if (!logic || !logic->Init())
        ZEL_LOG_ERROR("Failed to initialize GameLogic");
    Profiler::EndScope();
    if (m_window)
        m_window->SetFocus();
    m_initialised = true;
    ZEL_LOG_INFO("Application::Init: the game layer has no level to start");
}

void Application::Shutdown()
{
    if (m_window)
        m_window->SetCursorVisible(true);
    if (ai::GameLogic* logic = ai::GameLogic::Get()) {
        logic->Shutdown();
        logic->ReleaseScriptTables();
        ai::GameLogic::Destroy();
    }
    m_initialised = false;
}

bool Application::ApplyVideoMode(int width, int height, bool fullscreen)
{
    if (!m_window || !m_window->ApplyDisplayMode(width, height, fullscreen))
        return false;
    if (rend::GetGfxDevice())
        return rend::SetupDevice(m_window->GetHandle(), width, height, fullscreen);
    return true;
}

void Application::UpdateInputMode()
{
    // The console, cinematics, slide shows and camera modes choose their own modes as
    // they land; the user interface takes the input while it needs it.
    InputSystem* input = InputSystem::Get();
    if (!input)
        return;
    UiManager* ui = UiManager::Get();
    const u32 mode = ui && ui->NeedInput() ? CONTROL_MODE_UI : CONTROL_MODE_GAME;
    if (input->GetControlMode() != mode)
        input->SetControlMode(mode);
}

void Application::RegisterConsoleCommands()
{
    // The other application commands register here as their subsystems land.
    ConCmdSystem::RegisterCommand("quit", [](const ConCmdArgs&) { PostSimple(MSG_QUIT); });
    ConCmdSystem::RegisterCommand("toggleHud", [](const ConCmdArgs&) {
        UiManager* ui = UiManager::Get();
        if (!ui)
            return;
        ed_showHud.SetInt(ed_showHud.GetInt() == 0 ? 1 : 0);
        if (ed_showHud.GetInt() != 0)
            ui->ShowWindow(UI_HANDLE_HUD);
        else
            ui->HideWindow(UI_HANDLE_HUD);
    });
    ConCmdSystem::RegisterCommand("showCursor", [](const ConCmdArgs&) {
        if (UiManager* ui = UiManager::Get())
            ui->EnableCursor(true);
    });
    ConCmdSystem::RegisterCommand("hideCursor", [](const ConCmdArgs&) {
        if (UiManager* ui = UiManager::Get())
            ui->EnableCursor(false);
    });
}

} // namespace zel
