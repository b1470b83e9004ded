/*
 * Gives scripts their calls into the engine: players, camera effects, the hot start, settings,
 * profiles and network play. One table ties each script name to its argument kinds and the
 * function that does the work. RegisterGameNatives walks it and registers a generated function per
 * row, which checks the arguments and then calls the row's body. The bodies lean on that check,
 * look their engine objects up anew on each call and leave results on the Lua stack; an error is a
 * pushed message and a return of -1. Registration needs the script state to exist.
 */
#include "game/logic/ScriptNatives.h"

#include <lua.hpp>

#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "engine/ParticlesStorage.h"
#include "game/Ondrava/PlayerCharacter.h"
#include "game/Ondrava/WorldGraph.h"
#include "game/entities/BaseEntity.h"
#include "game/entities/DebugDraw.h"
#include "game/entities/EffectEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/ScreenEffects.h"
#include "game/logic/GameLogic.h"
#include "game/logic/HotStart.h"
#include "game/logic/NetworkSystem.h"
#include "game/logic/Player.h"
#include "game/vehicles/Vehicle.h"
#include "kernel/CVar.h"
#include "kernel/ConCmdArgs.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/InputSystem.h"
#include "kernel/Input_Gamepad.h"
#include "kernel/Kernel.h"
#include "kernel/KeyBindings.h"
#include "kernel/Log.h"
#include "kernel/Message.h"
#include "kernel/Str.h"
#include "kernel/Timer.h"
#include "net/NetLANLocator.h"
#include "physics/PhysicsShared.h"
#include "rendersystem/Camera.h"
#include "rendersystem/Device.h"
#include "rendersystem/DeviceFeatures.h"
#include "script/ScriptCallContext.h"
#include "script/ScriptServer.h"
#include "sound/SoundSystem.h"
#include "game/logic/Profile.h"

namespace zel::ai {

namespace {

// Collision groups of vehicles: traffic and the others.
constexpr u32 PLACE_BUSY_GROUPS = (1u << 4) | (1u << 5);
constexpr u32 PLACE_BUSY_DYNAMIC = 2;
// What GetEntityTopProjective answers in all three components when there is no entity, no camera
// or the point lies behind the eye. Scripts see this value, so changing it changes what they must
// test for.
constexpr float TOP_OFF_SCREEN = -777.0f;
// Narrower modes are not listed. It also keeps the width above zero for the division in
// NativeGetDisplayModes.
constexpr u32 DISPLAY_MIN_WIDTH = 640;
constexpr i32 GAME_NATIVE_LOADING_FINISHED_MSG = 50013;


// ----------------------------------------------------------------------------------------
// Argument checks. The kinds: 'n' number, 's' string, 'v' Vec3, 'o' engine object,
// 'b' bool, 't' table, '*' any value.

const char* NativeArgKindName(char kind)
{
    switch (kind) {
    case 'n': return "float";
    case 's': return "string";
    case 'v': return "Vec3";
    case 'o': return "object";
    case 'b': return "bool";
    case 't': return "table";
    default: return "value";
    }
}

// Lua's own tests allow for conversion: a string such as "12" passes as 'n' and a number passes as
// 's'. 'b' and 't' are exact, so 1 is no bool. A kind that is not listed accepts anything, nil
// included, which AddCameraEffect's '*' uses to clear a slot.
bool NativeArgMatches(const ScriptCallContext& ctx, int index, char kind)
{
    lua_State* L = ctx.state;
    const int slot = index + 1;
    switch (kind) {
    case 'n': return lua_isnumber(L, slot) != 0;
    case 's': return lua_isstring(L, slot) != 0;
    case 'v': return ctx.GetArgType(index) == ScriptValueType::Vec3;
    case 'o': return ctx.GetArgType(index) == ScriptValueType::Object;
    case 'b': return lua_isboolean(L, slot);
    case 't': return lua_istable(L, slot);
    default: return true;
    }
}

// Pushes the error text and answers false when the arguments do not fit.
bool CheckNativeArgs(const ScriptCallContext& ctx, const char* kinds, int required)
{
    const int given = static_cast<int>(ctx.argCount);
    if (given < required) {
        lua_pushfstring(ctx.state, "Not enough arguments: %d expected, but got just %d", required, given);
        return false;
    }
    // Compares as many as were given and have a kind: for "sn" with 1 required, one string passes,
    // a string and a table fail on the second, and anything after the second is not looked at. The
    // index in the message counts from 0, so that failure reads "Bad #1 argument type: float
    // expected".
    for (int i = 0; kinds[i] && i < given; ++i) {
        if (!NativeArgMatches(ctx, i, kinds[i])) {
            lua_pushfstring(ctx.state, "Bad #%d argument type: %s expected", i, NativeArgKindName(kinds[i]));
            return false;
        }
    }
    return true;
}

void PushEntityOrNil(lua_State* L, zelUnk* object)
{
    if (object)
        ScriptServer::PushObject(L, object);
    else
        lua_pushnil(L);
}

void NativePushVec3(lua_State* L, const Vec3& v)
{
    if (float* out = ScriptServer::PushNewVec3(L)) {
        out[0] = v.x;
        out[1] = v.y;
        out[2] = v.z;
    }
}

// ----------------------------------------------------------------------------------------
// Players and world.

// The hero on foot, nil without one.
int NativeGetCharacter(const ScriptCallContext& ctx)
{
    PushEntityOrNil(ctx.state, PlayerCharacter::GetCurrentCharacter());
    return 0;
}

// Without an argument the local player, with one the player in that slot. A slot outside 0 to
// GAME_PLAYER_SLOTS - 1 is a script error, logged as well as returned; a missing player or no game
// logic is none and gives nil.
int NativeGetPlayer(const ScriptCallContext& ctx)
{
    GameLogic* logic = GameLogic::Get();
    Player* player = nullptr;
    if (ctx.argCount == 0) {
        player = logic ? logic->GetLocalPlayer() : nullptr;
    } else {
        const int slot = ctx.GetIntArg(0);
        if (slot < 0 || slot >= GAME_PLAYER_SLOTS) {
            ZEL_LOG_ERROR("GetPlayer: bad arguments (invalid playerNum specified)");
            lua_pushstring(ctx.state, "GetPlayer: bad arguments (invalid playerNum specified)");
            return -1;
        }
        player = logic ? logic->GetPlayer(slot) : nullptr;
    }
    PushEntityOrNil(ctx.state, player);
    return 0;
}

int NativeGetLocalPlayerId(const ScriptCallContext& ctx)
{
    GameLogic* logic = GameLogic::Get();
    lua_pushinteger(ctx.state, logic ? logic->GetLocalSlot() : GAME_NO_LOCAL_SLOT);
    return 0;
}

int NativeIsPlaceBusy(const ScriptCallContext& ctx)
{
    // The row demands two arguments with a Vec3 first, so the pointer is not tested before it is
    // read.
    const Vec3 centre = *ctx.GetVec3Arg(0);
    const float radius = ctx.GetFloatArg(1);
    bool busy = false;
    // A negative radius, a NaN or an infinity never reaches the physics query and answers false,
    // not busy. Writing the test as >= also turns a NaN radius away.
    if (radius >= 0.0f && std::isfinite(radius) && std::isfinite(centre.x) && std::isfinite(centre.y) &&
        std::isfinite(centre.z)) {
        OverlapResult result;
        busy = PhysicsShared::OverlapSphere(centre, radius, PLACE_BUSY_DYNAMIC, PLACE_BUSY_GROUPS, true, result).count > 0;
    }
    lua_pushboolean(ctx.state, busy);
    return 0;
}

int NativeGetEntityTopProjective(const ScriptCallContext& ctx)
{
    const EntityId id(ctx.GetIntArg(0));
    const float offset = ctx.GetFloatArg(1);
    Vec3 screen(TOP_OFF_SCREEN, TOP_OFF_SCREEN, TOP_OFF_SCREEN);
    BaseEntity* e = id.GetEntity();
    if (e && rend::Camera::GetCurrent()) {
        const Vec3* box = e->GetBoundingBox();
        // Middle of the box in x and z, its upper y plus the offset, all in the entity's own
        // space: a box from (-1, 0, -2) to (1, 1.5, 2) with offset 0.5 gives (0, 2, 0). Only then
        // does the world matrix apply, so the offset leans with an entity that is tipped over.
        const Vec3 top((box[0].x + box[1].x) * 0.5f, box[1].y + offset, (box[0].z + box[1].z) * 0.5f);
        const Vec3 projected = DebugDraw::WorldToScreen(e->GetWorldMatrix().TransformPoint(top));
        // Depth along the view: at or behind the eye has no place on the screen.
        if (projected.z > 0.0f)
            screen = projected;
    }
    NativePushVec3(ctx.state, screen);
    return 0;
}

// A developer's test route from the first named entity to the second, drawn by wg_draw.
int NativeBuildTestRoute(const ScriptCallContext& ctx)
{
    EntityContainer* container = EntityContainer::Get();
    const char* from = ctx.GetStringArg(0);
    const char* to = ctx.GetStringArg(1);
    BaseEntity* a = container && from ? container->FindEntityByName(from) : nullptr;
    BaseEntity* b = container && to ? container->FindEntityByName(to) : nullptr;
    if (a && b)
        WorldGraph::Get().BuildTestRoute(b->GetPosition(), a->GetPosition());
    return 0;
}

// ----------------------------------------------------------------------------------------
// Precaching.

int NativePrecacheGun(const ScriptCallContext& ctx)
{
    PrecacheGunDef(ctx.GetStringArg(0));
    return 0;
}

int NativePrecacheVehicle(const ScriptCallContext& ctx)
{
    PrecacheVehicleDef(ctx.GetStringArg(0));
    return 0;
}

int NativePrecacheEffect(const ScriptCallContext& ctx)
{
    // Without a particle store the call is dropped in silence; NativePrecacheSound treats a
    // missing sound system the same way.
    if (ParticlesStorage* storage = ParticlesStorage::Get())
        storage->LoadEffect(ctx.GetStringArg(0));
    return 0;
}

int NativePrecacheSound(const ScriptCallContext& ctx)
{
    if (SoundSystem* sound = SoundSystem::Get())
        sound->PrecacheScript(ctx.GetStringArg(0));
    return 0;
}

int NativePrecacheDef(const ScriptCallContext& ctx)
{
    PrecacheDef(ctx.GetStringArg(0));
    return 0;
}

// ----------------------------------------------------------------------------------------
// Camera.

int NativeAddCameraEffect(const ScriptCallContext& ctx)
{
    const int slot = ctx.GetIntArg(0);
    if (slot < 0 || slot > 3) {
        lua_pushfstring(ctx.state, "AddCameraEffect: bad effect slot %d (0 to 3)", slot);
        return -1;
    }
    ScreenEffects* fx = ScreenEffects::Get();
    if (!fx) {
        lua_pushfstring(ctx.state, "AddCameraEffect: there are no screen effects");
        return -1;
    }
    // The second argument has kind '*', so its type is settled here. Anything that is no object,
    // such as nil or false, clears the slot, while an object of another class is an error and
    // leaves the slot alone.
    zelUnk* object = ctx.GetArgType(1) == ScriptValueType::Object ? ctx.GetObjectArg(1) : nullptr;
    if (!object) {
        fx->SetCameraEffect(slot, EntityId());
        return 0;
    }
    EffectEntity* effect = DynamicCast<EffectEntity>(object);
    if (!effect) {
        lua_pushfstring(ctx.state, "AddCameraEffect: the entity is no EffectEntity");
        return -1;
    }
    fx->SetCameraEffect(slot, effect->GetId());
    effect->UpdateRenderEntity(true);
    return 0;
}

int NativeScreenShake(const ScriptCallContext& ctx)
{
    ScreenEffects* fx = ScreenEffects::Get();
    const Vec3* origin = ctx.GetVec3Arg(0);
    if (!fx || !origin)
        return 0;
    // Mind the order: scripts pass radius, amplitude, frequency, duration, but AddShake wants the
    // duration first, right after the origin. All four are floats, so a swapped pair would compile
    // without a word.
    const float radius = ctx.GetFloatArg(1);
    const float amplitude = ctx.GetFloatArg(2);
    const float frequency = ctx.GetFloatArg(3);
    const float duration = ctx.GetFloatArg(4);
    fx->AddShake(*origin, duration, radius, amplitude, frequency);
    return 0;
}

// ----------------------------------------------------------------------------------------
// The hot start. All but the three queries do nothing without the hot-start object.

float NativeOptionalFloat(const ScriptCallContext& ctx, int index, float fallback)
{
    // Asks for more arguments than the index: with one given, index 0 is read and index 1 takes
    // the fallback. This suits rows that require none; CheckNativeArgs has already tested the kind
    // of those that were given.
    return static_cast<int>(ctx.argCount) > index ? ctx.GetFloatArg(index) : fallback;
}

int NativeBeginHotStart(const ScriptCallContext& ctx)
{
    if (HotStart* hs = HotStart::Get())
        hs->Begin(NativeOptionalFloat(ctx, 0, HOTSTART_DEFAULT_SENSE),
                  NativeOptionalFloat(ctx, 1, HOTSTART_DEFAULT_REPULSION));
    return 0;
}

int NativeBeginHotStartLine(const ScriptCallContext& ctx)
{
    if (HotStart* hs = HotStart::Get())
        hs->BeginLine(NativeOptionalFloat(ctx, 0, HOTSTART_DEFAULT_LINE_SPEED),
                      NativeOptionalFloat(ctx, 1, HOTSTART_DEFAULT_LINE_SPEED));
    return 0;
}

int NativeHotStartSetMarks(const ScriptCallContext& ctx)
{
    HotStart* hs = HotStart::Get();
    // Two marks or nothing: the row requires none, so one mark alone passes the check and is
    // dropped here.
    if (hs && ctx.argCount == 2)
        hs->SetMarks(ctx.GetFloatArg(0), ctx.GetFloatArg(1));
    return 0;
}

int NativeEndHotStart(const ScriptCallContext& ctx)
{
    // Without a hot start nothing is pushed, not even a 0.
    if (HotStart* hs = HotStart::Get())
        lua_pushnumber(ctx.state, static_cast<lua_Number>(hs->End()));
    return 0;
}

int NativeHotStartDotMove(const ScriptCallContext& ctx)
{
    if (HotStart* hs = HotStart::Get())
        hs->DotMove(ctx.GetFloatArg(0), ctx.GetFloatArg(1));
    return 0;
}

// The queries take no arguments.
bool NativeNoArguments(const ScriptCallContext& ctx, const char* name)
{
    // Needed since an empty kinds string lets extra arguments through CheckNativeArgs. On false
    // the message is already on the stack and the caller has only to return -1.
    if (ctx.argCount == 0)
        return true;
    lua_pushfstring(ctx.state, "%s: bad arguments (no arguments expected)", name);
    return false;
}

int NativeHotStartGetDotPos(const ScriptCallContext& ctx)
{
    if (!NativeNoArguments(ctx, "HotStartGetDotPos"))
        return -1;
    const HotStart* hs = HotStart::Get();
    // Zero stands in when there is no hot start, which a dot resting in the middle would give as
    // well; HotStartIsActive tells the two apart.
    NativePushVec3(ctx.state, hs ? hs->GetDotPos() : Vec3(0.0f, 0.0f, 0.0f));
    return 0;
}

int NativeHotStartLineGetState(const ScriptCallContext& ctx)
{
    if (!NativeNoArguments(ctx, "HotStartLineGetState"))
        return -1;
    // The zeros remain when there is no hot start: three numbers are pushed in any case, and their
    // order, position, mark, speed, is the order the script receives them in.
    float pos = 0.0f, mark = 0.0f, speed = 0.0f;
    if (const HotStart* hs = HotStart::Get())
        hs->GetLineState(pos, mark, speed);
    lua_pushnumber(ctx.state, static_cast<lua_Number>(pos));
    lua_pushnumber(ctx.state, static_cast<lua_Number>(mark));
    lua_pushnumber(ctx.state, static_cast<lua_Number>(speed));
    return 0;
}

int NativeHotStartIsActive(const ScriptCallContext& ctx)
{
    if (!NativeNoArguments(ctx, "HotStartIsActive"))
        return -1;
    const HotStart* hs = HotStart::Get();
    lua_pushboolean(ctx.state, hs && hs->IsActive());
    return 0;
}

// ----------------------------------------------------------------------------------------
// Video and input settings.

int NativeGetDisplayModes(const ScriptCallContext& ctx)
{
    // Height over width, so 16:9 is 0.5625 and not 1.78. No argument, zero or a negative number
    // lists all modes from DISPLAY_MIN_WIDTH up.
    const float aspect = ctx.argCount > 0 ? ctx.GetFloatArg(0) : 0.0f;
    rend::DisplayModeList modes;
    rend::GetDisplayModes(modes, DISPLAY_MIN_WIDTH);
    lua_State* L = ctx.state;
    lua_createtable(L, static_cast<int>(modes.count), 0);
    int n = 0;
    for (u32 i = 0; i < modes.count && i < rend::DISPLAY_MODE_CAPACITY; ++i) {
        const rend::DisplayModeEntry& m = modes.entries[i];
        if (m.width < DISPLAY_MIN_WIDTH)
            continue;
        // The tolerance lets near misses of the same shape through: 1366 by 768 is 0.5622, within
        // 0.001 of 0.5625, while 1280 by 800 with 0.625 is left out.
        if (aspect > 0.0f &&
            !(std::fabs(static_cast<float>(m.height) / static_cast<float>(m.width) - aspect) < 0.001f))
            continue;
        lua_createtable(L, 0, 2);
        lua_pushinteger(L, static_cast<lua_Integer>(m.width));
        lua_setfield(L, -2, "width");
        lua_pushinteger(L, static_cast<lua_Integer>(m.height));
        lua_setfield(L, -2, "height");
        // n moves only for modes that are kept, so the Lua list runs from 1 without holes even
        // where entries were skipped. lua_rawseti takes the mode's table off the stack, leaving
        // the list on top for the next round.
        lua_rawseti(L, -2, ++n);
    }
    return 0;
}

int NativeGetAntialiasingModes(const ScriptCallContext& ctx)
{
    const rend::DeviceFeatures& features = rend::DeviceFeatures::Get();
    // It is the presence of an argument that picks the windowed modes; its value is not read, so 0
    // picks them too.
    const u32 mask = ctx.argCount > 0 ? features.multisampleWindowed : features.multisampleFullscreen;
    // OpenGL has no coverage-sampled modes: the CSAA bits are never listed.
    static constexpr std::pair<u32, const char*> MODES[] = {
        {rend::MSAA_MASK_2X, "2xMSAA"}, {rend::MSAA_MASK_4X, "4xMSAA"},   {rend::MSAA_MASK_6X, "6xMSAA"},
        {rend::MSAA_MASK_8X, "8xMSAA"}, {rend::MSAA_MASK_16X, "16xMSAA"},
    };
    lua_State* L = ctx.state;
    lua_newtable(L);
    int n = 0;
    for (const auto& [bit, name] : MODES) {
        // The bits are tested in rising order, so a mask with the 2x and 8x bits gives the list
        // 2xMSAA, 8xMSAA at places 1 and 2.
        if (mask & bit) {
            lua_pushstring(L, name);
            lua_rawseti(L, -2, ++n);
        }
    }
    return 0;
}

int NativeGetMaxAnisoLevel(const ScriptCallContext& ctx)
{
    lua_pushinteger(ctx.state, rend::DeviceFeatures::Get().maxAnisotropy);
    return 0;
}

int NativeGetPSVersion(const ScriptCallContext& ctx)
{
    lua_pushinteger(ctx.state, rend::DeviceFeatures::Get().maxPixelShader);
    return 0;
}

int NativeIsXInputConnected(const ScriptCallContext& ctx)
{
    lua_pushboolean(ctx.state, Gamepad::IsPadConnected(0));
    return 0;
}

int NativeIsJoystickAvailable(const ScriptCallContext& ctx)
{
    lua_pushboolean(ctx.state, Gamepad::HasDirectInputDevice());
    return 0;
}

// Answers a list of lists: one inner table per key combination bound to the command in that
// control mode, holding the names of its keys. A command bound to a two-key combination and to a
// single key gives an outer table of 2, with 2 names and 1 name inside. Without an input system or
// a binding the outer table is empty, never nil.
int NativeGetKeysByCommand(const ScriptCallContext& ctx)
{
    const char* command = ctx.GetStringArg(0);
    const u32 mode = static_cast<u32>(ctx.GetIntArg(1));
    BoundKeys keys;
    if (InputSystem* input = InputSystem::Get())
        input->GetKeysBoundTo(command, mode, keys);
    lua_State* L = ctx.state;
    lua_newtable(L);
    for (u32 i = 0; i < keys.count && i < BIND_MAX_KEYS; ++i) {
        const BoundKeys::Combination& c = keys.combinations[i];
        lua_newtable(L);
        for (u32 k = 0; k < c.count && k < BIND_MAX_KEYS; ++k) {
            lua_pushstring(L, c.names[k].CStr());
            lua_rawseti(L, -2, static_cast<int>(k + 1));
        }
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 0;
}

int NativeStringToKey(const ScriptCallContext& ctx)
{
    lua_pushinteger(ctx.state, static_cast<lua_Integer>(InputSystem::GetKeyCode(ctx.GetStringArg(0))));
    return 0;
}

int NativeKeyToString(const ScriptCallContext& ctx)
{
    const char* name = InputSystem::GetKeyName(static_cast<u32>(ctx.GetIntArg(0)));
    // GetKeyName may answer null, and lua_pushstring would turn that into nil; the script gets an
    // empty string instead.
    lua_pushstring(ctx.state, name ? name : "");
    return 0;
}

// ----------------------------------------------------------------------------------------
// Player profiles. Without the profile object the answers are empty or false.

int NativeGetProfiles(const ScriptCallContext& ctx)
{
    const Profile* p = Profile::Get();
    lua_State* L = ctx.state;
    lua_createtable(L, p ? static_cast<int>(p->GetCount()) : 0, 0);
    for (u32 i = 0; p && i < p->GetCount(); ++i) {
        lua_pushstring(L, p->GetEntry(i).name.CStr());
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 0;
}

// Making, naming and deleting profiles rewrite or remove the player's files: only the
// player's own input to the UI's menus may ask (ScriptCallContext::IsFromPlayerInput).
// A level's script, a save's actions, a cinematic, a mod's text or a console line are
// refused with an ERROR naming the script; at most PROFILE_REFUSALS_LOGGED lines a frame,
// so a script calling in a loop cannot flood the log.
constexpr u32 PROFILE_REFUSALS_LOGGED = 4;

bool NativeFromPlayer(const ScriptCallContext& ctx, const char* native)
{
    if (ctx.IsFromPlayerInput())
        return true;
    // Static, so both callers share one budget per frame. Ten refused calls in a frame give four
    // lines, the fourth with the note that more are held back, and six without a trace; a new
    // frame number starts the count again.
    static u32 s_frame = 0;
    static u32 s_logged = 0;
    if (s_frame != Timer::GetFrameCount()) {
        s_frame = Timer::GetFrameCount();
        s_logged = 0;
    }
    if (s_logged < PROFILE_REFUSALS_LOGGED) {
        ++s_logged;
        ZEL_LOG_ERROR("%s: refused: only the player's own input to the menu may make or delete a profile, and this "
                      "call comes from '%s'%s",
                      native, ctx.GetCallerChunk(),
                      s_logged == PROFILE_REFUSALS_LOGGED ? " (further refusals this frame are not logged)" : "");
    }
    return false;
}

int NativeDeleteProfile(const ScriptCallContext& ctx)
{
    // The refusal is no script error: the message goes to the log, nothing is pushed and 0 is
    // returned instead of -1.
    if (!NativeFromPlayer(ctx, "DeleteProfile"))
        return 0;
    if (Profile* p = Profile::Get())
        p->Delete(ctx.GetStringArg(0));
    return 0;
}

// Right after the first start the list holds just the default profile and IsUserProfile is false,
// so the name goes to Rename, which keeps the file and what is in it. Once IsUserProfile is true,
// calls add profiles through Create. A refused call or a bad name answers false.
int NativeCreateProfile(const ScriptCallContext& ctx)
{
    Profile* p = Profile::Get();
    const char* name = ctx.GetStringArg(0);
    bool ok = false;
    // The system's default profile is the only one: the player names it.
    if (p && NativeFromPlayer(ctx, "CreateProfile"))
        ok = p->GetCount() > 0 && !p->IsUserProfile() ? p->Rename(name) : p->Create(name);
    lua_pushboolean(ctx.state, ok);
    return 0;
}

// False also when the only profile is the default one that the system made; CreateProfile asks the
// same question to choose between renaming and adding.
int NativeExistsUserProfile(const ScriptCallContext& ctx)
{
    const Profile* p = Profile::Get();
    lua_pushboolean(ctx.state, p && p->IsUserProfile());
    return 0;
}

int NativeGetCurProfileName(const ScriptCallContext& ctx)
{
    const Profile* p = Profile::Get();
    lua_pushstring(ctx.state, p ? p->GetName() : "");
    return 0;
}

// Load swaps the current profile only when the file was read and run, so on false the script still
// has the old one. The profile being left is not saved here.
int NativeChooseProfileAsCurrent(const ScriptCallContext& ctx)
{
    Profile* p = Profile::Get();
    lua_pushboolean(ctx.state, p && p->Load(ctx.GetStringArg(0)));
    return 0;
}

int NativeExistsProfile(const ScriptCallContext& ctx)
{
    const Profile* p = Profile::Get();
    const char* name = ctx.GetStringArg(0);
    lua_pushboolean(ctx.state, p && !StrIsEmpty(name) && p->FindIdByName(name) >= 0);
    return 0;
}

int NativeIsProfileNameValid(const ScriptCallContext& ctx)
{
    lua_pushboolean(ctx.state, Profile::IsNameValid(ctx.GetStringArg(0)));
    return 0;
}

int NativeGetProfilesMaxCount(const ScriptCallContext& ctx)
{
    lua_pushinteger(ctx.state, static_cast<lua_Integer>(PROFILE_MAX_COUNT));
    return 0;
}

int NativeGetProfilesCount(const ScriptCallContext& ctx)
{
    const Profile* p = Profile::Get();
    lua_pushinteger(ctx.state, static_cast<lua_Integer>(p ? p->GetCount() : 0));
    return 0;
}

// ----------------------------------------------------------------------------------------
// Level.

int NativeInvokeStartLevel(const ScriptCallContext&)
{
    // Only posts a message; the work of starting is left to whatever handles it. Without a kernel
    // the call does nothing.
    KernelMessage msg;
    msg.id = GAME_NATIVE_LOADING_FINISHED_MSG;
    if (Kernel* kernel = Kernel::Get())
        kernel->PostMessage(msg);
    return 0;
}

// ----------------------------------------------------------------------------------------
// Network.

// "sv_start" with the level as its one argument: a name of data-folder characters only,
// so the command sees exactly one argument whatever the script passed.
int NativeMpServerStart(const ScriptCallContext& ctx)
{
    const char* map = ctx.GetStringArg(0);
    // At most 259 characters, so that with the 9 of "sv_start " and the end byte the line needs
    // 269 bytes and fits the 300 of the buffer uncut. Null and empty names are refused too, and
    // the flag then keeps the loop off a null map.
    bool safe = map && map[0] && std::strlen(map) < 260;
    for (const char* p = map; safe && *p; ++p)
        safe = std::isalnum(static_cast<unsigned char>(*p)) || std::strchr("_-./\\", *p) != nullptr;
    const ConCmd* command = ConCmdSystem::FindCommand("sv_start");
    ai::NetworkSystem* net = ai::NetworkSystem::Get();
    bool ok = false;
    if (!safe) {
        ZEL_LOG_ERROR("MpServerStart: refused the level name '%s'", map ? map : "");
    } else if (command && command->handler && net) {
        char line[300];
        std::snprintf(line, sizeof(line), "sv_start %s", map);
        ConCmdArgs args;
        args.Tokenize(line);
        command->handler(args);
        ok = net->IsHostOpen() && net->IsServer();
    }
    lua_pushboolean(ctx.state, ok);
    return 1;
}

int NativeMpClientConnect(const ScriptCallContext& ctx)
{
    ai::NetworkSystem* net = ai::NetworkSystem::Get();
    bool ok = false;
    // A host that is already open is not torn down for this: the call just answers false.
    if (net && !net->IsHostOpen()) {
        if (ctx.argCount > 1) {
            const int port = ctx.GetIntArg(1);
            // The port travels through the net_gamePort variable, since ConnectToServer is given
            // only the address, so it must be set before that call. A port outside 1 to 65535 is
            // passed over and the variable keeps its value.
            if (port >= 1 && port <= 65535)
                net_gamePort.SetInt(port);
        }
        ok = net->ConnectToServer(ctx.GetStringArg(0));
    }
    lua_pushboolean(ctx.state, ok);
    return 1;
}

int NativeServerLuaRpc(const ScriptCallContext& ctx)
{
    ai::NetworkSystem* net = ai::NetworkSystem::Get();
    if (net)
        net->ServerLuaRpc(ctx.GetDictArg(0), ctx.GetIntArg(1));
    return 0;
}

int NativeClientLuaRpc(const ScriptCallContext& ctx)
{
    ai::NetworkSystem* net = ai::NetworkSystem::Get();
    if (net)
        net->ClientLuaRpc(ctx.GetDictArg(0));
    return 0;
}

Player* PlayerArg(const ScriptCallContext& ctx, int index)
{
    // Kind 'o' only proves some engine object. The first cast narrows it to an entity, the second
    // to a player; the result can be null, which NativeMpIsPlayerReady tests before asking.
    return Player::Cast(DynamicCast<BaseEntity>(ctx.GetObjectArg(index)));
}

int NativeMpIsPlayerReady(const ScriptCallContext& ctx)
{
    GameLogic* logic = GameLogic::Get();
    if (!logic)
        return 0;
    Player* player = PlayerArg(ctx, 0);
    lua_pushboolean(ctx.state, player && logic->IsPlayerReady(player));
    return 1;
}

int NativeMpSetPlayerReady(const ScriptCallContext& ctx)
{
    if (GameLogic* logic = GameLogic::Get())
        logic->SetPlayerReady(PlayerArg(ctx, 0), ctx.GetBoolArg(1));
    return 0;
}

int NativeMpSpawnVehicle(const ScriptCallContext& ctx)
{
    if (GameLogic* logic = GameLogic::Get())
        logic->SpawnLocalVehicle(ctx.argCount > 0 ? ctx.GetStringArg(0) : nullptr);
    return 0;
}

int NativeMpSuicide(const ScriptCallContext&)
{
    if (GameLogic* logic = GameLogic::Get())
        logic->SuicidePlayerVehicle(logic->GetLocalPlayer());
    return 0;
}

int NativeMpServerAddBot(const ScriptCallContext& ctx)
{
    GameLogic* logic = GameLogic::Get();
    if (!logic)
        return 0;
    const int slot = logic->AddBot(ctx.argCount > 0 ? ctx.GetStringArg(0) : nullptr);
    // A number at or past the slot count is no player's slot and is taken as no bot added: nothing
    // is pushed then. Otherwise the new player is looked up by the slot just given out.
    if (slot >= GAME_PLAYER_SLOTS)
        return 0;
    PushEntityOrNil(ctx.state, logic->GetPlayer(slot));
    return 1;
}

int NativeMpServerAllPlayersFinished(const ScriptCallContext&)
{
    if (GameLogic* logic = GameLogic::Get())
        logic->ServerAllPlayersFinished();
    return 0;
}

int NativeMpServerBeginGame(const ScriptCallContext&)
{
    if (GameLogic* logic = GameLogic::Get())
        logic->ServerBeginGame();
    return 0;
}

int NativeMpChatMsg(const ScriptCallContext& ctx)
{
    if (GameLogic* logic = GameLogic::Get())
        logic->SendChat(ctx.GetStringArg(0));
    return 0;
}

int NativeMpStartNetLocator(const ScriptCallContext&)
{
    if (ai::NetworkSystem* net = ai::NetworkSystem::Get())
        net->StartLanBrowser();
    return 0;
}

int NativeMpStopNetLocator(const ScriptCallContext&)
{
    if (ai::NetworkSystem* net = ai::NetworkSystem::Get())
        net->StopLanBrowser();
    return 0;
}

// ----------------------------------------------------------------------------------------
// The table.

struct GameNativeRow {
    // The texts of the row, in the order name, prototype, description, needs. The last names the
    // part a row without a body waits for and is null in the rows below, as each has its body.
    GameNativeInfo info;
    // One letter per argument, as NativeArgMatches reads them. Arguments past the required ones
    // may be left out, but are checked when given.
    const char* args; // kinds of the arguments read, in order
    int required;     // how many of them must be given
    ScriptNativeFn body;
};

// The position of a row is its identity: the function array and GetGameNativeInfo both go by the
// index. A new row also needs GAME_NATIVE_COUNT raised: with the old count the compiler refuses
// the extra row, and with too high a count the last rows are empty, with a null name. Kinds and
// required count must match what the body reads, since bodies use their arguments on the strength
// of them: "vn" with 2 means a Vec3 and a number, both needed.
const GameNativeRow GAME_NATIVES[GAME_NATIVE_COUNT] = {
    {{"ScreenShake", "void ScreenShake( origin, radius, amplitude, frequency, duration )", "Shake the screen", nullptr},
     "vnnnn", 5, &NativeScreenShake},
    {{"BeginHotStart", "void BeginHotStart( sense, repulsion )", "Enter to 'Hot Start' mode", nullptr}, "nn", 0,
     &NativeBeginHotStart},
    {{"BeginHotStartLine", "void BeginHotStartLine( initVelocity, acceleration)",
      "Enter to 'Hot Start' 'dot on line' mode", nullptr},
     "nn", 0, &NativeBeginHotStartLine},
    {{"HotStartSetMarks", "void SetHotStartMarks( mark1, mark2)",
      "add 2 visual marks to hot start in 'dot on line' mode", nullptr},
     "nn", 0, &NativeHotStartSetMarks},
    {{"EndHotStart", "float EndHotStart()", "Leave 'Hot Start' mode, return result in [0..1]", nullptr}, "", 0,
     &NativeEndHotStart},
    {{"HotStartDotMove", "void HotStartDotMove( xForce, yForce )", "Move Cursor in 'Hot Start' Mode", nullptr},
     "nn", 2, &NativeHotStartDotMove},
    {{"HotStartGetDotPos", "Vec3 HotStartGetDotPos( void )", "Returns current dot pos (from -1 to 1)", nullptr},
     "", 0, &NativeHotStartGetDotPos},
    {{"HotStartLineGetState", "float, float, float HotStartLineGetState( void )",
      "Returns values describing current state of hot start line minigame", nullptr},
     "", 0, &NativeHotStartLineGetState},
    {{"HotStartIsActive", "bool HotStartIsActive( void )", "Tells if hot start minigame is active or not",
      nullptr},
     "", 0, &NativeHotStartIsActive},
    {{"GetPlayer", "Player* GetPlayer( num )", "return player with given num (or local if num not specified)", nullptr},
     "n", 0, &NativeGetPlayer},
    {{"GetLocalPlayerId", "int GetLocalPlayerId()", "return player with given num (or local if num not specified)",
      nullptr},
     "", 0, &NativeGetLocalPlayerId},
    {{"GetCharacter", "PlayerCharacter* GetCharacter()", "return the global PlayerCharacter object", nullptr},
     "", 0, &NativeGetCharacter},
    {{"IsPlaceBusy", "bool IsPlaceBusy( pos, radius )", "look if this place is busy by vehicle", nullptr}, "vn", 2,
     &NativeIsPlaceBusy},
    {{"GetEntityTopProjective", "int entityId", "Returns a rectangle on the screen that the entity occupies", nullptr},
     "nn", 2, &NativeGetEntityTopProjective},
    {{"MpIsPlayerReady", "bool MpIsPlayerReady( player )", "Call to check if specified player is ready", nullptr},
     "o", 1, &NativeMpIsPlayerReady},
    {{"MpSetPlayerReady", "void MpSetPlayerReady( player, ready )", "Set player to the ready state", nullptr},
     "ob", 2, &NativeMpSetPlayerReady},
    {{"MpSpawnVehicle", "void MpSpawnVehicle( [ setname ] )", "Spawn vehicle for local player", nullptr}, "s", 0,
     &NativeMpSpawnVehicle},
    {{"MpSuicide", "void MpSuicide()", "Suicide for local player", nullptr}, "", 0, &NativeMpSuicide},
    {{"MpServerAddBot", "Player* MpServerAddbot( botName )", "Called on server to add bot player", nullptr}, "s", 0,
     &NativeMpServerAddBot},
    {{"MpServerAllPlayersFinished", "bool MpServerAllPlayersFinished( void )", "Called on server when all players finish",
      nullptr},
     "", 0, &NativeMpServerAllPlayersFinished},
    {{"MpServerBeginGame", "bool MpServerBeginGame( void )", "Called on server to start mp game", nullptr}, "", 0,
     &NativeMpServerBeginGame},
    {{"MpServerStart", "bool MpServerStart( const char* mapName, [ optional ]const char* svName )", "Start server",
      nullptr},
     "ss", 1, &NativeMpServerStart},
    {{"MpClientConnect", "bool MpClientConnect( const char* address, [ optional ]int port )", "Connect to server",
      nullptr},
     "sn", 1, &NativeMpClientConnect},
    {{"MpChatMsg", "void MpChatMsg( const char* message", "Send chat message", nullptr}, "s", 1, &NativeMpChatMsg},
    {{"ServerLuaRpc", "void ServerLuaRpc( table rpcCall, int clientNum )", "execute RPC on given client", nullptr},
     "tn", 2, &NativeServerLuaRpc},
    {{"ClientLuaRpc", "void ClientLuaRpc( table rpcCall )", "execute RPC on server", nullptr}, "t", 1, &NativeClientLuaRpc},
    {{"MpStartNetLocator", "void MpStartNetLocator()", "", nullptr}, "", 0, &NativeMpStartNetLocator},
    {{"MpStopNetLocator", "void MpStopNetLocator()", "", nullptr}, "", 0, &NativeMpStopNetLocator},
    {{"PrecacheGun", "void PrecacheGun( const char* defName )", "Precache gun, booster, spike or gadget by given def name",
      nullptr},
     "s", 1, &NativePrecacheGun},
    {{"PrecacheVehicle", "void PrecacheVehicle( const char* defName )", "Precache vehicle by given def name", nullptr},
     "s", 1, &NativePrecacheVehicle},
    {{"PrecacheEffect", "void PrecacheEffect( const char* name )", "Precache effect by given name", nullptr}, "s", 1,
     &NativePrecacheEffect},
    {{"PrecacheSound", "void PrecacheSound( const char* name )", "Precache sound by given name", nullptr}, "s", 1,
     &NativePrecacheSound},
    {{"PrecacheDef", "void PrecacheDef( const char* defName )", "Precache def by given name", nullptr}, "s", 1,
     &NativePrecacheDef},
    {{"BuildTestRoute", "void TestRoute( tagPoint1, tagPoint1 )", "DEBUG: build test route from tagPoint to tagPoint2",
      nullptr},
     "ss", 2, &NativeBuildTestRoute},
    {{"AddCameraEffect", "void AddCameraEffect( int effectSlot, effectEntity )", "PlayerView: add camera-aligned effect",
      nullptr},
     "n*", 2, &NativeAddCameraEffect},
    {{"GetDisplayModes", "void GetDisplayModes( float aspect [optional] )",
      "Returns display modes for specified aspect (height/width)", nullptr},
     "n", 0, &NativeGetDisplayModes},
    {{"GetAntialiasingModes", "void GetAntialiasingModes( bool bWindowMode )", "Returns antialiasing modes", nullptr},
     "n", 0, &NativeGetAntialiasingModes},
    {{"GetMaxAnisoLevel", "int GetMaxAnisoLevel()", "Returns maximal level of anisotropic filtration", nullptr}, "", 0,
     &NativeGetMaxAnisoLevel},
    {{"GetPSVersion", "int GetPSVersion()", "", nullptr}, "", 0, &NativeGetPSVersion},
    {{"IsXInputConnected", "bool IsXInputConnected()", "Returns true when if an xinput gamepad is connected", nullptr},
     "", 0, &NativeIsXInputConnected},
    {{"IsJoystickAvailable", "bool IsJoystickAvailable()", "Returns true when a non xinput gamepad is connected",
      nullptr},
     "", 0, &NativeIsJoystickAvailable},
    {{"GetKeysByCommand", "bool GetKeysByCommand( const char* command, int controlMode )",
      "Returns keys that binded with specified command", nullptr},
     "sn", 2, &NativeGetKeysByCommand},
    {{"StringToKey", "int StringToKey( const char* str )", "Returns key integer value by its name ", nullptr}, "s", 1,
     &NativeStringToKey},
    {{"KeyToString", "const char* KeyToString( int key )", "Returns key name by its integer value", nullptr}, "n", 1,
     &NativeKeyToString},
    {{"GetProfiles", "table GetProfiles()", "Returns list of ptofiles names", nullptr}, "", 0, &NativeGetProfiles},
    {{"DeleteProfile", "void DeleteProfile( string name )", "Deletes the profile with the specified name",
      nullptr},
     "s", 1, &NativeDeleteProfile},
    {{"CreateProfile", "bool CreateProfile( string name )", "Creates the a profile with the specified name",
      nullptr},
     "s", 1, &NativeCreateProfile},
    {{"ExistsUserProfile", "bool ExistsUserProfile()",
      "Tells if any profile created by an user (that is not default) exists", nullptr},
     "", 0, &NativeExistsUserProfile},
    {{"GetCurProfileName", "string GetCurProfileName()", "Returns a name of the current profile", nullptr}, "", 0,
     &NativeGetCurProfileName},
    {{"ChooseProfileAsCurrent", "bool ChooseProfileAsCurrent( string name )",
      "Sets a profile with the specified name as current one", nullptr},
     "s", 1, &NativeChooseProfileAsCurrent},
    {{"ExistsProfile", "bool ExistsProfile( string name )", "Tells if a profile with the specified name already exists",
      nullptr},
     "s", 1, &NativeExistsProfile},
    {{"IsProfileNameValid", "bool IsProfileNameValid( string name )",
      "Tells if a name is valid for using as a new profile name; in particular checks for bad symbols and string length",
      nullptr},
     "s", 1, &NativeIsProfileNameValid},
    {{"GetProfilesMaxCount", "int GetProfilesMaxCount()", "Returns maximal possible number of profiles", nullptr},
     "", 0, &NativeGetProfilesMaxCount},
    {{"GetProfilesCount", "int GetProfilesCount()", "Returns current number of profiles", nullptr}, "", 0,
     &NativeGetProfilesCount},
    {{"InvokeStartLevel", "void InvokeStartLevel()", "", nullptr}, "", 0, &NativeInvokeStartLevel},
};

// The function registered for row I: the common argument checks, then the row's body or
// the line of the part it waits for.
template <int I>
int GameNative(const ScriptCallContext& ctx)
{
    // The function type takes only the call context, so the row's number is carried as a template
    // argument: each row gets a function of its own that knows which row it serves.
    const GameNativeRow& row = GAME_NATIVES[I];
    // CheckNativeArgs has pushed the message by now; -1 marks it as an error.
    if (!CheckNativeArgs(ctx, row.args, row.required))
        return -1;
    if (row.body)
        return row.body(ctx);
    lua_pushfstring(ctx.state, "%s: needs %s, which is not built yet", row.info.name, row.info.needs);
    return -1;
}

// Expands the sequence 0, 1, 2 and so on into the addresses of GameNative for 0, 1, 2, so entry i
// serves row i. The array's size comes from the sequence, and adding a row needs no change here.
template <int... I>
constexpr std::array<ScriptNativeFn, sizeof...(I)> MakeGameNativeFunctions(std::integer_sequence<int, I...>)
{
    return {&GameNative<I>...};
}

constexpr auto GAME_NATIVE_FUNCTIONS = MakeGameNativeFunctions(std::make_integer_sequence<int, GAME_NATIVE_COUNT>());

} // namespace

const GameNativeInfo& GetGameNativeInfo(int index)
{
    // The cast turns a negative index into a very large one, so a single comparison catches both
    // ends: -1 becomes 4294967295. An index out of range answers with row 0, not with a reference
    // past the table.
    return GAME_NATIVES[static_cast<u32>(index) < GAME_NATIVE_COUNT ? index : 0].info;
}

void RegisterGameNatives()
{
    ScriptServer* scripts = ScriptServer::Get();
    // Called too early, before the script state exists, this registers nothing and says nothing;
    // the caller must come again afterwards.
    if (!scripts || !scripts->GetState())
        return;
    // A second boot in the same script state finds them there.
    for (int i = 0; i < GAME_NATIVE_COUNT; ++i) {
        const GameNativeInfo& info = GAME_NATIVES[i].info;
        // Name and function are paired by i. A global that is already a function is left alone,
        // whoever defined it.
        if (scripts->Globals().GetType(info.name) != ScriptValueType::Function)
            scripts->RegisterFunction(info.name, info.prototype, info.description, GAME_NATIVE_FUNCTIONS[size_t(i)]);
    }
}

} // namespace zel::ai
