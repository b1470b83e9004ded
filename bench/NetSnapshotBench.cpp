// Snapshots of a server with 8 clients and 256 or 1,024 networked trucks of the
// multiplayer definition without its guns (the generated model in data_gen/, the shipped data), a tenth of
// them moving each tick:
//
// - GameLogic::WriteSnapshot for the 8 clients (headers, pooled records, ids, the entries
//   of unchanged trucks rewound, the rules) against a bare loop that writes the same
//   values through NetDeltaContext against flat per-client baselines (aim: at most 1.3x).
//   Beside it the heap allocations per tick once the clients' histories are full (aim:
//   0) and the bits an unchanged truck costs (aim: 0).
// - A client reading one snapshot of 1,024 trucks and interpolating
//   (GameLogic::ReadSnapshot, then InterpolateSnapshots) against the trucks' own
//   ReadSnapshot calls on the same states: every truck's full state after each packet in
//   turn, so that the trucks a packet moved move (aim: at most 1.3x).
//
// - The records of 8 fully equipped trucks (guns with their aim, spikes, gadgets, the
//   booster), encoded against the last and decoded into client copies
//   (Vehicle::WriteSnapshot, ReadSnapshot), against the same values written and read with
//   bare NetDeltaContext calls (aim: at most 1.3x, no allocation per snapshot); it prints
//   the bits of a whole and of an idle record per truck.
//
// Each row makes the world it needs when another row's is loaded (repetitions may be
// interleaved), and checks its work: the trucks visited, the records read, the guns and
// shells the client copies hold. One verdict line per compared row (PrintSnapshotRatios).
//
//     bench_net --benchmark_filter=Snapshot
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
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
#include "game/entities/EntityDefs.h"
#include "game/logic/GameLogic.h"
#include "game/logic/Player.h"
#include "game/vehicles/JetBooster.h"
#include "game/vehicles/SpikeGun.h"
#include "game/vehicles/Vehicle.h"
#include "game/weapons/Gun.h"
#include "physics/PhysicsActor.h"
#include "kernel/ClassRegistry.h"
#include "kernel/FileServer.h"
#include "kernel/Kernel.h"
#include "kernel/Memory.h"
#include "kernel/Timer.h"
#include "kernel/XmlFile.h"
#include "net/BitStream.h"
#include "net/NetDeltaContext.h"
#include "physics/PhysicsWorld.h"
#include "platform/gfx/NullGfx.h"
#include "rendersystem/Device.h"
#include "rendersystem/MaterialManager.h"
#include "script/ScriptServer.h"

namespace {

using namespace zel;
using namespace zel::ai;

constexpr int SNAP_CLIENTS = 8;
const char* const kSnapWriteRow[2] = {"WriteSnapshot, 8 clients x 256 trucks", "WriteSnapshot, 8 clients x 1024 trucks"};
const char* const kSnapBareRow[2] = {"bare NetDeltaContext, 8 clients x 256 trucks",
                                     "bare NetDeltaContext, 8 clients x 1024 trucks"};
const char* const kSnapReadRow = "ReadSnapshot + InterpolateSnapshots, 1024 trucks";
const char* const kSnapDirectRow = "direct ReadSnapshot calls, 1024 trucks";
const char* const kEquipRow = "vehicle records, 8 equipped trucks, encode + decode";
const char* const kEquipBareRow = "bare NetDeltaContext, 8 equipped trucks, encode + decode";

u64 g_snapTicks = 1000;
u64 SnapCounter()
{
    return g_snapTicks;
}

void SnapTick(u64 ms)
{
    g_snapTicks += ms;
    Timer::Update();
    Timer::Tick();
}

u64 SnapAllocations()
{
    u64 n = 0;
    if (MemoryManager* global = Kernel::Get()->GetGlobalHeap())
        n += global->GetStats().allocations;
    return n;
}

struct SnapWorld {
    std::vector<BaseEntity*> trucks;
    u32 moveCursor = 0;
    // The bare loop's flat baselines: [client][truck], the current and the next.
    std::vector<BitStream> flat;
    std::vector<BitStream> flatNext;
    BitStream out;
    u64 ticks = 0;
    u64 allocations = 0;
    int unchangedBits = -1;
    u64 equipBareTicks = 0; // the bare calls' timed snapshots
    // The equipped trucks' records.
    u64 equipTicks = 0;
    u64 equipAllocations = 0;
    int equipWholeBits = -1;
    int equipIdleBits = -1;
};
SnapWorld* g_snap = nullptr;
bool g_snapReady = false;

// Which world the game logic holds: each row makes its own when another row's is loaded
// (with repetitions interleaved, the rows follow each other in any order).
enum class SnapWorldKind { None, Server, Client, Equip };
SnapWorldKind g_world = SnapWorldKind::None;

// What the rows saw, for the checks.
struct SnapChecks {
    u64 writeTicks[2] = {};
    u64 bareTicks[2] = {};
    u64 readRuns = 0;
    u64 readEntities = 0;   // trucks with a record after each read, summed over the reads
    u64 reads = 0;
    u64 readMoved = 0;      // records of the moved trucks in each packet read, summed
    u64 directEntities = 0; // trucks read per iteration by the direct row (at its last run)
    u64 directRuns = 0;
    double directMoved = 0; // trucks whose state changes from one of its sets to the next
    u64 directApplied = 0, directIterations = 0; // records the timed direct calls read
    bool equipOurs = false; // the client copies hold the server's guns and shells
    bool equipBare = false; // the bare reader read the server's shells
};
SnapChecks g_checks;

bool SnapStart()
{
    static bool tried = false;
    if (tried) {
        // The network rows run on the monotonic clock: the snapshot rows take their
        // stepped counter back.
        Timer::SetCounter(&SnapCounter, 1000);
        return g_snapReady;
    }
    tried = true;
    if (!bench::OpenSourceTreeData("snapshots"))
        return false;
    ClassRegistry::Init();
    XmlFile::InitLibrary();
    if (!ScriptServer::Get()->Initialize() || !PhysicsWorld::Init())
        return false;
    if (!rend::InitWith(std::make_unique<gfx::NullGfxSystem>()) ||
        !rend::CreateDevice(gfx::WindowHandle{}, 320, 240, false))
        return false;
    rend::MaterialManager::Get()->LoadPatterns();
    ModelManager::Create();
    Timer::SetCounter(&SnapCounter, 1000);
    GameLogic* logic = GameLogic::Create();
    g_snapReady = logic && logic->Init();
    // The many-truck worlds use the multiplayer truck without its guns: an armed truck is
    // about twenty entities, and 1,024 of them would not fit the container. The equipment
    // lists have a benchmark of their own below.
    g_snapReady = g_snapReady && ScriptServer::Get()->RunString("local t = {} "
                                                                "for k, v in pairs(Def.Vehicle_New_MP) do t[k] = v end "
                                                                "t.guns = nil t.weapon_groups = nil "
                                                                "Def.BenchTruck_MP = t",
                                                                "bench snapshots");
    if (g_snapReady)
        EntityDefs::Get()->LoadDefsTable();
    g_snap = new SnapWorld();
    return g_snapReady;
}

// A server world of count trucks and eight players.
bool SnapServe(int count)
{
    GameLogic* logic = GameLogic::Get();
    logic->ResetLevel();
    if (!logic->LoadMap("levels\\mparena\\mparena\\", true, false, false, false) || !logic->InitPhysicsScene())
        return false;
    EntityContainer* c = EntityContainer::Get();
    for (int slot = 0; slot < SNAP_CLIENTS; ++slot) {
        Player* p = logic->CreatePlayer(slot, nullptr);
        if (!p)
            return false;
        c->AddToNetwork(ENTITY_ID_NONE, p);
    }
    g_snap->trucks.clear();
    for (int i = 0; i < count; ++i) {
        BaseEntity* truck = c->SpawnEntity("BenchTruck_MP", nullptr);
        if (!truck)
            return false;
        truck->SetPosition(Vec3(static_cast<float>(i % 32) * 8.0f, 1.0f, static_cast<float>(i / 32) * 8.0f));
        truck->CreatePhysics();
        c->AddToNetwork(ENTITY_ID_NONE, truck);
        g_snap->trucks.push_back(truck);
    }
    g_snap->flat.assign(SNAP_CLIENTS * count, BitStream());
    g_snap->flatNext.assign(SNAP_CLIENTS * count, BitStream());
    g_snap->out.Reset(1 << 20);
    SnapTick(100);
    g_world = SnapWorldKind::Server;
    return true;
}

// A tenth of the trucks move.
void SnapMove()
{
    const u32 count = static_cast<u32>(g_snap->trucks.size());
    for (u32 k = 0; k < count / 10; ++k) {
        BaseEntity* truck = g_snap->trucks[g_snap->moveCursor++ % count];
        Vec3 p = truck->GetPosition();
        p.x += 0.5f;
        truck->SetPosition(p);
    }
    SnapTick(50);
}

void BM_SnapshotWrite(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    if (!SnapStart() || !SnapServe(count)) {
        state.SkipWithError("no snapshot world (shipped data and data_gen/)");
        return;
    }
    GameLogic* logic = GameLogic::Get();
    for (int slot = 0; slot < SNAP_CLIENTS; ++slot) { // every truck full once
        g_snap->out.Rewind();
        logic->WriteSnapshot(slot, g_snap->out);
    }
    SnapTick(50);
    g_snap->out.Rewind();
    logic->WriteSnapshot(0, g_snap->out);
    // Nothing moved: the time, the end mark and the unchanged rules (1 + 8 x 5 bits).
    g_snap->unchangedBits = g_snap->out.GetBitsUsed() - (32 + 32 + 1 + 8 * 5);
    // The clients' histories fill first (their records' pools grow to what they keep);
    // from then on a tick must allocate nothing.
    for (int tick = 0; tick < SNAPSHOT_MAX_HEADERS + 2; ++tick) {
        SnapMove();
        for (int slot = 0; slot < SNAP_CLIENTS; ++slot) {
            g_snap->out.Rewind();
            logic->WriteSnapshot(slot, g_snap->out);
        }
    }
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Ours)) {
        state.PauseTiming();
        SnapMove();
        state.ResumeTiming();
        const u64 allocations = SnapAllocations();
        const double t0 = bench::ThreadCpuSeconds();
        for (int slot = 0; slot < SNAP_CLIENTS; ++slot) {
            g_snap->out.Rewind();
            logic->WriteSnapshot(slot, g_snap->out);
        }
        state.SetIterationTime(bench::ThreadCpuSeconds() - t0);
        g_snap->allocations += SnapAllocations() - allocations;
        ++g_snap->ticks;
        ++g_checks.writeTicks[count == 256 ? 0 : 1];
    }
}

void BM_SnapshotBare(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    if (!SnapStart() || !SnapServe(count)) {
        state.SkipWithError("no snapshot world (shipped data and data_gen/)");
        return;
    }
    auto pass = [&](bool first) {
        for (int slot = 0; slot < SNAP_CLIENTS; ++slot) {
            g_snap->out.Rewind();
            for (int i = 0; i < count; ++i) {
                BitStream& base = g_snap->flat[slot * count + i];
                BitStream& next = g_snap->flatNext[slot * count + i];
                NetDeltaContext ctx;
                if (!first) {
                    base.SetReadOffset(0);
                    ctx.baseline = &base;
                }
                next.Rewind();
                ctx.newBaseline = &next;
                ctx.deltaOut = &g_snap->out;
                BaseEntity* truck = g_snap->trucks[i];
                ctx.WriteUInt16(static_cast<u16>(truck->GetDef()->index));
                truck->WriteSnapshot(ctx);
                if (ctx.changed)
                    std::swap(base, next);
            }
        }
    };
    pass(true);
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Peer)) {
        state.PauseTiming();
        SnapMove();
        state.ResumeTiming();
        const double t0 = bench::ThreadCpuSeconds();
        pass(false);
        state.SetIterationTime(bench::ThreadCpuSeconds() - t0);
        ++g_checks.bareTicks[count == 256 ? 0 : 1];
    }
}

// The client's half: the server's world writes one snapshot of every truck to slot 1,
// the level is loaded again as a client (the trucks come from the snapshot), and each
// iteration reads a packet of moved trucks and interpolates.
std::vector<std::vector<u8>> g_snapPackets;
float g_snapReadTime = 0.0f; // the time stamped on the last packet read

// The packets are read again and again; a server's snapshot times only go forward, so
// each read carries a time 50 ms past the last one's (the first packet's own time first),
// and the client keeps the one second of history it keeps in a game.
void SnapReadPacket(BitStream& in, size_t k)
{
    const std::vector<u8>& p = g_snapPackets[k];
    in.Rewind();
    in.WriteBits(p.data(), static_cast<i32>(p.size() * 8));
    if (g_snapReadTime == 0.0f)
        std::memcpy(&g_snapReadTime, p.data(), sizeof(float));
    else
        g_snapReadTime += 0.05f;
    std::memcpy(in.GetData(), &g_snapReadTime, sizeof(float));
    GameLogic::Get()->ReadSnapshot(in);
}

// The trucks the client holds a record of.
u64 SnapClientRecords()
{
    EntityInnerContainer& table = EntityContainer::Get()->GetNetworkTable();
    const int slot = GameLogic::Get()->GetLocalSlot();
    u64 n = 0;
    for (i32 node = table.GetHead(); node >= 0; node = table.GetNode(node).next)
        n += table.GetNode(node).object->m_netBaselines[slot] != nullptr ? 1 : 0;
    return n;
}

// The entity records of the newest snapshot the client read: the trucks it moved.
u64 SnapNewestRecords()
{
    GameLogic* logic = GameLogic::Get();
    u64 n = 0;
    if (const SnapshotHeader* h = logic->GetSnapshots().GetHead(logic->GetLocalSlot()))
        for (const EntitySnapshot* r = h->records; r; r = r->next)
            n += r->networkId != SNAPSHOT_RULES_ID ? 1 : 0;
    return n;
}

bool SnapClientWorld()
{
    static bool made = false;
    if (!made) {
        made = true;
        if (!SnapStart() || !SnapServe(1024))
            return false;
        GameLogic* logic = GameLogic::Get();
        for (int packet = 0; packet < 41; ++packet) {
            g_snap->out.Rewind();
            logic->WriteSnapshot(1, g_snap->out);
            g_snapPackets.emplace_back(g_snap->out.GetData(), g_snap->out.GetData() + g_snap->out.GetBytesUsed());
            SnapMove();
        }
    }
    if (g_snapPackets.empty() || !SnapStart())
        return false;
    if (g_world == SnapWorldKind::Client)
        return true;
    GameLogic* logic = GameLogic::Get();
    logic->ResetLevel();
    g_world = SnapWorldKind::None;
    if (!logic->LoadMap("levels\\mparena\\mparena\\", false, true, false, false) || !logic->InitPhysicsScene())
        return false;
    logic->SetLocalSlot(1);
    BitStream in;
    SnapReadPacket(in, 0); // every truck, whole
    g_world = SnapWorldKind::Client;
    return true;
}

void BM_SnapshotRead(benchmark::State& state)
{
    if (!SnapClientWorld()) {
        state.SkipWithError("no snapshot world (shipped data and data_gen/)");
        return;
    }
    GameLogic* logic = GameLogic::Get();
    BitStream in;
    auto read = [&](size_t k) { SnapReadPacket(in, k); };
    read(0);
    size_t next = 1;
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Ours)) {
        state.PauseTiming();
        if (next == g_snapPackets.size())
            next = 1; // the deltas of the later packets apply again to the same baselines
        SnapTick(50);
        state.ResumeTiming();
        const double t0 = bench::ThreadCpuSeconds();
        read(next++);
        logic->InterpolateSnapshots();
        state.SetIterationTime(bench::ThreadCpuSeconds() - t0);
        g_checks.readEntities += SnapClientRecords();
        g_checks.readMoved += SnapNewestRecords();
        ++g_checks.reads;
    }
    ++g_checks.readRuns;
}

void BM_SnapshotDirect(benchmark::State& state)
{
    if (!SnapClientWorld()) {
        state.SkipWithError("no snapshot world (shipped data and data_gen/)");
        return;
    }
    // What a reader that knew every entity and kept no history would apply after each
    // packet: every truck's full state, read by the truck itself at blend 1. The states
    // come from the client reading the packets in order (untimed); a set per packet, a
    // truck the packet left alone sharing its state with the set before.
    GameLogic* logic = GameLogic::Get();
    EntityInnerContainer& table = EntityContainer::Get()->GetNetworkTable();
    const int slot = logic->GetLocalSlot();
    std::deque<BitStream> copies;
    std::vector<std::vector<std::pair<BaseEntity*, BitStream*>>> sets;
    std::vector<const EntitySnapshot*> lastRecords;
    u64 changes = 0;
    BitStream in;
    for (size_t k = 0; k < g_snapPackets.size(); ++k) {
        SnapTick(50);
        SnapReadPacket(in, k);
        std::vector<std::pair<BaseEntity*, BitStream*>> set;
        size_t i = 0;
        for (i32 n = table.GetHead(); n >= 0; n = table.GetNode(n).next) {
            BaseEntity* e = table.GetNode(n).object;
            const EntitySnapshot* s = static_cast<const EntitySnapshot*>(e->m_netBaselines[slot]);
            if (!s)
                continue;
            if (k > 0 && i < lastRecords.size() && lastRecords[i] == s && sets.back()[i].first == e) {
                set.push_back(sets.back()[i]);
            } else {
                copies.push_back(s->state);
                set.emplace_back(e, &copies.back());
                changes += k > 0 ? 1 : 0;
            }
            if (lastRecords.size() <= i)
                lastRecords.resize(i + 1);
            lastRecords[i++] = s;
        }
        sets.push_back(std::move(set));
    }
    g_checks.directEntities = sets.empty() ? 0 : sets.front().size();
    g_checks.directMoved = sets.size() > 1 ? double(changes) / double(sets.size() - 1) : 0.0;
    ++g_checks.directRuns;
    auto apply = [](const std::vector<std::pair<BaseEntity*, BitStream*>>& set) {
        for (auto& [e, stream] : set) {
            stream->SetReadOffset(16);
            NetDeltaContext ctx;
            ctx.deltaIn = stream;
            e->ReadSnapshot(ctx, 1.0f);
        }
    };
    // Back and forth over the sets: each step changes the trucks of one packet.
    size_t k = 0;
    int step = 1;
    apply(sets[k]);
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Peer)) {
        if (sets.size() > 1) {
            if (k + step >= sets.size() || (step < 0 && k == 0))
                step = -step;
            k += step;
        }
        const double t0 = bench::ThreadCpuSeconds();
        apply(sets[k]);
        state.SetIterationTime(bench::ThreadCpuSeconds() - t0);
        g_checks.directApplied += sets[k].size();
    }
    g_checks.directIterations += u64(state.iterations());
}

BENCHMARK(BM_SnapshotWrite)->Arg(256)->Name(kSnapWriteRow[0])->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SnapshotBare)->Arg(256)->Name(kSnapBareRow[0])->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SnapshotWrite)->Arg(1024)->Name(kSnapWriteRow[1])->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SnapshotBare)->Arg(1024)->Name(kSnapBareRow[1])->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SnapshotRead)->Name(kSnapReadRow)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SnapshotDirect)->Name(kSnapDirectRow)->UseManualTime()->Unit(benchmark::kMicrosecond);

// ---- the equipped trucks' records -------------------------------------------------------

constexpr int EQUIP_TRUCKS = 8;

struct EquipPair {
    Vehicle* server = nullptr;
    Vehicle* client = nullptr;
    BitStream serverBase[2], clientBase[2];
    int current = 0;
};

struct EquipWorld {
    std::vector<EquipPair> pairs = std::vector<EquipPair>(EQUIP_TRUCKS);
    BitStream packet;
    std::vector<u32> values; // the bare reader's output
};
EquipWorld* g_equip = nullptr;

// 8 trucks of the multiplayer definition with the truck's guns, spikes and booster and a
// gadget on each bone left free; their client copies start bare.
bool EquipStart()
{
    if (g_equip && g_world == SnapWorldKind::Equip)
        return true;
    delete g_equip; // its trucks went with the level another row loaded
    g_equip = nullptr;
    if (!SnapStart() || !SnapServe(0))
        return false;
    EntityContainer* c = EntityContainer::Get();
    g_equip = new EquipWorld();
    for (EquipPair& pair : g_equip->pairs) {
        pair.server = DynamicCast<Vehicle>(c->SpawnEntity("Vehicle_New_MP", nullptr));
        pair.client = DynamicCast<Vehicle>(c->SpawnEntity("Truck_Enemy", nullptr));
        if (!pair.server || !pair.client)
            return false;
        pair.server->CreatePhysics();
        pair.client->CreatePhysics();
        // A gadget on every bone (below the root) the truck's own equipment leaves free.
        std::vector<i32> used;
        for (const VehicleGunRecord& r : pair.server->m_guns)
            used.push_back(r.bone);
        for (const VehicleGunRecord& r : pair.server->m_spikes)
            used.push_back(r.bone);
        if (JetBooster* b = pair.server->GetBooster())
            used.push_back(b->m_parentBone);
        for (i32 bone = 1; bone < i32(pair.server->m_boneCount); ++bone)
            if (std::find(used.begin(), used.end(), bone) == used.end() &&
                pair.server->m_gadgets.size() < VEHICLE_NET_MAX_GADGETS)
                pair.server->AddGun(0, bone, "Gadget_Armour");
    }
    g_world = SnapWorldKind::Equip;
    return true;
}

// Each snapshot the guns' triggers, shells and the booster's push change.
void EquipChange(u64 tick)
{
    for (EquipPair& pair : g_equip->pairs) {
        for (u32 i = 0; i < pair.server->GetGunCount(); ++i)
            if (Gun* g = pair.server->GetGunAt(i)) {
                g->m_trigger = (tick + i) % 2 == 0;
                // Within the charge: a reader holds a count past it to the charge.
                g->m_shellsInCharge = i32((tick * 7 + i) % u64(g->m_chargeSize > 0 ? g->m_chargeSize + 1 : 100));
            }
        if (JetBooster* b = pair.server->GetBooster())
            b->m_push = b->m_boostForce * float(tick % 10) * 0.1f;
    }
}

// One snapshot of the 8 trucks: each record written against the last one the server
// kept (whole: against none) and read back at once against the client's last.
template <typename Write, typename Read>
void EquipSnapshot(bool whole, Write write, Read read)
{
    g_equip->packet.Rewind();
    for (EquipPair& pair : g_equip->pairs) {
        BitStream& oldServer = pair.serverBase[pair.current];
        BitStream& newServer = pair.serverBase[1 - pair.current];
        BitStream& oldClient = pair.clientBase[pair.current];
        BitStream& newClient = pair.clientBase[1 - pair.current];
        const i32 mark = g_equip->packet.GetBitsUsed();
        NetDeltaContext w;
        if (!whole) {
            oldServer.SetReadOffset(0);
            w.baseline = &oldServer;
        }
        newServer.Rewind();
        w.newBaseline = &newServer;
        w.deltaOut = &g_equip->packet;
        write(pair, w);
        g_equip->packet.SetReadOffset(mark);
        NetDeltaContext r;
        if (!whole) {
            oldClient.SetReadOffset(0);
            r.baseline = &oldClient;
        }
        newClient.Rewind();
        r.newBaseline = &newClient;
        r.deltaIn = &g_equip->packet;
        read(pair, r);
        pair.current = 1 - pair.current;
    }
}

void BM_EquipRecords(benchmark::State& state)
{
    if (!EquipStart()) {
        state.SkipWithError("no snapshot world (shipped data and data_gen/)");
        return;
    }
    auto snapshot = [](bool whole) {
        EquipSnapshot(
            whole, [](EquipPair& pair, NetDeltaContext& w) { pair.server->WriteSnapshot(w); },
            [](EquipPair& pair, NetDeltaContext& r) { pair.client->ReadSnapshot(r, 1.0f); });
    };
    snapshot(true);
    g_snap->equipWholeBits = g_equip->packet.GetBitsUsed() / EQUIP_TRUCKS;
    snapshot(false);
    g_snap->equipIdleBits = g_equip->packet.GetBitsUsed() / EQUIP_TRUCKS;
    u64 tick = 0;
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Ours)) {
        state.PauseTiming();
        EquipChange(++tick);
        state.ResumeTiming();
        const u64 allocations = SnapAllocations();
        const double t0 = bench::ThreadCpuSeconds();
        snapshot(false);
        state.SetIterationTime(bench::ThreadCpuSeconds() - t0);
        g_snap->equipAllocations += SnapAllocations() - allocations;
        ++g_snap->equipTicks;
    }
    // Each server gun has its copy on the client's same bone, with the same shells.
    g_checks.equipOurs = true;
    for (EquipPair& pair : g_equip->pairs) {
        g_checks.equipOurs = g_checks.equipOurs && !pair.server->m_guns.empty() &&
                             pair.client->m_guns.size() == pair.server->m_guns.size();
        for (const VehicleGunRecord& r : pair.server->m_guns) {
            const Gun* ours = static_cast<const Gun*>(r.id.GetEntity());
            const Gun* copy = nullptr;
            for (const VehicleGunRecord& c : pair.client->m_guns)
                if (c.bone == r.bone)
                    copy = static_cast<const Gun*>(c.id.GetEntity());
            g_checks.equipOurs =
                g_checks.equipOurs && ours && copy && copy->m_shellsInCharge == ours->m_shellsInCharge;
        }
    }
}

// The same values as the vehicle's record, in its order, written and read with bare calls.
void EquipBareWrite(Vehicle* v, NetDeltaContext& ctx)
{
    if (PhysicsActor* a = v->m_actor) {
        ctx.WriteVec3(a->pose.GetTranslation());
        ctx.WriteQuat(a->pose.ToQuaternion());
        ctx.WriteBool(a->IsStaticOrKinematic());
        ctx.WriteVec3(a->GetLinearVelocity());
        ctx.WriteVec3(a->GetAngularVelocity());
    }
    for (u32 i = 0; i < v->GetWheelCount(); ++i) {
        const WheelRecord& w = v->GetWheel(i);
        ctx.WriteFloat(w.axleSpeed);
        if (w.flags & WHEEL_STEERABLE)
            ctx.WriteFloat(w.steerAngle);
    }
    ctx.WriteUInt16(EncodeUnit16(v->m_throttle));
    ctx.WriteUInt16(EncodeUnit16(v->m_brake));
    ctx.WriteUInt16(EncodeUnit16(v->m_steering));
    ctx.WriteBool(v->m_playerHandBrake);
    ctx.WriteBits(v->m_controls & 0x1Fu, 5);
    ctx.WriteBool(v->m_lastSteerSide == VEHICLE_CONTROL_LEFT);
    ctx.WriteBool(v->m_fightMode);
    ctx.WriteBool(v->m_modeChanging);
    ctx.WriteUInt8(0xFF);
    ctx.WriteUInt32(0xFFFFFFFFu);
    for (const VehicleGunRecord& r : v->m_guns) {
        Gun* g = static_cast<Gun*>(r.id.GetEntity());
        ctx.WriteUInt16(u16(g->GetDef()->index));
        ctx.WriteBits(u32(r.group), 3);
        ctx.WriteUInt8(u8(r.bone));
        ctx.WriteBool(false);
        ctx.WriteBool(g->m_trigger);
        ctx.WriteBits(u32(g->m_shellsInCharge), 11);
        ctx.WriteBool(g->m_recharging != 0);
        ctx.WriteUInt16(0);
        ctx.WriteUInt16(EncodeAngle16(r.pitch));
        ctx.WriteBool(r.sideRotation);
        ctx.WriteUInt16(0);
    }
    ctx.WriteUInt16(0xFFFF);
    for (const VehicleGunRecord& r : v->m_spikes) {
        ctx.WriteUInt16(u16(r.id.GetEntity()->GetDef()->index));
        ctx.WriteUInt8(u8(r.bone));
    }
    ctx.WriteUInt16(0xFFFF);
    for (EntityId id : v->m_gadgets) {
        const BaseEntity* e = id.GetEntity();
        ctx.WriteUInt16(u16(e->GetDef()->index));
        ctx.WriteUInt8(u8(e->m_parentBone));
    }
    ctx.WriteUInt16(0xFFFF);
    if (JetBooster* b = v->GetBooster()) {
        ctx.WriteUInt16(u16(b->GetDef()->index));
        ctx.WriteUInt8(u8(b->m_parentBone));
        ctx.WriteBool(b->m_active);
        ctx.WriteUInt16(u16(b->m_push / b->m_boostForce * 65535.0f));
        ctx.WriteUInt16(u16(b->m_heat / b->m_heatTime * 65535.0f));
    } else {
        ctx.WriteUInt16(0xFFFF);
    }
    ctx.WriteBool(v->m_ghost);
}

// Reads what EquipBareWrite wrote for the vehicle's shape into flat values.
void EquipBareRead(Vehicle* v, NetDeltaContext& ctx, std::vector<u32>& out)
{
    out.clear();
    Vec3 vec;
    Quaternion q;
    bool flag = false;
    float f = 0.0f;
    u16 w16 = 0;
    u8 w8 = 0;
    u32 bits = 0;
    if (v->m_actor) {
        ctx.ReadVec3(vec);
        ctx.ReadQuat(q);
        ctx.ReadBool(flag);
        ctx.ReadVec3(vec);
        ctx.ReadVec3(vec);
    }
    for (u32 i = 0; i < v->GetWheelCount(); ++i) {
        ctx.ReadFloat(f);
        if (v->GetWheel(i).flags & WHEEL_STEERABLE)
            ctx.ReadFloat(f);
    }
    for (int i = 0; i < 3; ++i) {
        ctx.ReadUInt16(w16);
        out.push_back(w16);
    }
    ctx.ReadBool(flag);
    ctx.ReadBits(bits, 5);
    ctx.ReadBool(flag);
    ctx.ReadBool(flag);
    ctx.ReadBool(flag);
    ctx.ReadUInt8(w8);
    ctx.ReadUInt32(bits);
    for (size_t i = 0; i < v->m_guns.size(); ++i) {
        ctx.ReadUInt16(w16);
        ctx.ReadBits(bits, 3);
        ctx.ReadUInt8(w8);
        ctx.ReadBool(flag);
        ctx.ReadBool(flag);
        ctx.ReadBits(bits, 11);
        out.push_back(bits);
        ctx.ReadBool(flag);
        ctx.ReadUInt16(w16);
        ctx.ReadUInt16(w16);
        ctx.ReadBool(flag);
        ctx.ReadUInt16(w16);
    }
    ctx.ReadUInt16(w16);
    for (size_t i = 0; i < v->m_spikes.size(); ++i) {
        ctx.ReadUInt16(w16);
        ctx.ReadUInt8(w8);
    }
    ctx.ReadUInt16(w16);
    for (size_t i = 0; i < v->m_gadgets.size(); ++i) {
        ctx.ReadUInt16(w16);
        ctx.ReadUInt8(w8);
    }
    ctx.ReadUInt16(w16);
    ctx.ReadUInt16(w16);
    if (w16 != 0xFFFF) {
        ctx.ReadUInt8(w8);
        ctx.ReadBool(flag);
        ctx.ReadUInt16(w16);
        ctx.ReadUInt16(w16);
        out.push_back(w16);
    }
    ctx.ReadBool(flag);
}

void BM_EquipBare(benchmark::State& state)
{
    if (!EquipStart()) {
        state.SkipWithError("no snapshot world (shipped data and data_gen/)");
        return;
    }
    auto snapshot = [](bool whole) {
        EquipSnapshot(
            whole, [](EquipPair& pair, NetDeltaContext& w) { EquipBareWrite(pair.server, w); },
            [](EquipPair& pair, NetDeltaContext& r) { EquipBareRead(pair.server, r, g_equip->values); });
    };
    snapshot(true);
    snapshot(false);
    u64 tick = 0;
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Peer)) {
        state.PauseTiming();
        EquipChange(++tick);
        state.ResumeTiming();
        const double t0 = bench::ThreadCpuSeconds();
        snapshot(false);
        state.SetIterationTime(bench::ThreadCpuSeconds() - t0);
        ++g_snap->equipBareTicks;
    }
    // The last truck's values: three controls, then each gun's shells.
    Vehicle* last = g_equip->pairs.back().server;
    const std::vector<u32>& values = g_equip->values;
    g_checks.equipBare = values.size() >= 3 + last->m_guns.size() && !last->m_guns.empty();
    for (size_t i = 0; g_checks.equipBare && i < last->m_guns.size(); ++i) {
        const Gun* g = static_cast<const Gun*>(last->m_guns[i].id.GetEntity());
        g_checks.equipBare = g && values[3 + i] == u32(g->m_shellsInCharge);
    }
}

BENCHMARK(BM_EquipRecords)->Name(kEquipRow)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EquipBare)->Name(kEquipBareRow)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

namespace zel::bench {

// Called by the program's main after the runs: one verdict per compared row.
void PrintSnapshotRatios(RatioReporter& reporter)
{
    const char* const counts[2] = {"256", "1024"};
    for (int i = 0; i < 2; ++i) {
        const std::string arg = std::string("/") + counts[i] + "/manual_time";
        PrintVerdict(RatioVerdict(std::string(kSnapWriteRow[i]) + " / the bare loop",
                                  reporter.Time(kSnapWriteRow[i] + arg), reporter.Time(kSnapBareRow[i] + arg), 1.3,
                                  "both visit the same " + std::string(counts[i]) +
                                      " trucks for 8 clients each tick, a tenth moved; " +
                                      std::to_string(g_checks.writeTicks[i]) + " and " +
                                      std::to_string(g_checks.bareTicks[i]) + " ticks",
                                  g_checks.writeTicks[i] > 0 && g_checks.bareTicks[i] > 0));
    }
    const u64 perRead = g_checks.reads ? g_checks.readEntities / g_checks.reads : 0;
    const double movedPerRead = g_checks.reads ? double(g_checks.readMoved) / double(g_checks.reads) : 0.0;
    // The packets move a tenth of the trucks each; the direct calls' sets change as many.
    const Check moved = SameCount("trucks moved a snapshot", movedPerRead, g_checks.directMoved, 0.05);
    PrintVerdict(RatioVerdict(std::string(kSnapReadRow) + " / the direct calls", reporter.Time(std::string(kSnapReadRow) + "/manual_time"),
                              reporter.Time(std::string(kSnapDirectRow) + "/manual_time"), 1.3,
                              "records read per snapshot " + std::to_string(perRead) + ", direct reads " +
                                  std::to_string(g_checks.directEntities) + " (every run in the client's world), " +
                                  moved.text,
                              perRead >= 1024 && perRead * g_checks.reads == g_checks.readEntities &&
                                  g_checks.directEntities == perRead && moved.held && g_checks.directIterations > 0 &&
                                  g_checks.directApplied == g_checks.directIterations * perRead));
    Verdict allocations;
    allocations.row = "heap allocations per snapshot tick, 8 clients";
    allocations.figure = g_snap && g_snap->ticks ? double(g_snap->allocations) / double(g_snap->ticks) : 0.0;
    allocations.unit = "allocs/tick";
    allocations.check = "global heap counted over " + std::to_string(g_snap ? g_snap->ticks : 0) + " ticks";
    allocations.ran = g_snap && g_snap->ticks > 0;
    allocations.checked = allocations.ran;
    allocations.peer = false;
    PrintVerdict(allocations);
    Verdict unchanged;
    unchanged.row = "bits of the unchanged trucks in a snapshot";
    unchanged.figure = g_snap ? double(g_snap->unchangedBits) : 0.0;
    unchanged.unit = "bits";
    // Measured once, by the writer the timed ticks of ours ran.
    unchanged.check = "a snapshot after a tick in which nothing moved, less its time, end mark and rules; " +
                      std::to_string(g_checks.writeTicks[0] + g_checks.writeTicks[1]) + " timed ticks of the writer";
    unchanged.ran = g_snap && g_snap->unchangedBits >= 0;
    unchanged.checked = g_checks.writeTicks[0] > 0 && g_checks.writeTicks[1] > 0;
    unchanged.peer = false;
    PrintVerdict(unchanged);
    PrintVerdict(RatioVerdict(std::string(kEquipRow) + " / the bare calls", reporter.Time(std::string(kEquipRow) + "/manual_time"),
                              reporter.Time(std::string(kEquipBareRow) + "/manual_time"), 1.3,
                              "the client copies hold the server's guns and shells, the bare reader read the same "
                              "shells; a record " +
                                  std::to_string(g_snap ? g_snap->equipWholeBits : -1) + " bits whole, " +
                                  std::to_string(g_snap ? g_snap->equipIdleBits : -1) + " idle; " +
                                  std::to_string(g_snap ? g_snap->equipTicks : 0) + " and " +
                                  std::to_string(g_snap ? g_snap->equipBareTicks : 0) + " timed snapshots",
                              g_checks.equipOurs && g_checks.equipBare && g_snap && g_snap->equipWholeBits > 0 &&
                                  g_snap->equipTicks > 0 && g_snap->equipBareTicks > 0));
    Verdict equipAllocations;
    equipAllocations.row = "heap allocations per equipped-truck snapshot";
    equipAllocations.figure =
        g_snap && g_snap->equipTicks ? double(g_snap->equipAllocations) / double(g_snap->equipTicks) : 0.0;
    equipAllocations.unit = "allocs/snapshot";
    equipAllocations.check = "global heap counted over " + std::to_string(g_snap ? g_snap->equipTicks : 0) + " snapshots";
    equipAllocations.ran = g_snap && g_snap->equipTicks > 0;
    equipAllocations.checked = equipAllocations.ran;
    equipAllocations.peer = false;
    PrintVerdict(equipAllocations);
}

} // namespace zel::bench
