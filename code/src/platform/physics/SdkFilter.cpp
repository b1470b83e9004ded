// The collision filters of the layer: which pairs of objects and of shapes collide, and
// the materials of a new contact point. The library takes the child-shape and contact
// callbacks process-wide; they find their scene through the shapes.
#include <algorithm>

#include <BulletCollision/CollisionDispatch/btCompoundCollisionAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btCompoundCompoundCollisionAlgorithm.h>

#include "platform/physics/SdkNative.h"

namespace zel::sdk {

Actor* SceneNative::ActorOf(const btCollisionObject* o)
{
    switch (o->getUserIndex()) {
    case OBJECT_BODY:
        return static_cast<Actor*>(o->getUserPointer());
    case OBJECT_TRIGGER:
        return &static_cast<Shape*>(o->getUserPointer())->GetActor();
    default:
        return nullptr;
    }
}

Shape* SceneNative::ShapeOf(const btCollisionObject* o, int index)
{
    const btCollisionShape* shape = o->getCollisionShape();
    if (shape->isCompound() && index >= 0) {
        const auto* compound = static_cast<const btCompoundShape*>(shape);
        if (index < compound->getNumChildShapes())
            return static_cast<Shape*>(compound->getChildShape(index)->getUserPointer());
        return nullptr;
    }
    if (shape->isCompound())
        return nullptr;
    return static_cast<Shape*>(shape->getUserPointer());
}

Shape* SceneNative::ShapeOfWrap(const btCollisionObjectWrapper* wrap, int index)
{
    // Compound children come with a wrapper of their own; triangles of a mesh do not
    // carry the layer's shape, their object's shape does.
    if (auto* shape = static_cast<Shape*>(wrap->getCollisionShape()->getUserPointer()))
        return shape;
    return ShapeOf(wrap->getCollisionObject(), index);
}

bool SceneNative::IsIgnored(u32 idA, u32 idB) const
{
    if (ignoredPairs.size() == 0)
        return false;
    const u64 key = idA < idB ? (u64(idA) << 32 | idB) : (u64(idB) << 32 | idA);
    const u64* begin = &ignoredPairs[0];
    const u64* end = begin + ignoredPairs.size();
    return std::binary_search(begin, end, key);
}

bool SceneNative::PairAllowed(const btCollisionObject* o0, const btCollisionObject* o1)
{
    const int k0 = o0->getUserIndex();
    const int k1 = o1->getUserIndex();
    // Objects of nobody (query volumes) keep the library's default index of -1.
    if ((k0 != OBJECT_BODY && k0 != OBJECT_TRIGGER) || (k1 != OBJECT_BODY && k1 != OBJECT_TRIGGER))
        return true;
    Actor* a0 = ActorOf(o0);
    Actor* a1 = ActorOf(o1);
    if (a0 == a1)
        return false;
    if ((a0->GetActorFlags() | a1->GetActorFlags()) & AF_DISABLE_COLLISION)
        return false;
    if (k0 == OBJECT_TRIGGER || k1 == OBJECT_TRIGGER) {
        if (k0 == k1)
            return false;
        const Shape* trigger = static_cast<const Shape*>((k0 == OBJECT_TRIGGER ? o0 : o1)->getUserPointer());
        const Actor* other = k0 == OBJECT_TRIGGER ? a1 : a0;
        if (!other->IsDynamic() || trigger->GetFlag(SF_DISABLE_COLLISION))
            return false;
        const ActorNative* on = other->m_native;
        const Scene& scene = other->GetScene();
        return (scene.m_collideRows[trigger->GetGroup()] & on->groupBits) != 0;
    }
    if (!a0->IsDynamic() && !a1->IsDynamic())
        return false;
    if ((!a0->IsDynamic() || a0->IsKinematic()) && (!a1->IsDynamic() || a1->IsKinematic()))
        return false;
    const ActorNative* n0 = a0->m_native;
    const ActorNative* n1 = a1->m_native;
    if ((n0->groupBits & n1->collideMask) == 0)
        return false;
    return !a0->GetScene().GetNative()->IsIgnored(a0->GetId(), a1->GetId());
}

bool SceneNative::BodiesCollide(const btCollisionObject* o0, const btCollisionObject* o1, const btBroadphaseProxy* p0,
                                const btBroadphaseProxy* p1) const
{
    // PairAllowed's rules for two bodies: one actor each, so never the same one.
    const u32 b0 = BodyBitsOf(o0), b1 = BodyBitsOf(o1);
    if ((b0 | b1) & BODY_NO_COLLISION)
        return false;
    // Statics and kinematics meet nothing that does not move.
    if (!((b0 | b1) & BODY_MOVES))
        return false;
    if (!p0 || !p1 || (p0->m_collisionFilterGroup & p1->m_collisionFilterMask) == 0)
        return false;
    return ignoredPairs.size() == 0 || !IsIgnored(BodyId(o0), BodyId(o1));
}

namespace {

class OverlapFilter : public btOverlapFilterCallback {
public:
    explicit OverlapFilter(SceneNative* native) : m_native(native) {}
    bool needBroadphaseCollision(btBroadphaseProxy* p0, btBroadphaseProxy* p1) const override
    {
        const auto* o0 = static_cast<const btCollisionObject*>(p0->m_clientObject);
        const auto* o1 = static_cast<const btCollisionObject*>(p1->m_clientObject);
        if (!SceneNative::Owned(o0) || !SceneNative::Owned(o1))
            return (p0->m_collisionFilterGroup & p1->m_collisionFilterMask) != 0 &&
                   (p1->m_collisionFilterGroup & p0->m_collisionFilterMask) != 0;
        if (o0->getUserIndex() == OBJECT_BODY && o1->getUserIndex() == OBJECT_BODY)
            return m_native->BodiesCollide(o0, o1, p0, p1); // the objects may not hold their proxies yet
        return SceneNative::PairAllowed(o0, o1);
    }

private:
    SceneNative* m_native;
};

// Asked of every pair and manifold in every step: two bodies are answered from the bits
// they carry and the scene's own tables, without a visit to either actor.
class Dispatcher : public btCollisionDispatcher {
public:
    Dispatcher(btCollisionConfiguration* config, SceneNative* native) : btCollisionDispatcher(config), m_native(native) {}
    bool needsCollision(const btCollisionObject* b0, const btCollisionObject* b1) override
    {
        if (!btCollisionDispatcher::needsCollision(b0, b1))
            return false;
        if (b0->getUserIndex() == OBJECT_BODY && b1->getUserIndex() == OBJECT_BODY)
            return m_native->BodiesCollide(b0, b1, b0->getBroadphaseHandle(), b1->getBroadphaseHandle());
        return SceneNative::PairAllowed(b0, b1);
    }
    bool needsResponse(const btCollisionObject* b0, const btCollisionObject* b1) override
    {
        return btCollisionDispatcher::needsResponse(b0, b1) && m_native->PairResponds(b0, b1);
    }

private:
    SceneNative* m_native;
};

// Shapes of two bodies' parts: both must be solid and their groups must collide.
bool ChildPairAllowed(const btCollisionShape* s0, const btCollisionShape* s1)
{
    const auto* a = static_cast<const Shape*>(s0->getUserPointer());
    const auto* b = static_cast<const Shape*>(s1->getUserPointer());
    if (!a || !b)
        return true;
    if ((a->GetFlags() | b->GetFlags()) & SF_DISABLE_COLLISION)
        return false;
    if (a->IsTrigger() && b->IsTrigger())
        return false;
    return a->GetActor().GetScene().GetGroupCollisionFlag(a->GetGroup(), b->GetGroup());
}

float Combine(u32 mode, float a, float b)
{
    switch (mode) {
    case COMBINE_MIN:
        return std::min(a, b);
    case COMBINE_MULTIPLY:
        return a * b;
    case COMBINE_MAX:
        return std::max(a, b);
    default:
        return 0.5f * (a + b);
    }
}

// The scene whose materials the contact callback combines: the one scene of the process.
Scene* s_materialScene = nullptr;

// A part's material: kept on the library's shape (see Shape::SetMaterial), or, for the
// triangles of a mesh, on the mesh's shape. Negative for objects of nobody.
int MaterialOf(const btCollisionObjectWrapper* wrap, int index)
{
    const int m = wrap->getCollisionShape()->getUserIndex();
    if (m >= 0)
        return m;
    const Shape* s = SceneNative::ShapeOfWrap(wrap, index);
    return s ? int(s->GetMaterial()) : -1;
}

bool ContactAdded(btManifoldPoint& cp, const btCollisionObjectWrapper* w0, int, int index0,
                  const btCollisionObjectWrapper* w1, int, int index1)
{
    const int i0 = MaterialOf(w0, index0);
    const int i1 = MaterialOf(w1, index1);
    Scene* scene = s_materialScene;
    if (i0 < 0 || i1 < 0 || !scene)
        return false;
    const Material* m0 = scene->GetMaterialFromIndex(u16(i0));
    const Material* m1 = scene->GetMaterialFromIndex(u16(i1));
    if (!m0)
        m0 = scene->GetMaterialFromIndex(0);
    if (!m1)
        m1 = scene->GetMaterialFromIndex(0);
    float friction, restitution;
    CombineMaterials(m0->GetDesc(), m1->GetDesc(), friction, restitution);
    cp.m_combinedFriction = friction;
    cp.m_combinedRestitution = restitution;
    return true;
}

} // namespace

void CombineMaterials(const MaterialDesc& a, const MaterialDesc& b, float& friction, float& restitution)
{
    // The stronger combine mode of the two wins: average < minimum < multiply < maximum.
    const u32 fmode = std::max(a.frictionCombineMode, b.frictionCombineMode);
    const u32 rmode = std::max(a.restitutionCombineMode, b.restitutionCombineMode);
    friction = ((a.flags | b.flags) & MF_DISABLE_FRICTION) ? 0.0f : Combine(fmode, a.dynamicFriction, b.dynamicFriction);
    restitution = Combine(rmode, a.restitution, b.restitution);
}

void SetMaterialScene(Scene* scene)
{
    s_materialScene = scene;
}

void InstallFilterCallbacks()
{
    gCompoundChildShapePairCallback = ChildPairAllowed;
    gCompoundCompoundChildShapePairCallback = ChildPairAllowed;
    gContactAddedCallback = ContactAdded;
}

btOverlapFilterCallback* CreateOverlapFilter(SceneNative* native)
{
    return new OverlapFilter(native);
}

btCollisionDispatcher* CreateDispatcher(btCollisionConfiguration* config, SceneNative* native)
{
    return new Dispatcher(config, native);
}

} // namespace zel::sdk
