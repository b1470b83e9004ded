// Joint holders and the explicit joints of the game (spherical and revolute).
#include "physics/PhysicsJoint.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "kernel/Log.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsPool.h"
#include "physics/PhysicsWorld.h"
#include "physics/PhysicsInternal.h"
#include "platform/physics/SdkScene.h"

namespace zel {

namespace {

// The global anchor is mirrored into the layer's space, the axes pass as given.
sdk::JointDesc DescFor(PhysicsActor* a0, PhysicsActor* a1, const char* name, const Vec3& anchor, const Vec3& axis,
                       float maxForce, float maxTorque, u32 projectionMode, float projectionDistance)
{
    sdk::JointDesc d;
    // A missing wrapper leaves that side's actor null instead of failing.
    d.actors[0] = a0 ? a0->actor : nullptr;
    d.actors[1] = a1 ? a1->actor : nullptr;
    d.name = name;
    d.SetGlobalFrame(PhysicsWorld::ToSdk(anchor), sdk::Vec3(axis.x, axis.y, axis.z));
    d.maxForce = maxForce;
    d.maxTorque = maxTorque;
    // Only 1 turns projection on; any other mode means none.
    d.projectionMode = projectionMode == 1 ? sdk::JPM_POINT_DISTANCE : sdk::JPM_NONE;
    d.projectionDistance = projectionDistance;
    d.flags = sdk::JF_VISUALIZATION;
    return d;
}

// Also changes the motion to limited, whatever it was before, so it must run after the free
// motions are set. One restitution and one hardness serve both ends of the range.
void SetLimit(sdk::JointAxis& axis, float low, float high, float restitution, float hardness)
{
    axis.motion = sdk::JOINT_LIMITED;
    axis.low = low;
    axis.high = high;
    axis.restitution = restitution;
    axis.hardness = hardness;
}

// Leaves the motion alone: a spring can act on a free axis as well as on a limited one.
void SetSpring(sdk::JointAxis& axis, const JointSpringParams& s)
{
    axis.spring = true;
    axis.stiffness = s.spring;
    axis.damping = s.damper;
    axis.target = s.targetValue;
}

// Writes only the parts whose bits are set in driveType. A drive with neither bit leaves the axis
// untouched, so two calls on one axis add up, and the later one wins where both set the same part.
void SetDrive(sdk::JointAxis& axis, const JointDriveParams& drive, float position, float velocity)
{
    if (drive.driveType & JOINT_DRIVE_POSITION) {
        axis.spring = true;
        axis.stiffness = drive.spring;
        axis.damping = drive.damping;
        axis.target = position;
    }
    if (drive.driveType & JOINT_DRIVE_VELOCITY) {
        axis.motor = true;
        axis.targetVelocity = velocity;
        axis.maxForce = drive.forceLimit;
    }
}

// Twist, swing 1 and swing 2 angles of an orientation in the layer's space (rotations
// about x, then y, then z, as the joint measures them).
void AxisAngles(const Quaternion& q, float out[3])
{
    sdk::Mat33 m;
    PhysicsWorld::Matrix33ToNx(q.GetNormalized().ToMatrix(), m);
    // Rounding can push the element slightly past 1, such as 1.0000001, and asin would then return
    // NaN.
    const float sy = std::max(-1.0f, std::min(1.0f, m.m[0][2]));
    out[1] = std::asin(sy);
    // Both arguments carry the cosine of the y angle, which cancels out. A turn of 30 degrees
    // about x alone gives atan2(0.5, 0.866), about 0.524 radians. Near 90 degrees about y both
    // arguments approach zero, and the x and z angles can no longer be told apart.
    out[0] = std::atan2(-m.m[1][2], m.m[2][2]);
    out[2] = std::atan2(-m.m[0][1], m.m[0][0]);
}

} // namespace

// Takes over the joint: when the pool is full the joint is released here, so after a null result
// the caller must not touch it. A null joint gives null, which lets Create pass on a refused joint
// unchecked.
PhysicsJoint* PhysicsJoint::Wrap(sdk::Joint* joint)
{
    if (!joint)
        return nullptr;
    void* record = physics_internal::JointPool().Alloc();
    if (!record) {
        ZEL_LOG_ERROR("PhysicsJoint::Wrap: joint pool exhausted");
        joint->GetScene().ReleaseJoint(*joint);
        return nullptr;
    }
    auto* holder = new (record) PhysicsJoint;
    holder->joint = joint;
    holder->name = joint->GetName();
    // The joint may already be broken when it is wrapped, so the flag starts from its present
    // state.
    holder->broken = joint->GetState() == sdk::JS_BROKEN;
    joint->userData = holder;
    return holder;
}

void PhysicsJoint::Release(PhysicsJoint* holder)
{
    if (!holder)
        return;
    // Released through the joint's own scene, so this works without asking PhysicsWorld for the
    // current one.
    if (holder->joint) {
        holder->joint->userData = nullptr;
        holder->joint->GetScene().ReleaseJoint(*holder->joint);
        holder->joint = nullptr;
    }
    // A break of this joint still waiting for delivery must not reach a reused record.
    physics_internal::ForgetJointBreaks(holder);
    holder->~PhysicsJoint();
    physics_internal::JointPool().Free(holder);
}

PhysicsJoint* PhysicsJoint::Create(const sdk::JointDesc& desc)
{
    sdk::Scene* scene = PhysicsWorld::GetScene();
    if (!scene)
        return nullptr;
    return Wrap(scene->CreateJoint(desc));
}

PhysicsJoint* PhysicsJoint::CreateSpherical(PhysicsActor* a0, PhysicsActor* a1, const SphericalJointParams& p)
{
    sdk::JointDesc d = DescFor(a0, a1, p.name, p.globalAnchor, p.globalAxis, p.maxForce, p.maxTorque,
                               p.projectionMode, p.projectionDistance);
    // Starts at twist, so the linear axes keep the motion JointDesc gives them.
    for (u32 i = sdk::JOINT_TWIST; i < sdk::JOINT_AXES; ++i)
        d.axes[i].motion = sdk::JOINT_FREE;
    // SetLimit takes a single restitution and hardness, so those of the low end stand for both.
    if (p.twistLimit)
        SetLimit(d.axes[sdk::JOINT_TWIST], p.twistLimit->low.value, p.twistLimit->high.value,
                 p.twistLimit->low.restitution, p.twistLimit->low.hardness);
    // One value limits both swings symmetrically: 0.5 allows each of them -0.5 to 0.5.
    if (p.swingLimit)
        for (u32 i : {sdk::JOINT_SWING1, sdk::JOINT_SWING2})
            SetLimit(d.axes[i], -p.swingLimit->value, p.swingLimit->value, p.swingLimit->restitution,
                     p.swingLimit->hardness);
    if (p.twistSpring)
        SetSpring(d.axes[sdk::JOINT_TWIST], *p.twistSpring);
    if (p.swingSpring)
        for (u32 i : {sdk::JOINT_SWING1, sdk::JOINT_SWING2})
            SetSpring(d.axes[i], *p.swingSpring);
    return Create(d);
}

PhysicsJoint* PhysicsJoint::CreateRevolute(PhysicsActor* a0, PhysicsActor* a1, const RevoluteJointParams& p)
{
    sdk::JointDesc d = DescFor(a0, a1, p.name, p.globalAnchor, p.globalAxis, p.maxForce, p.maxTorque,
                               p.projectionMode, p.projectionDistance);
    // Only the twist axis is opened; the other five keep the motion that JointDesc starts with.
    sdk::JointAxis& twist = d.axes[sdk::JOINT_TWIST];
    twist.motion = sdk::JOINT_FREE;
    if (p.limit)
        SetLimit(twist, p.limit->low.value, p.limit->high.value, p.limit->low.restitution, p.limit->low.hardness);
    if (p.spring)
        SetSpring(twist, *p.spring);
    return Create(d);
}

} // namespace zel

namespace zel {

// Unlike the two joints above, this one takes a frame per actor in local space, and its axes are
// converted too. Motions are set first because the limits depend on them; the drives come last and
// do not change motions.
PhysicsJoint* PhysicsJoint::CreateD6(PhysicsActor* a0, PhysicsActor* a1, const D6JointParams& p)
{
    sdk::JointDesc d;
    d.actors[0] = a0 ? a0->actor : nullptr;
    d.actors[1] = a1 ? a1->actor : nullptr;
    d.name = p.name;
    for (u32 i = 0; i < 2; ++i)
        d.SetLocalFrame(i, PhysicsWorld::ToSdk(p.localAnchor[i]), PhysicsWorld::ToSdk(p.localAxis[i]),
                        PhysicsWorld::ToSdk(p.localNormal[i]));
    d.maxForce = p.maxForce;
    d.maxTorque = p.maxTorque;
    // Values 0 to 2 are taken as they are, and anything larger becomes 3.
    for (u32 i = 0; i < sdk::JOINT_AXES; ++i)
        d.axes[i].motion = p.motions[i] <= 2 ? sdk::JointMotion(p.motions[i]) : sdk::JointMotion(3);
    // The test is needed because SetLimit itself makes an axis limited: without it, free and
    // locked axes would become limited as well.
    for (u32 i = sdk::JOINT_X; i <= sdk::JOINT_Z; ++i)
        if (d.axes[i].motion == sdk::JOINT_LIMITED)
            SetLimit(d.axes[i], -p.linearLimit.value, p.linearLimit.value, p.linearLimit.restitution,
                     p.linearLimit.hardness);
    if (d.axes[sdk::JOINT_TWIST].motion == sdk::JOINT_LIMITED)
        SetLimit(d.axes[sdk::JOINT_TWIST], p.twistLimit.low.value, p.twistLimit.high.value,
                 p.twistLimit.low.restitution, p.twistLimit.low.hardness);
    if (d.axes[sdk::JOINT_SWING1].motion == sdk::JOINT_LIMITED)
        SetLimit(d.axes[sdk::JOINT_SWING1], -p.swing1Limit.value, p.swing1Limit.value, p.swing1Limit.restitution,
                 p.swing1Limit.hardness);
    if (d.axes[sdk::JOINT_SWING2].motion == sdk::JOINT_LIMITED)
        SetLimit(d.axes[sdk::JOINT_SWING2], -p.swing2Limit.value, p.swing2Limit.value, p.swing2Limit.restitution,
                 p.swing2Limit.hardness);
    const sdk::Vec3 position = PhysicsWorld::ToSdk(p.drivePosition);
    const sdk::Vec3 velocity = PhysicsWorld::ToSdk(p.driveLinearVelocity);
    const sdk::Vec3 angular = PhysicsWorld::ToSdk(p.driveAngularVelocity);
    SetDrive(d.axes[sdk::JOINT_X], p.xDrive, position.x, velocity.x);
    SetDrive(d.axes[sdk::JOINT_Y], p.yDrive, position.y, velocity.y);
    SetDrive(d.axes[sdk::JOINT_Z], p.zDrive, position.z, velocity.z);
    float angles[3];
    AxisAngles(p.driveOrientation, angles);
    const float angularVelocity[3] = {angular.x, angular.y, angular.z};
    for (u32 i = 0; i < 3; ++i) {
        sdk::JointAxis& axis = d.axes[sdk::JOINT_TWIST + i];
        // The slerp drive goes first and the axis's own drive is laid over it. If slerp drives
        // position and twist drives only velocity, the twist axis ends with the slerp spring and
        // the twist motor.
        SetDrive(axis, p.slerpDrive, angles[i], angularVelocity[i]);
        // Both swing axes share swingDrive but aim at their own angle and velocity.
        SetDrive(axis, i == 0 ? p.twistDrive : p.swingDrive, angles[i], angularVelocity[i]);
    }
    d.projectionMode = p.projectionMode == 1 ? sdk::JPM_POINT_DISTANCE : sdk::JPM_NONE;
    d.projectionDistance = p.projectionDistance;
    d.projectionAngle = p.projectionAngle;
    d.flags = sdk::JF_VISUALIZATION;
    return Create(d);
}

} // namespace zel
