#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kernel/FixedString.h"
#include "kernel/Kernel.h"
#include "kernel/SystemPaths.h"
#include "platform/os/OsUser.h"
#include "support/TestUtil.h"

using namespace zel;

namespace {

// Points HOME and the XDG folders into a temporary folder for the test's life.
class UserFoldersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Save("HOME");
        Save("XDG_DOCUMENTS_DIR");
        Save("XDG_DATA_HOME");
        Save("XDG_RUNTIME_DIR");
        setenv("HOME", m_dir.Path().c_str(), 1);
        unsetenv("XDG_DOCUMENTS_DIR");
        unsetenv("XDG_DATA_HOME");
        setenv("XDG_RUNTIME_DIR", (m_dir.Path() + "/run").c_str(), 1);
        Kernel::SetGameName("Brakmor");
    }
    void TearDown() override
    {
        ReleaseSingleInstance();
        for (auto& [name, value] : m_saved) {
            if (value.first)
                setenv(name.c_str(), value.second.c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }
    void Save(const char* name)
    {
        const char* v = std::getenv(name);
        m_saved.push_back({name, {v != nullptr, v ? v : ""}});
    }

    test::TempDir m_dir;
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> m_saved;
};

} // namespace

TEST_F(UserFoldersTest, FoldersAreDerivedAndCreated)
{
    InitSystemPaths();
    const SystemPaths& p = GetSystemPaths();
    const std::string home = m_dir.Path();
    EXPECT_EQ(std::string(p.userFolder.CStr()), home + "/Documents/My Games/Brakmor");
    EXPECT_EQ(std::string(p.localDataFolder.CStr()), home + "/.local/share/Velnox/Brakmor");
    EXPECT_EQ(std::string(p.commonFolder.CStr()), home + "/Documents/My Games/Brakmor");
    ASSERT_TRUE(CreateUserFolders());
    EXPECT_TRUE(os::FileExists(p.userFolder.CStr()));
    EXPECT_TRUE(os::FileExists(p.localDataFolder.CStr()));

    setenv("XDG_DOCUMENTS_DIR", (home + "/Docs").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    InitSystemPaths();
    EXPECT_EQ(std::string(GetSystemPaths().userFolder.CStr()), home + "/Docs/My Games/Brakmor");
    EXPECT_EQ(std::string(GetSystemPaths().localDataFolder.CStr()), home + "/data/Velnox/Brakmor");
}

TEST_F(UserFoldersTest, SecondProcessOfTheSameUserIsRefused)
{
    InitSystemPaths();
    ASSERT_TRUE(AcquireSingleInstance("Brakmor"));
    const std::string lockPath = GetSingleInstanceLockPath("Brakmor").CStr();
    EXPECT_NE(lockPath.find(m_dir.Path() + "/run/Brakmor_"), std::string::npos);

    // The child opens the lock file anew, as a second copy of the program would.
    pid_t child = fork();
    if (child == 0) {
        os::FileLock second;
        _exit(second.Acquire(lockPath) ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "second copy got the lock";

    ReleaseSingleInstance();
    child = fork();
    if (child == 0) {
        os::FileLock second;
        _exit(second.Acquire(lockPath) ? 0 : 1);
    }
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "lock not free after release";
}

// The one rule of every command that writes a file: a name relative to the user folder
// (or a folder of the caller's own in it), never absolute, never with "..", never cut.
TEST_F(UserFoldersTest, FilesAreWrittenOnlyInsideTheUserFolder)
{
    InitSystemPaths();
    const std::string user = GetSystemPaths().userFolder.CStr();
    const std::string room(MAX_PATH_LEN - user.size() - 1, 'n'); // the longest name that fits

    struct Case {
        std::string name;
        const char* subFolder;
        std::string path; // empty: refused
    };
    const Case cases[] = {
        {"a.cfg", nullptr, user + "/a.cfg"},
        {"profiles/b.cfg", nullptr, user + "/profiles/b.cfg"},
        {"c.txt", "ScriptExports", user + "/ScriptExports/c.txt"},
        {room, nullptr, user + "/" + room},
        {room + "x", nullptr, ""},
        {"", nullptr, ""},
        {"/home/someone/.bashrc", nullptr, ""},
        {"\\\\server\\share\\x.cfg", nullptr, ""},
        {"C:\\tmp\\a.cfg", nullptr, ""},
        {"../../../../tmp/x.cfg", nullptr, ""},
        {"a/../../x.cfg", nullptr, ""},
        {"..\\x.cfg", nullptr, ""},
        {"x.cfg", "../elsewhere", ""},
    };
    for (const Case& c : cases) {
        test::LogCapture log(LOG_ERROR);
        FixedPath out("untouched");
        const bool ok = GetUserFilePath("writer", c.name.c_str(), out, c.subFolder);
        EXPECT_EQ(ok, !c.path.empty()) << c.name;
        if (ok) {
            EXPECT_EQ(std::string(out.CStr()), c.path);
            EXPECT_TRUE(os::FileExists(std::string(out.GetDirectory().CStr()).c_str())) << c.name;
            EXPECT_TRUE(log.Lines().empty()) << c.name;
        } else {
            EXPECT_STREQ(out.CStr(), "untouched") << c.name;
            ASSERT_EQ(log.Lines().size(), 1u) << c.name;
            EXPECT_EQ(log.Lines()[0].text.rfind("writer: ", 0), 0u) << log.Lines()[0].text;
        }
    }
}

TEST(Clipboard, EmptyWithoutAWindow)
{
    char buf[8] = "keep";
    GetClipboardText(buf, sizeof(buf));
    EXPECT_STREQ(buf, "keep");
    SetClipboardText("x"); // ignored, no crash
}
