// The network system's own costs, beside the transport rows of NetBench.cpp:
//
// - Receiving a script call of three arguments ({"BenchRpc:OnHello", "hi", 3, 0.5}):
//   NetworkSystem::ProcessRpc against the same work written with the plain Lua API: the
//   header and the typed arguments read from the stream, the name looked up raw in
//   network.RpcAllowed, the tables walked raw, the call made through lua_pcall with the
//   state's traceback handler under a count hook and a wall-clock deadline (aim: at most
//   1.5x). The script counts the calls each side made: the check. A bare lua_pcall of the
//   same call, and the call rebuilt as source text and compiled, are shown beside it.
//   The rows use a table of their own (BenchRpc), so no level's mission is called.
// - A listen server's frame with seven clients each sending 30 game messages a second
//   (at 60 frames a second, one message every second frame from each):
//   NetworkSystem::Update against NetHost::Service alone receiving the same traffic
//   (aim: at most 1.2x), with the messages each side received as the check, and the heap
//   allocations of the network system's frames (aim: 0). Every client has joined the
//   server's game before the frames are timed (the row stops with an error otherwise).
//   Only the server's call is timed, in the thread's CPU time, so the clients' work on
//   the same thread and the waits of a frame without input do not count. A second of
//   the same traffic runs untimed first, so that the heap row counts a steady match.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "NetBenchMatch.h"
#include "game/logic/NetworkSystem.h"
#include "kernel/CVar.h"
#include "kernel/Log.h"
#include "kernel/Timer.h"
#include "net/BitStream.h"
#include "net/NetHuffmanTables.h"
#include "net/NetLANLocator.h"
#include "net/NetPacket.h"
#include "net/NetSocket.h"
#include "script/ScriptServer.h"
#include "script/ScriptTable.h"

#include <lua.hpp>

namespace {

using namespace zel;

constexpr int NET_GAME_CLIENTS = 7;
constexpr int NET_GAME_MESSAGE_BYTES = 12;
constexpr int NET_GAME_FRAMES_PER_MESSAGE = 2; // 30 messages a second at 60 frames
constexpr int NET_GAME_FRAMES = 2000;           // timed server frames of a run
// Untimed frames of the same traffic before them: a match's first messages take the
// packet blocks and list room that the later frames reuse, and the heap row counts a
// steady match. Then frames without sends let the warm-up's messages all arrive.
constexpr int NET_GAME_WARMUP_FRAMES = 60;

const char* const kNetGameRpcRow = "ProcessRpc, 3 arguments";
const char* const kNetGamePlainRow = "plain Lua API: read, allow-list, walk, hooked lua_pcall, 3 arguments";
const char* const kNetGameBareRow = "bare lua_pcall, 3 arguments";
const char* const kNetGameCompileRow = "format + luaL_loadbuffer + lua_pcall, 3 arguments";
const char* const kNetGameUpdateRow = "NetworkSystem::Update, 7 clients x 30 msg/s";
const char* const kNetGameServiceRow = "NetHost::Service, 7 clients x 30 msg/s";

// The scripts of the remote-call rows, made again at the start of each run: another
// benchmark of the program may have loaded a level whose scripts replaced the globals.
struct NetGameScripts {
    ScriptServer* server = nullptr;
    lua_State* L = nullptr;
};

NetGameScripts& NetGameScriptState()
{
    static NetGameScripts scripts;
    if (!scripts.server) {
        scripts.server = ScriptServer::Get();
        if (!scripts.server->GetState())
            scripts.server->Initialize();
        scripts.L = scripts.server->GetState();
    }
    scripts.server->RunString("network = network or {}\n"
                              "network.RpcAllowed = { ['BenchRpc:OnHello'] = true }\n"
                              "BenchRpc = { calls = 0 }\n"
                              "function BenchRpc:OnHello(text, number, scale) self.calls = self.calls + 1 end\n"
                              "theCall = { 'BenchRpc:OnHello', 'hi', 3, 0.5 }\n",
                              "bench_net");
    return scripts;
}

// The calls BenchRpc:OnHello counted since the scripts were made.
u64 NetGameCalls(lua_State* L)
{
    lua_getglobal(L, "BenchRpc");
    lua_getfield(L, -1, "calls");
    const u64 calls = static_cast<u64>(lua_tonumber(L, -1));
    lua_pop(L, 2);
    return calls;
}

struct RpcCounts {
    u64 iterations = 0;
    u64 calls = 0;
};
RpcCounts g_rpcOurs;
RpcCounts g_rpcPeer;

// The call as it travels: kind, sequence, function text, count and arguments.
BitStream NetGameCallStream(NetGameScripts& s)
{
    ScriptDict call;
    s.server->Globals().GetDict("theCall", call);
    BitStream stream;
    const u8 kind = ai::NET_MSG_SERVER_RPC;
    const u32 sequence = 1;
    const u8 count = 3;
    stream.WriteBits(&kind, 8);
    stream.WriteBits(&sequence, 32);
    stream.WriteString("BenchRpc:OnHello", 0);
    stream.WriteBits(&count, 8);
    for (int i = 1; i <= 3; ++i)
        ai::NetworkSystem::WriteScriptArg(stream, call, i);
    call.Release();
    return stream;
}

void NetGameProcessRpc(benchmark::State& state)
{
    NetGameScripts& s = NetGameScriptState();
    BitStream stream = NetGameCallStream(s);
    ai::NetworkSystem net; // a receiver needs no host
    u64 iterations = 0;
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Ours)) {
        stream.SetReadOffset(8);
        if (!net.ProcessRpc(stream)) {
            state.SkipWithError("the call was refused");
            break;
        }
        ++iterations;
    }
    g_rpcOurs = RpcCounts{iterations, NetGameCalls(s.L)};
}

void NetGameRpcHook(lua_State*, lua_Debug*) {}

// The same work as ProcessRpc with the plain Lua API and nothing else.
void NetGamePlainRpc(benchmark::State& state)
{
    NetGameScripts& s = NetGameScriptState();
    lua_State* L = s.L;
    BitStream stream = NetGameCallStream(s);
    const int traceback = ScriptServer::FromState(L)->GetTracebackRef();
    u64 iterations = 0;
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Peer)) {
        stream.SetReadOffset(8);
        u32 sequence = 0;
        char function[256];
        u8 count = 0;
        u8 tags[3] = {};
        char text[64];
        i32 number = 0;
        float scale = 0.0f;
        bool ok = stream.ReadBits(&sequence, 32) && stream.ReadString(function, sizeof(function)) &&
                  stream.ReadBits(&count, 8) && count == 3 && stream.ReadBits(&tags[0], 4) &&
                  stream.ReadString(text, sizeof(text)) && stream.ReadBits(&tags[1], 4) &&
                  stream.ReadBits(&number, 32) && stream.ReadBits(&tags[2], 4) && stream.ReadBits(&scale, 32) &&
                  std::isfinite(scale);
        const int top = lua_gettop(L);
        if (ok) {
            lua_pushstring(L, "network");
            lua_rawget(L, LUA_GLOBALSINDEX);
            lua_pushstring(L, "RpcAllowed");
            lua_rawget(L, -2);
            lua_pushstring(L, function);
            lua_rawget(L, -2);
            ok = lua_toboolean(L, -1) != 0;
            lua_settop(L, top);
        }
        if (ok) {
            const char* colon = std::strchr(function, ':');
            lua_rawgeti(L, LUA_REGISTRYINDEX, traceback);
            lua_pushlstring(L, function, static_cast<size_t>(colon - function));
            lua_rawget(L, LUA_GLOBALSINDEX);
            lua_getfield(L, -1, colon + 1);
            lua_insert(L, -2); // handler, function, table
            lua_pushstring(L, text);
            lua_pushnumber(L, number);
            lua_pushnumber(L, scale);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            lua_sethook(L, &NetGameRpcHook, LUA_MASKCOUNT, 1000);
            ok = lua_pcall(L, 4, 0, top + 1) == 0 && std::chrono::steady_clock::now() < deadline;
            lua_sethook(L, nullptr, 0, 0);
            lua_settop(L, top);
        }
        if (!ok) {
            state.SkipWithError("the call failed");
            break;
        }
        ++iterations;
    }
    g_rpcPeer = RpcCounts{iterations, NetGameCalls(s.L)};
}

void NetGameBarePcall(benchmark::State& state)
{
    lua_State* L = NetGameScriptState().L;
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Peer)) {
        lua_getglobal(L, "BenchRpc");
        lua_getfield(L, -1, "OnHello");
        lua_pushvalue(L, -2);
        lua_pushstring(L, "hi");
        lua_pushinteger(L, 3);
        lua_pushnumber(L, 0.5);
        if (lua_pcall(L, 4, 0, 0) != 0) {
            lua_pop(L, 2);
            state.SkipWithError("the call failed");
            break;
        }
        lua_pop(L, 1);
    }
}

void NetGameCompiledCall(benchmark::State& state)
{
    lua_State* L = NetGameScriptState().L;
    const char* text = "hi";
    const int number = 3;
    const double scale = 0.5;
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Ours)) {
        char source[256];
        const int n = std::snprintf(source, sizeof(source), "BenchRpc:OnHello('%s', %d, %f)", text, number, scale);
        if (luaL_loadbuffer(L, source, static_cast<size_t>(n), "rpc") != 0 || lua_pcall(L, 0, 0, 0) != 0) {
            lua_pop(L, 1);
            state.SkipWithError("the text did not run");
            break;
        }
    }
}

// --- the server's frame ------------------------------------------------------------------

u64 g_updateMessages = 0;
u64 g_serviceMessages = 0;
u64 g_frameAllocations = 0;
u64 g_frames = 0;

void NetGameSystemUpdate(benchmark::State& state)
{
    NetGameScriptState();
    bench::NetBenchServerSide side;
    bench::NetBenchMatch match;
    std::string why;
    if (!match.Start(NET_GAME_CLIENTS, &side, why)) {
        std::fprintf(stderr, "%s: %s\n", kNetGameUpdateRow, why.c_str());
        state.SkipWithError(why.c_str());
        return;
    }
    const BitStream message = bench::NetBenchMessage(3, NET_GAME_MESSAGE_BYTES);
    u64 frame = 0;
    if (!match.WarmUp(frame, NET_GAME_WARMUP_FRAMES, NET_GAME_FRAMES_PER_MESSAGE, message, side)) {
        state.SkipWithError("the warm-up's messages did not all arrive");
        return;
    }
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Ours)) {
        for (int i = 0; i < NET_GAME_CLIENTS; ++i) {
            if ((frame + static_cast<u64>(i)) % NET_GAME_FRAMES_PER_MESSAGE == 0)
                match.clients[static_cast<size_t>(i)]->SendToServer(message, 0);
            match.clients[static_cast<size_t>(i)]->Update();
        }
        ++frame;
        const u64 allocations = bench::NetBenchAllocations();
        const double start = bench::ThreadCpuSeconds();
        match.server.Update();
        state.SetIterationTime(bench::ThreadCpuSeconds() - start);
        g_frameAllocations += bench::NetBenchAllocations() - allocations;
        ++g_frames;
    }
    state.counters["messages"] = static_cast<double>(side.messages);
    g_updateMessages = side.messages;
}

void NetGameHostService(benchmark::State& state)
{
    // The transport's timeouts and resends run on the clock: a snapshot row of the same
    // program may have left a counter of its own that only moves when it ticks, and the
    // clients' connects then never complete.
    Timer::SetCounter(nullptr, 0);
    zelNet::Startup();
    NetHost server;
    NetAddress bind;
    bind.host = NET_HOST_ANY;
    bind.port = bench::NetBenchFreePort();
    bool ready = server.Create(&bind, ai::NET_SLOTS);
    server.SetHuffmanFrequencies(NET_CLIENT_TO_SERVER_FREQUENCIES, NET_SERVER_TO_CLIENT_FREQUENCIES);
    std::vector<std::unique_ptr<NetHost>> clients;
    std::vector<NetPeer*> peers;
    NetEventList events;
    NetAddress to;
    to.host = NET_HOST_LOOPBACK;
    to.port = bind.port;
    for (int i = 0; ready && i < NET_GAME_CLIENTS; ++i) {
        clients.push_back(std::make_unique<NetHost>());
        ready = clients.back()->Create(nullptr, 1);
        clients.back()->SetHuffmanFrequencies(NET_SERVER_TO_CLIENT_FREQUENCIES, NET_CLIENT_TO_SERVER_FREQUENCIES);
        peers.push_back(ready ? clients.back()->Connect(to) : nullptr);
        ready = ready && peers.back();
    }
    // One address holds at most NET_HALF_OPEN_PER_ADDRESS unconfirmed connections: the
    // clients past them are refused and connect again on their resend timeouts, so the
    // joins are given seconds, not a count of passes (a fast machine ran out of passes
    // before the first resend).
    bool connected = false;
    const auto joinStart = std::chrono::steady_clock::now();
    while (ready && !connected && std::chrono::steady_clock::now() - joinStart < std::chrono::seconds(20)) {
        connected = true;
        for (NetPeer* p : peers)
            connected = connected && p->state == NET_PEER_CONNECTED;
        if (connected)
            break;
        server.Service(events, 0);
        events.clear();
        for (auto& c : clients) {
            c->Service(events, 0);
            events.clear();
        }
    }
    if (!ready || !connected) {
        std::fprintf(stderr, "%s: the clients' hosts did not connect\n", kNetGameServiceRow);
        state.SkipWithError("the clients' hosts did not connect");
        for (auto& c : clients)
            c->Destroy();
        server.Destroy();
        zelNet::Cleanup();
        return;
    }
    const BitStream message = bench::NetBenchMessage(3, NET_GAME_MESSAGE_BYTES);
    const u16 bytes = static_cast<u16>(1 + message.GetBytesUsed());
    u64 frame = 0;
    u64 received = 0;
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Peer)) {
        for (int i = 0; i < NET_GAME_CLIENTS; ++i) {
            if ((frame + static_cast<u64>(i)) % NET_GAME_FRAMES_PER_MESSAGE == 0) {
                NetPacket* packet = NetPacket::Create(nullptr, bytes, NET_PACKET_FLAG_RELIABLE);
                packet->data[0] = ai::NET_MSG_CLIENT_GAME;
                std::memcpy(packet->data + 1, message.GetData(), bytes - 1u);
                if (!peers[static_cast<size_t>(i)]->Send(0, packet))
                    packet->Release();
            }
            clients[static_cast<size_t>(i)]->Service(events, 1);
            events.clear();
        }
        ++frame;
        const double start = bench::ThreadCpuSeconds();
        server.Service(events, 1);
        for (const NetEvent& e : events)
            received += e.type == NET_EVENT_RECEIVE ? 1 : 0;
        events.clear();
        state.SetIterationTime(bench::ThreadCpuSeconds() - start);
    }
    state.counters["messages"] = static_cast<double>(received);
    g_serviceMessages = received;
    for (auto& c : clients)
        c->Destroy();
    server.Destroy();
    zelNet::Cleanup();
}

} // namespace

namespace zel::bench {

void RegisterNetGameBenchmarks()
{
    benchmark::RegisterBenchmark(kNetGameRpcRow, &NetGameProcessRpc);
    benchmark::RegisterBenchmark(kNetGamePlainRow, &NetGamePlainRpc);
    benchmark::RegisterBenchmark(kNetGameBareRow, &NetGameBarePcall);
    benchmark::RegisterBenchmark(kNetGameCompileRow, &NetGameCompiledCall);
    benchmark::RegisterBenchmark(kNetGameUpdateRow, &NetGameSystemUpdate)->UseManualTime()->Iterations(NET_GAME_FRAMES);
    benchmark::RegisterBenchmark(kNetGameServiceRow, &NetGameHostService)->UseManualTime()->Iterations(NET_GAME_FRAMES);
}

void PrintNetGameRatios(const RatioReporter& reporter)
{
    const bool callsOk = g_rpcOurs.iterations > 0 && g_rpcOurs.calls == g_rpcOurs.iterations &&
                         g_rpcPeer.iterations > 0 && g_rpcPeer.calls == g_rpcPeer.iterations;
    PrintVerdict(RatioVerdict("ProcessRpc, 3 arguments / the plain Lua API's same work", reporter.Time(kNetGameRpcRow),
                              reporter.Time(kNetGamePlainRow), 1.5,
                              "the script counted " + std::to_string(g_rpcOurs.calls) + " calls of " +
                                  std::to_string(g_rpcOurs.iterations) + " and " + std::to_string(g_rpcPeer.calls) +
                                  " of " + std::to_string(g_rpcPeer.iterations),
                              callsOk));
    // Google Benchmark names the fixed-iteration rows with their settings.
    const std::string suffix = "/iterations:" + std::to_string(NET_GAME_FRAMES) + "/manual_time";
    // Both sides receive every message the clients sent, less those still on their way.
    const u64 expected = static_cast<u64>(NET_GAME_CLIENTS) * NET_GAME_FRAMES / NET_GAME_FRAMES_PER_MESSAGE;
    const bool same = g_updateMessages + NET_GAME_CLIENTS >= expected && g_serviceMessages + NET_GAME_CLIENTS >= expected &&
                      g_updateMessages <= expected && g_serviceMessages <= expected;
    PrintVerdict(RatioVerdict("server frame, 7 clients x 30 msg/s: NetworkSystem::Update / NetHost::Service",
                              reporter.Time(kNetGameUpdateRow + suffix), reporter.Time(kNetGameServiceRow + suffix), 1.2,
                              "messages received " + std::to_string(g_updateMessages) + " and " +
                                  std::to_string(g_serviceMessages) + " of " + std::to_string(expected) + " sent",
                              same));
    Verdict allocations;
    allocations.row = "heap allocations per server frame, NetworkSystem::Update";
    allocations.figure = g_frames ? static_cast<double>(g_frameAllocations) / static_cast<double>(g_frames) : 0.0;
    allocations.aimAtMost = 0.0;
    allocations.unit = "allocs/frame";
    allocations.check = "global heap counted over " + std::to_string(g_frames) + " frames, " +
                        std::to_string(g_updateMessages) + " messages received";
    allocations.ran = g_frames > 0;
    allocations.checked = g_frames > 0 && g_updateMessages > 0;
    allocations.peer = false;
    PrintVerdict(allocations);
    if (ScriptServer* scripts = ScriptServer::Get())
        scripts->Shutdown();
}

} // namespace zel::bench
