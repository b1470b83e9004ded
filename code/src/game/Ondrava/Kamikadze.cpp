// Kamikadze: the wake-up, the leap and the burst.
#include "game/Ondrava/Kamikadze.h"

#include <new>

#include "engine/RenderModel.h"
#include "game/Ondrava/Hull.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/EntityEffects.h"
#include "game/entities/Members.h"
#include "game/weapons/BlastWave.h"
#include "kernel/Memory.h"

namespace zel::ai {

namespace {

constexpr i32 KAMIKAZE_WAIT = STATE_RESULT_WAIT;
constexpr i32 KAMIKAZE_DONE = 2;
constexpr i32 KAMIKAZE_STAGE1 = STATE_RESULT_CONTINUE + 1;
constexpr float KAMIKAZE_WAKE_TIME = 1.0f;

zelUnk* CreateKamikadzeObject()
{
    return Kamikadze::Create();
}

// Only the two states of its own are listed. "Combat", which StateWake asks for, has to come from
// the BaseMonster list chained in s_members.
const MemberInfo KAMIKAZE_MEMBERS[] = {
    ZEL_MEMBER_STATE(Kamikadze, Wake, 1100),
    ZEL_MEMBER_STATE(Kamikadze, Attack, 1101),
};

// The definition's string under the key, or null when missing or empty.
const char* KamikazeDefString(const BaseEntity* e, const char* key)
{
    const char* text = nullptr;
    if (!e->GetDef() || !e->GetDef()->table.GetString(key, text) || !text || !*text)
        return nullptr;
    return text;
}

} // namespace

ClassDesc Kamikadze::s_classDesc = {"Kamikadze", sizeof(Kamikadze), &CreateKamikadzeObject, &zelUnk::Destroy,
                                    &BaseMonster::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};

const MemberList Kamikadze::s_members = {KAMIKAZE_MEMBERS, sizeof(KAMIKAZE_MEMBERS) / sizeof(KAMIKAZE_MEMBERS[0]),
                                         "Kamikadze", &BaseMonster::s_members};

BaseEntity* Kamikadze::Create()
{
    MemoryTagScope tag("AI/Entities");
    return new (std::nothrow) Kamikadze;
}

Kamikadze::Kamikadze()
{
    SetClassDesc(&s_classDesc);
    m_hullType = TINY_HULL;
}

const MemberList* Kamikadze::GetMembers() const
{
    return &s_members;
}

void Kamikadze::Precache()
{
    // The burst replaces the death sound and the corpse: its effect is loaded instead.
    BaseCharacter::Precache();
    // A definition without a death effect loads nothing.
    if (const char* effect = KamikazeDefString(this, "death_effect"))
        effects::LoadEffect(effect);
}

void Kamikadze::EnterCombat()
{
    // Not a guarded request: pain or a script move do not keep the kamikaze from waking.
    m_thread.ChangeState("Wake", 0.0f, 0.0f);
}

// The base class is not called, so death takes the same path as a finished leap: Explode does all
// the work.
void Kamikadze::OnDeath(const DamageInfo&)
{
    Explode();
}

// Shared end of OnDeath and StateAttack. The effect, sound and blast wave are each driven by a
// definition key.
void Kamikadze::Explode()
{
    // Keeps the burst from running again on a kamikaze already marked as removed, for example when
    // death and the end of the leap both lead here.
    if (HasFlags(ENTITY_REMOVED))
        return;
    // Taken before Gib and Remove, since the sound and the blast wave still need the place
    // afterwards.
    const Vec3 p0 = GetWorldMatrix().GetTranslation();
    // The bone key switches the effect on: without it no death effect is played, even if
    // "death_effect" is set.
    if (const char* boneName = KamikazeDefString(this, "death_effect_bone")) {
        RenderModel* model = GetModelData();
        i32 bone = model ? model->GetBoneIndex(boneName) : -1;
        // An unknown bone name or a missing model falls back to bone 0.
        if (bone < 0)
            bone = 0;
        // Without a skeleton the burst shows where the kamikaze stands.
        const Vec3 at = m_boneCount > 0 ? GetBoneMatrix(bone).GetTranslation() : p0;
        PlayDefEffectAt("death_effect", at);
    }
    PlayDefSound("gibs_sound", p0);
    DamageInfo none;
    // Gib needs a damage record, but the burst has no attacker and no amount to report.
    none.Init(nullptr, nullptr, 0.0f, 0);
    Gib(none);
    Remove();
    ActionList::FireForEntity(m_diedEvent, this, nullptr);
    // The wave starts from the saved position and is given no owner.
    if (const char* blast = KamikazeDefString(this, "gibs_blastwave"))
        BlastWave::SpawnAt(blast, p0, nullptr);
}

i32 Kamikadze::StateWake(StateRecord* s)
{
    switch (s->stage) {
    case 0:
        SetActivity(ANIM_ACTIVITY_IDLE, false, true);
        m_stateTimer = KAMIKAZE_WAKE_TIME;
        return KAMIKAZE_STAGE1;
    case 1:
        // The state only reads the timer it set to one second. The small tolerance treats a tiny
        // rest from float subtraction as run out.
        if (m_stateTimer >= 1e-5f)
            return KAMIKAZE_WAIT;
        GoToState("Combat");
        return KAMIKAZE_DONE;
    default:
        return KAMIKAZE_DONE;
    }
}

// Starts the leap and bursts at whichever comes first: the last frame, the enemy coming into flee
// range, or no animation playing at all.
i32 Kamikadze::StateAttack(StateRecord* s)
{
    switch (s->stage) {
    case 0:
        SetActivity(i32(activity::FromName("STAND_JUMP")), false, true);
        return KAMIKAZE_STAGE1;
    case 1:
        if (m_currentActivity != ANIM_ACTIVITY_NONE && !m_lastFrame && !HasAIFlags(AIF_ENEMY_IN_FLEE_RANGE))
            return KAMIKAZE_WAIT;
        // No next state is requested because Explode removes the kamikaze.
        Explode();
        return KAMIKAZE_DONE;
    default:
        return KAMIKAZE_DONE;
    }
}

} // namespace zel::ai
