// Shared by the character tests: a started physics scene with the level's tables, a
// fresh entity container with the AI's managers, test definitions, a probe monster class
// that records what the base leaves to subclasses, and helpers to run frames.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game/Ondrava/AIManager.h"
#include "game/Ondrava/AISoundPool.h"
#include "game/entities/EntityView.h"
#include "game/Ondrava/BaseMonster.h"
#include "game/entities/EntityContainer.h"
#include "physics/PhysicsModelFixture.h"
#include "support/TestUtil.h"

namespace zel::ai::test {

using zel::test::LogCapture;

constexpr float OND_DT = 1.0f / 60.0f;

// A monster that records deaths, new enemies and special actions.
class ProbeMonster : public BaseMonster {
public:
    static ClassDesc s_probeDesc;
    ProbeMonster() { SetClassDesc(&s_probeDesc); }
    void OnDeath(const DamageInfo& d) override
    {
        ++deaths;
        deathDirection = d.direction;
        deathType = d.type;
        if (!keepOnDeath)
            BaseMonster::OnDeath(d);
    }
    void OnNewEnemy(BaseEntity* e) override { newEnemies.push_back(e ? e->GetId() : EntityId()); }
    bool TrySpecialAction() override { return special; }
    int deaths = 0;
    Vec3 deathDirection;
    u32 deathType = 0;
    bool keepOnDeath = true;
    bool special = false;
    std::vector<EntityId> newEnemies;
};

// An entity that counts the decals projected on it.
class DecalWall : public BaseEntity {
public:
    void AddDecal(const DecalArgs& args) override
    {
        ++decals;
        lastSize = args.size;
    }
    int decals = 0;
    float lastSize = 0.0f;
};

class OndravaTest : public zel::test::PhysicsModelTest {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Spawns a definition at a position facing -z (or the given direction).
    BaseMonster* SpawnMonster(const char* def, const Vec3& at, const char* name = nullptr,
                              const Vec3& facing = Vec3(0.0f, 0.0f, -1.0f));
    // A static floor at y = 0 (group 1).
    void Floor();
    // Advances world time by frames of dt, updating the given entities and stepping physics.
    void Frames(int n, const std::vector<BaseEntity*>& entities, bool physics = true, float dt = OND_DT);
    static const char* StateOf(const BaseMonster* m);

    EntityContainer* container = nullptr;
    static bool s_visible;
};

} // namespace zel::ai::test
