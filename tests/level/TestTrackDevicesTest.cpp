// The test track's garage, shed door, gate, button and monster door as its Scene.xml
// places and wires them.
#include "game/entities/DamageInfo.h"
#include "game/level/Doors.h"
#include "game/level/UsableDevices.h"
#include "game/vehicles/Vehicle.h"
#include "kernel/XmlFile.h"
#include "level/LevelTestUtil.h"
#include "script/ScriptServer.h"

namespace zel::ai::test {
namespace {

// Loads the real level file instead of building the devices by hand, so the tests also cover the
// names, places and wiring in it. Renaming an entity there breaks the lookups here.
class TestTrackDevices : public LevelTest {
protected:
    void SetUp() override
    {
        LevelTest::SetUp();
        // The game's AI table: the anchors' types.
        ASSERT_TRUE(ScriptServer::Get()->RunFile("scripts/AI/main.lua"));
        XmlFile doc;
        ASSERT_TRUE(doc.Load("levels/testtrack/testtrack/Scene.xml"));
        XmlFileNode::ConstIterT scene = doc.FindChild("Scene");
        ASSERT_NE(scene, doc.ChildrenEnd());
        XmlFileNode::ConstIterT entities = scene->FindChild("EntityContainer");
        ASSERT_NE(entities, scene->ChildrenEnd());
        ASSERT_TRUE(container->LoadFromXmlNode(*entities));
        // The ground: its top face is at y = 0, and it reaches from x = -200 to 400. It is added
        // before the entities' bodies are made.
        Box(Vec3(100, -0.5f, 0), Vec3(300, 0.5f, 300), false, 1);
        ASSERT_TRUE(container->CreateAllPhysics());
        truck = static_cast<Vehicle*>(container->FindEntityByName("player_truck"));
        ASSERT_NE(truck, nullptr);
        truck->SetPlayerControlled(true);
    }
    // Looks an entity up by name and checks its game class before the cast, because a static_cast
    // to the wrong class would go unnoticed. A missing or wrong entity fails the test and gives
    // null, which the caller has to check before use.
    template <class T>
    T* Find(const char* name, GameClass c)
    {
        BaseEntity* e = container->FindEntityByName(name);
        EXPECT_TRUE(e && IsGameClass(e, c)) << name;
        return e && IsGameClass(e, c) ? static_cast<T*>(e) : nullptr;
    }
    Vehicle* truck = nullptr;
};

TEST_F(TestTrackDevices, TheGarageOpensForTheTruckAndTheDevicesOpenTheirDoors)
{
    auto* garage = Find<SimpleDoor>("garage_door", GameClass::SimpleDoor);
    ASSERT_NE(garage, nullptr);
    ASSERT_TRUE(garage->HasBodies());
    Frame(2);
    EXPECT_EQ(garage->m_state, DOOR_CLOSED);
    // Beside the garage. The 200 frames leave time for the door to notice the truck and to finish
    // its movement.
    truck->SetPosition(Vec3(9.0f, 1.0f, -2.0f));
    Frame(200);
    EXPECT_EQ(garage->m_state, DOOR_OPEN) << "the truck drove up";
    // Far enough away for the door to close again without any action.
    truck->SetPosition(Vec3(0.0f, 1.0f, 30.0f));
    Frame(200);
    EXPECT_EQ(garage->m_state, DOOR_CLOSED) << "and left";

    // The lever opens the shed door, the valve at its end the gate.
    auto* lever = Find<SwitchLever>("shed_lever", GameClass::SwitchLever);
    auto* shed = Find<SimpleDoor>("shed_door", GameClass::SimpleDoor);
    auto* valve = Find<Valve>("gate_valve", GameClass::Valve);
    auto* gate = Find<SimpleDoor>("valve_gate", GameClass::SimpleDoor);
    ASSERT_TRUE(lever && shed && valve && gate);
    lever->Use(truck, lever, 1);
    // Turning the valve the whole way would take many uses. Starting it 0.001 short of its maximum
    // lets a single Use finish it and open the gate.
    valve->m_value = valve->m_maxValue - 0.001f;
    valve->Use(truck, valve, 1);
    EXPECT_TRUE(valve->m_finished);
    Frame(200);
    EXPECT_EQ(shed->m_state, DOOR_OPEN);
    EXPECT_EQ(gate->m_state, DOOR_OPEN);

    // A shot on the button's cap presses it; the monster door stands north of the pad.
    auto* button = Find<MonsterButton>("shot_button", GameClass::MonsterButton);
    ASSERT_NE(button, nullptr);
    DamageInfo shot;
    // The hit point matters: it is 1.05 above the button's origin, where the cap is.
    shot.InitAtPoint(truck, truck, button->GetPosition() + Vec3(0.0f, 1.05f, 0.0f), 20.0f, DMG_BULLET);
    button->TakeDamage(shot);
    Frame(2);
    EXPECT_TRUE(button->m_pressed);
    // Only checks that the level holds the door under this name and class, not that it opens.
    EXPECT_NE(Find<MonsterDoor>("monster_door", GameClass::MonsterDoor), nullptr);
}

} // namespace
} // namespace zel::ai::test
