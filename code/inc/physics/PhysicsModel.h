// A model's collision data as the body builders read it: rigid bodies with their shapes,
// and the six-axis joints between them. Poses and vectors are the physics layer's space;
// names and cooked meshes belong to the model and live as long as it does, so actors
// built from it must go before it.
//
// Models load it from the collision blob of their ".mdp" file (version 6, little-endian):
//
//   0   version 6, body count B >= 1, shape count S >= 1, joint count J, (unused), T
//   24  B bodies of 68 bytes, S shapes of 76, J joints of 136 (break force and torque at
//       24 and 28 of a joint, 0 for none)
//   E = 24 + 68B + 76S + 136J: names and body parameter records, at offsets from E
//   T   cooked meshes of the physics layer, at offsets from T, to the blob's end
#pragma once

#include <string>
#include <vector>

#include "kernel/Types.h"
#include "platform/physics/SdkTypes.h"

namespace zel {

namespace sdk {
class ConvexMesh;
class TriangleMesh;
} // namespace sdk

struct PhysicsModelShape {
    sdk::Mat34 localPose; // in its body
    u32 type = sdk::SHAPE_BOX; // sdk::ShapeType numbering, 0 plane to 6 triangle mesh
    const char* name = "";
    const char* material = ""; // game material name
    // Sphere and wheel: radius; box: half extents; capsule: radius, height.
    float dimensions[3] = {0.0f, 0.0f, 0.0f};
    sdk::ConvexMesh* convexMesh = nullptr;
    sdk::TriangleMesh* triangleMesh = nullptr;
};

// The body parameter record of the blob. A float is used only when its bit is in
// `stored` (the loader clears the bits of values that are not finite and of a mass not
// above 0); the definition's keys override what is stored.
// Body flags of the collision data.
constexpr u32 PHYSICS_BODY_TRIGGER = 0x2;
constexpr u32 PHYSICS_BODY_KINEMATIC = 0x4; // the body is held where it is

struct PhysicsModelBodyParams {
    enum : u32 { ROT_DRAG = 0x1, DAMPING = 0x2, ROT_DAMPING = 0x4, MASS = 0x8 };
    u32 flags = 0; // passed on unchanged: trigger 0x2, kinematic 0x4
    float rotDrag = 0.0f;    // angular drag: the maximum angular velocity
    float damping = 0.0f;    // linear damping
    float rotDamping = 0.0f; // angular damping
    float mass = 0.0f;
    u32 stored = 0;
};

struct PhysicsModelBody {
    sdk::Mat34 pose; // in the model
    const char* name = ""; // a loaded body is named after its bone
    const char* boneName = ""; // the bone the body follows
    const PhysicsModelShape* shapes = nullptr;
    u32 shapeCount = 0;
    PhysicsModelBodyParams params;
};

// Motions of a joint: two bits per axis from bit 0 in the order x, y, z, twist, swing 1,
// swing 2; 0 locked, 1 limited, 2 free.
struct PhysicsModelJoint {
    sdk::Vec3 localAxis[2];   // the joint's x axis in each body
    sdk::Vec3 localNormal[2]; // its y axis
    sdk::Vec3 localAnchor[2];
    float linearLimit = 0.0f;
    float twistLow = 0.0f;
    float twistHigh = 0.0f;
    float swing1Limit = 0.0f;
    float swing2Limit = 0.0f;
    const char* name = "";
    i32 bodies[2] = {-1, -1}; // -1: the world
    u32 motions = 0;
    // The load (N) and torque (N m) at which the joint breaks; 0: it never breaks.
    float breakForce = 0.0f;
    float breakTorque = 0.0f;
};

struct PhysicsModelBlock;

struct PhysicsModel {
    const PhysicsModelBody* bodies = nullptr;
    u32 bodyCount = 0;
    u32 shapeCount = 0;
    const PhysicsModelJoint* joints = nullptr;
    u32 jointCount = 0;
    // What Load made (records, names, the layer's meshes); null for a hand-built model.
    PhysicsModelBlock* block = nullptr;

    // Fills an empty model from a collision blob; false (model left empty) with an ERROR
    // for a blob that does not hold together, and false without a message for a model
    // that already holds data. modelName names the model in messages.
    static bool Load(const u8* blob, u32 size, PhysicsModel& model, const char* modelName);
    // Releases the layer's meshes and the block; the model is empty again.
    static void Release(PhysicsModel& model);
};

// Offsets of the blob's records.
constexpr u32 PHYSICS_BLOB_VERSION = 6;
constexpr u32 PHYSICS_BLOB_HEADER = 24;
constexpr u32 PHYSICS_BLOB_BODY = 68;
constexpr u32 PHYSICS_BLOB_SHAPE = 76;
constexpr u32 PHYSICS_BLOB_JOINT = 136;
constexpr u32 PHYSICS_BLOB_PARAMS = 28;
// Metres: the largest primitive shape side or radius, and the farthest a body or shape
// pose may lie from its model's origin. Past them the solver's sums (masses, inertia,
// contact depths) leave single precision within a few steps.
constexpr float PHYSICS_BLOB_MAX_EXTENT = 10000.0f;
// Metres: the smallest positive primitive shape side or radius (a millimetre).
constexpr float PHYSICS_BLOB_MIN_EXTENT = 0.001f;
// How far a pose's 3 x 3 part may stray from a rotation (each entry of R Rt - I): a scaled,
// skewed or flat one gives the solver inertia and contact frames it cannot integrate.
constexpr float PHYSICS_BLOB_ROTATION_TOLERANCE = 0.001f;
// Kilograms: the range of a body's stored mass. Past it a jointed pair's mass ratio takes
// the solver out of single precision within a few steps; such a value is not used (the
// builder's is), as a value that is not a number.
constexpr float PHYSICS_BLOB_MIN_MASS = 0.01f;
constexpr float PHYSICS_BLOB_MAX_MASS = 1000000.0f;

// What the blob writer lays out (tests, fuzz seeds, the content generator).
struct PhysicsBlobShape {
    sdk::Mat34 pose;
    u32 type = sdk::SHAPE_BOX;
    std::string name;
    std::string material;
    float dimensions[3] = {0.0f, 0.0f, 0.0f};
    std::vector<u8> cooked; // convex and triangle meshes: the layer's cooked record
};

struct PhysicsBlobBody {
    sdk::Mat34 pose;
    std::string boneName;
    PhysicsModelBodyParams params; // `stored` is not written
    u32 firstShape = 0;
    u32 shapeCount = 0;
};

struct PhysicsBlob {
    std::vector<PhysicsBlobBody> bodies;
    std::vector<PhysicsBlobShape> shapes;
    std::vector<PhysicsModelJoint> joints; // names through jointNames
    std::vector<std::string> jointNames;
};

// The blob's bytes; the structure size T and E are reported for tests that break them.
std::vector<u8> WritePhysicsBlob(const PhysicsBlob& blob, u32* structureSize = nullptr, u32* namesStart = nullptr);

} // namespace zel
