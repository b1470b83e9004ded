// One running copy of a particle effect: a system instance per system of the definition,
// the effect's clock, its transform, its scene item and the flags that start, stop,
// suspend and freeze it. Owned by an effect entity or, for free-standing effects, by
// ParticlesStorage, which takes it from its pool.
#pragma once

#include "engine/ParticleCommon.h"
#include "kernel/MathMatrix.h"
#include "kernel/Types.h"

namespace zel {

class FileHandle;
class ParticleEffect;
class ParticleSystemInstance;
class SaveBytes;
namespace particles {
class SaveReader;
}

class ParticleEffectInstance {
public:
    ParticleEffectInstance() = default;
    virtual ~ParticleEffectInstance();
    ParticleEffectInstance(const ParticleEffectInstance&) = delete;
    ParticleEffectInstance& operator=(const ParticleEffectInstance&) = delete;

    // Binds to a definition; false (and empty) when the pools have no room.
    bool Init(ParticleEffect* definition, i32 sceneItem, const Matrix4& transform, float maxDistance);
    void ReleaseSystems();
    u32 GetParticleCount() const;
    // The particle updates an update of the instance does (see PARTICLE_MAX_FRAME_WORK).
    u64 GetUpdateWork() const;
    // The most particle updates the particles an update may emit can add to it.
    u64 GetMostNewWork() const;
    // Updates unless this frame's particle work has no room for the update (then the
    // instance waits for a later frame, which runs it with the time it waited); false
    // when it waited. A frame's updates never do more than PARTICLE_MAX_FRAME_WORK, and
    // the instances that have waited longest go first.
    bool Update(float frameTime);
    // The particle work of the current frame so far (tests, the stats). A frame ends when
    // the storage has updated the spawned effects (NewFrame), or when the kernel's frame
    // counter moves on after any instance asked for work.
    static u64 GetFrameWork();
    static void NewFrame();
    // The time the instance has waited for, run by its next update, and the updates it has
    // been refused in a row.
    float GetOwedTime() const { return m_owedTime; }
    u32 GetWaitedUpdates() const { return m_waited; }
    void SubmitForRender();
    void MoveTo(const Matrix4& newTransform, const Matrix4& oldTransform);
    void Start(bool killAfterPlay);
    void Stop();
    // Empty and stopped.
    void Reset();

    // The instance's record, in one write where the file takes it; false when a write fails.
    bool Save(FileHandle& out) const;
    // The same record gathered into a larger one (the spawned effects' section).
    void Save(SaveBytes& out) const;
    // Into an empty instance; false on a bad record (the instance is then empty again).
    bool Load(particles::SaveReader& in);
    // The same from the stream's current place to its end (a save game's entity record).
    bool LoadFrom(FileHandle& in);

    // The cycle fraction of the last update.
    float GetCycleFraction() const;

    ParticleEffect* definition = nullptr;
    u32 systemCount = 0;
    ParticleSystemInstance* systems[PARTICLE_MAX_SYSTEMS] = {};
    float effectTime = 0.0f;
    u8 playing = 0;
    u8 killAfterPlay = 0;
    u8 distanceSuspended = 0;
    u8 staticBehaviour = 0;
    float rate = 1.0f;
    float maxDistance = 0.0f;
    i32 sceneItem = -1;
    Matrix4 transform;
    u32 tint = 0;

private:
    // Whether this frame's work has room for the instance's update (counting it as waiting
    // when it has not).
    bool TakeFrameWork();

    float m_owedTime = 0.0f;
    u32 m_waited = 0;

    // True when the scene item counts as visible.
    bool ItemVisible() const;
    float DistanceSquared() const;
};

} // namespace zel
