// The game's shared random number generator: the classic rand() sequence and range.
#include <gtest/gtest.h>

#include "kernel/Random.h"

using namespace zel;

TEST(Random, ClassicSequenceAndRange)
{
    SeedRand(1);
    const int first[] = {16838, 5758, 10113, 17515, 31051, 5627, 23010, 7419};
    for (int expected : first)
        EXPECT_EQ(Rand(), expected);

    SeedRand(1);
    EXPECT_EQ(Rand(), 16838); // reseeding restarts the sequence

    SeedRand(12345);
    int low = RAND_MAXIMUM, high = 0;
    for (int i = 0; i < 100000; ++i) {
        const int r = Rand();
        ASSERT_GE(r, 0);
        ASSERT_LE(r, RAND_MAXIMUM);
        low = std::min(low, r);
        high = std::max(high, r);
    }
    EXPECT_LT(low, 10);
    EXPECT_GT(high, RAND_MAXIMUM - 10);
    EXPECT_LT(Rand() - 32768, 0); // signed: game formulas subtract from it
}
