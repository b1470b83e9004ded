// A monster's damage reactions, death, corpse ragdoll and the corpse's physics.
#include <cmath>

#include "engine/RenderEntity.h"
#include "engine/RenderModel.h"
#include "game/Ondrava/AIManager.h"
#include "game/Ondrava/BaseMonster.h"
#include "game/Ondrava/MonsterTeam.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameClasses.h"
#include "game/entities/RagdollEntity.h"
#include "game/entities/SimpleGib.h"
#include "kernel/CVar.h"
#include "kernel/Log.h"
#include "kernel/Random.h"
#include "physics/IPhysicsBodyEntity.h"
#include "physics/PhysicsActor.h"
#include "physics/TraceHelpers.h"
#include "rendersystem/Pins.h"

namespace zel::ai {

// Carries a monster from a blow to its remains. TakeDamage notes the kind of hit and the attacker,
// lets Evade cancel the blow, and passes what is left to the base class. Killed leads to OnDeath,
// which gibs the monster, starts a death animation or makes the corpse at once. An animated death
// parks its blow in m_deathDamage until DeadUpdate sees the animation end and calls BecomeCorpse.
// The physics methods share m_corpse: its count tells them whether to work on the ragdoll's bodies
// or on the living character.
CVar dbg_alwaysGib("dbg_alwaysGib", CVAR_INT, "0", CVAR_NOSAVE);
// Strength of the push BecomeCorpse gives the ragdoll; the blow's direction is brought to unit
// length before it is multiplied by this.
CVar game_throwScale("game_throwScale", CVAR_FLOAT, "30", CVAR_NOSAVE);

namespace {

// Added to the length in Gib so that a zero direction divides to a zero vector instead of NaN.
constexpr float DAMAGE_DIR_EPSILON = 1.1920929e-7f;
constexpr float DAMAGE_BLOOD_INTERVAL = 0.7f;
constexpr u16 CORPSE_GROUP = 21;

float DamageRandom01()
{
    return float(Rand()) / float(RAND_MAXIMUM);
}

} // namespace

// The order matters: the hit flags are set before Evade, which reads them, and the attacker
// becomes the enemy even if the blow is then evaded. Health is touched in the base class, after
// hit box scaling.
void BaseMonster::TakeDamage(const DamageInfo& info)
{
    // Fired before the AIF_DAMAGE_OFF test, so scripts hear of blows that do no harm.
    ActionList::FireForEntity(m_attackedEvent, this, nullptr);
    if (HasAIFlags(AIF_DAMAGE_OFF))
        return;
    SetAIFlag(AIF_HIT_BY_MELEE, (info.type & (DMG_SWORD | DMG_CLUB)) != 0);
    SetAIFlag(AIF_HIT_BY_BULLET, (info.type & DMG_BULLET) != 0);
    BaseEntity* attacker = info.attacker;
    if (attacker && !IsFriendOf(this, attacker)) {
        const bool player = attacker == BaseCharacter::GetCurrentPlayer();
        // The player or a turret takes over as the enemy at once; another character does so just
        // when the monster has no enemy yet. Friends were ruled out above.
        if (player || IsGameClass(attacker, GameClass::Turret) || (BaseCharacter::Cast(attacker) && !HasEnemy())) {
            m_candidates.Add(attacker->GetPosition(), attacker);
            SetEnemy(attacker);
            SetEnemyLastKnownPos(attacker->GetPosition());
            SetAIFlags(AIF_ENEMY_KNOWN | AIF_ENEMY_HIDDEN | AIF_ENEMY_NOTICED);
            ClearAIFlags(AIF_ENEMY_LOST_NEAR | AIF_HEARD_SOUND);
        }
        // Either way v runs from the attacker's side towards the monster: for melee it comes from
        // the two positions, for the rest from the blow itself.
        const Vec3 v = (info.type & (DMG_SWORD | DMG_CLUB)) ? GetPosition() - attacker->GetPosition() : info.direction;
        const Matrix4& w = GetWorldMatrix();
        // Degrees around the monster, whose front is minus row 2. An attacker straight ahead gives
        // v along row 2 and so 0; one on the side of row 0 gives 90; one behind gives 180 or -180.
        m_hitFromAngle = std::atan2((-v).Dot(w.GetRow(0)), v.Dot(w.GetRow(2))) * 180.0f / 3.14159265f;
    }
    if (Evade(info))
        return;
    // A copy, since the hit box scale changes it while the splat below still needs the blow as it
    // came.
    DamageInfo scaled = info;
    ApplyHitBoxScale(scaled);
    BaseCharacter::TakeDamage(scaled);
    const float now = EntityContainer::s_time;
    ScriptDict splat;
    // The gap is measured from the last damage, not the last splat: after a hit at 0, hits at 0.5
    // and 1.0 leave no blood because each follows the one before by 0.5. A killing blow splats
    // regardless.
    if ((now - m_lastDamageTime > DAMAGE_BLOOD_INTERVAL || IsDead()) && GetDef() &&
        GetDef()->table.GetDict("blood_splat", splat)) {
        Vec3 dir = info.direction;
        // Shifts each axis by -0.2 to 0.2 so that repeated hits do not mark the same spot.
        dir.x += DamageRandom01() * 0.4f - 0.2f;
        dir.y += DamageRandom01() * 0.4f - 0.2f;
        dir.z += DamageRandom01() * 0.4f - 0.2f;
        ProjectBloodSplat(info.position, splat, dir.GetNormalized(), 1.0f);
    }
    m_lastDamageTime = now;
}

// Returns true when the blow is to be dropped, and by then has already switched the thread to the
// "Evade" state. It relies on the hit flags that TakeDamage set for this same blow.
bool BaseMonster::Evade(const DamageInfo& d)
{
    BaseEntity* attacker = d.attacker;
    if (!attacker || HasAIFlags(AIF_PAIN_OFF))
        return false;
    BaseCharacter* player = BaseCharacter::GetCurrentPlayer();
    // The hook is optional, so it is tested before it is called.
    if (attacker == player && GetMonsterWorldHooks().isPlayerInDemonMode &&
        GetMonsterWorldHooks().isPlayerInDemonMode(player))
        return false;
    float p = 0.0f;
    // Bullets are tested first, so a blow of both kinds uses the range values. Shots from nearer
    // than m_rangeEvadeDistance are not evaded.
    if (HasAIFlags(AIF_HIT_BY_BULLET)) {
        if (GetPosition().Distance(attacker->GetPosition()) < m_rangeEvadeDistance)
            return false;
        p = m_rangeEvadeProbability;
    } else if (HasAIFlags(AIF_HIT_BY_MELEE)) {
        p = m_meleeEvadeProbability;
    } else {
        return false;
    }
    if (!(DamageRandom01() < p) || HasAIFlags(AIF_IN_PAIN | AIF_SCRIPT_MOVE))
        return false;
    ClearAIFlags(AIF_DORMANT);
    m_thread.ChangeState("Evade", 0.0f, 0.0f);
    return true;
}

// Limits how often pain interrupts the monster. With a timeout of 2, pain at 10 blocks the next
// until after 12, and blows in between do not extend the wait.
void BaseMonster::OnDamaged(const DamageInfo&)
{
    if (HasAIFlags(AIF_IN_PAIN | AIF_PAIN_OFF))
        return;
    const float now = EntityContainer::s_time;
    if (now > m_nextPainTime) {
        m_nextPainTime = now + m_painTimeout;
        Pain();
    }
}

void BaseMonster::Killed(const DamageInfo& info)
{
    BaseCharacter::Killed(info);
    ActionList::FireForEntity(m_diedEvent, this, nullptr);
    // The corpse stays in the manager's list (corpse searches find it); what leaves now is
    // its share of the line-of-sight cache.
    if (AIVisibilityCache* cache = AIVisibilityCache::Get())
        cache->RemoveEntity(GetId());
    if (MonsterTeam* team = MonsterTeam::Of(this)) {
        // The team is told of the attacker while the dead monster is still a member; after
        // RemoveMonster the link is cleared below.
        team->ShareTarget(info.attacker);
        team->RemoveMonster(this);
    }
    m_team = EntityId();
    DamageInfo copy = info;
    // An equality, not a mask: a blow that mixes bullet with another type keeps its direction.
    if (copy.type == DMG_BULLET)
        copy.direction = copy.direction * 1.5f;
    OnDeath(copy);
}

// Tries three ends in order: gibs, a death animation, a ragdoll at once. If the ragdoll cannot be
// made, the monster is removed, so none is left dead without a body.
void BaseMonster::OnDeath(const DamageInfo& d)
{
    if (dbg_alwaysGib.GetInt() != 0 || ShouldGib(d)) {
        Gib(d);
        m_thread.Clear();
        Remove();
        return;
    }
    PlayDefSound("death_sound", GetPosition());
    const i32 a = GetDeathActivity(d);
    if (a != 0) {
        // Stops the running state; DeadUpdate does not run the thread again until the animation is
        // over and the corpse exists.
        m_thread.Clear();
        m_deathDamage = d;
        // The blow is now kept over many frames, in which these raw pointers could go stale.
        // BecomeCorpse can do without them, as it gives no push after a death pose.
        m_deathDamage.inflictor = nullptr;
        m_deathDamage.attacker = nullptr;
        m_deathDamage.position = Vec3();
        m_deathDamage.actor = nullptr;
        SetActivity(a, false, true);
        m_bDeathPose = true;
        return;
    }
    if (BecomeCorpse(d)) {
        ClearAIFlags(AIF_DORMANT);
        m_thread.ChangeState("Dissolve", 0.0f, 0.0f);
        return;
    }
    m_thread.Clear();
    Remove();
}

// A shorter way to die than Killed: no team or visibility cache work, no gibs and no animation. A
// failed corpse is left to DeadUpdate, which removes a dead monster that has no bodies.
void BaseMonster::Die(const DamageInfo& d)
{
    BaseCharacter::Killed(d);
    ActionList::FireForEntity(m_diedEvent, this, nullptr);
    if (BecomeCorpse(d))
        m_thread.ChangeState("Dissolve", 0.0f, 0.0f);
}

void BaseMonster::Gib(const DamageInfo& d)
{
    // The pieces fly along the blow; a blow without a direction throws them about evenly.
    const float length = std::sqrt(d.direction.LengthSquared()) + DAMAGE_DIR_EPSILON;
    SpawnGibs(this, d.direction * (1.0f / length));
    ScriptDict splat;
    // Falls straight down from one unit above the monster's position, at double scale, to mark the
    // floor.
    if (GetDef() && GetDef()->table.GetDict("blood_splat", splat))
        ProjectBloodSplat(GetPosition() + Vec3(0.0f, 1.0f, 0.0f), splat, Vec3(0.0f, -1.0f, 0.0f), 2.0f);
}

// Picks a random entry of the table, traces 5 units along the direction and puts the decal on the
// entity it meets. An empty table, an entry without a decal name, or a trace that meets no
// BaseEntity ends it silently.
void BaseMonster::ProjectBloodSplat(const Vec3& from, const ScriptDict& table, const Vec3& direction, float scale)
{
    const int n = table.GetLength();
    if (n <= 0)
        return;
    ScriptDict entry;
    if (!table.GetDictByIndex(Rand() % n, entry))
        return;
    const char* decal = nullptr;
    if (!entry.GetString("decal", decal) || !decal)
        return;
    float size = 1.0f;
    entry.GetFloat("size", size);
    TraceResult hit;
    TraceHelpers::TraceLine(from, from + direction * 5.0f, hit, 3, 3);
    if (hit.hitCount == 0)
        return;
    auto* target = dynamic_cast<BaseEntity*>(hit.entity);
    if (!target)
        return;
    const Vec3 n3 = hit.normal.GetNormalized();
    // The helper axis must not be parallel to the normal or the cross product vanishes. A wall
    // uses the up axis; a floor with normal (0, 1, 0) uses the x axis and gets the tangent (0, 0,
    // 1).
    Vec3 tangent = std::fabs(n3.y) < 0.9f ? Vec3(0.0f, 1.0f, 0.0f).Cross(n3) : Vec3(1.0f, 0.0f, 0.0f).Cross(n3);
    tangent = tangent.GetNormalized();
    const float angle = float(Rand()) * 2.0f * 3.14159265f / float(RAND_MAXIMUM) - 3.14159265f;
    // Rodrigues about the normal (the tangent is perpendicular to it).
    tangent = tangent * std::cos(angle) + n3.Cross(tangent) * std::sin(angle);
    DecalArgs args;
    args.name = decal;
    args.position = hit.point;
    args.normal = n3;
    args.axis = tangent;
    // The random factor makes this 0.5 to 1 times size * scale: a size of 1 at scale 2 comes out
    // between 1 and 2.
    args.size = (1.0f + DamageRandom01()) * size * scale * 0.5f;
    args.bone = hit.actor ? target->GetActorBone(hit.actor) : 0;
    target->AddDecal(args);
}

// Succeeds just when the ragdoll has at least one body. Without a definition the mass stays at -1
// and the physics table stays empty.
bool BaseMonster::CreateCorpsePhysics()
{
    float mass = -1.0f;
    ScriptDict physics;
    if (const EntityDef* def = GetDef()) {
        def->table.GetFloat("corpse_mass", mass);
        def->table.GetDict("corpse_physics", physics);
    }
    EntityPhysicsBody body(*this, physics);
    m_corpse.Clear();
    if (!PhysicsShared::CreateEntityRagdoll(body, m_corpse, mass, nullptr)) {
        // The count must be zero after a failure, because the other physics methods take a count
        // above zero as a corpse.
        m_corpse.Clear();
        return false;
    }
    for (i32 i = 0; i < m_corpse.count; ++i)
        PhysicsActor::SetShapesGroupKeepGroup2(m_corpse.entries[i].body, CORPSE_GROUP);
    if (m_corpse.count > 0)
        AttachPhysicsActor(this, m_corpse.entries[0].body);
    // Borrowed from m_corpse, which is why DestroyPhysics nulls it before releasing the ragdoll.
    m_actor = m_corpse.count > 0 ? m_corpse.entries[0].body : nullptr;
    return m_corpse.count > 0;
}

// Swaps the living body for a ragdoll. DestroyPhysics must run before CreateCorpsePhysics: it
// picks what to release by m_corpse.count, and afterwards it would throw away the new ragdoll.
bool BaseMonster::BecomeCorpse(const DamageInfo& d)
{
    SetActivity(ANIM_ACTIVITY_NONE, false, true);
    DestroyHitBoxes();
    DestroyPhysics();
    if (!CreateCorpsePhysics()) {
        m_bDeathPose = false;
        return false;
    }
    // After a death animation there is no push, as the fall has been played and the stored blow
    // has lost its position.
    if (!m_bDeathPose) {
        const Vec3 u = d.direction.GetNormalized();
        if (u.LengthSquared() > 0.0f) {
            // The ray starts 5 units back along the blow, so that it enters the ragdoll from
            // outside and finds the body that was struck.
            PhysicsActor* struck = PhysicsShared::RaycastRagdoll(d.position - u * 5.0f, u, m_corpse);
            PhysicsShared::PushRagdoll(u * game_throwScale.GetFloat(), m_corpse, struck);
        }
    }
    // A corpse without a charge can be neither used nor harvested.
    if (m_corpseCharge > 0.0f) {
        SetFlags(ENTITY_USABLE);
        SetAIFlags(AIF_HARVESTABLE);
    }
    m_bDeathPose = false;
    return true;
}

// Runs a dead monster in two stages: it plays the death pose until BecomeCorpse can take over,
// then drives the corpse and its thread. With neither a pose nor bodies, the monster is removed.
void BaseMonster::DeadUpdate()
{
    const float frame = EntityContainer::s_frameTime;
    if (m_bDeathPose) {
        AnimatedEntity::Update();
        // Waits for the last frame, or for the activity to be gone, so a pose whose activity ended
        // does not hang here.
        if (m_currentActivity != ANIM_ACTIVITY_NONE && !m_lastFrame)
            return;
        if (BecomeCorpse(m_deathDamage)) {
            ClearAIFlags(AIF_DORMANT);
            m_thread.ChangeState("Dissolve", 0.0f, 0.0f);
        } else if (!HasFlags(ENTITY_REMOVED)) {
            Remove();
        }
        return;
    }
    if (m_corpse.count == 0) {
        if (!HasFlags(ENTITY_REMOVED))
            Remove();
        return;
    }
    AnimatedEntity::Update();
    BaseCharacter* player = BaseCharacter::GetCurrentPlayer();
    MonsterWorldHooks& hooks = GetMonsterWorldHooks();
    // The offer is repeated on every such update until AIF_HARVESTED is set, which SetDissolve
    // does. Both hooks are optional.
    if (player && HasAIFlags(AIF_HARVESTABLE) && !HasAIFlags(AIF_HARVESTED) && hooks.canPlayerHarvest &&
        hooks.canPlayerHarvest(player, this)) {
        // The hint ("player_harvest", "Press E to harvest a soul") is shown by the
        // player character when it takes the offer.
        if (hooks.offerHarvestCorpse)
            hooks.offerHarvestCorpse(player, this);
    }
    if (m_stateTimer > 0.0f)
        m_stateTimer -= frame;
    m_thread.Run();
}

// A value above 0.01 is stored and marks the corpse harvested, which ends the harvest offers. A
// value at or below 0.01 finishes the effect by writing a fixed -0.1 and switching the pin off.
// Without a corpse it does nothing.
void BaseMonster::SetDissolve(float value)
{
    if (m_corpse.count == 0)
        return;
    if (value > 0.01f) {
        m_dissolveLastPinValue = value;
        SetAIFlags(AIF_HARVESTED);
        return;
    }
    m_dissolveValue = -0.1f;
    m_dissolvePin = false;
    if (m_renderEntity) {
        m_renderEntity->SetUserFloat(0, m_dissolveValue);
        m_renderEntity->SetPin(rend::PIN_USER2, 0);
        m_renderEntity->InvalidatePins();
    }
}

// --- physics with and without a corpse ---

bool BaseMonster::CreatePhysics()
{
    // A dead monster does not get its living body back: a pose or ragdoll in progress is left
    // alone, otherwise the ragdoll is built.
    if (IsDead()) {
        if (m_bDeathPose || m_corpse.count > 0)
            return true;
        return CreateCorpsePhysics();
    }
    if (!BaseCharacter::CreatePhysics())
        return false;
    CreateHitBoxes("Flesh");
    if (m_startInactive || HasAIFlags(AIF_INACTIVE))
        SetActive(false);
    // A level places its monsters upright; a restored save keeps the pose it was saved in.
    const Vec3 z = GetWorldMatrix().GetRow(2);
    // Row 2 leaning up or down means the monster is tilted. Its forward is minus row 2, flattened
    // here to the ground plane.
    if (std::fabs(z.y) > 1e-6f && !EntityContainer::RestoringSave()) {
        ZEL_LOG_ERROR("Monster %s was set w/ improper direction", GetName() ? GetName() : GetDefName());
        Vec3 forward(-z.x, 0.0f, -z.z);
        // Row 2 was vertical and flattened to nothing, so a fixed direction stands in; normalizing
        // a zero vector gives no heading.
        if (forward.LengthSquared() < 1e-12f)
            forward = Vec3(0.0f, 0.0f, -1.0f);
        SetPositionDirection(GetPosition(), forward.GetNormalized());
        // The body was created in the tilted pose and has to follow the correction.
        UpdatePhysicsPose();
    }
    return true;
}

void BaseMonster::DestroyPhysics()
{
    if (m_corpse.count > 0) {
        m_actor = nullptr;
        PhysicsShared::ReleaseRagdoll(m_corpse);
        m_corpse.Clear();
        return;
    }
    BaseCharacter::DestroyPhysics();
}

// Writes at most capacity pointers and returns how many it wrote. A living monster gives its
// controller's actor; its hit boxes are not listed.
int BaseMonster::GetActors(PhysicsActor** out, int capacity)
{
    if (m_corpse.count > 0) {
        int n = 0;
        for (i32 i = 0; i < m_corpse.count && n < capacity; ++i)
            out[n++] = m_corpse.entries[i].body;
        return n;
    }
    PhysicsActor* a = m_controller ? m_controller->GetActor() : nullptr;
    if (a && capacity > 0) {
        out[0] = a;
        return 1;
    }
    return 0;
}

// Hit boxes are searched first, then the ragdoll. An unknown actor gives 0 without a corpse but -1
// with one, so callers must allow for a negative bone.
int BaseMonster::GetActorBone(PhysicsActor* actor)
{
    RenderModel* model = GetModelData();
    // The cast to u32 turns a negative hit box index into a huge one, so a single comparison
    // rejects both bad ends.
    for (u32 i = 0; i < m_hitBoxCount; ++i)
        if (m_hitBoxes[i].actor == actor && model && u32(m_hitBoxes[i].hitBox) < model->GetHitBoxCount())
            return model->GetHitBox(u32(m_hitBoxes[i].hitBox)).bone;
    if (m_corpse.count == 0)
        return 0;
    for (i32 i = 0; i < m_corpse.count; ++i)
        if (m_corpse.entries[i].body == actor)
            return m_corpse.bones[i];
    return -1;
}

void BaseMonster::SyncFromActor(PhysicsActor* actor)
{
    if (m_corpse.count == 0) {
        BaseCharacter::SyncFromActor(actor);
        return;
    }
    if (HasAIFlags(AIF_INACTIVE))
        return;
    // Copies the poses of all the ragdoll's bodies to their bones, whichever actor was passed in.
    // Entries without a valid bone or body are skipped.
    for (i32 i = 0; i < m_corpse.count; ++i) {
        const i32 bone = m_corpse.bones[i];
        if (bone >= 0 && u32(bone) < m_boneCount && m_corpse.entries[i].body)
            SetBodyPose(bone, m_corpse.entries[i].body->pose);
    }
}

// The opposite way to SyncFromActor: the bones place the bodies. Just dynamic bodies are
// teleported here; MovePhysicsPose moves bodies as kinematic ones.
void BaseMonster::UpdatePhysicsPose()
{
    if (m_corpse.count == 0) {
        BaseCharacter::UpdatePhysicsPose();
        return;
    }
    for (i32 i = 0; i < m_corpse.count; ++i) {
        PhysicsActor* b = m_corpse.entries[i].body;
        const i32 bone = m_corpse.bones[i];
        if (b && b->IsDynamic() && bone >= 0 && u32(bone) < m_boneCount) {
            const Matrix4 pose = GetBoneMatrix(bone);
            b->Teleport(pose);
            // SyncFromActor reads this field, so it is set together with the teleport to keep the
            // old pose from coming back to the bones.
            b->pose = pose;
        }
    }
}

void BaseMonster::MovePhysicsPose()
{
    for (i32 i = 0; i < m_corpse.count; ++i) {
        PhysicsActor* b = m_corpse.entries[i].body;
        const i32 bone = m_corpse.bones[i];
        if (b && bone >= 0 && u32(bone) < m_boneCount)
            b->MoveKinematic(GetBoneMatrix(bone));
    }
}

// flags is a bit set of bones, 32 to a word, and must hold 8 words because bones up to 255 are
// looked up. Bone 37 is bit 5 of word 1. A null set moves nothing.
void BaseMonster::MovePhysicsPoseIf(u32* flags)
{
    if (!flags)
        return;
    for (i32 i = 0; i < m_corpse.count; ++i) {
        PhysicsActor* b = m_corpse.entries[i].body;
        const i32 bone = m_corpse.bones[i];
        if (b && bone >= 0 && bone < 256 && (flags[bone >> 5] >> (bone & 31) & 1u) && u32(bone) < m_boneCount)
            b->MoveKinematic(GetBoneMatrix(bone));
    }
}

void BaseMonster::Remove()
{
    RemoveWeapons();
    BaseCharacter::Remove();
}

} // namespace zel::ai
