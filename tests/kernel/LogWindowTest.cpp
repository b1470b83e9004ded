#include <gtest/gtest.h>

#include <vector>

#include "kernel/LogWindow.h"

namespace zel {
namespace {

// What a caller following the header's pattern writes: the failure's own line, the line
// that says the rest are counted, and a window's count.
struct Tally {
    u32 lines = 0;
    u64 logged = 0;
    u64 counted = 0; // failures a count line reported
};

// One failure every `every` frames over [from, from + frames).
Tally Drive(LogWindow& window, u32 from, u32 frames, u32 every = 1)
{
    Tally t;
    for (u32 i = 0; i < frames; i += every) {
        const LogWindow::Note n = window.Add(from + i);
        t.lines += n.log + n.firstHeld + (n.endedUnlogged > 0);
        t.logged += n.log;
        t.counted += n.endedUnlogged;
    }
    return t;
}

// A fault every frame of a game running tens of thousands of frames a second: the lines
// grow with the logarithm of the frames (the window doubling while failures go on), where a
// fixed 600-frame window wrote 10 lines each window, 1,660 over these 100,000 frames.
TEST(LogWindowTest, ContinuousFailuresWriteLogarithmicallyManyLines)
{
    struct Case {
        u32 linesPerWindow;
        u32 frames;
        u32 maxLines;
    };
    const Case cases[] = {
        {8, 100000, 80},    // 8 windows of 600 .. 76,800 frames: 8 + 2 lines each
        {1, 100000, 24},    // the UI's once-a-window reports
        {8, 2000000, 160},  // at the cap the windows stop doubling: 2^20 frames each
    };
    for (const Case& c : cases) {
        LogWindow window(c.linesPerWindow);
        const Tally t = Drive(window, 0, c.frames);
        EXPECT_LE(t.lines, c.maxLines) << c.frames;
        EXPECT_GT(t.lines, c.linesPerWindow) << "every window logs some";
        EXPECT_LE(window.GetWindowFrames(), LOG_WINDOW_MAX_FRAMES);
        // No failure is lost: each was logged or counted, the open window's counted when a
        // failure after its end closes it.
        const LogWindow::Note closing = window.Add(c.frames + 2 * LOG_WINDOW_MAX_FRAMES);
        EXPECT_TRUE(closing.log);
        EXPECT_EQ(t.logged + t.counted + closing.endedUnlogged, u64(c.frames)) << c.frames;
    }
}

TEST(LogWindowTest, TheWindowDoublesUpToTheCapWhileFailuresGoOn)
{
    LogWindow window(2, 10, 80);
    std::vector<u32> lengths;
    u32 last = window.GetWindowFrames();
    for (u32 frame = 0; frame < 2000; ++frame) {
        window.Add(frame);
        if (window.GetWindowFrames() != last)
            lengths.push_back(last = window.GetWindowFrames());
    }
    EXPECT_EQ(lengths, (std::vector<u32>{20, 40, 80}));
}

// After a window's length without a failure, the next is logged at once in a
// first-length window; a gap shorter than that keeps the window as it was.
TEST(LogWindowTest, AQuietWindowLogsTheNextFailureAtOnce)
{
    LogWindow window(1);
    Drive(window, 0, 100000);
    const u32 grown = window.GetWindowFrames();
    ASSERT_GT(grown, LOG_WINDOW_FIRST_FRAMES);
    const u32 lastFailure = 99999;

    // Within the open window nothing more is logged.
    EXPECT_FALSE(window.WouldLog(lastFailure + 1));
    // The open window began at most `grown` frames before the last failure: `2 * grown`
    // frames after it its end and one whole window's length have passed.
    const u32 later = lastFailure + 2 * grown;
    EXPECT_TRUE(window.WouldLog(later));
    const LogWindow::Note n = window.Add(later);
    EXPECT_TRUE(n.log);
    EXPECT_GT(n.endedUnlogged, 0u) << "the ended window's count comes with it";
    // "N more ... in X frames": X is the window's own length, not the quiet frames after.
    EXPECT_EQ(n.endedFrames, grown);
    EXPECT_EQ(window.GetWindowFrames(), LOG_WINDOW_FIRST_FRAMES);
    EXPECT_FALSE(window.Add(later + 1).log) << "once a window";

    // Failures spaced wider than the first window are each logged and never widen it.
    LogWindow sparse(1);
    const Tally t = Drive(sparse, 5, 70000, LOG_WINDOW_FIRST_FRAMES + 100);
    EXPECT_EQ(t.logged, (70000 + LOG_WINDOW_FIRST_FRAMES + 99) / (LOG_WINDOW_FIRST_FRAMES + 100));
    EXPECT_EQ(sparse.GetWindowFrames(), LOG_WINDOW_FIRST_FRAMES);

    window.Reset();
    EXPECT_TRUE(window.Add(later + 2).log) << "a reset window logs at once";
}

// The kernel's frame counter wraps after 2^32 frames; the windows do not notice.
TEST(LogWindowTest, TheFrameCounterWrappingRoundIsHarmless)
{
    LogWindow window(8);
    const Tally t = Drive(window, 0xFFFFFFFFu - 50000, 100000);
    EXPECT_LE(t.lines, 80u);
    EXPECT_GT(t.logged, 8u);
}

} // namespace
} // namespace zel
