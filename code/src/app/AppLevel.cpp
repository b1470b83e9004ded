// From start-up to a running level: the first level (or an asset preview) chosen by the
// command line, the game start, the application's side of a level load, and the two
// loading painters that keep the screen alive while a load blocks the frame loop.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/Application.h"
#include "engine/DecalsSystem.h"
#include "engine/PostEffects.h"
#include "engine/RenderModel.h"
#include "engine/ParticleScene.h"
#include "engine/ParticlesStorage.h"
#include "engine/Scene.h"
#include "game/entities/AnimSequencer.h"
#include "game/entities/BaseEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EffectEntity.h"
#include "game/entities/SaveGame.h"
#include "game/logic/GameLogic.h"
#include "game/logic/NetworkSystem.h"
#include "kernel/CVar.h"
#include "kernel/Lexan.h"
#include "kernel/Kernel.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/Profiler.h"
#include "kernel/QuitRequest.h"
#include "kernel/Str.h"
#include "kernel/SystemPaths.h"
#include "kernel/Timer.h"
#include "kernel/UserFile.h"
#include "physics/PhysicsWorld.h"
#include "rendersystem/Device.h"
#include "rendersystem/HelperDraw.h"
#include "rendersystem/MaterialTextures.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/QuadBatch.h"
#include "rendersystem/RenderCommand.h"
#include "script/ScriptServer.h"
#include "sound/SoundSystem.h"
#include "ui/UiManager.h"

namespace zel {

namespace {

// The decals of a level: a new system for each load, preview and reload; false when its
// types could not be read (the system then marks with the whole atlas).
bool RecreateDecalsSystem()
{
    DecalsSystem::Destroy();
    DecalsSystem* decals = DecalsSystem::Create();
    return decals && decals->Init();
}

} // namespace


extern CVar ed_levelName; // the level commands own it
CVar ed_showLoadingScreen("ed_showLoadingScreen", CVAR_INT, "1", CVAR_NONE);
CVar ed_levelX0("ed_levelX0", CVAR_FLOAT, "0", CVAR_NONE);
CVar ed_levelZ0("ed_levelZ0", CVAR_FLOAT, "0", CVAR_NONE);
CVar ed_levelSX("ed_levelSX", CVAR_FLOAT, "0", CVAR_NONE);
CVar ed_levelSZ("ed_levelSZ", CVAR_FLOAT, "0", CVAR_NONE);

namespace {

constexpr const char* MAIN_MENU_LEVEL = "levels/mainmenu/mainmenu";
constexpr float PAINT_INTERVAL = 0.05f;
constexpr u32 LOADING_CLEAR_COLOUR = 0xFF000000u;
constexpr u32 LOADING_BAR_COLOUR = 0xFF888888u;
constexpr float LOADING_BAR_ROWS = 15.0f;

void EmptyHook(int) {}

LoadingHook g_hook = &EmptyHook;

double DefaultClock()
{
    Timer::Update();
    return double(Timer::GetRealTime());
}

LoadingClockFn g_clock = &DefaultClock;
double g_lastPaint = 0.0;
double g_accumulated = 0.0;
float g_lastBarEnd = -1.0f;

void SendSimple(i32 id)
{
    KernelMessage msg;
    msg.id = id;
    if (Kernel* kernel = Kernel::Get())
        kernel->SendMessage(msg);
}

int IntVar(const char* name, int fallback)
{
    const CVar* v = CVar::Find(name);
    return v ? v->GetInt() : fallback;
}

void SetVar(const char* name, const char* text)
{
    if (CVar* v = CVar::Find(name))
        v->SetText(text);
}

void SetFloatVar(const char* name, float value)
{
    if (CVar* v = CVar::Find(name))
        v->SetFloat(value);
}

// The throttle both painters share; true when it is time to paint.
bool PaintDue()
{
    const double now = g_clock();
    const double elapsed = now - g_lastPaint;
    if (elapsed < PAINT_INTERVAL)
        return false;
    g_accumulated += elapsed;
    return true;
}

bool DeviceUsable()
{
    return rend::GetGfxDevice() && !rend::IsReleasedForReset() && rend::TestDevice() == 1;
}

// One loading picture drawn at once on this thread: the clear, what the painter records,
// then the lists swapped and executed.
template <typename Fn>
void PaintNow(Fn record)
{
    rend::BeginScene();
    rend::RenderCommand* clear = rend::MeshRenderer::AddCommand();
    clear->type = rend::CMD_CLEAR;
    clear->w[0].u = 3; // colour and depth
    clear->w[1].u = LOADING_CLEAR_COLOUR;
    record();
    rend::QuadBatch::Get().Upload();
    rend::MeshRenderer::SwapCommandLists();
    rend::MeshRenderer::ExecuteCommands();
    rend::EndScene();
    rend::Present();
}

void CallUiFunction(const char* name)
{
    ScriptServer* scripts = ScriptServer::Get();
    if (!scripts)
        return;
    ScriptDict ui;
    if (scripts->Globals().GetType("UI") != ScriptValueType::Table || !scripts->Globals().GetDict("UI", ui))
        return;
    if (ui.GetType(name) != ScriptValueType::Function || !ui.BeginMethodCall(name))
        return;
    ui.CallVoid();
}

// Calls UI:<name>() with UI.<field> set to the text, when the UI scripts define it.
void CallUiFunctionWithText(const char* name, const char* field, const char* text)
{
    ScriptServer* scripts = ScriptServer::Get();
    if (!scripts)
        return;
    ScriptDict ui;
    if (scripts->Globals().GetType("UI") != ScriptValueType::Table || !scripts->Globals().GetDict("UI", ui))
        return;
    if (ui.GetType(name) != ScriptValueType::Function || !ui.SetString(field, text) || !ui.BeginMethodCall(name))
        return;
    ui.CallVoid();
}

// Peers are answered while a level loads; their packets wait for the next frame.
void PollNetworkWhileLoading(int stage)
{
    ai::NetworkSystem* net = ai::NetworkSystem::Get();
    if (stage == 2 && net && net->IsHostOpen())
        net->PollHost();
}

void UiPainter(int stage)
{
    PollNetworkWhileLoading(stage);
    if (stage == 0)
        CallUiFunction("ShowLoadingScreen");
    else if (stage == 1)
        CallUiFunction("HideLoadingScreen");
    if (stage == 0) {
        g_lastPaint = g_clock();
        g_accumulated = 0.0;
    }
    const double before = g_lastPaint;
    if (!PaintDue())
        return;
    if (DeviceUsable()) {
        UiManager* ui = UiManager::Get();
        if (ui) {
            ui->BeginFrame();
            const float elapsed = float(g_clock() - before);
            ui->Update(elapsed, elapsed);
        }
        PaintNow([ui] {
            if (ui)
                ui->Draw();
        });
    }
    g_lastPaint = g_clock();
}

// "-m": an entity of the "StaticEntity" definition named "modelPreview" showing the
// model at the origin.
void SpawnModelPreview(const char* model)
{
    ai::EntityContainer* container = ai::EntityContainer::Get();
    ai::BaseEntity* e = container ? container->SpawnEntity("StaticEntity", "modelPreview") : nullptr;
    if (!e) {
        ZEL_LOG_ERROR("Can't create 'StaticEntity'");
        return;
    }
    // The preview's scene has no zones to see an item through: it is drawn always.
    e->UpdateRenderEntity(true);
    e->SetModelByName(model, nullptr);
    e->SetPositionRotation(Vec3(0.0f, 0.0f, 0.0f), Quaternion());
}

// "-a" or "-ph": an animation sequencer named "modelPreview" on the model at the origin,
// playing FAKE with its pick list open. "-anim" adds a sequence of that animation file
// to the model as "temp" (activity FAKE) first; "-ph" alone builds the model's bodies.
void SpawnSequencerPreview(const char* model, const char* anim, bool physics)
{
    ai::EntityContainer* container = ai::EntityContainer::Get();
    ai::BaseEntity* e = container ? container->SpawnEntity("AnimSequencer", "modelPreview") : nullptr;
    if (!e || !e->IsA(&ai::AnimSequencer::s_classDesc)) {
        if (e)
            e->Remove();
        ZEL_LOG_ERROR("Can't create 'AnimSequencer'");
        return;
    }
    auto* sequencer = static_cast<ai::AnimSequencer*>(e);
    sequencer->UpdateRenderEntity(true);
    sequencer->SetModelByName(model, nullptr);
    sequencer->SetPositionRotation(Vec3(0.0f, 0.0f, 0.0f), Quaternion());
    RenderModel* data = sequencer->GetModelData();
    if (anim && *anim && data) {
        // The name goes in quotes: one that holds a quote of its own is refused.
        if (std::strchr(anim, '"')) {
            ZEL_LOG_ERROR("-anim: the file name '%s' holds a quote", anim);
        } else {
            char line[300];
            const int n = std::snprintf(line, sizeof(line), "anim temp \"%s\" FAKE", anim);
            Lexan lex;
            if (n > 0 && u32(n) < sizeof(line) && lex.OpenBuffer(line, u32(n), "temp", LexanFlags::PathNames))
                data->LoadDescription(lex);
            lex.Close();
            sequencer->PushCommand(ai::ANIM_SEQUENCER_FAKE);
        }
    }
    if (physics)
        sequencer->CreatePhysics();
    if (!(anim && *anim))
        sequencer->PushCommand(ai::ANIM_SEQUENCER_FAKE);
    sequencer->ShowMenu();
}

} // namespace

bool IsMainMenuLevel(const char* level)
{
    FixedString<260> a(level ? level : "");
    FixedString<260> b(MAIN_MENU_LEVEL);
    a.NormalizePath();
    b.NormalizePath();
    return StrICmp(a.CStr(), b.CStr()) == 0;
}

void PublishSaveGameExists()
{
    ScriptServer* scripts = ScriptServer::Get();
    ScriptDict ui;
    if (!scripts || scripts->Globals().GetType("UI") != ScriptValueType::Table || !scripts->Globals().GetDict("UI", ui))
        return;
    FixedPath path;
    bool exists = false;
    if (GetUserFilePath("PublishSaveGameExists", ai::SAVE_TEST_FILE, path, ai::SAVE_FOLDER)) {
        // Only a regular file counts: a pipe planted there is never opened.
        exists = userfile::IsRegularFile(path.CStr());
    }
    ui.SetBool("saveGameExists", exists);
}

// The interface's queue of refusal texts, at most this long.
constexpr const char* LOAD_REFUSALS = "loadRefusals";
constexpr int LOAD_REFUSALS_KEPT = 16;

void PublishLoadRefusal(const char* text)
{
    ScriptServer* scripts = ScriptServer::Get();
    ScriptDict ui;
    if (!scripts || scripts->Globals().GetType("UI") != ScriptValueType::Table || !scripts->Globals().GetDict("UI", ui))
        return;
    ScriptDict queue;
    if (ui.GetType(LOAD_REFUSALS) != ScriptValueType::Table || !ui.GetDict(LOAD_REFUSALS, queue)) {
        if (!queue.NewTable(scripts->Globals().GetState()) || !ui.SetDict(LOAD_REFUSALS, queue))
            return;
    }
    // An interface that never takes them (no menu scripts) does not collect them for ever.
    if (queue.GetLength() < LOAD_REFUSALS_KEPT)
        queue.AppendString(text ? text : "");
}

namespace {

// The material system reports each texture map it loads (amount 2, a progress stage).
void ReportTextureLoaded(u32 amount)
{
    g_hook(int(amount));
}

} // namespace

void SetLoadingHook(LoadingHook hook)
{
    g_hook = hook ? hook : &EmptyHook;
    ai::GameLogic::SetLoadingTick(hook);
    rend::SetLoadingProgressCallback(hook ? &ReportTextureLoaded : nullptr);
}

LoadingHook GetLoadingHook()
{
    return g_hook;
}

void CallLoadingHook(int stage)
{
    g_hook(stage);
}

void SetLoadingClock(LoadingClockFn clock)
{
    g_clock = clock ? clock : &DefaultClock;
}

float GetLastLoadingBarEnd()
{
    return g_lastBarEnd;
}

void LoadingBarPainter(int stage)
{
    PollNetworkWhileLoading(stage);
    if (stage == 1) {
        KernelMessage loaded;
        loaded.id = MSG_LEVEL_LOADED;
        if (Kernel* kernel = Kernel::Get())
            kernel->SendMessage(loaded);
        return;
    }
    if (stage == 0) {
        g_lastPaint = g_clock();
        g_accumulated = 0.0;
        g_lastBarEnd = -1.0f;
        return;
    }
    if (!PaintDue())
        return;
    const float width = float(IntVar("r_width", 1024));
    const float height = float(IntVar("r_height", 768));
    double whole = 0.0;
    const float f = float(std::modf(g_accumulated * 0.1, &whole));
    g_lastBarEnd = width * f;
    if (DeviceUsable()) {
        PaintNow([&] {
            rend::HelperDraw::Rect2D(0.0f, height - LOADING_BAR_ROWS, g_lastBarEnd, height - 1.0f, LOADING_BAR_COLOUR,
                                     true, 1.0f);
        });
    }
    g_lastPaint = g_clock();
}

// ---------------------------------------------------------------------------------------

void Application::BeginLoadingScreen()
{
    m_subsystems->WaitForDrawJob();
    Timer::Update();
    CallLoadingHook(1);
    SetLoadingHook(IntVar("ed_showLoadingScreen", 1) != 0 ? &UiPainter : &LoadingBarPainter);
    CallLoadingHook(0);
}

void Application::EndLoadingScreen()
{
    SendSimple(MSG_LOADING_SCREEN_END);
    Timer::Update();
    CallLoadingHook(1);
    SetLoadingHook(nullptr);
}

void Application::ReleaseLevelScene()
{
    m_subsystems->WaitForDrawJob();
    BindParticlesToScene(nullptr); // effects give their items back while the scene lives
    Scene::Destroy();
    DecalsSystem::Destroy();
}

bool Application::LoadLevel(const char* level, bool host, bool multiplayer, bool fromSave)
{
    MemoryTagScope tag("LoadLevel");
    Profiler::BeginScope("Application::LoadLevel");
    struct ScopeEnd {
        ~ScopeEnd() { Profiler::EndScope(); }
    } scopeEnd;
    CallLoadingHook(2);
    m_loadLackedRules = false;
    ai::GameLogic* logic = ai::GameLogic::Get();
    if (logic && !logic->ResetLevel())
        return false;
    if (ParticlesStorage* particles = ParticlesStorage::Get())
        particles->ClearSpawnedEffects();
    if (SoundSystem* sound = SoundSystem::Get())
        sound->UnloadLevelSounds();
    ReleaseLevelScene();
    m_modelPreview = false;
    m_previewModel.Clear();
    m_physicsPreview = false;
    ForgetPreviewLights();

    ResetChase();
    SetCameraModeVar(CAMERA_MODE_FREE);
    SetFloatVar("cam_farPlane", 1500.0f);
    SetFloatVar("cam_nearPlane", 0.3f);
    SetVar("ed_showGrid", "0");

    // A quit signal ends the load between its steps: the game is about to end.
    const auto quitting = [level] {
        if (!IsQuitRequested())
            return false;
        ZEL_LOG_INFO("Application::LoadLevel: quitting, the load of '%s' stops", level);
        return true;
    };
    if (quitting())
        return false;
    Scene* scene = Scene::Create();
    if (!scene || !scene->Load(level)) {
        if (!quitting())
            ZEL_LOG_ERROR("Failed to load and initialize scene!!!!!");
        Scene::Destroy();
        return false;
    }
    if (quitting())
        return false;
    RecreateDecalsSystem();
    BindParticlesToScene(scene);
    scene->LoadGrass();
    Profiler::BeginScope("ReadCameras");
    if (!LoadCameraSet(scene->GetLevelFolder()))
        ZEL_LOG_WARNING("Failed to load cameras for level '%s'", level);
    Profiler::EndScope();
    if (quitting())
        return false;

    SoundSystem* sound = SoundSystem::Get();
    if (sound)
        sound->SetLoadingLevel(true);
    Profiler::BeginScope("LoadMap");
    // The start request carries {host, multiplayer}; the map load takes the roles. A level
    // whose map does not load is not played half-built: the load fails, and its caller
    // goes back to what it can run (the main menu, or the level the player left).
    const bool mapLoaded =
        !logic || logic->LoadMap(scene->GetLevelFolder(), multiplayer && host, multiplayer && !host, false, fromSave);
    // A hosted level without multiplayer rules is no fault of the game: the player asked
    // for a level that cannot be hosted, and is told so on the way back to the menu.
    m_loadLackedRules = !mapLoaded && logic && logic->IsServer() && !ai::MultiplayerGame::MissionHasRules();
    if (!mapLoaded && !m_loadLackedRules)
        ZEL_LOG_ERROR("************** FATAL ERROR !!! - Failed to load map '%s' **************", level);
    Profiler::EndScope();
    if (sound)
        sound->SetLoadingLevel(false);
    if (quitting() || !mapLoaded)
        return false;

    const Aabb bounds = scene->GetBounds();
    ed_levelX0.SetFloat(bounds.min.x);
    ed_levelZ0.SetFloat(bounds.min.z);
    ed_levelSX.SetFloat(bounds.max.x - bounds.min.x);
    ed_levelSZ.SetFloat(bounds.max.z - bounds.min.z);

    if (m_firstLevel) {
        FixedString<260> title(level);
        title.NormalizePath();
        const FixedString<260> name = title.GetFileTitle();
        if (std::strcmp(name.CStr(), "mainmenu") != 0 && std::strcmp(name.CStr(), "garage") != 0) {
            UiManager* ui = UiManager::Get();
            if (ui && ui->LoadResourcesByGroup("FIRST_LEVEL"))
                m_firstLevel = false;
        }
    }
    return true;
}

bool Application::StartGame(const char* level, bool host, bool multiplayer)
{
    m_loadState = 0;
    SendSimple(MSG_LEVEL_LOADING);
    if (UiManager* ui = UiManager::Get())
        if (UiEventManager* events = ui->GetEvents())
            events->Reset();
    BeginLoadingScreen();
    bool ok = LoadLevel(level, host, multiplayer, false);
    if (IsQuitRequested()) {
        EndLoadingScreen();
        return false;
    }
    const bool scene = m_subsystems->InitPhysicsScene();
    const bool physics = scene && m_subsystems->CreateAllPhysics();
    if (scene && physics) {
        m_subsystems->SettleFrozen();
    } else {
        ZEL_LOG_ERROR("Failed to initialize physics !");
        ok = false;
    }
    PostEffectsManager::Reset();
    ai::NetworkSystem* net = ai::NetworkSystem::Get();
    if (ok) {
        m_loadState = 1;
        ai::GameLogic* logic = ai::GameLogic::Get();
        if (logic && (host || multiplayer))
            logic->PrecacheMultiplayerWares();
        if (logic && host && logic->IsServer() && net && !net->IsDedicated()) {
            CVar* nickname = CVar::Find("net_nickname");
            if (nickname && !nickname->GetText()[0]) {
                nickname->SetText(GetSystemPaths().userName.CStr());
                ZEL_LOG_WARNING("net_nickname is empty set nickname to '%s'", nickname->GetText());
            }
            logic->ServerAddPlayer(0, false, nickname ? nickname->GetText() : "");
        }
    }
    EndLoadingScreen();
    if (!ok && net && net->IsHostOpen())
        net->Close(ai::NET_REASON_MAP);
    return ok;
}

// Reloads the running level in place: the scene and the cameras stay (so the camera
// mode, the camera set and the level extent too), the game logic loads the map again.
// Always completes; failures show in the last log line and a load state left at 0.
void Application::ReloadLevel()
{
    ai::GameLogic* logic = ai::GameLogic::Get();
    if (logic && logic->IsMultiplayer()) {
        ZEL_LOG_WARNING("Map reloading is not allowed in MP!");
        return;
    }
    m_loadState = 0;
    if (ScriptServer* scripts = ScriptServer::Get())
        scripts->RunString("UI:HideHud()", "hide_hud");
    SendSimple(MSG_LEVEL_LOADING);
    if (m_slideshow.IsRunning())
        m_slideshow.Finish();
    BeginLoadingScreen();
    MemoryTagScope tag("LoadLevel");
    Profiler::BeginScope("RestartGame");
    CallLoadingHook(2);

    bool problems = false;
    if (logic)
        logic->ResetLevel(); // a failed reset shows in the map load below
    if (ParticlesStorage* particles = ParticlesStorage::Get())
        particles->ClearSpawnedEffects();
    Scene* scene = Scene::Get();
    if (m_modelPreview) {
        OnSlideshowEnded(0, false); // builds the preview scene again
    } else if (!scene) {
        // Nothing was loaded: there is no level to reload.
        ZEL_LOG_ERROR("Failed to reload map");
        problems = true;
    } else {
        if (!RecreateDecalsSystem())
            problems = true;
        scene->ResetForReload();
        SoundSystem* sound = SoundSystem::Get();
        if (sound)
            sound->SetLoadingLevel(true);
        // A mission script that failed leaves the level without its players and goals:
        // the reload did not succeed, though the map loader only warns about it.
        if (logic && (!logic->LoadMap(scene->GetLevelFolder(), false, false, true, false) ||
                      !logic->GetMissionTable().IsValid())) {
            ZEL_LOG_ERROR("Failed to reload map");
            problems = true;
        }
        if (sound)
            sound->SetLoadingLevel(false);
        const bool physicsScene = m_subsystems->InitPhysicsScene();
        if (physicsScene && m_subsystems->CreateAllPhysics()) {
            m_subsystems->SettleFrozen();
        } else {
            ZEL_LOG_ERROR("Failed to init physics!");
            problems = true;
        }
    }
    PostEffectsManager::Reset();
    if (!problems)
        m_loadState = 1;
    EndLoadingScreen();
    if (problems)
        ZEL_LOG_ERROR("Reloaded map with some problems");
    else
        ZEL_LOG_INFO("Reloaded map ok");
    Profiler::EndScope();
}

void Application::ReturnToMainMenu(const char* failedLevel)
{
    if (IsQuitRequested() || IsMainMenuLevel(failedLevel))
        return;
    const FixedString<260> failed(failedLevel ? failedLevel : "");
    const bool lackedRules = m_loadLackedRules;
    if (lackedRules)
        ZEL_LOG_WARNING("The level '%s' has no multiplayer rules (no table Mission.MP) and cannot be hosted: the "
                        "hosted game has ended, back to the main menu",
                        failed.CStr());
    else
        ZEL_LOG_ERROR("The level '%s' could not be started: back to the main menu", failed.CStr());
    ed_levelName.SetText(MAIN_MENU_LEVEL);
    StartGame(MAIN_MENU_LEVEL, false, false);
    // The box says why when the reason is the player's to mend.
    ScriptDict ui;
    if (ScriptServer* scripts = ScriptServer::Get();
        scripts && scripts->Globals().GetType("UI") == ScriptValueType::Table && scripts->Globals().GetDict("UI", ui))
        ui.SetString("startFailedWhy", lackedRules ? "It has no multiplayer rules: the hosted game has ended." : "");
    CallUiFunctionWithText("ShowStartFailed", "startFailedLevel", failed.CStr());
}

namespace {

// What the player is told of a save that is not loaded: one short line that the HUD's
// line of text holds at any window size.
constexpr const char* LOAD_REFUSED_NONE = "No saved game to load.";
constexpr const char* LOAD_REFUSED_DAMAGED = "The saved game is damaged.";
constexpr const char* LOAD_REFUSED_VERSION = "The save is of another version.";
constexpr const char* LOAD_REFUSED_MULTIPLAYER = "No loading in multiplayer.";
constexpr const char* LOAD_REFUSED_OTHER = "The save could not be loaded.";

// Why the save at the path cannot be loaded at all (null when it may be tried): a player's
// act, such as F9 with no save, is told, not logged as a fault.
const char* RefuseSaveAtOnce(const char* path)
{
    if (const ai::GameLogic* logic = ai::GameLogic::Get(); logic && logic->IsMultiplayer()) {
        ZEL_LOG_INFO("Application::LoadGame: saved games are not loaded in a multiplayer game");
        return LOAD_REFUSED_MULTIPLAYER;
    }
    // Only a regular file opens: a pipe or a link planted at the name is refused (and
    // logged) by the open itself.
    FileHandle in = FileServer::Get()->Open(path, FILE_OPEN_READ, FILE_ACCESS_TRUSTED);
    if (!in.IsOpen()) {
        if (userfile::IsRegularFile(path)) {
            ZEL_LOG_WARNING("Application::LoadGame: '%s' does not open", path);
            return LOAD_REFUSED_OTHER;
        }
        ZEL_LOG_INFO("Application::LoadGame: there is no saved game at '%s'", path);
        return LOAD_REFUSED_NONE;
    }
    u32 version = 0;
    switch (ai::SaveGame::CheckHeaderFrom(in, &version)) {
    case ai::SaveGame::Header::Good: return nullptr;
    case ai::SaveGame::Header::NotASave:
        ZEL_LOG_WARNING("Application::LoadGame: '%s' is not a saved game (bad save header)", path);
        return LOAD_REFUSED_DAMAGED;
    case ai::SaveGame::Header::OtherVersion:
        ZEL_LOG_WARNING("Application::LoadGame: '%s' is saved by another version (%u, this one reads %u)", path,
                        version, ai::SAVE_VERSION);
        return LOAD_REFUSED_VERSION;
    }
    return LOAD_REFUSED_OTHER;
}

} // namespace

bool Application::LoadGame(const char* savePath)
{
    m_loadState = 0;
    m_loadRefusal.Clear();
    m_loadKeptLevel = false;
    FixedPath path;
    if (!GetUserFilePath("Application::LoadGame", savePath, path)) {
        SendSimple(MSG_LEVEL_LOADING);
        Log::ConsolePrintf("^1Failed to load game from '%s'", savePath ? savePath : "");
        return false;
    }
    // Refused before the loading starts: the running level, its menus and effects stay.
    if (const char* why = RefuseSaveAtOnce(path.CStr())) {
        m_loadRefusal.Assign(why);
        m_loadKeptLevel = true;
        Log::ConsolePrintf("^1Failed to load game from '%s'", path.CStr());
        return false;
    }
    SendSimple(MSG_LEVEL_LOADING);
    if (UiManager* ui = UiManager::Get())
        if (UiEventManager* events = ui->GetEvents())
            events->Reset();
    BeginLoadingScreen();
    bool ok = false;
    // Until the save's level replaces it, the running level is there as it was.
    m_loadKeptLevel = true;
    FixedString<260> level;
    ai::GameLogic* logic = ai::GameLogic::Get();
    if (logic && ai::GameLogic::ReadSaveLevelPath(path.CStr(), level, FILE_ACCESS_TRUSTED)) {
        // The level's name comes from the file: only a level among the game's data.
        if (!ai::GameLogic::IsSavedLevel(level.CStr())) {
            ZEL_LOG_ERROR("Application::LoadGame: '%s' names no level of the game ('%s')", path.CStr(), level.CStr());
        } else if (!ai::GameLogic::CheckSaveHeaders(path.CStr(), FILE_ACCESS_TRUSTED)) {
            // Refused before the running level is given up: it plays on.
        } else {
            // What only the entity records show is found while they are read: the running
            // level is kept in memory first, and a refused save builds it again.
            FixedString<260> running(logic->GetLevelFolder());
            while (running.Length() > 0 && (running[running.Length() - 1] == '\\' || running[running.Length() - 1] == '/'))
                running.AssignN(running.CStr(), running.Length() - 1);
            std::vector<u8> kept;
            const bool keep = !running.IsEmpty() && !IsMainMenuLevel(running.CStr()) && logic->KeepRunningWorld(kept);
            m_loadKeptLevel = false;
            if (LoadLevel(level.CStr(), false, false, true))
                ok = logic->LoadGame(path.CStr(), FILE_ACCESS_TRUSTED);
            if (!ok && keep && !IsQuitRequested()) {
                if (LoadLevel(running.CStr(), false, false, true) && logic->RestoreRunningWorld(kept)) {
                    ed_levelName.SetText(running.CStr());
                    ResumeViewAfterLoad();
                    m_loadKeptLevel = true;
                    ZEL_LOG_INFO("Application::LoadGame: '%s' is refused; the running level plays on", path.CStr());
                } else {
                    ZEL_LOG_ERROR("Application::LoadGame: the running level '%s' could not be built again",
                                  running.CStr());
                }
            }
            PostEffectsManager::Reset();
        }
    }
    // The bar painter sends message 50013 as the loading screen ends: by then the load
    // state says a save was loaded, so the view goes back to the player at once, and the
    // running level is the save's, which the interface that starts on it goes by.
    if (ok) {
        m_loadState = 2;
        ed_levelName.SetText(level.CStr());
    }
    EndLoadingScreen();
    if (ok) {
        Log::ConsolePrintf("Game loaded from '%s' ok", path.CStr());
    } else {
        m_loadRefusal.Assign(LOAD_REFUSED_OTHER);
        Log::ConsolePrintf("^1Failed to load game from '%s'", path.CStr());
    }
    if (ok)
        m_loadKeptLevel = false;
    return ok;
}

bool AppSubsystems::LoadSaveGame(const char* path)
{
    Application* app = GetApplication();
    if (!app) {
        Log::ConsolePrintf("^1Failed to load game from '%s'", path ? path : "");
        return false;
    }
    return app->LoadGame(path);
}

void AppSubsystems::ReloadLevel()
{
    if (Application* app = GetApplication())
        app->ReloadLevel();
}

void Application::StartFirstLevel()
{
    MemoryTagScope tag("Application");
    AppHost* host = m_host;
    const auto value = [host](const char* names, bool stripExtension) {
        FixedString<260> out;
        if (!host)
            return out;
        const int i = host->FindArg(names);
        if (i < 0 || i + 1 >= host->GetArgCount())
            return out;
        out.Assign(host->GetArg(i + 1));
        if (stripExtension)
            out.SetExtension(nullptr);
        return out;
    };
    const FixedString<260> model = value("-m;--model", true);
    const FixedString<260> anim = value("-a", true);
    FixedString<260> level = value("-s;--scene", true);
    const FixedString<260> particle = value("-p;--partcl", false);
    const FixedString<260> tree = value("-t;--tree", true);
    const FixedString<260> physics = value("-ph;--physics", true);
    const bool preview = model.Length() > 0 || anim.Length() > 0 || level.Length() > 0 || particle.Length() > 0 ||
                         tree.Length() > 0 || physics.Length() > 0;
    const bool noMenu = host && host->FindArg("-noMenu") >= 0;
    if (!preview && !noMenu)
        level.Assign(MAIN_MENU_LEVEL);
    if (level.Length() > 0) {
        ed_levelName.SetText(level.CStr());
        if (!StartGame(level.CStr(), false, false))
            ReturnToMainMenu(level.CStr());
        return;
    }
    // An asset preview: an empty scene with the grid and the orbiting editor camera. "-t"
    // names a tree that nothing is built from.
    ReleaseLevelScene();
    ForgetPreviewLights();
    BindParticlesToScene(Scene::Create());
    RecreateDecalsSystem();
    m_modelPreview = true;
    SetVar("ed_showGrid", "1");
    SetCameraModeVar(CAMERA_MODE_ORBIT);
    SetFloatVar("cam_farPlane", 100.0f);
    SetFloatVar("cam_nearPlane", 0.01f);
    // "-p": the effect plays at the origin until "particles_stop", "_start", "_restart".
    if (particle.Length() > 0)
        ai::SpawnParticlePreview(particle.CStr());
    // "-m": the model stands at the origin.
    if (model.Length() > 0)
        SpawnModelPreview(model.CStr());
    if (ai::GameLogic* logic = ai::GameLogic::Get()) {
        if (!logic->ResetPhysics())
            ZEL_LOG_ERROR("Physics not initialize successfully!");
    }
    m_previewModel.Assign(anim.Length() > 0 ? anim.CStr() : physics.CStr());
    m_physicsPreview = physics.Length() > 0 && anim.Length() == 0;
    // "-a" or "-ph": the animation sequencer on the model.
    if (m_previewModel.Length() > 0)
        SpawnSequencerPreview(m_previewModel.CStr(), value("-anim", false).CStr(), m_physicsPreview);
    m_subsystems->StartLevel();
}

// ---------------------------------------------------------------------------------------

bool AppSubsystems::StartGame(bool host, bool multiplayer)
{
    Application* app = GetApplication();
    if (!app)
        return false;
    const FixedString<260> level(ed_levelName.GetText());
    if (app->StartGame(level.CStr(), host, multiplayer))
        return true;
    app->ReturnToMainMenu(level.CStr());
    return false;
}

bool AppSubsystems::InitPhysicsScene()
{
    ai::GameLogic* logic = ai::GameLogic::Get();
    return logic && logic->InitPhysicsScene();
}

bool AppSubsystems::CreateAllPhysics()
{
    ai::EntityContainer* container = ai::EntityContainer::Get();
    return container && container->CreateAllPhysics();
}

void AppSubsystems::SettleFrozen()
{
    PhysicsWorld::SettleFrozen();
    if (ai::GameLogic::Get())
        ai::GameLogic::Seams().UpdateAllRenderBounds();
}

} // namespace zel
