#include "script/ScriptTable.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "kernel/ClassRegistry.h"
#include "kernel/Log.h"
#include "kernel/MathQuaternion.h"
#include "script/ScriptInternal.h"
#include "script/ScriptServer.h"

namespace zel {

using namespace script;

namespace {

// Room a handle operation may need on the stack: the table, a key, a value, the guard
// function and its three arguments; a name being interned briefly takes two values more
// than its own (PushName), which still fits.
constexpr int DICT_STACK_NEED = 8;

// Value readers shared by the reads by name, by position, the call results and the
// iterator. Each looks at the value at index and writes out only when it accepts it.
// [-0, +0] (ReadString may turn a number at index into its text in place).

bool ReadInt(lua_State* L, int index, int& out)
{
    if (!lua_isnumber(L, index))
        return false;
    out = RoundNumberToInt(lua_tonumber(L, index));
    return true;
}

bool ReadFloat(lua_State* L, int index, float& out)
{
    if (!lua_isnumber(L, index))
        return false;
    out = static_cast<float>(lua_tonumber(L, index));
    return true;
}

bool ReadString(lua_State* L, int index, const char*& out)
{
    const char* text = ToStringProtected(L, index, "ScriptDict: reading a number as text");
    if (!text)
        return false;
    out = text;
    return true;
}

bool ReadBool(lua_State* L, int index, bool& out)
{
    if (lua_type(L, index) != LUA_TBOOLEAN)
        return false;
    out = lua_toboolean(L, index) != 0;
    return true;
}

bool ReadObject(lua_State* L, int index, zelUnk*& out)
{
    const ObjectBlock* block = ToObjectBlock(L, index);
    if (!block || !block->object)
        return false;
    out = block->object;
    return true;
}

bool ReadVec3(lua_State* L, int index, Vec3& out)
{
    const float* v = ToVec3(L, index);
    if (!v)
        return false;
    out = Vec3(v[0], v[1], v[2]);
    return true;
}

bool ReadQuat(lua_State* L, int index, Quaternion& out)
{
    const float* q = ToQuat(L, index);
    if (!q)
        return false;
    out = Quaternion(q[0], q[1], q[2], q[3]);
    return true;
}

bool ReadRef(lua_State* L, int index, int type, ScriptDict& out)
{
    if (lua_type(L, index) != type)
        return false;
    return out.SetFromStack(L, index);
}

// Readers of the field reads: the value is on top and its type is already known, which
// saves asking the library for it again (these reads run many times a frame). Each accepts
// exactly what the reader of the same kind above accepts (numbers are read by
// ScriptDict::ReadNumberField). [-0, +0]

bool FieldString(lua_State* L, int type, const char*& out)
{
    if (type == LUA_TSTRING) {
        out = lua_tostring(L, -1);
        return true;
    }
    return type == LUA_TNUMBER && ReadString(L, -1, out);
}

bool FieldBool(lua_State* L, int type, bool& out)
{
    if (type != LUA_TBOOLEAN)
        return false;
    out = lua_toboolean(L, -1) != 0;
    return true;
}

bool FieldObject(lua_State* L, int type, zelUnk*& out)
{
    return type == LUA_TUSERDATA && ReadObject(L, -1, out);
}

bool FieldVec3(lua_State* L, int type, Vec3& out)
{
    return type == LUA_TUSERDATA && ReadVec3(L, -1, out);
}

bool FieldQuat(lua_State* L, int type, Quaternion& out)
{
    return type == LUA_TUSERDATA && ReadQuat(L, -1, out);
}

bool FieldFunction(lua_State* L, int type, ScriptDict& out)
{
    return type == LUA_TFUNCTION && out.SetFromStack(L, -1);
}

bool FieldTable(lua_State* L, int type, ScriptDict& out)
{
    return type == LUA_TTABLE && out.SetFromStack(L, -1);
}

// Field names of the handle operations, kept interned. Engine code reads the same names
// (mostly literals) every frame, and interning a name again hashes the whole text; a hit
// here is one registry read instead. Direct-mapped by the text's address; an entry is
// used only when its copy still equals the text, so a reused buffer is never mistaken.
// Each entry holds a registry reference to its string, for the live state only.
constexpr int NAME_CACHE_SLOTS = 128;
constexpr size_t NAME_CACHE_TEXT = 40; // longer names are interned each time

struct NameCacheEntry {
    const char* name = nullptr;
    int ref = LUA_NOREF;
    char text[NAME_CACHE_TEXT] = {};
};

NameCacheEntry g_nameCache[NAME_CACHE_SLOTS];

// True when the text equals the entry's copy. Names are short: a plain loop beats a call.
inline bool SameText(const char* copy, const char* text)
{
    for (; *copy == *text; ++copy, ++text) {
        if (*copy == 0)
            return true;
    }
    return false;
}

struct NameJob {
    const char* name;
    NameCacheEntry* entry;
};

// Interns a name and keeps it in its cache entry, inside a protected call: () -> the string.
int InternNameBody(lua_State* L, void* data)
{
    const NameJob& job = *static_cast<const NameJob*>(data);
    const size_t length = std::strlen(job.name);
    lua_pushlstring(L, job.name, length);
    if (length >= NAME_CACHE_TEXT)
        return 1;
    // The entry is empty until the new reference is taken (which may raise a memory error).
    NameCacheEntry& entry = *job.entry;
    entry.name = nullptr;
    if (entry.ref != LUA_NOREF)
        luaL_unref(L, LUA_REGISTRYINDEX, entry.ref);
    entry.ref = LUA_NOREF;
    lua_pushvalue(L, -1);
    entry.ref = luaL_ref(L, LUA_REGISTRYINDEX);
    std::memcpy(entry.text, job.name, length + 1);
    entry.name = job.name;
    return 1;
}

// Which handle references hold a table. A reference's value never changes while a handle
// holds it, so each handle marks its reference when it takes it, and the field reads of
// a marked reference need not ask for the type again. A mark is set only by the handle
// taking that reference in the live state (which no other live handle holds), cleared by
// its release, and every mark is cleared with the name cache when the state closes; a
// reference past the marks' range is never marked and takes the checked path.
constexpr int TABLE_REF_MARKS = 1 << 16;
u64 g_tableRefs[TABLE_REF_MARKS / 64];

void MarkRef(int ref, bool table)
{
    if (ref <= 0 || ref >= TABLE_REF_MARKS)
        return;
    const u64 bit = u64(1) << (ref & 63);
    g_tableRefs[ref >> 6] = table ? (g_tableRefs[ref >> 6] | bit) : (g_tableRefs[ref >> 6] & ~bit);
}

// Pushes the string name. [-0, +1]; [-0, +0] and false (logged) when it cannot be made.
inline bool PushName(lua_State* L, const char* name)
{
    const auto address = reinterpret_cast<uintptr_t>(name);
    NameCacheEntry& entry = g_nameCache[(address ^ (address >> 7)) & (NAME_CACHE_SLOTS - 1)];
    if (entry.name == name && SameText(entry.text, name)) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, entry.ref);
        return true;
    }
    NameJob job{name, &entry};
    return RunProtected(L, "ScriptDict: field name", &InternNameBody, &job, 0, 1);
}

// (t, v) -> nothing: t[n] = v without metamethods, n given by data.
int RawSetIndexBody(lua_State* L, void* data)
{
    lua_rawseti(L, 1, *static_cast<const int*>(data));
    return 0;
}

// (t, k) -> true, the next key and its value; or false, nil, nil at the end.
int NextBody(lua_State* L, void*)
{
    lua_settop(L, 2);
    if (lua_next(L, 1)) {
        lua_pushboolean(L, 1);
        lua_insert(L, -3);
        return 3;
    }
    lua_pushboolean(L, 0);
    lua_pushnil(L);
    lua_pushnil(L);
    return 3;
}

// () -> a new table.
int NewTableBody(lua_State* L, void*)
{
    lua_newtable(L);
    return 1;
}

const char* KeyText(const char* name, int index)
{
    static char text[16];
    if (name)
        return name;
    std::snprintf(text, sizeof(text), "[%d]", index + 1);
    return text;
}

} // namespace

namespace script {

bool IsTableReference(int ref)
{
    return ref > 0 && ref < TABLE_REF_MARKS && (g_tableRefs[ref >> 6] >> (ref & 63) & 1u) != 0;
}

void ForgetNameCache()
{
    for (NameCacheEntry& entry : g_nameCache)
        entry = NameCacheEntry();
    std::memset(g_tableRefs, 0, sizeof g_tableRefs);
}

} // namespace script

// ---------------------------------------------------------------------------------------
// Life of a handle

ScriptDict::ScriptDict(const ScriptDict& other)
{
    *this = other;
}

ScriptDict& ScriptDict::operator=(const ScriptDict& other)
{
    if (this == &other)
        return *this;
    Release();
    if (other.m_ref == -2 || !other.m_state || other.m_state != g_liveState)
        return *this;
    if (!EnsureStack(other.m_state, 1))
        return *this;
    m_state = other.m_state;
    lua_rawgeti(m_state, LUA_REGISTRYINDEX, other.m_ref);
    const bool table = lua_type(m_state, -1) == LUA_TTABLE;
    m_ref = TakeRef(m_state, "ScriptDict: copying a handle");
    if (m_ref < 0) {
        m_ref = -2;
        m_state = nullptr;
        return *this;
    }
    MarkRef(m_ref, table);
    return *this;
}

void ScriptDict::Release()
{
    if (m_ref != -2)
        MarkRef(m_ref, false);
    if (IsValid() && m_state == g_liveState) {
        if (m_savedTop != 0)
            lua_settop(m_state, m_savedTop - 1);
        luaL_unref(m_state, LUA_REGISTRYINDEX, m_ref);
    }
    m_state = nullptr;
    m_ref = -2;
    m_savedTop = 0;
}

// [-0, +0]
bool ScriptDict::SetFromStack(lua_State* L, int index)
{
    if (!L || !g_liveState) {
        Release();
        return false;
    }
    // Handles always keep the main state: a coroutine's state may be collected.
    lua_State* main = g_liveState;
    if (!EnsureStack(L, 1) || (L != main && !EnsureStack(main, 1))) {
        Release();
        return false;
    }
    lua_pushvalue(L, index);
    if (L != main)
        lua_xmove(L, main, 1);
    const bool table = lua_type(main, -1) == LUA_TTABLE;
    const int ref = TakeRef(main, "ScriptDict: taking a reference"); // nil gives no reference
    Release();
    if (ref < 0)
        return false;
    m_state = main;
    m_ref = ref;
    MarkRef(ref, table);
    return true;
}

// [-0, +1]
void ScriptDict::Push(lua_State* L) const
{
    if (IsValid() && m_state == g_liveState) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, m_ref);
        return;
    }
    lua_pushnil(L);
}

// [-0, +0]
bool ScriptDict::NewTable(lua_State* L)
{
    Release();
    if (!L || !g_liveState || !RunProtected(L, "ScriptDict::NewTable", &NewTableBody, nullptr, 0, 1))
        return false;
    const bool ok = SetFromStack(L, -1);
    lua_pop(L, 1);
    return ok;
}

bool ScriptDict::IsSame(const ScriptDict& other) const
{
    const bool a = IsValid();
    const bool b = other.IsValid();
    if (!a || !b)
        return a == b;
    if (m_state != g_liveState || other.m_state != g_liveState)
        return false;
    lua_State* L = m_state;
    if (!EnsureStack(L, DICT_STACK_NEED))
        return false;
    lua_rawgeti(L, LUA_REGISTRYINDEX, m_ref);
    lua_rawgeti(L, LUA_REGISTRYINDEX, other.m_ref);
    bool same = lua_rawequal(L, -1, -2) != 0;
    const int type = lua_type(L, -1);
    if (!same && type == lua_type(L, -2) && (type == LUA_TTABLE || type == LUA_TUSERDATA)) {
        // An __eq metamethod may run: inside a protected call.
        PushGuard(L, GUARD_EQUAL);
        lua_pushvalue(L, -4);
        lua_pushvalue(L, -4);
        ScriptBudgetScope budget(*ScriptServer::FromState(L), "a script metamethod", ScriptBudgetKind::EngineWork);
        if (lua_pcall(L, 3, 1, 0) == 0) {
            same = lua_toboolean(L, -1) != 0;
        } else {
            ZEL_LOG_ERROR("ScriptDict::IsSame: the comparison failed: %s", ErrorText(L, -1));
        }
        lua_pop(L, 1);
    }
    lua_pop(L, 2);
    return same;
}

// ---------------------------------------------------------------------------------------
// Stack helpers

bool ScriptDict::PushTable(const char* operation) const
{
    if (!IsValid()) {
        ZEL_LOG_ERROR("ScriptDict::%s: the handle is empty", operation);
        return false;
    }
    if (m_state != g_liveState) {
        ZEL_LOG_ERROR("ScriptDict::%s: the handle's script state is closed", operation);
        return false;
    }
    lua_State* L = m_state;
    if (!EnsureStack(L, DICT_STACK_NEED)) {
        ZEL_LOG_ERROR("ScriptDict::%s: no room left on the script stack", operation);
        return false;
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, m_ref);
    // A marked reference holds a table: no need to ask.
    if (!IsTableReference(m_ref) && !lua_istable(L, -1)) {
        ZEL_LOG_ERROR("ScriptDict::%s: the handle refers to a %s value, not a table", operation, luaL_typename(L, -1));
        lua_pop(L, 1);
        return false;
    }
    return true;
}

int ScriptDict::PushField(const char* operation, const char* name, int index, bool raw, double* number) const
{
    if (!PushTable(operation))
        return LUA_TNONE;
    lua_State* L = m_state;
    if (name) {
        if (!PushName(L, name)) {
            lua_pop(L, 1);
            return LUA_TNONE;
        }
        lua_rawget(L, -2);
    } else {
        lua_rawgeti(L, -1, index + 1);
    }
    // The common case of the numeric reads first: a conversion that gives anything but 0
    // found a number or a numeric string, and the type need not be asked for.
    if (number) {
        *number = lua_tonumber(L, -1);
        if (*number != 0.0)
            return LUA_TNUMBER;
    }
    // An __index metamethod is asked only for a field the table does not hold itself.
    const int type = lua_type(L, -1);
    if (raw || type != LUA_TNIL || !lua_getmetatable(L, -2))
        return type;
    lua_pop(L, 2); // the metatable and the nil
    PushGuard(L, GUARD_GET);
    lua_pushvalue(L, -3);
    if (!name) {
        lua_pushinteger(L, index + 1);
    } else if (!PushName(L, name)) {
        lua_pop(L, 4); // the guard, its code, the table copy, the table
        return LUA_TNONE;
    }
    ScriptBudgetScope budget(*ScriptServer::FromState(L), "a script metamethod", ScriptBudgetKind::EngineWork);
    if (lua_pcall(L, 3, 1, 0) != 0) {
        ZEL_LOG_ERROR("ScriptDict::%s: reading '%s' failed: %s", operation, KeyText(name, index), ErrorText(L, -1));
        lua_pop(L, 2);
        return LUA_TNONE;
    }
    if (number)
        *number = lua_tonumber(L, -1);
    return lua_type(L, -1);
}

bool ScriptDict::ReadNumberField(const char* operation, const char* name, int index, double& out) const
{
    // The common case in one pass, without the general path's calls: a live handle of a
    // table (marked when it took its reference) whose table holds the field itself as a
    // number other than 0 (or a string of one), with room on the stack that needs no
    // growing. Anything else is read again by the general path below (a raw read changes
    // nothing, so reading twice is safe), which also logs what failed.
    if (IsTableReference(m_ref) && m_state == g_liveState && m_state &&
        lua_gettop(m_state) + DICT_STACK_NEED <= LUA_MINSTACK) {
        lua_State* L = m_state;
        lua_rawgeti(L, LUA_REGISTRYINDEX, m_ref);
        if (!name) {
            lua_rawgeti(L, -1, index + 1);
        } else if (!PushName(L, name)) {
            lua_settop(L, -2); // the interning failure is logged
            return false;
        } else {
            lua_rawget(L, -2);
        }
        const double number = lua_tonumber(L, -1);
        lua_settop(L, -3);
        if (number != 0.0) {
            out = number;
            return true;
        }
    }
    double number = 0.0;
    const int type = PushField(operation, name, index, false, &number);
    if (type == LUA_TNONE)
        return false;
    // A number, or a string the conversion accepts (a non-numeric one converts to 0).
    const bool ok = type == LUA_TNUMBER || (type == LUA_TSTRING && lua_isnumber(m_state, -1));
    lua_pop(m_state, 2);
    if (ok)
        out = number;
    return ok;
}

bool ScriptDict::StoreTop(const char* operation, const char* name)
{
    // Stack: table, value.
    lua_State* L = m_state;
    if (!PushName(L, name)) {
        lua_pop(L, 2);
        return false;
    }
    lua_insert(L, -2); // table, name, value
    // Assigning a field the table holds already, without a metatable, neither allocates
    // nor runs anything: the one case done in place. The rest runs protected.
    if (!lua_getmetatable(L, -3)) {
        lua_pushvalue(L, -2);
        lua_rawget(L, -4);
        const bool present = !lua_isnil(L, -1);
        lua_pop(L, 1);
        if (present) {
            lua_rawset(L, -3);
            lua_pop(L, 1);
            return true;
        }
    } else {
        lua_pop(L, 1);
    }
    PushGuard(L, GUARD_SET);
    lua_insert(L, -4);
    lua_insert(L, -4); // table, guard, code, name, value
    lua_pushvalue(L, -5);
    lua_insert(L, -3); // table, guard, code, table, name, value
    bool ok = true;
    ScriptBudgetScope budget(*ScriptServer::FromState(L), "a script metamethod", ScriptBudgetKind::EngineWork);
    if (lua_pcall(L, 4, 0, 0) != 0) {
        ZEL_LOG_ERROR("ScriptDict::%s: writing '%s' failed: %s", operation, name, ErrorText(L, -1));
        lua_pop(L, 1);
        ok = false;
    }
    lua_pop(L, 1); // the table
    return ok;
}

int ScriptDict::GetLength() const
{
    if (!PushTable("GetLength"))
        return 0;
    const int length = static_cast<int>(lua_objlen(m_state, -1));
    lua_pop(m_state, 1);
    return length;
}

int ScriptDict::GetPairCount() const
{
    if (!PushTable("GetPairCount"))
        return 0;
    lua_State* L = m_state;
    int count = 0;
    lua_pushnil(L);
    while (lua_next(L, -2)) {
        ++count;
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return count;
}

// ---------------------------------------------------------------------------------------
// Writes

#define ZEL_DICT_WRITE(op, pushValue)                                                                        \
    if (!name) {                                                                                             \
        ZEL_LOG_ERROR("ScriptDict::" op ": no field name");                                                  \
        return false;                                                                                        \
    }                                                                                                        \
    if (!PushTable(op))                                                                                      \
        return false;                                                                                        \
    pushValue;                                                                                               \
    return StoreTop(op, name)

bool ScriptDict::SetInt(const char* name, int value)
{
    ZEL_DICT_WRITE("SetInt", lua_pushnumber(m_state, value));
}

bool ScriptDict::SetFloat(const char* name, float value)
{
    ZEL_DICT_WRITE("SetFloat", lua_pushnumber(m_state, value));
}

bool ScriptDict::SetBool(const char* name, bool value)
{
    ZEL_DICT_WRITE("SetBool", lua_pushboolean(m_state, value));
}

bool ScriptDict::SetString(const char* name, const char* text)
{
    if (!text)
        return SetNil(name);
    ZEL_DICT_WRITE("SetString", if (!PushText(m_state, text, "ScriptDict::SetString")) {
        lua_pop(m_state, 1); // the table
        return false;
    });
}

bool ScriptDict::SetDict(const char* name, const ScriptDict& value)
{
    ZEL_DICT_WRITE("SetDict", value.Push(m_state));
}

bool ScriptDict::SetObject(const char* name, zelUnk* object)
{
    if (!object)
        return SetNil(name);
    // An object whose value cannot be made stores nothing (nil would remove the field).
    ZEL_DICT_WRITE("SetObject", if (!ScriptServer::PushObject(m_state, object)) {
        lua_pop(m_state, 2); // the nil and the table
        return false;
    });
}

bool ScriptDict::SetNil(const char* name)
{
    ZEL_DICT_WRITE("SetNil", lua_pushnil(m_state));
}

#undef ZEL_DICT_WRITE

// ---------------------------------------------------------------------------------------
// Reads

// Reads the field (by name, or key index + 1 when name is null) with reader; restores the stack.
// The reader is given the value's type as well, so it need not ask for it again.
#define ZEL_DICT_READ(op, nameArg, indexArg, raw, reader)                                                    \
    const int type = PushField(op, nameArg, indexArg, raw);                                                  \
    if (type == LUA_TNONE)                                                                                   \
        return false;                                                                                        \
    const bool ok = reader(m_state, type, out);                                                              \
    lua_pop(m_state, 2);                                                                                     \
    return ok

#define ZEL_DICT_READ_NAME(op, reader)                                                                       \
    if (!name) {                                                                                             \
        ZEL_LOG_ERROR("ScriptDict::" op ": no field name");                                                  \
        return false;                                                                                        \
    }                                                                                                        \
    ZEL_DICT_READ(op, name, 0, false, reader)

bool ScriptDict::GetInt(const char* name, int& out) const
{
    if (!name) {
        ZEL_LOG_ERROR("ScriptDict::GetInt: no field name");
        return false;
    }
    double number = 0.0;
    if (!ReadNumberField("GetInt", name, 0, number))
        return false;
    out = RoundNumberToInt(number);
    return true;
}

bool ScriptDict::GetFloat(const char* name, float& out) const
{
    if (!name) {
        ZEL_LOG_ERROR("ScriptDict::GetFloat: no field name");
        return false;
    }
    double number = 0.0;
    if (!ReadNumberField("GetFloat", name, 0, number))
        return false;
    out = static_cast<float>(number);
    return true;
}

bool ScriptDict::GetString(const char* name, const char*& out) const
{
    ZEL_DICT_READ_NAME("GetString", FieldString);
}

bool ScriptDict::GetBool(const char* name, bool& out) const
{
    ZEL_DICT_READ_NAME("GetBool", FieldBool);
}

bool ScriptDict::GetObject(const char* name, zelUnk*& out) const
{
    ZEL_DICT_READ_NAME("GetObject", FieldObject);
}

bool ScriptDict::GetVec3(const char* name, Vec3& out) const
{
    ZEL_DICT_READ_NAME("GetVec3", FieldVec3);
}

bool ScriptDict::GetQuat(const char* name, Quaternion& out) const
{
    ZEL_DICT_READ_NAME("GetQuat", FieldQuat);
}

namespace {
// [-0, +0]
bool ReadFunction(lua_State* L, int index, ScriptDict& out)
{
    return ReadRef(L, index, LUA_TFUNCTION, out);
}
bool ReadTable(lua_State* L, int index, ScriptDict& out)
{
    return ReadRef(L, index, LUA_TTABLE, out);
}
} // namespace

bool ScriptDict::GetFunction(const char* name, ScriptDict& out) const
{
    ZEL_DICT_READ_NAME("GetFunction", FieldFunction);
}

bool ScriptDict::GetDict(const char* name, ScriptDict& out) const
{
    ZEL_DICT_READ_NAME("GetDict", FieldTable);
}

bool ScriptDict::GetDictRaw(const char* name, ScriptDict& out) const
{
    if (!name) {
        ZEL_LOG_ERROR("ScriptDict::GetDictRaw: no field name");
        return false;
    }
    ZEL_DICT_READ("GetDictRaw", name, 0, true, FieldTable);
}

ScriptValueType ScriptDict::GetType(const char* name) const
{
    if (!name || PushField("GetType", name, 0) == LUA_TNONE)
        return ScriptValueType::Null;
    const ScriptValueType type = GetScriptValueType(m_state, -1);
    lua_pop(m_state, 2);
    return type;
}

bool ScriptDict::GetIntByIndex(int index, int& out) const
{
    double number = 0.0;
    if (!ReadNumberField("GetIntByIndex", nullptr, index, number))
        return false;
    out = RoundNumberToInt(number);
    return true;
}

bool ScriptDict::GetFloatByIndex(int index, float& out) const
{
    double number = 0.0;
    if (!ReadNumberField("GetFloatByIndex", nullptr, index, number))
        return false;
    out = static_cast<float>(number);
    return true;
}

bool ScriptDict::GetStringByIndex(int index, const char*& out) const
{
    ZEL_DICT_READ("GetStringByIndex", nullptr, index, false, FieldString);
}

bool ScriptDict::GetBoolByIndex(int index, bool& out) const
{
    ZEL_DICT_READ("GetBoolByIndex", nullptr, index, false, FieldBool);
}

bool ScriptDict::GetDictByIndex(int index, ScriptDict& out) const
{
    ZEL_DICT_READ("GetDictByIndex", nullptr, index, false, FieldTable);
}

bool ScriptDict::GetObjectByIndex(int index, zelUnk*& out) const
{
    ZEL_DICT_READ("GetObjectByIndex", nullptr, index, false, FieldObject);
}

bool ScriptDict::GetVec3ByIndex(int index, Vec3& out) const
{
    ZEL_DICT_READ("GetVec3ByIndex", nullptr, index, false, FieldVec3);
}

bool ScriptDict::GetQuatByIndex(int index, Quaternion& out) const
{
    ZEL_DICT_READ("GetQuatByIndex", nullptr, index, false, FieldQuat);
}

ScriptValueType ScriptDict::GetTypeByIndex(int index) const
{
    if (PushField("GetTypeByIndex", nullptr, index) == LUA_TNONE)
        return ScriptValueType::Null;
    const ScriptValueType type = GetScriptValueType(m_state, -1);
    lua_pop(m_state, 2);
    return type;
}

#undef ZEL_DICT_READ_NAME
#undef ZEL_DICT_READ

// Stores the value on top at key length + 1 of the table below it, protected: the key is
// new, so the table may grow. [-2, +0]
bool ScriptDict::AppendTop(const char* operation)
{
    lua_State* L = m_state;
    int key = static_cast<int>(lua_objlen(L, -2)) + 1;
    return RunProtected(L, operation, &RawSetIndexBody, &key, 2, 0);
}

bool ScriptDict::AppendString(const char* text)
{
    if (!PushTable("AppendString"))
        return false;
    if (!text)
        lua_pushnil(m_state);
    else if (!PushText(m_state, text, "ScriptDict::AppendString")) {
        lua_pop(m_state, 1);
        return false;
    }
    return AppendTop("ScriptDict::AppendString");
}

bool ScriptDict::AppendDict(const ScriptDict& value)
{
    if (!PushTable("AppendDict"))
        return false;
    value.Push(m_state);
    return AppendTop("ScriptDict::AppendDict");
}

float ScriptDict::GetFloatOr(const ScriptDict& dict, const char* name, float defaultValue)
{
    float value = defaultValue;
    if (dict.IsValid())
        dict.GetFloat(name, value);
    return value;
}

bool ScriptDict::GetBoolOr(const ScriptDict& dict, const char* name, bool defaultValue)
{
    bool value = defaultValue;
    if (dict.IsValid())
        dict.GetBool(name, value);
    return value;
}

const char* ScriptDict::GetStringOr(const ScriptDict& dict, const char* name, const char* defaultValue)
{
    const char* value = defaultValue;
    if (dict.IsValid())
        dict.GetString(name, value);
    return value;
}

// ---------------------------------------------------------------------------------------
// Calls. A pending call keeps the stack height + 1 in m_savedTop (a native without
// arguments calls from height 0, which must not read as "no call"); above that height lie
// the traceback function, the function, and the arguments.

bool ScriptDict::BeginCall()
{
    if (m_savedTop != 0) {
        ZEL_LOG_ERROR("ScriptDict::BeginCall: a call is already pending on this handle");
        return false;
    }
    if (!IsValid() || m_state != g_liveState) {
        ZEL_LOG_ERROR("ScriptDict::BeginCall: the handle is empty");
        return false;
    }
    lua_State* L = m_state;
    if (!EnsureStack(L, DICT_STACK_NEED)) {
        ZEL_LOG_ERROR("ScriptDict::BeginCall: no room left on the script stack");
        return false;
    }
    const int top = lua_gettop(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, ScriptServer::FromState(L)->GetTracebackRef());
    lua_rawgeti(L, LUA_REGISTRYINDEX, m_ref);
    if (!lua_isfunction(L, -1)) {
        // A value with a __call metamethod is callable too.
        bool callable = false;
        if (lua_getmetatable(L, -1) && PushName(L, "__call")) {
            lua_rawget(L, -2);
            callable = !lua_isnil(L, -1);
        }
        if (!callable) {
            ZEL_LOG_ERROR("ScriptDict::BeginCall: the handle refers to a %s value, not a function", luaL_typename(L, top + 2));
            lua_settop(L, top);
            return false;
        }
    }
    lua_settop(L, top + 2); // drops the metatable and __call field when they were pushed
    m_savedTop = top + 1;
    return true;
}

bool ScriptDict::BeginNamedCall(const char* operation, const char* name, bool passTable)
{
    if (m_savedTop != 0) {
        ZEL_LOG_ERROR("ScriptDict::%s: a call is already pending on this handle", operation);
        return false;
    }
    if (!IsValid() || !name)
        return false;
    if (PushField(operation, name, 0) == LUA_TNONE)
        return false;
    lua_State* L = m_state;
    if (!lua_isfunction(L, -1)) {
        lua_pop(L, 2);
        return false;
    }
    m_savedTop = lua_gettop(L) - 2 + 1;
    lua_rawgeti(L, LUA_REGISTRYINDEX, ScriptServer::FromState(L)->GetTracebackRef());
    if (passTable) {
        // table, function, traceback -> traceback, function, table
        lua_insert(L, -3);
        lua_insert(L, -2);
    } else {
        // table, function, traceback -> traceback, function
        lua_replace(L, -3);
    }
    return true;
}

bool ScriptDict::BeginMethodCall(const char* name)
{
    return BeginNamedCall("BeginMethodCall", name, true);
}

bool ScriptDict::BeginFieldCall(const char* name)
{
    return BeginNamedCall("BeginFieldCall", name, false);
}

// Argument pushes: only while a call is pending. [-0, +1]
#define ZEL_DICT_PUSH(pushValue)                                                                             \
    if (m_savedTop == 0 || m_state != g_liveState || !EnsureStack(m_state, 2))                               \
        return;                                                                                              \
    pushValue

void ScriptDict::PushInt(int value)
{
    ZEL_DICT_PUSH(lua_pushnumber(m_state, value));
}

void ScriptDict::PushFloat(float value)
{
    ZEL_DICT_PUSH(lua_pushnumber(m_state, value));
}

void ScriptDict::PushBool(bool value)
{
    ZEL_DICT_PUSH(lua_pushboolean(m_state, value));
}

void ScriptDict::PushString(const char* text)
{
    ZEL_DICT_PUSH(lua_pushstring(m_state, text ? text : ""));
}

void ScriptDict::PushDict(const ScriptDict& value)
{
    ZEL_DICT_PUSH(value.Push(m_state));
}

void ScriptDict::PushObject(zelUnk* object)
{
    ZEL_DICT_PUSH(object ? void(ScriptServer::PushObject(m_state, object)) : lua_pushnil(m_state));
}

void ScriptDict::PushVec3(const Vec3& value)
{
    ZEL_DICT_PUSH(float* v = ScriptServer::PushNewVec3(m_state));
    if (!v)
        return;
    v[0] = value.x;
    v[1] = value.y;
    v[2] = value.z;
}

void ScriptDict::PushQuat(const Quaternion& value)
{
    ZEL_DICT_PUSH(float* q = ScriptServer::PushNewQuat(m_state));
    if (!q)
        return;
    q[0] = value.x;
    q[1] = value.y;
    q[2] = value.z;
    q[3] = value.w;
}

#undef ZEL_DICT_PUSH

bool ScriptDict::Call(bool wantResult)
{
    if (m_savedTop == 0 || m_state != g_liveState) {
        ZEL_LOG_ERROR("ScriptDict::Call: no call is prepared");
        return false;
    }
    lua_State* L = m_state;
    const int base = m_savedTop - 1;
    const int args = lua_gettop(L) - base - 2;
    if (args < 0) {
        ZEL_LOG_ERROR("ScriptDict::Call: the prepared call's stack was disturbed");
        EndCall();
        return false;
    }
    // The engine's calls into scripts run under the budgets (an outer scope's, or the
    // settings'): a callback that loops forever fails with an ERROR.
    ScriptBudgetScope budget(*ScriptServer::FromState(L), "a script call", ScriptBudgetKind::EngineCall);
    if (lua_pcall(L, args, wantResult ? 1 : 0, base + 1) != 0) {
        ScriptServer::FromState(L)->ReportCallError(ErrorText(L, -1));
        return false;
    }
    return true;
}

void ScriptDict::EndCall()
{
    if (m_savedTop != 0 && m_state == g_liveState)
        lua_settop(m_state, m_savedTop - 1);
    m_savedTop = 0;
}

template <typename T, typename Read>
bool ScriptDict::CallTyped(T& out, Read read)
{
    if (!Call(true)) {
        EndCall();
        return false;
    }
    const bool ok = read(m_state, -1, out);
    EndCall();
    return ok;
}

bool ScriptDict::CallVoid()
{
    const bool ok = Call(false);
    EndCall();
    return ok;
}

bool ScriptDict::CallInt(int& out)
{
    return CallTyped(out, ReadInt);
}

bool ScriptDict::CallUInt(u32& out)
{
    return CallTyped(out, [](lua_State* L, int index, u32& value) {
        if (!lua_isnumber(L, index))
            return false;
        value = TruncNumberToUInt(lua_tonumber(L, index));
        return true;
    });
}

bool ScriptDict::CallFloat(float& out)
{
    return CallTyped(out, ReadFloat);
}

bool ScriptDict::CallString(const char*& out)
{
    return CallTyped(out, ReadString);
}

bool ScriptDict::CallBool(bool& out)
{
    return CallTyped(out, ReadBool);
}

bool ScriptDict::CallDict(ScriptDict& out)
{
    return CallTyped(out, ReadTable);
}

bool ScriptDict::CallObject(zelUnk*& out)
{
    return CallTyped(out, ReadObject);
}

bool ScriptDict::CallVec3(Vec3& out)
{
    return CallTyped(out, ReadVec3);
}

bool ScriptDict::CallQuat(Quaternion& out)
{
    return CallTyped(out, ReadQuat);
}

bool ScriptDict::GetFunctionInfo(ScriptFunctionInfo& out) const
{
    if (!IsValid() || m_state != g_liveState)
        return false;
    lua_State* L = m_state;
    if (!EnsureStack(L, 2))
        return false;
    lua_rawgeti(L, LUA_REGISTRYINDEX, m_ref);
    if (!lua_isfunction(L, -1)) {
        lua_pop(L, 1);
        return false;
    }
    lua_Debug ar;
    if (!lua_getinfo(L, ">S", &ar)) // pops the function
        return false;
    out.source.Assign(ar.source);
    out.kind.Assign(ar.what);
    out.firstLine = ar.linedefined;
    out.lastLine = ar.lastlinedefined;
    return true;
}

// ---------------------------------------------------------------------------------------
// Iteration. On a pair the stack ends with: table, key, value, key copy.

bool ScriptDictIter::First()
{
    Finish();
    if (!m_dict.PushTable("ScriptDictIter::First"))
        return false;
    lua_State* L = m_dict.m_state;
    lua_pushnil(L);
    if (lua_next(L, -2)) {
        lua_pushvalue(L, -2);
        m_position = 1;
        return true;
    }
    lua_pop(L, 1);
    return false;
}

bool ScriptDictIter::Next()
{
    if (m_position != 1)
        return false;
    lua_State* L = m_dict.m_state;
    lua_pop(L, 2); // the value and the key copy
    // Protected: a finalizer that ran since the last step may have removed the current
    // key, and the traversal then raises "invalid key to 'next'".
    lua_pushvalue(L, -2);
    lua_pushvalue(L, -2);
    if (RunProtected(L, "ScriptDictIter::Next", &NextBody, nullptr, 2, 3)) {
        const bool more = lua_toboolean(L, -3) != 0;
        lua_remove(L, -3); // the flag
        if (more) {
            lua_remove(L, -3); // the old key: table, key, value
            lua_pushvalue(L, -2);
            return true;
        }
        lua_pop(L, 2);
    }
    lua_pop(L, 1); // the old key
    m_position = 2; // the table stays
    return false;
}

void ScriptDictIter::Finish()
{
    if (m_position != 0 && m_dict.m_state == g_liveState)
        lua_pop(m_dict.m_state, m_position == 1 ? 4 : 1);
    m_position = 0;
}

#define ZEL_ITER_READ(index, reader)                                                                         \
    if (m_position != 1)                                                                                     \
        return false;                                                                                        \
    return reader(m_dict.m_state, index, out)

ScriptValueType ScriptDictIter::GetKeyType() const
{
    if (m_position != 1)
        return ScriptValueType::Invalid;
    return GetScriptValueType(m_dict.m_state, -1);
}

bool ScriptDictIter::GetKeyInt(int& out) const
{
    ZEL_ITER_READ(-1, ReadInt);
}

bool ScriptDictIter::GetKeyFloat(float& out) const
{
    ZEL_ITER_READ(-1, ReadFloat);
}

bool ScriptDictIter::GetKeyString(const char*& out) const
{
    ZEL_ITER_READ(-1, ReadString);
}

bool ScriptDictIter::GetValueInt(int& out) const
{
    ZEL_ITER_READ(-2, ReadInt);
}

bool ScriptDictIter::GetValueFloat(float& out) const
{
    ZEL_ITER_READ(-2, ReadFloat);
}

bool ScriptDictIter::GetValueString(const char*& out) const
{
    if (m_position != 1)
        return false;
    // A number value is converted on a copy: the value slot keeps its kind.
    lua_State* L = m_dict.m_state;
    if (lua_type(L, -2) == LUA_TNUMBER) {
        if (!EnsureStack(L, 1))
            return false;
        lua_pushvalue(L, -2);
        const bool ok = ReadString(L, -1, out);
        lua_pop(L, 1);
        return ok;
    }
    return ReadString(L, -2, out);
}

bool ScriptDictIter::GetValueBool(bool& out) const
{
    ZEL_ITER_READ(-2, ReadBool);
}

bool ScriptDictIter::GetValueFunction(ScriptDict& out) const
{
    ZEL_ITER_READ(-2, ReadFunction);
}

bool ScriptDictIter::GetValueDict(ScriptDict& out) const
{
    ZEL_ITER_READ(-2, ReadTable);
}

bool ScriptDictIter::GetValueObject(zelUnk*& out) const
{
    ZEL_ITER_READ(-2, ReadObject);
}

bool ScriptDictIter::GetValueVec3(Vec3& out) const
{
    ZEL_ITER_READ(-2, ReadVec3);
}

bool ScriptDictIter::GetValueQuat(Quaternion& out) const
{
    ZEL_ITER_READ(-2, ReadQuat);
}

#undef ZEL_ITER_READ

} // namespace zel
