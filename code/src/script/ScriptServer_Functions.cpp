// The script server's own natives (ScriptPrint, ExecScriptFile, RuleConsole, GetFileList)
// and the plain global functions SystemExecFile, SystemLog, SystemGetGlobalObject,
// GetCvarValue and SetCvarValue.
#include "kernel/CVar.h"
#include "kernel/ClassRegistry.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/FileServer.h"
#include "kernel/Log.h"
#include "script/ScriptCallContext.h"
#include "script/ScriptInternal.h"
#include "script/ScriptServer.h"

namespace zel {

using namespace script;

namespace {

// The natives push their results and return 0 (or push a message and return -1); the
// plain functions return their result count as any lua_CFunction does.

// Each argument of kind string becomes one console message; other kinds are skipped. No result.
int Script_ScriptPrint(const ScriptCallContext& ctx)
{
    for (u32 i = 0; i < ctx.argCount; ++i) {
        if (ctx.GetArgType(static_cast<int>(i)) == ScriptValueType::String)
            Log::ConsolePrintf("%s", lua_tostring(ctx.state, static_cast<int>(i) + 1));
    }
    return 0;
}

// No result.
int Script_ExecScriptFile(const ScriptCallContext& ctx)
{
    if (ctx.argCount != 1 || ctx.GetArgType(0) != ScriptValueType::String) {
        Log::ConsolePrintf("ExecScriptFile: bad argument");
        return 0;
    }
    const char* name = lua_tostring(ctx.state, 1);
    ScriptServer* server = ScriptServer::FromState(ctx.state);
    if (!server->RunFile(name)) {
        Log::ConsolePrintf("ExecScriptFile: failed to run file '%s'", name);
        Log::ConsolePrintf("Script error: %s", server->GetLastError());
    }
    return 0;
}

// No result.
int Script_RuleConsole(const ScriptCallContext& ctx)
{
    if (ctx.argCount != 1 || ctx.GetArgType(0) != ScriptValueType::String) {
        Log::ConsolePrintf("RuleConsole: bad argument");
        return 0;
    }
    // A script's text cannot change a guarded setting, nor define an alias, binding or
    // file run that could later.
    ConCmdSystem::AppendText(lua_tostring(ctx.state, 1), CONCMD_SOURCE_SCRIPT);
    ConCmdSystem::AppendText("\n", CONCMD_SOURCE_SCRIPT);
    ConCmdSystem::Execute();
    return 0;
}

// One result: a new table of every name the file server lists for the pattern, at keys
// 1, 2, 3 ...
int Script_GetFileList(const ScriptCallContext& ctx)
{
    lua_State* L = ctx.state;
    lua_newtable(L);
    if (ctx.argCount != 1 || ctx.GetArgType(0) != ScriptValueType::String) {
        Log::ConsolePrintf("GetFileList: bad argument");
        return 0;
    }
    FileServer* files = FileServer::Get();
    int key = 0;
    for (const char* name = files->FindFirst(lua_tostring(L, 1)); name; name = files->FindNext()) {
        lua_pushstring(L, name);
        lua_rawseti(L, -2, ++key);
    }
    return 0;
}

// SystemExecFile(fileName): the argument must be a string (a number is refused). No result.
int Lua_SystemExecFile(lua_State* L)
{
    if (lua_type(L, 1) != LUA_TSTRING)
        return luaL_typerror(L, 1, "string");
    ScriptServer* server = ScriptServer::FromState(L);
    if (!server->RunFile(lua_tostring(L, 1)))
        ZEL_LOG_ERROR("Script error: %s", server->GetLastError());
    return 0;
}

// SystemLog(text): a WARNING naming the caller of the calling function (level 2), or
// the calling function itself when it has no caller (a chunk's top level). No result.
int Lua_SystemLog(lua_State* L)
{
    if (lua_gettop(L) == 0)
        return 0;
    lua_Debug ar;
    const char* source = "?";
    int line = 0;
    if ((lua_getstack(L, 2, &ar) || lua_getstack(L, 1, &ar)) && lua_getinfo(L, "Sl", &ar)) {
        source = ar.source ? ar.source : "?";
        line = ar.currentline;
    }
    const char* text = lua_tostring(L, 1);
    ZEL_LOG_WARNING("script (%s@%d): %s", source, line, text ? text : "invalid string");
    return 0;
}

// SystemGetGlobalObject(name): one result, the registry's engine singleton as a script
// value, or nil.
int Lua_SystemGetGlobalObject(lua_State* L)
{
    const char* name = lua_tostring(L, 1);
    GlobalObjectRegistry::Entry* entry = name ? GlobalObjectRegistry::Find(name) : nullptr;
    if (!entry || !entry->object) {
        ZEL_LOG_WARNING("Script side: could not find global '%s'", name ? name : "");
        lua_pushnil(L);
        return 1;
    }
    // The registry's entries are engine objects (zelUnk) when scripts may fetch them.
    ScriptServer::PushObject(L, static_cast<zelUnk*>(entry->object));
    return 1;
}

// GetCvarValue(name): one result, the value by the variable's type. A secret variable reads as
// missing: scripts never see its value.
int Lua_GetCvarValue(lua_State* L)
{
    const char* name = lua_tostring(L, 1);
    CVar* var = CVar::Find(name);
    if (!var || (var->GetFlags() & CVAR_SECRET)) {
        ZEL_LOG_WARNING("Script side: GetCvarValue: could not find cvar '%s'", name ? name : "");
        lua_pushnil(L);
        return 1;
    }
    switch (var->GetType()) {
    case CVAR_INT:
        lua_pushnumber(L, var->GetInt());
        break;
    case CVAR_FLOAT:
        lua_pushnumber(L, var->GetFloat());
        break;
    case CVAR_COLOR:
        lua_pushnumber(L, var->GetUInt());
        break;
    default:
        lua_pushstring(L, var->GetText());
        break;
    }
    return 1;
}

// SetCvarValue(name, value): sets the variable by its type. No result.
int Lua_SetCvarValue(lua_State* L)
{
    const char* name = lua_tostring(L, 1);
    CVar* var = CVar::Find(name);
    if (!var) {
        ZEL_LOG_WARNING("Script side: SetCvarValue: could not find cvar '%s'", name ? name : "");
        return 0;
    }
    if (var->GetFlags() & CVAR_GUARDED) {
        // A script that tries every frame is told a few times, not every frame.
        static u32 s_refusals = 0;
        if (++s_refusals < 32)
            ZEL_LOG_ERROR("SetCvarValue: a script may not change the guarded setting '%s'", var->GetName());
        else if (s_refusals == 32)
            ZEL_LOG_ERROR("SetCvarValue: further refusals of guarded settings are not logged");
        return 0;
    }
    const double number = lua_tonumber(L, 2); // 0 for a value that is no number
    switch (var->GetType()) {
    case CVAR_INT:
        if (lua_type(L, 2) == LUA_TBOOLEAN)
            var->SetBool(lua_toboolean(L, 2) != 0);
        else
            var->SetInt(RoundNumberToInt(number));
        break;
    case CVAR_FLOAT:
        var->SetFloat(static_cast<float>(number));
        break;
    case CVAR_COLOR:
        var->SetUInt(static_cast<u32>(RoundNumberToInt(number)));
        break;
    default:
        if (const char* text = lua_tostring(L, 2))
            var->SetText(text);
        else
            ZEL_LOG_WARNING("Script side: SetCvarValue: cvar '%s' takes a string or number, got %s", var->GetName(),
                            luaL_typename(L, 2));
        break;
    }
    return 0;
}

// Sets a global without metamethods. [-0, +0]
void SetGlobal(lua_State* L, const char* name, lua_CFunction function)
{
    lua_pushstring(L, name);
    lua_pushcfunction(L, function);
    lua_rawset(L, LUA_GLOBALSINDEX);
}

} // namespace

namespace script {

void RegisterSystemFunctions(ScriptServer& server)
{
    server.RegisterFunction("ScriptPrint", "void ScriptPrint( args )", "log to console", &Script_ScriptPrint);
    server.RegisterFunction("ExecScriptFile", "void ExecScriptFile( fileName )", "run script file",
                            &Script_ExecScriptFile);
    server.RegisterFunction("RuleConsole", "void RuleConsole( command )", "execute console command",
                            &Script_RuleConsole);
    server.RegisterFunction("GetFileList", "table GetFileList( path )", "return list of files (wildcards ok)",
                            &Script_GetFileList);
    lua_State* L = server.GetState();
    SetGlobal(L, "SystemExecFile", &Lua_SystemExecFile);
    SetGlobal(L, "SystemLog", &Lua_SystemLog);
    SetGlobal(L, "SystemGetGlobalObject", &Lua_SystemGetGlobalObject);
    SetGlobal(L, "GetCvarValue", &Lua_GetCvarValue);
    SetGlobal(L, "SetCvarValue", &Lua_SetCvarValue);
}

} // namespace script
} // namespace zel
