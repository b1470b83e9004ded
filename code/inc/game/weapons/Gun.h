// Gun: the base of every weapon a combat vehicle carries. An animated entity with its own
// model and definition, bound by the vehicle to one of its bones. The base decides when a
// shot happens (cadence, magazine and recharge, launch delay), cycles the muzzle joints
// "Fire_01".."Fire_08", plays the firing effect and the shot sounds, runs the timed
// special mode and its recharge, and passes damage to the vehicle. What one shot does is
// the subclass's Fire.
//
//     gun->SetTrigger(true);         // held: a shot whenever the cadence allows
//     gun->SetSpecialTrigger(true);  // the special mode, when ready
#pragma once

#include <string>

#include "game/entities/AnimatedEntity.h"

namespace zel {
class PhysicsActor;
}

namespace zel::ai {

constexpr u32 GUN_MAX_FIRE_JOINTS = 8;
constexpr i32 GUN_MAX_CHARGE = 2047;
constexpr u16 ENTITY_GUN_PART = ENTITY_ATTACHED_PART; // guns, tracers and their effects
constexpr i32 ANIM_ACTIVITY_IN = 5;
constexpr i32 ANIM_ACTIVITY_OUT = 6;
constexpr i32 ANIM_ACTIVITY_FIRE = 15;
constexpr float GUN_NEAR_DISTANCE_SQ = 10000.0f;
constexpr u32 GUN_TRACE_GROUPS = 0x233;
// Game message of a started special (server to clients).
constexpr u8 GAME_MSG_SPECIAL_FIRE = 13;

class Gun : public AnimatedEntity {
public:
    static ClassDesc s_classDesc;
    static BaseEntity* Create();

    Gun();
    ~Gun() override;
    void Spawn(const ScriptDict& def) override;
    void Precache() override;
    void Update() override;
    void Remove() override;
    bool Save(XmlFileNode& node) override;
    bool Load(const XmlFileNode& node) override;
    // The save record after the animated one: owner, firing effect, trigger, ammunition
    // (shells in charge, recharge and its timer), fire and launch timers and the special.
    bool SaveBinary(FileHandle& out) override;
    bool LoadBinary(FileHandle& in) override;
    void DebugDraw() override;
    void TakeDamage(const DamageInfo& info) override;
    // The gun's network record: a presence bit and the actor's state when the gun has an
    // actor of its own, the trigger, the shells in charge (11 bits), recharging and the
    // recharge progress (16 bits). A t of 0 or less reads without applying.
    void WriteSnapshot(NetDeltaContext& ctx) override;
    void ReadSnapshot(NetDeltaContext& ctx, float t) override;
    // The same reading with its result: false when the stream ended inside the record.
    // A null gun reads the record into a scratch state (a gun this copy cannot make).
    static bool ReadNetRecord(Gun* gun, NetDeltaContext& ctx, float t);

    virtual void SetTrigger(bool pressed);
    virtual bool SetSpecialTrigger(bool pressed);
    virtual bool IsSpecialReady() const;
    virtual bool HasTimedSpecial() const { return false; }
    virtual void Fire() {}
    virtual bool SpecialFire(float dt);

    // The fight (IN) or peace (OUT) pose, jumped to at once.
    void SetDeployed(bool fight);
    // The owner when it resolves, else the parent; null when neither.
    BaseEntity* GetOwner() const;
    Vec3 GetMuzzlePosition();
    Matrix4 GetMuzzleMatrix();
    // Fires now, or after the launch delay.
    void LaunchShot();
    // The impact of one shot: the gun's blast wave, else the material's impact.
    void SpawnImpact(const Vec3& point, const Vec3& normal, u16 material, BaseEntity* hitEntity, int bone);
    // The physical push of one shot; a non-finite impulse is dropped.
    void ApplyHitImpulse(PhysicsActor* actor, const Vec3& impulse, const Vec3& point);
    bool CanFire() const { return !m_recharging && m_shellsInCharge > 0; }
    float GetShotPeriod() const { return 60.0f / m_firingRate; }
    // The special mode's start as a client hears of it (game message 13).
    void StartSpecialFromServer();

    u32 m_fireJointCount = 0;
    i32 m_fireJoints[GUN_MAX_FIRE_JOINTS] = {};
    u32 m_currentFireJoint = 0;
    EntityId m_owner;
    float m_maxRotation = 30.0f;
    float m_turningSpeed = 0.0f;
    float m_firingRate = 120.0f;
    float m_shotDispersion = 0.8f;
    i32 m_chargeSize = 1000;
    float m_rechargeTime = 3.0f;
    float m_firingRange = 1000.0f;
    i32 m_firingEffectBone = 0;
    float m_shellSpeed = 800.0f;
    float m_shellMass = 0.03f;
    float m_shellDamage = 1.0f;
    float m_damageCoef = 1.0f;
    bool m_trigger = false;
    float m_fireTimer = 0.5f;
    i32 m_shellsInCharge = 1000;
    EntityId m_firingEffect;
    SoundChannel m_loopChannel;
    SoundChannel m_lastChannel;
    bool m_loopPlaying = false;
    i32 m_recharging = 0;
    float m_rechargeTimer = 0.0f;
    bool m_hasSpecial = false;
    bool m_specialActive = false;
    float m_specialRechargeTime = 10.0f;
    float m_specialRechargeLeft = 0.0f;
    float m_launchDelay = 0.0f;
    float m_launchTime = 0.0f;
    bool m_launchPending = false;

    // The definition's texts a firing gun plays by, in the order of GUN_DEF_TEXT_KEYS; a
    // sound's "_stereo" twin (the local player's) follows it.
    enum DefTextSlot : u32 {
        TEXT_ONCE_SOUND,
        TEXT_ONCE_SOUND_STEREO,
        TEXT_LOOP_SOUND,
        TEXT_LOOP_SOUND_STEREO,
        TEXT_END_SOUND,
        TEXT_END_SOUND_STEREO,
        TEXT_BLASTWAVE,
        TEXT_IMPACT_TYPE,
        TEXT_COUNT
    };
    // The text of the slot's key (null when missing or empty). Read from the definition
    // once for the definition, shared by all its guns: a shot looks up no script table.
    const char* GetDefText(DefTextSlot slot);

protected:
    // The slot's sound or its "_stereo" twin for the local player's guns.
    void PlayShotSound(DefTextSlot slot, bool local, const Vec3& position, bool loop, SoundChannel& out);

private:
    // The definition's shared texts, found again when the gun is given another definition.
    const EntityDef* m_textsDef = nullptr;
    const DefTexts* m_texts = nullptr;
};

} // namespace zel::ai
