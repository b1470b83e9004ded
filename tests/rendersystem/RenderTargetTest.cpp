// Render to texture: one at a time, depth surfaces per width class that grow with the
// targets of their class, and every path putting back what it took.
#include "rendersystem/RenderTarget.h"
#include "rendersystem/TextureTestUtil.h"
#include "support/TestUtil.h"

namespace zel::test {

extern bool g_openGlStarted;

namespace {

using rend::RenderToTexFinish;
using rend::RenderToTexStart;
using rend::Texture;
using rend::TextureManager;

class RenderTargetTest : public TextureTestBase {
protected:
    Texture* Target(u32 w, u32 h, u32 type = rend::DYNTEX_RT_ALPHA)
    {
        Texture* t = TextureManager::CreateDynamicTexture("rt", w, h, type, false);
        EXPECT_NE(t, nullptr);
        if (t)
            t->AddRef();
        return t;
    }
    gfx::SurfaceDesc DepthOf(u32 sizeClass)
    {
        gfx::ISurface* s = rend::GetRenderTargetDepthSurface(sizeClass);
        return s ? s->GetDesc() : gfx::SurfaceDesc();
    }
};

TEST_F(RenderTargetTest, StartsSwitchesTargetsAndFinishPutsThemBack)
{
    Texture* t = Target(512, 256);
    gfx::ISurface* back = Device()->renderTarget;
    gfx::ISurface* depth = Device()->depthStencil;
    const gfx::Viewport before = rend::GetViewport();
    const u32 depthKind = rend::GetStateKindDepth(rend::SK_DEPTH);

    ASSERT_TRUE(RenderToTexStart(t, true, false));
    EXPECT_TRUE(rend::IsRenderToTexActive());
    EXPECT_EQ(rend::GetRenderTargetSizeClass(512), 4);
    const gfx::SurfaceDesc d = DepthOf(4);
    EXPECT_EQ(d.width, 512u);
    EXPECT_EQ(d.height, 256u);
    EXPECT_EQ(Device()->depthStencil, rend::GetRenderTargetDepthSurface(4));
    EXPECT_EQ(Device()->renderTarget->GetDesc().width, 512u);
    EXPECT_EQ(rend::GetViewport().width, 512u);
    EXPECT_EQ(rend::GetViewport().height, 256u);

    // Only one at a time; the first stays.
    LogCapture log;
    Texture* other = Target(64, 64);
    EXPECT_FALSE(RenderToTexStart(other, false, false));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "RenderToTexStart:: Cannot setup multiple RT"));
    EXPECT_EQ(Device()->renderTarget->GetDesc().width, 512u);

    // Cleared and read back, top row first.
    rend::SetViewport({0, 0, 512, 1, 0.0f, 1.0f});
    rend::Clear(gfx::CLEAR_TARGET, 0xFFAA0000);
    RenderToTexFinish();
    EXPECT_FALSE(rend::IsRenderToTexActive());
    EXPECT_EQ(Device()->renderTarget, back);
    EXPECT_EQ(Device()->depthStencil, depth);
    EXPECT_EQ(rend::GetViewport().width, before.width);
    EXPECT_EQ(rend::GetStateKindDepth(rend::SK_DEPTH), depthKind);
    std::vector<u32> pixels(512 * 256);
    ASSERT_TRUE(t->ReadPixels(512, 256, pixels.data()));
    EXPECT_EQ(pixels[0], 0xFFAA0000u);
    EXPECT_EQ(pixels[511], 0xFFAA0000u);
    EXPECT_NE(pixels[512], 0xFFAA0000u);

    RenderToTexFinish(); // nothing active: nothing happens
    EXPECT_EQ(Device()->renderTarget, back);

    // Without depth: depth testing is pushed off and popped after.
    ASSERT_TRUE(RenderToTexStart(other, false, false));
    EXPECT_EQ(Device()->depthStencil, nullptr);
    EXPECT_EQ(rend::GetStateKindDepth(rend::SK_DEPTH), depthKind + 1);
    EXPECT_EQ(rend::GetStateKindValue(rend::SK_DEPTH), 0u);
    RenderToTexFinish();
    EXPECT_EQ(rend::GetStateKindDepth(rend::SK_DEPTH), depthKind);

    // Keeping the scene's depth buffer leaves it alone on both ends.
    ASSERT_TRUE(RenderToTexStart(other, true, true));
    EXPECT_EQ(Device()->depthStencil, depth);
    RenderToTexFinish();
    EXPECT_EQ(Device()->depthStencil, depth);
    t->Release();
    other->Release();
}

TEST_F(RenderTargetTest, DepthSurfacesGrowWithTheLargestTargetOfTheirClass)
{
    Texture* small = Target(300, 200);
    Texture* large = Target(400, 400);
    ASSERT_TRUE(RenderToTexStart(small, true, false));
    RenderToTexFinish();
    EXPECT_EQ(DepthOf(3).width, 300u);
    gfx::ISurface* first = rend::GetRenderTargetDepthSurface(3);
    ASSERT_TRUE(RenderToTexStart(small, true, false));
    RenderToTexFinish();
    EXPECT_EQ(rend::GetRenderTargetDepthSurface(3), first); // reused while large enough
    ASSERT_TRUE(RenderToTexStart(large, true, false));
    EXPECT_GE(DepthOf(3).width, 400u);
    EXPECT_GE(DepthOf(3).height, 400u);
    EXPECT_EQ(Device()->depthStencil, rend::GetRenderTargetDepthSurface(3));
    RenderToTexFinish();

    Texture* square = Target(1024, 1024);
    Texture* wide = Target(1280, 720);
    ASSERT_TRUE(RenderToTexStart(square, true, false));
    RenderToTexFinish();
    ASSERT_TRUE(RenderToTexStart(wide, true, false));
    EXPECT_GE(DepthOf(5).width, 1280u);
    EXPECT_GE(DepthOf(5).height, 1024u);
    RenderToTexFinish();

    // 2048 and wider have classes of their own; below 32 there is none.
    Texture* huge = Target(2048, 64);
    ASSERT_TRUE(RenderToTexStart(huge, true, false));
    EXPECT_EQ(DepthOf(6).width, 2048u);
    RenderToTexFinish();
    LogCapture log;
    Texture* tiny = Target(16, 16);
    EXPECT_FALSE(RenderToTexStart(tiny, true, false));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "RenderToTexStart:: Rt is too large for 16 x 16"));
    EXPECT_FALSE(rend::IsRenderToTexActive());
    for (Texture* t : {small, large, square, wide, huge, tiny})
        t->Release();
}

TEST_F(RenderTargetTest, FailedStartsGiveBackWhatTheyTook)
{
    gfx::ISurface* back = Device()->renderTarget;
    const u32 depthKind = rend::GetStateKindDepth(rend::SK_DEPTH);
    LogCapture log;
    // Not a render target: setting it fails after the depth state was pushed.
    Texture* plain = Target(64, 64, rend::DYNTEX_ARGB);
    EXPECT_FALSE(RenderToTexStart(plain, false, false));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "RenderToTexStart:: Cannot set rt"));
    EXPECT_FALSE(rend::IsRenderToTexActive());
    EXPECT_EQ(rend::GetStateKindDepth(rend::SK_DEPTH), depthKind);
    EXPECT_EQ(Device()->renderTarget, back);

    // No depth surface can be made: the start draws without one.
    Texture* t = Target(128, 128);
    Device()->failTextureCreations = 1;
    log.Clear();
    ASSERT_TRUE(RenderToTexStart(t, true, false));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "RenderToTexStart:: Cannot create zsurface"));
    EXPECT_EQ(Device()->depthStencil, nullptr);
    RenderToTexFinish();

    // The kept depth surfaces go with a device loss, so the reset can run.
    ASSERT_TRUE(RenderToTexStart(t, true, false));
    RenderToTexFinish();
    EXPECT_NE(rend::GetRenderTargetDepthSurface(2), nullptr);
    plain->Release();
    t->Release();
    Device()->LoseDevice();
    rend::TestDevice();
    Device()->MakeResettable();
    EXPECT_EQ(rend::TestDevice(), 1);
    EXPECT_EQ(rend::GetRenderTargetDepthSurface(2), nullptr);
}

// The same on the OpenGL backend: a render target on a frame buffer object, cleared in
// two halves and read back with the top row first.
TEST(RenderTargetGlTest, ClearedTargetReadsBackTopRowFirst)
{
    TempDir user;
    setenv("XDG_DOCUMENTS_DIR", user.Path().c_str(), 1);
    InitSystemPaths();
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    g_openGlStarted = true;
    CVar::Find("r_msaa")->SetText("0");
    std::unique_ptr<gfx::IGfxSystem> system = gfx::CreateSystem(gfx::Backend::OpenGL);
    if (!system)
        ZEL_SKIP_UNAVAILABLE() << "no OpenGL 4.5 core context with the offscreen video driver";
    ASSERT_TRUE(rend::InitWith(std::move(system)));
    ASSERT_TRUE(rend::CreateDevice(gfx::WindowHandle{}, 128, 128, false));
    Texture* t = TextureManager::CreateDynamicTexture("gl", 64, 32, rend::DYNTEX_RT_ALPHA, false);
    ASSERT_NE(t, nullptr);
    t->AddRef();
    ASSERT_TRUE(RenderToTexStart(t, true, false));
    rend::Clear(gfx::CLEAR_TARGET | gfx::CLEAR_ZBUFFER, 0xFF0000FF);
    rend::SetViewport({0, 0, 64, 8, 0.0f, 1.0f});
    rend::Clear(gfx::CLEAR_TARGET, 0xFFFFFF00);
    RenderToTexFinish();
    std::vector<u32> pixels(64 * 32);
    ASSERT_TRUE(t->ReadPixels(64, 32, pixels.data()));
    EXPECT_EQ(pixels[0], 0xFFFFFF00u);
    EXPECT_EQ(pixels[7 * 64 + 63], 0xFFFFFF00u);
    EXPECT_EQ(pixels[8 * 64], 0xFF0000FFu);
    EXPECT_EQ(pixels[31 * 64 + 63], 0xFF0000FFu);
    EXPECT_EQ(rend::GetViewport().width, 128u);
    t->Release();
    rend::Shutdown();
    unsetenv("XDG_DOCUMENTS_DIR");
    InitSystemPaths();
}

} // namespace
} // namespace zel::test
