// What every armed thing shares: the random spread of a shot, the two axes across a
// direction, the muzzle light that flickers while a firearm fires, the local-player test
// that picks stereo sounds, and the registration of the weapon classes.
//
//     Vec3 d = RandomConeDir(forward, dispersion);   // bell-shaped around forward
//     ShowMuzzleLight(m_muzzleLight, muzzle);        // every frame while firing
//     EnableMuzzleLight(m_muzzleLight, false);       // when firing stops
#pragma once

#include "kernel/MathVec3.h"
#include "kernel/Types.h"

namespace zel {
class CVar;
class PhysicsActor;
class ScriptDict;
}

namespace zel::ai {

class BaseEntity;
class SaveRecordReader;
class SaveRecordWriter;
struct EntityId;

constexpr u16 MUZZLE_NO_LIGHT = 0xFFFFu;

// A firearm's flickering light: the scene light exists while the weapon fires.
struct MuzzleLight {
    float minRadius = 1.5f;
    float maxRadius = 3.0f;
    float outerRadius = 4.0f;
    float nextFlash = 0.0f;
    u16 light = MUZZLE_NO_LIGHT;
};

// Two unit vectors across d (and across each other).
void PerpendicularAxes(const Vec3& d, Vec3& a, Vec3& b);
// A random unit direction within the cone of half-angle `angle` around the unit d; the
// spread across d never exceeds sin(angle).
Vec3 RandomConeDir(const Vec3& d, float angle);
// Normalises with a tiny bias, so that a zero vector stays finite (zero).
Vec3 SafeNormalize(const Vec3& v);

// With cl_muzzleFlash on: makes the light on first use and, whenever its flicker time
// has passed, moves it to the position with a random radius and intensity.
void ShowMuzzleLight(MuzzleLight& light, const Vec3& position);
// on: makes the light (cl_muzzleFlash permitting); off: removes it from the scene.
void EnableMuzzleLight(MuzzleLight& light, bool on);

// The push of a weapon's hit: the owner of the actor hears of it (OnImpact, crediting
// the source) and a body that moves takes the impulse at the point. A non-finite impulse
// or point is dropped.
void ApplyWeaponImpulse(PhysicsActor* actor, const Vec3& impulse, const Vec3& point, BaseEntity* source);
// The impact kind of the hit surface's game material (the default one for an unknown
// material) at the point: particles, sound and decal.
void PlayMaterialImpact(const char* impact, const Vec3& point, const Vec3& normal, u16 material,
                        BaseEntity* hitEntity, int bone);
// acos of a dot product clamped to +-0.999999, so parallel vectors never give NaN.
float ClampedAngle(float dot);
// The text of a string key of the entity's definition; null when missing or empty.
const char* WeaponDefString(const BaseEntity* e, const char* key);
// A finite number of the definition into out (which keeps its value otherwise).
bool WeaponReadFloat(const ScriptDict& def, const char* key, float& out);

// True when the entity is the local participant's or lies under it in the parent chain.
bool IsLocalPlayerEntity(const BaseEntity* entity);

// Hands the weapon classes to the game's class list; call before RegisterGameClasses.
bool RegisterWeaponClasses();

// The shot effects a turret or a helicopter keeps on its barrels, in its save record: the
// count (at most max), then each effect's handle. The loaded effects are the save's own
// EffectEntity children; a count past max or a link to another class fails the record.
void SaveShotEffects(SaveRecordWriter& w, const EntityId* effects, u32 count);
void LoadShotEffects(SaveRecordReader& r, EntityId* effects, u32& count, u32 max);

extern CVar cl_muzzleFlash;
extern CVar cl_muzzleFlashColor;
extern CVar cl_debugExplosions;

} // namespace zel::ai
