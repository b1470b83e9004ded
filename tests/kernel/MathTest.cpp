// Core math: vectors, quaternions, matrices, boxes and colours. Where GLM has the same
// operation the results are compared with it. GLM uses column vectors and stores
// matrices column by column; our row-vector matrix M is GLM's transpose, so the two
// agree element for element in memory.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#define GLM_ENABLE_EXPERIMENTAL
#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_inverse.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/gtx/euler_angles.hpp>

#include "kernel/Math.h"

using namespace zel;

namespace {

// make_mat4 copies sixteen floats in storage order, so nothing is transposed here: the translation
// in m.m[12] to m.m[14] lands in GLM's fourth column, which is where GLM keeps it.
glm::mat4 ToGlm(const Matrix4& m) { return glm::make_mat4(m.m); }
// glm::quat's constructor takes w first while Quaternion's takes it last. Passing the four in
// storage order would compile and give a different rotation.
glm::quat ToGlm(const Quaternion& q) { return glm::quat(q.w, q.x, q.y, q.z); }
glm::vec3 ToGlm(const Vec3& v) { return glm::vec3(v.x, v.y, v.z); }

// `expected` must point to at least 16 floats. EXPECT rather than ASSERT lets one run report each
// element that differs, which shows whether a row, a column or a sign is wrong. A tolerance of 0
// demands equal values, though 0 and -0 still match.
void ExpectMatrixNear(const Matrix4& actual, const float* expected, float tolerance, const char* what = "")
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(actual.m[i], expected[i], tolerance) << what << " element " << i;
}

void ExpectMatrixNear(const Matrix4& actual, const glm::mat4& expected, float tolerance, const char* what = "")
{
    // value_ptr yields a const float*, so this call picks the pointer overload above and does not
    // recurse.
    ExpectMatrixNear(actual, glm::value_ptr(expected), tolerance, what);
}

void ExpectVecNear(const Vec3& actual, const Vec3& expected, float tolerance)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// Same rotation: q and -q are equal.
void ExpectSameRotation(const Quaternion& a, const Quaternion& b, float tolerance)
{
    // A negative dot product means the two lie on opposite halves of the unit sphere, so b is
    // flipped before comparing. For (0, 0, 0, 1) and (0, 0, 0, -1) the dot is -1, the sign becomes
    // -1 and w compares 1 with 1.
    const float sign = a.Dot(b) < 0.0f ? -1.0f : 1.0f;
    for (u32 i = 0; i < 4; ++i)
        EXPECT_NEAR(a[i], sign * b[i], tolerance) << "component " << i;
}

// Four independent normal draws, normalised, are spread evenly over the unit quaternions, which
// uniform draws per component would not be. The distribution lives for one call, so the state
// carried between calls is the caller's engine alone. The standard fixes the engine's sequence but
// not the distribution's algorithm, so the rotations may differ between standard libraries; the
// tests must hold for any of them.
Quaternion RandomRotation(std::mt19937& rng)
{
    std::normal_distribution<float> n(0.0f, 1.0f);
    Quaternion q(n(rng), n(rng), n(rng), n(rng));
    q.Normalize();
    return q;
}

} // namespace

// ---- Vec3 -------------------------------------------------------------------------

TEST(MathVec3, NormalizeAddsEpsilonInsideTheRoot)
{
    Vec3 zero;
    // The returned value is the length without the epsilon: exactly 0 here and 5 below. The
    // epsilon only affects the divisor, which is what keeps a zero vector at zero instead of NaN.
    EXPECT_EQ(zero.Normalize(), 0.0f);
    EXPECT_EQ(zero, Vec3(0, 0, 0));

    Vec3 v(3, 0, 4);
    EXPECT_FLOAT_EQ(v.Normalize(), 5.0f);
    ExpectVecNear(v, Vec3(0.6f, 0, 0.8f), 1e-6f);
    // The epsilon only shows on short vectors: (1e-4, 0, 0) comes out well short of 1.
    EXPECT_NEAR(Vec3(1e-4f, 0, 0).GetNormalized().x, 1e-4f / std::sqrt(1e-8f + VEC3_NORMALIZE_EPSILON), 1e-6f);
    // This pins the size of the epsilon: 1e-4 / 0.3 is about 3.3e-4, so the root must exceed that,
    // which needs an epsilon of roughly 1e-7 or more. A much smaller one would pass the line above
    // but fail here.
    EXPECT_LT(Vec3(1e-4f, 0, 0).GetNormalized().x, 0.3f);

    ExpectVecNear(Vec3::NormalizedXZ(0, 2), Vec3(0, 0, 1), 1e-6f);
    // A zero direction has to come back as exactly zero, so callers can compare the result with a
    // zero vector.
    EXPECT_EQ(Vec3::NormalizedXZ(0, 0), Vec3(0, 0, 0));
}

TEST(MathVec3, LerpHitsEndPointsExactly)
{
    const Vec3 a(0.1f, 0.2f, 0.3f), b(1e7f, -3.3f, 7.7f);
    EXPECT_EQ(Vec3::Lerp(a, b, 0.0f), a);
    EXPECT_EQ(Vec3::Lerp(a, b, 1.0f), b); // a + (b - a) * 1 would round
    ExpectVecNear(Vec3::Lerp(Vec3(0, 0, 0), Vec3(2, 4, 6), 0.5f), Vec3(1, 2, 3), 1e-6f);
}

TEST(MathVec3, Angles)
{
    // `between` is unsigned, from 0 to PI, while `signed2D` uses x and y and changes sign when the
    // operands swap. For (2, 2) and (0, 5) the cross term is 2 * 5 - 2 * 0 = 10, positive, so the
    // signed angle is -PI / 4.
    struct Case {
        Vec3 a, b;
        float between, signed2D;
    } cases[] = {
        {{1, 0, 0}, {1, 0, 0}, 0.0f, 0.0f},
        {{1, 0, 0}, {0, 1, 0}, HALF_PI, -HALF_PI}, // a.x * b.y - a.y * b.x > 0: negative
        {{0, 1, 0}, {1, 0, 0}, HALF_PI, HALF_PI},
        {{1, 0, 0}, {-3, 0, 0}, PI, PI},
        {{2, 2, 0}, {0, 5, 0}, PI / 4, -PI / 4},
    };
    for (const Case& c : cases) {
        // The tolerance is loose because an arc cosine is steep near 1 and -1: a dot product off
        // by 1e-7 already moves the angle by about 4.5e-4, which the parallel and opposite cases
        // can meet.
        EXPECT_NEAR(Vec3::AngleBetween(c.a, c.b), c.between, 1e-3f);
        EXPECT_NEAR(SignedAngle2D(c.a, c.b), c.signed2D, 1e-3f);
    }
    // A short vector counts as zero: acos(0).
    EXPECT_NEAR(SignedAngle2D(Vec3(0.001f, 0.001f, 0), Vec3(1, 0, 0)), HALF_PI, 1e-6f);
    // Parallel vectors whose normalised dot product rounds past 1 still give a number.
    EXPECT_FALSE(std::isnan(Vec3::AngleBetween(Vec3(0.3f, 0.7f, 0.1f), Vec3(0.3f, 0.7f, 0.1f) * 3.0f)));
}

TEST(MathVec3, TextForms)
{
    struct Case {
        const char* text;
        bool ok;
        Vec3 v;
    } cases[] = {
        {"1 2 3", true, {1, 2, 3}},
        {"  -1.5 2e2\t0.25", true, {-1.5f, 200, 0.25f}},
        {"1 2", false, {}},
        {"", false, {}},
        {"a b c", false, {}},
        {nullptr, false, {}},
    };
    for (const Case& c : cases) {
        Vec3 v;
        EXPECT_EQ(v.FromString(c.text), c.ok) << (c.text ? c.text : "(null)");
        // Only the return value is checked for rejected text; what a failed parse leaves in the
        // vector is not part of what this test promises.
        if (c.ok) {
            EXPECT_EQ(v, c.v);
        }
    }
    EXPECT_STREQ(Vec3(1, 2, 3).ToString(), "1.000 2.000 3.000");
    // Three decimals are printed whatever the magnitude, so 0.0004 prints as 0.000 and a value
    // written to text and read back can lose its small digits.
    EXPECT_STREQ(Vec3(-0.5f, 1e3f, 0.0004f).ToString(), "-0.500 1000.000 0.000");
}

// ---- Quaternion --------------------------------------------------------------------

TEST(MathQuaternion, ProductAndRotationsMatchGlm)
{
    std::mt19937 rng(7);
    for (int i = 0; i < 50; ++i) {
        const Quaternion a = RandomRotation(rng), b = RandomRotation(rng);
        // Quaternions multiply in the same operand order as GLM's, with b's rotation applied
        // first. This differs from Matrix4, whose product applies the left factor first.
        const glm::quat g = ToGlm(a) * ToGlm(b);
        const Quaternion p = Quaternion::Multiply(a, b);
        EXPECT_NEAR(p.x, g.x, 1e-5f);
        EXPECT_NEAR(p.y, g.y, 1e-5f);
        EXPECT_NEAR(p.z, g.z, 1e-5f);
        EXPECT_NEAR(p.w, g.w, 1e-5f);
        Quaternion inPlace = a;
        inPlace.MultiplyInPlace(b);
        // Exact equality, so both forms must do the same arithmetic. It also catches an in-place
        // version that overwrites a component it still has to read.
        EXPECT_EQ(inPlace, p);

        ExpectMatrixNear(a.ToMatrix(), glm::mat4_cast(ToGlm(a)), 1e-5f, "ToMatrix");
        const Vec3 v(1.5f, -2.0f, 0.25f);
        const glm::vec3 gv = ToGlm(a) * ToGlm(v);
        ExpectVecNear(a.RotateVector(v), Vec3(gv.x, gv.y, gv.z), 1e-5f);
    }
}

TEST(MathQuaternion, ElementaryRotations)
{
    Quaternion q;
    q.SetRotationX(0.7f);
    ExpectMatrixNear(q.ToMatrix(), Matrix4::RotationX(0.7f).m, 1e-6f, "X");
    q.SetRotationY(-1.1f);
    ExpectMatrixNear(q.ToMatrix(), Matrix4::RotationY(-1.1f).m, 1e-6f, "Y");
    // The vector has length 3, so the axis is about (1/3, 2/3, -2/3). With no zero component and
    // one negative one, a swapped axis or a lost sign shows up in the matrix.
    const Vec3 axis = Vec3(1, 2, -2).GetNormalized();
    const Matrix4 viaAxis = Quaternion::FromAxisAngle(axis, 0.9f).ToMatrix();
    ExpectMatrixNear(viaAxis, glm::mat4_cast(glm::angleAxis(0.9f, ToGlm(axis))), 1e-5f, "axis");
    Matrix4 m;
    m.SetAxisAngle(axis, 0.9f);
    // Compared without tolerance: SetAxisAngle has to produce the very values that the route
    // through the quaternion gives.
    EXPECT_EQ(m, viaAxis);
    // The left-handed, row-vector convention: rotating x by +90 degrees about y gives -z.
    ExpectVecNear(Quaternion::FromAxisAngle(Vec3(0, 1, 0), HALF_PI).RotateVector(Vec3(1, 0, 0)), Vec3(0, 0, -1), 1e-6f);
}

TEST(MathQuaternion, FromEulerIsXThenYThenZ)
{
    // The arguments are not in x, y, z order: a turns about y, b about x and c about z, as the
    // expected products below spell out.
    struct Angles {
        float a, b, c;
    } cases[] = {{0.3f, 0.5f, 0.7f}, {-1.2f, 0.4f, 2.9f}, {0.0f, 1.0f, 0.0f}, {2.0f, -0.8f, -0.3f}};
    for (const Angles& e : cases) {
        const Quaternion q = Quaternion::FromEuler(e.a, e.b, e.c);
        // GLM applies the rightmost factor first, so z * y * x here is the same turn as the
        // row-vector product RotationX * RotationY * RotationZ below.
        const glm::quat g = glm::angleAxis(e.c, glm::vec3(0, 0, 1)) * glm::angleAxis(e.a, glm::vec3(0, 1, 0)) *
                            glm::angleAxis(e.b, glm::vec3(1, 0, 0));
        ExpectSameRotation(q, Quaternion(g.x, g.y, g.z, g.w), 1e-5f);
        const Matrix4 expected = Matrix4::RotationX(e.b) * Matrix4::RotationY(e.a) * Matrix4::RotationZ(e.c);
        ExpectMatrixNear(q.ToMatrix(), expected.m, 1e-5f, "RotX*RotY*RotZ");
    }
    // Not the order of Matrix4::FromEulerAngles once a and b are both non-zero.
    const Matrix4 quatOrder = Quaternion::FromEuler(0.3f, 0.5f, 0.7f).ToMatrix();
    const Matrix4 matrixOrder = Matrix4::FromEulerAngles(0.3f, 0.5f, 0.7f);
    float largest = 0.0f;
    for (int i = 0; i < 16; ++i)
        largest = std::max(largest, Abs(quatOrder.m[i] - matrixOrder.m[i]));
    // If either function changed to the other's order, the largest difference would fall to
    // rounding size, far below 0.05. Code that stores angles must therefore go back through the
    // same function that it used before.
    EXPECT_GT(largest, 0.05f);
}

TEST(MathQuaternion, MatrixRoundTripCoversEveryBranch)
{
    std::mt19937 rng(11);
    std::vector<Quaternion> rotations;
    for (int i = 0; i < 100; ++i)
        rotations.push_back(RandomRotation(rng));
    // Half turns have a trace of -1 and take the largest-diagonal branches.
    rotations.push_back({1, 0, 0, 0});
    rotations.push_back({0, 1, 0, 0});
    rotations.push_back({0, 0, 1, 0});
    // Near half turns rather than exact ones. With w at 0.05 the rotation's trace, 4 * w * w - 1
    // after normalising, is about -0.99, and y and z tie for the largest diagonal element. The
    // next entry does the same with x clearly largest.
    rotations.push_back(Quaternion(0.1f, 0.7f, 0.7f, 0.05f).GetNormalized());
    rotations.push_back(Quaternion(0.9f, 0.1f, 0.3f, 0.02f).GetNormalized());
    // A matrix cannot hold the quaternion's sign, so the result may come back as -q; hence the
    // comparison as rotations.
    for (const Quaternion& q : rotations)
        ExpectSameRotation(q.ToMatrix().ToQuaternion(), q, 2e-5f);
}

TEST(MathQuaternion, NormalizeZeroGivesIdentity)
{
    Quaternion q(0, 0, 0, 0);
    q.Normalize();
    // Unlike Vec3, which stays zero, a zero quaternion becomes the identity, so what comes out of
    // Normalize is still a usable rotation.
    EXPECT_EQ(q, Quaternion::Identity());
    Quaternion r(0, 3, 0, 4);
    r.Normalize();
    EXPECT_NEAR(r.y, 0.6f, 1e-6f);
    EXPECT_NEAR(r.w, 0.8f, 1e-6f);
}

TEST(MathQuaternion, Slerp)
{
    // Both turns share one axis, so the angle at t is simply 0.2 + 1.2 * t: 0.8 at t = 0.5 and 0.5
    // at t = 0.25. The expected values below come from this.
    const Quaternion a = Quaternion::FromAxisAngle(Vec3(0, 1, 0), 0.2f);
    const Quaternion b = Quaternion::FromAxisAngle(Vec3(0, 1, 0), 1.4f);
    // End points: exact for the clamped form, close for the plain one.
    EXPECT_EQ(Quaternion::SlerpClamped(a, b, 0.0f), a);
    EXPECT_EQ(Quaternion::SlerpClamped(a, b, 1.0f), b);
    ExpectSameRotation(Quaternion::Slerp(a, b, 0.0f), a, 1e-6f);
    ExpectSameRotation(Quaternion::Slerp(a, b, 1.0f), b, 1e-5f);
    // Halfway and a quarter of the way turn by the matching angles.
    ExpectSameRotation(Quaternion::Slerp(a, b, 0.5f), Quaternion::FromAxisAngle(Vec3(0, 1, 0), 0.8f), 1e-5f);
    ExpectSameRotation(Quaternion::SlerpClamped(a, b, 0.25f), Quaternion::FromAxisAngle(Vec3(0, 1, 0), 0.5f), 1e-5f);

    // The shortest arc: b given with the opposite sign gives the same rotations.
    ExpectSameRotation(Quaternion::Slerp(a, -b, 0.5f), Quaternion::FromAxisAngle(Vec3(0, 1, 0), 0.8f), 1e-5f);

    // Against GLM on random pairs.
    std::mt19937 rng(3);
    for (int i = 0; i < 30; ++i) {
        const Quaternion p = RandomRotation(rng), q = RandomRotation(rng);
        // Pairs whose dot product has a magnitude of 0.94 or more are left out: close to 1 the two
        // libraries may switch between the linear and the spherical formula at different points,
        // and the results need not agree to 1e-4.
        if (Abs(Abs(p.Dot(q)) - 1.0f) <= 0.06f)
            continue;
        // t runs from 0 to 29/30 and never reaches 1; the end points have their own checks above.
        const float t = static_cast<float>(i) / 30.0f;
        const glm::quat g = glm::slerp(ToGlm(p), ToGlm(q), t); // GLM also takes the short arc
        ExpectSameRotation(Quaternion::Slerp(p, q, t), Quaternion(g.x, g.y, g.z, g.w), 1e-4f);
    }

    // Nearly equal and exactly opposite quaternions take the linear branch.
    const Quaternion same = Quaternion::Slerp(a, a, 0.3f);
    ExpectSameRotation(same, a, 1e-6f);
    // ExpectSameRotation accepts either sign, so this adds that the sign of the inputs is kept.
    EXPECT_GT(same.Dot(a), 0.0f);
    // A plain blend would give 0.7a - 0.3a = 0.4a here, and nothing at all at t = 0.5. The result
    // takes the second operand's sign instead, so it is expected to be -a at full length.
    const Quaternion opposite = Quaternion::Slerp(a, -a, 0.3f);
    for (u32 i = 0; i < 4; ++i)
        EXPECT_NEAR(opposite[i], -a[i], 1e-6f); // -a: the same rotation, not a cancelled zero
}

TEST(MathQuaternion, TextForms)
{
    Quaternion q;
    EXPECT_TRUE(q.FromString("0.1 0.2 0.3 0.9"));
    EXPECT_EQ(q, Quaternion(0.1f, 0.2f, 0.3f, 0.9f));
    EXPECT_FALSE(q.FromString("1 2 3"));
    EXPECT_FALSE(q.FromString(nullptr));
    EXPECT_STREQ(Quaternion(0, 0.5f, -1, 1).ToString(), "0.000 0.500 -1.000 1.000");
}

// ---- Matrix4 -----------------------------------------------------------------------

TEST(MathMatrix, ProductComposesLeftToRight)
{
    // Both factors hold a rotation and a translation, so they do not commute and a product taken
    // in the wrong order cannot pass.
    const Matrix4 a = Matrix4::FromEulerAngles(0.3f, -0.2f, 1.0f) * Matrix4::Translation(Vec3(1, 2, 3));
    const Matrix4 b = Matrix4::RotationZ(0.5f) * Matrix4::Translation(Vec3(-4, 0, 2));
    // (A B)^T = B^T A^T: in GLM's terms the product comes out reversed.
    ExpectMatrixNear(Matrix4::Multiply(a, b), ToGlm(b) * ToGlm(a), 1e-5f);
    const Vec3 p(0.5f, -1, 2);
    // With row vectors the point meets the left factor first: a * b means a, then b.
    ExpectVecNear((a * b).TransformPoint(p), b.TransformPoint(a.TransformPoint(p)), 1e-5f);
    ExpectMatrixNear(a.GetTransposed(), glm::transpose(ToGlm(a)), 0.0f);
    EXPECT_EQ(Matrix4::Translation(Vec3(1, 2, 3)).TransformPoint(Vec3(1, 1, 1)), Vec3(2, 3, 4));
    // A direction ignores the translation row, where a point picks it up. Using the wrong one of
    // the two moves normals and velocities by the object's position.
    EXPECT_EQ(Matrix4::Translation(Vec3(1, 2, 3)).TransformVector(Vec3(1, 1, 1)), Vec3(1, 1, 1));
}

TEST(MathMatrix, ElementaryRotationsHaveTheirRows)
{
    const float c = std::cos(0.4f), s = std::sin(0.4f);
    // The arrays are written row by row. In y's first row, (c, 0, -s), a quarter turn takes +x to
    // -z, the same sense of rotation as the quaternions have. The zero tolerance below requires
    // the same sine and cosine values, not merely close ones.
    const float x[16] = {1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1};
    const float y[16] = {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1};
    const float z[16] = {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    ExpectMatrixNear(Matrix4::RotationX(0.4f), x, 0.0f, "X");
    ExpectMatrixNear(Matrix4::RotationY(0.4f), y, 0.0f, "Y");
    ExpectMatrixNear(Matrix4::RotationZ(0.4f), z, 0.0f, "Z");
}

TEST(MathMatrix, EulerAnglesRoundTrip)
{
    struct Case {
        float a, b, c;
        float ea, eb, ec; // expected back
    } cases[] = {
        {0.3f, 0.5f, 0.7f, 0.3f, 0.5f, 0.7f},
        {-2.0f, 1.2f, -0.4f, -2.0f, 1.2f, -0.4f},
        {3.0f, -1.5f, 3.1f, 3.0f, -1.5f, 3.1f},
        {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
        // Straight up or down: only a + c (or a - c) is defined, c comes back 0.
        {0.4f, HALF_PI, 0.3f, 0.7f, HALF_PI, 0.0f},
        {0.4f, -HALF_PI, 0.3f, 0.1f, -HALF_PI, 0.0f},
    };
    for (const Case& e : cases) {
        const Matrix4 m = Matrix4::FromEulerAngles(e.a, e.b, e.c);
        // GLM's z * x * y order means that the turn about y by a comes first, then x by b, then z
        // by c. Quaternion::FromEuler takes the same arguments but turns about x before y.
        ExpectMatrixNear(m, glm::eulerAngleZXY(e.c, e.b, e.a), 1e-5f, "vs GLM");
        float a, b, c;
        m.GetEulerAngles(a, b, c);
        // b gets the wider tolerance because its sine hardly changes near a quarter turn: an
        // element off by 1e-7 can shift the angle by about 4.5e-4.
        EXPECT_NEAR(b, e.eb, 2e-3f);
        // The exact comparison is fine because the table holds HALF_PI itself. The case with b =
        // -1.5 is close to the pole but still has to return its own a and c.
        if (Abs(e.eb) == HALF_PI) {
            // Compare the matrices: the split between a and c is not unique.
            ExpectMatrixNear(Matrix4::FromEulerAngles(a, b, c), m.m, 1e-3f, "gimbal");
        } else {
            EXPECT_NEAR(a, e.ea, 1e-4f);
            EXPECT_NEAR(c, e.ec, 1e-4f);
        }
    }
}

TEST(MathMatrix, InvertRandomWellConditioned)
{
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int i = 0; i < 200; ++i) {
        // A rotation, a scale of 0.5 to 2 per axis, a translation and a little noise.
        Matrix4 m = RandomRotation(rng).ToMatrix();
        // Each element draws its own factor between 0.5 and 2 and up to 0.05 of noise, so the rows
        // are no longer orthogonal and a mere transpose would not pass as the inverse.
        for (u32 row = 0; row < 3; ++row)
            for (u32 col = 0; col < 3; ++col)
                m.At(row, col) = m.At(row, col) * (1.25f + 0.75f * u(rng)) + 0.05f * u(rng);
        m.SetTranslation(Vec3(u(rng), u(rng), u(rng)) * 10.0f);
        // Odd rounds fill the fourth column, which is zero above its last element in an affine
        // matrix. They exercise the general 4x4 inverse, while even rounds keep the affine shape.
        if (i % 2)
            m.m[3] = 0.1f * u(rng), m.m[7] = 0.1f * u(rng), m.m[11] = 0.1f * u(rng);

        Matrix4 inverse = m;
        // Invert works in place, hence the copy. ASSERT ends the test here because a failed
        // inversion leaves the identity, and the checks below would then only report noise.
        ASSERT_TRUE(inverse.Invert());
        ExpectMatrixNear(m * inverse, Matrix4::Identity().m, 1e-4f, "M * inv");
        ExpectMatrixNear(inverse * m, Matrix4::Identity().m, 1e-4f, "inv * M");
        ExpectMatrixNear(inverse, glm::inverse(ToGlm(m)), 1e-3f, "vs GLM");
        ExpectMatrixNear(m.GetInverseTranspose(), glm::inverseTranspose(ToGlm(m)), 1e-3f, "inverse transpose");
    }
}

TEST(MathMatrix, InvertSingularGivesIdentity)
{
    const Matrix4 cases[] = {
        Matrix4(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
        Matrix4(1, 2, 3, 4, 0, 0, 0, 0, 5, 6, 7, 8, 1, 0, 0, 1),   // a zero row
        Matrix4(1, 2, 3, 4, 2, 4, 6, 8, 0, 1, 0, 0, 0, 0, 1, 1),   // two rows proportional
        Matrix4(0, 1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 1, 0, 2, 2, 2),   // first column zero
        Matrix4(1, 0, 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1),   // third row = first + second
        Matrix4(2, 0, 0, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 0, 1),   // second column zero
    };
    for (const Matrix4& singular : cases) {
        Matrix4 m = singular;
        EXPECT_FALSE(m.Invert());
        EXPECT_EQ(m, Matrix4::Identity());
        // GetInverse has no success flag, so a singular matrix is indistinguishable from one whose
        // inverse really is the identity. Callers that need to know must use Invert.
        EXPECT_EQ(singular.GetInverse(), Matrix4::Identity());
    }
}

TEST(MathMatrix, InverseAffineMatchesInvert)
{
    std::mt19937 rng(5);
    for (int i = 0; i < 20; ++i) {
        Matrix4 m = RandomRotation(rng).ToMatrix();
        // Only rotation and translation go in, so the agreement with the general inverse is shown
        // for rigid transforms, not for scaled ones.
        m.SetTranslation(Vec3(static_cast<float>(i), -3.0f, 0.5f * static_cast<float>(i)));
        const Matrix4 affine = m.InverseAffine();
        ExpectMatrixNear(affine, m.GetInverse().m, 1e-4f);
        // These elements are compared exactly, since the 1e-4 allowed above would let a point's w
        // drift away from 1 over repeated transforms.
        EXPECT_EQ(affine.m[3], 0.0f);
        EXPECT_EQ(affine.m[15], 1.0f);
    }
}

TEST(MathMatrix, QuaternionThroughMatrixAndBack)
{
    std::mt19937 rng(9);
    for (int i = 0; i < 20; ++i) {
        const Quaternion q = RandomRotation(rng);
        const Matrix4 m = q.ToMatrix();
        // Comparing matrices rather than quaternions avoids the question of sign, as q and -q give
        // the same matrix.
        ExpectMatrixNear(m.ToQuaternion().ToMatrix(), m.m, 1e-5f);
    }
}

TEST(MathMatrix, ProjectionAndViewMatchGlm)
{
    Matrix4 p;
    p.SetPerspective(1.0f, 16.0f / 9.0f, 0.5f, 800.0f);
    // The LH_ZO form is left-handed with depth from 0 to 1: a point at the near distance 0.5 maps
    // to 0 and one at 800 maps to 1.
    ExpectMatrixNear(p, glm::perspectiveLH_ZO(1.0f, 16.0f / 9.0f, 0.5f, 800.0f), 1e-5f, "perspective");

    // The third case looks almost straight down, along (1, -20, -2), so it uses +z as its up
    // vector; +y would be nearly parallel to the view direction and leave the sideways axis poorly
    // defined.
    struct Case {
        Vec3 eye, target, up;
    } cases[] = {
        {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}},
        {{3, 4, -5}, {10, -2, 7}, {0, 1, 0}},
        {{-1, 20, 2}, {0, 0, 0}, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        Matrix4 view;
        // SetLookAt takes up before target, the reverse of GLM. All three arguments are vectors,
        // so a mix-up compiles silently.
        view.SetLookAt(c.eye, c.up, c.target);
        ExpectMatrixNear(view, glm::lookAtLH(ToGlm(c.eye), ToGlm(c.target), ToGlm(c.up)), 1e-4f, "look at");
        // The target lands on the +z axis of view space.
        const Vec3 t = view.TransformPoint(c.target);
        EXPECT_NEAR(t.x, 0.0f, 1e-4f);
        EXPECT_NEAR(t.y, 0.0f, 1e-4f);
        // View space keeps distances: in the second case the offset is (7, -6, 12), so the target
        // lies sqrt(229), about 15.13, down the z axis.
        EXPECT_NEAR(t.z, (c.target - c.eye).Length(), 1e-3f);
    }
}

TEST(MathMatrix, FromAxesAndFromDirection)
{
    const Matrix4 axes = Matrix4::FromAxes(Vec3(1, 2, 3), Vec3(4, 5, 6), Vec3(7, 8, 9));
    // The axes become columns, so the first row is (1, 4, 7). Transforming a row vector then takes
    // its dot product with each axis, which is the change into that frame rather than out of it.
    const float expected[16] = {1, 4, 7, 0, 2, 5, 8, 0, 3, 6, 9, 0, 0, 0, 0, 1};
    ExpectMatrixNear(axes, expected, 0.0f);

    const Vec3 directions[] = {Vec3(1, 0, 0), Vec3(0, 0, -1), Vec3(1, 1, 1).GetNormalized(), Vec3(0.3f, -0.9f, 0.1f).GetNormalized()};
    for (const Vec3& d : directions) {
        const Matrix4 m = Matrix4::FromDirection(d);
        EXPECT_EQ(m.GetRow(2), -d);
        ExpectVecNear(m.TransformVector(Vec3(0, 0, -1)), d, 1e-5f); // local -Z points along d
        EXPECT_NEAR(m.GetRow(0).Dot(m.GetRow(1)), 0.0f, 1e-4f);
        EXPECT_NEAR(m.GetRow(0).Dot(m.GetRow(2)), 0.0f, 1e-4f);
        EXPECT_NEAR(m.GetRow(1).Dot(m.GetRow(2)), 0.0f, 1e-4f);
        // Only the first row is held to unit length here. The second row may fall short for steep
        // directions, as the last case shows, so the transpose of this matrix is not in general
        // its exact inverse.
        EXPECT_NEAR(m.GetRow(0).Length(), 1.0f, 1e-3f);
        EXPECT_EQ(m.GetTranslation(), Vec3(0, 0, 0));
        EXPECT_EQ(m.m[15], 1.0f);
    }
    // Straight up: the short cross products leave the second row visibly shorter than 1.
    const Matrix4 up = Matrix4::FromDirection(Vec3(0, 1, 0));
    EXPECT_LT(up.GetRow(1).Length(), 0.99f);
    EXPECT_GT(up.GetRow(1).Length(), 0.9f);
}

TEST(MathMatrix, ProjectToScreen)
{
    // Camera looking down +z from the origin; width 800, height 600, unit scales.
    const Matrix4 identity;
    const Vec3 centre = ProjectToScreen(Vec3(0, 0, 10), identity, 1, 1, 800, 600);
    EXPECT_EQ(centre, Vec3(400, 300, 10));
    // Worked through, x is 5 * 2 * 800 / 20 + 400 = 800, the right edge, and y is 300 - 5 * 600 /
    // 20 = 150. The 20 is twice the depth of 10, and the depth itself is returned as z.
    const Vec3 upRight = ProjectToScreen(Vec3(5, 5, 10), identity, 2, 1, 800, 600);
    EXPECT_FLOAT_EQ(upRight.x, 5 * 2 * 800 / 20.0f + 400);
    EXPECT_FLOAT_EQ(upRight.y, 300 - 5 * 600 / 20.0f); // screen y grows downwards
    EXPECT_FLOAT_EQ(upRight.z, 10);
    const Vec3 moved = ProjectToScreen(Vec3(0, 0, 0), Matrix4::Translation(Vec3(0, 0, 4)), 1, 1, 800, 600);
    EXPECT_EQ(moved, Vec3(400, 300, 4));
}

// ---- Aabb --------------------------------------------------------------------------

namespace {

// Exact reference: clip the segment's parameter range against the three slabs.
bool SegmentHitsBoxReference(const Aabb& box, const Vec3& p0, const Vec3& p1)
{
    float t0 = 0.0f, t1 = 1.0f;
    for (u32 k = 0; k < 3; ++k) {
        const float d = p1[k] - p0[k];
        // A segment parallel to a slab would divide by zero below. Outside the slab it can never
        // hit; inside, this axis sets no limit on the range.
        if (d == 0.0f) {
            if (p0[k] < box.min[k] || p0[k] > box.max[k])
                return false;
            continue;
        }
        // For x from -5 to 5 against a slab from -1 to 1 the range is 0.4 to 0.6. A segment
        // running the other way yields the two values in reverse, hence the swap.
        float a = (box.min[k] - p0[k]) / d, b = (box.max[k] - p0[k]) / d;
        if (a > b)
            std::swap(a, b);
        t0 = std::max(t0, a);
        t1 = std::min(t1, b);
        // The strict comparison makes touching a hit: from the corner (1, 2, 2) to (3, 3, 3) the
        // range shrinks to t0 = t1 = 0 and is still accepted.
        if (t0 > t1)
            return false;
    }
    return true;
}

} // namespace

TEST(MathAabb, RadiusAndSegments)
{
    const Aabb box(Vec3(-1, -2, -2), Vec3(1, 2, 2));
    // The radius is half the diagonal, sqrt(1 + 4 + 4) = 3, so a sphere around the centre encloses
    // the box.
    EXPECT_FLOAT_EQ(box.GetRadius(), 3.0f);

    struct Case {
        Vec3 p0, p1;
        bool hits;
    } cases[] = {
        {{-5, 0, 0}, {5, 0, 0}, true},     // straight through
        {{0, 0, 0}, {0.1f, 0, 0}, true},   // wholly inside
        {{2, 0, 0}, {5, 0, 0}, false},     // on the line, beyond the box
        {{-3, 3, 0}, {3, 3, 0}, false},    // passes above
        {{-3, 0, 0}, {0, 6, 0}, false},    // axes overlap, a cross axis separates
        {{-2, 2.5f, 0}, {0, -2.5f, 0}, true},
        {{1, 2, 2}, {3, 3, 3}, true},      // touches a corner
    };
    for (const Case& c : cases) {
        EXPECT_EQ(box.IntersectsSegment(c.p0, c.p1), c.hits) << c.p0.ToString() << " - " << c.p1.ToString();
        // Swapping the end points must not change the answer.
        EXPECT_EQ(box.IntersectsSegment(c.p1, c.p0), c.hits);
    }

    std::mt19937 rng(77);
    std::uniform_real_distribution<float> u(-4.0f, 4.0f);
    int hits = 0;
    for (int i = 0; i < 2000; ++i) {
        const Vec3 p0(u(rng), u(rng), u(rng)), p1(u(rng), u(rng), u(rng));
        const bool reference = SegmentHitsBoxReference(box, p0, p1);
        // Grazing cases may go either way in floats; skip those within a hair.
        const Aabb grown(box.min - Vec3(1e-3f, 1e-3f, 1e-3f), box.max + Vec3(1e-3f, 1e-3f, 1e-3f));
        const Aabb shrunk(box.min + Vec3(1e-3f, 1e-3f, 1e-3f), box.max - Vec3(1e-3f, 1e-3f, 1e-3f));
        // A pair counts only if the box grown by 1e-3 and the box shrunk by 1e-3 give the same
        // answer as the box itself, so rounding cannot decide the outcome.
        if (reference != SegmentHitsBoxReference(grown, p0, p1) || reference != SegmentHitsBoxReference(shrunk, p0, p1))
            continue;
        EXPECT_EQ(box.IntersectsSegment(p0, p1), reference) << p0.ToString() << " - " << p1.ToString();
        hits += reference;
    }
    // Guards the loop itself: without it, a change that made nearly every pair a miss or a skip
    // would still pass.
    EXPECT_GT(hits, 100);
}

// ---- Colours -----------------------------------------------------------------------

TEST(MathColor, ParseColor)
{
    // The expected colours are laid out as alpha, red, green, blue from the high byte down. The
    // text gives alpha last, so "1 2 3 4" becomes 0x04010203, and three numbers alone get an alpha
    // of 255.
    struct Case {
        const char* text;
        bool ok;
        u32 color;
    } cases[] = {
        {"255 128 0", true, 0xFFFF8000u},
        {"1 2 3 4", true, 0x04010203u},
        {"\t256 -1 7\r\n", true, 0xFF00FF07u}, // each number keeps its low 8 bits
        {"1 2", false, 0},
        {"", false, 0},
        {nullptr, false, 0},
        {"10 20 30 40 50", true, 0x280A141Eu}, // a tokenizer of four: the fifth is ignored
    };
    for (const Case& c : cases) {
        u32 color = 0;
        EXPECT_EQ(ParseColor(c.text, color), c.ok) << (c.text ? c.text : "(null)");
        if (c.ok) {
            EXPECT_EQ(color, c.color) << c.text;
        }
    }
}

TEST(MathColor, HsvConversions)
{
    // Hue is counted in sixths of the circle, from 0 up to 6, not in degrees. Orange has green at
    // 128 between red at 255 and blue at 0, so its hue is 128 / 255, about 0.5.
    struct Case {
        u32 rgb;
        float h, s, v;
    } cases[] = {
        {0xFF0000, 0.0f, 1.0f, 1.0f},          // red
        {0x00FF00, 2.0f, 1.0f, 1.0f},          // green (case 3)
        {0x0000FF, 4.0f, 1.0f, 1.0f},          // blue
        {0xFFFF00, 1.0f, 1.0f, 1.0f},          // yellow (case 2)
        {0x00FFFF, 3.0f, 1.0f, 1.0f},          // cyan (case 4)
        {0xFF00FF, 5.0f, 1.0f, 1.0f},          // magenta (case 6)
        {0x808080, 0.0f, 0.0f, 128 / 255.0f},  // grey
        {0xFF8000, 128 / 255.0f, 1.0f, 1.0f},  // orange (case 1)
        {0x8000FF, 4.0f + 128 / 255.0f, 1.0f, 1.0f},
    };
    for (const Case& c : cases) {
        float h, s, v;
        // The alpha bits are set here and left clear in the random loop below, so both show that
        // alpha does not affect the result.
        RgbToHsv(c.rgb | 0xFF000000u, h, s, v);
        EXPECT_NEAR(h, c.h, 1e-5f) << std::hex << c.rgb;
        EXPECT_NEAR(s, c.s, 1e-5f) << std::hex << c.rgb;
        EXPECT_NEAR(v, c.v, 1e-5f) << std::hex << c.rgb;
    }
    EXPECT_EQ(HsvToRgb(0, 1, 1), 0xFF0000u); // alpha 0
    EXPECT_EQ(HsvToRgb(2, 1, 1), 0x00FF00u);
    EXPECT_EQ(HsvToRgb(4, 1, 1), 0x0000FFu);
    EXPECT_EQ(HsvToRgb(0, 0, 0.5f), 0x7F7F7Fu); // 127.5 truncated

    // Random colours survive the round trip within the truncation.
    std::mt19937 rng(21);
    for (int i = 0; i < 500; ++i) {
        const u32 rgb = rng() & 0xFFFFFF;
        float h, s, v;
        RgbToHsv(rgb, h, s, v);
        ASSERT_GE(h, 0.0f);
        // Hues just below red must stay under 6 and not reach it, since 6 would be the same colour
        // as 0. ASSERT stops before an out-of-range hue is passed on to HsvToRgb.
        ASSERT_LT(h, 6.0f);
        const u32 back = HsvToRgb(h, s, v);
        // The round trip does not carry alpha, so a caller that edits a colour through HSV has to
        // put its alpha back.
        EXPECT_EQ(ColorAlpha(back), 0u);
        EXPECT_NEAR(static_cast<int>(ColorRed(back)), static_cast<int>(ColorRed(rgb)), 1) << std::hex << rgb;
        EXPECT_NEAR(static_cast<int>(ColorGreen(back)), static_cast<int>(ColorGreen(rgb)), 1) << std::hex << rgb;
        EXPECT_NEAR(static_cast<int>(ColorBlue(back)), static_cast<int>(ColorBlue(rgb)), 1) << std::hex << rgb;
    }
}
