// The kernel log. Every subsystem writes formatted messages with a level and its own
// source file and line; the log hands the text to each registered sink whose level
// mask contains the level. Use the ZEL_LOG_* macros:
//
//     ZEL_LOG_ERROR("FileServer::Open: cannot open '%s'", name);
//
// Texts name the class and operation before a colon. Logging before the kernel exists
// or after it is gone does nothing.
//
// A line that repeats is bounded where it comes from: the lines of one place in the code
// (its source file and line), at every level, go through one LogWindow of kernel frames.
// The first LOG_PLACE_LINES of a window are written; after them a line is written only
// when its text is new (the first of each distinct message from the place, remembered
// for the whole run), and a repeat is counted: the first repeat held back is replaced by
// "Log: further lines from this place are counted, not written, for N frames", and the
// window's count follows in a line of the same place, "Log: N more lines from this place
// were not written in X frames", when it ends (EndFrame) or when the program flushes the
// log (FlushRepeats). So a fault that data or a script can repeat every call (a native
// called 100,000 times a frame) writes a number of lines that grows with the logarithm
// of the frames, and one script's flood never hides another's first error.
// The log remembers LOG_DISTINCT_LINES texts of the WARNING, ERROR and FATAL levels and
// as many of the others; past that a new text is counted as a repeat (said once, in
// "Log: the log remembers N distinct lines; later new ones are counted as repeats").
// Lines without a place (WriteMsg, ConsolePrintf: the console's replies) share one
// window of LOG_PLAIN_LINES lines. The trailing line feeds of a message (not of console
// output) are dropped: every sink ends the line itself.
#pragma once

#include <cstdarg>

#include "kernel/Types.h"

namespace zel {

enum LogLevel : u32 {
    LOG_DEBUG = 1,
    LOG_INFO = 2,
    LOG_WARNING = 4,
    LOG_ERROR = 8,
    LOG_FATAL = 16,
    LOG_CONSOLE = 32,
};

constexpr u32 LOG_MASK_ALL = 63;
constexpr u32 LOG_MASK_PROBLEMS = 28; // WARNING, ERROR and FATAL
constexpr u32 LOG_MAX_SINKS = 20;
constexpr u32 LOG_TEXT_SIZE = 2048;
// The lines of a place a window writes, of the place-less lines, the places the log tells
// apart (later ones share one window), and the distinct texts it remembers of each kind.
constexpr u32 LOG_PLACE_LINES = 32;
constexpr u32 LOG_PLAIN_LINES = 4096;
constexpr u32 LOG_PLACE_SLOTS = 1024;
constexpr u32 LOG_DISTINCT_LINES = 4096;

// Receives every message whose level is in the mask it was added with.
class ILogSink {
public:
    virtual void Write(u32 level, const char* sourceFile, int line, const char* text) = 0;
    virtual ~ILogSink() = default;
};

// Writes "%s(%d):[%s] %s\n" to the debugger output (standard error here).
class DebuggerLogSink final : public ILogSink {
public:
    void Write(u32 level, const char* sourceFile, int line, const char* text) override;
};

class Log {
public:
    struct SinkEntry {
        u32 mask;
        ILogSink* sink;
    };

    Log() = default;
    ~Log();
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    // Mask 63, no sinks; adds the debugger sink with mask 63 when a debugger is attached.
    void Init();
    // Removes and deletes the debugger sink and empties the list. Other sinks are
    // removed by their owners before they are destroyed.
    void Shutdown();

    // A sink already registered only gets the new mask. False for a null sink and when
    // the table of LOG_MAX_SINKS entries is full.
    bool AddSink(ILogSink* sink, u32 mask);
    // Swaps the entry with the last one, so the order of the rest may change.
    void RemoveSink(ILogSink* sink);
    const SinkEntry* FindSink(const ILogSink* sink) const;

    u32 GetSinkCount() const { return m_sinkCount; }
    const SinkEntry& GetSink(u32 i) const { return m_sinks[i]; }
    u32 GetMask() const { return m_mask; }
    void SetMask(u32 mask) { m_mask = mask; }

    // Static entry points: they find the kernel's log and do nothing without one.
    // WriteMsg writes with an empty source file and line 0; ConsolePrintf formats first and
    // writes the result at LOG_CONSOLE as the argument of "%s", so a '%' in it stays.
    static void Write(u32 level, const char* sourceFile, int line, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    static void WriteMsg(u32 level, const char* format, ...) __attribute__((format(printf, 2, 3)));
    static void ConsolePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
    // "DEBUG" ... "CONSOLE"; "!UNKNOWN!" for any other value.
    static const char* GetLevelName(u32 level);

    // Formats into LOG_TEXT_SIZE bytes (a longer text is cut) and hands the text to every
    // sink whose mask, and the log's mask, contain the level; a line no sink takes is
    // neither formatted nor counted. Every line passes its place's window first (see
    // above); the frame is the kernel's frame counter.
    void WriteV(u32 level, const char* sourceFile, int line, const char* format, va_list args);
    // A line whose writer paces it itself, at most one a frame, by a setting the player
    // chose (the frame-time log, g_logFrameTimes): it passes no window and takes no room
    // among the distinct texts, which a line a frame for an hour would otherwise fill, so
    // that it and every other place's first lines stay written.
    void WritePacedV(u32 level, const char* sourceFile, int line, const char* format, va_list args);
    static void WritePaced(u32 level, const char* sourceFile, int line, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    // The same bound for a line that goes to one sink only, registered or not (a script's
    // standard output): the text and its place's count lines go to that sink alone, so it
    // lives as long as the log.
    void WriteToSink(ILogSink* sink, u32 level, const char* sourceFile, int line, const char* text);

    // Once a frame (the kernel loop): writes the count of every place whose window has
    // ended with lines counted.
    void EndFrame(u32 frame);
    // Writes the count of every place with lines counted so far, ended or not, and starts
    // its window anew: before a log file closes, so that no count is lost with it.
    void FlushRepeats();
    // Forgets every place's window (lines counted so far are dropped): a test's log starts
    // as a new run's does.
    void ResetRepeats();

private:
    struct RepeatPlaces;

    // Formats the line into text when a sink takes its level (a line none takes is not
    // formatted): false otherwise.
    bool FormatTaken(u32 level, const char* format, va_list args, char (&text)[LOG_TEXT_SIZE]) const;
    void Deliver(ILogSink* only, u32 level, const char* sourceFile, int line, const char* text);
    // Passes the formatted text through its place's bound and delivers what is written.
    void Bound(ILogSink* only, u32 level, const char* sourceFile, int line, char (&text)[LOG_TEXT_SIZE]);

    u32 m_mask = LOG_MASK_ALL;
    u32 m_sinkCount = 0;
    SinkEntry m_sinks[LOG_MAX_SINKS] = {};
    DebuggerLogSink* m_debuggerSink = nullptr;
    RepeatPlaces* m_repeats = nullptr; // made at the first line it bounds
};

// True when a debugger is attached to the process (TracerPid in /proc/self/status).
bool IsDebuggerPresent();

} // namespace zel

#define ZEL_LOG(level, ...) ::zel::Log::Write((level), __FILE__, __LINE__, __VA_ARGS__)
#define ZEL_LOG_DEBUG(...) ZEL_LOG(::zel::LOG_DEBUG, __VA_ARGS__)
#define ZEL_LOG_INFO(...) ZEL_LOG(::zel::LOG_INFO, __VA_ARGS__)
#define ZEL_LOG_WARNING(...) ZEL_LOG(::zel::LOG_WARNING, __VA_ARGS__)
#define ZEL_LOG_ERROR(...) ZEL_LOG(::zel::LOG_ERROR, __VA_ARGS__)
#define ZEL_LOG_FATAL(...) ZEL_LOG(::zel::LOG_FATAL, __VA_ARGS__)
