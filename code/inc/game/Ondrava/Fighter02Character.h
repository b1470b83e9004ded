// Fighter02Character and Berserk: clawed melee monsters.
//
// The fighter strikes with its left and then its right claw in one STAND_ATTACK (the
// frame commands ai_attack1_start/_stop open and close each claw's window), steps aside
// through "Sideways" after every blow, smashes a damageable breakable it walks or runs
// into ("Destroy"), takes double damage from blades and half from bullets, and with
// "can_blind" it blinds the player with SPEC_ATTACK (its ai_attack2 frame command calls
// the level script's "StartBlind") after chasing the player at a run for
// "time_for_spec_attack" seconds. A claw touching its victim over several frames hits once.
//
// The berserk picks each action in range by a weighted draw: a single blow, a double
// blow, a step aside, a power attack (ATTACK) or a threat, and stands dazed ("Dumb",
// "time_to_dumb" seconds) after a blow sequence, a power attack or a threat; for 3 s
// after a daze it cannot be dazed again.
#pragma once

#include "game/Ondrava/BaseMonster.h"

namespace zel::ai {

class Fighter02Character : public BaseMonster {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;
    static BaseEntity* Create();

    Fighter02Character();

    const MemberList* GetMembers() const override;
    void Spawn(const ScriptDict& def) override;
    void TakeDamage(const DamageInfo& info) override;
    void HandleSequenceEvent(const FrameCommand& event, const char* text) override;
    void OnTouch(BaseEntity* other) override;
    void Think() override;
    bool ShouldGib(const DamageInfo& damage) override;
    bool TrySpecialAction() override;

    // The claw of the current phase against the enemy or a breakable, once per contact.
    void ClawHits();
    // The chase timer runs down while running (a RUN_JUMP pauses it, anything else
    // restarts it); the blind timer runs down while positive.
    void UpdateTimers(float dt);

    i32 StateAttack(StateRecord* s);
    i32 StateDestroy(StateRecord* s);
    i32 StateSpecAttack(StateRecord* s);

    bool m_blindEnabled = false;
    float m_blindTimer = -1.0f;
    float m_specAttackDist = 8.0f;
    float m_timeBetweenBlinds = 45.0f;
    float m_chaseTimer = -1.0f;
    float m_chaseTime = 2.0f;
    i32 m_leftClawBone = -1;
    i32 m_rightClawBone = -1;
    // 0 none, 1 the left claw hits, 2 after it, 3 the right claw hits, 4 after it.
    i32 m_attackPhase = 0;
    // The frame of the last claw contact (the first contact always counts).
    i64 m_lastHitFrame = -10;
};

class Berserk : public Fighter02Character {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;
    static BaseEntity* Create();

    Berserk();

    const MemberList* GetMembers() const override;
    void Spawn(const ScriptDict& def) override;
    void Think() override;

    // The weighted pick with a fresh draw, and with a given draw (0 to 99).
    i32 ChooseAttack();
    i32 ChooseAttackWith(i32 r);

    i32 StateDumb(StateRecord* s);
    i32 StateAttack(StateRecord* s);
    i32 StatePowerAttack(StateRecord* s);
    i32 StateApproaching(StateRecord* s);
    i32 StateCombat(StateRecord* s);
    i32 StateThreat(StateRecord* s);

    float m_timeToDumb = 2.0f;
    float m_dumbTimer = -1.0f;
    i32 m_attackProbability = 30;
    i32 m_doubleAttackProbability = 10;
    i32 m_moveAroundProbability = 20;
    i32 m_superAttackProbability = 10;
    i32 m_threatProbability = 30;
    float m_attackDamage = 10.0f;
    float m_superAttackDamage = 20.0f;
    i32 m_attacksLeft = 0;
};

} // namespace zel::ai
