// A listen server's frame under a chat flood, against the same frame without it, in one
// run: seven clients each send 30 game messages a second (at 60 frames a second, one
// every second frame); in the flooded row client 0 also sends chat at 20,000 lines a
// second (334 a frame) of 904 bytes each. The server's game side handles chat as the game
// does: a line within its sender's allowance (NetworkSystem::TakeChatToken) is relayed to
// every other client, the rest is dropped. Only the server's NetworkSystem::Update is
// timed, in the thread's CPU time.
//
// A third row has client 0 leave the game at the start: a departed client must cost the
// host nothing (its frame at most the quiet one's, which serves one client more, within
// the tenth the frames vary by on a busy machine).
//
// Verdicts after the runs: the flooded frame at most 1.2x the quiet one; the departed
// frame at most 1.1x; what the host holds for its clients (its peers' outgoing queues) at
// most 4 MiB at any frame of the flood (the transport's queues and the relay are bounded);
// no heap allocation in the quiet host's frames. A second of the regular traffic runs
// untimed before each row's frames, so that the heap row counts a steady match. Each row checks that every client joined
// before its frames are timed and that the other clients' messages all arrived. The
// program exits with 1 when a check fails or a row did not run. After these rows come the
// server's snapshots in the multiplayer arena (NetArenaSnapshotBench.cpp).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "BenchSupport.h"
#include "NetBenchMatch.h"
#include "game/logic/NetworkSystem.h"
#include "kernel/CVar.h"
#include "kernel/Kernel.h"
#include "net/BitStream.h"
#include "net/NetPeer.h"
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
// Untimed frames of the regular traffic before a row's frames (its first messages take
// the packet blocks and list room the later frames reuse), then frames without sends
// until the warm-up's messages have all arrived.
constexpr int FLOOD_WARMUP_FRAMES = 60;
constexpr u8 FLOOD_CHAT_ID = 3;                // the game message id of chat
constexpr double FLOOD_AIM = 1.2;
// The departed row serves one client less than the quiet one: at most its time, with the
// tenth a busy machine's frames vary by between runs.
constexpr double DEPARTED_AIM = 1.1;
constexpr long FLOOD_MEMORY_KB = 4096;

const char* const kQuietRow = "NetworkSystem::Update, 7 clients, quiet";
const char* const kFloodRow = "NetworkSystem::Update, 7 clients, one floods chat at 20,000/s";
const char* const kDepartedRow = "NetworkSystem::Update, 7 clients, one departed";

enum class FloodMode { Quiet, Flood, Departed };

u64 g_hostHeldPeak = 0; // the most data the server's peers held for sending, in bytes

// What each row saw, for the checks: the regular messages the server received against
// those the clients that stayed sent, the flood's relayed and dropped lines, and the
// host's allocations during the timed frames.
struct RowCounts {
    bool ran = false;
    u64 sent = 0;
    u64 received = 0;
    u64 relayed = 0;
    u64 dropped = 0;
    bool floodCut = false; // client 0 was disconnected by the server
    u64 frames = 0;
    u64 allocations = 0;
};
RowCounts g_rows[3];

// What the server holds for its clients: the data of every slot's outgoing queue.
u64 HostHeldBytes(const ai::NetworkSystem& server)
{
    u64 bytes = 0;
    for (int slot = server.GetStartSlot(); slot < ai::NET_SLOTS; ++slot)
        if (const NetPeer* peer = server.GetSlot(slot).peer)
            bytes += peer->outgoingDataQueued;
    return bytes;
}

// The server's game side: chat within the sender's allowance goes to every other client,
// the rest is dropped, as the game's own handler does; other messages are read and kept.
class FloodServerSide : public bench::NetBenchServerSide {
public:
    ai::NetworkSystem* net = nullptr;
    int firstClientSlot = -1; // client 0's slot on the server
    u64 messagesOfClient0 = 0;
    u64 relayed = 0;
    u64 dropped = 0;
    void ServerProcessClientMessage(BitStream& stream, int slot) override
    {
        u8 id = 0xFF;
        if (!stream.ReadBits(&id, 8))
            return;
        if (id != FLOOD_CHAT_ID) {
            ++messages;
            messagesOfClient0 += slot == firstClientSlot ? 1 : 0;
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

void ServerFrames(benchmark::State& state, FloodMode mode)
{
    const bool flood = mode == FloodMode::Flood;
    FloodServerSide side;
    bench::NetBenchMatch match;
    side.net = &match.server;
    std::string why;
    if (!match.Start(FLOOD_CLIENTS, &side, why)) {
        std::fprintf(stderr, "%s: %s\n", flood ? kFloodRow : kQuietRow, why.c_str());
        state.SkipWithError(why.c_str());
        return;
    }
    NetAddress first;
    if (zelNet::SocketGetAddress(match.clients[0]->GetHost()->socket, first))
        for (int slot = match.server.GetStartSlot(); slot < ai::NET_SLOTS; ++slot)
            if (match.server.GetSlot(slot).port == first.port)
                side.firstClientSlot = slot;
    const BitStream message = bench::NetBenchMessage(0x40, FLOOD_MESSAGE_BYTES);
    // Chat: the id, the recipient (8: everyone) and the text.
    BitStream chat;
    const u8 id = FLOOD_CHAT_ID, everyone = 8;
    chat.WriteBits(&id, 8);
    chat.WriteBits(&everyone, 8);
    const std::string text(FLOOD_CHAT_BYTES - 3, 'x');
    chat.WriteString(text.c_str(), static_cast<u32>(text.size() + 1));
    u64 frame = 0;
    if (!match.WarmUp(frame, FLOOD_WARMUP_FRAMES, FLOOD_FRAMES_PER_MESSAGE, message, side)) {
        state.SkipWithError("the warm-up's messages did not all arrive");
        return;
    }
    side.messagesOfClient0 = 0;
    // The departed client closes the game at the start: the server is told and frees its
    // slot, and from then on it must cost the server nothing.
    if (mode == FloodMode::Departed)
        match.clients[0]->Close(ai::NET_REASON_CLIENT_STOP);
    RowCounts& counts = g_rows[static_cast<int>(mode)];
    counts = RowCounts{};
    // The quiet frame is the one the others are held against: the peer of their rows.
    for (auto _ : bench::Timed(state, mode == FloodMode::Quiet ? bench::Side::Peer : bench::Side::Ours)) {
        for (int i = 0; i < FLOOD_CLIENTS; ++i) {
            ai::NetworkSystem& c = *match.clients[static_cast<size_t>(i)];
            // A client the server disconnected has nothing to send through (and each
            // try would log an error in this process, not in the host's).
            if (c.GetSlotCount() != 1)
                continue;
            if ((frame + static_cast<u64>(i)) % FLOOD_FRAMES_PER_MESSAGE == 0 && c.SendToServer(message, 0) &&
                i != 0)
                ++counts.sent;
            if (flood && i == 0)
                for (int k = 0; k < FLOOD_CHATS_PER_FRAME; ++k)
                    c.SendToServer(chat, 1);
            c.Update();
        }
        ++frame;
        const u64 allocations = bench::NetBenchAllocations();
        const double start = bench::ThreadCpuSeconds();
        match.server.Update();
        state.SetIterationTime(bench::ThreadCpuSeconds() - start);
        counts.allocations += bench::NetBenchAllocations() - allocations;
        ++counts.frames;
        if (flood)
            g_hostHeldPeak = std::max(g_hostHeldPeak, HostHeldBytes(match.server));
    }
    // The messages still on their way are let in (untimed) before they are counted.
    for (int k = 0; k < 50 && side.messages - side.messagesOfClient0 < counts.sent; ++k) {
        for (auto& c : match.clients)
            if (c->GetSlotCount() == 1)
                c->Update();
        match.server.Update();
    }
    counts.ran = true;
    counts.received = side.messages - side.messagesOfClient0;
    counts.relayed = side.relayed;
    counts.dropped = side.dropped;
    counts.floodCut = match.clients[0]->GetSlotCount() != 1;
    state.counters["relayed"] = static_cast<double>(side.relayed);
    state.counters["dropped"] = static_cast<double>(side.dropped);
    state.counters["messages"] = static_cast<double>(side.messages);
    // The server disconnects a client past its allowance of refused messages a second.
    state.counters["client 0 in game"] = match.clients[0]->GetSlotCount() == 1 ? 1.0 : 0.0;
}

void Quiet(benchmark::State& state)
{
    ServerFrames(state, FloodMode::Quiet);
}

void Flooded(benchmark::State& state)
{
    ServerFrames(state, FloodMode::Flood);
}

void Departed(benchmark::State& state)
{
    ServerFrames(state, FloodMode::Departed);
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
    benchmark::RegisterBenchmark(kDepartedRow, &Departed)->UseManualTime()->Iterations(FLOOD_FRAMES);
    bench::RegisterArenaSnapshotRows();
    bench::RatioReporter reporter(bench::RatioReporter::Clock::Real);
    if (!bench::RunAll(argc, argv, reporter))
        return 1;
    const std::string suffix = "/iterations:" + std::to_string(FLOOD_FRAMES) + "/manual_time";
    const double quiet = reporter.Time(kQuietRow + suffix);
    const RowCounts& q = g_rows[static_cast<int>(FloodMode::Quiet)];
    const RowCounts& f = g_rows[static_cast<int>(FloodMode::Flood)];
    const RowCounts& d = g_rows[static_cast<int>(FloodMode::Departed)];
    // Every message of the clients that stayed arrived (client 0's are not counted).
    auto arrived = [](const RowCounts& r) { return r.ran && r.sent > 0 && r.received == r.sent; };
    auto messages = [](const RowCounts& r) {
        return std::to_string(r.received) + " of " + std::to_string(r.sent) + " messages";
    };
    const bool quietOk = arrived(q);
    bench::PrintVerdict(bench::RatioVerdict(
        "host frame, 7 clients, one flooding chat at 20,000/s / quiet", reporter.Time(kFloodRow + suffix), quiet,
        FLOOD_AIM,
        "quiet " + messages(q) + ", flooded " + messages(f) + "; flood: " + std::to_string(f.relayed) +
            " lines relayed, " + std::to_string(f.dropped) + " dropped, flooder " +
            (f.floodCut ? "disconnected" : "still connected"),
        quietOk && arrived(f) && f.floodCut && f.dropped > 0));
    bench::PrintVerdict(bench::RatioVerdict("host frame, 7 clients, one departed / quiet",
                                            reporter.Time(kDepartedRow + suffix), quiet, DEPARTED_AIM,
                                            "quiet " + messages(q) + ", departed " + messages(d) +
                                                "; the departed client's slot freed",
                                            quietOk && arrived(d) && d.floodCut));
    bench::Verdict held;
    held.row = "data the host held for its clients during the flood";
    held.figure = static_cast<double>(g_hostHeldPeak) / 1024.0;
    held.aimAtMost = static_cast<double>(FLOOD_MEMORY_KB);
    held.unit = "KiB";
    held.check = "the peak over every flooded frame (" + std::to_string(f.frames) + " frames)";
    held.ran = f.ran && f.frames > 0;
    held.checked = arrived(f) && f.frames > 0;
    held.peer = false;
    bench::PrintVerdict(held);
    bench::Verdict allocations;
    allocations.row = "heap allocations per quiet host frame";
    allocations.figure = q.frames ? static_cast<double>(q.allocations) / static_cast<double>(q.frames) : 0.0;
    allocations.aimAtMost = 0.0;
    allocations.unit = "allocs/frame";
    // The quiet frames stand as the peer of the rows above; their count stands with those
    // rows' checks.
    allocations.check = "global heap counted over " + std::to_string(q.frames) + " frames, " + messages(q) +
                        "; flooded " + messages(f) + ", departed " + messages(d);
    allocations.checked = quietOk && arrived(f) && arrived(d);
    allocations.ran = q.ran && q.frames > 0;
    bench::PrintVerdict(allocations);
    bench::PrintArenaSnapshotVerdicts();
    scripts->Shutdown();
    CVarRegistry::Shutdown();
    benchmark::Shutdown();
    return bench::ExitCode();
}
