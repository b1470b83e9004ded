// A listen server's frame under a chat flood, against the same frame without it, in one
// run: seven clients each send 30 game messages a second (at 60 frames a second, one
// every second frame); in the flooded row client 0 also sends chat at 20,000 lines a
// second (334 a frame) of 904 bytes each. The server's game side handles chat as the game
// does: a line within its sender's allowance (NetworkSystem::TakeChatToken) is relayed to
// every other client, the rest is dropped. Only the server's NetworkSystem::Update is
// timed, in the thread's CPU time.
//
// Checked after the runs: the flooded frame at most 1.2x the quiet one, and what the host
// holds for its clients (its peers' outgoing queues) at most 4 MiB at any frame of the
// flood (the transport's queues and the relay are bounded; a flood must not grow the host).
// The process's resident memory over the flooded row is printed beside it: it counts the
// flooding client's own queue as well, since that client runs in this process. The
// program exits with 1 when a check fails or a row did not run (every client must have
// joined the server's game before a row's frames are timed).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include <unistd.h>

#include "BenchSupport.h"
#include "NetBenchMatch.h"
#include "game/logic/NetworkSystem.h"
#include "kernel/CVar.h"
#include "kernel/Kernel.h"
#include "net/BitStream.h"
#include "net/NetPeer.h"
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
u64 g_hostHeldPeak = 0; // the most data the server's peers held for sending, in bytes

// What the server holds for its clients: the data of every slot's outgoing queue.
u64 HostHeldBytes(const ai::NetworkSystem& server)
{
    u64 bytes = 0;
    for (int slot = server.GetStartSlot(); slot < ai::NET_SLOTS; ++slot)
        if (const NetPeer* peer = server.GetSlot(slot).peer)
            bytes += peer->outgoingDataQueued;
    return bytes;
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
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The server's game side: chat within the sender's allowance goes to every other client,
// the rest is dropped, as the game's own handler does; other messages are read and kept.
class FloodServerSide : public bench::NetBenchServerSide {
public:
    ai::NetworkSystem* net = nullptr;
    u64 relayed = 0;
    u64 dropped = 0;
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

void ServerFrames(benchmark::State& state, bool flood)
{
    FloodServerSide side;
    bench::NetBenchMatch match;
    side.net = &match.server;
    std::string why;
    if (!match.Start(FLOOD_CLIENTS, &side, why)) {
        std::fprintf(stderr, "%s: %s\n", flood ? kFloodRow : kQuietRow, why.c_str());
        state.SkipWithError(why.c_str());
        return;
    }
    const BitStream message = bench::NetBenchMessage(0x40, FLOOD_MESSAGE_BYTES);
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
            ai::NetworkSystem& c = *match.clients[static_cast<size_t>(i)];
            // A client the server disconnected has nothing to send through (and each
            // try would log an error in this process, not in the host's).
            if (c.GetSlotCount() != 1)
                continue;
            if ((frame + static_cast<u64>(i)) % FLOOD_FRAMES_PER_MESSAGE == 0)
                c.SendToServer(message, 0);
            if (flood && i == 0)
                for (int k = 0; k < FLOOD_CHATS_PER_FRAME; ++k)
                    c.SendToServer(chat, 1);
            c.Update();
        }
        ++frame;
        const double start = bench::ThreadCpuSeconds();
        match.server.Update();
        state.SetIterationTime(bench::ThreadCpuSeconds() - start);
        if (flood)
            g_hostHeldPeak = std::max(g_hostHeldPeak, HostHeldBytes(match.server));
    }
    if (flood)
        g_rssAfterFlood = ResidentKb();
    state.counters["relayed"] = static_cast<double>(side.relayed);
    state.counters["dropped"] = static_cast<double>(side.dropped);
    state.counters["messages"] = static_cast<double>(side.messages);
    // The server disconnects a client past its allowance of refused messages a second.
    state.counters["client 0 in game"] = match.clients[0]->GetSlotCount() == 1 ? 1.0 : 0.0;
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
        const long held = static_cast<long>(g_hostHeldPeak / 1024);
        std::printf("most data the host held for its clients during the flood: %ld KiB (aim: at most %ld KiB)%s\n",
                    held, FLOOD_MEMORY_KB, held <= FLOOD_MEMORY_KB ? "" : "  FAILED");
        failed += held <= FLOOD_MEMORY_KB ? 0 : 1;
        // The whole process's growth includes the flooding client's own queue, which
        // the transport caps at net_maxQueuedData: for information only.
        std::printf("resident memory of the process over the flooded row: %+ld KiB\n",
                    g_rssAfterFlood - g_rssBeforeFlood);
    } else {
        std::printf("\nflooded / quiet server frame: not measured, a row stopped with an error  FAILED\n");
        failed = 1;
    }
    scripts->Shutdown();
    CVarRegistry::Shutdown();
    benchmark::Shutdown();
    return failed == 0 ? 0 : 1;
}
