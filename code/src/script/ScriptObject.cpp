#include "script/ScriptObject.h"

#include <cstring>

#include "kernel/ClassRegistry.h"
#include "kernel/Log.h"
#include "kernel/MathQuaternion.h"
#include "script/ScriptInternal.h"
#include "script/ScriptServer.h"

namespace zel {

const char ZEL_SCRIPT_TYPE_TAG[] = "ZEL_SCRIPT_TYPE_TAG";
const char OBJECT_TAG[] = "OBJECT_TAG";
const char VECTOR_TAG[] = "VECTOR_TAG";
const char QUAT_TAG[] = "QUAT_TAG";

namespace script {

const void* g_methodMetatable = nullptr;
const void* g_vectorMetatable = nullptr;
const void* g_quatMetatable = nullptr;

namespace {

void* TagValue(const char* tag)
{
    return const_cast<char*>(tag);
}

} // namespace

// The block of the value at index when it is a full userdata of the given size whose
// metatable holds tag under the ZEL_SCRIPT_TYPE_TAG key, else null. [-0, +0]
void* KindBlock(lua_State* L, int index, const char* tag, size_t size)
{
    // A light value has no length, so the size test also refuses it.
    void* block = lua_touserdata(L, index);
    if (!block || lua_objlen(L, index) != size || !lua_getmetatable(L, index))
        return nullptr;
    const void* known = tag == VECTOR_TAG ? g_vectorMetatable : tag == QUAT_TAG ? g_quatMetatable : nullptr;
    if (known && lua_topointer(L, -1) == known) {
        lua_pop(L, 1);
        return block;
    }
    lua_pushlightuserdata(L, TagValue(ZEL_SCRIPT_TYPE_TAG));
    lua_rawget(L, -2);
    // A full userdata stored there cannot sit at a tag's static address.
    const bool match = lua_touserdata(L, -1) == TagValue(tag);
    lua_pop(L, 2);
    return match ? block : nullptr;
}

// [-0, +0]
bool IsKind(lua_State* L, int index, const char* tag, size_t size)
{
    return KindBlock(L, index, tag, size) != nullptr;
}

float* ToVec3(lua_State* L, int index)
{
    return static_cast<float*>(KindBlock(L, index, VECTOR_TAG, VEC3_VALUE_SIZE));
}

float* ToQuat(lua_State* L, int index)
{
    return static_cast<float*>(KindBlock(L, index, QUAT_TAG, QUAT_VALUE_SIZE));
}

void** ToObjectCell(lua_State* L, int index)
{
    return static_cast<void**>(KindBlock(L, index, OBJECT_TAG, OBJECT_VALUE_SIZE));
}

namespace {

// The IScriptCall of a method native. Index i is stack position i + 2 (position 1 holds
// the method value). The getters raise errors by long jumps, so this class must stay
// free of anything a destructor would have to undo.
class StateScriptCall final : public IScriptCall {
public:
    explicit StateScriptCall(lua_State* L) : m_state(L) {}

    int GetInt(int index) override { return TruncNumberToInt(luaL_checknumber(m_state, index + 2)); }
    u32 GetUInt(int index) override { return TruncNumberToUInt(luaL_checknumber(m_state, index + 2)); }
    float GetFloat(int index) override { return static_cast<float>(luaL_checknumber(m_state, index + 2)); }
    bool GetBool(int index) override { return lua_toboolean(m_state, index + 2) != 0; }
    const char* GetString(int index) override { return luaL_checkstring(m_state, index + 2); }

    zelUnk* GetObject(int index, const ClassDesc* desc) override
    {
        lua_State* L = m_state;
        const int position = index + 2;
        // The object kind first: that is the common case, and it refuses every other type.
        void** cell = ToObjectCell(L, position);
        if (!cell) {
            if (lua_type(L, position) == LUA_TNIL)
                return nullptr;
            RaiseBare(SCRIPT_ERROR_NOT_AN_OBJECT);
        }
        zelUnk* object = static_cast<zelUnk*>(*cell);
        if (!object)
            RaiseBare(SCRIPT_ERROR_DESTROYED_OBJECT);
        if (desc && !object->IsA(desc)) {
            const ClassDesc* actual = object->GetClassDesc();
            lua_pushfstring(L, SCRIPT_ERROR_WRONG_CLASS, desc->name ? desc->name : "?",
                            actual && actual->name ? actual->name : "?");
            lua_error(L);
        }
        return object;
    }

    Vec3* GetVec3(int index) override
    {
        float* v = ToVec3(m_state, index + 2);
        if (!v)
            RaiseBare(SCRIPT_ERROR_VEC3_EXPECTED);
        return reinterpret_cast<Vec3*>(v);
    }

    Quaternion* GetQuat(int index) override
    {
        float* q = ToQuat(m_state, index + 2);
        if (!q)
            RaiseBare(SCRIPT_ERROR_QUAT_EXPECTED);
        return reinterpret_cast<Quaternion*>(q);
    }

    void PushInt(int value) override { Room() ? lua_pushnumber(m_state, value) : void(); }
    void PushUInt(u32 value) override { Room() ? lua_pushnumber(m_state, value) : void(); }
    void PushFloat(float value) override { Room() ? lua_pushnumber(m_state, value) : void(); }
    void PushBool(bool value) override { Room() ? lua_pushboolean(m_state, value) : void(); }

    void PushString(const char* text) override
    {
        if (!Room())
            return;
        if (text)
            lua_pushstring(m_state, text);
        else
            lua_pushnil(m_state);
    }

    void PushObject(zelUnk* object) override
    {
        if (!Room())
            return;
        if (object)
            ScriptServer::PushObject(m_state, object);
        else
            lua_pushnil(m_state);
    }

    void PushVec3(const Vec3& value) override
    {
        if (!Room())
            return;
        float* v = ScriptServer::PushNewVec3(m_state);
        v[0] = value.x;
        v[1] = value.y;
        v[2] = value.z;
    }

    void PushQuat(const Quaternion& value) override
    {
        if (!Room())
            return;
        float* q = ScriptServer::PushNewQuat(m_state);
        q[0] = value.x;
        q[1] = value.y;
        q[2] = value.z;
        q[3] = value.w;
    }

    // The number of values pushed through this call.
    int Pushed() const { return m_pushed; }

private:
    // A C function has room for LUA_MINSTACK values; a native that pushes more grows the
    // stack, and past the library's limit it raises "stack overflow".
    bool Room()
    {
        if (++m_pushed < LUA_MINSTACK - 4)
            return true;
        return lua_checkstack(m_state, 6) || (luaL_error(m_state, "stack overflow"), false);
    }

    [[noreturn]] void RaiseBare(const char* text)
    {
        lua_pushstring(m_state, text);
        lua_error(m_state);
        __builtin_unreachable();
    }

    lua_State* m_state;
    int m_pushed = 0;
};

static_assert(sizeof(Vec3) == VEC3_VALUE_SIZE && sizeof(Quaternion) == QUAT_VALUE_SIZE,
              "script values hold the math types' floats");

// "__call" of method values: (method value, object, arguments...). Returns the number of
// results the native pushed, at most what the stack holds.
int MethodDispatcher(lua_State* L)
{
    // Only a genuine method value may be called: the dispatcher itself can be fetched
    // from a method value's metatable and called with anything.
    const void* cell = lua_touserdata(L, 1);
    bool genuine = false;
    if (cell && lua_objlen(L, 1) == METHOD_VALUE_SIZE && lua_getmetatable(L, 1)) {
        genuine = lua_topointer(L, -1) == g_methodMetatable;
        lua_pop(L, 1);
    }
    if (!genuine)
        return luaL_error(L, "not a method value");
    ScriptMethodFn function;
    std::memcpy(&function, cell, sizeof(function));
    StateScriptCall call(L);
    int results = function(call);
    if (results < 0)
        return 0;
    // Every value counted by the call was pushed, so that many are surely on the stack.
    if (results <= call.Pushed())
        return results;
    const int top = lua_gettop(L);
    return results < top ? results : top;
}

// Enters a method value for every method of the class and its ancestors, root first, into
// the table on top. [-0, +0]
void EnterMethods(lua_State* L, const ClassDesc* desc, int methodMetatableRef)
{
    if (desc->parent)
        EnterMethods(L, desc->parent, methodMetatableRef);
    for (const ScriptMethodRecord* r = desc->methods; r && r->name; ++r) {
        if (!r->function) {
            ZEL_LOG_WARNING("ScriptServer::PushObject: method '%s' of class '%s' has no native", r->name,
                            desc->name ? desc->name : "?");
            continue;
        }
        void* cell = lua_newuserdata(L, METHOD_VALUE_SIZE);
        std::memcpy(cell, &r->function, sizeof(r->function));
        lua_rawgeti(L, LUA_REGISTRYINDEX, methodMetatableRef);
        lua_setmetatable(L, -2);
        lua_setfield(L, -2, r->name);
    }
}

// Builds the class metatable and returns its registry reference. [-0, +0]
int BuildClassMetatable(lua_State* L, const ClassDesc* desc, int methodMetatableRef)
{
    lua_newtable(L);
    // The metatable is its own __index: a method lookup is one table read.
    lua_pushvalue(L, -1);
    lua_setfield(L, -2, "__index");
    lua_pushlightuserdata(L, TagValue(ZEL_SCRIPT_TYPE_TAG));
    lua_pushlightuserdata(L, TagValue(OBJECT_TAG));
    lua_rawset(L, -3);
    EnterMethods(L, desc, methodMetatableRef);
    return luaL_ref(L, LUA_REGISTRYINDEX);
}

// debug.setmetatable with the method metatable kept to method values: an object value
// has a method value's size, so an object given that metatable would be called as a
// native, and a method value given a class metatable would be read as an object.
// Otherwise as the library's own: (value, nil or table) gives true.
int GuardedSetMetatable(lua_State* L)
{
    const int type = lua_type(L, 2);
    luaL_argcheck(L, type == LUA_TNIL || type == LUA_TTABLE, 2, "nil or table expected");
    if (lua_type(L, 1) == LUA_TUSERDATA && lua_getmetatable(L, 1)) {
        const bool method = lua_topointer(L, -1) == g_methodMetatable;
        lua_pop(L, 1);
        if (method)
            return luaL_error(L, "a method value keeps its metatable");
    }
    if (type == LUA_TTABLE && lua_topointer(L, 2) == g_methodMetatable)
        return luaL_error(L, "only the engine makes method values");
    lua_settop(L, 2);
    lua_pushboolean(L, lua_setmetatable(L, 1));
    return 1;
}

} // namespace

// [-0, +0]
void GuardMetatableSwaps(lua_State* L)
{
    lua_getfield(L, LUA_GLOBALSINDEX, "debug");
    if (lua_istable(L, -1)) {
        lua_pushcfunction(L, &GuardedSetMetatable);
        lua_setfield(L, -2, "setmetatable");
    }
    lua_pop(L, 1);
}

// [-0, +0]
int CreateMethodMetatable(lua_State* L)
{
    lua_newtable(L);
    lua_pushcfunction(L, &MethodDispatcher);
    lua_setfield(L, -2, "__call");
    return luaL_ref(L, LUA_REGISTRYINDEX);
}

// [-0, +0]
void ForgetObjectReferences(lua_State* L)
{
    lua_pushnil(L);
    while (lua_next(L, LUA_REGISTRYINDEX)) {
        void** cell = ToObjectCell(L, -1);
        if (cell && *cell) {
            static_cast<zelUnk*>(*cell)->SetScriptRef(SCRIPT_REF_NONE);
            *cell = nullptr;
        }
        lua_pop(L, 1);
    }
}

// [-0, +0] on the live state.
void ReleaseObjectReference(zelUnk* object)
{
    const int ref = object->GetScriptRef();
    object->SetScriptRef(SCRIPT_REF_NONE);
    lua_State* L = g_liveState;
    if (!L || ref < 0)
        return;
    if (lua_checkstack(L, 4)) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
        void** cell = ToObjectCell(L, -1);
        if (cell && *cell == object)
            *cell = nullptr; // later uses of the value raise an error
        lua_pop(L, 1);
    }
    luaL_unref(L, LUA_REGISTRYINDEX, ref);
}

} // namespace script

using namespace script;

// [-0, +1]
void ScriptServer::PushObject(lua_State* L, zelUnk* object)
{
    ScriptServer* server = FromState(L);
    ClassDesc* desc = const_cast<ClassDesc*>(object->GetClassDesc());
    if (!server || !desc) {
        ZEL_LOG_ERROR("ScriptServer::PushObject: the object has no class, or the state no server");
        lua_pushnil(L);
        return;
    }
    lua_checkstack(L, 8);
    if (desc->scriptGeneration != server->m_generation) {
        desc->scriptGeneration = server->m_generation;
        desc->metatableRef = BuildClassMetatable(L, desc, server->m_methodMetatableRef);
        object->SetScriptRef(SCRIPT_REF_NONE);
    }
    if (object->GetScriptRef() == SCRIPT_REF_NONE) {
        void** cell = static_cast<void**>(lua_newuserdata(L, OBJECT_VALUE_SIZE));
        *cell = object;
        lua_rawgeti(L, LUA_REGISTRYINDEX, desc->metatableRef);
        lua_setmetatable(L, -2);
        object->SetScriptRef(luaL_ref(L, LUA_REGISTRYINDEX));
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, object->GetScriptRef());
}

// [-0, +0]
ScriptValueType GetScriptValueType(lua_State* L, int index)
{
    switch (lua_type(L, index)) {
    case LUA_TNIL:
        return ScriptValueType::Null;
    case LUA_TBOOLEAN:
        return ScriptValueType::Bool;
    case LUA_TNUMBER:
        return ScriptValueType::Float;
    case LUA_TSTRING:
        return ScriptValueType::String;
    case LUA_TTABLE:
        return ScriptValueType::Table;
    case LUA_TFUNCTION:
        return ScriptValueType::Function;
    case LUA_TUSERDATA:
        if (IsKind(L, index, OBJECT_TAG, OBJECT_VALUE_SIZE))
            return ScriptValueType::Object;
        if (IsKind(L, index, VECTOR_TAG, VEC3_VALUE_SIZE))
            return ScriptValueType::Vec3;
        if (IsKind(L, index, QUAT_TAG, QUAT_VALUE_SIZE))
            return ScriptValueType::Quat;
        return ScriptValueType::Invalid;
    default:
        return ScriptValueType::Invalid;
    }
}

const char* GetScriptValueTypeName(ScriptValueType type)
{
    static const char* const names[] = {"void",     "int",   "float",  "string", "bool", "function",
                                        "table",    "object", "Vec3",  "Quat",   "null", "#invalid"};
    const i32 i = static_cast<i32>(type);
    return i >= 0 && i < static_cast<i32>(sizeof(names) / sizeof(names[0])) ? names[i] : "#unknown";
}

} // namespace zel
