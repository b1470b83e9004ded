// What the peers of bench_weapons share: the plain loops that do a weapon frame's required
// work without the entities (the same traces, pushes, impact and sound requests, tracer
// flights, effect restarts and animation sampling, into the same engine calls), and the
// targets that count what both sides did, so that each verdict line can say the work was
// the same.
#pragma once

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/ModelSkeleton.h"
#include "engine/RenderModel.h"
#include "engine/Sequence.h"
#include "game/entities/AnimatedEntity.h"
#include "game/entities/BaseEntity.h"
#include "game/entities/DamageInfo.h"
#include "game/entities/EffectEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/GameMaterial.h"
#include "game/weapons/Tracer.h"
#include "kernel/Str.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsShared.h"
#include "platform/physics/SdkTypes.h"
#include "sound/SoundSystem.h"

#include "BenchSupport.h"

namespace zel::bench {

// A body's owner that counts the pushes and the damage it takes, from either side.
class CountingTarget : public ai::BaseEntity {
public:
    void OnImpact(PhysicsActor* actor, const Vec3& impulse, const Vec3& point, ai::BaseEntity* source) override
    {
        ++s_impacts;
        s_impulse += double(impulse.Length());
        ai::BaseEntity::OnImpact(actor, impulse, point, source);
    }
    void TakeDamage(const ai::DamageInfo& info) override
    {
        ++s_damages;
        ai::BaseEntity::TakeDamage(info);
    }

    static inline u64 s_impacts = 0;
    static inline u64 s_damages = 0;
    static inline double s_impulse = 0.0;
};

// What one side did over a checked run: pushes told, their summed impulse, damage taken,
// and the effects it started (tracers, muzzle flashes, impacts).
struct SideCounts {
    u64 impacts = 0;
    u64 damages = 0;
    double impulse = 0.0;
    u64 effects = 0;
};

// Starts a checked run: the targets' counters to zero.
inline void ResetCounts()
{
    CountingTarget::s_impacts = CountingTarget::s_damages = 0;
    CountingTarget::s_impulse = 0.0;
}

inline SideCounts TakeCounts(u64 effects)
{
    return SideCounts{CountingTarget::s_impacts, CountingTarget::s_damages, CountingTarget::s_impulse, effects};
}

// "same N pushes, same N damages, same N effects" when both sides agree (the impulse
// within a thousandth: the spread of the shots is random on both sides).
inline Check SameWork(const SideCounts& ours, const SideCounts& peer)
{
    Check c = SameCount("pushes", double(ours.impacts), double(peer.impacts));
    if (ours.effects || peer.effects)
        c = Both(c, SameCount("effects started", double(ours.effects), double(peer.effects)));
    if (ours.damages || peer.damages)
        c = Both(c, SameCount("damages", double(ours.damages), double(peer.damages)));
    const double scale = std::fmax(std::fabs(peer.impulse), 1e-9);
    if (std::fabs(ours.impulse - peer.impulse) > 1e-3 * scale)
        c = Both(c, Check{Format("impulses differ: ours %.3f, peer %.3f", ours.impulse, peer.impulse), false});
    return c;
}

// What a side's timed frames did to the counting targets: the frames and the pushes and
// damages taken over them. Start one right before a timed loop, Take it right after.
struct TimedCounts {
    u64 frames = 0;
    double pushes = 0.0, damages = 0.0;
};
class TimedCount {
public:
    TimedCounts Take(u64 frames) const
    {
        return TimedCounts{frames, double(CountingTarget::s_impacts - m_impacts),
                           double(CountingTarget::s_damages - m_damages)};
    }

private:
    u64 m_impacts = CountingTarget::s_impacts;
    u64 m_damages = CountingTarget::s_damages;
};

// The same pushes (and damages, unless `damages` is null) a timed frame on both sides,
// within `tolerance` (a fraction): the timed frames of the two sides differ in number and
// start, so the rates, not the sums, are compared.
inline Check SameRates(const TimedCounts& ours, const TimedCounts& peer, double tolerance, const char* pushes = "pushes",
                       const char* damages = "damages")
{
    const auto rate = [](const TimedCounts& t, double n) { return t.frames ? 1e3 * n / double(t.frames) : 0.0; };
    const std::string within = Format(" a timed frame x 1,000 (within %.0f%%)", 100.0 * tolerance);
    Check c = SameCount(pushes + within, rate(ours, ours.pushes), rate(peer, peer.pushes), tolerance);
    if (damages)
        c = Both(c, SameCount(damages + within, rate(ours, ours.damages), rate(peer, peer.damages), tolerance));
    return c;
}

// The push of a shot as the game's hitscan weapons make it: the owner hears of it and a
// body that moves takes the impulse.
inline void PeerPush(PhysicsActor* actor, ai::BaseEntity* owner, const Vec3& impulse, const Vec3& point,
                     ai::BaseEntity* source)
{
    if (!actor)
        return;
    if (owner)
        owner->OnImpact(actor, impulse, point, source);
    if (actor->IsDynamic() && !actor->IsKinematic()) {
        actor->AddForceAtPos(impulse, point, sdk::IMPULSE);
        actor->WakeUp();
    }
}

// The impact request of a hit: the material's effect of the kind (a name read once).
inline void PeerImpact(const char* kind, u16 material, const Vec3& point, const Vec3& normal, ai::BaseEntity* hit,
                       int bone, u32 flags)
{
    ai::GameMaterialManager* materials = ai::GameMaterialManager::Get();
    if (!materials || !kind)
        return;
    ai::GameMaterial* gm = PhysicsShared::GetShapeGameMaterialByIndex(material);
    if (!gm)
        gm = materials->GetDefault();
    if (gm)
        materials->PlayEffect(gm, point, normal, kind, hit, bone, flags);
}

// A sound request with its script name read once.
inline SoundChannel PeerSound(const char* script, const Vec3& at, bool loop)
{
    if (!script || !SoundSystem::Get())
        return SoundChannel();
    return ai::PlaySoundScript(script, at, loop, 1.0f, 1.0f, Vec3(0.0f, 0.0f, 0.0f));
}

// The tracers launched by the game's weapons over a frame: a listed tracer launched again
// has a new end time. `ends` keeps the end times seen last.
inline u64 CountTracerLaunches(std::vector<float>& ends)
{
    u64 n = 0;
    ends.resize(ai::TRACER_LIST_SIZE, -1.0f);
    for (u32 i = 0; i < ai::Tracer::GetListCount(); ++i) {
        ai::BaseEntity* e = i < ends.size() ? ai::Tracer::GetListed(i).GetEntity() : nullptr;
        if (!e || !e->IsA(&ai::Tracer::s_classDesc))
            continue;
        const float end = static_cast<ai::Tracer*>(e)->m_endTime;
        if (end != ends[i])
            ++n;
        ends[i] = end;
    }
    return n;
}

// The bullet streaks of a peer: a packed ring of 32 flying straight, launched and ended by
// the same rules as the game's tracers (at most 400 m/s, none for under 1.5 frames).
struct PeerTracers {
    struct Streak {
        Matrix4 pose;
        float speed = 0.0f;
        float endTime = 0.0f;
        bool live = false;
    };
    static constexpr u32 COUNT = ai::TRACER_LIST_SIZE;
    Streak streaks[COUNT];
    u32 next = 0;
    float length = 0.0f; // the streak model's length along its flight
    u64 launched = 0;

    void Launch(const Vec3& start, const Vec3& direction, float speed, float flightLength)
    {
        speed = std::fmin(speed, ai::TRACER_MAX_SPEED);
        const float dt = ai::EntityContainer::s_frameTime;
        if (!(speed > 0.0f) || flightLength / speed < 1.5f * dt)
            return;
        Streak* s = nullptr;
        for (u32 k = 0; k < COUNT && !s; ++k) {
            Streak& c = streaks[(next + k) % COUNT];
            if (!c.live)
                s = &c;
        }
        if (!s)
            s = &streaks[next];
        next = (next + 1) % COUNT;
        s->pose = Matrix4::FromDirection(direction);
        s->pose.SetTranslation(start + direction * length);
        s->speed = speed;
        s->endTime = ai::EntityContainer::s_time + flightLength / speed - length / speed - dt;
        s->live = true;
        ++launched;
        Move(*s);
    }
    void Frame()
    {
        for (Streak& s : streaks)
            if (s.live)
                Move(s);
    }
    void Move(Streak& s)
    {
        const Vec3 f = -s.pose.GetRow(2);
        s.pose.SetTranslation(s.pose.GetTranslation() + f * (s.speed * ai::EntityContainer::s_frameTime));
        if (ai::EntityContainer::s_time >= s.endTime)
            s.live = false;
    }
};

// A model's animation sampled as the game's animated entities sample it, into packed bone
// matrices: the sequence's pose (and the one it fades from) at the time, the animated
// bones' local matrices over the bind pose, and the world matrix of one bone on demand.
struct PeerAnimation {
    RenderModel* model = nullptr;
    u32 boneCount = 0;
    PoseEntry bind[MODEL_MAX_BONES];
    i32 parent[MODEL_MAX_BONES];
    Matrix4 local[MODEL_MAX_BONES];
    PoseParameters poseParameters = {};
    const Sequence* sequence = nullptr;
    float time = 0.0f;
    bool cycled = false;
    bool lastFrame = false;
    const Sequence* fadeFrom = nullptr;
    float fadeTime = 0.0f;
    float fade = 0.0f;
    float fadeLength = 1.0f;
    bool fadeCycled = false;

    bool Init(RenderModel* m)
    {
        model = m;
        if (!m)
            return false;
        const ModelSkeleton& skeleton = m->GetSkeleton();
        boneCount = std::min(std::min(skeleton.boneCount, u32(skeleton.bones.size())), MODEL_MAX_BONES);
        for (u32 i = 0; i < boneCount; ++i) {
            const ModelBone& bone = skeleton.bones[i];
            parent[i] = bone.parent;
            const Matrix4 l = bone.parent >= 0 && u32(bone.parent) < boneCount
                                  ? bone.bind * skeleton.bones[u32(bone.parent)].inverseBind
                                  : bone.bind;
            bind[i].rotation = l.ToQuaternion();
            bind[i].position = l.GetTranslation();
            local[i] = l;
        }
        return boneCount > 0;
    }
    // Plays the activity's sequence from its start, fading from the one playing.
    void Play(i32 activity, bool looped)
    {
        const Sequence* next = model ? model->SelectWeightedSequence(activity) : nullptr;
        if (!next) {
            sequence = nullptr;
            return;
        }
        if (sequence) {
            const float blend = sequence->GetBlendTimeTo(next->activity);
            if (blend > ai::ANIM_MIN_BLEND_TIME) {
                fadeFrom = sequence;
                fadeTime = time;
                fade = 1.0f;
                fadeLength = blend;
                fadeCycled = cycled;
            }
        }
        sequence = next;
        time = 0.0f;
        cycled = looped;
        lastFrame = false;
    }
    // One frame: the clock, then the pose into the local matrices.
    void Step(float dt)
    {
        if (!sequence)
            return;
        if (lastFrame) {
            lastFrame = false;
            sequence = nullptr;
            return;
        }
        const float duration = sequence->duration;
        const float t = duration > 0.0f ? time + dt / duration : 2.0f;
        time = t;
        if (t > 1.0f) {
            if (cycled && duration > 0.0f)
                time = t - std::floor(t);
            else {
                time = ai::ANIM_LAST_FRAME_TIME;
                lastFrame = true;
            }
        }
        if (fadeFrom) {
            if (fadeCycled && fadeFrom->duration > 0.0f) {
                fadeTime += dt / fadeFrom->duration;
                if (fadeTime > 1.0f)
                    fadeTime -= std::floor(fadeTime);
            }
            fade -= dt / fadeLength;
            if (fade < 0.0f) {
                fade = 0.0f;
                fadeFrom = nullptr;
            }
        }
        static Pose pose;
        u32 words[8] = {};
        Sequence::BlendIntoPose(*sequence, time, poseParameters, pose, words);
        if (fadeFrom)
            Sequence::AddToPose(*fadeFrom, fadeTime, fade, poseParameters, pose, words);
        for (u32 i = 1; i < boneCount; ++i) { // the root is the body's placement
            if (!(words[i >> 5] & (1u << (i & 31))))
                continue;
            const PoseEntry& b = bind[i];
            const PoseEntry& p = pose.bones[i];
            Matrix4 m = ComposeRotation(b.rotation, p.rotation).ToMatrix();
            m.SetTranslation(p.position + b.position);
            local[i] = m;
        }
    }
    // The world matrix of the bone under the placement: local x parent's x ... x placement.
    Matrix4 World(i32 bone, const Matrix4& placement) const
    {
        Matrix4 m = Matrix4::Identity();
        for (i32 b = bone; b > 0 && u32(b) < boneCount; b = parent[b])
            m = m * local[b];
        return m * placement;
    }
};

} // namespace zel::bench
