#include "kernel/Log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "kernel/Kernel.h"
#include "kernel/LogWindow.h"
#include "kernel/Str.h"
#include "kernel/Timer.h"

namespace zel {

namespace {

Log* KernelLog()
{
    Kernel* kernel = Kernel::Instance();
    return kernel ? kernel->GetLog() : nullptr;
}

const char* OrEmpty(const char* s)
{
    return s ? s : "";
}

// Any thread may log (the start-up steps on the job system's workers do): a line goes to
// the sinks, and the sink table changes, under this lock. Recursive, because a sink may
// write to the log or remove itself while it writes. One for every log object: kept
// here, out of the header every source includes, and never destroyed: the kernel still
// logs from its exit handler, after the static objects made later are gone.
std::recursive_mutex& LogLock()
{
    static std::recursive_mutex* const lock = new std::recursive_mutex();
    return *lock;
}

} // namespace

bool IsDebuggerPresent()
{
    // "TracerPid:\t<pid>" in the process status; a non-zero pid is the attached tracer.
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[4096];
    size_t used = 0;
    while (used + 1 < sizeof(text)) {
        const ssize_t n = ::read(fd, text + used, sizeof(text) - 1 - used);
        if (n > 0)
            used += static_cast<size_t>(n);
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(fd);
    text[used] = 0;

    static const char key[] = "TracerPid:";
    const char* field = std::strstr(text, key);
    if (!field)
        return false;
    return StrToInt(field + sizeof(key) - 1 + std::strspn(field + sizeof(key) - 1, " \t")) != 0;
}

void DebuggerLogSink::Write(u32 level, const char* sourceFile, int line, const char* text)
{
    char buffer[LOG_TEXT_SIZE];
    if (SPrintf(buffer, sizeof(buffer), "%s(%d):[%s] %s\n", OrEmpty(sourceFile), line, Log::GetLevelName(level),
                OrEmpty(text)) < 0) {
        // Cut: the line still ends with a line feed.
        buffer[LOG_TEXT_SIZE - 2] = '\n';
        buffer[LOG_TEXT_SIZE - 1] = 0;
    }
    std::fputs(buffer, stderr);
}

void Log::Init()
{
    m_mask = LOG_MASK_ALL;
    m_sinkCount = 0;
    m_debuggerSink = nullptr;
    if (IsDebuggerPresent()) {
        m_debuggerSink = new (std::nothrow) DebuggerLogSink();
        if (m_debuggerSink)
            AddSink(m_debuggerSink, LOG_MASK_ALL);
    }
}

void Log::Shutdown()
{
    FlushRepeats();
    if (m_debuggerSink) {
        RemoveSink(m_debuggerSink);
        delete m_debuggerSink;
        m_debuggerSink = nullptr;
    }
    m_sinkCount = 0;
}

bool Log::AddSink(ILogSink* sink, u32 mask)
{
    if (!sink)
        return false;
    std::lock_guard<std::recursive_mutex> guard(LogLock());
    for (u32 i = 0; i < m_sinkCount; ++i) {
        if (m_sinks[i].sink == sink) {
            m_sinks[i].mask = mask;
            return true;
        }
    }
    if (m_sinkCount >= LOG_MAX_SINKS) {
        // Not through the log itself: its sinks are the ones that are full.
        std::fputs("Log::AddSink: the sink table is full\n", stderr);
        return false;
    }
    m_sinks[m_sinkCount].mask = mask;
    m_sinks[m_sinkCount].sink = sink;
    ++m_sinkCount;
    return true;
}

void Log::RemoveSink(ILogSink* sink)
{
    std::lock_guard<std::recursive_mutex> guard(LogLock());
    for (u32 i = 0; i < m_sinkCount; ++i) {
        if (m_sinks[i].sink == sink) {
            m_sinks[i] = m_sinks[m_sinkCount - 1];
            --m_sinkCount;
            m_sinks[m_sinkCount] = {};
            return;
        }
    }
}

const Log::SinkEntry* Log::FindSink(const ILogSink* sink) const
{
    for (u32 i = 0; i < m_sinkCount; ++i)
        if (m_sinks[i].sink == sink)
            return &m_sinks[i];
    return nullptr;
}

void Log::Deliver(u32 level, const char* sourceFile, int line, const char* text)
{
    // A sink may remove itself while writing; the count is read again on each step.
    for (u32 i = 0; i < m_sinkCount; ++i) {
        const SinkEntry entry = m_sinks[i];
        if (entry.mask & m_mask & level)
            entry.sink->Write(level, sourceFile, line, text);
    }
}

// The places whose lines are bounded, each with its window. Places are the call sites'
// own texts (__FILE__), told apart by address and line; past the table every place shares
// its last window.
struct Log::RepeatPlaces {
    struct Place {
        const char* file = nullptr;
        int line = 0;
        u32 level = 0; // of the place's last line: its count lines go at that level
        bool used = false;
        bool held = false; // in held
        LogWindow window{LOG_PLACE_LINES};
    };

    Place places[LOG_PLACE_SLOTS + 1];
    u16 held[LOG_PLACE_SLOTS + 1] = {}; // places with lines counted
    u32 heldCount = 0;

    Place& Find(const char* sourceFile, int line)
    {
        const u64 key = (reinterpret_cast<uintptr_t>(sourceFile) >> 2) * 0x9E3779B97F4A7C15ull + u64(u32(line));
        u32 slot = u32(key >> 40) % LOG_PLACE_SLOTS;
        for (u32 probe = 0; probe < LOG_PLACE_SLOTS; ++probe, slot = (slot + 1) % LOG_PLACE_SLOTS) {
            Place& place = places[slot];
            if (!place.used) {
                place.used = true;
                place.file = sourceFile;
                place.line = line;
                return place;
            }
            if (place.file == sourceFile && place.line == line)
                return place;
        }
        Place& shared = places[LOG_PLACE_SLOTS];
        if (!shared.used) {
            shared.used = true;
            shared.file = sourceFile;
            shared.line = line;
        }
        return shared;
    }

    void Hold(Place& place)
    {
        if (!place.held && heldCount < LOG_PLACE_SLOTS + 1) {
            place.held = true;
            held[heldCount++] = u16(&place - places);
        }
    }
};

namespace {

void WriteCountLine(u32 lines, u32 frames, char (&text)[LOG_TEXT_SIZE])
{
    SPrintf(text, sizeof(text), "Log: %u more lines from this place were not written in %u frames", lines, frames);
}

} // namespace

void Log::WriteV(u32 level, const char* sourceFile, int line, const char* format, va_list args)
{
    std::lock_guard<std::recursive_mutex> guard(LogLock());
    bool taken = false;
    for (u32 i = 0; i < m_sinkCount && !taken; ++i)
        taken = (m_sinks[i].mask & m_mask & level) != 0;
    if (!taken)
        return;
    char text[LOG_TEXT_SIZE];
    if (level & LOG_REPEAT_MASK) {
        if (!m_repeats)
            m_repeats = new (std::nothrow) RepeatPlaces();
        if (m_repeats) {
            RepeatPlaces::Place& place = m_repeats->Find(sourceFile, line);
            place.level = level;
            const LogWindow::Note note = place.window.Add(Timer::GetFrameCount());
            if (note.endedUnlogged > 0) {
                WriteCountLine(note.endedUnlogged, note.endedFrames, text);
                Deliver(level, sourceFile, line, text);
            }
            if (!note.log) {
                if (note.firstHeld) {
                    m_repeats->Hold(place);
                    SPrintf(text, sizeof(text),
                            "Log: further lines from this place are counted, not written, for %u frames",
                            note.heldFrames);
                    Deliver(level, sourceFile, line, text);
                }
                return;
            }
        }
    }
    if (VSPrintf(text, sizeof(text), format, args) < 0 && !format)
        text[0] = 0;
    text[LOG_TEXT_SIZE - 1] = 0;
    Deliver(level, sourceFile, line, text);
}

void Log::EndFrame(u32 frame)
{
    std::lock_guard<std::recursive_mutex> guard(LogLock());
    if (!m_repeats)
        return;
    RepeatPlaces& r = *m_repeats;
    char text[LOG_TEXT_SIZE];
    for (u32 i = 0; i < r.heldCount;) {
        RepeatPlaces::Place& place = r.places[r.held[i]];
        const LogWindow::Note note = place.window.Close(frame);
        if (note.endedUnlogged > 0) {
            WriteCountLine(note.endedUnlogged, note.endedFrames, text);
            Deliver(place.level, place.file, place.line, text);
        }
        if (place.window.GetUnlogged() == 0) {
            place.held = false;
            r.held[i] = r.held[--r.heldCount];
        } else {
            ++i;
        }
    }
}

void Log::FlushRepeats()
{
    std::lock_guard<std::recursive_mutex> guard(LogLock());
    if (!m_repeats)
        return;
    RepeatPlaces& r = *m_repeats;
    const u32 frame = Timer::GetFrameCount();
    char text[LOG_TEXT_SIZE];
    for (u32 i = 0; i < r.heldCount; ++i) {
        RepeatPlaces::Place& place = r.places[r.held[i]];
        const LogWindow::Note note = place.window.Close(frame, true);
        if (note.endedUnlogged > 0) {
            WriteCountLine(note.endedUnlogged, note.endedFrames, text);
            Deliver(place.level, place.file, place.line, text);
        }
        place.held = false;
    }
    r.heldCount = 0;
}

void Log::ResetRepeats()
{
    std::lock_guard<std::recursive_mutex> guard(LogLock());
    delete m_repeats;
    m_repeats = nullptr;
}

Log::~Log()
{
    delete m_repeats;
}

void Log::Write(u32 level, const char* sourceFile, int line, const char* format, ...)
{
    Log* log = KernelLog();
    if (!log)
        return;
    va_list args;
    va_start(args, format);
    log->WriteV(level, sourceFile, line, format, args);
    va_end(args);
}

void Log::WriteMsg(u32 level, const char* format, ...)
{
    Log* log = KernelLog();
    if (!log)
        return;
    va_list args;
    va_start(args, format);
    log->WriteV(level, "", 0, format, args);
    va_end(args);
}

void Log::ConsolePrintf(const char* format, ...)
{
    Log* log = KernelLog();
    if (!log)
        return;
    char text[LOG_TEXT_SIZE];
    va_list args;
    va_start(args, format);
    if (VSPrintf(text, sizeof(text), format, args) < 0 && !format)
        text[0] = 0;
    va_end(args);
    text[LOG_TEXT_SIZE - 1] = 0;
    WriteMsg(LOG_CONSOLE, "%s", text);
}

const char* Log::GetLevelName(u32 level)
{
    switch (level) {
    case LOG_DEBUG:
        return "DEBUG";
    case LOG_INFO:
        return "INFO";
    case LOG_WARNING:
        return "WARNING";
    case LOG_ERROR:
        return "ERROR";
    case LOG_FATAL:
        return "FATAL";
    case LOG_CONSOLE:
        return "CONSOLE";
    default:
        return "!UNKNOWN!";
    }
}

} // namespace zel
