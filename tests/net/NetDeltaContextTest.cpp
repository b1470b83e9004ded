// Delta coding against a baseline: costs in bits, the changed flag, the round trip
// through a reader, and truncated streams.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>

#include "net/BitStream.h"
#include "net/NetDeltaContext.h"

namespace zel {
namespace {

// A server writing against a baseline and a client reading the same message against
// its copy of that baseline.
struct DeltaPair {
    BitStream serverBase;
    BitStream clientBase;
    BitStream nextServerBase;
    BitStream nextClientBase;
    BitStream message;
    NetDeltaContext writer;
    NetDeltaContext reader;

    explicit DeltaPair(bool withBaseline)
    {
        writer.baseline = withBaseline ? &serverBase : nullptr;
        writer.newBaseline = &nextServerBase;
        writer.deltaOut = &message;
        reader.baseline = withBaseline ? &clientBase : nullptr;
        reader.newBaseline = &nextClientBase;
        reader.deltaIn = &message;
    }
    // Both ends hold the same baseline.
    template <typename Fn>
    void SetBaseline(Fn write)
    {
        NetDeltaContext w;
        BitStream scratch;
        w.newBaseline = &serverBase;
        w.deltaOut = &scratch;
        write(w);
        clientBase = serverBase;
    }
};

TEST(NetDeltaContext, UnchangedValueCostsOneBit)
{
    DeltaPair p(true);
    p.SetBaseline([](NetDeltaContext& c) { c.WriteUInt32(0xDEADBEEF); });
    ASSERT_TRUE(p.writer.WriteUInt32(0xDEADBEEF));
    EXPECT_EQ(p.message.GetBitsUsed(), 1);
    EXPECT_FALSE(p.writer.changed);

    u32 value = 0;
    ASSERT_TRUE(p.reader.ReadUInt32(value));
    EXPECT_EQ(value, 0xDEADBEEFu);
    EXPECT_FALSE(p.reader.changed);
    // The new baselines hold the plain value on both ends.
    EXPECT_EQ(p.nextServerBase.GetBitsUsed(), 32);
    EXPECT_EQ(p.nextClientBase.GetBitsUsed(), 32);
}

TEST(NetDeltaContext, ChangeSendsWrappedDifference)
{
    DeltaPair p(true);
    p.SetBaseline([](NetDeltaContext& c) { c.WriteUInt16(65535); });
    ASSERT_TRUE(p.writer.WriteUInt16(2));
    EXPECT_EQ(p.message.GetBitsUsed(), 1 + 16);
    EXPECT_TRUE(p.writer.changed);
    // The difference itself: 2 - 65535 modulo 65536 = 3.
    p.message.SetReadOffset(1);
    u16 diff = 0;
    ASSERT_TRUE(p.message.ReadBits(&diff, 16));
    EXPECT_EQ(diff, 3);
    p.message.SetReadOffset(0);

    u16 value = 0;
    ASSERT_TRUE(p.reader.ReadUInt16(value));
    EXPECT_EQ(value, 2);
    EXPECT_TRUE(p.reader.changed);
}

struct CostCase {
    const char* name;
    bool withBaseline;
    int expectedBits;
    bool expectChanged;
};

// Test names and values in CTest's output read as text, not as raw bytes.
void PrintTo(const CostCase& c, std::ostream* os)
{
    *os << c.name;
}

// Every typed operation once, with and without a baseline.
class NetDeltaCostTest : public ::testing::TestWithParam<CostCase> {};

TEST_P(NetDeltaCostTest, AllTypesRoundTrip)
{
    const CostCase& c = GetParam();
    DeltaPair p(c.withBaseline);
    const Vec3 position(3.0f, 4.0f, 0.0f);
    const Quaternion rotation(0.0f, 0.0f, 0.0f, 1.0f);
    p.SetBaseline([&](NetDeltaContext& w) {
        w.WriteUInt8(7);
        w.WriteBits(5, 3);
        w.WriteBool(true);
        w.WriteVec3(position);
        w.WriteQuat(rotation);
    });
    ASSERT_TRUE(p.writer.WriteUInt8(7));
    ASSERT_TRUE(p.writer.WriteBits(5, 3));
    ASSERT_TRUE(p.writer.WriteBool(true));
    ASSERT_TRUE(p.writer.WriteVec3(position));
    ASSERT_TRUE(p.writer.WriteQuat(rotation));
    EXPECT_EQ(p.message.GetBitsUsed(), c.expectedBits);
    EXPECT_EQ(p.writer.changed, c.expectChanged);

    u8 u8v = 0;
    u32 bits = 0;
    bool flag = false;
    Vec3 v;
    Quaternion q;
    ASSERT_TRUE(p.reader.ReadUInt8(u8v));
    ASSERT_TRUE(p.reader.ReadBits(bits, 3));
    ASSERT_TRUE(p.reader.ReadBool(flag));
    ASSERT_TRUE(p.reader.ReadVec3(v));
    ASSERT_TRUE(p.reader.ReadQuat(q));
    EXPECT_EQ(u8v, 7);
    EXPECT_EQ(bits, 5u);
    EXPECT_TRUE(flag);
    EXPECT_NEAR(v.x, 3.0f, 1e-3f);
    EXPECT_NEAR(v.y, 4.0f, 1e-3f);
    EXPECT_NEAR(q.w, 1.0f, 1e-4f);
    EXPECT_EQ(p.reader.changed, c.expectChanged);
    EXPECT_EQ(p.message.GetBitsLeft(), 0);
}

// With a baseline: 1 (u8) + 1 (bits) + 1 (bool) + 4 (vector) + 3 + 1 (quaternion).
// Without: 8 + 3 + 1 + 64 + 48 + 1.
INSTANTIATE_TEST_SUITE_P(Costs, NetDeltaCostTest,
                         ::testing::Values(CostCase{"unchanged", true, 11, false},
                                           CostCase{"noBaseline", false, 125, true}),
                         [](const ::testing::TestParamInfo<CostCase>& info) { return std::string(info.param.name); });

TEST(NetDeltaContext, BoolAlwaysOneBitAndFlagsChange)
{
    DeltaPair p(true);
    p.SetBaseline([](NetDeltaContext& c) { c.WriteBool(false); });
    ASSERT_TRUE(p.writer.WriteBool(true));
    EXPECT_EQ(p.message.GetBitsUsed(), 1);
    EXPECT_TRUE(p.writer.changed);
    bool value = false;
    ASSERT_TRUE(p.reader.ReadBool(value));
    EXPECT_TRUE(value);
    EXPECT_TRUE(p.reader.changed);
}

TEST(NetDeltaContext, WriteBitsSendsTheValueItself)
{
    DeltaPair p(true);
    p.SetBaseline([](NetDeltaContext& c) { c.WriteBits(9, 5); });
    ASSERT_TRUE(p.writer.WriteBits(30, 5));
    EXPECT_EQ(p.message.GetBitsUsed(), 6);
    u32 value = 0;
    ASSERT_TRUE(p.reader.ReadBits(value, 5));
    EXPECT_EQ(value, 30u);
}

TEST(NetDeltaContext, TruncatedStreamsReadAsFailure)
{
    // A delta that ends right before a change bit.
    {
        DeltaPair p(true);
        p.SetBaseline([](NetDeltaContext& c) {
            c.WriteUInt16(1);
            c.WriteUInt16(2);
        });
        ASSERT_TRUE(p.writer.WriteUInt16(1));
        u16 a = 0;
        u16 b = 0;
        ASSERT_TRUE(p.reader.ReadUInt16(a));
        EXPECT_FALSE(p.reader.ReadUInt16(b));
    }
    // A change bit whose difference was cut off.
    {
        DeltaPair p(true);
        p.SetBaseline([](NetDeltaContext& c) { c.WriteUInt32(1); });
        p.message.WriteOne();
        const u16 half = 0xFFFF;
        p.message.WriteBits(&half, 16);
        u32 value = 0;
        EXPECT_FALSE(p.reader.ReadUInt32(value));
    }
    // A baseline shorter than the values asked of it fails the writer too.
    {
        DeltaPair p(true);
        EXPECT_FALSE(p.writer.WriteUInt8(1));
        Vec3 v;
        EXPECT_FALSE(p.reader.ReadVec3(v));
    }
    // Without a baseline, a missing value.
    {
        DeltaPair p(false);
        p.message.WriteInt32(5);
        Quaternion q;
        EXPECT_FALSE(p.reader.ReadQuat(q));
    }
}

// Booleans written one by one (no baseline: one bit each) read back from a stream of
// any length around its growth points.
TEST(NetDeltaContext, BoolsReadBackFromAGrownStream)
{
    for (const i32 count : {4097, 8194, 8195, 8198, 8200, 8201, 16403, 16408}) {
        SCOPED_TRACE(count);
        DeltaPair p(false);
        for (i32 i = 0; i < count; ++i)
            ASSERT_TRUE(p.writer.WriteBool(i % 5 != 2));
        for (i32 i = 0; i < count; ++i) {
            bool value = i % 5 == 2;
            ASSERT_TRUE(p.reader.ReadBool(value));
            ASSERT_EQ(value, i % 5 != 2) << "bool " << i;
        }
        bool extra = false;
        EXPECT_FALSE(p.reader.ReadBool(extra));
    }
}

// Floats: an equal value costs one 0 bit, another a 1 bit and the 32 bits of the
// difference; without a baseline the bare 32 bits.
TEST(NetDeltaContext, FloatAgainstABaselineSendsTheDifference)
{
    for (const float old : {1.0f, 0.75f}) {
        SCOPED_TRACE(old);
        DeltaPair p(true);
        p.SetBaseline([&](NetDeltaContext& w) { w.WriteFloat(old); });
        ASSERT_TRUE(p.writer.WriteFloat(1.0f));
        EXPECT_EQ(p.message.GetBitsUsed(), old == 1.0f ? 1 : 33);
        EXPECT_EQ(p.writer.changed, old != 1.0f);
        if (old != 1.0f) {
            p.message.SetReadOffset(1);
            float difference = 0.0f;
            ASSERT_TRUE(p.message.ReadBits(&difference, 32));
            EXPECT_EQ(difference, 0.25f);
            p.message.SetReadOffset(0);
        }
        float value = 0.0f;
        ASSERT_TRUE(p.reader.ReadFloat(value));
        EXPECT_EQ(value, 1.0f);
    }
    DeltaPair bare(false);
    ASSERT_TRUE(bare.writer.WriteFloat(-3.5f));
    EXPECT_EQ(bare.message.GetBitsUsed(), 32);
    float value = 0.0f;
    ASSERT_TRUE(bare.reader.ReadFloat(value));
    EXPECT_EQ(value, -3.5f);
    EXPECT_FALSE(bare.reader.ReadFloat(value)) << "the message has ended";
}

// A chain of messages, each against the baseline the last one left: whatever rounding
// old + (new - old) makes, the writer keeps what the reader computes, so both baselines
// stay bit for bit the same.
TEST(NetDeltaContext, FloatBaselinesStayEqualOverManyFrames)
{
    BitStream serverBase, clientBase;
    u32 seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed;
    };
    for (int frame = 0; frame < 100; ++frame) {
        BitStream nextServer, nextClient, message;
        NetDeltaContext writer, reader;
        if (frame > 0) {
            serverBase.SetReadOffset(0);
            clientBase.SetReadOffset(0);
            writer.baseline = &serverBase;
            reader.baseline = &clientBase;
        }
        writer.newBaseline = &nextServer;
        writer.deltaOut = &message;
        reader.newBaseline = &nextClient;
        reader.deltaIn = &message;
        float values[6];
        for (float& v : values) {
            const u32 r = next();
            v = (r & 3u) == 0 ? 1.0e7f + static_cast<float>(r >> 8) * 1.0e-3f
                              : static_cast<float>(static_cast<i32>(r >> 4) % 100000) * 0.001f;
            ASSERT_TRUE(writer.WriteFloat(v));
        }
        for (float& v : values) {
            float read = 0.0f;
            ASSERT_TRUE(reader.ReadFloat(read));
            (void)v;
        }
        ASSERT_EQ(nextServer.GetBitsUsed(), nextClient.GetBitsUsed());
        ASSERT_EQ(0, std::memcmp(nextServer.GetData(), nextClient.GetData(), nextServer.GetBytesUsed()))
            << "frame " << frame;
        serverBase = nextServer;
        clientBase = nextClient;
    }
}

} // namespace
} // namespace zel
