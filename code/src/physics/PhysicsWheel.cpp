// The engine-space wheel handle over the layer's wheels.
#include "physics/PhysicsWheel.h"

#include <algorithm>

#include "physics/PhysicsActor.h"
#include "physics/PhysicsShared.h"
#include "physics/PhysicsWorld.h"
#include "platform/physics/SdkWheel.h"

namespace zel {

namespace {

// Gives engine code a handle to one wheel shape of a physics actor, with all layer access kept
// behind it. CountOf and Of walk an actor's wheel shapes in the same order, and the handle keeps
// only the shape pointer. Reads and writes go straight through to the layer, so nothing is cached
// here; an empty handle reads as zeros or defaults and ignores writes. Poses and contact vectors
// pass through PhysicsWorld's converters, while tire curves are copied field by field in both
// directions. The WheeledBody helpers at the end act on the whole actor and accept a null or
// detached one.
sdk::TireFunctionDesc ToSdk(const TireCurve& c)
{
    sdk::TireFunctionDesc f;
    f.extremumSlip = c.extremumSlip;
    f.extremumValue = c.extremumValue;
    f.asymptoteSlip = c.asymptoteSlip;
    f.asymptoteValue = c.asymptoteValue;
    f.stiffnessFactor = c.stiffness;
    return f;
}

// The braces fill TireCurve by position, so this list must follow the order of its fields:
// reordering them would swap slips and values without a compile error.
TireCurve FromSdk(const sdk::TireFunctionDesc& f)
{
    return TireCurve{f.extremumSlip, f.extremumValue, f.asymptoteSlip, f.asymptoteValue, f.stiffnessFactor};
}

} // namespace

u32 PhysicsWheel::CountOf(const PhysicsActor* actor)
{
    if (!actor || !actor->actor)
        return 0;
    ShapeIterator it(*actor->actor);
    u32 n = 0;
    for (sdk::Shape* s = it.FirstWheel(); s; s = it.NextWheel())
        ++n;
    return n;
}

// Uses the same walk as CountOf, so valid indices run from 0 to CountOf(actor) - 1. An index past
// the end, or a shape without a wheel object, gives an empty handle.
PhysicsWheel PhysicsWheel::Of(const PhysicsActor* actor, u32 index)
{
    if (!actor || !actor->actor)
        return PhysicsWheel();
    ShapeIterator it(*actor->actor);
    u32 n = 0;
    for (sdk::Shape* s = it.FirstWheel(); s; s = it.NextWheel(), ++n)
        if (n == index)
            return s->GetWheel() ? PhysicsWheel(s) : PhysicsWheel();
    return PhysicsWheel();
}

const char* PhysicsWheel::GetName() const
{
    return m_shape && m_shape->GetName() ? m_shape->GetName() : "";
}

float PhysicsWheel::GetRadius() const
{
    return m_shape ? m_shape->GetRadius() : 0.0f;
}

Matrix4 PhysicsWheel::GetLocalPose() const
{
    Matrix4 m;
    if (m_shape)
        PhysicsWorld::MatrixFromNx(m_shape->GetLocalPose(), m);
    return m;
}

Matrix4 PhysicsWheel::GetGlobalPose() const
{
    Matrix4 m;
    if (m_shape)
        PhysicsWorld::MatrixFromNx(m_shape->GetGlobalPose(), m);
    return m;
}

WheelSetup PhysicsWheel::GetSetup() const
{
    WheelSetup s;
    if (!m_shape)
        return s;
    // GetWheel is used unchecked here and in the methods below because Of hands out only shapes
    // that have a wheel.
    const sdk::Wheel* w = m_shape->GetWheel();
    s.travel = w->GetSuspensionTravel();
    s.spring = w->GetSuspension().spring;
    s.damper = w->GetSuspension().damper;
    s.target = w->GetSuspension().targetValue;
    s.inverseWheelMass = w->GetInverseWheelMass();
    s.longitudinal = FromSdk(w->GetLongitudalTireForceFunction());
    s.lateral = FromSdk(w->GetLateralTireForceFunction());
    s.flags = w->GetWheelFlags();
    return s;
}

void PhysicsWheel::SetSetup(const WheelSetup& s)
{
    if (!m_shape)
        return;
    sdk::Wheel* w = m_shape->GetWheel();
    w->SetWheelFlags(s.flags);
    w->SetInverseWheelMass(s.inverseWheelMass);
    w->SetSuspensionTravel(s.travel);
    w->SetSuspension({s.spring, s.damper, s.target});
    w->SetLateralTireForceFunction(ToSdk(s.lateral));
    w->SetLongitudalTireForceFunction(ToSdk(s.longitudinal));
}

float PhysicsWheel::GetInverseWheelMass() const
{
    return m_shape ? m_shape->GetWheel()->GetInverseWheelMass() : 0.0f;
}

void PhysicsWheel::SetMotorTorque(float torque)
{
    if (m_shape)
        m_shape->GetWheel()->SetMotorTorque(torque);
}

float PhysicsWheel::GetMotorTorque() const
{
    return m_shape ? m_shape->GetWheel()->GetMotorTorque() : 0.0f;
}

void PhysicsWheel::SetBrakeTorque(float torque)
{
    if (m_shape)
        m_shape->GetWheel()->SetBrakeTorque(torque);
}

float PhysicsWheel::GetBrakeTorque() const
{
    return m_shape ? m_shape->GetWheel()->GetBrakeTorque() : 0.0f;
}

void PhysicsWheel::SetSteerAngle(float radians)
{
    if (m_shape)
        m_shape->GetWheel()->SetSteerAngle(radians);
}

float PhysicsWheel::GetSteerAngle() const
{
    return m_shape ? m_shape->GetWheel()->GetSteerAngle() : 0.0f;
}

void PhysicsWheel::SetAxleSpeed(float speed)
{
    if (m_shape)
        m_shape->GetWheel()->SetAxleSpeed(speed);
}

float PhysicsWheel::GetAxleSpeed() const
{
    return m_shape ? m_shape->GetWheel()->GetAxleSpeed() : 0.0f;
}

// Returns true only when the wheel touches ground. The result is reset first, so no value from an
// earlier call survives a miss.
bool PhysicsWheel::GetState(WheelState& out) const
{
    out = WheelState();
    if (!m_shape)
        return false;
    const sdk::Wheel* w = m_shape->GetWheel();
    const float travel = w->GetSuspensionTravel();
    sdk::WheelContactData c;
    sdk::Shape* ground = w->GetContact(c);
    if (!ground) {
        // With no ground under it the wheel hangs at full extension, which is the lower end of the
        // clamp used below for a contact. With a travel of 0.3, a contactPosition of 0.1 gives
        // -0.1, and 0.5 is held at -0.3.
        out.suspensionOffset = -travel;
        return false;
    }
    out.contact = true;
    out.point = PhysicsWorld::FromSdk(c.contactPoint);
    out.normal = PhysicsWorld::FromSdk(c.contactNormal);
    out.rollingDir = PhysicsWorld::FromSdk(c.longitudalDirection);
    out.lateralDir = PhysicsWorld::FromSdk(c.lateralDirection);
    out.load = c.contactForce;
    out.longitudinalSlip = c.longitudalSlip;
    out.lateralSlip = c.lateralSlip;
    out.longitudinalImpulse = c.longitudalImpulse;
    out.lateralImpulse = c.lateralImpulse;
    out.groundMaterial = ground->GetMaterial();
    out.groundGameMaterial = PhysicsShared::GetShapeGameMaterialByIndex(ground->GetMaterial());
    // The wheel centre sits contactPosition below the shape's origin: the offset is how
    // far it is pushed up from full extension, negative below the origin.
    out.suspensionOffset = std::clamp(-c.contactPosition, -travel, 0.0f);
    return true;
}

} // namespace zel

namespace zel {

void WheeledBody::SetActorGroup(PhysicsActor* actor, u16 group)
{
    if (actor && actor->actor)
        actor->actor->SetGroup(group);
}

void WheeledBody::SetMaxAngularVelocity(PhysicsActor* actor, float w)
{
    if (actor && actor->actor && actor->IsDynamic())
        actor->actor->SetMaxAngularVelocity(w);
}

bool WheeledBody::IsSleeping(const PhysicsActor* actor)
{
    return actor && actor->actor && actor->actor->IsSleeping();
}

// Static and kinematic actors report 0, the usual inverse for a body that forces cannot move; a
// mass of 4 gives 0.25. A mass of zero or less also gives 0, which avoids the division.
float WheeledBody::GetInverseMass(const PhysicsActor* actor)
{
    if (!actor || !actor->actor || actor->IsStaticOrKinematic())
        return 0.0f;
    const float m = actor->actor->GetMass();
    return m > 0.0f ? 1.0f / m : 0.0f;
}

} // namespace zel
