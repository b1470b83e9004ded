// What the ragdoll and multi-body builders need of an entity: its collision data, pose,
// physics definition and bones. The entity framework implements it on its entities.
#pragma once

#include "kernel/MathMatrix.h"
#include "physics/IPhysicsBoneLookup.h"

namespace zel {

class IPhysicsOwner;
class ScriptDict;
struct PhysicsModel;

class IPhysicsBodyEntity : public IPhysicsBoneLookup {
public:
    // The owner the entity's actors report to.
    virtual IPhysicsOwner* GetPhysicsOwner() = 0;
    // The collision data of the entity's model, null when it has none.
    virtual const PhysicsModel* GetPhysicsModel() const = 0;
    virtual Matrix4 GetPhysicsWorldPose() const = 0;
    // The definition's "physics" table (an empty handle when there is none).
    virtual const ScriptDict& GetPhysicsDefinition() const = 0;
    virtual Matrix4 GetBoneWorldMatrix(i32 bone) const = 0;
    // Every bone back to its rest pose.
    virtual void ResetBones() = 0;
    virtual void SetBoneWorldMatrix(i32 bone, const Matrix4& world) = 0;
};

} // namespace zel
