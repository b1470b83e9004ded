// Force fields of the physics layer: a pose, sphere volumes in field space and a linear
// force kernel. Each sub-step every body with a body of its own (not kinematic) whose
// shape groups collide with the field's group and whose centre of mass lies in one of the
// volumes gets, in field coordinates p and v (cartesian; spherical and cylindrical give
// the radial, and axial, components only):
//
//     F = constant + P (p - positionTarget) + V (v - velocityTarget) + noise x U(-1, 1)
//
// each component divided by 1 + falloffLinear |p| + falloffQuadratic |p|^2, scaled by
// rigidBodyScale, turned back into world space and applied as a force (or, ignoring mass,
// as an acceleration).
#pragma once

#include "platform/physics/SdkTypes.h"

namespace zel::sdk {

enum ForceFieldCoordinates : u32 {
    FFC_CARTESIAN = 0,
    FFC_SPHERICAL = 1,
    FFC_CYLINDRICAL = 2, // about the field's y axis
    FFC_TOROIDAL = 3,    // about a ring of torusRadius in the field's xz plane
};

struct ForceFieldDesc {
    Mat34 pose;
    u32 coordinates = FFC_CARTESIAN;
    u16 group = 0;
    Vec3 constant;
    Mat33 positionMultiplier{{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}};
    Vec3 positionTarget;
    Mat33 velocityMultiplier{{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}};
    Vec3 velocityTarget;
    float torusRadius = 1.0f;
    Vec3 falloffLinear;
    Vec3 falloffQuadratic;
    Vec3 noise;
    float fluidScale = 1.0f;    // accepted
    float clothScale = 1.0f;    // accepted
    float softBodyScale = 1.0f; // accepted
    float rigidBodyScale = 1.0f;
    u32 ignoreMass = 0; // 1: the force is an acceleration
    u32 flags = 0;      // accepted
    const char* name = nullptr;
    void* userData = nullptr;

    bool IsValid() const;
};

class ForceField {
public:
    static void* operator new(size_t size);
    static void operator delete(void* p);

    // A sphere volume in field space; false when refused (radius not positive, no room).
    bool CreateSphereShape(const Mat34& localPose, float radius, const char* name);
    u32 GetShapeCount() const { return m_shapeCount; }
    const ForceFieldDesc& GetDesc() const { return m_desc; }
    // The force on a body at world point with world velocity and mass, zero outside.
    Vec3 ForceAt(const Vec3& point, const Vec3& velocity, float mass, float noise[3]) const;

    void* userData = nullptr;

private:
    friend class Scene;
    ForceField() = default;
    struct Sphere {
        Vec3 centre;
        float radius;
    };
    static constexpr u32 MAX_SHAPES = 16;
    ForceFieldDesc m_desc;
    Sphere m_shapes[MAX_SHAPES] = {};
    u32 m_shapeCount = 0;
};

} // namespace zel::sdk
