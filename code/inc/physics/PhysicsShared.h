// PhysicsShared: what the game's physics users share: bodies built from definitions
// (primitives and models' collision data), their network state, joints, ragdolls and
// multi-bodies, character controllers and force fields, which actors lie in a sphere or a
// box, and the game material behind a shape. Engine space throughout, except the model's
// collision data, which is the layer's.
#pragma once

#include "kernel/MathMatrix.h"
#include "physics/PhysicsEvents.h"
#include "physics/PhysicsJoint.h"
#include "platform/physics/SdkActor.h"

namespace zel {

namespace ai {
class GameMaterial;
}
class IPhysicsBodyEntity;
class IPhysicsBoneLookup;
class NetDeltaContext;
class PhysicsActor;
class PhysicsController;
class PhysicsForceField;
class ScriptDict;
struct CharacterControllerParams;
struct ForceFieldParams;
struct PhysicsModel;
struct PhysicsModelShape;
struct ShapeIterator;

constexpr float PHYSICS_LARGEST_FLOAT = 3.4028235e38f;
constexpr u32 RAGDOLL_MAX_BODIES = 32;
constexpr u32 MULTIBODY_MAX_BODIES = 64;
constexpr u32 SIMPLE_DYNAMIC_MAX_SHAPES = 16;

// The body of a primitive actor. The name is kept by pointer: it must outlive the actor.
struct PhysicsBodyParams {
    const char* name = "SOLID";
    u16 materialIndex = 0;
    float mass = 400.0f;
    u16 actorGroup = 0;
    u16 shapeGroup = 0;
    float rotDrag = 7.0f; // the body's maximum angular velocity
    float damping = 0.1f;
    float rotDamping = 0.1f;
    bool collidable = true;
    bool hasMassPose = false;
    bool hasInertia = false;
    Matrix4 massPose; // rotation "mass_orient", fourth row "mass_center"
    Vec3 inertia{1.0f, 1.0f, 1.0f};
};

// The body of a model body.
struct ModelBodyParams {
    int materialIndex = -1; // -1: each shape's own material
    float rotDrag = 7.0f;
    float damping = 0.1f;
    float rotDamping = 0.1f;
    float mass = 400.0f;
    u16 actorGroup = 0;
    bool hasMassPose = false;
    bool hasInertia = false;
    Matrix4 massPose;
    Vec3 inertia{1.0f, 1.0f, 1.0f};
    float breakForce = PHYSICS_LARGEST_FLOAT;
    float breakTorque = PHYSICS_LARGEST_FLOAT;
};

// The game materials as the body builders need them; the game's material manager
// registers itself.
class IGameMaterialLookup {
public:
    virtual ~IGameMaterialLookup() = default;
    // The named game material's physics material index (its effects loaded once); false
    // when there is no such game material.
    virtual bool GetPhysMaterialIndex(const char* name, u16& index) = 0;
};

// Receives the shapes of a freshly built model body (vehicles collect their wheels).
class IShapeReceiver {
public:
    virtual ~IShapeReceiver() = default;
    virtual void ReceiveShapes(ShapeIterator& shapes) = 0;
};

struct RagdollEntry {
    PhysicsActor* body = nullptr;
    PhysicsJoint* joint = nullptr; // joins this body to its parent
    i32 parent = -1;
};

struct RagdollBodies {
    i32 count = 0;
    RagdollEntry entries[RAGDOLL_MAX_BODIES];
    i32 bones[RAGDOLL_MAX_BODIES] = {};

    RagdollBodies() { Clear(); }
    void Clear()
    {
        count = 0;
        for (u32 i = 0; i < RAGDOLL_MAX_BODIES; ++i) {
            entries[i] = RagdollEntry();
            bones[i] = -1;
        }
    }
};

struct MultiBodyParts {
    i32 bodyCount = 0;
    i32 jointCount = 0;
    i32 bones[MULTIBODY_MAX_BODIES] = {};
    PhysicsActor* bodies[MULTIBODY_MAX_BODIES] = {};
    PhysicsJoint* joints[MULTIBODY_MAX_BODIES] = {};
};

// The blow that starts an entity's ragdoll.
struct RagdollHit {
    Vec3 velocityChange;
    u32 forceMode = sdk::VELOCITY_CHANGE;
    Vec3 localPoint; // in the hit body's frame
    i32 bone = -1;   // the bone of the hit body
};

constexpr u32 OVERLAP_MAX_ACTORS = 128;
constexpr u32 OVERLAP_MAX_SHAPES = 256;

// The distinct layer actors found by an overlap query (at most 128). The record points
// into its own storage, so it is not copied.
struct OverlapResult {
    i32 cursor = 0;
    i32 count = 0;
    sdk::Actor** actors = storage;
    sdk::Actor* storage[OVERLAP_MAX_ACTORS] = {};

    OverlapResult() = default;
    OverlapResult(const OverlapResult&) = delete;
    OverlapResult& operator=(const OverlapResult&) = delete;
    void Clear()
    {
        cursor = 0;
        count = 0;
        actors = storage;
    }
};

class PhysicsShared {
public:
    static void SetGameMaterialLookup(IGameMaterialLookup* lookup);
    // The named game material's physics material index through the installed lookup;
    // false without a lookup or such a material.
    static bool FindGameMaterial(const char* name, u16& index);

    // Bodies from definitions. Null on refusal; the wrappers come bound, the caller sets
    // owner, listeners and user flags. No params: the defaults of PhysicsBodyParams.
    static void ReadBodyParams(const ScriptDict& definition, PhysicsBodyParams& params);
    // A body's mass in kilograms from a definition's key. 0 or less keeps its meaning to the
    // caller (the shapes' density decides); a positive mass outside the range a stored body
    // may have (PHYSICS_BLOB_MIN_MASS .. PHYSICS_BLOB_MAX_MASS) logs one ERROR and, like an
    // absent key or a value that is not a finite number, leaves out as it was. True when out
    // took the value.
    static bool ReadMass(const ScriptDict& definition, const char* key, float& out);
    static void ReadModelBodyParams(const ScriptDict& table, ModelBodyParams& params);
    static PhysicsActor* CreateBoxActor(const PhysicsBodyParams* params, const Vec3& halfExtents,
                                        const Matrix4& worldPose, const Matrix4* shapePose, bool kinematic);
    static PhysicsActor* CreateSphereActor(const PhysicsBodyParams* params, const Vec3& centre, float radius,
                                           bool kinematic);
    static PhysicsActor* CreatePlaneActor(const Vec3& p0, const Vec3& p1, const Vec3& p2);
    static PhysicsActor* CreateSimpleDynamic(const PhysicsModel& model, const Matrix4& worldPose, bool kinematic,
                                             const ScriptDict& definition);
    static PhysicsActor* CreateSimpleDynamicWithShapes(const PhysicsModel& model, const Matrix4& worldPose,
                                                       const ScriptDict& definition, IShapeReceiver* receiver);
    static PhysicsActor* CreateShapeBody(u32 shapeIndex, const PhysicsModel& model, const Matrix4& worldPose,
                                         const ScriptDict& definition);
    // One descriptor per shape type, shared: the next call for the same type overwrites it.
    static sdk::ShapeDesc& MakeShapeDesc(const PhysicsModelShape& shape);
    // Takes the actor out of play: no collision, no gravity, no listeners.
    static void DetachBody(PhysicsActor* actor);
    static void SaveActorState(PhysicsActor* actor, NetDeltaContext& context);
    // False when the stream ended inside the state; a null actor reads it and drops it.
    static bool LoadActorState(PhysicsActor* actor, NetDeltaContext& context, float t);

    // Explicit joints (see PhysicsJoint); a missing actor joins the other to the world.
    static PhysicsJoint* CreateSphericalJoint(PhysicsActor* a0, PhysicsActor* a1, const SphericalJointParams& params);
    static PhysicsJoint* CreateRevoluteJoint(PhysicsActor* a0, PhysicsActor* a1, const RevoluteJointParams& params);
    static PhysicsJoint* CreateD6Joint(PhysicsActor* a0, PhysicsActor* a1, const D6JointParams& params);

    // Multi-bodies and ragdolls from a model's bodies and joints. A failed build leaves
    // nothing behind.
    static bool CreateMultiBody(IPhysicsBodyEntity& entity, const ScriptDict& definition, MultiBodyParts& parts);
    static void ReleaseMultiBody(MultiBodyParts& parts);
    static bool CreateRagdoll(const PhysicsModel& model, const Matrix4& worldPose, const ScriptDict& definition,
                              const IPhysicsBoneLookup& bones, RagdollBodies& set);
    static bool CreateEntityRagdoll(IPhysicsBodyEntity& entity, RagdollBodies& set, float totalMass,
                                    const RagdollHit* hit);
    static void ReleaseRagdoll(RagdollBodies& set);
    static void PushRagdoll(const Vec3& velocityChange, RagdollBodies& set, PhysicsActor* hitBody);
    static PhysicsActor* RaycastRagdoll(const Vec3& origin, const Vec3& direction, const RagdollBodies& set);

    // Character controllers and force fields; null on refusal, without a log line.
    static PhysicsController* CreateController(const CharacterControllerParams& params);
    static PhysicsForceField* CreateForceField(const ForceFieldParams& params, const Matrix4& pose);

    // Overlap queries made so far (sphere, box and posed box alike), for the benchmarks
    // that replay a recorded run's queries; the caller resets it.
    static u32& OverlapCount();
    // Shapes whose bounds touch the sphere; kinds: 1 static, 2 dynamic, 3 both.
    static OverlapResult& OverlapSphere(const Vec3& centre, float radius, u32 kinds, u32 groups, bool unique,
                                        OverlapResult& result);
    static OverlapResult& OverlapBoxByPose(const Vec3& centre, const Vec3& halfExtents, const Quaternion& orientation,
                                           u32 kinds, u32 groups, bool unique, OverlapResult& result);
    // Always unique; accurate tests the shapes themselves, not their bounds.
    static OverlapResult& OverlapBox(const OrientedBox& box, u32 kinds, u32 groups, bool accurate,
                                     OverlapResult& result);

    static ai::GameMaterial* GetShapeGameMaterial(const sdk::Shape& shape);
    static ai::GameMaterial* GetShapeGameMaterialByIndex(u16 index);
};

} // namespace zel
