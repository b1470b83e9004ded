// Fuzz target: arbitrary bytes as a model's collision blob, with the physics layer's
// cooked mesh readers behind its mesh shapes. An accepted model has every shape range,
// joint body and name inside what it made; every model is released whole (the leak
// checker sees a mesh left behind).
#include <cstdint>
#include <cstring>

#include "FuzzSupport.h"
#include "physics/PhysicsModel.h"
#include "platform/physics/SdkMeshes.h"

using namespace zel;
using fuzz::Check;

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    fuzz::StartKernelOnce();
    if (size > 0xFFFFFFFFu)
        return 0;
    zel::fuzz::Reached();
    PhysicsModel model;
    if (!PhysicsModel::Load(size ? data : nullptr, u32(size), model, "fuzz")) {
        Check(!model.bodies && !model.block);
        return 0;
    }
    Check(model.bodyCount >= 1 && model.shapeCount >= 1);
    for (u32 i = 0; i < model.bodyCount; ++i) {
        const PhysicsModelBody& b = model.bodies[i];
        Check(std::strlen(b.boneName) < size);
        for (u32 s = 0; s < b.shapeCount; ++s) {
            const PhysicsModelShape& shape = b.shapes[s];
            Check(shape.type <= sdk::SHAPE_MESH);
            Check(std::strlen(shape.name) < size && std::strlen(shape.material) < size);
            Check(shape.type != sdk::SHAPE_CONVEX || shape.convexMesh);
            Check(shape.type != sdk::SHAPE_MESH || shape.triangleMesh);
        }
    }
    for (u32 j = 0; j < model.jointCount; ++j)
        for (i32 body : model.joints[j].bodies)
            Check(body == -1 || (body >= 0 && u32(body) < model.bodyCount));
    PhysicsModel::Release(model);
    return 0;
}
