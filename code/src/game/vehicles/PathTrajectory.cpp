// The AI's trajectory of a path: building the lines and arcs, the geometric queries of
// the driver and the debug drawing.
#include "game/vehicles/PathTrajectory.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "game/vehicles/PathObject.h"
#include "kernel/Memory.h"
#include "physics/PhysicsWorld.h"
#include "platform/physics/SdkScene.h"
#include "rendersystem/HelperDraw.h"

namespace zel::ai {

namespace {

// Turns a path's points into a chain of straight lines and corner arcs, then answers where a
// position lies against that chain. Build fills the segments and the two index tables between path
// points and kept points, and has to run before the queries. A segment stores its start but not
// its end, which is the start of the next one, so the array order carries the geometry. Direction,
// projection and offset all rest on GetEndPoint and so treat an arc as its chord.
constexpr float TRAJ_KMH_TO_MS = 0.2777778f;
// Turns below this count as straight and turns above TRAJ_MAX_TURN as hairpins; neither gets an
// arc, since tan(W / 2) in Build would make the radius huge or almost nothing.
constexpr float TRAJ_MIN_TURN = 0.1570796f;  // 9 degrees
constexpr float TRAJ_MAX_TURN = 2.984513f;   // 171 degrees
constexpr float TRAJ_SAME_POINT = 0.01f;

Vec3 TrajUnit(const Vec3& v)
{
    return v.GetNormalized();
}

Vec3 TrajHorizontalUnit(const Vec3& v)
{
    return Vec3(v.x, 0.0f, v.z).GetNormalized();
}

float TrajSign(float v)
{
    return v > 0.0f ? 1.0f : (v < 0.0f ? -1.0f : 0.0f);
}

} // namespace

GroundRay::GroundRay(const Vec3& target, const Vec3& from) : direction(TrajHorizontalUnit(target - from)), origin(from)
{
}

void GroundRay::DebugDraw(float left, float right) const
{
    const Vec3 side(direction.z, 0.0f, -direction.x);
    rend::HelperDraw::Line(origin - side * left, origin + side * right, 0xFFFFFFFFu);
}

float PathTrajectory::Gravity()
{
    const sdk::Scene* scene = PhysicsWorld::GetScene();
    const float g = scene ? scene->GetGravity().Length() : 9.8f;
    return std::isfinite(g) ? g : 9.8f;
}

// A path with points yields at least two segments, as the end segment is added even for a single
// point. An empty path leaves the lists cleared.
void PathTrajectory::Build(PathTrajectory& t, const PathObject& path)
{
    MemoryTagScope tag("AI/Entities/Vehicles");
    t.m_segments.clear();
    t.m_keptOfPoint.clear();
    t.m_pointOfKept.clear();
    const int total = path.GetNumPoints();
    if (total == 0)
        return;
    // Points closer than a centimetre to the one before count once: a leg of no length
    // has no direction to turn from.
    t.m_keptOfPoint.reserve(size_t(total));
    for (int i = 0; i < total; ++i) {
        if (t.m_pointOfKept.empty() ||
            path.GetPointPos(t.m_pointOfKept.back()).Distance(path.GetPointPos(i)) >= TRAJ_SAME_POINT)
            t.m_pointOfKept.push_back(i);
        // A dropped point maps to the kept point before it: points at x = 0, 0.005 and 1 give
        // m_keptOfPoint 0, 0, 1 and m_pointOfKept 0, 2.
        t.m_keptOfPoint.push_back(i32(t.m_pointOfKept.size()) - 1);
    }
    const int n = int(t.m_pointOfKept.size());
    auto P = [&](int k) { return path.GetPointPos(t.m_pointOfKept[size_t(k)]); };
    auto bounds = [&](int k, TrajectorySegment& s) {
        s.leftBound = path.GetLeftBound(t.m_pointOfKept[size_t(k)]);
        s.rightBound = path.GetRightBound(t.m_pointOfKept[size_t(k)]);
    };
    t.m_segments.reserve(size_t(2 * n));
    t.m_color = path.m_color;
    // 36 km/h is stored as 10 m/s. The clamp handles negative and infinite limits, but NaN passes
    // through it, hence the finite tests below.
    t.m_minSpeed = std::clamp(path.m_minAllowedSpeed, 0.0f, FLT_MAX) * TRAJ_KMH_TO_MS;
    t.m_maxSpeed = std::clamp(path.m_maxAllowedSpeed, 0.0f, FLT_MAX) * TRAJ_KMH_TO_MS;
    if (!std::isfinite(t.m_minSpeed))
        t.m_minSpeed = 0.0f;
    if (!std::isfinite(t.m_maxSpeed))
        t.m_maxSpeed = FLT_MAX;

    Vec3 S = P(0);
    int pending = 0; // the point whose bounds the pending line takes
    auto appendLine = [&]() {
        TrajectorySegment s;
        s.start = S;
        bounds(pending, s);
        t.m_segments.push_back(s);
    };
    if (n <= 2) {
        appendLine();
    } else {
        bool lastWasArc = false;
        bool hairpinAtEnd = false;
        for (int i = 1; i <= n - 2; ++i) {
            appendLine();
            lastWasArc = false;
            const Vec3 Pi = P(i);
            // Measured from S, not from the previous point: after an arc S already lies past that
            // corner, so only the rest of the leg can be used.
            const Vec3 a = Pi - S;
            const Vec3 b = P(i + 1) - Pi;
            const Vec3 dIn = TrajUnit(a);
            const Vec3 dOut = TrajUnit(b);
            float W = 0.0f;
            if (b.Length() > 0.01f)
                W = TrajSign(dIn.Cross(dOut).y) * std::acos(std::clamp(dIn.Dot(dOut), -0.999999f, 0.999999f));
            const float aw = std::fabs(W);
            if (aw < TRAJ_MIN_TURN || aw > TRAJ_MAX_TURN) {
                // The next line starts at the point itself. After a slight bend at the last
                // interior point no further line is added, and the current one runs straight to
                // the end.
                S = Pi;
                pending = i;
                hairpinAtEnd = i == n - 2 && aw > TRAJ_MAX_TURN;
                continue;
            }
            // Half of the shorter leg leaves room for the next corner's arc. For a 90 degree turn
            // with legs of 20 and 10, Y is 5, Z is 5 / tan(45 degrees) = 5, and the centre lies
            // sqrt(50), about 7.07, from the corner along the bisector.
            const float Y = 0.5f * std::min(a.Length(), b.Length());
            const float Z = Y / std::fabs(std::tan(W * 0.5f));
            TrajectorySegment arc;
            arc.kind = TRAJECTORY_ARC;
            arc.start = Pi - dIn * Y;
            arc.corner = Pi;
            arc.centre = Pi + TrajUnit(dOut - dIn) * std::sqrt(Y * Y + Z * Z);
            arc.tangentLength = Y;
            arc.radius = Z;
            arc.turnAngle = W;
            pending = i;
            bounds(pending, arc);
            t.m_segments.push_back(arc);
            S = Pi + dOut * Y;
            lastWasArc = true;
        }
        // A hairpin kept at the last interior point still needs its leg to the end;
        // without it the line from the point before would cut the hairpin.
        if (lastWasArc || hairpinAtEnd)
            appendLine();
    }
    TrajectorySegment end;
    end.start = P(n - 1);
    bounds(n - 1, end);
    t.m_segments.push_back(end);
}

// Solves v * v / radius = gravity * grip for v: radius 5, grip 1 and gravity 9.8 give 7 m/s. Lines
// set no limit.
float PathTrajectory::GetMaxSpeed(i32 i) const
{
    const TrajectorySegment& s = m_segments[size_t(i)];
    if (s.kind != TRAJECTORY_ARC)
        return FLT_MAX;
    return std::sqrt(Gravity() * s.radius * s.grip);
}

float PathTrajectory::GetLength(i32 i) const
{
    const TrajectorySegment& s = m_segments[size_t(i)];
    if (s.kind == TRAJECTORY_ARC)
        return s.radius * std::fabs(s.turnAngle);
    if (i + 1 >= GetCount())
        return 0.0f;
    return s.start.Distance(m_segments[size_t(i + 1)].start);
}

// The last segment has no follower, so its end is made up one unit further along the way it was
// reached, which gives GetDirection something to work with.
Vec3 PathTrajectory::GetEndPoint(i32 i) const
{
    const i32 n = GetCount();
    if (i + 1 < n)
        return m_segments[size_t(i + 1)].start;
    const Vec3 start = m_segments[size_t(i)].start;
    if (n == 1)
        return start + Vec3(1.0f, 0.0f, 0.0f);
    return start + TrajUnit(start - m_segments[size_t(i - 1)].start);
}

// On the last segment this measures to its own start, not to the made-up point of GetEndPoint.
float PathTrajectory::GetDistanceToEnd(i32 i, const Vec3& p) const
{
    return m_segments[size_t(std::min(i + 1, GetCount() - 1))].start.Distance(p);
}

Vec3 PathTrajectory::GetDirection(i32 i) const
{
    return TrajUnit(GetEndPoint(i) - m_segments[size_t(i)].start);
}

Vec3 PathTrajectory::GetSideNormal(i32 i) const
{
    const Vec3 d = GetEndPoint(i) - m_segments[size_t(i)].start;
    return TrajUnit(Vec3(d.z, 0.0f, -d.x));
}

// The line is not cut at its ends, so the result can lie before the start or beyond the end.
Vec3 PathTrajectory::ProjectOnLine(i32 i, const Vec3& p) const
{
    const Vec3 start = m_segments[size_t(i)].start;
    const Vec3 u = GetDirection(i);
    return start + u * u.Dot(p - start);
}

// Positive to the right, negative to the left: heading +z from the origin, the point (3, 0, 5)
// gives 3. The size includes any height difference, while the sign is taken on the ground plane. A
// segment of almost no length has no sides and gives the plain distance.
float PathTrajectory::GetSignedOffset(i32 i, const Vec3& p) const
{
    const Vec3 start = m_segments[size_t(i)].start;
    const Vec3 d = GetEndPoint(i) - start;
    if (d.Length() <= 0.0001f)
        return p.Distance(start);
    const Vec3 u = TrajUnit(d);
    const Vec3 rel = p - start;
    const float dist = (rel - u * u.Dot(rel)).Length();
    const Vec3 side(u.z, 0.0f, -u.x);
    return TrajSign(side.Dot(rel)) * dist;
}

TrackPosition PathTrajectory::GetTrackPosition(i32 i, const Vec3& p) const
{
    TrackPosition r;
    r.position = p;
    r.segment = i;
    r.direction = GetDirection(i);
    r.offset = GetSignedOffset(i, p);
    r.projection = ProjectOnLine(i, p);
    return r;
}

bool PathTrajectory::IsPastStart(i32 i, const Vec3& p) const
{
    const Vec3 start = m_segments[size_t(i)].start;
    const GroundRay r(GetEndPoint(i), start);
    return r.direction.x * p.x + r.direction.z * p.z > r.direction.x * start.x + r.direction.z * start.z;
}

bool PathTrajectory::IsFurtherAlong(i32 i, const Vec3& a, const Vec3& b) const
{
    const GroundRay r(GetEndPoint(i), m_segments[size_t(i)].start);
    return r.direction.x * a.x + r.direction.z * a.z > r.direction.x * b.x + r.direction.z * b.z;
}

// Walks forward from s while the starts get nearer and stops at the first that doesn't, so a later
// stretch that comes back close to p isn't picked. With starts at z = 0, 10 and 20, p at z = 12
// gives segment 1; at z = 9 start 1 is still the nearest, but p hasn't passed it, so the result is
// 0.
i32 PathTrajectory::FindNearestSegment(i32 s, const Vec3& p) const
{
    const i32 n = GetCount();
    if (s < 0 || s >= n)
        return 0;
    float previous = FLT_MAX;
    i32 result = -1;
    for (i32 i = s; i < n; ++i) {
        const float d = m_segments[size_t(i)].start.DistanceSquared(p);
        if (!(d < previous))
            break;
        previous = d;
        result = i;
    }
    if (result < 0)
        return 0;
    if (result > 0 && !IsPastStart(result, p))
        --result;
    return result;
}

// Gives the line that leads to path point k, not the one that leaves it. With line, arc, line,
// arc, line, end, kept point 2 gives index 2, the line between the two corners. A point beyond the
// last line gives the last segment.
i32 PathTrajectory::SegmentFromPoint(i32 k) const
{
    if (k >= 0 && k < i32(m_keptOfPoint.size()))
        k = m_keptOfPoint[size_t(k)];
    if (k <= 1)
        return 0;
    i32 lines = 0;
    for (i32 i = 1; i < GetCount(); ++i)
        if (m_segments[size_t(i)].kind == TRAJECTORY_LINE && ++lines + 1 == k)
            return i;
    return GetCount() - 1;
}

// Gives the point a line sets out from, so it is not the inverse of SegmentFromPoint: in the same
// layout segment 2 gives kept point 1. An arc counts with the line before it.
i32 PathTrajectory::PointFromSegment(i32 s) const
{
    i32 lines = 0;
    for (i32 i = 1; i <= s && i < GetCount(); ++i)
        if (m_segments[size_t(i)].kind == TRAJECTORY_LINE)
            ++lines;
    if (lines < i32(m_pointOfKept.size()))
        return m_pointOfKept[size_t(lines)];
    return lines;
}

void PathTrajectory::DebugDraw(const PathTrajectory& t, i32 c, i32 e)
{
    const i32 n = t.GetCount();
    if (c < 0 || c >= n)
        return;
    const TrajectorySegment& cur = t.GetSegment(c);
    const Vec3 end = t.GetEndPoint(c);
    rend::HelperDraw::Line(cur.start, end, 0xFFFF0000u);
    const i32 next = std::min(c + 1, n - 1);
    GroundRay(end, cur.start).DebugDraw(t.GetSegment(next).leftBound, t.GetSegment(next).rightBound);
    const u32 colour = t.m_color;
    const u32 arcColour = ~colour | 0xFF000000u;
    // Starts one past c because each step joins the bounds of the previous segment to its own; e
    // itself is not drawn.
    for (i32 i = c + 1; i < e && i < n; ++i) {
        const TrajectorySegment& s = t.GetSegment(i);
        const TrajectorySegment& prev = t.GetSegment(i - 1);
        const Vec3 to = t.GetEndPoint(i);
        rend::HelperDraw::Line(s.start, to, s.kind == TRAJECTORY_ARC ? arcColour : colour);
        const Vec3 side = t.GetSideNormal(i);
        const Vec3 prevSide = t.GetSideNormal(i - 1);
        rend::HelperDraw::Line(prev.start + prevSide * prev.rightBound, s.start + side * s.rightBound, colour);
        rend::HelperDraw::Line(prev.start - prevSide * prev.leftBound, s.start - side * s.leftBound, colour);
    }
}

} // namespace zel::ai
