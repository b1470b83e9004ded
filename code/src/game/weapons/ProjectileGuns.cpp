// The laser and the projectile vehicle guns: Laser, PlasmaGun, RocketLauncher,
// GuidedMissileLauncher, RazorBlade and MinePlacer.
#include "game/weapons/ProjectileGuns.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "engine/BeamRenderer.h"
#include "engine/RenderModel.h"
#include "game/entities/EffectEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/EntityEffects.h"
#include "game/entities/GameClasses.h"
#include "game/entities/GameHooks.h"
#include "game/weapons/HitscanGuns.h"
#include "game/weapons/ProximityMine.h"
#include "game/weapons/Shell.h"
#include "game/weapons/WeaponUtil.h"
#include "kernel/Log.h"
#include "kernel/MathColor.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsShared.h"
#include "physics/TraceHelpers.h"
#include "platform/physics/SdkActor.h"
#include "platform/physics/SdkTypes.h"
#include "rendersystem/HelperDraw.h"
#include "sound/SoundSystem.h"

namespace zel::ai {

namespace {

// Guns share one launch path: a Fire method reads its ammunition key, takes a direction, spawns
// the shell, copies the gun's mass, owner and damage into it and places it at the muzzle or a
// tube. Spawn readies what Fire needs, such as definitions, effects and limits, and the special
// modes run through SpecialFire or, for the laser, through Fire itself. Homing weapons get their
// target from ConeTargetSearch, a box overlap narrowed to a cone. The special mode lasts while
// m_specialActive is set, and the code that finishes the work clears it. The free functions after
// the anonymous namespace hold the common launch steps.
constexpr float PROJ_DEG = 0.0174533f;
constexpr float PROJ_PI = 3.14159265f;
// Half angle of the cone in which the laser's special mode looks for a target: 25 degrees, about
// 0.436 radians.
constexpr float LASER_LOCK_CONE = 25.0f * PROJ_DEG;
// A locked target is kept a little past the firing range, so one hovering at the limit does not
// flicker in and out: with a range of 100 it is dropped only beyond 105.
constexpr float LASER_KEEP_RANGE = 1.05f;
// About 10 degrees in radians; the rocket launcher uses its dispersion as the half angle of its
// target search, so this keeps that cone from closing.
constexpr float LAUNCHER_MIN_DISPERSION = 0.174533f;
constexpr float LAUNCHER_CLEARANCE = 20.0f;
constexpr i32 SALVO_MAX_ROCKETS = 64;

// The class descriptors below call these factories; with nothrow a failed allocation gives null
// instead of an exception.
zelUnk* CreateLaserObject() { return new (std::nothrow) Laser(); }
zelUnk* CreatePlasmaGunObject() { return new (std::nothrow) PlasmaGun(); }
zelUnk* CreateRocketLauncherObject() { return new (std::nothrow) RocketLauncher(); }
zelUnk* CreateGuidedMissileLauncherObject() { return new (std::nothrow) GuidedMissileLauncher(); }
zelUnk* CreateRazorBladeObject() { return new (std::nothrow) RazorBlade(); }
zelUnk* CreateMinePlacerObject() { return new (std::nothrow) MinePlacer(); }

const char* ProjDefName(const BaseEntity* e)
{
    return e->GetDefName() ? e->GetDefName() : "";
}

// Goes from an SDK actor through its wrapper to the game entity; null when the actor is null or
// carries no wrapper, so callers must test the result.
BaseEntity* ProjEntityOf(sdk::Actor* actor)
{
    PhysicsActor* wrapper = actor ? static_cast<PhysicsActor*>(actor->userData) : nullptr;
    return wrapper ? EntityOfOwner(wrapper->owner) : nullptr;
}

// The special effect of a gun: an effect entity made stopped, as a child at the bone.
EntityId ProjSpecialEffect(Gun* gun, int bone)
{
    const char* effect = WeaponDefString(gun, "special_mode_effect");
    if (!effect)
        return EntityId();
    effects::LoadEffect(effect);
    EffectEntity* fx = SpawnEffectEntity("EffectEntity");
    if (!fx)
        return EntityId();
    fx->SetFlags(ENTITY_GUN_PART);
    BaseEntity::BindChildToBone(gun, fx, bone);
    fx->CreateEffect(effect);
    fx->Stop();
    // The gun keeps an id and not a pointer, so ProjRestartEffect can notice that the effect has
    // since gone.
    return fx->GetId();
}

// The id may be empty or refer to an entity already marked for removal, and both are ignored; the
// class test makes the cast below valid.
void ProjRestartEffect(EntityId id)
{
    BaseEntity* e = id.GetEntity();
    if (e && e->IsA(&EffectEntity::s_classDesc) && !e->HasFlags(ENTITY_REMOVED))
        static_cast<EffectEntity*>(e)->Restart(false);
}

// "special_mode_sound" or its stereo twin for the local player's guns, at the gun.
SoundChannel ProjSpecialSound(Gun* gun)
{
    const char* script =
        WeaponDefString(gun, IsLocalPlayerEntity(gun) ? "special_mode_sound_stereo" : "special_mode_sound");
    // Without a script or a sound system the caller gets a default channel, which
    // RocketLauncher::SpecialFire filters with IsValid before storing it.
    if (!script || !SoundSystem::Get())
        return SoundChannel();
    return PlaySoundScript(script, gun->GetPosition(), false, 1.0f, 1.0f, gun->GetLinearVelocity());
}

// Both variants are loaded because ProjSpecialSound picks one only when it plays, by whether the
// gun then belongs to the local player.
void ProjPrecacheSpecialSounds(Gun* gun)
{
    if (WeaponDefString(gun, "special_mode_sound"))
        gun->PrecacheDefSound("special_mode_sound");
    if (const char* script = WeaponDefString(gun, "special_mode_sound_stereo"))
        if (SoundSystem* s = SoundSystem::Get())
            s->PrecacheScript(script);
}

// The ammunition key: precached, or the ERROR when missing.
const char* ProjRequireDef(Gun* gun, const char* key)
{
    const char* name = WeaponDefString(gun, key);
    if (!name) {
        ZEL_LOG_ERROR("'%s': '%s' not defined", ProjDefName(gun), key);
        return nullptr;
    }
    PrecacheDef(name);
    return name;
}

// Plays the activity once from its start; false when the model has no such sequence.
bool ProjPlayOnce(AnimatedEntity* e, i32 activity)
{
    RenderModel* model = e->GetModelData();
    if (!model || !model->SelectWeightedSequence(activity))
        return false;
    e->SetActivity(activity, false, true);
    return true;
}

// Another current activity also counts as finished. So when ProjPlayOnce found no such sequence
// and left the activity unchanged, a caller waiting here moves on instead of hanging.
bool ProjActivityDone(const AnimatedEntity* e, i32 activity)
{
    return e->m_currentActivity != activity || e->IsActivityFinished();
}

// A rocket launched from the matrix along d at the target; null when none left.
Rocket* ProjLaunchRocket(Gun* gun, const char* def, const Matrix4& m, const Vec3& d, BaseEntity* target, bool place)
{
    // The speed is checked before the spawn, so a shot that cannot leave the gun creates no entity
    // that would have to be removed.
    const float speed = LaunchSpeed(gun, d);
    if (!(speed > 0.0f))
        return nullptr;
    Rocket* r = SpawnRocket(def);
    if (!r)
        return nullptr;
    PrepareLaunchedShell(gun, r);
    // The gun's own motion can push the launch speed past the rocket's limit: 120 against an
    // m_maxSpeed of 110 starts at 110.
    r->m_speed = std::min(speed, r->m_maxSpeed);
    // With place set the rocket is moved on by one frame of gun motion and stamped; the salvo
    // passes false and starts exactly at the tube matrix.
    if (place)
        PlaceLaunchedShell(gun, r, m);
    else
        r->SetWorldMatrix(m);
    r->SetTarget(target);
    return r;
}

} // namespace

// Adds the part of the gun's velocity that lies along d to the shell speed. A shell speed of 100
// on a gun moving at 20 gives 120 when fired forward and 80 when fired backward. A result that is
// not finite becomes 0, which callers treat as no shot, as they do a negative one.
float LaunchSpeed(Gun* gun, const Vec3& d)
{
    const float speed = gun->GetLinearVelocity().Dot(d) + gun->m_shellSpeed;
    return std::isfinite(speed) ? speed : 0.0f;
}

// Copies the gun's shell mass, owner and damage to a fresh shell; a negative damage coefficient
// counts as 0. Shared by rockets, plasma and razor disks.
void PrepareLaunchedShell(Gun* gun, Shell* shell)
{
    shell->m_mass = gun->m_shellMass;
    shell->SetOwner(gun->GetOwner());
    shell->SetDamage(std::max(gun->m_damageCoef, 0.0f), gun->m_shellDamage);
}

// Moves the start point by the distance the gun covers in this frame, so the shell does not appear
// behind a fast vehicle: at velocity 30 and a frame of 0.02 the shift is 0.6. The shell also takes
// the container's current update stamp. The matrix is passed by value, so the caller's copy stays
// as it was.
void PlaceLaunchedShell(Gun* gun, Shell* shell, Matrix4 m)
{
    m.SetTranslation(m.GetTranslation() + gun->GetLinearVelocity() * EntityContainer::s_frameTime);
    shell->SetWorldMatrix(m);
    shell->m_updateStamp = EntityContainer::s_updateStamp;
}

// Returns the nearest living entity within angle a of the gun's direction, or null. An oriented
// box gathers candidates from the physics, then each is filtered by side, class and true angle.
// hostileOnly accepts only enemies of the gun; without it, everything outside the parent's
// hierarchy qualifies. Distance and angle are measured from the muzzle to the entity's position,
// not to its nearest surface.
BaseEntity* ConeTargetSearch(Gun* gun, float a, bool hostileOnly, bool wheeledOnly)
{
    // The negated comparison also turns away a NaN range, not just zero and negative ones.
    const float R = gun->m_firingRange;
    if (!(R > 0.0f))
        return nullptr;
    const Vec3 f = gun->GetDirection();
    const Vec3 m = gun->GetMuzzlePosition();
    const Vec3* box = gun->GetBoundingBox();
    const float height = box[1].y - box[0].y;
    // A cone wider than a right angle has no finite tangent: the box is capped at R.
    const float across = std::min(std::fabs(std::tan(a)) * R * 0.5f, R);
    // The box is as wide as the cone at half the range. For a = 25 degrees and R = 100, tan is
    // about 0.466, so the half extents are about 23.3, 23.3 and 50.
    const Vec3 half(across, across, R * 0.5f);
    // The centre is pushed forward by 1.25 gun heights on top of half the range, so the near face
    // of the box lies ahead of the muzzle and not on it.
    const Vec3 centre = m + f * (1.25f * height + R * 0.5f);
    OverlapResult found;
    PhysicsShared::OverlapBoxByPose(centre, half, gun->GetRotation(), sdk::DYNAMIC_SHAPES, CONE_SEARCH_GROUPS, true,
                                    found);
    const float cosA = std::cos(a);
    BaseEntity* best = nullptr;
    float bestDistance = 0.0f;
    BaseEntity* parent = gun->GetParent();
    for (i32 i = 0; i < found.count; ++i) {
        BaseEntity* e = ProjEntityOf(found.actors[i]);
        if (!e || e->HasFlags(ENTITY_DEAD))
            continue;
        // In the non-hostile mode a gun without a parent excludes nothing here, since there is no
        // hierarchy to compare with.
        if (hostileOnly ? !BaseEntity::IsEnemyOf(e, gun) : (parent && BaseEntity::IsInHierarchyOf(e, parent)))
            continue;
        if (wheeledOnly && !IsGameClass(e, GameClass::Wheeled))
            continue;
        const Vec3 to = e->GetPosition() - m;
        const float distance = to.Length();
        // An entity sitting on the muzzle has no direction, so it is skipped before the division.
        // The dot product over the distance is the cosine of the angle off axis, and a value below
        // cosA means outside the cone.
        if (!(distance > 1e-6f) || to.Dot(f) / distance < cosA)
            continue;
        // The strict comparison keeps the first of two equally distant candidates, and several
        // actors of one entity do no harm.
        if (!best || distance < bestDistance) {
            best = e;
            bestDistance = distance;
        }
    }
    return best;
}

// ---- Laser -------------------------------------------------------------------------------

ClassDesc Laser::s_classDesc = {"Laser", sizeof(Laser), &CreateLaserObject, &zelUnk::Destroy, &Gun::s_classDesc,
                                -1, -1, 0xFFFFFFFFu, nullptr};

BaseEntity* Laser::Create()
{
    return new (std::nothrow) Laser();
}

Laser::Laser()
{
    SetClassDesc(&s_classDesc);
}

// Reads the beam's look and, for a gun with a special mode, its rocket and effect. A missing
// special_ammo turns the special mode off, while a missing special_duration is only logged.
void Laser::Spawn(const ScriptDict& def)
{
    Gun::Spawn(def);
    const char* name = ProjDefName(this);
    WeaponReadFloat(def, "beam_width", m_beamWidth);
    if (const char* color = WeaponDefString(this, "color")) {
        // Parsing goes into a temporary, so an unreadable color leaves the beam color as it was.
        u32 c = 0;
        if (ParseColor(color, c))
            m_beamColor = c;
        else
            ZEL_LOG_ERROR("'%s': Can't read beam color", name);
    }
    if (!m_hasSpecial)
        return;
    if (!ProjRequireDef(this, "special_ammo")) {
        m_hasSpecial = false;
        return;
    }
    m_specialEffect = ProjSpecialEffect(this, m_firingEffectBone);
    if (def.GetType("special_duration") != ScriptValueType::Float)
        ZEL_LOG_ERROR("'%s': 'special_duration' not defined", name);
}

void Laser::Precache()
{
    Gun::Precache();
    ProjPrecacheSpecialSounds(this);
}

// Draws the beam that Fire prepared. The flag is cleared before drawing, so one shot gives one
// temporary beam, and without a renderer the beam is dropped instead of being kept for later. The
// start is the muzzle at this moment, while the end is the point stored by Fire.
void Laser::UpdateVisibility()
{
    Gun::UpdateVisibility();
    if (!m_beamVisible)
        return;
    m_beamVisible = false;
    if (BeamRenderer* beams = BeamRenderer::Get())
        beams->AddTemporaryBeam(GetMuzzlePosition(), m_beamEnd, m_beamWidth, m_beamColor);
}

// The real button state is kept apart in m_heldTrigger, because m_trigger is also held down by an
// active special mode. That lets Fire restore the right state after the rocket has left.
// Recharging or an empty charge blocks the trigger in both cases.
void Laser::SetTrigger(bool pressed)
{
    m_heldTrigger = pressed;
    m_trigger = (pressed || m_specialActive) && !m_recharging && m_shellsInCharge > 0;
}

bool Laser::SetSpecialTrigger(bool pressed)
{
    m_heldSpecial = pressed;
    // The base class runs first because it may change m_specialActive, which the trigger
    // expression on the next line depends on.
    const bool running = Gun::SetSpecialTrigger(pressed);
    m_trigger = (m_heldTrigger || m_specialActive) && !m_recharging && m_shellsInCharge > 0;
    return running;
}

// Holds a target only while the special mode is active. An existing lock survives while the target
// lives, stays in the front half space and is within 105 percent of the range; that is looser than
// the 25 degree cone needed to gain it. When a lock is lost, a new search follows in the same
// call.
void Laser::LockTarget()
{
    if (!m_specialActive) {
        m_target = EntityId();
        return;
    }
    if (BaseEntity* t = m_target.GetEntity()) {
        const Vec3 to = t->GetPosition() - GetPosition();
        const float distance = to.Length();
        const bool ahead = distance > 1e-6f && ClampedAngle(GetDirection().Dot(to) / distance) <= PROJ_PI * 0.5f;
        if (t->HasFlags(ENTITY_DEAD) || !ahead || distance > LASER_KEEP_RANGE * m_firingRange)
            m_target = EntityId();
    } else {
        m_target = EntityId();
    }
    if (!m_target.GetEntity())
        if (BaseEntity* found = ConeTargetSearch(this, LASER_LOCK_CONE, false, false))
            m_target = found->GetId();
}

// One trigger serves two weapons. Normally it traces a hitscan shot and stores the beam's end for
// UpdateVisibility; in special mode it launches a single rocket at the locked target and leaves
// the mode.
void Laser::Fire()
{
    LockTarget();
    if (!m_specialActive) {
        Vec3 d;
        const Vec3 muzzle = GetMuzzlePosition();
        const float length = HitscanTrace(this, GetOwner(), m_owner.GetEntity(), d);
        m_beamEnd = muzzle + d * length;
        m_beamVisible = true;
        return;
    }
    if (const char* ammo = WeaponDefString(this, "special_ammo")) {
        const Vec3 d = GetDirection();
        Matrix4 m = Matrix4::FromDirection(d);
        m.SetTranslation(GetMuzzlePosition());
        ProjLaunchRocket(this, ammo, m, d, m_target.GetEntity(), true);
    }
    // The mode ends even if no rocket could be launched. The trigger is then recomputed from the
    // real button, or the gun would go on firing after the player let go.
    m_specialActive = false;
    m_trigger = m_heldTrigger && !m_recharging && m_shellsInCharge > 0;
}

// ---- PlasmaGun ---------------------------------------------------------------------------

ClassDesc PlasmaGun::s_classDesc = {"PlasmaGun", sizeof(PlasmaGun), &CreatePlasmaGunObject, &zelUnk::Destroy,
                                    &Gun::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};

BaseEntity* PlasmaGun::Create()
{
    return new (std::nothrow) PlasmaGun();
}

PlasmaGun::PlasmaGun()
{
    SetClassDesc(&s_classDesc);
}

void PlasmaGun::Spawn(const ScriptDict& def)
{
    Gun::Spawn(def);
    ProjRequireDef(this, "ammo");
    if (!m_hasSpecial)
        return;
    WeaponReadFloat(def, "special_duration", m_specialDuration);
    WeaponReadFloat(def, "special_radius", m_specialRadius);
    // Limits the radius to 0 to 1000 before SpecialFire hands it to the sphere overlap.
    m_specialRadius = std::clamp(m_specialRadius, 0.0f, 1000.0f);
    m_specialEffect = ProjSpecialEffect(this, m_firingEffectBone);
}

void PlasmaGun::Precache()
{
    Gun::Precache();
    ProjPrecacheSpecialSounds(this);
}

void PlasmaGun::Fire()
{
    const char* ammo = WeaponDefString(this, "ammo");
    if (!ammo)
        return;
    // The scattered direction is used for the speed as well as for the orientation, so the gun's
    // motion is added along the actual path.
    const Vec3 d = RandomConeDir(GetDirection(), m_shotDispersion);
    const float speed = LaunchSpeed(this, d);
    if (!(speed > 0.0f))
        return;
    PlasmaBunch* b = SpawnPlasmaBunch(ammo);
    if (!b)
        return;
    PrepareLaunchedShell(this, b);
    b->m_speed = speed;
    // The bunch lives just long enough to cover the firing range: 300 units at speed 150 gives 2
    // seconds. The check above keeps the divisor positive.
    b->m_flightTime = m_firingRange / speed;
    Matrix4 m = Matrix4::FromDirection(d);
    m.SetTranslation(GetMuzzlePosition());
    PlaceLaunchedShell(this, b, m);
}

// A single pulse: it paralyzes the vehicles around the gun, except those in the owner's hierarchy,
// then clears the mode and returns false in the same call.
bool PlasmaGun::SpecialFire(float)
{
    ProjRestartEffect(m_specialEffect);
    ProjSpecialSound(this);
    OverlapResult found;
    PhysicsShared::OverlapSphere(GetPosition(), m_specialRadius, sdk::DYNAMIC_SHAPES, CONE_SEARCH_GROUPS, true, found);
    BaseEntity* owner = GetOwner();
    // The damage coefficient lengthens the effect: 4 seconds with a coefficient of 1.5 paralyzes
    // for 6.
    const float seconds = m_specialDuration * m_damageCoef;
    EntityId done[OVERLAP_MAX_ACTORS];
    i32 doneCount = 0;
    for (i32 i = 0; i < found.count; ++i) {
        BaseEntity* e = ProjEntityOf(found.actors[i]);
        if (!e || (owner && BaseEntity::IsInHierarchyOf(e, owner)) || !IsGameClass(e, GameClass::Vehicle))
            continue;
        // The overlap reports actors, and one vehicle may have several, so ids already handled are
        // skipped and each vehicle is paralyzed once per pulse.
        if (std::find(done, done + doneCount, e->GetId()) != done + doneCount)
            continue;
        done[doneCount++] = e->GetId();
        GetVehicleHooks().Paralyze(e, seconds);
    }
    m_specialActive = false;
    return false;
}

// ---- RocketLauncher ----------------------------------------------------------------------

ClassDesc RocketLauncher::s_classDesc = {"RocketLauncher", sizeof(RocketLauncher), &CreateRocketLauncherObject,
                                         &zelUnk::Destroy, &Gun::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};

BaseEntity* RocketLauncher::Create()
{
    return new (std::nothrow) RocketLauncher();
}

RocketLauncher::RocketLauncher()
{
    SetClassDesc(&s_classDesc);
}

// The missing special_ammo is logged but does not disable the special mode, because SpecialFire
// falls back to the normal ammunition.
void RocketLauncher::Spawn(const ScriptDict& def)
{
    Gun::Spawn(def);
    m_tubeCount = i32(m_fireJointCount);
    ProjRequireDef(this, "ammo");
    if (m_hasSpecial) {
        if (!WeaponDefString(this, "special_ammo"))
            ZEL_LOG_ERROR("'%s': 'special_ammo' not defined", ProjDefName(this));
        else
            PrecacheDef(WeaponDefString(this, "special_ammo"));
    }
    float v = 0.0f;
    // Clamped as a float before the conversion, so a huge or negative value cannot overflow the
    // integer: 500 becomes 64, and -3 becomes 0, a salvo with no rockets.
    if (WeaponReadFloat(def, "special_rocket_count", v))
        m_specialRocketCount = i32(std::clamp(v, 0.0f, float(SALVO_MAX_ROCKETS)));
    WeaponReadFloat(def, "special_lock_distance", m_specialLockDistance);
    WeaponReadFloat(def, "special_lock_radius", m_specialLockRadius);
    m_specialLockRadius = std::clamp(m_specialLockRadius, 0.0f, 1000.0f);
    m_specialEffect = ProjSpecialEffect(this, m_firingEffectBone);
    // Raised after the base class has read its value. Here the dispersion does not scatter the
    // rockets; Fire passes it to ConeTargetSearch as the search angle.
    m_shotDispersion = std::max(m_shotDispersion, LAUNCHER_MIN_DISPERSION);
}

void RocketLauncher::Precache()
{
    Gun::Precache();
    ProjPrecacheSpecialSounds(this);
}

// Any index is accepted and wrapped into the tube range: with 4 tubes, 5 gives tube 1 and -1 gives
// tube 3. Without tubes or a model the firing effect bone stands in.
Matrix4 RocketLauncher::GetTubeMatrix(i32 i)
{
    if (m_tubeCount <= 0 || !GetModelData())
        return GetBoneMatrix(m_firingEffectBone);
    const i32 tube = ((i % m_tubeCount) + m_tubeCount) % m_tubeCount;
    return GetBoneMatrix(m_fireJoints[tube]);
}

// The point lies ahead of the parent, not along the gun's own aim, so turning the launcher on its
// mount does not move the lock area.
Vec3 RocketLauncher::GetLockCentre()
{
    BaseEntity* base = GetParent() ? GetParent() : this;
    return base->GetPosition() + base->GetDirection() * m_specialLockDistance;
}

// Adds a line of sight check 20 units straight up to the base conditions, since a salvo needs open
// space above the launcher.
bool RocketLauncher::IsSpecialReady() const
{
    if (!Gun::IsSpecialReady())
        return false;
    const Vec3 p = const_cast<RocketLauncher*>(this)->GetPosition();
    return TraceHelpers::IsVisible(p, p + Vec3(0.0f, LAUNCHER_CLEARANCE, 0.0f));
}

void RocketLauncher::DebugDraw()
{
    Gun::DebugDraw();
    if (m_specialActive)
        rend::HelperDraw::SphereCircles(GetLockCentre(), m_specialLockRadius, 0xFFFF0000u);
}

void RocketLauncher::Fire()
{
    const char* ammo = WeaponDefString(this, "ammo");
    // A launcher without tubes does not fire; the check also protects the modulo that advances the
    // tube index.
    if (!ammo || m_tubeCount <= 0)
        return;
    BaseEntity* target = ConeTargetSearch(this, m_shotDispersion, true, true);
    const Matrix4 m = GetTubeMatrix(m_tubeIndex);
    // Tubes take turns, 0, 1, 2, 3 and back to 0 with four of them, and the index advances even if
    // the rocket then fails to spawn.
    m_tubeIndex = (m_tubeIndex + 1) % m_tubeCount;
    ProjLaunchRocket(this, ammo, m, GetDirection(), target, true);
}

// Fills two lists from one sphere overlap: enemies of any kind, and the living vehicles among
// them, which SpecialFire prefers. Both arrays must hold SALVO_MAX_LOCKS entries. The scan stops
// once the vehicle list is full, but a full enemy list does not stop it, so later vehicles can
// still be found.
void RocketLauncher::FindLocks(BaseEntity** enemies, u32& enemyCount, BaseEntity** vehicles, u32& vehicleCount)
{
    enemyCount = vehicleCount = 0;
    OverlapResult found;
    PhysicsShared::OverlapSphere(GetLockCentre(), m_specialLockRadius, sdk::DYNAMIC_SHAPES, SALVO_LOCK_GROUPS, true,
                                 found);
    for (i32 i = 0; i < found.count && vehicleCount < SALVO_MAX_LOCKS; ++i) {
        BaseEntity* e = ProjEntityOf(found.actors[i]);
        if (!e || !BaseEntity::IsEnemyOf(e, this) || std::find(enemies, enemies + enemyCount, e) != enemies + enemyCount)
            continue;
        if (enemyCount < SALVO_MAX_LOCKS)
            enemies[enemyCount++] = e;
        if (IsGameClass(e, GameClass::Vehicle) && !e->HasFlags(ENTITY_DEAD))
            vehicles[vehicleCount++] = e;
    }
}

// A small state machine stepped once per call: phase 0 starts the opening animation, phase 1 waits
// for it and fires the whole salvo at once, and phase 3 waits for the closing animation, then
// resets the phase and ends the mode. Models without these sequences pass the waits at once.
bool RocketLauncher::SpecialFire(float)
{
    if (m_specialPhase == 0) {
        ProjPlayOnce(this, ANIM_ACTIVITY_OPEN);
        m_specialPhase = 1;
        return true;
    }
    if (m_specialPhase == 1) {
        if (!ProjActivityDone(this, ANIM_ACTIVITY_OPEN))
            return true;
        const Vec3 p = GetPosition();
        // Checked again although IsSpecialReady did so, because the launcher may have moved under
        // something while opening. A blocked salvo is dropped, yet the launcher still closes and
        // finishes normally.
        if (!TraceHelpers::IsVisible(p, p + Vec3(0.0f, LAUNCHER_CLEARANCE, 0.0f))) {
            ZEL_LOG_ERROR("'%s': the space above the launcher is blocked, no salvo", ProjDefName(this));
        } else {
            BaseEntity* enemies[SALVO_MAX_LOCKS];
            BaseEntity* vehicles[SALVO_MAX_LOCKS];
            u32 enemyCount = 0, vehicleCount = 0;
            FindLocks(enemies, enemyCount, vehicles, vehicleCount);
            const char* def = WeaponDefString(this, "special_ammo");
            if (!def)
                def = WeaponDefString(this, "ammo");
            for (i32 i = 0; def && i < m_specialRocketCount; ++i) {
                // Rockets are dealt out in turn: with 3 vehicles and 8 rockets the targets are 0,
                // 1, 2, 0, 1, 2, 0, 1. Other enemies are used only when there is no vehicle, and
                // with neither the rockets fly without a target.
                BaseEntity* target = vehicleCount ? vehicles[u32(i) % vehicleCount]
                                     : enemyCount ? enemies[u32(i) % enemyCount]
                                                  : nullptr;
                const Matrix4 m = GetTubeMatrix(i);
                // The launch direction is the tube's negated third axis, not the gun's aim.
                // ProjLaunchRocket uses it only to work out the speed; the rocket's orientation
                // comes from the tube matrix.
                ProjLaunchRocket(this, def, m, -m.GetRow(2).GetNormalized(), target, false);
            }
            ProjRestartEffect(m_specialEffect);
            const SoundChannel c = ProjSpecialSound(this);
            // An invalid channel is not stored, so a failed sound does not overwrite the last good
            // one.
            if (c.IsValid())
                m_lastChannel = c;
        }
        ProjPlayOnce(this, ANIM_ACTIVITY_CLOSE);
        m_specialPhase = 3;
        return true;
    }
    if (!ProjActivityDone(this, ANIM_ACTIVITY_CLOSE))
        return true;
    m_specialPhase = 0;
    m_specialActive = false;
    return true;
}

// ---- GuidedMissileLauncher ---------------------------------------------------------------

ClassDesc GuidedMissileLauncher::s_classDesc = {"GuidedMissileLauncher", sizeof(GuidedMissileLauncher),
                                                &CreateGuidedMissileLauncherObject, &zelUnk::Destroy,
                                                &Gun::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};

BaseEntity* GuidedMissileLauncher::Create()
{
    return new (std::nothrow) GuidedMissileLauncher();
}

GuidedMissileLauncher::GuidedMissileLauncher()
{
    SetClassDesc(&s_classDesc);
}

void GuidedMissileLauncher::Spawn(const ScriptDict& def)
{
    Gun::Spawn(def);
    ProjRequireDef(this, "ammo");
    if (m_hasSpecial)
        ProjRequireDef(this, "special_ammo");
}

// Compares the mode before and after the base call, so m_launchDue is set only on the change from
// off to on; holding the trigger does not ask for a second missile.
bool GuidedMissileLauncher::SetSpecialTrigger(bool pressed)
{
    const bool before = m_specialActive;
    const bool running = Gun::SetSpecialTrigger(pressed);
    if (!before && m_specialActive)
        m_launchDue = true;
    return running;
}

void GuidedMissileLauncher::Fire()
{
    const char* ammo = WeaponDefString(this, "ammo");
    if (!ammo)
        return;
    BaseEntity* target = ConeTargetSearch(this, m_shotDispersion, true, false);
    ProjLaunchRocket(this, ammo, GetMuzzleMatrix(), GetDirection(), target, true);
}

// Launches the requested missile through the game hooks, then keeps the mode running while the
// local player's guided missile exists. Without a local player the request is dropped and the mode
// ends.
bool GuidedMissileLauncher::SpecialFire(float)
{
    IGameHooks& hooks = GetGameHooks();
    if (!hooks.HasLocalPlayer()) {
        m_launchDue = false;
        m_specialActive = false;
        return false;
    }
    if (m_launchDue) {
        // Cleared before the launch is tried, so a missing definition or a gun of another player
        // does not leave a request for later.
        m_launchDue = false;
        const char* def = WeaponDefString(this, "special_ammo");
        if (def && IsLocalPlayerEntity(this))
            hooks.LaunchGuidedMissile(def);
    }
    if (hooks.GetLocalGuidedMissile())
        return true;
    m_specialActive = false;
    return false;
}

// ---- RazorBlade --------------------------------------------------------------------------

ClassDesc RazorBlade::s_classDesc = {"RazorBlade", sizeof(RazorBlade), &CreateRazorBladeObject, &zelUnk::Destroy,
                                     &Gun::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};

BaseEntity* RazorBlade::Create()
{
    return new (std::nothrow) RazorBlade();
}

RazorBlade::RazorBlade()
{
    SetClassDesc(&s_classDesc);
}

void RazorBlade::Spawn(const ScriptDict& def)
{
    Gun::Spawn(def);
    bool b = false;
    if (def.GetType("right_side_gun") == ScriptValueType::Bool && def.GetBool("right_side_gun", b))
        m_rightSide = b;
    ProjRequireDef(this, "ammo");
}

// Starts the disk at the point of its sideways swing that matches the gun's mounting offset. The
// flight line is put on the parent's middle and the phase makes up for the offset. A gun without a
// parent starts at phase 0 with its own matrix.
void RazorBlade::Fire()
{
    const char* ammo = WeaponDefString(this, "ammo");
    if (!ammo)
        return;
    RazorBladeDisk* disk = SpawnRazorBladeDisk(ammo);
    if (!disk)
        return;
    const Vec3 d = GetDirection();
    const Vec3 velocity = GetLinearVelocity();
    Matrix4 m = GetWorldMatrix();
    float phase = 0.0f;
    if (BaseEntity* parent = GetParent()) {
        const Matrix4& parentWorld = parent->GetWorldMatrix();
        // The bone in the parent's space, so x is the sideways offset whatever the vehicle's
        // heading. The max turns a negative bone index into bone 0.
        const Matrix4 L = parent->GetBoneMatrix(std::max(m_parentBone, 0)) * parentWorld.InverseAffine();
        const float x = L.GetTranslation().x;
        const float ratio = disk->m_amplitude > 0.0f ? std::fabs(x) / disk->m_amplitude : 1.0f;
        // Inverts offset = amplitude * sin(phase): an offset of 0.5 with amplitude 1 gives
        // asin(0.5), about 0.524 radians. An offset beyond the amplitude, or a zero amplitude, is
        // held just below a quarter turn, which keeps asin in its domain.
        phase = std::asin(std::clamp(std::isfinite(ratio) ? ratio : 1.0f, 0.0f, 0.999999f));
        // Takes the sideways offset out along the bone's first axis and adds one frame of gun
        // motion.
        m.SetTranslation(parentWorld.TransformPoint(L.GetTranslation() - L.GetRow(0) * x) +
                         velocity * EntityContainer::s_frameTime);
    }
    if (m_rightSide)
        phase += PROJ_PI;
    disk->m_phase = phase;
    disk->Place(m);
    disk->m_velocity += velocity.Dot(d);
    PrepareLaunchedShell(this, disk);
    // Place received the middle line matrix; this puts the disk itself at the muzzle, so it has to
    // come afterwards.
    disk->SetPosition(GetMuzzlePosition() + velocity * EntityContainer::s_frameTime);
    disk->m_updateStamp = EntityContainer::s_updateStamp;
}

// ---- MinePlacer --------------------------------------------------------------------------

ClassDesc MinePlacer::s_classDesc = {"MinePlacer", sizeof(MinePlacer), &CreateMinePlacerObject, &zelUnk::Destroy,
                                     &Gun::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};

BaseEntity* MinePlacer::Create()
{
    return new (std::nothrow) MinePlacer();
}

MinePlacer::MinePlacer()
{
    SetClassDesc(&s_classDesc);
}

void MinePlacer::Spawn(const ScriptDict& def)
{
    Gun::Spawn(def);
    // Set after the base class has read the definition, so a range given there has no effect:
    // mines are dropped, not shot.
    m_firingRange = 0.0f;
}

// Spawns a mine at the muzzle, gives it the gun's owner and creates its physics.
void MinePlacer::Fire()
{
    const char* def = WeaponDefString(this, "mine_def");
    if (!def) {
        ZEL_LOG_ERROR("Can't find 'mine_def' for '%s'", GetName() ? GetName() : "");
        return;
    }
    ProximityMine* mine = SpawnProximityMine(def);
    if (!mine) {
        ZEL_LOG_ERROR("Can't spawn Mine '%s'", def);
        return;
    }
    mine->SetPosition(GetMuzzlePosition());
    // The owner is set before CreatePhysics registers the mine for trigger events, so a blast set
    // off early already knows whom to credit.
    mine->SetOwner(GetOwner());
    if (!mine->CreatePhysics()) {
        ZEL_LOG_ERROR("Can't create physics for Mine '%s'", def);
        // Without physics the mine could not detect a vehicle, so it is taken out of the world
        // again.
        mine->Remove();
    }
}

} // namespace zel::ai
