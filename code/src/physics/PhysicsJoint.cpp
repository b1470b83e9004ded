// Joint holders and the explicit joints of the game (spherical and revolute).
#include "physics/PhysicsJoint.h"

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
    d.actors[0] = a0 ? a0->actor : nullptr;
    d.actors[1] = a1 ? a1->actor : nullptr;
    d.name = name;
    d.SetGlobalFrame(PhysicsWorld::ToSdk(anchor), sdk::Vec3(axis.x, axis.y, axis.z));
    d.maxForce = maxForce;
    d.maxTorque = maxTorque;
    d.projectionMode = projectionMode == 1 ? sdk::JPM_POINT_DISTANCE : sdk::JPM_NONE;
    d.projectionDistance = projectionDistance;
    d.flags = sdk::JF_VISUALIZATION;
    return d;
}

void SetLimit(sdk::JointAxis& axis, float low, float high, float restitution, float hardness)
{
    axis.motion = sdk::JOINT_LIMITED;
    axis.low = low;
    axis.high = high;
    axis.restitution = restitution;
    axis.hardness = hardness;
}

void SetSpring(sdk::JointAxis& axis, const JointSpringParams& s)
{
    axis.spring = true;
    axis.stiffness = s.spring;
    axis.damping = s.damper;
    axis.target = s.targetValue;
}

} // namespace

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
    holder->broken = joint->GetState() == sdk::JS_BROKEN;
    joint->userData = holder;
    return holder;
}

void PhysicsJoint::Release(PhysicsJoint* holder)
{
    if (!holder)
        return;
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
    for (u32 i = sdk::JOINT_TWIST; i < sdk::JOINT_AXES; ++i)
        d.axes[i].motion = sdk::JOINT_FREE;
    if (p.twistLimit)
        SetLimit(d.axes[sdk::JOINT_TWIST], p.twistLimit->low.value, p.twistLimit->high.value,
                 p.twistLimit->low.restitution, p.twistLimit->low.hardness);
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
    sdk::JointAxis& twist = d.axes[sdk::JOINT_TWIST];
    twist.motion = sdk::JOINT_FREE;
    if (p.limit)
        SetLimit(twist, p.limit->low.value, p.limit->high.value, p.limit->low.restitution, p.limit->low.hardness);
    if (p.spring)
        SetSpring(twist, *p.spring);
    return Create(d);
}

} // namespace zel
