// Particles in the application's own frame on the null device with the game's data: the
// render step updates spawned effects and their batches reach the device; a one-shot
// effect is gone within three seconds, and a level reload leaves no spawned effect.
#include <gtest/gtest.h>

#include "app/Application.h"
#include "engine/ModelManager.h"
#include "engine/ParticlesStorage.h"
#include "kernel/FileServer.h"
#include "kernel/Kernel.h"
#include "kernel/MessageSystem.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/RenderState.h"
#include "rendersystem/RenderTestUtil.h"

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
        ASSERT_GT(rend::MaterialManager::Get()->LoadPatterns(), 0u);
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
    for (i32 id : {MSG_RELOAD_LEVEL, MSG_START_GAME, MSG_LOAD_TEST_SAVE}) {
        storage->SpawnEffectAt("particles/fx/wheel_dust.fx", Vec3());
        storage->SpawnEffectAt("particles/fx/smoke_puff.fx", Vec3());
        Frames(2);
        ASSERT_EQ(storage->GetSpawnedCount(), 2u);
        KernelMessage msg;
        msg.id = id;
        app.HandleMessage(msg);
        EXPECT_EQ(storage->GetSpawnedCount(), 0u) << id;
    }
    Kernel::Get()->GetMessageSystem()->DeliverDue(0.0f);
}

} // namespace
} // namespace zel::test
