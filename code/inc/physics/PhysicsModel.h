// A model's collision data as the body builders read it: rigid bodies with their shapes,
// and the six-axis joints between them. Poses and vectors are the physics layer's space;
// names and cooked meshes belong to the model and live as long as it does, so actors
// built from it must go before it.
#pragma once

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

struct PhysicsModelBody {
    sdk::Mat34 pose; // in the model
    const char* name = "";
    const char* boneName = ""; // the bone the body follows
    const PhysicsModelShape* shapes = nullptr;
    u32 shapeCount = 0;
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
};

struct PhysicsModel {
    const PhysicsModelBody* bodies = nullptr;
    u32 bodyCount = 0;
    u32 shapeCount = 0;
    const PhysicsModelJoint* joints = nullptr;
    u32 jointCount = 0;
};

} // namespace zel
