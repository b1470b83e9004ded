// A file of the operating system, opened for writing: created anew (or truncated),
// written whole, closed by its destructor. The engine's file server has its own files;
// this one serves writers that must work without it, such as the log file.
#pragma once

#include <cstddef>

namespace zel::os {

class OsFile {
public:
    OsFile() = default;
    ~OsFile() { Close(); }
    OsFile(const OsFile&) = delete;
    OsFile& operator=(const OsFile&) = delete;

    // Creates the file or truncates an existing one; closes a file already open first.
    // False for a null or empty path and when the system refuses.
    bool OpenWrite(const char* path);
    // Writes all size bytes, retrying partial and interrupted writes. False when the
    // file is not open or the system fails part-way.
    bool Write(const void* data, size_t size);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

} // namespace zel::os
