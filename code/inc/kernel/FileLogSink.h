// FileLogSink: the log sink that writes a log file such as "game.log". Whoever creates
// it opens the file, adds it to the kernel's log with a level mask, and removes it from
// the log before destroying it:
//
//     static FileLogSink sink;
//     if (sink.Open(path))
//         Kernel::Instance()->GetLog()->AddSink(&sink, LOG_MASK_PROBLEMS);
//
// Lines read "[CONSOLE]: text\r\n" for console output and "file(line):[LEVEL] text\r\n"
// for every other level.
//
// One file holds at most LOG_FILE_MAX_BYTES of lines (a run's log, however much data or
// a script makes the game log). The last eighth of it is kept for errors: the first line
// below ERROR that would reach into it is replaced by "FileLogSink: the log file reached
// N bytes; only ERROR and FATAL lines are written from here", and later lines below ERROR
// are dropped. The line that would pass the cap itself is replaced by the closing line
// "FileLogSink: the log file reached its cap of N bytes; later lines are not written",
// and nothing more is written until the file is opened anew.
#pragma once

#include "kernel/Log.h"

namespace zel {

constexpr u64 LOG_FILE_MAX_BYTES = 64ull << 20;

namespace os {
class OsFile;
}

class FileLogSink final : public ILogSink {
public:
    FileLogSink() = default;
    ~FileLogSink() override;
    FileLogSink(const FileLogSink&) = delete;
    FileLogSink& operator=(const FileLogSink&) = delete;

    // Creates the file anew (closing one already open). False for a null path and when
    // the file cannot be opened.
    bool Open(const char* path);
    void Close();
    bool IsOpen() const { return m_file != nullptr; }

    // Ignored while no file is open, and once the file is full.
    void Write(u32 level, const char* sourceFile, int line, const char* text) override;

    // The cap of the file's size (LOG_FILE_MAX_BYTES unless set), for the next lines.
    void SetMaxBytes(u64 bytes) { m_maxBytes = bytes; }
    u64 GetWrittenBytes() const { return m_written; }
    bool IsFull() const { return m_full; }
    // Whether lines below ERROR are dropped (the file has reached its errors' reserve).
    bool IsErrorsOnly() const { return m_errorsOnly; }

private:
    os::OsFile* m_file = nullptr;
    u64 m_maxBytes = LOG_FILE_MAX_BYTES;
    u64 m_written = 0;
    bool m_full = false;
    bool m_errorsOnly = false;
};

} // namespace zel
