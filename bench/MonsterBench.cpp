// The monsters' frame against the line traces it makes: 256 awake monsters in two hostile
// groups of 128 on a floor among 32 boxes, spawned headless without models, thinking for
// 600 frames at 60 fps with the AI manager's schedule every 3 s. The peer is a plain loop
// that makes, each frame, as many TraceLine calls between monsters' eyes as the senses
// made in that frame of the recorded run (the counter of the physics traces). Aims: ours
// at most 1.5 x the peer, at most ceil(256 / 6) full thinks in a frame, no heap allocation
// per frame. Second pair: AIVisibilityCache::Find against std::lower_bound on a sorted
// array of the same pairs, aim at most 1.2 x.
//
// The hunters' row (HunterBench.cpp) shares the scene: 64 hunters in combat among boxes
// against the same counted traces and overlaps, aim at most 2 x, no allocation per frame.
//
//     bench_monsters [--benchmark_filter=REGEX] [--benchmark_min_time=0.5]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "BenchSupport.h"
#include "HunterBench.h"
#include "game/Ondrava/AIManager.h"
#include "game/Ondrava/AISoundPool.h"
#include "game/Ondrava/BaseMonster.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/EntityView.h"
#include "game/entities/GameClasses.h"
#include "game/entities/GameEvent.h"
#include "game/entities/RelationshipTable.h"
#include "game/logic/LevelPhysics.h"
#include "kernel/ClassRegistry.h"
#include "kernel/CVar.h"
#include "kernel/Kernel.h"
#include "kernel/Memory.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsShared.h"
#include "physics/PhysicsWorld.h"
#include "physics/TraceHelpers.h"
#include "platform/physics/SdkScene.h"
#include "script/ScriptServer.h"

using namespace zel;
using namespace zel::ai;

namespace {

constexpr u32 MONSTERS = 256;
constexpr u32 BOXES = 32;
constexpr int FRAMES = 600;
constexpr float MB_DT = 1.0f / 60.0f;

struct MonsterWorld {
    std::vector<BaseMonster*> monsters;
    std::vector<PhysicsActor*> statics;
    std::vector<u32> tracesPerFrame;
    u32 mostFullThinks = 0;
};
MonsterWorld* g_monsters = nullptr;

u64 MonsterAllocations()
{
    u64 n = 0;
    if (MemoryManager* global = Kernel::Get()->GetGlobalHeap())
        n += global->GetStats().allocations;
    return n;
}

// One frame: every monster's update, the schedule when due, the sound pool, physics.
// Returns the number of full thinks.
u32 MonsterFrame()
{
    EntityContainer::s_frameTime = MB_DT;
    EntityContainer::s_time += MB_DT;
    u32 full = 0;
    for (BaseMonster* m : g_monsters->monsters) {
        const float before = m->m_nextThinkTime;
        m->Update();
        full += m->m_nextThinkTime != before;
    }
    AIManager* manager = AIManager::Get();
    if (EntityContainer::s_time > manager->GetLastUpdateTime() + AI_MANAGER_PERIOD)
        manager->Update();
    AISoundPool::Get()->Update(EntityContainer::s_time);
    PhysicsWorld::Update(MB_DT);
    return full;
}

bool BuildMonsterWorld()
{
    if (!PhysicsWorld::Init())
        return false;
    sdk::SceneDesc desc;
    if (!PhysicsWorld::CreateScene(desc))
        return false;
    ApplyLevelPhysicsTables();
    g_monsters->statics.push_back(
        PhysicsShared::CreateBoxActor(nullptr, Vec3(200, 0.5f, 200), Matrix4::Translation(Vec3(0, -0.5f, 0)), nullptr, true));
    for (u32 i = 0; i < BOXES; ++i)
        g_monsters->statics.push_back(PhysicsShared::CreateBoxActor(
            nullptr, Vec3(1, 1, 1), Matrix4::Translation(Vec3(float(i % 8) * 12.0f - 42.0f, 1.0f, float(i / 8) * 12.0f - 18.0f)),
            nullptr, true));
    EntityDefs::Create();
    if (!ScriptServer::Get()->RunString(
            "Def = { A = { class = 'BaseMonster', relationship_group = 4, health = 100 },"
            "        B = { class = 'BaseMonster', relationship_group = 5, health = 100 } }",
            "bench"))
        return false;
    EntityDefs::Get()->LoadDefsTable();
    RelationshipTable* table = RelationshipTable::Create();
    table->Reset();
    table->Set(4, 5, 2);
    table->Set(5, 4, 2);
    AIManager::Create();
    AIVisibilityCache::Create();
    AISoundPool::Create();
    CreateEntityContainer();
    GameEventManager::Create();
    // Two facing groups of 128, 16 x 8 each, 3 m apart; the camera in the middle keeps
    // them awake (ai_monsterDistToUpdate is raised to cover the field).
    if (CVar* dist = CVar::Find("ai_monsterDistToUpdate"))
        dist->SetFloat(1000.0f);
    SetEntityView(1, Vec3(0, 1, 0));
    for (u32 i = 0; i < MONSTERS; ++i) {
        const bool a = i < MONSTERS / 2;
        const u32 k = i % (MONSTERS / 2);
        BaseEntity* e = EntityContainer::Get()->SpawnEntity(a ? "A" : "B", nullptr);
        if (!e || !IsGameClass(e, GameClass::BaseMonster))
            return false;
        auto* m = static_cast<BaseMonster*>(e);
        m->SetPositionDirection(Vec3(float(k % 16) * 3.0f - 22.5f, 0.2f, (a ? -20.0f : 6.0f) + float(k / 16) * 2.0f),
                                Vec3(0, 0, a ? 1.0f : -1.0f));
        m->CreatePhysics();
        g_monsters->monsters.push_back(m);
    }
    return true;
}

void BM_MonsterFrames(benchmark::State& state)
{
    for (auto _ : state) {
        for (int f = 0; f < FRAMES; ++f)
            MonsterFrame();
    }
}

void BM_TracePeer(benchmark::State& state)
{
    const std::vector<BaseMonster*>& ms = g_monsters->monsters;
    u32 at = 0;
    for (auto _ : state) {
        for (int f = 0; f < FRAMES; ++f) {
            const u32 n = g_monsters->tracesPerFrame[size_t(f) % g_monsters->tracesPerFrame.size()];
            for (u32 k = 0; k < n; ++k, ++at) {
                BaseMonster* a = ms[at % ms.size()];
                BaseMonster* b = ms[(at * 7 + 131) % ms.size()];
                TraceResult r;
                TraceHelpers::TraceLineIgnoreEntity(a->GetEyePos(), b->GetEyePos(), r, 3, 3, a);
                benchmark::DoNotOptimize(r.hitCount);
            }
        }
    }
}

std::vector<std::pair<i32, i32>> g_pairs;
std::vector<u64> g_sortedKeys;

void BM_CacheFind(benchmark::State& state)
{
    AIVisibilityCache* cache = AIVisibilityCache::Get();
    size_t i = 0;
    for (auto _ : state) {
        const auto& p = g_pairs[i++ % g_pairs.size()];
        benchmark::DoNotOptimize(cache->Find(EntityId(p.first), EntityId(p.second)));
    }
}

void BM_LowerBound(benchmark::State& state)
{
    size_t i = 0;
    for (auto _ : state) {
        const auto& p = g_pairs[i++ % g_pairs.size()];
        const u64 key = (u64(u32(std::min(p.first, p.second))) << 32) | u32(std::max(p.first, p.second));
        auto it = std::lower_bound(g_sortedKeys.begin(), g_sortedKeys.end(), key);
        benchmark::DoNotOptimize(it != g_sortedKeys.end() && *it == key ? it - g_sortedKeys.begin() : -1);
    }
}

BENCHMARK(BM_MonsterFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TracePeer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheFind);
BENCHMARK(BM_LowerBound);

} // namespace

int main(int argc, char** argv)
{
    Kernel::Get();
    CVarRegistry::RegisterStatic();
    ClassRegistry::Init();
    if (!ScriptServer::Get()->Initialize() || !RegisterCharacterClasses() || !RegisterGameClasses()) {
        std::printf("the script server or the classes did not start\n");
        return 1;
    }
    g_monsters = new MonsterWorld();
    if (!BuildMonsterWorld()) {
        std::printf("the monsters could not be made\n");
        return 1;
    }
    if (!BuildHunterWorld(g_monsters->monsters)) {
        std::printf("the hunters could not be made\n");
        return 1;
    }
    // The recorded run: traces and full thinks per frame, allocations after the warm-up.
    for (int f = 0; f < 60; ++f)
        MonsterFrame();
    const u64 before = MonsterAllocations();
    u32 engaged = 0;
    for (int f = 0; f < FRAMES; ++f) {
        TraceHelpers::Counters() = TraceCounters();
        const u32 full = MonsterFrame();
        g_monsters->mostFullThinks = std::max(g_monsters->mostFullThinks, full);
        g_monsters->tracesPerFrame.push_back(TraceHelpers::Counters().lineTraces);
    }
    const double allocations = double(MonsterAllocations() - before) / double(FRAMES);
    for (BaseMonster* m : g_monsters->monsters)
        engaged += m->HasEnemy();
    u64 traces = 0;
    for (u32 t : g_monsters->tracesPerFrame)
        traces += t;
    std::printf("%u monsters, %u with an enemy; %.1f line traces a frame\n", MONSTERS, engaged,
                double(traces) / double(FRAMES));
    RecordHunterRun();
    // The cache's pairs as they stand, and the same keys sorted.
    AIVisibilityCache* cache = AIVisibilityCache::Get();
    for (u32 i = 0; i < cache->GetCount(); ++i) {
        g_pairs.emplace_back(cache->At(i).higher, cache->At(i).lower);
        g_sortedKeys.push_back((u64(u32(cache->At(i).lower)) << 32) | u32(cache->At(i).higher));
    }
    if (g_pairs.empty())
        g_pairs.emplace_back(1, 2);
    bench::RatioReporter reporter;
    if (!bench::RunAll(argc, argv, reporter))
        return 1;
    std::printf("\n");
    const double ours = reporter.Time("BM_MonsterFrames");
    const double peer = reporter.Time("BM_TracePeer");
    if (ours > 0.0 && peer > 0.0)
        std::printf("monster frames / their line traces: %.3f (aim: at most 1.5)\n", ours / peer);
    const double find = reporter.Time("BM_CacheFind");
    const double lower = reporter.Time("BM_LowerBound");
    if (find > 0.0 && lower > 0.0)
        std::printf("AIVisibilityCache::Find / std::lower_bound: %.3f (aim: at most 1.2)\n", find / lower);
    std::printf("most full thinks in a frame (aim: at most %u): %u\n", (MONSTERS + 5) / 6, g_monsters->mostFullThinks);
    std::printf("heap allocations per frame (aim: 0): %.3f\n", allocations);
    PrintHunterRatios(reporter);
    DestroyEntityContainer();
    DestroyHunterWorld();
    GameEventManager::Destroy();
    AISoundPool::Destroy();
    AIVisibilityCache::Destroy();
    AIManager::Destroy();
    RelationshipTable::Destroy();
    for (PhysicsActor* a : g_monsters->statics)
        PhysicsActor::Release(a);
    PhysicsWorld::ReleaseScene();
    PhysicsWorld::Shutdown();
    EntityDefs::Destroy(EntityDefs::Get());
    ScriptServer::Get()->Shutdown();
    delete g_monsters;
    benchmark::Shutdown();
    return 0;
}
