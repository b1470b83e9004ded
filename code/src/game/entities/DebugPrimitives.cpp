/*
 * Keeps a fixed queue of debug shapes and draws them until their lifetimes run out. The Add
 * functions fill the next free slot and return it, so a caller may still adjust the shape, or
 * return null when the queue is full. Draw shows a shape before it ages it, then closes the gap
 * left by one that has expired. The live shapes are therefore the first s_count slots, in the
 * order they were added. Returned pointers should not be kept across Draw, since it can move
 * another shape into the same slot.
 */
#include "game/entities/DebugPrimitives.h"

#include "kernel/MathQuaternion.h"
#include "rendersystem/HelperDraw.h"

namespace zel::ai {

namespace {

constexpr float POINT_SIZE = 5.0f;
// Below this squared length a segment or a side axis has no direction.
constexpr float DEGENERATE_SQ = 1e-12f;

DebugPrimitive s_queue[DEBUG_PRIMITIVES_MAX];
u32 s_count = 0;

DebugPrimitive* Append(u32 kind, float lifetime, u32 colour)
{
    if (s_count >= DEBUG_PRIMITIVES_MAX)
        return nullptr;
    DebugPrimitive& p = s_queue[s_count++];
    // The slot may hold an expired shape, so it is reset before the new values go in.
    p = DebugPrimitive();
    p.kind = kind;
    p.lifetime = lifetime;
    p.color = colour;
    return &p;
}

void DrawOne(const DebugPrimitive& p)
{
    using rend::HelperDraw;
    switch (p.kind) {
    case DEBUG_LINE: HelperDraw::Line(p.a, p.b, p.color); break;
    case DEBUG_ARROW: HelperDraw::Arrow(p.a, p.b, p.color); break;
    case DEBUG_BOX:
        HelperDraw::OrientedBox(-p.box.halfExtents, p.box.halfExtents, p.box.center, p.box.orientation, p.color);
        break;
    case DEBUG_SPHERE: HelperDraw::Sphere(p.a, p.b.x, p.color); break;
    case DEBUG_SPHERE_CIRCLES: HelperDraw::SphereCircles(p.a, p.b.x, p.color); break;
    case DEBUG_POINT: HelperDraw::Points(&p.a.x, &p.color, 1, POINT_SIZE, 12, 4, Matrix4::Identity()); break;
    default: break;
    }
}

} // namespace

DebugPrimitive* DebugPrimitives::AddLine(const Vec3& from, const Vec3& to, float lifetime, u32 colour)
{
    DebugPrimitive* p = Append(DEBUG_LINE, lifetime, colour);
    if (p) {
        p->a = from;
        p->b = to;
    }
    return p;
}

DebugPrimitive* DebugPrimitives::AddBox(const OrientedBox& box, float lifetime, u32 colour)
{
    DebugPrimitive* p = Append(DEBUG_BOX, lifetime, colour);
    if (p)
        p->box = box;
    return p;
}

DebugPrimitive* DebugPrimitives::AddSphere(const Vec3& centre, float radius, u32 colour)
{
    DebugPrimitive* p = Append(DEBUG_SPHERE, 0.0f, colour);
    if (p) {
        p->a = centre;
        // A sphere has no second point, so its radius travels in b.x, where DrawOne reads it.
        p->b = Vec3(radius, 0.0f, 0.0f);
    }
    return p;
}

DebugPrimitive* DebugPrimitives::AddAabb(const Vec3& min, const Vec3& max, const Matrix4& world, u32 colour,
                                         float lifetime)
{
    return AddBox(BoxFromAabb(min, max, world), lifetime, colour);
}

DebugPrimitive* DebugPrimitives::AddSegmentBox(const Vec3& a, const Vec3& b, const Vec3& size, const Vec3& up,
                                               float lifetime, u32 colour)
{
    return AddBox(BoxFromSegment(a, b, size, up), lifetime, colour);
}

void DebugPrimitives::Draw(float dt)
{
    u32 i = 0;
    while (i < s_count) {
        DebugPrimitive& p = s_queue[i];
        DrawOne(p);
        // Ageing comes after drawing, so a lifetime of 0 still shows once. With 0.05 and steps of
        // 0.02 the shape is drawn three times: 0.03 and 0.01 remain, then it drops below zero.
        p.lifetime -= dt;
        // A lifetime that is not a number would never run out and hold its slot for the
        // rest of the run: it counts as run out.
        if (!(p.lifetime >= 0.0f)) {
            // The later shapes move down one place and i stays put, so the next turn draws the
            // shape that took this slot.
            for (u32 k = i + 1; k < s_count; ++k)
                s_queue[k - 1] = s_queue[k];
            --s_count;
        } else {
            ++i;
        }
    }
}

OrientedBox DebugPrimitives::BoxFromAabb(const Vec3& min, const Vec3& max, const Matrix4& world)
{
    OrientedBox box;
    // The half extents stay in the box's own axes while the matrix places the centre and turns the
    // box. Corners (0, 0, 0) and (2, 4, 6) give half extents (1, 2, 3).
    box.halfExtents = (max - min) * 0.5f;
    box.center = world.TransformPoint((min + max) * 0.5f);
    box.orientation = world.ToQuaternion();
    return box;
}

OrientedBox DebugPrimitives::BoxFromSegment(const Vec3& a, const Vec3& b, const Vec3& size, const Vec3& up)
{
    const Vec3 d = b - a;
    const float length = d.Length();
    OrientedBox box;
    // The box's z axis runs along the segment, so its length replaces size.z, which is not read.
    box.halfExtents = Vec3(size.x * 0.5f, size.y * 0.5f, length * 0.5f);
    box.orientation = Quaternion::Identity();
    Vec3 boxUp(0.0f, 1.0f, 0.0f);
    // A segment without length, or one along up, has no side axis: dividing by it would
    // hand NaNs to the physics queries, so such a box keeps the identity orientation.
    if (length * length > DEGENERATE_SQ) {
        const Vec3 f = d / length;
        const Vec3 side = up.Cross(f);
        if (side.LengthSquared() > DEGENERATE_SQ) {
            const Vec3 s = side / Sqrt(side.LengthSquared() + 1.19209e-07f);
            boxUp = f.Cross(s);
            Matrix4 rows = Matrix4::Identity();
            rows.SetRow(0, s, 0.0f);
            rows.SetRow(1, boxUp, 0.0f);
            rows.SetRow(2, f, 0.0f);
            box.orientation = rows.ToQuaternion();
        }
    }
    // The box is raised by half its height, so the segment runs along its bottom face. From (0, 0,
    // 0) to (0, 0, 10) with size x 2, y 4 and up +y, the half extents are (1, 2, 5) and the centre
    // is (0, 2, 5).
    box.center = (a + b) * 0.5f + boxUp * (size.y * 0.5f);
    return box;
}

u32 DebugPrimitives::GetCount()
{
    return s_count;
}

const DebugPrimitive* DebugPrimitives::GetAt(u32 index)
{
    return index < s_count ? &s_queue[index] : nullptr;
}

void DebugPrimitives::Clear()
{
    s_count = 0;
}

} // namespace zel::ai
