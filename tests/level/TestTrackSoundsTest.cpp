// The shipped test track's sounds with the game's own sound scripts and generated
// sounds, on the wave output: the pit's hum and its reach, the horn at the start line,
// the soundscapes by the pad and the far straight, the dimmed crate yard and the knock
// of a loose crate.
#include <algorithm>

#include "game/entities/SoundEntity.h"
#include "game/level/AmbientSound.h"
#include "game/level/CollisionSoundsList.h"
#include "game/level/EnvSoundscape.h"
#include "game/vehicles/Vehicle.h"
#include "kernel/Str.h"
#include "kernel/XmlFile.h"
#include "level/LevelSoundTestUtil.h"
#include "physics/PhysicsActor.h"
#include "script/ScriptServer.h"

namespace zel::ai::test {
namespace {

class TestTrackSounds : public LevelSoundTest {
protected:
    void SetUp() override
    {
        shippedSounds = true;
        LevelSoundTest::SetUp();
        ASSERT_TRUE(GameMaterialManager::Create());
        ASSERT_TRUE(GameMaterialManager::Get()->Load());
        GameMaterialManager::Get()->InitPhysMaterials();
        CollisionSoundsList::Register();
    }
    void TearDown() override
    {
        CollisionSoundsList::Unregister();
        LevelSoundTest::TearDown();
        GameMaterialManager::Destroy();
    }
    void LoadLevel()
    {
        // The game's AI table: the anchors' types.
        ASSERT_TRUE(ScriptServer::Get()->RunFile("scripts/AI/main.lua"));
        XmlFile doc;
        ASSERT_TRUE(doc.Load("levels/testtrack/testtrack/Scene.xml"));
        XmlFileNode::ConstIterT scene = doc.FindChild("Scene");
        ASSERT_NE(scene, doc.ChildrenEnd());
        XmlFileNode::ConstIterT entities = scene->FindChild("EntityContainer");
        ASSERT_NE(entities, scene->ChildrenEnd());
        ASSERT_TRUE(container->LoadFromXmlNode(*entities));
        EntityInnerContainer& table = container->GetMainTable();
        for (i32 i = table.GetHead(); i >= 0; i = table.GetNode(i).next)
            EXPECT_TRUE(table.GetNode(i).object->PostSpawn()) << table.GetNode(i).object->GetName();
        Box(Vec3(100, -0.5f, 0), Vec3(300, 0.5f, 300), false, 1);
        ASSERT_TRUE(container->CreateAllPhysics());
        truck = static_cast<Vehicle*>(container->FindEntityByName("player_truck"));
        ASSERT_NE(truck, nullptr);
        truck->SetPlayerControlled(true);
    }
    template <class T>
    T* Named(const char* name)
    {
        return dynamic_cast<T*>(container->FindEntityByName(name));
    }
    // The truck put there, and four frames with the physics step that fires the volumes.
    void Place(const Vec3& at)
    {
        truck->SetPosition(at);
        Frame(4);
    }

    Vehicle* truck = nullptr;
};

TEST_F(TestTrackSounds, HumHornSoundscapesAndTheDimmedYard)
{
    LoadLevel();
    AmbientSound* hum = Named<AmbientSound>("pit_hum");
    SoundEntity* horn = Named<SoundEntity>("lap_horn");
    ASSERT_TRUE(hum && horn);
    ASSERT_TRUE(hum->GetInstance().HasSounds()) << "generator_hum with its generated file";
    const Vec3 pit = hum->GetPosition();

    // The hum: louder near, gone 30 m away. What reaches the listener is the channel's
    // volume (at most full) times the library's own falloff, minDistance / distance.
    const float minDistance = hum->m_minDistance;
    Listen(pit + Vec3(0, 0, 4));
    Seconds(0.3f);
    ASSERT_TRUE(hum->GetChannel().IsPlaying());
    const float near = std::min(hum->GetChannel().GetVolume(), 1.0f) * minDistance / 4.0f;
    Listen(pit + Vec3(0, 0, 20));
    Seconds(0.3f);
    EXPECT_LT(std::min(hum->GetChannel().GetVolume(), 1.0f) * minDistance / 20.0f, near);
    Listen(pit + Vec3(0, 0, 31));
    Seconds(0.5f);
    EXPECT_FALSE(hum->GetChannel().IsPlaying());

    // The horn at each start-line crossing.
    Place(Vec3(0, 1, -30));
    EXPECT_FALSE(horn->IsPlayed());
    for (int lap = 0; lap < 2; ++lap) {
        Place(Vec3(0, 1, -5));
        EXPECT_TRUE(horn->IsPlayed()) << lap;
        EXPECT_TRUE(horn->GetChannel().IsPlaying()) << lap;
        Place(Vec3(0, 1, -30));
    }

    // Soundscapes: the pad's by the pad, the works' on the far straight.
    SoundscapeManager* scapes = SoundSystem::Get()->GetSoundscapes();
    Listen(Vec3(0, 2, 6));
    for (int i = 0; i < 4; ++i)
        scapes->Update(0.05f);
    EXPECT_STREQ(scapes->GetCurrentName().CStr(), "track_open");
    Listen(Vec3(190, 2, 4));
    for (int i = 0; i < 4; ++i)
        scapes->Update(0.05f);
    EXPECT_STREQ(scapes->GetCurrentName().CStr(), "track_works");
    Listen(Vec3(0, 2, 6));
    for (int i = 0; i < 4; ++i)
        scapes->Update(0.05f);
    EXPECT_STREQ(scapes->GetCurrentName().CStr(), "track_open");

    // Among the crates the ambience dims to 0.3 and comes back.
    Place(Vec3(-3.0f, 1, -22));
    for (int i = 0; i < 11; ++i)
        SoundSystem::Get()->Update(0.1f);
    EXPECT_NEAR(SoundSystem::Get()->GetGroup(3).current, 0.3f, 1e-3f);
    Place(Vec3(0, 1, 10));
    for (int i = 0; i < 11; ++i)
        SoundSystem::Get()->Update(0.1f);
    EXPECT_NEAR(SoundSystem::Get()->GetGroup(3).current, 1.0f, 1e-3f);
}

TEST_F(TestTrackSounds, KnockingALooseCrateSoundsOncePerHit)
{
    LoadLevel();
    BaseEntity* crate = container->FindEntityByName("loose_crate_1");
    ASSERT_NE(crate, nullptr);
    ASSERT_NE(crate->m_actor, nullptr) << "a body of its own";
    Frame(120); // the crates settle on the ground
    CollisionSoundsList::Clear();
    Listen(crate->GetPosition());
    // The truck driven into it at 30 km/h along the start straight.
    truck->SetPosition(crate->GetPosition() + Vec3(0.0f, 1.0f, 6.0f));
    truck->SetLinearVelocity(Vec3(0.0f, 0.0f, -30.0f / 3.6f));
    CollisionSoundsList::Clear();
    int frames = 0, requests = 0;
    for (; frames < 90 && requests == 0; ++frames) {
        PhysicsWorld::Update(LEVEL_DT);
        requests = CollisionSoundsList::GetCollisionCount();
    }
    // The crate's knock once; the truck's own crash sound ("_veh", priority 1 for the
    // player's truck) comes with the vehicle's damage.
    int knocks = 0;
    for (int i = 0; i < requests; ++i) {
        const CollisionSoundsList::Request& r = CollisionSoundsList::GetCollision(i);
        ASSERT_NE(r.script, nullptr);
        knocks += StrCmp(r.script->name.CStr(), "impact_wood") == 0;
        if (StrCmp(r.script->name.CStr(), "impact_wood_veh") == 0)
            EXPECT_EQ(r.priority, 1);
    }
    EXPECT_EQ(knocks, 1) << "one knock in the frame of the hit";
    const int before = PlayingChannels();
    CollisionSoundsList::PlayCollisionSounds();
    EXPECT_EQ(PlayingChannels(), before + requests);
}

} // namespace
} // namespace zel::ai::test
