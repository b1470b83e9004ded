// The frame-time log's windows: the slowest frame and the mean of exactly the frames of
// one window, a new window after each completed one, and a changed size starting over.
#include <gtest/gtest.h>

#include <vector>

#include "app/FrameTimeLog.h"

namespace zel::test {

TEST(FrameTimeLog, EachWindowReportsItsOwnSlowestAndMean)
{
    struct Case {
        std::vector<float> frames;
        u32 window;
        float slowest;
        u32 slowestFrame;
        float mean;
    };
    const Case cases[] = {
        {{0.010f}, 1, 0.010f, 1, 0.010f},
        {{0.010f, 0.030f, 0.020f}, 3, 0.030f, 2, 0.020f},
        {{0.5f, 0.1f, 0.1f, 0.1f}, 4, 0.5f, 1, 0.2f},
        {{0.1f, 0.1f, 0.1f, 1.3f}, 4, 1.3f, 4, 0.4f},
        {{0.0f, 0.0f}, 2, 0.0f, 1, 0.0f},
    };
    for (const Case& c : cases) {
        FrameTimeLog log;
        // The same frames twice: the second window must not carry anything of the first.
        for (int round = 0; round < 2; ++round) {
            for (size_t i = 0; i < c.frames.size(); ++i)
                EXPECT_EQ(log.Add(c.frames[i], c.window), i + 1 == c.frames.size()) << c.window << " frame " << i;
            EXPECT_EQ(log.GetCount(), c.window);
            EXPECT_FLOAT_EQ(log.GetSlowest(), c.slowest) << c.window;
            EXPECT_EQ(log.GetSlowestFrame(), c.slowestFrame) << c.window;
            EXPECT_NEAR(log.GetMean(), c.mean, 1e-6f) << c.window;
        }
    }
}

TEST(FrameTimeLog, AChangedWindowOrAResetStartsTheCountAgain)
{
    FrameTimeLog log;
    EXPECT_FALSE(log.Add(2.0f, 3));
    EXPECT_FALSE(log.Add(2.0f, 3));
    // Two frames of the old size are dropped: the slow ones do not leak into the new window.
    EXPECT_FALSE(log.Add(0.1f, 2));
    EXPECT_TRUE(log.Add(0.3f, 2));
    EXPECT_FLOAT_EQ(log.GetSlowest(), 0.3f);
    EXPECT_NEAR(log.GetMean(), 0.2f, 1e-6f);

    EXPECT_FALSE(log.Add(5.0f, 2));
    log.Reset();
    EXPECT_EQ(log.GetCount(), 0u);
    EXPECT_FALSE(log.Add(0.1f, 2));
    EXPECT_TRUE(log.Add(0.1f, 2));
    EXPECT_FLOAT_EQ(log.GetSlowest(), 0.1f);

    // No window: nothing is counted.
    FrameTimeLog off;
    EXPECT_FALSE(off.Add(1.0f, 0));
    EXPECT_EQ(off.GetCount(), 0u);
}

} // namespace zel::test
