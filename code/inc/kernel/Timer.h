// The engine's one clock. Real time follows the wall clock; game time follows real time
// through a 0.1 s clamp per update and the time scale, or advances by a fixed step.
// The kernel loop closes each frame with Timer::Tick, which publishes both times, both
// frame times and the frame counter; Timer::Update refreshes the running clock between.
// Main thread only.
#pragma once

#include "kernel/Types.h"

namespace zel {

class Timer {
public:
    // Counter source: ticks and ticks per second. Tests inject their own.
    using CounterFn = u64 (*)();

    static void Init();
    static void Update();
    static void Tick();

    // Replaces the performance counter (null restores the monotonic clock) and resets
    // all times to 0.
    static void SetCounter(CounterFn counter, u64 frequency);
    static void Reset();

    // Times are kept in double so that a frame still counts after hours of running;
    // readers get them as float.
    static float GetRealTime() { return static_cast<float>(s_realTime); }
    static float GetGameTime() { return static_cast<float>(s_gameTime); }
    static float GetRealFrameTime() { return static_cast<float>(s_realFrameTime); }
    static float GetGameFrameTime() { return static_cast<float>(s_gameFrameTime); }
    static u32 GetFrameCount() { return s_frameCount; }
    static float GetRunningRealTime() { return static_cast<float>(s_runningRealTime); }
    static float GetRunningGameTime() { return static_cast<float>(s_runningGameTime); }
    // The running real time unrounded, for measuring short spans late in a long run.
    static double GetRunningRealTimePrecise() { return s_runningRealTime; }
    static u64 ReadCounter();
    static u64 GetFrequency() { return s_frequency; }

private:
    static u64 s_lastCounter;
    static u64 s_frequency;
    static CounterFn s_counter;
    static double s_realTime;
    static double s_gameTime;
    static double s_runningRealTime;
    static double s_runningGameTime;
    static double s_realFrameAccum;
    static double s_gameFrameAccum;
    static double s_realFrameTime;
    static double s_gameFrameTime;
    static u32 s_frameCount;
};

} // namespace zel
