#include <gtest/gtest.h>

#include <sys/stat.h>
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

// A documents folder that cannot be written: the data home's "My Games" when it can be
// written, else the runtime folder, else a new folder that only this user can enter in
// the temporary folder (never one of a name another user could prepare there).
TEST_F(UserFoldersTest, AnUnwritableDocumentsFolderFallsBackToAFolderOfTheUsersOwn)
{
    Save("TMPDIR");
    const std::string home = m_dir.Path();
    mkdir((home + "/tmp").c_str(), 0700);
    setenv("TMPDIR", (home + "/tmp").c_str(), 1);
    test::WriteFile(home + "/Documents", "a file where the folder should be\n");

    InitSystemPaths();
    FixedPath refused;
    EXPECT_FALSE(SelectWritableUserFolder(refused));
    EXPECT_EQ(std::string(refused.CStr()), home + "/Documents/My Games/Brakmor");
    EXPECT_EQ(std::string(GetSystemPaths().userFolder.CStr()), home + "/.local/share/Velnox/Brakmor/My Games");

    // The data home cannot be written either (a file where its folder should be): the
    // runtime folder.
    ASSERT_EQ(rmdir((home + "/.local/share/Velnox/Brakmor/My Games").c_str()), 0);
    test::WriteFile(home + "/.local/share/Velnox/Brakmor/My Games", "");
    InitSystemPaths();
    EXPECT_FALSE(SelectWritableUserFolder(refused));
    EXPECT_EQ(std::string(GetSystemPaths().userFolder.CStr()), home + "/run/Brakmor");

    // No usable runtime folder (unset, or a file): a private folder in the temporary
    // folder, new each time.
    test::WriteFile(home + "/runfile", "");
    for (const char* runtime : {static_cast<const char*>(nullptr), "/runfile"}) {
        if (runtime)
            setenv("XDG_RUNTIME_DIR", (home + runtime).c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        InitSystemPaths();
        EXPECT_FALSE(SelectWritableUserFolder(refused));
        const std::string first = GetSystemPaths().userFolder.CStr();
        InitSystemPaths();
        EXPECT_FALSE(SelectWritableUserFolder(refused));
        const std::string second = GetSystemPaths().userFolder.CStr();
        for (const std::string& folder : {first, second}) {
            EXPECT_EQ(folder.rfind(home + "/tmp/Brakmor-", 0), 0u) << folder;
            struct stat st;
            ASSERT_EQ(stat(folder.c_str(), &st), 0) << folder;
            EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
            EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
            EXPECT_EQ(st.st_uid, getuid());
        }
        EXPECT_NE(first, second);
    }
}

// CTest runs test processes side by side: each has user folders of its own (TestMain),
// so no process's profiles, saves or settings are another's.
TEST(TestProcessFolders, EachTestProcessHasUserFoldersOfItsOwn)
{
    const char* root = std::getenv(test::USER_ROOT_ENV);
    ASSERT_TRUE(root && *root) << "TestMain made no user folders for this process";
    InitSystemPaths();
    const std::string user = GetSystemPaths().userFolder.CStr();
    EXPECT_EQ(user.rfind(std::string(root) + "/", 0), 0u) << user;
    EXPECT_NE(user.rfind(os::GetHomeFolder() + "/Documents/", 0), 0u) << user;
}

TEST(Clipboard, EmptyWithoutAWindow)
{
    char buf[8] = "keep";
    GetClipboardText(buf, sizeof(buf));
    EXPECT_STREQ(buf, "keep");
    SetClipboardText("x"); // ignored, no crash
}
