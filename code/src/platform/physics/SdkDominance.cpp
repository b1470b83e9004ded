// Dominance between actor groups: contacts that only one side of a pair may answer.
#include <algorithm>

#include "platform/physics/SdkNative.h"

namespace zel::sdk {

namespace {

// Slop left in a resolved overlap, and the share of the rest removed per sub-step.
constexpr float DOMINANCE_SLOP = 0.005f;
constexpr float DOMINANCE_PUSH_OUT = 0.8f;

// Which sides of a pair of bodies a contact moves: bit 0 the first, bit 1 the second.
u32 Sides(const btCollisionObject* o0, const btCollisionObject* o1)
{
    if (o0->getUserIndex() != OBJECT_BODY || o1->getUserIndex() != OBJECT_BODY)
        return 3;
    const Actor* a0 = static_cast<const Actor*>(o0->getUserPointer());
    const Actor* a1 = static_cast<const Actor*>(o1->getUserPointer());
    // Only bodies that both give way have a say: statics and kinematics never move.
    if (!a0->IsDynamic() || a0->IsKinematic() || !a1->IsDynamic() || a1->IsKinematic())
        return 3;
    u32 d0 = 0, d1 = 0;
    const u16 g0 = a0->GetDominanceGroup() < MAX_ACTOR_GROUPS ? a0->GetDominanceGroup() : 0;
    const u16 g1 = a1->GetDominanceGroup() < MAX_ACTOR_GROUPS ? a1->GetDominanceGroup() : 0;
    float f0 = 1.0f, f1 = 1.0f;
    a0->GetScene().GetDominanceGroupPair(g0, g1, f0, f1);
    d0 = f0 > 0.0f ? 1u : 0u;
    d1 = f1 > 0.0f ? 2u : 0u;
    return d0 | d1;
}

} // namespace

void Scene::SetDominanceGroupPair(u16 g0, u16 g1, float d0, float d1)
{
    if (g0 >= MAX_ACTOR_GROUPS || g1 >= MAX_ACTOR_GROUPS)
        return;
    m_dominance[g0][g1] = u8((d0 > 0.0f ? 1 : 0) | (d1 > 0.0f ? 2 : 0));
    m_dominance[g1][g0] = u8((d1 > 0.0f ? 1 : 0) | (d0 > 0.0f ? 2 : 0));
}

void Scene::GetDominanceGroupPair(u16 g0, u16 g1, float& d0, float& d1) const
{
    const u8 bits = g0 < MAX_ACTOR_GROUPS && g1 < MAX_ACTOR_GROUPS ? m_dominance[g0][g1] : 3;
    d0 = (bits & 1) ? 1.0f : 0.0f;
    d1 = (bits & 2) ? 1.0f : 0.0f;
}

bool SceneNative::PairResponds(const btCollisionObject* o0, const btCollisionObject* o1) const
{
    // The same rule as Sides, on the bits the bodies carry.
    if (o0->getUserIndex() != OBJECT_BODY || o1->getUserIndex() != OBJECT_BODY)
        return true;
    const u32 b0 = BodyBitsOf(o0), b1 = BodyBitsOf(o1);
    if (!(b0 & b1 & BODY_MOVES))
        return true;
    const u32 g0 = BodyDominance(b0), g1 = BodyDominance(b1);
    return g0 >= MAX_ACTOR_GROUPS || g1 >= MAX_ACTOR_GROUPS || scene->m_dominance[g0][g1] == 3;
}

void SceneNative::ResolveDominance()
{
    const int manifolds = dispatcher->getNumManifolds();
    for (int m = 0; m < manifolds; ++m) {
        btPersistentManifold* pm = dispatcher->getManifoldByIndexInternal(m);
        const u32 sides = Sides(pm->getBody0(), pm->getBody1());
        if (sides != 1 && sides != 2)
            continue;
        // The side that gives way, and the normal that pushes it off the other.
        const bool firstMoves = sides == 1;
        btRigidBody* moved = btRigidBody::upcast(const_cast<btCollisionObject*>(firstMoves ? pm->getBody0() : pm->getBody1()));
        const btRigidBody* other = btRigidBody::upcast(firstMoves ? pm->getBody1() : pm->getBody0());
        // One impulse at the middle of the touching points: a face resting on a face is
        // stopped without being set turning.
        float deepest = 0.0f;
        btVector3 deepestNormal(0, 0, 0), centre(0, 0, 0), normal(0, 0, 0);
        int touching = 0;
        for (int p = 0; p < pm->getNumContacts(); ++p) {
            const btManifoldPoint& mp = pm->getContactPoint(p);
            if (mp.getDistance() > pm->getContactProcessingThreshold())
                continue;
            const btVector3 n = firstMoves ? mp.m_normalWorldOnB : -mp.m_normalWorldOnB;
            centre += firstMoves ? mp.getPositionWorldOnA() : mp.getPositionWorldOnB();
            normal += n;
            ++touching;
            if (mp.getDistance() < deepest) {
                deepest = mp.getDistance();
                deepestNormal = n;
            }
        }
        if (touching == 0 || normal.length2() < 1e-12f)
            continue;
        centre /= float(touching);
        normal.normalize();
        const btVector3 rel = centre - moved->getCenterOfMassPosition();
        const btVector3 otherRel = centre - other->getCenterOfMassPosition();
        const float closing = (moved->getVelocityInLocalPoint(rel) - other->getVelocityInLocalPoint(otherRel)).dot(normal);
        if (closing < 0.0f) {
            const float k = InverseMassAlong(moved, rel, normal);
            if (k > 0.0f)
                moved->applyImpulse(normal * (-closing / k), rel);
        }
        if (deepest < -DOMINANCE_SLOP) {
            btTransform t = moved->getCenterOfMassTransform();
            t.setOrigin(t.getOrigin() + deepestNormal * ((-deepest - DOMINANCE_SLOP) * DOMINANCE_PUSH_OUT));
            moved->setCenterOfMassTransform(t);
            world->updateSingleAabb(moved);
        }
        moved->activate(true);
    }
}

} // namespace zel::sdk
