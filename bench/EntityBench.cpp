// Entity handles and the update pass, in one run:
//   - resolve: EntityId::GetEntity of 16,384 live handles in a shuffled order, and of as
//     many stale ones, against reading the same positions of a plain pointer array;
//   - update: EntityContainer::UpdateEntities over 16,384 entities whose think only
//     counts, against a loop that makes the same virtual Update call on each.
// After the runs it prints each pair's ratio with its aim and the heap allocations per
// update pass (aim: 0).
//
//     bench_entities [--benchmark_min_time=0.5]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "BenchSupport.h"
#include "game/entities/BaseEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/GameClasses.h"
#include "kernel/CVar.h"
#include "kernel/ClassRegistry.h"
#include "kernel/Kernel.h"

namespace {

using namespace zel;
using namespace zel::ai;

class Ticker : public BaseEntity {
public:
    void Think() { ++ticks; }
    static inline u64 ticks = 0;
};

struct Scene {
    std::vector<BaseEntity*> entities;  // in update order
    std::vector<EntityId> live;         // shuffled
    std::vector<EntityId> stale;
    std::vector<BaseEntity*> pointers;  // the peer: pointers at the same positions
    std::vector<u32> positions;         // slot of each shuffled handle
};

Scene* g_scene = nullptr;

void Build()
{
    ClassRegistry::Init();
    RegisterGameClasses();
    EntityContainer* c = CreateEntityContainer();
    Scene& s = *new Scene;
    g_scene = &s;
    // One generation of every slot is used up first, so that stale handles exist.
    for (u32 i = 0; i < ENTITY_MAX_OBJECTS; ++i) {
        BaseEntity* e = new Ticker;
        c->AddEntity(e);
        s.stale.push_back(e->m_id);
        e->Remove();
    }
    c->PurgeRemoved();
    s.pointers.assign(ENTITY_MAX_OBJECTS, nullptr);
    for (u32 i = 0; i < ENTITY_MAX_OBJECTS; ++i) {
        auto* e = new Ticker;
        e->SetThink(static_cast<BaseEntity::ThinkFn>(&Ticker::Think));
        c->AddEntity(e);
        s.entities.push_back(e);
        s.live.push_back(e->m_id);
        s.pointers[static_cast<u32>(e->m_id.GetSlot())] = e;
    }
    std::mt19937 rng(7);
    std::shuffle(s.live.begin(), s.live.end(), rng);
    std::shuffle(s.stale.begin(), s.stale.end(), rng);
    for (EntityId id : s.live)
        s.positions.push_back(static_cast<u32>(id.GetSlot()));
}

void BM_ResolveLive(benchmark::State& state)
{
    for (auto _ : state) {
        uintptr_t sum = 0;
        for (EntityId id : g_scene->live)
            sum += reinterpret_cast<uintptr_t>(id.GetEntity());
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * i64(g_scene->live.size()));
}

void BM_ResolveStale(benchmark::State& state)
{
    for (auto _ : state) {
        uintptr_t sum = 0;
        for (EntityId id : g_scene->stale)
            sum += reinterpret_cast<uintptr_t>(id.GetEntity());
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * i64(g_scene->stale.size()));
}

void BM_PointerArray(benchmark::State& state)
{
    const BaseEntity* const* pointers = g_scene->pointers.data();
    for (auto _ : state) {
        uintptr_t sum = 0;
        for (u32 p : g_scene->positions)
            sum += reinterpret_cast<uintptr_t>(pointers[p]);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * i64(g_scene->positions.size()));
}

u64 Allocations()
{
    MemoryManager* global = Kernel::Get()->GetGlobalHeap();
    return global ? global->GetStats().allocations : 0;
}

double g_allocationsPerPass = -1.0;

void BM_UpdatePass(benchmark::State& state)
{
    EntityContainer* c = EntityContainer::Get();
    c->UpdateEntities(0.016f);
    const u64 before = Allocations();
    u64 passes = 0;
    for (auto _ : state) {
        c->UpdateEntities(0.016f);
        ++passes;
    }
    g_allocationsPerPass = passes ? double(Allocations() - before) / double(passes) : 0.0;
    state.SetItemsProcessed(state.iterations() * i64(g_scene->entities.size()));
}

void BM_VirtualLoop(benchmark::State& state)
{
    for (auto _ : state) {
        for (BaseEntity* e : g_scene->entities)
            e->Update();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * i64(g_scene->entities.size()));
}

BENCHMARK(BM_ResolveLive);
BENCHMARK(BM_ResolveStale);
BENCHMARK(BM_PointerArray);
BENCHMARK(BM_UpdatePass);
BENCHMARK(BM_VirtualLoop);

void PrintRatio(bench::RatioReporter& r, const char* label, const char* ours, const char* peer, const char* aim)
{
    const double a = r.Time(ours), b = r.Time(peer);
    if (a > 0.0 && b > 0.0)
        std::printf("%-14s ours / peer: %.2f (aim: at most %s)\n", label, a / b, aim);
}

} // namespace

int main(int argc, char** argv)
{
    Kernel::Get();
    CVarRegistry::RegisterStatic();
    Build();
    bench::RatioReporter reporter;
    if (!bench::RunAll(argc, argv, reporter))
        return 1;
    std::printf("\n");
    PrintRatio(reporter, "resolve live", "BM_ResolveLive", "BM_PointerArray", "2");
    PrintRatio(reporter, "resolve stale", "BM_ResolveStale", "BM_PointerArray", "2");
    PrintRatio(reporter, "update pass", "BM_UpdatePass", "BM_VirtualLoop", "1.3");
    std::printf("heap allocations per update pass (aim: 0): %.3f\n", g_allocationsPerPass);
    DestroyEntityContainer();
    delete g_scene;
    benchmark::Shutdown();
    return 0;
}
