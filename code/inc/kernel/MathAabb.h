// Aabb: an axis-aligned box {min x, min y, min z, max x, max y, max z}; and Plane, a
// plane {normal, d} whose outside is normal . p - d > 0.
#pragma once

#include "kernel/MathVec3.h"

namespace zel {

struct Aabb {
    Vec3 min;
    Vec3 max;

    constexpr Aabb() = default;
    constexpr Aabb(const Vec3& min_, const Vec3& max_) : min(min_), max(max_) {}

    Vec3 GetCenter() const { return (min + max) * 0.5f; }
    Vec3 GetExtents() const { return (max - min) * 0.5f; }
    // Half the length of the diagonal.
    float GetRadius() const { return (max - min).Length() * 0.5f; }
    bool Contains(const Vec3& p) const
    {
        return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y && p.z >= min.z && p.z <= max.z;
    }
    // Corner by a 3-bit code: bit k set takes max of component k, clear takes min.
    Vec3 GetCorner(u32 code) const
    {
        return {(code & 1) ? max.x : min.x, (code & 2) ? max.y : min.y, (code & 4) ? max.z : min.z};
    }
    // Separating-axis test of the box and the segment p0-p1.
    bool IntersectsSegment(const Vec3& p0, const Vec3& p1) const;
};

struct Plane {
    Vec3 normal;
    float d = 0.0f;
    // Carried with the plane (copied, reversed along with it) but never read by the tests.
    float extra = 0.0f;

    float Distance(const Vec3& p) const { return normal.Dot(p) - d; }
};

} // namespace zel
