// Arbitrary bytes as a script chunk through ScriptServer::RunString (the text ends at the
// first zero byte, as for any C text). Checks after every chunk that
//   - a chunk that starts like a precompiled one is refused, never loaded,
//   - the stack holds exactly the seven library tables again,
//   - the last error is terminated and a failure left a message.
// Every input runs on a fresh state, so that no input depends on the ones before it.
// Chunks run under an instruction budget; the debug hook setter and the interactive
// debugger are removed so that an input cannot lift the budget or wait for a terminal.
// A broken invariant traps, which the replay driver and libFuzzer report as a crash.
#include <cstdint>
#include <cstring>
#include <string>

#include <lua.hpp>

#include "kernel/Kernel.h"
#include "script/GlobalScriptNatives.h"
#include "script/ScriptServer.h"

using namespace zel;

namespace {

constexpr size_t INPUT_LIMIT = 8192;
constexpr int HOOK_STEP = 1000;          // instructions between budget checks
constexpr int INSTRUCTION_BUDGET = 2000; // checks, so two million instructions

int g_checks = 0;

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// Count hook: ends a chunk that runs too long. [-0, +1] then raises.
void BudgetHook(lua_State* L, lua_Debug*)
{
    if (++g_checks > INSTRUCTION_BUDGET)
        luaL_error(L, "instruction budget exhausted");
}

void Start(ScriptServer* server)
{
    Check(server->Initialize());
    RegisterGlobalScriptNatives();
    Check(server->RunString("debug.sethook = nil debug.debug = nil", "fuzz setup"));
    lua_sethook(server->GetState(), &BudgetHook, LUA_MASKCOUNT, HOOK_STEP);
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    Kernel::Get();
    ScriptServer* server = ScriptServer::Get();
    Start(server);
    if (size > INPUT_LIMIT)
        size = INPUT_LIMIT;
    const std::string text(reinterpret_cast<const char*>(data), size);

    g_checks = 0;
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
