// Frustum: the view volume used for visibility. Cameras build one per view and the
// scene culls zones, items, lights and shadow casters against it, narrows it through
// portals and tests moving spheres against it. Besides its six planes it keeps the
// view pyramid (apex and far rectangle) and, per plane, the box corners farthest and
// nearest along the normal, so that a box test costs one dot product per plane in the
// common cases and stays exact near the edges.
//
// A hierarchy walk tests a parent box with TestBoxMasked, which clears the bits of the
// planes that contain the box wholly; the children then skip those planes. The caller
// saves and restores GetActiveMask() around each subtree.
#pragma once

#include "kernel/Math.h"

namespace zel {

constexpr u32 FRUSTUM_PLANE_COUNT = 6;
constexpr u32 FRUSTUM_ALL_PLANES = (1u << FRUSTUM_PLANE_COUNT) - 1;
constexpr u32 FRUSTUM_PYRAMID_POINTS = 5;
// How far (world units) the point where a box diagonal meets a plane may lie outside
// the neighbouring planes and still count as touching the face.
constexpr float FRUSTUM_FACE_TOLERANCE = 0.01f;
// Distance behind the eye of the orthographic pyramid's apex, so that its edges are
// practically parallel to the view direction.
constexpr float FRUSTUM_ORTHO_APEX_DISTANCE = 10000000.0f;
// The orthographic side planes stand at this fraction of the half width and height.
constexpr float FRUSTUM_ORTHO_SIDE_SCALE = 0.99f;

// Plane order: near, far, then the two side pairs.
enum FrustumPlane : u32 {
    FRUSTUM_NEAR = 0,
    FRUSTUM_FAR = 1,
    FRUSTUM_LEFT = 2,
    FRUSTUM_RIGHT = 3,
    FRUSTUM_BOTTOM = 4,
    FRUSTUM_TOP = 5,
};

// Results of the box tests.
enum FrustumTestResult : int {
    FRUSTUM_OUTSIDE = 0,
    FRUSTUM_INSIDE = 1,
    FRUSTUM_CROSSING = 2,
};

// A rectangle in view space on the plane z = 1 (x right, y up): the side planes of a
// portal frustum pass through the eye and its edges.
struct FrustumRect {
    float left = -1.0f;
    float bottom = -1.0f;
    float right = 1.0f;
    float top = 1.0f;
};

class Frustum {
public:
    // view is the camera's world-to-view rotation: its columns are the camera's right,
    // up and forward axes in world space. fov is vertical, in radians.
    void SetPerspective(const Vec3& eye, const Matrix4& view, float fov, float aspect, float zNear, float zFar);
    // Side planes through the edges of rect (view space, z = 1), far plane at
    // farDistance, and plane 0 the portal plane reversed, so that only what lies beyond
    // the portal is inside. The near corners are the rectangle at depth 1.
    void SetFromPortal(const FrustumRect& rect, const Vec3& eye, const Matrix4& view, float farDistance,
                       const Plane& portalPlane);
    // Parallel side planes at 0.99 of the half width and half height.
    void SetOrthographic(const Vec3& eye, const Matrix4& view, float width, float height, float zNear, float zFar);
    // normal = normalise(view * viewNormal as a column vector), d = normal . eye + offset.
    static Plane SetPlaneFromMatrix(const Matrix4& view, const Vec3& viewNormal, const Vec3& eye, float offset);
    // Recomputes the corner selectors from the plane normals.
    void UpdateCornerSelectors();

    // False when the sphere lies wholly outside an active plane.
    bool TestSphere(const Vec3& centre, float radius) const;
    // FRUSTUM_OUTSIDE, FRUSTUM_INSIDE or FRUSTUM_CROSSING against the active planes;
    // clears the active bit of each plane (1 to 5) that contains the box wholly.
    int TestBoxMasked(const Aabb& box);
    // The same test against all planes; the active mask is neither read nor changed.
    int TestBox(const Aabb& box) const;
    // Whether a sphere moving from start along start + direction * t, t >= 0, touches
    // the volume (the near plane is not considered).
    bool IntersectsMovingSphere(const Vec3& start, const Vec3& direction, float radius) const;

    const Plane& GetPlane(u32 i) const { return m_planes[i]; }
    void SetPlane(u32 i, const Plane& plane) { m_planes[i] = plane; }
    // First byte: the box corner code farthest along the normal; second: the nearest.
    const u8* GetSelectors(u32 i) const { return m_selectors[i]; }
    // Apex, then the far corners in order around the far rectangle.
    const Vec3* GetPyramid() const { return m_pyramid; }
    const Vec3* GetNearCorners() const { return m_nearCorners; }
    u32 GetActiveMask() const { return m_activeMask; }
    void SetActiveMask(u32 mask) { m_activeMask = mask; }

private:
    // Side planes through the eye and the view-space far rectangle (corners in order
    // around it), the pyramid and the near corners.
    void BuildPyramidSides(const Vec3& eye, const Matrix4& view, const Vec3 (&farView)[4], const Vec3 (&nearView)[4]);
    void Finish();
    int TestBoxPlanes(const Aabb& box, u32& mask) const;

    Plane m_planes[FRUSTUM_PLANE_COUNT];
    u8 m_selectors[FRUSTUM_PLANE_COUNT][2] = {};
    Vec3 m_pyramid[FRUSTUM_PYRAMID_POINTS];
    Vec3 m_nearCorners[4];
    u32 m_activeMask = FRUSTUM_ALL_PLANES;
};

} // namespace zel
