// The user interface's 3-D items drawn by the application's own frame on the OpenGL
// backend under the offscreen driver, with the shipped data, the game logic and the
// user interface: entities shown as items 0 (by their definition's "ui_item") and 1 are
// drawn into the first and second 128-pixel columns of the interface's dynamic texture
// ("UiPass") and nowhere in the world's picture; put back into the world one shows there
// in front of the camera.
#include <cstdlib>
#include <vector>

#include "app/AppServices.h"
#include "app/Application.h"
#include "engine/Scene.h"
#include "game/entities/BaseEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/logic/GameLogic.h"
#include "kernel/CVar.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/FileServer.h"
#include "kernel/Kernel.h"
#include "kernel/MessageSystem.h"
#include "kernel/SystemPaths.h"
#include "rendersystem/Camera.h"
#include "rendersystem/DrawTestUtil.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/TextStartup.h"
#include "rendersystem/Texture.h"
#include "script/ScriptServer.h"
#include "ui/UiManager.h"
#include "ui/UiResources.h"

#include "PreviewGame.h"
#include "support/TestUtil.h"

namespace zel::test {
namespace {

constexpr float UI_TEST_FRAME = 1.0f / 30.0f;
constexpr int UI_TEST_WIDTH = 640;
constexpr int UI_TEST_HEIGHT = 480;
constexpr u32 UI_TEST_ITEM = 128;

class AppUiItemGlTest : public GlRenderTest {
protected:
    void SetUp() override
    {
        RenderTestBase::SetUp();
        StartGl(UI_TEST_WIDTH, UI_TEST_HEIGHT);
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
        Application::InstallPassHooks(true); // as the game's start does
        UiManager::RegisterScriptClasses();
        UiManager* ui = UiManager::Create();
        ASSERT_NE(ui, nullptr);
        ui->Init(-1, -1, nullptr, new UiResources());
        ASSERT_NE(GetUiDynamicRenderTexture(), nullptr);
    }

    void TearDown() override
    {
        if (m_started) {
            m_frame.WaitForDrawJob();
            Application::InstallPassHooks(false);
            UiManager::Destroy();
            SetApplication(nullptr);
            m_app.DestroyCameras();
            if (ai::GameLogic* logic = ai::GameLogic::Get()) {
                logic->Shutdown();
                logic->ReleaseScriptTables();
                ai::GameLogic::Destroy();
            }
            m_app.ReleaseLevelScene(); // the scene and the decals, before the device goes
            ShutdownPrecacherModelsParticlesBeams();
            StopPhysicsWithSoundTrace();
            ConCmdSystem::ClearBuffer();
            Kernel::Get()->GetMessageSystem()->DeliverDue(0.0f);
            ScriptServer::Get()->Shutdown();
            rend::ShutdownFontsAndText();
            CVar::Find("ed_showGrid")->SetText(CVar::Find("ed_showGrid")->GetDefaultText());
            unsetenv("XDG_DATA_HOME");
        }
        RenderTestBase::TearDown();
        FileServer::Get()->Shutdown();
    }

    void Run(int frames)
    {
        for (int i = 0; i < frames; ++i)
            m_app.Frame(UI_TEST_FRAME, UI_TEST_FRAME);
        m_frame.WaitForDrawJob();
    }

    // Lit pixels (any colour channel above 16) of the rectangle in the A8R8G8B8 image.
    static u32 Lit(const std::vector<u32>& pixels, u32 stride, u32 x0, u32 y0, u32 x1, u32 y1)
    {
        u32 lit = 0;
        for (u32 y = y0; y < y1; ++y)
            for (u32 x = x0; x < x1; ++x)
                lit += (pixels[size_t(y) * stride + x] & 0x00F0F0F0u) != 0;
        return lit;
    }

    std::vector<u32> UiTexture()
    {
        rend::Texture* texture = GetUiDynamicRenderTexture();
        u32 w = 0, h = 0;
        texture->GetSize(w, h);
        EXPECT_EQ(w, 4 * UI_TEST_ITEM);
        EXPECT_EQ(h, UI_TEST_ITEM);
        std::vector<u32> pixels(size_t(w) * h);
        dev->HoldContext();
        const bool read = texture->ReadPixels(w, h, pixels.data());
        dev->ReleaseContext();
        EXPECT_TRUE(read);
        return pixels;
    }

    std::vector<u32> BackBuffer()
    {
        std::vector<u32> pixels(size_t(UI_TEST_WIDTH) * UI_TEST_HEIGHT); // top row first
        dev->HoldContext();
        for (int y = 0; y < UI_TEST_HEIGHT; ++y)
            glReadPixels(0, y, UI_TEST_WIDTH, 1, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, &pixels[size_t(y) * UI_TEST_WIDTH]);
        dev->ReleaseContext();
        return pixels;
    }

    TempDir m_root;
    bool m_started = false;
    AppHost m_host;
    AppSubsystems m_frame;
    Application m_app{nullptr, &m_host};
};

TEST_F(AppUiItemGlTest, AnEntityShownAsAnItemIsDrawnIntoItsColumnOfTheUisTextureOnly)
{
    CVar::Find("ed_showGrid")->SetInt(0);
    // The world's camera looks at the same point as the items' camera.
    rend::Camera* camera = m_app.GetCurrentCamera();
    ASSERT_NE(camera, nullptr);
    camera->SetPosition(Vec3(0.0f, 0.0f, -10.0f));
    camera->SetTarget(Vec3(0.0f, 0.0f, 0.0f));
    ai::BaseEntity* gun = ai::EntityContainer::Get()->SpawnEntity("UiPreview_Rockets", "ui_item_test");
    ASSERT_NE(gun, nullptr);
    gun->SetPositionRotation(Vec3(0.0f, 0.0f, -4.0f), Quaternion());
    // The laser's definition makes it item 0.
    ai::BaseEntity* laser = ai::EntityContainer::Get()->SpawnEntity("UiPreview_Laser", "ui_item_test_0");
    ASSERT_NE(laser, nullptr);
    EXPECT_EQ(laser->GetUiItem(), 0);
    laser->SetPositionRotation(Vec3(0.0f, 0.0f, -4.0f), Quaternion());
    LogCapture all(LOG_MASK_PROBLEMS);
    gun->ShowInUiItem(1);
    Run(30);
    for (const LogCapture::Line& line : all.Lines())
        ADD_FAILURE() << line.text;

    const std::vector<u32> items = UiTexture();
    const u32 stride = 4 * UI_TEST_ITEM;
    const u32 inItem = Lit(items, stride, UI_TEST_ITEM + 32, 32, 2 * UI_TEST_ITEM - 32, UI_TEST_ITEM - 32);
    EXPECT_GT(inItem, 100u) << "the launcher in the middle of item 1";
    EXPECT_GT(Lit(items, stride, 32, 32, UI_TEST_ITEM - 32, UI_TEST_ITEM - 32), 20u) << "the laser in item 0";
    EXPECT_EQ(Lit(items, stride, 2 * UI_TEST_ITEM, 0, 4 * UI_TEST_ITEM, UI_TEST_ITEM), 0u) << "items 2 and 3";
    const std::vector<u32> screen = BackBuffer();
    EXPECT_EQ(Lit(screen, UI_TEST_WIDTH, 0, 0, UI_TEST_WIDTH, UI_TEST_HEIGHT), 0u) << "nothing in the world's picture";

    // Back in the world: it shows in the middle of the picture.
    laser->Remove();
    gun->ShowInUiItem(-1);
    Run(2);
    EXPECT_GT(Lit(BackBuffer(), UI_TEST_WIDTH, UI_TEST_WIDTH / 2 - 64, UI_TEST_HEIGHT / 2 - 64, UI_TEST_WIDTH / 2 + 64,
                  UI_TEST_HEIGHT / 2 + 64),
              100u);

    LogCapture log(LOG_MASK_PROBLEMS);
    gun->ShowInUiItem(15);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "BaseEntity::ShowInUiItem: 15 is not a user interface item (0 to 14)"));
    EXPECT_EQ(gun->GetUiItem(), -1);
}

} // namespace
} // namespace zel::test
