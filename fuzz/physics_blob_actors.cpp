// A model's collision blob turned into physics actors: the input is the blob; a blob
// that loads is built as a simple dynamic body, as one body per shape (the first eight)
// and as a ragdoll over the bones "bone0".."bone7", and the scene steps. Checks that every
// actor built keeps a finite pose, that a build that fails leaves no actor behind, and
// that releasing everything empties the scene again; nothing may crash or leak. A broken
// invariant traps.
#include <vector>

#include "PhysicsFuzzSupport.h"

using namespace zel;

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    fuzz::StartKernelOnce();
    fuzz::Check(fuzz::StartPhysicsOnce() != nullptr);
    if (size > (1u << 20))
        return 0;
    zel::fuzz::Reached();
    PhysicsModel model;
    if (!PhysicsModel::Load(size ? data : nullptr, u32(size), model, "fuzz.mdp"))
        return 0;
    sdk::Scene* scene = PhysicsWorld::GetScene();
    const u32 before = scene->GetActorCount();
    const Matrix4 pose = Matrix4::Translation(Vec3(0, 5, 0));
    std::vector<PhysicsActor*> own;
    if (PhysicsActor* simple = PhysicsShared::CreateSimpleDynamic(model, pose, false, ScriptDict()))
        own.push_back(simple);
    for (u32 i = 0; i < model.shapeCount && i < 8; ++i)
        if (PhysicsActor* body = PhysicsShared::CreateShapeBody(i, model, pose, ScriptDict()))
            own.push_back(body);
    const u32 built = scene->GetActorCount();
    fuzz::Check(built == before + own.size());
    fuzz::FuzzBoneEntity entity;
    entity.model = &model;
    RagdollBodies set;
    std::vector<PhysicsActor*> all = own;
    if (PhysicsShared::CreateRagdoll(model, pose, ScriptDict(), entity, set)) {
        for (i32 i = 0; i < set.count; ++i)
            all.push_back(set.entries[i].body);
    } else {
        fuzz::Check(scene->GetActorCount() == built && set.count == 0);
    }
    fuzz::StepAndCheck(all);
    PhysicsShared::ReleaseRagdoll(set);
    for (PhysicsActor* a : own)
        PhysicsActor::Release(a);
    PhysicsWorld::Simulate(1.0f / 60.0f, 1.0f / 60.0f, 1); // releases deferred during a step
    fuzz::Check(scene->GetActorCount() == before && scene->GetJointCount() == 0);
    PhysicsModel::Release(model);
    return 0;
}
