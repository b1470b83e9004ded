// Beams on the OpenGL backend with the shipped "LaserBeam" and "FlatBeam" patterns: a red
// laser across the view reads back red along its line and leaves the black frame above it
// black; without its frame stamp it is not drawn. A flat beam is a strip of light with no
// hard edge: brightest along its middle line, nothing at its long edges; a soft one also
// thins out from its start to its end and adds smoothly, so that it brightens what lies
// behind it without burning it out.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "engine/BeamRenderer.h"
#include "engine/ModelManager.h"
#include "engine/ParticlesStorage.h"
#include "engine/Scene.h"
#include "kernel/CVar.h"
#include "kernel/FileServer.h"
#include "rendersystem/Camera.h"
#include "rendersystem/DrawTestUtil.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/RenderState.h"
#include "support/TestUtil.h"

namespace zel::test {

namespace {

// The frame's clear colour, which the application defines in the game.
CVar s_backColor("g_backColor", CVAR_COLOR, "0 0 0 0", CVAR_NONE);

class BeamGl : public GlRenderTest {
protected:
    void TearDown() override
    {
        BeamRenderer::Shutdown();
        if (m_particles)
            ParticlesStorage::Destroy();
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

    // The shipped patterns, the beam renderer and a camera 10 units in front of the plane
    // z = 5, looking straight at it; false when skipped or failed.
    bool Start()
    {
        WriteFile(m_dir.File("DataSources.txt"), ShippedDataSources());
        EXPECT_TRUE(FileServer::Get()->Initialize(m_dir.File("DataSources.txt").c_str()));
        StartGl(128, 128);
        if (IsSkipped() || HasFailure())
            return false;
        EXPECT_GT(zel::test::LoadShippedPatterns(), 0u);
        ModelManager::Create();
        Scene::Create();
        m_particles = ParticlesStorage::Create(); // flat beams draw its sprite quads
        EXPECT_TRUE(m_particles);
        EXPECT_NE(BeamRenderer::Create(), nullptr);
        m_camera = std::make_unique<rend::Camera>(1.0f, 1.0f);
        m_camera->SetPosition({0, 0, -5});
        m_camera->SetTarget({0, 0, 10});
        m_camera->SetNearFar(0.1f, 100.0f);
        return !HasFailure();
    }
    // A beam of the colour from start to end, stamped for the next frame.
    static void Place(i32 index, const Vec3& start, const Vec3& end, float width, u32 colour)
    {
        BeamRenderer* beams = BeamRenderer::Get();
        beams->SetBeam(index, start, end, width);
        Beam* beam = beams->GetBeam(index);
        ASSERT_NE(beam, nullptr);
        beam->colour = colour;
        beam->frame = beams->GetFrame();
    }
    u32 Green(int x, int y) { return (Pixel(x, y) >> 8) & 0xFF; }

    TempDir m_dir;
    std::unique_ptr<rend::Camera> m_camera;
    bool m_particles = false;
};

} // namespace

TEST_F(BeamGl, ARedLaserReadsBackRedAlongItsLine)
{
    if (!Start())
        return;
    const i32 b = BeamRenderer::Get()->AddLaserBeam(true);
    Place(b, Vec3(-3, 0, 5), Vec3(3, 0, 5), 0.6f, 0xFFFF0000u);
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

// A hard flat beam of white across the view on black, 2 units wide 10 in front of the
// camera (rows 52 to 76): full light on its middle row, next to nothing a row or two
// inside its long edges, the same all along its length.
TEST_F(BeamGl, AFlatBeamFadesToNothingAtItsLongEdges)
{
    if (!Start())
        return;
    CVarOverride back("g_backColor", "0 0 0 255");
    const i32 b = BeamRenderer::Get()->AddFlatBeam(false, true);
    ASSERT_GE(b, 0);
    Place(b, Vec3(-3, 0, 5), Vec3(3, 0, 5), 2.0f, 0xFFFFFFFFu);
    DrawFrame();
    for (int x : {40, 64, 88}) {
        SCOPED_TRACE(x);
        const u32 middle = Green(x, 64);
        EXPECT_GE(middle, 230u);
        for (int y : {54, 74}) // a row or two inside the edges
            EXPECT_LE(Green(x, y), middle / 8) << "row " << y;
        EXPECT_LT(Green(x, 60), middle) << "the light falls off from the middle";
        EXPECT_GT(Green(x, 60), middle / 2);
    }
    EXPECT_EQ(Pixel(64, 40) & 0x00FFFFFFu, 0u) << "beyond the strip";
}

// A soft flat beam of mid grey over a mid-grey frame, from x -3 (its start, column 29)
// to 3 (its end, column 99): brighter than the frame past its start and fading to the
// frame's own grey at its end, with no step where it begins; where it is brightest it
// lifts the grey smoothly (the source plus what one minus it leaves of the frame) rather
// than adding the two into white.
TEST_F(BeamGl, ASoftFlatBeamThinsOutAlongItsLengthAndNeverBurnsOut)
{
    if (!Start())
        return;
    CVarOverride back("g_backColor", "128 128 128 255");
    const i32 b = BeamRenderer::Get()->AddFlatBeam(true, true);
    ASSERT_GE(b, 0);
    Place(b, Vec3(-3, 0, 5), Vec3(3, 0, 5), 2.0f, 0xFF808080u);
    DrawFrame();
    const u32 frame = Green(64, 20);
    EXPECT_NEAR(double(frame), 128.0, 2.0);
    u32 brightest = 0;
    for (int x = 0; x < 128; ++x)
        brightest = std::max(brightest, Green(x, 64));
    EXPECT_GE(brightest, frame + 32) << "the beam lights the frame";
    EXPECT_LE(brightest, 200u) << "smooth addition keeps it from burning out";
    const u32 nearStart = Green(40, 64), middle = Green(64, 64), nearEnd = Green(97, 64);
    EXPECT_GT(nearStart, middle + 8);
    EXPECT_GT(middle, nearEnd + 8);
    EXPECT_LE(nearEnd, frame + 4) << "nothing left at its end";
    EXPECT_LE(Green(30, 64), frame + 16) << "no step where it begins";
}

} // namespace zel::test
