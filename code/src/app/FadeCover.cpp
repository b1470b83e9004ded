/*
 * Runs a timed fade on its own thread while the caller does other work. StartFadeCover resets the
 * shared state and launches the thread, which raises the progress each tick until the fade has
 * reached 1 and EndFadeCover has been called. EndFadeCover then waits for the end flag, guarded by
 * a mutex, and joins the thread.
 */
#include "app/FadeCover.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace zel {

namespace {

// Each flag has one writer; atomics keep the cross-thread reads well defined.
std::atomic<bool> g_initDone{false};
std::atomic<bool> g_fadeComplete{false};
std::atomic<float> g_progress{0.0f};
std::mutex g_endLock;
std::condition_variable g_endSignal;
bool g_threadEnded = true;
std::thread g_thread;

void FadeCoverThread()
{
    g_progress.store(0.0f);
    while (!(g_initDone.load() && g_fadeComplete.load())) {
        std::this_thread::sleep_for(std::chrono::milliseconds(FADE_COVER_TICK_MS));
        // Progress keeps growing past 1 while the loop waits for g_initDone, so FadeCoverAlpha
        // clamps it.
        const float progress = g_progress.load() + static_cast<float>(FADE_COVER_TICK_MS) / FADE_COVER_DURATION_MS;
        g_progress.store(progress);
        if (progress >= 1.0f)
            g_fadeComplete.store(true);
    }
    std::lock_guard<std::mutex> lock(g_endLock);
    g_threadEnded = true;
    g_endSignal.notify_all();
}

} // namespace

u32 FadeCoverAlpha(float progress)
{
    const float clamped = progress < 0.0f ? 0.0f : (progress > 1.0f ? 1.0f : progress);
    return static_cast<u32>(std::lround(clamped * 255.0f));
}

void StartFadeCover()
{
    if (g_thread.joinable())
        return;
    g_initDone.store(false);
    g_fadeComplete.store(false);
    g_progress.store(0.0f);
    {
        std::lock_guard<std::mutex> lock(g_endLock);
        // Cleared before the thread exists, since clearing it later could overwrite the thread's
        // own end mark.
        g_threadEnded = false;
    }
    g_thread = std::thread(FadeCoverThread);
}

bool EndFadeCover(u32 timeoutMs)
{
    g_initDone.store(true);
    if (!g_thread.joinable())
        return true;
    bool ended;
    {
        std::unique_lock<std::mutex> lock(g_endLock);
        ended = g_endSignal.wait_for(lock, std::chrono::milliseconds(timeoutMs), [] { return g_threadEnded; });
    }
    // After a timeout the thread stays joinable: a later call can wait again, and StartFadeCover
    // does nothing until one succeeds.
    if (ended)
        g_thread.join();
    return ended;
}

bool IsFadeCoverRunning()
{
    std::lock_guard<std::mutex> lock(g_endLock);
    return !g_threadEnded;
}

float GetFadeCoverProgress()
{
    return g_progress.load();
}

} // namespace zel
