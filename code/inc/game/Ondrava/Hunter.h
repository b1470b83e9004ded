// Hunter: a small, fast melee monster on the small hull. It claws with either hand or
// bites with its tongue, leaps forward on the script action "JumpAndAttack" (killing any
// monster in its path), backs off or threatens after a blow, and while it has no enemy it
// looks for the fresh corpses of other monsters every 4 s, walks to one, pulls a body
// part to its mouth with the tongue and devours it. Its own corpse glows for 2 s (the
// render entity's user value 0 falls from 1 to 0). The head follows the enemy, a watched
// entity or the corpse it is after ("AimYaw", at most 30 degrees, 60 degrees a second).
//
//     e_event hunter_1 JumpAndAttack
//     e_event hunter_1 ConsumeMonster grunt_2
//     e_event hunter_1 WatchEntity player
//
// The tongue never keeps a pointer to the body part it holds: each frame of the pull asks
// the corpse for it again, so a corpse that releases its bodies ends the pull.
#pragma once

#include "game/Ondrava/BaseMonster.h"
#include "game/Ondrava/MeleeHitVolume.h"

namespace zel::ai {

// The hit tracker's boxes in the attack bone's space.
constexpr float HUNTER_CLAW_BOX[2][3] = {{-0.1f, -0.1f, -0.3f}, {0.1f, 0.1f, 0.3f}};
constexpr float HUNTER_BITE_BOX[2][3] = {{-0.35f, -0.15f, -0.25f}, {0.35f, 0.15f, 0.25f}};
constexpr float HUNTER_CORPSE_SEARCH_INTERVAL = 4.0f;
constexpr float HUNTER_GLOW_TIME = 2.0f;
constexpr float HUNTER_PULL_TIME = 0.5f;

class Hunter : public BaseMonster {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;
    static BaseEntity* Create();

    Hunter();
    ~Hunter() override;

    const MemberList* GetMembers() const override;
    void Spawn(const ScriptDict& def) override;
    void Precache() override;
    void Update() override;
    bool SaveBinary(FileHandle& out) override;
    bool LoadBinary(FileHandle& in) override;
    void DebugDraw() override;
    void HandleSequenceEvent(const FrameCommand& event, const char* text) override;
    void Think() override;
    bool ShouldGib(const DamageInfo& damage) override;
    void Pain() override;
    void OnThink() override;
    bool TrySpecialAction() override;
    i32 GetDeathActivity(const DamageInfo& damage) override;
    float GetTurnSpeed() override;
    void UpdateLocomotion() override;
    bool BecomeCorpse(const DamageInfo& damage) override;

    // A usable, unclaimed, hostile corpse within the search radius and 5 m of height;
    // searched on full thinks at most every 4 s, null otherwise.
    BaseMonster* FindCorpse();
    // Picks the blow for the enemy's bearing: a bite straight ahead (|a| < 15 degrees,
    // by bite_probability), else the claw on the enemy's side.
    void ChooseAttack();
    // Deals the hits of the attack box's new victims (a leap kills monsters only).
    void ApplyAttackHits(bool jumping);
    void GrabCorpse();
    void PullCorpse();
    void ReleaseCorpse();
    // The corpse the hunter is after, when it still is one.
    BaseMonster* GetCorpseToConsume() const;
    // The body part the tongue holds, taken from the corpse anew (null when none).
    PhysicsActor* GetGrabbedActor() const;
    void SetAttackBox(const float (&box)[2][3]);

    void ActionConsumeMonster(ActionCall* call);
    void ActionJumpAndAttack(ActionCall* call);
    void ActionWatchEntity(ActionCall* call);

    i32 StateAttack(StateRecord* s);
    i32 StateAfterAttack(StateRecord* s);
    i32 StateJumpAttack(StateRecord* s);
    i32 StateConsume(StateRecord* s);

    i32 m_attackActivity = 0;
    i32 m_attackBone = -1;
    bool m_isPullingCorpse = false;
    bool m_isShotDown = false;
    Vec3 m_jumpSpeed;
    i32 m_biteProbability = 50;
    i32 m_rightClawBoneIdx = -1;
    i32 m_leftClawBoneIdx = -1;
    i32 m_tongueBoneIdx = -1;
    i32 m_lastFrameEnemyCollided = 0;
    EntityId m_corpseToConsume;
    EntityId m_watchEntity;
    float m_pullStartDist = 0.0f;
    Vec3 m_pullOrigin;
    Vec3 m_pullDestination;
    float m_pullStartTime = 0.0f;
    float m_lastCorpseSearchTime = 0.0f;
    float m_distToSenseCorpses = 20.0f;
    bool m_bKnockedInJump = false;
    MeleeHitVolume m_hitTracker;
    float m_glowFadeoutTimer = -1.0f;
};

} // namespace zel::ai
