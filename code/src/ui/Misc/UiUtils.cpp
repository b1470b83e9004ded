#include "ui/UiUtils.h"

#include <cmath>
#include <cstring>
#include <optional>

#include <lua.hpp>

#include "kernel/ClassRegistry.h"
#include "kernel/Log.h"
#include "kernel/MathQuaternion.h"
#include "rendersystem/FontDesc.h"
#include "rendersystem/FontManager.h"
#include "script/ScriptCallContext.h"
#include "script/ScriptGuarded.h"
#include "script/ScriptFrameBudget.h"
#include "script/ScriptServer.h"
#include "ui/UiManager.h"

namespace zel {

namespace {

// Arguments a call may push, and the stack space Begin makes for them and the lookup.
constexpr int CALL_MAX_PUSHES = 24;
constexpr int CALL_STACK_SLACK = CALL_MAX_PUSHES + 8;

// (table, name) -> table[name], run protected: reading through a metatable may raise.
int LookupField(lua_State* L)
{
    lua_gettable(L, 1);
    return 1;
}

// The first line of an error value at the top of the stack.
void CopyError(lua_State* L, FixedString<511>& out)
{
    // Converting a number would allocate, outside any protection: only strings are shown.
    const char* text = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : nullptr;
    if (!text)
        text = "(error object is not a string)";
    const char* end = std::strchr(text, '\n');
    const u32 n = end ? static_cast<u32>(end - text) : static_cast<u32>(std::strlen(text));
    out.AssignN(text, n < 511 ? n : 511);
}

} // namespace

namespace {

// Every call of the engine into a UI script runs under the UI's budgets: an outer
// scope's (a UI pass), or one of its own (UI:ShowLoadingScreen, UI:HideHud and the
// other calls the game makes outside a pass).
class UiCallBudget {
public:
    explicit UiCallBudget(lua_State* L)
    {
        ScriptServer* server = ScriptServer::FromState(L);
        if (server && !server->IsBudgeted())
            m_scope.emplace(*server);
    }

private:
    std::optional<ScriptUiFrameBudget> m_scope;
};

// Leaves table[name] and the table as its self above base (the name pushed by pushName)
// and returns true; false, with the stack at base, when there is no such function.
// The callers checked that the handle is of this state, which is the live one.
// The function ends below its self (base + 1, base + 2); with selfAbove, the table stays
// at base + 1 under the function and a copy of it above (base + 1 .. base + 3), which
// spares moving the stack for a caller that resets it after the call anyway.
template <typename PushName>
bool PushMethod(lua_State* L, int base, const ScriptDict& table, const char* name, PushName pushName,
                bool selfAbove = false)
{
    lua_rawgeti(L, LUA_REGISTRYINDEX, table.GetRef()); // base + 1
    if (lua_type(L, -1) != LUA_TTABLE) {
        lua_settop(L, base);
        return false;
    }
    pushName(L);
    lua_rawget(L, base + 1); // a plain field needs no protection
    int type = lua_type(L, -1);
    if (type == LUA_TNIL && lua_getmetatable(L, base + 1)) {
        lua_settop(L, base + 1);
        // The pushes allocate: a full heap must fail this call, not end the process.
        script::GuardedPushFunction(L, &LookupField);
        lua_pushvalue(L, base + 1);
        script::GuardedPushString(L, name);
        int status;
        {
            UiCallBudget budget(L); // an __index metamethod is script code
            status = lua_pcall(L, 2, 1, 0);
        }
        if (status != 0) {
            lua_settop(L, base);
            return false;
        }
        type = lua_type(L, -1);
    }
    if (type != LUA_TFUNCTION) {
        lua_settop(L, base);
        return false;
    }
    if (selfAbove)
        lua_pushvalue(L, base + 1);
    else
        lua_insert(L, base + 1); // the function below its self
    return true;
}

} // namespace

template <typename PushName>
bool UiScriptCall::BeginAt(lua_State* L, int base, const ScriptDict& table, const char* name, PushName pushName)
{
    // Stack from base: the function, the table as self, the arguments; nothing is left
    // once a call without results has run.
    if (!PushMethod(L, base, table, name, pushName))
        return false;
    m_state = L;
    m_base = base;
    m_self = 1;
    m_pushed = 0;
    m_results = -1;
    m_error.Clear();
    m_failed = false;
    return true;
}

bool UiScriptCall::Begin(const ScriptDict& table, const char* name, int nameRef)
{
    End();
    ScriptServer* server = ScriptServer::Get();
    lua_State* L = server ? server->GetState() : nullptr;
    if (!L || !name || !table.IsValid() || table.GetState() != L)
        return false;
    if (!script::GuardedEnsureStack(L, CALL_STACK_SLACK))
        return false;
    return BeginAt(L, lua_gettop(L), table, name, [name, nameRef](lua_State* S) {
        if (nameRef > 0)
            lua_rawgeti(S, LUA_REGISTRYINDEX, nameRef); // the name, interned once
        else
            script::GuardedPushString(S, name);
    });
}

bool UiScriptCall::Begin(const UiScriptMethod& method, const ScriptDict& table)
{
    End();
    lua_State* L = method.m_state;
    if (!L || !table.IsValid() || table.GetState() != L)
        return false;
    const int base = lua_gettop(L);
    if (base < method.m_nameIndex)
        return false; // something took the name off the stack
    // The method made room for one call above its name; more is needed only when a
    // caller left values behind.
    if (base != method.m_nameIndex && !script::GuardedEnsureStack(L, CALL_STACK_SLACK))
        return false;
    const int nameIndex = method.m_nameIndex;
    return BeginAt(L, base, table, method.m_name, [nameIndex](lua_State* S) { lua_pushvalue(S, nameIndex); });
}

UiScriptMethod::UiScriptMethod(const char* name, int nameRef) : m_name(name), m_nameRef(nameRef)
{
    ScriptServer* server = ScriptServer::Get();
    lua_State* L = server ? server->GetState() : nullptr;
    if (!L || !name || !script::GuardedEnsureStack(L, CALL_STACK_SLACK + 1))
        return;
    if (nameRef > 0)
        lua_rawgeti(L, LUA_REGISTRYINDEX, nameRef);
    else
        script::GuardedPushString(L, name);
    if (lua_type(L, -1) != LUA_TSTRING) {
        lua_pop(L, 1);
        return;
    }
    m_state = L;
    m_nameIndex = lua_gettop(L);
    m_generation = server->GetGeneration();
}

UiScriptMethod::~UiScriptMethod()
{
    if (!m_state)
        return;
    // A state closed meanwhile is left alone.
    ScriptServer* server = ScriptServer::Get();
    if (server && server->GetState() == m_state && server->GetGeneration() == m_generation)
        lua_settop(m_state, m_nameIndex - 1);
}

namespace {

// A walk in progress: the next index and the one whose call runs.
struct WalkState {
    UiScriptWalk* walk;
    size_t next;
    size_t count;
    size_t calling;
    const char* name;
    int nameRef;
};

constexpr size_t NOT_CALLING = ~size_t(0);

} // namespace

// Runs under lua_cpcall: the light user data at 1, the name at 2, each call above it.
// Nothing with a destructor lives here: a raising call leaves through this frame.
int UiScriptWalk::Body(lua_State* L)
{
    auto* st = static_cast<WalkState*>(lua_touserdata(L, 1));
    if (!lua_checkstack(L, CALL_STACK_SLACK + 1))
        return 0;
    if (st->nameRef > 0)
        lua_rawgeti(L, LUA_REGISTRYINDEX, st->nameRef);
    else
        lua_pushstring(L, st->name);
    const int base = 2;
    Step step;
    while (st->next < st->count) {
        const size_t index = st->next++;
        step.table = nullptr;
        step.argCount = 0;
        st->walk->Next(index, step);
        const ScriptDict* table = step.table;
        if (!table || !table->IsValid() || table->GetState() != L)
            continue;
        lua_settop(L, base); // what the object's C++ side or the last call left
        if (!PushMethod(L, base, *table, st->name, [](lua_State* S) { lua_pushvalue(S, 2); }, true))
            continue;
        const int n = step.argCount < 0 ? 0 : (step.argCount > MAX_ARGS ? MAX_ARGS : step.argCount);
        for (int i = 0; i < n; ++i)
            lua_pushnumber(L, step.args[i]);
        st->calling = index;
        lua_call(L, n + 1, 0);
        st->calling = NOT_CALLING;
    }
    return 0;
}

size_t UiScriptWalk::Run(const UiScriptMethod& method, size_t count)
{
    lua_State* L = method.m_state;
    ScriptServer* server = ScriptServer::Get();
    if (!L || !server || server->GetState() != L)
        return 0;
    WalkState st{this, 0, count, NOT_CALLING, method.m_name, method.m_nameRef};
    while (st.next < count) {
        const size_t before = st.next;
        int status;
        {
            UiCallBudget budget(L);
            status = lua_cpcall(L, &Body, &st);
        }
        if (status == 0) {
            if (st.next == before)
                break; // the walk could not start (no stack room)
            continue;
        }
        FixedString<511> error;
        CopyError(L, error);
        lua_pop(L, 1);
        if (st.calling == NOT_CALLING)
            break; // not a callback's error: the caller goes on without the walk
        const size_t failed = st.calling;
        st.calling = NOT_CALLING;
        server->SetLastError("%s", error.CStr());
        OnError(failed, error.CStr());
    }
    return st.next;
}

bool UiScriptCall::BeginFunction(const ScriptDict& fn)
{
    End();
    ScriptServer* server = ScriptServer::Get();
    lua_State* L = server ? server->GetState() : nullptr;
    if (!L || !fn.IsValid() || fn.GetState() != L || !script::GuardedEnsureStack(L, CALL_STACK_SLACK))
        return false;
    const int base = lua_gettop(L);
    fn.Push(L);
    if (!lua_isfunction(L, -1)) {
        lua_settop(L, base);
        return false;
    }
    m_state = L;
    m_base = base;
    m_self = 0;
    m_pushed = 0;
    m_results = -1;
    m_error.Clear();
    m_failed = false;
    return true;
}

int UiScriptCall::InternName(const char* name)
{
    ScriptServer* server = ScriptServer::Get();
    lua_State* L = server ? server->GetState() : nullptr;
    if (!L || !name || !script::GuardedEnsureStack(L, 2))
        return 0;
    if (!script::GuardedPushString(L, name)) {
        lua_pop(L, 1);
        return 0;
    }
    return script::GuardedRef(L);
}

void UiScriptCall::ReleaseName(int ref)
{
    ScriptServer* server = ScriptServer::Get();
    lua_State* L = server ? server->GetState() : nullptr;
    if (L && ref > 0)
        luaL_unref(L, LUA_REGISTRYINDEX, ref);
}

void UiScriptCall::Recount()
{
    // A push that may fail halfway: the stack tells how many arguments there are.
    if (m_state && m_results < 0)
        m_pushed = lua_gettop(m_state) - m_base - 1 - m_self;
}

void UiScriptCall::End()
{
    if (m_state && !m_clean)
        lua_settop(m_state, m_base);
    m_clean = false;
    m_state = nullptr;
    m_results = -1;
}

// Begin made room for CALL_MAX_PUSHES values; more are dropped.
#define ZEL_UI_PUSH(expr)                                                      \
    do {                                                                       \
        if (m_state && m_results < 0 && m_pushed < CALL_MAX_PUSHES) {          \
            lua_State* L = m_state;                                            \
            ++m_pushed;                                                        \
            expr;                                                              \
        }                                                                      \
    } while (0)

void UiScriptCall::PushInt(i32 value) { ZEL_UI_PUSH(lua_pushnumber(L, value)); }
void UiScriptCall::PushUInt(u32 value) { ZEL_UI_PUSH(lua_pushnumber(L, value)); }
void UiScriptCall::PushFloat(float value) { ZEL_UI_PUSH(lua_pushnumber(L, value)); }
void UiScriptCall::PushBool(bool value) { ZEL_UI_PUSH(lua_pushboolean(L, value)); }
void UiScriptCall::PushString(const char* text)
{
    ZEL_UI_PUSH(script::GuardedPushString(L, text));
}
void UiScriptCall::PushObject(zelUnk* object)
{
    ZEL_UI_PUSH(object ? void(ScriptServer::PushObject(L, object)) : lua_pushnil(L));
    Recount();
}
void UiScriptCall::PushDict(const ScriptDict& table) { ZEL_UI_PUSH(table.Push(L)); }
void UiScriptCall::PushVec3(float x, float y, float z)
{
    ZEL_UI_PUSH(if (float* v = ScriptServer::PushNewVec3(L)) {
        v[0] = x;
        v[1] = y;
        v[2] = z;
    });
    Recount();
}
void UiScriptCall::PushQuat(float x, float y, float z, float w)
{
    ZEL_UI_PUSH(if (float* q = ScriptServer::PushNewQuat(L)) {
        q[0] = x;
        q[1] = y;
        q[2] = z;
        q[3] = w;
    });
    Recount();
}

#undef ZEL_UI_PUSH

bool UiScriptCall::PushVariant(const Variant& value)
{
    switch (value.GetType()) {
    case VALUE_INT: PushInt(value.ToInt()); return true;
    case VALUE_UINT: PushUInt(static_cast<u32>(value.ToInt())); return true;
    case VALUE_FLOAT: PushFloat(value.ToFloat()); return true;
    case VALUE_STRING: PushString(value.ToString()); return true;
    case VALUE_BOOL: PushBool(value.ToBool()); return true;
    case VALUE_BOUNDS:
    case VALUE_VECTOR4:
    case VALUE_QUATERNION: {
        const Float4 b = value.GetBounds();
        PushQuat(b.x, b.y, b.z, b.w);
        return true;
    }
    case VALUE_POINTF: {
        const Float2 p = value.GetVec2();
        PushFloat(p.x);
        PushFloat(p.y);
        return true;
    }
    case VALUE_POINTI: {
        const Int2 p = value.GetPointI();
        PushInt(p.x);
        PushInt(p.y);
        return true;
    }
    case VALUE_VECTOR3: {
        const Vec3 v = value.GetVec3();
        PushVec3(v.x, v.y, v.z);
        return true;
    }
    case VALUE_OBJ: {
        UiManager* ui = UiManager::Get();
        PushObject(ui ? ui->GetUiObj(value.ToInt()) : nullptr);
        return true;
    }
    case VALUE_NONE: return true;
    default: return false;
    }
}

bool UiScriptCall::Run(int results)
{
    if (!m_state || m_results >= 0)
        return false;
    lua_State* L = m_state;
    // Only the message is kept (its first line): no traceback is built for it.
    const int args = m_self + m_pushed;
    int status;
    {
        UiCallBudget budget(L);
        status = lua_pcall(L, args, results, 0);
    }
    if (status != 0) {
        CopyError(L, m_error);
        m_failed = true;
        if (ScriptServer* server = ScriptServer::Get())
            server->SetLastError("%s", m_error.CStr());
        m_results = 0;
        return false;
    }
    m_results = results;
    m_clean = results == 0; // the call took the function and its arguments
    return true;
}

bool UiScriptCall::ResultIsBool() const
{
    return m_state && m_results > 0 && lua_isboolean(m_state, -1);
}

bool UiScriptCall::ResultBool() const
{
    return m_state && m_results > 0 && lua_toboolean(m_state, -1) != 0;
}

bool UiScriptCall::PopVariant(Variant& out) const
{
    if (!m_state || m_results <= 0)
        return false;
    lua_State* L = m_state;
    const ScriptValueType kind = GetScriptValueType(L, -1);
    switch (out.GetType()) {
    case VALUE_INT:
        if (kind != ScriptValueType::Float)
            return false;
        out.SetInt(ScriptNumberToI32(lua_tonumber(L, -1)));
        return true;
    case VALUE_UINT:
        if (kind != ScriptValueType::Float)
            return false;
        out.SetUInt(ScriptNumberToU32(lua_tonumber(L, -1)));
        return true;
    case VALUE_FLOAT:
        if (kind != ScriptValueType::Float)
            return false;
        out.SetFloat(static_cast<float>(lua_tonumber(L, -1)));
        return true;
    case VALUE_STRING:
        if (kind != ScriptValueType::String)
            return false;
        out.SetString(lua_tostring(L, -1));
        return true;
    case VALUE_BOOL:
        if (kind != ScriptValueType::Bool)
            return false;
        out.SetBool(lua_toboolean(L, -1) != 0);
        return true;
    case VALUE_BOUNDS:
    case VALUE_VECTOR4:
    case VALUE_QUATERNION: {
        if (kind != ScriptValueType::Quat)
            return false;
        const float* q = static_cast<const float*>(lua_touserdata(L, -1));
        const VariantType type = out.GetType();
        if (type == VALUE_BOUNDS)
            out.SetBounds(q[0], q[1], q[2], q[3]);
        else if (type == VALUE_VECTOR4)
            out.SetVector4(q[0], q[1], q[2], q[3]);
        else
            out.SetQuaternion(q[0], q[1], q[2], q[3]);
        return true;
    }
    case VALUE_VECTOR3: {
        if (kind != ScriptValueType::Vec3)
            return false;
        const float* v = static_cast<const float*>(lua_touserdata(L, -1));
        out.SetVec3(v[0], v[1], v[2]);
        return true;
    }
    default: return false;
    }
}

bool ScriptTableVal2Variant(const ScriptDictIter& it, Variant& out)
{
    ScriptServer* server = ScriptServer::Get();
    lua_State* L = server ? server->GetState() : nullptr;
    if (!L || it.GetPosition() != 1)
        return false;
    // On a pair the stack holds table, key, value, key copy: the value is at -2.
    switch (GetScriptValueType(L, -2)) {
    case ScriptValueType::Float: {
        const double d = lua_tonumber(L, -2);
        if (d == std::floor(d) && std::fabs(d) < 2147483648.0)
            out.SetInt(static_cast<i32>(d));
        else
            out.SetFloat(static_cast<float>(d));
        return true;
    }
    case ScriptValueType::String: {
        const char* s = nullptr;
        if (!it.GetValueString(s))
            return false;
        out.SetString(s);
        return true;
    }
    case ScriptValueType::Bool: {
        bool b = false;
        if (!it.GetValueBool(b))
            return false;
        out.SetBool(b);
        return true;
    }
    case ScriptValueType::Object: {
        zelUnk* object = nullptr;
        if (!it.GetValueObject(object))
            return false;
        UiObj* ui = DynamicCast<UiObj>(object);
        out.SetObj(ui ? ui->GetUiHandle() : UI_HANDLE_NONE);
        return true;
    }
    case ScriptValueType::Vec3: {
        Vec3 v;
        if (!it.GetValueVec3(v))
            return false;
        out.SetVec3(v);
        return true;
    }
    case ScriptValueType::Quat: {
        Quaternion q;
        if (!it.GetValueQuat(q))
            return false;
        out.SetQuaternion(q.x, q.y, q.z, q.w);
        return true;
    }
    default:
        ZEL_LOG_ERROR("ScriptTableVal2Variant - conversion is not supported");
        return false;
    }
}

bool ResolveScriptPath(const char* path, ScriptDict& out)
{
    constexpr u32 MAX_PATH_TEXT = 1023;
    constexpr int MAX_PARTS = 8;
    ScriptServer* server = ScriptServer::Get();
    if (!path || !server || !server->GetState())
        return false;
    char buffer[MAX_PATH_TEXT + 1];
    u32 length = 0;
    while (length < MAX_PATH_TEXT && path[length]) {
        buffer[length] = path[length];
        ++length;
    }
    buffer[length] = 0;

    const char* parts[MAX_PARTS];
    int count = 0;
    char* p = buffer;
    while (*p && count < MAX_PARTS) {
        if (*p == '.') {
            ++p;
            continue;
        }
        if (*p == '"' || *p == '\'') {
            const char quote = *p++;
            char* end = std::strchr(p, quote);
            if (!end)
                break; // an unterminated quote ends the path
            *end = 0;
            parts[count++] = p;
            p = end + 1;
            continue;
        }
        char* start = p;
        while (*p && *p != '.' && *p != '"' && *p != '\'')
            ++p;
        const char stop = *p;
        *p = 0;
        parts[count++] = start;
        if (stop == '.') {
            ++p;
        } else if (stop) {
            // A quote right after a name starts the next part.
            ++p;
            char* end = std::strchr(p, stop);
            if (!end || count >= MAX_PARTS)
                break;
            *end = 0;
            parts[count++] = p;
            p = end + 1;
        }
    }
    if (count == 0)
        return false;
    ScriptDict current;
    server->GetGlobals(current);
    for (int i = 0; i < count; ++i) {
        ScriptDict next;
        if (!current.GetDict(parts[i], next))
            return false;
        current = next;
    }
    out = current;
    return true;
}

void SplitAtLastDot(const char* name, FixedString<1023>& path, FixedString<UI_NAME_LENGTH>& leaf)
{
    if (!name || !*name)
        return;
    const char* dot = std::strrchr(name, '.');
    if (!dot) {
        leaf.AssignN(name, static_cast<u32>(std::min<size_t>(std::strlen(name), UI_NAME_LENGTH)));
        return;
    }
    path.AssignN(name, static_cast<u32>(std::min<size_t>(static_cast<size_t>(dot - name), 1023)));
    if (dot[1])
        leaf.AssignN(dot + 1, static_cast<u32>(std::min<size_t>(std::strlen(dot + 1), UI_NAME_LENGTH)));
}

const char* AspectName(float width, float height)
{
    if (width <= 0.0f)
        return "";
    const float r = height / width;
    struct Shape {
        float ratio;
        const char* name;
    };
    static const Shape SHAPES[] = {{0.75f, "3x4"}, {0.8f, "4x5"}, {0.5625f, "9x16"}, {0.625f, "10x16"}};
    for (const Shape& s : SHAPES)
        if (std::fabs(r - s.ratio) <= 0.01f)
            return s.name;
    return "";
}

void DesignSize(float aspect, float& width, float& height)
{
    width = 1280.0f;
    if (std::fabs(aspect - 0.8f) <= 0.01f)
        height = 1024.0f;
    else if (std::fabs(aspect - 0.5625f) <= 0.01f)
        height = 720.0f;
    else if (std::fabs(aspect - 0.625f) <= 0.01f)
        height = 800.0f;
    else
        height = 960.0f;
}

UiRect ScaleRectToUiSpace(const UiRect& rect, float designWidth, float designHeight)
{
    UiRect r;
    if (designWidth <= 0.0f || designHeight <= 0.0f)
        return rect;
    r.x = rect.x * UI_SCREEN_WIDTH / designWidth;
    r.y = rect.y * UI_SCREEN_HEIGHT / designHeight;
    r.w = (rect.x + rect.w) * UI_SCREEN_WIDTH / designWidth - r.x;
    r.h = (rect.y + rect.h) * UI_SCREEN_HEIGHT / designHeight - r.y;
    return r;
}

} // namespace zel

namespace zel {

bool FontInfo::LoadFromScript(const ScriptDict& table)
{
    rend::FontManager* fonts = rend::FontManager::Get();
    table.GetFloat("height", height);
    table.GetBool("scaledForResolution", scaledForResolution);
    rend::FontDesc desc;
    bool haveDesc = false;
    const char* pattern = nullptr;
    ScriptDict descTable;
    if (table.GetString("patternName", pattern) && pattern) {
        u32 n = 0;
        while (n < UI_NAME_LENGTH && pattern[n])
            ++n;
        patternName.AssignN(pattern, n);
    } else if (table.GetDict("fontDesc", descTable)) {
        if (!rend::FontDesc::ReadFromScriptTable(desc, descTable)) {
            ZEL_LOG_ERROR("FontInfo::LoadFromScript - errors while loading FontDesc (fontName: %s, style: %d, "
                          "creationType: %d, charset: %d)",
                          desc.fontName.CStr(), desc.style, desc.creationType, desc.charset);
            fontId = -1;
            return false;
        }
        haveDesc = true;
    }
    if (patternName.IsEmpty()) {
        if (!haveDesc && !(fonts && fonts->GetFontDesc(fontId, desc))) {
            ZEL_LOG_ERROR("FontInfo::LoadFromScript - cannot find font");
            fontId = -1;
            return false;
        }
        fontId = fonts ? fonts->ObtainFontHandle(desc, height, scaledForResolution) : -1;
        if (fontId == -1) {
            ZEL_LOG_ERROR("FontInfo::LoadFromScript - cannot set font from FontDesc (fontName: %s, style: %d, "
                          "creationType: %d, charset: %d)",
                          desc.fontName.CStr(), desc.style, desc.creationType, desc.charset);
            return false;
        }
        return true;
    }
    fontId = fonts ? fonts->ObtainFontHandleByPatternName(patternName.CStr(), height, scaledForResolution) : -1;
    if (fontId == -1) {
        ZEL_LOG_ERROR("FontInfo::LoadFromScript - cannot create font from pattern (patternName: %s)",
                      patternName.CStr());
        return false;
    }
    return true;
}

} // namespace zel
