// A running effect: its clock and cycle, distance suspension, drawing hand-off and save
// record.
#include "engine/ParticleEffectInstance.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "engine/ParticleEffect.h"
#include "engine/ParticleEmitter.h"
#include "engine/ParticleSystem.h"
#include "engine/ParticleTrails.h"
#include "engine/ParticleVisualizer.h"
#include "engine/ParticlesStorage.h"
#include "kernel/FileServer.h"
#include "kernel/Log.h"
#include "kernel/Timer.h"
#include "rendersystem/Device.h"
#include "engine/Particles/ParticleSaveStream.h"

namespace zel {

using namespace particles;

namespace {

constexpr float FRAMES_PER_SECOND = 29.999998f; // the attractors' frame count per second
constexpr float MAX_CYCLE_FRACTION = 0.999999f;

// The particle work of the current frame (PARTICLE_MAX_FRAME_WORK) and who waits for it.
// An instance's age is the number of updates it has been refused in a row. The work that
// waited in the frame before, by age, is kept back for those instances in this frame: an
// instance may use only what is left after the work of the instances that have waited
// longer than it, so the longest waiting go first and no one waits for ever.
constexpr u32 WORK_AGES = 32;

struct FrameWorkState {
    u64 work = 0;
    u32 kernelFrame = 0;
    bool active = false; // an instance asked for work in this frame
    u64 waiting[WORK_AGES] = {};     // refused in this frame, by age
    u64 lastWaiting[WORK_AGES] = {}; // refused in the frame before, by age
    u64 keptBack[WORK_AGES] = {};    // for an instance of each age: work kept for older ones
    bool reported = false;
    u32 reportedFrame = 0;
};

FrameWorkState g_work;

void RollFrame()
{
    std::copy(std::begin(g_work.waiting), std::end(g_work.waiting), std::begin(g_work.lastWaiting));
    std::fill(std::begin(g_work.waiting), std::end(g_work.waiting), 0);
    // Those refused last frame at age b are now of age b + 1 (the last age holds all older).
    for (u32 a = 0; a < WORK_AGES; ++a) {
        u64 kept = 0;
        for (u32 b = 0; b < WORK_AGES; ++b)
            if (std::min(b + 1, WORK_AGES - 1) > a)
                kept += g_work.lastWaiting[b];
        g_work.keptBack[a] = std::min(kept, PARTICLE_MAX_FRAME_WORK);
    }
    g_work.work = 0;
    g_work.active = false;
}

// The state of the current frame: a new kernel frame starts a new one unless nothing has
// asked for work since the last one started (the storage starts one after its update).
FrameWorkState& FrameWork()
{
    const u32 frame = Timer::GetFrameCount();
    if (frame != g_work.kernelFrame) {
        g_work.kernelFrame = frame;
        if (g_work.active)
            RollFrame();
    }
    return g_work;
}

// A system instance from the storage's pool, bound to a system; null when out of room.
ParticleSystemInstance* NewSystemInstance(ParticleSystem* system)
{
    ParticlesStorage* storage = ParticlesStorage::Get();
    void* mem = storage->AllocSystemInstance();
    if (!mem)
        return nullptr;
    ParticleSystemInstance* si = new (mem) ParticleSystemInstance;
    if (!si->Create(system)) {
        si->Release();
        si->~ParticleSystemInstance();
        storage->FreeSystemInstance(si);
        return nullptr;
    }
    return si;
}

} // namespace

ParticleEffectInstance::~ParticleEffectInstance()
{
    ReleaseSystems();
}

bool ParticleEffectInstance::Init(ParticleEffect* def, i32 item, const Matrix4& xform, float maxDist)
{
    ReleaseSystems();
    definition = def;
    effectTime = 0.0f;
    playing = 1;
    killAfterPlay = 0;
    distanceSuspended = 0;
    staticBehaviour = 0;
    rate = 1.0f;
    maxDistance = maxDist;
    sceneItem = item;
    transform = xform;
    tint = 0;
    m_owedTime = 0.0f;
    m_waited = 0;
    for (u32 i = 0; def && i < def->systemCount; ++i) {
        ParticleSystemInstance* si = NewSystemInstance(def->systems[i]);
        if (!si) {
            ZEL_LOG_ERROR("ParticleEffectInstance::Init: no room for the systems of '%s'", def->name.CStr());
            ReleaseSystems();
            definition = nullptr;
            return false;
        }
        systems[systemCount++] = si;
    }
    return true;
}

void ParticleEffectInstance::ReleaseSystems()
{
    ParticlesStorage* storage = ParticlesStorage::Get();
    for (u32 i = 0; i < systemCount; ++i) {
        ParticleSystemInstance* si = systems[i];
        systems[i] = nullptr;
        if (!storage)
            continue; // the storage already took back all its memory
        si->Release();
        si->~ParticleSystemInstance();
        storage->FreeSystemInstance(si);
    }
    systemCount = 0;
}

u32 ParticleEffectInstance::GetParticleCount() const
{
    u32 n = 0;
    for (u32 i = 0; i < systemCount; ++i)
        n += systems[i]->particles.total;
    return n;
}

bool ParticleEffectInstance::ItemVisible() const
{
    IParticleScene* scene = ParticlesStorage::Get()->GetScene();
    if (sceneItem == -1 || !scene || sceneItem == scene->GetGlobalItem())
        return true;
    return scene->IsItemVisible(sceneItem);
}

float ParticleEffectInstance::DistanceSquared() const
{
    return ParticlesStorage::Get()->GetViewerPosition().DistanceSquared(transform.GetTranslation());
}

float ParticleEffectInstance::GetCycleFraction() const
{
    if (!definition)
        return 0.0f;
    const float f = effectTime / definition->cycleTime;
    if (!(f > 0.0f))
        return 0.0f;
    return f < MAX_CYCLE_FRACTION ? f : MAX_CYCLE_FRACTION;
}

u64 ParticleEffectInstance::GetUpdateWork() const
{
    u64 work = 0;
    for (u32 i = 0; i < systemCount; ++i) {
        const ParticleSystemInstance* s = systems[i];
        work += u64(s->particles.total) * (1 + (s->system ? s->system->updateAttractorCount : 0));
        if (s->system && s->system->trails)
            work += u64(std::min(s->particles.total, PARTICLE_TRAIL_MAX_NODES)) * PARTICLE_TRAIL_NODE_WORK;
    }
    return work;
}

u64 ParticleEffectInstance::GetMostNewWork() const
{
    // The particles this update may emit at most, updated by the most attractors of a
    // system that can emit.
    u32 room = 0;
    u32 attractors = 0;
    bool trails = false;
    for (u32 i = 0; i < systemCount; ++i) {
        const ParticleSystemInstance* s = systems[i];
        const ParticleSystem* sys = s->system;
        if (!sys || !s->active || !(sys->emitter || (!s->burstDone && sys->explicitCount > 0)))
            continue;
        room += s->particles.GetRoom();
        attractors = std::max(attractors, sys->updateAttractorCount + sys->creationAttractorCount);
        trails = trails || sys->trails;
    }
    const u32 live = GetParticleCount();
    room = std::min({room, live < PARTICLE_MAX_PER_EFFECT ? PARTICLE_MAX_PER_EFFECT - live : 0u,
                     Emitter::GetFrameBudgetLeft()});
    return u64(room) * (1 + attractors + (trails ? PARTICLE_TRAIL_NODE_WORK : 0));
}

u64 ParticleEffectInstance::GetFrameWork()
{
    return FrameWork().work;
}

void ParticleEffectInstance::NewFrame()
{
    FrameWorkState& state = FrameWork();
    if (state.active)
        RollFrame();
}

bool ParticleEffectInstance::TakeFrameWork()
{
    FrameWorkState& state = FrameWork();
    state.active = true;
    const u32 age = std::min(m_waited, WORK_AGES - 1);
    const u64 need = GetUpdateWork() + GetMostNewWork();
    const u64 room = PARTICLE_MAX_FRAME_WORK - state.keptBack[age];
    if (state.work + need <= room)
        return true;
    state.waiting[age] += need;
    const u32 frame = Timer::GetFrameCount();
    if (!state.reported || frame - state.reportedFrame >= PARTICLE_WORK_REPORT_FRAMES) {
        ZEL_LOG_WARNING("Particle effects: this frame's %llu particle updates are spent; '%s' and other effects wait "
                        "for a later frame, their time kept (one WARNING for %u frames)",
                        static_cast<unsigned long long>(PARTICLE_MAX_FRAME_WORK), definition->name.CStr(),
                        PARTICLE_WORK_REPORT_FRAMES);
        state.reported = true;
        state.reportedFrame = frame;
    }
    return false;
}

bool ParticleEffectInstance::Update(float frameTime)
{
    if (!definition || !ParticlesStorage::DrawEffectsOn())
        return true;
    if (staticBehaviour && !ItemVisible())
        return true;
    if (!(frameTime >= 0.0f) || !std::isfinite(frameTime))
        frameTime = 0.0f;
    if (!TakeFrameWork()) {
        // Held back, not slowed down: the time waits with the instance.
        m_owedTime += frameTime;
        ++m_waited;
        return false;
    }
    frameTime += m_owedTime;
    m_owedTime = 0.0f;
    m_waited = 0;
    const float d2 = DistanceSquared();
    const float max2 = maxDistance * maxDistance;
    if (distanceSuspended && max2 > d2) {
        distanceSuspended = 0;
        Start(killAfterPlay != 0);
    }
    if (!staticBehaviour && playing && d2 > max2) {
        Stop();
        distanceSuspended = 1;
    }
    if (playing)
        effectTime += frameTime;
    if (!std::isfinite(effectTime))
        effectTime = 0.0f;
    const float cycle = definition->cycleTime;
    if (effectTime >= cycle) {
        // Whole cycles removed exactly, whatever their number.
        effectTime = std::fmod(effectTime, cycle);
        if (definition->playbackMode == PARTICLE_PLAYBACK_ONE_SHOT)
            Stop();
    }
    const float fraction = GetCycleFraction();
    const float frames = frameTime * FRAMES_PER_SECOND;
    const u32 live = GetParticleCount();
    Emitter::SetEffectRoom(live < PARTICLE_MAX_PER_EFFECT ? PARTICLE_MAX_PER_EFFECT - live : 0);
    for (u32 i = 0; i < systemCount; ++i)
        systems[i]->Update(frameTime, fraction, frames, transform, tint, rate);
    Emitter::SetEffectRoom(0xFFFFFFFFu);
    FrameWork().work += GetUpdateWork();
    if (ParticlesStorage* storage = ParticlesStorage::Get())
        for (u32 i = 0; i < systemCount; ++i)
            storage->NoteSystemParticles(systems[i]->particles.total);
    return true;
}

void ParticleEffectInstance::SubmitForRender()
{
    // The batches' records feed only the picture: none where no frame is drawn.
    if (!definition || !ParticlesStorage::DrawEffectsOn() || !rend::DeviceDrawsFrames() || !ItemVisible())
        return;
    const float d2 = DistanceSquared();
    const Matrix4 identity;
    for (u32 i = 0; i < systemCount; ++i) {
        ParticleSystem* sys = systems[i]->system;
        if (!sys->visualizer)
            continue;
        sys->visualizer->Draw(systems[i]->particles, sys->moveType == PARTICLE_MOVE_FULL_INHERIT ? transform : identity,
                              tint, d2);
    }
}

void ParticleEffectInstance::MoveTo(const Matrix4& newTransform, const Matrix4& oldTransform)
{
    for (u32 i = 0; i < systemCount; ++i)
        systems[i]->Move(newTransform, oldTransform);
    transform = newTransform;
}

void ParticleEffectInstance::Start(bool kill)
{
    playing = 1;
    killAfterPlay = kill ? 1 : 0;
    for (u32 i = 0; i < systemCount; ++i)
        systems[i]->Start();
}

void ParticleEffectInstance::Stop()
{
    playing = 0;
    distanceSuspended = 0;
    effectTime = 0.0f;
    for (u32 i = 0; i < systemCount; ++i)
        systems[i]->StopAndRearm();
}

void ParticleEffectInstance::Reset()
{
    m_owedTime = 0.0f;
    playing = 1;
    killAfterPlay = 0;
    effectTime = 0.0f;
    for (u32 i = 0; i < systemCount; ++i)
        systems[i]->Restart();
    Stop();
}

bool ParticleEffectInstance::Save(FileHandle& out) const
{
    SaveBytes record(out);
    Save(record);
    return record.Flush();
}

void ParticleEffectInstance::Save(SaveBytes& out) const
{
    if (!definition) {
        out.U8(0);
        return;
    }
    // The records lie in memory the save has not touched yet, each found through the one
    // before it: the particle runs, the lists' closing fields and the instance's own tail
    // are asked for together, so that their misses overlap instead of following each other.
    __builtin_prefetch(&transform);
    __builtin_prefetch(&tint);
    for (u32 i = 0; i < systemCount; ++i)
        systems[i]->particles.PrefetchForSave();
    const FixedPath& name = definition->name;
    out.U8(1);
    out.U32(name.Length());
    out.Bytes(name.Data(), name.Length());
    out.U32(systemCount);
    for (u32 i = 0; i < systemCount; ++i)
        systems[i]->Save(out);
    const Vec3 pos = transform.GetTranslation();
    const Quaternion q = transform.ToQuaternion();
    out.Float(effectTime);
    out.U8(playing);
    out.U8(killAfterPlay);
    out.U8(distanceSuspended);
    out.U8(staticBehaviour);
    out.Float(rate);
    out.Float(maxDistance);
    const float tail[7] = {pos.x, pos.y, pos.z, q.x, q.y, q.z, q.w};
    for (float f : tail)
        out.Float(f);
    out.U32(tint);
}

bool ParticleEffectInstance::LoadFrom(FileHandle& in)
{
    SaveReader reader(in);
    return Load(reader);
}

bool ParticleEffectInstance::Load(SaveReader& in)
{
    ReleaseSystems();
    definition = nullptr;
    m_owedTime = 0.0f;
    m_waited = 0;
    u8 has = 0;
    if (!in.U8(has)) {
        ZEL_LOG_ERROR("ParticleEffectInstance::Load: the record is cut short");
        return false;
    }
    if (!has)
        return true;
    u32 length = 0;
    if (!in.U32(length) || length > PARTICLE_NAME_MAX) {
        ZEL_LOG_ERROR("ParticleEffectInstance::Load: an effect name of %u bytes", length);
        return false;
    }
    char name[PARTICLE_NAME_MAX + 1] = {};
    if (!in.Bytes(name, length)) {
        ZEL_LOG_ERROR("ParticleEffectInstance::Load: the effect name is cut short");
        return false;
    }
    ParticlesStorage* storage = ParticlesStorage::Get();
    storage->LoadEffect(name);
    ParticleEffect* def = storage->FindEffect(name);
    u32 count = 0;
    if (!in.U32(count) || count > def->systemCount) {
        ZEL_LOG_ERROR("ParticleEffectInstance::Load: %u systems saved for '%s', which has %u", count, name,
                      def->systemCount);
        return false;
    }
    definition = def;
    bool ok = true;
    for (u32 i = 0; i < count && ok; ++i) {
        ParticleSystemInstance* si = NewSystemInstance(def->systems[i]);
        if (!si) {
            ok = false;
            break;
        }
        systems[systemCount++] = si;
        ok = si->Load(in);
    }
    Vec3 pos;
    Quaternion q;
    u8 flags[4] = {};
    ok = ok && in.F32(effectTime) && in.U8(flags[0]) && in.U8(flags[1]) && in.U8(flags[2]) && in.U8(flags[3]) &&
         in.F32(rate) && in.F32(maxDistance) && in.F32(pos.x) && in.F32(pos.y) && in.F32(pos.z) && in.F32(q.x) &&
         in.F32(q.y) && in.F32(q.z) && in.F32(q.w) && in.U32(tint);
    if (!ok) {
        ZEL_LOG_ERROR("ParticleEffectInstance::Load: the record of '%s' is cut short or holds a bad value", name);
        ReleaseSystems();
        definition = nullptr;
        return false;
    }
    playing = flags[0] ? 1 : 0;
    killAfterPlay = flags[1] ? 1 : 0;
    distanceSuspended = flags[2] ? 1 : 0;
    staticBehaviour = flags[3] ? 1 : 0;
    transform = SafeNormalized(q).ToMatrix();
    transform.SetTranslation(pos);
    return true;
}

} // namespace zel
