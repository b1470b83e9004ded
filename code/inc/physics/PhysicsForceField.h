// PhysicsForceField: the pooled holder of a force field of the physics layer (see
// SdkForceField.h for the kernel). Made by PhysicsShared::CreateForceField at a pose,
// given volumes with AddSphereShape, given back with Release. Engine space: vectors are
// mirrored in z on the way in, the multipliers with them.
#pragma once

#include "kernel/MathMatrix.h"
#include "platform/physics/SdkForceField.h"

namespace zel {

struct ForceFieldParams {
    void* owner = nullptr; // the force-field entity
    u32 type = sdk::FFC_CARTESIAN;
    u16 collisionGroup = 0;
    Vec3 constant;
    Matrix4 positionMultiplier{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}; // upper three rows
    Vec3 positionTarget;
    Matrix4 velocityMultiplier{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Vec3 velocityTarget;
    Vec3 falloffLinear;
    Vec3 falloffQuadratic;
    Vec3 noise;
    float objectScale = 1.0f;
    bool objectIgnoreMass = false;
};

class PhysicsForceField {
public:
    // Releases the layer's field from its scene.
    virtual ~PhysicsForceField();

    // A sphere volume at the field's origin; false when the layer refuses it.
    bool AddSphereShape(float radius);
    // Destructor and back to the pool.
    static void Release(PhysicsForceField* field);

    sdk::ForceField* forceField = nullptr;
    void* owner = nullptr;
};

} // namespace zel
