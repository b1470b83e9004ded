#include "DebuggerEval.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>

#include <lua.hpp>

#include "kernel/ClassRegistry.h"
#include "script/ScriptObject.h"

namespace zel::dbgeval {

namespace {

constexpr int EVAL_HOOK_STEP = 1000;
constexpr int EVAL_MAX_LOCALS = 250;
constexpr u32 EVAL_MAX_TEXT = 1024;
constexpr const char* EVAL_CHUNK = "=eval";

// Instructions the running evaluation has used; one runs at a time, on the main thread.
u64 g_evalUsed = 0;

// The evaluation thread's count hook: raises once the bound is passed, and from then on
// at every instruction, so that a pcall inside the expression cannot hold on.
void DebuggerEvalHook(lua_State* L, lua_Debug*)
{
    g_evalUsed += EVAL_HOOK_STEP;
    if (g_evalUsed <= DEBUGGER_EVAL_INSTRUCTIONS)
        return;
    lua_sethook(L, &DebuggerEvalHook, LUA_MASKCOUNT, 1);
    luaL_error(L, "the expression passed its bound of %d script instructions", int(DEBUGGER_EVAL_INSTRUCTIONS));
}

enum class EvalOp { Value, Condition, Modify, Locals, Members };

struct EvalContext {
    lua_State* L;
    lua_Debug ar;
    EvalOp op;
    const char* expression;
    const char* rhs;
    std::string error;
    std::string result;
    DebuggerValue value;
    std::vector<DebuggerValue>* rows = nullptr;
    std::map<std::string, int> localIndex;   // name -> local number (the innermost)
    std::map<std::string, int> upvalueIndex; // name -> upvalue number
    int functionIndex = 0;                   // stack index of the level's function (0: none)
    zelUnk* object = nullptr;                // Members: the engine object whose rows are asked
};

std::string ValueText(lua_State* L, int index)
{
    size_t length = 0;
    const char* s = lua_tolstring(L, index, &length);
    if (!s)
        return std::string();
    return std::string(s, std::min<size_t>(length, EVAL_MAX_TEXT));
}

// Pushes the environment an expression runs in: the level's locals, then its Lua
// function's upvalues, then (through the metatable) the globals. [-0, +1]
void PushEnvironment(EvalContext& c)
{
    lua_State* L = c.L;
    lua_checkstack(L, 8);
    lua_newtable(L); // env
    const int env = lua_gettop(L);
    lua_newtable(L); // names that are nil locals or upvalues: they hide the globals
    const int hidden = lua_gettop(L);
    for (int n = 1; n <= EVAL_MAX_LOCALS; ++n) {
        const char* name = lua_getlocal(L, &c.ar, n);
        if (!name)
            break;
        if (name[0] == '(') {
            lua_pop(L, 1);
            continue;
        }
        c.localIndex[name] = n;
        lua_pushstring(L, name);
        lua_insert(L, -2);
        lua_pushstring(L, name);
        lua_pushboolean(L, lua_isnil(L, -2));
        lua_rawset(L, hidden);
        lua_rawset(L, env);
    }
    lua_getinfo(L, "f", &c.ar);
    c.functionIndex = lua_gettop(L);
    if (lua_isfunction(L, -1) && !lua_iscfunction(L, -1)) { // no C function's upvalues: engine methods hide values there
        for (int i = 1; i <= 255; ++i) {
            const char* name = lua_getupvalue(L, c.functionIndex, i);
            if (!name)
                break;
            if (!*name || c.localIndex.count(name) || c.upvalueIndex.count(name)) {
                lua_pop(L, 1);
                continue;
            }
            c.upvalueIndex[name] = i;
            lua_pushstring(L, name);
            lua_insert(L, -2);
            lua_pushstring(L, name);
            lua_pushboolean(L, lua_isnil(L, -2));
            lua_rawset(L, hidden);
            lua_rawset(L, env);
        }
    }
    // metatable { __index = function(t, k) if hidden[k] then return nil end return _G[k] end,
    //             __newindex = _G }
    lua_newtable(L);
    lua_pushliteral(L, "__index");
    lua_pushvalue(L, hidden);
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    lua_pushcclosure(L, [](lua_State* S) -> int {
        lua_pushvalue(S, 2);
        lua_rawget(S, lua_upvalueindex(1));
        if (lua_toboolean(S, -1))
            return 0;
        lua_pop(S, 1);
        lua_pushvalue(S, 2);
        lua_gettable(S, lua_upvalueindex(2));
        return 1;
    }, 2);
    lua_rawset(L, -3);
    lua_pushliteral(L, "__newindex");
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    lua_rawset(L, -3);
    lua_setmetatable(L, env); // [env, hidden, function]
}

// Compiles code with the environment at env and runs it on a fresh bounded thread with
// the nargs values on top as its arguments. Leaves its one result, or sets c.error.
// [-nargs, +1] on success, [-nargs, +0] on failure.
bool RunBounded(EvalContext& c, const std::string& code, int env, int nargs)
{
    lua_State* L = c.L;
    lua_checkstack(L, 6);
    if (luaL_loadbuffer(L, code.data(), code.size(), EVAL_CHUNK) != 0) {
        c.error = ValueText(L, -1);
        lua_pop(L, 1 + nargs);
        return false;
    }
    lua_pushvalue(L, env);
    lua_setfenv(L, -2);
    if (nargs > 0)
        lua_insert(L, -1 - nargs); // [function, args...]
    lua_State* thread = lua_newthread(L); // anchored on L's stack while it runs
    lua_insert(L, -2 - nargs);            // [thread, function, args...]
    lua_sethook(thread, &DebuggerEvalHook, LUA_MASKCOUNT, EVAL_HOOK_STEP);
    g_evalUsed = 0;
    lua_xmove(L, thread, 1 + nargs);
    const int status = lua_pcall(thread, nargs, 1, 0);
    lua_xmove(thread, L, 1); // the result or the message
    lua_remove(L, -2);       // the thread
    if (status != 0) {
        c.error = lua_isstring(L, -1) ? ValueText(L, -1) : std::string("(error object is not a string)");
        lua_pop(L, 1);
        return false;
    }
    return true;
}

bool IsName(const char* text)
{
    if (!text || !(std::isalpha(static_cast<unsigned char>(*text)) || *text == '_'))
        return false;
    for (const char* p = text; *p; ++p)
        if (!(std::isalnum(static_cast<unsigned char>(*p)) || *p == '_'))
            return false;
    static const char* const KEYWORDS[] = {"and", "break", "do", "else", "elseif", "end", "false", "for",
                                           "function", "if", "in", "local", "nil", "not", "or", "repeat",
                                           "return", "then", "true", "until", "while"};
    for (const char* k : KEYWORDS)
        if (std::strcmp(k, text) == 0)
            return false;
    return true;
}

// The body of every operation, inside lua_cpcall on the stopped thread.
int EvalBody(lua_State* L)
{
    EvalContext& c = *static_cast<EvalContext*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    if (c.op == EvalOp::Locals) {
        lua_checkstack(L, 8);
        for (int n = 1; n <= EVAL_MAX_LOCALS; ++n) {
            const char* name = lua_getlocal(L, &c.ar, n);
            if (!name)
                break;
            if (name[0] != '(') {
                DebuggerValue row;
                row.name = name;
                FormatValue(L, -1, row);
                c.rows->push_back(row);
            }
            lua_pop(L, 1);
        }
        return 0;
    }
    PushEnvironment(c); // [env, hidden, function]
    const int env = 1;
    switch (c.op) {
    case EvalOp::Value:
    case EvalOp::Condition:
        if (!RunBounded(c, std::string("return ") + c.expression, env, 0))
            return 0;
        if (c.op == EvalOp::Condition)
            c.result = lua_toboolean(L, -1) ? "1" : "0";
        else
            FormatValue(L, -1, c.value);
        return 0;
    case EvalOp::Members: {
        if (!RunBounded(c, std::string("return ") + c.expression, env, 0))
            return 0;
        const int value = lua_gettop(L);
        const ScriptValueType type = GetScriptValueType(L, value);
        if (type == ScriptValueType::Vec3 || type == ScriptValueType::Quat) {
            const char* names[4] = {"w", "x", "y", "z"};
            for (const char* n : names) {
                if (type == ScriptValueType::Vec3 && n[0] == 'w')
                    continue;
                lua_getfield(L, value, n);
                char text[64];
                std::snprintf(text, sizeof text, "%f", lua_tonumber(L, -1));
                lua_pop(L, 1);
                c.rows->push_back(DebuggerValue{n, text, "float", false, false});
            }
        } else if (type == ScriptValueType::Object) {
            // Listed outside the protected call: the object's rows are engine data.
            c.object = GetScriptObject(L, value);
            if (!c.object)
                c.error = "the engine object of this value was destroyed";
        } else if (type == ScriptValueType::Table) {
            lua_pushnil(L);
            while (lua_next(L, value) && c.rows->size() < DEBUGGER_MAX_MEMBERS) {
                const int keyType = lua_type(L, -2);
                if ((keyType == LUA_TSTRING || keyType == LUA_TNUMBER) && !lua_rawequal(L, -1, value)) {
                    DebuggerValue row;
                    lua_pushvalue(L, -2);
                    row.name = ValueText(L, -1); // converts the copy, never the key itself
                    lua_pop(L, 1);
                    row.numericKey = keyType == LUA_TNUMBER;
                    FormatValue(L, -1, row);
                    c.rows->push_back(row);
                }
                lua_pop(L, 1);
            }
            std::sort(c.rows->begin(), c.rows->end(),
                      [](const DebuggerValue& a, const DebuggerValue& b) { return a.name < b.name; });
        } else {
            c.error = "the value has no members";
        }
        return 0;
    }
    case EvalOp::Modify: {
        // The current value decides whether it may change.
        if (!RunBounded(c, std::string("return ") + c.expression, env, 0))
            return 0;
        const ScriptValueType current = GetScriptValueType(L, -1);
        lua_pop(L, 1);
        if (current == ScriptValueType::Function) {
            c.error = "a function cannot be changed";
            return 0;
        }
        if (current == ScriptValueType::Vec3 || current == ScriptValueType::Quat) {
            c.error = "a whole vector cannot be changed; change one of its components";
            return 0;
        }
        if (!RunBounded(c, std::string("return ") + c.rhs, env, 0))
            return 0;
        const int value = lua_gettop(L);
        if (IsName(c.expression)) {
            auto local = c.localIndex.find(c.expression);
            if (local != c.localIndex.end()) {
                lua_pushvalue(L, value);
                lua_setlocal(L, &c.ar, local->second);
                c.result = "1";
                return 0;
            }
            auto upvalue = c.upvalueIndex.find(c.expression);
            if (upvalue != c.upvalueIndex.end()) {
                lua_pushvalue(L, value);
                lua_setupvalue(L, c.functionIndex, upvalue->second);
                c.result = "1";
                return 0;
            }
        }
        // A global or a field: assigned through the left side, which must be all the
        // statement holds.
        lua_pushvalue(L, value);
        if (!RunBounded(c, std::string(c.expression) + " = ...", env, 1))
            return 0;
        c.result = "1";
        return 0;
    }
    default:
        return 0;
    }
}

bool Run(EvalContext& c)
{
    lua_State* L = c.L;
    const int top = lua_gettop(L);
    const int status = lua_cpcall(L, &EvalBody, &c);
    if (status != 0 && c.error.empty())
        c.error = lua_isstring(L, -1) ? ValueText(L, -1) : std::string("the evaluation failed");
    lua_settop(L, top);
    return status == 0 && c.error.empty();
}

bool TextOk(EvalContext& c, const char* text)
{
    if (!text || std::strlen(text) > DEBUGGER_MAX_EXPRESSION) {
        c.error = text ? "the expression is longer than 1023 characters" : "no expression";
        return false;
    }
    return true;
}

// The script methods of a class and its bases, one row a name (a derived class's method
// hides its base's, as in the object's method table), sorted by name.
void ListExports(const ClassDesc* desc, std::vector<DebuggerValue>& out)
{
    std::vector<const ClassDesc*> chain;
    for (const ClassDesc* d = desc; d && chain.size() < CLASS_MAX_CLASSES; d = d->parent)
        chain.push_back(d);
    std::map<std::string, std::string> methods;
    for (auto d = chain.rbegin(); d != chain.rend(); ++d)
        for (const ScriptMethodRecord* r = (*d)->methods; r && r->name; ++r)
            methods[r->name] = r->description ? r->description : "";
    for (const auto& [name, description] : methods) {
        if (out.size() >= DEBUGGER_MAX_MEMBERS)
            break;
        out.push_back(DebuggerValue{name, description, "method", false, false});
    }
}

} // namespace

// Formats the value at index. Runs metamethods of vectors only. [-0, +0]
void FormatValue(lua_State* L, int index, DebuggerValue& out)
{
    index = index < 0 ? lua_gettop(L) + index + 1 : index;
    const ScriptValueType type = GetScriptValueType(L, index);
    out.type = GetScriptValueTypeName(type);
    out.expandable = false;
    out.value.clear();
    switch (type) {
    case ScriptValueType::Bool:
        out.value = lua_toboolean(L, index) ? "true" : "false";
        break;
    case ScriptValueType::Table:
        out.value = "{...}";
        out.expandable = true;
        break;
    case ScriptValueType::Object: {
        // The type column names the object's class; a destroyed object has no members.
        out.value = "{...}";
        const zelUnk* object = GetScriptObject(L, index);
        const ClassDesc* desc = object ? object->GetClassDesc() : nullptr;
        if (desc && desc->name)
            out.type = desc->name;
        out.expandable = object != nullptr;
        break;
    }
    case ScriptValueType::Vec3:
    case ScriptValueType::Quat: {
        const bool quat = type == ScriptValueType::Quat;
        double c[4] = {};
        const char* names[4] = {"x", "y", "z", "w"};
        for (int i = 0; i < (quat ? 4 : 3); ++i) {
            lua_getfield(L, index, names[i]);
            c[i] = lua_tonumber(L, -1);
            lua_pop(L, 1);
        }
        char text[256];
        if (quat)
            std::snprintf(text, sizeof text, "{x=%f, y=%f, z=%f, w=%f}", c[0], c[1], c[2], c[3]);
        else
            std::snprintf(text, sizeof text, "{x=%f, y=%f, z=%f}", c[0], c[1], c[2]);
        out.value = text;
        out.expandable = true;
        break;
    }
    case ScriptValueType::String:
        out.value = "\"" + ValueText(L, index) + "\"";
        break;
    case ScriptValueType::Float:
        lua_pushvalue(L, index); // converted on a copy
        out.value = ValueText(L, -1);
        lua_pop(L, 1);
        break;
    default:
        break;
    }
}


std::string ErrorOutput(const std::string& text)
{
    const size_t at = text.find(":1: ");
    return at == std::string::npos ? text : text.substr(at + 4);
}

bool EvaluateValue(lua_State* L, const lua_Debug& ar, const char* expression, DebuggerValue& out)
{
    EvalContext c{L, ar, EvalOp::Value, expression, nullptr};
    out = DebuggerValue();
    out.name = expression ? expression : "";
    if (TextOk(c, expression) && Run(c)) {
        out.value = c.value.value;
        out.type = c.value.type;
        out.expandable = c.value.expandable;
        return true;
    }
    out.value = ErrorOutput(c.error);
    out.type = "Error";
    out.error = true;
    return false;
}

std::string EvaluateCondition(lua_State* L, const lua_Debug& ar, const char* condition)
{
    EvalContext c{L, ar, EvalOp::Condition, condition, nullptr};
    if (TextOk(c, condition) && Run(c))
        return c.result;
    return c.error.empty() ? std::string("the condition gave no result") : c.error;
}

std::string Modify(lua_State* L, const lua_Debug& ar, const char* lhs, const char* rhs)
{
    EvalContext c{L, ar, EvalOp::Modify, lhs, rhs};
    if (TextOk(c, lhs) && TextOk(c, rhs) && Run(c))
        return c.result;
    return c.error.empty() ? std::string("the change failed") : c.error;
}

void GetLocals(lua_State* L, const lua_Debug& ar, std::vector<DebuggerValue>& out)
{
    out.clear();
    EvalContext c{L, ar, EvalOp::Locals, nullptr, nullptr};
    c.rows = &out;
    Run(c);
}

bool GetMembers(lua_State* L, const lua_Debug& ar, const char* expression, const std::vector<std::string>& special,
                const DebuggerObjectMembers& objectMembers, std::vector<DebuggerValue>& out)
{
    out.clear();
    EvalContext c{L, ar, EvalOp::Members, expression, nullptr};
    c.rows = &out;
    if (!TextOk(c, expression) || !Run(c))
        return false;
    if (!c.object) {
        if (special.empty())
            return true;
        out.clear(); // only engine objects have rows below special names
        return false;
    }
    if (special.size() == 1 && special[0] == "Exports") {
        ListExports(c.object->GetClassDesc(), out);
        return true;
    }
    if (objectMembers && objectMembers(c.object, special, out)) {
        std::stable_sort(out.begin(), out.end(),
                         [](const DebuggerValue& a, const DebuggerValue& b) { return a.name < b.name; });
        return true;
    }
    out.clear();
    if (!special.empty())
        return false;
    out.push_back(DebuggerValue{"Exports", "{...}", "table", true, false});
    return true;
}

} // namespace zel::dbgeval
