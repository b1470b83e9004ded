/*
 * Checks bitmap fonts from glyph to file: sheet sizes and glyph packing on their own first, then
 * whole fonts drawn from TrueType files, saved, loaded back and scaled from a base font. A font
 * holds a table of 256 symbols, whose metrics are in pixels and whose texture coordinates point
 * into one or more sheets. Sheets are textures counted by reference, so a scaled font can share
 * those of its base. The tests also cover the refusals: bad parameters, a budget for sheet memory
 * that is checked before and during drawing, and damaged font text or sheet files.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "kernel/Lexan.h"
#include "rendersystem/CodePage.h"
#include "rendersystem/FontInternal.h"
#include "rendersystem/FontSheet.h"
#include "rendersystem/FontSheetPacker.h"
#include "rendersystem/FontTestUtil.h"
#include "rendersystem/MemoryBudget.h"
#include "rendersystem/TexMap.h"
#include "rendersystem/Texture.h"
#include "rendersystem/TextureManager.h"

namespace zel::rend {
namespace {

// The charset is the same for all fonts made here, so descriptors differ by name, spacing and
// creation type alone. The default type is WINDOWS, which CreateFromTtf takes without being
// forced.
FontDesc Desc(const char* name, bool mono = false, i32 creation = FONT_CREATION_WINDOWS)
{
    FontDesc d;
    d.fontName = name;
    d.isMonospaced = mono;
    d.creationType = creation;
    d.charset = 204;
    return d;
}

TEST(FontSheetTest, SheetSizeByPixelSize)
{
    struct Case {
        u32 p;
        bool multiByte;
        u32 w, h;
    };
    // The sizes come in pairs on both sides of a step: 8 and 9, 13 and 14, 19 and 20. Only one
    // dimension doubles at each step. A multi-byte font gets 512 x 512 even at 8 pixels, where a
    // single-byte one needs 256 x 128.
    const Case cases[] = {{8, false, 256, 128}, {9, false, 256, 256}, {13, false, 256, 256}, {14, false, 512, 256},
                          {19, false, 512, 256}, {20, false, 512, 512}, {8, true, 512, 512}};
    for (const Case& c : cases) {
        u32 w = 0, h = 0;
        GetFontSheetSize(c.p, c.multiByte, w, h);
        EXPECT_EQ(w, c.w) << c.p;
        EXPECT_EQ(h, c.h) << c.p;
    }
    // Pixels are points times 4/3, rounded to the nearest whole number, with a half going up:
    // 7.125 points are 9.5 pixels and give 10.
    EXPECT_EQ(GetFontPixelSize(10), 13u) << "13.33 taken down";
    EXPECT_EQ(GetFontPixelSize(12), 16u);
    EXPECT_EQ(GetFontPixelSize(6), 8u);
    EXPECT_EQ(GetFontPixelSize(7.5f), 10u) << "10.0";
    EXPECT_EQ(GetFontPixelSize(7.125f), 10u) << "9.5 taken up";
}

TEST(FontSheetTest, PackerFillsRowsThenSheets)
{
    FontSheetPacker packer(20, 20, 4); // rows of 4 pixels, 2 apart: rows at 0, 6, 12
    u32 x = 0, y = 0;
    ASSERT_EQ(packer.Place(7, x, y), FontSheetPacker::Result::Placed);
    EXPECT_EQ(x, 0u);
    ASSERT_EQ(packer.Place(7, x, y), FontSheetPacker::Result::Placed);
    // The next glyph starts at the width of the first plus the gap of two: 7 + 2 = 9.
    EXPECT_EQ(x, 9u);
    EXPECT_EQ(y, 0u);
    ASSERT_EQ(packer.Place(7, x, y), FontSheetPacker::Result::Placed) << "9 + 9 + 7 + 2 > 20: a new row";
    EXPECT_EQ(x, 0u);
    EXPECT_EQ(y, 6u);
    ASSERT_EQ(packer.Place(12, x, y), FontSheetPacker::Result::Placed);
    // The row at 6 already holds 7 pixels, so this glyph would run from 9 to 21, past the width of
    // 20, and opens the last row.
    EXPECT_EQ(y, 12u);
    EXPECT_EQ(packer.Place(12, x, y), FontSheetPacker::Result::SheetFull) << "a row at 18 would pass the bottom";
    // TooWide is reported even though the sheet is also full, because a new sheet would not help.
    // A caller that took it for SheetFull would ask for sheets without end.
    EXPECT_EQ(packer.Place(19, x, y), FontSheetPacker::Result::TooWide) << "wider than the sheet less two pixels";
    packer.NextSheet();
    ASSERT_EQ(packer.Place(12, x, y), FontSheetPacker::Result::Placed);
    EXPECT_EQ(x, 0u);
    EXPECT_EQ(y, 0u);
    EXPECT_TRUE(packer.RowsFit());
    // A row of 19 pixels is refused in a sheet 20 high, although it is the smaller number. This
    // can be asked before any glyph is placed.
    EXPECT_FALSE(FontSheetPacker(64, 20, 19).RowsFit());
}

class FontInternalTest : public test::FontFilesTest {};

TEST_F(FontInternalTest, DejaVuSansSizesGiveThePixelAndSheetSizes)
{
    struct Case {
        float points;
        u32 sheetW, sheetH;
    };
    // Through the pixel sizes 13, 16 and 8, these points reach three different steps of the sheet
    // size table.
    const Case cases[] = {{10, 256, 256}, {12, 512, 256}, {6, 256, 128}};
    for (const Case& c : cases) {
        FontInternal font;
        ASSERT_TRUE(font.CreateFromTtf(Desc("DejaVu Sans"), c.points, false)) << c.points;
        ASSERT_EQ(font.GetSheetCount(), 1u) << c.points;
        u32 sheetW = 0, sheetH = 0;
        test::SheetSize(font.GetSheet(0), sheetW, sheetH);
        EXPECT_EQ(sheetW, c.sheetW) << c.points;
        EXPECT_EQ(sheetH, c.sheetH) << c.points;
        // A dynamic texture of the texture manager, sampled linearly.
        EXPECT_STREQ(font.GetSheet(0)->GetTexMap()->GetName().CStr(), "dyntexture_$FontTex_DejaVu Sans");
        EXPECT_EQ(TextureManager::FindTexMap("dyntexture_$FontTex_DejaVu Sans"), font.GetSheet(0)->GetTexMap());
        EXPECT_EQ(font.GetSheet(0)->GetSamplerState(SamplerSetting::Filter), static_cast<u32>(FilterMode::Linear));
        // Turns texture coordinates back into pixels for the width check below.
        const float W = static_cast<float>(c.sheetW);
        for (u32 ch = 32; ch < 256; ++ch) {
            const SymbolInfo& s = font.GetSymbol(static_cast<u8>(ch));
            ASSERT_EQ(s.value, ch) << "every symbol of the set is placed";
            // The cell in the sheet covers the glyph's own width b plus the side spaces, but only
            // where these are positive. With a = -1, b = 6 and c = 1 it is 7 pixels wide, not 6: a
            // negative space is an overlap with the neighbour and must not cut the glyph.
            EXPECT_FLOAT_EQ((s.tu1 - s.tu0) * W, std::max(s.a, 0.0f) + s.b + std::max(s.c, 0.0f));
            EXPECT_LE(s.tu1, 1.0f);
            EXPECT_LE(s.tv1, 1.0f);
        }
        // Coverage lies in every channel alike, and the sheet is not empty.
        u32 inked = 0;
        for (u32 t : test::SheetTexels(font.GetSheet(0))) {
            const u32 v = t & 0xFF;
            // Any one byte holds the coverage, so the lowest is taken and repeated to build the
            // expected texel.
            ASSERT_EQ(t, v << 24 | v << 16 | v << 8 | v);
            inked += v != 0;
        }
        // A floor far above stray pixels, so a sheet that stayed nearly blank fails although its
        // channels agree.
        EXPECT_GT(inked, 500u);
    }
}

TEST_F(FontInternalTest, VirtualMetricsFollowTheScreen)
{
    FontInternal font;
    ASSERT_TRUE(font.CreateFromTtf(Desc("Tahoma"), 10, false));
    const SymbolInfo& w = font.GetSymbol('W');
    // The virtual screen and the real one have the same size here, so the scale is 1 and virtual
    // metrics equal the pixel metrics. The advance is the sum of all three widths, negative ones
    // included.
    EXPECT_FLOAT_EQ(w.va, w.a); // 1024 x 768 by default
    EXPECT_FLOAT_EQ(w.advance, w.a + w.b + w.c);
    EXPECT_FLOAT_EQ(font.GetSymbolHeight(), font.GetHeightInPixels());
}

TEST_F(FontInternalTest, RefusalsWithTheirLogLines)
{
    struct Case {
        FontDesc desc;
        float height;
        bool force;
        const char* message;
    };
    // Height 0 and NaN share a message but need separate cases: NaN compares false with
    // everything, so a plain test for height <= 0 would let it through. The long name has 32
    // characters and is refused already. The last height is valid as a number and fails only when
    // the font is made.
    const Case cases[] = {
        {Desc("DejaVu Sans", true), 10, false, "cannot create monospaced font"},
        {Desc("Arial", true), 10, false, "cannot create monospaced font"},
        {Desc("Tahoma"), 0, false, "invalid params"},
        {Desc("Tahoma"), std::nanf(""), false, "invalid params"},
        {Desc("Tahoma", false, FONT_CREATION_HOMEMADE), 10, false, "invalid params"},
        {Desc("0123456789012345678901234567890A"), 10, false, "font name exceeds 32 symbols"},
        {Desc("Tahoma"), 100000, false, "Cannot create font Tahoma from ttf"},
    };
    for (const Case& c : cases) {
        // A new capture for each case, as several expect the same text and an earlier line would
        // hide a missing one.
        test::LogCapture log;
        FontInternal font;
        EXPECT_FALSE(font.CreateFromTtf(c.desc, c.height, c.force)) << c.message;
        EXPECT_TRUE(log.Contains(LOG_ERROR, c.message)) << c.message;
    }
    FontInternal mono;
    // Counterparts to the refusals above: a monospaced font is accepted for a suitable face, and
    // the HOMEMADE type is accepted once the call is forced.
    EXPECT_TRUE(mono.CreateFromTtf(Desc("Lucida Console", true), 8, false));
    FontInternal forced;
    EXPECT_TRUE(forced.CreateFromTtf(Desc("Tahoma", false, FONT_CREATION_HOMEMADE), 8, true));
}


// A size whose sheets pass the room is refused before a glyph is drawn whenever the
// sheets counted from the advances already pass it, and the count is never above the
// sheets the size really takes (so no size that fits is refused by it). A size near 290 pt
// once drew a frame's 32 MiB of glyphs each time it was asked, only to throw them away.
TEST_F(FontInternalTest, SheetsPastTheRoomAreRefusedBeforeDrawing)
{
    const u64 sheet = 512ull * 512 * BUDGET_TEXEL_BYTES; // every size here has 512 x 512 sheets
    for (float points : {40.0f, 100.0f, 180.0f}) {
        // Drawn without a budget to learn the true cost, which the budgets below are measured
        // against.
        FontInternal whole;
        ASSERT_TRUE(whole.CreateFromTtf(Desc("Tahoma"), points, false)) << points;
        const u64 takes = whole.GetSheetBytes();
        ASSERT_GE(whole.GetSheetCount(), 2u) << points;
        EXPECT_EQ(whole.GetDrawnSheetBytes(), takes);

        FontInternal probe; // a room of one sheet: the count refuses it
        EXPECT_FALSE(probe.CreateFromTtf(Desc("Tahoma"), points, false, sheet));
        ASSERT_TRUE(probe.PassedSheetBudget());
        // The count is a lower bound: above the budget, or the refusal would be wrong, and never
        // above the true cost, or sizes that fit would be refused.
        const u64 least = probe.GetNeededSheetBytes();
        EXPECT_GT(least, sheet) << points;
        EXPECT_LE(least, takes) << points;
        // Written with whole numbers: the count must reach at least three quarters of the true
        // cost, or it would seldom spare any drawing.
        EXPECT_GE(least * 4, takes * 3) << "a count near the real one, " << points;
        // Zero bytes drawn tells this early refusal apart from one that is found out while
        // drawing.
        EXPECT_EQ(probe.GetDrawnSheetBytes(), 0u) << points;
        EXPECT_EQ(probe.GetSheetCount(), 0u);

        // Between the count and what it takes, the drawing finds out, and says how much more.
        if (least < takes) {
            FontInternal drawn;
            // One byte less than needed is still at or above the count, so the first check passes
            // and the drawing itself has to stop. The sheets made until then must be dropped.
            EXPECT_FALSE(drawn.CreateFromTtf(Desc("Tahoma"), points, false, takes - 1));
            EXPECT_TRUE(drawn.PassedSheetBudget());
            EXPECT_GT(drawn.GetNeededSheetBytes(), takes - 1);
            EXPECT_EQ(drawn.GetSheetCount(), 0u);
        }
        // The budget is inclusive: a font that takes exactly this much is allowed.
        FontInternal exact;
        EXPECT_TRUE(exact.CreateFromTtf(Desc("Tahoma"), points, false, takes)) << points;
    }
    FontInternal huge;
    EXPECT_FALSE(huge.CreateFromTtf(Desc("Tahoma"), 290.0f, false, 32ull << 20));
    EXPECT_TRUE(huge.PassedSheetBudget());
    EXPECT_GT(huge.GetNeededSheetBytes(), 32ull << 20);
    EXPECT_EQ(huge.GetDrawnSheetBytes(), 0u);
}

// Reads one font block from memory; fontsFile gives the name of the source and is also handed to
// the loader. False means a failure at any step, so tests that expect one look at the log to learn
// which.
bool LoadFont(FontInternal& font, const std::string& block, const char* fontsFile)
{
    Lexan lex;
    if (!lex.OpenBuffer(block.data(), static_cast<u32>(block.size()), fontsFile, 0))
        return false;
    // The keyword is consumed here, because LoadFromFile expects to start after it.
    LexToken tok;
    if (!lex.ReadToken(tok) || !tok.Equals("Font"))
        return false;
    return font.LoadFromFile(lex, fontsFile);
}

// Compares all 256 entries, unused ones included. A failed ASSERT leaves this helper but not the
// calling test.
void ExpectSameSymbols(const FontInternal& a, const FontInternal& b)
{
    for (u32 ch = 0; ch < 256; ++ch) {
        const SymbolInfo& x = a.GetSymbol(static_cast<u8>(ch));
        const SymbolInfo& y = b.GetSymbol(static_cast<u8>(ch));
        ASSERT_EQ(x.value, y.value) << ch;
        EXPECT_EQ(x.textureIndex, y.textureIndex) << ch;
        // Compared exactly, so the metrics must survive the trip through text unchanged.
        EXPECT_EQ(x.a, y.a) << ch;
        EXPECT_EQ(x.b, y.b) << ch;
        EXPECT_EQ(x.c, y.c) << ch;
        // Coordinates are written with four decimals.
        EXPECT_NEAR(x.tu0, y.tu0, 6e-5) << ch;
        EXPECT_NEAR(x.tv0, y.tv0, 6e-5) << ch;
        EXPECT_NEAR(x.tu1, y.tu1, 6e-5) << ch;
        EXPECT_NEAR(x.tv1, y.tv1, 6e-5) << ch;
    }
}

TEST_F(FontInternalTest, SavedFontLoadsBackWithItsSymbolsAndSheets)
{
    FontInternal font;
    // Large enough to need two sheets, so the sheet index of the symbols and the list of file
    // names are tested too.
    ASSERT_TRUE(font.CreateFromTtf(Desc("DejaVu Sans", false, FONT_CREATION_HOMEMADE), 30, true));
    ASSERT_EQ(font.GetSheetCount(), 2u);
    std::string text;
    // Saving does two things: it writes the font block into text and the sheet images into the
    // folder.
    ASSERT_TRUE(font.SaveToFile(text, "Fonts/"));
    const std::string sheet0 = font.GetSheetFileName(0);
    const std::string sheet1 = font.GetSheetFileName(1);
    // Spaces in the font name become underscores, the height has three decimals and the sheet
    // number two digits. Fonts files refer to sheets by these names, so a change of the pattern
    // would break files already saved.
    EXPECT_EQ(sheet0, "DejaVu_Sans_30.000_1251_N_home_00.tga");
    EXPECT_EQ(sheet1, "DejaVu_Sans_30.000_1251_N_home_01.tga");
    EXPECT_NE(text.find("\n\ttexFiles \"" + sheet0 + "\" \"" + sheet1 + "\"\n"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(RootFile("Fonts/" + sheet0)));
    EXPECT_TRUE(std::filesystem::exists(RootFile("Fonts/" + sheet1)));

    // Loaded while the first font is still alive, so that both can be compared directly.
    FontInternal loaded;
    test::LogCapture log;
    ASSERT_TRUE(LoadFont(loaded, text, "Fonts/Fonts.txt")) << (log.Lines().empty() ? "" : log.Lines()[0].text);
    EXPECT_TRUE(FontDesc::Equals(loaded.GetDesc(), font.GetDesc()));
    EXPECT_EQ(loaded.GetHeight(), 30.0f);
    EXPECT_EQ(loaded.GetHeightInPixels(), font.GetHeightInPixels());
    EXPECT_EQ(loaded.GetAverageWidth(), font.GetAverageWidth());
    ExpectSameSymbols(font, loaded);
    ASSERT_EQ(loaded.GetSheetCount(), 2u);
    for (u32 i = 0; i < 2; ++i) {
        // Different textures with equal texels: the loaded font really read its files and did not
        // find the dynamic textures of the first font again.
        EXPECT_NE(loaded.GetSheet(i)->GetTexMap(), font.GetSheet(i)->GetTexMap()) << "a file texture";
        EXPECT_EQ(loaded.GetSheet(i)->GetSamplerState(SamplerSetting::Filter), static_cast<u32>(FilterMode::Linear));
        const std::vector<u32> texels = test::SheetTexels(loaded.GetSheet(i));
        ASSERT_FALSE(texels.empty());
        EXPECT_EQ(texels, test::SheetTexels(font.GetSheet(i))) << "sheet " << i;
    }
}

TEST_F(FontInternalTest, SecondaryFontScalesTheMetricsAndSharesTheSheets)
{
    FontInternal base;
    ASSERT_TRUE(base.CreateFromTtf(Desc("Tahoma", false, FONT_CREATION_HOMEMADE), 8, true));
    FontInternal twice;
    // 16 points on a base of 8 give a factor of 2, which applies to heights and widths.
    ASSERT_TRUE(twice.CreateFromBase(&base, base.GetDesc(), 16));
    EXPECT_EQ(twice.GetBase(), &base);
    EXPECT_EQ(twice.GetHeightInPixels(), 2 * base.GetHeightInPixels());
    EXPECT_EQ(twice.GetAverageWidth(), 2 * base.GetAverageWidth());
    for (u32 ch = 32; ch < 256; ++ch) {
        const SymbolInfo& s = base.GetSymbol(static_cast<u8>(ch));
        const SymbolInfo& t = twice.GetSymbol(static_cast<u8>(ch));
        ASSERT_EQ(t.a, 2 * s.a);
        ASSERT_EQ(t.b, 2 * s.b);
        ASSERT_EQ(t.c, 2 * s.c);
        // Texture coordinates stay as they are, since both fonts read the same cells of the same
        // sheet; scaling them would pick the wrong glyphs.
        ASSERT_EQ(t.tu0, s.tu0);
        ASSERT_EQ(t.tv1, s.tv1);
    }
    EXPECT_EQ(twice.GetSheet(0), base.GetSheet(0));
    // The secondary font holds a reference of its own to the shared sheet, and Clear gives back
    // just that one, leaving the base usable.
    EXPECT_EQ(base.GetSheet(0)->GetRefCount(), 2);
    twice.Clear();
    EXPECT_EQ(base.GetSheet(0)->GetRefCount(), 1);

    // The same face and size as above but of type WINDOWS, so the creation type is what causes the
    // refusal. A null base is refused as well.
    FontInternal windows;
    ASSERT_TRUE(windows.CreateFromTtf(Desc("Tahoma"), 8, false));
    FontInternal refused;
    EXPECT_FALSE(refused.CreateFromBase(&windows, windows.GetDesc(), 16)) << "only HOMEMADE fonts have bases";
    EXPECT_FALSE(refused.CreateFromBase(nullptr, base.GetDesc(), 16));
}

// A raw string, so the backslashes reach the lexer as written and the escaped quote and backslash
// are tested. The value AB is wrong on purpose, as a symbol is one character. The last symbol has
// no tcs, which is allowed.
const char* const MINIMAL_FONT = R"(Font
{
    FontDesc { fontName "Mini" codePage 1251 creationType "WINDOWS" }
    fontHeightInPonts 8
    fontHeightInPixels 10
    symbolAverageWidth 5
    texFiles "mini.tga"
    Symbols
    {
        Symbol { value "A" tcs 0 0.1 0.2 0.3 0.4 abc 1 5 -2 }
        Symbol { value "\"" tcs 0 0 0 0 0 abc 0 3 0 }
        Symbol { value "AB" tcs 0 0 0 0 0 abc 0 3 0 }
        Symbol { value "\\" abc 1 2 3 }
    }
})";

TEST_F(FontInternalTest, LoadingReportsBadSymbolsAndMissingSheets)
{
    // A real sheet is saved under the name used in the font text, so the bad symbol is the one
    // thing wrong in the first load.
    const u32 texels[4] = {0xFFFFFFFF, 0, 0, 0xFFFFFFFF};
    Texture* sheet = FontSheet::Create("Mini", 2, 2, texels);
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(FontSheet::Save(sheet, "Fonts/mini.tga"));
    sheet->Release();

    {
        test::LogCapture log;
        FontInternal font;
        // One bad symbol makes the load return false but does not stop it, so the symbols after it
        // and the sheet are still read.
        EXPECT_FALSE(LoadFont(font, MINIMAL_FONT, "Fonts/Fonts.txt"));
        EXPECT_TRUE(log.Contains(LOG_ERROR, "invalid value: AB"));
        EXPECT_TRUE(log.Contains(LOG_ERROR, "FontInternal Mini_8.000 was loaded from file with errors"));
        // The rest of the font was read.
        EXPECT_EQ(font.GetDesc().creationType, FONT_CREATION_HOMEMADE);
        // The values come from the symbol's abc and tcs entries: c is -2 and the last coordinate
        // is 0.4. The quote and the backslash prove that their escapes were undone.
        EXPECT_EQ(font.GetSymbol('A').c, -2.0f);
        EXPECT_EQ(font.GetSymbol('A').tv1, 0.4f);
        EXPECT_EQ(font.GetSymbol('"').b, 3.0f);
        EXPECT_EQ(font.GetSymbol('\\').c, 3.0f);
        EXPECT_EQ(font.GetSheetCount(), 1u);
    }
    std::string good = MINIMAL_FONT;
    // Cuts from the start of the AB line to the start of the backslash line. The length is the
    // difference of the two positions, both found before anything is erased.
    good.erase(good.find("        Symbol { value \"AB\""), good.find("        Symbol { value \"\\\\\"") -
                                                              good.find("        Symbol { value \"AB\""));
    FontInternal font;
    EXPECT_TRUE(LoadFont(font, good, "Fonts/Fonts.txt"));
    EXPECT_EQ(font.GetSymbolTexture('A'), font.GetSheet(0));
    // A character without an entry has no sheet, so a caller must be ready for null.
    EXPECT_EQ(font.GetSymbolTexture('B'), nullptr);

    // Each case starts from the good text and damages one thing, so the message can be tied to
    // that change.
    struct Case {
        std::string edit;
        const char* message;
    };
    std::string noSheets = good;
    // 19 is the length of the whole texFiles entry with its quotes. Without any sheet the font
    // must not load.
    noSheets.replace(noSheets.find("texFiles \"mini.tga\""), 19, "");
    std::string missingSheet = good;
    missingSheet.replace(missingSheet.find("mini.tga"), 8, "gone.tga");
    std::string escaping = good;
    // A path that climbs out of the fonts folder has to fail like a texture that cannot be loaded.
    escaping.replace(escaping.find("mini.tga"), 8, "../../etc/passwd");
    std::string corruptSheet = good;
    corruptSheet.replace(corruptSheet.find("mini.tga"), 8, "corrupt.tga");
    test::WriteFile(RootFile("data/Fonts/corrupt.tga"), "not an image");
    // The file is written straight to disk, so the file server is told about it. It is then found
    // but cannot be decoded, unlike gone.tga, which does not exist.
    FileServer::Get()->RegisterDiskFile(RootFile("data/Fonts/corrupt.tga").c_str());
    // With the fallback image there, a sheet that does not decode still fails the font
    // rather than drawing it from the fallback.
    std::filesystem::create_directories(RootFile("textures/misc"));
    Texture* fallback = FontSheet::Create("Fallback", 2, 2, texels);
    ASSERT_TRUE(FontSheet::Save(fallback, "textures/misc/no_texture.tga"));
    fallback->Release();
    std::string badDesc = good;
    // 15 is the length of the fontName entry with its quotes; a descriptor without a name is
    // refused.
    badDesc.replace(badDesc.find("fontName \"Mini\""), 15, "");
    const Case cases[] = {
        {noSheets, "was loaded from file with errors"},
        {missingSheet, "gone.tga"},
        {escaping, "fail to load texture"},
        {corruptSheet, "corrupt.tga does not load"},
        {badDesc, "cannot load FontDesc"},
    };
    for (const Case& c : cases) {
        test::LogCapture log;
        FontInternal f;
        EXPECT_FALSE(LoadFont(f, c.edit, "Fonts/Fonts.txt")) << c.message;
        std::string lines;
        // Gathers the logged lines for the failure text, so a wrong message can be read without
        // running the test again.
        for (const test::LogCapture::Line& line : log.Lines())
            lines += line.text + "\n";
        EXPECT_TRUE(log.Contains(LOG_ERROR, c.message)) << c.message << ":\n" << lines;
    }
}

} // namespace
} // namespace zel::rend
