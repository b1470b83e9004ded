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

void Log::Deliver(ILogSink* only, u32 level, const char* sourceFile, int line, const char* text)
{
    if (only) {
        only->Write(level, sourceFile, line, text);
        return;
    }
    // A sink may remove itself while writing; the count is read again on each step.
    for (u32 i = 0; i < m_sinkCount; ++i) {
        const SinkEntry entry = m_sinks[i];
        if (entry.mask & m_mask & level)
            entry.sink->Write(level, sourceFile, line, text);
    }
}

namespace {

u64 TextKey(const char* sourceFile, int line, const char* text)
{
    // FNV-1a over the text, seeded with the place.
    u64 h = 0xcbf29ce484222325ull ^ ((reinterpret_cast<uintptr_t>(sourceFile) >> 2) * 0x9E3779B97F4A7C15ull) ^
            u64(u32(line));
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; ++c)
        h = (h ^ *c) * 0x100000001b3ull;
    return h;
}

} // namespace

// The texts the log has written, as 64-bit hashes of place and text: a set of at most
// LOG_DISTINCT_LINES entries in twice as many slots (0 marks a free slot).
struct LogDistinctTexts {
    static constexpr u32 SLOTS = 2 * LOG_DISTINCT_LINES;
    u64 keys[SLOTS] = {};
    u32 count = 0;
    bool fullSaid = false;

    enum Result { Added, Known, Full };

    Result Add(u64 key)
    {
        key |= 1;
        for (u32 slot = u32(key >> 32) % SLOTS;; slot = (slot + 1) % SLOTS) {
            if (keys[slot] == key)
                return Known;
            if (keys[slot] == 0) {
                if (count >= LOG_DISTINCT_LINES)
                    return Full;
                keys[slot] = key;
                ++count;
                return Added;
            }
        }
    }
};

// The places whose lines are bounded, each with its window. Places are the call sites'
// own texts (__FILE__), told apart by address and line; past the table every place shares
// one window, and the lines without a place share another.
struct Log::RepeatPlaces {
    struct Place {
        const char* file = nullptr;
        int line = 0;
        u32 level = 0;          // of the place's last line: its count lines go at that level
        ILogSink* only = nullptr; // the one sink its lines go to (null: every sink)
        bool used = false;
        bool held = false; // in held
        LogWindow window{LOG_PLACE_LINES};
    };

    static constexpr u32 SHARED = LOG_PLACE_SLOTS;
    static constexpr u32 PLAIN = LOG_PLACE_SLOTS + 1;
    static constexpr u32 COUNT = LOG_PLACE_SLOTS + 2;

    Place places[COUNT];
    u16 held[COUNT] = {}; // places with lines counted
    u32 heldCount = 0;
    LogDistinctTexts problems; // WARNING, ERROR and FATAL texts
    LogDistinctTexts others;

    RepeatPlaces() { places[PLAIN].window = LogWindow(LOG_PLAIN_LINES); }

    Place& Find(const char* sourceFile, int line)
    {
        if (line == 0 && (!sourceFile || !*sourceFile))
            return Claim(places[PLAIN], sourceFile, line);
        const u64 key = (reinterpret_cast<uintptr_t>(sourceFile) >> 2) * 0x9E3779B97F4A7C15ull + u64(u32(line));
        u32 slot = u32(key >> 40) % LOG_PLACE_SLOTS;
        for (u32 probe = 0; probe < LOG_PLACE_SLOTS; ++probe, slot = (slot + 1) % LOG_PLACE_SLOTS) {
            Place& place = places[slot];
            if (!place.used)
                return Claim(place, sourceFile, line);
            if (place.file == sourceFile && place.line == line)
                return place;
        }
        return Claim(places[SHARED], sourceFile, line);
    }

    static Place& Claim(Place& place, const char* sourceFile, int line)
    {
        if (!place.used) {
            place.used = true;
            place.file = sourceFile;
            place.line = line;
        }
        return place;
    }

    void Hold(Place& place)
    {
        if (!place.held && heldCount < COUNT) {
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

bool Log::FormatTaken(u32 level, const char* format, va_list args, char (&text)[LOG_TEXT_SIZE]) const
{
    bool taken = false;
    for (u32 i = 0; i < m_sinkCount && !taken; ++i)
        taken = (m_sinks[i].mask & m_mask & level) != 0;
    if (!taken)
        return false;
    if (VSPrintf(text, sizeof(text), format, args) < 0 && !format)
        text[0] = 0;
    text[LOG_TEXT_SIZE - 1] = 0;
    return true;
}

void Log::WriteV(u32 level, const char* sourceFile, int line, const char* format, va_list args)
{
    std::lock_guard<std::recursive_mutex> guard(LogLock());
    char text[LOG_TEXT_SIZE];
    if (FormatTaken(level, format, args, text))
        Bound(nullptr, level, sourceFile, line, text);
}

void Log::WritePacedV(u32 level, const char* sourceFile, int line, const char* format, va_list args)
{
    std::lock_guard<std::recursive_mutex> guard(LogLock());
    char text[LOG_TEXT_SIZE];
    if (FormatTaken(level, format, args, text))
        Deliver(nullptr, level, sourceFile, line, text);
}

void Log::WritePaced(u32 level, const char* sourceFile, int line, const char* format, ...)
{
    Log* log = KernelLog();
    if (!log)
        return;
    va_list args;
    va_start(args, format);
    log->WritePacedV(level, sourceFile, line, format, args);
    va_end(args);
}

void Log::WriteToSink(ILogSink* sink, u32 level, const char* sourceFile, int line, const char* text)
{
    if (!sink)
        return;
    std::lock_guard<std::recursive_mutex> guard(LogLock());
    char copy[LOG_TEXT_SIZE];
    StrCopy(copy, sizeof(copy), text ? text : "");
    Bound(sink, level, sourceFile, line, copy);
}

void Log::Bound(ILogSink* only, u32 level, const char* sourceFile, int line, char (&text)[LOG_TEXT_SIZE])
{
    // The sinks end every line: a message's own trailing line feeds would make empty lines
    // (console output keeps its own, which space the console's listings).
    if (level != LOG_CONSOLE) {
        size_t length = StrLen(text);
        while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r'))
            text[--length] = 0;
    }

    if (!m_repeats)
        m_repeats = new (std::nothrow) RepeatPlaces();
    if (!m_repeats) {
        Deliver(only, level, sourceFile, line, text);
        return;
    }
    RepeatPlaces& r = *m_repeats;
    RepeatPlaces::Place& place = r.Find(sourceFile, line);
    place.level = level;
    place.only = only;
    const u32 frame = Timer::GetFrameCount();
    LogDistinctTexts& seen = (level & LOG_MASK_PROBLEMS) ? r.problems : r.others;
    const u64 key = TextKey(place.file, place.line, text);
    char note[LOG_TEXT_SIZE];
    if (place.window.WouldLog(frame)) {
        const LogWindow::Note n = place.window.Add(frame);
        if (n.endedUnlogged > 0) {
            WriteCountLine(n.endedUnlogged, n.endedFrames, note);
            Deliver(only, level, sourceFile, line, note);
        }
        seen.Add(key);
        Deliver(only, level, sourceFile, line, text);
        return;
    }
    // The window is full: the first line of a text not seen before is still written.
    const LogDistinctTexts::Result known = seen.Add(key);
    if (known == LogDistinctTexts::Added) {
        Deliver(only, level, sourceFile, line, text);
        return;
    }
    if (known == LogDistinctTexts::Full && !seen.fullSaid) {
        seen.fullSaid = true;
        SPrintf(note, sizeof(note), "Log: the log remembers %u distinct lines; later new ones are counted as repeats",
                LOG_DISTINCT_LINES);
        Deliver(only, level, sourceFile, line, note);
    }
    const LogWindow::Note n = place.window.Add(frame);
    if (n.firstHeld) {
        r.Hold(place);
        SPrintf(note, sizeof(note), "Log: further lines from this place are counted, not written, for %u frames",
                n.heldFrames);
        Deliver(only, level, sourceFile, line, note);
    }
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
            Deliver(place.only, place.level, place.file, place.line, text);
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
            Deliver(place.only, place.level, place.file, place.line, text);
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
