// Overlap queries: the shapes in a volume, walked in the scene's order into distinct actors.
#include "physics/PhysicsShared.h"

#include "physics/PhysicsWorld.h"
#include "platform/physics/SdkScene.h"

namespace zel {

namespace {

// Every shape's actor, repeats kept (the layer gives the distinct actors itself).
void Collect(sdk::Shape* const* shapes, u32 count, OverlapResult& result)
{
    // Appends from result.count, so callers clear the result first; shapes beyond the actor limit
    // are dropped.
    for (u32 i = 0; i < count && result.count < i32(OVERLAP_MAX_ACTORS); ++i)
        result.storage[result.count++] = &shapes[i]->GetActor();
}

// Counts the queries that reached a scene. OverlapCount returns it by reference, so the caller can
// also reset it.
u32 g_overlapCount = 0;

} // namespace

u32& PhysicsShared::OverlapCount()
{
    return g_overlapCount;
}

OverlapResult& PhysicsShared::OverlapSphere(const Vec3& centre, float radius, u32 kinds, u32 groups, bool unique,
                                            OverlapResult& result)
{
    // Cleared before the scene check, so a query without a scene returns an empty result and not
    // the previous one.
    result.Clear();
    sdk::Scene* scene = PhysicsWorld::GetScene();
    if (!scene)
        return result;
    ++g_overlapCount;
    const sdk::Sphere sphere{PhysicsWorld::ToSdk(centre), radius};
    // For distinct actors the scene writes straight into the result's storage, and no shape buffer
    // is needed.
    if (unique) {
        result.count = i32(scene->OverlapSphereActors(sphere, sdk::ShapesType(kinds), OVERLAP_MAX_ACTORS,
                                                      result.storage, groups, false));
        return result;
    }
    // Two limits apply on this path: the scene returns at most OVERLAP_MAX_SHAPES shapes, then
    // Collect stops at OVERLAP_MAX_ACTORS entries.
    sdk::Shape* shapes[OVERLAP_MAX_SHAPES];
    const u32 n = scene->OverlapSphereShapes(sphere, sdk::ShapesType(kinds), OVERLAP_MAX_SHAPES, shapes, groups, false);
    Collect(shapes, n, result);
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
    ++g_overlapCount;
    sdk::Box box;
    box.center = PhysicsWorld::ToSdk(centre);
    // Half extents are sizes, not positions, so they are copied as they are while the centre goes
    // through ToSdk.
    box.extents = sdk::Vec3(halfExtents.x, halfExtents.y, halfExtents.z);
    PhysicsWorld::Matrix33ToNx(orientation.ToMatrix(), box.rot);
    if (unique) {
        result.count = i32(
            scene->OverlapOBBActors(box, sdk::ShapesType(kinds), OVERLAP_MAX_ACTORS, result.storage, groups, false));
        return result;
    }
    sdk::Shape* shapes[OVERLAP_MAX_SHAPES];
    const u32 n = scene->OverlapOBBShapes(box, sdk::ShapesType(kinds), OVERLAP_MAX_SHAPES, shapes, groups, false);
    Collect(shapes, n, result);
    return result;
}

// This form has no list with repeats: it asks for actors directly, and its flag is passed on as
// the scene's last argument, where the other two queries pass false.
OverlapResult& PhysicsShared::OverlapBox(const OrientedBox& box, u32 kinds, u32 groups, bool accurate,
                                         OverlapResult& result)
{
    result.Clear();
    sdk::Scene* scene = PhysicsWorld::GetScene();
    if (!scene)
        return result;
    ++g_overlapCount;
    sdk::Box nx;
    PhysicsWorld::ToNxBox(box, nx);
    result.count = i32(
        scene->OverlapOBBActors(nx, sdk::ShapesType(kinds), OVERLAP_MAX_ACTORS, result.storage, groups, accurate));
    return result;
}

} // namespace zel
