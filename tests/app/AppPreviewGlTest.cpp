// The particle preview ("-p") drawn by the application's own frame on the OpenGL backend
// under the offscreen driver, with the shipped data and the game logic: the smoke column's
// first puffs show at the origin and none a metre above it; two seconds on the smoke has
// risen above that. (The preview's scene has no zones: its entity is drawn always.)
#include <cmath>
#include <cstdlib>
#include <vector>

#include "app/AppServices.h"
#include "app/Application.h"
#include "engine/ModelManager.h"
#include "engine/Scene.h"
#include "game/entities/EffectEntity.h"
#include "game/logic/GameLogic.h"
#include "kernel/CVar.h"
#include "kernel/ClassRegistry.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/FileServer.h"
#include "kernel/Kernel.h"
#include "kernel/MessageSystem.h"
#include "kernel/SystemPaths.h"
#include "kernel/XmlFile.h"
#include "rendersystem/Camera.h"
#include "rendersystem/DrawTestUtil.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/TextStartup.h"
#include "script/ScriptServer.h"

#include "PreviewGame.h"
#include "support/TestUtil.h"

namespace zel::test {
namespace {

constexpr float FRAME = 1.0f / 30.0f;
constexpr int WIDTH = 160;
constexpr int HEIGHT = 120;

// The screen row (top 0) a world point projects to through the camera.
float ScreenRow(rend::Camera& camera, const Vec3& p)
{
    const Matrix4 m = camera.GetViewMatrix() * camera.GetProjectionMatrix();
    const float y = p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13];
    const float w = p.x * m[3] + p.y * m[7] + p.z * m[11] + m[15];
    return (1.0f - y / w) * 0.5f * float(HEIGHT);
}

class AppPreviewGlTest : public GlRenderTest {
protected:
    void SetUp() override
    {
        RenderTestBase::SetUp();
        StartGl(WIDTH, HEIGHT);
        if (IsSkipped() || HasFatalFailure())
            return;
        ::setenv("XDG_DATA_HOME", m_root.File("localdata").c_str(), 1);
        InitSystemPaths();
        WriteFile(m_root.File("DataSources.txt"), ShippedDataSources());
        ASSERT_TRUE(FileServer::Get()->Initialize(m_root.File("DataSources.txt").c_str()));
        ASSERT_GT(zel::test::LoadShippedPatterns(), 0u);
        ASSERT_TRUE(rend::InitFontsAndText());
        rend::InitDeviceDependents();
        m_started = true;
        ASSERT_NO_FATAL_FAILURE(StartPreviewGame(m_app, m_frame));
    }

    void TearDown() override
    {
        if (m_started) {
            m_frame.WaitForDrawJob();
            SetApplication(nullptr);
            m_app.DestroyCameras();
            if (ai::GameLogic* logic = ai::GameLogic::Get()) {
                logic->Shutdown();
                logic->ReleaseScriptTables();
                ai::GameLogic::Destroy();
            }
            m_app.ReleaseLevelScene(); // its zones hold models
            ShutdownPrecacherModelsParticlesBeams();
            StopPhysicsWithSoundTrace();
            ConCmdSystem::ClearBuffer();
            Kernel::Get()->GetMessageSystem()->DeliverDue(0.0f);
            ScriptServer::Get()->Shutdown();
            rend::ShutdownFontsAndText();
            for (const char* name : {"ed_camMode", "cam_nearPlane", "cam_farPlane", "ed_showGrid"})
                CVar::Find(name)->SetText(CVar::Find(name)->GetDefaultText());
            unsetenv("XDG_DATA_HOME");
        }
        RenderTestBase::TearDown();
        FileServer::Get()->Shutdown();
    }

    // Lit pixels of the back buffer in the rows above the given one.
    u32 LitPixelsAbove(float row)
    {
        std::vector<u32> pixels(size_t(WIDTH) * HEIGHT); // top row first
        dev->HoldContext();
        for (int y = 0; y < HEIGHT; ++y)
            glReadPixels(0, y, WIDTH, 1, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, &pixels[size_t(y) * WIDTH]);
        dev->ReleaseContext();
        u32 lit = 0;
        for (int y = 0; y < HEIGHT && float(y) < row; ++y)
            for (int x = 0; x < WIDTH; ++x)
                lit += (pixels[size_t(y) * WIDTH + x] & 0x00F0F0F0u) != 0;
        return lit;
    }

    void Run(float seconds)
    {
        for (int i = 0; i < int(std::lround(seconds / FRAME)); ++i)
            m_app.Frame(FRAME, FRAME);
        m_frame.WaitForDrawJob();
    }

    TempDir m_root;
    bool m_started = false;
    AppHost m_host;
    AppSubsystems m_frame;
    Application m_app{nullptr, &m_host};
};

TEST_F(AppPreviewGlTest, TheSmokeRisesAboveTheOriginWithinTwoSeconds)
{
    m_host.SetCommandLine("-p particles/fx/smoke_column.fx");
    m_app.StartFirstLevel();
    ASSERT_NE(ai::FindParticlePreview(), nullptr);
    CVar::Find("ed_showGrid")->SetInt(0); // only the smoke on the black clear
    // The orbiting camera, still without the mouse, 8 m out at the origin's height.
    rend::Camera* camera = m_app.GetCurrentCamera();
    ASSERT_NE(camera, nullptr);
    camera->SetPosition(Vec3(0.0f, 0.0f, -8.0f));
    camera->SetTarget(Vec3(0.0f, 0.0f, 0.0f));
    Run(1.0f); // the render camera settles on it
    ConCmdSystem::ExecuteLine("particles_restart", CONCMD_SOURCE_TRUSTED);

    // A metre above the origin: the first puffs show at the origin but none is up there.
    Run(0.2f);
    rend::Camera& drawn = m_app.GetRenderCamera();
    const float origin = ScreenRow(drawn, Vec3(0.0f, 0.0f, 0.0f));
    ASSERT_NEAR(origin, HEIGHT / 2.0f, 1.0f) << "the origin in the middle of the picture";
    const float metre = ScreenRow(drawn, Vec3(0.0f, 1.0f, 0.0f));
    ASSERT_LT(metre, origin - 5.0f);
    EXPECT_GT(LitPixelsAbove(float(HEIGHT)), 0u) << "the first puffs";
    EXPECT_EQ(LitPixelsAbove(metre), 0u);
    Run(1.8f); // two seconds after the restart
    EXPECT_GT(LitPixelsAbove(metre), 100u) << "the smoke has risen";
}

} // namespace
} // namespace zel::test
