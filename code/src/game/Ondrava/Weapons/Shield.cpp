// Shield: raising and lowering, damage passed to the holder, healing pills, and the
// bullets sent back.
#include "game/Ondrava/Weapons/Shield.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "game/Ondrava/BaseMonster.h"
#include "game/Ondrava/SentryGun.h"
#include "game/Ondrava/Weapons/HandWeaponPlayer.h"
#include "game/Ondrava/Weapons/WeaponBase.h"
#include "game/entities/DamageInfo.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/GameMaterial.h"
#include "game/entities/Members.h"
#include "game/entities/SaveGame.h"
#include "game/weapons/Tracer.h"
#include "game/weapons/WeaponUtil.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsShared.h"
#include "physics/TraceHelpers.h"
#include "platform/physics/SdkActor.h"

namespace zel::ai {

namespace {

// Stands between an attacker and the entity that is its parent, the holder. TakeDamage is the
// entry point: while the shield is active it passes a scaled hit to the holder, charges the
// player's pills and stores bullets in a fixed array of return shots. Update later fires each
// stored shot when its time comes, toward m_aimingPoint. Activate and Deactivate switch the
// collision body and the updating together, so return shots wait only while the shield is up. The
// stored shots lie outside the member table and are written by SaveBinary.
constexpr float SHIELD_MAX_FLOAT = 3.4028235e38f;
constexpr float SHIELD_DEG = 3.14159265f / 180.0f;

zelUnk* CreateShieldObject()
{
    return Shield::Create();
}

#define ZEL_SHIELD_SAVED(field, type) ZEL_MEMBER_FIELD(Shield, field, type, MEMBER_SAVED, #field)

const MemberInfo SHIELD_MEMBERS[] = {
    ZEL_SHIELD_SAVED(m_active, MEMBER_BOOL),
    ZEL_SHIELD_SAVED(m_aimingPoint, MEMBER_VECTOR),
    ZEL_SHIELD_SAVED(m_damageScale, MEMBER_FLOAT),
    ZEL_SHIELD_SAVED(m_damageToPills, MEMBER_FLOAT),
    ZEL_SHIELD_SAVED(m_damageReceived, MEMBER_FLOAT),
    ZEL_SHIELD_SAVED(m_shotDispersion, MEMBER_FLOAT),
    ZEL_SHIELD_SAVED(m_returnDamageScale, MEMBER_FLOAT),
};

#undef ZEL_SHIELD_SAVED

bool ShieldKey(const ScriptDict& def, const char* key, float lo, float hi, float& out)
{
    float v = 0.0f;
    // A missing key, another type or a non-finite number leaves out untouched, so the member keeps
    // the value it had before Spawn.
    if (def.GetType(key) != ScriptValueType::Float || !def.GetFloat(key, v) || !std::isfinite(v))
        return false;
    out = std::clamp(v, lo, hi);
    return true;
}

} // namespace

ClassDesc Shield::s_classDesc = {"Shield", sizeof(Shield), &CreateShieldObject, &zelUnk::Destroy,
                                 &BaseEntity::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};

const MemberList Shield::s_members = {SHIELD_MEMBERS, sizeof(SHIELD_MEMBERS) / sizeof(SHIELD_MEMBERS[0]), "Shield",
                                      &BaseEntity::s_members};

BaseEntity* Shield::Create()
{
    MemoryTagScope tag("AI/Entities");
    // The nothrow form gives null instead of throwing when memory runs out, so callers can get
    // null from here.
    return new (std::nothrow) Shield;
}

Shield::Shield()
{
    SetClassDesc(&s_classDesc);
    // Its return shots deal damage.
    SetFlags(ENTITY_DAMAGING);
}

const MemberList* Shield::GetMembers() const
{
    return &s_members;
}

void Shield::Spawn(const ScriptDict& def)
{
    BaseEntity::Spawn(def);
    ShieldKey(def, "damage_scale", 0.0f, 10.0f, m_damageScale);
    ShieldKey(def, "damage_to_pills", 0.0f, SHIELD_MAX_FLOAT, m_damageToPills);
    // The angle is read into a local first, because the member holds radians: 45 degrees, the
    // largest allowed, becomes about 0.785.
    float degrees = 0.0f;
    if (ShieldKey(def, "shot_dispertion", 0.0f, 45.0f, degrees))
        m_shotDispersion = degrees * SHIELD_DEG;
    ShieldKey(def, "return_damage_scale", 0.0f, 10.0f, m_returnDamageScale);
}

bool Shield::CreatePhysics()
{
    // An inactive shield has no body, and that counts as success. Activate depends on this test
    // and sets m_active before it calls here.
    if (!m_active)
        return true;
    m_physicsFlags = ENTITY_PHYS_STATIC;
    if (m_solidType == 0)
        m_solidType = 1;
    if (!BaseEntity::CreatePhysics())
        return false;
    if (m_actor)
        PhysicsActor::SetShapesGroupKeepGroup2(m_actor, SHIELD_GROUP);
    return true;
}

void Shield::Activate()
{
    SetFlags(ENTITY_UPDATING);
    SetUpdating(true);
    // Must come before CreatePhysics below, which builds nothing while m_active is false.
    m_active = true;
    ClearFlags(ENTITY_HIDDEN);
    SetOpacity(0.5f);
    // The first raising builds the body. Later ones find the actor that Deactivate kept and only
    // switch its collision on again.
    if (!m_actor) {
        if (!CreatePhysics() || !m_actor)
            ZEL_LOG_ERROR("Can't create physics for shild");
    } else if (m_actor->actor) {
        m_actor->actor->ClearActorFlag(sdk::AF_DISABLE_COLLISION);
    }
}

void Shield::Deactivate()
{
    if (m_actor && m_actor->actor)
        m_actor->actor->RaiseActorFlag(sdk::AF_DISABLE_COLLISION);
    // Return shots still waiting are dropped, so none of them goes off at the next raising.
    m_returnShotCount = 0;
    ClearFlags(ENTITY_UPDATING);
    SetUpdating(false);
    SetFlags(ENTITY_HIDDEN);
    m_active = false;
}

Vec3 Shield::GetReflectDir(const Vec3& origin)
{
    float cone = m_shotDispersion;
    IHandWeaponPlayer& player = GetHandWeaponPlayer();
    // Only a shield carried by the player's character gains from accuracy: 2 halves the cone. The
    // floor of 0.1 prevents a division by zero and limits the widening to ten times.
    if (GetParent() && GetParent() == player.GetCharacter())
        cone /= std::max(player.GetAccuracy(), 0.1f);
    return RandomConeDir(SafeNormalize(m_aimingPoint - origin), cone);
}

void Shield::TakeDamage(const DamageInfo& info)
{
    BaseEntity* holder = GetParent();
    // A lowered shield passes the hit on unscaled; no pill is charged and no bullet is sent back.
    if (!m_active) {
        if (holder)
            holder->TakeDamage(info);
        return;
    }
    if (info.attacker && info.attacker->IsA(&BaseMonster::s_classDesc))
        static_cast<BaseMonster*>(info.attacker)->OnAttackBlocked(this);
    if (info.type & DMG_BULLET)
        QueueReturnShot(info);
    if (holder) {
        // The hit is copied because info is const and its unscaled value is still needed for the
        // pill charge below.
        DamageInfo scaled = info;
        scaled.value = info.value * m_damageScale;
        holder->TakeDamage(scaled);
    }
    IHandWeaponPlayer& player = GetHandWeaponPlayer();
    // An infinite value would keep the loop below running for ever, and a NaN would stay in
    // m_damageReceived for good, so both end here.
    if (!holder || holder != player.GetCharacter() || !std::isfinite(info.value))
        return;
    // A "damage_to_pills" of 0 or less charges nothing (it would never end).
    if (!(m_damageToPills > 0.0f))
        return;
    m_damageReceived += info.value;
    bool empty = false;
    // One hit can cost several pills, and the rest carries over to the next. With 10 damage a
    // pill, 4 already stored and a hit of 18, the total of 22 uses two pills and leaves 2.
    while (m_damageReceived >= m_damageToPills) {
        m_damageReceived -= m_damageToPills;
        if (player.GetPills() > 0)
            player.UsePill();
        // Tested after the pill is used, so spending the last one already ends the blocking.
        empty = empty || player.GetPills() <= 0;
    }
    if (empty)
        player.StopBlocking();
}

void Shield::QueueReturnShot(const DamageInfo& info)
{
    // When the array is full, further bullets are not returned; the holder still takes their
    // damage in TakeDamage.
    if (m_returnShotCount >= SHIELD_MAX_RETURN_SHOTS || !info.inflictor)
        return;
    ShieldReturnShot shot;
    shot.origin = info.position;
    float distance = 0.0f;
    if (info.inflictor->IsA(&WeaponBase::s_classDesc)) {
        auto* w = static_cast<WeaponBase*>(info.inflictor);
        distance = (w->GetBarrelPosition() - shot.origin).Length();
        // What is left of the weapon's range after its way to the shield, but at least 15: a range
        // of 100 fired from 30 away leaves 70, from 95 away it leaves 15.
        shot.range = std::max(w->m_fireRange - distance, 15.0f);
        shot.speed = w->m_bulletSpeed;
        // The mass is scaled like the damage, so the push of the returned shot, speed times mass,
        // changes by the same factor.
        shot.mass = w->m_bulletMass * m_returnDamageScale;
    } else if (info.inflictor->IsA(&SentryGun::s_classDesc)) {
        auto* g = static_cast<SentryGun*>(info.inflictor);
        distance = (g->GetEyePos() - shot.origin).Length();
        shot.range = std::max(g->m_fireRange - distance, 15.0f);
        shot.speed = g->m_shellSpeed;
        shot.mass = g->m_shellMass * m_returnDamageScale;
    } else {
        return;
    }
    shot.damage = info.value * m_returnDamageScale;
    shot.damageType = info.type;
    // The cap serves only the delay below; shot.speed keeps its full value for the impulse and the
    // tracer.
    const float speed = std::min(shot.speed, 400.0f);
    // The shot waits as long as the bullet's flight from the muzzle would take. From 80 away at
    // speed 800 the cap gives 80 / 400 = 0.2 seconds. A speed of 0 or less means no wait, which
    // also avoids the division.
    shot.fireTime = EntityContainer::s_time + (speed > 0.0f ? distance / speed : 0.0f);
    m_returnShots[m_returnShotCount++] = shot;
}

void Shield::FireReturnShot(const ShieldReturnShot& shot)
{
    BaseEntity* holder = GetParent();
    const Vec3 dir = GetReflectDir(shot.origin);
    // Without a parent the shield itself is handed to the filter in the holder's place.
    TraceFilterShooter filter(holder ? static_cast<IPhysicsOwner*>(holder) : static_cast<IPhysicsOwner*>(this));
    TraceResult r;
    TraceHelpers::TraceLine(shot.origin, m_aimingPoint, r, 3u, HAND_WEAPON_TRACE_GROUPS, &filter);
    float length = shot.range;
    if (r.hitCount > 0) {
        BaseEntity* hit = EntityOfOwner(r.entity);
        const Vec3 impulse = dir * (shot.speed * shot.mass);
        PushShotActor(r.actor, hit, impulse, r.point, this);
        const int bone = hit && r.actor ? hit->GetActorBone(r.actor) : 0;
        PlayMaterialImpact(r.shape ? r.shape->GetMaterial() : 0, r.point, r.normal, "common_bullet", hit, bone, 7u);
        // A friend gets the push and the impact effect above but no damage.
        if (hit && !BaseEntity::IsFriendOf(hit, this)) {
            DamageInfo info;
            info.InitWithDirection(this, holder, r.point, dir, shot.damage, shot.damageType);
            info.actor = r.actor;
            hit->TakeDamage(info);
        }
        length = r.distance;
    }
    Tracer::Launch(shot.origin, dir, shot.speed, length);
}

void Shield::Update()
{
    BaseEntity::Update();
    const float now = EntityContainer::s_time;
    u32 i = 0;
    while (i < m_returnShotCount) {
        if (m_returnShots[i].fireTime > now) {
            ++i;
            continue;
        }
        // The shot is copied out and the array closed up before firing, because the damage dealt
        // may lead back into this shield and change the array. The index stays put, since the next
        // shot has moved into this slot.
        const ShieldReturnShot shot = m_returnShots[i];
        for (u32 j = i + 1; j < m_returnShotCount; ++j)
            m_returnShots[j - 1] = m_returnShots[j];
        --m_returnShotCount;
        FireReturnShot(shot);
    }
}

bool Shield::SaveBinary(FileHandle& out)
{
    // The count comes first, then the fields of each shot in a fixed order that LoadBinary must
    // match exactly.
    if (!BaseEntity::SaveBinary(out) || !SaveGame::WriteU32(m_returnShotCount, out))
        return false;
    for (u32 i = 0; i < m_returnShotCount; ++i) {
        const ShieldReturnShot& s = m_returnShots[i];
        if (!SaveGame::WriteFloat(s.damage, out) || !SaveGame::WriteFloat(s.speed, out) ||
            !SaveGame::WriteFloat(s.mass, out) || !SaveGame::WriteFloat(s.fireTime, out) ||
            !SaveGame::WriteFloat(s.range, out) || !SaveGame::WriteU32(s.damageType, out) ||
            !SaveGame::WriteFloat(s.origin.x, out) || !SaveGame::WriteFloat(s.origin.y, out) ||
            !SaveGame::WriteFloat(s.origin.z, out))
            return false;
    }
    return true;
}

bool Shield::LoadBinary(FileHandle& in)
{
    // The count stays 0 until every shot has been read, so a failed load leaves no half-read shot
    // to fire.
    m_returnShotCount = 0;
    u32 count = 0;
    if (!BaseEntity::LoadBinary(in) || !SaveGame::ReadU32(in, count))
        return false;
    // Checked before the loop, because a larger count would write past the end of the fixed array.
    if (count > SHIELD_MAX_RETURN_SHOTS) {
        ZEL_LOG_ERROR("Shield::LoadBinary: %u return shots of '%s', at most %u", count, GetName() ? GetName() : "",
                      SHIELD_MAX_RETURN_SHOTS);
        return false;
    }
    for (u32 i = 0; i < count; ++i) {
        ShieldReturnShot& s = m_returnShots[i];
        if (!SaveGame::ReadFloat(in, s.damage) || !SaveGame::ReadFloat(in, s.speed) || !SaveGame::ReadFloat(in, s.mass) ||
            !SaveGame::ReadFloat(in, s.fireTime) || !SaveGame::ReadFloat(in, s.range) ||
            !SaveGame::ReadU32(in, s.damageType) || !SaveGame::ReadFloat(in, s.origin.x) ||
            !SaveGame::ReadFloat(in, s.origin.y) || !SaveGame::ReadFloat(in, s.origin.z))
            return false;
    }
    m_returnShotCount = count;
    return true;
}

} // namespace zel::ai
