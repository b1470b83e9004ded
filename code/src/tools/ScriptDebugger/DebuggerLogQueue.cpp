/*
 * Passes log lines from Push to Take under one mutex, dropping the oldest line when the pane's
 * limit is reached.
 */
#include "tools/DebuggerPanes.h"

namespace zel {

bool DebuggerLogQueue::Push(u32 level, const char* text)
{
    DebuggerLogLine line{level, text ? text : ""};
    std::lock_guard<std::mutex> guard(m_lock);
    const bool wasEmpty = m_lines.empty();
    if (m_lines.size() >= DEBUGGER_LOG_PANE_LINES)
        m_lines.pop_front();
    m_lines.push_back(std::move(line));
    // True only when the queue was empty, so one wake-up per batch is enough.
    return wasEmpty;
}

std::vector<DebuggerLogLine> DebuggerLogQueue::Take()
{
    std::deque<DebuggerLogLine> taken;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        taken.swap(m_lines);
    }
    return std::vector<DebuggerLogLine>(std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end()));
}

} // namespace zel
