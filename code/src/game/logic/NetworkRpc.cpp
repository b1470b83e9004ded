// Script remote calls between the server and its clients. A call travels as its function
// text and typed arguments; the receiver never compiles what a peer sent: it checks the
// text's shape, looks the function up in the globals, calls it only when the text is a
// key of network.RpcAllowed, and pushes the arguments as values under the data-script
// budgets.
#include <lua.hpp>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "game/logic/NetworkSystem.h"
#include "kernel/Log.h"
#include "net/NetDeltaContext.h"
#include "script/ScriptObject.h"
#include "script/ScriptServer.h"
#include "script/ScriptTable.h"

namespace zel::ai {

namespace {

constexpr u32 kRpcFunctionLimit = 2048; // bytes of the function text with its terminator
constexpr u32 kRpcStringLimit = 512;    // bytes of a string argument with its terminator
constexpr int kRpcMaxArgs = 255;
constexpr i32 kRpcTagBits = 4;

struct RpcArgValue {
    ScriptValueType type = ScriptValueType::Invalid;
    i32 integer = 0;
    float number = 0.0f;
    bool boolean = false;
    u32 textLength = 0;
    char text[kRpcStringLimit];
    Vec3 vec;
    Quaternion quat;
};

bool RpcIsNameStart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool RpcIsNameChar(char c)
{
    return RpcIsNameStart(c) || (c >= '0' && c <= '9');
}

bool RpcReadArg(BitStream& stream, RpcArgValue& arg)
{
    u8 tag = 0;
    if (!stream.ReadBits(&tag, kRpcTagBits))
        return false;
    arg.type = static_cast<ScriptValueType>(tag);
    switch (arg.type) {
    case ScriptValueType::Int:
        return stream.ReadBits(&arg.integer, 32);
    case ScriptValueType::Float:
        return stream.ReadBits(&arg.number, 32) && std::isfinite(arg.number);
    case ScriptValueType::String: {
        // A string that does not end within the limit is refused, not cut.
        const i32 length = stream.ReadText(arg.text, kRpcStringLimit);
        arg.textLength = length > 0 ? static_cast<u32>(length) : 0;
        return length >= 0;
    }
    case ScriptValueType::Bool:
        return stream.ReadBit(arg.boolean);
    case ScriptValueType::Vec3: {
        NetDeltaContext ctx;
        BitStream scratch;
        ctx.newBaseline = &scratch;
        ctx.deltaIn = &stream;
        return ctx.ReadVec3(arg.vec);
    }
    case ScriptValueType::Quat: {
        NetDeltaContext ctx;
        BitStream scratch;
        ctx.newBaseline = &scratch;
        ctx.deltaIn = &stream;
        return ctx.ReadQuat(arg.quat);
    }
    default:
        return false;
    }
}

} // namespace

bool NetworkSystem::IsRpcFunctionText(const char* text)
{
    if (!text || !RpcIsNameStart(text[0]))
        return false;
    bool colon = false;
    bool nameStart = true;
    size_t length = 0;
    for (const char* p = text; *p; ++p, ++length) {
        if (length >= kRpcFunctionLimit - 1)
            return false;
        const char c = *p;
        if (nameStart) {
            if (!RpcIsNameStart(c))
                return false;
            nameStart = false;
        } else if (c == '.' || c == ':') {
            if (colon)
                return false; // nothing may follow the method's name
            colon = c == ':';
            nameStart = true;
        } else if (!RpcIsNameChar(c)) {
            return false;
        }
    }
    return !nameStart;
}

bool NetworkSystem::WriteScriptArg(BitStream& stream, const ScriptDict& call, int index)
{
    const ScriptValueType type = call.GetTypeByIndex(index);
    u8 tag = static_cast<u8>(type);
    switch (type) {
    case ScriptValueType::Int:
    case ScriptValueType::Float: {
        float value = 0.0f;
        call.GetFloatByIndex(index, value);
        if (value == std::floor(value) && value >= -2147483648.0f && value < 2147483648.0f) {
            tag = static_cast<u8>(ScriptValueType::Int);
            const i32 integer = static_cast<i32>(value);
            stream.WriteBits(&tag, kRpcTagBits);
            stream.WriteBits(&integer, 32);
        } else {
            tag = static_cast<u8>(ScriptValueType::Float);
            stream.WriteBits(&tag, kRpcTagBits);
            stream.WriteBits(&value, 32);
        }
        return true;
    }
    case ScriptValueType::String: {
        const char* text = "";
        call.GetStringByIndex(index, text);
        if (std::strlen(text) >= kRpcStringLimit)
            return false;
        stream.WriteBits(&tag, kRpcTagBits);
        stream.WriteString(text, 0);
        return true;
    }
    case ScriptValueType::Bool: {
        bool value = false;
        call.GetBoolByIndex(index, value);
        stream.WriteBits(&tag, kRpcTagBits);
        stream.WriteBit(value);
        return true;
    }
    case ScriptValueType::Vec3: {
        Vec3 value;
        call.GetVec3ByIndex(index, value);
        stream.WriteBits(&tag, kRpcTagBits);
        NetDeltaContext ctx;
        BitStream scratch;
        ctx.newBaseline = &scratch;
        ctx.deltaOut = &stream;
        return ctx.WriteVec3(value);
    }
    case ScriptValueType::Quat: {
        Quaternion value;
        call.GetQuatByIndex(index, value);
        stream.WriteBits(&tag, kRpcTagBits);
        NetDeltaContext ctx;
        BitStream scratch;
        ctx.newBaseline = &scratch;
        ctx.deltaOut = &stream;
        return ctx.WriteQuat(value);
    }
    default:
        return false;
    }
}

namespace {

// Kind, sequence, function text, count and arguments; false when the call cannot be sent.
bool RpcWriteCall(BitStream& stream, u8 kind, u32 sequence, const ScriptDict& call, int count)
{
    const char* function = nullptr;
    if (!call.GetStringByIndex(0, function) || !NetworkSystem::IsRpcFunctionText(function)) {
        ZEL_LOG_ERROR("rpc: the first element of a call must be a function name");
        return false;
    }
    if (count < 0 || count > kRpcMaxArgs) {
        ZEL_LOG_ERROR("rpc: %s has more than %d arguments", function, kRpcMaxArgs);
        return false;
    }
    stream.WriteBits(&kind, 8);
    stream.WriteBits(&sequence, 32);
    stream.WriteString(function, 0);
    const u8 count8 = static_cast<u8>(count);
    stream.WriteBits(&count8, 8);
    for (int i = 1; i <= count; ++i) {
        if (!NetworkSystem::WriteScriptArg(stream, call, i)) {
            ZEL_LOG_ERROR("rpc: argument %d of %s cannot be sent", i, function);
            return false;
        }
    }
    return true;
}

} // namespace

bool NetworkSystem::ServerLuaRpc(const ScriptDict& call, int target)
{
    if (!IsHostOpen()) {
        ZEL_LOG_ERROR("Mp game is not running!");
        return false;
    }
    if (!IsServer()) {
        ZEL_LOG_ERROR("Command is valid only at server-side!");
        return false;
    }
    BitStream stream;
    if (!RpcWriteCall(stream, NET_MSG_SERVER_RPC, m_rpcSequence, call, call.GetLength() - 1))
        return false;
    ++m_rpcSequence;
    if (target >= NET_SLOTS) {
        for (int i = GetStartSlot(); i < m_slotCount; ++i)
            if (m_slots[i].state == NET_SLOT_IN_GAME)
                SendRaw(stream, i, 2);
        stream.SetReadOffset(8);
        ProcessRpc(stream);
    } else if (target == 0 && !m_dedicated) {
        stream.SetReadOffset(8);
        ProcessRpc(stream);
    } else if (target >= 0 && m_slots[target].state == NET_SLOT_IN_GAME) {
        SendRaw(stream, target, 2);
    }
    return true;
}

bool NetworkSystem::ClientLuaRpc(const ScriptDict& call)
{
    if (!IsHostOpen()) {
        ZEL_LOG_ERROR("Mp game is not running!");
        return false;
    }
    if (IsServer()) {
        ZEL_LOG_ERROR("Command is valid only at client-side!");
        return false;
    }
    BitStream stream;
    if (!RpcWriteCall(stream, NET_MSG_CLIENT_RPC, m_rpcSequence, call, call.GetPairCount() - 1))
        return false;
    ++m_rpcSequence;
    SendRaw(stream, 0, 2);
    return true;
}

namespace {

// A refused or failed call: the first of each second logged in full, with the peer's
// text made safe for one line; the flood counted (NetworkSystem::NoteRefused).
void LogRefusedCall(NetworkSystem& net, const char* side, const char* what, const char* function)
{
    if (!net.NoteRefused(net.GetReceivingSlot()))
        return;
    char text[256];
    NetLogText(function, text, sizeof(text));
    ZEL_LOG_ERROR("%s: rpc failed to %s %s", side, what, text);
}

} // namespace

namespace {

// Pushes a read argument onto the stack. [-0, +1]
void RpcPushArg(lua_State* L, const RpcArgValue& arg)
{
    switch (arg.type) {
    case ScriptValueType::Int:
        lua_pushnumber(L, arg.integer);
        break;
    case ScriptValueType::Float:
        lua_pushnumber(L, arg.number);
        break;
    case ScriptValueType::String: {
        // A peer's text reaches scripts that print it: control characters and bytes past
        // 0x7E go as "\xNN" (NetLogText), so that none forges a log line or drives the
        // terminal. Plain text, the usual case, goes as it came.
        bool plain = true;
        for (u32 i = 0; i < arg.textLength && plain; ++i)
            plain = static_cast<unsigned char>(arg.text[i]) >= 0x20 && static_cast<unsigned char>(arg.text[i]) <= 0x7E;
        if (plain) {
            lua_pushlstring(L, arg.text, arg.textLength);
        } else {
            char escaped[kRpcStringLimit * 4];
            NetLogText(arg.text, escaped, sizeof(escaped));
            lua_pushstring(L, escaped);
        }
        break;
    }
    case ScriptValueType::Bool:
        lua_pushboolean(L, arg.boolean);
        break;
    case ScriptValueType::Vec3:
        if (float* v = ScriptServer::PushNewVec3(L)) {
            v[0] = arg.vec.x;
            v[1] = arg.vec.y;
            v[2] = arg.vec.z;
        } else {
            lua_pushnil(L);
        }
        break;
    case ScriptValueType::Quat:
        if (float* q = ScriptServer::PushNewQuat(L)) {
            q[0] = arg.quat.x;
            q[1] = arg.quat.y;
            q[2] = arg.quat.z;
            q[3] = arg.quat.w;
        } else {
            lua_pushnil(L);
        }
        break;
    default:
        lua_pushnil(L);
        break;
    }
}

} // namespace

bool NetworkSystem::ProcessRpc(BitStream& stream)
{
    const char* side = IsServer() ? "server" : "client";
    u32 sequence = 0;
    char function[kRpcFunctionLimit];
    function[0] = '\0';
    u8 count = 0;
    const bool headerOk = stream.ReadBits(&sequence, 32) && stream.ReadText(function, sizeof(function)) >= 0 &&
                          stream.ReadBits(&count, 8);
    // The arguments are read into scratch values kept from call to call (a call made by
    // the called function reuses them once these are pushed).
    static std::vector<RpcArgValue> args;
    if (args.size() < count)
        args.resize(count);
    bool argsOk = headerOk;
    for (int i = 0; argsOk && i < count; ++i)
        argsOk = RpcReadArg(stream, args[static_cast<size_t>(i)]);
    if (!argsOk) {
        LogRefusedCall(*this, side, "parse params", function);
        return false;
    }
    ScriptServer* script = ScriptServer::Get();
    lua_State* L = script ? script->GetState() : nullptr;
    if (!L || !IsRpcFunctionText(function) || !lua_checkstack(L, static_cast<int>(count) + 8)) {
        LogRefusedCall(*this, side, "call function", function);
        return false;
    }
    // Read raw from the state's own tables: the call must be a true key of
    // network.RpcAllowed, and the tables on its path are walked without metamethods; the
    // last name is the function.
    const int top = lua_gettop(L);
    bool listed = false;
    lua_pushstring(L, "network");
    lua_rawget(L, LUA_GLOBALSINDEX);
    if (lua_istable(L, -1)) {
        lua_pushstring(L, "RpcAllowed");
        lua_rawget(L, -2);
        if (lua_istable(L, -1)) {
            lua_pushstring(L, function);
            lua_rawget(L, -2);
            listed = lua_type(L, -1) == LUA_TBOOLEAN && lua_toboolean(L, -1) != 0;
        }
    }
    lua_settop(L, top);
    if (!listed) {
        LogRefusedCall(*this, side, "call function", function);
        return false;
    }
    // The traceback handler first, then the table the walk ends at.
    lua_rawgeti(L, LUA_REGISTRYINDEX, script->GetTracebackRef());
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    const char* name = function;
    const char* end = name;
    while (*end != '.' && *end != ':' && *end != '\0')
        ++end;
    bool walked = true;
    while (*end == '.' || *end == ':') {
        lua_pushlstring(L, name, static_cast<size_t>(end - name));
        lua_rawget(L, -2);
        if (!lua_istable(L, -1)) {
            walked = false;
            break;
        }
        lua_replace(L, -2);
        name = end + 1;
        end = name;
        while (*end != '.' && *end != ':' && *end != '\0')
            ++end;
    }
    if (!walked) {
        lua_settop(L, top);
        LogRefusedCall(*this, side, "call function", function);
        return false;
    }
    const bool method = name > function && name[-1] == ':';
    // The function itself, raw; one the table only inherits (through __index) is looked
    // up the guarded way a handle's call takes.
    lua_pushlstring(L, name, static_cast<size_t>(end - name));
    lua_rawget(L, -2);
    ScriptDict inherited;
    if (!lua_isfunction(L, -1)) {
        // handler, table, nil: the handle's guarded look-up leaves the same order
        // (handler, function[, table]) from top + 1 on.
        inherited.SetFromStack(L, -2);
        lua_settop(L, top);
        const bool begun = method ? inherited.BeginMethodCall(name) : inherited.BeginFieldCall(name);
        if (!begun) {
            LogRefusedCall(*this, side, "call function", function);
            return false;
        }
    } else if (method) {
        lua_insert(L, -2); // handler, function, table
    } else {
        lua_replace(L, -2); // handler, function
    }
    for (int i = 0; i < count; ++i)
        RpcPushArg(L, args[static_cast<size_t>(i)]);
    const int argCount = lua_gettop(L) - top - 2;
    ScriptBudgetScope budget(*script, IsServer() ? "ServerProcessRPC" : "ClientProcessRPC");
    bool ok = lua_pcall(L, argCount, 0, top + 1) == 0;
    if (!ok)
        script->ReportCallError(lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "(error object is not a string)");
    lua_settop(L, top);
    inherited.Release(); // its pending call's stack is already gone
    ok = ok && !budget.Failed();
    if (!ok) {
        LogRefusedCall(*this, side, "call function", function);
        return false;
    }
    return true;
}

} // namespace zel::ai
