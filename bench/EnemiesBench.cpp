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
//     its head following the truck, its bursts, against a plain animated entity of its
//     model with the same static body and trigger box, run by a packed loop of the same
//     decisions (the angles and distance to the truck, the activities, the bursts' barrels
//     and sector test, the head's turn), checked frame by frame for the same states, shots,
//     place and head.
// Aim: at most 1.5 x, and no heap allocation per frame. Each row's check is twofold: both
// sides replayed from the same start must do the same work (outside the timing), and the
// timed frames of each side must have done it at the same rate: the truck's pushes and
// damages a frame (the walker: its barrels' turns a frame) counted over the timed frames.
// Each kind is a row of ENEMY_ROWS: its benchmark, its peer and its count.
#include "EnemiesBench.h"
#include "WeaponsBenchPeers.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "game/entities/AnimatedEntity.h"
#include "game/entities/BaseEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameClasses.h"
#include "game/entities/GameHooks.h"
#include "game/weapons/FootSoldiers.h"
#include "game/weapons/Gun.h"
#include "game/weapons/Helicopter.h"
#include "game/weapons/ProximityMine.h"
#include "game/weapons/Tracer.h"
#include "game/weapons/WalkerBoss.h"
#include "game/weapons/WeaponUtil.h"
#include "kernel/Kernel.h"
#include "kernel/Random.h"
#include "kernel/Str.h"
#include "physics/TraceHelpers.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsEvents.h"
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

// The walker of the peer: a plain animated entity of its model with the same body, its
// state, shot clock, burst, barrels and head, and the numbers read once.
struct PeerWalker {
    AnimatedEntity* model = nullptr;
    i32 state = WALKER_IDLE;
    float shotTimer = 0.0f;
    i32 shotsLeft = 0;
    u32 barrel = 0;
    i32 barrels[WALKER_MAX_BARRELS] = {};
    u32 barrelCount = 0;
    i32 headBone = -1;
    float headTurnSpeed = 0.0f;
    float shotPeriod = 0.5f;       // 60 / the firing rate
    float timeBetweenBursts = 4.0f;
    i32 burst = 1;                 // the burst at the walker's health (it takes no damage here)
    u64 shots = 0;                 // shots aimed within the sector
};

struct EnemyWorld {
    std::vector<PeerHelicopter> peerHelicopters;
    std::vector<PeerSoldier> peerSoldiers;
    PeerTracers peerTracers;
    u64 peerShots = 0;
    float startTime = 0.0f; // the shared clock when the enemies were made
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
    PeerWalker peerWalker;
    u64 walkerShots = 0;  // ours: shots within the sector, counted by the check
    Check walkerCheck{"not checked", false};
    double walkerAllocations = -1.0;
    // What each row's timed frames did, ours and the peer's: frames, pushes and damages the
    // truck took (the walker: barrel turns, as pushes).
    TimedCounts helicopterTimed[2], soldierTimed[2], walkerTimed[2];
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

// The walker's frames: its animation and decisions read the frame time alone, so they
// leave the shared clock as it stands. Its frames are cheap enough that millions of them
// would carry the clock past where a float still counts sixtieths of a second, and stop
// the timers of the rows that run after it.
void WalkerClock()
{
    EntityContainer::s_frameTime = ENEMY_DT;
}

void WalkerFrame()
{
    WalkerClock();
    for (WalkerBoss* w : g_enemies->walkers)
        w->Update();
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

// The walker's aim at the truck: the centre of its bounding box.
Vec3 TruckAimPoint()
{
    BaseEntity* truck = g_enemies->truck;
    const Vec3* box = truck->GetBoundingBox();
    return truck->GetWorldMatrix().TransformPoint((box[0] + box[1]) * 0.5f);
}

constexpr float PEER_DEG = 0.017453292f;

// One frame of the peer's walker: its animation (the walk's root motion moves the body),
// the shot clock, the decision of its state (turn to the truck past 15 degrees, else a
// burst when due or a walk while farther than 30 m, by the same coin when both may), the
// burst's shots (the barrel's place, the sector test, the direction), then the head's turn.
void PeerWalkerFrame()
{
    WalkerClock();
    const float dt = EntityContainer::s_frameTime;
    PeerWalker& w = g_enemies->peerWalker;
    AnimatedEntity* m = w.model;
    m->Update();
    w.shotTimer += dt;
    BaseEntity* truck = g_enemies->truck;
    const bool transition = m->GetSequence() && m->GetSequence()->activity == ANIM_ACTIVITY_TRANSITION;
    const auto turn = [&](float angle) {
        m->SetActivity(angle > 0.0f ? 12 : 11, true, true);
        w.state = WALKER_TURN;
    };
    switch (w.state) {
    case WALKER_IDLE: {
        if (transition)
            break;
        const Vec3 at = truck->GetPosition();
        const float signedAngle = WalkerBoss::GetAngleToPoint(m->GetWorldMatrix(), at);
        const float a = std::fabs(signedAngle);
        if (a > 15.0f * PEER_DEG) {
            turn(signedAngle);
            break;
        }
        const bool shotReady = w.shotTimer > w.timeBetweenBursts;
        const bool mayWalk = a < 5.0f * PEER_DEG && (at - m->GetPosition()).Length() > 30.0f;
        bool fire = shotReady;
        if (shotReady && mayWalk)
            fire = (Rand() & 1) != 0;
        if (fire) {
            m->SetActivity(15, true, true);
            w.state = WALKER_FIRE;
            w.shotsLeft = w.burst;
        } else if (mayWalk) {
            m->SetActivity(9, true, true);
            w.state = WALKER_WALK;
        }
        break;
    }
    case WALKER_WALK: {
        const float a = WalkerBoss::GetAngleToPoint(m->GetWorldMatrix(), truck->GetPosition());
        if (std::fabs(a) > 10.0f * PEER_DEG)
            turn(a);
        break;
    }
    case WALKER_TURN: {
        const float a = WalkerBoss::GetAngleToPoint(m->GetWorldMatrix(), truck->GetPosition());
        if (std::fabs(a) < 5.0f * PEER_DEG) {
            m->SetActivity(1, true, true);
            w.state = WALKER_IDLE;
        } else {
            m->SetActivity(a > 0.0f ? 12 : 11, true, true);
        }
        break;
    }
    case WALKER_FIRE: {
        if (transition || !(w.shotTimer >= w.shotPeriod))
            break;
        --w.shotsLeft;
        w.shotTimer = 0.0f;
        bool fired = false;
        if (w.barrelCount > 0) {
            const Vec3 aim = TruckAimPoint();
            const Vec3 b = m->GetBoneMatrix(w.barrels[w.barrel]).GetTranslation();
            w.barrel = (w.barrel + 1) % w.barrelCount;
            fired = std::fabs(WalkerBoss::GetAngleToPoint(m->GetWorldMatrix(), aim)) <= 15.0f * PEER_DEG;
            if (fired) {
                const Vec3 d = aim - b;
                benchmark::DoNotOptimize(d * (1.0f / std::sqrt(d.LengthSquared() + 1.1920929e-7f)));
                ++w.shots;
            }
        }
        if (!fired || w.shotsLeft <= 0) {
            m->SetActivity(1, true, true);
            w.state = WALKER_IDLE;
        }
        break;
    }
    default:
        return;
    }
    if (w.headBone < 0)
        return;
    const Matrix4 head = m->GetBoneMatrix(w.headBone);
    const float a = WalkerBoss::GetAngleToPoint(head, truck->GetPosition());
    float step = w.headTurnSpeed * (a > 0.0f ? 1.0f : (a < 0.0f ? -1.0f : 0.0f)) * dt;
    if (std::fabs(step) > std::fabs(a))
        step = a;
    if (step != 0.0f && std::isfinite(step))
        m->SetBodyBoneMatrix(w.headBone, Matrix4::RotationY(step) * head);
}

// The enemies run by their rows' own loops only. The guns' frames are the container's
// whole update pass, which updates an entity of the table and, first, its parent when the
// parent is flagged as updating: the flashes a gunship or soldier started would bring
// their holders' frames (shots, flight) into the guns' timing. So after a row's frames its
// entities lose the flag and their children leave the table.
template <typename T>
void LeaveUpdatePass(const std::vector<T*>& entities)
{
    EntityInnerContainer& table = EntityContainer::Get()->GetUpdateTable();
    std::vector<BaseEntity*> children;
    for (i32 i = table.GetHead(); i >= 0; i = table.GetNode(i).next) {
        BaseEntity* e = table.GetNode(i).object;
        for (BaseEntity* up = e ? e->GetParent() : nullptr; up; up = up->GetParent())
            if (std::find(entities.begin(), entities.end(), up) != entities.end()) {
                children.push_back(e);
                break;
            }
    }
    for (BaseEntity* e : children)
        e->SetUpdating(false);
    for (T* e : entities) {
        e->SetUpdating(false);
        e->ClearFlags(ENTITY_UPDATING);
    }
}

void LeaveUpdatePass()
{
    LeaveUpdatePass(g_enemies->helicopters);
    LeaveUpdatePass(g_enemies->soldiers);
    LeaveUpdatePass(g_enemies->walkers);
}

// The gunships' bombs are entities of the update table that would go off in the other
// rows' frames: they go with the gunships' frames.
void RemoveBombs()
{
    EntityInnerContainer& table = EntityContainer::Get()->GetUpdateTable();
    std::vector<BaseEntity*> bombs;
    for (i32 i = table.GetHead(); i >= 0; i = table.GetNode(i).next)
        if (BaseEntity* e = table.GetNode(i).object; e && e->IsA(&ProximityMine::s_classDesc))
            bombs.push_back(e);
    for (BaseEntity* e : bombs)
        e->Remove();
    EntityContainer::Get()->PurgeRemoved();
}

void BM_Helicopters(benchmark::State& state)
{
    for (int f = 0; f < 120; ++f) { // warm-up: the tracers' list fills, every barrel has fired
        EnemyFrame(g_enemies->helicopters);
        EnemyTracerFrame();
    }
    const u64 before = EnemyAllocations();
    u64 frames = 0;
    const TimedCount count;
    for (auto _ : Timed(state, Side::Ours)) {
        EnemyFrame(g_enemies->helicopters);
        EnemyTracerFrame();
        ++frames;
    }
    g_enemies->helicopterTimed[0] = count.Take(u64(state.iterations()));
    g_enemies->helicopterAllocations = frames ? double(EnemyAllocations() - before) / double(frames) : 0.0;
    state.SetItemsProcessed(state.iterations() * HELICOPTERS);
    RemoveBombs();
    LeaveUpdatePass();
}

void BM_PeerHelicopters(benchmark::State& state)
{
    for (int f = 0; f < 120; ++f)
        PeerHelicopterFrame();
    const TimedCount count;
    for (auto _ : Timed(state, Side::Peer))
        PeerHelicopterFrame();
    g_enemies->helicopterTimed[1] = count.Take(u64(state.iterations()));
    state.SetItemsProcessed(state.iterations() * HELICOPTERS);
}

BENCHMARK(BM_Helicopters);
BENCHMARK(BM_PeerHelicopters);

// The enemies of a row with the tracers their shots fly as, timed with the allocations
// they make per frame.
template <typename T>
void EnemyRowFrames(benchmark::State& state, const std::vector<T*>& entities, double& allocations,
                    TimedCounts& timed)
{
    for (int f = 0; f < 120; ++f) { // warm-up: the tracers' list fills, the animations cycle
        EnemyFrame(entities);
        EnemyTracerFrame();
    }
    const u64 before = EnemyAllocations();
    u64 frames = 0;
    const TimedCount count;
    for (auto _ : Timed(state, Side::Ours)) {
        EnemyFrame(entities);
        EnemyTracerFrame();
        ++frames;
    }
    timed = count.Take(u64(state.iterations()));
    allocations = frames ? double(EnemyAllocations() - before) / double(frames) : 0.0;
    state.SetItemsProcessed(state.iterations() * i64(entities.size()));
    LeaveUpdatePass();
}

void BM_Soldiers(benchmark::State& state)
{
    EnemyRowFrames(state, g_enemies->soldiers, g_enemies->soldierAllocations, g_enemies->soldierTimed[0]);
}

void BM_PeerSoldiers(benchmark::State& state)
{
    for (int f = 0; f < 120; ++f)
        PeerSoldierFrame();
    const TimedCount count;
    for (auto _ : Timed(state, Side::Peer))
        PeerSoldierFrame();
    g_enemies->soldierTimed[1] = count.Take(u64(state.iterations()));
    state.SetItemsProcessed(state.iterations() * SOLDIERS);
}

// The walker's shots are no tracers (nor, without its "ammo", entities).
void BM_Walker(benchmark::State& state)
{
    for (int f = 0; f < 120; ++f)
        WalkerFrame();
    const u64 before = EnemyAllocations();
    u64 frames = 0, turns = 0;
    const WalkerBoss* walker = g_enemies->walkers.empty() ? nullptr : g_enemies->walkers[0];
    for (auto _ : Timed(state, Side::Ours)) {
        const u32 barrel = walker ? walker->m_currentBarrel : 0;
        WalkerFrame();
        turns += walker && walker->m_currentBarrel != barrel;
        ++frames;
    }
    g_enemies->walkerTimed[0] = {u64(state.iterations()), double(turns), 0.0};
    g_enemies->walkerAllocations = frames ? double(EnemyAllocations() - before) / double(frames) : 0.0;
    state.SetItemsProcessed(state.iterations());
    LeaveUpdatePass();
}

void BM_PeerWalker(benchmark::State& state)
{
    const PeerWalker& peer = g_enemies->peerWalker;
    u64 turns = 0;
    for (auto _ : Timed(state, Side::Peer)) {
        const u32 barrel = peer.barrel;
        PeerWalkerFrame();
        turns += peer.barrel != barrel;
    }
    g_enemies->walkerTimed[1] = {u64(state.iterations()), double(turns), 0.0};
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Soldiers);
BENCHMARK(BM_PeerSoldiers);
BENCHMARK(BM_Walker);
BENCHMARK(BM_PeerWalker);

struct EnemyRow {
    const char* name;
    const char* benchmark;
    const char* peer;
    double EnemyWorld::*allocations;
    Check EnemyWorld::*check;
};

const EnemyRow ENEMY_ROWS[] = {
    {"4 helicopters", "BM_Helicopters", "BM_PeerHelicopters", &EnemyWorld::helicopterAllocations,
     &EnemyWorld::helicopterCheck},
    {"40 soldiers", "BM_Soldiers", "BM_PeerSoldiers", &EnemyWorld::soldierAllocations, &EnemyWorld::soldierCheck},
    {"the walker", "BM_Walker", "BM_PeerWalker", &EnemyWorld::walkerAllocations, &EnemyWorld::walkerCheck},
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
// Frames in which neither side fires compare nothing: the run must hold shots.
template <typename T>
Check CheckEnemies(const std::vector<T*>& entities, void (*peerFrame)(), int frames)
{
    std::vector<float> ends;
    CountTracerLaunches(ends);
    ResetCounts();
    SeedRand(11);
    // A shot falls due on the very frame its period ends: both sides read the same clock,
    // or rounding puts one side's shot a frame later.
    const float clock = EntityContainer::s_time;
    u64 tracers = 0;
    for (int f = 0; f < frames; ++f) {
        EnemyFrame(entities);
        EnemyTracerFrame();
        tracers += CountTracerLaunches(ends);
    }
    const SideCounts ours = TakeCounts(tracers);
    ResetCounts();
    SeedRand(11);
    EntityContainer::s_time = clock;
    const u64 peerTracers = g_enemies->peerTracers.launched;
    for (int f = 0; f < frames; ++f)
        peerFrame();
    const SideCounts peer = TakeCounts(g_enemies->peerTracers.launched - peerTracers);
    if (ours.effects == 0 && peer.effects == 0)
        return Check{Format("no shot on either side in %d frames", frames), false};
    const Check same = SameWork(ours, peer);
    return Check{Format("%d frames: %s", frames, same.text.c_str()), same.held};
}

// The walker against its peer from the same start (the same place, activity and clock,
// the same random sequence), frame by frame: the same state each frame, as many shots,
// the body and the head where ours left them.
Check CheckWalker(WalkerBoss* walker, PeerWalker& peer)
{
    constexpr int FRAMES = 1800;
    std::vector<i32> states;
    states.reserve(FRAMES);
    SeedRand(23);
    u64 shots = 0;
    for (int f = 0; f < FRAMES; ++f) {
        const u32 barrel = walker->m_currentBarrel;
        WalkerFrame();
        shots += walker->m_currentBarrel != barrel;
        states.push_back(walker->m_state);
    }
    SeedRand(23);
    const u64 peerShotsBefore = peer.shots;
    u64 peerBarrelShots = 0;
    u32 differ = 0, visited = 0;
    for (int f = 0; f < FRAMES; ++f) {
        const u32 barrel = peer.barrel;
        PeerWalkerFrame();
        peerBarrelShots += peer.barrel != barrel;
        differ += peer.state != states[size_t(f)];
        visited |= 1u << u32(peer.state);
    }
    const float place = (walker->GetPosition() - peer.model->GetPosition()).Length();
    const float head = peer.headBone >= 0 ? (walker->GetBoneMatrix(peer.headBone).GetRow(2) -
                                              peer.model->GetBoneMatrix(peer.headBone).GetRow(2)).Length()
                                          : 0.0f;
    const bool walked = (visited & (1u << WALKER_WALK)) && (visited & (1u << WALKER_TURN)) &&
                        (visited & (1u << WALKER_FIRE));
    g_enemies->walkerShots = shots;
    return Check{Format("%d frames turning, walking and firing: %u frames in another state, %llu and %llu shots "
                        "(%llu within the sector), body %.1e m and head %.1e apart",
                        FRAMES, differ, (unsigned long long)shots, (unsigned long long)peerBarrelShots,
                        (unsigned long long)(peer.shots - peerShotsBefore), double(place), double(head)),
                 walked && differ == 0 && shots == peerBarrelShots && shots > 0 && place < 1e-3f && head < 1e-3f};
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

// Four gunships and four plain models on the same circle, a quarter apart, 25 m up, all
// at the start of their flight with no shot fired yet; and the peer's gunships over the
// models, with the same numbers and names read once.
bool SpawnHelicopters()
{
    EnemyWorld& w = *g_enemies;
    for (u32 i = 0; i < HELICOPTERS; ++i) {
        const float a = float(i) * 1.5707963f;
        const Vec3 at = ENEMY_ORIGIN + Vec3(std::cos(a) * 55.0f, 25.0f, std::sin(a) * 55.0f);
        auto* h = EnemySpawn<Helicopter>("Helicopter_Gunship", at, GameClass::Helicopter);
        auto* model = EnemySpawn<AnimatedEntity>("BenchHelicopterModel", at, GameClass::AnimatedEntity);
        if (!h || !model)
            return false;
        h->SetRelationshipGroup(2);
        h->PostSpawn();
        h->m_shooting = true;
        model->SetActivity(ANIM_ACTIVITY_IDLE, true, true);
        w.helicopters.push_back(h);
        w.helicopterPeers.push_back(model);
        PeerHelicopter p;
        p.self = h;
        p.model = model;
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
        w.peerHelicopters.push_back(p);
        if (p.barrelCount == 0 || !effect)
            return false;
        for (u32 k = 0; k < p.barrelCount; ++k) {
            EffectEntity*& flash = w.peerHelicopters.back().flashes[k];
            flash = static_cast<EffectEntity*>(EffectEntity::Create());
            if (!flash)
                return false;
            flash->CreateEffect(effect);
            flash->Stop();
        }
    }
    return true;
}

// The gunships, their models and the peer's flashes gone, their bodies with them.
void RemoveHelicopters()
{
    EnemyWorld& w = *g_enemies;
    for (PeerHelicopter& p : w.peerHelicopters)
        for (EffectEntity*& e : p.flashes)
            if (e) {
                EffectEntity::Destroy(e);
                e = nullptr;
            }
    w.peerHelicopters.clear();
    for (Helicopter* h : w.helicopters)
        h->Remove();
    for (AnimatedEntity* m : w.helicopterPeers)
        m->Remove();
    w.helicopters.clear();
    w.helicopterPeers.clear();
    EntityContainer::Get()->PurgeRemoved();
}

// The rows' checks. The gunships' timed frames leave them anywhere in their flight, maybe
// where none of them has the truck ahead: both sides start again from fresh gunships, as
// the timed frames did, and fly a whole round of their flight.
void CheckEnemyRows()
{
    EnemyWorld& w = *g_enemies;
    RemoveBombs();
    RemoveHelicopters();
    // The shot times are sums on the shared clock, whose float steps grow with it: the
    // same clock as at the start gives the same shots in every run.
    EntityContainer::s_time = w.startTime;
    if (!SpawnHelicopters()) {
        w.helicopterCheck = Check{"the gunships could not be made again", false};
    } else {
        const Sequence* flight = w.helicopters[0]->GetSequence();
        const float round = flight ? flight->duration / w.helicopters[0]->m_speedFactor : 0.0f;
        const int frames = std::clamp(int(std::ceil(round / ENEMY_DT)), 240, 3600);
        const Check c = CheckEnemies(w.helicopters, &PeerHelicopterFrame, frames);
        w.helicopterCheck = Check{"fresh gunships over a round of their flight, " + c.text, c.held};
    }
    RemoveBombs();
    LeaveUpdatePass();
    for (PeerSoldier& p : w.peerSoldiers)
        SyncModel(p.model, p.self);
    w.soldierCheck = CheckEnemies(w.soldiers, &PeerSoldierFrame, 240);
    LeaveUpdatePass();
    // The gunships' shots follow their flight: the timed frames, of different lengths and
    // from different places in it, agree more loosely.
    w.helicopterCheck = Both(SameRates(w.helicopterTimed[0], w.helicopterTimed[1], 0.15), w.helicopterCheck);
    w.soldierCheck = Both(SameRates(w.soldierTimed[0], w.soldierTimed[1], 0.1), w.soldierCheck);
    w.walkerCheck = Both(SameRates(w.walkerTimed[0], w.walkerTimed[1], 0.1, "barrel turns", nullptr), w.walkerCheck);
}

} // namespace

bool BuildEnemies()
{
    g_enemies = new EnemyWorld();
    EnemyWorld& w = *g_enemies;
    w.startTime = EntityContainer::s_time;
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
    if (!SpawnHelicopters())
        return false;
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
    // The peer's model carries the same static body with the same trigger box round it.
    walkerPeer->m_solidType = 1;
    walkerPeer->m_physicsFlags |= ENTITY_PHYS_STATIC;
    if (walkerPeer->CreatePhysics() && walkerPeer->m_actor) {
        const Vec3* bounds = walkerPeer->GetBoundingBox();
        PhysicsActor::AddBoxShape(walkerPeer->m_actor, (bounds[1] - bounds[0]) * (0.5f * 1.1f),
                                  Matrix4::Translation((bounds[1] + bounds[0]) * 0.5f), TRIGGER_ENTER | TRIGGER_STAY,
                                  WALKER_TRIGGER_GROUP, 0);
    }
    PeerWalker& p = w.peerWalker;
    p.model = walkerPeer;
    p.barrelCount = walker->m_barrelCount;
    for (u32 k = 0; k < p.barrelCount; ++k)
        p.barrels[k] = walker->m_barrels[k];
    p.headBone = walker->m_headBone;
    p.headTurnSpeed = walker->m_headTurnSpeed;
    p.shotPeriod = 60.0f / walker->m_firingRate;
    p.timeBetweenBursts = walker->m_timeBetweenShots;
    p.burst = walker->BurstLength();
    // Both start alike: idle, the clocks at zero.
    for (AnimatedEntity* e : {static_cast<AnimatedEntity*>(walker), walkerPeer})
        e->SetActivity(1, true, true);
    walker->m_state = WALKER_IDLE;
    walker->m_shotTimer = 0.0f;
    walker->m_currentBarrel = 0;
    w.walkers.push_back(walker);
    w.walkerPeers.push_back(walkerPeer);
    w.walkerCheck = CheckWalker(walker, p);
    LeaveUpdatePass();
    return true;
}

void ReportEnemies(RatioReporter& reporter)
{
    if (g_enemies)
        CheckEnemyRows();
    for (const EnemyRow& row : ENEMY_ROWS) {
        const Check c = g_enemies ? g_enemies->*row.check : Check{"not built", false};
        reporter.PrintVerdict(std::string(row.name) + " / plain loop", row.benchmark, row.peer, 1.5,
                              Check{"same models and frames: " + c.text, c.held});
        const double allocations = g_enemies ? g_enemies->*row.allocations : -1.0;
        PrintVerdict({std::string(row.name) + " allocations", allocations, 0.0, "allocs/frame",
                      "global heap's count over the timed frames; " + c.text, c.held, allocations >= 0.0});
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
