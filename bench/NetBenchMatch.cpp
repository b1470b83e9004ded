/*
 * Runs a server and several clients in one process and moves them along by calling Update on each
 * in turn. Start brings both ends into the game, WarmUp then pushes counted traffic through them,
 * and Stop tears everything down, also after a Start that failed halfway. The free functions
 * prepare the data folders, find ports, build filler messages and read the heap counter.
 */
#include "NetBenchMatch.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "kernel/CVar.h"
#include "kernel/FileServer.h"
#include "kernel/Kernel.h"
#include "kernel/Memory.h"
#include "kernel/Timer.h"
#include "net/NetLANLocator.h"
#include "net/NetSocket.h"

namespace zel::bench {

bool OpenSourceTreeData(const char* tag)
{
    std::string root = std::string("/tmp/brakmor_bench_") + tag + "_XXXXXX";
    // mkdtemp replaces the X's inside root itself, so the paths built from root below name the
    // real folder.
    if (!::mkdtemp(root.data()))
        return false;
    std::filesystem::create_directories(root + "/data");
    const std::string source = ZEL_SOURCE_DIR;
    // The stream is a temporary, so the list is flushed and closed at the end of this statement,
    // before Initialize reads it.
    std::ofstream(root + "/DataSources.txt") << "data\n" << source << "/data/gamedata\n" << source << "/data_gen\n";
    char previous[4096];
    if (!::getcwd(previous, sizeof(previous)) || ::chdir(root.c_str()) != 0)
        return false;
    const bool files = FileServer::Get()->Initialize("DataSources.txt");
    // Going back comes first in the condition, so the working folder is restored even when
    // Initialize failed.
    if (::chdir(previous) != 0 || !files || !FileServer::Get()->FileExists("models/vehicles/truck.mdl")) {
        std::fprintf(stderr, "%s: the generated truck is not found (is data_gen/ made?)\n", tag);
        return false;
    }
    return true;
}

namespace {

// Frames driven on both sides for the joins: on 127.0.0.1 they take a few dozen; the
// bound (each frame may wait a millisecond per system for input) is only reached when a
// join cannot succeed.
constexpr int NET_BENCH_JOIN_FRAMES = 20000;
constexpr int NET_BENCH_OPEN_ATTEMPTS = 20;

} // namespace

u16 NetBenchFreePort()
{
    NetSocketHandle socket = zelNet::SocketCreate();
    NetAddress any;
    NetAddress bound;
    u16 port = 0;
    if (socket != NET_INVALID_SOCKET && zelNet::SocketBind(socket, &any, 4096, 4096) &&
        zelNet::SocketGetAddress(socket, bound))
        port = bound.port;
    // Closing gives the port up again: the number is a hint, not a reservation, which is why Start
    // tries several times.
    if (socket != NET_INVALID_SOCKET)
        zelNet::SocketClose(socket);
    return port;
}

u64 NetBenchAllocations()
{
    // A running total: callers subtract two readings to get the cost of what ran between them.
    MemoryManager* global = Kernel::Get()->GetGlobalHeap();
    return global ? global->GetStats().allocations : 0;
}

BitStream NetBenchMessage(u8 first, int bytes)
{
    BitStream s;
    s.WriteBits(&first, 8);
    for (int i = 1; i < bytes; ++i) {
        // The filler cycles through the alphabet from 'b': 12 bytes give first, then 'b' to 'l'.
        const u8 byte = static_cast<u8>('a' + i % 26);
        s.WriteBits(&byte, 8);
    }
    return s;
}

bool NetBenchMatch::ClientsInGame() const
{
    for (const auto& c : clients)
        if (c->GetSlotCount() != 1 || c->GetSlot(0).state != ai::NET_SLOT_PLAYING)
            return false;
    // A listen server keeps slot 0; the clients hold the slots after it.
    int inGame = 0;
    // Both ends must agree, as a client may be playing before the server has marked its slot in
    // game.
    for (int slot = server.GetStartSlot(); slot < ai::NET_SLOTS; ++slot)
        inGame += server.GetSlot(slot).state == ai::NET_SLOT_IN_GAME;
    return inGame == static_cast<int>(clients.size());
}

bool NetBenchMatch::Start(int count, ai::INetGameSide* serverSide, std::string& why)
{
    Stop();
    // Set before anything can fail, so that Stop, or the destructor, also cleans up a partial
    // start.
    m_started = true;
    // The transport's timeouts and resends run on the clock: another benchmark of the same
    // program may have left a counter of its own that only moves when it ticks.
    Timer::SetCounter(nullptr, 0);
    if (!server.Init()) {
        why = "the server's network system did not start";
        return false;
    }
    server.SetGameSide(serverSide);
    for (int attempt = 0; attempt < NET_BENCH_OPEN_ATTEMPTS && !server.IsServer(); ++attempt) {
        const u16 game = NetBenchFreePort();
        const u16 locator = NetBenchFreePort();
        // The first probe is closed before the second opens, so both can return the same port;
        // such a try still uses up an attempt.
        if (game == 0 || locator == 0 || game == locator)
            continue;
        net_gamePort.SetInt(game);
        net_locatorPort.SetInt(locator);
        server.OpenServer();
    }
    if (!server.IsServer()) {
        why = "the server did not open";
        return false;
    }
    server.SetJoinLimit(ai::NET_SLOTS);
    for (int i = 0; i < count; ++i) {
        clients.push_back(std::make_unique<ai::NetworkSystem>());
        ai::NetworkSystem& c = *clients.back();
        c.SetConsistency(server.GetConsistency());
        if (!c.Init()) {
            why = "client " + std::to_string(i) + "'s network system did not start";
            return false;
        }
        c.SetGameSide(&m_clientSide);
        if (!c.ConnectToServer("127.0.0.1")) {
            why = "client " + std::to_string(i) + " could not start its join";
            return false;
        }
    }
    for (int frame = 0; frame < NET_BENCH_JOIN_FRAMES; ++frame) {
        if (ClientsInGame())
            return true;
        server.Update();
        for (auto& c : clients)
            c->Update();
    }
    int playing = 0;
    for (const auto& c : clients)
        playing += c->GetSlotCount() == 1 && c->GetSlot(0).state == ai::NET_SLOT_PLAYING;
    // Only the clients' view is counted here, so "7 of 7" is possible when it was a server slot
    // that lagged.
    why = std::to_string(playing) + " of " + std::to_string(count) + " clients reached the server's game after " +
          std::to_string(NET_BENCH_JOIN_FRAMES) + " frames";
    return false;
}

void NetBenchMatch::Stop()
{
    if (!m_started)
        return;
    for (auto& c : clients) {
        c->Close(ai::NET_REASON_CLIENT_STOP);
        c->Shutdown();
    }
    clients.clear();
    server.Close(ai::NET_REASON_SERVER_STOP);
    server.Shutdown();
    // The server object outlives this call and can be started again, so it must not keep a pointer
    // to the caller's side.
    server.SetGameSide(nullptr);
    m_started = false;
}

bool NetBenchMatch::WarmUp(u64& frame, u64 frames, u64 framesPerMessage, const BitStream& message,
                           NetBenchServerSide& side)
{
    u64 sent = 0;
    // frames is the value at which frame stops, not a number to add: from 0 to 60 runs 60 frames,
    // from 60 none.
    for (; frame < frames; ++frame) {
        for (size_t i = 0; i < clients.size(); ++i) {
            // Adding i staggers the clients: with 7 clients and a message every 2 frames, 4 send
            // on even frames and 3 on odd, 210 over 60 frames. framesPerMessage must not be 0.
            if ((frame + i) % framesPerMessage == 0)
                sent += clients[i]->SendToServer(message, 0) ? 1 : 0;
            clients[i]->Update();
        }
        server.Update();
    }
    for (int k = 0; k < SETTLE_FRAMES && side.messages < sent; ++k) {
        for (auto& c : clients)
            c->Update();
        server.Update();
    }
    // Exact equality, so side.messages must be 0 on entry; it is compared before the reset that
    // lets the timed run count from 0.
    const bool arrived = side.messages == sent;
    side.messages = 0;
    return arrived;
}

} // namespace zel::bench
