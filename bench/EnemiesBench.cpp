// The enemies against plain loops doing the same work, in bench_weapons' run:
//   - four gunships of the definition "Helicopter_Gunship" circling on their looped
//     flight, each shooting at a truck-sized box (its barrels in turn, 400 rounds a
//     minute: the flight, the sector test, the trace, the push, the damage, the impact
//     request, the barrel's flash, the tracer), against a packed loop of the same steps
//     over plain animated entities of the same model playing the same flight (the
//     animation is the same AnimatedEntity::Update on both sides);
//   - forty foot soldiers ("Soldier_Gunner") in a ring round the truck, each facing it
//     and firing on the beats of its FIRE sequence (the trace, the push, the damage, the
//     impact request, the tracer), against forty plain animated entities of the soldier's
//     model playing FIRE, turned to the truck and shooting on the same beats;
//   - the walker boss ("WalkerBoss" without its "ammo": the plasma bunches are entities of
//     their own, which this loop would never age) in front of the truck: turning, walking,
//     its head following the truck, its bursts, the catch, against one plain animated
//     entity of its model playing WALK (the walker's own work is its budget over that).
// Aim: at most 1.5 x, and no heap allocation per frame.
// Each kind is a row of ENEMY_ROWS: its benchmark, its peer and its count.
#include "EnemiesBench.h"
#include "WeaponsBenchPeers.h"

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
#include "game/weapons/WeaponUtil.h"
#include "kernel/Kernel.h"
#include "kernel/Random.h"
#include "kernel/Str.h"
#include "physics/TraceHelpers.h"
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

// A gunship of the peer: its flight's model, barrels, cadence, shot's numbers and names
// read once, and a flash of its own on each barrel.
struct PeerHelicopter {
    Helicopter* self = nullptr; // who shoots: the inflictor of the damage and its side
    AnimatedEntity* model = nullptr;
    i32 barrels[HELICOPTER_MAX_BARRELS] = {};
    u32 barrelCount = 0;
    u32 barrel = 0;
    float nextShot = 0.0f;
    float period = 0.3f;
    float dispersion = 0.0f;
    float range = 300.0f;
    float attackDistance = 60.0f;
    float shellSpeed = 0.0f;
    float push = 0.0f;
    float damage = 0.0f;
    const char* impact = nullptr;
    EffectEntity* flashes[HELICOPTER_MAX_BARRELS] = {};
};

// A soldier of the peer: its model's entity, barrel, the beats of its FIRE sequence and
// its shot's numbers and names read once.
struct PeerSoldier {
    HumanEntity* self = nullptr;
    AnimatedEntity* model = nullptr;
    i32 barrel = -1;
    float range = 60.0f;
    float dispersion = 0.0f;
    float shellSpeed = 0.0f;
    float push = 0.0f;
    float damage = 0.0f;
    const char* impact = nullptr;
};

struct EnemyWorld {
    std::vector<PeerHelicopter> peerHelicopters;
    std::vector<PeerSoldier> peerSoldiers;
    PeerTracers peerTracers;
    u64 peerShots = 0;
    Check helicopterCheck{"not checked", false};
    Check soldierCheck{"not checked", false};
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

// The push, damage and impact request of a peer's hit, and the tracer to where it stopped.
void PeerEnemyShot(BaseEntity* self, const Vec3& muzzle, const Vec3& s, float range, u32 groups, u32 shapes,
                   float push, float damage, const char* impact, bool impactOnBareMaterial, float shellSpeed)
{
    TraceResult r;
    TraceFilterShooter filter(self);
    TraceHelpers::TraceLine(muzzle, muzzle + s * range, r, shapes, groups, &filter);
    float length = range;
    if (r.hitCount > 0) {
        BaseEntity* hit = r.entity ? static_cast<BaseEntity*>(r.entity) : nullptr;
        PeerPush(r.actor, hit, s * push, r.point, self);
        const u16 material = r.shape ? r.shape->GetMaterial() : u16(0);
        if (impactOnBareMaterial || material != 0)
            PeerImpact(impact, material, r.point, r.normal, hit, hit && r.actor ? hit->GetActorBone(r.actor) : 0,
                       7u);
        if (hit && !BaseEntity::IsFriendOf(hit, self)) {
            DamageInfo info;
            info.InitWithDirection(self, self, Vec3(0.0f, 0.0f, 0.0f), s, damage, DMG_GENERIC);
            hit->TakeDamage(info);
        }
        length = r.distance;
    }
    g_enemies->peerTracers.Launch(muzzle, s, shellSpeed, length);
    ++g_enemies->peerShots;
}

// One frame of the peer's gunships: the flight, the barrels' flashes following them, the
// sector test and the shot of the barrel whose turn it is, the tracers' flights.
void PeerHelicopterFrame()
{
    EnemyClock();
    const float now = EntityContainer::s_time;
    BaseEntity* truck = g_enemies->truck;
    const Vec3* box = truck->GetBoundingBox();
    const Vec3 aim = truck->GetWorldMatrix().TransformPoint((box[0] + box[1]) * 0.5f);
    for (PeerHelicopter& h : g_enemies->peerHelicopters) {
        h.model->Update();
        for (u32 k = 0; k < h.barrelCount; ++k)
            h.flashes[k]->SetWorldMatrix(h.model->GetBoneMatrix(h.barrels[k]));
        if (now < h.nextShot)
            continue;
        const Matrix4& barrel = h.model->GetBoneMatrix(h.barrels[h.barrel]);
        const Vec3 muzzle = barrel.GetTranslation();
        const Vec3 ahead = -barrel.GetRow(2);
        const Vec3 d = aim - muzzle;
        const bool inSector = SafeNormalize(Vec3(d.x, 0.0f, d.z)).Dot(SafeNormalize(Vec3(ahead.x, 0.0f, ahead.z))) >
                              0.7071f;
        if (!inSector && !(std::sqrt(d.x * d.x + d.z * d.z) < h.attackDistance))
            continue;
        PeerEnemyShot(h.self, muzzle, RandomConeDir(SafeNormalize(d), h.dispersion), h.range, HELICOPTER_TRACE_GROUPS,
                      sdk::ALL_SHAPES, h.push, h.damage, h.impact, true, h.shellSpeed);
        h.flashes[h.barrel]->Start(false);
        h.barrel = (h.barrel + 1) % h.barrelCount;
        h.nextShot = now + h.period;
    }
    g_enemies->peerTracers.Frame();
}

// One frame of the peer's soldiers: the FIRE animation, a shot on each of its beats
// passed, the turn to the truck, the tracers' flights.
void PeerSoldierFrame()
{
    EnemyClock();
    BaseEntity* truck = g_enemies->truck;
    const Vec3* box = truck->GetBoundingBox();
    const Vec3 aim = truck->GetWorldMatrix().TransformPoint((box[0] + box[1]) * 0.5f);
    const Vec3 truckAt = truck->GetPosition();
    for (PeerSoldier& p : g_enemies->peerSoldiers) {
        AnimatedEntity* m = p.model;
        m->Update();
        if (const Sequence* seq = m->GetSequence()) {
            const float previous = m->m_prevLocalTime, current = m->m_localTime;
            for (const FrameCommand& c : seq->commands) {
                const float e = c.time;
                const bool passed = previous <= current ? previous <= e && e < current : e < current || e >= previous;
                if (!passed || c.type != 7 /* the fire beat */ || p.barrel < 0)
                    continue;
                const Vec3 b = m->GetBoneMatrix(p.barrel).GetTranslation();
                PeerEnemyShot(p.self, b, RandomConeDir(SafeNormalize(aim - b), p.dispersion), p.range,
                              HUMAN_SHOT_GROUPS, 3u, p.push, p.damage, p.impact, false, p.shellSpeed);
            }
        }
        const Vec3 from = m->GetPosition();
        const Vec3 n = SafeNormalize(truckAt - from);
        Vec3 h(n.x, 0.0f, n.z);
        if (n.y < 0.9999f)
            h = SafeNormalize(h);
        Matrix4 turn = m->GetWorldMatrix();
        if (h.LengthSquared() > 1e-8f)
            turn = Matrix4::RotationY(-std::atan2(h.x, -h.z));
        turn.SetTranslation(from);
        m->MoveWorldMatrix(turn);
    }
    g_enemies->peerTracers.Frame();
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

void BM_PeerHelicopters(benchmark::State& state)
{
    for (int f = 0; f < 120; ++f)
        PeerHelicopterFrame();
    for (auto _ : state)
        PeerHelicopterFrame();
    state.SetItemsProcessed(state.iterations() * HELICOPTERS);
}

BENCHMARK(BM_Helicopters);
BENCHMARK(BM_PeerHelicopters);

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

void BM_PeerSoldiers(benchmark::State& state)
{
    for (int f = 0; f < 120; ++f)
        PeerSoldierFrame();
    for (auto _ : state)
        PeerSoldierFrame();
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
BENCHMARK(BM_PeerSoldiers);
BENCHMARK(BM_Walker);
BENCHMARK(BM_WalkerAnimation);

struct EnemyRow {
    const char* name;
    const char* benchmark;
    const char* peer;
    double EnemyWorld::*allocations;
    Check EnemyWorld::*check; // null: the peer is the animation alone
};

const EnemyRow ENEMY_ROWS[] = {
    {"4 helicopters", "BM_Helicopters", "BM_PeerHelicopters", &EnemyWorld::helicopterAllocations,
     &EnemyWorld::helicopterCheck},
    {"40 soldiers", "BM_Soldiers", "BM_PeerSoldiers", &EnemyWorld::soldierAllocations, &EnemyWorld::soldierCheck},
    {"the walker", "BM_Walker", "BM_WalkerAnimation", &EnemyWorld::walkerAllocations, nullptr},
};

// The peer's models where the game's enemies stand in their animation.
void SyncModel(AnimatedEntity* model, AnimatedEntity* like)
{
    model->SetWorldMatrix(like->GetWorldMatrix());
    model->m_localTime = like->m_localTime;
    model->m_prevLocalTime = like->m_prevLocalTime;
}

// Both sides of a row over the same frames from the same state and random sequence,
// outside the timing: pushes, impulse and damage of the shots, and the tracers started.
template <typename T>
Check CheckEnemies(const std::vector<T*>& entities, void (*peerFrame)())
{
    constexpr int FRAMES = 240;
    std::vector<float> ends;
    CountTracerLaunches(ends);
    ResetCounts();
    SeedRand(11);
    u64 tracers = 0;
    for (int f = 0; f < FRAMES; ++f) {
        EnemyFrame(entities);
        EnemyTracerFrame();
        tracers += CountTracerLaunches(ends);
    }
    const SideCounts ours = TakeCounts(tracers);
    ResetCounts();
    SeedRand(11);
    const u64 peerTracers = g_enemies->peerTracers.launched;
    for (int f = 0; f < FRAMES; ++f)
        peerFrame();
    return SameWork(ours, TakeCounts(g_enemies->peerTracers.launched - peerTracers));
}

void CheckEnemyRows()
{
    EnemyWorld& w = *g_enemies;
    for (PeerHelicopter& p : w.peerHelicopters) {
        SyncModel(p.model, p.self);
        p.nextShot = p.self->m_nextShotTime;
        p.barrel = p.self->m_currentBarrel;
    }
    w.helicopterCheck = CheckEnemies(w.helicopters, &PeerHelicopterFrame);
    for (PeerSoldier& p : w.peerSoldiers)
        SyncModel(p.model, p.self);
    w.soldierCheck = CheckEnemies(w.soldiers, &PeerSoldierFrame);
}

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
    w.truck = new CountingTarget();
    EntityContainer::Get()->AddEntity(w.truck);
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
    // The peers: the same numbers and names, read once, over the plain models.
    for (u32 i = 0; i < HELICOPTERS; ++i) {
        Helicopter* h = w.helicopters[i];
        PeerHelicopter p;
        p.self = h;
        p.model = w.helicopterPeers[i];
        p.barrelCount = h->m_barrelCount;
        for (u32 k = 0; k < p.barrelCount; ++k)
            p.barrels[k] = h->m_barrels[k];
        p.period = h->m_shotPeriod;
        p.dispersion = h->m_shotDispersion;
        p.range = h->m_firingRange;
        p.attackDistance = h->m_attackDistance;
        p.shellSpeed = h->m_shellSpeed;
        p.push = h->m_shellMass * h->m_shellSpeed;
        p.damage = h->m_shellDamage;
        p.impact = WeaponDefString(h, "impact_type");
        const char* effect = WeaponDefString(h, "shot_effect");
        if (p.barrelCount == 0 || !effect)
            return false;
        for (u32 k = 0; k < p.barrelCount; ++k) {
            p.flashes[k] = static_cast<EffectEntity*>(EffectEntity::Create());
            if (!p.flashes[k])
                return false;
            p.flashes[k]->CreateEffect(effect);
            p.flashes[k]->Stop();
        }
        w.peerHelicopters.push_back(p);
    }
    for (u32 i = 0; i < SOLDIERS; ++i) {
        HumanEntity* h = w.soldiers[i];
        PeerSoldier p;
        p.self = h;
        p.model = w.soldierPeers[i];
        p.barrel = h->m_barrelBone;
        p.range = h->m_firingRange;
        p.dispersion = h->m_shotDispersion;
        p.shellSpeed = h->m_shellSpeed;
        p.push = h->m_shellMass * h->m_shellSpeed;
        p.damage = h->m_shellDamage;
        p.impact = WeaponDefString(h, "impact_type");
        w.peerSoldiers.push_back(p);
    }
    BaseEntity* tracer = Tracer::GetListCount() ? Tracer::GetListed(0).GetEntity() : nullptr;
    const Vec3* tracerBox = tracer ? tracer->GetBoundingBox() : nullptr;
    w.peerTracers.length = tracerBox ? tracerBox[1].z - tracerBox[0].z : 0.0f;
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
    if (g_enemies)
        CheckEnemyRows();
    for (const EnemyRow& row : ENEMY_ROWS) {
        if (!row.check) {
            reporter.PrintVerdict(std::string(row.name) + " / their animation", row.benchmark, row.peer, 1.5,
                                  "same model, sequence and frames on both sides; ours adds the enemies' own work");
        } else {
            const Check c = g_enemies ? g_enemies->*row.check : Check{"not built", false};
            reporter.PrintVerdict(std::string(row.name) + " / plain loop", row.benchmark, row.peer, 1.5,
                                  Check{"same models and frames: " + c.text, c.held});
        }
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
    for (PeerHelicopter& p : g_enemies->peerHelicopters)
        for (EffectEntity* e : p.flashes)
            if (e)
                EffectEntity::Destroy(e);
    delete g_enemies;
    g_enemies = nullptr;
}

} // namespace zel::bench
