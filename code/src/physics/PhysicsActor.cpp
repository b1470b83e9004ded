// PhysicsActor: the pooled wrapper of a layer actor and the operations on its shapes.
#include "physics/PhysicsActor.h"

#include <cfloat>
#include <new>

#include "physics/PhysicsInternal.h"
#include "physics/PhysicsPool.h"
#include "physics/PhysicsWorld.h"
#include "platform/physics/SdkScene.h"

namespace zel {

// The layer actor's link back is cleared first, so that it no longer leads to this wrapper while
// the scene releases it. A wrapper that was never bound has nothing to release.
PhysicsActor::~PhysicsActor()
{
    if (actor) {
        actor->userData = nullptr;
        actor->GetScene().ReleaseActor(*actor);
        actor = nullptr;
    }
}

// Builds the wrapper in a record of the pool and passes a failed allocation on as null. It must go
// back through Release, not delete, and it has no layer actor until Bind.
PhysicsActor* PhysicsActor::Create()
{
    void* record = physics_internal::ActorPool().Alloc();
    return record ? new (record) PhysicsActor : nullptr;
}

// Links wrapper and layer actor both ways, then copies the name, the pose and the state. Does
// nothing if either is null.
void PhysicsActor::Bind(PhysicsActor* wrapper, sdk::Actor* a)
{
    if (!wrapper || !a)
        return;
    wrapper->actor = a;
    a->userData = wrapper;
    wrapper->name = a->GetName();
    PhysicsWorld::MatrixFromNx(a->GetGlobalPose(), wrapper->pose);
    // Only these four bits are rebuilt; the other flags survive. STATE_CONTROLLER is cleared and
    // not derived again below, so it has to be set after Bind to last.
    u32 f = wrapper->flags & ~(STATE_SLEEPING | STATE_DYNAMIC | STATE_KINEMATIC | STATE_CONTROLLER);
    if (a->IsSleeping())
        f |= STATE_SLEEPING;
    if (a->IsDynamic()) {
        f |= STATE_DYNAMIC;
        if (a->GetBodyFlags() & sdk::BF_KINEMATIC)
            f |= STATE_KINEMATIC;
    }
    wrapper->flags = f;
}

// Ends the wrapper and its layer actor together. Null is allowed, and a wrapper already marked as
// releasing is left alone.
void PhysicsActor::Release(PhysicsActor* wrapper)
{
    if (!wrapper || wrapper->m_releasing)
        return;
    // During delivery the wrapper is only handed over for later, so it and its actor still exist
    // when this returns.
    if (PhysicsWorld::IsDelivering()) {
        PhysicsWorld::DeferRelease(wrapper);
        return;
    }
    // The record came from placement new, so the destructor is called by hand. It must run before
    // Free, because it still reads the actor from the record.
    wrapper->~PhysicsActor();
    physics_internal::ActorPool().Free(wrapper);
}

// Ignored for unbound and static actors and for controllers. The wrapper's flag and the layer's
// flag are changed together so that they keep agreeing.
void PhysicsActor::SetKinematic(bool on)
{
    if (!actor || !IsDynamic() || (flags & STATE_CONTROLLER))
        return;
    if (on) {
        // BF_FROZEN is dropped only on the change to kinematic, so a repeated call leaves frozen
        // axes set since then alone. The test must come before the flags are raised below, or the
        // change would go unnoticed.
        if (!IsKinematic())
            actor->ClearBodyFlag(sdk::BF_FROZEN);
        flags |= STATE_KINEMATIC;
        actor->RaiseBodyFlag(sdk::BF_KINEMATIC);
    } else {
        flags &= ~STATE_KINEMATIC;
        actor->ClearBodyFlag(sdk::BF_KINEMATIC);
    }
}

// Hands the layer a target and leaves the wrapper's pose as it is, unlike Teleport.
void PhysicsActor::MoveKinematic(const Matrix4& m)
{
    if (!actor || !IsDynamic() || !IsKinematic() || (flags & STATE_CONTROLLER))
        return;
    sdk::Mat34 p;
    actor->MoveGlobalPose(PhysicsWorld::MatrixToNx(m, p));
}

void PhysicsActor::Teleport(const Matrix4& m)
{
    if (!actor || !IsDynamic())
        return;
    SetGlobalPose(actor, m);
    // Keeps the cached pose in step with the layer at once, so that a reader of it does not see
    // the old place.
    pose = m;
}

// Works on a bare layer actor, static ones included. It has no wrapper to update, so a cached pose
// is the caller's concern.
void PhysicsActor::SetGlobalPose(sdk::Actor* a, const Matrix4& m)
{
    if (!a)
        return;
    sdk::Mat34 p;
    a->SetGlobalPose(PhysicsWorld::MatrixToNx(m, p));
}

void PhysicsActor::WakeUp(float wakeCounter)
{
    if (actor && IsDynamic())
        actor->WakeUp(wakeCounter);
}

// CanPush guards this and the other velocity and force calls on moving bodies; when it says no,
// the call is dropped without a report.
void PhysicsActor::SetLinearVelocity(const Vec3& v)
{
    if (CanPush())
        actor->SetLinearVelocity(PhysicsWorld::ToSdk(v));
}

void PhysicsActor::SetAngularVelocity(const Vec3& w)
{
    if (CanPush())
        actor->SetAngularVelocity(PhysicsWorld::ToSdk(w));
}

// The opposite case to SetLinearVelocity: it asks for a kinematic actor and does not go through
// CanPush.
void PhysicsActor::SetKinematicVelocity(const Vec3& v, const Vec3& w)
{
    if (actor && IsDynamic() && IsKinematic())
        actor->SetKinematicVelocity(PhysicsWorld::ToSdk(v), PhysicsWorld::ToSdk(w));
}

// This and the other velocity getters ask the layer each time and cache nothing; an unbound or
// static actor gives a default Vec3.
Vec3 PhysicsActor::GetLinearVelocity() const
{
    return actor && IsDynamic() ? PhysicsWorld::FromSdk(actor->GetLinearVelocity()) : Vec3();
}

Vec3 PhysicsActor::GetAngularVelocity() const
{
    return actor && IsDynamic() ? PhysicsWorld::FromSdk(actor->GetAngularVelocity()) : Vec3();
}

Vec3 PhysicsActor::GetPointVelocity(const Vec3& worldPoint) const
{
    return actor && IsDynamic() ? PhysicsWorld::FromSdk(actor->GetPointVelocity(PhysicsWorld::ToSdk(worldPoint)))
                                : Vec3();
}

Vec3 PhysicsActor::GetLocalPointVelocity(const Vec3& localPoint) const
{
    return actor && IsDynamic()
               ? PhysicsWorld::FromSdk(actor->GetLocalPointVelocity(PhysicsWorld::ToSdk(localPoint)))
               : Vec3();
}

// The mode is cast to sdk::ForceMode without a check, so callers must pass that enum's values. The
// last argument wakes a sleeping actor.
void PhysicsActor::AddForceAtPos(const Vec3& force, const Vec3& worldPoint, u32 mode)
{
    if (CanPush())
        actor->AddForceAtPos(PhysicsWorld::ToSdk(force), PhysicsWorld::ToSdk(worldPoint), sdk::ForceMode(mode), true);
}

void PhysicsActor::AddForceAtLocalPos(const Vec3& force, const Vec3& localPoint, u32 mode, bool wake)
{
    if (CanPush())
        actor->AddForceAtLocalPos(PhysicsWorld::ToSdk(force), PhysicsWorld::ToSdk(localPoint), sdk::ForceMode(mode),
                                  wake);
}

void PhysicsActor::AddForce(const Vec3& force, u32 mode)
{
    if (CanPush())
        actor->AddForce(PhysicsWorld::ToSdk(force), sdk::ForceMode(mode), true);
}

// The point is given in the actor's own space, as the layer stores it, while the force is not
// local. Acting at the centre of mass, it pushes without turning the body.
void PhysicsActor::AddForceAtMassCenter(const Vec3& force, u32 mode)
{
    if (CanPush())
        actor->AddForceAtLocalPos(PhysicsWorld::ToSdk(force), actor->GetCMassLocalPosition(), sdk::ForceMode(mode),
                                  true);
}

void PhysicsActor::AddLocalForceAtMassCenter(const Vec3& localForce)
{
    if (CanPush())
        actor->AddLocalForceAtLocalPos(PhysicsWorld::ToSdk(localForce), actor->GetCMassLocalPosition(),
                                       sdk::SMOOTH_IMPULSE, true);
}

// An unbound or static actor counts as immovably heavy. Compare with FLT_MAX before adding masses
// up, as sums with it lose the other terms.
float PhysicsActor::GetMass() const
{
    return actor && IsDynamic() ? actor->GetMass() : FLT_MAX;
}

Matrix4 PhysicsActor::GetMassLocalPose() const
{
    Matrix4 m;
    if (actor && IsDynamic())
        PhysicsWorld::MatrixFromNx(actor->GetCMassLocalPose(), m);
    return m;
}

Vec3 PhysicsActor::GetMassLocalPosition() const
{
    return actor && IsDynamic() ? PhysicsWorld::FromSdk(actor->GetCMassLocalPosition()) : Vec3();
}

Vec3 PhysicsActor::GetMassGlobalPosition() const
{
    return actor && IsDynamic() ? PhysicsWorld::FromSdk(actor->GetCMassGlobalPosition()) : Vec3();
}

void PhysicsActor::SetMass(float mass)
{
    if (actor && IsDynamic())
        actor->UpdateMassFromShapes(0.0f, mass);
}

namespace {

// Runs f on every shape of a bound wrapper.
template <class F>
void ForEachShape(PhysicsActor* w, F f)
{
    // The count and the array are read again on each step. The function may change a shape's
    // properties but must not add or remove shapes, or some would be visited wrongly or missed.
    if (!w || !w->actor)
        return;
    for (u32 i = 0; i < w->actor->GetShapeCount(); ++i)
        f(*w->actor->GetShapes()[i]);
}

} // namespace

void PhysicsActor::SetShapesGroup(PhysicsActor* w, u16 group)
{
    ForEachShape(w, [group](sdk::Shape& s) { s.SetGroup(group); });
}

// With shapes in groups 1, 2 and 3 and a new group of 5, the result is 5, 2 and 5.
void PhysicsActor::SetShapesGroupKeepGroup2(PhysicsActor* w, u16 group)
{
    ForEachShape(w, [group](sdk::Shape& s) {
        if (s.GetGroup() != 2)
            s.SetGroup(group);
    });
}

// Each shape is tested once, against its group at that moment, so from and to may be equal or
// already in use by other shapes.
void PhysicsActor::ReplaceShapesGroup(PhysicsActor* w, u16 from, u16 to)
{
    ForEachShape(w, [from, to](sdk::Shape& s) {
        if (s.GetGroup() == from)
            s.SetGroup(to);
    });
}

void PhysicsActor::SetShapesMaterial(PhysicsActor* w, u16 material)
{
    ForEachShape(w, [material](sdk::Shape& s) { s.SetMaterial(material); });
}

void PhysicsActor::SetTriggerFlags(PhysicsActor* w, u32 mask)
{
    // Flags are only raised, never cleared.
    const u32 raise = mask & sdk::SF_TRIGGER_ENABLE;
    // Bits outside SF_TRIGGER_ENABLE were masked off above; if none remain, the shapes are not
    // visited at all.
    if (raise)
        ForEachShape(w, [raise](sdk::Shape& s) { s.SetFlag(raise, true); });
}

// The other Add functions end here, so the visualisation rule is applied in one place. It depends
// on the group, which must be set in the description beforehand. Returns null if the layer makes
// no shape.
sdk::Shape* PhysicsActor::AddShape(sdk::Actor* a, const sdk::ShapeDesc& desc)
{
    if (!a)
        return nullptr;
    sdk::Shape* s = a->CreateShape(desc);
    if (s && PhysicsWorld::ShapeVisualized(a->IsDynamic(), desc.group))
        s->SetFlag(sdk::SF_VISUALIZATION, true);
    return s;
}

sdk::Shape* PhysicsActor::AddTriggerSphere(PhysicsActor* w, float radius)
{
    if (!w || !w->actor)
        return nullptr;
    sdk::ShapeDesc d;
    d.type = sdk::SHAPE_SPHERE;
    d.radius = radius;
    // Only entering is flagged; leaving and staying can be added afterwards through
    // SetTriggerFlags.
    d.flags = sdk::SF_TRIGGER_ON_ENTER;
    d.name = "SHAPE";
    return AddShape(w->actor, d);
}

namespace {

// Fills in what box and sphere have in common and leaves the size to the caller. The pose goes
// through MatrixToNx like the actors' own poses, so both use the same conversion.
sdk::ShapeDesc PlacedShape(sdk::ShapeType type, const Matrix4& localPose, u32 shapeFlags, u16 group, u16 material)
{
    sdk::ShapeDesc d;
    d.type = type;
    PhysicsWorld::MatrixToNx(localPose, d.localPose);
    d.flags = shapeFlags;
    d.group = group;
    d.materialIndex = material;
    d.name = "SHAPE";
    return d;
}

} // namespace

sdk::Shape* PhysicsActor::AddBoxShape(PhysicsActor* w, const Vec3& halfExtents, const Matrix4& localPose,
                                      u32 shapeFlags, u16 group, u16 material)
{
    if (!w || !w->actor)
        return nullptr;
    sdk::ShapeDesc d = PlacedShape(sdk::SHAPE_BOX, localPose, shapeFlags, group, material);
    d.dimensions = sdk::Vec3(halfExtents.x, halfExtents.y, halfExtents.z); // sizes are not mirrored
    return AddShape(w->actor, d);
}

sdk::Shape* PhysicsActor::AddSphereShape(PhysicsActor* w, float radius, const Matrix4& localPose, u32 shapeFlags,
                                         u16 group, u16 material)
{
    if (!w || !w->actor)
        return nullptr;
    sdk::ShapeDesc d = PlacedShape(sdk::SHAPE_SPHERE, localPose, shapeFlags, group, material);
    d.radius = radius;
    return AddShape(w->actor, d);
}

// Finds the nearest hit among the actor's own shapes, with origin and direction converted to the
// layer's space. Hits at 7, 3 and 5 give 3. On a miss or an unbound wrapper it returns false and
// leaves distance as it was.
bool PhysicsActor::RaycastShapes(PhysicsActor* w, const Vec3& origin, const Vec3& direction, float& distance)
{
    if (!w || !w->actor)
        return false;
    const sdk::Ray ray{PhysicsWorld::ToSdk(origin), PhysicsWorld::ToSdk(direction)};
    bool any = false;
    float best = FLT_MAX;
    for (u32 i = 0; i < w->actor->GetShapeCount(); ++i) {
        sdk::RaycastHit hit;
        // Each shape is tested over the full range, and the comparison keeps the nearest, so the
        // order of the shapes does not matter.
        if (w->actor->GetShapes()[i]->Raycast(ray, FLT_MAX, hit) && hit.distance < best) {
            best = hit.distance;
            any = true;
        }
    }
    if (any)
        distance = best;
    return any;
}

} // namespace zel
