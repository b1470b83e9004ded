#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "net/NetHuffmanCoder.h"
#include "net/NetHuffmanTables.h"

using namespace zel;

namespace {

u8 Reverse8(u8 v)
{
    u8 r = 0;
    for (int i = 0; i < 8; ++i)
        r = static_cast<u8>(r | ((v >> i) & 1) << (7 - i));
    return r;
}

bool SameCodes(const NetHuffmanCoder& a, const NetHuffmanCoder& b)
{
    for (u32 s = 0; s < NET_HUFFMAN_SYMBOLS; ++s) {
        const auto& x = a.GetCode(static_cast<u8>(s));
        const auto& y = b.GetCode(static_cast<u8>(s));
        if (x.length != y.length || std::memcmp(x.bits, y.bits, (x.length + 7) / 8) != 0)
            return false;
    }
    return true;
}

// Counts that give a deep, lopsided tree: codes of three bytes and more.
std::vector<u32> SkewedCounts()
{
    std::vector<u32> counts(NET_HUFFMAN_SYMBOLS, 1);
    u32 a = 1, b = 1;
    for (u32 s = 0; s < 46; ++s) {
        counts[s] = b;
        const u32 next = a + b;
        a = b;
        b = next;
    }
    return counts;
}

// Encodes with room for the whole code and decodes exactly the bits written.
std::vector<u8> RoundTrip(const NetHuffmanCoder& coder, const std::vector<u8>& payload)
{
    std::vector<u8> code(payload.size() * 32 + 1);
    u32 bits = 0;
    EXPECT_TRUE(coder.Encode(payload.data(), static_cast<u32>(payload.size()), code.data(),
                             static_cast<u32>(code.size()), bits));
    std::vector<u8> decoded(payload.size() + 8);
    u32 length = 0;
    EXPECT_TRUE(coder.Decode(code.data(), bits, decoded.data(), static_cast<u32>(decoded.size()), length));
    decoded.resize(length);
    return decoded;
}

} // namespace

TEST(NetCompressorTest, EqualCountsGiveByteCodesAndNeverCompress)
{
    const std::vector<u32> counts(NET_HUFFMAN_SYMBOLS, 1000);
    NetHuffmanCoder coder;
    coder.Build(counts.data());
    ASSERT_FALSE(coder.IsEmpty());
    for (u32 s = 0; s < NET_HUFFMAN_SYMBOLS; ++s) {
        const auto& code = coder.GetCode(static_cast<u8>(s));
        ASSERT_EQ(code.length, 8u) << s;
        // Equal weights queue newest first, so the order of the queue flips at every
        // level of the tree: the code of byte b is 255 - b written root first, with the
        // bits of levels 0, 2, 4 and 6 inverted.
        ASSERT_EQ(code.bits[0], Reverse8(static_cast<u8>(255 - s)) ^ 0x55) << s;
    }

    // A payload's code is exactly as long as the payload: strictly shorter is required
    // for sending it compressed, so the encode with one byte less of room fails.
    std::vector<u8> payload(100);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<u8>(i * 7);
    std::vector<u8> out(payload.size());
    u32 bits = 0;
    EXPECT_FALSE(coder.Encode(payload.data(), 100, out.data(), 99, bits));
    EXPECT_LE(bits, 99u * 8);
    bits = 0;
    EXPECT_TRUE(coder.Encode(payload.data(), 100, out.data(), 100, bits));
    EXPECT_EQ(bits, 800u);
}

TEST(NetCompressorTest, BothEndsBuildTheSameCodes)
{
    for (const u32* table : {NET_CLIENT_TO_SERVER_FREQUENCIES, NET_SERVER_TO_CLIENT_FREQUENCIES}) {
        NetHuffmanCoder sender, receiver;
        sender.Build(table);
        receiver.Build(table);
        EXPECT_TRUE(SameCodes(sender, receiver));
        // Rebuilding over an existing tree gives the same codes again.
        receiver.Build(table);
        EXPECT_TRUE(SameCodes(sender, receiver));

        // A complete prefix code: the Kraft sum is exactly 1 and every code decodes alone.
        double kraft = 0;
        for (u32 s = 0; s < NET_HUFFMAN_SYMBOLS; ++s) {
            const auto& code = sender.GetCode(static_cast<u8>(s));
            ASSERT_GT(code.length, 0u);
            kraft += std::ldexp(1.0, -static_cast<int>(code.length));
            u8 out[2];
            u32 length = 0;
            ASSERT_TRUE(receiver.Decode(code.bits, code.length, out, 2, length));
            ASSERT_EQ(length, 1u);
            ASSERT_EQ(out[0], s);
        }
        EXPECT_DOUBLE_EQ(kraft, 1.0);
    }
    // The two directions differ, so a host must not mix them up.
    NetHuffmanCoder a, b;
    a.Build(NET_CLIENT_TO_SERVER_FREQUENCIES);
    b.Build(NET_SERVER_TO_CLIENT_FREQUENCIES);
    EXPECT_FALSE(SameCodes(a, b));
}

TEST(NetCompressorTest, ZeroCountsBehaveAsOne)
{
    std::vector<u32> zeros(NET_HUFFMAN_SYMBOLS, 0), ones(NET_HUFFMAN_SYMBOLS, 1);
    zeros[0] = ones[0] = 5000;
    zeros[7] = ones[7] = 300;
    NetHuffmanCoder a, b;
    a.Build(zeros.data());
    b.Build(ones.data());
    EXPECT_TRUE(SameCodes(a, b));
    for (u32 s = 0; s < NET_HUFFMAN_SYMBOLS; ++s)
        EXPECT_GT(a.GetCode(static_cast<u8>(s)).length, 0u);
    // The frequent byte gets the shortest code.
    EXPECT_EQ(a.GetCode(0).length, 1u);
}

// Codes built before are kept and copied: whatever was built in between, in any order, a
// table always gets its own code, never a kept one of other counts.
TEST(NetCompressorTest, KeptCodesAreAlwaysTheCodesOfTheirOwnCounts)
{
    std::mt19937 random(125);
    std::vector<std::vector<u32>> tables;
    for (int t = 0; t < 9; ++t) {
        std::vector<u32> counts(NET_HUFFMAN_SYMBOLS);
        for (u32& c : counts)
            c = std::uniform_int_distribution<u32>(0, 1u << (t % 20))(random);
        tables.push_back(counts);
    }
    tables.push_back(tables[3]);
    tables.back()[200] += 1u << 20; // one count apart from another table
    std::vector<NetHuffmanCoder> first(tables.size());
    for (size_t t = 0; t < tables.size(); ++t)
        first[t].Build(tables[t].data());
    ASSERT_FALSE(SameCodes(first[3], first.back()));
    for (int step = 0; step < 200; ++step) {
        const size_t t = std::uniform_int_distribution<size_t>(0, tables.size() - 1)(random);
        NetHuffmanCoder coder;
        if (step % 3 == 0)
            coder.Build(tables[(t + 1) % tables.size()].data()); // built over another code
        coder.Build(tables[t].data());
        ASSERT_TRUE(SameCodes(coder, first[t])) << "table " << t << ", step " << step;
        for (size_t other = 0; other < tables.size(); ++other)
            ASSERT_TRUE(other == t || !SameCodes(coder, first[other])) << t << " and " << other;
    }
}

TEST(NetCompressorTest, RandomPayloadsRoundTrip)
{
    const std::vector<u32> skewed = SkewedCounts();
    // Maximal counts: the parents' weights wrap as u32 sums, which makes a chain of
    // depth 255, the deepest a tree of 256 leaves can be.
    const std::vector<u32> wrapping(NET_HUFFMAN_SYMBOLS, 0xFFFFFFFFu);
    const u32* tables[] = {NET_CLIENT_TO_SERVER_FREQUENCIES, NET_SERVER_TO_CLIENT_FREQUENCIES, skewed.data(),
                           wrapping.data()};
    std::mt19937 rng(0x4AFF);
    for (const u32* table : tables) {
        NetHuffmanCoder coder;
        coder.Build(table);
        for (u32 length : {0u, 1u, 2u, 7u, 8u, 100u, 1400u, 7992u}) {
            std::vector<u8> payload(length);
            for (u8& v : payload)
                v = (rng() % 4 == 0) ? static_cast<u8>(rng()) : static_cast<u8>(rng() % 8);
            ASSERT_EQ(RoundTrip(coder, payload), payload) << length;
        }
    }
    // The tables really produce the long codes they are here for.
    NetHuffmanCoder coder;
    coder.Build(skewed.data());
    EXPECT_EQ(coder.GetCode(255).length, 27u);
    coder.Build(wrapping.data());
    EXPECT_EQ(coder.GetCode(0).length, 1u);
    EXPECT_EQ(coder.GetCode(7).length, 8u);
    EXPECT_EQ(coder.GetCode(254).length, NET_HUFFMAN_MAX_CODE_BITS);
    EXPECT_EQ(coder.GetCode(255).length, NET_HUFFMAN_MAX_CODE_BITS);
}

TEST(NetCompressorTest, WholeBytesOfCodeDecodeToThePayloadAndAFewExtras)
{
    // A receiver decodes 8 bits per received byte, padding bits included: the payload
    // comes back first and the padding adds at most a few bytes.
    NetHuffmanCoder coder;
    coder.Build(NET_SERVER_TO_CLIENT_FREQUENCIES);
    std::mt19937 rng(99);
    for (int i = 0; i < 50; ++i) {
        std::vector<u8> payload(1 + rng() % 300);
        for (u8& v : payload)
            v = static_cast<u8>(rng() % 3);
        std::vector<u8> code(payload.size() * 32);
        u32 bits = 0;
        ASSERT_TRUE(coder.Encode(payload.data(), static_cast<u32>(payload.size()), code.data(),
                                 static_cast<u32>(code.size()), bits));
        const u32 bytes = (bits + 7) / 8;
        std::vector<u8> decoded(payload.size() + 16);
        u32 length = 0;
        ASSERT_TRUE(coder.Decode(code.data(), 8 * bytes, decoded.data(), static_cast<u32>(decoded.size()), length));
        ASSERT_GE(length, payload.size());
        EXPECT_LE(length - payload.size(), 7u);
        EXPECT_TRUE(std::equal(payload.begin(), payload.end(), decoded.begin()));
    }
}

TEST(NetCompressorTest, TruncatedAndGarbageInputFailCleanly)
{
    NetHuffmanCoder coder;
    coder.Build(SkewedCounts().data());

    std::vector<u8> payload(200);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<u8>(255 - i);
    std::vector<u8> code(payload.size() * 32);
    u32 bits = 0;
    ASSERT_TRUE(coder.Encode(payload.data(), 200, code.data(), static_cast<u32>(code.size()), bits));

    // Cut anywhere: a prefix of the payload comes back, the unfinished code is dropped.
    for (u32 cut = 0; cut < bits; cut += 13) {
        std::vector<u8> decoded(256);
        u32 length = 0;
        ASSERT_TRUE(coder.Decode(code.data(), cut, decoded.data(), 256, length));
        ASSERT_LE(length, payload.size());
        EXPECT_TRUE(std::equal(decoded.begin(), decoded.begin() + length, payload.begin()));
    }

    // Garbage that would decode past the output's room is refused.
    std::vector<u8> garbage(4000);
    std::mt19937 rng(5);
    for (u8& v : garbage)
        v = static_cast<u8>(rng());
    NetHuffmanCoder flat;
    flat.Build(std::vector<u32>(NET_HUFFMAN_SYMBOLS, 1).data());
    std::vector<u8> decoded(7992);
    u32 length = 0;
    EXPECT_FALSE(flat.Decode(garbage.data(), 8 * 4000, decoded.data(), 3999, length));
    EXPECT_TRUE(flat.Decode(garbage.data(), 8 * 4000, decoded.data(), 4000, length));
    EXPECT_EQ(length, 4000u);

    // An empty coder neither encodes nor decodes; clearing it twice is harmless.
    NetHuffmanCoder empty;
    empty.Clear();
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_FALSE(empty.Decode(garbage.data(), 64, decoded.data(), 100, length));
    bits = 0;
    EXPECT_FALSE(empty.Encode(payload.data(), 10, code.data(), 100, bits));
    coder.Clear();
    EXPECT_TRUE(coder.IsEmpty());
    EXPECT_EQ(coder.GetCode(0).length, 0u);
}

TEST(NetCompressorTest, EncodeAppendsAcrossGatherBuffers)
{
    // The host encodes a datagram buffer by buffer into one bit stream.
    NetHuffmanCoder coder;
    coder.Build(NET_CLIENT_TO_SERVER_FREQUENCIES);
    const std::vector<u8> header = {0x47, 0x00, 0x00, 0x01, 0x00, 0x05};
    const std::vector<u8> data = {1, 2, 3, 0, 0};
    std::vector<u8> out(64, 0xEE);
    u32 bits = 0;
    ASSERT_TRUE(coder.Encode(header.data(), 6, out.data(), 64, bits));
    ASSERT_TRUE(coder.Encode(data.data(), 5, out.data(), 64, bits));
    std::vector<u8> decoded(16);
    u32 length = 0;
    ASSERT_TRUE(coder.Decode(out.data(), bits, decoded.data(), 16, length));
    decoded.resize(length);
    std::vector<u8> expected = header;
    expected.insert(expected.end(), data.begin(), data.end());
    EXPECT_EQ(decoded, expected);
    // The code is shorter than the payload with the stored tables.
    EXPECT_LT((bits + 7) / 8, expected.size());
}
