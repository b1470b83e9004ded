// PhysicsShared: queries and helpers shared by the game's physics users: which actors lie
// in a sphere or a box, and the game material behind a shape.
#pragma once

#include "kernel/MathQuaternion.h"
#include "physics/PhysicsEvents.h"
#include "platform/physics/SdkActor.h"

namespace zel {

class GameMaterial;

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
    // Shapes whose bounds touch the sphere; kinds: 1 static, 2 dynamic, 3 both.
    static OverlapResult& OverlapSphere(const Vec3& centre, float radius, u32 kinds, u32 groups, bool unique,
                                        OverlapResult& result);
    static OverlapResult& OverlapBoxByPose(const Vec3& centre, const Vec3& halfExtents, const Quaternion& orientation,
                                           u32 kinds, u32 groups, bool unique, OverlapResult& result);
    // Always unique; accurate tests the shapes themselves, not their bounds.
    static OverlapResult& OverlapBox(const OrientedBox& box, u32 kinds, u32 groups, bool accurate,
                                     OverlapResult& result);

    static GameMaterial* GetShapeGameMaterial(const sdk::Shape& shape);
    static GameMaterial* GetShapeGameMaterialByIndex(u16 index);
};

} // namespace zel
