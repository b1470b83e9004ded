// The UI's drawing on the OpenGL backend under the offscreen driver, with the game's data:
// the "MenuFrame" of the base group, drawn by a window through the drawer inside the
// application's frame, reads back from the back buffer in the atlas's colours, corners
// and edges in place, the background inside the border, nothing outside the clip.
#include <algorithm>
#include <filesystem>
#include <vector>

#include "app/Application.h"
#include "kernel/FileServer.h"
#include "kernel/CVar.h"
#include "rendersystem/DrawTestUtil.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/TextStartup.h"
#include "ui/UiDrawer.h"
#include "ui/UiResources.h"
#include "ui/misc/WndFrame.h"
#include "UiTestUtil.h"
#include "support/TestUtil.h"

namespace zel::test {

bool g_openGlStarted = false; // the driver's own blocks skip the leak check

namespace {

// A window that draws the shipped frame over its rectangle, clipped by `clip`.
class FrameWnd : public Wnd {
public:
    void Draw(const UiRect& screen, const UiRect& clip) override
    {
        UiManager* ui = UiManager::Get();
        if (frame != -1 && ui && ui->GetDrawer()) {
            if (auto* f = static_cast<WndFrame*>(ui->GetResources()->GetWndFrame(frame)))
                f->Draw(*ui->GetDrawer(), rect, frameClip, 0xFFFFFFFFu);
        }
        Wnd::Draw(screen, clip);
    }
    i32 frame = -1;
    UiRect rect, frameClip;
};

// Plain windows are FrameWnd; the shipped data's other classes are the usual ones.
class FrameFactory : public IUiObjFactory {
public:
    UiObj* Create(const char* className) override
    {
        if (std::string(className ? className : "") != "Wnd")
            return m_usual.Create(className);
        auto* w = new FrameWnd();
        w->SetClassDesc(&Wnd::s_classDesc);
        return w;
    }
    void Destroy(UiObj*& object) override { m_usual.Destroy(object); }

private:
    UiDefaultObjFactory m_usual;
};

// The UI tests' environment keeps its own folders: only the device and the data sources
// change here.
class UiGlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetUiScreen(1024, 768);
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        g_openGlStarted = true;
        if (CVar* msaa = CVar::Find("r_msaa"))
            msaa->SetText("0"); // pixels are read straight from the back buffer
        std::unique_ptr<gfx::IGfxSystem> system = gfx::CreateSystem(gfx::Backend::OpenGL);
        if (!system)
            ZEL_SKIP_UNAVAILABLE() << "no OpenGL 4.5 core context with the offscreen video driver: " << SDL_GetError();
        ASSERT_TRUE(rend::InitWith(std::move(system)));
        m_device = true;
        ASSERT_TRUE(rend::CreateDevice(gfx::WindowHandle{}, 1024, 768, false));
        // The game's data over the tests' own folder.
        WriteFile((std::filesystem::current_path() / "GlSources.txt").string(), ShippedDataSources() + "data\n");
        FileServer::Get()->Shutdown();
        ASSERT_TRUE(FileServer::Get()->Initialize("GlSources.txt"));
        ASSERT_GT(zel::test::LoadShippedPatterns(), 0u);
        ASSERT_TRUE(rend::InitFontsAndText());
        m_started = true;
    }
    void TearDown() override
    {
        UiManager::Destroy();
        if (m_started)
            rend::ShutdownFontsAndText();
        if (m_device)
            rend::Shutdown();
        FileServer::Get()->Shutdown();
        FileServer::Get()->Initialize("DataSources.txt");
    }
    // The back buffer's pixel (x, y), top row 0, without alpha.
    u32 Rgb(int x, int y)
    {
        gfx::IGfxDevice* dev = rend::GetGfxDevice();
        dev->HoldContext();
        u32 pixel = 0;
        glReadPixels(x, y, 1, 1, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, &pixel);
        dev->ReleaseContext();
        return pixel & 0x00FFFFFFu;
    }
    // The whole back buffer in Rgb's order: pixel (x, y) at y * 1024 + x.
    std::vector<u32> Screen()
    {
        std::vector<u32> pixels(1024 * 768);
        gfx::IGfxDevice* dev = rend::GetGfxDevice();
        dev->HoldContext();
        glReadPixels(0, 0, 1024, 768, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, pixels.data());
        dev->ReleaseContext();
        for (u32& p : pixels)
            p &= 0x00FFFFFFu;
        return pixels;
    }

    bool m_device = false;
    bool m_started = false;
};

TEST_F(UiGlTest, TheMenuFrameDrawsItsPartsInPlaceAndNothingOutsideTheClip)
{
    UiManager* ui = UiManager::Create();
    LogCapture log(LOG_MASK_PROBLEMS);
    ui->Init(-1, -1, new FrameFactory(), new UiResources());
    for (const LogCapture::Line& line : log.Lines())
        ADD_FAILURE() << line.text;
    ASSERT_NE(ui->GetDrawer(), nullptr);
    ASSERT_NE(ui->GetDrawer()->GetMaterial(), nullptr) << "the UI material of the shipped patterns";

    const i32 h = ui->CreateUiObj("Wnd", true, -1);
    auto* w = static_cast<FrameWnd*>(ui->GetWnd(h));
    ASSERT_NE(w, nullptr);
    w->frame = ui->GetResources()->GetHandleByName("MenuFrame", UIRES_FRAME);
    ASSERT_NE(w->frame, -1);
    w->rect = UiRect{100, 100, 200, 100};
    w->frameClip = UiRect{0, 0, 250, 768}; // cuts the right quarter off
    ASSERT_TRUE(ui->ShowWindow(h));

    AppSubsystems frame;
    frame.Render(0.016f);
    frame.WaitForDrawJob();

    // The atlas's colours: outer band, edge inside, background.
    const u32 band = 0x96A0B4u, edge = 0x3C4250u, inner = 0x282C38u;
    struct Case {
        int x, y;
        u32 want;
        const char* what;
    };
    const Case cases[] = {
        {101, 101, band, "top-left corner, its outer band"},
        {110, 110, edge, "top-left corner, inside its band"},
        {180, 101, band, "top edge, its band"},
        {180, 110, edge, "top edge, inside its band"},
        {101, 150, band, "left edge, its band"},
        {101, 198, band, "bottom-left corner"},
        {180, 198, band, "bottom edge, its band"},
        {180, 150, inner, "the background inside the border"},
        {99, 150, 0, "left of the frame"},
        {180, 99, 0, "above the frame"},
        {180, 201, 0, "below the frame"},
        {260, 150, 0, "inside the frame but outside the clip"},
        {298, 101, 0, "the top-right corner is clipped away"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Rgb(c.x, c.y), c.want) << c.what << " (" << c.x << ", " << c.y << ")";
    ui->GetResources()->Release(w->frame);
}

// A window made by the manager from the shipped "Panel" prototype, drawn by the real
// drawer in the application's frame: its frame and its title's glyphs land in place, and
// a child reaching past its parent's right edge shows nothing beyond it.
TEST_F(UiGlTest, APanelWindowDrawsItsFrameTitleAndClipsItsChild)
{
    UiManager* ui = UiManager::Create();
    LogCapture log(LOG_MASK_PROBLEMS);
    ui->Init(-1, -1, nullptr, new UiResources());
    // The shipped main menu shows at start; this picture is the dialog's alone.
    ASSERT_TRUE(RunUiLua("SystemGetGlobalObject('UiManager'):HideAllWindows()"));
    ASSERT_TRUE(RunUiLua("UI.GlDialog = { def = { className = 'Wnd', prototype = 'Panel',"
                         "  props = { rectAbs = Quat(100, 100, 400, 200) }, children = { 'UI.GlDialogBar' } } }"
                         "UI.GlDialogBar = { def = { className = 'Wnd', props = { name = 'bar',"
                         "  rectAbs = Quat(300, 150, 200, 40) },"
                         "  layers = { { layerType = 0, texture = 'White', rectAbs = Quat(0, 0, 200, 40) } } } }"));
    const i32 h = ui->CreateUiObjFromScript("UI.GlDialog");
    Wnd* w = ui->GetWnd(h);
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w->GetPrototypeName(), "Panel");
    ASSERT_TRUE(w->SetText("MMMMMMMM", 1, 0));
    ASSERT_TRUE(ui->ShowWindow(h));
    // The prototype fades in on show: let it end.
    for (int i = 0; i < 4; ++i)
        ui->Update(0.1f, 0.1f);
    for (const LogCapture::Line& line : log.Lines())
        ADD_FAILURE() << line.text;

    AppSubsystems frame;
    frame.Render(0.016f);
    frame.WaitForDrawJob();

    const u32 band = 0x96A0B4u, inner = 0x282C38u, white = 0xFFFFFFu;
    struct Case {
        int x, y;
        u32 want;
        const char* what;
    };
    const Case cases[] = {
        {101, 101, band, "top-left corner of the frame"},
        {498, 298, band, "bottom-right corner of the frame"},
        {300, 101, band, "top edge"},
        {200, 200, inner, "the background below the title"},
        {99, 200, 0, "left of the window"},
        {300, 302, 0, "below the window"},
        {420, 270, white, "the child inside its parent"},
        {498, 270, white, "the child at its parent's last column"},
        {501, 270, 0, "the child just past its parent"},
        {560, 270, 0, "the child well past its parent"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Rgb(c.x, c.y), c.want) << c.what << " (" << c.x << ", " << c.y << ")";

    // The title's glyphs: the only bright pixels inside the border above the child (the
    // frame's inner shading stays dark), all in the title's band and centred on the window.
    const std::vector<u32> screen = Screen();
    int lit = 0, minX = 1024, maxX = -1;
    for (int y = 113; y < 200; ++y) {
        for (int x = 114; x < 486; ++x) {
            const u32 p = screen[static_cast<size_t>(y) * 1024 + static_cast<size_t>(x)];
            if (((p >> 8) & 0xFFu) < 0x80u || (x >= 300 && y >= 250))
                continue;
            ++lit;
            EXPECT_LT(y, 150) << "a title pixel below the title band at (" << x << ", " << y << ")";
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
        }
    }
    EXPECT_GT(lit, 20) << "the title's glyphs were drawn";
    EXPECT_NEAR((minX + maxX) / 2.0, 300.0, 6.0) << "the title is centred: " << minX << " to " << maxX;
}

} // namespace
} // namespace zel::test

// The software OpenGL driver keeps blocks for the life of the process that its own
// generated code allocated: a process that started it skips the leak check (each test
// runs in a process of its own under ctest).
extern "C" int __lsan_is_turned_off()
{
    return zel::test::g_openGlStarted ? 1 : 0;
}
