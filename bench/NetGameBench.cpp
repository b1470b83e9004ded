// The network system's own costs, beside the transport rows of NetBench.cpp:
//
// - Receiving a script call of three arguments ({"Mission:OnHello", "hi", 3, 0.5}):
//   NetworkSystem::ProcessRpc (decode the typed arguments, check the name against
//   network.RpcAllowed, walk the tables, call under the data-script budget) against a bare
//   lua_pcall of the same call (aim: at most 1.5x). Beside it, what receiving cost when the
//   call was rebuilt as source text and compiled (the text formatted, luaL_loadbuffer,
//   lua_pcall), the way this system used to run it.
// - A listen server's frame with seven clients each sending 30 game messages a second
//   (at 60 frames a second, one message every second frame from each):
//   NetworkSystem::Update against NetHost::Service alone receiving the same traffic
//   (aim: at most 1.2x). Every client has joined the server's game before the frames are
//   timed (the row stops with an error otherwise). Only the server's call is timed, in the thread's CPU time, so the
//   clients' work on the same thread and the waits of a frame without input do not count.
#include <benchmark/benchmark.h>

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
constexpr int NET_GAME_FRAMES = 6000;           // timed server frames of a run

const char* const kNetGameRpcRow = "ProcessRpc, 3 arguments";
const char* const kNetGameBareRow = "bare lua_pcall, 3 arguments";
const char* const kNetGameCompileRow = "format + luaL_loadbuffer + lua_pcall, 3 arguments";
const char* const kNetGameUpdateRow = "NetworkSystem::Update, 7 clients x 30 msg/s";
const char* const kNetGameServiceRow = "NetHost::Service, 7 clients x 30 msg/s";

struct NetGameScripts {
    NetGameScripts()
    {
        server = ScriptServer::Get();
        server->Initialize();
        L = server->GetState();
        server->RunString("network = { RpcAllowed = { ['Mission:OnHello'] = true } }\n"
                          "Mission = { calls = 0 }\n"
                          "function Mission:OnHello(text, number, scale) self.calls = self.calls + 1 end\n"
                          "theCall = { 'Mission:OnHello', 'hi', 3, 0.5 }\n",
                          "bench_net");
    }
    ScriptServer* server = nullptr;
    lua_State* L = nullptr;
};

NetGameScripts& NetGameScriptState()
{
    static NetGameScripts scripts;
    return scripts;
}

void NetGameProcessRpc(benchmark::State& state)
{
    NetGameScripts& s = NetGameScriptState();
    ScriptDict call;
    s.server->Globals().GetDict("theCall", call);
    BitStream stream;
    const u8 kind = ai::NET_MSG_SERVER_RPC;
    const u32 sequence = 1;
    const u8 count = 3;
    stream.WriteBits(&kind, 8);
    stream.WriteBits(&sequence, 32);
    stream.WriteString("Mission:OnHello", 0);
    stream.WriteBits(&count, 8);
    for (int i = 1; i <= 3; ++i)
        ai::NetworkSystem::WriteScriptArg(stream, call, i);
    call.Release();
    ai::NetworkSystem net; // a receiver needs no host
    for (auto _ : state) {
        stream.SetReadOffset(8);
        if (!net.ProcessRpc(stream)) {
            state.SkipWithError("the call was refused");
            break;
        }
    }
}

void NetGameBarePcall(benchmark::State& state)
{
    lua_State* L = NetGameScriptState().L;
    for (auto _ : state) {
        lua_getglobal(L, "Mission");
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
    for (auto _ : state) {
        char source[256];
        const int n = std::snprintf(source, sizeof(source), "Mission:OnHello('%s', %d, %f)", text, number, scale);
        if (luaL_loadbuffer(L, source, static_cast<size_t>(n), "rpc") != 0 || lua_pcall(L, 0, 0, 0) != 0) {
            lua_pop(L, 1);
            state.SkipWithError("the text did not run");
            break;
        }
    }
}

// --- the server's frame ------------------------------------------------------------------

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
    for (auto _ : state) {
        for (int i = 0; i < NET_GAME_CLIENTS; ++i) {
            if ((frame + static_cast<u64>(i)) % NET_GAME_FRAMES_PER_MESSAGE == 0)
                match.clients[static_cast<size_t>(i)]->SendToServer(message, 0);
            match.clients[static_cast<size_t>(i)]->Update();
        }
        ++frame;
        const double start = bench::ThreadCpuSeconds();
        match.server.Update();
        state.SetIterationTime(bench::ThreadCpuSeconds() - start);
    }
    state.counters["messages"] = static_cast<double>(side.messages);
}

void NetGameHostService(benchmark::State& state)
{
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
    bool connected = false;
    for (int i = 0; ready && i < 100000 && !connected; ++i) {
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
    for (auto _ : state) {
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
        events.clear();
        state.SetIterationTime(bench::ThreadCpuSeconds() - start);
    }
    for (auto& c : clients)
        c->Destroy();
    server.Destroy();
    zelNet::Cleanup();
}

void PrintNetGameRatio(const bench::RatioReporter& reporter, const char* ours, const char* peer, double aim)
{
    const double a = reporter.Time(ours);
    const double b = reporter.Time(peer);
    if (a > 0.0 && b > 0.0)
        std::printf("%s / %s: %.2fx (aim: at most %.1fx)\n", ours, peer, a / b, aim);
    else
        std::printf("%s / %s: not measured, a row stopped with an error\n", ours, peer);
}

} // namespace

namespace zel::bench {

void RegisterNetGameBenchmarks()
{
    benchmark::RegisterBenchmark(kNetGameRpcRow, &NetGameProcessRpc);
    benchmark::RegisterBenchmark(kNetGameBareRow, &NetGameBarePcall);
    benchmark::RegisterBenchmark(kNetGameCompileRow, &NetGameCompiledCall);
    benchmark::RegisterBenchmark(kNetGameUpdateRow, &NetGameSystemUpdate)->UseManualTime()->Iterations(NET_GAME_FRAMES);
    benchmark::RegisterBenchmark(kNetGameServiceRow, &NetGameHostService)->UseManualTime()->Iterations(NET_GAME_FRAMES);
}

void PrintNetGameRatios(const RatioReporter& reporter)
{
    std::printf("\nThe network system:\n");
    PrintNetGameRatio(reporter, kNetGameRpcRow, kNetGameBareRow, 1.5);
    const double compiled = reporter.Time(kNetGameCompileRow);
    const double bare = reporter.Time(kNetGameBareRow);
    if (compiled > 0.0 && bare > 0.0)
        std::printf("%s / %s: %.2fx (for comparison)\n", kNetGameCompileRow, kNetGameBareRow, compiled / bare);
    // Google Benchmark names the fixed-iteration rows with their settings.
    const std::string suffix = "/iterations:" + std::to_string(NET_GAME_FRAMES) + "/manual_time";
    PrintNetGameRatio(reporter, (kNetGameUpdateRow + suffix).c_str(), (kNetGameServiceRow + suffix).c_str(), 1.2);
    if (NetGameScriptState().server)
        NetGameScriptState().server->Shutdown();
}

} // namespace zel::bench
