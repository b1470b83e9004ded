// Ray-cast wheels: suspension, tire curves, axle, and the contact data of each sub-step.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "platform/physics/SdkNative.h"

namespace zel::sdk {

namespace {

// Slip speeds are measured against at least this forward speed (m/s), so a wheel at rest
// does not divide by nothing.
constexpr float MIN_SLIP_SPEED = 0.5f;

bool Finite(float v)
{
    return std::isfinite(v);
}

TireFunctionDesc SanitizedCurve(const TireFunctionDesc& f)
{
    return f.IsValid() ? f : TireFunctionDesc();
}

// The closest solid shape under a wheel that the wheel's group collides with.
struct WheelRay : btCollisionWorld::ClosestRayResultCallback {
    const Actor* self;
    u32 mask;
    Shape* shape = nullptr;
    WheelRay(const btVector3& from, const btVector3& to, const Actor* a, u32 m)
        : ClosestRayResultCallback(from, to), self(a), mask(m) {}
    bool needsCollision(btBroadphaseProxy* proxy) const override
    {
        const auto* o = static_cast<const btCollisionObject*>(proxy->m_clientObject);
        if (o->getUserIndex() != OBJECT_BODY)
            return false;
        const Actor* a = static_cast<const Actor*>(o->getUserPointer());
        return a != self && !(a->GetActorFlags() & AF_DISABLE_COLLISION) && (a->GetNative()->groupBits & mask);
    }
    btScalar addSingleResult(btCollisionWorld::LocalRayResult& r, bool normalInWorldSpace) override
    {
        const int index = r.m_localShapeInfo ? r.m_localShapeInfo->m_triangleIndex : -1;
        Shape* s = SceneNative::ShapeOf(r.m_collisionObject, index);
        if (!s || s->IsTrigger() || s->GetFlag(SF_DISABLE_COLLISION) || !(mask & (1u << s->GetGroup())))
            return m_closestHitFraction;
        shape = s;
        return ClosestRayResultCallback::addSingleResult(r, normalInWorldSpace);
    }
};

float Clamp(float v, float limit)
{
    return std::max(-limit, std::min(limit, v));
}

constexpr int WHEEL_ROUNDS = 8;

btVector3 RelativeVelocity(const WheelWork& w)
{
    btVector3 v = w.body->getVelocityInLocalPoint(w.rel);
    if (w.groundBody)
        v -= w.groundBody->getVelocityInLocalPoint(w.groundRel);
    return v;
}

void Push(const WheelWork& w, const btVector3& impulse)
{
    w.body->applyImpulse(impulse, w.rel);
    if (w.ground) {
        w.ground->applyImpulse(-impulse, w.groundRel);
        w.ground->activate(true);
    }
}

} // namespace

// ---------------------------------------------------------------- tire curves

float TireFunctionDesc::Evaluate(float slip) const
{
    const float s = std::fabs(slip);
    float f;
    if (s <= 0.0f || !(extremumSlip > 0.0f)) {
        f = 0.0f;
    } else if (s < extremumSlip) {
        // A rise that is steepest at no slip and flat at the extremum.
        const float u = s / extremumSlip;
        f = extremumValue * u * (2.0f - u);
    } else if (s < asymptoteSlip) {
        // A smooth step from the extremum down (or up) to the asymptote.
        const float v = (s - extremumSlip) / (asymptoteSlip - extremumSlip);
        f = extremumValue + (asymptoteValue - extremumValue) * v * v * (3.0f - 2.0f * v);
    } else {
        f = asymptoteValue;
    }
    return slip < 0.0f ? -f : f;
}

bool TireFunctionDesc::IsValid() const
{
    return Finite(extremumSlip) && Finite(extremumValue) && Finite(asymptoteSlip) && Finite(asymptoteValue) &&
           Finite(stiffnessFactor) && extremumSlip > 0.0f && asymptoteSlip > extremumSlip && extremumValue >= 0.0f &&
           asymptoteValue >= 0.0f && stiffnessFactor >= 0.0f;
}

// ---------------------------------------------------------------- Wheel

WheelDesc Wheel::Sanitized(const WheelDesc& d)
{
    WheelDesc w = d;
    const WheelDesc defaults;
    if (!Finite(w.suspensionTravel) || w.suspensionTravel < 0.0f)
        w.suspensionTravel = defaults.suspensionTravel;
    if (!Finite(w.suspension.spring) || !Finite(w.suspension.damper) || !Finite(w.suspension.targetValue) ||
        w.suspension.spring < 0.0f || w.suspension.damper < 0.0f)
        w.suspension = defaults.suspension;
    if (!Finite(w.inverseWheelMass) || w.inverseWheelMass < 0.0f)
        w.inverseWheelMass = defaults.inverseWheelMass;
    w.longitudalTireForceFunction = SanitizedCurve(w.longitudalTireForceFunction);
    w.lateralTireForceFunction = SanitizedCurve(w.lateralTireForceFunction);
    if (!Finite(w.motorTorque))
        w.motorTorque = 0.0f;
    if (!Finite(w.brakeTorque) || w.brakeTorque < 0.0f)
        w.brakeTorque = 0.0f;
    if (!Finite(w.steerAngle))
        w.steerAngle = 0.0f;
    return w;
}

float Wheel::GetRadius() const
{
    return m_shape->GetRadius();
}

void Wheel::WakeBody()
{
    Actor& a = m_shape->GetActor();
    if (a.IsDynamic() && !a.IsKinematic())
        a.WakeUp();
}

void Wheel::SetSuspensionTravel(float travel)
{
    if (Finite(travel) && travel >= 0.0f)
        m_desc.suspensionTravel = travel;
}

void Wheel::SetSuspension(const SpringDesc& spring)
{
    WheelDesc d = m_desc;
    d.suspension = spring;
    m_desc.suspension = Sanitized(d).suspension;
}

void Wheel::SetInverseWheelMass(float inverseMass)
{
    if (Finite(inverseMass) && inverseMass >= 0.0f)
        m_desc.inverseWheelMass = inverseMass;
}

void Wheel::SetLongitudalTireForceFunction(const TireFunctionDesc& f)
{
    if (f.IsValid())
        m_desc.longitudalTireForceFunction = f;
}

void Wheel::SetLateralTireForceFunction(const TireFunctionDesc& f)
{
    if (f.IsValid())
        m_desc.lateralTireForceFunction = f;
}

void Wheel::SetMotorTorque(float torque)
{
    if (!Finite(torque))
        return;
    m_desc.motorTorque = torque;
    if (torque != 0.0f)
        WakeBody();
}

void Wheel::SetBrakeTorque(float torque)
{
    if (Finite(torque) && torque >= 0.0f)
        m_desc.brakeTorque = torque;
}

void Wheel::SetSteerAngle(float angle)
{
    if (Finite(angle))
        m_desc.steerAngle = angle;
}

void Wheel::SetAxleSpeed(float speed)
{
    if (Finite(speed))
        m_axleSpeed = speed;
}

Shape* Wheel::GetContact(WheelContactData& out) const
{
    out = m_contactShape ? m_contact : WheelContactData();
    return m_contactShape;
}

// ---------------------------------------------------------------- the step

void SceneNative::ForgetWheelContacts(const Actor* actor, const Shape* shape)
{
    for (int i = 0; i < wheels.size(); ++i) {
        Wheel* w = wheels[i];
        if (w->m_contactShape && (w->m_contactShape == shape || &w->m_contactShape->GetActor() == actor)) {
            w->m_contactShape = nullptr;
            w->m_contact = WheelContactData();
        }
    }
}

void SceneNative::UpdateWheels(float h)
{
    // Suspension loads first, then the tire impulses of all wheels together, solved in a
    // few rounds with each wheel's total clamped by its curve: wheels on one body share
    // the work instead of the first one undoing what the last one did.
    wheelWork.resize(0);
    for (int i = 0; i < wheels.size(); ++i) {
        Wheel& w = *wheels[i];
        Shape& shape = *w.m_shape;
        Actor& actor = shape.GetActor();
        btRigidBody* body = actor.GetNative()->body;
        if (!actor.IsDynamic() || actor.IsKinematic() || !actor.GetNative()->inWorld)
            continue;
        if (!body->isActive()) {
            if (w.m_desc.motorTorque == 0.0f)
                continue; // asleep: the last contact stays as it was
            body->activate(true);
        }
        const WheelDesc& d = w.m_desc;
        const float radius = shape.GetRadius();
        const bool overridden = (d.flags & WF_AXLE_SPEED_OVERRIDE) != 0;
        // The axle's inertia; a wheel without mass is held by the body alone.
        const float inertia = d.inverseWheelMass > 0.0f ? radius * radius / (2.0f * d.inverseWheelMass) : 0.0f;
        const bool freeAxle = !overridden && inertia > 0.0f;

        const btTransform pose =
            body->getWorldTransform() * ToBt(actor.GetCMassLocalPose().Inverse() * shape.GetLocalPose());
        const btMatrix3x3& basis = pose.getBasis();
        const btVector3 origin = pose.getOrigin();
        const btVector3 up = basis.getColumn(1);
        const float cs = std::cos(d.steerAngle), sn = std::sin(d.steerAngle);
        const btVector3 axle = basis * btVector3(cs, 0, -sn);
        const btVector3 rolling = basis * btVector3(sn, 0, cs);

        // Motor and brake act on the axle whether or not the wheel touches anything.
        if (freeAxle)
            w.m_axleSpeed += h * d.motorTorque / inertia;
        float brakeLeft = d.brakeTorque * h; // angular impulse the brake can still give
        if (freeAxle && brakeLeft > 0.0f) {
            const float stop = std::fabs(w.m_axleSpeed) * inertia;
            if (stop <= brakeLeft) {
                w.m_axleSpeed = 0.0f;
                brakeLeft -= stop;
            } else {
                w.m_axleSpeed -= std::copysign(brakeLeft / inertia, w.m_axleSpeed);
                brakeLeft = 0.0f;
            }
        }

        // The ray starts a wheel's radius above the mount: a wheel pressed past its travel
        // (a body that bottomed out on the ground, or came down on a wall's top) still finds
        // what is under it instead of starting inside it, and its spring at full compression
        // lifts the body back onto the wheels.
        const float length = d.suspensionTravel + radius;
        const float lift = radius;
        const btVector3 from = origin + up * lift;
        const btVector3 to = origin - up * length;
        WheelRay ray(from, to, &actor, scene->m_collideRows[shape.GetGroup()]);
        world->rayTest(from, to, ray);
        if (!ray.hasHit() || !ray.shape) {
            w.m_contactShape = nullptr;
            w.m_contact = WheelContactData();
            continue;
        }
        const float distance = ray.m_closestHitFraction * (length + lift) - lift;
        const btVector3 point = ray.m_hitPointWorld;
        btVector3 normal = ray.m_hitNormalWorld;
        normal.safeNormalize();
        WheelWork work;
        work.wheel = &w;
        work.body = body;
        work.groundBody = btRigidBody::upcast(const_cast<btCollisionObject*>(ray.m_collisionObject));
        work.ground = work.groundBody && work.groundBody->getInvMass() > 0.0f && !work.groundBody->isKinematicObject()
                          ? work.groundBody
                          : nullptr;
        work.rel = point - body->getCenterOfMassPosition();
        work.groundRel = work.groundBody ? point - work.groundBody->getCenterOfMassPosition() : btVector3(0, 0, 0);
        work.radius = radius;
        work.inertia = inertia;
        work.brakeLeft = brakeLeft;
        work.accLong = work.accLat = 0.0f;
        work.axle = !freeAxle ? 2 : (d.brakeTorque > 0.0f && w.m_axleSpeed == 0.0f ? 1 : 0);

        // Suspension: compression from full extension, load from spring and damper.
        const float compression = std::max(0.0f, std::min(d.suspensionTravel, length - distance));
        const float closing = -RelativeVelocity(work).dot(up);
        const float load =
            std::max(0.0f, d.suspension.spring * (compression - d.suspension.targetValue * d.suspensionTravel) +
                               d.suspension.damper * closing);
        Push(work, up * (load * h));

        WheelContactData& c = w.m_contact;
        c = WheelContactData();
        c.contactPoint = FromBt(point);
        c.contactNormal = FromBt(normal);
        c.contactForce = load;
        c.otherShapeMaterialIndex = ray.shape->GetMaterial();
        c.contactPosition = distance - radius;
        w.m_contactShape = ray.shape;

        // Tire frame on the contact plane and the curves' limits at the slip before the
        // impulses.
        work.forward = rolling - normal * rolling.dot(normal);
        work.side = axle - normal * axle.dot(normal);
        if (work.forward.length2() <= 1e-8f || work.side.length2() <= 1e-8f)
            continue;
        work.forward.normalize();
        work.side.normalize();
        const btVector3 v = RelativeVelocity(work) + body->getGravity() * h;
        const float vLong = v.dot(work.forward);
        const float vLat = v.dot(work.side);
        const float reference = std::max(std::fabs(vLong), MIN_SLIP_SPEED);
        const TireFunctionDesc& fl = d.longitudalTireForceFunction;
        const TireFunctionDesc& ft = d.lateralTireForceFunction;
        const float slipLong = (w.m_axleSpeed * radius - vLong) / reference;
        const float slipLat = std::atan(vLat / reference);
        work.limitLong = fl.stiffnessFactor > 0.0f ? std::fabs(fl.Evaluate(slipLong)) * load * h : 0.0f;
        work.limitLat = ft.stiffnessFactor > 0.0f ? std::fabs(ft.Evaluate(slipLat)) * load * h : 0.0f;
        // A brake that holds the axle can take at most its own impulse.
        if (work.axle == 1)
            work.limitLong = std::min(work.limitLong, brakeLeft / radius);
        c.longitudalDirection = FromBt(work.forward);
        c.lateralDirection = FromBt(work.side);
        wheelWork.push_back(work);
    }

    for (int round = 0; round < WHEEL_ROUNDS; ++round)
        for (int i = 0; i < wheelWork.size(); ++i) {
            WheelWork& work = wheelWork[i];
            Wheel& w = *work.wheel;
            // The velocity the contact would have after this sub-step's gravity: a braked
            // wheel at rest on a slope holds instead of creeping.
            const btVector3 v = RelativeVelocity(work) + work.body->getGravity() * h;
            const float bodyLong = InverseMassAlong(work.body, work.rel, work.forward) +
                                   InverseMassAlong(work.ground, work.groundRel, work.forward);
            const float wheelLong = work.axle == 0 ? work.radius * work.radius / work.inertia : 0.0f;
            const float slipSpeed = v.dot(work.forward) - w.m_axleSpeed * work.radius;
            float dLong = bodyLong + wheelLong > 0.0f ? -slipSpeed / (bodyLong + wheelLong) : 0.0f;
            const float accLong = Clamp(work.accLong + dLong, work.limitLong);
            dLong = accLong - work.accLong;
            work.accLong = accLong;
            if (work.axle == 0)
                w.m_axleSpeed -= dLong * work.radius / work.inertia;

            const float bodyLat = InverseMassAlong(work.body, work.rel, work.side) +
                                  InverseMassAlong(work.ground, work.groundRel, work.side);
            float dLat = bodyLat > 0.0f ? -v.dot(work.side) / bodyLat : 0.0f;
            const float accLat = Clamp(work.accLat + dLat, work.limitLat);
            dLat = accLat - work.accLat;
            work.accLat = accLat;
            Push(work, work.forward * dLong + work.side * dLat);
        }
    // The slips the wheels are left with: nonzero where a curve ran out of grip.
    for (int i = 0; i < wheelWork.size(); ++i) {
        const WheelWork& work = wheelWork[i];
        WheelContactData& c = work.wheel->m_contact;
        const btVector3 v = RelativeVelocity(work) + work.body->getGravity() * h;
        const float vLong = v.dot(work.forward);
        const float reference = std::max(std::fabs(vLong), MIN_SLIP_SPEED);
        c.longitudalSlip = (work.wheel->m_axleSpeed * work.radius - vLong) / reference;
        c.lateralSlip = std::atan(v.dot(work.side) / reference);
        c.longitudalImpulse = work.accLong;
        c.lateralImpulse = work.accLat;
    }
}

} // namespace zel::sdk
