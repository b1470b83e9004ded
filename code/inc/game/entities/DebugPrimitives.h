// A queue of shapes that game code shows a developer for a while: the line between an
// action's caller and its target, the box an AI sweep tested, a camera probe's sphere.
// Anyone adds during the frame; the application's render step draws the queue once per
// frame through HelperDraw and drops what has expired. Adding and drawing allocate
// nothing: the queue is a fixed array of 300 in the order of adding, and adds beyond it
// are dropped (the add returns null, so a caller changes only its own primitive):
//
//     if (ai::DebugPrimitive* p = ai::DebugPrimitives::AddLine(from, to, 0.5f, 0xFFFF0000))
//         p->kind = ai::DEBUG_ARROW;
//
// Main thread only.
#pragma once

#include "kernel/MathMatrix.h"
#include "kernel/MathVec3.h"
#include "physics/PhysicsEvents.h"

namespace zel::ai {

constexpr u32 DEBUG_PRIMITIVES_MAX = 300;

enum DebugPrimitiveKind : u32 {
    DEBUG_LINE = 0,           // a to b
    DEBUG_ARROW = 1,          // a to b
    DEBUG_BOX = 2,            // box
    DEBUG_SPHERE = 3,         // centre a, radius b.x, rings
    DEBUG_SPHERE_CIRCLES = 4, // centre a, radius b.x, three great circles
    DEBUG_POINT = 5,          // a
};

struct DebugPrimitive {
    u32 kind = DEBUG_LINE; // other values draw nothing but still age
    float lifetime = 0.0f; // seconds left; drawn every frame until below 0
    Vec3 a;
    Vec3 b;
    OrientedBox box;
    u32 color = 0; // A8R8G8B8
};

class DebugPrimitives {
public:
    static DebugPrimitive* AddLine(const Vec3& from, const Vec3& to, float lifetime, u32 colour);
    static DebugPrimitive* AddBox(const OrientedBox& box, float lifetime, u32 colour);
    // Drawn for one frame (lifetime 0).
    static DebugPrimitive* AddSphere(const Vec3& centre, float radius, u32 colour);
    static DebugPrimitive* AddAabb(const Vec3& min, const Vec3& max, const Matrix4& world, u32 colour,
                                   float lifetime);
    // AddBox of BoxFromSegment.
    static DebugPrimitive* AddSegmentBox(const Vec3& a, const Vec3& b, const Vec3& size, const Vec3& up,
                                         float lifetime, u32 colour);

    // Draws every primitive, ages it by dt and removes those whose lifetime fell below 0:
    // a primitive added with lifetime 0 is drawn exactly once when dt > 0.
    static void Draw(float dt);

    // Half extents (max - min) / 2, unscaled; the centre is the midpoint through the matrix
    // as a point; the orientation is the matrix's rotation.
    static OrientedBox BoxFromAabb(const Vec3& min, const Vec3& max, const Matrix4& world);
    // A box lying along the segment from a to b, which runs along the middle of its bottom
    // face; size.x is the width, size.y the height (size.z is not used); up picks the roll.
    // A zero-length segment or one along up keeps the identity orientation.
    static OrientedBox BoxFromSegment(const Vec3& a, const Vec3& b, const Vec3& size, const Vec3& up);

    static u32 GetCount();
    static const DebugPrimitive* GetAt(u32 index);
    static void Clear();
};

} // namespace zel::ai
