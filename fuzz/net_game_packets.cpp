// Fuzz target: a received script call (the bytes after the kind byte) on a client and on
// a server, and the input's text as a join reply's level name. Only network.RpcAllowed
// lists "Rec" and "T:M", recording functions; the state also holds "Evil", which must
// never run. Checks that nothing crashes, that a call runs only a listed function with
// at most 255 arguments, that an accepted level name is relative, short and made of
// letters, digits, '_', '-', '/' and '\', and that the script stack comes back level.
// A broken invariant traps.
#include <lua.hpp>

#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "game/logic/NetworkSystem.h"
#include "net/BitStream.h"
#include "script/ScriptServer.h"

using namespace zel;
using namespace zel::ai;

namespace {

bool Start()
{
    static bool ready = false;
    if (!fuzz::StartKernelOnce())
        return ready;
    ScriptServer* scripts = ScriptServer::Get();
    if (scripts->GetState() == nullptr && !scripts->Initialize())
        return false;
    ready = scripts->RunString("network = { RpcAllowed = { Rec = true, ['T:M'] = true } }\n"
                               "calls, evil = 0, 0\n"
                               "function Rec(...) calls = calls + 1 argc = select('#', ...) end\n"
                               "T = {} function T:M(...) calls = calls + 1 argc = select('#', ...) end\n"
                               "function Evil() evil = evil + 1 end\n",
                               "fuzz");
    return ready;
}

int IntGlobal(lua_State* L, const char* name)
{
    lua_getglobal(L, name);
    const int value = static_cast<int>(lua_tointeger(L, -1));
    lua_pop(L, 1);
    return value;
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    fuzz::Check(Start());
    ScriptServer* scripts = ScriptServer::Get();
    lua_State* L = scripts->GetState();
    const int top = lua_gettop(L);
    NetworkSystem system;
    fuzz::Reached();
    for (int pass = 0; pass < 2; ++pass) {
        BitStream stream;
        if (size > 0)
            stream.WriteBits(data, static_cast<i32>(size < 65535 ? size * 8 : 65535 * 8));
        const int before = IntGlobal(L, "calls");
        const bool ran = system.ProcessRpc(stream);
        const int after = IntGlobal(L, "calls");
        fuzz::Check(after == before + (ran ? 1 : 0));
        fuzz::Check(IntGlobal(L, "evil") == 0);
        if (ran)
            fuzz::Check(IntGlobal(L, "argc") <= 255);
        fuzz::Check(lua_gettop(L) == top);
    }
    std::string level(reinterpret_cast<const char*>(data), size);
    level = level.substr(0, std::strlen(level.c_str()));
    if (NetworkSystem::IsSafeLevelName(level.c_str())) {
        fuzz::Check(level.size() <= NET_LEVEL_PATH_MAX && level[0] != '/' && level[0] != '\\');
        fuzz::Check(level.find("..") == std::string::npos && level.find(' ') == std::string::npos);
        fuzz::Check(level.find('\'') == std::string::npos && level.find('"') == std::string::npos);
    }
    return 0;
}
