// The doors' row of bench_level: 64 garage doors ("Garage_Door", SimpleDoor) on a grid,
// all told to open at once, then to close, over and over (a cycle of 5 s at 60 fps). Ours:
// the doors' Update (the animation, the state thread, the kinematic move of the leaf's
// body). The peer: plain AnimatedEntity::Update of 64 entities on the same model, switched
// to the same activities at the same frames, plus one MoveKinematic of a kinematic box to
// the leaf bone's matrix for each entity whose pose was applied that frame (the leaf is
// the only bone the door's sequences move, and so its only body that follows the pose).
// Aims: at most 1.2 x the peer, no heap allocation per frame. The check: at the last
// frame before each close of the timed frames, every door of ours is open and each leaf
// stands where the peer's stands (from its entity's place), on both sides' last such frame.
#include "DoorBench.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/ModelManager.h"
#include "game/entities/AnimatedEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/level/Doors.h"
#include "game/level/UsableDevices.h"
#include "kernel/FileServer.h"
#include "kernel/Kernel.h"
#include "kernel/Memory.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsShared.h"
#include "platform/gfx/NullGfx.h"
#include "rendersystem/Device.h"
#include "rendersystem/MaterialManager.h"
#include "script/ScriptServer.h"

namespace zel::ai::doorbench {
namespace {

constexpr u32 DOORS = 64;
constexpr int DOOR_CYCLE = 300; // open at 0, close at 150; each motion takes 120 frames
constexpr int DOOR_FRAMES = 600;
constexpr float DOOR_DT = 1.0f / 60.0f;
const Vec3 DOOR_FIELD(-400.0f, 0.0f, -400.0f);

struct DoorWorld {
    std::vector<SimpleDoor*> doors;
    std::vector<AnimatedEntity*> peers;
    std::vector<PhysicsActor*> peerLeaves;
    i32 leafBone = -1;
    int frame = 0;
    int peerFrame = 0;
    double allocations = -1.0;
    u32 opened = 0;
    std::string folder;
    // Each side's last frame before a close in its timed frames: how many there were, the
    // doors of ours open then, and every leaf bone's place from its entity's.
    struct Open {
        u64 seen = 0;
        u32 open = 0;
        std::vector<Vec3> leaves;
    } open[2]; // ours, the peer
};
DoorWorld* g_doors = nullptr;

u64 DoorAllocations()
{
    MemoryManager* global = Kernel::Get()->GetGlobalHeap();
    return global ? global->GetStats().allocations : 0;
}

void DoorClock()
{
    EntityContainer::s_frameTime = DOOR_DT;
    EntityContainer::s_time += DOOR_DT;
}

void DoorFrame()
{
    DoorClock();
    const int f = g_doors->frame++ % DOOR_CYCLE;
    for (SimpleDoor* d : g_doors->doors) {
        if (f == 0)
            d->ActionOpen(nullptr);
        else if (f == DOOR_CYCLE / 2)
            d->ActionClose(nullptr);
        d->Update();
    }
    if (f == DOOR_CYCLE / 2 - 1) {
        DoorWorld::Open& o = g_doors->open[0];
        ++o.seen;
        o.open = 0;
        o.leaves.clear();
        for (SimpleDoor* d : g_doors->doors) {
            o.open += d->m_state == DOOR_OPEN;
            o.leaves.push_back(d->GetBoneMatrix(g_doors->leafBone).GetTranslation() - d->GetPosition());
        }
    }
}

void PeerFrame()
{
    DoorClock();
    const int f = g_doors->peerFrame++ % DOOR_CYCLE;
    for (size_t i = 0; i < g_doors->peers.size(); ++i) {
        AnimatedEntity* e = g_doors->peers[i];
        if (f == 0)
            e->SetActivity(DEVICE_ACTIVITY_OPEN, false, true);
        else if (f == DOOR_CYCLE / 2)
            e->SetActivity(DEVICE_ACTIVITY_CLOSE, false, true);
        e->AnimatedEntity::Update();
        // A sequence still held after the update: its pose was applied this frame.
        if (e->GetSequence())
            g_doors->peerLeaves[i]->MoveKinematic(e->GetBoneMatrix(g_doors->leafBone));
    }
    if (f == DOOR_CYCLE / 2 - 1) {
        DoorWorld::Open& o = g_doors->open[1];
        ++o.seen;
        o.leaves.clear();
        for (AnimatedEntity* e : g_doors->peers)
            o.leaves.push_back(e->GetBoneMatrix(g_doors->leafBone).GetTranslation() - e->GetPosition());
    }
}

void BM_DoorsOpenAndClose(benchmark::State& state)
{
    g_doors->open[0] = {};
    for (auto _ : bench::Timed(state, bench::Side::Ours))
        for (int f = 0; f < DOOR_FRAMES; ++f)
            DoorFrame();
}

void BM_AnimatedDoorPeer(benchmark::State& state)
{
    g_doors->open[1] = {};
    for (auto _ : bench::Timed(state, bench::Side::Peer))
        for (int f = 0; f < DOOR_FRAMES; ++f)
            PeerFrame();
}

BENCHMARK(BM_DoorsOpenAndClose)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnimatedDoorPeer)->Unit(benchmark::kMillisecond);

Vec3 DoorPlace(u32 i, float rowOffset)
{
    return DOOR_FIELD + Vec3(float(i % 8) * 7.0f, 0.0f, float(i / 8) * 7.0f + rowOffset);
}

} // namespace

bool BuildDoors()
{
    g_doors = new DoorWorld();
    // The door's model and definition come from the shipped data and the generated data
    // beside it.
    const std::string source = BRAKMOR_SOURCE_DIR;
    g_doors->folder = (std::filesystem::temp_directory_path() / ("bench_doors_" + std::to_string(::getpid()))).string();
    std::error_code ec;
    std::filesystem::create_directories(g_doors->folder, ec);
    const std::string list = g_doors->folder + "/DataSources.txt";
    if (FILE* f = std::fopen(list.c_str(), "w")) {
        std::fprintf(f, "%s/data/gamedata\n%s/data_gen\n", source.c_str(), source.c_str());
        std::fclose(f);
    }
    if (!FileServer::Get()->Initialize(list.c_str()) || !rend::InitWith(std::make_unique<gfx::NullGfxSystem>()) ||
        !rend::CreateDevice(gfx::WindowHandle{}, 64, 64, false)) {
        std::fprintf(stderr, "bench_level: the data folders or the null device did not start\n");
        return false;
    }
    rend::MaterialManager::Get()->LoadPatterns();
    if (!ModelManager::Get())
        ModelManager::Create();
    if (!EntityDefs::Get())
        EntityDefs::Create();
    // The game's "Garage_Door" as GameData/def/main.lua defines it (that file needs the
    // classes of the whole game, which this program does not register).
    if ((!ScriptServer::Get()->GetState() && !ScriptServer::Get()->Initialize()) ||
        !ScriptServer::Get()->RunString(
            "Def = Def or {} Def.Garage_Door = { class = 'SimpleDoor', model = 'models/props/garage_door' }", "bench doors")) {
        std::fprintf(stderr, "bench_level: the door's definition did not run\n");
        return false;
    }
    EntityDefs::Get()->LoadDefsTable();
    for (u32 i = 0; i < DOORS; ++i) {
        BaseEntity* e = EntityContainer::Get()->SpawnEntity("Garage_Door", nullptr);
        if (!e || !e->IsA(&SimpleDoor::s_classDesc)) {
            std::fprintf(stderr, "bench_level: no SimpleDoor from \"Garage_Door\"\n");
            return false;
        }
        auto* d = static_cast<SimpleDoor*>(e);
        d->SetPosition(DoorPlace(i, 0.0f));
        d->PostSpawn();
        if (!d->CreatePhysics()) {
            std::fprintf(stderr, "bench_level: the garage door made no bodies\n");
            return false;
        }
        g_doors->doors.push_back(d);
    }
    g_doors->leafBone = g_doors->doors[0]->FindBone("leaf");
    if (g_doors->leafBone < 0) {
        std::fprintf(stderr, "bench_level: the garage door has no \"leaf\" bone\n");
        return false;
    }
    // The peers stand 3 m behind the doors, each with a kinematic box the leaf's size.
    PhysicsBodyParams body;
    body.mass = 200.0f;
    for (u32 i = 0; i < DOORS; ++i) {
        auto* e = new AnimatedEntity;
        EntityContainer::Get()->AddEntity(e);
        e->SetModelByName("models/props/garage_door", "default");
        e->SetPosition(DoorPlace(i, 3.0f));
        PhysicsActor* leaf = PhysicsShared::CreateBoxActor(&body, Vec3(2.0f, 1.5f, 0.2f),
                                                           Matrix4::Translation(DoorPlace(i, 3.0f)), nullptr, false);
        if (!leaf)
            return false;
        leaf->SetKinematic(true);
        g_doors->peers.push_back(e);
        g_doors->peerLeaves.push_back(leaf);
    }
    return true;
}

void RecordDoorRun()
{
    // One cycle to warm up (the first open and close), then one measured.
    for (int f = 0; f < DOOR_CYCLE; ++f)
        DoorFrame();
    for (int f = 0; f < DOOR_CYCLE; ++f)
        PeerFrame();
    const u64 before = DoorAllocations();
    for (int f = 0; f < DOOR_CYCLE; ++f) {
        DoorFrame();
        if (f == DOOR_CYCLE / 2 - 1)
            for (SimpleDoor* d : g_doors->doors)
                g_doors->opened += d->m_state == DOOR_OPEN;
    }
    g_doors->allocations = double(DoorAllocations() - before) / double(DOOR_CYCLE);
}

void PrintDoors(bench::RatioReporter& reporter)
{
    // Both sides move the same leaves through the same cycle: at the last frame before a
    // close every door of ours is open and every leaf where the peer's is.
    const DoorWorld::Open* ours = g_doors ? &g_doors->open[0] : nullptr;
    const DoorWorld::Open* peer = g_doors ? &g_doors->open[1] : nullptr;
    float apart = 0.0f;
    const bool sampled = ours && ours->seen > 0 && peer->seen > 0 && ours->leaves.size() == DOORS &&
                         peer->leaves.size() == DOORS;
    for (u32 i = 0; sampled && i < DOORS; ++i)
        apart = std::max(apart, (ours->leaves[i] - peer->leaves[i]).Length());
    const u32 opened = ours ? ours->open : 0;
    char text[200];
    std::snprintf(text, sizeof text,
                  "%u of %u doors open before each close of the timed frames (%llu and %llu closes), the leaves %.1e m "
                  "from the peers'",
                  opened, DOORS, (unsigned long long)(ours ? ours->seen : 0), (unsigned long long)(peer ? peer->seen : 0),
                  double(apart));
    const bench::Check check{text, sampled && opened == DOORS && apart < 1e-3f && g_doors->opened == DOORS};
    reporter.PrintVerdict("doors / animated leaves", "BM_DoorsOpenAndClose", "BM_AnimatedDoorPeer", 1.2, check);
    bench::PrintValueVerdict("doors heap allocations", g_doors ? g_doors->allocations : -1.0, 0.0, "allocs/frame",
                             check);
}

void FreeDoors()
{
    if (!g_doors)
        return;
    for (PhysicsActor* a : g_doors->peerLeaves)
        PhysicsActor::Release(a);
    ModelManager::Destroy();
    rend::Shutdown();
    FileServer::Get()->Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(g_doors->folder, ec);
    delete g_doors;
    g_doors = nullptr;
}

} // namespace zel::ai::doorbench
