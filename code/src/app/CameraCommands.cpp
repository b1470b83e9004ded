// Camera, cinematic, screen-effect and screenshot commands. The free camera's held keys
// set the application's movement flags and the screenshots are taken here; the named
// cameras, the camera recorder, the cinematics and the screen effects print the
// not-built line after their argument checks.
#include "app/Application.h"

#include <cstring>

#include "AppCommandsInternal.h"
#include "kernel/Log.h"
#include "kernel/Str.h"

namespace zel::appcmd {

namespace {

// The movement keys by name, in the flags' order.
constexpr const char* MOVES[FREE_CAMERA_MOVES] = {"cam_moveForward", "cam_moveForwardFast",  "cam_moveBackward",
                                                  "cam_moveBackwardFast", "cam_strafeLeft", "cam_strafeLeftFast",
                                                  "cam_strafeRight", "cam_strafeRightFast"};

constexpr const char* CAMERAS = "the cameras";

} // namespace

void CameraMove(const ConCmdArgs& args)
{
    const char* name = args.Argv(0);
    Application* app = GetApplication();
    if (!app || (name[0] != '+' && name[0] != '-'))
        return;
    for (u32 i = 0; i < FREE_CAMERA_MOVES; ++i)
        if (StrIEqual(name + 1, MOVES[i]))
            app->SetFreeCameraMove(i, name[0] == '+');
}

void CamStartRecording(const ConCmdArgs& args)
{
    if (CheckArgs(args, 0, 1, "Usage: /cam_startRecording <fileName>\n"))
        PrintNotBuilt(args, "the camera recorder");
}

void CamStopRecording(const ConCmdArgs& args)
{
    PrintNotBuilt(args, "the camera recorder");
}

void EdCamSave(const ConCmdArgs& args)
{
    if (CheckArgs(args, 1, 1, "Usage: /ed_camSave <camIdx>\n"))
        PrintNotBuilt(args, CAMERAS);
}

void EdCamRestore(const ConCmdArgs& args)
{
    if (CheckArgs(args, 1, 1, "Usage: /ed_camRestore <camIdx>\n"))
        PrintNotBuilt(args, CAMERAS);
}

void CamByName(const ConCmdArgs& args)
{
    const char* name = args.Argv(0);
    const char* usage = StrIEqual(name, "cam_set")        ? "Usage: /cam_set <camera_name>\n"
                        : StrIEqual(name, "cam_target")   ? "Usage: /cam_target <object_name>\n"
                        : StrIEqual(name, "cam_relative") ? "Usage: /cam_relative <relative_camera_name>\n"
                                                          : "Usage: /cam_animStop <camera_name>\n";
    if (CheckArgs(args, 1, 1, usage))
        PrintNotBuilt(args, CAMERAS);
}

void CamById(const ConCmdArgs& args)
{
    const char* usage = StrIEqual(args.Argv(0), "cam_targetId") ? "Usage: /cam_targetId <object_id>\n"
                                                                 : "Usage: /cam_setId <camera_id>\n";
    if (CheckArgs(args, 1, 1, usage))
        PrintNotBuilt(args, CAMERAS);
}

void CamAnimPlay(const ConCmdArgs& args)
{
    if (CheckArgs(args, 1, 2, "Usage: /cam_animPlay camera_name, <need loop>\n"))
        PrintNotBuilt(args, CAMERAS);
}

void Screenshot(const ConCmdArgs& args)
{
    Application* app = GetApplication();
    if (!app)
        return;
    const FixedPath name = args.Argc() > 1 ? FixedPath(args.Argv(1)) : DefaultScreenshotName(false);
    const int tiles = args.Argc() > 2 ? StrToInt(args.Argv(2)) : 1;
    if (args.Argc() > 3 || tiles < 1 || tiles > static_cast<int>(SCREENSHOT_MAX_TILES)) {
        Log::ConsolePrintf("Usage: /g_screenshot [<fileName> [<tilesPerSide 1..%u>]]", SCREENSHOT_MAX_TILES);
        return;
    }
    app->RequestScreenshot(name.CStr(), tiles);
}

void CubeScreenshot(const ConCmdArgs& args)
{
    if (Application* app = GetApplication())
        app->RequestCubeScreenshot(args.Argc() > 1 ? args.Argv(1) : DefaultScreenshotName(true).CStr());
}

void CompleteScreenshot(const ConCmdArgs& args, ConsoleAutoComplete& complete)
{
    complete.Add("%s %s", args.Argv(0), DefaultScreenshotName(true).CStr());
}

void CinematicsPlay(const ConCmdArgs& args)
{
    if (args.Argc() < 2) {
        Log::ConsolePrintf("Specify cinematic sequence name (listed in GameData/Cinematics.lua)");
        return;
    }
    PrintNotBuilt(args, "the cinematics");
}

void CinematicsOther(const ConCmdArgs& args)
{
    PrintNotBuilt(args, "the cinematics");
}

void ShakeView(const ConCmdArgs& args)
{
    PrintNotBuilt(args, "the screen effects");
}

void ScreenFlash(const ConCmdArgs& args)
{
    if (args.Argc() >= 2)
        PrintNotBuilt(args, "the screen effects");
}

void ScreenFade(const ConCmdArgs& args)
{
    if (args.Argc() >= 5)
        PrintNotBuilt(args, "the screen effects");
}

} // namespace zel::appcmd
