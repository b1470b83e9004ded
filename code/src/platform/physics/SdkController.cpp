// Character controllers: collide-and-slide moves with the library's convex sweeps.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>

#include "platform/physics/SdkNative.h"

namespace zel::sdk {

namespace {

constexpr int SIDE_ITERATIONS = 4;
constexpr float CONTACT_GAP = 0.001f; // kept between the volume and what it touches
constexpr float MIN_APPROACH = 0.01f; // surfaces met more glancingly than this do not stop it
// A move that ends this near where it began went nowhere: what is left is rounding. A
// controller walking into a wall steps up by the step offset and back down each move, and
// its landing comes back a float step above or below where it stood, by turns. In metres,
// or float steps of the coordinate far from the origin; well inside the contact gap, so a
// volume kept where it was never ends nearer what it touches than most of the gap.
constexpr double SETTLE_DISTANCE = 1e-5;
constexpr double SETTLE_STEPS = 4.0 * FLT_EPSILON;
constexpr double SETTLE_MOST = 0.25 * CONTACT_GAP;

bool WentNowhere(const double from[3], const double to[3])
{
    for (int i = 0; i < 3; ++i) {
        const double tolerance = std::min(std::max(SETTLE_DISTANCE, SETTLE_STEPS * std::fabs(from[i])), SETTLE_MOST);
        if (!(std::fabs(to[i] - from[i]) <= tolerance))
            return false;
    }
    return true;
}

// The nearest shape the volume runs into along the motion: in the active groups, not the
// controller's own actor, not a trigger, approached head-on rather than grazed.
struct MoveSweep : btCollisionWorld::ClosestConvexResultCallback {
    const Actor* self;
    u32 groups;
    btVector3 dir;
    Shape* shape = nullptr;
    MoveSweep(const btVector3& from, const btVector3& to, const Actor* a, u32 g)
        : ClosestConvexResultCallback(from, to), self(a), groups(g), dir((to - from).normalized()) {}
    bool needsCollision(btBroadphaseProxy* proxy) const override
    {
        const auto* o = static_cast<const btCollisionObject*>(proxy->m_clientObject);
        if (o->getUserIndex() != OBJECT_BODY)
            return false;
        const Actor* a = static_cast<const Actor*>(o->getUserPointer());
        return a != self && !(a->GetActorFlags() & AF_DISABLE_COLLISION) && (a->GetNative()->groupBits & groups);
    }
    btScalar addSingleResult(btCollisionWorld::LocalConvexResult& r, bool normalInWorldSpace) override
    {
        const int index = r.m_localShapeInfo ? r.m_localShapeInfo->m_triangleIndex : -1;
        Shape* s = SceneNative::ShapeOf(r.m_hitCollisionObject, index);
        if (!s || s->IsTrigger() || s->GetFlag(SF_DISABLE_COLLISION) || !((1u << s->GetGroup()) & groups))
            return m_closestHitFraction;
        const btVector3 n = normalInWorldSpace
                                ? r.m_hitNormalLocal
                                : r.m_hitCollisionObject->getWorldTransform().getBasis() * r.m_hitNormalLocal;
        if (n.dot(dir) > -MIN_APPROACH)
            return m_closestHitFraction;
        shape = s;
        ClosestConvexResultCallback::addSingleResult(r, normalInWorldSpace);
        m_hitNormalWorld = n;
        return r.m_hitFraction;
    }
};

// The normal of the surface under a contact point, found by a short ray just inside the
// point: a volume resting on an edge meets the edge at a slant, yet stands on the face.
struct SurfaceRay : btCollisionWorld::ClosestRayResultCallback {
    const Actor* self;
    SurfaceRay(const btVector3& from, const btVector3& to, const Actor* a) : ClosestRayResultCallback(from, to), self(a) {}
    bool needsCollision(btBroadphaseProxy* proxy) const override
    {
        const auto* o = static_cast<const btCollisionObject*>(proxy->m_clientObject);
        return o->getUserIndex() == OBJECT_BODY && o->getUserPointer() != self;
    }
};

// The normal of the face under a contact point (the contact's own normal when none).
btVector3 SurfaceNormal(btCollisionWorld& world, const Actor* self, const btVector3& point, const btVector3& centre,
                        const btVector3& normal)
{
    btVector3 inward(point.x() - centre.x(), 0, point.z() - centre.z());
    if (inward.length2() > 1e-8f)
        inward.normalize();
    const btVector3 from = point + inward * 0.02f + btVector3(0, 0.05f, 0);
    const btVector3 to = from - btVector3(0, 0.1f, 0);
    SurfaceRay ray(from, to, self);
    world.rayTest(from, to, ray);
    return ray.hasHit() ? ray.m_hitNormalWorld : normal;
}

} // namespace

bool ControllerDesc::IsValid() const
{
    if (type != CONTROLLER_BOX && type != CONTROLLER_CAPSULE)
        return false;
    if (upDirection != 1)
        return false;
    for (double p : position)
        if (!std::isfinite(p))
            return false;
    if (!std::isfinite(slopeLimit) || !std::isfinite(skinWidth) || skinWidth < 0.0f || !std::isfinite(stepOffset) ||
        stepOffset < 0.0f)
        return false;
    if (type == CONTROLLER_BOX)
        return IsFinite(extents) && extents.x > 0.0f && extents.y > 0.0f && extents.z > 0.0f;
    return std::isfinite(radius) && std::isfinite(height) && radius > 0.0f && height >= 0.0f;
}

Controller::~Controller()
{
    delete static_cast<btConvexShape*>(m_sweepShape);
    if (m_actor)
        m_scene->ReleaseActor(*m_actor);
}

bool Controller::Build(Scene& scene, const ControllerDesc& desc)
{
    m_scene = &scene;
    m_desc = desc;
    userData = desc.userData;
    for (int i = 0; i < 3; ++i)
        m_position[i] = desc.position[i];
    ShapeDesc shape;
    btConvexShape* sweep = nullptr;
    if (desc.type == CONTROLLER_BOX) {
        shape.type = SHAPE_BOX;
        shape.dimensions = desc.extents;
        const float s = desc.skinWidth;
        sweep = new btBoxShape(btVector3(desc.extents.x + s, desc.extents.y + s, desc.extents.z + s));
    } else {
        shape.type = SHAPE_CAPSULE;
        shape.radius = desc.radius;
        shape.height = desc.height;
        sweep = new btCapsuleShape(desc.radius + desc.skinWidth, desc.height);
    }
    m_sweepShape = sweep;
    BodyDesc body;
    body.flags = BF_KINEMATIC;
    ActorDesc a;
    a.globalPose.t = GetPositionVec();
    a.body = &body;
    const ShapeDesc* list[] = {&shape};
    a.shapes = list;
    a.shapeCount = 1;
    m_actor = scene.CreateActor(a);
    return m_actor != nullptr;
}

void Controller::GetPosition(double out[3]) const
{
    for (int i = 0; i < 3; ++i)
        out[i] = m_position[i];
}

bool Controller::SetPosition(const double position[3])
{
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(position[i]))
            return false;
    for (int i = 0; i < 3; ++i)
        m_position[i] = position[i];
    Mat34 pose;
    pose.t = GetPositionVec();
    m_actor->SetGlobalPose(pose);
    return true;
}

void Controller::SetStepOffset(float offset)
{
    if (std::isfinite(offset) && offset >= 0.0f)
        m_desc.stepOffset = offset;
}

void Controller::Report(Shape* shape, const Vec3& point, const Vec3& normal, const Vec3& dir, float length)
{
    for (u32 i = 0; i < m_reportedCount; ++i)
        if (m_reported[i] == shape)
            return;
    if (m_reportedCount < sizeof(m_reported) / sizeof(m_reported[0]))
        m_reported[m_reportedCount++] = shape;
    if (!m_desc.callback)
        return;
    ControllerShapeHit hit;
    hit.controller = this;
    hit.shape = shape;
    hit.worldPos[0] = point.x;
    hit.worldPos[1] = point.y;
    hit.worldPos[2] = point.z;
    hit.worldNormal = normal;
    hit.dir = dir;
    hit.length = length;
    m_desc.callback->OnShapeHit(hit);
}

u32 Controller::MoveOnce(const Vec3& displacement, u32 groups, float minDistance, bool stepping, bool& steepLanding)
{
    SceneNative* n = m_scene->GetNative();
    const auto* volume = static_cast<const btConvexShape*>(m_sweepShape);
    btVector3 p = ToBt(GetPositionVec());
    u32 flags = 0;
    steepLanding = false;

    // Moves p along motion up to the first thing met; the hit's shape, normal and fraction
    // come back, null when the way was free.
    btVector3 hitPoint(0, 0, 0);
    auto sweep = [&](const btVector3& motion, btVector3& normal, float& travelled) -> Shape* {
        const float length = motion.length();
        travelled = length;
        if (length <= 0.0f)
            return nullptr;
        btTransform from, to;
        from.setIdentity();
        to.setIdentity();
        from.setOrigin(p);
        to.setOrigin(p + motion);
        MoveSweep cb(p, p + motion, m_actor, groups);
        n->world->convexSweepTest(volume, from, to, cb, 0.0f);
        if (!cb.hasHit() || !cb.shape) {
            p += motion;
            return nullptr;
        }
        travelled = std::max(0.0f, cb.m_closestHitFraction * length - CONTACT_GAP);
        p += motion * (travelled / length);
        normal = cb.m_hitNormalWorld;
        hitPoint = cb.m_hitPointWorld;
        Report(cb.shape, FromBt(cb.m_hitPointWorld), FromBt(normal), FromBt(motion / length), length);
        return cb.shape;
    };

    const btVector3 up(0, 1, 0);
    // The height of the volume's foot (skin included) before the move: a step may land at
    // most the step offset above it.
    const float footBelow = m_desc.skinWidth + (m_desc.type == CONTROLLER_BOX ? m_desc.extents.y
                                                                               : m_desc.radius + 0.5f * m_desc.height);
    const float foot = p.y() - footBelow;
    const btVector3 side(displacement.x, 0, displacement.z);
    const float sideLength = side.length();
    const float rise = std::max(displacement.y, 0.0f);
    const float step = stepping && sideLength > minDistance ? m_desc.stepOffset : 0.0f;

    // Up: the step first, then the motion's own rise.
    float stepped = 0.0f;
    if (step + rise > 0.0f) {
        btVector3 normal;
        float travelled = 0.0f;
        if (sweep(up * (step + rise), normal, travelled) && rise > 0.0f && travelled > step - CONTACT_GAP)
            flags |= CONTROLLER_COLLISION_UP;
        stepped = std::min(step, travelled);
    }

    // Sideways: slide along what is met; steep surfaces and walls only turn the motion.
    btVector3 remaining = side;
    for (int i = 0; i < SIDE_ITERATIONS && remaining.length() > minDistance; ++i) {
        btVector3 normal;
        float travelled = 0.0f;
        const float length = remaining.length();
        if (!sweep(remaining, normal, travelled))
            break;
        if (normal.dot(up) < m_desc.slopeLimit)
            flags |= CONTROLLER_COLLISION_SIDES;
        remaining *= 1.0f - travelled / length;
        btVector3 wall(normal.x(), 0, normal.z());
        if (wall.length2() < 1e-8f)
            break;
        wall.normalize();
        const float into = remaining.dot(wall);
        if (into < 0.0f)
            remaining -= wall * into;
    }

    // Down: the step back and the motion's own fall.
    const float fall = stepped + std::max(-displacement.y, 0.0f);
    if (fall > 0.0f) {
        btVector3 normal;
        float travelled = 0.0f;
        if (sweep(-up * fall, normal, travelled)) {
            if (stepped > 0.0f && hitPoint.y() - foot > m_desc.stepOffset + CONTACT_GAP) {
                // Landed on an edge higher than a step may be.
                steepLanding = true;
            } else if (SurfaceNormal(*n->world, m_actor, hitPoint, p, normal).dot(up) >= m_desc.slopeLimit) {
                flags |= CONTROLLER_COLLISION_DOWN;
            } else {
                if (stepped > 0.0f)
                    steepLanding = true;
                flags |= CONTROLLER_COLLISION_SIDES;
                // Too steep to stand on: the rest of the fall slides down along it.
                btVector3 slide = -up * (fall - travelled);
                slide -= normal * slide.dot(normal);
                float slid = 0.0f;
                btVector3 under;
                if (slide.length() > minDistance && sweep(slide, under, slid) && under.dot(up) >= m_desc.slopeLimit)
                    flags |= CONTROLLER_COLLISION_DOWN;
            }
        }
    }
    if (!steepLanding)
        for (int i = 0; i < 3; ++i)
            m_position[i] = double(p[i]);
    return flags;
}

void Controller::Move(const Vec3& displacement, u32 groups, float minDistance, u32& collisionFlags, float)
{
    collisionFlags = 0;
    m_reportedCount = 0;
    if (!IsFinite(displacement) || !std::isfinite(minDistance))
        return;
    const double start[3] = {m_position[0], m_position[1], m_position[2]};
    bool steep = false;
    u32 flags = MoveOnce(displacement, groups, minDistance, true, steep);
    // A step-up onto a surface too steep to stand on does not count: the move runs again
    // without it, and what it met is still a side.
    if (steep)
        flags = MoveOnce(displacement, groups, minDistance, false, steep) | CONTROLLER_COLLISION_SIDES;
    // A controller held where it is by what it touches keeps the very same position, and
    // with it its actor's bounds: the scene's queries see nothing move there. A move that
    // met nothing is taken as it is, however short.
    if (flags != 0 && WentNowhere(start, m_position))
        for (int i = 0; i < 3; ++i)
            m_position[i] = start[i];
    collisionFlags = flags;
    Mat34 pose;
    pose.t = GetPositionVec();
    m_actor->MoveGlobalPose(pose);
}

Controller* ControllerManager::CreateController(Scene* scene, const ControllerDesc& desc)
{
    if (!scene || !desc.IsValid())
        return nullptr;
    Controller* c = new Controller;
    if (!c->Build(*scene, desc)) {
        delete c;
        return nullptr;
    }
    c->m_actor->userData = nullptr;
    scene->GetNative()->controllers.push_back(c);
    return c;
}

void ControllerManager::ReleaseController(Controller& controller)
{
    btAlignedObjectArray<Controller*>& list = controller.GetScene().GetNative()->controllers;
    const int i = list.findLinearSearch(&controller);
    if (i == list.size())
        return;
    for (int k = i + 1; k < list.size(); ++k)
        list[k - 1] = list[k];
    list.pop_back();
    delete &controller;
}

u32 ControllerManager::GetControllerCount(const Scene& scene) const
{
    return u32(scene.GetNative()->controllers.size());
}

Controller* ControllerManager::GetController(const Scene& scene, u32 index) const
{
    const btAlignedObjectArray<Controller*>& list = scene.GetNative()->controllers;
    return index < u32(list.size()) ? list[int(index)] : nullptr;
}

} // namespace zel::sdk
