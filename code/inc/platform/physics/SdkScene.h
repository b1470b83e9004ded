// A physics layer scene: actors, materials, the collision and report tables, stepping in
// fixed sub-steps, the notifications of a step and the scene queries.
//
//     scene->Simulate(elapsed, step, count); // count sub-steps of step seconds
//     scene->FetchResults();                 // calls the callbacks, builds the moved list
//
// Notifications are gathered per sub-step while Simulate runs and handed to the callback
// objects inside FetchResults in this order: joint breaks, wake and sleep, triggers, contacts. Queries and
// changes must not run between Simulate and FetchResults. One thread.
#pragma once

#include "platform/physics/SdkActor.h"
#include "platform/physics/SdkJoint.h"
#include "platform/physics/SdkForceField.h"
#include "platform/physics/SdkWheel.h"

namespace zel::sdk {

class World;
struct SceneNative;

struct ContactPoint {
    Shape* shape0 = nullptr; // on the pair's actor 0
    Shape* shape1 = nullptr;
    Vec3 position;
    Vec3 normal;             // pushes actor 0 away from actor 1
    float separation = 0.0f;
    float normalForce = 0.0f; // only when a shape has SF_POINT_CONTACT_FORCE
    i32 featureIndex0 = -1;
    i32 featureIndex1 = -1;
};

struct ContactPair {
    Actor* actors[2] = {nullptr, nullptr};
    Vec3 sumNormalForce;   // on actor 0, newtons
    Vec3 sumFrictionForce; // on actor 0, newtons
    const ContactPoint* points = nullptr;
    u32 pointCount = 0;
};

class IUserNotify {
public:
    virtual ~IUserNotify() = default;
    virtual void OnWake(Actor** actors, u32 count) = 0;
    virtual void OnSleep(Actor** actors, u32 count) = 0;
};

class IContactReport {
public:
    virtual ~IContactReport() = default;
    virtual void OnContactNotify(const ContactPair& pair, u32 events) = 0;
};

class ITriggerReport {
public:
    virtual ~ITriggerReport() = default;
    virtual void OnTrigger(Shape& triggerShape, Shape& otherShape, u32 status) = 0;
};

// Receives the hits of RaycastAllShapes; false stops the query. A report that only needs
// hits nearer than some distance says so through GetMaxDistance, which lets the query skip
// the rest of the ray.
class IRaycastReport {
public:
    virtual ~IRaycastReport() = default;
    virtual bool OnHit(const RaycastHit& hit) = 0;
    virtual float GetMaxDistance() const { return 3.4028235e38f; }
};

struct SweepHit {
    float t = 1.0f; // fraction of the motion, 0 when the volume starts in contact
    Shape* hitShape = nullptr;
    Vec3 point;
    Vec3 normal;
};

struct ActiveTransform {
    Actor* actor = nullptr;
    void* userData = nullptr;
    Mat34 actor2World;
};

// Debug geometry records, in this layer's space. Colours are 0xAARRGGBB.
struct DebugPoint {
    Vec3 p;
    u32 color;
};
struct DebugLine {
    Vec3 p0, p1;
    u32 color;
};
struct DebugTriangle {
    Vec3 p0, p1, p2;
    u32 color;
};

class Material {
public:
    u16 GetIndex() const { return m_index; }
    const MaterialDesc& GetDesc() const { return m_desc; }
    void LoadFromDesc(const MaterialDesc& desc) { m_desc = desc; }
    void* userData = nullptr;

private:
    friend class Scene;
    friend struct SceneNative;
    MaterialDesc m_desc;
    u16 m_index = 0;
    bool m_used = false;
};

// What GatherStats counts, as indices into SceneStats::counters.
enum SceneStat : u32 {
    STAT_MATERIALS = 0,
    STAT_ACTORS,
    STAT_DYNAMIC_ACTORS,
    STAT_SHAPES,
    STAT_DYNAMIC_SHAPES,
    STAT_STATIC_SHAPES,
    STAT_JOINTS,
    STAT_PAIRS,          // overlapping pairs of the broad phase
    STAT_AWAKE_DYNAMIC,  // dynamic actors that are not asleep
    STAT_COUNT,
};

struct SceneStats {
    u32 counters[24] = {};
};

class Scene {
public:
    static void* operator new(size_t size);
    static void operator delete(void* p);

    World& GetWorld() const { return *m_world; }
    Vec3 GetGravity() const { return m_desc.gravity; }

    void SetUserNotify(IUserNotify* notify) { m_notify = notify; }
    void SetUserContactReport(IContactReport* report) { m_contactReport = report; }
    void SetUserTriggerReport(ITriggerReport* report) { m_triggerReport = report; }
    void SetJointNotify(IJointNotify* notify) { m_jointNotify = notify; }

    // Null when the description is refused (no shape, more than 32 shapes on a shape list
    // is left to the caller).
    Actor* CreateActor(const ActorDesc& desc);
    void ReleaseActor(Actor& actor);
    u32 GetActorCount() const { return m_actorCount; }
    Actor* const* GetActors() const { return m_actors; }

    // Null when the description is refused (see JointDesc::IsValid).
    Joint* CreateJoint(const JointDesc& desc);
    void ReleaseJoint(Joint& joint);
    u32 GetJointCount() const;
    Joint* GetJoint(u32 i) const;

    // Contact report flags of a pair of actor groups.
    void SetActorGroupPairFlags(u16 group0, u16 group1, u32 flags);
    u32 GetActorGroupPairFlags(u16 group0, u16 group1) const;
    // Whether shapes of the two collision groups collide.
    void SetGroupCollisionFlag(u16 group0, u16 group1, bool collide);
    bool GetGroupCollisionFlag(u16 group0, u16 group1) const;
    // Pair flags of two actors; IGNORE_PAIR keeps them apart until it is cleared again.
    void SetActorPairFlags(Actor& a, Actor& b, u32 flags);
    u32 GetActorPairFlags(Actor& a, Actor& b) const;
    // How much contacts between actors of two dominance groups move each side: 1 pushed as
    // usual, 0 not at all (as if infinitely heavy). Unset pairs are (1, 1). A pair with one
    // side 0 is, in mode 1, reported but pushes neither actor; in mode 2 only the side with
    // 1 gives way.
    void SetDominanceGroupPair(u16 group0, u16 group1, float dominance0, float dominance1);
    void GetDominanceGroupPair(u16 group0, u16 group1, float& dominance0, float& dominance1) const;
    void SetDominanceMode(u32 mode) { m_dominanceMode = mode == 2 ? 2u : 1u; }
    u32 GetDominanceMode() const { return m_dominanceMode; }

    // Force fields; null when the description is refused.
    ForceField* CreateForceField(const ForceFieldDesc& desc);
    void ReleaseForceField(ForceField& field);
    u32 GetForceFieldCount() const;
    ForceField* GetForceField(u32 i) const;

    // Material 0 is the default; CreateMaterial gives null when the table is full.
    Material* CreateMaterial(const MaterialDesc& desc);
    void ReleaseMaterial(Material& material);
    Material* GetMaterialFromIndex(u16 index);
    u16 GetHighestMaterialIndex() const { return m_materialCount; }

    // Runs count sub-steps of step seconds (count is capped at the scene's maximum of 8).
    void Simulate(float elapsed, float step, u32 count);
    // Calls the callbacks with the notifications of the last Simulate. False when no
    // Simulate ran since the last fetch.
    bool FetchResults();
    // Actors with a body that moved in the last Simulate, valid until the next one.
    const ActiveTransform* GetActiveTransforms(u32& count) const;
    // Sub-steps run by the last Simulate.
    u32 GetLastSubStepCount() const { return m_lastSubSteps; }
    float GetLastStep() const { return m_lastStep; }
    u64 GetTotalSubSteps() const { return m_totalSubSteps; }
    void FlushCaches() {}

    // Queries. groups: bit n admits shapes of collision group n. maxDist of the largest
    // float is cut to the scene bounds. Trigger shapes and shapes with
    // SF_DISABLE_RAYCASTING never stop a ray.
    Shape* RaycastClosestShape(const Ray& ray, ShapesType type, RaycastHit& hit, u32 groups, float maxDist) const;
    u32 RaycastAllShapes(const Ray& ray, IRaycastReport& report, ShapesType type, u32 groups, float maxDist) const;
    // Shapes overlapping the volume, in scene order, at most maxShapes. Not accurate: a
    // shape's world bounds against the volume. Accurate: the shape itself. Triggers count.
    u32 OverlapSphereShapes(const Sphere& sphere, ShapesType type, u32 maxShapes, Shape** shapes, u32 groups,
                            bool accurate) const;
    u32 OverlapOBBShapes(const Box& box, ShapesType type, u32 maxShapes, Shape** shapes, u32 groups,
                         bool accurate) const;
    // The same queries giving the distinct actors of those shapes, each once, in the order
    // their first shape is found; at most maxActors (and 256).
    u32 OverlapSphereActors(const Sphere& sphere, ShapesType type, u32 maxActors, Actor** actors, u32 groups,
                            bool accurate) const;
    u32 OverlapOBBActors(const Box& box, ShapesType type, u32 maxActors, Actor** actors, u32 groups,
                         bool accurate) const;
    // Moves the volume along motion; hits sorted by t, shapes it starts in at t = 0 first.
    u32 LinearOBBSweep(const Box& box, const Vec3& motion, u32 shapesType, u32 maxHits, SweepHit* hits,
                       u32 groups) const;
    u32 LinearCapsuleSweep(const Capsule& capsule, const Vec3& motion, u32 shapesType, u32 maxHits, SweepHit* hits,
                           u32 groups) const;

    // Change stamps (see ChangeGrid): the stamp now, and whether anything queries of the
    // groups see changed inside the box (any height) since a stamp; moves of the ignored
    // actor (one the query's filter always skips) aside.
    u64 GetChangeStamp() const;
    bool ChangedSince(u64 stamp, const Vec3& min, const Vec3& max, u32 groups,
                      const Actor* ignored = nullptr) const;

    // Debug geometry of the world as the visualisation parameters of the world ask for it,
    // rebuilt by each call; valid until the next.
    void BuildDebugRenderable();
    const DebugPoint* GetDebugPoints(u32& count) const;
    const DebugLine* GetDebugLines(u32& count) const;
    const DebugTriangle* GetDebugTriangles(u32& count) const;

    const SceneStats& GetStats() const { return m_stats; }
    // Counts the scene into the statistics now (a walk of every actor).
    const SceneStats& GatherStats();
    float GetBoundsDiagonal() const;
    // The library side, for the layer's own files.
    SceneNative* GetNative() const { return m_native; }

private:
    friend class World;
    friend class Actor;
    friend class Shape;
    friend class Joint;
    friend struct SceneNative;
    Scene() = default;
    ~Scene();
    bool Build(World& world, const SceneDesc& desc);
    void RefreshAllFilters();

    World* m_world = nullptr;
    SceneNative* m_native = nullptr;
    SceneDesc m_desc;
    IUserNotify* m_notify = nullptr;
    IContactReport* m_contactReport = nullptr;
    ITriggerReport* m_triggerReport = nullptr;
    IJointNotify* m_jointNotify = nullptr;
    Actor** m_actors = nullptr;
    u32 m_actorCount = 0;
    u32 m_actorCapacity = 0;
    u32 m_nextActorId = 1;
    u32 m_groupPairFlags[MAX_ACTOR_GROUPS][MAX_ACTOR_GROUPS] = {};
    u32 m_collideRows[MAX_COLLISION_GROUPS] = {};
    u8 m_dominance[MAX_ACTOR_GROUPS][MAX_ACTOR_GROUPS] = {}; // bit 0: group0's side moves, bit 1: group1's
    u32 m_dominanceMode = 1;
    Material m_materials[1024];
    u16 m_materialCount = 1;
    bool m_pendingResults = false;
    u32 m_lastSubSteps = 0;
    float m_lastStep = 0.0f;
    u64 m_totalSubSteps = 0;
    SceneStats m_stats;
};

} // namespace zel::sdk
