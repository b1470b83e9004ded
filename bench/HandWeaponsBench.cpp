// The hand weapons against plain loops doing the same work, in bench_weapons' run:
//   - eight non-player rifles of the definition "Weapons_Rifle" (600 shots a minute) held
//     firing into a field of boxes for one cadence cycle of six frames (each rifle shoots
//     once: the FIRE animation sampled, the barrel's aim test, one trace, the push, the
//     impact request, the muzzle flash restarted and moved with the barrel, the loop
//     sound's request, the tracer's launch and flight), against a packed loop of the same
//     steps (WeaponsBenchPeers.h). Aim: at most 1.2 x, and no heap allocation per frame.
//   - the slash tail's strip with its 16 marks (built from the ring, written into its
//     dynamic geometry and queued), against a plain loop writing as many ready vertices
//     of the same format into a geometry of its own and queueing it. Aim: at most 1.5 x.
//   - the blade's hit test in a swing through four bodies, against the bare
//     PhysicsShared::OverlapBox of the same box. Aim: at most 1.3 x.
#include "HandWeaponsBench.h"
#include "WeaponsBenchPeers.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "game/Ondrava/AISoundPool.h"
#include "game/Ondrava/Weapons/MeleeWeaponBase.h"
#include "game/Ondrava/Weapons/SlashTail.h"
#include "game/Ondrava/Weapons/WeaponBase.h"
#include "game/entities/DebugPrimitives.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/ScreenEffects.h"
#include "game/weapons/WeaponUtil.h"
#include "kernel/Kernel.h"
#include "kernel/Random.h"
#include "kernel/Str.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsShared.h"
#include "physics/PhysicsWorld.h"
#include "physics/TraceHelpers.h"
#include "platform/physics/SdkActor.h"
#include "platform/physics/SdkScene.h"
#include "rendersystem/Geometry.h"
#include "rendersystem/Material.h"
#include "rendersystem/MaterialInst.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/MaterialPattern.h"
#include "rendersystem/MaterialParams.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/Texture.h"
#include "rendersystem/TextureManager.h"
#include "rendersystem/VertexFormat.h"
#include "rendersystem/VertexWriter.h"
#include "script/ScriptServer.h"

namespace zel::bench {

namespace {

using namespace zel::ai;

constexpr u32 RIFLES = 8;
constexpr int RIFLE_CYCLE = 6; // frames between two shots at 600 a minute
constexpr float HAND_DT = 1.0f / 60.0f;
// Queued meshes are drawn (and the queue emptied) this often, outside the timing.
constexpr u64 HAND_QUEUE_FLUSH = 2048;

// A rifle of the peer: its animation and placement, cadence, shot's numbers and names
// read once, the impact's spacing, and a muzzle flash of its own.
struct PeerRifle {
    WeaponBase* self = nullptr; // who shoots: the inflictor of the damage and its side
    BaseEntity* holder = nullptr;
    bench::PeerAnimation anim;
    Matrix4 placement;
    i32 barrel = 0;
    float timer = 0.0f;
    float period = 0.1f;
    float cone = 0.0f;
    float range = 300.0f;
    float bulletSpeed = 0.0f;
    float push = 0.0f;
    float damage = 0.0f;
    Vec3 aim;
    bool applyShake = false;
    float shakeRate = 0.3f, shakeDuration = 0.2f, shakeRadius = 2.0f, shakeAmplitude = 0.05f, shakeFrequency = 0.05f;
    float nextShake = 0.0f;
    SoundChannel loop;
    float lastImpactTime = 0.0f;
    Vec3 lastImpactPos;
    const char* impact = nullptr;
    const char* loopSound = nullptr;
    EffectEntity* flash = nullptr;
};

struct HandWorld {
    std::vector<WeaponBase*> rifles;
    std::vector<PeerRifle> peerRifles;
    bench::PeerTracers peerTracers;
    u64 peerShots = 0;
    bench::Check rifleCheck{"not checked", false};
    std::vector<PhysicsActor*> actors;
    BaseEntity* holder = nullptr;
    SlashTail* tail = nullptr;
    MeleeWeaponBase* blade = nullptr;
    MeleeWeaponBase* swordBlade = nullptr;
    Vec3 swordAt;
    rend::Geometry* plainGeometry = nullptr;
    rend::Material* plainMaterial = nullptr;
    rend::MaterialInst* plainInst = nullptr;
    rend::Texture* plainTextures[2] = {};
    std::vector<SlashTailVertex> plainVertices;
    double rifleAllocations = -1.0;
    double tailAllocations = -1.0;
    double bladeAllocations = -1.0;
    // What each side's timed iterations did (ours, the peer's): the rifles' pushes and
    // damages; the vertices the strips' last timed lock wrote; the blade's steps that met a body.
    TimedCounts rifleTimed[2];
    TimedCounts tailTimed[2];  // pushes: vertices the last timed lock wrote
    TimedCounts bladeTimed[2]; // pushes: steps whose box met a body
};
HandWorld* g_hand = nullptr;

u64 HandAllocations()
{
    MemoryManager* global = Kernel::Get()->GetGlobalHeap();
    return global ? global->GetStats().allocations : 0;
}

PhysicsActor* HandBox(const Vec3& at, const Vec3& half, BaseEntity* owner)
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
    g_hand->actors.push_back(w);
    return w;
}

// A whole entity frame: the rifles, and the impact effects and tracers they leave, which
// end and leave the container in their own updates (the bench's other guns stand idle).
void RifleFrame()
{
    EntityContainer::Get()->UpdateEntities(HAND_DT);
    for (WeaponBase* w : g_hand->rifles) // a held weapon is updated by its holder
        if (!w->HasFlags(ENTITY_UPDATING))
            w->Update();
}

// One shot of a peer rifle from its barrel towards its aim.
void PeerRifleShot(PeerRifle& p, const Vec3& muzzle)
{
    const Vec3 dir = RandomConeDir(SafeNormalize(p.aim - muzzle), p.cone);
    TraceFilterShooter filter(p.holder);
    TraceResult r;
    TraceHelpers::TraceLine(muzzle, muzzle + dir * p.range, r, 3u, HAND_WEAPON_TRACE_GROUPS, &filter);
    float length = p.range;
    if (r.hitCount > 0) {
        BaseEntity* hit = r.entity ? static_cast<BaseEntity*>(r.entity) : nullptr;
        if (r.actor && !(r.actor->userFlags & PhysicsActor::USER_RAGDOLL))
            bench::PeerPush(r.actor, hit, dir * p.push, r.point, p.holder);
        const int bone = hit && r.actor ? hit->GetActorBone(r.actor) : 0;
        // Impacts close together in space and time make one effect.
        const float now = EntityContainer::s_time;
        const float nearSq = (r.point - p.lastImpactPos).LengthSquared();
        if (!(nearSq < 0.09f && now - p.lastImpactTime < 0.2f)) {
            p.lastImpactTime = now;
            p.lastImpactPos = r.point;
            bench::PeerImpact(p.impact, r.shape ? r.shape->GetMaterial() : u16(0), r.point, r.normal, hit, bone,
                              nearSq < 0.0049f ? 3u : 7u);
            if (AISoundPool* pool = AISoundPool::Get())
                pool->InsertSound(p.holder, r.point, 1.0f, AI_SOUND_DANGER, 0.2f, hit);
        }
        if (hit && !BaseEntity::IsFriendOf(hit, p.self)) {
            DamageInfo info;
            info.InitWithDirection(p.self, p.holder, r.point, dir, p.damage, DMG_BULLET | DMG_NEVERGIB);
            info.actor = r.actor;
            hit->TakeDamage(info);
        }
        length = r.distance;
    }
    g_hand->peerTracers.Launch(muzzle, dir, p.bulletSpeed, length);
}

// One frame of the peer's rifles: the animation, the barrel's aim test, the cadence with
// the shot, the FIRE animation, the shake and the flash, the loop sound's request, the
// flashes' and the tracers' flights.
void PeerRifleFrame()
{
    const float dt = HAND_DT;
    for (PeerRifle& p : g_hand->peerRifles) {
        p.anim.Step(dt);
        const Matrix4 barrel = p.anim.World(p.barrel, p.placement);
        const Vec3 muzzle = barrel.GetTranslation();
        const bool canFire = (p.aim - muzzle).Dot(-barrel.GetRow(2)) >= 0.0f;
        if (p.timer < p.period)
            p.timer += dt;
        if (canFire) {
            if (p.timer >= p.period) {
                p.timer -= p.period;
                p.anim.Play(15 /* FIRE */, false);
                PeerRifleShot(p, muzzle);
                const float now = EntityContainer::s_time;
                if (p.applyShake && now >= p.nextShake) {
                    p.nextShake = now + p.shakeRate;
                    if (ScreenEffects* fx = ScreenEffects::Get())
                        fx->AddShake(p.placement.GetTranslation(), p.shakeDuration, p.shakeRadius,
                                     p.shakeAmplitude, p.shakeFrequency);
                }
                ++g_hand->peerShots;
                p.flash->Restart(false);
            }
            const Vec3 at = p.placement.GetTranslation();
            if (!p.loop.IsPlaying()) {
                p.loop = bench::PeerSound(p.loopSound, at, true);
                if (AISoundPool* pool = AISoundPool::Get())
                    pool->InsertSound(p.holder, at, 1.0f, AI_SOUND_COMBAT, 1.0f, nullptr);
            }
        }
        p.flash->SetWorldMatrix(barrel);
        p.flash->Update();
    }
    g_hand->peerTracers.Frame();
}

// Moves the blade one step of its swing (there and back) and runs its hit test.
void SwordStep(bool out)
{
    MeleeWeaponBase* b = g_hand->swordBlade;
    b->SetPosition(g_hand->swordAt + Vec3(out ? 0.03f : -0.03f, 0.0f, 0.0f));
    ++EntityContainer::s_updateStamp;
}

void FlushQueue(benchmark::State& state, u64 n)
{
    if (n % HAND_QUEUE_FLUSH != 0)
        return;
    state.PauseTiming();
    rend::MeshRenderer::DrawPasses();
    state.ResumeTiming();
}

// The vertices the last geometry lock wrote; before a timed loop, a lock that writes none,
// so that a loop that wrote nothing leaves 0.
double LastLockVertices()
{
    return double(rend::VertexWriter::Get().GetVerticesWritten());
}

void LockNothing()
{
    g_hand->plainGeometry->Lock(0, 0, 0, 0, 0);
    g_hand->plainGeometry->Unlock();
}

void BM_NpcRifles(benchmark::State& state)
{
    // A second of the rifles' own frames first: the streaks the other rows left flying
    // (the machine guns', the enemies') end before the count and the clock start.
    for (int f = 0; f < 10 * RIFLE_CYCLE; ++f)
        RifleFrame();
    const u64 before = HandAllocations();
    u64 frames = 0;
    const TimedCount count;
    for (auto _ : Timed(state, Side::Ours)) {
        for (int f = 0; f < RIFLE_CYCLE; ++f)
            RifleFrame();
        frames += RIFLE_CYCLE;
    }
    g_hand->rifleTimed[0] = count.Take(u64(state.iterations()) * RIFLE_CYCLE);
    g_hand->rifleAllocations = frames ? double(HandAllocations() - before) / double(frames) : 0.0;
    state.SetItemsProcessed(state.iterations() * RIFLES);
}

void BM_PeerRifles(benchmark::State& state)
{
    const TimedCount count;
    for (auto _ : Timed(state, Side::Peer)) {
        for (int f = 0; f < RIFLE_CYCLE; ++f)
            PeerRifleFrame();
        benchmark::DoNotOptimize(g_hand->peerShots);
    }
    g_hand->rifleTimed[1] = count.Take(u64(state.iterations()) * RIFLE_CYCLE);
    state.SetItemsProcessed(state.iterations() * RIFLES);
}

void BM_SlashTailStrip(benchmark::State& state)
{
    LockNothing();
    const u64 before = HandAllocations();
    u64 n = 0;
    for (auto _ : Timed(state, Side::Ours)) {
        g_hand->tail->UpdateVisibility();
        FlushQueue(state, ++n);
    }
    g_hand->tailTimed[0] = {1, LastLockVertices(), 0.0};
    g_hand->tailAllocations = n ? double(HandAllocations() - before) / double(n) : 0.0;
    state.SetItemsProcessed(state.iterations() * g_hand->tail->GetDrawnVertexCount());
}

void BM_PlainStripWrites(benchmark::State& state)
{
    const std::vector<SlashTailVertex>& vertices = g_hand->plainVertices;
    const u32 count = u32(vertices.size());
    LockNothing();
    u64 n = 0;
    for (auto _ : Timed(state, Side::Peer)) {
        rend::VertexWriter* w = g_hand->plainGeometry->Lock(i32(count), 0, 0, 0, 0);
        if (w && w->GetVertexBase()) {
            for (const SlashTailVertex& v : vertices) {
                w->WriteElement(rend::SLOT_POSITION, v.position.x, v.position.y, v.position.z, 1.0f);
                w->WriteElement(rend::SLOT_COLOR, 0.0f, 0.0f, 0.0f, 0.0f);
                w->WriteElement(rend::SLOT_TEXCOORD0, v.u, v.v);
            }
        }
        g_hand->plainGeometry->Unlock();
        rend::MeshRenderer::QueueMesh(g_hand->plainInst, g_hand->plainGeometry, 0, u16(count), 0.0f);
        FlushQueue(state, ++n);
    }
    g_hand->tailTimed[1] = {1, LastLockVertices(), 0.0};
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_BladeHitTest(benchmark::State& state)
{
    const u64 before = HandAllocations();
    u64 n = 0, met = 0;
    bool out = false;
    MeleeWeaponBase* b = g_hand->swordBlade;
    for (auto _ : Timed(state, Side::Ours)) {
        SwordStep(out = !out);
        b->HitTest();
        met += b->m_lastFrameCollided == i32(EntityContainer::s_updateStamp);
        ++n;
    }
    g_hand->bladeTimed[0] = {u64(state.iterations()), double(met), 0.0};
    g_hand->bladeAllocations = n ? double(HandAllocations() - before) / double(n) : 0.0;
    state.SetItemsProcessed(state.iterations());
}

void BM_BladeOverlapBox(benchmark::State& state)
{
    MeleeWeaponBase* b = g_hand->swordBlade;
    bool out = false;
    OverlapResult found;
    u64 met = 0;
    for (auto _ : Timed(state, Side::Peer)) {
        SwordStep(out = !out);
        const OrientedBox obb = DebugPrimitives::BoxFromAabb(
            b->m_bladeBox[0], b->m_bladeBox[1], b->GetBoneMatrix(b->m_hitBone < i32(b->m_boneCount) ? b->m_hitBone : 0));
        found.Clear();
        PhysicsShared::OverlapBox(obb, 3u, BLADE_OVERLAP_GROUPS, true, found);
        benchmark::DoNotOptimize(found.count);
        met += found.count > 0;
    }
    g_hand->bladeTimed[1] = {u64(state.iterations()), double(met), 0.0};
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_NpcRifles);
BENCHMARK(BM_PeerRifles);
BENCHMARK(BM_SlashTailStrip);
BENCHMARK(BM_PlainStripWrites);
BENCHMARK(BM_BladeHitTest);
BENCHMARK(BM_BladeOverlapBox);

// The peer's rifles from the game's: placement, barrel, animation where it stands, numbers
// and names, and a muzzle flash each.
bool BuildPeerRifles()
{
    HandWorld& w = *g_hand;
    for (WeaponBase* r : w.rifles) {
        PeerRifle p;
        p.self = r;
        p.holder = w.holder;
        if (!p.anim.Init(r->GetModelData()))
            return false;
        std::memcpy(p.anim.poseParameters, r->m_poseParameters, sizeof(p.anim.poseParameters));
        p.anim.Play(15 /* FIRE */, false);
        p.placement = r->GetWorldMatrix();
        p.barrel = r->m_barrelJointIdx;
        p.timer = r->m_timeFromLastShot;
        p.period = r->m_timeBetweenShots;
        p.cone = r->GetDispersion();
        p.range = r->m_fireRange;
        p.bulletSpeed = r->m_bulletSpeed;
        p.push = r->m_bulletSpeed * r->m_bulletMass;
        p.damage = r->m_bulletDamage;
        p.aim = r->m_npcAimingPoint;
        p.applyShake = r->m_applyShake;
        p.shakeRate = r->m_shakeRate;
        p.shakeDuration = r->m_shakeDuration;
        p.shakeRadius = r->m_shakeRadius;
        p.shakeAmplitude = r->m_shakeAmplitude;
        p.shakeFrequency = r->m_shakeFrequency;
        p.impact = WeaponDefString(r, "impact_type");
        p.loopSound = WeaponDefString(r, "shot_loop_sound_npc");
        const char* effect = WeaponDefString(r, "shot_effect");
        p.flash = static_cast<EffectEntity*>(EffectEntity::Create());
        if (!p.flash || !effect || p.barrel < 0)
            return false;
        p.flash->CreateEffect(effect);
        p.flash->Stop();
        w.peerRifles.push_back(p);
    }
    BaseEntity* tracer = Tracer::GetListCount() ? Tracer::GetListed(0).GetEntity() : nullptr;
    const Vec3* box = tracer ? tracer->GetBoundingBox() : nullptr;
    w.peerTracers.length = box ? box[1].z - box[0].z : 0.0f;
    return tracer != nullptr;
}

// Both sides over the same frames from the same random sequence, outside the timing:
// pushes, impulse and damage of the shots, and the flashes and tracers started.
void CheckRifles()
{
    HandWorld& w = *g_hand;
    constexpr int FRAMES = 10 * RIFLE_CYCLE;
    // Whole cycles on both sides from a shot: each side's next frame fires.
    for (WeaponBase* r : w.rifles)
        r->m_timeFromLastShot = r->m_timeBetweenShots;
    for (PeerRifle& p : w.peerRifles)
        p.timer = p.period;
    std::vector<float> ends;
    CountTracerLaunches(ends);
    ResetCounts();
    SeedRand(7);
    u64 shots = 0, tracers = 0;
    for (int f = 0; f < FRAMES; ++f) {
        i32 before = 0, after = 0;
        for (WeaponBase* r : w.rifles)
            before += r->m_shotsFired;
        RifleFrame();
        for (WeaponBase* r : w.rifles)
            after += r->m_shotsFired;
        shots += u64(after - before);
        tracers += CountTracerLaunches(ends);
    }
    const SideCounts ours = TakeCounts(shots + tracers);
    ResetCounts();
    SeedRand(7);
    const u64 peerShots = w.peerShots, peerTracers = w.peerTracers.launched;
    for (int f = 0; f < FRAMES; ++f)
        PeerRifleFrame();
    const SideCounts peer = TakeCounts(w.peerShots - peerShots + w.peerTracers.launched - peerTracers);
    w.rifleCheck = SameWork(ours, peer);
}

template <typename T>
T* HandSpawn(const char* def, const Vec3& at)
{
    BaseEntity* e = EntityContainer::Get()->SpawnEntity(def, nullptr);
    if (!e)
        return nullptr;
    e->SetPositionDirection(at, Vec3(0.0f, 0.0f, -1.0f));
    return static_cast<T*>(e);
}

} // namespace

bool BuildHandWeapons()
{
    g_hand = new HandWorld();
    HandWorld& w = *g_hand;
    if (!ScriptServer::Get()->RunString("Def.BenchHolder = { class = 'BaseEntity' } "
                                        "Def.BenchBody = { class = 'BaseEntity', damageable = true, health = 1e9 }",
                                        "bench hand weapons"))
        return false;
    EntityDefs::Get()->LoadDefsTable();
    w.holder = EntityContainer::Get()->SpawnEntity("BenchHolder", nullptr);
    if (!w.holder)
        return false;
    // Eight rifles in a row at x = -300, each aiming at a box of its own 30 m ahead in a
    // field of boxes.
    for (u32 i = 0; i < RIFLES; ++i) {
        const Vec3 at(-300.0f + float(i) * 3.0f, 1.5f, 0.0f);
        auto* target = new CountingTarget();
        EntityContainer::Get()->AddEntity(target);
        auto* r = HandSpawn<WeaponBase>("Weapons_Rifle", at);
        if (!r || !r->IsA(&WeaponRifle::s_classDesc))
            return false;
        HandWeapon::AttachToOwner(r, w.holder);
        r->m_npcAimingPoint = at + Vec3(0.0f, 0.0f, -30.0f);
        r->SetTrigger(true);
        w.rifles.push_back(r);
        for (int k = 0; k < 3; ++k)
            if (!HandBox(at + Vec3(0.0f, float(k) - 1.0f, -30.0f - float(k)), Vec3(1.0f, 0.5f, 0.5f), target))
                return false;
    }
    for (int f = 0; f < 60; ++f) // warm up: every rifle has fired, the tracer list is full
        RifleFrame();
    if (!BuildPeerRifles())
        return false;

    // A slash tail on a blade at x = -400 with 16 finished slashes of fast swings.
    w.blade = HandSpawn<MeleeWeaponBase>("Blade", Vec3(-400.0f, 1.5f, 0.0f));
    w.tail = HandSpawn<SlashTail>("SlashTail", Vec3(-400.0f, 1.5f, 0.0f));
    if (!w.blade || !w.tail || !w.tail->IsA(&SlashTail::s_classDesc))
        return false;
    HandWeapon::AttachToOwner(w.blade, w.holder);
    w.tail->AttachToWeapon(w.blade, w.blade->m_tailBone);
    for (int slash = 0; slash < 24; ++slash) {
        w.tail->Start();
        for (int f = 0; f < 2; ++f) {
            w.blade->SetPosition(w.blade->GetPosition() + Vec3(slash % 2 ? 0.45f : -0.45f, 0.0f, 0.0f));
            EntityContainer::s_frameTime = HAND_DT;
            EntityContainer::s_time += HAND_DT;
            w.tail->Update();
        }
        w.tail->Stop();
    }
    w.tail->UpdateVisibility();
    // The plain loop's vertices: as many as the tail writes.
    w.plainVertices.resize(SLASH_TAIL_VERTICES);
    w.plainVertices.resize(w.tail->BuildStrip(w.plainVertices.data(), SLASH_TAIL_VERTICES));
    w.plainGeometry = rend::Geometry::CreateDynamic(SLASH_TAIL_VERTICES, 0, rend::PRIM_TRIANGLE_STRIP,
                                                    rend::VertexFormat::FromName("XCT1"));
    rend::MaterialPattern* pattern = rend::MaterialManager::Get()->FindPattern("SlashTail");
    w.plainMaterial = pattern ? pattern->CreateMaterial() : nullptr;
    if (!w.plainGeometry || !w.plainMaterial)
        return false;
    w.plainGeometry->AddRef();
    w.plainMaterial->AddRef();
    w.plainInst = rend::MaterialInst::Create(w.plainMaterial);
    if (!w.plainInst)
        return false;
    w.plainInst->AddRef();
    // The tail's two maps on the plain instance too, so that both queue the same kind.
    for (u32 i = 0; i < 2; ++i)
        if (rend::Texture* t = rend::TextureManager::LoadTexture(i ? "textures/tailMap2.dds" : "textures/tailMap1.dds", 0)) {
            t->AddRef();
            w.plainTextures[i] = t;
            w.plainInst->SetTexture(rend::COMMON_DIFFUSE_SAMPLER + i, t);
        }
    rend::MeshRenderer::DrawPasses();

    // A blade swinging through four bodies at x = -500.
    w.swordAt = Vec3(-500.0f, 1.5f, 0.0f);
    w.swordBlade = HandSpawn<MeleeWeaponBase>("Blade", w.swordAt);
    if (!w.swordBlade)
        return false;
    HandWeapon::AttachToOwner(w.swordBlade, w.holder);
    w.swordBlade->StartAttack();
    const Vec3 centre = w.swordBlade->GetBladeCentre();
    for (int k = 0; k < 4; ++k) {
        BaseEntity* body = EntityContainer::Get()->SpawnEntity("BenchBody", nullptr);
        if (!body || !HandBox(centre + Vec3(0.0f, 0.15f * float(k) - 0.2f, 0.0f), Vec3(0.05f, 0.05f, 0.05f), body))
            return false;
    }
    for (int f = 0; f < 4; ++f) {
        SwordStep(f % 2 == 0);
        w.swordBlade->HitTest();
    }
    return w.swordBlade->m_numHits > 0;
}

void ReportHandWeapons(RatioReporter& reporter)
{
    const bool built = g_hand && g_hand->tail;
    if (built)
        CheckRifles();
    const Check rifles = built ? Both(g_hand->rifleCheck, SameRates(g_hand->rifleTimed[0], g_hand->rifleTimed[1], 0.1))
                               : Check{"not built", false};
    reporter.PrintVerdict("NPC rifles / plain loop", "BM_NpcRifles", "BM_PeerRifles", 1.2,
                          Check{Format("8 rifles, a cycle of 6 frames: %s", rifles.text.c_str()), rifles.held});
    const u32 vertices = built ? g_hand->tail->GetDrawnVertexCount() : 0;
    const Check tail =
        built ? Both(Check{Format("%u vertices written and queued", vertices),
                           vertices == u32(g_hand->plainVertices.size()) && vertices > 0},
                     SameCount("vertices written by the last timed lock", g_hand->tailTimed[0].pushes,
                               vertices))
              : Check{"not built", false};
    const Check tailPeer = SameCount("vertices written by the peer's last timed lock", g_hand->tailTimed[1].pushes,
                                     vertices);
    const Check tailBoth = Both(tail, tailPeer);
    reporter.PrintVerdict("slash tail strip / plain vertex writes", "BM_SlashTailStrip", "BM_PlainStripWrites", 1.5,
                          tailBoth);
    const Check blade = built ? Both(Check{"same blade box at the same steps of the swing", true},
                                     SameRates(g_hand->bladeTimed[0], g_hand->bladeTimed[1], 0.0,
                                               "steps meeting a body", nullptr))
                              : Check{"not built", false};
    reporter.PrintVerdict("blade hit test / bare OverlapBox", "BM_BladeHitTest", "BM_BladeOverlapBox", 1.3, blade);
    const struct {
        const char* row;
        double value;
        const Check& check;
    } allocations[] = {{"rifle allocations", built ? g_hand->rifleAllocations : -1.0, rifles},
                       {"slash tail allocations", built ? g_hand->tailAllocations : -1.0, tailBoth},
                       {"blade allocations", built ? g_hand->bladeAllocations : -1.0, blade}};
    for (const auto& a : allocations)
        PrintVerdict({a.row, a.value, 0.0, "allocs/frame", "global heap's count over the timed frames; " + a.check.text,
                      a.check.held, a.value >= 0.0});
}

void DestroyHandWeapons()
{
    if (!g_hand)
        return;
    if (g_hand->plainInst)
        g_hand->plainInst->Release();
    if (g_hand->plainMaterial)
        g_hand->plainMaterial->Release();
    if (g_hand->plainGeometry)
        g_hand->plainGeometry->Release();
    for (rend::Texture* t : g_hand->plainTextures)
        if (t)
            t->Release();
    for (PhysicsActor* a : g_hand->actors)
        PhysicsActor::Release(a);
    for (PeerRifle& p : g_hand->peerRifles)
        if (p.flash)
            EffectEntity::Destroy(p.flash);
    delete g_hand;
    g_hand = nullptr;
}

} // namespace zel::bench
