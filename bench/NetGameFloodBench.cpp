// A listen server's frame under a chat flood, against the same frame without it, in one
// run: seven clients each send 30 game messages a second (at 60 frames a second, one
// every second frame); in the flooded row client 0 also sends chat at 20,000 lines a
// second (334 a frame) of 904 bytes each. The server's game side handles chat as the game
// does: a line within its sender's allowance (NetworkSystem::TakeChatToken) is relayed to
// every other client, the rest is dropped. Only the server's NetworkSystem::Update is
// timed, in the thread's CPU time.
//
// Checked after the runs: the flooded frame at most 1.2x the quiet one, and the process's
// resident memory after the flooded row within 4 MiB of what it was before it (the
// transport's queues and the relay are bounded; a flood must not grow the host). The
// program exits with 1 when a check fails.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "game/logic/NetworkSystem.h"
#include "kernel/CVar.h"
#include "kernel/Kernel.h"
#include "net/BitStream.h"
#include "net/NetLANLocator.h"
#include "net/NetSocket.h"
#include "script/ScriptServer.h"

namespace {

using namespace zel;

constexpr int FLOOD_CLIENTS = 7;
constexpr int FLOOD_MESSAGE_BYTES = 12;
constexpr int FLOOD_FRAMES_PER_MESSAGE = 2;    // 30 messages a second at 60 frames
constexpr int FLOOD_CHATS_PER_FRAME = 334;     // 20,000 a second at 60 frames
constexpr int FLOOD_CHAT_BYTES = 904;
constexpr int FLOOD_FRAMES = 3000;            // timed server frames of a row
constexpr u8 FLOOD_CHAT_ID = 3;                // the game message id of chat
constexpr double FLOOD_AIM = 1.2;
constexpr long FLOOD_MEMORY_KB = 4096;

const char* const kQuietRow = "NetworkSystem::Update, 7 clients, quiet";
const char* const kFloodRow = "NetworkSystem::Update, 7 clients, one floods chat at 20,000/s";

long g_rssBeforeFlood = 0;
long g_rssAfterFlood = 0;

double ThreadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Resident set size in KiB (0 when it cannot be read).
long ResidentKb()
{
    long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * 4;
}

u16 FreePort()
{
    NetSocketHandle socket = zelNet::SocketCreate();
    NetAddress any;
    NetAddress bound;
    u16 port = 0;
    if (socket != NET_INVALID_SOCKET && zelNet::SocketBind(socket, &any, 4096, 4096) &&
        zelNet::SocketGetAddress(socket, bound))
        port = bound.port;
    if (socket != NET_INVALID_SOCKET)
        zelNet::SocketClose(socket);
    return port;
}

// The server's game side: chat within the sender's allowance goes to every other client,
// the rest is dropped, as the game's own handler does; other messages are read and kept.
class FloodServerSide : public ai::INetGameSide {
public:
    ai::NetworkSystem* net = nullptr;
    u64 relayed = 0;
    u64 dropped = 0;
    u64 messages = 0;
    void ServerProcessClientMessage(BitStream& stream, int slot) override
    {
        u8 id = 0xFF;
        if (!stream.ReadBits(&id, 8))
            return;
        if (id != FLOOD_CHAT_ID) {
            ++messages;
            return;
        }
        if (!net->TakeChatToken(slot)) {
            net->NoteRefused(slot);
            ++dropped;
            return;
        }
        BitStream relay;
        relay.WriteBits(&id, 8);
        char text[1024];
        stream.ReadString(text, sizeof(text));
        relay.WriteString(text, sizeof(text));
        net->SendToAllClients(relay, slot, 1);
        ++relayed;
    }
};

// A client's game side: the server's level is there to load (without a game logic the
// default side finds no level and the join stops at the join reply).
class FloodClientSide : public ai::INetGameSide {
public:
    bool LevelExists(const char*) override { return true; }
    void OrderLevelLoad(const char*) override {}
};

BitStream Filled(u8 first, int bytes)
{
    BitStream s;
    s.WriteBits(&first, 8);
    for (int i = 1; i < bytes; ++i) {
        const u8 byte = static_cast<u8>('a' + i % 26);
        s.WriteBits(&byte, 8);
    }
    return s;
}

void ServerFrames(benchmark::State& state, bool flood)
{
    ai::NetworkSystem server;
    FloodServerSide side;
    side.net = &server;
    std::vector<std::unique_ptr<ai::NetworkSystem>> clients;
    FloodClientSide clientSide;
    bool ready = server.Init();
    server.SetGameSide(&side);
    for (int attempt = 0; ready && attempt < 20; ++attempt) {
        net_gamePort.SetInt(FreePort());
        net_locatorPort.SetInt(FreePort());
        if (net_gamePort.GetInt() != net_locatorPort.GetInt() && server.OpenServer())
            break;
    }
    ready = ready && server.IsServer();
    server.SetJoinLimit(ai::NET_SLOTS);
    for (int i = 0; ready && i < FLOOD_CLIENTS; ++i) {
        clients.push_back(std::make_unique<ai::NetworkSystem>());
        ai::NetworkSystem& c = *clients.back();
        c.SetConsistency(server.GetConsistency());
        ready = c.Init() && c.ConnectToServer("127.0.0.1");
        c.SetGameSide(&clientSide);
    }
    bool joined = false;
    for (int i = 0; ready && i < 100000 && !joined; ++i) {
        joined = true;
        for (auto& c : clients)
            joined = joined && c->GetSlotCount() == 1 && c->GetSlot(0).state == ai::NET_SLOT_PLAYING;
        for (int slot = 1; slot <= FLOOD_CLIENTS; ++slot)
            joined = joined && server.GetSlot(slot).state == ai::NET_SLOT_IN_GAME;
        server.Update();
        for (auto& c : clients)
            c->Update();
    }
    ready = ready && joined;
    if (!ready) {
        state.SkipWithError("the server and its clients did not start");
        return;
    }
    const BitStream message = Filled(0x40, FLOOD_MESSAGE_BYTES);
    // Chat: the id, the recipient (8: everyone) and the text.
    BitStream chat;
    const u8 id = FLOOD_CHAT_ID, everyone = 8;
    chat.WriteBits(&id, 8);
    chat.WriteBits(&everyone, 8);
    const std::string text(FLOOD_CHAT_BYTES - 3, 'x');
    chat.WriteString(text.c_str(), static_cast<u32>(text.size() + 1));
    if (flood)
        g_rssBeforeFlood = ResidentKb();
    u64 frame = 0;
    for (auto _ : state) {
        for (int i = 0; i < FLOOD_CLIENTS; ++i) {
            ai::NetworkSystem& c = *clients[static_cast<size_t>(i)];
            if ((frame + static_cast<u64>(i)) % FLOOD_FRAMES_PER_MESSAGE == 0)
                c.SendToServer(message, 0);
            if (flood && i == 0)
                for (int k = 0; k < FLOOD_CHATS_PER_FRAME; ++k)
                    c.SendToServer(chat, 1);
            c.Update();
        }
        ++frame;
        const double start = ThreadSeconds();
        server.Update();
        state.SetIterationTime(ThreadSeconds() - start);
    }
    if (flood)
        g_rssAfterFlood = ResidentKb();
    state.counters["relayed"] = static_cast<double>(side.relayed);
    state.counters["dropped"] = static_cast<double>(side.dropped);
    state.counters["messages"] = static_cast<double>(side.messages);
    for (auto& c : clients) {
        c->Close(ai::NET_REASON_CLIENT_STOP);
        c->Shutdown();
    }
    server.Close(ai::NET_REASON_SERVER_STOP);
    server.Shutdown();
}

void Quiet(benchmark::State& state)
{
    ServerFrames(state, false);
}

void Flooded(benchmark::State& state)
{
    ServerFrames(state, true);
}

} // namespace

int main(int argc, char** argv)
{
    Kernel::Get();
    CVarRegistry::RegisterStatic();
    ScriptServer* scripts = ScriptServer::Get();
    if (!scripts->Initialize() || !scripts->RunString("network = {}\n", "bench_net_game")) {
        std::fprintf(stderr, "bench_net_game: the script server did not start\n");
        return 1;
    }
    benchmark::RegisterBenchmark(kQuietRow, &Quiet)->UseManualTime()->Iterations(FLOOD_FRAMES);
    benchmark::RegisterBenchmark(kFloodRow, &Flooded)->UseManualTime()->Iterations(FLOOD_FRAMES);
    bench::RatioReporter reporter(bench::RatioReporter::Clock::Real);
    if (!bench::RunAll(argc, argv, reporter))
        return 1;
    const std::string suffix = "/iterations:" + std::to_string(FLOOD_FRAMES) + "/manual_time";
    const double quiet = reporter.Time(kQuietRow + suffix);
    const double flooded = reporter.Time(kFloodRow + suffix);
    int failed = 0;
    if (quiet > 0.0 && flooded > 0.0) {
        const double ratio = flooded / quiet;
        std::printf("\nflooded / quiet server frame: %.2fx (aim: at most %.1fx)%s\n", ratio, FLOOD_AIM,
                    ratio <= FLOOD_AIM ? "" : "  FAILED");
        failed += ratio <= FLOOD_AIM ? 0 : 1;
        const long grown = g_rssAfterFlood - g_rssBeforeFlood;
        std::printf("resident memory over the flooded row: %+ld KiB (aim: at most %ld KiB)%s\n", grown,
                    FLOOD_MEMORY_KB, grown <= FLOOD_MEMORY_KB ? "" : "  FAILED");
        failed += grown <= FLOOD_MEMORY_KB ? 0 : 1;
    }
    scripts->Shutdown();
    CVarRegistry::Shutdown();
    benchmark::Shutdown();
    return failed == 0 ? 0 : 1;
}
