// A physics layer world and scene for the tests, with helpers that make planes, boxes
// and spheres, and recorders of the scene's notifications.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/physics/SdkWorld.h"

namespace zel::test {

// Counts the layer's bytes and blocks.
class CountingAllocator : public sdk::IAllocator {
public:
    // Sets aside 16 bytes ahead of the caller's block to hold its size, so Free can take off the
    // same amount. Malloc(100) asks std::malloc for 116 bytes and adds 100 to the count. A header
    // of 16 rather than sizeof(size_t) keeps the result on a 16-byte boundary wherever malloc
    // gives one.
    void* Malloc(size_t size) override
    {
        auto* p = static_cast<size_t*>(std::malloc(size + 16));
        *p = size;
        bytes += size;
        ++allocations;
        return reinterpret_cast<char*>(p) + 16;
    }
    void Free(void* p) override
    {
        // Steps back to the header, which is also the address std::free needs, so p has to come
        // from Malloc above.
        auto* h = reinterpret_cast<size_t*>(static_cast<char*>(p) - 16);
        bytes -= *h;
        std::free(h);
    }
    size_t bytes = 0;
    // Total of Malloc calls; Free leaves it alone, so it does not fall as bytes does.
    size_t allocations = 0;
};

// Keeps callbacks in the order they arrive and never empties its lists, so counts run over the
// whole test unless the test clears them. The pointers are not owned.
struct NotifyLog : sdk::IUserNotify, sdk::IContactReport, sdk::ITriggerReport {
    struct Contact {
        sdk::Actor* a0;
        sdk::Actor* a1;
        u32 events;
        sdk::Vec3 normalForce;
        u32 points;
    };
    struct Trigger {
        sdk::Shape* trigger;
        sdk::Shape* other;
        u32 status;
    };
    std::vector<sdk::Actor*> woken, slept;
    std::vector<Contact> contacts;
    std::vector<Trigger> triggers;
    void OnWake(sdk::Actor** a, u32 n) override { woken.insert(woken.end(), a, a + n); }
    void OnSleep(sdk::Actor** a, u32 n) override { slept.insert(slept.end(), a, a + n); }
    void OnContactNotify(const sdk::ContactPair& p, u32 events) override
    {
        contacts.push_back({p.actors[0], p.actors[1], events, p.sumNormalForce, p.pointCount});
    }
    void OnTrigger(sdk::Shape& t, sdk::Shape& o, u32 status) override { triggers.push_back({&t, &o, status}); }
    // Counts the records that share at least one bit with the mask. A record with both bits of a
    // two-bit mask still counts once.
    int Count(u32 event) const
    {
        int n = 0;
        for (const Contact& c : contacts)
            n += (c.events & event) ? 1 : 0;
        return n;
    }
};

class SdkScene : public ::testing::Test {
protected:
    void SetUp() override
    {
        world = sdk::World::Create(sdk::SDK_VERSION, &allocator, nullptr);
        ASSERT_NE(world, nullptr);
        sdk::SceneDesc desc;
        desc.hasBounds = true;
        desc.boundsMin = sdk::Vec3(-500, -500, -500);
        desc.boundsMax = sdk::Vec3(500, 500, 500);
        scene = world->CreateScene(desc);
        ASSERT_NE(scene, nullptr);
        scene->SetUserNotify(&log);
        scene->SetUserContactReport(&log);
        scene->SetUserTriggerReport(&log);
    }
    // GoogleTest runs this before the fixture is destroyed, so the allocator and the log still
    // exist while the world is released.
    void TearDown() override { sdk::World::Release(world); }

    static sdk::Mat34 At(float x, float y, float z)
    {
        sdk::Mat34 p;
        p.t = sdk::Vec3(x, y, z);
        return p;
    }

    sdk::Actor* Plane(u16 group = 0, u16 material = 0)
    {
        sdk::ShapeDesc s;
        s.type = sdk::SHAPE_PLANE;
        s.group = group;
        s.materialIndex = material;
        return Make(s, sdk::Mat34(), false);
    }

    sdk::Actor* Box(const sdk::Vec3& pos, const sdk::Vec3& half, bool dynamic, u16 group = 0, u32 shapeFlags = 0,
                    float mass = 0.0f)
    {
        sdk::ShapeDesc s;
        s.type = sdk::SHAPE_BOX;
        s.dimensions = half;
        s.group = group;
        s.flags = shapeFlags;
        sdk::Mat34 pose;
        pose.t = pos;
        return Make(s, pose, dynamic, mass);
    }

    // The body pointer alone makes the actor dynamic or static; with dynamic false the mass is not
    // used.
    sdk::Actor* Make(const sdk::ShapeDesc& s, const sdk::Mat34& pose, bool dynamic, float mass = 0.0f)
    {
        const sdk::ShapeDesc* list[] = {&s};
        sdk::BodyDesc body;
        body.mass = mass;
        sdk::ActorDesc a;
        a.globalPose = pose;
        a.body = dynamic ? &body : nullptr;
        a.shapes = list;
        a.shapeCount = 1;
        return scene->CreateActor(a);
    }

    // Frames of 1/60 s in one sub-step each.
    void Run(float seconds, float step = 1.0f / 60.0f)
    {
        // The small margin keeps a rounding error from adding a frame: Run(1.0f / 60.0f) makes one
        // step, and Run(0) none.
        for (float t = 0.0f; t < seconds - 1e-6f; t += step) {
            scene->Simulate(step, step, 1);
            scene->FetchResults();
        }
    }

    CountingAllocator allocator;
    sdk::World* world = nullptr;
    sdk::Scene* scene = nullptr;
    NotifyLog log;
};

} // namespace zel::test
