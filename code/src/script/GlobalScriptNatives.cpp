/*
 * Gives scripts a small set of global functions for the clocks, the active camera's position, the
 * random seed, pausing sounds and the default reflection texture. Registration hands the script
 * server each native with its signature and help text. When a script calls one, the native checks
 * its arguments, then uses the kernel directly or goes through a callback in one shared service
 * table. The engine fills that table separately, so the natives hold no link to the camera, sound
 * or render code.
 */
#include "script/GlobalScriptNatives.h"

#include <ctime>

#include "kernel/Log.h"
#include "kernel/MathVec3.h"
#include "kernel/Random.h"
#include "kernel/Timer.h"
#include "script/ScriptCallContext.h"
#include "script/ScriptInternal.h"
#include "script/ScriptServer.h"

namespace zel {

namespace {

// Shared by the natives below, which test a callback before calling it, so an unset one is a
// handled case.
GlobalNativeServices g_services;

// Each native pushes its result (one value, or none for those that return nothing) and
// returns 0, or pushes its message and returns -1.

int Script_TimerGetGameTime(const ScriptCallContext& ctx)
{
    if (ctx.argCount != 0) {
        lua_pushstring(ctx.state, "TimerGetGameTime: bad arguments");
        return -1;
    }
    lua_pushnumber(ctx.state, Timer::GetGameTime());
    return 0;
}

int Script_TimerGetRealTime(const ScriptCallContext& ctx)
{
    if (ctx.argCount != 0) {
        lua_pushstring(ctx.state, "TimerGetRealTime: bad arguments");
        return -1;
    }
    lua_pushnumber(ctx.state, Timer::GetRealTime());
    return 0;
}

// (0, 0, 0) while there is no active camera.
int Script_GetCameraPos(const ScriptCallContext& ctx)
{
    Vec3 position;
    // The reset also covers a callback that wrote part of the position before it returned false.
    if (!g_services.getActiveCameraPos || !g_services.getActiveCameraPos(position))
        position = Vec3();
    // On a null result nothing is written, and the native still returns 0.
    if (float* v = ScriptServer::PushNewVec3(ctx.state)) {
        v[0] = position.x;
        v[1] = position.y;
        v[2] = position.z;
    }
    return 0;
}

// Seeds the game's random generator with the calendar time in seconds.
int Script_GenerateRandomSeed(const ScriptCallContext& ctx)
{
    if (ctx.argCount != 0) {
        lua_pushstring(ctx.state, "GenerateRandomSeed: bad arguments!");
        return -1;
    }
    // The clock has whole-second steps, so two calls within the same second set the same seed.
    SeedRand(static_cast<u32>(std::time(nullptr)));
    return 0;
}

int Script_SoundPauseGroup(const ScriptCallContext& ctx)
{
    if (ctx.argCount != 2) {
        lua_pushstring(ctx.state, "Usage: SoundPauseGroup( <groupId>, <pause> )");
        return -1;
    }
    if (!g_services.soundPauseGroup) {
        lua_pushstring(ctx.state, "Error: Sound system unavailable!");
        return -1;
    }
    // GetIntArg raises a script error itself when the argument is not a number, so that case never
    // reaches the range check.
    const u32 group = static_cast<u32>(ctx.GetIntArg(0)); // negative ids fail as large ones
    if (group >= SOUND_GROUP_COUNT) {
        ZEL_LOG_ERROR("Sound group id should be in range [0, %d)", static_cast<int>(SOUND_GROUP_COUNT));
        lua_pushfstring(ctx.state, "Sound group id should be in range [0, %d)", static_cast<int>(SOUND_GROUP_COUNT));
        return -1;
    }
    // GetBoolArg follows Lua truth: nil and false pass false, and any other value, 0 included,
    // passes true.
    g_services.soundPauseGroup(group, ctx.GetBoolArg(1));
    return 0;
}

int Script_SoundPauseAllSounds(const ScriptCallContext& ctx)
{
    if (ctx.argCount != 1) {
        lua_pushstring(ctx.state, "Usage: SoundPauseAllSounds( <pause> )");
        return -1;
    }
    // Without this check GetBoolArg would take any type, and a number 0 would count as true.
    if (ctx.GetArgType(0) != ScriptValueType::Bool) {
        lua_pushfstring(ctx.state, "Bad #%d argument type: %s expected", 0, "bool");
        return -1;
    }
    // Without a sound callback this does nothing and succeeds, unlike SoundPauseGroup, which
    // reports an error.
    if (g_services.soundPauseAll)
        g_services.soundPauseAll(ctx.GetBoolArg(0));
    return 0;
}

int Script_RenderSetDefaultReflection(const ScriptCallContext& ctx)
{
    if (ctx.argCount != 1) {
        lua_pushstring(ctx.state, "Usage: RenderSetDefaultReflection( 'reflection_texture_name' )");
        return -1;
    }
    if (ctx.GetArgType(0) != ScriptValueType::String) {
        lua_pushfstring(ctx.state, "Bad #%d argument type: %s expected", 0, "string");
        return -1;
    }
    // Stack slot 1 holds argument 0. Lua owns the text, so the callback must copy it to keep it
    // beyond the call.
    if (g_services.setDefaultReflectionTexture)
        g_services.setDefaultReflectionTexture(lua_tostring(ctx.state, 1));
    return 0;
}

} // namespace

// Replaces the whole table: a callback left empty in the argument is switched off. To change one,
// start from a copy of the current table.
void SetGlobalNativeServices(const GlobalNativeServices& services)
{
    g_services = services;
}

// The reference is to the live table, so a later SetGlobalNativeServices shows through it.
const GlobalNativeServices& GetGlobalNativeServices()
{
    return g_services;
}

// The script server must exist by now, since its pointer is used unchecked. The services may be
// set before or after, because natives read them at call time.
void RegisterGlobalScriptNatives()
{
    ScriptServer* s = ScriptServer::Get();
    s->RegisterFunction("TimerGetGameTime", "float TimerGetGameTime( void )", "return game time in seconds",
                        &Script_TimerGetGameTime);
    s->RegisterFunction("TimerGetRealTime", "float TimerGetRealTime( void )", "return real time in seconds",
                        &Script_TimerGetRealTime);
    s->RegisterFunction("GetCameraPos", "Vec3 GetCameraPos( void )", "return the position of active camera",
                        &Script_GetCameraPos);
    s->RegisterFunction("GenerateRandomSeed", "void GenerateRandomSeed( void )",
                        "generate and set random starting point", &Script_GenerateRandomSeed);
    s->RegisterFunction("SoundPauseGroup", "void SoundPauseGroup( string groupId, bool bPause )",
                        "pause/unpause given group", &Script_SoundPauseGroup);
    s->RegisterFunction("SoundPauseAllSounds", "void SoundPauseAllSounds( bool bPause )", "pause/unpause ALL sounds",
                        &Script_SoundPauseAllSounds);
    s->RegisterFunction("RenderSetDefaultReflection", "void RenderSetDefaultReflection( string textureName )",
                        "set reflection texture which will be used instead of 'textures/default_reflection' texture",
                        &Script_RenderSetDefaultReflection);
}

} // namespace zel
