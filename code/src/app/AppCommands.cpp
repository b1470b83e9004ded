// The application's console commands: registration of every command in one order, and
// the commands that act on the application itself (video mode, quitting, the crash test,
// the HUD, the file access log, the window, the cursor, the head tracker's reference
// position and the credits).
//
// A command whose subsystem is not built yet is registered all the same, so that key
// bindings and scripts find it; after its argument checks it prints
// "^1<name>: needs <subsystem>, which is not built yet".
#include "app/Application.h"

#include <csignal>

#include "AppCommandsInternal.h"
#include "app/SoundConsoleCommands.h"
#include "game/entities/FeedbackManager.h"
#include "kernel/CVar.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/FileServer.h"
#include "kernel/Kernel.h"
#include "kernel/Log.h"
#include "kernel/Str.h"
#include "platform/headtrack/HeadTracker.h"
#include "platform/window/MainWindow.h"
#include "rendersystem/Device.h"
#include "ui/UiManager.h"

namespace zel {

// One table ties each command name to its handler and optional completer, and
// Application::RegisterConsoleCommands walks it to fill the console system. Sound commands carry
// no handler in the table; theirs is looked up by name during registration. Handlers get the typed
// words with the command's own name as argument 0, which lets one function serve several names.
// Those defined here check their arguments first and then act on the application, window, UI or
// kernel, mostly doing nothing when that object does not exist.
extern CVar ed_showHud;

namespace appcmd {

namespace {

constexpr const char* GAME_LOGIC = "the game logic";

MainWindow* Window()
{
    Application* app = GetApplication();
    return app ? app->GetMainWindow() : nullptr;
}

// Argc counts the command name too, so 4 means that the optional third argument was given. Without
// it the current r_fullscreen value is kept, and "resolution 1280 720" changes the size only.
void Resolution(const ConCmdArgs& args)
{
    if (!CheckArgs(args, 2, 3, "Usage: /resolution <screenWidth> <screenHeight> [<fullscreen>]"))
        return;
    const int width = StrToInt(args.Argv(1));
    const int height = StrToInt(args.Argv(2));
    const CVar* current = CVar::Find("r_fullscreen");
    const bool fullscreen = args.Argc() == 4 ? StrToInt(args.Argv(3)) != 0 : current && current->GetInt() != 0;
    Application* app = GetApplication();
    // Below a pixel the aspect ratio would divide by zero: refused like a failed switch.
    if (!app || width < 1 || height < 1 || !app->ApplyVideoMode(width, height, fullscreen))
        Log::ConsolePrintf("^1Can't switch resolution");
}

// Offers each display mode twice, windowed and fullscreen: a 1024 by 768 mode gives "resolution
// 1024 768 0" and "resolution 1024 768 1". The loop is bounded by both the returned count and the
// list's own, so it stops at the smaller one.
void CompleteResolution(const ConCmdArgs& args, ConsoleAutoComplete& complete)
{
    // Static, so the list is kept off the stack and its storage is reused by each completion.
    static rend::DisplayModeList modes;
    const int count = rend::GetDisplayModes(modes, 800);
    for (int i = 0; i < count && static_cast<u32>(i) < modes.count; ++i) {
        complete.Add("%s %u %u 0", args.Argv(0), modes.entries[i].width, modes.entries[i].height);
        complete.Add("%s %u %u 1", args.Argv(0), modes.entries[i].width, modes.entries[i].height);
    }
}

void ScriptDebuggerToggle(const ConCmdArgs& args)
{
    Application* app = GetApplication();
    AppHost* host = app ? app->GetHost() : nullptr;
    // FindArg gives a negative index when the argument is absent; a missing application or host is
    // treated the same way.
    if (!host || host->FindArg("-dev") < 0) {
        Log::ConsolePrintf("%s: start the game with -dev", args.Argv(0));
        return;
    }
    if (MainWindow* window = Window())
        window->ToggleScriptDebugger();
}

void Quit(const ConCmdArgs&)
{
    // Only posts a message, so the command returns normally and the shutdown is left to whoever
    // handles MSG_QUIT.
    Post(MSG_QUIT);
}

void TestCrash(const ConCmdArgs& args)
{
    // A developer's test of the crash reporter; a configuration line or a peer must not
    // be able to end a player's game.
    Application* app = GetApplication();
    AppHost* host = app ? app->GetHost() : nullptr;
    if (!host || host->FindArg("-dev") < 0) {
        Log::ConsolePrintf("^1%s: only with -dev", args.Argv(0));
        return;
    }
    // Raises the signal directly, which reaches the installed SIGSEGV handler without depending on
    // what a bad memory access would do.
    std::raise(SIGSEGV);
}

// The variable holds the state and the window follows it. Without a UI manager the function
// returns before the flip, so the two don't drift apart.
void ToggleHud(const ConCmdArgs&)
{
    UiManager* ui = UiManager::Get();
    if (!ui)
        return;
    ed_showHud.SetInt(ed_showHud.GetInt() == 0 ? 1 : 0);
    if (ed_showHud.GetInt() != 0)
        ui->ShowWindow(UI_HANDLE_HUD);
    else
        ui->HideWindow(UI_HANDLE_HUD);
}

void FileDebug(const ConCmdArgs& args)
{
    if (!CheckArgs(args, 1, 1, "Usage: /fileDebug <bEnable>\n"))
        return;
    FileServer::SetFileLogEnabled(StrToBool(args.Argv(1)));
}

void SetWindowPos(const ConCmdArgs& args)
{
    if (!CheckArgs(args, 2, 2, "Usage: /ed_setWindowPos <x> <y>\n"))
        return;
    if (MainWindow* window = Window())
        window->SetPosition(StrToInt(args.Argv(1)), StrToInt(args.Argv(2)));
}

// Sets the window's cursor and the UI's cursor together; either one may be missing without
// stopping the other.
void Cursor(bool show)
{
    if (MainWindow* window = Window())
        window->SetCursorVisible(show);
    if (UiManager* ui = UiManager::Get())
        ui->EnableCursor(show);
}

void ShowCursor(const ConCmdArgs&)
{
    Cursor(true);
}

void HideCursor(const ConCmdArgs&)
{
    Cursor(false);
}

// Takes at least three arguments and ignores extra ones up to the console's limit.
void XInputVibration(const ConCmdArgs& args)
{
    if (!CheckArgs(args, 3, CONCMD_MAX_ARGS, "usage: /xinput_vibration <time> <left motor speed> <right motor speed>"))
        return;
    const int left = StrToInt(args.Argv(2));
    const int right = StrToInt(args.Argv(3));
    // Checked while still int, because the casts to u16 below would wrap: 65536 would turn into 0
    // and -1 into 65535.
    if (left < 0 || left > 65535 || right < 0 || right > 65535) {
        Log::ConsolePrintf("XInput device motor speed range = [0, 65535]");
        return;
    }
    ai::FeedbackManager* rumble = ai::FeedbackManager::Get();
    // Two zero speeds are accepted but push nothing, so this command does not serve to stop a
    // running vibration.
    if (rumble && (left != 0 || right != 0))
        rumble->Push(StrToFloat(args.Argv(1)), static_cast<u16>(left), static_cast<u16>(right));
}

// Depth used for the reset, and as the fallback when no head position can be read.
constexpr float HEAD_IDEAL_DEPTH = 0.4f;

// Stores the present head position as the reference. If the tracker is present but the read fails,
// the reference becomes the default position rather than keeping its former value.
void RucapSaveIdealPos(const ConCmdArgs&)
{
    if (!HeadTracker::IsPresent())
        return;
    Vec3 head;
    if (!HeadTracker::ReadHeadPos(head))
        head = Vec3(0.0f, 0.0f, HEAD_IDEAL_DEPTH);
    HeadTracker::SetIdealHeadPos(head);
}

void RucapResetIdealPos(const ConCmdArgs&)
{
    if (HeadTracker::IsPresent())
        HeadTracker::SetIdealHeadPos(Vec3(0.0f, 0.0f, HEAD_IDEAL_DEPTH));
}

void DisplayCredits(const ConCmdArgs&)
{
    // Both credits commands differ only in the slide script and in the slideshow kind passed along
    // with it.
    if (Application* app = GetApplication())
        app->StartSlideshow("gamedata/CreditsSlides.lua", SLIDESHOW_CREDITS, true);
}

void DisplayFinalCredits(const ConCmdArgs&)
{
    if (Application* app = GetApplication())
        app->StartSlideshow("gamedata/FinalCreditsSlides.lua", SLIDESHOW_FINAL_CREDITS, true);
}

// The sound commands' completers, through the console's completion object.
void AddLine(const char* line, void* user)
{
    // user must be the ConsoleAutoComplete that the completers below pass in. The line goes
    // through "%s" because Add takes a format, and a percent sign in a sound name would otherwise
    // be read as one.
    static_cast<ConsoleAutoComplete*>(user)->Add("%s", line);
}

// This and the two completers after it adapt a callback interface: the sound code reports each
// match to AddLine, with the completion object travelling as the untyped user pointer.
void CompleteSoundScripts(const ConCmdArgs& args, ConsoleAutoComplete& complete)
{
    CompleteSoundScriptNames(args, &AddLine, &complete);
}

void CompleteSoundscapes(const ConCmdArgs& args, ConsoleAutoComplete& complete)
{
    CompleteSoundscapeNames(args, &AddLine, &complete);
}

void CompletePlaylists(const ConCmdArgs& args, ConsoleAutoComplete& complete)
{
    CompletePlaylistNames(args, &AddLine, &complete);
}

// One command of the table: its handler, or, for a subsystem not built yet, the phrase
// naming that subsystem (the handler then prints the not-built line).
struct Entry {
    // Text the player types and key bindings use, so a changed spelling breaks bindings that use
    // the present one.
    const char* name;
    // Null for the sound commands until registration looks it up by name.
    ConCmdHandler handler;
    // Null when the command offers no completion.
    ConCmdCompleter completer;
    // Null for entries that have a handler of their own.
    const char* missing;
};

// Declared ahead of the table because the MISSING macro takes its address, while its body has to
// walk the finished table.
void NotBuilt(const ConCmdArgs& args);

#define CMD(name, handler) {name, handler, nullptr, nullptr}
#define CMDC(name, handler, completer) {name, handler, completer, nullptr}
#define MISSING(name, subsystem) {name, &NotBuilt, nullptr, subsystem}
// Leaves the handler null on purpose: that is the sign for RegisterConsoleCommands to ask
// GetSoundCommandHandler.
#define SOUND(name) {name, nullptr, nullptr, nullptr}
#define SOUNDC(name, completer) {name, nullptr, completer, nullptr}

// The order here is the order of registration and of the indices given to GetCommandTableName.
// Names starting with + and - form press and release pairs that share one handler, so a new held
// key needs both entries. The pair can be told apart by argument 0.
const Entry COMMANDS[] = {
    CMDC("resolution", &Resolution, &CompleteResolution),
    CMD("quit", &Quit),
    CMD("testCrash", &TestCrash),
    CMD("+cam_moveForward", &CameraMove),
    CMD("-cam_moveForward", &CameraMove),
    CMD("+cam_moveForwardFast", &CameraMove),
    CMD("-cam_moveForwardFast", &CameraMove),
    CMD("+cam_moveBackward", &CameraMove),
    CMD("-cam_moveBackward", &CameraMove),
    CMD("+cam_moveBackwardFast", &CameraMove),
    CMD("-cam_moveBackwardFast", &CameraMove),
    CMD("+cam_strafeRight", &CameraMove),
    CMD("-cam_strafeRight", &CameraMove),
    CMD("+cam_strafeRightFast", &CameraMove),
    CMD("-cam_strafeRightFast", &CameraMove),
    CMD("+cam_strafeLeft", &CameraMove),
    CMD("-cam_strafeLeft", &CameraMove),
    CMD("+cam_strafeLeftFast", &CameraMove),
    CMD("-cam_strafeLeftFast", &CameraMove),
    CMD("cam_startRecording", &CamStartRecording),
    CMD("cam_stopRecording", &CamStopRecording),
    CMD("particles_stop", &ParticlesCommand),
    CMD("particles_start", &ParticlesCommand),
    CMD("particles_restart", &ParticlesCommand),
    CMDC("anim_play", &AnimPlay, &CompleteActivities),
    CMDC("g_screenshot", &Screenshot, &CompleteScreenshot),
    CMDC("g_cubeScreenshot", &CubeScreenshot, &CompleteScreenshot),
    CMD("r_reloadPostEffects", &ReloadPostEffects),
    CMDC("veh_drop", &VehDrop, &CompleteVehicleDefs),
    CMD("+veh_throttleFwd", &DrivingControl),
    CMD("-veh_throttleFwd", &DrivingControl),
    CMD("+veh_throttleBack", &DrivingControl),
    CMD("-veh_throttleBack", &DrivingControl),
    CMD("+veh_steerLeft", &DrivingControl),
    CMD("-veh_steerLeft", &DrivingControl),
    CMD("+veh_steerRight", &DrivingControl),
    CMD("-veh_steerRight", &DrivingControl),
    CMD("veh_toggleLigth", &VehToggleLight),
    CMD("+veh_handBrake", &DrivingControl),
    CMD("-veh_handBrake", &DrivingControl),
    CMD("+veh_attack", &VehAttack),
    CMD("-veh_attack", &VehAttack),
    CMD("+veh_boost", &VehBoost),
    CMD("-veh_boost", &VehBoost),
    CMD("veh_changeFightMode", &VehChangeFightMode),
    CMD("+veh_primary_fire", &VehPrimaryFire),
    CMD("-veh_primary_fire", &VehPrimaryFire),
    CMD("+veh_secondary_fire", &VehSecondaryFire),
    CMD("-veh_secondary_fire", &VehSecondaryFire),
    CMD("+char_move_fwd", &CharacterControl),
    CMD("-char_move_fwd", &CharacterControl),
    CMD("+char_move_back", &CharacterControl),
    CMD("-char_move_back", &CharacterControl),
    CMD("+char_move_left", &CharacterControl),
    CMD("-char_move_left", &CharacterControl),
    CMD("+char_move_right", &CharacterControl),
    CMD("-char_move_right", &CharacterControl),
    CMD("+char_attack", &CharacterControl),
    CMD("-char_attack", &CharacterControl),
    CMD("char_reload", &CharacterControl),
    CMD("+char_block", &CharacterControl),
    CMD("-char_block", &CharacterControl),
    CMD("+char_harvest", &CharacterControl),
    CMD("-char_harvest", &CharacterControl),
    CMD("char_toggleMonsterMode", &CharacterControl),
    CMD("char_addMonsterEnergy", &CharacterControl),
    CMD("char_weapon", &CharacterControl),
    CMD("char_prevWeapon", &CharacterControl),
    CMD("char_drop_weapon", &CharacterControl),
    CMD("+char_aim", &CharacterControl),
    CMD("-char_aim", &CharacterControl),
    CMD("char_mutant", &CharacterControl),
    CMD("char_alienView", &CharacterControl),
    CMD("+char_fireTurret", &CharacterControl),
    CMD("-char_fireTurret", &CharacterControl),
    CMD("char_leaveTurret", &CharacterControl),
    CMD("+use", &CharacterControl),
    CMD("-use", &CharacterControl),
    CMD("physics_blast", &PhysicsBlast),
    CMD("physics_cube", &PhysicsCube),
    CMD("physics_character", &PhysicsCharacter),
    CMD("char_jump", &CharacterControl),
    CMD("map_reload", &MapReload),
    CMDC("map", &Map, &CompleteLevels),
    CMD("toggleHud", &ToggleHud),
    CMD("fileDebug", &FileDebug),
    CMD("ed_camSave", &EdCamSave),
    CMD("ed_camRestore", &EdCamRestore),
    CMD("ed_setWindowPos", &SetWindowPos),
    CMDC("cam_set", &CamSet, &CompleteCameraNames),
    CMD("cam_setId", &CamSetId),
    CMD("cam_setNetId", &CamSetNetId),
    CMD("cam_target", &CamTarget),
    CMD("cam_targetId", &CamTargetId),
    CMD("cam_relative", &CamRelative),
    CMDC("cam_animPlay", &CamAnimPlay, &CompleteCameraNames),
    CMDC("cam_animStop", &CamAnimStop, &CompleteCameraNames),
    CMD("add_decal", &AddDecal),
    CMD("add_warp", &AddWarp),
    CMDC("setPin", &SetPin, &CompletePins),
    CMD("selector_models", &SelectorModels),
    SOUNDC("s_play", &CompleteSoundScripts),
    SOUND("s_stopGroup"),
    SOUND("s_setGroupVolume"),
    SOUND("s_pauseGroup"),
    SOUNDC("s_playSoundscape", &CompleteSoundscapes),
    SOUND("s_stopSoundscape"),
    SOUNDC("s_musicPlay", &CompletePlaylists),
    SOUND("s_musicNext"),
    SOUND("s_musicStop"),
    SOUND("s_musicPause"),
    CMD("xinput_vibration", &XInputVibration),
    CMD("shakeView", &ShakeView),
    CMD("screenFlash", &ScreenFlash),
    CMD("screenFade", &ScreenFade),
    CMD("+testRangeFire", &CharacterControl),
    CMD("-testRangeFire", &CharacterControl),
    CMD("scriptDebugger", &ScriptDebuggerToggle),
    CMD("char_addHealth", &CharacterControl),
    CMD("testTraceLines", &TestTraceLines),
    CMD("testEntityVisible", &TestEntityVisible),
    CMD("testOverlap", &TestOverlap),
    CMDC("cinematics_play", &CinematicsPlay, &CompleteCinematics),
    CMD("cinematics_stop", &CinematicsStop),
    CMD("cinematics_reload", &CinematicsReload),
    CMD("showCursor", &ShowCursor),
    CMD("hideCursor", &HideCursor),
    SOUND("s_testEaxPreset"),
    CMD("sv_start", &SvStart),
    CMD("sv_stop", &SvStop),
    CMD("sv_kick", &SvKick),
    CMD("sv_addBot", &SvAddBot),
    CMD("cl_findLanGames", &ClFindLanGames),
    CMD("cl_connect", &ClConnect),
    CMD("cl_disconnect", &ClDisconnect),
    CMD("cl_say", &ClSay),
    CMD("cl_weapon", &ClWeapon),
    CMD("net_dumpByteFreq", &NetDumpByteFreq),
    CMD("net_dumpSnapshots", &NetDumpSnapshots),
    CMD("wg_createNode", &WorldGraphCreateNode),
    CMD("wg_deleteNode", &WorldGraphDeleteNode),
    CMD("wg_rebuild", &WorldGraphRebuild),
    CMD("wg_destroy", &WorldGraphDestroy),
    CMD("wg_testRoute", &WorldGraphTestRoute),
    CMD("wg_save", &WorldGraphSave),
    CMD("wg_load", &WorldGraphLoad),
    CMD("npc_go", &NpcGo),
    CMD("npc_angry", &NpcAngry),
    CMD("+turret_fire", &TurretFire),
    CMD("-turret_fire", &TurretFire),
    CMD("turret_turnLeft", &TurretTurn),
    CMD("turret_turnRight", &TurretTurn),
    CMD("turret_resetForward", &TurretTurn),
    CMD("turret_resetBackward", &TurretTurn),
    CMD("+turret_up", &TurretKeyCommand),
    CMD("-turret_up", &TurretKeyCommand),
    CMD("+turret_down", &TurretKeyCommand),
    CMD("-turret_down", &TurretKeyCommand),
    CMD("+turret_left", &TurretKeyCommand),
    CMD("-turret_left", &TurretKeyCommand),
    CMD("+turret_right", &TurretKeyCommand),
    CMD("-turret_right", &TurretKeyCommand),
    CMD("rucap_saveIdealPos", &RucapSaveIdealPos),
    CMD("rucap_resetIdealPos", &RucapResetIdealPos),
    CMD("displayCredits", &DisplayCredits),
    CMD("displayFinalCredits", &DisplayFinalCredits),
};

#undef CMD
#undef CMDC
#undef MISSING
#undef SOUND
#undef SOUNDC

// Finds its own entry again through argument 0, since a handler is not told which table row it was
// called for. The comparison ignores case.
void NotBuilt(const ConCmdArgs& args)
{
    for (const Entry& e : COMMANDS)
        if (StrIEqual(e.name, args.Argv(0))) {
            PrintNotBuilt(args, e.missing ? e.missing : "a subsystem");
            return;
        }
}

} // namespace

// Uses the kernel without a null check, so it may only be called while the kernel exists.
void Post(i32 id, i32 param1, i32 param2)
{
    KernelMessage msg;
    msg.id = id;
    msg.param1 = param1;
    msg.param2 = param2;
    Kernel::Get()->PostMessage(msg);
}

// The limits count arguments without the command name, hence the + 1: for resolution, with 2 to 3
// arguments, Argc must be 3 or 4. Handlers return at once on false, which is what lets them read
// Argv up to minArgs without further checks.
bool CheckArgs(const ConCmdArgs& args, u32 minArgs, u32 maxArgs, const char* usage)
{
    if (args.Argc() < minArgs + 1 || args.Argc() > maxArgs + 1) {
        Log::ConsolePrintf("%s", usage);
        return false;
    }
    return true;
}

void PrintNotBuilt(const ConCmdArgs& args, const char* subsystem)
{
    Log::ConsolePrintf("^1%s: needs %s, which is not built yet", args.Argv(0), subsystem);
}

// Derived from the array itself, so adding or removing an entry needs no second change.
u32 GetCommandTableSize()
{
    return sizeof(COMMANDS) / sizeof(COMMANDS[0]);
}

// An index at or past the end gives null, so a caller can step through the names until it meets
// one.
const char* GetCommandTableName(u32 index)
{
    return index < GetCommandTableSize() ? COMMANDS[index].name : nullptr;
}

} // namespace appcmd

// Can run more than once in a process: names already known are skipped and keep the handler from
// their first registration.
void Application::RegisterConsoleCommands()
{
    // Done before the loop, so the level names are there by the time the "map" command and its
    // completer are registered.
    appcmd::CollectLevelNames();
    for (const appcmd::Entry& e : appcmd::COMMANDS) {
        if (ConCmdSystem::FindCommand(e.name))
            continue; // registered before (a second start-up in one process)
        // An entry's own handler wins; only the rows made with SOUND and SOUNDC fall through to
        // the lookup by name.
        const ConCmdHandler handler = e.handler ? e.handler : GetSoundCommandHandler(e.name);
        ConCmdSystem::RegisterCommand(e.name, handler, e.completer);
    }
    // They write files in the player's folder: never from data or scripts.
    for (const char* name : {"wg_save", "g_screenshot", "g_cubeScreenshot", "cam_startRecording"})
        ConCmdSystem::SetPlayerOnly(name);
}

} // namespace zel
