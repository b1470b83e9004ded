// The console commands that save the user configuration on request.
#include "app/GameConfig.h"

#include "kernel/ConCmdSystem.h"
#include "kernel/FixedString.h"
#include "kernel/Log.h"
#include "kernel/SystemPaths.h"

namespace zel {

namespace {

// The argument or "user_config.cfg", relative to the user folder: the command may come
// from a script, a mod's configuration or a peer, so it never names a file elsewhere.
void Save(const char* command, const ConCmdArgs& args, bool onlyChanged)
{
    const char* name = args.Argc() > 1 ? args.Argv(1) : USER_CONFIG_NAME;
    FixedPath path;
    if (!GetUserFilePath(command, name, path)) {
        ZEL_LOG_ERROR("Failed to save config to file '%s'", name);
        return;
    }
    if (!SaveConfig(path.CStr(), onlyChanged))
        ZEL_LOG_ERROR("Failed to save config to file '%s'", path.CStr());
    else
        Log::ConsolePrintf("User config is saved to '%s'", path.CStr());
}

void Cmd_ForceSave(const ConCmdArgs& args)
{
    Save("cfg_forceSave", args, false);
}

void Cmd_ForceSaveNonDefaults(const ConCmdArgs& args)
{
    Save("cfg_forceSaveNonDefaults", args, true);
}

} // namespace

void RegisterConfigCommands()
{
    if (!ConCmdSystem::FindCommand("cfg_forceSave"))
        ConCmdSystem::RegisterCommand("cfg_forceSave", Cmd_ForceSave);
    if (!ConCmdSystem::FindCommand("cfg_forceSaveNonDefaults"))
        ConCmdSystem::RegisterCommand("cfg_forceSaveNonDefaults", Cmd_ForceSaveNonDefaults);
    // They replace the player's settings file: never from data or scripts.
    ConCmdSystem::SetPlayerOnly("cfg_forceSave");
    ConCmdSystem::SetPlayerOnly("cfg_forceSaveNonDefaults");
}

} // namespace zel
