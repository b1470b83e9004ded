// Soldier: the foot soldier. A BaseMonster carrying one ranged weapon (its definition's
// "ranged_weapon", bound to the weapon's "bind_bone", default "LP_left"). It patrols a
// circle of 5 m round where it started ("do_patrol"), fires bursts standing, seated or
// on the run, sits down between bursts ("sit_on_reload"), dodges sideways or sits down
// when a bullet hits it, sways its aim while its enemy hides, and throws its weapon away
// when it dies. All soldiers share one rate limit per voice line ("rorida_*").
//
//     Def.Monster_Soldier = { class = "Soldier", ranged_weapon = "Weapons_Rifle", ... }
//     e_event soldier_1 AttackEntity hero      -- also MoveWhileAttack, SitWhileAttack, KnockDown
//
// The two top bits of m_memory are the soldier's: SOLDIER_DODGING and SOLDIER_SEATED.
#pragma once

#include "game/Ondrava/BaseMonster.h"

namespace zel::ai {

class WeaponBase;

constexpr i32 SOLDIER_DODGING = i32(0x80000000u);
constexpr i32 SOLDIER_SEATED = 1 << 30;
constexpr u32 SOLDIER_VOICE_CATEGORIES = 4;

class Soldier : public BaseMonster {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;
    static BaseEntity* Create();

    // The game times before which each voice category stays silent, shared by every
    // soldier; each construction clears them.
    static float s_voiceTimes[SOLDIER_VOICE_CATEGORIES];

    Soldier();
    const MemberList* GetMembers() const override;
    void Spawn(const ScriptDict& def) override;
    void Precache() override;
    void DebugDraw() override;
    void HandleSequenceEvent(const FrameCommand& event, const char* text) override;
    void ApplyHitBoxScale(DamageInfo& damage) override;
    void Think() override;
    bool ShouldGib(const DamageInfo& damage) override;
    void Gib(const DamageInfo& damage) override;
    void OnNewEnemy(BaseEntity* enemy) override;
    void OnScriptCommand() override;
    void Die(const DamageInfo& damage) override;
    void SpawnWeapons() override;
    bool Evade(const DamageInfo&) override { return false; }
    void Pain() override;
    void OnThink() override;
    void OnActiveChanged(bool inactive) override;
    bool BecomeCorpse(const DamageInfo& damage) override;

    WeaponBase* GetWeapon() const;
    BaseEntity* GetTarget() const;
    // Plays the category's line (the variant of this soldier) unless the category is
    // still silent; true when it played.
    bool PlayVoice(u32 category);
    void UpdateFireCycle();
    bool UpdateBurst();
    void StartFiring();
    void StopFiring();
    void ReleaseTrigger();
    // A threshold above 1 means the aiming sector.
    bool IsFacingTarget(float minDot);
    bool IsTargetLost();
    bool HasClearShot();
    void TurnToTarget();
    bool ResumeUnfinishedState();
    void Sway();
    void UpdateAim();
    // The weapon-drop impulse for the killing damage.
    float DropImpulse(const DamageInfo& damage) const;
    void DropRangedWeapon(const DamageInfo& damage);
    void SetStopGoal();
    bool HasMemory(i32 bit) const { return (m_memory & bit) != 0; }
    void SetMemory(i32 bit, bool on) { m_memory = on ? (m_memory | bit) : (m_memory & ~bit); }

    void ActionAttackEntity(ActionCall* call);
    void ActionKnockDown(ActionCall* call);
    void ActionMoveWhileAttack(ActionCall* call);
    void ActionSitWhileAttack(ActionCall* call);

    i32 StateCombat(StateRecord* s);
    i32 StatePatrol(StateRecord* s);
    i32 StateMoveToShootSpot(StateRecord* s);
    i32 StateEvade(StateRecord* s);
    i32 StateStandAimFire(StateRecord* s);
    i32 StateSitAimFire(StateRecord* s);
    i32 StateMoveAimFire(StateRecord* s);
    i32 StateKnockedDown(StateRecord* s);

    i32 m_unfinishedSoldierState = 0;
    EntityId m_rangedWeapon;
    Vec3 m_patrolOrigin;
    Vec3 m_patrolTarget;
    bool m_isKnockedDown = false;
    bool m_isAiming = false;
    Vec3 m_aimingPos;
    EntityId m_target;
    bool m_bCanFire = true;
    bool m_bSitDownOnReload = true;
    bool m_bRunAndFire = false;
    bool m_bDoPatrol = false;
    bool m_bChangeShotSpots = true;
    float m_fireTimer = -1.0f;
    float m_firePauseTimer = -1.0f;
    Vec3 m_posBeforeEvade;
    i32 m_stepsToEvade = 0;
    bool m_lastEvadeSitDown = false;
    i32 m_shootSpotType = 0;
    i32 m_voicePackIdx = 0;
    float m_maxExplosionImpulse = 10.0f;
    float m_maxGenericImpulse = 5.0f;
    float m_fixedSteamImpulse = 1.0f;
    float m_minFireTimeout = 0.5f;
    float m_maxFireTimeout = 1.0f;
    float m_minNoFireTimeout = 0.5f;
    float m_maxNoFireTimeout = 1.0f;
    float m_lastYawUpdateTime = 0.0f;
    float m_yawUpdateTimer = -1.0f;
    float m_seekingAimYaw = 0.0f;
    float m_yawUpdateVelocity = 0.0f;
    float m_minDotProductToAim = 0.70710678f;
};

} // namespace zel::ai
