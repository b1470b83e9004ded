// Helpers of the file-layer tests: pak archives, a scope that makes a folder the working directory,
// whole-file reads through a FileHandle, and a guard for calls that might block.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/FileServer.h"
#include "kernel/PackageWriter.h"

namespace zel::test {

// A pak archive of the files (name, text), every second one compressed.
inline void WritePak(const std::string& path, const std::vector<std::pair<std::string, std::string>>& files)
{
    PackageWriter writer;
    bool compress = false;
    for (const auto& [name, text] : files) {
        ASSERT_TRUE(writer.AddFile(name.c_str(), text.data(), u32(text.size()), compress));
        compress = !compress;
    }
    ASSERT_TRUE(writer.Save(path.c_str()));
}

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

// Runs work on a thread and waits up to the timeout. When it has not finished by then,
// calls release (for example, opens the other end of a FIFO) until it does, and returns
// false: the test fails instead of hanging.
inline bool FinishesWithin(std::chrono::milliseconds timeout, const std::function<void()>& work,
                           const std::function<void()>& release)
{
    std::packaged_task<void()> task(work);
    std::future<void> done = task.get_future();
    std::thread worker(std::move(task));
    bool inTime = done.wait_for(timeout) == std::future_status::ready;
    while (!inTime && done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
        release();
    worker.join();
    return inTime;
}

} // namespace zel::test
