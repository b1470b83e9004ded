// The server's snapshots in the multiplayer arena as a match plays it: the arena's level
// (its scene, its networked entities) loaded as the server's, 2 or 8 players each with
// the truck the match gives them (the mission's choice, its guns, booster and spikes),
// driven by the bots' own controls while the world runs at 60 frames a second. Every
// third frame is a client tick: GameLogic::WriteSnapshot once for each player, timed in
// the thread's processor time; the frames between ticks run untimed.
//
// Printed per row: the time of one client's snapshot, its bits, and the networked
// entities written. Verdicts: a client's snapshot per player's truck in it, 8 players
// against 2, at most 1.5x (a snapshot grows with the trucks it carries, but no truck may
// cost more because more clients are served); the whole tick (every client's snapshot)
// with 2 and with 8 players, which grows with clients times trucks, at most 1 % of a
// frame at 60 frames a second (167 us); and no heap allocation per tick once the clients'
// histories are full. Each row checks that every player has a truck on the network and
// that the trucks moved.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "BenchSupport.h"
#include "NetBenchMatch.h"
#include "engine/ModelManager.h"
#include "game/entities/EntityContainer.h"
#include "game/logic/GameLogic.h"
#include "game/logic/MultiplayerGame.h"
#include "game/logic/Player.h"
#include "game/vehicles/Vehicle.h"
#include "kernel/ClassRegistry.h"
#include "kernel/FileServer.h"
#include "kernel/Kernel.h"
#include "kernel/Memory.h"
#include "kernel/Timer.h"
#include "kernel/XmlFile.h"
#include "net/BitStream.h"
#include "physics/PhysicsWorld.h"
#include "platform/gfx/GfxDevice.h"
#include "rendersystem/Device.h"
#include "rendersystem/MaterialManager.h"
#include "script/ScriptServer.h"

namespace zel::bench {
namespace {

using namespace zel::ai;

constexpr float ARENA_FRAME = 1.0f / 60.0f;
constexpr int ARENA_FRAMES_PER_TICK = 3;   // 20 snapshots a second at 60 frames
constexpr int ARENA_SETTLE_FRAMES = 360;   // the bots' trucks spawn (3 s) and start to move
constexpr double ARENA_GROWTH_AIM = 1.5;
constexpr double ARENA_TICK_AIM_US = 1e6 / 60.0 / 100.0; // 1 % of a frame at 60 frames a second

u64 g_arenaMs = 1000;
u64 ArenaCounter()
{
    return g_arenaMs;
}

int g_arenaPlayers = 0;

// Each player's truck is driven by its player's controls round a circle, full throttle
// and a steady turn, as the players of a match keep their trucks moving.
void DriveTrucks()
{
    GameLogic* logic = GameLogic::Get();
    for (int slot = 0; logic && slot < g_arenaPlayers; ++slot) {
        Player* p = logic->GetPlayer(slot);
        Vehicle* truck = p ? DynamicCast<Vehicle>(p->GetVehicle()) : nullptr;
        if (!truck)
            continue;
        truck->SetPlayerControlled(true);
        truck->SetControl(true, VEHICLE_CONTROL_THROTTLE, 1.0f);
        truck->SetControl(true, slot % 2 == 0 ? VEHICLE_CONTROL_LEFT : VEHICLE_CONTROL_RIGHT, 0.6f);
    }
}

void ArenaFrame()
{
    DriveTrucks();
    g_arenaMs += 17;
    Timer::Update();
    Timer::Tick();
    if (GameLogic* logic = GameLogic::Get())
        logic->Update(ARENA_FRAME);
    PhysicsWorld::Update(ARENA_FRAME);
}

u64 ArenaAllocations()
{
    MemoryManager* global = Kernel::Get()->GetGlobalHeap();
    return global ? global->GetStats().allocations : 0;
}

struct ArenaRow {
    bool ran = false;
    bool trucksOk = false; // every player had a truck on the network
    bool moved = false;    // the trucks' positions changed over the row
    u64 ticks = 0;
    u64 snapshots = 0;
    double seconds = 0.0;
    u64 bits = 0;
    u64 allocations = 0;
    u64 entities = 0; // networked entities at the row's start
};
ArenaRow g_arena[2];
bool g_arenaStarted = false;
bool g_arenaReady = false;

// The engine the level needs, once: the data folders, scripts, physics, the game's own
// null device, materials, models and the game logic.
bool ArenaStart()
{
    if (g_arenaStarted)
        return g_arenaReady;
    g_arenaStarted = true;
    if (!OpenSourceTreeData("arena_snapshots"))
        return false;
    ClassRegistry::Init();
    if (!XmlFile::IsLibraryInitialized())
        XmlFile::InitLibrary();
    if (!ScriptServer::Get()->Initialize() || !PhysicsWorld::Init())
        return false;
    if (!rend::InitWith(gfx::CreateSystem(gfx::Backend::Null)) ||
        !rend::CreateDevice(gfx::WindowHandle{}, 320, 240, false))
        return false;
    rend::MaterialManager::Get()->LoadPatterns();
    ModelManager::Create();
    Timer::SetCounter(&ArenaCounter, 1000);
    GameLogic* logic = GameLogic::Create();
    g_arenaReady = logic && logic->Init();
    return g_arenaReady;
}

// The arena as the server's with `players` players, each given a truck by the match's
// rules (a bot drives it), then let run until every truck is spawned and moving.
bool ArenaServe(int players, std::string& why)
{
    GameLogic* logic = GameLogic::Get();
    g_arenaPlayers = players;
    logic->ResetLevel();
    if (!logic->LoadMap("levels\\mparena\\mparena\\", true, false, false, false) || !logic->InitPhysicsScene()) {
        why = "the arena did not load";
        return false;
    }
    logic->StartLevel();
    EntityContainer* container = EntityContainer::Get();
    MultiplayerGame& game = logic->GetMultiplayerGame();
    for (int slot = 0; slot < players; ++slot) {
        Player* p = logic->CreatePlayer(slot, nullptr);
        if (!p) {
            why = "a player was not made";
            return false;
        }
        container->AddToNetwork(ENTITY_ID_NONE, p);
        game.ResetPlayerRecord(slot, true);
        game.SpawnBotVehicle(slot);
    }
    // The match begins (the rules spawn the pending trucks on the spawn spots, a bot's
    // after its respawn delay) and runs until every player drives.
    ArenaFrame();
    if (game.GetState() != MP_STATE_RUNNING)
        game.ServerBeginGame();
    for (int frame = 0; frame < ARENA_SETTLE_FRAMES; ++frame)
        ArenaFrame();
    return true;
}

bool EveryPlayerHasANetworkedTruck(int players)
{
    GameLogic* logic = GameLogic::Get();
    for (int slot = 0; slot < players; ++slot) {
        Player* p = logic->GetPlayer(slot);
        BaseEntity* truck = p ? p->GetVehicle() : nullptr;
        if (!truck || truck->m_networkId == ENTITY_ID_NONE)
            return false;
    }
    return true;
}

std::vector<Vec3> TruckPositions(int players)
{
    std::vector<Vec3> positions;
    GameLogic* logic = GameLogic::Get();
    for (int slot = 0; slot < players; ++slot) {
        Player* p = logic->GetPlayer(slot);
        BaseEntity* truck = p ? p->GetVehicle() : nullptr;
        positions.push_back(truck ? truck->GetPosition() : Vec3());
    }
    return positions;
}

u64 NetworkedEntities()
{
    u64 n = 0;
    EntityInnerContainer& table = EntityContainer::Get()->GetNetworkTable();
    for (i32 i = table.GetHead(); i >= 0; i = table.GetNode(i).next)
        ++n;
    return n;
}

void BM_ArenaSnapshots(benchmark::State& state)
{
    const int players = static_cast<int>(state.range(0));
    ArenaRow& row = g_arena[players == 2 ? 0 : 1];
    std::string why = "the engine did not start (shipped data and data_gen/)";
    if (!ArenaStart() || !ArenaServe(players, why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    Timer::SetCounter(&ArenaCounter, 1000);
    GameLogic* logic = GameLogic::Get();
    BitStream out;
    out.Reset(1 << 20);
    auto tick = [&] {
        for (int slot = 0; slot < players; ++slot) {
            out.Rewind();
            logic->WriteSnapshot(slot, out);
        }
    };
    // The clients' histories fill first; from then on a tick allocates nothing.
    for (int t = 0; t < SNAPSHOT_MAX_HEADERS + 2; ++t) {
        for (int f = 0; f < ARENA_FRAMES_PER_TICK; ++f)
            ArenaFrame();
        tick();
    }
    row = ArenaRow{};
    row.trucksOk = EveryPlayerHasANetworkedTruck(players);
    row.entities = NetworkedEntities();
    const std::vector<Vec3> before = TruckPositions(players);
    // The 8 players' ticks are held against the 2 players': the peer of the row.
    for (auto _ : Timed(state, players == 2 ? Side::Peer : Side::Ours)) {
        for (int f = 0; f < ARENA_FRAMES_PER_TICK; ++f)
            ArenaFrame();
        const u64 allocations = ArenaAllocations();
        const double t0 = ThreadCpuSeconds();
        u64 bits = 0;
        for (int slot = 0; slot < players; ++slot) {
            out.Rewind();
            logic->WriteSnapshot(slot, out);
            bits += static_cast<u64>(out.GetBitsUsed());
        }
        const double seconds = ThreadCpuSeconds() - t0;
        state.SetIterationTime(seconds);
        row.allocations += ArenaAllocations() - allocations;
        row.seconds += seconds;
        row.bits += bits;
        row.snapshots += static_cast<u64>(players);
        ++row.ticks;
    }
    const std::vector<Vec3> after = TruckPositions(players);
    for (size_t i = 0; i < before.size(); ++i)
        row.moved = row.moved || (after[i] - before[i]).Length() > 0.5f;
    row.ran = row.ticks > 0;
    state.counters["us/client"] = row.snapshots ? 1e6 * row.seconds / double(row.snapshots) : 0.0;
    state.counters["bits/client"] = row.snapshots ? double(row.bits) / double(row.snapshots) : 0.0;
    state.counters["entities"] = double(row.entities);
}

} // namespace

void RegisterArenaSnapshotRows()
{
    for (int players : {2, 8})
        benchmark::RegisterBenchmark(("GameLogic::WriteSnapshot, arena, " + std::to_string(players) +
                                      " players' trucks, a client tick")
                                         .c_str(),
                                     &BM_ArenaSnapshots)
            ->Arg(players)
            ->UseManualTime()
            ->Iterations(600)
            ->Unit(benchmark::kMicrosecond);
}

void PrintArenaSnapshotVerdicts()
{
    auto perClient = [](const ArenaRow& r) { return r.snapshots ? r.seconds / double(r.snapshots) : 0.0; };
    auto perTruck = [&](const ArenaRow& r, int players) { return perClient(r) / double(players); };
    auto text = [&](const ArenaRow& r, int players) {
        char line[200];
        std::snprintf(line, sizeof line, "%d players: %.1f us and %.0f bits a client, %llu networked entities%s%s",
                      players, 1e6 * perClient(r), r.snapshots ? double(r.bits) / double(r.snapshots) : 0.0,
                      static_cast<unsigned long long>(r.entities), r.trucksOk ? "" : ", a player had no truck",
                      r.moved ? "" : ", the trucks did not move");
        return std::string(line);
    };
    const ArenaRow& two = g_arena[0];
    const ArenaRow& eight = g_arena[1];
    if (!two.ran && !eight.ran)
        return;
    PrintVerdict(RatioVerdict("arena snapshot per client and player's truck, 8 players / 2 players",
                              perTruck(eight, 8), perTruck(two, 2),
                              ARENA_GROWTH_AIM, text(two, 2) + "; " + text(eight, 8),
                              two.trucksOk && eight.trucksOk && two.moved && eight.moved));
    for (int players : {2, 8}) {
        const ArenaRow& r = g_arena[players == 2 ? 0 : 1];
        Verdict tick;
        tick.row = "arena client tick, every client's snapshot, " + std::to_string(players) + " players";
        tick.ran = r.ran;
        tick.figure = r.ticks ? 1e6 * r.seconds / double(r.ticks) : 0.0;
        tick.aimAtMost = ARENA_TICK_AIM_US;
        tick.unit = "us/tick";
        tick.check = text(r, players);
        // Each tick's figure stands with the growth row it is part of: both runs' trucks moved
        // through their timed ticks.
        tick.checked = two.trucksOk && two.moved && eight.trucksOk && eight.moved;
        PrintVerdict(tick);
    }
    Verdict heap;
    heap.row = "heap allocations per arena client tick, 8 players";
    heap.ran = eight.ran;
    heap.figure = eight.ticks ? double(eight.allocations) / double(eight.ticks) : 0.0;
    heap.aimAtMost = 0.0;
    heap.unit = "allocs/tick";
    heap.check = "global heap counted over " + std::to_string(eight.ticks) + " ticks once the histories were full, " +
                 "the trucks moving through them";
    heap.checked = eight.trucksOk && eight.moved;
    heap.peer = false;
    PrintVerdict(heap);
}

} // namespace zel::bench
