// Valve: the wheel turned while used and back when let go, its pose and its sounds.
#include <cmath>
#include <new>

#include "game/Ondrava/PlayerCharacter.h"
#include "game/Ondrava/Weapons/HandWeaponPlayer.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameHooks.h"
#include "game/entities/Members.h"
#include "game/level/UsableDevices.h"
#include "kernel/Memory.h"
#include "sound/SoundSystem.h"

namespace zel::ai {

namespace {

// Turns a wheel while somebody uses it and lets it run back when the use stops. Each Use() call
// adds one frame of turning and opens a window of 0.1 seconds; Update() takes the turning back
// only once that window has passed. Both change m_value and then call UpdatePose(), which limits
// it and derives the pose parameter from it. When m_value reaches the maximum, the valve is
// finished for good: it stops updating and fires m_usedEvent.
zelUnk* CreateValveObject()
{
    MemoryTagScope tag("AI/Entities");
    return new (std::nothrow) Valve;
}

const MemberInfo VALVE_MEMBERS[] = {
    ZEL_MEMBER_FIELD(Valve, m_usableManyTimes, MEMBER_BOOL, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "usable_many_times"),
    ZEL_MEMBER_FIELD(Valve, m_resetTime, MEMBER_FLOAT, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "reset_time"),
    ZEL_MEMBER_ACTION(Valve, Use),
    ZEL_MEMBER_OUTPUT(Valve, m_usedEvent, "OnUsed"),
    ZEL_MEMBER_OUTPUT(Valve, m_startUsingEvent, "OnBeginUse"),
    ZEL_MEMBER_OUTPUT(Valve, m_startResetingEvent, "OnBeginReset"),
    ZEL_MEMBER_OUTPUT(Valve, m_resetEvent, "OnReset"),
};

// A finite definition number, else the default.
float ValveKey(const ScriptDict& def, const char* key, float fallback)
{
    // The result is tested for being finite because a NaN or infinity taken here would spread into
    // m_value and the pose.
    float v = fallback;
    return def.GetFloat(key, v) && std::isfinite(v) ? v : fallback;
}

} // namespace

ClassDesc Valve::s_classDesc = {"Valve", sizeof(Valve), &CreateValveObject, &zelUnk::Destroy,
                                &AnimatedEntity::s_classDesc};
const MemberList Valve::s_members = {VALVE_MEMBERS, sizeof(VALVE_MEMBERS) / sizeof(VALVE_MEMBERS[0]), "Valve",
                                     &AnimatedEntity::s_members};

Valve::Valve()
{
    SetClassDesc(&s_classDesc);
    SetFlags(ENTITY_USABLE);
}

Valve::~Valve()
{
    ActionList::Clear(m_startUsingEvent);
    ActionList::Clear(m_usedEvent);
    ActionList::Clear(m_startResetingEvent);
    ActionList::Clear(m_resetEvent);
}

const MemberList* Valve::GetMembers() const
{
    return &s_members;
}

void Valve::Spawn(const ScriptDict& def)
{
    BaseEntity::Spawn(def);
    m_increaseSpeed = ValveKey(def, "increase_speed", 30.0f);
    m_decreaseSpeed = ValveKey(def, "decrease_speed", 30.0f);
    m_startValue = ValveKey(def, "start_value", -180.0f);
    m_maxValue = ValveKey(def, "max_value", 540.0f);
    m_minPoseValue = ValveKey(def, "min_pose_value", -180.0f);
    m_maxPoseValue = ValveKey(def, "max_pose_value", 180.0f);
    // The wheel starts at its lower limit. With the defaults it has 720 units to go, from -180 to
    // 540, which at 30 per second takes 24 seconds of unbroken use.
    m_value = m_startValue;
    // Looped, so that the wheel keeps following the pose after the first turn of the
    // sequence.
    SetActivity(ANIM_ACTIVITY_IDLE, true, true);
    UpdatePose();
}

void Valve::Precache()
{
    BaseEntity::Precache();
    SoundSystem* sound = SoundSystem::Get();
    if (!sound || !m_def)
        return;
    for (const char* key : {"work_sound", "finish_sound"}) {
        const char* name = nullptr;
        if (m_def->table.GetString(key, name) && name && *name)
            sound->PrecacheScript(name);
    }
}

bool Valve::CreatePhysics()
{
    return CreateDevicePhysics(*this);
}

float Valve::WrapPose(float value, float minPose, float maxPose)
{
    // An empty, reversed or non-finite range has no turn to wrap by, so the lower end is the
    // answer; this also keeps the divisions below from dividing by zero.
    const float range = maxPose - minPose;
    if (!(range > 0.0f) || !std::isfinite(value) || !std::isfinite(range))
        return minPose;
    // Whole turns of the range, as few as bring the value inside (an end counts as inside).
    float p = value;
    // With the range -180 to 180, a value of 200 is 20 over, which rounds up to one turn of 360
    // and gives -160. A value of 540 is exactly one turn over and gives 180, the end itself.
    if (value > maxPose)
        p = value - range * std::ceil((value - maxPose) / range);
    else if (value < minPose)
        p = value + range * std::ceil((minPose - value) / range);
    // Rounding in the float arithmetic can leave the result a little outside, so it is clamped
    // once more.
    return p < minPose ? minPose : (p > maxPose ? maxPose : p);
}

void Valve::UpdatePose()
{
    // The limits apply to the full travel, which may span several turns; only the pose made from
    // it is wrapped.
    if (m_value < m_startValue)
        m_value = m_startValue;
    if (m_value > m_maxValue)
        m_value = m_maxValue;
    m_poseParameters[0] = WrapPose(m_value, m_minPoseValue, m_maxPoseValue);
}

void Valve::StartWorkSound()
{
    // A work sound that still plays is left alone, so repeated calls don't stack it.
    if (SoundSystem::IsSoundOn() && m_workSound.IsValid() && m_workSound.IsPlaying())
        return;
    m_workSound = PlayDefSound("work_sound", GetPosition());
}

void Valve::Use(BaseEntity* activator, BaseEntity* caller, int)
{
    if (m_finished)
        return;
    m_user = activator ? activator->GetId() : EntityId();
    m_secondUser = caller ? caller->GetId() : EntityId();
    const float now = EntityContainer::s_time;
    // Only the first call of a use finds the window closed, so the sound starts once and not on
    // each frame.
    if (now > m_useWindowEnd)
        StartWorkSound();
    m_working = true;
    m_useWindowEnd = now + 0.1f;
    m_value += m_increaseSpeed * EntityContainer::s_frameTime;
    UpdatePose();
    // UpdatePose() has already cut m_value to the maximum, so the test fails exactly when the end
    // is reached.
    if (m_value < m_maxValue)
        return;
    ClearFlags(ENTITY_USABLE | ENTITY_UPDATING);
    m_finished = true;
    SetUpdating(false);
    ApplyPose(); // the wheel shows its end although it updates no more
    PlayDefSound("finish_sound", GetPosition());
    ActionList::FireForEntity(m_usedEvent, m_user.GetEntity(), this);
}

void Valve::ActionUse(ActionCall* call)
{
    Use(call ? call->activator : nullptr, this, call ? int(call->params.ToFloat()) : 0);
}

void Valve::Update()
{
    if (!GetGameHooks().GetPlayerCharacter())
        return;
    if (EntityContainer::s_time > m_useWindowEnd) {
        m_value -= m_decreaseSpeed * EntityContainer::s_frameTime;
        UpdatePose();
        // m_working is still set on the first update after the use ended, so the sound for the way
        // back is started once.
        if (m_working) {
            StartWorkSound();
            m_working = false;
        }
        PlayerCharacter* pc = DevicePlayerCharacter();
        if (pc && pc->CanActivate(this))
            ShowActivateHint();
    }
    AnimatedEntity::Update();
}

} // namespace zel::ai
