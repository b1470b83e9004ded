// The sixteen states of BaseMonster.
#include <cmath>

#include "engine/RenderEntity.h"
#include "engine/RenderModel.h"
#include "game/Ondrava/BaseMonster.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "kernel/CVar.h"
#include "kernel/Log.h"
#include "rendersystem/Pins.h"

namespace zel::ai {

// Runs a monster's behaviour as state functions that are called again and again, with a stage
// number in the record to say which step comes next. Combat is the hub: it reads the flags left by
// the senses, picks attacking, seeking, roaming, investigating, fleeing or approaching, and those
// states come back to it when their condition ends. Walking states set a goal on m_nav and then
// watch the route-failed and goal-reached flags. Timed states share m_stateTimer as the time left,
// so each must set it before reading it. Dissolve and Undissolve form a separate pair for corpses.
CVar game_timeToUndissolve("game_timeToUndissolve", CVAR_FLOAT, "2.0", CVAR_NOSAVE);

namespace {

constexpr i32 ST_WAIT = STATE_RESULT_WAIT;
constexpr i32 ST_DONE = 2;
// Encodes a jump to stage n as the state's return value, so StStage(0) sends a state back to its
// first step.
constexpr i32 StStage(i32 n)
{
    return STATE_RESULT_CONTINUE + n;
}

i32 StActivity(const char* name)
{
    return i32(activity::FromName(name));
}

// Halts movement by replacing the current goal with a default-constructed one.
void StStop(MonsterNavigation& nav)
{
    NavGoal stop;
    nav.SetGoal(stop, 0);
}

void StGoalEnemy(MonsterNavigation& nav)
{
    NavGoal g;
    g.kind = NAV_GOAL_ENEMY;
    nav.SetGoal(g, 0);
}

} // namespace

float BaseMonster::GetDissolveTime() const
{
    // Stands as the dissolve time for a monster that has no def.
    float t = 5.0f;
    if (GetDef())
        GetDef()->table.GetFloat("dissolve_time", t);
    return t;
}

i32 BaseMonster::StateIdle(StateRecord*)
{
    ClearAIFlags(AIF_SCRIPT_MOVE);
    if (HasAIFlags(AIF_ENEMY_ENGAGED | AIF_HEARD_SOUND)) {
        EnterCombat();
        return ST_DONE;
    }
    if (TrySpecialAction())
        return ST_DONE;
    StStop(m_nav);
    // Set only when another activity is current, so repeated calls do not restart the idle loop.
    if (m_currentActivity != ANIM_ACTIVITY_IDLE)
        SetActivity(ANIM_ACTIVITY_IDLE, true, true);
    return ST_WAIT;
}

i32 BaseMonster::StateCombat(StateRecord*)
{
    ClearAIFlags(AIF_SCRIPT_MOVE);
    // Combat drops any goal on each call, so a state that wants to walk has to set its own after
    // leaving here.
    StStop(m_nav);
    const bool e = HasEnemy();
    if (e) {
        if (HasAIFlags(AIF_ENEMY_IN_ATTACK_RANGE) && !HasAIFlags(AIF_ENEMY_IN_FLEE_RANGE) &&
            HasAIFlags(AIF_ENEMY_IN_FRONT))
            return GoToState("Attack");
        if (HasAIFlags(AIF_ENEMY_HIDDEN) && !HasAIFlags(AIF_ENEMY_LOST_NEAR))
            return GoToState("Seek");
    }
    bool special = true;
    // Not engaged means an enemy lost near, which leads to Roam, or no enemy at all, which leads
    // to Idle unless a sound was heard.
    if (!HasAIFlags(AIF_ENEMY_ENGAGED)) {
        if (e)
            return GoToState("Roam");
        if (!HasAIFlags(AIF_HEARD_SOUND))
            return GoToState("Idle");
        if (GetPosition().DistanceSquared(m_enemyLastKnownPos) > 4.0f)
            return GoToState("Investigate");
        ClearAIFlags(AIF_HEARD_SOUND);
    } else {
        if (HasAIFlags(AIF_ENEMY_IN_FLEE_RANGE) && HasEnemy()) {
            // If Flee declines, control falls through to the special action and then to the
            // aggressive idle.
            if (Flee())
                return ST_DONE;
        } else if (HasEnemy() && !HasAIFlags(AIF_ENEMY_HIDDEN) &&
                   !(HasAIFlags(AIF_ENEMY_IN_ATTACK_RANGE) && HasAIFlags(AIF_ENEMY_IN_FRONT))) {
            // Reached when the enemy is out of attack range or in range but not in front;
            // Approaching walks in the first case and turns in the second.
            return GoToState("Approaching");
        }
    }
    (void)special;
    if (TrySpecialAction())
        return ST_DONE;
    KeepAggressiveIdle();
    return ST_WAIT;
}

i32 BaseMonster::StateApproaching(StateRecord* s)
{
    const bool inRangeInFront = HasAIFlags(AIF_ENEMY_IN_ATTACK_RANGE) && HasAIFlags(AIF_ENEMY_IN_FRONT);
    // Tested ahead of the stages on every call, so a walk or turn is cut short as soon as the
    // enemy can be attacked, comes too near or is gone.
    if (!HasEnemy() || HasAIFlags(AIF_ENEMY_IN_FLEE_RANGE) || inRangeInFront) {
        StopTurning();
        return GoToState("Combat");
    }
    switch (s->stage) {
    case 0:
        if (HasAIFlags(AIF_ENEMY_IN_ATTACK_RANGE))
            return StStage(1);
        StGoalEnemy(m_nav);
        return StStage(2);
    case 1:
        // Turns on the spot only while the enemy is visible. Once it is out of sight, or already
        // in front, the monster walks to it instead.
        if (HasAIFlags(AIF_ENEMY_VISIBLE) && !HasAIFlags(AIF_ENEMY_IN_FRONT)) {
            const i32 turn = ChooseTurnActivity(m_enemyLastKnownPos);
            if (m_currentActivity != turn)
                SetActivity(turn, true, true);
            // A model without the turn (none plays) turns the monster at its turn speed
            // instead of the turn's root motion.
            if (m_currentActivity != turn)
                TurnTowards(GetYaw() - YawTo(m_enemyLastKnownPos));
            return ST_WAIT;
        }
        StopTurning();
        StGoalEnemy(m_nav);
        return StStage(2);
    case 2:
        // Within 5 units the monster also faces the enemy while it walks.
        if (m_distToEnemy2d < 5.0f)
            m_nav.AddFaceEntity(GetEnemy(), 0.8f, 0.0f);
        if (HasAIFlags(AIF_ROUTE_FAILED | AIF_GOAL_REACHED))
            return GoToState("Combat");
        return ST_WAIT;
    default:
        return ST_DONE;
    }
}

i32 BaseMonster::StateInvestigate(StateRecord* s)
{
    if (HasEnemy()) {
        // Dropped so that Combat does not go back to an old sound after the fight.
        ClearAIFlags(AIF_HEARD_SOUND);
        return GoToState("Combat");
    }
    switch (s->stage) {
    case 0: {
        NavGoal g;
        g.kind = NAV_GOAL_POSITION;
        g.position = m_heardSound.position;
        g.arriveDistance = 3.0f;
        m_nav.SetGoal(g, 0);
        return StStage(1);
    }
    case 1: {
        if (HasAIFlags(AIF_ROUTE_FAILED | AIF_GOAL_REACHED)) {
            ClearAIFlags(AIF_HEARD_SOUND);
            return GoToState("Combat");
        }
        if (!HasAIFlags(AIF_LIGHT_THINK)) {
            // Hearing may replace m_heardSound during the walk. The goal is set again only if the
            // new sound lies farther from it than the arrive distance: a flat shift of (4, 3) is
            // 5, over 3, and restarts, while a shift of 2 does not.
            const NavGoal& g = m_nav.GetGoal();
            const float dx = g.position.x - m_heardSound.position.x, dz = g.position.z - m_heardSound.position.z;
            if (std::sqrt(dx * dx + dz * dz) > g.arriveDistance)
                return StStage(0);
        }
        return ST_WAIT;
    }
    default:
        return ST_DONE;
    }
}

i32 BaseMonster::StateSeek(StateRecord* s)
{
    if (HasAIFlags(AIF_ENEMY_LOST_NEAR) || !HasAIFlags(AIF_ENEMY_HIDDEN))
        return GoToState("Combat");
    switch (s->stage) {
    case 0:
        StGoalEnemy(m_nav);
        return StStage(1);
    case 1:
        if (HasEnemy() && !HasAIFlags(AIF_ROUTE_FAILED | AIF_GOAL_REACHED))
            return ST_WAIT;
        // The seek ended without the enemy coming back into view. It is marked stale while its id
        // is still held, so that the next choice passes over it.
        m_candidates.MarkStale(m_enemy);
        m_enemy = EntityId();
        return GoToState("Combat");
    default:
        return ST_DONE;
    }
}

i32 BaseMonster::StateFlee(StateRecord* s)
{
    if (!HasEnemy() || !HasAIFlags(AIF_ENEMY_IN_FLEE_RANGE))
        return GoToState("Combat");
    switch (s->stage) {
    case 0:
        // Set once, outside the routing stage, so that all the legs of one flight share the same 5
        // seconds.
        m_stateTimer = 5.0f;
        return StStage(1);
    case 1: {
        if (HasAIFlags(AIF_LIGHT_THINK))
            return ST_WAIT;
        // Points from the enemy's last known position to the monster: with the monster at x = 5
        // and the enemy at x = 2, it flees along +x.
        const Vec3 d = GetPosition() - m_enemyLastKnownPos;
        const Vec3 away = Vec3::NormalizedXZ(d.x, d.z);
        if (m_nav.RouteAway(m_distToFlee, away))
            return StStage(2);
        return GoToState("Combat");
    }
    case 2:
        if (m_stateTimer <= 0.0f)
            return GoToState("Combat");
        if (!HasAIFlags(AIF_ROUTE_FAILED | AIF_GOAL_REACHED))
            return ST_WAIT;
        StStop(m_nav);
        return StStage(1);
    default:
        return ST_DONE;
    }
}

i32 BaseMonster::StateAttack(StateRecord*)
{
    // Makes no attack of its own and hands straight back to Combat.
    m_thread.ChangeState("Combat", 1.0f, 0.0f);
    return ST_DONE;
}

i32 BaseMonster::StatePain(StateRecord* s)
{
    switch (s->stage) {
    case 0:
        SetAIFlags(AIF_IN_PAIN);
        SetActivity(StActivity("PAIN"), false, true);
        return StStage(1);
    case 1:
        if (IsActivityFinished()) {
            ClearAIFlags(AIF_IN_PAIN);
            return GoToState("Combat");
        }
        return ST_WAIT;
    default:
        return ST_DONE;
    }
}

i32 BaseMonster::StateDissolve(StateRecord* s)
{
    // Checked on every call: a corpse with nothing in it is removed at once, even in the middle of
    // a dissolve.
    if (m_corpse.count == 0) {
        Remove();
        return ST_DONE;
    }
    switch (s->stage) {
    case 0:
        m_stateTimer = GetDissolveTime();
        return StStage(1);
    case 1:
        // A harvestable body that is no longer usable goes after 1 second, whether or not it is on
        // screen.
        if (HasAIFlags(AIF_HARVESTABLE) && !HasFlags(ENTITY_USABLE)) {
            m_stateTimer = 1.0f;
            return StStage(2);
        }
        if (HasAIFlags(AIF_HARVESTED)) {
            GoToState("Undissolve");
            return ST_DONE;
        }
        // Being seen restarts the full time, so the body starts to dissolve only after staying out
        // of view for all of it. With 5 seconds, a glimpse at the fourth starts the count again.
        if (IsRenderVisible()) {
            m_stateTimer = GetDissolveTime();
            return ST_WAIT;
        }
        return m_stateTimer < 0.0f ? StStage(3) : ST_WAIT;
    case 2:
        return m_stateTimer < 1e-6f ? StStage(3) : ST_WAIT;
    case 3:
        m_dissolvePin = true;
        // Starts just below the 0 to 1 ramp of the next stage.
        m_dissolveValue = -0.1f;
        if (m_renderEntity) {
            m_renderEntity->SetPin(rend::PIN_USER2, 1);
            m_renderEntity->SetUserFloat(0, m_dissolveValue);
            m_renderEntity->InvalidatePins();
        }
        ClearFlags(ENTITY_USABLE);
        m_stateTimer = 3.0f;
        return StStage(4);
    case 4:
        if (m_stateTimer > 0.0f) {
            // Rises from 0 to 1 as the 3 seconds run out: with 1.5 left it is 0.5.
            m_dissolveValue = (3.0f - m_stateTimer) / 3.0f;
            if (m_renderEntity)
                m_renderEntity->SetUserFloat(0, m_dissolveValue);
            return ST_WAIT;
        }
        Remove();
        return ST_DONE;
    default:
        return ST_DONE;
    }
}

i32 BaseMonster::StateUndissolve(StateRecord* s)
{
    // A zero or negative setting falls back to 2 seconds, which also keeps the division below away
    // from zero.
    const float full = game_timeToUndissolve.GetFloat() > 0.0f ? game_timeToUndissolve.GetFloat() : 2.0f;
    switch (s->stage) {
    case 0:
        // Starts from how far the body had dissolved: a last value of 0.5 with 2 seconds for the
        // whole way leaves 1 second, and the value then falls from 0.5 to 0.
        m_stateTimer = m_dissolveLastPinValue * full;
        return StStage(1);
    case 1:
        m_dissolveValue = m_stateTimer / full;
        if (m_renderEntity)
            m_renderEntity->SetUserFloat(0, m_dissolveValue);
        if (m_stateTimer >= 0.0f)
            return ST_WAIT;
        m_dissolveValue = -0.1f;
        m_dissolvePin = false;
        if (m_renderEntity) {
            m_renderEntity->SetUserFloat(0, m_dissolveValue);
            m_renderEntity->SetPin(rend::PIN_USER2, 0);
            m_renderEntity->InvalidatePins();
        }
        // Cleared before going back, or Dissolve would see the flag and send the monster here
        // again.
        ClearAIFlags(AIF_HARVESTED);
        GoToState("Dissolve");
        return ST_DONE;
    default:
        return ST_DONE;
    }
}

i32 BaseMonster::StateRoam(StateRecord* s)
{
    if (!HasEnemy() || HasAIFlags(AIF_ENEMY_ENGAGED)) {
        GoToState("Combat");
        ClearAIFlags(AIF_ROAMING);
        return ST_DONE;
    }
    switch (s->stage) {
    case 0:
        SetAIFlags(AIF_ROAMING);
        m_stateTimer = 5.0f;
        return StStage(1);
    case 1:
        if (HasAIFlags(AIF_LIGHT_THINK))
            return ST_WAIT;
        if (m_nav.RouteAway(1.5f, Vec3()))
            return StStage(2);
        GoToState("Combat");
        // With no route to roam, the enemy is given up altogether; when the time runs out in the
        // next stage, it is kept and only marked lost near.
        SetEnemy(nullptr);
        ClearAIFlags(AIF_ENEMY_KNOWN | AIF_ROAMING);
        SetAIFlags(AIF_ENEMY_LOST_NEAR);
        return ST_DONE;
    case 2:
        if (m_stateTimer <= 0.0f) {
            ClearAIFlags(AIF_ROAMING | AIF_ENEMY_KNOWN);
            SetAIFlags(AIF_ENEMY_LOST_NEAR);
            GoToState("Combat");
            return ST_DONE;
        }
        // A finished or failed leg picks another one, still within the 5 seconds set at the start.
        if (HasAIFlags(AIF_ROUTE_FAILED | AIF_GOAL_REACHED))
            return StStage(1);
        return ST_WAIT;
    default:
        return ST_DONE;
    }
}

i32 BaseMonster::StateEvade(StateRecord* s)
{
    switch (s->stage) {
    case 0: {
        StStop(m_nav);
        // Picks the evade by the angle of the hit, positive being right: -90 gives EVADE_LEFT and
        // 150 gives EVADE_BACK. A model without EVADE_BACK tries the side for 150 too, and one
        // without the side falls back to plain EVADE.
        const float a = std::fabs(m_hitFromAngle);
        i32 act = StActivity("EVADE");
        if (a > 135.0f && HasActivity(StActivity("EVADE_BACK")))
            act = StActivity("EVADE_BACK");
        else if (a > 45.0f) {
            const i32 side = m_hitFromAngle > 0.0f ? StActivity("EVADE_RIGHT") : StActivity("EVADE_LEFT");
            if (HasActivity(side))
                act = side;
        }
        // If the chosen evade is already the current activity, only its cycle flags are reset.
        if (m_currentActivity != act)
            SetActivity(act, false, true);
        else
            m_cycled = m_queuedCycleFlag = false;
        return StStage(1);
    }
    case 1:
        if (IsActivityFinished()) {
            GoToState("Combat");
            return ST_DONE;
        }
        return ST_WAIT;
    default:
        return ST_DONE;
    }
}

i32 BaseMonster::StateScriptRunTo(StateRecord* s)
{
    // Sets no goal itself; it waits for the outcome of one already given, keeping AIF_SCRIPT_MOVE
    // up meanwhile.
    if (!HasAIFlags(AIF_ROUTE_FAILED | AIF_GOAL_REACHED)) {
        if (s->stage == 0) {
            SetAIFlags(AIF_SCRIPT_MOVE);
            return StStage(1);
        }
        return s->stage == 1 ? ST_WAIT : ST_DONE;
    }
    ClearAIFlags(AIF_SCRIPT_MOVE);
    GoToState("Combat");
    // Fired after the change to Combat, so that a state set by the event's actions is not
    // overwritten by it. A failed route ends the run without the event.
    if (HasAIFlags(AIF_GOAL_REACHED))
        ActionList::FireForEntity(m_goalReachedEvent, this, nullptr);
    return ST_DONE;
}

i32 BaseMonster::StateThreat(StateRecord* s)
{
    switch (s->stage) {
    case 0:
        if (HasActivity(StActivity("AGGRESSIVE_IDLE"))) {
            SetActivity(StActivity("AGGRESSIVE_IDLE"), false, true);
            return StStage(1);
        }
        // Without the activity there is nothing to wait for, so the state reports it and leaves at
        // once.
        ZEL_LOG_ERROR("%s has no AGGRESSIVE_IDLE activity defined", GetName() ? GetName() : GetDefName());
        GoToState("Combat");
        return ST_DONE;
    case 1:
        if (IsActivityFinished()) {
            GoToState("Combat");
            return ST_DONE;
        }
        return ST_WAIT;
    default:
        GoToState("Combat");
        return ST_DONE;
    }
}

i32 BaseMonster::StateSideways(StateRecord*)
{
    m_nextMeleeAttackTime = 0.0f;
    GoToState("Combat");
    // The clawed monsters pass through here after every attack: said once a run, not once
    // a blow.
    static bool s_told = false;
    if (!s_told) {
        s_told = true;
        ZEL_LOG_WARNING("StateSideways broken :(");
    }
    return ST_DONE;
}

i32 BaseMonster::StatePlayActivity(StateRecord*)
{
    // Waits for the last frame of whatever is playing; with no activity at all it passes straight
    // on.
    if (m_currentActivity != ANIM_ACTIVITY_NONE && !m_lastFrame)
        return ST_WAIT;
    // The start leads into its loop, and the state then waits for m_lastFrame again. The loop does
    // not match this test, so it ends in Combat.
    if (m_currentActivity == StActivity("CUSTOM1_START")) {
        SetActivity(StActivity("CUSTOM1_LOOP"), true, true);
        return ST_WAIT;
    }
    ClearAIFlags(AIF_SCRIPT_MOVE);
    GoToState("Combat");
    return ST_DONE;
}

} // namespace zel::ai
