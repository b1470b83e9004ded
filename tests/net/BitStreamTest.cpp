// Bit streams: bit order, growth, bounded reads, strings and the quantised forms.
#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "net/BitStream.h"

namespace zel {
namespace {

TEST(BitStream, PacksBitsLeastSignificantFirst)
{
    BitStream s;
    const u8 five = 5;
    const u8 ones = 0xFF;
    s.WriteBits(&five, 3);
    s.WriteBits(&ones, 8);
    EXPECT_EQ(s.GetBitsUsed(), 11);
    // Bits 0 to 2 hold 101 and bits 3 to 7 the first five ones: 11111101 is 0xFD. The other three
    // ones land in the low bits of the next byte, whose upper five bits were not written and are
    // masked out.
    EXPECT_EQ(s.GetData()[0], 0xFD);
    EXPECT_EQ(s.GetData()[1] & 0x07, 0x07);

    u8 a = 0;
    u8 b = 0;
    ASSERT_TRUE(s.ReadBits(&a, 3));
    ASSERT_TRUE(s.ReadBits(&b, 8));
    EXPECT_EQ(a, 5);
    EXPECT_EQ(b, 0xFF);
}

TEST(BitStream, IntegersGoOutLittleEndian)
{
    BitStream s;
    s.WriteInt32(0x12345678);
    ASSERT_EQ(s.GetBitsUsed(), 32);
    EXPECT_EQ(s.GetData()[0], 0x78);
    EXPECT_EQ(s.GetData()[3], 0x12);
}

// A read that asks for more bits than remain is all or nothing: 32 are asked of 31, so it returns
// false, leaves the 0xAAAAAAAA pattern alone and does not move the offset.
TEST(BitStream, ShortReadFailsAndChangesNothing)
{
    BitStream s;
    const u32 value = 0x7FFFFFFF;
    s.WriteBits(&value, 31);
    u32 out = 0xAAAAAAAA;
    EXPECT_FALSE(s.ReadBits(&out, 32));
    EXPECT_EQ(out, 0xAAAAAAAAu);
    EXPECT_EQ(s.GetReadOffset(), 0);
    bool bit = false;
    for (int i = 0; i < 31; ++i)
        ASSERT_TRUE(s.ReadBit(bit));
    EXPECT_FALSE(s.ReadBit(bit));
    EXPECT_EQ(s.GetReadOffset(), 31);
}

TEST(BitStream, RandomSequencesRoundTripAcrossGrowth)
{
    std::mt19937 rng(1234);
    for (int round = 0; round < 20; ++round) {
        BitStream s;
        struct Item {
            u32 value;
            int bits;
        };
        std::vector<Item> items;
        // Enough to leave the 512-byte inline buffer several times over.
        for (int i = 0; i < 2000; ++i) {
            const int bits = 1 + static_cast<int>(rng() % 32);
            // Shifting a u32 by 32 is undefined, so the full width takes the random number as it
            // is. Narrower values are masked, with 7 for a width of 3, or they would not compare
            // equal to the bits read back.
            const u32 value = bits == 32 ? rng() : (rng() & ((1u << bits) - 1u));
            s.WriteBits(&value, bits);
            items.push_back({value, bits});
        }
        EXPECT_TRUE(s.IsOnHeap());
        // A copy keeps the content (rounded up to whole bytes).
        BitStream copy;
        copy = s;
        // 11 used bits would become (11 + 7) / 8 * 8 = 16. Up to seven padding bits can thus
        // follow the last item in the copy, so the read past the end is tried on the source stream
        // alone.
        EXPECT_EQ(copy.GetBitsUsed(), (s.GetBitsUsed() + 7) / 8 * 8);
        for (BitStream* stream : {&s, &copy}) {
            for (const Item& item : items) {
                u32 out = 0;
                ASSERT_TRUE(stream->ReadBits(&out, item.bits));
                ASSERT_EQ(out, item.value);
            }
        }
        u32 extra = 0;
        EXPECT_FALSE(s.ReadBits(&extra, 1));
    }
}

// Streams built by single-bit writes end at every position around the points where the
// buffer grows (4,096 inline bits, then twice what was needed): each bit written reads
// back, and the stream ends exactly after the last one.
TEST(BitStream, EveryWrittenBitReadsBackAroundGrowth)
{
    // True, false, true, repeated. The period of three does not divide eight, so a bit stored one
    // byte or one position off shows up as a mismatch.
    const auto pattern = [](i32 i) { return i % 3 != 1; };
    // 8194 is twice the 4097 bits needed when the inline buffer overflows. That takes 1025 whole
    // bytes, or 8200 bits, and twice 8201 is 16402; this rounds up to 16408, and twice 16409 is
    // 32818. Going from 8 below to 16 above covers both the exact and the rounded size.
    for (const i32 growth : {4096, 8194, 16402, 32818}) {
        for (i32 n = growth - 8; n <= growth + 16; ++n) {
            SCOPED_TRACE(n);
            BitStream s;
            for (i32 i = 0; i < n; ++i)
                s.WriteBit(pattern(i));
            ASSERT_EQ(s.GetBitsUsed(), n);
            for (i32 i = 0; i < n; ++i) {
                // Starting from the opposite value catches a read that reports success without
                // storing the bit.
                bool bit = !pattern(i);
                ASSERT_TRUE(s.ReadBit(bit));
                ASSERT_EQ(bit, pattern(i)) << "bit " << i;
            }
            bool extra = false;
            EXPECT_FALSE(s.ReadBit(extra));
        }
    }
}

TEST(BitStream, CopyRoundsUpToWholeBytesAndResetEmpties)
{
    BitStream s;
    const u16 v = 0x5A5;
    s.WriteBits(&v, 11);
    BitStream c(s);
    EXPECT_EQ(c.GetBitsUsed(), 16);
    EXPECT_EQ(c.GetReadOffset(), 0);

    BitStream empty;
    c = empty;
    EXPECT_EQ(c.GetBitsUsed(), 0);
    EXPECT_FALSE(c.IsOnHeap());

    // Reset takes bytes: 600 are 4800 bits and exceed the 512 inline ones, while 100 goes back to
    // the inline buffer, whose full 4096 bits are then reported.
    s.Reset(600);
    EXPECT_EQ(s.GetBitsUsed(), 0);
    EXPECT_EQ(s.GetBitsAllocated(), 4800);
    s.Reset(100);
    EXPECT_FALSE(s.IsOnHeap());
    EXPECT_EQ(s.GetBitsAllocated(), 4096);
}

TEST(BitStream, CopyDataAllocatesWhenAsked)
{
    BitStream s;
    s.WriteString("hello", 0);
    u8* block = nullptr;
    // A write limit of 0 sends the whole text: five letters and the terminator, 6 * 8 = 48 bits.
    // The block comes back through the null pointer passed in, and the caller frees it with
    // delete[].
    EXPECT_EQ(s.CopyData(&block), 48);
    ASSERT_NE(block, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(block), "hello");
    delete[] block;
}

// Both limits count the terminator, so 4 keeps three characters, and 0 means no limit. With a read
// limit of 0 the text that was sent must fit the test's 64-byte buffer.
struct StringCase {
    const char* name;
    const char* written;
    u32 writeLimit;
    u32 readLimit;
    const char* expected;
    bool ok;
};

// Test names and values in CTest's output read as text, not as raw bytes.
void PrintTo(const StringCase& c, std::ostream* os)
{
    *os << c.name;
}

class BitStreamStringTest : public ::testing::TestWithParam<StringCase> {};

TEST_P(BitStreamStringTest, ReadsWithinLimits)
{
    const StringCase& c = GetParam();
    BitStream s;
    s.WriteString(c.written, c.writeLimit);
    const u8 marker = 0x3C; // a value after the text shows that the rest was skipped
    s.WriteBits(&marker, 8);
    char buffer[64];
    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(s.ReadString(buffer, c.readLimit), c.ok);
    EXPECT_STREQ(buffer, c.expected);
    u8 after = 0;
    ASSERT_TRUE(s.ReadBits(&after, 8));
    EXPECT_EQ(after, marker);
}

// In cutTwice the writer sends "abc" and a terminator; the reader keeps "a" and skips past that
// terminator, which leaves the marker next in line. A cut text still counts as success, and a null
// text arrives as an empty one.
INSTANTIATE_TEST_SUITE_P(Limits, BitStreamStringTest,
                         ::testing::Values(StringCase{"cutWhenWritten", "abcdef", 4, 0, "abc", true},
                                           StringCase{"cutWhenRead", "abcdef", 0, 4, "abc", true},
                                           StringCase{"cutTwice", "abcdef", 4, 2, "a", true},
                                           StringCase{"fitsExactly", "abc", 0, 4, "abc", true},
                                           StringCase{"empty", "", 0, 1, "", true},
                                           StringCase{"nullText", nullptr, 0, 8, "", true}),
                         [](const ::testing::TestParamInfo<StringCase>& info) { return std::string(info.param.name); });

TEST(BitStream, StringRunningOffTheEndFails)
{
    BitStream s;
    const char text[3] = {'a', 'b', 'c'}; // no terminator
    s.WriteBits(text, 24);
    char buffer[16];
    EXPECT_FALSE(s.ReadString(buffer, sizeof(buffer)));
    EXPECT_STREQ(buffer, "abc");

    BitStream t;
    t.WriteBits("abcdefgh", 64); // longer than the limit and unterminated
    // The limit stops the storing after "abc" but not the search for the terminator; running out
    // of bits there makes the read fail.
    EXPECT_FALSE(t.ReadString(buffer, 4));
    EXPECT_STREQ(buffer, "abc");
}

// A text that must fit whole, at every bit alignment: read with its length when it ends
// within the room, refused (offset unchanged, as much as fits kept) when it does not fit
// or the stream ends inside it.
TEST(BitStream, TextReadsWholeOrNotAtAnyAlignment)
{
    struct Case {
        const char* name;
        std::string written; // its bytes; terminated unless unterminated is set
        bool unterminated;
        u32 capacity;
        i32 length; // -1: refused
        // Null stands for a buffer filled with capacity - 1 times 'x'.
        const char* kept;
    };
    // The capacity counts the terminator: "abc" fits into 4, "abcd" would need 5.
    const Case cases[] = {
        {"fits", "hello", false, 16, 5, "hello"},
        {"fitsExactly", "abc", false, 4, 3, "abc"},
        {"empty", "", false, 1, 0, ""},
        {"oneTooLong", "abcd", false, 4, -1, "abc"},
        {"farTooLong", std::string(600, 'x'), false, 512, -1, nullptr},
        {"streamEndsInside", "abc", true, 16, -1, "abc"},
        {"highBytes", "\xff\x80\x7f", false, 8, 3, "\xff\x80\x7f"},
    };
    for (const Case& c : cases) {
        for (i32 lead = 0; lead < 8; ++lead) {
            SCOPED_TRACE(std::string(c.name) + ", text at bit " + std::to_string(lead));
            BitStream s;
            const u8 ones = 0xFF;
            s.WriteBits(&ones, lead);
            if (c.unterminated)
                s.WriteBits(c.written.data(), static_cast<i32>(c.written.size() * 8));
            else
                s.WriteString(c.written.c_str(), 0);
            const u8 marker = 0x5A;
            // A marker behind an unterminated text would be read as more of it, so that stream has
            // to end with the text itself.
            if (!c.unterminated)
                s.WriteBits(&marker, 8);
            u8 skipped = 0;
            ASSERT_TRUE(s.ReadBits(&skipped, lead));
            std::vector<char> buffer(c.capacity + 1, '#');
            EXPECT_EQ(s.ReadText(buffer.data(), c.capacity), c.length);
            const std::string kept = c.kept ? c.kept : std::string(c.capacity - 1, 'x');
            EXPECT_EQ(std::string(buffer.data()), kept);
            if (c.length < 0) {
                EXPECT_EQ(s.GetReadOffset(), lead) << "a refused text is not consumed";
                continue;
            }
            u8 after = 0;
            ASSERT_TRUE(s.ReadBits(&after, 8));
            EXPECT_EQ(after, marker);
        }
    }
}

TEST(BitStream, QuantisedQuaternion)
{
    // (0 + 1) / 2 * 65535 + 0.5 is 32768. Zero lies halfway between two codes, so it comes back as
    // 32768 / 65535 * 2 - 1, about 1.5e-5, and not as 0.
    const QuantizedQuat q = BitStream::QuantizeQuat(Quaternion(0.0f, 0.0f, 0.0f, 1.0f));
    EXPECT_EQ(q.x, 32768);
    EXPECT_EQ(q.y, 32768);
    EXPECT_EQ(q.z, 32768);
    EXPECT_FALSE(q.wNegative);
    const Quaternion back = BitStream::DequantizeQuat(q);
    EXPECT_NEAR(back.x, 1.5e-5f, 1e-6f);
    EXPECT_NEAR(back.y, 1.5e-5f, 1e-6f);
    EXPECT_NEAR(back.z, 1.5e-5f, 1e-6f);
    EXPECT_NEAR(back.w, 1.0f, 1e-6f);

    const float h = 0.5f;
    const QuantizedQuat n = BitStream::QuantizeQuat(Quaternion(h, -h, h, -h));
    EXPECT_TRUE(n.wNegative);
    const Quaternion nb = BitStream::DequantizeQuat(n);
    // One step of the code is 2 / 65535, about 3.05e-5, and rounding loses at most half of it,
    // which stays within 2e-5.
    EXPECT_NEAR(nb.x, h, 2e-5f);
    EXPECT_NEAR(nb.y, -h, 2e-5f);
    EXPECT_NEAR(nb.w, -h, 1e-4f);
}

TEST(BitStream, QuantisedVector)
{
    // The vector becomes its length, 5, and its direction, (0.6, 0.8, 0). The fraction is dropped,
    // so 52428.5 gives 52428. The length also scales the direction's error on the way back: z
    // returns as 5 * 1.5e-5, about 0.00008.
    const QuantizedVec3 v = BitStream::QuantizeVec3(Vec3(3.0f, 4.0f, 0.0f));
    EXPECT_EQ(v.length, 5);
    EXPECT_EQ(v.x, 52428); // (0.6 + 1) / 2 * 65535 + 0.5
    EXPECT_EQ(v.y, 58982); // (0.8 + 1) / 2 * 65535 + 0.5
    EXPECT_EQ(v.z, 32768);
    const Vec3 back = BitStream::DequantizeVec3(v);
    EXPECT_NEAR(back.x, 3.0f, 1e-3f);
    EXPECT_NEAR(back.y, 4.0001f, 1e-4f);
    EXPECT_NEAR(back.z, 0.0001f, 1e-4f);

    // A zero vector has no direction to divide out; it gets the middle code on each axis and a
    // length of 0.
    const QuantizedVec3 zero = BitStream::QuantizeVec3(Vec3(0.0f, 0.0f, 0.0f));
    EXPECT_EQ(zero.length, 0);
    EXPECT_EQ(zero.x, 32768);
    EXPECT_EQ(zero.y, 32768);
    EXPECT_EQ(zero.z, 32768);

    // A length above 32767 does not fit the signed 16-bit field.
    const QuantizedVec3 far = BitStream::QuantizeVec3(Vec3(40000.0f, 0.0f, 0.0f));
    EXPECT_LT(far.length, 0);
}

} // namespace
} // namespace zel
