// The disrupter's plasma ball: straight flight, the hit, the shield's return, the pass
// through a static energy wall, the trail and the flight sound.
#include "game/weapons/DisrupterProjectile.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "game/entities/DamageInfo.h"
#include "game/entities/EffectEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/EntityEffects.h"
#include "game/entities/GameClasses.h"
#include "game/entities/Members.h"
#include "game/weapons/WeaponUtil.h"
#include "kernel/Log.h"
#include "physics/PhysicsActor.h"
#include "physics/TraceHelpers.h"
#include "platform/physics/SdkActor.h"
#include "platform/physics/SdkTypes.h"
#include "sound/SoundSystem.h"

namespace zel::ai {

namespace {

// A projectile that flies along its own direction and traces the path of a frame before taking it.
// A hit passes on momentum, plays the impact effect and damages an entity that is no friend; what
// was hit then decides whether the ball is sent back, carries on or ends there. Spawn turns range
// and speed into a lifetime and binds the effect to the ball; Update counts that lifetime and
// finishes by moving the flight sound. Remove lets go of effect and sound before the base class
// takes over.
constexpr float DISRUPTER_DEFAULT_RANGE = 100.0f;

zelUnk* CreateDisrupterProjectileObject()
{
    return new (std::nothrow) DisrupterProjectile();
}

// The flight sound is not listed and need not be: UpdateFlightSound starts a new one whenever the
// channel is not playing.
const MemberInfo DISRUPTER_PROJECTILE_MEMBERS[] = {
    ZEL_MEMBER_FIELD(DisrupterProjectile, m_speed, MEMBER_FLOAT, MEMBER_SAVED, nullptr),
    ZEL_MEMBER_FIELD(DisrupterProjectile, m_mass, MEMBER_FLOAT, MEMBER_SAVED, nullptr),
    ZEL_MEMBER_FIELD(DisrupterProjectile, m_flyTime, MEMBER_FLOAT, MEMBER_SAVED, nullptr),
    ZEL_MEMBER_FIELD(DisrupterProjectile, m_damageVal, MEMBER_FLOAT, MEMBER_SAVED, nullptr),
    ZEL_MEMBER_FIELD(DisrupterProjectile, m_ttl, MEMBER_FLOAT, MEMBER_SAVED, nullptr),
    ZEL_MEMBER_FIELD(DisrupterProjectile, m_owner, MEMBER_ENTITY_HANDLE, MEMBER_SAVED, nullptr),
    ZEL_MEMBER_FIELD(DisrupterProjectile, m_effect, MEMBER_ENTITY_HANDLE, MEMBER_SAVED, nullptr),
};

bool DisrupterFinite(const Vec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

} // namespace

ClassDesc DisrupterProjectile::s_classDesc = {"DisrupterProjectile",
                                              sizeof(DisrupterProjectile),
                                              &CreateDisrupterProjectileObject,
                                              &zelUnk::Destroy,
                                              &BaseEntity::s_classDesc,
                                              -1,
                                              -1,
                                              0xFFFFFFFFu,
                                              nullptr};

const MemberList DisrupterProjectile::s_members = {
    DISRUPTER_PROJECTILE_MEMBERS, sizeof(DISRUPTER_PROJECTILE_MEMBERS) / sizeof(DISRUPTER_PROJECTILE_MEMBERS[0]),
    "DisrupterProjectile", &BaseEntity::s_members};

BaseEntity* DisrupterProjectile::Create()
{
    return new (std::nothrow) DisrupterProjectile();
}

DisrupterProjectile::DisrupterProjectile()
{
    SetClassDesc(&s_classDesc);
    m_flags |= ENTITY_UPDATING;
}

DisrupterProjectile::~DisrupterProjectile() = default;

const MemberList* DisrupterProjectile::GetMembers() const
{
    return &s_members;
}

void DisrupterProjectile::Spawn(const ScriptDict& def)
{
    BaseEntity::Spawn(def);
    if (WeaponReadFloat(def, "speed", m_speed))
        m_speed = std::clamp(m_speed, DISRUPTER_MIN_SPEED, DISRUPTER_MAX_SPEED);
    float range = DISRUPTER_DEFAULT_RANGE;
    WeaponReadFloat(def, "range", range);
    // The speed must have its final value here, since the range is enforced purely as time: 100
    // units at speed 50 give 2 seconds.
    m_ttl = range / m_speed;
    WeaponReadFloat(def, "damage", m_damageVal);
    WeaponReadFloat(def, "mass", m_mass);
    if (const char* effect = WeaponDefString(this, "effect")) {
        effects::LoadEffect(effect);
        if (EffectEntity* fx = SpawnEffectEntity("EffectEntity")) {
            m_effect = fx->GetId();
            fx->CreateEffect(effect);
            fx->Start(true);
            int bone = 0;
            const char* joint = WeaponDefString(this, "effect_joint");
            // Bone 0 is the fallback for a missing joint name, a ball without a model and a joint
            // that is not found; just the last case is logged.
            if (joint && GetModelData() && m_boneCount > 0) {
                bone = FindBone(joint);
                if (bone < 0) {
                    ZEL_LOG_ERROR("'%s': joint '%s' not found! effect will be in center!",
                                  GetDefName() ? GetDefName() : "", joint);
                    bone = 0;
                }
            }
            BindChildToBone(this, fx, bone);
        }
    }
    SetUpdating(true);
}

void DisrupterProjectile::Precache()
{
    BaseEntity::Precache();
    if (WeaponDefString(this, "sound"))
        PrecacheDefSound("sound");
}

void DisrupterProjectile::Update()
{
    const float dt = EntityContainer::s_frameTime;
    m_flyTime += dt;
    if (m_flyTime > m_ttl) {
        if (!HasFlags(ENTITY_REMOVED))
            Remove();
        return;
    }
    if (!(dt > 0.0f))
        return;
    const Vec3 p = GetPosition();
    const Vec3 f = GetDirection();
    Vec3 v = f * m_speed;
    const Vec3 step = v * dt;
    // A NaN or infinite step must not reach the trace or SetPosition, from which the ball could
    // not recover, so it ends here.
    if (!DisrupterFinite(p) || !DisrupterFinite(step)) {
        Remove();
        return;
    }
    TraceResult r;
    TraceFilterShooter filter(m_owner.GetEntity());
    TraceHelpers::TraceLine(p, p + step, r, sdk::ALL_SHAPES, DISRUPTER_TRACE_GROUPS, &filter);
    if (r.hitCount == 0) {
        SetPosition(p + step);
    } else {
        BaseEntity* hit = EntityOfOwner(r.entity);
        if (r.actor) {
            const Vec3 impulse = v * m_mass;
            if (DisrupterFinite(impulse) && DisrupterFinite(r.point))
                r.actor->AddForceAtPos(impulse, r.point, sdk::IMPULSE);
        }
        const int bone = hit && r.actor ? hit->GetActorBone(r.actor) : 0;
        PlayMaterialImpact("plasma", r.point, r.normal, r.shape ? r.shape->GetMaterial() : u16(0), hit, bone);
        if (hit && !BaseEntity::IsFriendOf(hit, this)) {
            DamageInfo info;
            info.InitWithDirection(this, m_owner.GetEntity(), r.point, f, m_damageVal, DMG_PLASMA);
            info.actor = r.actor;
            hit->TakeDamage(info);
        }
        // Code run by TakeDamage may have removed the ball; without this test a removed ball would
        // still be moved or handed to a new owner.
        if (HasFlags(ENTITY_REMOVED))
            return;
        auto* shield = hit ? dynamic_cast<IReflectingShield*>(hit) : nullptr;
        if (shield) {
            const Vec3 back = SafeNormalize(shield->GetReflectDir(r.point));
            // The ball spends the rest of its step on the way back: at speed 50 and 0.1 s the step
            // is 5, so a hit at 2 puts it 3 units from the hit point along the return direction.
            SetPositionDirection(r.point + back * (m_speed * dt - r.distance), back);
            BaseEntity* owner = hit->GetParent() ? hit->GetParent() : hit;
            // From here the ball belongs to the shield's holder: trace filter, damage credit and
            // friend test follow the new owner and group. m_flyTime runs on, so a return does not
            // lengthen the flight, and the damage scale multiplies again at a further return.
            m_owner = owner->GetId();
            SetRelationshipGroup(owner->m_relationshipGroup);
            m_damageVal *= shield->GetReturnDamageScale();
            v = back * m_speed;
        } else if (IsGameClass(hit, GameClass::StaticShield)) {
            // The energy wall has received the impulse, the impact effect and, unless friendly,
            // the damage, but the ball goes its full step as if the way were free.
            SetPosition(p + step);
        } else {
            SetPosition(r.point);
            Remove();
            return;
        }
    }
    UpdateFlightSound(v);
}

// Moves the playing sound, or starts one if there is none or it has stopped. Non-finite values are
// kept away from the sound system.
void DisrupterProjectile::UpdateFlightSound(const Vec3& velocity)
{
    if (!SoundSystem::Get() || HasFlags(ENTITY_REMOVED))
        return;
    const Vec3 at = GetPosition();
    if (!DisrupterFinite(at) || !DisrupterFinite(velocity))
        return;
    if (m_flightSound.IsValid() && m_flightSound.IsPlaying()) {
        m_flightSound.Set3DAttributes(at, velocity);
        return;
    }
    if (WeaponDefString(this, "sound"))
        m_flightSound = PlayDefSound("sound", at, true, 1.0f, 1.0f, velocity);
}

void DisrupterProjectile::Remove()
{
    // The effect is detached first, so it is no child of the ball any more when the base class
    // removes it. The handle yields a plain entity, hence the class test before the cast.
    if (BaseEntity* e = m_effect.GetEntity(); e && e->GetParent()) {
        e->GetParent()->RemoveChild(e);
        if (e->IsA(&EffectEntity::s_classDesc))
            static_cast<EffectEntity*>(e)->Stop();
    }
    m_effect = EntityId();
    if (SoundSystem::Get() && m_flightSound.IsValid())
        m_flightSound.Stop();
    m_flightSound = SoundChannel();
    BaseEntity::Remove();
}

} // namespace zel::ai
