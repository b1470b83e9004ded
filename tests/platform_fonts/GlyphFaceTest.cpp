/*
 * Opens faces by name and pixel size, then checks the family chosen, the metrics, the glyph widths
 * and the pixels drawn. The tests get their faces through one helper, whose result is null when
 * the request is refused, so they test the pointer before using it. The expected families are
 * DejaVu Sans and DejaVu Sans Mono, which must be installed for the tests to pass.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/fonts/GlyphFace.h"

namespace zel::fonts {
namespace {

std::unique_ptr<GlyphFace> OpenFace(const char* name, u32 pixels, bool bold = false, bool mono = false)
{
    GlyphFaceRequest req;
    req.faceName = name;
    req.bold = bold;
    req.monospaced = mono;
    return GlyphFace::Open(req, pixels);
}

TEST(GlyphFaceTest, DataFaceNamesMapToTheInstalledFaces)
{
    struct Case {
        const char* request;
        bool monospaced;
        const char* family;
        bool fixedPitch;
    };
    // The monospaced flag decides only for the unknown name, which goes to either family by it.
    // Arial stays proportional with the flag set, and Courier New is fixed without it.
    const Case cases[] = {
        {"Lucida Console", true, "DejaVu Sans Mono", true}, {"Courier New", false, "DejaVu Sans Mono", true},
        {"consolas", true, "DejaVu Sans Mono", true},       {"Tahoma", false, "DejaVu Sans", false},
        {"Arial", true, "DejaVu Sans", false},              {"MS Shell Dlg", false, "DejaVu Sans", false},
        {"DejaVu Sans", false, "DejaVu Sans", false},       {"No Such Face 42", true, "DejaVu Sans Mono", true},
        {"No Such Face 42", false, "DejaVu Sans", false},
    };
    for (const Case& c : cases) {
        auto face = OpenFace(c.request, 13, false, c.monospaced);
        ASSERT_NE(face, nullptr) << c.request;
        EXPECT_STREQ(face->GetFamilyName(), c.family) << c.request;
        EXPECT_EQ(face->GetMetrics().fixedPitch, c.fixedPitch) << c.request;
        EXPECT_TRUE(face->GetMetrics().scalable);
    }
}

TEST(GlyphFaceTest, RefusesPixelSizesOutOfRange)
{
    EXPECT_EQ(OpenFace("Tahoma", 0), nullptr);
    // Another test opens a face at 390 pixels, so the upper limit lies somewhere between the two
    // sizes.
    EXPECT_EQ(OpenFace("Tahoma", 5000), nullptr);
}

TEST(GlyphFaceTest, MetricsGrowWithTheSizeAndWidthsAddUpToTheAdvance)
{
    auto small = OpenFace("Tahoma", 13);
    auto large = OpenFace("Tahoma", 26);
    ASSERT_TRUE(small && large);
    const GlyphFaceMetrics& m = small->GetMetrics();
    EXPECT_GE(m.height, 13);
    EXPECT_LE(m.height, 18);
    EXPECT_GT(m.ascent, 0);
    EXPECT_LT(m.ascent, m.height);
    EXPECT_GT(m.averageWidth, 3);
    // Each height is a whole number, so doubling is only approximate: a small height of 16 allows
    // 30 to 34.
    EXPECT_NEAR(large->GetMetrics().height, 2 * m.height, 2);

    GlyphWidths w, wi, wm;
    ASSERT_TRUE(small->GetWidths('W', w));
    ASSERT_TRUE(small->GetWidths('i', wi));
    EXPECT_GT(w.b, wi.b);
    EXPECT_GT(w.a + w.b + w.c, wi.a + wi.b + wi.c) << "a variable-pitch face";
    GlyphWidths blank;
    ASSERT_TRUE(small->GetWidths(' ', blank));
    EXPECT_EQ(blank.b, 0) << "a blank has no black box";
    EXPECT_GT(blank.c, 0);

    auto mono = OpenFace("Lucida Console", 11, false, true);
    ASSERT_TRUE(mono);
    ASSERT_TRUE(mono->GetWidths('W', w));
    ASSERT_TRUE(mono->GetWidths('i', wi));
    ASSERT_TRUE(mono->GetWidths(0xC6, wm)); // Cyrillic capital zhe
    // Only the sums have to agree in a fixed-pitch face; the bearings and the black box may differ
    // from letter to letter.
    EXPECT_EQ(w.a + w.b + w.c, wi.a + wi.b + wi.c);
    EXPECT_EQ(w.a + w.b + w.c, wm.a + wm.b + wm.c);
}

// The advance read without drawing is the one the drawn glyph reports, and a glyph's cell
// (its black box and its positive bearings) is never narrower: sheets counted by advances
// are never more than the drawn ones take.
TEST(GlyphFaceTest, TheAdvanceWithoutDrawingMatchesTheDrawnWidths)
{
    struct Case {
        const char* name;
        u32 pixels;
        bool bold, mono;
    };
    const Case cases[] = {{"Tahoma", 9, false, false}, {"Tahoma", 16, true, false}, {"Arial", 120, false, false},
                          {"Lucida Console", 40, false, true}, {"Tahoma", 390, false, false}};
    for (const Case& c : cases) {
        auto face = OpenFace(c.name, c.pixels, c.bold, c.mono);
        ASSERT_TRUE(face) << c.name;
        for (u32 ch = 0x20; ch <= 0xFF; ++ch) {
            GlyphWidths w;
            i32 advance = -1;
            // Compares the two success flags, so a character that both calls refuse passes here.
            // Its advance then keeps the -1 it started with, and the check below skips it.
            ASSERT_EQ(face->GetWidths(u8(ch), w), face->GetAdvance(u8(ch), advance)) << ch;
            if (advance < 0)
                continue;
            EXPECT_EQ(advance, w.a + w.b + w.c) << c.name << " " << c.pixels << " char " << ch;
            // A negative bearing shortens the advance but not the cell. With a = -1, b = 8 and c =
            // 1 the advance is 8, while the cell takes 0 + 8 + 1 = 9.
            EXPECT_GE(std::max(w.a, 0) + w.b + std::max(w.c, 0), advance) << c.name << " char " << ch;
        }
    }
}

TEST(GlyphFaceTest, DrawsCoverageInsideTheCellOnly)
{
    auto face = OpenFace("Tahoma", 16);
    ASSERT_TRUE(face);
    const i32 h = face->GetMetrics().height;
    // Three rows of cells with the glyph in the middle one, so ink that spills up or down lands in
    // the image and is caught. With h = 19 the image has 57 rows, and ink may lie in rows 19 to
    // 37.
    const u32 W = 64, H = 3 * static_cast<u32>(h);
    std::vector<u8> img(W * H, 0);
    // A Cyrillic letter (code page byte 0xC6) drawn in the middle row of cells.
    ASSERT_TRUE(face->DrawGlyph(0xC6, img.data(), W, W, H, 10, h));
    u32 inked = 0;
    for (u32 y = 0; y < H; ++y) {
        for (u32 x = 0; x < W; ++x) {
            if (img[y * W + x] == 0)
                continue;
            ++inked;
            EXPECT_GE(static_cast<i32>(y), h);
            EXPECT_LT(static_cast<i32>(y), 2 * h);
            EXPECT_GE(x, 10u);
        }
    }
    // Without this a glyph that drew nothing would pass, since the loop checks only inked pixels.
    EXPECT_GT(inked, 20u);
    // Drawing off the image writes nothing and does not fail.
    std::vector<u8> tiny(4, 0);
    EXPECT_TRUE(face->DrawGlyph('A', tiny.data(), 2, 2, 2, -100, -100));
    EXPECT_EQ(tiny, std::vector<u8>(4, 0));
}

} // namespace
} // namespace zel::fonts
