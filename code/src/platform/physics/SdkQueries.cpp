// Scene queries of the physics layer: rays, overlaps and sweeps with the layer's filters
// (shape kinds, collision group bits, trigger and ray flags) on every part of a body.
#include <algorithm>
#include <cfloat>

#include <BulletCollision/BroadphaseCollision/btBroadphaseInterface.h>
#include <BulletCollision/CollisionShapes/btConcaveShape.h>
#include <BulletCollision/CollisionShapes/btTriangleCallback.h>

#include "platform/physics/SdkNative.h"

namespace zel::sdk {

namespace {

// Bounds two stack arrays of a sweep: the shapes it starts in and the distinct shapes it meets.
// When either holds 64, a further shape is left out, by the order of finding and not by distance.
constexpr u32 MAX_SWEEP_CANDIDATES = 64;

// The body of an actor of the wanted kinds with a solid shape in the groups, or null.
const Actor* QueryActor(const btBroadphaseProxy* proxy, u32 type, u32 groups, bool triggers)
{
    // The user index says what the user pointer holds: an Actor for a body, a single Shape for a
    // trigger object. The casts below are valid only after that check.
    const auto* o = static_cast<const btCollisionObject*>(proxy->m_clientObject);
    const int kind = o->getUserIndex();
    if (kind == OBJECT_BODY) {
        // Decided on the body's bits; the actor is read only for a body with shapes in
        // several groups.
        const u32 bits = BodyBitsOf(o);
        // The type mask is matched against the body as a whole, since its shapes share one dynamic
        // or static state. A mask with neither bit matches nothing.
        if (!(type & ((bits & BODY_DYNAMIC) ? DYNAMIC_SHAPES : STATIC_SHAPES)))
            return nullptr;
        const Actor* a = static_cast<const Actor*>(o->getUserPointer());
        const bool many = (bits & BODY_QUERY_MANY) != 0;
        // Passing means that some shape of the body is in the groups, not that each is. Callers
        // that report shapes must therefore test the group again on the shape they hit.
        return BodyInGroups(bits, groups, many ? &a->GetNative()->queryBits : nullptr) ? a : nullptr;
    }
    if (kind == OBJECT_TRIGGER && triggers) {
        const Shape* s = static_cast<const Shape*>(o->getUserPointer());
        const Actor* a = &s->GetActor();
        if (!(type & (a->IsDynamic() ? DYNAMIC_SHAPES : STATIC_SHAPES)))
            return nullptr;
        // Groups are bit numbers: a shape in group 3 gives 1 << 3 = 8, so a mask of 10 (groups 1
        // and 3) takes it and a mask of 7 does not. The group has to stay below 32 for the shift
        // to be defined.
        return ((1u << s->GetGroup()) & groups) ? a : nullptr;
    }
    return nullptr;
}

bool RayShapeAccepted(const Shape* s, u32 groups)
{
    // The null test must come first: a hit that maps to no shape is dropped here. The flags and
    // the group belong to single shapes, so the body test made before the ray reached them cannot
    // replace this.
    return s && !s->IsTrigger() && !s->GetFlag(SF_DISABLE_RAYCASTING) && ((1u << s->GetGroup()) & groups);
}

// Common part of the ray callbacks: picks bodies before the narrow test and maps a hit back to its
// shape. length is the world length for fraction 1, so it must match the from-to segment handed to
// rayTest.
struct RayBase : btCollisionWorld::RayResultCallback {
    u32 type, groups;
    float length;
    RayBase(u32 t, u32 g, float len) : type(t), groups(g), length(len) {}
    // Replaces Bullet's own group and mask test, so the filter bits stored in the proxy play no
    // part in these rays. Trigger objects are turned away here, before any ray-shape work.
    bool needsCollision(btBroadphaseProxy* proxy) const override
    {
        const auto* o = static_cast<const btCollisionObject*>(proxy->m_clientObject);
        return o->getUserIndex() == OBJECT_BODY && QueryActor(proxy, type, groups, false);
    }
    Shape* HitShape(const btCollisionWorld::LocalRayResult& r) const
    {
        // Bullet gives a child number for a compound and a triangle number for a mesh. A hit
        // without local info, as on a single convex shape, passes -1.
        const int index = r.m_localShapeInfo ? r.m_localShapeInfo->m_triangleIndex : -1;
        return SceneNative::ShapeOf(r.m_collisionObject, index);
    }
};

// Keeps the nearest accepted hit by shortening the ray each time one is found. best.shape stays
// null until then, which is how the caller tells a miss.
struct ClosestRay : RayBase {
    btVector3 from, to;
    RaycastHit best;
    ClosestRay(const btVector3& f, const btVector3& t, u32 type, u32 groups, float len)
        : RayBase(type, groups, len), from(f), to(t) {}
    btScalar addSingleResult(btCollisionWorld::LocalRayResult& r, bool normalInWorldSpace) override
    {
        Shape* s = HitShape(r);
        // Returning the fraction unchanged leaves the ray at its present length, so a rejected
        // shape does not hide an accepted one behind it.
        if (!RayShapeAccepted(s, groups))
            return m_closestHitFraction;
        // From here Bullet passes on nearer hits only, so best can be overwritten without
        // comparing distances. With length 50, a hit at fraction 0.2 is stored as distance 10 and
        // later ones must lie below 0.2.
        m_closestHitFraction = r.m_hitFraction;
        m_collisionObject = r.m_collisionObject;
        best.shape = s;
        best.distance = r.m_hitFraction * length;
        // Bullet states per hit which space the normal is in. A local one is turned by the
        // object's rotation alone, because a direction must not take the translation.
        btVector3 n = normalInWorldSpace ? r.m_hitNormalLocal
                                         : r.m_collisionObject->getWorldTransform().getBasis() * r.m_hitNormalLocal;
        best.worldNormal = FromBt(n);
        btVector3 p;
        p.setInterpolate3(from, to, r.m_hitFraction);
        best.worldImpact = FromBt(p);
        return r.m_hitFraction;
    }
};

// Hands each accepted hit to the report as it is found, so hits arrive in no order of distance,
// and a mesh can be reported once for each triangle the ray crosses. The report must outlive the
// query.
struct AllRays : RayBase {
    btVector3 from, to;
    IRaycastReport& report;
    u32 count = 0;
    AllRays(const btVector3& f, const btVector3& t, u32 type, u32 groups, float len, IRaycastReport& rep)
        : RayBase(type, groups, len), from(f), to(t), report(rep) {}
    btScalar addSingleResult(btCollisionWorld::LocalRayResult& r, bool normalInWorldSpace) override
    {
        Shape* s = HitShape(r);
        if (!RayShapeAccepted(s, groups))
            return m_closestHitFraction;
        RaycastHit hit;
        hit.shape = s;
        hit.distance = r.m_hitFraction * length;
        hit.worldNormal = FromBt(normalInWorldSpace ? r.m_hitNormalLocal
                                                    : r.m_collisionObject->getWorldTransform().getBasis() *
                                                          r.m_hitNormalLocal);
        btVector3 p;
        p.setInterpolate3(from, to, r.m_hitFraction);
        hit.worldImpact = FromBt(p);
        // Counted before the report answers, so the hit on which it asks to stop is included in
        // the total.
        ++count;
        m_collisionObject = r.m_collisionObject;
        // The report steers the rest of the query. With length 100 and a maximum distance of 25
        // the ray is cut to fraction 0.25; the minimum keeps a later, larger distance from
        // lengthening it again. The division is sound because RaySegment refuses a length of zero.
        if (!report.OnHit(hit))
            m_closestHitFraction = 0.0f; // nothing further is taken
        else if (report.GetMaxDistance() < length)
            m_closestHitFraction = std::min(m_closestHitFraction, report.GetMaxDistance() / length);
        return m_closestHitFraction;
    }
};

// Turns a ray into the two end points Bullet needs, or returns false when there is nothing to
// cast. maxDist is changed in place so that the callback's length agrees with the segment. Hit
// distances are in units of dir's length, so they are world distances for a unit dir.
bool RaySegment(const Scene& scene, const Ray& ray, float& maxDist, btVector3& from, btVector3& to)
{
    if (ray.dir.x == 0.0f && ray.dir.y == 0.0f && ray.dir.z == 0.0f)
        return false;
    // Written as a negated comparison so that NaN is refused together with zero and negative
    // distances.
    if (!(maxDist > 0.0f))
        return false;
    // An unlimited ray would push the end point to overflow, so the scene's diagonal stands in for
    // it.
    if (maxDist >= FLT_MAX)
        maxDist = scene.GetBoundsDiagonal();
    from = ToBt(ray.orig);
    to = ToBt(ray.orig + ray.dir * maxDist);
    return true;
}

// What an overlap query gives: its shapes, or the distinct actors of its shapes, in the
// order found, at most max.
struct ShapeList {
    // The output arrays belong to the caller. In actor mode this pointer is null and must not be
    // used, which is why Add looks at actors first.
    Shape** out;
    u32 max;
    u32 count = 0;
    bool unique = true; // off where the query meets each shape once anyway
    Actor** actors = nullptr; // set: the actors instead of the shapes
    SeenActors* seen = nullptr;
    // The return value says whether there is room for more, not whether s was stored. With max 2,
    // the first new shape returns true, the second is stored and returns false, and a repeated
    // shape leaves the count as it was.
    bool Add(Shape* s)
    {
        if (actors)
            return AddActor(&s->GetActor());
        for (u32 i = 0; unique && i < count; ++i)
            if (out[i] == s)
                return count < max;
        if (count < max)
            out[count++] = s;
        return count < max;
    }
    // once: the query cannot meet the actor again (its one object, seen once).
    bool AddActor(Actor* a, bool once = false)
    {
        // Room is checked before Insert, so an actor that does not fit is not marked as seen. With
        // once set, the seen set is bypassed and the actor is not recorded there, so a second call
        // for it would list it twice.
        if (count < max && (once || seen->Insert(a)))
            actors[count++] = a;
        return count < max;
    }
};

// The volume of a bounds-mode query (each candidate shape's world box against it): a
// sphere, or an oriented box.
struct SphereVolume {
    btVector3 centre;
    float radius2;
    explicit SphereVolume(const Sphere& s) : centre(ToBt(s.center)), radius2(s.radius * s.radius) {}
    bool Touches(const btVector3& lo, const btVector3& hi) const
    {
        // Clamping the centre into the box gives the box's nearest point. For centre 0, radius 2
        // and a box from 1 to 3 in x around the axis, that point is x = 1, and 1 <= 4 touches. A
        // centre inside the box gives distance 0.
        btVector3 q = centre;
        q.setMax(lo);
        q.setMin(hi);
        return (q - centre).length2() <= radius2;
    }
};

struct BoxVolume {
    // Held by reference: the caller's box must live until the query ends.
    const Box& box;
    explicit BoxVolume(const Box& b) : box(b) {}
    bool Touches(const btVector3& lo, const btVector3& hi) const
    {
        Box aabb;
        // Goes from corners to centre and half extents: 1 to 3 becomes centre 2 with extent 1.
        aabb.center = FromBt((lo + hi) * 0.5f);
        aabb.extents = FromBt((hi - lo) * 0.5f);
        return World::BoxesIntersect(aabb, box, true);
    }
};

// Broadphase callback of the bounds mode. It narrows in steps: object bounds, then kind and
// groups, then each part of a compound. Returning true asks for the next candidate, false says the
// list is full.
template <class Volume>
struct BoundsOverlap : btBroadphaseAabbCallback {
    u32 type, groups;
    ShapeList& list;
    Volume volume;
    BoundsOverlap(u32 t, u32 g, ShapeList& l, const Volume& v) : type(t), groups(g), list(l), volume(v) {}

    bool Touches(const btVector3& lo, const btVector3& hi) const { return volume.Touches(lo, hi); }

    // The object's bounds hold every shape of it: most candidates end on them before their
    // object is looked at.
    bool process(const btBroadphaseProxy* proxy) override
    {
        if (!Touches(proxy->m_aabbMin, proxy->m_aabbMax))
            return true;
        const Actor* a = QueryActor(proxy, type, groups, true);
        if (!a)
            return true;
        const auto* o = static_cast<const btCollisionObject*>(proxy->m_clientObject);
        // A trigger object carries one shape, whose bounds and group have both been tested by now,
        // so it can be added directly. In actor mode Add turns it into its actor.
        if (o->getUserIndex() == OBJECT_TRIGGER)
            return list.Add(static_cast<Shape*>(o->getUserPointer()));
        const u32 bits = BodyBitsOf(o);
        // The broadphase visits each object once: an actor without trigger objects comes once.
        const bool once = !(bits & BODY_TRIGGERS);
        if (bits & BODY_COMPOUND)
            return AddParts(o, const_cast<Actor*>(a), once);
        // One shape: the proxy's bounds are its bounds (with the library's 2 cm margin), and
        // its group passed with the body's.
        if (list.actors)
            return list.AddActor(const_cast<Actor*>(a), once);
        Shape* s = static_cast<Shape*>(o->getCollisionShape()->getUserPointer());
        return !s || list.Add(s);
    }

    // The parts of a compound body, each on its own bounds; kept out of the common path.
    [[gnu::noinline]] bool AddParts(const btCollisionObject* o, Actor* a, bool once)
    {
        const auto* children = static_cast<const btCompoundShape*>(o->getCollisionShape());
        const btTransform& t = o->getWorldTransform();
        for (int i = 0; i < children->getNumChildShapes(); ++i) {
            const btCollisionShape* child = children->getChildShape(i);
            Shape* s = static_cast<Shape*>(child->getUserPointer());
            // The body passed if one of its shapes is in the groups; the others are sorted out
            // here, along with children that have no shape attached.
            if (!s || !((1u << s->GetGroup()) & groups))
                continue;
            btVector3 lo, hi;
            // The child's transform is relative to the body, so it is combined with the body's to
            // get a world box. The compound's bounds may touch the volume in a gap where no child
            // does.
            child->getAabb(t * children->getChildTransform(i), lo, hi);
            if (!Touches(lo, hi))
                continue;
            if (list.actors) // one touching shape is enough for its actor
                return list.AddActor(a, once);
            if (!list.Add(s))
                return false;
        }
        return true;
    }
};

// Accurate mode: contact points of the volume with each shape.
struct AccurateOverlap : btCollisionWorld::ContactResultCallback {
    const btCollisionObject* probe;
    u32 type, groups;
    ShapeList& list;
    AccurateOverlap(const btCollisionObject* p, u32 t, u32 g, ShapeList& l) : probe(p), type(t), groups(g), list(l) {}
    bool needsCollision(btBroadphaseProxy* proxy) const override
    {
        // Once the list is full, remaining objects are refused before their contacts are computed.
        return list.count < list.max && QueryActor(proxy, type, groups, true) != nullptr;
    }
    btScalar addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper* w0, int, int i0,
                             const btCollisionObjectWrapper* w1, int, int i1) override
    {
        // Bullet also reports points for pairs that are close but apart. A positive distance is
        // such a gap; zero or less is touching or overlapping.
        if (cp.getDistance() > 0.0f)
            return 0;
        // The probe may come as either side of the pair, so the other side and its own index have
        // to be picked together.
        const bool probeFirst = w0->getCollisionObject() == probe;
        Shape* s = SceneNative::ShapeOfWrap(probeFirst ? w1 : w0, probeFirst ? i1 : i0);
        if (s && !s->IsWheel() && ((1u << s->GetGroup()) & groups))
            list.Add(s);
        return 0;
    }
};

// Gathers one hit per shape along the sweep. It returns the closest fraction unchanged, so the
// sweep is not cut short at the first hit and shapes farther along are found too.
struct SweepCollector : btCollisionWorld::ConvexResultCallback {
    u32 type, groups;
    SweepHit hits[MAX_SWEEP_CANDIDATES];
    u32 count = 0;
    SweepCollector(u32 t, u32 g) : type(t), groups(g) {}
    bool needsCollision(btBroadphaseProxy* proxy) const override
    {
        const auto* o = static_cast<const btCollisionObject*>(proxy->m_clientObject);
        return o->getUserIndex() == OBJECT_BODY && QueryActor(proxy, type, groups, false);
    }
    btScalar addSingleResult(btCollisionWorld::LocalConvexResult& r, bool normalInWorldSpace) override
    {
        const int index = r.m_localShapeInfo ? r.m_localShapeInfo->m_triangleIndex : -1;
        Shape* s = SceneNative::ShapeOf(r.m_hitCollisionObject, index);
        if (!s || s->IsTrigger() || !((1u << s->GetGroup()) & groups))
            return m_closestHitFraction;
        // A shape may be hit more than once, for instance through several triangles. The earliest
        // contact wins: 0.6 followed by 0.4 leaves t at 0.4.
        for (u32 i = 0; i < count; ++i)
            if (hits[i].hitShape == s) {
                if (r.m_hitFraction < hits[i].t) {
                    hits[i].t = r.m_hitFraction;
                    hits[i].point = FromBt(r.m_hitPointLocal);
                    hits[i].normal = FromBt(r.m_hitNormalLocal);
                }
                return m_closestHitFraction;
            }
        if (count < MAX_SWEEP_CANDIDATES) {
            SweepHit& h = hits[count++];
            h.t = r.m_hitFraction;
            h.hitShape = s;
            h.point = FromBt(r.m_hitPointLocal);
            btVector3 n = normalInWorldSpace
                              ? r.m_hitNormalLocal
                              : r.m_hitCollisionObject->getWorldTransform().getBasis() * r.m_hitNormalLocal;
            h.normal = FromBt(n);
        }
        return m_closestHitFraction;
    }
};

// Whether any solid shape of the kinds and groups may hold the start volume: bounds of
// the candidates against the volume's bounds, planes by their distance.
// Whether any triangle of a mesh or height field lies near a box (world space): the
// shape's own tree answers without touching the triangles far away.
struct AnyTriangle : btTriangleCallback {
    bool found = false;
    void processTriangle(btVector3*, int, int) override { found = true; }
};

// Moves the world box into the mesh's space and asks the mesh for triangles there. The answer is
// coarse, a reason to run the contact test and not proof of contact.
bool TrianglesNear(const btCollisionObject* o, const btConcaveShape* mesh, const btVector3& lo, const btVector3& hi)
{
    // The contact test reaches a little beyond the shapes: so does this.
    const btVector3 margin(0.1f, 0.1f, 0.1f);
    const btTransform inverse = o->getWorldTransform().inverse();
    // Starts inverted, so the first corner sets both bounds.
    btVector3 localLo(BT_LARGE_FLOAT, BT_LARGE_FLOAT, BT_LARGE_FLOAT);
    btVector3 localHi(-BT_LARGE_FLOAT, -BT_LARGE_FLOAT, -BT_LARGE_FLOAT);
    for (int c = 0; c < 8; ++c) {
        // The three bits of c choose low or high per axis: c = 5 is high x, low y, high z. All
        // eight are needed because under rotation any of them can become an extreme; a square of
        // half size 1 turned by 45 degrees needs about 1.41.
        const btVector3 corner((c & 1) ? hi.x() : lo.x(), (c & 2) ? hi.y() : lo.y(), (c & 4) ? hi.z() : lo.z());
        const btVector3 local = inverse * corner;
        localLo.setMin(local);
        localHi.setMax(local);
    }
    AnyTriangle any;
    mesh->processAllTriangles(&any, localLo - margin, localHi + margin);
    return any.found;
}

// Cheap check of whether the contact test at the start of a sweep is worth running. Sweep must
// fill in the filters, the bounds, centre and half before passing it to the broadphase.
struct StartCandidates : btBroadphaseAabbCallback {
    u32 type, groups;
    btVector3 lo, hi, centre, half;
    bool any = false;
    bool process(const btBroadphaseProxy* proxy) override
    {
        // The broadphase visits every candidate whatever this returns: once one may hold
        // the volume, a later one that cannot (a level's mesh or plane, whose bounds hold
        // everything) must not take the answer back.
        if (any)
            return false;
        const auto* o = static_cast<const btCollisionObject*>(proxy->m_clientObject);
        if (o->getUserIndex() != OBJECT_BODY || !QueryActor(proxy, type, groups, false))
            return true;
        const btCollisionShape* root = o->getCollisionShape();
        // Planes must be handled before the concave branch, since Bullet counts a static plane as
        // concave as well.
        if (root->getShapeType() == STATIC_PLANE_PROXYTYPE) {
            const auto* plane = static_cast<const btStaticPlaneShape*>(root);
            const btVector3 n = o->getWorldTransform().getBasis() * plane->getPlaneNormal();
            // Moves the plane constant to world space: constant 2 on a body at height 3 with an
            // upward normal gives 5.
            const float d = plane->getPlaneConstant() + n.dot(o->getWorldTransform().getOrigin());
            // Half the size of the box measured along the normal. With an upward normal, d = 0 and
            // half height 1, a centre at 5 is clear (5 > 1) and one at 0.5 is not. A centre behind
            // the plane also counts, as that side is solid.
            const float reach = std::fabs(n.x()) * half.x() + std::fabs(n.y()) * half.y() + std::fabs(n.z()) * half.z();
            any = n.dot(centre) - d <= reach;
        } else if (root->isConcave()) {
            // A level's mesh spans the level: only triangles near the volume count.
            any = TrianglesNear(o, static_cast<const btConcaveShape*>(root), lo, hi);
        } else {
            // For convex and compound bodies, meeting bounds are enough to call for the contact
            // test, which then decides.
            any = true;
        }
        return !any;
    }
};

// Fills hits with the shapes overlapped at the start, then those met along motion by rising t, and
// returns how many were written, at most maxHits. t is the fraction of motion: 0.25 of a 4 unit
// move is 1 unit.
u32 Sweep(const Scene& scene, const btConvexShape& shape, const btTransform& start, const Vec3& motion, u32 type,
          u32 maxHits, SweepHit* hits, u32 groups)
{
    SceneNative* n = scene.GetNative();
    // Shapes the volume starts in come first, at t = 0.
    Shape* startShapes[MAX_SWEEP_CANDIDATES];
    ShapeList list{startShapes, MAX_SWEEP_CANDIDATES};
    StartCandidates candidates;
    candidates.type = type;
    candidates.groups = groups;
    shape.getAabb(start, candidates.lo, candidates.hi);
    candidates.centre = (candidates.lo + candidates.hi) * 0.5f;
    candidates.half = (candidates.hi - candidates.lo) * 0.5f;
    n->broadphase->aabbTest(candidates.lo, candidates.hi, candidates);
    // Skipping the contact test when no candidate is near leaves the start list empty, and the
    // sweep below still runs.
    if (candidates.any) {
        btCollisionObject probe;
        probe.setCollisionShape(const_cast<btConvexShape*>(&shape));
        probe.setWorldTransform(start);
        AccurateOverlap overlap(&probe, type, groups, list);
        n->world->contactTest(&probe, overlap);
    }

    SweepCollector sweep(type, groups);
    btTransform end = start;
    end.setOrigin(start.getOrigin() + ToBt(motion));
    // Without motion there is nothing to sweep, so the result is just the shapes overlapped at the
    // start.
    if (motion.Dot(motion) > 0.0f)
        n->world->convexSweepTest(&shape, start, end, sweep, 0.0f);
    // Bullet finds shapes in broadphase order. Sorting first means that a small maxHits keeps the
    // nearest of those collected.
    std::sort(sweep.hits, sweep.hits + sweep.count, [](const SweepHit& a, const SweepHit& b) { return a.t < b.t; });

    u32 out = 0;
    for (u32 i = 0; i < list.count && out < maxHits; ++i) {
        // The overlap callback lets triggers through, as overlap queries want them; a sweep
        // reports solid shapes only.
        if (startShapes[i]->IsTrigger())
            continue;
        SweepHit& h = hits[out++];
        h = SweepHit();
        h.t = 0.0f;
        h.hitShape = startShapes[i];
        h.point = FromBt(start.getOrigin());
        // No contact is kept for a start overlap, so the normal simply opposes the motion: moving
        // by (0, 0, -3) gives (0, 0, 1). For zero motion Bullet's safeNormalize returns the x
        // axis.
        h.normal = FromBt(-ToBt(motion).safeNormalize());
    }
    for (u32 i = 0; i < sweep.count && out < maxHits; ++i) {
        bool started = false;
        // The sweep may meet a start shape again. With A at the start and A, B, C from the sweep,
        // the output is A, B, C with A at t = 0.
        for (u32 k = 0; k < list.count && !started; ++k)
            started = startShapes[k] == sweep.hits[i].hitShape;
        if (!started)
            hits[out++] = sweep.hits[i];
    }
    return out;
}

} // namespace

Shape* Scene::RaycastClosestShape(const Ray& ray, ShapesType type, RaycastHit& hit, u32 groups, float maxDist) const
{
    btVector3 from, to;
    if (!RaySegment(*this, ray, maxDist, from, to))
        return nullptr;
    ClosestRay cb(from, to, type, groups, maxDist);
    m_native->world->rayTest(from, to, cb);
    // hit is left as the caller had it on a miss; it is written only together with a non-null
    // return.
    if (!cb.best.shape)
        return nullptr;
    hit = cb.best;
    return hit.shape;
}

u32 Scene::RaycastAllShapes(const Ray& ray, IRaycastReport& report, ShapesType type, u32 groups, float maxDist) const
{
    btVector3 from, to;
    if (!RaySegment(*this, ray, maxDist, from, to))
        return 0;
    AllRays cb(from, to, type, groups, maxDist, report);
    m_native->world->rayTest(from, to, cb);
    // The number of OnHit calls made, which can exceed the number of different shapes.
    return cb.count;
}

namespace {

void OverlapSphere(const Scene& scene, const Sphere& sphere, ShapesType type, u32 groups, bool accurate,
                   ShapeList& list)
{
    SceneNative* n = scene.GetNative();
    if (accurate) {
        // A negative radius is treated as a point here.
        btSphereShape geom(std::max(sphere.radius, 0.0f));
        btCollisionObject probe;
        probe.setCollisionShape(&geom);
        btTransform t;
        t.setIdentity();
        t.setOrigin(ToBt(sphere.center));
        probe.setWorldTransform(t);
        AccurateOverlap cb(&probe, type, groups, list);
        n->world->contactTest(&probe, cb);
    } else {
        // Also spares the linear search through the results for each added shape.
        list.unique = false; // the broadphase visits each object once
        const btVector3 r(sphere.radius, sphere.radius, sphere.radius);
        BoundsOverlap<SphereVolume> cb(type, groups, list, SphereVolume(sphere));
        n->broadphase->aabbTest(ToBt(sphere.center) - r, ToBt(sphere.center) + r, cb);
    }
}

void OverlapOBB(const Scene& scene, const Box& box, ShapesType type, u32 groups, bool accurate, ShapeList& list)
{
    SceneNative* n = scene.GetNative();
    const btTransform t(ToBt(box.rot), ToBt(box.center));
    btBoxShape geom(ToBt(box.extents));
    if (accurate) {
        geom.setMargin(0.0f);
        btCollisionObject probe;
        probe.setCollisionShape(&geom);
        probe.setWorldTransform(t);
        AccurateOverlap cb(&probe, type, groups, list);
        n->world->contactTest(&probe, cb);
    } else {
        list.unique = false;
        btVector3 lo, hi;
        // The upright box around the turned one selects the candidates; BoxVolume then tests them
        // against the turned box itself.
        geom.getAabb(t, lo, hi);
        BoundsOverlap<BoxVolume> cb(type, groups, list, BoxVolume(box));
        n->broadphase->aabbTest(lo, hi, cb);
    }
}

// A list for the distinct actors of one query.
ShapeList ActorList(const Scene& scene, u32 maxActors, Actor** actors)
{
    ShapeList list{nullptr, std::min(maxActors, SeenActors::MAX_ACTORS)};
    list.actors = actors;
    list.seen = &scene.GetNative()->seen;
    list.seen->Begin();
    return list;
}

} // namespace

u32 Scene::OverlapSphereShapes(const Sphere& sphere, ShapesType type, u32 maxShapes, Shape** shapes, u32 groups,
                               bool accurate) const
{
    ShapeList list{shapes, maxShapes};
    // With no room asked for, the query is skipped and shapes is not touched. A count equal to
    // maxShapes may mean that more were there.
    if (maxShapes)
        OverlapSphere(*this, sphere, type, groups, accurate, list);
    return list.count;
}

u32 Scene::OverlapOBBShapes(const Box& box, ShapesType type, u32 maxShapes, Shape** shapes, u32 groups,
                            bool accurate) const
{
    ShapeList list{shapes, maxShapes};
    if (maxShapes)
        OverlapOBB(*this, box, type, groups, accurate, list);
    return list.count;
}

u32 Scene::OverlapSphereActors(const Sphere& sphere, ShapesType type, u32 maxActors, Actor** actors, u32 groups,
                               bool accurate) const
{
    ShapeList list = ActorList(*this, maxActors, actors);
    // Tests the capped size from ActorList, so a zero maxActors returns 0 without a query.
    if (list.max)
        OverlapSphere(*this, sphere, type, groups, accurate, list);
    return list.count;
}

u32 Scene::OverlapOBBActors(const Box& box, ShapesType type, u32 maxActors, Actor** actors, u32 groups,
                            bool accurate) const
{
    ShapeList list = ActorList(*this, maxActors, actors);
    if (list.max)
        OverlapOBB(*this, box, type, groups, accurate, list);
    return list.count;
}

u32 Scene::LinearOBBSweep(const Box& box, const Vec3& motion, u32 shapesType, u32 maxHits, SweepHit* hits,
                          u32 groups) const
{
    // Bullet's box takes half sizes, so extents are measured from the centre to the faces.
    btBoxShape geom(ToBt(box.extents));
    return Sweep(*this, geom, btTransform(ToBt(box.rot), ToBt(box.center)), motion, shapesType, maxHits, hits, groups);
}

// Builds a capsule from the segment p0 to p1, centred on its middle, and turns it from Bullet's y
// axis onto the segment before sweeping it.
u32 Scene::LinearCapsuleSweep(const Capsule& capsule, const Vec3& motion, u32 shapesType, u32 maxHits,
                              SweepHit* hits, u32 groups) const
{
    const btVector3 p0 = ToBt(capsule.p0), p1 = ToBt(capsule.p1);
    const btVector3 axis = p1 - p0;
    const float height = axis.length();
    // Height in Bullet is the distance between the centres of the two caps, which is just the
    // segment's length; the radius comes on top at both ends.
    btCapsuleShape geom(capsule.radius, height);
    btTransform t;
    t.setIdentity();
    t.setOrigin((p0 + p1) * 0.5f);
    // A segment of almost no length has no direction to divide out; the capsule is then in effect
    // a sphere and needs no rotation.
    if (height > 1e-6f) {
        // The library's capsule lies along y.
        const btVector3 y(0, 1, 0);
        const btVector3 dir = axis / height;
        // The cross product is the turning axis, its length the sine and the dot product the
        // cosine. For a segment along +x, c is (0, 0, -1) with s = 1 and cosine 0, a turn of 90
        // degrees that takes y to x.
        const btVector3 c = y.cross(dir);
        const float s = c.length();
        if (s > 1e-6f)
            t.setRotation(btQuaternion(c / s, std::atan2(s, y.dot(dir))));
        else if (y.dot(dir) < 0.0f)
            t.setRotation(btQuaternion(btVector3(1, 0, 0), SIMD_PI));
    }
    return Sweep(*this, geom, t, motion, shapesType, maxHits, hits, groups);
}

} // namespace zel::sdk
