// The test track's pick-ups with its own mission script: the repair bonuses on the loop
// mend the player's truck as it drives through and glow again 15 s later; the health kit
// and the ammunition box lie by the pad.
#include <string>

#include "engine/ParticlesStorage.h"
#include "game/entities/EffectEntity.h"
#include "game/level/Bonus.h"
#include "game/level/Items.h"
#include "game/vehicles/Vehicle.h"
#include "kernel/XmlFile.h"
#include "level/LevelTestUtil.h"
#include "physics/PhysicsActor.h"
#include "script/ScriptServer.h"

namespace zel::ai::test {
namespace {

// The mission's methods called as the game calls them: Mission:name(args...).
struct TrackMissionHooks : LevelTestHooks {
    // True means the call was made, not that the script succeeded: *result is written just when
    // CallBool yields a value and the caller passed a pointer, so it otherwise keeps what it held.
    // False covers a Mission table that isn't there, a name that is no function in it, and a call
    // that could not begin.
    bool CallMission(const char* name, const MissionArg* args, int count, bool* result) override
    {
        ScriptDict mission;
        if (!ScriptServer::Get()->Globals().GetDict("Mission", mission) ||
            mission.GetType(name) != ScriptValueType::Function || !mission.BeginMethodCall(name))
            return false;
        // The object member alone is handed on, in the order of the array, and between
        // BeginMethodCall and the call itself.
        for (int i = 0; i < count; ++i)
            mission.PushObject(args[i].object);
        bool value = false;
        if (mission.CallBool(value) && result)
            *result = value;
        return true;
    }
};

class TestTrackPickups : public LevelTest {
protected:
    void SetUp() override
    {
        LevelTest::SetUp();
        ASSERT_TRUE(ParticlesStorage::Create());
        SetGameHooks(&mission);
        // Stands in for the game's UI and keeps what was shown as "text/seconds;", so a message
        // can be looked up later as "Repaired/2;". It is in place before the mission script runs.
        ASSERT_TRUE(RunLua("shown = '' UI = {} "
                           "function UI:ShowInfoText(text, seconds) shown = shown .. text .. '/' .. seconds .. ';' end"));
        ASSERT_TRUE(ScriptServer::Get()->RunFile("levels/testtrack/testtrack/Mission.lua"));
        // The game's AI table: the anchors' types.
        ASSERT_TRUE(ScriptServer::Get()->RunFile("scripts/AI/main.lua"));
        XmlFile doc;
        ASSERT_TRUE(doc.Load("levels/testtrack/testtrack/Scene.xml"));
        XmlFileNode::ConstIterT scene = doc.FindChild("Scene");
        ASSERT_NE(scene, doc.ChildrenEnd());
        XmlFileNode::ConstIterT entities = scene->FindChild("EntityContainer");
        ASSERT_NE(entities, scene->ChildrenEnd());
        ASSERT_TRUE(container->LoadFromXmlNode(*entities));
        Box(Vec3(100, -0.5f, 0), Vec3(300, 0.5f, 300), false, 1);
        ASSERT_TRUE(container->CreateAllPhysics());
        truck = static_cast<Vehicle*>(container->FindEntityByName("player_truck"));
        ASSERT_NE(truck, nullptr);
        BaseEntity* player = container->FindEntityByName("player");
        ASSERT_NE(player, nullptr);
        // The player and the truck are looked up as two entities; here the truck becomes the
        // player's child and is marked as driven by the player before a test moves it.
        player->AddChild(truck);
        truck->SetPlayerControlled(true);
    }
    void TearDown() override
    {
        // The stub and the mission table go while the script server can still run Lua. The
        // particle storage goes last, after the level whose bonuses hold effects, the reverse of
        // SetUp.
        RunLua("UI = nil Mission = nil");
        LevelTest::TearDown();
        ParticlesStorage::Destroy();
    }
    TrackMissionHooks mission;
    Vehicle* truck = nullptr;
};

TEST_F(TestTrackPickups, ARepairBonusMendsTheTruckAndGlowsAgain)
{
    // The cast proves nothing by itself; the class check on the next line has to pass before a
    // Bonus method is called. A null result stays null through the cast.
    auto* bonus = static_cast<Bonus*>(container->FindEntityByName("bonus_repair_bottom"));
    ASSERT_TRUE(bonus && IsGameClass(bonus, GameClass::Bonus));
    ASSERT_NE(container->FindEntityByName("bonus_repair_top"), nullptr);
    ASSERT_NE(bonus->GetWorkEffect(), nullptr);
    EXPECT_STREQ(bonus->GetWorkEffect()->GetEffectName(), "particles\\fx\\bonus_glow.fx");
    {
        // The glow (with its crystal model) and the burst read without a complaint.
        LogCapture log(LOG_MASK_ALL);
        ParticlesStorage* storage = ParticlesStorage::Get();
        EXPECT_TRUE(storage->LoadEffect("particles/fx/bonus_glow.fx"));
        EXPECT_TRUE(storage->LoadEffect("particles/fx/bonus_take.fx"));
        for (const auto& line : log.Lines())
            EXPECT_NE(line.level, u32(LOG_ERROR)) << line.text;
    }
    EXPECT_STREQ(bonus->GetBonusType(), "repair");
    // Well below the maximum, so that the comparison with m_maxHealth after the drive shows a
    // repair.
    truck->m_health = 10.0f;
    // Along the bottom straight through the bonus at 60 km/h.
    const Vec3 at = bonus->GetPosition();
    // Starts 15 m short of the bonus, facing +x. The body is then teleported to the entity's new
    // matrix so both begin the run at the same place.
    truck->SetPositionDirection(at + Vec3(-15.0f, 0.8f, 0.0f), Vec3(1.0f, 0.0f, 0.0f));
    truck->m_actor->Teleport(truck->GetWorldMatrix());
    // The speed is set anew before each frame so that nothing on the way slows the truck. 15 m at
    // 16.7 m/s takes about 0.9 s, some 54 frames of 1/60 s, which leaves room within the 90; the
    // loop ends early once the bonus is taken.
    for (int i = 0; i < 90 && bonus->IsAvailable(); ++i) {
        truck->SetLinearVelocity(Vec3(16.7f, 0.0f, 0.0f));
        Frame();
    }
    EXPECT_FALSE(bonus->IsAvailable());
    EXPECT_EQ(truck->m_health, truck->m_maxHealth);
    EXPECT_NE(LuaString("shown").find("Repaired/2;"), std::string::npos) << LuaString("shown");
    truck->SetPosition(Vec3(0, 1, 0));
    truck->m_actor->Teleport(truck->GetWorldMatrix());
    // 300 steps of 0.05 s make the 15 s. Just the game clock and the event queue advance, with no
    // Frame and so no driving, which means the bonus has to come back through a queued event.
    for (int i = 0; i < 300; ++i) {
        EntityContainer::s_time += 0.05f;
        events->Update(0.05f);
    }
    EXPECT_TRUE(bonus->IsAvailable()) << "back after 15 s";
}

TEST_F(TestTrackPickups, TheKitAndTheAmmoBoxLieByThePad)
{
    for (const char* name : {"pad_medkit", "pad_ammo_box"}) {
        BaseEntity* e = container->FindEntityByName(name);
        ASSERT_TRUE(e && IsGameClass(e, GameClass::ItemBase)) << name;
        // Squared distances are compared, so the limit of 15 m from the origin is written as 15 *
        // 15.
        EXPECT_LT(e->GetPosition().DistanceSquared(Vec3(0, 0, 0)), 15.0f * 15.0f) << name;
        ASSERT_NE(e->m_actor, nullptr) << name;
    }
}

} // namespace
} // namespace zel::ai::test
