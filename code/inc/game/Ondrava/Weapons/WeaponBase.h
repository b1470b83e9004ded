// The hand weapons of the on-foot line. HandWeapon holds what the firearms and the blade
// share: the owner and the taking of a lying weapon (AttachToOwner). WeaponBase is the
// hand-held firearm: it lies in the world as a small dynamic body the player character
// can pick up, or is held by an owner that presses its trigger and writes the point it
// aims at. It owns the fire cycle (single shot or automatic fire at a fixed rate), the
// clip, ammunition and reload, the player's and the non-player's sounds, impacts and the
// camera shake; what one shot does is the subclass's Fire (WeaponRifle, WeaponPistol,
// WeaponChainGun in Firearms.cpp).
//
//     weapon->m_npcAimingPoint = target;   // every frame the owner aims
//     weapon->SetTrigger(true);            // held: automatic shots in Update
//     weapon->Update();                    // the owner runs a held weapon's update
#pragma once

#include <initializer_list>
#include <string>

#include "game/entities/AnimatedEntity.h"
#include "game/weapons/WeaponUtil.h"

namespace zel {
class PhysicsActor;
}

namespace zel::ai {

// Collision groups a hand weapon's shot trace admits: 0, 1, 17, 18, 21 and 22.
constexpr u32 HAND_WEAPON_TRACE_GROUPS = (1u << 0) | (1u << 1) | (1u << 17) | (1u << 18) | (1u << 21) | (1u << 22);
// The group of a lying hand weapon's shapes.
constexpr u16 HAND_WEAPON_LYING_GROUP = 17;
constexpr u32 HOLDER_ACTIVITY_COUNT = 19;
// The key of a weapon's loop sound in a save game's sound channels.
constexpr u32 WEAPON_SAVED_LOOP_CHANNEL = 1;
// "no such activity" in a holder table.
constexpr i32 HOLDER_NO_ACTIVITY = 134;

// What PlayWeaponSound plays.
enum WeaponSound : i32 {
    WEAPON_SOUND_NONE = 0,
    WEAPON_SOUND_ONCE = 1,
    WEAPON_SOUND_LOOP = 2,
    WEAPON_SOUND_TAIL = 3,
    WEAPON_SOUND_RELOAD = 4,
    WEAPON_SOUND_DRYFIRE = 5,
    WEAPON_SOUND_TOUCH = 6,
};

class HandWeapon : public AnimatedEntity {
public:
    // Hand weapons deal their own damage (they are its inflictor).
    HandWeapon() { SetFlags(ENTITY_DAMAGING); }
    // Takes the weapon for the owner (null: nobody): the owner is stored, the weapon
    // leaves the update list and every level volume it lies in, and its physics goes.
    static void AttachToOwner(HandWeapon* weapon, BaseEntity* owner);
    // The owner when it resolves to a live entity, else null.
    BaseEntity* GetOwner() const;
    // The owner resolves to the current player character.
    bool IsHeldByPlayer() const;
    // A lying weapon's body (none while held): the model's body, its shapes outside
    // group 2 in the lying group.
    bool CreateLyingPhysics();

    EntityId m_owner;
};

class WeaponBase : public HandWeapon {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;
    static BaseEntity* Create();

    WeaponBase();
    ~WeaponBase() override;
    const MemberList* GetMembers() const override;
    void Spawn(const ScriptDict& def) override;
    void Precache() override;
    void Update() override;
    void Remove() override;
    void Use(BaseEntity* activator, BaseEntity* caller, int value) override;
    bool CreatePhysics() override;
    // The animated record (ammunition and timers are reflected members); the loop sound
    // is registered with SavedSoundChannels under WEAPON_SAVED_LOOP_CHANNEL.
    bool SaveBinary(FileHandle& out) override;
    bool RestoreSoundChannel(u32 key, const SoundChannel& channel) override;

    // New operations, in slot order.
    virtual bool SetTrigger(bool pressed);
    // 19 activity numbers the holder plays with this weapon.
    virtual const i32* GetHolderActivities() const;
    virtual void Fire() {}

    void Drop(const Vec3& impulse);
    bool CanFire();
    bool StartReload();
    void FinishReload();
    void AddAmmo(i32 count);
    Vec3 GetBarrelPosition();
    // The barrel bone's forward (its negated z axis).
    Vec3 GetBarrelDirection();
    void PlayDryFire();
    void PlayTouchSound();
    float GetDispersion() const;
    void PlayImpact(const Vec3& point, const Vec3& normal, u16 material, BaseEntity* hitEntity, int bone);
    void ApplyShake();
    void PlayWeaponSound(i32 kind);
    // One shot of a single-shot weapon (or a single press).
    void FireSingle();
    // One hitscan shot from the barrel towards m_npcAimingPoint in a cone of the angle;
    // tracer: launch one along it. The flight length.
    float FireHitscan(float coneAngle, bool tracer);
    // Restarts the muzzle-flash effect entity.
    void RestartShotEffect();
    // Moves the loop sound with the weapon.
    void FollowLoopSound();
    // The automatic fire of one frame; firing as WeaponBase sees it.
    bool UpdateAutomaticFire(bool allowed, bool consume, bool startFireActivity);

    float m_timeBetweenShots = 1.0f;
    float m_shotDispersion = 0.0f;
    float m_fireRange = 300.0f;
    i32 m_shotsFired = 0;
    float m_timeFromLastShot = 1.0f;
    float m_reloadTime = 3.0f;
    i32 m_clipSize = 10;
    i32 m_maxAmmo = 10;
    i32 m_ammoLeft = 10;
    i32 m_ammoLeftInClip = 10;
    i32 m_reloadState = 0;
    float m_reloadingTimer = 0.0f;
    i32 m_barrelJointIdx = -1;
    i32 m_sightJoint = -1;
    float m_bulletSpeed = 200.0f;
    float m_bulletMass = 0.03f;
    float m_bulletDamage = 1.0f;
    bool m_fire = false;
    i32 m_fireMode = 1;
    EntityId m_shotEffect;
    SoundChannel m_loopChannel;
    bool m_playEndSound = false;
    bool m_applyShake = false;
    float m_shakeRadius = 2.0f;
    float m_shakeAmplitude = 0.05f;
    float m_shakeFrequency = 0.05f;
    float m_shakeDuration = 0.2f;
    float m_shakeRate = 0.3f;
    float m_nextShakeTime = 0.0f;
    Vec3 m_npcAimingPoint;
    float m_lastInpactEffectTime = 0.0f;
    Vec3 m_lastImpactEffectPos;
    // Effects played by PlayImpact (each a material effect), for tests and statistics.
    u32 m_impactEffects = 0;

    // The definition's texts a firing weapon plays by (its sound scripts and impact kind),
    // in the order of WEAPON_DEF_TEXT_KEYS.
    enum DefTextSlot : u32 {
        TEXT_ONCE_SOUND,
        TEXT_ONCE_SOUND_NPC,
        TEXT_LOOP_SOUND,
        TEXT_LOOP_SOUND_NPC,
        TEXT_TAIL_SOUND,
        TEXT_TAIL_SOUND_NPC,
        TEXT_RELOAD_SOUND,
        TEXT_RELOAD_SOUND_NPC,
        TEXT_DRYFIRE_SOUND,
        TEXT_DRYFIRE_SOUND_NPC,
        TEXT_TOUCH_SOUND,
        TEXT_IMPACT_TYPE,
        TEXT_COUNT
    };
    // The text of the slot's key (null when missing or empty). Read from the definition
    // once for the definition, shared by all its weapons: a frame of fire looks up no
    // script table.
    const char* GetDefText(DefTextSlot slot);

private:
    // The sound of the slot (its "_npc" twin for a non-player's weapon when it has one).
    SoundChannel PlayTextSound(DefTextSlot slot, bool npcTwin, const Vec3& at, bool loop = false);

    // The definition's shared texts, found again when the weapon is given another definition.
    const EntityDef* m_textsDef = nullptr;
    const DefTexts* m_texts = nullptr;
};

// The automatic rifle: burst dispersion for the player, tracers, camera shake, the
// muzzle light while the trigger is held.
class WeaponRifle : public WeaponBase {
public:
    static ClassDesc s_classDesc;
    static BaseEntity* Create();
    WeaponRifle();
    ~WeaponRifle() override;
    void Update() override;
    const i32* GetHolderActivities() const override;
    void Fire() override;
    // The half-angle of the next shot: the player's bursts start narrow.
    float GetShotCone() const;
    MuzzleLight m_muzzleLight;
};

// The single-shot pistol: one hitscan shot per trigger press.
class WeaponPistol : public WeaponBase {
public:
    static ClassDesc s_classDesc;
    static BaseEntity* Create();
    WeaponPistol();
    void Fire() override;
};

// The chain gun: spins up (the model's transition to FIRE) before it fires, never
// consumes ammunition, and fires tracers.
class WeaponChainGun : public WeaponBase {
public:
    static ClassDesc s_classDesc;
    static BaseEntity* Create();
    WeaponChainGun();
    ~WeaponChainGun() override;
    void Update() override;
    bool SetTrigger(bool pressed) override;
    void Fire() override;
    MuzzleLight m_muzzleLight;
};

// The text under the key of the entity's definition; null when absent or empty.
const char* HandWeaponDefText(const BaseEntity* entity, const char* key);
// Precaches the sound script named under each key of the entity's definition that holds
// one. The kind is not checked: what the player holds or voices is heard all round
// (global), what others hold is placed in the world.
void PrecacheHandSounds(const BaseEntity* entity, std::initializer_list<const char*> keys);
// The weapon a monster's definition names as "ranged_weapon": spawned, owned by the holder,
// bound to the weapon's "bind_bone" (default "LP_left") and fully loaded. Null (with a
// WARNING for a definition of another class) when there is none.
WeaponBase* SpawnHeldRangedWeapon(BaseEntity* holder);
// The weapon behind the handle, null when it is gone or no weapon.
WeaponBase* ResolveWeapon(EntityId id);
// Where a holder aims at the target: a character's aim point, else its bounds' centre.
Vec3 HolderAimPoint(BaseEntity* target);
// Bends the holder toward the point seen from "from": the direction in the holder's frame
// as the pose parameters "AimPitch" and "AimYaw" (degrees).
void SetHolderAimPose(AnimatedEntity* holder, const Vec3& from, const Vec3& point);
const char* DefTableText(const ScriptDict& def, const char* key);
// What a shot does to the actor it struck: the entity's OnImpact (credited to source)
// and, for a dynamic body, the push at the point.
void PushShotActor(PhysicsActor* actor, BaseEntity* hit, const Vec3& impulse, const Vec3& point, BaseEntity* source);
// The impact kind of the game material of a physics material index at the point.
void PlayMaterialImpact(u16 material, const Vec3& point, const Vec3& normal, const char* kind, BaseEntity* hit,
                        int bone, u32 flags);

// The hand weapons', blade's, slash tail's, shield's and sentry guns' descriptors into
// the game's class list (before registration).
bool RegisterHandWeaponClasses();

} // namespace zel::ai
