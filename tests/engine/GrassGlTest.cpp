// Grass on the OpenGL backend with the shipped grass pattern and the generated tuft: a
// patch of tufts at 100 m is drawn, the same patch at 180 m is not, and the wind moves
// the blades between frames half a second apart.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/Grass.h"
#include "engine/ModelManager.h"
#include "kernel/FileServer.h"
#include "rendersystem/Camera.h"
#include "rendersystem/DrawTestUtil.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/RenderState.h"
#include "support/TestUtil.h"

namespace zel::test {

namespace {

void GrassGlPut(std::string& out, const void* p, size_t n)
{
    out.append(static_cast<const char*>(p), n);
}

// Version 2: the tuft, one type without a colormap, a 15 x 10 patch of tufts centred
// on (0, 0, z) with 0.3 m between them.
std::string GrassGlPatch(float z)
{
    std::string out;
    const u32 head[] = {GRASS_FILE_MARKER_V2, 1, 0, 21};
    GrassGlPut(out, head, sizeof head);
    out += "models/grass/tuft.mdl";
    const u32 types = 1, noTexture = 0;
    GrassGlPut(out, &types, 4);
    GrassGlPut(out, &noTexture, 4);
    const float type[7] = {-100, 0, -100, 400, 1000, 400, 0};
    GrassGlPut(out, type, sizeof type);
    const u32 count = 150;
    GrassGlPut(out, &count, 4);
    for (u32 i = 0; i < count; ++i) {
        GrassInstance g;
        g.shaderIndex = u8(i % 8);
        g.x = (float(i % 15) - 7.0f) * 0.3f;
        g.z = z + (float(i / 15) - 5.0f) * 0.3f;
        g.shaderValue1 = 1.5f;
        g.shaderValue2 = float(i % 10);
        GrassGlPut(out, &g, sizeof g);
    }
    return out;
}

class GrassGl : public GlRenderTest {
protected:
    void TearDown() override
    {
        m_grass.reset();
        m_camera.reset();
        ModelManager::Destroy();
        FileServer::Get()->Shutdown();
        GlRenderTest::TearDown();
    }
    // The patch at z drawn from the origin, looking along +z just above the ground.
    bool Start()
    {
        WriteFile(m_dir.File("data/levels/g/near/Grass.dat"), GrassGlPatch(100.0f));
        WriteFile(m_dir.File("data/levels/g/far/Grass.dat"), GrassGlPatch(180.0f));
        WriteFile(m_dir.File("DataSources.txt"), m_dir.File("data") + "\n" + ShippedDataSources());
        if (!FileServer::Get()->Initialize(m_dir.File("DataSources.txt").c_str()))
            return false;
        StartGl(128, 128);
        if (IsSkipped())
            return false;
        if (zel::test::LoadShippedPatterns() == 0)
            return false;
        ModelManager::Create();
        m_camera = std::make_unique<rend::Camera>(1.0f, 0.06f);
        m_camera->SetPosition({0, 0.4f, 0});
        m_camera->SetTarget({0, 0.4f, 10});
        m_camera->SetNearFar(0.1f, 400.0f);
        m_leaf.box = Aabb(Vec3(-1000, -1000, -1000), Vec3(1000, 1000, 1000));
        m_leaf.drawnFrame = &m_stamp;
        return true;
    }
    void DrawFrame(float time)
    {
        rend::ResetMatrixStacks();
        m_camera->Apply();
        rend::MeshRenderer::SetupFrameConstants();
        m_grass->GetWind().Update(time);
        m_grass->Render(m_stamp, m_camera->GetPosition(), m_camera->GetDirection(), m_camera->GetNear());
        rend::MeshRenderer::SwapCommandLists();
        std::thread job([] { rend::MeshRenderer::DrawAndPresent(); });
        job.join();
    }
    std::vector<u32> Frame()
    {
        std::vector<u32> pixels;
        for (int y = 0; y < 128; ++y)
            for (int x = 0; x < 128; ++x)
                pixels.push_back(Pixel(x, y));
        return pixels;
    }
    static u32 Lit(const std::vector<u32>& pixels)
    {
        u32 n = 0;
        for (u32 p : pixels)
            n += ((p >> 8) & 0xFF) > 24;
        return n;
    }

    TempDir m_dir;
    std::unique_ptr<rend::Camera> m_camera;
    std::unique_ptr<Grass> m_grass;
    GrassSceneLeaf m_leaf;
    u32 m_stamp = 1;
};

} // namespace

TEST_F(GrassGl, ATuftPatchShowsAt100MetresNotAt180AndSwaysInTheWind)
{
    LogCapture log;
    const bool started = Start();
    if (IsSkipped())
        return;
    ASSERT_TRUE(started);
    m_grass = std::make_unique<Grass>();
    ASSERT_TRUE(m_grass->Load("levels/g/near/Grass.dat", &m_leaf, 1));
    ASSERT_GT(m_grass->GetModel(0).perCopy, 0u);
    m_grass->GetWind().SetBaseStrength(1.0f);
    float t = 0.0f;
    for (int i = 0; i < 60; ++i)
        m_grass->GetWind().Update(t += 0.03f);
    DrawFrame(t);
    EXPECT_EQ(m_grass->GetDrawCalls(), 1u);
    const std::vector<u32> first = Frame();
    EXPECT_GT(Lit(first), 20u);
    DrawFrame(t + 0.5f);
    const std::vector<u32> later = Frame();
    EXPECT_GT(Lit(later), 20u);
    EXPECT_NE(first, later);

    ASSERT_TRUE(m_grass->Load("levels/g/far/Grass.dat", &m_leaf, 1));
    DrawFrame(t + 1.0f);
    EXPECT_EQ(m_grass->GetDrawCalls(), 0u);
    EXPECT_EQ(Lit(Frame()), 0u);
    // The pattern's program links: the samplers keep the same binding in both stages.
    EXPECT_FALSE(log.Contains(LOG_ERROR, ""));
}

} // namespace zel::test
