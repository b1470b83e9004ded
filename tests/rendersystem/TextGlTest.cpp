// Text on the OpenGL backend through the renderer's own path: a line laid out by the font
// manager and a line of debug text go into the quad batch, which records mesh-renderer
// commands over its dynamic geometry with instances of the shipped "misc\UI" material;
// the frame is uploaded, the lists swapped and the draw-and-present job run. The back
// buffer then has glyph pixels inside the quads the layout made and none outside them.
#include <SDL.h>
#include <epoxy/gl.h>

#include <vector>

#include "kernel/FileServer.h"
#include "rendersystem/DebugText.h"
#include "rendersystem/DrawTestUtil.h"
#include "rendersystem/FontManager.h"
#include "rendersystem/MaterialInst.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/MeshQuadSink.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/QuadBatch.h"
#include "rendersystem/RenderState.h"
#include "rendersystem/TextStartup.h"

namespace zel::test {

namespace {

using rend::MeshRenderer;

class TextGlTest : public GlRenderTest {
protected:
    void SetUp() override
    {
        RenderTestBase::SetUp();
        StartGl(256, 64);
        if (IsSkipped() || HasFatalFailure())
            return;
        w = static_cast<int>(rend::GetPresentParams().backBufferWidth);
        h = static_cast<int>(rend::GetPresentParams().backBufferHeight);
        WriteFile(m_data.File("DataSources.txt"), ShippedDataSources());
        ASSERT_TRUE(FileServer::Get()->Initialize(m_data.File("DataSources.txt").c_str()));
        ASSERT_GE(rend::MaterialManager::Get()->LoadPatterns(), 1u);
        textMaterial = rend::CreateUiMaterialInst();
        debugMaterial = rend::CreateUiMaterialInst();
        ASSERT_NE(textMaterial, nullptr);
        ASSERT_NE(debugMaterial, nullptr);
        ASSERT_NE(textMaterial->GetPattern(), rend::MaterialManager::Get()->GetDefaultPattern());
        ASSERT_TRUE(sink.Init());
        ASSERT_TRUE(batch.Init(&sink));
        fonts.SetDrawTarget(&batch, textMaterial);
        ASSERT_TRUE(fonts.Init("", ""));
        ASSERT_TRUE(debugText.Init(&fonts, &batch, debugMaterial));
        rend::ResetMatrixStacks();
    }
    void TearDown() override
    {
        debugText.Shutdown();
        fonts.Shutdown();
        batch.Shutdown();
        sink.Shutdown();
        for (rend::MaterialInst* inst : {textMaterial, debugMaterial})
            if (inst)
                inst->Release();
        RenderTestBase::TearDown();
        FileServer::Get()->Shutdown();
    }
    // What the application does at the end of a frame, with the job run at once.
    void FinishFrame()
    {
        batch.Upload();
        MeshRenderer::SwapCommandLists();
        MeshRenderer::DrawAndPresent();
    }
    // The back buffer, top row first, as A8R8G8B8.
    std::vector<u32> ReadBack()
    {
        std::vector<u32> pixels(static_cast<size_t>(w) * h);
        dev->HoldContext();
        for (int y = 0; y < h; ++y)
            glReadPixels(0, y, w, 1, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, &pixels[static_cast<size_t>(y) * w]);
        dev->ReleaseContext();
        return pixels;
    }
    // Lit pixels (blue above 64) per quad of corners, and those in none of them.
    void CountLit(const std::vector<u32>& pixels, const std::vector<rend::QuadVertex>& corners,
                  std::vector<u32>& litInQuad, u32& litOutside) const
    {
        const u32 quads = static_cast<u32>(corners.size() / 4);
        litInQuad.assign(quads, 0);
        litOutside = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                if ((pixels[static_cast<size_t>(y) * w + x] & 0xFF) < 64)
                    continue;
                bool inside = false;
                for (u32 q = 0; q < quads; ++q) {
                    const rend::QuadVertex& a = corners[q * 4];
                    const rend::QuadVertex& c = corners[q * 4 + 2];
                    if (x >= a.x - 1 && x <= c.x + 1 && y >= a.y - 1 && y <= c.y + 1) {
                        ++litInQuad[q];
                        inside = true;
                    }
                }
                litOutside += !inside;
            }
        }
    }

    int w = 0, h = 0;
    TempDir m_data;
    rend::MaterialInst* textMaterial = nullptr;
    rend::MaterialInst* debugMaterial = nullptr;
    rend::MeshQuadSink sink;
    rend::QuadBatch batch;
    rend::FontManager fonts;
    rend::DebugText debugText;
};

TEST_F(TextGlTest, OneLineReadsBackWhereTheLayoutPutIt)
{
    rend::FontDesc desc;
    desc.fontName = "Lucida Console";
    desc.isMonospaced = true;
    desc.charset = 204;
    const i32 font = fonts.ObtainFontHandle(desc, 18, false);
    ASSERT_GE(font, 0);
    MeshRenderer::SetupFrameConstants();
    const u32 before = MeshRenderer::GetCommandCount(); // the debug text's sheet binding
    // Virtual units: the 256 x 64 back buffer is the 1024 x 768 screen scaled.
    ASSERT_EQ(fonts.DrawText("HIH WM", font, {32, 96, 960, 600}, 0xFFFFFFFFu, 0, nullptr, 0, 0, 0), font);
    // The quads as the layout made them, in pixels.
    const u32 quads = batch.GetVertexCount() / 4;
    ASSERT_EQ(quads, 5u) << "the blank makes none";
    const std::vector<rend::QuadVertex> corners(batch.GetVertices(), batch.GetVertices() + quads * 4);
    // The batch recorded: blend push, the sheet for the instance, one draw, blend pop.
    ASSERT_EQ(MeshRenderer::GetCommandCount(), before + 4);
    const rend::RenderCommand* c = MeshRenderer::GetCommands() + before;
    EXPECT_EQ(c[0].type, rend::CMD_PUSH_STATE);
    EXPECT_EQ(c[1].type, rend::CMD_SET_TEXTURE);
    EXPECT_EQ(c[1].w[0].p, textMaterial);
    EXPECT_EQ(c[1].w[1].u, rend::DIFFUSE_SAMPLER_PARAM);
    EXPECT_EQ(c[2].type, rend::CMD_DRAW);
    EXPECT_EQ(c[2].w[0].p, sink.GetGeometry());
    EXPECT_EQ(c[2].w[1].p, textMaterial);
    EXPECT_EQ(c[2].w[3].u, 30u);
    EXPECT_EQ(c[3].type, rend::CMD_POP_STATE);
    FinishFrame();
    EXPECT_EQ(rend::GetLastResult(), gfx::Result::Ok);
    const std::vector<u32> pixels = ReadBack();

    std::vector<u32> litInQuad;
    u32 litOutside = 0;
    CountLit(pixels, corners, litInQuad, litOutside);
    EXPECT_EQ(litOutside, 0u) << "no glyph pixel lies outside the quads";
    for (u32 q = 0; q < quads; ++q)
        EXPECT_GT(litInQuad[q], 10u) << "glyph " << q;
    // The layout's pen: the second glyph begins one advance after the first.
    const rend::Font* f = fonts.GetFont(font);
    const float advance = f->fontInternal->GetSymbol('H').advance * static_cast<float>(w) / 1024.0f;
    EXPECT_NEAR(corners[4].x - corners[0].x, advance, 1.0f);

    // The next frame binds no sheet again (the batcher still holds it): the sheet stays
    // the instance's, and the same pixels come back.
    MeshRenderer::SetupFrameConstants();
    ASSERT_EQ(fonts.DrawText("HIH WM", font, {32, 96, 960, 600}, 0xFFFFFFFFu, 0, nullptr, 0, 0, 0), font);
    EXPECT_EQ(MeshRenderer::GetCommandCount(), 3u);
    FinishFrame();
    EXPECT_EQ(ReadBack(), pixels);
}

TEST_F(TextGlTest, DebugTextPrintsInItsColourOnTheScreen)
{
    MeshRenderer::SetupFrameConstants();
    debugText.SetFont(debugText.GetLargeFont());
    MeshRenderer::AddSetStateCmd();
    debugText.textColour = 0xFFFFFFFFu;
    debugText.Printf(8, 8, "^2OK");
    const u32 quads = batch.GetVertexCount() / 4;
    ASSERT_EQ(quads, 2u);
    const std::vector<rend::QuadVertex> corners(batch.GetVertices(), batch.GetVertices() + quads * 4);
    // The restore-state command draws the pending quads with the debug instance first,
    // as the application's pages end.
    batch.Submit(debugText.GetMaterial());
    MeshRenderer::AddRestoreStateCmd();
    FinishFrame();
    const std::vector<u32> pixels = ReadBack();

    u32 green = 0, other = 0;
    for (u32 p : pixels) {
        if ((p & 0x00FFFFFFu) == 0)
            continue;
        const u32 r = p >> 16 & 0xFF, g = p >> 8 & 0xFF, b = p & 0xFF;
        if (r != 0 || b != 0)
            ++other;
        else if (g > 64)
            ++green;
    }
    EXPECT_GT(green, 20u) << "the glyphs are drawn in the escape's green";
    EXPECT_EQ(other, 0u);
    // Green is in the blue-free channel: count it per quad through the green channel.
    std::vector<u32> asBlue(pixels.size());
    for (size_t i = 0; i < pixels.size(); ++i)
        asBlue[i] = pixels[i] >> 8 & 0xFF;
    std::vector<u32> litInQuad;
    u32 litOutside = 0;
    CountLit(asBlue, corners, litInQuad, litOutside);
    EXPECT_EQ(litOutside, 0u);
    EXPECT_GT(litInQuad[0], 5u);
    EXPECT_GT(litInQuad[1], 5u);
}

} // namespace
} // namespace zel::test
