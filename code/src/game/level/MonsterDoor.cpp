// MonsterDoor: the living door that wakes to a player character in front of it, attacks
// within its aggressive radius and sleeps when he leaves; it opens and closes as a door.
#include <new>

#include "game/Ondrava/PlayerCharacter.h"
#include "game/entities/DamageInfo.h"
#include "game/entities/DebugPrimitives.h"
#include "game/entities/GameHooks.h"
#include "game/entities/Members.h"
#include "game/level/Doors.h"
#include "game/level/UsableDevices.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsShared.h"
#include "platform/physics/SdkActor.h"
#include "script/ScriptObject.h"

namespace zel::ai {

namespace {

// Drives a door that sleeps, wakes and attacks. A trigger sphere of the wake-up radius reports
// characters to OnTrigger, which keeps the m_inside count; Update starts Wakeup when the door is
// closed, the count is not zero and the player stands in front. StateWakeup then moves between
// awake and aggressive by distance, and damage is dealt from an animation event. Leaving the
// sphere starts Sleep, which sets DOOR_CLOSED and so allows the next waking. Opening and closing
// are passed to the shared door helpers.
constexpr u16 MONSTER_DOOR_SPHERE_GROUP = 3;

zelUnk* CreateMonsterDoorObject()
{
    MemoryTagScope tag("AI/Entities");
    return new (std::nothrow) MonsterDoor;
}

// A null object, which GetObject may give for a wrong argument, makes the call do nothing.
int Script_MonsterDoorOpen(IScriptCall& call)
{
    if (auto* d = static_cast<MonsterDoor*>(call.GetObject(0, &MonsterDoor::s_classDesc)))
        d->ActionOpen(nullptr);
    return 0;
}

int Script_MonsterDoorClose(IScriptCall& call)
{
    if (auto* d = static_cast<MonsterDoor*>(call.GetObject(0, &MonsterDoor::s_classDesc)))
        d->ActionClose(nullptr);
    return 0;
}

// The class description receives this table without a count, so the all-null row marks its end and
// must stay last.
const ScriptMethodRecord MONSTER_DOOR_METHODS[] = {
    {"Open", &Script_MonsterDoorOpen, "void", "", "open door"},
    {"Close", &Script_MonsterDoorClose, "void", "", "close door"},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const MemberInfo MONSTER_DOOR_MEMBERS[] = {
    ZEL_MEMBER_ACTION(MonsterDoor, Toggle),
    ZEL_MEMBER_ACTION(MonsterDoor, Open),
    ZEL_MEMBER_ACTION(MonsterDoor, Close),
    ZEL_MEMBER_STATE(MonsterDoor, Opening, 1000),
    ZEL_MEMBER_STATE(MonsterDoor, Open, 1001),
    ZEL_MEMBER_STATE(MonsterDoor, Closing, 1002),
    ZEL_MEMBER_STATE(MonsterDoor, Closed, 1003),
    ZEL_MEMBER_STATE(MonsterDoor, Wakeup, 1004),
    ZEL_MEMBER_STATE(MonsterDoor, Sleep, 1005),
};

// Whether the entity is the player's character on foot.
bool IsDoorCharacter(BaseEntity* e)
{
    // Either test is enough: the entity the game names as player character, or an object of the
    // PlayerCharacter class.
    return e && (e == GetGameHooks().GetPlayerCharacter() || e->IsA(&PlayerCharacter::s_classDesc));
}

} // namespace

ClassDesc MonsterDoor::s_classDesc = {"MonsterDoor", sizeof(MonsterDoor), &CreateMonsterDoorObject, &zelUnk::Destroy,
                                      &MultiBodyEntity::s_classDesc, -1, -1, 0xFFFFFFFFu, MONSTER_DOOR_METHODS};
const MemberList MonsterDoor::s_members = {MONSTER_DOOR_MEMBERS,
                                           sizeof(MONSTER_DOOR_MEMBERS) / sizeof(MONSTER_DOOR_MEMBERS[0]),
                                           "MonsterDoor", &MultiBodyEntity::s_members};

MonsterDoor::MonsterDoor()
{
    SetClassDesc(&s_classDesc);
    m_thread.SetOwner(this);
}

MonsterDoor::~MonsterDoor()
{
    // The state thread goes first, then the sphere, whose listener points back at this door.
    m_thread.Clear();
    ReleaseSphere();
}

const MemberList* MonsterDoor::GetMembers() const
{
    return &s_members;
}

void MonsterDoor::Spawn(const ScriptDict& def)
{
    BaseEntity::Spawn(def);
    SetFlags(ENTITY_DAMAGING);
    def.GetFloat("damage", m_damage);
    def.GetFloat("wakeup_radius", m_wakeupRadius);
    def.GetFloat("aggressive_radius", m_aggressiveRadius);
    // Expects 0 <= aggressive <= wake-up, for example 3 within 5. A bad pair is logged and the
    // values are kept as read.
    if (m_aggressiveRadius < 0.0f || m_aggressiveRadius > m_wakeupRadius)
        ZEL_LOG_ERROR("Bad proximity values for '%s' EntityDef", GetDefName() ? GetDefName() : "");
    m_thread.ChangeState("Closed", 0.0f, 0.0f);
}

// May be called repeatedly, as the pointer is nulled at the end. The listener is detached before
// the release so that the sphere no longer refers to this door.
void MonsterDoor::ReleaseSphere()
{
    if (!m_sphere)
        return;
    m_sphere->triggerListener = nullptr;
    PhysicsActor::Release(m_sphere);
    m_sphere = nullptr;
}

bool MonsterDoor::CreatePhysics()
{
    // Dropping the old sphere first keeps a rebuild from leaving a second one that still reports
    // here.
    ReleaseSphere();
    const bool built = door::CreatePhysics(*this);
    // A sphere without size (or of no number) would report nothing: it is not made.
    if (!(m_wakeupRadius > 0.0f) || m_wakeupRadius > 1.0e4f)
        return built;
    PhysicsBodyParams params;
    params.shapeGroup = MONSTER_DOOR_SPHERE_GROUP;
    params.name = "SHAPE";
    m_sphere = PhysicsShared::CreateSphereActor(&params, GetPosition(), m_wakeupRadius, true);
    if (m_sphere) {
        PhysicsActor::SetTriggerFlags(m_sphere, sdk::SF_TRIGGER_ON_ENTER | sdk::SF_TRIGGER_ON_LEAVE);
        m_sphere->owner = this;
        m_sphere->triggerListener = this;
    }
    // The result speaks for the door bodies alone; a sphere that could not be made does not change
    // it.
    return built;
}

void MonsterDoor::DestroyPhysics()
{
    MultiBodyEntity::DestroyPhysics();
    ReleaseSphere();
}

void MonsterDoor::MovePhysicsPoseIf(u32* flags)
{
    door::MoveBodies(*this, flags);
}

void MonsterDoor::OnTrigger(sdk::Shape&, sdk::Shape& otherShape, u32 status)
{
    PhysicsActor* wrapper = static_cast<PhysicsActor*>(otherShape.GetActor().userData);
    // The owner need not be a BaseEntity, so the cast is checked, and a null result is turned away
    // by IsDoorCharacter.
    BaseEntity* entity = wrapper ? dynamic_cast<BaseEntity*>(wrapper->owner) : nullptr;
    if (!IsDoorCharacter(entity))
        return;
    // The two bits are tested separately, so a report carrying both is handled as an entry
    // followed by a leave.
    if (status & sdk::SF_TRIGGER_ON_ENTER)
        OnCharacterInside(true);
    if (status & sdk::SF_TRIGGER_ON_LEAVE)
        OnCharacterInside(false);
}

void MonsterDoor::OnCharacterInside(bool entered)
{
    if (entered) {
        ++m_inside;
        return;
    }
    // The count stops at zero, so a leave without a matching entry cannot take it below.
    if (m_inside > 0)
        --m_inside;
    // In other states, such as a door that is opening or open, a leave changes the count and
    // nothing else.
    if (m_state == DOOR_AWAKE || m_state == DOOR_AGGRESSIVE)
        m_thread.ChangeState("Sleep", 0.0f, 0.0f);
}

bool MonsterDoor::IsPlayerInFront()
{
    BaseEntity* pc = GetGameHooks().GetPlayerCharacter();
    if (!pc)
        return false;
    const Vec3 d = pc->GetPosition() - GetPosition();
    // The front is the side opposite to matrix row 2. With row 2 at (0, 0, 1) and the player at z
    // -2 from the door, the dot product is -2 and its negation 2 passes. A player exactly in the
    // door's plane also counts as in front.
    return -GetWorldMatrix().GetRow(2).Dot(d) >= 0.0f;
}

// Stays squared to spare a root, so callers must compare it with squared limits.
float MonsterDoor::PlayerDistanceSq()
{
    BaseEntity* pc = GetGameHooks().GetPlayerCharacter();
    const Vec3 at = pc ? pc->GetPosition() : Vec3();
    return (at - GetPosition()).LengthSquared();
}

void MonsterDoor::Update()
{
    AnimatedEntity::Update();
    // Tested on each update rather than on entry, because a player may enter the sphere from
    // behind and walk round to the front later.
    if (m_state == DOOR_CLOSED && m_inside != 0 && IsPlayerInFront())
        m_thread.ChangeState("Wakeup", 0.0f, 0.0f);
    m_thread.Run();
}

void MonsterDoor::HandleSequenceEvent(const FrameCommand& event, const char* text)
{
    AnimatedEntity::HandleSequenceEvent(event, text);
    if (event.type != DOOR_EVENT_ATTACK)
        return;
    BaseEntity* pc = GetGameHooks().GetPlayerCharacter();
    // Distance is measured when the attack event fires, so a player who has stepped out of reach
    // by then takes no damage.
    if (!pc || PlayerDistanceSq() >= DOOR_ATTACK_REACH_SQ)
        return;
    DamageInfo hit;
    hit.InitWithDirection(this, this, pc->GetPosition(), GetDirection(), m_damage, DMG_GENERIC);
    pc->TakeDamage(hit);
}

void MonsterDoor::DebugDraw()
{
    BaseEntity::DebugDraw();
    DebugPrimitives::AddSphere(GetPosition(), m_wakeupRadius, m_inside > 0 ? 0xFF800000u : 0xFFFFFFFFu);
    DebugPrimitives::AddSphere(GetPosition(), m_aggressiveRadius,
                               m_state == DOOR_AGGRESSIVE ? 0xFFFF0000u : 0xFFFFFFFFu);
}

// The choice between opening and closing is left to the helper, which gets the state thread and
// m_state.
void MonsterDoor::ActionToggle(ActionCall*)
{
    door::Toggle(m_thread, m_state);
}

void MonsterDoor::ActionOpen(ActionCall*)
{
    door::Open(m_thread, m_state);
}

void MonsterDoor::ActionClose(ActionCall*)
{
    door::Close(m_thread, m_state);
}

i32 MonsterDoor::StateOpening(StateRecord* s)
{
    return door::Opening(*this, m_thread, m_state, s, nullptr);
}

i32 MonsterDoor::StateOpen(StateRecord*)
{
    return STATE_RESULT_WAIT;
}

i32 MonsterDoor::StateClosing(StateRecord* s)
{
    return door::Closing(*this, m_state, s, nullptr, nullptr);
}

i32 MonsterDoor::StateClosed(StateRecord*)
{
    return STATE_RESULT_WAIT;
}

// Adding a stage number to STATE_RESULT_CONTINUE selects the next stage. The path is 0, 1, 2, 3,
// 5, 6 and back to 2, so the state does not end by itself; a change such as Sleep takes over.
i32 MonsterDoor::StateWakeup(StateRecord* s)
{
    const float aggressiveSq = m_aggressiveRadius * m_aggressiveRadius;
    switch (s->stage) {
    case 0:
        SetActivity(DEVICE_ACTIVITY_IN, false, true);
        m_state = DOOR_AWAKE;
        return STATE_RESULT_CONTINUE + 1;
    case 1:
        // The waking animation must finish before distance matters, so the door cannot attack
        // halfway through it.
        if (!IsActivityFinished())
            return STATE_RESULT_WAIT;
        SetActivity(DEVICE_ACTIVITY_ACTIVE, true, true);
        return STATE_RESULT_CONTINUE + 2;
    case 2:
        // With radius 3 the limit is 9: at distance 2 the square is 4 and the attack starts. At
        // distance 4 the square is 16, which ends it in stage 5. Both tests are strict, so exactly
        // 9 changes nothing either way.
        if (!(aggressiveSq > PlayerDistanceSq()))
            return STATE_RESULT_WAIT;
        return STATE_RESULT_CONTINUE + 3;
    case 3:
        SetActivity(DEVICE_ACTIVITY_STAND_ATTACK, true, true);
        m_state = DOOR_AGGRESSIVE;
        return STATE_RESULT_CONTINUE + 5;
    case 5:
        if (!(PlayerDistanceSq() > aggressiveSq))
            return STATE_RESULT_WAIT;
        SetActivity(ANIM_ACTIVITY_NONE, false, true);
        return STATE_RESULT_CONTINUE + 6;
    case 6:
        if (!IsActivityFinished())
            return STATE_RESULT_WAIT;
        SetActivity(DEVICE_ACTIVITY_ACTIVE, true, true);
        // Back to awake once the attack has wound down, and stage 2 can start the next one when
        // the player returns.
        m_state = DOOR_AWAKE;
        return STATE_RESULT_CONTINUE + 2;
    default:
        return DEVICE_STATE_DONE;
    }
}

i32 MonsterDoor::StateSleep(StateRecord* s)
{
    if (s->stage == 0) {
        SetActivity(ANIM_ACTIVITY_IDLE, false, true);
        // Set at once, without waiting for the animation, so Update may start Wakeup again if a
        // character is still inside and the player is in front.
        m_state = DOOR_CLOSED;
        return DEVICE_STATE_NEXT_STAGE;
    }
    return STATE_RESULT_WAIT;
}

} // namespace zel::ai
