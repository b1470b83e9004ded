// Soldier: spawn, weapon, voice, aiming, the fire cycle, damage and death, actions and
// the soldier's states.
#include "game/Ondrava/Soldier.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "engine/RenderModel.h"
#include "game/Ondrava/Hull.h"
#include "game/Ondrava/Weapons/WeaponBase.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/Members.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/Random.h"
#include "physics/TraceHelpers.h"
#include "sound/SoundSystem.h"

namespace zel::ai {

namespace {

constexpr float SOLDIER_PI = 3.14159265f;
constexpr float SOLDIER_DEG = SOLDIER_PI / 180.0f;
// Added under the square root so that a zero vector normalizes to zero instead of dividing by
// zero.
constexpr float SOLDIER_DIR_EPSILON = 1.1920929e-7f;
constexpr i32 SOLDIER_WAIT = STATE_RESULT_WAIT;
constexpr i32 SOLDIER_DONE = STATE_RESULT_QUEUED;
constexpr i32 SOLDIER_FRAME_AI_ATTACK2 = 8;
constexpr i32 SOLDIER_FRAME_START_RAGDOLL = 19;

// State functions switch on s->stage and return this to name the stage they want to run next.
constexpr i32 SoldierStage(i32 n)
{
    return STATE_RESULT_CONTINUE + n;
}

// The activities the soldier plays, looked up once.
struct SoldierActivities {
    i32 idle, walk, run, rotLeft, rotBackLeft, standAim, standAimFire, runAim, sitAimFire, sitDown, sitIdle, standUp,
        aimRotLeft, aimRotRight, evadeLeft, evadeRight, knockDown;
};

// The table is built on the first call and kept, so the name lookups are not repeated each time a
// state runs.
const SoldierActivities& SoldierActs()
{
    static const SoldierActivities a = {
        i32(activity::FromName("IDLE")),           i32(activity::FromName("WALK")),
        i32(activity::FromName("RUN")),            i32(activity::FromName("ROT_LEFT")),
        i32(activity::FromName("ROT_BACK_LEFT")),  i32(activity::FromName("STAND_AIM_AG")),
        i32(activity::FromName("STAND_AIM_FIRE_AG")), i32(activity::FromName("RUN_AIM_AG")),
        i32(activity::FromName("SIT_AIM_FIRE_AG")), i32(activity::FromName("SIT_DOWN")),
        i32(activity::FromName("SIT_IDLE")),       i32(activity::FromName("STAND_UP")),
        i32(activity::FromName("AIM_ROT_LEFT")),   i32(activity::FromName("AIM_ROT_RIGHT")),
        i32(activity::FromName("EVADE_LEFT")),     i32(activity::FromName("EVADE_RIGHT")),
        i32(activity::FromName("KNOCK_DOWN")),
    };
    return a;
}

// The voice lines by category: the variant ending in 1, then the one ending in 2.
const char* const SOLDIER_VOICES[SOLDIER_VOICE_CATEGORIES][2] = {
    {"rorida_alert_to_combat1", "rorida_alert_to_combat2"},
    {"rorida_combat_alone1", "rorida_combat_alone2"},
    {"rorida_combat_to_alert_alone1", "rorida_combat_to_alert_alone2"},
    {"rorida_pain1", "rorida_pain2"},
};

float SoldierRandom01()
{
    return float(Rand()) / float(RAND_MAXIMUM);
}

// Draws evenly between a and b: a when Rand() gives 0, b when it gives RAND_MAXIMUM.
float SoldierUniform(float a, float b)
{
    return a + float(Rand()) * (b - a) / float(RAND_MAXIMUM);
}

// The result is very slightly shorter than a unit vector, and clearly shorter for tiny input: a
// length of 0.0001 comes out at about 0.28. A zero vector stays zero, which lets IsFacingTarget
// and DropRangedWeapon pass unchecked directions.
Vec3 SoldierNormalize(const Vec3& v)
{
    return v * (1.0f / std::sqrt(v.LengthSquared() + SOLDIER_DIR_EPSILON));
}

// A finite definition number, kept within a sane range; missing or bad leaves out alone.
void SoldierDefFloat(const ScriptDict& def, const char* key, float& out)
{
    float v = 0.0f;
    if (def.GetType(key) == ScriptValueType::Float && def.GetFloat(key, v) && std::isfinite(v))
        out = std::clamp(v, -1e6f, 1e6f);
}

// As with the float reader, a missing key or another type leaves out untouched, so the member's
// earlier value serves as the default.
void SoldierDefBool(const ScriptDict& def, const char* key, bool& out)
{
    if (def.GetType(key) == ScriptValueType::Bool)
        def.GetBool(key, out);
}

// Returns null when there is no call or no parameter, and an empty string when the parameter has
// no text. The actions test for both before they look up an entity.
const char* SoldierParamText(const ActionCall* call)
{
    if (!call || call->params.IsNone())
        return nullptr;
    const char* text = call->params.ToString();
    return text ? text : "";
}

// Starts the activity (looped or not) unless it already plays.
void SoldierPlay(Soldier* s, i32 activity, bool looped)
{
    // Only the activity id is compared, so a one-shot that is still current is not restarted.
    // States that call this on each pass rely on that to let the animation run on.
    if (s->m_currentActivity != activity)
        s->SetActivity(activity, looped, true);
}

// The pose parameter the sway turns, looked up once.
u32 SoldierAimYaw()
{
    // A function-local static puts the lookup off until the first sway rather than running it at
    // program start.
    static const u32 index = pose_parameter::FromName("AimYaw");
    return index;
}

zelUnk* CreateSoldierObject()
{
    return Soldier::Create();
}

// Registers the field under its own C++ name, so renaming a member also changes the name it is
// registered by.
#define ZEL_SOLDIER_SAVED(field, type) ZEL_MEMBER_FIELD(Soldier, field, type, MEMBER_SAVED, #field)

// The state names listed here are the ones the code passes as strings to GoToState, ChangeState
// and RequestState, so a rename must be made in both places. Fields with a map property use a
// separate public name instead of the C++ one.
const MemberInfo SOLDIER_MEMBERS[] = {
    ZEL_SOLDIER_SAVED(m_unfinishedSoldierState, MEMBER_INT),
    ZEL_SOLDIER_SAVED(m_rangedWeapon, MEMBER_ENTITY_HANDLE),
    ZEL_SOLDIER_SAVED(m_patrolOrigin, MEMBER_VECTOR),
    ZEL_SOLDIER_SAVED(m_patrolTarget, MEMBER_VECTOR),
    ZEL_SOLDIER_SAVED(m_isKnockedDown, MEMBER_BOOL),
    ZEL_SOLDIER_SAVED(m_isAiming, MEMBER_BOOL),
    ZEL_SOLDIER_SAVED(m_aimingPos, MEMBER_VECTOR),
    ZEL_SOLDIER_SAVED(m_target, MEMBER_ENTITY_HANDLE),
    ZEL_SOLDIER_SAVED(m_bCanFire, MEMBER_BOOL),
    ZEL_MEMBER_FIELD(Soldier, m_bSitDownOnReload, MEMBER_BOOL, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "sit_on_reload"),
    ZEL_MEMBER_FIELD(Soldier, m_bRunAndFire, MEMBER_BOOL, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "fire_while_run"),
    ZEL_MEMBER_FIELD(Soldier, m_bDoPatrol, MEMBER_BOOL, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "do_patrol"),
    ZEL_MEMBER_FIELD(Soldier, m_bChangeShotSpots, MEMBER_BOOL, MEMBER_SAVED | MEMBER_MAP_PROPERTY,
                     "change_shot_spots"),
    ZEL_SOLDIER_SAVED(m_fireTimer, MEMBER_FLOAT),
    ZEL_SOLDIER_SAVED(m_firePauseTimer, MEMBER_FLOAT),
    ZEL_SOLDIER_SAVED(m_posBeforeEvade, MEMBER_VECTOR),
    ZEL_SOLDIER_SAVED(m_stepsToEvade, MEMBER_INT),
    ZEL_SOLDIER_SAVED(m_lastEvadeSitDown, MEMBER_BOOL),
    ZEL_SOLDIER_SAVED(m_shootSpotType, MEMBER_INT),
    ZEL_SOLDIER_SAVED(m_voicePackIdx, MEMBER_INT),
    ZEL_SOLDIER_SAVED(m_maxExplosionImpulse, MEMBER_FLOAT),
    ZEL_SOLDIER_SAVED(m_maxGenericImpulse, MEMBER_FLOAT),
    ZEL_SOLDIER_SAVED(m_fixedSteamImpulse, MEMBER_FLOAT),
    ZEL_SOLDIER_SAVED(m_minFireTimeout, MEMBER_FLOAT),
    ZEL_SOLDIER_SAVED(m_maxFireTimeout, MEMBER_FLOAT),
    ZEL_SOLDIER_SAVED(m_minNoFireTimeout, MEMBER_FLOAT),
    ZEL_SOLDIER_SAVED(m_maxNoFireTimeout, MEMBER_FLOAT),
    ZEL_SOLDIER_SAVED(m_lastYawUpdateTime, MEMBER_FLOAT),
    ZEL_SOLDIER_SAVED(m_yawUpdateTimer, MEMBER_FLOAT),
    ZEL_SOLDIER_SAVED(m_seekingAimYaw, MEMBER_FLOAT),
    ZEL_SOLDIER_SAVED(m_yawUpdateVelocity, MEMBER_FLOAT),
    ZEL_SOLDIER_SAVED(m_minDotProductToAim, MEMBER_FLOAT),
    ZEL_MEMBER_STATE(Soldier, Combat, 0),
    ZEL_MEMBER_STATE(Soldier, Patrol, 1),
    ZEL_MEMBER_STATE(Soldier, MoveToShootSpot, 2),
    ZEL_MEMBER_STATE(Soldier, Evade, 3),
    ZEL_MEMBER_STATE(Soldier, StandAimFire, 5),
    ZEL_MEMBER_STATE(Soldier, SitAimFire, 6),
    ZEL_MEMBER_STATE(Soldier, MoveAimFire, 7),
    ZEL_MEMBER_STATE(Soldier, KnockedDown, 8),
    ZEL_MEMBER_ACTION(Soldier, AttackEntity),
    ZEL_MEMBER_ACTION(Soldier, KnockDown),
    ZEL_MEMBER_ACTION(Soldier, MoveWhileAttack),
    ZEL_MEMBER_ACTION(Soldier, SitWhileAttack),
};

#undef ZEL_SOLDIER_SAVED

} // namespace

// For each voice category, the game time up to which it stays silent. The array is static, so the
// soldiers share it and one soldier's line holds back the same category for the others.
float Soldier::s_voiceTimes[SOLDIER_VOICE_CATEGORIES] = {};

ClassDesc Soldier::s_classDesc = {"Soldier", sizeof(Soldier), &CreateSoldierObject, &zelUnk::Destroy,
                                  &BaseMonster::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};

const MemberList Soldier::s_members = {SOLDIER_MEMBERS, sizeof(SOLDIER_MEMBERS) / sizeof(SOLDIER_MEMBERS[0]),
                                       "Soldier", &BaseMonster::s_members};

// Returns null when the allocation fails, because of std::nothrow. The tag scope is opened first
// so that it covers the allocation.
BaseEntity* Soldier::Create()
{
    MemoryTagScope tag("AI/Entities");
    return new (std::nothrow) Soldier;
}

Soldier::Soldier()
{
    SetClassDesc(&s_classDesc);
    m_hullType = HUMAN_HULL;
    // Since these times are shared, building a soldier reopens every voice category for the whole
    // group.
    for (float& t : s_voiceTimes)
        t = 0.0f;
}

const MemberList* Soldier::GetMembers() const
{
    return &s_members;
}

// The base class reads its part first. Each key here then replaces a member's default only if the
// definition holds a value of the right type.
void Soldier::Spawn(const ScriptDict& def)
{
    BaseMonster::Spawn(def);
    SoldierDefBool(def, "sit_on_reload", m_bSitDownOnReload);
    SoldierDefBool(def, "run_and_fire", m_bRunAndFire);
    // The definition's patrol; a level's "do_patrol" property, read after, overrides it.
    SoldierDefBool(def, "do_patrol", m_bDoPatrol);
    SoldierDefFloat(def, "max_explosion_impulse", m_maxExplosionImpulse);
    SoldierDefFloat(def, "max_generic_impulse", m_maxGenericImpulse);
    SoldierDefFloat(def, "fixed_steam_impulse", m_fixedSteamImpulse);
    SoldierDefFloat(def, "time_to_fire_min", m_minFireTimeout);
    SoldierDefFloat(def, "time_to_fire_max", m_maxFireTimeout);
    SoldierDefFloat(def, "time_to_pause_fire_min", m_minNoFireTimeout);
    SoldierDefFloat(def, "time_to_pause_fire_max", m_maxNoFireTimeout);
    float face = 45.0f;
    SoldierDefFloat(def, "sector_to_face", face);
    // The sector is the full width of the cone, so half of it is the largest angle off the forward
    // axis. The default of 45 degrees gives cos(22.5), about 0.924.
    m_minDotProductToFace = std::cos(face * SOLDIER_DEG * 0.5f);
    float aim = 90.0f;
    SoldierDefFloat(def, "sector_to_aim", aim);
    // Same conversion for the wider aiming cone: 90 degrees gives cos(45), about 0.707. A larger
    // sector means a smaller threshold.
    m_minDotProductToAim = std::cos(aim * SOLDIER_DEG * 0.5f);
    // The low bit picks one of two voices for this soldier. PlayVoice uses it for every category,
    // so a soldier keeps the same voice throughout.
    m_voicePackIdx = Rand() & 1;
}

void Soldier::Precache()
{
    BaseMonster::Precache();
    SoundSystem* sound = SoundSystem::Get();
    if (!sound)
        return;
    // Both variants are loaded because the choice between them is random for each soldier.
    for (u32 variant = 0; variant < 2; ++variant)
        for (u32 c = 0; c < SOLDIER_VOICE_CATEGORIES; ++c)
            sound->PrecacheScript(SOLDIER_VOICES[c][variant]);
}

void Soldier::DebugDraw()
{
    BaseMonster::DebugDraw();
}

WeaponBase* Soldier::GetWeapon() const
{
    return ResolveWeapon(m_rangedWeapon);
}

BaseEntity* Soldier::GetTarget() const
{
    EntityContainer* c = EntityContainer::Get();
    return c ? c->GetEntity(m_target) : nullptr;
}

// Plays a line of the category and returns true, or returns false for a bad index or while the
// category is still silent. Callers pass 0 for a new enemy, 1 for firing, 2 for an enemy out of
// sight and 3 for pain, and may call on each frame.
bool Soldier::PlayVoice(u32 category)
{
    if (category >= SOLDIER_VOICE_CATEGORIES)
        return false;
    const float now = EntityContainer::s_time;
    // The time must be strictly later, so with freshly cleared times nothing is spoken at game
    // time 0.
    if (!(now > s_voiceTimes[category]))
        return false;
    float gap = 0.0f;
    switch (category) {
    case 0: gap = 2.0f; break;
    case 1: gap = 5.0f + SoldierUniform(0.0f, 1.5f); break;
    // A line spoken at time 100 keeps this category quiet until some moment between 110 and 115.
    // The random part keeps the repeats from sounding regular.
    case 2: gap = 10.0f + SoldierUniform(0.0f, 5.0f); break;
    default: gap = 0.5f; break;
    }
    s_voiceTimes[category] = now + gap;
    // Pack 1 selects the first column, the lines ending in 1, and pack 0 selects the second.
    PlaySoundScript(SOLDIER_VOICES[category][m_voicePackIdx == 1 ? 0 : 1], GetPosition(), false, 1.0f, 1.0f, Vec3());
    return true;
}

void Soldier::HandleSequenceEvent(const FrameCommand& event, const char* text)
{
    BaseMonster::HandleSequenceEvent(event, text);
    if (event.type == SOLDIER_FRAME_AI_ATTACK2) {
        // The animation itself presses the trigger here, so the first shot of a burst can line up
        // with the firing pose that the states have started.
        StartFiring();
    } else if (event.type == SOLDIER_FRAME_START_RAGDOLL) {
        // The animation event carries no damage record, so a generic one with zero damage that
        // names the soldier itself is passed to OnDeath.
        MarkDead();
        DamageInfo d;
        d.Init(this, this, 0.0f, DMG_GENERIC);
        OnDeath(d);
    }
}

void Soldier::ApplyHitBoxScale(DamageInfo& damage)
{
    BaseMonster::ApplyHitBoxScale(damage);
    const Vec3 forward = -GetWorldMatrix().GetRow(2);
    // Quadruples melee damage struck from behind. For a unit direction, a dot product above 0.7
    // means the blow travels within about 45 degrees of where the soldier faces. After the base
    // scaling, 25 becomes 100.
    if (HasAIFlags(AIF_HIT_BY_MELEE) && damage.direction.Dot(forward) > 0.7f)
        damage.value *= 4.0f;
}

void Soldier::Think()
{
    BaseMonster::Think();
    // The base Think can end with the soldier dead or removed, so the check comes after it and the
    // weapon, timers and voice are left alone.
    if (IsDead() || HasFlags(ENTITY_REMOVED))
        return;
    if (WeaponBase* w = GetWeapon())
        w->Update();
    if (BaseEntity* t = GetTarget(); t && t->HasFlags(ENTITY_DEAD))
        m_target = EntityId();
    const float dt = EntityContainer::s_frameTime;
    // Each timer stops once it is below zero, which is the value UpdateFireCycle waits for. With
    // 0.02 left and a frame of 0.03 it ends at -0.01 and stays there.
    if (m_fireTimer >= 0.0f)
        m_fireTimer -= dt;
    if (m_firePauseTimer >= 0.0f)
        m_firePauseTimer -= dt;
    if (HasEnemy() && !HasAIFlags(AIF_ENEMY_VISIBLE))
        PlayVoice(2);
}

// The never flag wins over the always flag. With neither, health must be below -80, so exactly -80
// still leaves a body.
bool Soldier::ShouldGib(const DamageInfo& damage)
{
    if (damage.type & DMG_NEVERGIB)
        return false;
    if (damage.type & DMG_ALWAYSGIB)
        return true;
    return m_health < -80.0f;
}

void Soldier::Gib(const DamageInfo& damage)
{
    // The weapon is detached before the base class gibs the body. This also clears the handle, so
    // a later drop finds nothing to do.
    DropRangedWeapon(damage);
    BaseMonster::Gib(damage);
}

bool Soldier::BecomeCorpse(const DamageInfo& damage)
{
    const bool corpse = BaseMonster::BecomeCorpse(damage);
    if (GetWeapon())
        DropRangedWeapon(damage);
    return corpse;
}

void Soldier::Die(const DamageInfo& damage)
{
    BaseMonster::Die(damage);
    // Set after the base death handling. ActionKnockDown ends here too, since it goes through Die.
    m_isKnockedDown = true;
}

void Soldier::OnNewEnemy(BaseEntity*)
{
    PlayVoice(0);
}

void Soldier::OnScriptCommand()
{
    // A new script command must not leave the weapon firing from whatever the soldier was doing
    // before.
    ReleaseTrigger();
}

// Going inactive releases the trigger before the weapon is hidden. Becoming active only shows it
// again; firing resumes at the next StartFiring.
void Soldier::OnActiveChanged(bool inactive)
{
    WeaponBase* w = GetWeapon();
    if (!w)
        return;
    if (inactive)
        w->SetTrigger(false);
    w->SetHidden(inactive);
}

void Soldier::SpawnWeapons()
{
    if (WeaponBase* w = SpawnHeldRangedWeapon(this))
        m_rangedWeapon = w->GetId();
}

// --- firing and aiming ---

void Soldier::ReleaseTrigger()
{
    if (WeaponBase* w = GetWeapon())
        w->SetTrigger(false);
}

void Soldier::StartFiring()
{
    m_isAiming = true;
    if (WeaponBase* w = GetWeapon())
        w->SetTrigger(true);
    // Speaks only above a fifth of full health: 21 of 100 talks, 15 of 100 stays quiet. The first
    // test also avoids a division by zero.
    if (m_maxHealth > 0.0f && m_health / m_maxHealth > 0.2f)
        PlayVoice(1);
}

void Soldier::StopFiring()
{
    ReleaseTrigger();
}

// Flips between a firing phase and a pause when the current phase's timer has gone below zero, and
// draws a random length for the next one. It changes only m_bCanFire and the timers. Callers
// compare the flag before and after, or read it, to work the trigger and animation.
void Soldier::UpdateFireCycle()
{
    if (m_bCanFire && m_fireTimer < 0.0f) {
        m_firePauseTimer = SoldierUniform(m_minNoFireTimeout, m_maxNoFireTimeout);
        m_bCanFire = false;
    } else if (!m_bCanFire && m_firePauseTimer < 0.0f) {
        m_fireTimer = SoldierUniform(m_minFireTimeout, m_maxFireTimeout);
        m_bCanFire = true;
    }
}

// Moves the trigger only on the pass where the phase flips, and returns true on that pass alone.
bool Soldier::UpdateBurst()
{
    const bool before = m_bCanFire;
    UpdateFireCycle();
    if (m_bCanFire == before)
        return false;
    if (m_bCanFire)
        StartFiring();
    else
        ReleaseTrigger();
    return true;
}

// Compares the horizontal direction to the target with the soldier's forward axis. With the
// default sectors, a target 30 degrees off gives about 0.866, which passes the aiming limit of
// 0.707 but fails the facing limit of 0.924.
bool Soldier::IsFacingTarget(float minDot)
{
    BaseEntity* t = GetTarget();
    if (!t)
        return false;
    // No cosine exceeds 1, so callers pass 2.0 to ask for the aiming sector.
    if (minDot > 1.0f)
        minDot = m_minDotProductToAim;
    const Vec3 d = t->GetPosition() - GetPosition();
    // Height is dropped so that a target above or below can still be faced. A target exactly
    // overhead gives a zero vector and a dot product of 0, which fails the default limits.
    const Vec3 flat = SoldierNormalize(Vec3(d.x, 0.0f, d.z));
    const Vec3 forward = -GetWorldMatrix().GetRow(2);
    return flat.Dot(forward) > minDot;
}

bool Soldier::IsTargetLost()
{
    if (!IsFacingTarget(2.0f))
        return true;
    BaseEntity* t = GetTarget();
    if (!t || t->HasFlags(ENTITY_DEAD | ENTITY_NOT_A_TARGET))
        return true;
    // The noticed flag describes the enemy, so it matters only when the target is the enemy. A
    // different target, such as one set by AttackEntity, is kept without it.
    return !(m_target != m_enemy || HasAIFlags(AIF_ENEMY_NOTICED));
}

// Tests the line to the enemy, not to m_target. Without an enemy there is no clear shot.
bool Soldier::HasClearShot()
{
    BaseEntity* enemy = GetEnemy();
    if (!enemy)
        return false;
    const Vec3 pos = GetPosition();
    // Starts halfway between the soldier's position and the eyes: with eyes 1.6 above the origin,
    // the trace leaves from 0.8.
    const Vec3 from = (pos + GetEyePos()) * 0.5f;
    const Vec3 to = enemy->GetModelData() ? enemy->GetBoundsCenter() : enemy->GetPosition();
    TraceResult hit;
    TraceHelpers::TraceLineIgnoreEntity(from, to, hit, 3, 3, this);
    return hit.hitCount == 0;
}

void Soldier::TurnToTarget()
{
    BaseEntity* t = GetTarget();
    if (!t)
        return;
    const SoldierActivities& a = SoldierActs();
    const i32 turn = ChooseTurnActivity(t->GetPosition());
    // Both left turns map to the one aimed left turn; any other result is played as the aimed
    // right turn.
    const i32 aimTurn = (turn == a.rotLeft || turn == a.rotBackLeft) ? a.aimRotLeft : a.aimRotRight;
    if (m_currentActivity == aimTurn) {
        // The turn is already playing, so the cycle flags are set instead of starting it again
        // from the beginning.
        m_queuedCycleFlag = true;
        m_cycled = true;
    } else {
        SetActivity(aimTurn, true, true);
    }
}

// Sends the soldier back to the combat state that was cut short. The index 0 means nothing is
// pending, and the range check keeps a saved value from reading outside the table.
bool Soldier::ResumeUnfinishedState()
{
    static const char* const states[] = {nullptr, "StandAimFire", "SitAimFire", "MoveAimFire", "MoveToShootSpot"};
    if (m_unfinishedSoldierState < 1 || m_unfinishedSoldierState > 4)
        return false;
    GoToState(states[m_unfinishedSoldierState]);
    return true;
}

// Swings the aim pose slowly from side to side while the enemy is out of sight. It picks a random
// goal, moves there at constant speed, then picks another.
void Soldier::Sway()
{
    const float now = EntityContainer::s_time;
    const float dt = EntityContainer::s_frameTime;
    // After a break of more than half a second the old angle is stale, so the sway starts again
    // from the centre with a new goal.
    if (now - m_lastYawUpdateTime > 0.5f) {
        m_yawUpdateTimer = -1.0f;
        m_seekingAimYaw = 0.0f;
    }
    if (m_yawUpdateTimer < 0.0f) {
        const float goal = SoldierUniform(-15.0f, 15.0f);
        // Time grows with distance, which fixes the speed at 20 units a second: going from 0 to 10
        // takes 0.5 seconds. If the goal equals the current angle the time is 0, and the next line
        // then avoids dividing by it.
        m_yawUpdateTimer = std::fabs(m_seekingAimYaw - goal) * 0.05f;
        m_yawUpdateVelocity = m_yawUpdateTimer > 0.0f ? (goal - m_seekingAimYaw) / m_yawUpdateTimer : 0.0f;
    }
    m_yawUpdateTimer -= dt;
    m_seekingAimYaw += m_yawUpdateVelocity * dt;
    m_lastYawUpdateTime = now;
    m_poseParameters[SoldierAimYaw()] = m_seekingAimYaw;
}

// Points the pose and the weapon at the target. It runs while the soldier is aiming or playing an
// aimed turn, and does nothing without a target or weapon.
void Soldier::UpdateAim()
{
    BaseEntity* t = GetTarget();
    WeaponBase* w = GetWeapon();
    const SoldierActivities& a = SoldierActs();
    if (!t || !w || !(m_isAiming || m_currentActivity == a.aimRotLeft || m_currentActivity == a.aimRotRight))
        return;
    m_aimingPos = HolderAimPoint(t);
    SetHolderAimPose(this, w->GetPosition(), m_aimingPos);
    // The weapon gets the same point as the pose, so the two agree.
    w->m_npcAimingPoint = m_aimingPos;
}

void Soldier::OnThink()
{
    // The enemy fills an empty target only, so a target chosen by script is not replaced.
    if (HasEnemy() && !GetTarget())
        m_target = m_enemy;
    if (HasEnemy() && !HasAIFlags(AIF_ENEMY_VISIBLE)) {
        Sway();
        return;
    }
    UpdateAim();
}

// --- damage and death ---

float Soldier::DropImpulse(const DamageInfo& damage) const
{
    // Throw strength grows with damage up to a limit for its kind, while steam uses a fixed value
    // whatever the damage. The types are compared for equality, so a mixed type takes the generic
    // limit. Both limits must be 0 or more, as std::clamp needs ordered bounds.
    float m = m_damageToThrowImpulse * damage.value;
    if (damage.type == DMG_EXPLOSION)
        m = std::clamp(m, 0.0f, m_maxExplosionImpulse);
    else if (damage.type == DMG_STEAM)
        m = m_fixedSteamImpulse;
    else
        m = std::clamp(m, 0.0f, m_maxGenericImpulse);
    // A NaN passes through the clamp unchanged, so it is turned into no impulse here.
    return std::isfinite(m) ? m : 0.0f;
}

void Soldier::DropRangedWeapon(const DamageInfo& damage)
{
    WeaponBase* w = GetWeapon();
    if (!w)
        return;
    // The weapon is unparented before it is thrown, and its handle is cleared last, so a second
    // call returns early.
    RemoveChild(w);
    w->Drop(SoldierNormalize(damage.direction) * DropImpulse(damage));
    m_rangedWeapon = EntityId();
}

void Soldier::Pain()
{
    // Only bullet hits cause a reaction, and not while the soldier is dodging or seated. A state
    // that sets either memory must clear it again or later hits are ignored.
    if (HasMemory(SOLDIER_DODGING) || HasMemory(SOLDIER_SEATED) || !HasAIFlags(AIF_HIT_BY_BULLET))
        return;
    PlayVoice(3);
    m_nextPainTime = EntityContainer::s_time + m_painTimeout;
    // Sitting needs a clear shot and wins half the time. It is barred right after another sit, so
    // the next reaction is an evade, which allows sitting again.
    if (HasClearShot() && !m_lastEvadeSitDown && SoldierRandom01() < 0.5f) {
        RequestState("SitAimFire");
        m_lastEvadeSitDown = true;
    } else {
        RequestState("Evade");
        m_lastEvadeSitDown = false;
    }
}

// --- actions ---

void Soldier::ActionAttackEntity(ActionCall* call)
{
    if (IsDead()) {
        ZEL_LOG_WARNING("AttackEntity: can not command to corpse");
        return;
    }
    const char* name = SoldierParamText(call);
    EntityContainer* c = EntityContainer::Get();
    BaseEntity* t = name && *name && c ? c->FindEntityByName(name) : nullptr;
    // An entity that exists but is dead, not a valid target or ruled out by its flags gets the
    // same warning as an unknown name.
    if (t && !t->HasFlags(ENTITY_DEAD | ENTITY_NOT_A_TARGET) && !(t->GetFlags() & 0x43u)) {
        m_target = t->GetId();
        m_thread.ChangeState("StandAimFire", 0.0f, 0.0f);
        return;
    }
    ZEL_LOG_WARNING("AttackEntity: target '%s' not found", name ? name : "");
}

void Soldier::ActionKnockDown(ActionCall*)
{
    if (IsDead())
        return;
    DamageInfo d;
    // Knocking down is carried out as a death with zero damage, naming the soldier itself.
    d.Init(this, this, 0.0f, DMG_GENERIC);
    Die(d);
}

void Soldier::ActionMoveWhileAttack(ActionCall* call)
{
    if (IsDead())
        return;
    const char* name = SoldierParamText(call);
    EntityContainer* c = EntityContainer::Get();
    BaseEntity* spot = name && *name && c ? c->FindEntityByName(name) : nullptr;
    if (!spot) {
        ZEL_LOG_WARNING("MoveWhileAttack: entity '%s' not found", name ? name : "");
        return;
    }
    NavGoal goal;
    goal.kind = NAV_GOAL_POSITION;
    goal.position = spot->GetPosition();
    // The goal must be set before the change of state, because MoveAimFire reads the goal from
    // navigation and does not create one.
    m_nav.SetGoal(goal, 0);
    m_thread.ChangeState("MoveAimFire", 0.0f, 0.0f);
}

void Soldier::ActionSitWhileAttack(ActionCall*)
{
    if (!IsDead())
        m_thread.ChangeState("SitAimFire", 0.0f, 0.0f);
}

// --- states ---

void Soldier::SetStopGoal()
{
    NavGoal stop;
    m_nav.SetGoal(stop, 0);
}

// The hub that the other states return to. It tries in order an unfinished state, a target to
// fight, a noise to investigate and a patrol, and otherwise holds a waiting pose and runs again.
i32 Soldier::StateCombat(StateRecord*)
{
    // Evade may have been cut short before clearing this, and Pain ignores hits while it is set.
    SetMemory(SOLDIER_DODGING, false);
    // This comes before SetStopGoal because a resumed move still needs its navigation goal.
    if (m_unfinishedSoldierState != 0 && ResumeUnfinishedState())
        return SOLDIER_DONE;
    SetStopGoal();
    ReleaseTrigger();
    const bool enemy = HasEnemy();
    if (enemy || !IsTargetLost()) {
        if (!GetTarget())
            m_target = enemy ? m_enemy : EntityId();
        if (HasAIFlags(AIF_ENEMY_NOTICED))
            return GoToState("StandAimFire");
    }
    if (HasAIFlags(AIF_HEARD_SOUND)) {
        // The distance is squared, so this means closer than 2 units: 1.5 gives 2.25 and the noise
        // counts as reached. The code then goes on to patrol or pose in the same pass.
        if (GetPosition().DistanceSquared(m_heardSound.position) < 4.0f)
            ClearAIFlags(AIF_HEARD_SOUND);
        else
            return GoToState("Investigate");
    }
    if (m_bDoPatrol)
        return GoToState("Patrol");
    const SoldierActivities& a = SoldierActs();
    if (!HasEnemy() && IsTargetLost())
        SoldierPlay(this, a.idle, true);
    else if (HasMemory(SOLDIER_SEATED))
        SoldierPlay(this, a.sitIdle, true);
    else
        SoldierPlay(this, a.standAim, true);
    return SOLDIER_WAIT;
}

i32 Soldier::StatePatrol(StateRecord* s)
{
    // Checked before the stage on each pass, so an enemy or noise interrupts walking and resting
    // alike.
    if (HasEnemy() || HasAIFlags(AIF_HEARD_SOUND))
        return GoToState("Combat");
    switch (s->stage) {
    case 0:
        // Taken once on entry. Every later leg is measured from here, so the soldier circles one
        // place instead of drifting away.
        m_patrolOrigin = GetPosition();
        return SoldierStage(1);
    case 1: {
        const float angle = SoldierUniform(-SOLDIER_PI, SOLDIER_PI);
        // A point 5 units from the origin in a random direction: angle 0 gives 5 units along x.
        m_patrolTarget = m_patrolOrigin + Vec3(5.0f * std::cos(angle), 0.0f, 5.0f * std::sin(angle));
        NavGoal goal;
        goal.kind = NAV_GOAL_POSITION;
        goal.position = m_patrolTarget;
        goal.moveActivity = SoldierActs().walk;
        goal.arriveDistance = 2.0f * Hull::Get(GetHullIndex()).radius;
        m_nav.SetGoal(goal, 0);
        return SoldierStage(2);
    }
    case 2:
        // A failed route counts like an arrival, so the soldier rests and then tries another
        // direction.
        if (!HasAIFlags(AIF_GOAL_REACHED | AIF_ROUTE_FAILED))
            return SOLDIER_WAIT;
        SetStopGoal();
        m_stateTimer = 5.0f;
        return SoldierStage(3);
    case 3:
        SoldierPlay(this, SoldierActs().idle, false);
        // When the 5 second rest has run out, stage 1 picks the next point.
        return m_stateTimer <= 0.0f ? SoldierStage(1) : SOLDIER_WAIT;
    default:
        return SOLDIER_DONE;
    }
}

i32 Soldier::StateMoveToShootSpot(StateRecord* s)
{
    BaseEntity* t = GetTarget();
    if (t)
        m_nav.AddFaceEntity(t, 1.0f, 0.0f);
    const SoldierActivities& a = SoldierActs();
    // The destination was set before this state began; only the way of moving is changed here.
    NavGoal goal = m_nav.GetGoal();
    switch (s->stage) {
    case 0:
        goal.moveActivity = t ? a.runAim : a.run;
        m_nav.SetGoal(goal, 0);
        m_unfinishedSoldierState = 3;
        return SoldierStage(1);
    case 1:
        if (t) {
            UpdateFireCycle();
            // A target can appear or disappear during the run. The goal is set again only when the
            // activity really changes, not on each pass.
            if (goal.moveActivity != a.runAim) {
                goal.moveActivity = a.runAim;
                m_nav.SetGoal(goal, 0);
            }
            if (m_bCanFire && IsFacingTarget(2.0f))
                StartFiring();
            else
                StopFiring();
        } else if (goal.moveActivity != a.run) {
            goal.moveActivity = a.run;
            m_nav.SetGoal(goal, 0);
        }
        if (!HasAIFlags(AIF_GOAL_REACHED | AIF_ROUTE_FAILED))
            return SOLDIER_WAIT;
        SetStopGoal();
        // Cleared before leaving, or Combat would send the soldier back into a finished move.
        m_unfinishedSoldierState = 0;
        if (!t)
            return GoToState("Combat");
        // Sitting is chosen only if the spot was reached. After a failed route the soldier stands
        // and fires from where it is.
        return GoToState(m_shootSpotType == 1 && HasAIFlags(AIF_GOAL_REACHED) ? "SitAimFire" : "StandAimFire");
    default:
        return SOLDIER_DONE;
    }
}

i32 Soldier::StateMoveAimFire(StateRecord* s)
{
    BaseEntity* t = GetTarget();
    if (!t) {
        ReleaseTrigger();
        m_unfinishedSoldierState = 0;
        return GoToState("Combat");
    }
    m_nav.AddFaceEntity(t, 1.0f, 0.0f);
    const SoldierActivities& a = SoldierActs();
    switch (s->stage) {
    case 0: {
        // Index 3 is MoveAimFire in ResumeUnfinishedState, so Combat returns here after an
        // interruption.
        m_unfinishedSoldierState = 3;
        NavGoal goal = m_nav.GetGoal();
        if (goal.kind != NAV_GOAL_STOP && goal.moveActivity != a.runAim) {
            goal.moveActivity = a.runAim;
            m_nav.SetGoal(goal, 0);
        }
        return SoldierStage(1);
    }
    case 1:
        UpdateFireCycle();
        // Firing on the run needs both an open firing phase and a target inside the aiming sector;
        // losing either releases the trigger.
        if (m_bCanFire && IsFacingTarget(2.0f))
            StartFiring();
        else
            StopFiring();
        if (!HasAIFlags(AIF_GOAL_REACHED | AIF_ROUTE_FAILED))
            return SOLDIER_WAIT;
        SetStopGoal();
        m_unfinishedSoldierState = 0;
        return GoToState(m_shootSpotType == 1 && HasAIFlags(AIF_GOAL_REACHED) ? "SitAimFire" : "StandAimFire");
    default:
        return SOLDIER_DONE;
    }
}

// Sidesteps once or twice, then returns to Combat if the enemy is visible, or runs back past the
// starting point with the weapon ready.
i32 Soldier::StateEvade(StateRecord* s)
{
    const SoldierActivities& a = SoldierActs();
    switch (s->stage) {
    case 0:
        ReleaseTrigger();
        SetMemory(SOLDIER_DODGING, true);
        SetStopGoal();
        m_posBeforeEvade = GetPosition();
        SetActivity(m_hitFromAngle < 0.0f ? a.evadeLeft : a.evadeRight, false, true);
        // Gives 1 or 2 steps. With 2, the first finished animation leaves 1 and starts another,
        // and the second leaves 0 and ends the evade.
        m_stepsToEvade = 1 + (Rand() & 1);
        return SoldierStage(1);
    case 1: {
        if (IsActivityFinished()) {
            if (--m_stepsToEvade <= 0) {
                SetMemory(SOLDIER_DODGING, false);
                if (HasAIFlags(AIF_ENEMY_VISIBLE))
                    return GoToState("Combat");
                const Vec3 here = GetPosition();
                NavGoal goal;
                goal.kind = NAV_GOAL_POSITION;
                // Aims half a unit beyond the starting point, on the far side from here: starting
                // at x = 0 and now at x = 2, the goal is x = -0.5.
                goal.position = m_posBeforeEvade + SoldierNormalize(m_posBeforeEvade - here) * 0.5f;
                m_nav.SetGoal(goal, 0);
                return GoToState("MoveAimFire");
            }
            SetActivity(m_hitFromAngle < 0.0f ? a.evadeLeft : a.evadeRight, false, true);
        }
        if (HasEnemy()) {
            const Vec3 d = m_enemyLastKnownPos - GetPosition();
            // Within about 0.0001 units horizontally the direction means nothing, so no turn is
            // made. Otherwise yaw 0 faces -z and 90 faces +x.
            if (d.x * d.x + d.z * d.z > 1e-8f)
                TurnTowards(std::atan2(d.x, -d.z) / SOLDIER_DEG);
        }
        return SOLDIER_WAIT;
    }
    default:
        return SOLDIER_DONE;
    }
}

i32 Soldier::StateStandAimFire(StateRecord* s)
{
    // Runs before each stage, so it can leave in the middle of sitting down. That is why the
    // seated memory is cleared here as well.
    if (!GetTarget() || !(HasAIFlags(AIF_ENEMY_NOTICED) || m_target != m_enemy)) {
        SetMemory(SOLDIER_SEATED, false);
        m_unfinishedSoldierState = 0;
        return GoToState("Combat");
    }
    const SoldierActivities& a = SoldierActs();
    switch (s->stage) {
    case 0:
        m_unfinishedSoldierState = 1;
        return SoldierStage(1);
    case 1:
        // Firing starts only inside the facing sector, while stage 2 gives up only outside the
        // aiming sector. With the narrower default for facing, small movements of the target do
        // not flip the state back and forth.
        if (IsFacingTarget(m_minDotProductToFace)) {
            m_fireTimer = SoldierUniform(m_minFireTimeout, m_maxFireTimeout);
            m_bCanFire = true;
            SetActivity(a.standAimFire, true, true);
            // After 3 to 5 seconds the soldier passes through Combat, which can then choose again.
            m_stateTimer = 3.0f + SoldierUniform(0.0f, 2.0f);
            m_isAiming = true;
            return SoldierStage(2);
        }
        StopFiring();
        TurnToTarget();
        return SOLDIER_WAIT;
    case 2: {
        if (IsTargetLost() || m_stateTimer < 0.0f) {
            m_isAiming = false;
            StopFiring();
            m_unfinishedSoldierState = 0;
            return GoToState("Combat");
        }
        const bool before = m_bCanFire;
        UpdateFireCycle();
        // The phase has just turned to a pause: the trigger is released and the soldier either
        // sits down or holds the aiming pose.
        if (before && !m_bCanFire) {
            StopFiring();
            if (m_bSitDownOnReload) {
                m_isAiming = false;
                SetActivity(a.sitDown, false, true);
                return SoldierStage(3);
            }
            SetActivity(a.standAim, true, true);
        } else if (!before && m_bCanFire) {
            StartFiring();
            SetActivity(a.standAimFire, true, true);
        }
        return SOLDIER_WAIT;
    }
    case 3:
        if (!IsActivityFinished())
            return SOLDIER_WAIT;
        // Set only once the sitting animation has ended; from here on Pain ignores hits.
        SetMemory(SOLDIER_SEATED, true);
        SetActivity(a.sitIdle, true, true);
        return SoldierStage(4);
    case 4:
        UpdateFireCycle();
        // Stays seated until the pause has run out, then stands up. Stage 1 afterwards checks the
        // facing again and draws a new burst length.
        if (!m_bCanFire)
            return SOLDIER_WAIT;
        SetActivity(a.standUp, false, true);
        return SoldierStage(5);
    case 5:
        if (!IsActivityFinished())
            return SOLDIER_WAIT;
        SetMemory(SOLDIER_SEATED, false);
        return SoldierStage(1);
    default:
        return SOLDIER_DONE;
    }
}

i32 Soldier::StateSitAimFire(StateRecord* s)
{
    const SoldierActivities& a = SoldierActs();
    // Shared by the two ways into stage 3: already seated on entry, or just sat down. It opens a
    // fresh firing phase but leaves the trigger to the animation event or the next phase change.
    auto startSeatedBurst = [&]() {
        m_fireTimer = SoldierUniform(m_minFireTimeout, m_maxFireTimeout);
        m_bCanFire = true;
        SetActivity(a.sitAimFire, true, true);
        SetMemory(SOLDIER_SEATED, true);
        m_isAiming = true;
    };
    switch (s->stage) {
    case 0:
        StopFiring();
        if (!GetTarget() && GetEnemy())
            m_target = m_enemy;
        if (!GetTarget()) {
            m_unfinishedSoldierState = 0;
            return GoToState("Combat");
        }
        m_unfinishedSoldierState = 2;
        if (!IsFacingTarget(2.0f)) {
            TurnToTarget();
            return SoldierStage(1);
        }
        // An already seated soldier skips the sitting animation and fires at once.
        if (HasMemory(SOLDIER_SEATED)) {
            startSeatedBurst();
            return SoldierStage(3);
        }
        SetActivity(a.sitDown, false, true);
        return SoldierStage(2);
    case 1:
        if (!IsFacingTarget(2.0f))
            return SOLDIER_WAIT;
        SetActivity(a.sitDown, false, true);
        return SoldierStage(2);
    case 2:
        if (!IsActivityFinished())
            return SOLDIER_WAIT;
        startSeatedBurst();
        return SoldierStage(3);
    case 3: {
        // Remembered before UpdateBurst so that the end of a burst can be told apart from an
        // ongoing pause.
        const bool before = m_bCanFire;
        UpdateBurst();
        // The random draw is made only when a burst ends, so a soldier who keeps the target stands
        // up after two bursts on average.
        if (IsTargetLost() || (before && !m_bCanFire && SoldierRandom01() < 0.5f)) {
            StopFiring();
            SetActivity(a.standUp, false, true);
            return SoldierStage(4);
        }
        return SOLDIER_WAIT;
    }
    case 4:
        if (!IsActivityFinished())
            return SOLDIER_WAIT;
        m_isAiming = false;
        StopFiring();
        // Cleared only when the soldier is fully up, so hits during the rise still cause no pain
        // reaction.
        SetMemory(SOLDIER_SEATED, false);
        m_unfinishedSoldierState = 0;
        return GoToState("Combat");
    default:
        return SOLDIER_DONE;
    }
}

i32 Soldier::StateKnockedDown(StateRecord* s)
{
    if (s->stage == 0) {
        SetActivity(SoldierActs().knockDown, false, true);
        return SoldierStage(1);
    }
    // The fall plays once, and the state reports that it is done when the animation ends.
    return IsActivityFinished() ? SOLDIER_DONE : SOLDIER_WAIT;
}

} // namespace zel::ai
