// MonsterButton: pressed by hits in its box or by an action, released by an action; its
// press shows through the render entity's first custom value.
#include <new>

#include "engine/RenderEntity.h"
#include "game/entities/DamageInfo.h"
#include "game/entities/DebugPrimitives.h"
#include "game/entities/Members.h"
#include "game/level/UsableDevices.h"
#include "kernel/Memory.h"

namespace zel::ai {

namespace {

// Runs a button that is pressed by a hit inside a box or by an action, and released by an action.
// Both ways in meet in Press, which fires the output and starts the Closing state; ActionOpen
// starts Opening. m_pressed links the two states: it is set as Closing begins and cleared when
// Opening has finished, and it gates hits and actions in between. Update advances the animation
// before running the thread, so the states see the current time.
zelUnk* CreateMonsterButtonObject()
{
    MemoryTagScope tag("AI/Entities");
    return new (std::nothrow) MonsterButton;
}

const MemberInfo BUTTON_MEMBERS[] = {
    ZEL_MEMBER_ACTION(MonsterButton, ActivateAndClose),
    ZEL_MEMBER_ACTION(MonsterButton, Open),
    ZEL_MEMBER_OUTPUT(MonsterButton, m_activatedEvent, "OnActivated"),
    ZEL_MEMBER_STATE(MonsterButton, Closing, 0),
    ZEL_MEMBER_STATE(MonsterButton, Opening, 0),
};

} // namespace

ClassDesc MonsterButton::s_classDesc = {"MonsterButton", sizeof(MonsterButton), &CreateMonsterButtonObject,
                                        &zelUnk::Destroy, &AnimatedEntity::s_classDesc};
const MemberList MonsterButton::s_members = {BUTTON_MEMBERS, sizeof(BUTTON_MEMBERS) / sizeof(BUTTON_MEMBERS[0]),
                                             "MonsterButton", &AnimatedEntity::s_members};

MonsterButton::MonsterButton()
{
    SetClassDesc(&s_classDesc);
    m_thread.SetOwner(this);
    SetFlags(ENTITY_DAMAGEABLE);
}

MonsterButton::~MonsterButton()
{
    m_thread.Clear();
    ActionList::Clear(m_activatedEvent);
}

const MemberList* MonsterButton::GetMembers() const
{
    return &s_members;
}

void MonsterButton::Spawn(const ScriptDict& def)
{
    BaseEntity::Spawn(def);
    SetActivity(ANIM_ACTIVITY_IDLE, true, true);
    // The trigger key holds full side lengths, halved below for use around the centre.
    Vec3 size(1.0f, 1.0f, 1.0f);
    def.GetVec3("trigger", size);
    m_triggerHalfExtents = size * 0.5f;
    m_triggerOffset = Vec3();
    def.GetVec3("trigger_pos", m_triggerOffset);
}

bool MonsterButton::CreatePhysics()
{
    return CreateDevicePhysics(*this);
}

// The offset is added along world axes, so turning the button does not turn the box. Size 1 at
// position (10, 0, 0) without offset spans x from 9.5 to 10.5.
void MonsterButton::GetTriggerBox(Vec3& min, Vec3& max)
{
    const Vec3 centre = GetPosition() + m_triggerOffset;
    m_boxMin = centre - m_triggerHalfExtents;
    m_boxMax = centre + m_triggerHalfExtents;
    min = m_boxMin;
    max = m_boxMax;
}

void MonsterButton::Press(BaseEntity* activator)
{
    ActionList::FireForEntity(m_activatedEvent, activator, this);
    m_thread.ChangeState("Closing", 0.0f, 0.0f);
}

void MonsterButton::TakeDamage(const DamageInfo& info)
{
    if (m_pressed)
        return;
    Vec3 lo, hi;
    GetTriggerBox(lo, hi);
    const Vec3& p = info.position;
    // The bounds are inclusive, so a hit exactly on a face counts.
    if (p.x >= lo.x && p.x <= hi.x && p.y >= lo.y && p.y <= hi.y && p.z >= lo.z && p.z <= hi.z)
        Press(info.attacker);
}

void MonsterButton::ActionActivateAndClose(ActionCall* call)
{
    if (!m_pressed)
        Press(call ? call->activator : nullptr);
}

void MonsterButton::ActionOpen(ActionCall*)
{
    // This also works while Closing still runs, since m_pressed is already set then.
    if (m_pressed)
        m_thread.ChangeState("Opening", 0.0f, 0.0f);
}

// An activity that is already current is not set again; its cycle flags are cleared instead.
void MonsterButton::StartOnce(i32 activity)
{
    if (m_currentActivity == activity) {
        m_cycled = false;
        m_queuedCycleFlag = false;
    } else {
        SetActivity(activity, false, true);
    }
}

void MonsterButton::ShowProgress(float value)
{
    if (m_renderEntity)
        m_renderEntity->SetUserFloat(0, value);
}

i32 MonsterButton::StateClosing(StateRecord* s)
{
    if (s->stage == 0) {
        // From here until Opening finishes, further hits and activations are ignored. The end of
        // Closing leaves the flag set, so the button stays down.
        m_pressed = true;
        StartOnce(DEVICE_ACTIVITY_CLOSE);
        return DEVICE_STATE_NEXT_STAGE;
    }
    if (!DeviceAnimationPlays(*this))
        return DEVICE_STATE_DONE;
    // Runs opposite to Opening: at local time 0.25 this shows 0.75, while Opening shows 0.25.
    ShowProgress(1.0f - m_localTime);
    return STATE_RESULT_WAIT;
}

i32 MonsterButton::StateOpening(StateRecord* s)
{
    if (s->stage == 0) {
        StartOnce(DEVICE_ACTIVITY_OPEN);
        return DEVICE_STATE_NEXT_STAGE;
    }
    if (DeviceAnimationPlays(*this)) {
        ShowProgress(m_localTime);
        return STATE_RESULT_WAIT;
    }
    SetActivity(ANIM_ACTIVITY_IDLE, true, true);
    // Cleared last, so the button cannot be pressed while it is still opening.
    m_pressed = false;
    return DEVICE_STATE_DONE;
}

void MonsterButton::Update()
{
    AnimatedEntity::Update();
    m_thread.Run();
}

void MonsterButton::DebugDraw()
{
    BaseEntity::DebugDraw();
    Vec3 lo, hi;
    GetTriggerBox(lo, hi);
    DebugPrimitives::AddAabb(lo, hi, Matrix4(), m_pressed ? 0xFFFFFFFFu : 0xFFFFFF00u, 0.0f);
}

} // namespace zel::ai
