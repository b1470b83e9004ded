#include "script/ScriptObject.h"

#include <cstring>
#include <random>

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

const void* g_vectorMetatable = nullptr;
const void* g_quatMetatable = nullptr;

namespace {

void* TagValue(const char* tag)
{
    return const_cast<char*>(tag);
}

// The block of the full userdata at index when its metatable is the given one. [-0, +0]
void* BlockWithMetatable(lua_State* L, int index, const void* metatable, size_t size)
{
    void* block = lua_touserdata(L, index);
    if (!block || !metatable || lua_objlen(L, index) != size || !lua_getmetatable(L, index))
        return nullptr;
    const bool match = lua_topointer(L, -1) == metatable;
    lua_settop(L, -2);
    return match ? block : nullptr;
}

} // namespace

float* ToVec3(lua_State* L, int index)
{
    return static_cast<float*>(BlockWithMetatable(L, index, g_vectorMetatable, VEC3_VALUE_SIZE));
}

float* ToQuat(lua_State* L, int index)
{
    return static_cast<float*>(BlockWithMetatable(L, index, g_quatMetatable, QUAT_VALUE_SIZE));
}

namespace {
uintptr_t g_sealSecret = 0;
} // namespace

void InitObjectSeal()
{
    if (g_sealSecret != 0)
        return;
    std::random_device device;
    const uintptr_t secret = (uintptr_t(device()) << 32) ^ uintptr_t(device()) ^ uintptr_t(&g_sealSecret);
    g_sealSecret = secret | 1; // never 0, so that a zeroed block never passes
}

uintptr_t ObjectSeal(const void* block)
{
    return g_sealSecret ^ reinterpret_cast<uintptr_t>(block);
}

ObjectBlock* ToObjectBlock(lua_State* L, int index)
{
    // A light value has no length, so the size test also refuses it.
    void* block = lua_touserdata(L, index);
    if (!block || lua_objlen(L, index) != OBJECT_VALUE_SIZE)
        return nullptr;
    ObjectBlock* object = static_cast<ObjectBlock*>(block);
    return object->seal == ObjectSeal(block) ? object : nullptr;
}

// [-0, +0]
void LockMetatable(lua_State* L)
{
    lua_pushliteral(L, "__metatable");
    lua_pushliteral(L, "locked");
    lua_rawset(L, -3);
}

namespace {

// The IScriptCall of a method native. Index i is stack position i + 1: a method value is
// a C closure, so the object of a colon call is the first argument. The getters raise
// errors by long jumps, so this class must stay free of anything a destructor would have
// to undo.
class StateScriptCall final : public IScriptCall {
public:
    explicit StateScriptCall(lua_State* L) : m_state(L) {}

    int GetInt(int index) override { return TruncNumberToInt(luaL_checknumber(m_state, index + 1)); }
    u32 GetUInt(int index) override { return TruncNumberToUInt(luaL_checknumber(m_state, index + 1)); }
    float GetFloat(int index) override { return static_cast<float>(luaL_checknumber(m_state, index + 1)); }
    bool GetBool(int index) override { return lua_toboolean(m_state, index + 1) != 0; }
    const char* GetString(int index) override { return luaL_checkstring(m_state, index + 1); }

    zelUnk* GetObject(int index, const ClassDesc* desc) override
    {
        lua_State* L = m_state;
        const int position = index + 1;
        // The object kind first: that is the common case, and it refuses every other type.
        const ObjectBlock* block = ToObjectBlock(L, position);
        if (!block) {
            if (lua_type(L, position) == LUA_TNIL)
                return nullptr;
            RaiseBare(SCRIPT_ERROR_NOT_AN_OBJECT);
        }
        zelUnk* object = block->object;
        if (!object)
            RaiseBare(SCRIPT_ERROR_DESTROYED_OBJECT);
        if (desc && block->desc != desc && !object->IsA(desc)) {
            const ClassDesc* actual = object->GetClassDesc();
            lua_pushfstring(L, SCRIPT_ERROR_WRONG_CLASS, desc->name ? desc->name : "?",
                            actual && actual->name ? actual->name : "?");
            lua_error(L);
        }
        return object;
    }

    Vec3* GetVec3(int index) override
    {
        float* v = ToVec3(m_state, index + 1);
        if (!v)
            RaiseBare(SCRIPT_ERROR_VEC3_EXPECTED);
        return reinterpret_cast<Vec3*>(v);
    }

    Quaternion* GetQuat(int index) override
    {
        float* q = ToQuat(m_state, index + 1);
        if (!q)
            RaiseBare(SCRIPT_ERROR_QUAT_EXPECTED);
        return reinterpret_cast<Quaternion*>(q);
    }

    void PushInt(int value) override { Room() ? lua_pushnumber(m_state, value) : void(); }
    void PushUInt(u32 value) override { Room() ? lua_pushnumber(m_state, value) : void(); }
    void PushFloat(float value) override { Room() ? lua_pushnumber(m_state, value) : void(); }
    void PushBool(bool value) override { Room() ? lua_pushboolean(m_state, value) : void(); }

    // The pushes that allocate run protected: one that fails pushes nil (logged), so the
    // native's result count still matches the stack and the native runs on.
    void PushString(const char* text) override
    {
        if (!Room())
            return;
        if (!text || !PushText(m_state, text, "IScriptCall::PushString"))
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

    // A vector or quaternion that is the native's first push is kept here and made by
    // PushDeferred once the native has returned (below); any later push makes it first,
    // protected, so the order holds.
    void PushVec3(const Vec3& value) override
    {
        if (m_pushed == 0) {
            Defer(VEC3_VALUE_SIZE, &value.x);
            return;
        }
        if (!Room())
            return;
        if (float* v = ScriptServer::PushNewVec3(m_state)) {
            v[0] = value.x;
            v[1] = value.y;
            v[2] = value.z;
        }
    }

    void PushQuat(const Quaternion& value) override
    {
        if (m_pushed == 0) {
            Defer(QUAT_VALUE_SIZE, &value.x);
            return;
        }
        if (!Room())
            return;
        if (float* q = ScriptServer::PushNewQuat(m_state)) {
            q[0] = value.x;
            q[1] = value.y;
            q[2] = value.z;
            q[3] = value.w;
        }
    }

    // The number of values pushed through this call.
    int Pushed() const { return m_pushed; }

    // Makes the deferred value, when there is one, unprotected: called once the native
    // has returned, where a memory error raised by the allocation unwinds nothing of the
    // engine's and reaches the script as any allocation of its own would. No protected
    // call, no budget scope: the script's call of the method is already inside both.
    void PushDeferred()
    {
        if (!m_deferredSize)
            return;
        const size_t size = m_deferredSize;
        m_deferredSize = 0;
        ScriptServer* server = ScriptServer::FromState(m_state);
        auto* v = static_cast<float*>(lua_newuserdata(m_state, size));
        std::memcpy(v, m_deferred, size);
        lua_rawgeti(m_state, LUA_REGISTRYINDEX,
                    size == VEC3_VALUE_SIZE ? server->GetVectorMetatableRef() : server->GetQuatMetatableRef());
        lua_setmetatable(m_state, -2);
    }

private:
    // Room for one more value. A C function starts with LUA_MINSTACK free slots above its
    // arguments, so the first pushes need no check; past those the stack grows under
    // protection, and a native that pushes past the script stack's limit loses the extra
    // values with a logged error.
    bool Room()
    {
        if (m_pushed >= LUA_MINSTACK - 4 && !EnsureStack(m_state, 2))
            return false;
        MakeDeferred();
        ++m_pushed;
        return true;
    }

    void Defer(size_t size, const float* values)
    {
        std::memcpy(m_deferred, values, size);
        m_deferredSize = size;
        ++m_pushed; // the first push needs no room check (see Room)
    }

    // The deferred value, made protected before a later push lands above it.
    void MakeDeferred()
    {
        if (!m_deferredSize)
            return;
        const size_t size = m_deferredSize;
        m_deferredSize = 0;
        if (float* v = size == VEC3_VALUE_SIZE ? ScriptServer::PushNewVec3(m_state) : ScriptServer::PushNewQuat(m_state))
            std::memcpy(v, m_deferred, size);
    }

    [[noreturn]] void RaiseBare(const char* text)
    {
        lua_pushstring(m_state, text);
        lua_error(m_state);
        __builtin_unreachable();
    }

    lua_State* m_state;
    int m_pushed = 0;
    float m_deferred[4] = {};
    size_t m_deferredSize = 0; // 0: nothing deferred
};

static_assert(sizeof(Vec3) == VEC3_VALUE_SIZE && sizeof(Quaternion) == QUAT_VALUE_SIZE,
              "script values hold the math types' floats");

// A method value: a C closure of this function whose one upvalue is the native. Scripts
// cannot make such a closure nor change its upvalue, so whatever calls it runs the
// native the engine put there; the native checks its object itself (GetObject). Returns
// the number of results the native pushed, at most what the stack holds.
int MethodTrampoline(lua_State* L)
{
    const ScriptMethodFn function = reinterpret_cast<ScriptMethodFn>(lua_touserdata(L, lua_upvalueindex(1)));
    StateScriptCall call(L);
    const int results = function(call);
    if (results < 0)
        return 0;
    call.PushDeferred();
    // Every value counted by the call was pushed, so that many are surely on the stack.
    if (results <= call.Pushed())
        return results;
    const int top = lua_gettop(L);
    return results < top ? results : top;
}

// Enters a method value for every method of the class and its ancestors, root first, into
// the table on top. [-0, +0]
void EnterMethods(lua_State* L, const ClassDesc* desc)
{
    if (desc->parent)
        EnterMethods(L, desc->parent);
    for (const ScriptMethodRecord* r = desc->methods; r && r->name; ++r) {
        if (!r->function) {
            ZEL_LOG_WARNING("ScriptServer::PushObject: method '%s' of class '%s' has no native", r->name,
                            desc->name ? desc->name : "?");
            continue;
        }
        lua_pushlightuserdata(L, reinterpret_cast<void*>(r->function));
        lua_pushcclosure(L, &MethodTrampoline, 1);
        lua_setfield(L, -2, r->name);
    }
}

// Builds the class metatable on top. Its "__index" is a separate table of the method
// values, so that no key of an object value gives the metatable itself. [-0, +1]
void BuildClassMetatable(lua_State* L, const ClassDesc* desc)
{
    lua_newtable(L);
    lua_newtable(L);
    EnterMethods(L, desc);
    lua_setfield(L, -2, "__index");
    lua_pushlightuserdata(L, TagValue(ZEL_SCRIPT_TYPE_TAG));
    lua_pushlightuserdata(L, TagValue(OBJECT_TAG));
    lua_rawset(L, -3);
    LockMetatable(L);
}

struct PushObjectJob {
    ScriptServer* server;
    zelUnk* object;
    ClassDesc* desc;
};

// The slow part of PushObject, inside a protected call: () -> the object's value. The
// class and the object learn their new references only once everything is made.
int PushObjectBody(lua_State* L, void* data)
{
    PushObjectJob& job = *static_cast<PushObjectJob*>(data);
    const u32 generation = job.server->GetGeneration();
    if (job.desc->scriptGeneration != generation) {
        BuildClassMetatable(L, job.desc);
        const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
        job.desc->metatableRef = ref;
        job.desc->scriptGeneration = generation;
        job.object->SetScriptRef(SCRIPT_REF_NONE);
    }
    if (job.object->GetScriptRef() == SCRIPT_REF_NONE) {
        ObjectBlock* block = static_cast<ObjectBlock*>(lua_newuserdata(L, OBJECT_VALUE_SIZE));
        block->object = nullptr; // not an object until the reference is held
        block->desc = job.desc;
        block->seal = ObjectSeal(block);
        lua_rawgeti(L, LUA_REGISTRYINDEX, job.desc->metatableRef);
        lua_setmetatable(L, -2);
        lua_pushvalue(L, -1);
        const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
        block->object = job.object;
        job.object->SetScriptRef(ref);
        return 1;
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, job.object->GetScriptRef());
    return 1;
}

} // namespace

// [-0, +0]
void ForgetObjectReferences(lua_State* L)
{
    lua_pushnil(L);
    while (lua_next(L, LUA_REGISTRYINDEX)) {
        ObjectBlock* block = ToObjectBlock(L, -1);
        if (block && block->object) {
            block->object->SetScriptRef(SCRIPT_REF_NONE);
            block->object = nullptr;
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
    if (EnsureStack(L, 2)) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
        ObjectBlock* block = ToObjectBlock(L, -1);
        if (block && block->object == object)
            block->object = nullptr; // later uses of the value raise an error
        lua_pop(L, 1);
    }
    luaL_unref(L, LUA_REGISTRYINDEX, ref);
}

} // namespace script

using namespace script;

// [-0, +1]
bool ScriptServer::PushObject(lua_State* L, zelUnk* object)
{
    ScriptServer* server = FromState(L);
    ClassDesc* desc = const_cast<ClassDesc*>(object->GetClassDesc());
    if (!EnsureStack(L, 1))
        return false;
    if (!server || !desc) {
        ZEL_LOG_ERROR("ScriptServer::PushObject: the object has no class, or the state no server");
        lua_pushnil(L);
        return false;
    }
    // A value made before is one registry read; everything else may allocate.
    if (desc->scriptGeneration == server->m_generation && object->GetScriptRef() != SCRIPT_REF_NONE) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, object->GetScriptRef());
        return true;
    }
    PushObjectJob job{server, object, desc};
    if (!RunProtected(L, "ScriptServer::PushObject", &PushObjectBody, &job, 0, 1)) {
        lua_pushnil(L);
        return false;
    }
    return true;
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
        if (ToObjectBlock(L, index))
            return ScriptValueType::Object;
        if (ToVec3(L, index))
            return ScriptValueType::Vec3;
        if (ToQuat(L, index))
            return ScriptValueType::Quat;
        return ScriptValueType::Invalid;
    default:
        return ScriptValueType::Invalid;
    }
}

// [-0, +0]
zelUnk* GetScriptObject(lua_State* L, int index)
{
    const ObjectBlock* block = lua_type(L, index) == LUA_TUSERDATA ? ToObjectBlock(L, index) : nullptr;
    return block ? block->object : nullptr;
}

const char* GetScriptValueTypeName(ScriptValueType type)
{
    static const char* const names[] = {"void",     "int",   "float",  "string", "bool", "function",
                                        "table",    "object", "Vec3",  "Quat",   "null", "#invalid"};
    const i32 i = static_cast<i32>(type);
    return i >= 0 && i < static_cast<i32>(sizeof(names) / sizeof(names[0])) ? names[i] : "#unknown";
}

} // namespace zel
