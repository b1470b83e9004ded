// The shipped test track's level logic: its Scene.xml and "triggers.lua" loaded as the
// game loads them, the player's truck driven across the start gate and onto the far
// verge.
#include <string>

#include "game/entities/ActionEvent.h"
#include "game/level/LogicEntities.h"
#include "game/level/PhysicalEntities.h"
#include "game/level/MultiBodies.h"
#include "game/level/TagPoint.h"
#include "game/level/Touchable.h"
#include "game/logic/GameLogic.h"
#include "game/vehicles/Vehicle.h"
#include "kernel/CVar.h"
#include "kernel/XmlFile.h"
#include "level/LevelTestUtil.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsJoint.h"
#include "script/ScriptServer.h"

namespace zel::ai::test {
namespace {

class TestTrack : public LevelTest {
protected:
    void SetUp() override
    {
        LevelTest::SetUp();
        logic = GameLogic::Create();
        ASSERT_NE(logic, nullptr);
        ASSERT_TRUE(RunLua("ai = ai or {} shown = '' UI = {} "
                           "function UI:ShowInfoText(text, seconds) shown = shown .. text .. '/' .. seconds .. ';' end"));
        // The game's AI table, as the game boots it: the anchors' types.
        ASSERT_TRUE(ScriptServer::Get()->RunFile("scripts/AI/main.lua"));
        ScriptServer::Get()->Globals().GetDict("ai", ai);
    }
    void TearDown() override
    {
        RunLua("UI = nil");
        ai.Release();
        GameLogic::Destroy();
        LevelTest::TearDown();
    }
    // The level's entities, their PostSpawn and physics, and its triggers.
    void LoadLevel()
    {
        XmlFile doc;
        ASSERT_TRUE(doc.Load("levels/testtrack/testtrack/Scene.xml"));
        XmlFileNode::ConstIterT scene = doc.FindChild("Scene");
        ASSERT_NE(scene, doc.ChildrenEnd());
        XmlFileNode::ConstIterT entities = scene->FindChild("EntityContainer");
        ASSERT_NE(entities, scene->ChildrenEnd());
        LogCapture log;
        ASSERT_TRUE(container->LoadFromXmlNode(*entities));
        EXPECT_FALSE(log.Contains(LOG_ERROR, "refused, the level loads without it")) << "every entity loads";
        ASSERT_TRUE(logic->LoadTriggers("levels/testtrack/testtrack/triggers.lua", ai));
        EntityInnerContainer& table = container->GetMainTable();
        for (i32 i = table.GetHead(); i >= 0; i = table.GetNode(i).next)
            EXPECT_TRUE(table.GetNode(i).object->PostSpawn()) << table.GetNode(i).object->GetName();
        Box(Vec3(100, -0.5f, 0), Vec3(300, 0.5f, 300), false, 1);
        ASSERT_TRUE(container->CreateAllPhysics());
        truck = static_cast<Vehicle*>(container->FindEntityByName("player_truck"));
        ASSERT_NE(truck, nullptr);
        truck->SetPlayerControlled(true);
    }
    void Place(const Vec3& at)
    {
        truck->SetPosition(at);
        Frame(4);
    }

    GameLogic* logic = nullptr;
    ScriptDict ai;
    Vehicle* truck = nullptr;
};

TEST_F(TestTrack, LapsAreCountedAndTheVergeSendsTheTruckHome)
{
    LoadLevel();
    Frame(2);
    EXPECT_EQ(LuaString("shown"), "Drive three laps/3;");
    EXPECT_EQ(container->FindEntityByName("level_start"), nullptr);
    RunLua("shown = ''");
    for (int lap = 0; lap < 4; ++lap) {
        Place(Vec3(0, 1, -5));
        Place(Vec3(0, 1, -30));
    }
    EXPECT_EQ(LuaString("shown"), "Lap 1/2;Lap 2/2;Lap 3/2;Three laps!/3;");
    EXPECT_EQ(LuaNumber("TestTrack_Laps"), 4.0f);

    // Onto the far straight's outer grass: faded to black, then back on the pad, facing
    // down the start straight.
    Place(Vec3(205, 1, 10));
    Frame(40);
    EXPECT_LT(truck->GetPosition().DistanceSquared(Vec3(0, 1, 0)), 4.0f);
    EXPECT_LT(truck->GetDirection().z, -0.9f);

    TagPoint* found[TAG_POINT_MAX_RESULTS];
    EXPECT_EQ(TagPoint::FindInRadius(Vec3(100, 0, 0), 1000.0f, found, "marker_"), 8);
    EXPECT_STREQ(found[0]->GetName(), "marker_01");
}

// The anchors take their types from the game's own ai.Anchors; the one naming none is
// "DEFAULT".
TEST_F(TestTrack, TheAnchorsStandWithTheGamesTypes)
{
    LoadLevel();
    const struct {
        const char* name;
        int type;
    } anchors[] = {{"anchor_crates_cover", 1}, {"anchor_garage_roof", 2}, {"anchor_pad_west", 0}};
    for (const auto& a : anchors) {
        BaseEntity* e = container->FindEntityByName(a.name);
        ASSERT_TRUE(e && IsGameClass(e, GameClass::Anchor)) << a.name;
        EXPECT_EQ(static_cast<Anchor*>(e)->m_anchorType, a.type) << a.name;
    }
}

TEST_F(TestTrack, TheLookEntitiesStandWhereTheLevelNeedsThem)
{
    LoadLevel();
    // The level's start applies the map's settings: the haze from 80 to 450 m.
    CVar* farDist = CVar::Find("g_fogFarDist");
    ASSERT_NE(farDist, nullptr);
    farDist->SetFloat(1000.0f);
    logic->StartLevel();
    EXPECT_EQ(farDist->GetFloat(), 450.0f);
    EXPECT_EQ(CVar::Find("g_fogNearDist")->GetFloat(), 80.0f);
    Frame(2);
    // The projector, the blood splat and the lamp shafts look straight down.
    for (const char* name : {"pad_projector", "pad_blood", "lamp_shaft_1", "lamp_shaft_2"}) {
        BaseEntity* e = container->FindEntityByName(name);
        if (!e) {
            EXPECT_STREQ(name, "pad_blood") << "only the splat goes once projected";
            continue;
        }
        EXPECT_NEAR(e->GetWorldMatrix().GetRow(2).y, -1.0f, 1e-3f) << name;
    }
    // The loose crate pushed into the shoulder's laser trips it.
    RunLua("shown = ''");
    BaseEntity* crate = container->FindEntityByName("loose_crate");
    ASSERT_NE(crate, nullptr);
    crate->SetPosition(Vec3(-7.5f, 0.0f, -26.0f));
    Frame(3);
    EXPECT_NE(LuaString("shown").find("Tripwire!/2;"), std::string::npos) << LuaString("shown");
    for (const char* name : {"g_fogColor", "g_fogNearDist", "g_fogFarDist", "g_fogPower", "g_ambientColor",
                             "g_diffuseColor", "g_specularColor", "g_lightDir", "g_lightDirVert"})
        if (CVar* v = CVar::Find(name))
            v->SetText(v->GetDefaultText());
}

// The tower, the barrier arm and the fence stand still until the truck reaches them; a
// rammed tower comes down and the fence scatters at the truck's touch.
TEST_F(TestTrack, TheSetPiecesStandUntilTheTruckReachesThem)
{
    LoadLevel();
    auto* tower = static_cast<BreakableConstruction*>(container->FindEntityByName("block_tower"));
    auto* arm = static_cast<BreakableJoint*>(container->FindEntityByName("shortcut_barrier"));
    auto* fence = static_cast<BreakableSimple*>(container->FindEntityByName("plank_fence"));
    ASSERT_TRUE(tower && IsGameClass(tower, GameClass::BreakableConstruction));
    ASSERT_TRUE(arm && IsGameClass(arm, GameClass::BreakableJoint));
    ASSERT_TRUE(fence && IsGameClass(fence, GameClass::BreakableSimple));
    ASSERT_EQ(tower->m_destructor.count, 6);
    ASSERT_EQ(arm->m_parts.jointCount, 1);
    ASSERT_EQ(fence->m_parts.bodyCount, 5);
    Frame(90);
    for (i32 i = 0; i < tower->m_destructor.count; ++i)
        EXPECT_TRUE(tower->m_destructor.parts[i].actor->IsKinematic()) << i;
    EXPECT_FALSE(arm->m_parts.joints[0]->broken) << "the arm holds its own weight";
    EXPECT_FALSE(fence->m_released) << "standing on the ground breaks nothing";
    const Vec3 armTip = arm->m_parts.bodies[1]->pose.GetTranslation();
    EXPECT_GT(armTip.y, 0.7f) << "the arm stays up";

    // The truck rams the tower's foot at 60 km/h; the yard round the tower lets its sweep
    // hand its momentum to what it meets.
    const int top = tower->FindBone("block6");
    const float before = tower->GetBoneMatrix(top).GetTranslation().y;
    truck->SetPosition(Vec3(124.0f, 0.6f, -68.0f));
    truck->SetRotation(Quaternion::FromAxisAngle(Vec3(0.0f, 1.0f, 0.0f), -1.5707963f));
    truck->SetLinearVelocity(Vec3(16.7f, 0.0f, 0.0f));
    Frame(90);
    for (i32 i = 0; i < tower->m_destructor.count; ++i)
        EXPECT_FALSE(tower->m_destructor.parts[i].actor->IsKinematic()) << i;
    EXPECT_LT(tower->GetBoneMatrix(top).GetTranslation().y, before - 1.0f);

    // Driven into the fence.
    truck->SetPosition(Vec3(120.0f, 0.6f, 80.0f));
    truck->SetLinearVelocity(Vec3(0.0f, 0.0f, -10.0f));
    Frame(40);
    EXPECT_TRUE(fence->m_released);
    EXPECT_TRUE(fence->m_broken);
}

} // namespace
} // namespace zel::ai::test
