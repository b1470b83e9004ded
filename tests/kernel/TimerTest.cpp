/*
 * Drives the engine clock and the profiler from a millisecond counter that moves only when a test
 * advances it, so expected times are exact numbers and no test waits. Each test sets console
 * variables, advances the counter, calls Tick or Update and compares what Timer or Profiler then
 * report. The counter and the console variables are global state, so the fixture sets up the
 * counter before a test and restores both afterwards. Table tests run that pair again around every
 * row, because gtest itself runs it once per test.
 */
#include <gtest/gtest.h>

#include "kernel/CVar.h"
#include "kernel/Profiler.h"
#include "kernel/Timer.h"

using namespace zel;

namespace {

// A counter in milliseconds that the test advances by hand.
u64 g_now = 0;
u64 Now()
{
    return g_now;
}

class TimerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_now = 0;
        // 1000 ticks per second makes one tick a millisecond. The counter is zeroed first, so that
        // any reading taken from here on starts at 0.
        Timer::SetCounter(&Now, 1000);
    }
    void TearDown() override
    {
        // These variables outlive the test; a value left behind, such as a time scale of 0, would
        // change the tests that run after it.
        for (const char* name : {"timer_fixedstep", "timer_fixedvalue", "timer_timeScale", "timer_avoidFrameClamp"})
            if (CVar* v = CVar::Find(name))
                v->SetText(v->GetDefaultText());
        Timer::SetCounter(nullptr, 0);
    }
    // A failed ASSERT returns from this helper only: the test is marked as failed but its body
    // goes on. The name must be registered, since the result of Find is used directly.
    static void Set(const char* name, const char* value) { ASSERT_TRUE(CVar::Find(name)->SetText(value)); }
    static void Advance(u64 ms) { g_now += ms; }
};

} // namespace

TEST_F(TimerTest, ClampScaleAndFixedStep)
{
    struct Case {
        const char* name;
        const char* fixedstep;
        const char* timeScale;
        const char* avoidClamp;
        u64 frameMs;
        // The real frame keeps its full length, 2.0 s for a 2000 ms stall, while the game frame is
        // cut to 0.1 s. A fixed step ignores the elapsed time: 0.04 s per tick, times the scale,
        // so 0.02 s at half speed even after 3 ms.
        float realFrame;
        float gameFrame;
    } cases[] = {
        {"stall clamps", "0", "1", "0", 2000, 2.0f, 0.1f},
        {"stall unclamped", "0", "1", "1", 2000, 2.0f, 2.0f},
        {"half speed", "0", "0.5", "0", 16, 0.016f, 0.008f},
        {"stopped", "0", "0", "0", 16, 0.016f, 0.0f},
        {"fixed step", "1", "1", "0", 500, 0.5f, 0.04f},
        {"fixed half", "1", "0.5", "0", 3, 0.003f, 0.02f},
    };
    for (const Case& c : cases) {
        SetUp();
        Set("timer_fixedstep", c.fixedstep);
        Set("timer_timeScale", c.timeScale);
        Set("timer_avoidFrameClamp", c.avoidClamp);
        const float game0 = Timer::GetGameTime();
        const float real0 = Timer::GetRealTime();
        Advance(c.frameMs);
        Timer::Tick();
        EXPECT_NEAR(Timer::GetRealFrameTime(), c.realFrame, 1e-5f) << c.name;
        EXPECT_NEAR(Timer::GetGameFrameTime(), c.gameFrame, 1e-5f) << c.name;
        EXPECT_NEAR(Timer::GetGameTime() - game0, c.gameFrame, 1e-5f) << c.name;
        EXPECT_NEAR(Timer::GetRealTime() - real0, c.realFrame, 1e-5f) << c.name;
        TearDown();
    }
}

TEST_F(TimerTest, ClampIsPerUpdateAndOnlyTickPublishes)
{
    // Two updates of 80 ms each stay under the 0.1 s limit, so their sum of 0.16 s survives. A
    // single update of 160 ms would be cut to 0.1 s.
    Advance(80);
    Timer::Update();
    Advance(80);
    Timer::Update();
    EXPECT_EQ(Timer::GetFrameCount(), 0u);
    EXPECT_EQ(Timer::GetGameFrameTime(), 0.0f);
    Timer::Tick();
    EXPECT_EQ(Timer::GetFrameCount(), 1u);
    EXPECT_NEAR(Timer::GetGameFrameTime(), 0.16f, 1e-5f);
}

// After days of running a 10 ms frame must still move both clocks: a float sum stops
// growing once the total is large (at 300000 s a float step is 1/32 s).
TEST_F(TimerTest, FramesStillCountAfterDaysOfRunning)
{
    struct Case {
        const char* name;
        const char* fixedstep;
        double gameAdvance; // seconds of game time the 1000 frames add
    } cases[] = {
        {"following real time", "0", 10.0},
        {"fixed step", "1", 40.0},
    };
    for (const Case& c : cases) {
        SetUp();
        // Without this the jump below would add only 0.1 s of game time.
        Set("timer_avoidFrameClamp", "1");
        Advance(300000000); // 300000 s, game time following at once
        Timer::Tick();
        Set("timer_avoidFrameClamp", "0");
        Set("timer_fixedstep", c.fixedstep);
        ASSERT_NEAR(Timer::GetRealTime(), 300000.0f, 0.1f) << c.name;
        // The totals are compared as differences. At this size neighbouring floats lie 0.03125 s
        // apart, hence the tolerance of 0.04.
        const double real0 = Timer::GetRealTime();
        const double game0 = Timer::GetGameTime();
        for (int i = 0; i < 1000; ++i) {
            Advance(10);
            Timer::Tick();
            ASSERT_NEAR(Timer::GetRealFrameTime(), 0.01f, 1e-6f) << c.name << " frame " << i;
        }
        // Published as float: within one float step of the exact sum.
        EXPECT_NEAR(Timer::GetRealTime() - real0, 10.0, 0.04) << c.name;
        EXPECT_NEAR(Timer::GetRunningRealTime() - real0, 10.0, 0.04) << c.name;
        EXPECT_NEAR(Timer::GetGameTime() - game0, c.gameAdvance, 0.04) << c.name;
        EXPECT_NEAR(Timer::GetRunningGameTime() - game0, c.gameAdvance, 0.04) << c.name;
        EXPECT_EQ(Timer::GetFrameCount(), 1001u) << c.name;

        // A short profiler scope late in the run keeps its length.
        Profiler::Init();
        Profiler::BeginScope("Late load");
        Advance(5);
        Profiler::EndScope();
        ProfilerNode* node = Profiler::FindNode("Late load", 0);
        ASSERT_NE(node, nullptr);
        // The slot holds the bits of a float in milliseconds, so it is reinterpreted, not
        // converted.
        EXPECT_NEAR(__builtin_bit_cast(float, node->stats[2]), 5.0f, 0.01f) << c.name;
        TearDown();
    }
}

TEST_F(TimerTest, ProfilerScopesTimeNestedSteps)
{
    Profiler::Init();
    ASSERT_NE(Profiler::GetRoot(), nullptr);
    EXPECT_STREQ(Profiler::GetRoot()->name, "__internal_root_profiler__");
    EXPECT_EQ(Profiler::GetRoot()->key, PROFILER_ROOT_KEY);

    Profiler::BeginScope("Init font");
    Advance(30);
    Profiler::BeginScope("Init sound");
    Advance(20);
    Profiler::EndScope();
    Profiler::EndScope();
    EXPECT_EQ(Profiler::GetDepth(), 0u);
    Profiler::EndScope(); // unbalanced: ignored

    ProfilerNode* font = Profiler::FindNode("Init font", 0);
    ProfilerNode* sound = Profiler::FindNode("Init sound", 0);
    ASSERT_NE(font, nullptr);
    ASSERT_NE(sound, nullptr);
    // The outer scope includes the nested one: 30 + 20 = 50 ms.
    EXPECT_NEAR(__builtin_bit_cast(float, font->stats[2]), 50.0f, 0.01f);
    EXPECT_NEAR(__builtin_bit_cast(float, sound->stats[2]), 20.0f, 0.01f);
    EXPECT_EQ(Profiler::GetOrCreateNode("Init font", 0), font);
    // The second argument is part of a node's identity, so the same name with 1 finds nothing.
    EXPECT_EQ(Profiler::FindNode("Init font", 1), nullptr);

    Profiler::SetClock(2000);
    EXPECT_DOUBLE_EQ(Profiler::GetMillisecondsPerTick(), 0.5);
    EXPECT_DOUBLE_EQ(Profiler::GetMicrosecondsPerTick(), 500.0);
}
