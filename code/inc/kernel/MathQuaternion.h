// Quaternion: a rotation as {x, y, z, w}, identity (0, 0, 0, 1). Rotations are unit
// quaternions and the product is the Hamilton product; q.ToMatrix() rotates row vectors.
#pragma once

#include "kernel/MathVec3.h"

namespace zel {

struct Matrix4;

struct Quaternion {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 1.0f;

    constexpr Quaternion() = default;
    constexpr Quaternion(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}

    static constexpr Quaternion Identity() { return {0.0f, 0.0f, 0.0f, 1.0f}; }

    float& operator[](u32 i) { return (&x)[i]; }
    float operator[](u32 i) const { return (&x)[i]; }
    bool operator==(const Quaternion& o) const { return x == o.x && y == o.y && z == o.z && w == o.w; }
    bool operator!=(const Quaternion& o) const { return !(*this == o); }
    Quaternion operator*(const Quaternion& o) const { return Multiply(*this, o); }
    Quaternion operator-() const { return {-x, -y, -z, -w}; }

    // Four-component dot product.
    float Dot(const Quaternion& o) const { return x * o.x + y * o.y + z * o.z + w * o.w; }
    float Length() const { return Sqrt(Dot(*this)); }
    // The inverse rotation of a unit quaternion.
    Quaternion GetConjugate() const { return {-x, -y, -z, w}; }

    // Hamilton product a * b.
    static Quaternion Multiply(const Quaternion& a, const Quaternion& b);
    // this = this * q.
    void MultiplyInPlace(const Quaternion& q) { *this = Multiply(*this, q); }

    // (sin(angle/2), 0, 0, cos(angle/2)) and the y counterpart.
    void SetRotationX(float angle);
    void SetRotationY(float angle);
    // (axis * sin(angle/2), cos(angle/2)); axis must be unit length.
    static Quaternion FromAxisAngle(const Vec3& axis, float angle);
    // Rotation about X by b, then about Y by a, then about Z by c (row-vector order):
    // qZ(c) * qY(a) * qX(b).
    static Quaternion FromEuler(float a, float b, float c);

    // Divides by the length; length 0 becomes the identity.
    void Normalize();
    Quaternion GetNormalized() const
    {
        Quaternion q = *this;
        q.Normalize();
        return q;
    }

    // Rotation matrix of a unit quaternion for row vectors, no translation.
    Matrix4 ToMatrix() const;
    // v * ToMatrix().
    Vec3 RotateVector(const Vec3& v) const;

    // Shortest-arc spherical interpolation; nearly equal or opposite inputs blend
    // linearly and normalise.
    static Quaternion Slerp(const Quaternion& a, const Quaternion& b, float t);
    // a for t = 0 and b for t = 1 exactly, else Slerp.
    static Quaternion SlerpClamped(const Quaternion& a, const Quaternion& b, float t);

    // Reads "%f %f %f %f" as x, y, z, w; false unless four numbers were read.
    bool FromString(const char* text);
    // "%.3f %.3f %.3f %.3f" in a rotating zel::Format buffer.
    const char* ToString() const;
};

} // namespace zel
