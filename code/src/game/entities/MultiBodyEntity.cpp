// MultiBodyEntity: building, releasing and posing the bodies of a multi-body model.
#include "game/entities/MultiBodyEntity.h"

#include <new>

#include "engine/RenderModel.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/Members.h"
#include "game/entities/RagdollEntity.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsJoint.h"
#include "physics/PhysicsModel.h"
#include "script/ScriptServer.h"
#include "script/ScriptTable.h"

namespace zel::ai {

namespace {

zelUnk* CreateMultiBodyEntityObject()
{
    MemoryTagScope tag("AI/Entities");
    return new (std::nothrow) MultiBodyEntity;
}

const MemberInfo MULTIBODY_MEMBERS[] = {
    ZEL_MEMBER_OUTPUT(MultiBodyEntity, m_onBreak, "OnBreak"),
};

} // namespace

ClassDesc MultiBodyEntity::s_classDesc = {"MultiBodyEntity", sizeof(MultiBodyEntity), &CreateMultiBodyEntityObject,
                                          &zelUnk::Destroy, &AnimatedEntity::s_classDesc};
const MemberList MultiBodyEntity::s_members = {MULTIBODY_MEMBERS, sizeof(MULTIBODY_MEMBERS) / sizeof(MULTIBODY_MEMBERS[0]),
                                               "MultiBodyEntity", &AnimatedEntity::s_members};

MultiBodyEntity::MultiBodyEntity()
{
    SetClassDesc(&s_classDesc);
}

MultiBodyEntity::~MultiBodyEntity()
{
    // m_multiBody is set only once the bodies are built, so it tells whether m_parts holds
    // anything to release. m_actor aliases body 0 and is cleared first, leaving no pointer to a
    // released body.
    if (m_multiBody) {
        m_actor = nullptr;
        PhysicsShared::ReleaseMultiBody(m_parts);
        m_multiBody = nullptr;
    }
    ActionList::Clear(m_onBreak);
}

const MemberList* MultiBodyEntity::GetMembers() const
{
    return &s_members;
}

// Fills ai with the global script table of that name and reports whether it holds a function
// called name. The type checks come before the reads, so a missing server, state, table or
// function gives false.
bool MultiBodyEntity::FindAiFunction(ScriptDict& ai, const char* name)
{
    ScriptServer* server = ScriptServer::Get();
    if (!server || !server->GetState())
        return false;
    ScriptDict globals;
    server->GetGlobals(globals);
    return globals.GetType("ai") == ScriptValueType::Table && globals.GetDict("ai", ai) &&
           ai.GetType(name) == ScriptValueType::Function;
}

bool MultiBodyEntity::BeginAiCall(ScriptDict& ai, const char* name)
{
    return FindAiFunction(ai, name) && ai.BeginMethodCall(name);
}

bool MultiBodyEntity::CreatePhysics()
{
    return CreateMultiBodyPhysics(true);
}

// Builds the bodies through PhysicsShared, then binds them to this entity. A missing collision
// model is reported before the old bodies are touched, while a failed CreateMultiBody comes after
// they are gone and leaves m_multiBody null.
bool MultiBodyEntity::CreateMultiBodyPhysics(bool withJoints)
{
    m_solidType = 1;
    const char* defName = GetDefName() ? GetDefName() : "";
    RenderModel* model = GetModelData();
    const PhysicsModel* collision = model ? model->GetCollisionModel() : nullptr;
    if (!collision) {
        ZEL_LOG_ERROR("Failed create physics for entity def '%s'!", defName);
        return false;
    }
    // A second build replaces the first.
    DestroyPhysics();
    ScriptDict physics;
    if (m_def && m_def->table.GetType("physics") == ScriptValueType::Table)
        m_def->table.GetDict("physics", physics);
    EntityPhysicsBody body(*this, physics);
    if (!PhysicsShared::CreateMultiBody(body, physics, m_parts)) {
        ZEL_LOG_ERROR("Failed create physics for entity def '%s'!", defName);
        return false;
    }
    // Joints come out of the build along with the bodies, so a caller that wants none has them
    // released afterwards. Clearing the pointers and the count keeps a later ReleaseMultiBody from
    // meeting them again.
    if (!withJoints) {
        for (i32 i = 0; i < m_parts.jointCount; ++i) {
            PhysicsJoint::Release(m_parts.joints[i]);
            m_parts.joints[i] = nullptr;
        }
        m_parts.jointCount = 0;
    }
    for (i32 i = 0; i < m_parts.bodyCount; ++i) {
        PhysicsActor* a = m_parts.bodies[i];
        // Bodies and the model's body descriptions are matched by index, and the bound check
        // covers a body beyond the description list. The held mark goes on each body flagged
        // kinematic, but only a dynamic actor that is not a controller is switched over.
        if (u32(i) < collision->bodyCount && (collision->bodies[i].params.flags & PHYSICS_BODY_KINEMATIC)) {
            a->userFlags |= MULTIBODY_USER_HELD;
            if (a->IsDynamic() && !(a->flags & PhysicsActor::STATE_CONTROLLER))
                a->SetKinematic(true);
        }
        a->owner = this;
        a->contactListener = this;
    }
    // Body 0 is the main actor. No bounds box is added to it: each body's own shapes
    // answer traces, and a box of the whole model on body 0 would catch the others' hits.
    m_actor = m_parts.bodies[0];
    // Set last, because the other methods take this pointer as the sign to work on m_parts instead
    // of the base class's single actor.
    m_multiBody = &m_parts;
    return true;
}

void MultiBodyEntity::DestroyPhysics()
{
    if (!m_multiBody) {
        AnimatedEntity::DestroyPhysics();
        return;
    }
    m_actor = nullptr;
    PhysicsShared::ReleaseMultiBody(m_parts);
    m_multiBody = nullptr;
}

// Returns the index shared by m_parts.bodies and m_parts.bones, or -1 for null or an actor of
// another entity.
int MultiBodyEntity::FindBody(const PhysicsActor* actor) const
{
    if (!actor)
        return -1;
    for (i32 i = 0; i < m_parts.bodyCount; ++i)
        if (m_parts.bodies[i] == actor)
            return i;
    return -1;
}

int MultiBodyEntity::GetActors(PhysicsActor** out, int capacity)
{
    if (!m_multiBody)
        return AnimatedEntity::GetActors(out, capacity);
    int n = 0;
    // Bodies beyond capacity are left out without notice; the result counts the entries written,
    // not the bodies that exist.
    for (i32 i = 0; i < m_parts.bodyCount && n < capacity; ++i)
        out[n++] = m_parts.bodies[i];
    return n;
}

int MultiBodyEntity::GetActorBone(PhysicsActor* actor)
{
    if (!m_multiBody)
        return AnimatedEntity::GetActorBone(actor);
    const int i = FindBody(actor);
    return i < 0 ? -1 : m_parts.bones[i];
}

void MultiBodyEntity::SyncFromActor(PhysicsActor* actor)
{
    if (!m_multiBody) {
        AnimatedEntity::SyncFromActor(actor);
        return;
    }
    const int i = FindBody(actor);
    if (i < 0)
        return;
    // Only the bone tied to the reporting body takes the new pose. A body without a valid bone
    // changes no pose but still refreshes the scene item.
    const i32 bone = m_parts.bones[i];
    if (bone >= 0 && u32(bone) < m_boneCount)
        SetBodyPose(bone, actor->pose);
    UpdateSceneItem();
}

void MultiBodyEntity::UpdatePhysicsPose()
{
    if (!m_multiBody) {
        AnimatedEntity::UpdatePhysicsPose();
        return;
    }
    for (i32 i = 0; i < m_parts.bodyCount; ++i) {
        PhysicsActor* b = m_parts.bodies[i];
        const i32 bone = m_parts.bones[i];
        if (!b || !b->IsDynamic() || bone < 0 || u32(bone) >= m_boneCount)
            continue;
        const Matrix4& m = GetBoneMatrix(bone);
        // The physics actor and its stored pose are written together, so SyncFromActor, which
        // reads the stored one, does not bring back the old pose.
        PhysicsActor::SetGlobalPose(b->actor, m);
        b->pose = m;
    }
}

void MultiBodyEntity::MovePhysicsPose()
{
    if (!m_multiBody) {
        AnimatedEntity::MovePhysicsPose();
        return;
    }
    for (i32 i = 0; i < m_parts.bodyCount; ++i) {
        PhysicsActor* b = m_parts.bodies[i];
        const i32 bone = m_parts.bones[i];
        // Simulated bodies and controllers are passed over, so the bones drive just the kinematic
        // bodies.
        if (b && b->IsDynamic() && b->IsKinematic() && !(b->flags & PhysicsActor::STATE_CONTROLLER) && bone >= 0 &&
            u32(bone) < m_boneCount)
            b->MoveKinematic(GetBoneMatrix(bone));
    }
}

void MultiBodyEntity::MovePhysicsPoseIf(u32* flags)
{
    if (!flags)
        return;
    if (!m_multiBody) {
        AnimatedEntity::MovePhysicsPoseIf(flags);
        return;
    }
    for (i32 i = 0; i < m_parts.bodyCount; ++i) {
        PhysicsActor* b = m_parts.bodies[i];
        const i32 bone = m_parts.bones[i];
        // flags is a bit set of up to 256 bones in 32-bit words: bone 37 is bit 5 of word 1 (37 >>
        // 5 = 1, 37 & 31 = 5). The limit of 256 keeps the read within eight words.
        if (b && bone >= 0 && bone < 256 && u32(bone) < m_boneCount && (flags[bone >> 5] & (1u << (bone & 31))))
            b->MoveKinematic(GetBoneMatrix(bone));
    }
}

} // namespace zel::ai
