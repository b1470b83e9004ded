/*
 * Finds the debugger window's shared library beside the executable, loads it and creates the
 * window through the factory its entry function hands out. The steps run in order, and the first
 * that fails writes its reason and ends the attempt. CreateModuleDebuggerWindow puts that reason
 * into one log line and returns null.
 */
#include "tools/DebuggerModule.h"

#include <cerrno>
#include <cstring>

#include <dlfcn.h>
#include <sys/stat.h>

#include "kernel/Log.h"
#include "platform/os/OsUser.h"
#include "tools/IDebuggerWindow.h"

// The module's file name, given by the build that makes the module.
#ifndef ZEL_DEBUGGER_MODULE_FILE
#define ZEL_DEBUGGER_MODULE_FILE "libbrakmor_debugger.so"
#endif

namespace zel {

std::string DebuggerModulePath(std::string& reason)
{
    const std::string exe = os::GetExecutablePath();
    const size_t slash = exe.rfind('/');
    if (exe.empty() || slash == std::string::npos) {
        reason = "the executable's own path cannot be read";
        return std::string();
    }
    // The slash is kept: "/opt/game/run" gives "/opt/game/" followed by the module's file name.
    return exe.substr(0, slash + 1) + ZEL_DEBUGGER_MODULE_FILE;
}

DebuggerWindowFactory LoadDebuggerModule(const std::string& path, std::string& reason)
{
    // A bare name would send the loader searching its library path; only a full path is
    // taken.
    if (path.empty() || path[0] != '/') {
        reason = "\"" + path + "\" is not a full path";
        return nullptr;
    }
    struct stat info{};
    if (stat(path.c_str(), &info) != 0) {
        reason = "\"" + path + "\" is missing (" + std::strerror(errno) + ")";
        return nullptr;
    }
    if (!S_ISREG(info.st_mode)) {
        reason = "\"" + path + "\" is not a file";
        return nullptr;
    }
    // Never unloaded: its window thread and its exit handler live to the program's end.
    dlerror();
    // RTLD_NOW makes an unresolved symbol fail here, where it can be reported, and not at some
    // later call. The dlerror() before it clears any older message.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!library) {
        const char* error = dlerror();
        reason = "\"" + path + "\" cannot be loaded: " + (error ? error : "unknown error");
        return nullptr;
    }
    auto entry = reinterpret_cast<ZelDebuggerModuleEntryFn>(dlsym(library, ZEL_DEBUGGER_MODULE_ENTRY));
    if (!entry) {
        reason = "\"" + path + "\" has no " ZEL_DEBUGGER_MODULE_ENTRY;
        return nullptr;
    }
    const DebuggerModuleEntry* module = entry();
    // The order matters: create is read only once abi matches, since another interface may lay out
    // the entry differently. A null entry is reported as interface 0.
    if (!module || module->abi != DEBUGGER_MODULE_ABI || !module->create) {
        reason = "\"" + path + "\" was built for another version of the game (its interface " +
                 std::to_string(module ? module->abi : 0u) + ", this game's " +
                 std::to_string(DEBUGGER_MODULE_ABI) + ")";
        return nullptr;
    }
    return module->create;
}

std::unique_ptr<IDebuggerWindow> CreateModuleDebuggerWindow()
{
    std::string reason;
    const std::string path = DebuggerModulePath(reason);
    // With no path the loader is not called, so the reason from DebuggerModulePath stays as it is.
    DebuggerWindowFactory create = path.empty() ? nullptr : LoadDebuggerModule(path, reason);
    if (!create) {
        ZEL_LOG_ERROR("ScriptDebugger: cannot open the debugger window: its module %s", reason.c_str());
        return nullptr;
    }
    return create();
}

} // namespace zel
