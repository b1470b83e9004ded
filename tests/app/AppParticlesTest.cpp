// Particles in the application's own frame on the null device with the game's data: the
// render step updates spawned effects and their batches reach the device; a one-shot
// effect is gone within three seconds, and a level reload leaves no spawned effect. On
// the test track loaded by the application's level load, effects spawned the way the
// game spawns them are drawn only where the scene sees them.
#include <gtest/gtest.h>

#include "app/AppServices.h"
#include "app/Application.h"
#include "engine/ModelManager.h"
#include "engine/ParticleEffect.h"
#include "engine/ParticleEffectInstance.h"
#include "engine/ParticleScene.h"
#include "engine/ParticlesStorage.h"
#include "engine/Scene.h"
#include "game/entities/GameMaterial.h"
#include "kernel/CVar.h"
#include "kernel/FileServer.h"
#include "kernel/Kernel.h"
#include "kernel/MessageSystem.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/RenderState.h"
#include "rendersystem/RenderTestUtil.h"
#include "script/ScriptServer.h"
#include "support/TestUtil.h"

namespace zel::test {
namespace {

class AppParticlesTest : public NullDeviceTest {
protected:
    void SetUp() override
    {
        NullDeviceTest::SetUp();
        WriteFile(m_data.File("DataSources.txt"), ShippedDataSources());
        ASSERT_TRUE(FileServer::Get()->Initialize(m_data.File("DataSources.txt").c_str()));
        ASSERT_TRUE(StartNull(640, 480));
        ASSERT_GT(zel::test::LoadShippedPatterns(), 0u);
        ASSERT_NE(ModelManager::Create(), nullptr);
        ASSERT_TRUE(ParticlesStorage::Create());
        Kernel::Get()->GetMessageSystem()->DeliverDue(0.0f);
    }
    void TearDown() override
    {
        m_frame.WaitForDrawJob();
        ParticlesStorage::Destroy();
        ModelManager::Destroy();
        NullDeviceTest::TearDown();
        FileServer::Get()->Shutdown();
    }
    void Frames(int n)
    {
        for (int i = 0; i < n; ++i) {
            m_frame.Render(1.0f / 30.0f);
            m_frame.WaitForDrawJob();
        }
    }

    TempDir m_data;
    AppSubsystems m_frame;
};

TEST_F(AppParticlesTest, SparksPlayInTheFrameAndAreGoneWithinThreeSeconds)
{
    ParticlesStorage* storage = ParticlesStorage::Get();
    LogCapture log(LOG_MASK_PROBLEMS);
    ASSERT_TRUE(storage->LoadEffect("particles/fx/sparks.fx")); // the precache
    storage->SpawnEffectAt("particles/fx/sparks.fx", Vec3(0.0f, 1.0f, 10.0f));
    ASSERT_EQ(storage->GetSpawnedCount(), 1u);
    const u32 before = Device()->primitivesDrawn;
    Frames(6);
    EXPECT_GT(storage->CountParticles(), 0u);
    EXPECT_GT(Device()->primitivesDrawn, before) << "sparks and their trails reach the device";
    Frames(84);
    EXPECT_EQ(storage->CountParticles(), 0u);
    EXPECT_EQ(storage->GetSpawnedCount(), 0u) << "a finished one-shot effect is retired";
    for (const LogCapture::Line& line : log.Lines())
        ADD_FAILURE() << line.text;
}

// On a device that draws no frame (the game's headless null device) the frame still
// moves the effect on and retires it in the same time, and each frame is presented, but
// nothing reaches the device: not the sparks' batches, not their trails.
TEST_F(AppParticlesTest, OnADeviceThatDrawsNoFrameSparksPlayAndRetireUndrawn)
{
    null->drawFrames = false;
    ParticlesStorage* storage = ParticlesStorage::Get();
    ASSERT_TRUE(storage->LoadEffect("particles/fx/sparks.fx"));
    storage->SpawnEffectAt("particles/fx/sparks.fx", Vec3(0.0f, 1.0f, 10.0f));
    const u32 presents = Device()->presentCount;
    Frames(6);
    EXPECT_GT(storage->CountParticles(), 0u);
    EXPECT_EQ(Device()->presentCount, presents + 6);
    EXPECT_EQ(Device()->primitivesDrawn, 0u);
    EXPECT_EQ(Device()->drawCount, 0u);
    Frames(84);
    EXPECT_EQ(storage->CountParticles(), 0u);
    EXPECT_EQ(storage->GetSpawnedCount(), 0u);
}

TEST_F(AppParticlesTest, EffectsNearTheCameraPlayFarFromTheOrigin)
{
    // 1 km out: past the 200 m activation distance from the origin, 10 m from the camera.
    Matrix4 view;
    view.SetLookAt(Vec3(1000, 2, 0), Vec3(0, 1, 0), Vec3(1000, 2, 10));
    rend::SetTopViewMatrix(view);
    ParticlesStorage* storage = ParticlesStorage::Get();
    ASSERT_TRUE(storage->LoadEffect("particles/fx/sparks.fx"));
    storage->SpawnEffectAt("particles/fx/sparks.fx", Vec3(1000, 1, 10));
    Frames(3);
    EXPECT_GT(storage->CountParticles(), 0u);
    rend::ResetMatrixStacks();
}

TEST_F(AppParticlesTest, LevelChangesLeaveNoSpawnedEffect)
{
    AppSubsystems quiet; // starts and reloads nothing
    Application app(nullptr, nullptr);
    app.SetSubsystems(&quiet);
    ParticlesStorage* storage = ParticlesStorage::Get();
    storage->LoadEffect("particles/fx/wheel_dust.fx");
    storage->LoadEffect("particles/fx/smoke_puff.fx");
    for (i32 id : {MSG_RELOAD_LEVEL, MSG_START_GAME}) {
        storage->SpawnEffectAt("particles/fx/wheel_dust.fx", Vec3());
        storage->SpawnEffectAt("particles/fx/smoke_puff.fx", Vec3());
        Frames(2);
        ASSERT_EQ(storage->GetSpawnedCount(), 2u);
        KernelMessage msg;
        msg.id = id;
        app.HandleMessage(msg);
        EXPECT_EQ(storage->GetSpawnedCount(), 0u) << id;
    }
    // A save that is not loaded leaves the running level as it was, its effects playing
    // (a load that replaces the level clears them with the level).
    storage->SpawnEffectAt("particles/fx/wheel_dust.fx", Vec3());
    Frames(2);
    KernelMessage load;
    load.id = MSG_LOAD_TEST_SAVE;
    app.HandleMessage(load);
    EXPECT_EQ(storage->GetSpawnedCount(), 1u);
    storage->ClearSpawnedEffects();
    Kernel::Get()->GetMessageSystem()->DeliverDue(0.0f);
}

// The test track loaded by the application's own level load with the game's materials
// booted; the free camera stands over the start looking down the straight (-z).
class AppParticlesLevelTest : public NullDeviceTest {
protected:
    void SetUp() override
    {
        NullDeviceTest::SetUp();
        WriteFile(m_data.File("DataSources.txt"), ShippedDataSources());
        ASSERT_TRUE(FileServer::Get()->Initialize(m_data.File("DataSources.txt").c_str()));
        ASSERT_TRUE(ScriptServer::Get()->Initialize());
        ASSERT_TRUE(StartNull(640, 480));
        ASSERT_GT(zel::test::LoadShippedPatterns(), 0u);
        CreateModelsParticlesBeams(); // as the game boots: the storage answers effect requests
        ASSERT_NE(ParticlesStorage::Get(), nullptr);
        ai::GameMaterialManager* materials = ai::GameMaterialManager::Create();
        ASSERT_TRUE(materials && materials->Load());
        Kernel::Get()->GetMessageSystem()->DeliverDue(0.0f);
        SetApplication(&m_app);
        m_app.SetSubsystems(&m_frame);
        m_app.CreateCameras();
        m_started = true;
        ASSERT_TRUE(m_app.LoadLevel("levels/testtrack/testtrack", false, false, false));
        ASSERT_NE(Scene::Get(), nullptr);
        Look(Vec3(0, 1, 10), Vec3(0, 1, -30));
    }
    void TearDown() override
    {
        m_frame.WaitForDrawJob();
        if (m_started) {
            SetApplication(nullptr);
            m_app.DestroyCameras();
            m_app.ReleaseLevelScene();
        }
        ai::GameMaterialManager::Destroy();
        ShutdownPrecacherModelsParticlesBeams();
        NullDeviceTest::TearDown();
        ScriptServer::Get()->Shutdown();
        FileServer::Get()->Shutdown();
        CVar::Find("ed_levelName")->SetText("");
        for (const char* name : {"ed_camMode", "cam_nearPlane", "cam_farPlane", "ed_showGrid"})
            CVar::Find(name)->SetText(CVar::Find(name)->GetDefaultText());
    }
    void Look(const Vec3& eye, const Vec3& target)
    {
        rend::Camera* free = m_app.GetFreeCamera();
        free->SetPosition(eye);
        free->SetTarget(target);
        m_app.UpdateCamera(0.0f);
    }
    void Frames(int n)
    {
        for (int i = 0; i < n; ++i) {
            m_frame.Render(1.0f / 30.0f);
            m_frame.WaitForDrawJob();
        }
    }
    // What the frames queue on the device.
    u32 DrawnOver(int frames)
    {
        const u32 before = Device()->primitivesDrawn;
        Frames(frames);
        return Device()->primitivesDrawn - before;
    }
    // A hit on the default material, as a vehicle's collision plays it.
    void VehicleHit(const Vec3& at)
    {
        ai::GameMaterialManager* materials = ai::GameMaterialManager::Get();
        materials->PlayEffect(materials->FindMaterial(ai::GAME_MATERIAL_DEFAULT), at, Vec3(0, 1, 0), "vehicle_hit",
                              nullptr, 0, ai::MATERIAL_EFFECT_PARTICLES);
    }

    TempDir m_data;
    AppSubsystems m_frame;
    Application m_app{nullptr, nullptr};
    bool m_started = false;
};

TEST_F(AppParticlesLevelTest, AVehicleHitTenMetresAheadShowsSparksGoneWithinThreeSeconds)
{
    ParticlesStorage* storage = ParticlesStorage::Get();
    EXPECT_EQ(GetParticlesScene(), Scene::Get()) << "the level's scene is the storage's";
    const u32 empty = DrawnOver(2); // the track alone
    LogCapture log(LOG_MASK_PROBLEMS);
    VehicleHit(Vec3(0, 1, 0));
    ASSERT_EQ(storage->GetSpawnedCount(), 1u);
    const ParticleEffectInstance* sparks = storage->GetSpawned(0);
    EXPECT_EQ(sparks->definition, storage->FindEffect("particles/fx/sparks.fx"));
    EXPECT_NE(sparks->sceneItem, -1) << "a scene item of its own";
    EXPECT_EQ(sparks->transform.GetTranslation(), Vec3(0, 1, 0));
    const u32 drawn = DrawnOver(2);
    EXPECT_TRUE(Scene::Get()->IsItemVisible(sparks->sceneItem)) << "in view of the frame's camera";
    EXPECT_GT(storage->CountParticles(), 0u);
    EXPECT_GT(drawn, empty) << "the sparks reach the device";
    Frames(88); // three seconds in all
    EXPECT_EQ(storage->CountParticles(), 0u);
    EXPECT_EQ(storage->GetSpawnedCount(), 0u);
    EXPECT_EQ(DrawnOver(2), empty) << "nothing of them is drawn any more";
    for (const LogCapture::Line& line : log.Lines())
        ADD_FAILURE() << line.text;
}

TEST_F(AppParticlesLevelTest, AnEffectOutsideTheVisibleZonesIsNotDrawn)
{
    // Puffs without trails, so that every primitive they queue passes the visibility test;
    // six frames, for the first of 14 a second to be born.
    ParticlesStorage* storage = ParticlesStorage::Get();
    ASSERT_TRUE(storage->LoadEffect("particles/fx/smoke_puff.fx"));
    const Aabb bounds = Scene::Get()->GetBounds();
    // Straight ahead but past the end of every zone, within the distance effects run at.
    const Vec3 outside(0, 1, bounds.min.z - 20.0f);
    ASSERT_LT(outside.Distance(Vec3(0, 1, 10)), PARTICLE_SPAWN_DISTANCE) << "the track is longer than expected";
    const u32 empty = DrawnOver(6);
    storage->SpawnEffectAt("particles/fx/smoke_puff.fx", outside);
    const u32 outsideDrawn = DrawnOver(6);
    EXPECT_GT(storage->CountParticles(), 0u) << "it runs";
    EXPECT_EQ(outsideDrawn, empty) << "but is not drawn";
    storage->SpawnEffectAt("particles/fx/smoke_puff.fx", Vec3(0, 1, 0));
    EXPECT_GT(DrawnOver(6), empty) << "the one in view is";
}

TEST_F(AppParticlesLevelTest, AReloadOrANewLoadLeavesNoEffectAndTheNewSceneSeesNewOnes)
{
    ParticlesStorage* storage = ParticlesStorage::Get();
    VehicleHit(Vec3(0, 1, 0));
    Frames(2);
    ASSERT_EQ(storage->GetSpawnedCount(), 1u);
    KernelMessage reload; // what "map_reload" posts
    reload.id = MSG_RELOAD_LEVEL;
    m_app.HandleMessage(reload);
    EXPECT_EQ(storage->GetSpawnedCount(), 0u);
    EXPECT_EQ(storage->CountParticles(), 0u);

    VehicleHit(Vec3(0, 1, 0));
    Frames(2);
    LogCapture log(LOG_MASK_PROBLEMS);
    ASSERT_TRUE(m_app.LoadLevel("levels/testtrack/testtrack", false, false, false));
    EXPECT_EQ(storage->GetSpawnedCount(), 0u);
    EXPECT_EQ(GetParticlesScene(), Scene::Get());
    Look(Vec3(0, 1, 10), Vec3(0, 1, -30));
    const u32 empty = DrawnOver(2);
    VehicleHit(Vec3(0, 1, 0));
    EXPECT_GT(DrawnOver(2), empty) << "the new scene's item is seen";
    for (const LogCapture::Line& line : log.Lines())
        if (line.level >= LOG_WARNING && line.text.find("item") != std::string::npos)
            ADD_FAILURE() << line.text;
}

} // namespace
} // namespace zel::test
