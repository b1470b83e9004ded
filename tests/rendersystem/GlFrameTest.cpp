// One whole frame on the OpenGL backend under the offscreen driver: recorded on the
// main thread, drawn and presented by the draw job on another thread while the main
// thread makes a resource, then read back: the clear colour around one drawn quad.
#include <thread>

#include "kernel/CVar.h"
#include "platform/gfx/GfxBuffers.h"
#include "rendersystem/Geometry.h"
#include "rendersystem/MeshMaterialBinding.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/DrawTestUtil.h"
#include "rendersystem/VertexFormat.h"
#include "rendersystem/VertexWriter.h"

namespace zel::test {

namespace {

// The application's clear colour; the renderer reads it by name.
CVar g_backColor("g_backColor", CVAR_COLOR, "0 0 0 0", CVAR_NONE);

using rend::MeshRenderer;

class GlFrameTest : public GlRenderTest {
protected:
    void SetUp() override
    {
        RenderTestBase::SetUp();
        StartGl(128, 128);
        // The quad draws with the renderer's stand-in technique, not a material's.
        rend::UninstallMeshMaterialOps();
    }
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
