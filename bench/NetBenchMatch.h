// A listen server and its clients in one process over 127.0.0.1, for the benchmarks of
// the network system's frame: the server opens on free ports, the clients join, and
// frames are driven on both sides until every client plays and every server slot of a
// client is in game. The benchmark then times what it needs; Stop closes them all.
//
//     NetBenchMatch match;
//     std::string why;
//     if (!match.Start(7, &serverSide, why)) { state.SkipWithError(why.c_str()); return; }
//     ... match.clients[i]->SendToServer(...); match.server.Update(); ...
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "game/logic/NetworkSystem.h"
#include "kernel/Types.h"
#include "net/BitStream.h"

namespace zel::bench {

// Opens the file server over the source tree's hand-written and generated data (and a
// scratch "data" folder of its own, named after `tag`), returning to the working folder
// it was called in. False, with the reason on stderr, when the generated truck is not
// there (data_gen/ not made).
bool OpenSourceTreeData(const char* tag);

// The server's game side without a game logic: the game is joinable, its level is the
// arena's and the clients' messages are counted.
class NetBenchServerSide : public ai::INetGameSide {
public:
    u64 messages = 0;
    bool IsGameJoinable() override { return true; }
    const char* GetLevelFolder() override { return "levels\\mparena\\mparena\\"; }
    void ServerProcessClientMessage(BitStream&, int) override { ++messages; }
    // Nothing to send: no world behind the server.
    void SendGameStateToClient(int) override {}
    void OnServerConnect(int) override {}
    void OnClientJoined(int) override {}
    void OnClientLeft(int, int) override {}
    void WriteSnapshot(int, BitStream&) override {}
    void OnServerClosed() override {}
};

// A client's game side without a game logic: the server's level is there and loads at
// once; what the server sends is read and dropped.
class NetBenchClientSide : public ai::INetGameSide {
public:
    bool LevelExists(const char*) override { return true; }
    void OrderLevelLoad(const char*) override {}
    void SetLocalSlot(int) override {}
    void OnDisconnectedFromServer(int) override {}
    void ClientProcessServerMessage(BitStream&) override {}
    void ReadSnapshot(BitStream&) override {}
    void ClientFrame() override {}
};

class NetBenchMatch {
public:
    NetBenchMatch() = default;
    ~NetBenchMatch() { Stop(); }
    NetBenchMatch(const NetBenchMatch&) = delete;
    NetBenchMatch& operator=(const NetBenchMatch&) = delete;

    // Opens the server with serverSide (kept alive by the caller) and joins count clients.
    // False, with why set, when the server did not open or a client is not in the game
    // after the frames allowed.
    bool Start(int count, ai::INetGameSide* serverSide, std::string& why);
    // Closes the clients and the server (safe to call twice).
    void Stop();
    // A second of the benchmark's own traffic, untimed, so that what is set up at first use
    // is counted in no frame: for `frames` frames client i sends `message` on the frames
    // where (frame + i) % framesPerMessage is 0, then frames are driven (at most
    // SETTLE_FRAMES) until the server side has counted every message sent. Advances frame;
    // false when some did not arrive. The side's count is left at 0.
    bool WarmUp(u64& frame, u64 frames, u64 framesPerMessage, const BitStream& message, NetBenchServerSide& side);
    static constexpr int SETTLE_FRAMES = 500;

    ai::NetworkSystem server;
    std::vector<std::unique_ptr<ai::NetworkSystem>> clients;

private:
    bool ClientsInGame() const;
    NetBenchClientSide m_clientSide;
    bool m_started = false;
};

// A UDP port that was free a moment ago (the system's ephemeral range), 0 on failure.
u16 NetBenchFreePort();
// Allocations made so far from the engine's global heap (where operator new goes).
u64 NetBenchAllocations();
// A game message: first, then bytes - 1 filler bytes.
BitStream NetBenchMessage(u8 first, int bytes);

// The server's snapshots in the multiplayer arena (NetArenaSnapshotBench.cpp): its rows
// registered after the program's own, and their verdict lines once they ran.
void RegisterArenaSnapshotRows();
void PrintArenaSnapshotVerdicts();

} // namespace zel::bench
