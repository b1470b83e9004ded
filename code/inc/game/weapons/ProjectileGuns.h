// The vehicle guns whose shots or specials put entities into the world:
// - Laser: a hitscan beam seen for one frame; its special is a rocket homing on the enemy
//   it locked within 25 degrees ahead.
// - PlasmaGun: plasma bunches; its special paralyses every vehicle within its radius.
// - RocketLauncher: rockets from its tubes ("Fire_01".., in turn) homing on the nearest
//   hostile truck in its cone; its special opens the launcher and fires a salvo at up to
//   eight locked enemies.
// - GuidedMissileLauncher: rockets at the nearest enemy ahead; its special hands the
//   local player a guided missile to steer.
// - RazorBlade: razor disks that sway to the side and bounce.
// - MinePlacer: proximity mines laid at its muzzle.
#pragma once

#include "game/weapons/Gun.h"

namespace zel::ai {

class Rocket;
class Shell;

constexpr u32 CONE_SEARCH_GROUPS = 0x30;
constexpr u32 SALVO_LOCK_GROUPS = 0x34;
constexpr u32 SALVO_MAX_LOCKS = 8;
constexpr i32 ANIM_ACTIVITY_OPEN = 7;
constexpr i32 ANIM_ACTIVITY_CLOSE = 8;

class Laser : public Gun {
public:
    static ClassDesc s_classDesc;
    static BaseEntity* Create();
    Laser();
    void Spawn(const ScriptDict& def) override;
    void Precache() override;
    void UpdateVisibility() override;
    void SetTrigger(bool pressed) override;
    bool SetSpecialTrigger(bool pressed) override;
    bool HasTimedSpecial() const override { return true; }
    void Fire() override;
    bool SpecialFire(float) override { return false; }

    // Keeps, drops or finds the special rocket's target.
    void LockTarget();

    EntityId m_target;
    EntityId m_specialEffect;
    u32 m_beamColor = 0xFFFF0000u;
    float m_beamWidth = 0.1f;
    Vec3 m_beamEnd;
    bool m_beamVisible = false;
    bool m_heldTrigger = false;
    bool m_heldSpecial = false;
};

class PlasmaGun : public Gun {
public:
    static ClassDesc s_classDesc;
    static BaseEntity* Create();
    PlasmaGun();
    void Spawn(const ScriptDict& def) override;
    void Precache() override;
    void Fire() override;
    bool SpecialFire(float dt) override;

    float m_specialDuration = 5.0f;
    float m_specialRadius = 30.0f;
    EntityId m_specialEffect;
};

class RocketLauncher : public Gun {
public:
    static ClassDesc s_classDesc;
    static BaseEntity* Create();
    RocketLauncher();
    void Spawn(const ScriptDict& def) override;
    void Precache() override;
    void DebugDraw() override;
    bool IsSpecialReady() const override;
    void Fire() override;
    bool SpecialFire(float dt) override;

    // The world matrix of tube i (i modulo the tube count).
    Matrix4 GetTubeMatrix(i32 i);
    // The centre of the salvo's lock sphere.
    Vec3 GetLockCentre();
    // The salvo's targets: hostile entities in the lock sphere, and the living vehicles
    // among them (each at most SALVO_MAX_LOCKS).
    void FindLocks(BaseEntity** enemies, u32& enemyCount, BaseEntity** vehicles, u32& vehicleCount);

    i32 m_specialPhase = 0;
    i32 m_tubeCount = 0;
    i32 m_specialRocketCount = 4;
    float m_specialLockDistance = 50.0f;
    float m_specialLockRadius = 50.0f;
    i32 m_tubeIndex = 0;
    EntityId m_specialEffect;
};

class GuidedMissileLauncher : public Gun {
public:
    static ClassDesc s_classDesc;
    static BaseEntity* Create();
    GuidedMissileLauncher();
    void Spawn(const ScriptDict& def) override;
    bool SetSpecialTrigger(bool pressed) override;
    void Fire() override;
    bool SpecialFire(float dt) override;

    bool m_launchDue = false;
};

class RazorBlade : public Gun {
public:
    static ClassDesc s_classDesc;
    static BaseEntity* Create();
    RazorBlade();
    void Spawn(const ScriptDict& def) override;
    void Fire() override;

    bool m_rightSide = false;
};

class MinePlacer : public Gun {
public:
    static ClassDesc s_classDesc;
    static BaseEntity* Create();
    MinePlacer();
    void Spawn(const ScriptDict& def) override;
    void Fire() override;
};

// The nearest candidate in the gun's cone of half-angle a over its firing range: not
// dead, hostile to the gun (or, with hostileOnly false, merely outside the chain of the
// gun's parent), a Wheeled one when wheeledOnly. Null when none.
BaseEntity* ConeTargetSearch(Gun* gun, float a, bool hostileOnly, bool wheeledOnly);
// The speed of a shell launched along d: the gun's own velocity along d plus its shell
// speed. Nothing is launched at a speed of 0 or less.
float LaunchSpeed(Gun* gun, const Vec3& d);
// Hands a launched shell the gun's shell mass, owner (with its group) and damage.
void PrepareLaunchedShell(Gun* gun, Shell* shell);
// Places a launched shell at the matrix moved on by the gun's velocity over the frame and
// marks it updated this frame, so that it flies from the next one.
void PlaceLaunchedShell(Gun* gun, Shell* shell, Matrix4 m);

} // namespace zel::ai
