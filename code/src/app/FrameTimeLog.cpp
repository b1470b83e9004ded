/*
 * Gathers frame times until a window of frames is full, keeping their sum and the slowest frame.
 */
#include "app/FrameTimeLog.h"

namespace zel {

bool FrameTimeLog::Add(float seconds, u32 window)
{
    if (window == 0)
        return false;
    // A full window's figures stay until the next counted frame, which starts afresh, as does a
    // changed window size.
    if (m_complete || window != m_window)
        Reset();
    m_window = window;
    ++m_count;
    m_sum += seconds;
    if (m_count == 1 || seconds > m_slowest) {
        m_slowest = seconds;
        m_slowestFrame = m_count;
    }
    m_complete = m_count >= m_window;
    return m_complete;
}

void FrameTimeLog::Reset()
{
    m_count = 0;
    m_complete = false;
    m_sum = 0.0;
    m_slowest = 0.0f;
    m_slowestFrame = 0;
}

} // namespace zel
