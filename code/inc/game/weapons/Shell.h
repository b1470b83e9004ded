// Shells: the projectiles of the vehicle guns and of the walker boss. A launcher spawns a
// shell definition, gives it an owner, damage values and a speed, places it at a muzzle
// and leaves it to fly. Every frame a shell moves, traces the segment it covered and on a
// hit pushes the hit body, damages the hit entity unless it is a friend of the shell and
// ends in OnHit: the definition's "blastwave", or its "impact_type" on the hit surface.
// A shell lives at most its "fly_time".
//
//     Rocket* r = SpawnRocket("Rocket_Std");
//     r->SetOwner(vehicle);
//     r->SetDamage(gun->m_damageCoef, gun->m_shellDamage);
//     r->SetWorldMatrix(Matrix4::FromDirection(d) with the muzzle as translation);
//     r->SetTarget(enemy);
//
// The base class only ages; PlasmaBunch flies straight, Rocket homes on a target along
// arcs of a minimum turning radius and holds its height over the ground, RazorBladeDisk
// weaves sideways and bounces, GuidedMissile is steered by its player and lingers hidden
// for a moment after its hit. Shells are never written to or read from a level file.
#pragma once

#include "game/entities/BaseEntity.h"

namespace zel {
class PhysicsActor;
struct TraceResult;
} // namespace zel

namespace zel::ai {

constexpr u32 SHELL_TRACE_GROUPS = 0x233;
constexpr float SHELL_MAX_COS = 0.999999f;

class Shell : public BaseEntity {
public:
    static ClassDesc s_classDesc;
    static BaseEntity* Create();

    Shell();
    ~Shell() override;
    void Spawn(const ScriptDict& def) override;
    void Precache() override;
    void Update() override;
    void Remove() override;
    bool Save(XmlFileNode& node) override;
    bool Load(const XmlFileNode& node) override;

    // The end of the flight at a hit: the blast wave or the impact effect.
    virtual void OnHit(BaseEntity* hit, const Vec3& point, const Vec3& normal, u16 material, int bone);

    // Owner handle and, with an owner, its relationship group.
    void SetOwner(BaseEntity* owner);
    // Blast factor = max(factor, 0); direct damage = max(value x factor, 0).
    void SetDamage(float factor, float value);
    BaseEntity* GetOwner() const { return m_owner.GetEntity(); }

    void StopTraceEffect();
    void UpdateFlightSound(const Vec3& position, const Vec3& velocity);
    void PlayImpactEffect(BaseEntity* hit, const Vec3& point, const Vec3& normal, u16 material, int bone);
    void ApplyHitImpulse(PhysicsActor* actor, const Vec3& impulse, const Vec3& point);

    float m_mass = 1.0f;
    float m_flightTimer = 0.0f;
    float m_blastFactor = 1.0f;
    float m_directDamage = 0.0f;
    SoundChannel m_flightSound;
    EntityId m_owner;
    EntityId m_traceEffect;
    float m_flightTime = 10.0f;

protected:
    // The base ageing of every frame; false when the shell is gone (removed).
    bool Fly();
    // The segment trace of a flight step; the filter skips the given entity's chain.
    static void TraceMove(const Vec3& from, const Vec3& to, const BaseEntity* ignore, TraceResult& result);
    // The hit response shared by the flying shells: push, OnHit, damage; the move is cut
    // to the hit distance.
    void HitResponse(const TraceResult& hit, const Vec3& impulse, const Vec3& blowDirection, Vec3& move);
    // Damage of a hit entity (unless a friend).
    void DealDirectDamage(BaseEntity* hit, const Vec3& direction);
    static int BoneOf(BaseEntity* hit, PhysicsActor* actor);
};

class PlasmaBunch : public Shell {
public:
    static ClassDesc s_classDesc;
    static BaseEntity* Create();
    PlasmaBunch();
    void Update() override;

    float m_speed = 0.0f;
};

class Rocket : public Shell {
public:
    static ClassDesc s_classDesc;
    static BaseEntity* Create();
    Rocket();
    void Spawn(const ScriptDict& def) override;
    void Update() override;
    void DebugDraw() override;

    // The entity when it has a physics actor, else none.
    void SetTarget(BaseEntity* target);
    // The point the rocket steers at: the centre of the target's bounding box.
    static Vec3 AimPoint(BaseEntity* target);

    EntityId m_target;
    float m_speed = 30.0f;
    float m_maxSpeed = 100.0f;
    float m_acceleration = 10.0f;
    float m_turnRadius = 10.0f;
    bool m_flyOverGround = true;
    float m_altitude = 1.5f;

private:
    // The orientation the flight turns: the quaternion of the last step while the pose's
    // rotation is still the one that step wrote, else read back from the pose (placed
    // anew by its launcher, a level script or a parent).
    Quaternion FlightRotation();

    Quaternion m_rotation;
    float m_writtenRotation[9] = {}; // the rows of the rotation last written from m_rotation
    bool m_hasRotation = false;
};

class RazorBladeDisk : public Shell {
public:
    static ClassDesc s_classDesc;
    static BaseEntity* Create();
    RazorBladeDisk();
    void Spawn(const ScriptDict& def) override;
    void Update() override;
    void OnHit(BaseEntity* hit, const Vec3& point, const Vec3& normal, u16 material, int bone) override;

    // Places the disk; the matrix's translation becomes its segment origin.
    void Place(const Matrix4& m);

    float m_velocity = 50.0f;
    float m_frequency = 5.0f;
    float m_amplitude = 5.0f;
    float m_phase = 0.0f;
    float m_segmentTime = 0.0f;
    Vec3 m_segmentOrigin;
    i32 m_bouncesLeft = 0;
    float m_bounceDeviation = 0.0f;
    float m_velocityAfterBounce = 50.0f;
};

class GuidedMissile : public Shell {
public:
    static ClassDesc s_classDesc;
    static BaseEntity* Create();
    GuidedMissile();
    void Spawn(const ScriptDict& def) override;
    void Update() override;
    void Remove() override;
    void OnHit(BaseEntity* hit, const Vec3& point, const Vec3& normal, u16 material, int bone) override;

    float m_velocity = 55.555557f;
    float m_altitude = 2.0f;
    float m_steering = 0.0f;
    float m_turnRate = 55.555557f / 20.0f;
    float m_removeTimeOut = 0.3f;
};

// Typed spawns: the definition's entity when it is of the class (or derived), else it is
// removed again and null returned.
Shell* SpawnShell(const char* defName);
Rocket* SpawnRocket(const char* defName);
PlasmaBunch* SpawnPlasmaBunch(const char* defName);
RazorBladeDisk* SpawnRazorBladeDisk(const char* defName);
GuidedMissile* SpawnGuidedMissile(const char* defName);

} // namespace zel::ai
