// SwitchLever: the lever's use, its open and reset motions and the player's use target;
// and what the devices share (their static body, the animation test).
#include <new>

#include "engine/RenderModel.h"
#include "game/Ondrava/PlayerCharacter.h"
#include "game/Ondrava/Weapons/HandWeaponPlayer.h"
#include "game/entities/GameHooks.h"
#include "game/entities/Members.h"
#include "game/level/UsableDevices.h"
#include "kernel/Memory.h"
#include "script/ScriptObject.h"

namespace zel::ai {

namespace {

zelUnk* CreateSwitchLeverObject()
{
    MemoryTagScope tag("AI/Entities");
    return new (std::nothrow) SwitchLever;
}

// "tmp for test purposes": the current player character uses the lever.
int Script_LeverUse(IScriptCall& call)
{
    auto* lever = static_cast<SwitchLever*>(call.GetObject(0, &SwitchLever::s_classDesc));
    // The lever stands in as its own caller, and Use accepts a null character.
    if (lever)
        lever->Use(PlayerCharacter::GetCurrentCharacter(), lever, 1);
    return 0;
}

const ScriptMethodRecord LEVER_METHODS[] = {
    {"Use", &Script_LeverUse, "void", "", "tmp for test purposes"},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const MemberInfo LEVER_MEMBERS[] = {
    ZEL_MEMBER_FIELD(SwitchLever, m_usableManyTimes, MEMBER_BOOL, MEMBER_SAVED | MEMBER_MAP_PROPERTY,
                     "usable_many_times"),
    ZEL_MEMBER_FIELD(SwitchLever, m_resetTime, MEMBER_FLOAT, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "reset_time"),
    ZEL_MEMBER_ACTION(SwitchLever, Use),
    ZEL_MEMBER_OUTPUT(SwitchLever, m_usedEvent, "OnUsed"),
    ZEL_MEMBER_OUTPUT(SwitchLever, m_startUsingEvent, "OnBeginUse"),
    ZEL_MEMBER_OUTPUT(SwitchLever, m_startResetingEvent, "OnBeginReset"),
    ZEL_MEMBER_OUTPUT(SwitchLever, m_resetEvent, "OnReset"),
    ZEL_MEMBER_STATE(SwitchLever, Open, 0),
    ZEL_MEMBER_STATE(SwitchLever, Close, 1),
};

} // namespace

// The wait test shared by the doors and the lever. An entity with no current activity counts as
// finished, so a state does not wait for an animation that was never started.
bool DeviceAnimationPlays(const AnimatedEntity& e)
{
    return e.m_currentActivity != ANIM_ACTIVITY_NONE && !e.m_lastFrame;
}

PlayerCharacter* DevicePlayerCharacter()
{
    BaseEntity* e = GetGameHooks().GetPlayerCharacter();
    // The hook hands back a plain entity, so its class is checked before the cast; a missing
    // player and one of another class both give null.
    return e && e->IsA(&PlayerCharacter::s_classDesc) ? static_cast<PlayerCharacter*>(e) : nullptr;
}

bool CreateDevicePhysics(BaseEntity& e)
{
    const RenderModel* model = e.GetModelData();
    // The solid type depends on whether the model brings a collision model: 1 with it, 2 without
    // it or without a model. It is set together with the static flag before the base class builds
    // the body.
    e.m_solidType = model && model->GetCollisionModel() ? 1 : 2;
    e.m_physicsFlags |= ENTITY_PHYS_STATIC;
    // The qualified call matters: SwitchLever::CreatePhysics calls this function, so a virtual
    // call would come back here without end.
    return e.BaseEntity::CreatePhysics();
}

ClassDesc SwitchLever::s_classDesc = {"SwitchLever", sizeof(SwitchLever), &CreateSwitchLeverObject, &zelUnk::Destroy,
                                      &AnimatedEntity::s_classDesc, -1, -1, 0xFFFFFFFFu, LEVER_METHODS};
const MemberList SwitchLever::s_members = {LEVER_MEMBERS, sizeof(LEVER_MEMBERS) / sizeof(LEVER_MEMBERS[0]),
                                           "SwitchLever", &AnimatedEntity::s_members};

SwitchLever::SwitchLever()
{
    SetClassDesc(&s_classDesc);
    m_thread.SetOwner(this);
    SetFlags(ENTITY_USABLE);
}

SwitchLever::~SwitchLever()
{
    m_thread.Clear();
    ActionList::Clear(m_startUsingEvent);
    ActionList::Clear(m_usedEvent);
    ActionList::Clear(m_startResetingEvent);
    ActionList::Clear(m_resetEvent);
}

const MemberList* SwitchLever::GetMembers() const
{
    return &s_members;
}

bool SwitchLever::CreatePhysics()
{
    return CreateDevicePhysics(*this);
}

void SwitchLever::Use(BaseEntity* activator, BaseEntity* caller, int)
{
    // m_used is set in the first turn of StateOpen and cleared at the end of StateClose, so uses
    // are refused during the whole cycle.
    if (m_used)
        return;
    // A second use before the state's first turn replaces the waiting "Open": one start.
    m_user = activator ? activator->GetId() : EntityId();
    // The users are kept as ids and looked up again when an output fires, because the motion spans
    // many updates.
    m_secondUser = caller ? caller->GetId() : EntityId();
    m_thread.ChangeState("Open", 0.0f, 0.0f);
}

void SwitchLever::ActionUse(ActionCall* call)
{
    // An action without a call record gives no activator and a parameter of 0. The number has no
    // effect here, as Use ignores its third argument.
    Use(call ? call->activator : nullptr, this, call ? int(call->params.ToFloat()) : 0);
}

// Stage 0 starts the motion and fires the start output; later turns wait for the animation, then
// fire the used output and, for a reusable lever, ask for the reset.
i32 SwitchLever::StateOpen(StateRecord* s)
{
    if (s->stage == 0) {
        SetActivity(DEVICE_ACTIVITY_OPEN, false, true);
        ActionList::FireForEntity(m_startUsingEvent, m_user.GetEntity(), this);
        // From here on Use turns further calls away and Update stops offering the lever to the
        // player.
        m_used = true;
        return DEVICE_STATE_NEXT_STAGE;
    }
    if (DeviceAnimationPlays(*this))
        return STATE_RESULT_WAIT;
    ActionList::FireForEntity(m_usedEvent, m_user.GetEntity(), this);
    // Only a reusable lever asks for "Close", handing over the reset time where the other calls
    // pass 0. Any other lever keeps m_used set and stays used.
    if (m_usableManyTimes)
        m_thread.ChangeState("Close", m_resetTime, 0.0f);
    return DEVICE_STATE_DONE;
}

i32 SwitchLever::StateClose(StateRecord* s)
{
    if (s->stage == 0) {
        SetActivity(DEVICE_ACTIVITY_CLOSE, false, true);
        ActionList::FireForEntity(m_startResetingEvent, m_user.GetEntity(), this);
        return DEVICE_STATE_NEXT_STAGE;
    }
    if (DeviceAnimationPlays(*this))
        return STATE_RESULT_WAIT;
    // m_used is still set while this output fires, so a Use made from it is refused; the lever is
    // free again only afterwards.
    ActionList::FireForEntity(m_resetEvent, m_user.GetEntity(), this);
    m_used = false;
    return DEVICE_STATE_DONE;
}

void SwitchLever::Update()
{
    AnimatedEntity::Update();
    // The thread runs before the player test, so a lever that finishes its reset in this update
    // can be offered at once.
    m_thread.Run();
    PlayerCharacter* pc = DevicePlayerCharacter();
    if (m_used || !pc)
        return;
    if (pc->CanActivate(this)) {
        // The hint appears only when the player accepts this lever as the use target; otherwise
        // any claim it held is withdrawn.
        if (pc->SetUseTarget(this))
            ShowActivateHint();
        else
            pc->ClearUseTarget(this);
    } else if (pc->m_wouldBeUsedEntity == GetId()) {
        // Cleared only when it names this lever, so a target set by another device survives.
        pc->m_wouldBeUsedEntity = EntityId();
    }
}

} // namespace zel::ai
