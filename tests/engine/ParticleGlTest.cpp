// Particle sprites on the OpenGL backend through the shipped "particles/Default" pattern
// and its shaders: three sprites seen from 10 m show at their projections with the clear
// colour between them, and an animated sprite shows the frame its index picks from a
// strip of four colours.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/ModelTestUtil.h"
#include "engine/ParticleEffect.h"
#include "engine/ParticleSystem.h"
#include "engine/ParticleTestUtil.h"
#include "engine/ParticleVisualizer.h"
#include "engine/ParticlesStorage.h"
#include "rendersystem/DrawTestUtil.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/RenderState.h"
#include "support/TestUtil.h"

namespace zel::test {

namespace {

// A 32-bit TGA, top row first, of ARGB pixels.
std::string Tga(u32 width, u32 height, const std::vector<u32>& argb)
{
    std::string t(18, '\0');
    t[2] = 2;
    t[12] = char(width & 0xFF);
    t[13] = char(width >> 8);
    t[14] = char(height & 0xFF);
    t[15] = char(height >> 8);
    t[16] = 32;
    t[17] = 0x28; // eight alpha bits, top row first
    for (u32 p : argb)
        for (int k = 0; k < 4; ++k)
            t.push_back(char((p >> (8 * k)) & 0xFF)); // blue, green, red, alpha
    return t;
}

class ParticleGl : public GlRenderTest {
protected:
    void TearDown() override
    {
        for (auto& l : m_lists)
            l->ReleaseAll();
        m_lists.clear();
        m_effects.clear();
        ParticlesStorage::Destroy();
        FileServer::Get()->Shutdown();
        GlRenderTest::TearDown();
    }
    void Start()
    {
        WriteFile(m_dir.File("data/textures/test/white.tga"), Tga(2, 2, {~0u, ~0u, ~0u, ~0u}));
        WriteFile(m_dir.File("data/textures/test/strip.tga"),
                  Tga(4, 1, {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu}));
        WriteFile(m_dir.File("DataSources.txt"), ShippedDataSources() + m_dir.File("data") + "\n");
        ASSERT_TRUE(FileServer::Get()->Initialize(m_dir.File("DataSources.txt").c_str()));
        StartGl(128, 128);
        if (IsSkipped())
            return;
        ASSERT_GT(zel::test::LoadShippedPatterns(), 0u);
        ASSERT_TRUE(ParticlesStorage::Create());
    }
    ParticleVisualizer* Visualizer(const std::string& type, const char* texture, const std::string& keys = "")
    {
        LogCapture log(LOG_MASK_PROBLEMS);
        m_effects.push_back(ParseEffect("effect { system s { type " + type + " { " + keys +
                                        " material particles/Default { param DiffuseSampler { sampler { "
                                        "texture \"" + texture + "\" magFilter Point minFilter Point } } } } } }"));
        for (const LogCapture::Line& line : log.Lines())
            ADD_FAILURE() << line.text;
        return m_effects.back() ? m_effects.back()->systems[0]->visualizer : nullptr;
    }
    ParticleList& List(const std::vector<Particle>& particles)
    {
        m_lists.push_back(std::make_unique<ParticleList>());
        ParticleList& l = *m_lists.back();
        EXPECT_TRUE(l.Init(Particle{}));
        for (const Particle& p : particles)
            *l.Add() = p;
        return l;
    }
    // One frame seen from (0, 0, -10) looking at the origin, 90 degrees high.
    void DrawFrame(ParticleVisualizer* v, const ParticleList& l)
    {
        ParticlesStorage::Get()->UpdateEffects(0.0f);
        v->batchesDrawn = 0;
        Matrix4 view, projection;
        view.SetLookAt(Vec3(0, 0, -10), Vec3(0, 1, 0), Vec3(0, 0, 0));
        projection.SetPerspective(1.5707964f, 1.0f, 0.5f, 100.0f);
        rend::ResetMatrixStacks();
        rend::SetTopViewMatrix(view);
        rend::SetTopProjectionMatrix(projection);
        rend::MeshRenderer::SetupFrameConstants();
        v->Draw(l, Matrix4(), 0, 100.0f);
        rend::MeshRenderer::SwapCommandLists();
        std::thread job([] { rend::MeshRenderer::DrawAndPresent(); });
        job.join();
    }

    TempDir m_dir;
    std::vector<std::unique_ptr<ParticleEffect>> m_effects;
    std::vector<std::unique_ptr<ParticleList>> m_lists;
};

Particle At(float x, float size)
{
    Particle p{};
    p.position = Vec3(x, 0, 0);
    p.lifetime = 1.0f;
    p.scaleX = p.scaleY = size;
    p.color = 0xFFFFFFFFu;
    return p;
}

} // namespace

TEST_F(ParticleGl, SpritesShowAtTheirProjectionsWithClearBetween)
{
    Start();
    if (IsSkipped())
        return;
    ParticleVisualizer* v = Visualizer("sprites", "textures/test/white");
    ASSERT_NE(v, nullptr);
    const ParticleList& l = List({At(-2, 0.5f), At(0, 0.5f), At(2, 0.5f)});
    DrawFrame(v, l);
    EXPECT_EQ(v->batchesDrawn, 1u);
    // x / z = 0.2 of the half-width: 12.8 pixels either side of the centre.
    const u32 clear = Pixel(5, 5);
    for (int x : {51, 64, 77})
        EXPECT_EQ(Pixel(x, 64) & 0xFFFFFFu, 0xFFFFFFu) << "a sprite at pixel " << x;
    for (int x : {57, 71, 30, 98})
        EXPECT_EQ(Pixel(x, 64), clear) << "clear at pixel " << x;
    EXPECT_NE(clear & 0xFFFFFFu, 0xFFFFFFu);
}

TEST_F(ParticleGl, AnAnimatedSpriteShowsTheFrameItsIndexPicks)
{
    Start();
    if (IsSkipped())
        return;
    ParticleVisualizer* v = Visualizer("anim_sprites", "textures/test/strip", "num_frames 4");
    ASSERT_NE(v, nullptr);
    Particle p = At(0, 2.0f);
    p.frameIdx = 0.6f;
    DrawFrame(v, List({p}));
    // Frame 2 of red, green, blue, white; the texture's block compression leaves a little
    // of the neighbours in its colour.
    const u32 c = Pixel(64, 64);
    EXPECT_GT(c & 0xFFu, 0xE0u) << std::hex << c;
    EXPECT_LT((c >> 8) & 0xFFu, 0x40u) << std::hex << c;
    EXPECT_LT((c >> 16) & 0xFFu, 0x40u) << std::hex << c;
}

} // namespace zel::test
