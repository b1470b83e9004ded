// What the physics layer needs of the entity that owns a physics actor: the pose sync
// after a step and the few facts the trace filters and visibility tests read. The
// entity framework implements it on its base entity.
#pragma once

#include "kernel/MathVec3.h"

namespace zel {

class PhysicsActor;

class IPhysicsOwner {
public:
    virtual ~IPhysicsOwner() = default;
    // Called after a step for each moved actor of the owner (unless the actor asks not to be).
    virtual void SyncFromActor(PhysicsActor* actor) = 0;
    // True when the other entity is this one, an ancestor or a descendant of it.
    virtual bool IsInHierarchyOf(const IPhysicsOwner* other) const = 0;
    // The entity's hidden flag.
    virtual bool IsHidden() const = 0;
    // The entity is a wheeled body (a vehicle or trailer).
    virtual bool IsWheeled() const = 0;
    // The point that visibility tests aim at: the centre of the drawn bounds, else the origin.
    virtual Vec3 GetVisibilityPoint() const = 0;
    // The owner is the game's entity: what a hit's owner is turned into on the shot paths,
    // where a cross-cast would cost more than the rest of the hit's bookkeeping.
    virtual bool IsGameEntity() const { return false; }
};

} // namespace zel
