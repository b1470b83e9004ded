/*
 * Owns the developer tools, namely the console, grapher, selector, variable adjuster and camera
 * recorder, and connects them to the engine through function pointers. The create functions fill
 * the file's pointers, and the input, drawing and frame functions test them, so a tool that is
 * absent is skipped. A model menu travels to the selector and its pick comes back through a
 * remembered callback, while tuning a variable is sent as console command text. At shutdown the
 * hooks are withdrawn before the tools behind them are deleted.
 */
#include "app/AppDevTools.h"

#include <cstdio>
#include <ctime>
#include <new>

#include "engine/DebugOverlay.h"
#include "engine/ModelMenus.h"
#include "engine/Scene.h"
#include "kernel/CVar.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/FileServer.h"
#include "kernel/Kernel.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/Profiler.h"
#include "rendersystem/TextureManager.h"
#include "tools/CameraRecorder.h"
#include "tools/Console.h"
#include "tools/Grapher.h"
#include "tools/MemoryStatsPage.h"
#include "tools/OnScreenDraw.h"
#include "tools/Selector.h"
#include "tools/VarAdjuster.h"

namespace zel::devtools {

namespace {

Console* s_devConsole = nullptr;
Grapher* s_devGrapher = nullptr;
Selector* s_devSelector = nullptr;
VarAdjuster* s_devAdjuster = nullptr;
CameraRecorder* s_devRecorder = nullptr;

// The fallback serves only for a variable that does not exist; an existing one set to 0 gives 0.
int DevIntVar(const char* name, int fallback)
{
    const CVar* var = CVar::Find(name);
    return var ? var->GetInt() : fallback;
}

// The model menus speak (text, pick, context); the selector calls back (context, index,
// text). The pick of the list shown last is kept here.
ModelMenuServices::PickFn s_menuPick = nullptr;

bool DevSelectorExists()
{
    return Selector::Get() != nullptr;
}

// Bridges the two callback shapes by dropping the picked text; without a remembered function the
// pick is ignored.
void DevMenuPicked(void* context, i32 index, const char*)
{
    if (s_menuPick)
        s_menuPick(context, index);
}

void DevShowMenu(const char* text, ModelMenuServices::PickFn pick, void* context)
{
    if (Selector* selector = Selector::Get()) {
        // Stored before the list is shown, so it is in place by the time the selector can call
        // back.
        s_menuPick = pick;
        selector->ShowList(&DevMenuPicked, context, text);
    }
}

// A sequence field to tune: the adjuster shows anim_paramValue in the range.
void DevAdjust(const char* cvar, float minimum, float maximum)
{
    char line[256];
    // For a variable v with the range 0 to 2 the line reads "set adjuster_enable
    // 1;adjuster_addCvar v 0.000000 2.000000". Text past 255 characters is cut.
    std::snprintf(line, sizeof(line), "set adjuster_enable 1;adjuster_addCvar %s %f %f\n", cvar,
                  static_cast<double>(minimum), static_cast<double>(maximum));
    ConCmdSystem::AppendText(line, CONCMD_SOURCE_TRUSTED);
}

bool DevCountTextures(u32 category, u32& count, u64& bytes)
{
    rend::TextureManager::CountCategory(category, count, bytes);
    return true;
}

void DevMemoryPages()
{
    MemoryStatsPage::Draw();
    MemoryStatsPage::DrawTextureTable();
}

} // namespace

// The console is created and initialised for everyone and only disabled outside developer mode. If
// creation fails the pointer stays null, which the other console functions here accept.
void CreateConsole(bool developer)
{
    s_devConsole = Console::Create();
    if (!s_devConsole)
        return;
    s_devConsole->Init(DevIntVar("r_width", 1024), DevIntVar("r_height", 768));
    s_devConsole->SetOpen(false);
    // The console's first line: how a typed line runs.
    s_devConsole->Printf("^3Lines beginning with / run console commands (/echo hello); other lines run as Lua.\n");
    if (!developer)
        s_devConsole->SetEnabled(false);
}

void CreateGrapherAndSelector()
{
    {
        // The inner block ends the tag right after the grapher's allocation, so its Init and the
        // selector are not counted under it.
        MemoryTagScope tag("Grapher");
        s_devGrapher = new (std::nothrow) Grapher();
    }
    if (s_devGrapher) {
        s_devGrapher->Init();
        s_devGrapher->RegisterCommands();
    }
    s_devSelector = new (std::nothrow) Selector();
    ModelMenuServices& menus = ModelMenuServices::Get();
    // The hooks are set even if the selector could not be allocated; DevShowMenu looks it up at
    // each call and does nothing without one.
    menus.selectorExists = &DevSelectorExists;
    menus.showList = &DevShowMenu;
    menus.adjust = &DevAdjust;
    DebugOverlay::SetMemoryPages(&DevMemoryPages);
    MemoryStatsPage::SetTextureCounter(&DevCountTextures);
}

// A repeated call keeps the tools that exist and tries again for one whose allocation failed.
void CreateRecorderAndAdjuster()
{
    if (!s_devRecorder)
        s_devRecorder = new (std::nothrow) CameraRecorder();
    if (!s_devAdjuster)
        s_devAdjuster = new (std::nothrow) VarAdjuster();
}

// Clearing the pointers makes a second call harmless and lets StartCameraRecording report that the
// recorder is not running.
void DestroyRecorderAndAdjuster()
{
    delete s_devRecorder;
    s_devRecorder = nullptr;
    delete s_devAdjuster;
    s_devAdjuster = nullptr;
}

void DestroyGrapherSelectorConsole()
{
    // The hooks go first, so the engine holds no route into the selector or the memory pages while
    // the tools are being deleted.
    DebugOverlay::SetMemoryPages(nullptr);
    MemoryStatsPage::SetTextureCounter(nullptr);
    ModelMenuServices::Reset();
    s_menuPick = nullptr;
    delete s_devSelector;
    s_devSelector = nullptr;
    delete s_devGrapher;
    s_devGrapher = nullptr;
    delete s_devConsole;
    s_devConsole = nullptr;
}

bool IsConsoleOpen()
{
    return s_devConsole && s_devConsole->IsOpen();
}

// Returns true when the message is used up and the caller must not act on it. Mouse buttons and
// other messages not listed here pass through even while the console is open.
bool ConsoleTakesInput(const KernelMessage& msg)
{
    if (!s_devConsole)
        return false;
    if (msg.id == MSG_KEY_DOWN && msg.param1 == CONSOLE_KEY_TOGGLE) {
        s_devConsole->Toggle();
        // A disabled console does not claim its key, so the press goes on to the caller.
        return s_devConsole->IsEnabled();
    }
    if (!s_devConsole->IsOpen())
        return false;
    // Swallows the release that follows the opening press without handing it to the console.
    if (msg.id == MSG_KEY_UP && msg.param1 == CONSOLE_KEY_TOGGLE)
        return true;
    if (msg.id == MSG_KEY_DOWN || msg.id == MSG_KEY_UP || msg.id == MSG_MOUSE_WHEEL || msg.id == MSG_FOCUS_LOST) {
        s_devConsole->HandleMessage(msg);
        return true;
    }
    return false;
}

void HideConsole()
{
    if (s_devConsole)
        s_devConsole->SetOpen(false);
}

void ResizeConsole(int width, int height)
{
    if (s_devConsole)
        s_devConsole->Resize(width, height);
}

void DrawOverlays()
{
    if (s_devAdjuster)
        s_devAdjuster->Draw();
    if (s_devSelector)
        s_devSelector->Draw();
    if (s_devGrapher)
        s_devGrapher->Draw();
}

void DrawConsole()
{
    if (s_devConsole)
        s_devConsole->Draw();
}

void EndFrame(float realFrameTime, u32 drawCalls, u32 polygons)
{
    if (s_devGrapher) {
        float sections[GRAPHER_PROFILE_SLOTS] = {};
        // The loop uses one index for both the graph slots and the profiler's sections, so the two
        // counts must match.
        static_assert(GRAPHER_PROFILE_SLOTS == PROFILER_SECTIONS, "a graph per profiler section");
        for (u32 i = 0; i < GRAPHER_PROFILE_SLOTS; ++i)
            sections[i] = Profiler::GetSectionMilliseconds(i);
        s_devGrapher->Record(realFrameTime, drawCalls, polygons, sections);
    }
    // Memory statistics are updated whether or not there is a grapher.
    if (Kernel* kernel = Kernel::Get())
        kernel->UpdateMemoryStats();
}

void SetClientSize(int width, int height)
{
    onscreen::SetClientSize(width, height);
}

// Returns false when there is no recorder, the name is refused or recording cannot start. A null
// or empty name is replaced by one made from the local time.
bool StartCameraRecording(const char* name)
{
    if (!s_devRecorder) {
        Log::ConsolePrintf("^1cam_startRecording: the camera recorder is not running\n");
        return false;
    }
    // Declared outside the branch because name may point into it until the end of the function.
    char file[64];
    if (!name || !name[0]) {
        const std::time_t now = std::time(nullptr);
        std::tm local = {};
        localtime_r(&now, &local);
        // Months count from 0 in std::tm, hence the + 1: 5 March at 14:07:09 gives
        // "recorder-03.05-14.07.09".
        std::snprintf(file, sizeof(file), "recorder-%02d.%02d-%02d.%02d.%02d", local.tm_mon + 1, local.tm_mday,
                      local.tm_hour, local.tm_min, local.tm_sec);
        name = file;
    }
    if (FileServer::IsUnsafeName(name)) {
        Log::ConsolePrintf("^1cam_startRecording: refused the name '%s'\n", name);
        return false;
    }
    // Recordings lie where the level's cameras are read: the scene's folder, "cameras".
    FixedPath path;
    // Without a scene the path stays empty here, and the recording goes to "cameras\" relative to
    // no level folder.
    if (Scene* scene = Scene::Get())
        path.Assign(scene->GetLevelFolder());
    path.Append("cameras\\");
    path.Append(name);
    if (!s_devRecorder->StartRecording(path.CStr())) {
        Log::ConsolePrintf("^1cam_startRecording: no camera to record\n");
        return false;
    }
    return true;
}

// False also when there is no recorder at all.
bool StopCameraRecording()
{
    return s_devRecorder && s_devRecorder->StopRecording();
}

} // namespace zel::devtools
