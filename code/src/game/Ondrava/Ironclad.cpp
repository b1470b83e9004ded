// Ironclad: spawn, weapon, aiming, the blow's hit tracker and the ironclad's states.
#include "game/Ondrava/Ironclad.h"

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

namespace zel::ai {

namespace {

// Multiplying by this turns degrees into radians. MeleeActivity and StateRangeAttack divide by it
// to get degrees back from atan2.
constexpr float IRONCLAD_DEG = 3.14159265f / 180.0f;
constexpr float IRONCLAD_DIR_EPSILON = 1.1920929e-7f;
constexpr i32 IRONCLAD_WAIT = STATE_RESULT_WAIT;
constexpr i32 IRONCLAD_DONE = STATE_RESULT_QUEUED;
constexpr i32 IRONCLAD_FRAME_ATTACK1_START = 23;
constexpr i32 IRONCLAD_FRAME_ATTACK1_STOP = 24;
constexpr float IRONCLAD_MELEE_DISTANCE = 1.4f;
constexpr float IRONCLAD_KEEP_FIRING_DISTANCE = 1.26f;
constexpr float IRONCLAD_BLOW_DAMAGE = 200.0f;
// Time for which WantsToApproach refuses a new walk after a failed route. Think counts it down by
// frame time.
constexpr float IRONCLAD_APPROACH_BLOCK = 0.5f;

// Return value with which a state moves on to stage n, seen as s->stage on its next call.
constexpr i32 IroncladStage(i32 n)
{
    return STATE_RESULT_CONTINUE + n;
}

// The field order must match the initialiser in IroncladActs, which fills the struct by position.
struct IroncladActivities {
    i32 idle, walk, standFire, rotLeft, rotRight, rotBackLeft, rotBackRight, kneeDown;
};

// The names are looked up once, on the first call, and the same ids are handed out afterwards.
const IroncladActivities& IroncladActs()
{
    static const IroncladActivities a = {
        i32(activity::FromName("IDLE")),
        i32(activity::FromName("WALK")),
        i32(activity::FromName("STAND_FIRE")),
        i32(activity::FromName("ATTACK_ROT_LEFT")),
        i32(activity::FromName("ATTACK_ROT_RIGHT")),
        i32(activity::FromName("ATTACK_ROT_BACK_LEFT")),
        i32(activity::FromName("ATTACK_ROT_BACK_RIGHT")),
        i32(activity::FromName("KNEE_DOWN")),
    };
    return a;
}

// The epsilon under the root keeps a zero vector from dividing by zero: it comes back as zero.
// Other vectors come out almost exactly unit length, so (3, 0, 4) gives about (0.6, 0, 0.8).
Vec3 IroncladNormalize(const Vec3& v)
{
    return v * (1.0f / std::sqrt(v.LengthSquared() + IRONCLAD_DIR_EPSILON));
}

zelUnk* CreateIroncladObject()
{
    return Ironclad::Create();
}

#define ZEL_IRONCLAD_SAVED(field, type) ZEL_MEMBER_FIELD(Ironclad, field, type, MEMBER_SAVED, #field)

// Fields saved by name and the states GoToState can find. The last entry is written out by hand
// because its method is StateKneelDown while the state is requested as "KneeDown". The hit tracker
// is not listed: SaveBinary and LoadBinary handle it.
const MemberInfo IRONCLAD_MEMBERS[] = {
    ZEL_IRONCLAD_SAVED(m_rangedWeapon, MEMBER_ENTITY_HANDLE),
    ZEL_IRONCLAD_SAVED(m_isFiring, MEMBER_BOOL),
    ZEL_IRONCLAD_SAVED(m_isKneeHurt, MEMBER_BOOL),
    ZEL_IRONCLAD_SAVED(m_navigationFailedTimer, MEMBER_FLOAT),
    ZEL_MEMBER_STATE(Ironclad, Combat, 0),
    ZEL_MEMBER_STATE(Ironclad, Approaching, 1),
    ZEL_MEMBER_STATE(Ironclad, RangeAttack, 3),
    ZEL_MEMBER_STATE(Ironclad, MeleeAttack, 2),
    // Shares id 2 with "MeleeAttack": states are found by name.
    ::zel::ai::MemberInfo{nullptr, &::zel::ai::CallMemberState<Ironclad, &Ironclad::StateKneelDown>, 2,
                          ::zel::ai::MEMBER_NONE, "StateKneelDown", 1, ::zel::ai::MEMBER_STATE, "KneeDown"},
};

#undef ZEL_IRONCLAD_SAVED

} // namespace

// Limits for IsFacingEnemy, which compares cosines: the larger value is the tighter cone. They are
// about 0.940 for 20 degrees and 0.985 for 10 degrees to either side.
const float Ironclad::s_wideAimCos = std::cos(20.0f * IRONCLAD_DEG);
const float Ironclad::s_narrowAimCos = std::cos(10.0f * IRONCLAD_DEG);

ClassDesc Ironclad::s_classDesc = {"Ironclad", sizeof(Ironclad), &CreateIroncladObject, &zelUnk::Destroy,
                                   &BaseMonster::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};

const MemberList Ironclad::s_members = {IRONCLAD_MEMBERS, sizeof(IRONCLAD_MEMBERS) / sizeof(IRONCLAD_MEMBERS[0]),
                                        "Ironclad", &BaseMonster::s_members};

// Returns null when the allocation fails, as nothrow new does not throw.
BaseEntity* Ironclad::Create()
{
    MemoryTagScope tag("AI/Entities");
    return new (std::nothrow) Ironclad;
}

Ironclad::Ironclad()
{
    SetClassDesc(&s_classDesc);
    m_hullType = LARGE_HULL;
    // The same value the attack stop event writes, so a new ironclad starts with no blow running.
    m_hitTracker.startTime = -1.0f;
    // A cube with sides of 0.4 stands in until SpawnWeapons copies the gun's own bounding box.
    m_hitTracker.box[0] = Vec3(-0.2f, -0.2f, -0.2f);
    m_hitTracker.box[1] = Vec3(0.2f, 0.2f, 0.2f);
}

Ironclad::~Ironclad()
{
    m_hitTracker.hitCount = 0;
    m_hitTracker.previousCount = 0;
}

const MemberList* Ironclad::GetMembers() const
{
    return &s_members;
}

// The script gives the full width of the sector, so half of it goes into the cosine. The default
// 30 gives cos 15, about 0.966, and 360 gives -1, which covers every direction.
void Ironclad::Spawn(const ScriptDict& def)
{
    BaseMonster::Spawn(def);
    float sector = 30.0f;
    float v = 0.0f;
    // Only a value of float type replaces the default. The finite check matters because clamp
    // would let a NaN through into the cosine.
    if (def.GetType("sector_to_face") == ScriptValueType::Float && def.GetFloat("sector_to_face", v) &&
        std::isfinite(v))
        sector = std::clamp(v, 0.0f, 360.0f);
    m_minDotProductToFace = std::cos(sector * IRONCLAD_DEG * 0.5f);
}

// The tracker's data follows the base data and is not written when the base fails. LoadBinary must
// read in the same order.
bool Ironclad::SaveBinary(FileHandle& out)
{
    return BaseMonster::SaveBinary(out) && m_hitTracker.SaveBinary(out);
}

bool Ironclad::LoadBinary(FileHandle& in)
{
    return BaseMonster::LoadBinary(in) && m_hitTracker.LoadBinary(in);
}

void Ironclad::HandleSequenceEvent(const FrameCommand& event, const char* text)
{
    BaseMonster::HandleSequenceEvent(event, text);
    // The animation decides when the blow can hurt: the start event prepares the tracker and the
    // stop event marks it idle again. StateMeleeAttack calls MeleeHits through the whole animation
    // without testing this window.
    if (event.type == IRONCLAD_FRAME_ATTACK1_START)
        m_hitTracker.Init();
    else if (event.type == IRONCLAD_FRAME_ATTACK1_STOP)
        m_hitTracker.startTime = -1.0f;
}

// Only a sword or club hit on the knee box counts. The flag stops firing and approaching, makes
// StateCombat choose the kneel, and is cleared when StateKneelDown ends.
void Ironclad::OnHitBoxHit(i32 hitBox, u32 damageType)
{
    if (hitBox == IRONCLAD_KNEE_HIT_BOX && (damageType & (DMG_SWORD | DMG_CLUB)))
        m_isKneeHurt = true;
}

void Ironclad::Think()
{
    BaseMonster::Think();
    // The timer may end slightly below zero, which is harmless because WantsToApproach only tests
    // for a value above zero.
    if (m_navigationFailedTimer > 0.0f)
        m_navigationFailedTimer -= EntityContainer::s_frameTime;
}

// The gun is kept as a handle and looked up on each call, so the result can be null and has to be
// tested before use.
WeaponBase* Ironclad::GetWeapon() const
{
    return ResolveWeapon(m_rangedWeapon);
}

void Ironclad::SpawnWeapons()
{
    WeaponBase* w = SpawnHeldRangedWeapon(this);
    // Without a gun the ironclad still spawns. WantsRangeAttack then stays false and MeleeHits
    // does nothing.
    if (!w)
        return;
    m_rangedWeapon = w->GetId();
    HandWeapon::AttachToOwner(w, this);
    // The gun runs its own update every frame (spin, shots, sounds).
    w->SetFlags(ENTITY_UPDATING);
    w->SetUpdating(true);
    // The gun is also the club: its box replaces the constructor's cube for the hit test of the
    // blow.
    if (const Vec3* box = w->GetBoundingBox()) {
        m_hitTracker.box[0] = box[0];
        m_hitTracker.box[1] = box[1];
    }
}

bool Ironclad::BecomeCorpse(const DamageInfo& damage)
{
    // The trigger is released first, while the ironclad is still handled as a living monster, so
    // the gun does not go on firing from a corpse.
    StopFiring();
    return BaseMonster::BecomeCorpse(damage);
}

// --- queries ---

bool Ironclad::IsFacingEnemy(float minDot)
{
    BaseEntity* enemy = GetEnemy();
    if (!enemy)
        return false;
    const Vec3 d = enemy->GetPosition() - GetPosition();
    // Height is dropped, so an enemy on a ledge counts by its compass direction alone. One
    // straight above gives a zero vector and a dot of 0, which fails both aiming limits.
    const Vec3 flat = IroncladNormalize(Vec3(d.x, 0.0f, d.z));
    // The monster looks along its negative z axis, hence the minus sign here and the -z in the
    // atan2 calls below.
    const Vec3 forward = -GetWorldMatrix().GetRow(2);
    return flat.Dot(forward) > minDot;
}

void Ironclad::StartFiring()
{
    WeaponBase* w = GetWeapon();
    // m_isFiring is set only when the trigger is really pulled, since OnThink uses it to choose
    // the aiming point.
    if (w && w->CanFire()) {
        w->SetTrigger(true);
        m_isFiring = true;
    }
}

void Ironclad::StopFiring()
{
    if (WeaponBase* w = GetWeapon())
        w->SetTrigger(false);
    // Cleared even when the gun no longer resolves, so the flag cannot outlive the weapon.
    m_isFiring = false;
}

// Firing starts only inside three quarters of the attack distance, while StateRangeAttack holds on
// up to the full distance. With 20 it starts below 15 and gives up beyond 20.
bool Ironclad::WantsRangeAttack()
{
    if (!HasEnemy() || !(m_distToEnemy2d < 0.75f * m_distToAttack) || !HasAIFlags(AIF_ENEMY_NOTICED))
        return false;
    WeaponBase* w = GetWeapon();
    return w && w->CanFire();
}

bool Ironclad::WantsToApproach()
{
    if (!HasEnemy() || m_navigationFailedTimer > 0.0f || m_isKneeHurt)
        return false;
    return !(m_distToEnemy2d <= m_distToAttack && HasAIFlags(AIF_ENEMY_NOTICED) && IsFacingEnemy(s_wideAimCos));
}

// Stricter than WantsToApproach, so a finished walk does not start again at once. With an attack
// distance of 20 the walk ends below 15 and within 10 degrees, but is wanted again only beyond 20,
// outside 20 degrees or when the enemy is no longer noticed.
bool Ironclad::ApproachDone()
{
    if (!HasEnemy() || HasAIFlags(AIF_ROUTE_FAILED) || m_isKneeHurt)
        return true;
    return HasAIFlags(AIF_ENEMY_NOTICED) && m_distToEnemy2d < 0.75f * m_distToAttack && IsFacingEnemy(s_narrowAimCos);
}

i32 Ironclad::MeleeActivity()
{
    const IroncladActivities& a = IroncladActs();
    BaseEntity* enemy = GetEnemy();
    // The enemy's position in the monster's own space, where straight ahead is negative z.
    const Vec3 local = enemy ? GetWorldMatrix().InverseAffine().TransformPoint(enemy->GetPosition()) : Vec3();
    // Zero is straight ahead and positive means local +x. An enemy at (1, 0, -1) gives 45 and
    // picks rotLeft; one at (-1, 0, 1) gives -135 and picks rotBackRight.
    const float angle = std::atan2(local.x, -local.z) / IRONCLAD_DEG;
    if (std::fabs(angle) > 90.0f)
        return angle > 0.0f ? a.rotBackLeft : a.rotBackRight;
    return angle > 0.0f ? a.rotLeft : a.rotRight;
}

void Ironclad::MeleeHits()
{
    WeaponBase* w = GetWeapon();
    // With a frame time of zero nothing has moved, so no hits are gathered.
    if (!w || EntityContainer::s_frameTime == 0.0f)
        return;
    const i32 n = m_hitTracker.Update(w->GetWorldMatrix(), this);
    for (i32 i = 0; i < n; ++i) {
        BaseEntity* hit = m_hitTracker.GetHit(i);
        // A recorded hit may no longer resolve to an entity.
        if (!hit)
            continue;
        DamageInfo d;
        // The gun's movement gives the direction of the damage. m_damage was set in stage 0 of
        // StateMeleeAttack.
        d.InitWithDirection(w, this, w->GetPosition(), m_hitTracker.movement, m_damage, DMG_CLUB | IRONCLAD_CAST_AWAY);
        hit->TakeDamage(d);
    }
}

void Ironclad::OnThink()
{
    BaseEntity* enemy = GetEnemy();
    WeaponBase* w = GetWeapon();
    if (!enemy || !HasAIFlags(AIF_ENEMY_NOTICED) || !w)
        return;
    const Vec3 aim = HolderAimPoint(enemy);
    const Vec3 gun = w->GetPosition();
    SetHolderAimPose(this, gun, aim);
    // A firing gun aims at the enemy only within 20 degrees. Otherwise the point lies 1000 units
    // out along the barrel, so shots follow the way the gun is pointing instead of bending towards
    // the enemy.
    if (m_isFiring && IsFacingEnemy(s_wideAimCos))
        w->m_npcAimingPoint = aim;
    else
        w->m_npcAimingPoint = gun + IroncladNormalize(w->GetBarrelPosition() - gun) * 1000.0f;
}

// --- states ---

void Ironclad::StopNavigation()
{
    // A default goal replaces the current one, which ends the walk.
    NavGoal stop;
    m_nav.SetGoal(stop, 0);
}

// The hub the other states return to. The order of the tests is the priority: hurt knee, melee,
// gun, approach, then idling.
i32 Ironclad::StateCombat(StateRecord*)
{
    StopFiring();
    if (m_isKneeHurt)
        return GoToState("KneeDown");
    if (HasEnemy() && m_distToEnemy2d < IRONCLAD_MELEE_DISTANCE && HasAIFlags(AIF_ENEMY_NOTICED))
        return GoToState("MeleeAttack");
    if (WantsRangeAttack())
        return GoToState("RangeAttack");
    if (WantsToApproach()) {
        // A flag left from an earlier failed route would make ApproachDone true on the first call
        // and end the new walk at once.
        ClearAIFlags(AIF_ROUTE_FAILED);
        return GoToState("Approaching");
    }
    StopNavigation();
    // Idle is set only on a change, otherwise each call would restart the animation.
    if (m_currentActivity != IroncladActs().idle)
        SetActivity(IroncladActs().idle, true, true);
    return IRONCLAD_WAIT;
}

i32 Ironclad::StateApproaching(StateRecord* s)
{
    if (ApproachDone()) {
        // Without this pause StateCombat would clear the flag and retry the failed route straight
        // away.
        if (HasAIFlags(AIF_ROUTE_FAILED))
            m_navigationFailedTimer = IRONCLAD_APPROACH_BLOCK;
        StopNavigation();
        return GoToState("Combat");
    }
    switch (s->stage) {
    case 0: {
        NavGoal goal;
        goal.kind = NAV_GOAL_ENEMY;
        goal.moveActivity = IroncladActs().walk;
        m_nav.SetGoal(goal, 0);
        return IroncladStage(1);
    }
    case 1:
        // The walk reached the enemy's believed place and the enemy is not noticed there, so it is
        // given up. The candidate is marked stale first, while m_enemy still names it.
        if (HasAIFlags(AIF_GOAL_REACHED) && !HasAIFlags(AIF_ENEMY_NOTICED)) {
            m_candidates.MarkStale(m_enemy);
            SetEnemy(nullptr);
            StopNavigation();
            return GoToState("Combat");
        }
        return IRONCLAD_WAIT;
    default:
        return IRONCLAD_DONE;
    }
}

i32 Ironclad::StateRangeAttack(StateRecord* s)
{
    WeaponBase* w = GetWeapon();
    // Tested before the stages on every call, so case 1 can use GetEnemy without its own test.
    if (!HasEnemy() || !(m_distToEnemy2d >= IRONCLAD_KEEP_FIRING_DISTANCE) || !w || !w->CanFire() || m_isKneeHurt) {
        StopFiring();
        return GoToState("Combat");
    }
    const IroncladActivities& a = IroncladActs();
    switch (s->stage) {
    case 0:
        StopNavigation();
        StartFiring();
        // When the firing pose is already playing, only its looping flags are set, so the
        // animation does not jump back to its start.
        if (m_currentActivity == a.standFire) {
            m_queuedCycleFlag = true;
            m_cycled = true;
        } else {
            SetActivity(a.standFire, true, true);
        }
        return IroncladStage(1);
    case 1: {
        if (!(HasAIFlags(AIF_ENEMY_NOTICED) && m_distToEnemy2d <= m_distToAttack)) {
            StopFiring();
            return GoToState("Approaching");
        }
        const i32 turn = ChooseTurnActivity(GetEnemy()->GetPosition());
        // Two limits keep the pose steady: firing gives way to turning beyond 20 degrees, and
        // turning gives way to firing within 10. At 15 degrees off, whichever is playing goes on.
        if (m_currentActivity == a.standFire) {
            if (!IsFacingEnemy(s_wideAimCos))
                SetActivity(turn, true, true);
        } else if (IsFacingEnemy(s_narrowAimCos)) {
            SetActivity(a.standFire, true, true);
        } else if (m_currentActivity != turn) {
            SetActivity(turn, true, true);
        }
        // A model without the turn (none plays) turns the monster at its turn speed.
        if (m_currentActivity != a.standFire && m_currentActivity != turn) {
            const Vec3 d = GetEnemy()->GetPosition() - GetPosition();
            // Yaw in degrees, with 0 along negative z: an offset of (1, 0, 0) gives 90.
            TurnTowards(std::atan2(d.x, -d.z) / IRONCLAD_DEG);
        }
        return IRONCLAD_WAIT;
    }
    default:
        return IRONCLAD_DONE;
    }
}

i32 Ironclad::StateMeleeAttack(StateRecord* s)
{
    switch (s->stage) {
    case 0: {
        m_damage = IRONCLAD_BLOW_DAMAGE;
        const i32 blow = MeleeActivity();
        // The same blow may still be the current activity. Clearing the looping flags lets it end
        // instead of repeating.
        if (m_currentActivity == blow) {
            m_cycled = false;
            m_queuedCycleFlag = false;
        } else {
            SetActivity(blow, false, true);
        }
        return IroncladStage(1);
    }
    case 1:
        // ANIM_ACTIVITY_NONE also ends the state, so a model without this blow does not leave the
        // ironclad waiting forever.
        if (m_currentActivity != ANIM_ACTIVITY_NONE && !m_lastFrame) {
            MeleeHits();
            return IRONCLAD_WAIT;
        }
        return GoToState("Combat");
    default:
        return IRONCLAD_DONE;
    }
}

i32 Ironclad::StateKneelDown(StateRecord* s)
{
    switch (s->stage) {
    case 0:
        SetActivity(IroncladActs().kneeDown, false, true);
        return IroncladStage(1);
    case 1:
        if (m_currentActivity != ANIM_ACTIVITY_NONE && !m_lastFrame)
            return IRONCLAD_WAIT;
        // Cleared only at the end, so knee hits taken while kneeling do not cause a second kneel.
        // If it stayed set, StateCombat would come straight back here.
        m_isKneeHurt = false;
        return GoToState("Combat");
    default:
        return IRONCLAD_DONE;
    }
}

} // namespace zel::ai
