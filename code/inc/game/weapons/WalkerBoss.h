// WalkerBoss: the walking boss of a driving level. It hunts the local player's vehicle:
// turns its body to it, walks at it by the root motion of its sequences, turns its head
// ("Head_01") after it and fires bursts of plasma bunches from up to eight barrels
// ("Fire_01".."Fire_08"), longer bursts the more it is hurt ("health_to_shot"). A vehicle
// inside its reach (a trigger box round its bounds) is caught on the claw ("Car_01"),
// crushed while ATTACK plays and thrown. A body heavier than "barrier_mass" shoved into
// it while it walks or turns knocks it down; only then does damage count.
//
//     states: 0 inactive, 1 idle, 2 walking, 3 turning, 4 firing, 5 catching, 6 down
#pragma once

#include "game/entities/ActionEvent.h"
#include "game/entities/AnimatedEntity.h"
#include "physics/PhysicsEvents.h"

namespace zel::ai {

constexpr u32 WALKER_MAX_BARRELS = 8;
constexpr u32 WALKER_MAX_THRESHOLDS = 16;
// The bounds of "firing_rate" (shots a minute) and "shell_speed".
constexpr float WALKER_MIN_FIRING_RATE = 0.1f;
constexpr float WALKER_MAX_FIRING_RATE = 6000.0f;
constexpr float WALKER_MIN_SHELL_SPEED = 1.0f;
constexpr float WALKER_MAX_SHELL_SPEED = 10000.0f;
// The trigger box's shape group.
constexpr u16 WALKER_TRIGGER_GROUP = 3;

enum WalkerState : i32 {
    WALKER_INACTIVE = 0,
    WALKER_IDLE = 1,
    WALKER_WALK = 2,
    WALKER_TURN = 3,
    WALKER_FIRE = 4,
    WALKER_CATCH = 5,
    WALKER_DOWN = 6,
};

class WalkerBoss : public AnimatedEntity, public ITriggerListener {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;
    static BaseEntity* Create();

    WalkerBoss();
    ~WalkerBoss() override;
    const MemberList* GetMembers() const override;
    void Spawn(const ScriptDict& def) override;
    void Update() override;
    void DebugDraw() override;
    void TakeDamage(const DamageInfo& info) override;
    void Killed(const DamageInfo& info) override;
    bool CreatePhysics() override;
    void OnTrigger(sdk::Shape& triggerShape, sdk::Shape& otherShape, u32 status) override;

    // The signed angle (radians) from the matrix's forward (-z) to the point about y:
    // positive towards -x, 0 within 0.1 of it.
    static float GetAngleToPoint(const Matrix4& m, const Vec3& point);
    // 1 + the thresholds at or above the health.
    i32 BurstLength() const;
    // One plasma bunch from the current barrel at the vehicle; false when it cannot fire.
    bool FireShot();
    // The entity's body in the trigger box knocks the walker down (states 2 and 3 only)
    // when it is dynamic, not kinematic and heavier than the barrier mass; true when it did.
    bool HitBarrier(BaseEntity* barrier, PhysicsActor* body);
    // The local player's vehicle; null puts the walker in state 0.
    BaseEntity* FindTarget();

    i32 m_state = WALKER_IDLE;
    float m_countdown = 0.0f;
    i32 m_barrels[WALKER_MAX_BARRELS] = {};
    u32 m_barrelCount = 0;
    float m_shotTimer = 0.0f;
    u32 m_currentBarrel = 0;
    float m_thresholds[WALKER_MAX_THRESHOLDS] = {};
    u32 m_thresholdCount = 0;
    i32 m_shotsLeft = 0;
    float m_firingRate = 60.0f;
    float m_shellDamage = 0.0f;
    float m_shellSpeed = 50.0f;
    float m_shellMass = 0.0f;
    float m_timeBetweenShots = 10.0f;
    i32 m_headBone = -1;
    float m_headTurnSpeed;
    i32 m_catchBone = -1;
    bool m_vehicleThrown = true;
    float m_dropVelocity = 19.444445f;
    float m_clawDamage = 5.0f;
    EntityId m_barrier;
    float m_knockDownTime = 3.0f;
    float m_barrierMass = 5000.0f;
    ActionList m_fallEvent;
    ActionList m_catchEvent;
    ActionList m_dropEvent;
    ActionList m_dieEvent;

private:
    bool TransitionPlaying() const;
    void Turn(BaseEntity* target);
    void UpdateIdle();
    void UpdateWalk();
    void UpdateTurn();
    void UpdateFiring();
    void UpdateCatch(float dt);
    void UpdateDown(float dt);
    void UpdateHead(float dt);
    void ReadThresholds(const ScriptDict& def);
};

} // namespace zel::ai
