// Overlap queries: the shapes in a volume, walked in the scene's order into distinct actors.
#include "physics/PhysicsShared.h"

#include <cstdint>

#include "physics/PhysicsWorld.h"
#include "platform/physics/SdkScene.h"

namespace zel {

namespace {

// The actors of one query, found in constant time: slots hold the query's number, so a
// new query empties the table without touching it. Main thread only, as every query.
class SeenActors {
public:
    void Begin()
    {
        if (++m_query == 0) { // the numbers wrapped: forget every slot once
            for (Slot& s : m_slots)
                s = Slot();
            m_query = 1;
        }
    }
    // True the first time an actor is offered in this query.
    bool Insert(const sdk::Actor* a)
    {
        u32 i = u32((reinterpret_cast<std::uintptr_t>(a) >> 4) * 0x9E3779B1u) >> (32 - BITS);
        for (;; i = (i + 1) & (SIZE - 1)) {
            Slot& s = m_slots[i];
            if (s.query != m_query) {
                s = {a, m_query};
                return true;
            }
            if (s.actor == a)
                return false;
        }
    }

private:
    // Twice the shapes of one query at most: probes stay short and always end.
    static constexpr u32 BITS = 9;
    static constexpr u32 SIZE = 1u << BITS;
    static_assert(SIZE >= 2 * OVERLAP_MAX_SHAPES);
    struct Slot {
        const sdk::Actor* actor = nullptr;
        u32 query = 0;
    };
    Slot m_slots[SIZE];
    u32 m_query = 0;
};

SeenActors s_seen;

void Collect(sdk::Shape* const* shapes, u32 count, bool unique, OverlapResult& result)
{
    if (unique)
        s_seen.Begin();
    for (u32 i = 0; i < count && result.count < i32(OVERLAP_MAX_ACTORS); ++i) {
        sdk::Actor* a = &shapes[i]->GetActor();
        if (!unique || s_seen.Insert(a))
            result.storage[result.count++] = a;
    }
}

} // namespace

OverlapResult& PhysicsShared::OverlapSphere(const Vec3& centre, float radius, u32 kinds, u32 groups, bool unique,
                                            OverlapResult& result)
{
    result.Clear();
    sdk::Scene* scene = PhysicsWorld::GetScene();
    if (!scene)
        return result;
    sdk::Shape* shapes[OVERLAP_MAX_SHAPES];
    const sdk::Sphere sphere{PhysicsWorld::ToSdk(centre), radius};
    const u32 n = scene->OverlapSphereShapes(sphere, sdk::ShapesType(kinds), OVERLAP_MAX_SHAPES, shapes, groups, false);
    Collect(shapes, n, unique, result);
    return result;
}

OverlapResult& PhysicsShared::OverlapBoxByPose(const Vec3& centre, const Vec3& halfExtents,
                                               const Quaternion& orientation, u32 kinds, u32 groups, bool unique,
                                               OverlapResult& result)
{
    result.Clear();
    sdk::Scene* scene = PhysicsWorld::GetScene();
    if (!scene)
        return result;
    sdk::Box box;
    box.center = PhysicsWorld::ToSdk(centre);
    box.extents = sdk::Vec3(halfExtents.x, halfExtents.y, halfExtents.z);
    PhysicsWorld::Matrix33ToNx(orientation.ToMatrix(), box.rot);
    sdk::Shape* shapes[OVERLAP_MAX_SHAPES];
    const u32 n = scene->OverlapOBBShapes(box, sdk::ShapesType(kinds), OVERLAP_MAX_SHAPES, shapes, groups, false);
    Collect(shapes, n, unique, result);
    return result;
}

OverlapResult& PhysicsShared::OverlapBox(const OrientedBox& box, u32 kinds, u32 groups, bool accurate,
                                         OverlapResult& result)
{
    result.Clear();
    sdk::Scene* scene = PhysicsWorld::GetScene();
    if (!scene)
        return result;
    sdk::Box nx;
    PhysicsWorld::ToNxBox(box, nx);
    sdk::Shape* shapes[OVERLAP_MAX_SHAPES];
    const u32 n = scene->OverlapOBBShapes(nx, sdk::ShapesType(kinds), OVERLAP_MAX_SHAPES, shapes, groups, accurate);
    Collect(shapes, n, true, result);
    return result;
}

} // namespace zel
