// The vertex writer: element encodings, layouts over several streams and the locked
// capacity.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "rendersystem/VertexFormat.h"
#include "rendersystem/VertexWriter.h"

namespace zel::test {

using rend::VertexFormat;
using rend::VertexWriter;

namespace {

// One row of the encoding table: writing x, y, z, w to the slot of the named layout must produce
// exactly these bytes, starting at this offset within the first vertex.
struct EncodingCase {
    const char* name;
    const char* layout;
    u32 slot;
    float x, y, z, w;
    u32 offset;
    std::vector<u8> bytes;
};

std::string CaseName(const ::testing::TestParamInfo<EncodingCase>& info)
{
    return info.param.name;
}

class VertexWriterEncoding : public ::testing::TestWithParam<EncodingCase> {};

} // namespace

TEST_P(VertexWriterEncoding, WritesExactBytes)
{
    const EncodingCase& c = GetParam();
    const u32 code = VertexFormat::FromName(c.layout);
    ASSERT_NE(code, 0u);
    // The filler lets the test notice a write that runs on: the byte just after the element must
    // still be 0xAA. 64 bytes leave room for that byte even when the element ends the vertex.
    std::vector<u8> memory(64, 0xAA);
    VertexWriter w;
    w.Begin(memory.data(), nullptr, 1, 0);
    w.SetFormat(code);
    w.WriteElement(c.slot, c.x, c.y, c.z, c.w);
    // Stops here if the layout is shorter than the row claims, before the slice below is taken.
    ASSERT_LE(c.offset + c.bytes.size(), w.GetStride());
    EXPECT_EQ(std::vector<u8>(memory.begin() + c.offset, memory.begin() + c.offset + c.bytes.size()), c.bytes);
    EXPECT_EQ(memory[c.offset + c.bytes.size()], 0xAA) << "wrote past the element";
    // One element is enough for its vertex to count as written.
    EXPECT_EQ(w.GetVerticesWritten(), 1u);
}

// The rows pin down rounding and overflow. Normalized bytes round to nearest, while shorts and
// plain integers truncate toward zero: -0.5 * 32767 = -16383.5 becomes -16383, bytes 01 C0, and
// 3.9 becomes 3. Values past a byte keep their low eight bits: colour 2.0 gives 510 = 0x1FE,
// stored as FE, and 256 in UByte4 gives 0. Components the type lacks are ignored, such as Float3's
// w of 9.
INSTANTIATE_TEST_SUITE_P(
    Types, VertexWriterEncoding,
    ::testing::Values(
        EncodingCase{"Float3", "X", rend::SLOT_POSITION, 1.0f, -2.0f, 0.5f, 9.0f, 0,
                     {0, 0, 0x80, 0x3F, 0, 0, 0, 0xC0, 0, 0, 0, 0x3F}},
        // 127.5 rounds to 128; memory order B, G, R, A.
        EncodingCase{"Color", "XC", rend::SLOT_COLOR, 1.0f, 0.5f, 0.0f, 1.0f, 12, {0x00, 0x80, 0xFF, 0xFF}},
        EncodingCase{"ColorKeepsLowByte", "XC", rend::SLOT_COLOR, 2.0f, -1.0f, 0.25f, 0.0f, 12,
                     {0x40, 0x01, 0xFE, 0x00}},
        EncodingCase{"UByte4N", "XNpT1", rend::SLOT_NORMAL, 0.0f, 1.0f, 0.5f, 0.2f, 12, {0, 255, 128, 51}},
        EncodingCase{"UByte4", "XNT1I", rend::SLOT_BLENDINDICES, 3.9f, 255.0f, 256.0f, 7.0f, 28, {3, 255, 0, 7}},
        EncodingCase{"Short2N", "XNpTn", rend::SLOT_TEXCOORD0, 1.0f, -0.5f, 0.0f, 0.0f, 16, {0xFF, 0x7F, 0x01, 0xC0}},
        EncodingCase{"Short4N", "XNT1", rend::SLOT_NORMAL, 1.0f, -1.0f, 0.0f, 0.5f, 12,
                     {0xFF, 0x7F, 0x01, 0x80, 0, 0, 0xFF, 0x3F}},
        EncodingCase{"Short2", "XI2", rend::SLOT_BLENDINDICES, -1.7f, 300.0f, 0.0f, 0.0f, 12, {0xFF, 0xFF, 0x2C, 0x01}},
        EncodingCase{"Float2SecondTexcoord", "XT2", rend::SLOT_TEXCOORD0 + 1, 0.25f, 4.0f, 0.0f, 0.0f, 20,
                     {0, 0, 0x80, 0x3E, 0, 0, 0x80, 0x40}}),
    CaseName);

TEST(VertexWriter, OutOfRangeValuesAreWrittenWithoutUndefinedConversions)
{
    std::vector<u8> memory(40, 0);
    VertexWriter w;
    w.Begin(memory.data(), nullptr, 1, 0);
    w.SetFormat(VertexFormat::FromName("XNT1I"));
    // Converting a float to an integer type that cannot hold it is undefined in C++, and NaN and
    // the infinities fit none.
    w.WriteElement(rend::SLOT_BLENDINDICES, 1e30f, -1e30f, NAN, INFINITY);
    w.WriteElement(rend::SLOT_NORMAL, 1e30f, NAN, -INFINITY, 0.0f);
    EXPECT_EQ(w.GetVerticesWritten(), 1u);
}

TEST(VertexWriter, StopsAtTheLockedCapacityAndCountsDroppedWrites)
{
    // Exactly two vertices of XC (16 bytes each) and four indices: AddressSanitizer sees
    // any write past them.
    std::vector<u8> vertices(32);
    std::vector<u16> indices(4);
    VertexWriter w;
    w.Begin(vertices.data(), indices.data(), 2, 4);
    w.SetFormat(VertexFormat::FromName("XC"));
    for (int i = 0; i < 3; ++i) {
        // x carries the loop index, so the check at byte 16 can tell that the second vertex holds
        // 1 and was not overwritten by the dropped third.
        w.WriteElement(rend::SLOT_POSITION, 1.0f * i, 0.0f, 0.0f);
        w.WriteElement(rend::SLOT_COLOR, 1.0f, 1.0f, 1.0f, 1.0f);
    }
    EXPECT_EQ(w.GetVerticesWritten(), 2u);
    // Each refused element counts by itself: the third pass loses a position and a colour.
    EXPECT_EQ(w.GetDroppedWrites(), 2u);
    float x = 0.0f;
    std::memcpy(&x, vertices.data() + 16, 4);
    EXPECT_EQ(x, 1.0f);

    const u16 six[6] = {0, 1, 2, 3, 4, 5};
    w.AppendIndices(six, 3);
    // An append that only partly fits is cut, not refused: index 3 takes the last place, 4 and 5
    // are dropped, and the count goes from 2 to 4.
    w.AppendIndices(six + 3, 3);
    EXPECT_EQ(w.GetIndicesWritten(), 4u);
    EXPECT_EQ(w.GetDroppedWrites(), 4u);
    EXPECT_EQ(indices, (std::vector<u16>{0, 1, 2, 3}));

    // A slot the layout lacks and a writer without memory write nothing.
    w.WriteElement(rend::SLOT_TANGENT, 1.0f);
    w.WriteElement(99, 1.0f);
    VertexWriter empty;
    // The capacities claim room for ten, so only the null pointers can keep the counts at zero.
    empty.Begin(nullptr, nullptr, 10, 10);
    empty.SetFormat(VertexFormat::FromName("XC"));
    empty.WriteElement(rend::SLOT_POSITION, 1.0f);
    empty.AppendIndices(six, 6);
    EXPECT_EQ(empty.GetVerticesWritten(), 0u);
    EXPECT_EQ(empty.GetIndicesWritten(), 0u);
}

TEST(VertexWriter, OffsetsRunOnAcrossStreams)
{
    const u32 code = VertexFormat::FromName("0XNT1_1R1");
    std::vector<u8> memory(80, 0);
    VertexWriter w;
    w.Begin(memory.data(), nullptr, 2, 0);
    w.SetFormat(code);
    // Both streams share one vertex: 12 + 8 + 8 bytes from stream 0, then 12 for R1.
    EXPECT_EQ(w.GetStride(), 40u);
    w.WriteElement(rend::SLOT_TEXCOORD0 + 1, 5.0f, 6.0f, 7.0f); // R1's coordinate, second vertex
    // Each write to a slot moves that slot on by one vertex, so this call fills the second.
    w.WriteElement(rend::SLOT_TEXCOORD0 + 1, 5.0f, 6.0f, 7.0f);
    float z = 0.0f;
    // Second vertex (40), R1's offset (28), third float (8): the read ends exactly at byte 80.
    std::memcpy(&z, memory.data() + 40 + 28 + 8, 4);
    EXPECT_EQ(z, 7.0f);
}

TEST(VertexWriter, WholeVerticesAndQuadIndicesFollowWhatWasWritten)
{
    // Room for three XCT1 vertices (24 bytes) and nine indices: one vertex is written by
    // element, two are copied whole, the third copied one is dropped; one and a half
    // quads of indices fit.
    std::vector<u8> vertices(72, 0);
    std::vector<u16> indices(9, 0xEEEE);
    VertexWriter w;
    w.Begin(vertices.data(), indices.data(), 3, 9);
    w.SetFormat(VertexFormat::FromName("XCT1"));
    ASSERT_EQ(w.GetStride(), 24u);
    w.WriteElement(rend::SLOT_POSITION, 1.0f, 2.0f, 0.0f);
    // Bytes 1 to 72 all differ and none is zero, so a copy that is shifted or missing fails the
    // comparison.
    std::vector<u8> source(72);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<u8>(i + 1);
    // Copying starts after the one vertex already counted, although only its position was written.
    w.AppendVertices(source.data(), 3);
    EXPECT_EQ(w.GetVerticesWritten(), 3u);
    EXPECT_EQ(w.GetDroppedWrites(), 1u);
    EXPECT_EQ(std::memcmp(vertices.data() + 24, source.data(), 48), 0);
    w.WriteElement(rend::SLOT_POSITION, 9.0f); // the slot's cursor moved past the copies
    EXPECT_EQ(w.GetDroppedWrites(), 2u);

    // Unlike AppendIndices, a quad is written whole or not at all: three places stay free, and the
    // lost quad adds one to the dropped count, not six.
    w.AddQuadIndices(2);
    EXPECT_EQ(w.GetIndicesWritten(), 6u);
    EXPECT_EQ(w.GetDroppedWrites(), 3u);
    EXPECT_EQ(indices, (std::vector<u16>{0, 2, 1, 0, 3, 2, 0xEEEE, 0xEEEE, 0xEEEE}));
}

TEST(VertexWriter, EachLaterQuadsIndicesStartFourVerticesOn)
{
    std::vector<u16> indices(12);
    VertexWriter w;
    // No vertex memory is given: quad indices are numbered by quad, without any vertex having been
    // written.
    w.Begin(nullptr, indices.data(), 0, 12);
    w.AddQuadIndices(2);
    EXPECT_EQ(indices, (std::vector<u16>{0, 2, 1, 0, 3, 2, 4, 6, 5, 4, 7, 6}));
}

} // namespace zel::test
