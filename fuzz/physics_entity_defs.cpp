// Entity physics definitions: the input is Lua text that sets the global table "Def"
// (run under the data budgets); its keys and its per-body and per-joint tables are read
// the way entities read them: body parameters for a box and a sphere, a body per shape of
// a three-body chain model, the chain as a ragdoll and as a multi-body with the joints'
// break limits. The scene then steps. Checks that every actor keeps a finite pose, that
// joint break limits are numbers at or above 0, that a failed build leaves nothing behind
// and that releasing everything empties the scene; nothing may crash or leak. A broken
// invariant traps.
#include <string>
#include <vector>

#include "PhysicsFuzzSupport.h"
#include "kernel/CVar.h"
#include "physics/PhysicsJoint.h"
#include "platform/physics/SdkJoint.h"
#include "script/ScriptServer.h"

using namespace zel;

namespace {

// Three bodies 0.6 m apart on the bones "bone0".."bone2", joined by "joint0" and "joint1".
PhysicsModel& ChainModel()
{
    static PhysicsModel model = [] {
        PhysicsBlob blob;
        for (u32 i = 0; i < 3; ++i) {
            PhysicsBlobBody body;
            body.pose.t = sdk::Vec3(0.6f * float(i), 0, 0);
            body.boneName = "bone" + std::to_string(i);
            body.firstShape = i;
            body.shapeCount = 1;
            blob.bodies.push_back(body);
            PhysicsBlobShape shape;
            shape.type = sdk::SHAPE_BOX;
            shape.dimensions[0] = shape.dimensions[1] = shape.dimensions[2] = 0.2f;
            shape.name = "shape" + std::to_string(i);
            shape.material = i == 1 ? "metal" : "Default";
            blob.shapes.push_back(shape);
        }
        for (u32 j = 0; j < 2; ++j) {
            PhysicsModelJoint joint;
            joint.bodies[0] = i32(j);
            joint.bodies[1] = i32(j + 1);
            joint.motions = 0xA80;
            for (int k = 0; k < 2; ++k) {
                joint.localAxis[k] = sdk::Vec3(1, 0, 0);
                joint.localNormal[k] = sdk::Vec3(0, 1, 0);
            }
            joint.localAnchor[0] = sdk::Vec3(0.3f, 0, 0);
            joint.localAnchor[1] = sdk::Vec3(-0.3f, 0, 0);
            blob.joints.push_back(joint);
            blob.jointNames.push_back("joint" + std::to_string(j));
        }
        const std::vector<u8> bytes = WritePhysicsBlob(blob);
        PhysicsModel m;
        fuzz::Check(PhysicsModel::Load(bytes.data(), u32(bytes.size()), m, "chain.mdp"));
        return m;
    }();
    return model;
}

bool StartDefsOnce()
{
    fuzz::StartKernelOnce();
    ScriptServer* scripts = ScriptServer::Get();
    if (!scripts->GetState() && !scripts->Initialize())
        return false;
    // Small budgets: a runaway input ends in a fraction of a second.
    CVar::Find("script_dataInstructions")->SetInt(300000);
    CVar::Find("script_dataMemory")->SetInt(2 << 20);
    CVar::Find("script_dataSeconds")->SetInt(1);
    return fuzz::StartPhysicsOnce() != nullptr;
}

void CheckJoint(const PhysicsJoint* j)
{
    if (!j || !j->joint)
        return;
    float force = 0.0f, torque = 0.0f;
    j->joint->GetBreakable(force, torque);
    fuzz::Check(force >= 0.0f && torque >= 0.0f);
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    static const bool started = StartDefsOnce();
    fuzz::Check(started);
    if (size > 16384)
        return 0;
    ScriptServer* scripts = ScriptServer::Get();
    const std::string text(reinterpret_cast<const char*>(data), size);
    zel::fuzz::Reached();
    scripts->RunString("Def = nil", "fuzz reset");
    scripts->RunString(text.c_str(), "fuzz physics");
    ScriptDict def;
    scripts->Globals().GetDict("Def", def);

    sdk::Scene* scene = PhysicsWorld::GetScene();
    const u32 before = scene->GetActorCount();
    const Matrix4 pose = Matrix4::Translation(Vec3(0, 5, 0));
    std::vector<PhysicsActor*> own;
    PhysicsBodyParams params;
    PhysicsShared::ReadBodyParams(def, params);
    fuzz::Check(std::isfinite(params.mass) && std::isfinite(params.damping) && std::isfinite(params.rotDamping) &&
                std::isfinite(params.rotDrag));
    own.push_back(PhysicsShared::CreateBoxActor(&params, Vec3(0.5f, 0.5f, 0.5f), pose, nullptr, false));
    own.push_back(PhysicsShared::CreateSphereActor(&params, Vec3(2, 5, 0), 0.5f, false));
    ModelBodyParams modelParams;
    PhysicsShared::ReadModelBodyParams(def, modelParams);
    const PhysicsModel& model = ChainModel();
    for (u32 i = 0; i < model.shapeCount; ++i)
        own.push_back(PhysicsShared::CreateShapeBody(i, model, pose, def));
    std::erase(own, nullptr);
    fuzz::Check(scene->GetActorCount() == before + own.size());

    fuzz::FuzzBoneEntity entity;
    entity.model = &model;
    entity.definition = def;
    std::vector<PhysicsActor*> all = own;
    RagdollBodies set;
    const u32 built = scene->GetActorCount();
    if (PhysicsShared::CreateRagdoll(model, pose, def, entity, set)) {
        for (i32 i = 0; i < set.count; ++i) {
            all.push_back(set.entries[i].body);
            CheckJoint(set.entries[i].joint);
        }
    } else {
        fuzz::Check(scene->GetActorCount() == built);
    }
    MultiBodyParts parts;
    if (PhysicsShared::CreateMultiBody(entity, def, parts)) {
        for (i32 i = 0; i < parts.bodyCount; ++i)
            all.push_back(parts.bodies[i]);
        for (i32 i = 0; i < parts.jointCount; ++i)
            CheckJoint(parts.joints[i]);
    }
    fuzz::StepAndCheck(all);
    PhysicsShared::ReleaseMultiBody(parts);
    PhysicsShared::ReleaseRagdoll(set);
    for (PhysicsActor* a : own)
        PhysicsActor::Release(a);
    PhysicsWorld::Simulate(1.0f / 60.0f, 1.0f / 60.0f, 1);
    fuzz::Check(scene->GetActorCount() == before && scene->GetJointCount() == 0);
    return 0;
}
