// The player's files in the face of what a download can plant at their names: links to
// files elsewhere, named pipes, second names of other files. A write replaces the name and
// never writes through it; a read takes a regular file or refuses at once.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "kernel/FileServer.h"
#include "kernel/FileStream.h"
#include "kernel/UserFile.h"
#include "support/TestUtil.h"

namespace zel {
namespace {

using test::LogCapture;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

bool IsRegular(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

class UserFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WriteFile(m_dir.File("outside.txt"), "the player's other file");
        WriteFile(m_dir.File("own.cfg"), "old settings");
    }
    // What the test plants at a name.
    enum class Plant { LinkOut, Fifo, HardLink, Folder };
    void PlantAt(const std::string& path, Plant what)
    {
        switch (what) {
        case Plant::LinkOut: ASSERT_EQ(::symlink(m_dir.File("outside.txt").c_str(), path.c_str()), 0); break;
        case Plant::Fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
        case Plant::HardLink: ASSERT_EQ(::link(m_dir.File("outside.txt").c_str(), path.c_str()), 0); break;
        case Plant::Folder: ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); break;
        }
    }
    TempDir m_dir;
};

// A link, a pipe or a second name at the temporary name or at the name itself: the
// outside file keeps its bytes, the name becomes a regular file with the new bytes, and
// no temporary file is left behind.
TEST_F(UserFileTest, WritesReplaceWhatIsPlantedAndNeverWriteThroughIt)
{
    const struct {
        const char* what;
        bool atTemporary;
        Plant plant;
    } cases[] = {
        {"link at the temporary name", true, Plant::LinkOut},
        {"pipe at the temporary name", true, Plant::Fifo},
        {"second name at the temporary name", true, Plant::HardLink},
        {"link at the name", false, Plant::LinkOut},
        {"pipe at the name", false, Plant::Fifo},
        {"second name at the name", false, Plant::HardLink},
    };
    const std::string path = m_dir.File("own.cfg");
    for (const auto& c : cases) {
        ::unlink(path.c_str());
        if (!c.atTemporary)
            PlantAt(path, c.plant);
        else
            PlantAt(path + userfile::TEMPORARY_SUFFIX, c.plant);
        EXPECT_TRUE(userfile::WriteReplacing("test", path.c_str(), "new settings", 12)) << c.what;
        EXPECT_EQ(ReadFile(m_dir.File("outside.txt")), "the player's other file") << c.what;
        EXPECT_TRUE(IsRegular(path)) << c.what;
        EXPECT_EQ(ReadFile(path), "new settings") << c.what;
        EXPECT_FALSE(IsRegular(path + userfile::TEMPORARY_SUFFIX)) << c.what;
        ::unlink((path + userfile::TEMPORARY_SUFFIX).c_str());
    }
}

// A folder at the temporary name cannot be removed: the write fails, logged, and the
// previous file stays whole; so it does when the writer gives up half way.
TEST_F(UserFileTest, AFailedWriteLeavesThePreviousFile)
{
    const std::string path = m_dir.File("own.cfg");
    PlantAt(path + userfile::TEMPORARY_SUFFIX, Plant::Folder);
    {
        LogCapture log(LOG_ERROR);
        EXPECT_FALSE(userfile::WriteReplacing("test", path.c_str(), "new", 3));
        EXPECT_TRUE(log.Contains(LOG_ERROR, "test: '" + path + ".tmp' is a folder, not removed"));
    }
    ::rmdir((path + userfile::TEMPORARY_SUFFIX).c_str());
    EXPECT_FALSE(userfile::WriteReplacing("test", path.c_str(), [](FileHandle& out) {
        out.WriteText("half");
        return false;
    }));
    EXPECT_EQ(ReadFile(path), "old settings");
    EXPECT_FALSE(IsRegular(path + userfile::TEMPORARY_SUFFIX));
}

TEST_F(UserFileTest, APrivateFileIsTheOwnersAlone)
{
    const std::string path = m_dir.File("history.txt");
    ASSERT_TRUE(userfile::WriteReplacing("test", path.c_str(), "typed", 5, userfile::PRIVATE_FILE));
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A pipe (nobody writes to it: a blocking open would never return), a folder and a file
// over the bound are refused; a missing file is quietly missing.
TEST_F(UserFileTest, ReadsTakeOnlyARegularFileAndNeverWait)
{
    PlantAt(m_dir.File("pipe"), Plant::Fifo);
    PlantAt(m_dir.File("folder"), Plant::Folder);
    std::string out = "stale";
    {
        LogCapture log(LOG_ERROR);
        EXPECT_EQ(userfile::ReadWhole("test", m_dir.File("pipe").c_str(), out, 100), userfile::ReadResult::Refused);
        EXPECT_TRUE(log.Contains(LOG_ERROR, "test: '" + m_dir.File("pipe") + "' is not a regular file, refused"));
    }
    EXPECT_EQ(out, "");
    EXPECT_EQ(userfile::ReadWhole("test", m_dir.File("folder").c_str(), out, 100), userfile::ReadResult::Refused);
    EXPECT_EQ(userfile::ReadWhole("test", m_dir.File("own.cfg").c_str(), out, 5), userfile::ReadResult::TooLarge);
    {
        LogCapture log(LOG_ERROR);
        EXPECT_EQ(userfile::ReadWhole("test", m_dir.File("absent").c_str(), out, 100), userfile::ReadResult::Missing);
        EXPECT_TRUE(log.Lines().empty());
    }
    EXPECT_EQ(userfile::ReadWhole("test", m_dir.File("own.cfg").c_str(), out, 100), userfile::ReadResult::Ok);
    EXPECT_EQ(out, "old settings");

    EXPECT_FALSE(userfile::IsRegularFile(m_dir.File("pipe").c_str()));
    EXPECT_FALSE(userfile::IsRegularFile(m_dir.File("folder").c_str()));
    PlantAt(m_dir.File("link"), Plant::LinkOut);
    EXPECT_FALSE(userfile::IsRegularFile(m_dir.File("link").c_str()));
    EXPECT_TRUE(userfile::IsRegularFile(m_dir.File("own.cfg").c_str()));
}

// The disk streams every caller opens (saves, screenshots, dumps, data): a pipe is
// refused for reading and writing without waiting, a write never follows a link nor
// empties another file through a second name, and a new file is never an existing one.
TEST_F(UserFileTest, DiskStreamsRefusePipesAndLinksWithoutWaiting)
{
    PlantAt(m_dir.File("pipe"), Plant::Fifo);
    PlantAt(m_dir.File("link"), Plant::LinkOut);
    const struct {
        const char* name;
        FileOpenMode mode;
    } refused[] = {
        {"pipe", FILE_OPEN_READ},  {"pipe", FILE_OPEN_WRITE},       {"pipe", FILE_OPEN_APPEND},
        {"link", FILE_OPEN_WRITE}, {"link", FILE_OPEN_APPEND},      {"link", FILE_OPEN_CREATE_NEW},
        {"own.cfg", FILE_OPEN_CREATE_NEW},
    };
    for (const auto& c : refused) {
        LogCapture log(LOG_ERROR);
        DiskFile* file = DiskFile::Create(m_dir.File(c.name).c_str(), c.mode);
        ASSERT_NE(file, nullptr);
        EXPECT_TRUE(file->HasError()) << c.name << " " << c.mode;
        file->Release();
        EXPECT_TRUE(log.ContainsAny("DiskFile::Open: '" + m_dir.File(c.name) + "'")) << c.name << " " << c.mode;
    }
    EXPECT_EQ(ReadFile(m_dir.File("outside.txt")), "the player's other file");
    EXPECT_EQ(ReadFile(m_dir.File("own.cfg")), "old settings");
    // A second name of the outside file: a truncating write makes a file of its own.
    PlantAt(m_dir.File("second"), Plant::HardLink);
    DiskFile* write = DiskFile::Create(m_dir.File("second").c_str(), FILE_OPEN_WRITE);
    ASSERT_NE(write, nullptr);
    EXPECT_FALSE(write->HasError());
    EXPECT_EQ(write->Write("dump", 4), 4u);
    write->Release();
    EXPECT_EQ(ReadFile(m_dir.File("second")), "dump");
    EXPECT_EQ(ReadFile(m_dir.File("outside.txt")), "the player's other file");
    // Reading through a link is the reader's own business: the bytes are only read.
    DiskFile* read = DiskFile::Create(m_dir.File("link").c_str(), FILE_OPEN_READ);
    ASSERT_NE(read, nullptr);
    EXPECT_FALSE(read->HasError());
    read->Release();
}

} // namespace
} // namespace zel
