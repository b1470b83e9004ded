// The devices of a level that the player works on foot or the level logic drives:
//
// SwitchLever: used (the player's use key, or the action "Use"), it plays OPEN and fires
// "OnBeginUse" and "OnUsed"; with "usable_many_times" it plays CLOSE "reset_time"
// seconds later ("OnBeginReset", "OnReset") and can be used again.
//
// Valve: a wheel that turns while it is used (the use key held) at "increase_speed"
// units a second and back at "decrease_speed" when let go, never below "start_value";
// at "max_value" it is finished for good ("finish_sound", "OnUsed"). The value shows as
// the model's first pose parameter, wrapped into "min_pose_value".."max_pose_value".
//
// MonsterButton: pressed by a hit inside its trigger box ("trigger" size, "trigger_pos"
// offset; axis-aligned, bounds included) or by "ActivateAndClose" (both fire
// "OnActivated"), released by "Open". The hit does no damage. The render entity's first
// custom value follows the press (1 - t closing, t opening).
//
// Each stands on a static body of its model; the lever and the button play their motions
// as states of a state thread, which is not saved.
#pragma once

#include "game/entities/ActionEvent.h"
#include "game/entities/AnimatedEntity.h"
#include "game/entities/EntityStateThread.h"

namespace zel::ai {

class PlayerCharacter;

// The state thread's codes as the devices' and doors' states return them.
constexpr i32 DEVICE_STATE_NEXT_STAGE = STATE_RESULT_CONTINUE + 1; // go on at stage 1
constexpr i32 DEVICE_STATE_DONE = STATE_RESULT_QUEUED;

// Activities of the devices and doors.
constexpr i32 DEVICE_ACTIVITY_ACTIVE = 2;
constexpr i32 DEVICE_ACTIVITY_IN = 5;
constexpr i32 DEVICE_ACTIVITY_OPEN = 7;
constexpr i32 DEVICE_ACTIVITY_CLOSE = 8;
constexpr i32 DEVICE_ACTIVITY_STAND_ATTACK = 20;

// Whether the entity's animation plays on (an activity that has not reached its end).
bool DeviceAnimationPlays(const AnimatedEntity& e);
// The player's character on foot as the game names it, when it is one; null otherwise.
PlayerCharacter* DevicePlayerCharacter();
// The static body of a device's model (its collision model, else its bounds box).
bool CreateDevicePhysics(BaseEntity& e);

class SwitchLever : public AnimatedEntity {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;
    SwitchLever();
    ~SwitchLever() override;
    const MemberList* GetMembers() const override;
    void Update() override;
    void Use(BaseEntity* activator, BaseEntity* caller, int value) override;
    bool CreatePhysics() override;

    void ActionUse(ActionCall* call);
    i32 StateOpen(StateRecord* s);
    i32 StateClose(StateRecord* s);

    EntityId m_user;
    EntityId m_secondUser;
    float m_resetTime = 0.0f;
    ActionList m_startUsingEvent;
    ActionList m_usedEvent;
    ActionList m_startResetingEvent;
    ActionList m_resetEvent;
    EntityStateThread m_thread;
    bool m_usableManyTimes = false;
    bool m_used = false;
};

class Valve : public AnimatedEntity {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;
    Valve();
    ~Valve() override;
    const MemberList* GetMembers() const override;
    void Spawn(const ScriptDict& def) override;
    void Precache() override;
    void Update() override;
    void Use(BaseEntity* activator, BaseEntity* caller, int value) override;
    bool CreatePhysics() override;

    void ActionUse(ActionCall* call);
    // Clamps the value to start..max and shows it as the pose.
    void UpdatePose();
    // The value wrapped into the pose range by as few whole turns of the range as bring it
    // inside (computed at once, never stepped); an empty range gives its minimum.
    static float WrapPose(float value, float minPose, float maxPose);

    EntityId m_user;
    EntityId m_secondUser;
    float m_value = 0.0f;
    float m_useWindowEnd = 0.0f;
    float m_increaseSpeed = 30.0f;
    float m_decreaseSpeed = 30.0f;
    float m_startValue = -180.0f;
    float m_maxValue = 540.0f;
    float m_minPoseValue = -180.0f;
    float m_maxPoseValue = 180.0f;
    SoundChannel m_workSound;
    float m_resetTime = 0.0f;
    ActionList m_startUsingEvent;
    ActionList m_usedEvent;
    ActionList m_startResetingEvent;
    ActionList m_resetEvent;
    bool m_usableManyTimes = false;
    bool m_finished = false;
    bool m_working = false;

private:
    void StartWorkSound();
};

class MonsterButton : public AnimatedEntity {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;
    MonsterButton();
    ~MonsterButton() override;
    const MemberList* GetMembers() const override;
    void Spawn(const ScriptDict& def) override;
    void Update() override;
    void DebugDraw() override;
    void TakeDamage(const DamageInfo& info) override;
    bool CreatePhysics() override;

    void ActionActivateAndClose(ActionCall* call);
    void ActionOpen(ActionCall* call);
    i32 StateClosing(StateRecord* s);
    i32 StateOpening(StateRecord* s);
    // The trigger box in world space (centre = position + offset, not rotated).
    void GetTriggerBox(Vec3& min, Vec3& max);

    ActionList m_activatedEvent;
    EntityStateThread m_thread;
    bool m_pressed = false;
    Vec3 m_triggerHalfExtents{0.5f, 0.5f, 0.5f};
    Vec3 m_triggerOffset;
    Vec3 m_boxMin;
    Vec3 m_boxMax;

private:
    void Press(BaseEntity* activator);
    // Stage 0 of both states: starts the activity once (a second start only stops looping).
    void StartOnce(i32 activity);
    void ShowProgress(float value);
};

} // namespace zel::ai
