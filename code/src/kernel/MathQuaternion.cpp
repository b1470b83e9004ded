/*
 * Builds, combines and blends rotations held as quaternions, and turns them into matrices for use
 * on vectors. Apart from Normalize, the code does not enforce unit length, yet ToMatrix,
 * RotateVector and Slerp give proper rotations only for unit input. A quaternion and its negative
 * are the same rotation, which Slerp uses to take the shorter way.
 */
#include "kernel/MathQuaternion.h"

#include <cstdio>

#include "kernel/MathMatrix.h"
#include "kernel/Str.h"

namespace zel {

namespace {

// Slerp falls back to a normalised linear blend when the dot product is this close to
// 1 or -1, where sin(theta) is too small to divide by.
constexpr float SLERP_LINEAR_THRESHOLD = 0.06f;

} // namespace

// Applies b first and then a, the reverse of the argument order in Matrix4::Multiply.
Quaternion Quaternion::Multiply(const Quaternion& a, const Quaternion& b)
{
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

void Quaternion::SetRotationX(float angle)
{
    *this = {std::sin(angle * 0.5f), 0.0f, 0.0f, std::cos(angle * 0.5f)};
}

void Quaternion::SetRotationY(float angle)
{
    *this = {0.0f, std::sin(angle * 0.5f), 0.0f, std::cos(angle * 0.5f)};
}

// The axis must have unit length; it is not normalised here.
Quaternion Quaternion::FromAxisAngle(const Vec3& axis, float angle)
{
    const float s = std::sin(angle * 0.5f);
    return {axis.x * s, axis.y * s, axis.z * s, std::cos(angle * 0.5f)};
}

// The written-out product of three rotations: b about x is applied first, then a about y, then c
// about z.
Quaternion Quaternion::FromEuler(float a, float b, float c)
{
    const float sa = std::sin(a * 0.5f), ca = std::cos(a * 0.5f);
    const float sb = std::sin(b * 0.5f), cb = std::cos(b * 0.5f);
    const float sc = std::sin(c * 0.5f), cc = std::cos(c * 0.5f);
    return {cc * ca * sb - sc * sa * cb, cc * sa * cb + sc * ca * sb, sc * ca * cb - cc * sa * sb,
            cc * ca * cb + sc * sa * sb};
}

void Quaternion::Normalize()
{
    const float length = Length();
    // A zero quaternion has no direction to keep, so it becomes the identity instead of dividing
    // by 0.
    if (length == 0.0f) {
        *this = Identity();
        return;
    }
    const float inv = 1.0f / length;
    x *= inv;
    y *= inv;
    z *= inv;
    w *= inv;
}

Matrix4 Quaternion::ToMatrix() const
{
    const float xx = x * x, yy = y * y, zz = z * z;
    const float xy = x * y, xz = x * z, yz = y * z;
    const float wx = w * x, wy = w * y, wz = w * z;
    return Matrix4(1.0f - 2.0f * (yy + zz), 2.0f * (xy + wz), 2.0f * (xz - wy), 0.0f,
                   2.0f * (xy - wz), 1.0f - 2.0f * (xx + zz), 2.0f * (yz + wx), 0.0f,
                   2.0f * (xz + wy), 2.0f * (yz - wx), 1.0f - 2.0f * (xx + yy), 0.0f,
                   0.0f, 0.0f, 0.0f, 1.0f);
}

// Builds a whole matrix per call; for many vectors, call ToMatrix once and reuse it.
Vec3 Quaternion::RotateVector(const Vec3& v) const { return ToMatrix().TransformVector(v); }

Quaternion Quaternion::Slerp(const Quaternion& a, const Quaternion& b, float t)
{
    float d = a.Dot(b);
    if (Abs(d + 1.0f) > SLERP_LINEAR_THRESHOLD && Abs(d - 1.0f) > SLERP_LINEAR_THRESHOLD) {
        Quaternion end = b;
        if (d < 0.0f) {
            // Negating b keeps its rotation but makes the dot product positive, so the blend takes
            // the shorter arc. At t = 1 the result is then -b.
            end = -b;
            d = -d;
        }
        const float theta = std::acos(d);
        // This is 1 / sin(theta). The threshold keeps d clear of 1: a dot product of 0.95 already
        // goes to the linear blend.
        const float k = 1.0f / Sqrt(1.0f - d * d);
        const float wa = std::sin((1.0f - t) * theta) * k;
        const float wb = std::sin(t * theta) * k;
        return {a.x * wa + end.x * wb, a.y * wa + end.y * wb, a.z * wa + end.z * wb, a.w * wa + end.w * wb};
    }
    // Nearly equal or nearly opposite (the same rotation): blend and normalise, with a
    // weighed negatively in the opposite case so the two do not cancel.
    const float wa = d > 0.0f ? 1.0f - t : t - 1.0f;
    Quaternion r{a.x * wa + b.x * t, a.y * wa + b.y * t, a.z * wa + b.z * t, a.w * wa + b.w * t};
    r.Normalize();
    return r;
}

// Returns the inputs unchanged at exactly 0 and 1, without Slerp's rounding or sign change. Any
// other t, even outside that range, is passed on as it is.
Quaternion Quaternion::SlerpClamped(const Quaternion& a, const Quaternion& b, float t)
{
    if (t == 0.0f)
        return a;
    if (t == 1.0f)
        return b;
    return Slerp(a, b, t);
}

bool Quaternion::FromString(const char* text)
{
    if (!text)
        return false;
    // Numbers are stored as they are read, so "1 2" changes x and y and still returns false.
    return std::sscanf(text, "%f %f %f %f", &x, &y, &z, &w) == 4;
}

// Three decimals lose precision; a quaternion read back from this text may need Normalize.
const char* Quaternion::ToString() const { return Format("%.3f %.3f %.3f %.3f", x, y, z, w); }

} // namespace zel
