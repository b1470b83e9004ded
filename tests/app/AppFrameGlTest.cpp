// The application's own frame on the OpenGL backend under the offscreen driver, with the
// game's data: the frame-rate line of the statistics page reads back from the back
// buffer in its colour at the top left, and nothing else is drawn.
#include <vector>

#include "app/Application.h"
#include "app/DebugOverlay.h"
#include "kernel/CVar.h"
#include "kernel/FileServer.h"
#include "rendersystem/DrawTestUtil.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/TextStartup.h"

namespace zel::test {

bool g_openGlStarted = false; // set by GlRenderTest

namespace {

class AppFrameGlTest : public GlRenderTest {
protected:
    void SetUp() override
    {
        RenderTestBase::SetUp();
        StartGl(256, 64);
        if (IsSkipped() || HasFatalFailure())
            return;
        WriteFile(m_data.File("DataSources.txt"), ShippedDataSources());
        ASSERT_TRUE(FileServer::Get()->Initialize(m_data.File("DataSources.txt").c_str()));
        ASSERT_GT(rend::MaterialManager::Get()->LoadPatterns(), 0u);
        ASSERT_TRUE(rend::InitFontsAndText());
        m_started = true;
    }
    void TearDown() override
    {
        if (CVar* var = CVar::Find("g_showFpsStats"))
            var->SetInt(0);
        if (m_started)
            rend::ShutdownFontsAndText();
        RenderTestBase::TearDown();
        FileServer::Get()->Shutdown();
    }

    TempDir m_data;
    bool m_started = false;
};

TEST_F(AppFrameGlTest, TheFrameRateLineShowsAtTheTopLeftInItsColour)
{
    CVar::Find("g_showFpsStats")->SetInt(1);
    DebugOverlay::SetSmoothedFps(60.0f); // stays green, whatever this frame's time
    AppSubsystems frame;
    frame.Render(0.016f);
    frame.WaitForDrawJob();

    const int w = static_cast<int>(rend::GetPresentParams().backBufferWidth);
    const int h = static_cast<int>(rend::GetPresentParams().backBufferHeight);
    std::vector<u32> pixels(static_cast<size_t>(w) * h); // top row first
    dev->HoldContext();
    for (int y = 0; y < h; ++y)
        glReadPixels(0, y, w, 1, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, &pixels[static_cast<size_t>(y) * w]);
    dev->ReleaseContext();
    u32 green = 0, other = 0, belowTheLine = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const u32 p = pixels[static_cast<size_t>(y) * w + x] & 0x00FFFFFFu;
            if (p == 0)
                continue;
            if ((p & 0xFF00FFu) != 0)
                ++other;
            else if ((p >> 8 & 0xFF) > 64)
                ++green;
            belowTheLine += y >= 16;
        }
    }
    EXPECT_GT(green, 40u) << "the glyphs of the frame-rate line";
    EXPECT_EQ(other, 0u) << "drawn in green only";
    EXPECT_EQ(belowTheLine, 0u) << "one line at the top";
}

} // namespace
} // namespace zel::test

// The software OpenGL driver keeps compiled code and compiler state for the life of the
// process in blocks whose stacks cannot be unwound; a process that started it (ctest runs
// each test in a process of its own) skips the leak check.
extern "C" int __lsan_is_turned_off()
{
    return zel::test::g_openGlStarted ? 1 : 0;
}
