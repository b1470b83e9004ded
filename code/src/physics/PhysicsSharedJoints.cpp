// Joints, multi-bodies and ragdolls built from a model's bodies and joints.
#include <cfloat>
#include <cmath>
#include <utility>

#include "kernel/Log.h"
#include "physics/IPhysicsBodyEntity.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsBodyBuild.h"
#include "physics/PhysicsModel.h"
#include "physics/PhysicsShared.h"
#include "physics/PhysicsWorld.h"
#include "platform/physics/SdkScene.h"
#include "script/ScriptTable.h"

namespace zel {

namespace {

// Turns a stored physics model into live simulation objects: jointed ragdolls, multi-body entities
// and single joints. Both model paths run the same two stages, first the bodies, then the joints
// that refer to them by index, with callbacks storing each result in the caller's set. The set
// owns an object as soon as the callback has run, so a failure halfway is undone by releasing the
// set. The ragdoll side also lines the bodies up with the entity's bones, pushes them with forces
// shared out by mass, and finds the body nearest along a ray.
constexpr float PROJECTION_DISTANCE = 0.1f;
constexpr float PROJECTION_ANGLE = 0.0872665f; // 5 degrees

// The model joint as a six-axis joint between two built bodies.
PhysicsJoint* CreateModelJoint(const PhysicsModelJoint& mj, PhysicsActor* a0, PhysicsActor* a1,
                               const ScriptDict& definition)
{
    // Limits are filled in two layers: the break force and torque of the model first, then those
    // of the definition's table for this joint, if it has one. A value set by neither layer stays
    // as the descriptor was constructed.
    sdk::JointDesc d;
    d.actors[0] = a0 ? a0->actor : nullptr;
    d.actors[1] = a1 ? a1->actor : nullptr;
    d.name = mj.name;
    for (u32 i = 0; i < 2; ++i)
        d.SetLocalFrame(i, mj.localAnchor[i], mj.localAxis[i], mj.localNormal[i]);
    for (u32 i = 0; i < sdk::JOINT_AXES; ++i) {
        sdk::JointAxis& axis = d.axes[i];
        // The motions word packs two bits per axis, axis 0 lowest. With 0x24 (binary 10 01 00),
        // axis 0 gets 0, axis 1 gets (0x24 >> 2) & 3 = 1 and axis 2 gets 2.
        axis.motion = sdk::JointMotion((mj.motions >> (2 * i)) & 3u);
        axis.restitution = 0.0f;
        axis.hardness = 0.0f;
        // Only a limited axis has a range to fill in; for other motions low and high keep the
        // descriptor's own values.
        if (axis.motion != sdk::JOINT_LIMITED)
            continue;
        float low = 0.0f, high = 0.0f;
        // Linear axes share one symmetric limit: a linearLimit of 0.2 gives -0.2 to 0.2 on each
        // limited one.
        if (i <= sdk::JOINT_Z) {
            low = -mj.linearLimit;
            high = mj.linearLimit;
        } else if (i == sdk::JOINT_TWIST) {
            // Twist is the one axis with separate bounds, so its range need not be centred on
            // zero.
            low = mj.twistLow;
            high = mj.twistHigh;
        } else {
            // Each swing axis has its own limit, mirrored around zero as the linear ones are.
            const float v = i == sdk::JOINT_SWING1 ? mj.swing1Limit : mj.swing2Limit;
            low = -v;
            high = v;
        }
        axis.low = low;
        axis.high = high;
    }
    d.projectionMode = sdk::JPM_POINT_DISTANCE;
    d.projectionDistance = PROJECTION_DISTANCE;
    d.projectionAngle = PROJECTION_ANGLE;
    d.flags = sdk::JF_VISUALIZATION;
    // The model's own limits; the definition's table overrides them.
    if (mj.breakForce > 0.0f)
        d.maxForce = mj.breakForce;
    // Zero or less in the model means no limit of its own, so the default is kept. The definition
    // differs here: a 0 in its table is accepted and written.
    if (mj.breakTorque > 0.0f)
        d.maxTorque = mj.breakTorque;
    ScriptDict table;
    if (physics_build::BodyTable(definition, mj.name, table)) {
        // A limit from a definition that is not a number at or above 0 (NaN, negative)
        // would break the joint at once or never test it: the joint keeps its default.
        for (auto [key, limit] : {std::pair<const char*, float*>{"break_force", &d.maxForce},
                                  std::pair<const char*, float*>{"break_torque", &d.maxTorque}}) {
            float value = 0.0f;
            // An absent key leaves the limit chosen so far, so a table may override just one of
            // the two.
            if (!table.GetFloat(key, value))
                continue;
            if (std::isnan(value) || value < 0.0f)
                ZEL_LOG_ERROR("Joint '%s': invalid '%s = %g'", mj.name ? mj.name : "", key, double(value));
            else
                *limit = value;
        }
    }
    return PhysicsJoint::Create(d);
}

// Builds the bodies of a model in order; each is handed to add with its bone index. False
// (with what was built still owned by the caller's set) when a body or its bone fails.
template <class Add>
bool BuildBodies(const PhysicsModel& model, const Matrix4& worldPose, const ScriptDict& definition,
                 const IPhysicsBoneLookup& bones, Add add)
{
    // The pose is converted once; each body's own pose is then applied on top of it to place that
    // body in the world.
    sdk::Mat34 world;
    PhysicsWorld::MatrixToNx(worldPose, world);
    for (u32 i = 0; i < model.bodyCount; ++i) {
        const PhysicsModelBody& body = model.bodies[i];
        ModelBodyParams params;
        physics_build::StoredParams(body, params);
        // Parameters are layered from general to specific: those stored with the body, then the
        // definition's model-wide ones, then the ones for this body. Swapping the calls would
        // change which source wins.
        PhysicsShared::ReadModelBodyParams(definition, params);
        ScriptDict bodyTable;
        physics_build::BodyLevelParams(definition, body, params, bodyTable);
        sdk::Actor* actor =
            physics_build::BuildModelActor(body, world * body.pose, false, params, bodyTable, nullptr, nullptr);
        if (!actor)
            return false;
        PhysicsActor* w = PhysicsActor::Create();
        if (!w) {
            // The SDK actor has no wrapper to own it yet, so it must be released directly here, or
            // nothing would.
            actor->GetScene().ReleaseActor(*actor);
            return false;
        }
        PhysicsActor::Bind(w, actor);
        const i32 bone = body.boneName ? bones.FindBone(body.boneName) : -1;
        // The body is handed over before its bone is checked. On a bad bone the caller's set
        // therefore already holds it and releases it with the rest.
        add(i, w, bone);
        if (bone < 0) {
            ZEL_LOG_ERROR("Body %s binded on invalid bone '%s'! Such bone not exist!", body.name ? body.name : "",
                          body.boneName ? body.boneName : "");
            return false;
        }
    }
    return true;
}

// The model's joints between the built bodies (body of index i from bodyAt(i)); add gets
// each joint with its model record. False when a joint names the world or is refused.
template <class BodyAt, class Add>
bool BuildJoints(const PhysicsModel& model, const ScriptDict& definition, BodyAt bodyAt, Add add)
{
    for (u32 i = 0; i < model.jointCount; ++i) {
        const PhysicsModelJoint& mj = model.joints[i];
        // Signs are tested before the casts to u32. Both indices must name a built body, because
        // the callbacks use them to index the caller's arrays.
        if (mj.bodies[0] < 0 || mj.bodies[1] < 0 || u32(mj.bodies[0]) >= model.bodyCount ||
            u32(mj.bodies[1]) >= model.bodyCount)
            return false;
        // Joints come only after every body is built, so bodies[0] and bodies[1] may refer to
        // bodies in any order.
        PhysicsJoint* joint = CreateModelJoint(mj, bodyAt(mj.bodies[0]), bodyAt(mj.bodies[1]), definition);
        if (!joint)
            return false;
        add(mj, joint);
    }
    return true;
}

// Divisor for the mass shares. A non-dynamic body counts as FLT_MAX, which drives the shares of
// the others towards zero, and the floor of 1 keeps the division away from zero.
float SumMasses(const RagdollBodies& set)
{
    float total = 0.0f;
    for (i32 i = 0; i < set.count; ++i) {
        const PhysicsActor* b = set.entries[i].body;
        if (!b)
            continue;
        total += b->IsDynamic() ? b->GetMass() : FLT_MAX;
    }
    return total > 1.0f ? total : 1.0f;
}

} // namespace

PhysicsJoint* PhysicsShared::CreateSphericalJoint(PhysicsActor* a0, PhysicsActor* a1, const SphericalJointParams& p)
{
    return PhysicsJoint::CreateSpherical(a0, a1, p);
}

PhysicsJoint* PhysicsShared::CreateRevoluteJoint(PhysicsActor* a0, PhysicsActor* a1, const RevoluteJointParams& p)
{
    return PhysicsJoint::CreateRevolute(a0, a1, p);
}

PhysicsJoint* PhysicsShared::CreateD6Joint(PhysicsActor* a0, PhysicsActor* a1, const D6JointParams& p)
{
    return PhysicsJoint::CreateD6(a0, a1, p);
}

bool PhysicsShared::CreateRagdoll(const PhysicsModel& model, const Matrix4& worldPose, const ScriptDict& definition,
                                  const IPhysicsBoneLookup& bones, RagdollBodies& set)
{
    // Both counts are checked before the set is cleared, so a model refused here leaves the set as
    // it was. Past this point the set is cleared without releasing, so it must not still own
    // bodies or joints.
    if (model.bodyCount > RAGDOLL_MAX_BODIES) {
        ZEL_LOG_ERROR("Invalid model! To many ragdoll bodies '%d'. Maximum '%d'!", int(model.bodyCount),
                      int(RAGDOLL_MAX_BODIES));
        return false;
    }
    if (model.jointCount > RAGDOLL_MAX_BODIES) {
        ZEL_LOG_ERROR("Invalid model! To many ragdoll constraints '%d'. Maximum '%d'!", int(model.jointCount),
                      int(RAGDOLL_MAX_BODIES));
        return false;
    }
    set.Clear();
    bool ok = BuildBodies(model, worldPose, definition, bones, [&set](u32 i, PhysicsActor* w, i32 bone) {
        set.entries[i].body = w;
        set.bones[i] = bone;
        // The count grows with each body, so a release after a failure covers exactly those built
        // so far.
        set.count = i32(i + 1);
    });
    ok = ok && BuildJoints(
                   model, definition, [&set](i32 i) { return set.entries[i].body; },
                   [&set](const PhysicsModelJoint& mj, PhysicsJoint* joint) {
                       // A joint is stored in the entry of its second body, the child, and the
                       // first body becomes the parent. A joint between bodies 0 and 3 lands in
                       // entry 3 with parent 0.
                       RagdollEntry& e = set.entries[mj.bodies[1]];
                       // An entry holds one joint: a second one on the same child could
                       // never be released, so the child keeps its first.
                       if (e.joint) {
                           PhysicsJoint::Release(joint);
                           return;
                       }
                       e.joint = joint;
                       e.parent = mj.bodies[0];
                   });
    if (!ok)
        ReleaseRagdoll(set);
    return ok;
}

bool PhysicsShared::CreateEntityRagdoll(IPhysicsBodyEntity& entity, RagdollBodies& set, float totalMass,
                                        const RagdollHit* hit)
{
    const PhysicsModel* model = entity.GetPhysicsModel();
    if (!model || !CreateRagdoll(*model, entity.GetPhysicsWorldPose(), entity.GetPhysicsDefinition(), entity, set))
        return false;
    for (i32 i = 0; i < set.count; ++i) {
        PhysicsActor* b = set.entries[i].body;
        b->owner = entity.GetPhysicsOwner();
        if (b->IsDynamic()) {
            // The bone matrices are read here, before ResetBones below, so the bodies start from
            // the entity's current pose. The cached pose is set along with the actor's because it
            // is what gets written back to the bones.
            const Matrix4 bone = entity.GetBoneWorldMatrix(set.bones[i]);
            PhysicsActor::SetGlobalPose(b->actor, bone);
            b->pose = bone;
        }
        b->userFlags |= PhysicsActor::USER_RAGDOLL | PhysicsActor::USER_NO_SYNC;
    }
    // Only the first body's moves reach the entity.
    if (set.count > 0)
        set.entries[0].body->userFlags &= ~u32(PhysicsActor::USER_NO_SYNC);
    entity.ResetBones();
    for (i32 i = 0; i < set.count; ++i)
        if (set.bones[i] >= 0)
            entity.SetBoneWorldMatrix(set.bones[i], set.entries[i].body->pose);
    // Without a hit, neither the mass rescale nor the push below is run.
    if (!hit)
        return true;
    float sum = SumMasses(set);
    if (totalMass > 0.0f) {
        for (i32 i = 0; i < set.count; ++i) {
            PhysicsActor* b = set.entries[i].body;
            // One factor serves every body, as sum is not updated inside the loop. Masses 2 and 6
            // with totalMass 40 give 40 / 8 = 5, so they become 10 and 30. The sum is taken again
            // afterwards for the push.
            if (b->IsDynamic())
                b->SetMass(b->GetMass() * (totalMass / sum));
        }
        sum = SumMasses(set);
    }
    const Vec3 half = hit->velocityChange * 0.5f;
    for (i32 i = 0; i < set.count; ++i) {
        PhysicsActor* b = set.entries[i].body;
        if (!b->IsDynamic() || b->IsKinematic())
            continue;
        // A body on the hit bone takes the full half at the hit point; the others take it scaled
        // by their share of the mass, at the mass centre. For a half of 5, a body of 4 in a total
        // of 40 gets 0.5.
        if (set.bones[i] == hit->bone)
            b->AddForceAtLocalPos(half, hit->localPoint, hit->forceMode, true);
        else
            b->AddForceAtMassCenter(half * (b->GetMass() / sum), hit->forceMode);
    }
    return true;
}

void PhysicsShared::ReleaseRagdoll(RagdollBodies& set)
{
    for (i32 i = 0; i < set.count && i < i32(RAGDOLL_MAX_BODIES); ++i) {
        RagdollEntry& e = set.entries[i];
        if (e.body)
            PhysicsActor::Release(e.body);
        if (e.joint)
            PhysicsJoint::Release(e.joint);
    }
    set.Clear();
}

// Gives the body that was hit half of v, and the other bodies that half scaled by their share of
// the mass. Kinematic bodies count in the total but are not pushed. With a null hitBody, every
// pushed body gets only its share.
void PhysicsShared::PushRagdoll(const Vec3& v, RagdollBodies& set, PhysicsActor* hitBody)
{
    const float total = SumMasses(set);
    const Vec3 half = v * 0.5f;
    for (i32 i = 0; i < set.count; ++i) {
        PhysicsActor* b = set.entries[i].body;
        if (!b || !b->IsDynamic() || b->IsKinematic())
            continue;
        const Vec3 change = b == hitBody ? half : half * (b->GetMass() / total);
        b->AddForceAtMassCenter(change, sdk::VELOCITY_CHANGE);
        b->WakeUp();
    }
}

PhysicsActor* PhysicsShared::RaycastRagdoll(const Vec3& origin, const Vec3& direction, const RagdollBodies& set)
{
    PhysicsActor* best = nullptr;
    float nearest = FLT_MAX;
    for (i32 i = 0; i < set.count; ++i) {
        float distance = 0.0f;
        PhysicsActor* b = set.entries[i].body;
        // The comparison is strict, so at equal distance the body with the lower index wins. The
        // result stays null when no body is hit.
        if (b && PhysicsActor::RaycastShapes(b, origin, direction, distance) && distance < nearest) {
            nearest = distance;
            best = b;
        }
    }
    return best;
}

bool PhysicsShared::CreateMultiBody(IPhysicsBodyEntity& entity, const ScriptDict& definition, MultiBodyParts& parts)
{
    // The counts are zeroed before any check, so parts reads as empty after every early return.
    // Parts that still own objects have to go through ReleaseMultiBody first.
    parts.bodyCount = 0;
    parts.jointCount = 0;
    const PhysicsModel* model = entity.GetPhysicsModel();
    if (!model)
        return false;
    if (model->bodyCount > MULTIBODY_MAX_BODIES) {
        ZEL_LOG_ERROR("Invalid model! To many bodies '%d' for multibody object. Maximum '%d'!", int(model->bodyCount),
                      int(MULTIBODY_MAX_BODIES));
        return false;
    }
    // Joints are appended one after another, so this bound also keeps jointCount within what
    // ReleaseMultiBody walks.
    if (model->jointCount > MULTIBODY_MAX_BODIES) {
        ZEL_LOG_ERROR("Invalid model! To many constraints '%d'. Maximum '%d'!", int(model->jointCount),
                      int(MULTIBODY_MAX_BODIES));
        return false;
    }
    bool ok = BuildBodies(*model, entity.GetPhysicsWorldPose(), definition, entity,
                          [&parts](u32 i, PhysicsActor* w, i32 bone) {
                              w->userFlags |= PhysicsActor::USER_MULTIBODY;
                              parts.bodies[i] = w;
                              parts.bones[i] = bone;
                              parts.bodyCount = i32(i + 1);
                          });
    ok = ok && BuildJoints(
                   *model, definition, [&parts](i32 i) { return parts.bodies[i]; },
                   [&parts](const PhysicsModelJoint&, PhysicsJoint* joint) { parts.joints[parts.jointCount++] = joint; });
    if (!ok)
        ReleaseMultiBody(parts);
    return ok;
}

void PhysicsShared::ReleaseMultiBody(MultiBodyParts& parts)
{
    // Joints are released first, while the bodies they connect are still held by parts. Slots and
    // counts are reset as well, so a second call finds nothing to release.
    for (i32 i = 0; i < parts.jointCount && i < i32(MULTIBODY_MAX_BODIES); ++i) {
        PhysicsJoint::Release(parts.joints[i]);
        parts.joints[i] = nullptr;
    }
    for (i32 i = 0; i < parts.bodyCount && i < i32(MULTIBODY_MAX_BODIES); ++i) {
        PhysicsActor::Release(parts.bodies[i]);
        parts.bodies[i] = nullptr;
        parts.bones[i] = -1;
    }
    parts.jointCount = 0;
    parts.bodyCount = 0;
}

} // namespace zel
