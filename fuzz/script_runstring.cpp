// Arbitrary bytes as a script chunk through ScriptServer::RunString (the text ends at the
// first zero byte, as for any C text). Checks after every chunk that
//   - a chunk that starts like a precompiled one is refused, never loaded,
//   - the stack holds exactly the seven library tables again,
//   - the last error is terminated and a failure left a message.
// Every input runs on a fresh state, so that no input depends on the ones before it.
// Chunks run under an instruction and a time budget (scripts have no debug.sethook to
// lift it), and a small data folder gives loadfile, dofile, SystemExecFile and
// ExecScriptFile files to read. RunString runs a chunk under the engine's data budgets,
// whose count hook takes the place of the target's own: the shared start sets them to the
// target's (2,000,000 instructions, library work counted through what it allocates, and
// 1 s of processor time), so that no input (a string grown by concatenation, say, which
// the game's 100,000,000 let copy 400 MB) runs for long.
// A broken invariant traps, which the replay driver and libFuzzer report as a crash.
#include <cstdint>
#include <cstring>
#include <string>

#include <lua.hpp>

#include "ScriptFuzzSupport.h"
#include "kernel/CVar.h"
#include "kernel/Kernel.h"
#include "script/GlobalScriptNatives.h"
#include "script/ScriptServer.h"

using namespace zel;

namespace {

constexpr size_t INPUT_LIMIT = 8192;

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

void Start(ScriptServer* server)
{
    static const bool files = fuzz::StartScriptDataFolder();
    Check(files);
    Check(fuzz::ScriptSettingsStarted());
    Check(server->Initialize());
    RegisterGlobalScriptNatives();
    fuzz::ScriptBudget::Arm(server->GetState());
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    // The settings hold their values (the budgets' among them) once registered.
    fuzz::StartKernelOnce();
    ScriptServer* server = ScriptServer::Get();
    Start(server);
    zel::fuzz::Reached();
    if (size > INPUT_LIMIT)
        size = INPUT_LIMIT;
    const std::string text(reinterpret_cast<const char*>(data), size);

    const bool ok = server->RunString(text.c_str(), "fuzz");
    const char* error = server->GetLastError();
    Check(std::memchr(error, '\0', SCRIPT_LAST_ERROR_SIZE) != nullptr);
    if (!text.empty() && text[0] == '\x1b')
        Check(!ok && std::strstr(error, "precompiled chunks are not accepted") != nullptr);
    if (!ok)
        Check(error[0] != '\0');
    Check(lua_gettop(server->GetState()) == 7);

    server->Shutdown();
    return 0;
}
