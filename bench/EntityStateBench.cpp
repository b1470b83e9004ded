// The entity state threads and the entity script binding against their plain peers, in
// one run:
//   - EntityStateThread::Run of 1,000 threads, each with one state going from stage to
//     stage, against a switch loop calling the same handlers on the same records and
//     applying their result codes the same way; aim at most 1.3,
//   - "GetPos" on an entity through the binding (E:GetPos()) against a bare lua_CFunction
//     doing the same work (GetPosBare(E)), 1,000 calls from a script loop each; aim at
//     most 1.3.
// Prints the ratios and the global heap's allocations per pass (aim: 0) after the runs.
//
//     bench_entity_states [--benchmark_min_time=1]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

#include <lua.hpp>

#include "BenchSupport.h"
#include "game/entities/BaseEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityStateThread.h"
#include "game/entities/GameClasses.h"
#include "game/entities/Members.h"
#include "kernel/ClassRegistry.h"
#include "kernel/Kernel.h"
#include "kernel/Memory.h"
#include "script/ScriptServer.h"

namespace {

using namespace zel;
using namespace zel::ai;

constexpr u32 THREADS = 1000;
constexpr int CALLS_PER_LOOP = 1000;

// Walks through four stages and starts again; the work is a counter.
class BenchStately : public BaseEntity {
public:
    static const MemberList s_members;
    const MemberList* GetMembers() const override { return &s_members; }
    i32 StateWalk(StateRecord* s)
    {
        steps += u32(s->stage) + 1;
        return STATE_RESULT_CONTINUE + (s->stage + 1) % 4;
    }
    EntityStateThread thread;
    u32 steps = 0;
    // The peer's own copy of the record and its kind of state.
    StateRecord record;
    int kind = 0;
};

const MemberInfo BENCH_STATE_MEMBERS[] = {
    ZEL_MEMBER_STATE(BenchStately, Walk, 1),
};
const MemberList BenchStately::s_members = {BENCH_STATE_MEMBERS, 1, "BenchStately", &BaseEntity::s_members};

struct World {
    std::vector<std::unique_ptr<BenchStately>> entities;
    BaseEntity* scripted = nullptr;
    lua_State* L = nullptr;
};
World* g_world = nullptr;
u64 g_runAllocations = 0;
u64 g_runPasses = 0;
u64 g_posAllocations = 0;
u64 g_posPasses = 0;

u64 Allocations()
{
    MemoryManager* global = Kernel::Get()->GetGlobalHeap();
    return global ? global->GetStats().allocations : 0;
}

int GetPosBare(lua_State* L)
{
    auto* e = *static_cast<BaseEntity**>(lua_touserdata(L, 1));
    const Vec3 p = e ? e->GetPosition() : Vec3();
    auto* v = static_cast<float*>(lua_newuserdata(L, 3 * sizeof(float)));
    lua_rawgeti(L, LUA_REGISTRYINDEX, ScriptServer::FromState(L)->GetVectorMetatableRef());
    lua_setmetatable(L, -2);
    v[0] = p.x;
    v[1] = p.y;
    v[2] = p.z;
    return 1;
}

World& Get()
{
    if (g_world)
        return *g_world;
    g_world = new World;
    Kernel::Get();
    ClassRegistry::Init();
    RegisterGameClasses();
    for (u32 i = 0; i < THREADS; ++i) {
        auto e = std::make_unique<BenchStately>();
        e->thread.SetOwner(e.get());
        e->thread.ChangeState("Walk", 0.0f, 0.0f);
        g_world->entities.push_back(std::move(e));
    }
    ScriptServer* server = ScriptServer::Get();
    server->Initialize();
    g_world->L = server->GetState();
    g_world->scripted = g_world->entities[0].get();
    g_world->scripted->SetPosition(Vec3(1, 2, 3));
    ScriptServer::PushObject(g_world->L, g_world->scripted);
    lua_setglobal(g_world->L, "E");
    lua_pushcfunction(g_world->L, &GetPosBare);
    lua_setglobal(g_world->L, "GetPosBare");
    server->RunString("function BindingLoop() local e = E for i = 1, 1000 do e:GetPos() end end\n"
                      "function BareLoop() local e, f = E, GetPosBare for i = 1, 1000 do f(e) end end\n",
                      "bench");
    return *g_world;
}

void BM_StateThreadRun(benchmark::State& state)
{
    World& w = Get();
    const u64 before = Allocations();
    for (auto _ : state) {
        for (auto& e : w.entities)
            benchmark::DoNotOptimize(e->thread.Run());
    }
    g_runAllocations += Allocations() - before;
    g_runPasses += state.iterations();
    state.SetItemsProcessed(i64(state.iterations()) * THREADS);
}

// The same handler (the state member's handler, as the thread calls it) on the same kind of
// record, its result applied as the thread does:
// 1 failed, 4 wait, 5 and more the next stage, anything else the end of the state.
void BM_SwitchLoop(benchmark::State& state)
{
    World& w = Get();
    for (auto _ : state) {
        for (auto& e : w.entities) {
            StateRecord& r = e->record;
            if (!(r.startTime > 0.0f))
                r.startTime = EntityContainer::s_time;
            if (r.delay > 0.0f && r.startTime + r.delay > EntityContainer::s_time)
                continue;
            i32 result = 0;
            switch (e->kind) {
            case 0: result = BENCH_STATE_MEMBERS[0].state(e.get(), &r); break;
            default: break;
            }
            if (result >= STATE_RESULT_CONTINUE)
                e->record.stage = result - STATE_RESULT_CONTINUE;
            else if (result != STATE_RESULT_WAIT && result != STATE_RESULT_FAILED)
                e->kind = -1;
            benchmark::DoNotOptimize(result);
        }
    }
    state.SetItemsProcessed(i64(state.iterations()) * THREADS);
}

void RunLoop(benchmark::State& state, const char* function, bool count)
{
    World& w = Get();
    const u64 before = Allocations();
    for (auto _ : state) {
        lua_getglobal(w.L, function);
        lua_call(w.L, 0, 0);
    }
    if (count) {
        g_posAllocations += Allocations() - before;
        g_posPasses += state.iterations();
    }
    lua_gc(w.L, LUA_GCCOLLECT, 0);
    state.SetItemsProcessed(i64(state.iterations()) * CALLS_PER_LOOP);
}

void BM_GetPosBinding(benchmark::State& state)
{
    RunLoop(state, "BindingLoop", true);
}

void BM_GetPosBare(benchmark::State& state)
{
    RunLoop(state, "BareLoop", false);
}

BENCHMARK(BM_StateThreadRun);
BENCHMARK(BM_SwitchLoop);
BENCHMARK(BM_GetPosBinding);
BENCHMARK(BM_GetPosBare);

void PrintRatio(const bench::RatioReporter& r, const char* label, const char* ours, const char* peer, double aim)
{
    const double a = r.Time(ours), b = r.Time(peer);
    if (a > 0.0 && b > 0.0)
        std::printf("%-22s ours / peer: %.2f (aim: at most %.1f)\n", label, a / b, aim);
}

} // namespace

int main(int argc, char** argv)
{
    bench::RatioReporter reporter;
    if (!bench::RunAll(argc, argv, reporter))
        return 1;
    std::printf("\n");
    PrintRatio(reporter, "state threads x1000", "BM_StateThreadRun", "BM_SwitchLoop", 1.3);
    PrintRatio(reporter, "GetPos x1000", "BM_GetPosBinding", "BM_GetPosBare", 1.3);
    if (g_runPasses)
        std::printf("heap allocations per Run pass (aim: 0): %.3f\n", double(g_runAllocations) / double(g_runPasses));
    if (g_posPasses)
        std::printf("heap allocations per 1000 GetPos calls (aim: 0): %.3f\n",
                    double(g_posAllocations) / double(g_posPasses));
    if (g_world) {
        lua_pushnil(g_world->L);
        lua_setglobal(g_world->L, "E");
        ScriptServer::Get()->Shutdown();
        g_world->entities.clear();
        delete g_world;
    }
    benchmark::Shutdown();
    return 0;
}
