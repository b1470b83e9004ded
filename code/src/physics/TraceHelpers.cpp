// TraceHelpers: segment traces through the layer's ray queries.
#include "physics/TraceHelpers.h"

#include <algorithm>
#include <cfloat>

#include "kernel/CVar.h"
#include "kernel/Log.h"
#include "physics/IPhysicsOwner.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsEvents.h"
#include "physics/PhysicsWorld.h"
#include "platform/physics/SdkScene.h"

namespace zel {

namespace {

// Answers segment traces, visibility tests and box or sphere sweeps by asking the layer's scene
// and turning its hits into engine records. Each query converts its input to layer space, and a
// collector or visitor looks up the hit's wrapper and owner and applies the caller's filter. Line
// traces keep the nearest hit or one hit per owner, while sweeps go through DeliverSweep and can
// pass each accepted hit to a visitor. Without a scene the queries still finish and report no
// hits. The counters, the debug line sink and the default filter are shared by all of them.
CVar ai_visualizeTraceLines("ai_visualizeTraceLines", CVAR_INT, "0");

constexpr float VISIBLE_MIN_LENGTH = 0.01f;
// The visibility ray runs this far past its target, and IsVisible then disregards hits in the
// extra stretch.
constexpr float VISIBLE_EXTRA = 0.1f;
constexpr u32 VISIBILITY_GROUPS = 0x2; // only collision group 1 blocks sight
constexpr u32 HINTS_SHAPE_AND_DISTANCE = 0x11;

TraceCounters s_counters;
TraceDebugLineFn s_debugLine = nullptr;
// Used wherever the caller passes a null filter, so the collectors can hold a reference and need
// no null test.
const TraceFilter s_defaultFilter;

struct Segment {
    float length;
    sdk::Ray ray;
};

// Keeps the true length apart from the direction, which is divided by a slightly larger root. From
// (0, 0, 0) to (3, 0, 4) the length is 5 and the direction about (0.6, 0, 0.8).
Segment MakeSegment(const Vec3& from, const Vec3& to)
{
    const Vec3 d = to - from;
    const float len2 = d.LengthSquared();
    // The epsilon keeps a zero segment at a zero direction instead of a division by zero.
    const Vec3 dir = d / Sqrt(len2 + FLT_EPSILON);
    return {Sqrt(len2), sdk::Ray{PhysicsWorld::ToSdk(from), PhysicsWorld::ToSdk(dir)}};
}

void DebugLine(const Vec3& from, const Vec3& to, u32 color)
{
    if (s_debugLine && ai_visualizeTraceLines.GetInt() != 0)
        s_debugLine(from, to, color);
}

PhysicsActor* WrapperOf(const sdk::Shape* shape)
{
    return shape ? static_cast<PhysicsActor*>(shape->GetActor().userData) : nullptr;
}

// Leaves hitCount alone, because the collectors count in their own way.
void Record(TraceHitRecord& r, IPhysicsOwner* entity, PhysicsActor* actor, const sdk::RaycastHit& hit)
{
    r.entity = entity;
    r.shape = hit.shape;
    r.actor = actor;
    r.distance = hit.distance;
    r.point = PhysicsWorld::FromSdk(hit.worldImpact);
    r.normal = PhysicsWorld::FromSdk(hit.worldNormal);
}

// Keeps the closest hit the filter accepts. For a segment of length 10 the best distance starts at
// 11, so a hit exactly at the end still counts. Hits at 9 and then 7 both improve it and give a
// hitCount of 2; in the other order the count is 1. It therefore counts improvements, and only
// zero against non-zero tells a miss from a hit.
class NearestCollector : public sdk::IRaycastReport {
public:
    NearestCollector(const TraceFilter& filter, float length) : m_filter(filter) { best.distance = length + 1.0f; }
    bool OnHit(const sdk::RaycastHit& hit) override
    {
        PhysicsActor* pa = WrapperOf(hit.shape);
        IPhysicsOwner* entity = pa ? pa->owner : nullptr;
        // The entity is null for shapes without a wrapper or owner, so a filter must be able to
        // take null.
        if (m_filter.Ignore(entity))
            return true;
        if (hit.distance < best.distance) {
            Record(best, entity, pa, hit);
            ++best.hitCount;
        }
        return true;
    }
    // Hits beyond the best one cannot change the answer.
    float GetMaxDistance() const override { return best.distance; }
    TraceHitRecord best;

private:
    const TraceFilter& m_filter;
};

// Keeps one record per entity, holding its closest hit. Shapes without an owner share the null
// entity and so collapse into a single record.
class ListCollector : public sdk::IRaycastReport {
public:
    ListCollector(const TraceFilter& filter, TraceHitList& list) : m_filter(filter), m_list(list) {}
    bool OnHit(const sdk::RaycastHit& hit) override
    {
        PhysicsActor* pa = WrapperOf(hit.shape);
        IPhysicsOwner* entity = pa ? pa->owner : nullptr;
        if (m_filter.Ignore(entity))
            return true;
        for (i32 i = 0; i < m_list.count; ++i) {
            TraceHitRecord& r = m_list.records[i];
            if (r.entity != entity)
                continue;
            if (hit.distance < r.distance)
                Record(r, entity, pa, hit);
            return true;
        }
        // Reached only by an entity not listed yet. Once the list is full, new entities are
        // dropped in the order the hits arrive, not by distance, while listed ones can still get
        // closer.
        if (m_list.count >= i32(TRACE_MAX_HITS)) {
            ZEL_LOG_ERROR("'TraceLineAllFilter' overflow");
            return true;
        }
        TraceHitRecord& r = m_list.records[m_list.count++];
        r = TraceHitRecord();
        Record(r, entity, pa, hit);
        return true;
    }

private:
    const TraceFilter& m_filter;
    TraceHitList& m_list;
};

// The nearest accepted hit; equal fractions keep the later one.
class NearestSweep : public TraceSweepVisitor {
public:
    explicit NearestSweep(TraceResult& result) : m_result(result) {}
    void OnHit(const TraceHitRecord& hit, float fraction) override
    {
        // Read before the assignment below, which overwrites hitCount with the 1 carried by the
        // incoming record.
        const i32 count = m_result.hitCount + 1;
        // The fraction starts at 1, so a hit at the very end of the motion is accepted as well.
        if (!(fraction > m_result.fraction)) {
            static_cast<TraceHitRecord&>(m_result) = hit;
            m_result.fraction = fraction;
        }
        m_result.hitCount = count;
    }

private:
    TraceResult& m_result;
};

// The layer's hits, converted back to engine space with their actor and owner, each one
// the filter accepts handed on.
i32 DeliverSweep(const sdk::SweepHit* hits, u32 count, const TraceFilter* filter, TraceSweepVisitor& visitor)
{
    const TraceFilter& f = filter ? *filter : s_defaultFilter;
    i32 accepted = 0;
    for (u32 i = 0; i < count; ++i) {
        const sdk::SweepHit& h = hits[i];
        // Written as a negated range test so that a NaN fraction is rejected too.
        if (!(h.t >= 0.0f && h.t <= 1.0f))
            continue;
        TraceHitRecord r;
        r.actor = WrapperOf(h.hitShape);
        r.entity = r.actor ? r.actor->owner : nullptr;
        if (f.Ignore(r.entity))
            continue;
        // The record's distance is not filled in here; the fraction given to the visitor says
        // where along the motion the hit lies.
        r.shape = h.hitShape;
        r.point = PhysicsWorld::FromSdk(h.point);
        r.normal = PhysicsWorld::FromSdk(h.normal);
        r.hitCount = 1;
        ++accepted;
        visitor.OnHit(r, h.t);
    }
    // Counts sweeps, not hits, and includes those that found nothing.
    ++s_counters.hullTraces;
    return accepted;
}

// Strips the flags down to the shape kinds; the all-hits flag acts only through SweepRoom.
u32 SweepShapes(u32 flags)
{
    return flags & (TRACE_SWEEP_STATIC | TRACE_SWEEP_DYNAMIC);
}

// Without the all-hits flag only the nearest hit is weighed.
u32 SweepRoom(u32 flags)
{
    return (flags & TRACE_SWEEP_ALL_HITS) ? TRACE_SWEEP_MAX_HITS : 1u;
}

void FinishSweep(TraceResult& result, const Vec3& motion)
{
    // With a motion of length 2 and a fraction of 0.25 the distance is 0.5. After a miss the
    // fraction is still 1, so the distance is the whole motion.
    result.distance = result.fraction * motion.Length();
}

} // namespace

// Hits without an owner are never ignored, so such geometry still stops the shot. The shooter and
// whatever sits below it in the hierarchy are skipped, as are hidden entities, except wheeled
// ones, which can be hit even while hidden.
bool TraceFilterShooter::Ignore(const IPhysicsOwner* entity) const
{
    if (!entity)
        return false;
    if (m_owner && (entity == m_owner || entity->IsInHierarchyOf(m_owner)))
        return true;
    return entity->IsHidden() && !entity->IsWheeled();
}

TraceCounters& TraceHelpers::Counters()
{
    return s_counters;
}

void TraceHelpers::SetDebugLineSink(TraceDebugLineFn fn)
{
    s_debugLine = fn;
}

void TraceHelpers::TraceLine(const Vec3& from, const Vec3& to, TraceResult& result, u32 shapeKinds, u32 groups,
                             const TraceFilter* filter)
{
    const Segment seg = MakeSegment(from, to);
    NearestCollector collector(filter ? *filter : s_defaultFilter, seg.length);
    if (sdk::Scene* scene = PhysicsWorld::GetScene())
        scene->RaycastAllShapes(seg.ray, collector, sdk::ShapesType(shapeKinds), groups, seg.length);
    // Only the hit record part of result is replaced; its fraction keeps whatever the caller had
    // there.
    static_cast<TraceHitRecord&>(result) = collector.best;
    ++s_counters.lineTraces;
    DebugLine(from, to, result.hitCount ? TRACE_COLOR_HIT : TRACE_COLOR_MISS);
}

void TraceHelpers::TraceLineIgnoreEntity(const Vec3& from, const Vec3& to, TraceResult& result, u32 shapeKinds,
                                         u32 groups, const IPhysicsOwner* ignore)
{
    // Lives on the stack, which is enough because the trace finishes before this function returns.
    const TraceFilterIgnoreEntity filter(ignore);
    TraceLine(from, to, result, shapeKinds, groups, &filter);
}

bool TraceHelpers::IsVisible(const Vec3& from, const Vec3& to)
{
    const Segment seg = MakeSegment(from, to);
    if (seg.length < VISIBLE_MIN_LENGTH)
        return true;
    sdk::RaycastHit hit;
    const sdk::Shape* shape = PhysicsWorld::RaycastClosestShape(seg.ray, sdk::ALL_SHAPES, hit, VISIBILITY_GROUPS,
                                                                seg.length + VISIBLE_EXTRA, HINTS_SHAPE_AND_DISTANCE);
    ++s_counters.visibilityTests;
    DebugLine(from, to, TRACE_COLOR_MISS);
    // For a segment of length 5 the ray reaches 5.1: a hit at 4.9 blocks the view, one at 5.05
    // does not.
    return !shape || hit.distance > seg.length;
}

bool TraceHelpers::IsEntityVisible(const Vec3& from, const IPhysicsOwner* entity)
{
    if (!entity)
        return false;
    return IsVisible(from, entity->GetVisibilityPoint());
}

// The collector appends to list and merges with records already in it, so its count must be valid
// on entry and zero for a fresh trace.
void TraceHelpers::TraceLineAllSorted(const Vec3& from, const Vec3& to, const TraceFilter* filter, TraceHitList& list)
{
    const Segment seg = MakeSegment(from, to);
    // The list keeps this raw pointer after the call, so the filter has to live as long as anyone
    // reads it from there.
    list.filter = filter;
    ListCollector collector(filter ? *filter : s_defaultFilter, list);
    if (sdk::Scene* scene = PhysicsWorld::GetScene())
        scene->RaycastAllShapes(seg.ray, collector, sdk::ALL_SHAPES, TRACE_ALL_SORTED_GROUPS, seg.length);
    ++s_counters.sortedTraces;
    DebugLine(from, to, TRACE_COLOR_MISS);
    // Hits are gathered in the order the layer reports them, so sorting waits until the end.
    // Records at equal distance may come out in either order.
    std::sort(list.records, list.records + list.count,
              [](const TraceHitRecord& a, const TraceHitRecord& b) { return a.distance < b.distance; });
}

i32 TraceHelpers::SweepBoxHits(const OrientedBox& box, const Vec3& motion, u32 flags, u32 groups,
                               const TraceFilter* filter, TraceSweepVisitor& visitor)
{
    sdk::SweepHit hits[TRACE_SWEEP_MAX_HITS];
    u32 count = 0;
    if (sdk::Scene* scene = PhysicsWorld::GetScene()) {
        sdk::Box b;
        PhysicsWorld::ToNxBox(box, b);
        count = scene->LinearOBBSweep(b, PhysicsWorld::ToSdk(motion), SweepShapes(flags), SweepRoom(flags), hits, groups);
    }
    return DeliverSweep(hits, count, filter, visitor);
}

i32 TraceHelpers::SweepSphereHits(const Vec3& centre, float radius, const Vec3& motion, u32 flags, u32 groups,
                                  const TraceFilter* filter, TraceSweepVisitor& visitor)
{
    sdk::SweepHit hits[TRACE_SWEEP_MAX_HITS];
    u32 count = 0;
    if (sdk::Scene* scene = PhysicsWorld::GetScene()) {
        sdk::Capsule sphere;
        // A capsule whose two end points coincide is a sphere, so the capsule sweep serves here.
        sphere.p0 = sphere.p1 = PhysicsWorld::ToSdk(centre);
        sphere.radius = radius;
        count = scene->LinearCapsuleSweep(sphere, PhysicsWorld::ToSdk(motion), SweepShapes(flags), SweepRoom(flags),
                                          hits, groups);
    }
    return DeliverSweep(hits, count, filter, visitor);
}

void TraceHelpers::SweepBox(const OrientedBox& box, const Vec3& motion, TraceResult& result, u32 flags, u32 groups,
                            const TraceFilter* filter)
{
    result.Clear();
    // Set before the sweep because NearestSweep compares against it and FinishSweep reads it even
    // when nothing was hit.
    result.fraction = 1.0f;
    NearestSweep nearest(result);
    SweepBoxHits(box, motion, flags, groups, filter, nearest);
    FinishSweep(result, motion);
}

void TraceHelpers::SweepSphere(const Vec3& centre, float radius, const Vec3& motion, TraceResult& result, u32 flags,
                               u32 groups, const TraceFilter* filter)
{
    result.Clear();
    result.fraction = 1.0f;
    NearestSweep nearest(result);
    SweepSphereHits(centre, radius, motion, flags, groups, filter, nearest);
    FinishSweep(result, motion);
}

} // namespace zel
