// SentryGun: a stationary gun emplacement in the AI. A monster that does not walk: it
// turns a head ("yaw" and "pitch" bones, barrel "joint7", lamp "joint8") towards its
// enemy within 45 degrees either side and from 12 below to 25 above, raises an alarm for
// "found_enemy_timeout" seconds when it first sees the enemy, then fires hitscan shells
// at "fire_rate" while the enemy was seen within "lost_enemy_timeout" seconds; it pings
// while calm. Actions "ActivateGun", "DeactivateGun" and "ToggleGun", the use key (it
// folds an active gun) and the map property "start_turned_off" switch it. Disrupter fires
// the "DisrupterProjectile" definition's projectiles instead.
#pragma once

#include "game/Ondrava/BaseMonster.h"
#include "game/weapons/WeaponUtil.h"

namespace zel::ai {

class EffectEntity;

class SentryGun : public BaseMonster {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;
    static BaseEntity* Create();

    SentryGun();
    ~SentryGun() override;
    const MemberList* GetMembers() const override;
    void Spawn(const ScriptDict& def) override;
    void Precache() override;
    void Update() override;
    bool Load(const XmlFileNode& node) override;
    void Use(BaseEntity* activator, BaseEntity* caller, int value) override;
    bool CreatePhysics() override;
    void DestroyPhysics() override;
    int GetActors(PhysicsActor** out, int capacity) override;
    int GetActorBone(PhysicsActor* actor) override;
    void SyncFromActor(PhysicsActor* actor) override;
    void UpdatePhysicsPose() override;
    void MovePhysicsPose() override;
    void MovePhysicsPoseIf(u32* flags) override;
    bool ShouldGib(const DamageInfo&) override { return true; }
    void OnDeath(const DamageInfo& damage) override;
    void EnterCombat() override {}
    void Pain() override {}
    bool Evade(const DamageInfo&) override { return false; }
    bool Flee() override { return false; }

    // New: one shot when the rate allows.
    virtual void Fire();

    void ActionActivateGun(ActionCall* call);
    void ActionDeactivateGun(ActionCall* call);
    void ActionToggleGun(ActionCall* call);
    i32 StateInactive(StateRecord* s);
    i32 StateDeactivate(StateRecord* s);
    i32 StateActivate(StateRecord* s);
    i32 StateGuard(StateRecord* s);

    // Head tracking and turning of one frame; Turn answers whether the head still turns.
    void TrackTarget();
    // The yaw and pitch (degrees, in the gun's frame) to the enemy's aim point; false when
    // it is beyond the attack distance.
    bool AimAt(BaseEntity* enemy, float& yaw, float& pitch);
    static bool InCone(float yaw, float pitch);
    // Swaps an enemy the gun cannot aim at for the nearest known one it can.
    void TakeEnemyInReach();
    bool Turn();
    void UpdateShootSounds();
    // Starts the fire activity or keeps it; false while the next shot is not due.
    bool ShotDue();
    EffectEntity* GetActivityEffect() const;

    EntityId m_shootEffect;
    EntityId m_activityEffect;
    i32 m_curActivityEffect = 0;
    bool m_startTurnedOff = false;
    bool m_gunActive = true;
    bool m_shooting = false;
    bool m_playTailSound = false;
    bool m_targetVisible = false;
    SoundChannel m_loopSound;
    SoundChannel m_alarmSound;
    SoundChannel m_turnSound;
    float m_idealYaw = 0.0f;
    float m_idealPitch = 0.0f;
    float m_curYaw = 0.0f;
    float m_curPitch = 0.0f;
    Vec3 m_curDir = Vec3(0.0f, 0.0f, -1.0f);
    float m_turningSpeed = 50.0f;
    float m_fireRate = 120.0f;
    float m_shotDispersion = 0.0f;
    float m_fireRange = 35.0f;
    float m_timeoutFoundEnemy = 1.0f;
    float m_timeoutLostEnemy = 1.0f;
    float m_timeoutBeforeShoot = 0.0f;
    float m_nextTimeToShoot = 0.0f;
    float m_lastTimeSeenEnemy = -1000.0f;
    float m_nextPingTime = 0.0f;
    float m_shellSpeed = 800.0f;
    float m_shellMass = 0.03f;
    float m_shellDamage = 1.0f;
    MuzzleLight m_muzzleLight;
    // Shots fired and deploy sounds started, for tests and statistics.
    u32 m_shotsFired = 0;
    u32 m_deploySounds = 0;

protected:
    i32 m_yawBone = -1;
    i32 m_barrelBone = -1;
    Matrix4 m_yawBind;
};

class Disrupter : public SentryGun {
public:
    static ClassDesc s_classDesc;
    static BaseEntity* Create();
    Disrupter();
    void Fire() override;
};

} // namespace zel::ai
