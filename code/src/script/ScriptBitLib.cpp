// The "bit" table: 32-bit integer operations for scripts. Every argument passes the
// library's number check and is truncated toward zero to a 32-bit signed integer; every
// result is that signed integer as a number. Shift counts are taken modulo 32.
#include "script/ScriptInternal.h"

namespace zel::script {

namespace {

// Argument index as a 32-bit signed integer (raises the library's argument error).
// [-0, +0] raises the library's argument error for a non-number.
i32 IntArg(lua_State* L, int index)
{
    return TruncNumberToInt(luaL_checknumber(L, index));
}

u32 UIntArg(lua_State* L, int index)
{
    return static_cast<u32>(IntArg(L, index));
}

// [-0, +1] Returns 1, the result count of every bit function.
int PushResult(lua_State* L, u32 bits)
{
    lua_pushnumber(L, static_cast<i32>(bits));
    return 1;
}

// bit.bnot(a): one result.
int Bit_Not(lua_State* L)
{
    return PushResult(L, ~UIntArg(L, 1));
}

// bit.band(a, ...): one result.
int Bit_And(lua_State* L)
{
    u32 r = UIntArg(L, 1);
    for (int i = 2, n = lua_gettop(L); i <= n; ++i)
        r &= UIntArg(L, i);
    return PushResult(L, r);
}

// bit.bor(a, ...): one result.
int Bit_Or(lua_State* L)
{
    u32 r = UIntArg(L, 1);
    for (int i = 2, n = lua_gettop(L); i <= n; ++i)
        r |= UIntArg(L, i);
    return PushResult(L, r);
}

// bit.bxor(a, ...): one result.
int Bit_Xor(lua_State* L)
{
    u32 r = UIntArg(L, 1);
    for (int i = 2, n = lua_gettop(L); i <= n; ++i)
        r ^= UIntArg(L, i);
    return PushResult(L, r);
}

// bit.lshift(a, n): one result.
int Bit_LShift(lua_State* L)
{
    const u32 a = UIntArg(L, 1);
    return PushResult(L, a << (UIntArg(L, 2) & 31u));
}

// bit.rshift and bit.arshift (a, n): one result. Arithmetic: the sign bit is copied (there is no logical right shift).
int Bit_RShift(lua_State* L)
{
    const i32 a = IntArg(L, 1);
    return PushResult(L, static_cast<u32>(a >> (UIntArg(L, 2) & 31u)));
}

// bit.mod(a, b): one result, the truncating remainder with the sign of a. A divisor of 0 is an error; -1 gives 0 (the
// hardware would trap on INT_MIN % -1).
int Bit_Mod(lua_State* L)
{
    const i32 a = IntArg(L, 1);
    const i32 b = IntArg(L, 2);
    if (b == 0)
        return luaL_argerror(L, 2, "division by zero");
    if (b == -1)
        return PushResult(L, 0);
    return PushResult(L, static_cast<u32>(a % b));
}

const luaL_Reg g_bitFunctions[] = {
    {"bnot", &Bit_Not},     {"band", &Bit_And},       {"bor", &Bit_Or},   {"bxor", &Bit_Xor},
    {"lshift", &Bit_LShift}, {"rshift", &Bit_RShift}, {"arshift", &Bit_RShift}, {"mod", &Bit_Mod},
    {nullptr, nullptr},
};

} // namespace

// [-0, +1]
int OpenBitLibrary(lua_State* L)
{
    luaL_register(L, "bit", g_bitFunctions);
    return 1;
}

} // namespace zel::script
