/*
 * Builds, combines, inverts and takes apart 4x4 matrices stored row by row for row vectors, with
 * the translation in row 3. Multiply(a, b) therefore applies a first, and the Euler, view and
 * inverse code here depends on that order. The static makers fill a local matrix and return it,
 * while the Set methods and Invert overwrite the object itself. Angles are in radians.
 */
#include "kernel/MathMatrix.h"

#include <algorithm>
#include <utility>

namespace zel {

// Exact comparison without tolerance: results that differ only by rounding are unequal, and so is
// a matrix holding a NaN, even to itself.
bool Matrix4::operator==(const Matrix4& o) const
{
    for (u32 i = 0; i < 16; ++i)
        if (m[i] != o.m[i])
            return false;
    return true;
}

Matrix4 Matrix4::Multiply(const Matrix4& a, const Matrix4& b)
{
    // A separate result, so the caller may assign it back to a or b.
    Matrix4 r;
    for (u32 row = 0; row < 4; ++row) {
        const float* ar = &a.m[row * 4];
        for (u32 col = 0; col < 4; ++col)
            r.m[row * 4 + col] = ar[0] * b.m[col] + ar[1] * b.m[4 + col] + ar[2] * b.m[8 + col] + ar[3] * b.m[12 + col];
    }
    return r;
}

Matrix4 Matrix4::GetTransposed() const
{
    Matrix4 r;
    for (u32 row = 0; row < 4; ++row)
        for (u32 col = 0; col < 4; ++col)
            r.m[col * 4 + row] = m[row * 4 + col];
    return r;
}

Matrix4 Matrix4::Translation(const Vec3& t)
{
    Matrix4 r;
    r.SetTranslation(t);
    return r;
}

// A positive angle turns y towards z; about the y axis it turns z towards x, and about the z axis
// x towards y. Quaternion::ToMatrix follows the same signs.
void Matrix4::SetRotationX(float angle)
{
    const float c = std::cos(angle), s = std::sin(angle);
    *this = Matrix4(1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1);
}

void Matrix4::SetRotationY(float angle)
{
    const float c = std::cos(angle), s = std::sin(angle);
    *this = Matrix4(c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1);
}

void Matrix4::SetRotationZ(float angle)
{
    const float c = std::cos(angle), s = std::sin(angle);
    *this = Matrix4(c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
}

Matrix4 Matrix4::RotationX(float angle)
{
    Matrix4 r;
    r.SetRotationX(angle);
    return r;
}

Matrix4 Matrix4::RotationY(float angle)
{
    Matrix4 r;
    r.SetRotationY(angle);
    return r;
}

Matrix4 Matrix4::RotationZ(float angle)
{
    Matrix4 r;
    r.SetRotationZ(angle);
    return r;
}

// Turns by a about y first, then by b about x, then by c about z. GetEulerAngles relies on exactly
// this order.
Matrix4 Matrix4::FromEulerAngles(float a, float b, float c)
{
    return Multiply(Multiply(RotationY(a), RotationX(b)), RotationZ(c));
}

void Matrix4::GetEulerAngles(float& a, float& b, float& c) const
{
    // m6 = sin(b); rounding may carry it just past 1, where asin has no value.
    b = std::asin(Clamp(m[6], -1.0f, 1.0f));
    // With b at a quarter turn, a and c turn about the same axis and only their sum can be
    // recovered. It all goes to a: 0.3 and 0.2 come back as 0.5 and 0. At minus a quarter turn it
    // is the difference a - c.
    if (b >= HALF_PI) {
        a = std::atan2(m[1], m[0]);
        c = 0.0f;
    } else if (b > -HALF_PI) {
        a = std::atan2(-m[2], m[10]);
        c = std::atan2(-m[4], m[5]);
    } else {
        a = -std::atan2(m[1], m[0]);
        c = 0.0f;
    }
}

void Matrix4::SetAxisAngle(const Vec3& axis, float angle) { *this = Quaternion::FromAxisAngle(axis, angle).ToMatrix(); }

// Expects a pure rotation; scale in the rows would distort the result.
Quaternion Matrix4::ToQuaternion() const
{
    Quaternion q;
    const float trace = m[0] + m[5] + m[10];
    if (trace > 0.0f) {
        // For a unit quaternion the trace is 4ww - 1, so s is 2w and k is 1 / (4w).
        const float s = Sqrt(trace + 1.0f);
        const float k = 0.5f / s;
        q.w = s * 0.5f;
        q.x = (m[6] - m[9]) * k;
        q.y = (m[8] - m[2]) * k;
        q.z = (m[1] - m[4]) * k;
        return q;
    }
    // Here w may be 0, so the component with the largest diagonal entry is found first and the
    // others are divided by it; that keeps s at 1 or more for a rotation. A half turn about x has
    // diagonal 1, -1, -1, giving s = 2 and x = 1.
    u32 i = 0;
    if (m[5] > m[0])
        i = 1;
    if (m[10] > At(i, i))
        i = 2;
    const u32 j = (i + 1) % 3;
    const u32 k = (j + 1) % 3;
    float s = Sqrt(At(i, i) - At(j, j) - At(k, k) + 1.0f);
    q[i] = s * 0.5f;
    s = 0.5f / s;
    q.w = (At(j, k) - At(k, j)) * s;
    q[j] = (At(i, j) + At(j, i)) * s;
    q[k] = (At(i, k) + At(k, i)) * s;
    return q;
}

// The axes go into the columns, so a transformed vector becomes its dot products with the three
// axes. FromDirection puts its axes into rows instead.
Matrix4 Matrix4::FromAxes(const Vec3& xAxis, const Vec3& yAxis, const Vec3& zAxis)
{
    return Matrix4(xAxis.x, yAxis.x, zAxis.x, 0, xAxis.y, yAxis.y, zAxis.y, 0, xAxis.z, yAxis.z, zAxis.z, 0, 0, 0, 0, 1);
}

Matrix4 Matrix4::FromDirection(const Vec3& d)
{
    // The 0.001 keeps the cross products defined for straight up and down.
    const Vec3 t = d.Cross(Vec3(d.x, -1.0f, d.z - 0.001f));
    // d must have unit length, because row 2 is -d as given. For d = (0, 0, 1) the rows are (-1,
    // 0, 0), (0, 1, 0) and (0, 0, -1).
    const Vec3 second = d.Cross(t).GetNormalized();
    const Vec3 third = -d;
    const Vec3 first = second.Cross(third).GetNormalized();
    Matrix4 r;
    r.SetRow(0, first, 0.0f);
    r.SetRow(1, second, 0.0f);
    r.SetRow(2, third, 0.0f);
    return r;
}

// Transposes the 3x3 part instead of inverting it, which is right only for a rotation with a
// translation; a matrix with scale or shear needs Invert.
Matrix4 Matrix4::InverseAffine() const
{
    Matrix4 r;
    for (u32 row = 0; row < 3; ++row)
        for (u32 col = 0; col < 3; ++col)
            r.m[col * 4 + row] = m[row * 4 + col];
    const Vec3 t = GetTranslation();
    r.SetRow(3, Vec3(-GetRow(0).Dot(t), -GetRow(1).Dot(t), -GetRow(2).Dot(t)), 1.0f);
    return r;
}

// Gauss-Jordan elimination on the matrix with an identity beside it; the right half ends up as the
// inverse. A singular matrix gives false and leaves the identity in this object.
bool Matrix4::Invert()
{
    float a[4][8];
    float scale[4];
    for (u32 row = 0; row < 4; ++row) {
        scale[row] = 0.0f;
        for (u32 col = 0; col < 4; ++col) {
            a[row][col] = m[row * 4 + col];
            a[row][col + 4] = row == col ? 1.0f : 0.0f;
            scale[row] = std::max(scale[row], Abs(a[row][col]));
        }
        if (scale[row] == 0.0f) {
            *this = Identity();
            return false;
        }
    }

    for (u32 col = 0; col < 4; ++col) {
        u32 pivot = col;
        // Pivots are compared relative to the largest original entry of their row, so a row of big
        // numbers does not win by size alone: 1 in a row reaching 1000 loses to 0.5 in a row
        // reaching 1.
        float best = Abs(a[col][col]) / scale[col];
        for (u32 row = col + 1; row < 4; ++row) {
            const float ratio = Abs(a[row][col]) / scale[row];
            if (ratio > best) {
                best = ratio;
                pivot = row;
            }
        }
        if (pivot != col) {
            for (u32 k = 0; k < 8; ++k)
                std::swap(a[pivot][k], a[col][k]);
            // The scale belongs to the row and must move with it.
            std::swap(scale[pivot], scale[col]);
        }
        // A zero pivot in any column means the matrix is singular; dividing by it would
        // fill the result with infinities.
        if (a[col][col] == 0.0f) {
            *this = Identity();
            return false;
        }
        for (u32 row = col + 1; row < 4; ++row) {
            const float f = a[row][col] / a[col][col];
            if (f == 0.0f)
                continue;
            // Columns left of col are already 0 in both rows.
            for (u32 k = col; k < 8; ++k)
                a[row][k] -= f * a[col][k];
        }
    }

    // Works upwards, clearing the entries above each pivot. The counter is signed so that the loop
    // can end below 0.
    for (int col = 3; col >= 0; --col) {
        const float inv = 1.0f / a[col][col];
        for (u32 k = 0; k < 8; ++k)
            a[col][k] *= inv;
        for (int row = 0; row < col; ++row) {
            const float f = a[row][col];
            if (f == 0.0f)
                continue;
            for (u32 k = 0; k < 8; ++k)
                a[row][k] -= f * a[col][k];
        }
    }

    for (u32 row = 0; row < 4; ++row)
        for (u32 col = 0; col < 4; ++col)
            m[row * 4 + col] = a[row][col + 4];
    return true;
}

// For transforming normals, which stay perpendicular to their surface even under uneven scale.
Matrix4 Matrix4::GetInverseTranspose() const { return GetInverse().GetTransposed(); }

// fov is the full vertical angle. View z ends up in w, and after division by it depth is 0 at
// zNear and 1 at zFar, so the two must differ.
void Matrix4::SetPerspective(float fov, float aspect, float zNear, float zFar)
{
    const float f = 1.0f / std::tan(fov * 0.5f);
    const float depth = zFar / (zFar - zNear);
    *this = Matrix4(f / aspect, 0, 0, 0, 0, f, 0, 0, 0, 0, depth, 1, 0, 0, -zNear * depth, 0);
}

void Matrix4::SetLookAt(const Vec3& eye, const Vec3& up, const Vec3& target)
{
    // z points from the eye to the target. The eye and target must differ and up must not be
    // parallel to z, or a zero vector gets normalised.
    const Vec3 z = (target - eye).GetNormalized();
    const Vec3 x = up.Cross(z).GetNormalized();
    const Vec3 y = z.Cross(x);
    *this = FromAxes(x, y, z);
    // Moves the eye to the origin, measured along the new axes.
    SetRow(3, Vec3(-x.Dot(eye), -y.Dot(eye), -z.Dot(eye)), 1.0f);
}

Vec3 ProjectToScreen(const Vec3& point, const Matrix4& matrix, float sx, float sy, float width, float height)
{
    const Vec3 p = matrix.TransformPoint(point);
    // Divides by the transformed z, which must not be 0, and flips y so that it grows downwards.
    // With sx = sy = 1 on 800 by 600, a transformed point (1, 1, 2) lands at 600, 150.
    return {p.x * sx * width / (2.0f * p.z) + width * 0.5f, height * 0.5f - p.y * sy * height / (2.0f * p.z), p.z};
}

} // namespace zel
