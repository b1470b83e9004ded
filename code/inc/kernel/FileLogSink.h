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
#pragma once

#include "kernel/Log.h"

namespace zel {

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

    // Ignored while no file is open.
    void Write(u32 level, const char* sourceFile, int line, const char* text) override;

private:
    os::OsFile* m_file = nullptr;
};

} // namespace zel
