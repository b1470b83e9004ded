// The vehicle entity: construction, reflected members and script methods, the per-frame
// update with the driver's controls, parameter sets, ghost mode, physics setup, hiding and
// the developer display.
#include "game/vehicles/Cabin.h"
#include "game/vehicles/VehicleCrew.h"
#include "game/vehicles/Vehicle.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <new>

#include "engine/RenderModel.h"
#include "game/entities/DamageInfo.h"
#include "game/entities/EffectEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameHooks.h"
#include "game/entities/Members.h"
#include "game/vehicles/JetBooster.h"
#include "game/weapons/Gun.h"
#include "game/weapons/WeaponUtil.h"
#include "kernel/CVar.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/Random.h"
#include "kernel/Variant.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsJoint.h"
#include "physics/PhysicsShared.h"
#include "physics/TraceHelpers.h"
#include "rendersystem/DebugText.h"
#include "rendersystem/HelperDraw.h"
#include "script/ScriptServer.h"
#include "sound/SoundSystem.h"

namespace zel::ai {

// Caps how far GetSpeedLimit may move the smoothed speed limit, in m/s per second. At the default
// 1.5 and a 0.02 s frame the limit shifts by at most 0.03 m/s, so a booster or modifier change
// fades in rather than jumps.
CVar veh_maxVelChangeSeed("veh_maxVelChangeSeed", CVAR_FLOAT, "1.5", CVAR_NOSAVE);
// A wheel number counted from 1, with 0 for no display. CheckWheelDebugIndex writes 1 back into it
// when the number has no matching wheel.
CVar veh_wheelDebug("veh_wheelDebug", CVAR_INT, "0", CVAR_NOSAVE);
CVar veh_aiDebug("veh_aiDebug", CVAR_INT, "0", CVAR_NOSAVE);

namespace {

// Definitions and scripts give speeds in km/h while the update works in m/s, so 90 km/h is stored
// as 25. Apply it once, where a value comes in.
constexpr float KMH_TO_MS = 0.2777778f;
constexpr float DEG_TO_RAD = 0.017453292f;
constexpr float WAKE_TIME = 0.4f;
constexpr float GHOST_OPACITY = 0.5f;
// Length of the pulsing phase at the start of ghost mode. GhostStep does not look for a free place
// before it has passed, so the ghost lasts at least this long unless it is switched off from
// outside.
constexpr float GHOST_BLINK_TIME = 3.0f;
constexpr u16 WHEEL_GROUP_KEEP = 2;
constexpr u16 DOMINANCE_VEHICLE = 1;

// Takes the magnitude before clamping, so -0.7 gives 0.7 and -3 gives 1. The sign is lost on
// purpose: ApplyPlayerControls adds it back from the key that is held.
float Clamp01(float v)
{
    return std::clamp(std::fabs(v), 0.0f, 1.0f);
}

// Fetches the vehicle a script method was called on, checked against the class descriptor. The
// wrappers that use the result test it for null, and those that return a value push a fallback
// such as false, 0 or -1.
Vehicle* Self(IScriptCall& call)
{
    return static_cast<Vehicle*>(call.GetObject(0, &Vehicle::s_classDesc));
}

zelUnk* CreateVehicleObject()
{
    // The nothrow form makes a failed allocation return null instead of throwing through the class
    // factory.
    return new (std::nothrow) Vehicle();
}

// Guns are not mounted yet: the "guns" table's keys are the slots.
bool GunSlotKey(const ScriptDict& def, int index, const char*& out)
{
    ScriptDict guns;
    if (def.GetType("guns") != ScriptValueType::Table || !def.GetDict("guns", guns))
        return false;
    // Slots are numbered by the order in which the iterator walks the table, so an index means
    // something only against the same unchanged table.
    ScriptDictIter it(guns);
    if (!it.First())
        return false;
    int i = 0;
    do {
        // The position is compared before the key's type, so a key that is not a string still
        // takes up an index. With the keys "left" and 5, index 0 gives "left" and index 1 gives
        // false.
        if (i++ == index)
            return it.GetKeyType() == ScriptValueType::String && it.GetKeyString(out);
    } while (it.Next());
    return false;
}

int GunSlotCount(const ScriptDict& def)
{
    ScriptDict guns;
    if (def.GetType("guns") != ScriptValueType::Table || !def.GetDict("guns", guns))
        return 0;
    // Counts every pair of the table, whatever the type of its key, which matches the numbering
    // GunSlotKey uses.
    return guns.GetPairCount();
}

bool HasGunSlot(const ScriptDict& def, const char* name)
{
    ScriptDict guns;
    // A slot exists when its entry is anything but null; what the entry holds is not looked at.
    // The type test on "guns" comes before GetDict, so a definition without that table simply has
    // no slots.
    return name && def.GetType("guns") == ScriptValueType::Table && def.GetDict("guns", guns) &&
           guns.GetType(name) != ScriptValueType::Null;
}

// Script methods. Arguments are read before anything with a destructor is made.
int Script_SetPathByName(IScriptCall& call)
{
    Vehicle* v = Self(call);
    const char* name = call.GetString(1);
    call.PushBool(v && v->SetPathByName(name));
    // The return value is the number of results pushed: 1 here, 0 in the wrappers that only act.
    // It must agree with the Push calls made on each path.
    return 1;
}

int Script_SetRole(IScriptCall& call)
{
    Vehicle* v = Self(call);
    const char* name = call.GetString(1);
    if (v)
        v->SetRole(name);
    return 0;
}

int Script_SetRaceState(IScriptCall& call)
{
    Vehicle* v = Self(call);
    const int state = call.GetInt(1);
    if (v)
        v->SetRaceState(state);
    return 0;
}

int Script_SetRamPhase(IScriptCall& call)
{
    Vehicle* v = Self(call);
    const int phase = call.GetInt(1);
    if (v)
        v->SetRamPhase(phase);
    return 0;
}

int Script_SetRamParams(IScriptCall& call)
{
    Vehicle* v = Self(call);
    const float speed = call.GetFloat(1), impulse = call.GetFloat(2), evade = call.GetFloat(3);
    if (v)
        v->SetRamParams(speed, impulse, evade);
    return 0;
}

int Script_AddRamPath(IScriptCall& call)
{
    Vehicle* v = Self(call);
    const char* name = call.GetString(1);
    const float value = call.GetFloat(2);
    if (v)
        v->AddRamPath(name, value);
    return 0;
}

int Script_GetPosOnPath(IScriptCall& call)
{
    Vehicle* v = Self(call);
    const char* name = call.GetString(1);
    call.PushFloat(v ? v->GetPosOnPath(name) : 0.0f);
    return 1;
}

int Script_GetDistFromPathBegin(IScriptCall& call)
{
    Vehicle* v = Self(call);
    call.PushFloat(v ? v->GetDistFromPathBegin() : 0.0f);
    return 1;
}

int Script_SetStartingPoint(IScriptCall& call)
{
    Vehicle* v = Self(call);
    const int point = call.GetInt(1);
    call.PushBool(v && v->SetStartingPoint(point));
    return 1;
}

int Script_GetPath(IScriptCall& call)
{
    Vehicle* v = Self(call);
    call.PushInt(v ? i32(v->m_path) : -1);
    return 1;
}

int Script_GetCurPoint(IScriptCall& call)
{
    Vehicle* v = Self(call);
    call.PushInt(v ? v->GetCurPoint() : -1);
    return 1;
}

int Script_SetMaxSpeed(IScriptCall& call)
{
    Vehicle* v = Self(call);
    const float kmh = call.GetFloat(1);
    if (v)
        v->SetMaxSpeed(kmh);
    return 0;
}

int Script_SetPhysParams(IScriptCall& call)
{
    Vehicle* v = Self(call);
    const char* name = call.GetString(1);
    call.PushBool(v && v->SetPhysParams(name));
    return 1;
}

int Script_SetFightMode(IScriptCall& call)
{
    Vehicle* v = Self(call);
    const bool fight = call.GetBool(1);
    call.PushBool(v && v->ChangeFightMode(fight));
    return 1;
}

int Script_IsInFightMode(IScriptCall& call)
{
    Vehicle* v = Self(call);
    call.PushBool(v && v->m_fightMode);
    return 1;
}

int Script_IsChangingFightMode(IScriptCall& call)
{
    Vehicle* v = Self(call);
    call.PushBool(v && !v->HasFlags(ENTITY_DEAD) && v->m_modeChanging);
    // A dead vehicle reports no running change even if the flag is still set, because Update
    // returns before TransformStep once the vehicle is dead and the change would not go on.
    return 1;
}

int Script_Alarm(IScriptCall& call)
{
    Vehicle* v = Self(call);
    const bool on = call.GetBool(1);
    if (v)
        v->Alarm(on);
    return 0;
}

int Script_SetHeadlight(IScriptCall& call)
{
    Vehicle* v = Self(call);
    const bool on = call.GetBool(1);
    if (v)
        v->SwitchHeadlight(on);
    return 0;
}

int Script_ControlByPlayer(IScriptCall& call)
{
    Vehicle* v = Self(call);
    const bool on = call.GetBool(1);
    // The result is the state before the call and not whether the call worked, so false also comes
    // back when a player has just been given a vehicle that no player drove before.
    call.PushBool(v && v->SetPlayerControlled(on));
    return 1;
}

int Script_SetSkinByName(IScriptCall& call)
{
    Vehicle* v = Self(call);
    const char* name = call.GetString(1);
    if (v)
        v->SetSkin(name);
    return 0;
}

int Script_AddGun(IScriptCall& call)
{
    Vehicle* v = Self(call);
    const char* slot = call.GetString(1);
    const char* def = call.GetString(2);
    if (v)
        v->AddGunToSlot(slot, def);
    return 0;
}

int Script_RemoveGun(IScriptCall& call)
{
    Vehicle* v = Self(call);
    const char* slot = call.GetString(1);
    if (v)
        v->RemoveGunFromSlot(slot);
    return 0;
}

int Script_GetGunIdBySlotName(IScriptCall& call)
{
    Vehicle* v = Self(call);
    const char* slot = call.GetString(1);
    call.PushInt(v ? i32(v->GetGunIdBySlot(slot)) : -1);
    return 1;
}

// The HUD's equipment: the gun that leads the primary group and the jet booster, nil without.
int Script_GetPrimaryGun(IScriptCall& call)
{
    Vehicle* v = Self(call);
    call.PushObject(v ? v->GetFirstPrimaryGun() : nullptr);
    return 1;
}

int Script_GetBooster(IScriptCall& call)
{
    Vehicle* v = Self(call);
    call.PushObject(v ? v->GetBooster() : nullptr);
    return 1;
}

int Script_GetNumSlots(IScriptCall& call)
{
    Vehicle* v = Self(call);
    call.PushInt(v && v->GetDef() ? GunSlotCount(v->GetDef()->table) : 0);
    return 1;
}

int Script_GetSlotName(IScriptCall& call)
{
    Vehicle* v = Self(call);
    const int index = call.GetInt(1);
    const char* name = nullptr;
    if (v && v->GetDef() && index >= 0 && GunSlotKey(v->GetDef()->table, index, name) && name) {
        call.PushString(name);
        return 1;
    }
    // One value is pushed on this path too, so a script that walks the slots past the end gets a
    // result it can test.
    call.PushString(nullptr);
    return 1;
}

int Script_IsValidSlotName(IScriptCall& call)
{
    Vehicle* v = Self(call);
    const char* name = call.GetString(1);
    call.PushBool(v && v->GetDef() && HasGunSlot(v->GetDef()->table, name));
    return 1;
}

int Script_SetSteerAngle(IScriptCall& call)
{
    Vehicle* v = Self(call);
    const float degrees = call.GetFloat(1);
    if (v)
        v->SetSteerAngle(degrees);
    return 0;
}

int Script_SetControlParam(IScriptCall& call)
{
    Vehicle* v = Self(call);
    const int param = call.GetInt(1);
    const bool set = call.GetBool(2);
    const float value = call.GetFloat(3);
    // Scripts pass the control first and the pressed flag second, while SetControl takes them the
    // other way round. Both convert silently from one to the other, so a swap here would still
    // compile.
    if (v)
        v->SetControl(set, param, value);
    return 0;
}

int Script_SetBlowTimeout(IScriptCall& call)
{
    Vehicle* v = Self(call);
    const float seconds = call.GetFloat(1);
    // Only stored here. Update counts it down once the vehicle is dead and a blow-up is pending.
    if (v)
        v->m_blowTimeout = seconds;
    return 0;
}

int Script_RespawnNearPlayer(IScriptCall& call)
{
    Vehicle* v = Self(call);
    const float distance = call.GetFloat(1);
    const char* support = call.GetString(2);
    call.PushBool(v && v->RespawnNearPlayer(distance, support));
    return 1;
}

int Script_EnableAi(IScriptCall& call)
{
    Vehicle* v = Self(call);
    const bool on = call.GetBool(1);
    if (v)
        v->EnableAi(on);
    return 0;
}

int Script_AllowAiTransform(IScriptCall& call)
{
    Vehicle* v = Self(call);
    const bool on = call.GetBool(1);
    if (v)
        v->m_aiMayTransform = on;
    return 0;
}

int Script_EnableDownforce(IScriptCall& call)
{
    Vehicle* v = Self(call);
    const bool on = call.GetBool(1);
    if (v)
        v->m_downForceEnabled = on;
    return 0;
}

int Script_SetDamageCoef(IScriptCall& call)
{
    Vehicle* v = Self(call);
    const float coef = call.GetFloat(1);
    if (v)
        v->SetDamageCoef(coef);
    return 0;
}

int Script_SetBoostCoef(IScriptCall& call)
{
    Vehicle* v = Self(call);
    const float coef = call.GetFloat(1);
    // Negative factors become 0, and so does NaN, since its comparison with 0 is false.
    // GetSpeedLimit multiplies this by the booster's top speed, so 0 leaves the normal limit in
    // place.
    if (v)
        v->m_boostCoef = coef > 0.0f ? coef : 0.0f;
    return 0;
}

int Script_Boost(IScriptCall& call)
{
    Vehicle* v = Self(call);
    const bool on = call.GetBool(1);
    if (v)
        v->SetBoosting(on);
    return 0;
}

int Script_SetBrake(IScriptCall& call)
{
    Vehicle* v = Self(call);
    const bool on = call.GetBool(1);
    if (v)
        v->SetBrake(on);
    return 0;
}

int Script_DieAndBlow(IScriptCall& call)
{
    Vehicle* v = Self(call);
    // No action call means no caller, so the damage record names nobody as the cause of death.
    if (v)
        v->ActionDieAndBlow(nullptr);
    return 0;
}

int Script_IsControlledByPlayer(IScriptCall& call)
{
    Vehicle* v = Self(call);
    call.PushBool(v && v->IsPlayerControlled());
    return 1;
}

int Script_ForceSetFightMode(IScriptCall& call)
{
    Vehicle* v = Self(call);
    if (v)
        v->ForceSetFightMode();
    return 0;
}

int Script_GetSpeed(IScriptCall& call)
{
    Vehicle* v = Self(call);
    call.PushFloat(v ? v->GetSignedSpeedKmh() : 0.0f);
    return 1;
}

int Script_EnableBreaking(IScriptCall& call)
{
    Vehicle* v = Self(call);
    const bool on = call.GetBool(1);
    if (v)
        v->m_breaking = on;
    return 0;
}

int Script_EnableInvariability(IScriptCall& call)
{
    Vehicle* v = Self(call);
    const bool on = call.GetBool(1);
    if (v)
        v->EnableInvariability(on);
    return 0;
}

int Script_SetRamTarget(IScriptCall& call)
{
    Vehicle* v = Self(call);
    const char* name = call.GetString(1);
    EntityContainer* c = EntityContainer::Get();
    BaseEntity* target = c && name && *name ? c->FindEntityByName(name) : nullptr;
    // A null, empty or unknown name leaves target null, which clears the old ram target. A script
    // can therefore drop the target by passing an empty name.
    if (v)
        v->m_ramTarget = target ? target->GetId() : EntityId();
    return 0;
}

int Script_SetMotorSoundDef(IScriptCall& call)
{
    Vehicle* v = Self(call);
    const char* name = call.GetString(1);
    if (v)
        v->SetMotorSoundDef(name);
    return 0;
}

int Script_SetIdleGear(IScriptCall& call)
{
    Vehicle* v = Self(call);
    const bool on = call.GetBool(1);
    if (v)
        v->SetIdleGear(on);
    return 0;
}

int Script_SetVehicleHiden(IScriptCall& call)
{
    Vehicle* v = Self(call);
    const bool on = call.GetBool(1);
    if (v)
        v->SetVehicleHidden(on);
    return 0;
}

int Script_GetEngineRPM(IScriptCall& call)
{
    Vehicle* v = Self(call);
    call.PushFloat(v ? v->m_motor.rpm : 0.0f);
    return 1;
}

int Script_GetEngineMaxRPM(IScriptCall& call)
{
    Self(call);
    // The same constant for every vehicle; MotorStep also uses it as the upper bound of the idle
    // rpm.
    call.PushFloat(VEHICLE_MAX_RPM);
    return 1;
}

int Script_GetEngineGear(IScriptCall& call)
{
    Vehicle* v = Self(call);
    call.PushInt(v ? v->m_motor.gear : 0);
    return 1;
}

int Script_EnableEngineSound(IScriptCall& call)
{
    Vehicle* v = Self(call);
    const bool on = call.GetBool(1);
    if (v)
        v->m_engineSound = on;
    return 0;
}

int Script_EnableTireSound(IScriptCall& call)
{
    Vehicle* v = Self(call);
    const bool on = call.GetBool(1);
    if (v)
        v->m_tireSound = on;
    return 0;
}

int Script_ResetVehicleSpeed(IScriptCall& call)
{
    Vehicle* v = Self(call);
    // Velocities are written only to a body that the simulation moves freely. A kinematic one
    // follows the poses it is given, so it has no momentum to clear.
    if (v && v->m_actor && v->m_actor->IsDynamic() && !v->m_actor->IsKinematic()) {
        v->m_actor->SetLinearVelocity(Vec3(0.0f, 0.0f, 0.0f));
        v->m_actor->SetAngularVelocity(Vec3(0.0f, 0.0f, 0.0f));
    }
    return 0;
}

int Script_EnableBrakes(IScriptCall& call)
{
    Vehicle* v = Self(call);
    const bool on = call.GetBool(1);
    if (v)
        v->EnableBrakes(on);
    return 0;
}

// What scripts can call: name, function, return type, parameters and help text. The row of nulls
// ends the table and must stay last. Scripts look methods up by the exact name in the first
// column, so changing a name breaks the scripts that use it.
const ScriptMethodRecord VEHICLE_METHODS[] = {
    {"SetPathByName", &Script_SetPathByName, "bool", "const char* pathName", "follow the named path"},
    {"SetRole", &Script_SetRole, "void", "const char* role", "AI role: \"race\", \"ram\", \"traffic\" or \"\""},
    {"SetRaceState", &Script_SetRaceState, "void", "int state", "which following path a racer takes (0..2)"},
    {"SetRamPhase", &Script_SetRamPhase, "void", "int phase", "ram phase: 0 evade, 1 attack"},
    {"SetRamParams", &Script_SetRamParams, "void", "float attackSpeed, float attackImpulse, float evadeDist",
     "ram tuning"},
    {"AddRamPath", &Script_AddRamPath, "void", "const char* pathName, float value", "add a path to the ram pool"},
    {"GetPosOnPath", &Script_GetPosOnPath, "float", "const char* pathName", "position along the path, 0..1"},
    {"GetDistFromPathBegin", &Script_GetDistFromPathBegin, "float", "", "distance from the current path's start"},
    {"SetStartingPoint", &Script_SetStartingPoint, "bool", "int point", "start point on the current path"},
    {"GetPath", &Script_GetPath, "EntityId", "", "current path id, -1 for none"},
    {"GetCurPoint", &Script_GetCurPoint, "int", "", "current path point, -1 for none"},
    {"SetMaxSpeed", &Script_SetMaxSpeed, "void", "float kmh", "AI speed cap in km/h"},
    {"SetPhysParams", &Script_SetPhysParams, "bool", "const char* setName", "load a VehicleParams set"},
    {"SetFightMode", &Script_SetFightMode, "bool", "bool fight", "change into fight or peace mode"},
    {"IsInFightMode", &Script_IsInFightMode, "bool", "", "whether the guns are out"},
    {"IsChangingFightMode", &Script_IsChangingFightMode, "bool", "", "whether a mode change is running"},
    {"Alarm", &Script_Alarm, "void", "bool on", "switch the alarm"},
    {"SetHeadlight", &Script_SetHeadlight, "void", "bool on", "switch the headlights"},
    {"ControlByPlayer", &Script_ControlByPlayer, "bool", "bool on", "hand the vehicle to a player; the old state"},
    {"SetSkinByName", &Script_SetSkinByName, "void", "const char* skin", "skin of the vehicle and its equipment"},
    {"AddGun", &Script_AddGun, "void", "const char* slot, const char* gunDef", "mount a gun on a slot"},
    {"RemoveGun", &Script_RemoveGun, "void", "const char* slot", "take the gun off a slot"},
    {"GetGunIdBySlotName", &Script_GetGunIdBySlotName, "EntityId", "const char* slot", "the gun on a slot"},
    {"GetPrimaryGun", &Script_GetPrimaryGun, "Gun*", "", "the first gun of the primary group, nil for none"},
    {"GetBooster", &Script_GetBooster, "JetBooster*", "", "the jet booster, nil for none"},
    {"GetNumSlots", &Script_GetNumSlots, "int", "", "number of gun slots"},
    {"GetSlotName", &Script_GetSlotName, "const char*", "int index", "name of a gun slot, nil past the end"},
    {"IsValidSlotName", &Script_IsValidSlotName, "bool", "const char* slot", "whether the vehicle has the slot"},
    {"SetSteerAngle", &Script_SetSteerAngle, "void", "float degrees", "set the wheels' steering angle"},
    {"SetControlParam", &Script_SetControlParam, "void", "int control, bool pressed, float value",
     "press or release a driver control (0..4)"},
    {"SetBlowTimeout", &Script_SetBlowTimeout, "void", "float seconds", "delay from death to the blow-up"},
    {"RespawnNearPlayer", &Script_RespawnNearPlayer, "bool", "float distance, const char* supportPath",
     "put a racer back on its path near the player"},
    {"EnableAi", &Script_EnableAi, "void", "bool on", "switch the AI driver"},
    {"AllowAiTransform", &Script_AllowAiTransform, "void", "bool on", "let the AI change fight mode"},
    {"EnableDownforce", &Script_EnableDownforce, "void", "bool on", "switch the down force"},
    {"SetDamageCoef", &Script_SetDamageCoef, "void", "float coef", "damage factor of every gun on the vehicle"},
    {"SetBoostCoef", &Script_SetBoostCoef, "void", "float coef", "booster push factor, 0 or more"},
    {"Boost", &Script_Boost, "void", "bool on", "switch the booster"},
    {"SetBrake", &Script_SetBrake, "void", "bool on", "the script's hand brake"},
    {"DieAndBlow", &Script_DieAndBlow, "void", "", "kill the vehicle and blow it up at once"},
    {"IsControlledByPlayer", &Script_IsControlledByPlayer, "bool", "", "whether a player drives"},
    {"ForceSetFightMode", &Script_ForceSetFightMode, "void", "", "fight mode without the animation"},
    {"GetSpeed", &Script_GetSpeed, "float", "", "speed in km/h, negative backwards"},
    {"EnableBreaking", &Script_EnableBreaking, "void", "bool on", "break things ahead before touching them"},
    {"EnableInvariability", &Script_EnableInvariability, "void", "bool on", "ghost mode"},
    {"SetRamTarget", &Script_SetRamTarget, "void", "const char* entityName", "the entity to ram"},
    {"SetMotorSoundDef", &Script_SetMotorSoundDef, "void", "const char* tableName", "engine sample set"},
    {"SetIdleGear", &Script_SetIdleGear, "void", "bool on", "hold the player's vehicle in idle gear"},
    {"SetVehicleHiden", &Script_SetVehicleHiden, "void", "bool hidden", "hide the vehicle, collisions off"},
    {"GetEngineRPM", &Script_GetEngineRPM, "float", "", "engine rpm"},
    {"GetEngineMaxRPM", &Script_GetEngineMaxRPM, "float", "", "largest engine rpm"},
    {"GetEngineGear", &Script_GetEngineGear, "int", "", "gear, negative for reverse"},
    {"EnableEngineSound", &Script_EnableEngineSound, "void", "bool on", "switch the engine sound"},
    {"EnableTireSound", &Script_EnableTireSound, "void", "bool on", "switch the tire sound"},
    {"ResetVehicleSpeed", &Script_ResetVehicleSpeed, "void", "", "stop the body"},
    {"EnableBrakes", &Script_EnableBrakes, "void", "bool on", "automatic brakes when almost stopped"},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Actions, outputs and stored fields that maps and other entities reach by name. It has no end
// marker, as s_members works out its length from the array. The saved fields also carry the map
// property flag, so a level can start a vehicle in fight mode or with its headlights on.
const MemberInfo VEHICLE_MEMBERS[] = {
    ZEL_MEMBER_ACTION(Vehicle, DieAndBlow),
    ZEL_MEMBER_ACTION(Vehicle, SetPath),
    ZEL_MEMBER_ACTION(Vehicle, SetRacePath),
    ZEL_MEMBER_ACTION(Vehicle, StartAlarm),
    ZEL_MEMBER_ACTION(Vehicle, EnableHeadlight),
    ZEL_MEMBER_ACTION(Vehicle, DisableHeadlight),
    ZEL_MEMBER_OUTPUT(Vehicle, m_diedEvent, "OnDie"),
    ZEL_MEMBER_ACTION(Vehicle, EnableAI),
    ZEL_MEMBER_ACTION(Vehicle, DisableAI),
    ZEL_MEMBER_ACTION(Vehicle, SetRamRole),
    ZEL_MEMBER_FIELD(Vehicle, m_aiEnabled, MEMBER_BOOL, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "ai_enabled"),
    ZEL_MEMBER_FIELD(Vehicle, m_inFightMode, MEMBER_BOOL, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "in_fight_mode"),
    ZEL_MEMBER_FIELD(Vehicle, m_headlight, MEMBER_BOOL, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "headlight"),
    ZEL_MEMBER_ACTION(Vehicle, EnableBreaking),
    ZEL_MEMBER_ACTION(Vehicle, DisableBreaking),
    ZEL_MEMBER_ACTION(Vehicle, EnableDownforce),
    ZEL_MEMBER_ACTION(Vehicle, DisableDownforce),
    ZEL_MEMBER_ACTION(Vehicle, HideVehicle),
    ZEL_MEMBER_ACTION(Vehicle, ShowVehicle),
    ZEL_MEMBER_ACTION(Vehicle, AddToMiniMap),
};

// The action's parameter as text, or null without a call. The users below pass that null on or
// test it themselves.
const char* ActionText(const ActionCall* call)
{
    return call ? call->params.ToString() : nullptr;
}

} // namespace

// Joins the factory, the method table and the base class. Its address is the identity of the
// class: Self checks script objects against it and RegisterVehicleClasses compares it to see
// whether registration has been done.
ClassDesc Vehicle::s_classDesc = {"Vehicle", sizeof(Vehicle), &CreateVehicleObject, &zelUnk::Destroy,
                                  &Wheeled::s_classDesc, -1, -1, 0xFFFFFFFFu, VEHICLE_METHODS};

// Holds only the vehicle's own members and links to the Wheeled list for the inherited ones.
const MemberList Vehicle::s_members = {VEHICLE_MEMBERS, sizeof(VEHICLE_MEMBERS) / sizeof(VEHICLE_MEMBERS[0]),
                                       "Vehicle", &Wheeled::s_members};

namespace {

// What the weapons ask of a vehicle.
class VehicleOps : public IVehicleHooks {
public:
    bool IsPlayerControlled(BaseEntity* vehicle) override
    {
        // The weapons pass any entity here, so one that is not a vehicle, such as another target,
        // has to come out as not driven by a player.
        Vehicle* v = DynamicCast<Vehicle>(vehicle);
        return v && v->IsPlayerControlled();
    }
    void Paralyze(BaseEntity* vehicle, float seconds) override
    {
        if (Vehicle* v = DynamicCast<Vehicle>(vehicle))
            v->Paralyze(seconds);
    }
};

// Lives at file scope because SetVehicleHooks is handed its address.
VehicleOps g_vehicleOps;

} // namespace

// Sets the weapon hooks, then registers the classes a vehicle depends on, then the two vehicle
// descriptors. A failure among the first group returns false before any vehicle descriptor is
// handed in.
bool RegisterVehicleClasses()
{
    SetVehicleHooks(&g_vehicleOps);
    // The guns and equipment the vehicles carry come with them.
    if (!RegisterWeaponClasses() || !RegisterEquipmentClasses() || !RegisterPathClasses() ||
        !RegisterPanelClasses() || !RegisterCabinClasses() || !RegisterCrewClasses())
        return false;
    // Already handed in (a second boot): nothing to do.
    if (&GetGameClassDesc(GameClass::Vehicle) == &Vehicle::s_classDesc)
        return true;
    // The base class goes in first, and if that fails the vehicle's own descriptor is not handed
    // in.
    return SetGameClassDesc(GameClass::Wheeled, &Wheeled::s_classDesc) &&
           SetGameClassDesc(GameClass::Vehicle, &Vehicle::s_classDesc);
}

Vehicle::Vehicle()
{
    SetClassDesc(&s_classDesc);
    MemoryTagScope tag("AI/Entities");
    // One draw for both scan timers, one for the mine timer.
    m_enemyTimer = m_obstacleTimer = float(Rand() % 32768) / 32767.0f * 0.5f;
    // Rand() % 32768 runs from 0 to 32767, so the quotient covers 0 to 1 with both ends included:
    // a draw of 16384 starts this timer near 5.0. Random starts keep vehicles made in the same
    // frame from all scanning together.
    m_mineTimer = float(Rand() % 32768) / 32767.0f * 10.0f;
}

Vehicle::~Vehicle()
{
    ReleaseHeadlightTextures();
    // DestroyPhysics releases this joint as well and clears the pointer, so whichever runs first
    // leaves nothing for the other to release twice.
    if (m_trailerJoint) {
        PhysicsJoint::Release(m_trailerJoint);
        m_trailerJoint = nullptr;
    }
    ActionList::Clear(m_diedEvent);
}

const MemberList* Vehicle::GetMembers() const
{
    return &s_members;
}

bool Vehicle::PostSpawn()
{
    if (!AnimatedEntity::PostSpawn())
        return false;
    // The in_fight_mode property only records the wish. It is carried out here without the
    // animation, once the base class has spawned, so the vehicle appears with its guns already
    // out.
    if (m_inFightMode)
        ForceSetFightMode();
    return true;
}

void Vehicle::Remove()
{
    // Looping sounds would go on without their vehicle, so they are stopped before the base class
    // removes it. The channel handles are reset even when there is no sound system, so no stale
    // handle is left behind.
    m_motorSounds.StopAll();
    if (SoundSystem::Get() && m_paralyseSound.IsValid())
        m_paralyseSound.Stop();
    m_paralyseSound = SoundChannel();
    if (SoundSystem::Get())
        for (SoundChannel* c : {&m_alarmSound, &m_skidSound, &m_skidFadeSound})
            if (c->IsValid())
                c->Stop();
    m_alarmSound = m_skidSound = m_skidFadeSound = SoundChannel();
    Wheeled::Remove();
}

void Vehicle::SyncFromActor(PhysicsActor* actor)
{
    // Without a body the motor sound keeps its last position and the pose comes from the entity's
    // own matrix, so a null actor is a valid argument.
    if (actor)
        m_motorSounds.Set3DAttributes(actor->pose.GetTranslation(), actor->GetLinearVelocity());
    SetBodyPose(0, actor ? actor->pose : GetWorldMatrix());
    // The scene culls by the item's box: left where the truck started, it would vanish
    // from view as soon as it drove out of that box.
    UpdateSceneItem();
}

// ---- Controls ---------------------------------------------------------------------

void Vehicle::SetControl(bool pressed, int control, float value)
{
    // The number becomes a shift count below, so it has to be checked before it is used.
    if (control < 0 || control >= VEHICLE_CONTROL_COUNT) {
        ZEL_LOG_ERROR("Vehicle::SetControl: '%s': control %d out of 0..4", NameText(), control);
        return;
    }
    // Input is dropped unless a player drives a living vehicle that is not paralysed. Neither the
    // bits nor the values change in that case.
    if (!m_playerControlled || HasFlags(ENTITY_DEAD) || m_paralyseTime > 0.0f)
        return;
    // Each control owns one bit of m_controls: control 3 has the mask 8, so pressing it turns 1
    // into 9 and releasing it turns 9 back into 1. The others keep their state.
    const u8 bit = u8(1u << control);
    m_controls = pressed ? u8(m_controls | bit) : u8(m_controls & ~bit);
    switch (control) {
    case VEHICLE_CONTROL_LEFT:
    case VEHICLE_CONTROL_RIGHT:
        m_steering = value;
        // Remembers the side pressed last, which wins in ApplyPlayerControls while both keys are
        // down. A release does not change it.
        if (pressed)
            m_lastSteerSide = control;
        break;
    case VEHICLE_CONTROL_THROTTLE:
        m_throttle = value;
        break;
    case VEHICLE_CONTROL_BRAKE:
        m_brake = value;
        break;
    // The hand brake has no strength, only its bit, which ApplyPlayerControls reads on the next
    // update.
    default:
        break;
    }
}

bool Vehicle::SetPlayerControlled(bool on)
{
    const bool previous = m_playerControlled;
    // Runs only when a player really gives the vehicle up. Calling this with false on a vehicle
    // that no player drove skips the clean-up.
    if (!on && previous) {
        // The owning player's hand-over of its controls waits for the player class.
        m_rollingSound.Stop();
        m_idleGear = false;
        m_playerHandBrake = false;
        for (u32 i = 0; i < GetWheelCount(); ++i) {
            // ApplyWheelTorques rewrites the side grip of the driving wheels for a player, lower
            // while the hand brake is on. The base values go back here, or the next driver would
            // inherit that grip, because the rewriting stops once no player drives.
            WheelRecord& w = GetWheel(i);
            WheelSetup s = w.wheel.GetSetup();
            s.longitudinal.extremumValue = w.baseLongExtremum;
            s.longitudinal.asymptoteValue = w.baseLongAsymptote;
            s.lateral.extremumValue = w.baseLatExtremum;
            s.lateral.asymptoteValue = w.baseLatAsymptote;
            w.wheel.SetSetup(s);
        }
    }
    SetRelationshipGroup(on ? VEHICLE_GROUP_PLAYER : VEHICLE_GROUP_AI);
    // Given to or taken from a player: the clients place it at once.
    m_netReset = true;
    m_playerControlled = on;
    // The AI's path, enemies and switch are cleared when a player takes over. They are not
    // restored when the player leaves: the AI stays off until EnableAi or the EnableAI action
    // turns it on.
    if (on) {
        m_curPoint = -1;
        m_onPath = false;
        m_path = EntityId();
        m_enemyCount = 0;
        m_aiEnabled = false;
    }
    return previous;
}

void Vehicle::SetHandBrake(bool on)
{
    if (!m_playerControlled) {
        ZEL_LOG_ERROR("Vehicle::SetHandBrake valid only for player vehicle!");
        return;
    }
    // A sleeping body is not simulated, so it is woken for the change to have an effect. Repeating
    // the current state does not wake it.
    if (on != m_playerHandBrake && m_actor && WheeledBody::IsSleeping(m_actor))
        m_actor->WakeUp(WAKE_TIME);
    // In idle gear the hand brake keeps its state, whether it was on or off. ApplyPlayerControls
    // compares the key with that state on each update, so the key takes effect once idle gear
    // ends.
    if (!m_idleGear)
        m_playerHandBrake = on;
}

void Vehicle::SetIdleGear(bool on)
{
    if (!m_playerControlled) {
        ZEL_LOG_ERROR("Vehicle::SetIdleGear valid only for player vehicle!");
        return;
    }
    m_idleGear = on;
    // The idle rpm starts from what the motor is doing now, so the engine sound, which follows
    // m_idleRpm in idle gear, does not jump. MotorStep moves it from there.
    m_idleRpm = m_motor.rpm;
}

void Vehicle::SetBrake(bool on)
{
    // Unlike SetHandBrake this works for any driver and keeps its own flag, so releasing the
    // player's hand brake does not release the script's.
    if (on != m_scriptHandBrake && m_actor && m_actor->IsDynamic() && WheeledBody::IsSleeping(m_actor))
        m_actor->WakeUp(WAKE_TIME);
    m_scriptHandBrake = on;
}

void Vehicle::SetSteerAngle(float degrees)
{
    // Pending steering input is dropped, or SteeringStep would turn towards it again. With no
    // input, that step then brings the wheels back to straight at the steering rate, so the angle
    // set here is a starting point and does not hold.
    m_steering = 0.0f;
    const float limit = std::fabs(m_steer.maxAngle);
    // The limit is taken as a magnitude because maxAngle may carry a sign. With a limit of 0.6
    // rad, 90 degrees (1.57 rad) is stored as 0.6 and -90 degrees as -0.6.
    m_steerAngle = std::clamp(degrees * DEG_TO_RAD, -limit, limit);
    for (u32 i = 0; i < GetWheelCount(); ++i)
        if (GetWheel(i).flags & WHEEL_STEERABLE)
            GetWheel(i).wheel.SetSteerAngle(m_steerAngle);
}

// Gives the body's speed along its nose in m/s, not just a sign. Forward is the negated third row
// of the pose, so with an unrotated pose a velocity of (0, 0, -10) gives 10. It is 0 without a
// body.
float Vehicle::DriveSign() const
{
    const Vec3 v = m_actor ? m_actor->GetLinearVelocity() : Vec3(0.0f, 0.0f, 0.0f);
    const Vec3 forward = m_actor ? -m_actor->pose.GetRow(2) : Vec3(0.0f, 0.0f, -1.0f);
    return v.Dot(forward);
}

float Vehicle::GetSignedSpeedKmh() const
{
    const float f = DriveSign();
    const float sign = f > 0.0f ? 1.0f : (f < 0.0f ? -1.0f : 0.0f);
    // The size comes from the driving wheels and the sign from the body's motion. Wheels at 10 m/s
    // on a body that slides backwards give -36, and a body with no forward motion at all gives 0
    // even if its wheels spin.
    return m_speed * sign * 3.6f;
}

// ---- Parameter sets ---------------------------------------------------------------

bool Vehicle::SetPhysParams(const char* name)
{
    const char* def = DefText();
    // A null name is treated as an empty one, so it goes through the same lookup and error text as
    // any other unknown set.
    const char* set = name ? name : "";
    ScriptDict params, table, steering;
    if (!m_definition.GetDict("VehicleParams", params)) {
        ZEL_LOG_ERROR("%s: VehicleParams table not found!", def);
        return false;
    }
    if (params.GetType(set) != ScriptValueType::Table || !params.GetDict(set, table)) {
        ZEL_LOG_ERROR("%s: VehicleParams.%s.%s table not found!", def, def, set);
        return false;
    }
    if (table.GetType("steering") != ScriptValueType::Table || !table.GetDict("steering", steering) ||
        !ReadSteering(steering)) {
        ZEL_LOG_ERROR("%s: table VehicleParams.%s.%s.steering not found or invalid!", def, def, set);
        return false;
    }
    float v = 0.0f;
    // The steering table and this coefficient are required and end the load with false. The motor
    // power and the top speed below fall back to defaults with a warning.
    if (table.GetType("brake_coeff") != ScriptValueType::Float || !table.GetFloat("brake_coeff", v) ||
        !std::isfinite(v)) {
        ZEL_LOG_ERROR("%s: %s.VehicleParams.%s.brake_coeff not found or invalid!", def, def, set);
        return false;
    }
    m_brakeCoeff = v;
    if (table.GetType("motor_power") != ScriptValueType::Float || !table.GetFloat("motor_power", v) ||
        std::isnan(v)) {
        ZEL_LOG_WARNING("%s: VehicleParams.%s.%s.power not found! 1.0f is default!", def, def, set);
        v = 1.0f;
    }
    // Only NaN was refused above, so this brings negative power to 0 and infinite power to the
    // largest float.
    m_motor.power = std::clamp(v, 0.0f, FLT_MAX);
    if (table.GetType("max_velocity") != ScriptValueType::Float || !table.GetFloat("max_velocity", v) ||
        std::isnan(v)) {
        ZEL_LOG_WARNING("%s: VehicleParams.%s.%s.max_velocity not found! FLT_MAX is default!", def, def, set);
        m_maxVelocity = FLT_MAX;
    } else {
        // A value of 180 km/h is stored as 50 m/s. An infinite one becomes FLT_MAX, the same
        // number that stands for no limit when the entry is missing.
        m_maxVelocity = std::min(v * KMH_TO_MS, FLT_MAX);
    }
    return true;
}

bool Vehicle::SetParamModifier(const char* name, const ModValue& mod)
{
    const std::string_view n = name ? name : "";
    // An added or replacing amount is in the units of the definition and must be converted like
    // it, while the other kinds keep their number. Adding 36 to max_velocity adds 10 m/s, but a
    // factor of 1.2 has to stay 1.2.
    const bool converted = mod.type == MOD_ADD || mod.type == MOD_REPLACE;
    if (n == "motor_power") {
        // This modifier and the ones for speed, steering and brakes are kept beside the base value
        // and applied when it is read, so RestoreParam only has to clear them.
        m_motor.powerMod = mod;
    } else if (n == "max_velocity") {
        m_maxVelocityMod = {mod.type, converted ? mod.value * KMH_TO_MS : mod.value};
    } else if (n == "steering_min_velocity") {
        m_steerMinMod = {mod.type, converted ? mod.value * DEG_TO_RAD : mod.value};
    } else if (n == "steering_max_velocity") {
        m_steerMaxMod = {mod.type, converted ? mod.value * DEG_TO_RAD : mod.value};
    } else if (n == "brake_coeff") {
        m_brakeMod = mod;
    } else if (n == "motor_forward_ratios") {
        ScriptDict motor;
        if (m_definition.GetType("motor") == ScriptValueType::Table && m_definition.GetDict("motor", motor))
            m_motor.ModifyForwardRatios(motor, mod.type, mod.value);
        else
            ZEL_LOG_ERROR("Can't find motor def");
    } else if (n == "health") {
        // The result becomes the current health at once, while the maximum only grows. From a
        // maximum of 100, a result of 150 sets both to 150, and a result of 50 sets the health to
        // 50 and leaves the maximum at 100.
        const float value = mod.Apply(m_maxHealth);
        if (value > m_maxHealth)
            m_maxHealth = value;
        m_health = value;
    }
    // Also reached for a name that matches nothing, so true does not mean that a parameter was
    // changed.
    return true;
}

void Vehicle::RestoreParam(const char* name)
{
    const std::string_view n = name ? name : "";
    if (n == "motor_power") {
        m_motor.powerMod = ModValue();
    } else if (n == "max_velocity") {
        m_maxVelocityMod = ModValue();
    } else if (n == "steering_min_velocity") {
        m_steerMinMod = ModValue();
    } else if (n == "steering_max_velocity") {
        m_steerMaxMod = ModValue();
    } else if (n == "brake_coeff") {
        m_brakeMod = ModValue();
    } else if (n == "motor_forward_ratios") {
        ScriptDict motor;
        // Adding 0 to the ratios of the motor definition gives back the plain ones, so no copy of
        // them has to be kept.
        if (m_definition.GetType("motor") == ScriptValueType::Table && m_definition.GetDict("motor", motor))
            m_motor.ModifyForwardRatios(motor, MOD_ADD, 0.0f);
    } else if (n == "health") {
        float health = 100.0f;
        // A definition without health counts as 100. An entry that is there but cannot be read as
        // a finite number leaves both health values alone.
        if (m_definition.GetType("health") == ScriptValueType::Null) {
            health = 100.0f;
        } else if (!m_definition.GetFloat("health", health) || !std::isfinite(health)) {
            ZEL_LOG_WARNING("'%s': Can't restore health", DefText());
            return;
        }
        // Health above the restored maximum is cut down to it, but lower health is not topped up:
        // 150 becomes 100, and 40 stays 40.
        if (m_health > health)
            m_health = health;
        m_maxHealth = health;
    }
}

float Vehicle::GetSpeedLimit(float dt)
{
    float limit = m_maxVelocity;
    // An active booster can only raise the limit. If its top speed times the factor is below the
    // normal limit, the normal one stays.
    if (const JetBooster* booster = GetBooster())
        if (booster->m_active)
            limit = std::max(limit, m_boostCoef * booster->m_topSpeed);
    limit = m_maxVelocityMod.Apply(limit);
    // A negative dt asks for the limit without smoothing and leaves the stored value as it was.
    if (dt >= 0.0f) {
        // With nothing stored yet the first limit is taken as it is. After that it moves in steps:
        // from 20 towards 30 m/s with a rate of 1.5 and a dt of 0.1, the next limit is 20.15.
        if (m_prevSpeedLimit > 0.0f) {
            const float step = veh_maxVelChangeSeed.GetFloat() * dt;
            limit = std::clamp(limit, m_prevSpeedLimit - step, m_prevSpeedLimit + step);
        }
        m_prevSpeedLimit = limit;
    }
    // The AI's cap comes after the smoothing and is not stored, so it acts at once and lifting it
    // does not start a slow climb from the capped value.
    return std::min(limit, m_aiSpeedCap);
}

float Vehicle::GetSteeringRate() const
{
    float s = m_speed;
    // Despite the names, minLinear is the upper speed bound and maxLinear the lower one: they are
    // the speeds at which the steering rate is smallest and largest. The speed is held between
    // them.
    if (s > m_steer.minLinear)
        s = m_steer.minLinear;
    else if (s < m_steer.maxLinear)
        s = m_steer.maxLinear;
    const float vMin = m_steerMinMod.Apply(m_steer.minVelocity);
    const float vMax = m_steerMaxMod.Apply(m_steer.maxVelocity);
    const float span = m_steer.minLinear - m_steer.maxLinear;
    // Equal speeds give no range to blend over: such a table steers at its fastest rate.
    if (span == 0.0f)
        return vMax;
    // Blends from the fast rate at low speed to the slow rate at high speed. With maxLinear 5,
    // minLinear 25 and rates of 2 and 0.5, a speed of 5 gives 2, 15 gives 1.25 and 25 gives 0.5.
    return (vMax - vMin) * (1.0f - (s - m_steer.maxLinear) / span) + vMin;
}

// ---- Roles and paths ----------------------------------------------------------------

void Vehicle::ReleaseAllFire()
{
    SetFiring(false, VEHICLE_FIRE_ALL);
}

void Vehicle::EnableAi(bool on)
{
    m_aiEnabled = on;
    // The AI leaves its last inputs behind, and MotorStep would go on using them, so they are
    // cleared. While a player drives, these same fields hold the player's input and must not be
    // touched.
    if (!on && !m_playerControlled) {
        ReleaseAllFire();
        m_drive = 0.0f;
        m_steering = 0.0f;
    }
}

void Vehicle::SetMotorSoundDef(const char* tableName)
{
    m_motorSounds.StopAll();
    ScriptDict globals, table;
    if (tableName)
        ScriptServer::Get()->GetGlobals(globals);
    // The tests run in order, so a null name ends the chain before globals, which is still empty
    // then, is read.
    if (!tableName || globals.GetType(tableName) != ScriptValueType::Table || !globals.GetDict(tableName, table)) {
        ZEL_LOG_ERROR("failed to set motor sound from table '%s'!", tableName ? tableName : "");
        return;
    }
    m_motorSounds.Load(table);
}

bool Vehicle::SetSkin(const char* name)
{
    RenderModel* model = GetModelData();
    // No model, no name and an unknown name all end as -1, and the vehicle keeps the skin it has.
    const int skin = model && name ? model->GetSkinIndex(name) : -1;
    if (skin < 0) {
        ZEL_LOG_ERROR("Vehicle '%s' dont have skin '%s'", NameText(), name ? name : "");
        return false;
    }
    SetModel(model, skin);
    return true;
}

// ---- Actions ------------------------------------------------------------------------

void Vehicle::ActionDieAndBlow(ActionCall* call)
{
    if (HasFlags(ENTITY_DEAD))
        return;
    DamageInfo info;
    info.InitWithDirection(nullptr, call ? call->caller : nullptr, Vec3(0.0f, 0.0f, 0.0f), Vec3(0.0f, 1.0f, 0.0f),
                           0.0f, DMG_GENERIC);
    // Killed comes first and the timeout is zeroed after it, so a delay set earlier is dropped.
    // The dead branch of Update then blows the vehicle up on its next pass if a blow-up is
    // pending.
    Killed(info);
    m_blowTimeout = 0.0f;
}

void Vehicle::ActionSetPath(ActionCall* call)
{
    SetPathByName(ActionText(call));
}

void Vehicle::ActionSetRacePath(ActionCall* call)
{
    m_raceState = 1;
    SetRole(VEHICLE_ROLE_RACE);
    // A hand brake set by a script would hold the racer at the start, so the action releases it.
    SetBrake(false);
    SetPathByName(ActionText(call));
}

void Vehicle::ActionStartAlarm(ActionCall*)
{
    Alarm(true);
}

void Vehicle::ActionEnableHeadlight(ActionCall*)
{
    SwitchHeadlight(true);
}

void Vehicle::ActionDisableHeadlight(ActionCall*)
{
    SwitchHeadlight(false);
}

void Vehicle::ActionEnableAI(ActionCall*)
{
    // Switching on needs only the flag. Switching off goes through EnableAi, which also releases
    // the fire and the inputs.
    m_aiEnabled = true;
}

void Vehicle::ActionDisableAI(ActionCall*)
{
    EnableAi(false);
}

void Vehicle::ActionSetRamRole(ActionCall* call)
{
    SetRole(VEHICLE_ROLE_RAM);
    SetBrake(false);
    const char* name = ActionText(call);
    EntityContainer* c = EntityContainer::Get();
    BaseEntity* target = c && name && *name ? c->FindEntityByName(name) : nullptr;
    // The action's text is the name of the entity to ram. If none is found the old target is
    // cleared, yet the role is still set and the AI still switched on.
    m_ramTarget = target ? target->GetId() : EntityId();
    m_aiEnabled = true;
    // The ram parameters start over: attacks given up below 50 km/h near the target, no
    // push, no evade distance.
    m_minAttackSpeed = 50.0f * KMH_TO_MS;
    m_ramAttackImpulse = 0.0f;
    m_ramEvadeDistance = 0.0f;
}

void Vehicle::ActionEnableBreaking(ActionCall*)
{
    m_breaking = true;
}

void Vehicle::ActionDisableBreaking(ActionCall*)
{
    m_breaking = false;
}

void Vehicle::ActionEnableDownforce(ActionCall*)
{
    m_downForceEnabled = true;
}

void Vehicle::ActionDisableDownforce(ActionCall*)
{
    m_downForceEnabled = false;
}

void Vehicle::ActionHideVehicle(ActionCall*)
{
    SetVehicleHidden(true);
}

void Vehicle::ActionShowVehicle(ActionCall*)
{
    SetVehicleHidden(false);
}

void Vehicle::ActionAddToMiniMap(ActionCall*)
{
    ScriptDict globals, ui;
    ScriptServer::Get()->GetGlobals(globals);
    // Does nothing while the UI table or its function is absent. BeginFieldCall is tested last
    // because it opens the call that the two lines below fill in and finish.
    if (globals.GetType("UI") != ScriptValueType::Table ||
        !globals.GetDict("UI", ui) || !ui.BeginFieldCall("AddVehiclesToMap"))
        return;
    ui.PushInt(i32(GetId()));
    ui.CallVoid();
}

// ---- Update -------------------------------------------------------------------------

void Vehicle::Update()
{
    MemoryTagScope tag("AI/Entities");
    const float dt = EntityContainer::s_frameTime;
    AnimatedEntity::Update();
    if (m_actor) {
        RefreshWheels();
        // Taken before ApplyDownForce, so these are the body's velocities as the last physics step
        // left them.
        m_stepLinearVelocity = m_actor->GetLinearVelocity();
        m_stepAngularVelocity = m_actor->GetAngularVelocity();
        ApplyDownForce(dt);
        UpdateSuspensionSound();
    }
    // The driver's ejection reads the impulse and the hit-by-player flag that the last
    // step's contacts left; the flag is cleared after it, so that the contacts that arrive
    // after this update set it for the next one.
    if (!HasFlags(ENTITY_REMOVED))
        DriverStep(dt);
    m_hitByPlayer = false;
    // Tested again because DriverStep ran since the first test, and a removed vehicle must not be
    // updated further.
    if (HasFlags(ENTITY_REMOVED))
        return;
    if (HasFlags(ENTITY_DEAD)) {
        // The wreck waits for its timeout, but more damage can cut the wait short: with
        // m_blowHealth at 50, health of -60 blows it up at once. A dead vehicle gets none of the
        // steps below.
        if (m_blowPending) {
            m_blowTimeout -= dt;
            if (m_blowTimeout <= 0.0f || m_health < -m_blowHealth)
                BlowUp();
        }
        return;
    }
    // Turns the held keys into m_drive and m_steering, which MotorStep uses later in this same
    // update, so it has to run first.
    if (m_playerControlled)
        ApplyPlayerControls();
    // Only the vehicle of the local player has the rolling sound. It stops when tire sounds are
    // off or time stands still, and the other branch ends a sound left over from when this vehicle
    // was the local player's.
    if (m_playerControlled && GetGameHooks().GetLocalPlayerVehicle() == this) {
        if (m_tireSound && dt > 0.0f)
            UpdateRollingSound();
        else
            m_rollingSound.Stop();
    } else if (m_rollingSound.IsPlaying()) {
        m_rollingSound.Stop();
    }
    ParalysisStep(dt);
    if (m_playerControlled) {
        JumpAndDrift();
        // Aiming is left out on a network client and while the guns cannot be used: out of fight
        // mode, during a mode change or when paralysed.
        if (m_fightMode && !IsTransforming() && m_paralyseTime <= 0.0f && !GetGameHooks().IsClient())
            AimStep(dt);
    } else if (m_aiEnabled) {
        UpdateAi(dt);
    }
    TransformStep();
    CabinStep();
    // The steps below act on the body. Without one, the vehicle still runs its AI, mode change and
    // cabin.
    if (!m_actor)
        return;
    GunCollisionStep();
    m_panelManager.ProcessReleases(m_actor);
    MotorStep(dt);
    if (m_playerControlled && !GetGameHooks().IsClient())
        StrandedStep(dt);
    LightsStep();
    BreakGlass(m_contactImpulse);
    // The sums hold what the contacts added since the last update. DriverStep and BreakGlass have
    // read the impulse by now, so this is the point where they can start from 0 for the next step.
    m_contactForce = Vec3(0.0f, 0.0f, 0.0f);
    m_contactImpulse = Vec3(0.0f, 0.0f, 0.0f);
    m_lastFrameTime = dt;
    if (m_breaking)
        BreakingSweep(dt);
    if (m_ghost)
        GhostStep();
}

// Helps a player whose vehicle hangs on its body. After resting long enough it counts as stranded,
// and then the held keys push and turn the body directly, or right it when tipped. It ends when
// the vehicle moves fast enough, is righted, or stands on its wheels again.
void Vehicle::StrandedStep(float dt)
{
    // Tipped, its wheels may touch a wall it leans on: that is not standing on them.
    const bool tipped = GetWorldMatrix().GetRow(1).y < VEHICLE_RIGHTING_UP;
    // All wheels touching and the body upright means there is nothing to help with. Writing the
    // time test as !(dt > 0) also catches NaN.
    if (!m_actor || !m_actor->IsDynamic() || m_actor->IsKinematic() || !(dt > 0.0f) || GetWheelCount() == 0 ||
        (m_contactCount >= i32(GetWheelCount()) && !tipped)) {
        m_strandedTime = 0.0f;
        m_tippedTime = 0.0f;
        m_stranded = false;
        return;
    }
    const Vec3 velocity = m_actor->GetLinearVelocity();
    const float speedSq = velocity.LengthSquared();
    // Twice the speed the push below aims for, so the push alone does not count as having got
    // free. Squares are compared to save a square root.
    const float freeSpeed = 2.0f * VEHICLE_STRANDED_PUSH_SPEED;
    if (m_stranded && speedSq > freeSpeed * freeSpeed) {
        // Free again: driving on, or falling off what held it.
        m_strandedTime = 0.0f;
        m_stranded = false;
        return;
    }
    // The keys the player holds, pressed some way (the drive value also carries a booster's
    // push, and a pad's trigger at rest presses the throttle by nothing).
    const bool forward = (m_controls & (1u << VEHICLE_CONTROL_THROTTLE)) != 0 && m_throttle > 0.0f;
    const bool backward = (m_controls & (1u << VEHICLE_CONTROL_BRAKE)) != 0 && m_brake > 0.0f;
    const bool steered = (m_controls & ((1u << VEHICLE_CONTROL_LEFT) | (1u << VEHICLE_CONTROL_RIGHT))) != 0 &&
                         m_steering != 0.0f;
    if (!m_stranded) {
        // Resting on the body: no wheel on anything, or the wheels that touch do not move it
        // while the drive keys are held (its weight on a wall's top edge, not on them).
        const bool keys = forward || backward || steered;
        const bool resting = speedSq < VEHICLE_STRANDED_REST_SPEED * VEHICLE_STRANDED_REST_SPEED &&
                             (m_contactCount == 0 || keys);
        // The rest has to be unbroken: one update of faster motion, or of wheels touching with no
        // key held, starts the count again from 0.
        if (!resting) {
            m_strandedTime = 0.0f;
            return;
        }
        m_strandedTime += dt;
        if (m_strandedTime < VEHICLE_STRANDED_TIME)
            return;
        m_stranded = true;
        m_tippedTime = 0.0f;
    }
    if (tipped) {
        // No push moves a truck on its roof or side: the keys held a while right it.
        if (!(forward || backward || steered)) {
            m_tippedTime = 0.0f;
            return;
        }
        m_tippedTime += dt;
        // The timer is not reset when RightTipped finds no room, so it is tried again on each
        // update while the keys stay held.
        if (m_tippedTime >= VEHICLE_RIGHTING_TIME && RightTipped()) {
            m_tippedTime = 0.0f;
            m_strandedTime = 0.0f;
            m_stranded = false;
        }
        return;
    }
    const Matrix4 world = GetWorldMatrix();
    const Vec3 up = world.GetRow(1);
    Vec3 spin = m_actor->GetAngularVelocity();
    Vec3 linear = velocity;
    bool moved = false;
    // Both keys held cancel out to 0, which leaves only the turning.
    const float drive = forward == backward ? 0.0f : (forward ? 1.0f : -1.0f);
    if (steered) {
        // As the wheels would turn it: the nose towards the steered side going forward, the
        // other way in reverse. (The physics layer takes a spin about an axis with the sense
        // of its own mirrored space.)
        const float side = (m_steering > 0.0f ? 1.0f : -1.0f) * (drive < 0.0f ? -1.0f : 1.0f);
        const Vec3 axis = up.LengthSquared() > 0.0f ? up * (1.0f / up.Length()) : Vec3(0.0f, 1.0f, 0.0f);
        // Replaces the spin about the vehicle's own up axis and keeps the rest. With the axis (0,
        // 1, 0), a spin of (1, 3, 0) loses its 3, gets the fixed turn rate in its place and keeps
        // the 1.
        spin = spin - axis * spin.Dot(axis) + axis * (side * VEHICLE_STRANDED_TURN_RATE);
        moved = true;
    }
    Vec3 push = GetDirection() * drive;
    push.y = 0.0f;
    // Too short when no drive key counts or the nose points straight up or down. The test also
    // keeps the division below away from a length of 0.
    if (push.LengthSquared() > 0.0001f) {
        push = push * (1.0f / push.Length());
        // Only towards ground: the edge of the level has nothing beyond it to land on.
        const Vec3 centre = m_actor->GetMassGlobalPosition();
        const Vec3* bounds = GetBoundingBox();
        // Half the diagonal of the box plus 1 lies beyond the body whichever way it faces. A box
        // of 2 by 3 by 6 has a diagonal of 7, so the ground is looked for 4.5 ahead of the centre
        // of mass.
        const Vec3 ahead = centre + push * ((bounds[1] - bounds[0]).Length() * 0.5f + 1.0f);
        TraceResult ground;
        TraceHelpers::TraceLineIgnoreEntity(ahead, ahead - Vec3(0.0f, VEHICLE_STRANDED_GROUND_DEPTH, 0.0f), ground, 1,
                                            0xFFFFFFFFu, this);
        const float along = velocity.Dot(push);
        if (ground.hitCount > 0 && along < VEHICLE_STRANDED_PUSH_SPEED) {
            // Adds only what is missing, so the push does not build up from frame to frame. If the
            // push speed were 2 and the vehicle already moved at 0.5 that way, 1.5 would be added.
            linear = linear + push * (VEHICLE_STRANDED_PUSH_SPEED - along);
            moved = true;
        }
    }
    // With nothing to change the velocities are not written, so the body is left to the
    // simulation.
    if (!moved)
        return;
    m_actor->SetLinearVelocity(linear);
    m_actor->SetAngularVelocity(spin);
}

void Vehicle::ApplyPlayerControls()
{
    const bool left = (m_controls & (1u << VEHICLE_CONTROL_LEFT)) != 0;
    const bool right = (m_controls & (1u << VEHICLE_CONTROL_RIGHT)) != 0;
    float steering = 0.0f;
    // With both keys down the one pressed last steers, and letting it go hands over to the other
    // without a new press.
    if (m_lastSteerSide == VEHICLE_CONTROL_LEFT) {
        if (left)
            steering = -Clamp01(m_steering);
        else if (right)
            steering = Clamp01(m_steering);
    } else {
        if (right)
            steering = Clamp01(m_steering);
        else if (left)
            steering = -Clamp01(m_steering);
    }
    // The signed result overwrites the input it came from. That is stable because Clamp01 drops
    // the sign: left at 0.7 becomes -0.7, and the next update reads it as 0.7 and gets -0.7 again.
    // With no key held it becomes 0.
    m_steering = steering;

    const bool throttle = (m_controls & (1u << VEHICLE_CONTROL_THROTTLE)) != 0;
    const bool brake = (m_controls & (1u << VEHICLE_CONTROL_BRAKE)) != 0;
    float drive = 0.0f;
    // Both pedals together work against the motion: rolling forward applies the brake value,
    // rolling backward the throttle, and below 0.01 m/s neither, so the vehicle does not creep.
    if (throttle && brake) {
        if (m_speed <= 0.01f)
            drive = 0.0f;
        else if (m_drivingAxleSpeed > 0.0f)
            drive = -Clamp01(m_brake);
        else
            drive = Clamp01(m_throttle);
    } else if (brake) {
        drive = -Clamp01(m_brake);
    } else if (throttle) {
        drive = Clamp01(m_throttle);
    } else {
        // Without a pedal, a booster that is pushing counts as full throttle, so the motor does
        // not hold the vehicle back.
        drive = GetBoostForce() != 0.0f ? 1.0f : 0.0f;
    }
    m_drive = drive;
    // A sleeping body would not react to the wheel torques, so any input wakes it before
    // MotorStep.
    if ((steering != 0.0f || drive != 0.0f) && m_actor)
        m_actor->WakeUp(WAKE_TIME);

    const bool handBrake = (m_controls & (1u << VEHICLE_CONTROL_HANDBRAKE)) != 0;
    // Goes through SetHandBrake so that the waking and the idle gear rule apply here too.
    if (handBrake != m_playerHandBrake)
        SetHandBrake(handBrake);
}

void Vehicle::MotorStep(float dt)
{
    // Time standing still silences the motor and leaves early, because the limiter below divides
    // by dt.
    if (dt <= 0.0f) {
        m_motorSounds.StopAll();
        return;
    }
    m_prevSpeed = m_speed;
    // Speed as the driving wheels see it: 50 rad/s on a radius of 0.4 is 20 m/s. Wheels spinning
    // on the spot therefore count as speed.
    m_speed = std::fabs(m_drivingAxleSpeed) * m_drivingRadius;
    // The motor stands where the wheels do (ApplyWheelTorques' band): a truck at rest after
    // reversing keeps a hair of backward wheel speed, which the motor would take for
    // rolling backwards and so give the throttle no torque, while the wheels' brakes, seeing
    // a truck at rest, do not stop it either.
    const float axle = m_speed < VEHICLE_STANDING_SPEED ? 0.0f : m_drivingAxleSpeed;
    float drive = m_motor.Update(m_drive, dt, axle);
    float brake = 0.0f;
    float limit = GetSpeedLimit(dt);
    if (m_drivingAxleSpeed < 0.0f)
        limit = std::min(limit, VEHICLE_MAX_REVERSE_SPEED);
    const float r = m_drivingRadius;
    bool limited = false;
    // The limit is compared as wheel speed, so the radius must be above 0 before dividing by it.
    if (m_drivingCount > 0 && r > 0.0f && std::fabs(m_drivingAxleSpeed) > limit / r) {
        limited = true;
        drive = 0.0f;
        // The torque that would bring the wheel down to the limit within this frame, with mass * r
        // * r as its inertia. For a limit of 40 rad/s, an axle at 42, dt 0.02, mass 20 and radius
        // 0.5 it is 2 / 0.02 * 5 = 500.
        brake = std::fabs(limit / r - std::fabs(m_drivingAxleSpeed)) / dt * m_drivingWheelMass * r * r;
    }
    // Comes before ApplyWheelTorques, which hands the new angle to the wheels.
    SteeringStep(dt);
    if (m_idleGear) {
        // Any pedal revs the engine by 7000 rpm per second and none lets it fall by 5000: at 0.02
        // s that is +140 or -100. The drive torque is zeroed below, so the engine is heard revving
        // but does not pull.
        m_idleRpm = std::clamp(m_idleRpm + dt * (m_drive == 0.0f ? -5000.0f : 7000.0f), VEHICLE_IDLE_MIN_RPM,
                               VEHICLE_MAX_RPM);
        drive = 0.0f;
    }
    ApplyWheelTorques(drive, brake);
    // The booster and reverse gear exclude each other: one that is active while the gear is
    // negative is switched off.
    if (m_motor.gear < 0)
        if (JetBooster* booster = GetBooster())
            if (booster->m_active)
                SetBoosting(false);
    // No booster push above the speed limit, where the wheels are being braked, nor in idle gear.
    if (!limited && !m_idleGear)
        BoosterPushStep(dt);
    if (m_engineSound)
        m_motorSounds.Update(GetPosition(), m_idleGear ? m_idleRpm : m_motor.rpm);
    else
        m_motorSounds.StopAll();
}

void Vehicle::SteeringStep(float dt)
{
    const float rate = GetSteeringRate();
    const float limit = std::fabs(m_steer.maxAngle);
    float angle = m_steerAngle;
    if (m_steering != 0.0f) {
        // The minus sign turns the steering input into the wheel's sense: with maxAngle 0.5, full
        // right (1) aims for -0.5.
        const float target = -m_steer.maxAngle * m_steering;
        const float delta = target - angle;
        // Moves by at most rate * dt and lands on the target when it is nearer than that. At a
        // rate of 2 and a dt of 0.02 the angle goes from 0 to -0.04 in the first frame.
        if (dt > 0.0f && std::fabs(delta) / dt > rate)
            angle += (delta > 0.0f ? 1.0f : -1.0f) * rate * dt;
        else
            angle = target;
        angle = std::clamp(angle, -limit, limit);
    } else if (std::fabs(angle) > 0.001f) {
        const float step = rate * dt;
        // Back to straight at the same rate. When less than one step is left the angle becomes
        // exactly 0, or it would swing from side to side around it.
        angle = std::fabs(angle) < step ? 0.0f : angle - (angle > 0.0f ? step : -step);
    }
    m_steerAngle = angle;
}

void Vehicle::ApplyWheelTorques(float driveTorque, float brakeTorque)
{
    float drive = m_drive;
    // The script's brake acts as a fully pressed pedal, so the braking torque below uses the whole
    // coefficient whatever the driver does.
    if (m_scriptHandBrake)
        drive = 1.0f;
    const float forward = DriveSign();
    // Driving against the motion brakes. A body at rest jitters by a hair either way: a
    // small band around 0 counts as standing, or a standing truck could brake against its
    // own noise forever instead of starting.
    const bool braking = (drive > 0.0f && forward < -VEHICLE_STANDING_SPEED) ||
                         (drive < 0.0f && forward > VEHICLE_STANDING_SPEED) || m_scriptHandBrake;
    // Nearly at rest with no drive asked for, or held by the script's brake. These wheels get the
    // fixed holding brake, so a parked vehicle does not roll away.
    const bool stopped = (drive == 0.0f || m_scriptHandBrake) && m_speed < 0.5f && forward < 0.5f;
    const float coeff = m_brakeMod.Apply(m_brakeCoeff);
    const float grip = m_playerHandBrake ? VEHICLE_HANDBRAKE_GRIP : 1.0f;
    for (u32 i = 0; i < GetWheelCount(); ++i) {
        WheelRecord& w = GetWheel(i);
        const bool driven = (w.flags & WHEEL_DRIVING) != 0;
        if (w.flags & WHEEL_STEERABLE)
            w.wheel.SetSteerAngle(m_steerAngle);
        float motor = 0.0f;
        float brake = brakeTorque;
        // Braking scales with the pedal and comes on top of the limiter's torque: a drive of -0.5
        // with a coefficient of 3000 gives 1500. It goes to all wheels, and the driven ones get no
        // motor torque meanwhile.
        if (braking)
            brake = brakeTorque + std::fabs(drive) * coeff;
        else if (driven)
            motor = driveTorque;
        if (stopped)
            brake = VEHICLE_STOPPED_BRAKE;
        // Comes last, so with automatic brakes off each brake torque worked out above is dropped,
        // the pedal's and the script's included.
        if (!m_autoBrakes)
            brake = 0.0f;
        w.wheel.SetMotorTorque(motor);
        w.wheel.SetBrakeTorque(brake);
        if (m_playerControlled && driven && !braking && !stopped) {
            const float value = w.baseLatExtremum * grip;
            WheelSetup s = w.wheel.GetSetup();
            // The setup is written back only when the grip really changes, which is mostly when
            // the hand brake goes on or off. Each time it starts from the base value, so the
            // reduction does not multiply from frame to frame.
            if (s.lateral.extremumValue != value || s.lateral.asymptoteValue != value) {
                s.lateral.extremumValue = value;
                s.lateral.asymptoteValue = value;
                w.wheel.SetSetup(s);
            }
        }
    }
}

void Vehicle::JumpAndDrift()
{
    // In the air means that neither the body nor a wheel touched anything. The mission script is
    // told only when this changes, not on each update.
    const bool jumping = !m_bodyContact && m_contactCount == 0;
    if (jumping != m_jumping) {
        m_jumping = jumping;
        const MissionArg arg = MissionArg::Bool(jumping);
        CallMission("OnPlayerJump", &arg, 1);
    }
    // Cleared after use so that the contacts of the next physics step can set it anew.
    m_bodyContact = false;

    float front = 0.0f, rear = 0.0f;
    int frontCount = 0, rearCount = 0;
    for (u32 i = 0; i < GetWheelCount(); ++i) {
        const WheelRecord& w = GetWheel(i);
        // Steerable wheels count as the front and the others as the rear, so a vehicle on which
        // all or none steer keeps state 0.
        if (w.flags & WHEEL_STEERABLE) {
            front += w.state.lateralSlip;
            ++frontCount;
        } else {
            rear += w.state.lateralSlip;
            ++rearCount;
        }
    }
    float state = 0.0f;
    if (!jumping && frontCount > 0 && rearCount > 0) {
        const float f = front / float(frontCount);
        const float r = rear / float(rearCount);
        // Works on the mean slips. 0.05 and 0.1 give 0; 0.4 front and 0.1 rear give 1, the front
        // sliding more; 0.05 and 0.5 give 2, the rear sliding more; 0.3 and -0.4 slide opposite
        // ways and give 3.
        if (std::fabs(f) <= 0.1f && std::fabs(r) <= 0.2f)
            state = 0.0f;
        else if (f * r < 0.0f)
            state = 3.0f;
        else if (std::fabs(f) < std::fabs(r))
            state = 2.0f;
        else
            state = 1.0f;
    }
    // The state only takes the whole values 0 to 3, so comparing floats for equality is exact
    // here.
    if (state != m_driftState) {
        m_driftState = state;
        const MissionArg arg = MissionArg::Int(int(state));
        CallMission("OnPlayerDrift", &arg, 1);
    }
}

namespace {

// Hands every swept actor that wants impacts the vehicle's momentum.
class ImpactVisitor : public TraceSweepVisitor {
public:
    ImpactVisitor(Vehicle* vehicle, const Vec3& momentum) : m_vehicle(vehicle), m_momentum(momentum) {}
    void OnHit(const TraceHitRecord& hit, float) override
    {
        // A hit without a contact listener is passed over, and so is one whose owner turns out not
        // to be an entity.
        if (!hit.actor || !hit.actor->contactListener)
            return;
        if (auto* e = dynamic_cast<BaseEntity*>(hit.actor->owner))
            e->OnImpact(hit.actor, m_momentum, hit.point, m_vehicle);
    }

private:
    Vehicle* m_vehicle;
    Vec3 m_momentum;
};

OrientedBox BodyBox(BaseEntity* e, const Matrix4& pose)
{
    const Vec3* bounds = e->GetBoundingBox();
    OrientedBox box;
    // The bounds are the corners in the entity's own space, so the centre goes through the pose
    // while the half sizes stay along the turned axes. Corners (-1, 0, -3) and (1, 2, 3) give the
    // centre (0, 1, 0) and halves of (1, 1, 3).
    const Vec3 centre = (bounds[0] + bounds[1]) * 0.5f;
    box.center = pose.TransformPoint(centre);
    box.halfExtents = (bounds[1] - bounds[0]) * 0.5f;
    box.orientation = pose.ToQuaternion();
    return box;
}

// Whether anything but the vehicle itself and its own parts (panels) overlaps the box;
// kinds: 1 static, 2 dynamic, 3 both.
bool BoxBlocked(BaseEntity* self, const OrientedBox& box, u32 kinds)
{
    OverlapResult result;
    PhysicsShared::OverlapBox(box, kinds, 0xFFFFFFFFu, true, result);
    for (i32 i = 0; i < result.count; ++i) {
        auto* wrapper = result.actors[i] ? static_cast<PhysicsActor*>(result.actors[i]->userData) : nullptr;
        auto* other = wrapper ? dynamic_cast<BaseEntity*>(wrapper->owner) : nullptr;
        // An actor with no entity behind it counts as a block. Only members of the vehicle's own
        // hierarchy are let through.
        if (!other || !BaseEntity::IsInHierarchyOf(self, other))
            return true;
    }
    return false;
}

} // namespace

// Puts the vehicle upright on free ground nearby. It uses m_actor without a test, so the caller
// must have checked it, as StrandedStep does. When no place fits it returns false and has moved
// nothing.
bool Vehicle::RightTipped()
{
    const Matrix4 world = GetWorldMatrix();
    // The heading kept: the nose's way over the ground, or (standing on its nose or tail)
    // the way its roof faces.
    Vec3 heading = GetDirection();
    heading.y = 0.0f;
    // The limit is the square of 0.3: with the nose more than about 72 degrees up or down, too
    // little of it lies flat to give a heading.
    if (heading.LengthSquared() < 0.09f) {
        heading = world.GetRow(1);
        heading.y = 0.0f;
    }
    heading = heading.LengthSquared() > 1e-6f ? heading * (1.0f / heading.Length()) : Vec3(0.0f, 0.0f, -1.0f);
    // The heading turned a quarter way round in the ground plane: (0, 0, -1) gives (1, 0, 0).
    const Vec3 side(-heading.z, 0.0f, heading.x);
    const Vec3* bounds = GetBoundingBox();
    const Vec3 centre = m_actor->GetMassGlobalPosition();
    // The nearest free place: where it lies, then a little further along or across its
    // heading; the box tested a hand above the ground, so the ground itself is no block.
    constexpr float LIFT = 0.3f;
    static const float SHIFTS[][2] = {{0.0f, 0.0f}, {1.5f, 0.0f},  {-1.5f, 0.0f}, {0.0f, 1.5f}, {0.0f, -1.5f},
                                      {3.0f, 0.0f}, {-3.0f, 0.0f}, {0.0f, 3.0f},  {0.0f, -3.0f}, {4.5f, 0.0f},
                                      {-4.5f, 0.0f}};
    // Tried from nearest to farthest, and the first place that fits is taken, so the order of the
    // table matters.
    for (const auto& shift : SHIFTS) {
        const Vec3 at = centre + heading * shift[0] + side * shift[1];
        // The ground below the body's centre: never the top of a wall it leans on.
        TraceResult ground;
        TraceHelpers::TraceLineIgnoreEntity(at, at - Vec3(0.0f, VEHICLE_STRANDED_GROUND_DEPTH, 0.0f), ground, 1,
                                            0xFFFFFFFFu, this);
        // Skips a place with no ground within reach or with ground too steep to stand on.
        if (ground.hitCount == 0 || ground.normal.y < VEHICLE_RIGHTING_UP)
            continue;
        Matrix4 pose = Matrix4::FromDirection(heading);
        // Sets the bottom of the box LIFT above the ground. With ground at 10 and the box starting
        // 0.5 below the origin, the origin goes to 10.8 and the bottom to 10.3.
        pose.SetTranslation(Vec3(at.x, ground.point.y + LIFT - bounds[0].y, at.z));
        if (BoxBlocked(this, BodyBox(this, pose), 3))
            continue;
        SetWorldMatrix(pose);
        // Entity and body are both moved, so the two agree. The old motion is cleared, or it could
        // tip the vehicle again, and the body is woken so that it drops the last bit onto its
        // wheels.
        m_actor->Teleport(pose);
        m_actor->SetLinearVelocity(Vec3(0.0f, 0.0f, 0.0f));
        m_actor->SetAngularVelocity(Vec3(0.0f, 0.0f, 0.0f));
        m_actor->WakeUp(WAKE_TIME);
        return true;
    }
    return false;
}

void Vehicle::BreakingSweep(float dt)
{
    // A sleeping body does not move, so nothing lies in its way.
    if (!m_actor || WheeledBody::IsSleeping(m_actor))
        return;
    const Vec3 velocity = m_actor->GetLinearVelocity();
    // A body that is not dynamic is not slowed by what it hits, so it counts as having the largest
    // mass.
    const float mass = m_actor->IsDynamic() ? m_actor->GetMass() : FLT_MAX;
    ImpactVisitor visitor(this, velocity * mass);
    const TraceFilterIgnoreEntity filter(this);
    // Sweeps the body's box along the way it will cover in this frame, 0.4 m at 20 m/s and 0.02 s.
    // Things ahead get the impact before the body touches them.
    TraceHelpers::SweepBoxHits(BodyBox(this, m_actor->pose), velocity * dt,
                               TRACE_SWEEP_DYNAMIC | TRACE_SWEEP_ALL_HITS, 0xFFFFFFFFu, &filter, visitor);
}

u16 Vehicle::BodyGroup() const
{
    // The collision group the shapes return to after ghost mode or hiding, so both have to ask for
    // it here.
    return m_traffic ? 4 : 5;
}

void Vehicle::SetGhostGroup(bool ghost)
{
    if (m_actor)
        PhysicsActor::SetShapesGroup(m_actor, ghost ? VEHICLE_GHOST_GROUP : BodyGroup());
    SetOpacity(ghost ? GHOST_OPACITY : 1.0f);
    for (BaseEntity* c = GetFirstChild(); c; c = c->GetNextSibling()) {
        // Of the children only the panels follow, with their own body if they have one. The others
        // keep their group and opacity.
        if (!IsGameClass(c, GameClass::Panel))
            continue;
        if (c->m_actor)
            PhysicsActor::SetShapesGroup(c->m_actor, ghost ? VEHICLE_GHOST_GROUP : BodyGroup());
        c->SetOpacity(ghost ? GHOST_OPACITY : 1.0f);
    }
}

void Vehicle::EnableInvariability(bool on)
{
    if (!m_actor)
        return;
    m_ghost = on;
    // Switching ghost mode on while it already runs starts its time again.
    if (on)
        m_ghostStart = EntityContainer::s_time;
    SetGhostGroup(on);
}

void Vehicle::GhostStep()
{
    const float t = EntityContainer::s_time - m_ghostStart;
    // Ghost mode ends here even if something still overlaps the vehicle.
    if (t > VEHICLE_GHOST_TIME) {
        EnableInvariability(false);
        return;
    }
    if (t > GHOST_BLINK_TIME) {
        // After the pulsing phase the vehicle turns solid as soon as no dynamic body other than
        // its own parts is in its box. Turning solid inside another vehicle would make the physics
        // throw them apart.
        if (!BoxBlocked(this, BodyBox(this, m_actor->pose), 2))
            EnableInvariability(false);
        return;
    }
    const float b = std::clamp(t / GHOST_BLINK_TIME, 0.0f, 1.0f);
    const float x = t / GHOST_BLINK_TIME;
    // Fades in with pulses that come faster and faster, because the phase grows with the cube of
    // the time. It gives 0 at the start, 0.3 at 1.5 s, and at 3 s the sine is 1 and the sum 1.0.
    // Only the vehicle itself pulses, and its panels keep GHOST_OPACITY.
    SetOpacity(std::sin(b * x * x * 37.699112f - 1.5707964f + b * 3.1415927f) * 0.2f + b * 0.6f + 0.2f);
}

// ---- Physics, hiding and debug display ----------------------------------------------

bool Vehicle::CreatePhysics()
{
    if (!CreateBody())
        return false;
    if (m_actor && m_actor->actor)
        m_actor->actor->SetDominanceGroup(DOMINANCE_VEHICLE);
    // The panels are tied to the child entities before their shapes are added to the new body. A
    // failure there is logged, and the vehicle still gets its physics.
    m_panelManager.RebindToChildren(this);
    if (!m_panelManager.CreateCollision(m_actor))
        ZEL_LOG_ERROR("Error while creating panels physics for vehicle Def.%s!", DefText());
    m_panelManager.SetPoseMode(m_fightMode ? 1 : 0, m_fightMode ? 0 : 1);
    m_panelManager.RequeueComingOff();
    m_modeSettled = true;
    ScriptDict smoke;
    if (m_definition.GetType("wheels_smoke") == ScriptValueType::Table && m_definition.GetDict("wheels_smoke", smoke))
        SpawnWheelSmoke(smoke);
    // DestroyPhysics resets the top speed and the steering, so a parameter set is loaded with each
    // new body.
    SetPhysParams("Race");
    // The joint to the trailer went with the old body, so a living trailer is hitched again.
    if (BaseEntity* trailer = GetTrailer(); trailer && !trailer->HasFlags(ENTITY_DEAD))
        AttachTrailer();
    return true;
}

void Vehicle::DestroyPhysics()
{
    // The guns' and spikes' boxes go with the body.
    for (VehicleGunRecord& r : m_guns)
        r.shape = nullptr;
    // These point at shapes of the body, so they are cleared before Wheeled::DestroyPhysics takes
    // the body away.
    for (VehicleGunRecord& r : m_spikes)
        r.shape = nullptr;
    m_panelManager.ForgetShapes();
    Wheeled::DestroyPhysics();
    m_maxVelocity = FLT_MAX;
    m_steer = SteeringParams();
    if (m_trailerJoint) {
        PhysicsJoint::Release(m_trailerJoint);
        m_trailerJoint = nullptr;
    }
}

void Vehicle::HideAttachments(bool cabinView)
{
    BaseEntity* cabin = GetCabin();
    // Without a cabin there is no inside view to switch to, so the visibility flags and
    // m_cabinView stay as they are.
    if (!cabin)
        return;
    m_cabinView = cabinView;
    if (cabinView)
        SetFlags(ENTITY_HIDDEN);
    else
        ClearFlags(ENTITY_HIDDEN);
    // Cabin and outside are shown in turn: the cabin view hides the vehicle, its driver and its
    // trailer and shows the cabin, and the outside view does the reverse.
    cabin->SetHidden(!cabinView);
    for (EntityId id : {m_driver, m_trailer})
        if (BaseEntity* e = id.GetEntity()) {
            if (cabinView)
                e->SetFlags(ENTITY_HIDDEN);
            else
                e->ClearFlags(ENTITY_HIDDEN);
        }
}

void Vehicle::SetVehicleHidden(bool hidden)
{
    if (m_actor)
        PhysicsActor::SetShapesGroupKeepGroup2(m_actor, hidden ? VEHICLE_HIDDEN_GROUP : BodyGroup());
    m_hidden = hidden;
    if (hidden)
        SetFlags(ENTITY_HIDDEN);
    else
        ClearFlags(ENTITY_HIDDEN);
    for (BaseEntity* c = GetFirstChild(); c; c = c->GetNextSibling()) {
        if (c->m_actor) {
            if (hidden)
                c->ActionDisableCollision(nullptr);
            else
                c->ActionEnableCollision(nullptr);
        }
        if (hidden)
            c->SetFlags(ENTITY_HIDDEN);
        else
            c->ClearFlags(ENTITY_HIDDEN);
    }
    // The loop has just made each child visible, the cabin included. This puts the last chosen
    // view back; m_cabinView is not touched by hiding, so it is still known.
    if (!hidden)
        HideAttachments(m_cabinView);
}

// Returns -1 for no display, -2 for a number out of range, or else the wheel's index from 0, so a
// setting of 3 gives 2. After a -2 the variable holds 1, so the next draw shows the first wheel if
// there is one.
int Vehicle::CheckWheelDebugIndex()
{
    const int index = veh_wheelDebug.GetInt();
    if (index == 0)
        return -1;
    if (index < 0 || u32(index) > GetWheelCount()) {
        veh_wheelDebug.SetInt(1);
        return -2;
    }
    return index - 1;
}

void Vehicle::DebugDraw()
{
    Wheeled::DebugDraw();
    rend::HelperDraw::Axes(GetWorldMatrix());
    rend::DebugText& text = rend::DebugText::Get();
    if (veh_aiDebug.GetInt() != 0)
        AiDebugDraw();
    if (m_playerControlled) {
        float y = 160.0f;
        // Prints one line and moves down by 10, so lines can be added or left out without working
        // out positions again.
        auto line = [&](const char* format, auto value) {
            text.Printf(10.0f, y, format, value);
            y += 10.0f;
        };
        line("^1rpm       : %f", double(m_motor.rpm));
        line("^1gear      : %d", m_motor.gear);
        line("^1angular   : %f", double(m_drivingAxleSpeed));
        line("^1linear    : %f", double(m_speed * 3.6f));
        line("^1forward   : %f", double(m_throttle));
        line("^1backward  : %f", double(m_brake));
        line("^1throttle  : %f", double(m_drive));
        line("^1steering  : %f", double(m_steering));
        line("^1handbrake : %s", m_playerHandBrake ? "true" : "false");
        line("^1sleeping  : %s", m_actor && WheeledBody::IsSleeping(m_actor) ? "true" : "false");
        if (m_jumping)
            line("%s", "^2jump");
        static const char* const DRIFT[] = {"^2No oversteer", "^2Understeer: Car continuing forward",
                                            "^2Oversteer Case 1: Rear-end snapping out",
                                            "^2Oversteer Case 2: Spinning-out"};
        // The clamp keeps the index inside the four texts.
        line("%s", DRIFT[std::clamp(int(m_driftState), 0, 3)]);
    }
    const int wheel = CheckWheelDebugIndex();
    if (wheel == -2) {
        text.Printf(10.0f, 300.0f, "ERROR!!! INVALID VALUE!!! RESET INDEX TO 1!!!");
    } else if (wheel >= 0) {
        const WheelRecord& w = GetWheel(u32(wheel));
        float y = 300.0f;
        text.Printf(10.0f, y, "Wheel:");
        text.Printf(10.0f, y += 10.0f, "name        : %s", w.wheel.GetName() ? w.wheel.GetName() : "");
        text.Printf(10.0f, y += 10.0f, "axle        : %f", double(w.axleSpeed));
        text.Printf(10.0f, y += 10.0f, "axle * R    : %f", double(w.axleSpeed * w.radius));
        text.Printf(10.0f, y += 10.0f, "force       : %f", double(w.state.load));
        text.Printf(10.0f, y += 10.0f, "lo slip     : %f", double(w.state.longitudinalSlip));
        text.Printf(10.0f, y += 10.0f, "lo_force    : %f", double(w.state.longitudinalImpulse));
        text.Printf(10.0f, y += 10.0f, "la slip     : %f", double(w.state.lateralSlip));
        text.Printf(10.0f, y += 10.0f, "la_force    : %f", double(w.state.lateralImpulse));
    }
}

} // namespace zel::ai
