// The explosions: the spherical BlastWave and the travelling DirectedBlastWave.
#include "game/weapons/BlastWave.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

#include "game/entities/DamageInfo.h"
#include "game/entities/EffectEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/EntityEffects.h"
#include "game/entities/GameClasses.h"
#include "game/entities/GameMaterial.h"
#include "game/entities/RelationshipTable.h"
#include "game/entities/ScreenEffects.h"
#include "game/weapons/WeaponUtil.h"
#include "kernel/CVar.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsShared.h"
#include "physics/TraceHelpers.h"
#include "platform/physics/SdkActor.h"
#include "platform/physics/SdkTypes.h"
#include "rendersystem/HelperDraw.h"
#include "sound/SoundSystem.h"

namespace zel::ai {

namespace {

// Two kinds of explosion that push bodies, deal damage and shake the screen. Both take their
// tuning from the entity definition in Spawn and switch updating on, so the work begins with the
// first Update and the spawner can set position and owner in between. BlastWave does its work in
// one pass: it gathers the bodies in a sphere, pushes them, damages each listed entity once, plays
// the impact effects and removes itself. DirectedBlastWave travels forward frame by frame, sweeps
// a widening box and remembers whom it has dealt with until its distance is covered.
constexpr float BLAST_DEG_TO_RAD = 0.0174533f;

zelUnk* CreateBlastWaveObject()
{
    return new (std::nothrow) BlastWave();
}

zelUnk* CreateDirectedBlastWaveObject()
{
    return new (std::nothrow) DirectedBlastWave();
}

// A key that is missing, not a float or not finite leaves out untouched, so the value the caller
// put there beforehand serves as the default and no NaN gets into the force sums.
void BlastReadFloat(const ScriptDict& def, const char* key, float& out)
{
    float v = 0.0f;
    if (def.GetType(key) == ScriptValueType::Float && def.GetFloat(key, v) && std::isfinite(v))
        out = v;
}

void BlastReadBool(const ScriptDict& def, const char* key, bool& out)
{
    bool v = false;
    if (def.GetType(key) != ScriptValueType::Null && def.GetBool(key, v))
        out = v;
}

// The four values must hold their defaults before the call: a missing shake table changes nothing,
// and a table with just a radius replaces the radius alone.
void BlastReadShake(const ScriptDict& def, float& radius, float& amplitude, float& frequency, float& duration)
{
    ScriptDict shake;
    if (def.GetType("shake") != ScriptValueType::Table || !def.GetDict("shake", shake))
        return;
    BlastReadFloat(shake, "radius", radius);
    BlastReadFloat(shake, "amplitude", amplitude);
    BlastReadFloat(shake, "frequency", frequency);
    BlastReadFloat(shake, "duration", duration);
}

float BlastReadUpTerm(const ScriptDict& def)
{
    float u = 0.1f;
    BlastReadFloat(def, "up_term", u);
    // The limit of 0.9 keeps the term shorter than the unit direction it is added to, so the sum
    // cannot cancel out for a body straight below the blast. A definition with 2.0 ends up with
    // 0.9, one with 0 with 0.1.
    return std::clamp(u, 0.1f, 0.9f);
}

BaseEntity* BlastEntityOf(const PhysicsActor* actor)
{
    return actor ? EntityOfOwner(actor->owner) : nullptr;
}

// The mass factor of an impulse; a body that cannot move is only told of the impact.
float BlastMassFactor(const PhysicsActor* actor, bool directVelocityChange)
{
    // Without the flag heavy bodies gain less speed. With it the impulse is multiplied by the
    // mass, which the physics divides out again: a strength of 5 gives a body of mass 2 an impulse
    // of 10 and one of mass 50 an impulse of 250, and both gain a speed of 5.
    if (!directVelocityChange)
        return 1.0f;
    if (actor->IsDynamic() && !actor->IsKinematic()) {
        const float m = actor->GetMass();
        return std::isfinite(m) ? m : 1.0f;
    }
    return BLAST_STATIC_MASS;
}

bool BlastFinite(const Vec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Whether the owner's chain is spared and this entity belongs to it.
bool BlastSpares(BaseEntity* owner, bool ownerFlag, BaseEntity* entity)
{
    return !ownerFlag && owner && entity && BaseEntity::IsInHierarchyOf(entity, owner);
}

bool BlastFriendly(const BaseEntity* blast, const BaseEntity* entity)
{
    const RelationshipTable* table = RelationshipTable::Get();
    return table && table->Get(blast->m_relationshipGroup, entity->m_relationshipGroup) == RELATIONSHIP_FRIENDLY;
}

void BlastPush(PhysicsActor* actor, const Vec3& impulse, const Vec3& point, u32 mode)
{
    if (actor->IsDynamic() && !actor->IsKinematic() && BlastFinite(impulse)) {
        actor->AddForceAtPos(impulse, point, mode);
        actor->WakeUp();
    }
}

struct BlastCandidate {
    BaseEntity* entity;
    Vec3 offset;
};

// The candidates' slots by entity: an open-addressed table of candidate indices + 1, so a
// blast among many entities finds an entity's earlier actor without a scan of the list.
constexpr u32 BLAST_CANDIDATE_SLOTS = 2 * BLAST_MAX_CANDIDATES; // a power of two
// Find wraps round by masking with the size less one, which works as a modulo only for a power of
// two.
static_assert((BLAST_CANDIDATE_SLOTS & (BLAST_CANDIDATE_SLOTS - 1)) == 0);

// At most half of the slots fill up, since there are twice as many as candidates; a probe
// therefore meets an empty slot sooner or later and ends. Storing the index plus one leaves 0 free
// to mean empty.
struct BlastCandidateIndex {
    u16 slots[BLAST_CANDIDATE_SLOTS] = {};

    // The slot of entity's index: its candidate's index + 1, or 0 where it would go.
    u16& Find(const BlastCandidate* candidates, const BaseEntity* entity)
    {
        u32 h = u32((reinterpret_cast<uintptr_t>(entity) >> 4) * 2654435761u) & (BLAST_CANDIDATE_SLOTS - 1);
        while (slots[h] != 0 && candidates[slots[h] - 1].entity != entity)
            h = (h + 1) & (BLAST_CANDIDATE_SLOTS - 1);
        return slots[h];
    }
};

} // namespace

ClassDesc BlastWave::s_classDesc = {"BlastWave", sizeof(BlastWave), &CreateBlastWaveObject, &zelUnk::Destroy,
                                    &BaseEntity::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};
ClassDesc DirectedBlastWave::s_classDesc = {"DirectedBlastWave", sizeof(DirectedBlastWave),
                                            &CreateDirectedBlastWaveObject, &zelUnk::Destroy,
                                            &BaseEntity::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};

BaseEntity* BlastWave::Create()
{
    return new (std::nothrow) BlastWave();
}

BlastWave::BlastWave()
{
    SetClassDesc(&s_classDesc);
    m_flags |= ENTITY_NOT_RENDERABLE;
}

void BlastWave::Spawn(const ScriptDict& def)
{
    BaseEntity::Spawn(def);
    BlastReadFloat(def, "intensity", m_intensity);
    BlastReadFloat(def, "damage_intensity", m_damageIntensity);
    BlastReadFloat(def, "blast_minDistance", m_minDistance);
    BlastReadFloat(def, "blast_radius", m_radius);
    m_upTerm = Vec3(0.0f, BlastReadUpTerm(def), 0.0f);
    BlastReadBool(def, "direct_velocity_change", m_directVelocityChange);
    BlastReadBool(def, "apply_shake", m_applyShake);
    // FallOff divides by the radius less the minimum distance. A larger minimum would make that
    // span negative, so the core of full strength is dropped instead.
    if (m_minDistance > m_radius) {
        ZEL_LOG_ERROR("minDistance > maxDistance for BlastWave def '%s'", GetDefName() ? GetDefName() : "");
        m_minDistance = 0.0f;
    }
    if (m_applyShake) {
        // The default derives from the blast radius, which must be read first: a radius of 6
        // shakes the screen out to 12 unless the shake table says otherwise.
        m_shakeRadius = 2.0f * m_radius;
        m_shakeAmplitude = 5.0f;
        m_shakeFrequency = 50.0f;
        m_shakeDuration = 1.0f;
        BlastReadShake(def, m_shakeRadius, m_shakeAmplitude, m_shakeFrequency, m_shakeDuration);
    }
    // The explosion waits for the next Update, which lets SpawnAt move the blast and give it an
    // owner after Spawn has returned.
    m_flags |= ENTITY_UPDATING;
    SetUpdating(true);
}

void BlastWave::Update()
{
    Explode(this);
}

// The owner is kept as an id because it may be gone before the blast goes off. A null owner clears
// the id but leaves the relationship group as it was. With ownerFlag false the owner's hierarchy
// is spared; with true it is hit like others.
void BlastWave::SetOwner(BaseEntity* owner, bool ownerFlag)
{
    m_owner = owner ? owner->GetId() : EntityId();
    if (owner)
        SetRelationshipGroup(owner->m_relationshipGroup);
    m_ownerFlag = ownerFlag;
}

// Full strength up to the minimum distance, then an exponential drop to about a tenth at the
// radius, as exp(-2.3) is 0.1. With minimum 1 and radius 5, a distance of 3 gives exp(-1.15),
// about 0.32. There is no cut at the radius: beyond it the value goes on shrinking. If the two
// distances are equal, whatever lies further out gets 0.
float BlastWave::FallOff(float x) const
{
    if (x <= m_minDistance)
        return 1.0f;
    const float span = m_radius - m_minDistance;
    if (!(span > 0.0f))
        return 0.0f;
    return std::exp(-2.3f * (x - m_minDistance) / span);
}

void BlastWave::SpawnAt(const char* defName, const Vec3& position, BaseEntity* owner)
{
    BlastWave* b = SpawnBlastWave(defName);
    if (!b)
        return;
    Matrix4 m = b->GetWorldMatrix();
    m.SetTranslation(position);
    b->SetWorldMatrix(m);
    // Passing the blast's own flag back keeps the setting it was spawned with; just the owner and
    // the group change.
    if (owner)
        b->SetOwner(owner, b->m_ownerFlag);
}

void BlastWave::Explode(BlastWave* blast)
{
    if (!blast)
        return;
    const Vec3 c = blast->GetPosition();
    BaseEntity* owner = blast->m_owner.GetEntity();
    OverlapResult found;
    PhysicsShared::OverlapSphere(c, blast->m_radius, sdk::DYNAMIC_SHAPES, BLAST_OVERLAP_GROUPS, true, found);

    BlastCandidate candidates[BLAST_MAX_CANDIDATES];
    u32 candidateCount = 0;
    BlastCandidateIndex index;
    float nearest = 3.402823466e+38f;
    const i32 count = std::min<i32>(found.count, i32(BLAST_MAX_ACTORS));
    for (i32 i = 0; i < count; ++i) {
        PhysicsActor* actor = found.actors[i] ? static_cast<PhysicsActor*>(found.actors[i]->userData) : nullptr;
        if (!actor)
            continue;
        BaseEntity* entity = BlastEntityOf(actor);
        if (BlastSpares(owner, blast->m_ownerFlag, entity))
            continue;
        const Vec3 d = actor->pose.GetTranslation() - c;
        const float dist = d.Length();
        // Remembers the first shape's material of the nearest body, which chooses the impact
        // effect further down. Spared bodies have been skipped already and cannot set it.
        if (blast->m_surfaceSearch && dist < nearest && actor->actor && actor->actor->GetShapeCount() > 0) {
            nearest = dist;
            blast->m_surfaceMaterial = actor->actor->GetShapes()[0]->GetMaterial();
        }
        const Vec3 p = SafeNormalize(SafeNormalize(d) + blast->m_upTerm);
        const float m = BlastMassFactor(actor, blast->m_directVelocityChange);
        // Shifting the distance by 0.3 of the radius makes the push fall below the damage curve:
        // with radius 10 and minimum 0, a body at the centre gets exp(-0.69), about 0.5, and one
        // at the edge about 0.05.
        const Vec3 impulse = p * (blast->m_intensity * blast->FallOff(dist + 0.3f * blast->m_radius) * m);
        // The entity hears of the impact whether or not its body can move: a soldier's kinematic
        // body is not pushed, yet HumanEntity::OnImpact kills it from here. Friends are pushed
        // too, since the friend test below guards the damage alone.
        if (entity)
            entity->OnImpact(actor, impulse, c, owner);
        BlastPush(actor, impulse, c, sdk::IMPULSE);
        if (!entity || BaseEntity::IsInHierarchyOf(entity, blast) || BlastFriendly(blast, entity))
            continue;
        // An entity can have several bodies in the sphere. It is listed once with the offset of
        // its closest one, so bodies at 5, 2 and 3 lead to a single hit worked out for 2.
        u16& slot = index.Find(candidates, entity);
        if (slot != 0) {
            BlastCandidate& known = candidates[slot - 1];
            if (d.LengthSquared() < known.offset.LengthSquared())
                known.offset = d;
        } else if (candidateCount < BLAST_MAX_CANDIDATES) {
            candidates[candidateCount++] = BlastCandidate{entity, d};
            slot = u16(candidateCount);
        }
    }

    const bool debug = cl_debugExplosions.GetInt() != 0;
    const float maxDamage = blast->m_damageFactor * blast->m_damageIntensity;
    if (debug)
        Log::ConsolePrintf("^1Explosion: minDist %.3f, maxDist %.3f, maxDamage %.3f, total damageable entities: %d",
                           double(blast->m_minDistance), double(blast->m_radius), double(maxDamage),
                           int(candidateCount));
    // Damage waits until the gathering loop is done, because the closest body of an entity is
    // known only then.
    for (u32 k = 0; k < candidateCount; ++k) {
        const float dist = candidates[k].offset.Length();
        const float damage = blast->FallOff(dist) * maxDamage;
        if (debug)
            Log::ConsolePrintf("Entity '%s', distance %.3f, damage %.3f",
                               candidates[k].entity->GetName() ? candidates[k].entity->GetName() : "<noname>",
                               double(dist), double(damage));
        if (!std::isfinite(damage))
            continue;
        DamageInfo info;
        info.InitWithDirection(blast, owner, c, SafeNormalize(candidates[k].offset), damage,
                               DMG_EXPLOSION | DMG_ALWAYSGIB);
        candidates[k].entity->TakeDamage(info);
        // The damage may have removed the blast's owner.
        owner = blast->m_owner.GetEntity();
    }

    const char* impact = nullptr;
    const EntityDef* def = blast->GetDef();
    if (def && def->table.GetType("impact_type") == ScriptValueType::String)
        def->table.GetString("impact_type", impact);
    GameMaterialManager* materials = GameMaterialManager::Get();
    if (impact && *impact && materials) {
        // Six rays look for the closest static surface to carry the decal. They start 0.1 behind
        // the centre, so a blast sitting right on a wall or floor still crosses it.
        static const Vec3 axes[6] = {Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1),
                                     Vec3(-1, 0, 0), Vec3(0, -1, 0), Vec3(0, 0, -1)};
        TraceResult best;
        best.distance = 3.402823466e+38f;
        bool found6 = false;
        for (const Vec3& a : axes) {
            TraceResult r;
            const Vec3 from = c - a * 0.1f;
            TraceHelpers::TraceLine(from, from + a * blast->m_radius, r, sdk::STATIC_SHAPES, 2u);
            if (r.hitCount > 0 && r.distance < best.distance) {
                best = r;
                found6 = true;
            }
        }
        if (found6) {
            BaseEntity* hit = EntityOfOwner(best.entity);
            const int bone = hit && best.actor ? hit->GetActorBone(best.actor) : 0;
            GameMaterial* gm = best.shape ? PhysicsShared::GetShapeGameMaterial(*best.shape) : nullptr;
            if (gm)
                materials->SpawnDecal(gm, impact, best.point, best.normal, hit, bone);
        }
        GameMaterial* surface = PhysicsShared::GetShapeGameMaterialByIndex(blast->m_surfaceMaterial);
        if (!surface)
            surface = materials->GetDefault();
        if (surface)
            materials->PlayEffect(surface, c, Vec3(0.0f, 1.0f, 0.0f), impact, nullptr, 0,
                                  MATERIAL_EFFECT_PARTICLES | MATERIAL_EFFECT_SOUND | MATERIAL_EFFECT_DECAL);
    }
    if (blast->m_applyShake)
        if (ScreenEffects* fx = ScreenEffects::Get())
            fx->AddShake(c, blast->m_shakeDuration, blast->m_shakeRadius, blast->m_shakeAmplitude,
                         blast->m_shakeFrequency);
    blast->Remove();
}

// ---- DirectedBlastWave ------------------------------------------------------------------

BaseEntity* DirectedBlastWave::Create()
{
    return new (std::nothrow) DirectedBlastWave();
}

DirectedBlastWave::DirectedBlastWave()
{
    SetClassDesc(&s_classDesc);
    m_flags |= ENTITY_NOT_RENDERABLE;
}

DirectedBlastWave::~DirectedBlastWave() = default;

void DirectedBlastWave::Spawn(const ScriptDict& def)
{
    BaseEntity::Spawn(def);
    BlastReadFloat(def, "intensity", m_intensity);
    BlastReadFloat(def, "damage_intensity", m_damageIntensity);
    float degrees = 15.0f;
    BlastReadFloat(def, "dispertion", degrees);
    // Kept below 90 degrees because Update takes the tangent: at 89 the box's half-width is about
    // 57 times the distance covered, and towards 90 it would grow without bound.
    m_dispersion = std::clamp(degrees, 0.0f, 89.0f) * BLAST_DEG_TO_RAD;
    BlastReadFloat(def, "distance", m_distance);
    // Update divides by the distance, so zero or a negative value is replaced by a tiny positive
    // length.
    if (!(m_distance > 0.0f))
        m_distance = 0.001f;
    m_upTerm = Vec3(0.0f, BlastReadUpTerm(def), 0.0f);
    BlastReadFloat(def, "velocity", m_velocity);
    BlastReadBool(def, "direct_velocity_change", m_directVelocityChange);
    BlastReadBool(def, "apply_shake", m_applyShake);
    if (m_applyShake) {
        m_shakeRadius = m_distance;
        m_shakeAmplitude = 5.0f;
        m_shakeFrequency = 50.0f;
        m_shakeDuration = 1.0f;
        BlastReadShake(def, m_shakeRadius, m_shakeAmplitude, m_shakeFrequency, m_shakeDuration);
    }
    const char* effect = nullptr;
    if (def.GetType("effect") == ScriptValueType::String && def.GetString("effect", effect) && effect && *effect) {
        effects::LoadEffect(effect);
        if (EffectEntity* fx = SpawnEffectEntity("EffectEntity")) {
            fx->CreateEffect(effect);
            fx->Start(true);
            AddChild(fx);
            m_effect = fx->GetId();
        }
    }
    const char* sound = nullptr;
    if (def.GetType("sound") == ScriptValueType::String && def.GetString("sound", sound) && sound && *sound)
        PrecacheDefSound("sound");
    m_flags |= ENTITY_UPDATING;
    SetUpdating(true);
}

void DirectedBlastWave::SetOwner(BaseEntity* owner, bool ownerFlag)
{
    m_owner = owner ? owner->GetId() : EntityId();
    if (owner)
        SetRelationshipGroup(owner->m_relationshipGroup);
    m_ownerFlag = ownerFlag;
}

void DirectedBlastWave::Update()
{
    if (HasFlags(ENTITY_REMOVED))
        return;
    const float T = EntityContainer::s_frameTime;
    const float step = m_velocity * T;
    m_travelled += step;
    const Vec3 p = GetPosition();
    const Vec3 f = GetDirection();
    Matrix4 m = GetWorldMatrix();
    m.SetTranslation(p + f * step);
    SetWorldMatrix(m);

    if (!m_sound.IsValid()) {
        m_sound = PlayDefSound("sound", p, false, 1.0f, 1.0f, f * m_velocity);
    } else if (SoundSystem::Get()) {
        m_sound.Set3DAttributes(p, f * m_velocity);
    }

    // The box covers the stretch from the old position to the new one, so successive boxes join
    // without gaps. At speed 20 and a frame of 0.05 s the step is 1: the centre lies 0.5 ahead of
    // p and the half-depth is 0.5. After 10 units at 15 degrees the half-width is 10 * tan(15),
    // about 2.7.
    const float spread = m_travelled * std::tan(m_dispersion);
    m_boxCentre = p + f * (0.5f * step);
    m_boxHalf = Vec3(spread, spread, 0.5f * step);
    m_boxRotation = GetRotation();
    // The push is scaled by the frame time because it repeats while a body stays in the box; the
    // damage is not, because m_hits lets it through once. Both shrink tenfold over the full
    // distance.
    const float impulseScale = m_intensity * std::exp(-2.3f * (m_travelled + 0.3f * m_distance) / m_distance) * T;
    const float damage = std::exp(-2.3f * m_travelled / m_distance) * m_damageFactor * m_damageIntensity;

    OverlapResult found;
    PhysicsShared::OverlapBoxByPose(m_boxCentre, m_boxHalf, m_boxRotation, sdk::DYNAMIC_SHAPES,
                                    DIRECTED_BLAST_OVERLAP_GROUPS, true, found);
    BaseEntity* owner = m_owner.GetEntity();
    const Vec3 push = SafeNormalize(f + m_upTerm);
    const i32 count = std::min<i32>(found.count, i32(BLAST_MAX_ACTORS));
    for (i32 i = 0; i < count; ++i) {
        PhysicsActor* actor = found.actors[i] ? static_cast<PhysicsActor*>(found.actors[i]->userData) : nullptr;
        if (!actor)
            continue;
        BaseEntity* entity = BlastEntityOf(actor);
        if (BlastSpares(owner, m_ownerFlag, entity))
            continue;
        const Vec3 impulse = push * (impulseScale * BlastMassFactor(actor, m_directVelocityChange));
        if (entity)
            entity->OnImpact(actor, impulse, p, owner);
        BlastPush(actor, impulse, p, sdk::SMOOTH_IMPULSE);
        // Once the hit list is full, further entities are still pushed but not damaged: they could
        // not be remembered and would be hurt again in the next frame.
        if (!entity || m_hitCount >= DIRECTED_BLAST_MAX_HITS)
            continue;
        bool listed = false;
        for (u32 k = 0; k < m_hitCount && !listed; ++k)
            listed = m_hits[k] == entity->GetId();
        if (listed)
            continue;
        // The id is taken before the damage, which may remove the entity. Friends are listed too,
        // though they take no damage.
        const EntityId id = entity->GetId();
        if (!BaseEntity::IsFriendOf(entity, this) && std::isfinite(damage)) {
            DamageInfo info;
            info.InitWithDirection(this, owner, Vec3(0.0f, 0.0f, 0.0f), f, damage, DMG_EXPLOSION);
            entity->TakeDamage(info);
            owner = m_owner.GetEntity();
        }
        m_hits[m_hitCount++] = id;
    }
    if (m_travelled > m_distance)
        Remove();
    // The shake goes off in the first Update; clearing the flag prevents a new one per frame.
    if (m_applyShake) {
        if (ScreenEffects* fx = ScreenEffects::Get())
            fx->AddShake(GetPosition(), m_shakeDuration, m_shakeRadius, m_shakeAmplitude, m_shakeFrequency);
        m_applyShake = false;
    }
}

// The effect is detached first, so it is no longer a child when the base class removes the wave.
// Turning looping off lets the sound run out instead of cutting it short. Both handles are then
// cleared, so a second call does not touch them again.
void DirectedBlastWave::Remove()
{
    if (BaseEntity* fx = m_effect.GetEntity())
        RemoveChild(fx);
    m_effect = EntityId();
    if (m_sound.IsValid() && SoundSystem::Get())
        m_sound.SetLooped(false);
    m_sound = SoundChannel();
    BaseEntity::Remove();
}

void DirectedBlastWave::DebugDraw()
{
    BaseEntity::DebugDraw();
    const Matrix4 r = m_boxRotation.ToMatrix();
    const Vec3 ax = r.GetRow(0) * m_boxHalf.x, ay = r.GetRow(1) * m_boxHalf.y, az = r.GetRow(2) * m_boxHalf.z;
    Vec3 corner[8];
    // The bits of i choose the signs: bit 0 for x, bit 1 for y and bit 2 for z, so corner 5 is +x,
    // -y, +z.
    for (int i = 0; i < 8; ++i)
        corner[i] = m_boxCentre + ax * ((i & 1) ? 1.0f : -1.0f) + ay * ((i & 2) ? 1.0f : -1.0f) +
                    az * ((i & 4) ? 1.0f : -1.0f);
    // An edge joins two corners that differ in one bit. Drawing it from the corner where that bit
    // is clear gives each of the 12 edges once.
    for (int i = 0; i < 8; ++i)
        for (int bit = 1; bit < 8; bit <<= 1)
            if (!(i & bit))
                rend::HelperDraw::Line(corner[i], corner[i | bit], 0xFFFF0000u);
}

// Null comes back for an empty name, a failed spawn or a definition of another class. The class
// test must precede the cast, and an entity of the wrong class is removed so that it does not stay
// behind in the world.
BlastWave* SpawnBlastWave(const char* defName)
{
    EntityContainer* c = EntityContainer::Get();
    BaseEntity* e = c && defName && *defName ? c->SpawnEntity(defName, nullptr) : nullptr;
    if (!e)
        return nullptr;
    if (!IsGameClass(e, GameClass::BlastWave)) {
        e->Remove();
        return nullptr;
    }
    return static_cast<BlastWave*>(e);
}

DirectedBlastWave* SpawnDirectedBlastWave(const char* defName)
{
    EntityContainer* c = EntityContainer::Get();
    BaseEntity* e = c && defName && *defName ? c->SpawnEntity(defName, nullptr) : nullptr;
    if (!e)
        return nullptr;
    // The definition name decides the class of the spawned entity, so the cast below holds only
    // after this test.
    if (!IsGameClass(e, GameClass::DirectedBlastWave)) {
        e->Remove();
        return nullptr;
    }
    return static_cast<DirectedBlastWave*>(e);
}

} // namespace zel::ai
