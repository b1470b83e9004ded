// ConvexPolygon: the portal shape of the scene, a planar convex polygon with its plane,
// centre, clipping by a plane and a bounding distance. Portal visibility clips a
// portal's polygon by the frustum planes one after the other.
#pragma once

#include "kernel/Math.h"

namespace zel {

constexpr u32 CONVEX_POLYGON_MAX_POINTS = 16;
// One clip can add a point, so a polygon of the maximum size still has room for the
// point its clip needs.
constexpr u32 CONVEX_POLYGON_CAPACITY = CONVEX_POLYGON_MAX_POINTS + 1;

// Results of ConvexPolygon::Clip.
enum ConvexClipResult : int {
    CLIP_ALL_FRONT = 0, // no point behind: unchanged
    CLIP_ALL_BACK = 1,  // no point in front, some behind: unchanged
    CLIP_ON_PLANE = 2,  // every point on the plane: unchanged
    CLIP_SPLIT = 3,     // the front part replaced the points
};

class ConvexPolygon {
public:
    // Appends a point; false when the polygon is full.
    bool AddPoint(const Vec3& p)
    {
        if (count >= CONVEX_POLYGON_CAPACITY)
            return false;
        points[count++] = p;
        return true;
    }
    void Clear() { count = 0; }

    // The average of the points; the polygon must have at least one point.
    Vec3 ComputeCenter() const;
    // normal = normalise((p1 - c) x (p0 - c)), d = normal . p0, and the selectors. With
    // fewer than 3 points the plane is zero.
    void ComputePlane();
    // Keeps the part on the outer side of the plane (normal . p - d >= 0); points within
    // epsilon of the plane count as on it. See ConvexClipResult. A clip that would need
    // more than CONVEX_POLYGON_CAPACITY points leaves the polygon whole (a warning is
    // logged): too large a portal shows too much, never too little.
    int Clip(const Plane& clipPlane, float epsilon);
    // The largest distance from point to the polygon's points (0 without points).
    float GetMaxDistance(const Vec3& point) const;

    Vec3 points[CONVEX_POLYGON_CAPACITY];
    u32 count = 0;
    Plane plane;
    // As in Frustum: the box corner codes farthest and nearest along the normal.
    u8 selectors[2] = {};
};

} // namespace zel
