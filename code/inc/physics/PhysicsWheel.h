// PhysicsWheel: the engine-space handle on one ray-cast wheel of a physics actor. Points
// and directions are engine space (z mirrored from the layer); angles, torques, slips and
// loads pass unchanged. A default-made handle is invalid and every call on it does
// nothing or gives neutral values.
//
//     const u32 n = PhysicsWheel::CountOf(actor);
//     for (u32 i = 0; i < n; ++i) {
//         PhysicsWheel w = PhysicsWheel::Of(actor, i);
//         w.SetMotorTorque(200.0f);
//         WheelState s;
//         if (w.GetState(s)) ... s.load, s.normal ...
//     }
#pragma once

#include "kernel/MathMatrix.h"

namespace zel {

namespace sdk {
class Shape;
}
namespace ai {
class GameMaterial;
}
class PhysicsActor;

enum PhysicsWheelFlags : u32 {
    WHEEL_AXLE_SPEED_OVERRIDE = 0x10, // the axle speed stays as set (network clients)
    WHEEL_CLAMPED_FRICTION = 0x40,
};

// A tire force curve over slip, as a factor of the wheel's load; stiffness 0 gives no grip.
struct TireCurve {
    float extremumSlip = 1.0f;
    float extremumValue = 0.02f;
    float asymptoteSlip = 2.0f;
    float asymptoteValue = 0.01f;
    float stiffness = 1000000.0f;
};

// What a wheel is given; the radius comes from the model and is read only.
struct WheelSetup {
    float travel = 1.0f;
    float spring = 0.0f;
    float damper = 0.0f;
    float target = 0.0f; // rest point as a fraction of the travel
    float inverseWheelMass = 1.0f;
    TireCurve longitudinal;
    TireCurve lateral;
    u32 flags = 0;
};

// What the wheel touched in the last sub-step.
struct WheelState {
    bool contact = false;
    Vec3 point;
    Vec3 normal;
    Vec3 rollingDir; // the tire's longitudinal direction on the ground
    Vec3 lateralDir;
    float load = 0.0f; // N
    float longitudinalSlip = 0.0f;
    float lateralSlip = 0.0f;
    float longitudinalImpulse = 0.0f;
    float lateralImpulse = 0.0f;
    u16 groundMaterial = 0xFFFF;                  // physics material index of the ground
    ai::GameMaterial* groundGameMaterial = nullptr; // its game material, null for none
    float suspensionOffset = 0.0f;                // in [-travel, 0]; -travel in the air
};

class PhysicsWheel {
public:
    PhysicsWheel() = default;

    // Wheel shapes of the actor, in its shape order.
    static u32 CountOf(const PhysicsActor* actor);
    // The index-th wheel; invalid past the last or without an actor.
    static PhysicsWheel Of(const PhysicsActor* actor, u32 index);

    bool IsValid() const { return m_shape != nullptr; }
    const char* GetName() const;
    float GetRadius() const;
    // The shape in the actor's frame and in the world.
    Matrix4 GetLocalPose() const;
    Matrix4 GetGlobalPose() const;

    WheelSetup GetSetup() const;
    // In this order: flags, inverse wheel mass, travel, suspension, lateral curve,
    // longitudinal curve. Values the layer refuses (not finite, negative) leave the old.
    void SetSetup(const WheelSetup& setup);
    float GetInverseWheelMass() const;

    void SetMotorTorque(float torque);
    float GetMotorTorque() const;
    void SetBrakeTorque(float torque);
    float GetBrakeTorque() const;
    void SetSteerAngle(float radians);
    float GetSteerAngle() const;
    // Radians per second; positive rolls forward.
    void SetAxleSpeed(float speed);
    float GetAxleSpeed() const;

    // True in contact; out is filled either way (cleared in the air).
    bool GetState(WheelState& out) const;

    bool operator==(const PhysicsWheel& o) const { return m_shape == o.m_shape; }

private:
    explicit PhysicsWheel(sdk::Shape* shape) : m_shape(shape) {}
    sdk::Shape* m_shape = nullptr;
};

} // namespace zel

namespace zel {

// What a wheeled body needs of its actor beyond the wheels.
struct WheeledBody {
    // The actor group (contact pairs by group) and the cap on its angular speed.
    static void SetActorGroup(PhysicsActor* actor, u16 group);
    static void SetMaxAngularVelocity(PhysicsActor* actor, float radiansPerSecond);
    static bool IsSleeping(const PhysicsActor* actor);
    // 1 / mass of a dynamic body; 0 for a static or kinematic one (infinitely heavy).
    static float GetInverseMass(const PhysicsActor* actor);
};

} // namespace zel
