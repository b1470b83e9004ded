// The compound's generated world graph on the compound's own collision (made from its
// recipe as the zones are, through the scene physics entity): one zone over the yard, the
// ramp and the platform; routes round the house walls and through its doorway that the
// mover can walk; and a humanoid monster that runs from one corner to the house.
#include <cmath>
#include <cstdlib>
#include <memory>

#include "engine/ModelManager.h"
#include "game/Ondrava/WorldGraph.h"
#include "game/entities/EntityDefs.h"
#include "game/level/ScenePhysicsEntity.h"
#include "physics/PhysicsModel.h"
#include "platform/gfx/NullGfx.h"
#include "rendersystem/Device.h"
#include "rendersystem/MaterialManager.h"
#include "script/ScriptServer.h"
#include "tools/ContentGenerator.h"
#include "tools/ContentRecipes.h"
#include "Ondrava/OndravaTestUtil.h"
#include "support/TestUtil.h"

namespace zel::ai::test {
namespace {

// Reaches the recipes from the test data folder by climbing two levels out of it and down into the
// code tree. With ZEL_TEST_DATA unset, "tests/data/../../code/..." comes to "code/..." under the
// working directory, so the tests must then run from the folder that holds the code tree.
std::string CompoundRecipeFolder()
{
    const char* tests = std::getenv("ZEL_TEST_DATA");
    return std::string(tests ? tests : "tests/data") + "/../../code/src/tools/contentgen/recipes";
}

class CompoundGraphTest : public OndravaTest {
protected:
    static void SetUpTestSuite()
    {
        OndravaTest::SetUpTestSuite();
        ASSERT_TRUE(rend::InitWith(std::make_unique<gfx::NullGfxSystem>()));
        ASSERT_TRUE(rend::CreateDevice(gfx::WindowHandle{}, 320, 240, false));
        zel::test::LoadShippedPatterns();
        ModelManager::Create();
        ASSERT_TRUE(ScriptServer::Get()->RunString(
            "Def.TestCompoundGrunt = { class = 'BaseMonster', model = 'models/characters/humanoid', "
            "relationship_group = 4, health = 100, eye_bone = 'eyes' }",
            "compound defs"));
        // Must follow RunString: the definition exists only once the script has run.
        EntityDefs::Get()->LoadDefsTable();
    }
    static void TearDownTestSuite()
    {
        ModelManager::Destroy();
        rend::Shutdown();
    }
    void SetUp() override
    {
        OndravaTest::SetUp();
        contentgen::Recipes recipes;
        ASSERT_TRUE(contentgen::ReadRecipeFolder(CompoundRecipeFolder().c_str(), recipes));
        // Points into the local recipes, so it is good only until SetUp returns. It stays null
        // when no level has the name, and the setup stops there.
        const contentgen::LevelRecipe* level = nullptr;
        for (const contentgen::LevelRecipe& r : recipes.levels)
            if (r.name == "levels/compound/compound")
                level = &r;
        ASSERT_NE(level, nullptr);
        scene = std::make_unique<ScenePhysicsEntity>();
        // Sized once, before the loop: growing the vector inside it would move models already
        // handed to the scene.
        models.resize(level->columns * level->rows);
        for (u32 i = 0; i < models.size(); ++i) {
            contentgen::LevelZone zone;
            ASSERT_TRUE(contentgen::MakeLevelZone(*level, i, zone));
            // The collision is written to a blob and loaded back, so the tests walk on what the
            // loader makes of it, not on the generator's data in memory.
            const std::vector<u8> blob = WritePhysicsBlob(zone.collision);
            ASSERT_TRUE(PhysicsModel::Load(blob.data(), u32(blob.size()), models[i], zone.name.c_str()));
            ASSERT_TRUE(scene->CreateModelCollision(models[i], zone.name.c_str()));
        }
        WorldGraph::Get().Clear();
        ASSERT_TRUE(WorldGraph::Get().Load("levels/compound/worldgraph.wg"));
    }
    void TearDown() override
    {
        WorldGraph::Get().Clear();
        // The scene goes before the models its collision was made from.
        scene.reset();
        for (PhysicsModel& m : models)
            PhysicsModel::Release(m);
        OndravaTest::TearDown();
    }
    std::unique_ptr<ScenePhysicsEntity> scene;
    std::vector<PhysicsModel> models;
};

TEST_F(CompoundGraphTest, TheGeneratedGraphIsOneValidZone)
{
    const WorldGraph& g = WorldGraph::Get();
    ASSERT_TRUE(g.IsValid());
    ASSERT_GT(g.GetNodes().size(), 30u);
    // The largest zone holds every node, so no node is cut off in a zone of its own.
    EXPECT_EQ(g.GetMaxZoneSize(), g.GetNodes().size());
    bool ramp = false, platform = false;
    for (const WorldGraphNode& n : g.GetNodes()) {
        EXPECT_EQ(n.zone, 3);
        // Judged by position alone: a node at (-17, 1.0, 10) counts for the ramp, but at height
        // 0.2 it would not, so one at ground level cannot pass for it.
        ramp = ramp || (n.x < -14.0f && n.z > 6.0f && n.z < 14.0f && n.y > 0.4f);
        platform = platform || (n.x < -14.0f && n.z > 14.0f && n.y > 1.6f);
    }
    EXPECT_TRUE(ramp);
    EXPECT_TRUE(platform);
}

TEST_F(CompoundGraphTest, RoutesGoRoundTheHouseAndThroughItsDoorway)
{
    WorldGraph& g = WorldGraph::Get();
    // The same request serves the search and the walk check, so a leg cannot fail for a difference
    // in hull or settings.
    const MoveRequest request(nullptr, FLT_MAX, HUMAN_HULL, 0x12003);
    struct Case {
        const char* what;
        Vec3 from, to;
    };
    const Case cases[] = {
        {"behind the house", Vec3(-18.0f, 0.0f, -18.0f), Vec3(18.0f, 0.0f, 5.0f)},
        {"into the house", Vec3(-18.0f, 0.0f, -18.0f), Vec3(13.0f, 0.0f, 5.0f)},
        {"onto the platform", Vec3(6.0f, 0.0f, -6.0f), Vec3(-17.0f, 1.5f, 16.5f)},
    };
    for (const Case& c : cases) {
        Route route;
        ASSERT_TRUE(g.FindPath(request, c.from, c.to, route, 0.8f, nullptr)) << c.what;
        ASSERT_GT(route.count, 2u) << c.what;
        // The straight lines between the ends are about 42.7, 38.6 and 32.2 long, so 60 leaves
        // room for a detour.
        EXPECT_LT(route.Back().distance, 60.0f) << c.what;
        // Every leg walks, and the last one ends at the goal.
        Vec3 at = c.from;
        // Points are stored goal first, so the walk runs from the last index down to 0: with three
        // points it visits 2, 1, 0. The decrement sits in the condition because an unsigned index
        // can never fall below zero.
        for (u32 i = route.count; i-- > 0;) {
            MoveResult r;
            Mover::TestMove(at, route.points[i].position, request, r);
            EXPECT_EQ(r.code, MOVE_OK) << c.what << ", leg to point " << i;
            // The next leg starts where this one really ended, not at the graph point, so small
            // errors add up as they would for a walker.
            at = r.end;
        }
        EXPECT_LT(std::hypot(at.x - c.to.x, at.z - c.to.z), 0.9f) << c.what;
    }
}

TEST_F(CompoundGraphTest, AGruntRunsFromACornerIntoTheHouse)
{
    BaseMonster* grunt = SpawnMonster("TestCompoundGrunt", Vec3(-18.0f, 0.1f, -18.0f));
    ASSERT_NE(grunt, nullptr);
    ASSERT_TRUE(grunt->CreatePhysics());
    s_visible = true;
    SetEntityView(1, Vec3(-18.0f, 3.0f, -18.0f));
    const Vec3 goal(13.0f, 0.0f, 5.0f);
    grunt->GoTo(goal);
    float arrivedAt = -1.0f;
    // At most 1200 frames, 20 seconds at 60 a second. The negative arrivedAt means "not there yet"
    // and also keeps the loop going.
    for (int frame = 0; frame < 20 * 60 && arrivedAt < 0.0f; ++frame) {
        SetEntityView(1, grunt->GetPosition() + Vec3(0.0f, 3.0f, 0.0f));
        Frames(1, {grunt});
        ++EntityContainer::s_updateStamp;
        const Vec3 p = grunt->GetPosition();
        // Level distance only; the height of the grunt does not count.
        if (std::hypot(p.x - goal.x, p.z - goal.z) < 1.5f)
            arrivedAt = EntityContainer::s_time;
    }
    EXPECT_GT(arrivedAt, 0.0f) << "ended at " << grunt->GetPosition().x << " " << grunt->GetPosition().z
                               << " flags " << std::hex << grunt->aiFlags << " state " << StateOf(grunt);
}

} // namespace
} // namespace zel::ai::test
