// The enemies against the animation they are made of, in bench_weapons' run:
//   - four gunships of the definition "Helicopter_Gunship" circling on their looped
//     flight, each shooting at a truck-sized box (its barrels in turn, 400 rounds a
//     minute: the flight, the sector test, the trace, the push, the damage, the tracer),
//     against AnimatedEntity::Update of four plain animated entities of the same model
//     playing the same flight;
//   - forty foot soldiers ("Soldier_Gunner") in a ring round the truck, each facing it
//     and firing on the beats of its FIRE sequence (the trace, the push, the damage, the
//     tracer), against forty plain animated entities of the soldier's model playing FIRE;
//   - the walker boss ("WalkerBoss" without its "ammo": the plasma bunches are entities of
//     their own, which this loop would never age) in front of the truck: turning, walking,
//     its head following the truck, its bursts, the catch, against one plain animated
//     entity of its model playing WALK.
// Aim: at most 1.5 x, and no heap allocation per frame.
// Each kind is a row of ENEMY_ROWS: its benchmark, its peer and its count.
#include "EnemiesBench.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "game/entities/AnimatedEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameClasses.h"
#include "game/entities/GameHooks.h"
#include "game/weapons/FootSoldiers.h"
#include "game/weapons/Gun.h"
#include "game/weapons/Helicopter.h"
#include "game/weapons/Tracer.h"
#include "game/weapons/WalkerBoss.h"
#include "kernel/Kernel.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsWorld.h"
#include "platform/physics/SdkActor.h"
#include "platform/physics/SdkScene.h"
#include "script/ScriptServer.h"

namespace zel::bench {

namespace {

using namespace zel::ai;

constexpr u32 HELICOPTERS = 4;
constexpr u32 SOLDIERS = 40;
constexpr float ENEMY_DT = 1.0f / 60.0f;
// The enemies' corner of the bench world, away from the guns, rockets and hand weapons.
const Vec3 ENEMY_ORIGIN(0.0f, 0.0f, -600.0f);

// The box the enemies aim at stands in for the local player's truck.
struct EnemyBenchHooks : IGameHooks {
    BaseEntity* vehicle = nullptr;
    BaseEntity* GetLocalPlayerVehicle() override { return vehicle; }
};

struct EnemyWorld {
    EnemyBenchHooks hooks;
    BaseEntity* truck = nullptr;
    std::vector<PhysicsActor*> actors;
    std::vector<Helicopter*> helicopters;
    std::vector<AnimatedEntity*> helicopterPeers;
    double helicopterAllocations = -1.0;
    std::vector<HumanEntity*> soldiers;
    std::vector<AnimatedEntity*> soldierPeers;
    double soldierAllocations = -1.0;
    std::vector<WalkerBoss*> walkers;
    std::vector<AnimatedEntity*> walkerPeers;
    double walkerAllocations = -1.0;
};
EnemyWorld* g_enemies = nullptr;

u64 EnemyAllocations()
{
    MemoryManager* global = Kernel::Get()->GetGlobalHeap();
    return global ? global->GetStats().allocations : 0;
}

PhysicsActor* EnemyBox(const Vec3& at, const Vec3& half, BaseEntity* owner)
{
    sdk::ShapeDesc box;
    box.type = sdk::SHAPE_BOX;
    box.dimensions = sdk::Vec3(half.x, half.y, half.z);
    sdk::ActorDesc a;
    PhysicsWorld::MatrixToNx(Matrix4::Translation(at), a.globalPose);
    sdk::Actor* actor = PhysicsWorld::CreateActor(a, box);
    if (!actor)
        return nullptr;
    PhysicsActor* w = PhysicsActor::Create();
    PhysicsActor::Bind(w, actor);
    w->owner = owner;
    g_enemies->actors.push_back(w);
    return w;
}

void EnemyClock()
{
    EntityContainer::s_frameTime = ENEMY_DT;
    EntityContainer::s_time += ENEMY_DT;
}

// One frame of the entities alone (out of the container's update table, so that the
// other rows never time them), and of the reusable tracers their shots fly as.
template <typename T>
void EnemyFrame(const std::vector<T*>& entities)
{
    EnemyClock();
    for (T* e : entities)
        e->Update();
}

void EnemyTracerFrame()
{
    for (u32 i = 0; i < Tracer::GetListCount(); ++i)
        if (BaseEntity* t = Tracer::GetListed(i).GetEntity())
            t->Update();
}

void BM_Helicopters(benchmark::State& state)
{
    for (int f = 0; f < 120; ++f) { // warm-up: the tracers' list fills, every barrel has fired
        EnemyFrame(g_enemies->helicopters);
        EnemyTracerFrame();
    }
    const u64 before = EnemyAllocations();
    u64 frames = 0;
    for (auto _ : state) {
        EnemyFrame(g_enemies->helicopters);
        EnemyTracerFrame();
        ++frames;
    }
    g_enemies->helicopterAllocations = frames ? double(EnemyAllocations() - before) / double(frames) : 0.0;
    state.SetItemsProcessed(state.iterations() * HELICOPTERS);
}

void BM_HelicopterAnimations(benchmark::State& state)
{
    for (auto _ : state)
        EnemyFrame(g_enemies->helicopterPeers);
    state.SetItemsProcessed(state.iterations() * HELICOPTERS);
}

BENCHMARK(BM_Helicopters);
BENCHMARK(BM_HelicopterAnimations);

// The enemies of a row with the tracers, timed with the allocations they make per frame.
template <typename T>
void EnemyRowFrames(benchmark::State& state, const std::vector<T*>& entities, double& allocations)
{
    for (int f = 0; f < 120; ++f) { // warm-up: the tracers' list fills, the animations cycle
        EnemyFrame(entities);
        EnemyTracerFrame();
    }
    const u64 before = EnemyAllocations();
    u64 frames = 0;
    for (auto _ : state) {
        EnemyFrame(entities);
        EnemyTracerFrame();
        ++frames;
    }
    allocations = frames ? double(EnemyAllocations() - before) / double(frames) : 0.0;
    state.SetItemsProcessed(state.iterations() * i64(entities.size()));
}

void BM_Soldiers(benchmark::State& state)
{
    EnemyRowFrames(state, g_enemies->soldiers, g_enemies->soldierAllocations);
}

void BM_SoldierAnimations(benchmark::State& state)
{
    for (auto _ : state)
        EnemyFrame(g_enemies->soldierPeers);
    state.SetItemsProcessed(state.iterations() * SOLDIERS);
}

void BM_Walker(benchmark::State& state)
{
    EnemyRowFrames(state, g_enemies->walkers, g_enemies->walkerAllocations);
}

void BM_WalkerAnimation(benchmark::State& state)
{
    for (auto _ : state)
        EnemyFrame(g_enemies->walkerPeers);
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Soldiers);
BENCHMARK(BM_SoldierAnimations);
BENCHMARK(BM_Walker);
BENCHMARK(BM_WalkerAnimation);

struct EnemyRow {
    const char* name;
    const char* benchmark;
    const char* peer;
    double EnemyWorld::*allocations;
};

const EnemyRow ENEMY_ROWS[] = {
    {"4 helicopters", "BM_Helicopters", "BM_HelicopterAnimations", &EnemyWorld::helicopterAllocations},
    {"40 soldiers", "BM_Soldiers", "BM_SoldierAnimations", &EnemyWorld::soldierAllocations},
    {"the walker", "BM_Walker", "BM_WalkerAnimation", &EnemyWorld::walkerAllocations},
};

// A spawned entity of the definition, placed, out of the update table.
template <typename T>
T* EnemySpawn(const char* def, const Vec3& at, GameClass cls)
{
    BaseEntity* e = EntityContainer::Get()->SpawnEntity(def, nullptr);
    if (!e || !IsGameClass(e, cls))
        return nullptr;
    e->SetPosition(at);
    e->SetUpdating(false);
    return static_cast<T*>(e);
}

} // namespace

bool BuildEnemies()
{
    g_enemies = new EnemyWorld();
    EnemyWorld& w = *g_enemies;
    if (!ScriptServer::Get()->RunString("Def.BenchTruck = { class = 'BaseEntity', damageable = true, health = 1e9 } "
                                        "Def.BenchHelicopterModel = { class = 'AnimatedEntity', "
                                        "model = 'models/enemies/helicopter' } "
                                        "Def.BenchSoldierModel = { class = 'AnimatedEntity', "
                                        "model = 'models/enemies/soldier' } "
                                        "Def.BenchWalkerModel = { class = 'AnimatedEntity', "
                                        "model = 'models/enemies/walker' } "
                                        "Def.BenchWalker = {} "
                                        "for k, v in pairs(Def.WalkerBoss) do Def.BenchWalker[k] = v end "
                                        "Def.BenchWalker.ammo = nil",
                                        "bench enemies"))
        return false;
    EntityDefs::Get()->LoadDefsTable();
    // The truck in the middle of the ring the gunships fly, on a floor of its own.
    w.truck = EntityContainer::Get()->SpawnEntity("BenchTruck", nullptr);
    if (!w.truck)
        return false;
    w.truck->SetPosition(ENEMY_ORIGIN + Vec3(0.0f, 1.0f, 0.0f));
    w.truck->SetRelationshipGroup(3);
    w.truck->SetLocalBounds(Vec3(-1.0f, -1.0f, -2.0f), Vec3(1.0f, 1.0f, 2.0f));
    if (!EnemyBox(ENEMY_ORIGIN + Vec3(0.0f, 1.0f, 0.0f), Vec3(1.0f, 1.0f, 2.0f), w.truck) ||
        !EnemyBox(ENEMY_ORIGIN + Vec3(0.0f, -50.0f, 0.0f), Vec3(100.0f, 50.0f, 100.0f), nullptr))
        return false;
    w.hooks.vehicle = w.truck;
    SetGameHooks(&w.hooks);
    // Four gunships and four plain models on the same circle, a quarter apart, 25 m up.
    for (u32 i = 0; i < HELICOPTERS; ++i) {
        const float a = float(i) * 1.5707963f;
        const Vec3 at = ENEMY_ORIGIN + Vec3(std::cos(a) * 55.0f, 25.0f, std::sin(a) * 55.0f);
        auto* h = EnemySpawn<Helicopter>("Helicopter_Gunship", at, GameClass::Helicopter);
        auto* peer = EnemySpawn<AnimatedEntity>("BenchHelicopterModel", at, GameClass::AnimatedEntity);
        if (!h || !peer)
            return false;
        h->SetRelationshipGroup(2);
        h->PostSpawn();
        h->m_shooting = true;
        peer->SetActivity(ANIM_ACTIVITY_IDLE, true, true);
        w.helicopters.push_back(h);
        w.helicopterPeers.push_back(peer);
    }
    // Forty soldiers in a ring of 25 m round the truck, firing at it; forty plain models
    // playing the same FIRE beside them.
    EntityContainer::Get()->SetEntityName(w.truck->GetId(), "bench_truck");
    for (u32 i = 0; i < SOLDIERS; ++i) {
        const float a = float(i) * (6.2831853f / float(SOLDIERS));
        const Vec3 at = ENEMY_ORIGIN + Vec3(std::cos(a) * 25.0f, 0.0f, std::sin(a) * 25.0f);
        auto* h = EnemySpawn<HumanEntity>("Soldier_Gunner", at, GameClass::HumanEntity);
        auto* peer = EnemySpawn<AnimatedEntity>("BenchSoldierModel", at, GameClass::AnimatedEntity);
        if (!h || !peer)
            return false;
        h->SetRelationshipGroup(2);
        h->Attack("bench_truck");
        peer->SetActivity(ANIM_ACTIVITY_FIRE, true, true);
        // A squad does not fire in step: each starts at its own point of the sequence.
        for (AnimatedEntity* e : {static_cast<AnimatedEntity*>(h), peer})
            e->m_localTime = e->m_prevLocalTime = float(i) / float(SOLDIERS);
        w.soldiers.push_back(h);
        w.soldierPeers.push_back(peer);
    }
    // The walker 60 m off, turned away a little: it turns, walks and fires in turn.
    const Vec3 at = ENEMY_ORIGIN + Vec3(40.0f, 0.0f, 45.0f);
    auto* walker = EnemySpawn<WalkerBoss>("BenchWalker", at, GameClass::WalkerBoss);
    auto* walkerPeer = EnemySpawn<AnimatedEntity>("BenchWalkerModel", at, GameClass::AnimatedEntity);
    if (!walker || !walkerPeer)
        return false;
    walker->SetRelationshipGroup(2);
    walker->CreatePhysics();
    walkerPeer->SetActivity(9, true, true);
    w.walkers.push_back(walker);
    w.walkerPeers.push_back(walkerPeer);
    return true;
}

void ReportEnemies(RatioReporter& reporter)
{
    // The peers are the same models' animation alone: the aim is the enemies' whole frame
    // (flight or walk, aim, traces, damage, tracers) as a budget over it.
    for (const EnemyRow& row : ENEMY_ROWS) {
        reporter.PrintVerdict(std::string(row.name) + " / their animation", row.benchmark, row.peer, 1.5,
                              "same model, sequence and frames on both sides; ours adds the enemies' own work");
        const double allocations = g_enemies ? g_enemies->*row.allocations : -1.0;
        PrintVerdict({std::string(row.name) + " allocations", allocations, 0.0, "allocs/frame",
                      "global heap's count over the timed frames", true, allocations >= 0.0});
    }
}

void DestroyEnemies()
{
    if (!g_enemies)
        return;
    SetGameHooks(nullptr);
    for (PhysicsActor* a : g_enemies->actors)
        PhysicsActor::Release(a);
    delete g_enemies;
    g_enemies = nullptr;
}

} // namespace zel::bench
