// Camera, cinematic, screen-effect and screenshot commands. The free camera's held keys
// set the application's movement flags; the editor slots, the named cameras, their
// targets and animations forward to the application's cameras; the screenshots are taken
// here; the cinematics commands play, stop and reload the sequences; the screen
// effects' commands reach ScreenEffects when it exists.
#include "app/Application.h"
#include "app/AppDevTools.h"

#include <cstring>

#include "AppCommandsInternal.h"
#include "game/entities/BaseEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/ScreenEffects.h"
#include "game/logic/Cinematics.h"
#include "game/logic/GameLogic.h"
#include "game/logic/Player.h"
#include "kernel/Log.h"
#include "kernel/Str.h"
#include "rendersystem/AnimatedCamera.h"
#include "rendersystem/Camera.h"

namespace zel::appcmd {

namespace {

// The movement keys by name, in the flags' order.
constexpr const char* MOVES[FREE_CAMERA_MOVES] = {"cam_moveForward", "cam_moveForwardFast",  "cam_moveBackward",
                                                  "cam_moveBackwardFast", "cam_strafeLeft", "cam_strafeLeftFast",
                                                  "cam_strafeRight", "cam_strafeRightFast"};

} // namespace

// The key's press and release arrive as one command name with a different sign: "+cam_strafeLeft"
// matches MOVES[4] past its sign and sets flag 4, and "-cam_strafeLeft" clears it again.
void CameraMove(const ConCmdArgs& args)
{
    const char* name = args.Argv(0);
    Application* app = GetApplication();
    // The sign test also guards name + 1 below: an empty name leaves here, before anything past
    // its terminator is read.
    if (!app || (name[0] != '+' && name[0] != '-'))
        return;
    for (u32 i = 0; i < FREE_CAMERA_MOVES; ++i)
        if (StrIEqual(name + 1, MOVES[i]))
            app->SetFreeCameraMove(i, name[0] == '+');
}

// Argc() counts the command itself as Argv(0), while the CheckArgs limits count what follows it,
// so 0 to 1 here means an Argc() of 1 or 2. Without a file name the recorder is handed null.
void CamStartRecording(const ConCmdArgs& args)
{
    if (CheckArgs(args, 0, 1, "Usage: /cam_startRecording <fileName>\n"))
        devtools::StartCameraRecording(args.Argc() > 1 ? args.Argv(1) : nullptr);
}

void CamStopRecording(const ConCmdArgs&)
{
    devtools::StopCameraRecording();
}

namespace {

// Slot, handle and network id arguments: decimal, up to the first character that is no digit.
int IntArg(const ConCmdArgs& args, u32 index)
{
    return StrToInt(args.Argv(index));
}

// The application when the argument count is right; else the usage line and null.
Application* CheckedApp(const ConCmdArgs& args, u32 minArgs, u32 maxArgs, const char* usage)
{
    // Null means either a wrong argument count or no application, and callers treat both alike.
    // The count is checked first, so the usage line appears even when there is no application.
    return CheckArgs(args, minArgs, maxArgs, usage) ? GetApplication() : nullptr;
}

void PrintNoCameraNamed(const char* name)
{
    Log::ConsolePrintf("No camera with '%s' name\n", name);
}

void PrintNoCameraId(int handle)
{
    Log::ConsolePrintf("No camera with id '%d' \n", handle);
}

} // namespace

void EdCamSave(const ConCmdArgs& args)
{
    // The slot number goes on unchecked, negative ones included; the application decides the range
    // and answers false for a refused slot.
    if (Application* app = CheckedApp(args, 1, 1, "Usage: /ed_camSave <camIdx>\n"))
        if (!app->SaveEditorCamera(IntArg(args, 1)))
            Log::ConsolePrintf("Camera index out of bounds\n");
}

void EdCamRestore(const ConCmdArgs& args)
{
    if (Application* app = CheckedApp(args, 1, 1, "Usage: /ed_camRestore <camIdx>\n"))
        if (!app->RestoreEditorCamera(IntArg(args, 1)))
            Log::ConsolePrintf("Camera index out of bounds\n");
}

void CamSet(const ConCmdArgs& args)
{
    // An entity of the name is followed before a set camera of the same name is chosen.
    Application* app = CheckedApp(args, 1, 1, "Usage: /cam_set <camera_name>\n");
    // The chain stops at the first call that succeeds, so the set camera is tried only when no
    // entity took the name, and the message needs both to fail.
    if (app && !app->SetCameraTargetByName(args.Argv(1)) && !app->SetCameraByName(args.Argv(1)))
        PrintNoCameraNamed(args.Argv(1));
}

void CamSetId(const ConCmdArgs& args)
{
    Application* app = CheckedApp(args, 1, 1, "Usage: /cam_setId <camera_id>\n");
    if (app && !app->SetCameraTargetById(IntArg(args, 1)))
        PrintNoCameraId(IntArg(args, 1));
}

// Translates a network id into the entity's own handle, then follows the same path as CamSetId.
void CamSetNetId(const ConCmdArgs& args)
{
    Application* app = CheckedApp(args, 1, 1, "Usage: /cam_setId <camera_id>\n");
    if (!app)
        return;
    const int networkId = IntArg(args, 1);
    ai::EntityContainer* entities = ai::EntityContainer::Get();
    // A missing container gives the same null as an unknown id, so one message below covers both.
    ai::BaseEntity* entity = entities ? entities->FindNetworkEntity(networkId) : nullptr;
    if (!entity) {
        Log::ConsolePrintf("Cannot find network entity with network id '%d'", networkId);
        return;
    }
    const i32 handle = entity->GetId();
    // From here on the local handle counts: a failure prints that handle, not the network id that
    // was typed.
    if (!app->SetCameraTargetById(handle))
        PrintNoCameraId(handle);
}

void CamTarget(const ConCmdArgs& args)
{
    if (Application* app = CheckedApp(args, 1, 1, "Usage: /cam_target <object_name>\n"))
        app->SetCameraLookAtByName(args.Argv(1));
}

void CamTargetId(const ConCmdArgs& args)
{
    if (Application* app = CheckedApp(args, 1, 1, "Usage: /cam_targetId <object_id>\n"))
        app->SetCameraLookAtById(IntArg(args, 1));
}

void CamRelative(const ConCmdArgs& args)
{
    if (Application* app = CheckedApp(args, 1, 1, "Usage: /cam_relative <relative_camera_name>\n"))
        app->SetRelativeCamera(args.Argv(1));
}

void CamAnimPlay(const ConCmdArgs& args)
{
    Application* app = CheckedApp(args, 1, 2, "Usage: /cam_animPlay camera_name, <need loop>\n");
    // This runs even when CheckedApp has refused the call, so the count must be tested before
    // Argv(2) is read. Without the second argument the animation plays once through with loop
    // false.
    const bool loop = args.Argc() > 2 && StrToBool(args.Argv(2));
    if (app && !app->PlayCameraAnimation(args.Argv(1), loop))
        PrintNoCameraNamed(args.Argv(1));
}

void CamAnimStop(const ConCmdArgs& args)
{
    Application* app = CheckedApp(args, 1, 1, "Usage: /cam_animStop <camera_name>\n");
    if (app && !app->StopCameraAnimation(args.Argv(1)))
        PrintNoCameraNamed(args.Argv(1));
}

void CompleteCameraNames(const ConCmdArgs& args, ConsoleAutoComplete& complete)
{
    Application* app = GetApplication();
    // The application is tested inside the loop condition, before its camera count is asked for,
    // so without one nothing is suggested. Each suggestion repeats the command name, because it
    // stands for the whole console line.
    for (u32 i = 0; app && i < app->GetCameraSetCount(); ++i)
        complete.Add("%s %s", args.Argv(0), app->GetSetCamera(i)->GetName());
}

void Screenshot(const ConCmdArgs& args)
{
    Application* app = GetApplication();
    if (!app)
        return;
    // The name is held in a local path, so the text passed to the request below outlives this
    // statement whichever branch supplied it.
    const FixedPath name = args.Argc() > 1 ? FixedPath(args.Argv(1)) : DefaultScreenshotName(false);
    const int tiles = args.Argc() > 2 ? StrToInt(args.Argv(2)) : 1;
    // Argc() may be 3 at most: the command, the file name and the tile count. The limit is cast to
    // int to keep the comparison signed; 0 and negative counts are refused by the lower bound.
    if (args.Argc() > 3 || tiles < 1 || tiles > static_cast<int>(SCREENSHOT_MAX_TILES)) {
        Log::ConsolePrintf("Usage: /g_screenshot [<fileName> [<tilesPerSide 1..%u>]]", SCREENSHOT_MAX_TILES);
        return;
    }
    app->RequestScreenshot(name.CStr(), tiles);
}

void CubeScreenshot(const ConCmdArgs& args)
{
    // The default name's text need only last until this statement ends, so a callee that wants it
    // for longer has to copy it.
    if (Application* app = GetApplication())
        app->RequestCubeScreenshot(args.Argc() > 1 ? args.Argv(1) : DefaultScreenshotName(true).CStr());
}

void CompleteScreenshot(const ConCmdArgs& args, ConsoleAutoComplete& complete)
{
    complete.Add("%s %s", args.Argv(0), DefaultScreenshotName(true).CStr());
}

void CinematicsPlay(const ConCmdArgs& args)
{
    // Only a missing name is refused here; further arguments are ignored, unlike in the commands
    // that go through CheckArgs.
    if (args.Argc() < 2) {
        Log::ConsolePrintf("Specify cinematic sequence name (listed in GameData/Cinematics.lua)");
        return;
    }
    ai::Cinematics* cine = ai::Cinematics::Get();
    // A missing cinematics object and a sequence that would not start share one message.
    if (!cine || !cine->PlaySequence(args.Argv(1)))
        Log::ConsolePrintf("Failed to play sequence '%s'", args.Argv(1));
}

void CinematicsStop(const ConCmdArgs&)
{
    if (ai::Cinematics* cine = ai::Cinematics::Get())
        cine->StopSequence(true, false);
}

void CinematicsReload(const ConCmdArgs&)
{
    if (ai::Cinematics* cine = ai::Cinematics::Get()) {
        // Clear has to come before Init: the other way round it would throw away what Init had
        // just set up.
        cine->Clear();
        cine->Init();
    }
}

void CompleteCinematics(const ConCmdArgs& args, ConsoleAutoComplete& complete)
{
    const ai::Cinematics* cine = ai::Cinematics::Get();
    for (u32 i = 0; cine && i < cine->GetSequenceCount(); ++i)
        complete.Add("%s %s", args.Argv(0), cine->GetSequence(i)->name.CStr());
}

void ShakeView(const ConCmdArgs& args)
{
    ai::ScreenEffects* fx = ai::ScreenEffects::Get();
    if (!fx)
        return;
    // Each value has its own default, so arguments can be left off from the end: "300 8" gives
    // radius 300, amplitude 8, frequency 50 and duration 2.
    const float radius = args.Argc() > 1 ? StrToFloat(args.Argv(1)) : 200.0f;
    const float amplitude = args.Argc() > 2 ? StrToFloat(args.Argv(2)) : 5.0f;
    const float frequency = args.Argc() > 3 ? StrToFloat(args.Argv(3)) : 50.0f;
    const float duration = args.Argc() > 4 ? StrToFloat(args.Argv(4)) : 2.0f;
    Vec3 origin;
    ai::GameLogic* logic = ai::GameLogic::Get();
    // Every link of this chain may be null, and a break anywhere leaves the vehicle null, so the
    // shake falls back to the camera's position. With no camera either, origin keeps its
    // default-constructed value.
    ai::Player* player = logic ? logic->GetLocalPlayer() : nullptr;
    ai::BaseEntity* vehicle = player ? player->GetVehicle() : nullptr;
    Application* app = GetApplication();
    rend::Camera* camera = app ? app->GetCurrentCamera() : nullptr;
    if (vehicle)
        origin = vehicle->GetWorldMatrix().GetTranslation();
    else if (camera)
        origin = camera->GetPosition();
    // The order differs from the command's: duration is typed last but passed second. All four are
    // floats, so a swapped pair would still compile.
    fx->AddShake(origin, duration, radius, amplitude, frequency);
}

void ScreenFlash(const ConCmdArgs& args)
{
    ai::ScreenEffects* fx = ai::ScreenEffects::Get();
    // The time has no default: without it the command does nothing and prints nothing.
    if (fx && args.Argc() >= 2)
        fx->FadeFrom(ai::FadeColor{1.0f, 1.0f, 1.0f, 1.0f}, StrToFloat(args.Argv(1)));
}

void ScreenFade(const ConCmdArgs& args)
{
    ai::ScreenEffects* fx = ai::ScreenEffects::Get();
    // Five counts the command and four colour components, all of them required. Only the value
    // after them is optional, so "1 0 0 0.5" starts the fade with 1.0 as its second argument.
    if (!fx || args.Argc() < 5)
        return;
    const ai::FadeColor color{StrToFloat(args.Argv(1)), StrToFloat(args.Argv(2)), StrToFloat(args.Argv(3)),
                              StrToFloat(args.Argv(4))};
    fx->StartFade(color, args.Argc() > 5 ? StrToFloat(args.Argv(5)) : 1.0f);
}

} // namespace zel::appcmd
