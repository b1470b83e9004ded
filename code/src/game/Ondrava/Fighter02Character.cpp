// Fighter02Character: the claw blows, the breakables it smashes, the damage it takes and
// the blinding special attack.
#include "game/Ondrava/Fighter02Character.h"

#include <cmath>
#include <new>

#include "game/Ondrava/Explorer.h"
#include "game/entities/DebugPrimitives.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/GameClasses.h"
#include "game/entities/GameMaterial.h"
#include "game/entities/Members.h"
#include "kernel/CVar.h"
#include "kernel/Memory.h"
#include "kernel/Random.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsShared.h"

namespace zel::ai {

// Runs a monster that fights with two claws, smashes breakables in its way and can blind the
// player. Frame commands in the attack animation step m_attackPhase, and ClawHits, called from
// StateAttack while the blow plays, uses that phase to pick the claw that can strike. Touching a
// breakable on the move enters StateDestroy, which borrows StateAttack for the blow. UpdateTimers
// measures how long the monster has been running and how long ago it last blinded;
// TrySpecialAction reads both to start StateSpecAttack, whose animation triggers the flash by a
// frame command.
CVar cl_debugFighterMelee("cl_debugFighterMelee", CVAR_INT, "0", CVAR_NOSAVE);

namespace {

constexpr i32 FIGHTER_WAIT = STATE_RESULT_WAIT;
constexpr i32 FIGHTER_WALK = 9;
constexpr i32 FIGHTER_RUN = 10;
constexpr i32 FIGHTER_SPEC_ATTACK = 16;
constexpr i32 FIGHTER_STAND_ATTACK = 20;
constexpr i32 FIGHTER_RUN_JUMP = 56;
constexpr i32 FIGHTER_CMD_ATTACK2 = 8;
constexpr i32 FIGHTER_CMD_ATTACK_START = 23;
constexpr i32 FIGHTER_CMD_ATTACK_STOP = 24;
constexpr float FIGHTER_CLAW_RADIUS = 0.3f;
constexpr u32 FIGHTER_CLAW_GROUPS = 0x40001;

// StateDestroy relies on this encoding: a result of STATE_RESULT_CONTINUE or more means that the
// blow has a further stage to run.
constexpr i32 FighterStage(i32 n)
{
    return STATE_RESULT_CONTINUE + n;
}

zelUnk* CreateFighterObject()
{
    return Fighter02Character::Create();
}

float FighterDefFloat(const ScriptDict& def, const char* key, float fallback)
{
    float v = fallback;
    def.GetFloat(key, v);
    // A NaN or infinite number in the definition counts as missing and gives the fallback.
    return std::isfinite(v) ? v : fallback;
}

BaseEntity* FighterEntityOf(sdk::Actor* actor)
{
    auto* wrapper = actor ? static_cast<PhysicsActor*>(actor->userData) : nullptr;
    // Null comes back for an actor without a wrapper and for an owner that is not an entity, so
    // callers need just one test.
    return wrapper ? dynamic_cast<BaseEntity*>(wrapper->owner) : nullptr;
}

const MemberInfo FIGHTER_MEMBERS[] = {
    ZEL_MEMBER_STATE(Fighter02Character, Attack, 1100),
    ZEL_MEMBER_STATE(Fighter02Character, Destroy, 1101),
    ZEL_MEMBER_STATE(Fighter02Character, SpecAttack, 1102),
};

} // namespace

ClassDesc Fighter02Character::s_classDesc = {"Fighter02Character", sizeof(Fighter02Character), &CreateFighterObject,
                                             &zelUnk::Destroy, &BaseMonster::s_classDesc, -1, -1, 0xFFFFFFFFu,
                                             nullptr};

const MemberList Fighter02Character::s_members = {FIGHTER_MEMBERS, sizeof(FIGHTER_MEMBERS) / sizeof(FIGHTER_MEMBERS[0]),
                                                  "Fighter02Character", &BaseMonster::s_members};

BaseEntity* Fighter02Character::Create()
{
    MemoryTagScope tag("AI/Entities");
    // Gives null, not an exception, when memory runs out.
    return new (std::nothrow) Fighter02Character;
}

Fighter02Character::Fighter02Character()
{
    SetClassDesc(&s_classDesc);
    // Index 0 is HUMAN_HULL in the hull table.
    m_hullType = 0;
}

const MemberList* Fighter02Character::GetMembers() const
{
    return &s_members;
}

void Fighter02Character::Spawn(const ScriptDict& def)
{
    BaseMonster::Spawn(def);
    const char* name = nullptr;
    // The bone is looked up only when the definition names it and a model is present; otherwise
    // the index keeps the value it had.
    if (def.GetString("left_claw", name) && name && GetModelData())
        m_leftClawBone = FindBone(name);
    name = nullptr;
    if (def.GetString("right_claw", name) && name && GetModelData())
        m_rightClawBone = FindBone(name);
    bool blind = false;
    def.GetBool("can_blind", blind);
    m_blindEnabled = blind;
    m_specAttackDist = FighterDefFloat(def, "dist_for_spec_attack", 8.0f);
    m_timeBetweenBlinds = FighterDefFloat(def, "time_between_blinds", 45.0f);
    m_chaseTime = FighterDefFloat(def, "time_for_spec_attack", 2.0f);
    // Starts full, or the first chase would count as finished at once.
    m_chaseTimer = m_chaseTime;
    // Fixed here after the base Spawn, so it overrides any damage set there.
    m_damage = 10.0f;
}

void Fighter02Character::TakeDamage(const DamageInfo& info)
{
    // The caller's data is const, so the scaling is done on a copy. A hit of 10 becomes 20 from a
    // sword and 5 from a bullet; with both bits set it stays 10.
    DamageInfo scaled = info;
    if (scaled.type & DMG_SWORD)
        scaled.value *= 2.0f;
    if (scaled.type & DMG_BULLET)
        scaled.value *= 0.5f;
    BaseMonster::TakeDamage(scaled);
}

bool Fighter02Character::ShouldGib(const DamageInfo& damage)
{
    // DMG_NEVERGIB is tested first and so wins over DMG_ALWAYSGIB and over very low health.
    if (damage.type & DMG_NEVERGIB)
        return false;
    if ((damage.type & DMG_ALWAYSGIB) || m_health < -80.0f)
        return true;
    // The remainders 0 to 4 out of 100 pass, a chance of about five percent.
    return Rand() % 100 < 5;
}

void Fighter02Character::HandleSequenceEvent(const FrameCommand& event, const char* text)
{
    BaseMonster::HandleSequenceEvent(event, text);
    switch (event.type) {
    case FIGHTER_CMD_ATTACK2:
        MonsterFlashPlayer(this);
        break;
    case FIGHTER_CMD_ATTACK_START:
        // With the phase reset to 0 by StateAttack, start, stop, start, stop gives 1, 2, 3, 4: the
        // left claw strikes in phase 1 and the right one in phase 3.
        m_attackPhase = m_attackPhase != 0 ? 3 : 1;
        break;
    case FIGHTER_CMD_ATTACK_STOP:
        m_attackPhase = m_attackPhase == 1 ? 2 : 4;
        break;
    default:
        break;
    }
}

void Fighter02Character::OnTouch(BaseEntity* other)
{
    // Contact matters only while walking or running, so a blow already playing is not cut off by
    // another touch.
    if (m_currentActivity != FIGHTER_WALK && m_currentActivity != FIGHTER_RUN)
        return;
    if (!other || !IsGameClass(other, GameClass::BreakableEntity) || !other->HasFlags(ENTITY_DAMAGEABLE) || IsDead())
        return;
    // StateDestroy begins with StateAttack, which would refuse the blow while the time of the next
    // attack still lies ahead.
    m_nextMeleeAttackTime = 0.0f;
    m_thread.ChangeState("Destroy", 0.0f, 0.0f);
}

void Fighter02Character::Think()
{
    BaseMonster::Think();
    UpdateTimers(EntityContainer::s_frameTime);
}

void Fighter02Character::UpdateTimers(float dt)
{
    // Counts running time. A running jump holds the timer and any other activity refills it: with
    // 2 seconds, a run of 1.5, a jump and a run of 0.5 use it up, but a walk in between starts it
    // over.
    if (m_currentActivity == FIGHTER_RUN) {
        if (m_chaseTimer > 0.0f)
            m_chaseTimer -= dt;
    } else if (m_currentActivity != FIGHTER_RUN_JUMP) {
        m_chaseTimer = m_chaseTime;
    }
    if (m_blindTimer > 0.0f)
        m_blindTimer -= dt;
}

bool Fighter02Character::TrySpecialAction()
{
    BaseEntity* enemy = HasEnemy() ? GetEnemy() : nullptr;
    // The blinding works on the player alone, so any other enemy ends the test here.
    if (!enemy || !m_blindEnabled || enemy != BaseCharacter::GetCurrentPlayer() || !(m_blindTimer < 1e-6f))
        return false;
    // Either reason is enough: the run has lasted the full chase time, or the monster is below
    // half health and farther off than m_specAttackDist.
    const bool chased = m_chaseTimer < 1e-6f;
    const bool hurtAndFar = m_health < 0.5f * m_maxHealth && m_distToEnemy2d > m_specAttackDist;
    if (!chased && !hurtAndFar)
        return false;
    m_thread.ChangeState("SpecAttack", 0.0f, 0.0f);
    return true;
}

void Fighter02Character::ClawHits()
{
    // Phases 0, 2 and 4 lie outside the blows and give -1, as does a claw without a bone.
    const i32 bone = m_attackPhase == 1 ? m_leftClawBone : (m_attackPhase == 3 ? m_rightClawBone : -1);
    if (bone < 0)
        return;
    const Vec3 p = GetBoneMatrix(bone).GetTranslation();
    if (cl_debugFighterMelee.GetInt() != 0) {
        const Vec3 r(FIGHTER_CLAW_RADIUS, FIGHTER_CLAW_RADIUS, FIGHTER_CLAW_RADIUS);
        DebugPrimitives::AddBox(DebugPrimitives::BoxFromAabb(p - r, p + r, Matrix4()), 0.1f, 0xFF00FF00u);
    }
    OverlapResult found;
    PhysicsShared::OverlapSphere(p, FIGHTER_CLAW_RADIUS, 2, FIGHTER_CLAW_GROUPS, true, found);
    BaseEntity* enemy = GetEnemy();
    BaseEntity* victim = nullptr;
    sdk::Actor* struck = nullptr;
    // The search ends at the first match, so one call strikes one victim at most; actors that are
    // neither the enemy nor a breakable are passed over.
    for (i32 i = 0; i < found.count && !victim; ++i) {
        BaseEntity* e = FighterEntityOf(found.actors[i]);
        if (!e || e == this || e->HasFlags(ENTITY_REMOVED))
            continue;
        if (e == enemy || IsGameClass(e, GameClass::BreakableEntity)) {
            victim = e;
            struck = found.actors[i];
        }
    }
    if (!victim)
        return;
    const i64 frame = i64(EntityContainer::s_updateStamp);
    // Unbroken contact hurts once. With contact at stamps 100, 101 and 102 the damage falls at
    // 100; if 103 misses, contact at 104 is a new hit because 104 is not 102 + 1.
    if (frame != m_lastHitFrame + 1) {
        const Vec3 to = victim->GetPosition() - GetPosition();
        const Vec3 dir = Vec3::NormalizedXZ(to.x, to.z);
        GameMaterialManager* materials = GameMaterialManager::Get();
        GameMaterial* gm = struck && struck->GetShapeCount() > 0
                               ? PhysicsShared::GetShapeGameMaterial(*struck->GetShapes()[0])
                               : nullptr;
        DamageInfo info;
        info.InitWithDirection(this, this, p, dir, m_damage, DMG_SWORD);
        victim->TakeDamage(info);
        // A shape without a material of its own gets the default one, so the blow still has an
        // effect.
        if (materials && !gm)
            gm = materials->GetDefault();
        if (materials && gm)
            materials->PlayEffect(gm, p, -dir, "sword", victim, 0, 7u);
    }
    // Stored even when no damage was dealt, since that is what keeps a long contact counted as one
    // hit.
    m_lastHitFrame = frame;
}

// --- states ---

i32 Fighter02Character::StateAttack(StateRecord* s)
{
    const float now = EntityContainer::s_time;
    switch (s->stage) {
    case 0:
        // The pause since the last blow isn't over, so the monster sidesteps instead of striking.
        if (m_nextMeleeAttackTime > now)
            return GoToState("Sideways");
        m_attackPhase = 0;
        SetActivity(FIGHTER_STAND_ATTACK, false, true);
        return FighterStage(1);
    case 1:
        if (!IsActivityFinished()) {
            ClawHits();
            // Moved forward on each call during the blow, so the pause counts from the last of
            // them.
            m_nextMeleeAttackTime = now + m_timeBetweenAttacks;
            return FIGHTER_WAIT;
        }
        return GoToState("Sideways");
    default:
        return GoToState("Combat");
    }
}

i32 Fighter02Character::StateDestroy(StateRecord* s)
{
    // Works on the same record, so StateAttack's stages serve as this state's stages. Waiting and
    // stage results are passed on; any other result means the blow ended or was refused, and is
    // replaced below.
    const i32 r = StateAttack(s);
    if (r == FIGHTER_WAIT || r >= STATE_RESULT_CONTINUE)
        return r;
    // The blow at the breakable is over: back to what the monster was doing.
    m_nextMeleeAttackTime = 0.0f;
    // A scripted run broken off by the breakable is taken up again.
    return GoToState(HasAIFlags(AIF_SCRIPT_MOVE) ? "ScriptRunTo" : "Idle");
}

i32 Fighter02Character::StateSpecAttack(StateRecord* s)
{
    switch (s->stage) {
    case 0:
        // The wait for the next blinding begins with the animation, not with the flash inside it.
        m_blindTimer = m_timeBetweenBlinds;
        SetActivity(FIGHTER_SPEC_ATTACK, false, true);
        return FighterStage(1);
    case 1:
        return IsActivityFinished() ? GoToState("Combat") : FIGHTER_WAIT;
    default:
        return GoToState("Combat");
    }
}

} // namespace zel::ai
