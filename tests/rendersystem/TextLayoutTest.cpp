/*
 * Checks text layout and drawing with a font whose characters are all 10 x 20 units, so that each
 * expected number can be worked out by hand. LayoutText splits a string into lines and runs, which
 * hold character indices, positions and clipping amounts but not the text. MeasureLayout works
 * from that buffer alone, while DrawLayout must be given the string again and turns the visible
 * glyphs into quads. These pass through the quad batch to a recording sink, so the tests need no
 * graphics device.
 */
#include <gtest/gtest.h>

#include <string>

#include "kernel/CVar.h"

#include "rendersystem/FontInternal.h"
#include "rendersystem/FontTestUtil.h"
#include "rendersystem/QuadBatch.h"
#include "rendersystem/QuadSinkRecorder.h"
#include "rendersystem/TextBatcher.h"

namespace zel::rend {
namespace {

constexpr u32 WHITE = 0xFFFFFFFFu;
constexpr u32 GREEN = 0xFF00FF00u;

TEST(TextFlagsTest, Normalisation)
{
    struct Case {
        i32 in, out;
    };
    // Bits 0x1 to 0x8 form one group and 0x10 to 0x40 another: the lowest set bit of a group wins,
    // and an empty group gets its first bit. So 0x6 becomes 0x2 plus the default 0x10. With 0x100
    // set, 0x80 and 0x200 are dropped; without it, as in 0x288, both stay.
    const Case cases[] = {{0x6, 0x2 | 0x10}, {0, 0x1 | 0x10},      {0x380, 0x100 | 0x1 | 0x10}, {0xC, 0x4 | 0x10},
                          {0x60, 0x1 | 0x20}, {0x288, 0x8 | 0x10 | 0x280}, {0x400, 0x411}};
    for (const Case& c : cases)
        EXPECT_EQ(TextBatcher::NormalizeFlags(c.in), c.out) << std::hex << c.in;
}

// The synthetic font: every character 10 units wide, lines 20 high.
class TextLayoutTest : public test::FontFilesTest {
protected:
    void SetUp() override
    {
        test::FontFilesTest::SetUp();
        ASSERT_TRUE(test::LoadSyntheticFont(font));
        ASSERT_TRUE(batch.Init(&sink));
        batcher.Init(&batch, nullptr);
        TextLayoutBuffer::Create(slot, 20, 10);
    }
    void TearDown() override
    {
        // Taken down in the reverse order of SetUp, because the batcher holds a pointer to the
        // batch and the batch one to the sink.
        batcher.Shutdown();
        batch.Shutdown();
        sink.Clear();
        font.Clear();
        test::FontFilesTest::TearDown();
    }
    // Lays out into the fixture's single slot and returns that buffer. A second call overwrites
    // the first result, and references from both calls name the same object, so a test has to
    // finish its checks on one layout before asking for the next.
    TextLayoutBuffer& Layout(const char* text, TextRect rect, i32 flags, const TextRect* clip = nullptr,
                             float charSpacing = 0, float wordSpacing = 0, float lineSpacing = 0)
    {
        batcher.LayoutText(text, &font, rect, clip, WHITE, flags, charSpacing, wordSpacing, lineSpacing, *slot.Get());
        return *slot.Get();
    }

    FontInternal font;
    test::QuadSinkRecorder sink;
    QuadBatch batch;
    TextBatcher batcher;
    TextLayoutSlot slot;
};

TEST_F(TextLayoutTest, WordWrap)
{
    // The whole text needs 130 units and only 100 are available, so the second word moves down.
    // The blank at index 6 stays in the first line's run and gap count, but the width of 60 leaves
    // it out.
    TextLayoutBuffer& b = Layout("aaaaaa bbbbbb", {0, 0, 100, 100}, TEXT_WORD_WRAP);
    ASSERT_EQ(b.usedLines, 2u);
    EXPECT_EQ(b.GetLine(0).width, 60.0f);
    EXPECT_FALSE(b.GetLine(0).lineBreak);
    ASSERT_EQ(b.GetLine(0).usedRuns, 1u);
    EXPECT_EQ(b.GetLine(0).GetRun(0).first, 0);
    EXPECT_EQ(b.GetLine(0).GetRun(0).last, 6) << "the blank stays on the first line";
    EXPECT_EQ(b.GetLine(0).GetRun(0).gapCount, 1);
    EXPECT_EQ(b.GetLine(1).GetRun(0).first, 7);
    EXPECT_EQ(b.GetLine(1).GetRun(0).x, 0.0f);
    EXPECT_EQ(b.GetLine(1).width, 60.0f);
    EXPECT_EQ(b.GetLine(1).y, 20.0f);
    // The end of the text counts as a line break, whereas a wrap does not; justification depends
    // on the difference.
    EXPECT_TRUE(b.GetLine(1).lineBreak);

    TextLayoutBuffer& one = Layout("ccccccccccccccc", {0, 0, 100, 100}, TEXT_WORD_WRAP);
    ASSERT_EQ(one.usedLines, 1u) << "the first word of a line never wraps";
    EXPECT_EQ(one.GetLine(0).width, 150.0f);

    TextLayoutBuffer& none = Layout("aaaaaa bbbbbb", {0, 0, 100, 100}, 0);
    ASSERT_EQ(none.usedLines, 1u);
    EXPECT_EQ(none.GetLine(0).width, 130.0f);
}

TEST_F(TextLayoutTest, AWrappedWordKeepsTheColourItStartedWith)
{
    // The word starts at 70 and passes the limit of 100 only after its colour has changed, when
    // the first line already has a green run. The layout must go back to index 7, drop that run
    // and start the second line in white again.
    TextLayoutBuffer& b = Layout("aaaaaa b^2bbbbb", {0, 0, 100, 100}, TEXT_WORD_WRAP);
    ASSERT_EQ(b.usedLines, 2u);
    ASSERT_EQ(b.GetLine(0).usedRuns, 1u) << "the run of the wrapped word is dropped from the first line";
    const TextLine& second = b.GetLine(1);
    ASSERT_EQ(second.usedRuns, 2u);
    EXPECT_EQ(second.GetRun(0).colour, WHITE);
    EXPECT_EQ(second.GetRun(0).first, 7);
    EXPECT_EQ(second.GetRun(0).last, 7);
    EXPECT_EQ(second.GetRun(1).colour, GREEN);
    EXPECT_EQ(second.GetRun(1).x, 10.0f);
    EXPECT_EQ(second.width, 60.0f);
}

TEST_F(TextLayoutTest, ForcedBreaksAndSingleLine)
{
    TextLayoutBuffer& b = Layout("ab|cd", {0, 0, 200, 100}, 0);
    ASSERT_EQ(b.usedLines, 2u);
    EXPECT_TRUE(b.GetLine(0).lineBreak);
    EXPECT_EQ(b.GetLine(0).width, 20.0f);
    EXPECT_EQ(b.GetLine(1).GetRun(0).first, 3);
    // Here the bar is a character like the others: five of them make 50.
    TextLayoutBuffer& single = Layout("ab|cd", {0, 0, 200, 100}, TEXT_SINGLE_LINE);
    ASSERT_EQ(single.usedLines, 1u);
    EXPECT_EQ(single.GetLine(0).width, 50.0f);
    TextLayoutBuffer& last = Layout("ab|", {0, 0, 200, 100}, 0);
    ASSERT_EQ(last.usedLines, 1u) << "a control as the last character is ordinary";
    EXPECT_EQ(last.GetLine(0).width, 30.0f);
}

TEST_F(TextLayoutTest, Markup)
{
    struct RunWant {
        i32 first, last;
        u32 colour;
    };
    struct Case {
        const char* text;
        i32 flags;
        std::vector<RunWant> runs;
        float width;
    };
    // Indices count the raw string, so after "a^2" the green run starts at 3 and the markup adds
    // no width. A hash hides itself only before a markup character, which then prints. An at sign
    // needs eight characters after it or it is plain text. Its hex number ends at the first bad
    // digit: "ff00zz00" gives 0x0000FF00, yet all nine characters are skipped. With no valid digit
    // at the start the colour stays white.
    const Case cases[] = {
        {"a^2b", 0, {{0, 0, WHITE}, {3, 3, GREEN}}, 20},
        {"a^9b", 0, {{0, 3, WHITE}}, 40},
        {"a^xb", 0, {{0, 3, WHITE}}, 40},
        {"#^2", 0, {{1, 2, WHITE}}, 20},
        {"a#b", 0, {{0, 2, WHITE}}, 30},
        {"##", 0, {{1, 1, WHITE}}, 10},
        {"@ff0000ffX", 0, {{9, 9, 0xFF0000FFu}}, 10},
        {"@1234567", 0, {{0, 7, WHITE}}, 80},
        {"@ff00zz00X", 0, {{9, 9, 0x0000FF00u}}, 10},
        {"@zz000000X", 0, {{9, 9, WHITE}}, 10},
        {"a^2b", TEXT_NO_MARKUP, {{0, 3, WHITE}}, 40},
    };
    for (const Case& c : cases) {
        TextLayoutBuffer& b = Layout(c.text, {0, 0, 500, 100}, c.flags);
        ASSERT_EQ(b.usedLines, 1u) << c.text;
        const TextLine& line = b.GetLine(0);
        ASSERT_EQ(line.usedRuns, c.runs.size()) << c.text;
        for (size_t r = 0; r < c.runs.size(); ++r) {
            EXPECT_EQ(line.GetRun(r).first, c.runs[r].first) << c.text;
            EXPECT_EQ(line.GetRun(r).last, c.runs[r].last) << c.text;
            EXPECT_EQ(line.GetRun(r).colour, c.runs[r].colour) << c.text;
        }
        EXPECT_EQ(line.width, c.width) << c.text;
    }
}

TEST_F(TextLayoutTest, Alignment)
{
    struct Case {
        i32 flags;
        float x0, y0, x1;
    };
    // Lines "ab" (20), "cdef" (40) and "g" (10) in {10, 30, 100, 100}.
    const Case cases[] = {
        {0, 10, 30, 10},
        {TEXT_CENTER, 50, 30, 40},
        {TEXT_RIGHT, 90, 30, 70},
        {TEXT_VCENTER, 10, 50, 10},
        {TEXT_BOTTOM, 10, 70, 10},
    };
    // Each line is aligned by its own width: centred, "ab" starts at 10 + (100 - 20) / 2 = 50 and
    // "cdef" at 40. Vertically the block of three lines moves as one, 60 high, so its top is 30 +
    // (100 - 60) / 2 = 50 when centred and 70 at the bottom.
    for (const Case& c : cases) {
        TextLayoutBuffer& b = Layout("ab|cdef|g", {10, 30, 100, 100}, c.flags);
        ASSERT_EQ(b.usedLines, 3u);
        EXPECT_EQ(b.GetLine(0).x, c.x0) << c.flags;
        EXPECT_EQ(b.GetLine(0).y, c.y0) << c.flags;
        EXPECT_EQ(b.GetLine(1).x, c.x1) << c.flags;
        EXPECT_EQ(b.GetLine(2).y, c.y0 + 40) << c.flags;
    }
}

TEST_F(TextLayoutTest, JustificationWidensGapsOfLinesThatWrapped)
{
    // "aa b c d " is 80 wide with 4 gaps; "eeeee" wraps to a last line that stays as it is.
    TextLayoutBuffer& b = Layout("aa b c d eeeee", {0, 0, 100, 100}, TEXT_WORD_WRAP | TEXT_JUSTIFY);
    ASSERT_EQ(b.usedLines, 2u);
    // The 20 spare units are shared by the 4 gaps, trailing blank included, so each blank grows
    // from 10 to 15.
    EXPECT_EQ(b.GetLine(0).width, 100.0f);
    EXPECT_EQ(b.GetLine(0).spaceWidth, 15.0f);
    EXPECT_EQ(b.GetLine(1).width, 50.0f);
    EXPECT_EQ(b.GetLine(1).spaceWidth, 10.0f);

    TextLayoutBuffer& runs = Layout("aa ^2b c d eeeee", {0, 0, 100, 100}, TEXT_WORD_WRAP | TEXT_JUSTIFY);
    ASSERT_EQ(runs.GetLine(0).usedRuns, 2u);
    EXPECT_EQ(runs.GetLine(0).GetRun(0).x, 0.0f);
    EXPECT_EQ(runs.GetLine(0).GetRun(1).x, 35.0f) << "30 plus one gap's 5";
}

TEST_F(TextLayoutTest, ClippingMarksLinesAndCutsCharacters)
{
    const TextRect rect{0, 0, 100, 60};
    const TextRect right{0, 0, 25, 60};
    // The clip edge at 25 falls inside the third character, which spans 20 to 30. It stays visible
    // and loses 5 units on its right.
    TextLayoutBuffer& b = Layout("abc|def|ghi", rect, 0, &right);
    const TextRun& r = b.GetLine(0).GetRun(0);
    EXPECT_FALSE(r.clipped);
    EXPECT_EQ(r.firstVisible, 0);
    EXPECT_EQ(r.lastVisible, 2);
    EXPECT_EQ(r.clipRight, 5.0f);
    EXPECT_EQ(b.rect.width, 25.0f) << "the clip rectangle is kept";

    // The first character ends at 10, before the edge at 15, and is skipped; the second starts at
    // 10 and loses its left 5 units.
    const TextRect left{15, 0, 100, 60};
    TextLayoutBuffer& l = Layout("abc", rect, 0, &left);
    const TextRun& lr = l.GetLine(0).GetRun(0);
    EXPECT_EQ(lr.firstVisible, 1);
    EXPECT_EQ(lr.visibleX, 10.0f);
    EXPECT_EQ(lr.clipLeft, 5.0f);

    // The band covers y from 25 to 35. Only the middle line, 20 to 40, meets it, and it loses 5
    // units at the top and 5 at the bottom.
    const TextRect band{0, 25, 100, 10};
    TextLayoutBuffer& v = Layout("abc|def|ghi", rect, 0, &band);
    EXPECT_TRUE(v.GetLine(0).clipped);
    EXPECT_FALSE(v.GetLine(1).clipped);
    EXPECT_EQ(v.GetLine(1).clipTop, 5.0f);
    EXPECT_EQ(v.GetLine(1).clipBottom, 5.0f);
    EXPECT_TRUE(v.GetLine(2).clipped);

    TextLayoutBuffer& free = Layout("abc|def|ghi", rect, TEXT_NO_CLIP, &band);
    EXPECT_FALSE(free.GetLine(0).clipped);
    EXPECT_EQ(free.rect.height, 60.0f);
}

TEST_F(TextLayoutTest, MeasuringIsBoundedByTheStoredRectangle)
{
    TextRect bounds;
    // Fifteen characters are 150 wide, but the result is limited to the 100 of the rectangle.
    batcher.MeasureLayout(bounds, Layout("aaaaaaaaaaaaaaa", {5, 5, 100, 100}, 0));
    EXPECT_EQ(bounds.x, 5.0f);
    EXPECT_EQ(bounds.width, 100.0f);
    EXPECT_EQ(bounds.height, 20.0f);
    // The widest line decides: 20 units against the right edge at 105 start at 85.
    batcher.MeasureLayout(bounds, Layout("ab|c", {5, 5, 100, 100}, TEXT_RIGHT));
    EXPECT_EQ(bounds.x, 85.0f);
    EXPECT_EQ(bounds.width, 20.0f);
    EXPECT_EQ(bounds.height, 40.0f);
    batcher.MeasureLayout(bounds, Layout("", {5, 5, 100, 100}, 0));
    EXPECT_EQ(bounds.width, 0.0f);
}

TEST_F(TextLayoutTest, CapacitiesCutTheLayout)
{
    TextLayoutSlot small;
    TextLayoutBuffer::Create(small, 2, 1);
    // The colour change before c would need a second run on that line, and d a third line. Neither
    // fits, so both are left out and the layout still succeeds.
    batcher.LayoutText("a|b^2c|d", &font, {0, 0, 100, 100}, nullptr, WHITE, 0, 0, 0, 0, *small.Get());
    ASSERT_EQ(small.Get()->usedLines, 2u);
    ASSERT_EQ(small.Get()->GetLine(1).usedRuns, 1u);
    EXPECT_EQ(small.Get()->GetLine(1).GetRun(0).last, 2) << "c has no run left and is passed over";
}

TEST_F(TextLayoutTest, SpacingsWidenCharactersWordsAndLines)
{
    TextLayoutBuffer& b = Layout("ab c|d", {0, 0, 200, 200}, 0, nullptr, 2, 5, 4);
    // Letters take 10 + 2 units, the last one included. The blank takes 10 + 5, word spacing
    // without character spacing, for a total of 51.
    EXPECT_EQ(b.GetLine(0).width, 12 + 12 + 15 + 12);
    EXPECT_EQ(b.GetLine(0).height, 24.0f);
    EXPECT_EQ(b.GetLine(1).y, 24.0f);
    EXPECT_EQ(b.charSpacing, 2.0f);
}

TEST_F(TextLayoutTest, DrawingMakesOneQuadPerVisibleGlyph)
{
    const TextRect rect{0, 0, 100, 60};
    const TextRect clip{0, 0, 25, 60};
    TextLayoutBuffer& b = Layout("ab c", rect, 0, &clip);
    batcher.DrawLayout("ab c", &font, b);
    ASSERT_EQ(batch.GetVertexCount(), 8u) << "a and b; the blank makes none and c lies past the clip";
    const QuadVertex* v = batch.GetVertices();
    // Quad corners lie half a unit right of and below the layout position.
    EXPECT_EQ(v[0].x, 0.5f);
    EXPECT_EQ(v[1].x, 10.5f);
    EXPECT_EQ(v[4].x, 10.5f);
    ASSERT_EQ(sink.Count(test::QuadSinkRecorder::Kind::PushBlend), 1u);
    ASSERT_EQ(sink.commands.front().first, TextBatcher::DEFAULT_BLEND_MODE);
    EXPECT_EQ(sink.Count(test::QuadSinkRecorder::Kind::SetSheet), 1u);
    EXPECT_EQ(sink.Count(test::QuadSinkRecorder::Kind::Draw), 1u);
    EXPECT_EQ(sink.commands.back().kind, test::QuadSinkRecorder::Kind::PopBlend);
}

TEST_F(TextLayoutTest, DrawingCutsTheTextureCellWithTheGlyph)
{
    const TextRect rect{0, 0, 100, 60};
    const TextRect clip{0, 5, 25, 10};
    TextLayoutBuffer& b = Layout("abc", rect, 0, &clip);
    batcher.DrawLayout("abc", &font, b);
    ASSERT_EQ(batch.GetVertexCount(), 12u);
    const QuadVertex* c = batch.GetVertices() + 8;
    const SymbolInfo& s = font.GetSymbol('c');
    EXPECT_FLOAT_EQ(c[0].x, 20.5f);
    EXPECT_FLOAT_EQ(c[1].x, 25.5f) << "half the glyph";
    EXPECT_FLOAT_EQ(c[0].tu, s.tu0);
    EXPECT_FLOAT_EQ(c[1].tu, s.tu0 + (s.tu1 - s.tu0) * 0.5f);
    EXPECT_FLOAT_EQ(c[0].y, 5.5f);
    EXPECT_FLOAT_EQ(c[2].y, 15.5f);
    EXPECT_FLOAT_EQ(c[0].tv, s.tv0 + (s.tv1 - s.tv0) * 0.25f);
    EXPECT_FLOAT_EQ(c[2].tv, s.tv1 - (s.tv1 - s.tv0) * 0.25f);
    EXPECT_EQ(c[0].colour, WHITE);
}

TEST_F(TextLayoutTest, DrawingAnotherShorterTextDrawsNothing)
{
    // The run refers to indices 0 to 5, which a three-character string does not have. The draw is
    // given up before the sink receives even a blend push.
    TextLayoutBuffer& b = Layout("abcdef", {0, 0, 100, 60}, 0);
    batcher.DrawLayout("abc", &font, b);
    EXPECT_EQ(batch.GetVertexCount(), 0u);
    EXPECT_TRUE(sink.commands.empty());
}

TEST_F(TextLayoutTest, QuadsAreScaledToThePixelsOfTheScreen)
{
    CVar* width = CVar::Find("r_width");
    CVar* height = CVar::Find("r_height");
    ASSERT_TRUE(width && height);
    // Twice the virtual 1024 x 768 screen, so b spans 20 to 40 pixels before the half-pixel
    // offset. New sizes take effect through UpdateScales.
    width->SetInt(2048);
    height->SetInt(1536);
    batcher.UpdateScales();
    batcher.DrawLayout("ab", &font, Layout("ab", {0, 0, 100, 60}, 0));
    // These variables outlive the test, so they are put back before the first assertion on the
    // result can return early.
    width->SetInt(1024);
    height->SetInt(768);
    batcher.UpdateScales();
    ASSERT_EQ(batch.GetVertexCount(), 8u);
    EXPECT_FLOAT_EQ(batch.GetVertices()[4].x, 20.5f);
    EXPECT_FLOAT_EQ(batch.GetVertices()[5].x, 40.5f);
    EXPECT_FLOAT_EQ(batch.GetVertices()[6].y, 40.5f);
}

} // namespace
} // namespace zel::rend
