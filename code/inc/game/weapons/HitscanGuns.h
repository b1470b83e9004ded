// The guns whose normal shot is a hitscan trace: the machine gun (tracers, a piercing
// special bullet, a muzzle light), the cannon (tracers, a blast wave around the vehicle
// as its special) and the shotgun (three rays of pellets, a directed blast front as its
// special).
#pragma once

#include "game/weapons/Gun.h"
#include "game/weapons/WeaponUtil.h"

namespace zel {
class TraceFilter;
}

namespace zel::ai {

class MachineGun : public Gun {
public:
    static ClassDesc s_classDesc;
    static BaseEntity* Create();

    MachineGun();
    ~MachineGun() override;
    void Spawn(const ScriptDict& def) override;
    void Precache() override;
    void Update() override;
    void Remove() override;
    void SetTrigger(bool pressed) override;
    bool SetSpecialTrigger(bool pressed) override;
    bool HasTimedSpecial() const override { return true; }
    void Fire() override;
    bool SpecialFire(float) override { return false; }

    float m_specialDamageScale = 3.0f;
    i32 m_specialTargets = 3;
    EntityId m_specialEffect;
    MuzzleLight m_muzzleLight{1.5f, 3.0f, 3.5f, 0.0f, MUZZLE_NO_LIGHT};
    bool m_heldTrigger = false;
    bool m_heldSpecial = false;
};

class Cannon : public Gun {
public:
    static ClassDesc s_classDesc;
    static BaseEntity* Create();

    Cannon();
    void Fire() override;
    bool SpecialFire(float dt) override;
};

class ShotGun : public Gun {
public:
    static ClassDesc s_classDesc;
    static BaseEntity* Create();

    ShotGun();
    void Spawn(const ScriptDict& def) override;
    void Precache() override;
    void Fire() override;
    bool SpecialFire(float dt) override;

    i32 m_pelletCount = 25;
    float m_pelletDamage = 1.0f;
};

// The hitscan shot of the machine gun and the cannon: one trace from the muzzle, the
// push, impact and damage of the first hit, and the tracer.
void FireHitscanShot(Gun* gun, BaseEntity* shooter);
// The same shot without a tracer, credited to the attacker: the length it flew (to the
// hit, else the firing range) and its direction.
float HitscanTrace(Gun* gun, BaseEntity* shooter, BaseEntity* attacker, Vec3& direction);
// Pellets that land of n when the spread at the hit distance exceeds the target's radius.
i32 PelletsLanding(i32 n, float dispersion, float distance, float targetRadius);
// The pellet count of each of the three rays (k = 2, 1, 0 in that order).
i32 PelletsOfRay(i32 pellets, i32 k);

} // namespace zel::ai
