#include "script/ScriptCallContext.h"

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

} // namespace zel
