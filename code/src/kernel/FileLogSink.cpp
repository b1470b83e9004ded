#include "kernel/FileLogSink.h"

#include <new>

#include "kernel/Str.h"
#include "platform/os/OsFile.h"

namespace zel {

FileLogSink::~FileLogSink()
{
    Close();
}

bool FileLogSink::Open(const char* path)
{
    Close();
    if (!path)
        return false;
    os::OsFile* file = new (std::nothrow) os::OsFile();
    if (!file)
        return false;
    if (!file->OpenWrite(path)) {
        delete file;
        return false;
    }
    m_file = file;
    m_written = 0;
    m_full = false;
    m_errorsOnly = false;
    return true;
}

void FileLogSink::Close()
{
    delete m_file;
    m_file = nullptr;
}

void FileLogSink::Write(u32 level, const char* sourceFile, int line, const char* text)
{
    if (!m_file || m_full)
        return;
    const bool error = level == LOG_ERROR || level == LOG_FATAL;
    if (m_errorsOnly && !error)
        return;
    char buffer[LOG_TEXT_SIZE];
    const char* message = text ? text : "";
    const int n = level == LOG_CONSOLE
                      ? SPrintf(buffer, sizeof(buffer), "[CONSOLE]: %s\n", message)
                      : SPrintf(buffer, sizeof(buffer), "%s(%d):[%s] %s\n", sourceFile ? sourceFile : "", line,
                                Log::GetLevelName(level), message);
    if (n < 0) {
        // Cut: the line ends with a line feed after the cut text.
        buffer[LOG_TEXT_SIZE - 2] = '\n';
        buffer[LOG_TEXT_SIZE - 1] = 0;
    }
    u64 length = StrLen(buffer);
    const u64 reserveStart = m_maxBytes - m_maxBytes / 8;
    if (!error && m_written + length > reserveStart) {
        // The rest of the file is kept for errors; a line says so, once.
        m_errorsOnly = true;
        length = u64(SPrintf(buffer, sizeof(buffer),
                             "%s(%d):[%s] FileLogSink: the log file reached %llu bytes; only ERROR and FATAL lines are "
                             "written from here\n",
                             __FILE__, __LINE__, Log::GetLevelName(LOG_WARNING),
                             static_cast<unsigned long long>(m_written)));
        if (m_written + length > m_maxBytes)
            return;
    } else if (m_written + length > m_maxBytes) {
        // The closing line is written past the cap: the file says why it ends.
        m_full = true;
        length = u64(SPrintf(buffer, sizeof(buffer),
                             "%s(%d):[%s] FileLogSink: the log file reached its cap of %llu bytes; later lines are not "
                             "written\n",
                             __FILE__, __LINE__, Log::GetLevelName(LOG_WARNING),
                             static_cast<unsigned long long>(m_maxBytes)));
    }
    // A failed write cannot be reported through the log that is writing it.
    m_file->Write(buffer, length);
    m_written += length;
}

} // namespace zel
