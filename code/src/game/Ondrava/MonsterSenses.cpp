// A monster's senses: enemy candidates, choosing and keeping the enemy, sight, notice,
// ranges and hearing.
#include <cmath>

#include "game/Ondrava/AIManager.h"
#include "game/Ondrava/AISoundPool.h"
#include "game/Ondrava/BaseMonster.h"
#include "game/Ondrava/MonsterTeam.h"
#include "game/entities/EntityContainer.h"
#include "kernel/CVar.h"
#include "kernel/Random.h"
#include "physics/TraceHelpers.h"

namespace zel::ai {

// Turns what a monster sees, hears and learns from team mates into one current enemy plus a set of
// AI flags. UpdateSenses drives each think: vision scans for candidates, keeps or replaces the
// enemy, then works out visibility, notice and ranges, and hearing follows only while there is no
// valid enemy. The candidate list is the shared memory, fed by scans, sightings and team reports
// and read when an enemy is chosen. The enemy must be settled before distances and range flags are
// computed, because they measure to its last known position. Light thinks skip the scan and the
// fresh visibility test and work from the flags already set.
extern CVar ai_monsterThink;

namespace {

// Added under the square root when a flat direction is normalized, so that an enemy straight above
// or below gives a zero vector and not a division by zero.
constexpr float SENSES_DIR_EPSILON = 1.1920929e-7f;
constexpr u32 SENSES_SCAN_MAX = 32;
constexpr u32 SENSES_SIGHT_GROUPS = 3;

// Gives an absolute deadline, not a duration: at time 100 with a = 2 and b = 4, a random draw
// halfway gives 103.
float SensesRandomTime(float a, float b)
{
    return EntityContainer::s_time + a + (b - a) * float(Rand()) / float(RAND_MAXIMUM);
}

// Skips the looking monster; everything else blocks.
class SensesSkipSelf : public TraceFilter {
public:
    explicit SensesSkipSelf(const IPhysicsOwner* self) : m_self(self) {}
    bool Ignore(const IPhysicsOwner* entity) const override { return entity == m_self; }

private:
    const IPhysicsOwner* m_self;
};

} // namespace

// --- the listener ---

bool MonsterSoundListener::IgnoreSound(const AISoundNode& node) const
{
    if (!(node.kind & (AI_SOUND_COMBAT | AI_SOUND_DANGER)))
        return true;
    // A negative id is the empty one and is not resolved. A sound whose source has gone is
    // ignored, as are the monster's own sounds and those of its friends.
    BaseEntity* source = node.source.value < 0 ? nullptr : node.source.GetEntity();
    if (!source || source == m_owner || BaseEntity::IsFriendOf(source, m_owner))
        return true;
    if (m_owner && node.other.value == m_owner->GetId().value)
        return true;
    return false;
}

bool MonsterSoundListener::IsInRange(const Vec3& position, float loudness) const
{
    // Squares on both sides spare a square root. Sensitivity 2 and loudness 10 reach 20 units: 400
    // is compared with the squared distance, the limit itself included.
    return m_sensitivity * m_sensitivity * loudness * loudness >= DistanceSq(position);
}

float MonsterSoundListener::DistanceSq(const Vec3& position) const
{
    return m_position.DistanceSquared(position);
}

bool MonsterSoundListener::IsBetter(const AISoundNode& node, const AISoundNode& best) const
{
    if (!IsInRange(node.position, node.loudness))
        return false;
    // Danger displaces a combat sound at any distance, once it is in range; the last condition
    // below stops a plain combat sound from displacing a plain danger one.
    if ((node.kind & AI_SOUND_DANGER) && (best.kind & AI_SOUND_COMBAT))
        return true;
    return DistanceSq(node.position) > DistanceSq(best.position) &&
           !(node.kind == AI_SOUND_COMBAT && best.kind == AI_SOUND_DANGER);
}

// --- the monster ---

bool BaseMonster::HasEnemy() const
{
    BaseEntity* e = m_enemy.value < 0 ? nullptr : m_enemy.GetEntity();
    return e && !e->HasFlags(ENTITY_DEAD | ENTITY_HIDDEN | ENTITY_REMOVED | ENTITY_NOT_A_TARGET);
}

// Returns whatever the id still resolves to, even a dead or hidden entity that HasEnemy refuses,
// so callers that need a live target test HasEnemy first.
BaseEntity* BaseMonster::GetEnemy() const
{
    return m_enemy.value < 0 ? nullptr : m_enemy.GetEntity();
}

void BaseMonster::SetEnemy(BaseEntity* enemy)
{
    // The old id is kept so that OnNewEnemy runs only on a real change; setting the same enemy
    // again, or null, does not call it.
    const EntityId old = m_enemy;
    m_enemy = enemy ? enemy->GetId() : EntityId();
    if (enemy && old.value != m_enemy.value)
        OnNewEnemy(enemy);
}

void BaseMonster::SetEnemyLastKnownPos(const Vec3& position)
{
    if (BaseEntity* e = GetEnemy())
        m_candidates.Add(position, e);
    m_enemyLastKnownPos = position;
}

void BaseMonster::UpdateSenses()
{
    // Recorded ahead of the early return, so it stays current even with the senses off.
    SetAIFlag(AIF_WAS_STANDING, m_bIsStandingOnCollision);
    if (HasAIFlags(AIF_SENSES_OFF))
        return;
    UpdateVision();
    if (HasEnemy())
        if (MonsterTeam* team = MonsterTeam::Of(this))
            team->ShareTarget(GetEnemy());
    const bool cinematic = GetMonsterWorldHooks().isCinematicPlaying && GetMonsterWorldHooks().isCinematicPlaying();
    if (!HasEnemy() && !HasAIFlags(AIF_SENSES_OFF) && !cinematic)
        UpdateHearing();
}

void BaseMonster::UpdateVision()
{
    // Taken before UpdateEnemy, which may drop or replace the enemy; comparing the two ids below
    // tells a lost enemy from a new one.
    const EntityId prev = m_enemy;
    UpdateEnemy();
    const bool wasVisible = HasAIFlags(AIF_ENEMY_VISIBLE);
    if (!HasEnemy()) {
        if (prev.value >= 0)
            m_nextNoticeTime = SensesRandomTime(m_minLoseNoticeTimeout, m_maxLoseNoticeTimeout);
        UpdateNotice(wasVisible);
        return;
    }
    BaseEntity* enemy = GetEnemy();
    const Vec3* box = enemy->GetBoundingBox();
    // Half the size of the enemy's box, taken off the distances below so they run to its edge;
    // without a box it is zero and they run to the point.
    const Vec3 h = box ? (box[1] - box[0]) * 0.5f : Vec3();
    const Vec3 own = GetPosition();
    if (!HasAIFlags(AIF_LIGHT_THINK)) {
        // A newly taken enemy counts as visible for this think, whatever sight test EngageEnemy
        // stored. From the next full think on, the cone or feel distance together with line of
        // sight decides.
        if (prev.value != m_enemy.value) {
            SetAIFlags(AIF_ENEMY_VISIBLE);
            m_nextNoticeTime = SensesRandomTime(m_minNoticeTimeout, m_maxNoticeTimeout);
        } else {
            const bool visible = (IsInViewCone(enemy) || own.Distance(enemy->GetPosition()) < m_distToFeel) &&
                                 HasLineOfSight(enemy);
            SetAIFlag(AIF_ENEMY_VISIBLE, visible);
            UpdateNotice(wasVisible);
        }
        if (HasAIFlags(AIF_ENEMY_VISIBLE)) {
            SetEnemyLastKnownPos(enemy->GetPosition());
            ClearAIFlags(AIF_ENEMY_LOST_NEAR | AIF_ENEMY_HIDDEN);
            SetAIFlags(AIF_ENEMY_KNOWN);
        }
    }
    // Measured to the last known position, which stands still while the enemy is out of sight.
    // With an offset of x = 3, z = 4 and half extents of 0.5, the flat distance is 5 - 0.71 =
    // 4.29; overlap clamps to 0.
    const Vec3 d = m_enemyLastKnownPos - own;
    m_distToEnemy = std::fmax(0.0f, d.Length() - h.Length());
    m_distToEnemy2d = std::fmax(0.0f, std::sqrt(d.x * d.x + d.z * d.z) - std::sqrt(h.x * h.x + h.z * h.z));
    const bool visible = HasAIFlags(AIF_ENEMY_VISIBLE);
    if (visible) {
        // Flee range wins over attack range: with limits of 2 and 10, an enemy at 1.5 sets only
        // the flee flag and one at 6 only the attack flag.
        const bool flee = m_distToEnemy2d < m_distToFlee;
        SetAIFlag(AIF_ENEMY_IN_FLEE_RANGE, flee);
        SetAIFlag(AIF_ENEMY_IN_ATTACK_RANGE, !flee && m_distToEnemy2d < m_distToAttack);
    } else {
        // An unseen enemy counts as in attack range for as long as it stays noticed, whatever the
        // distance. The flee flag keeps its last value here.
        SetAIFlag(AIF_ENEMY_IN_ATTACK_RANGE, HasAIFlags(AIF_ENEMY_NOTICED));
    }
    // Runs again each think until the enemy is lost near, so a monster walking to the last known
    // spot changes from hidden to lost near once inside flee distance.
    if (!visible && HasAIFlags(AIF_ENEMY_KNOWN) && !HasAIFlags(AIF_ENEMY_LOST_NEAR)) {
        SetAIFlags(AIF_ENEMY_HIDDEN);
        if (m_distToEnemy2d < m_distToFlee) {
            ClearAIFlags(AIF_ENEMY_HIDDEN);
            SetAIFlags(AIF_ENEMY_LOST_NEAR);
        }
    }
    SetAIFlag(AIF_ENEMY_ENGAGED, HasEnemy() && (visible || !HasAIFlags(AIF_ENEMY_LOST_NEAR)));
    bool front = false;
    if (visible) {
        const Vec3 flat(d.x, 0.0f, d.z);
        const Vec3 unit = flat * (1.0f / std::sqrt(flat.LengthSquared() + SENSES_DIR_EPSILON));
        front = (-GetWorldMatrix().GetRow(2)).Dot(unit) > m_minDotProductToFace;
    }
    SetAIFlag(AIF_ENEMY_IN_FRONT, front);
}

// Makes notice a delayed follower of visibility. A change of visibility draws a random deadline,
// and the flag flips only on a later think past it: seen at 10 with a delay of 0.5, the enemy is
// noticed after 10.5 if still in view.
void BaseMonster::UpdateNotice(bool wasVisible)
{
    const bool visible = HasAIFlags(AIF_ENEMY_VISIBLE);
    const float now = EntityContainer::s_time;
    if (visible && wasVisible) {
        if (!HasAIFlags(AIF_ENEMY_NOTICED) && now > m_nextNoticeTime)
            SetAIFlags(AIF_ENEMY_NOTICED);
    } else if (visible) {
        m_nextNoticeTime = SensesRandomTime(m_minNoticeTimeout, m_maxNoticeTimeout);
    } else if (!wasVisible) {
        if (HasAIFlags(AIF_ENEMY_NOTICED) && now > m_nextNoticeTime)
            ClearAIFlags(AIF_ENEMY_NOTICED);
    } else {
        m_nextNoticeTime = SensesRandomTime(m_minLoseNoticeTimeout, m_maxLoseNoticeTimeout);
    }
}

void BaseMonster::UpdateEnemy()
{
    if (HasAIFlags(AIF_LIGHT_THINK))
        return;
    ScanForEnemies();
    if (BaseEntity* e = GetEnemy()) {
        const bool keepable = !e->HasFlags(ENTITY_DEAD | ENTITY_HIDDEN | ENTITY_NOT_A_TARGET) && !IsFriendOf(this, e);
        // A failed route alone does not cost the monster its enemy; it is dropped only if it is
        // also out of sight and AIF_KEEP_ENEMY is not set.
        if (keepable && (HasAIFlags(AIF_KEEP_ENEMY) || !HasAIFlags(AIF_ROUTE_FAILED) || HasLineOfSight(e))) {
            TurnOnNearerPlayer(e);
            return;
        }
        // Without the stale mark, ChooseEnemy at the end of this method could pick the dropped
        // enemy straight back.
        m_candidates.MarkStale(e->GetId());
        NavGoal stop;
        m_nav.SetGoal(stop, 0);
        m_enemy = EntityId();
    } else if (m_enemy.value >= 0) {
        m_enemy = EntityId();
    }
    ChooseEnemy();
}

// A monster busy with another enemy turns on the hero who comes nearer than that enemy,
// once he is seen (this think's scan found him, or a team mate shared him just now): a
// hero who walks into a fight is fought, however long the fight has gone on.
// Takes enemy as the monster's engaged enemy, last known at position, and marks whether
// it is in sight.
static void EngageEnemy(BaseMonster& monster, BaseEntity* enemy, const Vec3& position)
{
    // Must come before SetEnemyLastKnownPos, which files the position under the current enemy.
    monster.SetEnemy(enemy);
    monster.SetEnemyLastKnownPos(position);
    monster.SetAIFlags(AIF_ENEMY_KNOWN | AIF_ENEMY_ENGAGED);
    monster.ClearAIFlags(AIF_ENEMY_LOST_NEAR | AIF_ENEMY_NOTICED);
    const bool visible = monster.HasLineOfSight(enemy);
    monster.SetAIFlag(AIF_ENEMY_VISIBLE, visible);
    monster.SetAIFlag(AIF_ENEMY_HIDDEN, !visible);
}

void BaseMonster::TurnOnNearerPlayer(BaseEntity* enemy)
{
    BaseCharacter* player = BaseCharacter::GetCurrentPlayer();
    if (!player || player == enemy || HasAIFlags(AIF_KEEP_ENEMY))
        return;
    const EntityId id = player->GetId();
    const float now = EntityContainer::s_time;
    for (u32 i = 0; i < m_candidates.GetCount(); ++i) {
        const EnemyCandidate& r = m_candidates.At(i);
        if (r.entity.value != id.value)
            continue;
        if (r.stale || r.time < now)
            return;
        const Vec3 own = GetPosition();
        // On equal distance the old enemy is kept.
        if (own.DistanceSquared(r.position) >= own.DistanceSquared(enemy->GetPosition()))
            return;
        // The way to the old enemy goes with it, as when an enemy is dropped.
        NavGoal stop;
        m_nav.SetGoal(stop, 0);
        EngageEnemy(*this, player, r.position);
        return;
    }
}

void BaseMonster::ChooseEnemy()
{
    const Vec3 own = GetPosition();
    i32 taken = -1;
    float best = 0.0f;
    for (u32 i = 0; i < m_candidates.GetCount(); ++i) {
        const EnemyCandidate& r = m_candidates.At(i);
        if (r.stale)
            continue;
        const float d2 = own.DistanceSquared(r.position);
        // A pick that no longer resolves gives way to the next entry that is not stale, even a
        // farther one; otherwise only a strictly nearer entry wins.
        const bool takenResolves = taken >= 0 && m_candidates.At(u32(taken)).entity.GetEntity();
        if (!takenResolves || d2 < best) {
            taken = i32(i);
            best = d2;
        }
    }
    if (taken < 0)
        return;
    // Copied, since EngageEnemy adds to the candidate list while this position is still in use.
    const EnemyCandidate r = m_candidates.At(u32(taken));
    BaseEntity* winner = r.entity.GetEntity();
    if (!winner)
        return;
    EngageEnemy(*this, winner, r.position);
}

void BaseMonster::ScanForEnemies()
{
    // The player is tested apart from the radius query, so m_distToAware does not limit him.
    if (BaseCharacter* player = BaseCharacter::GetCurrentPlayer())
        if (!IsRejectedTarget(player))
            m_candidates.Add(player->GetPosition(), player);
    if (AIManager* manager = AIManager::Get()) {
        BaseMonster* found[SENSES_SCAN_MAX];
        const u32 n = manager->GetMonstersInRadius(m_distToAware, GetPosition(), found, SENSES_SCAN_MAX);
        for (u32 i = 0; i < n; ++i)
            if (!IsRejectedTarget(found[i]))
                m_candidates.Add(found[i]->GetPosition(), found[i]);
    }
    m_candidates.Update();
}

// Runs the cheap flag, group and height tests first and leaves the line of sight, which may need a
// trace, to the end.
bool BaseMonster::IsRejectedTarget(BaseEntity* e)
{
    if (!e || e == this)
        return true;
    if (e->HasFlags(ENTITY_DEAD | ENTITY_NOT_A_TARGET) || !e->HasFlags(ENTITY_DAMAGEABLE))
        return true;
    if (e->m_relationshipGroup == m_relationshipGroup || IsFriendOf(this, e))
        return true;
    // Someone who is not an outright enemy still passes if already on the candidate list, as after
    // a team mate's report.
    if (!IsEnemyOf(this, e) && !m_candidates.Contains(e->GetId()))
        return true;
    const Vec3 pos = e->GetPosition();
    if (std::fabs(GetPosition().y - pos.y) > m_heightToIgnore)
        return true;
    if (GetEyePos().DistanceSquared(pos) > m_distToFeel * m_distToFeel && !IsInViewCone(e))
        return true;
    return !HasLineOfSight(e);
}

// Characters are tested eye to eye, with the answer cached per pair of ids, and any hit blocks.
// Others are traced to the centre of their bounds, where a hit on the target itself counts as
// seeing it.
bool BaseMonster::HasLineOfSight(BaseEntity* e)
{
    if (!e || e->HasFlags(ENTITY_NOT_RENDERABLE))
        return false;
    const float now = EntityContainer::s_time;
    if (BaseCharacter* c = BaseCharacter::Cast(e)) {
        AIVisibilityCache* cache = AIVisibilityCache::Get();
        i32 slot = cache ? cache->Find(GetId(), c->GetId()) : -1;
        if (slot >= 0 && now <= cache->At(u32(slot)).time + AI_VISIBILITY_TIMEOUT)
            return cache->At(u32(slot)).visible != 0;
        TraceResult result;
        TraceHelpers::TraceLineIgnoreEntity(GetEyePos(), c->GetEyePos(), result, 3, SENSES_SIGHT_GROUPS, this);
        const bool visible = result.hitCount == 0;
        // Only a missing pair is inserted; an expired one is refreshed in its own slot. If no slot
        // is given, the result is still returned, just not cached.
        if (cache && slot < 0)
            slot = cache->Insert(GetId(), c->GetId(), now);
        if (cache && slot >= 0) {
            cache->At(u32(slot)).visible = visible ? 1 : 0;
            cache->At(u32(slot)).time = now;
        }
        return visible;
    }
    TraceResult result;
    SensesSkipSelf filter(this);
    TraceHelpers::TraceLine(GetEyePos(), e->GetBoundsCenter(), result, 3, SENSES_SIGHT_GROUPS, &filter);
    return result.hitCount == 0 || result.entity == static_cast<IPhysicsOwner*>(e);
}

void BaseMonster::UpdateHearing()
{
    AISoundPool* pool = AISoundPool::Get();
    if (!pool)
        return;
    // Set before FindBest, because the listener judges range from this position.
    m_listener.m_position = GetEyePos();
    const AISoundNode* node = pool->FindBest(m_listener);
    if (!node)
        return;
    if (node->kind == AI_SOUND_FOOTSTEP && GetPosition().DistanceSquared(node->position) <= 16.0f)
        return;
    SetAIFlags(AIF_HEARD_SOUND);
    // Kept as a copy, with its link cut, so that it holds no place in the pool's chain.
    m_heardSound = *node;
    m_heardSound.next = -1;
}

// A monster without a valid enemy adopts the target at once, while a busy one only files it as a
// candidate. A target that HasEnemy refuses, such as a dead one, is not filed by the last step.
void BaseMonster::ShareTarget(BaseEntity* target)
{
    if (!target)
        return;
    if (!HasEnemy()) {
        SetEnemy(target);
        SetAIFlags(AIF_ENEMY_KNOWN);
        SetEnemyLastKnownPos(target->GetPosition());
    }
    if (HasEnemy())
        m_candidates.Add(target->GetPosition(), target);
}

} // namespace zel::ai
