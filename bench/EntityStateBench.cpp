// The entity state threads and the entity script binding against their plain peers, in
// one run:
//   - EntityStateThread::Run of 1,000 threads, each with one state going from stage to
//     stage, against a switch loop calling the same handlers on the same records,
//     applying their result codes the same way and keeping what the thread must (a
//     queued state, the running and replaced flags, the step cap); aim at most 1.3,
//   - "GetPos" on an entity through the binding (E:GetPos()) against a bare lua_CFunction
//     doing the same work (GetPosBare(E)), 1,000 calls from a script loop each, the loop
//     called as the game calls scripts (protected, under a budget scope); aim at most 1.3.
// Prints one verdict line per compared row and the global heap's allocations per pass
// (aim: 0) after the runs.
//
//     bench_entity_states [--benchmark_min_time=1]
#include <benchmark/benchmark.h>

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
        ++s_calls;
        return STATE_RESULT_CONTINUE + (s->stage + 1) % 4;
    }
    EntityStateThread thread;
    u32 steps = 0;
    static inline u64 s_calls = 0; // handler calls, both sides
    // The peer's own copy of the record, its kind of state, the kind queued behind it (-1:
    // none) and its running and replaced flags (PEER_RUNNING, PEER_REPLACED).
    StateRecord record;
    int kind = 0;
    int queuedKind = -1;
    u8 flags = 0;
};

constexpr u8 PEER_REPLACED = 0x1;
constexpr u8 PEER_RUNNING = 0x4;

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
// Handler calls per pass of each side: [thread, switch loop].
u64 g_callsPerPass[2] = {};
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
    server->RunString("function BindingLoop() local e, p = E for i = 1, 1000 do p = e:GetPos() end "
                      "Last = p.x + 10 * p.y + 100 * p.z end\n"
                      "function BareLoop() local e, f, p = E, GetPosBare for i = 1, 1000 do p = f(e) end "
                      "Last = p.x + 10 * p.y + 100 * p.z end\n",
                      "bench");
    return *g_world;
}

void BM_StateThreadRun(benchmark::State& state)
{
    World& w = Get();
    const u64 before = Allocations();
    const u64 calls = BenchStately::s_calls;
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Ours)) {
        for (auto& e : w.entities)
            benchmark::DoNotOptimize(e->thread.Run());
    }
    g_callsPerPass[0] = state.iterations() ? (BenchStately::s_calls - calls) / u64(state.iterations()) : 0;
    g_runAllocations += Allocations() - before;
    g_runPasses += state.iterations();
    state.SetItemsProcessed(i64(state.iterations()) * THREADS);
}

// The same handler (the state member's handler, as the thread calls it) on the same kind of
// record, its result applied as the thread does: 1 failed, 4 wait, 5 and more the next
// stage, anything else the end of the state. Like the thread it does what a handler may
// ask of it: a state queued behind an ended one starts when nothing runs, the running
// flag is up while the handler runs (a state it queues goes behind the running one), a
// handler that replaced the state has the new one run next, and the steps of one pass
// are capped.
void BM_SwitchLoop(benchmark::State& state)
{
    World& w = Get();
    const u64 calls = BenchStately::s_calls;
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Peer)) {
        for (auto& e : w.entities) {
            if (e->kind < 0) {
                if (e->queuedKind < 0)
                    continue;
                e->kind = e->queuedKind;
                e->queuedKind = -1;
                e->record = StateRecord();
            }
            e->flags |= PEER_RUNNING;
            i32 result = 0;
            for (u32 steps = 0; e->kind >= 0 && steps < STATE_THREAD_MAX_STEPS; ++steps) {
                e->flags &= static_cast<u8>(~PEER_REPLACED);
                StateRecord& r = e->record;
                if (!(r.startTime > 0.0f))
                    r.startTime = EntityContainer::s_time;
                if (r.delay > 0.0f && r.startTime + r.delay > EntityContainer::s_time) {
                    result = STATE_RESULT_WAIT;
                    break;
                }
                switch (e->kind) {
                case 0: result = BENCH_STATE_MEMBERS[0].state(e.get(), &r); break;
                default: break;
                }
                if (result == STATE_RESULT_FAILED || result == STATE_RESULT_WAIT)
                    break;
                if (e->flags & PEER_REPLACED)
                    continue;
                if (result >= STATE_RESULT_CONTINUE) {
                    r.stage = result - STATE_RESULT_CONTINUE;
                    break;
                }
                e->kind = -1;
            }
            e->flags &= static_cast<u8>(~PEER_RUNNING);
            benchmark::DoNotOptimize(result);
        }
    }
    g_callsPerPass[1] = state.iterations() ? (BenchStately::s_calls - calls) / u64(state.iterations()) : 0;
    state.SetItemsProcessed(i64(state.iterations()) * THREADS);
}

// The loop is called as the game calls a script: under a budget scope, protected.
// Returns what the loop's last call gave (x + 10 y + 100 z).
double CallLoop(lua_State* L, const char* function)
{
    ScriptBudgetScope scope(*ScriptServer::Get(), function, ScriptBudgetKind::EngineCall);
    lua_getglobal(L, function);
    if (lua_pcall(L, 0, 0, 0) != 0) {
        lua_pop(L, 1);
        return -1.0;
    }
    lua_getglobal(L, "Last");
    const double last = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return last;
}

double g_lastPos[2] = {-1.0, -1.0}; // binding, bare

void RunLoop(benchmark::State& state, const char* function, bool count)
{
    World& w = Get();
    const u64 before = Allocations();
    double last = -1.0;
    for (auto _ : zel::bench::Timed(state, count ? zel::bench::Side::Ours : zel::bench::Side::Peer))
        last = CallLoop(w.L, function);
    if (count) {
        g_posAllocations += Allocations() - before;
        g_posPasses += state.iterations();
    }
    g_lastPos[count ? 0 : 1] = last;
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

} // namespace

int main(int argc, char** argv)
{
    bench::RatioReporter reporter;
    if (!bench::RunAll(argc, argv, reporter))
        return 1;
    // The same stages walked: one handler call per record and pass on each side.
    const bench::Check threads =
        bench::Both(bench::SameCount("handler calls a pass", double(g_callsPerPass[0]), double(g_callsPerPass[1])),
                    bench::SameCount("records called once a pass", double(g_callsPerPass[0]), double(THREADS)));
    reporter.PrintVerdict("state threads x1000", "BM_StateThreadRun", "BM_SwitchLoop", 1.3, threads);
    const bench::Check pos{"both loops' last result the entity's (1, 2, 3), called under a budget scope as the game does",
                           g_lastPos[0] == 321.0 && g_lastPos[1] == 321.0};
    reporter.PrintVerdict("GetPos x1000", "BM_GetPosBinding", "BM_GetPosBare", 1.3, pos);
    bench::PrintVerdict({"state thread allocations", g_runPasses ? double(g_runAllocations) / double(g_runPasses) : 0.0,
                         0.0, "allocs/pass", "global heap's count over the timed passes; " + threads.text,
                         threads.held, g_runPasses > 0});
    bench::PrintVerdict({"GetPos allocations", g_posPasses ? double(g_posAllocations) / double(g_posPasses) : 0.0, 0.0,
                         "allocs/1000 calls", "global heap's count over the timed loops; " + pos.text, pos.held,
                         g_posPasses > 0});
    if (g_world) {
        lua_pushnil(g_world->L);
        lua_setglobal(g_world->L, "E");
        ScriptServer::Get()->Shutdown();
        g_world->entities.clear();
        delete g_world;
    }
    benchmark::Shutdown();
    return bench::ExitCode();
}
