// The shipped post-effect script on the OpenGL backend: a white square on black bleeds
// light into the black around it through the bloom, and with g_drawPostEffects 0 the
// frame around it stays black.
#include <gtest/gtest.h>

#include <thread>

#include "engine/PostEffects.h"
#include "kernel/CVar.h"
#include "kernel/FileServer.h"
#include "rendersystem/DrawTestUtil.h"
#include "rendersystem/HelperDraw.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/RenderState.h"
#include "script/ScriptServer.h"

namespace zel::test {

namespace {

class PostEffectsGl : public GlRenderTest {
protected:
    void TearDown() override
    {
        PostEffectsManager::Shutdown();
        rend::HelperDraw::Destroy();
        ScriptServer::Get()->Shutdown();
        FileServer::Get()->Shutdown();
        CVar::Find("g_drawPostEffects")->SetText("1");
        GlRenderTest::TearDown();
    }
    void DrawFrame()
    {
        rend::ResetMatrixStacks();
        rend::MeshRenderer::SetupFrameConstants();
        // Identity view and projection: clip space, pixels 56 to 72 of the 128 x 128 frame.
        rend::HelperDraw::SolidBox(Vec3(-0.125f, -0.125f, 0.4f), Vec3(0.125f, 0.125f, 0.6f), Matrix4(), 0xFFFFFFFFu,
                                   1.0f);
        if (PostEffectsManager::IsEnabled())
            PostEffectsManager::Apply();
        rend::MeshRenderer::SwapCommandLists();
        std::thread job([] { rend::MeshRenderer::DrawAndPresent(); });
        job.join();
    }
    static u32 Red(u32 p) { return (p >> 16) & 0xFF; }

    TempDir m_dir;
};

} // namespace

TEST_F(PostEffectsGl, ABrightSquareBleedsIntoItsSurroundings)
{
    WriteFile(m_dir.File("DataSources.txt"), ShippedDataSources());
    ASSERT_TRUE(FileServer::Get()->Initialize(m_dir.File("DataSources.txt").c_str()));
    StartGl(128, 128);
    if (IsSkipped())
        return;
    ASSERT_GT(rend::MaterialManager::Get()->LoadPatterns(), 0u);
    ASSERT_TRUE(ScriptServer::Get()->Initialize());
    ASSERT_TRUE(rend::HelperDraw::Create());
    {
        LogCapture log(LOG_MASK_PROBLEMS);
        PostEffectsManager::Init();
        for (const LogCapture::Line& line : log.Lines())
            ADD_FAILURE() << line.text;
    }
    ASSERT_TRUE(PostEffectsManager::IsInitialized());

    DrawFrame();
    DrawFrame(); // the targets hold a drawn frame
    EXPECT_GT(Red(Pixel(64, 64)), 200u) << "the square";
    const u32 near = Red(Pixel(64, 74));
    EXPECT_GT(near, 8u) << "the bloom two pixels below the square";
    EXPECT_EQ(Red(Pixel(8, 8)), 0u) << "far away";

    CVar::Find("g_drawPostEffects")->SetText("0");
    DrawFrame();
    EXPECT_GT(Red(Pixel(64, 64)), 200u);
    EXPECT_EQ(Red(Pixel(64, 74)), 0u) << "no bloom without the post effects";
}

} // namespace zel::test
