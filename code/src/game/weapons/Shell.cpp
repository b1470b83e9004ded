// Shells: the shared ageing, hit response, blast and impact of every projectile, and the
// flights of the plasma bunch, the rocket, the razor disk and the guided missile.
#include "game/weapons/Shell.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "game/entities/DamageInfo.h"
#include "game/entities/EffectEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/EntityEffects.h"
#include "game/entities/GameClasses.h"
#include "game/weapons/BlastWave.h"
#include "game/weapons/WeaponUtil.h"
#include "kernel/Log.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsWorld.h"
#include "physics/TraceHelpers.h"
#include "platform/physics/SdkActor.h"
#include "platform/physics/SdkTypes.h"
#include "rendersystem/HelperDraw.h"
#include "sound/SoundSystem.h"

namespace zel::ai {

namespace {

// Flies projectiles one frame at a time. Each Update first calls Fly, which detaches the shell
// from a parent and ages it, then works out a move for the frame and traces a line along it. A hit
// goes to HitResponse, which pushes the body struck, calls OnHit for the blast or impact, deals
// the direct damage and cuts the move back to the contact point; the disk runs the same steps
// itself. Only then is the new place written and the flight sound moved. ENTITY_REMOVED ends a
// flight, so code that runs after a hit tests it before touching the sound.
constexpr float SHELL_KMH = 0.2777778f;
constexpr float SHELL_PI = 3.14159265f;
// Beyond these a definition's numbers are clamped: a shell never outruns 100 km/s nor
// steers over a radius or height of more than 10 km.
constexpr float SHELL_MAX_SPEED = 100000.0f;
constexpr float SHELL_MAX_LENGTH = 10000.0f;
// A rocket homes only after its first 0.2 s; a missile may hit its owner from then on.
constexpr float SHELL_HOMING_DELAY = 0.2f;
constexpr float DISK_OWNER_TIME = 0.05f;
constexpr u32 SHELL_GROUND_GROUPS = 2;

// Plain factories for the class descriptors below. The allocation does not throw, so a failed one
// comes back as null.
zelUnk* CreateShellObject() { return new (std::nothrow) Shell(); }
zelUnk* CreatePlasmaBunchObject() { return new (std::nothrow) PlasmaBunch(); }
zelUnk* CreateRocketObject() { return new (std::nothrow) Rocket(); }
zelUnk* CreateRazorBladeDiskObject() { return new (std::nothrow) RazorBladeDisk(); }
zelUnk* CreateGuidedMissileObject() { return new (std::nothrow) GuidedMissile(); }

const char* ShellDefName(const BaseEntity* e)
{
    return e->GetDefName() ? e->GetDefName() : "";
}

// A number of the definition clamped to [lo, hi].
void ShellRead(const ScriptDict& def, const char* key, float& out, float lo, float hi)
{
    // The clamp runs only when the key was read, so a member's existing value is not forced into
    // the range.
    if (WeaponReadFloat(def, key, out))
        out = std::clamp(out, lo, hi);
}

bool ShellFinite(const Vec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// The unit vector of v, false when it has no usable length.
bool ShellUnit(const Vec3& v, Vec3& out)
{
    // The negated comparison also turns away NaN. The length is taken before out is written and
    // out stays untouched on failure, so v and out may be the same vector, as in the rocket's
    // homing.
    const float l = v.Length();
    if (!(l > 1e-6f) || !std::isfinite(l))
        return false;
    out = v * (1.0f / l);
    return true;
}

// Local -Z is the nose of a shell. The disk uses the same convention when it takes the negated
// third row of its matrix as forward.
Vec3 ShellForward(const Quaternion& q)
{
    return q.RotateVector(Vec3(0.0f, 0.0f, -1.0f));
}

Matrix4 ShellMatrix(const Quaternion& q, const Vec3& position)
{
    Matrix4 m = q.ToMatrix();
    m.SetTranslation(position);
    return m;
}

// Skips hits without an entity: the guided missile's height is held over the level's
// own shapes only.
class ShellEntityOnlyFilter : public TraceFilter {
public:
    bool Ignore(const IPhysicsOwner* entity) const override { return entity == nullptr; }
};

// The class is checked before the static_cast, because a definition name can lead to an entity of
// another class. Such an entity is removed again and the caller gets null, the same answer as for
// an empty name or a failed spawn.
template <class T>
T* ShellSpawnAs(const char* defName, GameClass cls)
{
    EntityContainer* c = EntityContainer::Get();
    BaseEntity* e = c && defName && *defName ? c->SpawnEntity(defName, nullptr) : nullptr;
    if (!e)
        return nullptr;
    if (!IsGameClass(e, cls)) {
        e->Remove();
        return nullptr;
    }
    return static_cast<T*>(e);
}

} // namespace

// ---- Shell ------------------------------------------------------------------------------

ClassDesc Shell::s_classDesc = {"Shell", sizeof(Shell), &CreateShellObject, &zelUnk::Destroy,
                                &BaseEntity::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};

BaseEntity* Shell::Create()
{
    return new (std::nothrow) Shell();
}

// Constructors of derived shells run after this one and put their own descriptor in its place.
Shell::Shell()
{
    SetClassDesc(&s_classDesc);
    m_flags |= ENTITY_UPDATING;
}

Shell::~Shell() = default;

void Shell::Spawn(const ScriptDict& def)
{
    BaseEntity::Spawn(def);
    ShellRead(def, "fly_time", m_flightTime, -1.0f, 3600.0f);
    if (const char* effect = WeaponDefString(this, "trace_effect")) {
        effects::LoadEffect(effect);
        // The effect is kept by id rather than by pointer, so StopTraceEffect can look it up later
        // and find nothing if it has gone meanwhile. Without a model, a joint name or a matching
        // joint it is bound to bone 0.
        if (EffectEntity* fx = SpawnEffectEntity("EffectEntity")) {
            m_traceEffect = fx->GetId();
            fx->CreateEffect(effect);
            fx->Start(true);
            int bone = 0;
            if (const char* joint = WeaponDefString(this, "trace_joint_name"); joint && GetModelData()) {
                bone = FindBone(joint);
                if (bone < 0) {
                    ZEL_LOG_ERROR("'%s': joint '%s' not found! effect will be in center!", ShellDefName(this), joint);
                    bone = 0;
                }
            }
            BindChildToBone(this, fx, bone);
        }
    }
    SetUpdating(true);
}

void Shell::Precache()
{
    BaseEntity::Precache();
    if (WeaponDefString(this, "sound"))
        PrecacheDefSound("sound");
}

void Shell::Update()
{
    Fly();
}

// Must run first in a flight, as it advances m_flightTimer, which the homing delay and the owner
// grace times are measured against. A shell still bound to a parent is detached here, so it stops
// following it from its first update. With fly_time 2 the shell goes on the first update whose
// summed time exceeds 2. Returns false once the shell is removed, and the caller must then not
// move it.
bool Shell::Fly()
{
    if (BaseEntity* parent = GetParent())
        parent->RemoveChild(this);
    m_flightTimer += EntityContainer::s_frameTime;
    if (m_flightTimer > m_flightTime && !HasFlags(ENTITY_REMOVED))
        Remove();
    return !HasFlags(ENTITY_REMOVED);
}

void Shell::Remove()
{
    if (HasFlags(ENTITY_REMOVED))
        return;
    // Effect and sound are shut down before the base removal, and the channel is reset so that no
    // later call acts on the old one.
    StopTraceEffect();
    if (SoundSystem::Get() && m_flightSound.IsValid())
        m_flightSound.Stop();
    m_flightSound = SoundChannel();
    BaseEntity::Remove();
}

bool Shell::Save(XmlFileNode&)
{
    ZEL_LOG_ERROR("%s: shells are never written to a level file", ShellDefName(this));
    return false;
}

bool Shell::Load(const XmlFileNode&)
{
    // Shells are launched, never placed: one in a level file is dropped and the load goes on.
    ZEL_LOG_ERROR("%s: a shell in a level file is a program error; skipped", ShellDefName(this));
    Remove();
    return true;
}

// The owner's relationship group is copied at this moment, so a later change of the owner's group
// does not reach the shell. Passing null clears the owner but leaves the group as it was.
void Shell::SetOwner(BaseEntity* owner)
{
    m_owner = owner ? owner->GetId() : EntityId();
    if (owner)
        SetRelationshipGroup(owner->m_relationshipGroup);
}

// The factor scales both kinds of damage: factor 1.5 with value 40 gives 60 for the direct hit and
// hands 1.5 on to the blast wave. Results that are negative or not finite become 0.
void Shell::SetDamage(float factor, float value)
{
    m_blastFactor = std::isfinite(factor) ? std::max(factor, 0.0f) : 0.0f;
    const float direct = value * factor;
    m_directDamage = std::isfinite(direct) ? std::max(direct, 0.0f) : 0.0f;
}

// Detaches the effect before stopping it, so it no longer follows the shell. An effect that is
// gone or has no parent is left alone, which makes a second call harmless.
void Shell::StopTraceEffect()
{
    BaseEntity* e = m_traceEffect.GetEntity();
    if (!e || !e->GetParent())
        return;
    e->GetParent()->RemoveChild(e);
    if (e->IsA(&EffectEntity::s_classDesc))
        static_cast<EffectEntity*>(e)->Stop();
    m_traceEffect = EntityId();
}

// Moves the playing sound, or starts it when there is none or the channel has run out. Callers
// skip this for a removed shell, since it would start a new sound right after Remove stopped the
// old one.
void Shell::UpdateFlightSound(const Vec3& position, const Vec3& velocity)
{
    if (!SoundSystem::Get() || !ShellFinite(position) || !ShellFinite(velocity))
        return;
    if (m_flightSound.IsValid() && m_flightSound.IsPlaying()) {
        m_flightSound.Set3DAttributes(position, velocity);
        return;
    }
    if (WeaponDefString(this, "sound"))
        m_flightSound = PlayDefSound("sound", position, true, 1.0f, 1.0f, velocity);
}

void Shell::PlayImpactEffect(BaseEntity* hit, const Vec3& point, const Vec3& normal, u16 material, int bone)
{
    const char* impact = WeaponDefString(this, "impact_type");
    if (!impact) {
        ZEL_LOG_ERROR("'%s': No impact_type", ShellDefName(this));
        return;
    }
    PlayMaterialImpact(impact, point, normal, material, hit, bone);
}

void Shell::ApplyHitImpulse(PhysicsActor* actor, const Vec3& impulse, const Vec3& point)
{
    ApplyWeaponImpulse(actor, impulse, point, GetOwner());
}

// Ends the shell and leaves either a blast wave or, when the definition names none, a plain impact
// effect. Remove comes first, and the test above it drops a second hit. This method and its
// callers go on using the object afterwards, so Remove must not free it on the spot.
void Shell::OnHit(BaseEntity* hit, const Vec3& point, const Vec3& normal, u16 material, int bone)
{
    if (HasFlags(ENTITY_REMOVED))
        return;
    Remove();
    const char* blastName = WeaponDefString(this, "blastwave");
    if (!blastName) {
        PlayImpactEffect(hit, point, normal, material, bone);
        return;
    }
    BlastWave* b = SpawnBlastWave(blastName);
    if (!b) {
        ZEL_LOG_ERROR("'%s': Can't spawn Blastwave '%s'", ShellDefName(this), blastName);
        return;
    }
    b->SetPosition(point);
    // The trace already knows the material struck, so it is handed over and the wave's own surface
    // search is switched off.
    b->m_surfaceMaterial = material;
    b->m_surfaceSearch = false;
    b->m_damageFactor = m_blastFactor;
    b->SetOwner(GetOwner(), true);
}

int Shell::BoneOf(BaseEntity* hit, PhysicsActor* actor)
{
    return hit && actor ? hit->GetActorBone(actor) : 0;
}

// Tests the straight line between the two points, so a fast shell cannot skip over something thin
// between two frames. The shooter filter is given the entity to leave out.
void Shell::TraceMove(const Vec3& from, const Vec3& to, const BaseEntity* ignore, TraceResult& result)
{
    TraceFilterShooter filter(ignore);
    TraceHelpers::TraceLine(from, to, result, sdk::ALL_SHAPES, SHELL_TRACE_GROUPS, &filter);
}

// Level geometry has no entity and takes no damage here, and neither does an entity that counts as
// a friend of the shell. The blast is separate from this and is set up in OnHit.
void Shell::DealDirectDamage(BaseEntity* hit, const Vec3& direction)
{
    if (!hit || BaseEntity::IsFriendOf(hit, this))
        return;
    DamageInfo info;
    info.InitWithDirection(this, GetOwner(), Vec3(0.0f, 0.0f, 0.0f), direction, m_directDamage, DMG_GENERIC);
    hit->TakeDamage(info);
}

// The shared answer to a hit. The impulse is applied before OnHit and the direct damage after it,
// so both reach the target whether or not OnHit ends the shell. A hit without a shape counts as
// material 0. Finally move is shortened in place to the hit distance: a move of length 1.2 with a
// hit at 0.5 becomes 0.5 long, and the caller places the shell there.
void Shell::HitResponse(const TraceResult& r, const Vec3& impulse, const Vec3& blowDirection, Vec3& move)
{
    BaseEntity* hit = EntityOfOwner(r.entity);
    ApplyHitImpulse(r.actor, impulse, r.point);
    OnHit(hit, r.point, r.normal, r.shape ? r.shape->GetMaterial() : u16(0), BoneOf(hit, r.actor));
    DealDirectDamage(hit, blowDirection);
    Vec3 d;
    if (ShellUnit(move, d))
        move = d * r.distance;
}

// ---- PlasmaBunch -------------------------------------------------------------------------

ClassDesc PlasmaBunch::s_classDesc = {"PlasmaBunch", sizeof(PlasmaBunch), &CreatePlasmaBunchObject,
                                      &zelUnk::Destroy, &Shell::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};

BaseEntity* PlasmaBunch::Create()
{
    return new (std::nothrow) PlasmaBunch();
}

PlasmaBunch::PlasmaBunch()
{
    SetClassDesc(&s_classDesc);
}

// Flies straight at constant speed with no steering or gravity. At speed 60 and a frame of 0.02 s
// it traces and moves 1.2 units. The test on speed times time turns away zero, negative and NaN
// speeds; such a bunch still ages through Fly.
void PlasmaBunch::Update()
{
    if (!Fly())
        return;
    const float dt = EntityContainer::s_frameTime;
    if (dt == 0.0f || !(m_speed * dt > 0.0f) || !std::isfinite(m_speed))
        return;
    const Vec3 f = GetDirection();
    const Vec3 v = f * m_speed;
    Vec3 move = v * dt;
    const Vec3 p = GetPosition();
    TraceResult r;
    TraceMove(p, p + move, GetOwner(), r);
    if (r.hitCount > 0)
        HitResponse(r, v * m_mass, f, move);
    SetPosition(p + move);
    if (!HasFlags(ENTITY_REMOVED))
        UpdateFlightSound(p + move, v);
}

// ---- Rocket ------------------------------------------------------------------------------

ClassDesc Rocket::s_classDesc = {"Rocket", sizeof(Rocket), &CreateRocketObject, &zelUnk::Destroy,
                                 &Shell::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};

BaseEntity* Rocket::Create()
{
    return new (std::nothrow) Rocket();
}

Rocket::Rocket()
{
    SetClassDesc(&s_classDesc);
}

void Rocket::Spawn(const ScriptDict& def)
{
    Shell::Spawn(def);
    ShellRead(def, "max_speed", m_maxSpeed, 0.0f, SHELL_MAX_SPEED);
    ShellRead(def, "acceleration", m_acceleration, -SHELL_MAX_SPEED, SHELL_MAX_SPEED);
    ShellRead(def, "min_turning_radius", m_turnRadius, 0.0f, SHELL_MAX_LENGTH);
    bool b = m_flyOverGround;
    // The key counts only when the definition holds a real boolean; any other type leaves the
    // setting as it was.
    if (def.GetType("fly_over_ground") == ScriptValueType::Bool && def.GetBool("fly_over_ground", b))
        m_flyOverGround = b;
    ShellRead(def, "altitude_over_ground", m_altitude, 0.0f, SHELL_MAX_LENGTH);
}

// A target without a physics actor is refused, and that also clears a target set earlier. The id
// lets Update notice when the target has gone.
void Rocket::SetTarget(BaseEntity* target)
{
    m_target = target && target->m_actor ? target->GetId() : EntityId();
}

// The middle of the target's local bounding box taken into the world, so the rocket heads for the
// body's centre rather than its origin.
Vec3 Rocket::AimPoint(BaseEntity* target)
{
    const Vec3* box = target->GetBoundingBox();
    return target->GetWorldMatrix().TransformPoint((box[0] + box[1]) * 0.5f);
}

// Gives back the quaternion of the last update as long as the matrix still holds exactly the
// rotation written then. This avoids turning the matrix back into a quaternion each frame and
// piling up rounding errors. If something else has rotated the rocket, the matrix wins.
// Translation is not compared, so merely moving the rocket keeps the stored rotation.
Quaternion Rocket::FlightRotation()
{
    const Matrix4& pose = GetWorldMatrix();
    if (m_hasRotation) {
        bool same = true;
        for (u32 row = 0; row < 3; ++row)
            for (u32 col = 0; col < 3; ++col)
                same = same && pose.m[row * 4 + col] == m_writtenRotation[row * 3 + col];
        if (same)
            return m_rotation;
    }
    return pose.ToQuaternion().GetNormalized();
}

// Builds the frame's path in two parts: an arc towards the target, then a straight step in the
// time left over, which the ground following may tilt. Speed is updated first, so both parts use
// the new value: 40 with acceleration 100 over 0.02 s gives 42, capped at m_maxSpeed.
void Rocket::Update()
{
    if (!Fly())
        return;
    const float T = EntityContainer::s_frameTime;
    if (T == 0.0f)
        return;
    const Vec3 start = GetPosition();
    Vec3 p = start;
    Quaternion q = FlightRotation();
    Vec3 f = ShellForward(q);
    m_speed = std::min(m_speed + m_acceleration * T, m_maxSpeed);
    if (!std::isfinite(m_speed))
        m_speed = 0.0f;
    const float r = m_turnRadius;
    float arcTime = 0.0f;
    BaseEntity* target = m_target.GetEntity();
    if (target && m_flightTimer > SHELL_HOMING_DELAY) {
        Vec3 d = AimPoint(target) - p;
        // Closer than 0.1 to the aim point the direction is too unsteady to steer by, so the
        // rocket keeps its heading.
        if (d.LengthSquared() > 0.01f && ShellUnit(d, d)) {
            const float angle = ClampedAngle(f.Dot(d));
            Vec3 axis, side;
            // More than 2.6 rad, about 149 degrees, off the nose means the target has been passed.
            // It is dropped for good, and the rocket flies on instead of circling back.
            if (angle > 2.6f) {
                m_target = EntityId();
            } else if (angle > 0.04f && m_speed > 1e-6f && ShellUnit(f.Cross(d), axis) &&
                       ShellUnit(axis.Cross(f), side)) {
                // Turns along a circle of radius r whose centre lies at p + c, on the target's
                // side. With speed 50, radius 10 and T 0.02 the limit is 0.1 rad; an angle of 0.06
                // is turned in full, uses 0.012 s and leaves 0.008 s, or 0.4 units, of straight
                // flight. A radius of 0 makes the limit infinite, so the rocket turns on the spot
                // and uses no time.
                const float turn = std::min(angle, m_speed / r * T);
                const Vec3 c = side * r;
                const Quaternion R = Quaternion::FromAxisAngle(axis, turn);
                q = (R * q).GetNormalized();
                f = ShellForward(q);
                p = p + c - R.RotateVector(c);
                arcTime = r / m_speed * turn;
            }
        }
    }
    const float s = T - arcTime;
    Vec3 step = f * (m_speed * s);
    // Skipped when the arc has used up practically the whole frame. Otherwise a ray goes down from
    // the point the straight step would reach, for at most ten times the altitude; if it finds no
    // ground the heading stays.
    if (m_flyOverGround && s > 0.001f && m_flightTimer > SHELL_HOMING_DELAY) {
        const Vec3 ahead = p + step;
        sdk::RaycastHit hit;
        const sdk::Ray ray{PhysicsWorld::ToSdk(ahead), PhysicsWorld::ToSdk(Vec3(0.0f, -1.0f, 0.0f))};
        if (PhysicsWorld::RaycastClosestShape(ray, sdk::STATIC_SHAPES, hit, SHELL_GROUND_GROUPS, 10.0f * m_altitude,
                                              0) &&
            std::fabs(m_altitude - hit.distance) > 0.1f) {
            Vec3 e, axis;
            // The point ahead raised or lowered to the wanted height: altitude 3 with ground 5
            // below puts it 2 lower. The nose tilts towards it within the turning limit of the
            // remaining time, and the step is then rebuilt from the new heading at its old length.
            const Vec3 desired = ahead + Vec3(0.0f, m_altitude - hit.distance, 0.0f);
            if (ShellUnit(desired - p, e)) {
                const float angle = ClampedAngle(e.Dot(f));
                if (angle > 0.02f && m_speed > 1e-6f && ShellUnit(f.Cross(e), axis)) {
                    const float turn = std::min(angle, m_speed / r * s);
                    q = (Quaternion::FromAxisAngle(axis, turn) * q).GetNormalized();
                    f = ShellForward(q);
                    step = f * (m_speed * s);
                }
            }
        }
    }
    // Measured from the frame's start rather than from p, so the trace covers the arc too, as a
    // straight chord. A move that is not finite becomes none at all, which keeps bad numbers out
    // of the pose.
    Vec3 move = (p + step) - start;
    if (!ShellFinite(move))
        move = Vec3(0.0f, 0.0f, 0.0f);
    TraceResult result;
    TraceMove(start, start + move, GetOwner(), result);
    if (result.hitCount > 0)
        HitResponse(result, f * (m_mass * m_speed), f, move);
    const Matrix4 pose = ShellMatrix(q, start + move);
    SetWorldMatrix(pose);
    // Rotation and matrix are remembered together. FlightRotation trusts the quaternion only while
    // the two still agree.
    m_rotation = q;
    for (u32 row = 0; row < 3; ++row)
        for (u32 col = 0; col < 3; ++col)
            m_writtenRotation[row * 3 + col] = pose.m[row * 4 + col];
    m_hasRotation = true;
    if (!HasFlags(ENTITY_REMOVED))
        UpdateFlightSound(start + move, f * m_speed);
}

void Rocket::DebugDraw()
{
    BaseEntity::DebugDraw();
    if (BaseEntity* target = m_target.GetEntity())
        rend::HelperDraw::Arrow(GetPosition(), AimPoint(target), 0xFFFF0000u);
}

// ---- RazorBladeDisk ----------------------------------------------------------------------

ClassDesc RazorBladeDisk::s_classDesc = {"RazorBladeDisk", sizeof(RazorBladeDisk), &CreateRazorBladeDiskObject,
                                         &zelUnk::Destroy, &Shell::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};

BaseEntity* RazorBladeDisk::Create()
{
    return new (std::nothrow) RazorBladeDisk();
}

RazorBladeDisk::RazorBladeDisk()
{
    SetClassDesc(&s_classDesc);
}

void RazorBladeDisk::Spawn(const ScriptDict& def)
{
    Shell::Spawn(def);
    ShellRead(def, "velocity", m_velocity, -SHELL_MAX_SPEED, SHELL_MAX_SPEED);
    ShellRead(def, "frequency", m_frequency, -1000.0f, 1000.0f);
    ShellRead(def, "amplitude", m_amplitude, -SHELL_MAX_LENGTH, SHELL_MAX_LENGTH);
    float bounces = 0.0f;
    // Clamped before the conversion, since a float outside the integer's range has no defined
    // result. Fractions are cut off, so 2.9 means 2 bounces. A negative count moves away from 0
    // with each bounce, so such a disk does not use up its bounces and normally flies until its
    // time is over.
    if (WeaponReadFloat(def, "bounce_count", bounces))
        m_bouncesLeft = i32(std::clamp(bounces, -1000000.0f, 1000000.0f));
    float deviation = 0.0f;
    // The definition gives degrees, while the random cone in Update works in radians.
    if (WeaponReadFloat(def, "bounce_deviation", deviation))
        m_bounceDeviation = std::clamp(deviation, -360.0f, 360.0f) * 0.0174533f;
    ShellRead(def, "velocity_after_bounce", m_velocityAfterBounce, -SHELL_MAX_SPEED, SHELL_MAX_SPEED);
}

// Sets the segment origin along with the pose. Update computes the position from that origin, so a
// disk moved by other means would be pulled back to its old path on the next update.
void RazorBladeDisk::Place(const Matrix4& m)
{
    SetWorldMatrix(m);
    m_segmentOrigin = m.GetTranslation();
}

void RazorBladeDisk::Update()
{
    if (!Fly())
        return;
    const float T = EntityContainer::s_frameTime;
    if (T == 0.0f)
        return;
    m_segmentTime += T;
    Matrix4 world = GetWorldMatrix();
    const Vec3 f = -world.GetRow(2);
    const Vec3 side = world.GetRow(0);
    const Vec3 p = world.GetTranslation();
    // The position comes straight from the time since the segment began, not from adding up steps.
    // With velocity 40 after 0.5 s the disk is 20 units along; amplitude 2 and a sine of 1 put it
    // 2 units to the side. Amplitudes of 0.05 or less fly straight.
    Vec3 target = m_segmentOrigin + f * (m_velocity * m_segmentTime);
    if (m_amplitude > 0.05f)
        target = target + side * (m_amplitude * std::sin(m_frequency * m_segmentTime + m_phase));
    Vec3 move = target - p;
    if (!ShellFinite(move))
        move = Vec3(0.0f, 0.0f, 0.0f);
    // Uses the age at the start of the frame. With frames of 0.02 s the first three begin at 0,
    // 0.02 and 0.04 and leave the owner out; the fourth begins at 0.06 and can hit him.
    const BaseEntity* ignore = (m_flightTimer - T) < DISK_OWNER_TIME ? GetOwner() : nullptr;
    TraceResult r;
    TraceMove(p, p + move, ignore, r);
    if (r.hitCount > 0) {
        const Vec3& n = r.normal;
        Vec3 D = -f;
        float k = D.Dot(n);
        // The weave can carry the disk sideways into a surface its nose does not face. The
        // direction back from the contact point then decides, which needs a distance above 0 to
        // exist.
        if (k < 0.0f && r.distance != 0.0f) {
            D = SafeNormalize(p - r.point);
            k = D.Dot(n);
        }
        // Hit from behind: the disk passes through.
        if (k >= 0.0f) {
            if (m_bounceDeviation > 0.01f) {
                const Vec3 base = D;
                D = RandomConeDir(base, m_bounceDeviation);
                int extra = 0;
                // A random direction may point into the surface, so up to four more are drawn.
                // When all four are used the bounces are set to 0, and the OnHit below then ends
                // the disk.
                while (D.Dot(n) < 0.0f && extra < 4) {
                    D = RandomConeDir(base, m_bounceDeviation);
                    ++extra;
                }
                if (extra == 4)
                    m_bouncesLeft = 0;
            }
            // Mirrors the heading at the surface. Coming in 30 degrees off the normal, the disk
            // turns by 180 - 60 = 120 degrees and leaves 30 degrees off on the other side. Head-on
            // the cross product has no usable length, so an axis across the disk serves for the
            // half turn, with world up as the last resort.
            const float angle = std::acos(std::clamp(D.Dot(n), 0.0f, SHELL_MAX_COS));
            Vec3 axis;
            if (!(angle > 0.01f && ShellUnit(n.Cross(D), axis)) && !ShellUnit(f.Cross(side), axis))
                axis = Vec3(0.0f, 1.0f, 0.0f);
            const Quaternion R = Quaternion::FromAxisAngle(axis, SHELL_PI - 2.0f * angle);
            world = R.ToMatrix() * world;
            // Only the rotation of the product is wanted, so the position is put back.
            world.SetTranslation(p);
            Vec3 d;
            if (ShellUnit(move, d))
                move = d * r.distance;
            BaseEntity* hit = EntityOfOwner(r.entity);
            // Uses the full intended move over the frame time as velocity, because move itself has
            // just been shortened to the contact.
            ApplyHitImpulse(r.actor, (target - p) * (m_mass / T), r.point);
            OnHit(hit, r.point, r.normal, r.shape ? r.shape->GetMaterial() : u16(0), BoneOf(hit, r.actor));
            DealDirectDamage(hit, f);
        }
    }
    world.SetTranslation(p + move);
    SetWorldMatrix(world);
    if (!HasFlags(ENTITY_REMOVED))
        UpdateFlightSound(p + move, move * (1.0f / T));
}

// Only a count of exactly 0 ends the disk through the shared response. With 2 bounces the first
// two hits bounce and the third one ends it. A bounce starts a new segment at the contact point
// with its time at 0 and the after-bounce velocity; amplitude 0 makes the flight straight from
// then on.
void RazorBladeDisk::OnHit(BaseEntity* hit, const Vec3& point, const Vec3& normal, u16 material, int bone)
{
    if (m_bouncesLeft == 0) {
        Shell::OnHit(hit, point, normal, material, bone);
        return;
    }
    --m_bouncesLeft;
    m_phase += m_frequency * m_segmentTime;
    m_segmentOrigin = point;
    m_velocity = m_velocityAfterBounce;
    m_segmentTime = 0.0f;
    m_amplitude = 0.0f;
    PlayImpactEffect(hit, point, normal, material, bone);
}

// ---- GuidedMissile -----------------------------------------------------------------------

ClassDesc GuidedMissile::s_classDesc = {"GuidedMissile", sizeof(GuidedMissile), &CreateGuidedMissileObject,
                                        &zelUnk::Destroy, &Shell::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};

BaseEntity* GuidedMissile::Create()
{
    return new (std::nothrow) GuidedMissile();
}

GuidedMissile::GuidedMissile()
{
    SetClassDesc(&s_classDesc);
}

void GuidedMissile::Spawn(const ScriptDict& def)
{
    Shell::Spawn(def);
    float kmh = 0.0f;
    // The definition gives km/h, so 360 becomes 100 m/s. This must come before the turn rate,
    // which is velocity over radius: 100 over 20 gives 5 rad/s. The radius is a divisor, hence the
    // test that also catches NaN.
    if (WeaponReadFloat(def, "velocity", kmh))
        m_velocity = std::clamp(kmh * SHELL_KMH, -SHELL_MAX_SPEED, SHELL_MAX_SPEED);
    ShellRead(def, "altitude", m_altitude, 0.0f, SHELL_MAX_LENGTH);
    ShellRead(def, "mass", m_mass, -1e9f, 1e9f);
    float radius = 20.0f;
    if (WeaponReadFloat(def, "turn_radius", radius) && !(radius > 0.0f)) {
        ZEL_LOG_ERROR("'%s': 'turn_radius' %g is not above 0, 20 is used", ShellDefName(this), double(radius));
        radius = 20.0f;
    }
    m_turnRate = m_velocity / std::min(radius, SHELL_MAX_LENGTH);
    ShellRead(def, "remove_time_out", m_removeTimeOut, 0.0f, 3.0f);
}

void GuidedMissile::Update()
{
    const float T = EntityContainer::s_frameTime;
    // A missile that has hit is hidden and only waits out its timeout here. It neither ages nor
    // moves during that time.
    if (HasFlags(ENTITY_DEAD)) {
        m_removeTimeOut -= T;
        if (m_removeTimeOut < 0.0f && !HasFlags(ENTITY_REMOVED))
            Remove();
        return;
    }
    if (!Fly() || T == 0.0f)
        return;
    Quaternion q = GetRotation().GetNormalized();
    const float steering = std::isfinite(m_steering) ? std::clamp(m_steering, -1.0f, 1.0f) : 0.0f;
    // Steering turns about the world's vertical axis, not the missile's own. At full steering, 5
    // rad/s and 0.02 s that is 0.1 rad.
    q = (Quaternion::FromAxisAngle(Vec3(0.0f, 1.0f, 0.0f), steering * m_turnRate * T) * q).GetNormalized();
    Vec3 f = ShellForward(q);
    const Vec3 p = GetPosition();
    Vec3 ahead = p + f * (m_velocity * T);
    TraceResult ground;
    ShellEntityOnlyFilter entityOnly;
    TraceHelpers::TraceLine(ahead, ahead - Vec3(0.0f, 5.0f * m_altitude, 0.0f), ground, sdk::STATIC_SHAPES,
                            SHELL_GROUND_GROUPS, &entityOnly);
    if (ground.hitCount > 0 && std::fabs(m_altitude - ground.distance) > 0.1f) {
        Vec3 e, axis;
        if (ShellUnit(ahead + Vec3(0.0f, m_altitude - ground.distance, 0.0f) - p, e) && ShellUnit(f.Cross(e), axis)) {
            // Height is corrected at no more than half the turn rate, so 0.05 rad in a frame that
            // allows 0.1 rad of steering. The end point is rebuilt from p because the heading has
            // changed.
            const float turn = std::min(ClampedAngle(e.Dot(f)), m_turnRate * T * 0.5f);
            q = (Quaternion::FromAxisAngle(axis, turn) * q).GetNormalized();
            f = ShellForward(q);
            ahead = p + f * (m_velocity * T);
        }
    }
    Vec3 move = ahead - p;
    if (!ShellFinite(move))
        move = Vec3(0.0f, 0.0f, 0.0f);
    TraceResult r;
    TraceMove(p, p + move, m_flightTimer <= SHELL_HOMING_DELAY ? GetOwner() : nullptr, r);
    if (r.hitCount > 0)
        HitResponse(r, f * (m_mass * m_velocity), f, move);
    SetWorldMatrix(ShellMatrix(q, p + move));
    if (!HasFlags(ENTITY_DEAD | ENTITY_REMOVED))
        UpdateFlightSound(p + move, f * m_velocity);
}

// Ends the flight in one of two ways, with the same blast or impact after both. With a timeout
// left, the missile is marked dead and hidden, the mission is told of the hit, and Update removes
// it later. Without one it is removed at once and the mission gets only the removal call. The flag
// test keeps a second hit from setting off another blast.
void GuidedMissile::OnHit(BaseEntity* hit, const Vec3& point, const Vec3& normal, u16 material, int bone)
{
    if (HasFlags(ENTITY_DEAD | ENTITY_REMOVED))
        return;
    if (m_removeTimeOut > 0.0f) {
        SetFlags(ENTITY_DEAD);
        SetHidden(true);
        CallMission("OnHitGuidedMissile", nullptr, 0);
        StopTraceEffect();
        if (SoundSystem::Get() && m_flightSound.IsValid())
            m_flightSound.Stop();
        m_flightSound = SoundChannel();
    } else {
        Remove();
    }
    const char* blastName = WeaponDefString(this, "blastwave");
    if (!blastName) {
        PlayImpactEffect(hit, point, normal, material, bone);
        return;
    }
    BlastWave* b = SpawnBlastWave(blastName);
    if (!b) {
        ZEL_LOG_ERROR("`%s`: Can't spawn Blastwave `%s`", ShellDefName(this), blastName);
        return;
    }
    // The wave takes over the missile's orientation as well as the contact point. Update writes
    // its new pose only after the hit response, so this is the rotation from before the current
    // frame's turn.
    Matrix4 m = GetWorldMatrix();
    m.SetTranslation(point);
    b->SetWorldMatrix(m);
    b->m_surfaceMaterial = material;
    b->m_surfaceSearch = false;
    b->m_damageFactor = m_blastFactor;
    b->SetOwner(GetOwner(), true);
}

// The test is repeated here although the base method has it too, because otherwise a second call
// would announce the removal to the mission again.
void GuidedMissile::Remove()
{
    if (HasFlags(ENTITY_REMOVED))
        return;
    Shell::Remove();
    CallMission("OnRemoveGuidedMissile", nullptr, 0);
}

// ---- Typed spawns ------------------------------------------------------------------------

Shell* SpawnShell(const char* defName)
{
    return ShellSpawnAs<Shell>(defName, GameClass::Shell);
}

Rocket* SpawnRocket(const char* defName)
{
    return ShellSpawnAs<Rocket>(defName, GameClass::Rocket);
}

PlasmaBunch* SpawnPlasmaBunch(const char* defName)
{
    return ShellSpawnAs<PlasmaBunch>(defName, GameClass::PlasmaBunch);
}

// The disk still has to be put in position with Place, which also sets the origin its flight is
// computed from.
RazorBladeDisk* SpawnRazorBladeDisk(const char* defName)
{
    return ShellSpawnAs<RazorBladeDisk>(defName, GameClass::RazorBladeDisk);
}

GuidedMissile* SpawnGuidedMissile(const char* defName)
{
    return ShellSpawnAs<GuidedMissile>(defName, GameClass::GuidedMissile);
}

} // namespace zel::ai
