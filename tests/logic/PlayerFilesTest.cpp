// The player's own files (profiles, saves) against what a downloaded level or save does
// through the game's own paths: a level's logic and the actions a save brings back run as
// data and cannot delete a profile or write a save; links planted beside the files never
// redirect a write; a named pipe in their place never stops the game. Each case ends with
// the player's files byte-identical and the game still answering.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "game/entities/ActionEvent.h"
#include "game/entities/EntityContainer.h"
#include "game/logic/Profile.h"
#include "kernel/CVar.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/FileServer.h"
#include "kernel/SystemPaths.h"
#include "kernel/Timer.h"
#include "logic/LogicTestUtil.h"

namespace zel::ai::test {
namespace {

constexpr const char* PLAYER_FILES_DEFS = "Def = { ScenePhysicsEntity = { class = \"ScenePhysicsEntity\" },\n"
                                          "  Thing = { class = \"BaseEntity\" },\n"
                                          "  Console = { class = \"LogicConsoleCommand\" },\n"
                                          "  Eval = { class = \"LogicEvalScript\" },\n"
                                          "  OnLoad = { class = \"LogicMapLoad\" } }\n";

// A level whose logic, once loaded, runs the text on its console entity after delay seconds
// (or, with the action "Eval", evaluates it as script on its script entity).
std::string PlayerFilesScene(const std::string& text, float delay, const char* action = "ExecCommand")
{
    const std::string target = std::string(action) == "Eval" ? "eval" : "console";
    return "<Scene><EntityContainer>"
           "<Entity Name=\"crate\" Def=\"Thing\" Pos=\"1 2 3\"/>"
           "<Entity Name=\"console\" Def=\"Console\" Pos=\"0 0 0\"/>"
           "<Entity Name=\"eval\" Def=\"Eval\" Pos=\"0 0 0\"/>"
           "<Entity Name=\"on_load\" Def=\"OnLoad\" Pos=\"0 0 0\"><ActionList Name=\"m_onLoad\">"
           "<FireAction Target=\"" + target + "\" Action=\"" + action + "\" Delay=\"" +
           std::to_string(delay) + "\" Params=\"" + text +
           "\"/></ActionList></Entity>"
           "</EntityContainer></Scene>";
}

class PlayerFilesTest : public LogicTest {
protected:
    void SetUp() override
    {
        LogicTest::SetUp();
        WriteBootFiles();
        Write("GameData/def/main.lua", PLAYER_FILES_DEFS);
        Write("scripts/zelsys.lua", zel::test::ReadFile(ShippedGameData() + "/scripts/zelsys.lua"));
        Write("scripts/zelprofile.lua", "default_profile = { Name = '', Levels = {} }\n");
        m_user = GetSystemPaths().userFolder.CStr();
        std::filesystem::remove_all(m_user + "/profiles");
        std::filesystem::remove_all(m_user + "/Saves");
        std::filesystem::remove_all(m_user + "/outside");
        CVar::Find("profile_name")->SetText("player");
        ASSERT_NE(Boot(), nullptr);
        Profile::DestroyInstance();
        Profile* p = Profile::CreateInstance();
        ASSERT_TRUE(p && p->Init());
        ASSERT_TRUE(p->Create("Alice"));
        ASSERT_TRUE(p->Create("Bob"));
        m_profiles = p->GetCount();
        std::filesystem::create_directories(m_user + "/outside");
        zel::test::WriteFile(Outside(), "the player's other file");
        zel::test::WriteFile(m_user + "/Saves/keep.sav", "the player's other save");
    }
    void TearDown() override
    {
        Profile::DestroyInstance();
        for (const char* folder : {"/profiles", "/Saves", "/outside"})
            std::filesystem::remove_all(m_user + folder);
        CVar::Find("profile_name")->SetText("player");
        ConCmdSystem::ClearBuffer();
        LogicTest::TearDown();
    }

    std::string Outside() const { return m_user + "/outside/secret.txt"; }
    std::string SavePath() const { return m_user + "/Saves/test.sav"; }
    // The file of the profile of that name.
    std::string ProfilePath(const char* profile) const
    {
        const Profile* p = Profile::Get();
        u32 id = 0;
        for (u32 i = 0; p && i < p->GetCount(); ++i)
            if (std::string(p->GetEntry(i).name.CStr()) == profile)
                id = p->GetEntry(i).id;
        EXPECT_NE(id, 0u) << profile;
        char name[32];
        std::snprintf(name, sizeof(name), "/profiles/%08u.prfl", id);
        return m_user + name;
    }

    // Every file of the player's profiles and saves, and the file beside them, by path.
    std::map<std::string, std::string> PlayersFiles() const
    {
        std::map<std::string, std::string> out;
        for (const char* folder : {"/profiles", "/Saves", "/outside"}) {
            std::error_code ec;
            for (const auto& entry : std::filesystem::directory_iterator(m_user + folder, ec))
                out[entry.path().string()] = entry.is_regular_file() ? zel::test::ReadFile(entry.path().string())
                                                                     : std::string("<not a regular file>");
        }
        return out;
    }

    void LoadLevel(const std::string& scene, bool fromSave = false)
    {
        m_level = WriteLevel("downloaded", "Mission = {}\n", scene);
        ASSERT_TRUE(logic->ResetLevel());
        ASSERT_TRUE(logic->LoadMap(m_level.c_str(), false, false, false, fromSave));
        if (!fromSave)
            logic->StartLevel();
    }

    void Seconds(float seconds)
    {
        for (float t = 0.0f; t < seconds; t += 0.25f)
            logic->Update(0.25f);
        ConCmdSystem::Execute();
    }

    // The game still answers the player: a profile save and a game save go through.
    void StillAnswers()
    {
        LogCapture log;
        EXPECT_TRUE(ConCmdSystem::ExecuteLine("profile_save", CONCMD_SOURCE_PLAYER));
        EXPECT_TRUE(ConCmdSystem::ExecuteLine("testSave", CONCMD_SOURCE_PLAYER));
        EXPECT_TRUE(log.Contains(LOG_CONSOLE, "Game saved to 'test.sav' ok"));
        EXPECT_EQ(Profile::Get()->GetCount(), m_profiles);
    }

    std::string m_user;
    std::string m_level;
    u32 m_profiles = 0;
};

// A level whose logic deletes a profile and overwrites the quick save on every launch.
TEST_F(PlayerFilesTest, ALevelsLogicCannotDeleteAProfileOrWriteASave)
{
    const auto before = PlayersFiles();
    LogCapture log(LOG_ERROR);
    LoadLevel(PlayerFilesScene("profile_delete Alice; testSave; profile_create Mallory", 0.0f));
    Seconds(1.0f);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "profile_delete: refused: it writes or deletes the player's own files, and "
                                        "this line is data text, not the player's"));
    EXPECT_TRUE(log.ContainsAny("testSave: refused"));
    EXPECT_TRUE(log.ContainsAny("profile_create: refused"));
    EXPECT_EQ(PlayersFiles(), before);
    StillAnswers();
}

// Making and deleting profiles are the player's menu clicks. A level's script is refused,
// and so is script text that reaches the menu's functions while the player clicks: a call
// from its own function, a tail call, a chunk named like the menu's file, a coroutine.
// The menu's own function answering the player's input goes through.
TEST_F(PlayerFilesTest, OnlyThePlayersMenuInputMakesOrDeletesAProfile)
{
    WriteProfileMenu();
    FixedPath menuFile;
    ASSERT_TRUE(FileServer::Get()->GetFullPath("UI/Scripts/TestProfileMenu.lua", menuFile));
    const auto before = PlayersFiles();
    Timer::Tick(); // the refusals logged are bounded a frame
    {
        LogCapture log(LOG_ERROR);
        LoadLevel(PlayerFilesScene("DeleteProfile('Alice'); CreateProfile('Mallory')", 0.0f, "Eval"));
        Seconds(0.5f);
        EXPECT_TRUE(log.Contains(LOG_ERROR, "DeleteProfile: refused: only the player's own input to the menu may "
                                            "make or delete a profile, and this call comes from 'eval_script'"));
        EXPECT_TRUE(log.ContainsAny("CreateProfile: refused"));
    }
    EXPECT_EQ(PlayersFiles(), before);

    ASSERT_TRUE(RunScript("function LevelCall(name) local r = MenuDeleteProfile(name) return r end\n"
                          "function LevelTailCall(name) return MenuDeleteProfile(name) end\n"
                          "Forged = loadstring('local r = DeleteProfile(...) return tostring(r)', '" +
                          std::string(menuFile.CStr()) +
                          "')\n"
                          "function InCoroutine(name) return coroutine.wrap(MenuDeleteProfile)(name) end\n"));
    for (const char* function : {"LevelCall", "LevelTailCall", "Forged", "InCoroutine"}) {
        Timer::Tick();
        LogCapture log(LOG_ERROR);
        EXPECT_EQ(MenuCall(function, "Alice"), "nil") << function;
        EXPECT_TRUE(log.ContainsAny("DeleteProfile: refused")) << function;
    }
    EXPECT_EQ(MenuCall("MenuDeleteProfile", "Alice", false), "nil") << "the menu's function, no input";
    EXPECT_EQ(MenuCall("MenuCreateProfile", "Mallory", false), "false");
    EXPECT_EQ(PlayersFiles(), before);

    // A script in a loop logs a few lines a frame, not one a call.
    Timer::Tick();
    {
        LogCapture log(LOG_ERROR);
        ASSERT_TRUE(RunScript("for i = 1, 1000 do DeleteProfile('Alice') end"));
        EXPECT_EQ(log.Lines().size(), 4u);
        EXPECT_TRUE(log.ContainsAny("further refusals this frame are not logged"));
    }

    const std::string alice = ProfilePath("Alice");
    EXPECT_EQ(MenuCall("MenuCreateProfile", "Carol"), "true");
    EXPECT_EQ(MenuCall("MenuDeleteProfile", "Alice"), "nil");
    EXPECT_LT(Profile::Get()->FindIdByName("Alice"), 0);
    EXPECT_FALSE(std::filesystem::exists(alice));
    EXPECT_TRUE(std::filesystem::exists(ProfilePath("Carol")));
}

// A save holding the level's console entity and a pending action with the commands: the
// player's F9 brings it back, the action runs as level data and is refused; an action the
// restored target does not have (which no level could queue) is dropped on load.
TEST_F(PlayerFilesTest, ActionsASaveBringsBackRunAsLevelDataOnly)
{
    LoadLevel(PlayerFilesScene("profile_delete Alice; profile_create Mallory", 30.0f));
    Seconds(0.5f);
    ASSERT_EQ(ActionEventManager::Get()->GetCount(), 1u);
    ASSERT_TRUE(ConCmdSystem::ExecuteLine("testSave", CONCMD_SOURCE_PLAYER));
    const std::string saved = zel::test::ReadFile(SavePath());
    ASSERT_FALSE(saved.empty());

    const auto before = PlayersFiles();
    {
        LogCapture log(LOG_ERROR);
        LoadLevel(PlayerFilesScene("", 30.0f), true);
        ASSERT_TRUE(logic->LoadGame(SavePath().c_str(), FILE_ACCESS_TRUSTED));
        ASSERT_EQ(ActionEventManager::Get()->GetCount(), 1u);
        Seconds(31.0f);
        EXPECT_TRUE(log.ContainsAny("profile_delete: refused: it writes or deletes the player's own files"));
        EXPECT_TRUE(log.ContainsAny("profile_create: refused"));
    }
    EXPECT_EQ(PlayersFiles(), before);

    // The same save with the action renamed to one the console entity does not have.
    std::string forged = saved;
    const size_t at = forged.find("ExecCommand");
    ASSERT_NE(at, std::string::npos);
    forged.replace(at, 11, "ExecCommanX");
    zel::test::WriteFile(SavePath(), forged);
    {
        LogCapture log(LOG_ERROR);
        LoadLevel(PlayerFilesScene("", 30.0f), true);
        ASSERT_TRUE(logic->LoadGame(SavePath().c_str(), FILE_ACCESS_TRUSTED));
        EXPECT_EQ(ActionEventManager::Get()->GetCount(), 0u);
        EXPECT_TRUE(log.ContainsAny("'ExecCommanX' is no action of a restored entity"));
    }
    StillAnswers();
}

// Links planted at the temporary names of the quick save and of a profile: the player's
// own saves write the files themselves, and the file the links point to keeps its bytes.
TEST_F(PlayerFilesTest, PlantedLinksNeverRedirectASaveOrAProfile)
{
    LoadLevel(PlayerFilesScene("", 30.0f));
    // Bob, the profile made last, is the current one: profile_save writes his file.
    ASSERT_STREQ(Profile::Get()->GetName(), "Bob");
    for (const std::string& temporary : {SavePath() + ".tmp", ProfilePath("Bob") + ".tmp"})
        ASSERT_EQ(::symlink(Outside().c_str(), temporary.c_str()), 0) << temporary;
    ASSERT_EQ(::symlink(Outside().c_str(), SavePath().c_str()), 0);
    LogCapture log;
    EXPECT_TRUE(ConCmdSystem::ExecuteLine("testSave", CONCMD_SOURCE_PLAYER));
    EXPECT_TRUE(log.Contains(LOG_CONSOLE, "Game saved to 'test.sav' ok"));
    EXPECT_TRUE(ConCmdSystem::ExecuteLine("profile_save", CONCMD_SOURCE_PLAYER));
    EXPECT_EQ(zel::test::ReadFile(Outside()), "the player's other file");
    // What the two saves logged, for a failure to name its cause.
    std::string problems;
    for (const LogCapture::Line& line : log.Lines())
        if (line.level & LOG_MASK_PROBLEMS)
            problems += "\n  " + line.text;
    for (const std::string& path : {SavePath(), ProfilePath("Bob")}) {
        struct stat st;
        ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path << problems;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << path << problems;
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path + ".tmp")))
            << path << " (current profile '" << Profile::Get()->GetName() << "')" << problems;
    }
    // What was written is the game's: the save loads, the profile reads back.
    LoadLevel(PlayerFilesScene("", 30.0f), true);
    EXPECT_TRUE(logic->LoadGame(SavePath().c_str(), FILE_ACCESS_TRUSTED));
    EXPECT_TRUE(Profile::Get()->Load("Alice"));
    EXPECT_TRUE(Profile::Get()->Load("Bob"));
}

// The player's save damaged (cut short, bytes changed) is refused with an ERROR, and no
// line about the refusal is quieter than a warning, which a player's log (warnings and
// errors only) would drop: seeded cuts anywhere in a real save, and seeded bytes changed
// in its first third (the headers and the entity records; the fixed tables follow).
// SAVE_DAMAGE_SEED=<seed> runs another set.
TEST_F(PlayerFilesTest, EveryDamagedSaveRefusedIsLoggedAsAProblem)
{
    LoadLevel(PlayerFilesScene("", 30.0f));
    ASSERT_TRUE(ConCmdSystem::ExecuteLine("testSave", CONCMD_SOURCE_PLAYER));
    const std::string good = zel::test::ReadFile(SavePath());
    ASSERT_GT(good.size(), 64u);
    const char* chosen = std::getenv("SAVE_DAMAGE_SEED");
    const u32 seed = chosen && *chosen ? u32(std::strtoul(chosen, nullptr, 10)) : 126u;
    std::printf("SAVE_DAMAGE_SEED=%u\n", seed);
    std::mt19937 random(seed);
    const auto below = [&](size_t n) { return size_t(random() % n); };

    // 24 files: fewer lines from one place than the log writes in a window.
    std::vector<std::pair<std::string, std::string>> damaged;
    for (int i = 0; i < 24; ++i) {
        std::string bytes = good;
        std::string what;
        if (i % 2 == 0) {
            bytes.resize(1 + below(good.size() - 1));
            what = "cut at " + std::to_string(bytes.size());
        } else {
            what = "bytes changed at";
            for (int k = 0, n = 1 + int(below(4)); k < n; ++k) {
                const size_t at = below(good.size() / 3);
                bytes[at] = char(random());
                what += " " + std::to_string(at);
            }
        }
        damaged.emplace_back(what, bytes);
    }
    bool recordRefused = false;
    for (const auto& [what, bytes] : damaged) {
        SCOPED_TRACE("SAVE_DAMAGE_SEED=" + std::to_string(seed) + ", " + what);
        zel::test::WriteFile(SavePath(), bytes);
        LoadLevel(PlayerFilesScene("", 30.0f), true);
        LogCapture log;
        if (logic->LoadGame(SavePath().c_str(), FILE_ACCESS_TRUSTED))
            continue; // a change the records take as a value
        bool error = false;
        for (const LogCapture::Line& line : log.Lines()) {
            error = error || line.level == LOG_ERROR;
            if (line.text.find("Failed to load") != std::string::npos) {
                EXPECT_TRUE(line.level == LOG_WARNING || line.level == LOG_ERROR) << line.level << " " << line.text;
            }
            recordRefused = recordRefused || line.text.find("the record of entity") != std::string::npos;
        }
        EXPECT_TRUE(error) << "a damaged save refused without an ERROR";
    }
    EXPECT_TRUE(recordRefused) << "no damage reached the entity records";
    StillAnswers();
}

// Named pipes in place of the quick save and of a profile: a blocking open would never
// return; the game refuses them at once and goes on.
TEST_F(PlayerFilesTest, NamedPipesInPlaceOfASaveOrAProfileNeverStopTheGame)
{
    LoadLevel(PlayerFilesScene("", 30.0f));
    const std::string alice = ProfilePath("Alice");
    std::filesystem::remove(alice);
    ASSERT_EQ(::mkfifo(alice.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(SavePath().c_str(), 0600), 0);
    const auto before = PlayersFiles();
    LogCapture log(LOG_ERROR);
    EXPECT_FALSE(Profile::Get()->Load("Alice"));
    // A new start of the profiles reads the list and the current profile again.
    Profile::DestroyInstance();
    Profile* p = Profile::CreateInstance();
    ASSERT_NE(p, nullptr);
    p->Init();
    LoadLevel(PlayerFilesScene("", 30.0f), true);
    EXPECT_FALSE(logic->LoadGame(SavePath().c_str(), FILE_ACCESS_TRUSTED));
    EXPECT_TRUE(log.ContainsAny("is not a regular file, refused"));
    EXPECT_EQ(PlayersFiles(), before);
    LoadLevel(PlayerFilesScene("", 30.0f));
    Seconds(0.5f);
    EXPECT_TRUE(p->Load("Bob"));
}

// The profile list lost (a pipe in its place, or text a download wrote over it): the next
// start makes a fresh profile in a file of its own, and the player's profiles stay.
TEST_F(PlayerFilesTest, ALostProfileListNeverCostsTheProfiles)
{
    const std::string alicePath = ProfilePath("Alice");
    const std::string bobPath = ProfilePath("Bob");
    const std::string alice = zel::test::ReadFile(alicePath);
    const std::string bob = zel::test::ReadFile(bobPath);
    const std::string list = m_user + "/profiles/list.dat";
    for (bool pipe : {true, false}) {
        std::filesystem::remove(list);
        if (pipe)
            ASSERT_EQ(::mkfifo(list.c_str(), 0600), 0);
        else
            zel::test::WriteFile(list, "// generated by zelengine, do not modify\r\n");
        LogCapture log(LOG_ERROR);
        Profile::DestroyInstance();
        Profile* p = Profile::CreateInstance();
        ASSERT_TRUE(p && p->Init()) << pipe;
        EXPECT_FALSE(log.Lines().empty()) << pipe;
        EXPECT_EQ(zel::test::ReadFile(alicePath), alice) << pipe;
        EXPECT_EQ(zel::test::ReadFile(bobPath), bob) << pipe;
        EXPECT_GT(p->GetEntry(0).id, m_profiles) << pipe;
    }
}

} // namespace
} // namespace zel::ai::test
