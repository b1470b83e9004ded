/*
 * Pins down how layout buffers are sized, held and initialised, and how charsets map to code
 * pages. A request goes through a slot, which picks a capacity class and keeps its buffer until it
 * is reset; an exact buffer bypasses both and has to be destroyed by hand. The code page tests use
 * no buffer at all.
 */
#include <gtest/gtest.h>

#include "rendersystem/CodePage.h"
#include "rendersystem/TextLayoutBuffer.h"

namespace zel::rend {
namespace {

TEST(TextLayoutBufferTest, RequestsGetTheSmallestClassThatHoldsThem)
{
    struct Case {
        u32 lines, runs, wantLines, wantRuns;
    };
    // Both capacities must fit at once, so 31 lines by 6 runs takes the 50 x 10 class. Asking for
    // nothing still gives 1 x 1, and 500 x 40 gets the largest class, 128 x 15, so a caller can
    // end up with less than it requested.
    const Case cases[] = {
        {0, 0, 1, 1},       {2, 1, 2, 1},    {6, 3, 10, 3},      {101, 11, 128, 15}, {100, 10, 100, 10},
        {500, 40, 128, 15}, {128, 15, 128, 15}, {5, 5, 5, 5},   {31, 6, 50, 10},
    };
    for (const Case& c : cases) {
        // Each case needs a new slot, since Create leaves an occupied one as it is.
        TextLayoutSlot slot;
        TextLayoutBuffer::Create(slot, c.lines, c.runs);
        ASSERT_FALSE(slot.IsEmpty());
        EXPECT_EQ(slot.Get()->GetLineCapacity(), c.wantLines) << c.lines << " x " << c.runs;
        EXPECT_EQ(slot.Get()->GetRunCapacity(), c.wantRuns) << c.lines << " x " << c.runs;
        EXPECT_EQ(slot.Get()->GetLine(c.wantLines - 1).GetRunCapacity(), c.wantRuns);
    }
}

TEST(TextLayoutBufferTest, AFilledSlotKeepsItsBuffer)
{
    TextLayoutSlot slot;
    TextLayoutBuffer::Create(slot, 2, 1);
    TextLayoutBuffer* first = slot.Get();
    TextLayoutBuffer::Create(slot, 100, 10);
    EXPECT_EQ(slot.Get(), first);
    EXPECT_EQ(slot.Get()->GetLineCapacity(), 2u);
    slot.Reset();
    EXPECT_TRUE(slot.IsEmpty());
}

TEST(TextLayoutBufferTest, AFreshBufferHoldsDefaultLinesAndRuns)
{
    // 30 runs per line is more than the largest class offers, hence the exact call.
    TextLayoutBuffer* buf = TextLayoutBuffer::CreateExact(TextLayoutBuffer::SHARED_LINES, TextLayoutBuffer::SHARED_RUNS);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(buf->GetLineCapacity(), 128u);
    EXPECT_EQ(buf->GetRunCapacity(), 30u);
    EXPECT_EQ(buf->usedLines, 0u);
    for (u32 l = 0; l < buf->GetLineCapacity(); ++l) {
        TextLine& line = buf->GetLine(l);
        EXPECT_EQ(line.usedRuns, 0u);
        EXPECT_FALSE(line.clipped);
        EXPECT_FALSE(line.lineBreak);
        for (u32 r = 0; r < line.GetRunCapacity(); ++r) {
            const TextRun& run = line.GetRun(r);
            ASSERT_EQ(run.first, -1);
            ASSERT_EQ(run.lastVisible, -1);
            ASSERT_EQ(run.colour, 0xFFFFFFFFu);
            ASSERT_EQ(run.gapCount, 0);
        }
    }
    // Runs of neighbouring lines do not overlap: writing the last run of one line leaves
    // the first run of the next one alone.
    buf->GetLine(0).GetRun(29).first = 7;
    EXPECT_EQ(buf->GetLine(1).GetRun(0).first, -1);
    buf->GetLine(3).GetRun(2).gapCount = 4;
    buf->GetLine(3).usedRuns = 3;
    buf->GetLine(3).Reset();
    // Reset restores the runs themselves and not just usedRuns.
    EXPECT_EQ(buf->GetLine(3).GetRun(2).gapCount, 0);
    EXPECT_EQ(buf->GetLine(3).usedRuns, 0u);
    TextLayoutBuffer::Destroy(buf);
}

TEST(CodePageTest, CharsetQuestions)
{
    EXPECT_EQ(CodePageFromCharset(204), 1251u);
    // Zero is the answer for no match in both directions.
    EXPECT_EQ(CodePageFromCharset(99), 0u) << "unknown charset";
    EXPECT_EQ(CharsetFromCodePage(1251), 204u);
    EXPECT_EQ(CharsetFromCodePage(4242), 0u);
    EXPECT_FALSE(IsMultiByteCharset(204));
    EXPECT_TRUE(IsMultiByteCharset(128)) << "Shift-JIS";
    EXPECT_FALSE(IsMultiByteCharset(99)) << "judged by the system's code page, 1251";
    EXPECT_TRUE(IsValidCodePage(1251));
    EXPECT_FALSE(IsValidCodePage(0));
}

TEST(CodePageTest, SingleByteListReplacesWhatTheVectorHeld)
{
    std::vector<u8> list(500, 7);
    FillSingleByteCharList(list);
    // Codes 32 to 255 make 224 entries; the 500 old sevens must be gone, not appended to.
    ASSERT_EQ(list.size(), 224u);
    EXPECT_EQ(list.front(), 32);
    EXPECT_EQ(list.back(), 255);
    for (size_t i = 0; i < list.size(); ++i)
        ASSERT_EQ(list[i], 32 + i);
}

} // namespace
} // namespace zel::rend
