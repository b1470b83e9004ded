// Overlap queries: the shapes in a volume, walked in the scene's order into distinct actors.
#include "physics/PhysicsShared.h"

#include "physics/PhysicsWorld.h"
#include "platform/physics/SdkScene.h"

namespace zel {

namespace {

void Collect(sdk::Shape* const* shapes, u32 count, bool unique, OverlapResult& result)
{
    for (u32 i = 0; i < count && result.count < i32(OVERLAP_MAX_ACTORS); ++i) {
        sdk::Actor* a = &shapes[i]->GetActor();
        // The shapes of one actor mostly come together: the last actor is checked first.
        bool seen = unique && result.count > 0 && result.storage[result.count - 1] == a;
        if (unique && !seen)
            for (i32 k = 0; k < result.count && !seen; ++k)
                seen = result.storage[k] == a;
        if (!seen)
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
