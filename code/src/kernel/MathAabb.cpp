#include "kernel/MathAabb.h"

#include <cmath>

namespace zel {

bool Aabb::IntersectsSegment(const Vec3& p0, const Vec3& p1) const
{
    // In double: segments can be very long next to a small box (the orthographic view
    // pyramid's edges start ten million units behind the eye), where the cross-axis
    // products of floats would lose the box entirely.
    double e[3], h[3], ah[3], c[3];
    for (u32 i = 0; i < 3; ++i) {
        e[i] = (static_cast<double>(max[i]) - min[i]) * 0.5;
        h[i] = (static_cast<double>(p1[i]) - p0[i]) * 0.5;
        ah[i] = std::fabs(h[i]);
        c[i] = (static_cast<double>(p0[i]) + p1[i]) * 0.5 - (static_cast<double>(min[i]) + max[i]) * 0.5;
        if (std::fabs(c[i]) > e[i] + ah[i])
            return false;
    }
    for (u32 i = 0; i < 3; ++i) {
        const u32 j = (i + 1) % 3;
        const u32 k = (i + 2) % 3;
        if (std::fabs(c[j] * h[k] - c[k] * h[j]) > e[j] * ah[k] + e[k] * ah[j])
            return false;
    }
    return true;
}

} // namespace zel
