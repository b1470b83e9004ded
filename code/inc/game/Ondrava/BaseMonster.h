// BaseMonster: the base of every AI-driven creature on foot. A BaseCharacter with a named
// state machine (sixteen states, MonsterStates.cpp), senses that choose and track one
// enemy among remembered candidates and hear AI sounds (MonsterSenses.cpp), navigation
// goals, scheduling by the AI manager (full thinks every 0.1 s of world time, light ones
// between), damage reactions, death, ragdoll corpse and dissolve (MonsterDamage.cpp),
// script actions and output events. Subclasses override the virtual operations after
// Think and replace states by defining states of the same name:
//
//     class Grunt : public BaseMonster {
//         bool TrySpecialAction() override { ...; return true; }
//         i32 StateAttack(StateRecord* s);        // listed under "Attack" in its members
//     };
//
// Registered with the AIManager from construction to destruction. Main thread only.
#pragma once

#include "game/Ondrava/AISoundPool.h"
#include "game/Ondrava/BaseCharacter.h"
#include "game/Ondrava/EnemyCandidateList.h"
#include "game/Ondrava/MonsterNavigation.h"
#include "game/entities/ActionEvent.h"
#include "game/entities/DamageInfo.h"
#include "game/entities/EntityStateThread.h"
#include "physics/PhysicsShared.h"

namespace zel::ai {

enum AIFlags : u32 {
    AIF_INACTIVE = 1u << 0,
    AIF_DORMANT = 1u << 1,
    AIF_LIGHT_THINK = 1u << 2,
    AIF_NEAR_CAMERA = 1u << 3,
    AIF_SCRIPT_MOVE = 1u << 4,
    AIF_ROUTE_FAILED = 1u << 5,
    AIF_ROUTE_REBUILD = 1u << 6,
    AIF_GOAL_REACHED = 1u << 7,
    AIF_WAS_STANDING = 1u << 8,
    AIF_HIT_BY_MELEE = 1u << 9,
    AIF_HIT_BY_BULLET = 1u << 10,
    AIF_ENEMY_IN_FLEE_RANGE = 1u << 11,
    AIF_ENEMY_IN_ATTACK_RANGE = 1u << 12,
    AIF_KEEP_ENEMY = 1u << 13,
    AIF_IN_PAIN = 1u << 14,
    AIF_ROAMING = 1u << 15,
    AIF_ENEMY_KNOWN = 1u << 16,
    AIF_ENEMY_ENGAGED = 1u << 17,
    AIF_ENEMY_LOST_NEAR = 1u << 18,
    AIF_ENEMY_VISIBLE = 1u << 19,
    AIF_ENEMY_HIDDEN = 1u << 20,
    AIF_ENEMY_IN_FRONT = 1u << 21,
    AIF_ENEMY_NOTICED = 1u << 22,
    AIF_SENSES_OFF = 1u << 23,
    AIF_HEARD_SOUND = 1u << 24,
    AIF_DAMAGE_OFF = 1u << 25,
    AIF_PAIN_OFF = 1u << 26,
    AIF_HARVESTABLE = 1u << 27,
    AIF_HARVESTED = 1u << 28,
};

// Frame commands of the monsters' sequences.
enum MonsterFrameCommand : i32 {
    FRAME_AI_BLOW = 6,
    FRAME_AI_ENABLE_DMG_RCV = 15,
    FRAME_AI_DISABLE_DMG_RCV = 16,
    FRAME_AI_ENABLE_PAIN = 17,
    FRAME_AI_DISABLE_PAIN = 18,
    FRAME_SND_FOOTSTEP = 20,
    FRAME_AI_GRAVITY_DISABLE = 25,
    FRAME_AI_GRAVITY_ENABLE = 26,
};

class BaseMonster;

// The monster's hearing rules for the AI sound pool.
class MonsterSoundListener : public SoundListener {
public:
    bool IgnoreSound(const AISoundNode& node) const override;
    bool IsInRange(const Vec3& position, float loudness) const override;
    float DistanceSq(const Vec3& position) const override;
    bool IsBetter(const AISoundNode& node, const AISoundNode& best) const override;

    Vec3 m_position;
    float m_sensitivity = 20.0f;
    BaseMonster* m_owner = nullptr;
};

// What the monsters ask of parts of the game that sit above them; each answers "no" until
// the part that knows installs its function.
struct MonsterWorldHooks {
    // Whether a cinematic sequence plays (monsters hear nothing then).
    bool (*isCinematicPlaying)() = nullptr;
    // Whether the player character is in demon mode (its hits are never evaded).
    bool (*isPlayerInDemonMode)(BaseCharacter* player) = nullptr;
    // Whether the player character may harvest the corpse now; when it may, the corpse
    // is offered to it.
    bool (*canPlayerHarvest)(BaseCharacter* player, BaseMonster* corpse) = nullptr;
    void (*offerHarvestCorpse)(BaseCharacter* player, BaseMonster* corpse) = nullptr;
    // Whether the entity's scene item was drawn this frame (null: the scene decides).
    bool (*isRenderVisible)(BaseEntity* entity) = nullptr;
};
MonsterWorldHooks& GetMonsterWorldHooks();

class BaseMonster : public BaseCharacter {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;
    static BaseEntity* Create();

    BaseMonster();
    ~BaseMonster() override;

    const MemberList* GetMembers() const override;
    void Spawn(const ScriptDict& def) override;
    void Precache() override;
    void Update() override;
    void Remove() override;
    bool PostSpawn() override;
    bool SaveBinary(FileHandle& out) override;
    bool LoadBinary(FileHandle& in) override;
    void DebugDraw() override;
    void TakeDamage(const DamageInfo& info) override;
    void Killed(const DamageInfo& info) override;
    void OnDamaged(const DamageInfo& info) override;
    bool CreatePhysics() override;
    void DestroyPhysics() override;
    int GetActors(PhysicsActor** out, int capacity) override;
    int GetActorBone(PhysicsActor* actor) override;
    void SyncFromActor(PhysicsActor* actor) override;
    void UpdatePhysicsPose() override;
    void MovePhysicsPose() override;
    void MovePhysicsPoseIf(u32* flags) override;
    void HandleSequenceEvent(const FrameCommand& event, const char* text) override;

    // New operations, in slot order.
    virtual void Think();
    virtual bool ShouldGib(const DamageInfo& damage) { return false; }
    virtual void Gib(const DamageInfo& damage);
    virtual void OnDeath(const DamageInfo& damage);
    virtual void OnNewEnemy(BaseEntity* enemy) {}
    virtual void OnAttackBlocked(BaseEntity* blocker) {}
    virtual void OnScriptCommand() {}
    virtual void Die(const DamageInfo& damage);
    virtual void SpawnWeapons() {}
    virtual void RemoveWeapons() {}
    virtual void MonsterMove(const Vec3& displacement, float dt) { Move(displacement, dt); }
    virtual void EnterCombat();
    virtual bool Evade(const DamageInfo& damage);
    virtual void Pain();
    virtual bool Flee();
    virtual void OnThink() {}
    virtual bool TrySpecialAction() { return false; }
    virtual void OnActiveChanged(bool inactive) {}
    virtual i32 GetDeathActivity(const DamageInfo& damage) { return 0; }
    virtual float GetTurnSpeed() { return 270.0f; }
    virtual void UpdateLocomotion();
    virtual bool BecomeCorpse(const DamageInfo& damage);

    // Switches the monster on or off (script method "SetActive" and the two actions).
    void SetActive(bool active);
    // Grants a state request unless in pain or moved by a script: clears AIF_DORMANT and
    // changes to the state. False when refused.
    bool RequestState(const char* state);

    // Queries and support.
    bool HasEnemy() const;
    BaseEntity* GetEnemy() const;
    void SetEnemy(BaseEntity* enemy);
    void SetEnemyLastKnownPos(const Vec3& position);
    void TurnTowards(float yawDegrees);
    float GetYaw();
    float YawTo(const Vec3& point);
    i32 ChooseTurnActivity(const Vec3& point);
    // Ends a turn in place (its looped root motion would keep turning the monster past
    // what it faces) with the aggressive idle; any other activity plays on.
    void StopTurning();
    bool IsNearLastKnownPos();
    void KeepAggressiveIdle();
    // Plays the activity looped; when it plays already, it runs another cycle.
    void KeepLooping(i32 activity);
    Vec3 GetMoveDirection();
    void SetCorpseUser(BaseEntity* user);
    BaseEntity* GetCorpseUser() const;
    PhysicsActor* GetCorpsePartActor(i32 bone) const;
    void ResetToIdle();
    // A scripted activity by name, once or looped, in the "PlayActivity" state (level
    // logic's animation lists); false for an unknown activity or a dead monster.
    bool PlayScriptedActivity(const char* name, bool looped);
    void GoTo(const Vec3& position);
    void SetEnemyById(EntityId target);
    bool HasActivity(i32 activity) const;
    bool HasCorpse() const { return m_corpse.count > 0; }
    void SetDissolve(float value);

    // Senses (MonsterSenses.cpp).
    void UpdateSenses();
    void UpdateVision();
    void UpdateEnemy();
    void ChooseEnemy();
    void TurnOnNearerPlayer(BaseEntity* enemy);
    void ScanForEnemies();
    void UpdateNotice(bool wasVisible);
    void UpdateHearing();
    bool IsRejectedTarget(BaseEntity* e);
    bool HasLineOfSight(BaseEntity* e);
    void ShareTarget(BaseEntity* target);

    // Damage (MonsterDamage.cpp).
    void ProjectBloodSplat(const Vec3& from, const ScriptDict& table, const Vec3& direction, float scale);
    bool CreateCorpsePhysics();
    void DeadUpdate();

    // Actions.
    void ActionActivateMonster(ActionCall* call);
    void ActionDeactivateMonster(ActionCall* call);
    void ActionScriptRunTo(ActionCall* call);
    void ActionThreat(ActionCall* call);
    void ActionScriptRotateTo(ActionCall* call);
    void ActionSetEnemy(ActionCall* call);
    void ActionSetActivity(ActionCall* call);
    void ActionSetActivityLooped(ActionCall* call);

    // States (MonsterStates.cpp).
    i32 StateIdle(StateRecord* s);
    i32 StateCombat(StateRecord* s);
    i32 StateApproaching(StateRecord* s);
    i32 StateInvestigate(StateRecord* s);
    i32 StateSeek(StateRecord* s);
    i32 StateFlee(StateRecord* s);
    i32 StateAttack(StateRecord* s);
    i32 StatePain(StateRecord* s);
    i32 StateDissolve(StateRecord* s);
    i32 StateUndissolve(StateRecord* s);
    i32 StateRoam(StateRecord* s);
    i32 StateEvade(StateRecord* s);
    i32 StateScriptRunTo(StateRecord* s);
    i32 StateThreat(StateRecord* s);
    i32 StateSideways(StateRecord* s);
    i32 StatePlayActivity(StateRecord* s);

    bool HasAIFlags(u32 f) const { return (aiFlags & f) != 0; }
    void SetAIFlags(u32 f) { aiFlags |= f; }
    void ClearAIFlags(u32 f) { aiFlags &= ~f; }
    void SetAIFlag(u32 f, bool on) { on ? SetAIFlags(f) : ClearAIFlags(f); }
    // Goes to the state now (the handlers' "go to"); the change's result.
    i32 GoToState(const char* state);
    bool IsDead() const { return HasFlags(ENTITY_DEAD); }
    bool IsRenderVisible();
    float GetDissolveTime() const;

    EntityStateThread m_thread;
    float m_stateTimer = -1.0f;
    float m_nextNoticeTime = 0.0f;
    float m_minNoticeTimeout = 0.1f;
    float m_maxNoticeTimeout = 0.4f;
    float m_minLoseNoticeTimeout = 0.1f;
    float m_maxLoseNoticeTimeout = 0.2f;
    u32 aiFlags = 0;
    i32 m_memory = 0;
    bool m_startInactive = false;
    bool m_ignoreDormant = false;
    float m_lastDamageTime = 0.0f;
    float m_distToAttack = 15.0f;
    float m_distToFlee = 10.0f;
    float m_distToAware = 30.0f;
    float m_distToFeel = 5.0f;
    float m_heightToIgnore = 1.5f;
    float m_damageToThrowImpulse = 0.5f;
    float m_minDotProductToFace = 0.0f;
    float m_meleeEvadeProbability = 0.5f;
    float m_rangeEvadeProbability = 0.5f;
    float m_rangeEvadeDistance = 4.0f;
    ActionList m_diedEvent;
    ActionList m_goalReachedEvent;
    ActionList m_onLoad;
    ActionList m_attackedEvent;
    EntityId m_team;
    EntityId m_enemy;
    float m_distToEnemy = 0.0f;
    float m_distToEnemy2d = 0.0f;
    Vec3 m_enemyLastKnownPos;
    EnemyCandidateList m_candidates;
    float m_hitFromAngle = 0.0f;
    bool m_moveFromPlayer = false;
    float m_nextMeleeAttackTime = 0.0f;
    float m_painTimeout = 3.0f;
    float m_nextPainTime = 0.0f;
    float m_timeBetweenAttacks = 7.0f;
    float m_distBetweenAttacks = 3.0f;
    float m_dormantTimer = 5.0f;
    float m_dissolveLastPinValue = 0.0f;
    float m_hearingSensitivity = 20.0f;
    MonsterSoundListener m_listener;
    AISoundNode m_heardSound;
    float m_damage = 0.0f;
    DamageInfo m_deathDamage;
    MonsterNavigation m_nav;
    float m_timePathRebuildFail = 0.0f;
    float m_timePathRebuildNext = 0.0f;
    float m_nextSimplifyTime = 0.0f;
    bool m_bDeathPose = false;
    RagdollBodies m_corpse;
    i32 m_corpseChestBone = -1;
    float m_corpseCharge = -1.0f;
    EntityId m_corpseUser;
    float m_nextThinkTime = 0.0f;
    // The render entity's dissolve value (-0.1 off) and whether User2 is set; what the
    // renderer reads of a dissolving corpse.
    float m_dissolveValue = -0.1f;
    bool m_dissolvePin = false;
};

bool RegisterMonsterClasses();

} // namespace zel::ai
