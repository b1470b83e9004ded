// A bound on the lines a fault that repeats every frame writes to the log. Failures are
// counted in windows of kernel frames: the first few of a window are logged, the rest
// only counted. A window that ends with failures still coming is followed by one twice as
// long (600, 1200, 2400, ... frames, up to LOG_WINDOW_MAX_FRAMES), so on a machine that
// runs tens of thousands of frames a second a fault that never stops writes a number of
// lines that grows with the logarithm of the frames, not with the frames. A whole window
// without a failure starts the next failure in a first-length window, logged at once.
//
//     LogWindow::Note n = m_window.Add(Timer::GetFrameCount());
//     if (n.endedUnlogged) ZEL_LOG_ERROR("%u more ... in %u frames", n.endedUnlogged, n.endedFrames);
//     if (n.log)           ZEL_LOG_ERROR("...");
//     else if (n.firstHeld) ZEL_LOG_ERROR("further ... are counted for %u frames", n.heldFrames);
//
// Frames are the kernel's frame counter, so a test drives the bound by frames, never by
// time; the counter wrapping round is harmless (differences are taken modulo 2^32).
#pragma once

#include "kernel/Types.h"

namespace zel {

constexpr u32 LOG_WINDOW_FIRST_FRAMES = 600;
constexpr u32 LOG_WINDOW_MAX_FRAMES = 1u << 20;

class LogWindow {
public:
    // What the caller says about one failure.
    struct Note {
        bool log = false;       // this failure's own line goes to the log
        bool firstHeld = false; // the window's first failure kept out: say the rest are counted
        u32 heldFrames = 0;     // with firstHeld: the frames left of the window
        u32 endedUnlogged = 0;  // a window ended with this many failures kept out (0: none)
        u32 endedFrames = 0;    // and was this many frames long
    };

    // linesPerWindow failures of each window are logged (at least 1).
    explicit LogWindow(u32 linesPerWindow, u32 firstFrames = LOG_WINDOW_FIRST_FRAMES,
                       u32 maxFrames = LOG_WINDOW_MAX_FRAMES);

    // Counts a failure at the frame.
    Note Add(u32 frame);
    // Whether a failure at the frame would be logged (nothing is counted).
    bool WouldLog(u32 frame) const;
    // Forgets every failure: the next is logged in a first-length window.
    void Reset();
    // Ends the window when it is over at the frame and kept failures out: the note's
    // endedUnlogged and endedFrames say so (as Add's would), and the next window follows
    // as if a failure had come (0 in the note: nothing ended). With now, ends the open
    // window at once, whether it is over or not.
    Note Close(u32 frame, bool now = false);
    // Failures of the open window kept out so far.
    u32 GetUnlogged() const { return m_unlogged; }

    u32 GetWindowFrames() const { return m_length; }

private:
    // Moves to the window the frame falls in; returns the failures the ended one kept out.
    void Roll(u32 frame, u32& endedUnlogged, u32& endedFrames);

    u32 m_linesPerWindow;
    u32 m_firstFrames;
    u32 m_maxFrames;
    bool m_started = false;
    u32 m_start = 0;   // the frame the window began
    u32 m_length = 0;  // its length in frames
    u32 m_logged = 0;  // failures of the window logged
    u32 m_unlogged = 0; // and counted only
};

} // namespace zel
