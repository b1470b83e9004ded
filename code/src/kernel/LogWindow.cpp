#include "kernel/LogWindow.h"

namespace zel {

LogWindow::LogWindow(u32 linesPerWindow, u32 firstFrames, u32 maxFrames)
    : m_linesPerWindow(linesPerWindow > 0 ? linesPerWindow : 1), m_firstFrames(firstFrames > 0 ? firstFrames : 1),
      m_maxFrames(maxFrames > m_firstFrames ? maxFrames : m_firstFrames), m_length(m_firstFrames)
{
}

void LogWindow::Reset()
{
    m_started = false;
    m_start = 0;
    m_length = m_firstFrames;
    m_logged = 0;
    m_unlogged = 0;
}

void LogWindow::Roll(u32 frame, u32& endedUnlogged, u32& endedFrames)
{
    endedUnlogged = 0;
    endedFrames = 0;
    if (!m_started) {
        m_started = true;
        m_start = frame;
        m_length = m_firstFrames;
        return;
    }
    const u32 age = frame - m_start;
    if (age < m_length)
        return;
    // The count is of the window itself: frames after its end, without a failure, are
    // no part of it.
    endedUnlogged = m_unlogged;
    endedFrames = m_length;
    // Failures that filled the window and go on into the next one double it; a window's
    // length without any (or a window that logged all it saw) starts again from the first.
    const bool stillComing = m_unlogged > 0 && age - m_length < m_length;
    if (stillComing)
        m_length = m_length > m_maxFrames / 2 ? m_maxFrames : m_length * 2;
    else
        m_length = m_firstFrames;
    m_start = frame;
    m_logged = 0;
    m_unlogged = 0;
}

LogWindow::Note LogWindow::Add(u32 frame)
{
    Note note;
    Roll(frame, note.endedUnlogged, note.endedFrames);
    if (m_logged < m_linesPerWindow) {
        ++m_logged;
        note.log = true;
        return note;
    }
    if (m_unlogged++ == 0) {
        note.firstHeld = true;
        note.heldFrames = m_length - (frame - m_start);
    }
    return note;
}

LogWindow::Note LogWindow::Close(u32 frame, bool now)
{
    Note note;
    if (!m_started || m_unlogged == 0)
        return note;
    if (now) {
        note.endedUnlogged = m_unlogged;
        note.endedFrames = frame - m_start + 1 < m_length ? frame - m_start + 1 : m_length;
        m_start = frame;
        m_logged = 0;
        m_unlogged = 0;
        return note;
    }
    Roll(frame, note.endedUnlogged, note.endedFrames);
    return note;
}

bool LogWindow::WouldLog(u32 frame) const
{
    return !m_started || frame - m_start >= m_length || m_logged < m_linesPerWindow;
}

} // namespace zel
