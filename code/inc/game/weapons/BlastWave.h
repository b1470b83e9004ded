// Blast waves: the invisible entities that carry out explosions. A BlastWave explodes in
// its first update: it pushes every body within its radius with an impulse that falls
// off with distance, damages the entities that own them once each (by their nearest
// body), leaves a scorch decal and impact effect, shakes the screen and removes itself.
// A DirectedBlastWave is a front that travels ahead for a distance, sweeping a widening
// box, pushing what it touches each frame and damaging each entity once.
//
//     BlastWave* b = SpawnBlastWave("BlastWave_Shell");
//     b->SetPosition(hit);
//     b->SetOwner(vehicle, true);           // credited to the vehicle, which it may hurt
//     b->m_damageFactor = gun->m_damageCoef;
#pragma once

#include "game/entities/BaseEntity.h"

namespace zel::ai {

constexpr u32 BLAST_MAX_ACTORS = 128;
constexpr u32 BLAST_MAX_CANDIDATES = 128;
constexpr u32 DIRECTED_BLAST_MAX_HITS = 32;
constexpr u32 BLAST_OVERLAP_GROUPS = 0x20231;
constexpr u32 DIRECTED_BLAST_OVERLAP_GROUPS = 0x231;
// The mass factor of direct velocity change on a body that cannot move (it is told of
// the impact, never pushed, so the factor only has to be finite).
constexpr float BLAST_STATIC_MASS = 1.0f;

class BlastWave : public BaseEntity {
public:
    static ClassDesc s_classDesc;
    static BaseEntity* Create();

    BlastWave();
    void Spawn(const ScriptDict& def) override;
    void Update() override;

    // The owner (null for none) with its relationship group; false spares the owner's
    // whole parent/child chain.
    void SetOwner(BaseEntity* owner, bool ownerFlag);
    // The fall-off: 1 up to the minimum distance, about 0.1 at the radius.
    float FallOff(float distance) const;
    // Spawns the definition at the position (keeping the spawned rotation); nothing when
    // it is not a blast wave.
    static void SpawnAt(const char* defName, const Vec3& position, BaseEntity* owner);
    // The explosion; always ends with Remove.
    static void Explode(BlastWave* blast);

    float m_intensity = 500.0f;
    float m_damageIntensity = 120.0f;
    float m_minDistance = 0.0f;
    float m_radius = 50.0f;
    Vec3 m_upTerm = Vec3(0.0f, 0.1f, 0.0f);
    bool m_directVelocityChange = false;
    float m_damageFactor = 1.0f;
    bool m_applyShake = true;
    float m_shakeRadius = 100.0f;
    float m_shakeAmplitude = 5.0f;
    float m_shakeFrequency = 50.0f;
    float m_shakeDuration = 1.0f;
    EntityId m_owner;
    bool m_ownerFlag = true;
    u16 m_surfaceMaterial = 0;
    bool m_surfaceSearch = true;
};

class DirectedBlastWave : public BaseEntity {
public:
    static ClassDesc s_classDesc;
    static BaseEntity* Create();

    DirectedBlastWave();
    ~DirectedBlastWave() override;
    void Spawn(const ScriptDict& def) override;
    void Precache() override {}
    void Update() override;
    void Remove() override;
    void DebugDraw() override;

    void SetOwner(BaseEntity* owner, bool ownerFlag);

    float m_intensity = 500.0f;
    float m_damageIntensity = 120.0f;
    float m_dispersion = 0.2617994f;
    float m_travelled = 0.0f;
    float m_distance = 30.0f;
    Vec3 m_upTerm = Vec3(0.0f, 0.1f, 0.0f);
    float m_velocity = 50.0f;
    bool m_directVelocityChange = false;
    float m_damageFactor = 1.0f;
    bool m_applyShake = false;
    float m_shakeRadius = 30.0f;
    float m_shakeAmplitude = 5.0f;
    float m_shakeFrequency = 50.0f;
    float m_shakeDuration = 1.0f;
    EntityId m_owner;
    bool m_ownerFlag = true;
    Vec3 m_boxCentre;
    Vec3 m_boxHalf;
    Quaternion m_boxRotation;
    u32 m_hitCount = 0;
    EntityId m_hits[DIRECTED_BLAST_MAX_HITS];
    EntityId m_effect;
    SoundChannel m_sound;
};

// An entity of the definition when it is a BlastWave (or derived); anything else is
// removed again and null returned.
BlastWave* SpawnBlastWave(const char* defName);
// The same for a DirectedBlastWave.
DirectedBlastWave* SpawnDirectedBlastWave(const char* defName);

} // namespace zel::ai
