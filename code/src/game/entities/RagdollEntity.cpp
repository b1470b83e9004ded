// RagdollEntity: the ragdoll body set of an animated entity, its physics operations and
// the bone poses of its level element.
#include "game/entities/RagdollEntity.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/RenderModel.h"
#include "game/entities/EntityDefs.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/XmlFile.h"
#include "physics/PhysicsActor.h"

namespace zel::ai {

namespace {

zelUnk* CreateRagdollEntityObject()
{
    return RagdollEntity::Create();
}

// Exactly count numbers separated by blanks, and nothing else.
bool RagdollParseFloats(const char* text, float* out, int count)
{
    if (!text)
        return false;
    const char* p = text;
    for (int i = 0; i < count; ++i) {
        char* end = nullptr;
        // strtof skips leading blanks and moves end past the number, so end == p means that
        // nothing was read. The v == v test fails for NaN, and the limits refuse infinities too.
        const float v = std::strtof(p, &end);
        if (end == p || !(v == v) || v > 1e9f || v < -1e9f)
            return false;
        out[i] = v;
        p = end;
    }
    // With a count of 3, "1 2 3 " passes, while "1 2 3 4" fails because the 4 remains after the
    // blanks.
    while (*p == ' ' || *p == '\t')
        ++p;
    return *p == '\0';
}

// Picks a name for log messages: the entity's own, else its def's, else an empty string, so that
// %s is not given null.
const char* RagdollName(const BaseEntity* e)
{
    return e->GetName() ? e->GetName() : (e->GetDefName() ? e->GetDefName() : "");
}

} // namespace

const PhysicsModel* EntityPhysicsBody::GetPhysicsModel() const
{
    RenderModel* model = m_entity.GetModelData();
    return model ? model->GetCollisionModel() : nullptr;
}

void EntityPhysicsBody::SetBoneWorldMatrix(i32 bone, const Matrix4& world)
{
    // Bones outside the entity's skeleton are ignored, so a collision model with more bones than
    // the entity changes nothing there.
    if (bone >= 0 && u32(bone) < m_entity.m_boneCount)
        m_entity.SetBodyBoneMatrix(bone, world);
}

ClassDesc RagdollEntity::s_classDesc = {"RagdollEntity", sizeof(RagdollEntity), &CreateRagdollEntityObject,
                                        &zelUnk::Destroy, &AnimatedEntity::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};

BaseEntity* RagdollEntity::Create()
{
    MemoryTagScope tag("AI/Entities");
    return new (std::nothrow) RagdollEntity;
}

RagdollEntity::RagdollEntity()
{
    SetClassDesc(&s_classDesc);
    m_bodies.Clear();
}

RagdollEntity::~RagdollEntity()
{
    ReleaseBodies();
}

void RagdollEntity::ReleaseBodies()
{
    // After a release the count is 0, so the destructor that follows an earlier DestroyPhysics has
    // nothing left to release.
    if (!m_ragdoll || m_bodies.count == 0)
        return;
    m_actor = nullptr;
    PhysicsShared::ReleaseRagdoll(m_bodies);
    m_bodies.Clear();
}

// Replaces the entity's single body with a ragdoll, once per entity: a set m_ragdoll refuses a
// second build, even after the bodies were released. hit goes straight to the builder and is null
// when the call comes from CreatePhysics.
bool RagdollEntity::CreateRagdoll(RagdollEntity* entity, const RagdollHit* hit)
{
    if (!entity || entity->m_ragdoll)
        return false;
    float mass = -1.0f;
    bool debris = false;
    ScriptDict physics;
    // Without a def the build goes on with a mass of -1, no debris group and an empty physics
    // table.
    if (const EntityDef* def = entity->GetDef()) {
        PhysicsShared::ReadMass(def->table, "mass", mass);
        def->table.GetBool("become_debris", debris);
        def->table.GetDict("physics", physics);
    }
    // The single body of an animated entity makes way for the bodies.
    entity->AnimatedEntity::DestroyPhysics();
    EntityPhysicsBody body(*entity, physics);
    entity->m_bodies.Clear();
    // On failure m_ragdoll stays null, so another attempt is allowed, but the single body is gone
    // already. The count test also covers the use of entry 0 below.
    if (!PhysicsShared::CreateEntityRagdoll(body, entity->m_bodies, mass, hit) || entity->m_bodies.count <= 0) {
        entity->m_bodies.Clear();
        return false;
    }
    if (debris)
        for (i32 i = 0; i < entity->m_bodies.count; ++i)
            PhysicsActor::SetShapesGroupKeepGroup2(entity->m_bodies.entries[i].body, RAGDOLL_DEBRIS_GROUP);
    AttachPhysicsActor(entity, entity->m_bodies.entries[0].body);
    entity->m_actor = entity->m_bodies.entries[0].body;
    // From here on the other methods work on the body set; until then they treat m_actor as a
    // single body.
    entity->m_ragdoll = &entity->m_bodies;
    return true;
}

bool RagdollEntity::CreatePhysics()
{
    return CreateRagdoll(this, nullptr);
}

void RagdollEntity::DestroyPhysics()
{
    if (!m_ragdoll) {
        AnimatedEntity::DestroyPhysics();
        return;
    }
    // The marker stays: nothing rebuilds a ragdoll once its bodies are gone.
    ReleaseBodies();
}

int RagdollEntity::GetActors(PhysicsActor** out, int capacity)
{
    if (!m_ragdoll) {
        if (m_actor && capacity > 0) {
            out[0] = m_actor;
            return 1;
        }
        return 0;
    }
    int n = 0;
    for (i32 i = 0; i < m_bodies.count && n < capacity; ++i)
        out[n++] = m_bodies.entries[i].body;
    return n;
}

int RagdollEntity::GetActorBone(PhysicsActor* actor)
{
    // A single body belongs to bone 0, the same one SyncFromActor and MovePhysicsPoseIf use in
    // that state.
    if (!m_ragdoll)
        return 0;
    for (i32 i = 0; i < m_bodies.count; ++i)
        if (m_bodies.entries[i].body == actor)
            return m_bodies.bones[i];
    return -1;
}

PhysicsActor* RagdollEntity::GetBodyByKey(int bone)
{
    if (!m_ragdoll)
        return nullptr;
    // bodies and bones run in parallel, and if several bodies share a bone the first one is
    // returned.
    for (i32 i = 0; i < m_bodies.count; ++i)
        if (m_bodies.bones[i] == bone)
            return m_bodies.entries[i].body;
    return nullptr;
}

void RagdollEntity::SyncFromActor(PhysicsActor* actor)
{
    if (!m_ragdoll) {
        if (actor)
            SetBodyPose(0, actor->pose);
        return;
    }
    // One report refreshes the bones of the whole body set, whichever actor it came from, so actor
    // is not looked at here and may be null.
    for (i32 i = 0; i < m_bodies.count; ++i) {
        const i32 bone = m_bodies.bones[i];
        if (bone >= 0 && u32(bone) < m_boneCount && m_bodies.entries[i].body)
            SetBodyPose(bone, m_bodies.entries[i].body->pose);
    }
    UpdateSceneItem();
}

void RagdollEntity::UpdatePhysicsPose()
{
    if (!m_ragdoll) {
        AnimatedEntity::UpdatePhysicsPose();
        return;
    }
    for (i32 i = 0; i < m_bodies.count; ++i) {
        PhysicsActor* b = m_bodies.entries[i].body;
        const i32 bone = m_bodies.bones[i];
        if (!b || !b->IsDynamic() || bone < 0 || u32(bone) >= m_boneCount)
            continue;
        const Matrix4& m = GetBoneMatrix(bone);
        // The stored pose is updated with the actor, since SyncFromActor copies it back into the
        // bones and would otherwise restore the old one.
        PhysicsActor::SetGlobalPose(b->actor, m);
        b->pose = m;
    }
}

void RagdollEntity::MovePhysicsPose()
{
    if (!m_ragdoll) {
        if (m_actor)
            m_actor->MoveKinematic(GetWorldMatrix());
        return;
    }
    for (i32 i = 0; i < m_bodies.count; ++i) {
        PhysicsActor* b = m_bodies.entries[i].body;
        const i32 bone = m_bodies.bones[i];
        if (b && bone >= 0 && u32(bone) < m_boneCount)
            b->MoveKinematic(GetBoneMatrix(bone));
    }
}

void RagdollEntity::MovePhysicsPoseIf(u32* flags)
{
    if (!flags)
        return;
    if (!m_ragdoll) {
        // A single body counts as bone 0, so bit 0 of the first word decides.
        if (flags[0] & 1u)
            MovePhysicsPose();
        return;
    }
    for (i32 i = 0; i < m_bodies.count; ++i) {
        PhysicsActor* b = m_bodies.entries[i].body;
        const i32 bone = m_bodies.bones[i];
        // Up to 256 bones fit in eight 32-bit words: bone 70 is bit 6 of word 2 (70 >> 5 = 2, 70 &
        // 31 = 6).
        if (b && bone >= 0 && bone < 256 && u32(bone) < m_boneCount && (flags[bone >> 5] & (1u << (bone & 31))))
            b->MoveKinematic(GetBoneMatrix(bone));
    }
}

bool RagdollEntity::Save(XmlFileNode& node)
{
    if (!BaseEntity::Save(node))
        return false;
    // Each bone becomes a Bone child with its index, position and rotation quaternion in x, y, z,
    // w order, which is the form Load parses.
    for (u32 i = 0; i < m_boneCount && i < ENTITY_MAX_BONES; ++i) {
        const Matrix4& m = GetBoneMatrix(int(i));
        const Vec3 p = m.GetTranslation();
        const Quaternion q = m.ToQuaternion();
        char idx[32];
        char pos[96];
        char rot[128];
        std::snprintf(idx, sizeof(idx), "%d", int(i));
        std::snprintf(pos, sizeof(pos), "%.3f %.3f %.3f", double(p.x), double(p.y), double(p.z));
        // Three decimals cost the quaternion a little of its unit length: 0.7071 is written as
        // 0.707, and (0, 0.707, 0, 0.707) has a length of about 0.99985. Load normalizes to make
        // up for it.
        std::snprintf(rot, sizeof(rot), "%.3f %.3f %.3f %.3f", double(q.x), double(q.y), double(q.z), double(q.w));
        XmlFileNode child("Bone");
        child.SetAttribute("idx", idx);
        child.SetAttribute("pos", pos);
        child.SetAttribute("rot", rot);
        node.InsertChildCopy(node.ChildrenEnd(), child);
    }
    return true;
}

// Overwrites bones from the Bone children after the base load. An index outside the skeleton is
// logged and skipped, while a missing attribute or a malformed position or rotation ends the load
// with false, with the bones read before it already changed.
bool RagdollEntity::Load(const XmlFileNode& node)
{
    if (!AnimatedEntity::Load(node) || !GetModelData())
        return false;
    for (auto it = node.ChildrenBegin(); it != node.ChildrenEnd(); ++it) {
        const char* tag = it->GetName();
        if (!tag || std::strcmp(tag, "Bone") != 0)
            continue;
        XmlFileNode child(*it);
        const char* idxText = child.GetAttribute("idx");
        if (!idxText || !*idxText)
            return false;
        const long idx = std::strtol(idxText, nullptr, 10);
        // Any negative index is skipped, not only -1: it would be written before the bones.
        if (idx < 0 || u64(idx) >= u64(m_boneCount)) {
            ZEL_LOG_ERROR("Can't setup ragdoll default bones in model '%s' - uncompatible model bones number",
                          RagdollName(this));
            continue;
        }
        float p[3];
        float q[4];
        if (!RagdollParseFloats(child.GetAttribute("pos"), p, 3) || !RagdollParseFloats(child.GetAttribute("rot"), q, 4))
            return false;
        Quaternion rot(q[0], q[1], q[2], q[3]);
        // A quaternion of four zeros parses without error but cannot be normalized, so it becomes
        // the identity.
        if (!(rot.Length() > 0.0f))
            rot = Quaternion::Identity();
        rot.Normalize();
        Matrix4 m = rot.ToMatrix();
        m.SetTranslation(Vec3(p[0], p[1], p[2]));
        SetBodyBoneMatrix(int(idx), m);
    }
    // Eight words of 32 bits mark 256 bones dirty, whether or not a child named them.
    for (u32 i = 0; i < 8; ++i)
        m_dirtyBones.words[i] = 0xFFFFFFFFu;
    ForgetDrawPlace();
    return true;
}

} // namespace zel::ai
