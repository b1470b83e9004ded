// Snapshots of a server with 8 clients and 256 or 1,024 networked trucks of the
// multiplayer definition (the generated model in data_gen/, the shipped data), a tenth of
// them moving each tick:
//
// - GameLogic::WriteSnapshot for the 8 clients (headers, pooled records, ids, the entries
//   of unchanged trucks rewound, the rules) against a bare loop that writes the same
//   values through NetDeltaContext against flat per-client baselines (aim: at most 1.3x).
//   Beside it the heap allocations per tick (aim: 0) and the bits an unchanged truck
//   costs (aim: 0).
// - A client reading one snapshot of 1,024 trucks and interpolating
//   (GameLogic::ReadSnapshot, then InterpolateSnapshots) against the trucks' own
//   ReadSnapshot calls on the same states (aim: at most 1.3x).
//
//     bench_net --benchmark_filter=Snapshot
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "BenchSupport.h"
#include "engine/ModelManager.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/logic/GameLogic.h"
#include "game/logic/Player.h"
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

double SnapThreadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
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
};
SnapWorld* g_snap = nullptr;
bool g_snapReady = false;

bool SnapStart()
{
    static bool tried = false;
    if (tried)
        return g_snapReady;
    tried = true;
    char root[] = "/tmp/brakmor_bench_snapshots_XXXXXX";
    if (!::mkdtemp(root))
        return false;
    std::filesystem::create_directories(std::string(root) + "/data");
    const std::string source = ZEL_SOURCE_DIR;
    std::ofstream(std::string(root) + "/DataSources.txt")
        << "data\n" << source << "/data/gamedata\n" << source << "/data_gen\n";
    char previous[4096];
    if (!::getcwd(previous, sizeof(previous)) || ::chdir(root) != 0)
        return false;
    const bool files = FileServer::Get()->Initialize("DataSources.txt");
    if (::chdir(previous) != 0 || !files || !FileServer::Get()->FileExists("models/vehicles/truck.mdl")) {
        std::fprintf(stderr, "snapshot benches: the generated truck is not found (is data_gen/ made?)\n");
        return false;
    }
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
        BaseEntity* truck = c->SpawnEntity("Vehicle_New_MP", nullptr);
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
    for (auto _ : state) {
        state.PauseTiming();
        SnapMove();
        state.ResumeTiming();
        const u64 allocations = SnapAllocations();
        const double t0 = SnapThreadSeconds();
        for (int slot = 0; slot < SNAP_CLIENTS; ++slot) {
            g_snap->out.Rewind();
            logic->WriteSnapshot(slot, g_snap->out);
        }
        state.SetIterationTime(SnapThreadSeconds() - t0);
        g_snap->allocations += SnapAllocations() - allocations;
        ++g_snap->ticks;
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
    for (auto _ : state) {
        state.PauseTiming();
        SnapMove();
        state.ResumeTiming();
        const double t0 = SnapThreadSeconds();
        pass(false);
        state.SetIterationTime(SnapThreadSeconds() - t0);
    }
}

// The client's half: the server's world writes one snapshot of every truck to slot 1,
// the level is loaded again as a client (the trucks come from the snapshot), and each
// iteration reads a packet of moved trucks and interpolates.
std::vector<std::vector<u8>> g_snapPackets;

bool SnapClientWorld()
{
    static bool made = false;
    if (made)
        return !g_snapPackets.empty();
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
    logic->ResetLevel();
    if (!logic->LoadMap("levels\\mparena\\mparena\\", false, true, false, false) || !logic->InitPhysicsScene())
        return false;
    logic->SetLocalSlot(1);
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
    auto read = [&](size_t k) {
        const std::vector<u8>& p = g_snapPackets[k];
        in.Rewind();
        in.WriteBits(p.data(), static_cast<i32>(p.size() * 8));
        logic->ReadSnapshot(in);
    };
    read(0);
    size_t next = 1;
    for (auto _ : state) {
        state.PauseTiming();
        if (next == g_snapPackets.size())
            next = 1; // the deltas of the later packets apply again to the same baselines
        SnapTick(50);
        state.ResumeTiming();
        const double t0 = SnapThreadSeconds();
        read(next++);
        logic->InterpolateSnapshots();
        state.SetIterationTime(SnapThreadSeconds() - t0);
    }
}

void BM_SnapshotDirect(benchmark::State& state)
{
    if (!SnapClientWorld()) {
        state.SkipWithError("no snapshot world (shipped data and data_gen/)");
        return;
    }
    // Each truck's stored full state, read by the truck itself at blend 1 (as a reader
    // that knew every entity and had no history would).
    EntityContainer* c = EntityContainer::Get();
    std::vector<std::pair<BaseEntity*, BitStream*>> states;
    EntityInnerContainer& table = c->GetNetworkTable();
    const int slot = GameLogic::Get()->GetLocalSlot();
    for (i32 n = table.GetHead(); n >= 0; n = table.GetNode(n).next) {
        BaseEntity* e = table.GetNode(n).object;
        if (EntitySnapshot* s = static_cast<EntitySnapshot*>(e->m_netBaselines[slot]))
            states.emplace_back(e, &s->state);
    }
    for (auto _ : state) {
        const double t0 = SnapThreadSeconds();
        for (auto& [e, stream] : states) {
            stream->SetReadOffset(16);
            NetDeltaContext ctx;
            ctx.deltaIn = stream;
            e->ReadSnapshot(ctx, 1.0f);
        }
        state.SetIterationTime(SnapThreadSeconds() - t0);
    }
}

BENCHMARK(BM_SnapshotWrite)->Arg(256)->Name(kSnapWriteRow[0])->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SnapshotBare)->Arg(256)->Name(kSnapBareRow[0])->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SnapshotWrite)->Arg(1024)->Name(kSnapWriteRow[1])->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SnapshotBare)->Arg(1024)->Name(kSnapBareRow[1])->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SnapshotRead)->Name(kSnapReadRow)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SnapshotDirect)->Name(kSnapDirectRow)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

namespace zel::bench {

// Called by the program's main after the runs.
void PrintSnapshotRatios(RatioReporter& reporter)
{
    for (int i = 0; i < 2; ++i)
        reporter.PrintRatios(kSnapWriteRow[i], {kSnapBareRow[i]}, " = the time of WriteSnapshot / the bare loop's (aim: at most 1.3)");
    reporter.PrintRatios(kSnapReadRow, {kSnapDirectRow}, " = the time of reading and interpolating / the direct calls' (aim: at most 1.3)");
    if (g_snap && g_snap->ticks)
        std::printf("heap allocations per snapshot tick (aim: 0): %.3f\n",
                    double(g_snap->allocations) / double(g_snap->ticks));
    if (g_snap && g_snap->unchangedBits >= 0)
        std::printf("bits of the unchanged trucks in a snapshot (aim: 0): %d\n", g_snap->unchangedBits);
}

} // namespace zel::bench
