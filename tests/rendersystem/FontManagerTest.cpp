#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "kernel/CVar.h"
#include "kernel/ClassRegistry.h"
#include "kernel/Kernel.h"
#include "kernel/Timer.h"
#include "rendersystem/FontManager.h"
#include "rendersystem/FontSheet.h"
#include "rendersystem/FontTestUtil.h"
#include "rendersystem/MemoryBudget.h"
#include "rendersystem/QuadBatch.h"
#include "rendersystem/QuadSinkRecorder.h"
#include "rendersystem/RenderTestUtil.h"
#include "rendersystem/TextScreen.h"
#include "script/ScriptServer.h"

extern "C" {
#include <lua.h>
}

namespace zel::rend {
namespace {

const char* const PATTERNS = R"(
FontPattern
{
    names "Menu"
    fontDesc { fontName "Tahoma" codePage 1251 style "NORMAL" creationType "WINDOWS" }
    fontHeightsForResolution
    {
        resolution { screenSize 1024 768 fontHeight 12 }
        resolution { screenSize 800 600 fontHeight 10 }
    }
    defaultSpacings { charSpacing 0 wordSpacing 0 lineSpacing 0 }
}
FontPattern
{
    names "Mono" "Spaced"
    fontDesc { fontName "Synthetic" codePage 1251 isMonospaced 1 creationType "HOMEMADE" }
    fontHeightsForResolution { resolution { screenSize 1024 768 fontHeight 15 } }
    defaultSpacings { charSpacing 100 wordSpacing 50 lineSpacing 25 }
}
)";

void SetScreen(int w, int h)
{
    CVar::Find("r_width")->SetInt(w);
    CVar::Find("r_height")->SetInt(h);
}

class FontManagerTest : public test::FontFilesTest {
protected:
    void SetUp() override
    {
        test::FontFilesTest::SetUp();
        if (!ClassRegistry::FindByName("zelUnk"))
            ClassRegistry::Init();
        ASSERT_TRUE(FontManager::RegisterClasses());
        // The synthetic font's sheet and block make the fonts file.
        FontInternal probe;
        ASSERT_TRUE(test::LoadSyntheticFont(probe));
        test::WriteFile(RootFile("data/Fonts/Fonts.txt"), test::SyntheticFontText());
        test::WriteFile(RootFile("data/Fonts/FontPatterns.txt"), PATTERNS);
        FileServer::Get()->RegisterDiskFile(RootFile("data/Fonts/Fonts.txt").c_str());
        FileServer::Get()->RegisterDiskFile(RootFile("data/Fonts/FontPatterns.txt").c_str());
        ASSERT_TRUE(batch.Init(&sink));
        fm.SetDrawTarget(&batch, nullptr);
        ASSERT_TRUE(fm.Init("Fonts/FontPatterns.txt", "Fonts/Fonts.txt"));
    }
    void TearDown() override
    {
        SetScreen(1024, 768);
        fm.Shutdown();
        batch.Shutdown();
        sink.Clear();
        test::FontFilesTest::TearDown();
    }
    FontDesc Tahoma() const
    {
        FontDesc d;
        d.fontName = "Tahoma";
        return d;
    }
    FontDesc Synthetic() const
    {
        FontDesc d;
        d.fontName = "Synthetic";
        d.isMonospaced = true;
        d.charset = 204;
        d.creationType = FONT_CREATION_HOMEMADE;
        return d;
    }

    test::QuadSinkRecorder sink;
    QuadBatch batch;
    FontManager fm;
};

TEST_F(FontManagerTest, InitLoadsPatternsAndFontsWithHandles)
{
    ASSERT_EQ(fm.GetCharacterSet().size(), 224u);
    EXPECT_NE(fm.FindPattern("Menu"), nullptr);
    EXPECT_EQ(fm.FindPattern("Spaced"), fm.FindPattern("Mono"));
    EXPECT_EQ(fm.FindPattern("menu"), nullptr) << "names are case-sensitive";
    ASSERT_EQ(fm.GetFontInternalCount(), 1u);
    Font* loaded = fm.GetFont(0);
    ASSERT_NE(loaded, nullptr) << "a loaded font has a handle at once";
    EXPECT_EQ(loaded->fontInternal, fm.GetFontInternal(0));
    EXPECT_EQ(fm.GetFont(-1), nullptr);
    EXPECT_EQ(fm.GetFont(1), nullptr);
    GlobalObjectRegistry::Entry* entry = GlobalObjectRegistry::Find("FontManager");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->object, static_cast<zelUnk*>(&fm));
}

TEST_F(FontManagerTest, HandlesByDescriptionAndHeight)
{
    const i32 a = fm.ObtainFontHandle(Tahoma(), 10, false);
    ASSERT_GE(a, 0);
    EXPECT_EQ(fm.ObtainFontHandle(Tahoma(), 10, false), a);
    const u32 internals = fm.GetFontInternalCount();
    const i32 b = fm.ObtainFontHandle(Tahoma(), 10.0005f, false);
    EXPECT_NE(b, a) << "fonts compare heights exactly";
    EXPECT_EQ(fm.GetFont(b)->fontInternal, fm.GetFont(a)->fontInternal);
    EXPECT_EQ(fm.GetFontInternalCount(), internals);
    FontDesc d;
    ASSERT_TRUE(fm.GetFontDesc(a, d));
    EXPECT_TRUE(FontDesc::Equals(d, Tahoma()));
    EXPECT_FALSE(fm.GetFontDesc(99, d));
    EXPECT_STREQ(d.fontName.CStr(), "");
}

// A UI asking for a font at hundreds of sizes (each a face with its own sheets) once took
// 3.3 GB and ran out of texture ids: the cache makes at most FONT_MAX_INTERNALS sizes, and
// a further size is drawn with the nearest one made, after one ERROR. A size a frame, so
// that the frame's allowance of new sheets never binds.
TEST_F(FontManagerTest, TheFontCacheIsBounded)
{
    fm.SetSheetShare(~u64(0)); // the count binds here, not the sheets' bytes
    test::LogCapture log(LOG_ERROR);
    i32 last = -1;
    for (u32 i = 0; i < FONT_MAX_INTERNALS + 30; ++i) {
        Timer::Tick();
        last = fm.ObtainFontHandle(Tahoma(), 6.0f + float(i) * 0.5f, false);
        ASSERT_GE(last, 0) << i;
    }
    EXPECT_EQ(fm.GetFontInternalCount(), FONT_MAX_INTERNALS);
    EXPECT_EQ(log.Lines().size(), 1u);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "more than 128 font sizes asked for"));
    // The last size asked for is drawn with the largest one made.
    float largest = 0.0f;
    for (u32 i = 0; i < fm.GetFontInternalCount(); ++i)
        largest = std::max(largest, fm.GetFontInternal(i)->GetHeight());
    EXPECT_EQ(fm.GetFont(last)->fontInternal->GetHeight(), largest);
}

// A UI asking for a face at ever larger sizes (819 MB of sheets before their bytes were
// bounded): the sheets of all sizes stay within their share, a size past it is drawn with
// the nearest size made after one ERROR, and a face with no size made gets no handle.
// The share is lowered here so that a few sizes reach it.
TEST_F(FontManagerTest, TheFontSheetsStayWithinTheirShare)
{
    fm.SetSheetShare(8ull << 20);
    test::LogCapture log(LOG_ERROR);
    std::vector<i32> handles;
    for (float size = 30.0f; size <= 120.0f; size += 10.0f) {
        handles.push_back(fm.ObtainFontHandle(Tahoma(), size, false));
        ASSERT_GE(handles.back(), 0) << size;
        ASSERT_LE(fm.GetSheetBytes(), fm.GetSheetShare()) << size;
    }
    EXPECT_GT(fm.GetSheetBytes(), fm.GetSheetShare() / 2) << "the sizes that fit were made";
    EXPECT_LT(fm.GetFontInternalCount(), 1u + handles.size()) << "the sizes past the share were not";
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "would take the font sheets past 8 MiB"));
    float largest = 0.0f;
    for (u32 i = 0; i < fm.GetFontInternalCount(); ++i)
        largest = std::max(largest, fm.GetFontInternal(i)->GetHeight());
    EXPECT_LT(largest, 120.0f);
    EXPECT_EQ(fm.GetFont(handles.back())->fontInternal->GetHeight(), largest) << "the nearest size made";
    EXPECT_GT(fm.GetFontSymbolAverageWidth(handles.back()), 0.0f);
    FontDesc bold = Tahoma();
    bold.style = FONT_STYLE_BOLD;
    EXPECT_EQ(fm.ObtainFontHandle(bold, 120.0f, false), -1) << "no size of the face to stand in";
    EXPECT_EQ(fm.CreateFontFromTtf(bold, 120.0f), -1);
    EXPECT_LE(fm.GetSheetBytes(), fm.GetSheetShare());
}

// A UI asking hundreds of large sizes in one frame: the frame makes its first size whole
// and then sheets up to its allowance; the other sizes are drawn with the nearest size made
// (one ERROR) and are made in the frames that follow. Sizes refused for the frame cost no
// drawing once the allowance is spent.
TEST_F(FontManagerTest, NewFontSheetsAreBoundedEachFrame)
{
    fm.SetSheetShare(~u64(0));
    test::LogCapture log(LOG_ERROR);
    Timer::Tick();
    const i32 first = fm.ObtainFontHandle(Tahoma(), 200.0f, false);
    ASSERT_GE(first, 0);
    const u64 firstBytes = fm.GetFrameSheetBytes();
    EXPECT_GT(firstBytes, FONT_SHEET_BYTES_PER_FRAME) << "the frame's first size is made whole, however large";
    std::vector<i32> handles;
    for (float size = 150.0f; size < 300.0f; size += 0.5f)
        handles.push_back(fm.ObtainFontHandle(Tahoma(), size, false));
    EXPECT_LE(fm.GetFrameSheetBytes(), firstBytes + FONT_SHEET_BYTES_PER_FRAME + (1u << 20))
        << "at most one sheet drawn past the allowance";
    EXPECT_LT(fm.GetFontInternalCount(), 4u);
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "the size is made in a later frame"));
    for (i32 h : handles) {
        ASSERT_GE(h, 0);
        EXPECT_GT(fm.GetFontSymbolAverageWidth(h), 0.0f) << "drawn with a size made";
    }
    // The next frames make the sizes asked again, one frame's allowance at a time.
    const u32 before = fm.GetFontInternalCount();
    Timer::Tick();
    EXPECT_GE(fm.ObtainFontHandle(Tahoma(), 250.0f, false), 0);
    EXPECT_EQ(fm.GetFontInternalCount(), before + 1);
    bool found = false;
    for (u32 i = 0; i < fm.GetFontInternalCount(); ++i)
        found = found || fm.GetFontInternal(i)->GetHeight() == 250.0f;
    EXPECT_TRUE(found);
}

// A window takes its font handle once: a size refused for the frame's allowance once drew
// with the nearest size made for good (a 280-point handle at height 311 after 100 frames,
// against 434). The handle now asks again once a frame while it is used, and draws its own
// size as soon as a frame makes it; asking for the size again gives the same handle.
TEST_F(FontManagerTest, AHandleRefusedForTheFrameDrawsItsSizeOnceALaterFrameMakesIt)
{
    fm.SetSheetShare(~u64(0));
    test::LogCapture log(LOG_ERROR);
    const u32 sizes = fm.GetFontInternalCount();
    Timer::Tick();
    ASSERT_GE(fm.ObtainFontHandle(Tahoma(), 200.0f, false), 0) << "the frame's first size, made whole";
    const i32 big = fm.ObtainFontHandle(Tahoma(), 280.0f, false);
    ASSERT_GE(big, 0);
    EXPECT_EQ(fm.GetFont(big)->fontInternal->GetHeight(), 200.0f) << "the nearest size stands in this frame";
    const TextRect area{0, 0, 1000, 700};
    // The height of the quad of an "A" drawn through the handle.
    auto drawnHeight = [&] {
        batch.Upload();
        EXPECT_EQ(fm.DrawText("A", big, area, 0xFFFFFFFFu, 0, nullptr, 0, 0, 0), big);
        EXPECT_EQ(batch.GetVertexCount(), 4u);
        float top = 1e9f, bottom = -1e9f;
        for (u32 i = 0; i < batch.GetVertexCount(); ++i) {
            top = std::min(top, batch.GetVertices()[i].y);
            bottom = std::max(bottom, batch.GetVertices()[i].y);
        }
        return bottom - top;
    };
    const float standIn = drawnHeight();
    // Within the frame it is not tried again, however often it is drawn.
    const u32 tries = fm.GetTtfTries();
    drawnHeight();
    EXPECT_EQ(fm.GetTtfTries(), tries);
    for (int frame = 0; frame < 3; ++frame) {
        Timer::Tick();
        drawnHeight();
    }
    EXPECT_EQ(fm.GetFont(big)->fontInternal->GetHeight(), 280.0f);
    EXPECT_NEAR(drawnHeight() / standIn, 280.0f / 200.0f, 0.05f) << "drawn with the size's own glyphs";
    EXPECT_EQ(fm.ObtainFontHandle(Tahoma(), 280.0f, false), big) << "one handle for one request";
    EXPECT_EQ(fm.GetFontInternalCount(), sizes + 2);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "the size is made in a later frame"));
}

// A device reset binds every scaled handle to the new resolution in one frame: the sizes
// the frame's allowance refuses stand in with the nearest made, and each handle draws its
// own size within as many frames as there are sizes.
TEST_F(FontManagerTest, AfterADeviceResetEveryScaledHandleReachesItsSizeInLaterFrames)
{
    fm.SetSheetShare(~u64(0));
    std::vector<i32> handles;
    for (float height = 20.0f; height <= 50.0f; height += 10.0f) {
        Timer::Tick();
        handles.push_back(fm.ObtainFontHandle(Tahoma(), height, true));
        ASSERT_GE(handles.back(), 0);
    }
    SetScreen(3840, 2160);
    Timer::Tick();
    fm.OnDeviceReset();
    u32 standIns = 0;
    for (i32 h : handles)
        standIns += fm.GetFont(h)->fontInternal->GetHeight() != fm.GetFont(h)->wantedHeight ? 1 : 0;
    EXPECT_GT(standIns, 0u) << "the reset's frame could not make them all";
    for (size_t frame = 0; frame < handles.size(); ++frame) {
        Timer::Tick();
        for (i32 h : handles)
            fm.DrawText("Ab", h, {0, 0, 1000, 700}, 0xFFFFFFFFu, 0, nullptr, 0, 0, 0);
    }
    const float scale = TextScaleForScreen(3840.0f, 2160.0f);
    for (i32 h : handles) {
        const Font* font = fm.GetFont(h);
        EXPECT_EQ(font->fontInternal->GetHeight(), RoundFontHeight(font->height * scale)) << font->height;
    }
}

// A UI asking 500 heights of one face every frame, each size's sheets larger than the
// room the share has left: it once drew a frame's allowance of glyphs every frame, only to
// throw them away (a second a frame). Sizes refused are remembered by their pixel size: past
// the first frames no glyph is drawn, however long the UI goes on, the sizes are drawn with
// the nearest size made, and each refusal is logged once.
TEST_F(FontManagerTest, SizesRefusedForTheirSheetsAreNotDrawnAgain)
{
    fm.SetSheetShare(24ull << 20);
    test::LogCapture log(LOG_ERROR);
    std::vector<u64> drawn;
    std::vector<u32> tries;
    i32 last = -1;
    for (int frame = 0; frame < 8; ++frame) {
        Timer::Tick();
        const u64 before = fm.GetDrawnSheetBytes();
        const u32 triesBefore = fm.GetTtfTries();
        for (int i = 1; i <= 500; ++i) {
            last = fm.ObtainFontHandle(Tahoma(), 100.0f + float(i) * 0.04f, false);
            ASSERT_GE(last, 0) << frame << " " << i;
        }
        drawn.push_back(fm.GetDrawnSheetBytes() - before);
        tries.push_back(fm.GetTtfTries() - triesBefore);
        ASSERT_LE(fm.GetSheetBytes(), fm.GetSheetShare()) << frame;
    }
    EXPECT_GT(drawn[0], 0u) << "the first size is made";
    for (size_t frame = 2; frame < drawn.size(); ++frame) {
        EXPECT_EQ(drawn[frame], 0u) << "frame " << frame;
        EXPECT_EQ(tries[frame], 0u) << "no face is even opened again, frame " << frame;
    }
    EXPECT_LE(fm.GetRefusedSizeCount(), 30u) << "remembered by pixel size, not by height";
    EXPECT_GE(fm.GetFontInternalCount(), 1u);
    EXPECT_GT(fm.GetFontSymbolAverageWidth(last), 0.0f) << "the nearest size made stands in";
    EXPECT_LE(log.Lines().size(), 2u);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "would take the font sheets past 24 MiB"));

    // A size that cannot be made at all (rows taller than a sheet) logs its reason once.
    log.Clear();
    for (int frame = 0; frame < 3; ++frame) {
        Timer::Tick();
        EXPECT_EQ(fm.CreateFontFromTtf(Tahoma(), 700.0f), -1);
    }
    EXPECT_EQ(log.Lines().size(), 1u);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "rows do not fit"));

    // A UI walking through every pixel size: what is remembered stays bounded, and past
    // the bound a new size is not tried at all (one ERROR).
    fm.SetSheetShare(1); // no room: every size is refused before its face is opened
    log.Clear();
    for (u32 pixels = 1; pixels <= FONT_MAX_REFUSED_SIZES + 100; ++pixels)
        fm.ObtainFontHandle(Tahoma(), float(pixels) * 0.75f, false);
    EXPECT_EQ(fm.GetRefusedSizeCount(), FONT_MAX_REFUSED_SIZES);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "font sizes refused"));
    EXPECT_LE(log.Lines().size(), 2u);
}

// Every font pattern the shipped UI asks for, with the shipped fonts, at 1024 x 768 and at
// 3840 x 2160, takes a small part of the sheets' share: the bound is one the shipped UI
// never nears.
TEST_F(FontManagerTest, TheShippedFontsStayFarBelowTheSheetsShare)
{
    for (const char* file : {"FontPatterns.txt", "Fonts.txt", "Tahoma_12.000_1251_N_home_00.tga"}) {
        const std::string copy = RootFile(std::string("data/ShippedFonts/") + file);
        std::filesystem::create_directories(std::filesystem::path(copy).parent_path());
        std::filesystem::copy_file(test::ShippedGameDataFolder() + "/Fonts/" + file, copy,
                                   std::filesystem::copy_options::overwrite_existing);
        FileServer::Get()->RegisterDiskFile(copy.c_str());
    }
    for (const auto& [w, h] : {std::pair{1024, 768}, std::pair{3840, 2160}}) {
        SetScreen(w, h);
        ASSERT_TRUE(fm.Init("ShippedFonts/FontPatterns.txt", "ShippedFonts/Fonts.txt"));
        std::vector<FontPattern*> patterns;
        fm.GetFontPatterns(patterns);
        ASSERT_FALSE(patterns.empty());
        for (const FontPattern* pattern : patterns)
            EXPECT_GE(fm.ObtainFontHandleByPatternName(pattern->names.front().CStr(), -1.0f, true), 0)
                << pattern->names.front().CStr() << " at " << w;
        std::printf("the shipped fonts' sheets at %d x %d: %llu KiB\n", w, h,
                    static_cast<unsigned long long>(fm.GetSheetBytes() >> 10));
        EXPECT_LT(fm.GetSheetBytes(), FONT_SHEETS_SHARE_BYTES / 8) << w;
    }
}

TEST_F(FontManagerTest, ResolutionDependentHeights)
{
    SetScreen(800, 600);
    const i32 windows = fm.ObtainFontHandle(Tahoma(), 10, true);
    ASSERT_GE(windows, 0);
    EXPECT_EQ(fm.GetFont(windows)->fontInternal->GetHeight(), 8.0f) << "7.8125 made whole";
    EXPECT_EQ(fm.GetFont(windows)->height, 10.0f);
    const i32 homemade = fm.ObtainFontHandle(Synthetic(), 10, true);
    ASSERT_GE(homemade, 0);
    EXPECT_EQ(fm.GetFont(homemade)->fontInternal->GetHeight(), 7.8125f);
    EXPECT_TRUE(fm.GetFont(homemade)->fontInternal->GetBase() != nullptr) << "a secondary font";

    const i32 menu = fm.ObtainFontHandleByPatternName("Menu", 30, true);
    EXPECT_EQ(fm.GetFont(menu)->fontInternal->GetHeight(), 10.0f) << "the 800 x 600 entry, whatever was asked";
    SetScreen(1280, 1024);
    const i32 big = fm.ObtainFontHandleByPatternName("Menu", 30, true);
    EXPECT_EQ(fm.GetFont(big)->fontInternal->GetHeight(), 15.0f);
    EXPECT_NE(big, menu) << "another FontInternal, so another font";

    // A device reset rebinds scaled fonts to the new resolution; the handle stays.
    fm.OnDeviceReset();
    EXPECT_EQ(fm.GetFont(menu)->fontInternal->GetHeight(), 15.0f);
    EXPECT_EQ(fm.GetFont(windows)->fontInternal->GetHeight(), 13.0f) << "12.5 made whole";
    const i32 fixed = fm.ObtainFontHandleByPatternName("Menu", -1, false);
    EXPECT_EQ(fm.GetFont(fixed)->fontInternal->GetHeight(), 12.0f) << "a negative height is the pattern's";
    EXPECT_EQ(fm.ObtainFontHandleByPatternName("Menu", 0, false), -1) << "a height of 0 makes no font";
    EXPECT_EQ(fm.ObtainFontHandleByPatternName("Nope", 10, false), -1);
    EXPECT_EQ(fm.ObtainFontHandleByPatternName(std::string(40, 'M').c_str(), 10, false), -1);
}

TEST_F(FontManagerTest, SpacingsComeFromThePatternAndTheAverageWidth)
{
    const i32 mono = fm.ObtainFontHandleByPatternName("Mono", -1, false);
    ASSERT_GE(mono, 0);
    EXPECT_EQ(fm.GetFont(mono)->defaultCharSpacing, 100);
    EXPECT_FLOAT_EQ(fm.GetFontSymbolAverageWidth(mono), 10.0f);
    EXPECT_FLOAT_EQ(fm.GetFontSymbolHeight(mono), 20.0f);
    TextRect bounds;
    // Default spacings: characters 10 + 10 units, blanks 10 + 5, lines 20 + 5.
    ASSERT_EQ(fm.MeasureText(bounds, "ab c|d", mono, {0, 0, 500, 500}, 0, nullptr, -666, -666, -666), mono);
    EXPECT_FLOAT_EQ(bounds.width, 20 + 20 + 15 + 20);
    EXPECT_FLOAT_EQ(bounds.height, 50.0f);
    ASSERT_EQ(fm.MeasureText(bounds, "ab", mono, {0, 0, 500, 500}, 0, nullptr, 0, 0, 0), mono);
    EXPECT_FLOAT_EQ(bounds.width, 20.0f);
    EXPECT_EQ(fm.MeasureText(bounds, "ab", 77, {0, 0, 500, 500}, 0, nullptr, 0, 0, 0), -1);
}

TEST_F(FontManagerTest, DrawingAndLayingOutThroughHandles)
{
    const i32 mono = fm.ObtainFontHandleByPatternName("Mono", -1, false);
    EXPECT_EQ(fm.DrawText("ab", mono, {0, 0, 500, 500}, 0xFF00FF00, 0, nullptr, 0, 0, 0), mono);
    EXPECT_EQ(batch.GetVertexCount(), 8u);
    EXPECT_EQ(batch.GetVertices()[0].colour, 0xFF00FF00u);
    EXPECT_EQ(fm.DrawText("ab", -1, {0, 0, 500, 500}, 0, 0, nullptr, 0, 0, 0), -1);
    EXPECT_EQ(fm.DrawTextByPattern("c", "Mono", -1, {0, 0, 500, 500}, 0, 0, false, nullptr, 0, 0, 0), mono);
    EXPECT_EQ(batch.GetVertexCount(), 12u);

    TextLayoutSlot slot;
    EXPECT_EQ(fm.LayoutText(slot, "a|b|c", mono, {0, 0, 500, 500}, 0, 0, nullptr, 0, 0, 0), mono);
    ASSERT_FALSE(slot.IsEmpty());
    EXPECT_EQ(slot.Get()->GetLineCapacity(), 2u);
    EXPECT_EQ(slot.Get()->usedLines, 2u) << "the small buffer stops after two lines";
    EXPECT_EQ(fm.DrawTextLayout("a|b|c", mono, *slot.Get()), mono);
    EXPECT_EQ(fm.LayoutText(slot, "a", -1, {0, 0, 500, 500}, 0, 0, nullptr, 0, 0, 0), -1);
    EXPECT_EQ(slot.Get()->usedLines, 0u);
}

TEST_F(FontManagerTest, PatternLoadingKeepsGoodPatterns)
{
    test::WriteFile(RootFile("data/Fonts/More.txt"), R"(
FontPattern { names "Third" "Menu"
 fontDesc { fontName "Arial" }
 fontHeightsForResolution { resolution { screenSize 1024 768 fontHeight 9 } } }
FontPattern { names "NoBase"
 fontDesc { fontName "Arial" }
 fontHeightsForResolution { resolution { screenSize 800 600 fontHeight 9 } } }
FontPattern { names "Fourth"
 fontDesc { fontName "Arial" }
 fontHeightsForResolution { resolution { screenSize 1024 768 fontHeight 9 } } }
)");
    FileServer::Get()->RegisterDiskFile(RootFile("data/Fonts/More.txt").c_str());
    test::LogCapture log;
    EXPECT_FALSE(fm.LoadFontPatterns("Fonts/More.txt"));
    EXPECT_TRUE(log.Contains(LOG_WARNING, "duplicate font patterns with name Menu"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Errors while loading font patterns"));
    EXPECT_EQ(fm.FindPattern("Third"), nullptr) << "rejected whole";
    EXPECT_EQ(fm.FindPattern("NoBase"), nullptr);
    EXPECT_NE(fm.FindPattern("Fourth"), nullptr);
    std::vector<FontPattern*> patterns;
    fm.GetFontPatterns(patterns);
    EXPECT_EQ(patterns.size(), 3u);
    EXPECT_FALSE(fm.LoadFontPatterns("Fonts/Missing.txt"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "cannot open file Fonts/Missing.txt"));
    EXPECT_TRUE(fm.LoadFontPatterns(""));
}

TEST_F(FontManagerTest, SavingSkipsUnknownHandlesAndLoadsBack)
{
    const i32 tahoma = fm.CreateFontFromTtf(
        [] {
            FontDesc d;
            d.fontName = "Tahoma";
            d.creationType = FONT_CREATION_HOMEMADE;
            return d;
        }(),
        9);
    ASSERT_GE(tahoma, 0);
    std::filesystem::create_directories(RootFile("Saved"));
    test::LogCapture log;
    EXPECT_FALSE(fm.SaveFontsToXml({tahoma, 42}, "Saved/Fonts.txt"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "font with id 42 not found"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "fonts were saved to with errors"));
    ASSERT_TRUE(std::filesystem::exists(RootFile("Saved/Fonts.txt")));
    EXPECT_TRUE(std::filesystem::exists(RootFile("Saved/" + fm.GetFont(tahoma)->fontInternal->GetSheetFileName(0))));
    EXPECT_FALSE(fm.SaveFontsToXml({}, "Saved/x.txt"));
    EXPECT_FALSE(fm.SaveFontsToXml({tahoma}, ""));

    FontManager other;
    other.SetDrawTarget(&batch, nullptr);
    FileServer::Get()->RegisterDiskFile(RootFile("Saved/Fonts.txt").c_str());
    ASSERT_TRUE(other.Init("", "Saved/Fonts.txt"));
    ASSERT_EQ(other.GetFontInternalCount(), 1u);
    EXPECT_EQ(other.GetFontInternal(0)->GetHeight(), 9.0f);
}

TEST_F(FontManagerTest, InternalTextAlpha)
{
    struct Case {
        const char* text;
        u32 alpha;
        const char* result; // null for nil
    };
    const Case cases[] = {
        {"x@ff112233y", 128, "x@80112233y"},
        {"#@ff112233", 128, nullptr},
        {"##@ff112233", 0, "##@00112233"},
        {"@ff", 128, "@ff"},
        {"plain", 128, nullptr},
        {"@ff112233a@ff445566", 1, "@01112233a@01445566"},
        {"@ff112233a@ff", 1, "@01112233a@ff"},
        {"@ff112233", 0x1AB, "@ab112233"},
    };
    for (const Case& c : cases) {
        const char* out = fm.SetInternalTextAlpha(c.text, c.alpha);
        if (c.result)
            EXPECT_STREQ(out, c.result) << c.text;
        else
            EXPECT_EQ(out, nullptr) << c.text;
    }
    EXPECT_EQ(fm.SetInternalTextAlpha(nullptr, 1), nullptr);
    const std::string longText = "@ff112233" + std::string(2000, 'x');
    const char* cut = fm.SetInternalTextAlpha(longText.c_str(), 0x40);
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(std::strlen(cut), 1023u);
}

TEST_F(FontManagerTest, DeviceResetMessagesReachTheManager)
{
    const i32 menu = fm.ObtainFontHandleByPatternName("Menu", -1, true);
    EXPECT_EQ(fm.GetFont(menu)->fontInternal->GetHeight(), 12.0f);
    SetScreen(800, 600);
    KernelMessage msg{};
    msg.id = MSG_DEVICE_RESET;
    Kernel::Get()->SendMessage(msg);
    EXPECT_EQ(fm.GetFont(menu)->fontInternal->GetHeight(), 10.0f);
}

// The script classes through the script binding.
class FontScriptTest : public FontManagerTest {
protected:
    void SetUp() override
    {
        FontManagerTest::SetUp();
        ASSERT_TRUE(ScriptServer::Get()->Initialize());
    }
    void TearDown() override
    {
        ScriptServer::Get()->Shutdown();
        FontManagerTest::TearDown();
    }
    bool Run(const char* text) { return ScriptServer::Get()->RunString(text, "test"); }
    std::string Global(const char* name)
    {
        lua_State* L = ScriptServer::Get()->GetState();
        lua_getglobal(L, name);
        const char* s = lua_tostring(L, -1);
        std::string out = s ? s : "nil";
        lua_pop(L, 1);
        return out;
    }
};

TEST_F(FontScriptTest, FontManagerAndFontMethods)
{
    ASSERT_TRUE(Run(R"(
        local fm = SystemGetGlobalObject("FontManager")
        h = fm:ObtainFontHandleByPatternName("Mono", -1, false)
        d = fm:ObtainFontHandleByFontDesc("Tahoma", 0, 0, false, 204, 10, false)
        bad = fm:ObtainFontHandleByFontDesc(string.rep("x", 40), 0, 0, false, 204, 10, false)
        height = fm:GetFontSymbolHeight(h)
        local r = fm:MeasureText("ab", h, Quat(0, 0, 500, 500), 0, Quat(0, 0, 500, 500), 0, 0, 0)
        width = r.z
        drawn = fm:DrawText("ab", h, Quat(0, 0, 500, 500), 4278255360, 0, Quat(0, 0, 500, 500), 0, 0, 0)
        alpha = fm:SetInternalTextAlpha("@ff112233", 128)
        nilAlpha = tostring(fm:SetInternalTextAlpha(nil, 128))
        plain = tostring(fm:SetInternalTextAlpha("abc", 128))
        fm:SetBlendMode(5)
    )")) << ScriptServer::Get()->GetLastError();
    EXPECT_EQ(Global("h"), "1");
    EXPECT_NE(Global("d"), "-1");
    EXPECT_EQ(Global("bad"), "-1");
    EXPECT_EQ(Global("height"), "20");
    EXPECT_EQ(Global("width"), "20");
    EXPECT_EQ(Global("drawn"), "1");
    EXPECT_EQ(Global("alpha"), "@80112233");
    EXPECT_EQ(Global("nilAlpha"), "nil");
    EXPECT_EQ(Global("plain"), "nil");
    EXPECT_EQ(fm.GetBatcher().GetBlendMode(), 5u);

    lua_State* L = ScriptServer::Get()->GetState();
    ASSERT_TRUE(ScriptServer::PushObject(L, fm.GetFont(1)));
    lua_setglobal(L, "font");
    ASSERT_TRUE(Run(R"(
        name = font:GetName()
        pattern = font:GetPatternName()
        secondary = tostring(font:IsSecondary())
        mono = tostring(font:IsMonospaced())
        cs = font:GetDefaultCharSpacing()
        size = font:GetFontSize()
        handle = font:GetFontHandle()
        creation = font:GetCreationType()
    )")) << ScriptServer::Get()->GetLastError();
    EXPECT_EQ(Global("name"), "Synthetic");
    EXPECT_EQ(Global("pattern"), "Mono");
    EXPECT_EQ(Global("secondary"), "false");
    EXPECT_EQ(Global("mono"), "true");
    EXPECT_EQ(Global("cs"), "100");
    EXPECT_EQ(Global("size"), "15");
    EXPECT_EQ(Global("handle"), "1");
    EXPECT_EQ(Global("creation"), "1");
}

} // namespace
} // namespace zel::rend

namespace zel::rend {
namespace {

// The game's own font data: the patterns and the sheet font the start-up reads.
class FontGameDataTest : public test::NullDeviceTest {};

TEST_F(FontGameDataTest, TheShippedFilesLoad)
{
    const char* testData = std::getenv("ZEL_TEST_DATA");
    if (!testData)
        GTEST_SKIP() << "ZEL_TEST_DATA names the tests' data folder (CTest sets it)";
    const std::string gameData = std::filesystem::canonical(std::string(testData) + "/../../data/gamedata").string();
    test::TempDir root;
    test::WriteFile(root.File("DataSources.txt"), gameData + "\n" + test::GeneratedDataFolder() + "\n");
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(::chdir(root.Path().c_str()), 0);
    ASSERT_TRUE(FileServer::Get()->Initialize("DataSources.txt"));
    ASSERT_TRUE(StartNull(1024, 768));
    {
        QuadBatch batch;
        batch.Init(nullptr);
        FontManager fm;
        fm.SetDrawTarget(&batch, nullptr);
        test::LogCapture log;
        EXPECT_TRUE(fm.Init("Fonts/FontPatterns.txt", "Fonts/Fonts.txt"));
        EXPECT_TRUE(log.Lines().empty()) << log.Lines()[0].text;
        ASSERT_EQ(fm.GetFontInternalCount(), 1u);
        for (const char* name : {"Default", "Normal", "Title", "Console", "Mono", "Small", "HudText"})
            EXPECT_GE(fm.ObtainFontHandleByPatternName(name, -1, true), 0) << name;
        FontDesc console;
        ASSERT_TRUE(fm.GetFontDesc(fm.ObtainFontHandleByPatternName("Console", -1, false), console));
        EXPECT_TRUE(console.isMonospaced);
        // "Small" at its own height is the shipped prebuilt font itself, not one made from it.
        const FontInternal* small = fm.GetFont(fm.ObtainFontHandleByPatternName("Small", -1, false))->fontInternal;
        EXPECT_EQ(small->GetHeight(), 12.0f);
        EXPECT_EQ(small->GetBase(), nullptr);
        fm.Shutdown();
    }
    FileServer::Get()->Shutdown();
    EXPECT_EQ(::chdir(previous), 0);
}

} // namespace
} // namespace zel::rend
