// BrigadierCharacter: the tentacle strike, the teleport through the ground, rising from
// its burrow, pain and the burst of its corpse.
#include "game/Ondrava/BrigadierCharacter.h"

#include <cmath>
#include <new>

#include "game/Ondrava/Tentacles.h"
#include "game/entities/EffectEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameHooks.h"
#include "game/entities/Members.h"
#include "game/weapons/BlastWave.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/Random.h"
#include "physics/PhysicsShared.h"
#include "script/ScriptTable.h"

namespace zel::ai {

namespace {

constexpr i32 BRIG_WAIT = STATE_RESULT_WAIT;
constexpr i32 BRIG_DONE = 2;
// Gives the result that continues the running state at stage n, so BrigStage(4) leads to case 4 on
// the next run.
constexpr i32 BrigStage(i32 n)
{
    return STATE_RESULT_CONTINUE + n;
}
constexpr float BRIG_TIMER_EPSILON = 1e-6f;
// The share of deaths that end in a burst, for a brigadier that is allowed to explode at all.
constexpr float BRIG_EXPLODE_CHANCE = 0.7f;
constexpr u32 BRIG_BLOCKING_GROUPS = 0x10001; // groups 0 and 16: bodies and characters
constexpr u32 BRIG_DYNAMIC_SHAPES = 2;

// The model's activity numbers.
constexpr i32 ACT_STAND_ATTACK = 20;
constexpr i32 ACT_PAIN = 73;
constexpr i32 ACT_PAIN2 = 75;
constexpr i32 ACT_TELEPORT_START = 84;
constexpr i32 ACT_TELEPORT_FINISH = 85;
constexpr i32 ACT_ATTACK_STEP1 = 86;
constexpr i32 ACT_ATTACK_STEP2 = 87;
constexpr i32 ACT_ATTACK_STEP3 = 88;

zelUnk* CreateBrigadierObject()
{
    return BrigadierCharacter::Create();
}

const MemberInfo BRIGADIER_MEMBERS[] = {
    ZEL_MEMBER_STATE(BrigadierCharacter, Teleport, 1100),
    ZEL_MEMBER_STATE(BrigadierCharacter, Explode, 1101),
    ZEL_MEMBER_STATE(BrigadierCharacter, Attack, 1102),
    ZEL_MEMBER_STATE(BrigadierCharacter, Pain, 1103),
    ZEL_MEMBER_STATE(BrigadierCharacter, Appear, 1104),
    ZEL_MEMBER_FIELD(BrigadierCharacter, m_tagPrefix, MEMBER_STRING, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "tag_prefix"),
};

// Reads a text key from the entity's definition. A missing definition, a missing key and an empty
// text all give null, so callers need a single test.
const char* BrigadierDefString(const BaseEntity* e, const char* key)
{
    const char* text = nullptr;
    if (!e->GetDef() || !e->GetDef()->table.GetString(key, text) || !text || !*text)
        return nullptr;
    return text;
}

} // namespace

ClassDesc BrigadierCharacter::s_classDesc = {"BrigadierCharacter", sizeof(BrigadierCharacter), &CreateBrigadierObject,
                                             &zelUnk::Destroy, &BaseMonster::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};

const MemberList BrigadierCharacter::s_members = {BRIGADIER_MEMBERS,
                                                  sizeof(BRIGADIER_MEMBERS) / sizeof(BRIGADIER_MEMBERS[0]),
                                                  "BrigadierCharacter", &BaseMonster::s_members};

BaseEntity* BrigadierCharacter::Create()
{
    MemoryTagScope tag("AI/Entities");
    return new (std::nothrow) BrigadierCharacter;
}

BrigadierCharacter::BrigadierCharacter()
{
    SetClassDesc(&s_classDesc);
    m_hullType = HUMAN_HULL;
}

BrigadierCharacter::~BrigadierCharacter()
{
    m_tagPrefix.clear();
}

const MemberList* BrigadierCharacter::GetMembers() const
{
    return &s_members;
}

void BrigadierCharacter::Spawn(const ScriptDict& def)
{
    BaseMonster::Spawn(def);
    m_teleportDist = 20.0f;
    def.GetFloat("teleport_dist", m_teleportDist);
    // The two switches get no default here. Without a key they keep the value the member already
    // has.
    def.GetBool("can_teleport", m_canTeleport);
    def.GetBool("can_explode", m_canExplode);
    m_explodeTimeout = 2.0f;
    def.GetFloat("explode_timeout", m_explodeTimeout);
    m_timeBeforeAttack = 1.0f;
    def.GetFloat("time_before_attack", m_timeBeforeAttack);
    m_timeBetweenTentacleAttacks = 2.0f;
    def.GetFloat("time_between_attacks", m_timeBetweenTentacleAttacks);
}

// A definition without tentacles leaves the handle unset. The brigadier still winds up for its
// attack, but StateAttack returns to Combat when it finds nothing to show.
void BrigadierCharacter::SpawnWeapons()
{
    const char* tentacles = BrigadierDefString(this, "tentacles");
    if (tentacles)
        m_tentacles = Tentacles::SpawnFor(this, tentacles);
}

Tentacles* BrigadierCharacter::GetTentacles() const
{
    return Tentacles::Of(m_tentacles);
}

bool BrigadierCharacter::PostSpawn()
{
    if (!AnimatedEntity::PostSpawn())
        return false;
    ActionList::FireForEntity(m_onLoad, this, this);
    // A brigadier that starts inactive is sunk into the ground and rises in Appear. With a height
    // of 5 and the default depth it starts at 5 - 2.9 = 2.1, and m_riseHeight keeps the 5 for the
    // end of the rise.
    if (m_startInactive) {
        float depth = 2.9f;
        if (GetDef())
            GetDef()->table.GetFloat("depth_to_burrow", depth);
        if (!std::isfinite(depth))
            depth = 2.9f;
        const Vec3 p = GetPosition();
        m_riseHeight = p.y;
        SetPosition(Vec3(p.x, p.y - depth, p.z));
        m_thread.ChangeState("Appear", 0.0f, 0.0f);
    }
    return true;
}

// Drops damage the brigadier causes itself, and all damage while AIF_KEEP_ENEMY is set.
// StateTeleport holds that flag from its start to its end, so a teleporting brigadier cannot be
// hurt.
void BrigadierCharacter::TakeDamage(const DamageInfo& info)
{
    if (info.attacker == this || HasAIFlags(AIF_KEEP_ENEMY))
        return;
    BaseMonster::TakeDamage(info);
}

void BrigadierCharacter::Pain()
{
    // Pain can break into an attack, so the tentacles are put away before the base class reacts.
    if (Tentacles* t = GetTentacles())
        t->Hide();
    BaseMonster::Pain();
}

// Prefers a teleport and otherwise falls back on the Flee state, unless pain or a scripted move
// has priority. It reports true in either case.
bool BrigadierCharacter::Flee()
{
    // The spot found here only proves that a teleport is possible. StateTeleport searches again in
    // its first stage and can still fail.
    if (m_canTeleport && FindTeleportSpot()) {
        ClearAIFlags(AIF_DORMANT);
        m_thread.ChangeState("Teleport", 0.0f, 0.0f);
        return true;
    }
    if (!HasAIFlags(AIF_IN_PAIN | AIF_SCRIPT_MOVE)) {
        ClearAIFlags(AIF_DORMANT);
        m_thread.ChangeState("Flee", 0.0f, 0.0f);
    }
    return true;
}

void BrigadierCharacter::OnDeath(const DamageInfo& damage)
{
    // The tentacles are removed rather than hidden, since the dead brigadier will not strike
    // again. Clearing the handle makes later lookups find nothing.
    if (Tentacles* t = GetTentacles())
        t->Remove();
    m_tentacles = EntityId();
    BecomeCorpse(damage);
    ClearAIFlags(AIF_DORMANT);
    // A draw from 0 to 1. With m_canExplode set, 0.45 leads to the burst and 0.85 to dissolving;
    // without it the corpse always dissolves.
    const float r = float(Rand()) / float(RAND_MAXIMUM);
    m_thread.ChangeState(m_canExplode && r < BRIG_EXPLODE_CHANCE ? "Explode" : "Dissolve", 0.0f, 0.0f);
}

void BrigadierCharacter::MonsterMove(const Vec3& displacement, float dt)
{
    MoveBrigadierBody(*this, displacement, dt);
}

// Undoes what stage 2 of StateAttack set up: the visible tentacles, the AIF_IN_PAIN flag and
// m_striking. It also works when the tentacles are already gone, as the flags must be cleared in
// that case too.
void BrigadierCharacter::EndStrike()
{
    if (Tentacles* t = GetTentacles())
        t->Hide();
    ClearAIFlags(AIF_IN_PAIN);
    m_striking = false;
}

// Level logic and scripts take the state machine over whatever runs: a strike in the
// middle ends first.
void BrigadierCharacter::OnScriptCommand()
{
    // The test matters because Teleport and Appear use AIF_IN_PAIN as well. Without it a command
    // would clear the flag they rely on.
    if (m_striking)
        EndStrike();
}

void BrigadierCharacter::OnActiveChanged(bool inactive)
{
    if (inactive && m_striking)
        EndStrike();
}

// Looks for a free tag point around the enemy. A point behind the enemy beats any in front, and
// among points on the same side the farthest wins. The target is changed only on success.
bool BrigadierCharacter::FindTeleportSpot()
{
    BaseEntity* enemy = GetEnemy();
    if (!HasEnemy() || !enemy)
        return false;
    const Vec3 e = enemy->GetPosition();
    const Vec3 forward = -enemy->GetWorldMatrix().GetRow(2);
    BaseEntity* points[TAG_POINT_MAX_RESULTS];
    const int n = GetGameHooks().FindTagPoints(e, m_distToFlee, m_teleportDist, m_tagPrefix.c_str(), points,
                                               TAG_POINT_MAX_RESULTS);
    const Vec3 self = GetPosition();
    bool found = false;
    bool bestBehind = false;
    float bestDistance = 0.0f;
    Vec3 best;
    OverlapResult overlap;
    for (int i = 0; i < n; ++i) {
        if (!points[i])
            continue;
        const Vec3 t = points[i]->GetPosition();
        const float dx = t.x - self.x;
        const float dz = t.z - self.z;
        if (dx * dx + dz * dz < 1.0f)
            continue;
        // A point counts as free only if the box around it touches no dynamic shape of the
        // blocking groups, so that the brigadier does not come up inside another body.
        PhysicsShared::OverlapBoxByPose(t, Vec3(1.0f, 1.0f, 1.0f), Quaternion(), BRIG_DYNAMIC_SHAPES,
                                        BRIG_BLOCKING_GROUPS, false, overlap);
        if (overlap.count > 0)
            continue;
        // The sign of the dot product tells the side. For an enemy at the origin facing (0, 0,
        // -1), a point at z = 3 gives -3 and lies behind, while one at z = -3 gives 9 - 6 = 3 and
        // lies in front.
        const bool behind = (t.x - e.x) * forward.x + (t.z - e.z) * forward.z < 0.0f;
        if (bestBehind && !behind)
            continue;
        const float d = t.DistanceSquared(e);
        // The last condition lets the first point behind the enemy replace a farther one in front.
        // With squared distances of 100 in front, then 25 and 36 behind, the best goes from 100 to
        // 25 to 36, and a later 400 in front is skipped above.
        if (!found || d > bestDistance || (behind && !bestBehind)) {
            found = true;
            best = t;
            bestDistance = d;
            bestBehind = behind;
        }
    }
    if (found)
        m_teleportTarget = best;
    return found;
}

// --- states ---

i32 BrigadierCharacter::StateTeleport(StateRecord* s)
{
    switch (s->stage) {
    case 0:
        // Both flags stay set for the whole teleport. Each way out of this state has to clear
        // them, or the brigadier would go on ignoring damage.
        SetAIFlags(AIF_KEEP_ENEMY | AIF_IN_PAIN);
        if (!FindTeleportSpot()) {
            ClearAIFlags(AIF_KEEP_ENEMY | AIF_IN_PAIN);
            return GoToState("Combat");
        }
        m_teleportStartHeight = GetPosition().y;
        SetActivity(ACT_TELEPORT_START, false, true);
        SwitchBrigadierBody(*this, false);
        return BrigStage(1);
    case 1: {
        if (!IsActivityFinished())
            return BRIG_WAIT;
        Vec3 to = m_teleportTarget;
        // Keeps the depth reached by the sinking. Started at 4 and now at 1, the brigadier is 3
        // down, so a target at 6 places it at 3 and the rising activity does the rest.
        to.y -= m_teleportStartHeight - GetPosition().y;
        m_riseHeight = m_teleportTarget.y;
        if (BaseEntity* enemy = HasEnemy() ? GetEnemy() : nullptr)
            SetPositionDirection(to, BrigadierFacing(to, enemy->GetPosition()));
        else
            SetPosition(to);
        SetActivity(ACT_TELEPORT_FINISH, false, true);
        return BrigStage(2);
    }
    case 2:
        if (!IsActivityFinished())
            return BRIG_WAIT;
        // The result of GoToState is dropped on purpose, because the steps below still have to
        // run. Returning at once would leave the flags set and the body switched off.
        GoToState("Combat");
        ClearAIFlags(AIF_KEEP_ENEMY | AIF_IN_PAIN);
        FinishBrigadierRise(*this, m_riseHeight);
        SwitchBrigadierBody(*this, true);
        return BRIG_DONE;
    default:
        return BRIG_DONE;
    }
}

i32 BrigadierCharacter::StateAttack(StateRecord* s)
{
    if (!HasEnemy()) {
        // However the strike ends, the tentacles go down and the brigadier may be
        // interrupted again.
        if (s->stage == 3)
            EndStrike();
        return GoToState("Combat");
    }
    switch (s->stage) {
    case 0:
        SetActivity(ACT_ATTACK_STEP1, false, true);
        return BrigStage(1);
    case 1: {
        if (!IsActivityFinished())
            return BRIG_WAIT;
        m_stateTimer = m_timeBeforeAttack;
        // A visible enemy is struck where it stands now, a hidden but engaged one where it was
        // last known to be. In the remaining case there is no point to aim at, so the brigadier
        // skips to the recovery without a strike.
        if (!HasAIFlags(AIF_ENEMY_HIDDEN)) {
            BaseEntity* enemy = GetEnemy();
            m_attackPoint = enemy ? enemy->GetPosition() : m_enemyLastKnownPos;
        } else if (HasAIFlags(AIF_ENEMY_ENGAGED)) {
            m_attackPoint = m_enemyLastKnownPos;
        } else {
            SetActivity(ACT_ATTACK_STEP3, false, true);
            return BrigStage(4);
        }
        SetActivity(ACT_ATTACK_STEP2, true, true);
        return BrigStage(2);
    }
    case 2: {
        if (m_stateTimer >= BRIG_TIMER_EPSILON)
            return BRIG_WAIT;
        Tentacles* t = GetTentacles();
        if (!t)
            return GoToState("Combat");
        // From here until EndStrike the brigadier counts as being in pain, and m_striking tells
        // the script and activity hooks that there is something to end.
        SetAIFlags(AIF_IN_PAIN);
        m_striking = true;
        t->Show(m_attackPoint, GetRotation());
        t->SetActivity(ACT_STAND_ATTACK, false, true);
        return BrigStage(3);
    }
    case 3: {
        Tentacles* t = GetTentacles();
        if (!t) {
            // Even with the tentacles gone the flags from stage 2 are still set, so the strike has
            // to be ended before the state is left.
            EndStrike();
            return GoToState("Combat");
        }
        if (!t->IsActivityFinished())
            return BRIG_WAIT;
        EndStrike();
        SetActivity(ACT_ATTACK_STEP3, false, true);
        return BrigStage(4);
    }
    case 4:
        if (!IsActivityFinished())
            return BRIG_WAIT;
        SetActivity(ANIM_ACTIVITY_IDLE, true, true);
        m_stateTimer = m_timeBetweenTentacleAttacks;
        return BrigStage(5);
    case 5:
        // The pause after a strike ends early if the enemy comes too close, so that Combat can
        // react without waiting out the timer.
        if (m_stateTimer < BRIG_TIMER_EPSILON || HasAIFlags(AIF_ENEMY_IN_FLEE_RANGE))
            return GoToState("Combat");
        return BRIG_WAIT;
    default:
        return BRIG_DONE;
    }
}

i32 BrigadierCharacter::StatePain(StateRecord* s)
{
    switch (s->stage) {
    case 0:
        SetActivity(HasAIFlags(AIF_HIT_BY_MELEE) ? ACT_PAIN : ACT_PAIN2, false, true);
        return BrigStage(1);
    case 1:
        if (!IsActivityFinished())
            return BRIG_WAIT;
        // After the pain has played the brigadier tries to get away by teleport. Without the
        // ability or a free spot it simply returns to combat.
        if (m_currentActivity != ACT_ATTACK_STEP3 && m_canTeleport && FindTeleportSpot())
            return GoToState("Teleport");
        return GoToState("Combat");
    default:
        return BRIG_DONE;
    }
}

i32 BrigadierCharacter::StateAppear(StateRecord* s)
{
    switch (s->stage) {
    case 0:
        if (BaseCharacter* player = BaseCharacter::GetCurrentPlayer()) {
            const Vec3 p = GetPosition();
            // Only the direction changes: the position passed in is the sunken one that PostSpawn
            // set.
            SetPositionDirection(p, BrigadierFacing(p, player->GetPosition()));
        }
        SetAIFlags(AIF_IN_PAIN);
        SwitchBrigadierBody(*this, false);
        SetActivity(ACT_TELEPORT_FINISH, false, true);
        return BrigStage(1);
    case 1:
        if (!IsActivityFinished())
            return BRIG_WAIT;
        // Same order as at the end of Teleport: the next state is requested first, then the flag,
        // the height and the body are restored before the state returns.
        GoToState("Combat");
        ClearAIFlags(AIF_IN_PAIN);
        FinishBrigadierRise(*this, m_riseHeight);
        SwitchBrigadierBody(*this, true);
        return BRIG_DONE;
    default:
        return BRIG_DONE;
    }
}

i32 BrigadierCharacter::StateExplode(StateRecord* s)
{
    // Tested in every stage, since the corpse can disappear while the timeout runs. Without one
    // there is nothing to burst, and the entity just goes.
    if (!HasCorpse()) {
        Remove();
        return BRIG_DONE;
    }
    switch (s->stage) {
    case 0:
        m_stateTimer = m_explodeTimeout;
        return BrigStage(1);
    case 1: {
        if (m_stateTimer >= BRIG_TIMER_EPSILON)
            return BRIG_WAIT;
        const int main = FindBone("main");
        // The burst is centred on the bone "main", or on the entity's position if the model lacks
        // it. It is read before the removal.
        const Vec3 p = main >= 0 ? GetBoneMatrix(main).GetTranslation() : GetPosition();
        Remove();
        m_explodePos = p;
        m_explodeFrame = EntityContainer::s_updateStamp;
        const char* effect = BrigadierDefString(this, "death_effect");
        const char* boneName = BrigadierDefString(this, "death_effect_bone");
        // The effect needs both its name and a bone key in the definition. If the key names a bone
        // the model does not have, the entity's own matrix is used.
        if (effect && boneName) {
            const int bone = FindBone(boneName);
            if (EffectEntity* fx = SpawnEffectEntity("EffectEntity")) {
                fx->CreateEffect(effect);
                fx->Start(true);
                fx->SetWorldMatrix(bone >= 0 ? GetBoneMatrix(bone) : GetWorldMatrix());
            }
        }
        PlayDefSound("gibs_sound", GetPosition());
        // The removal ends this thread: the blast wave comes with the burst, not a frame
        // later.
        if (const char* blast = BrigadierDefString(this, "gibs_blastwave"))
            BlastWave::SpawnAt(blast, m_explodePos, nullptr);
        return BRIG_DONE;
    }
    default:
        return BRIG_DONE;
    }
}

} // namespace zel::ai
