#include "script/ScriptCallContext.h"

#include <cstring>

#include "kernel/FileServer.h"
#include "kernel/PlayerInput.h"
#include "script/ScriptInternal.h"
#include "script/ScriptServer.h"

namespace zel {

using namespace script;

namespace {

// [-0, +0] The stack position of an argument; raises "invalid argument index '%d'" (after the
// calling script's position) when there is no such argument.
int Position(const ScriptCallContext& ctx, int index)
{
    if (index < 0 || static_cast<u32>(index) + 1 > ctx.argCount)
        luaL_error(ctx.state, "invalid argument index '%d'", index + 1);
    return index + 1;
}

} // namespace

u32 ScriptNumberToU32(double value)
{
    return TruncNumberToUInt(value);
}

i32 ScriptNumberToI32(double value)
{
    return TruncNumberToInt(value);
}

int ScriptCallContext::GetIntArg(int index) const
{
    return RoundNumberToInt(luaL_checknumber(state, Position(*this, index)));
}

float ScriptCallContext::GetFloatArg(int index) const
{
    return static_cast<float>(luaL_checknumber(state, Position(*this, index)));
}

const char* ScriptCallContext::GetStringArg(int index) const
{
    return luaL_checkstring(state, Position(*this, index));
}

bool ScriptCallContext::GetBoolArg(int index) const
{
    return lua_toboolean(state, Position(*this, index)) != 0;
}

ScriptDict ScriptCallContext::GetDictArg(int index) const
{
    const int position = Position(*this, index);
    luaL_checktype(state, position, LUA_TTABLE);
    ScriptDict dict;
    dict.SetFromStack(state, position);
    return dict;
}

zelUnk* ScriptCallContext::GetObjectArg(int index) const
{
    const int position = Position(*this, index);
    const ObjectBlock* block = ToObjectBlock(state, position);
    if (!block)
        luaL_typerror(state, position, "Object");
    if (!block->object) {
        lua_pushstring(state, SCRIPT_ERROR_DESTROYED_OBJECT);
        lua_error(state);
    }
    return block->object;
}

Vec3* ScriptCallContext::GetVec3Arg(int index) const
{
    const int position = Position(*this, index);
    float* v = ToVec3(state, position);
    if (!v)
        luaL_typerror(state, position, "Vec3");
    return reinterpret_cast<Vec3*>(v);
}

ScriptValueType ScriptCallContext::GetArgType(int index) const
{
    if (index < 0 || static_cast<u32>(index) >= argCount)
        return ScriptValueType::Invalid;
    return GetScriptValueType(state, index + 1);
}

void ScriptCallContext::PushDict(const ScriptDict& dict) const
{
    dict.Push(state);
}

const char* ScriptCallContext::GetCallerChunk() const
{
    lua_Debug ar;
    for (int level = 0; state && lua_getstack(state, level, &ar); ++level) {
        if (!lua_getinfo(state, "S", &ar))
            break;
        // Natives and library functions ("C") stand between; the first script function
        // ("Lua", or a chunk's "main") is the caller.
        if (ar.what && ar.what[0] != 'C' && ar.source)
            return ar.source;
    }
    return "";
}

namespace {

// Whether a chunk name is that of a file in the UI's scripts folder as the file server
// serves it now: its full path for a loose file, its name for a packed one. Script loaders
// mark the chunk names scripts give (script/ScriptLoaders.cpp), so none is one of these.
bool IsServedUiScript(const char* chunk)
{
    const char* folder = nullptr;
    for (const char* at = std::strstr(chunk, SCRIPT_UI_FOLDER); at; at = std::strstr(at + 1, SCRIPT_UI_FOLDER))
        if (at == chunk || at[-1] == '/')
            folder = at;
    FileServer* files = FileServer::Get();
    FixedPath served;
    return folder && files && files->GetFullPath(folder, served) && std::strcmp(served.CStr(), chunk) == 0;
}

} // namespace

bool ScriptCallContext::IsFromPlayerInput() const
{
    if (!PlayerInputScope::IsActive() || !state)
        return false;
    const bool mainThread = lua_pushthread(state) == 1;
    lua_pop(state, 1);
    if (!mainThread)
        return false;
    lua_Debug ar;
    for (int level = 0; lua_getstack(state, level, &ar); ++level) {
        if (!lua_getinfo(state, "S", &ar))
            return false;
        // Natives and library functions ("C") may stand between; a frame lost to a tail
        // call ("tail", "=(tail call)") names no file and fails.
        if (ar.what && ar.what[0] == 'C')
            continue;
        if (!ar.source || !IsServedUiScript(ar.source))
            return false;
    }
    return true;
}

} // namespace zel
