#include "kernel/ConvexPolygon.h"

#include <algorithm>

#include "kernel/Log.h"

namespace zel {

namespace {

enum PointSide : u8 { SIDE_ON, SIDE_FRONT, SIDE_BACK };

} // namespace

Vec3 ConvexPolygon::ComputeCenter() const
{
    Vec3 sum;
    for (u32 i = 0; i < count; ++i)
        sum += points[i];
    return count ? sum / static_cast<float>(count) : sum;
}

void ConvexPolygon::ComputePlane()
{
    if (count < 3) {
        plane.normal = Vec3();
        plane.d = 0.0f;
    } else {
        const Vec3 c = ComputeCenter();
        plane.normal = (points[1] - c).Cross(points[0] - c).GetNormalized();
        plane.d = plane.normal.Dot(points[0]);
    }
    u8 farthest = 0;
    for (u32 k = 0; k < 3; ++k)
        if (plane.normal[k] >= 0.0f)
            farthest |= static_cast<u8>(1u << k);
    selectors[0] = farthest;
    selectors[1] = static_cast<u8>(~farthest & 7u);
}

int ConvexPolygon::Clip(const Plane& clipPlane, float epsilon)
{
    if (count > CONVEX_POLYGON_CAPACITY)
        count = CONVEX_POLYGON_CAPACITY; // a caller wrote a bad count into the public field
    float dist[CONVEX_POLYGON_CAPACITY];
    PointSide side[CONVEX_POLYGON_CAPACITY];
    u32 front = 0, back = 0;
    for (u32 i = 0; i < count; ++i) {
        dist[i] = clipPlane.Distance(points[i]);
        if (Abs(dist[i]) < epsilon) {
            side[i] = SIDE_ON;
        } else if (dist[i] >= 0.0f) {
            side[i] = SIDE_FRONT;
            ++front;
        } else {
            side[i] = SIDE_BACK;
            ++back;
        }
    }
    if (front == 0)
        return back ? CLIP_ALL_BACK : CLIP_ON_PLANE;
    if (back == 0)
        return CLIP_ALL_FRONT;

    // Each point gives at most itself and one crossing.
    Vec3 result[2 * CONVEX_POLYGON_CAPACITY];
    u32 resultCount = 0;
    for (u32 i = 0; i < count; ++i) {
        if (side[i] == SIDE_ON) {
            result[resultCount++] = points[i];
            continue;
        }
        if (side[i] == SIDE_FRONT)
            result[resultCount++] = points[i];
        const u32 next = (i + 1) % count;
        if (side[next] == SIDE_ON || side[next] == side[i])
            continue;
        const Vec3& p = points[i];
        const Vec3& q = points[next];
        const float f = dist[i] / (dist[i] - dist[next]);
        Vec3 crossing;
        for (u32 k = 0; k < 3; ++k) {
            // An axis-aligned plane gets its coordinate exactly, so shared portal edges
            // clipped from either side agree.
            if (clipPlane.normal[k] == 1.0f)
                crossing[k] = clipPlane.d;
            else if (clipPlane.normal[k] == -1.0f)
                crossing[k] = -clipPlane.d;
            else
                crossing[k] = p[k] + (q[k] - p[k]) * f;
        }
        result[resultCount++] = crossing;
    }
    if (resultCount > CONVEX_POLYGON_CAPACITY) {
        // Only a polygon that is already over the nominal size (or not convex) gets here.
        // Keeping it unclipped errs on the side of showing too much.
        ZEL_LOG_WARNING("ConvexPolygon::Clip: the clipped polygon would have %u points, more than %u; left unclipped",
                        resultCount, CONVEX_POLYGON_CAPACITY);
        return CLIP_SPLIT;
    }
    for (u32 i = 0; i < resultCount; ++i)
        points[i] = result[i];
    count = resultCount;
    return CLIP_SPLIT;
}

float ConvexPolygon::GetMaxDistance(const Vec3& point) const
{
    float best = 0.0f;
    for (u32 i = 0; i < count; ++i)
        best = std::max(best, point.DistanceSquared(points[i]));
    return Sqrt(best);
}

} // namespace zel
