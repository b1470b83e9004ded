// Wheels of the physics layer: a shape of type SHAPE_WHEEL is a ray-cast wheel with a
// suspension and tire force curves, not a solid. Each sub-step the wheel casts a ray along
// its shape's -y (travel + radius long, against the shapes its group collides with and
// not its own actor); the spring and damper push the body along the suspension axis, and
// tire impulses along the rolling direction and the axle cancel the contact's slip
// velocity as far as the curves allow at the wheel's load. Motor and brake torques act on
// the axle; the steer angle turns the wheel about the shape's y axis (the axle is its x).
//
//     sdk::Wheel* w = shape->GetWheel();      // null for other shapes
//     w->SetMotorTorque(300.0f);
//     ... Simulate / FetchResults ...
//     sdk::WheelContactData c;
//     if (sdk::Shape* ground = w->GetContact(c)) ...
#pragma once

#include "platform/physics/SdkActor.h"

namespace zel::sdk {

class Wheel {
public:
    static void* operator new(size_t size);
    static void operator delete(void* p);

    Shape& GetShape() const { return *m_shape; }
    float GetRadius() const;
    float GetSuspensionTravel() const { return m_desc.suspensionTravel; }
    void SetSuspensionTravel(float travel);
    const SpringDesc& GetSuspension() const { return m_desc.suspension; }
    void SetSuspension(const SpringDesc& spring);
    float GetInverseWheelMass() const { return m_desc.inverseWheelMass; }
    void SetInverseWheelMass(float inverseMass);
    const TireFunctionDesc& GetLongitudalTireForceFunction() const { return m_desc.longitudalTireForceFunction; }
    void SetLongitudalTireForceFunction(const TireFunctionDesc& f);
    const TireFunctionDesc& GetLateralTireForceFunction() const { return m_desc.lateralTireForceFunction; }
    void SetLateralTireForceFunction(const TireFunctionDesc& f);
    // Torques wake a sleeping body.
    float GetMotorTorque() const { return m_desc.motorTorque; }
    void SetMotorTorque(float torque);
    float GetBrakeTorque() const { return m_desc.brakeTorque; }
    void SetBrakeTorque(float torque);
    float GetSteerAngle() const { return m_desc.steerAngle; }
    void SetSteerAngle(float angle);
    // Radians per second; positive rolls the wheel along the shape's +z.
    float GetAxleSpeed() const { return m_axleSpeed; }
    void SetAxleSpeed(float speed);
    u32 GetWheelFlags() const { return m_desc.flags; }
    void SetWheelFlags(u32 flags) { m_desc.flags = flags; }
    // What the wheel touched in the last sub-step; null (and the data cleared) in the air.
    Shape* GetContact(WheelContactData& out) const;

private:
    friend class Shape;
    friend class Actor;
    friend struct SceneNative;
    Wheel() = default;
    // Replaces values that are not finite or out of range by the defaults.
    static WheelDesc Sanitized(const WheelDesc& desc);
    void WakeBody();

    Shape* m_shape = nullptr;
    WheelDesc m_desc;
    float m_axleSpeed = 0.0f;
    Shape* m_contactShape = nullptr;
    WheelContactData m_contact;
};

} // namespace zel::sdk
