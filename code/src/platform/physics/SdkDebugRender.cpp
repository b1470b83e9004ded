// Debug geometry of a scene: the library draws into a collector that copies points,
// lines and triangles into the scene's reused record arrays.
#include "platform/physics/SdkDebugCollector.h"

namespace zel::sdk {

// Rebuilds the scene's debug geometry from its present state: shapes, bounds and axes per actor,
// then the contact points. The drawing goes through a collector that fills three arrays, and the
// getters below hand out pointers straight into them. Such a pointer and its count therefore hold
// only until the next build.
void Scene::BuildDebugRenderable()
{
    SceneNative* n = m_native;
    // Emptied before the scale is tested, so switching visualization off leaves no stale geometry.
    n->debugPoints.resize(0);
    n->debugLines.resize(0);
    n->debugTriangles.resize(0);
    const float scale = m_world->GetParameter(PARAM_VISUALIZATION_SCALE);
    // The negated test also returns when the scale is NaN.
    if (!(scale > 0.0f))
        return;
    // Made on first use and then kept. Being placed in btAlignedAlloc memory, it must be destroyed
    // explicitly and released with btAlignedFree, not deleted.
    if (!n->debug)
        n->debug = new (btAlignedAlloc(sizeof(DebugCollector), 16)) DebugCollector(*n);
    // debugDrawObject draws through the world's drawer, so this must precede the loop.
    n->world->setDebugDrawer(n->debug);
    const btVector3 shapeColour(1.0f, 1.0f, 1.0f), aabbColour(1.0f, 0.0f, 0.0f);
    const bool shapes = m_world->GetParameter(PARAM_VISUALIZE_COLLISION_SHAPES) > 0.0f;
    const bool aabbs = m_world->GetParameter(PARAM_VISUALIZE_COLLISION_AABBS) > 0.0f;
    const bool axes = m_world->GetParameter(PARAM_VISUALIZE_ACTOR_AXES) > 0.0f ||
                      m_world->GetParameter(PARAM_VISUALIZE_BODY_AXES) > 0.0f;
    for (u32 i = 0; i < m_actorCount; ++i) {
        const Actor* a = m_actors[i];
        for (u32 k = 0; k < a->GetShapeCount(); ++k) {
            const Shape* s = a->GetShapes()[k];
            if (!s->m_native->shape || !s->GetFlag(SF_VISUALIZATION))
                continue;
            if (shapes && s->GetType() != SHAPE_PLANE)
                n->world->debugDrawObject(ToBt(s->GetGlobalPose()), s->m_native->shape, shapeColour);
            if (aabbs) {
                Vec3 lo, hi;
                s->GetWorldBounds(lo, hi);
                n->debug->drawAabb(ToBt(lo), ToBt(hi), aabbColour);
            }
        }
        if (axes)
            n->debug->drawTransform(ToBt(a->GetGlobalPose()), scale);
    }
    // A manifold can keep points whose distance is still positive, so a drawn point does not prove
    // that the bodies touch.
    if (m_world->GetParameter(PARAM_VISUALIZE_CONTACT_POINT) > 0.0f) {
        const int manifolds = n->dispatcher->getNumManifolds();
        for (int m = 0; m < manifolds; ++m) {
            const btPersistentManifold* pm = n->dispatcher->getManifoldByIndexInternal(m);
            for (int p = 0; p < pm->getNumContacts(); ++p) {
                const btManifoldPoint& mp = pm->getContactPoint(p);
                n->debug->drawContactPoint(mp.getPositionWorldOnB(), mp.m_normalWorldOnB, mp.getDistance(), 0,
                                           btVector3(1, 1, 0));
            }
        }
    }
    n->world->setDebugDrawer(nullptr);
}

const DebugPoint* Scene::GetDebugPoints(u32& count) const
{
    count = u32(m_native->debugPoints.size());
    // Element 0 does not exist in an empty array, so its address is not taken and the caller gets
    // null.
    return count ? &m_native->debugPoints[0] : nullptr;
}

const DebugLine* Scene::GetDebugLines(u32& count) const
{
    count = u32(m_native->debugLines.size());
    return count ? &m_native->debugLines[0] : nullptr;
}

const DebugTriangle* Scene::GetDebugTriangles(u32& count) const
{
    count = u32(m_native->debugTriangles.size());
    return count ? &m_native->debugTriangles[0] : nullptr;
}

} // namespace zel::sdk
