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

    static float GetRealTime() { return s_realTime; }
    static float GetGameTime() { return s_gameTime; }
    static float GetRealFrameTime() { return s_realFrameTime; }
    static float GetGameFrameTime() { return s_gameFrameTime; }
    static u32 GetFrameCount() { return s_frameCount; }
    static float GetRunningRealTime() { return s_runningRealTime; }
    static float GetRunningGameTime() { return s_runningGameTime; }
    static u64 ReadCounter();
    static u64 GetFrequency() { return s_frequency; }

private:
    static u64 s_lastCounter;
    static u64 s_frequency;
    static CounterFn s_counter;
    static float s_realTime;
    static float s_gameTime;
    static float s_runningRealTime;
    static float s_runningGameTime;
    static float s_realFrameAccum;
    static float s_gameFrameAccum;
    static float s_realFrameTime;
    static float s_gameFrameTime;
    static u32 s_frameCount;
};

} // namespace zel
