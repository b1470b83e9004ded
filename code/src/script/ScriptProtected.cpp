// Protected entry into the script state for the engine's own calls. Anything that may
// allocate (strings, tables, userdata, references, a growing stack) or run a metamethod
// can raise: a full script heap, a stopped collector or a finalizer that errors turns the
// allocation into a long jump. Outside a protected call that jump would reach the panic
// function and end the process; so the engine does such work here, inside a protected
// call made through one C function the registry keeps (making a closure per call would
// itself allocate), and a failure is logged and reported to the caller.
#include <cstring>

#include "kernel/Log.h"
#include "script/ScriptGuarded.h"
#include "script/ScriptInternal.h"
#include "script/ScriptServer.h"

namespace zel::script {

namespace {

struct ProtectedJob {
    ProtectedBody body;
    void* data;
};

// The guard: (GUARD_GET, t, k) returns t[k]; (GUARD_SET, t, k, v) does t[k] = v;
// (GUARD_EQUAL, a, b) returns a == b; (GUARD_RUN, job, args...) runs the job's body with
// the arguments. Metamethods and raised errors stay inside the caller's protected call.
int Guard(lua_State* L)
{
    switch (lua_tointeger(L, 1)) {
    case GUARD_GET:
        lua_settop(L, 3);
        lua_gettable(L, 2);
        return 1;
    case GUARD_SET:
        lua_settop(L, 4);
        lua_settable(L, 2);
        return 0;
    case GUARD_EQUAL:
        lua_pushboolean(L, lua_equal(L, 2, 3));
        return 1;
    case GUARD_RUN: {
        const ProtectedJob* job = static_cast<const ProtectedJob*>(lua_touserdata(L, 2));
        lua_remove(L, 1);
        lua_remove(L, 1);
        return job ? job->body(L, job->data) : 0;
    }
    default:
        return 0;
    }
}

struct StackGrowth {
    int need;
    bool ok;
};

// Grows the stack inside lua_cpcall (which allocates its closure under protection too).
int GrowStack(lua_State* L)
{
    StackGrowth* growth = static_cast<StackGrowth*>(lua_touserdata(L, 1));
    growth->ok = lua_checkstack(L, growth->need) != 0;
    return 0;
}

// Takes the reference inside the protected call: (value) -> nothing; the reference goes
// to *data.
int RefBody(lua_State* L, void* data)
{
    lua_settop(L, 1);
    *static_cast<int*>(data) = luaL_ref(L, LUA_REGISTRYINDEX);
    return 0;
}

// (value) -> its text.
int ToStringBody(lua_State* L, void*)
{
    lua_settop(L, 1);
    lua_tostring(L, 1);
    return 1;
}

// (text) -> the string.
int PushTextBody(lua_State* L, void* data)
{
    lua_pushstring(L, static_cast<const char*>(data));
    return 1;
}

} // namespace

// [-0, +1] on success, [-0, +0] on failure.
bool PushText(lua_State* L, const char* text, const char* where)
{
    return RunProtected(L, where, &PushTextBody, const_cast<char*>(text), 0, 1);
}

const char* ErrorText(lua_State* L, int index)
{
    // Converting a number would allocate: only strings are shown as they are.
    return lua_type(L, index) == LUA_TSTRING ? lua_tostring(L, index) : "(error object is not a string)";
}

bool IsInternalFunction(lua_CFunction function)
{
    return function == &Guard || function == &GrowStack;
}

// () -> nothing: a full collection, whose finalizers may raise.
int CollectBody(lua_State* L, void*)
{
    lua_gc(L, LUA_GCCOLLECT, 0);
    return 0;
}

// [-0, +0]
int CreateGuardFunction(lua_State* L)
{
    lua_pushcfunction(L, &Guard);
    return luaL_ref(L, LUA_REGISTRYINDEX);
}

// [-0, +2]
void PushGuard(lua_State* L, GuardOp op)
{
    lua_rawgeti(L, LUA_REGISTRYINDEX, ScriptServer::FromState(L)->GetGuardRef());
    lua_pushinteger(L, op);
}

namespace {

// Whether a failure of an engine call is logged: a script error always is; a failure for
// want of memory or stack room goes through the state's window, since a full heap fails
// every engine call of every frame.
bool LogsFailure(lua_State* L, int status)
{
    if (status != LUA_ERRMEM)
        return true;
    ScriptServer* server = ScriptServer::FromState(L);
    return !server || server->NoteMemoryFailure();
}

} // namespace

// [-0, +0]
bool GrowStackProtected(lua_State* L, int n)
{
    StackGrowth growth{n, false};
    if (const int status = lua_cpcall(L, &GrowStack, &growth); status != 0) {
        if (LogsFailure(L, status))
            ZEL_LOG_ERROR("ScriptServer::EnsureStack: %s", ErrorText(L, -1));
        lua_pop(L, 1);
        return false;
    }
    if (!growth.ok && LogsFailure(L, LUA_ERRMEM))
        ZEL_LOG_ERROR("ScriptServer::EnsureStack: no room for %d more values on the script stack", n);
    return growth.ok;
}

// [-nargs, +nresults] on success, [-nargs, +0] on failure.
bool RunProtected(lua_State* L, const char* where, ProtectedBody body, void* data, int nargs, int nresults)
{
    if (!EnsureStack(L, 3 + nresults)) {
        lua_pop(L, nargs);
        return false;
    }
    ProtectedJob job{body, data};
    PushGuard(L, GUARD_RUN);
    lua_pushlightuserdata(L, &job);
    for (int i = 0; i < 3 && nargs > 0; ++i)
        lua_insert(L, -(nargs + 3));
    ScriptBudgetScope budget(*ScriptServer::FromState(L), where, ScriptBudgetKind::EngineWork); // finalizers, metamethods
    if (const int status = lua_pcall(L, nargs + 2, nresults, 0); status != 0) {
        if (LogsFailure(L, status))
            ZEL_LOG_ERROR("%s: %s", where, ErrorText(L, -1));
        lua_pop(L, 1);
        return false;
    }
    return true;
}

// [-1, +0]
int TakeRef(lua_State* L, const char* where)
{
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        return LUA_REFNIL;
    }
    // A reference freed before is reused in place: the registry does not grow, nothing
    // is allocated, and the plain call cannot raise. That is the common case.
    lua_rawgeti(L, LUA_REGISTRYINDEX, 0);
    const bool recycled = lua_tointeger(L, -1) != 0;
    lua_pop(L, 1);
    if (recycled)
        return luaL_ref(L, LUA_REGISTRYINDEX);
    int ref = LUA_NOREF;
    if (!RunProtected(L, where, &RefBody, &ref, 1, 0))
        return LUA_NOREF;
    return ref;
}

// [-0, +0]; the value at index becomes its text.
const char* ToStringProtected(lua_State* L, int index, const char* where)
{
    const int type = lua_type(L, index);
    if (type == LUA_TSTRING)
        return lua_tostring(L, index);
    if (type != LUA_TNUMBER)
        return nullptr;
    const int at = index > 0 || index <= LUA_REGISTRYINDEX ? index : lua_gettop(L) + index + 1;
    lua_pushvalue(L, at);
    if (!RunProtected(L, where, &ToStringBody, nullptr, 1, 1))
        return nullptr;
    lua_replace(L, at);
    return lua_tostring(L, at);
}

// --- The guarded stack work of code outside the module (script/ScriptGuarded.h)

namespace {

// (function) -> the function as a value.
int PushFunctionBody(lua_State* L, void* data)
{
    lua_pushcfunction(L, reinterpret_cast<lua_CFunction>(data));
    return 1;
}

} // namespace

bool GuardedEnsureStack(lua_State* L, int n)
{
    return L && EnsureStack(L, n);
}

bool GuardedPushString(lua_State* L, const char* text)
{
    if (!text) {
        lua_pushnil(L);
        return true;
    }
    if (PushText(L, text, "script: pushing a string"))
        return true;
    lua_pushnil(L);
    return false;
}

bool GuardedPushFunction(lua_State* L, GuardedFunction function)
{
    if (RunProtected(L, "script: pushing a function", &PushFunctionBody, reinterpret_cast<void*>(function), 0, 1))
        return true;
    lua_pushnil(L);
    return false;
}

int GuardedRef(lua_State* L)
{
    const int ref = TakeRef(L, "script: taking a reference");
    return ref > 0 ? ref : 0;
}

} // namespace zel::script
