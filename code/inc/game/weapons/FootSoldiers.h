// Foot soldiers: infantry that walks a level's path or to a point, looks for enemies
// within its firing range, turns to them and shoots on the beats of its FIRE animation
// (sequence event 7). MachineGunner fires hitscan bullets with tracers, Rocketeer launches
// the projectile its "ammo" names (a plasma bunch or a homing rocket). A soldier never
// survives a blow: a shot, a blast or a body touching it kills it at once, and it falls
// as a ragdoll pushed along the blow, fires "OnDie", tells the mission ("OnHumanKilled")
// and fades out.
//
//     soldier->SetPathByName("squad_path");   // runs along it, "TargetReached" at its end
//     soldier->Attack("player_truck");          // faces and fires at it
#pragma once

#include "game/entities/ActionEvent.h"
#include "game/entities/RagdollEntity.h"

namespace zel::ai {

constexpr u32 HUMAN_MAX_TARGETS = 16;
// The death blow never exceeds the ragdoll's mass times this (a 50 km/h push).
constexpr float HUMAN_MAX_BLOW_SPEED = 13.888889f;
// The bounds of "shell_speed".
constexpr float HUMAN_MIN_SHELL_SPEED = 1.0f;
constexpr float HUMAN_MAX_SHELL_SPEED = 10000.0f;
// The ragdoll's mass when the definition names none.
constexpr float HUMAN_DEFAULT_MASS = 80.0f;
// The trace groups of a machine gunner's bullet and the body groups its scan looks at.
constexpr u32 HUMAN_SHOT_GROUPS = 0x233;
constexpr u32 HUMAN_SCAN_GROUPS = 0x30;

enum HumanState : i32 {
    HUMAN_INACTIVE = 0,
    HUMAN_IDLE = 1,
    HUMAN_PATH = 2,
    HUMAN_GOAL = 3,
    HUMAN_ATTACK = 4,
};

class HumanEntity : public RagdollEntity {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;
    static BaseEntity* Create();

    HumanEntity();
    ~HumanEntity() override;
    const MemberList* GetMembers() const override;
    void Spawn(const ScriptDict& def) override;
    void Update() override;
    void DebugDraw() override;
    void Killed(const DamageInfo& info) override;
    bool CreatePhysics() override;
    void OnImpact(PhysicsActor* actor, const Vec3& impulse, const Vec3& point, BaseEntity* source) override;
    void OnPhysicsContact(const ContactPairRecord& pair, int side) override;
    void HandleSequenceEvent(const FrameCommand& event, const char* text) override;
    // One shot at the entity; nothing for an unarmed soldier.
    virtual void Fire(BaseEntity* target);

    bool IsAlive() const { return !HasFlags(ENTITY_DEAD); }
    // Goal stored always; a living soldier walks to it.
    void GoToPos(const Vec3& pos);
    // Empty: a soldier on a path stops there. Else the path entity of that name.
    void SetPathByName(const char* name);
    void EnableAi(bool on);
    // Armed and alive only: the entity of that name becomes the target; an unknown or
    // empty name ends the attack.
    void Attack(const char* name);
    // Off: armed false, the AI off.
    void Disarm();

    void ActionEnableAI(ActionCall* call);
    void ActionDisableAI(ActionCall* call);
    void ActionSetPath(ActionCall* call);
    void ActionDie(ActionCall* call);
    void ActionAttack(ActionCall* call);

    bool m_armed = false;
    EntityId m_targets[HUMAN_MAX_TARGETS];
    u32 m_targetCount = 0;
    EntityId m_target;
    float m_firingRange = 100.0f;
    float m_shellSpeed = 800.0f;
    float m_shellMass = 0.01f;
    float m_shellDamage = 5.0f;
    float m_shotDispersion = 0.0f;
    i32 m_state = HUMAN_INACTIVE;
    Vec3 m_goal;
    EntityId m_path;
    u32 m_pathPoint = 0;
    float m_scanTimer = 0.0f;
    float m_idleTimer = 0.0f;
    i32 m_barrelBone = -1;
    ActionList m_diedEvent;
    ActionList m_targetReachedEvent;
    RagdollHit m_deathBlow;
    bool m_deathBlowSet = false;

protected:
    void SetState(i32 state, i32 activity);
    void GoIdle();
    Vec3 GetBarrelEnd();
    // The centre of the target's bounds in the world.
    static Vec3 AimPoint(BaseEntity* target);
    void ScanEnemies(float dt);
    BaseEntity* FirstTarget();
    void FacePoint(const Vec3& from, const Vec3& to);
    // Steers the step of this frame towards the point; true once within 1 of it.
    bool SteerTo(const Vec3& target);
    void UpdatePath();
    void UpdateGoal();
    void UpdateIdle(float dt);
    void UpdateAttack(float dt);
    // The blow's DamageInfo, then Killed.
    void DieOfBlow(const Vec3& impulse, BaseEntity* attacker);
    // The ragdoll's mass: the definition's "mass", else HUMAN_DEFAULT_MASS.
    float RagdollMass() const;
};

class MachineGunner : public HumanEntity {
public:
    static ClassDesc s_classDesc;
    static BaseEntity* Create();
    MachineGunner();
    void Fire(BaseEntity* target) override;
};

class Rocketeer : public HumanEntity {
public:
    static ClassDesc s_classDesc;
    static BaseEntity* Create();
    Rocketeer();
    void Fire(BaseEntity* target) override;
};

} // namespace zel::ai
