// The doors of a level: multi-body models whose bodies follow the animated bones as
// kinematic actors (a box resting on a leaf rides with it), driven by states.
//
// SimpleDoor opens and closes on "Open", "Close" and "Toggle" (and the script methods
// Open and Close): OPEN fires "OnStartOpening" and, at its event 28, "OnFullyOpen";
// CLOSE fires "OnStartClosing" and at its end "OnFullyClose". "startOpened" shows the
// open pose at once. It saves its state thread with the game.
//
// MonsterDoor is a living door: a player character inside its "wakeup_radius" and in
// front of it (its -z side) wakes it (IN, then ACTIVE); within "aggressive_radius" it
// attacks (STAND_ATTACK), and each attack event (7) hurts the character by "damage" when
// nearer than 2.5 m. Leaving the sphere puts it back to sleep. It opens and closes like a
// door on the same actions; its thread and counters are not saved.
//
//     door->ActionOpen(nullptr);   // or the action "Open" from a Location's "OnEnter"
#pragma once

#include "game/entities/ActionEvent.h"
#include "game/entities/EntityStateThread.h"
#include "game/entities/MultiBodyEntity.h"

namespace zel::ai {

// Door state values.
enum DoorState : i32 {
    DOOR_OPENING = 0,
    DOOR_OPEN = 1,
    DOOR_CLOSING = 2,
    DOOR_CLOSED = 3,
    DOOR_AWAKE = 4,
    DOOR_AGGRESSIVE = 5,
};

// The frame command of an open sequence that says the door is fully open, and of the
// monster door's attack.
constexpr i32 DOOR_EVENT_FULLY_OPEN = 28;
constexpr i32 DOOR_EVENT_ATTACK = 7;
// The attack hurts within this distance (squared).
constexpr float DOOR_ATTACK_REACH_SQ = 6.25f;

class SimpleDoor : public MultiBodyEntity {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;
    SimpleDoor();
    ~SimpleDoor() override;
    const MemberList* GetMembers() const override;
    void Spawn(const ScriptDict& def) override;
    void Update() override;
    bool PostSpawn() override;
    bool SaveBinary(FileHandle& out) override;
    bool LoadBinary(FileHandle& in) override;
    bool CreatePhysics() override;
    void MovePhysicsPoseIf(u32* flags) override;
    void HandleSequenceEvent(const FrameCommand& event, const char* text) override;

    void ActionToggle(ActionCall* call);
    void ActionOpen(ActionCall* call);
    void ActionClose(ActionCall* call);
    i32 StateOpening(StateRecord* s);
    i32 StateOpen(StateRecord* s);
    i32 StateClosing(StateRecord* s);
    i32 StateClosed(StateRecord* s);

    i32 m_state = DOOR_CLOSED;
    EntityStateThread m_thread;
    bool m_startOpened = false;
    bool m_playOpen = false;
    ActionList m_startOpening;
    ActionList m_fullyOpen;
    ActionList m_startClosing;
    ActionList m_fullyClosed;
};

class MonsterDoor : public MultiBodyEntity, public ITriggerListener {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;
    MonsterDoor();
    ~MonsterDoor() override;
    const MemberList* GetMembers() const override;
    void Spawn(const ScriptDict& def) override;
    void Update() override;
    void DebugDraw() override;
    bool CreatePhysics() override;
    void DestroyPhysics() override;
    void MovePhysicsPoseIf(u32* flags) override;
    void HandleSequenceEvent(const FrameCommand& event, const char* text) override;
    void OnTrigger(sdk::Shape& triggerShape, sdk::Shape& otherShape, u32 status) override;

    // A player character came into the wake-up sphere (enter) or left it; the count
    // never drops below 0.
    void OnCharacterInside(bool entered);
    // Whether the player character stands on the door's front (-z) side.
    bool IsPlayerInFront();
    // Squared distance from the door to the player character (to the origin without one).
    float PlayerDistanceSq();

    void ActionToggle(ActionCall* call);
    void ActionOpen(ActionCall* call);
    void ActionClose(ActionCall* call);
    i32 StateOpening(StateRecord* s);
    i32 StateOpen(StateRecord* s);
    i32 StateClosing(StateRecord* s);
    i32 StateClosed(StateRecord* s);
    i32 StateWakeup(StateRecord* s);
    i32 StateSleep(StateRecord* s);

    float m_wakeupRadius = 6.0f;
    float m_aggressiveRadius = 3.0f;
    float m_damage = 10.0f;
    i32 m_state = DOOR_CLOSED;
    i32 m_inside = 0;
    EntityStateThread m_thread;
    PhysicsActor* m_sphere = nullptr;

private:
    void ReleaseSphere();
};

// What both doors share.
namespace door {
// The bodies without joints, the dynamic ones made kinematic; false when none were built.
bool CreatePhysics(MultiBodyEntity& e);
// Moves the bodies that follow the bones in the set (not those the model holds).
void MoveBodies(MultiBodyEntity& e, const u32* flags);
// The actions: each changes the state at once when the value allows it.
void Open(EntityStateThread& thread, i32 value);
void Close(EntityStateThread& thread, i32 value);
void Toggle(EntityStateThread& thread, i32 value);
// The two motions; the lists (may be null) fire at the start and, closing, at the end.
i32 Opening(MultiBodyEntity& e, EntityStateThread& thread, i32& value, StateRecord* s, ActionList* started);
i32 Closing(MultiBodyEntity& e, i32& value, StateRecord* s, ActionList* started, ActionList* finished);
} // namespace door

} // namespace zel::ai
