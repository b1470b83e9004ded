// Fixtures of the font and text tests: a data folder served by the file server and made
// the working directory for the fixture's life, and a synthetic monospaced font whose
// every symbol is 10 virtual units wide and 20 high, for layout tables.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "kernel/FileServer.h"
#include "rendersystem/FontInternal.h"
#include "support/TestUtil.h"

namespace zel::test {

class FontFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char buffer[4096];
        m_previous = ::getcwd(buffer, sizeof buffer) ? buffer : "/";
        WriteFile(m_root.File("DataSources.txt"), "data\n");
        std::filesystem::create_directories(m_root.File("data/Fonts"));
        ASSERT_EQ(::chdir(m_root.Path().c_str()), 0);
        ASSERT_TRUE(FileServer::Get()->Initialize("DataSources.txt"));
    }
    void TearDown() override
    {
        FileServer::Get()->Shutdown();
        if (::chdir(m_previous.c_str()) != 0)
            ADD_FAILURE() << "cannot go back to the previous folder";
    }
    // A file below the data folder, written on disk and registered with the file server.
    void WriteDataFile(const std::string& name, const std::string& contents)
    {
        WriteFile(m_root.File("data/" + name), contents);
        FileServer::Get()->RegisterDiskFile(m_root.File("data/" + name).c_str());
    }
    std::string RootFile(const std::string& name) const { return m_root.File(name); }

private:
    TempDir m_root;
    std::string m_previous;
};

} // namespace zel::test
