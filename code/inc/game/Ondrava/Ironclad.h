// Ironclad: the heavy gunner on the large hull. A BaseMonster carrying one ranged weapon
// (its definition's "ranged_weapon", bound to the weapon's "bind_bone", default
// "LP_left"). It walks at its enemy until it stands within three quarters of its attack
// distance facing it, then fires without pause and turns to keep the enemy in front;
// within 1.4 m it clubs the enemy with the gun (a blow of 200 that casts the player
// character away). A blade or club on its knee (hit box 5) brings it down on one knee.
// It never dodges, flees or plays pain.
//
//     Def.Monster_Ironclad = { class = "Ironclad", ranged_weapon = "Weapons_ChainGun", attack_dist = 20, ... }
#pragma once

#include "game/Ondrava/BaseMonster.h"
#include "game/Ondrava/MeleeHitVolume.h"

namespace zel::ai {

class WeaponBase;

// The damage type bit that casts the player character away.
constexpr u32 IRONCLAD_CAST_AWAY = 1u << 23;
constexpr i32 IRONCLAD_KNEE_HIT_BOX = 5;

class Ironclad : public BaseMonster {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;
    static BaseEntity* Create();

    Ironclad();
    ~Ironclad() override;
    const MemberList* GetMembers() const override;
    void Spawn(const ScriptDict& def) override;
    bool SaveBinary(FileHandle& out) override;
    bool LoadBinary(FileHandle& in) override;
    void HandleSequenceEvent(const FrameCommand& event, const char* text) override;
    void OnHitBoxHit(i32 hitBox, u32 damageType) override;
    void Think() override;
    void SpawnWeapons() override;
    bool Evade(const DamageInfo&) override { return false; }
    void Pain() override {}
    bool Flee() override { return false; }
    void OnThink() override;
    bool BecomeCorpse(const DamageInfo& damage) override;

    WeaponBase* GetWeapon() const;
    bool IsFacingEnemy(float minDot);
    void StartFiring();
    void StopFiring();
    bool WantsRangeAttack();
    bool WantsToApproach();
    bool ApproachDone();
    i32 MeleeActivity();
    // One frame of the blow: every entity the gun newly sweeps through takes the blow.
    void MeleeHits();
    void StopNavigation();

    i32 StateCombat(StateRecord* s);
    i32 StateApproaching(StateRecord* s);
    i32 StateRangeAttack(StateRecord* s);
    i32 StateMeleeAttack(StateRecord* s);
    i32 StateKneelDown(StateRecord* s);

    EntityId m_rangedWeapon;
    MeleeHitVolume m_hitTracker;
    bool m_isFiring = false;
    bool m_isKneeHurt = false;
    float m_navigationFailedTimer = -1.0f;

    // cos 20 and cos 10 degrees.
    static const float s_wideAimCos;
    static const float s_narrowAimCos;
};

} // namespace zel::ai
