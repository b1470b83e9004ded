// Shared by the fuzz targets that build physics actors: the world and a bounded scene
// started once, game materials by name, an entity with named bones, and the checks that
// every actor's pose stays finite while the scene steps.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "physics/IPhysicsBodyEntity.h"
#include "physics/IPhysicsOwner.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsModel.h"
#include "physics/PhysicsShared.h"
#include "physics/PhysicsWorld.h"
#include "platform/physics/SdkActor.h"
#include "platform/physics/SdkScene.h"
#include "script/ScriptTable.h"

namespace zel::fuzz {

struct FuzzPhysicsMaterials : IGameMaterialLookup {
    u16 defaultIndex = 0;
    u16 metalIndex = 0;
    bool GetPhysMaterialIndex(const char* name, u16& index) override
    {
        const std::string n = name ? name : "";
        if (n == "Default")
            index = defaultIndex;
        else if (n == "metal")
            index = metalIndex;
        else
            return false;
        return true;
    }
};

struct FuzzPhysicsOwner : IPhysicsOwner {
    void SyncFromActor(PhysicsActor*) override {}
    bool IsInHierarchyOf(const IPhysicsOwner* other) const override { return other == this; }
    bool IsHidden() const override { return false; }
    bool IsWheeled() const override { return false; }
    Vec3 GetVisibilityPoint() const override { return Vec3(); }
};

// Bones named "bone0".."bone7" at the identity pose.
struct FuzzBoneEntity : IPhysicsBodyEntity {
    const PhysicsModel* model = nullptr;
    ScriptDict definition;
    Matrix4 bones[8];
    FuzzPhysicsOwner owner;

    i32 FindBone(const char* name) const override
    {
        const std::string n = name ? name : "";
        for (i32 i = 0; i < 8; ++i)
            if (n == "bone" + std::to_string(i))
                return i;
        return -1;
    }
    IPhysicsOwner* GetPhysicsOwner() override { return &owner; }
    const PhysicsModel* GetPhysicsModel() const override { return model; }
    Matrix4 GetPhysicsWorldPose() const override { return Matrix4::Translation(Vec3(0, 5, 0)); }
    const ScriptDict& GetPhysicsDefinition() const override { return definition; }
    Matrix4 GetBoneWorldMatrix(i32 bone) const override { return bones[u32(bone) & 7]; }
    void ResetBones() override
    {
        for (Matrix4& m : bones)
            m = Matrix4();
    }
    void SetBoneWorldMatrix(i32 bone, const Matrix4& m) override { bones[u32(bone) & 7] = m; }
};

// The world, a scene within +-500 m and the materials "Default" and "metal". Once.
inline FuzzPhysicsMaterials* StartPhysicsOnce()
{
    static FuzzPhysicsMaterials* materials = [] () -> FuzzPhysicsMaterials* {
        if (!PhysicsWorld::Init())
            return nullptr;
        sdk::SceneDesc desc;
        desc.hasBounds = true;
        desc.boundsMin = sdk::Vec3(-500, -500, -500);
        desc.boundsMax = sdk::Vec3(500, 500, 500);
        if (!PhysicsWorld::CreateScene(desc))
            return nullptr;
        sdk::Scene* scene = PhysicsWorld::GetScene();
        auto* m = new FuzzPhysicsMaterials();
        sdk::MaterialDesc d;
        d.dynamicFriction = 0.8f;
        m->defaultIndex = scene->CreateMaterial(d)->GetIndex();
        d.restitution = 0.5f;
        m->metalIndex = scene->CreateMaterial(d)->GetIndex();
        PhysicsShared::SetGameMaterialLookup(m);
        return m;
    }();
    return materials;
}

inline bool FinitePose(const sdk::Mat34& m)
{
    const float values[] = {m.t.x, m.t.y, m.t.z};
    for (float v : values)
        if (!std::isfinite(v))
            return false;
    return true;
}

// Steps the scene a few times; every listed actor's pose stays finite.
inline void StepAndCheck(const std::vector<PhysicsActor*>& actors)
{
    for (int i = 0; i < 10; ++i)
        PhysicsWorld::Simulate(1.0f / 60.0f, 1.0f / 60.0f, 1);
    for (PhysicsActor* a : actors)
        if (a && a->actor)
            Check(FinitePose(a->actor->GetGlobalPose()));
}

} // namespace zel::fuzz
