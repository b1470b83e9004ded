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
    // 0 when the box lies wholly in front (its corner nearest along the normal is
    // outside), 1 when wholly behind (its farthest corner is inside), otherwise 2.
    int ClassifyBox(const Aabb& box) const
    {
        const u32 far = (normal.x >= 0.0f ? 1u : 0u) | (normal.y >= 0.0f ? 2u : 0u) | (normal.z >= 0.0f ? 4u : 0u);
        if (Distance(box.GetCorner(far ^ 7u)) > 0.0f)
            return 0;
        if (Distance(box.GetCorner(far)) < 0.0f)
            return 1;
        return 2;
    }
};

struct Sphere {
    Vec3 centre;
    float radius = 0.0f;

    // The nearest point of the box lies within the radius (boundaries touch).
    bool IntersectsBox(const Aabb& box) const
    {
        float dist = 0.0f;
        const float c[3] = {centre.x, centre.y, centre.z};
        const float lo[3] = {box.min.x, box.min.y, box.min.z};
        const float hi[3] = {box.max.x, box.max.y, box.max.z};
        for (u32 i = 0; i < 3; ++i) {
            const float e = c[i] < lo[i] ? lo[i] - c[i] : (c[i] > hi[i] ? c[i] - hi[i] : 0.0f);
            dist += e * e;
        }
        return dist <= radius * radius;
    }
};

} // namespace zel
