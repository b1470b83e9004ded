// Explorer: a melee monster that strikes with one hand (the bone "Rfing31") and runs at
// its enemy, and changes when badly hurt (below half its maximum health): it stops
// approaching, flees when the enemy comes within flee range, calls the friendly monsters
// within 20 m to its enemy on every full think, and when its enemy is the player close in
// front of it (under 5 m) it whites out the player's screen through the level script's
// "StartBlind" at most every 20 s. At least 3 s pass between two blows.
//
//     Def.Monster_Explorer = { class = "Explorer", model = "models/characters/explorer", damage = 15 }
#pragma once

#include "game/Ondrava/BaseMonster.h"
#include "game/Ondrava/MeleeHitVolume.h"

namespace zel::ai {

constexpr float EXPLORER_HELP_RADIUS = 20.0f;
constexpr u32 EXPLORER_HELP_MAX = 50;
constexpr float EXPLORER_FLASH_INTERVAL = 20.0f;
constexpr float EXPLORER_ATTACK_INTERVAL = 3.0f;

class Explorer : public BaseMonster {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;
    static BaseEntity* Create();

    Explorer();
    ~Explorer() override;

    const MemberList* GetMembers() const override;
    void Spawn(const ScriptDict& def) override;
    void HandleSequenceEvent(const FrameCommand& event, const char* text) override;
    void Think() override;
    void OnNewEnemy(BaseEntity* enemy) override;

    // Below half of its maximum health.
    bool IsHurt() const;
    void CallForHelp();
    bool WantsFlash();
    bool WantsToAttack();
    bool WantsToApproach();
    bool WantsToFlee();
    void AttackHits();
    // The four timers count down by dt while positive.
    void UpdateTimers(float dt);
    // The flash when WantsFlash: "StartBlind" when the player sees the explorer, and the
    // 20 s until the next either way.
    void UpdateFlash();

    i32 StateCombat(StateRecord* s);
    i32 StateFlee(StateRecord* s);
    i32 StateApproaching(StateRecord* s);
    i32 StateAttack(StateRecord* s);

    float m_flashTimer = -1.0f;
    float m_fleeTimer = -1.0f;
    float m_attackTimer = -1.0f;
    float m_approachTimer = -1.0f;
    i32 m_hittingBone = -1;
    MeleeHitVolume m_hitTracker;
};

// The blinding flash of the explorer and the fighters: calls the level script's global
// "StartBlind" when the monster lies in the current player character's view cone.
// Answers whether the script was called.
bool MonsterFlashPlayer(BaseMonster* monster);

} // namespace zel::ai
