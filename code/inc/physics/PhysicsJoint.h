// The holder of a layer joint: pooled, linked both ways with the joint (its user data),
// the channel through which its owner hears that the joint broke. The owner releases it.
#pragma once

#include "kernel/MathQuaternion.h"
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

enum JointDriveType : u32 {
    JOINT_DRIVE_POSITION = 0x1, // a spring toward the drive position or orientation
    JOINT_DRIVE_VELOCITY = 0x2, // a motor toward the drive velocity
};

struct JointDriveParams {
    u32 driveType = 0;
    float spring = 0.0f;
    float damping = 0.0f;
    float forceLimit = 3.4028235e38f;
};

// A joint with six axes, each locked, limited or free. The frames are given per actor
// (in the actor's frame, in world space for a missing actor) by an anchor, the joint axis
// (twist, the frame's x) and a normal (its y); all engine space.
struct D6JointParams {
    const char* name = nullptr;
    Vec3 localNormal[2] = {Vec3(0, 1, 0), Vec3(0, 1, 0)};
    Vec3 localAxis[2] = {Vec3(1, 0, 0), Vec3(1, 0, 0)};
    Vec3 localAnchor[2];
    float maxForce = 3.4028235e38f;
    float maxTorque = 3.4028235e38f;
    // x, y, z, twist, swing 1, swing 2: 0 locked, 1 limited, 2 free.
    u32 motions[6] = {0, 0, 0, 0, 0, 0};
    JointLimitParams linearLimit;   // limited linear axes move within +- value
    JointLimitParams swing1Limit;   // +- value about the normal
    JointLimitParams swing2Limit;   // +- value about the third axis
    JointLimitPairParams twistLimit;
    JointDriveParams xDrive, yDrive, zDrive, swingDrive, twistDrive, slerpDrive;
    Vec3 drivePosition;
    Quaternion driveOrientation;
    Vec3 driveLinearVelocity;
    Vec3 driveAngularVelocity;
    u32 projectionMode = 0;
    float projectionDistance = 0.1f;
    float projectionAngle = 0.0872f;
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
    static PhysicsJoint* CreateD6(PhysicsActor* a0, PhysicsActor* a1, const D6JointParams& params);
};

} // namespace zel
