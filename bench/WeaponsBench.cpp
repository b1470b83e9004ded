// The weapons against the physics queries they are made of, in the same run:
//   - eight machine guns of the definition "MachineGun_Roof" (600 shots a minute, tracers)
//     held firing at a wall of boxes for one cadence cycle of six frames (each gun shoots
//     once: the guns' and the tracers' updates, one trace, the push, the impact, the
//     tracer's launch), against a plain loop of the same eight TraceHelpers::TraceLine
//     calls. Aim: at most 1.3 x, and no heap allocation per frame after the warm-up.
//   - 200 rockets flying with ground following over a floor (one frame each: the ageing, the
//     downward ray and the segment trace), against a plain loop of the same 200
//     TraceHelpers::TraceLine and 200 downward PhysicsWorld::RaycastClosestShape calls.
//     Aim: at most 1.3 x, and no heap allocation per frame after the warm-up.
//   - BlastWave::Explode among 128 dynamic boxes of 128 entities, against the bare
//     PhysicsShared::OverlapSphere and PhysicsActor::AddForceAtPos calls. Aim: at most 1.5 x.
//   - the hand weapons' rows (HandWeaponsBench.cpp): NPC rifles, the slash tail's strip and
//     the blade's hit test against their bare queries and writes.
//   - the enemies' rows (EnemiesBench.cpp): the gunships against AnimatedEntity::Update of
//     their model alone.
//
//     bench_weapons [--benchmark_filter=REGEX] [--benchmark_min_time=0.5]
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "BenchSupport.h"
#include "EnemiesBench.h"
#include "HandWeaponsBench.h"
#include "engine/ModelManager.h"
#include "game/Ondrava/BaseMonster.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameClasses.h"
#include "game/entities/GameEvent.h"
#include "game/logic/LevelPhysics.h"
#include "game/vehicles/Vehicle.h"
#include "game/weapons/BlastWave.h"
#include "game/weapons/HitscanGuns.h"
#include "game/weapons/Shell.h"
#include "game/weapons/Tracer.h"
#include "kernel/CVar.h"
#include "kernel/ClassRegistry.h"
#include "kernel/FileServer.h"
#include "kernel/Kernel.h"
#include "kernel/Str.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsShared.h"
#include "physics/PhysicsWorld.h"
#include "physics/TraceHelpers.h"
#include "platform/gfx/NullGfx.h"
#include "platform/physics/SdkActor.h"
#include "platform/physics/SdkScene.h"
#include "rendersystem/Device.h"
#include "rendersystem/MaterialManager.h"
#include "script/ScriptServer.h"

using namespace zel;
using namespace zel::ai;

namespace {

constexpr u32 GUNS = 8;
constexpr u32 BOXES = 128;
constexpr int CYCLE = 6; // frames between two shots of a gun at 600 a minute
constexpr float DT = 1.0f / 60.0f;
constexpr u32 ROCKETS = 200;
constexpr int ROCKET_LAP = 60; // frames before the rockets are put back at their start

struct BenchMaterials : IGameMaterialLookup {
    bool GetPhysMaterialIndex(const char*, u16& index) override
    {
        index = 0;
        return true;
    }
};

struct World {
    std::string root;
    BenchMaterials materials;
    std::vector<MachineGun*> guns;
    std::vector<PhysicsActor*> actors;
    std::vector<BaseEntity*> boxOwners;
    BlastWave* blast = nullptr;
    std::vector<Rocket*> rockets;
    std::vector<Matrix4> rocketStarts;
    int rocketFrame = 0;
};
World* g_world = nullptr;

bool StartFiles()
{
    char root[] = "/tmp/brakmor_bench_weapons_XXXXXX";
    if (!::mkdtemp(root))
        return false;
    g_world->root = root;
    std::filesystem::create_directories(g_world->root + "/data");
    const std::string source = ZEL_SOURCE_DIR;
    std::ofstream(g_world->root + "/DataSources.txt")
        << "data\n" << source << "/data/gamedata\n" << source << "/data_gen\n";
    char previous[4096];
    if (!::getcwd(previous, sizeof(previous)) || ::chdir(root) != 0)
        return false;
    const bool ok = FileServer::Get()->Initialize("DataSources.txt");
    return ::chdir(previous) == 0 && ok && FileServer::Get()->FileExists("models/weapons/machinegun.mdl");
}

PhysicsActor* AddBox(const Vec3& at, float half, bool dynamic, BaseEntity* owner)
{
    sdk::ShapeDesc box;
    box.type = sdk::SHAPE_BOX;
    box.dimensions = sdk::Vec3(half, half, half);
    sdk::BodyDesc body;
    sdk::ActorDesc a;
    PhysicsWorld::MatrixToNx(Matrix4::Translation(at), a.globalPose);
    a.body = dynamic ? &body : nullptr;
    sdk::Actor* actor = PhysicsWorld::CreateActor(a, box);
    if (!actor)
        return nullptr;
    PhysicsActor* w = PhysicsActor::Create();
    PhysicsActor::Bind(w, actor);
    w->owner = owner;
    g_world->actors.push_back(w);
    return w;
}

void GunFrame()
{
    EntityContainer::s_frameTime = DT;
    EntityContainer::s_time += DT;
    EntityContainer::Get()->UpdateEntities(DT);
}

bool Build()
{
    World& w = *g_world;
    if (!StartFiles())
        return false;
    // The game's own null device: it counts calls and keeps no call text nor constants.
    if (!rend::InitWith(gfx::CreateSystem(gfx::Backend::Null)) ||
        !rend::CreateDevice(gfx::WindowHandle{}, 320, 240, false))
        return false;
    rend::MaterialManager::Get()->LoadPatterns();
    ModelManager::Create();
    EntityDefs::Create();
    if (!EntityDefs::Get()->Load("GameData/def/main.lua") ||
        !ScriptServer::Get()->RunString("Def.BenchBlast = { class = 'BlastWave', intensity = 500, blast_radius = 40, "
                                        "apply_shake = false } "
                                        "Def.BenchRocket = { class = 'Rocket', fly_time = 1000000, max_speed = 60, "
                                        "acceleration = 0, fly_over_ground = true, altitude_over_ground = 1.5 }",
                                        "bench"))
        return false;
    EntityDefs::Get()->LoadDefsTable();
    if (!PhysicsWorld::Init())
        return false;
    sdk::SceneDesc desc;
    if (!PhysicsWorld::CreateScene(desc))
        return false;
    PhysicsShared::SetGameMaterialLookup(&w.materials);
    ApplyLevelPhysicsTables();
    CreateEntityContainer();
    GameEventManager::Create();
    Tracer::CreatePool();

    // Eight guns in a row looking along -z at a wall of static boxes 40 m away.
    for (u32 i = 0; i < GUNS; ++i) {
        BaseEntity* e = EntityContainer::Get()->SpawnEntity("MachineGun_Roof", nullptr);
        if (!e || !IsGameClass(e, GameClass::MachineGun))
            return false;
        auto* g = static_cast<MachineGun*>(e);
        g->SetPosition(Vec3(float(i) * 3.0f - 12.0f, 2.0f, 0.0f));
        g->m_shotDispersion = 0.0f;
        w.guns.push_back(g);
        if (!AddBox(Vec3(float(i) * 3.0f - 12.0f, 2.0f, -40.0f), 1.0f, false, nullptr))
            return false;
    }
    // 128 crates of their own entities round the blast's centre at (0, 0, 200).
    for (u32 i = 0; i < BOXES; ++i) {
        auto* owner = new BaseEntity();
        EntityContainer::Get()->AddEntity(owner);
        w.boxOwners.push_back(owner);
        const float a = float(i) * 0.7f;
        const float r = 3.0f + float(i % 16) * 2.0f;
        if (!AddBox(Vec3(std::cos(a) * r, 1.0f + float(i / 64), 200.0f + std::sin(a) * r), 0.4f, true, owner))
            return false;
    }
    // 200 rockets over a floor of their own at x = 300, flying along -z 1.5 m above it.
    if (!AddBox(Vec3(300.0f, -100.0f, 0.0f), 100.0f, false, nullptr))
        return false;
    for (u32 i = 0; i < ROCKETS; ++i) {
        Rocket* r = SpawnRocket("BenchRocket");
        if (!r)
            return false;
        r->SetPosition(Vec3(220.0f + float(i % 40) * 4.0f, 1.5f, 60.0f - float(i / 40) * 3.0f));
        // The rockets' frames are RocketFrame's: out of the container's update table (the
        // guns' frames), or the guns would be timed with 200 rocket updates.
        r->SetUpdating(false);
        w.rockets.push_back(r);
        w.rocketStarts.push_back(r->GetWorldMatrix());
    }
    const EntityDef* def = EntityDefs::Get()->FindDef("BenchBlast");
    if (!def)
        return false;
    // One blast wave kept out of the container, exploded again and again.
    w.blast = new BlastWave();
    w.blast->SetDef(def);
    w.blast->BlastWave::Spawn(def->table);
    w.blast->SetPosition(Vec3(0.0f, 1.0f, 200.0f));
    // Warm up: the tracer list fills, every gun has fired.
    for (MachineGun* g : w.guns)
        g->SetTrigger(true);
    for (int f = 0; f < 120; ++f) {
        GunFrame();
        for (MachineGun* g : w.guns)
            g->m_shellsInCharge = g->m_chargeSize; // never stop to recharge
    }
    // The guns fire in their own benchmark only; the other frames find them idle.
    for (MachineGun* g : w.guns)
        g->SetTrigger(false);
    return true;
}

// One frame of every rocket; every lap puts them back where they started.
void RocketFrame()
{
    World& w = *g_world;
    EntityContainer::s_frameTime = DT;
    EntityContainer::s_time += DT;
    if (++w.rocketFrame >= ROCKET_LAP) {
        w.rocketFrame = 0;
        for (u32 i = 0; i < ROCKETS; ++i)
            w.rockets[i]->SetWorldMatrix(w.rocketStarts[i]);
    }
    for (Rocket* r : w.rockets) {
        r->m_flightTimer = 1.0f;
        r->Update();
    }
}

u64 Allocations()
{
    u64 n = 0;
    if (MemoryManager* global = Kernel::Get()->GetGlobalHeap())
        n += global->GetStats().allocations;
    return n;
}

double g_allocationsPerFrame = -1.0;
double g_rocketAllocationsPerFrame = -1.0;

void BM_Rockets(benchmark::State& state)
{
    for (int f = 0; f < ROCKET_LAP; ++f) // warm-up
        RocketFrame();
    const u64 before = Allocations();
    u64 frames = 0;
    for (auto _ : state) {
        RocketFrame();
        ++frames;
    }
    g_rocketAllocationsPerFrame = frames ? double(Allocations() - before) / double(frames) : 0.0;
    state.SetItemsProcessed(state.iterations() * ROCKETS);
}

void BM_RocketQueries(benchmark::State& state)
{
    TraceFilterShooter filter(nullptr);
    const sdk::Vec3 down = PhysicsWorld::ToSdk(Vec3(0.0f, -1.0f, 0.0f));
    for (auto _ : state) {
        for (Rocket* r : g_world->rockets) {
            const Vec3 from = r->GetPosition();
            const Vec3 to = from + Vec3(0.0f, 0.0f, -1.0f);
            sdk::RaycastHit hit;
            const sdk::Ray ray{PhysicsWorld::ToSdk(to), down};
            benchmark::DoNotOptimize(PhysicsWorld::RaycastClosestShape(ray, sdk::STATIC_SHAPES, hit, 2, 15.0f, 0));
            TraceResult t;
            TraceHelpers::TraceLine(from, to, t, 3u, SHELL_TRACE_GROUPS, &filter);
            benchmark::DoNotOptimize(t.distance);
        }
    }
    state.SetItemsProcessed(state.iterations() * ROCKETS);
}

void BM_MachineGuns(benchmark::State& state)
{
    for (MachineGun* g : g_world->guns)
        g->SetTrigger(true);
    for (int f = 0; f < CYCLE; ++f) // the trigger's first frame is not a steady one
        GunFrame();
    const u64 before = Allocations();
    u64 frames = 0;
    for (auto _ : state) {
        for (int f = 0; f < CYCLE; ++f)
            GunFrame();
        frames += CYCLE;
        for (MachineGun* g : g_world->guns)
            g->m_shellsInCharge = g->m_chargeSize;
    }
    g_allocationsPerFrame = frames ? double(Allocations() - before) / double(frames) : 0.0;
    for (MachineGun* g : g_world->guns)
        g->SetTrigger(false);
    state.SetItemsProcessed(state.iterations() * GUNS);
}

void BM_TraceLines(benchmark::State& state)
{
    TraceFilterShooter filter(nullptr);
    for (auto _ : state) {
        for (MachineGun* g : g_world->guns) {
            const Vec3 from = g->GetMuzzlePosition();
            TraceResult r;
            TraceHelpers::TraceLine(from, from + Vec3(0.0f, 0.0f, -300.0f), r, 3u, GUN_TRACE_GROUPS, &filter);
            benchmark::DoNotOptimize(r.distance);
        }
    }
    state.SetItemsProcessed(state.iterations() * GUNS);
}

void BM_BlastExplode(benchmark::State& state)
{
    BlastWave* b = g_world->blast;
    for (auto _ : state) {
        b->ClearFlags(ENTITY_REMOVED | ENTITY_DEAD);
        BlastWave::Explode(b);
    }
    state.SetItemsProcessed(state.iterations() * BOXES);
}

void BM_OverlapAndImpulses(benchmark::State& state)
{
    const Vec3 c(0.0f, 1.0f, 200.0f);
    OverlapResult found;
    for (auto _ : state) {
        found.Clear();
        PhysicsShared::OverlapSphere(c, 40.0f, sdk::DYNAMIC_SHAPES, BLAST_OVERLAP_GROUPS, true, found);
        for (i32 i = 0; i < found.count; ++i) {
            auto* a = static_cast<PhysicsActor*>(found.actors[i]->userData);
            const Vec3 d = a->pose.GetTranslation() - c;
            a->AddForceAtPos(d.GetNormalized() * 100.0f, c, sdk::IMPULSE);
        }
        benchmark::DoNotOptimize(found.count);
    }
    state.SetItemsProcessed(state.iterations() * BOXES);
}

BENCHMARK(BM_MachineGuns);
BENCHMARK(BM_Rockets);
BENCHMARK(BM_RocketQueries);
BENCHMARK(BM_TraceLines);
BENCHMARK(BM_BlastExplode);
BENCHMARK(BM_OverlapAndImpulses);

} // namespace

int main(int argc, char** argv)
{
    Kernel::Get();
    CVarRegistry::RegisterStatic();
    ClassRegistry::Init();
    if (!ScriptServer::Get()->Initialize() || !RegisterVehicleClasses() || !RegisterCharacterClasses() ||
        !RegisterGameClasses()) {
        std::fprintf(stderr, "the script server or the classes did not start\n");
        return 1;
    }
    g_world = new World();
    if (!Build()) {
        std::fprintf(stderr, "the guns could not be made (is data_gen/ generated?)\n");
        return 1;
    }
    if (!bench::BuildHandWeapons()) {
        std::fprintf(stderr, "the hand weapons could not be made\n");
        return 1;
    }
    if (!bench::BuildEnemies()) {
        std::fprintf(stderr, "the enemies could not be made\n");
        return 1;
    }
    bench::RatioReporter reporter;
    if (!bench::RunAll(argc, argv, reporter))
        return 1;
    reporter.PrintVerdict("machine guns / their traces", "BM_MachineGuns", "BM_TraceLines", 1.3,
                          Format("%u guns, one shot each a cycle of %d frames, %u tracers listed; the peer is the "
                                 "%u traces alone",
                                 GUNS, CYCLE, Tracer::GetListCount(), GUNS));
    bench::PrintVerdict({"machine gun allocations", g_allocationsPerFrame, 0.0, "allocs/frame",
                         "global heap's count over the timed frames", true, g_allocationsPerFrame >= 0.0});
    reporter.PrintVerdict("rockets / their trace and ray", "BM_Rockets", "BM_RocketQueries", 1.3,
                          Format("%u rockets, one frame each: the same downward ray and segment trace", ROCKETS));
    bench::PrintVerdict({"rocket allocations", g_rocketAllocationsPerFrame, 0.0, "allocs/frame",
                         "global heap's count over the timed frames", true, g_rocketAllocationsPerFrame >= 0.0});
    reporter.PrintVerdict("BlastWave::Explode / bare overlap and impulses", "BM_BlastExplode",
                          "BM_OverlapAndImpulses", 1.5, Format("the same %u boxes in the sphere", BOXES));
    bench::ReportHandWeapons(reporter);
    bench::ReportEnemies(reporter);
    bench::DestroyHandWeapons();
    bench::DestroyEnemies();
    delete g_world->blast;
    DestroyEntityContainer();
    GameEventManager::Destroy();
    for (PhysicsActor* a : g_world->actors)
        PhysicsActor::Release(a);
    PhysicsShared::SetGameMaterialLookup(nullptr);
    PhysicsWorld::ReleaseScene();
    PhysicsWorld::Shutdown();
    EntityDefs::Destroy(EntityDefs::Get());
    ModelManager::Destroy();
    rend::Shutdown();
    ScriptServer::Get()->Shutdown();
    FileServer::Get()->Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(g_world->root, ec);
    delete g_world;
    benchmark::Shutdown();
    return bench::ExitCode();
}
