// Helpers of the file-layer tests: a scope that makes a folder the working directory,
// and whole-file reads through a FileHandle.
#pragma once

#include <string>
#include <unistd.h>

#include "kernel/FileServer.h"

namespace zel::test {

// Changes the working directory for the lifetime of the scope.
class WorkingDir {
public:
    explicit WorkingDir(const std::string& path)
    {
        char buffer[4096];
        m_previous = ::getcwd(buffer, sizeof buffer) ? buffer : "/";
        m_ok = ::chdir(path.c_str()) == 0;
    }
    ~WorkingDir()
    {
        if (::chdir(m_previous.c_str()) != 0)
            m_ok = false;
    }
    WorkingDir(const WorkingDir&) = delete;
    WorkingDir& operator=(const WorkingDir&) = delete;
    bool Ok() const { return m_ok; }

private:
    std::string m_previous;
    bool m_ok = false;
};

// The rest of the stream as text; "<closed>" for a handle without a stream.
inline std::string ReadAll(FileHandle& file)
{
    if (!file.IsOpen())
        return "<closed>";
    std::string out;
    char buffer[4096];
    while (u32 n = file.Read(buffer, sizeof buffer))
        out.append(buffer, n);
    return out;
}

inline std::string ReadAll(FileHandle&& file)
{
    return ReadAll(file);
}

} // namespace zel::test
