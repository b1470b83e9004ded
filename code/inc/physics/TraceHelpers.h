// TraceHelpers: the game's line questions against the physics scene, in engine space:
// the nearest hit between two points with entities filtered out, whether one point sees
// another (only collision group 1 blocks sight), whether a point sees an entity, and every
// entity along a line sorted by distance.
#pragma once

#include "kernel/MathVec3.h"
#include "kernel/Types.h"

namespace zel {

namespace sdk {
class Shape;
}
class IPhysicsOwner;
class PhysicsActor;

constexpr u32 TRACE_MAX_HITS = 32;
constexpr u32 TRACE_ALL_SORTED_GROUPS = 0x233;
constexpr u32 TRACE_COLOR_HIT = 0xFFFF5555;
constexpr u32 TRACE_COLOR_MISS = 0xFFFF0000;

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
    u32 sweeps = 0;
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

    static TraceCounters& Counters();
    static void SetDebugLineSink(TraceDebugLineFn fn);
};

} // namespace zel
