// The application's own frame on the OpenGL backend under the offscreen driver, with the
// game's data: the frame-rate line of the statistics page reads back from the back
// buffer in its colour at the top left, and nothing else is drawn.
#include <filesystem>
#include <string>
#include <vector>

#include "app/Application.h"
#include "engine/DebugOverlay.h"
#include "kernel/CVar.h"
#include "kernel/FileServer.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/Kernel.h"
#include "kernel/SystemPaths.h"
#include "kernel/Timer.h"
#include "platform/window/MainWindow.h"
#include "rendersystem/Camera.h"
#include "rendersystem/DrawTestUtil.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/TextStartup.h"
#include "support/TestUtil.h"

namespace zel::test {

bool g_openGlStarted = false; // set by GlRenderTest

namespace {

// Counts the back buffer's lit pixels: green ones (the frame-rate line), others, and
// any lit pixel below the first text line.
struct FramePixels {
    u32 green = 0;
    u32 other = 0;
    u32 belowTheLine = 0;
};

// The back buffer, top row first, as A8R8G8B8 values.
std::vector<u32> ReadBackBuffer(gfx::IGfxDevice* dev, int w, int h)
{
    std::vector<u32> pixels(static_cast<size_t>(w) * h);
    dev->HoldContext();
    for (int y = 0; y < h; ++y)
        glReadPixels(0, y, w, 1, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, &pixels[static_cast<size_t>(y) * w]);
    dev->ReleaseContext();
    return pixels;
}

FramePixels ReadFramePixels(gfx::IGfxDevice* dev)
{
    FramePixels out;
    const int w = static_cast<int>(rend::GetPresentParams().backBufferWidth);
    const int h = static_cast<int>(rend::GetPresentParams().backBufferHeight);
    const std::vector<u32> pixels = ReadBackBuffer(dev, w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const u32 p = pixels[static_cast<size_t>(y) * w + x] & 0x00FFFFFFu;
            if (p == 0)
                continue;
            if ((p & 0xFF00FFu) != 0)
                ++out.other;
            else if ((p >> 8 & 0xFF) > 64)
                ++out.green;
            out.belowTheLine += y >= 16;
        }
    }
    return out;
}

class AppFrameGlTest : public GlRenderTest {
protected:
    void SetUp() override
    {
        RenderTestBase::SetUp();
        // The frame-rate line is green at 60 fps; each frame counts the clock's last frame
        // time into the rate, and an earlier test's long frame would turn it red.
        Timer::Reset();
        StartGl(256, 64);
        if (IsSkipped() || HasFatalFailure())
            return;
        WriteFile(m_data.File("DataSources.txt"), ShippedDataSources());
        ASSERT_TRUE(FileServer::Get()->Initialize(m_data.File("DataSources.txt").c_str()));
        ASSERT_GT(zel::test::LoadShippedPatterns(), 0u);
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
    DebugOverlay::SetFrameRate(60.0f); // stays green, whatever this frame's time
    AppSubsystems frame;
    frame.Render(0.016f);
    frame.WaitForDrawJob();

    const FramePixels px = ReadFramePixels(dev);
    EXPECT_GT(px.green, 40u) << "the glyphs of the frame-rate line";
    EXPECT_EQ(px.other, 0u) << "drawn in green only";
    EXPECT_EQ(px.belowTheLine, 0u) << "one line at the top";
}

// A camera high above the origin looking down: the grid's grey lines and the world axes
// in white cover the picture, and the page's text still shows at the top left.
TEST_F(AppFrameGlTest, TheGridShowsUnderACameraAboveTheOrigin)
{
    CVar::Find("g_showFpsStats")->SetInt(1);
    DebugOverlay::SetFrameRate(60.0f);
    rend::Camera camera(4.0f, 1.2f);
    camera.SetPosition(Vec3(0, 40, -0.01f));
    camera.SetTarget(Vec3(0, 0, 0));
    camera.Apply();
    rend::InitDeviceDependents(); // the helper shapes, as the game makes them
    AppSubsystems frame;
    frame.Render(0.016f);
    frame.WaitForDrawJob();

    const int w = static_cast<int>(rend::GetPresentParams().backBufferWidth);
    const int h = static_cast<int>(rend::GetPresentParams().backBufferHeight);
    std::vector<u32> pixels(static_cast<size_t>(w) * h);
    dev->HoldContext();
    for (int y = 0; y < h; ++y)
        glReadPixels(0, y, w, 1, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, &pixels[static_cast<size_t>(y) * w]);
    dev->ReleaseContext();
    u32 grey = 0, white = 0, green = 0;
    for (u32 p : pixels) {
        const u32 r = p >> 16 & 0xFF, g = p >> 8 & 0xFF, b = p & 0xFF;
        if (r == g && g == b && r > 16 && r < 96)
            ++grey; // 0x7F7F7F at alpha 0x50 over black
        else if (r > 200 && g > 200 && b > 200)
            ++white;
        else if (g > 64 && r < 32 && b < 32)
            ++green;
    }
    EXPECT_GT(grey, 200u) << "the grid";
    EXPECT_GT(white, 20u) << "the world axes";
    EXPECT_GT(green, 40u) << "the frame-rate line";
}

// The game's own window on the offscreen driver in full screen at a mode smaller than the
// screen. The window system answers a full-screen window with a resize to the screen's
// size; the player's mode stays what the back buffer, the window and the saved
// r_width/r_height hold, and the frame still shows its frame-rate line at the top left.
class FullScreenResizeGlTest : public RenderTestBase {
protected:
    void SetUp() override
    {
        RenderTestBase::SetUp();
        Timer::Reset(); // as above: the frame-rate line's colour counts the last frame time
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        g_openGlStarted = true;
        SetVar("r_msaa", "0");
        if (!m_window.Create(200, 200))
            ZEL_SKIP_UNAVAILABLE() << "no OpenGL window with the offscreen video driver: " << SDL_GetError();
        std::unique_ptr<gfx::IGfxSystem> system = gfx::CreateSystem(gfx::Backend::OpenGL);
        if (!system)
            ZEL_SKIP_UNAVAILABLE() << "no OpenGL 4.5 core context with the offscreen video driver: " << SDL_GetError();
        ASSERT_TRUE(rend::InitWith(std::move(system)));
        ASSERT_TRUE(rend::CreateDevice(m_window.GetHandle(), 50, 50, false));
        WriteFile(m_data.File("DataSources.txt"), ShippedGameDataFolder() + "\n");
        ASSERT_TRUE(FileServer::Get()->Initialize(m_data.File("DataSources.txt").c_str()));
        ASSERT_GT(zel::test::LoadShippedPatterns(), 0u);
        ASSERT_TRUE(rend::InitFontsAndText());
        m_started = true;
        m_listener = Kernel::Get()->RegisterListener(&m_app);
        ASSERT_GE(m_listener, 0);
        Kernel::Get()->Subscribe(m_listener, MSG_RESIZE);
    }
    void TearDown() override
    {
        if (m_listener >= 0)
            Kernel::Get()->UnregisterListener(m_listener);
        if (CVar* var = CVar::Find("g_showFpsStats"))
            var->SetInt(0);
        if (m_started)
            rend::ShutdownFontsAndText();
        RenderTestBase::TearDown();
        m_window.Destroy();
        FileServer::Get()->Shutdown();
    }
    void PumpAll()
    {
        KernelMessage out[64];
        for (int i = 0; i < 4; ++i)
            m_window.Pump(out, 64);
    }
    // The window system tells the window it was given a new size; the game takes it.
    void Resized(int width, int height)
    {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.windowID = SDL_GetWindowID(m_window.GetHandle().window);
        e.window.event = SDL_WINDOWEVENT_RESIZED;
        e.window.data1 = width;
        e.window.data2 = height;
        SDL_PushEvent(&e);
        PumpAll();
    }

    TempDir m_data;
    MainWindow m_window;
    Application m_app{&m_window, nullptr};
    i32 m_listener = -1;
    bool m_started = false;
};

TEST_F(FullScreenResizeGlTest, AResizeToTheScreenKeepsThePlayersModeInWindowBufferAndSettings)
{
    int screenW = 0;
    int screenH = 0;
    MainWindow::GetDesktopSize(screenW, screenH);
    const int w = screenW / 2;
    const int h = screenH / 2;
    ASSERT_TRUE(m_app.ApplyVideoMode(w, h, true));
    PumpAll();

    Resized(screenW, screenH);

    // A full-screen window covers the screen; the back buffer keeps the player's size and
    // is scaled into it.
    int windowW = 0;
    int windowH = 0;
    m_window.GetClientSize(windowW, windowH);
    EXPECT_EQ(windowW, screenW);
    EXPECT_EQ(windowH, screenH);
    EXPECT_EQ(rend::GetPresentParams().backBufferWidth, static_cast<u32>(w));
    EXPECT_EQ(rend::GetPresentParams().backBufferHeight, static_cast<u32>(h));
    EXPECT_EQ(CVar::Find("r_width")->GetInt(), w) << "the player's size is what is saved";
    EXPECT_EQ(CVar::Find("r_height")->GetInt(), h);
    EXPECT_EQ(CVar::Find("r_fullscreen")->GetInt(), 1);

    CVar::Find("g_showFpsStats")->SetInt(1);
    DebugOverlay::SetFrameRate(60.0f);
    AppSubsystems frame;
    frame.Render(0.016f);
    frame.WaitForDrawJob();
    const FramePixels px = ReadFramePixels(rend::GetGfxDevice());
    EXPECT_GT(px.green, 40u) << "the glyphs of the frame-rate line";
    EXPECT_EQ(px.belowTheLine, 0u) << "one line at the top";
}

// A window manager's resize of a windowed game is the player's new size.
TEST_F(FullScreenResizeGlTest, AResizeOfAWindowedGameFollowsTheWindow)
{
    ASSERT_TRUE(m_app.ApplyVideoMode(320, 240, false));
    PumpAll();
    SDL_SetWindowSize(m_window.GetHandle().window, 400, 300);
    Resized(400, 300);
    EXPECT_EQ(rend::GetPresentParams().backBufferWidth, 400u);
    EXPECT_EQ(rend::GetPresentParams().backBufferHeight, 300u);
    EXPECT_EQ(CVar::Find("r_width")->GetInt(), 400);
    EXPECT_EQ(CVar::Find("r_height")->GetInt(), 300);
    EXPECT_EQ(CVar::Find("r_fullscreen")->GetInt(), 0);
}

// Full screen at a size of another shape than the screen's would be stretched into it:
// the back buffer keeps the asked width in the screen's shape, and leaving full screen
// gives the asked size back. A window made smaller than the smallest the game allows
// keeps a back buffer of that size.
TEST_F(FullScreenResizeGlTest, FullScreenTakesTheScreensShapeAndAWindowKeepsTheMinimum)
{
    int screenW = 0;
    int screenH = 0;
    ASSERT_TRUE(m_window.GetScreenSize(screenW, screenH));
    const int w = 800;
    const int h = screenW * 10 == screenH * 16 ? 600 : 500; // a shape the screen does not have
    ASSERT_TRUE(m_app.ApplyVideoMode(w, h, true));
    PumpAll();
    EXPECT_EQ(rend::GetPresentParams().backBufferWidth, static_cast<u32>(w));
    EXPECT_EQ(rend::GetPresentParams().backBufferHeight, static_cast<u32>((w * screenH + screenW / 2) / screenW));
    EXPECT_EQ(CVar::Find("r_height")->GetInt(), (w * screenH + screenW / 2) / screenW);

    CVar::Find("r_fullscreen")->SetInt(0);
    ASSERT_TRUE(m_app.ApplyVideoMode(CVar::Find("r_width")->GetInt(), CVar::Find("r_height")->GetInt(), false));
    PumpAll();
    EXPECT_EQ(rend::GetPresentParams().backBufferWidth, static_cast<u32>(w));
    EXPECT_EQ(rend::GetPresentParams().backBufferHeight, static_cast<u32>(h)) << "the asked size back";

    // Smaller than a window chosen larger may be: the back buffer at the size its text reads.
    Resized(200, 150);
    EXPECT_EQ(rend::GetPresentParams().backBufferWidth, static_cast<u32>(MainWindow::READABLE_WIDTH));
    EXPECT_EQ(rend::GetPresentParams().backBufferHeight, static_cast<u32>(MainWindow::READABLE_HEIGHT));
    ASSERT_TRUE(m_app.ApplyVideoMode(100, 100, false));
    PumpAll();
    EXPECT_EQ(CVar::Find("r_width")->GetInt(), MainWindow::MIN_WIDTH);
    EXPECT_EQ(CVar::Find("r_height")->GetInt(), MainWindow::MIN_HEIGHT);
}

// A one-tile screenshot holds what the back buffer holds, opaque.
TEST_F(FullScreenResizeGlTest, AScreenshotFileEqualsTheBackBufferReadBack)
{
    ASSERT_TRUE(m_app.ApplyVideoMode(160, 120, false));
    PumpAll(); // the window manager may give the window another size, which the game follows
    const u32 w = rend::GetPresentParams().backBufferWidth;
    const u32 h = rend::GetPresentParams().backBufferHeight;
    ASSERT_TRUE(m_app.RequestScreenshot("gl", 1));
    for (int i = 0; i < 3; ++i)
        m_app.UpdateScreenshot();
    gfx::IGfxDevice* dev = rend::GetGfxDevice();
    dev->Clear(gfx::CLEAR_TARGET, 0x00336699u, 1.0f, 0);
    dev->SetViewport({0, 0, w / 2, h / 2, 0.0f, 1.0f});
    dev->Clear(gfx::CLEAR_TARGET, 0x00CC3300u, 1.0f, 0);
    dev->SetViewport({0, 0, w, h, 0.0f, 1.0f});
    const std::vector<u32> back = ReadBackBuffer(dev, static_cast<int>(w), static_cast<int>(h));
    m_app.UpdateScreenshot();
    EXPECT_EQ(m_app.GetScreenshotStep(), 0u);

    const std::string bytes = ReadFile(std::string(GetSystemPaths().userFolder.CStr()) + "/Screenshots/gl.tga");
    ASSERT_EQ(bytes.size(), 18u + size_t(w) * h * 4u);
    size_t wrong = 0;
    for (size_t i = 0; i < back.size(); ++i) {
        const u8* p = reinterpret_cast<const u8*>(bytes.data()) + 18 + i * 4;
        const u32 file = u32(p[3]) << 24 | u32(p[2]) << 16 | u32(p[1]) << 8 | p[0];
        wrong += file != (back[i] | 0xFF000000u);
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_NE(back.front() & 0xFFFFFFu, back.back() & 0xFFFFFFu) << "the picture has two parts";
}

// "resolution" keeps the full-screen setting unless a third argument says otherwise.
TEST_F(FullScreenResizeGlTest, TheResolutionCommandKeepsFullScreenUnlessTold)
{
    SetApplication(&m_app);
    if (!ConCmdSystem::FindCommand("resolution"))
        Application::RegisterConsoleCommands();
    ASSERT_TRUE(m_app.ApplyVideoMode(320, 240, true));
    PumpAll();
    ConCmdSystem::ExecuteLine("resolution 400 300");
    EXPECT_EQ(CVar::Find("r_width")->GetInt(), 400);
    EXPECT_EQ(CVar::Find("r_fullscreen")->GetInt(), 1);
    ConCmdSystem::ExecuteLine("resolution 320 240 0");
    EXPECT_EQ(CVar::Find("r_width")->GetInt(), 320);
    EXPECT_EQ(CVar::Find("r_fullscreen")->GetInt(), 0);
    SetApplication(nullptr);
}

} // namespace
} // namespace zel::test
