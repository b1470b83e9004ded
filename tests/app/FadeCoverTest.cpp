#include <gtest/gtest.h>

#include "app/FadeCover.h"

namespace zel {
namespace {

TEST(FadeCover, QuickStartStillRunsTheFadeToItsEnd)
{
    StartFadeCover();
    // Initialisation that is over at once: the cover still fades to opaque first.
    EXPECT_TRUE(EndFadeCover(FADE_COVER_WAIT_MS));
    EXPECT_FALSE(IsFadeCoverRunning());
    EXPECT_GE(GetFadeCoverProgress(), 1.0f);
}

TEST(FadeCover, WithoutACoverTheWaitReturnsAtOnce)
{
    EXPECT_TRUE(EndFadeCover(0));
    EXPECT_FALSE(IsFadeCoverRunning());
}

TEST(FadeCover, AlphaFollowsTheProgressClamped)
{
    struct Case {
        float progress;
        u32 alpha;
    };
    const Case cases[] = {{-0.5f, 0}, {0.0f, 0}, {0.5f, 128}, {16.0f / 350.0f, 12}, {1.0f, 255}, {1.4f, 255}};
    for (const Case& c : cases)
        EXPECT_EQ(FadeCoverAlpha(c.progress), c.alpha) << c.progress;
}

} // namespace
} // namespace zel
