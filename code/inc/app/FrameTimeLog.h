// The frame-time log: with g_logFrameTimes at N > 0 the application writes one INFO line
// every N frames with the slowest and the mean real time of those frames, so that a run
// of the release game (with -logFull, which keeps INFO lines in "game.log") shows how
// smooth a level plays without a profiler attached.
//
//     FrameTimeLog log;
//     if (log.Add(realFrameSeconds, frames))   // true once `frames` frames are in
//         ZEL_LOG_INFO("... %f ...", log.GetSlowest());
#pragma once

#include "kernel/Types.h"

namespace zel {

class FrameTimeLog {
public:
    // Adds one frame of `seconds`. True when it completes a window of `window` frames:
    // the getters then describe that window until the next Add starts a new one. A
    // window size that changes mid-way starts the count again.
    bool Add(float seconds, u32 window);
    // Forgets the frames of the window being filled.
    void Reset();

    float GetSlowest() const { return m_slowest; }
    float GetMean() const { return m_count ? static_cast<float>(m_sum / m_count) : 0.0f; }
    // 1-based position of the slowest frame within its window.
    u32 GetSlowestFrame() const { return m_slowestFrame; }
    u32 GetCount() const { return m_count; }

private:
    u32 m_window = 0;
    u32 m_count = 0;
    bool m_complete = false;
    double m_sum = 0.0;
    float m_slowest = 0.0f;
    u32 m_slowestFrame = 0;
};

} // namespace zel
