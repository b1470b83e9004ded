// Player profiles: the first start, creating, renaming, loading and deleting, the list and
// profile files on disk, and the refusal of damaged and hostile files (a profile's text
// reaches nothing but its own table).
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <zlib.h>

#include "game/logic/Profile.h"
#include "kernel/CVar.h"
#include "kernel/SystemPaths.h"
#include "logic/LogicTestUtil.h"
#include "script/ScriptServer.h"

namespace zel::ai::test {
namespace {

// Lays the value out low byte first whatever the host's byte order, because it shifts instead of
// copying memory: 0x01020304 gives the bytes 04 03 02 01.
std::string ProfileBytesU32(u32 v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[size_t(i)] = char(v >> (8 * i));
    return s;
}

// A profile file of this text: the header, then the zlib stream with its first four bytes
// XORed with the stated length.
std::string ProfileFileOf(const std::string& text, u32 statedLength)
{
    // size goes in as the room available, here zlib's worst case for this input, and comes back
    // from compress2 as the length really used; the resize below then drops the unused tail.
    uLongf size = compressBound(uLong(text.size()));
    std::string packed(size, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
              uLong(text.size()), 6);
    packed.resize(size);
    // The mask is the stated length, low byte first, the same number that goes into the header. A
    // false length therefore still unmasks to an intact stream, and only the length itself is
    // wrong.
    for (int i = 0; i < 4; ++i)
        packed[size_t(i)] = char(u8(packed[size_t(i)]) ^ u8(statedLength >> (8 * i)));
    return ProfileBytesU32(PROFILE_MAGIC) + ProfileBytesU32(statedLength) + packed;
}

// The count is passed apart from the entries so that a list can lie about how many follow. Each
// entry is the id, the name's length and the name's bytes without a terminator; {1, "Alice"} takes
// 4 + 4 + 5 = 13 bytes after the 8 of version and count.
std::string ProfileListOf(u32 version, const std::vector<std::pair<u32, std::string>>& entries, u32 count)
{
    std::string s = ProfileBytesU32(version) + ProfileBytesU32(count);
    for (const auto& e : entries)
        s += ProfileBytesU32(e.first) + ProfileBytesU32(u32(e.second.size())) + e.second;
    return s;
}

class ProfileTest : public LogicTest {
protected:
    // The scripts have to be on disk before Boot. The assertion comes last, since a fatal failure
    // here keeps the test body from running on a missing boot.
    void SetUp() override
    {
        LogicTest::SetUp();
        WriteBootFiles();
        // The real sys.tostring and sys.new, and the template.
        Write("scripts/zelsys.lua", zel::test::ReadFile(ShippedGameData() + "/scripts/zelsys.lua"));
        Write("scripts/zelprofile.lua", "default_profile = { Name = '', Levels = {} }\n");
        m_dir = std::string(GetSystemPaths().userFolder.CStr()) + "/profiles";
        std::filesystem::remove_all(m_dir);
        // Naming a profile also changes this variable, so both SetUp and TearDown put it back;
        // otherwise one test's last profile would carry over to the next.
        CVar::Find("profile_name")->SetText("player");
        ASSERT_NE(Boot(), nullptr);
    }
    void TearDown() override
    {
        Profile::DestroyInstance();
        std::filesystem::remove_all(m_dir);
        CVar::Find("profile_name")->SetText("player");
        LogicTest::TearDown();
    }
    // A fresh object over what is on disk, as at a start of the game.
    Profile* Start()
    {
        // Pointers from an earlier Start are dead after this, which is why the tests assign p
        // again. Init is left to the caller, so a test can change the disk or the Lua state before
        // it. The Lua state itself is not restarted.
        Profile::DestroyInstance();
        Profile* p = Profile::CreateInstance();
        EXPECT_NE(p, nullptr);
        return p;
    }
    // The id is padded to eight digits, so 3 gives /00000003.prfl. Even a ten-digit id needs only
    // 17 characters with the terminator.
    std::string File(u32 id) const
    {
        char name[32];
        std::snprintf(name, sizeof(name), "/%08u.prfl", id);
        return m_dir + name;
    }
    std::string List() const { return m_dir + "/list.dat"; }
    bool Exists(const std::string& path) const { return std::filesystem::exists(path); }
    std::string m_dir;
};

TEST_F(ProfileTest, TheFirstStartMakesThePlayerProfileWhichTheUserThenNames)
{
    Profile* p = Start();
    ASSERT_TRUE(p->Init());
    EXPECT_STREQ(p->GetName(), "player");
    ASSERT_EQ(p->GetCount(), 1u);
    EXPECT_EQ(p->GetEntry(0).id, 1u);
    EXPECT_FALSE(p->IsUserProfile());
    EXPECT_TRUE(Exists(List()));
    EXPECT_TRUE(Exists(File(1)));
    EXPECT_EQ(Eval("current_profile.Name"), "player");
    EXPECT_EQ(Eval("ExistsUserProfile()"), "false");
    // The menu's Create names the default profile instead of making a second one.
    WriteProfileMenu();
    // The count and the id stay at 1, so this went through as a renaming of the default profile.
    // The next Create finds a user profile and adds one beside it.
    EXPECT_EQ(MenuCall("MenuCreateProfile", "Alice"), "true");
    EXPECT_EQ(p->GetCount(), 1u);
    EXPECT_STREQ(p->GetName(), "Alice");
    EXPECT_EQ(p->GetEntry(0).id, 1u);
    EXPECT_TRUE(p->IsUserProfile());
    EXPECT_STREQ(CVar::Find("profile_name")->GetText(), "Alice");
    // Now a second one.
    EXPECT_EQ(MenuCall("MenuCreateProfile", "Bob"), "true");
    // The list keeps the order of creation, and the newly created profile becomes the current one.
    EXPECT_EQ(Eval("table.concat(GetProfiles(), ',')"), "Alice,Bob");
    EXPECT_EQ(Eval("GetCurProfileName()"), "Bob");
    EXPECT_EQ(Eval("ExistsProfile('Alice')"), "true");
    EXPECT_EQ(Eval("ExistsProfile('alice')"), "false");
    EXPECT_EQ(Eval("GetProfilesCount()"), "2");
    EXPECT_EQ(Eval("GetProfilesMaxCount()"), "32");
}

// The default profile saved at the first exit is loaded from its file at the next start:
// until the player names it, it is still the default one, and the first Create names it
// instead of adding a profile beside "player". Named, it is the player's at any start.
TEST_F(ProfileTest, TheDefaultProfileLoadedAtALaterStartIsNamedByTheFirstCreate)
{
    Profile* p = Start();
    ASSERT_TRUE(p->Init());
    ASSERT_TRUE(p->Save());
    p = Start();
    ASSERT_TRUE(p->Init());
    EXPECT_STREQ(p->GetName(), "player");
    EXPECT_FALSE(p->IsUserProfile());
    EXPECT_EQ(Eval("ExistsUserProfile()"), "false");
    WriteProfileMenu();
    EXPECT_EQ(MenuCall("MenuCreateProfile", "Alice"), "true");
    EXPECT_EQ(Eval("table.concat(GetProfiles(), ',')"), "Alice");
    EXPECT_EQ(p->GetEntry(0).id, 1u);

    // No Save is called between the menu's Create and this start, so the new name has to reach the
    // disk without one.
    p = Start();
    ASSERT_TRUE(p->Init());
    EXPECT_STREQ(p->GetName(), "Alice");
    EXPECT_TRUE(p->IsUserProfile());
    EXPECT_EQ(MenuCall("MenuCreateProfile", "Bob"), "true");
    EXPECT_EQ(Eval("table.concat(GetProfiles(), ',')"), "Alice,Bob");
}

TEST_F(ProfileTest, WhatTheScriptsKeepComesBackAtTheNextStart)
{
    Profile* p = Start();
    ASSERT_TRUE(p->Init());
    // Unlike the menu's Create, the method itself adds a profile beside the default one.
    ASSERT_TRUE(p->Create("Alice"));
    ASSERT_TRUE(RunScript("current_profile.Levels.testtrack = { starts = 2, best = 61.25 }"));
    ASSERT_TRUE(p->Save());
    ASSERT_TRUE(p->Create("Bob"));
    ASSERT_TRUE(RunScript("current_profile.Levels.x = 1"));
    // Load reads Alice from her file and drops Bob's unsaved x; only what was saved before the
    // switch comes back.
    ASSERT_TRUE(p->Load("Alice")) << "Bob's changes were not saved, Alice's were";
    // The Lua state outlives the Profile object, so the old table is cleared; the values read
    // below can then come only from the file.
    ASSERT_TRUE(RunScript("current_profile = nil"));
    p = Start();
    ASSERT_TRUE(p->Init());
    // 61.25 below has an exact binary form, so the text comparison can't fail through rounding.
    EXPECT_STREQ(p->GetName(), "Alice") << "the last used profile";
    EXPECT_EQ(Eval("current_profile.Levels.testtrack.starts"), "2");
    EXPECT_EQ(Eval("current_profile.Levels.testtrack.best"), "61.25");
    EXPECT_EQ(Eval("current_profile.Name"), "Alice");
    EXPECT_TRUE(p->IsUserProfile());
}

TEST_F(ProfileTest, NamesAndCountAreBounded)
{
    Profile* p = Start();
    ASSERT_TRUE(p->Init());
    LogCapture log;
    // Both bounds are inclusive: a name of 32 characters passes and one of 33 doesn't.
    EXPECT_TRUE(p->Create(std::string(32, 'a').c_str()));
    EXPECT_FALSE(p->Create(std::string(33, 'b').c_str()));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Bad profile name: '" + std::string(33, 'b') + "'"));
    EXPECT_FALSE(p->Create(""));
    EXPECT_FALSE(p->Create("player"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Profile with name 'player' already exist"));
    // The default profile and the long name make two, and the loop adds p2 to p31, thirty more,
    // which fills the list to exactly 32. The name tried next is valid, so only the count can
    // refuse it.
    for (int i = 2; i < 32; ++i)
        ASSERT_TRUE(p->Create(("p" + std::to_string(i)).c_str()));
    EXPECT_EQ(p->GetCount(), 32u);
    EXPECT_FALSE(p->Create("last"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Too many profiles"));
    EXPECT_EQ(Eval("IsProfileNameValid('" + std::string(33, 'c') + "')"), "false");
    EXPECT_EQ(Eval("IsProfileNameValid('ok')"), "true");
}

TEST_F(ProfileTest, DeletingTheCurrentLoadsTheFirstLeftAndTheLastMakesThePlayerAgain)
{
    Profile* p = Start();
    ASSERT_TRUE(p->Init());
    // Renaming keeps id 1, so Bob gets 2 and Carol 3, and Carol's file is the one looked for
    // below. Each Create also makes its profile current, so Carol is current when she is deleted.
    ASSERT_TRUE(p->Rename("Alice"));
    ASSERT_TRUE(p->Create("Bob"));
    ASSERT_TRUE(p->Create("Carol"));
    EXPECT_FALSE(p->Delete("nobody"));
    ASSERT_TRUE(p->Delete("Carol"));
    EXPECT_FALSE(Exists(File(3)));
    EXPECT_STREQ(p->GetName(), "Alice");
    ASSERT_TRUE(p->Delete("Bob"));
    EXPECT_STREQ(p->GetName(), "Alice") << "another's deletion keeps the current";
    // With no profile left to fall back on, a new default one is made, again under id 1.
    ASSERT_TRUE(p->Delete("Alice"));
    EXPECT_STREQ(p->GetName(), "player");
    ASSERT_EQ(p->GetCount(), 1u);
    EXPECT_EQ(p->GetEntry(0).id, 1u);
    EXPECT_FALSE(p->IsUserProfile());
}

TEST_F(ProfileTest, RenamingToTheSameNameWritesNothing)
{
    Profile* p = Start();
    ASSERT_TRUE(p->Init());
    // The list is removed and the profile file filled with junk, so a write to either would show.
    std::filesystem::remove(List());
    zel::test::WriteFile(File(1), "untouched");
    EXPECT_TRUE(p->Rename("player"));
    EXPECT_FALSE(Exists(List()));
    EXPECT_EQ(zel::test::ReadFile(File(1)), "untouched");
    // Puts a real profile back over the junk, because Load("player") below has to read this file.
    ASSERT_TRUE(p->Save());
    ASSERT_TRUE(p->Create("Bob"));
    ASSERT_TRUE(p->Load("player"));
    EXPECT_FALSE(p->Rename("Bob")) << "another profile's name";
    EXPECT_STREQ(p->GetName(), "player");
}

TEST_F(ProfileTest, PlainTextLoadsAsCompressedDoes)
{
    Profile* p = Start();
    ASSERT_TRUE(p->Init());
    ASSERT_TRUE(p->Create("Bob"));
    // Bob has id 2, so his table must be called profile_2. The text has neither header nor
    // compression, and it shows that Vec3 and math.huge are available to profile data.
    zel::test::WriteFile(File(2), "profile_2 = { Name = 'Bob', Levels = { a = { starts = 5 } }, v = Vec3(1, 2, 3), "
                                  "far = math.huge }");
    // Leaves Bob first, so that the next Load brings him in from the rewritten file.
    ASSERT_TRUE(p->Load("player"));
    ASSERT_TRUE(p->Load("Bob"));
    EXPECT_EQ(Eval("current_profile.Levels.a.starts"), "5");
    EXPECT_EQ(Eval("current_profile.v.y"), "2");
    EXPECT_EQ(Eval("current_profile.far == math.huge"), "true");
    EXPECT_EQ(Eval("type(profile_2)"), "table");
}

TEST_F(ProfileTest, ListsThatCannotBeReadStartOver)
{
    struct Case {
        const char* name;
        std::string bytes;
        const char* error;
    };
    // Each list breaks one rule. The count of 40 is reported although a single entry follows, so
    // it is checked before the entries are read; the cut list promises two entries and ends after
    // the first.
    const std::vector<Case> cases = {
        {"version 2", ProfileListOf(2, {{1, "Alice"}}, 1), "Bad profile save version (1 expected, but got 2)"},
        {"count 40", ProfileListOf(1, {{1, "Alice"}}, 40), "holds 40 profiles"},
        {"name length 0", ProfileListOf(1, {{1, ""}}, 1), "a profile name of 0 characters"},
        {"name length 33", ProfileListOf(1, {{1, std::string(33, 'x')}}, 1), "a profile name of 33 characters"},
        {"cut", ProfileListOf(1, {{1, "Alice"}}, 2), "is cut short"},
        {"repeated id", ProfileListOf(1, {{4, "Alice"}, {4, "Bob"}}, 2), "a bad or repeated profile id 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case left a fresh default profile on disk, which must not help this one.
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        zel::test::WriteFile(List(), c.bytes);
        LogCapture log;
        Profile* p = Start();
        // A bad list is logged but doesn't fail Init, which goes on as at a first start with
        // "player" under id 1.
        ASSERT_TRUE(p->Init());
        EXPECT_TRUE(log.Contains(LOG_ERROR, c.error));
        EXPECT_STREQ(p->GetName(), "player");
        ASSERT_EQ(p->GetCount(), 1u);
        EXPECT_EQ(p->GetEntry(0).id, 1u);
    }
}

TEST_F(ProfileTest, DamagedOrHostileProfileFilesAreRefusedAndChangeNothing)
{
    const std::string good = "profile_2 = { Name = 'Bob', Levels = {} }";
    struct Case {
        const char* name;
        std::string bytes;
        const char* error;
    };
    std::string cut = ProfileFileOf(good, u32(good.size()));
    // A zlib stream ends in a four-byte checksum, so losing six bytes removes that and the last
    // two bytes of compressed data.
    cut.resize(cut.size() - 6);
    // The good text has 41 characters, so the false lengths are 51 and 31. The "no table" text
    // states its true length of 14 and fails only for lacking profile_2. From RuleConsole on, the
    // files are plain text, and all but the endless one also define profile_2, so a missing table
    // can't be what refuses them.
    const std::vector<Case> cases = {
        {"N 0xFFFFFFFF", ProfileFileOf(good, 0xFFFFFFFFu), "the file is damaged"},
        {"N larger than the text", ProfileFileOf(good, u32(good.size()) + 10), "the file is damaged"},
        {"N smaller than the text", ProfileFileOf(good, u32(good.size()) - 10), "the file is damaged"},
        {"a cut stream", cut, "the file is damaged"},
        {"no table", ProfileFileOf("profile_9 = {}", 14), "Failed to acquire profile table 'profile_2'"},
        {"RuleConsole", "RuleConsole('set profile_test_hit 1') profile_2 = {}", "RuleConsole"},
        {"SetCvarValue", "SetCvarValue('profile_test_hit', '1') profile_2 = {}", "SetCvarValue"},
        {"os.exit", "os.exit(3) profile_2 = {}", "'os'"},
        {"a global", "_G.hit = 1 profile_2 = {}", "'_G'"},
        {"endless", "while true do end", "Failed to load '"},
    };
    // A witness: it turns 1 if a profile's text gets through to the console or the variables.
    CVar hit("profile_test_hit", CVAR_INT, "0", CVAR_NONE);
    CVar* budget = CVar::Find("script_dataInstructions");
    const std::string oldBudget = budget->GetText();
    // A smaller instruction budget makes the endless loop end soon.
    budget->SetText("200000");
    Profile* p = Start();
    ASSERT_TRUE(p->Init());
    ASSERT_TRUE(p->Create("Bob"));
    ASSERT_TRUE(RunScript("current_profile.Levels.keep = 1"));
    // "player" must be current before the loop, so that each refused Load can be seen to leave it
    // in place.
    ASSERT_TRUE(p->Load("player"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zel::test::WriteFile(File(2), c.bytes);
        LogCapture log;
        EXPECT_FALSE(p->Load("Bob"));
        EXPECT_TRUE(log.Contains(LOG_ERROR, "Failed to ")) << "a Failed to load or Failed to acquire line";
        EXPECT_TRUE(log.Contains(LOG_ERROR, c.error));
        EXPECT_STREQ(p->GetName(), "player");
        EXPECT_EQ(Eval("current_profile.Name"), "player");
        EXPECT_EQ(hit.GetInt(), 0);
        // Would be 1 if the _G case had written into the game's own globals.
        EXPECT_EQ(Eval("hit"), "nil");
    }
    budget->SetText(oldBudget.c_str());
}

TEST_F(ProfileTest, AFailedWriteKeepsTheOldFile)
{
    Profile* p = Start();
    ASSERT_TRUE(p->Init());
    ASSERT_TRUE(RunScript("current_profile.Levels.first = 1"));
    ASSERT_TRUE(p->Save());
    const std::string before = zel::test::ReadFile(File(1));
    const std::string listBefore = zel::test::ReadFile(List());
    // The temporary files cannot be made.
    std::filesystem::create_directories(File(1) + ".tmp");
    // A directory under the temporary file's name keeps a file of that name from being opened for
    // writing.
    std::filesystem::create_directories(List() + ".tmp");
    // Makes the table differ from the saved one; without a change, an overwritten file could look
    // the same as before.
    ASSERT_TRUE(RunScript("current_profile.Levels.second = 2"));
    LogCapture log;
    EXPECT_FALSE(p->Save());
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Can't save profile '"));
    EXPECT_EQ(zel::test::ReadFile(File(1)), before);
    // Rename succeeds although the list can't be written: a failed write here costs only the copy
    // on disk.
    EXPECT_TRUE(p->Rename("Alice"));
    EXPECT_EQ(zel::test::ReadFile(List()), listBefore) << "the list too";
    std::filesystem::remove_all(File(1) + ".tmp");
    std::filesystem::remove_all(List() + ".tmp");
}

} // namespace
} // namespace zel::ai::test
