/*
 * Drives a quad batch against a recording sink and checks what reaches it. Quads are appended as
 * four vertices each, Submit turns those added since the last Submit into one indexed draw, and
 * Upload passes the vertices on and empties the batch for the next frame. The fixture binds the
 * batch to the sink before each test; the last test leaves that step out to show that the batch
 * then accepts nothing.
 */
#include <gtest/gtest.h>

#include "rendersystem/QuadBatch.h"
#include "rendersystem/QuadSinkRecorder.h"
#include "support/TestUtil.h"

namespace zel::rend {
namespace {

using Kind = test::QuadSinkRecorder::Kind;

class QuadBatchTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(batch.Init(&sink)); }
    void AddQuads(u32 n)
    {
        // The quad's number goes into the low bits of its colour, so a vertex can be traced back
        // to its quad after the upload.
        for (u32 i = 0; i < n; ++i)
            batch.AddQuad(static_cast<float>(i), 0, static_cast<float>(i) + 1, 1, 0, 0, 1, 1, 0xFF000000u | i);
    }
    test::QuadSinkRecorder sink;
    QuadBatch batch;
    // An invented address that is compared and passed along; it must not be dereferenced.
    MaterialInst* const material = reinterpret_cast<MaterialInst*>(0x10);
};

TEST_F(QuadBatchTest, AQuadIsFourCornersInOrder)
{
    batch.AddQuad(1, 2, 3, 4, 0.1f, 0.2f, 0.3f, 0.4f, 0x11223344);
    ASSERT_EQ(batch.GetVertexCount(), 4u);
    const QuadVertex* v = batch.GetVertices();
    // The corners run from (x0, y0) along x, then along y, then back, with the texture coordinates
    // following the same path.
    const float want[4][4] = {{1, 2, 0.1f, 0.2f}, {3, 2, 0.3f, 0.2f}, {3, 4, 0.3f, 0.4f}, {1, 4, 0.1f, 0.4f}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(v[i].x, want[i][0]);
        EXPECT_EQ(v[i].y, want[i][1]);
        EXPECT_EQ(v[i].tu, want[i][2]);
        EXPECT_EQ(v[i].tv, want[i][3]);
        EXPECT_EQ(v[i].z, 0.0f);
        EXPECT_EQ(v[i].colour, 0x11223344u);
    }
}

TEST_F(QuadBatchTest, RunsBecomeDrawsOfTheirIndexRanges)
{
    AddQuads(10);
    batch.Submit(material);
    batch.Submit(material); // nothing appended since: no second draw
    batch.Submit(material); // the run of 0 quads
    AddQuads(5);
    batch.Submit(material);
    ASSERT_EQ(sink.commands.size(), 2u);
    EXPECT_EQ(sink.commands[0].kind, Kind::Draw);
    EXPECT_EQ(sink.commands[0].material, material);
    EXPECT_EQ(sink.commands[0].first, 0u);
    // A quad takes six indices, so 10 quads cover 0 to 59, and the next 5 start at 60 and take 30.
    EXPECT_EQ(sink.commands[0].count, 60u);
    EXPECT_EQ(sink.commands[1].first, 60u);
    EXPECT_EQ(sink.commands[1].count, 30u);
}

TEST_F(QuadBatchTest, UploadHandsOverTheFrameAndStartsAfresh)
{
    batch.Upload();
    EXPECT_EQ(sink.uploads, 1u) << "once a frame, even with nothing to copy";
    EXPECT_TRUE(sink.uploaded.empty());
    EXPECT_EQ(batch.GetVertexCount(), 0u);
    EXPECT_EQ(batch.GetSubmittedMark(), 0u);
    AddQuads(3);
    batch.Submit(material);
    batch.Upload();
    EXPECT_EQ(sink.uploaded.size(), 12u);
    // Vertex 8 opens the third quad at four vertices each, hence number 2 in the colour.
    EXPECT_EQ(sink.uploaded[8].colour, 0xFF000002u);
    EXPECT_EQ(batch.GetVertexCount(), 0u);
    EXPECT_EQ(batch.GetSubmittedMark(), 0u);
}

TEST_F(QuadBatchTest, QuadsBeyondTheStoreAreDroppedUntilTheNextUpload)
{
    test::LogCapture log;
    AddQuads(QUAD_BATCH_MAX_QUADS + 3);
    EXPECT_EQ(batch.GetVertexCount(), QUAD_BATCH_MAX_VERTICES);
    EXPECT_EQ(batch.GetDroppedQuads(), 3u);
    EXPECT_TRUE(log.Contains(LOG_WARNING, "QuadBatch::AddQuad"));
    EXPECT_EQ(log.Lines().size(), 1u) << "one line a frame";
    batch.Submit(material);
    EXPECT_EQ(sink.commands.back().count, QUAD_BATCH_MAX_QUADS * 6u);
    // The draw of a full batch must still end inside the index range of the geometry.
    EXPECT_LE(sink.commands.back().first + sink.commands.back().count, QUAD_BATCH_GEOMETRY_INDICES);
    batch.Upload();
    AddQuads(1);
    EXPECT_EQ(batch.GetVertexCount(), 4u);
    EXPECT_EQ(batch.GetDroppedQuads(), 0u);
}

// Uses TEST instead of the fixture, whose SetUp would call Init.
TEST(QuadBatchNoStoreTest, AnUninitialisedBatchTakesNothing)
{
    QuadBatch batch;
    batch.AddQuad(0, 0, 1, 1, 0, 0, 1, 1, 0);
    batch.Submit(nullptr);
    batch.Upload();
    EXPECT_EQ(batch.GetVertexCount(), 0u);
}

} // namespace
} // namespace zel::rend
