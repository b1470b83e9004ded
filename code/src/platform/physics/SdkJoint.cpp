// The layer's joints on the library's six-axis spring constraint: axis motions as limit
// ranges (locked [0, 0], free lower above upper), springs and motors per axis, breaks
// measured from the solver's feedback after each sub-step, and distance projection.
#include <cfloat>
#include <cmath>

#include "platform/physics/SdkNative.h"

namespace zel::sdk {

namespace {

constexpr int JOINT_SOLVER_ITERATIONS = 40;

bool Finite(const Mat34& m)
{
    return IsFinite(m.M) && IsFinite(m.t);
}

// A frame whose x axis is axis (unit), with any perpendicular y.
Mat33 FrameFromAxis(const Vec3& axis)
{
    const Vec3 helper = std::fabs(axis.y) < 0.9f ? Vec3(0, 1, 0) : Vec3(1, 0, 0);
    Vec3 z = axis.Cross(helper);
    z = z * (1.0f / z.Length());
    const Vec3 y = z.Cross(axis);
    Mat33 m;
    const Vec3 cols[3] = {axis, y, z};
    for (int c = 0; c < 3; ++c) {
        m.m[0][c] = cols[c].x;
        m.m[1][c] = cols[c].y;
        m.m[2][c] = cols[c].z;
    }
    return m;
}

// The library's six-axis constraint, whose angle rows stay finite where the relative
// turn about the middle axis (swing 1) reaches a quarter turn. The rows are the dual of
// the three turn axes: the first side's z, the second side's x and their common
// perpendicular, the line of nodes (z cross x). At a quarter turn the two axes lie on one
// line, the line of nodes is the zero vector, and its normalisation gives NaN, which the
// solver carries into both bodies' poses within a step: a joint read from a file whose
// two frames stand a quarter turn apart did so. There the line of nodes is taken as the
// first side's y projected off the second side's x (any perpendicular is a line of nodes
// when the first and last turns share an axis), and the rows are built on it as the
// library builds them: unit vectors, the rows its formulas tend to as a turn about that
// y nears the quarter turn. The joint holds and the bodies leave the singular pose.
class SixAxisConstraint final : public btGeneric6DofSpring2Constraint {
public:
    using btGeneric6DofSpring2Constraint::btGeneric6DofSpring2Constraint;

    void getInfo1(btConstraintInfo1* info) override
    {
        btGeneric6DofSpring2Constraint::getInfo1(info); // computes the rows getInfo2 reads
        MendAngleRows();
    }

private:
    // Below this length of z cross x (the sine of the middle angle's distance from a
    // quarter turn) the library's line of nodes is rounding noise.
    static constexpr btScalar SINGULAR_SINE = btScalar(1e-5);

    void MendAngleRows()
    {
        const btVector3 x = m_calculatedTransformB.getBasis().getColumn(0);
        const btVector3 z = m_calculatedTransformA.getBasis().getColumn(2);
        if (z.cross(x).length() >= SINGULAR_SINE)
            return;
        btVector3 nodes = m_calculatedTransformA.getBasis().getColumn(1);
        nodes -= x * x.dot(nodes);
        const btScalar length = nodes.length();
        if (!(length > SINGULAR_SINE)) // x and the first side's y cannot both lie along z
            nodes = m_calculatedTransformA.getBasis().getColumn(0);
        else
            nodes /= length;
        m_calculatedAxis[1] = nodes;
        m_calculatedAxis[0] = nodes.cross(z).normalized();
        m_calculatedAxis[2] = x.cross(nodes).normalized();
    }
};

// The library body of a joint side: the actor's, or the shared fixed body for the world.
btRigidBody& BodyOf(Actor* actor)
{
    if (actor && actor->GetNative()->body)
        return *actor->GetNative()->body;
    return btTypedConstraint::getFixedBody();
}

} // namespace

void JointDesc::SetGlobalFrame(const Vec3& anchor, const Vec3& axis)
{
    const float length = axis.Length();
    if (!(length > 1e-6f) || !std::isfinite(length))
        return;
    Mat34 global;
    global.M = FrameFromAxis(axis * (1.0f / length));
    global.t = anchor;
    for (int i = 0; i < 2; ++i)
        localFrames[i] = actors[i] ? actors[i]->GetGlobalPose().Inverse() * global : global;
}

void JointDesc::SetLocalFrame(u32 side, const Vec3& anchor, const Vec3& axis, const Vec3& normal)
{
    const float length = axis.Length();
    if (side > 1 || !(length > 1e-6f) || !std::isfinite(length))
        return;
    const Vec3 x = axis * (1.0f / length);
    Vec3 y = normal - x * x.Dot(normal);
    const float ny = y.Length();
    Mat34 frame;
    if (!(ny > 1e-6f) || !std::isfinite(ny)) {
        frame.M = FrameFromAxis(x);
    } else {
        y = y * (1.0f / ny);
        const Vec3 z = x.Cross(y);
        const Vec3 cols[3] = {x, y, z};
        for (int c = 0; c < 3; ++c) {
            frame.M.m[0][c] = cols[c].x;
            frame.M.m[1][c] = cols[c].y;
            frame.M.m[2][c] = cols[c].z;
        }
    }
    frame.t = anchor;
    localFrames[side] = frame;
}

bool JointDesc::IsValid() const
{
    if (!actors[0] && !actors[1])
        return false;
    if (actors[0] == actors[1])
        return false;
    if (actors[0] && actors[1] && &actors[0]->GetScene() != &actors[1]->GetScene())
        return false;
    if (!Finite(localFrames[0]) || !Finite(localFrames[1]))
        return false;
    for (const JointAxis& a : axes) {
        if (a.motion > JOINT_FREE)
            return false;
        if (!std::isfinite(a.low) || !std::isfinite(a.high) || !std::isfinite(a.stiffness) ||
            !std::isfinite(a.damping) || !std::isfinite(a.target) || !std::isfinite(a.targetVelocity))
            return false;
        if (a.motion == JOINT_LIMITED && a.low > a.high)
            return false;
    }
    return !std::isnan(maxForce) && !std::isnan(maxTorque) && std::isfinite(projectionDistance);
}

Joint::~Joint()
{
    Detach();
    SceneNative* n = m_scene->GetNative();
    for (int i = 0; i < n->breaks.size(); ++i)
        if (n->breaks[i].joint == this)
            n->breaks[i].joint = nullptr;
    if (n->delivering == this)
        n->delivering = nullptr;
    if (m_native) {
        m_native->~JointNative();
        btAlignedFree(m_native);
    }
}

bool Joint::Build(Scene& scene, const JointDesc& desc)
{
    m_scene = &scene;
    m_actors[0] = desc.actors[0];
    m_actors[1] = desc.actors[1];
    m_name = desc.name;
    m_flags = desc.flags;
    m_maxForce = desc.maxForce;
    m_maxTorque = desc.maxTorque;
    m_projection = desc.projectionMode;
    m_projectionDistance = desc.projectionDistance;
    userData = desc.userData;
    m_native = new (btAlignedAlloc(sizeof(JointNative), 16)) JointNative;

    // Frames in the bodies' mass frames; the world side keeps its world frame.
    btRigidBody* bodies[2] = {&BodyOf(m_actors[0]), &BodyOf(m_actors[1])};
    btTransform frames[2];
    for (int i = 0; i < 2; ++i) {
        const Mat34 world = m_actors[i] ? m_actors[i]->GetGlobalPose() * desc.localFrames[i] : desc.localFrames[i];
        frames[i] = m_actors[i] ? bodies[i]->getCenterOfMassTransform().inverse() * ToBt(world) : ToBt(world);
    }
    auto* c = new SixAxisConstraint(*bodies[0], *bodies[1], frames[0], frames[1]);
    m_native->constraint = c;
    btVector3 lower, upper;
    for (int i = 0; i < int(JOINT_AXES); ++i) {
        const JointAxis& a = desc.axes[i];
        float lo = 0.0f, hi = 0.0f;
        if (a.motion == JOINT_LIMITED) {
            lo = a.low;
            hi = a.high;
        } else if (a.motion == JOINT_FREE) {
            lo = 1.0f;
            hi = -1.0f;
        }
        c->setLimit(i, lo, hi);
        c->setBounce(i, a.restitution);
        if (a.spring) {
            c->enableSpring(i, true);
            c->setStiffness(i, a.stiffness);
            c->setDamping(i, a.damping);
            c->setEquilibriumPoint(i, a.target);
        }
        if (a.motor) {
            c->enableMotor(i, true);
            c->setTargetVelocity(i, a.targetVelocity);
            c->setMaxMotorForce(i, a.maxForce);
        }
    }
    // A body on a lever arm couples the linear and angular rows strongly; the scene's
    // iteration count leaves such joints soft (an arm sags, its first sub-step carries a
    // fraction of its load).
    c->setOverrideNumSolverIterations(JOINT_SOLVER_ITERATIONS);
    c->setUserConstraintPtr(this);
    c->setDbgDrawSize(0.25f);
    if (m_maxForce < FLT_MAX || m_maxTorque < FLT_MAX)
        c->setJointFeedback(&m_native->feedback);
    // The world side is the library's shared fixed body, which must not hold references.
    const bool apart = (m_flags & JF_COLLISION_ENABLED) == 0 && m_actors[0] && m_actors[1];
    scene.GetNative()->world->addConstraint(c, apart);
    for (Actor* actor : m_actors)
        if (actor && actor->IsDynamic())
            actor->WakeUp();
    return true;
}

void Joint::Detach()
{
    if (!m_native || !m_native->constraint)
        return;
    btGeneric6DofSpring2Constraint* c = m_native->constraint;
    SceneNative* n = m_scene->GetNative();
    n->world->removeConstraint(c);
    delete c;
    m_native->constraint = nullptr;
    m_actors[0] = m_actors[1] = nullptr;
    m_state = JS_BROKEN;
}

void Joint::SetBreakable(float maxForce, float maxTorque)
{
    if (std::isnan(maxForce) || std::isnan(maxTorque))
        return;
    m_maxForce = maxForce;
    m_maxTorque = maxTorque;
    if (m_native->constraint)
        m_native->constraint->setJointFeedback(maxForce < FLT_MAX || maxTorque < FLT_MAX ? &m_native->feedback
                                                                                         : nullptr);
}

void Joint::GetBreakable(float& maxForce, float& maxTorque) const
{
    maxForce = m_maxForce;
    maxTorque = m_maxTorque;
}

Vec3 Joint::GetGlobalAnchor() const
{
    const btGeneric6DofSpring2Constraint* c = m_native->constraint;
    if (!c)
        return Vec3();
    return FromBt((c->getRigidBodyA().getCenterOfMassTransform() * c->getFrameOffsetA()).getOrigin());
}

float Joint::GetPosition(JointAxisIndex axis) const
{
    btGeneric6DofSpring2Constraint* c = m_native->constraint;
    if (!c || axis >= JOINT_AXES)
        return 0.0f;
    c->calculateTransforms();
    if (axis < 3)
        return c->getRelativePivotPosition(int(axis));
    return c->getAngle(int(axis) - 3);
}

Joint* Scene::CreateJoint(const JointDesc& desc)
{
    if (!desc.IsValid()) {
        m_world->ReportError(2, "Scene::CreateJoint: invalid joint description");
        return nullptr;
    }
    for (Actor* a : desc.actors)
        if (a && &a->GetScene() != this) {
            m_world->ReportError(2, "Scene::CreateJoint: actor of another scene");
            return nullptr;
        }
    Joint* joint = new Joint;
    joint->Build(*this, desc);
    m_native->joints.push_back(joint);
    return joint;
}

void Scene::ReleaseJoint(Joint& joint)
{
    btAlignedObjectArray<Joint*>& joints = m_native->joints;
    const int i = joints.findLinearSearch(&joint);
    if (i == joints.size())
        return;
    for (int k = i + 1; k < joints.size(); ++k)
        joints[k - 1] = joints[k];
    joints.pop_back();
    delete &joint;
}

u32 Scene::GetJointCount() const
{
    return u32(m_native->joints.size());
}

Joint* Scene::GetJoint(u32 i) const
{
    return i < u32(m_native->joints.size()) ? m_native->joints[int(i)] : nullptr;
}

void SceneNative::DetachJoints(Actor& actor)
{
    for (int i = 0; i < joints.size(); ++i)
        if (joints[i]->m_actors[0] == &actor || joints[i]->m_actors[1] == &actor)
            joints[i]->Detach();
}

void SceneNative::CheckJoints()
{
    for (int i = 0; i < joints.size(); ++i) {
        Joint* j = joints[i];
        btGeneric6DofSpring2Constraint* c = j->m_native->constraint;
        if (!c || j->m_state != JS_SIMULATING)
            continue;
        if (c->getJointFeedback()) {
            // Measured on a real actor's side; torque about the anchor, not the mass centre.
            const bool sideA = j->m_actors[0] != nullptr;
            const btJointFeedback& fb = j->m_native->feedback;
            const btVector3& f = sideA ? fb.m_appliedForceBodyA : fb.m_appliedForceBodyB;
            const btVector3& t = sideA ? fb.m_appliedTorqueBodyA : fb.m_appliedTorqueBodyB;
            const btRigidBody& body = sideA ? c->getRigidBodyA() : c->getRigidBodyB();
            const btTransform& frame = sideA ? c->getFrameOffsetA() : c->getFrameOffsetB();
            const btVector3 anchor = (body.getCenterOfMassTransform() * frame).getOrigin();
            const btVector3 r = anchor - body.getCenterOfMassPosition();
            const float force = f.length();
            const float torque = (t - r.cross(f)).length();
            if (force > j->m_maxForce || torque > j->m_maxTorque) {
                c->setEnabled(false);
                j->m_state = JS_BROKEN;
                breaks.push_back({j, force > j->m_maxForce ? force : torque});
                continue;
            }
        }
        if (j->m_projection == JPM_POINT_DISTANCE) {
            btRigidBody& a = c->getRigidBodyA();
            btRigidBody& b = c->getRigidBodyB();
            const btVector3 pa = (a.getCenterOfMassTransform() * c->getFrameOffsetA()).getOrigin();
            const btVector3 pb = (b.getCenterOfMassTransform() * c->getFrameOffsetB()).getOrigin();
            btVector3 gap = pa - pb;
            const float length = gap.length();
            if (length <= j->m_projectionDistance || length <= 0.0f)
                continue;
            // Body 1 moves unless only body 0 can.
            const bool moveB = b.getInvMass() > 0.0f && !b.isKinematicObject();
            btRigidBody& moved = moveB ? b : a;
            if (moved.getInvMass() <= 0.0f || moved.isKinematicObject())
                continue;
            if (!moveB)
                gap = -gap;
            btTransform t = moved.getCenterOfMassTransform();
            t.setOrigin(t.getOrigin() + gap);
            moved.setCenterOfMassTransform(t);
            const btVector3 dir = gap / length;
            const btRigidBody& other = moveB ? a : b;
            const float relative = (moved.getLinearVelocity() - other.getLinearVelocity()).dot(dir);
            moved.setLinearVelocity(moved.getLinearVelocity() - dir * relative);
            world->updateSingleAabb(&moved);
        }
    }
}

void SceneNative::DeliverBreaks(IJointNotify* notify)
{
    // The callback may release joints: released ones leave a null behind (Joint::Detach).
    for (int i = 0; i < breaks.size(); ++i) {
        Joint* j = breaks[i].joint;
        if (!j || !notify)
            continue;
        breaks[i].joint = nullptr;
        delivering = j;
        // A joint the callback released itself is gone (the destructor cleared delivering).
        if (notify->OnJointBreak(breaks[i].force, *j) && delivering == j)
            scene->ReleaseJoint(*j);
    }
    delivering = nullptr;
    breaks.resize(0);
}

} // namespace zel::sdk
