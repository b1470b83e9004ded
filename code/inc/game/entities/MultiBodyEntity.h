// MultiBodyEntity: an animated model whose collision data holds several rigid bodies,
// each following one bone, optionally joined by the model's joints. It builds the bodies
// (body 0 is the entity's main actor), tells the framework which body belongs to which
// bone, takes the simulated bodies' poses into the bones and moves the held (kinematic)
// ones with the animation. Bodies the collision data marks kinematic stay held.
//
// The breakable constructions, breaking joints, loose breakables and gib sets of the
// level, the doors and the animation sequencer derive from it:
//
//     bool BreakableJoint::CreatePhysics()
//     {
//         if (!CreateMultiBodyPhysics(true))   // false: logged, no bodies
//             return false;
//         ...
//     }
#pragma once

#include "game/entities/ActionEvent.h"
#include "game/entities/AnimatedEntity.h"
#include "physics/PhysicsShared.h"

namespace zel::ai {

// User flags of a multi-body's actors: the collision data holds the body where it is, and
// (set by the breakable constructions) the body is a breakable part.
constexpr u32 MULTIBODY_USER_HELD = 0x4;
constexpr u32 MULTIBODY_USER_PART = 0x8;

class MultiBodyEntity : public AnimatedEntity {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;

    MultiBodyEntity();
    ~MultiBodyEntity() override;

    const MemberList* GetMembers() const override;
    bool CreatePhysics() override;
    void DestroyPhysics() override;
    int GetActors(PhysicsActor** out, int capacity) override;
    int GetActorBone(PhysicsActor* actor) override;
    void SyncFromActor(PhysicsActor* actor) override;
    void UpdatePhysicsPose() override;
    void MovePhysicsPose() override;
    void MovePhysicsPoseIf(u32* flags) override;

    // Builds the bodies from the model's collision data at the entity's placement, with
    // the model's joints or without; false (logged, nothing built) without a model or
    // when the build fails.
    bool CreateMultiBodyPhysics(bool withJoints);

    bool HasBodies() const { return m_parts.bodyCount > 0; }
    const MultiBodyParts& GetParts() const { return m_parts; }

    // Prepares a call of ai:name(...) (the method of the global "ai" table): false, with
    // nothing prepared, when there is no such table or function. Push the arguments
    // after ai itself and finish with ai.CallVoid().
    static bool BeginAiCall(ScriptDict& ai, const char* name);
    // Whether the global "ai" table has the function; ai holds the table when it does.
    static bool FindAiFunction(ScriptDict& ai, const char* name);

    MultiBodyParts m_parts;
    // Points at m_parts while bodies exist.
    MultiBodyParts* m_multiBody = nullptr;
    ActionList m_onBreak;

protected:
    // The actor's body index, -1 for none.
    int FindBody(const PhysicsActor* actor) const;
};

} // namespace zel::ai
