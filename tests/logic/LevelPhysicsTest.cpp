// The level's physics scene: the group table, contact pair flags and dominance that
// InitPhysicsScene sets, its failures, and the generated test level loaded the way the
// application loads a level, with real physics under a dropped body.
#include <memory>

#include "engine/ModelManager.h"
#include "engine/Scene.h"
#include "game/entities/EntityContainer.h"
#include "game/level/ScenePhysicsEntity.h"
#include "logic/LogicTestUtil.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsShared.h"
#include "physics/PhysicsWorld.h"
#include "platform/gfx/NullGfx.h"
#include "platform/physics/SdkScene.h"
#include "rendersystem/Device.h"
#include "rendersystem/MaterialManager.h"
#include "support/TestUtil.h"

namespace zel::ai::test {
namespace {

// The pairs that collide, each group with the groups at or above it.
const std::vector<std::vector<u32>> COLLIDING = {
    {0, 1, 4, 5, 6, 7, 9, 19, 20}, {1, 4, 5, 6, 7, 8, 9, 10, 12, 13, 15, 17, 19, 20, 21}, {3}, {16},
    {4, 5, 7, 11, 20}, {5, 7, 10, 11, 20}, {10, 11, 20}, {20}, {}, {9, 20}, {}, {}, {}, {}, {}, {20}, {}, {},
    {19}, {20}, {20}, {21}, {}};

bool Expected(u32 a, u32 b)
{
    if (a > b)
        std::swap(a, b);
    for (u32 g : COLLIDING[a])
        if (g == b)
            return true;
    return false;
}

class LevelPhysics : public LogicTest {
protected:
    void SetUp() override
    {
        LogicTest::SetUp();
        WriteBootFiles();
        ASSERT_NE(Boot(), nullptr);
        ASSERT_TRUE(logic->ResetLevel());
    }
};

TEST_F(LevelPhysics, TheSceneGetsTheGroupTablePairFlagsAndDominance)
{
    ASSERT_TRUE(logic->InitPhysicsScene());
    sdk::Scene* scene = PhysicsWorld::GetScene();
    ASSERT_NE(scene, nullptr);
    ASSERT_EQ(COLLIDING.size(), 23u);
    for (u16 a = 0; a < 23; ++a)
        for (u16 b = 0; b < 23; ++b)
            EXPECT_EQ(scene->GetGroupCollisionFlag(a, b), Expected(a, b)) << a << " with " << b;
    EXPECT_TRUE(scene->GetGroupCollisionFlag(2, 3) && scene->GetGroupCollisionFlag(3, 2));
    EXPECT_FALSE(scene->GetGroupCollisionFlag(2, 2));
    EXPECT_EQ(scene->GetActorGroupPairFlags(0, 0), 0x86u);
    EXPECT_EQ(scene->GetActorGroupPairFlags(0, 1), 0x8Eu);
    EXPECT_EQ(scene->GetActorGroupPairFlags(1, 1), 0x8Eu);
    const struct {
        u16 a, b;
        float d0, d1;
    } dominance[] = {{0, 1, 1, 1}, {0, 2, 1, 1}, {1, 2, 0, 1}};
    for (const auto& d : dominance) {
        float d0 = -1, d1 = -1;
        scene->GetDominanceGroupPair(d.a, d.b, d0, d1);
        EXPECT_EQ(d0, d.d0) << d.a << "," << d.b;
        EXPECT_EQ(d1, d.d1) << d.a << "," << d.b;
    }
    // The scene physics entity was made for the scene and carries the bounding planes.
    ASSERT_NE(ScenePhysicsEntity::Get(), nullptr);
    EXPECT_EQ(ScenePhysicsEntity::Get()->GetCollisionActors().size(), 6u);
}

TEST_F(LevelPhysics, AForeignEntityUnderTheSceneNameOrASecondSceneFails)
{
    BaseEntity* impostor = EntityContainer::Get()->SpawnEntity("Thing", SCENE_PHYSICS_ENTITY_NAME);
    ASSERT_NE(impostor, nullptr);
    LogCapture log;
    EXPECT_FALSE(logic->InitPhysicsScene());
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Failed to initialize physics scene!"));
    log.Clear();
    // The scene stands; a second one is refused.
    EXPECT_FALSE(logic->InitPhysicsScene());
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Failed to initialize physics scene!"));
    // The reset releases it.
    ASSERT_TRUE(logic->ResetLevel());
    EXPECT_EQ(PhysicsWorld::GetScene(), nullptr);
    EXPECT_TRUE(logic->ResetPhysics());
}

// The generated test level through the application's sequence: reset, scene, LoadMap,
// the physics scene, the entities' physics, settling.
class TestLevel : public ShippedLogicTest {
protected:
    void TearDown() override
    {
        if (m_ball)
            PhysicsActor::Release(m_ball);
        // The game logic goes before the renderer, as in the application: it holds textures.
        if (GameLogic* l = GameLogic::Get()) {
            l->ResetLevel();
            l->Shutdown();
        }
        Scene::Destroy();
        ModelManager::Destroy();
        rend::Shutdown();
        ShippedLogicTest::TearDown();
    }
    PhysicsActor* m_ball = nullptr;
};

TEST_F(TestLevel, LoadsHeadlessAndItsGroundHoldsADroppedBody)
{
    ASSERT_TRUE(rend::InitWith(std::make_unique<gfx::NullGfxSystem>()));
    ASSERT_TRUE(rend::CreateDevice(gfx::WindowHandle{}, 320, 240, false));
    zel::test::LoadShippedPatterns();
    ModelManager::Create();
    ASSERT_NE(Boot(), nullptr);
    ASSERT_TRUE(logic->ResetLevel());
    Scene* scene = Scene::Create();
    ASSERT_TRUE(scene->Load("levels/testtrack/testtrack"));
    EXPECT_STREQ(scene->GetLevelFolder(), "levels\\testtrack\\testtrack\\");
    LogCapture log(LOG_MASK_PROBLEMS);
    logic->LoadMap(scene->GetLevelFolder(), false, false, false, false);
    EXPECT_EQ(logic->GetState(), GAME_STATE_LOADED);
    ASSERT_TRUE(logic->InitPhysicsScene());
    EntityContainer::Get()->CreateAllPhysics();
    PhysicsWorld::SettleFrozen();
    // More than the six planes: the zones' ground and obstacles.
    ASSERT_NE(ScenePhysicsEntity::Get(), nullptr);
    EXPECT_GT(ScenePhysicsEntity::Get()->GetCollisionActors().size(), 6u + 12u);
    for (const auto& line : log.Lines())
        EXPECT_TRUE(line.level != LOG_ERROR || line.text.find("player_truck") != std::string::npos ||
                    line.text.find("Truck") != std::string::npos)
            << line.text;

    // A ball dropped onto the start pad comes to rest on it.
    m_ball = PhysicsShared::CreateSphereActor(nullptr, Vec3(0.0f, 4.0f, 3.0f), 0.5f, false);
    ASSERT_NE(m_ball, nullptr);
    for (int i = 0; i < 180; ++i)
        PhysicsWorld::Update(1.0f / 60.0f);
    EXPECT_NEAR(m_ball->pose.GetTranslation().y, 0.5f, 0.05f);
}

} // namespace
} // namespace zel::ai::test
