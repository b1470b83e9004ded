// Explorer: the hand blow, flight, the call for help and the blinding flash.
#include "game/Ondrava/Explorer.h"

#include <cmath>
#include <new>

#include "engine/RenderModel.h"
#include "game/Ondrava/AIManager.h"
#include "game/Ondrava/MeleeMonsterClasses.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/Members.h"
#include "kernel/CVar.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "script/ScriptServer.h"

namespace zel::ai {

// Runs a melee monster that strikes by hand, runs away when hurt, calls friends and blinds the
// player. Think lets the base class work first, then counts down the timers, alerts friends and
// tries the flash, while the state functions handle movement and blows. StateCombat is the hub: it
// asks the Wants... tests which state to enter, and the other states return to it. Those tests and
// the states share the four timers, so a timer set on leaving one state decides what may be
// entered next.
extern CVar ai_monsterThink;

namespace {

constexpr i32 EXPLORER_WAIT = STATE_RESULT_WAIT;
constexpr i32 EXPLORER_STAND_ATTACK = 20;
constexpr i32 EXPLORER_CMD_ATTACK_START = 23;
constexpr i32 EXPLORER_CMD_ATTACK_STOP = 24;

// A state function returns this to name the case its switch on stage takes next: after
// ExplorerStage(2) StateFlee continues in case 2.
constexpr i32 ExplorerStage(i32 n)
{
    return STATE_RESULT_CONTINUE + n;
}

zelUnk* CreateExplorerObject()
{
    return Explorer::Create();
}

// A default-built goal replaces the current one, which is how the states here cancel a movement.
void ExplorerStopNav(MonsterNavigation& nav)
{
    NavGoal stop;
    nav.SetGoal(stop, 0);
}

// The timers and the bone index go into saved games. The state names are the ones GoToState is
// called with, so both must change together.
const MemberInfo EXPLORER_MEMBERS[] = {
    ZEL_MEMBER_FIELD(Explorer, m_flashTimer, MEMBER_FLOAT, MEMBER_SAVED, "m_flashTimer"),
    ZEL_MEMBER_FIELD(Explorer, m_fleeTimer, MEMBER_FLOAT, MEMBER_SAVED, "m_fleeTimer"),
    ZEL_MEMBER_FIELD(Explorer, m_attackTimer, MEMBER_FLOAT, MEMBER_SAVED, "m_attackTimer"),
    ZEL_MEMBER_FIELD(Explorer, m_approachTimer, MEMBER_FLOAT, MEMBER_SAVED, "m_approachTimer"),
    ZEL_MEMBER_FIELD(Explorer, m_hittingBone, MEMBER_INT, MEMBER_SAVED, "m_hittingBone"),
    ZEL_MEMBER_STATE(Explorer, Combat, 0),
    ZEL_MEMBER_STATE(Explorer, Flee, 1),
    ZEL_MEMBER_STATE(Explorer, Approaching, 3),
    ZEL_MEMBER_STATE(Explorer, Attack, 2),
};

} // namespace

// The result tells whether the player had the monster in view and a script server existed, not
// whether the script ran: a missing or failing StartBlind is logged and still gives true.
bool MonsterFlashPlayer(BaseMonster* monster)
{
    BaseCharacter* player = BaseCharacter::GetCurrentPlayer();
    if (!monster || !player || !player->IsInViewCone(monster))
        return false;
    ScriptServer* scripts = ScriptServer::Get();
    if (!scripts)
        return false;
    ScriptDict globals;
    scripts->GetGlobals(globals);
    if (!globals.BeginFieldCall("StartBlind")) {
        Log::ConsolePrintf("Script error: %s", "the global function 'StartBlind' is missing");
        return true;
    }
    if (!globals.CallVoid())
        Log::ConsolePrintf("Script error: %s", scripts->GetLastError());
    return true;
}

ClassDesc Explorer::s_classDesc = {"Explorer", sizeof(Explorer), &CreateExplorerObject, &zelUnk::Destroy,
                                   &BaseMonster::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};

const MemberList Explorer::s_members = {EXPLORER_MEMBERS, sizeof(EXPLORER_MEMBERS) / sizeof(EXPLORER_MEMBERS[0]),
                                        "Explorer", &BaseMonster::s_members};

BaseEntity* Explorer::Create()
{
    MemoryTagScope tag("AI/Entities");
    // With nothrow a failed allocation gives null instead of an exception, so the caller has to
    // expect null.
    return new (std::nothrow) Explorer;
}

Explorer::Explorer()
{
    SetClassDesc(&s_classDesc);
    // The same -1 is written when the attack stop command arrives, so a new monster starts with no
    // blow under way.
    m_hitTracker.startTime = -1.0f;
    m_hitTracker.hitCount = 0;
    m_hitTracker.previousCount = 0;
    // Two opposite corners of a box centred on the origin, 0.2 by 0.2 by 0.6 in size.
    m_hitTracker.box[0] = Vec3(-0.1f, -0.1f, -0.3f);
    m_hitTracker.box[1] = Vec3(0.1f, 0.1f, 0.3f);
}

Explorer::~Explorer()
{
    m_hitTracker.hitCount = 0;
    m_hitTracker.previousCount = 0;
}

const MemberList* Explorer::GetMembers() const
{
    return &s_members;
}

void Explorer::Spawn(const ScriptDict& def)
{
    BaseMonster::Spawn(def);
    float damage = 1.0f;
    def.GetFloat("damage", damage);
    // A NaN or infinite damage from the definition is replaced by 1, so it can't spread into
    // health values.
    m_damage = std::isfinite(damage) ? damage : 1.0f;
    // Without a model the index stays -1, and AttackHits then does nothing.
    m_hittingBone = GetModelData() ? FindBone("Rfing31") : -1;
}

void Explorer::HandleSequenceEvent(const FrameCommand& event, const char* text)
{
    BaseMonster::HandleSequenceEvent(event, text);
    if (event.type == EXPLORER_CMD_ATTACK_START)
        m_hitTracker.Init();
    else if (event.type == EXPLORER_CMD_ATTACK_STOP)
        m_hitTracker.startTime = -1.0f;
}

void Explorer::OnNewEnemy(BaseEntity*)
{
    // Both flags describe the route to the former enemy. A leftover AIF_ROUTE_FAILED would keep
    // WantsToApproach false for the new one, and a leftover AIF_GOAL_REACHED could make
    // StateApproaching forget it at once.
    ClearAIFlags(AIF_GOAL_REACHED | AIF_ROUTE_FAILED);
}

bool Explorer::IsHurt() const
{
    // The comparison is strict: with a maximum of 100, health 50 is not yet hurt and 49 is.
    return m_health < 0.5f * m_maxHealth;
}

void Explorer::Think()
{
    BaseMonster::Think();
    // The base Think may have ended with the monster dead or removed, and then nothing below may
    // run.
    if (HasFlags(ENTITY_REMOVED) || IsDead())
        return;
    UpdateTimers(EntityContainer::s_frameTime);
    if (!HasAIFlags(AIF_LIGHT_THINK) && IsHurt())
        CallForHelp();
    UpdateFlash();
}

void Explorer::UpdateTimers(float dt)
{
    // A timer stops at zero or just below it: 0.01 less a frame of 0.03 leaves -0.02, which later
    // frames don't touch.
    for (float* timer : {&m_flashTimer, &m_fleeTimer, &m_attackTimer, &m_approachTimer})
        if (*timer > 0.0f)
            *timer -= dt;
}

void Explorer::UpdateFlash()
{
    if (!WantsFlash())
        return;
    MonsterFlashPlayer(this);
    // The interval restarts whatever MonsterFlashPlayer returned, so a try while the player looks
    // away also uses it up.
    m_flashTimer = EXPLORER_FLASH_INTERVAL;
}

void Explorer::CallForHelp()
{
    BaseEntity* enemy = HasEnemy() ? GetEnemy() : nullptr;
    AIManager* manager = AIManager::Get();
    if (!enemy || !manager)
        return;
    BaseMonster* found[EXPLORER_HELP_MAX];
    const u32 n = manager->GetMonstersInRadius(EXPLORER_HELP_RADIUS, GetPosition(), found, EXPLORER_HELP_MAX);
    // Setting ai_monsterThink to 0 ends the loop before anyone is alerted.
    for (u32 i = 0; i < n && ai_monsterThink.GetInt() != 0; ++i) {
        BaseMonster* m = found[i];
        if (m == this || !IsFriendOf(this, m) || m->IsDead() || m->HasAIFlags(AIF_INACTIVE))
            continue;
        // Friends get the enemy as a candidate at the position this monster last knew, not as
        // their enemy outright.
        m->m_candidates.Add(m_enemyLastKnownPos, enemy);
    }
}

bool Explorer::WantsFlash()
{
    BaseEntity* enemy = HasEnemy() ? GetEnemy() : nullptr;
    return enemy && enemy == BaseCharacter::GetCurrentPlayer() && IsHurt() && HasAIFlags(AIF_ENEMY_IN_FRONT) &&
           m_distToEnemy2d < 5.0f && m_flashTimer <= 0.0f;
}

bool Explorer::WantsToAttack()
{
    // The negated comparisons also refuse when the timer or the distance is NaN.
    if (!(m_attackTimer < 0.0f) || !HasAIFlags(AIF_ENEMY_IN_FRONT) || !HasEnemy() || !(m_distToEnemy2d < m_distToAttack))
        return false;
    // Hurt and free to run, it would rather flee than strike.
    return !(IsHurt() && m_fleeTimer <= 0.0f);
}

bool Explorer::WantsToApproach()
{
    if (m_approachTimer > 0.0f)
        return false;
    // StateApproaching repeats this test on each call, so getting hurt, a failed route, or having
    // the enemy in front and within reach ends the approach too.
    return HasEnemy() && (m_distToEnemy2d > m_distToAttack || !HasAIFlags(AIF_ENEMY_IN_FRONT)) &&
           !HasAIFlags(AIF_ROUTE_FAILED) && !IsHurt();
}

bool Explorer::WantsToFlee()
{
    // m_fleeTimer is above zero for a while after StateFlee found no way out, which keeps a
    // cornered monster from trying again at once.
    return HasEnemy() && IsHurt() && HasAIFlags(AIF_ENEMY_IN_FLEE_RANGE) && m_fleeTimer <= 0.0f;
}

void Explorer::AttackHits()
{
    // A frame of zero length must not deal damage, and without the hand bone there is no place to
    // strike from.
    if (m_hittingBone < 0 || EntityContainer::s_frameTime == 0.0f)
        return;
    StrikeNewMeleeHits(m_hitTracker, this, GetBoneMatrix(m_hittingBone), m_damage, DMG_GENERIC);
}

// --- states ---

i32 Explorer::StateCombat(StateRecord*)
{
    // The order sets the priority: flight before a blow, a blow before an approach.
    if (WantsToFlee())
        return GoToState("Flee");
    if (WantsToAttack())
        return GoToState("Attack");
    if (WantsToApproach())
        return GoToState("Approaching");
    // Nothing applies, so any old movement is cancelled and the monster idles; the tests run again
    // on the next call.
    ExplorerStopNav(m_nav);
    KeepAggressiveIdle();
    return EXPLORER_WAIT;
}

i32 Explorer::StateFlee(StateRecord* s)
{
    if (!WantsToFlee())
        return GoToState("Combat");
    switch (s->stage) {
    case 0:
        // Set in stage 0 alone, so all the routes planned during one flight share these five
        // seconds.
        m_stateTimer = 5.0f;
        return ExplorerStage(1);
    case 1: {
        if (HasAIFlags(AIF_LIGHT_THINK))
            return EXPLORER_WAIT;
        // Points from the enemy's last known place to the monster: at x = 4 with the enemy at x =
        // 1 it is +3, so the route leads further away.
        const Vec3 d = GetPosition() - m_enemyLastKnownPos;
        if (m_nav.RouteAway(m_distToFlee, Vec3::NormalizedXZ(d.x, d.z)))
            return ExplorerStage(2);
        // No route away was found. For five seconds WantsToFlee is false and WantsToAttack no
        // longer refuses because of the wound, so the monster can fight back.
        m_fleeTimer = 5.0f;
        return GoToState("Combat");
    }
    case 2:
        if (!(m_stateTimer > 0.0f))
            return GoToState("Combat");
        if (!HasAIFlags(AIF_GOAL_REACHED | AIF_ROUTE_FAILED))
            return EXPLORER_WAIT;
        // The leg of the route is over, reached or failed: stop, turn to the enemy and plan the
        // next leg in stage 1 while time remains.
        ExplorerStopNav(m_nav);
        m_nav.AddFaceEntity(GetEnemy(), 1.0f, 1.0f);
        return ExplorerStage(1);
    default:
        return GoToState("Combat");
    }
}

i32 Explorer::StateApproaching(StateRecord* s)
{
    if (!WantsToApproach()) {
        // Half a second must pass before the next approach, which damps switching between the two
        // states.
        m_approachTimer = 0.5f;
        ExplorerStopNav(m_nav);
        return GoToState("Combat");
    }
    switch (s->stage) {
    case 0: {
        NavGoal g;
        g.kind = NAV_GOAL_ENEMY;
        m_nav.SetGoal(g, 0);
        return ExplorerStage(1);
    }
    case 1:
        if (HasAIFlags(AIF_GOAL_REACHED) && !HasAIFlags(AIF_ENEMY_NOTICED)) {
            // Arrived where the enemy was and it is not there: forget it for now.
            m_candidates.MarkStale(m_enemy);
            SetEnemy(nullptr);
            m_approachTimer = 0.5f;
            ExplorerStopNav(m_nav);
            return GoToState("Combat");
        }
        return EXPLORER_WAIT;
    default:
        return GoToState("Combat");
    }
}

i32 Explorer::StateAttack(StateRecord* s)
{
    switch (s->stage) {
    case 0:
        ExplorerStopNav(m_nav);
        SetActivity(EXPLORER_STAND_ATTACK, false, true);
        return ExplorerStage(1);
    case 1:
        // Hits are tested on each call until the last frame of the blow, or until no activity is
        // left.
        if (m_currentActivity != ANIM_ACTIVITY_NONE && !m_lastFrame) {
            AttackHits();
            return EXPLORER_WAIT;
        }
        // The pause between blows counts from the end of the blow, not from its start.
        m_attackTimer = EXPLORER_ATTACK_INTERVAL;
        return GoToState("Combat");
    default:
        return GoToState("Combat");
    }
}

} // namespace zel::ai
