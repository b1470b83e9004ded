// The vehicle's collisions: which points of a contact report count, and what a contact
// does to the vehicle (body-contact flag, hit sparks, the crush of a hard hit, the
// collected forces).
//
// The vehicle's report replaces the base entity's: the collision sound of a vehicle is
// its own, played from the contact damage. Still to come on this path: the panels' and
// spikes' share of a point, the HUD portrait's hard-hit bit, the decal, the body's
// deformation, the damage dealt, the gamepad rumble and screen shake, and that collision
// sound (which also sets the time that spaces the crushes).
#include <cfloat>
#include <cmath>

#include "game/entities/EffectEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/GameMaterial.h"
#include "game/vehicles/Vehicle.h"
#include "kernel/FixedString.h"
#include "kernel/Log.h"
#include "kernel/Str.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsEvents.h"
#include "physics/PhysicsShared.h"
#include "physics/PhysicsWorld.h"
#include "platform/physics/SdkActor.h"

namespace zel::ai {

namespace {

// Squared speed from which a vehicle's hits throw sparks (5 m/s).
constexpr float HIT_SPARKS_SPEED_SQ = 25.000002f;
// A hit effect still showing more particles than this keeps its effect.
constexpr u32 HIT_EFFECT_BUSY_PARTICLES = 5;
// Time after a collision sound before the next hard hit crushes again.
constexpr float CRUSH_INTERVAL = 0.2f;
constexpr float WARP_IMPULSE_UNIT = 1000.0f;

EffectEntity* EffectOf(EntityId id)
{
    BaseEntity* e = id.GetEntity();
    return e && e->IsA(&EffectEntity::s_classDesc) && !e->HasFlags(ENTITY_REMOVED) ? static_cast<EffectEntity*>(e)
                                                                                    : nullptr;
}

bool IsWheelShape(const sdk::Shape* shape)
{
    return shape && shape->IsWheel();
}

// The unit vector of v; false when v has no usable length.
bool UnitOf(const Vec3& v, Vec3& out)
{
    const float length = v.Length();
    if (!(length > 1e-6f) || !std::isfinite(length))
        return false;
    out = v * (1.0f / length);
    return true;
}

// Places the effect of a vehicle's child at the point with its y axis along the
// direction. The child stays bound to the vehicle: the frame becomes the effect's local
// transform, so the effect rides along with the body it came from.
void PlaceEffect(EffectEntity& effect, const Vec3& point, const Vec3& direction)
{
    const Matrix4 world = effect.GetWorldMatrix();
    effect.m_localTransform = GameMaterialManager::EffectTransform(point, direction) * world.InverseAffine();
    effect.m_hasLocalTransform = true;
    effect.SetWorldMatrix(world);
}

float MassOf(const PhysicsActor* actor)
{
    if (!actor || !actor->IsDynamic())
        return PHYSICS_LARGEST_FLOAT;
    const float mass = actor->GetMass();
    return mass > 0.0f && std::isfinite(mass) ? mass : PHYSICS_LARGEST_FLOAT;
}

} // namespace

void Vehicle::OnPhysicsContact(const ContactPairRecord& pair, int side)
{
    if (side < 0 || side > 1)
        return;
    PhysicsActor* other = side == 0 ? pair.actor1 : pair.actor0;
    BaseEntity* otherOwner = other ? dynamic_cast<BaseEntity*>(other->owner) : nullptr;
    // The vehicle's own attachments (guns, cabin, trailer bodies) do not hit it.
    if (otherOwner && otherOwner->GetParent() == this)
        return;

    VehicleContact contact;
    contact.other = other;
    contact.startTouch = (pair.events & CONTACT_START_TOUCH) != 0;
    float largest = -FLT_MAX;
    bool remembered = false;
    for (i32 i = 0; pair.points && i < pair.pointCount; ++i) {
        const ContactPointRecord& p = pair.points[i];
        const sdk::Shape* own = side == 0 ? p.shape0 : p.shape1;
        const sdk::Shape* theirs = side == 0 ? p.shape1 : p.shape0;
        if (IsWheelShape(own) || IsWheelShape(theirs))
            continue;
        if (!remembered || p.normalForce > largest) {
            largest = p.normalForce;
            contact.point = p.position;
            // The layer's normal pushes actor 0 away from actor 1.
            contact.normal = side == 0 ? p.normal : -p.normal;
            contact.otherShape = theirs;
            remembered = true;
        }
        ++contact.pointCount;
    }
    if (remembered && otherOwner && !m_playerControlled && IsGameClass(otherOwner, GameClass::Vehicle))
        m_hitByPlayer = static_cast<Vehicle*>(otherOwner)->IsPlayerControlled();

    // Only wheels touched, or the touch ended: no contact for the vehicle's body.
    if (remembered && !(pair.events & CONTACT_END_TOUCH)) {
        // The summed force is the one on actor 0.
        contact.force = side == 0 ? pair.sumNormalForce : -pair.sumNormalForce;
        if (!UnitOf(contact.force, contact.direction))
            contact.direction = Vec3(0.0f, 0.0f, 0.0f);
        ContactDamage(contact);
    }
}

void Vehicle::ContactDamage(const VehicleContact& contact)
{
    if (contact.pointCount <= 0)
        return;
    m_bodyContact = true;
    const float force = contact.force.Length();
    const float impulse = std::isfinite(force) ? force * PhysicsWorld::GetStepTime() : 0.0f;
    const float deltaVelocity = impulse / MassOf(m_actor);

    StartHitSparks(contact);
    // The HUD portrait's hard-hit bit and the collision sound come with their owners.
    if (deltaVelocity > m_damageDeltaVelocity) {
        if (impulse > m_warpImpulseThreshold * WARP_IMPULSE_UNIT &&
            EntityContainer::s_time - m_lastContactTime > CRUSH_INTERVAL)
            StartCrush(contact);
        // The decal, the deformation, the damage dealt and the rumble and shake of the
        // local player's vehicle wait for their systems.
    }
    m_contactForce = m_contactForce + contact.force;
}

void Vehicle::StartHitSparks(const VehicleContact& contact)
{
    EffectEntity* hit = EffectOf(m_hitEffect);
    if (!hit || !m_actor || hit->IsPlayed())
        return;
    // The report comes after the step's solve, which has already stopped a head-on hit:
    // the hit is judged by how the body moved when the step began.
    if (!(m_stepLinearVelocity.LengthSquared() >= HIT_SPARKS_SPEED_SQ))
        return;
    GameMaterial* material = contact.otherShape ? PhysicsShared::GetShapeGameMaterial(*contact.otherShape) : nullptr;
    if (!material)
        if (GameMaterialManager* materials = GameMaterialManager::Get())
            material = materials->GetDefault();
    if (material) {
        // A material without an effect of its own carries the manager's placeholder.
        const char* effect = material->vehicleHitEffect;
        if (!effect || StrCmp(effect, GAME_MATERIAL_NO_VEHICLE_HIT_EFFECT) == 0) {
            ZEL_LOG_ERROR("no 'vehicle hit effect' for material '%s'", material->GetName());
        } else {
            FixedPath wanted(effect);
            wanted.NormalizePath();
            if (StrCmp(wanted.CStr(), hit->GetEffectName()) != 0) {
                // Sparks of another surface still flying are left to finish.
                if (hit->GetParticleCount() > HIT_EFFECT_BUSY_PARTICLES)
                    return;
                hit->CreateEffect(effect);
            }
        }
    }
    const Vec3 arm = contact.point - m_actor->GetMassGlobalPosition();
    Vec3 direction;
    if (!UnitOf(m_stepLinearVelocity + m_stepAngularVelocity.Cross(arm), direction) &&
        !UnitOf(m_stepLinearVelocity, direction))
        return;
    PlaceEffect(*hit, contact.point, direction);
    hit->Start(false);
}

void Vehicle::StartCrush(const VehicleContact& contact)
{
    EffectEntity* crush = EffectOf(m_crushEffect);
    if (!crush || crush->IsPlayed())
        return;
    Vec3 normal;
    if (!UnitOf(contact.normal, normal))
        return;
    PlaceEffect(*crush, contact.point, normal);
    crush->Start(false);
}

} // namespace zel::ai
