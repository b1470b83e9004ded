// Frustum and convex polygon tests. The box test is checked against an exact
// separating-axis reference on random boxes and cameras.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "kernel/ConvexPolygon.h"
#include "kernel/Frustum.h"
#include "support/TestUtil.h"

using namespace zel;

namespace {

// The world-to-view rotation of a camera whose orientation (rows: right, up, forward
// in world space) is q: its columns are those axes.
Matrix4 ViewFromOrientation(const Quaternion& q) { return q.ToMatrix().GetTransposed(); }

Quaternion RandomRotation(std::mt19937& rng)
{
    std::normal_distribution<float> n(0.0f, 1.0f);
    Quaternion q(n(rng), n(rng), n(rng), n(rng));
    q.Normalize();
    return q;
}

// Exact test of a box against the convex hull of a set of points (the frustum's eight
// corners, or the pyramid's five points): the two are disjoint when some axis separates
// their projections. margin widens the hull's interval, so a positive margin asks
// "within margin" and a negative one "overlapping by more than margin".
bool HullOverlapsBox(const std::vector<Vec3>& hull, const std::vector<std::pair<u32, u32>>& edges,
                     const std::vector<Vec3>& faceNormals, const Aabb& box, float margin)
{
    std::vector<Vec3> axes = {Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1)};
    for (const Vec3& n : faceNormals)
        axes.push_back(n);
    for (const auto& e : edges) {
        const Vec3 dir = hull[e.second] - hull[e.first];
        for (u32 k = 0; k < 3; ++k) {
            Vec3 unit;
            unit[k] = 1.0f;
            const Vec3 axis = dir.Cross(unit);
            if (axis.LengthSquared() > 1e-8f * dir.LengthSquared())
                axes.push_back(axis);
        }
    }
    for (const Vec3& raw : axes) {
        const Vec3 axis = raw.GetNormalized();
        float hullMin = 1e30f, hullMax = -1e30f;
        for (const Vec3& p : hull) {
            hullMin = std::min(hullMin, axis.Dot(p));
            hullMax = std::max(hullMax, axis.Dot(p));
        }
        const float centre = axis.Dot(box.GetCenter());
        const Vec3 e = box.GetExtents();
        const float radius = Abs(axis.x) * e.x + Abs(axis.y) * e.y + Abs(axis.z) * e.z;
        if (centre - radius > hullMax + margin || centre + radius < hullMin - margin)
            return false;
    }
    return true;
}

struct Hulls {
    std::vector<Vec3> frustum; // near corners, then far corners
    std::vector<std::pair<u32, u32>> frustumEdges;
    std::vector<Vec3> pyramid; // apex, far corners
    std::vector<std::pair<u32, u32>> pyramidEdges;
    std::vector<Vec3> normals;
};

Hulls HullsOf(const Frustum& f)
{
    Hulls h;
    for (u32 i = 0; i < 4; ++i)
        h.frustum.push_back(f.GetNearCorners()[i]);
    for (u32 i = 0; i < 4; ++i)
        h.frustum.push_back(f.GetPyramid()[1 + i]);
    for (u32 i = 0; i < 4; ++i) {
        h.frustumEdges.push_back({i, 4 + i});
        h.frustumEdges.push_back({4 + i, 4 + (i + 1) % 4});
        h.pyramidEdges.push_back({0, 1 + i});
        h.pyramidEdges.push_back({1 + i, 1 + (i + 1) % 4});
    }
    for (u32 i = 0; i < FRUSTUM_PYRAMID_POINTS; ++i)
        h.pyramid.push_back(f.GetPyramid()[i]);
    for (u32 i = 0; i < FRUSTUM_PLANE_COUNT; ++i)
        h.normals.push_back(f.GetPlane(i).normal);
    return h;
}

Frustum AxisCamera(float fov = HALF_PI, float zNear = 1.0f, float zFar = 100.0f)
{
    Frustum f;
    f.SetPerspective(Vec3(0, 0, 0), Matrix4(), fov, 1.0f, zNear, zFar); // looking down +z
    return f;
}

Aabb BoxAt(const Vec3& centre, float half) { return Aabb(centre - Vec3(half, half, half), centre + Vec3(half, half, half)); }

} // namespace

TEST(Frustum, PerspectivePlanesPointOutward)
{
    std::mt19937 rng(2);
    for (int i = 0; i < 20; ++i) {
        const Quaternion q = RandomRotation(rng);
        const Vec3 eye(3, -2, 7);
        Frustum f;
        f.SetPerspective(eye, ViewFromOrientation(q), 1.0f, 1.5f, 0.5f, 50.0f);
        const Vec3 forward = q.RotateVector(Vec3(0, 0, 1));
        const Vec3 inside = eye + forward * 10.0f;
        for (u32 p = 0; p < FRUSTUM_PLANE_COUNT; ++p) {
            EXPECT_LT(f.GetPlane(p).Distance(inside), 0.0f) << "plane " << p;
            EXPECT_NEAR(f.GetPlane(p).normal.Length(), 1.0f, 1e-4f);
        }
        EXPECT_NEAR(f.GetPlane(FRUSTUM_FAR).Distance(eye + forward * 50.0f), 0.0f, 1e-3f);
        EXPECT_NEAR(f.GetPlane(FRUSTUM_NEAR).Distance(eye + forward * 0.5f), 0.0f, 1e-3f);
        EXPECT_GT(f.GetPlane(FRUSTUM_NEAR).Distance(eye), 0.0f);
        EXPECT_EQ(f.GetPyramid()[0], eye);
        // Every far corner lies on the far plane and on two side planes; the selectors
        // name the corner farthest along each normal.
        for (u32 c = 0; c < 4; ++c) {
            EXPECT_NEAR(f.GetPlane(FRUSTUM_FAR).Distance(f.GetPyramid()[1 + c]), 0.0f, 1e-3f);
            EXPECT_NEAR(f.GetPlane(FRUSTUM_NEAR).Distance(f.GetNearCorners()[c]), 0.0f, 1e-3f);
            u32 onSides = 0;
            for (u32 p = FRUSTUM_LEFT; p <= FRUSTUM_TOP; ++p)
                onSides += Abs(f.GetPlane(p).Distance(f.GetPyramid()[1 + c])) < 1e-3f;
            EXPECT_EQ(onSides, 2u);
        }
        for (u32 p = 0; p < FRUSTUM_PLANE_COUNT; ++p) {
            const Aabb unit(Vec3(-1, -1, -1), Vec3(1, 1, 1));
            const Vec3 n = f.GetPlane(p).normal;
            EXPECT_NEAR(n.Dot(unit.GetCorner(f.GetSelectors(p)[0])), Abs(n.x) + Abs(n.y) + Abs(n.z), 1e-5f);
            EXPECT_NEAR(n.Dot(unit.GetCorner(f.GetSelectors(p)[1])), -(Abs(n.x) + Abs(n.y) + Abs(n.z)), 1e-5f);
        }
        EXPECT_EQ(f.GetActiveMask(), FRUSTUM_ALL_PLANES);
    }
}

TEST(Frustum, SphereTest)
{
    Frustum f = AxisCamera();
    struct Case {
        Vec3 centre;
        float radius;
        bool inside;
    } cases[] = {
        {{0, 0, 50}, 1, true},
        {{0, 0, 101}, 1, true},      // outside the far plane by exactly its radius
        {{0, 0, 101.01f}, 1, false},
        {{0, 0, 0}, 0.5f, false},    // behind the near plane
        {{0, 0, 0}, 1.0f, true},
        {{60, 0, 50}, 5, false},     // beyond the right side
        {{60, 0, 50}, 8, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(f.TestSphere(c.centre, c.radius), c.inside) << c.centre.ToString() << " r " << c.radius;
    // Planes cleared from the mask are not tested.
    f.SetActiveMask(FRUSTUM_ALL_PLANES & ~(1u << FRUSTUM_FAR));
    EXPECT_TRUE(f.TestSphere(Vec3(0, 0, 200), 1));
}

TEST(Frustum, BoxCasesAndActiveMask)
{
    struct Case {
        const char* what;
        Aabb box;
        int result;
        u32 maskAfter;
    } cases[] = {
        {"beyond the far plane", BoxAt(Vec3(0, 0, 150), 5), FRUSTUM_OUTSIDE, FRUSTUM_ALL_PLANES},
        {"behind the eye", BoxAt(Vec3(0, 0, -20), 5), FRUSTUM_OUTSIDE, FRUSTUM_ALL_PLANES},
        {"well inside", BoxAt(Vec3(0, 0, 50), 5), FRUSTUM_INSIDE, 1u << FRUSTUM_NEAR},
        {"around the eye", BoxAt(Vec3(0, 0, 0), 2), FRUSTUM_CROSSING, FRUSTUM_ALL_PLANES},
        {"across the far plane", BoxAt(Vec3(0, 0, 100), 5), FRUSTUM_CROSSING, FRUSTUM_ALL_PLANES},
        {"left of the view", BoxAt(Vec3(-80, 0, 60), 5), FRUSTUM_OUTSIDE, FRUSTUM_ALL_PLANES},
    };
    for (const Case& c : cases) {
        Frustum f = AxisCamera();
        EXPECT_EQ(f.TestBox(c.box), c.result) << c.what;
        EXPECT_EQ(f.GetActiveMask(), FRUSTUM_ALL_PLANES) << c.what << ": TestBox leaves the mask alone";
        EXPECT_EQ(f.TestBoxMasked(c.box), c.result) << c.what;
        if (c.result == FRUSTUM_INSIDE) {
            EXPECT_EQ(f.GetActiveMask(), c.maskAfter) << c.what;
        }
    }

    // A box that crosses only the right side keeps that bit; the far plane, tested before
    // it, is cleared.
    Frustum f = AxisCamera();
    const Aabb rightEdge = BoxAt(Vec3(50, 0, 50), 2);
    EXPECT_EQ(f.TestBoxMasked(rightEdge), FRUSTUM_CROSSING);
    EXPECT_TRUE(f.GetActiveMask() & (1u << FRUSTUM_RIGHT));
    EXPECT_TRUE(f.GetActiveMask() & (1u << FRUSTUM_NEAR));
    EXPECT_FALSE(f.GetActiveMask() & (1u << FRUSTUM_FAR));

    // Children of an inside parent skip the cleared planes: a child straddling the far
    // plane is still reported inside, as the walk relies on.
    Frustum walk = AxisCamera();
    ASSERT_EQ(walk.TestBoxMasked(BoxAt(Vec3(0, 0, 50), 5)), FRUSTUM_INSIDE);
    EXPECT_EQ(walk.TestBoxMasked(BoxAt(Vec3(0, 0, 100), 1)), FRUSTUM_INSIDE);
    EXPECT_EQ(walk.TestBox(BoxAt(Vec3(0, 0, 100), 1)), FRUSTUM_CROSSING);
}

// The property every caller relies on: a box that meets the view volume is never
// reported outside; and the test is tight: a box clear of the view pyramid is outside,
// and one reported inside really is inside planes 1 to 5.
TEST(Frustum, RandomBoxesAgainstExactReference)
{
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::uniform_real_distribution<float> size(0.05f, 15.0f);
    int counts[3] = {};
    for (int camera = 0; camera < 40; ++camera) {
        const Quaternion q = RandomRotation(rng);
        const Vec3 eye(u(rng) * 20, u(rng) * 20, u(rng) * 20);
        const float zFar = 60.0f;
        Frustum f;
        const bool ortho = camera % 4 == 3;
        if (ortho)
            f.SetOrthographic(eye, ViewFromOrientation(q), 40.0f, 30.0f, 1.0f, zFar);
        else
            f.SetPerspective(eye, ViewFromOrientation(q), 0.4f + 1.6f * std::abs(u(rng)), 1.0f + std::abs(u(rng)), 0.5f, zFar);
        const Hulls h = HullsOf(f);
        const Vec3 middle = eye + q.RotateVector(Vec3(0, 0, zFar * 0.5f));
        for (int i = 0; i < 400; ++i) {
            const Vec3 centre = middle + Vec3(u(rng), u(rng), u(rng)) * (zFar * 0.8f);
            const Vec3 half(size(rng), size(rng), size(rng));
            const Aabb box(centre - half, centre + half);
            const int result = f.TestBox(box);
            Frustum masked = f;
            EXPECT_EQ(masked.TestBoxMasked(box), result);
            ++counts[result];

            if (HullOverlapsBox(h.frustum, h.frustumEdges, h.normals, box, -1e-2f)) {
                EXPECT_NE(result, FRUSTUM_OUTSIDE) << "camera " << camera << " box " << box.min.ToString() << " / "
                                                   << box.max.ToString();
            }
            if (!ortho && !HullOverlapsBox(h.pyramid, h.pyramidEdges, h.normals, box, 0.05f)) {
                EXPECT_EQ(result, FRUSTUM_OUTSIDE) << "camera " << camera;
            }
            if (result == FRUSTUM_INSIDE) {
                for (u32 p = 1; p < FRUSTUM_PLANE_COUNT; ++p)
                    for (u32 c = 0; c < 8; ++c)
                        EXPECT_LT(f.GetPlane(p).Distance(box.GetCorner(c)), 1e-3f);
            }
        }
    }
    // The sample reaches all three answers.
    EXPECT_GT(counts[FRUSTUM_OUTSIDE], 1000);
    EXPECT_GT(counts[FRUSTUM_INSIDE], 200);
    EXPECT_GT(counts[FRUSTUM_CROSSING], 1000);
}

TEST(Frustum, OrthographicAndPortal)
{
    Frustum ortho;
    ortho.SetOrthographic(Vec3(0, 0, 0), Matrix4(), 20.0f, 10.0f, 1.0f, 100.0f);
    EXPECT_NEAR(ortho.GetPlane(FRUSTUM_RIGHT).d, 9.9f, 1e-5f); // 0.99 of the half width
    EXPECT_NEAR(ortho.GetPlane(FRUSTUM_TOP).d, 4.95f, 1e-5f);
    EXPECT_EQ(ortho.GetPyramid()[0], Vec3(0, 0, -FRUSTUM_ORTHO_APEX_DISTANCE));
    EXPECT_EQ(ortho.TestBox(BoxAt(Vec3(9.5f, 4.5f, 99.5f), 0.5f)), FRUSTUM_CROSSING);
    EXPECT_EQ(ortho.TestBox(BoxAt(Vec3(0, 0, 50), 3)), FRUSTUM_INSIDE);
    EXPECT_EQ(ortho.TestBox(BoxAt(Vec3(11, 0, 50), 1)), FRUSTUM_OUTSIDE);
    EXPECT_EQ(ortho.TestBox(BoxAt(Vec3(9.5f, 0, 1.5f), 0.6f)), FRUSTUM_CROSSING);

    // A portal at z = 10 seen through the rectangle x in [0, 0.5], y in [-0.25, 0.25].
    Plane portal;
    portal.normal = Vec3(0, 0, 1);
    portal.d = 10.0f;
    portal.extra = 42.0f;
    Frustum f;
    FrustumRect rect;
    rect.left = 0.0f;
    rect.right = 0.5f;
    rect.bottom = -0.25f;
    rect.top = 0.25f;
    f.SetFromPortal(rect, Vec3(0, 0, 0), Matrix4(), 100.0f, portal);
    EXPECT_EQ(f.GetPlane(FRUSTUM_NEAR).normal, Vec3(0, 0, -1));
    EXPECT_EQ(f.GetPlane(FRUSTUM_NEAR).d, -10.0f);
    EXPECT_EQ(f.GetPlane(FRUSTUM_NEAR).extra, 42.0f);
    EXPECT_TRUE(f.TestSphere(Vec3(2, 0, 20), 0.5f));
    EXPECT_FALSE(f.TestSphere(Vec3(2, 0, 8), 0.5f));   // in front of the portal
    EXPECT_FALSE(f.TestSphere(Vec3(-2, 0, 20), 0.5f)); // beside the rectangle
    EXPECT_EQ(f.TestBox(BoxAt(Vec3(5, 0, 30), 1)), FRUSTUM_INSIDE);
    EXPECT_EQ(f.TestBox(BoxAt(Vec3(-5, 0, 30), 1)), FRUSTUM_OUTSIDE);
    EXPECT_EQ(f.TestBox(BoxAt(Vec3(0, 0, 30), 1)), FRUSTUM_CROSSING);
    EXPECT_EQ(f.TestBox(BoxAt(Vec3(2, 0, 5), 1)), FRUSTUM_OUTSIDE);
}

TEST(Frustum, MovingSphere)
{
    const Frustum f = AxisCamera();
    struct Case {
        const char* what;
        Vec3 start, direction;
        float radius;
        bool hits;
    } cases[] = {
        {"starts inside", {0, 0, 50}, {1, 0, 0}, 1, true},
        {"flies in from the side", {-200, 0, 50}, {1, 0, 0}, 1, true},
        {"flies away from the side", {-200, 0, 50}, {-1, 0, 0}, 1, false},
        {"comes in through the far plane", {0, 0, 300}, {0, 0, -1}, 2, true},
        {"passes beyond the far plane", {-200, 0, 150}, {1, 0, 0}, 1, false},
        {"standing still outside", {0, 0, 300}, {0, 0, 0}, 1, false},
        {"standing still, touching", {0, 0, 100.5f}, {0, 0, 0}, 1, true},
        {"misses above", {-200, 120, 50}, {1, 0, 0}, 1, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(f.IntersectsMovingSphere(c.start, c.direction, c.radius), c.hits) << c.what;
}

// ---- ConvexPolygon -----------------------------------------------------------------

namespace {

ConvexPolygon Square()
{
    ConvexPolygon p;
    p.AddPoint(Vec3(0, 0, 0));
    p.AddPoint(Vec3(1, 0, 0));
    p.AddPoint(Vec3(1, 1, 0));
    p.AddPoint(Vec3(0, 1, 0));
    return p;
}

ConvexPolygon RegularPolygon(u32 n, float radius)
{
    ConvexPolygon p;
    for (u32 i = 0; i < n; ++i) {
        const float a = TWO_PI * static_cast<float>(i) / static_cast<float>(n);
        p.AddPoint(Vec3(radius * std::cos(a), radius * std::sin(a), 3.0f));
    }
    return p;
}

Plane MakePlane(const Vec3& normal, float d)
{
    Plane p;
    p.normal = normal;
    p.d = d;
    return p;
}

} // namespace

TEST(ConvexPolygon, PlaneAndCentre)
{
    ConvexPolygon ccw = Square();
    ccw.ComputePlane();
    EXPECT_EQ(ccw.ComputeCenter(), Vec3(0.5f, 0.5f, 0));
    EXPECT_NEAR(ccw.plane.normal.z, -1.0f, 1e-5f); // (p1 - c) x (p0 - c), left-handed winding
    EXPECT_NEAR(ccw.plane.d, 0.0f, 1e-6f);
    EXPECT_EQ(ccw.selectors[0], 3); // x and y components are 0 (>= 0), z negative
    EXPECT_EQ(ccw.selectors[1], 4);

    ConvexPolygon cw;
    for (int i = 3; i >= 0; --i)
        cw.AddPoint(ccw.points[i]);
    cw.ComputePlane();
    EXPECT_NEAR(cw.plane.normal.z, 1.0f, 1e-5f);

    ConvexPolygon two;
    two.AddPoint(Vec3(1, 2, 3));
    two.AddPoint(Vec3(4, 5, 6));
    two.plane.normal = Vec3(9, 9, 9);
    two.ComputePlane();
    EXPECT_EQ(two.plane.normal, Vec3(0, 0, 0));
    EXPECT_EQ(two.plane.d, 0.0f);

    EXPECT_FLOAT_EQ(Square().GetMaxDistance(Vec3(0, 0, 0)), std::sqrt(2.0f));
}

TEST(ConvexPolygon, ClipCases)
{
    const float s = 1.0f / std::sqrt(2.0f);
    struct Case {
        const char* what;
        Plane plane;
        int result;
        u32 count;
    } cases[] = {
        {"through two corners", MakePlane(Vec3(s, -s, 0), 0.0f), CLIP_SPLIT, 3},
        {"misses on the front side", MakePlane(Vec3(1, 0, 0), -5.0f), CLIP_ALL_FRONT, 4},
        {"misses on the back side", MakePlane(Vec3(1, 0, 0), 5.0f), CLIP_ALL_BACK, 4},
        {"its own plane", MakePlane(Vec3(0, 0, 1), 0.0f), CLIP_ON_PLANE, 4},
        {"touching an edge from behind", MakePlane(Vec3(-1, 0, 0), 0.0f), CLIP_ALL_BACK, 4},
        {"across the middle", MakePlane(Vec3(1, 0, 0), 0.25f), CLIP_SPLIT, 4},
        {"cutting a corner", MakePlane(Vec3(s, s, 0), 0.2f), CLIP_SPLIT, 5},
    };
    for (const Case& c : cases) {
        ConvexPolygon p = Square();
        EXPECT_EQ(p.Clip(c.plane, 1e-4f), c.result) << c.what;
        EXPECT_EQ(p.count, c.count) << c.what;
        for (u32 i = 0; i < p.count; ++i)
            EXPECT_GE(c.plane.Distance(p.points[i]), c.result == CLIP_ALL_BACK ? -10.0f : -1e-4f) << c.what;
    }

    // The diagonal keeps the triangle on the front side, in order.
    ConvexPolygon triangle = Square();
    triangle.Clip(MakePlane(Vec3(s, -s, 0), 0.0f), 1e-4f);
    EXPECT_EQ(triangle.points[0], Vec3(0, 0, 0));
    EXPECT_EQ(triangle.points[1], Vec3(1, 0, 0));
    EXPECT_EQ(triangle.points[2], Vec3(1, 1, 0));

    // Axis-aligned planes put the new points exactly on the plane.
    ConvexPolygon p = Square();
    p.points[2] = Vec3(1, 0.7f, 0.3f);
    p.Clip(MakePlane(Vec3(1, 0, 0), 0.3f), 1e-4f);
    ConvexPolygon q = Square();
    q.points[2] = Vec3(1, 0.7f, 0.3f);
    q.Clip(MakePlane(Vec3(-1, 0, 0), -0.3f), 1e-4f); // keeps x <= 0.3
    u32 exactP = 0, exactQ = 0;
    for (u32 i = 0; i < p.count; ++i)
        exactP += p.points[i].x == 0.3f;
    for (u32 i = 0; i < q.count; ++i)
        exactQ += q.points[i].x == 0.3f;
    EXPECT_EQ(exactP, 2u);
    EXPECT_EQ(exactQ, 2u);
}

TEST(ConvexPolygon, SixteenPointsClipToSeventeen)
{
    ConvexPolygon p = RegularPolygon(CONVEX_POLYGON_MAX_POINTS, 10.0f);
    ASSERT_EQ(p.count, 16u);
    // Cut off the single point at angle 0 (x = 10): its two edges both cross the plane.
    const Plane plane = MakePlane(Vec3(-1, 0, 0), -9.5f);
    EXPECT_EQ(p.Clip(plane, 1e-4f), CLIP_SPLIT);
    ASSERT_EQ(p.count, 17u);
    for (u32 i = 0; i < p.count; ++i)
        EXPECT_LE(p.points[i].x, 9.5f);
    EXPECT_EQ(p.points[0].x, 9.5f);
    EXPECT_EQ(p.points[16].x, 9.5f);
    EXPECT_FALSE(p.AddPoint(Vec3()));

    // Another single-corner cut would need an 18th point: the polygon stays as it was
    // (a larger portal, never a smaller one) and the log says why.
    test::LogCapture log;
    const ConvexPolygon before = p;
    const float a = TWO_PI * 4.0f / 16.0f;
    const Vec3 n(std::cos(a), std::sin(a), 0);
    EXPECT_EQ(p.Clip(MakePlane(-n, -9.5f), 1e-4f), CLIP_SPLIT);
    EXPECT_EQ(p.count, 17u);
    for (u32 i = 0; i < p.count; ++i)
        EXPECT_EQ(p.points[i], before.points[i]);
    EXPECT_TRUE(log.Contains(LOG_WARNING, "ConvexPolygon::Clip"));
}

TEST(ConvexPolygon, RandomClipsStayOnTheFrontSide)
{
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int i = 0; i < 500; ++i) {
        const u32 n = 3 + static_cast<u32>(i % 14);
        ConvexPolygon p = RegularPolygon(n, 5.0f);
        const ConvexPolygon original = p;
        const Vec3 normal = Vec3(u(rng), u(rng), u(rng)).GetNormalized();
        const Plane plane = MakePlane(normal, normal.Dot(Vec3(0, 0, 3)) + 4.0f * u(rng));
        const int result = p.Clip(plane, 1e-4f);
        ASSERT_LE(p.count, n + 1);
        if (result != CLIP_SPLIT) {
            EXPECT_EQ(p.count, n);
            continue;
        }
        for (u32 k = 0; k < p.count; ++k) {
            EXPECT_GE(plane.Distance(p.points[k]), -1e-3f);
            EXPECT_NEAR(p.points[k].z, 3.0f, 1e-4f); // stays in the polygon's plane
        }
        // Every point of the original in front survives.
        for (u32 k = 0; k < n; ++k) {
            if (plane.Distance(original.points[k]) < 1e-4f)
                continue;
            bool found = false;
            for (u32 j = 0; j < p.count && !found; ++j)
                found = p.points[j] == original.points[k];
            EXPECT_TRUE(found);
        }
    }
}
