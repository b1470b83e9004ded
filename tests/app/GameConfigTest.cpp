// Configuration files: the saved file byte for byte, loading it back, the variables and
// texts that are never written, and a save that fails leaving the old file alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/GameConfig.h"
#include "kernel/CVar.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/FileServer.h"
#include "kernel/InputSystem.h"
#include "kernel/KeyBindings.h"
#include "kernel/Str.h"
#include "kernel/SystemPaths.h"
#include "kernel/FileTestUtil.h"
#include "support/TestUtil.h"

namespace zel {
namespace {

using test::LogCapture;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

CVar cfgtest_archived("cfgtest_archived", CVAR_INT, "1", CVAR_ARCHIVE);
CVar cfgtest_default("cfgtest_default", CVAR_INT, "5", CVAR_ARCHIVE);
CVar cfgtest_float("cfgtest_float", CVAR_FLOAT, "1.0", CVAR_ARCHIVE);
CVar cfgtest_comment("cfgtest_comment", CVAR_STRING, "", CVAR_ARCHIVE);
CVar cfgtest_quote("cfgtest_quote", CVAR_STRING, "", CVAR_ARCHIVE);
CVar cfgtest_nosave("cfgtest_nosave", CVAR_INT, "0", CVAR_ARCHIVE | CVAR_NOSAVE);
CVar cfgtest_secret("cfgtest_secret", CVAR_STRING, "", CVAR_ARCHIVE | CVAR_SECRET);
CVar cfgtest_plain("cfgtest_plain", CVAR_INT, "0", CVAR_NONE);

std::string DataFile(const char* name)
{
    const char* root = std::getenv("ZEL_TEST_DATA");
    const std::filesystem::path base =
        root ? std::filesystem::path(root) : std::filesystem::path(__FILE__).parent_path().parent_path() / "data";
    return (base / "app" / name).string();
}

class GameConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!ConCmdSystem::FindCommand("exec"))
            ConCmdSystem::RegisterBuiltins();
        InputSystem::Init();
        RegisterConfigCommands();
        ConCmdSystem::ClearBuffer();
        // Only this test's variables are saved while it runs.
        for (u32 i = 0; i < CVarRegistry::GetCount(); ++i) {
            CVar* var = CVarRegistry::GetAt(i);
            if (std::string(var->GetName()).rfind("cfgtest_", 0) != 0) {
                m_savedFlags[var] = var->GetFlags();
                var->SetFlags(var->GetFlags() & ~CVAR_ARCHIVE);
            }
        }
        for (CVar* var : {&cfgtest_archived, &cfgtest_default, &cfgtest_float, &cfgtest_comment, &cfgtest_quote,
                          &cfgtest_nosave, &cfgtest_secret, &cfgtest_plain})
            var->SetText(var->GetDefaultText());
        // Likewise only its aliases: those earlier tests defined (the shipped config's) wait
        // outside until it ends.
        while (ConCmdSystem::GetAliasCount() > 0) {
            const ConAlias* alias = ConCmdSystem::GetAliasAt(0);
            m_savedAliases.push_back({alias->name, alias->value ? alias->value : "", alias->source});
            ConCmdSystem::RemoveAlias(alias->name);
        }
    }
    void TearDown() override
    {
        for (auto& [var, flags] : m_savedFlags)
            var->SetFlags(flags);
        RemoveTestAliases();
        for (const SavedAlias& a : m_savedAliases)
            ConCmdSystem::SetAlias(a.name.c_str(), a.value.c_str(), a.source);
        InputSystem::Shutdown();
        ConCmdSystem::ClearBuffer();
    }
    static void RemoveTestAliases()
    {
        for (u32 i = ConCmdSystem::GetAliasCount(); i > 0; --i) {
            const ConAlias* alias = ConCmdSystem::GetAliasAt(i - 1);
            if (std::string(alias->name).rfind("cfgtest", 0) == 0)
                ConCmdSystem::RemoveAlias(alias->name);
        }
    }
    // A line the player typed in the console.
    static void Console(const char* text)
    {
        ConCmdSystem::AppendText(text, CONCMD_SOURCE_PLAYER);
        ConCmdSystem::AppendText("\n", CONCMD_SOURCE_PLAYER);
        ConCmdSystem::Execute();
    }
    // The state the golden file was written from.
    static void MakeFixture()
    {
        Console("bind xinput_a \"say go; wait\"");
        Console("bind ctrl+a +cfgtest_boost 6");
        Console("bind mouse1 cfgtest_fire");
        Console("bind a +cfgtest_fwd");
        cfgtest_archived.SetInt(7);
        cfgtest_float.SetFloat(2.5f);
        cfgtest_comment.SetText("a // b # c; d");
        cfgtest_nosave.SetInt(3);
        cfgtest_secret.SetText("hunter2");
        cfgtest_plain.SetInt(9);
        Console("alias cfgtest_go \"echo go; wait\"");
        Console("alias cfgtest_b \"bind b +cfgtest_fwd\"");
    }

    TempDir m_dir;
    std::map<CVar*, u32> m_savedFlags;
    struct SavedAlias {
        std::string name, value;
        ConCmdSource source;
    };
    std::vector<SavedAlias> m_savedAliases;
};

TEST_F(GameConfigTest, SaveWritesTheGoldenFileAndLoadRestoresIt)
{
    MakeFixture();
    const std::string path = m_dir.File("user_config.cfg");
    ASSERT_TRUE(SaveConfig(path.c_str(), false));
    const std::string golden = ReadFile(DataFile("user_config.cfg"));
    ASSERT_FALSE(golden.empty()) << "missing " << DataFile("user_config.cfg");
    EXPECT_EQ(ReadFile(path), golden);
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

    // Forget everything the file holds, then read it back.
    Console("unbindall");
    Console("bind b +cfgtest_other");
    cfgtest_archived.SetInt(1);
    cfgtest_float.SetFloat(1.0f);
    cfgtest_comment.SetText("");
    RemoveTestAliases();
    LoadConfig(path.c_str());

    EXPECT_EQ(cfgtest_archived.GetInt(), 7);
    EXPECT_FLOAT_EQ(cfgtest_float.GetFloat(), 2.5f);
    EXPECT_STREQ(cfgtest_comment.GetText(), "a // b # c; d");
    EXPECT_STREQ(ConCmdSystem::GetAlias("cfgtest_go"), "echo go; wait");
    const KeyBindings& bindings = InputSystem::Get()->GetBindings();
    ASSERT_EQ(bindings.GetCount(), 4u); // "unbindall" removed b
    EXPECT_STREQ(KeyBindings::FormatKeys(bindings.GetAt(1).keys).CStr(), "ctrl+a");
    EXPECT_EQ(bindings.GetAt(1).modeMask, 6u);
    EXPECT_STREQ(bindings.GetAt(3).command.CStr(), "say go; wait");

    const std::string again = m_dir.File("again.cfg");
    ASSERT_TRUE(SaveConfig(again.c_str(), false));
    EXPECT_EQ(ReadFile(again), golden);
}

TEST_F(GameConfigTest, OnlyChangedLeavesDefaultsOut)
{
    MakeFixture();
    const std::string path = m_dir.File("changed.cfg");
    ASSERT_TRUE(SaveConfig(path.c_str(), true));
    const std::string text = ReadFile(path);
    EXPECT_NE(text.find("seta cfgtest_archived \"7\"\r\n"), std::string::npos);
    EXPECT_EQ(text.find("cfgtest_default"), std::string::npos);
    EXPECT_EQ(text.find("cfgtest_quote"), std::string::npos);
    EXPECT_EQ(text.find("cfgtest_nosave"), std::string::npos);
    EXPECT_EQ(text.find("cfgtest_secret"), std::string::npos);
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
}

TEST_F(GameConfigTest, TextsThatWouldNotReadBackAreSkippedWithAWarning)
{
    cfgtest_archived.SetInt(7);
    cfgtest_quote.SetText("x\"; quit; \"");
    cfgtest_comment.SetText("line\nquit");
    Console("alias cfgtest_q 'echo \"hi\"'");
    ConCmdSystem::SetAlias("cfgtest_a;quit", "echo", CONCMD_SOURCE_PLAYER);
    Console("bind b 'say \"hi\"'");
    Console("bind c +cfgtest_fwd");
    const std::string longValue(CONCMD_MAX_LINE, 'v');
    cfgtest_default.SetText("6");
    CVar* longVar = &cfgtest_plain;
    longVar->SetFlags(CVAR_ARCHIVE);
    CVar longString("cfgtest_long", CVAR_STRING, "");
    CVarRegistry::Register(&longString);
    longString.SetFlags(CVAR_ARCHIVE);
    longString.SetText(longValue.c_str());

    LogCapture log;
    const std::string path = m_dir.File("quotes.cfg");
    ASSERT_TRUE(SaveConfig(path.c_str(), false));
    CVarRegistry::Unregister(&longString);
    longVar->SetFlags(CVAR_NONE);

    const std::string text = ReadFile(path);
    EXPECT_EQ(text.find("cfgtest_quote"), std::string::npos);
    EXPECT_EQ(text.find("cfgtest_comment"), std::string::npos);
    EXPECT_EQ(text.find("cfgtest_q "), std::string::npos);
    EXPECT_EQ(text.find("cfgtest_a;quit"), std::string::npos);
    EXPECT_EQ(text.find("bind b"), std::string::npos);
    EXPECT_EQ(text.find("cfgtest_long"), std::string::npos);
    EXPECT_NE(text.find("seta cfgtest_archived \"7\"\r\n"), std::string::npos);
    EXPECT_NE(text.find("bind c \"+cfgtest_fwd\"\r\n"), std::string::npos);
    EXPECT_TRUE(log.Contains(LOG_WARNING, "SaveConfig: seta 'cfgtest_quote' is not saved"));
    EXPECT_TRUE(log.Contains(LOG_WARNING, "SaveConfig: seta 'cfgtest_comment' is not saved"));
    EXPECT_TRUE(log.Contains(LOG_WARNING, "SaveConfig: seta 'cfgtest_long' is not saved"));
    EXPECT_TRUE(log.Contains(LOG_WARNING, "SaveConfig: alias 'cfgtest_q' is not saved"));
    EXPECT_TRUE(log.Contains(LOG_WARNING, "SaveConfig: alias 'cfgtest_a;quit' is not saved"));
    EXPECT_TRUE(log.Contains(LOG_WARNING, "KeyBindings::WriteBindings: the command of 'b'"));
}

TEST_F(GameConfigTest, FailedSaveKeepsThePreviousFile)
{
    const std::string path = m_dir.File("user_config.cfg");
    WriteFile(path, "previous");
    {
        // The temporary file cannot be created (its folder is a file).
        WriteFile(m_dir.File("plain"), "x");
        LogCapture log;
        EXPECT_FALSE(SaveConfig(m_dir.File("plain/a.cfg").c_str(), false));
        EXPECT_TRUE(log.ContainsAny("SaveConfig: cannot create '" + m_dir.File("plain/a.cfg.tmp") + "'"));
    }
    {
        // The final name cannot be replaced (it is a folder that is not empty).
        const std::string folder = m_dir.File("folder.cfg");
        WriteFile(folder + "/inside", "x");
        LogCapture log;
        EXPECT_FALSE(SaveConfig(folder.c_str(), false));
        EXPECT_TRUE(log.Contains(LOG_ERROR, "SaveConfig: cannot replace"));
        EXPECT_FALSE(std::filesystem::exists(folder + ".tmp"));
        EXPECT_EQ(ReadFile(folder + "/inside"), "x");
    }
    EXPECT_EQ(ReadFile(path), "previous");
    ASSERT_TRUE(SaveConfig(path.c_str(), false));
    EXPECT_EQ(ReadFile(path).rfind("// generated by zelengine, do not modify\r\n", 0), 0u);
}

TEST_F(GameConfigTest, EmptyNamesAreErrors)
{
    LogCapture log;
    cfgtest_archived.SetInt(7);
    LoadConfig("");
    LoadConfig(nullptr);
    EXPECT_FALSE(SaveConfig("", false));
    EXPECT_FALSE(SaveConfig(nullptr, true));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "LoadConfig: empty config file name"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "SaveConfig: empty config file name"));
    EXPECT_EQ(ConCmdSystem::GetBufferLength(), 0u);
    EXPECT_EQ(cfgtest_archived.GetInt(), 7);
}

// What the start reads of the configuration before running it: the last set or seta
// line that names the variable, as the console would split the text.
TEST(FindSettingInText, FindsTheLastSetLineAsTheConsoleSplitsIt)
{
    struct Case {
        const char* text;
        bool found;
        const char* value;
    };
    const Case cases[] = {
        {"set r_device null", true, "null"},
        {"seta r_device \"gl\"\r\n", true, "gl"},
        {"set r_device gl; wait 300; set r_device null; quit", true, "null"},
        {"set r_width 640\nseta r_device null\nset r_device gl\n", true, "gl"},
        {"// set r_device null\n# set r_device null\nset r_width 1", false, ""},
        {"echo \"x; set r_device null\"", false, ""},
        {"set r_device null // the server", true, "null"},
        {"r_device null", false, ""},       // not a set line: the console refuses it too
        {"set r_devices null", false, ""},  // another variable
        {"set r_device", false, ""},        // no value
        {"", false, ""},
    };
    for (const Case& c : cases) {
        std::string value;
        EXPECT_EQ(FindSettingInText(c.text, "r_device", value), c.found) << c.text;
        if (c.found)
            EXPECT_EQ(value, c.value) << c.text;
    }
    std::string value;
    EXPECT_FALSE(FindSettingInText(nullptr, "r_device", value));
    // A line longer than the console takes is read as far as the console reads it.
    const std::string longLine = "set r_device null " + std::string(5000, 'x');
    EXPECT_FALSE(FindSettingInText(longLine.c_str(), "r_device", value));
}

TEST_F(GameConfigTest, LoadConfigReadsPathsWithApostrophesAndSemicolons)
{
    const std::string path = m_dir.File("o'brien; C# //x/user_config.cfg");
    WriteFile(path, "seta cfgtest_archived 42\r\n");
    LoadConfig(path.c_str());
    EXPECT_EQ(cfgtest_archived.GetInt(), 42);
}

// The user folder of these tests: a documents folder inside the test's own folder.
class SaveCommandsTest : public GameConfigTest {
protected:
    void SetUp() override
    {
        GameConfigTest::SetUp();
        setenv("XDG_DOCUMENTS_DIR", m_dir.File("docs").c_str(), 1);
        InitSystemPaths();
        m_user = GetSystemPaths().userFolder.CStr();
        std::filesystem::create_directories(m_user);
    }
    void TearDown() override
    {
        unsetenv("XDG_DOCUMENTS_DIR");
        InitSystemPaths();
        GameConfigTest::TearDown();
    }
    std::string m_user;
};

// A mod's "autoexec.cfg", run as the game runs it at every start, names the player's
// settings and profile list: both stay byte-identical, and the player's own save still
// goes through.
TEST_F(SaveCommandsTest, AModsAutoexecCannotReplaceTheSettingsOrTheProfileList)
{
    const std::string settings = "bind f5 \"testSave\"\r\nseta cfgtest_archived \"3\"\r\n";
    const std::string list = std::string("\x01\0\0\0\x01\0\0\0\x01\0\0\0\x05\0\0\0Alice", 21);
    WriteFile(m_user + "/" + USER_CONFIG_NAME, settings);
    WriteFile(m_user + "/profiles/list.dat", list);
    WriteFile(m_dir.File("mod/autoexec.cfg"), "cfg_forceSave user_config.cfg\ncfg_forceSave profiles/list.dat\n"
                                              "cfg_forceSaveNonDefaults\nexec user_config.cfg\n");
    WriteFile(m_dir.File("DataSources.txt"), m_dir.File("mod") + "\n");
    ASSERT_TRUE(FileServer::Get()->Initialize(m_dir.File("DataSources.txt").c_str()));
    {
        LogCapture log(LOG_ERROR);
        LoadConfig("autoexec.cfg");
        for (const char* refused : {"cfg_forceSave: refused: it writes or deletes the player's own files, and this "
                                    "line is data text, not the player's",
                                    "cfg_forceSaveNonDefaults: refused",
                                    "exec: refused: 'user_config.cfg' is one of the player's own files"})
            EXPECT_TRUE(log.ContainsAny(refused)) << refused;
    }
    EXPECT_EQ(ReadFile(m_user + "/" + USER_CONFIG_NAME), settings);
    EXPECT_EQ(ReadFile(m_user + "/profiles/list.dat"), list);
    FileServer::Get()->Shutdown();
    Console("cfg_forceSave");
    EXPECT_NE(ReadFile(m_user + "/" + USER_CONFIG_NAME).find("cfgtest_archived"), std::string::npos);
}

// A link planted at the settings file's temporary name, and one in place of the file
// itself: the player's save writes the settings file and never the file they point to.
TEST_F(SaveCommandsTest, PlantedLinksNeverRedirectTheSettings)
{
    const std::string outside = m_dir.File("outside.txt");
    WriteFile(outside, "the player's other file");
    const std::string path = m_user + "/" + USER_CONFIG_NAME;
    for (const std::string& planted : {path + ".tmp", path}) {
        std::filesystem::remove(path);
        ASSERT_EQ(::symlink(outside.c_str(), planted.c_str()), 0) << planted;
        cfgtest_archived.SetInt(7);
        Console("cfg_forceSave");
        EXPECT_EQ(ReadFile(outside), "the player's other file") << planted;
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path))) << planted;
        EXPECT_NE(ReadFile(path).find("seta cfgtest_archived \"7\""), std::string::npos) << planted;
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path + ".tmp"))) << planted;
    }
}

// Whose text the game's "config.cfg" is, as the start runs it: the player's only when the
// look-up finds the regular file in the folder the game is installed in, however the
// data-source list reaches that folder; data text (its player-only line refused) for a
// link there into a downloaded level's folder or to another file of the game's folder
// itself, for the file of a folder the game was
// started from with -ds, for a mod's listed folder, and when the game's folder is not
// known. An archive's file never wins over the game's own loose one.
TEST_F(SaveCommandsTest, TheGamesOwnConfigurationIsThePlayersOnlyWhereTheGameIsInstalled)
{
    struct TrustCase {
        const char* name;
        const char* sources;     // the data-source list, in the working folder
        const char* workingDir;  // below the case's folder: "game" or "downloads"
        const char* listName;    // the list as the command line names it
        const char* linkTo;      // game/config.cfg is a link to this file below the case's folder
        bool modConfig;          // mod/config.cfg exists
        bool archiveConfig;      // mod.pak holds a config.cfg
        bool gameFolderKnown;
        bool players;
    };
    const TrustCase cases[] = {
        {"the game's own file", "gamedata\n", "game", "DataSources.txt", nullptr, false, false, true, true},
        {"a link into a level's folder", "gamedata\n", "game", "DataSources.txt",
         "game/gamedata/levels/downloaded/config.cfg", false, false, true, false},
        {"a link to a file of the game's folder itself", "gamedata\n", "game", "DataSources.txt", "game/other.cfg",
         false, false, true, false},
        {"-ds from a downloads folder", "../game/gamedata\n", "downloads", "list.txt", nullptr, false, false, true,
         false},
        {"the game folder listed as gamedata/..", "gamedata/..\ngamedata\n", "game", "DataSources.txt", nullptr, false,
         false, true, true},
        {"a mod's folder listed first", "../mod\ngamedata\n", "game", "DataSources.txt", nullptr, true, false, true,
         false},
        {"an archive's file", "gamedata\n../mod.pak\n", "game", "DataSources.txt", nullptr, false, true, true, true},
        {"no game folder known", "gamedata\n", "game", "DataSources.txt", nullptr, false, false, false, false},
    };
    int n = 0;
    for (const TrustCase& c : cases) {
        const std::string root = m_dir.File("case" + std::to_string(n));
        const std::string probe = "probe" + std::to_string(n++) + ".cfg";
        const std::string text = "cfg_forceSave " + probe + "\n";
        WriteFile(root + "/game/gamedata/levels/downloaded/config.cfg", text);
        WriteFile(root + "/game/other.cfg", text);
        if (c.linkTo)
            ASSERT_EQ(::symlink((root + "/" + c.linkTo).c_str(), (root + "/game/config.cfg").c_str()), 0);
        else
            WriteFile(root + "/game/config.cfg", text);
        WriteFile(root + "/downloads/config.cfg", text);
        if (c.modConfig)
            WriteFile(root + "/mod/config.cfg", text);
        if (c.archiveConfig)
            test::WritePak(root + "/mod.pak", {{"config.cfg", text}});
        const std::string working = root + "/" + c.workingDir;
        WriteFile(working + "/" + c.listName, c.sources);
        SetGameFolder(c.gameFolderKnown ? (root + "/game").c_str() : "");
        {
            test::WorkingDir cwd(working);
            ASSERT_TRUE(cwd.Ok());
            ASSERT_TRUE(FileServer::Get()->Initialize(c.listName)) << c.name;
            LogCapture log(LOG_ERROR);
            LoadGameConfig("config.cfg");
            FileServer::Get()->Shutdown();
            EXPECT_EQ(std::filesystem::exists(m_user + "/" + probe), c.players) << c.name;
            EXPECT_EQ(log.ContainsAny("cfg_forceSave: refused"), !c.players) << c.name;
        }
    }
    InitSystemPaths();
}

TEST_F(SaveCommandsTest, NamesAreRelativeToTheUserFolder)
{
    cfgtest_archived.SetInt(7);
    LogCapture log;
    Console("cfg_forceSaveNonDefaults a.cfg");
    const std::string text = ReadFile(m_user + "/a.cfg");
    EXPECT_NE(text.find("seta cfgtest_archived \"7\""), std::string::npos);
    EXPECT_EQ(text.find("cfgtest_default"), std::string::npos);
    EXPECT_TRUE(log.Contains(LOG_CONSOLE, "User config is saved to '" + m_user + "/a.cfg'"));

    Console("cfg_forceSave");
    EXPECT_NE(ReadFile(m_user + "/" + USER_CONFIG_NAME).find("cfgtest_default"), std::string::npos);
    // A folder of the name's own is made inside the user folder.
    Console("cfg_forceSave profiles/second.cfg");
    EXPECT_NE(ReadFile(m_user + "/profiles/second.cfg").find("cfgtest_default"), std::string::npos);

    // A folder where the file should be: the save fails and says so.
    WriteFile(m_user + "/plain", "x");
    Console("cfg_forceSave plain/x.cfg");
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Failed to save config to file '" + m_user + "/plain/x.cfg'"));
}

// The attack of a script or a mod's configuration: an alias that would run a shell command
// written over the shell's start-up file, or anywhere else outside the user folder.
TEST_F(SaveCommandsTest, NamesOutsideTheUserFolderAreRefusedWhoeverAsks)
{
    const std::string bashrc = m_dir.File("home/.bashrc");
    WriteFile(bashrc, "export PATH\n");
    const std::string escape = "../../../../" + std::string(std::filesystem::path(m_dir.Path()).filename()) + "_x.cfg";
    const std::string tooLong(MAX_PATH_LEN, 'n');
    Console("alias cfgtest_a \"$(touch /tmp/x)\"");

    for (ConCmdSource source : {CONCMD_SOURCE_PLAYER, CONCMD_SOURCE_TRUSTED}) {
        for (const char* command : {"cfg_forceSave", "cfg_forceSaveNonDefaults"}) {
            for (const std::string& name : {bashrc, escape, std::string("sub/../../x.cfg"), tooLong}) {
                LogCapture log(LOG_ERROR);
                ConCmdSystem::AppendText((std::string(command) + " \"" + name + "\"\n").c_str(), source);
                ConCmdSystem::Execute();
                EXPECT_TRUE(log.Contains(LOG_ERROR, std::string(command) + ": refused '" + name + "'")) << name;
                EXPECT_TRUE(log.Contains(LOG_ERROR, "Failed to save config to file '" + name + "'")) << name;
            }
        }
    }
    EXPECT_EQ(ReadFile(bashrc), "export PATH\n");
    std::filesystem::path climbed = std::filesystem::path(m_user);
    for (int i = 0; i < 4; ++i)
        climbed = climbed.parent_path();
    EXPECT_FALSE(std::filesystem::exists(climbed / (std::filesystem::path(m_dir.Path()).filename().string() + "_x.cfg")));
    EXPECT_FALSE(std::filesystem::exists(m_dir.File("docs/My Games/x.cfg")));
}

// Every key of the table, bound alone and in combinations with the keys that the console
// would split or comment, reads back from the saved file as it was; no part of a binding
// runs as a command of its own.
TEST_F(GameConfigTest, EveryKeyNameRoundTripsThroughTheSavedFile)
{
    static int s_markers = 0;
    if (!ConCmdSystem::FindCommand("cfgtest_marker"))
        ConCmdSystem::RegisterCommand("cfgtest_marker", [](const ConCmdArgs&) { ++s_markers; });
    KeyBindings& bindings = InputSystem::Get()->GetBindings();
    struct Expected {
        std::string keys;
        std::string command;
        u32 mode;
    };
    std::vector<Expected> expected;
    for (u32 code = 0; code < KEY_COUNT; ++code) {
        const char* name = KeyBindings::GetKeyName(code);
        if (!name)
            continue;
        // '+' separates the keys of a combination, so the key named "+" cannot be bound.
        if (std::string(name) == "+") {
            EXPECT_FALSE(bindings.Bind(name, "cfgtest_marker", 1));
            continue;
        }
        const u32 mode = 1u + (code % 3u);
        ASSERT_TRUE(bindings.Bind(name, "cfgtest_marker", mode)) << name;
        expected.push_back({KeyBindings::FormatKeys(bindings.GetAt(bindings.GetCount() - 1).keys).CStr(),
                            "cfgtest_marker", mode});
    }
    for (const char* combination : {"ctrl+;", "shift+[+]", "alt+?", ";+mouse1", "~+,+."}) {
        ASSERT_TRUE(bindings.Bind(combination, "+cfgtest_held ; cfgtest_marker", 4)) << combination;
        expected.push_back({KeyBindings::FormatKeys(bindings.GetAt(bindings.GetCount() - 1).keys).CStr(),
                            "+cfgtest_held ; cfgtest_marker", 4});
    }

    const std::string path = m_dir.File("keys.cfg");
    ASSERT_TRUE(SaveConfig(path.c_str(), false));
    EXPECT_NE(ReadFile(path).find("bind \";\" \"cfgtest_marker\""), std::string::npos);
    Console("unbindall");
    ASSERT_EQ(bindings.GetCount(), 0u);
    LogCapture log(LOG_CONSOLE);
    LoadConfig(path.c_str());

    EXPECT_EQ(s_markers, 0);
    EXPECT_FALSE(log.ContainsAny("usage: /bind"));
    EXPECT_FALSE(log.ContainsAny("failed to bind"));
    ASSERT_EQ(bindings.GetCount(), expected.size());
    for (const Expected& e : expected) {
        bool found = false;
        for (u32 i = 0; i < bindings.GetCount() && !found; ++i) {
            const KeyBinding& b = bindings.GetAt(i);
            found = e.keys == KeyBindings::FormatKeys(b.keys).CStr() && b.command.EqualsCStr(e.command.c_str()) &&
                    b.modeMask == e.mode;
        }
        EXPECT_TRUE(found) << e.keys;
    }
}

} // namespace
} // namespace zel
