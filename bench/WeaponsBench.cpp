// The weapons against plain loops doing the same work, in the same run (the loops are
// the peers of WeaponsBenchPeers.h: packed state, the same engine calls, no entities):
//   - eight machine guns of the definition "MachineGun_Roof" (600 shots a minute, tracers)
//     held firing at a wall of boxes for one cadence cycle of six frames (each gun shoots
//     once: the cadence, one trace, the push, the damage, the impact request, the muzzle
//     flash moved and started, the tracer's launch and flight), against a packed loop of
//     the same steps. Aim: at most 1.3 x, and no heap allocation per frame.
//   - 200 rockets flying with ground following over a floor (one frame each: the ageing,
//     the downward ray, the steering, the segment trace, the new pose), against a packed
//     loop of the same flight. Aim: at most 1.3 x, and no heap allocation per frame.
//   - BlastWave::Explode among 128 dynamic boxes of 128 entities, against a plain loop of
//     the same overlap, fall-off, pushes and damage. Aim: at most 1.5 x.
//   - the hand weapons' rows (HandWeaponsBench.cpp): NPC rifles, the slash tail's strip and
//     the blade's hit test against their plain loops.
//   - the enemies' rows (EnemiesBench.cpp): gunships, foot soldiers and the walker against
//     plain loops of their animation, aim, shots and tracers.
// Each compared row is checked outside the timing: both sides run the same frames from
// the same state, and the pushes, their impulse, the damage and the effects started (or
// the rockets' poses) must agree.
//
//     bench_weapons [--benchmark_filter=REGEX] [--benchmark_min_time=0.5]
#include <benchmark/benchmark.h>

#include <algorithm>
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
#include "WeaponsBenchPeers.h"
#include "engine/ModelManager.h"
#include "game/Ondrava/BaseMonster.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameClasses.h"
#include "game/entities/GameEvent.h"
#include "game/entities/RelationshipTable.h"
#include "game/logic/LevelPhysics.h"
#include "game/vehicles/Vehicle.h"
#include "game/weapons/BlastWave.h"
#include "game/weapons/HitscanGuns.h"
#include "game/weapons/Shell.h"
#include "game/weapons/Tracer.h"
#include "game/weapons/WeaponUtil.h"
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
#include "sound/SoundSystem.h"

using namespace zel;
using namespace zel::ai;

namespace {

constexpr u32 GUNS = 8;
constexpr u32 BOXES = 128;
constexpr int CYCLE = 6; // frames between two shots of a gun at 600 a minute
constexpr int STREAK_SETTLE_CYCLES = 10; // a second of frames: every earlier streak has ended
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

// A machine gun of the peer: its cadence, its muzzles (the model has no animation, so
// they stand where the gun's bones are), its shot's numbers and names read once, and a
// muzzle flash of its own out of the entities' update table.
struct PeerGun {
    MachineGun* self = nullptr; // who shoots: the inflictor of the damage and its side
    Matrix4 muzzles[GUN_MAX_FIRE_JOINTS];
    u32 jointCount = 0;
    u32 joint = 0;
    float timer = 0.0f;
    float period = 0.1f;
    Vec3 forward;
    float dispersion = 0.0f;
    float range = 300.0f;
    float push = 0.0f; // shell mass x speed
    float damage = 0.0f;
    float shellSpeed = 0.0f;
    const char* impact = nullptr;
    const char* onceSound = nullptr;
    EffectEntity* flash = nullptr;
};

// A rocket of the peer: its pose, speed and age.
struct PeerRocket {
    Vec3 position;
    Quaternion rotation;
    float speed = 0.0f;
    float timer = 0.0f;
    Matrix4 pose;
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
    std::vector<PeerGun> peerGuns;
    bench::PeerTracers peerTracers;
    u64 peerShots = 0;
    std::vector<PeerRocket> peerRockets;
    std::vector<PeerRocket> peerRocketStarts;
    int peerRocketFrame = 0;
    float rocketMaxSpeed = 0.0f, rocketAcceleration = 0.0f, rocketTurnRadius = 10.0f, rocketAltitude = 1.5f;
    bool rocketOverGround = true;
    bench::Check gunCheck{"not checked", false};
    bench::Check rocketCheck{"not checked", false};
    bench::Check blastCheck{"not checked", false};
    // What each side's timed frames did (ours, the peer's): the targets' pushes and damages;
    // the rockets' place in their lap, the frames run and where the rockets stood at the end.
    bench::TimedCounts gunTimed[2], blastTimed[2];
    struct RocketsLeft {
        int lapFrame = -1;
        u64 frames = 0, iterations = 0;
        std::vector<Vec3> positions;
    } rocketsLeft[2];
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

BaseEntity* AddTarget()
{
    auto* owner = new bench::CountingTarget();
    EntityContainer::Get()->AddEntity(owner);
    return owner;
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

bool BuildPeers();

void SetGunsFiring(bool on)
{
    for (MachineGun* g : g_world->guns) {
        if (on)
            g->m_shellsInCharge = g->m_chargeSize;
        g->SetTrigger(on);
        g->SetUpdating(on);
    }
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
        if (!AddBox(Vec3(float(i) * 3.0f - 12.0f, 2.0f, -40.0f), 1.0f, false, AddTarget()))
            return false;
    }
    // 128 crates of their own entities round the blast's centre at (0, 0, 200).
    for (u32 i = 0; i < BOXES; ++i) {
        BaseEntity* owner = AddTarget();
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
    // Warm up: the tracer list holds all its reusable tracers, every gun has fired. The
    // list grows only when every listed tracer is in flight, which the guns and rifles
    // below reach now and then (a burst of misses flies the whole range): 32 streaks
    // launched at once make it full here, so the timed frames never count its growth.
    EntityContainer::s_frameTime = DT;
    for (u32 i = 0; i < TRACER_LIST_SIZE; ++i)
        Tracer::Launch(Vec3(0.0f, 50.0f, 400.0f), Vec3(0.0f, 1.0f, 0.0f), TRACER_MAX_SPEED, 20.0f);
    if (Tracer::GetListCount() != TRACER_LIST_SIZE)
        return false;
    for (MachineGun* g : w.guns)
        g->SetTrigger(true);
    for (int f = 0; f < 120; ++f) {
        GunFrame();
        for (MachineGun* g : w.guns)
            g->m_shellsInCharge = g->m_chargeSize; // never stop to recharge
    }
    // The guns fire and update in their own benchmark only: out of the update table, the
    // other rows' entity frames do not run them.
    SetGunsFiring(false);
    return BuildPeers();
}

const char* DefText(const BaseEntity* e, const char* key)
{
    return WeaponDefString(e, key);
}

// The peers' state from the game's: the guns' muzzles and numbers, the rockets' starts.
bool BuildPeers()
{
    World& w = *g_world;
    for (MachineGun* g : w.guns) {
        PeerGun p;
        p.self = g;
        p.jointCount = g->m_fireJointCount;
        for (u32 k = 0; k < p.jointCount; ++k)
            p.muzzles[k] = g->GetBoneMatrix(g->m_fireJoints[k]);
        p.joint = g->m_currentFireJoint;
        p.timer = g->m_fireTimer;
        p.period = g->GetShotPeriod();
        p.forward = g->GetDirection();
        p.dispersion = g->m_shotDispersion;
        p.range = g->m_firingRange;
        p.push = g->m_shellMass * g->m_shellSpeed;
        p.damage = g->m_shellDamage * g->m_damageCoef;
        p.shellSpeed = g->m_shellSpeed;
        p.impact = DefText(g, "impact_type");
        p.onceSound = DefText(g, "shot_once_sound");
        const char* effect = DefText(g, "firing_effect");
        p.flash = static_cast<EffectEntity*>(EffectEntity::Create());
        if (!p.flash || !effect || p.jointCount == 0)
            return false;
        p.flash->CreateEffect(effect);
        p.flash->Stop();
        w.peerGuns.push_back(p);
    }
    BaseEntity* tracer = Tracer::GetListCount() ? Tracer::GetListed(0).GetEntity() : nullptr;
    if (!tracer)
        return false;
    const Vec3* box = tracer->GetBoundingBox();
    w.peerTracers.length = box ? box[1].z - box[0].z : 0.0f;
    Rocket* first = w.rockets.front();
    w.rocketMaxSpeed = first->m_maxSpeed;
    w.rocketAcceleration = first->m_acceleration;
    w.rocketTurnRadius = first->m_turnRadius;
    w.rocketAltitude = first->m_altitude;
    w.rocketOverGround = first->m_flyOverGround;
    for (Rocket* r : w.rockets) {
        PeerRocket p;
        p.position = r->GetPosition();
        p.rotation = r->GetRotation().GetNormalized();
        p.speed = r->m_speed;
        p.pose = r->GetWorldMatrix();
        w.peerRocketStarts.push_back(p);
    }
    w.peerRockets = w.peerRocketStarts;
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

// One shot of a peer gun: the trace, then on a hit the push, the impact request and the
// damage, and the tracer to where the bullet stopped.
void PeerGunShot(PeerGun& g)
{
    World& w = *g_world;
    const Vec3 muzzle = g.muzzles[g.joint].GetTranslation();
    const Vec3 d = RandomConeDir(g.forward, g.dispersion);
    TraceFilterShooter filter(nullptr);
    TraceResult r;
    TraceHelpers::TraceLine(muzzle, muzzle + d * g.range, r, 3u, GUN_TRACE_GROUPS, &filter);
    float length = g.range;
    if (r.hitCount > 0) {
        BaseEntity* hit = r.entity ? static_cast<BaseEntity*>(r.entity) : nullptr;
        bench::PeerPush(r.actor, hit, d * g.push, r.point, nullptr);
        const int bone = hit && r.actor ? hit->GetActorBone(r.actor) : 0;
        bench::PeerImpact(g.impact, r.shape ? r.shape->GetMaterial() : u16(0), r.point, r.normal, hit, bone, 7u);
        if (hit && !BaseEntity::IsFriendOf(hit, g.self)) {
            DamageInfo info;
            info.InitWithDirection(g.self, nullptr, Vec3(0.0f, 0.0f, 0.0f), d, g.damage, DMG_GENERIC);
            hit->TakeDamage(info);
        }
        length = r.distance;
    }
    w.peerTracers.Launch(muzzle, d, g.shellSpeed, length);
}

// One frame of the peer's guns: the cadence, the shots with their sound and muzzle flash
// (moved to the muzzle and started), the flashes' and the tracers' flights.
void PeerGunFrame()
{
    World& w = *g_world;
    EntityContainer::s_frameTime = DT;
    EntityContainer::s_time += DT;
    SoundSystem* sound = SoundSystem::Get();
    for (PeerGun& g : w.peerGuns) {
        if (g.timer >= g.period) {
            g.joint = (g.joint + 1) % g.jointCount;
            PeerGunShot(g);
            g.timer -= g.period;
            ++w.peerShots;
            const Vec3 at = g.muzzles[0].GetTranslation();
            if (sound && at.DistanceSquared(sound->GetListenerPosition()) < GUN_NEAR_DISTANCE_SQ)
                bench::PeerSound(g.onceSound, at, false);
            g.flash->SetWorldMatrix(g.muzzles[g.joint]);
            g.flash->Start(false);
        }
        if (g.timer < g.period)
            g.timer += DT;
        g.flash->Update();
    }
    w.peerTracers.Frame();
}

// One frame of the peer's rockets, the same flight as Rocket::Update's without a target.
void PeerRocketFrame()
{
    World& w = *g_world;
    EntityContainer::s_frameTime = DT;
    EntityContainer::s_time += DT;
    if (++w.peerRocketFrame >= ROCKET_LAP) {
        w.peerRocketFrame = 0;
        w.peerRockets = w.peerRocketStarts;
    }
    const float T = DT;
    const float radius = w.rocketTurnRadius;
    const sdk::Vec3 down = PhysicsWorld::ToSdk(Vec3(0.0f, -1.0f, 0.0f));
    TraceFilterShooter filter(nullptr);
    for (PeerRocket& r : w.peerRockets) {
        r.timer = 1.0f + T;
        const Vec3 start = r.position;
        Quaternion q = r.rotation;
        Vec3 f = q.RotateVector(Vec3(0.0f, 0.0f, -1.0f));
        r.speed = std::min(r.speed + w.rocketAcceleration * T, w.rocketMaxSpeed);
        Vec3 step = f * (r.speed * T);
        if (w.rocketOverGround && r.timer > 0.2f) {
            const Vec3 ahead = start + step;
            sdk::RaycastHit hit;
            const sdk::Ray ray{PhysicsWorld::ToSdk(ahead), down};
            if (PhysicsWorld::RaycastClosestShape(ray, sdk::STATIC_SHAPES, hit, 2, 10.0f * w.rocketAltitude, 0) &&
                std::fabs(w.rocketAltitude - hit.distance) > 0.1f) {
                const Vec3 desired = ahead + Vec3(0.0f, w.rocketAltitude - hit.distance, 0.0f);
                const Vec3 e = desired - start;
                const float el = e.Length();
                if (el > 1e-6f) {
                    const Vec3 eu = e * (1.0f / el);
                    const float angle = ClampedAngle(eu.Dot(f));
                    const Vec3 c = f.Cross(eu);
                    const float cl = c.Length();
                    if (angle > 0.02f && r.speed > 1e-6f && cl > 1e-6f) {
                        const float turn = std::min(angle, r.speed / radius * T);
                        q = (Quaternion::FromAxisAngle(c * (1.0f / cl), turn) * q).GetNormalized();
                        f = q.RotateVector(Vec3(0.0f, 0.0f, -1.0f));
                        step = f * (r.speed * T);
                    }
                }
            }
        }
        TraceResult result;
        TraceHelpers::TraceLine(start, start + step, result, sdk::ALL_SHAPES, SHELL_TRACE_GROUPS, &filter);
        r.position = start + step;
        r.rotation = q;
        r.pose = q.ToMatrix();
        r.pose.SetTranslation(r.position);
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
    for (auto _ : bench::Timed(state, bench::Side::Ours)) {
        RocketFrame();
        ++frames;
    }
    g_rocketAllocationsPerFrame = frames ? double(Allocations() - before) / double(frames) : 0.0;
    World::RocketsLeft& left = g_world->rocketsLeft[0];
    left = {g_world->rocketFrame, frames, u64(state.iterations()), {}};
    for (Rocket* r : g_world->rockets)
        left.positions.push_back(r->GetPosition());
    state.SetItemsProcessed(state.iterations() * ROCKETS);
}

void BM_PeerRockets(benchmark::State& state)
{
    for (int f = 0; f < ROCKET_LAP; ++f) // warm-up
        PeerRocketFrame();
    u64 frames = 0;
    for (auto _ : bench::Timed(state, bench::Side::Peer)) {
        PeerRocketFrame();
        benchmark::DoNotOptimize(g_world->peerRockets.data());
        ++frames;
    }
    World::RocketsLeft& left = g_world->rocketsLeft[1];
    left = {g_world->peerRocketFrame, frames, u64(state.iterations()), {}};
    for (const PeerRocket& r : g_world->peerRockets)
        left.positions.push_back(r.position);
    state.SetItemsProcessed(state.iterations() * ROCKETS);
}

void BM_MachineGuns(benchmark::State& state)
{
    SetGunsFiring(true);
    // The trigger's first frame is not a steady one, and the streaks the other rows left
    // flying (a rifle's miss flies up to 0.75 s) end before the count and the clock start.
    for (int c = 0; c < STREAK_SETTLE_CYCLES; ++c) {
        for (int f = 0; f < CYCLE; ++f)
            GunFrame();
        for (MachineGun* g : g_world->guns)
            g->m_shellsInCharge = g->m_chargeSize;
    }
    const u64 before = Allocations();
    u64 frames = 0;
    const bench::TimedCount count;
    for (auto _ : bench::Timed(state, bench::Side::Ours)) {
        for (int f = 0; f < CYCLE; ++f)
            GunFrame();
        frames += CYCLE;
        for (MachineGun* g : g_world->guns)
            g->m_shellsInCharge = g->m_chargeSize;
    }
    g_world->gunTimed[0] = count.Take(u64(state.iterations()) * CYCLE);
    g_allocationsPerFrame = frames ? double(Allocations() - before) / double(frames) : 0.0;
    SetGunsFiring(false);
    state.SetItemsProcessed(state.iterations() * GUNS);
}

void BM_PeerGuns(benchmark::State& state)
{
    for (int f = 0; f < CYCLE; ++f)
        PeerGunFrame();
    const bench::TimedCount count;
    for (auto _ : bench::Timed(state, bench::Side::Peer)) {
        for (int f = 0; f < CYCLE; ++f)
            PeerGunFrame();
        benchmark::DoNotOptimize(g_world->peerShots);
    }
    g_world->gunTimed[1] = count.Take(u64(state.iterations()) * CYCLE);
    state.SetItemsProcessed(state.iterations() * GUNS);
}

void BM_BlastExplode(benchmark::State& state)
{
    BlastWave* b = g_world->blast;
    const bench::TimedCount count;
    for (auto _ : bench::Timed(state, bench::Side::Ours)) {
        b->ClearFlags(ENTITY_REMOVED | ENTITY_DEAD);
        BlastWave::Explode(b);
    }
    g_world->blastTimed[0] = count.Take(u64(state.iterations()));
    state.SetItemsProcessed(state.iterations() * BOXES);
}

// The peer's blast: the same overlap, and for each body the same fall-off, push and
// damage (every body here has an entity of its own, so none is damaged twice).
void PeerBlast(BlastWave& b)
{
    const Vec3 c = b.GetPosition();
    OverlapResult found;
    PhysicsShared::OverlapSphere(c, b.m_radius, sdk::DYNAMIC_SHAPES, BLAST_OVERLAP_GROUPS, true, found);
    const float span = b.m_radius - b.m_minDistance;
    const auto fallOff = [&](float x) {
        return x <= b.m_minDistance ? 1.0f : span > 0.0f ? std::exp(-2.3f * (x - b.m_minDistance) / span) : 0.0f;
    };
    const float maxDamage = b.m_damageFactor * b.m_damageIntensity;
    const RelationshipTable* table = RelationshipTable::Get();
    for (i32 i = 0; i < found.count; ++i) {
        auto* a = static_cast<PhysicsActor*>(found.actors[i]->userData);
        auto* entity = static_cast<BaseEntity*>(a->owner);
        const Vec3 d = a->pose.GetTranslation() - c;
        const float dist = d.Length();
        const Vec3 p = SafeNormalize(SafeNormalize(d) + b.m_upTerm);
        const float m = b.m_directVelocityChange ? a->GetMass() : 1.0f;
        const Vec3 impulse = p * (b.m_intensity * fallOff(dist + 0.3f * b.m_radius) * m);
        if (entity)
            entity->OnImpact(a, impulse, c, nullptr);
        if (a->IsDynamic() && !a->IsKinematic()) {
            a->AddForceAtPos(impulse, c, sdk::IMPULSE);
            a->WakeUp();
        }
        if (!entity || (table && table->Get(b.m_relationshipGroup, entity->m_relationshipGroup) ==
                                     RELATIONSHIP_FRIENDLY))
            continue;
        DamageInfo info;
        info.InitWithDirection(&b, nullptr, c, SafeNormalize(d), fallOff(dist) * maxDamage,
                               DMG_EXPLOSION | DMG_ALWAYSGIB);
        entity->TakeDamage(info);
    }
}

void BM_PeerBlast(benchmark::State& state)
{
    const bench::TimedCount count;
    for (auto _ : bench::Timed(state, bench::Side::Peer))
        PeerBlast(*g_world->blast);
    g_world->blastTimed[1] = count.Take(u64(state.iterations()));
    state.SetItemsProcessed(state.iterations() * BOXES);
}

BENCHMARK(BM_MachineGuns);
BENCHMARK(BM_PeerGuns);
BENCHMARK(BM_Rockets);
BENCHMARK(BM_PeerRockets);
BENCHMARK(BM_BlastExplode);
BENCHMARK(BM_PeerBlast);

// Both sides over the same frames from the same state, outside the timing: the guns
// from their cadence now, the rockets from their starts, one blast each.
void CheckWork()
{
    World& w = *g_world;
    constexpr int FRAMES = 10 * CYCLE;
    // The guns: shots fired (each starts its muzzle flash) and tracers launched, the
    // peer's cadence and muzzles where the game's stand.
    SetGunsFiring(true);
    for (u32 i = 0; i < GUNS; ++i) {
        w.peerGuns[i].timer = w.guns[i]->m_fireTimer;
        w.peerGuns[i].joint = w.guns[i]->m_currentFireJoint;
    }
    std::vector<float> ends;
    bench::CountTracerLaunches(ends);
    bench::ResetCounts();
    u64 shots = 0, tracers = 0;
    for (int f = 0; f < FRAMES; ++f) {
        i32 before = 0, after = 0;
        for (MachineGun* g : w.guns)
            before += g->m_shellsInCharge;
        GunFrame();
        for (MachineGun* g : w.guns)
            after += g->m_shellsInCharge;
        shots += u64(before - after);
        tracers += bench::CountTracerLaunches(ends);
    }
    SetGunsFiring(false);
    const bench::SideCounts ours = bench::TakeCounts(shots + tracers);
    bench::ResetCounts();
    const u64 peerShots = w.peerShots, peerTracers = w.peerTracers.launched;
    for (int f = 0; f < FRAMES; ++f)
        PeerGunFrame();
    const bench::SideCounts peer =
        bench::TakeCounts(w.peerShots - peerShots + w.peerTracers.launched - peerTracers);
    w.gunCheck = bench::SameWork(ours, peer);

    // The rockets: where each side's timed frames left them against the other side run
    // from the lap's start to the same frame of it; every timed iteration ran its frame.
    float worst = 0.0f;
    bool ran = true;
    for (int side = 0; side < 2; ++side) {
        const World::RocketsLeft& left = w.rocketsLeft[side];
        ran = ran && left.frames > 0 && left.frames == left.iterations && left.lapFrame >= 0 &&
              left.positions.size() == ROCKETS;
        if (!ran)
            break;
        if (side == 0) {
            w.peerRocketFrame = ROCKET_LAP - 1;
            for (int f = 0; f <= left.lapFrame; ++f)
                PeerRocketFrame();
        } else {
            w.rocketFrame = ROCKET_LAP - 1;
            for (int f = 0; f <= left.lapFrame; ++f)
                RocketFrame();
        }
        for (u32 i = 0; i < ROCKETS; ++i) {
            const Vec3 other = side == 0 ? w.peerRockets[i].position : w.rockets[i]->GetPosition();
            worst = std::max(worst, (left.positions[i] - other).Length());
        }
    }
    w.rocketCheck = {ran ? Format("same %u poses where each side's %s and %s timed frames left them, in frames %d and %d "
                                  "of a lap (within %.1e m)",
                                  ROCKETS, bench::Grouped(double(w.rocketsLeft[0].frames)).c_str(),
                                  bench::Grouped(double(w.rocketsLeft[1].frames)).c_str(), w.rocketsLeft[0].lapFrame,
                                  w.rocketsLeft[1].lapFrame, double(worst))
                         : Format("the timed frames ran %s and %s of %s and %s iterations",
                                  bench::Grouped(double(w.rocketsLeft[0].frames)).c_str(),
                                  bench::Grouped(double(w.rocketsLeft[1].frames)).c_str(),
                                  bench::Grouped(double(w.rocketsLeft[0].iterations)).c_str(),
                                  bench::Grouped(double(w.rocketsLeft[1].iterations)).c_str()),
                     ran && worst < 1e-3f};

    // The blast: pushes, impulse and damage of one explosion each.
    bench::ResetCounts();
    w.blast->ClearFlags(ENTITY_REMOVED | ENTITY_DEAD);
    BlastWave::Explode(w.blast);
    const bench::SideCounts blastOurs = bench::TakeCounts(0);
    bench::ResetCounts();
    PeerBlast(*w.blast);
    const bench::SideCounts blastPeer = bench::TakeCounts(0);
    w.blastCheck = bench::Both(bench::SameWork(blastOurs, blastPeer),
                               bench::SameRates(w.blastTimed[0], w.blastTimed[1], 0.01));
    w.gunCheck = bench::Both(w.gunCheck, bench::SameRates(w.gunTimed[0], w.gunTimed[1], 0.05));
}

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
    CheckWork();
    const World& w = *g_world;
    reporter.PrintVerdict("machine guns / plain loop", "BM_MachineGuns", "BM_PeerGuns", 1.3,
                          bench::Check{Format("%u guns, a cycle of %d frames: %s", GUNS, CYCLE, w.gunCheck.text.c_str()),
                                       w.gunCheck.held});
    bench::PrintVerdict({"machine gun allocations", g_allocationsPerFrame, 0.0, "allocs/frame",
                         "global heap's count over the timed frames; " + w.gunCheck.text, w.gunCheck.held,
                         g_allocationsPerFrame >= 0.0});
    reporter.PrintVerdict("rockets / plain loop", "BM_Rockets", "BM_PeerRockets", 1.3, w.rocketCheck);
    bench::PrintVerdict({"rocket allocations", g_rocketAllocationsPerFrame, 0.0, "allocs/frame",
                         "global heap's count over the timed frames; " + w.rocketCheck.text, w.rocketCheck.held,
                         g_rocketAllocationsPerFrame >= 0.0});
    reporter.PrintVerdict("BlastWave::Explode / plain loop", "BM_BlastExplode", "BM_PeerBlast", 1.5,
                          bench::Check{Format("%u boxes: %s", BOXES, w.blastCheck.text.c_str()), w.blastCheck.held});
    bench::ReportHandWeapons(reporter);
    bench::ReportEnemies(reporter);
    bench::DestroyHandWeapons();
    bench::DestroyEnemies();
    for (PeerGun& g : g_world->peerGuns)
        if (g.flash)
            EffectEntity::Destroy(g.flash);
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
