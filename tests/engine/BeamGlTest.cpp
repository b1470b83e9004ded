// A laser beam on the OpenGL backend with the shipped "LaserBeam" pattern: a red beam
// across the view reads back red along its line and leaves the black frame above it
// black; without its frame stamp it is not drawn.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "engine/BeamRenderer.h"
#include "engine/ModelManager.h"
#include "engine/Scene.h"
#include "kernel/FileServer.h"
#include "rendersystem/Camera.h"
#include "rendersystem/DrawTestUtil.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/RenderState.h"
#include "support/TestUtil.h"

namespace zel::test {

namespace {

class BeamGl : public GlRenderTest {
protected:
    void TearDown() override
    {
        BeamRenderer::Shutdown();
        m_camera.reset();
        Scene::Destroy();
        ModelManager::Destroy();
        FileServer::Get()->Shutdown();
        GlRenderTest::TearDown();
    }
    void DrawFrame()
    {
        rend::ResetMatrixStacks();
        m_camera->Apply();
        Scene::PrepareFrame();
        BeamRenderer::Get()->Render();
        rend::MeshRenderer::SwapCommandLists();
        std::thread job([] { rend::MeshRenderer::DrawAndPresent(); });
        job.join();
    }

    TempDir m_dir;
    std::unique_ptr<rend::Camera> m_camera;
};

} // namespace

TEST_F(BeamGl, ARedLaserReadsBackRedAlongItsLine)
{
    WriteFile(m_dir.File("DataSources.txt"), ShippedDataSources());
    ASSERT_TRUE(FileServer::Get()->Initialize(m_dir.File("DataSources.txt").c_str()));
    StartGl(128, 128);
    if (IsSkipped())
        return;
    ASSERT_GT(zel::test::LoadShippedPatterns(), 0u);
    ModelManager::Create();
    Scene::Create();
    BeamRenderer* beams = BeamRenderer::Create();
    ASSERT_NE(beams, nullptr);
    m_camera = std::make_unique<rend::Camera>(1.0f, 1.0f);
    m_camera->SetPosition({0, 0, -5});
    m_camera->SetTarget({0, 0, 10});
    m_camera->SetNearFar(0.1f, 100.0f);

    const i32 b = beams->AddLaserBeam(true);
    beams->SetBeam(b, Vec3(-3, 0, 5), Vec3(3, 0, 5), 0.6f);
    Beam* beam = beams->GetBeam(b);
    ASSERT_NE(beam, nullptr);
    beam->colour = 0xFFFF0000u;
    beam->frame = beams->GetFrame();
    DrawFrame();
    for (int x : {32, 64, 96}) {
        const u32 p = Pixel(x, 64);
        EXPECT_GT((p >> 16) & 0xFF, 80u) << std::hex << p << " at " << std::dec << x;
        EXPECT_LT((p >> 8) & 0xFF, 16u) << std::hex << p;
        EXPECT_LT(p & 0xFF, 16u) << std::hex << p;
    }
    EXPECT_EQ(Pixel(64, 16) & 0x00FFFFFFu, 0u) << "above the beam";

    DrawFrame(); // not stamped for this frame
    EXPECT_EQ(Pixel(64, 64) & 0x00FFFFFFu, 0u);
}

} // namespace zel::test
