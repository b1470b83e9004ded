// The console commands that save the user configuration on request.
#include "app/GameConfig.h"

#include "kernel/ConCmdSystem.h"
#include "kernel/FixedString.h"
#include "kernel/Log.h"
#include "kernel/SystemPaths.h"

namespace zel {

namespace {

// The argument or "user_config.cfg"; a name without a folder goes to the user folder.
FixedPath ConfigPath(const ConCmdArgs& args)
{
    FixedPath path(args.Argc() > 1 ? args.Argv(1) : USER_CONFIG_NAME);
    if (path.GetDirectory().IsEmpty() && !GetSystemPaths().userFolder.IsEmpty()) {
        FixedPath full = GetSystemPaths().userFolder;
        full.AppendPath(path.CStr());
        path = full;
    }
    return path;
}

void Save(const ConCmdArgs& args, bool onlyChanged)
{
    const FixedPath path = ConfigPath(args);
    if (!SaveConfig(path.CStr(), onlyChanged))
        ZEL_LOG_ERROR("Failed to save config to file '%s'", path.CStr());
    else
        Log::ConsolePrintf("User config is saved to '%s'", path.CStr());
}

void Cmd_ForceSave(const ConCmdArgs& args)
{
    Save(args, false);
}

void Cmd_ForceSaveNonDefaults(const ConCmdArgs& args)
{
    Save(args, true);
}

} // namespace

void RegisterConfigCommands()
{
    if (!ConCmdSystem::FindCommand("cfg_forceSave"))
        ConCmdSystem::RegisterCommand("cfg_forceSave", Cmd_ForceSave);
    if (!ConCmdSystem::FindCommand("cfg_forceSaveNonDefaults"))
        ConCmdSystem::RegisterCommand("cfg_forceSaveNonDefaults", Cmd_ForceSaveNonDefaults);
}

} // namespace zel
