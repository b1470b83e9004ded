// Library functions scripts get in a checked form. Scripts come from players' mods, and a
// few functions of the standard libraries let a script corrupt memory:
//   - the debug library reaches the registry, other functions' locals and every
//     metatable; scripts get only debug.traceback (the debugger uses the C API);
//   - unpack computes its count in int arithmetic, so unpack({}, 0, 2^31 - 1) overflows
//     and writes past the stack;
//   - the pattern matcher recurses once per quantifier or capture, without a bound, so a
//     long pattern overflows the C stack, and it backtracks out of the count hook's
//     sight: the pattern functions are our own (ScriptPatterns.cpp).
// And two let a data file escape its instruction budget, because the library runs some
// Lua code with hooks off:
//   - xpcall's handler runs inside the raising hook when the budget's error is raised;
//     once a budget is passed the handler is skipped and the error passes through;
//   - finalizers (__gc of a proxy's metatable) always run without hooks; a data file
//     cannot make a proxy with a metatable.
// And print writes to standard output, which is often a file (a launcher's log): a mod
// printing every frame would fill the disk. Its lines pass the log's bound of repeats.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kernel/Kernel.h"
#include "kernel/Log.h"
#include "kernel/TextEncoding.h"

#include "script/ScriptInternal.h"
#include "script/ScriptServer.h"

namespace zel::script {

namespace {

// unpack(t [, i [, j]]): t[i], ..., t[j], j defaulting to #t. The count is computed in
// doubles and checked against the room the stack can give.
int Lua_Unpack(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    const double first = std::trunc(luaL_optnumber(L, 2, 1));
    const double last = lua_isnoneornil(L, 3) ? static_cast<double>(lua_objlen(L, 1)) : std::trunc(luaL_checknumber(L, 3));
    if (!(first <= last))
        return 0;
    const double count = last - first + 1;
    if (!(count < static_cast<double>(LUAI_MAXCSTACK)) || !lua_checkstack(L, static_cast<int>(count)))
        return luaL_error(L, "too many results to unpack");
    const int n = static_cast<int>(count);
    for (int i = 0; i < n; ++i) {
        lua_pushnumber(L, first + i);
        lua_rawget(L, 1);
    }
    return n;
}

} // namespace

// [-0, +1]
int OpenRestrictedDebug(lua_State* L)
{
    luaopen_debug(L);
    lua_newtable(L);
    lua_getfield(L, -2, "traceback");
    lua_setfield(L, -2, "traceback");
    lua_replace(L, -2);
    // Both the global and the library's entry in the registry name the restricted table.
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_GLOBALSINDEX, "debug");
    lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
    if (lua_istable(L, -1)) {
        lua_pushvalue(L, -2);
        lua_setfield(L, -2, "debug");
    }
    lua_pop(L, 1);
    return 1;
}

// [-0, +0]
namespace {

bool PassedBudget(lua_State* L)
{
    const ScriptServer* server = ScriptServer::FromState(L);
    return server && server->HasPassedBudget();
}

// The message handler xpcall installs: (error) -> the script's handler's result; once a
// budget is passed, the error itself. Upvalue 1: the script's handler.
int Lua_BudgetedHandler(lua_State* L)
{
    lua_settop(L, 1);
    if (PassedBudget(L))
        return 1;
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, 1, 1);
    return 1;
}

// xpcall(f, handler): as the base library's, with the handler behind Lua_BudgetedHandler.
int Lua_XPCall(lua_State* L)
{
    luaL_checkany(L, 2);
    lua_settop(L, 2);
    lua_pushcclosure(L, &Lua_BudgetedHandler, 1);
    lua_insert(L, 1);
    const int status = lua_pcall(L, 0, LUA_MULTRET, 1);
    lua_pushboolean(L, status == 0);
    lua_replace(L, 1);
    return lua_gettop(L);
}

// newproxy([boolean or proxy]): the base library's (upvalue 1), refusing a metatable
// while a data file runs.
int Lua_NewProxy(lua_State* L)
{
    const int type = lua_type(L, 1);
    // Proxies are the only empty userdata; the library checks them further.
    if (type != LUA_TNONE && type != LUA_TNIL && type != LUA_TBOOLEAN &&
        (type != LUA_TUSERDATA || lua_objlen(L, 1) != 0))
        return luaL_argerror(L, 1, "boolean or proxy expected");
    const ScriptServer* server = ScriptServer::FromState(L);
    if (server && server->IsRunningData() && lua_toboolean(L, 1))
        return luaL_error(L, "newproxy: data files cannot make proxies with metatables");
    const int args = lua_gettop(L);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, args, 1);
    return 1;
}

// The collector's pace a script may set, in percent. The library runs a step of
// stepmul / 100 KiB of marking and sweeping for each KiB allocated once a cycle has
// started, and starts a cycle when the heap reaches pause / 100 of what the last one
// kept. A pause under 100 starts the next cycle at the first allocation after one ends,
// with the whole heap owed as a debt; a step multiplier of 0 (taken as unlimited) or a
// huge one finishes a whole cycle in one step. Together they made every allocation
// walk the whole heap, out of sight of the budgets, which count the bytes allocated.
// Within these bounds the collector's work stays within a few times the bytes
// allocated; a pause over 200 (the library's default) or a step multiplier under 100
// would let garbage fill the heap before a cycle ends.
constexpr lua_Number GC_PAUSE_MIN = 100;
constexpr lua_Number GC_PAUSE_MAX = 200;
constexpr lua_Number GC_STEPMUL_MIN = 100;
constexpr lua_Number GC_STEPMUL_MAX = 1000;

// [-0, +0] The argument at index 2 is held to [low, high]: a number (or a numeric text)
// outside them, NaN, and a missing or nil one, which the library would read as 0, all
// become a bound. Any other value is left for the library to refuse.
void ClampArgument(lua_State* L, lua_Number low, lua_Number high)
{
    if (lua_isnoneornil(L, 2)) {
        lua_settop(L, 1);
        lua_pushnumber(L, low);
        return;
    }
    if (!lua_isnumber(L, 2))
        return; // the library raises its own error
    const lua_Number value = lua_tonumber(L, 2);
    lua_pushnumber(L, !(value >= low) ? low : value > high ? high : value);
    lua_replace(L, 2);
}

// collectgarbage([opt [, arg]]): the base library's (upvalue 1). A full collection (the
// default) or a step walks the heap in C, out of the count hook's sight: under a budget
// it is charged as library work of the heap's bytes (as allocation is), so a script that
// collects for ever passes its instruction budget within a bounded number of calls. The
// collector's pace and whether it runs are the state's, kept after the script returns:
// every script's "setpause" and "setstepmul" are held to the bounds above, and "stop"
// and "restart" are refused (the engine never collects on its own: a stopped collector
// would let every later script and the UI fill the heap with garbage).
int Lua_CollectGarbage(lua_State* L)
{
    const char* opt = luaL_optstring(L, 1, "collect");
    if (std::strcmp(opt, "stop") == 0 || std::strcmp(opt, "restart") == 0)
        return luaL_error(L, "collectgarbage: scripts cannot %s the collector", opt);
    ScriptServer* server = ScriptServer::FromState(L);
    if (server && server->IsBudgeted() && (std::strcmp(opt, "collect") == 0 || std::strcmp(opt, "step") == 0)) {
        const u64 bytes = u64(lua_gc(L, LUA_GCCOUNT, 0)) * 1024 + u64(lua_gc(L, LUA_GCCOUNTB, 0));
        server->ChargeLibraryWork(L, bytes / SCRIPT_BUDGET_BYTES_PER_INSTRUCTION + 1);
    }
    if (std::strcmp(opt, "setpause") == 0)
        ClampArgument(L, GC_PAUSE_MIN, GC_PAUSE_MAX);
    else if (std::strcmp(opt, "setstepmul") == 0)
        ClampArgument(L, GC_STEPMUL_MIN, GC_STEPMUL_MAX);
    const int args = lua_gettop(L);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, args, LUA_MULTRET);
    return lua_gettop(L);
}

// Standard output as a log sink: the text of a line, as print writes it, in UTF-8 (the
// game's text is windows-1251; a terminal reads UTF-8).
class StdoutSink final : public ILogSink {
public:
    void Write(u32, const char*, int, const char* text) override
    {
        char utf8[LOG_TEXT_SIZE * 3];
        Cp1251ToUtf8(text, utf8, sizeof(utf8));
        std::fputs(utf8, stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
};

// print(...): as the base library's (each argument through tostring, tab-separated, one
// line; a line longer than the log's is cut), bounded as a place of the log: the first
// lines of a window and the first of each distinct text are written, repeats counted.
int Lua_Print(lua_State* L)
{
    char line[LOG_TEXT_SIZE];
    size_t used = 0;
    const int n = lua_gettop(L);
    lua_getglobal(L, "tostring");
    for (int i = 1; i <= n; ++i) {
        lua_pushvalue(L, -1);
        lua_pushvalue(L, i);
        lua_call(L, 1, 1);
        size_t length = 0;
        const char* text = lua_tolstring(L, -1, &length);
        if (!text)
            return luaL_error(L, LUA_QL("tostring") " must return a string to " LUA_QL("print"));
        if (i > 1 && used + 1 < sizeof(line))
            line[used++] = '\t';
        const size_t room = sizeof(line) - 1 - used;
        const size_t take = length < room ? length : room;
        std::memcpy(line + used, text, take);
        used += take;
        lua_pop(L, 1);
    }
    line[used] = 0;
    Kernel* kernel = Kernel::Instance();
    if (kernel && kernel->GetLog()) {
        static StdoutSink* const out = new StdoutSink();
        kernel->GetLog()->WriteToSink(out, LOG_INFO, __FILE__, __LINE__, line);
    }
    return 0;
}

} // namespace

void InstallCheckedLibraryFunctions(lua_State* L)
{
    lua_pushcfunction(L, &Lua_Print);
    lua_setfield(L, LUA_GLOBALSINDEX, "print");

    lua_getfield(L, LUA_GLOBALSINDEX, "collectgarbage");
    if (lua_iscfunction(L, -1)) {
        lua_pushcclosure(L, &Lua_CollectGarbage, 1);
        lua_setfield(L, LUA_GLOBALSINDEX, "collectgarbage");
    } else {
        lua_pop(L, 1);
    }

    lua_pushcfunction(L, &Lua_XPCall);
    lua_setfield(L, LUA_GLOBALSINDEX, "xpcall");
    lua_getfield(L, LUA_GLOBALSINDEX, "newproxy");
    if (lua_iscfunction(L, -1)) {
        lua_pushcclosure(L, &Lua_NewProxy, 1);
        lua_setfield(L, LUA_GLOBALSINDEX, "newproxy");
    } else {
        lua_pop(L, 1);
    }

    lua_pushcfunction(L, &Lua_Unpack);
    lua_setfield(L, LUA_GLOBALSINDEX, "unpack");

    InstallPatternFunctions(L);
}

} // namespace zel::script
