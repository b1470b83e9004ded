// Helicopter: the enemy gunship of the driving levels. It flies along its model's
// animation (its looped IDLE activity moves it by the mover bone, so a level places it and
// it circles; "isPlayed" and the sequencers can drive it otherwise) at the animation's
// speed factor. While bombing is on it drops a "bomb_def" proximity mine from its hatches
// "Bomb_01".."Bomb_04" in turn every one to two "bombing_period"s; while shooting is on it
// fires hitscan bursts with tracers from its barrels "Fire_01".."Fire_04" in turn at the
// local player's vehicle when that lies within 45 degrees ahead of the barrel or within
// "attack_distance" on the ground plane. Killed, it fires "OnDie", removes itself, calls
// the mission's "OnKillHelicopter" and leaves its "explosion_blast_wave".
//
//     heli:EnableBombing(true)      -- script
//     heli:EnableShooting(true)
//     heli:SetSpeedFactor(1.5)      -- 0..20
#pragma once

#include "game/entities/ActionEvent.h"
#include "game/entities/AnimatedEntity.h"

namespace zel::ai {

constexpr u32 HELICOPTER_MAX_BARRELS = 4;
constexpr u32 HELICOPTER_MAX_HATCHES = 4;
// The trace groups of the helicopter's shots.
constexpr u32 HELICOPTER_TRACE_GROUPS = 0x233;
constexpr float HELICOPTER_MAX_SPEED_FACTOR = 20.0f;
constexpr float HELICOPTER_MAX_FIRING_RANGE = 500.0f;

class Helicopter : public AnimatedEntity {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;
    static BaseEntity* Create();

    Helicopter();
    ~Helicopter() override;
    const MemberList* GetMembers() const override;
    void Spawn(const ScriptDict& def) override;
    void Precache() override;
    // The base record, then the shot effects on the barrels (a save keeps them as entities
    // of its own, which the restoring spawn does not make again).
    bool SaveBinary(FileHandle& out) override;
    bool LoadBinary(FileHandle& in) override;
    u32 GetShotEffectCount() const { return m_shotEffectCount; }
    EntityId GetShotEffect(u32 k) const { return k < m_shotEffectCount ? m_shotEffects[k] : EntityId(); }
    void Update() override;
    void Remove() override;
    void Killed(const DamageInfo& info) override;
    bool CreatePhysics() override;

    void ActionStartBombing(ActionCall* call);
    void ActionStopBombing(ActionCall* call);
    void ActionSetBombingPeriod(ActionCall* call);
    void ActionStartShooting(ActionCall* call);
    void ActionStopShooting(ActionCall* call);

    // The animation speed factor, clamped to 0..20.
    void SetSpeedFactor(float speed);
    // A period of 0 or less is refused with an error.
    void SetBombingPeriod(float period);
    // One shot from the muzzle along the direction (spread by the dispersion).
    void Shoot(const Vec3& muzzle, const Vec3& direction);

    i32 m_barrels[HELICOPTER_MAX_BARRELS] = {};
    u32 m_barrelCount = 0;
    i32 m_hatches[HELICOPTER_MAX_HATCHES] = {};
    u32 m_hatchCount = 0;
    EntityId m_shotEffects[HELICOPTER_MAX_BARRELS];
    u32 m_shotEffectCount = 0;
    bool m_bombing = false;
    float m_nextBombTime = 0.0f;
    u32 m_currentHatch = 0;
    float m_bombingPeriod = 2.0f;
    bool m_shooting = false;
    bool m_firing = false;
    float m_nextShotTime = 0.0f;
    u32 m_currentBarrel = 0;
    float m_firingRange = 300.0f;
    float m_shotPeriod = 0.3f;
    float m_shotDispersion;
    float m_shellSpeed = 200.0f;
    float m_shellMass = 0.5f;
    float m_shellDamage = 1.0f;
    float m_attackDistance = 150.0f;
    bool m_shootingSound = true;
    bool m_propellerSound = true;
    ActionList m_dieEvent;
    SoundChannel m_shotLoop;
    SoundChannel m_lastShotChannel;
    SoundChannel m_propellerChannel;
    bool m_loopPlaying = false;

private:
    void BombingStep(float now);
    void ShootingStep(float now);
    void UpdateShotSounds(const Vec3& position, const Vec3& velocity);
    void UpdatePropellerSound(const Vec3& position, const Vec3& velocity);
    // The bones of the names in order up to the first missing one.
    u32 FindBones(const char* const* names, i32* out, u32 capacity);
};

} // namespace zel::ai
