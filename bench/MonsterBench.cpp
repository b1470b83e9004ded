// The monsters' frame against the line traces it makes: 256 awake monsters in two hostile
// groups of 128 on a floor among 32 boxes, spawned headless without models, thinking for
// 600 frames at 60 fps with the AI manager's schedule every 3 s. The peer is a plain loop
// that makes, each frame, as many TraceLine calls between monsters' eyes as the senses
// made in that frame of the recorded run (the counter of the physics traces), and the
// frame's physics step. Aims: ours
// at most 1.5 x the peer, at most ceil(256 / 6) full thinks in a frame, no heap allocation
// per frame. Second pair: AIVisibilityCache::Find against std::lower_bound on a sorted
// array of the same pairs, aim at most 1.2 x.
// Third pair: 32 marauders, each walking a small circle with a blade (and its trail) in
// hand and swinging it for half of every second, 100 m from the others and facing 32
// rivals, against a loop that makes their recorded line traces and one blade box overlap
// per swinging blade a frame. Aim: at most 2 x, no heap allocation per frame.
// Soldiers: 64 armed soldiers in two lines of 32, 14 m apart among 8 boxes on a field of
// their own, firing rifles at each other for 600 frames (health too high to die). Their
// peer replays, frame by frame, the line traces and sweeps the recorded run counted, and
// steps the physics as their frame does.
// Aims: at most 2 x the peer, no heap allocation per frame.
//
// The hunters' row (HunterBench.cpp) shares the scene: 64 hunters in combat among boxes
// against the same counted traces and overlaps and the same recorded controller moves,
// aim at most 2 x, no allocation per frame.
// Each row, its peer and its recorded run have only the row's monsters in the AI manager
// and only their bodies (with every field's static boxes) in the scene (RegisterOnly).
//
//     bench_monsters [--benchmark_filter=REGEX] [--benchmark_min_time=0.5]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "HunterBench.h"
#include "game/Ondrava/AIManager.h"
#include "game/Ondrava/AISoundPool.h"
#include "game/Ondrava/BaseMonster.h"
#include "game/Ondrava/Marauder.h"
#include "game/Ondrava/Weapons/MeleeWeaponBase.h"
#include "game/Ondrava/Soldier.h"
#include "game/Ondrava/Weapons/WeaponBase.h"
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
#include "kernel/Str.h"
#include "kernel/Memory.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsShared.h"
#include "physics/PhysicsWorld.h"
#include "physics/TraceHelpers.h"
#include "platform/physics/SdkScene.h"
#include "game/entities/DebugPrimitives.h"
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

// What each row's timed frames did: the traces a frame on each side; the cache's look-ups
// that found their pair, a thousand look-ups.
TimedTraces g_monsterTraces, g_marauderTraces, g_soldierTraces;
double g_cacheFound[2] = {0.0, 0.0};

void BM_MonsterFrames(benchmark::State& state)
{
    RegisterOnly(g_monsters->monsters);
    const u64 before = TracesMade();
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Ours)) {
        for (int f = 0; f < FRAMES; ++f)
            MonsterFrame();
    }
    g_monsterTraces.Keep(0, before, u64(state.iterations()) * FRAMES);
}

void BM_TracePeer(benchmark::State& state)
{
    RegisterOnly(g_monsters->monsters);
    const std::vector<BaseMonster*>& ms = g_monsters->monsters;
    u32 at = 0;
    const u64 before = TracesMade();
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Peer)) {
        for (int f = 0; f < FRAMES; ++f) {
            const u32 n = g_monsters->tracesPerFrame[size_t(f) % g_monsters->tracesPerFrame.size()];
            for (u32 k = 0; k < n; ++k, ++at) {
                BaseMonster* a = ms[at % ms.size()];
                BaseMonster* b = ms[(at * 7 + 131) % ms.size()];
                TraceResult r;
                TraceHelpers::TraceLineIgnoreEntity(a->GetEyePos(), b->GetEyePos(), r, 3, 3, a);
                benchmark::DoNotOptimize(r.hitCount);
            }
            PhysicsWorld::Update(MB_DT); // the frame's physics step, as the monsters' frame has
        }
    }
    g_monsterTraces.Keep(1, before, u64(state.iterations()) * FRAMES);
}

std::vector<std::pair<i32, i32>> g_pairs;
std::vector<u64> g_sortedKeys;

void BM_CacheFind(benchmark::State& state)
{
    AIVisibilityCache* cache = AIVisibilityCache::Get();
    size_t i = 0;
    u64 found = 0;
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Ours)) {
        const auto& p = g_pairs[i++ % g_pairs.size()];
        const i32 at = cache->Find(EntityId(p.first), EntityId(p.second));
        benchmark::DoNotOptimize(at);
        found += at >= 0;
    }
    g_cacheFound[0] = 1e3 * double(found) / double(state.iterations());
}

void BM_LowerBound(benchmark::State& state)
{
    size_t i = 0;
    u64 found = 0;
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Peer)) {
        const auto& p = g_pairs[i++ % g_pairs.size()];
        const u64 key = (u64(u32(std::min(p.first, p.second))) << 32) | u32(std::max(p.first, p.second));
        auto it = std::lower_bound(g_sortedKeys.begin(), g_sortedKeys.end(), key);
        const std::ptrdiff_t at = it != g_sortedKeys.end() && *it == key ? it - g_sortedKeys.begin() : -1;
        benchmark::DoNotOptimize(at);
        found += at >= 0;
    }
    g_cacheFound[1] = 1e3 * double(found) / double(state.iterations());
}

// ---- marauders swinging blades ----

constexpr u32 MARAUDERS = 32;
constexpr float MARAUDER_FIELD_Z = 100.0f;

struct MarauderField {
    std::vector<Marauder*> marauders;
    std::vector<BaseMonster*> rivals;
    std::vector<BaseMonster*> row; // the marauders and their rivals
    std::vector<u32> tracesPerFrame;
    std::vector<u32> swingsPerFrame;
    int frame = 0;
};
MarauderField* g_marauders = nullptr;

// One frame of the field: each marauder steps along its circle and updates (its blade
// with it), then its rival; a swing opens every second for half a second. The physics
// step belongs to the whole world and is left to the other row. Returns the swinging
// blades.
u32 MarauderFrame()
{
    EntityContainer::s_frameTime = MB_DT;
    EntityContainer::s_time += MB_DT;
    ++EntityContainer::s_updateStamp;
    const int f = g_marauders->frame++;
    FrameCommand command;
    command.type = f % 60 == 0 ? FRAME_AI_ATTACK1_START : (f % 60 == 30 ? FRAME_AI_ATTACK1_STOP : -1);
    FrameCommand tail;
    tail.type = f % 60 == 0 ? FRAME_TAIL_START : (f % 60 == 30 ? FRAME_TAIL_STOP : -1);
    u32 swinging = 0;
    for (u32 i = 0; i < g_marauders->marauders.size(); ++i) {
        Marauder* m = g_marauders->marauders[i];
        const float a = float(f) * 0.05f + float(i);
        const Vec3 centre(float(i % 8) * 4.0f - 14.0f, 0.2f, MARAUDER_FIELD_Z + float(i / 8) * 4.0f);
        m->SetPositionDirection(centre + Vec3(std::cos(a), 0.0f, std::sin(a)) * 0.8f,
                                Vec3(-std::sin(a), 0.0f, std::cos(a)));
        if (command.type >= 0) {
            m->HandleSequenceEvent(command, "");
            m->HandleSequenceEvent(tail, "");
        }
        m->Update();
        if (MeleeWeaponBase* blade = m->GetBlade())
            swinging += blade->m_attacking;
    }
    for (BaseMonster* r : g_marauders->rivals)
        r->Update();
    return swinging;
}

bool BuildMarauderField()
{
    if (!ScriptServer::Get()->RunString(
            "Def.Marauder = { class = 'Marauder', relationship_group = 4, health = 100, attack_dist = 1,"
            "                 melee_weapon = 'BenchBlade', melee_weapon_lp = 'hand' }"
            "Def.BenchBlade = { class = 'MeleeWeaponBase', damage = 40, box_scale = { 1.5, 1, 3 } }"
            "Def.SlashTail = { class = 'SlashTail' }",
            "bench marauders"))
        return false;
    EntityDefs::Get()->LoadDefsTable();
    for (u32 i = 0; i < MARAUDERS * 2; ++i) {
        const bool marauder = i < MARAUDERS;
        const u32 k = i % MARAUDERS;
        BaseEntity* e = EntityContainer::Get()->SpawnEntity(marauder ? "Marauder" : "B", nullptr);
        if (!e || !IsGameClass(e, GameClass::BaseMonster))
            return false;
        auto* m = static_cast<BaseMonster*>(e);
        const Vec3 at(float(k % 8) * 4.0f - 14.0f, 0.2f, MARAUDER_FIELD_Z + float(k / 8) * 4.0f + (marauder ? 0.0f : 2.0f));
        m->SetPositionDirection(at, Vec3(0, 0, marauder ? 1.0f : -1.0f));
        m->CreatePhysics();
        if (marauder) {
            auto* mm = static_cast<Marauder*>(m);
            if (!mm->GetBlade())
                return false;
            g_marauders->marauders.push_back(mm);
        } else {
            g_marauders->rivals.push_back(m);
        }
        g_marauders->row.push_back(m);
    }
    return true;
}

// ---- 64 soldiers in fire fights ----

constexpr u32 SOLDIERS = 64;
const Vec3 SOLDIER_FIELD(600.0f, 0.0f, 600.0f);

struct SoldierWorld {
    std::vector<Soldier*> soldiers;
    std::vector<BaseMonster*> row;
    std::vector<TraceCounters> counted;
    std::vector<u32> shots; // the rifles' shots of each recorded frame (among its line traces)
    std::vector<i32> lastShots;
    u32 triggerFrames = 0; // soldier frames with the trigger held in the recorded run
};
SoldierWorld* g_soldiers = nullptr;

void SoldierFrame()
{
    EntityContainer::s_frameTime = MB_DT;
    EntityContainer::s_time += MB_DT;
    for (Soldier* s : g_soldiers->soldiers)
        s->Update();
    AIManager* manager = AIManager::Get();
    if (EntityContainer::s_time > manager->GetLastUpdateTime() + AI_MANAGER_PERIOD)
        manager->Update();
    AISoundPool::Get()->Update(EntityContainer::s_time);
    PhysicsWorld::Update(MB_DT);
}

bool BuildSoldierWorld()
{
    g_monsters->statics.push_back(PhysicsShared::CreateBoxActor(
        nullptr, Vec3(60, 0.5f, 60), Matrix4::Translation(SOLDIER_FIELD + Vec3(0, -0.5f, 0)), nullptr, true));
    for (u32 i = 0; i < 8; ++i)
        g_monsters->statics.push_back(PhysicsShared::CreateBoxActor(
            nullptr, Vec3(1, 0.6f, 0.5f), Matrix4::Translation(SOLDIER_FIELD + Vec3(float(i) * 6.0f - 21.0f, 0.6f, 0.0f)),
            nullptr, true));
    if (!ScriptServer::Get()->RunString(
            "Def.SoldierRifle = { class = 'WeaponRifle', fire_rate = 600, clip_size = 30, max_ammo = 900000 }"
            "Def.SoldierA = { class = 'Soldier', relationship_group = 4, health = 1e9, ranged_weapon = 'SoldierRifle',"
            "    attack_dist = 40, aware_dist = 40, sit_on_reload = false }"
            "Def.SoldierB = { class = 'Soldier', relationship_group = 5, health = 1e9, ranged_weapon = 'SoldierRifle',"
            "    attack_dist = 40, aware_dist = 40, sit_on_reload = false }",
            "bench soldiers"))
        return false;
    EntityDefs::Get()->LoadDefsTable();
    for (u32 i = 0; i < SOLDIERS; ++i) {
        const bool a = i < SOLDIERS / 2;
        const u32 k = i % (SOLDIERS / 2);
        BaseEntity* e = EntityContainer::Get()->SpawnEntity(a ? "SoldierA" : "SoldierB", nullptr);
        if (!e || !e->IsA(&Soldier::s_classDesc))
            return false;
        auto* s = static_cast<Soldier*>(e);
        s->SetPositionDirection(SOLDIER_FIELD + Vec3(float(k % 16) * 3.0f - 22.5f, 0.2f, (a ? -7.0f : 7.0f) +
                                                                                         float(k / 16) * (a ? -2.0f : 2.0f)),
                                Vec3(0, 0, a ? 1.0f : -1.0f));
        s->CreatePhysics();
        g_soldiers->soldiers.push_back(s);
        g_soldiers->row.push_back(s);
    }
    return true;
}

void BM_MarauderFrames(benchmark::State& state)
{
    RegisterOnly(g_marauders->row);
    const u64 before = TracesMade();
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Ours))
        for (int f = 0; f < FRAMES; ++f)
            MarauderFrame();
    g_marauderTraces.Keep(0, before, u64(state.iterations()) * FRAMES);
}

// The same line traces between the field's eyes, and one blade box overlap at each
// swinging marauder, as many as the recorded run made.
void BM_MarauderPeer(benchmark::State& state)
{
    RegisterOnly(g_marauders->row);
    const std::vector<Marauder*>& ms = g_marauders->marauders;
    const std::vector<BaseMonster*>& rs = g_marauders->rivals;
    u32 at = 0;
    const u64 before = TracesMade();
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Peer)) {
        for (int f = 0; f < FRAMES; ++f) {
            const size_t slot = size_t(f) % g_marauders->tracesPerFrame.size();
            for (u32 k = 0; k < g_marauders->tracesPerFrame[slot]; ++k, ++at) {
                TraceResult r;
                BaseMonster* a = ms[at % ms.size()];
                TraceHelpers::TraceLineIgnoreEntity(a->GetEyePos(), rs[(at * 7 + 3) % rs.size()]->GetEyePos(), r, 3, 3, a);
                benchmark::DoNotOptimize(r.hitCount);
            }
            for (u32 k = 0; k < g_marauders->swingsPerFrame[slot]; ++k, ++at) {
                MeleeWeaponBase* blade = ms[at % ms.size()]->GetBlade();
                const OrientedBox obb = DebugPrimitives::BoxFromAabb(blade->m_bladeBox[0], blade->m_bladeBox[1],
                                                                     blade->GetWorldMatrix());
                OverlapResult found;
                PhysicsShared::OverlapBox(obb, 3u, BLADE_OVERLAP_GROUPS, true, found);
                benchmark::DoNotOptimize(found.count);
            }
        }
    }
    g_marauderTraces.Keep(1, before, u64(state.iterations()) * FRAMES);
}

void BM_SoldierFrames(benchmark::State& state)
{
    RegisterOnly(g_soldiers->row);
    u64 rays = 0, frames = 0;
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Ours)) {
        for (int f = 0; f < FRAMES; ++f) {
            TraceHelpers::Counters() = TraceCounters();
            SoldierFrame();
            const TraceCounters& c = TraceHelpers::Counters();
            rays += c.lineTraces + c.visibilityTests + c.sortedTraces + c.hullTraces;
        }
        frames += FRAMES;
    }
    state.counters["rays_a_frame"] = frames ? double(rays) / double(frames) : 0.0;
    g_soldierTraces.perFrame[0] = state.iterations() ? double(rays) / double(state.iterations() * FRAMES) : 0.0;
}

// The recorded frames' line traces (eye to eye across the lines), sorted traces and
// sphere sweeps, as plain calls.
void BM_SoldierTracePeer(benchmark::State& state)
{
    RegisterOnly(g_soldiers->row);
    const std::vector<Soldier*>& ss = g_soldiers->soldiers;
    const u32 half = SOLDIERS / 2;
    u32 at = 0;
    const u64 before = TracesMade();
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Peer)) {
        for (int f = 0; f < FRAMES; ++f) {
            const TraceCounters& n = g_soldiers->counted[size_t(f) % g_soldiers->counted.size()];
            // Each shot: a line from the eye towards a soldier of the other line, out to the
            // rifle's range.
            const u32 shots = g_soldiers->shots[size_t(f) % g_soldiers->shots.size()];
            for (u32 k = 0; k < shots; ++k, ++at) {
                Soldier* a = ss[at % half];
                Soldier* b = ss[half + (at * 5 + 1) % half];
                const Vec3 from = a->GetEyePos();
                const Vec3 dir = (b->GetEyePos() - from).GetNormalized();
                TraceResult r;
                TraceHelpers::TraceLineIgnoreEntity(from, from + dir * 300.0f, r, 3, HAND_WEAPON_TRACE_GROUPS, a);
                benchmark::DoNotOptimize(r.hitCount);
            }
            for (u32 k = shots; k < n.lineTraces + n.visibilityTests; ++k, ++at) {
                Soldier* a = ss[at % half];
                Soldier* b = ss[half + (at * 7 + 3) % half];
                TraceResult r;
                TraceHelpers::TraceLineIgnoreEntity(a->GetEyePos(), b->GetEyePos(), r, 3, 3, a);
                benchmark::DoNotOptimize(r.hitCount);
            }
            for (u32 k = 0; k < n.sortedTraces; ++k, ++at) {
                TraceHitList list;
                TraceHelpers::TraceLineAllSorted(ss[at % half]->GetEyePos(), ss[half + at % half]->GetEyePos(), nullptr,
                                                 list);
                benchmark::DoNotOptimize(list.count);
            }
            for (u32 k = 0; k < n.hullTraces; ++k, ++at) {
                TraceResult r;
                TraceHelpers::SweepSphere(ss[at % SOLDIERS]->GetPosition() + Vec3(0, 0.5f, 0), 0.4f,
                                          Vec3(0, 0, 0.05f), r, 3, 3);
                benchmark::DoNotOptimize(r.hitCount);
            }
            PhysicsWorld::Update(MB_DT); // the frame's physics step, as the soldiers' frame has
        }
    }
    g_soldierTraces.Keep(1, before, u64(state.iterations()) * FRAMES);
}

BENCHMARK(BM_MarauderFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarauderPeer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SoldierFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SoldierTracePeer)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_MonsterFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TracePeer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheFind);
BENCHMARK(BM_LowerBound);

} // namespace

void RegisterOnly(const std::vector<BaseMonster*>& row)
{
    AIManager* manager = AIManager::Get();
    while (manager->GetMonsterCount() > 0) {
        BaseMonster* m = manager->GetMonster(manager->GetMonsterCount() - 1);
        manager->Unregister(m);
        if (std::find(row.begin(), row.end(), m) == row.end())
            m->DestroyPhysics();
    }
    for (BaseMonster* m : row) {
        manager->Register(m);
        if (!m->m_actor)
            m->CreatePhysics();
    }
}

int main(int argc, char** argv)
{
    Kernel::Get();
    CVarRegistry::RegisterStatic();
    ClassRegistry::Init();
    if (!ScriptServer::Get()->Initialize() || !RegisterCharacterClasses() || !RegisterGameClasses()) {
        std::fprintf(stderr, "the script server or the classes did not start\n");
        return 1;
    }
    g_monsters = new MonsterWorld();
    g_marauders = new MarauderField();
    if (!BuildMonsterWorld() || !BuildMarauderField()) {
        std::fprintf(stderr, "the monsters could not be made\n");
        return 1;
    }
    if (!BuildHunterWorld()) {
        std::fprintf(stderr, "the hunters could not be made\n");
        return 1;
    }
    // The recorded run: traces and full thinks per frame, allocations after the warm-up.
    RegisterOnly(g_monsters->monsters);
    // Room for the records first: their growth is no allocation of the frames.
    g_monsters->tracesPerFrame.reserve(FRAMES);
    g_marauders->tracesPerFrame.reserve(FRAMES);
    g_marauders->swingsPerFrame.reserve(FRAMES);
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
    // The marauders' recorded run: traces and swinging blades per frame, allocations.
    RegisterOnly(g_marauders->row);
    for (int f = 0; f < 60; ++f)
        MarauderFrame();
    const u64 marauderBefore = MonsterAllocations();
    u32 mostSwinging = 0;
    for (int f = 0; f < FRAMES; ++f) {
        TraceHelpers::Counters() = TraceCounters();
        const u32 swinging = MarauderFrame();
        mostSwinging = std::max(mostSwinging, swinging);
        g_marauders->swingsPerFrame.push_back(swinging);
        g_marauders->tracesPerFrame.push_back(TraceHelpers::Counters().lineTraces);
    }
    const double marauderAllocations = double(MonsterAllocations() - marauderBefore) / double(FRAMES);
    RecordHunterRun();
    RegisterOnly(g_monsters->monsters);
    for (BaseMonster* m : g_monsters->monsters)
        engaged += m->HasEnemy();
    u64 traces = 0;
    for (u32 t : g_monsters->tracesPerFrame)
        traces += t;
    const std::string monsterCheck =
        Format("%u monsters, %u with an enemy; the same %.1f line traces a frame replayed, physics stepped alike",
               MONSTERS, engaged, double(traces) / double(FRAMES));
    // The soldiers' field, made after the monsters' recorded run; its own recorded run.
    g_soldiers = new SoldierWorld();
    if (!BuildSoldierWorld()) {
        std::fprintf(stderr, "the soldiers could not be made\n");
        return 1;
    }
    RegisterOnly(g_soldiers->row);
    for (int f = 0; f < 60; ++f)
        SoldierFrame();
    for (Soldier* s : g_soldiers->soldiers)
        g_soldiers->lastShots.push_back(s->GetWeapon() ? s->GetWeapon()->m_shotsFired : 0);
    // Room for the records first: their growth is no allocation of the frames.
    g_soldiers->counted.reserve(FRAMES);
    g_soldiers->shots.reserve(FRAMES);
    const u64 soldiersBefore = MonsterAllocations();
    for (int f = 0; f < FRAMES; ++f) {
        TraceHelpers::Counters() = TraceCounters();
        SoldierFrame();
        g_soldiers->counted.push_back(TraceHelpers::Counters());
        u32 shots = 0;
        for (size_t i = 0; i < g_soldiers->soldiers.size(); ++i)
            if (WeaponBase* w = g_soldiers->soldiers[i]->GetWeapon()) {
                g_soldiers->triggerFrames += w->m_fire ? 1u : 0u;
                const i32 last = g_soldiers->lastShots[i];
                shots += u32(w->m_shotsFired >= last ? w->m_shotsFired - last : w->m_shotsFired);
                g_soldiers->lastShots[i] = w->m_shotsFired;
            }
        g_soldiers->shots.push_back(shots);
    }
    const double soldierAllocations = double(MonsterAllocations() - soldiersBefore) / double(FRAMES);
    u32 soldiersEngaged = 0;
    u64 soldierRays = 0;
    for (Soldier* s : g_soldiers->soldiers)
        soldiersEngaged += s->HasEnemy();
    for (const TraceCounters& c : g_soldiers->counted)
        soldierRays += c.lineTraces + c.visibilityTests + c.sortedTraces + c.hullTraces;
    u64 soldierShots = 0;
    for (u32 n : g_soldiers->shots)
        soldierShots += n;
    const std::string soldierCheck =
        Format("%u soldiers, %u with an enemy, %.1f firing, %.1f shots a frame; the same %.1f rays and sweeps a frame "
               "replayed, physics stepped alike",
               SOLDIERS, soldiersEngaged, double(g_soldiers->triggerFrames) / double(FRAMES),
               double(soldierShots) / double(FRAMES), double(soldierRays) / double(FRAMES));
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
    // The recorded run's figures stand with the timed frames' check: the same frames.
    const bench::Check monsters = bench::Both(bench::Check{monsterCheck, traces > 0}, g_monsterTraces.Same());
    reporter.PrintVerdict("monster frames / their line traces", "BM_MonsterFrames", "BM_TracePeer", 1.5, monsters);
    reporter.PrintVerdict("AIVisibilityCache::Find / std::lower_bound", "BM_CacheFind", "BM_LowerBound", 1.2,
                          bench::Both(bench::Check{Format("the same %zu pairs looked up", g_pairs.size()), true},
                                      bench::SameCount("pairs found a thousand timed look-ups", g_cacheFound[0],
                                                       g_cacheFound[1])));
    bench::PrintVerdict({"most full monster thinks in a frame", double(g_monsters->mostFullThinks),
                         double((MONSTERS + 5) / 6), "thinks", "counted over the recorded run; " + monsters.text,
                         monsters.held, true});
    bench::PrintVerdict({"monster allocations", allocations, 0.0, "allocs/frame",
                         "global heap's count over the recorded run; " + monsters.text, monsters.held, true});
    u64 marauderTraces = 0;
    for (u32 t : g_marauders->tracesPerFrame)
        marauderTraces += t;
    const bench::Check marauders = bench::Both(
        bench::Check{Format("up to %u blades swinging at once; the same %.1f traces a frame replayed", mostSwinging,
                            double(marauderTraces) / double(FRAMES)),
                     marauderTraces > 0},
        g_marauderTraces.Same());
    reporter.PrintVerdict(Format("%u marauders / their traces and blade overlaps", MARAUDERS), "BM_MarauderFrames",
                          "BM_MarauderPeer", 2.0, marauders);
    bench::PrintVerdict({"marauder allocations", marauderAllocations, 0.0, "allocs/frame",
                         "global heap's count over the recorded run; " + marauders.text, marauders.held, true});
    const bench::Check soldiers = bench::Both(bench::Check{soldierCheck, soldierRays > 0}, g_soldierTraces.Same());
    reporter.PrintVerdict("soldier frames / their rays and sweeps", "BM_SoldierFrames", "BM_SoldierTracePeer", 2.0,
                          soldiers);
    bench::PrintVerdict({"soldier allocations", soldierAllocations, 0.0, "allocs/frame",
                         "global heap's count over the recorded run; " + soldiers.text, soldiers.held, true});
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
    delete g_soldiers;
    delete g_monsters;
    delete g_marauders;
    benchmark::Shutdown();
    return bench::ExitCode();
}
