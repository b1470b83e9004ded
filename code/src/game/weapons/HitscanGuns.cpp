// The hitscan vehicle guns: MachineGun, Cannon and ShotGun.
#include "game/weapons/HitscanGuns.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "game/entities/DamageInfo.h"
#include "game/entities/EffectEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/EntityEffects.h"
#include "game/weapons/BlastWave.h"
#include "game/weapons/Tracer.h"
#include "kernel/CVar.h"
#include "kernel/Log.h"
#include "physics/PhysicsActor.h"
#include "physics/TraceHelpers.h"
#include "platform/physics/SdkActor.h"
#include "sound/SoundSystem.h"

namespace zel::ai {

namespace {

// These vehicle guns resolve a shot the moment it is fired, by tracing lines from the muzzle and
// handing what they hit to one shared routine for push, impact and damage. The machine gun and
// cannon send ordinary shots through the same trace-and-tracer path, while the shotgun splits its
// pellets over three rays. Special modes differ: the machine gun fires one piercing shot, and the
// other two release a blast wave. Each of them clears the special flag itself when done. Settings
// come from the definition at spawn, after the base gun has read its own.
zelUnk* CreateMachineGunObject()
{
    return new (std::nothrow) MachineGun();
}

zelUnk* CreateCannonObject()
{
    return new (std::nothrow) Cannon();
}

zelUnk* CreateShotGunObject()
{
    return new (std::nothrow) ShotGun();
}

// Gives null for a missing definition, a missing key, a value of another type or an empty string,
// so callers need only one test.
const char* HitscanDefString(const BaseEntity* e, const char* key)
{
    const EntityDef* def = e->GetDef();
    const char* s = nullptr;
    if (!def || def->table.GetType(key) != ScriptValueType::String || !def->table.GetString(key, s) || !s || !*s)
        return nullptr;
    return s;
}

const char* HitscanDefName(const BaseEntity* e)
{
    return e->GetDefName() ? e->GetDefName() : "";
}

BaseEntity* HitscanEntityOf(IPhysicsOwner* owner)
{
    return EntityOfOwner(owner);
}

// A hit without a shape counts as material 0.
u16 HitscanMaterialOf(const sdk::Shape* shape)
{
    return shape ? shape->GetMaterial() : 0;
}

// Push, impact and (unless a friend) damage of one hit; scale multiplies push and damage.
void HitscanApplyHit(Gun* gun, BaseEntity* attacker, const TraceHitRecord& hit, const Vec3& d, float pushScale,
                     float damage)
{
    BaseEntity* entity = HitscanEntityOf(hit.entity);
    // The push is the shell's momentum times the scale: mass 0.01, speed 800 and scale 3 give 24
    // along the shot. It is applied before the friend test, so friends are pushed and show impacts
    // but take no damage.
    gun->ApplyHitImpulse(hit.actor, d * (gun->m_shellMass * gun->m_shellSpeed * pushScale), hit.point);
    const int bone = entity && hit.actor ? entity->GetActorBone(hit.actor) : 0;
    gun->SpawnImpact(hit.point, hit.normal, HitscanMaterialOf(hit.shape), entity, bone);
    if (!entity || BaseEntity::IsFriendOf(entity, gun) || !std::isfinite(damage))
        return;
    DamageInfo info;
    info.InitWithDirection(gun, attacker, Vec3(0.0f, 0.0f, 0.0f), d, damage, DMG_GENERIC);
    entity->TakeDamage(info);
}

// The special sound of the cannon and the shotgun.
void HitscanSpecialSound(Gun* gun)
{
    const bool local = IsLocalPlayerEntity(gun);
    // The local player's gun uses the stereo script, any other gun the plain one; with that key
    // undefined, nothing plays.
    const char* script = HitscanDefString(gun, local ? "special_mode_sound_stereo" : "special_mode_sound");
    if (script && SoundSystem::Get())
        PlaySoundScript(script, gun->GetPosition(), false, 1.0f, 1.0f, gun->GetLinearVelocity());
}

} // namespace

// Shares the pellets over three rays, k being 0 to 2, so that the parts add up to the whole: 8
// pellets give 2, 3 and 3. Integer division puts the remainder on the higher k, and a negative
// count is taken as 0.
i32 PelletsOfRay(i32 pellets, i32 k)
{
    return (std::max(pellets, 0) + k) / 3;
}

// Estimates how many of n pellets hit a target of the given radius. The spread at the target is
// tan(dispersion) times distance: with a tangent of 0.1 at distance 50 it is 5, so 3 pellets on a
// radius of 2 give 1.2, cut to 1.
i32 PelletsLanding(i32 n, float dispersion, float distance, float targetRadius)
{
    const float s = std::tan(dispersion) * distance;
    // A spread no wider than the target lands every pellet. The negated comparison sends NaN the
    // same way, which also keeps a zero spread out of the division.
    if (!(s > targetRadius) || !std::isfinite(s))
        return n;
    return i32(float(n) * targetRadius / s);
}

namespace {

// HitscanTrace from a muzzle the caller has already read.
float HitscanTraceFrom(Gun* gun, const Vec3& muzzle, BaseEntity* shooter, BaseEntity* attacker, Vec3& direction)
{
    const Vec3 f = gun->GetDirection();
    const Vec3 d = RandomConeDir(f, gun->m_shotDispersion);
    // The scattered direction goes back to the caller, so the tracer follows the very line that
    // was traced.
    direction = d;
    const Vec3 end = muzzle + d * gun->m_firingRange;
    TraceFilterShooter filter(shooter);
    TraceResult r;
    TraceHelpers::TraceLine(muzzle, end, r, 3u, GUN_TRACE_GROUPS, &filter);
    if (r.hitCount == 0)
        return gun->m_firingRange;
    HitscanApplyHit(gun, attacker, r, d, 1.0f, gun->m_shellDamage * gun->m_damageCoef);
    return r.distance;
}

} // namespace

// The shooter only shapes the trace filter; the damage is credited to the gun's owner. That lets
// the cannon filter by its parent while the kill still counts for the owner.
void FireHitscanShot(Gun* gun, BaseEntity* shooter)
{
    // The muzzle's bone is read once for the trace and the tracer.
    const Vec3 muzzle = gun->GetMuzzlePosition();
    Vec3 d;
    const float length = HitscanTraceFrom(gun, muzzle, shooter, gun->GetOwner(), d);
    Tracer::Launch(muzzle, d, gun->m_shellSpeed, length);
}

// Returns the distance to the hit, or the full firing range on a miss, and reports the scattered
// direction. It launches no tracer.
float HitscanTrace(Gun* gun, BaseEntity* shooter, BaseEntity* attacker, Vec3& direction)
{
    return HitscanTraceFrom(gun, gun->GetMuzzlePosition(), shooter, attacker, direction);
}

// ---- MachineGun --------------------------------------------------------------------------

ClassDesc MachineGun::s_classDesc = {"MachineGun", sizeof(MachineGun), &CreateMachineGunObject, &zelUnk::Destroy,
                                     &Gun::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};

BaseEntity* MachineGun::Create()
{
    return new (std::nothrow) MachineGun();
}

MachineGun::MachineGun()
{
    SetClassDesc(&s_classDesc);
}

MachineGun::~MachineGun()
{
    // The light is switched off here as well as in Remove, so it cannot stay lit if the gun is
    // destroyed directly.
    EnableMuzzleLight(m_muzzleLight, false);
}

void MachineGun::Spawn(const ScriptDict& def)
{
    Gun::Spawn(def);
    // The special settings matter only when the base spawn has found a special mode, so
    // m_hasSpecial must be set before this test.
    if (!m_hasSpecial)
        return;
    const char* name = HitscanDefName(this);
    if (const char* effect = HitscanDefString(this, "special_mode_effect")) {
        effects::LoadEffect(effect);
        if (EffectEntity* fx = SpawnEffectEntity("EffectEntity")) {
            fx->SetFlags(ENTITY_GUN_PART);
            AddChild(fx);
            fx->CreateEffect(effect);
            // Created stopped and kept by id, ready for the special mode to use.
            fx->Stop();
            m_specialEffect = fx->GetId();
        }
    }
    float v = 0.0f;
    if (def.GetType("special_duration") != ScriptValueType::Float)
        ZEL_LOG_ERROR("'%s': 'special_duration' not defined", name);
    if (def.GetType("special_num_targets") == ScriptValueType::Float && def.GetFloat("special_num_targets", v) &&
        std::isfinite(v))
        m_specialTargets = std::clamp(i32(std::clamp(v, -1e6f, 1e6f)), 0, i32(TRACE_MAX_HITS));
    else
        ZEL_LOG_ERROR("'%s': 'special_num_targets' not defined", name);
    if (def.GetType("special_damage_scale") == ScriptValueType::Float && def.GetFloat("special_damage_scale", v) &&
        std::isfinite(v))
        m_specialDamageScale = std::clamp(v, 1.0f, 10.0f);
}

void MachineGun::Precache()
{
    Gun::Precache();
    if (HitscanDefString(this, "special_mode_sound"))
        PrecacheDefSound("special_mode_sound");
    if (const char* script = HitscanDefString(this, "special_mode_sound_stereo"))
        if (SoundSystem* s = SoundSystem::Get())
            s->PrecacheScript(script);
}

void MachineGun::Update()
{
    // The light is on only while the gun can really fire: trigger down, not recharging and shells
    // left. Showing it again on every update keeps it at the moving muzzle.
    if (!(m_trigger && !m_recharging && m_shellsInCharge > 0))
        EnableMuzzleLight(m_muzzleLight, false);
    else if (cl_muzzleFlash.GetInt() != 0)
        ShowMuzzleLight(m_muzzleLight, GetMuzzlePosition());
    Gun::Update();
}

void MachineGun::Remove()
{
    EnableMuzzleLight(m_muzzleLight, false);
    Gun::Remove();
}

// The button state is stored apart from the effective trigger, because an active special mode
// pulls the trigger by itself. With the button up, the special active and 5 shells ready,
// m_trigger is still true.
void MachineGun::SetTrigger(bool pressed)
{
    m_heldTrigger = pressed;
    m_trigger = (pressed || m_specialActive) && !m_recharging && m_shellsInCharge > 0;
}

bool MachineGun::SetSpecialTrigger(bool pressed)
{
    m_heldSpecial = pressed;
    // The base call comes first since it may change m_specialActive, which the trigger is then
    // worked out from.
    const bool running = Gun::SetSpecialTrigger(pressed);
    m_trigger = (m_heldTrigger || m_specialActive) && !m_recharging && m_shellsInCharge > 0;
    return running;
}

void MachineGun::Fire()
{
    if (!m_specialActive) {
        FireHitscanShot(this, GetOwner());
        return;
    }
    const Vec3 f = GetDirection();
    const Vec3 muzzle = GetMuzzlePosition();
    const Vec3 d = RandomConeDir(f, m_shotDispersion);
    TraceFilterShooter filter(GetOwner());
    TraceHitList hits;
    // The special shot takes hits along the line from near to far, so the loop below spends its
    // target count on the nearest ones.
    TraceHelpers::TraceLineAllSorted(muzzle, muzzle + d * m_firingRange, &filter, hits);
    float length = m_firingRange;
    i32 k = m_specialTargets;
    // Every record uses up one target, entity or not. With 3 targets and hits at 10, 25, 40 and 60
    // the shot stops at 40, and the tracer ends there; with no hits it runs the full range.
    for (i32 i = 0; i < hits.count && k > 0; ++i) {
        --k;
        HitscanApplyHit(this, GetOwner(), hits.records[i], d, m_specialDamageScale,
                        m_shellDamage * m_damageCoef * m_specialDamageScale);
        length = hits.records[i].distance;
    }
    // One piercing shot ends the special mode, and the trigger falls back to what the button says,
    // so the gun does not keep firing after the button is released.
    m_specialActive = false;
    m_trigger = m_heldTrigger && !m_recharging && m_shellsInCharge > 0;
    Tracer::Launch(muzzle, d, m_shellSpeed, length);
}

// ---- Cannon --------------------------------------------------------------------------

ClassDesc Cannon::s_classDesc = {"Cannon", sizeof(Cannon), &CreateCannonObject, &zelUnk::Destroy,
                                 &Gun::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};

BaseEntity* Cannon::Create()
{
    return new (std::nothrow) Cannon();
}

Cannon::Cannon()
{
    SetClassDesc(&s_classDesc);
}

void Cannon::Fire()
{
    FireHitscanShot(this, GetParent());
}

bool Cannon::SpecialFire(float)
{
    HitscanSpecialSound(this);
    const char* name = HitscanDefName(this);
    if (const char* blastName = HitscanDefString(this, "special_blastwave")) {
        if (BlastWave* b = SpawnBlastWave(blastName)) {
            Vec3 at = GetPosition();
            if (BaseEntity* parent = GetParent()) {
                const Vec3* box = parent->GetBoundingBox();
                // The box corners are in the parent's own space, so their midpoint is taken
                // through the parent's world matrix: the blast starts at the vehicle's middle. A
                // gun without a parent uses its own position.
                at = parent->GetWorldMatrix().TransformPoint((box[0] + box[1]) * 0.5f);
            }
            // Only the translation is replaced; the blast keeps the orientation it spawned with.
            Matrix4 m = b->GetWorldMatrix();
            m.SetTranslation(at);
            b->SetWorldMatrix(m);
            b->m_surfaceMaterial = 0;
            b->m_damageFactor = m_damageCoef;
            b->m_surfaceSearch = false;
            b->SetOwner(GetOwner(), false);
        } else {
            ZEL_LOG_ERROR("'%s': Can't spawn special_blastwave '%s'", name, blastName);
        }
    } else {
        ZEL_LOG_ERROR("'%s': No 'special_blastwave'", name);
    }
    // The mode ends even when the blast could not be spawned, so a bad definition does not leave
    // it active.
    m_specialActive = false;
    return false;
}

// ---- ShotGun --------------------------------------------------------------------------

ClassDesc ShotGun::s_classDesc = {"ShotGun", sizeof(ShotGun), &CreateShotGunObject, &zelUnk::Destroy,
                                  &Gun::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};

BaseEntity* ShotGun::Create()
{
    return new (std::nothrow) ShotGun();
}

ShotGun::ShotGun()
{
    SetClassDesc(&s_classDesc);
}

void ShotGun::Spawn(const ScriptDict& def)
{
    Gun::Spawn(def);
    // Copied after the base spawn has read the shell damage, which for this gun is the damage of a
    // single pellet.
    m_pelletDamage = m_shellDamage;
    float v = 0.0f;
    if (def.GetType("pellet_count") == ScriptValueType::Float && def.GetFloat("pellet_count", v) && std::isfinite(v))
        m_pelletCount = std::max(0, i32(std::clamp(v, -1e6f, 1e6f))); // a negative count fires nothing
    else
        ZEL_LOG_ERROR("'%s': 'pellet_count' not defined", HitscanDefName(this));
}

void ShotGun::Precache()
{
    Gun::Precache();
    if (HitscanDefString(this, "special_mode_sound"))
        PrecacheDefSound("special_mode_sound");
    if (const char* script = HitscanDefString(this, "special_mode_sound_stereo"))
        if (SoundSystem* s = SoundSystem::Get())
            s->PrecacheScript(script);
}

// Fires up to three rays, each standing for a group of pellets, and applies a group's push and
// damage as one hit. No tracer is launched.
void ShotGun::Fire()
{
    const Vec3 f = GetDirection();
    const Vec3 muzzle = GetMuzzlePosition();
    BaseEntity* parent = GetParent();
    TraceFilterShooter filter(parent);
    for (i32 k = 2; k >= 0; --k) {
        i32 n = PelletsOfRay(m_pelletCount, k);
        // The groups never grow as k falls, so once one is empty the rest are too: 1 pellet gives
        // 1, then 0.
        if (n == 0)
            return;
        // Each ray strays by only a third of the dispersion; the spread of the pellets around it
        // is reckoned with the full angle in PelletsLanding.
        const Vec3 d = RandomConeDir(f, m_shotDispersion / 3.0f);
        TraceResult r;
        TraceHelpers::TraceLine(muzzle, muzzle + d * m_firingRange, r, 3u, GUN_TRACE_GROUPS, &filter);
        if (r.hitCount <= 0)
            continue;
        float radius = 0.0f;
        if (BaseEntity* e = HitscanEntityOf(r.entity)) {
            const Vec3* box = e->GetBoundingBox();
            // Half the box diagonal serves as the target's radius: a 2 by 1 by 2 box has a
            // diagonal of 3 and a radius of 1.5. A surface without an entity keeps 0, so normally
            // no pellets are counted, though the impact still shows.
            radius = 0.5f * (box[1] - box[0]).Length();
        }
        n = PelletsLanding(n, m_shotDispersion, r.distance, radius);
        HitscanApplyHit(this, parent, r, d, float(n), m_pelletDamage * m_damageCoef * float(n));
    }
}

bool ShotGun::SpecialFire(float)
{
    HitscanSpecialSound(this);
    const char* name = HitscanDefName(this);
    if (const char* blastName = HitscanDefString(this, "special_blastwave")) {
        if (DirectedBlastWave* b = SpawnDirectedBlastWave(blastName)) {
            // The blast starts from the firing bone with that bone's orientation, unlike the
            // cannon's, which is centred on the vehicle.
            b->SetWorldMatrix(GetBoneMatrix(m_firingEffectBone));
            b->SetOwner(GetParent(), false);
            b->m_damageFactor = m_damageCoef;
            // Only the part of the gun's motion along its aim is added: 20 forward adds 20, while
            // driving backwards adds nothing and so does not slow the blast.
            b->m_velocity += std::max(0.0f, GetLinearVelocity().Dot(GetDirection()));
        } else {
            ZEL_LOG_ERROR("'%s': Can't spawn special_blastwave '%s'", name, blastName);
        }
    } else {
        ZEL_LOG_ERROR("'%s': No 'special_blastwave'", name);
    }
    m_specialActive = false;
    return false;
}

} // namespace zel::ai
