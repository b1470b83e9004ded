#include "app/AppServices.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

#include "app/GameConfig.h"
#include "app/DataPrecacher.h"
#include "engine/BeamRenderer.h"
#include "engine/FileAccessLog.h"
#include "engine/ModelManager.h"
#include "engine/ParticlesStorage.h"
#include "game/entities/EntityEffects.h"
#include "app/SoundConsoleCommands.h"
#include "kernel/CVar.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/FileServer.h"
#include "kernel/InputSystem.h"
#include "kernel/Input_Gamepad.h"
#include "kernel/JobSystem.h"
#include "kernel/Kernel.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/Profiler.h"
#include "kernel/QuitRequest.h"
#include "kernel/SystemPaths.h"
#include "kernel/XmlFile.h"
#include "rendersystem/Device.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/TextStartup.h"
#include "script/GlobalScriptNatives.h"
#include "app/AppScriptDebugger.h"
#include "app/AppDevTools.h"
#include "script/ScriptServer.h"
#include "sound/SoundSystem.h"
#include "ui/UiManager.h"
#include "ui/UiResources.h"
#include "app/FadeCover.h"
#include "physics/PhysicsWorld.h"
#include "physics/TraceHelpers.h"
#include "platform/headtrack/HeadTracker.h"

namespace zel {

extern CVar cl_skipStartupLogos;

namespace {

// Said once on standard error at the start, then logged and shown in the game.
FixedString<1024> g_userFolderNotice;

// The device made the material manager; its patterns load here.
void LoadMaterialPatterns()
{
    if (rend::MaterialManager* materials = rend::MaterialManager::Get())
        materials->LoadPatterns();
}

// Fonts come after the materials: the text draws through them. The quad batch and the
// debug text printer start with them (they need the fonts' draw target and the debug
// font), so the debug drawing has no start-up step of its own.
void InitFonts() { rend::InitFontsAndText(); }

// The user interface: its script classes, then the manager, booted from the UI scripts.
void InitUserInterface()
{
    MemoryTagScope tag("UI");
    UiManager::RegisterScriptClasses();
    if (UiManager* ui = UiManager::Create())
        ui->Init(-1, -1, nullptr, new UiResources());
}
// The grapher and the pick list of the developer tools.
void CreateGrapher() { devtools::CreateGrapherAndSelector(); }
// What entities and game materials ask of particle effects, answered by the particle
// storage.
class StorageEntityEffects final : public ai::IEntityEffects {
public:
    bool LoadEffect(const char* name) override
    {
        ParticlesStorage* storage = ParticlesStorage::Get();
        return !storage || storage->LoadEffect(name);
    }
    void SpawnEffect(const char* name, const Matrix4& transform) override
    {
        if (ParticlesStorage* storage = ParticlesStorage::Get())
            storage->SpawnEffect(name, transform);
    }
};
StorageEntityEffects g_entityEffects;

void StartPrecacher() { DataPrecacher::Init(); }
void DestroyGrapherUiConsoleFonts()
{
    devtools::DestroyGrapherSelectorConsole();
    UiManager::Destroy();
    rend::ShutdownFontsAndText();
}

bool InitPhysics() { return StartPhysicsWithSoundTrace(); }
void ShutdownPhysics() { StopPhysicsWithSoundTrace(); }

int IntVar(const char* name, int fallback)
{
    CVar* var = CVar::Find(name);
    return var ? var->GetInt() : fallback;
}

void SetIntVar(const char* name, int value)
{
    if (CVar* var = CVar::Find(name))
        var->SetInt(value);
}

FixedPath UserFile(const char* name)
{
    FixedPath path(GetSystemPaths().userFolder.CStr());
    path.Append("/");
    path.Append(name);
    return path;
}

bool IsHeadlessVideo()
{
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    return driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
}

// SDL's dummy video driver has no OpenGL at all: a window for it is never one to render on.
bool IsDummyVideo()
{
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    return driver && std::strcmp(driver, "dummy") == 0;
}

// No display for the video driver: neither an X nor a Wayland display when no driver is
// named (or the one of the named X11 or Wayland driver is missing). A window would open
// nowhere, or SDL would fall back to a driver that draws invisibly. Any other named
// driver (dummy, offscreen, a console driver) is the player's own choice.
bool HasNoDisplay()
{
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const bool hasX11 = x11 && *x11;
    const bool hasWayland = wayland && *wayland;
    if (!driver || !*driver)
        return !hasX11 && !hasWayland;
    if (std::strcmp(driver, "x11") == 0)
        return !hasX11;
    if (std::strcmp(driver, "wayland") == 0)
        return !hasWayland;
    return false;
}

// Sound occlusion asks the physics scene whether a sound's position sees the listener.
class PhysicsSoundTrace final : public ISoundTrace {
public:
    bool IsVisible(const Vec3& from, const Vec3& to) override { return TraceHelpers::IsVisible(from, to); }
};
PhysicsSoundTrace g_soundTrace;

} // namespace

// The model cache, the particle storage and the beam renderer.
void CreateModelsParticlesBeams()
{
    ModelManager::Create();
    if (ParticlesStorage::Create())
        ai::SetEntityEffects(&g_entityEffects);
    BeamRenderer::Create();
}

void ShutdownPrecacherModelsParticlesBeams()
{
    DataPrecacher::Release();
    // Effects hold models (the model visualizer): they go first.
    ai::SetEntityEffects(nullptr);
    BeamRenderer::Shutdown();
    ParticlesStorage::Destroy();
    ModelManager::Destroy();
}

bool StartPhysicsWithSoundTrace()
{
    if (!PhysicsWorld::Init())
        return false;
    if (SoundSystem* sound = SoundSystem::Get())
        sound->SetTrace(&g_soundTrace);
    return true;
}

void StopPhysicsWithSoundTrace()
{
    if (SoundSystem* sound = SoundSystem::Get())
        sound->SetTrace(nullptr);
    PhysicsWorld::Shutdown();
}

bool PickModeForAspect(float desktopAspect, const u32* widths, const u32* heights, u32 count, u32& width,
                       u32& height)
{
    for (u32 i = 0; i < count; ++i) {
        if (heights[i] == 0)
            continue;
        const float aspect = static_cast<float>(widths[i]) / static_cast<float>(heights[i]);
        if (std::fabs(aspect - desktopAspect) < 0.001f) {
            width = widths[i];
            height = heights[i];
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------------------

int AppMain(AppHost& host)
{
    Kernel::SetGameName("Brakmor");
    InitSystemPaths();
    FixedPath refused;
    g_userFolderNotice.Assign("");
    if (!SelectWritableUserFolder(refused)) {
        char text[1024];
        std::snprintf(text, sizeof(text), "Can not write to \"%s\": the log and the settings are kept in \"%s\" instead.",
                      refused.CStr(), GetSystemPaths().userFolder.CStr());
        g_userFolderNotice.Assign(text);
        std::fprintf(stderr, "%s\n", text);
    }
    if (host.FindArg("-resetcfg") >= 0) {
        std::remove(UserFile(USER_CONFIG_NAME).CStr());
        return 0;
    }
    // The Windows-version and remote-session refusals have no counterpart here.
    bool holdsInstance = false;
    if (host.FindArg("-multiCopies") < 0) {
        if (!AcquireSingleInstance(Kernel::GetGameName())) {
            char text[256];
            std::snprintf(text, sizeof(text), "Can not run another copy of %s!", Kernel::GetGameName());
            MainWindow::ShowError(text, GetSingleInstanceWindow(Kernel::GetGameName()));
            return 1;
        }
        holdsInstance = true;
    }
    const int result = AppRun(host);
    if (holdsInstance)
        ReleaseSingleInstance();
    if (host.FindArg("-relaunchmce") >= 0)
        RelaunchMediaCenter();
    return result;
}

int AppRun(AppHost& host)
{
    Profiler::BeginScope("App initialization");
    Profiler::BeginScope("FileServer::Initialize");
    const char* sources = host.GetArgValue("-ds");
    if (!sources || !*sources)
        sources = DATA_SOURCES_NAME;
    if (!FileServer::Get()->Initialize(sources)) {
        static const char* text = "Can't initialize file server, check working dir location!";
        // The log file opens with the services; the line must reach "game.log" anyway.
        FileLogSink early;
        if (CreateUserFolders() && early.Open(UserFile("game.log").CStr())) {
            Kernel::Get()->GetLog()->AddSink(&early, LOG_MASK_PROBLEMS);
            ZEL_LOG_ERROR("%s", text);
            Kernel::Get()->GetLog()->RemoveSink(&early);
        } else {
            ZEL_LOG_ERROR("%s", text);
        }
        MainWindow::ShowError(text);
        Profiler::EndScope();
        Profiler::EndScope();
        return 1;
    }
    if (!CreateUserFolders()) {
        FileServer::CreateDirectories(GetSystemPaths().userFolder.CStr());
        FileServer::CreateDirectories(GetSystemPaths().localDataFolder.CStr());
        FileServer::CreateDirectories(GetSystemPaths().commonFolder.CStr());
    }
    Profiler::EndScope();

    Profiler::BeginScope("ScriptServer::Initialize");
    const bool scripts = ScriptServer::Get()->Initialize();
    Profiler::EndScope();
    if (!scripts) {
        Profiler::EndScope();
        FileServer::Get()->Shutdown();
        return 1;
    }
    ScriptServer::RegisterCommands();
    RegisterGlobalScriptNatives();
    XmlFile::InitLibrary();

    AppServices* services;
    {
        MemoryTagScope tag("Application");
        services = new AppServices(host);
        if (!services->Init()) {
            delete services;
            XmlFile::ShutdownLibrary();
            ScriptServer::Get()->Shutdown();
            FileServer::Get()->Shutdown();
            Profiler::EndScope();
            return IsQuitRequested() ? 0 : 1;
        }
    }
    Profiler::EndScope();

    // A quit signal during the start-up ends the game as one in the frame loop does.
    const int result = IsQuitRequested() ? 0 : host.Run(&services->GetMainWindow());

    if (!services->m_configSavedAtExit)
        services->SaveUserConfig();
    services->Shutdown();
    XmlFile::ShutdownLibrary();
    ScriptServer::Get()->Shutdown();
    FileServer::Get()->Shutdown();
    delete services;
    return result;
}

// ---------------------------------------------------------------------------------------

AppServices::AppServices(AppHost& host) : m_host(&host), m_application(&m_window, &host)
{
    if (m_logFile.Open(UserFile("game.log").CStr())) {
        SetQuitLogFile(UserFile("game.log").CStr());
        m_logAdded = Kernel::Get()->GetLog()->AddSink(&m_logFile,
                                                      host.FindArg("-logFull") >= 0 ? LOG_MASK_ALL : LOG_MASK_PROBLEMS);
    }
    ConCmdSystem::RegisterBuiltins();
    SetApplication(&m_application);
    m_application.SetExitSaver(
        [](void* self) {
            AppServices* services = static_cast<AppServices*>(self);
            services->SaveUserConfig();
            services->m_configSavedAtExit = true;
        },
        this);
}

void AppServices::SaveUserConfig()
{
    if (m_nullDevice) {
        for (KeptSetting& kept : m_keptSettings)
            if (CVar* var = CVar::Find(kept.name); var && kept.known) {
                const char* now = var->GetText();
                if (std::strcmp(now ? now : "", kept.text.CStr()) != 0)
                    var->SetText(kept.text.CStr());
            }
    }
    SaveConfig(UserFile(USER_CONFIG_NAME).CStr(), false);
}

AppServices::~AppServices()
{
    Shutdown();
    for (u32 n = ConCmdSystem::GetAliasCount(); n > 0; n = ConCmdSystem::GetAliasCount()) {
        const ConAlias* alias = ConCmdSystem::GetAliasAt(0);
        if (!alias)
            break;
        FixedString<64> name(alias->name);
        ConCmdSystem::RemoveAlias(name.CStr());
        if (ConCmdSystem::GetAliasCount() == n)
            break;
    }
    if (m_logAdded) {
        // The counts of lines held back so far go into the file before it closes.
        Kernel::Get()->GetLog()->FlushRepeats();
        Kernel::Get()->GetLog()->RemoveSink(&m_logFile);
    }
    m_logAdded = false;
    SetQuitLogFile(nullptr);
    m_window.Destroy();
    SetApplication(nullptr);
}

bool AppServices::StartRenderDevice(gfx::Backend backend)
{
    // Without a display (the offscreen or dummy video driver) a device that cannot be
    // made is replaced by the null device instead of refusing to start. The dummy driver
    // cannot make an OpenGL window, so there the null device is the first choice.
    const bool headless = IsHeadlessVideo();
    if (backend == gfx::Backend::OpenGL && IsDummyVideo()) {
        ZEL_LOG_WARNING("AppServices::Init: the dummy video driver has no display, using the null device");
        backend = gfx::Backend::Null;
    }
    const bool forRendering = backend == gfx::Backend::OpenGL;
    ZEL_LOG_INFO("AppServices::Init: making the %s render device", forRendering ? "OpenGL" : "null");
    bool window = m_window.GetHandle().window != nullptr || m_window.Create(m_windowX, m_windowY, forRendering);
    bool device = window && rend::InitWith(gfx::CreateSystem(backend)) &&
                  rend::CreateDevice(m_window.GetHandle(), 50, 50, false);
    m_nullDevice = backend == gfx::Backend::Null;
    if (!device && headless && backend != gfx::Backend::Null) {
        m_nullDevice = true;
        ZEL_LOG_WARNING("AppServices::Init: no display for the render device, using the null device");
        if (!window)
            window = m_window.Create(m_windowX, m_windowY, false);
        device = window && rend::InitWith(gfx::CreateSystem(gfx::Backend::Null)) &&
                 rend::CreateDevice(m_window.GetHandle(), 50, 50, false);
    }
    if (!window)
        return false;
    if (!device) {
        char text[256];
        std::snprintf(text, sizeof(text), "Can't initialize renderer. Cause '%s'",
                      rend::GetErrorName(rend::GetLastResult()));
        MainWindow::ShowError(text);
        rend::Shutdown();
        return false;
    }
    return true;
}

bool AppServices::Init()
{
    Profiler::BeginScope("Application::Init()");
    struct ScopeEnd {
        ~ScopeEnd() { Profiler::EndScope(); }
    } scopeEnd;
    std::srand(static_cast<unsigned>(std::time(nullptr)));

    Profiler::BeginScope("Render init");
    // Without a display only the null device can run: the start goes on headless (the
    // dummy video driver) until the configuration has said which device it wants.
    m_noDisplay = HasNoDisplay();
    if (m_noDisplay)
        setenv("SDL_VIDEODRIVER", "dummy", 1);
    int desktopW = 1024;
    int desktopH = 768;
    MainWindow::GetDesktopSize(desktopW, desktopH);
    m_windowX = desktopW / 2 - 25;
    m_windowY = desktopH / 2 - 25;
    // The device the configuration and the command line will ask for is made at once:
    // their "set r_device" lines are read (not run) first. What they choose in other
    // ways (a file another one execs) is still honoured below, by making the device
    // again.
    m_backend = rend::GetRequestedBackend();
    {
        const int concmdArg = m_host->FindArg("-concmd");
        const char* commandLine =
            concmdArg >= 0 && concmdArg + 1 < m_host->GetArgCount() ? m_host->GetArg(concmdArg + 1) : nullptr;
        const FixedPath userConfig = UserFile(USER_CONFIG_NAME);
        std::string configured;
        gfx::Backend peeked = m_backend;
        if (FindConfiguredSetting("r_device", m_host->FindArg("-dev") >= 0,
                                  m_host->FindArg("-safe") < 0 ? userConfig.CStr() : nullptr, commandLine,
                                  configured) &&
            gfx::ParseBackendName(configured.c_str(), peeked))
            m_backend = peeked;
    }
    if (!StartRenderDevice(m_backend)) {
        Profiler::EndScope();
        return false;
    }
    m_renderStarted = true;
    PickDefaultVideoMode();
    Profiler::EndScope();
    // Between the steps below a quit signal ends the start-up (AppRun then returns 0).
    if (IsQuitRequested())
        return false;

    if (!InputSystem::Init())
        return false;
    m_inputStarted = true;

    RegisterConfigCommands();
    Application::RegisterConsoleCommands();

    const bool developer = m_host->FindArg("-dev") >= 0;
    // From here on every file opened (the configuration files too) can be logged.
    if (FileServer* files = FileServer::Get())
        files->SetOpenListener(&FileAccessLog::Get());
    LoadGameConfig("config.cfg");
    LoadConfig("autoexec.cfg");
    if (developer) {
        LoadConfig("developer.cfg");
        m_window.SetDeveloperMode(true);
    }
    MainWindow::SetScriptDebuggerHandler(&ToggleAppScriptDebugger);
    if (m_host->FindArg("-safe") < 0)
        LoadConfig(UserFile(USER_CONFIG_NAME).CStr());
    for (KeptSetting& kept : m_keptSettings) {
        CVar* var = CVar::Find(kept.name);
        kept.known = var != nullptr;
        const char* text = var ? var->GetText() : nullptr;
        kept.text.Assign(text ? text : "");
    }
    const int concmd = m_host->FindArg("-concmd");
    if (concmd >= 0 && concmd + 1 < m_host->GetArgCount()) {
        ConCmdSystem::AppendText(m_host->GetArg(concmd + 1), CONCMD_SOURCE_TRUSTED); // the user's own command line
        ConCmdSystem::AppendText("\n", CONCMD_SOURCE_TRUSTED);
        ConCmdSystem::Execute();
    }

    // The device was made before any configuration ran: when the configuration or the
    // command line chose another backend, it is made again on that one now, before
    // anything holds device resources.
    const gfx::Backend chosen = rend::GetRequestedBackend();
    if (m_noDisplay && chosen != gfx::Backend::Null) {
        static const char* text = "No display found: DISPLAY and WAYLAND_DISPLAY are not set. Run the game on an X "
                                  "or Wayland display, or headless with SDL_VIDEODRIVER=dummy or \"set r_device null\".";
        ZEL_LOG_ERROR("%s", text);
        MainWindow::ShowError(text);
        return false;
    }
    if (chosen != m_backend) {
        m_backend = chosen;
        m_renderStarted = false;
        if (!StartRenderDevice(chosen))
            return false;
        m_renderStarted = true;
    }

    if (IsQuitRequested())
        return false;
    // The sound output opens on a job worker while the materials, the fonts and the
    // console start here; the sound system's Init below waits for it. Its settings come
    // from the configuration read above.
    if (SoundSystem* sound = SoundSystem::Create())
        sound->StartOutput();
    const bool fullscreen = IntVar("r_fullscreen", 1) != 0;
    if (fullscreen && cl_skipStartupLogos.GetInt() == 0 && m_host->FindArg("-skiplogos") < 0)
        StartFadeCover();

    Profiler::BeginScope("Init materials");
    LoadMaterialPatterns();
    Profiler::EndScope();

    if (!m_application.ApplyVideoMode(IntVar("r_width", 1024), IntVar("r_height", 768), fullscreen))
        m_application.ApplyVideoMode(1024, 768, fullscreen);
    // A second copy's refusal is shown over this window.
    SetSingleInstanceWindow(m_window.GetSystemId());
    rend::InitDeviceDependents();

    Profiler::BeginScope("Init font");
    InitFonts();
    Profiler::EndScope();
    devtools::CreateConsole(m_host->FindArg("-dev") >= 0);

    if (SoundSystem* sound = SoundSystem::Create()) {
        sound->Init();
        sound->ApplyVolumeSettings();
        RegisterSoundConsoleCommands();
    }

    if (IsQuitRequested())
        return false;
    Profiler::BeginScope("Init UI");
    InitUserInterface();
    Profiler::EndScope();
    if (g_userFolderNotice.Length() > 0) {
        ZEL_LOG_WARNING("%s", g_userFolderNotice.CStr());
        if (ScriptServer* scripts = ScriptServer::Get()) {
            ScriptDict ui;
            if (scripts->Globals().GetType("UI") == ScriptValueType::Table && scripts->Globals().GetDict("UI", ui) &&
                ui.GetType("ShowNotice") == ScriptValueType::Function && ui.SetString("noticeText", g_userFolderNotice.CStr()) &&
                ui.BeginMethodCall("ShowNotice"))
                ui.CallVoid();
        }
    }
    CreateGrapher();

    if (!InitPhysics()) {
        MainWindow::ShowError("Can't initialize physics (Bullet)!");
        ZEL_LOG_ERROR("Failed to initialize physics!");
        Shutdown();
        return false;
    }

    HeadTracker::Init();
    CreateModelsParticlesBeams();
    if (IsQuitRequested())
        return false;
    StartPrecacher();
    if (IsQuitRequested())
        return false;

    InputSystem::Get()->SetControlMode(CONTROL_MODE_GAME);
    Gamepad::Init(m_window.GetHandle().window);

    Kernel* kernel = Kernel::Get();
    m_listenerId = kernel->RegisterListener(&m_application);
    if (m_listenerId < 0)
        return false;
    kernel->EnableListenerUpdates(m_listenerId, true);
    static const i32 SUBSCRIPTIONS[] = {MSG_WAIT_DRAW_JOB, MSG_KEY_DOWN, MSG_KEY_UP, MSG_INPUT_BUTTON_DOWN,
                                        MSG_INPUT_BUTTON_UP, MSG_ACTION_BINDING, MSG_MOUSE_DOWN, MSG_MOUSE_UP, MSG_MOUSE_MOVE,
                                        MSG_MOUSE_WHEEL, MSG_MESSAGEBOX_ANSWER, MSG_RESIZE, MSG_RELOAD_LEVEL,
                                        MSG_START_GAME, MSG_LOAD_TEST_SAVE, MSG_LEVEL_LOADED};
    for (i32 id : SUBSCRIPTIONS)
        kernel->Subscribe(m_listenerId, id);

    EndFadeCover(FADE_COVER_WAIT_MS);
    // The settings of the configuration files and the command line are kept from here on,
    // even when a quit has to cut a long step short before the exit saves them again.
    SaveUserConfig();
    // The render device, the sound and the fade cover have started their threads by now
    // with the process's processors; only the job workers are pinned, each to one.
    if (JobSystem* jobs = kernel->GetJobSystem())
        jobs->PinThreads();
    return true;
}

void AppServices::PickDefaultVideoMode()
{
    int desktopW = 1024;
    int desktopH = 768;
    MainWindow::GetDesktopSize(desktopW, desktopH);
    SetIntVar("r_width", 1024);
    SetIntVar("r_height", 768);
    SetIntVar("r_fullscreen", 1);
    if (desktopH <= 0)
        return;
    static rend::DisplayModeList modes;
    const int count = rend::GetDisplayModes(modes, 0);
    u32 widths[rend::DISPLAY_MODE_CAPACITY];
    u32 heights[rend::DISPLAY_MODE_CAPACITY];
    u32 n = 0;
    for (int i = 0; i < count && n < modes.count && n < rend::DISPLAY_MODE_CAPACITY; ++i, ++n) {
        widths[n] = modes.entries[n].width;
        heights[n] = modes.entries[n].height;
    }
    u32 width = 0;
    u32 height = 0;
    if (PickModeForAspect(static_cast<float>(desktopW) / static_cast<float>(desktopH), widths, heights, n, width,
                          height)) {
        SetIntVar("r_width", static_cast<int>(width));
        SetIntVar("r_height", static_cast<int>(height));
    }
}

void AppServices::Shutdown()
{
    StopAppScriptDebugger();
    MainWindow::SetScriptDebuggerHandler(nullptr);
    ShutdownPrecacherModelsParticlesBeams();
    HeadTracker::Shutdown();
    ShutdownPhysics();
    if (m_inputStarted)
        Gamepad::Release();
    if (m_listenerId >= 0)
        Kernel::Get()->UnregisterListener(m_listenerId);
    m_listenerId = -1;
    if (m_inputStarted)
        InputSystem::Shutdown();
    m_inputStarted = false;
    DestroyGrapherUiConsoleFonts();
    SoundSystem::Destroy();
    if (m_renderStarted)
        rend::Shutdown();
    m_renderStarted = false;
    SetSingleInstanceWindow(0); // before the window goes
    m_window.Destroy();
}

} // namespace zel
