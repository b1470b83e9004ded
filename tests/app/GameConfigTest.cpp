// Configuration files: the saved file byte for byte, loading it back, the variables and
// texts that are never written, and a save that fails leaving the old file alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "app/GameConfig.h"
#include "kernel/CVar.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/InputSystem.h"
#include "kernel/Str.h"
#include "kernel/SystemPaths.h"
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
    }
    void TearDown() override
    {
        for (auto& [var, flags] : m_savedFlags)
            var->SetFlags(flags);
        RemoveTestAliases();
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
    static void Console(const char* text)
    {
        ConCmdSystem::AppendText(text);
        ConCmdSystem::AppendText("\n");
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
    ConCmdSystem::SetAlias("cfgtest_a;quit", "echo");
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
        EXPECT_TRUE(log.Contains(LOG_ERROR, "SaveConfig: cannot open"));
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

TEST_F(GameConfigTest, LoadConfigReadsPathsWithApostrophesAndSemicolons)
{
    const std::string path = m_dir.File("o'brien; C# //x/user_config.cfg");
    WriteFile(path, "seta cfgtest_archived 42\r\n");
    LoadConfig(path.c_str());
    EXPECT_EQ(cfgtest_archived.GetInt(), 42);
}

TEST_F(GameConfigTest, SaveCommands)
{
    cfgtest_archived.SetInt(7);
    {
        LogCapture log;
        const std::string path = m_dir.File("forced.cfg");
        Console(("cfg_forceSave \"" + path + "\"").c_str());
        EXPECT_TRUE(log.Contains(LOG_CONSOLE, "User config is saved to '" + path + "'"));
        EXPECT_NE(ReadFile(path).find("cfgtest_default"), std::string::npos);
    }
    {
        // A bare name goes to the user folder.
        setenv("XDG_DOCUMENTS_DIR", m_dir.Path().c_str(), 1);
        InitSystemPaths();
        const std::string userFolder = GetSystemPaths().userFolder.CStr();
        std::filesystem::create_directories(userFolder);
        LogCapture log;
        Console("cfg_forceSaveNonDefaults a.cfg");
        const std::string text = ReadFile(userFolder + "/a.cfg");
        EXPECT_NE(text.find("seta cfgtest_archived \"7\""), std::string::npos);
        EXPECT_EQ(text.find("cfgtest_default"), std::string::npos);
        Console("cfg_forceSave");
        EXPECT_FALSE(ReadFile(userFolder + "/" + USER_CONFIG_NAME).empty());
        unsetenv("XDG_DOCUMENTS_DIR");
        InitSystemPaths();
    }
    {
        LogCapture log;
        WriteFile(m_dir.File("plain"), "x");
        const std::string bad = m_dir.File("plain/x.cfg");
        Console(("cfg_forceSave \"" + bad + "\"").c_str());
        EXPECT_TRUE(log.Contains(LOG_ERROR, "Failed to save config to file '" + bad + "'"));
    }
}

} // namespace
} // namespace zel
