// The test track loaded by the application's level load and drawn by the application's
// own frame on the OpenGL backend under the offscreen driver: the free camera above the
// start looking down the straight sees the ground, which fills the lower half of the
// picture with lit pixels while the clear colour is black. The main-menu level drawn for
// thousands of frames keeps the same number of GL objects alive.
#include <vector>

#include "app/Application.h"
#include "engine/ModelManager.h"
#include "engine/ParticlesStorage.h"
#include "engine/Scene.h"
#include "kernel/CVar.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/Flare.h"
#include "kernel/FileServer.h"
#include "rendersystem/DrawTestUtil.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/TextStartup.h"
#include "support/TestUtil.h"

namespace zel::test {
namespace {

constexpr int LONG_RUN_FRAMES = 2000;

class AppLevelGlTest : public GlRenderTest {
protected:
    void SetUp() override
    {
        RenderTestBase::SetUp();
        StartGl(160, 120);
        if (IsSkipped() || HasFatalFailure())
            return;
        WriteFile(m_data.File("DataSources.txt"), ShippedDataSources());
        ASSERT_TRUE(FileServer::Get()->Initialize(m_data.File("DataSources.txt").c_str()));
        ASSERT_GT(zel::test::LoadShippedPatterns(), 0u);
        ASSERT_TRUE(rend::InitFontsAndText());
        rend::InitDeviceDependents();
        ModelManager::Create();
        m_started = true;
        SetApplication(&m_app);
        m_app.SetSubsystems(&m_frame);
        m_app.CreateCameras();
    }
    void TearDown() override
    {
        SetApplication(nullptr);
        m_app.DestroyCameras();
        m_app.ReleaseLevelScene();
        if (m_started) {
            ModelManager::Destroy();
            rend::ShutdownFontsAndText();
        }
        for (const char* name :
             {"ed_camMode", "cam_nearPlane", "cam_farPlane", "ed_showGrid", "g_backColor", "g_drawShadows", "g_drawPostEffects"})
            CVar::Find(name)->SetText(CVar::Find(name)->GetDefaultText());
        RenderTestBase::TearDown();
        FileServer::Get()->Shutdown();
    }

    TempDir m_data;
    bool m_started = false;
    AppSubsystems m_frame;
    Application m_app{nullptr, nullptr};
};

TEST_F(AppLevelGlTest, TheTestTrackGroundFillsTheLowerHalfOfTheFrame)
{
    ASSERT_TRUE(m_app.LoadLevel("levels/testtrack/testtrack", false, false, false));
    ASSERT_NE(Scene::Get(), nullptr);
    EXPECT_EQ(m_app.GetCameraMode(), CAMERA_MODE_FREE);
    rend::Camera* free = m_app.GetFreeCamera();
    free->SetPosition(Vec3(0, 6, 10));
    free->SetTarget(Vec3(0, 0, -30));
    m_app.UpdateCamera(0.016f);
    CVar::Find("g_backColor")->SetText("0 0 255 255"); // a blue sky
    m_frame.Render(0.016f);
    m_frame.WaitForDrawJob();

    const int w = static_cast<int>(rend::GetPresentParams().backBufferWidth);
    const int h = static_cast<int>(rend::GetPresentParams().backBufferHeight);
    std::vector<u32> pixels(static_cast<size_t>(w) * h); // top row first
    dev->HoldContext();
    for (int y = 0; y < h; ++y)
        glReadPixels(0, y, w, 1, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, &pixels[static_cast<size_t>(y) * w]);
    dev->ReleaseContext();
    // The ground: neither the sky's blue nor unlit black.
    const auto isGround = [](u32 p) {
        const u32 rgb = p & 0x00FFFFFFu;
        return rgb != 0x0000FFu && (rgb & 0xF0F0F0u) != 0;
    };
    u32 groundLower = 0;
    for (int y = h / 2; y < h; ++y)
        for (int x = 0; x < w; ++x)
            groundLower += isGround(pixels[static_cast<size_t>(y) * w + x]);
    EXPECT_GT(groundLower, u32(w * (h / 2)) * 3 / 4) << "the ground under the camera";
    // The sky shows above the horizon at the top.
    EXPECT_EQ(pixels[static_cast<size_t>(w / 2)] & 0x00FFFFFFu, 0x0000FFu);
}

// The GL objects alive, counted by name: every name up to the limit that the driver
// knows as an object of each kind.
struct GlObjectCounts {
    int buffers = 0, textures = 0, queries = 0, vertexArrays = 0, framebuffers = 0, renderbuffers = 0,
        programs = 0, samplers = 0;
    int Total() const
    {
        return buffers + textures + queries + vertexArrays + framebuffers + renderbuffers + programs + samplers;
    }
};

GlObjectCounts CountGlObjects(gfx::IGfxDevice* device, GLuint limit)
{
    GlObjectCounts c;
    device->HoldContext();
    for (GLuint n = 1; n <= limit; ++n) {
        c.buffers += glIsBuffer(n) ? 1 : 0;
        c.textures += glIsTexture(n) ? 1 : 0;
        c.queries += glIsQuery(n) ? 1 : 0;
        c.vertexArrays += glIsVertexArray(n) ? 1 : 0;
        c.framebuffers += glIsFramebuffer(n) ? 1 : 0;
        c.renderbuffers += glIsRenderbuffer(n) ? 1 : 0;
        c.programs += glIsProgram(n) ? 1 : 0;
        c.samplers += glIsSampler(n) ? 1 : 0;
    }
    device->ReleaseContext();
    return c;
}

// A frame that left a buffer, a query or a texture behind would show here as a count that
// grows with the frames; the scene is the same from frame to frame. First every pass
// the level has (shadow map, post effects) for a few frames, each of which costs the
// software driver much more than the rest; then two thousand frames of the same level
// with the shadow map and the post effects switched off into a tiny back buffer, fast
// enough for a two-core run under the sanitizers.
TEST_F(AppLevelGlTest, TheMainMenuLevelKeepsItsGlObjectsOverThousandsOfFrames)
{
    ASSERT_TRUE(m_app.LoadLevel("levels/mainmenu/mainmenu", false, false, false));
    rend::Camera* free = m_app.GetFreeCamera();
    free->SetPosition(Vec3(0, 4, 10));
    free->SetTarget(Vec3(0, 0, 0));
    m_app.UpdateCamera(0.016f);
    const auto frames = [this](int count) {
        for (int i = 0; i < count; ++i) {
            m_frame.Render(0.016f);
            m_frame.WaitForDrawJob();
        }
    };
    constexpr GLuint NAME_LIMIT = 20000;
    const auto expectSame = [](const GlObjectCounts& late, const GlObjectCounts& early) {
        EXPECT_EQ(late.buffers, early.buffers);
        EXPECT_EQ(late.textures, early.textures);
        EXPECT_EQ(late.queries, early.queries);
        EXPECT_EQ(late.vertexArrays, early.vertexArrays);
        EXPECT_EQ(late.framebuffers, early.framebuffers);
        EXPECT_EQ(late.renderbuffers, early.renderbuffers);
        EXPECT_EQ(late.programs, early.programs);
        EXPECT_EQ(late.samplers, early.samplers);
    };
    {
        SCOPED_TRACE("every pass");
        frames(3); // everything the scene makes once is made by now
        const GlObjectCounts early = CountGlObjects(dev, NAME_LIMIT);
        EXPECT_GT(early.Total(), 0);
        frames(6);
        expectSame(CountGlObjects(dev, NAME_LIMIT), early);
    }
    {
        SCOPED_TRACE("thousands of frames");
        CVar::Find("g_drawShadows")->SetText("0");
        CVar::Find("g_drawPostEffects")->SetText("0");
        ASSERT_TRUE(rend::SetupDevice(gfx::WindowHandle{}, 32, 24, false)); // few pixels to fill
        frames(5);
        const GlObjectCounts early = CountGlObjects(dev, NAME_LIMIT);
        frames(LONG_RUN_FRAMES);
        expectSame(CountGlObjects(dev, NAME_LIMIT), early);
    }
}

// A flare on the road behind the low wall of the first straight, measured by real OpenGL
// occlusion queries (twelve frames: a frame of the track takes seconds on the software
// driver under the sanitizers): seen over the wall it comes up; from behind the wall, at the flare's
// height, the wall hides its square and it fades out again.
TEST_F(AppLevelGlTest, AFlareFadesBehindTheWall)
{
    ASSERT_TRUE(m_app.LoadLevel("levels/testtrack/testtrack", false, false, false));
    const bool ownParticles = !ParticlesStorage::Get();
    if (ownParticles)
        ASSERT_TRUE(ParticlesStorage::Create());
    ai::EntityContainer* container = ai::CreateEntityContainer();
    ASSERT_NE(container, nullptr);
    ai::Flare* flare = ai::Flare::Create();
    ASSERT_NE(flare, nullptr);
    ASSERT_NE(container->AddEntity(flare), ai::ENTITY_ID_NONE);
    flare->SetPosition(Vec3(60.0f, 0.5f, -70.0f)); // the wall runs along z -64, 1 m high
    ai::FlareBase* f = flare->GetFlare();
    f->occluderSize = 0.6f;
    flare->PostSpawn();

    rend::Camera* free = m_app.GetFreeCamera();
    const auto look = [&](const Vec3& from, int count) {
        free->SetPosition(from);
        free->SetTarget(Vec3(60.0f, 0.5f, -70.0f));
        m_app.UpdateCamera(0.016f);
        for (int i = 0; i < count; ++i) {
            m_frame.Render(0.016f);
            m_frame.WaitForDrawJob();
            f->UpdateWithRealTime(0.1f, 0.1f); // a tenth of a second: the visibility takes its target
        }
    };
    look(Vec3(60.0f, 6.0f, -56.0f), 5); // over the wall: read at the fourth frame
    const float seen = f->visibility;
    EXPECT_GT(seen, 0.5f) << "target " << f->targetVisibility;
    look(Vec3(60.0f, 0.5f, -56.0f), 7); // behind it: the query drawn from here is read at the fifth
    EXPECT_LT(f->visibility, 0.05f) << "target " << f->targetVisibility;

    flare->Remove();
    ai::DestroyEntityContainer();
    if (ownParticles)
        ParticlesStorage::Destroy();
}

} // namespace
} // namespace zel::test
