/*
 * Builds a view volume from six planes with outward normals and tests spheres and boxes against
 * it. Each of the three setters fills the planes, the pyramid's apex and far corners and the near
 * corners, then calls Finish, which derives the corner selectors the box tests depend on and turns
 * every plane back on. TestBoxMasked switches off planes that a box lies wholly inside, and the
 * sphere tests read that same mask, so their results depend on the calls made before them.
 */
#include "kernel/Frustum.h"

#include <utility>

namespace zel {

namespace {

// Planes whose faces border each plane's face; the point where a box diagonal crosses
// plane i lies on the face when it is inside all of them.
struct AdjacentPlanes {
    // Number of entries of planes in use; a side plane has three, and its fourth slot is just zero
    // fill that must not be read as a neighbour.
    u32 count;
    u32 planes[4];
};
// Indexed by plane number. The near plane is in no row, so a crossing point in front of it can
// still count as on a side face.
constexpr AdjacentPlanes ADJACENT_PLANES[FRUSTUM_PLANE_COUNT] = {
    {4, {FRUSTUM_LEFT, FRUSTUM_RIGHT, FRUSTUM_BOTTOM, FRUSTUM_TOP}},
    {4, {FRUSTUM_LEFT, FRUSTUM_RIGHT, FRUSTUM_BOTTOM, FRUSTUM_TOP}},
    {3, {FRUSTUM_FAR, FRUSTUM_BOTTOM, FRUSTUM_TOP}},
    {3, {FRUSTUM_FAR, FRUSTUM_BOTTOM, FRUSTUM_TOP}},
    {3, {FRUSTUM_FAR, FRUSTUM_LEFT, FRUSTUM_RIGHT}},
    {3, {FRUSTUM_FAR, FRUSTUM_LEFT, FRUSTUM_RIGHT}},
};

// Far rectangle corners, in order around it: (-x,-y), (+x,-y), (+x,+y), (-x,+y) in view
// space. For planes 1 to 5, the pyramid point (1 + corner) that lies on the plane.
constexpr u32 PLANE_PYRAMID_POINT[FRUSTUM_PLANE_COUNT] = {0, 1, 1, 2, 1, 3};
// For each side plane, the two far corners of its edge.
constexpr u32 SIDE_EDGE[4][2] = {{3, 0}, {1, 2}, {0, 1}, {2, 3}};

Vec3 CornerOf(const Aabb& box, u32 code) { return box.GetCorner(code); }

} // namespace

// The offset is measured from the eye along the outward normal: a near plane at 0.5 has view
// normal (0,0,-1) and offset -0.5, which puts it half a unit ahead of the eye.
Plane Frustum::SetPlaneFromMatrix(const Matrix4& view, const Vec3& viewNormal, const Vec3& eye, float offset)
{
    Plane plane;
    plane.normal = view.TransformColumn(viewNormal).GetNormalized();
    plane.d = plane.normal.Dot(eye) + offset;
    return plane;
}

void Frustum::BuildPyramidSides(const Vec3& eye, const Matrix4& view, const Vec3 (&farView)[4],
                                const Vec3 (&nearView)[4])
{
    // The eye is the origin of view space, so the cross product of two far corners is normal to
    // the plane through the eye and both. With corners (-1,1,1) and (-1,-1,1) it is (2,0,2); its
    // dot product with the centre (0,0,1) is 2, so it flips to (-2,0,-2), facing left and outward.
    const Vec3 centre = (farView[0] + farView[1] + farView[2] + farView[3]) * 0.25f;
    for (u32 side = 0; side < 4; ++side) {
        // The plane through the eye and the edge; its normal must point away from the
        // middle of the rectangle, whatever the winding of the corners.
        Vec3 normal = farView[SIDE_EDGE[side][0]].Cross(farView[SIDE_EDGE[side][1]]);
        if (normal.Dot(centre) > 0.0f)
            normal = -normal;
        // Needs left, right, bottom and top to be consecutive plane numbers, in the same order as
        // the rows of SIDE_EDGE.
        m_planes[FRUSTUM_LEFT + side] = SetPlaneFromMatrix(view, normal, eye, 0.0f);
    }
    m_pyramid[0] = eye;
    for (u32 i = 0; i < 4; ++i) {
        m_pyramid[1 + i] = eye + view.TransformColumn(farView[i]);
        m_nearCorners[i] = eye + view.TransformColumn(nearView[i]);
    }
}

void Frustum::Finish()
{
    // The selectors come from the signs of the plane normals, so this must follow the last change
    // to a plane.
    UpdateCornerSelectors();
    m_activeMask = FRUSTUM_ALL_PLANES;
}

void Frustum::SetPerspective(const Vec3& eye, const Matrix4& view, float fov, float aspect, float zNear, float zFar)
{
    // fov is the full vertical angle in radians. At 90 degrees t is 1, so with aspect 2 the half
    // height at depth 10 is 10 and the half width 20.
    const float t = std::tan(fov * 0.5f);
    const float hN = zNear * t, wN = hN * aspect;
    const float hF = zFar * t, wF = hF * aspect;
    const Vec3 farView[4] = {{-wF, -hF, zFar}, {wF, -hF, zFar}, {wF, hF, zFar}, {-wF, hF, zFar}};
    const Vec3 nearView[4] = {{-wN, -hN, zNear}, {wN, -hN, zNear}, {wN, hN, zNear}, {-wN, hN, zNear}};
    m_planes[FRUSTUM_NEAR] = SetPlaneFromMatrix(view, Vec3(0, 0, -1), eye, -zNear);
    m_planes[FRUSTUM_FAR] = SetPlaneFromMatrix(view, Vec3(0, 0, 1), eye, zFar);
    BuildPyramidSides(eye, view, farView, nearView);
    Finish();
}

void Frustum::SetFromPortal(const FrustumRect& rect, const Vec3& eye, const Matrix4& view, float farDistance,
                            const Plane& portalPlane)
{
    const float f = farDistance;
    // The rectangle is given at view depth 1, so multiplying a corner by the far distance slides
    // it along its ray from the eye: (0.5, 0.2, 1) at distance 100 becomes (50, 20, 100).
    const Vec3 nearView[4] = {
        {rect.left, rect.bottom, 1.0f}, {rect.right, rect.bottom, 1.0f}, {rect.right, rect.top, 1.0f}, {rect.left, rect.top, 1.0f}};
    const Vec3 farView[4] = {nearView[0] * f, nearView[1] * f, nearView[2] * f, nearView[3] * f};
    // Negating both normal and d keeps the plane in place and swaps its sides: a point at distance
    // 2 is now at -2, inside.
    Plane reversed = portalPlane;
    reversed.normal = -portalPlane.normal;
    reversed.d = -portalPlane.d;
    m_planes[FRUSTUM_NEAR] = reversed;
    m_planes[FRUSTUM_FAR] = SetPlaneFromMatrix(view, Vec3(0, 0, 1), eye, f);
    BuildPyramidSides(eye, view, farView, nearView);
    Finish();
}

void Frustum::SetOrthographic(const Vec3& eye, const Matrix4& view, float width, float height, float zNear, float zFar)
{
    const float w = width * 0.5f * FRUSTUM_ORTHO_SIDE_SCALE;
    const float h = height * 0.5f * FRUSTUM_ORTHO_SIDE_SCALE;
    m_planes[FRUSTUM_NEAR] = SetPlaneFromMatrix(view, Vec3(0, 0, -1), eye, -zNear);
    m_planes[FRUSTUM_FAR] = SetPlaneFromMatrix(view, Vec3(0, 0, 1), eye, zFar);
    m_planes[FRUSTUM_LEFT] = SetPlaneFromMatrix(view, Vec3(-1, 0, 0), eye, w);
    m_planes[FRUSTUM_RIGHT] = SetPlaneFromMatrix(view, Vec3(1, 0, 0), eye, w);
    m_planes[FRUSTUM_BOTTOM] = SetPlaneFromMatrix(view, Vec3(0, -1, 0), eye, h);
    m_planes[FRUSTUM_TOP] = SetPlaneFromMatrix(view, Vec3(0, 1, 0), eye, h);
    const Vec3 farView[4] = {{-w, -h, zFar}, {w, -h, zFar}, {w, h, zFar}, {-w, h, zFar}};
    // Parallel sides have no apex, so one is placed far behind the eye; the edges from it to the
    // far corners then run nearly parallel to the view direction.
    m_pyramid[0] = eye - view.TransformColumn(Vec3(0, 0, FRUSTUM_ORTHO_APEX_DISTANCE));
    for (u32 i = 0; i < 4; ++i) {
        m_pyramid[1 + i] = eye + view.TransformColumn(farView[i]);
        m_nearCorners[i] = eye + view.TransformColumn(Vec3(farView[i].x, farView[i].y, zNear));
    }
    Finish();
}

void Frustum::UpdateCornerSelectors()
{
    for (u32 i = 0; i < FRUSTUM_PLANE_COUNT; ++i) {
        u8 farthest = 0;
        for (u32 k = 0; k < 3; ++k)
            if (m_planes[i].normal[k] >= 0.0f)
                farthest |= static_cast<u8>(1u << k);
        // One bit per axis, set where the normal is zero or positive. A normal of (1,0,-1) gives 3
        // for the farthest corner along it and the complement, 4, for the nearest.
        m_selectors[i][0] = farthest;
        m_selectors[i][1] = static_cast<u8>(~farthest & 7u);
    }
}

bool Frustum::TestSphere(const Vec3& centre, float radius) const
{
    // A sphere that just touches a plane still passes. Near an edge of the volume a sphere can
    // pass every plane without touching the volume.
    for (u32 i = 0; i < FRUSTUM_PLANE_COUNT; ++i)
        if ((m_activeMask & (1u << i)) && m_planes[i].Distance(centre) > radius)
            return false;
    return true;
}

int Frustum::TestBoxPlanes(const Aabb& box, u32& mask) const
{
    // If even the corner farthest inward is on or beyond a plane, the whole box is outside. Doing
    // this for all planes first also guarantees the nonzero divisor used below.
    for (u32 i = 0; i < FRUSTUM_PLANE_COUNT; ++i)
        if ((mask & (1u << i)) && m_planes[i].Distance(CornerOf(box, m_selectors[i][1])) >= 0.0f)
            return FRUSTUM_OUTSIDE;

    bool crossed = false;
    // The near plane takes part in the rejection above but not here, so a box that straddles it
    // alone is reported as inside and its mask bit stays set.
    for (u32 i = 1; i < FRUSTUM_PLANE_COUNT; ++i) {
        if (!(mask & (1u << i)))
            continue;
        const Plane& plane = m_planes[i];
        const Vec3 farthest = CornerOf(box, m_selectors[i][0]);
        if (plane.Distance(farthest) < 0.0f) {
            mask &= ~(1u << i); // the box is wholly inside this plane
            continue;
        }
        crossed = true;
        // Where the diagonal from the farthest to the nearest corner meets the plane. The
        // nearest corner is strictly inside (step one), so the denominator is negative.
        const Vec3 diagonal = CornerOf(box, m_selectors[i][1]) - farthest;
        // With the farthest corner 3 outside and the nearest 1 inside, this is -3 / -4 = 0.75 of
        // the way along the diagonal.
        const float t = plane.normal.Dot(m_pyramid[PLANE_PYRAMID_POINT[i]] - farthest) / plane.normal.Dot(diagonal);
        const Vec3 point = farthest + diagonal * t;
        const AdjacentPlanes& adjacent = ADJACENT_PLANES[i];
        bool onFace = true;
        for (u32 j = 0; j < adjacent.count && onFace; ++j)
            onFace = m_planes[adjacent.planes[j]].Distance(point) <= FRUSTUM_FACE_TOLERANCE;
        if (onFace)
            return FRUSTUM_CROSSING;
    }
    if (!crossed)
        return FRUSTUM_INSIDE;

    // The box crosses a plane but no face at its diagonal: it can still meet the volume
    // around an edge of the pyramid.
    for (u32 i = 0; i < 4; ++i) {
        if (box.IntersectsSegment(m_pyramid[0], m_pyramid[1 + i]) ||
            box.IntersectsSegment(m_pyramid[1 + i], m_pyramid[1 + (i + 1) % 4]))
            return FRUSTUM_CROSSING;
    }
    return FRUSTUM_OUTSIDE;
}

// Cleared bits persist in m_activeMask, so later masked tests skip those planes; that holds for
// boxes contained in this one, not for unrelated boxes.
int Frustum::TestBoxMasked(const Aabb& box) { return TestBoxPlanes(box, m_activeMask); }

int Frustum::TestBox(const Aabb& box) const
{
    // A local mask leaves m_activeMask untouched and tests against all planes.
    u32 mask = FRUSTUM_ALL_PLANES;
    return TestBoxPlanes(box, mask);
}

bool Frustum::IntersectsMovingSphere(const Vec3& start, const Vec3& direction, float radius) const
{
    // Stands in for the end of an endless stay within reach of a plane the motion runs parallel
    // to.
    constexpr float PARALLEL_END_TIME = 1e32f;
    float times[2 * (FRUSTUM_PLANE_COUNT - 1)];
    u32 count = 0;
    for (u32 i = 1; i < FRUSTUM_PLANE_COUNT; ++i) {
        const Plane& plane = m_planes[i];
        const float g = plane.normal.Dot(direction);
        const float e = plane.Distance(start);
        if (g != 0.0f) {
            // The centre's distance to the plane is e + g * t, solved for -radius and +radius.
            // With e = 5, g = -1 and radius 1 the times are 6 and 4, swapped to 4 and 6. Negative
            // times lie before the start and are dropped.
            float t1 = (-radius - e) / g;
            float t2 = (radius - e) / g;
            if (t1 > t2)
                std::swap(t1, t2);
            if (t1 >= 0.0f)
                times[count++] = t1;
            if (t2 >= 0.0f)
                times[count++] = t2;
        } else if (e <= radius) {
            times[count++] = 0.0f;
            times[count++] = PARALLEL_END_TIME;
        }
    }
    // Touching one plane proves nothing about the others, so the sphere is tested in full at each
    // candidate time. The path has no end: direction sets the speed, not a length.
    for (u32 i = 0; i < count; ++i)
        if (TestSphere(start + direction * times[i], radius))
            return true;
    return false;
}

} // namespace zel
