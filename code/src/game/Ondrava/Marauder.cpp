// Marauder: the blade in its hand, the swing, smashing breakables and the dropped blade.
#include "game/Ondrava/Marauder.h"

#include <cmath>
#include <new>

#include "engine/RenderModel.h"
#include "game/Ondrava/PlayerCharacter.h"
#include "game/Ondrava/Weapons/MeleeWeaponBase.h"
#include "game/Ondrava/Weapons/SlashTail.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameClasses.h"
#include "game/entities/Members.h"
#include "kernel/Memory.h"

namespace zel::ai {

namespace {

constexpr i32 MARAUDER_WAIT = STATE_RESULT_WAIT;
constexpr i32 MARAUDER_DONE = 2;
constexpr i32 MARAUDER_STAGE1 = STATE_RESULT_CONTINUE + 1;

zelUnk* CreateMarauderObject()
{
    return Marauder::Create();
}

// "Sideways", "ScriptRunTo" and "Combat", which these states request, are not listed here and have
// to come from the chained BaseMonster list.
const MemberInfo MARAUDER_MEMBERS[] = {
    ZEL_MEMBER_STATE(Marauder, Attack, 1100),
    ZEL_MEMBER_STATE(Marauder, Destroy, 1101),
};

// A missing definition, a missing key and an empty text all give null, so callers need one test.
const char* MarauderDefString(const BaseEntity* e, const char* key)
{
    const char* text = nullptr;
    if (!e->GetDef() || !e->GetDef()->table.GetString(key, text) || !text || !*text)
        return nullptr;
    return text;
}

// The tail is held by id and may vanish at any time. Null comes back when it is gone, marked
// removed or of another class; the IsA test is what makes the cast valid.
SlashTail* MarauderTail(EntityId id)
{
    BaseEntity* e = id.GetEntity();
    return e && !e->HasFlags(ENTITY_REMOVED) && e->IsA(&SlashTail::s_classDesc) ? static_cast<SlashTail*>(e)
                                                                                 : nullptr;
}

} // namespace

ClassDesc Marauder::s_classDesc = {"Marauder", sizeof(Marauder), &CreateMarauderObject, &zelUnk::Destroy,
                                   &BaseMonster::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};

const MemberList Marauder::s_members = {MARAUDER_MEMBERS, sizeof(MARAUDER_MEMBERS) / sizeof(MARAUDER_MEMBERS[0]),
                                        "Marauder", &BaseMonster::s_members};

BaseEntity* Marauder::Create()
{
    MemoryTagScope tag("AI/Entities");
    return new (std::nothrow) Marauder;
}

Marauder::Marauder()
{
    SetClassDesc(&s_classDesc);
    m_hullType = 0;
}

const MemberList* Marauder::GetMembers() const
{
    return &s_members;
}

// Looked up anew on each call and null once the blade is gone, so callers must test it and should
// not keep the pointer between frames.
MeleeWeaponBase* Marauder::GetBlade() const
{
    BaseEntity* e = m_blade.GetEntity();
    return e && !e->HasFlags(ENTITY_REMOVED) && e->IsA(&MeleeWeaponBase::s_classDesc) ? static_cast<MeleeWeaponBase*>(e)
                                                                                       : nullptr;
}

void Marauder::SpawnWeapons()
{
    const char* bladeDef = MarauderDefString(this, "melee_weapon");
    const char* hand = MarauderDefString(this, "melee_weapon_lp");
    // Both the blade and the hand bone must be named, otherwise the marauder stays unarmed and the
    // methods that use GetBlade skip their blade work.
    if (!bladeDef || !hand)
        return;
    MeleeWeaponBase* blade = PlayerCharacter::SpawnMeleeWeapon(bladeDef);
    if (!blade)
        return;
    m_blade = blade->GetId();
    BindChildToBone(this, blade, FindBone(hand));
    SlashTail* tail = PlayerCharacter::SpawnSlashTail();
    // The tail is optional: without one the id is left empty and MarauderTail gives null.
    m_slashTail = tail ? tail->GetId() : EntityId();
    if (tail) {
        tail->AttachToWeapon(blade, blade->m_tailBone);
        // The tail hangs on the blade, not on the marauder, so it stays with the blade when
        // BecomeCorpse detaches it.
        blade->AddChild(tail);
    }
    blade->SetFlags(ENTITY_ATTACHED_PART);
    HandWeapon::AttachToOwner(blade, this);
}

// The tail and swing events are used up here and do not reach BaseMonster. Other events are passed
// on.
void Marauder::HandleSequenceEvent(const FrameCommand& event, const char* text)
{
    switch (event.type) {
    case FRAME_TAIL_START:
        if (SlashTail* tail = MarauderTail(m_slashTail))
            tail->Start();
        break;
    case FRAME_TAIL_STOP:
        if (SlashTail* tail = MarauderTail(m_slashTail))
            tail->Stop();
        break;
    case FRAME_AI_ATTACK1_START:
        // Set even without a blade, as the flag belongs to the marauder itself.
        SetFlags(ENTITY_DAMAGING);
        if (MeleeWeaponBase* blade = GetBlade())
            blade->StartAttack();
        break;
    // Closes the window opened by the start event. A swing cut short may never reach this frame,
    // so StateAttack clears the flag as well.
    case FRAME_AI_ATTACK1_STOP:
        ClearFlags(ENTITY_DAMAGING);
        if (MeleeWeaponBase* blade = GetBlade())
            blade->m_attacking = false;
        break;
    default:
        BaseMonster::HandleSequenceEvent(event, text);
        break;
    }
}

void Marauder::OnTouch(BaseEntity* other)
{
    const bool moving = m_currentActivity == i32(activity::FromName("WALK")) ||
                        m_currentActivity == i32(activity::FromName("RUN"));
    // Only walking or running almost straight ahead counts, so brushing a breakable while strafing
    // does not start a swing.
    if (!moving || !(std::fabs(m_poseParameters[0]) < MARAUDER_STRAIGHT_YAW))
        return;
    if (!other || !IsGameClass(other, GameClass::BreakableEntity) || !other->HasFlags(ENTITY_DAMAGEABLE))
        return;
    // StateDestroy runs through StateAttack, which turns away while the next attack time lies
    // ahead. At time 12 with the next attack due at 13 the request would end in "Sideways"; zero
    // lets the swing start at once.
    m_nextMeleeAttackTime = 0.0f;
    RequestState("Destroy");
}

void Marauder::Think()
{
    BaseMonster::Think();
    // The base update may have removed the marauder, in which case the blade is left alone.
    if (HasFlags(ENTITY_REMOVED))
        return;
    // The blade is updated from here, after its owner's own update for the frame.
    if (MeleeWeaponBase* blade = GetBlade())
        blade->Update();
}

// The argument is true when the marauder goes inactive, so it can be passed straight on as the
// hidden state.
void Marauder::OnActiveChanged(bool inactive)
{
    if (MeleeWeaponBase* blade = GetBlade())
        blade->SetHidden(inactive);
}

bool Marauder::BecomeCorpse(const DamageInfo& damage)
{
    const bool corpse = BaseMonster::BecomeCorpse(damage);
    if (MeleeWeaponBase* blade = GetBlade()) {
        // The blade leaves the hand before it is dropped, so it no longer follows the body, and
        // its tail is stopped in case death came in mid swing.
        RemoveChild(blade);
        if (SlashTail* tail = MarauderTail(m_slashTail))
            tail->Stop();
        blade->Drop();
    }
    // With the id emptied GetBlade returns null, so Think and OnActiveChanged leave the dropped
    // blade alone.
    m_blade = EntityId();
    return corpse;
}

i32 Marauder::StateAttack(StateRecord* s)
{
    const float now = EntityContainer::s_time;
    switch (s->stage) {
    case 0:
        // Too early for another swing: the marauder moves sideways instead of standing still.
        if (m_nextMeleeAttackTime > now) {
            GoToState("Sideways");
            return MARAUDER_DONE;
        }
        // Removes a flag left by an interrupted swing; the start event sets it again at the right
        // frame.
        ClearFlags(ENTITY_DAMAGING);
        SetActivity(i32(activity::FromName("STAND_ATTACK")), false, true);
        return MARAUDER_STAGE1;
    case 1:
        if (m_currentActivity != ANIM_ACTIVITY_NONE && !m_lastFrame) {
            // Pushed forward on every call during the swing, so the pause counts from its end.
            // With 2 seconds between attacks and the last such call at 10.5, the next swing may
            // start at 12.5.
            m_nextMeleeAttackTime = now + m_timeBetweenAttacks;
            return MARAUDER_WAIT;
        }
        ClearFlags(ENTITY_DAMAGING);
        GoToState("Sideways");
        return MARAUDER_DONE;
    default:
        GoToState("Combat");
        return MARAUDER_DONE;
    }
}

i32 Marauder::StateDestroy(StateRecord* s)
{
    // Borrows the whole swing, stages included, since both states work on the same record.
    const i32 r = StateAttack(s);
    // Waiting and stage changes are passed through untouched. Anything else means StateAttack has
    // finished and has already asked for a state of its own.
    if (r == MARAUDER_WAIT || r >= STATE_RESULT_CONTINUE)
        return r;
    // The swing is over: back to the script's run or to the fight, whatever the attack
    // asked for.
    m_nextMeleeAttackTime = 0.0f;
    GoToState(HasAIFlags(AIF_SCRIPT_MOVE) ? "ScriptRunTo" : "Combat");
    return r;
}

} // namespace zel::ai
