// The script face of Vec3 and Quaternion: constructors, operators, components, methods
// and their exact error texts. Each value is a userdata of 12 or 16 bytes of floats.
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "kernel/MathQuaternion.h"
#include "script/ScriptInternal.h"
#include "script/ScriptObject.h"
#include "script/ScriptServer.h"

namespace zel {

using namespace script;

namespace {

// Raises a formatted error without a position in front. [-0, +1] and does not return.
[[noreturn]] void Raise(lua_State* L, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    lua_pushvfstring(L, format, args);
    va_end(args);
    lua_error(L);
    __builtin_unreachable();
}

// A method's receiver: the value at 1 must be of the kind, else the library's argument
// error. [-0, +0]
float* SelfVec3(lua_State* L)
{
    float* v = ToVec3(L, 1);
    if (!v)
        luaL_typerror(L, 1, "Vec3");
    return v;
}

float* SelfQuat(lua_State* L)
{
    float* q = ToQuat(L, 1);
    if (!q)
        luaL_typerror(L, 1, "Quaternion");
    return q;
}

// Nil gives 0, otherwise the library's number check. [-0, +0]
float ComponentArg(lua_State* L, int index)
{
    return lua_isnil(L, index) ? 0.0f : static_cast<float>(luaL_checknumber(L, index));
}

float* PushNewValue(lua_State* L, size_t size, int metatableRef);

// Pushes a new vector with the three floats. [-0, +1]
void PushVec3(lua_State* L, float x, float y, float z)
{
    float* r = PushNewValue(L, VEC3_VALUE_SIZE, ScriptServer::FromState(L)->GetVectorMetatableRef());
    r[0] = x;
    r[1] = y;
    r[2] = z;
}

void PushQuat(lua_State* L, float x, float y, float z, float w)
{
    float* r = PushNewValue(L, QUAT_VALUE_SIZE, ScriptServer::FromState(L)->GetQuatMetatableRef());
    r[0] = x;
    r[1] = y;
    r[2] = z;
    r[3] = w;
}

// The square root of the float sum of squares, not rounded back to float.
double FloatLength(float sumOfSquares)
{
    return std::sqrt(static_cast<double>(sumOfSquares));
}

// Stores a number from index 3 into a component; the new value is examined first. [-0, +0]
void StoreComponent(lua_State* L, float* values, const char* components)
{
    const float value = static_cast<float>(luaL_checknumber(L, 3));
    size_t length = 0;
    const char* key = luaL_checklstring(L, 2, &length);
    if (length == 1) {
        if (const char* c = std::strchr(components, key[0]); c && key[0]) {
            values[c - components] = value;
            return;
        }
    }
    Raise(L, "bad property name '%s'", key);
}

// Pushes a component, or the method of that name from the methods table in upvalue 1.
// [-0, +1]
int IndexValue(lua_State* L, const float* values, const char* components)
{
    size_t length = 0;
    const char* key = luaL_checklstring(L, 2, &length);
    if (length == 1) {
        if (const char* c = std::strchr(components, key[0]); c && key[0]) {
            lua_pushnumber(L, values[c - components]);
            return 1;
        }
        Raise(L, "bad property name '%s'", key);
    }
    lua_pushvalue(L, 2);
    lua_rawget(L, lua_upvalueindex(1));
    if (lua_isnil(L, -1))
        Raise(L, "bad object member name '%s'", key);
    return 1;
}

// ---------------------------------------------------------------------------------------
// Vec3

// __index(v, key): one result, the component or the method.
int Vec3_Index(lua_State* L)
{
    return IndexValue(L, SelfVec3(L), "xyz");
}

// __newindex(v, key, n): no result.
int Vec3_NewIndex(lua_State* L)
{
    StoreComponent(L, SelfVec3(L), "xyz");
    return 0;
}

// Operators and methods push their one result (a new value or a number), or none
// for the methods that change the value in place; misuse raises its error text.
int Vec3_Add(lua_State* L)
{
    const float* a = ToVec3(L, 1);
    const float* b = ToVec3(L, 2);
    if (!a || !b)
        Raise(L, "bad arguments type to the +operator, expect Vector3 types, got '%s' and '%s'", luaL_typename(L, 1),
              luaL_typename(L, 2));
    PushVec3(L, a[0] + b[0], a[1] + b[1], a[2] + b[2]);
    return 1;
}

int Vec3_Sub(lua_State* L)
{
    const float* a = ToVec3(L, 1);
    const float* b = ToVec3(L, 2);
    if (!a || !b)
        Raise(L, "bad arguments type to the -operator, expect Vector3 types, got '%s' and '%s'", luaL_typename(L, 1),
              luaL_typename(L, 2));
    PushVec3(L, a[0] - b[0], a[1] - b[1], a[2] - b[2]);
    return 1;
}

int Vec3_Mul(lua_State* L)
{
    const float* a = ToVec3(L, 1);
    if (!a || !lua_isnumber(L, 2))
        Raise(L, "bad arguments type to the *operator, expect Vector3 and float, got '%s' and '%s'",
              luaL_typename(L, 1), luaL_typename(L, 2));
    const float s = static_cast<float>(lua_tonumber(L, 2));
    PushVec3(L, a[0] * s, a[1] * s, a[2] * s);
    return 1;
}

int Vec3_Unm(lua_State* L)
{
    const float* a = ToVec3(L, 1);
    if (!a)
        Raise(L, "bad arguments type to the unary -operator, expect Vector3 types, got '%s'", luaL_typename(L, 1));
    PushVec3(L, -a[0], -a[1], -a[2]);
    return 1;
}

int Vec3_Len(lua_State* L)
{
    const float* a = ToVec3(L, 1);
    if (!a)
        Raise(L, "bad arguments type to the #operator, expect Vector3 types, got '%s'", luaL_typename(L, 1));
    lua_pushnumber(L, FloatLength(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]));
    return 1;
}

int Vec3_GetNormalized(lua_State* L)
{
    if (lua_gettop(L) != 1)
        Raise(L, "Vec3:GetNormalized must have 0 arguments");
    const float* a = SelfVec3(L);
    const Vec3 n = Vec3(a[0], a[1], a[2]).GetNormalized();
    PushVec3(L, n.x, n.y, n.z);
    return 1;
}

int Vec3_Length(lua_State* L)
{
    if (lua_gettop(L) != 1)
        Raise(L, "Vec3:Length must have 0 arguments");
    const float* a = SelfVec3(L);
    lua_pushnumber(L, FloatLength(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]));
    return 1;
}

int Vec3_LengthSq(lua_State* L)
{
    if (lua_gettop(L) != 1)
        Raise(L, "Vec3:LengthSq must have 0 arguments");
    const float* a = SelfVec3(L);
    const double x = a[0], y = a[1], z = a[2];
    lua_pushnumber(L, x * x + y * y + z * z);
    return 1;
}

int Vec3_Zero(lua_State* L)
{
    if (lua_gettop(L) != 1)
        Raise(L, "Vec3:Zero must have 0 arguments");
    float* a = SelfVec3(L);
    a[0] = a[1] = a[2] = 0.0f;
    return 0;
}

// Vec3(v) or Vec3(x, y, z): one result, the new vector.
int Vec3_New(lua_State* L)
{
    const int count = lua_gettop(L);
    if (count == 1) {
        const float* v = ToVec3(L, 1);
        if (v) {
            PushVec3(L, v[0], v[1], v[2]);
            return 1;
        }
    } else if (count == 3) {
        const float x = ComponentArg(L, 1);
        const float y = ComponentArg(L, 2);
        const float z = ComponentArg(L, 3);
        PushVec3(L, x, y, z);
        return 1;
    }
    Raise(L, "invalid number of arguments to Vector3");
}

// DotProduct(a, b): one number.
int DotProduct(lua_State* L)
{
    if (lua_gettop(L) != 2)
        Raise(L, "invalid number of arguments to DotProduct");
    const float* a = ToVec3(L, 1);
    const float* b = ToVec3(L, 2);
    if (!a || !b)
        Raise(L, "bad arguments type to DotProduct, expect Vector3 types, got '%s' and '%s'", luaL_typename(L, 1),
              luaL_typename(L, 2));
    const double dot = static_cast<double>(a[2]) * b[2] + static_cast<double>(a[1]) * b[1] +
                       static_cast<double>(a[0]) * b[0];
    lua_pushnumber(L, dot);
    return 1;
}

// CrossProduct(a, b): one new vector.
int CrossProduct(lua_State* L)
{
    if (lua_gettop(L) != 2)
        Raise(L, "invalid number of arguments to CrossProduct");
    const float* a = ToVec3(L, 1);
    const float* b = ToVec3(L, 2);
    if (!a || !b)
        Raise(L, "bad arguments type to CrossProduct, expect Vector3 types, got '%s' and '%s'", luaL_typename(L, 1),
              luaL_typename(L, 2));
    PushVec3(L, a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]);
    return 1;
}

// ---------------------------------------------------------------------------------------
// Quaternion

// __index(q, key): one result, the component or the method.
int Quat_Index(lua_State* L)
{
    return IndexValue(L, SelfQuat(L), "xyzw");
}

// __newindex(q, key, n): no result.
int Quat_NewIndex(lua_State* L)
{
    StoreComponent(L, SelfQuat(L), "xyzw");
    return 0;
}

// The product reports the sum's text, as scripts have always seen it.
constexpr const char* QUAT_OPERATOR_ERROR =
    "bad arguments type to the +operator, expect Quaternion types, got '%s' and '%s'";

int Quat_Add(lua_State* L)
{
    const float* a = ToQuat(L, 1);
    const float* b = ToQuat(L, 2);
    if (!a || !b)
        Raise(L, QUAT_OPERATOR_ERROR, luaL_typename(L, 1), luaL_typename(L, 2));
    PushQuat(L, a[0] + b[0], a[1] + b[1], a[2] + b[2], a[3] + b[3]);
    return 1;
}

// The Hamilton product with a on the left.
int Quat_Mul(lua_State* L)
{
    const float* a = ToQuat(L, 1);
    const float* b = ToQuat(L, 2);
    if (!a || !b)
        Raise(L, QUAT_OPERATOR_ERROR, luaL_typename(L, 1), luaL_typename(L, 2));
    const float ax = a[0], ay = a[1], az = a[2], aw = a[3];
    const float bx = b[0], by = b[1], bz = b[2], bw = b[3];
    PushQuat(L, aw * bx + ax * bw + ay * bz - az * by, aw * by + ay * bw + az * bx - ax * bz,
             aw * bz + az * bw + ax * by - ay * bx, aw * bw - ax * bx - ay * by - az * bz);
    return 1;
}

int Quat_Identity(lua_State* L)
{
    if (lua_gettop(L) != 1)
        Raise(L, "Quaternion:Identity must have 0 arguments");
    float* q = SelfQuat(L);
    q[0] = q[1] = q[2] = 0.0f;
    q[3] = 1.0f;
    return 0;
}

int Quat_Magnitude(lua_State* L)
{
    if (lua_gettop(L) != 1)
        Raise(L, "Quaternion:Magnitude must have 0 arguments");
    const float* q = SelfQuat(L);
    lua_pushnumber(L, FloatLength(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]));
    return 1;
}

int Quat_GetNormalized(lua_State* L)
{
    if (lua_gettop(L) != 1)
        Raise(L, "Quaternion:GetNormalized must have 0 arguments");
    const float* q = SelfQuat(L);
    const Quaternion n = Quaternion(q[0], q[1], q[2], q[3]).GetNormalized();
    PushQuat(L, n.x, n.y, n.z, n.w);
    return 1;
}

// Sets the receiver to the rotation by the angle (radians) about one axis. No result.
int RotateAbout(lua_State* L, int axis, const char* countError)
{
    if (lua_gettop(L) != 2)
        Raise(L, "%s", countError);
    float* q = SelfQuat(L);
    const float half = static_cast<float>(luaL_checknumber(L, 2)) * 0.5f;
    q[0] = q[1] = q[2] = 0.0f;
    q[axis] = std::sin(half);
    q[3] = std::cos(half);
    return 0;
}

int Quat_RotX(lua_State* L)
{
    return RotateAbout(L, 0, "Quaternion:RotX must have number 1 arguments");
}

int Quat_RotY(lua_State* L)
{
    return RotateAbout(L, 1, "Quaternion:RotY must have number 1 arguments");
}

int Quat_RotZ(lua_State* L)
{
    return RotateAbout(L, 2, "Quaternion:RotZ must have number 1 arguments");
}

int Quat_VecRot(lua_State* L)
{
    if (lua_gettop(L) != 2)
        Raise(L, "Quaternion:VecRot must have 1 argument!");
    const float* q = SelfQuat(L);
    const float* v = ToVec3(L, 2);
    if (!v)
        luaL_typerror(L, 2, "Vec3");
    const Vec3 r = Quaternion(q[0], q[1], q[2], q[3]).RotateVector(Vec3(v[0], v[1], v[2]));
    PushVec3(L, r.x, r.y, r.z);
    return 1;
}

int Quat_GetConjugate(lua_State* L)
{
    if (lua_gettop(L) != 1)
        Raise(L, "Quaternion:GetConjugate must have 0 arguments");
    const float* q = SelfQuat(L);
    PushQuat(L, -q[0], -q[1], -q[2], q[3]);
    return 1;
}

// The w of a unit quaternion with these x, y, z. Its count error has always read as the
// conjugate's.
int Quat_CalcW(lua_State* L)
{
    if (lua_gettop(L) != 1)
        Raise(L, "Quaternion:GetConjugate must have 0 arguments");
    const float* q = SelfQuat(L);
    const float rest = 1.0f - (q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
    lua_pushnumber(L, std::sqrt(std::fabs(rest)));
    return 1;
}

// The conjugate: the inverse of a unit quaternion, without dividing by the squared magnitude.
int Quat_GetInversed(lua_State* L)
{
    if (lua_gettop(L) != 1)
        Raise(L, "Quaternion:GetInversed must have 0 arguments");
    const float* q = SelfQuat(L);
    PushQuat(L, -q[0], -q[1], -q[2], q[3]);
    return 1;
}

// Quat(q) or Quat(x, y, z, w): one result, the new quaternion.
int Quat_New(lua_State* L)
{
    const int count = lua_gettop(L);
    if (count == 1) {
        const float* q = ToQuat(L, 1);
        if (q) {
            PushQuat(L, q[0], q[1], q[2], q[3]);
            return 1;
        }
    } else if (count == 4) {
        const float x = ComponentArg(L, 1);
        const float y = ComponentArg(L, 2);
        const float z = ComponentArg(L, 3);
        const float w = ComponentArg(L, 4);
        PushQuat(L, x, y, z, w);
        return 1;
    }
    Raise(L, "invalid number of arguments to Quaternion");
}

const luaL_Reg g_vec3Methods[] = {
    {"GetNormalized", &Vec3_GetNormalized},
    {"Length", &Vec3_Length},
    {"LengthSq", &Vec3_LengthSq},
    {"Zero", &Vec3_Zero},
    {nullptr, nullptr},
};

const luaL_Reg g_quatMethods[] = {
    {"Identity", &Quat_Identity},         {"Magnitude", &Quat_Magnitude},
    {"GetNormalized", &Quat_GetNormalized}, {"RotX", &Quat_RotX},
    {"RotY", &Quat_RotY},                 {"RotZ", &Quat_RotZ},
    {"VecRot", &Quat_VecRot},             {"GetConjugate", &Quat_GetConjugate},
    {"CalcW", &Quat_CalcW},               {"GetInversed", &Quat_GetInversed},
    {nullptr, nullptr},
};

// Builds a value metatable: the operators, __index over a table of the methods,
// __newindex and the kind tag. Returns its registry reference. [-0, +0]
int CreateValueMetatable(lua_State* L, const luaL_Reg* operators, const luaL_Reg* methods, lua_CFunction index,
                         lua_CFunction newIndex, const char* tag)
{
    lua_newtable(L);
    for (const luaL_Reg* r = operators; r->name; ++r) {
        lua_pushcfunction(L, r->func);
        lua_setfield(L, -2, r->name);
    }
    lua_newtable(L);
    for (const luaL_Reg* r = methods; r->name; ++r) {
        lua_pushcfunction(L, r->func);
        lua_setfield(L, -2, r->name);
    }
    lua_pushcclosure(L, index, 1);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, newIndex);
    lua_setfield(L, -2, "__newindex");
    lua_pushlightuserdata(L, const_cast<char*>(ZEL_SCRIPT_TYPE_TAG));
    lua_pushlightuserdata(L, const_cast<char*>(tag));
    lua_rawset(L, -3);
    LockMetatable(L);
    return luaL_ref(L, LUA_REGISTRYINDEX);
}

// Sets a global without metamethods. [-0, +0]
void SetGlobalFunction(lua_State* L, const char* name, lua_CFunction function)
{
    lua_pushstring(L, name);
    lua_pushcfunction(L, function);
    lua_rawset(L, LUA_GLOBALSINDEX);
}

// Pushes a new value of the given size with the metatable of the reference. [-0, +1]
// Raises the library's memory error when it cannot: for the operators and methods, which
// run inside the script that uses them.
float* PushNewValue(lua_State* L, size_t size, int metatableRef)
{
    float* values = static_cast<float*>(lua_newuserdata(L, size));
    std::memset(values, 0, size);
    lua_rawgeti(L, LUA_REGISTRYINDEX, metatableRef);
    lua_setmetatable(L, -2);
    return values;
}

struct NewValueJob {
    size_t size;
    int metatableRef;
};

// () -> the new value.
int NewValueBody(lua_State* L, void* data)
{
    const NewValueJob& job = *static_cast<const NewValueJob*>(data);
    PushNewValue(L, job.size, job.metatableRef);
    return 1;
}

// The engine's push: protected, nil and null when the value cannot be made. [-0, +1]
float* PushNewValueProtected(lua_State* L, size_t size, int metatableRef, const char* where)
{
    NewValueJob job{size, metatableRef};
    if (!EnsureStack(L, 1))
        return nullptr;
    if (!RunProtected(L, where, &NewValueBody, &job, 0, 1)) {
        lua_pushnil(L);
        return nullptr;
    }
    return static_cast<float*>(lua_touserdata(L, -1));
}

} // namespace

namespace script {

void InstallVectorTypes(ScriptServer& server, lua_State* L, int& vectorRef, int& quatRef)
{
    (void)server;
    const luaL_Reg vec3Operators[] = {
        {"__add", &Vec3_Add}, {"__sub", &Vec3_Sub}, {"__mul", &Vec3_Mul},
        {"__unm", &Vec3_Unm}, {"__len", &Vec3_Len}, {nullptr, nullptr},
    };
    const luaL_Reg quatOperators[] = {
        {"__add", &Quat_Add},
        {"__mul", &Quat_Mul},
        {nullptr, nullptr},
    };
    vectorRef = CreateValueMetatable(L, vec3Operators, g_vec3Methods, &Vec3_Index, &Vec3_NewIndex, VECTOR_TAG);
    quatRef = CreateValueMetatable(L, quatOperators, g_quatMethods, &Quat_Index, &Quat_NewIndex, QUAT_TAG);
    SetGlobalFunction(L, "Vec3", &Vec3_New);
    SetGlobalFunction(L, "DotProduct", &DotProduct);
    SetGlobalFunction(L, "CrossProduct", &CrossProduct);
    SetGlobalFunction(L, "Quat", &Quat_New);
}

} // namespace script

float* ScriptServer::PushNewVec3(lua_State* L)
{
    return PushNewValueProtected(L, VEC3_VALUE_SIZE, FromState(L)->m_vectorMetatableRef, "ScriptServer::PushNewVec3");
}

float* ScriptServer::PushNewQuat(lua_State* L)
{
    return PushNewValueProtected(L, QUAT_VALUE_SIZE, FromState(L)->m_quatMetatableRef, "ScriptServer::PushNewQuat");
}

} // namespace zel
