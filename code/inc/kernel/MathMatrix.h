// Matrix4: 16 floats, row by row. Points and directions are row vectors multiplied on
// the left (v' = v * M): rows 0 to 2 hold the rotated x, y and z axes, row 3 the
// translation (elements 12, 13, 14), element 15 is 1 for affine matrices. Products
// compose left to right: v * A * B applies A first. Left-handed, y up, radians.
#pragma once

#include "kernel/MathQuaternion.h"

namespace zel {

struct Matrix4 {
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    constexpr Matrix4() = default;
    constexpr Matrix4(float m0, float m1, float m2, float m3, float m4, float m5, float m6, float m7, float m8,
                      float m9, float m10, float m11, float m12, float m13, float m14, float m15)
        : m{m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15}
    {
    }

    static constexpr Matrix4 Identity() { return Matrix4(); }

    float& operator[](u32 i) { return m[i]; }
    float operator[](u32 i) const { return m[i]; }
    float& At(u32 row, u32 col) { return m[row * 4 + col]; }
    float At(u32 row, u32 col) const { return m[row * 4 + col]; }
    bool operator==(const Matrix4& o) const;
    bool operator!=(const Matrix4& o) const { return !(*this == o); }
    Matrix4 operator*(const Matrix4& o) const { return Multiply(*this, o); }

    // The x, y and z parts of a row (row 3 is the translation).
    Vec3 GetRow(u32 row) const { return {m[row * 4], m[row * 4 + 1], m[row * 4 + 2]}; }
    void SetRow(u32 row, const Vec3& v, float w)
    {
        m[row * 4] = v.x;
        m[row * 4 + 1] = v.y;
        m[row * 4 + 2] = v.z;
        m[row * 4 + 3] = w;
    }
    Vec3 GetTranslation() const { return GetRow(3); }
    void SetTranslation(const Vec3& t) { m[12] = t.x; m[13] = t.y; m[14] = t.z; }

    // p * M with translation (w = 1, no divide).
    Vec3 TransformPoint(const Vec3& p) const
    {
        return {p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12], p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13],
                p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14]};
    }
    // d * M without translation.
    Vec3 TransformVector(const Vec3& d) const
    {
        return {d.x * m[0] + d.y * m[4] + d.z * m[8], d.x * m[1] + d.y * m[5] + d.z * m[9],
                d.x * m[2] + d.y * m[6] + d.z * m[10]};
    }
    // M * v with v as a column vector (the 3x3 part): for a world-to-view rotation this
    // turns a view-space direction into world space.
    Vec3 TransformColumn(const Vec3& v) const
    {
        return {m[0] * v.x + m[1] * v.y + m[2] * v.z, m[4] * v.x + m[5] * v.y + m[6] * v.z,
                m[8] * v.x + m[9] * v.y + m[10] * v.z};
    }

    static Matrix4 Multiply(const Matrix4& a, const Matrix4& b);
    // this = this * o.
    void MultiplyInPlace(const Matrix4& o) { *this = Multiply(*this, o); }
    Matrix4 GetTransposed() const;

    // Identity with row 3 = (t, 1).
    static Matrix4 Translation(const Vec3& t);
    // Pure rotations (the whole matrix is overwritten).
    void SetRotationX(float angle);
    void SetRotationY(float angle);
    void SetRotationZ(float angle);
    static Matrix4 RotationX(float angle);
    static Matrix4 RotationY(float angle);
    static Matrix4 RotationZ(float angle);
    // RotY(a) * RotX(b) * RotZ(c): about Y by a first, then X by b, then Z by c.
    static Matrix4 FromEulerAngles(float a, float b, float c);
    // The inverse of FromEulerAngles.
    void GetEulerAngles(float& a, float& b, float& c) const;
    // Rotation about a unit axis (through Quaternion::FromAxisAngle).
    void SetAxisAngle(const Vec3& axis, float angle);
    // The rotation of the 3x3 part (trace method).
    Quaternion ToQuaternion() const;
    // The three axes become the first three columns; row 3 is (0, 0, 0, 1).
    static Matrix4 FromAxes(const Vec3& xAxis, const Vec3& yAxis, const Vec3& zAxis);
    // An orientation whose local -Z axis (third row negated) points along d.
    static Matrix4 FromDirection(const Vec3& d);

    // Inverse of a rotation plus translation: transposed 3x3, translation -t * R^T.
    Matrix4 InverseAffine() const;
    // General inverse in place (scaled partial pivoting). A singular matrix becomes the
    // identity and the result is false.
    bool Invert();
    Matrix4 GetInverse() const
    {
        Matrix4 r = *this;
        r.Invert();
        return r;
    }
    // Invert, then transpose: transforms planes.
    Matrix4 GetInverseTranspose() const;

    // Left-handed perspective projection; fov is the vertical field of view.
    void SetPerspective(float fov, float aspect, float zNear, float zFar);
    // Left-handed view matrix looking from eye at target.
    // Mirror about the plane n . p = d (n unit length): linear part I - 2 n n^T and
    // translation 2 d n, for row vectors.
    void SetReflection(const Vec3& n, float d)
    {
        const float v[3] = {n.x, n.y, n.z};
        for (u32 r = 0; r < 3; ++r) {
            for (u32 c = 0; c < 3; ++c)
                m[r * 4 + c] = (r == c ? 1.0f : 0.0f) - 2.0f * v[r] * v[c];
            m[r * 4 + 3] = 0.0f;
        }
        m[12] = 2.0f * d * n.x;
        m[13] = 2.0f * d * n.y;
        m[14] = 2.0f * d * n.z;
        m[15] = 1.0f;
    }
    void SetLookAt(const Vec3& eye, const Vec3& up, const Vec3& target);
};

// p = point * matrix; x = p.x * sx * width / (2 p.z) + width / 2,
// y = height / 2 - p.y * sy * height / (2 p.z), z = p.z (camera depth).
Vec3 ProjectToScreen(const Vec3& point, const Matrix4& matrix, float sx, float sy, float width, float height);

} // namespace zel
