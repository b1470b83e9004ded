// One whole frame on the OpenGL backend under the offscreen driver: recorded on the
// main thread, drawn and presented by the draw job on another thread while the main
// thread makes a resource, then read back: the clear colour around one drawn quad.
#include <SDL.h>
#include <epoxy/gl.h>

#include <thread>

#include "kernel/CVar.h"
#include "platform/gfx/GfxBuffers.h"
#include "rendersystem/Geometry.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/RenderTestUtil.h"
#include "rendersystem/VertexFormat.h"
#include "rendersystem/VertexWriter.h"

namespace zel::test {

extern bool g_openGlStarted;

namespace {

// The application's clear colour; the renderer reads it by name.
CVar g_backColor("g_backColor", CVAR_COLOR, "0 0 0 0", CVAR_NONE);

using rend::MeshRenderer;

class GlFrameTest : public RenderTestBase {
protected:
    void SetUp() override
    {
        RenderTestBase::SetUp();
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        g_openGlStarted = true;
        SetVar("r_msaa", "0");
        std::unique_ptr<gfx::IGfxSystem> system = gfx::CreateSystem(gfx::Backend::OpenGL);
        if (!system)
            GTEST_SKIP() << "no OpenGL 4.5 core context with the offscreen video driver: " << SDL_GetError();
        ASSERT_TRUE(rend::InitWith(std::move(system)));
        ASSERT_TRUE(rend::CreateDevice(gfx::WindowHandle{}, 128, 128, false));
        dev = rend::GetGfxDevice();
    }
    u32 Pixel(int x, int y)
    {
        dev->HoldContext();
        u32 pixel = 0;
        glReadPixels(x, y, 1, 1, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, &pixel);
        dev->ReleaseContext();
        return pixel;
    }
    gfx::IGfxDevice* dev = nullptr;
};

TEST_F(GlFrameTest, RecordedFrameIsDrawnByTheJobAndReadsBack)
{
    g_backColor.SetText("0 0 128 255"); // opaque dark blue
    const u32 back = g_backColor.GetUInt();
    // A red quad over the left half in clip space, moved right by a quarter of the
    // screen through the view matrix: it covers x from 32 to 96 of 128.
    rend::Geometry* quad = rend::Geometry::Create(4, 6, rend::PRIM_TRIANGLES, rend::VertexFormat::FromName("XC"));
    ASSERT_NE(quad, nullptr);
    quad->AddRef();
    rend::VertexWriter* w = quad->Lock(4, 0, 0, 6, 0);
    ASSERT_NE(w, nullptr);
    const float corners[4][2] = {{-1, 1}, {0, 1}, {-1, -1}, {0, -1}};
    for (const auto& c : corners) {
        w->WriteElement(rend::SLOT_POSITION, c[0], c[1], 0.5f);
        w->WriteElement(rend::SLOT_COLOR, 1, 0, 0, 1);
    }
    const u16 indices[6] = {0, 1, 2, 2, 1, 3};
    w->AppendIndices(indices, 6);
    quad->Unlock();

    Matrix4 view;
    view.m[12] = 0.5f;
    rend::ResetMatrixStacks();
    rend::SetTopViewMatrix(view);
    MeshRenderer::SetupFrameConstants();
    int standIn = 0;
    MeshRenderer::QueueMesh(reinterpret_cast<rend::MaterialInst*>(&standIn), quad, 0, 0, 1.0f);
    MeshRenderer::SwapCommandLists();

    std::thread job([] { MeshRenderer::DrawAndPresent(); });
    // The main thread uses the device meanwhile: the context lock keeps the two apart.
    gfx::IGfxBuffer* buffer = nullptr;
    EXPECT_EQ(dev->CreateBuffer(gfx::BufferKind::Vertex, 64, false, false, &buffer), gfx::Result::Ok);
    job.join();
    if (buffer)
        buffer->Release();
    EXPECT_EQ(rend::GetLastResult(), gfx::Result::Ok);

    EXPECT_EQ(Pixel(2, 64), back);
    EXPECT_EQ(Pixel(28, 64), back);
    EXPECT_EQ(Pixel(36, 64), 0xFFFF0000u);
    EXPECT_EQ(Pixel(92, 2), 0xFFFF0000u);
    EXPECT_EQ(Pixel(100, 64), back);
    EXPECT_EQ(Pixel(125, 125), back);
    quad->Release();
    g_backColor.SetText("0 0 0 0");
}

} // namespace
} // namespace zel::test
