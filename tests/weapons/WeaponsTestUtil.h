// Shared by the weapon tests: a physics scene with the game's materials, the entity
// container and the shipped definitions with a few of the tests' own, targets that
// record what hits them, and a clock that steps entities by hand.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/ModelManager.h"
#include "game/entities/BaseEntity.h"
#include "game/entities/DamageInfo.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameEvent.h"
#include "game/entities/GameHooks.h"
#include "game/entities/RelationshipTable.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsModelFixture.h"
#include "platform/gfx/NullGfx.h"
#include "rendersystem/Device.h"
#include "rendersystem/MaterialManager.h"
#include "script/ScriptServer.h"
#include "support/TestUtil.h"

namespace zel::ai::test {

using zel::test::LogCapture;

// An entity that keeps every hit and push it is given.
class Target : public BaseEntity {
public:
    // Starts damageable with unit-sized bounds; AddTarget replaces the bounds to fit its box.
    Target()
    {
        SetFlags(ENTITY_DAMAGEABLE);
        m_health = 1000.0f;
        SetLocalBounds(Vec3(-0.5f, -0.5f, -0.5f), Vec3(0.5f, 0.5f, 0.5f));
    }
    // Only records the hit. Health stays at 1000, so a target survives any number of hits and
    // tests read the damage list instead.
    void TakeDamage(const DamageInfo& info) override
    {
        damage.push_back(info.value);
        directions.push_back(info.direction);
        lastType = info.type;
        lastAttacker = info.attacker;
    }
    void OnImpact(PhysicsActor*, const Vec3& impulse, const Vec3&, BaseEntity*) override
    {
        impulses.push_back(impulse);
    }
    float TotalDamage() const
    {
        float sum = 0.0f;
        for (float d : damage)
            sum += d;
        return sum;
    }
    std::vector<float> damage;
    std::vector<Vec3> directions;
    std::vector<Vec3> impulses;
    u32 lastType = 0;
    BaseEntity* lastAttacker = nullptr;
};

// Base of the weapon tests. Models, device and definitions are set up once per suite, while
// container, events, relationships and clock are new for each test.
class WeaponsTest : public zel::test::PhysicsModelTest {
protected:
    static void SetUpTestSuite()
    {
        PhysicsModelTest::SetUpTestSuite();
        // The null graphics system lets models and materials load without a window or a real
        // device.
        ASSERT_TRUE(rend::InitWith(std::make_unique<gfx::NullGfxSystem>()));
        ASSERT_TRUE(rend::CreateDevice(gfx::WindowHandle{}, 320, 240, false));
        zel::test::LoadShippedPatterns();
        ModelManager::Create();
        // The definitions outlive a suite, so a later suite in the same program finds them already
        // created.
        if (!EntityDefs::Get())
            EntityDefs::Create();
        ASSERT_TRUE(EntityDefs::Get()->Load("GameData/def/main.lua"));
        // The tests' own definitions are added after the shipped file is loaded, and LoadDefsTable
        // then reads the table with both. TestBlastMin deliberately has a minimum distance, 60,
        // above its radius, 50.
        ASSERT_TRUE(ScriptServer::Get()->RunString(R"(
Def.TestBlast = { class = "BlastWave", damaging = true, apply_shake = false }
Def.TestBlastMin = { class = "BlastWave", damaging = true, blast_minDistance = 60, blast_radius = 50 }
Def.TestBlastDirect = { class = "BlastWave", damaging = true, direct_velocity_change = true, apply_shake = false }
Def.TestFront = { class = "DirectedBlastWave", damaging = true }
Def.TestNotABlast = { class = "BaseEntity" }
)",
                                                   "defs"));
        EntityDefs::Get()->LoadDefsTable();
    }
    static void TearDownTestSuite()
    {
        ModelManager::Destroy();
        rend::Shutdown();
    }
    void SetUp() override
    {
        PhysicsModelTest::SetUp();
        container = CreateEntityContainer();
        events = GameEventManager::Create();
        relationships = RelationshipTable::Create();
        // The clock is static, so without this reset a test would start at the time the last one
        // reached.
        EntityContainer::s_time = 0.0f;
        EntityContainer::s_frameTime = 1.0f / 60.0f;
        ASSERT_NE(container, nullptr);
    }
    void TearDown() override
    {
        // The bodies in wrappers are still there when the container goes, so their owner pointers
        // to targets are cleared first; otherwise they would point at destroyed entities.
        for (Target* t : targets)
            for (PhysicsActor* a : wrappers)
                if (a->owner == t)
                    a->owner = nullptr;
        targets.clear();
        DestroyEntityContainer();
        RelationshipTable::Destroy();
        GameEventManager::Destroy();
        PhysicsModelTest::TearDown();
    }

    // A target in the container with a box body (half extent h) at the position.
    Target* AddTarget(const Vec3& at, float h = 0.5f, bool dynamic = true, int group = 1)
    {
        // The container takes the target over; the targets list only remembers the pointer and
        // deletes nothing.
        auto* t = new Target();
        EXPECT_NE(container->AddEntity(t), ENTITY_ID_NONE);
        t->SetPosition(at);
        t->SetLocalBounds(Vec3(-h, -h, -h), Vec3(h, h, h));
        t->SetRelationshipGroup(group);
        // The body knows its target as owner, but the target's m_actor is not set here; a test
        // that needs it must attach the body itself.
        PhysicsActor* a = Box(at, Vec3(h, h, h), dynamic, 0, t);
        EXPECT_NE(a, nullptr);
        targets.push_back(t);
        return t;
    }
    // One more body of an existing target.
    PhysicsActor* AddBody(Target* t, const Vec3& at, float h = 0.5f)
    {
        // The body is always dynamic and shares its owner with the first, so hits on either reach
        // the same target.
        return Box(at, Vec3(h, h, h), true, 0, t);
    }
    BaseEntity* Spawn(const char* def, const Vec3& at = Vec3(0.0f, 0.0f, 0.0f))
    {
        BaseEntity* e = container->SpawnEntity(def, nullptr);
        if (e)
            e->SetPosition(at);
        return e;
    }
    // One frame of the entity alone.
    static void Tick(BaseEntity* e, float dt)
    {
        // The clock is shared: ticking two entities in turn by 1/30 s moves the time on by 2/30 s.
        // Removed entities are not purged here, so their pointers can still be checked afterwards.
        EntityContainer::s_frameTime = dt;
        EntityContainer::s_time += dt;
        e->Update();
    }
    // One frame of the whole container.
    void Frame(float dt)
    {
        EntityContainer::s_frameTime = dt;
        EntityContainer::s_time += dt;
        container->UpdateEntities(dt);
        // Purging ends the frame, so a pointer to an entity removed during it must not be used
        // after this call.
        container->PurgeRemoved();
    }

    // Valid from SetUp to TearDown only; they are released through their static destroy functions,
    // not by the fixture deleting them.
    EntityContainer* container = nullptr;
    GameEventManager* events = nullptr;
    RelationshipTable* relationships = nullptr;
    std::vector<Target*> targets;
};

} // namespace zel::ai::test
