// Byte counts spread over four tables read back as one plain count, whatever the length
// and alignment of what was counted.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "net/NetByteFrequency.h"

namespace zel {
namespace {

TEST(NetByteFrequency, MatchesAPlainCountAtEveryLengthAndAlignment)
{
    std::mt19937 rng(7);
    std::vector<u8> bytes(64);
    for (u8& b : bytes)
        b = rng() % 4 == 0 ? static_cast<u8>(rng()) : 0; // mostly zeros, as game data
    NetByteFrequency counts;
    u32 plain[256] = {};
    for (u32 offset = 0; offset < 8; ++offset) {
        for (u32 length = 0; offset + length <= bytes.size(); ++length) {
            counts.Count(bytes.data() + offset, length);
            for (u32 i = 0; i < length; ++i)
                ++plain[bytes[offset + i]];
        }
    }
    for (u32 v = 0; v < 256; ++v)
        ASSERT_EQ(counts.Get(v), plain[v]) << "byte " << v;

    counts.Set(0, 5);
    EXPECT_EQ(counts.Get(0), 5u);
    counts.Clear();
    EXPECT_EQ(counts.Get(bytes[0]), 0u);
}

} // namespace
} // namespace zel
