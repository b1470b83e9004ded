// The hull sizes of the creatures on foot: a character's hull index picks the volume of
// its controller (Character), and navigation walks the same volumes over the level.
//
//     const Hull& h = Hull::Get(HUMAN_HULL);
//     float eyes = h.GetHeight();               // 1.5
//
// Index 4, the one a plain BaseCharacter is constructed with, is one past the table:
// Hull::Resolve maps it (and any other index outside 0..3) to HUMAN_HULL with a WARNING.
#pragma once

#include "kernel/MathVec3.h"
#include "kernel/Types.h"

namespace zel::ai {

enum HullIndex : i32 {
    HUMAN_HULL = 0,
    SMALL_HULL = 1,
    TINY_HULL = 2,
    LARGE_HULL = 3,
    HULL_COUNT = 4,
};

enum HullShape : i32 {
    HULL_SHAPE_BOX = 0,
    HULL_SHAPE_CAPSULE = 1,
};

struct Hull {
    const char* name;
    float radius;
    float height;       // the capsule's cylinder length; 0 for the box
    float stepHeight;   // the highest step the hull climbs
    float halfHeightOffset; // minus half the full height
    i32 shape;          // HullShape
    Vec3 boxMin;        // feet at y = 0
    Vec3 boxMax;
    Vec3 debugBoxMin;
    Vec3 debugBoxMax;

    // The full height: 2 x radius + height for a capsule, the box's height for a box.
    float GetHeight() const;

    // The descriptor of an index 0..3 (other indices: HUMAN_HULL, without a log line).
    static const Hull& Get(i32 index);
    // The index itself when it names a hull, else HUMAN_HULL with a WARNING naming who.
    static i32 Resolve(i32 index, const char* who);
    // Fills the SMALL_HULL row from (half width, half height, half depth); done once at
    // start-up with (0.45, 0.4, 0.45), and by the first Get.
    static void InitSmallHull(const Vec3& halfSize);
};

} // namespace zel::ai
