// The driving line the AI follows on a path: the path's polyline with every corner that
// turns by more than 9 and less than 171 degrees rounded into a circular arc. Each
// segment carries its corridor (left and right bounds) and a grip factor that limits the
// speed on its arc. A path builds its trajectory on first use and every vehicle on the
// path shares it:
//
//     const PathTrajectory& t = path->GetTrajectory();
//     if (t.IsPastStart(seg + 1, frontPoint)) ++seg;
//     float limit = t.GetMaxSpeed(seg);                  // m/s, FLT_MAX on a line
//
// The obstacle avoidance cuts the lateral extents of obstacles out of an IntervalSet of
// free offsets across the corridor (at most 16 intervals, storage given by the caller):
//
//     float pairs[INTERVAL_SET_MAX][2] = {{-left, right}};
//     IntervalSet free{1, pairs};
//     IntervalSet::Subtract(free, 2.0f, 3.0f);           // {[-left, 2], [3, right]}
#pragma once

#include <vector>

#include "kernel/MathMatrix.h"
#include "kernel/MathVec3.h"

namespace zel::ai {

class PathObject;

enum TrajectorySegmentKind : i32 {
    TRAJECTORY_LINE = 0,
    TRAJECTORY_ARC = 1,
};

struct TrajectorySegment {
    i32 kind = TRAJECTORY_LINE;
    float grip = 2.5f;
    Vec3 start;          // a line's start; an arc's entry tangent point
    Vec3 corner;         // the path point an arc replaces (zero on a line)
    Vec3 centre;         // an arc's centre
    float tangentLength = 0.0f;
    float radius = 0.0f;
    float turnAngle = 0.0f; // signed, radians
    float leftBound = 0.0f;
    float rightBound = 0.0f;
};

struct TrackPosition {
    Vec3 position;
    i32 segment = 0;
    Vec3 direction;  // unit, along the segment
    float offset = 0.0f; // signed distance from the segment's line, positive on its side normal
    Vec3 projection; // the position projected on the line
};

// A horizontal ray: direction = horizontal unit(target - origin).
struct GroundRay {
    Vec3 direction;
    Vec3 origin;
    GroundRay(const Vec3& target, const Vec3& from);
    // A white line across the origin, left and right of the direction.
    void DebugDraw(float left, float right) const;
};

constexpr i32 INTERVAL_SET_MAX = 16;

struct IntervalSet {
    i32 count = 0;
    float (*pairs)[2] = nullptr;

    // Removes [lo, hi]: intervals are cut or split; a split that would make a 17th
    // interval logs an ERROR and keeps only the lower part.
    static void Subtract(IntervalSet& set, float lo, float hi);
    // Removes the lateral extent of a box (min and max corners in its owner's frame) seen
    // from the reference point across the horizontal direction.
    static void SubtractBox(IntervalSet& set, const Vec3& direction, const Vec3& reference, const Vec3* box,
                            const Matrix4& world);
};

class PathTrajectory {
public:
    // Fills the trajectory from the path; consecutive points closer than 0.01 m count once.
    static void Build(PathTrajectory& trajectory, const PathObject& path);

    bool IsEmpty() const { return m_segments.empty(); }
    i32 GetCount() const { return i32(m_segments.size()); }
    const TrajectorySegment& GetSegment(i32 i) const { return m_segments[size_t(i)]; }
    u32 GetColor() const { return m_color; }
    float GetMinSpeed() const { return m_minSpeed; }
    float GetMaxSpeedLimit() const { return m_maxSpeed; }

    // The largest float on a line; sqrt(|g| radius grip) on an arc.
    float GetMaxSpeed(i32 i) const;
    float GetLength(i32 i) const;
    Vec3 GetEndPoint(i32 i) const;
    float GetDistanceToEnd(i32 i, const Vec3& p) const;
    Vec3 GetDirection(i32 i) const;
    Vec3 GetSideNormal(i32 i) const;
    Vec3 ProjectOnLine(i32 i, const Vec3& p) const;
    float GetSignedOffset(i32 i, const Vec3& p) const;
    TrackPosition GetTrackPosition(i32 i, const Vec3& p) const;
    bool IsPastStart(i32 i, const Vec3& p) const;
    bool IsFurtherAlong(i32 i, const Vec3& a, const Vec3& b) const;
    i32 FindNearestSegment(i32 start, const Vec3& p) const;
    // The segment that leads to path point k (0 for k <= 1); the last segment for a point
    // past the end.
    i32 SegmentFromPoint(i32 k) const;
    // The index of the last path point passed on segment s.
    i32 PointFromSegment(i32 s) const;
    // The driven segment in red, then up to the last segment: centre lines and bounds.
    static void DebugDraw(const PathTrajectory& trajectory, i32 current, i32 last);

    // The gravity the arcs' speed limits use (the physics scene's, 9.8 without one).
    static float Gravity();

private:
    std::vector<TrajectorySegment> m_segments;
    // Path point index -> index among the points kept by Build (duplicates skipped), and
    // back.
    std::vector<i32> m_keptOfPoint;
    std::vector<i32> m_pointOfKept;
    u32 m_color = 0xFFFFFFFFu;
    float m_minSpeed = 0.0f;
    float m_maxSpeed = 0.0f;
};

namespace AiHelpers {
// Pixels on a screen of r_width x r_height through the current camera; zero without one.
Vec3 ProjectToScreen(const Vec3& world);
} // namespace AiHelpers

} // namespace zel::ai
