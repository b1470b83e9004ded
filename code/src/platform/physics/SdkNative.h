// The library side of the physics layer: what the layer's classes hold of the rigid-body
// library, the conversions and the filter callbacks. Only the layer's own files include
// this header.
#pragma once

#include <cmath>
#include <cstdint>

#include <btBulletCollisionCommon.h>
#include <btBulletDynamicsCommon.h>

#include "platform/physics/SdkChangeGrid.h"
#include "platform/physics/SdkMeshes.h"
#include "platform/physics/SdkWorld.h"

namespace zel::sdk {

inline btVector3 ToBt(const Vec3& v)
{
    return btVector3(v.x, v.y, v.z);
}
inline Vec3 FromBt(const btVector3& v)
{
    return Vec3(v.x(), v.y(), v.z());
}
inline btMatrix3x3 ToBt(const Mat33& m)
{
    return btMatrix3x3(m.m[0][0], m.m[0][1], m.m[0][2], m.m[1][0], m.m[1][1], m.m[1][2], m.m[2][0], m.m[2][1],
                       m.m[2][2]);
}
inline Mat33 FromBt(const btMatrix3x3& b)
{
    Mat33 m;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m.m[r][c] = b[r][c];
    return m;
}
inline btTransform ToBt(const Mat34& p)
{
    return btTransform(ToBt(p.M), ToBt(p.t));
}
inline Mat34 FromBt(const btTransform& t)
{
    return {FromBt(t.getBasis()), FromBt(t.getOrigin())};
}

inline bool IsFinite(const Vec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}
inline bool IsFinite(const Mat33& m)
{
    for (int r = 0; r < 3; ++r)
        if (!IsFinite(Vec3(m.m[r][0], m.m[r][1], m.m[r][2])))
            return false;
    return true;
}

// Inverse effective mass of a body at offset rel from its centre along dir; 0 for bodies
// that do not give way (none, static or kinematic).
inline float InverseMassAlong(const btRigidBody* body, const btVector3& rel, const btVector3& dir)
{
    if (!body || body->getInvMass() <= 0.0f || body->isKinematicObject())
        return 0.0f;
    const btVector3 c = rel.cross(dir);
    return body->getInvMass() + c.dot(body->getInvInertiaTensorWorld() * c);
}

// What a library collision object stands for (its user index).
enum ObjectKind : int {
    OBJECT_FOREIGN = -1, // query volumes and other objects of nobody (the library's default)
    OBJECT_BODY = 1,    // an actor's body; user pointer: the Actor
    OBJECT_TRIGGER = 2, // a trigger shape's follower; user pointer: the Shape
};

// What the per-pair callbacks of a step read of an actor without touching it: its body's
// second user index holds these bits, its third the actor's id.
enum BodyBits : u32 {
    BODY_MOVES = 0x1,        // dynamic and not kinematic: contacts push it
    BODY_NO_COLLISION = 0x2, // the actor's collision is off
    BODY_DYNAMIC = 0x4,      // has a body (kinematic included): "dynamic shapes" of queries
    BODY_QUERY_MANY = 0x8,   // its solid shapes lie in more than one group
    BODY_COMPOUND = 0x10,    // its solid shapes are children of a compound
    BODY_TRIGGERS = 0x20,    // the actor has trigger shapes (objects of their own)
    BODY_GROUP_SHIFT = 8,      // actor group, 5 bits
    BODY_DOMINANCE_SHIFT = 13, // dominance group (0 for one out of range), 5 bits
    BODY_QUERY_SHIFT = 18,     // 1 + the one group of its solid shapes, or 0, 6 bits
    BODY_REPORTS_SHIFT = 24,   // the low 8 bits of the actor's contact report flags
};
inline u32 BodyBitsOf(const btCollisionObject* o)
{
    return u32(o->getUserIndex2());
}
inline u32 BodyGroup(u32 bits)
{
    return (bits >> BODY_GROUP_SHIFT) & 0x1Fu;
}
inline u32 BodyDominance(u32 bits)
{
    return (bits >> BODY_DOMINANCE_SHIFT) & 0x1Fu;
}
inline u32 BodyReports(u32 bits)
{
    return bits >> BODY_REPORTS_SHIFT;
}
// Whether the solid shapes of a body lie in one of the groups; queryBits: the actor's, read
// only when the bits cannot tell.
inline bool BodyInGroups(u32 bits, u32 groups, const u32* queryBits)
{
    const u32 one = (bits >> BODY_QUERY_SHIFT) & 0x3Fu;
    if (one)
        return ((1u << (one - 1)) & groups) != 0;
    return (bits & BODY_QUERY_MANY) && queryBits && (*queryBits & groups) != 0;
}
inline u32 BodyId(const btCollisionObject* o)
{
    return u32(o->getUserIndex3());
}

struct ActorNative {
    btRigidBody* body = nullptr;
    btCompoundShape* compound = nullptr; // null while the body uses one shape directly
    btEmptyShape* empty = nullptr;       // the body's shape while it has no solid shape
    u32 groupBits = 0;    // groups of the solid shapes that collide
    u32 collideMask = 0;  // groups those collide with
    u32 queryBits = 0;    // groups of every solid shape, for queries
    bool inWorld = false;
    bool movedByTarget = false;
};

struct ShapeNative {
    btCollisionShape* shape = nullptr;   // null for wheels
    btTriangleIndexVertexArray* mesh = nullptr; // a mesh shape's copied points and triangles
    ConvexMesh* convex = nullptr; // the cooked hull the shape holds
    float* meshPoints = nullptr;
    int* meshIndices = nullptr;
    btCollisionObject* trigger = nullptr; // the follower of a trigger shape
    u32 serial = 0;
};

// The scene's library objects and the reused buffers of a step.
struct ContactEntry {
    u64 key;
    int manifold;
    u32 flags; // the pair's report flags
};
struct TrackedPair {
    u64 key;
    Actor* a0;
    Actor* a1;
    u32 flags;
};
struct PendingContact {
    ContactPair pair;
    u32 events;
    u32 firstPoint;
};
struct PendingTrigger {
    Shape* trigger;
    Shape* other;
    u32 status;
};
struct TriggerEntry {
    u64 key;
    Shape* trigger;
    Shape* other;
};

struct JointNative {
    btGeneric6DofSpring2Constraint* constraint = nullptr;
    btJointFeedback feedback;
};
// One wheel's contact while the tire impulses of a sub-step are worked out.
struct WheelWork {
    Wheel* wheel;
    btRigidBody* body;
    btRigidBody* ground; // null unless the ground is a body that moves
    btRigidBody* groundBody; // the ground's body, moving or not, for its velocity
    btVector3 rel, groundRel, forward, side;
    float radius, inertia, limitLong, limitLat, accLong, accLat, brakeLeft;
    int axle; // 0 turns with the tire, 1 held by the brake, 2 held (override or no mass)
};

struct PendingBreak {
    Joint* joint; // null once the joint was released
    float force;
};

// The actors one query has met, in constant time: slots hold the query's number, so a new
// query empties the table without touching it. Main thread only, as every query.
class SeenActors {
public:
    // Room for the distinct actors of one query.
    static constexpr u32 MAX_ACTORS = 256;

    void Begin()
    {
        if (++m_query == 0) { // the numbers wrapped: forget every slot once
            for (Slot& s : m_slots)
                s = Slot();
            m_query = 1;
        }
    }
    // True the first time an actor is offered in this query. At most MAX_ACTORS distinct
    // actors per query.
    bool Insert(const Actor* a)
    {
        u32 i = u32((reinterpret_cast<std::uintptr_t>(a) >> 4) * 0x9E3779B1u) >> (32 - BITS);
        for (;; i = (i + 1) & (SIZE - 1)) {
            Slot& s = m_slots[i];
            if (s.query != m_query) {
                s = {a, m_query};
                return true;
            }
            if (s.actor == a)
                return false;
        }
    }

private:
    // Twice the actors of a query: probes stay short and always end.
    static constexpr u32 BITS = 9;
    static constexpr u32 SIZE = 1u << BITS;
    static_assert(SIZE >= 2 * MAX_ACTORS);
    struct Slot {
        const Actor* actor = nullptr;
        u32 query = 0;
    };
    Slot m_slots[SIZE];
    u32 m_query = 0;
};

// The broad phase that stamps the change grid with every body it gains or loses and every
// bounds that move (the old and the new place): the library moves bounds for the step,
// for poses set from outside and for filters refreshed, all through here. Moved bounds
// stamp the groups queries see the object in; gained and lost ones every group.
class StampingBroadphase : public btDbvtBroadphase {
public:
    explicit StampingBroadphase(ChangeGrid& grid) : m_grid(grid) {}

    btBroadphaseProxy* createProxy(const btVector3& aabbMin, const btVector3& aabbMax, int shapeType, void* userPtr,
                                   int group, int mask, btDispatcher* dispatcher) override
    {
        m_grid.Note(FromBt(aabbMin), FromBt(aabbMax), ChangeGrid::ALL_GROUPS);
        return btDbvtBroadphase::createProxy(aabbMin, aabbMax, shapeType, userPtr, group, mask, dispatcher);
    }
    void destroyProxy(btBroadphaseProxy* proxy, btDispatcher* dispatcher) override
    {
        m_grid.Note(FromBt(proxy->m_aabbMin), FromBt(proxy->m_aabbMax), ChangeGrid::ALL_GROUPS);
        btDbvtBroadphase::destroyProxy(proxy, dispatcher);
    }
    void setAabb(btBroadphaseProxy* proxy, const btVector3& aabbMin, const btVector3& aabbMax,
                 btDispatcher* dispatcher) override
    {
        if (!SameXyz(proxy->m_aabbMin, aabbMin) || !SameXyz(proxy->m_aabbMax, aabbMax)) {
            // Each place on its own: a body put far away does not stamp all between.
            u32 body = 0;
            const u32 groups = QueryGroups(proxy, body);
            m_grid.Note(FromBt(proxy->m_aabbMin), FromBt(proxy->m_aabbMax), groups, body);
            m_grid.Note(FromBt(aabbMin), FromBt(aabbMax), groups, body);
        }
        btDbvtBroadphase::setAabb(proxy, aabbMin, aabbMax, dispatcher);
    }

private:
    // The library's own comparison reads the unused fourth lane as well.
    static bool SameXyz(const btVector3& a, const btVector3& b)
    {
        return a.x() == b.x() && a.y() == b.y() && a.z() == b.z();
    }
    // The groups queries see the proxy's object in, and the id of its actor (0: none).
    static u32 QueryGroups(const btBroadphaseProxy* proxy, u32& body);

    ChangeGrid& m_grid;
};

class DebugCollector;

struct SceneNative {
    Scene* scene = nullptr;
    btDefaultCollisionConfiguration* config = nullptr;
    btCollisionDispatcher* dispatcher = nullptr;
    ChangeGrid changes;
    btDbvtBroadphase* broadphase = nullptr;
    btSequentialImpulseConstraintSolver* solver = nullptr;
    btDiscreteDynamicsWorld* world = nullptr;
    btOverlapFilterCallback* filter = nullptr;
    DebugCollector* debug = nullptr;

    btAlignedObjectArray<u64> ignoredPairs; // sorted (low id << 32 | high id)
    u32 triggerCount = 0;
    u32 nextShapeSerial = 1;

    btAlignedObjectArray<ContactEntry> entries;
    btAlignedObjectArray<TrackedPair> touching, previousTouching;
    btAlignedObjectArray<TriggerEntry> inside, previousInside;
    btAlignedObjectArray<PendingContact> contacts;
    btAlignedObjectArray<ContactPoint> points;
    btAlignedObjectArray<PendingTrigger> triggers;
    btAlignedObjectArray<Actor*> woken, slept;
    btAlignedObjectArray<Actor*> clamped; // bodies with an angular velocity cap
    btAlignedObjectArray<Joint*> joints;
    btAlignedObjectArray<Wheel*> wheels; // creation order
    btAlignedObjectArray<WheelWork> wheelWork;
    btAlignedObjectArray<Controller*> controllers; // creation order
    btAlignedObjectArray<ForceField*> forceFields;  // creation order
    u32 noiseState = 0x9E3779B9u;                   // the force fields' noise, seeded per scene
    SeenActors seen;                                // distinct actors of an overlap query

    // Before a sub-step: the force fields' forces.
    void ApplyForceFields();
    // Whether contacts of the pair push each side (phase-1 rule: a one-sided pair pushes neither).
    bool PairResponds(const btCollisionObject* o0, const btCollisionObject* o1) const;
    // The report flags of a pair of actors' bodies.
    u32 PairReportFlags(u32 bits0, u32 bits1) const;
    // The filters' test of a pair of actors' bodies, on the bits and ids of the bodies and
    // the groups of their proxies.
    bool BodiesCollide(const btCollisionObject* o0, const btCollisionObject* o1, const btBroadphaseProxy* p0,
                       const btBroadphaseProxy* p1) const;
    // After a sub-step in mode 2: the dominated side of each one-sided pair gives way.
    void ResolveDominance();
    btAlignedObjectArray<PendingBreak> breaks;
    Joint* delivering = nullptr; // the joint whose break the callback is hearing of
    btAlignedObjectArray<ActiveTransform> active;
    btAlignedObjectArray<DebugPoint> debugPoints;
    btAlignedObjectArray<DebugLine> debugLines;
    btAlignedObjectArray<DebugTriangle> debugTriangles;

    bool IsIgnored(u32 idA, u32 idB) const;
    // The filters of the pair of objects: actors, flags, groups, ignored pairs.
    static bool PairAllowed(const btCollisionObject* o0, const btCollisionObject* o1);
    static bool Owned(const btCollisionObject* o)
    {
        return o->getUserIndex() == OBJECT_BODY || o->getUserIndex() == OBJECT_TRIGGER;
    }
    // Actor of a body or trigger follower, or null.
    static Actor* ActorOf(const btCollisionObject* o);
    // The layer's shape of an object's part: index is the compound child index.
    static Shape* ShapeOf(const btCollisionObject* o, int index);
    // The shape behind a wrapper of the library's collision callbacks.
    static Shape* ShapeOfWrap(const btCollisionObjectWrapper* wrap, int index);

    // One sub-step's notifications.
    void ScanContacts(float step);
    // Queues the end of a pair that stopped touching, when the pair asks for it.
    void EndTouch(const TrackedPair& gone);
    // After ScanContacts, which gathers the trigger pairs of the sub-step.
    void ScanTriggers();
    void TakeTriggerManifold(const btPersistentManifold* pm, bool triggerFirst);
    void WakeTouchingMovers();
    void ForgetActor(Actor& actor);
    // Stamps the change grid where the actor's body and trigger followers lie: something
    // queries read of it changed other than its bounds (filter bits, mass, shape flags).
    void NoteActorChange(const Actor& actor);
    // After a sub-step: breaking limits, then projection.
    void CheckJoints();
    // Delivers the breaks of the last Simulate.
    void DeliverBreaks(IJointNotify* notify);
    // Detaches the joints of an actor that leaves the scene.
    void DetachJoints(Actor& actor);
    void ForgetShape(Shape& shape);
    // Before a sub-step: suspension, tire and axle of every wheel.
    void UpdateWheels(float step);
    // Wheels stop referring to a shape (or to every shape of an actor) that goes away.
    void ForgetWheelContacts(const Actor* actor, const Shape* shape);
};

// Installs the process-wide callbacks of the collision library (child pairs, materials).
void InstallFilterCallbacks();
// The scene whose materials new contact points take (null: none).
void SetMaterialScene(Scene* scene);
btOverlapFilterCallback* CreateOverlapFilter(SceneNative* native);
btCollisionDispatcher* CreateDispatcher(btCollisionConfiguration* config, SceneNative* native);

// Combined friction and restitution of two materials.
void CombineMaterials(const MaterialDesc& a, const MaterialDesc& b, float& friction, float& restitution);

// The world's parameter of the scene's world.
float SceneParameter(const Scene& scene, u32 param);

} // namespace zel::sdk
