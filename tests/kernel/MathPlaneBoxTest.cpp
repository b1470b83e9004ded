// Box classification against planes, sphere-box overlap and the mirror matrix.
#include <gtest/gtest.h>

#include <cmath>

#include "kernel/MathAabb.h"
#include "kernel/MathMatrix.h"

namespace zel {
namespace {

TEST(PlaneClassifyBox, FrontBehindAndCrossingForEveryNormalSign)
{
    const Aabb box(Vec3(-1, -1, -1), Vec3(1, 1, 1));
    struct Case {
        Vec3 normal;
        float d;
        int expected;
    };
    // Outside (in front) is n . p - d > 0.
    const Case cases[] = {
        {{1, 0, 0}, -2.0f, 0},  {{1, 0, 0}, 2.0f, 1},  {{1, 0, 0}, 0.0f, 2},
        {{-1, 0, 0}, -2.0f, 0}, {{-1, 0, 0}, 2.0f, 1}, {{0, -1, 0}, 0.5f, 2},
        {{0, 0, -1}, -1.0f, 2}, // touching the face: not wholly in front
        {{0, 0, 1}, 1.0f, 2},   // touching the far face: not wholly behind
        {{0.577f, -0.577f, 0.577f}, -1.8f, 0}, {{0.577f, -0.577f, 0.577f}, 1.8f, 1},
    };
    for (const Case& c : cases) {
        Plane p;
        p.normal = c.normal;
        p.d = c.d;
        EXPECT_EQ(p.ClassifyBox(box), c.expected) << c.normal.x << " " << c.normal.y << " " << c.normal.z << " d "
                                                  << c.d;
    }
}

TEST(SphereIntersectsBox, NearestPointWithinTheRadius)
{
    const Aabb box(Vec3(0, 0, 0), Vec3(2, 2, 2));
    EXPECT_TRUE((Sphere{Vec3(1, 1, 1), 0.1f}.IntersectsBox(box))) << "centre inside";
    EXPECT_TRUE((Sphere{Vec3(3, 1, 1), 1.0f}.IntersectsBox(box))) << "touching a face";
    EXPECT_FALSE((Sphere{Vec3(3.01f, 1, 1), 1.0f}.IntersectsBox(box)));
    // Near a corner the distance is to the corner, not per axis.
    EXPECT_FALSE((Sphere{Vec3(2.8f, 2.8f, 2.8f), 1.0f}.IntersectsBox(box)));
    EXPECT_TRUE((Sphere{Vec3(2.5f, 2.5f, 2.5f), 1.0f}.IntersectsBox(box)));
}

TEST(Matrix4Reflection, MirrorsPointsAboutThePlane)
{
    Matrix4 m;
    m.SetReflection(Vec3(0, 1, 0), 3.0f);
    const Vec3 p = m.TransformPoint(Vec3(1, 5, -2));
    EXPECT_FLOAT_EQ(p.x, 1.0f);
    EXPECT_FLOAT_EQ(p.y, 1.0f);
    EXPECT_FLOAT_EQ(p.z, -2.0f);
    // An oblique plane: points on it stay, and mirroring twice is the identity.
    const Vec3 n = Vec3(1, 1, 0) * (1.0f / std::sqrt(2.0f));
    m.SetReflection(n, 2.0f);
    const Vec3 on = n * 2.0f + Vec3(0, 0, 7);
    const Vec3 q = m.TransformPoint(on);
    EXPECT_NEAR(q.x, on.x, 1e-5f);
    EXPECT_NEAR(q.y, on.y, 1e-5f);
    EXPECT_NEAR(q.z, on.z, 1e-5f);
    const Vec3 off(4, -1, 3);
    const Vec3 back = m.TransformPoint(m.TransformPoint(off));
    EXPECT_NEAR(back.x, off.x, 1e-4f);
    EXPECT_NEAR(back.y, off.y, 1e-4f);
    EXPECT_NEAR(back.z, off.z, 1e-4f);
    EXPECT_NEAR(n.Dot(m.TransformPoint(off)) - 2.0f, -(n.Dot(off) - 2.0f), 1e-4f);
}

} // namespace
} // namespace zel
