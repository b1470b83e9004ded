// Berserk: the weighted choice of action, the blow sequences, the power attack, the
// threat and the dazed pause.
#include <cmath>
#include <new>

#include "game/Ondrava/Fighter02Character.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/Members.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/Random.h"

namespace zel::ai {

namespace {

constexpr i32 BERSERK_WAIT = STATE_RESULT_WAIT;
constexpr i32 BERSERK_IDLE = 1;
constexpr i32 BERSERK_ATTACK = 14;
constexpr float BERSERK_DUMB_LOCK = 3.0f;

// Turns a stage number into a state result. A state that returns BerserkStage(1) finds 1 in
// s->stage on its next run, and BerserkStage(0) starts the same state over.
constexpr i32 BerserkStage(i32 n)
{
    return STATE_RESULT_CONTINUE + n;
}

zelUnk* CreateBerserkObject()
{
    return Berserk::Create();
}

const MemberInfo BERSERK_MEMBERS[] = {
    ZEL_MEMBER_STATE(Berserk, Dumb, 1200),
    ZEL_MEMBER_STATE(Berserk, Attack, 1201),
    ZEL_MEMBER_STATE(Berserk, PowerAttack, 1202),
    ZEL_MEMBER_STATE(Berserk, Approaching, 1203),
    ZEL_MEMBER_STATE(Berserk, Combat, 1204),
    ZEL_MEMBER_STATE(Berserk, Threat, 1205),
};

} // namespace

ClassDesc Berserk::s_classDesc = {"Berserk", sizeof(Berserk), &CreateBerserkObject, &zelUnk::Destroy,
                                  &Fighter02Character::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};

const MemberList Berserk::s_members = {BERSERK_MEMBERS, sizeof(BERSERK_MEMBERS) / sizeof(BERSERK_MEMBERS[0]),
                                       "Berserk", &Fighter02Character::s_members};

BaseEntity* Berserk::Create()
{
    MemoryTagScope tag("AI/Entities");
    return new (std::nothrow) Berserk;
}

Berserk::Berserk()
{
    SetClassDesc(&s_classDesc);
    m_hullType = 0;
}

const MemberList* Berserk::GetMembers() const
{
    return &s_members;
}

// Each key has a fallback, so a definition may leave any of them out. A float that is not finite
// is replaced by its fallback as well, while whole numbers are taken as they come.
void Berserk::Spawn(const ScriptDict& def)
{
    Fighter02Character::Spawn(def);
    const auto real = [&def](const char* key, float fallback) {
        float v = fallback;
        def.GetFloat(key, v);
        return std::isfinite(v) ? v : fallback;
    };
    const auto whole = [&def](const char* key, i32 fallback) {
        i32 v = fallback;
        def.GetInt(key, v);
        return v;
    };
    m_timeToDumb = real("time_to_dumb", 2.0f);
    m_attackProbability = whole("probability_attack", 30);
    m_doubleAttackProbability = whole("probability_double_attack", 10);
    m_moveAroundProbability = whole("probability_move_around", 20);
    m_superAttackProbability = whole("probability_super_attack", 10);
    m_threatProbability = whole("probability_threat", 30);
    m_attackDamage = real("attack_damage", 10.0f);
    m_superAttackDamage = real("super_attack_damage", 20.0f);
    // Added in 64 bits, so large values from a definition cannot overflow the sum. The defaults
    // give 30 + 10 + 20 + 10 + 30 = 100. A different sum only logs a warning and the values stay
    // in use.
    const i64 sum = i64(m_attackProbability) + m_doubleAttackProbability + m_moveAroundProbability +
                    m_superAttackProbability + m_threatProbability;
    if (sum != 100)
        ZEL_LOG_WARNING("Berserk's attack probability sum differs from 100");
}

// The lock timer counts down only until it first drops below zero and then rests there. Below zero
// is what the other methods read as free to threaten or to pause again.
void Berserk::Think()
{
    Fighter02Character::Think();
    if (m_dumbTimer >= 0.0f)
        m_dumbTimer -= EntityContainer::s_frameTime;
}

i32 Berserk::ChooseAttack()
{
    return ChooseAttackWith(Rand() % 100);
}

// Picks the next state for a draw r from 0 to 99 and sets up the damage and the number of blows
// before the state begins. m_threatProbability is not read here: the threat gets what the other
// four bands leave, so it never comes up if they reach 100.
i32 Berserk::ChooseAttackWith(i32 r)
{
    // Consecutive bands in this order; the threat takes whatever lies above them.
    i64 edge = m_attackProbability;
    const bool single = r < edge;
    // The edge grows only while no earlier band has matched, because && stops before the addition.
    // With the defaults the edges are 30, 40, 60 and 70, so r = 65 misses the first three and
    // lands in the power attack.
    const bool twice = !single && r < (edge += m_doubleAttackProbability);
    const bool aside = !single && !twice && r < (edge += m_moveAroundProbability);
    const bool power = !single && !twice && !aside && r < (edge += m_superAttackProbability);
    if (twice) {
        m_attacksLeft = 2;
        m_damage = m_attackDamage;
        return GoToState("Attack");
    }
    if (aside)
        return GoToState("Sideways");
    if (power) {
        m_damage = m_superAttackDamage;
        return GoToState("PowerAttack");
    }
    // A threat drawn while the lock timer still runs falls through to a single blow, so r = 85 may
    // end in either.
    if (!single && m_dumbTimer < 0.0f)
        return GoToState("Threat");
    m_attacksLeft = 1;
    m_damage = m_attackDamage;
    return GoToState("Attack");
}

// --- states ---

i32 Berserk::StateCombat(StateRecord* s)
{
    ClearAIFlags(AIF_SCRIPT_MOVE);
    // An attack is chosen only with the enemy in reach, in front and not too close. In other
    // positions the base class decides what to do next.
    if (HasAIFlags(AIF_ENEMY_IN_ATTACK_RANGE) && HasAIFlags(AIF_ENEMY_IN_FRONT) && !HasAIFlags(AIF_ENEMY_IN_FLEE_RANGE))
        return ChooseAttack();
    return BaseMonster::StateCombat(s);
}

// Walks to the enemy until a condition ends the approach. The exits are tested on every run before
// the stage is looked at, so they also hold on the first one.
i32 Berserk::StateApproaching(StateRecord* s)
{
    const bool inReach = HasAIFlags(AIF_ENEMY_IN_ATTACK_RANGE) && HasAIFlags(AIF_ENEMY_IN_FRONT);
    if (!HasEnemy() || HasAIFlags(AIF_ENEMY_IN_FLEE_RANGE | AIF_GOAL_REACHED | AIF_ROUTE_FAILED) || inReach) {
        // Arriving or having the enemy in reach leads straight to a choice of attack. The other
        // exits go back to Combat, which decides afresh.
        if (HasAIFlags(AIF_GOAL_REACHED) || inReach)
            return ChooseAttack();
        return GoToState("Combat");
    }
    switch (s->stage) {
    case 0: {
        NavGoal g;
        g.kind = NAV_GOAL_ENEMY;
        m_nav.SetGoal(g, 0);
        return BerserkStage(1);
    }
    case 1:
        // The goal set in stage 0 drives the walk and this stage only watches it. Losing the enemy
        // from the front brings on the pause, unless the lock timer still runs.
        if (!HasAIFlags(AIF_ENEMY_IN_FRONT) && m_dumbTimer < 0.0f)
            return GoToState("Dumb");
        return BERSERK_WAIT;
    default:
        return GoToState("Combat");
    }
}

// Steps in only when the blow of stage 1 has finished. The other runs, the start of a blow
// included, belong to Fighter02Character.
i32 Berserk::StateAttack(StateRecord* s)
{
    if (s->stage == 1 && IsActivityFinished()) {
        // Counts down before it tests. A double attack starts with 2, so the first finish leaves 1
        // and repeats the blow, and the second leaves 0 and ends the state.
        if (--m_attacksLeft > 0) {
            // The next blow of one sequence: the pause between attacks separates choices,
            // not the blows of a double attack.
            m_nextMeleeAttackTime = 0.0f;
            return BerserkStage(0);
        }
        return GoToState(m_dumbTimer < 0.0f ? "Dumb" : "Combat");
    }
    return Fighter02Character::StateAttack(s);
}

i32 Berserk::StatePowerAttack(StateRecord* s)
{
    switch (s->stage) {
    case 0:
        // The phase has to be back at zero before the first ClawHits call of this attack, or it
        // would carry over from an earlier one.
        m_attackPhase = 0;
        SetActivity(BERSERK_ATTACK, false, true);
        return BerserkStage(1);
    case 1:
        if (!IsActivityFinished()) {
            ClawHits();
            return BERSERK_WAIT;
        }
        return GoToState(m_dumbTimer < 0.0f ? "Dumb" : "Combat");
    default:
        return GoToState("Combat");
    }
}

i32 Berserk::StateDumb(StateRecord* s)
{
    switch (s->stage) {
    case 0:
        // The lock outlasts the pause. With the default of 2 seconds it starts at 5, so about 3
        // seconds remain when Combat resumes, and during them no new threat is chosen and no
        // attack ends in a pause.
        m_dumbTimer = m_timeToDumb + BERSERK_DUMB_LOCK;
        SetActivity(BERSERK_IDLE, true, true);
        m_stateTimer = m_timeToDumb;
        return BerserkStage(1);
    case 1:
        return m_stateTimer >= 1e-6f ? BERSERK_WAIT : GoToState("Combat");
    default:
        return GoToState("Combat");
    }
}

// The base class starts the threat, and only its stage 1 is handled here. It always ends in Dumb,
// which sets the lock timer and so keeps the next threat away for a while.
i32 Berserk::StateThreat(StateRecord* s)
{
    if (s->stage != 1)
        return BaseMonster::StateThreat(s);
    if (m_currentActivity == ANIM_ACTIVITY_NONE || m_lastFrame)
        return GoToState("Dumb");
    return BERSERK_WAIT;
}

} // namespace zel::ai
