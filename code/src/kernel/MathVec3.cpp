/*
 * Interpolates, measures angles and converts text for three-component vectors; angles are in
 * radians.
 */
#include "kernel/MathVec3.h"

#include <cstdio>

#include "kernel/Str.h"

namespace zel {

namespace {

// acos with its argument kept in [-1, 1]: rounding can push a dot product of unit
// vectors a little past 1, which would give NaN.
float SafeAcos(float x) { return std::acos(Clamp(x, -1.0f, 1.0f)); }

} // namespace

Vec3 Vec3::Lerp(const Vec3& a, const Vec3& b, float t)
{
    // The ends are returned exactly, which the formula cannot promise: from 1e8 to 1, b - a rounds
    // to -1e8 and the sum would be 0. Other values of t are not clamped.
    if (t == 0.0f)
        return a;
    if (t == 1.0f)
        return b;
    return a + (b - a) * t;
}

float Vec3::AngleBetween(const Vec3& a, const Vec3& b)
{
    return SafeAcos(a.GetNormalized().Dot(b.GetNormalized()));
}

bool Vec3::FromString(const char* text)
{
    if (!text)
        return false;
    // A failed parse may already have changed the leading components.
    return std::sscanf(text, "%f %f %f", &x, &y, &z) == 3;
}

const char* Vec3::ToString() const { return Format("%.3f %.3f %.3f", x, y, z); }

float SignedAngle2D(const Vec3& a, const Vec3& b)
{
    // A vector whose squared length is not above this counts as zero; the dot product is then 0
    // and the result a positive quarter turn.
    constexpr float minLengthSquared = 1e-5f;
    float ax = 0.0f, ay = 0.0f, bx = 0.0f, by = 0.0f;
    const float la = a.x * a.x + a.y * a.y;
    if (la > minLengthSquared) {
        const float inv = 1.0f / Sqrt(la);
        ax = a.x * inv;
        ay = a.y * inv;
    }
    const float lb = b.x * b.x + b.y * b.y;
    if (lb > minLengthSquared) {
        const float inv = 1.0f / Sqrt(lb);
        bx = b.x * inv;
        by = b.y * inv;
    }
    const float angle = SafeAcos(ax * bx + ay * by);
    // Negative when b lies counterclockwise from a, with y up: (1, 0) to (0, 1) gives minus a
    // quarter turn. Opposite vectors give about plus pi when their cross product is 0.
    return (ax * by - ay * bx > 0.0f) ? -angle : angle;
}

} // namespace zel
