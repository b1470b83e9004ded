// Actors and shapes of the physics layer on the library's rigid bodies.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>

#include "platform/physics/SdkNative.h"

namespace zel::sdk {

namespace {

constexpr float PI = 3.14159265358979f;

// Makes a T in 16-byte aligned memory from the library's allocator, as its vector types may need.
// Such an object must go back through DeleteNative; a plain delete would hand the memory to the
// wrong allocator.
template <class T, class... Args>
T* NewNative(Args&&... args)
{
    void* p = btAlignedAlloc(sizeof(T), 16);
    return new (p) T(static_cast<Args&&>(args)...);
}

// The counterpart of NewNative: runs the destructor by hand, then frees the aligned block. Null is
// accepted, so the destructors can call it for an object whose native part was not made.
template <class T>
void DeleteNative(T* p)
{
    if (p) {
        p->~T();
        btAlignedFree(p);
    }
}

// True when a pose is the identity to within 1e-6 in each rotation element and offset.
// RebuildCollision uses it to decide whether a lone shape can sit on the body directly, without a
// compound to carry its offset.
bool NearIdentity(const Mat34& p)
{
    const Mat33 id;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (std::fabs(p.M.m[r][c] - id.m[r][c]) > 1e-6f)
                return false;
    return std::fabs(p.t.x) < 1e-6f && std::fabs(p.t.y) < 1e-6f && std::fabs(p.t.z) < 1e-6f;
}

// The smallest principal moment of inertia as a share of the largest. A flat or needle
// hull has a moment of about nothing about one axis (a hull read from a file gave
// 7.6e-41 kg m2 beside 90), whose inverse overflows single precision: the solver's first
// step made the body's pose NaN. Raised to this share, a body turns about that axis at
// most 100,000 times as readily as about its hardest one. A moment of exactly 0 stays:
// the solver reads it as an axis the body does not turn about.
constexpr float MIN_INERTIA_SHARE = 1e-5f;

// Kilograms: the range of a dynamic body's mass, whatever its shapes' density and volume
// or its descriptor say; the readers of stored and defined masses refuse values outside
// 10 g .. 1,000 t with a message, this is the last word (a milligram at the low end: small
// shapes of density 1 weigh less than 10 g). Past it a jointed or touching pair's mass
// ratio takes the solver out of single precision within a few steps.
constexpr float MIN_BODY_MASS = 0.000001f;
constexpr float MAX_BODY_MASS = 1000000.0f;

// The principal moments the solver can invert: finite, none positive below
// MIN_INERTIA_SHARE of the largest; moments that are not finite or negative give the
// body the moments of a unit sphere of its mass.
btVector3 SolvableInertia(const btVector3& inertia, float mass)
{
    float largest = 0.0f;
    for (int i = 0; i < 3; ++i) {
        if (!std::isfinite(inertia[i]) || inertia[i] < 0.0f)
            return btVector3(mass, mass, mass) * 0.4f;
        largest = std::max(largest, float(inertia[i]));
    }
    // With moments of 90, 90 and 7.6e-41 the floor is 90 * 1e-5 = 0.0009, and the third moment is
    // raised to it while the others stay.
    btVector3 out = inertia;
    const float least = largest * MIN_INERTIA_SHARE;
    for (int i = 0; i < 3; ++i)
        if (out[i] > 0.0f && out[i] < least)
            out[i] = least;
    return out;
}

// Volume, centroid and inertia per unit mass in the shape's own frame.
bool ShapeMassProperties(const Shape& s, float& volume, Vec3& unitInertia, btMatrix3x3* full, Vec3& centroid)
{
    centroid = Vec3();
    if (full)
        full->setValue(0, 0, 0, 0, 0, 0, 0, 0, 0);
    switch (s.GetType()) {
    case SHAPE_CONVEX: {
        const ConvexMesh* hull = s.GetConvexMesh();
        if (!hull)
            return false;
        volume = hull->GetVolume();
        centroid = hull->GetCentroid();
        const float* i = hull->GetInertia();
        const float k = 1.0f / volume;
        // The hull stores six numbers, the diagonal first (0, 1, 2) and then xy, xz and yz (3, 4,
        // 5); they are spread here into a symmetric matrix. Dividing by the volume makes them
        // moments per unit of mass.
        if (full)
            full->setValue(i[0] * k, i[3] * k, i[4] * k, i[3] * k, i[1] * k, i[5] * k, i[4] * k, i[5] * k, i[2] * k);
        unitInertia = Vec3();
        return true;
    }
    case SHAPE_SPHERE: {
        const float r = s.GetRadius();
        volume = 4.0f / 3.0f * PI * r * r * r;
        const float i = 0.4f * r * r;
        unitInertia = Vec3(i, i, i);
        return true;
    }
    case SHAPE_BOX: {
        const Vec3 e = s.GetDimensions();
        // The dimensions are half extents, hence the 8 and the division by 3 in place of 12. Half
        // extents 1, 2, 3 give a volume of 48 and a moment about x of (4 + 9) / 3 = 4.33 per unit
        // of mass.
        volume = 8.0f * e.x * e.y * e.z;
        unitInertia = Vec3((e.y * e.y + e.z * e.z) / 3.0f, (e.x * e.x + e.z * e.z) / 3.0f, (e.x * e.x + e.y * e.y) / 3.0f);
        return true;
    }
    case SHAPE_CAPSULE: {
        const float r = s.GetRadius(), h = s.GetHeight();
        // The capsule stands along y, with h the length of its cylinder without the caps: vc is
        // the cylinder's volume, vs that of the two caps, which together are one sphere. For r = 1
        // and h = 2 the volume is 6.28 + 4.19 = 10.47.
        const float vc = PI * r * r * h, vs = 4.0f / 3.0f * PI * r * r * r;
        volume = vc + vs;
        const float iy = vc * r * r * 0.5f + vs * 0.4f * r * r;
        // The caps' share holds more than a sphere's 0.4 r² because they sit away from the middle.
        // Both sums are weighted by volume, so dividing by the whole volume below leaves moments
        // per unit of mass.
        const float ix = vc * (r * r / 4.0f + h * h / 12.0f) + vs * (0.4f * r * r + h * h / 4.0f + 3.0f * h * r / 8.0f);
        unitInertia = Vec3(ix / volume, iy / volume, ix / volume);
        return true;
    }
    default:
        return false;
    }
}

// Counts within bounds, every index below the point count, every point finite.
bool MeshValid(const ShapeDesc& d)
{
    // These bounds also keep the products with 3 below far inside 32 bits. The counts are checked
    // before either array is read.
    constexpr u32 MAX_POINTS = 1u << 20, MAX_TRIANGLES = 1u << 21;
    if (!d.meshPoints || !d.meshTriangles || d.meshPointCount < 3 || d.meshPointCount > MAX_POINTS ||
        d.meshTriangleCount < 1 || d.meshTriangleCount > MAX_TRIANGLES)
        return false;
    for (u32 i = 0; i < d.meshPointCount * 3; ++i)
        if (!std::isfinite(d.meshPoints[i]))
            return false;
    for (u32 i = 0; i < d.meshTriangleCount * 3; ++i)
        if (d.meshTriangles[i] >= d.meshPointCount)
            return false;
    return true;
}

btQuaternion ToBtQuat(const Mat33& m)
{
    btQuaternion q;
    ToBt(m).getRotation(q);
    return q;
}

} // namespace

// ---------------------------------------------------------------- Shape

Shape::~Shape()
{
    // The wheel is taken off the scene's list through m_actor, so the actor and its scene must
    // still be alive here.
    if (m_wheel) {
        btAlignedObjectArray<Wheel*>& wheels = m_actor->GetScene().GetNative()->wheels;
        wheels.remove(m_wheel);
        delete m_wheel;
    }
    if (m_native) {
        delete m_native->trigger;
        delete m_native->shape;
        delete m_native->mesh;
        if (m_native->convex)
            m_native->convex->Release();
        World::Free(m_native->meshPoints);
        World::Free(m_native->meshIndices);
        DeleteNative(m_native);
    }
}

const ConvexMesh* Shape::GetConvexMesh() const
{
    return m_native ? m_native->convex : nullptr;
}

Mat34 Shape::GetGlobalPose() const
{
    return m_actor->GetGlobalPose() * m_localPose;
}

void Shape::SetMaterial(u16 index)
{
    const bool changed = m_material != index;
    m_material = index;
    // The contact callback reads it from the library's shape, which the step has at hand.
    if (m_native && m_native->shape)
        m_native->shape->setUserIndex(int(index));
    if (changed && m_actor && m_actor->m_scene)
        m_actor->m_scene->GetNative()->NoteActorChange(*m_actor);
}

// A group out of range leaves the shape where it was, unlike CreateShape, which puts such a shape
// in group 0.
void Shape::SetGroup(u16 group)
{
    if (group >= MAX_COLLISION_GROUPS || group == m_group)
        return;
    m_group = group;
    m_actor->RefreshFilter();
}

// Raises or clears the bits of flag, then brings the library's objects in line. A change of
// trigger state creates or deletes the shape's own collision object and rebuilds the body, since a
// trigger is no part of the body's solid shape; a change of SF_DISABLE_COLLISION needs only the
// filter. Bits that were already as asked cause no work.
void Shape::SetFlag(u32 flag, bool on)
{
    const u32 before = m_flags;
    m_flags = on ? (m_flags | flag) : (m_flags & ~flag);
    if (before == m_flags)
        return;
    SceneNative* sn = m_actor->GetScene().GetNative();
    if (sn)
        sn->NoteActorChange(*m_actor);
    const bool wasTrigger = (before & SF_TRIGGER_ENABLE) != 0;
    if (wasTrigger != IsTrigger() && m_native->shape) {
        if (IsTrigger()) {
            auto* o = new btCollisionObject;
            o->setCollisionShape(m_native->shape);
            o->setCollisionFlags(btCollisionObject::CF_NO_CONTACT_RESPONSE |
                                 (m_actor->IsDynamic() ? btCollisionObject::CF_KINEMATIC_OBJECT
                                                       : btCollisionObject::CF_STATIC_OBJECT));
            o->forceActivationState(DISABLE_DEACTIVATION);
            // The user index tells what the user pointer is: a Shape for a trigger object, an
            // Actor for a body.
            o->setUserIndex(OBJECT_TRIGGER);
            o->setUserPointer(this);
            // While Build is still making shapes there is no body to take a pose from. The trigger
            // then gets its place from the RebuildCollision at the end of Build.
            if (m_actor->m_native->body)
                o->setWorldTransform(ToBt(GetGlobalPose()));
            m_native->trigger = o;
            ++sn->triggerCount;
        } else {
            // The shape's pairs are dropped and the object leaves the world before it is deleted,
            // as both may still refer to it.
            sn->ForgetShape(*this);
            if (m_native->trigger->getBroadphaseHandle())
                sn->world->removeCollisionObject(m_native->trigger);
            delete m_native->trigger;
            m_native->trigger = nullptr;
            --sn->triggerCount;
        }
        // Takes the shape into or out of the body's solid shape, and puts a new trigger object
        // into the world. Without a body yet it returns at once.
        m_actor->RebuildCollision();
        return;
    }
    if ((before ^ m_flags) & SF_DISABLE_COLLISION) {
        // Trigger pairs are forgotten without a leave; clearing the flag reports fresh enters.
        if (IsTrigger() && on)
            sn->ForgetShape(*this);
        m_actor->RefreshFilter();
    }
}

// Moves the shape within its actor. A trigger is just set to its new place, while a solid shape
// needs the body's collision shape rebuilt, because the offset is baked into it. The actor's mass,
// inertia and mass frame stay as they were; UpdateMassFromShapes recomputes them.
void Shape::SetLocalPose(const Mat34& pose)
{
    m_localPose = pose;
    if (m_native->trigger) {
        m_native->trigger->setWorldTransform(ToBt(GetGlobalPose()));
        if (m_native->trigger->getBroadphaseHandle())
            m_actor->GetScene().GetNative()->world->updateSingleAabb(m_native->trigger);
    } else if (m_native->shape) {
        m_actor->RebuildCollision();
    }
}

// Tests the ray against this one shape, whatever groups and flags say. A wheel has no library
// shape and is never hit, and neither is anything by a ray without direction.
bool Shape::Raycast(const Ray& ray, float maxDist, RaycastHit& hit) const
{
    if (!m_native->shape || (ray.dir.x == 0.0f && ray.dir.y == 0.0f && ray.dir.z == 0.0f))
        return false;
    // An unlimited ray is cut to the scene's diagonal, as an end point near FLT_MAX would overflow
    // in the library's arithmetic.
    if (maxDist >= FLT_MAX)
        maxDist = m_actor->GetScene().GetBoundsDiagonal();
    const btVector3 from = ToBt(ray.orig);
    const btVector3 to = ToBt(ray.orig + ray.dir * maxDist);
    btCollisionWorld::ClosestRayResultCallback cb(from, to);
    btCollisionObject* owner = m_native->trigger ? m_native->trigger : m_actor->m_native->body;
    btTransform fromT, toT;
    fromT.setIdentity();
    toT.setIdentity();
    fromT.setOrigin(from);
    toT.setOrigin(to);
    // The pose passed is the shape's own, not the owner's: the body's transform is that of the
    // centre of mass, and a shape in a compound has a further offset. The owner only names the
    // object in the result.
    btCollisionWorld::rayTestSingle(fromT, toT, owner, m_native->shape, ToBt(GetGlobalPose()), cb);
    if (!cb.hasHit())
        return false;
    hit.shape = const_cast<Shape*>(this);
    hit.worldImpact = FromBt(cb.m_hitPointWorld);
    hit.worldNormal = FromBt(cb.m_hitNormalWorld);
    // The hit fraction runs from 0 to 1 along the ray: 0.2 of a maxDist of 50 gives 10. It is a
    // length in world units when ray.dir has length 1.
    hit.distance = cb.m_closestHitFraction * maxDist;
    return true;
}

void Shape::GetWorldBounds(Vec3& min, Vec3& max) const
{
    // Without a library shape, as for a wheel, the bounds shrink to the point at the shape's
    // origin.
    if (!m_native->shape) {
        min = max = GetGlobalPose().t;
        return;
    }
    btVector3 lo, hi;
    m_native->shape->getAabb(ToBt(GetGlobalPose()), lo, hi);
    min = FromBt(lo);
    max = FromBt(hi);
}

// ---------------------------------------------------------------- Actor

Actor::~Actor()
{
    SceneNative* sn = m_scene->GetNative();
    if (m_native) {
        if (m_native->inWorld)
            sn->world->removeRigidBody(m_native->body);
        for (u32 i = 0; i < m_shapeCount; ++i) {
            Shape* s = m_shapes[i];
            // The Shape destructor deletes its trigger object without asking the world, so the
            // object is removed and counted off here.
            if (s->m_native->trigger) {
                if (s->m_native->trigger->getBroadphaseHandle())
                    sn->world->removeCollisionObject(s->m_native->trigger);
                --sn->triggerCount;
            }
        }
        delete m_native->body;
        delete m_native->compound;
        delete m_native->empty;
    }
    for (u32 i = 0; i < m_shapeCount; ++i)
        delete m_shapes[i];
    World::Free(m_shapes);
    DeleteNative(m_native);
}

// Makes the shapes before the body, so that adding them triggers no rebuild each time; one
// RebuildCollision at the end puts the finished actor into the world. On false the actor is left
// half built, with what it owns held in its fields for the destructor.
bool Actor::Build(Scene& scene, const ActorDesc& desc)
{
    m_scene = &scene;
    m_name = desc.name;
    userData = desc.userData;
    m_actorFlags = desc.flags;
    m_group = desc.group < MAX_ACTOR_GROUPS ? desc.group : 0;
    m_dominanceGroup = desc.dominanceGroup;
    m_contactReportFlags = desc.contactReportFlags;
    m_density = desc.density;
    m_dynamic = desc.body != nullptr;
    m_native = NewNative<ActorNative>();
    if (m_dynamic) {
        m_bodyFlags = desc.body->flags;
        // Needs m_scene and m_dynamic, which are set above: the scene's list of capped bodies
        // takes dynamic actors only.
        SetMaxAngularVelocity(desc.body->maxAngularVelocity);
    }
    for (u32 i = 0; i < desc.shapeCount; ++i)
        if (!desc.shapes[i] || !CreateShape(*desc.shapes[i]))
            return false;

    m_native->empty = new btEmptyShape;
    // The body starts with mass 0 and the empty shape. ComputeMass and RebuildCollision replace
    // these, and an actor without solid shapes keeps the empty one.
    btRigidBody::btRigidBodyConstructionInfo info(0.0f, nullptr, m_native->empty);
    info.m_friction = 0.5f;
    m_native->body = new btRigidBody(info);
    btRigidBody* body = m_native->body;
    body->setUserIndex(OBJECT_BODY);
    body->setUserPointer(this);
    body->setCollisionFlags(body->getCollisionFlags() | btCollisionObject::CF_CUSTOM_MATERIAL_CALLBACK);
    if (m_dynamic) {
        ComputeMass(0.0f, 0.0f, desc.body);
        body->setSleepingThresholds(0.15f, 0.14f);
        SetDamping(desc.body->linearDamping, desc.body->angularDamping);
    }
    // The library's transform is that of the centre of mass, so the actor's pose is multiplied by
    // m_cmass, which ComputeMass has just set.
    body->setWorldTransform(ToBt(desc.globalPose * m_cmass));
    body->setInterpolationWorldTransform(body->getWorldTransform());
    ApplyBodyFlags();
    if (m_dynamic && !IsKinematic()) {
        body->setLinearVelocity(ToBt(desc.body->linearVelocity));
        body->setAngularVelocity(ToBt(desc.body->angularVelocity));
        // The state survives the RebuildCollision below: RefreshFilter wakes a body only while it
        // is in the world, and at that point it is not.
        if (desc.body->wakeUpCounter <= 0.0f)
            body->setActivationState(ISLAND_SLEEPING);
    }
    RebuildCollision();
    m_wasAwake = m_dynamic && body->isActive();
    return true;
}

// Sets the body's mass, principal moments and mass frame, from the descriptor when it gives both a
// mass and a moment, otherwise by summing the shapes. A positive totalMass scales that sum. It
// writes the real mass into the body even for a kinematic actor, so ApplyBodyFlags must follow,
// and a caller that wants the actor to stay in place must set the transform again, as m_cmass may
// change.
void Actor::ComputeMass(float density, float totalMass, const BodyDesc* body)
{
    if (!m_dynamic)
        return;
    float mass = 0.0f;
    btVector3 inertia(0, 0, 0);
    const bool given = body && body->mass > 0.0f &&
                       (body->massSpaceInertia.x > 0.0f || body->massSpaceInertia.y > 0.0f ||
                        body->massSpaceInertia.z > 0.0f);
    if (given) {
        mass = body->mass;
        inertia = ToBt(body->massSpaceInertia);
        m_cmass = body->massLocalPose;
    } else {
        float m = 0.0f;
        btVector3 com(0, 0, 0);
        struct Part {
            float mass;
            btVector3 centre;
            btMatrix3x3 inertia;
        };
        btAlignedObjectArray<Part> parts;
        for (u32 i = 0; i < m_shapeCount; ++i) {
            const Shape& s = *m_shapes[i];
            float volume;
            Vec3 unit, centroid;
            btMatrix3x3 full;
            // Triggers weigh nothing, and shapes without a volume of their own are passed over.
            if (s.IsTrigger() || !ShapeMassProperties(s, volume, unit, &full, centroid))
                continue;
            // The density comes from the argument, else from the actor, else from the shape, and a
            // mass set on the shape beats all of them. A box of half extents 0.5 has volume 1, so
            // at density 1000 it weighs 1000.
            const float d = density > 0.0f ? density : (m_density > 0.0f ? m_density : s.m_density);
            const float mi = s.m_mass > 0.0f ? s.m_mass : d * volume;
            if (mi <= 0.0f)
                continue;
            const btMatrix3x3 r = ToBt(s.GetLocalPose().M);
            const btMatrix3x3 local = btMatrix3x3(unit.x * mi, 0, 0, 0, unit.y * mi, 0, 0, 0, unit.z * mi) +
                                      full.scaled(btVector3(mi, mi, mi));
            const btVector3 centre = ToBt(s.GetLocalPose() * centroid);
            // The inertia is turned from the shape's axes into the actor's, still about the part's
            // own centre of mass. The parts are kept because the shift to the common centre needs
            // com, known only after the loop.
            parts.push_back({mi, centre, r * local * r.transpose()});
            m += mi;
            com += centre * mi;
        }
        const float target = totalMass > 0.0f ? totalMass : (body && body->mass > 0.0f ? body->mass : 0.0f);
        // Nothing to weigh: the mass asked for, or 1, with equal moments about the actor's origin.
        // A dynamic body needs a mass above 0, since 0 would make it static for the library.
        if (m <= 0.0f) {
            mass = target > 0.0f ? target : 1.0f;
            inertia = btVector3(mass, mass, mass);
            m_cmass = Mat34();
        } else {
            com /= m;
            btMatrix3x3 tensor(0, 0, 0, 0, 0, 0, 0, 0, 0);
            for (int i = 0; i < parts.size(); ++i) {
                const btVector3 d = parts[i].centre - com;
                const float d2 = d.dot(d);
                // The parallel axis theorem: a part's mass times (d² on the diagonal minus the
                // products of d). A part of mass 2 at (3, 0, 0) from the centre adds nothing about
                // x and 2 * 9 = 18 about y and z.
                btMatrix3x3 shift(d2 - d.x() * d.x(), -d.x() * d.y(), -d.x() * d.z(), -d.y() * d.x(), d2 - d.y() * d.y(),
                                  -d.y() * d.z(), -d.z() * d.x(), -d.z() * d.y(), d2 - d.z() * d.z());
                tensor = tensor + parts[i].inertia + shift.scaled(btVector3(parts[i].mass, parts[i].mass, parts[i].mass));
            }
            // Mass and moments scale together: shapes that sum to 4 with a target of 10 are both
            // multiplied by 2.5, and the centre of mass stays.
            const float scale = target > 0.0f ? target / m : 1.0f;
            mass = m * scale;
            btMatrix3x3 rot = btMatrix3x3::getIdentity();
            // The solver keeps three moments, not a full matrix. Diagonalizing leaves them on the
            // tensor's diagonal, and rot, the principal axes in the actor's frame, becomes the
            // rotation of m_cmass.
            tensor.diagonalize(rot, 1e-6f, 32);
            inertia = btVector3(tensor[0][0], tensor[1][1], tensor[2][2]) * scale;
            m_cmass = Mat34{FromBt(rot), FromBt(com)};
        }
    }
    // Written as a negated range so that NaN comes in here too. A mass of 5,000,000 becomes
    // 1,000,000 and its moments shrink to 0.2 of their value; a mass that is not finite gives
    // plain equal moments instead, since there is no ratio to scale by.
    if (!(mass >= MIN_BODY_MASS && mass <= MAX_BODY_MASS)) {
        // The body keeps its shape of inertia at the nearest mass in range.
        const float bounded = mass > MAX_BODY_MASS ? MAX_BODY_MASS : MIN_BODY_MASS;
        const float scale = mass > 0.0f && std::isfinite(mass) ? bounded / mass : 1.0f;
        inertia = mass > 0.0f && std::isfinite(mass) ? inertia * scale : btVector3(bounded, bounded, bounded);
        mass = bounded;
    }
    inertia = SolvableInertia(inertia, mass);
    m_native->body->setMassProps(mass, inertia);
    if (m_massStore != mass && m_scene)
        m_scene->GetNative()->NoteActorChange(*this);
    // These copies outlive the kinematic state, in which the body itself has mass 0;
    // ApplyBodyFlags writes them back.
    m_massStore = mass;
    m_inertiaStore = FromBt(inertia);
}

// Recomputes the body's group masks from its solid shapes, one bit per group: shapes in groups 1
// and 3 give 2 + 8 = 10. The masks are unions over the shapes, so a pair they let through can
// still hold two shapes whose groups do not collide. Call it after any change of a shape's group
// or collision flag.
void Actor::RefreshFilter()
{
    const Scene& scene = *m_scene;
    // Queries of the groups it leaves stop seeing it.
    scene.GetNative()->NoteActorChange(*this);
    u32 bits = 0, mask = 0, query = 0;
    for (u32 i = 0; i < m_shapeCount; ++i) {
        const Shape& s = *m_shapes[i];
        if (!s.m_native->shape || s.IsTrigger())
            continue;
        // Taken before the SF_DISABLE_COLLISION test: a shape that collides with nothing still
        // counts for queries.
        query |= 1u << s.m_group;
        if (s.m_flags & SF_DISABLE_COLLISION)
            continue;
        bits |= 1u << s.m_group;
        mask |= scene.m_collideRows[s.m_group];
    }
    m_native->groupBits = bits;
    m_native->collideMask = mask;
    m_native->queryBits = query;
    UpdateBodyBits();
    SceneNative* sn = m_scene->GetNative();
    if (m_native->inWorld) {
        btBroadphaseProxy* proxy = m_native->body->getBroadphaseHandle();
        // The proxy holds its own copy of the masks, so it is rewritten in place. Refreshing it
        // drops the cached pairs that were made under the old ones.
        proxy->m_collisionFilterGroup = int(bits);
        proxy->m_collisionFilterMask = int(mask);
        sn->world->refreshBroadphaseProxy(m_native->body);
        // New groups may let the body fall or be hit: it takes part in the next step.
        if (m_dynamic && !IsKinematic())
            m_native->body->activate(true);
    }
    for (u32 i = 0; i < m_shapeCount; ++i) {
        btCollisionObject* t = m_shapes[i]->m_native->trigger;
        if (t && t->getBroadphaseHandle())
            sn->world->refreshBroadphaseProxy(t);
    }
}

// Rebuilds the body's collision shape from the solid shapes and enters the body into the world
// again at the same actor pose. It must run after any change of the shapes, their local poses, the
// mass frame or the kinematic state. It does nothing before the body exists.
void Actor::RebuildCollision()
{
    SceneNative* sn = m_scene->GetNative();
    btRigidBody* body = m_native->body;
    if (!body)
        return;
    const Mat34 pose = GetGlobalPose();
    // The body leaves the world before its shape changes, since the world's pairs and contacts
    // refer to the old one.
    if (m_native->inWorld) {
        sn->world->removeRigidBody(body);
        m_native->inWorld = false;
    }
    u32 solid = 0;
    Shape* only = nullptr;
    for (u32 i = 0; i < m_shapeCount; ++i)
        if (m_shapes[i]->m_native->shape && !m_shapes[i]->IsTrigger()) {
            ++solid;
            only = m_shapes[i];
        }
    // Shapes are placed in the actor's frame but the library wants them relative to the centre of
    // mass: with the centre at (0, 1, 0) a shape at the origin goes to (0, -1, 0).
    const Mat34 toMass = m_cmass.Inverse();
    delete m_native->compound;
    m_native->compound = nullptr;
    if (solid == 0) {
        body->setCollisionShape(m_native->empty);
    } else if (solid == 1 && NearIdentity(toMass * only->m_localPose)) {
        body->setCollisionShape(only->m_native->shape);
    } else {
        // The compound only points at the shapes' geometry and does not own it, so deleting the
        // compound leaves the shapes whole.
        m_native->compound = new btCompoundShape(true, int(solid));
        for (u32 i = 0; i < m_shapeCount; ++i) {
            const Shape* s = m_shapes[i];
            if (s->m_native->shape && !s->IsTrigger())
                m_native->compound->addChildShape(ToBt(toMass * s->m_localPose), s->m_native->shape);
        }
        body->setCollisionShape(m_native->compound);
    }
    body->setWorldTransform(ToBt(pose * m_cmass));
    body->setInterpolationWorldTransform(body->getWorldTransform());
    // Placed after the choice of shape, because the body bits record whether there is a compound,
    // and before the body is added, because the masks go in with it.
    RefreshFilter();
    sn->world->addRigidBody(body, int(m_native->groupBits), int(m_native->collideMask));
    m_native->inWorld = true;
    if (!m_dynamic)
        body->setActivationState(ISLAND_SLEEPING);
    else if (IsKinematic())
        body->forceActivationState(DISABLE_DEACTIVATION);
    // Trigger objects are separate from the body and are brought to the same pose here. One that
    // is not yet in the world, such as one just made by SetFlag, is added now.
    for (u32 i = 0; i < m_shapeCount; ++i) {
        Shape* s = m_shapes[i];
        btCollisionObject* t = s->m_native->trigger;
        if (!t)
            continue;
        t->setWorldTransform(ToBt(pose * s->m_localPose));
        if (!t->getBroadphaseHandle())
            sn->world->addCollisionObject(t, int(1u << s->m_group), int(m_scene->m_collideRows[s->m_group]));
        else
            sn->world->updateSingleAabb(t);
    }
}

// A negative limit means no cap. The actor is in the scene's list exactly while it is dynamic with
// a limit of 0 or more, so going from 5 to 7 only changes the number, and going from 5 to -1 takes
// it off.
void Actor::SetMaxAngularVelocity(float w)
{
    // The scene caps the bodies of its list after each sub-step.
    const bool was = m_dynamic && m_maxAngularVelocity >= 0.0f;
    const bool now = m_dynamic && w >= 0.0f;
    m_maxAngularVelocity = w;
    if (was == now || !m_scene)
        return;
    btAlignedObjectArray<Actor*>& clamped = m_scene->GetNative()->clamped;
    if (now)
        clamped.push_back(this);
    else
        clamped.remove(this);
}

void Actor::SetGroup(u16 group)
{
    m_group = group < MAX_ACTOR_GROUPS ? group : 0;
    UpdateBodyBits();
}

void Actor::SetDominanceGroup(u16 group)
{
    m_dominanceGroup = group;
    UpdateBodyBits();
}

void Actor::SetContactReportFlags(u32 flags)
{
    m_contactReportFlags = flags;
    UpdateBodyBits();
}

// Packs what the actor's flags, groups and shapes say into one integer on the body, and the
// actor's id into another, so that they can be read from the library's object alone. Every setter
// that changes one of these inputs must end up here, or the packed copy goes stale. The scene is
// told only when the value differs.
void Actor::UpdateBodyBits()
{
    btRigidBody* body = m_native ? m_native->body : nullptr;
    if (!body)
        return;
    u32 bits = (m_dynamic && !IsKinematic()) ? u32(BODY_MOVES) : 0u;
    if (m_dynamic)
        bits |= BODY_DYNAMIC;
    if (m_native->compound)
        bits |= BODY_COMPOUND;
    m_hasTriggers = false;
    for (u32 i = 0; i < m_shapeCount; ++i)
        m_hasTriggers = m_hasTriggers || m_shapes[i]->m_native->trigger != nullptr;
    if (m_hasTriggers)
        bits |= BODY_TRIGGERS;
    if (m_actorFlags & AF_DISABLE_COLLISION)
        bits |= BODY_NO_COLLISION;
    const u32 query = m_native->queryBits;
    // A value with a single bit set has nothing in common with itself minus one: 8 & 7 is 0, so
    // the group is 3. It is stored as 4, which leaves 0 to mean no group; 10 (groups 1 and 3)
    // fails the test and is marked as many.
    if (query && (query & (query - 1)) == 0) {
        u32 group = 0;
        while (!(query & (1u << group)))
            ++group;
        bits |= (group + 1) << BODY_QUERY_SHIFT;
    } else if (query) {
        bits |= BODY_QUERY_MANY;
    }
    bits |= u32(m_group) << BODY_GROUP_SHIFT;
    bits |= u32(m_dominanceGroup < MAX_ACTOR_GROUPS ? m_dominanceGroup : 0) << BODY_DOMINANCE_SHIFT;
    bits |= (m_contactReportFlags & 0xFFu) << BODY_REPORTS_SHIFT;
    if (u32(body->getUserIndex2()) != bits && m_scene)
        m_scene->GetNative()->NoteActorChange(*this);
    body->setUserIndex2(int(bits));
    body->setUserIndex3(int(m_id));
}

// Carries the actor and body flags over to the library: kinematic state, contact response, mass,
// gravity and frozen axes. It works from the stored mass and inertia, so it can run again at any
// time and undo what an earlier flag did.
void Actor::ApplyBodyFlags()
{
    UpdateBodyBits();
    if (!m_dynamic)
        return;
    btRigidBody* body = m_native->body;
    const bool kinematic = IsKinematic();
    int cf = body->getCollisionFlags() & ~btCollisionObject::CF_KINEMATIC_OBJECT;
    if (kinematic)
        cf |= btCollisionObject::CF_KINEMATIC_OBJECT;
    if (m_actorFlags & AF_DISABLE_RESPONSE)
        cf |= btCollisionObject::CF_NO_CONTACT_RESPONSE;
    else
        cf &= ~btCollisionObject::CF_NO_CONTACT_RESPONSE;
    body->setCollisionFlags(cf);
    // With mass 0 no contact or force can move a kinematic body. Its real mass stays in
    // m_massStore.
    if (kinematic) {
        // Mass 0 marks a body static; a kinematic one must stay in the moving list.
        body->setMassProps(0.0f, btVector3(0, 0, 0));
        body->setCollisionFlags(body->getCollisionFlags() & ~btCollisionObject::CF_STATIC_OBJECT);
        body->forceActivationState(DISABLE_DEACTIVATION);
        body->setLinearVelocity(btVector3(0, 0, 0));
        body->setAngularVelocity(btVector3(0, 0, 0));
    } else {
        body->setMassProps(m_massStore, ToBt(m_inertiaStore));
        // A body that was kinematic is still barred from sleeping. Only forceActivationState lifts
        // that, since setActivationState leaves DISABLE_DEACTIVATION alone.
        if (body->getActivationState() == DISABLE_DEACTIVATION)
            body->forceActivationState(ACTIVE_TAG);
    }
    body->updateInertiaTensor();
    const bool noGravity = kinematic || (m_bodyFlags & BF_DISABLE_GRAVITY);
    int bf = body->getFlags();
    // The flag keeps the world from giving the body its own gravity when the body is added again.
    // setGravity comes after setMassProps because the library turns the acceleration into a force
    // with the current mass.
    body->setFlags(noGravity ? (bf | BT_DISABLE_WORLD_GRAVITY) : (bf & ~BT_DISABLE_WORLD_GRAVITY));
    body->setGravity(noGravity ? btVector3(0, 0, 0) : ToBt(m_scene->GetGravity()));
    const u32 f = m_bodyFlags;
    body->setLinearFactor(btVector3((f & BF_FROZEN_POS_X) ? 0 : 1, (f & BF_FROZEN_POS_Y) ? 0 : 1, (f & BF_FROZEN_POS_Z) ? 0 : 1));
    body->setAngularFactor(btVector3((f & BF_FROZEN_ROT_X) ? 0 : 1, (f & BF_FROZEN_ROT_Y) ? 0 : 1, (f & BF_FROZEN_ROT_Z) ? 0 : 1));
}

// Undoes the multiplication by m_cmass: a body at (5, 3, 0) whose centre of mass lies at (0, 1, 0)
// in the actor gives (5, 2, 0) when nothing is rotated. Code that changes m_cmass must therefore
// read the pose first.
Mat34 Actor::GetGlobalPose() const
{
    return FromBt(m_native->body->getWorldTransform()) * m_cmass.Inverse();
}

// Places the actor at once, without passing through the space between, and drops a pending
// kinematic move. Setting the interpolation transform as well keeps the library from taking the
// jump for motion.
void Actor::SetGlobalPose(const Mat34& pose)
{
    btRigidBody* body = m_native->body;
    body->setWorldTransform(ToBt(pose * m_cmass));
    body->setInterpolationWorldTransform(body->getWorldTransform());
    m_hasKinematicTarget = false;
    SceneNative* sn = m_scene->GetNative();
    // The bounds are refreshed now, so a query made before the next step finds the body at its new
    // place.
    if (m_native->inWorld)
        sn->world->updateSingleAabb(body);
    for (u32 i = 0; i < m_shapeCount; ++i) {
        btCollisionObject* t = m_shapes[i]->m_native->trigger;
        if (t) {
            t->setWorldTransform(ToBt(pose * m_shapes[i]->m_localPose));
            if (t->getBroadphaseHandle())
                sn->world->updateSingleAabb(t);
        }
    }
    if (m_dynamic && !IsKinematic())
        body->activate(true);
}

// Only notes the start and the target; the body moves in StepKinematic during the sub-steps.
// Actors that are not kinematic ignore the call, and a second call before the step replaces the
// first.
void Actor::MoveGlobalPose(const Mat34& pose)
{
    if (!m_dynamic || !IsKinematic())
        return;
    m_kinematicFrom = GetGlobalPose();
    m_kinematicTarget = pose;
    m_hasKinematicTarget = true;
}

void Actor::StepKinematic(u32 subStep, u32 count)
{
    // Sub-step i of n sits at i/n of the way; the library turns the move into velocity.
    const float t = float(subStep + 1) / float(count);
    const btVector3 p = ToBt(m_kinematicFrom.t).lerp(ToBt(m_kinematicTarget.t), t);
    const btQuaternion q = ToBtQuat(m_kinematicFrom.M).slerp(ToBtQuat(m_kinematicTarget.M), t);
    // The last sub-step takes the target itself, so that the rounding of the interpolation does
    // not leave the actor slightly off.
    const btTransform actor(subStep + 1 == count ? ToBt(m_kinematicTarget.M) : btMatrix3x3(q),
                            subStep + 1 == count ? ToBt(m_kinematicTarget.t) : p);
    m_native->body->setWorldTransform(actor * ToBt(m_cmass));
    m_native->movedByTarget = true;
}

void Actor::RaiseActorFlag(u32 flag)
{
    const u32 before = m_actorFlags;
    m_actorFlags |= flag;
    if (before == m_actorFlags)
        return;
    if (flag & AF_DISABLE_COLLISION) {
        // Pairs known to the scene are dropped before the filter is refreshed, so none lingers for
        // an actor that no longer collides.
        m_scene->GetNative()->ForgetActor(*this);
        RefreshFilter();
    }
    ApplyBodyFlags();
}

void Actor::ClearActorFlag(u32 flag)
{
    const u32 before = m_actorFlags;
    m_actorFlags &= ~flag;
    if (before == m_actorFlags)
        return;
    if (flag & AF_DISABLE_COLLISION)
        RefreshFilter();
    ApplyBodyFlags();
}

// Becoming kinematic needs the body entered into the world anew, because the library sorts bodies
// by their kind when they are added. ApplyBodyFlags goes first so that the body already has its
// new kind by then.
void Actor::RaiseBodyFlag(u32 flag)
{
    if (!m_dynamic)
        return;
    const bool wasKinematic = IsKinematic();
    m_bodyFlags |= flag;
    ApplyBodyFlags();
    if (wasKinematic != IsKinematic())
        RebuildCollision();
}

void Actor::ClearBodyFlag(u32 flag)
{
    if (!m_dynamic)
        return;
    const bool wasKinematic = IsKinematic();
    m_bodyFlags &= ~flag;
    // A target left from the kinematic time is dropped, or it would still count as pending once
    // the body moves freely.
    m_hasKinematicTarget = m_hasKinematicTarget && IsKinematic();
    ApplyBodyFlags();
    if (wasKinematic != IsKinematic()) {
        RebuildCollision();
        // Comes last, when the body is dynamic and back in the world, so that it starts to fall
        // even if nothing touches it.
        m_native->body->activate(true);
    }
}

Vec3 Actor::GetLinearVelocity() const
{
    return m_dynamic ? FromBt(m_native->body->getLinearVelocity()) : Vec3();
}

Vec3 Actor::GetAngularVelocity() const
{
    return m_dynamic ? FromBt(m_native->body->getAngularVelocity()) : Vec3();
}

void Actor::SetLinearVelocity(const Vec3& v)
{
    if (!m_dynamic || IsKinematic())
        return;
    m_native->body->setLinearVelocity(ToBt(v));
    m_native->body->activate(true);
}

void Actor::SetAngularVelocity(const Vec3& w)
{
    if (!m_dynamic || IsKinematic())
        return;
    m_native->body->setAngularVelocity(ToBt(w));
    m_native->body->activate(true);
}

// Sets the velocity that contacts see on a kinematic body without moving it. There is no wake-up
// call, as such a body is kept from sleeping.
void Actor::SetKinematicVelocity(const Vec3& v, const Vec3& w)
{
    if (!m_dynamic || !IsKinematic())
        return;
    m_native->body->setLinearVelocity(ToBt(v));
    m_native->body->setAngularVelocity(ToBt(w));
}

Vec3 Actor::GetPointVelocity(const Vec3& worldPoint) const
{
    if (!m_dynamic)
        return Vec3();
    const btRigidBody* body = m_native->body;
    // The velocity of the centre plus the spin crossed with the offset: moving at (1, 0, 0) and
    // spinning at (0, 0, 2), the point (0, 1, 0) from the centre moves at (-1, 0, 0).
    return FromBt(body->getVelocityInLocalPoint(ToBt(worldPoint) - body->getCenterOfMassPosition()));
}

Vec3 Actor::GetLocalPointVelocity(const Vec3& localPoint) const
{
    return GetPointVelocity(GetGlobalPose() * localPoint);
}

void Actor::SetDamping(float linear, float angular)
{
    // The library damps by (1 - d)^dt per step; a rate c per second is d = 1 - e^-c.
    if (m_dynamic)
        m_native->body->setDamping(1.0f - std::exp(-std::max(linear, 0.0f)), 1.0f - std::exp(-std::max(angular, 0.0f)));
}

// The arguments are changes of velocity, not impulses: mass plays no part. The factors hold the
// frozen axes still, and the body is not woken.
void Actor::ApplyImpulse(const Vec3& linear, const Vec3& angular)
{
    btRigidBody* body = m_native->body;
    body->setLinearVelocity(body->getLinearVelocity() + ToBt(linear) * body->getLinearFactor());
    body->setAngularVelocity(body->getAngularVelocity() + ToBt(angular) * body->getAngularFactor());
}

void Actor::AddForceAtPos(const Vec3& force, const Vec3& worldPos, ForceMode mode, bool wakeUp)
{
    if (!m_dynamic || IsKinematic())
        return;
    btRigidBody* body = m_native->body;
    const btVector3 rel = ToBt(worldPos) - body->getCenterOfMassPosition();
    AddForceRel(force, &rel, mode);
    if (wakeUp)
        body->activate(true);
}

void Actor::AddForce(const Vec3& force, ForceMode mode, bool wakeUp)
{
    if (!m_dynamic || IsKinematic())
        return;
    AddForceRel(force, nullptr, mode);
    if (wakeUp)
        m_native->body->activate(true);
}

// Common end of the force calls. relPtr is null for a force through the centre of mass, else it
// points to a btVector3 from that centre in world axes. The modes that ignore mass multiply by it
// and fall through to their counterpart, which divides it out: a change of 2 on a mass of 10
// becomes an impulse of 20. Callers have already ruled out static and kinematic actors.
void Actor::AddForceRel(const Vec3& f, const void* relPtr, ForceMode mode)
{
    btRigidBody* body = m_native->body;
    const btVector3* rel = static_cast<const btVector3*>(relPtr);
    const float mass = m_massStore;
    const float invMass = mass > 0.0f ? 1.0f / mass : 0.0f;
    btVector3 force = ToBt(f);
    switch (mode) {
    case ACCELERATION:
        force *= mass;
        [[fallthrough]];
    case FORCE:
        if (rel)
            body->applyForce(force, *rel);
        else
            body->applyCentralForce(force);
        break;
    case VELOCITY_CHANGE:
        force *= mass;
        [[fallthrough]];
    case IMPULSE:
        if (rel)
            body->applyImpulse(force, *rel);
        else
            body->applyCentralImpulse(force);
        break;
    case SMOOTH_VELOCITY_CHANGE:
        force *= mass;
        [[fallthrough]];
    case SMOOTH_IMPULSE:
        // Spread over the sub-steps of the next Simulate as velocity changes.
        m_smoothLinear += FromBt(force * invMass);
        if (rel)
            m_smoothAngular += FromBt(body->getInvInertiaTensorWorld() * rel->cross(force));
        break;
    }
}

// The torque counterpart of AddForceRel. Inertia depends on the axis, so the modes that ignore it
// cannot just multiply by a number: ACCELERATION applies the full inertia tensor, while the
// velocity changes skip it and add to the spin directly.
void Actor::AddTorque(const Vec3& torque, ForceMode mode, bool wakeUp)
{
    if (!m_dynamic || IsKinematic())
        return;
    btRigidBody* body = m_native->body;
    btVector3 t = ToBt(torque);
    switch (mode) {
    case FORCE:
        body->applyTorque(t);
        break;
    case ACCELERATION:
        body->applyTorque(body->getInvInertiaTensorWorld().inverse() * t);
        break;
    case IMPULSE:
        body->applyTorqueImpulse(t);
        break;
    case VELOCITY_CHANGE:
        ApplyImpulse(Vec3(), torque);
        break;
    case SMOOTH_IMPULSE:
        m_smoothAngular += FromBt(body->getInvInertiaTensorWorld() * t);
        break;
    case SMOOTH_VELOCITY_CHANGE:
        m_smoothAngular += torque;
        break;
    }
    if (wakeUp)
        body->activate(true);
}

void Actor::AddForceAtLocalPos(const Vec3& force, const Vec3& localPos, ForceMode mode, bool wakeUp)
{
    AddForceAtPos(force, GetGlobalPose() * localPos, mode, wakeUp);
}

void Actor::AddLocalForceAtLocalPos(const Vec3& localForce, const Vec3& localPos, ForceMode mode, bool wakeUp)
{
    const Mat34 pose = GetGlobalPose();
    AddForceAtPos(pose.M * localForce, pose * localPos, mode, wakeUp);
}

// A kinematic actor reports the mass it would have when moving freely, as its body's own mass is 0
// then. Static actors report FLT_MAX.
float Actor::GetMass() const
{
    return m_dynamic ? m_massStore : FLT_MAX;
}

Vec3 Actor::GetMassSpaceInertia() const
{
    return m_dynamic ? m_inertiaStore : Vec3();
}

Vec3 Actor::GetCMassGlobalPosition() const
{
    return FromBt(m_native->body->getCenterOfMassPosition());
}

// Moves the centre of mass while the actor stays where it is: the pose is read under the old
// m_cmass and written under the new one. Mass and moments are kept and now count along the new
// frame's axes.
void Actor::SetCMassOffsetLocalPose(const Mat34& pose)
{
    if (!m_dynamic)
        return;
    const Mat34 actorPose = GetGlobalPose();
    m_cmass = pose;
    m_native->body->setWorldTransform(ToBt(actorPose * m_cmass));
    RebuildCollision();
}

// Weighs the shapes anew; an argument of 0 leaves the choice to the actor's and shapes' own
// values. The pose is saved first because ComputeMass replaces m_cmass, and the rebuild then
// places the shapes around the new centre.
bool Actor::UpdateMassFromShapes(float density, float totalMass)
{
    if (!m_dynamic)
        return false;
    const Mat34 pose = GetGlobalPose();
    ComputeMass(density, totalMass, nullptr);
    m_native->body->setWorldTransform(ToBt(pose * m_cmass));
    ApplyBodyFlags();
    RebuildCollision();
    return true;
}

void Actor::WakeUp(float)
{
    if (m_dynamic)
        m_native->body->activate(true);
}

// The velocities are cleared so that the body does not carry on with its old motion when something
// wakes it.
void Actor::PutToSleep()
{
    if (!m_dynamic || IsKinematic())
        return;
    btRigidBody* body = m_native->body;
    body->setLinearVelocity(btVector3(0, 0, 0));
    body->setAngularVelocity(btVector3(0, 0, 0));
    body->forceActivationState(ISLAND_SLEEPING);
}

bool Actor::IsSleeping() const
{
    return m_dynamic && !m_native->body->isActive();
}

// Checks the descriptor, makes the library's geometry and adds a Shape to the actor. Null is
// returned before anything is stored, so a refused descriptor leaves the actor as it was. The mass
// is not recomputed for a shape added later.
Shape* Actor::CreateShape(const ShapeDesc& desc)
{
    btCollisionShape* geom = nullptr;
    switch (desc.type) {
    case SHAPE_SPHERE:
        // The tests are written as "not greater" so that NaN is refused too.
        if (!(desc.radius > 0.0f))
            return nullptr;
        geom = new btSphereShape(desc.radius);
        break;
    case SHAPE_BOX:
        if (!(desc.dimensions.x > 0.0f && desc.dimensions.y > 0.0f && desc.dimensions.z > 0.0f))
            return nullptr;
        geom = new btBoxShape(ToBt(desc.dimensions));
        break;
    case SHAPE_CAPSULE:
        if (!(desc.radius > 0.0f) || !(desc.height >= 0.0f))
            return nullptr;
        geom = new btCapsuleShape(desc.radius, desc.height);
        break;
    case SHAPE_PLANE:
        // Planes and triangle meshes have no mass properties here and are accepted on static
        // actors only.
        if (m_dynamic || !(desc.normal.Length() > 0.0f))
            return nullptr;
        geom = new btStaticPlaneShape(ToBt(desc.normal).normalized(), desc.d);
        break;
    case SHAPE_WHEEL:
        if (!(desc.radius > 0.0f) || !std::isfinite(desc.radius))
            return nullptr;
        break;
    case SHAPE_MESH:
        // A cooked mesh is taken as it is; raw arrays must pass MeshValid first.
        if (m_dynamic || (!desc.triangleMesh && !MeshValid(desc)))
            return nullptr;
        break;
    case SHAPE_CONVEX: {
        if (!desc.convexMesh)
            return nullptr;
        const std::vector<Vec3>& points = desc.convexMesh->GetPoints();
        // The library copies the points, so the hull is referenced below for its volume, centroid
        // and inertia rather than for this geometry.
        auto* hull = new btConvexHullShape(&points[0].x, int(points.size()), sizeof(Vec3));
        hull->setMargin(HULL_MARGIN);
        geom = hull;
        break;
    }
    default:
        m_scene->GetWorld().ReportError(2, "Actor::CreateShape: mesh shapes need cooked data");
        return nullptr;
    }
    if (m_shapeCount == m_shapeCapacity) {
        // The array grows 0, 4, 8, 16 and so on. It holds pointers, so the shapes themselves do
        // not move.
        const u32 capacity = m_shapeCapacity ? m_shapeCapacity * 2 : 4;
        auto** grown = static_cast<Shape**>(World::Alloc(capacity * sizeof(Shape*)));
        if (m_shapeCount)
            std::memcpy(grown, m_shapes, m_shapeCount * sizeof(Shape*));
        World::Free(m_shapes);
        m_shapes = grown;
        m_shapeCapacity = capacity;
    }
    Shape* s = new Shape;
    s->m_actor = this;
    s->m_native = NewNative<ShapeNative>();
    s->m_native->shape = geom;
    s->m_native->serial = m_scene->GetNative()->nextShapeSerial++;
    s->m_type = desc.type;
    s->m_group = desc.group < MAX_COLLISION_GROUPS ? desc.group : 0;
    s->m_material = desc.materialIndex;
    s->m_localPose = desc.localPose;
    s->m_name = desc.name;
    s->userData = desc.userData;
    s->m_dimensions = desc.dimensions;
    s->m_radius = desc.radius;
    s->m_height = desc.height;
    s->m_mass = desc.mass;
    s->m_density = desc.density;
    if (desc.convexMesh && desc.type == SHAPE_CONVEX) {
        desc.convexMesh->AddRef();
        s->m_native->convex = desc.convexMesh;
    }
    if (desc.type == SHAPE_MESH) {
        ShapeNative* n = s->m_native;
        const float* srcPoints = desc.triangleMesh ? desc.triangleMesh->GetPoints().data() : desc.meshPoints;
        const u32* srcTriangles = desc.triangleMesh ? desc.triangleMesh->GetTriangles().data() : desc.meshTriangles;
        const u32 pointCount = desc.triangleMesh ? u32(desc.triangleMesh->GetPoints().size() / 3) : desc.meshPointCount;
        const u32 triangleCount =
            desc.triangleMesh ? u32(desc.triangleMesh->GetTriangles().size() / 3) : desc.meshTriangleCount;
        // The library's mesh view only points at its arrays, so the shape keeps its own copies for
        // as long as the geometry lives, and the caller's arrays or cooked mesh may go afterwards.
        n->meshPoints = static_cast<float*>(World::Alloc(pointCount * 3 * sizeof(float)));
        n->meshIndices = static_cast<int*>(World::Alloc(triangleCount * 3 * sizeof(int)));
        std::memcpy(n->meshPoints, srcPoints, pointCount * 3 * sizeof(float));
        for (u32 i = 0; i < triangleCount * 3; ++i)
            n->meshIndices[i] = int(srcTriangles[i]);
        n->mesh = new btTriangleIndexVertexArray(int(triangleCount), n->meshIndices, 3 * sizeof(int), int(pointCount),
                                                 n->meshPoints, 3 * sizeof(float));
        geom = new btBvhTriangleMeshShape(n->mesh, true);
        n->shape = geom;
    }
    if (geom) {
        geom->setUserPointer(s);
        geom->setUserIndex(int(s->m_material));
    }
    if (desc.type == SHAPE_WHEEL) {
        s->m_wheel = new Wheel;
        s->m_wheel->m_shape = s;
        s->m_wheel->m_desc = Wheel::Sanitized(desc.wheel);
        m_scene->GetNative()->wheels.push_back(s->m_wheel);
    }
    // The shape is in the list before SetFlag runs, because the refresh and rebuild it can cause
    // walk that list.
    m_shapes[m_shapeCount++] = s;
    s->SetFlag(desc.flags, true); // makes the trigger follower when asked
    if (m_native->body)
        RebuildCollision();
    return s;
}

// Takes one shape off the actor and deletes it; a shape of another actor is ignored. The order of
// the others is kept. Mass and centre of mass stay as they were until UpdateMassFromShapes is
// called.
void Actor::ReleaseShape(Shape& shape)
{
    u32 i = 0;
    while (i < m_shapeCount && m_shapes[i] != &shape)
        ++i;
    if (i == m_shapeCount)
        return;
    SceneNative* sn = m_scene->GetNative();
    sn->ForgetShape(shape);
    // Only taken out of the world and counted off here; the object itself is deleted by the Shape
    // destructor.
    if (shape.m_native->trigger) {
        if (shape.m_native->trigger->getBroadphaseHandle())
            sn->world->removeCollisionObject(shape.m_native->trigger);
        --sn->triggerCount;
    }
    std::memmove(m_shapes + i, m_shapes + i + 1, (m_shapeCount - i - 1) * sizeof(Shape*));
    --m_shapeCount;
    RebuildCollision(); // the body lets go of the shape before it is deleted
    delete &shape;
}

} // namespace zel::sdk
