// The renderer's console commands and their completers.
#include "rendersystem/RenderCommands.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "kernel/ConCmdSystem.h"
#include "kernel/ConsoleAutoComplete.h"
#include "kernel/FileServer.h"
#include "kernel/Kernel.h"
#include "kernel/Log.h"
#include "kernel/SystemPaths.h"
#include "kernel/UserFile.h"
#include "rendersystem/BuffersManager.h"
#include "rendersystem/Device.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/TextureManager.h"

namespace zel::rend {

namespace {

// The renderer's own systems; tests put their stand-ins in.
RenderCommandHooks DefaultHooks()
{
    RenderCommandHooks hooks;
    hooks.gatherTextures = &RenderStatsReport::GatherTextures;
    hooks.reloadTextures = &TextureManager::ReloadAll;
    hooks.showMips = &TextureManager::ShowMips;
    // Returns the number of pattern files changed on disk, or -1 without a manager, so that a
    // missing manager is not taken for "nothing changed".
    hooks.reloadMaterials = [](bool force) -> i32 {
        MaterialManager* materials = MaterialManager::Get();
        if (!materials)
            return -1;
        // The reload itself runs at the manager's next update.
        return static_cast<i32>(materials->RequestReload(force));
    };
    hooks.recalcSortKeys = [] {
        if (MaterialManager* materials = MaterialManager::Get())
            materials->RenumberResourceIds();
    };
    hooks.dumpRenderQueue = &MeshRenderer::RequestQueueDump;
    return hooks;
}

// Each command tests its hook before the call, so a null one leads to the "not running" message
// instead of a crash.
RenderCommandHooks s_hooks = DefaultHooks();

// The draw job must not be using render data while a command reads or changes it.
void WaitForDrawJob()
{
    BroadcastRenderMessage(MSG_WAIT_DRAW_JOB);
}

void NotRunning(const char* command, const char* system)
{
    Log::ConsolePrintf("%s: the %s is not running", command, system);
}

// The one argument of a dump command, or null after printing the usage.
const char* FileArgument(const ConCmdArgs& args, const char* usage)
{
    // Argc counts the command's own name, so 2 means exactly one argument.
    if (args.Argc() != 2) {
        Log::ConsolePrintf("%s", usage);
        return nullptr;
    }
    return args.Argv(1);
}

// Writes the text to the name below the user folder, replacing the file whole (through a
// temporary file and a rename, never through a link); false after a logged error.
bool WriteUserFile(const char* command, const char* name, const std::string& text)
{
    // The name is turned into a path below the dumps folder first; if that fails, nothing is
    // written.
    FixedPath path;
    if (!GetUserFilePath(command, name, path, DUMPS_FOLDER))
        return false;
    return userfile::WriteReplacing(command, path.CStr(), text.data(), text.size());
}

// False means the hook is missing and the console has been told, so callers just return.
bool GatherTextures(const char* command, std::vector<TextureStatEntry>& maps)
{
    if (!s_hooks.gatherTextures) {
        NotRunning(command, "texture system");
        return false;
    }
    s_hooks.gatherTextures(maps);
    return true;
}

void Cmd_ShowTexturesStats(const ConCmdArgs&)
{
    // The wait comes before the gathering, so the statistics are not read while the draw job still
    // uses the textures.
    WaitForDrawJob();
    std::vector<TextureStatEntry> maps;
    if (!GatherTextures("r_showTexturesStats", maps))
        return;
    // Each line goes through "%s" because it may contain a percent sign, which would otherwise be
    // read as a format.
    for (const std::string& line : RenderStatsReport::TextureConsole(maps))
        Log::ConsolePrintf("%s", line.c_str());
}

void Cmd_DumpTexturesStats(const ConCmdArgs& args)
{
    // The argument is checked before the wait, so a mistyped command does not hold up the draw
    // job.
    const char* name = FileArgument(args, "Usage: /DumpTexturesStats <filename>\n");
    if (!name)
        return;
    WaitForDrawJob();
    std::vector<TextureStatEntry> maps;
    if (!GatherTextures("r_dumpTexturesStats", maps))
        return;
    // The whole report is built in memory before the file is touched. On failure WriteUserFile has
    // logged the error, so only success is announced here.
    if (WriteUserFile("r_dumpTexturesStats", name, RenderStatsReport::TextureFile(maps)))
        Log::ConsolePrintf("Dump complete");
}

// Shared body of the vertex and index buffer dumps; the flag picks the command name, the usage
// text and the report, which must stay in step.
void DumpBuffers(const ConCmdArgs& args, bool vertex)
{
    const char* command = vertex ? "r_dumpVbStats" : "r_dumpIbStats";
    const char* name =
        FileArgument(args, vertex ? "Usage: /DumpVbStats <filename>\n" : "Usage: /DumpIbStats <filename>\n");
    if (!name)
        return;
    WaitForDrawJob();
    BuffersManager* buffers = BuffersManager::Get();
    if (!buffers) {
        NotRunning(command, "buffers manager");
        return;
    }
    const std::string text =
        vertex ? RenderStatsReport::VertexBuffers(*buffers) : RenderStatsReport::IndexBuffers(*buffers);
    if (WriteUserFile(command, name, text))
        Log::ConsolePrintf("Dump complete");
}

void Cmd_DumpVbStats(const ConCmdArgs& args)
{
    DumpBuffers(args, true);
}

void Cmd_DumpIbStats(const ConCmdArgs& args)
{
    DumpBuffers(args, false);
}

// Only places a request: unlike the other dumps it neither waits for the draw job nor prints "Dump
// complete", since no file exists yet when it returns.
void Cmd_DumpRenderQueue(const ConCmdArgs& args)
{
    const char* name = FileArgument(args, "Usage: /DumpRenderQueue <filename>\n");
    if (!name)
        return;
    // Refused here as every dump is; the mesh renderer writes the file below the dumps
    // folder when it next draws the passes.
    FixedPath path;
    if (!GetUserFilePath("r_dumpRenderQueue", name, path, DUMPS_FOLDER))
        return;
    if (!s_hooks.dumpRenderQueue) {
        NotRunning("r_dumpRenderQueue", "mesh renderer");
        return;
    }
    // The hook gets the bare name, not the path resolved above, which served only to reject a bad
    // name while the user is still at the console.
    s_hooks.dumpRenderQueue(name);
}

// Accepts "1" exactly, and "true" or "yes" in any letter case; everything else, such as "2" or
// "on", counts as false.
bool IsTrue(const char* text)
{
    return std::strcmp(text, "1") == 0 || strcasecmp(text, "true") == 0 || strcasecmp(text, "yes") == 0;
}

void Cmd_ReloadMaterials(const ConCmdArgs& args)
{
    WaitForDrawJob();
    if (!s_hooks.reloadMaterials) {
        NotRunning("r_reloadMaterials", "material manager");
        return;
    }
    // Without an argument the reload is not forced.
    const bool force = args.Argc() > 1 && IsTrue(args.Argv(1));
    // A forced reload reads every pattern file again at the manager's next update; one
    // that is not forced only makes the instances choose their techniques again.
    const i32 changed = s_hooks.reloadMaterials(force);
    // The forced cases come first because the count means something different there: with 3
    // changed files a forced call reports them as part of the reload, while an unforced one says
    // that nothing was reloaded and how to read them. An unforced call with a negative count
    // prints nothing.
    if (force && changed > 0)
        Log::ConsolePrintf("Reloading every material pattern (%d changed on disk)", changed);
    else if (force)
        Log::ConsolePrintf("Reloading every material pattern");
    else if (changed == 0)
        Log::ConsolePrintf("Nothing to reload");
    else if (changed > 0)
        Log::ConsolePrintf("Nothing reloaded: %d pattern file(s) changed on disk, r_reloadMaterials 1 reads them",
                           changed);
}

void Cmd_ReloadTextures(const ConCmdArgs&)
{
    WaitForDrawJob();
    if (!s_hooks.reloadTextures) {
        NotRunning("r_reloadTextures", "texture system");
        return;
    }
    // The hook does the reloading before it returns, so the number printed is a result, unlike the
    // material reload, which is only requested.
    const u32 n = s_hooks.reloadTextures();
    if (n == 0)
        Log::ConsolePrintf("Nothing to reload");
    else
        Log::ConsolePrintf("Reloaded %u textures", n);
}

void Cmd_RecalcSortKeys(const ConCmdArgs&)
{
    // Sort keys are built from resource ids, so the draw job has to be finished before the ids are
    // numbered anew.
    WaitForDrawJob();
    if (!s_hooks.recalcSortKeys) {
        NotRunning("r_recalcSortKeys", "material manager");
        return;
    }
    s_hooks.recalcSortKeys();
}

void Cmd_ShowTexturesMips(const ConCmdArgs&)
{
    WaitForDrawJob();
    if (!s_hooks.showMips) {
        NotRunning("r_showTexturesMips", "texture system");
        return;
    }
    s_hooks.showMips();
}

// Offers one suggestion, a complete command line: Argv(0) is the command being typed and the stem
// begins the file name. The line is cut at 127 characters.
void Complete(const ConCmdArgs& args, ConsoleAutoComplete& complete, const char* stem)
{
    char line[128];
    RenderCommands::DefaultFileName(args.Argv(0), stem, line, sizeof(line));
    complete.Add("%s", line);
}

void Complete_Textures(const ConCmdArgs& args, ConsoleAutoComplete& complete)
{
    Complete(args, complete, "texStats");
}

void Complete_Vb(const ConCmdArgs& args, ConsoleAutoComplete& complete)
{
    Complete(args, complete, "vbStats");
}

void Complete_Ib(const ConCmdArgs& args, ConsoleAutoComplete& complete)
{
    Complete(args, complete, "ibStats");
}

void Complete_Queue(const ConCmdArgs& args, ConsoleAutoComplete& complete)
{
    Complete(args, complete, "renderQueue");
}

} // namespace

void RenderCommands::Register()
{
    // The first command registered stands for the whole set, so a second call changes nothing. It
    // has to stay among those registered here, or the test no longer detects an earlier call.
    if (ConCmdSystem::FindCommand("r_showTexturesStats"))
        return;
    // Only the commands that take a file name get a completer.
    ConCmdSystem::RegisterCommand("r_showTexturesStats", Cmd_ShowTexturesStats);
    ConCmdSystem::RegisterCommand("r_dumpTexturesStats", Cmd_DumpTexturesStats, Complete_Textures);
    ConCmdSystem::RegisterCommand("r_dumpVbStats", Cmd_DumpVbStats, Complete_Vb);
    ConCmdSystem::RegisterCommand("r_dumpIbStats", Cmd_DumpIbStats, Complete_Ib);
    ConCmdSystem::RegisterCommand("r_dumpRenderQueue", Cmd_DumpRenderQueue, Complete_Queue);
    // The dumps write files in the player's folder.
    for (const char* name : {"r_dumpTexturesStats", "r_dumpVbStats", "r_dumpIbStats", "r_dumpRenderQueue"})
        ConCmdSystem::SetPlayerOnly(name);
    ConCmdSystem::RegisterCommand("r_reloadMaterials", Cmd_ReloadMaterials);
    ConCmdSystem::RegisterCommand("r_reloadTextures", Cmd_ReloadTextures);
    ConCmdSystem::RegisterCommand("r_recalcSortKeys", Cmd_RecalcSortKeys);
    ConCmdSystem::RegisterCommand("r_showTexturesMips", Cmd_ShowTexturesMips);
}

// Replaces the whole set: a hook left null in the argument switches its command off and does not
// fall back to the default. Passing back a copy taken earlier from GetHooks restores the former
// set.
void RenderCommands::SetHooks(const RenderCommandHooks& hooks)
{
    s_hooks = hooks;
}

// Returns a reference to the live hooks, so a caller that wants to restore them later must copy
// them before calling SetHooks.
const RenderCommandHooks& RenderCommands::GetHooks()
{
    return s_hooks;
}

// Writes the command, a space and a file name stamped with month.day-hour.minute in local time,
// for example "r_dumpVbStats vbStats-03.07-14.05.log". There are no seconds, so two names made
// within the same minute are equal and the later dump replaces the earlier one.
void RenderCommands::DefaultFileName(const char* command, const char* stem, char* out, u32 capacity)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_mon counts from 0, hence the + 1. snprintf cuts the text to capacity and terminates it,
    // provided capacity is not 0.
    std::snprintf(out, capacity, "%s %s-%02d.%02d-%02d.%02d.log", command, stem, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min);
}

} // namespace zel::rend
