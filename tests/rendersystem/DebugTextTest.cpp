/*
 * Checks the debug text printer by looking at the quads it puts into a shared batch and at the
 * commands a recording sink receives. A print formats its text, resolves colour escapes and adds
 * four vertices for each visible character. Nothing reaches the sink as a draw until the batch is
 * submitted. The tests read the pending vertices directly, and call Upload between prints so that
 * the vertex count starts again from zero.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "kernel/ClassRegistry.h"
#include "rendersystem/DebugText.h"
#include "rendersystem/FontManager.h"
#include "rendersystem/FontSheet.h"
#include "rendersystem/FontTestUtil.h"
#include "rendersystem/QuadBatch.h"
#include "rendersystem/QuadSinkRecorder.h"

namespace zel::rend {
namespace {

constexpr u32 RED = 0xFFFF0000u;
constexpr u32 GREEN = 0xFF00FF00u;

// Sets up the chain from sink to batch to font manager to text. Each part is given the one before
// it, so they start in that order and shut down in reverse.
class DebugTextTest : public test::FontFilesTest {
protected:
    void SetUp() override
    {
        test::FontFilesTest::SetUp();
        ASSERT_TRUE(batch.Init(&sink));
        fm.SetDrawTarget(&batch, nullptr);
        ASSERT_TRUE(fm.Init("", ""));
        ASSERT_TRUE(text.Init(&fm, &batch, material));
    }
    void TearDown() override
    {
        text.Shutdown();
        fm.Shutdown();
        batch.Shutdown();
        sink.Clear();
        test::FontFilesTest::TearDown();
    }
    // Returns one colour per quad, taken from the first of its four vertices.
    std::vector<u32> Colours() const
    {
        std::vector<u32> out;
        for (u32 i = 0; i < batch.GetVertexCount(); i += 4)
            out.push_back(batch.GetVertices()[i].colour);
        return out;
    }

    test::QuadSinkRecorder sink;
    QuadBatch batch;
    FontManager fm;
    DebugText text;
    // Points at no real object. The tests only compare it with what the sink recorded.
    MaterialInst* const material = reinterpret_cast<MaterialInst*>(0x20);
};

TEST_F(DebugTextTest, InitSelectsTheNormalMonospacedFont)
{
    ASSERT_GE(text.GetNormalFont(), 0);
    ASSERT_GE(text.GetSmallFont(), 0);
    ASSERT_GE(text.GetLargeFont(), 0);
    EXPECT_EQ(text.GetCurrentFont(), text.GetNormalFont());
    FontDesc d;
    ASSERT_TRUE(fm.GetFontDesc(text.GetLargeFont(), d));
    EXPECT_EQ(d.style, FONT_STYLE_BOLD);
    EXPECT_TRUE(d.isMonospaced);
    EXPECT_GT(text.GetCharAdvance(), 4.0f);
    EXPECT_GT(text.GetLineHeight(), 8.0f);
    ASSERT_EQ(sink.Count(test::QuadSinkRecorder::Kind::SetSheet), 1u) << "the sheet is bound for the material";
    EXPECT_EQ(sink.commands[0].material, material);
    EXPECT_EQ(sink.commands[0].sheet, text.GetSheet());
}

TEST_F(DebugTextTest, CaretEscapesSetColours)
{
    text.textColour = 0xFF123456u;
    // Here ^1 turns the text red and draws nothing. ^8 is no colour escape, so both characters are
    // drawn. In ^^2 the first caret is drawn and the second starts an escape to green. That leaves
    // six quads.
    text.Printf(0, 0, "^1A^8B^^2C");
    const std::vector<u32> want = {RED, RED, RED, RED, RED, GREEN}; // A ^ 8 B ^ C
    EXPECT_EQ(Colours(), want);
    EXPECT_EQ(text.textColour, 0xFF123456u);
    batch.Upload();
    text.Printf(0, 0, "x^");
    EXPECT_EQ(batch.GetVertexCount(), 8u) << "a caret at the end is drawn";
    batch.Upload();
    text.PrintfPlain(0, 0, "^1A");
    EXPECT_EQ(batch.GetVertexCount(), 12u) << "plain text draws the escape";
    // The third quad is the A, which keeps the text colour because the escape had no effect.
    EXPECT_EQ(Colours()[2], 0xFF123456u);
}

// Prints that no overlay page wraps (the 3-D debug pass's) are drawn as a run of their own:
// blending on, the font's sheet bound, one draw of every pending quad with the debug
// text's material; the next submission of the shared batch (the interface's text, with
// its own material and sheet) draws none of them. Nothing pending records nothing.
TEST_F(DebugTextTest, PendingPrintsAreSubmittedAsARunOfTheirOwn)
{
    // Removes the sheet command left by Init, so the positions in the command list below count
    // from this test's own output.
    sink.Clear(); // the font's sheet bound at Init
    text.SubmitPending();
    EXPECT_TRUE(sink.commands.empty());

    text.PrintfPlain(400, 20, "# total: %d", 12);
    text.PrintfPlain(400, 30, "# updating: %d", 3);
    // Blanks add no quads, so the two lines give 9 + 11 = 20.
    const u32 quads = batch.GetVertexCount() / 4;
    ASSERT_GT(quads, 10u);
    text.SubmitPending();
    using Kind = test::QuadSinkRecorder::Kind;
    ASSERT_EQ(sink.commands.size(), 4u);
    EXPECT_EQ(sink.commands[0].kind, Kind::PushBlend);
    EXPECT_EQ(sink.commands[0].first, 2u);
    EXPECT_EQ(sink.commands[1].kind, Kind::SetSheet);
    EXPECT_EQ(sink.commands[1].material, material);
    EXPECT_EQ(sink.commands[1].sheet, text.GetSheet());
    EXPECT_EQ(sink.commands[2].kind, Kind::Draw);
    EXPECT_EQ(sink.commands[2].material, material);
    EXPECT_EQ(sink.commands[2].first, 0u);
    // Each quad is drawn as two triangles, which makes six indices.
    EXPECT_EQ(sink.commands[2].count, quads * 6);
    EXPECT_EQ(sink.commands[3].kind, Kind::PopBlend);

    batch.Submit(reinterpret_cast<MaterialInst*>(0x40));
    EXPECT_EQ(sink.Count(Kind::Draw), 1u) << "the interface's submission drew debug text";
}

TEST_F(DebugTextTest, BlanksAdvanceWithoutAQuad)
{
    // Both coordinates move to the half pixel above their whole part: 20.2 becomes 20.5. For x
    // only the fraction is checked.
    text.Printf(10.7f, 20.2f, "A B");
    ASSERT_EQ(batch.GetVertexCount(), 8u);
    const QuadVertex* v = batch.GetVertices();
    EXPECT_FLOAT_EQ(v[4].x - v[0].x, 2 * text.GetCharAdvance()) << "same glyph, two advances on";
    EXPECT_EQ(v[0].y, 20.5f);
    EXPECT_FLOAT_EQ(v[2].y, 20.5f + text.GetLineHeight());
    EXPECT_EQ(v[0].x - std::floor(v[0].x), 0.5f);
}

TEST_F(DebugTextTest, ConsoleCellsUseTheLowThreeBitsOfTheColour)
{
    // Cells are pairs of character and colour. 9 & 7 = 1 gives red and 2 gives green, while the
    // last argument of the call supplies the alpha byte. The blank cell advances without a quad.
    const u8 cells[] = {'A', 9, ' ', 2, 'B', 2};
    text.DrawCharCells(cells, 0, 3, 0x80);
    const std::vector<u32> want = {0x80FF0000u, 0x8000FF00u};
    EXPECT_EQ(Colours(), want);
    EXPECT_FLOAT_EQ(batch.GetVertices()[4].x - batch.GetVertices()[0].x, 2 * text.GetCharAdvance());
    // Null cells add nothing, so the count stays at the two quads from before.
    text.DrawCharCells(nullptr, 0, 3, 0x80);
    EXPECT_EQ(batch.GetVertexCount(), 8u);
}

TEST_F(DebugTextTest, AnUnknownFontPrintsNothing)
{
    // An unknown id is stored as -1, and both ways of printing then do nothing.
    text.SetFont(99);
    EXPECT_EQ(text.GetCurrentFont(), -1);
    text.Printf(0, 0, "abc");
    const u8 cells[] = {'A', 1};
    text.DrawCharCells(cells, 0, 1, 0xFF);
    EXPECT_EQ(batch.GetVertexCount(), 0u);
}

TEST_F(DebugTextTest, LongOutputIsCut)
{
    const std::string longText(600, 'x');
    text.Printf(0, 0, "%s", longText.c_str());
    // Formatted text is cut to 511 characters, so the other 89 are dropped.
    EXPECT_EQ(batch.GetVertexCount(), 511u * 4);
    batch.Upload();
    text.Printf(0, 0, nullptr); // draws what the buffer holds
    EXPECT_EQ(batch.GetVertexCount(), 511u * 4);
}

} // namespace
} // namespace zel::rend
