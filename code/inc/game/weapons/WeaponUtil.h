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
}

namespace zel::ai {

class BaseEntity;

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

// True when the entity is the local participant's or lies under it in the parent chain.
bool IsLocalPlayerEntity(const BaseEntity* entity);

// Hands the weapon classes to the game's class list; call before RegisterGameClasses.
bool RegisterWeaponClasses();

extern CVar cl_muzzleFlash;
extern CVar cl_muzzleFlashColor;
extern CVar cl_debugExplosions;

} // namespace zel::ai
