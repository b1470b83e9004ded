/*
 * Keeps real time and game time in seconds, both driven by one counter. Update adds the time since
 * the last reading to running totals and frame sums; Tick updates once more, publishes them as the
 * values of the new frame and empties the sums. Extra Updates between Ticks therefore leave the
 * published values alone. Init or SetCounter must come first, because Update divides by a
 * frequency that starts at 0.
 */
#include "kernel/Timer.h"

#include <ctime>

#include "kernel/CVar.h"

namespace zel {

static CVar timer_fixedstep("timer_fixedstep", CVAR_INT, "0", CVAR_ARCHIVE);
static CVar timer_fixedvalue("timer_fixedvalue", CVAR_FLOAT, "0.04", CVAR_ARCHIVE, 0.0f, 0.5f);
static CVar timer_timeScale("timer_timeScale", CVAR_FLOAT, "1.00", CVAR_NONE, 0.0f, 1000.0f);
static CVar timer_avoidFrameClamp("timer_avoidFrameClamp", CVAR_INT, "0", CVAR_NONE);

constexpr double MAX_UPDATE_STEP = 0.1; // seconds of game time one clock refresh may add

u64 Timer::s_lastCounter = 0;
u64 Timer::s_frequency = 0;
Timer::CounterFn Timer::s_counter = nullptr;
double Timer::s_realTime = 0.0;
double Timer::s_gameTime = 0.0;
double Timer::s_runningRealTime = 0.0;
double Timer::s_runningGameTime = 0.0;
double Timer::s_realFrameAccum = 0.0;
double Timer::s_gameFrameAccum = 0.0;
double Timer::s_realFrameTime = 0.0;
double Timer::s_gameFrameTime = 0.0;
u32 Timer::s_frameCount = 0;

namespace {
u64 MonotonicNanoseconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<u64>(ts.tv_sec) * 1000000000ull + static_cast<u64>(ts.tv_nsec);
}
} // namespace

u64 Timer::ReadCounter()
{
    return s_counter ? s_counter() : MonotonicNanoseconds();
}

void Timer::Init()
{
    // A frequency given earlier through SetCounter is kept.
    if (s_frequency == 0)
        s_frequency = 1000000000ull;
    s_lastCounter = ReadCounter();
    s_realFrameAccum = 0.0;
    s_gameFrameAccum = 0.0;
}

void Timer::Reset()
{
    s_realTime = s_gameTime = 0.0;
    s_runningRealTime = s_runningGameTime = 0.0;
    s_realFrameAccum = s_gameFrameAccum = 0.0;
    s_realFrameTime = s_gameFrameTime = 0.0;
    s_frameCount = 0;
    s_lastCounter = ReadCounter();
}

void Timer::SetCounter(CounterFn counter, u64 frequency)
{
    s_counter = counter;
    s_frequency = counter ? frequency : 1000000000ull;
    // Readings of two different counters cannot be subtracted, so the clock starts afresh.
    Reset();
}

void Timer::Update()
{
    const u64 counter = ReadCounter();
    const double delta = static_cast<double>(counter - s_lastCounter) / static_cast<double>(s_frequency);
    s_lastCounter = counter;
    s_runningRealTime += delta;
    s_realFrameAccum += delta;
    // With a fixed step, game time advances in Tick alone, however often Update runs.
    if (timer_fixedstep.GetBool())
        return;
    // A pause of 0.5 s adds 0.1 s of game time, or 0.2 s at a time scale of 2, but the full 0.5 s
    // of real time.
    double step = timer_avoidFrameClamp.GetBool() ? delta : (delta < MAX_UPDATE_STEP ? delta : MAX_UPDATE_STEP);
    step *= timer_timeScale.GetFloat();
    s_runningGameTime += step;
    s_gameFrameAccum += step;
}

void Timer::Tick()
{
    Update();
    if (timer_fixedstep.GetBool()) {
        const double step = static_cast<double>(timer_fixedvalue.GetFloat()) * timer_timeScale.GetFloat();
        s_runningGameTime += step;
        // Assigned rather than added, which drops game time gathered in this frame before the
        // fixed step was switched on.
        s_gameFrameAccum = step;
    }
    ++s_frameCount;
    s_realTime = s_runningRealTime;
    s_gameTime = s_runningGameTime;
    s_realFrameTime = s_realFrameAccum;
    s_gameFrameTime = s_gameFrameAccum;
    s_realFrameAccum = 0.0;
    s_gameFrameAccum = 0.0;
}

} // namespace zel
