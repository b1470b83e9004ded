// The shared helpers of the weapons: spread, perpendicular axes, the muzzle light, the
// local-player test and the registration of the weapon classes.
#include "game/weapons/WeaponUtil.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/Scene.h"
#include "game/entities/BaseEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/DamageInfo.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameMaterial.h"
#include "game/entities/GameClasses.h"
#include "game/entities/GameHooks.h"
#include "game/entities/SaveRecord.h"
#include "game/weapons/BlastWave.h"
#include "game/weapons/DisrupterProjectile.h"
#include "game/weapons/FootSoldiers.h"
#include "game/weapons/Gun.h"
#include "game/weapons/Helicopter.h"
#include "game/weapons/HitscanGuns.h"
#include "game/weapons/ProjectileGuns.h"
#include "game/weapons/ProximityMine.h"
#include "game/weapons/Shell.h"
#include "game/weapons/Tracer.h"
#include "game/weapons/Turret.h"
#include "game/weapons/WalkerBoss.h"
#include "kernel/CVar.h"
#include "kernel/Random.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsShared.h"
#include "platform/physics/SdkTypes.h"

namespace zel::ai {

// At the default of 0 no muzzle light is created or updated. Switching a light off ignores this
// setting, so one made earlier can still be removed after the value returns to 0.
CVar cl_muzzleFlash("cl_muzzleFlash", CVAR_INT, "0", CVAR_NOSAVE);
// Red, green, blue, alpha. ParseColor packs alpha into the top byte, so this default is read by
// GetUInt as 0xFFC8B496.
CVar cl_muzzleFlashColor("cl_muzzleFlashColor", CVAR_COLOR, "200 180 150 255", CVAR_NOSAVE);
CVar cl_debugExplosions("cl_debugExplosions", CVAR_INT, "0", CVAR_NOSAVE, 0, 1);

namespace {

// Added to the squared length in SafeNormalize, so the root, and with it the divisor, is never
// zero.
constexpr float WEAPON_NORMALIZE_BIAS = 1.1920929e-07f;

// The remainder goes up to 32767 and is divided by 32767, so the result can be exactly 1.0 and
// callers must allow for both ends.
float WeaponRandomUnit()
{
    return float(Rand() % 32768) / 32767.0f;
}

} // namespace

// A zero vector comes back as zero instead of NaN. Very short vectors come out shorter than unit
// length: a length of 0.001 is divided by about 0.00106 and gives about 0.945.
Vec3 SafeNormalize(const Vec3& v)
{
    const float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z + WEAPON_NORMALIZE_BIAS);
    return Vec3(v.x / len, v.y / len, v.z / len);
}

// Builds two axes at right angles to d and to each other. The outputs must not alias d, which is
// read again after a is written.
void PerpendicularAxes(const Vec3& d, Vec3& a, Vec3& b)
{
    // The 0.001 keeps this helper vector from being parallel to d when d points straight up or
    // down, where the cross product would vanish. For d = (0, 0, 1) it is (0, 1, -0.999), which
    // leads to a = (0, 1, 0) and b = (-1, 0, 0).
    const Vec3 t(-d.x, 1.0f, 0.001f - d.z);
    a = SafeNormalize(d.Cross(t.Cross(d)));
    b = SafeNormalize(d.Cross(a));
}

Vec3 RandomConeDir(const Vec3& d, float angle)
{
    float x = 0.0f, y = 0.0f;
    // Three samples each: bell-shaped, and within the unit disc.
    for (int guard = 0; guard < 64; ++guard) {
        // Each retry starts its sums afresh. A sum lies within -0.99 to 0.99, so a corner such as
        // (0.9, 0.9), with a squared radius of 1.62, is drawn again.
        x = y = 0.0f;
        for (int i = 0; i < 3; ++i)
            x += WeaponRandomUnit() * 0.66f - 0.33f;
        for (int i = 0; i < 3; ++i)
            y += WeaponRandomUnit() * 0.66f - 0.33f;
        if (x * x + y * y <= 1.0f)
            break;
    }
    // If all 64 tries fell outside the disc, the shot goes straight along d.
    if (x * x + y * y > 1.0f)
        x = y = 0.0f;
    Vec3 a, b;
    PerpendicularAxes(d, a, b);
    const float s = std::sin(angle);
    return SafeNormalize(d + (a * x + b * y) * s);
}

// Can be called repeatedly: switching on does nothing while a light is held, and switching off
// clears the handle even when there is no scene.
void EnableMuzzleLight(MuzzleLight& light, bool on)
{
    Scene* scene = Scene::Get();
    if (!on) {
        if (light.light != MUZZLE_NO_LIGHT && scene)
            scene->RemoveLight(light.light);
        light.light = MUZZLE_NO_LIGHT;
        return;
    }
    if (cl_muzzleFlash.GetInt() == 0 || light.light != MUZZLE_NO_LIGHT || !scene)
        return;
    SceneLightDesc desc;
    desc.position = Vec3(0.0f, 0.1f, 0.0f);
    desc.innerRadius = light.minRadius;
    desc.outerRadius = light.outerRadius;
    desc.color = desc.color2 = cl_muzzleFlashColor.GetUInt();
    // The light is created dark; ShowMuzzleLight gives it its brightness and position.
    desc.intensity = 0.0f;
    desc.lightsStatic = 1;
    const u16 index = scene->AddLight(desc);
    light.light = index; // SCENE_NO_LIGHT is 0xFFFF as well: nothing held then
    // Lets the first flash through as soon as the game time is above zero.
    light.nextFlash = 0.0f;
}

// Called for each shot. It creates the light on first use, then re-rolls its look at a limited
// rate; calls that come too early leave it as it was.
void ShowMuzzleLight(MuzzleLight& light, const Vec3& position)
{
    if (cl_muzzleFlash.GetInt() == 0)
        return;
    EnableMuzzleLight(light, true);
    Scene* scene = Scene::Get();
    const float now = EntityContainer::s_time;
    if (light.light == MUZZLE_NO_LIGHT || !scene || now <= light.nextFlash)
        return;
    // The random part adds up to 0.05, so the next change comes 0.05 to 0.1 after this one.
    light.nextFlash = now + 0.05f + float(Rand() % 32768) * 1.52593e-6f;
    SceneLightDesc desc;
    desc.position = position;
    desc.innerRadius = light.minRadius + (light.maxRadius - light.minRadius) * WeaponRandomUnit();
    desc.outerRadius = light.outerRadius;
    desc.color = desc.color2 = cl_muzzleFlashColor.GetUInt();
    // Gives an intensity between 0.4 and 1.0.
    desc.intensity = 0.4f + float(Rand() % 32768) * 1.83111e-5f;
    // The outer radius is not in the change mask; EnableMuzzleLight already passed the same value
    // at creation.
    scene->UpdateLight(light.light, desc,
                       LIGHT_CHANGE_POSITION | LIGHT_CHANGE_INNER | LIGHT_CHANGE_COLOR | LIGHT_CHANGE_COLOR2 |
                           LIGHT_CHANGE_INTENSITY);
}

// Null actors and non-finite vectors are dropped before they reach the entity or the physics.
void ApplyWeaponImpulse(PhysicsActor* actor, const Vec3& impulse, const Vec3& point, BaseEntity* source)
{
    const auto finite = [](const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); };
    if (!actor || !finite(impulse) || !finite(point))
        return;
    // The entity is told of the hit even when its actor cannot be pushed. The actor is used again
    // below, so OnImpact must leave it alive.
    if (BaseEntity* e = EntityOfOwner(actor->owner))
        e->OnImpact(actor, impulse, point, source);
    if (actor->IsDynamic() && !actor->IsKinematic()) {
        actor->AddForceAtPos(impulse, point, sdk::IMPULSE);
        actor->WakeUp();
    }
}

// A shape without a game material of its own gets the default material's effect; with no default
// either, nothing plays.
void PlayMaterialImpact(const char* impact, const Vec3& point, const Vec3& normal, u16 material,
                        BaseEntity* hitEntity, int bone)
{
    GameMaterialManager* materials = GameMaterialManager::Get();
    if (!materials || !impact)
        return;
    GameMaterial* gm = PhysicsShared::GetShapeGameMaterialByIndex(material);
    if (!gm)
        gm = materials->GetDefault();
    if (gm)
        materials->PlayEffect(gm, point, normal, impact, hitEntity, bone,
                              MATERIAL_EFFECT_PARTICLES | MATERIAL_EFFECT_SOUND | MATERIAL_EFFECT_DECAL);
}

float ClampedAngle(float dot)
{
    if (!std::isfinite(dot))
        return 0.0f;
    // The clamp absorbs rounding that would push the dot product past 1 and make acos return NaN.
    // Parallel vectors therefore give about 0.0014 rad, not 0.
    return std::acos(std::clamp(dot, -0.999999f, 0.999999f));
}

// A missing definition, a value of another type and an empty string all give null, so callers need
// just one test.
const char* WeaponDefString(const BaseEntity* e, const char* key)
{
    const EntityDef* def = e ? e->GetDef() : nullptr;
    const char* s = nullptr;
    if (!def || def->table.GetType(key) != ScriptValueType::String || !def->table.GetString(key, s) || !s || !*s)
        return nullptr;
    return s;
}

// Writes out only on success, so a caller can preset its default there and ignore the result.
bool WeaponReadFloat(const ScriptDict& def, const char* key, float& out)
{
    float v = 0.0f;
    if (def.GetType(key) != ScriptValueType::Float || !def.GetFloat(key, v) || !std::isfinite(v))
        return false;
    out = v;
    return true;
}

bool IsLocalPlayerEntity(const BaseEntity* entity)
{
    BaseEntity* vehicle = GetGameHooks().GetLocalPlayerVehicle();
    if (!entity || !vehicle)
        return false;
    // The vehicle's parent, where it has one, counts as the player too.
    const BaseEntity* participant = vehicle->GetParent() ? vehicle->GetParent() : vehicle;
    u32 steps = 0;
    // Climbs from the entity through its parents, so a gun mounted on the player's vehicle matches
    // at the second step. The limit of 64 ends the walk if the parent links form a loop.
    for (const BaseEntity* e = entity; e && steps < 64; e = e->GetParent(), ++steps)
        if (e == participant || e == vehicle)
            return true;
    return false;
}

namespace {

// Finds who fired through a weapon, projectile or blast. Other classes give a default EntityId.
EntityId WeaponInflictorOwner(const BaseEntity* e)
{
    BaseEntity* inflictor = const_cast<BaseEntity*>(e);
    if (IsGameClass(inflictor, GameClass::Gun))
        return static_cast<Gun*>(inflictor)->m_owner;
    if (IsGameClass(inflictor, GameClass::Shell))
        return static_cast<Shell*>(inflictor)->m_owner;
    if (IsGameClass(inflictor, GameClass::BlastWave))
        return static_cast<BlastWave*>(inflictor)->m_owner;
    if (IsGameClass(inflictor, GameClass::DirectedBlastWave))
        return static_cast<DirectedBlastWave*>(inflictor)->m_owner;
    if (IsGameClass(inflictor, GameClass::ProximityMine))
        return static_cast<ProximityMine*>(inflictor)->m_owner;
    if (IsGameClass(inflictor, GameClass::DisrupterProjectile))
        return static_cast<DisrupterProjectile*>(inflictor)->m_owner;
    return EntityId();
}

} // namespace

bool RegisterWeaponClasses()
{
    SetInflictorOwnerFn(&WeaponInflictorOwner);
    // The Gun entry serves as the mark that the classes are already registered, so a repeated call
    // just sets the owner function again.
    if (&GetGameClassDesc(GameClass::Gun) == &Gun::s_classDesc)
        return true;
    return SetGameClassDesc(GameClass::BlastWave, &BlastWave::s_classDesc) &&
           SetGameClassDesc(GameClass::DirectedBlastWave, &DirectedBlastWave::s_classDesc) &&
           SetGameClassDesc(GameClass::Tracer, &Tracer::s_classDesc) &&
           SetGameClassDesc(GameClass::Gun, &Gun::s_classDesc) &&
           SetGameClassDesc(GameClass::MachineGun, &MachineGun::s_classDesc) &&
           SetGameClassDesc(GameClass::Cannon, &Cannon::s_classDesc) &&
           SetGameClassDesc(GameClass::ShotGun, &ShotGun::s_classDesc) &&
           SetGameClassDesc(GameClass::Laser, &Laser::s_classDesc) &&
           SetGameClassDesc(GameClass::PlasmaGun, &PlasmaGun::s_classDesc) &&
           SetGameClassDesc(GameClass::RocketLauncher, &RocketLauncher::s_classDesc) &&
           SetGameClassDesc(GameClass::GuidedMissileLauncher, &GuidedMissileLauncher::s_classDesc) &&
           SetGameClassDesc(GameClass::RazorBlade, &RazorBlade::s_classDesc) &&
           SetGameClassDesc(GameClass::MinePlacer, &MinePlacer::s_classDesc) &&
           SetGameClassDesc(GameClass::ProximityMine, &ProximityMine::s_classDesc) &&
           SetGameClassDesc(GameClass::Shell, &Shell::s_classDesc) &&
           SetGameClassDesc(GameClass::PlasmaBunch, &PlasmaBunch::s_classDesc) &&
           SetGameClassDesc(GameClass::Rocket, &Rocket::s_classDesc) &&
           SetGameClassDesc(GameClass::GuidedMissile, &GuidedMissile::s_classDesc) &&
           SetGameClassDesc(GameClass::RazorBladeDisk, &RazorBladeDisk::s_classDesc) &&
           SetGameClassDesc(GameClass::Turret, &Turret::s_classDesc) &&
           SetGameClassDesc(GameClass::HumanEntity, &HumanEntity::s_classDesc) &&
           SetGameClassDesc(GameClass::MachineGunner, &MachineGunner::s_classDesc) &&
           SetGameClassDesc(GameClass::Rocketeer, &Rocketeer::s_classDesc) &&
           SetGameClassDesc(GameClass::WalkerBoss, &WalkerBoss::s_classDesc) &&
           SetGameClassDesc(GameClass::DisrupterProjectile, &DisrupterProjectile::s_classDesc) &&
           SetGameClassDesc(GameClass::Helicopter, &Helicopter::s_classDesc);
}

// Writes the count before the links; LoadShotEffects reads them in that same order.
void SaveShotEffects(SaveRecordWriter& w, const EntityId* effects, u32 count)
{
    w.U32(count);
    for (u32 k = 0; k < count; ++k)
        w.Link(effects[k]);
}

// The effects array must have room for max entries. Surviving links are packed together: of three
// saved links with the second dropped, the third lands in slot 1 and count ends at 2.
void LoadShotEffects(SaveRecordReader& r, EntityId* effects, u32& count, u32 max)
{
    u32 saved = 0;
    r.Count(saved, max);
    count = 0;
    for (u32 k = 0; r.Ok() && k < saved; ++k) {
        EntityId id;
        r.Link(id, GameClass::EffectEntity);
        // A dropped link (its entity is not in the save) leaves the barrel without its flash.
        if (r.Ok() && id.GetEntity())
            effects[count++] = id;
    }
}

} // namespace zel::ai
