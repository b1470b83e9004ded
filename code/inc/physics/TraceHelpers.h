// TraceHelpers: the game's line questions against the physics scene, in engine space:
// the nearest hit between two points with entities filtered out, whether one point sees
// another (only collision group 1 blocks sight), whether a point sees an entity, every
// entity along a line sorted by distance, and box and sphere sweeps (the nearest hit, or
// every hit handed to the caller). Sweeps keep their 16 hits on the stack.
#pragma once

#include "kernel/MathVec3.h"
#include "kernel/Types.h"

namespace zel {

namespace sdk {
class Shape;
}
struct OrientedBox;
class IPhysicsOwner;
class PhysicsActor;

constexpr u32 TRACE_MAX_HITS = 32;
constexpr u32 TRACE_ALL_SORTED_GROUPS = 0x233;
constexpr u32 TRACE_COLOR_HIT = 0xFFFF5555;
constexpr u32 TRACE_COLOR_MISS = 0xFFFF0000;
constexpr u32 TRACE_SWEEP_MAX_HITS = 16;

// Sweep flags: which shapes, and whether every hit is weighed or only the nearest.
enum TraceSweepFlags : u32 {
    TRACE_SWEEP_STATIC = 0x1,
    TRACE_SWEEP_DYNAMIC = 0x2,
    TRACE_SWEEP_ALL_HITS = 0x8,
};

class TraceFilter {
public:
    virtual ~TraceFilter() = default;
    // True skips every hit on the entity (which may be null).
    virtual bool Ignore(const IPhysicsOwner* entity) const { return false; }
};

class TraceFilterIgnoreEntity : public TraceFilter {
public:
    explicit TraceFilterIgnoreEntity(const IPhysicsOwner* entity) : m_entity(entity) {}
    bool Ignore(const IPhysicsOwner* entity) const override { return entity == m_entity; }

private:
    const IPhysicsOwner* m_entity;
};

// Weapons: skips the shooter's whole hierarchy and hidden entities that are not wheeled.
class TraceFilterShooter : public TraceFilter {
public:
    explicit TraceFilterShooter(const IPhysicsOwner* owner) : m_owner(owner) {}
    bool Ignore(const IPhysicsOwner* entity) const override;

private:
    const IPhysicsOwner* m_owner;
};

// What a trace found (hitCount 0: nothing).
struct TraceHitRecord {
    IPhysicsOwner* entity = nullptr;
    sdk::Shape* shape = nullptr;
    PhysicsActor* actor = nullptr;
    float distance = 0.0f;
    Vec3 point;
    Vec3 normal;
    i32 hitCount = 0;
};

// A trace's answer: the hit record, then a sweep's fraction, which the traces leave alone.
struct TraceResult : TraceHitRecord {
    float fraction = 1.0f;

    // The hit record back to zero; the fraction stays.
    void Clear() { static_cast<TraceHitRecord&>(*this) = TraceHitRecord(); }
};

// One record per entity, nearest first after TraceLineAllSorted.
struct TraceHitList {
    const TraceFilter* filter = nullptr;
    i32 count = 0;
    TraceHitRecord records[TRACE_MAX_HITS];
};

// The per-frame counters of the developer statistics (the application resets them).
struct TraceCounters {
    u32 lineTraces = 0;
    u32 visibilityTests = 0;
    u32 sortedTraces = 0;
    u32 hullTraces = 0; // box and sphere sweeps
};

// Receives every hit of a sweep that the filter accepts, in the layer's order (nearest
// first, shapes the volume starts in at fraction 0 before them).
class TraceSweepVisitor {
public:
    virtual ~TraceSweepVisitor() = default;
    virtual void OnHit(const TraceHitRecord& hit, float fraction) = 0;
};

// Receives the debug lines of traces while ai_visualizeTraceLines is set.
using TraceDebugLineFn = void (*)(const Vec3& from, const Vec3& to, u32 color);

class TraceHelpers {
public:
    // shapeKinds: 1 static, 2 dynamic, 3 both; groups: bit n admits collision group n.
    static void TraceLine(const Vec3& from, const Vec3& to, TraceResult& result, u32 shapeKinds, u32 groups,
                          const TraceFilter* filter = nullptr);
    static void TraceLineIgnoreEntity(const Vec3& from, const Vec3& to, TraceResult& result, u32 shapeKinds,
                                      u32 groups, const IPhysicsOwner* ignore);
    static bool IsVisible(const Vec3& from, const Vec3& to);
    static bool IsEntityVisible(const Vec3& from, const IPhysicsOwner* entity);
    static void TraceLineAllSorted(const Vec3& from, const Vec3& to, const TraceFilter* filter, TraceHitList& list);

    // The volume moved along motion. result: cleared, then the nearest accepted hit (the
    // later reported one among equal fractions) with its fraction; hitCount counts every
    // accepted hit; distance = fraction x |motion|, the whole length without a hit.
    static void SweepBox(const OrientedBox& box, const Vec3& motion, TraceResult& result, u32 flags, u32 groups,
                         const TraceFilter* filter = nullptr);
    static void SweepSphere(const Vec3& centre, float radius, const Vec3& motion, TraceResult& result, u32 flags,
                            u32 groups, const TraceFilter* filter = nullptr);
    // Every accepted hit to the visitor; the number of them.
    static i32 SweepBoxHits(const OrientedBox& box, const Vec3& motion, u32 flags, u32 groups,
                            const TraceFilter* filter, TraceSweepVisitor& visitor);
    static i32 SweepSphereHits(const Vec3& centre, float radius, const Vec3& motion, u32 flags, u32 groups,
                               const TraceFilter* filter, TraceSweepVisitor& visitor);

    static TraceCounters& Counters();
    static void SetDebugLineSink(TraceDebugLineFn fn);
};

} // namespace zel
