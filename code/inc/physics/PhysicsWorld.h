// PhysicsWorld: the one physics layer world and the scene of the running level, the two
// physics heaps, the actor pool and the event queues. Once per frame Update steps the
// scene in equal fixed sub-steps, copies the pose of every moved body into its
// PhysicsActor and its owner, then delivers joint breaks, triggers and contacts to the
// listeners on the actors. The layer's callbacks only queue; game code runs after the step.
//
// Space: the engine's (x, y, z) is the layer's (x, y, -z); the converters here are the
// only place poses cross. Main thread only.
//
//     PhysicsWorld::Init();                  // start-up
//     PhysicsWorld::CreateScene(desc);       // level load, then the level's tables
//     PhysicsWorld::Update(frameTime);       // each frame
//     PhysicsWorld::ReleaseScene();          // level end
//     PhysicsWorld::Shutdown();              // exit
#pragma once

#include "kernel/MathMatrix.h"
#include "kernel/Memory.h"
#include "physics/PhysicsEvents.h"
#include "platform/physics/SdkWorld.h"

namespace zel {

namespace ai {
class GameMaterial;
}
class ScriptDict;
class PhysicsActor;
class PhysicsController;

constexpr u32 PHYSICS_MT_BUDGET = 268435456;
constexpr u32 PHYSICS_ST_BUDGET = 67108864;
constexpr u32 PHYSICS_MAX_ACTOR_SHAPES = 32;
constexpr u16 PHYSICS_INVALID_MATERIAL = 0xFFFF;
constexpr float PHYSICS_MIN_DT = 0.0025f;
// The most sub-steps one update runs (also the scene's maximum): a second of game time at
// the default rate. The game's clock gives a frame at most half a second, which the physics
// covers whole, so a long frame moves the bodies as far as the game logic moves everything
// else; only a longer frame (a stall with the clamp off, a large time scale) loses the rest.
constexpr u32 PHYSICS_MAX_SUBSTEPS = 60;

class PhysicsWorld {
public:
    static bool Init();
    static void Shutdown();
    static bool IsInitialized();

    // Copies the caller's descriptor (bounds and the rest) and sets gravity, callbacks,
    // 1/60 s maximum step and 8 sub-steps.
    static bool CreateScene(const sdk::SceneDesc& desc);
    // A level's scene: rays of unlimited length are cut to the level box (engine space).
    // With the level's entity count, the pair pools are sized to it.
    static bool CreateScene(const Vec3& boundsMin, const Vec3& boundsMax, u32 entities = 0);
    // The pair pools for a level of that many entities: room for a few contacts each.
    static u32 PairPoolFor(u32 entities);
    static void ReleaseScene();
    static sdk::World* GetSdk();
    static sdk::Scene* GetScene();

    // Change stamps of the running scene (engine space): a query's answer found at a stamp
    // still holds while nothing it can see changed inside a box round what it touched
    // (bodies of the collision groups it reads made, removed or moved, their filters,
    // masses and shape flags); any height counts. Moves of the ignored body (one the
    // query's filter always skips, such as the walker's own) do not count. 0 and
    // "changed" without a scene.
    static u64 GetChangeStamp();
    static bool ChangedSince(u64 stamp, const Vec3& boxMin, const Vec3& boxMax, u32 groups,
                             const PhysicsActor* ignored = nullptr);

    // One frame: step, fetch, pose sync, event delivery.
    static void Update(float dt);
    // Nanoseconds of the clock spent in Update since the process started: what a frame's
    // physics costs, for measures that compare the rest of the frame with it.
    static u64 GetUpdateNanoseconds();
    // Settles a freshly loaded scene: two 1/15 s updates with the bodies held kinematic,
    // then asleep.
    static void SettleFrozen();
    // The sub-step time of the update in progress, valid through the event delivery; 0 otherwise.
    static float GetStepTime();
    // Sets the step time that GetStepTime answers, for code that delivers recorded
    // contacts itself (tests, replays); the next Update sets and clears it again.
    static void SetStepTime(float step);

    static void Simulate(float elapsed, float step, u32 count);
    static bool FetchResults();
    static void DeliverEvents();
    // n = ceil(dt x rate) in double precision, step = dt / n, elapsed = n x step.
    static u32 ComputeSubSteps(float dt, float rate, float& step, float& elapsed);

    // The level's tables in the running scene (nothing without one): contact report
    // events of an actor group pair, whether two shape groups collide, and the two
    // dominance factors of a dominance group pair.
    static void SetActorGroupPairFlags(u16 group0, u16 group1, u32 flags);
    static void SetGroupCollisionFlag(u16 group0, u16 group1, bool collide);
    static void SetDominanceGroupPair(u16 group0, u16 group1, float dominance0, float dominance1);

    static void IgnoreActorPair(PhysicsActor* a, PhysicsActor* b);
    static void RestoreActorPair(PhysicsActor* a, PhysicsActor* b);

    // The conversions between engine and layer space.
    static Matrix4& MatrixFromNx(const sdk::Mat34& src, Matrix4& dst);
    static sdk::Mat34& MatrixToNx(const Matrix4& src, sdk::Mat34& dst);
    static sdk::Mat33& Matrix33ToNx(const Matrix4& src, sdk::Mat33& dst);
    static sdk::Box& ToNxBox(const OrientedBox& src, sdk::Box& dst);
    static sdk::Vec3 ToSdk(const Vec3& v) { return sdk::Vec3(v.x, v.y, -v.z); }
    static Vec3 FromSdk(const sdk::Vec3& v) { return Vec3(v.x, v.y, -v.z); }

    // Actors of the scene; null beyond 32 shapes or when the scene refuses. The shapes get
    // their visualisation flags from the switches of the visualisation variables.
    static sdk::Actor* CreateActor(const sdk::ActorDesc& desc, const sdk::ShapeDesc& shape);
    static sdk::Actor* CreateActorWithShapes(const sdk::ActorDesc& desc, const sdk::ShapeDesc* const* shapes, u32 count);

    // Materials from "GameData/physics/main.lua".
    static void LoadMaterials();
    static u16 CreateMaterial(const ScriptDict& definition, const char* name, ai::GameMaterial* userData);
    static void ReleaseMaterial(u16 index);
    static const ScriptDict& GetPhysicsTable();
    static const ScriptDict& GetMaterialsTable();

    // Visualisation and debug geometry (layer space).
    static void ApplyVisualizationCvars();
    static const sdk::DebugPoint* GetDebugPoints(u32& count);
    static const sdk::DebugLine* GetDebugLines(u32& count);
    static const sdk::DebugTriangle* GetDebugTriangles(u32& count);
    // The scene counted now (null without a scene); the statistics page calls it per frame.
    static const sdk::SceneStats* GetSceneStats();
    static bool BoxesIntersect(const OrientedBox& a, const OrientedBox& b);
    // Whether a shape of an actor shows its geometry under the visualisation switches.
    static bool ShapeVisualized(bool dynamicActor, u16 group);

    static sdk::Shape* RaycastClosestShape(const sdk::Ray& ray, u32 shapesType, sdk::RaycastHit& hit, u32 groups,
                                           float maxDist, u32 hints);

    // Joint holders queue their breaks here (during the step).
    static void QueueJointBreak(PhysicsJoint* joint, IJointBreakListener* listener, float breakingForce);

    // Releases of actors asked for while events are delivered wait until the delivery ends.
    static bool IsDelivering();
    static void DeferRelease(PhysicsActor* actor);
    static void DeferControllerRelease(PhysicsController* controller);

    // The heaps: "PhysicsMT" holds the layer's memory, "PhysicsST" the pools and queues.
    static MemoryManager& GetHeapMT();
    static UnlockedMemoryManager& GetHeapST();
};

} // namespace zel
