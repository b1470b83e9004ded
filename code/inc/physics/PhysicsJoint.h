// The holder of a layer joint: pooled, linked both ways with the joint (its user data),
// the channel through which its owner hears that the joint broke. The owner releases it.
#pragma once

#include "physics/PhysicsEvents.h"
#include "platform/physics/SdkJoint.h"

namespace zel {

class PhysicsActor;

struct JointLimitParams {
    float value = 0.0f;
    float restitution = 0.0f;
    float hardness = 0.0f;
};

struct JointLimitPairParams {
    JointLimitParams low;
    JointLimitParams high;
};

struct JointSpringParams {
    float spring = 0.0f;
    float damper = 0.0f;
    float targetValue = 0.0f;
};

// Vectors in engine space. Optional items are null when absent.
struct SphericalJointParams {
    const char* name = nullptr;
    Vec3 globalAnchor;
    Vec3 globalAxis;
    Vec3 swingAxis;
    float maxForce = 3.4028235e38f;
    float maxTorque = 3.4028235e38f;
    const JointLimitPairParams* twistLimit = nullptr;
    const JointLimitParams* swingLimit = nullptr;
    const JointSpringParams* twistSpring = nullptr;
    const JointSpringParams* swingSpring = nullptr;
    const JointSpringParams* jointSpring = nullptr;
    u32 projectionMode = 0;
    float projectionDistance = 0.1f;
};

struct RevoluteJointParams {
    const char* name = nullptr;
    Vec3 globalAnchor;
    Vec3 globalAxis;
    float maxForce = 3.4028235e38f;
    float maxTorque = 3.4028235e38f;
    const JointLimitPairParams* limit = nullptr;
    const JointSpringParams* spring = nullptr;
    u32 projectionMode = 0;
    float projectionDistance = 0.1f;
};

class PhysicsJoint {
public:
    sdk::Joint* joint = nullptr;
    IJointBreakListener* listener = nullptr;
    const char* name = nullptr;
    bool broken = false;

    // Takes a record from the joint pool and links it with the joint; null (and the joint
    // released) when the pool is dry.
    static PhysicsJoint* Wrap(sdk::Joint* joint);
    // Releases the joint from its scene when there is one; the holder goes back to the
    // pool in every case. Safe inside a break listener.
    static void Release(PhysicsJoint* holder);
    // Creates a layer joint from the description and wraps it.
    static PhysicsJoint* Create(const sdk::JointDesc& desc);
    static PhysicsJoint* CreateSpherical(PhysicsActor* a0, PhysicsActor* a1, const SphericalJointParams& params);
    static PhysicsJoint* CreateRevolute(PhysicsActor* a0, PhysicsActor* a1, const RevoluteJointParams& params);
};

} // namespace zel
