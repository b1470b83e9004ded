// Engine objects as script values, and the kinds of script values the engine tells apart.
//
// Every script-visible engine class has a ClassDesc (kernel/ClassRegistry.h) whose
// `methods` table lists its script methods, ending with a record whose name is null:
//
//     static int Vehicle_GetSpeed(IScriptCall& call)
//     {
//         Vehicle* v = static_cast<Vehicle*>(call.GetObject(0, &Vehicle::s_classDesc));
//         call.PushFloat(v ? v->GetSpeed() : 0.0f);
//         return 1; // results pushed
//     }
//     const ScriptMethodRecord g_vehicleMethods[] = {
//         {"GetSpeed", &Vehicle_GetSpeed, "float", "void", "current speed in m/s"},
//         {nullptr, nullptr, nullptr, nullptr, nullptr},
//     };
//
// An object pushed to scripts (ScriptServer::PushObject) becomes one userdata per object
// and state, whose metatable belongs to its class and holds a callable method value per
// method (the class's own and every ancestor's). A colon call obj:GetSpeed() reaches the
// native with the object as argument 0. When the engine destroys an object, the pointer
// inside its script value is cleared, and a script that still uses the value gets a
// script error instead of touching freed memory.
//
// Userdata kinds are told apart by a light value stored in their metatable under the key
// ZEL_SCRIPT_TYPE_TAG; the tags are the addresses of the static texts below.
#pragma once

#include "kernel/Types.h"

struct lua_State;

namespace zel {

struct ClassDesc;
class zelUnk;
struct Vec3;
struct Quaternion;

// The kinds' tags: their addresses are the identities, the texts are for people.
extern const char ZEL_SCRIPT_TYPE_TAG[];
extern const char OBJECT_TAG[];
extern const char VECTOR_TAG[];
extern const char QUAT_TAG[];

// The engine's kind of a script value.
enum class ScriptValueType : i32 {
    Void = 0,     // no value (signatures only)
    Int = 1,      // integer (signatures only; a number is always Float)
    Float = 2,    // number
    String = 3,
    Bool = 4,
    Function = 5,
    Table = 6,
    Object = 7,   // engine object
    Vec3 = 8,
    Quat = 9,
    Null = 10,    // nil
    Invalid = 11, // anything else: light values, coroutines, foreign userdata, no value
};

// The kind of the value at a stack index. Leaves the stack unchanged.
ScriptValueType GetScriptValueType(lua_State* L, int index);
// "void" ... "#invalid"; "#unknown" for any other number.
const char* GetScriptValueTypeName(ScriptValueType type);
// The engine object of the value at a stack index; null for any other value and for a
// value whose object was destroyed. Leaves the stack unchanged.
zelUnk* GetScriptObject(lua_State* L, int index);

class IScriptCall;
// A method native: reads its object and arguments through the call, pushes its results
// and returns how many it pushed.
using ScriptMethodFn = int (*)(IScriptCall& call);

// One entry of a class's method table. The texts are for the export listing and may be
// null or empty.
struct ScriptMethodRecord {
    const char* name;
    ScriptMethodFn function;
    const char* returnType;
    const char* arguments;
    const char* description;
};

// What a method native receives. Index 0 is the object the method was called on, index 1
// the first argument after it. The getters raise a script error for a wrong argument (a
// long jump out of the native: keep no object with a destructor alive across them).
class IScriptCall {
public:
    virtual ~IScriptCall() = default;
    // Number or numeric string, truncated toward zero (low 32 bits of the 64-bit value).
    virtual int GetInt(int index) = 0;
    // The same number truncated through a 64-bit integer, low 32 bits kept.
    virtual u32 GetUInt(int index) = 0;
    virtual float GetFloat(int index) = 0;
    // False for nil, false or a missing argument; never an error.
    virtual bool GetBool(int index) = 0;
    // A string, or a number in its text form; valid while the native runs.
    virtual const char* GetString(int index) = 0;
    // Null for an explicit nil. Raises an error for anything that is not a live object of
    // the class or a class derived from it; a null class accepts every class.
    virtual zelUnk* GetObject(int index, const ClassDesc* desc) = 0;
    // Points into the script's value: writing through it changes that value.
    virtual Vec3* GetVec3(int index) = 0;
    virtual Quaternion* GetQuat(int index) = 0;
    virtual void PushInt(int value) = 0;
    virtual void PushUInt(u32 value) = 0;
    virtual void PushFloat(float value) = 0;
    virtual void PushBool(bool value) = 0;
    // Nil for a null text.
    virtual void PushString(const char* text) = 0;
    // Nil for a null object.
    virtual void PushObject(zelUnk* object) = 0;
    virtual void PushVec3(const Vec3& value) = 0;
    virtual void PushQuat(const Quaternion& value) = 0;
};

// Error texts of the object getters.
constexpr const char* SCRIPT_ERROR_NOT_AN_OBJECT =
    "Most likely you've typed '.' instead of ':'. Or some function param is ID but an object type is expected.";
constexpr const char* SCRIPT_ERROR_WRONG_CLASS = "%s object type expected, got %s";
constexpr const char* SCRIPT_ERROR_DESTROYED_OBJECT = "the engine object of this script value was destroyed";
constexpr const char* SCRIPT_ERROR_VEC3_EXPECTED = "Invalid function param. Vec3 type is expected.";
constexpr const char* SCRIPT_ERROR_QUAT_EXPECTED = "Invalid function param. Quaternion type is expected.";

} // namespace zel
