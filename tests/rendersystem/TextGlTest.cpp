// Text on the OpenGL backend: one line laid out by the font manager, drawn through the
// quad batch and the device sink, reads back with glyph pixels inside the quads the
// layout made and none outside them.
#include <SDL.h>
#include <epoxy/gl.h>

#include <vector>

#include "rendersystem/DeviceQuadSink.h"
#include "rendersystem/DrawTestUtil.h"
#include "rendersystem/FontManager.h"
#include "rendersystem/QuadBatch.h"

namespace zel::test {

namespace {

class TextGlTest : public GlRenderTest {
protected:
    void SetUp() override
    {
        GlRenderTest::SetUp();
        StartGl(256, 64);
        if (IsSkipped() || HasFatalFailure())
            return;
        w = static_cast<int>(rend::GetPresentParams().backBufferWidth);
        h = static_cast<int>(rend::GetPresentParams().backBufferHeight);
        ASSERT_TRUE(sink.Init());
        ASSERT_TRUE(batch.Init(&sink));
        fonts.SetDrawTarget(&batch, nullptr);
        ASSERT_TRUE(fonts.Init("", ""));
    }
    void TearDown() override
    {
        fonts.Shutdown();
        batch.Shutdown();
        sink.Shutdown();
        GlRenderTest::TearDown();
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

    int w = 0, h = 0;
    rend::DeviceQuadSink sink;
    rend::QuadBatch batch;
    rend::FontManager fonts;
};

TEST_F(TextGlTest, OneLineReadsBackWhereTheLayoutPutIt)
{
    rend::FontDesc desc;
    desc.fontName = "Lucida Console";
    desc.isMonospaced = true;
    desc.charset = 204;
    const i32 font = fonts.ObtainFontHandle(desc, 18, false);
    ASSERT_GE(font, 0);
    rend::Clear(gfx::CLEAR_TARGET, 0xFF000000u);
    // Virtual units: the 256 x 64 back buffer is the 1024 x 768 screen scaled.
    ASSERT_EQ(fonts.DrawText("HIH WM", font, {32, 96, 960, 600}, 0xFFFFFFFFu, 0, nullptr, 0, 0, 0), font);
    // The quads as the layout made them, in pixels.
    const u32 quads = batch.GetVertexCount() / 4;
    ASSERT_EQ(quads, 5u) << "the blank makes none";
    std::vector<rend::QuadVertex> corners(batch.GetVertices(), batch.GetVertices() + quads * 4);
    batch.Upload();
    const std::vector<u32> pixels = ReadBack();

    std::vector<u32> litInQuad(quads, 0);
    u32 litOutside = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const u32 p = pixels[static_cast<size_t>(y) * w + x];
            if ((p & 0xFF) < 64)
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
    EXPECT_EQ(litOutside, 0u) << "no glyph pixel lies outside the quads";
    for (u32 q = 0; q < quads; ++q)
        EXPECT_GT(litInQuad[q], 10u) << "glyph " << q;
    // The layout's pen: the second glyph begins one advance after the first.
    const rend::Font* f = fonts.GetFont(font);
    const float advance = f->fontInternal->GetSymbol('H').advance * static_cast<float>(w) / 1024.0f;
    EXPECT_NEAR(corners[4].x - corners[0].x, advance, 1.0f);

    // The next frame binds no sheet again (the batcher still holds it): the sheet stays
    // the material's, and the same pixels come back.
    rend::Clear(gfx::CLEAR_TARGET, 0xFF000000u);
    ASSERT_EQ(fonts.DrawText("HIH WM", font, {32, 96, 960, 600}, 0xFFFFFFFFu, 0, nullptr, 0, 0, 0), font);
    batch.Upload();
    EXPECT_EQ(ReadBack(), pixels);
}

} // namespace
} // namespace zel::test
