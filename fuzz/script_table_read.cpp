// The engine's reads and writes of script tables (ScriptDict, ScriptDictIter) over tables
// a hostile script built. Input: a script chunk up to the first zero byte, which builds
// the global table T (metatables, erroring or endless metamethods, engine values, numbers
// as text...), then operation bytes, each {operation; key byte; value byte}. Checks after
// every operation that
//   - the stack is back at its height before it (calls included),
//   - every text a read gave is terminated and readable (the sanitizers watch the read),
// and that nothing crashes or panics. Every input runs on a fresh state; the chunk and
// the operations each run under one script budget of instructions and time.
// A broken invariant traps, which the replay driver and libFuzzer report as a crash.
#include <cstdint>
#include <cstring>
#include <string>

#include <lua.hpp>

#include "ScriptFuzzSupport.h"
#include "kernel/ClassRegistry.h"
#include "kernel/Kernel.h"
#include "kernel/MathQuaternion.h"
#include "script/ScriptObject.h"
#include "script/ScriptServer.h"
#include "script/ScriptTable.h"

using namespace zel;

namespace {

constexpr size_t INPUT_LIMIT = 8192;
constexpr int OPERATION_LIMIT = 256;

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

class FuzzThing : public zelUnk {
public:
    static ClassDesc s_classDesc;
    FuzzThing() { SetClassDesc(&s_classDesc); }
    int value = 7;
};

int Thing_Get(IScriptCall& call)
{
    auto* self = static_cast<FuzzThing*>(call.GetObject(0, &FuzzThing::s_classDesc));
    call.PushInt(self ? self->value : 0);
    return 1;
}

const ScriptMethodRecord g_thingMethods[] = {
    {"Get", &Thing_Get, "int", "void", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

ClassDesc FuzzThing::s_classDesc = {"FuzzThing", sizeof(FuzzThing), nullptr, nullptr, &zelUnk::s_classDesc,
                                    -1,          -1,                0xFFFFFFFFu, g_thingMethods};

// Keys the operations use: names a chunk is likely to set, and names it is not.
const char* const NAMES[] = {"a", "b", "n", "s", "t", "f", "o", "v", "q", "x", "y", "__index", "missing", "",
                             "a long field name that does not fit the name cache of the handles"};
constexpr int NAME_COUNT = sizeof(NAMES) / sizeof(NAMES[0]);

// Reads every byte of a text the engine was handed.
void Touch(const char* text)
{
    if (text)
        Check(std::strlen(text) < (1u << 24));
}

// The typed completions of a prepared call, chosen by a byte.
void Complete(ScriptDict& dict, uint8_t which)
{
    switch (which % 10) {
    case 0: dict.CallVoid(); break;
    case 1: { int i = 0; dict.CallInt(i); break; }
    case 2: { u32 u = 0; dict.CallUInt(u); break; }
    case 3: { float f = 0; dict.CallFloat(f); break; }
    case 4: { const char* s = nullptr; if (dict.CallString(s)) Touch(s); break; }
    case 5: { bool b = false; dict.CallBool(b); break; }
    case 6: { ScriptDict d; dict.CallDict(d); break; }
    case 7: { zelUnk* o = nullptr; if (dict.CallObject(o)) Check(o != nullptr); break; }
    case 8: { Vec3 v; dict.CallVec3(v); break; }
    default: { Quaternion q; dict.CallQuat(q); break; }
    }
}

// Pushes arguments of a prepared call.
void PushArguments(ScriptDict& call, const ScriptDict& other, zelUnk* object, uint8_t count)
{
    for (int i = 0; i < count % 4; ++i) {
        switch ((count >> (2 + i)) & 3) {
        case 0: call.PushInt(i); break;
        case 1: call.PushDict(other); break;
        case 2: call.PushObject(object); break;
        default: call.PushVec3(Vec3(1, 2, 3)); break;
        }
    }
}

// Walks the whole table, reading every key and value in every way, stopping early when
// the byte says so.
void Walk(const ScriptDict& dict, uint8_t stopAfter)
{
    ScriptDictIter it(dict);
    if (!it.First())
        return;
    int seen = 0;
    do {
        int i = 0;
        float f = 0;
        const char* s = nullptr;
        bool b = false;
        ScriptDict d;
        zelUnk* o = nullptr;
        Vec3 v;
        Quaternion q;
        it.GetKeyInt(i);
        it.GetKeyFloat(f);
        if (it.GetKeyString(s))
            Touch(s);
        it.GetValueInt(i);
        it.GetValueFloat(f);
        if (it.GetValueString(s))
            Touch(s);
        it.GetValueBool(b);
        it.GetValueFunction(d);
        it.GetValueDict(d);
        it.GetValueObject(o);
        it.GetValueVec3(v);
        it.GetValueQuat(q);
        if (++seen > stopAfter)
            break;
    } while (it.Next());
    it.Finish();
}

void RunOperation(lua_State* L, ScriptDict& t, ScriptDict& other, FuzzThing& thing, uint8_t op, uint8_t key,
                  uint8_t value)
{
    const char* name = NAMES[key % NAME_COUNT];
    const int index = static_cast<int>(key % 8) - 1;
    int i = 0;
    float f = 0;
    const char* s = nullptr;
    bool b = false;
    zelUnk* o = nullptr;
    Vec3 v;
    Quaternion q;
    switch (op % 40) {
    case 0: t.GetInt(name, i); break;
    case 1: t.GetFloat(name, f); break;
    case 2: if (t.GetString(name, s)) Touch(s); break;
    case 3: t.GetBool(name, b); break;
    case 4: t.GetFunction(name, other); break;
    case 5: t.GetDict(name, other); break;
    case 6: t.GetDictRaw(name, other); break;
    case 7: if (t.GetObject(name, o)) Check(o != nullptr); break;
    case 8: t.GetVec3(name, v); break;
    case 9: t.GetQuat(name, q); break;
    case 10: t.GetType(name); break;
    case 11: t.GetIntByIndex(index, i); break;
    case 12: t.GetFloatByIndex(index, f); break;
    case 13: if (t.GetStringByIndex(index, s)) Touch(s); break;
    case 14: t.GetBoolByIndex(index, b); break;
    case 15: t.GetDictByIndex(index, other); break;
    case 16: t.GetObjectByIndex(index, o); break;
    case 17: t.GetVec3ByIndex(index, v); break;
    case 18: t.GetQuatByIndex(index, q); break;
    case 19: t.GetTypeByIndex(index); break;
    case 20: t.SetInt(name, value); break;
    case 21: t.SetFloat(name, value * 0.5f); break;
    case 22: t.SetBool(name, value & 1); break;
    case 23: t.SetString(name, (value & 1) ? NAMES[value % NAME_COUNT] : nullptr); break;
    case 24: t.SetDict(name, other); break;
    case 25: t.SetObject(name, (value & 1) ? &thing : nullptr); break;
    case 26: t.SetNil(name); break;
    case 27: t.AppendString(NAMES[value % NAME_COUNT]); break;
    case 28: t.AppendDict(other); break;
    case 29: t.GetLength(); t.GetPairCount(); break;
    case 30: t.IsSame(other); break;
    case 31: Walk(t, value); break;
    case 32: Walk(other, value); break;
    case 33:
        if (t.BeginMethodCall(name)) {
            PushArguments(t, other, &thing, value);
            Complete(t, value >> 4);
        }
        break;
    case 34:
        if (t.BeginFieldCall(name)) {
            PushArguments(t, other, &thing, value);
            Complete(t, value >> 4);
        }
        break;
    case 35:
        if (other.BeginCall()) {
            PushArguments(other, t, &thing, value);
            Complete(other, value >> 4);
        }
        break;
    case 36: { ScriptFunctionInfo info; other.GetFunctionInfo(info); break; }
    case 37: { ScriptDict copy(t); other = copy; break; }
    case 38: other.NewTable(L); break;
    default:
        ScriptDict::GetFloatOr(t, name, 1.0f);
        ScriptDict::GetBoolOr(other, name, false);
        Touch(ScriptDict::GetStringOr(t, name, "default"));
        break;
    }
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    fuzz::StartKernelOnce();
    static const bool registered = [] {
        ClassRegistry::Init();
        return ClassRegistry::Register(&FuzzThing::s_classDesc);
    }();
    Check(registered);
    static const bool files = fuzz::StartScriptDataFolder();
    Check(files);
    if (size > INPUT_LIMIT)
        size = INPUT_LIMIT;
    const uint8_t* end = data ? static_cast<const uint8_t*>(std::memchr(data, 0, size)) : nullptr;
    const size_t textSize = end ? static_cast<size_t>(end - data) : size;
    const std::string text(reinterpret_cast<const char*>(data), textSize);

    ScriptServer* server = ScriptServer::Get();
    Check(server->Initialize());
    lua_State* L = server->GetState();
    FuzzThing thing;
    {
        ScriptServer::PushObject(L, &thing);
        lua_setglobal(L, "Thing");
        fuzz::ScriptBudget::Arm(L);
        zel::fuzz::Reached();
        server->RunString(text.c_str(), "fuzz table");
        const int top = lua_gettop(L);
        ScriptDict t;
        ScriptDict other;
        server->Globals().GetDict("T", t);
        server->Globals().GetDict("U", other);
        // The operations share one budget: once an endless metamethod spent it, every
        // further script call fails at once.
        fuzz::ScriptBudget::Arm(L);
        size_t at = textSize + 1;
        for (int n = 0; n < OPERATION_LIMIT && at + 2 < size; ++n, at += 3) {
            RunOperation(L, t, other, thing, data[at], data[at + 1], data[at + 2]);
            Check(lua_gettop(L) == top);
        }
    }
    server->Shutdown();
    return 0;
}
