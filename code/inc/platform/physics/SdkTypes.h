// The physics layer's value types, flags and descriptors. The layer (namespace zel::sdk)
// wraps the rigid-body library; everything above it sees only these types. Space is the
// library's: right-handed, y up, metres, seconds, kilograms. The engine's left-handed
// space crosses into it only through PhysicsWorld's converters.
//
// Matrices are for column vectors: p' = R p + t, R stored row by row.
#pragma once

#include <cmath>

#include "kernel/Types.h"

namespace zel::sdk {

struct Vec3 {
    float x = 0.0f, y = 0.0f, z = 0.0f;
    constexpr Vec3() = default;
    constexpr Vec3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
    Vec3 operator+(const Vec3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    Vec3 operator-(const Vec3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    Vec3 operator*(float s) const { return {x * s, y * s, z * s}; }
    Vec3 operator-() const { return {-x, -y, -z}; }
    Vec3& operator+=(const Vec3& o) { x += o.x; y += o.y; z += o.z; return *this; }
    bool operator==(const Vec3& o) const { return x == o.x && y == o.y && z == o.z; }
    float Dot(const Vec3& o) const { return x * o.x + y * o.y + z * o.z; }
    Vec3 Cross(const Vec3& o) const { return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x}; }
    float Length() const { return std::sqrt(Dot(*this)); }
};

struct Mat33 {
    float m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    Vec3 operator*(const Vec3& v) const
    {
        return {m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z, m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
                m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z};
    }
    Mat33 operator*(const Mat33& o) const
    {
        Mat33 r;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                r.m[i][j] = m[i][0] * o.m[0][j] + m[i][1] * o.m[1][j] + m[i][2] * o.m[2][j];
        return r;
    }
    Mat33 Transposed() const
    {
        Mat33 r;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                r.m[i][j] = m[j][i];
        return r;
    }
};

// A rigid pose: rotation then translation.
struct Mat34 {
    Mat33 M;
    Vec3 t;
    Vec3 operator*(const Vec3& p) const { return M * p + t; }
    Mat34 operator*(const Mat34& o) const { return {M * o.M, M * o.t + t}; }
    Mat34 Inverse() const
    {
        Mat33 rt = M.Transposed();
        return {rt, -(rt * t)};
    }
};

// An oriented box: centre, half extents, rotation.
struct Box {
    Vec3 center;
    Vec3 extents;
    Mat33 rot;
};

struct Sphere {
    Vec3 center;
    float radius = 0.0f;
};

// A capsule between two points.
struct Capsule {
    Vec3 p0, p1;
    float radius = 0.0f;
};

struct Ray {
    Vec3 orig;
    Vec3 dir; // unit length, or zero (which hits nothing)
};

enum ShapesType : u32 {
    STATIC_SHAPES = 1,  // shapes of actors without a body
    DYNAMIC_SHAPES = 2, // shapes of actors with a body, kinematic ones included
    ALL_SHAPES = 3,
};

enum ForceMode : u32 {
    FORCE = 0,
    IMPULSE = 1,
    VELOCITY_CHANGE = 2,
    SMOOTH_IMPULSE = 3,         // spread over the sub-steps of the next Simulate
    SMOOTH_VELOCITY_CHANGE = 4, // likewise
    ACCELERATION = 5,
};

enum ActorFlag : u32 {
    AF_DISABLE_COLLISION = 0x1, // nothing collides with the actor, its triggers are silent
    AF_DISABLE_RESPONSE = 0x2,  // contacts are made and reported but push nothing
};

enum BodyFlag : u32 {
    BF_DISABLE_GRAVITY = 0x1,
    BF_FROZEN_POS_X = 0x2,
    BF_FROZEN_POS_Y = 0x4,
    BF_FROZEN_POS_Z = 0x8,
    BF_FROZEN_ROT_X = 0x10,
    BF_FROZEN_ROT_Y = 0x20,
    BF_FROZEN_ROT_Z = 0x40,
    BF_FROZEN = 0x7E,
    BF_KINEMATIC = 0x80,
    BF_VISUALIZATION = 0x100,
    BF_ENERGY_SLEEP_TEST = 0x800, // accepted, not simulated
};

enum ShapeFlag : u32 {
    SF_TRIGGER_ON_ENTER = 0x1,
    SF_TRIGGER_ON_LEAVE = 0x2,
    SF_TRIGGER_ON_STAY = 0x4,
    SF_TRIGGER_ENABLE = 0x7,
    SF_VISUALIZATION = 0x8,
    SF_DISABLE_COLLISION = 0x10,
    SF_DISABLE_RAYCASTING = 0x40,
    SF_POINT_CONTACT_FORCE = 0x80,
};

enum ContactEvent : u32 {
    IGNORE_PAIR = 0x1,
    NOTIFY_ON_START_TOUCH = 0x2,
    NOTIFY_ON_END_TOUCH = 0x4,
    NOTIFY_ON_TOUCH = 0x8,
    NOTIFY_FORCES = 0x80,
};

enum TriggerFlag : u32 {
    TRIGGER_ON_ENTER = 0x1,
    TRIGGER_ON_LEAVE = 0x2,
    TRIGGER_ON_STAY = 0x4,
};

enum ShapeType : u32 {
    SHAPE_PLANE = 0,
    SHAPE_SPHERE = 1,
    SHAPE_BOX = 2,
    SHAPE_CAPSULE = 3,
    SHAPE_WHEEL = 4,
    SHAPE_CONVEX = 5,
    SHAPE_MESH = 6,
};

enum CombineMode : u32 {
    COMBINE_AVERAGE = 0,
    COMBINE_MIN = 1,
    COMBINE_MULTIPLY = 2,
    COMBINE_MAX = 3,
};

enum MaterialFlag : u32 {
    MF_ANISOTROPIC = 0x1,
    MF_DISABLE_FRICTION = 0x10,
    MF_DISABLE_STRONG_FRICTION = 0x20,
};

enum WheelFlag : u32 {
    WF_WHEEL_AXIS_CONTACT_NORMAL = 0x1, // accepted; the suspension runs along the shape's -y
    WF_INPUT_LAT_SLIPVELOCITY = 0x2,    // accepted
    WF_INPUT_LNG_SLIPVELOCITY = 0x4,    // accepted
    WF_UNSCALED_SPRING_BEHAVIOR = 0x8,  // accepted
    WF_AXLE_SPEED_OVERRIDE = 0x10,      // the axle speed stays as set
    WF_EMULATE_LEGACY_WHEEL = 0x20,     // accepted
    WF_CLAMPED_FRICTION = 0x40,         // tire impulses clamped by the curves (the only model)
};

struct SpringDesc {
    float spring = 0.0f;      // N/m
    float damper = 0.0f;      // N s/m
    float targetValue = 0.0f; // rest point as a fraction of the travel, 0 fully extended
};

// A tire force curve over slip, as a fraction of the wheel's load: a rise from 0 to the
// extremum, a fall to the asymptote, flat beyond; odd in the slip. A stiffness of 0 gives
// no force at all.
struct TireFunctionDesc {
    float extremumSlip = 1.0f;
    float extremumValue = 0.02f;
    float asymptoteSlip = 2.0f;
    float asymptoteValue = 0.01f;
    float stiffnessFactor = 1000000.0f;

    float Evaluate(float slip) const;
    bool IsValid() const;
};

struct WheelDesc {
    float suspensionTravel = 1.0f;
    SpringDesc suspension;
    float inverseWheelMass = 1.0f;
    TireFunctionDesc longitudalTireForceFunction;
    TireFunctionDesc lateralTireForceFunction;
    float motorTorque = 0.0f;
    float brakeTorque = 0.0f; // N m; very large values hold the wheel
    float steerAngle = 0.0f;  // about the shape's y axis
    u32 flags = 0;            // WheelFlag
};

// What a wheel touched in the last sub-step.
struct WheelContactData {
    Vec3 contactPoint;
    Vec3 contactNormal;
    Vec3 longitudalDirection;
    Vec3 lateralDirection;
    float contactForce = 0.0f; // suspension load, N
    float longitudalSlip = 0.0f;
    float lateralSlip = 0.0f;
    float longitudalImpulse = 0.0f;
    float lateralImpulse = 0.0f;
    u16 otherShapeMaterialIndex = 0;
    float contactPosition = 0.0f; // distance of the wheel centre below the shape's origin
};

constexpr u32 MAX_COLLISION_GROUPS = 32;
constexpr u32 MAX_ACTOR_GROUPS = 32;
constexpr u32 MAX_SUB_STEPS = 8;
constexpr u16 INVALID_MATERIAL = 0xFFFF;

struct MaterialDesc {
    float dynamicFriction = 0.0f;
    float staticFriction = 0.0f;
    float restitution = 0.0f;
    float dynamicFrictionV = 0.0f;
    float staticFrictionV = 0.0f;
    Vec3 dirOfAnisotropy{1.0f, 0.0f, 0.0f};
    u32 flags = 0;
    u32 frictionCombineMode = COMBINE_AVERAGE;
    u32 restitutionCombineMode = COMBINE_AVERAGE;
};

struct ShapeDesc {
    ShapeType type = SHAPE_BOX;
    Mat34 localPose;
    u32 flags = 0;
    u16 group = 0;
    u16 materialIndex = 0;
    float density = 1.0f;
    float mass = -1.0f;      // > 0 overrides density x volume
    float skinWidth = -1.0f; // accepted, the library's margin is used
    const char* name = nullptr;
    void* userData = nullptr;
    Vec3 dimensions;         // box half extents
    float radius = 0.0f;     // sphere, capsule
    float height = 0.0f;     // capsule: distance of the two sphere centres, along y
    Vec3 normal{0.0f, 1.0f, 0.0f}; // plane: normal . p = d
    float d = 0.0f;
    // Triangle mesh (actors without a body): points as x, y, z and three point indices per
    // triangle; copied.
    const float* meshPoints = nullptr;
    u32 meshPointCount = 0;
    const u32* meshTriangles = nullptr;
    u32 meshTriangleCount = 0;
    // Cooked meshes (SdkMeshes.h): a hull for SHAPE_CONVEX; for SHAPE_MESH in place of the
    // points above. The shape holds a reference.
    class ConvexMesh* convexMesh = nullptr;
    class TriangleMesh* triangleMesh = nullptr;
    // Wheels (SHAPE_WHEEL, with radius): a ray along the shape's -y, the axle along its x.
    WheelDesc wheel;
};

struct BodyDesc {
    Mat34 massLocalPose;
    Vec3 massSpaceInertia; // zero: computed from the shapes
    float mass = 0.0f;     // <= 0: from the shapes' densities
    Vec3 linearVelocity;
    Vec3 angularVelocity;
    float wakeUpCounter = 0.4f;
    float linearDamping = 0.0f;
    float angularDamping = 0.05f;
    float maxAngularVelocity = -1.0f; // < 0: no limit
    u32 flags = 0;                    // BodyFlag
    u32 solverIterationCount = 4;     // accepted; the scene's solver runs its own count
};

struct ActorDesc {
    Mat34 globalPose;
    const BodyDesc* body = nullptr; // null: a static actor
    float density = 0.0f;           // > 0 replaces the shapes' own densities
    u32 flags = 0;                  // ActorFlag
    u16 group = 0;                  // actor group of the contact report table
    u16 dominanceGroup = 0;
    u32 contactReportFlags = 0;     // ContactEvent bits OR-ed with the group pair flags
    const char* name = nullptr;
    void* userData = nullptr;
    const ShapeDesc* const* shapes = nullptr;
    u32 shapeCount = 0;
};

struct SceneDesc {
    Vec3 gravity{0.0f, -9.8f, 0.0f};
    float maxTimestep = 1.0f / 60.0f;
    u32 maxIter = MAX_SUB_STEPS;
    u32 flags = 0;
    bool hasBounds = false;
    Vec3 boundsMin, boundsMax; // rays of unlimited length are cut to these bounds
    // Contact manifolds and collision algorithms kept in pools, each; 0: the most a
    // level may need (SCENE_MAX_PAIR_POOL). A pool that runs dry takes from the heap.
    u32 pairPool = 0;
};
constexpr u32 SCENE_MAX_PAIR_POOL = 16384;

} // namespace zel::sdk
