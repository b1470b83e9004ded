// The Vec3 and Quaternion metamethods, constructors, products and methods called with
// arguments of arbitrary kinds. Input: a sequence of steps {function byte; argument
// count byte; per argument a kind byte and, for numbers and values, four to sixteen
// bytes of floats}. Each call runs protected; checks after every step that
//   - the stack is back at its height before the step,
//   - a result that claims to be a vector or quaternion reads back as floats,
// and that no call crashes (the sanitizers watch every read and write).
// A broken invariant traps, which the replay driver and libFuzzer report as a crash.
#include <cstdint>
#include <cstring>

#include <lua.hpp>

#include "FuzzSupport.h"
#include "kernel/Kernel.h"
#include "script/ScriptObject.h"
#include "script/ScriptServer.h"

using namespace zel;

namespace {

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// Gathers every function of the value types in FuzzOps, and values for FuzzForged, whose
// metatables are then swapped from C (a foreign userdata with a binding metatable).
// Scripts cannot reach the metatables: the driver hands them over as FuzzVecMeta and
// FuzzQuatMeta.
const char* const SETUP = R"(
local vm = FuzzVecMeta
local qm = FuzzQuatMeta
FuzzOps = {}
local function add(f) FuzzOps[#FuzzOps + 1] = f end
for _, k in ipairs{ "__add", "__sub", "__mul", "__unm", "__len", "__index", "__newindex" } do add(vm[k]) end
for _, k in ipairs{ "__add", "__mul", "__index", "__newindex" } do add(qm[k]) end
add(Vec3) add(Quat) add(DotProduct) add(CrossProduct)
for _, k in ipairs{ "GetNormalized", "Length", "LengthSq", "Zero" } do add(Vec3(0, 0, 0)[k]) end
for _, k in ipairs{ "Identity", "Magnitude", "GetNormalized", "RotX", "RotY", "RotZ", "VecRot",
                    "GetConjugate", "CalcW", "GetInversed" } do add(Quat(0, 0, 0, 1)[k]) end
FuzzForged = { newproxy(), newproxy(), Quat(1, 2, 3, 4), Vec3(1, 2, 3) }
)";

// Hands the metatables to the setup script, and swaps the forged values' metatables.
void ExposeMetatables(ScriptServer* server)
{
    lua_State* L = server->GetState();
    lua_rawgeti(L, LUA_REGISTRYINDEX, server->GetVectorMetatableRef());
    lua_setglobal(L, "FuzzVecMeta");
    lua_rawgeti(L, LUA_REGISTRYINDEX, server->GetQuatMetatableRef());
    lua_setglobal(L, "FuzzQuatMeta");
}

void ForgeValues(ScriptServer* server)
{
    lua_State* L = server->GetState();
    const int refs[] = {server->GetVectorMetatableRef(), server->GetQuatMetatableRef(), server->GetVectorMetatableRef(),
                        server->GetQuatMetatableRef()};
    lua_getglobal(L, "FuzzForged");
    for (int i = 0; i < 4; ++i) {
        lua_rawgeti(L, -1, i + 1);
        lua_rawgeti(L, LUA_REGISTRYINDEX, refs[i]);
        lua_setmetatable(L, -2);
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
}

const char* const KEYS[] = {"x", "y", "z", "w", "xy", "", "Zero", "GetNormalized", "VecRot", "1", "2.5", " 7 ", "0x10", "nan"};
constexpr int KEY_COUNT = sizeof(KEYS) / sizeof(KEYS[0]);
int g_anchor = 0;

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool Empty() const { return m_pos >= m_size; }
    uint8_t Byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    float Float()
    {
        uint32_t bits = 0;
        for (int i = 0; i < 4; ++i)
            bits |= uint32_t(Byte()) << (8 * i);
        float f;
        std::memcpy(&f, &bits, sizeof(f));
        return f;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// Pushes one argument of the kind the next byte picks. [-0, +1]
void PushArgument(lua_State* L, Reader& in)
{
    const uint8_t kind = in.Byte();
    switch (kind % 12) {
    case 0: lua_pushnil(L); break;
    case 1: lua_pushnumber(L, in.Float()); break;
    case 2: lua_pushstring(L, KEYS[in.Byte() % KEY_COUNT]); break;
    case 3: lua_newtable(L); break;
    case 4: lua_pushboolean(L, in.Byte() & 1); break;
    case 5: {
        float* v = ScriptServer::PushNewVec3(L);
        for (int i = 0; i < 3; ++i) {
            const float f = in.Float();
            if (v)
                v[i] = f;
        }
        break;
    }
    case 6: {
        float* q = ScriptServer::PushNewQuat(L);
        for (int i = 0; i < 4; ++i) {
            const float f = in.Float();
            if (q)
                q[i] = f;
        }
        break;
    }
    case 7: lua_pushlightuserdata(L, &g_anchor); break;
    case 8: lua_pushlightuserdata(L, const_cast<char*>(VECTOR_TAG)); break;
    case 9:
        lua_getglobal(L, "FuzzForged");
        lua_rawgeti(L, -1, 1 + in.Byte() % 4);
        lua_remove(L, -2);
        break;
    case 10: lua_getglobal(L, "print"); break;
    default: lua_newuserdata(L, in.Byte() % 20); break;
    }
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    fuzz::StartKernelOnce();
    ScriptServer* server = ScriptServer::Get();
    if (!server->GetState()) {
        Check(server->Initialize());
        ExposeMetatables(server);
        Check(server->RunString(SETUP, "fuzz setup"));
        ForgeValues(server);
    }
    lua_State* L = server->GetState();
    lua_getglobal(L, "FuzzOps");
    const int ops = lua_gettop(L);
    const int opCount = static_cast<int>(lua_objlen(L, ops));
    Check(opCount == 29);

    Reader in(data, size);
    zel::fuzz::Reached();
    for (int step = 0; step < 64 && !in.Empty(); ++step) {
        const int base = lua_gettop(L);
        lua_rawgeti(L, ops, 1 + in.Byte() % opCount);
        const int args = in.Byte() % 5;
        for (int i = 0; i < args; ++i)
            PushArgument(L, in);
        if (lua_pcall(L, args, LUA_MULTRET, 0) == 0) {
            for (int i = base + 1; i <= lua_gettop(L); ++i) {
                const ScriptValueType type = GetScriptValueType(L, i);
                if (type == ScriptValueType::Vec3 || type == ScriptValueType::Quat) {
                    volatile float first = static_cast<const float*>(lua_touserdata(L, i))[0];
                    (void)first;
                }
            }
        } else {
            Check(lua_type(L, -1) == LUA_TSTRING);
        }
        lua_settop(L, base);
        Check(lua_gettop(L) == base);
    }
    lua_settop(L, ops - 1);
    Check(lua_gettop(L) == 7);
    lua_gc(L, LUA_GCSTEP, 0);
    return 0;
}
