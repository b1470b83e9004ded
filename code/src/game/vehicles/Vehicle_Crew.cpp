// The vehicle's side of its crew: the cabin's action bits and steering, the HUD portrait's
// reaction bits and the driver's flags.
#include <algorithm>
#include <cfloat>

#include "game/entities/AutoFadeRemoveList.h"
#include "game/entities/DamageInfo.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/GameHooks.h"
#include "kernel/Log.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsJoint.h"
#include "physics/PhysicsShared.h"
#include "platform/physics/SdkActor.h"
#include "platform/physics/SdkScene.h"
#include "CrewDefs.h"
#include "game/entities/GameClasses.h"
#include "game/vehicles/Cabin.h"
#include "game/vehicles/Vehicle.h"
#include "game/vehicles/VehicleCrew.h"

namespace zel::ai {

// The stored id is resolved on each call and the class is checked before the static_cast, so
// callers must expect null when the cabin is gone or the id names another kind of entity.
Cabin* Vehicle::GetCabinEntity() const
{
    BaseEntity* e = m_cabin.GetEntity();
    return e && IsGameClass(e, GameClass::Cabin) ? static_cast<Cabin*>(e) : nullptr;
}

// Bits are only added here. CabinStep rewrites just its own held bits, so a request such as
// VEHICLE_CABIN_PAIN or VEHICLE_CABIN_TAUNT survives that step.
void Vehicle::RequestCabin(u32 bit)
{
    if (Cabin* cabin = GetCabinEntity())
        cabin->m_actionBits |= bit;
}

void Vehicle::CabinStep()
{
    Cabin* cabin = GetCabinEntity();
    if (!cabin)
        return;
    // The bits that mirror a continuing state and are rebuilt on each call. A bit added to this
    // mask can no longer be raised through RequestCabin, because the next CabinStep would
    // overwrite it.
    constexpr u32 held = VEHICLE_CABIN_PRIMARY_FIRING | VEHICLE_CABIN_SPECIAL_FIRING | VEHICLE_CABIN_BACK_FIRING |
                         VEHICLE_CABIN_BOOSTING | VEHICLE_CABIN_HANDBRAKE;
    // The handbrake bit is masked out of m_cabinState because it comes solely from the two flags
    // below, player or script. With both flags false it ends up off even if m_cabinState carries
    // it.
    u32 bits = m_cabinState & (held & ~VEHICLE_CABIN_HANDBRAKE);
    if (m_playerHandBrake || m_scriptHandBrake)
        bits |= VEHICLE_CABIN_HANDBRAKE;
    // Clearing the held bits before setting the new ones is what turns a released action off; a
    // plain OR would leave the cabin firing or boosting.
    cabin->m_actionBits = (cabin->m_actionBits & ~held) | bits;
    cabin->m_steering = m_steerAngle;
}

// The portrait takes precedence: the driver's flag is written only when no portrait resolves and
// the driver is not dead.
void Vehicle::CrewModeChange(bool fight)
{
    if (Cabin* cabin = GetCabinEntity())
        cabin->SetFightMode(fight);
    if (GetPortraitEntity())
        CrewPortraitBits(fight ? PORTRAIT_BIT_FIGHT : PORTRAIT_BIT_PEACE);
    else if (VehicleDriver* driver = GetDriverEntity(); driver && !driver->HasFlags(ENTITY_DEAD))
        driver->m_modeChanged = fight;
}

namespace {

// Total for the whole driver; EjectDriver divides it among the ragdoll's bodies by mass.
constexpr float CREW_EJECT_IMPULSE = 16000.0f;
constexpr float CREW_DRIVER_RELEASE_TIME = 0.5f;
constexpr float CREW_DRIVER_FADE = 3.0f;
constexpr float CREW_DEG_TO_RAD = 0.017453292f;

// Switches collisions between the vehicle's body and each of the driver's bodies.
void CrewIgnoreDriver(PhysicsActor* body, const RagdollBodies& bodies, bool ignore)
{
    if (!body || !body->actor)
        return;
    sdk::Scene& scene = body->actor->GetScene();
    // Bounded by both the reported count and the array's capacity, so a count that is too large
    // cannot read past the entries.
    for (i32 i = 0; i < bodies.count && i < i32(RAGDOLL_MAX_BODIES); ++i) {
        PhysicsActor* b = bodies.entries[i].body;
        if (b && b->actor)
            scene.SetActorPairFlags(*body->actor, *b->actor, ignore ? sdk::IGNORE_PAIR : 0u);
    }
}

} // namespace

HudPortrait* Vehicle::GetPortraitEntity() const
{
    BaseEntity* e = m_hudPortrait.GetEntity();
    return e && IsGameClass(e, GameClass::HudPortrait) ? static_cast<HudPortrait*>(e) : nullptr;
}

VehicleDriver* Vehicle::GetDriverEntity() const
{
    BaseEntity* e = m_driver.GetEntity();
    return e && IsGameClass(e, GameClass::VehicleDriver) ? static_cast<VehicleDriver*>(e) : nullptr;
}

void Vehicle::CrewPortraitBits(u32 bit)
{
    if (HudPortrait* portrait = GetPortraitEntity())
        portrait->m_bits |= bit;
}

void Vehicle::CrewDriverPain()
{
    VehicleDriver* driver = GetDriverEntity();
    if (driver && !driver->HasFlags(ENTITY_DEAD))
        driver->m_hit = true;
}

// Works in two phases. While the release timer runs, the call only counts it down; otherwise it
// poses the seated driver and checks whether the collected contact impulse throws him out.
void Vehicle::DriverStep(float dt)
{
    if (m_driverReleaseTimer > 0.0f) {
        m_driverReleaseTimer -= dt;
        // With 0.5 s on the timer and steps of 0.2 s the values are 0.3, 0.1 and -0.1, so the
        // third step restores collisions. The id must be cleared after that, since GetDriverEntity
        // needs it to find the bodies.
        if (m_driverReleaseTimer <= 0.0f) {
            m_driverReleaseTimer = 0.0f;
            if (VehicleDriver* driver = GetDriverEntity(); driver && driver->HasRagdoll())
                CrewIgnoreDriver(m_actor, driver->GetBodies(), false);
            m_driver = EntityId();
        }
        return;
    }
    VehicleDriver* driver = GetDriverEntity();
    if (!driver || driver->HasFlags(ENTITY_DEAD) || driver->HasRagdoll())
        return;
    // The guard avoids a division by zero. An angle of 15 with a maximum of 30 gives 0.5, and the
    // clamp keeps an overshoot within -1 to 1.
    if (m_steer.maxAngle > 0.0f)
        driver->m_poseParameters[DRIVER_STEERING_CONTROLLER] = std::clamp(m_steerAngle / m_steer.maxAngle, -1.0f, 1.0f);
    if (GetGameHooks().IsMultiplayer() || dt == 0.0f || !m_actor)
        return;
    // Only the part of the impulse along the vehicle's direction counts, so a purely sideways blow
    // does not eject. ContactDamage adds up m_contactImpulse.
    const float along = m_contactImpulse.Dot(GetDirection());
    // The square makes front and rear hits equal: a threshold of 250000 is reached at 500 either
    // way. The zero test keeps a threshold of 0 from ejecting the driver without any contact.
    if (along == 0.0f || along * along < m_driverEjectImpulse)
        return;
    EjectDriver(driver);
}

void Vehicle::EjectDriver(VehicleDriver* driver)
{
    driver->PlayEjectedSound();
    // Copied before the ragdoll is created, so the throw direction comes from the seated pose.
    const Matrix4 world = driver->GetWorldMatrix();
    // Without a ragdoll the driver is simply removed. The return skips the vehicle's death and the
    // OnDriverEjected call as well.
    if (!RagdollEntity::CreateRagdoll(driver, nullptr)) {
        ZEL_LOG_ERROR("Failed to initialize driver ragdoll from def '%s'!", crew::DefNameOf(driver));
        driver->Remove();
        m_driver = EntityId();
        return;
    }
    // The weights 0.5 and 0.866 are the sine and cosine of 30 degrees, so with unit rows the
    // vector keeps the length CREW_EJECT_IMPULSE.
    const Vec3 impulse = (world.GetRow(1) * 0.5f - world.GetRow(2) * 0.8660254f) * CREW_EJECT_IMPULSE;
    const RagdollBodies& bodies = driver->GetBodies();
    float mass = 0.0f;
    for (i32 i = 0; i < bodies.count && i < i32(RAGDOLL_MAX_BODIES); ++i)
        if (PhysicsActor* b = bodies.entries[i].body)
            mass += b->GetMass();
    // Sharing by mass gives all bodies the same change of speed, so the ragdoll is not torn apart.
    // A body of 8 in a total of 80 receives 1600 of the 16000.
    for (i32 i = 0; i < bodies.count && i < i32(RAGDOLL_MAX_BODIES); ++i)
        if (PhysicsActor* b = bodies.entries[i].body; b && mass > 0.0f)
            b->AddForce(impulse * (b->GetMass() / mass), 1);
    RemoveChild(driver);
    // The ragdoll starts inside the vehicle's body; colliding at once would push the two violently
    // apart. DriverStep switches the pairs back on when the timer runs out.
    CrewIgnoreDriver(m_actor, bodies, true);
    m_driverReleaseTimer = CREW_DRIVER_RELEASE_TIME;
    driver->SetActivity(ANIM_ACTIVITY_NONE, false, true);
    DamageInfo death;
    death.InitWithDirection(this, this, driver->GetPosition(), Vec3(0.0f, 1.0f, 0.0f), driver->m_health + 1.0f,
                            DMG_GENERIC);
    driver->Killed(death);
    AutoFadeRemoveList::Add(driver, 0.0f, CREW_DRIVER_FADE);
    // Read before Killed runs, so the mission gets the value as it stood at the ejection.
    const bool byPlayer = m_hitByPlayer;
    // The crash kills the vehicle as a damage would: one that takes no damage (the test
    // track's truck) drives on without its driver.
    if (!HasFlags(ENTITY_DEAD) && HasFlags(ENTITY_DAMAGEABLE)) {
        DamageInfo own;
        own.InitWithDirection(nullptr, nullptr, GetPosition(), Vec3(0.0f, 1.0f, 0.0f), m_health, DMG_GENERIC);
        Killed(own);
    }
    // Reached whether or not the vehicle died. If it did, OnKillVehicle has already been called
    // from Killed.
    MissionArg args[] = {MissionArg::Object(this), MissionArg::Bool(byPlayer)};
    CallMission("OnDriverEjected", args, 2);
}

// Sets up again what EjectDriver left running: the countdown and the ignored collision pairs. A
// driver who is not thrown out gets a zero timer, which lets DriverStep treat him as seated.
void Vehicle::ResumeDriverRelease()
{
    VehicleDriver* driver = GetDriverEntity();
    if (!driver || !driver->IsThrownOut()) {
        m_driverReleaseTimer = 0.0f;
        return;
    }
    // A record that did not keep the time (an older save) gives the whole of it.
    if (m_driverReleaseTimer <= 0.0f)
        m_driverReleaseTimer = CREW_DRIVER_RELEASE_TIME;
    if (driver->HasRagdoll())
        CrewIgnoreDriver(m_actor, driver->GetBodies(), true);
}

void Vehicle::AttachTrailer()
{
    BaseEntity* e = m_trailer.GetEntity();
    if (!e || !IsGameClass(e, GameClass::Trailer) || !m_actor)
        return;
    auto* trailer = static_cast<Trailer*>(e);
    // Ownership is set before the checks below, so it stays in place even when one of them returns
    // without creating a joint.
    trailer->m_owner = GetId();
    trailer->m_ownPhysics = 1;
    if (!trailer->m_actor && !trailer->CreateBody())
        return;
    ScriptDict table;
    if (m_definition.GetType("trailer") != ScriptValueType::Table || !m_definition.GetDict("trailer", table))
        return;
    float twist = 0.0f, swing = 0.0f;
    if (!crew::Number(table, "twist", twist)) {
        ZEL_LOG_ERROR("'%s.trailer.twist' not defined or invalid!", DefText());
        return;
    }
    if (!crew::Number(table, "swing", swing)) {
        ZEL_LOG_ERROR("'%s.trailer.swing' not defined or invalid!", DefText());
        return;
    }
    twist *= CREW_DEG_TO_RAD;
    swing *= CREW_DEG_TO_RAD;
    JointLimitPairParams twistLimit;
    twistLimit.low.value = -twist;
    twistLimit.high.value = twist;
    JointLimitParams swingLimit;
    swingLimit.value = swing;
    JointSpringParams spring;
    // The spring needs both keys; if either is missing the joint gets limits but no spring.
    const bool springy = crew::Number(table, "swing_spring", spring.spring) &&
                         crew::Number(table, "swing_dumper", spring.damper);
    SphericalJointParams p;
    p.name = GetName();
    p.globalAnchor = trailer->GetPosition();
    p.globalAxis = Vec3(0.0f, 0.0f, 1.0f);
    p.swingAxis = Vec3(0.0f, 1.0f, 0.0f);
    // These pointers refer to locals, which stay alive until CreateSphericalJoint below has
    // returned.
    p.twistLimit = &twistLimit;
    p.swingLimit = &swingLimit;
    p.swingSpring = springy ? &spring : nullptr;
    // Released first so that attaching again does not leave two joints holding the same trailer.
    if (m_trailerJoint)
        PhysicsJoint::Release(m_trailerJoint);
    m_trailerJoint = PhysicsShared::CreateSphericalJoint(trailer->m_actor, m_actor, p);
}

} // namespace zel::ai
