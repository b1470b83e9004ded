// A started PhysicsWorld with a level scene for the tests of the physics subsystem, a fake
// owner entity and helpers that make wrapped actors in engine space.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "physics/IPhysicsOwner.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsWorld.h"
#include "platform/physics/SdkScene.h"

namespace zel::test {

// The game's level collision table on a scene of the layer.
void SetLevelCollisionTable(sdk::Scene& scene);

// An entity as the physics Parts see it.
struct FakeOwner : IPhysicsOwner {
    // The chain must end in null: the hierarchy walks follow it without a check for cycles.
    const FakeOwner* parent = nullptr;
    bool hidden = false;
    bool wheeled = false;
    Vec3 aim;
    int syncs = 0;
    void SyncFromActor(PhysicsActor*) override { ++syncs; }
    // True when either owner is the other or its ancestor; two siblings under one parent give
    // false. So does a null argument, which neither walk can match.
    bool IsInHierarchyOf(const IPhysicsOwner* other) const override
    {
        for (const FakeOwner* p = this; p; p = p->parent)
            if (p == other)
                return true;
        // The cast holds only while the other owner is a FakeOwner too.
        for (auto* o = static_cast<const FakeOwner*>(other); o; o = o->parent)
            if (o == this)
                return true;
        return false;
    }
    bool IsHidden() const override { return hidden; }
    bool IsWheeled() const override { return wheeled; }
    Vec3 GetVisibilityPoint() const override { return aim; }
};

class PhysicsWorldTest : public ::testing::Test {
protected:
    // Derived fixtures call this before their own setup, because they create materials in the
    // scene it leaves behind.
    void SetUp() override
    {
        ASSERT_TRUE(PhysicsWorld::Init());
        sdk::SceneDesc desc;
        desc.hasBounds = true;
        desc.boundsMin = sdk::Vec3(-500, -500, -500);
        desc.boundsMax = sdk::Vec3(500, 500, 500);
        ASSERT_TRUE(PhysicsWorld::CreateScene(desc));
        scene = PhysicsWorld::GetScene();
        SetLevelCollisionTable(*scene);
        scene->SetActorGroupPairFlags(0, 0, 0x86);
        scene->SetActorGroupPairFlags(0, 1, 0x8E);
        scene->SetActorGroupPairFlags(1, 1, 0x8E);
    }
    // Undoes the setup in reverse: wrappers are released while the scene still exists, then the
    // scene goes, then the world.
    void TearDown() override
    {
        for (PhysicsActor* a : wrappers)
            PhysicsActor::Release(a);
        wrappers.clear();
        PhysicsWorld::ReleaseScene();
        PhysicsWorld::Shutdown();
    }

    // A wrapped box (engine space) with the given shape group.
    PhysicsActor* Box(const Vec3& pos, const Vec3& half, bool dynamic, u16 group = 0, IPhysicsOwner* owner = nullptr,
                      u32 shapeFlags = 0)
    {
        sdk::ShapeDesc s;
        s.type = sdk::SHAPE_BOX;
        s.dimensions = sdk::Vec3(half.x, half.y, half.z);
        s.group = group;
        s.flags = shapeFlags;
        return Wrap(s, pos, dynamic, owner);
    }

    PhysicsActor* Wrap(const sdk::ShapeDesc& s, const Vec3& pos, bool dynamic, IPhysicsOwner* owner)
    {
        // Declared outside the condition so that it outlives the CreateActor call that reads it; a
        // null body makes the actor static.
        sdk::BodyDesc body;
        sdk::ActorDesc a;
        PhysicsWorld::MatrixToNx(Matrix4::Translation(pos), a.globalPose);
        a.body = dynamic ? &body : nullptr;
        sdk::Actor* actor = PhysicsWorld::CreateActor(a, s);
        if (!actor)
            return nullptr;
        PhysicsActor* w = PhysicsActor::Create();
        PhysicsActor::Bind(w, actor);
        w->owner = owner;
        // From here the tear-down releases the wrapper; a test that releases it itself must take
        // it off the list with Forget.
        wrappers.push_back(w);
        return w;
    }

    void Forget(PhysicsActor* w)
    {
        for (size_t i = 0; i < wrappers.size(); ++i)
            if (wrappers[i] == w)
                wrappers.erase(wrappers.begin() + long(i));
    }

    void Run(float seconds)
    {
        // Steps are fixed at 1/60 s. The small slack keeps a rounding error just below the end
        // from adding a step: 0.2 s gives 12 steps. Zero or negative time gives none.
        for (float t = 0.0f; t < seconds - 1e-6f; t += 1.0f / 60.0f)
            PhysicsWorld::Update(1.0f / 60.0f);
    }

    sdk::Scene* scene = nullptr;
    std::vector<PhysicsActor*> wrappers;
};

} // namespace zel::test
