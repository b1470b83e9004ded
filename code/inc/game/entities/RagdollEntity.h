// RagdollEntity: an animated entity whose physics body, when it has one, is a ragdoll:
// one rigid body per ragdoll bone of its model, joined by the model's joints. It keeps
// the body set, tells the framework which body belongs to which bone, moves the bodies
// with the animation while they are kinematic and takes their poses back while they are
// simulated, and keeps every bone's pose in the level file ("Bone" children with "idx",
// "pos" and "rot") so that a placed ragdoll lies in a prepared pose. The vehicle crew and
// the foot soldiers derive from it and call CreateRagdoll when they fall.
//
//     if (RagdollEntity::CreateRagdoll(driver, &hit)) ...   // false when it has one
#pragma once

#include "game/entities/AnimatedEntity.h"
#include "physics/IPhysicsBodyEntity.h"
#include "physics/PhysicsShared.h"

namespace zel::ai {

// The collision group of a ragdoll that becomes debris.
constexpr u16 RAGDOLL_DEBRIS_GROUP = 21;

// An entity as the ragdoll and multi-body builders see it, with a physics table.
class EntityPhysicsBody : public IPhysicsBodyEntity {
public:
    EntityPhysicsBody(BaseEntity& entity, const ScriptDict& physics) : m_entity(entity), m_physics(physics) {}
    i32 FindBone(const char* name) const override { return m_entity.FindBone(name); }
    IPhysicsOwner* GetPhysicsOwner() override { return &m_entity; }
    const PhysicsModel* GetPhysicsModel() const override;
    Matrix4 GetPhysicsWorldPose() const override { return m_entity.GetWorldMatrix(); }
    const ScriptDict& GetPhysicsDefinition() const override { return m_physics; }
    Matrix4 GetBoneWorldMatrix(i32 bone) const override { return m_entity.GetBoneMatrix(bone); }
    void ResetBones() override {}
    void SetBoneWorldMatrix(i32 bone, const Matrix4& world) override;

private:
    BaseEntity& m_entity;
    const ScriptDict& m_physics;
};

class RagdollEntity : public AnimatedEntity {
public:
    static ClassDesc s_classDesc;
    static BaseEntity* Create();

    RagdollEntity();
    ~RagdollEntity() override;

    bool Save(XmlFileNode& node) override;
    bool Load(const XmlFileNode& node) override;
    bool CreatePhysics() override;
    void DestroyPhysics() override;
    int GetActors(PhysicsActor** out, int capacity) override;
    int GetActorBone(PhysicsActor* actor) override;
    void SyncFromActor(PhysicsActor* actor) override;
    void UpdatePhysicsPose() override;
    void MovePhysicsPose() override;
    void MovePhysicsPoseIf(u32* flags) override;

    // New operation: the actor of the body of that bone; null without a ragdoll or body.
    virtual PhysicsActor* GetBodyByKey(int bone);

    // Builds the ragdoll from the model's bodies at the bones' current placement: the
    // definition's "mass" shared out, the hit (may be null) given to the bodies, and with
    // "become_debris" every shape outside group 2 moved to group 21. False when the
    // entity has a ragdoll already (nothing changes) or the build fails.
    static bool CreateRagdoll(RagdollEntity* entity, const RagdollHit* hit);

    bool HasRagdoll() const { return m_ragdoll != nullptr; }
    const RagdollBodies& GetBodies() const { return m_bodies; }

    RagdollBodies m_bodies;
    // Null until a ragdoll is built, then the body set.
    RagdollBodies* m_ragdoll = nullptr;

private:
    void ReleaseBodies();
};

} // namespace zel::ai
