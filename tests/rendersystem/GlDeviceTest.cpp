// The render device on the OpenGL backend with SDL's offscreen video driver: no display
// needed. Tests skip only when no OpenGL 4.5 core context can be made at all.
#include <SDL.h>
#include <epoxy/gl.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "../../code/src/platform/gfx/GlGfx.h"
#include "../../code/src/platform/gfx/GlGfxTextures.h"
#include "rendersystem/RenderTestUtil.h"
#include "support/TestUtil.h"

namespace zel::test {

bool g_openGlStarted = false;

namespace {

class GlDeviceTest : public RenderTestBase {
protected:
    void SetUp() override
    {
        RenderTestBase::SetUp();
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        g_openGlStarted = true;
        SetVar("r_msaa", "0"); // pixels are read straight from the back buffer
        std::unique_ptr<gfx::IGfxSystem> system = gfx::CreateSystem(gfx::Backend::OpenGL);
        if (!system)
            ZEL_SKIP_UNAVAILABLE() << "no OpenGL 4.5 core context with the offscreen video driver: " << SDL_GetError();
        ASSERT_TRUE(rend::InitWith(std::move(system)));
        ASSERT_TRUE(rend::CreateDevice(gfx::WindowHandle{}, 64, 48, false));
    }
    // The back buffer's pixel (x, y), top row 0, as A8R8G8B8.
    static u32 Pixel(int x, int y)
    {
        GlScope gl;
        u32 pixel = 0;
        glReadPixels(x, y, 1, 1, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, &pixel);
        return pixel;
    }
    static GLint Integer(GLenum name)
    {
        GlScope gl;
        GLint value = 0;
        glGetIntegerv(name, &value);
        return value;
    }
    static bool Enabled(GLenum cap)
    {
        GlScope gl;
        return glIsEnabled(cap) == GL_TRUE;
    }
    // Holds the device's context so that the test may call OpenGL itself.
    struct GlScope {
        GlScope() { rend::GetGfxDevice()->HoldContext(); }
        ~GlScope() { rend::GetGfxDevice()->ReleaseContext(); }
    };
};

TEST_F(GlDeviceTest, ClearFillsTheViewportAndReadsBack)
{
    rend::Clear(gfx::CLEAR_TARGET | gfx::CLEAR_ZBUFFER | gfx::CLEAR_STENCIL, 0xFF336699);
    EXPECT_EQ(rend::GetLastResult(), gfx::Result::Ok);
    EXPECT_EQ(Pixel(0, 0), 0xFF336699u);
    EXPECT_EQ(Pixel(63, 47), 0xFF336699u);

    // Only the viewport's rectangle, counted from the top-left corner.
    ASSERT_TRUE(rend::SetViewport({16, 8, 8, 4, 0.0f, 1.0f}));
    rend::Clear(gfx::CLEAR_TARGET, 0x8000FF00);
    EXPECT_EQ(Pixel(16, 8), 0x8000FF00u);
    EXPECT_EQ(Pixel(23, 11), 0x8000FF00u);
    EXPECT_EQ(Pixel(24, 8), 0xFF336699u);
    EXPECT_EQ(Pixel(16, 12), 0xFF336699u);
    EXPECT_EQ(Pixel(15, 7), 0xFF336699u);

    // A colour write mask does not limit the clear, and stays in force afterwards.
    rend::SetViewport({0, 0, 64, 48, 0.0f, 1.0f});
    rend::SetStateKind(rend::SK_COLOR_WRITE, 0);
    rend::Clear(gfx::CLEAR_TARGET, 0xFFFFFFFF);
    EXPECT_EQ(Pixel(20, 20), 0xFFFFFFFFu);
    GLboolean mask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
    {
        GlScope gl;
        glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    }
    EXPECT_FALSE(mask[0] || mask[1] || mask[2] || mask[3]);
}

TEST_F(GlDeviceTest, FramesPresentOneAfterAnother)
{
    EXPECT_EQ(rend::TestDevice(), 1);
    for (u32 color : {0xFF0000FFu, 0xFFFF0000u}) {
        ASSERT_TRUE(rend::BeginScene());
        EXPECT_FALSE(rend::BeginScene());
        rend::Clear(gfx::CLEAR_TARGET | gfx::CLEAR_ZBUFFER, color);
        ASSERT_TRUE(rend::EndScene());
        ASSERT_TRUE(rend::Present());
        EXPECT_EQ(Pixel(5, 5), color);
    }
    EXPECT_EQ(rend::TestDevice(), 1);
}

// The sampler object bound to texture unit `unit` (the caller holds the context).
GLuint BoundSampler(GLenum unit)
{
    GLint sampler = 0;
    glActiveTexture(GL_TEXTURE0 + unit);
    glGetIntegerv(GL_SAMPLER_BINDING, &sampler);
    glActiveTexture(GL_TEXTURE0);
    return static_cast<GLuint>(sampler);
}

TEST_F(GlDeviceTest, StateKindsReachOpenGL)
{
    EXPECT_EQ(Integer(GL_CLIP_ORIGIN), GL_UPPER_LEFT);
    EXPECT_EQ(Integer(GL_CLIP_DEPTH_MODE), GL_ZERO_TO_ONE);
    EXPECT_FALSE(Enabled(GL_BLEND));
    rend::PushBlendModeAlpha();
    EXPECT_TRUE(Enabled(GL_BLEND));
    EXPECT_EQ(Integer(GL_BLEND_SRC_RGB), GL_SRC_ALPHA);
    EXPECT_EQ(Integer(GL_BLEND_DST_RGB), GL_ONE_MINUS_SRC_ALPHA);
    EXPECT_EQ(Integer(GL_BLEND_DST_ALPHA), GL_ONE_MINUS_SRC_ALPHA);
    rend::PopBlendMode();
    EXPECT_FALSE(Enabled(GL_BLEND));

    rend::PushStateKind(rend::SK_DEPTH, 3);
    EXPECT_TRUE(Enabled(GL_DEPTH_TEST));
    EXPECT_EQ(Integer(GL_DEPTH_FUNC), GL_ALWAYS);
    rend::PushStateKind(rend::SK_DEPTH, 2);
    EXPECT_EQ(Integer(GL_DEPTH_WRITEMASK), GL_FALSE);
    EXPECT_EQ(Integer(GL_DEPTH_FUNC), GL_LEQUAL);
    rend::PopStateKind(rend::SK_DEPTH);
    rend::PopStateKind(rend::SK_DEPTH);
    EXPECT_EQ(Integer(GL_DEPTH_WRITEMASK), GL_TRUE);

    rend::PushStateKind(rend::SK_CULL, 0);
    EXPECT_FALSE(Enabled(GL_CULL_FACE));
    rend::PopCullMode();
    EXPECT_TRUE(Enabled(GL_CULL_FACE));

    rend::SetStateKind(rend::SK_STENCIL_ENABLE, 1);
    rend::SetStateKind(rend::SK_STENCIL_FUNC, 2);
    rend::SetStateKind(rend::SK_STENCIL_REF, 5);
    EXPECT_TRUE(Enabled(GL_STENCIL_TEST));
    EXPECT_EQ(Integer(GL_STENCIL_FUNC), GL_EQUAL);
    EXPECT_EQ(Integer(GL_STENCIL_REF), 5);

    rend::PushStateKind(rend::SK_FILL, 1);
    EXPECT_EQ(Integer(GL_POLYGON_MODE), GL_LINE);
    rend::PopFillMode();

    rend::SetSamplerState(3, gfx::SAMP_ADDRESSU, gfx::TADDRESS_CLAMP);
    rend::SetSamplerState(3, gfx::SAMP_MINFILTER, gfx::TEXF_LINEAR);
    rend::SetSamplerState(3, gfx::SAMP_MIPFILTER, gfx::TEXF_LINEAR);
    GlScope gl;
    const GLuint sampler = BoundSampler(3);
    ASSERT_NE(sampler, 0u);
    GLint value = 0;
    glGetSamplerParameteriv(sampler, GL_TEXTURE_WRAP_S, &value);
    EXPECT_EQ(value, GL_CLAMP_TO_EDGE);
    glGetSamplerParameteriv(sampler, GL_TEXTURE_MIN_FILTER, &value);
    EXPECT_EQ(value, GL_LINEAR_MIPMAP_LINEAR);
}

// Mesa's llvmpipe spends time without bound on an anisotropic lookup of a texture that
// repeats many times across a pixel (a frame of a few slivers took seconds): the layer
// offers no anisotropy there, and a sampler asking for 16 gets none. Elsewhere the
// driver's own limit holds.
TEST(GlAnisotropyTest, LlvmpipeOffersNoneOthersTheirOwn)
{
    struct Case {
        const char* renderer;
        u32 reported, usable;
    } cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", 16, 1},
        {"llvmpipe (LLVM 14.0.6, 128 bits)", 1, 1},
        {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49)", 16, 16},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", 16, 16},
        {"NVIDIA GeForce GTX 1060/PCIe/SSE2", 0, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gfx::UsableAnisotropy(c.renderer, c.reported), c.usable) << c.renderer;
}

TEST_F(GlDeviceTest, SamplersGetNoMoreAnisotropyThanTheRendererOffers)
{
    std::string renderer;
    GLfloat driverMax = 1.0f;
    {
        GlScope gl;
        renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &driverMax);
    }
    const u32 offered = gfx::UsableAnisotropy(renderer, static_cast<u32>(driverMax));
    EXPECT_EQ(rend::DeviceFeatures::Get().maxAnisotropy, static_cast<int>(offered)) << renderer;

    rend::SetSamplerState(2, gfx::SAMP_MINFILTER, gfx::TEXF_ANISOTROPIC);
    rend::SetSamplerState(2, gfx::SAMP_MIPFILTER, gfx::TEXF_LINEAR);
    rend::SetSamplerState(2, gfx::SAMP_MAXANISOTROPY, 16);
    GlScope gl;
    const GLuint sampler = BoundSampler(2);
    ASSERT_NE(sampler, 0u);
    GLfloat level = 0.0f;
    glGetSamplerParameterfv(sampler, GL_TEXTURE_MAX_ANISOTROPY_EXT, &level);
    EXPECT_EQ(level, static_cast<float>(std::min<u32>(offered, 16))) << renderer;
    GLint minFilter = 0;
    glGetSamplerParameteriv(sampler, GL_TEXTURE_MIN_FILTER, &minFilter);
    EXPECT_EQ(minFilter, GL_LINEAR_MIPMAP_LINEAR);
}

TEST_F(GlDeviceTest, CapsLogNamesTheRenderer)
{
    std::string renderer;
    {
        GlScope gl;
        renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    }
    const std::string text = ReadFile(CapsLogPath());
    EXPECT_NE(text.find("Description: " + renderer + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("PixelShaderVersion: 300\n"), std::string::npos);
    EXPECT_EQ(rend::DeviceFeatures::Get().maxPixelShader, 30);
    EXPECT_STREQ(CVar::Find("r_psProfile")->GetText(), "3.0");
}

TEST_F(GlDeviceTest, ModeChangeResetsTheDeviceWithTheNewSize)
{
    DeviceMessageCounter messages;
    SetVar("r_msaa", "0");
    ASSERT_TRUE(rend::SetupDevice(gfx::WindowHandle{}, 200, 150, false));
    EXPECT_EQ(messages.waits, 1);
    EXPECT_EQ(messages.lost, 1);
    EXPECT_EQ(messages.reset, 1);
    EXPECT_EQ(rend::GetViewport().width, 200u);
    rend::Clear(gfx::CLEAR_TARGET, 0xFF123456);
    EXPECT_EQ(Pixel(199, 149), 0xFF123456u);
    u32 w = 0;
    u32 h = 0;
    rend::GetGfxDevice()->GetClientSize(w, h);
    EXPECT_EQ(w, 200u);
    EXPECT_EQ(h, 150u);
    // The state cache was sent again to the new back buffer.
    EXPECT_TRUE(Enabled(GL_DEPTH_TEST));
    EXPECT_TRUE(rend::Present());
}

TEST_F(GlDeviceTest, MultisampledBackBufferResolvesOnPresent)
{
    if (!rend::CheckMultiSampleType(4, 0, false))
        GTEST_SKIP() << "4 samples not offered";
    SetVar("r_msaa", "1");
    SetVar("r_msaaMode", "4xMSAA");
    ASSERT_TRUE(rend::SetupDevice(gfx::WindowHandle{}, 64, 48, false));
    EXPECT_EQ(rend::GetPresentParams().multiSampleType, 4u);
    EXPECT_EQ(Integer(GL_SAMPLES), 4);
    EXPECT_TRUE(Enabled(GL_MULTISAMPLE));
    rend::Clear(gfx::CLEAR_TARGET, 0xFF00FF00);
    EXPECT_TRUE(rend::Present());
    EXPECT_TRUE(rend::Present());
}

TEST_F(GlDeviceTest, AnotherThreadWaitsForTheContextAndThenUsesIt)
{
    std::atomic<bool> done{false};
    std::thread worker;
    {
        GlScope held;
        worker = std::thread([&] {
            rend::Clear(gfx::CLEAR_TARGET, 0xFF445566);
            done = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(done); // the main thread still holds the context
    }
    worker.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(rend::GetLastResult(), gfx::Result::Ok);
    EXPECT_EQ(Pixel(3, 3), 0xFF445566u);
}

// Letting go of a texture never waits for the context, and its name never outlives it
// for long: a thread that holds the context deletes it at once, any other leaves it to
// the next thread that takes the context.
TEST_F(GlDeviceTest, ReleasedTexturesGoWithoutWaitingForTheContext)
{
    gfx::IGfxDevice* dev = rend::GetGfxDevice();
    const auto make = [dev](GLuint& name) {
        gfx::ITexture* t = nullptr;
        EXPECT_EQ(dev->CreateTexture(16, 16, 1, gfx::Usage::None, gfx::Format::A8R8G8B8, false, &t),
                  gfx::Result::Ok);
        name = t ? static_cast<gfx::GlTexture*>(t)->GetName() : 0;
        return t;
    };
    const auto exists = [](GLuint name) {
        GlScope gl;
        return glIsTexture(name) == GL_TRUE;
    };
    GLuint held = 0, loose = 0, other = 0;
    gfx::ITexture* heldTexture = make(held);
    gfx::ITexture* looseTexture = make(loose);
    gfx::ITexture* otherTexture = make(other);
    ASSERT_TRUE(heldTexture && looseTexture && otherTexture);
    ASSERT_TRUE(exists(held) && exists(loose) && exists(other));
    {
        GlScope gl;
        heldTexture->Release();
        EXPECT_FALSE(glIsTexture(held));
        // Another thread lets go while this one holds the context: it must not wait for
        // it (the join would never return).
        std::thread([otherTexture] { otherTexture->Release(); }).join();
    }
    looseTexture->Release();
    EXPECT_FALSE(exists(loose));
    EXPECT_FALSE(exists(other));
}

TEST_F(GlDeviceTest, CursorImageAndDisplayModes)
{
    gfx::ITexture* texture = nullptr;
    ASSERT_EQ(rend::GetGfxDevice()->CreateTexture(32, 32, 1, gfx::Usage::None, gfx::Format::A8R8G8B8, false,
                                                  &texture),
              gfx::Result::Ok);
    EXPECT_TRUE(rend::SetCursorTexture(texture, 1, 1));
    EXPECT_FALSE(rend::NeedsCursorPositionUpdate(texture));
    rend::SetCursorPosition(1024.0f, 768.0f);
    texture->Release();

    rend::DisplayModeList list;
    EXPECT_GE(rend::GetDisplayModes(list, 0), 1);
    EXPECT_GE(list.entries[0].width, 128u); // no empty mode, even from the offscreen driver
}

} // namespace
} // namespace zel::test

// The software OpenGL driver keeps compiled code and compiler state for the life of the
// process, allocated from its own generated code, whose frames cannot be unwound: its
// blocks cannot be told from ours by their stacks. A process that started the driver
// (ctest runs each test in a process of its own) skips the leak check.
extern "C" int __lsan_is_turned_off()
{
    return zel::test::g_openGlStarted ? 1 : 0;
}
