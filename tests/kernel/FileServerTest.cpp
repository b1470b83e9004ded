/*
 * Runs a file server over a temporary tree of two data folders and two archives, and checks which
 * copy of a name wins, what is refused and where writes land. The fixture builds the tree, and a
 * test adds its own files before it starts the server, because the index is filled by the scan at
 * that point. Later look-ups go through the index, so some tests change the disk after the scan to
 * see what the open itself still checks. Relative names depend on the process's working directory,
 * which the fixture points at its own folder. Expected refusals are also looked for in the
 * captured log.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "kernel/FileServer.h"
#include "kernel/FileTestUtil.h"
#include "kernel/PackageWriter.h"
#include "kernel/ReadBuffers.h"
#include "kernel/SystemPaths.h"
#include "support/TestUtil.h"

using namespace zel;
using zel::test::LogCapture;
using zel::test::ReadAll;
using zel::test::TempDir;
using zel::test::WriteFile;
using zel::test::WritePak;

namespace {

// Two data folders and two archives with overlapping names, disk names in mixed case,
// and the working directory set to the fixture's folder.
class FileServerFixture : public ::testing::Test {
protected:
    // Each file's content names its source, so a read shows which copy won: "B-shared" came from
    // dataB and "pak1-shared" from one.pak.
    void SetUp() override
    {
        WriteFile(dir.File("dataA/Textures/A.DDS"), "A-tex");
        WriteFile(dir.File("dataA/scripts/common.lua"), "A-common");
        WriteFile(dir.File("dataA/only_a.txt"), "A-only");
        WriteFile(dir.File("dataB/textures/a.dds"), "B-tex");
        WriteFile(dir.File("dataB/Scripts/Common.lua"), "B-common");
        WriteFile(dir.File("dataB/Scripts/b_only.lua"), "B-only");
        WriteFile(dir.File("dataB/shared.txt"), "B-shared");
        WritePak(dir.File("one.pak"), {{"shared.txt", "pak1-shared"},
                                       {"Scripts/B_Only.lua", "pak1-bonly"},
                                       {"pak_only.txt", "pak1-only"},
                                       {"both_paks.txt", "pak1-both"}});
        WritePak(dir.File("two.pak"), {{"both_paks.txt", "pak2-both"}, {"pak2_only.txt", "pak2-only"}});
        // Mixes CR LF, padding blanks, an empty line and a missing folder. The list must still
        // yield dataA, dataB and both archives, in this order, since the order sets the priority.
        WriteFile(dir.File("DataSources.txt"), "dataA\r\n  dataB  \nmissing_dir\n\none.pak\ntwo.pak\n");
        ASSERT_TRUE(cwd.Ok());
    }

    // Starts the server from the standard list. The log capture ends with this call, so the one
    // message of interest is kept in absentLogged; missing_dir is reported but does not make the
    // start fail.
    bool Init()
    {
        LogCapture log;
        const bool ok = fs.Initialize("DataSources.txt");
        absentLogged = log.Contains(LOG_ERROR, "File pack or directory 'missing_dir' from datasource file is absent");
        return ok;
    }

    // Gives the whole content, or "<closed>" when the open failed, so a missing file and an empty
    // one stay distinct.
    std::string Read(const char* name) { return ReadAll(fs.Open(name, FILE_OPEN_READ)); }

    TempDir dir;
    // Built from dir's path, so it must be declared after dir. Members are destroyed in reverse
    // order: the server goes first, then this, and the folder last.
    test::WorkingDir cwd{dir.Path()};
    FileServer fs;
    bool absentLogged = false;
};

} // namespace

TEST_F(FileServerFixture, PriorityRulesAndCaseInsensitiveNames)
{
    ASSERT_TRUE(Init());
    EXPECT_TRUE(absentLogged);
    EXPECT_EQ(fs.GetPackageCount(), 2u);

    struct Case {
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        {"textures/a.dds", "A-tex"},          // first folder wins; opens the disk's "Textures/A.DDS"
        {"Textures\\A.DDS", "A-tex"},         // any case and separator
        {"TEXTURES//a.dds", "A-tex"},
        {"scripts/common.lua", "A-common"},
        {"scripts/b_only.lua", "B-only"},     // a loose file beats the archive
        {"shared.txt", "B-shared"},
        {"both_paks.txt", "pak1-both"},       // the first archive beats the second
        {"pak2_only.txt", "pak2-only"},
        {"only_a.txt", "A-only"},
        {"nowhere.txt", "<closed>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Read(c.name), c.expected) << c.name;

    void* data = nullptr;
    u32 size = 0;
    u64 time = 0;
    // The name is asked for in another case than the archive's "pak_only.txt"; archive names
    // ignore case just as loose ones do.
    ASSERT_TRUE(fs.ReadFile("PAK_ONLY.txt", &data, &size, &time));
    EXPECT_EQ(std::string(static_cast<char*>(data), size), "pak1-only");
    // The buffer holds one byte more than size, and that byte is zero, so text can be used as a C
    // string. The reported size leaves it out.
    EXPECT_EQ(static_cast<char*>(data)[size], 0);
    ReadBuffers::Release(data);
    ASSERT_TRUE(fs.ReadFile("Textures/a.dds", &data, &size));
    EXPECT_EQ(std::string(static_cast<char*>(data), size), "A-tex");
    ReadBuffers::Release(data);
    // data still holds the pointer released above, so the next check proves that a failed read
    // overwrites it with null.
    EXPECT_FALSE(fs.ReadFile("nowhere.txt", &data));
    EXPECT_EQ(data, nullptr);

    EXPECT_TRUE(fs.FileExists("Scripts/Common.LUA"));
    EXPECT_TRUE(fs.FileExists("pak2_only.txt"));
    EXPECT_FALSE(fs.FileExists("nowhere.txt"));
    EXPECT_FALSE(fs.FileExists(""));
}

TEST_F(FileServerFixture, ALooseHitThatVanishedDoesNotFallBackToTheArchive)
{
    ASSERT_TRUE(Init());
    // The index still names the loose file, and it decides before the disk is touched. one.pak
    // also holds shared.txt, but its "pak1-shared" must not turn up instead.
    std::filesystem::remove(dir.File("dataB/shared.txt"));
    EXPECT_EQ(Read("shared.txt"), "<closed>");
}

TEST_F(FileServerFixture, NamesFromDataMayNotLeaveTheDataFolders)
{
    ASSERT_TRUE(Init());
    WriteFile(dir.File("secret.txt"), "secret");
    const std::string absolute = dir.File("secret.txt");
    // Covers climbing out at the start and from within a folder, rooted names and a drive letter,
    // with both kinds of separator.
    for (const char* name : {"../x", "dataA/../../secret.txt", "..\\secret.txt", "/etc/passwd", "\\etc\\passwd",
                             "c:\\windows\\win.ini"}) {
        // A fresh capture for each name, so one name's refusal cannot satisfy the check for the
        // next.
        LogCapture log;
        EXPECT_FALSE(fs.Open(name, FILE_OPEN_READ).IsOpen()) << name;
        EXPECT_FALSE(fs.Open(name, FILE_OPEN_WRITE).IsOpen()) << name;
        void* data = nullptr;
        EXPECT_FALSE(fs.ReadFile(name, &data)) << name;
        EXPECT_FALSE(fs.DeleteFile(name)) << name;
        EXPECT_TRUE(log.Contains(LOG_ERROR, "refused")) << name;
    }
    // The same absolute path is refused as a data name and opened with FILE_ACCESS_TRUSTED; the
    // access argument makes the difference, not the file.
    EXPECT_FALSE(fs.Open(absolute.c_str(), FILE_OPEN_READ).IsOpen());
    EXPECT_EQ(ReadAll(fs.Open(absolute.c_str(), FILE_OPEN_READ, FILE_ACCESS_TRUSTED)), "secret");
    EXPECT_TRUE(fs.FileExists(absolute.c_str(), FILE_ACCESS_TRUSTED));
    // A name that merely contains dots stays a data name.
    WriteFile(dir.File("dataA/a..b.txt"), "dots");
    // The file was written after the scan, so the index does not know it until it is registered by
    // its disk path.
    EXPECT_TRUE(fs.RegisterDiskFile((dir.Path() + "/dataA/a..b.txt").c_str()));
    EXPECT_EQ(Read("a..b.txt"), "dots");
}

TEST_F(FileServerFixture, WritesGoToTheWorkingDirectoryAndJoinTheIndex)
{
    ASSERT_TRUE(Init());
    {
        // Saves does not exist yet, so the open has to create the folder too. The block closes the
        // handle before the content is read back.
        FileHandle out = fs.Open("Saves/New.txt", FILE_OPEN_WRITE);
        ASSERT_TRUE(out.IsOpen());
        EXPECT_TRUE(out.WriteText("hello "));
        EXPECT_TRUE(out.Printf("%d", 42));
        EXPECT_STREQ(out.GetName(), "Saves/New.txt");
    }
    EXPECT_EQ(test::ReadFile(dir.File("Saves/New.txt")), "hello 42");
    // Found without a new scan: opening for writing has put the name into the index.
    EXPECT_EQ(Read("saves\\new.txt"), "hello 42");
    {
        FileHandle more = fs.Open("SAVES/NEW.TXT", FILE_OPEN_APPEND); // the disk's spelling is reused
        ASSERT_TRUE(more.IsOpen());
        EXPECT_TRUE(more.WriteText("!"));
    }
    EXPECT_EQ(test::ReadFile(dir.File("Saves/New.txt")), "hello 42!");

    // A name that a data folder provides: the write lands in the working directory, and
    // relative reads keep opening the data folder's file.
    {
        FileHandle shadow = fs.Open("only_a.txt", FILE_OPEN_WRITE);
        ASSERT_TRUE(shadow.IsOpen());
        shadow.WriteText("cwd copy");
    }
    EXPECT_EQ(test::ReadFile(dir.File("only_a.txt")), "cwd copy");
    EXPECT_EQ(Read("only_a.txt"), "A-only");

    // Deleting it removes the name from the index: the data folder's file is hidden too.
    EXPECT_TRUE(fs.DeleteFile("ONLY_A.TXT"));
    EXPECT_FALSE(std::filesystem::exists(dir.File("only_a.txt")));
    EXPECT_TRUE(std::filesystem::exists(dir.File("dataA/only_a.txt")));
    EXPECT_EQ(Read("only_a.txt"), "<closed>");
    EXPECT_FALSE(fs.DeleteFile("only_a.txt")); // nothing left in the working directory
    EXPECT_FALSE(fs.DeleteFile("dataA"));      // a directory
}

TEST_F(FileServerFixture, AbsoluteWritesInsideARootAreIndexedUnderIt)
{
    ASSERT_TRUE(Init());
    // Lies below the listed folder dataB, so it must be indexed relative to that folder, as
    // fresh.txt and not as dataB/fresh.txt.
    const std::string inside = dir.Path() + "/dataB/Fresh.TXT";
    {
        FileHandle out = fs.Open(inside.c_str(), FILE_OPEN_WRITE, FILE_ACCESS_TRUSTED);
        ASSERT_TRUE(out.IsOpen());
        out.WriteText("fresh");
    }
    EXPECT_EQ(Read("fresh.txt"), "fresh");

    TempDir elsewhere;
    const std::string outside = elsewhere.File("out.txt");
    // A file written outside the listed folders has no data name, so the count must stay the same
    // after the write.
    const u32 before = fs.GetLooseFileCount();
    {
        FileHandle out = fs.Open(outside.c_str(), FILE_OPEN_WRITE, FILE_ACCESS_TRUSTED);
        ASSERT_TRUE(out.IsOpen());
        out.WriteText("x");
    }
    EXPECT_EQ(fs.GetLooseFileCount(), before);
}

TEST_F(FileServerFixture, FindListsLooseNamesOnceThenArchiveNames)
{
    ASSERT_TRUE(Init());
    std::vector<std::string> found;
    // FindNext takes no search handle; it continues the search the last FindFirst began, so two
    // searches cannot be interleaved in this loop.
    for (const char* name = fs.FindFirst("*.lua"); name; name = fs.FindNext())
        found.emplace_back(name);
    // common.lua lies in both data folders but is listed once. b_only.lua comes twice, first as
    // dataB's loose file and then from one.pak, because archive names are not checked against the
    // loose ones.
    const std::vector<std::string> expected = {"scripts\\b_only.lua", "scripts\\common.lua", "scripts\\b_only.lua"};
    EXPECT_EQ(found, expected);

    found.clear();
    for (const char* name = fs.FindFirst("*both*"); name; name = fs.FindNext())
        found.emplace_back(name);
    // Both archives hold this name, and each one lists it.
    EXPECT_EQ(found, (std::vector<std::string>{"both_paks.txt", "both_paks.txt"}));

    const std::string diskMask = dir.Path() + "/dataA/*.TXT";
    EXPECT_EQ(fs.FindFirst(diskMask.c_str()), nullptr); // absolute masks are for trusted callers
    const char* disk = fs.FindFirst(diskMask.c_str(), FILE_ACCESS_TRUSTED);
    ASSERT_NE(disk, nullptr);
    EXPECT_STREQ(disk, "only_a.txt");
    EXPECT_EQ(fs.FindNext(), nullptr);
}

TEST_F(FileServerFixture, FullPathUsesTheDiskSpelling)
{
    ASSERT_TRUE(Init());
    FixedPath full;
    ASSERT_TRUE(fs.GetFullPath("textures/a.dds", full));
    // The temporary folder's own path may contain links, so the expected path is resolved before
    // comparing.
    EXPECT_EQ(std::string(full.CStr()), std::filesystem::canonical(dir.File("dataA/Textures/A.DDS")).string());
    ASSERT_TRUE(fs.GetFullPath("pak_only.txt", full));
    // An archive member has no path on disk; the call still succeeds and gives the name back.
    EXPECT_STREQ(full.CStr(), "pak_only.txt");
}

// A folder's own files: a name the look-up finds as the regular file lying in that folder,
// not one a listed folder or an archive gives, nor one only a folder below holds, nor a
// link (also to a file of the folder itself); reached through a listed folder that is the same folder, it is the folder's too.
TEST_F(FileServerFixture, AFoldersOwnFilesAreFoundOnlyWhereNothingListedGivesThem)
{
    WriteFile(dir.File("Own.cfg"), "own");
    WriteFile(dir.File("shared.txt"), "working-shared"); // dataB lists it first
    WriteFile(dir.File("pak_only.txt"), "working-pak");  // loose beats the archive
    WriteFile(dir.File("below/deep.cfg"), "deep");
    ASSERT_EQ(::symlink(dir.File("dataA/only_a.txt").c_str(), dir.File("linked.cfg").c_str()), 0);
    // Links to a file of the folder itself: their target is the folder's, they are not.
    ASSERT_EQ(::symlink(dir.File("Own.cfg").c_str(), dir.File("linked_here.cfg").c_str()), 0);
    // The same link as above with a relative target, so the refusal cannot depend on how the
    // target is spelled.
    ASSERT_EQ(::symlink("Own.cfg", dir.File("linked_relative.cfg").c_str()), 0);
    ASSERT_TRUE(Init());
    const std::string folder = dir.Path();
    FixedPath path;
    ASSERT_TRUE(fs.FindFileInFolder("OWN.CFG", folder.c_str(), path));
    EXPECT_EQ(std::string(path.CStr()), std::filesystem::canonical(dir.File("Own.cfg")).string());
    ASSERT_TRUE(fs.FindFileInFolder("pak_only.txt", folder.c_str(), path));
    // Confirms the premise of the line above: the loose copy in the folder is the one that the
    // look-up really gives.
    EXPECT_EQ(Read("pak_only.txt"), "working-pak");
    // The data folder's own file, found through the listed folder.
    ASSERT_TRUE(fs.FindFileInFolder("only_a.txt", dir.File("dataA").c_str(), path));
    const std::string absolute = dir.File("Own.cfg");
    // The first three are given by a listed folder or an archive, and the next two concern a file
    // one level down. The last one is the full path of a file that is found under its plain name.
    for (const char* name : {"shared.txt", "only_a.txt", "both_paks.txt", "below/deep.cfg", "deep.cfg", "nowhere.cfg",
                             "linked.cfg", "linked_here.cfg", "linked_relative.cfg", "../Own.cfg", "",
                             absolute.c_str()}) {
        EXPECT_FALSE(fs.FindFileInFolder(name, folder.c_str(), path)) << name;
        // path still holds the result of an earlier success, so this shows that a failed search
        // clears it.
        EXPECT_TRUE(path.IsEmpty()) << name;
    }
    EXPECT_FALSE(fs.FindFileInFolder("Own.cfg", dir.File("dataB").c_str(), path)) << "another folder";
    EXPECT_FALSE(fs.FindFileInFolder("Own.cfg", dir.File("nowhere").c_str(), path));
    EXPECT_FALSE(fs.FindFileInFolder("Own.cfg", "", path));
    EXPECT_FALSE(fs.FindFileInFolder(nullptr, folder.c_str(), path));
}

TEST_F(FileServerFixture, OnlyTheWorkingDirectoryIsNotEnough)
{
    // Replaces the fixture's list with one whose only source is the working directory itself.
    WriteFile(dir.File("DataSources.txt"), ".\n");
    WriteFile(dir.File("here.txt"), "here");
    EXPECT_FALSE(fs.Initialize("DataSources.txt"));
    EXPECT_EQ(Read("here.txt"), "here"); // the working directory was scanned all the same
    // A list that cannot be read fails the start as well.
    EXPECT_FALSE(fs.Initialize("no_such_list.txt"));
}

TEST_F(FileServerFixture, ABrokenArchiveInAFolderDropsThatFolderOnly)
{
    // An archive lying inside a data folder is opened as part of that folder. If it cannot be
    // read, the whole folder is dropped and logged with the same text as a missing one.
    WriteFile(dir.File("dataB/zz_broken.pak"), "not an archive at all, not even close");
    LogCapture log;
    // Still succeeds, because dataA and the two listed archives remain.
    EXPECT_TRUE(fs.Initialize("DataSources.txt"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "zz_broken.pak"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "'dataB' from datasource file is absent"));
    EXPECT_EQ(Read("textures/a.dds"), "A-tex");
    EXPECT_EQ(Read("scripts/b_only.lua"), "pak1-bonly"); // dataB's names are gone, not misplaced
}

TEST_F(FileServerFixture, TheNamePoolGrowsPastOneBlock)
{
    // About 1000 names of 200 characters, each kept twice (index and disk spelling),
    // need more than one 384 KB block.
    const std::string stem(190, 'n');
    // Each name is "many/" plus 190 letters plus one to three digits. That makes 197,890
    // characters for all of them and 395,780 for two copies, just above 384 * 1024 = 393,216; a
    // shorter stem or fewer files could fit into one block.
    for (int i = 0; i < 1000; ++i)
        WriteFile(dir.File("dataA/many/" + stem + std::to_string(i)), std::to_string(i));
    ASSERT_TRUE(Init());
    EXPECT_GE(fs.GetLooseFileCount(), 1000u);
    for (int i : {0, 499, 999})
        EXPECT_EQ(Read(("MANY/" + stem + std::to_string(i)).c_str()), std::to_string(i));
}

TEST_F(FileServerFixture, CreateDirectoriesLeavesTheFirstComponentAlone)
{
    // The first folder of a relative path must already exist. Without x the call fails and creates
    // nothing.
    EXPECT_FALSE(FileServer::CreateDirectories("x/y/z"));
    EXPECT_FALSE(std::filesystem::exists(dir.File("x")));
    std::filesystem::create_directory(dir.File("x"));
    // With x in place the missing folders below it are made, and backslashes count as separators.
    EXPECT_TRUE(FileServer::CreateDirectories("x\\y\\z"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("x/y/z")));
    // For an absolute path the first component is the one below the root, which exists here, so
    // both p and q are created. The trailing slash adds no further folder.
    const std::string absolute = dir.Path() + "/p/q/";
    EXPECT_TRUE(FileServer::CreateDirectories(absolute.c_str()));
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("p/q")));
}

namespace {

// Copies each name into a string, so the list does not depend on the caller's buffer after the
// call returns. A null name is stored as an empty one.
struct RecordingListener : IFileOpenListener {
    std::vector<std::pair<std::string, FileOpenMode>> opens;
    void OnFileOpen(const char* name, FileOpenMode mode) override { opens.emplace_back(name ? name : "", mode); }
};

// Gathers the files of a directory walk. Returning true from OnDirectory lets the walk go down
// into that folder.
struct Collector : IDirectoryVisitor {
    std::vector<std::string> files;
    void OnFile(const char* path, u64) override { files.emplace_back(path); }
    bool OnDirectory(const char*) override { return true; }
};

} // namespace

TEST_F(FileServerFixture, ListenerAndFileLog)
{
    ASSERT_TRUE(Init());
    RecordingListener listener;
    fs.SetOpenListener(&listener);
    // The handle is dropped at once; the listener hears of the open itself, not of any read.
    fs.Open("Textures/A.DDS", FILE_OPEN_READ);
    void* data = nullptr;
    ASSERT_TRUE(fs.ReadFile("Textures/A.DDS", &data));
    ReadBuffers::Release(data);
    // The listener is a local and the server outlives it, so it has to be detached. This also
    // keeps the later opens out of the two that are counted.
    fs.SetOpenListener(nullptr);
    ASSERT_EQ(listener.opens.size(), 2u);
    EXPECT_EQ(listener.opens[0].first, "Textures/A.DDS"); // as passed
    EXPECT_EQ(listener.opens[1].first, "textures\\a.dds"); // normalised
    EXPECT_EQ(listener.opens[1].second, FILE_OPEN_READ);

    // The log goes to the user folder, not the working folder.
    setenv("XDG_DOCUMENTS_DIR", dir.File("documents").c_str(), 1);
    // The folders are worked out from the environment here, so the variable must be set first.
    InitSystemPaths();
    FileServer::SetFileLogEnabled(true);
    {
        FileHandle f = FileServer::Get()->Open(dir.File("dataA/only_a.txt").c_str(), FILE_OPEN_READ, FILE_ACCESS_TRUSTED);
        char buffer[4];
        f.Read(buffer, 4);
    }
    FileServer::SetFileLogEnabled(false);
    FileServer::Get()->Shutdown(); // closes the log
    // Read before the paths are worked out again below, since userFolder then points elsewhere.
    const std::string log = test::ReadFile(std::string(GetSystemPaths().userFolder.CStr()) + "/FileLog.log");
    EXPECT_FALSE(std::filesystem::exists(dir.File("FileLog.log")));
    // The environment belongs to the whole process, so later tests must not inherit a folder that
    // is deleted with this fixture.
    unsetenv("XDG_DOCUMENTS_DIR");
    InitSystemPaths();
    EXPECT_EQ(log.rfind("Operation               Size                 Duration    FileName\n" + std::string(86, '-'), 0),
              0u);
    // The one read of 4 bytes: 4 / 1024 is about 0.004, which prints as 0.00 Kb.
    EXPECT_NE(log.find("READ_BYTES             4 (     0.00 Kb)      0.000000    "), std::string::npos);

    Collector collect;
    EnumerateDirectory(&collect, dir.File("dataB").c_str(), "*.lua");
    EXPECT_TRUE(collect.files.empty()); // the folder "Scripts" does not match the mask
    EnumerateDirectory(&collect, dir.File("dataB").c_str(), "*");
    // One file in textures, two in Scripts and shared.txt.
    EXPECT_EQ(collect.files.size(), 4u);
}

TEST_F(FileServerFixture, ThreadsShareTheServerAndTheReadBuffers)
{
    ASSERT_TRUE(Init());
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                void* data = nullptr;
                u32 size = 0;
                // The parity of i + t alternates loose and archived names, and neighbouring
                // threads ask for opposite kinds at the same step: at i = 0, thread 0 reads the
                // loose file and thread 1 the archive.
                const char* name = (i + t) % 2 ? "both_paks.txt" : "Textures/A.DDS";
                const char* expected = (i + t) % 2 ? "pak1-both" : "A-tex";
                // The failed read is tested first, so no string is built from a null pointer.
                if (!fs.ReadFile(name, &data, &size) || std::string(static_cast<char*>(data), size) != expected)
                    ++wrong;
                ReadBuffers::Release(data);
                if (ReadAll(fs.Open("pak2_only.txt", FILE_OPEN_READ)) != "pak2-only")
                    ++wrong;
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
}

// The attacks of a mod that ships symbolic links in its data folder.
TEST_F(FileServerFixture, LinksOutOfADataFolderAreNotFollowed)
{
    TempDir outside;
    WriteFile(outside.File("passwd"), "outside-secret");
    WriteFile(dir.File("secret.txt"), "beside-the-data");
    ASSERT_EQ(::symlink("/etc", dir.File("dataA/etcdir").c_str()), 0);
    ASSERT_EQ(::symlink(outside.Path().c_str(), dir.File("dataA/outdir").c_str()), 0);
    // Leads only to the working directory, not out of the fixture's tree, yet that is already
    // outside the data folder and must be refused.
    ASSERT_EQ(::symlink("../secret.txt", dir.File("dataA/up.txt").c_str()), 0);
    ASSERT_EQ(::symlink("only_a.txt", dir.File("dataA/alias.txt").c_str()), 0); // stays inside
    ASSERT_EQ(::symlink("Textures", dir.File("dataA/tex").c_str()), 0);          // a folder inside

    LogCapture log;
    ASSERT_TRUE(Init());
    for (const char* name : {"etcdir/passwd", "etcdir/hostname", "outdir/passwd", "up.txt"}) {
        void* data = nullptr;
        EXPECT_FALSE(fs.ReadFile(name, &data)) << name;
        EXPECT_EQ(Read(name), "<closed>") << name;
        EXPECT_FALSE(fs.FileExists(name)) << name;
    }
    // The links were left out at the scan, so a search must not reveal their names either.
    EXPECT_EQ(fs.FindFirst("etcdir*"), nullptr);
    EXPECT_EQ(fs.FindFirst("*passwd*"), nullptr);
    EXPECT_TRUE(log.Contains(LOG_WARNING, "the link 'dataA/etcdir' leads outside"));
    EXPECT_TRUE(log.Contains(LOG_WARNING, "the link 'dataA/up.txt' leads outside"));
    // Links whose targets stay within the same data folder keep working, for a single file and for
    // a folder.
    EXPECT_EQ(Read("alias.txt"), "A-only");
    EXPECT_EQ(Read("tex/a.dds"), "A-tex");

    // A file swapped for a link after the scan is refused when it is opened.
    std::filesystem::remove(dir.File("dataA/only_a.txt"));
    // The index still lists only_a.txt as the regular file it was at the scan, so only a check at
    // the time of opening can catch the change.
    ASSERT_EQ(::symlink(outside.File("passwd").c_str(), dir.File("dataA/only_a.txt").c_str()), 0);
    // Drops the scan's messages about the other links, so the check below can only match the
    // refused open.
    log.Clear();
    void* data = nullptr;
    EXPECT_FALSE(fs.ReadFile("only_a.txt", &data));
    EXPECT_EQ(Read("only_a.txt"), "<closed>");
    EXPECT_TRUE(log.Contains(LOG_ERROR, "leads outside"));
}

// A source of the list reached through a link out of the working directory (planted in
// a data folder) is refused; a folder the list spells beside it ("../x") is taken as
// spelled, and a link to a folder inside the working directory is followed.
TEST_F(FileServerFixture, AListedFolderReachedThroughALinkOutIsRefused)
{
    TempDir outside;
    WriteFile(outside.File("secret.txt"), "outside-secret");
    // The sibling folder carries the temporary folder's unique name, so runs side by side do not
    // share it. It lies outside dir and is therefore removed by hand at the end.
    WriteFile(dir.File("../" + std::filesystem::path(dir.Path()).filename().string() + "_gen/generated.txt"),
              "generated");
    ASSERT_EQ(::symlink(outside.Path().c_str(), dir.File("dataA/out").c_str()), 0);
    ASSERT_EQ(::symlink("dataB", dir.File("inside").c_str()), 0);
    // dataA itself is not listed; only the link inside it is named as a source.
    WriteFile(dir.File("DataSources.txt"), "dataA/out\ninside\n../" +
                                               std::filesystem::path(dir.Path()).filename().string() + "_gen\n");
    LogCapture log;
    // One refused source does not fail the start, as the other two are usable.
    ASSERT_TRUE(fs.Initialize("DataSources.txt"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "FileServer::AddSource: 'dataA/out' leads through a link outside the working "
                                        "directory, refused"));
    void* data = nullptr;
    EXPECT_FALSE(fs.ReadFile("secret.txt", &data));
    EXPECT_EQ(Read("secret.txt"), "<closed>");
    EXPECT_EQ(Read("shared.txt"), "B-shared");
    EXPECT_EQ(Read("generated.txt"), "generated");
    std::filesystem::remove_all(dir.File("../" + std::filesystem::path(dir.Path()).filename().string() + "_gen"));
}

TEST_F(FileServerFixture, LinkLoopsEndTheScan)
{
    // With two links to the same folder, each level of a naive walk would double the paths: a/a,
    // a/b, b/a, b/b and so on.
    ASSERT_EQ(::symlink(".", dir.File("dataA/a").c_str()), 0);
    ASSERT_EQ(::symlink(".", dir.File("dataA/b").c_str()), 0);
    ASSERT_EQ(::symlink("..", dir.File("dataA/scripts/up").c_str()), 0);
    fs.SetScanNameLimit(10000); // were the loops walked, the bound would drop dataA
    LogCapture log;
    ASSERT_TRUE(Init());
    EXPECT_FALSE(log.Contains(LOG_ERROR, "names in the data folders"));
    EXPECT_TRUE(log.Contains(LOG_WARNING, "'dataA/a' leads back to a folder it lies in"));
    EXPECT_EQ(Read("only_a.txt"), "A-only");
    EXPECT_EQ(Read("scripts/common.lua"), "A-common");
    // The looping links are not entered, so files have no second name through them.
    for (const char* name : {"a/only_a.txt", "a/b/only_a.txt", "scripts/up/only_a.txt"})
        EXPECT_FALSE(fs.FileExists(name)) << name;

    // The disk walk of the music player meets the same loops.
    Collector collect;
    EnumerateDirectory(&collect, dir.File("dataA").c_str(), "*");
    // The three regular files of dataA, each met once: A.DDS, common.lua and only_a.txt.
    EXPECT_EQ(collect.files.size(), 3u);
}

TEST_F(FileServerFixture, TheScanStopsAtItsNameBound)
{
    // Folders count as names too: Textures, A.DDS, scripts, common.lua and only_a.txt make five.
    // Reaching the bound is allowed, and the first name of dataB goes past it.
    fs.SetScanNameLimit(5); // dataA holds exactly five names
    LogCapture log;
    EXPECT_TRUE(fs.Initialize("DataSources.txt"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "more than 5 names in the data folders, scan of 'dataB' stopped"));
    EXPECT_EQ(Read("only_a.txt"), "A-only");
    EXPECT_EQ(Read("scripts/b_only.lua"), "pak1-bonly"); // dataB was dropped whole
}

TEST_F(FileServerFixture, AFifoIsNeitherIndexedNorWaitedOn)
{
    // Opening a FIFO for reading normally blocks until a writer appears, so an indexed one could
    // hang whoever reads it.
    ASSERT_EQ(::mkfifo(dir.File("dataA/level.lua").c_str(), 0600), 0);
    LogCapture log;
    ASSERT_TRUE(Init());
    EXPECT_TRUE(log.Contains(LOG_WARNING, "'dataA/level.lua' is not a regular file or folder"));
    EXPECT_FALSE(fs.FileExists("level.lua"));

    // A FIFO swapped in after the scan: the opens fail at once instead of waiting for a
    // writer that never comes.
    const std::string swapped = dir.File("dataA/only_a.txt");
    std::filesystem::remove(swapped);
    ASSERT_EQ(::mkfifo(swapped.c_str(), 0600), 0);
    log.Clear();
    // Both start as true, so the checks below fail unless the body has really run and been
    // refused.
    bool read = true;
    bool opened = true;
    // The second function is there to free a blocked reader: opening the write end lets the
    // reader's open return. With O_NONBLOCK this fails at once when nobody is reading, hence the
    // test of fd.
    const bool inTime = test::FinishesWithin(
        std::chrono::seconds(30),
        [&] {
            void* data = nullptr;
            read = fs.ReadFile("only_a.txt", &data);
            ReadBuffers::Release(data);
            opened = fs.Open("only_a.txt", FILE_OPEN_READ).IsOpen();
        },
        [&] {
            const int fd = ::open(swapped.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        });
    EXPECT_TRUE(inTime);
    EXPECT_FALSE(read);
    EXPECT_FALSE(opened);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "is not a regular file, refused"));
}

TEST_F(FileServerFixture, DataWritesAndDeletesStayInTheWorkingDirectory)
{
    ASSERT_TRUE(Init());
    TempDir outside;
    WriteFile(outside.File("victim.cfg"), "untouched");
    ASSERT_EQ(::symlink(outside.Path().c_str(), dir.File("outlink").c_str()), 0);
    ASSERT_EQ(::symlink(outside.File("victim.cfg").c_str(), dir.File("victim.cfg").c_str()), 0);
    // An existing file behind a linked folder, a new folder behind the same link, and a link that
    // is itself the file.
    for (const char* name : {"outlink/victim.cfg", "outlink/new/x.cfg", "victim.cfg"}) {
        for (FileOpenMode mode : {FILE_OPEN_WRITE, FILE_OPEN_APPEND}) {
            LogCapture log;
            EXPECT_FALSE(fs.Open(name, mode).IsOpen()) << name;
            EXPECT_TRUE(log.Contains(LOG_ERROR, "refused")) << name;
        }
    }
    LogCapture log;
    EXPECT_FALSE(fs.DeleteFile("outlink/victim.cfg"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "FileServer::DeleteFile: 'outlink/victim.cfg' leads outside"));
    // Neither the writes, the appends nor the delete have reached the file behind the links.
    EXPECT_EQ(test::ReadFile(outside.File("victim.cfg")), "untouched");
    // The refusal must come before missing folders are created, or "new" would appear outside
    // although the open failed.
    EXPECT_FALSE(std::filesystem::exists(outside.File("new")));

    // The program's own paths still go where they are told.
    const std::string own = outside.File("own.cfg");
    // The temporary handle closes at the end of the statement; opening for writing alone is enough
    // to create the file.
    EXPECT_TRUE(fs.Open(own.c_str(), FILE_OPEN_WRITE, FILE_ACCESS_TRUSTED).IsOpen());
    EXPECT_TRUE(std::filesystem::exists(own));
}
