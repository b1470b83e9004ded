// Vec3: the engine's 3D vector of three floats. The coordinate system is left-handed
// with y up; points and directions are row vectors (see MathMatrix.h).
#pragma once

#include "kernel/MathScalar.h"

namespace zel {

struct Vec3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    constexpr Vec3() = default;
    constexpr Vec3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}

    float& operator[](u32 i) { return (&x)[i]; }
    float operator[](u32 i) const { return (&x)[i]; }

    Vec3 operator+(const Vec3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    Vec3 operator-(const Vec3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    Vec3 operator*(float s) const { return {x * s, y * s, z * s}; }
    Vec3 operator/(float s) const { return {x / s, y / s, z / s}; }
    Vec3 operator-() const { return {-x, -y, -z}; }
    Vec3& operator+=(const Vec3& o) { x += o.x; y += o.y; z += o.z; return *this; }
    Vec3& operator-=(const Vec3& o) { x -= o.x; y -= o.y; z -= o.z; return *this; }
    Vec3& operator*=(float s) { x *= s; y *= s; z *= s; return *this; }
    Vec3& operator/=(float s) { x /= s; y /= s; z /= s; return *this; }
    bool operator==(const Vec3& o) const { return x == o.x && y == o.y && z == o.z; }
    bool operator!=(const Vec3& o) const { return !(*this == o); }

    // Component-wise product.
    Vec3 Mul(const Vec3& o) const { return {x * o.x, y * o.y, z * o.z}; }
    float Dot(const Vec3& o) const { return x * o.x + y * o.y + z * o.z; }
    Vec3 Cross(const Vec3& o) const { return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x}; }
    float LengthSquared() const { return x * x + y * y + z * z; }
    float Length() const { return Sqrt(LengthSquared()); }
    float Distance(const Vec3& o) const { return (*this - o).Length(); }
    float DistanceSquared(const Vec3& o) const { return (*this - o).LengthSquared(); }

    // v / sqrt(|v|² + VEC3_NORMALIZE_EPSILON): never divides by zero, a zero vector
    // stays zero. Normalize returns the length before normalising.
    Vec3 GetNormalized() const { return *this * (1.0f / Sqrt(LengthSquared() + VEC3_NORMALIZE_EPSILON)); }
    float Normalize()
    {
        const float lengthSquared = LengthSquared();
        *this *= 1.0f / Sqrt(lengthSquared + VEC3_NORMALIZE_EPSILON);
        return Sqrt(lengthSquared);
    }

    // (x, 0, z) normalised as above.
    static Vec3 NormalizedXZ(float x, float z) { return Vec3(x, 0.0f, z).GetNormalized(); }
    static float Dot(const Vec3& a, const Vec3& b) { return a.Dot(b); }
    static Vec3 Cross(const Vec3& a, const Vec3& b) { return a.Cross(b); }
    // a for t = 0 and b for t = 1 exactly, else a + (b - a) * t.
    static Vec3 Lerp(const Vec3& a, const Vec3& b, float t);
    // Angle of the two normalised vectors, 0 to pi.
    static float AngleBetween(const Vec3& a, const Vec3& b);

    // Reads "%f %f %f"; false unless text is non-null and three numbers were read.
    bool FromString(const char* text);
    // "%.3f %.3f %.3f" in a rotating zel::Format buffer (valid for 16 further formats).
    const char* ToString() const;
};

inline Vec3 operator*(float s, const Vec3& v) { return v * s; }

// Angle between the xy parts of a and b, each normalised or taken as zero when its
// squared length is at most 1e-5; negative when a.x * b.y - a.y * b.x > 0.
float SignedAngle2D(const Vec3& a, const Vec3& b);

} // namespace zel
